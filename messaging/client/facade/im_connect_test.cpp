// Set-up, connect, connection status and reconnection against the recording
// stand-in of the core, on virtual time.
#include "facade_test_support.h"

#include "qx/internal_client.h"

#include <algorithm>

namespace qx::test {
namespace {

using Statuses = std::vector<std::int64_t>;

TEST_F(FacadeTest, InitWithoutKeyOnlyWatchesTheApplicationAndTheNetwork) {
    client_->init(std::nullopt);
    EXPECT_EQ(fake().count("im_init_client"), 0u);
    EXPECT_EQ(fake().count("im_register_message_type"), 0u);
    EXPECT_EQ(client_->sdkRunningMode(), 1u);
    // The observers are in place: entering the background is heard.
    post(kQXApplicationDidEnterBackgroundNotification);
    EXPECT_EQ(client_->sdkRunningMode(), 0u);
}

TEST_F(FacadeTest, InitStartsTheCoreAndRegistersTheContentTypesInOrder) {
    defaults_->setString(QStringLiteral("push-token"), QStringLiteral("qxDeviceToken"));
    client_->init(QStringLiteral("app-key"));
    auto init = fake().last("im_init_client");
    ASSERT_TRUE(init);
    EXPECT_EQ(init->args[0], "app-key");
    EXPECT_EQ(init->args[1], "org.pavonest.test");
    EXPECT_EQ(init->args[2], "push-token");
    EXPECT_EQ(defaults_->string(QStringLiteral("qxAppKey")), QStringLiteral("app-key"));

    std::vector<std::pair<std::string, std::string>> registered;
    for (const auto& c : fake().calls("im_register_message_type")) registered.emplace_back(c.args[0], c.args[1]);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"QX:TxtMsg", "3"},       {"QX:ImgMsg", "3"},        {"QX:VcMsg", "3"},     {"QX:DizNtf", "1"},
        {"QX:ImgTextMsg", "3"},   {"QX:GrpNtf", "1"},        {"QX:ContactNtf", "1"}, {"QX:ProfileNtf", "1"},
        {"QX:CmdNtf", "1"},       {"QX:InfoNtf", "1"},       {"QX:LBSMsg", "3"},    {"QX:PSMultiImgTxtMsg", "3"},
        {"QX:PSImgTxtMsg", "3"},  {"QX:PSCmd", "0"},         {"QX:ReadNtf", "0"},   {"QX:CmdMsg", "0"},
        {"QX:TypSts", "0"},
    };
    EXPECT_EQ(registered, expected);
    EXPECT_EQ(fake().last("im_set_receive_message_listener")->listener != nullptr, true);
}

TEST_F(FacadeTest, StatusContentIsRegisteredWithTheCoreAsNotStored) {
    client_->registerMessageType(QXContentClass::of<QXStatusMessage>());
    EXPECT_EQ(fake().last("im_register_message_type")->args[1], "0");
}

// ---- connect ---------------------------------------------------------------------------------

TEST_F(FacadeTest, MalformedTokensFailAtOnceAndLeaveNoToken) {
    client_->init(QStringLiteral("app-key"));
    client_->setQXConnectionStatusChangeDelegate(status_);
    for (const OptString& token : {OptString(), OptString(QString()), OptString(QStringLiteral(" token")),
                                   OptString(QStringLiteral("token\n"))}) {
        int code = 0;
        std::thread::id where;
        client_->connectWithToken(token, nullptr, [&](int c) { code = c, where = std::this_thread::get_id(); }, nullptr);
        EXPECT_EQ(code, -1000);
        EXPECT_EQ(where, std::this_thread::get_id());
        EXPECT_EQ(client_->getConnectionStatus(), 11);
        EXPECT_FALSE(client_->currentToken());
    }
    EXPECT_EQ(fake().count("im_connect"), 0u);
    EXPECT_EQ(status_->seen(), Statuses(4, 11));
}

