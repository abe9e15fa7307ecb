// Sign-in and device-tree entries of the C boundary against the simulated
// video platform on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "peers_videoplatform/videoplatform_peer.h"
#include "videokit_media/zr_api.h"
#include "videokit_runtime/kit_setup.h"

namespace vp = peers::videoplatform;

namespace {

// Fields of byte-packed records are compared by value.
template <class T>
T val(T v) {
    // Returning the argument as a temporary lets EXPECT_EQ, which takes its operands by reference,
    // bind to a copy instead of to a field of a byte-packed record.
    return v;
}

// The fixture pins the peer's clock to this value, zr_get_server_time is expected to return it,
// and camera ages are subtracted from it.
constexpr int64_t kNow = 1'800'000'000;

// Builds a camera whose last report lies age seconds before kNow, e.g. age 30 gives 1'799'999'970;
// the tests expect age 30 to show as online and 3600 as offline.
vp::device_t camera(int id, const char* name, int64_t age, const char* channel) {
    vp::device_t d;
    d.id = id;
    d.guid = "g" + std::to_string(id);
    d.sn = "SN" + std::to_string(id);
    d.name = name;
    d.uri = "tcp://127.0.0.1:9100";
    d.last_report = kNow - age;
    d.channel = channel;
    d.login_key = "key";
    return d;
}

// One account (id 7, transfer service on), one group listing device ids 1 and 2, the two cameras,
// one transfer service "ts-1" on loopback, and a config tying SN1 to that service.
vp::fixture_t family() {
    vp::fixture_t f;
    vp::user_t u;
    u.id = 7;
    u.name = "mum";
    u.password = "secret";
    u.use_transfer_service = 1;
    f.users.push_back(u);
    f.groups.push_back({1, 0, "Home", "", {1, 2}});
    f.devices = {camera(1, "Gate", 30, "0:Gate"), camera(2, "Hall", 3600, "0:Hall")};
    f.services.push_back({"ts-1", "transfer", "127.0.0.1", 3478, "127.0.0.1", 3479, "127.0.0.1", 3480});
    f.configs.push_back({1, "SN1", 1, "ts-1"});
    return f;
}

// peer_ is built from family() as a member, so each test gets its own peer; SetUp then runs
// kit_setup and fixes the peer's clock before any entry is called.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit_setup();
        peer_.set_clock(kNow);
    }
    // Defaults to the account in family() and the peer's own port, so each refusal case below
    // spoils exactly one field of an otherwise valid request.
    _LOGIN_PARAM param(const char* user = "mum", const char* password = "secret") {
        return _LOGIN_PARAM{"127.0.0.1", peer_.port(), user, password, "ios", "iPhone", "v2.4.x", 60};
    }
    vp::videoplatform_peer peer_{family()};
};

TEST_F(SessionTest, LoginRefusesMissingArgumentsAndLeavesTheOutputAlone) {
    struct Case {
        const char* name;
        void (*spoil)(_LOGIN_PARAM&);
    };
    // Each case zeroes the port or nulls one string field.
    const Case cases[] = {
        {"port 0", [](_LOGIN_PARAM& p) { p.port = 0; }},
        {"host", [](_LOGIN_PARAM& p) { p.host = nullptr; }},
        {"user", [](_LOGIN_PARAM& p) { p.user = nullptr; }},
        {"password", [](_LOGIN_PARAM& p) { p.password = nullptr; }},
        {"os", [](_LOGIN_PARAM& p) { p.os = nullptr; }},
        {"device", [](_LOGIN_PARAM& p) { p.device = nullptr; }},
        {"version", [](_LOGIN_PARAM& p) { p.version = nullptr; }},
    };
    for (const auto& c : cases) {
        _LOGIN_PARAM p = param();
        c.spoil(p);
        // A sentinel handle, so any write to the output on refusal would show in the next check.
        void* session = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(zr_login(&p, &session, nullptr, 0), ZR_ERR_ARGUMENT) << c.name;
        EXPECT_EQ(session, reinterpret_cast<void*>(0x1234)) << c.name;
    }
    _LOGIN_PARAM p = param();
    // A null session output and a null request are refused the same way as a spoiled field.
    EXPECT_EQ(zr_login(&p, nullptr, nullptr, 0), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_login(nullptr, nullptr, nullptr, 0), ZR_ERR_ARGUMENT);
    // No request reached the peer, so every refusal above happened before any network traffic.
    EXPECT_EQ(peer_.requests().size(), 0u);
}

