// Connection attempts, the parallel connect manager and the login against the
// camera and relay peers on loopback, with the time limits scaled down.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>
#include <mutex>
#include <vector>

#include "peers_camera/camera_peer.h"
#include "peers_camera/relay_peer.h"
#include "videokit_device/connect.h"
#include "videokit_device/settings.h"
#include "videokit_runtime/kit_setup.h"
#include "videokit_runtime_testing/after_exit.h"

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

// The connect limit written into the device settings by SetUp. Tests use it as the line between an
// early and a late report, and they wait twice this long to show that no second report comes.
constexpr uint32_t kConnectMs = 300;
// The login limit written into the device settings. A login sent to the silent relay peer must not
// report before this much time has passed.
constexpr uint32_t kLoginMs = 400;

// Holds one callback's arguments in the order the tests fill it: {error, has_socket, version,
// more, type}. Direct and relay connects pass 0 for version and more. The defaults of -1 make a
// field the callback never set easy to tell apart. `after` is always overwritten by Outcomes::add.
struct Outcome {
    int error = -1;
    bool has_socket = false;
    int version = 0;
    int more = -1;
    int type = 0;
    clock_type::duration after{};
};

// Collects outcomes from kit threads; waits are bounded.
class Outcomes {
public:
    // The start time is taken when the collector is built. Each test builds it just before
    // starting the attempt, so `after` measures roughly from the start of the attempt.
    Outcomes() : start_(clock_type::now()) {}
    void add(Outcome o) {
        std::lock_guard l(m_);
        // The stamp is taken under the lock, so stamps rise in the same order as the entries in
        // items_.
        o.after = clock_type::now() - start_;
        items_.push_back(o);
        cv_.notify_all();
    }
    // Returns false on timeout. Tests use it both ways: under ASSERT_TRUE to wait for a report,
    // and under EXPECT_FALSE to show that no further report arrives within a window.
    bool wait_size(size_t n, std::chrono::milliseconds t = 5s) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, t, [&] { return items_.size() >= n; });
    }
    // Returns a copy, so a test can read the list while kit threads keep adding to it.
    std::vector<Outcome> items() {
        std::lock_guard l(m_);
        return items_;
    }

private:
    clock_type::time_point start_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Outcome> items_;
};

// Fills an address entry with a host and port. Tests that mean "no address" leave the entry
// value-initialised instead of calling this.
void set_entry(address_entry_t& e, uint16_t port, const char* host = "127.0.0.1") {
    copy_text_field(e.address, host);
    e.port = port;
}

// Only the user name, password and serial are copied. The other credential fields keep whatever
// auth_info_t's own initialisation gives them.
auth_info_t credentials(const CameraSettings& cs) {
    auth_info_t info;
    copy_text_field(info.user_name, cs.user_name.c_str());
    copy_text_field(info.password, cs.password.c_str());
    copy_text_field(info.sn, cs.serial.c_str());
    return info;
}

class ConnectTest : public ::testing::Test {
protected:
    // kit_setup runs before the settings are read. The originals are saved so that TearDown can
    // put them back; shortening both limits keeps timeout cases fast.
    void SetUp() override {
        kit_setup();
        saved_ = device_settings();
        device_settings_t s = saved_;
        s.connect_timeout_ms = kConnectMs;
        s.login_timeout_ms = kLoginMs;
        set_device_settings(s);
    }
    void TearDown() override { set_device_settings(saved_); }

    // Starts a login of `info` and records every outcome.
    std::shared_ptr<authenticate_t> login(const connect_info_t& info, std::shared_ptr<Outcomes> out,
                                          const CameraSettings& cs = CameraSettings{}) {
        // The callback captures only the shared collector, never the login object. It closes any
        // socket it receives, so the peers count every connection as closed.
        auto a = std::make_shared<authenticate_t>();
        a->authenticate(credentials(cs), info,
                        [out](int error, retained<socket_r> s, int version, int more, int type) {
                            out->add({error, static_cast<bool>(s), version, more, type});
                            if (s) s->close_socket();
                        });
        // Returned so a test can hold the object or watch it through a weak reference, as the
        // repeated-login test does.
        return a;
    }

    device_settings_t saved_;
};

// ----- direct attempts -----

struct DirectCase {
    const char* name;
    // These codes are mapped to ports by port_of in the test below. 0 leaves the entry empty.
    int first;   // 0 none, 1 camera, 2 refusing, 3 black hole, 4 second camera
    int second;
    int error;   // expected single report
    bool late;   // expected only after the connect limit
};