TEST_F(FacadeTest, SameTokenAgainFailsSynchronouslyWithAWarning) {
    connected("token-a");
    pavo::LogCapture log;
    int code = 0;
    std::thread::id where;
    client_->connectWithToken(QStringLiteral("token-a"), nullptr,
                              [&](int c) { code = c, where = std::this_thread::get_id(); }, nullptr);
    EXPECT_EQ(code, -1000);
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: 不要用同一个token多次connect，sdk会自动做好重连工作！！！")));
    EXPECT_EQ(fake().count("im_connect"), 1u);
    // setDeviceInfo ran before the check.
    EXPECT_EQ(fake().count("im_set_device_info"), 2u);
}

TEST_F(FacadeTest, AnotherTokenWhileConnectingFailsOnTheGlobalQueue) {
    client_->init(QStringLiteral("app-key"));
    client_->connectWithToken(QStringLiteral("token-a"), nullptr, nullptr, nullptr);
    pavo::LogCapture log;
    Latch failed;
    std::atomic<int> code{0};
    std::thread::id where;
    client_->connectWithToken(QStringLiteral("token-b"), nullptr,
                              [&](int c) {
                                  where = std::this_thread::get_id();
                                  code = c;
                                  failed.hit();
                              },
                              nullptr);
    ASSERT_TRUE(failed.wait());
    EXPECT_EQ(code, -1000);
    EXPECT_NE(where, std::this_thread::get_id());
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: connect只能调用一次，仅当token无效时才会再次调用connect。")));
    EXPECT_EQ(fake().count("im_connect"), 1u);
    EXPECT_EQ(client_->currentToken(), OptString(QStringLiteral("token-a")));
}

// One connect and its acknowledgement: what the delegate hears, the final
// status, and which block ran where.
struct AckCase {
    const char* name;
    int code;
    bool tokenBlock;
    bool disconnectFirst;
    Statuses heard;
    std::int64_t status;
    const char* block;  // "success", "error", "token" or ""
    bool tokenKept;
};

class ConnectAckTest : public FacadeTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(ConnectAckTest, StatusSequenceAndBlocks) {
    const AckCase& c = GetParam();
    client_->init(QStringLiteral("app-key"));
    client_->setQXConnectionStatusChangeDelegate(status_);
    std::mutex mutex;
    std::vector<std::pair<std::string, std::thread::id>> blocks;
    auto note = [&](const char* what) {
        std::lock_guard lock(mutex);
        blocks.emplace_back(what, std::this_thread::get_id());
    };
    client_->connectWithToken(
        QStringLiteral("token-a"), [&](const QString& id) { note(id == QLatin1String("user-1") ? "success" : "bad id"); },
        [&](int code) { note(code == c.code ? "error" : "bad code"); },
        c.tokenBlock ? VoidBlock([&] { note("token"); }) : VoidBlock());
    if (c.disconnectFirst) client_->disconnect();
    ack(c.code);
    settleGlobal();
    drain();

    EXPECT_EQ(status_->seen(), c.heard);
    for (auto t : status_->threads) EXPECT_EQ(t, std::this_thread::get_id()) << "status delegate off the main thread";
    EXPECT_EQ(client_->getConnectionStatus(), c.status);
    std::lock_guard lock(mutex);
    if (*c.block) {
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].first, c.block);
        EXPECT_NE(blocks[0].second, std::this_thread::get_id()) << "connect blocks run on the global queue";
        EXPECT_NE(blocks[0].second, fake().connectionThreadId());
    } else {
        EXPECT_TRUE(blocks.empty());
    }
    EXPECT_EQ(client_->currentToken().has_value(), c.tokenKept);
}

