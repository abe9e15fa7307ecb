// Location sharing between two users ("alice" and "bob" in a private
// conversation) on the virtual clock: every move of the session's five
// states, the reports to observers, the messages each side sends, and the
// service's admission and interception. Own positions come from recorded
// NMEA sentences.
#include "location_share_test_support.h"

#include <pavo/foundation/Log.h>

using namespace qx;
using namespace qx::test;

namespace {

// The positions of testdata/walk.nmea, read once through the real source.
const std::vector<QXLocation>& walk() {
    // The lambda runs once per process, so every test shares these positions. It turns the
    // provider's asynchronous callbacks into a vector by running a local event loop until six
    // positions arrive, a failure is reported, or the timer fires.
    static const std::vector<QXLocation> positions = [] {
        std::vector<QXLocation> out;
        QString failure;
        auto provider = makeNmeaLocationProvider(QStringLiteral(QX_TEST_DATA "/walk.nmea"));
        QEventLoop loop;
        provider->startUpdatingLocation(
            [&](const QXLocation& l) {
                out.push_back(l);
                // SetUp asserts exactly six positions, and the tests index walk()[0] to walk()[5],
                // so the loop can stop at the sixth.
                if (out.size() == 6) loop.quit();
            },
            [&](const QString& text) {
                // A failure only ends the wait early. The positions gathered so far are returned,
                // and the size check in SetUp then fails.
                failure = text;
                loop.quit();
            });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);  // a bound, not a pause
        loop.exec();
        // The callbacks capture `out` and `loop` by reference, and both end with this lambda, so
        // updates must stop before it returns.
        provider->stopUpdatingLocation();
        return out;
    }();
    return positions;
}

class LocationShare : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops each test before it reads past the end of a shorter walk.
        ASSERT_EQ(walk().size(), 6u);
        network.add(&alice);
        network.add(&bob);
        // Lets the work queued while the users were added run before the clock starts moving.
        settle();
        // Both sessions start idle and say so after 0.5 s.
        advance(0.5);
        // In the observer text, the status numbers seen across these tests are 0 for idle, 1 for
        // incoming, 2 for outgoing and 3 for connected.
        EXPECT_EQ(alice.observer->take(), QStringList{"status 0"});
        EXPECT_EQ(bob.observer->take(), QStringList{"status 0"});
    }
    // Lets every queue finish; delivers what is in flight unless `hold`.
    void settle(bool hold = false) {
        // A start, its receipt and any reply take several rounds to play out, because each round
        // runs each user's queue once and then hands messages over. With hold set, messages stay
        // in flight, which lets two starts cross as in the simultaneous-start test.
        for (int round = 0; round < 6; ++round) {
            alice.settleOnce();
            bob.settleOnce();
            if (!hold) network.deliver();
        }
    }
    void advance(double seconds) {
        // In steps, so that each timer's work is done before the next fires.
        for (double left = seconds; left > 1e-9; left -= 0.1) {
            clock->advance(std::min(0.1, left));
            settle();
        }
    }
    // Alice shares, Bob joins: both connected, each with a known position.
    void connectBoth() {
        // Everything recorded along the way is taken at the end, so a test that calls this starts
        // with empty observer, sent and forwarded lists.
        alice.session->startRealTimeLocation();
        settle();
        // Alice needs a known position before Bob joins, because a session sends its own position
        // on entering the connected state.
        alice.move(walk()[0]);
        bob.session->joinRealTimeLocation();
        settle();
        bob.move(walk()[1]);
        settle();
        advance(0.5);
        ASSERT_EQ(alice.session->getStatus(), QXLocationShareStatus_CONNECTED);
        ASSERT_EQ(bob.session->getStatus(), QXLocationShareStatus_CONNECTED);
        alice.observer->take();
        bob.observer->take();
        alice.facade->takeSent();
        bob.facade->takeSent();
        alice.facade->takeForwarded();
        bob.facade->takeForwarded();
    }

    // Members are built in declaration order, so the clock exists before the network and users and
    // is destroyed after them.
    pavo::ScopedVirtualClock clock;
    Network network;
    // Each user is built with its own name and its peer's name, and both are attached to the same
    // network.
    User alice{"alice", "bob", &network};
    User bob{"bob", "alice", &network};
};

