#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/command.h"
#include "messaging/core_util.h"
#include "test_support.h"

using namespace Corvane;
using namespace pavo_test;

namespace {

struct Request {
    std::string topic;
    std::string target;
    std::int64_t time;
};

// A core on a virtual clock whose self-started requests are recorded.
class ClientCoreTest : public ::testing::Test, public CoreFixtureBase {
protected:
    void SetUp() override {
        core().SetClock([this] {
            std::lock_guard<std::mutex> guard(mutex_);
            return now_;
        });
        core().SetRequestObserver([this](const std::string& topic, const std::string& target, std::int64_t time) {
            std::lock_guard<std::mutex> guard(mutex_);
            requests_.push_back({topic, target, time});
        });
        ASSERT_NE(Init(), nullptr);
    }
    void TearDown() override {
        // The worker and the observer use this fixture's members: stop them before they go.
        core().Reset();
        core().SetRequestObserver(nullptr);
        core().SetClock(nullptr);
    }
    static CClientCore& core() { return CClientCore::Instance(); }
    void SetNow(double now) {
        std::lock_guard<std::mutex> guard(mutex_);
        now_ = now;
    }
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }
    std::vector<std::string> Topics() {
        std::vector<std::string> topics;
        for (const Request& r : Requests()) topics.push_back(r.topic);
        return topics;
    }
    void ClearRequests() {
        std::lock_guard<std::mutex> guard(mutex_);
        requests_.clear();
    }
    void Connect() {
        Recorder ack;
        im_connect("tok", &ack);
        port_.Answer(0, "alice");
        ASSERT_EQ(ack.count(), 1u);
        ASSERT_TRUE(core().Connected());
    }

    std::mutex mutex_;
    double now_ = 1000.0;
    std::vector<Request> requests_;
};

TEST_F(ClientCoreTest, ConnectingStartsTheAccountListThenAForcedSynchronisation) {
    Connect();
    EXPECT_EQ(Topics(), (std::vector<std::string>{"pullMp", "pullMsg"}));
}

TEST_F(ClientCoreTest, WorkerSynchronisesOnlyAfterMoreThan180Seconds) {
    Connect();
    ClearRequests();
    core().RunWorkerCycle(1000.0 + 180.0);  // exactly 180 s: not yet
    EXPECT_TRUE(Requests().empty());
    SetNow(1180.5);
    core().RunWorkerCycle(1180.5);
    ASSERT_EQ(Topics(), std::vector<std::string>{"pullMsg"});
    core().RunWorkerCycle(1181.5);  // the synchronisation just started counts from now
    EXPECT_EQ(Requests().size(), 1u);

    // Not connected: the worker does nothing.
    im_disconnect(2);
    ClearRequests();
    core().RunWorkerCycle(5000.0);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(ClientCoreTest, QuietChatRoomPullsAreSentAgainFromTheNewestKnownTime) {
    Connect();
    // A stored chat-room message newer than the room's own time.
    ASSERT_GT(CStorage::Instance().InsertMessage("room", 4, "QX:TxtMsg", "bob", "{}", nullptr, nullptr, 1, 30, 0,
                                                 7000, 0, "uid-7", 0),
              0);
    core().SetChatRoomLatestTime("room", 5000);
    ClearRequests();
    core().ChatRoomPull("room", 5000, false);
    core().ChatRoomPull("room", 5000, false);  // already pulling: nothing new
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].target, "room");

    core().RunWorkerCycle(1003.0);  // 3 s exactly: still waiting
    EXPECT_EQ(Requests().size(), 1u);
    SetNow(1003.5);
    core().RunWorkerCycle(1003.5);
    ASSERT_EQ(Requests().size(), 2u);
    EXPECT_EQ(Requests()[1].topic, "chrmPull");
    EXPECT_EQ(Requests()[1].time, 7000);
    // An answered pull is not sent again.
    core().AfterChatRoomPull("room");
    core().RunWorkerCycle(1010.0);
    EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(ClientCoreTest, ANoticeDuringASynchronisationLeadsToExactlyOneMore) {
    Connect();
    ASSERT_TRUE(CStorage::Instance().SetSyncTime(500));
    ClearRequests();
    // In flight since the connect: notices are remembered.
    core().SyncNotice(900);
    core().SyncNotice(1000);
    EXPECT_TRUE(Requests().empty());
    core().AfterSync();
    ASSERT_EQ(Topics(), std::vector<std::string>{"pullMsg"});
    (void)CStorage::Instance().SetSyncTime(2000);
    core().AfterSync();  // the remaining notice (900) is older than the stored time: dropped
    EXPECT_EQ(Requests().size(), 1u);
    core().AfterSync();
    EXPECT_EQ(Requests().size(), 1u);

    // A chat room: the notice newer than the room's time pulls again from the room's time.
    core().ChatRoomPull("room", 0, false);
    core().SetChatRoomLatestTime("room", 300);
    core().ChatRoomNotice("room", 250);
    core().ChatRoomNotice("room", 400);
    ClearRequests();
    core().AfterChatRoomPull("room");
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].time, 300);
    core().AfterChatRoomPull("room");  // 250 is not newer than 300
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(ClientCoreTest, ConnectionChangesResetSyncAndRoomActivity) {
    Connect();
    core().ChatRoomPull("room", 0, false);
    CClientCore::ChatRoom room;
    ASSERT_TRUE(core().ChatRoomState("room", room));
    EXPECT_EQ(room.lastActivity, 1000.0);
    port_.Status(30013, "ping no response.");
    EXPECT_FALSE(core().Connected());
    ASSERT_TRUE(core().ChatRoomState("room", room));
    EXPECT_EQ(room.lastActivity, 0.0);
    // Disconnect forgets the rooms.
    im_disconnect(2);
    EXPECT_FALSE(core().ChatRoomState("room", room));
}

