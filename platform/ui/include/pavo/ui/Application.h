// The shared application object: state (active, inactive, background),
// the icon badge number, opening URLs and ending the process, each with a
// hook so tests can watch them.
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace ui {

class Window;

class Application : public QObject {
    Q_OBJECT
public:
    enum class State { Active, Inactive, Background };

    static Application& shared();

    // Posted on the default notification centre when the state leaves
    // Background (before it changes) and when it becomes Background.
    static const QString kWillEnterForegroundNotification;  // "app.applicationWillEnterForeground"
    static const QString kDidEnterBackgroundNotification;   // "app.applicationDidEnterBackground"

    State applicationState() const { return state_; }
    void setApplicationState(State state);
    // The state a Qt application state stands for: active, inactive, or
    // background for hidden and suspended.
    static State stateFor(Qt::ApplicationState state);

    int applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(int number) { badge_ = number; }

    // Asks the platform to open a URL; false when nothing could open it.
    // A hook (tests) replaces the desktop service.
    bool openURL(const QUrl& url);
    void setOpenURLHook(std::function<bool(const QUrl&)> hook) { openHook_ = std::move(hook); }
    QList<QUrl> openedURLs() const { return opened_; }

    // Ends the run loop with a code (a hook replaces it in tests).
    void terminate(int code);
    void setTerminateHook(std::function<void(int)> hook) { terminateHook_ = std::move(hook); }

    Window* keyWindow() const;

signals:
    void stateChanged(ui::Application::State state);

private:
    State state_ = State::Active;
    int badge_ = 0;
    std::function<bool(const QUrl&)> openHook_;
    std::function<void(int)> terminateHook_;
    QList<QUrl> opened_;
};

}  // namespace ui
