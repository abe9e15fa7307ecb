// The web-service client against the simulated video platform on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <future>

#include "peers_videoplatform/videoplatform_peer.h"
#include "videokit_runtime/object.h"
#include "videokit_websvc/settings.h"
#include "videokit_websvc/websvc.h"

using namespace websvc;
namespace vp = peers::videoplatform;

namespace {

// Fixed platform clock in seconds, set on the peer in SetUp. cam() stores last_report as kNow
// minus its age argument, so the age is how many seconds old a device's last report looks to the
// peer. The expected trees show where the cut falls: age 899 reads online, age 900 offline, and a
// negative age (a report ahead of the clock) online.
constexpr int64_t kNow = 1'800'000'000;

// Turns an asynchronous callback into a blocking result. callback() hands out a function that
// stores its arguments in the promise, and get() waits for them. Each waiter serves exactly one
// result, because a promise yields its future only once.
template <class... A>
struct waiter {
    // Holds the arguments of the first call only; the callback fills it and get() reads it.
    std::promise<std::tuple<A...>> promise;
    // Counts every invocation, so get() can check that the result was delivered once and not
    // repeated.
    std::atomic<int> calls{0};
    std::function<void(A...)> callback() {
        // The lambda keeps a raw this pointer, so the waiter must outlive every call of the
        // callback. A test that destroys the service before waiting keeps its waiter on the stack
        // for this reason.
        return [this](A... a) {
            // fetch_add returns the count from before the increment, so only the first call stores
            // a value. A second set_value on the same promise would throw std::future_error.
            if (calls.fetch_add(1) == 0) promise.set_value(std::make_tuple(a...));
        };
    }
    // Blocks for at most 20 seconds, so a missing reply becomes a test failure instead of a hang.
    std::tuple<A...> get() {
        // get_future may be called only once per promise, so get() may be called only once per
        // waiter.
        auto f = promise.get_future();
        if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no result";
            // Returns a value-initialized tuple (zeros, empty strings), so the caller's
            // comparisons still run and report what they expected.
            return {};
        }
        auto v = f.get();
        // The count is read when the first result arrives, so a duplicate call that lands after
        // this point goes unseen.
        EXPECT_EQ(calls.load(), 1);
        return v;
    }
};

using bool_waiter = waiter<int, bool>;

// Runs start with a callback of the bool_result shape and returns the (code, flag) pair it
// received, failing the test if nothing arrives in time. start must pass the callback on to a
// service call.
std::pair<int, bool> wait_bool(const std::function<void(bool_result)>& start) {
    bool_waiter w;
    start(w.callback());
    auto [c, b] = w.get();
    return {c, b};
}

// Builds a device record for the peer with serial "SN" plus id and guid "g" plus id, which later
// lookups rely on. channel lists index:name pairs. The expected trees show a lone "0:main" as a
// plain device and "0:a,2:c" as a multi-device with a placeholder at index 1.
// "99999999:x,-1:y,1:z" keeps only index 1, after a placeholder at 0.
vp::device_t cam(int id, const char* name, int64_t age, const char* channel = "0:main") {
    vp::device_t d;
    d.id = id;
    d.name = name;
    d.sn = "SN" + std::to_string(id);
    d.guid = "g" + std::to_string(id);
    d.uri = "tcp://127.0.0.1:9100";
    d.last_report = kNow - age;
    d.channel = channel;
    d.login_key = "key";
    return d;
}

// Platform state shared by the tests: one user, three groups, seven devices, one transfer service
// and three transfer configurations. Several records are edge cases, as kFirstTree shows. Devices
// 0 and -5 never appear in the tree, device 4 belongs to no group and hangs under the root, and
// device 2 is listed in groups 10 and 11 but appears once, under 11.
vp::fixture_t family_fixture() {
    vp::fixture_t f;
    vp::user_t u;
    u.id = 77;
    u.name = "mum";
    u.password = "secret";
    u.nick_name = "Mum";
    u.email = "mum@example.org";
    // Stored as 2 here, yet the sign-in test expects the client's user record to report 1.
    u.email_valid = 2;
    u.roles = {"parent"};
    u.use_transfer_service = 1;
    f.users.push_back(u);
    // Each entry is id, parent id, name, comment and device ids. Group 20 is missing from the
    // first tree built from this list and shows up under group 10 only when the same tree is
    // rebuilt later.
    f.groups = {
        {20, 10, "Bedroom", "", {}},        // listed before its parent
        {10, 0, "Home", "", {1, 2}},
        {11, 10, "Upstairs", "", {2, 3}},   // device 2 is in two groups
    };
    // Ages 899 and 900 sit on either side of the online cut. cam 4's negative age puts its report
    // after the clock. cam 5's channel list mixes an out-of-range index, a negative index and a
    // valid one.
    f.devices = {cam(1, "Door", 899), cam(2, "Hall", 10, "0:a,2:c"), cam(3, "Yard", 900), cam(4, "Loose", -10),
                 cam(5, "Odd", 1, "99999999:x,-1:y,1:z"), cam(0, "Zero", 1), cam(-5, "Negative", 1)};
    // One transfer service. The transfer test reads its first address and port as NAT server 1,
    // the port of the second pair as NAT server 2, and the third pair as the relay.
    f.services = {{"ts-1", "main", "10.0.0.1", 3478, "10.0.0.2", 3479, "10.0.0.3", 3480}};
    // Configurations give device id, serial, use flag and service id. Device 99 does not exist, so
    // the extended transfer call reports false, while devices 1 and 4 still receive their records.
    f.configs = {{1, "SN1", 1, "ts-1"}, {99, "SN99", 1, "ts-1"}, {4, "SN4", 2, "ts-1"}};
    // Fixed captcha the peer accepts until a test clears it; after that the captchas are random.
    f.captcha = "1234";
    return f;
}

// Members are destroyed in reverse order, so svc goes before peer, and the service is not left
// talking to a platform that has already closed.
struct peer_fixture : ::testing::Test {
    vp::videoplatform_peer peer{family_fixture()};
    std::unique_ptr<websvc_t> svc = std::make_unique<websvc_t>();

    void SetUp() override {
        // The clock is set before any request, so device ages and session times come out the same
        // on every run.
        peer.set_clock(kNow);
        ASSERT_TRUE(svc->set_addr("127.0.0.1", peer.port()));
        ASSERT_TRUE(svc->set_plat_info("ios", "iPhone", "2.8.0"));
        // Keeps connections open between requests. Tests that need a dropped connection to surface
        // as a failed call set this to 0 first.
        svc->set_keep_time(30);
    }

    // Password sign-in as the fixture's user; the pair holds the raw code and the success flag.
    std::pair<int, bool> sign_in() {
        return wait_bool([&](bool_result cb) { svc->authenticate("mum", "secret", std::move(cb)); });
    }
    std::pair<int, bool> group_list() {
        return wait_bool([&](bool_result cb) { svc->get_group_list(std::move(cb)); });
    }
};

// Code 0 from sign-in makes the client fetch the user record with exactly one GetUserInfo request,
// and the fields land in the block that user_info() returns.
TEST_F(peer_fixture, SignInWithCodeOneReadsTheUserRecord) {
    EXPECT_EQ(sign_in(), std::make_pair(0, true));
    EXPECT_TRUE(svc->signed_in());
    const _USER_INFO* u = svc->user_info();
    const int id = u->ID;
    EXPECT_EQ(id, 77);
    // Packed fields are copied out before they are compared.
    const char* nick = u->NickName;
    const char* role1 = u->Role1;
    const char* role2 = u->Role2;
    const int email_valid = u->EmailValid;
    EXPECT_STREQ(nick, "Mum");
    EXPECT_EQ(email_valid, 1);
    EXPECT_STREQ(role1, "parent");
    // The fixture gives one role, so the second role pointer stays null rather than pointing to an
    // empty string.
    EXPECT_EQ(role2, nullptr);
    const int use_transfer = u->UseTransferService;
    EXPECT_EQ(use_transfer, 1);
    EXPECT_EQ(peer.count("GetUserInfo"), 1);
}

TEST_F(peer_fixture, SignInCodesFourteenAndTwo) {
    // Code 14 with a description still counts as success. The zero count of GetUserInfo requests
    // shows that the user record is not fetched after it.
    peer.set_signin_code(14, "Your password expires soon");
    EXPECT_EQ(sign_in(), std::make_pair(14, true));
    EXPECT_STREQ(svc->get_describe(), "Your password expires soon");
    EXPECT_EQ(peer.count("GetUserInfo"), 0);
    peer.set_signin_code(0);
    // A wrong password yields code 2 with the flag false and leaves the client signed out, with
    // the platform's text as description.
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->authenticate("mum", "wrong", std::move(cb)); }), std::make_pair(2, false));
    EXPECT_FALSE(svc->signed_in());
    EXPECT_STREQ(svc->get_describe(), "Wrong user name or password");
}