TEST_F(ClientCoreTest, DeliveryNeedsAListenerAndAConnection) {
    Recorder listener;
    im_set_receive_message_listener(&listener);
    im_set_receive_message_listener(nullptr);  // ignored
    auto batch = [] {
        std::vector<std::unique_ptr<CMessageRecord>> records;
        for (int i = 0; i < 3; ++i) records.push_back(std::make_unique<CMessageRecord>());
        return records;
    };
    core().SetDeliveryPause(0);
    core().DeliverInOrder(batch());  // read while not connected: not delivered
    ASSERT_TRUE(waitFor([&] { return core().DeliveriesIdle(); }));
    EXPECT_EQ(listener.count(), 0u);
    Connect();
    core().DeliverInOrder(batch());
    ASSERT_TRUE(waitFor([&] { return listener.count() == 3; }));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(listener.results()[i].code, 2 - i);  // the "left" count
    EXPECT_NE(listener.results()[0].thread, std::this_thread::get_id());
}

// The content of every record handed to the listener, in order.
class Contents : public MessageListener {
public:
    void OnReceived(CMessageRecord* record, int) override {
        std::lock_guard<std::mutex> guard(mutex_);
        got_.push_back(record->content.data ? record->content.data : "");
    }
    std::vector<std::string> got() {
        std::lock_guard<std::mutex> guard(mutex_);
        return got_;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return got_.size();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> got_;
};

std::vector<std::unique_ptr<CMessageRecord>> recordsOf(const std::string& prefix, int n) {
    std::vector<std::unique_ptr<CMessageRecord>> records;
    for (int i = 0; i < n; ++i) {
        records.push_back(std::make_unique<CMessageRecord>());
        records.back()->content.SetString((prefix + std::to_string(i)).c_str());
    }
    return records;
}

// Records queued for a user are delivered across a drop of the line, but not once the user signs
// out or another user takes over: the listener, which the application keeps across users, then
// hears nothing more of the user before.
TEST_F(ClientCoreTest, RecordsQueuedForAUserWhoLeftAreNotDelivered) {
    Contents listener;
    im_set_receive_message_listener(&listener);
    core().SetDeliveryPause(10);
    Connect();
    core().DeliverInOrder(recordsOf("drop-", 3));
    port_.Status(30011, "socket disconnect.");
    ASSERT_FALSE(core().Connected());
    ASSERT_TRUE(waitFor([&] { return listener.count() == 3; }));
    EXPECT_EQ(listener.got()[2], "drop-2");

    struct Leave {
        const char* how;
        std::function<void()> leave;
    };
    auto connectBob = [&] {
        Recorder ack;
        im_connect("tok-bob", &ack);
        port_.Answer(0, "bob");
        ASSERT_EQ(ack.count(), 1u);
        ASSERT_EQ(ack.results()[0].code, 0);
    };
    const Leave ways[] = {{"sign-out", [] { im_disconnect(4); }}, {"another user connects", connectBob}};
    for (const Leave& way : ways) {
        SCOPED_TRACE(way.how);
        Connect();
        // A backlog of about 50 seconds at 10 ms a record.
        core().DeliverInOrder(recordsOf("alice-", 5000));
        const std::size_t before = listener.count();
        ASSERT_TRUE(waitFor([&] { return listener.count() > before; }));
        way.leave();
        // What was queued goes at once (the record being handed over may still arrive).
        ASSERT_TRUE(waitFor([&] { return core().DeliveriesIdle(); }));
        const std::size_t left = listener.count();
        if (!core().Connected()) connectBob();
        core().DeliverInOrder(recordsOf("bob-", 1));
        ASSERT_TRUE(waitFor([&] { return listener.count() == left + 1; }));
        EXPECT_EQ(listener.got().back(), "bob-0");
        im_disconnect(4);
    }
}

// The user of a connect is the one its answer names, also for a token that named a user before:
// an acceptance that names nobody is the failed switch, as the session that tags every packet it
// hands over with the user of its acceptance (none) would have nothing filed anyway.
TEST_F(ClientCoreTest, AnAcceptanceWithoutAUserFailsAlsoForATokenUsedBefore) {
    Connect();  // "tok" names alice
    Recorder ack;
    im_connect("tok", &ack);
    port_.Answer(0, "");
    ASSERT_EQ(ack.count(), 1u);
    EXPECT_EQ(ack.results()[0].code, kImUserStoreFailed) << ack.results()[0].text;
    EXPECT_FALSE(core().Connected());
    EXPECT_FALSE(CStorage::Instance().IsOpen());
    EXPECT_EQ(core().UserId(), "");
}

// Each connect hears one answer: the connect before it, given up as the next one began, hears
// 30001 whatever its own answer does (come while the next connect starts, as the connection layer's
// thread does not wait for it; come half before and half while it starts; come once the next one
// is answered), and changes nothing of the core's state; the next one hears its own.
TEST_F(ClientCoreTest, EachConnectHearsItsOwnAnswerOnce) {
    struct Case {
        const char* name;
        bool annNamedBefore;  // ann's answer names her before ben's connect starts
        bool annWhileStarting;  // ann's code comes while ben's connect starts; else 30001 after ben's answer
        int benCode;
        bool connected;  // as ben, in the end
    };
    const Case cases[] = {
        {"ann accepted while ben's connect starts", false, true, 0, true},
        {"ann accepted while ben's connect starts, ben refused", false, true, 31004, false},
        {"ann named before ben's connect, accepted while it starts", true, true, 0, true},
        {"ann's connect given up once ben's is answered", false, false, 0, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(round++);
        Recorder ann, ben;
        const std::size_t annConnect = port_.starts().size();
        im_connect(("tok-ann-" + n).c_str(), &ann);
        if (c.annNamedBefore) port_.AnswerStart(annConnect, std::nullopt, "ann");
        if (c.annWhileStarting) {
            port_.BeforeNextStart([&] { port_.AnswerStart(annConnect, 0, c.annNamedBefore ? "" : "ann"); });
        }
        im_connect(("tok-ben-" + n).c_str(), &ben);
        port_.Answer(c.benCode, c.benCode ? "" : "ben", c.benCode ? "token incorrect." : "0");
        if (!c.annWhileStarting) port_.AnswerStart(annConnect, 30001, "", "net unavailable.");

        auto heard = [](Recorder& r) {
            std::vector<std::pair<int, std::string>> out;
            for (const Result& x : r.results()) out.emplace_back(x.code, x.text);
            return out;
        };
        EXPECT_EQ(heard(ann), (std::vector<std::pair<int, std::string>>{{30001, "net unavailable."}}));
        EXPECT_EQ(heard(ben), (std::vector<std::pair<int, std::string>>{
                                  {c.benCode, c.benCode ? "token incorrect." : "ben"}}));
        EXPECT_EQ(core().Connected(), c.connected);
        if (c.connected) {
            EXPECT_EQ(CStorage::Instance().CurrentUserId(), "ben");
        }
        im_disconnect(4);
    }
}

// A connect made without a listener that a later one gives up has nobody to answer: the status
// listener, which hears of the connection and not of connects, hears nothing of it (it would take
// it for a connection lost, and try again).
TEST_F(ClientCoreTest, AGivenUpConnectWithoutAListenerTellsNobody) {
    Recorder status, ben;
    im_set_connection_status_listener(&status);
    const std::size_t first = port_.starts().size();
    im_connect("tok-ann", nullptr);
    im_connect("tok-ben", &ben);
    port_.AnswerStart(first, 0, "ann");
    port_.Answer(0, "ben");
    ASSERT_EQ(ben.count(), 1u);
    EXPECT_EQ(ben.results()[0].code, 0);
    for (const Result& r : status.results()) EXPECT_NE(r.code, 30001) << r.text;
}

// A port that answers one connect twice (the port is the application's to replace): the connect's
// listener hears the first answer only, and the second changes nothing. (The facade's listener of a
// connect deletes itself with its answer: a second one would call freed memory.)
TEST_F(ClientCoreTest, ASecondAnswerOfOneConnectReachesNobody) {
    Recorder status, ann;
    im_set_connection_status_listener(&status);
    const std::size_t first = port_.starts().size();
    im_connect("tok-ann", &ann);
    port_.AnswerStart(first, 31004, "", "token incorrect.");
    port_.SetHasConnection(true);
    port_.AnswerStart(first, 0, "ann");
    ASSERT_EQ(ann.count(), 1u);
    EXPECT_EQ(ann.results()[0].code, 31004);
    EXPECT_FALSE(core().Connected());
    EXPECT_EQ(status.count(), 0u);
}

// A connect stopped before its answer (here by a sign-out) hears 30001, which changes nothing: the
// sign-out has set the state. (Setting the core not connected once more would fail again the
// messages being sent, such as one the application sends since the sign-out.)
TEST_F(ClientCoreTest, TheAnswerOfAConnectStoppedBeforeItChangesNothing) {
    Connect();
    Recorder ack;
    im_connect("tok-next", &ack);
    im_disconnect(4);
    const std::int64_t id = im_save_message("bob", 1, "QX:TxtMsg", nullptr, "{}", "", "", 0, 0);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(im_set_message_sent_status(id, 10));  // being sent
    port_.Answer(30001, "", "net unavailable.");
    ASSERT_EQ(ack.count(), 1u);
    EXPECT_EQ(ack.results()[0].code, 30001);
    CMessageRecord record;
    ASSERT_TRUE(im_get_message(id, &record));
    EXPECT_EQ(record.sentStatus, 10);
    EXPECT_FALSE(core().Connected());
}


// A connect listener whose thread waits at the gate once it has heard an answer.
class GatedRecorder : public Recorder {
public:
    explicit GatedRecorder(OneShotGate& gate) : gate_(gate) {}
    void OnConnectAck(int code, const char* text) override {
        Recorder::OnConnectAck(code, text);
        gate_.Reach();
    }

private:
    OneShotGate& gate_;
};

// The answer of a connect is handled on its connection's thread, which does not wait for the next
// connect: its handling may begin while the next connect starts and end once that one is answered.
// It changes nothing of what the next connect's answer set: the user, her store, the connected
// state, the next connect's connection.
TEST_F(ClientCoreTest, AnEarlierConnectsAnswerHandledLateLeavesWhatTheNextOneSet) {
    ASSERT_TRUE(makeDirectories(docs_ + "/app1/", 0700));
    std::system(("touch '" + docs_ + "/app1/blocked'").c_str());  // no store can be made for "blocked"
    struct Case {
        const char* name;
        int code;
        const char* user;  // named by ann's answer
    };
    const Case cases[] = {
        {"ann refused", 31004, ""},
        {"ann's line lost", 30011, ""},
        {"ann accepted", 0, "ann"},
        {"ann accepted for a user with no store", 0, "blocked"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(round++);
        // Ann's answer is held half-way: at the switch to her user, or once her listener heard it.
        OneShotGate gate;
        GatedRecorder ann(gate);
        Recorder ben;
        core().SetUserSwitchObserver([&](const std::string& user) {
            if (user == c.user) gate.Reach();
        });
        const std::size_t annConnect = port_.starts().size();
        im_connect(("tok-ann-" + n).c_str(), &ann);
        std::thread annAnswer;
        port_.BeforeNextStart([&] {
            annAnswer = std::thread([&] { port_.AnswerStart(annConnect, c.code, c.user, c.code ? "failed" : "0"); });
            EXPECT_TRUE(gate.WaitHeld());
        });
        const std::size_t stops = port_.stops().size();
        im_connect(("tok-ben-" + n).c_str(), &ben);
        port_.Answer(0, "ben");
        gate.Release();
        annAnswer.join();
        core().SetUserSwitchObserver(nullptr);

        ASSERT_EQ(ann.count(), 1u);
        EXPECT_EQ(ann.results()[0].code, 30001);  // given up for ben's connect
        ASSERT_EQ(ben.count(), 1u);
        EXPECT_EQ(ben.results()[0].code, 0) << ben.results()[0].text;
        EXPECT_TRUE(core().Connected());
        EXPECT_EQ(port_.stops().size(), stops);  // ben's connection goes on
        EXPECT_EQ(core().UserId(), "ben");
        EXPECT_EQ(CStorage::Instance().CurrentUserId(), "ben");
        im_disconnect(4);
    }
}

// The application may connect from its exception listener, which hears the status the connection
// layer reports on the calling thread with a request it refuses at once (a session not connected):
// a connect's acceptance that starts the pulls does so once it no longer keeps other connects
// waiting, and the connect from the listener starts.
TEST_F(ClientCoreTest, AnExceptionListenerMayConnectOnTheThreadOfAnAcceptance) {
    struct Reconnect : ExceptionListener {
        Recorder again;
        std::atomic<bool> connected{false};
        void OnException(int code, const char*) override {
            if (code == 30002 && !connected.exchange(true)) im_connect("tok-again", &again);
        }
    } listener;
    im_set_connection_status_listener(&listener);
    port_.RefuseRequestsAtOnce();
    Recorder ack;
    im_connect("tok", &ack);
    // The answer's thread is not waited for without a limit: a deadlock fails the test.
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> done = answered->get_future();
    std::thread([this, answered] {
        port_.AnswerStart(0, 0, "alice");
        answered->set_value();
    }).detach();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the acceptance's thread is deadlocked";
        // It holds the core's lock for good: no later test could connect, and the process cannot
        // end normally with that thread.
        std::fflush(stdout);
        std::_Exit(1);
    }
    ASSERT_EQ(ack.count(), 1u);
    EXPECT_EQ(ack.results()[0].code, 0);
    EXPECT_TRUE(listener.connected.load());
    EXPECT_EQ(port_.starts().size(), 2u);  // the listener's connect started
    port_.Answer(0, "alice");
    ASSERT_EQ(listener.again.count(), 1u);
    EXPECT_EQ(listener.again.results()[0].code, 0);
    im_disconnect(4);
}

// The chat rooms are the user's who joined them: once another user takes over, a pull of them
// that went quiet is never sent again on that user's connection.
TEST_F(ClientCoreTest, ChatRoomsEndWithTheSessionOfTheUserWhoJoinedThem) {
    auto connectAs = [&](const char* token, const char* user) {
        Recorder ack;
        im_connect(token, &ack);
        port_.Answer(0, user);
        ASSERT_EQ(ack.count(), 1u);
        ASSERT_EQ(ack.results()[0].code, 0) << ack.results()[0].text;
    };
    // Bob's token is not known at first (his user comes with the answer), then known (his store
    // opens at the connect).
    for (const char* how : {"bob's token not known yet", "bob's token known"}) {
        SCOPED_TRACE(how);
        Connect();
        core().ChatRoomPull("alice-room", 100, false);  // never answered: the room keeps pulling
        connectAs("tok-bob", "bob");
        ClearRequests();
        SetNow(now_ + 10.0);
        core().RunWorkerCycle(now_);
        for (const Request& r : Requests()) EXPECT_NE(r.target, "alice-room") << r.topic;
        CClientCore::ChatRoom room;
        EXPECT_FALSE(core().ChatRoomState("alice-room", room));
    }
}

// Records held for a connect whose user is not known yet stay held when that connect fails: they
// are the user's before, and go to her alone, once and in order, when a later connect names her;
// another user, or a sign-out, never hears them.
TEST_F(ClientCoreTest, RecordsHeldForAFailedConnectWaitForTheNextUserNamed) {
    struct Case {
        const char* name;
        int failure;            // the answer of the connect with alice's refreshed token
        bool signOut;           // the application signs out after the failure
        const char* nextToken;  // then connects with this token ("tok" is alice's, known here)
        const char* nextUser;   // answered for this user
        bool delivered;
    };
    const Case cases[] = {
        {"refused, then her known token", 31004, false, "tok", "alice", true},
        {"no network, then her known token", 30002, false, "tok", "alice", true},
        {"refused, then another new token of hers", 31004, false, "tok-alice-3", "alice", true},
        {"refused, then another user's new token", 31004, false, "tok-bob", "bob", false},
        {"refused, then bob's known token", 31004, false, "tok-bob", "bob", false},
        {"refused, signed out, then her known token", 31004, true, "tok", "alice", false},
    };
    Contents listener;
    im_set_receive_message_listener(&listener);
    core().SetDeliveryPause(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        const std::size_t before = listener.count();
        Recorder refreshed;
        im_connect("tok-alice-2", &refreshed);
        // What alice's session still read meanwhile waits for the answer.
        core().DeliverInOrder(recordsOf("held-", 3));
        port_.Answer(c.failure, "", "failed");
        ASSERT_EQ(refreshed.count(), 1u);
        EXPECT_EQ(refreshed.results()[0].code, c.failure);
        EXPECT_FALSE(core().Connected());
        EXPECT_FALSE(core().DeliveriesIdle());  // held, neither delivered nor dropped
        EXPECT_EQ(listener.count(), before);

        if (c.signOut) im_disconnect(4);
        Recorder next;
        im_connect(c.nextToken, &next);
        port_.Answer(0, c.nextUser);
        ASSERT_EQ(next.count(), 1u);
        ASSERT_EQ(next.results()[0].code, 0) << next.results()[0].text;
        ASSERT_TRUE(waitFor([&] { return core().DeliveriesIdle(); }));
        const std::vector<std::string> got = listener.got();
        const std::vector<std::string> heard(got.begin() + static_cast<std::ptrdiff_t>(before), got.end());
        EXPECT_EQ(heard, c.delivered ? (std::vector<std::string>{"held-0", "held-1", "held-2"})
                                     : std::vector<std::string>{});
        im_disconnect(4);
    }
}

// A "connection thread" of the session before that queues batches of one record all along, as
// `next` names them (none while it names none), until it goes.
class QueueingSession {
public:
    explicit QueueingSession(std::function<std::string()> next)
        : thread_([this, next] {
              while (!stop_.load()) {
                  const std::string content = next();
                  if (content.empty()) {
                      std::this_thread::yield();
                      continue;
                  }
                  std::vector<std::unique_ptr<CMessageRecord>> one;
                  one.push_back(std::make_unique<CMessageRecord>());
                  one.back()->content.SetString(content.c_str());
                  CClientCore::Instance().DeliverInOrder(std::move(one));
                  ++queued_;
              }
          }) {}
    ~QueueingSession() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t queued() const { return queued_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> queued_{0};
    std::thread thread_;
};

// What the session before queues while a connect of the same user starts and is answered (her
// refreshed token) is delivered: there is no moment, between the queue being held and the core
// being not connected as the connect starts, or between the core being connected and the queue
// being let go at its answer, at which it is refused. Run against a thread that queues all along
// (a batch was lost in a few runs of a hundred when the two were read one after the other).
TEST_F(ClientCoreTest, WhatIsQueuedWhileAConnectIsAnsweredIsDelivered) {
    constexpr int kRounds = 100;
    Contents listener;
    im_set_receive_message_listener(&listener);
    core().SetDeliveryPause(0);
    Connect();
    // Never waiting while a connect holds the queue, but never far ahead of the listener.
    std::atomic<std::size_t> queued{0};
    QueueingSession session([&]() -> std::string {
        if (queued.load() > listener.count() + 4096) return "";
        ++queued;
        return "late";
    });
    for (int i = 0; i < kRounds && !HasFailure(); ++i) {
        Recorder ack;
        // A token of hers not known here: what is queued is held for the answer.
        im_connect(("tok-alice-" + std::to_string(i)).c_str(), &ack);
        port_.Answer(0, "alice");
        ASSERT_EQ(ack.count(), 1u);
        ASSERT_EQ(ack.results()[0].code, 0) << ack.results()[0].text;
    }
    session.Stop();
    EXPECT_TRUE(waitFor([&] { return listener.count() == queued.load(); }))
        << queued.load() - listener.count() << " of " << queued.load() << " never delivered";
}

// What the session before queues while a sign-out, or an acceptance for nobody, ends a connect's
// wait for its user is never delivered: there is no moment, between the records being dropped and
// the queue being let go, at which a batch is held and then handed over.
TEST_F(ClientCoreTest, WhatIsQueuedWhileAHeldConnectEndsIsNotDelivered) {
    constexpr int kRounds = 50;
    Contents listener;
    im_set_receive_message_listener(&listener);
    core().SetDeliveryPause(0);
    std::atomic<int> armed{0};  // the round whose records the session queues; 0: none
    auto content = [](int round) { return "round-" + std::to_string(round); };
    QueueingSession session([&]() -> std::string {
        const int round = armed.load();
        return round == 0 ? "" : content(round);
    });
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"sign-out", [] { im_disconnect(4); }},
        {"accepted for nobody", [&] { port_.Answer(0, ""); }},
    };
    int round = 0;
    for (const auto& [how, end] : ways) {
        SCOPED_TRACE(how);
        for (int i = 0; i < kRounds && !HasFailure(); ++i) {
            Connect();
            Recorder ack;
            im_connect("tok-unknown", &ack);  // held for the answer
            const std::size_t before = session.queued();
            armed = ++round;
            while (session.queued() == before) std::this_thread::yield();
            end();
            armed = 0;
            ASSERT_TRUE(waitFor([&] { return core().DeliveriesIdle(); }));
            for (const std::string& got : listener.got()) {
                ASSERT_NE(got, content(round)) << "delivered after the wait ended";
            }
            im_disconnect(4);
        }
    }
}

// A session of alice stores what it read into her store just before another user takes over, and
// queues it after: it is hers, and the listener, which now hears bob's, never gets it.
TEST_F(ClientCoreTest, WhatTheSessionBeforeStoredIsNotDeliveredAfterAnotherUserTookOver) {
    struct Case {
        const char* name;
        const char* topic;  // a pushed message, or an own message the server relays
        bool bobKnown;      // bob's token names him on this device (his store opens at the connect)
    };
    const Case cases[] = {
        {"pushed, bob's token not known yet", "s_msg", false},
        {"pushed, bob's token known", "s_msg", true},
        {"relayed, bob's token not known yet", "ppMsg", false},
        {"relayed, bob's token known", "ppMsg", true},
    };
    Contents listener;
    im_set_receive_message_listener(&listener);
    core().SetDeliveryPause(0);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bobsToken = "tok-bob-" + std::to_string(round++);
        if (c.bobKnown) {
            Recorder ack;
            im_connect(bobsToken.c_str(), &ack);
            port_.Answer(0, "bob");
            ASSERT_EQ(ack.count(), 1u);
            im_disconnect(4);
        }
        Connect();
        const std::string content = "{\"content\":\"alice-late-" + std::to_string(round) + "\"}";
        std::string payload;
        if (std::string(c.topic) == "s_msg") {
            CPayload m(core().SchemaRegistry(), "DownStreamMessage");
            m.Set("fromUserId", "teacher").SetInt("type", 1).Set("classname", "QX:TxtMsg").Set("content", content);
            m.SetInt("dataTime", 1900000000000LL + round).SetInt("status", 0x30);
            m.Set("msgId", "U-late-" + std::to_string(round));
            payload = m.Serialize();
        } else {
            CPayload m(core().SchemaRegistry(), "UpStreamMessage");
            m.Set("classname", "QX:TxtMsg").Set("content", content);
            payload = m.Serialize();
        }
        // Bob signs in between the store of alice's batch and its queueing.
        bool switched = false;
        core().SetBatchStoredObserver([&](std::size_t) {
            if (switched) return;
            switched = true;
            Recorder ack;
            im_connect(bobsToken.c_str(), &ack);
            port_.Answer(0, "bob");
            ASSERT_EQ(ack.count(), 1u);
            ASSERT_EQ(ack.results()[0].code, 0) << ack.results()[0].text;
        });
        std::vector<ReceivedPublish> batch(1);
        batch[0].topic = c.topic;
        batch[0].targetId = "teacher";
        batch[0].qos = 1;
        batch[0].info.userId = "alice";  // read by alice's session
        batch[0].payload = reinterpret_cast<const std::uint8_t*>(payload.data());
        batch[0].length = payload.size();
        core().ReceiveBatch(batch);
        core().SetBatchStoredObserver(nullptr);
        ASSERT_TRUE(switched);
        EXPECT_TRUE(batch[0].keep);  // filed in alice's store
        ASSERT_EQ(CStorage::Instance().CurrentUserId(), "bob");
        ASSERT_TRUE(waitFor([&] { return core().DeliveriesIdle(); }));
        for (const std::string& heard : listener.got()) EXPECT_NE(heard, content) << "alice's message reached bob";
        im_disconnect(4);
    }
}