using Participants = std::vector<QString>;

}  // namespace

TEST_F(LocationShare, RecordedNmeaPositionsAreRead) {
    // These expected values come from the recorded file, and the last check shows the timestamps
    // increase along the walk.
    EXPECT_NEAR(walk()[0].latitude, 31.2304, 1e-6);
    EXPECT_NEAR(walk()[0].longitude, 121.4737, 1e-6);
    EXPECT_NEAR(walk()[5].latitude, 31.2309, 1e-6);
    EXPECT_GT(walk()[5].timestamp, walk()[0].timestamp);
}

TEST(NmeaLocationProvider, AFileThatCannotBeReadIsAFailure) {
    // No event loop runs before the checks, so the failure must be reported during
    // startUpdatingLocation itself.
    auto provider = makeNmeaLocationProvider(QStringLiteral(QX_TEST_DATA "/no-such-walk.nmea"));
    QString failure;
    int updates = 0;
    provider->startUpdatingLocation([&](const QXLocation&) { ++updates; }, [&](const QString& t) { failure = t; });
    EXPECT_TRUE(failure.startsWith("cannot read positions")) << failure.toStdString();
    provider->stopUpdatingLocation();
    EXPECT_EQ(updates, 0);
}

TEST_F(LocationShare, StartingFromIdleAnnouncesAndTheOtherSideBecomesIncoming) {
    alice.session->startRealTimeLocation();
    settle();
    // One start message, stored by the send, with the push text.
    ASSERT_EQ(alice.facade->allSent.size(), 1u);
    // Only the start carries this push text. Later sends in these tests are compared only by their
    // type names.
    EXPECT_EQ(alice.facade->allSent[0].pushContent, OptString("你收到一条位置共享消息"));
    EXPECT_EQ(alice.facade->takeSent(), QStringList{"QX:RLStart"});
    EXPECT_EQ(alice.session->getParticipants(), Participants{"alice"});
    // The application sees the announcement once, not stored a second time.
    auto shown = alice.facade->takeForwarded();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].save);
    EXPECT_EQ(shown[0].message->sentStatus, unsigned(SentStatus_SENT));
    // The forwarded copy shares the id of the sent message, so the application sees the stored
    // message and not a second one.
    EXPECT_EQ(shown[0].message->messageId, alice.facade->allSent[0].messageId);
    EXPECT_TRUE(alice.provider->running);

    // Bob: the received start goes to the application once, unstored.
    auto bobShown = bob.facade->takeForwarded();
    ASSERT_EQ(bobShown.size(), 1u);
    EXPECT_FALSE(bobShown[0].save);
    EXPECT_TRUE(std::dynamic_pointer_cast<QXRealTimeLocationStartMessage>(bobShown[0].message->content));
    EXPECT_EQ(bob.session->getStatus(), QXLocationShareStatus_INCOMING);
    EXPECT_EQ(bob.session->getParticipants(), Participants{"alice"});
    // Bob only receives, so his position source is not started until he joins.
    EXPECT_FALSE(bob.provider->running);
    EXPECT_TRUE(network.toApplication.isEmpty()) << "location messages are taken by the service";

    EXPECT_EQ(alice.observer->take(), QStringList{"join alice"});
    // Status changes reach observers 0.5 s after they happen, while join reports come at once.
    advance(0.4);
    EXPECT_TRUE(alice.observer->take().isEmpty()) << "the status report waits 0.5 s";
    advance(0.1);
    EXPECT_EQ(alice.observer->take(), QStringList{"status 2"});
    EXPECT_EQ(bob.observer->take(), (QStringList{"join alice", "status 1"}));

    // Refresh ticks send the own position once one is known.
    advance(5);
    EXPECT_TRUE(alice.facade->takeSent().isEmpty());
    alice.move(walk()[2]);
    settle();
    EXPECT_EQ(alice.observer->take(), QStringList{"position alice"});
    advance(5);
    EXPECT_EQ(alice.facade->takeSent(), QStringList{"QX:RL"});
    // Bob records it without a report while he only watches.
    const auto seen = bob.session->getLocation("alice");
    ASSERT_TRUE(seen);
    EXPECT_NEAR(seen->latitude, walk()[2].latitude, 1e-9);
    // Stamped with the time it arrived (at the last tick), not the recorded one.
    const std::int64_t now = clock->now().toMSecsSinceEpoch();
    EXPECT_LE(seen->timestamp, now);
    EXPECT_GT(seen->timestamp, now - 5000);
    EXPECT_TRUE(bob.observer->take().isEmpty());
}

