// The web service's classes reached only through the kit's class registry,
// with results through kit callbacks, against the simulated platform.
#include "videokit_websvc/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "peers_videoplatform/update_peer.h"
#include "peers_videoplatform/videoplatform_peer.h"
#include "videokit_runtime/kit_setup.h"
#include "videokit_websvc/settings.h"

using namespace websvc;
namespace vp = peers::videoplatform;

namespace {

constexpr int64_t kNow = 1'800'000'000;

// A one-shot result store fed by a kit callback (made from a lambda, so the
// slot sees a plain callback_m*).
template <class... A>
struct result {
    std::promise<std::tuple<std::decay_t<A>...>> p;
    std::atomic<int> calls{0};
    std::atomic<bool> on_caller{false};
    std::thread::id caller = std::this_thread::get_id();
    bas::callback<void(A...)> cb{[this](A... a) {
        on_caller = std::this_thread::get_id() == caller;
        if (calls.fetch_add(1) == 0) p.set_value(std::make_tuple(std::decay_t<A>(a)...));
    }};
    callback_m* handle() const { return cb.get_handle(); }
    std::tuple<std::decay_t<A>...> get() {
        auto f = p.get_future();
        if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no result";
            return {};
        }
        auto v = f.get();
        EXPECT_EQ(calls.load(), 1);
        return v;
    }
};

// A strand kept busy until open(): deliveries queued on it wait.
struct held_strand {
    strand_r s;
    std::atomic<bool> opened{false};
    bas::callback<void()> gate{[this] {
        while (!opened.load()) std::this_thread::yield();
    }};
    held_strand() {
        s.x_new_instance();
        gate.set_strand(s);
        gate();
    }
    ~held_strand() {
        open();
        gate.release();
        s.release();
    }
    void open() { opened = true; }
};

struct registry_fixture : ::testing::Test {
    vp::videoplatform_peer peer{vp::demo_fixture(kNow)};
    websvc_r svc;

    static void SetUpTestSuite() { kit_setup(); }
    void SetUp() override {
        peer.set_clock(kNow);
        ASSERT_TRUE(svc.x_new_instance());
        ASSERT_TRUE(svc.call(&websvc_slots::set_addr, "127.0.0.1", peer.port()));
        ASSERT_TRUE(svc.call(&websvc_slots::set_plat_info, "ios", "iPhone", "2.8.0"));
        svc.call(&websvc_slots::set_keep_time, 30u);
    }
    void TearDown() override { svc.release(); }

    std::tuple<int, bool> sign_in() {
        result<int, bool> r;
        svc.call(&websvc_slots::authenticate, "demo", "demo", r.handle());
        return r.get();
    }
};

TEST(websvc_registry, ThreeClassesRegisterOnceEvenWhenRegisteredAgain) {
    register_server_binders();
    for (const char* uid : {"uid.impl.server.websvc", "uid.impl.server.server", "uid.impl.server.updatesvc"})
        EXPECT_TRUE(bio_is_registered(bio_make_uid(uid))) << uid;
    const size_t before = bio_class_count();
    register_server_binders();
    kit_setup();
    EXPECT_EQ(bio_class_count(), before);
    // The tables hold every slot, in order, with the object table behind them.
    ASSERT_NE(websvc_r::intf_vtbl(), nullptr);
    EXPECT_NE(websvc_r::intf_vtbl()->logout, nullptr);
    EXPECT_NE(websvc_r::intf_vtbl()->get_device_by_sn_admin, nullptr);
    EXPECT_EQ(std::strcmp(websvc_r::vtbl()->obj.hdr.uid.text, uid_object), 0);
    static_assert(sizeof(websvc_slots) == 88 * sizeof(void*));
    static_assert(offsetof(websvc_slots, logout) == 0);
    static_assert(offsetof(websvc_slots, get_server_time) == 26 * sizeof(void*));
    static_assert(offsetof(websvc_slots, common_command) == 67 * sizeof(void*));
    static_assert(offsetof(websvc_slots, get_device_by_sn_admin) == 87 * sizeof(void*));
}

