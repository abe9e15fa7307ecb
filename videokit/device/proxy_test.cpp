// The device proxy against the camera and relay peers on loopback, driven the
// way the kit's C entries drive it: offers, then blocking waits on
// bas::TAsynWaiter, a plain C frame function, and time limits scaled down.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include "peers_camera/camera_peer.h"
#include "peers_camera/relay_peer.h"
#include "videokit_device/proxy.h"
#include "videokit_device/settings.h"
#include "videokit_runtime/kit_setup.h"
#include "videokit_runtime/timer.h"

namespace {

using namespace std::chrono_literals;
using peers::camera::BlackHoleAddress;
using peers::camera::CameraPeer;
using peers::camera::CameraSettings;
using peers::camera::RefusingAddress;
using peers::camera::RelayMode;
using peers::camera::RelayPeer;
using peers::camera::RelaySettings;
using clock_type = std::chrono::steady_clock;

constexpr int32_t kWaitMs = 10000;  // every blocking wait of a test is bounded

template <class T>
T val(T v) {
    return v;
}

// What the C frame function saw, filled from kit threads.
struct FrameSink {
    std::mutex m;
    std::condition_variable cv;
    int frames = 0;
    std::vector<unsigned> errors;  // statuses of null records
    PROTO_FRAME_HEAD_ first{};
    std::string first_payload;

    bool wait(const std::function<bool()>& pred, std::chrono::milliseconds t = 10s) {
        std::unique_lock l(m);
        return cv.wait_for(l, t, pred);
    }
};

// The application's frame function, as the C interface declares it.
void frame_function(void* user, PROTO_FRAME_DATA_* rec, unsigned int status) {
    auto* sink = static_cast<FrameSink*>(user);
    std::lock_guard l(sink->m);
    if (!rec) {
        sink->errors.push_back(status);
    } else {
        if (sink->frames == 0 && rec->length >= 16) {
            std::memcpy(&sink->first, rec->data, 16);
            sink->first_payload.assign(static_cast<const char*>(rec->data) + 16, rec->length - 16);
        }
        ++sink->frames;
    }
    sink->cv.notify_all();
}

bas::callback<void(PROTO_FRAME_DATA_*, int)> frame_callback(FrameSink& sink) {
    return bas::bind(&frame_function, &sink);
}

// Closes a viewer's or listener's request and returns once its strand has run
// the close. From this thread the close is only queued there, and a frame
// queued before it still reaches the request's frame function: the sink must
// not go before that.
template <class C>
void close_request(retained<C*>& cmd) {
    if (!cmd) return;
    const std::optional<net::strand_t> strand = cmd->strand;
    cmd->close();
    cmd.reset();
    if (!strand || !*strand) return;  // closed right here
    auto passed = std::make_shared<std::promise<void>>();
    std::future<void> done = passed->get_future();
    net::post(*strand, [passed] { passed->set_value(); });
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready)
        << "the strand never got past the close";
}

size_t open_descriptors() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

size_t thread_count() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// One device as the C interface holds it.
struct Device {
    pu_proxy_t* proxy = pu_proxy_t::create();

    ~Device() { disconnect(); }

    // Fills the records and starts the login; the start answer.
    int connect(const CameraSettings& cs, uint16_t port_1, uint16_t port_2 = 0, uint16_t relay = 0, int policy = 4,
                int mask = 7) {
        EXPECT_TRUE(proxy->set_auth_info(cs.user_name.c_str(), cs.password.c_str(), cs.serial.c_str(), 1));
        EXPECT_TRUE(proxy->set_connect_info(port_1 ? "127.0.0.1" : nullptr, port_1, port_2 ? "127.0.0.1" : nullptr,
                                            port_2, nullptr, 0, nullptr, 0, relay ? "127.0.0.1" : nullptr, relay,
                                            cs.serial.c_str(), policy, 1, mask));
        return start();
    }
    int start() {
        bas::TAsynWaiter<void(int)> w;
        proxy->start_auth(bas::callback<void(int)>(w));
        if (w.wait(kWaitMs) != 0) return -1;
        return w.v1();
    }
    void disconnect() {
        if (!proxy) return;
        proxy->close();
        proxy->release();
        proxy = nullptr;
    }

    // Runs f on the proxy's strand and waits for it.
    template <class F>
    auto on_strand(F f) {
        std::packaged_task<decltype(f())()> task(f);
        auto result = task.get_future();
        net::post(proxy->strand(), [&task] { task(); });
        return result.get();
    }
};

CameraSettings fast_camera(int version = 2) {
    CameraSettings s;
    s.protocol_version = version;
    s.video_frames = 6;
    s.video_interval_ms = 5;
    s.audio_interval_ms = 5;
    return s;
}

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit_setup();
        saved_ = device_settings();
        device_settings_t s = saved_;
        s.connect_timeout_ms = 300;
        s.login_timeout_ms = 400;
        s.command_idle_ms = 300;
        s.command_check_ms = 50;
        s.login_retry_ms = 100;
        s.link_wait_ms = 2000;
        set_device_settings(s);
    }
    void TearDown() override {
        set_device_settings(saved_);
        // Proxies go away once closed and released (destruction may still be queued).
        EXPECT_TRUE(pu_proxy_t::wait_none_alive(5000));
    }
    device_settings_t saved_;
};

// ----- start -----

