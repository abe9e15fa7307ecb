/*
 * Drives the app's lifecycle over an injected CSAppServices bundle. setupEngine loads appearance,
 * preferences and the HTTP client. The application* callbacks then register statistics, sharing,
 * notifications and the push channel, run a background task and log the video kit out. Remote and
 * local notifications all go into receivedNotifications_, and in several cases into
 * pendingNotificationInfo_, whose setter emits a change signal. Only setupPreferences sets
 * preferences_ and loginInfo_, so the launch, token and URL paths see no settings until
 * setupEngine has run. The constructor builds a CSPavoSessionStart that keeps a reference back to
 * this engine.
 */
#include "pavo/appcore/CSPavoEngine.h"

#include "pavo/appcore/CSPavoBadges.h"
#include "pavo/appcore/CSPavoSessionStart.h"
#include "pavo/appcore/WFHttpClient.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>
#include <pavo/foundation/NotificationCenter.h>

#include <QPointer>
#include <QThreadPool>

namespace {
const QString kLog = QStringLiteral("engine");

// Only an empty map counts as having no payload; a map with any key passes, even if its values are
// null.
bool hasPayload(const QVariantMap& payload) { return !payload.isEmpty(); }
}  // namespace

// A null services pointer falls back to makeCoreServices(), so the rest of the class assumes
// services_ is non-null. sessionStart_ is held in a shared_ptr because its callbacks take
// weak_ptrs from weak_from_this.
CSPavoEngine::CSPavoEngine(std::shared_ptr<CSAppServices> services, QObject* parent)
    : QObject(parent),
      services_(services ? std::move(services) : CSAppServices::makeCoreServices()),
      sessionStart_(std::make_shared<CSPavoSessionStart>(*this)) {}

CSPavoEngine::~CSPavoEngine() = default;

// Each step skips itself when its service is missing, and nothing here reports a failure.
void CSPavoEngine::setupEngine() {
    setupAppearance();
    setupPreferences();
    setupHttpClient();
    // The kit's result is not looked at.
    if (auto kit = services_->videoKit) kit->kit_setup();
}

void CSPavoEngine::setupAppearance() {
    if (services_->applyAppearance) services_->applyAppearance();
}

std::shared_ptr<WFMessagingFacade> CSPavoEngine::messagingFacade() const { return services_->imClient; }

void CSPavoEngine::setupPreferences() {
    preferences_ = CSPavoPreferences::defaultPreferences();
    // loginInfo_ keeps the pointer returned at this moment, while EngineHttpHost asks the
    // preferences again on every call.
    loginInfo_ = preferences_ ? preferences_->loginInfo() : nullptr;
}

void CSPavoEngine::setupHttpClient() {
    httpClient_ = services_->httpClient;
    // Wiring only happens when a client exists. Without one, updateCheck_ stays empty and
    // checkUpdatesOfTier does nothing.
    if (httpClient_) wireHttpClient();
}

