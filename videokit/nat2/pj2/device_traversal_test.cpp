// The device connection reaching a camera through the traversal object: the
// connect manager's traversal attempt goes to the simulated traversal server,
// whose scripted camera side hands the winning connection on to a simulated
// camera, and the login runs over the traversed socket. The service is the
// one installed when the program loaded; no test sets it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "peers_camera/camera_peer.h"
#include "testing/ns_test_util.h"
#include "traversal_peer/traversal_peer.h"
#include "videokit_device/connect.h"
#include "videokit_device/settings.h"
#include "videokit_nat2/device_traversal.h"
#include "videokit_nat2/nat2.h"
#include "videokit_nat2/settings.h"
#include "videokit_runtime/kit_setup.h"

namespace {

using peers::camera::CameraPeer;
using peers::camera::CameraSettings;
using traversal_peer::camera_mode;
using traversal_peer::record;
using traversal_peer::server_mode;

// One call of the login callback as the test reads it; error starts at -1 so that a default entry
// never reads as success (0).
struct login_outcome {
    int error = -1;
    bool has_socket = false;
    int version = 0;
    int type = 0;
};

// Shared between the test thread and the thread that runs the login callback: items is only
// touched under m, and cv is notified after each push.
struct outcomes {
    std::mutex m;
    std::condition_variable cv;
    std::vector<login_outcome> items;
    // True as soon as at least n outcomes are recorded, false when the limit passes first; a false
    // answer with n = 2 is how the tests show that no second outcome came.
    bool wait_size(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, [&] { return items.size() >= n; });
    }
};

class DeviceTraversal : public ::testing::Test {
protected:
    // kit_setup runs first; the settings are saved for TearDown, then the control deadline is cut
    // to 3000 ms, the pacing to 1 ms, logging is silenced and UPnP is off so that no gateway
    // discovery runs.
    void SetUp() override {
        kit_setup();
        saved_nat_ = nat2_settings();
        nat2_settings_t s = saved_nat_;
        s.control_deadline_ms = 3000;
        s.connect_pacing_ms = 1;
        s.log_level = 0;
        s.upnp_enabled = false;
        set_nat2_settings(s);
    }
    // The settings are restored before the check, so a failing expectation still leaves the next
    // test with the saved settings; every violation the simulated server collected is joined into
    // one string so the failure shows them all.
    void TearDown() override {
        set_nat2_settings(saved_nat_);
        std::string bad;
        for (auto& v : traversal_peer::take_violations()) bad += v + "\n";
        EXPECT_EQ(bad, "");
    }

    // Logs in with only the traversal server given; records every outcome.
    static std::shared_ptr<authenticate_t> login(uint16_t server_port, const std::shared_ptr<outcomes>& out) {
        // The default CameraSettings gives the credentials and the serial; the test later compares
        // the server's NOTIFY serial with this same default.
        const CameraSettings cs;
        auth_info_t auth;
        copy_text_field(auth.user_name, cs.user_name.c_str());
        copy_text_field(auth.password, cs.password.c_str());
        copy_text_field(auth.sn, cs.serial.c_str());
        connect_info_t info;
        // Policy 4 is what the test later expects to find in the server's NOTIFY record.
        info.manager_kind = 1;
        info.policy = 4;
        // Only the first traversal server is filled in; the second and third entries keep their
        // defaults.
        copy_text_field(info.nat_1.address, "127.0.0.1");
        info.nat_1.port = server_port;
        copy_text_field(info.sn, cs.serial.c_str());
        auto a = std::make_shared<authenticate_t>();
        // The outcome is pushed under the lock and the lock is dropped before notify_all; a
        // delivered socket is closed at once, after it has been counted.
        a->authenticate(auth, info, [out](int error, retained<socket_r> s, int version, int, int type) {
            {
                std::lock_guard lock(out->m);
                out->items.push_back({error, static_cast<bool>(s), version, type});
            }
            out->cv.notify_all();
            if (s) s->close_socket();
        });
        // The caller keeps the returned object for as long as it waits for outcomes.
        return a;
    }

    nat2_settings_t saved_nat_;
};

// Both camera modes run against one camera, each with a fresh server that forwards to it.
TEST_F(DeviceTraversal, LogsInThroughTheTraversalServer) {
    CameraPeer cam;
    ASSERT_TRUE(cam.start()) << cam.error();
    for (camera_mode mode : {camera_mode::listen_predicted, camera_mode::connect_to_kit}) {
        SCOPED_TRACE(static_cast<int>(mode));
        traversal_peer::server srv({.camera = mode, .forward_to = {"127.0.0.1", cam.port()}});
        // The camera is shared across the loop, so its login count is compared as a change from
        // this value.
        const int logins_before = cam.stats().logins_ok;
        auto out = std::make_shared<outcomes>();
        auto a = login(srv.port(), out);
        ASSERT_TRUE(out->wait_size(1, std::chrono::seconds(10)));
        // A further 200 ms with no second outcome shows that the callback ran once.
        EXPECT_FALSE(out->wait_size(2, std::chrono::milliseconds(200)));
        const login_outcome o = out->items[0];
        EXPECT_EQ(o.error, 0);
        EXPECT_TRUE(o.has_socket);
        EXPECT_EQ(o.type, connect_type_traversal);
        EXPECT_EQ(o.version, 2);
        EXPECT_TRUE(cam.wait_for([&](const auto& st) { return st.logins_ok == logins_before + 1; }));
        // The server was asked for the device's serial, and told the outcome.
        ASSERT_TRUE(srv.wait_for([](const std::vector<record>& l) {
            for (auto& r : l)
                if (r.type == 0x8008) return true;
            return false;
        }));
        bool notified = false;
        for (const record& r : srv.log()) {
            // notified follows the last NOTIFY record (0x8004) in the log; it must carry the
            // device serial, a valid transaction id and policy 4.
            if (r.type == 0x8004) notified = r.serial == CameraSettings{}.serial && r.tsx_ok && r.policy == 4;
            if (r.type == 0x8008) {
                EXPECT_EQ(r.status, 0u);
            }
        }
        EXPECT_TRUE(notified);
    }
    // Once both logins are done, no connect manager may still be alive.
    EXPECT_EQ(nat_connect_t::alive_count(), 0);
}

TEST_F(DeviceTraversal, ServerFailureIsOneFailedOutcome) {
    // This server answers with a failure record after the NOTIFY.
    traversal_peer::server srv({.mode = server_mode::fail_after_notify});
    auto out = std::make_shared<outcomes>();
    auto a = login(srv.port(), out);
    ASSERT_TRUE(out->wait_size(1, std::chrono::seconds(10)));
    EXPECT_FALSE(out->wait_size(2, std::chrono::milliseconds(200)));
    // The traversal's failure reaches the caller as a failed login over traversal.
    EXPECT_EQ(out->items[0].error, kit_status_login_failed);
    EXPECT_EQ(out->items[0].type, connect_type_traversal);
    EXPECT_FALSE(out->items[0].has_socket);
    // A traversal that ends on the server's failure record is reported with status 2.
    ASSERT_TRUE(srv.wait_for([](const std::vector<record>& l) {
        for (auto& r : l)
            if (r.type == 0x8008) return r.status == 2;
        return false;
    }));
    // The objects are released on the event thread after the callback, so the count is polled
    // rather than read once.
    EXPECT_TRUE(ns_test::poll_until(
        [] { return nat_connect_t::alive_count() == 0 && nat2_live_objects() == 0; }, 3000));
}

}  // namespace