// Combines the fixture's scaled limits with a DirectCase parameter.
class DirectTest : public ConnectTest, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(DirectTest, ReportsExactlyOnce) {
    // Both cameras are started for every case. A separate black hole is used for each entry, so
    // two black-holed entries get different ports.
    const DirectCase& c = GetParam();
    CameraPeer cam1, cam2;
    ASSERT_TRUE(cam1.start());
    ASSERT_TRUE(cam2.start());
    RefusingAddress refusing;
    BlackHoleAddress hole1, hole2;
    // Maps a case code to a listening port. It is only called for nonzero codes, so the fallback 0
    // is never used as a port.
    auto port_of = [&](int which, BlackHoleAddress& hole) -> uint16_t {
        switch (which) {
        case 1: return cam1.port();
        case 2: return refusing.port();
        case 3: return hole.port();
        case 4: return cam2.port();
        }
        return 0;
    };
    // Value-initialised, so an entry whose code is 0 stays empty. Example: only_second_refused
    // leaves `a` empty, and the refusal of `b` is the single report.
    address_entry_t a{}, b{};
    if (c.first) set_entry(a, port_of(c.first, hole1));
    if (c.second) set_entry(b, port_of(c.second, hole2));

    auto out = std::make_shared<Outcomes>();
    // The connect object is not kept by the test; the report still arrives. Every report must
    // carry the direct type, need 1 and no reply text.
    std::make_shared<direct_connect_t>()->connect(a, b, [out](int e, retained<socket_r> s, int type, int need, const char* reply) {
        EXPECT_EQ(type, connect_type_direct);
        EXPECT_EQ(need, 1);
        EXPECT_EQ(reply, nullptr);
        out->add({e, static_cast<bool>(s), 0, 0, type});
        if (s) s->close_socket();
    });
    // Waits for the first report, bounded by the 5 s default.
    ASSERT_TRUE(out->wait_size(1));
    // Anything else would come within the connect limit.
    EXPECT_FALSE(out->wait_size(2, std::chrono::milliseconds(kConnectMs * 2)));
    auto items = out->items();
    // A socket comes only with success.
    EXPECT_EQ(items[0].error, c.error);
    EXPECT_EQ(items[0].has_socket, c.error == 0);
    // Only both_black_holed waits out the 300 ms limit. Example: in black_hole_and_answering the
    // answering camera must be reported before 300 ms, so the kit does not wait for the black
    // hole.
    if (c.late) {
        EXPECT_GE(items[0].after, std::chrono::milliseconds(kConnectMs));
    } else {
        EXPECT_LT(items[0].after, std::chrono::milliseconds(kConnectMs));
    }
    // The check passes if either camera saw one closed connection within 2 s.
    if (c.first == 1 && c.second == 4) {
        // Both answered: the second connection is closed at once.
        EXPECT_TRUE(cam1.wait_for([](const auto& s) { return s.closed_connections == 1; }, 2s) ||
                    cam2.wait_for([](const auto& s) { return s.closed_connections == 1; }, 2s));
    }
}