// A session of alice reads and stores a batch after a switch to bob has dropped what was queued for
// her, but before his store is open (so in hers): it is hers, and the listener, which now hears
// bob's, never gets it, though the queue is held for bob's answer and then let go.
TEST_F(ClientCoreTest, WhatTheSessionBeforeStoresWhileTheNextStoreOpensIsNotDelivered) {
    Contents listener;
    im_set_receive_message_listener(&listener);
    core().SetDeliveryPause(0);
    Connect();
    const std::string content = "{\"content\":\"alice-while-bob-opens\"}";
    CPayload m(core().SchemaRegistry(), "DownStreamMessage");
    m.Set("fromUserId", "teacher").SetInt("type", 1).Set("classname", "QX:TxtMsg").Set("content", content);
    m.SetInt("dataTime", 1900000000000LL).SetInt("status", 0x30).Set("msgId", "U-while-opening");
    const std::string payload = m.Serialize();
    std::vector<ReceivedPublish> batch(1);
    batch[0].topic = "s_msg";
    batch[0].targetId = "teacher";
    batch[0].qos = 1;
    batch[0].info.userId = "alice";  // read by alice's session
    batch[0].payload = reinterpret_cast<const std::uint8_t*>(payload.data());
    batch[0].length = payload.size();
    bool read = false;
    core().SetUserSwitchObserver([&](const std::string& user) {
        if (read || user != "bob") return;
        read = true;
        std::thread([&] { core().ReceiveBatch(batch); }).join();
    });
    Recorder ack;
    im_connect("tok-bob", &ack);  // not known here: held for the answer
    port_.Answer(0, "bob");
    core().SetUserSwitchObserver(nullptr);
    ASSERT_TRUE(read);
    ASSERT_EQ(ack.count(), 1u);
    ASSERT_EQ(ack.results()[0].code, 0) << ack.results()[0].text;
    EXPECT_TRUE(batch[0].keep);  // filed in alice's store
    ASSERT_EQ(CStorage::Instance().CurrentUserId(), "bob");
    ASSERT_TRUE(waitFor([&] { return core().DeliveriesIdle(); }));
    for (const std::string& heard : listener.got()) EXPECT_NE(heard, content) << "alice's message reached bob";
}