TEST_F(LocationShare, JoiningConnectsBothAndSendsTheOwnPositionOnEntering) {
    alice.session->startRealTimeLocation();
    settle();
    alice.move(walk()[0]);
    settle();
    alice.facade->takeSent();
    bob.session->joinRealTimeLocation();  // incoming: a join, not a start
    settle();
    EXPECT_EQ(bob.facade->takeSent(), QStringList{"QX:RLJoin"});
    EXPECT_EQ(bob.session->getStatus(), QXLocationShareStatus_CONNECTED);
    EXPECT_EQ(alice.session->getStatus(), QXLocationShareStatus_CONNECTED);
    // Alice knew her position: sent on entering the connected state.
    EXPECT_EQ(alice.facade->takeSent(), QStringList{"QX:RL"});
    EXPECT_EQ(alice.session->getParticipants(), (Participants{"alice", "bob"}));
    EXPECT_EQ(bob.session->getParticipants(), (Participants{"alice", "bob"}));
    EXPECT_TRUE(bob.provider->running);
    advance(0.5);
    // Bob's list holds his incoming status from the start and the connected status, both delayed
    // by 0.5 s, while the join and position reports are immediate.
    EXPECT_EQ(bob.observer->take(), (QStringList{"join alice", "join bob", "position alice", "status 1", "status 3"}));
    EXPECT_EQ(alice.observer->take(), (QStringList{"join alice", "position alice", "join bob", "status 2", "status 3"}));
}

TEST_F(LocationShare, BothStartingAtOnceDropTheOthersAnnouncementAndConnect) {
    alice.session->startRealTimeLocation();
    bob.session->startRealTimeLocation();
    // Both starts stay undelivered, so each side is still outgoing when the checks run.
    settle(/*hold=*/true);
    EXPECT_EQ(alice.session->getStatus(), QXLocationShareStatus_OUTGOING);
    EXPECT_EQ(bob.session->getStatus(), QXLocationShareStatus_OUTGOING);
    // Each user's own announcement is cleared, so the forwarded check in the loop sees only what
    // the other's start caused.
    alice.facade->takeForwarded();
    bob.facade->takeForwarded();
    settle();
    for (User* u : {&alice, &bob}) {
        SCOPED_TRACE(u->facade->user.toStdString());
        EXPECT_EQ(u->session->getStatus(), QXLocationShareStatus_CONNECTED);
        // The other's start was stored on receipt: deleted again, not shown.
        ASSERT_EQ(u->facade->deleted.size(), 1u);
        // The deleted id is compared with the facade's nextId.
        EXPECT_EQ(u->facade->deleted[0], u->facade->nextId);
        EXPECT_TRUE(u->facade->takeForwarded().empty());
        EXPECT_EQ(u->session->getParticipants().size(), 2u);
    }
}