// gtest prints the parameter by its case name.
void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(
    Addresses, DirectTest,
    ::testing::Values(DirectCase{"refused_then_answering", 2, 1, 0, false},
                      DirectCase{"answering_then_refused", 1, 2, 0, false},
                      DirectCase{"both_black_holed", 3, 3, kit_status_connect_timeout, true},
                      DirectCase{"black_hole_and_answering", 3, 1, 0, false},
                      DirectCase{"both_answering", 1, 4, 0, false},
                      DirectCase{"only_second_refused", 0, 2, kit_err_refused, false},
                      DirectCase{"both_refused", 2, 2, kit_err_refused, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ConnectTest, TimedConnectClosesALateConnection) {
    BlackHoleAddress hole;
    auto out = std::make_shared<Outcomes>();
    // Only error and socket are set. The other Outcome fields keep their defaults.
    timed_connect("127.0.0.1", hole.port(), 50, [out](int e, retained<socket_r> s) { out->add({e, bool(s)}); });
    ASSERT_TRUE(out->wait_size(1));
    EXPECT_EQ(out->items()[0].error, kit_status_connect_timeout);
    EXPECT_FALSE(out->items()[0].has_socket);
}

// ----- login over direct connections -----

struct LoginCase {
    const char* name;
    CameraSettings camera;
    // When set, the login is sent with the password "wrong" while the camera keeps its own
    // password.
    bool wrong_password;
    // When set, direct_1 points at the silent relay peer instead of the camera.
    bool silent;
    int error;
    int version;
};

// Applies a capture-less lambda, converted to a function pointer, to default camera settings.
CameraSettings camera_with(void (*f)(CameraSettings&)) {
    CameraSettings s;
    f(s);
    return s;
}

RelaySettings relay_with(RelayMode mode, bool to_self = false) {
    RelaySettings s;
    s.mode = mode;
    s.redirect_to_self = to_self;
    return s;
}

class LoginTest : public ConnectTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTest, DirectLoginOutcome) {
    const LoginCase& c = GetParam();
    CameraPeer cam(c.camera);
    ASSERT_TRUE(cam.start());
    // A device that takes the login and never answers.
    RelayPeer mute(relay_with(RelayMode::silent));
    ASSERT_TRUE(mute.start());
    connect_info_t info;
    // The same manager kind is used by every parallel-manager test in this file.
    info.manager_kind = 1;
    set_entry(info.direct_1, c.silent ? mute.port() : cam.port());
    CameraSettings creds = c.camera;
    // Only the sent credentials change. The camera still checks against c.camera.
    if (c.wrong_password) creds.password = "wrong";
    auto out = std::make_shared<Outcomes>();
    auto a = login(info, out, creds);
    ASSERT_TRUE(out->wait_size(1));
    // The login reports once; version 0 accompanies every failure.
    auto o = out->items()[0];
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.has_socket, c.error == 0);
    EXPECT_EQ(o.version, c.version);
    EXPECT_EQ(o.type, connect_type_direct);
    if (c.silent) {
        // The silent peer takes the connection but never replies, so failure comes from the login
        // limit: no earlier than 400 ms.
        EXPECT_GE(o.after, std::chrono::milliseconds(kLoginMs));
    }
    // On a refused or oversized reply the test's callback gets no socket, so the closed connection
    // the camera sees was closed by the kit.
    if (c.error && !c.silent) {
        EXPECT_TRUE(cam.wait_for([](const auto& s) { return s.closed_connections == 1; }, 2s));
    }
}

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(
    Replies, LoginTest,
    ::testing::Values(
        LoginCase{"version_2", CameraSettings{}, false, false, 0, 2},
        LoginCase{"version_1", camera_with([](CameraSettings& s) { s.protocol_version = 1; }), false, false, 0, 1},
        LoginCase{"bare_header", camera_with([](CameraSettings& s) { s.empty_login_reply = true; }), false, false, 0, 1},
        LoginCase{"refused", CameraSettings{}, true, false, kit_status_login_refused, 0},
        LoginCase{"reply_over_511_bytes", camera_with([](CameraSettings& s) { s.login_reply_padding = 600; }), false,
                  false, kit_status_login_failed, 0},
        LoginCase{"never_answers", CameraSettings{}, false, true, kit_status_login_failed, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ConnectTest, NothingToTryIsAnsweredAtOnce) {
    for (int mask : {0, 2}) {  // no method, or traversal without a traversal service
        connect_info_t info;
        info.manager_kind = 1;
        info.method_mask = mask;
        // Port 1 is only a filler, so each entry counts as given. The report must come before any
        // connection could be made.
        set_entry(info.direct_1, 1);
        set_entry(info.nat_1, 1);
        auto out = std::make_shared<Outcomes>();
        auto a = login(info, out);
        ASSERT_EQ(out->items().size(), 1u) << mask;  // answered inside authenticate
        EXPECT_EQ(out->items()[0].error, kit_status_login_failed);
    }
    connect_info_t other;
    // An unrecognised manager kind also fails at once, inside authenticate.
    other.manager_kind = 7;
    set_entry(other.direct_1, 1);
    auto out = std::make_shared<Outcomes>();
    auto a = login(other, out);
    ASSERT_EQ(out->items().size(), 1u);
    EXPECT_EQ(out->items()[0].error, kit_status_login_failed);
}

// ----- relay -----

struct RelayCase {
    const char* name;
    RelaySettings relay;
    int chain;        // 0 none; 1 redirect to a second accepting relay; 2 two entries: refusing then relay
    int error;
    int version;
    int min_connections;  // on the first relay
};

class RelayTest : public ConnectTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RelayTest, RelayLoginOutcome) {
    const RelayCase& c = GetParam();
    // The target accepts logins. It is only reached in the chained cases.
    RelayPeer target(relay_with(RelayMode::accept));
    ASSERT_TRUE(target.start());
    RefusingAddress refusing;
    RelaySettings rs = c.relay;
    // With chain 1 both redirect entries name the target. With chain 2 the first entry refuses, so
    // the kit must go on to the second.
    if (c.chain == 1) rs.redirect = {"127.0.0.1", target.port(), "127.0.0.1", target.port()};
    if (c.chain == 2) rs.redirect = {"127.0.0.1", refusing.port(), "127.0.0.1", target.port()};
    RelayPeer relay(rs);
    ASSERT_TRUE(relay.start());

    connect_info_t info;
    info.manager_kind = 1;
    // Only the relay entry is filled, together with this method mask; the credentials test below
    // uses the same pair.
    info.method_mask = 4;
    set_entry(info.relay, relay.port());
    auto out = std::make_shared<Outcomes>();
    auto a = login(info, out);
    // The wait is longer here because the redirect loop case makes nine connections before it
    // reports.
    ASSERT_TRUE(out->wait_size(1, 10s));
    EXPECT_FALSE(out->wait_size(2, 200ms));
    auto o = out->items()[0];
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.has_socket, c.error == 0);
    EXPECT_EQ(o.version, c.version);
    EXPECT_EQ(o.type, connect_type_relay);
    // At least, since the kit may make further connections. Exactly nine is checked in
    // RedirectLoopIsCappedExactly.
    EXPECT_GE(relay.connections(), c.min_connections);
    if (c.chain) {
        EXPECT_EQ(target.connections(), 1);  // one connection even when both entries name it
    }
    // The relay records each login body. The first one must carry the default camera serial inside
    // an Sn element.
    ASSERT_FALSE(relay.login_bodies().empty());
    EXPECT_NE(relay.login_bodies()[0].find("<Sn>PAVOCAM000001</Sn>"), std::string::npos);
}