TEST_F(peer_fixture, OldPlatformFaultFallsBackToFirstSignIn) {
    peer.set_old_platform(true);
    // When the platform does not know AuthenticateV2, the call fails with err_signin_http. The
    // fault text becomes the description with a leading space, as fault texts do throughout these
    // tests.
    EXPECT_EQ(sign_in(), std::make_pair(err_signin_http, false));
    EXPECT_STREQ(svc->get_describe(), " Unknown operation AuthenticateV2");
    // The first-version sign-in then succeeds and fills the user record as well.
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->authenticate_v1("mum", "secret", std::move(cb)); }), std::make_pair(0, true));
    const int id = svc->user_info()->ID;
    EXPECT_EQ(id, 77);
}

TEST_F(peer_fixture, LogoutTwice) {
    ASSERT_EQ(sign_in().first, 0);
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->logout(std::move(cb)); }), std::make_pair(0, true));
    const size_t sent = peer.requests().size();
    // The second logout is refused on the client with err_not_signed_in; the unchanged request
    // count shows nothing reaches the platform.
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->logout(std::move(cb)); }),
              std::make_pair(static_cast<int>(err_not_signed_in), false));
    EXPECT_EQ(peer.requests().size(), sent);
}

TEST_F(peer_fixture, OperationsNeedTheSessionCookie) {
    // Without a sign-in the platform answers with a fault.
    EXPECT_EQ(group_list(), std::make_pair(static_cast<int>(err_refused), false));
    EXPECT_STREQ(svc->get_describe(), " Not signed in");
    ASSERT_EQ(sign_in().first, 0);
    auto reqs = peer.requests();
    // The last request of a successful sign-in is the user-record fetch, and it must carry the
    // session cookie. The header is matched with exactly two spaces after the colon.
    EXPECT_NE(reqs.back().header.find("\r\nCookie:  SIMSESSION="), std::string::npos) << reqs.back().header;
}

// A sign-in answered with a chunked body signs in, and its session cookie
// goes with the requests after it.
TEST_F(peer_fixture, ChunkedSignInKeepsItsSessionCookie) {
    // The fault applies only to the next reply, so only the sign-in answer is chunked; the group
    // list after it gets a normal reply.
    peer.fail_next(vp::fault_t::chunked_body);
    EXPECT_EQ(sign_in(), std::make_pair(0, true));
    EXPECT_TRUE(svc->signed_in());
    EXPECT_EQ(group_list(), std::make_pair(0, true));
    auto reqs = peer.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.front().op, "AuthenticateV2");
    EXPECT_NE(reqs.back().header.find("\r\nCookie:  SIMSESSION="), std::string::npos) << reqs.back().header;
}

// Expected dump of the first tree. Each level indents by two spaces, devices= counts every device
// below a group, and placeholder lines fill channel indices that have no entry. The root counts 5
// because devices 0 and -5 are not added, and Home counts 3: Door plus the two under Upstairs.
const char* kFirstTree =
    "group 0 \"\" devices=5\n"
    "  group 10 \"Home\" devices=3\n"
    "    device 1 \"Door\" online\n"
    "    group 11 \"Upstairs\" devices=2\n"
    "      multi-device 2 \"Hall\" online\n"
    "        channel 0 \"a\" online\n"
    "        placeholder\n"
    "        channel 2 \"c\" online\n"
    "      device 3 \"Yard\" offline\n"
    "  device 4 \"Loose\" online\n"
    "  multi-device 5 \"Odd\" online\n"
    "    placeholder\n"
    "    channel 1 \"z\" online\n";

TEST_F(peer_fixture, GroupAndDeviceListsRebuildTheTree) {
    ASSERT_EQ(sign_in().first, 0);
    EXPECT_EQ(group_list(), std::make_pair(0, true));
    // The pointer is kept across later list calls because the same tree object is rebuilt in
    // place; the later dumps go through it.
    auto tree = svc->get_tree();
    EXPECT_EQ(dump_tree(*tree), kFirstTree);
    // A lookup by serial and a lookup by id must reach the same node.
    EXPECT_EQ(tree->find_device_by_sn("SN3"), tree->find_device_by_id(3));
    EXPECT_NE(svc->server_time(), nullptr);
    // The chain went GetTime, GetGroupList, GetDeviceList.
    auto reqs = peer.requests();
    // At least five requests: sign-in's AuthenticateV2 and GetUserInfo, then the three of the list
    // chain.
    ASSERT_GE(reqs.size(), 5u);
    EXPECT_EQ(reqs[reqs.size() - 3].op, "GetTime");
    EXPECT_EQ(reqs[reqs.size() - 2].op, "GetGroupList");
    EXPECT_EQ(reqs[reqs.size() - 1].op, "GetDeviceList");

    // One second later the 899-second device is 900 seconds old; group 11 and
    // device 3 are gone; the bedroom now finds its parent.
    peer.set_clock(kNow + 1);
    // edit changes the platform state between requests; the next group_list reads the changed
    // state.
    peer.edit([](vp::fixture_t& f) {
        f.groups = {{20, 10, "Bedroom", "", {}}, {10, 0, "Home", "", {1, 2}}};
        // Index 2 of the device vector is cam 3 (Yard), so device 3 drops out of the next list.
        f.devices.erase(f.devices.begin() + 2);
    });
    EXPECT_EQ(group_list(), std::make_pair(0, true));
    EXPECT_EQ(dump_tree(*tree),
              "group 0 \"\" devices=4\n"
              "  group 10 \"Home\" devices=2\n"
              "    device 1 \"Door\" offline\n"
              "    group 20 \"Bedroom\" devices=0\n"
              "    multi-device 2 \"Hall\" online\n"
              "      channel 0 \"a\" online\n"
              "      placeholder\n"
              "      channel 2 \"c\" online\n"
              "  device 4 \"Loose\" online\n"
              "  multi-device 5 \"Odd\" online\n"
              "    placeholder\n"
              "    channel 1 \"z\" online\n");
    // A removed node is gone from every index: device 3 by id and by serial, and group 11 by id.
    EXPECT_EQ(tree->find_device_by_id(3), nullptr);
    EXPECT_EQ(tree->find_group_by_id(11), nullptr);
    EXPECT_EQ(tree->find_device_by_sn("SN3"), nullptr);

    // An empty device list leaves only the root.
    peer.edit([](vp::fixture_t& f) { f.devices.clear(); });
    EXPECT_EQ(group_list(), std::make_pair(0, true));
    EXPECT_EQ(dump_tree(*tree), "group 0 \"\" devices=0\n");
}

TEST_F(peer_fixture, TransferRecordsLandInDeviceNodes) {
    ASSERT_EQ(sign_in().first, 0);
    ASSERT_EQ(group_list().first, 0);
    // One configuration names an unknown device: the others still apply.
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->get_transfer_service_info_ex(std::move(cb)); }), std::make_pair(0, false));
    // One entry, for the fixture's single transfer service.
    ASSERT_EQ(svc->transfer_info_list()->size(), 1u);
    auto tree = svc->get_tree();
    for (int id : {1, 4}) {
        device_t* d = tree->find_device_by_id(id);
        ASSERT_NE(d, nullptr);
        const _TRANSFER_NODE_DATA t = d->transfer();
        const char* nat1 = t.NATServerIP1;
        const char* relay = t.RelayServerIP;
        const int nat2_port = t.NATServerPort2, relay_port = t.RelayServerPort;
        // The use flag lands in the device node data: 1 for device 1 and 2 for device 4, as their
        // configurations give.
        const int use = static_cast<const _DEVICE_NODE_DATA*>(d->info().data)->UseTransferService;
        EXPECT_STREQ(nat1, "10.0.0.1");
        EXPECT_EQ(nat2_port, 3479);
        EXPECT_STREQ(relay, "10.0.0.3");
        EXPECT_EQ(relay_port, 3480);
        EXPECT_EQ(use, id == 1 ? 1 : 2);
    }
    // Device 2 has no configuration, so its relay address stays null.
    const char* none = tree->find_device_by_id(2)->transfer().RelayServerIP;
    EXPECT_EQ(none, nullptr);
    auto reqs = peer.requests();
    // The transfer request asks with a device id of -1 in its body.
    EXPECT_NE(reqs.back().body.find("<deviceID>-1</deviceID>"), std::string::npos);
}

// None of these eight operations needs a sign-in. Each is answered on the client with
// err_not_supported, and the unchanged request count shows that none is sent.
TEST_F(peer_fixture, UnsupportedOperationsSendNothing) {
    const size_t before = peer.requests().size();
    std::vector<std::function<void(bool_result)>> calls = {
        [&](bool_result cb) { svc->get_dispatch_alarm("x", 1, std::move(cb)); },
        [&](bool_result cb) { svc->get_history_alarm("x", 1, 2, 3, "a", "b", std::move(cb)); },
        [&](bool_result cb) { svc->handle_alarm(1, 2, "c", std::move(cb)); },
        [&](bool_result cb) { svc->get_alarm_handled_history(1, "a", "b", "c", std::move(cb)); },
        [&](bool_result cb) { svc->get_transfer_service_info(nullptr, std::move(cb)); },
        [&](bool_result cb) { svc->get_disposing_alarm("a", "b", 1, std::move(cb)); },
        [&](bool_result cb) { svc->update_handled_alarm("a", 1, "b", std::move(cb)); },
        [&](bool_result cb) { svc->get_sms_alarm_detail_bill("a", "b", 1, "c", 1, 2, 3, std::move(cb)); },
    };
    for (auto& c : calls) EXPECT_EQ(wait_bool(c), std::make_pair(static_cast<int>(err_not_supported), false));
    EXPECT_EQ(peer.requests().size(), before);
}

