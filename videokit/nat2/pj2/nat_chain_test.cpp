// The traversal through a real NAT: the kit sits behind a router namespace
// that masquerades its connections; the traversal server and the camera are
// on the router's outer side. Every way in is shown here: our connect to a
// listening camera, simultaneous open (on the kit's loopback and through the
// router), the camera reaching our listener through the router, and the
// connect to the camera's UPnP mapping. Needs root and nft; skips otherwise.
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "testing/ns_test_util.h"
#include "traversal_peer/traversal_peer.h"
#include "videokit_nat2/nat2.h"
#include "videokit_nat2/settings.h"
#include "videokit_runtime/kit_setup.h"

namespace {

using traversal_peer::camera_mode;
using traversal_peer::record;

const std::string kSuffix = std::to_string(getpid());
const std::string kKit = "pnk" + kSuffix, kNat = "pnn" + kSuffix, kPub = "pnp" + kSuffix;
const char* const kPublicIp = "198.18.0.2";
const char* const kNatOuterIp = "198.18.0.1";
const char* const kKitIp = "192.168.50.2";
// The simulated camera's port for simultaneous open: below the ephemeral
// range, so no connection of the kit or the server can take it.
const uint16_t kCameraPort = 24680;

using ns_test::enter;
using ns_test::sh;

// An nftables table in one namespace, removed with the object.
class nft_table {
public:
    nft_table(std::string ns, std::string name, const std::string& body) : ns_(std::move(ns)), name_(std::move(name)) {
        ok_ = sh("ip netns exec " + ns_ + " nft 'add table ip " + name_ + "; " + body + "'");
    }
    ~nft_table() { sh("ip netns exec " + ns_ + " nft delete table ip " + name_); }
    bool ok() const { return ok_; }

private:
    std::string ns_, name_;
    bool ok_ = false;
};

// Bare SYNs to the camera's port are dropped on arrival in `ns`: the kit's
// connect stays in SYN-SENT until the camera opens towards it, whatever the
// timing of either side.
nft_table hold_syns_to_camera(const std::string& ns) {
    return nft_table(ns, "synhold",
                     "add chain ip synhold in { type filter hook input priority 0; }; "
                     "add rule ip synhold in tcp dport " +
                         std::to_string(kCameraPort) + " tcp flags & (syn | ack) == syn drop");
}

class NatChain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            skip_ = "network namespaces need root";
            return;
        }
        if (!sh("command -v nft")) {
            skip_ = "nft (package nftables) is not installed";
            return;
        }
        const std::string K = "ip -n " + kKit + " ", N = "ip -n " + kNat + " ", P = "ip -n " + kPub + " ";
        const bool ok =
            sh("ip netns add " + kKit) && sh("ip netns add " + kNat) && sh("ip netns add " + kPub) &&
            sh(K + "link set lo up") && sh(N + "link set lo up") && sh(P + "link set lo up") &&
            sh(K + "link add k0 type veth peer name n0 netns " + kNat) &&
            sh(N + "link add n1 type veth peer name p0 netns " + kPub) &&
            sh(K + "addr add " + kKitIp + "/24 dev k0") && sh(K + "link set k0 up") &&
            sh(K + "route add default via 192.168.50.1") && sh(N + "addr add 192.168.50.1/24 dev n0") &&
            sh(N + "link set n0 up") && sh(N + "addr add " + kNatOuterIp + "/24 dev n1") && sh(N + "link set n1 up") &&
            sh("ip netns exec " + kNat + " sysctl -w net.ipv4.ip_forward=1") &&
            sh(P + "addr add " + std::string(kPublicIp) + "/24 dev p0") && sh(P + "link set p0 up") &&
            sh("ip netns exec " + kNat +
               " nft 'add table ip nat; add chain ip nat post { type nat hook postrouting priority 100; }; "
               "add rule ip nat post oifname n1 masquerade'");
        if (!ok) skip_ = "could not build the NAT chain of namespaces";
    }
    static void TearDownTestSuite() {
        for (const auto& n : {kKit, kNat, kPub}) sh("ip netns del " + n);
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        saved_ = nat2_settings();
        auto s = saved_;
        s.control_deadline_ms = 5000;
        s.connect_pacing_ms = 1;
        s.log_level = 0;
        s.upnp_enabled = false;
        set_nat2_settings(s);
    }
    void TearDown() override {
        if (skip_.empty()) set_nat2_settings(saved_);
        // Every record the kit sent through the NATs met the record format.
        std::string bad;
        for (auto& v : traversal_peer::take_violations()) bad += v + "\n";
        EXPECT_EQ(bad, "");
    }

    // One attempt from behind the router (the kit's event thread is made there
    // by the first attempt of the run) against the server at server_ip;
    // answers the codes delivered.
    static std::vector<int> attempt(socket_r target, const char* server_ip, uint16_t port, const char* serial) {
        EXPECT_TRUE(enter(kKit));
        kit_setup();
        std::mutex m;
        std::condition_variable cv;
        std::vector<int> codes;
        bas::callback<void(int, socket_r)> cb([&](int code, socket_r) {
            std::lock_guard lock(m);
            codes.push_back(code);
            cv.notify_all();
        });
        nat2_r nat;
        EXPECT_TRUE(nat.x_new_instance());
        nat->connect(target, serial, server_ip, port, "", 0, "", 0, 5, cb);
        nat.release();
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !codes.empty(); }));
        auto out = codes;
        lock.unlock();
        cb.release();
        return out;
    }

    // The winning socket reaches the camera, which echoes.
    static void expect_echo(socket_r target, const char* text) {
        const size_t n = std::strlen(text);
        EXPECT_EQ(target->write(text, n), n);
        std::string back(n, '\0');
        EXPECT_EQ(target->read(back.data(), n), n);
        EXPECT_EQ(back, text);
    }

    static socket_r new_socket() {
        socket_r s;
        EXPECT_TRUE(s.x_new_instance());
        return s;
    }

    static std::string skip_;
    nat2_settings_t saved_;
};
std::string NatChain::skip_;