TEST_F(ProxyTest, ConnectAnswersZeroOnceBoundAndASecondStartIsRefused) {
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start()) << cam.error();
    Device dev;
    std::atomic<unsigned> status{1};
    dev.proxy->status_event = [&](unsigned e, int type) {
        if (e == 0) status = static_cast<unsigned>(type);
    };
    EXPECT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    EXPECT_EQ(status.load(), 1u);  // reported as a direct connection
    // The placeholder that started the login is gone; the one protocol-2 port is bound.
    EXPECT_EQ(dev.on_strand([&] { return dev.proxy->i_command_count(); }), 0u);
    EXPECT_TRUE(dev.on_strand([&] { return dev.proxy->i_has_v2_port() && !dev.proxy->i_should_inform(); }));
    // A second start on a proxy with a listed command is refused at once.
    dev.proxy->get_device_info([](PROTO_DEV_INFO_RESP_, int) {});
    cam.set_silent(true);
    bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> keep_listed;
    dev.proxy->get_device_info(bas::callback<void(PROTO_DEV_INFO_RESP_, int)>(keep_listed));
    EXPECT_EQ(dev.start(), 0x40900103);
    EXPECT_EQ(cam.stats().logins_ok, 1);
}

struct FailedStartCase {
    const char* name;
    int target;  // 1 camera with a wrong password, 2 refusing address, 3 black hole, 4 nothing to try
    int expected;
    bool after_limit;
};

class FailedStartTest : public ProxyTest, public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailedStartTest, AnswersTheLoginErrorOnce) {
    const FailedStartCase& c = GetParam();
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start());
    RefusingAddress refusing;
    BlackHoleAddress hole;
    CameraSettings cs = cam.settings();
    if (c.target == 1) cs.password = "wrong";
    uint16_t port = c.target == 1 ? cam.port() : c.target == 2 ? refusing.port() : c.target == 3 ? hole.port() : 0;
    Device dev;
    std::atomic<int> answers{0};
    std::atomic<int> code{0};
    auto t0 = clock_type::now();
    dev.proxy->set_auth_info(cs.user_name.c_str(), cs.password.c_str(), cs.serial.c_str(), 1);
    dev.proxy->set_connect_info(port ? "127.0.0.1" : nullptr, port, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                cs.serial.c_str(), 4, 1, 7);
    bas::TAsynWaiter<void(int)> w;
    bas::callback<void(int)> answered(w);
    dev.proxy->start_auth([&, answered](int e) {
        code = e;
        ++answers;
        answered(e);
    });
    ASSERT_EQ(w.wait(kWaitMs), 0);
    auto elapsed = clock_type::now() - t0;
    EXPECT_EQ(code.load(), c.expected);
    if (c.after_limit) {
        EXPECT_GE(elapsed, 300ms);
    }
    if (c.target == 1) {
        // No retry was armed while the answer was pending. A stream listed now gets
        // the next failure, and that one (answer given) arms the retry, again and
        // again while the stream keeps a viewer.
        EXPECT_EQ(cam.stats().logins_refused, 1);
        FrameSink sink;
        auto v = dev.proxy->open_real_time_video({0, 1, 0}, {}, frame_callback(sink));
        bas::TAsynWaiter<void(PROTO_OPEN_RTV_RESP_, int)> opened;
        bas::callback<void(PROTO_OPEN_RTV_RESP_, int)> cb(opened);
        v->request_open([cb](PROTO_OPEN_RTV_RESP_ r, int s) { cb(r, s); }, true, 2000);
        ASSERT_EQ(opened.wait(kWaitMs), 0);
        EXPECT_EQ(opened.v2(), 0x40900103);
        EXPECT_TRUE(cam.wait_for([](const auto& s) { return s.logins_refused >= 3; }));
        v->close();
    }
    EXPECT_EQ(answers.load(), 1);
}

