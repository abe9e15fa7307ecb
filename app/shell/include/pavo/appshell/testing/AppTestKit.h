// Test helpers for the application delegate and the screens: the REST
// client over a fake transport that holds every request until the test
// answers it, recording stand-ins for the outside services, and a fixture
// that sets up fresh preferences, the virtual clock and a delegate with its
// window.
#pragma once

#include <pavo/appcore/CSAppServices.h>
#include <pavo/appcore/CSPavoPreferences.h>
#include <pavo/appcore/testing/FakeServices.h>
#include <pavo/appcore/testing/FakeTransport.h>
#include <pavo/appcore/testing/IdleServices.h>
#include <pavo/appcore/WFSessionDataModel.h>
#include <pavo/appshell/CSAppShellDelegate.h>

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/MainQueue.h>
#include <pavo/foundation/UserDefaults.h>
#include <pavo/foundation/VirtualClock.h>

#include <pavo/ui/ProgressHud.h>
#include <pavo/ui/Storyboard.h>

#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace apptest {

// Every call of the outside services, in order.
inline QStringList& calls() {
    // A function-local static, so every recording fake in the process appends to one list;
    // AppFixture clears it as its last constructor step, so the calls made while wiring the
    // services are never counted.
    static QStringList c;
    return c;
}

// Each override appends "kit." plus what was asked, with the key or token where there is one.
// connectWithToken never calls any of its three callbacks, so a sign-in through this kit neither
// succeeds nor fails.
struct RecordingKit : CSChatKitPort {
    void initWithAppKey(const QString& key) override { calls() << "kit.init:" + key; }
    void setGroupInfoDataSource(WFIMDataSource*) override { calls() << "kit.groupInfo"; }
    void setUserInfoDataSource(WFIMDataSource*) override { calls() << "kit.userInfo"; }
    void setGroupMemberDataSource(WFIMDataSource*) override { calls() << "kit.groupMember"; }
    void setReceiveMessageDelegate(WFIMDataSource*) override { calls() << "kit.receiveDelegate"; }
    void connectWithToken(const QString& token, std::function<void(const QString&)>, std::function<void(int)>,
                          std::function<void()>) override {
        calls() << "kit.connect:" + token;
    }
    void disconnect(bool keep) override { calls() << QStringLiteral("kit.disconnect:%1").arg(keep); }
};

struct RecordingVideoKit : CSVideoKit {
    int kit_setup() override { calls() << "kit_setup"; return 0; }
    // Always answers 0, even when no handle pointer is given; it empties the handle only when one
    // is passed.
    int zr_logout(void** handle) override {
        calls() << "zr_logout";
        if (handle) *handle = nullptr;
        return 0;
    }
};

struct RecordingPush : CSPushChannel {
    void registerChannel(const QVariantMap&, const QString& key, int mode) override {
        calls() << QStringLiteral("push.register:%1:%2").arg(key).arg(mode);
    }
    // The token is recorded as lowercase hex of its bytes: bytes 0x0A 0x1B give "push.token:0a1b".
    void registerDeviceToken(const QByteArray& t) override { calls() << "push.token:" + QString::fromLatin1(t.toHex()); }
    // Calls `done` before returning, so code waiting for the bind goes on inside the same call.
    void bindChannel(std::function<void()> done) override {
        calls() << "push.bind";
        if (done) done();
    }
    // With `ids` true the three ids are the fixed "a", "u" and "c". A test that sets it false gets
    // null strings from all three.
    QString appId() const override { return ids ? QStringLiteral("a") : QString(); }
    QString userId() const override { return ids ? QStringLiteral("u") : QString(); }
    QString channelId() const override { return ids ? QStringLiteral("c") : QString(); }
    void handleNotification(const QVariantMap&) override { calls() << "push.handle"; }
    bool ids = true;
};

struct RecordingStatistics : CSStatistics {
    // Only the channel is recorded; the app key and the options are dropped.
    void startWithAppKey(const QString&, const QString& channel, const QVariantMap&) override {
        calls() << "statistics.start:" + channel;
    }
    void beginLogPageView(const QString& page) override { calls() << "page.begin:" + page; }
    void endLogPageView(const QString& page) override { calls() << "page.end:" + page; }
};