void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(
    Replies, RelayTest,
    ::testing::Values(RelayCase{"accepted", relay_with(RelayMode::accept), 0, 0, 2, 1},
                      RelayCase{"bare_header", relay_with(RelayMode::empty), 0, 0, 1, 1},
                      RelayCase{"refused", relay_with(RelayMode::refuse), 0, kit_status_login_failed, 0, 1},
                      RelayCase{"oversized", relay_with(RelayMode::oversized), 0, kit_status_login_failed, 0, 1},
                      RelayCase{"never_answers", relay_with(RelayMode::silent), 0, kit_status_login_failed, 0, 1},
                      RelayCase{"redirect_one_entry", relay_with(RelayMode::redirect), 1, 0, 2, 1},
                      RelayCase{"redirect_two_entries", relay_with(RelayMode::redirect), 2, 0, 2, 1},
                      // the first connection and 8 redirections, then the loop is cut
                      RelayCase{"redirect_loop", relay_with(RelayMode::redirect, true), 0, kit_status_login_failed, 0, 9}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ConnectTest, RedirectLoopIsCappedExactly) {
    // The relay redirects to itself. The loop must stop after exactly nine connections to the
    // relay and give one report.
    RelayPeer relay(relay_with(RelayMode::redirect, true));
    ASSERT_TRUE(relay.start());
    auto out = std::make_shared<Outcomes>();
    address_entry_t e{};
    set_entry(e, relay.port());
    // relay_connect_t is driven directly, with a null second argument, and no login on top.
    auto r = std::make_shared<relay_connect_t>();
    r->connect(e, nullptr, [out](int err, retained<socket_r> s, int type, int, const char*) {
        out->add({err, bool(s), 0, 0, type});
    });
    ASSERT_TRUE(out->wait_size(1));
    EXPECT_FALSE(out->wait_size(2, 200ms));
    EXPECT_EQ(relay.connections(), 9);
}

TEST_F(ConnectTest, LongestLegalCredentialsAreSentWhole) {
    RelayPeer relay(relay_with(RelayMode::accept));
    ASSERT_TRUE(relay.start());
    auth_info_t creds;
    // copy_text_field reports whether the text fit. These lengths must fit, so the longest values
    // the fields take are the ones sent.
    const std::string user(255, 'u'), stat_user(255, 's'), password(49, 'p'), url(49, 'w');
    ASSERT_TRUE(copy_text_field(creds.user_name, user.c_str()));
    ASSERT_TRUE(copy_text_field(creds.stat_user_name, stat_user.c_str()));
    ASSERT_TRUE(copy_text_field(creds.password, password.c_str()));
    ASSERT_TRUE(copy_text_field(creds.web_url, url.c_str()));
    ASSERT_TRUE(copy_text_field(creds.sn, "PAVOCAM000001"));
    connect_info_t info;
    info.manager_kind = 1;
    info.method_mask = 4;
    set_entry(info.relay, relay.port());
    auto out = std::make_shared<Outcomes>();
    auto a = std::make_shared<authenticate_t>();
    a->authenticate(creds, info, [out](int e, retained<socket_r> s, int v, int m, int t) {
        out->add({e, bool(s), v, m, t});
        if (s) s->close_socket();
    });
    ASSERT_TRUE(out->wait_size(1));
    EXPECT_EQ(out->items()[0].error, 0);
    ASSERT_EQ(relay.login_bodies().size(), 1u);
    const std::string body = relay.login_bodies()[0];
    EXPECT_GT(body.size(), 500u);  // longer than a fixed 512-byte buffer could carry
    // The UserName element carries stat_user_name, not user_name.
    EXPECT_NE(body.find("<UserName>" + stat_user + "</UserName>"), std::string::npos);
    EXPECT_NE(body.find("<WebUrl>" + url + "</WebUrl>"), std::string::npos);
    EXPECT_EQ(body.find(password), std::string::npos);  // only the digest carries the password
}

// ----- policies end to end -----

TEST_F(ConnectTest, RelayIsReportedWhileDirectIsStillPending) {
    // Uses a black-holed direct address and an accepting relay. The relay login must be reported
    // as soon as it succeeds, with `more` set to 1 while the direct attempt can still report.
    device_settings_t s = device_settings();
    s.connect_timeout_ms = 3000;  // the direct attempt stays pending for the whole check
    set_device_settings(s);
    BlackHoleAddress hole;
    RelayPeer relay(relay_with(RelayMode::accept));
    ASSERT_TRUE(relay.start());
    connect_info_t info;
    info.manager_kind = 1;
    set_entry(info.direct_1, hole.port());
    set_entry(info.relay, relay.port());
    auto out = std::make_shared<Outcomes>();
    auto a = login(info, out);
    ASSERT_TRUE(out->wait_size(1));
    auto o = out->items()[0];
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.type, connect_type_relay);
    EXPECT_EQ(o.more, 1);
    // This is well under the 3000 ms direct limit, so the report did not wait for the direct
    // attempt to end.
    EXPECT_LT(o.after, 2000ms);
}