TEST_F(peer_fixture, ReleasingTheObjectStillDeliversThePendingResult) {
    // A 100 ms reply delay keeps the sign-in in flight while the service object is destroyed.
    peer.set_delay_ms(100);
    bool_waiter w;
    svc->authenticate("mum", "secret", w.callback());
    // Releasing the service does not drop the pending callback; the result still arrives. w is
    // declared before the reset so it outlives it.
    svc.reset();
    EXPECT_EQ(w.get(), std::make_tuple(0, true));
}

TEST_F(peer_fixture, MessageServerRoundTripAndCancel) {
    // The message server client is separate from websvc_t but points at the same peer.
    // send_message posts a ready-made SOAP body and hands back the status code and the raw reply
    // text.
    server_t server;
    ASSERT_TRUE(server.set_addr("127.0.0.1", peer.port()));
    const std::string ns1 = websvc_settings().ns1;
    const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
                             "<soap:Body><Version xmlns=\"" + ns1 + "\" /></soap:Body></soap:Envelope>";
    waiter<unsigned int, std::string> w;
    // The reply pointer may be null, so it becomes an empty string before the waiter stores it.
    server.send_message("Version", body.c_str(), [&w, cb = w.callback()](unsigned int c, const char* b) { cb(c, b ? b : ""); });
    auto [code, reply] = w.get();
    EXPECT_EQ(code, 0u);
    EXPECT_NE(reply.find("<VersionResult>3.1.0</VersionResult>"), std::string::npos) << reply;

    // With a 200 ms delay the first message is still in flight when cancel() runs, and the two
    // after it are still queued.
    peer.set_delay_ms(200);
    waiter<unsigned int> first, queued[2];
    server.send_message("Version", body.c_str(), [cb = first.callback()](unsigned int c, const char*) { cb(c); });
    for (auto& q : queued) server.send_message("Version", body.c_str(), [cb = q.callback()](unsigned int c, const char*) { cb(c); });
    // cancel() fails the queued messages with err_cancelled and lets the message already sent
    // finish with code 0.
    server.cancel();
    for (auto& q : queued) EXPECT_EQ(std::get<0>(q.get()), err_cancelled);
    EXPECT_EQ(std::get<0>(first.get()), 0u);
}

