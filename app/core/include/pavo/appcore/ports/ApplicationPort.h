// The application port: the shared application object, the banners over its
// window and the network monitor.
#pragma once

#include <QtGlobal>

#include <functional>

class CSAlertBanners {
public:
    virtual ~CSAlertBanners() = default;
    // Hides every banner shown in the application's window.
    virtual void hideAllBanners() = 0;
};


class CSNetworkMonitor {
public:
    virtual ~CSNetworkMonitor() = default;
    virtual void startMonitoring() = 0;
    virtual void setNetworkActivityIndicatorEnabled(bool enabled) = 0;
};

// The shared application object, as the core sees it.
class CSApplicationPort {
public:
    enum State { Active = 0, Inactive = 1, Background = 2 };
    virtual ~CSApplicationPort() = default;
    virtual State applicationState() const = 0;
    virtual void setApplicationIconBadgeNumber(int number) = 0;
    virtual int applicationIconBadgeNumber() const = 0;
    // Badge, sound and alert: mask 7.
    virtual void registerUserNotificationSettings(int typeMask) = 0;
    virtual void registerForRemoteNotifications() = 0;
    virtual double systemVersion() const = 0;
    // Background tasks: an identifier, or 0 (invalid).
    virtual quint64 beginBackgroundTask(std::function<void()> expiration) = 0;
    virtual void endBackgroundTask(quint64 identifier) = 0;
};