void PrintTo(const AckCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectAckTest,
    ::testing::Values(AckCase{"accepted", 0, true, false, {10, 0}, 0, "success", true},
                      AckCase{"refused30003", 30003, true, false, {10, 11}, 11, "error", true},
                      AckCase{"tokenRefusedWithBlock", 31004, true, false, {10}, 11, "token", false},
                      AckCase{"tokenRefusedWithoutBlock", 31004, false, false, {10, 31004}, 11, "", false},
                      AckCase{"afterDisconnect", 0, true, true, {10}, 12, "", false},
                      AckCase{"failureAfterDisconnect", 30003, true, true, {10}, 12, "", false},
                      AckCase{"stoppedByTheDisconnect", 30001, true, true, {10}, 12, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FacadeTest, AcceptedConnectKeepsTheKnownUserObject) {
    client_->init(QStringLiteral("app-key"));
    auto me = std::make_shared<QXUserInfo>(QStringLiteral("user-1"), QStringLiteral("Mum"), std::nullopt);
    client_->setCurrentUserInfo(me);
    client_->connectWithToken(QStringLiteral("token-a"), nullptr, nullptr, nullptr);
    ack(0, "user-1");
    EXPECT_EQ(client_->currentUserInfo(), me);
    client_->disconnect();
    client_->connectWithToken(QStringLiteral("token-a"), nullptr, nullptr, nullptr);
    ack(0, "user-2");
    ASSERT_TRUE(client_->currentUserInfo());
    EXPECT_EQ(client_->currentUserInfo()->userId(), OptString(QStringLiteral("user-2")));
    EXPECT_FALSE(client_->currentUserInfo()->storedName());
}

TEST_F(FacadeTest, TokenRefusalLetsTheSameTokenConnectAgain) {
    client_->init(QStringLiteral("app-key"));
    client_->connectWithToken(QStringLiteral("token-a"), nullptr, nullptr, nullptr);
    ack(31004);
    client_->connectWithToken(QStringLiteral("token-a"), nullptr, nullptr, nullptr);
    EXPECT_EQ(client_->getConnectionStatus(), 10);
    EXPECT_EQ(fake().count("im_connect"), 2u);
}

TEST_F(FacadeTest, KickSetsSixAndLaterEventsLeaveIt) {
    connected();
    event(31010);
    EXPECT_EQ(client_->getConnectionStatus(), 6);
    event(30011);
    EXPECT_EQ(client_->getConnectionStatus(), 6);
    EXPECT_EQ(status_->seen(), (Statuses{10, 0, 6}));
    // After a kick the same token is accepted again.
    client_->connectWithToken(QStringLiteral("token-a"), nullptr, nullptr, nullptr);
    EXPECT_EQ(client_->getConnectionStatus(), 10);
}

TEST_F(FacadeTest, ConnectionEventsByStatus) {
    connected();
    event(31011);  // a server disconnect leaves the status alone
    EXPECT_EQ(client_->getConnectionStatus(), 0);
    event(30011);  // a network error while connected
    EXPECT_EQ(client_->getConnectionStatus(), -1);
    EXPECT_EQ(status_->seen(), (Statuses{10, 0, -1}));
    // While connecting, an event only (re)starts the retry.
    client_->connectWithToken(QStringLiteral("token-b"), nullptr, nullptr, nullptr);
    pavo::LogCapture log;
    event(30011);
    EXPECT_EQ(client_->getConnectionStatus(), 10);
    EXPECT_TRUE(log.contains(QStringLiteral("is connecting, wait response")));
}

TEST_F(FacadeTest, DisconnectSetsTwelveSilentlyAndStopsReconnection) {
    connected();
    client_->disconnect();
    EXPECT_EQ(client_->getConnectionStatus(), 12);
    EXPECT_EQ(fake().last("im_disconnect")->args[0], "2");
    EXPECT_FALSE(client_->currentToken());
    EXPECT_FALSE(client_->currentUserInfo());
    client_->logout();
    EXPECT_EQ(fake().last("im_disconnect")->args[0], "4");
    EXPECT_EQ(status_->seen(), (Statuses{10, 0}));
    client_->internalClient().startRetry();
    advance(200);
    EXPECT_EQ(fake().count("im_connect"), 1u);
}

// A sign-out ends the reconnection under way: the connect a retry scheduled
// never reaches the core, so it neither connects again the user who signed
// out nor takes the place of the next user's connect.
TEST_F(FacadeTest, ASignOutEndsTheReconnectionUnderWay) {
    connected("token-a");
    event(30011);
    advance(1);  // the retry: its connect goes 0.1 s later
    ASSERT_EQ(client_->getConnectionStatus(), 10);
    client_->disconnect();
    client_->connectWithToken(QStringLiteral("token-b"), nullptr, nullptr, nullptr);
    advance(1);
    client_.reset();  // what its reconnect queue holds runs first
    std::vector<std::string> tokens;
    for (const auto& call : fake().calls("im_connect")) tokens.push_back(call.args[0]);
    EXPECT_EQ(tokens, (std::vector<std::string>{"token-a", "token-b"}));
}

// A sign-out, or the next user's connect after it, comes after a retry's
// connect already handed to the reconnect queue: that connect is not made
// then, so it neither connects again the user who signed out nor takes the
// place of the next user's connect.
TEST_F(FacadeTest, ASignOutComesAfterARetrysConnectAlreadyQueued) {
    for (const bool nextUser : {false, true}) {
        SCOPED_TRACE(nextUser ? "then another user connects" : "a sign-out");
        fake().reset();
        connected("token-a");
        event(30011);
        advance(1);  // the retry: its connect goes 0.1 s later, on the reconnect queue
        ASSERT_EQ(client_->getConnectionStatus(), 10);
        Latch release;
        client_->reconnectQueue().async([&] { release.wait(); });
        advance(0.1);  // the retry's connect waits on the queue
        client_->disconnect();
        if (nextUser) client_->connectWithToken(QStringLiteral("token-b"), nullptr, nullptr, nullptr);
        release.hit();
        client_->reconnectQueue().sync([] {});
        std::vector<std::string> tokens;
        for (const auto& call : fake().calls("im_connect")) tokens.push_back(call.args[0]);
        EXPECT_EQ(tokens, nextUser ? (std::vector<std::string>{"token-a", "token-b"})
                                   : (std::vector<std::string>{"token-a"}));
        ASSERT_TRUE(fake().last("im_disconnect"));
        if (nextUser) {
            ack(0, "user-2");
            settleGlobal();
        }
        client_->disconnect();
    }
}

// The status leaves "connecting" while a retry's connect waits its 0.1 s, and
// the application connects the next user then: the retry was scheduled
// before that connect, and does not take its place.
TEST_F(FacadeTest, TheNextUsersConnectWithinARetrysDelayKeepsItsPlace) {
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"the network is lost", [&] { post(kQXNetworkReachabilityChangedNotification, 0); }},
        {"the connect before it fails", [&] { ack(30004); }},
    };
    for (const auto& [name, leave] : cases) {
        SCOPED_TRACE(name);
        fake().reset();
        client_->init(QStringLiteral("app-key"));
        client_->connectWithToken(QStringLiteral("token-a"), nullptr, nullptr, nullptr);
        advance(120);  // unanswered: the guard gives it up
        advance(1);    // the retry: its connect goes 0.1 s later
        ASSERT_EQ(client_->getConnectionStatus(), 10);
        leave();
        ASSERT_NE(client_->getConnectionStatus(), 10);
        client_->connectWithToken(QStringLiteral("token-b"), nullptr, nullptr, nullptr);
        advance(0.1);
        client_->reconnectQueue().sync([] {});
        std::vector<std::string> tokens;
        for (const auto& call : fake().calls("im_connect")) tokens.push_back(call.args[0]);
        EXPECT_EQ(tokens, (std::vector<std::string>{"token-a", "token-b"}));
        client_->disconnect();
        settleGlobal();
    }
}