// The device tree and its nodes as kit classes: a tree made and freed through
// the object table, a node's records read through the node service.
TEST(websvc_registry, DeviceTreeAndNodeThroughTheRegistry) {
    for (const char* uid : {"uid.impl.device.device", "uid.impl.device.device_manager"})
        EXPECT_TRUE(bio_is_registered(bio_make_uid(uid))) << uid;
    const size_t before = bio_class_count();
    register_device_binders();
    register_device_manager_binders();
    kit_setup();
    EXPECT_EQ(bio_class_count(), before);

    device_manager_r tree;
    ASSERT_TRUE(tree.x_new_instance());
    device_t* node = tree->get_node(7, NODE_DEVICE);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(tree->get_node(7, NODE_DEVICE), node);
    _DEVICE_NODE_DATA d{};
    d.URI = const_cast<char*>("tcp://10.0.0.5:9100");
    d.SN = const_cast<char*>("PAVOCAM000001");
    _NODE_INFO info{7, NODE_DEVICE, &d, nullptr};
    node->set_device_config(DEVICE_CMD_RECORD, &info, sizeof info);
    _TRANSFER_NODE_DATA t{};
    t.RelayServerIP = const_cast<char*>("10.0.0.9");
    t.RelayServerPort = 9768;
    _NODE_INFO with_transfer{7, NODE_DEVICE, nullptr, &t};
    node->set_device_config(DEVICE_CMD_TRANSFER, &with_transfer, sizeof with_transfer);

    const device_r handle(node);
    void* raw = nullptr;
    int size = 0;
    handle->get_device_config(DEVICE_CMD_RECORD, &raw, &size);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(size, static_cast<int>(sizeof(_NODE_INFO)));
    const auto* rec = static_cast<const _NODE_INFO*>(raw);
    EXPECT_EQ(rec->id, 7);
    EXPECT_EQ(rec->extra, nullptr);
    EXPECT_STREQ(static_cast<const _DEVICE_NODE_DATA*>(rec->data)->URI, "tcp://10.0.0.5:9100");
    handle->get_device_config(DEVICE_CMD_TRANSFER, &raw, &size);
    const auto* tr = static_cast<const _TRANSFER_NODE_DATA*>(static_cast<const _NODE_INFO*>(raw)->extra);
    ASSERT_NE(tr, nullptr);
    EXPECT_STREQ(tr->RelayServerIP, "10.0.0.9");
    EXPECT_EQ(tr->RelayServerPort, 9768);
    // Nodes belong to their tree: the node class makes none and counts nothing.
    device_r made;
    EXPECT_FALSE(made.x_new_instance());
    device_r counted(node);
    EXPECT_EQ(counted.release(), 1);
    EXPECT_EQ(tree.release(), 0);  // the tree and its nodes are freed
    EXPECT_FALSE(tree.x_valid());
}

TEST_F(registry_fixture, SignInListsAndTreeThroughTheTable) {
    EXPECT_EQ(sign_in(), std::make_tuple(0, true));
    const _USER_INFO* user = svc.call(&websvc_slots::user_info);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->ID, 501);

    result<int, bool> lists;
    svc.call(&websvc_slots::get_group_list, lists.handle());
    EXPECT_EQ(lists.get(), std::make_tuple(0, true));
    EXPECT_NE(svc.call(&websvc_slots::server_time), nullptr);
    // Two trees handed out are the same one, each a reference of its own.
    auto tree = svc.call(&websvc_slots::get_tree);
    auto again = svc.call(&websvc_slots::get_tree);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree.get(), again.get());
    EXPECT_EQ(tree->get_all_device_count(), 3u);
    EXPECT_STREQ(svc.call(&websvc_slots::get_describe), "");
    EXPECT_TRUE(svc.call(&websvc_slots::vas_info_list)->empty());
    EXPECT_TRUE(svc.call(&websvc_slots::device_info_new_list)->empty());
    EXPECT_EQ(svc.call(&websvc_slots::get_alarm_history_count), 0);

    // The tree outlives the object while a reference is held.
    svc.release();
    EXPECT_EQ(tree->get_all_device_count(), 3u);
    svc.x_new_instance();
}

TEST_F(registry_fixture, NotSupportedSlotsAnswerAtOnceWithoutTraffic) {
    const size_t before = peer.requests().size();
    result<int, bool> a, b, c;
    svc.call(&websvc_slots::get_dispatch_alarm, "x", 1ull, a.handle());
    svc.call(&websvc_slots::get_transfer_service_info, nullptr, b.handle());
    svc.call(&websvc_slots::get_sms_alarm_detail_bill, "a", "b", 1, "c", 2, 3, 4, c.handle());
    for (auto* r : {&a, &b, &c}) {
        EXPECT_EQ(r->get(), std::make_tuple(static_cast<int>(err_not_supported), false));
        EXPECT_TRUE(r->on_caller.load());  // no strand: called at once, on this thread
    }
    EXPECT_EQ(peer.requests().size(), before);
}