// The camera list's order: sign in, lists, time, user, transfer, tree walk, sign out.
TEST_F(SessionTest, CameraListCallOrder) {
    _LOGIN_PARAM p = param();
    void* session = nullptr;
    char text[512] = {};
    ASSERT_EQ(zr_login(&p, &session, text, sizeof text), ZR_OK);
    ASSERT_NE(session, nullptr);
    // On a plain success the message buffer is left empty.
    EXPECT_EQ(text[0], '\0');

    ASSERT_EQ(zr_get_group_list(session), ZR_OK);
    int64_t seconds = -1;
    ASSERT_EQ(zr_get_server_time(session, &seconds), ZR_OK);
    EXPECT_EQ(seconds, kNow);
    _USER_INFO* user = nullptr;
    ASSERT_EQ(zr_get_user_info(session, &user), ZR_OK);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(val(user->ID), 7);
    EXPECT_EQ(val(user->UseTransferService), 1);
    EXPECT_EQ(zr_get_transfer_info(session), ZR_OK);

    void* tree = nullptr;
    ASSERT_EQ(zr_get_device_tree(session, &tree), ZR_OK);
    void* root = nullptr;
    ASSERT_EQ(zr_get_tree_root(tree, &root), ZR_OK);
    // Preset to a non-null value so the check proves the root's name is actively set to null.
    char* name = reinterpret_cast<char*>(1);
    EXPECT_EQ(zr_get_node_name(root, &name), ZR_OK);
    EXPECT_EQ(name, nullptr);
    int count = -1;
    ASSERT_EQ(zr_get_device_count(tree, &count), ZR_OK);
    ASSERT_EQ(count, 2);
    // Keyed by name so the checks below do not depend on the order the tree yields devices.
    std::map<std::string, std::pair<int, bool>> seen;
    for (int i = 0; i < count; ++i) {
        void* node = nullptr;
        ASSERT_EQ(zr_get_device_at(tree, i, &node), ZR_OK);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(zr_get_node_name(node, &name), ZR_OK);
        ASSERT_NE(name, nullptr);
        bool online = false;
        int type = 0;
        ASSERT_EQ(zr_get_node_online(node, &online), ZR_OK);
        ASSERT_EQ(zr_get_node_type(node, &type), ZR_OK);
        seen[name] = {type, online};
    }
    EXPECT_EQ(seen["Gate"], std::make_pair(1, true));
    EXPECT_EQ(seen["Hall"], std::make_pair(1, false));
    void* node = reinterpret_cast<void*>(1);
    // A negative index is refused with ZR_ERR_ARGUMENT.
    EXPECT_EQ(zr_get_device_at(tree, -1, &node), ZR_ERR_ARGUMENT);

    EXPECT_EQ(zr_release_device_tree(tree), ZR_OK);
    // A second release and any use of a released tree report ZR_ERR_EMPTY.
    EXPECT_EQ(zr_release_device_tree(tree), ZR_ERR_EMPTY);
    EXPECT_EQ(zr_get_device_count(tree, &count), ZR_ERR_EMPTY);

    EXPECT_EQ(zr_logout(session), ZR_OK);
    EXPECT_EQ(peer_.count("Logout"), 1);
    // A second logout reports ZR_ERR_EMPTY and sends no second Logout request; later calls on the
    // handle also report ZR_ERR_EMPTY.
    EXPECT_EQ(zr_logout(session), ZR_ERR_EMPTY);
    EXPECT_EQ(peer_.count("Logout"), 1);
    EXPECT_EQ(zr_get_group_list(session), ZR_ERR_EMPTY);
    EXPECT_EQ(zr_get_server_time(session, &seconds), ZR_ERR_EMPTY);
    EXPECT_EQ(zr_get_user_info(session, &user), ZR_ERR_EMPTY);
    // The user-info output is reset to null even though the call failed.
    EXPECT_EQ(user, nullptr);
}

// The tree stays readable after the session that produced it has logged out, until it is released
// on its own.
TEST_F(SessionTest, TreeHandleOutlivesTheSession) {
    _LOGIN_PARAM p = param();
    void* session = nullptr;
    ASSERT_EQ(zr_login(&p, &session, nullptr, 0), ZR_OK);
    ASSERT_EQ(zr_get_group_list(session), ZR_OK);
    void* tree = nullptr;
    ASSERT_EQ(zr_get_device_tree(session, &tree), ZR_OK);
    ASSERT_EQ(zr_logout(session), ZR_OK);
    int count = 0;
    ASSERT_EQ(zr_get_device_count(tree, &count), ZR_OK);
    EXPECT_EQ(count, 2);
    void* node = nullptr;
    ASSERT_EQ(zr_get_device_at(tree, 0, &node), ZR_OK);
    char* name = nullptr;
    EXPECT_EQ(zr_get_node_name(node, &name), ZR_OK);
    EXPECT_NE(name, nullptr);
    EXPECT_EQ(zr_release_device_tree(tree), ZR_OK);
}