void PrintTo(const FailedStartCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStartTest,
    ::testing::Values(FailedStartCase{"wrong_password", 1, 0x40900103, false},
                      FailedStartCase{"refused_address", 2, 0x40900105, false},
                      FailedStartCase{"black_holed_address", 3, 0x40900105, true},
                      FailedStartCase{"nothing_to_try", 4, 0x40900105, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxyTest, RelayIsUsedAtOnceWhileTheDirectAddressIsBlackHoled) {
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start());
    RelaySettings rs;
    rs.mode = RelayMode::redirect;
    rs.redirect = {"127.0.0.1", cam.port(), "", 0};
    RelayPeer relay(rs);
    ASSERT_TRUE(relay.start());
    BlackHoleAddress hole;
    Device dev;
    std::atomic<int> type{0};
    dev.proxy->status_event = [&](unsigned e, int t) {
        if (e == 0 && type == 0) type = t;
    };
    auto t0 = clock_type::now();
    EXPECT_EQ(dev.connect(cam.settings(), hole.port(), 0, relay.port()), 0);
    EXPECT_LT(clock_type::now() - t0, 300ms);  // not held back by the direct attempt's limit
    EXPECT_EQ(type.load(), 3);
    bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
    dev.proxy->get_device_info(bas::callback<void(PROTO_DEV_INFO_RESP_, int)>(w));
    ASSERT_EQ(w.wait(kWaitMs), 0);
    EXPECT_EQ(w.v2(), 0);
}

// ----- the records the offers fill -----

TEST_F(ProxyTest, OffersRefuseOverlongTextsAndChangeNothing) {
    Device dev;
    const std::string s255(255, 'u'), s256(256, 'u'), p49(49, 'p'), p50(50, 'p'), k32(32, 'k'), k33(33, 'k');
    const std::string sn13(13, 'S'), sn14(14, 'S'), a49(49, 'a'), a50(50, 'a');
    EXPECT_TRUE(dev.proxy->set_auth_info(s255.c_str(), p49.c_str(), sn13.c_str(), 0));
    EXPECT_FALSE(dev.proxy->set_auth_info(s256.c_str(), nullptr, nullptr, 0));
    EXPECT_FALSE(dev.proxy->set_auth_info(nullptr, p50.c_str(), nullptr, 0));
    EXPECT_FALSE(dev.proxy->set_auth_info(nullptr, nullptr, sn14.c_str(), 0));
    EXPECT_TRUE(dev.proxy->set_auth_info(k32.c_str(), sn13.c_str(), 0));
    EXPECT_FALSE(dev.proxy->set_auth_info(k33.c_str(), nullptr, 0));
    EXPECT_TRUE(dev.proxy->set_connect_info(a49.c_str(), 1, nullptr, 2, nullptr, 0, nullptr, 0, nullptr, 0,
                                            sn13.c_str(), 4, 1, 7));
    EXPECT_FALSE(dev.proxy->set_connect_info(a50.c_str(), 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                             4, 1, 7));
    EXPECT_FALSE(dev.proxy->set_connect_info(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                             sn14.c_str(), 4, 1, 7));
    EXPECT_FALSE(dev.proxy->set_flow_statistics_info(nullptr, "x"));
    EXPECT_FALSE(dev.proxy->set_flow_statistics_info("x", nullptr));
}

TEST_F(ProxyTest, LoginCarriesTheLatestCredentialsAndCutStatisticsTexts) {
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start());
    const CameraSettings& cs = cam.settings();
    Device dev;
    // A longer password first, then the right one: nothing of the first may remain.
    ASSERT_TRUE(dev.proxy->set_auth_info(cs.user_name.c_str(), (cs.password + "-and-more").c_str(), nullptr, 1));
    ASSERT_TRUE(dev.proxy->set_auth_info(nullptr, cs.password.c_str(), cs.serial.c_str(), 1));
    ASSERT_TRUE(dev.proxy->set_flow_statistics_info(std::string(60, 'w').c_str(), "viewer"));
    ASSERT_TRUE(dev.proxy->set_connect_info("127.0.0.1", cam.port(), nullptr, 9, nullptr, 0, nullptr, 0, nullptr, 0,
                                            cs.serial.c_str(), 4, 1, 7));
    ASSERT_EQ(dev.start(), 0);
    auto bodies = cam.stats().login_bodies;
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("<WebUrl>" + std::string(49, 'w') + "</WebUrl>"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[0].find("<UserName>viewer</UserName>"), std::string::npos);
}

// ----- commands -----

TEST_F(ProxyTest, DeviceInformationReachesTheCaller) {
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start());
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
    dev.proxy->get_device_info(bas::callback<void(PROTO_DEV_INFO_RESP_, int)>(w));
    ASSERT_EQ(w.wait(kWaitMs), 0);
    EXPECT_EQ(w.v2(), 0);
    const PROTO_DEV_INFO_RESP_& info = w.v1();
    EXPECT_STREQ(info.dev_name, "Pavo Camera");
    EXPECT_EQ(val(info.total_channel), 2u);
    ASSERT_NE(val(info.channels), nullptr);
    EXPECT_STREQ(info.channels[1]->channel_name, "Hall");
    // Answered once, the command leaves the list.
    EXPECT_TRUE(cam.wait_for([&](const auto&) { return dev.on_strand([&] { return dev.proxy->i_command_count(); }) == 0; }));
}

struct Viewer {
    FrameSink sink;
    pu_proxy_t::video_ptr cmd;
    int open(pu_proxy_t* proxy, PROTO_OPEN_RTV_REQ_ key, PROTO_OPEN_RTV_RESP_* out = nullptr) {
        cmd = proxy->open_real_time_video(key, {}, frame_callback(sink));
        return restart(out);
    }
    // The same viewer opens again (after a stop or a refusal).
    int restart(PROTO_OPEN_RTV_RESP_* out = nullptr) {
        bas::TAsynWaiter<void(PROTO_OPEN_RTV_RESP_, int)> w;
        bas::callback<void(PROTO_OPEN_RTV_RESP_, int)> cb(w);
        cmd->request_open([cb](PROTO_OPEN_RTV_RESP_ r, int s) { cb(r, s); }, true, 2000);
        if (w.wait(kWaitMs) != 0) return -1;
        if (out) *out = w.v1();
        return w.v2();
    }
    // A viewer left running is closed when it goes, before its sink.
    ~Viewer() { close(); }
    unsigned stop() {
        bas::TAsynWaiter<void(unsigned)> w;
        bas::callback<void(unsigned)> cb(w);
        cmd->request_close([cb](unsigned s) { cb(s); });
        return w.wait(kWaitMs) == 0 ? w.v1() : 0xFFFFFFFFu;
    }
    // No frame reaches the sink once this returns.
    void close() { close_request(cmd); }
    bool wait_frames(int n) {
        return sink.wait([&] { return sink.frames >= n; });
    }
    int frames() {
        std::lock_guard l(sink.m);
        return sink.frames;
    }
};

