// Stand-ins for the outside services of the application delegate and the
// engine, installed until the real subsystems are wired in. Each does the
// least its callers need and logs under "standin"; none of them is the
// subsystem it stands for.
#include "pavo/appcore/CSAppServices.h"
#include "pavo/appcore/PlatformServices.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>

#include <QCryptographicHash>

namespace {
const QString kLog = QStringLiteral("standin");

// Stand-in for the messaging facade: keeps the device token in memory and
// holds no messages. Not the messaging client.
class StandInIMClient : public CSMessagingPort {
public:
    void setDeviceToken(const QString& token) override {
        if (!token.isEmpty() && token != token_) token_ = token;
        pavo::Log::info(kLog, QStringLiteral("messaging facade: device token set (%1 characters)").arg(token.size()));
    }
    void disconnect(bool keepPush) override {
        pavo::Log::info(kLog, QStringLiteral("messaging facade: disconnect (keep push %1)").arg(keepPush));
    }
    int getTotalUnreadCount() override { return 0; }
    QList<Conversation> getConversationList(const QList<int>&) override { return {}; }
    bool clearMessages(int, const QString& targetId) override { return !targetId.isEmpty(); }
    void setConversationNotificationStatus(int, const QString&, bool isBlocked, std::function<void(int)> success,
                                           std::function<void(int)>) override {
        if (success) pavo::MainQueue::post([success, isBlocked] { success(isBlocked ? 1 : 0); });
    }
    QString token_;
};

// Stand-in for the ready-made chat views: records the registration and the
// connect request; no messaging service is reached, so no callback runs.
class StandInIMKit : public CSChatKitPort {
public:
    void initWithAppKey(const QString&) override { pavo::Log::info(kLog, QStringLiteral("chat views: initialised")); }
    void setGroupInfoDataSource(WFIMDataSource*) override {}
    void setUserInfoDataSource(WFIMDataSource*) override {}
    void setGroupMemberDataSource(WFIMDataSource*) override {}
    void setReceiveMessageDelegate(WFIMDataSource*) override {}
    void connectWithToken(const QString&, std::function<void(const QString&)>, std::function<void(int)>,
                          std::function<void()>) override {
        pavo::Log::info(kLog, QStringLiteral("chat views: connect asked; chat is not built yet"));
    }
    void disconnect(bool keepPush) override {
        pavo::Log::info(kLog, QStringLiteral("chat views: disconnect (keep push %1)").arg(keepPush));
    }
};

// Stand-in for the chat data source: answers nothing and refreshes nothing.
class StandInIMDataSource : public WFIMDataSource {
public:
    void reloadRelationships() override { pavo::Log::info(kLog, QStringLiteral("chat data source: reloadRelationships")); }
    void reloadTeachers() override { pavo::Log::info(kLog, QStringLiteral("chat data source: reloadTeachers")); }
};

// Stand-in for the video kit's two entries: starts nothing, signs out of nothing.
class StandInVideoKit : public CSVideoKit {
public:
    int kit_setup() override { return 0; }
    int zr_logout(void** handle) override {
        if (!handle || !*handle) return 0x1000003;
        *handle = nullptr;
        return 0;
    }
};

// Stand-in for the push channel: binding gives ids derived from the device
// token; payloads are only logged.
class StandInPushChannel : public CSPushChannel {
public:
    void registerChannel(const QVariantMap&, const QString& apiKey, int) override {
        registered_ = !apiKey.isEmpty();
    }
    void registerDeviceToken(const QByteArray& token) override { token_ = token; }
    void bindChannel(std::function<void()> completion) override {
        if (registered_ && !token_.isEmpty()) {
            const QByteArray digest = QCryptographicHash::hash(token_, QCryptographicHash::Sha1).toHex();
            appId_ = QStringLiteral("local");
            userId_ = QString::fromLatin1(digest.left(16));
            channelId_ = QString::fromLatin1(digest.mid(16, 16));
        }
        if (completion) pavo::MainQueue::post(std::move(completion));
    }
    QString appId() const override { return appId_; }
    QString userId() const override { return userId_; }
    QString channelId() const override { return channelId_; }
    void handleNotification(const QVariantMap& payload) override {
        pavo::Log::info(kLog, QStringLiteral("push channel: payload with %1 keys").arg(payload.size()));
    }
    bool registered_ = false;
    QByteArray token_;
    QString appId_, userId_, channelId_;
};

// Stand-in for usage statistics: page start and end go to the log.
class StandInStatistics : public CSStatistics {
public:
    void startWithAppKey(const QString&, const QString& channel, const QVariantMap&) override {
        pavo::Log::info(kLog, QStringLiteral("statistics: started (channel %1)").arg(channel));
    }
    void beginLogPageView(const QString& page) override {
        pavo::Log::info(kLog, QStringLiteral("statistics: page start %1").arg(page));
    }
    void endLogPageView(const QString& page) override {
        pavo::Log::info(kLog, QStringLiteral("statistics: page end %1").arg(page));
    }
};

// Stand-in for the crash reporter: records that it was installed.
class StandInCrashReporter : public CSCrashReporter {
public:
    void installWithAppId(const QString&) override { pavo::Log::info(kLog, QStringLiteral("crash reporter: installed")); }
};

// Stand-in for social sharing: records the registration, never the secret.
class StandInSharing : public CSSocialSharing {
public:
    void registerApp(const QString&) override {}
    void connectWeChat(const QString& appId, const QString& appSecret) override {
        pavo::Log::info(kLog, QStringLiteral("sharing: WeChat connector %1, secret %2")
                                  .arg(appId.isEmpty() ? QStringLiteral("not configured") : appId,
                                       appSecret.isEmpty() ? QStringLiteral("absent") : pavo::Log::mask()));
    }
};

class StandInBanners : public CSAlertBanners {
public:
    void hideAllBanners() override {}
};

class StandInNetworkMonitor : public CSNetworkMonitor {
public:
    void startMonitoring() override {}
    void setNetworkActivityIndicatorEnabled(bool) override {}
};

// Stand-in for the application object when no user interface is attached.
class StandInApplication : public CSApplicationPort {
public:
    State applicationState() const override { return Active; }
    void setApplicationIconBadgeNumber(int number) override { badge_ = number; }
    int applicationIconBadgeNumber() const override { return badge_; }
    void registerUserNotificationSettings(int) override {}
    void registerForRemoteNotifications() override {}
    double systemVersion() const override { return 8.0; }
    quint64 beginBackgroundTask(std::function<void()>) override { return ++next_; }
    void endBackgroundTask(quint64) override {}
    int badge_ = 0;
    quint64 next_ = 0;
};

// Stand-in for the store lookup before the REST client is wired: the store
// cannot be reached.
class StandInStoreLookup : public CSStoreLookup {
public:
    WFRequestOperationPtr reqCheckITunesUpdates(const QString&, WFHttpSuccess, WFHttpFailure failure) override {
        auto op = std::make_shared<Operation>();
        if (failure)
            pavo::MainQueue::post([op, failure] {
                failure(op, WFHttpError{QStringLiteral("NSURLErrorDomain"), -1004, QStringLiteral("无法连接到服务器。")});
            });
        return op;
    }

private:
    struct Operation : WFRequestOperation {
        void cancel() override { cancelled = true; }
        bool isCancelled() const override { return cancelled; }
        bool cancelled = false;
    };
};

}  // namespace

std::shared_ptr<CSAppServices> CSAppServices::makeStandIns() {
    auto services = std::make_shared<CSAppServices>();
    CSAppServices& s = *services;
    s.imClient = std::make_shared<StandInIMClient>();
    s.imKit = std::make_shared<StandInIMKit>();
    s.imDataSource = std::make_shared<StandInIMDataSource>();
    s.videoKit = std::make_shared<StandInVideoKit>();
    s.pushChannel = std::make_shared<StandInPushChannel>();
    s.statistics = std::make_shared<StandInStatistics>();
    s.crashReporter = std::make_shared<StandInCrashReporter>();
    s.sharing = std::make_shared<StandInSharing>();
    s.banners = std::make_shared<StandInBanners>();
    s.networkMonitor = std::make_shared<StandInNetworkMonitor>();
    s.application = std::make_shared<StandInApplication>();
    s.addressBook = makePlatformAddressBook(pavo::AddressBook::fromEnvironment());
    s.storeLookup = std::make_shared<StandInStoreLookup>();
    s.makeLocationService = [] { return makePlatformLocationService(makeSimulatedLocationSource()); };
    return services;
}
