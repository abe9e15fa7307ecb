// The traversal object against the simulated traversal server and camera on
// loopback: every outcome, the records the server sees, and the winning socket.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "testing/ns_test_util.h"
#include "traversal_peer/traversal_peer.h"
#include "videokit_nat2/nat2.h"
#include "videokit_nat2/settings.h"
#include "videokit_runtime/kit_setup.h"

namespace {

using traversal_peer::camera_mode;
using traversal_peer::record;
using traversal_peer::server_mode;

// Counts every directory entry, "." and ".." included, or gives 0 if the directory cannot be
// opened; the tests compare counts of /proc/self/fd and /proc/self/task before and after.
int count_entries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

using ns_test::poll_until;

// Codes are written by the callback thread under m; wait_one returns true once at least one code
// is there.
struct outcome {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> codes;
    bool wait_one(int ms) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !codes.empty(); });
    }
};

// A result callback that records every code into o.
bas::callback<void(int, socket_r)> sink(const std::shared_ptr<outcome>& o) {
    // The lambda holds the shared outcome, so the outcome outlives the test's wait even if the
    // callback runs late.
    return bas::callback<void(int, socket_r)>([o](int code, socket_r) {
        {
            std::lock_guard lock(o->m);
            o->codes.push_back(code);
        }
        o->cv.notify_all();
    });
}

class Nat2Peer : public ::testing::Test {
protected:
    // kit_setup runs once for the whole suite.
    static void SetUpTestSuite() { kit_setup(); }
    void SetUp() override {
        saved_ = nat2_settings();
        nat2_settings_t s = saved_;
        // A 4-character constant, so set_nat2_settings keeps it rather than falling back to the
        // default.
        s.tsx_constant = "PVNS";
        s.control_deadline_ms = 3000;
        s.connect_pacing_ms = 1;
        s.traversal_budget_ms = 2000;
        // A 20 ms first keep-alive makes a PING-PONG appear soon after the registration.
        s.keepalive_first_ms = 20;
        s.log_level = 0;
        s.upnp_enabled = false;  // no gateway discovery from these tests
        set_nat2_settings(s);
    }
    void TearDown() override {
        set_nat2_settings(saved_);
        // Every record the kit sent met the record format.
        std::string bad;
        for (auto& v : traversal_peer::take_violations()) bad += v + "\n";
        EXPECT_EQ(bad, "");
    }

    // One attempt; answers the codes delivered within the wait (normally one).
    std::shared_ptr<outcome> attempt(socket_r target, uint16_t port, const char* serial = "ab12cd34",
                                     const char* server = "127.0.0.1", int policy = 5) {
        // The handle is released right after connect; the object keeps itself alive until it
        // answers. The wait ends at the first code, so a late second code shows up only in a later
        // check.
        auto o = std::make_shared<outcome>();
        nat2_r nat;
        EXPECT_TRUE(nat.x_new_instance());
        EXPECT_TRUE(nat->connect(target, serial, server, port, "", 0, "", 0, policy, sink(o)));
        nat.release();
        EXPECT_TRUE(o->wait_one(10000));
        return o;
    }

    static socket_r new_socket() {
        socket_r s;
        EXPECT_TRUE(s.x_new_instance());
        return s;
    }

    // Waits for a REPORT (0x8008) and returns the first one; if none comes within the wait, an
    // empty record is returned after the failed expectation.
    static record report_of(const traversal_peer::server& srv) {
        EXPECT_TRUE(srv.wait_for([](const std::vector<record>& l) {
            for (auto& r : l)
                if (r.type == 0x8008) return true;
            return false;
        }));
        for (auto& r : srv.log())
            if (r.type == 0x8008) return r;
        return {};
    }

    nat2_settings_t saved_;
};

