// The C-level API against the simulated messaging service: connect, acceptance, the user's store
// and the session's end.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "messaging/core_util.h"
#include "messaging/net_settings.h"
#include "peers_messaging/messaging_peer.h"
#include "port_factory.h"
#include "test_support.h"

using namespace Corvane;
using namespace pavo_test;

namespace {

class ApiPeerTest : public ::testing::Test, public CoreFixtureBase {
protected:
    void SetUp() override {
        CClientCore::Instance().SetConnectionPort(nullptr);  // the real connection layer
        peers::messaging::PeerSettings settings;
        settings.tokens = {{"tok-alice", "alice"}, {"tok-b", "b/../x"}, {"tok-blocked", "blocked"}, {"tok-anonymous", ""}};
        peer_ = std::make_unique<peers::messaging::MessagingPeer>(settings);
        ASSERT_TRUE(peer_->start()) << peer_->error();
        saved_ = netSettings();
        NetSettings s = saved_;
        s.naviHost = "127.0.0.1";
        s.naviPort = peer_->navi_port();
        std::copy(peer_->scramble_table().begin(), peer_->scramble_table().end(), s.scramble.begin());
        setNetSettings(s);
        ASSERT_NE(Init(), nullptr);
        im_set_connection_status_listener(&status_);
    }
    void Tune(const std::function<void(NetSettings&)>& change) {
        NetSettings s = netSettings();
        change(s);
        setNetSettings(s);
    }
    void TearDown() override {
        CClientCore::Instance().Reset();
        peer_->stop();
        setNetSettings(saved_);
    }
    // A message sent to `to` now is accepted, and reaches `to` from `from`: the session the
    // connection layer kept is `from`'s.
    void ExpectSentAs(const char* to, const char* from) {
        Recorder sent;
        const std::int64_t id = im_save_message(to, 1, "QX:TxtMsg", nullptr, "{}", "", "", 0, 0);
        im_send_message(to, 1, 3, "QX:TxtMsg", "{}", "", "", id, &sent);
        ASSERT_TRUE(waitFor([&] { return sent.count() == 1; }));
        EXPECT_EQ(sent.results()[0].code, 0);
        const auto mailbox = peer_->mailbox(to);
        ASSERT_FALSE(mailbox.empty());
        EXPECT_EQ(mailbox.back().from, from);
    }
    // Waits for the one connect answer and returns it.
    Result ConnectWith(const char* token) {
        Recorder ack;
        return ConnectWith(token, ack);
    }
    Result ConnectWith(const char* token, Recorder& ack) {
        im_connect(token, &ack);
        EXPECT_TRUE(waitFor([&] { return ack.count() >= 1; }));
        auto results = ack.results();
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? Result{} : results[0];
    }

    std::unique_ptr<peers::messaging::MessagingPeer> peer_;
    NetSettings saved_;
    Recorder status_;
};

TEST_F(ApiPeerTest, ConnectNavigatesIsAcceptedAndOpensTheUsersStore) {
    const Result r = ConnectWith("tok-alice");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, "alice");
    EXPECT_NE(r.thread, std::this_thread::get_id());  // reported on the connection thread
    EXPECT_TRUE(CClientCore::Instance().Connected());
    ASSERT_EQ(peer_->navi_requests().size(), 1u);
    EXPECT_EQ(peer_->navi_requests()[0].token, "tok-alice");

    auto connect = peer_->wait_for_type(1);
    ASSERT_TRUE(connect.has_value());
    ASSERT_TRUE(connect->connect.has_value());
    EXPECT_EQ(connect->connect->user_name.value_or(""), "app1");

    struct stat st {};
    EXPECT_EQ(::stat((docs_ + "/app1/alice/storage").c_str(), &st), 0);
    const std::int64_t id = im_save_message("bob", 1, "QX:TxtMsg", nullptr, "{\"content\":\"hi\"}", "", "", 0, 0);
    ASSERT_GT(id, 0);
    CMessageRecord m;
    ASSERT_TRUE(im_get_message(id, &m));
    EXPECT_EQ(m.sentStatus, 10);

