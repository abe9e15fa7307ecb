// The device search on a simulated LAN: a kit namespace whose bridge "en0"
// joins two camera namespaces. Needs root (network namespaces); skips otherwise.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "lan_camera.h"
#include "videokit_runtime/kit_setup.h"
#include "testing/search_test_clock.h"
#include "videokit_utility/device_search.h"

namespace {

// The process id in each namespace name keeps concurrent runs from colliding.
const std::string kSuffix = std::to_string(getpid());
const std::string kKit = "pvk" + kSuffix, kCamA = "pva" + kSuffix, kCamB = "pvb" + kSuffix;

// Runs a shell command with its output discarded and reports whether it exited with status 0.
bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Collects delivered replies under m. wait returns true once at least n have arrived, or false
// after ms milliseconds.
struct replies {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<_DEVICE_SEARCH_RES_INL, int>> got;
    bool wait(size_t n, int ms) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
    }
    size_t size() {
        std::lock_guard lock(m);
        return got.size();
    }
};

class DeviceSearchLan : public ::testing::Test {
protected:
    // Any failing step sets skip_, so every test skips with the reason instead of failing; the &&
    // chain stops at the first failed command.
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            skip_ = "network namespaces need root";
            return;
        }
        const std::string K = "ip -n " + kKit + " ";
        const bool ok = sh("ip netns add " + kKit) && sh("ip netns add " + kCamA) && sh("ip netns add " + kCamB) &&
                        sh(K + "link set lo up") &&
                        sh(K + "link add en0 type bridge mcast_snooping 0") &&
                        sh(K + "addr add 192.168.77.2/24 dev en0") && sh(K + "link set en0 up") &&
                        sh(K + "route add default via 192.168.77.1") &&
                        sh(K + "link add va type veth peer name eth0 netns " + kCamA) &&
                        sh(K + "link add vb type veth peer name eth0 netns " + kCamB) &&
                        sh(K + "link set va master en0 up") && sh(K + "link set vb master en0 up") &&
                        sh("ip -n " + kCamA + " addr add 192.168.77.10/24 dev eth0") &&
                        sh("ip -n " + kCamA + " link set eth0 up") &&
                        sh("ip -n " + kCamB + " addr add 192.168.77.11/24 dev eth0") &&
                        sh("ip -n " + kCamB + " link set eth0 up");
        if (!ok) {
            skip_ = "could not build the namespaces (ip netns, veth, bridge)";
            return;
        }
        // This thread, and so the kit's workers made from here on, live in
        // the kit namespace.
        const int fd = ::open(("/run/netns/" + kKit).c_str(), O_RDONLY);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            skip_ = "could not enter the kit namespace";
            return;
        }
        ::close(fd);
        // kit_setup runs only after setns, so the workers it starts are in the kit namespace.
        kit_setup();
    }
    static void TearDownTestSuite() {
        // Deletion runs even when setup failed part way; sh discards the errors.
        for (const auto& n : {kKit, kCamA, kCamB}) sh("ip netns del " + n);
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        // The settings are restored in TearDown, so each test leaves the global search settings as
        // it found them.
        saved_ = search_settings();
        auto s = saved_;
        s.key_constant = "PavoSearch";
        s.interface_name = "";  // the default route's: en0
        // The fixed clock makes the Time element in the configuration text known in advance.
        s.clock = &lan_test::fixed_search_time;
        set_search_settings(s);
    }
    void TearDown() override {
        // Restores only when SetUp got past the skip and saved the settings.
        if (skip_.empty()) set_search_settings(saved_);
    }

    static std::string skip_;
    search_settings_t saved_;
};
std::string DeviceSearchLan::skip_;

// Ends each line with a break, so an empty list compares equal to the empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (auto& l : lines) s += l + "\n";
    return s;
}

// The callback holds the shared replies, so they outlive the search; notifying after the lock is
// released wakes wait.
bas::callback<void(_DEVICE_SEARCH_RES_INL, int)> collect(std::shared_ptr<replies> r) {
    return bas::callback<void(_DEVICE_SEARCH_RES_INL, int)>([r](_DEVICE_SEARCH_RES_INL rec, int code) {
        {
            std::lock_guard lock(r->m);
            r->got.emplace_back(rec, code);
        }
        r->cv.notify_all();
    });
}