// A listener as the C interface holds one: opened with a wait for its result.
struct Listener {
    FrameSink sink;
    pu_proxy_t::audio_ptr cmd;
    int open(pu_proxy_t* proxy, int channel = 0) {
        bas::TAsynWaiter<void(PROTO_OPEN_RTA_RESP_, int)> w;
        cmd = proxy->open_real_time_audio({channel}, bas::callback<void(PROTO_OPEN_RTA_RESP_, int)>(w),
                                          frame_callback(sink));
        return w.wait(kWaitMs) == 0 ? w.v2() : -1;
    }
    ~Listener() { close(); }
    unsigned stop() {
        bas::TAsynWaiter<void(unsigned)> w;
        cmd->request_close(bas::callback<void(unsigned)>(w));
        return w.wait(kWaitMs) == 0 ? w.v1() : 0xFFFFFFFFu;
    }
    // No frame reaches the sink once this returns.
    void close() { close_request(cmd); }
    int frames() {
        std::lock_guard l(sink.m);
        return sink.frames;
    }
    bool wait_frames(int n) {
        return sink.wait([&] { return sink.frames >= n; });
    }
};

TEST_F(ProxyTest, ViewersOfOneKeyShareAStreamAndAnotherTypeGetsItsOwn) {
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start());
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    Viewer a, b, c;
    PROTO_OPEN_RTV_RESP_ r{};
    ASSERT_EQ(a.open(dev.proxy, {0, 1, 0}, &r), 0);
    EXPECT_EQ(r.image_width, 160);
    EXPECT_EQ(r.image_height, 96);
    ASSERT_TRUE(a.wait_frames(3));
    {
        std::lock_guard l(a.sink.m);
        EXPECT_EQ(a.sink.first.media_kind, 1);
        EXPECT_EQ(a.sink.first.stream_type, 1);
        EXPECT_EQ(a.sink.first_payload, cam.video_frames()[0]);
    }
    ASSERT_EQ(b.open(dev.proxy, {0, 1, 0}), 0);
    ASSERT_TRUE(b.wait_frames(3));
    EXPECT_EQ(cam.stats().video_opens, 1);
    ASSERT_EQ(c.open(dev.proxy, {0, 2, 0}), 0);
    ASSERT_TRUE(c.wait_frames(3));
    EXPECT_EQ(cam.stats().video_opens, 2);
    EXPECT_EQ(dev.on_strand([&] { return dev.proxy->i_video_stream_count(); }), 2u);
    EXPECT_EQ(cam.stats().connections, 1);  // protocol 2: one connection carries both streams

    // The first viewer's stop leaves the shared stream open for the second.
    EXPECT_EQ(a.stop(), 0u);
    EXPECT_EQ(cam.stats().video_closes, 0);
    EXPECT_EQ(b.stop(), 0u);
    EXPECT_TRUE(cam.wait_for([](const auto& s) { return s.video_closes == 1; }));
    a.close();
    b.close();
    c.close();
}

TEST_F(ProxyTest, SecondStreamOfOneCodeOnProtocol1TakesASecondConnection) {
    CameraPeer cam(fast_camera(1));
    ASSERT_TRUE(cam.start());
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    Viewer a, b;
    ASSERT_EQ(a.open(dev.proxy, {0, 1, 0}), 0);
    ASSERT_EQ(b.open(dev.proxy, {1, 1, 0}), 0);
    ASSERT_TRUE(a.wait_frames(3));
    ASSERT_TRUE(b.wait_frames(3));
    EXPECT_EQ(cam.stats().logins_ok, 2);
    EXPECT_EQ(dev.on_strand([&] { return dev.proxy->i_v1_port_count(); }), 2u);
    std::lock_guard l(b.sink.m);
    EXPECT_EQ(b.sink.first.channel, 1);
}