TEST_F(Nat2Peer, DeadlineEndsTheAttemptAndReportsStatusOne) {
    auto s = nat2_settings();
    // Both limits are 300 ms, so the attempt ends at about 300 ms whether or not the server
    // registered the kit.
    s.control_deadline_ms = 300;
    s.registered_deadline_ms = 300;  // after REGISTER-NATSERV
    set_nat2_settings(s);
    for (auto mode : {server_mode::silent_after_first_predict, server_mode::register_then_silent}) {
        traversal_peer::server srv({.mode = mode});
        socket_r target = new_socket();
        const auto t0 = std::chrono::steady_clock::now();
        // The 25-character serial reaches the server cut to 19 characters by the object.
        auto o = attempt(target, srv.port(), "abcdefghijklmnopqrstuvwxy");  // 25 characters
        EXPECT_EQ(o->codes, std::vector<int>{kNatTraversalFailed});
        // Up to 10 ms of clock slack is allowed under the 300 ms limit.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
        const record rep = report_of(srv);
        EXPECT_EQ(rep.status, 1u);
        EXPECT_EQ(rep.serial, "abcdefghijklmnopqrs") << "19 characters of the serial travel";
        EXPECT_EQ(rep.text1, "127.0.0.1");
        EXPECT_EQ(rep.text2, "127.0.0.1");
        EXPECT_TRUE(rep.tsx_ok);
        const auto log = srv.log();
        // At least two PREDICT records (0x8003) must have come before the server went silent.
        ASSERT_GE(log.size(), 2u);
        // Both PREDICTs leave from one local address, to P and then P+2.
        EXPECT_EQ(log[0].type, 0x8003);
        EXPECT_EQ(log[1].type, 0x8003);
        EXPECT_TRUE(log[0].has_time);
        EXPECT_EQ(log[0].server_port, srv.port());
        EXPECT_EQ(log[1].server_port, srv.port() + 2);
        EXPECT_EQ(log[0].from.port, log[1].from.port);
        // Only the server that registers the kit should see a PING-PONG (0x8002).
        if (mode == server_mode::register_then_silent) {
            bool pinged = false;
            for (auto& r : log) pinged |= r.type == 0x8002;
            EXPECT_TRUE(pinged) << "REGISTER-NATSERV arms the keep-alive";
        }
        target.release();
    }
}

// After REGISTER-NATSERV the first limit gives way to the registered bound: a
// camera side that answers after the first limit is still traversed, and the
// registered bound still ends an attempt whose answer never comes.
TEST_F(Nat2Peer, RegisteredAttemptWaitsPastTheFirstLimitWithinItsOwnBound) {
    auto s = nat2_settings();
    // The camera side answers 2000 ms after the registration: past the 1000 ms first limit but
    // inside the 8000 ms registered bound, so the traversal still succeeds.
    s.control_deadline_ms = 1000;
    s.registered_deadline_ms = 8000;
    set_nat2_settings(s);
    {
        traversal_peer::server srv({.ctrlled_delay_ms = 2000});
        socket_r target = new_socket();
        auto o = attempt(target, srv.port());
        EXPECT_EQ(o->codes, std::vector<int>{0});
        EXPECT_EQ(report_of(srv).status, 0u);
        target->close_socket();
        target.release();
    }
    // With the registered bound cut to 1500 ms and a server that goes silent after registering,
    // the attempt must fail no earlier than about 1500 ms.
    s.registered_deadline_ms = 1500;
    set_nat2_settings(s);
    traversal_peer::server srv({.mode = server_mode::register_then_silent});
    socket_r target = new_socket();
    const auto t0 = std::chrono::steady_clock::now();
    auto o = attempt(target, srv.port());
    EXPECT_EQ(o->codes, std::vector<int>{kNatTraversalFailed});
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1490));
    EXPECT_EQ(report_of(srv).status, 1u);
    target.release();
}

// A traversal that finds no way in ends the attempt when its budget runs out
// (status 1), not when the registered bound would.
TEST_F(Nat2Peer, TraversalWithoutAWayInEndsWithItsBudget) {
    auto s = nat2_settings();
    // The 300 ms budget is far below the registered bound, so the failure shows the budget is what
    // ended it.
    s.traversal_budget_ms = 300;
    set_nat2_settings(s);
    traversal_peer::server srv({.camera = camera_mode::unreachable});
    socket_r target = new_socket();
    auto o = attempt(target, srv.port());
    EXPECT_EQ(o->codes, std::vector<int>{kNatTraversalFailed});
    EXPECT_EQ(report_of(srv).status, 1u);
    target.release();
}