    // Log out: the session says goodbye with the reason, sending messages become failed.
    const std::size_t before = peer_->packet_count();
    im_disconnect(4);
    auto bye = peer_->wait_for_type(14, before);
    ASSERT_TRUE(bye.has_value());
    EXPECT_EQ(bye->id, 4);
    ASSERT_TRUE(im_get_message(id, &m));
    EXPECT_EQ(m.sentStatus, 20);
    EXPECT_FALSE(CClientCore::Instance().Connected());
}

TEST_F(ApiPeerTest, AnUnknownTokenIsRefusedByNavigation) {
    const Result r = ConnectWith("tok-nobody");
    EXPECT_EQ(r.code, 31004);
    EXPECT_EQ(r.text, "navi:get server info error.");
    EXPECT_FALSE(CClientCore::Instance().Connected());
    EXPECT_EQ(im_get_total_unread_count(), -1);  // no user, no store
}

TEST_F(ApiPeerTest, AServerKickReachesTheStatusListenerAndEndsTheConnectedState) {
    ASSERT_EQ(ConnectWith("tok-alice").code, 0);
    ASSERT_TRUE(peer_->send_disconnect(1));
    ASSERT_TRUE(waitFor([&] { return status_.count() >= 1; }));
    EXPECT_EQ(status_.results()[0].code, 31010);
    EXPECT_EQ(status_.results()[0].text, "server disconnect kick");
    EXPECT_TRUE(waitFor([&] { return !CClientCore::Instance().Connected(); }));
    // The store stays open for store-only calls.
    EXPECT_EQ(im_get_total_unread_count(), 0);
}

// A listener the connection's thread calls signs out from there: the connect's answer, or a status
// (a kick). The sign-out returns on that thread, and a connect after it is accepted.
TEST_F(ApiPeerTest, AListenerSignsOutOnTheConnectionsThreadAndTheNextConnectIsAccepted) {
    struct SignOut : ConnectAckListener, ExceptionListener {
        std::atomic<int> signedOut{0};
        void OnConnectAck(int code, const char*) override {
            if (code != 0) return;
            im_disconnect(4);
            ++signedOut;
        }
        void OnException(int, const char*) override {
            im_disconnect(4);
            ++signedOut;
        }
    };
    SignOut listeners[2];  // outlive the loop: a late status may still reach the first
    for (const bool fromStatus : {false, true}) {
        SCOPED_TRACE(fromStatus ? "status listener" : "connect listener");
        SignOut& listener = listeners[fromStatus ? 1 : 0];
        if (fromStatus) {
            im_set_connection_status_listener(&listener);
            ASSERT_EQ(ConnectWith("tok-alice").code, 0);
            ASSERT_TRUE(peer_->send_disconnect(1));
        } else {
            im_connect("tok-alice", &listener);
        }
        ASSERT_TRUE(waitFor([&] { return listener.signedOut.load() >= 1; }));
        EXPECT_FALSE(CClientCore::Instance().Connected());
        im_set_connection_status_listener(&status_);
        const Result again = ConnectWith("tok-alice");
        EXPECT_EQ(again.code, 0);
        EXPECT_TRUE(CClientCore::Instance().Connected());
        im_disconnect(4);
    }
}