bool CSPavoEngine::applicationDidFinishLaunchingWithOptions(const QVariantMap& launchOptions) {
    CSAppServices& s = *services_;
    // 1. Usage statistics.
    if (s.statistics) {
        s.statistics->startWithAppKey(s.configValue(QStringLiteral("statisticsAppKey")), QStringLiteral("ios_appstore"),
                                      QVariantMap{{QStringLiteral("crashReportEnabled"), false},
                                                  {QStringLiteral("logStrategy"), 0},
                                                  {QStringLiteral("logSendInterval"), 1},
                                                  {QStringLiteral("wifiOnly"), false},
                                                  {QStringLiteral("sessionResumeInterval"), 15}});
    }
    // 2. Social sharing with the WeChat connector.
    if (s.sharing) {
        s.sharing->registerApp(s.configValue(QStringLiteral("sharingAppKey")));
        s.sharing->connectWeChat(s.configValue(QStringLiteral("wechatAppId")),
                                 s.configValue(QStringLiteral("wechatAppSecret")));
    }
    // 3. Location service (not started here).
    if (s.makeLocationService) locService_ = s.makeLocationService();
    // 4. Notification types: badge, sound and alert.
    if (s.application) {
        // System version 8 and later use the settings call; older systems go straight to remote
        // registration.
        if (s.application->systemVersion() >= 8) s.application->registerUserNotificationSettings(7);
        else s.application->registerForRemoteNotifications();
    }
    // 5. Push channel with the profile's API key.
    if (s.pushChannel) {
        // Without preferences the key lookup gives an empty string, and that empty string is still
        // passed to the channel.
        const QVariantMap profile = preferences_ ? preferences_->getServerSettings() : QVariantMap();
        s.pushChannel->registerChannel(launchOptions, profile.value(QStringLiteral("baidu_api_key")).toString(), 1);
    }
    // 6. Launch payloads.
    const QVariantMap remote = launchOptions.value(QStringLiteral("remoteNotification")).toMap();
    // A launch from a remote push goes through with launching=true, so it is stored and made
    // pending without checking the active state.
    if (hasPayload(remote)) onRemotePushNotification(remote, true);
    // Here the key only has to be present; an empty map then returns early inside
    // onLocalNotification.
    if (launchOptions.contains(QStringLiteral("localNotification")))
        onLocalNotification(launchOptions.value(QStringLiteral("localNotification")).toMap(), true);
    // 7. Icon badge.
    if (s.application) s.application->setApplicationIconBadgeNumber(0);
    // Success is reported whatever the services did.
    return true;
}

void CSPavoEngine::applicationWillResignActive() {
    if (preferences_) preferences_->savePreferences();
    pavo::NotificationCenter::defaultCenter().post(QStringLiteral("app.applicationWillResignActive"));
}

void CSPavoEngine::applicationDidEnterBackground() {
    auto app = services_->application;
    if (!app) return;
    // The QPointer lets end notice that the engine has been destroyed. Setting backgroundTask_
    // back to 0 makes a second run of end do nothing, which matters because both the expiry
    // handler and the pool task post it.
    auto self = QPointer<CSPavoEngine>(this);
    auto end = [self, app] {
        if (!self || self->backgroundTask_ == 0) return;
        app->endBackgroundTask(self->backgroundTask_);
        self->backgroundTask_ = 0;
    };
    backgroundTask_ = app->beginBackgroundTask([end] { pavo::MainQueue::post(end); });
    // The pool task posts end to the main queue at once, so the background task ends soon after it
    // begins instead of waiting to expire.
    QThreadPool::globalInstance()->start([end] { pavo::MainQueue::post(end); });
}

void CSPavoEngine::applicationDidBecomeActive() {
    if (auto banners = services_->banners) banners->hideAllBanners();
    // Passing true picks the modules that modulesOfTier returns for becoming active.
    checkUpdatesOfTier(true);
}

void CSPavoEngine::checkUpdatesOfTier(bool becomeActive) {
    // No check runs until there is a relationship with a child, a login and wired update checks.
    if (!currentRelationship_ || !currentRelationship_->child() || !loginInfo_ || !updateCheck_) return;
    for (qint64 m : CSPavoBadgeChecks::modulesOfTier(loginInfo_->memberStatus(), becomeActive)) updateCheck_(this, m);
}

void CSPavoEngine::applicationWillTerminate() {
    // zrServerId_ also serves as the logged-in flag; clearing it stops a second call from logging
    // out again.
    if (!zrServerId_) return;
    if (auto kit = services_->videoKit) kit->zr_logout(&zrServerId_);
    zrServerId_ = nullptr;
}

void CSPavoEngine::applicationDidRegisterForRemoteNotificationsWithDeviceToken(const QByteArray& token) {
    CSAppServices& s = *services_;
    deviceToken_ = token;
    if (s.pushChannel) s.pushChannel->registerDeviceToken(token);
    // Only a changed token is written back, so registering again with the same token leaves the
    // stored preferences alone.
    if (preferences_ && preferences_->deviceToken() != token) preferences_->setDeviceToken(token);
    if (!s.pushChannel) return;
    auto channel = s.pushChannel;
    QPointer<CSPavoEngine> self(this);
    // The bind callback may outlive the engine, so it checks the QPointer first. The ids are read
    // from the channel when the callback runs, and they are stored only if isValid accepts them.
    channel->bindChannel([self, channel] {
        if (!self || !self->preferences_) return;
        auto info = std::make_shared<CSPavoPushChannelInfo>();
        info->setAppId(channel->appId());
        info->setUserId(channel->userId());
        info->setChannelId(channel->channelId());
        if (info->isValid()) self->preferences_->setBaiduPushInfo(info);
    });
}