TEST(websvc_tls, SignsInOverHttpsOnlyWithTheTrustedCa) {
    // The process id in the directory name keeps test processes running at the same time from
    // sharing one certificate directory.
    const std::string dir = (std::filesystem::temp_directory_path() / ("websvc-ca-" + std::to_string(::getpid()))).string();
    // Creates a local CA with a server certificate and key. The peer serves TLS with the
    // certificate and key, and the client is given the CA file to trust.
    vp::local_ca_t ca = vp::make_local_ca(dir);
    vp::options_t opt;
    opt.tls = true;
    opt.cert_file = ca.cert_file;
    opt.key_file = ca.key_file;
    vp::videoplatform_peer peer(family_fixture(), opt);

    // The same sign-in runs first without and then with the local CA added to the client's trust.
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted);
        websvc_t svc;
        transport_limits_t l;
        // An empty path adds no CA, so the first pass ends in err_socket.
        l.extra_ca_file = trusted ? ca.ca_file : "";
        svc.transport()->set_limits(l);
        // The host name is given instead of a numeric address so that it can match the
        // certificate; the peer still listens on loopback.
        ASSERT_TRUE(svc.set_addr("https://localhost", peer.port()));
        ASSERT_TRUE(svc.set_plat_info("ios", "iPhone", "2.8.0"));
        svc.set_keep_time(30);
        auto r = wait_bool([&](bool_result cb) { svc.authenticate("mum", "secret", std::move(cb)); });
        if (trusted) {
            EXPECT_EQ(r, std::make_pair(0, true));
            const int id = svc.user_info()->ID;
            EXPECT_EQ(id, 77);
            // The user record came over the sign-in's kept connection.
            const auto reqs = peer.requests();
            ASSERT_GE(reqs.size(), 2u);
            EXPECT_EQ(reqs.back().op, "GetUserInfo");
            // Equal connection ids on the last two requests show that the user-record fetch reused
            // the sign-in's connection instead of opening a new one.
            EXPECT_EQ(reqs.back().connection, reqs[reqs.size() - 2].connection);
        } else {
            EXPECT_EQ(r, std::make_pair(static_cast<int>(err_socket), false));
        }
    }
    // An address the certificate does not name fails the host-name check,
    // even with the trusted CA.
    opt.bind_address = "127.0.0.2";
    // A second peer with the same certificate, bound to another loopback address.
    vp::videoplatform_peer other(family_fixture(), opt);
    websvc_t svc;
    transport_limits_t l;
    l.extra_ca_file = ca.ca_file;
    svc.transport()->set_limits(l);
    ASSERT_TRUE(svc.set_addr("https://127.0.0.2", other.port()));
    ASSERT_TRUE(svc.set_plat_info("ios", "iPhone", "2.8.0"));
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc.authenticate("mum", "secret", std::move(cb)); }),
              std::make_pair(static_cast<int>(err_socket), false));
    // The check fails before any request is sent, so the second peer logs no sign-in.
    EXPECT_EQ(other.count("AuthenticateV2"), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace

// ----- operations of the declarative table -----

namespace {

using fields_t = std::vector<std::pair<std::string, std::string>>;
using start_fn = std::function<void(websvc_t&, std::function<void(int, int)>)>;

// Adapters bring the three callback shapes into one (code, value) form, so the table can compare
// every operation the same way. A bool becomes 0 or 1, an int passes through, and a code-only
// result gets the value 0.
start_fn on_bool(std::function<void(websvc_t&, bool_result)> f) {
    return [f](websvc_t& s, std::function<void(int, int)> done) { f(s, [done](int c, bool b) { done(c, b ? 1 : 0); }); };
}
start_fn on_int(std::function<void(websvc_t&, int_result)> f) {
    return [f](websvc_t& s, std::function<void(int, int)> done) { f(s, [done](int c, int v) { done(c, v); }); };
}
start_fn on_code(std::function<void(websvc_t&, code_result)> f) {
    return [f](websvc_t& s, std::function<void(int, int)> done) { f(s, [done](int c) { done(c, 0); }); };
}

// One row of the operation table. The rows run in order against one peer state, so some rows
// depend on the ones before them.
struct op_case {
    const char* op;
    start_fn start;
    fields_t fields;       // what the peer must have received, in order
    std::pair<int, int> ok;  // result from the peer's normal answer
    std::pair<int, int> failed;  // result when the server answers a fault (HTTP 500)
};

// The code that every fault reply turns into in these tests.
const int kRefused = static_cast<int>(err_refused);

// Each row names the SOAP operation, the call that starts it, the child elements the peer must
// receive in order, and the two expected results. Field order follows the request, not the
// arguments. SetVASDetailRecord sends its fifth argument as TimeLong after Flow from its sixth,
// and never sends its first. A null string argument goes out as an empty element. A failed call
// reports 0, -1 or -99 as its value, depending on the operation.
std::vector<op_case> op_cases() {
    return {
        {"RegisterUser", on_bool([](websvc_t& s, bool_result cb) { s.register_user("kid", nullptr, cb); }),
         {{"name", "kid"}, {"pass", ""}}, {0, 1}, {kRefused, 0}},
        {"RegisterAndBindUser", on_bool([](websvc_t& s, bool_result cb) { s.register_and_bind_user("a", "b", "SN1", "key", cb); }),
         {{"name", "a"}, {"pass", "b"}, {"sn", "SN1"}, {"bindpass", "key"}}, {0, 1}, {kRefused, 0}},
        {"ModifyPassword", on_bool([](websvc_t& s, bool_result cb) { s.modify_password("secret", "secret", cb); }),
         {{"oldPass", "secret"}, {"newPass", "secret"}}, {0, 1}, {kRefused, 0}},
        {"SetVASDetailRecord",
         on_bool([](websvc_t& s, bool_result cb) { s.set_vas_detail_record("p1", "SN2", 3, 4, 5, 6, "p7", "p8", "p9", cb); }),
         {{"DeviceSN", "SN2"}, {"StartTime", "3"}, {"EndTime", "4"}, {"Flow", "6"}, {"TimeLong", "5"}, {"Ip", "p8"},
          {"LoginWay", "p7"}, {"Destination", "p9"}},
         {0, 1}, {kRefused, 0}},
        {"GetVASDetailRecord", on_bool([](websvc_t& s, bool_result cb) { s.get_vas_detail_record("SN2", "p2", "p3", 4, 5, 6, cb); }),
         {{"DeviceSN", "SN2"}, {"StartTime", "4"}, {"EndTime", "5"}, {"Ip", "p2"}, {"LoginWay", "p3"}, {"nextPageNum", "6"}},
         {0, 1}, {kRefused, 0}},
        {"GetVASUserinfo", on_bool([](websvc_t& s, bool_result cb) { s.get_vas_user_info(cb); }), {}, {0, 0}, {kRefused, 0}},
        {"Request2StepCaptcha", on_bool([](websvc_t& s, bool_result cb) { s.request_2_step_captcha("mum", -7, cb); }),
         {{"name", "mum"}, {"type", "-7"}}, {0, 1}, {kRefused, 0}},
        {"AuthenticateWithCaptcha",
         on_bool([](websvc_t& s, bool_result cb) { s.authenticate_with_captcha("mum", "secret", "1234", cb); }),
         {{"name", "mum"}, {"pass", "secret"}, {"captcha", "1234"}}, {0, 1}, {kRefused, 0}},
        {"UpdateDeviceConfigForLinkManInfo",
         on_bool([](websvc_t& s, bool_result cb) { s.update_device_config_for_linkman_info("p1", "p2", 3, "Gran", "555", "Lane 1", cb); }),
         {{"deviceID", "3"}, {"linkmanName", "Gran"}, {"linkmanMobile", "555"}, {"linkmanAddress", "Lane 1"}}, {0, 1}, {kRefused, 0}},
        {"UserExists", on_code([](websvc_t& s, code_result cb) { s.user_exist("mum", cb); }), {{"userName", "mum"}}, {1, 0},
         {kRefused, 0}},
        {"RequestMobileCaptcha", on_code([](websvc_t& s, code_result cb) { s.request_mobile_captcha("a", "555", cb); }),
         {{"name", "a"}, {"mobile", "555"}}, {1, 0}, {kRefused, 0}},
        {"RegisterUserWithMobile", on_code([](websvc_t& s, code_result cb) { s.register_user_with_mobile("b", "p", "555", "1234", cb); }),
         {{"name", "b"}, {"pass", "p"}, {"mobile", "555"}, {"captcha", "1234"}}, {1, 0}, {kRefused, 0}},
        {"RegisterUserWithEmail", on_code([](websvc_t& s, code_result cb) { s.register_user_with_email("ann", "p", "ann@x", cb); }),
         {{"name", "ann"}, {"pass", "p"}, {"email", "ann@x"}}, {1, 0}, {kRefused, 0}},
        {"RequestMobileAuthCode", on_code([](websvc_t& s, code_result cb) { s.request_mobile_auth_code("b", "555", cb); }),
         {{"name", "b"}, {"mobile", "555"}}, {1, 0}, {kRefused, 0}},
        {"ResetPasswordByEMail", on_code([](websvc_t& s, code_result cb) { s.reset_password_by_email("ann", "ann@x", cb); }),
         {{"name", "ann"}, {"email", "ann@x"}}, {1, 0}, {kRefused, 0}},
        {"ResetPasswordByMobile", on_code([](websvc_t& s, code_result cb) { s.reset_password_by_mobile("b", "np", "555", "1234", cb); }),
         {{"name", "b"}, {"newpass", "np"}, {"mobile", "555"}, {"captcha", "1234"}}, {1, 0}, {kRefused, 0}},
        {"SetPrivacy", on_bool([](websvc_t& s, bool_result cb) { s.set_privacy("SN1,SN2", 1, cb); }),
         {{"sns", "SN1,SN2"}, {"privacyStatus", "1"}}, {0, 1}, {kRefused, 0}},
        {"GetPrivacy", on_int([](websvc_t& s, int_result cb) { s.get_privacy("SN2", cb); }), {{"sn", "SN2"}}, {0, 1}, {kRefused, 0}},
        {"GetSessionLeftTime", on_int([](websvc_t& s, int_result cb) { s.get_session_left_time(cb); }), {}, {0, 1200}, {kRefused, 0}},
        {"Version", on_bool([](websvc_t& s, bool_result cb) { s.get_server_version(cb); }), {}, {0, 1}, {kRefused, 0}},
        {"BindDevice", on_int([](websvc_t& s, int_result cb) { s.bind_device("SN3", "key", cb); }),
         {{"sn", "SN3"}, {"pass", "key"}}, {0, 3}, {kRefused, -1}},
        {"ChangeDeviceGroup", on_bool([](websvc_t& s, bool_result cb) { s.change_device_group(1, 11, cb); }),
         {{"deviceID", "1"}, {"groupID", "11"}}, {0, 1}, {kRefused, 0}},
        {"ModifyGroup",
         on_bool([](websvc_t& s, bool_result cb) {
             // Static, so the pointer stored in the group info stays valid after the lambda
             // returns; the ids go out in array order: 3, 1, 2.
             static int32_t ids[] = {3, 1, 2};
             // Fields in order: id, name, comment, parent, device array and its length. The null
             // comment is sent as an empty element.
             static _ZRGroupInfo g{11, const_cast<char*>("Up"), nullptr, 10, ids, 3};
             s.modify_group(g, cb);
         }),
         {{"g/ID", "11"}, {"g/Name", "Up"}, {"g/Comment", ""}, {"g/ParentID", "10"}, {"g/Devices/int32", "3"},
          {"g/Devices/int32", "1"}, {"g/Devices/int32", "2"}},
         {0, 1}, {kRefused, 0}},
        {"ModifyGroup",
         on_bool([](websvc_t& s, bool_result cb) {
             // A null device array with a count of 0 still sends an empty Devices element.
             static _ZRGroupInfo g{20, const_cast<char*>("Bed"), const_cast<char*>("c"), 10, nullptr, 0};
             s.modify_group(g, cb);
         }),
         {{"g/ID", "20"}, {"g/Name", "Bed"}, {"g/Comment", "c"}, {"g/ParentID", "10"}, {"g/Devices", ""}}, {0, 1}, {kRefused, 0}},
        {"GetAlarmHistoryUnReadCount", on_int([](websvc_t& s, int_result cb) { s.get_alarm_history_unread_count(cb); }), {},
         {0, 2}, {kRefused, -99}},
        {"MarkAlarmHistroyRead", on_int([](websvc_t& s, int_result cb) { s.mark_alarm_history_read("a1", cb); }), {{"id", "a1"}},
         {0, 1}, {kRefused, -99}},
        {"MarkAlarmHistoryAllRead", on_int([](websvc_t& s, int_result cb) { s.mark_alarm_history_all_read(cb); }), {}, {0, 1},
         {kRefused, -99}},
        {"RegisterUserByMobile", on_int([](websvc_t& s, int_result cb) { s.register_user_by_mobile("555", "Kid", "p", "1234", cb); }),
         {{"mobile", "555"}, {"nickname", "Kid"}, {"pass", "p"}, {"captcha", "1234"}}, {0, 1}, {kRefused, -99}},
        {"NickNameExists", on_bool([](websvc_t& s, bool_result cb) { s.nick_name_exists("Mum", cb); }), {{"nickName", "Mum"}},
         {0, 1}, {kRefused, 0}},
        {"UpdateUserName", on_int([](websvc_t& s, int_result cb) { s.upgrade_user_name("mummy", "1234", cb); }),
         {{"userName", "mummy"}, {"captCha", "1234"}}, {0, 1}, {kRefused, -99}},
        {"GetShareDevice", on_bool([](websvc_t& s, bool_result cb) { s.get_share_device(2, "garden", true, cb); }),
         {{"pageIndex", "2"}, {"tags", "garden"}, {"isOnlie", "1"}}, {0, 1}, {kRefused, 0}},
        {"CancelDeviceShare", on_code([](websvc_t& s, code_result cb) { s.cancel_device_share("1,2", cb); }), {{"ids", "1,2"}},
         {1, 0}, {kRefused, 0}},
        {"SetDeviceShare",
         on_code([](websvc_t& s, code_result cb) {
             // Static and zero-initialized, so any text field left unset goes out empty, such as
             // the first entry's Description and the second entry's Tags.
             static _DeviceShareInfo e[2] = {};
             std::strcpy(e[0].DeviceID, "1");
             std::strcpy(e[0].Tags, "door");
             std::strcpy(e[1].DeviceID, "3");
             std::memset(e[1].Description, 'd', sizeof e[1].Description);  // no NUL: read only to the field's end
             s.set_device_share(e, 2, cb);
         }),
         {{"ds/DeviceShare/DeviceID", "1"}, {"ds/DeviceShare/Tags", "door"}, {"ds/DeviceShare/Description", ""},
          {"ds/DeviceShare/DeviceID", "3"}, {"ds/DeviceShare/Tags", ""}, {"ds/DeviceShare/Description", std::string(1024, 'd')}},
         {1, 0}, {kRefused, 0}},
        {"UpdateDeviceShare", on_code([](websvc_t& s, code_result cb) { s.update_device_share(nullptr, 0, cb); }), {{"ds", ""}},
         {1, 0}, {kRefused, 0}},
        {"GetDeviceShareStateById", on_int([](websvc_t& s, int_result cb) { s.get_device_share_state_by_id("1", cb); }),
         {{"deviceid", "1"}}, {1, 1}, {kRefused, -1}},
        {"Feedback", on_code([](websvc_t& s, code_result cb) { s.feedback("nice", "555", "42", cb); }),
         {{"content", "nice"}, {"phone", "555"}, {"qq", "42"}}, {1, 0}, {kRefused, 0}},
        {"DeleteAlarmHistory", on_code([](websvc_t& s, code_result cb) { s.delete_alarm_history("a2", cb); }), {{"alarmId", "a2"}},
         {1, 0}, {kRefused, 0}},
        {"DeleteGroup", on_bool([](websvc_t& s, bool_result cb) { s.delete_group(20, cb); }), {{"groupID", "20"}}, {0, 1},
         {kRefused, 0}},
        {"GetMyIP", on_bool([](websvc_t& s, bool_result cb) { s.get_my_ip(cb); }), {}, {0, 1}, {kRefused, 0}},
        {"MoveGroup", on_bool([](websvc_t& s, bool_result cb) { s.move_group(11, 0, cb); }), {{"groupID", "11"}, {"parentID", "0"}},
         {0, 1}, {kRefused, 0}},
        {"RenameDevice", on_bool([](websvc_t& s, bool_result cb) { s.rename_device(2, "Hall & stairs", cb); }),
         {{"deviceID", "2"}, {"newName", "Hall & stairs"}}, {0, 1}, {kRefused, 0}},
        {"UnbindDevice", on_bool([](websvc_t& s, bool_result cb) { s.unbind_device(3, cb); }), {{"deviceID", "3"}}, {0, 1},
         {kRefused, 0}},
    };
}

// Waits for an adapted operation the way wait_bool does and returns its (code, value) pair.
std::pair<int, int> run(websvc_t& s, const start_fn& start) {
    waiter<int, int> w;
    start(s, w.callback());
    auto [c, v] = w.get();
    return {c, v};
}

}  // namespace

// Each row runs twice: once with the peer's normal answer, then again with a one-shot HTTP 500
// fault whose text returns as the description with a leading space.
TEST_F(peer_fixture, EveryTableOperationSendsItsChildrenAndReadsTheAnswer) {
    peer.edit([](vp::fixture_t& f) {
        // Device 2's privacy state is changed before the table runs, ahead of the GetPrivacy row
        // on SN2.
        f.devices[1].open_privacy = 2;
        // Two alarms, so the unread-count row reads 2 and the mark-read and delete rows find their
        // ids.
        f.alarms = {{"a1", "", "motion", "SN1", "Door", 0, "2027-01-01T10:00:00"},
                    {"a2", "", "sound", "SN2", "Hall", 0, "2027-01-01T10:01:00"}};
    });
    ASSERT_EQ(sign_in(), std::make_pair(0, true));
    for (const op_case& c : op_cases()) {
        SCOPED_TRACE(c.op);
        EXPECT_EQ(run(*svc, c.start), c.ok);
        const auto log = peer.requests();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().op, c.op);
        // Every operation in the table posts to the same client service path.
        EXPECT_EQ(log.back().path, "/Service/Clientex.asmx");
        EXPECT_EQ(log.back().fields, c.fields);

        peer.fail_next(vp::fault_t::status_500, std::string("No luck with ") + c.op);
        EXPECT_EQ(run(*svc, c.start), c.failed);
        EXPECT_EQ(std::string(svc->get_describe()), std::string(" No luck with ") + c.op);
    }
}