// Stops a viewer and starts it again at once: the proxy's strand is held
// while both are queued, so the start runs before the port's job that lets go
// of the stopped stream. The stop's and the start's answers.
std::pair<unsigned, int> stop_and_start_at_once(Device& dev, Viewer& v) {
    std::promise<void> holding, go;
    std::shared_future<void> released = go.get_future().share();
    net::post(dev.proxy->strand(), [&holding, released] {
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();
    bas::TAsynWaiter<void(unsigned)> stopped;
    bas::callback<void(unsigned)> stop_cb(stopped);
    v.cmd->request_close([stop_cb](unsigned s) { stop_cb(s); });
    bas::TAsynWaiter<void(PROTO_OPEN_RTV_RESP_, int)> started;
    bas::callback<void(PROTO_OPEN_RTV_RESP_, int)> start_cb(started);
    v.cmd->request_open([start_cb](PROTO_OPEN_RTV_RESP_ r, int s) { start_cb(r, s); }, true, 2000);
    go.set_value();
    unsigned stop = stopped.wait(kWaitMs) == 0 ? stopped.v1() : 0xFFFFFFFFu;
    int start = started.wait(kWaitMs) == 0 ? started.v2() : -1;
    return {stop, start};
}

// On protocol 1 a viewer's start that reaches the proxy right after its stop,
// before the port has let go of the stopped stream, goes out on the same
// connection: one login only, and frames flow again.
TEST_F(ProxyTest, StopFollowedAtOnceByAStartOnProtocol1StaysOnItsConnection) {
    CameraPeer cam(fast_camera(1));
    ASSERT_TRUE(cam.start());
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    Viewer v;
    ASSERT_EQ(v.open(dev.proxy, {0, 1, 0}), 0);
    ASSERT_TRUE(v.wait_frames(2));
    EXPECT_EQ(stop_and_start_at_once(dev, v), (std::pair<unsigned, int>{0u, 0}));
    ASSERT_TRUE(v.wait_frames(v.frames() + 3));
    auto st = cam.stats();
    EXPECT_EQ(st.logins_ok, 1);
    EXPECT_EQ(st.video_opens, 2);
    EXPECT_EQ(st.video_closes, 1);
    EXPECT_EQ(dev.on_strand([&] { return dev.proxy->i_v1_port_count(); }), 1u);
    // The connection still takes a new stream of another key after this one closes.
    v.close();
    ASSERT_TRUE(cam.wait_for([](const auto& s) { return s.video_closes == 2; }));
    Viewer w;
    ASSERT_EQ(w.open(dev.proxy, {1, 1, 0}), 0);
    ASSERT_TRUE(w.wait_frames(2));
    EXPECT_EQ(cam.stats().logins_ok, 1);
    w.close();
}

// With two protocol-1 connections, the stream started again at once goes back
// to the connection that still holds it even when the other one is free, so
// that one stays free for the next stream.
TEST_F(ProxyTest, StreamStartedAgainAtOnceReturnsToTheConnectionThatHoldsIt) {
    CameraPeer cam(fast_camera(1));
    ASSERT_TRUE(cam.start());
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    Viewer a, b;
    ASSERT_EQ(a.open(dev.proxy, {0, 1, 0}), 0);
    ASSERT_EQ(b.open(dev.proxy, {1, 1, 0}), 0);
    ASSERT_TRUE(b.wait_frames(2));
    ASSERT_EQ(cam.stats().logins_ok, 2);
    EXPECT_EQ(a.stop(), 0u);  // the first connection is free now
    ASSERT_TRUE(cam.wait_for([](const auto& s) { return s.video_closes == 1; }));
    EXPECT_EQ(stop_and_start_at_once(dev, b), (std::pair<unsigned, int>{0u, 0}));
    ASSERT_TRUE(b.wait_frames(b.frames() + 3));
    ASSERT_EQ(a.restart(), 0);
    ASSERT_TRUE(a.wait_frames(a.frames() + 3));
    EXPECT_EQ(cam.stats().logins_ok, 2);
    EXPECT_EQ(dev.on_strand([&] { return dev.proxy->i_v1_port_count(); }), 2u);
    a.close();
    b.close();
}

TEST_F(ProxyTest, AudioAndTalkBack) {
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start());
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);

    FrameSink audio;
    bas::TAsynWaiter<void(PROTO_OPEN_RTA_RESP_, int)> opened;
    auto rta = dev.proxy->open_real_time_audio({0}, bas::callback<void(PROTO_OPEN_RTA_RESP_, int)>(opened),
                                               frame_callback(audio));
    ASSERT_EQ(opened.wait(kWaitMs), 0);
    ASSERT_EQ(opened.v2(), 0);
    EXPECT_EQ(opened.v1().sample, 8000);
    rta->request_open();
    ASSERT_TRUE(audio.wait([&] { return audio.frames >= 3; }));
    EXPECT_EQ(audio.first.media_kind, 4);

    bas::TAsynWaiter<void(int)> talk_open;
    auto talk = dev.proxy->open_talk({0, 2, 8000, 1}, bas::callback<void(int)>(talk_open));
    ASSERT_EQ(talk_open.wait(kWaitMs), 0);
    ASSERT_EQ(talk_open.v1(), 0);
    std::string payload(38, 'x');
    PROTO_FRAME_DATA_ f{};
    f.head.media_kind = 4;
    f.length = static_cast<uint32_t>(payload.size());
    f.data = payload.data();
    for (int i = 0; i < 3; ++i) talk->request_send(f);
    EXPECT_TRUE(cam.wait_for([](const auto& s) { return s.talk_frames >= 3; }));
    bas::TAsynWaiter<void(int)> talk_closed;
    talk->request_close(bas::callback<void(int)>(talk_closed));
    ASSERT_EQ(talk_closed.wait(kWaitMs), 0);
    EXPECT_EQ(talk_closed.v1(), 0);
    EXPECT_EQ(cam.stats().talk_closes, 1);

    bas::TAsynWaiter<void(unsigned)> audio_closed;
    rta->request_close(bas::callback<void(unsigned)>(audio_closed));
    ASSERT_EQ(audio_closed.wait(kWaitMs), 0);
    EXPECT_EQ(audio_closed.v1(), 0u);
    rta->close();
    talk->close();
}

// ----- shared streams opened again -----

class ReopenTest : public ProxyTest, public ::testing::WithParamInterface<int> {};

// A stream every viewer stopped, or the camera refused, is wanted again by a
// later open: the camera gets the open again and frames flow.
TEST_P(ReopenTest, VideoStoppedOrRefusedIsOpenedAgain) {
    CameraPeer cam(fast_camera(GetParam()));
    ASSERT_TRUE(cam.start());
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    Viewer a, b;
    // Stopped by its only viewer, then started again by the same viewer.
    ASSERT_EQ(a.open(dev.proxy, {0, 1, 0}), 0);
    ASSERT_TRUE(a.wait_frames(2));
    EXPECT_EQ(a.stop(), 0u);
    ASSERT_TRUE(cam.wait_for([](const auto& s) { return s.video_closes == 1; }));
    ASSERT_EQ(a.restart(), 0);
    EXPECT_EQ(cam.stats().video_opens, 2);
    ASSERT_TRUE(a.wait_frames(a.frames() + 2));
    // Left by its last viewer without a stop: the camera is told to stop, and
    // a new viewer has it opened again.
    a.close();
    ASSERT_TRUE(cam.wait_for([](const auto& s) { return s.video_closes == 2; }));
    ASSERT_EQ(b.open(dev.proxy, {0, 1, 0}), 0);
    EXPECT_EQ(cam.stats().video_opens, 3);
    ASSERT_TRUE(b.wait_frames(2));
    EXPECT_EQ(b.stop(), 0u);
    // Refused, then wanted again by the same viewer.
    cam.set_refuse_streams(7);
    EXPECT_EQ(b.restart(), 7);
    cam.set_refuse_streams(0);
    ASSERT_EQ(b.restart(), 0);
    EXPECT_EQ(cam.stats().video_opens, 5);
    ASSERT_TRUE(b.wait_frames(b.frames() + 2));
    EXPECT_EQ(dev.on_strand([&] { return dev.proxy->i_video_stream_count(); }), 1u);
    b.close();
}