TEST_F(DeviceSearchLan, SearchResetAndConfigurationOnTheLan) {
    lan_test::lan_camera a(kCamA, "192.168.77.10", "Hall", "SNA"), b(kCamB, "192.168.77.11", "Yard", "SNB");
    auto r = std::make_shared<replies>();
    auto cb = collect(r);
    device_search_r ds;
    ASSERT_TRUE(ds.x_new_instance());
    // Before init every call answers 1.
    EXPECT_EQ(ds->search(), 1) << "not initialised";
    // Mode 0 opens both endpoints, and interval 1 is the one-second repeat awaited below; a second
    // init answers 1.
    ASSERT_EQ(ds->init({0, nullptr, nullptr, nullptr, 1, cb}), 0);
    EXPECT_EQ(ds->init({0, nullptr, nullptr, nullptr, 1, cb}), 1);

    // Search: both cameras answer on both paths.
    ASSERT_EQ(ds->search(), 0);
    // Two cameras on two paths give four replies.
    ASSERT_TRUE(r->wait(4, 5000)) << r->size() << " replies";
    int from_a = 0, from_b = 0;
    {
        std::lock_guard lock(r->m);
        for (auto& [rec, code] : r->got) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(static_cast<int>(rec.port), 554);
            if (std::string(rec.SN) == "SNA") {
                ++from_a;
                EXPECT_STREQ(rec.IP, "192.168.77.10");
                EXPECT_STREQ(rec.sender, "192.168.77.10");
                EXPECT_STREQ(rec.DevName, "Hall");
            } else if (std::string(rec.SN) == "SNB") {
                ++from_b;
                EXPECT_STREQ(rec.sender, "192.168.77.11");
            }
        }
    }
    EXPECT_EQ(from_a, 2);
    EXPECT_EQ(from_b, 2);
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
    // The multicast search carries the kit's address, mask and gateway, while the broadcast search
    // carries only the order.
    const std::string multicast_search = decl +
                                         "<Message>\n    <Order>DevConfig</Order>\n    <IP>192.168.77.2</IP>\n"
                                         "    <MASK>255.255.255.0</MASK>\n    <GATEWAY>192.168.77.1</GATEWAY>\n</Message>\n";
    const std::string broadcast_search = decl + "<Message>\n    <Order>DevConfig</Order>\n</Message>\n";

    // Reset and configuration go once on each path.
    char sn[] = "SNA", set_ip[] = "192.168.77.20", ip[] = "192.168.77.10", mac[] = "00:11";
    ASSERT_EQ(ds->reset_ip({sn, nullptr, set_ip, nullptr, nullptr}), 0);
    _CONFIG_SN_LOT_UPDATE_INFO config{ip, mac, nullptr, 0, sn, nullptr, nullptr, 0, nullptr, nullptr};
    ASSERT_EQ(ds->config_info(config), 0);
    // Fields given as nullptr print as empty elements, as CONFLICTIP, SETMASK and SETGATEWAY show.
    const std::string reset = decl +
                              "<Message>\n    <Order>DevConfig</Order>\n    <IP>192.168.77.2</IP>\n"
                              "    <MASK>255.255.255.0</MASK>\n    <GATEWAY>192.168.77.1</GATEWAY>\n    <SN>SNA</SN>\n"
                              "    <CONFLICTIP />\n    <SETIP>192.168.77.20</SETIP>\n    <SETMASK />\n"
                              "    <SETGATEWAY />\n</Message>\n";
    const std::string conf = decl +
                             "<Message>\n    <Order>SetConfig</Order>\n    <IP>192.168.77.10</IP>\n    <Mac>00:11</Mac>\n"
                             "    <WifiMac />\n    <SN>SNA</SN>\n    <DevKey />\n    <Time>20240102030405</Time>\n"
                             "    <Key>3262B8D70E111E68B34A924254C85B20</Key>\n</Message>\n";
    // The broadcast search repeats every second: wait for two more of them,
    // so that a repeated reset or configuration would have shown too.
    auto count = [&](const std::string& path, const std::string& text) {
        int n = 0;
        for (auto& d : a.received()) n += d.path == path && d.text == text;
        return n;
    };
    // Six seconds leave room for three one-second repeats; each wait is capped at 500 ms, so the
    // deadline is checked often.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (count("broadcast", broadcast_search) < 3 && std::chrono::steady_clock::now() < until)
        a.wait_received(a.received().size() + 1, std::chrono::milliseconds(500));
    EXPECT_GE(count("broadcast", broadcast_search), 3) << "the search repeats every interval";
    EXPECT_EQ(count("multicast", multicast_search), 1) << "the multicast search goes once";
    EXPECT_EQ(count("broadcast", reset), 1);
    EXPECT_EQ(count("multicast", reset), 1);
    EXPECT_EQ(count("broadcast", conf), 1);
    EXPECT_EQ(count("multicast", conf), 1);
    for (auto& d : a.received()) EXPECT_TRUE(d.text.find('\0') == std::string::npos) << "no terminating zero is sent";
    EXPECT_EQ(joined(a.violations()), "");
    EXPECT_EQ(joined(b.violations()), "");

    // After uninit nothing more is delivered.
    EXPECT_EQ(ds->uninit(), 0);
    const size_t before = r->size();
    // Each camera sends a reply to the kit address; after uninit the closed flag drops it, so none
    // arrives within 300 ms.
    a.reply_now("192.168.77.2");
    b.reply_now("192.168.77.2");
    EXPECT_FALSE(r->wait(before + 1, 300));
    EXPECT_EQ(ds->uninit(), 1);
    ds.release();
}