TEST_F(peer_fixture, TableOperationsChangeThePlatformState) {
    ASSERT_EQ(sign_in(), std::make_pair(0, true));
    auto ok = [&](const start_fn& f) { return run(*svc, f); };
    // The name is already taken, so registration reports false with code 0.
    EXPECT_EQ(ok(on_bool([](websvc_t& s, bool_result cb) { s.register_user("mum", "x", cb); })), std::make_pair(0, 0));
    // An unknown user gives code 0 and leaves the platform's text as the description.
    EXPECT_EQ(ok(on_code([](websvc_t& s, code_result cb) { s.user_exist("nobody", cb); })), std::make_pair(0, 0));
    EXPECT_STREQ(svc->get_describe(), "No such user");
    EXPECT_EQ(ok(on_bool([](websvc_t& s, bool_result cb) { s.delete_group(999, cb); })), std::make_pair(0, 0));
    EXPECT_EQ(ok(on_bool([](websvc_t& s, bool_result cb) { s.rename_device(2, "Stairs", cb); })), std::make_pair(0, 1));
    std::string name;
    // Reading the state through edit shows that the rename was applied on the platform side.
    peer.edit([&](vp::fixture_t& f) { name = f.devices[1].name; });
    EXPECT_EQ(name, "Stairs");
    EXPECT_EQ(ok(on_bool([](websvc_t& s, bool_result cb) { s.get_server_version(cb); })), std::make_pair(0, 1));
    EXPECT_STREQ(svc->server_version(), "3.1.0");
    // set_answer replaces the peer's reply text for one operation, and the client picks up the new
    // version string from it.
    peer.set_answer("Version", "3.1.4");
    EXPECT_EQ(ok(on_bool([](websvc_t& s, bool_result cb) { s.get_server_version(cb); })), std::make_pair(0, 1));
    EXPECT_STREQ(svc->server_version(), "3.1.4");
}

// Readers with their own answers: what each makes of unusual replies.
TEST_F(peer_fixture, ReadersOfUnusualAnswers) {
    ASSERT_EQ(sign_in(), std::make_pair(0, true));
    // inner is the reply text to place in the answer; with_result says whether the answer holds a
    // result element at all.
    struct row {
        const char* op;
        std::string inner;
        bool with_result;
        start_fn start;
        std::pair<int, int> want;
    };
    const start_fn privacy = on_int([](websvc_t& s, int_result cb) { s.get_privacy("SN1", cb); });
    const start_fn left = on_int([](websvc_t& s, int_result cb) { s.get_session_left_time(cb); });
    const start_fn reg = on_bool([](websvc_t& s, bool_result cb) { s.register_user("n", "p", cb); });
    const start_fn version = on_bool([](websvc_t& s, bool_result cb) { s.get_server_version(cb); });
    // Empty text reads as 0, and "7abc" reads as its leading 7. A missing result reads as 0. Among
    // the RegisterUser texts, "false" and empty read false, while "False" reads true. A Version
    // answer without a result still reports success.
    const row rows[] = {
        {"GetPrivacy", "", true, privacy, {0, 0}},
        {"GetPrivacy", "7abc", true, privacy, {0, 7}},
        {"GetSessionLeftTime", "", false, left, {0, 0}},
        {"RegisterUser", "false", true, reg, {0, 0}},
        {"RegisterUser", "False", true, reg, {0, 1}},
        {"RegisterUser", "", true, reg, {0, 0}},
        {"Version", "", false, version, {0, 1}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.op) + " '" + r.inner + "'");
        // An override stays in place for later calls, so every row sets its own.
        peer.set_answer(r.op, r.inner, r.with_result);
        EXPECT_EQ(run(*svc, r.start), r.want);
    }
}