TEST_P(ReopenTest, AudioStoppedOrRefusedIsOpenedAgain) {
    CameraPeer cam(fast_camera(GetParam()));
    ASSERT_TRUE(cam.start());
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    Listener a, b;
    ASSERT_EQ(a.open(dev.proxy), 0);
    a.cmd->request_open();
    ASSERT_TRUE(a.wait_frames(2));
    EXPECT_EQ(a.stop(), 0u);
    ASSERT_TRUE(cam.wait_for([](const auto& s) { return s.audio_closes == 1; }));
    // Started again: no answer is awaited, sound must come.
    a.cmd->request_open();
    ASSERT_TRUE(cam.wait_for([](const auto& s) { return s.audio_opens == 2; }));
    ASSERT_TRUE(a.wait_frames(a.frames() + 2));
    EXPECT_EQ(a.stop(), 0u);
    a.close();
    // Refused: the listener is given up; the next one has the open sent again.
    cam.set_refuse_streams(7);
    EXPECT_EQ(b.open(dev.proxy), 7);
    b.close();
    cam.set_refuse_streams(0);
    ASSERT_EQ(b.open(dev.proxy), 0);
    EXPECT_EQ(cam.stats().audio_opens, 4);
    b.cmd->request_open();
    ASSERT_TRUE(b.wait_frames(2));
    b.close();
}

// A listener started again after a stop is answered by nobody: when the
// camera refuses the new open, or the link breaks under it later, it hears of
// it through its frame function (no record, the status), as any listening
// listener does.
TEST_P(ReopenTest, AudioStartedAgainHearsOfARefusalAndOfABrokenLink) {
    CameraPeer cam(fast_camera(GetParam()));
    ASSERT_TRUE(cam.start());
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    Listener a;
    ASSERT_EQ(a.open(dev.proxy), 0);
    a.cmd->request_open();
    ASSERT_TRUE(a.wait_frames(2));
    EXPECT_EQ(a.stop(), 0u);
    ASSERT_TRUE(cam.wait_for([](const auto& s) { return s.audio_closes == 1; }));
    auto errors = [&] {
        std::lock_guard l(a.sink.m);
        return a.sink.errors;
    };
    cam.set_refuse_streams(7);
    a.cmd->request_open();
    ASSERT_TRUE(a.sink.wait([&] { return !a.sink.errors.empty(); })) << "the refusal went unheard";
    EXPECT_EQ(errors(), (std::vector<unsigned>{7}));
    EXPECT_EQ(cam.stats().audio_opens, 2);
    // Started once more: the open goes out again and sound comes.
    cam.set_refuse_streams(0);
    a.cmd->request_open();
    ASSERT_TRUE(cam.wait_for([](const auto& s) { return s.audio_opens == 3; }));
    ASSERT_TRUE(a.wait_frames(a.frames() + 2));
    // The link breaks (end of stream, 2): the listener is told 0x40900107.
    cam.drop_connections();
    ASSERT_TRUE(a.sink.wait([&] { return a.sink.errors.size() >= 2; })) << "the broken link went unheard";
    EXPECT_EQ(errors(), (std::vector<unsigned>{7, 0x40900107u}));
    a.close();
}

INSTANTIATE_TEST_SUITE_P(Protocols, ReopenTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "protocol" + std::to_string(info.param); });

// The camera leaves a stream's open unanswered until the idle limit: the
// viewer is told 0x40900102, and its next open goes to the camera again and
// brings frames.
struct SilentOpenCase {
    const char* name;
    int protocol;
    bool video;
};

void PrintTo(const SilentOpenCase& c, std::ostream* os) { *os << c.name; }

class SilentOpenTest : public ProxyTest, public ::testing::WithParamInterface<SilentOpenCase> {};

int received(const peers::camera::CameraStats& stats, uint32_t code) {
    int n = 0;
    for (const auto& m : stats.received)
        if (m.code == code) ++n;
    return n;
}

