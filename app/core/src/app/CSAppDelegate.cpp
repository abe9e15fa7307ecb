/*
 * Coordinates the application: it takes platform lifecycle and notification callbacks, owns the
 * engine it builds at launch, and switches the root screen between the login and main flows.
 * Launch sets up the injected services first (network monitor, crash reporter, chat kit key and
 * data sources) and creates the engine last. Callbacks that arrive before launch find no engine
 * and skip the engine part. The progress overlay is made on first use and reused, and each show or
 * hide first cancels the overlay's pending delayed performs, so only the newest hide delay
 * applies. Logout clears the login on the engine and in the preferences before returning to the
 * login flow.
 */
#include "pavo/appcore/CSAppDelegate.h"

#include "pavo/appcore/WFIMTokenData.h"
#include "pavo/appcore/WFSessionDataModel.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/RunLoop.h>

namespace {
// Log category for this file's warnings.
const QString kLog = QStringLiteral("app");
}  // namespace

// A null services pointer is replaced by the core services alone, so services_ is never null
// afterwards and the methods use it without a check.
CSAppDelegate::CSAppDelegate(std::shared_ptr<CSAppServices> services)
    : services_(services ? std::move(services) : CSAppServices::makeCoreServices()) {}

CSAppDelegate::~CSAppDelegate() {
    // Delayed performs aimed at the overlay are cancelled so none runs after the delegate is gone;
    // an overlay without a perform target is skipped.
    if (hud_ && hud_->performTarget()) pavo::RunLoop::main().cancelPerforms(hud_->performTarget());
}

QString CSAppDelegate::deviceTokenText(const QByteArray& token) {
    // toHex gives two lowercase hex characters per byte, so bytes 0x0A 0xFF become "0aff".
    return QString::fromLatin1(token.toHex());
}

// Returns whether a usable overlay exists after the call; makeOverlay may give null, and then the
// callers show nothing.
bool CSAppDelegate::createHudIfNeeded() {
    // An overlay whose window went away counts as none.
    if (hud_ && !hud_->performTarget()) hud_.reset();
    if (hud_) return true;
    hud_ = makeOverlay();
    return hud_ != nullptr;
}

void CSAppDelegate::showMessage(CSProgressOverlay::Mode mode, const QString& message, const QString& title,
                                double hideAfter) {
    // Every message reuses the one overlay: pending hides are cancelled first so an earlier
    // message's timer cannot hide this one early, then the mode and texts are replaced and a new
    // hide is scheduled.
    if (!createHudIfNeeded()) return;
    pavo::RunLoop::main().cancelPerforms(hud_->performTarget());
    hud_->setMode(mode);
    hud_->setLabelText(title);
    hud_->setDetailsLabelText(message);
    hud_->bringToFrontAndShow(true);
    hideAlertAfterDelay(hideAfter);
}

void CSAppDelegate::alert(const QString& message) { alert(message, QString()); }
void CSAppDelegate::alert(const QString& message, const QString& withTitle) {
    // Text messages hide after one second.
    showMessage(CSProgressOverlay::Mode::Text, message, withTitle, 1.0);
}
void CSAppDelegate::waitingAlert(const QString& message) { waitingAlert(message, QString()); }
void CSAppDelegate::waitingAlert(const QString& message, const QString& withTitle) {
    // The spinner stays up to 60 seconds unless hideAlertAfterDelay is later called with a shorter
    // delay.
    showMessage(CSProgressOverlay::Mode::Indeterminate, message, withTitle, 60.0);
}

void CSAppDelegate::hideAlertAfterDelay(double seconds) {
    if (!hud_ || !hud_->performTarget()) return;
    // Cancelling before scheduling keeps a single hide pending, so the newest delay replaces any
    // earlier one.
    pavo::RunLoop::main().cancelPerforms(hud_->performTarget());
    hud_->hideAfterDelay(true, seconds);
}