// Both methods answer; the policy decides which login reaches the caller.
// Logins run one at a time, so the camera sees exactly one.
struct PolicyCase {
    const char* name;
    int32_t policy;
    int preferred_type;
};

class PolicyTest : public ConnectTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(PolicyTest, PreferredMethodIsReportedAsASuccess) {
    CameraPeer cam;
    ASSERT_TRUE(cam.start());
    RelayPeer relay(relay_with(RelayMode::accept));
    ASSERT_TRUE(relay.start());
    connect_info_t info;
    info.manager_kind = 1;
    // 4 is the default that prefers direct and 3 puts the relay first, as the case names below
    // say.
    info.policy = GetParam().policy;
    set_entry(info.direct_1, cam.port());
    set_entry(info.relay, relay.port());
    auto out = std::make_shared<Outcomes>();
    auto a = login(info, out);
    ASSERT_TRUE(out->wait_size(1));
    // Fewer than three reports within 300 ms. Any one of them may be the preferred success.
    EXPECT_FALSE(out->wait_size(3, 300ms));
    bool preferred_ok = false;
    for (const auto& o : out->items())
        if (o.type == GetParam().preferred_type && o.error == 0) preferred_ok = true;
    EXPECT_TRUE(preferred_ok);
    // Both methods connect, but the camera counts exactly one successful login.
    EXPECT_EQ(cam.stats().logins_ok, 1);
}

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(Policies, PolicyTest,
                         ::testing::Values(PolicyCase{"default_prefers_direct", 4, connect_type_direct},
                                           PolicyCase{"relay_first", 3, connect_type_relay}),
                         [](const auto& i) { return std::string(i.param.name); });

// ----- traversal through a test double -----

