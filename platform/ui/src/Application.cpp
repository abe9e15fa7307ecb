/*
 * Wraps process-wide application concerns behind one shared instance. It maps Qt application
 * states onto three states and posts foreground and background notifications on transitions. It
 * also opens URLs and ends the process, and a hook can replace either of those two actions. Every
 * URL passed to openURL is recorded before it is dispatched.
 */
#include "pavo/ui/Application.h"

#include "pavo/ui/Window.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/NotificationCenter.h>

#include <QCoreApplication>
#include <QDesktopServices>

namespace ui {

Application& Application::shared() {
    // Allocated once and never deleted, so the instance stays valid during static destruction.
    static Application* app = new Application;
    return *app;
}

const QString Application::kWillEnterForegroundNotification = QStringLiteral("app.applicationWillEnterForeground");
const QString Application::kDidEnterBackgroundNotification = QStringLiteral("app.applicationDidEnterBackground");

void Application::setApplicationState(State state) {
    if (state_ == state) return;
    // The will-enter-foreground notice goes out before state_ changes and before stateChanged
    // fires; did-enter-background goes out after both. Setting the same state again posts nothing.
    if (state_ == State::Background) pavo::NotificationCenter::defaultCenter().post(kWillEnterForegroundNotification);
    state_ = state;
    emit stateChanged(state);
    if (state == State::Background) pavo::NotificationCenter::defaultCenter().post(kDidEnterBackgroundNotification);
}

Application::State Application::stateFor(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive: return State::Active;
    case Qt::ApplicationInactive: return State::Inactive;
    // Hidden and Suspended both count as Background.
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended: return State::Background;
    }
    // Reached only for values outside the listed cases, which are treated as Inactive.
    return State::Inactive;
}

bool Application::openURL(const QUrl& url) {
    opened_.append(url);
    // A set hook replaces the desktop handler completely, and its result is what the caller gets.
    if (openHook_) return openHook_(url);
    // tel: and sms: have no handler on most desktops; that is a failure.
    return QDesktopServices::openUrl(url);
}

void Application::terminate(int code) {
    // With a hook set, QCoreApplication::exit is not called at all.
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