TEST_F(LocationShare, QuittingMovesEachSideByWhoRemains) {
    connectBoth();
    // Bob quits: he watches again, Alice shares alone.
    bob.session->quitRealTimeLocation();
    settle();
    EXPECT_EQ(bob.facade->takeSent(), QStringList{"QX:RLQuit"});
    EXPECT_EQ(bob.session->getStatus(), QXLocationShareStatus_INCOMING);
    EXPECT_EQ(alice.session->getStatus(), QXLocationShareStatus_OUTGOING);
    EXPECT_EQ(alice.session->getParticipants(), Participants{"alice"});
    // A participant who leaves also loses their recorded position.
    EXPECT_EQ(alice.session->getLocation("bob"), std::nullopt);
    advance(0.5);
    // Bob is back to watching, so his position source stops as it did before he joined.
    EXPECT_FALSE(bob.provider->running);
    EXPECT_EQ(alice.observer->take(), (QStringList{"quit bob", "status 2"}));
    EXPECT_EQ(bob.observer->take(), (QStringList{"quit bob", "status 1"}));

    // Alice, the last sharer, quits: both sessions end, each with a marker.
    alice.facade->takeForwarded();
    alice.session->quitRealTimeLocation();
    settle();
    advance(0.5);
    EXPECT_EQ(alice.facade->takeSent(), QStringList{"QX:RLQuit"});
    for (User* u : {&alice, &bob}) {
        SCOPED_TRACE(u->facade->user.toStdString());
        EXPECT_EQ(u->session->getStatus(), QXLocationShareStatus_IDLE);
        // The status reads idle, but the state machine is in its end state rather than its idle
        // state.
        EXPECT_EQ(u->session->stateMachine().currentState()->name(), "endState");
        const auto shown = u->facade->takeForwarded();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].save) << "the end marker is stored";
        EXPECT_EQ(typeid(*shown[0].message->content), typeid(QXRealTimeLocationEndMessage));
        // Each side records the end marker as sent by its own user, on Bob's side as well as
        // Alice's.
        EXPECT_EQ(shown[0].message->messageDirection, unsigned(MessageDirection_SEND));
        EXPECT_EQ(shown[0].message->senderUserId, OptString(u->facade->user));
        EXPECT_EQ(u->session->getParticipants(), Participants{});
        EXPECT_EQ(u->observer->take(), (QStringList{"quit alice", "status 0"}));
    }
    // The timer stopped with the session: no more ticks, no more sends.
    advance(20);
    EXPECT_TRUE(alice.facade->takeSent().isEmpty());
    EXPECT_TRUE(bob.observer->take().isEmpty());

    // Starting again from the end works as from idle.
    alice.session->startRealTimeLocation();
    settle();
    EXPECT_EQ(alice.facade->takeSent(), QStringList{"QX:RLStart"});
    EXPECT_EQ(bob.session->getStatus(), QXLocationShareStatus_INCOMING);
}

TEST_F(LocationShare, ASilentSharerTimesOutAfterFifteenSeconds) {
    alice.session->startRealTimeLocation();
    settle();
    alice.move(walk()[3]);
    // This single tick carries the position set just before it. The timeout below counts from this
    // arrival.
    advance(5);  // one tick: Alice's position reaches Bob (incoming)
    ASSERT_TRUE(bob.session->getLocation("alice"));
    bob.facade->takeForwarded();
    bob.observer->take();

    network.dropFrom << "alice";  // from now on nothing of hers arrives
    // Silence is checked only at ticks, so the session ends at the first tick after the limit has
    // passed, 20 s after the last position.
    advance(15);                  // 15 s since the last position: not yet over
    EXPECT_EQ(bob.session->getStatus(), QXLocationShareStatus_INCOMING);
    advance(5);  // the next tick finds her silent for 20 s
    EXPECT_EQ(bob.session->getStatus(), QXLocationShareStatus_IDLE);
    const auto shown = bob.facade->takeForwarded();
    ASSERT_EQ(shown.size(), 1u);
    // A session that ends by timeout also leaves a stored end marker.
    EXPECT_TRUE(shown[0].save);
    advance(0.5);
    EXPECT_EQ(bob.observer->take(), (QStringList{"quit alice", "status 0"}));
}