class FakeTraversal : public nat_traversal_i {
public:
    // Stands in for traversal. It ignores the servers and connects straight to a camera port with
    // a 1000 ms limit, handing the result to `done`.
    explicit FakeTraversal(uint16_t port) : port_(port) {}
    // Static, so the count covers every instance the factory makes. SingleSocketTest resets it
    // before each case.
    static inline std::atomic<int> calls{0};
    void connect(retained<socket_r>, const address_entry_t& server_1, const address_entry_t&, const address_entry_t&,
                 int32_t, const std::string& serial, std::function<void(int, retained<socket_r>)> done) override {
        ++calls;
        // server_1 comes from info.nat_1. The serial is the one copied into info.sn.
        EXPECT_TRUE(server_1.given());
        EXPECT_EQ(serial, "PAVOCAM000001");
        timed_connect("127.0.0.1", port_, 1000, std::move(done));
    }

private:
    uint16_t port_;
};

TEST_F(ConnectTest, TraversalDeliversALoggedInSocket) {
    CameraPeer cam;
    ASSERT_TRUE(cam.start());
    uint16_t port = cam.port();
    // Returns the factory it replaces, which is put back once a report has arrived.
    auto previous = set_nat_traversal_factory([port] { return std::make_shared<FakeTraversal>(port); });
    connect_info_t info;
    info.manager_kind = 1;
    // Port 7000 is never contacted: the fake connects to the camera instead.
    set_entry(info.nat_1, 7000);
    copy_text_field(info.sn, "PAVOCAM000001");
    auto out = std::make_shared<Outcomes>();
    auto a = login(info, out);
    ASSERT_TRUE(out->wait_size(1));
    set_nat_traversal_factory(previous);
    EXPECT_EQ(out->items()[0].error, 0);
    EXPECT_EQ(out->items()[0].type, connect_type_traversal);
    // The traversal socket is then logged in. Version 2 is the camera's default protocol.
    EXPECT_EQ(out->items()[0].version, 2);
    // No traversal connect object is left alive once the result is delivered.
    EXPECT_EQ(nat_connect_t::alive_count(), 0);
}

// ----- single-socket manager -----

struct SingleCase {
    const char* name;
    int32_t policy;
    int direct;        // 1 camera, 2 refusing, 3 black hole
    int error;
    int type;
    // Expect the report only after one try's limit, single_try_ms.
    bool late;         // only after one try's limit
    int traversals;    // traversal tries expected
};

class SingleSocketTest : public ConnectTest, public ::testing::WithParamInterface<SingleCase> {};

TEST_P(SingleSocketTest, TriesOneSocketAtATime) {
    const SingleCase& c = GetParam();
    device_settings_t s = device_settings();
    // Each single-socket try gets 300 ms. Example: in silent_then_traversal the black-holed direct
    // try is given up after 300 ms, and only then is the fake traversal called once.
    s.single_try_ms = kConnectMs;
    set_device_settings(s);
    CameraPeer cam;
    ASSERT_TRUE(cam.start());
    RefusingAddress refusing;
    BlackHoleAddress hole;
    uint16_t cam_port = cam.port();
    FakeTraversal::calls = 0;
    auto previous = set_nat_traversal_factory([cam_port] { return std::make_shared<FakeTraversal>(cam_port); });
    connect_info_t info;
    // Manager kind 0 is the single-socket manager these cases test.
    info.manager_kind = 0;
    info.policy = c.policy;
    // 1 selects the camera, 2 the refusing address, and any other value the black hole.
    set_entry(info.direct_1, c.direct == 1 ? cam.port() : c.direct == 2 ? refusing.port() : hole.port());
    set_entry(info.nat_1, 7000);
    copy_text_field(info.sn, "PAVOCAM000001");
    auto out = std::make_shared<Outcomes>();
    auto a = login(info, out);
    ASSERT_TRUE(out->wait_size(1));
    // No second report within twice the try limit.
    EXPECT_FALSE(out->wait_size(2, std::chrono::milliseconds(kConnectMs * 2)));
    set_nat_traversal_factory(previous);
    auto o = out->items()[0];
    // A failed try reaches the caller as a failed login.
    EXPECT_EQ(o.error, c.error ? kit_status_login_failed : 0);
    EXPECT_EQ(o.type, c.type);
    if (c.error == 0) {
        EXPECT_EQ(o.version, 2);
    }
    if (c.late) {
        EXPECT_GE(o.after, std::chrono::milliseconds(kConnectMs));
    } else {
        EXPECT_LT(o.after, std::chrono::milliseconds(kConnectMs));
    }
    // Example: refused_is_final and silent_then_traversal share policy 5. A refusal ends the login
    // with 0 traversal calls, while a silent direct try is followed by one traversal call.
    EXPECT_EQ(FakeTraversal::calls.load(), c.traversals);
}