// The owner lets go of the facade just as a retry's connect reaches the core:
// the facade is gone when its owner's reset returns, on the owner's thread,
// never later on the reconnect queue (after what it was handed may be gone).
TEST_F(FacadeTest, TheOwnerLettingGoDuringARetrysConnectEndsTheFacadeAtOnce) {
    const auto main = std::this_thread::get_id();
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        fake().reset();
        connected("token-a");
        event(30011);
        advance(1);
        advance(0.1);  // the retry's connect goes to the reconnect queue
        ASSERT_TRUE(fake().waitFor("im_connect", 2));
        client_.reset();
        const auto ended = fake().last("im_set_receive_message_listener");
        ASSERT_TRUE(ended);
        ASSERT_EQ(ended->listener, nullptr);
        ASSERT_EQ(ended->thread, main);
        SetUp();
    }
}

// The owner lets go of the facade while a retry's connect waits on the
// reconnect queue: the facade, which lets that queue run out before it goes,
// makes no connect while it ends (the core would keep the connect's listener
// and call it once the facade is gone).
TEST_F(FacadeTest, AFacadeThatIsEndingMakesNoConnect) {
    connected("token-a");
    event(30011);
    advance(1);  // the retry: its connect goes 0.1 s later, on the reconnect queue
    Latch release;
    client_->reconnectQueue().async([&] { release.wait(); });
    advance(0.1);  // the retry's connect waits on the queue
    // The queue goes on once the facade has begun to end (it stops observing
    // first), while its end waits for the queue.
    const std::size_t observing = center_.observerCount();
    std::thread releaser([&] {
        while (center_.observerCount() == observing) std::this_thread::yield();
        release.hit();
    });
    client_.reset();
    releaser.join();
    EXPECT_EQ(fake().count("im_connect"), 1u);
    // What the core does with a connect given up: it answers its listener.
    const auto connects = fake().calls("im_connect");
    if (connects.size() > 1) {
        fake().onConnectionThread(
            [&] { connects.back().as<Corvane::ConnectAckListener>()->OnConnectAck(30001, "net unavailable."); });
    }
}

