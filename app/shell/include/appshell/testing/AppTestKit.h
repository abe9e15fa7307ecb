// Test helpers for the application delegate and the screens: a fake of the
// account requests that holds every request until the test answers it,
// recording stand-ins for the outside services, and a fixture that sets up
// fresh preferences, the virtual clock and a delegate with its window.
#pragma once

#include <appcore/CSAppServices.h>
#include <appcore/CSPavoPreferences.h>
#include <appcore/WFAccountRequestsApi.h>
#include <appcore/WFSessionDataModel.h>
#include <appshell/CSAppShellDelegate.h>

#include <foundation/AppPaths.h>
#include <foundation/MainQueue.h>
#include <foundation/UserDefaults.h>
#include <foundation/VirtualClock.h>

#include <ui/ProgressHud.h>
#include <ui/Storyboard.h>

#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>
#include <vector>

namespace apptest {

// Operation handle that the code under test receives: cancel only sets `cancelled`, which tests
// can read afterwards, and statusCode reports `status`, which fail sets before it runs the failure
// block.
class Operation : public WFRequestOperation {
public:
    void cancel() override { cancelled = true; }
    bool isCancelled() const override { return cancelled; }
    int statusCode() const override { return status; }
    bool cancelled = false;
    int status = 0;
};

// One held request. It stores the kind name given to add, the arguments in the order of the
// overridden call's parameters, an operation made with the request, and the two blocks, which stay
// unrun until the test calls succeed or fail.
struct Request {
    QString kind;
    QStringList args;
    std::shared_ptr<Operation> operation = std::make_shared<Operation>();
    WFHttpSuccess success;
    WFHttpFailure failure;
};

// Each req* override records a Request through add and returns its operation without answering it.
// The test then answers with succeed or fail, which always target the newest request of that kind.
class FakeAccountRequests : public WFAccountRequestsApi {
public:
    std::vector<std::shared_ptr<Request>> requests;

    // Counts every request of `kind` made so far, answered or not, because answering never removes
    // a request from `requests`.
    int count(const QString& kind) const {
        int n = 0;
        for (const auto& r : requests) n += r->kind == kind;
        return n;
    }
    // Searches from the newest request backwards, so after a repeated request (a second "login",
    // say) the later one is answered. Throws std::out_of_range carrying the kind when no request
    // of that kind was made.
    Request& last(const QString& kind) {
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if ((*it)->kind == kind) return **it;
        throw std::out_of_range(kind.toStdString());
    }
    // Runs the success block with the operation and `reply`, skipping an empty block. It does not
    // look at `cancelled`, and the request stays listed, so calling it twice answers the same
    // request twice.
    void succeed(const QString& kind, const QVariant& reply) {
        Request& r = last(kind);
        if (r.success) r.success(r.operation, reply);
    }
    void fail(const QString& kind, int status = 0, const QString& text = QStringLiteral("网络连接失败")) {
        Request& r = last(kind);
        // Set before the block runs, so the block's statusCode() call on the operation already
        // sees the test's status.
        r.operation->status = status;
        // The error carries the domain "test", the code -1009 and `text`, and an empty failure
        // block is skipped.
        if (r.failure) r.failure(r.operation, WFHttpError{QStringLiteral("test"), -1009, text});
    }