// A connect that replaces an unanswered one: the given-up connect hears 30001 once (when its
// connection's thread ends), which neither reaches the status listener nor changes the state; the
// new connect hears its own answer, once.
TEST_F(ApiPeerTest, AReplacedConnectHears30001AndTheNextItsOwnAnswer) {
    Tune([](NetSettings& s) {
        s.duplicateConnectSeconds = -1;  // every connect replaces the current one
        s.replaceWaitMs = 10;
    });
    peers::messaging::SessionFaults faults;
    faults.withhold_connack = true;
    peer_->set_faults(faults);
    Recorder first, next;
    im_connect("tok-alice", &first);
    ASSERT_TRUE(peer_->wait_for_type(1).has_value());
    peer_->set_faults({});
    im_connect("tok-alice", &next);
    ASSERT_TRUE(waitFor([&] { return first.count() >= 1 && next.count() >= 1; }));
    EXPECT_TRUE(CClientCore::Instance().Connected());
    CClientCore::Instance().Reset();  // every connection thread has ended
    auto results = first.results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, 30001);
    results = next.results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, 0);
    EXPECT_EQ(results[0].text, "alice");
    for (const Result& r : status_.results()) EXPECT_NE(r.code, 30001);
}

// A connect right after an unanswered one with the same token is a repeat: the first connection
// is kept, and its answer (here its CONNACK time-out) goes to the repeat's listener, once, not to
// the status listener; the connect it took over hears 30001, at once and once.
TEST_F(ApiPeerTest, AConnectRightAfterAnUnansweredOneGetsItsAnswer) {
    Tune([](NetSettings& s) { s.connackTimeoutSeconds = 1; });
    peers::messaging::SessionFaults faults;
    faults.withhold_connack = true;
    peer_->set_faults(faults);
    Recorder first, repeat;
    im_connect("tok-alice", &first);
    ASSERT_TRUE(peer_->wait_for_type(1).has_value());
    im_connect("tok-alice", &repeat);
    EXPECT_EQ(repeat.count(), 0u);  // no answer yet: the first connect's is the repeat's
    ASSERT_EQ(first.count(), 1u);
    EXPECT_EQ(first.results()[0].code, 30001);
    ASSERT_TRUE(waitFor([&] { return repeat.count() >= 1; }));
    EXPECT_EQ(repeat.results()[0].code, 31000);
    EXPECT_FALSE(CClientCore::Instance().Connected());
    CClientCore::Instance().Reset();  // every connection thread has ended
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(repeat.count(), 1u);
    EXPECT_EQ(peer_->session_connections(), 1u);
    for (const Result& r : status_.results()) EXPECT_NE(r.code, 31000) << r.text;
}

// A clock that stands still and holds the first wait of a connect that replaces the connection
// (after the stop) until it is let go.
class HeldReplaceClock : public VirtualNetClock {
public:
    static constexpr std::int64_t kReplaceWaitMs = 4321;
    void SleepMillis(std::int64_t millis, const std::atomic<bool>* cancel) override {
        if (millis == kReplaceWaitMs) gate_.Reach();
        VirtualNetClock::SleepMillis(millis, cancel);
    }
    bool WaitHeld() { return gate_.WaitHeld(); }
    void Release() { gate_.Release(); }

private:
    OneShotGate gate_;
};

// A connect still starting (its thread waits after stopping the connection it replaces, as a
// reconnect's does) when the application signs out, and maybe then connects another user: the
// sign-out and the later connect stand. The connect before makes no connection and hears 30001,
// once; the other user's session is the one that carries what he sends.
TEST_F(ApiPeerTest, ASignOutOrALaterConnectOutlivesAConnectStillStarting) {
    peer_->add_token("tok-ben", "ben");
    Tune([](NetSettings& s) { s.replaceWaitMs = HeldReplaceClock::kReplaceWaitMs; });
    for (const char* next : {static_cast<const char*>(nullptr), "tok-ben"}) {
        SCOPED_TRACE(next ? "signed out, then ben connects" : "signed out");
        auto clock = std::make_shared<HeldReplaceClock>();
        setNetClock(clock);
        Recorder alice, again, other;
        ASSERT_EQ(ConnectWith("tok-alice", alice).code, 0);
        clock->AdvanceSeconds(netSettings().duplicateConnectSeconds + 1);  // not a repeat
        std::thread reconnect([&] { im_connect("tok-alice", &again); });
        ASSERT_TRUE(clock->WaitHeld());
        const std::uint64_t sessions = peer_->session_connections();
        im_disconnect(4);
        if (next) {
            EXPECT_EQ(ConnectWith(next, other).code, 0);
        }
        clock->Release();
        reconnect.join();
        ASSERT_TRUE(waitFor([&] { return again.count() >= 1; }));
        EXPECT_EQ(again.results()[0].code, 30001);
        EXPECT_EQ(peer_->session_connections(), sessions + (next ? 1 : 0));
        EXPECT_EQ(CClientCore::Instance().Connected(), next != nullptr);
        if (next) {
            ASSERT_NO_FATAL_FAILURE(ExpectSentAs("carol", "ben"));
        }
        im_disconnect(4);
        CClientCore::Instance().Reset();  // every connection thread has ended
        // Each connect heard one answer, and no more.
        EXPECT_EQ(alice.count(), 1u);
        EXPECT_EQ(again.count(), 1u);
        EXPECT_EQ(other.count(), next ? 1u : 0u);
        setNetClock(nullptr);
        ASSERT_NE(Init(), nullptr);
    }
}