TEST_F(peer_fixture, SaveTokenGoesToTheTokenServiceAtItsOwnAddress) {
    ASSERT_EQ(sign_in(), std::make_pair(0, true));
    // Builds a save_token call aimed at a given port; only the port and the token change between
    // calls.
    auto save_at = [&](uint16_t port, const char* token) {
        return on_int([=](websvc_t& s, int_result cb) {
            s.save_token("127.0.0.1", port, "mum", 2, token, 1, 0, "t0", "s0", "e0", "SN1", "k", "bell", cb);
        });
    };
    // The token service has its own listener on the peer, apart from the client service port.
    const start_fn save = save_at(peer.token_port(), "tok");
    EXPECT_EQ(run(*svc, save), std::make_pair(0, 1));
    auto log = peer.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().token_listener);
    EXPECT_EQ(log.back().path, "/TokenService.asmx");
    const fields_t want = {{"username", "mum"}, {"deviceType", "2"}, {"deviceToken", "tok"}, {"forall", "1"}, {"status", "0"},
                           {"timestamp", "t0"}, {"starttime", "s0"}, {"endtime", "e0"}, {"sn", "SN1"}, {"key", "k"},
                           {"sound", "bell"}};
    EXPECT_EQ(log.back().fields, want);
    // The SOAPAction is built from the second namespace in the settings.
    EXPECT_NE(log.back().header.find("SOAPAction: \"" + websvc_settings().ns2 + "SaveDeviceToken\""), std::string::npos);
    // The session cookie stays with the platform's own address.
    EXPECT_EQ(log.back().header.find("Cookie:"), std::string::npos) << log.back().header;
    // The peer counts the user's tokens: the same token again is still one, another makes two.
    EXPECT_EQ(run(*svc, save), std::make_pair(0, 1));
    // Saving the same token again left the count at 1; a second token for the same user makes it
    // 2.
    EXPECT_EQ(run(*svc, save_at(peer.token_port(), "tok2")), std::make_pair(0, 2));
    // The client service's address does not serve the token service.
    EXPECT_EQ(run(*svc, save_at(peer.port(), "tok3")), std::make_pair(kRefused, 1));
    // After the token service the session goes on, cookie and all.
    EXPECT_EQ(run(*svc, on_int([](websvc_t& s, int_result cb) { s.get_session_left_time(cb); })), std::make_pair(0, 1200));
    log = peer.requests();
    EXPECT_FALSE(log.back().token_listener);
    EXPECT_NE(log.back().header.find("\r\nCookie:  SIMSESSION="), std::string::npos) << log.back().header;

    // The reply value is read as given: 5 here, and -1 when the result element is missing.
    peer.set_answer("SaveDeviceToken", "5");
    EXPECT_EQ(run(*svc, save), std::make_pair(0, 5));
    peer.set_answer("SaveDeviceToken", "", false);
    EXPECT_EQ(run(*svc, save), std::make_pair(0, -1));
    // On a fresh connection (a kept one that fails is tried once more).
    svc->set_keep_time(0);
    peer.fail_next(vp::fault_t::close_without_reply);
    const auto [code, value] = run(*svc, save);
    EXPECT_NE(code, 0);
    // The value reads 1 on this failure too.
    EXPECT_EQ(value, 1);
}

// The peer answers account, captcha and value-added-service operations from
// its state: what the state does not allow is refused.
TEST_F(peer_fixture, AccountAnswersFollowThePlatformState) {
    ASSERT_EQ(sign_in(), std::make_pair(0, true));
    peer.edit([](vp::fixture_t& f) { f.captcha.clear(); });  // random captchas from here on
    struct row {
        const char* what;
        start_fn start;
        std::pair<int, int> want;
    };
    // Each row sends a request that the peer's state does not allow. Bool operations report code 0
    // with false, code operations a nonzero code (3 for a wrong captcha, 2 for a taken name or a
    // contact that does not match), and the rename reports 3. The "captcha never sent" row fails
    // with 1234 because the fixed captcha was cleared above.
    const row rows[] = {
        {"wrong old password", on_bool([](websvc_t& s, bool_result cb) { s.modify_password("guess", "x", cb); }), {0, 0}},
        {"bind password not the device's",
         on_bool([](websvc_t& s, bool_result cb) { s.register_and_bind_user("z", "p", "SN1", "nope", cb); }), {0, 0}},
        {"usage of an unknown device",
         on_bool([](websvc_t& s, bool_result cb) { s.set_vas_detail_record("", "SN404", 1, 2, 3, 4, "", "", "", cb); }), {0, 0}},
        {"no usage recorded", on_bool([](websvc_t& s, bool_result cb) { s.get_vas_detail_record("SN1", "", "", 0, 99, 0, cb); }),
         {0, 0}},
        {"captcha never sent",
         on_bool([](websvc_t& s, bool_result cb) { s.authenticate_with_captcha("mum", "secret", "1234", cb); }), {0, 0}},
        {"captcha for an unknown user", on_bool([](websvc_t& s, bool_result cb) { s.request_2_step_captcha("ghost", 1, cb); }),
         {0, 0}},
        {"unknown device's contact",
         on_bool([](websvc_t& s, bool_result cb) { s.update_device_config_for_linkman_info("", "", 404, "a", "b", "c", cb); }),
         {0, 0}},
        {"registration with a wrong captcha",
         on_code([](websvc_t& s, code_result cb) { s.register_user_with_mobile("q", "p", "777", "0000", cb); }), {3, 0}},
        {"name taken", on_code([](websvc_t& s, code_result cb) { s.register_user_with_email("mum", "p", "m@x", cb); }), {2, 0}},
        {"mail address not the user's",
         on_code([](websvc_t& s, code_result cb) { s.reset_password_by_email("mum", "other@example.org", cb); }), {2, 0}},
        {"mobile not the user's", on_code([](websvc_t& s, code_result cb) { s.request_mobile_auth_code("mum", "999", cb); }),
         {2, 0}},
        {"privacy of unknown devices", on_bool([](websvc_t& s, bool_result cb) { s.set_privacy("SN404", 1, cb); }), {0, 0}},
        {"empty feedback", on_code([](websvc_t& s, code_result cb) { s.feedback("", "", "", cb); }), {0, 0}},
        {"new name without a captcha", on_int([](websvc_t& s, int_result cb) { s.upgrade_user_name("mummy", "1", cb); }),
         {0, 3}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(run(*svc, r.start), r.want);
    }

    // A two-step sign-in with the captcha the platform sent.
    EXPECT_EQ(run(*svc, on_bool([](websvc_t& s, bool_result cb) { s.request_2_step_captcha("mum", 1, cb); })), std::make_pair(0, 1));
    // captcha_sent_to exposes the random captcha the peer generated for the user.
    const std::string sent = peer.captcha_sent_to("mum");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(run(*svc, on_bool([&](websvc_t& s, bool_result cb) { s.authenticate_with_captcha("mum", "secret", sent.c_str(), cb); })),
              std::make_pair(0, 1));
    // The password change holds for the next sign-in.
    EXPECT_EQ(run(*svc, on_bool([](websvc_t& s, bool_result cb) { s.modify_password("secret", "n3w", cb); })), std::make_pair(0, 1));
    // The changed password is the one that works on the next sign-in.
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->authenticate("mum", "n3w", std::move(cb)); }), std::make_pair(0, true));
    // The session's time runs on the platform's clock.
    peer.set_clock(kNow + 200);
    // The session's time left counts on the peer's clock: 1200 less the 200 seconds moved on gives
    // 1000.
    EXPECT_EQ(run(*svc, on_int([](websvc_t& s, int_result cb) { s.get_session_left_time(cb); })), std::make_pair(0, 1000));
    // Usage recorded is found within its span only.
    EXPECT_EQ(run(*svc, on_bool([](websvc_t& s, bool_result cb) { s.set_vas_detail_record("", "SN1", 10, 20, 3, 5, "", "", "", cb); })),
              std::make_pair(0, 1));
    // A query from 15 to 30 overlaps the recorded span, so the record is found.
    EXPECT_EQ(run(*svc, on_bool([](websvc_t& s, bool_result cb) { s.get_vas_detail_record("SN1", "", "", 15, 30, 0, cb); })),
              std::make_pair(0, 1));
    // A query starting at 21 begins after the span ends at 20, so nothing is found.
    EXPECT_EQ(run(*svc, on_bool([](websvc_t& s, bool_result cb) { s.get_vas_detail_record("SN1", "", "", 21, 30, 0, cb); })),
              std::make_pair(0, 0));
    EXPECT_EQ(run(*svc, on_code([](websvc_t& s, code_result cb) { s.feedback("Works well", "555", "", cb); })), std::make_pair(1, 0));
    vp::fixture_t state;
    // Copies the whole platform state out, to check what the feedback and usage calls stored.
    peer.edit([&](vp::fixture_t& f) { state = f; });
    ASSERT_EQ(state.feedback.size(), 1u);
    EXPECT_EQ(state.feedback[0].user, "mum");
    EXPECT_EQ(state.feedback[0].content, "Works well");
    EXPECT_EQ(state.vas_records.size(), 1u);
}