TEST_F(NatChain, TraversalThroughMasquerade) {
    struct row {
        camera_mode mode;
        int nat2_win_counts::*way;
    };
    for (const row r : {row{camera_mode::listen_predicted, &nat2_win_counts::connected},
                        row{camera_mode::upnp, &nat2_win_counts::upnp}}) {
        // The peer's thread lives on the outer side, the kit behind the router.
        ASSERT_TRUE(enter(kPub));
        traversal_peer::server srv({.bind_ip = kPublicIp, .camera = r.mode});
        const nat2_win_counts before = nat2_wins();
        socket_r target = new_socket();
        ASSERT_EQ(attempt(target, kPublicIp, srv.port(), "chain001"), std::vector<int>{0});
        EXPECT_EQ(nat2_wins().*r.way, before.*r.way + 1);
        // The server saw the router's outer address on both PREDICTs, from one mapping.
        const auto log = srv.log();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0].from.ip, kNatOuterIp);
        EXPECT_EQ(log[1].from.ip, kNatOuterIp);
        EXPECT_EQ(log[0].from.port, log[1].from.port);
        record notify;
        for (auto& x : log)
            if (x.type == 0x8004) notify = x;
        EXPECT_EQ(notify.local.ip, kKitIp);
        EXPECT_EQ(notify.predict.ip, kNatOuterIp);
        EXPECT_EQ(notify.predict_delta, 0);
        expect_echo(target, "through");
        target->close_socket();
        target.release();
    }
}

// The camera has no listener and our SYN never reaches it: the connection can
// only come up by both ends opening at once, the camera's SYN meeting our
// connect in SYN-SENT. Once on the kit's own loopback, once with the camera on
// the router's outer side, where its SYN enters through our NAT mapping.
TEST_F(NatChain, SimultaneousOpenOnLoopbackAndThroughTheRouter) {
    struct row {
        const char* name;
        std::string camera_ns;
        const char* server_ip;
        const char* kit_seen_as;  // where the camera sees our SYN come from
    };
    const row rows[] = {
        {"loopback", kKit, "127.0.0.1", "127.0.0.1"},
        {"through the router", kPub, kPublicIp, kNatOuterIp},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        nft_table hold = hold_syns_to_camera(r.camera_ns);
        ASSERT_TRUE(hold.ok());
        ASSERT_TRUE(enter(r.camera_ns));
        traversal_peer::server srv(
            {.bind_ip = r.server_ip, .camera = camera_mode::simultaneous_open, .camera_port = kCameraPort});
        const nat2_win_counts before = nat2_wins();
        socket_r target = new_socket();
        ASSERT_EQ(attempt(target, r.server_ip, srv.port(), "simul001"), std::vector<int>{0});
        const nat2_win_counts after = nat2_wins();
        EXPECT_EQ(after.connected, before.connected + 1);
        EXPECT_EQ(after.accepted, before.accepted);
        EXPECT_TRUE(srv.camera_connected());
        EXPECT_EQ(srv.camera_syn_from().ip, r.kit_seen_as);
        // Our SYN left from the control link's own port, which the server saw
        // (behind the router: the mapping the router kept for it).
        const auto log = srv.log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(srv.camera_syn_from().port, log[0].from.port);
        expect_echo(target, "simultaneous");
        EXPECT_EQ(srv.camera_received(), "simultaneous");
        target->close_socket();
        target.release();
    }
}

// The camera reaches our listener through the router: the router forwards
// connections from outside to the kit's host (a "DMZ host"), and the camera
// dials our predicted address, the router's outer one.
TEST_F(NatChain, CameraReachesOurListenerThroughTheRouter) {
    nft_table dmz(kNat, "dmz",
                  "add chain ip dmz pre { type nat hook prerouting priority -100; }; "
                  "add rule ip dmz pre iifname n1 tcp dport 1024-65535 dnat to " +
                      std::string(kKitIp));
    ASSERT_TRUE(dmz.ok());
    ASSERT_TRUE(enter(kPub));
    traversal_peer::server srv({.bind_ip = kPublicIp, .camera = camera_mode::connect_to_kit});
    const nat2_win_counts before = nat2_wins();
    socket_r target = new_socket();
    ASSERT_EQ(attempt(target, kPublicIp, srv.port(), "accept01"), std::vector<int>{0});
    const nat2_win_counts after = nat2_wins();
    EXPECT_EQ(after.accepted, before.accepted + 1);
    EXPECT_EQ(after.connected, before.connected);
    EXPECT_TRUE(srv.camera_connected());
    expect_echo(target, "reached");
    EXPECT_EQ(srv.camera_received(), "reached");
    target->close_socket();
    target.release();
}

}  // namespace