void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(
    Policies, SingleSocketTest,
    ::testing::Values(SingleCase{"direct_only_answering", 0, 1, 0, connect_type_direct, false, 0},
                      SingleCase{"direct_only_silent", 0x400, 3, kit_status_connect_timeout, connect_type_direct, true, 0},
                      SingleCase{"refused_is_final", 5, 2, kit_err_refused, connect_type_direct, false, 0},
                      SingleCase{"silent_then_traversal", 5, 3, 0, connect_type_traversal, true, 1},
                      SingleCase{"traversal_only", 7, 2, 0, connect_type_traversal, false, 1}),
    [](const auto& i) { return std::string(i.param.name); });

// ----- lifecycle -----

size_t open_descriptors() {
    // Counts the process's open descriptors by listing /proc/self/fd. The iterator's own
    // descriptor is counted each time, so two counts compare fairly.
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Many logins over direct and relay at once: every login object goes away once
// its results are in, and no descriptor stays open.
TEST_F(ConnectTest, RepeatedLoginsLeaveNothingBehind) {
    // The camera and the relay both accept. Each cycle starts one login over both methods, and the
    // loop repeats it 501 times.
    CameraPeer cam;
    ASSERT_TRUE(cam.start());
    RelayPeer relay(relay_with(RelayMode::accept));
    ASSERT_TRUE(relay.start());
    connect_info_t info;
    info.manager_kind = 1;
    set_entry(info.direct_1, cam.port());
    set_entry(info.relay, relay.port());
    // The first cycle opens what the kit keeps for good (its pool's descriptors).
    size_t fds_before = 0;
    constexpr int kCycles = 500;
    for (int i = 0; i <= kCycles; ++i) {
        // The baseline is taken at cycle 1, after cycle 0 created what the kit keeps. It waits up
        // to 2 s for the camera to see every connection closed.
        if (i == 1) {
            auto settle = clock_type::now() + 2s;
            while (clock_type::now() < settle &&
                   !cam.wait_for([](const auto& st) { return st.closed_connections == st.connections; }, 0ms))
                std::this_thread::yield();
            fds_before = open_descriptors();
        }
        auto out = std::make_shared<Outcomes>();
        std::weak_ptr<authenticate_t> weak;
        {
            auto a = login(info, out);
            weak = a;
        }
        ASSERT_TRUE(out->wait_size(1)) << i;
        // The login object lives only while results may still come.
        auto deadline = clock_type::now() + 5s;
        while (!weak.expired() && clock_type::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(weak.expired()) << i;
    }
    // Every connection the camera accepted must also be closed.
    EXPECT_TRUE(cam.wait_for([&](const auto& st) { return st.closed_connections == st.connections; }, 5s));
    auto deadline = clock_type::now() + 5s;
    while (open_descriptors() > fds_before && clock_type::now() < deadline) std::this_thread::yield();
    EXPECT_LE(open_descriptors(), fds_before);
}

// The traversal factory outlives the program's statics: a connection on a
// kit thread may still start its traversal while exit() runs.
char g_factory_called[80];

// The first function installs a factory before the process exits. The second, run after exit
// starts, swaps the factory out and calls it. The test passes only if the factory still writes its
// 64 'f' characters and returns null.
TEST(NatTraversalFactory, IsWholeWhileTheProcessExits) {
    kit_test::expect_readable_after_exit(
        [] {
            // The captured string lives inside the factory, so the check also reads state the
            // factory owns.
            set_nat_traversal_factory([text = std::string(64, 'f')] {
                // The 80-byte buffer holds the 64 characters and the terminator.
                std::snprintf(g_factory_called, sizeof g_factory_called, "%s", text.c_str());
                return std::shared_ptr<nat_traversal_i>();
            });
        },
        [] {
            // Setting null hands back the current factory.
            const nat_traversal_factory_t f = set_nat_traversal_factory(nullptr);
            return f && f() == nullptr && std::string(g_factory_called) == std::string(64, 'f');
        });
}

}  // namespace