TEST_F(peer_fixture, GroupAndDeviceOperationsReachTheTree) {
    ASSERT_EQ(sign_in(), std::make_pair(0, true));
    ASSERT_EQ(group_list(), std::make_pair(0, true));
    auto tree = svc->get_tree();
    // The new group comes back with id 21 and is placed under group 11 in the existing tree.
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->add_group("Attic", "dusty", 11, cb); }), std::make_pair(0, true));
    device_t* attic = tree->find_group_by_id(21);
    ASSERT_NE(attic, nullptr);
    EXPECT_EQ(attic->get_parent(), tree->find_group_by_id(11));
    const auto* g = static_cast<const _GROUP_NODE_DATA*>(attic->info().data);
    EXPECT_STREQ(g->Name, "Attic");
    // A result of 0 would name the root: nothing is added, no cycle is made.
    peer.set_answer("AddGroup", "0");
    // Counted before the call, to show that the zero result adds nothing.
    const size_t nodes = tree->node_count();
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->add_group("Loop", "", 0, cb); }), std::make_pair(0, true));
    EXPECT_EQ(tree->node_count(), nodes);
    EXPECT_EQ(tree->get_root()->get_parent(), nullptr);

    // Gives device 1 a description and a privacy state before its details are requested.
    peer.edit([](vp::fixture_t& f) {
        f.devices[0].description = "front";
        f.devices[0].open_privacy = 1;
    });
    device_t* door = tree->find_device_by_id(1);
    ASSERT_NE(door, nullptr);
    // get_device_info fills the given node's data from the reply, including the guid passed in,
    // while the node's id stays 1.
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->get_device_info("g1", door, cb); }), std::make_pair(0, true));
    const auto* d = static_cast<const _DEVICE_NODE_DATA*>(door->info().data);
    EXPECT_STREQ(d->GuId, "g1");
    EXPECT_STREQ(d->Description, "front");
    EXPECT_EQ(d->OpenPrivacy, 1);
    EXPECT_EQ(door->id(), 1);

    // A null guid, a null node and the root group are each refused on the client with code 1 and
    // false, and none of them sends a request.
    const size_t before = peer.requests().size();
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->get_device_info("g1", nullptr, cb); }), std::make_pair(1, false));
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->get_device_info(nullptr, door, cb); }), std::make_pair(1, false));
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->get_device_info("g1", tree->get_root(), cb); }), std::make_pair(1, false));
    EXPECT_EQ(peer.requests().size(), before);

    // A BindDevice reply without a result gives code 0 with err_no_result as the value.
    peer.set_answer("BindDevice", "", false);
    waiter<int, int> bind;
    svc->bind_device("SN1", "key", bind.callback());
    EXPECT_EQ(bind.get(), std::make_tuple(0, static_cast<int>(err_no_result)));
    // A "false" text and a missing result both read as false.
    peer.set_answer("ChangeDeviceGroup", "false");
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->change_device_group(1, 11, cb); }), std::make_pair(0, false));
    peer.set_answer("ChangeDeviceGroup", "", false);
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->change_device_group(1, 11, cb); }), std::make_pair(0, false));
}

// Alarm history and notices reuse their records by position; shared devices
// are rebuilt for every reply.
TEST_F(peer_fixture, AlarmNoticeAndShareLists) {
    ASSERT_EQ(sign_in(), std::make_pair(0, true));
    // Builds n alarms whose ids carry n and the index and whose state is the index, so the checks
    // can tell which reply filled the list.
    auto alarms = [](int n) {
        std::vector<vp::alarm_t> v;
        for (int i = 0; i < n; ++i)
            v.push_back({"id" + std::to_string(n) + "-" + std::to_string(i), "", "c", "SN1", "Door", i, "2027-01-01T10:00:00"});
        return v;
    };
    // Replies of 5, 2 and then 4 alarms; afterwards the list holds the 4 of the last reply.
    for (int n : {5, 2, 4}) {
        peer.edit([&](vp::fixture_t& f) { f.alarms = alarms(n); });
        EXPECT_EQ(wait_bool([&](bool_result cb) { svc->get_alarm_history("a", "b", 1, cb); }), std::make_pair(0, true));
    }
    ASSERT_EQ(svc->get_alarm_history_count(), 4);
    _AlarmHistoryInfo* const* list = svc->get_alarm_history_list();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::string(list[i]->ID), "id4-" + std::to_string(i));
        const int state = list[i]->State;
        EXPECT_EQ(state, i);
    }
    // A failed request leaves the list readable as it was.
    peer.fail_next(vp::fault_t::status_404);
    // A one-shot 404 maps to the refused code, and the count stays at 4.
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->get_alarm_history("a", "b", 1, cb); }), std::make_pair(kRefused, false));
    EXPECT_EQ(svc->get_alarm_history_count(), 4);

    // Over-long texts are cut to the field's width - 1; a later reply without a title empties it.
    peer.edit([](vp::fixture_t& f) { f.notices = {{"n1", std::string(2000, 'x'), "Hello", "2027-01-01T10:00:00"}}; });
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->get_system_notification_info("a", "b", cb); }), std::make_pair(0, true));
    ASSERT_EQ(svc->get_sys_noti_info_count(), 1);
    // The content field is 1024 bytes wide, so 2000 characters become 1023 plus the terminator.
    EXPECT_EQ(std::string(svc->get_sys_noti_info_list()[0]->content), std::string(1023, 'x'));
    EXPECT_STREQ(svc->get_sys_noti_info_list()[0]->title, "Hello");
    // The override text becomes the reply's inner content, so this notice carries only an ID.
    peer.set_answer("GetSystemNoticationInfo", "<SysNotiInfo><ID>n2</ID></SysNotiInfo>");
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->get_system_notification_info("a", "b", cb); }), std::make_pair(0, true));
    EXPECT_STREQ(svc->get_sys_noti_info_list()[0]->title, "");
    EXPECT_STREQ(svc->get_sys_noti_info_list()[0]->ID, "n2");
    // A reply without a result is reported as err_unreadable.
    peer.set_answer("GetSystemNoticationInfo", "", false);
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->get_system_notification_info("a", "b", cb); }),
              std::make_pair(static_cast<int>(err_unreadable), false));

    // Marks devices 1 and 2 as shared and gives device 1 a second tag longer than its slot.
    peer.edit([](vp::fixture_t& f) {
        f.devices[0].share = 1;
        f.devices[0].tags = {"door", std::string(1500, 't')};
        f.devices[1].share = 1;
    });
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->get_share_device(1, "", false, cb); }), std::make_pair(0, true));
    const auto& shared = *svc->device_info_new_list();
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_STREQ(shared[0]->ID, "g1");
    const int tag_count = shared[0]->TagCount;
    ASSERT_EQ(tag_count, 2);
    // Tags is one buffer of 1024-byte slots: the first tag starts at 0, and the second starts at
    // 1024 and is cut to 1023 characters.
    const char* tags = shared[0]->Tags;
    EXPECT_STREQ(tags, "door");
    EXPECT_EQ(std::string(tags + 1024), std::string(1023, 't'));
    EXPECT_EQ(shared[0]->is_Online, 1);  // 899 s old
    const int none = shared[1]->TagCount;
    EXPECT_EQ(none, 0);
    // A shared device without tags has a count of 0 and a null Tags buffer.
    EXPECT_EQ(static_cast<char*>(shared[1]->Tags), nullptr);
    // On a fresh connection (a kept one that fails is tried once more).
    svc->set_keep_time(0);
    peer.fail_next(vp::fault_t::close_without_reply);
    EXPECT_NE(wait_bool([&](bool_result cb) { svc->get_share_device(1, "", false, cb); }).first, 0);
    // A failure empties the shared list, unlike the alarm history above, which keeps its last
    // contents.
    EXPECT_TRUE(svc->device_info_new_list()->empty());
}

TEST_F(peer_fixture, SingleAlarmAndCodeReaders) {
    ASSERT_EQ(sign_in(), std::make_pair(0, true));
    // One alarm with a 3000-character content, to test truncation.
    peer.edit([](vp::fixture_t& f) { f.alarms = {{"a9", "http://img", std::string(3000, 'c'), "SN1", "Door", 1, "2027-01-01T10:00:00"}}; });
    // get_alarm hands the whole alarm record to the callback by value.
    waiter<int, _AlarmInfo> one;
    svc->get_alarm("a9", one.callback());
    auto [code, alarm] = one.get();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::string(alarm.Content), std::string(1023, 'c'));
    EXPECT_STREQ(alarm.SN, "SN1");
    EXPECT_STREQ(alarm.DeviceName, "Door");
    const int state = alarm.State;
    EXPECT_EQ(state, 1);
    EXPECT_STREQ(alarm.Dtime, "2027-01-01T10:00:00");

    struct row {
        std::string inner;
        std::pair<int, int> want;
        const char* describe;
    };
    // The rows run in order, and the description carries over between them. An empty Code reads
    // -99 and still updates the text. A missing Code or a Code of 0 reads 0 and leaves "Odd" from
    // the row before.
    const row rows[] = {
        {"<Code>2</Code><Description>Busy</Description>", {0, 2}, "Busy"},
        {"<Code></Code><Description>Odd</Description>", {0, -99}, "Odd"},
        {"<Description>Ignored</Description>", {0, 0}, "Odd"},
        {"<Code>0</Code><Description>Ignored too</Description>", {0, 0}, "Odd"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.inner);
        peer.set_answer("MarkAlarmHistoryAllRead", r.inner);
        EXPECT_EQ(run(*svc, on_int([](websvc_t& s, int_result cb) { s.mark_alarm_history_all_read(cb); })), r.want);
        EXPECT_STREQ(svc->get_describe(), r.describe);
    }
    // Empty reply text reads as -99 for the unread count.
    peer.set_answer("GetAlarmHistoryUnReadCount", "");
    EXPECT_EQ(run(*svc, on_int([](websvc_t& s, int_result cb) { s.get_alarm_history_unread_count(cb); })), std::make_pair(0, -99));
    // Code 0 reads as false, and the description keeps "Odd".
    peer.set_answer("NickNameExists", "<Code>0</Code><Description>Free</Description>");
    EXPECT_EQ(wait_bool([&](bool_result cb) { svc->nick_name_exists("x", cb); }), std::make_pair(0, false));
    EXPECT_STREQ(svc->get_describe(), "Odd");
}