TEST_F(LocationShare, ASilentPeerLeavesAConnectedSessionButTheLocalUserNeverTimesOut) {
    connectBoth();
    advance(5);  // a tick: each side's position reaches the other
    ASSERT_TRUE(alice.session->getLocation("bob"));
    network.dropFrom << "bob";
    // 25 s is well past the 15 s participant timeout.
    advance(25);
    EXPECT_EQ(alice.session->getStatus(), QXLocationShareStatus_OUTGOING);
    EXPECT_EQ(alice.session->getParticipants(), Participants{"alice"});
    // Alice's own position is older than the timeout, yet only the peer was removed.
    EXPECT_TRUE(alice.session->getLocation("alice")) << "her own position is old but kept";
}

TEST_F(LocationShare, WhatArrivesWhileIdle) {
    // A position while idle: incoming, recorded without a report.
    auto lone = QXRealTimeLocationStatusMessage::messageWithLocation(walk()[4]);
    // A raw status message is injected without any start, as if the session had been missed.
    network.send({"alice", "bob", "QX:RL", *lone->encode(), false});
    settle();
    advance(0.5);
    EXPECT_EQ(bob.session->getStatus(), QXLocationShareStatus_INCOMING);
    EXPECT_TRUE(bob.session->getLocation("alice"));
    // Bob is reported as incoming with Alice joined, but the position itself gets no report.
    EXPECT_EQ(bob.observer->take(), (QStringList{"join alice", "status 1"}));
    EXPECT_TRUE(bob.facade->takeForwarded().empty()) << "only a start is shown";

    // A quit for an idle session changes nothing; an end marker is not taken.
    auto quit = QXRealTimeLocationQuitMessage::messageWithExtra(std::nullopt);
    network.send({"bob", "alice", "QX:RLQuit", *quit->encode(), false});
    auto end = QXRealTimeLocationEndMessage::messageWithExtra(std::nullopt);
    // The end marker is not intercepted, so it reaches the application, as the last check shows.
    network.send({"bob", "alice", "QX:RLEnd", *end->encode(), true});
    settle();
    advance(0.5);
    EXPECT_EQ(alice.session->getStatus(), QXLocationShareStatus_IDLE);
    EXPECT_TRUE(alice.observer->take().isEmpty());
    EXPECT_EQ(network.toApplication, QStringList{"alice <- QX:RLEnd"});
}

TEST_F(LocationShare, AStartThatCannotBeSentEndsTheSession) {
    // This makes the facade fail Alice's start message.
    alice.facade->failStart = true;
    alice.session->startRealTimeLocation();
    settle();
    // The message id is still assigned, and the failure report carries it.
    const std::int64_t id = alice.facade->allSent.at(0).messageId;
    EXPECT_EQ(alice.session->stateMachine().currentState()->name(), "endState");
    advance(0.2);
    // The failure is reported at once, while both status reports wait for the 0.5 s delay.
    EXPECT_EQ(alice.observer->take(), (QStringList{"join alice", QStringLiteral("start failed %1").arg(id)}));
    advance(0.3);
    // The session passed through outgoing to idle, and each change is reported in order.
    EXPECT_EQ(alice.observer->take(), (QStringList{"status 2", "status 0"}));
    EXPECT_FALSE(alice.provider->running);
    // Nothing reached Bob, so his session never left idle.
    EXPECT_EQ(bob.session->getStatus(), QXLocationShareStatus_IDLE);
}

TEST_F(LocationShare, OwnPositionFailuresAreReportedWhileSharing) {
    alice.session->startRealTimeLocation();
    settle();
    advance(0.5);
    alice.observer->take();
    // Starting the share must have registered an error handler with the position source.
    ASSERT_TRUE(alice.provider->failure);
    // The provider's failure text appears unchanged after the "update failed" prefix.
    alice.provider->failure("no fix");
    settle();
    EXPECT_EQ(alice.observer->take(), QStringList{"update failed no fix"});
}