TEST_P(SilentOpenTest, OpenFailedAtTheIdleLimitIsSentAgainLater) {
    const SilentOpenCase& c = GetParam();
    const uint32_t open_code = c.video ? 0x0101u : 0x0201u;
    CameraPeer cam(fast_camera(c.protocol));
    ASSERT_TRUE(cam.start());
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    cam.set_unanswered(open_code);
    Viewer v;
    Listener a;
    if (c.video) {
        EXPECT_EQ(v.open(dev.proxy, {0, 1, 0}), 0x40900102);
    } else {
        EXPECT_EQ(a.open(dev.proxy), 0x40900102);
    }
    EXPECT_EQ(received(cam.stats(), open_code), 1);
    // Told to stop it, in case it started it after all.
    EXPECT_TRUE(cam.wait_for([&](const auto& st) { return received(st, open_code + 2) == 1; }));
    cam.set_unanswered(0);
    if (c.video) {
        EXPECT_EQ(v.restart(), 0);
        ASSERT_TRUE(v.wait_frames(2));
    } else {
        a.cmd->request_open();
        ASSERT_TRUE(a.wait_frames(2));
    }
    EXPECT_EQ(received(cam.stats(), open_code), 2);
    EXPECT_EQ(cam.stats().logins_ok, 1);
    if (c.video) v.close();
    else a.close();
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentOpenTest,
                         ::testing::Values(SilentOpenCase{"video_protocol1", 1, true},
                                           SilentOpenCase{"video_protocol2", 2, true},
                                           SilentOpenCase{"audio_protocol1", 1, false},
                                           SilentOpenCase{"audio_protocol2", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ----- every request answered -----

TEST_F(ProxyTest, StopsOfRequestsNothingCarriesAreAnswered) {
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start());
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    dev.proxy->close();
    // Linked after the close: nothing carries them, their stops still return.
    Viewer v;
    v.cmd = dev.proxy->open_real_time_video({0, 1, 0}, {}, frame_callback(v.sink));
    EXPECT_EQ(v.stop(), 0x40900104u);
    Listener l;
    EXPECT_EQ(l.open(dev.proxy), 0x40900104);
    EXPECT_EQ(l.stop(), 0x40900104u);
    v.close();
    l.close();
}

TEST_F(ProxyTest, RepeatedTalkOpenReplyIsAnsweredOnce) {
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start());
    cam.set_repeat_talk_replies(true);
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    std::atomic<int> answers{0};
    bas::TAsynWaiter<void(int)> opened;
    bas::callback<void(int)> first(opened);
    auto talk = dev.proxy->open_talk({0, 2, 8000, 1}, [&answers, first](int e) {
        if (++answers == 1) first(e);
    });
    ASSERT_EQ(opened.wait(kWaitMs), 0);
    EXPECT_EQ(opened.v1(), 0);
    // The repeated reply went out before the answer to this request, on the same link.
    bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> info;
    dev.proxy->get_device_info(bas::callback<void(PROTO_DEV_INFO_RESP_, int)>(info));
    ASSERT_EQ(info.wait(kWaitMs), 0);
    EXPECT_EQ(answers.load(), 1);
    talk->close();
}

// A talk-back closed as soon as it is opened, before the camera answered the
// open: the open is still answered (once), then the close.
TEST_F(ProxyTest, TalkBackClosedBeforeItsOpenReplyAnswersBoth) {
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start());
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    std::atomic<int> opens{0};
    bas::TAsynWaiter<void(int)> opened;
    bas::callback<void(int)> first(opened);
    auto talk = dev.proxy->open_talk({0, 2, 8000, 1}, [&opens, first](int e) {
        if (++opens == 1) first(e);
    });
    // Queued on the proxy's strand right behind the open: both leave before any reply.
    bas::TAsynWaiter<void(int)> closed;
    talk->request_close(bas::callback<void(int)>(closed));
    ASSERT_EQ(closed.wait(kWaitMs), 0);
    EXPECT_EQ(closed.v1(), 0);
    ASSERT_EQ(opened.wait(kWaitMs), 0) << "the open was never answered";
    EXPECT_EQ(opened.v1(), 0);
    auto st = cam.stats();
    EXPECT_EQ(st.talk_opens, 1);
    EXPECT_EQ(st.talk_closes, 1);
    EXPECT_EQ(opens.load(), 1);
    talk->close();
}

// ----- the login time limit -----

// The login limit runs out just as the camera's answer has been read: its
// expiry is queued on the login's strand behind the reading and runs after
// the login finished. It must leave the logged-in socket alone: a start
// answered 0 has a working connection.
TEST_F(ProxyTest, LoginLimitRunningOutAsTheAnswerIsReadKeepsTheConnection) {
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start());
    kit_virtual_clock clock;
    device_settings_t s = device_settings();
    s.login_timeout_ms = 20000;
    s.login_answer_read = [&clock] { clock.advance(20000); };
    set_device_settings(s);
    for (int i = 0; i < 5; ++i) {
        Device dev;
        ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0) << "round " << i;
        bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> info;
        dev.proxy->get_device_info(bas::callback<void(PROTO_DEV_INFO_RESP_, int)>(info));
        ASSERT_EQ(info.wait(kWaitMs), 0) << "round " << i << ": connected without a connection";
        EXPECT_EQ(info.v2(), 0) << "round " << i;
    }
    s.login_answer_read = nullptr;
    set_device_settings(s);
}