TEST_F(DeviceSearchLan, SingleTransportModes) {
    lan_test::lan_camera a(kCamA, "192.168.77.10", "Hall", "SNA");
    // Mode 1 and mode 2 each open one endpoint, so one camera answers exactly once.
    for (uint32_t mode : {1u, 2u}) {
        auto r = std::make_shared<replies>();
        auto cb = collect(r);
        device_search_r ds;
        ASSERT_TRUE(ds.x_new_instance());
        ASSERT_EQ(ds->init({mode, nullptr, nullptr, nullptr, 0, cb}), 0);
        ASSERT_EQ(ds->search(), 0);
        ASSERT_TRUE(r->wait(1, 5000)) << mode;
        EXPECT_FALSE(r->wait(2, 200)) << "one path, one camera: one reply";
        EXPECT_EQ(ds->uninit(), 0);
        ds.release();
    }
    EXPECT_EQ(joined(a.violations()), "");
}

// Each reply form a camera sends is read value by value: a zero byte ends only
// its value, a truncated reply gives what it holds, bare values lose their
// first and last character as every value does.
TEST_F(DeviceSearchLan, ReplyFormsAreReadValueByValue) {
    using lan_test::reply_form;
    lan_test::lan_camera a(kCamA, "192.168.77.10", "Hall", "SNA");
    struct row {
        const char* name;
        reply_form form;
        const char* dev_name;
        const char* sn;
        int channels;
        const char* mac;
    };
    const row rows[] = {
        {"bracketed", reply_form::bracketed, "Hall", "SNA", 1, "00:11:22:33:44:55"},
        {"declared", reply_form::declared, "Hall", "SNA", 1, "00:11:22:33:44:55"},
        {"bare", reply_form::bare, "al", "N", 0, "0:11:22:33:44:5"},
        {"zero in the name", reply_form::zero_in_name, "Hall", "SNA", 1, "00:11:22:33:44:55"},
        {"truncated", reply_form::truncated, "Hall", "SNA", 0, ""},
    };
    for (const auto& r : rows) {
        a.set_reply_form(r.form);
        auto got = std::make_shared<replies>();
        auto cb = collect(got);
        device_search_r ds;
        ASSERT_TRUE(ds.x_new_instance());
        // Mode 1 uses only the broadcast endpoint, and interval 60 keeps repeats out of the wait.
        ASSERT_EQ(ds->init({1, nullptr, nullptr, nullptr, 60, cb}), 0);
        ASSERT_EQ(ds->search(), 0);
        ASSERT_TRUE(got->wait(1, 5000)) << r.name << ": no reply delivered";
        {
            std::lock_guard lock(got->m);
            const auto& [rec, code] = got->got.front();
            EXPECT_EQ(code, 0) << r.name;
            EXPECT_STREQ(rec.DevName, r.dev_name) << r.name;
            EXPECT_STREQ(rec.SN, r.sn) << r.name;
            EXPECT_STREQ(rec.IP, "192.168.77.10") << r.name;
            EXPECT_EQ(static_cast<int>(rec.port), 554) << r.name;
            EXPECT_EQ(static_cast<int>(rec.VideoChannel), r.channels) << r.name;
            EXPECT_STREQ(rec.Mac, r.mac) << r.name;
            EXPECT_STREQ(rec.sender, "192.168.77.10") << r.name;
        }
        EXPECT_EQ(ds->uninit(), 0);
        ds.release();
    }
    EXPECT_EQ(joined(a.violations()), "");
}

// Without a usable interface init fails and the object is closed until uninit.
TEST(DeviceSearch, InitWithoutInterfaceClosesTheObject) {
    kit_setup();
    auto saved = search_settings();
    auto s = saved;
    // A route file that does not exist leaves no usable interface, so init answers
    // kSearchNoInterface.
    s.route_file = "/nonexistent/route";
    set_search_settings(s);
    device_search_r ds;
    ASSERT_TRUE(ds.x_new_instance());
    EXPECT_EQ(ds->search(), 1);
    EXPECT_EQ(ds->uninit(), 1);
    EXPECT_EQ(ds->init({0, nullptr, nullptr, nullptr, 0, nullptr}), kSearchNoInterface);
    // The failed init still created the impl, so a second init answers 1 and the calls below
    // answer 0 while sending nothing.
    EXPECT_EQ(ds->init({0, nullptr, nullptr, nullptr, 0, nullptr}), 1);
    EXPECT_EQ(ds->search(), 0);
    EXPECT_EQ(ds->reset_ip({}), 0);
    EXPECT_EQ(ds->config_info({}), 0);
    EXPECT_EQ(ds->uninit(), 0);
    EXPECT_EQ(ds->uninit(), 1);
    ds.release();
    set_search_settings(saved);
}

}  // namespace
