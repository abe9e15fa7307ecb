// The application delegate: owns the session engine, shows every message
// through the one progress overlay, switches the window between the sign-in
// and the main screens, shows the intro pages once, and hands the
// application's life-cycle and notification events to the engine.
//
// This class holds the behaviour; the user-interface layer derives from it
// and supplies the window, the overlay widget, the interface files and the
// intro pages (the pure virtual hooks below).
#pragma once

#include "pavo/appcore/CSPavoEngine.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

// The overlay as the delegate drives it.
class CSProgressOverlay {
public:
    enum class Mode { Indeterminate, Text };
    virtual ~CSProgressOverlay() = default;
    virtual void setMode(Mode mode) = 0;
    virtual void setLabelText(const QString& text) = 0;
    virtual void setDetailsLabelText(const QString& text) = 0;
    virtual void bringToFrontAndShow(bool animated) = 0;
    // Hides after the delay, as a delayed perform on the main run loop aimed
    // at performTarget().
    virtual void hideAfterDelay(bool animated, double delay) = 0;
    virtual const void* performTarget() const = 0;
};

class CSAppDelegate : public QObject {
    Q_OBJECT
public:
    // Over the services the composition root built (the core's own when none).
    explicit CSAppDelegate(std::shared_ptr<CSAppServices> services);
    ~CSAppDelegate() override;

    CSPavoEngine* engine() const { return engine_.get(); }
    // The outside services of this application.
    CSAppServices& services() const { return *services_; }
    const std::shared_ptr<CSAppServices>& sharedServices() const { return services_; }

    // Overlay operations.
    void alert(const QString& message);
    void alert(const QString& message, const QString& withTitle);
    void shortAlert(const QString& message) { alert(message); }
    void waitingAlert(const QString& message);
    void waitingAlert(const QString& message, const QString& withTitle);
    void hideAlert() { hideAlertAfterDelay(0.3); }
    void hideAlertAfterDelay(double seconds);
    void alertNoChild();
    bool createHudIfNeeded();
    CSProgressOverlay* hud() const { return hud_.get(); }

    // Process switching.
    void gotoMainProcess();
    void gotoLoginProcess();
    void logout();

    // Intro pages.
    void showIntroViewsIfNeeded();
    virtual void showIntroViews() = 0;
    void introDidFinish();

    // Application events.
    bool applicationDidFinishLaunchingWithOptions(const QVariantMap& launchOptions);
    void applicationWillResignActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    void applicationDidBecomeActive();
    void applicationWillTerminate();
    void applicationDidRegisterUserNotificationSettings();
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(const QByteArray& token);
    void applicationDidFailToRegisterForRemoteNotificationsWithError(const QString& error);
    // The completion handler gets the new-data result (1).
    void applicationDidReceiveRemoteNotification(const QVariantMap& payload, std::function<void(int)> fetchCompletionHandler);
    void applicationDidReceiveRemoteNotification(const QVariantMap& payload);
    void applicationDidReceiveLocalNotification(const QVariantMap& userInfo);

    // The device token as lowercase hexadecimal text ("0a1b").
    static QString deviceTokenText(const QByteArray& token);

protected:
    // The window's overlay, or none when there is no window.
    virtual std::unique_ptr<CSProgressOverlay> makeOverlay() = 0;
    // Makes the screen with that identifier of the interface file the
    // window's root (the whole stack is replaced).
    virtual void setRootScreen(const QString& storyboard, const QString& identifier) = 0;

private:
    void showMessage(CSProgressOverlay::Mode mode, const QString& message, const QString& title, double hideAfter);

    std::shared_ptr<CSAppServices> services_;
    std::unique_ptr<CSPavoEngine> engine_;
    std::unique_ptr<CSProgressOverlay> hud_;
};
