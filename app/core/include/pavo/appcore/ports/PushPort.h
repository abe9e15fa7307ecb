// The push port: the push-notification channel service.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <functional>

// The push-notification channel service.
class CSPushChannel {
public:
    virtual ~CSPushChannel() = default;
    virtual void registerChannel(const QVariantMap& launchOptions, const QString& apiKey, int pushMode) = 0;
    virtual void registerDeviceToken(const QByteArray& token) = 0;
    // The completion runs on the main thread whatever the outcome.
    virtual void bindChannel(std::function<void()> completion) = 0;
    virtual QString appId() const = 0;
    virtual QString userId() const = 0;
    virtual QString channelId() const = 0;
    virtual void handleNotification(const QVariantMap& payload) = 0;
};