// A server that never registers the kit: CTRLLED-INFO alone starts the
// traversal, and no keep-alive is sent.
TEST_F(Nat2Peer, WithoutRegistrationTheTraversalStillRunsWithoutKeepAlive) {
    // No REGISTER-NATSERV is sent, so any PING-PONG in the log fails the check below.
    traversal_peer::server srv({.send_register = false});
    socket_r target = new_socket();
    auto o = attempt(target, srv.port());
    EXPECT_EQ(o->codes, std::vector<int>{0});
    EXPECT_EQ(report_of(srv).status, 0u);
    for (auto& r : srv.log()) EXPECT_NE(r.type, 0x8002) << "a PING-PONG without a registration";
    target->close_socket();
    target.release();
}

// The kit waits for the agreed start (its estimate of the server's clock from
// the time attribute) before it connects, but never more than half a second.
TEST_F(Nat2Peer, ConnectsNotBeforeTheAgreedStart) {
    struct row {
        uint32_t start_after_ms;
        // Negative values let the kit connect that many milliseconds before the start the server
        // sent.
        int64_t earliest_ms;  // after the start sent; less the kit's estimate error
    };
    // With the start 400 ms away the kit must wait for all of it; with 3000 ms it waits only half
    // a second, so contact may come 2500 ms early.
    for (const row r : {row{400, 0}, row{3000, -2500}}) {
        traversal_peer::server srv({.start_after_ms = r.start_after_ms});
        socket_r target = new_socket();
        auto o = attempt(target, srv.port());
        EXPECT_EQ(o->codes, std::vector<int>{0});
        // The kit may see its connection up before the camera's side has taken it.
        ASSERT_TRUE(poll_until([&] { return srv.timing().first_contact_ms != 0; }, 5000));
        const traversal_peer::start_timing t = srv.timing();
        // The kit's offset holds the second PREDICT's travel time: it may start that much early.
        EXPECT_GE(t.first_contact_ms, t.start_ms + r.earliest_ms - t.predict_latency_ms - 5)
            << "start after " << r.start_after_ms << " ms, latency " << t.predict_latency_ms;
        target->close_socket();
        target.release();
    }
}

TEST_F(Nat2Peer, FailureRecordGivesStatusTwo) {
    traversal_peer::server srv({.mode = server_mode::fail_after_notify});
    socket_r target = new_socket();
    auto o = attempt(target, srv.port());
    EXPECT_EQ(o->codes, std::vector<int>{kNatTraversalFailed});
    EXPECT_EQ(report_of(srv).status, 2u);
    target.release();
}

TEST_F(Nat2Peer, NotifyCarriesThePortStepAndThePolicy) {
    struct row {
        int policy;
        uint32_t sent;
    };
    // Policy 0 is sent as 7; other values, 0x200 included, pass through unchanged.
    for (const row r : {row{0, 7}, row{5, 5}, row{0x200, 0x200}}) {
        traversal_peer::server srv(
            {.mode = server_mode::fixed_mapped_ports, .mapped_port1 = 40002, .mapped_port2 = 40000});
        socket_r target = new_socket();
        attempt(target, srv.port(), "ab12cd34", "127.0.0.1", r.policy);
        record notify;
        for (auto& x : srv.log())
            if (x.type == 0x8004) notify = x;
        ASSERT_EQ(notify.type, 0x8004);
        EXPECT_EQ(notify.predict_delta, -2);
        EXPECT_EQ(notify.predict.port, 40000);
        EXPECT_EQ(notify.predict.ip, "127.0.0.1");
        EXPECT_EQ(notify.local.port, notify.from.port) << "local = the link's own address";
        EXPECT_EQ(notify.relay_server.ip, "0.0.0.0");
        EXPECT_EQ(notify.relay_server.port, 9768);
        EXPECT_EQ(notify.relay.ip, "127.0.0.1");
        EXPECT_EQ(notify.relay.port, 9768);
        EXPECT_EQ(notify.upnp.ip, "0.0.0.0");
        EXPECT_EQ(notify.upnp.port, 0);
        EXPECT_EQ(notify.policy, r.sent);
        EXPECT_EQ(notify.constant_field, 1u);
        // The REPORT's own delta must match the step sent in the NOTIFY.
        EXPECT_EQ(static_cast<int16_t>(report_of(srv).own_delta), -2);
        target.release();
    }
}