// The built-in port, with a step of the test run at the beginning of its next start.
class SteppedPort : public IConnectionPort {
public:
    void BeforeNextStart(std::function<void()> step) {
        std::lock_guard<std::mutex> guard(mutex_);
        step_ = std::move(step);
    }
    void SetEvents(IConnectionEvents* events) override { port_->SetEvents(events); }
    void Start(const ConnectStart& params, std::shared_ptr<IConnectResult> result) override {
        std::function<void()> step;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            step.swap(step_);
        }
        if (step) step();
        port_->Start(params, std::move(result));
    }
    void Stop(int reason, std::uint64_t connect) override { port_->Stop(reason, connect); }
    void SetEnvironment(int code) override { port_->SetEnvironment(code); }
    void SetDeviceInfo(const std::string& maker, const std::string& model, const std::string& os,
                       const std::string& network, const std::string& carrier) override {
        port_->SetDeviceInfo(maker, model, os, network, carrier);
    }
    bool HasConnection() const override { return port_->HasConnection(); }
    void Shutdown() override { port_->Shutdown(); }
    void Publish(const std::string& topic, const std::string& targetId, int qos, const void* payload,
                 std::size_t length, ICallback* callback) override {
        port_->Publish(topic, targetId, qos, payload, length, callback);
    }
    void Query(const std::string& topic, const std::string& targetId, int qos, const void* payload,
               std::size_t length, ICallback* callback) override {
        port_->Query(topic, targetId, qos, payload, length, callback);
    }

private:
    std::unique_ptr<IConnectionPort> port_ = makeBuiltInConnectionPort();
    std::mutex mutex_;
    std::function<void()> step_;
};

// Puts a port in the place of the built-in one, in a core reset before and after it.
struct PortInPlace {
    explicit PortInPlace(IConnectionPort& port) {
        CClientCore::Instance().Reset();
        CClientCore::Instance().SetConnectionPort(&port);
    }
    ~PortInPlace() {
        CClientCore::Instance().Reset();  // every connection thread has ended
        CClientCore::Instance().SetConnectionPort(nullptr);
    }
};