TEST_F(peer_fixture, PassThroughReturnsAnOwnedCopy) {
    const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
                             "<soap:Body><Version xmlns=\"" + websvc_settings().ns1 + "\" /></soap:Body></soap:Envelope>";
    waiter<std::string, int, bool> w;
    // The callback receives a heap copy of the raw reply and its length. The copy belongs to the
    // callback, which takes a string from it and then frees it with kit::mem_free.
    svc->common_command("Version", body.c_str(), [cb = w.callback()](char* copy, int n) {
        cb(copy ? std::string(copy) : std::string(), n, copy != nullptr);
        kit::mem_free(copy);
    });
    auto [text, n, got] = w.get();
    EXPECT_TRUE(got);
    EXPECT_EQ(static_cast<size_t>(n), text.size());
    EXPECT_NE(text.find("<VersionResult>3.1.0</VersionResult>"), std::string::npos);
    // On a fresh connection (a kept one that fails is tried once more).
    svc->set_keep_time(0);
    peer.fail_next(vp::fault_t::close_without_reply);
    waiter<bool, int> failed;
    // On a failed request the copy is null and the length is 0.
    svc->common_command("Version", body.c_str(), [cb = failed.callback()](char* copy, int n) { cb(copy == nullptr, n); });
    EXPECT_EQ(failed.get(), std::make_tuple(true, 0));
}

// Adds an administrator account and gives device 1 a 300-character name, so the admin device
// record can show truncation.
struct admin_fixture : peer_fixture {
    void SetUp() override {
        peer_fixture::SetUp();
        peer.edit([](vp::fixture_t& f) {
            f.admins = {{"root", "toor"}};
            f.devices[0].name = std::string(300, 'n');
        });
    }
    std::pair<int, bool> admin(const char* name, const char* pass) {
        return wait_bool([&](bool_result cb) { svc->authenticate_by_admin(name, pass, cb); });
    }
};

TEST_F(admin_fixture, SignInClearsCookiesAndReadsOnlyExactTrue) {
    ASSERT_EQ(sign_in(), std::make_pair(0, true));
    // An administrator sign-in made after a user sign-in goes to the management service without
    // any cookie, so the user session's cookie is not sent either.
    EXPECT_EQ(admin("root", "toor"), std::make_pair(0, true));
    EXPECT_TRUE(svc->signed_in());
    const auto log = peer.requests();
    EXPECT_EQ(log.back().path, "/Service/Manage.asmx");
    EXPECT_EQ(log.back().header.find("Cookie:"), std::string::npos) << log.back().header;
    EXPECT_EQ(log.back().fields, (fields_t{{"adminUserName", "root"}, {"password", "toor"}}));

    struct row {
        const char* answer;
        std::pair<int, bool> want;
    };
    // "True" and "1" are refused like a wrong password, and empty text is unreadable. Each failure
    // leaves the client signed out.
    const row rows[] = {
        {"True", {static_cast<int>(err_admin_refused), false}},
        {"1", {static_cast<int>(err_admin_refused), false}},
        {"", {static_cast<int>(err_unreadable), false}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.answer);
        peer.set_answer("Authenticate", r.answer);
        EXPECT_EQ(admin("root", "toor"), r.want);
        EXPECT_FALSE(svc->signed_in());
    }
    // clear_answers drops the overrides, so the peer's own password check answers the wrong
    // password.
    peer.clear_answers();
    EXPECT_EQ(admin("root", "wrong"), std::make_pair(static_cast<int>(err_admin_refused), false));
}

TEST_F(admin_fixture, AccountOperationsOnTheManagementService) {
    // Without an administrator session the service answers a fault.
    EXPECT_EQ(run(*svc, on_int([](websvc_t& s, int_result cb) { s.delete_user_by_admin("mum", cb); })), std::make_pair(kRefused, 0));
    ASSERT_EQ(admin("root", "toor"), std::make_pair(0, true));
    struct row {
        const char* op;
        start_fn start;
        fields_t fields;
        std::pair<int, int> want;
    };
    // The rows run in order on one state. The first registration of dad gives 0 and the repeat
    // gives 1. Reset and bind then act on that user, unbinding an unknown serial gives 1, and
    // deleting gives 0. rows[5] below is the DeleteUser row.
    const row rows[] = {
        {"RegisterUser", on_int([](websvc_t& s, int_result cb) { s.register_user_by_admin("dad", "pw", cb); }),
         {{"userName", "dad"}, {"passWord", "pw"}}, {0, 0}},
        {"RegisterUser", on_int([](websvc_t& s, int_result cb) { s.register_user_by_admin("dad", "pw", cb); }),
         {{"userName", "dad"}, {"passWord", "pw"}}, {0, 1}},
        {"ResetUserPassWord", on_int([](websvc_t& s, int_result cb) { s.reset_user_password_by_admin("dad", cb); }),
         {{"userName", "dad"}}, {0, 0}},
        {"BindDevice", on_int([](websvc_t& s, int_result cb) { s.bind_device_to_user_by_admin("dad", "SN2", "key", cb); }),
         {{"userName", "dad"}, {"sn", "SN2"}, {"devicePassword", "key"}}, {0, 0}},
        {"UnbindDevice", on_int([](websvc_t& s, int_result cb) { s.unbind_device_from_user_by_admin("dad", "SN404", cb); }),
         {{"userName", "dad"}, {"sn", "SN404"}}, {0, 1}},
        {"DeleteUser", on_int([](websvc_t& s, int_result cb) { s.delete_user_by_admin("dad", cb); }), {{"userName", "dad"}}, {0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.op);
        EXPECT_EQ(run(*svc, r.start), r.want);
        const auto log = peer.requests();
        EXPECT_EQ(log.back().path, "/Service/Manage.asmx");
        EXPECT_EQ(log.back().op, r.op);
        EXPECT_EQ(log.back().fields, r.fields);
    }
    // A DeleteUser reply without a result reads as -1.
    peer.set_answer("DeleteUser", "", false);
    EXPECT_EQ(run(*svc, rows[5].start), std::make_pair(0, -1));
    // On a fresh connection (a kept one that fails is tried once more).
    svc->set_keep_time(0);
    peer.fail_next(vp::fault_t::close_without_reply);
    const auto [code, value] = run(*svc, rows[5].start);
    EXPECT_NE(code, 0);
    // On this failure the value reads 0.
    EXPECT_EQ(value, 0);
}

TEST_F(admin_fixture, DeviceRecordBySerialNumber) {
    ASSERT_EQ(admin("root", "toor"), std::make_pair(0, true));
    // Returns the code and the device record, which the callback receives by value.
    auto get = [&](const char* sn) {
        waiter<int, _ZRNetAlarmDeviceInfo> w;
        svc->get_device_by_sn_admin(sn, w.callback());
        return w.get();
    };
    auto [code, d] = get("SN1");
    ASSERT_EQ(code, 0);
    const int id = d.ID, port1 = d.NATServerPort1, relay_port = d.RelayServerPort, use = d.UseTransferService;
    EXPECT_EQ(id, 1);
    // The 300-character name is cut to 255.
    EXPECT_EQ(std::string(d.Name), std::string(255, 'n'));
    EXPECT_STREQ(d.URI, "tcp://127.0.0.1:9100");
    // The model and the relay password come from the peer's record of device 1, not from the
    // fixture.
    EXPECT_STREQ(d.Model, "PV-100");
    EXPECT_EQ(use, 1);
    EXPECT_EQ(port1, 3478);
    EXPECT_EQ(relay_port, 3480);
    EXPECT_STREQ(d.NATServerIP1, "10.0.0.1");
    EXPECT_STREQ(d.RelayServerIP, "10.0.0.3");
    EXPECT_STREQ(d.ServerPWD, "relay-secret");

    // An empty port element reads as -1, while a port element that is absent reads as 0.
    peer.set_answer("GetDeviceInfoBySN", "<NATServerPort1></NATServerPort1><SN>X</SN>");
    auto [c2, partial] = get("SN1");
    const int empty_port = partial.NATServerPort1, absent_port = partial.NATServerPort2;
    EXPECT_EQ(c2, 0);
    EXPECT_EQ(empty_port, -1);
    EXPECT_EQ(absent_port, 0);
    EXPECT_STREQ(partial.SN, "X");

    // A reply without a result gives code 0 and a zero-filled record, compared byte for byte with
    // a value-initialized one.
    peer.set_answer("GetDeviceInfoBySN", "", false);
    auto [c3, zero] = get("SN1");
    EXPECT_EQ(c3, 0);
    const _ZRNetAlarmDeviceInfo none{};
    EXPECT_EQ(std::memcmp(&zero, &none, sizeof none), 0);
}