TEST(StatusFromCode, Table) {
    const std::vector<std::pair<int, std::int64_t>> table = {
        {0, 1},     {1, 5},     {2, 4},     {3, 4},     {4, 3},      {100, 1},   {3001, 1},  {9002, 1},
        {2001, 9},  {2002, 9},  {2004, 9},  {2003, 8},  {3002, 8},   {10004, 0}, {33005, 0}, {31010, 6},
        {30001, -1}, {30014, -1}, {31004, -1}, {-5, -1}, {5, -1},
    };
    for (auto [code, status] : table) EXPECT_EQ(qx_status_from_code(code), status) << code;
}

// ---- reconnection ----------------------------------------------------------------------------

// A connect left unanswered past its guard is followed by another (the retry,
// or the application's connect with another token). The answer of the connect
// given up is not the answer of the connect under way, whatever it says and
// whenever it comes: it leaves its blocks, its guard and the status.
struct GivenUpRoute {
    const char* name;
    bool anotherToken;  // else the retry after the guard
};

class GivenUpConnectTest : public FacadeTest, public ::testing::WithParamInterface<GivenUpRoute> {
protected:
    // The connect of a retry (the second) is left unanswered past its guard,
    // and the route makes the third.
    void giveUpAndConnectAgain() {
        connected("token-a");
        event(30011);
        advance(1);
        ASSERT_TRUE(reconnectReachesCore(2));
        advance(120);  // unanswered: the guard gives it up
        ASSERT_EQ(client_->getConnectionStatus(), -1);
        if (GetParam().anotherToken) {
            client_->connectWithToken(
                QStringLiteral("token-b"), [&](const QString& id) { note("success " + id.toStdString()); },
                [&](int code) { note("error " + std::to_string(code)); }, [&] { note("token"); });
            ASSERT_EQ(fake().count("im_connect"), 3u);
        } else {
            advance(5);  // the second step of the back-off
            ASSERT_TRUE(reconnectReachesCore(3));
        }
    }
    // The core answers the connect made `connect`-th (from 0).
    void answer(std::size_t connect, int code, const char* userId) {
        auto call = fake().calls("im_connect").at(connect);
        fake().onConnectionThread([&] { call.as<Corvane::ConnectAckListener>()->OnConnectAck(code, userId); });
        drain();
        settleGlobal();
    }
    void note(const std::string& what) {
        std::lock_guard lock(mutex_);
        blocks_.push_back(what);
    }
    std::vector<std::string> blocks() {
        std::lock_guard lock(mutex_);
        return blocks_;
    }