TEST_F(registry_fixture, ReleasingWhileARequestIsPendingStillDelivers) {
    peer.set_delay_ms(150);
    result<int, bool> r;
    svc.call(&websvc_slots::authenticate, "demo", "demo", r.handle());
    svc.release();  // the only reference: the pending request keeps the session alive
    EXPECT_EQ(r.get(), std::make_tuple(0, true));
    svc.x_new_instance();
}

TEST_F(registry_fixture, ResultsGoToTheCallbacksOwnStrand) {
    held_strand held;
    result<int, _AlarmInfo> alarm;
    alarm.cb.set_strand(held.s);
    peer.edit([](vp::fixture_t& f) { f.alarms.push_back({"A-1", "http://img", "Motion", "PVN0000000101", "Door", 0, "2027-01-01"}); });
    sign_in();
    svc.call(&websvc_slots::get_alarm, "A-1", alarm.handle());
    // Replies are read in order: once the next one is in, the alarm's was
    // read and its delivery waits for the held strand.
    result<int, bool> after;
    svc.call(&websvc_slots::get_server_time, after.handle());
    EXPECT_EQ(after.get(), std::make_tuple(0, true));
    EXPECT_EQ(alarm.calls.load(), 0);
    held.open();
    auto [code, record] = alarm.get();
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(record.Content, "Motion");
    EXPECT_FALSE(alarm.on_caller.load());
}

TEST_F(registry_fixture, MessageServerCopiesTheReplyForAStrandCallback) {
    server_r server;
    ASSERT_TRUE(server.x_new_instance());
    ASSERT_TRUE(server.call(&server_slots::set_addr, "127.0.0.1", peer.port()));
    const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
                             "<soap:Body><Version xmlns=\"" + websvc_settings().ns1 + "\" /></soap:Body></soap:Envelope>";
    held_strand held;
    // The reply text is read only once the strand is free, after the
    // transport's own text is gone.
    result<unsigned int, std::string> reply;
    bas::callback<void(unsigned int, const char*)> cb([&](unsigned int c, const char* b) { reply.cb(c, b ? std::string(b) : "null"); });
    cb.set_strand(held.s);
    server.call(&server_slots::send_message, "Version", kit::mem_strdup(body.c_str()), cb.get_handle());
    result<unsigned int, const char*> after;
    server.call(&server_slots::send_message, "Version", kit::mem_strdup(body.c_str()), after.handle());
    EXPECT_EQ(std::get<0>(after.get()), 0u);
    EXPECT_EQ(reply.calls.load(), 0);
    held.open();
    auto [code, text] = reply.get();
    EXPECT_EQ(code, 0u);
    EXPECT_NE(text.find("<VersionResult>"), std::string::npos) << text;

    // Cancel answers the queued requests through their callbacks.
    peer.set_delay_ms(200);
    result<unsigned int, const char*> first, queued;
    server.call(&server_slots::send_message, "Version", kit::mem_strdup(body.c_str()), first.handle());
    server.call(&server_slots::send_message, "Version", kit::mem_strdup(body.c_str()), queued.handle());
    server.call(&server_slots::cancel);
    EXPECT_EQ(std::get<0>(queued.get()), err_cancelled);
    EXPECT_EQ(std::get<0>(first.get()), 0u);
    cb.release();
    server.release();
}

TEST(websvc_registry, UpdateCheckThroughTheTable) {
    kit_setup();
    vp::release_t rel;
    rel.name = "Pavonest";
    rel.version = "2.0.0";
    rel.files = {{"app.pkg", "http://example.invalid/app.pkg"}};
    vp::update_peer peer(rel);
    updatesvc_r up;
    ASSERT_TRUE(up.x_new_instance());
    result<int, _ZRUpdateInfo> r;
    up.call(&updatesvc_slots::get_update_info, "127.0.0.1", peer.port(), 3, "1.0.2", "", r.handle());
    auto [code, info] = r.get();
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(info.Version, "2.0.0");
    const int32_t files = info.FileCount;  // a copy: the record is packed
    ASSERT_EQ(files, 1);
    EXPECT_STREQ(info.Files, "app.pkg");
    up.release();
}

}  // namespace