TEST_F(LocationShare, WithoutARefreshIntervalNoTimerStarts) {
    User carol("carol", "dave", &network);
    network.add(&carol);
    carol.service->configure(true, QList<qint64>{1}, 5, 0, 50);
    pavo::LogCapture log;
    carol.session->startRealTimeLocation();
    // The fixture's settle and advance only drive alice and bob, so carol's queue and the clock
    // are driven directly.
    carol.settleOnce();
    // The error is logged exactly once per start.
    EXPECT_EQ(log.messages().count("error, refresh timer is not initialized!"), 1);
    carol.provider->update(walk()[0]);
    carol.settleOnce();
    carol.facade->takeSent();
    // Thirty seconds with no ticks: the own position never leaves.
    clock->advance(30);
    carol.settleOnce();
    EXPECT_TRUE(carol.facade->takeSent().isEmpty()) << "no own position without ticks";
}

TEST_F(LocationShare, ObserversAreCalledInOrderOnceEach) {
    auto second = std::make_shared<RecordingObserver>();
    alice.session->addRealTimeLocationObserver(second);
    // Adding an observer that is already registered reorders the list instead of duplicating it,
    // so each report reaches each observer once.
    alice.session->addRealTimeLocationObserver(alice.observer);  // moves to the end, still once
    alice.session->startRealTimeLocation();
    settle();
    EXPECT_EQ(alice.observer->take(), QStringList{"join alice"});
    EXPECT_EQ(second->take(), QStringList{"join alice"});
    // After removal, the delayed status report skips the second observer.
    alice.session->removeRealTimeLocationObserver(second);
    advance(0.5);
    EXPECT_EQ(alice.observer->take(), QStringList{"status 2"});
    EXPECT_TRUE(second->take().isEmpty());
}

// ---- the service ----------------------------------------------------------------

