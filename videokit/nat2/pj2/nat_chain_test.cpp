// The traversal through a real NAT: the kit sits behind a router namespace
// that masquerades its connections; the traversal server and the camera are
// on the router's outer side. Needs root and nft; skips otherwise.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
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

using ns_test::enter;
using ns_test::sh;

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
            sh(K + "addr add 192.168.50.2/24 dev k0") && sh(K + "link set k0 up") &&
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
    }
    static std::string skip_;
};
std::string NatChain::skip_;

TEST_F(NatChain, TraversalThroughMasquerade) {
    auto s = nat2_settings();
    s.control_deadline_ms = 5000;
    s.connect_pacing_ms = 1;
    s.log_level = 0;
    s.upnp_enabled = false;
    set_nat2_settings(s);
    for (camera_mode mode : {camera_mode::listen_predicted, camera_mode::upnp}) {
        // The peer's thread lives on the outer side, the kit (and its event
        // thread, made by the first attempt) behind the router.
        ASSERT_TRUE(enter(kPub));
        traversal_peer::server srv({.bind_ip = kPublicIp, .camera = mode});
        ASSERT_TRUE(enter(kKit));
        kit_setup();
        socket_r target;
        ASSERT_TRUE(target.x_new_instance());
        std::mutex m;
        std::condition_variable cv;
        std::vector<int> codes;
        bas::callback<void(int, socket_r)> cb([&](int code, socket_r) {
            std::lock_guard lock(m);
            codes.push_back(code);
            cv.notify_all();
        });
        nat2_r nat;
        ASSERT_TRUE(nat.x_new_instance());
        nat->connect(target, "chain001", kPublicIp, srv.port(), "", 0, "", 0, 5, cb);
        nat.release();
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !codes.empty(); }));
        }
        ASSERT_EQ(codes, std::vector<int>{0});
        // The server saw the router's outer address on both PREDICTs, from one mapping.
        const auto log = srv.log();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0].from.ip, kNatOuterIp);
        EXPECT_EQ(log[1].from.ip, kNatOuterIp);
        EXPECT_EQ(log[0].from.port, log[1].from.port);
        record notify;
        for (auto& r : log)
            if (r.type == 0x8004) notify = r;
        EXPECT_EQ(notify.local.ip, "192.168.50.2");
        EXPECT_EQ(notify.predict.ip, kNatOuterIp);
        EXPECT_EQ(notify.predict_delta, 0);
        EXPECT_EQ(target->write("through", 7), 7u);
        char back[8] = {};
        EXPECT_EQ(target->read(back, 7), 7u);
        EXPECT_STREQ(back, "through");
        target->close_socket();
        target.release();
        cb.release();
    }
}

}  // namespace