// A login result whose socket was closed before the proxy took it (the limit
// ran out just then) is no connection: the start gets 0x40900105, not 0.
TEST_F(ProxyTest, LoginResultWithAClosedSocketIsAFailure) {
    BlackHoleAddress hole;
    kit_virtual_clock clock;  // the black-holed attempt never ends on its own
    Device dev;
    CameraSettings cs = fast_camera();
    ASSERT_TRUE(dev.proxy->set_auth_info(cs.user_name.c_str(), cs.password.c_str(), cs.serial.c_str(), 1));
    ASSERT_TRUE(dev.proxy->set_connect_info("127.0.0.1", hole.port(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                            cs.serial.c_str(), 4, 1, 7));
    bas::TAsynWaiter<void(int)> w;
    dev.proxy->start_auth(bas::callback<void(int)>(w));
    socket_r raw;
    ASSERT_TRUE(raw.x_new_instance());
    retained<socket_r> never_connected(raw);
    raw.release();
    dev.proxy->on_auth_cb(0, never_connected, 2, 0, 1);
    ASSERT_EQ(w.wait(kWaitMs), 0);
    EXPECT_EQ(w.v1(), 0x40900105);
    EXPECT_TRUE(dev.on_strand([&] { return dev.proxy->i_should_inform(); }));
    dev.disconnect();
}

TEST_F(ProxyTest, KilledPortFailsEveryCommandAndALoginFollows) {
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start());
    Device dev;
    std::mutex m;
    std::vector<unsigned> events;
    dev.proxy->status_event = [&](unsigned e, int) {
        std::lock_guard l(m);
        events.push_back(e);
    };
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    Viewer v;
    ASSERT_EQ(v.open(dev.proxy, {0, 1, 0}), 0);
    ASSERT_TRUE(v.wait_frames(2));
    // A device-information request the camera leaves unanswered is listed when the link dies.
    cam.set_unanswered(0x0502);
    bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> info;
    dev.proxy->get_device_info(bas::callback<void(PROTO_DEV_INFO_RESP_, int)>(info));
    ASSERT_TRUE(cam.wait_for([](const auto& s) {
        for (auto& r : s.received)
            if (r.code == 0x0502) return true;
        return false;
    }));
    // Only that request goes unanswered: the new login's open of the stream is answered.
    cam.drop_connections();
    ASSERT_TRUE(cam.wait_for([](const auto& s) { return s.closed_connections == 1; }));
    // End of stream (2) becomes 0x40900107 for every command and the status event.
    ASSERT_EQ(info.wait(kWaitMs), 0);
    EXPECT_EQ(info.v2(), 0x40900107);
    ASSERT_TRUE(v.sink.wait([&] { return !v.sink.errors.empty(); }));
    EXPECT_EQ(v.sink.errors[0], 0x40900107u);
    // The stream is carried again over a new login and frames flow once more.
    ASSERT_TRUE(cam.wait_for([](const auto& s) { return s.logins_ok == 2 && s.video_opens == 2; }));
    int before = [&] {
        std::lock_guard l(v.sink.m);
        return v.sink.frames;
    }();
    ASSERT_TRUE(v.wait_frames(before + 3));
    std::lock_guard l(m);
    EXPECT_NE(std::find(events.begin(), events.end(), 0x40900107u), events.end());
    v.close();
}

TEST_F(ProxyTest, SilentCommandFailsAfterTheIdleLimit) {
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start());
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    cam.set_silent(true);
    bas::TAsynWaiter<void(int)> w;
    auto t0 = clock_type::now();
    auto talk = dev.proxy->open_talk({0, 2, 8000, 1}, bas::callback<void(int)>(w));
    ASSERT_EQ(w.wait(kWaitMs), 0);
    EXPECT_EQ(w.v1(), 0x40900102);
    EXPECT_GE(clock_type::now() - t0, 300ms);
    talk->close();
}

// ----- close and lifetime -----

TEST_F(ProxyTest, CloseAnswersWhatWaitsAndLaterOffers) {
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start());
    Device dev;
    ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0);
    cam.set_silent(true);
    bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> waiting;
    dev.proxy->get_device_info(bas::callback<void(PROTO_DEV_INFO_RESP_, int)>(waiting));
    Viewer v;
    v.cmd = dev.proxy->open_real_time_video({0, 1, 0}, {}, frame_callback(v.sink));
    dev.proxy->close();
    ASSERT_EQ(waiting.wait(kWaitMs), 0);
    EXPECT_EQ(waiting.v2(), 0x40900104);
    // Offers and stream requests after the close are answered, not left waiting.
    EXPECT_EQ(dev.start(), 0x40900104);
    bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> late;
    dev.proxy->get_device_info(bas::callback<void(PROTO_DEV_INFO_RESP_, int)>(late));
    ASSERT_EQ(late.wait(kWaitMs), 0);
    EXPECT_EQ(late.v2(), 0x40900104);
    Viewer after;
    EXPECT_EQ(after.open(dev.proxy, {0, 1, 0}), 0x40900104);
    EXPECT_TRUE(cam.wait_for([](const auto& s) { return s.closed_connections == s.connections; }));
    v.close();
    after.close();
}

TEST_F(ProxyTest, ConnectCloseCyclesLeaveNothingBehind) {
    CameraPeer cam(fast_camera());
    ASSERT_TRUE(cam.start());
    {  // the first cycle makes the kit's lasting threads and objects
        Device warm;
        ASSERT_EQ(warm.connect(cam.settings(), cam.port()), 0);
    }
    ASSERT_TRUE(cam.wait_for([](const auto& s) { return s.closed_connections == s.connections; }));
    const size_t fds = open_descriptors();
    const size_t threads = thread_count();
    constexpr int kCycles = 500;
    // A close from this thread is queued on the stream's strand, so a frame
    // already on its way may still reach the sink: the sinks outlive the
    // proxies.
    std::vector<std::unique_ptr<Viewer>> closed;
    for (int i = 0; i < kCycles; ++i) {
        Device dev;
        ASSERT_EQ(dev.connect(cam.settings(), cam.port()), 0) << "cycle " << i;
        if (i % 50 == 0) {
            auto& v = *closed.emplace_back(std::make_unique<Viewer>());
            ASSERT_EQ(v.open(dev.proxy, {0, 1, 0}), 0);
            v.close();
        }
    }
    ASSERT_TRUE(cam.wait_for([](const auto& s) { return s.closed_connections == s.connections; }, 20s));
    EXPECT_TRUE(pu_proxy_t::wait_none_alive(5000));
    closed.clear();
    EXPECT_EQ(cam.stats().logins_ok, kCycles + 1);
    // The last sockets are closed on kit threads just after their proxies go.
    const auto settle = std::chrono::steady_clock::now() + 5s;
    while (open_descriptors() > fds && std::chrono::steady_clock::now() < settle) std::this_thread::yield();
    EXPECT_LE(open_descriptors(), fds);
    EXPECT_LE(thread_count(), threads);
}

}  // namespace
