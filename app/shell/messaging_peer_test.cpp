// The app's messaging ports over the real messaging client, against the local
// messaging peer in this process: sign-in with the chat token, the unread
// count the home badge shows, clearing and muting group conversations, and
// every block handed back on the main thread. Also the network kind the
// reachability monitor reports.
#include <pavo/appshell/CSFacadeMessaging.h>
#include <pavo/appshell/testing/MainPlaceholder.h>
#include <pavo/appshell/testing/AppTestKit.h>

#include <pavo/appcore/WFIMTokenData.h>

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/MainQueue.h>
#include <pavo/services/Reachability.h>
#include <messaging/client_core.h>
#include <messaging/net_settings.h>
#include <messaging/storage.h>
#include <peers_messaging/messaging_peer.h>
#include <qx/testing/peer_fixture.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkInformation>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <chrono>

namespace {

namespace pm = peers::messaging;
using NI = QNetworkInformation;

using qx::testing::pumpUntil;

// What a block was called with, and whether it ran on the main thread.
template <class T>
struct Answer {
    // The block captures `this`, so the Answer must outlive every call of the block. Each call
    // overwrites the value and notes whether that call ran on the main thread.
    std::function<void(T)> block() {
        return [this](T v) {
            value = std::move(v);
            onMainThread = pavo::MainQueue::isMainThread();
        };
    }
    // Pumps events until some value has been stored; false when pumpUntil gives up first.
    bool arrived() { return pumpUntil([this] { return value.has_value(); }); }
    std::optional<T> value;
    bool onMainThread = false;
};

// Builds a "QX:TxtMsg" message. Type 1 is the private kind the tests later list with {1}. `body`
// is spliced into the JSON unescaped, so a quote or backslash in it breaks the content.
pm::PeerMessage text(const std::string& from, const std::string& body, int type = 1, const std::string& group = {}) {
    pm::PeerMessage m;
    m.from = from;
    m.type = type;
    m.group_id = group;
    m.classname = "QX:TxtMsg";
    m.content = "{\"content\":\"" + body + "\"}";
    return m;
}

// The conversation type the tests deliver group messages with and list group conversations by.
constexpr int kGroup = 3;

class MessagingPortPeerTest : public qx::testing::MessagingPeerFixture {
protected:
    // If the peer or the client failed to start, no port or kit is made. The kit gets its app key
    // before any test connects through it.
    void SetUp() override {
        startPeerAndClient();
        if (HasFatalFailure()) return;
        port_ = std::make_unique<CSFacadeMessagingClient>(client_);
        kit_ = std::make_unique<CSFacadeChatKit>(client_);
        kit_->initWithAppKey(QStringLiteral("app1"));
    }
    // The port and the kit both hold client_, so they are destroyed before the peer and the client
    // stop.
    void TearDown() override {
        stopCore();
        kit_.reset();
        port_.reset();
        stopPeerAndClient();
    }
    // The success block must name "parent" and arrive on the main thread. The client's own status
    // is then awaited separately. An ASSERT failing here only leaves signIn; the calling test goes
    // on.
    void signIn() {
        Answer<QString> user;
        kit_->connectWithToken(QStringLiteral("tok-parent"), user.block(), [](int) {}, [] {});
        ASSERT_TRUE(user.arrived());
        EXPECT_EQ(*user.value, QStringLiteral("parent"));
        EXPECT_TRUE(user.onMainThread);
        ASSERT_TRUE(pumpUntil([&] { return client_->getConnectionStatus() == qx::ConnectionStatus_Connected; }));
    }