TEST_F(Nat2Peer, EveryWayInWinsAndCarriesData) {
    struct row {
        const char* name;
        camera_mode camera;
        int16_t delta;
        // A pointer to the nat2_win_counts field that must grow by exactly one for this row.
        int nat2_win_counts::*way;  // the way in that must win
    };
    const row rows[] = {
        {"connect to the predicted port", camera_mode::listen_predicted, 0, &nat2_win_counts::connected},
        {"step -3: predicted -3, -6, -9", camera_mode::listen_predicted, -3, &nat2_win_counts::connected},
        {"step 4 clamped to 1", camera_mode::listen_predicted, 4, &nat2_win_counts::connected},
        {"the camera connects, the kit accepts", camera_mode::connect_to_kit, 0, &nat2_win_counts::accepted},
        {"connect to the UPnP mapping", camera_mode::upnp, 0, &nat2_win_counts::upnp},
        {"a stranger is turned away first", camera_mode::stranger_first, 0, &nat2_win_counts::accepted},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        traversal_peer::server srv({.camera = r.camera, .camera_delta = r.delta});
        socket_r target = new_socket();
        // The win counts are process-wide, so each row compares against the counts taken just
        // before its own attempt.
        const nat2_win_counts before = nat2_wins();
        auto o = attempt(target, srv.port());
        ASSERT_EQ(o->codes, std::vector<int>{0});
        EXPECT_EQ(nat2_wins().*r.way, before.*r.way + 1);
        ASSERT_GE(socket_native_handle(target), 0);
        // The bytes written must reach the camera side and come back, so the socket carries data
        // as well as being connected.
        EXPECT_EQ(target->write("hello", 5), 5u);
        char back[6] = {};
        EXPECT_EQ(target->read(back, 5), 5u);
        EXPECT_STREQ(back, "hello");
        EXPECT_EQ(srv.camera_received(), "hello");
        if (r.camera == camera_mode::upnp) {
            EXPECT_EQ(srv.camera_upnp_serial(), "ab12cd34");
        }
        if (r.camera == camera_mode::stranger_first) {
            EXPECT_TRUE(srv.stranger_was_closed());
        }
        const record rep = report_of(srv);
        EXPECT_EQ(rep.status, 0u);
        // The peer delta in the REPORT must equal the step the camera side was scripted with.
        EXPECT_EQ(static_cast<int16_t>(rep.peer_delta), r.delta);
        target->close_socket();
        target.release();
    }
}

TEST_F(Nat2Peer, ConnectedWithoutTargetSocketGivesTargetInvalid) {
    traversal_peer::server srv{traversal_peer::script{}};
    {  // the event loop and its descriptors exist from here on
        // A first attempt brings up the event loop and its descriptors, so the baseline count
        // below already includes them.
        socket_r warm = new_socket();
        attempt(warm, srv.port());
        warm->close_socket();
        warm.release();
        report_of(srv);
    }
    const int fds = count_entries("/proc/self/fd");
    // An empty target makes a connected traversal end in kNatTargetInvalid, and the object closes
    // the descriptor it was handed; the poll shows the count return to the baseline.
    auto o = attempt(socket_r(), srv.port());
    EXPECT_EQ(o->codes, std::vector<int>{kNatTargetInvalid});
    report_of(srv);
    EXPECT_TRUE(poll_until([&] { return count_entries("/proc/self/fd") <= fds; }, 3000))
        << "the traversed descriptor is closed: " << count_entries("/proc/self/fd") << " vs " << fds;
}