void CSAppDelegate::alertNoChild() {
    alert(QStringLiteral("获取幼儿信息失败，请联系幼儿园确认幼儿信息已经绑定，且网络正常后，重新启动应用！"));
}

void CSAppDelegate::gotoMainProcess() {
    // Without an engine or login info, the current session is invalidated and the screen is left
    // as it is. Otherwise the session is picked by account name and the server profile's "tag",
    // then its school config is updated before the main screens are installed.
    auto login = engine_ ? engine_->loginInfo() : nullptr;
    if (!login) {
        if (auto session = WFSessionDataModel::thisSession()) session->invalidate();
        return;
    }
    const QVariantMap profile = engine_->preferences() ? engine_->preferences()->getServerSettings() : QVariantMap();
    auto session = WFSessionDataModel::session(login->accountName(), profile.value(QStringLiteral("tag")).toString());
    if (session) session->updateSchoolConfig(login->schoolId(), engine_.get());
    // Only a chat token with text connects the chat views; a stored login
    // without one keeps an empty record.
    if (login->imToken() && !login->imToken()->token().isEmpty()) {
        // The connect callbacks are empty, so the outcome of the chat connection is not acted on
        // here.
        if (auto kit = services_->imKit)
            kit->connectWithToken(login->imToken()->token(), [](const QString&) {}, [](int) {}, [] {});
    }
    setRootScreen(QStringLiteral("Main"), QStringLiteral("CSMainNavigationController"));
    showIntroViewsIfNeeded();
}

void CSAppDelegate::gotoLoginProcess() {
    // The root screen is switched before the session is invalidated.
    setRootScreen(QStringLiteral("Main"), QStringLiteral("CSLoginNavigationController"));
    if (auto session = WFSessionDataModel::thisSession()) session->invalidate();
    showIntroViewsIfNeeded();
}

void CSAppDelegate::logout() {
    // Clears the login, the relationships and the current relationship on the engine, and the
    // stored login in the preferences. Without an engine, only the chat disconnect and the switch
    // to login happen.
    if (engine_) {
        engine_->setLoginInfo(nullptr);
        engine_->setRelationships({});
        engine_->setCurrentRelationship(nullptr);
        if (engine_->preferences()) engine_->preferences()->setLoginInfo(nullptr);
    }
    if (auto kit = services_->imKit) kit->disconnect(false);
    gotoLoginProcess();
}

void CSAppDelegate::showIntroViewsIfNeeded() {
    // Before launch there is no engine, so the shared default preferences decide whether the guide
    // has been shown.
    auto* prefs = engine_ ? engine_->preferences() : CSPavoPreferences::defaultPreferences();
    if (prefs && !prefs->guideShown()) showIntroViews();
}

void CSAppDelegate::introDidFinish() {
    auto* prefs = engine_ ? engine_->preferences() : CSPavoPreferences::defaultPreferences();
    // Marks the guide as shown in the same preferences that showIntroViewsIfNeeded reads, so the
    // intro is not offered again.
    if (prefs) prefs->setGuideShown(true);
}

bool CSAppDelegate::applicationDidFinishLaunchingWithOptions(const QVariantMap& launchOptions) {
    // The steps run in the numbered order. The default preferences are loaded before the engine
    // exists, and the value returned to the platform is the engine's own launch result.
    CSAppServices& s = *services_;
    // 1. Network monitoring and the activity indicator.
    if (s.networkMonitor) {
        s.networkMonitor->startMonitoring();
        s.networkMonitor->setNetworkActivityIndicatorEnabled(true);
    }
    // 2. Crash reporter.
    if (s.crashReporter) s.crashReporter->installWithAppId(s.configValue(QStringLiteral("crashReporterAppId")));
    // 3. The server profile in use (first use loads the preferences).
    const QVariantMap profile = CSPavoPreferences::defaultPreferences()->getServerSettings();
    // 4. The chat views with the profile's messaging key.
    if (s.imKit) {
        // A profile without this key yields an empty app key.
        s.imKit->initWithAppKey(profile.value(QStringLiteral("corvane_app_id")).toString());
        // 5. The chat data source for all four roles, in this order.
        WFIMDataSource* source = s.imDataSource.get();
        s.imKit->setGroupInfoDataSource(source);
        s.imKit->setUserInfoDataSource(source);
        s.imKit->setGroupMemberDataSource(source);
        s.imKit->setReceiveMessageDelegate(source);
    }
    // 6. The engine.
    engine_ = std::make_unique<CSPavoEngine>(services_);
    // The engine gets the delegate before setupEngine runs, so setup can call back into it.
    engine_->setApplicationDelegate(this);
    engine_->setupEngine();
    return engine_->applicationDidFinishLaunchingWithOptions(launchOptions);
}

