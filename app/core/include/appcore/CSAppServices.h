// The outside services the application delegate and the session engine
// call: the messaging facade, the ready-made chat views, the chat data
// source, the video kit's start and sign-out entries, and the platform's
// push channel, usage statistics, crash reporter, sharing, banners,
// location service, network monitor and application object.
//
// Each is an interface with one installed implementation. Until the real
// subsystems are wired in, CSAppServices::installStandIns() installs small
// stand-ins that do the least the callers need and log what they are asked.
#pragma once

#include "appcore/CSJsonObject.h"
#include "appcore/WFMessagingFacade.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

// The messaging client, as the core uses it (the installed one is
// CSAppServices::imClient; a stand-in until the messaging client is wired).
class CSMessagingPort : public WFMessagingFacade {
public:
    // Hexadecimal device token without "<", ">" or spaces.
    virtual void setDeviceToken(const QString& token) = 0;
    // Closes the connection; with keepPush the service keeps pushing.
    virtual void disconnect(bool keepPush) = 0;
    // Unread messages over all types but chat rooms and customer service;
    // -1 when the client is not ready.
    virtual int getTotalUnreadCount() = 0;
};

class WFIMDataSource;

// The ready-made chat views' facade.
class CSChatKitPort {
public:
    virtual ~CSChatKitPort() = default;
    virtual void initWithAppKey(const QString& appKey) = 0;
    virtual void setGroupInfoDataSource(WFIMDataSource* source) = 0;
    virtual void setUserInfoDataSource(WFIMDataSource* source) = 0;
    virtual void setGroupMemberDataSource(WFIMDataSource* source) = 0;
    virtual void setReceiveMessageDelegate(WFIMDataSource* source) = 0;
    virtual void connectWithToken(const QString& token, std::function<void(const QString& userId)> success,
                                  std::function<void(int status)> error, std::function<void()> tokenIncorrect) = 0;
    virtual void disconnect(bool keepPush) = 0;
};

// The chat data source of the chat screens.
class WFIMDataSource {
public:
    virtual ~WFIMDataSource() = default;
    static WFIMDataSource* sharedInstance();
    virtual void reloadRelationships() = 0;
    virtual void reloadTeachers() = 0;
};

// The record of a chat push (the dictionary under the payload key "qx").
class WFIMNotificationUserInfo : public CSJsonObject {
    Q_OBJECT
    Q_PROPERTY(QVariant cType READ cType WRITE setCType)
    Q_PROPERTY(QVariant fId READ fId WRITE setFId)
    Q_PROPERTY(QVariant oName READ oName WRITE setOName)
    Q_PROPERTY(QVariant tId READ tId WRITE setTId)

public:
    Q_INVOKABLE WFIMNotificationUserInfo() = default;
    static std::shared_ptr<WFIMNotificationUserInfo> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonObject::instanceWithDictionary<WFIMNotificationUserInfo>(dictionary);
    }
    QVariant cType() const { return cType_; }
    void setCType(const QVariant& v) { cType_ = v; }
    QVariant fId() const { return fId_; }
    void setFId(const QVariant& v) { fId_ = v; }
    QVariant oName() const { return oName_; }
    void setOName(const QVariant& v) { oName_ = v; }
    QVariant tId() const { return tId_; }
    void setTId(const QVariant& v) { tId_ = v; }

private:
    QVariant cType_, fId_, oName_, tId_;
};

// The video kit's start-up and sign-out entries.
class CSVideoKit {
public:
    virtual ~CSVideoKit() = default;
    // Starts the kit's worker pool; 0.
    virtual int kit_setup() = 0;
    // Signs out of the video platform and empties the handle; 0 on success,
    // 0x1000003 for a null handle, -1 for a handle without a service.
    virtual int zr_logout(void** handle) = 0;
};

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

class CSStatistics {
public:
    virtual ~CSStatistics() = default;
    // The session settings of the launch step, then the start.
    virtual void startWithAppKey(const QString& appKey, const QString& channel, const QVariantMap& settings) = 0;
    virtual void beginLogPageView(const QString& page) = 0;
    virtual void endLogPageView(const QString& page) = 0;
};

class CSCrashReporter {
public:
    virtual ~CSCrashReporter() = default;
    virtual void installWithAppId(const QString& appId) = 0;
};

class CSSocialSharing {
public:
    virtual ~CSSocialSharing() = default;
    virtual void registerApp(const QString& appKey) = 0;
    virtual void connectWeChat(const QString& appId, const QString& appSecret) = 0;
};

class CSAlertBanners {
public:
    virtual ~CSAlertBanners() = default;
    // Hides every banner shown in the application's window.
    virtual void hideAllBanners() = 0;
};

// The map package's location service (made at launch, started by the map).
class CSLocationService {
public:
    virtual ~CSLocationService() = default;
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

struct CSAppServices {
    std::shared_ptr<CSMessagingPort> imClient;
    std::shared_ptr<CSChatKitPort> imKit;
    std::shared_ptr<WFIMDataSource> imDataSource;
    std::shared_ptr<CSVideoKit> videoKit;
    std::shared_ptr<CSPushChannel> pushChannel;
    std::shared_ptr<CSStatistics> statistics;
    std::shared_ptr<CSCrashReporter> crashReporter;
    std::shared_ptr<CSSocialSharing> sharing;
    std::shared_ptr<CSAlertBanners> banners;
    std::shared_ptr<CSNetworkMonitor> networkMonitor;
    std::shared_ptr<CSApplicationPort> application;
    std::function<std::shared_ptr<CSLocationService>()> makeLocationService;
    // Applies the standard controls' look (set by the user-interface layer).
    std::function<void()> applyAppearance;

    // Identifiers and keys of the outside services (statistics id, sharing
    // key, WeChat application id and secret, crash-reporter id). They are
    // settings, never compiled in; an empty value leaves the service idle.
    QVariantMap configuration;
    QString configValue(const QString& key) const { return configuration.value(key).toString(); }

    static CSAppServices& shared();
    // Replaces every service with the stand-ins (and forgets the configuration).
    static void installStandIns();
};