TEST(LocationShareService, Admission) {
    pavo::ScopedVirtualClock clock;
    Network network;
    struct Case {
        const char* name;
        bool configured;
        QList<qint64> types;
        std::int64_t limit;
        unsigned type;
        // With fewer than 0 members, the facade's discussion lookup fails, which gives error 3.
        int members;  // discussion members; below 0: lookup fails
        std::optional<int> error;
        // Error codes run 0 to 3 in table order: not configured, type not allowed, discussion over
        // the limit, and lookup failed.
        bool answered;
    } cases[] = {
        {"not configured", false, {1, 2, 3}, 5, 1, 0, 0, true},
        {"type not allowed", true, {1}, 5, 3, 0, 1, true},
        {"discussion larger than the limit", true, {2}, 4, 2, 5, 2, true},
        {"discussion as large as the limit", true, {2}, 5, 2, 5, std::nullopt, true},
        {"discussion not found", true, {2}, 5, 2, -1, 3, true},
        {"group", true, {1, 3}, 1, 3, 0, std::nullopt, true},
        {"no participant limit", true, {1}, 0, 1, 0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        User u("u", "t", &network);
        u.service->configure(c.configured, c.types, c.limit, 5, 50);
        u.facade->discussionMembers = c.members;
        std::optional<int> error;
        std::shared_ptr<QXRealTimeLocationProxy> session;
        QXRealTimeLocationManager manager(u.service);
        manager.getRealTimeLocationProxy(
            c.type, "t", [&](std::shared_ptr<QXRealTimeLocationProxy> s) { session = std::move(s); },
            [&](QXLocationShareErrorCode code) { error = code; });
        EXPECT_EQ(error, c.error);
        // A session is expected only when a callback answered and no error came.
        EXPECT_EQ(bool(session), c.answered && !c.error);
        if (session) {
            // The manager hands out the session the service already holds for that type and
            // target.
            EXPECT_EQ(session, u.otherSession(c.type, "t"));
        }
    }
}

TEST(LocationShareService, SessionsInterceptionAndConfiguration) {
    pavo::ScopedVirtualClock clock;
    Network network;
    User u("u", "t", &network);
    EXPECT_EQ(u.facade->registered,
              (QStringList{"QX:RLStart", "QX:RLQuit", "QX:RL", "QX:RLJoin", "QX:RLEnd"}));
    EXPECT_EQ(u.service->getRealTimeLocation(1, "t"), u.session);
    // Sessions are kept per conversation type as well as per target.
    EXPECT_NE(u.otherSession(3, "t"), u.session);

    // Exact classes only; the end marker and everything else pass on.
    struct Sub : QXRealTimeLocationStartMessage {};
    struct Case {
        ContentPtr content;
        bool taken;
    } cases[] = {
        {QXRealTimeLocationStartMessage::messageWithExtra(std::nullopt), true},
        {QXRealTimeLocationJoinMessage::messageWithExtra(std::nullopt), true},
        {QXRealTimeLocationQuitMessage::messageWithExtra(std::nullopt), true},
        {QXRealTimeLocationStatusMessage::messageWithLocation(std::nullopt), true},
        {QXRealTimeLocationEndMessage::messageWithExtra(std::nullopt), false},
        {std::make_shared<Sub>(), false},
        {std::make_shared<QXMessageContent>(), false},
        {nullptr, false},
    };
    // Switched off: still intercepted and handled by the sessions.
    u.service->configure(false, std::nullopt, 0, 7, 50);
    for (const auto& c : cases) {
        auto m = std::make_shared<QXMessage>(1, QString("x"), MessageDirection_RECEIVE, 1, c.content);
        m->senderUserId = QString("x");
        // onReceived returns whether the service took the message. An empty content and a null
        // content are both passed on.
        EXPECT_EQ(u.service->onReceived(m), c.taken);
    }
    auto x = u.otherSession(1, "x");
    // Queuing an empty task and waiting for it means everything queued before it has finished, so
    // the status below is settled.
    x->stateMachine().workQueue().sync([] {});
    // A session for sender "x" was created from the received messages and is incoming, even though
    // the service is switched off.
    EXPECT_EQ(x->getStatus(), QXLocationShareStatus_INCOMING);
    // New settings reach sessions that exist already.
    EXPECT_EQ(u.session->refreshTimeInterval(), 7);
    EXPECT_EQ(u.session->distanceFilter(), 50);
    u.session->setDistanceFilter(4);
    // A filter of 4 is raised to 10.
    EXPECT_EQ(u.session->distanceFilter(), 10);
    // The participant timeout is 15 s. None of the configure arguments here sets it.
    EXPECT_EQ(u.session->participantTimeroutSec(), 15);
}

TEST(LocationShareService, NavigationDataConfiguresIt) {
    pavo::ScopedVirtualClock clock;
    auto navi = std::make_shared<QXNaviDataInfo>();
    navi->isOpenLocation = true;
    navi->locationSupportConversationTypes = QList<qint64>{1, 2};
    navi->locationMaxParticipant = 3;
    navi->locationRefreshInterval = 4;
    navi->locationDistanceFilter = 500;
    Network network;
    User u("u", "t", &network);
    // Navigation data alone switches the service on and sets the participant limit and refresh
    // interval.
    u.service->OnNaviDataRefresh(navi);
    EXPECT_TRUE(u.service->configured());
    EXPECT_EQ(u.service->maxParticipantsCount(), 3);
    EXPECT_EQ(u.session->refreshTimeInterval(), 4);
    // The filter stays at 50, although the navigation data gives 500.
    EXPECT_EQ(u.session->distanceFilter(), 50) << "the navigation data's own filter is not used";
    u.service->OnNaviDataRefresh(nullptr);
    // Null navigation data leaves the earlier configuration in place.
    EXPECT_TRUE(u.service->configured());
}