    std::unique_ptr<CSFacadeMessagingClient> port_;
    std::unique_ptr<CSFacadeChatKit> kit_;
};

TEST_F(MessagingPortPeerTest, SignsInWithTheChatTokenAndAnswersOnTheMainThread) {
    signIn();
    EXPECT_EQ(client_->currentToken(), qx::OptString(QStringLiteral("tok-parent")));
}

// An empty root for the "CSLoginNavigationController" scene the delegate may show.
class LoginRoot : public ui::ViewController {};

TEST_F(MessagingPortPeerTest, MainProcessSignsTheParentInWithTheChatTokenOfTheBindingReply) {
    // The placeholder is both the initial screen and the root of the main navigation scene. The
    // tables are cleared only after the inner block, so the fixture and its delegate are gone
    // first.
    ui::Storyboard::registerTable(QStringLiteral("Main"), [](ui::Storyboard& sb) {
        sb.initial<CSMainPlaceholderViewController>();
        sb.navigation<LoginRoot>(QStringLiteral("CSLoginNavigationController"));
        sb.navigation<CSMainPlaceholderViewController>(QStringLiteral("CSMainNavigationController"));
    });
    {
        apptest::AppFixture app;
        // Swaps the fixture's recording kit and fake client for the real facades over client_
        // before launch, so the delegate signs in against the peer.
        app.services->imClient = std::make_shared<CSFacadeMessagingClient>(client_);
        app.services->imKit = std::make_shared<CSFacadeChatKit>(client_);
        app.launch();
        auto login = std::make_shared<CSPavoLoginInfo>();
        login->setAccountName("13800000001");
        login->setSchoolId(93);
        login->setImToken(std::make_shared<WFIMTokenData>());
        login->imToken()->setToken("tok-parent");
        // The login info carries the chat token "tok-parent", which gotoMainProcess is expected to
        // connect with; the peer knows it as user "parent".
        app.delegate->engine()->setLoginInfo(login);
        app.delegate->gotoMainProcess();
        ASSERT_TRUE(pumpUntil([&] { return client_->getConnectionStatus() == qx::ConnectionStatus_Connected; }));
        EXPECT_EQ(client_->currentUserInfo()->userId(), qx::OptString(QStringLiteral("parent")));

        // The home badge reads the unread count through the services' port.
        peer_->deliver("parent", text("teacher", "hello"));
        ASSERT_TRUE(pumpUntil([&] { return app.services->imClient->getTotalUnreadCount() == 1; }));
    }
    ui::Storyboard::clearTables();
}

TEST_F(MessagingPortPeerTest, AnUnknownChatTokenIsReportedOnTheMainThread) {
    Answer<int> refused;
    // Either the int block or the last block counts as the refusal. The last one stores 31004
    // itself and notes its own thread.
    kit_->connectWithToken(
        QStringLiteral("tok-unknown"), [](const QString&) { ADD_FAILURE() << "signed in with an unknown token"; },
        refused.block(), [&refused] {
            refused.value = 31004;
            refused.onMainThread = pavo::MainQueue::isMainThread();
        });
    ASSERT_TRUE(refused.arrived());
    EXPECT_TRUE(refused.onMainThread);
}

TEST_F(MessagingPortPeerTest, UnreadCountFollowsReceivedAndClearedMessages) {
    CSMessagingPort& port = *port_;
    // Before sign-in there are no group conversations.
    EXPECT_EQ(port.getConversationList({kGroup}).size(), 0);
    signIn();
    peer_->deliver("parent", text("teacher", "one"));
    peer_->deliver("parent", text("teacher", "two"));
    peer_->deliver("parent", text("teacher", "class news", kGroup, "class-1"));
    // Two private messages and one group message give 3 unread. The current count is printed when
    // the wait fails.
    ASSERT_TRUE(pumpUntil([&] { return port.getTotalUnreadCount() == 3; })) << port.getTotalUnreadCount();

    // The session's "no group chat" path: list the group conversations,
    // clear each and mute it.
    const auto groups = port.getConversationList({kGroup});
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].conversationType, kGroup);
    EXPECT_EQ(groups[0].targetId, QStringLiteral("class-1"));
    // Clearing the group conversation drops its one unread message: 3 becomes 2.
    EXPECT_TRUE(port.clearMessages(groups[0].conversationType, groups[0].targetId));
    EXPECT_EQ(port.getTotalUnreadCount(), 2);
    Answer<int> muted;
    // The failure block stores the negated code, so any nonzero failure code makes the checked
    // value nonzero.
    port.setConversationNotificationStatus(kGroup, QStringLiteral("class-1"), true, muted.block(),
                                           [&muted](int code) { muted.value = -code; });
    ASSERT_TRUE(muted.arrived());
    EXPECT_EQ(*muted.value, 0);  // 0: blocked
    EXPECT_TRUE(muted.onMainThread);

    // The private conversation is keyed by its sender, "teacher". Clearing it removes the last 2
    // unread.
    const auto privates = port.getConversationList({1});
    ASSERT_EQ(privates.size(), 1);
    EXPECT_EQ(privates[0].targetId, QStringLiteral("teacher"));
    EXPECT_TRUE(port.clearMessages(1, QStringLiteral("teacher")));
    EXPECT_EQ(port.getTotalUnreadCount(), 0);
}

TEST_F(MessagingPortPeerTest, RefusedNotificationStatusErrorsOnTheMainThread) {
    signIn();
    Answer<int> failed;
    // -1 is no conversation type, so only the failure block may be called.
    port_->setConversationNotificationStatus(-1, QStringLiteral("class-1"), true,
                                             [](int) { ADD_FAILURE() << "success for no conversation type"; },
                                             failed.block());
    ASSERT_TRUE(failed.arrived());
    EXPECT_TRUE(failed.onMainThread);
}