void CSPavoEngine::applicationDidReceiveRemoteNotification(const QVariantMap& payload) {
    onRemotePushNotification(payload, false);
}

void CSPavoEngine::applicationDidReceiveLocalNotification(const QVariantMap& userInfo) {
    onLocalNotification(userInfo, false);
}

void CSPavoEngine::onRemotePushNotification(const QVariantMap& payload, bool launching) {
    CSAppServices& s = *services_;
    // Every path finishes by handing the payload to the push channel, if there is one.
    auto handOver = [&] {
        if (s.pushChannel) s.pushChannel->handleNotification(payload);
    };
    // At launch the payload is handed over first, then stored and made pending even when it is
    // empty.
    if (launching) {
        handOver();
        receivedNotifications_.append(payload);
        setPendingNotificationInfo(payload);
        return;
    }
    // With no application port, the app counts as active.
    const bool active = !s.application || s.application->applicationState() == CSApplicationPort::Active;
    // In the background, a non-empty payload becomes pending; an empty one is only handed over.
    if (!active) {
        if (hasPayload(payload)) {
            setPendingNotificationInfo(payload);
            receivedNotifications_.append(payload);
        }
        handOver();
        return;
    }
    // A payload with no qx key raises the check-in badge by one and clears the icon badge, so a
    // badge of 2 becomes 3 while the icon shows 0. Payloads that arrive while active never become
    // pending.
    if (!payload.value(QStringLiteral("qx")).isValid()) {
        setBadgeOfCheckin(badgeOfCheckin_ + 1);
        if (s.application) s.application->setApplicationIconBadgeNumber(0);
    }
    if (hasPayload(payload)) receivedNotifications_.append(payload);
    handOver();
}

void CSPavoEngine::onLocalNotification(const QVariantMap& userInfo, bool launching) {
    Q_UNUSED(launching);
    if (userInfo.isEmpty()) return;
    receivedNotifications_.append(userInfo);
    setPendingNotificationInfo(userInfo);
}

void CSPavoEngine::setCurrentRelationship(std::shared_ptr<CSPavoRelationshipInfo> relationship) {
    currentRelationship_ = std::move(relationship);
    // A null relationship stores uid 0, which getRelationshipInfos reads as no saved choice.
    if (preferences_) preferences_->setCurrentRelationshipUid(currentRelationship_ ? currentRelationship_->uid() : 0);
    emit currentRelationshipChanged(currentRelationshipValue());
}

void CSPavoEngine::setPendingNotificationInfo(const QVariantMap& info) {
    pendingNotificationInfo_ = info;
    emit pendingNotificationInfoChanged(info);
}

// With a wired client, the client builds the URL. Otherwise absolute http or https paths pass
// through unchanged, and any other path is joined to the profile's url setting.
QUrl CSPavoEngine::urlFromPath(const QString& path) const {
    if (httpClient_) return httpClient_->urlFromPath(path);
    const QUrl given(path);
    if (given.scheme() == QLatin1String("http") || given.scheme() == QLatin1String("https")) return given;
    const QVariantMap profile = preferences_ ? preferences_->getServerSettings() : QVariantMap();
    QUrl base(profile.value(QStringLiteral("url")).toString());
    // A missing url setting gives an empty QUrl, which is invalid, so the result is an empty QUrl.
    if (!base.isValid()) return QUrl();
    // For example, a base path of /api/ and the path v1/x?a=1 give the path /api/v1/x and the
    // query a=1.
    QString p = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    QString basePath = base.path();
    if (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
    base.setPath(basePath + p.section(QLatin1Char('?'), 0, 0));
    if (p.contains(QLatin1Char('?'))) base.setQuery(p.section(QLatin1Char('?'), 1));
    return base;
}
