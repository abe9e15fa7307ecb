#include "ui/Application.h"

#include "ui/Window.h"

#include <foundation/Log.h>

#include <QCoreApplication>
#include <QDesktopServices>

namespace ui {

Application& Application::shared() {
    static Application* app = new Application;
    return *app;
}

void Application::setApplicationState(State state) {
    if (state_ == state) return;
    state_ = state;
    emit stateChanged(state);
}

bool Application::openURL(const QUrl& url) {
    opened_.append(url);
    if (openHook_) return openHook_(url);
    // tel: and sms: have no handler on most desktops; that is a failure.
    return QDesktopServices::openUrl(url);
}

void Application::terminate(int code) {
    if (terminateHook_) {
        terminateHook_(code);
        return;
    }
    QCoreApplication::exit(code);
}

Window* Application::keyWindow() const {
    return Window::keyWindow();
}

}  // namespace ui