// A connect begun on one thread while another's is on its way from the core to the port (its
// thread runs on while the other's stands between the two): a second connect, which then reaches
// the connection layer first, or a sign-out, which reaches it first. The later one stands either
// way: the connect before is given up for it (30001, and its token makes no connection); the
// second connect's is the connection the layer keeps and the answer the core hears, and after the
// sign-out the core is not connected.
TEST_F(ApiPeerTest, AConnectOrASignOutBegunLaterStandsWhenItReachesTheLayerFirst) {
    peer_->add_token("tok-ben", "ben");
    peer_->add_token("tok-carol", "carol");
    Tune([](NetSettings& s) { s.replaceWaitMs = 10; });
    for (const char* next : {"tok-carol", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(next ? "carol connects" : "signed out");
        SteppedPort port;
        PortInPlace inPlace(port);
        ASSERT_NE(Init(), nullptr);
        im_set_connection_status_listener(&status_);
        const std::uint64_t sessions = peer_->session_connections();
        Recorder ben, carol;
        // Ben's connect is begun first; carol's connect or the sign-out, begun while ben's is on its
        // way to the port, gets there first.
        port.BeforeNextStart([&] {
            std::thread([&] {
                if (next) {
                    im_connect(next, &carol);
                } else {
                    im_disconnect(4);
                }
            }).join();
        });
        im_connect("tok-ben", &ben);
        ASSERT_TRUE(waitFor([&] { return ben.count() >= 1 && (!next || carol.count() >= 1); }));
        ASSERT_EQ(ben.count(), 1u);
        EXPECT_EQ(ben.results()[0].code, 30001);
        EXPECT_EQ(peer_->session_connections(), sessions + (next ? 1 : 0));  // ben's token made none
        ASSERT_EQ(CClientCore::Instance().Connected(), next != nullptr);
        if (!next) {
            EXPECT_FALSE(port.HasConnection());
            for (const Result& r : status_.results()) EXPECT_NE(r.code, 30001);
            continue;
        }
        ASSERT_EQ(carol.count(), 1u);
        EXPECT_EQ(carol.results()[0].code, 0);
        EXPECT_EQ(carol.results()[0].text, "carol");
        ASSERT_NO_FATAL_FAILURE(ExpectSentAs("dave", "carol"));
    }
}

// A reset for another app key, on another thread while a connect is under way, stands as a sign-out
// does: the connect is answered once, with a failure, and makes nothing (no session, no connected
// core, nothing under the next app key's folder). The reset comes while the connect is on its way
// from the core to the port (30001), or between the C-level call's check that the core is
// initialised and the connect's number (33001: a connect to a core that is not initialised; the
// next initialisation comes while it would be on its way to the port).
TEST_F(ApiPeerTest, AResetWhileAConnectIsUnderWayStands) {
    for (const bool beforeTheNumber : {false, true}) {
        SCOPED_TRACE(beforeTheNumber ? "before the connect's number" : "before the port's start");
        SteppedPort port;
        PortInPlace inPlace(port);
        ASSERT_NE(Init(), nullptr);
        const std::uint64_t sessions = peer_->session_connections();
        CClientCore& core = CClientCore::Instance();
        Recorder alice;
        if (beforeTheNumber) core.Reset();  // im_connect has found the core initialised
        port.BeforeNextStart([&] { std::thread([&] { EXPECT_NE(Init("app2"), nullptr); }).join(); });
        if (beforeTheNumber) {
            core.Connect("tok-alice", &alice);  // what im_connect does after its check
        } else {
            im_connect("tok-alice", &alice);
        }
        ASSERT_TRUE(waitFor([&] { return alice.count() >= 1; }));
        ASSERT_NE(Init("app2"), nullptr);  // initialised again, if the connect did not get that far
        EXPECT_FALSE(core.Connected());
        core.Reset();  // every connection thread has ended
        ASSERT_EQ(alice.count(), 1u);
        EXPECT_EQ(alice.results()[0].code, beforeTheNumber ? 33001 : 30001);
        EXPECT_EQ(peer_->session_connections(), sessions);
        struct stat st {};
        EXPECT_NE(::stat((docs_ + "/app2/alice").c_str(), &st), 0);
    }
}

// A connect stopped before its answer, by a sign-out or a reset, hears 30001 once, which does not
// reach the status listener.
TEST_F(ApiPeerTest, AConnectStoppedBeforeItsAnswerHears30001Once) {
    peers::messaging::SessionFaults faults;
    faults.withhold_connack = true;
    peer_->set_faults(faults);
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "sign-out");
        Recorder ack;
        im_connect("tok-alice", &ack);
        ASSERT_TRUE(peer_->wait_for_type(1).has_value());
        if (reset) {
            CClientCore::Instance().Reset();
        } else {
            im_disconnect(4);
            ASSERT_TRUE(waitFor([&] { return ack.count() >= 1; }));
            CClientCore::Instance().Reset();  // every connection thread has ended
        }
        auto results = ack.results();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].code, 30001);
        EXPECT_FALSE(CClientCore::Instance().Connected());
        for (const Result& r : status_.results()) EXPECT_NE(r.code, 30001);
        ASSERT_NE(Init(), nullptr);
        im_set_connection_status_listener(&status_);
    }
}