TEST_F(Nat2Peer, BadServerAddressesFailAtOnce) {
    for (const char* bad : {"localhost", "no-such-host.invalid", "300.1.1.1"}) {
        socket_r target = new_socket();
        auto o = attempt(target, 9000, "ab12", bad);
        EXPECT_EQ(o->codes, std::vector<int>{kNatTraversalFailed}) << bad;
        target.release();
    }
}

TEST_F(Nat2Peer, OlderUidIsServedByTheSameClass) {
    nat_r nat;
    ASSERT_TRUE(nat.x_new_instance());
    auto o = std::make_shared<outcome>();
    // "nodots" fails the dot check, so a failure arrives with no link made, which shows the older
    // uid gives a working object.
    EXPECT_TRUE(nat->connect(socket_r(), "ab12", "nodots", 1, "", 0, "", 0, 0, sink(o)));
    nat.release();
    ASSERT_TRUE(o->wait_one(3000));
    EXPECT_EQ(o->codes, std::vector<int>{kNatTraversalFailed});
}

// Many attempts of every outcome: one result each, nothing left behind.
TEST_F(Nat2Peer, ManyAttemptsGiveOneResultEachAndLeakNothing) {
    auto s = nat2_settings();
    // The 200 ms limit makes the rounds against the silent server end quickly.
    s.control_deadline_ms = 200;
    set_nat2_settings(s);
    int rounds = 500;
    if (const char* env = std::getenv("PAVO_NAT_SOAK_ROUNDS")) rounds = std::atoi(env);
    traversal_peer::server ok({.camera = camera_mode::connect_to_kit});
    traversal_peer::server fail({.mode = server_mode::fail_after_notify});
    traversal_peer::server silent({.mode = server_mode::silent_after_first_predict});
    {  // warm-up: the event thread and the kit's pool exist from here on
        socket_r t = new_socket();
        attempt(t, ok.port());
        t->close_socket();
        t.release();
    }
    // After the warm-up, the threads and descriptors are counted only once the ok server's log
    // holds at least four records.
    ASSERT_TRUE(ok.wait_for([](auto& l) { return l.size() >= 4; }));
    const int threads = count_entries("/proc/self/task");
    const int fds = count_entries("/proc/self/fd");
    std::vector<std::shared_ptr<outcome>> all;
    for (int i = 0; i < rounds; ++i) {
        // Round i goes to the silent server when i is a multiple of 25, otherwise to the failing
        // one when i is a multiple of 3, otherwise to the ok one; over 500 rounds that is 20
        // silent, 160 failing and 320 ok.
        const uint16_t port = i % 25 == 0 ? silent.port() : (i % 3 == 0 ? fail.port() : ok.port());
        socket_r t = new_socket();
        auto o = attempt(t, port, "soak0001", "127.0.0.1", 7);
        all.push_back(o);
        ASSERT_FALSE(o->codes.empty()) << "attempt " << i;
        t->close_socket();
        t.release();
    }
    // Counted only after every round has run, so a late second code from any attempt is still
    // caught.
    for (auto& o : all) {
        std::lock_guard lock(o->m);
        EXPECT_EQ(o->codes.size(), 1u);
    }
    // Links (REPORT included), traversals and objects all end.
    EXPECT_TRUE(poll_until(
        [] { return nat2_live_links() == 0 && nat2_live_traversals() == 0 && nat2_live_objects() == 0; }, 15000))
        << nat2_live_links() << " links, " << nat2_live_traversals() << " traversals, " << nat2_live_objects()
        << " objects";
    // Two descriptors of slack are allowed over the baseline, while the thread count must match it
    // exactly.
    EXPECT_TRUE(poll_until([&] { return count_entries("/proc/self/fd") <= fds + 2; }, 5000))
        << count_entries("/proc/self/fd") << " vs " << fds;
    EXPECT_EQ(count_entries("/proc/self/task"), threads);
}

}  // namespace