// The peer refuses with code 5; the entry is given size 6 of an 8-byte buffer, so it copies 5
// characters plus a terminator ("passw"), and text[6] keeps its 'x'.
TEST_F(SessionTest, RefusalCopiesTheTextBoundedAndTerminatedAndLeavesNoSession) {
    peer_.set_signin_code(5, "password is wrong for this account");
    _LOGIN_PARAM p = param("mum", "secret");
    void* session = reinterpret_cast<void*>(1);
    char text[8];
    std::memset(text, 'x', sizeof text);
    const uint32_t code = zr_login(&p, &session, text, 6);
    EXPECT_NE(code, ZR_OK);
    // Refusal codes come back with the top four bits cleared.
    EXPECT_EQ(code & 0xF0000000u, 0u);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(std::string(text), "passw");
    EXPECT_EQ(text[6], 'x');  // nothing past the given size
}

// A real password mismatch gives a code that is neither success nor the notice code, and the
// session output is cleared.
TEST_F(SessionTest, WrongPasswordIsRefusedWithAMaskedCode) {
    _LOGIN_PARAM p = param("mum", "not-it");
    void* session = reinterpret_cast<void*>(1);
    char text[512] = {};
    const uint32_t code = zr_login(&p, &session, text, sizeof text);
    EXPECT_NE(code, ZR_OK);
    EXPECT_NE(code, ZR_LOGIN_NOTICE);
    EXPECT_EQ(code & 0xF0000000u, 0u);
    EXPECT_EQ(session, nullptr);
}

// Sign-in code 14 maps to ZR_LOGIN_NOTICE: the full message is copied out and the session works
// like a normal one.
TEST_F(SessionTest, NoticeCodeKeepsAUsableSession) {
    peer_.set_signin_code(14, "your service ends soon");
    _LOGIN_PARAM p = param();
    void* session = nullptr;
    char text[512] = {};
    ASSERT_EQ(zr_login(&p, &session, text, sizeof text), ZR_LOGIN_NOTICE);
    ASSERT_NE(session, nullptr);
    EXPECT_STREQ(text, "your service ends soon");
    EXPECT_EQ(zr_get_group_list(session), ZR_OK);
    EXPECT_EQ(zr_logout(session), ZR_OK);
}

// On the old platform sign-in goes through one "Authenticate" request.
TEST_F(SessionTest, OldPlatformFallsBackAndKeepsTheHandleWhenRefused) {
    peer_.set_old_platform(true);
    _LOGIN_PARAM good = param();
    void* session = nullptr;
    ASSERT_EQ(zr_login(&good, &session, nullptr, 0), ZR_OK);
    EXPECT_EQ(peer_.count("Authenticate"), 1);
    EXPECT_EQ(zr_get_group_list(session), ZR_OK);
    EXPECT_EQ(zr_logout(session), ZR_OK);

    _LOGIN_PARAM bad = param("mum", "nope");
    void* refused = nullptr;
    char text[16] = {};
    // A refused fallback still returns a session handle, which must be logged out, and leaves the
    // text empty.
    EXPECT_EQ(zr_login(&bad, &refused, text, sizeof text), ZR_LOGIN_FALLBACK_REFUSED);
    EXPECT_NE(refused, nullptr);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(zr_logout(refused), ZR_OK);
}

// Runs without the fixture, so neither a peer nor kit_setup is involved; each entry returns
// ZR_ERR_ARGUMENT for a null handle.
TEST(SessionEntries, NullHandlesAndOutputs) {
    void* out = nullptr;
    int n = 0;
    bool b = false;
    int64_t t = 0;
    _USER_INFO* u = nullptr;
    char* s = nullptr;
    EXPECT_EQ(zr_logout(nullptr), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_get_group_list(nullptr), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_get_transfer_info(nullptr), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_get_user_info(nullptr, &u), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_get_server_time(nullptr, &t), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_get_device_tree(nullptr, &out), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_get_tree_root(nullptr, &out), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_get_device_count(nullptr, &n), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_get_device_at(nullptr, 0, &out), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_release_device_tree(nullptr), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_get_node_type(nullptr, &n), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_get_node_name(nullptr, &s), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_get_node_online(nullptr, &b), ZR_ERR_ARGUMENT);
}

}  // namespace