TEST_F(MessagingPortPeerTest, DeviceTokenReachesTheClient) {
    // The hex string reaches the client's device id unchanged.
    port_->setDeviceToken(QStringLiteral("0a1b2c"));
    EXPECT_EQ(client_->deviceId(), QStringLiteral("0a1b2c"));
}

// Only Online reachability maps to a nonzero kind: Cellular gives 2 and any other medium 1.
// Unknown reachability also gives 1.
TEST(NetworkKind, FromQtsNetworkInformation) {
    struct Case {
        NI::Reachability reachability;
        NI::TransportMedium medium;
        int kind;
    } cases[] = {
        {NI::Reachability::Disconnected, NI::TransportMedium::WiFi, 0},
        {NI::Reachability::Local, NI::TransportMedium::Ethernet, 0},
        {NI::Reachability::Site, NI::TransportMedium::Cellular, 0},
        {NI::Reachability::Online, NI::TransportMedium::WiFi, 1},
        {NI::Reachability::Online, NI::TransportMedium::Ethernet, 1},
        {NI::Reachability::Online, NI::TransportMedium::Cellular, 2},
        {NI::Reachability::Online, NI::TransportMedium::Unknown, 1},
        {NI::Reachability::Unknown, NI::TransportMedium::Unknown, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csNetworkKind(c.reachability, c.medium), c.kind)
            << int(c.reachability) << "/" << int(c.medium);
}

TEST(NetworkKind, OnlyAChangePostsTheNewKind) {
    pavo::NotificationCenter center;
    QList<QVariant> posted;
    center.addObserver(nullptr, qx::kQXNetworkReachabilityChangedNotification,
                       [&](const pavo::Notification& n) { posted << n.object; });
    CSNetworkReachability monitor(center);
    // The repeated 2 posts nothing, so there are exactly two posts: 2, then 0.
    monitor.networkChanged(2);
    monitor.networkChanged(2);
    monitor.networkChanged(0);
    ASSERT_EQ(posted.size(), 2);
    // The client reads the kind from a number, not from text.
    EXPECT_EQ(posted[0].typeId(), QMetaType::Int);
    EXPECT_EQ(posted[0].toInt(), 2);
    EXPECT_EQ(posted[1].toInt(), 0);
}

// The hand-over from the platform's reachability reads its flag, then
// connects to its signal: both are set and emitted on the main thread, so
// the monitor is started there (the client's init runs there), and a debug
// build stops when it is started anywhere else.
TEST(NetworkKind, TheMonitorIsStartedOnTheMainThreadOnly) {
#ifdef QT_NO_DEBUG
    // Release builds compile the main-thread assertion out, so there is nothing to die on.
    GTEST_SKIP() << "assertions are compiled out of this build";
#else
    // The threadsafe style runs the statement in a re-executed child process, so the extra thread
    // is made there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            pavo::NotificationCenter center;
            CSNetworkReachability monitor(center);
            std::thread elsewhere([&] { monitor.startNotifier(); });
            elsewhere.join();
        },
        "main thread");
#endif
}

// At start the monitor does not load the network-information backend (the
// first screen is drawn first): it follows the backend the platform's
// reachability tries after the first paint. Run in a process of
// its own, where the platform's reachability is made fresh.
TEST(NetworkKind, TheBackendIsFollowedOnceTriedNotLoadedAtStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process does every check itself and exits 0 only when all hold. The backend must
    // be loaded neither at start nor after three event turns, and must be tried after the paint
    // event. The status must match the loaded backend's kind, or 1 when none loaded, which is the
    // Unknown/Unknown kind above.
    EXPECT_EXIT(
        {
            pavo::NotificationCenter center;
            CSNetworkReachability monitor(center);
            monitor.startNotifier();
            const bool loadedAtStart = QNetworkInformation::instance() != nullptr;
            for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
            const bool loadedBeforeAPaint = QNetworkInformation::instance() != nullptr;
            QObject window;
            QEvent paint(QEvent::Paint);
            QCoreApplication::sendEvent(&window, &paint);
            QCoreApplication::processEvents();
            const QNetworkInformation* info = QNetworkInformation::instance();
            const int expected = info ? csNetworkKind(info->reachability(), info->transportMedium()) : 1;
            const bool ok = !loadedAtStart && !loadedBeforeAPaint && pavo::Reachability::shared().systemBackendWasTried() &&
                            monitor.currentReachabilityStatus() == expected;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