    std::mutex mutex_;
    std::vector<std::string> blocks_;
};

TEST_P(GivenUpConnectTest, ItsAnswerLeavesTheNextConnectWaitingForItsOwn) {
    ASSERT_NO_FATAL_FAILURE(giveUpAndConnectAgain());
    answer(1, 30001, "net unavailable.");
    EXPECT_EQ(client_->getConnectionStatus(), 10);
    if (!GetParam().anotherToken) {
        advance(119);  // the guard of the connect under way still runs
        EXPECT_EQ(client_->getConnectionStatus(), 10);
    }
    answer(2, 0, "user-2");
    EXPECT_EQ(client_->getConnectionStatus(), 0);
    EXPECT_EQ(status_->seen(), (Statuses{10, 0, -1, 10, 10, 0}));
    EXPECT_EQ(blocks(), GetParam().anotherToken ? std::vector<std::string>{"success user-2"}
                                                : std::vector<std::string>{});
}

// The core accepts the connect given up, and reports it once it has let go of
// its connect lock: the next connect, refused meanwhile, is reported first.
// The facade is left with the refusal, not with the acceptance heard last.
TEST_P(GivenUpConnectTest, ItsAcceptanceHeardAfterTheNextConnectsRefusalLeavesTheRefusal) {
    ASSERT_NO_FATAL_FAILURE(giveUpAndConnectAgain());
    answer(2, 31004, "token incorrect.");
    answer(1, 0, "user-1");
    EXPECT_EQ(client_->getConnectionStatus(), 11);
    EXPECT_FALSE(client_->currentToken());
    const Statuses seen = status_->seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 1) << "only the first connect's acceptance";
    EXPECT_EQ(blocks(), GetParam().anotherToken ? std::vector<std::string>{"token"} : std::vector<std::string>{});
}