void CSAppDelegate::applicationWillResignActive() {
    // The session is stored before the engine hears of the resign, and the store result is
    // ignored.
    if (auto session = WFSessionDataModel::thisSession()) (void)session->store();  // a failure is logged
    if (engine_) engine_->applicationWillResignActive();
}

void CSAppDelegate::applicationDidEnterBackground() {
    if (engine_) engine_->applicationDidEnterBackground();
}
void CSAppDelegate::applicationWillEnterForeground() {
    if (engine_) engine_->applicationWillEnterForeground();
}
void CSAppDelegate::applicationDidBecomeActive() {
    if (engine_) engine_->applicationDidBecomeActive();
}
void CSAppDelegate::applicationWillTerminate() {
    if (engine_) engine_->applicationWillTerminate();
}

void CSAppDelegate::applicationDidRegisterUserNotificationSettings() {
    if (auto app = services_->application) app->registerForRemoteNotifications();
}

void CSAppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(const QByteArray& token) {
    // The chat client gets the hex text, while the engine gets the raw bytes.
    if (auto* client = services_->imClient.get()) client->setDeviceToken(deviceTokenText(token));
    if (engine_) engine_->applicationDidRegisterForRemoteNotificationsWithDeviceToken(token);
}

void CSAppDelegate::applicationDidFailToRegisterForRemoteNotificationsWithError(const QString& error) {
    pavo::Log::warning(kLog, QStringLiteral("DeviceToken 获取失败,原因:%1").arg(error));
}

void CSAppDelegate::applicationDidReceiveRemoteNotification(const QVariantMap& payload,
                                                            std::function<void(int)> fetchCompletionHandler) {
    // With no application object the app counts as active. When it is not active, a payload
    // without a "qx" entry raises the check-in badge by one (2 becomes 3), the icon badge is reset
    // to 0, and a non-empty payload is kept as pending.
    auto app = services_->application;
    const bool active = !app || app->applicationState() == CSApplicationPort::Active;
    if (engine_ && !active) {
        // Chat payloads do not count as card swipes here either.
        if (!payload.value(QStringLiteral("qx")).isValid()) engine_->setBadgeOfCheckin(engine_->badgeOfCheckin() + 1);
        if (app) app->setApplicationIconBadgeNumber(0);
        if (!payload.isEmpty()) engine_->setPendingNotificationInfo(payload);
    }
    // Every non-empty payload is recorded on the engine, whatever the app state.
    if (engine_ && !payload.isEmpty()) engine_->addReceivedNotification(payload);
    // The fetch handler is always called, with 1.
    if (fetchCompletionHandler) fetchCompletionHandler(1);
}

void CSAppDelegate::applicationDidReceiveRemoteNotification(const QVariantMap& payload) {
    // This variant has no completion handler and is passed to the engine unchanged.
    if (engine_) engine_->applicationDidReceiveRemoteNotification(payload);
}

void CSAppDelegate::applicationDidReceiveLocalNotification(const QVariantMap& userInfo) {
    if (engine_) engine_->applicationDidReceiveLocalNotification(userInfo);
}
