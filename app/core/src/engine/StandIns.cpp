// The services the app core makes by itself: the platform's address book,
// location service and network monitor, and stand-ins for the four outside
// services this machine has no counterpart of (push channel, usage
// statistics, crash reporter, social sharing). Each stand-in does the least
// its callers need and logs under "standin"; none of them is the service it
// stands for.
#include "pavo/appcore/CSAppServices.h"
#include "pavo/appcore/PlatformServices.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>

#include <QCryptographicHash>

namespace {
const QString kLog = QStringLiteral("standin");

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

}  // namespace

std::shared_ptr<CSAppServices> CSAppServices::makeCoreServices() {
    auto services = std::make_shared<CSAppServices>();
    CSAppServices& s = *services;
    s.pushChannel = std::make_shared<StandInPushChannel>();
    s.statistics = std::make_shared<StandInStatistics>();
    s.crashReporter = std::make_shared<StandInCrashReporter>();
    s.sharing = std::make_shared<StandInSharing>();
    s.networkMonitor = makePlatformNetworkMonitor();
    s.addressBook = makePlatformAddressBook(pavo::AddressBook::fromEnvironment());
    s.makeLocationService = [] { return makePlatformLocationService(makeSimulatedLocationSource()); };
    return services;
}