void PrintTo(const GivenUpRoute& r, std::ostream* os) { *os << r.name; }
INSTANTIATE_TEST_SUITE_P(Routes, GivenUpConnectTest,
                         ::testing::Values(GivenUpRoute{"retry", false}, GivenUpRoute{"anotherToken", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FacadeTest, RetriesBackOffOneFiveTenThirtySixtyThenTwoMinutes) {
    connected();
    event(30011);  // lost: first retry in 1 s
    std::size_t connects = 1;
    for (double delay : {1.0, 5.0, 10.0, 30.0, 60.0, 120.0, 120.0}) {
        advance(delay - 0.5);
        EXPECT_NE(client_->getConnectionStatus(), 10) << "retry before " << delay << " s";
        advance(0.5);
        ASSERT_EQ(client_->getConnectionStatus(), 10) << "no retry after " << delay << " s";
        ASSERT_TRUE(reconnectReachesCore(++connects));
        EXPECT_EQ(fake().last("im_connect")->args[0], "token-a");
        ack(30003);  // refused: the next retry is scheduled
    }
    // A success resets the count: the next loss retries after 1 s again.
    advance(120);
    ASSERT_TRUE(reconnectReachesCore(++connects));
    ack(0);
    event(30011);
    advance(1);
    EXPECT_EQ(client_->getConnectionStatus(), 10);
}

TEST_F(FacadeTest, ReconnectWithoutAnswerTimesOutAfterTwoMinutes) {
    connected();
    event(30011);
    advance(1);
    ASSERT_TRUE(reconnectReachesCore(2));
    advance(119.8);
    EXPECT_EQ(client_->getConnectionStatus(), 10);
    advance(0.2);
    EXPECT_EQ(client_->getConnectionStatus(), -1);
    // The guard restarted the back-off: the second step, 5 s.
    advance(5);
    EXPECT_EQ(client_->getConnectionStatus(), 10);
}

TEST_F(FacadeTest, AcknowledgementClearsTheGuard) {
    connected();
    event(30011);
    advance(1);
    ASSERT_TRUE(reconnectReachesCore(2));
    ack(0);
    advance(300);
    EXPECT_EQ(client_->getConnectionStatus(), 0);
}

TEST_F(FacadeTest, NoRetryIsScheduledInTheBackground) {
    connected();
    post(kQXApplicationDidEnterBackgroundNotification);
    event(30011);
    advance(60);
    EXPECT_EQ(client_->getConnectionStatus(), -1);
    EXPECT_EQ(fake().count("im_connect"), 1u);
}

TEST_F(FacadeTest, BackgroundGraceSuspendsAfterTwoMinutesAndResumeReconnects) {
    connected();
    post(kQXApplicationDidEnterBackgroundNotification);
    EXPECT_EQ(fake().last("im_set_environment")->args[0], "102");
    advance(119.9);
    EXPECT_FALSE(client_->isSuspended());
    advance(0.1);
    EXPECT_TRUE(client_->isSuspended());
    EXPECT_EQ(fake().last("im_set_environment")->args[0], "107");
    EXPECT_EQ(client_->getConnectionStatus(), 11);
    // Suspended: events are ignored and nothing reconnects.
    event(30011);
    advance(600);
    EXPECT_EQ(client_->getConnectionStatus(), 11);
    EXPECT_EQ(fake().count("im_connect"), 1u);

    post(kQXApplicationWillEnterForegroundNotification);
    EXPECT_EQ(fake().calls("im_set_environment").back().args[0], "103");
    EXPECT_FALSE(client_->isSuspended());
    EXPECT_EQ(client_->getConnectionStatus(), 10);
    EXPECT_TRUE(reconnectReachesCore(2));
}

TEST_F(FacadeTest, ReturningWithinTheGraceCancelsTheSuspension) {
    connected();
    post(kQXApplicationDidEnterBackgroundNotification);
    advance(60);
    post(kQXApplicationWillEnterForegroundNotification);
    advance(300);
    EXPECT_FALSE(client_->isSuspended());
    for (const auto& c : fake().calls("im_set_environment")) EXPECT_NE(c.args[0], "107");
}

TEST_F(FacadeTest, ForceKeepAliveHasNoGracePeriod) {
    config_.forceKeepAlive = true;
    connected();
    post(kQXApplicationDidEnterBackgroundNotification);
    advance(600);
    EXPECT_FALSE(client_->isSuspended());
    EXPECT_EQ(client_->getConnectionStatus(), 0);
}

TEST_F(FacadeTest, SuspensionKeepsAKickOrADisconnect) {
    connected();
    event(31010);
    post(kQXApplicationDidEnterBackgroundNotification);
    advance(121);
    EXPECT_TRUE(client_->isSuspended());
    EXPECT_EQ(client_->getConnectionStatus(), 6);
}

TEST_F(FacadeTest, NetworkLossAndReturn) {
    connected();
    post(kQXNetworkReachabilityChangedNotification, 0);
    EXPECT_EQ(client_->getConnectionStatus(), 11);
    EXPECT_EQ(fake().last("im_set_environment")->args[0], "101");
    post(kQXNetworkReachabilityChangedNotification, 2);
    EXPECT_EQ(client_->getConnectionStatus(), 10);
    EXPECT_TRUE(reconnectReachesCore(2));
    // The delegate heard the network kinds translated, then the reconnect.
    EXPECT_EQ(status_->seen(), (Statuses{10, 0, 1, 4, 10}));
}

TEST_F(FacadeTest, NetworkChangeWhileSignedOutOnlyTellsTheDelegate) {
    connected();
    client_->disconnect();
    post(kQXNetworkReachabilityChangedNotification, 0);
    EXPECT_EQ(client_->getConnectionStatus(), 12);
    EXPECT_EQ(fake().count("im_set_environment"), 0u);
    EXPECT_EQ(status_->seen(), (Statuses{10, 0, 1}));
}

TEST_F(FacadeTest, UnknownReachabilityObjectCountsAsReachable) {
    connected();
    pavo::LogCapture log;
    post(kQXNetworkReachabilityChangedNotification, QStringLiteral("monitor"));
    EXPECT_TRUE(log.contains(QStringLiteral("Error unknown reachabily obj")));
    EXPECT_EQ(client_->getConnectionStatus(), 10);
}

TEST_F(FacadeTest, ReconnectRejoinsChatRoomsBeforeTheSuccessBlock) {
    connected();
    client_->joinChatRoom(QStringLiteral("room-1"), 10, nullptr, nullptr);
    auto join = fake().last("im_join_chat_room");
    fake().onConnectionThread([&] { join->as<Corvane::PublishAckListener>()->OnComplete(0, "", 0); });
    drain();
    ASSERT_EQ(client_->chatRoomList(), std::set<QString>{QStringLiteral("room-1")});
    event(30011);
    advance(1);
    ASSERT_TRUE(reconnectReachesCore(2));
    ack(0);
    settleGlobal();
    auto rejoin = fake().last("im_join_chat_room");
    EXPECT_EQ(fake().count("im_join_chat_room"), 2u);
    EXPECT_EQ(rejoin->args, (std::vector<std::string>{"room-1", "4", "-1", "1"}));
}

TEST_F(FacadeTest, NewDeviceTokenWhileConnectedReconnectsAfterAMoment) {
    connected();
    client_->setDeviceToken(QStringLiteral("0a1b2c"));
    EXPECT_EQ(defaults_->string(QStringLiteral("qxDeviceToken")), QStringLiteral("0a1b2c"));
    EXPECT_EQ(client_->getConnectionStatus(), 11);
    advance(0.3);
    EXPECT_EQ(client_->getConnectionStatus(), 10);
    EXPECT_TRUE(reconnectReachesCore(2));
}

TEST_F(FacadeTest, NewDeviceTokenWhileConnectingIsOnlyStored) {
    client_->init(QStringLiteral("app-key"));
    client_->connectWithToken(QStringLiteral("token-a"), nullptr, nullptr, nullptr);
    pavo::LogCapture log;
    client_->setDeviceToken(QStringLiteral("<0a1b 2c>"));
    EXPECT_TRUE(log.contains(QStringLiteral("deviceToken格式错误，参考demo的获取deviceToken的处理！")));
    EXPECT_EQ(fake().last("im_set_device_token")->args[0], "<0a1b 2c>");
    EXPECT_EQ(client_->getConnectionStatus(), 10);
    advance(1);
    EXPECT_EQ(fake().count("im_connect"), 1u);
}

TEST_F(FacadeTest, ReconnectWithoutTokenStopsTheBackOff) {
    connected();
    event(30011);
    // The token goes away (a refusal) while a retry is pending.
    client_->internalClient().clearCurrentToken();
    advance(1);
    EXPECT_EQ(fake().count("im_connect"), 1u);
    EXPECT_EQ(client_->getConnectionStatus(), -1);
}

}  // namespace
}  // namespace qx::test