// A user signs out with a message waiting for her and another user signs in: the other user's
// messages go to a store of his own (whatever his id looks like) or, when he can have none (his
// folder cannot be made, or the service names no user), nowhere; hers stay with the service until
// she signs in again.
TEST_F(ApiPeerTest, AnotherUsersSignInFilesNothingUnderTheUserWhoLeft) {
    ASSERT_TRUE(makeDirectories(docs_ + "/app1/", 0700));
    std::system(("touch '" + docs_ + "/app1/blocked'").c_str());  // no folder can be made for "blocked"
    struct Case {
        const char* token;
        const char* user;
        int code;
        const char* text;
        bool sessionEnds;
    } cases[] = {{"tok-b", "b/../x", 0, "b/../x", false},
                 {"tok-blocked", "blocked", 33002, "blocked", true},
                 {"tok-anonymous", "", 33002, "userId is invalid", false}};
    auto text = [](const std::string& body) {
        peers::messaging::PeerMessage m;
        m.from = "teacher";
        m.classname = "QX:TxtMsg";
        m.content = "{\"content\":\"" + body + "\"}";
        return m;
    };
    auto stored = [](const std::string& uid) { return CStorage::Instance().MessageUIdExists(uid.c_str()); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        ASSERT_EQ(ConnectWith("tok-alice").code, 0);
        im_disconnect(4);
        const std::string forAlice = peer_->deliver("alice", text("for alice")).msg_id;
        const std::string forOther = peer_->deliver(c.user, text("for " + std::string(c.user))).msg_id;

        const std::size_t before = peer_->packet_count();
        const Result r = ConnectWith(c.token);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.text, c.text);
        if (c.code == 0) {
            EXPECT_TRUE(waitFor([&] { return stored(forOther); }));
            EXPECT_EQ(CStorage::Instance().Path(), docs_ + "/app1/~" + md5Hex(c.user) + "/storage");
            EXPECT_EQ(CStorage::Instance().CurrentUserId(), c.user);
        } else {
            // Not connected, and the store that was open is closed; the session ends when the
            // user's store cannot be made, and stays when no user was named.
            EXPECT_FALSE(CClientCore::Instance().Connected());
            EXPECT_FALSE(CStorage::Instance().IsOpen());
            if (c.sessionEnds) {
                EXPECT_TRUE(peer_->wait_for_type(14, before).has_value());
            } else {
                // The session still answers.
                Recorder history;
                im_get_remote_history_messages("nobody", 1, 0, 1, &history);
                ASSERT_TRUE(waitFor([&] { return history.count() == 1; }));
                EXPECT_EQ(history.results()[0].op, "OnSuccess");
            }
        }
        EXPECT_FALSE(stored(forAlice));
        im_disconnect(4);

        ASSERT_EQ(ConnectWith("tok-alice").code, 0);
        EXPECT_EQ(CStorage::Instance().Path(), docs_ + "/app1/alice/storage");
        EXPECT_TRUE(waitFor([&] { return stored(forAlice); }));
        EXPECT_FALSE(stored(forOther));
        im_disconnect(4);
    }
}

// A process that ends while connected stops and joins the connection before anything it uses is
// destroyed.
TEST_F(ApiPeerTest, ExitWhileConnectedEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Recorder ack;
            im_connect("tok-alice", &ack);
            if (!waitFor([&] { return ack.count() == 1; })) std::_Exit(3);
            if (ack.results()[0].code != 0) std::_Exit(4);
            std::exit(0);  // static destructors run with the connection up
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