// What a session of alice still reads after bob took over never brings her chat rooms back into
// his: neither a notice of one of her rooms, nor a message of one whose pull is then tried again
// (as when the answer of her last pull is refused by bob's store).
TEST_F(ClientCoreTest, WhatTheSessionBeforeReadsBringsNoneOfItsChatRoomsBack) {
    struct Case {
        const char* name;
        bool notice;  // else a message of the room, and a retry of its pull
    };
    const Case cases[] = {{"a notice of her room", true}, {"a message of her room, then its pull retried", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        core().ChatRoomPull("alice-room", 100, false);
        Recorder ack;
        im_connect("tok-bob", &ack);
        port_.Answer(0, "bob");
        ASSERT_EQ(ack.count(), 1u);
        ASSERT_EQ(ack.results()[0].code, 0) << ack.results()[0].text;
        ClearRequests();

        std::string payload;
        if (c.notice) {
            CPayload n(core().SchemaRegistry(), "NotifyMsg");
            n.SetInt("type", 2).SetInt("time", 1900000000000LL).Set("chrmId", "alice-room");
            payload = n.Serialize();
        } else {
            CPayload m(core().SchemaRegistry(), "DownStreamMessage");
            m.Set("fromUserId", "carol").SetInt("type", 4).Set("groupId", "alice-room").Set("classname", "QX:TxtMsg");
            m.Set("content", "{}").SetInt("dataTime", 1900000000000LL).SetInt("status", 0x30).Set("msgId", "U-room");
            payload = m.Serialize();
        }
        std::vector<ReceivedPublish> batch(1);
        batch[0].topic = c.notice ? "s_ntf" : "s_msg";
        batch[0].qos = 1;
        batch[0].info.userId = "alice";  // read by alice's session
        batch[0].payload = reinterpret_cast<const std::uint8_t*>(payload.data());
        batch[0].length = payload.size();
        core().ReceiveBatch(batch);
        if (!c.notice) core().RetryChatRoomPull("alice-room");

        SetNow(now_ + 10.0);
        core().RunWorkerCycle(now_);
        for (const Request& r : Requests()) EXPECT_NE(r.target, "alice-room") << r.topic;
        CClientCore::ChatRoom room;
        EXPECT_FALSE(core().ChatRoomState("alice-room", room));
        im_disconnect(4);
    }
}

// A steady stream of single deliveries queued without Spare (relayed own messages, dated answers)
// keeps only a few delivered batches for reuse; Spare still hands back the room of one.
TEST(DeliveryQueueTest, DeliveredBatchesKeptForReuseStayFew) {
    CDeliveryQueue queue;
    const std::atomic<bool> connected{true};
    std::atomic<int> delivered{0};
    ASSERT_TRUE(queue.Start([&](CMessageRecord*, int) { ++delivered; }));
    queue.SetPause(0);
    constexpr int kBatches = 500;
    for (int i = 0; i < kBatches; ++i) {
        std::vector<CDeliveryQueue::Item> one(1);
        one[0].record = std::make_unique<CMessageRecord>();
        queue.Push(std::move(one), queue.Generation(), connected);
    }
    ASSERT_TRUE(waitFor([&] { return delivered.load() == kBatches && queue.Idle(); }));
    EXPECT_LE(queue.SpentBatches(), CDeliveryQueue::kKeptSpent);
    EXPECT_GE(queue.Spare().capacity(), 1u);
    EXPECT_EQ(queue.SpentBatches(), 0u);
}

TEST_F(ClientCoreTest, TheWorkerThreadRunsRoundsAndIsJoinedOnReset) {
    core().SetWorkerPeriod(2);
    Connect();
    ClearRequests();
    SetNow(2000.0);  // past the synchronisation period: the worker's next round synchronises
    ASSERT_TRUE(waitFor([&] { return !Requests().empty(); }));
    EXPECT_EQ(Requests()[0].topic, "pullMsg");
    core().Reset();
    EXPECT_FALSE(core().WorkerRunning());
    // The thread is joined: a round run by hand is the only one there is.
    const std::size_t after = Requests().size();
    SetNow(9000.0);
    core().RunWorkerCycle(9000.0);  // not connected after the reset
    EXPECT_EQ(Requests().size(), after);
}

// A period set while the worker waits takes effect at once: a worker in an hour-long wait runs its
// next round on the new period, not an hour later.
TEST_F(ClientCoreTest, ANewWorkerPeriodEndsTheWaitBegunOnTheOldOne) {
    core().Reset();
    core().SetWorkerPeriod(3'600'000);
    ASSERT_NE(Init(), nullptr);  // the new worker's first wait is the hour
    Connect();
    ClearRequests();
    SetNow(2000.0);  // past the synchronisation period
    core().SetWorkerPeriod(1);
    ASSERT_TRUE(waitFor([&] { return !Requests().empty(); }));
    EXPECT_EQ(Requests()[0].topic, "pullMsg");
}

// Callers' threads, the worker and a "connection thread" all at once; run under the thread
// sanitizer this shows that the core's state is guarded.
TEST_F(ClientCoreTest, CallersWorkerAndConnectionThreadsRunTogether) {
    constexpr int kRounds = 40;  // each round writes to disk; enough to interleave the threads
    core().SetWorkerPeriod(1);
    Connect();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string target = "u" + std::to_string(t);
                im_save_message(target.c_str(), 1, "QX:TxtMsg", nullptr, "{}", "", "", 0, 0);
                const int types[] = {1, 4};
                CConversationRecord* list = nullptr;
                int n = 0;
                if (im_get_conversation_list(types, 2, &list, &n)) delete[] list;
                core().ChatRoomPull("room" + std::to_string(i % 3), i, i % 2 == 0);
                im_register_message_type("QX:TxtMsg", i & 3);
                Recorder r;
                im_quit_chat_room("room", 4, &r);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 20 && !stop; ++i) {
            SetNow(1000.0 + i * 100.0);
            port_.Status(i % 2 ? 30011 : 30003, "x");
            if (core().SetConnected(true)) core().StartPulls();
        }
    });
    for (auto& th : threads) th.join();
    stop = true;
    EXPECT_EQ(im_get_message_count("u0", 1), kRounds);
}

}  // namespace