struct RecordingCrash : CSCrashReporter {
    void installWithAppId(const QString&) override { calls() << "crash.install"; }
};
struct RecordingSharing : CSSocialSharing {
    void registerApp(const QString&) override { calls() << "sharing.register"; }
    void connectWeChat(const QString&, const QString&) override { calls() << "sharing.wechat"; }
};
struct RecordingMonitor : CSNetworkMonitor {
    void startMonitoring() override { calls() << "network.monitor"; }
    void setNetworkActivityIndicatorEnabled(bool) override { calls() << "network.indicator"; }
};
// The state starts Active and the badge at 5, so a test can see the delegate change it.
// systemVersion is fixed at 8.0. beginBackgroundTask never calls its expiry handler and always
// returns 1.
struct RecordingApplication : CSApplicationPort {
    State state = Active;
    int badge = 5;
    State applicationState() const override { return state; }
    void setApplicationIconBadgeNumber(int n) override { badge = n; }
    int applicationIconBadgeNumber() const override { return badge; }
    void registerUserNotificationSettings(int mask) override { calls() << QStringLiteral("notifications:%1").arg(mask); }
    void registerForRemoteNotifications() override { calls() << "remoteNotifications"; }
    double systemVersion() const override { return 8.0; }
    quint64 beginBackgroundTask(std::function<void()>) override {
        calls() << "background.begin";
        return 1;
    }
    void endBackgroundTask(quint64) override {}
};

// Fresh preferences and home folder, recording services, the virtual clock.
class AppFixture {
public:
    AppFixture() {
        pavo::AppPaths::setHome(home.path());
        defaults = std::make_shared<pavo::UserDefaults>(home.filePath(QStringLiteral("defaults.json")));
        CSPavoPreferences::setDefaultPreferences(std::make_shared<CSPavoPreferences>(defaults));
        CSAppServices& s = *services;
        s.imKit = kit = std::make_shared<RecordingKit>();
        s.imClient = imClient = std::make_shared<pavo::testing::FakeMessagingFacade>();
        imClient->onDeviceToken = [](const QString& token) { calls() << "im.deviceToken:" + token; };
        s.videoKit = std::make_shared<RecordingVideoKit>();
        s.pushChannel = push = std::make_shared<RecordingPush>();
        s.statistics = std::make_shared<RecordingStatistics>();
        s.crashReporter = std::make_shared<RecordingCrash>();
        s.sharing = std::make_shared<RecordingSharing>();
        s.networkMonitor = std::make_shared<RecordingMonitor>();
        s.application = application = std::make_shared<RecordingApplication>();
        s.httpClient = pavo::testing::makeClient(transport);
        calls().clear();
    }
    // The delegate goes first, while the preferences are still installed. The current session is
    // then invalidated so it cannot reach the next test. Only after this body do the members go:
    // the clock, then the temporary home folder, which is declared first and destroyed last.
    ~AppFixture() {
        delegate.reset();
        if (auto session = WFSessionDataModel::thisSession()) session->invalidate();
        CSPavoPreferences::setDefaultPreferences(nullptr);
        pavo::AppPaths::setHome(QString());
    }
    // Makes the delegate, launches it, runs `beforeWindow` and shows its
    // window (not on screen).
    CSAppShellDelegate& launch(const QVariantMap& options = {}) {
        // Each launch replaces any delegate made by an earlier launch.
        delegate = std::make_unique<CSAppShellDelegate>(services);
        delegate->applicationDidFinishLaunchingWithOptions(options);
        // The module update checks are the badge tests' own business.
        if (delegate->engine()) delegate->engine()->setUpdateCheck([](CSPavoEngine*, qint64) {});
        if (beforeWindow) beforeWindow(*delegate);
        delegate->showWindow(false);
        return *delegate;
    }
    CSPavoPreferences* preferences() const { return CSPavoPreferences::defaultPreferences(); }
    ui::ProgressHud* hud() const { return delegate ? delegate->progressHud() : nullptr; }
    // True only when a delegate exists, its HUD is shown and the HUD's details text equals
    // `details` exactly.
    bool hudShows(const QString& details) const { return hud() && hud()->isShown() && hud()->detailsLabelText() == details; }
    // A null string when there is no delegate, no window or no root controller.
    QString rootIdentifier() const {
        auto root = delegate && delegate->window() ? delegate->window()->rootViewController() : nullptr;
        return root ? root->storyboardIdentifier() : QString();
    }

    QTemporaryDir home;
    // The virtual clock stays in force for the fixture's whole lifetime.
    pavo::ScopedVirtualClock clock;
    // The services the delegate is built over: stand-ins, recording fakes and
    // the REST client over the fake transport below.
    std::shared_ptr<CSAppServices> services = pavo::testing::makeIdleServices();
    std::shared_ptr<pavo::UserDefaults> defaults;
    std::shared_ptr<RecordingKit> kit;
    std::shared_ptr<pavo::testing::FakeMessagingFacade> imClient;
    std::shared_ptr<RecordingPush> push;
    std::shared_ptr<RecordingApplication> application;
    // Every request the application sends, held until the test answers it.
    std::shared_ptr<pavo::testing::FakeTransport> transport = std::make_shared<pavo::testing::FakeTransport>();
    std::unique_ptr<CSAppShellDelegate> delegate;
    // Runs after launch, before the first screen is shown (registering the
    // interface files over the launched delegate, say).
    std::function<void(CSAppShellDelegate&)> beforeWindow;
};

}  // namespace apptest