    // Shared by every override. The returned pointer is the same operation held in `requests`, so
    // a cancel by the code under test shows up on the test's Request.
    WFRequestOperationPtr add(const char* kind, QStringList args, WFHttpSuccess s, WFHttpFailure f) {
        auto r = std::make_shared<Request>();
        r->kind = QString::fromLatin1(kind);
        r->args = std::move(args);
        r->success = std::move(s);
        r->failure = std::move(f);
        requests.push_back(r);
        return r->operation;
    }
    WFRequestOperationPtr reqCheckPhoneNum(const QString& p, WFHttpSuccess s, WFHttpFailure f) override {
        return add("checkPhone", {p}, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqLogin(const QString& a, const QString& p, WFHttpSuccess s, WFHttpFailure f) override {
        return add("login", {a, p}, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqReceiveBindInfo(const QString& a, WFHttpSuccess s, WFHttpFailure f) override {
        return add("bind", {a}, std::move(s), std::move(f));
    }
    // Records an empty argument list, since the call takes no parameters besides the blocks.
    WFRequestOperationPtr reqUnbindWithSuccess(WFHttpSuccess s, WFHttpFailure f) override {
        return add("unbind", {}, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqChangePassword(const QString& n, const QString& o, WFHttpSuccess s,
                                            WFHttpFailure f) override {
        return add("changePassword", {n, o}, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqGetSmsCode(const QString& p, WFHttpSuccess s, WFHttpFailure f) override {
        return add("smsCode", {p}, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqBindPhone(const QString& p, const QString& c, WFHttpSuccess s, WFHttpFailure f) override {
        return add("bindPhone", {p, c}, std::move(s), std::move(f));
    }
    WFRequestOperationPtr reqResetPswd(const QString& p, const QString& c, const QString& n, WFHttpSuccess s,
                                       WFHttpFailure f) override {
        return add("resetPswd", {p, c, n}, std::move(s), std::move(f));
    }
};

// Every call of the outside services, in order.
inline QStringList& calls() {
    static QStringList c;
    return c;
}

// Records each call with a "kit." prefix. connectWithToken never runs any of its three blocks, so
// a connection started here neither completes nor fails.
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

// Only setDeviceToken is recorded. The other calls answer with no unread messages, no
// conversations and a successful clear, and setConversationNotificationStatus never runs its
// blocks.
struct RecordingIMClient : CSMessagingPort {
    void setDeviceToken(const QString& token) override { calls() << "im.deviceToken:" + token; }
    void disconnect(bool) override {}
    int getTotalUnreadCount() override { return 0; }
    QList<Conversation> getConversationList(const QList<int>&) override { return {}; }
    bool clearMessages(int, const QString&) override { return true; }
    void setConversationNotificationStatus(int, const QString&, bool, std::function<void(int)>,
                                           std::function<void(int)>) override {}
};

// Both calls record themselves and return 0. zr_logout also sets the handle to null when a
// non-null pointer to it is passed.
struct RecordingVideoKit : CSVideoKit {
    int kit_setup() override { calls() << "kit_setup"; return 0; }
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
    // The token is recorded as lowercase hex: bytes 0x01 0xAB give "push.token:01ab".
    void registerDeviceToken(const QByteArray& t) override { calls() << "push.token:" + QString::fromLatin1(t.toHex()); }
    void bindChannel(std::function<void()> done) override {
        calls() << "push.bind";
        // The completion runs at once, inside bindChannel, before it returns.
        if (done) done();
    }
    QString appId() const override { return ids ? QStringLiteral("a") : QString(); }
    QString userId() const override { return ids ? QStringLiteral("u") : QString(); }
    QString channelId() const override { return ids ? QStringLiteral("c") : QString(); }
    void handleNotification(const QVariantMap&) override { calls() << "push.handle"; }
    // Set to false so that appId, userId and channelId all return empty strings.
    bool ids = true;
};

// Records the channel of the start call and each page's begin and end; the key and options are
// ignored.
struct RecordingStatistics : CSStatistics {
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
// Records both monitor calls; the indicator's on/off value is dropped.
struct RecordingMonitor : CSNetworkMonitor {
    void startMonitoring() override { calls() << "network.monitor"; }
    void setNetworkActivityIndicatorEnabled(bool) override { calls() << "network.indicator"; }
};
struct RecordingApplication : CSApplicationPort {
    // Starts as Active. Tests change it to drive what applicationState reports.
    State state = Active;
    // Starts at 5, not 0, so a test can see whether the code under test reset or read the badge.
    int badge = 5;
    State applicationState() const override { return state; }
    void setApplicationIconBadgeNumber(int n) override { badge = n; }
    int applicationIconBadgeNumber() const override { return badge; }
    void registerUserNotificationSettings(int mask) override { calls() << QStringLiteral("notifications:%1").arg(mask); }
    void registerForRemoteNotifications() override { calls() << "remoteNotifications"; }
    double systemVersion() const override { return 8.0; }
    // Records the call and always returns 1. The expiration block is never run.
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
        // Runs first so the defaults file below lands in the temporary folder. `home` and `clock`
        // are members declared before the others, so both already exist when the body starts.
        pavo::AppPaths::setHome(home.path());
        defaults = std::make_shared<pavo::UserDefaults>(home.filePath(QStringLiteral("defaults.json")));
        CSPavoPreferences::setDefaultPreferences(std::make_shared<CSPavoPreferences>(defaults));
        CSAppServices::installStandIns();
        CSAppServices& s = CSAppServices::shared();
        s.imKit = kit = std::make_shared<RecordingKit>();
        s.imClient = imClient = std::make_shared<RecordingIMClient>();
        s.videoKit = std::make_shared<RecordingVideoKit>();
        s.pushChannel = push = std::make_shared<RecordingPush>();
        s.statistics = std::make_shared<RecordingStatistics>();
        s.crashReporter = std::make_shared<RecordingCrash>();
        s.sharing = std::make_shared<RecordingSharing>();
        s.networkMonitor = std::make_shared<RecordingMonitor>();
        s.application = application = std::make_shared<RecordingApplication>();
        accounts = std::make_shared<FakeAccountRequests>();
        auto a = accounts;
        // The factory captures the one fake, so every engine request object is the same `accounts`
        // the test inspects.
        CSPavoEngine::setAccountRequestsFactory([a] { return a; });
        CSPavoEngine::setHttpClientFactory(nullptr);
        calls().clear();
    }
    ~AppFixture() {
        // Destroys the delegate before the account factory is cleared and the session is
        // invalidated, so it is torn down while the engine still has its factory. Members are
        // destroyed after this body, with `home` last, which removes the folder.
        delegate.reset();
        CSPavoEngine::setAccountRequestsFactory(nullptr);
        if (auto session = WFSessionDataModel::thisSession()) session->invalidate();
        CSPavoPreferences::setDefaultPreferences(nullptr);
        CSAppServices::installStandIns();
        pavo::AppPaths::setHome(QString());
    }
    // Makes the delegate, launches it and shows its window (not on screen).
    CSAppShellDelegate& launch(const QVariantMap& options = {}) {
        // Replaces any earlier delegate, which is destroyed here.
        delegate = std::make_unique<CSAppShellDelegate>();
        delegate->applicationDidFinishLaunchingWithOptions(options);
        delegate->showWindow(false);
        return *delegate;
    }
    CSPavoPreferences* preferences() const { return CSPavoPreferences::defaultPreferences(); }
    ui::ProgressHud* hud() const { return delegate ? delegate->progressHud() : nullptr; }
    // True only when a delegate exists, its HUD is shown, and the HUD's details text equals
    // `details` exactly.
    bool hudShows(const QString& details) const { return hud() && hud()->isShown() && hud()->detailsLabelText() == details; }
    QString rootIdentifier() const {
        // Empty when there is no delegate, window or root controller.
        auto root = delegate && delegate->window() ? delegate->window()->rootViewController() : nullptr;
        return root ? root->storyboardIdentifier() : QString();
    }

    QTemporaryDir home;
    pavo::ScopedVirtualClock clock;
    std::shared_ptr<pavo::UserDefaults> defaults;
    std::shared_ptr<RecordingKit> kit;
    std::shared_ptr<RecordingIMClient> imClient;
    std::shared_ptr<RecordingPush> push;
    std::shared_ptr<RecordingApplication> application;
    std::shared_ptr<FakeAccountRequests> accounts;
    std::unique_ptr<CSAppShellDelegate> delegate;
};

}  // namespace apptest
