// Device connection and stream entries of the C boundary against the camera
// peer, and the application's whole call order against the video platform
// and camera peers together.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "peers_camera/camera_peer.h"
#include "peers_camera/relay_peer.h"
#include "peers_videoplatform/videoplatform_peer.h"
#include "videokit_device/proxy.h"
#include "videokit_device/settings.h"
#include "videokit_media/zr_api.h"
#include "videokit_runtime/kit_setup.h"
#include "videokit_websvc/device_tree.h"

using namespace std::chrono_literals;
using peers::camera::CameraPeer;
using peers::camera::CameraSettings;
using peers::camera::ChannelInfo;
namespace vp = peers::videoplatform;

namespace {

// Fields of byte-packed records are compared by value.
template <class T>
T val(T v) {
    // EXPECT_EQ takes its arguments by reference, and a reference cannot bind to a member of a
    // packed record, so passing a field through this copy is what lets such fields be compared.
    return v;
}

constexpr uint32_t kTalkData = 0x0302;  // talk-back data message of the device protocol

// What a frame function saw, filled on kit threads.
struct Sink {
    // Guards every field below, because the kit calls on_frame on its own threads while the test
    // thread reads.
    std::mutex m;
    std::condition_variable cv;
    int frames = 0;
    // Counts calls that came with a null frame; their status is not kept.
    int nulls = 0;
    std::vector<uint8_t> first;  // the first frame's bytes, header included
    uint16_t first_kind = 0;

    // Frame callback for both the video and the audio entries: the user pointer given at open
    // comes back here and is cast to the Sink it was.
    static void on_frame(void* user, _FRAME_DATA* f, unsigned status) {
        auto* s = static_cast<Sink*>(user);
        std::lock_guard l(s->m);
        if (!f) {
            ++s->nulls;
            (void)status;
        } else {
            // Only the first frame is copied, so the bytes later handed to a decoder are never
            // overwritten by frames that arrive meanwhile.
            if (s->frames == 0) {
                const auto* p = static_cast<const uint8_t*>(f->data);
                s->first.assign(p, p + f->length);
                s->first_kind = f->media_kind;
            }
            ++s->frames;
        }
        // Waiters are woken on null calls too; the predicate in wait_frames decides whether enough
        // frames came.
        s->cv.notify_all();
    }
    // Answers false if fewer than n frames arrived within 10 seconds; the predicate form also
    // counts frames that came before the wait began and ignores spurious wake-ups.
    bool wait_frames(int n) {
        std::unique_lock l(m);
        return cv.wait_for(l, 10s, [&] { return frames >= n; });
    }
    int count() {
        std::lock_guard l(m);
        return frames;
    }
};

// The login key here matches the key the tests put in their device records; a few frames at 5 ms
// spacing keep each stream short.
CameraSettings camera_settings() {
    CameraSettings s;
    s.login_key = "key-1";
    s.video_frames = 6;
    s.video_interval_ms = 5;
    s.audio_interval_ms = 5;
    return s;
}

// Shortens the device connect, login and command timings so refused connections fail quickly, and
// restores both settings groups afterwards.
class DeviceEntries : public ::testing::Test {
protected:
    void SetUp() override {
        // The kit is set up before its device settings are read and saved.
        kit_setup();
        saved_ = device_settings();
        device_settings_t s = saved_;
        s.connect_timeout_ms = 500;
        s.login_timeout_ms = 1000;
        s.command_idle_ms = 2000;
        s.command_check_ms = 100;
        s.login_retry_ms = 200;
        set_device_settings(s);
        // Saved because some tests change the guest credentials through zr::set_capi_settings.
        saved_capi_ = zr::capi_settings();
    }
    void TearDown() override {
        set_device_settings(saved_);
        zr::set_capi_settings(saved_capi_);
        // Fails the test if any device proxy is still alive 5000 ms after the test ends, which
        // catches proxies left behind by refused or unfinished connections.
        EXPECT_TRUE(pu_proxy_t::wait_none_alive(5000));
    }

    // A device node as the platform's lists make it.
    websvc::device_t* device_node(const char* uri, const char* sn, const char* key, const char* ethernet = nullptr,
                                  int type = websvc::NODE_DEVICE) {
        // Ids come from ++next_id_, so each node of a fixture gets a new id: 1, 2, 3 and so on.
        websvc::device_t* n = tree_.get_node(++next_id_, type);
        // Zero-initialised, so every field not set below is null; the const_casts are only there
        // because the record's fields are plain char pointers.
        websvc::_DEVICE_NODE_DATA d{};
        d.URI = const_cast<char*>(uri);
        d.SN = const_cast<char*>(sn);
        d.LoginKey = const_cast<char*>(key);
        d.EthernetURI = const_cast<char*>(ethernet);
        d.Name = const_cast<char*>("cam");
        // The record carries device data and no transfer data; a relay slot is added separately
        // with DEVICE_CMD_TRANSFER.
        websvc::_NODE_INFO info{next_id_, type, &d, nullptr};
        n->set_device_config(websvc::DEVICE_CMD_RECORD, &info, sizeof info);
        n->set_online(true);
        // Placed in the tree like listed devices (the manager frees loose
        // nodes with children in no fixed order).
        tree_.get_root()->append_child(n);
        return n;
    }

    device_settings_t saved_;
    zr::capi_settings_t saved_capi_;
    websvc::device_manager_t tree_;
    int next_id_ = 0;
};

TEST(DeviceUri, Forms) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"tcp://10.0.0.5:9100", true, "10.0.0.5", 9100},
        {"10.0.0.5:9100", true, "10.0.0.5", 9100},
        {"camera.example.org:1", true, "camera.example.org", 1},
        {"http://[::1]:8000", true, "::1", 8000},
        {"[fe80::2]:65535", true, "fe80::2", 65535},
        {"tcp://host", false, "", 0},         // no port
        {"host", false, "", 0},
        {":9100", false, "", 0},              // no host
        {"a:", false, "", 0},
        {"a:65536", false, "", 0},
        {"a:0", false, "", 0},
        {"a:12x", false, "", 0},
        {"a:-1", false, "", 0},
        {"::1:80", false, "", 0},             // IPv6 without brackets
        {"[::1]80", false, "", 0},
        {"[::1:80", false, "", 0},
        {"[]:80", false, "", 0},
        {"://host:80", false, "", 0},
        {"x:/", false, "", 0},
        {"tcp://a b:80", false, "", 0},
        {"tcp:///:80", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        // Preset so that a refusal can be seen to leave the host untouched; the port is not
        // checked on refusal.
        std::string host = "unchanged";
        uint16_t port = 7;
        EXPECT_EQ(zr::parse_device_uri(c.text, host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_EQ(host, "unchanged") << c.text;
        }
    }
    // The host length limit: 49 characters plus ":1" is accepted, 50 is refused.
    const std::string h49(49, 'h'), h50(50, 'h');
    std::string host;
    uint16_t port = 0;
    EXPECT_TRUE(zr::parse_device_uri((h49 + ":1").c_str(), host, port));
    EXPECT_FALSE(zr::parse_device_uri((h50 + ":1").c_str(), host, port));
    EXPECT_FALSE(zr::parse_device_uri(nullptr, host, port));
}

TEST_F(DeviceEntries, ConnectNodeRefusesUnusableRecords) {
    // A key of 33 characters is too long for the record.
    const std::string long_key(33, 'k');
    struct Case {
        const char* name;
        websvc::device_t* node;
    };
    const Case cases[] = {
        {"no colon", device_node("camera", "SN1", "k")},
        {"second address without a colon", device_node("tcp://127.0.0.1:1", "SN1", "k", "camera")},
        {"no address", device_node(nullptr, "SN1", "k")},
        {"serial too long", device_node("tcp://127.0.0.1:1", "SN123456789012345", "k")},
        {"key too long", device_node("tcp://127.0.0.1:1", "SN1", long_key.c_str())},
        {"group", tree_.get_node(50, websvc::NODE_GROUP)},
        {"root", tree_.get_root()},
    };
    for (const auto& c : cases) {
        // Preset to a non-null value to prove that every refusal writes null back to the caller.
        void* dev = reinterpret_cast<void*>(1);
        const _CONNECT_NODE_PARAM p{0, 4, 7};
        EXPECT_EQ(zr_connect_node(c.node, &p, &dev), ZR_ERR_ARGUMENT) << c.name;
        EXPECT_EQ(dev, nullptr) << c.name;
    }
    // A channel node's record is no device record.
    websvc::device_t* multi = device_node("tcp://127.0.0.1:1", "SN2", "k", nullptr, websvc::NODE_CHANNEL_DEVICE);
    // Channel 0 of a multi-channel device node, whose record is refused like the group and root
    // nodes above.
    websvc::device_t* channel = multi->get_channel(0);
    ASSERT_NE(channel, nullptr);
    void* dev = nullptr;
    EXPECT_EQ(zr_connect_node_ex(channel, &dev, 0, 4, 7, nullptr, nullptr), ZR_ERR_ARGUMENT);
    // Proxies made for the records the setters refused are gone again (checked on tear-down).
}

// An address form the parser refuses (no port, text after the port) leaves
// only its direct slot empty: the device is still reached through the other
// slots of its record, here the relay, and never through a guessed address.
TEST_F(DeviceEntries, RefusedAddressFormsLeaveOnlyTheirDirectSlotEmpty) {
    CameraSettings cs = camera_settings();
    CameraPeer cam(cs);
    ASSERT_TRUE(cam.start());
    // One relay serves every case below, so its connection count only grows from case to case.
    peers::camera::RelayPeer relay;  // takes the login itself
    ASSERT_TRUE(relay.start());
    const std::string cam_port = std::to_string(cam.port());
    const std::string no_port = "tcp://127.0.0.1";
    const std::string trailing = "tcp://127.0.0.1:" + cam_port + "/live";
    const std::string good = "tcp://127.0.0.1:" + cam_port;
    struct Case {
        const char* name;
        const char* uri;
        const char* ethernet;
        bool direct;  // a direct slot is left: the camera is reached there (the relay may win the race)
    };
    // The case with a direct slot comes last: its relay attempt may still be
    // counted after its connect returned.
    const Case cases[] = {
        {"no port", no_port.c_str(), nullptr, false},
        {"text after the port", trailing.c_str(), nullptr, false},
        {"both refused", no_port.c_str(), trailing.c_str(), false},
        {"second address refused, first used", good.c_str(), no_port.c_str(), true},
    };
    // The relay count before each case, carried over because the relay is shared.
    int relay_before = 0;
    for (const auto& c : cases) {
        // The camera count is read fresh for each case, so a stray connection from an earlier case
        // is not counted here.
        const int cam_before = cam.stats().connections;
        websvc::device_t* node = device_node(c.uri, cs.serial.c_str(), "key-1", c.ethernet);
        // A transfer record pointing at the relay gives the node a relay slot besides its direct
        // address slots.
        websvc::_TRANSFER_NODE_DATA t{};
        t.RelayServerIP = const_cast<char*>("127.0.0.1");
        t.RelayServerPort = relay.port();
        websvc::_NODE_INFO info{node->id(), node->type(), nullptr, &t};
        node->set_device_config(websvc::DEVICE_CMD_TRANSFER, &info, sizeof info);
        void* dev = nullptr;
        // Connecting succeeds in every case because the relay slot still works when no direct slot
        // is left.
        ASSERT_EQ(zr_connect_node_ex(node, &dev, 0, 4, 7, nullptr, nullptr), ZR_OK) << c.name;
        ASSERT_NE(dev, nullptr);
        if (c.direct) {
            // Both slots are tried at once; the direct one reaches the camera
            // whichever logs in first.
            EXPECT_TRUE(cam.wait_for([&](const auto& st) { return st.connections == cam_before + 1; })) << c.name;
        } else {
            // Only the relay can have logged in: it was reached, the camera never.
            EXPECT_GT(relay.connections(), relay_before) << c.name << ": the relay slot is still used";
            EXPECT_EQ(cam.stats().connections, cam_before) << c.name;
        }
        // Updated before disconnecting, so the next case compares against connections made up to
        // here.
        relay_before = relay.connections();
        EXPECT_EQ(zr_disconnect_device(dev), ZR_OK);
    }
}

// The key form, and the guest form whose credentials are a setting.
TEST_F(DeviceEntries, NodeLogsInWithItsKeyOrTheGuestCredentials) {
    struct Case {
        const char* name;
        const char* key;
        const char* cam_user;
        const char* cam_password;
        zr::capi_settings_t settings;
    };
    // In the key case the camera's user and password are ones the kit is never given, so only the
    // key can log in; a null key makes the kit use the guest user, empty settings meaning "guest"
    // with an empty password.
    const Case cases[] = {
        {"key", "key-1", "nobody", "x", {}},
        {"default guest", nullptr, "guest", "", {}},
        {"configured guest", nullptr, "viewer", "pw", {"viewer", "pw"}},
    };
    for (const auto& c : cases) {
        CameraSettings cs = camera_settings();
        cs.user_name = c.cam_user;
        cs.password = c.cam_password;
        CameraPeer cam(cs);
        ASSERT_TRUE(cam.start());
        // Applied per case; TearDown restores the saved values.
        zr::set_capi_settings(c.settings);
        const std::string uri = "127.0.0.1:" + std::to_string(cam.port());
        websvc::device_t* node = device_node(uri.c_str(), cs.serial.c_str(), c.key);
        void* dev = nullptr;
        const _CONNECT_NODE_PARAM p{0, 4, 1};
        ASSERT_EQ(zr_connect_node(node, &p, &dev), ZR_OK) << c.name;
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(cam.stats().logins_ok, 1) << c.name;
        EXPECT_EQ(zr_disconnect_device(dev), ZR_OK);
        // A second disconnect of the same handle answers ZR_ERR_EMPTY instead of ZR_OK.
        EXPECT_EQ(zr_disconnect_device(dev), ZR_ERR_EMPTY);
    }
}

TEST_F(DeviceEntries, RefusedLoginAnswersAMaskedCodeAndKeepsNothing) {
    CameraSettings cs = camera_settings();
    CameraPeer cam(cs);
    ASSERT_TRUE(cam.start());
    const std::string uri = "tcp://127.0.0.1:" + std::to_string(cam.port());
    websvc::device_t* node = device_node(uri.c_str(), cs.serial.c_str(), "wrong-key");
    // Preset non-null to prove a refused login writes null.
    void* dev = reinterpret_cast<void*>(1);
    const _CONNECT_NODE_PARAM p{0, 4, 1};
    const uint32_t code = zr_connect_node(node, &p, &dev);
    EXPECT_NE(code, ZR_OK);
    // Refusal codes come back with their top four bits cleared.
    EXPECT_EQ(code & 0xF0000000u, 0u);
    EXPECT_EQ(dev, nullptr);
}

// A device that reports more channels than the record holds gets at most 20
// blocks; a count without descriptions gets only the described ones.
TEST_F(DeviceEntries, DeviceInformationChannelTable) {
    struct Case {
        const char* name;
        int described;
        const char* count_text;
        int32_t blocks;
    };
    // Described channels become blocks: 2 give 2 blocks, 25 are cut to 20, and a reported count of
    // "25" with only 2 descriptions still gives 2.
    const Case cases[] = {{"two", 2, nullptr, 2}, {"twenty-five", 25, nullptr, 20}, {"count beyond the entries", 2, "25", 2}};
    for (const auto& c : cases) {
        CameraSettings cs = camera_settings();
        cs.channels.clear();
        for (int i = 0; i < c.described; ++i) cs.channels.push_back(ChannelInfo{"ch" + std::to_string(i)});
        if (c.count_text) cs.total_channel_text = c.count_text;
        // Too wide for the info record, so it must arrive cut and terminated.
        cs.dev_type = std::string(100, 't');  // wider than its field
        CameraPeer cam(cs);
        ASSERT_TRUE(cam.start());
        const std::string uri = "127.0.0.1:" + std::to_string(cam.port());
        void* dev = nullptr;
        ASSERT_EQ(zr_connect_node_ex(device_node(uri.c_str(), cs.serial.c_str(), "key-1"), &dev, 0, 4, 1, nullptr,
                                     nullptr),
                  ZR_OK);
        _DEVICE_INFO info;
        std::memset(&info, 0, sizeof info);
        // Filled with 'x' so that a string the kit left unterminated would show as a longer
        // length.
        std::memset(info.dev_type, 'x', sizeof info.dev_type);
        ASSERT_EQ(zr_get_device_info(dev, &info), ZR_OK) << c.name;
        // The device name and serial the camera peer reports by default.
        EXPECT_STREQ(info.dev_name, "Pavo Camera");
        // 100 characters are cut to 63, leaving room for the terminator.
        EXPECT_EQ(std::strlen(info.dev_type), 63u);
        EXPECT_STREQ(info.sn, "PAVOCAM000001");
        EXPECT_EQ(val(info.total_channel), c.blocks) << c.name;
        for (int i = 0; i < ZR_MAX_CHANNELS; ++i) {
            if (i < c.blocks) {
                // Each block is a separate allocation handed to the caller, which frees it with
                // free.
                ASSERT_NE(val(info.channel_capacity[i]), nullptr) << c.name << " " << i;
                EXPECT_EQ(std::string(info.channel_capacity[i]->channel_name), "ch" + std::to_string(i));
                EXPECT_TRUE(info.channel_capacity[i]->audio);
                EXPECT_EQ(info.channel_capacity[i]->audio_sample, 8000);
                std::free(info.channel_capacity[i]);
            } else {
                // Slots past the answered count stay null, so the caller frees only total_channel
                // blocks.
                EXPECT_EQ(val(info.channel_capacity[i]), nullptr) << c.name << " " << i;
            }
        }
        EXPECT_EQ(zr_disconnect_device(dev), ZR_OK);
    }
}

TEST_F(DeviceEntries, RefusedStreamsAnswerTheirCodes) {
    CameraSettings cs = camera_settings();
    CameraPeer cam(cs);
    ASSERT_TRUE(cam.start());
    const std::string uri = "127.0.0.1:" + std::to_string(cam.port());
    void* dev = nullptr;
    ASSERT_EQ(zr_connect_node_ex(device_node(uri.c_str(), cs.serial.c_str(), "key-1"), &dev, 0, 4, 1, nullptr, nullptr),
              ZR_OK);
    // From here on the camera refuses every stream request with this code.
    cam.set_refuse_streams(0x40900105);
    void* talk = reinterpret_cast<void*>(1);
    const _OPEN_TALK_PARAM tp{0, 2, 8000, 1};
    // The answered code is the camera's with its top four bits cleared: 0x40900105 becomes
    // 0x900105; on refusal the talk entry leaves the caller's handle as it was.
    EXPECT_EQ(zr_open_talk(dev, &tp, &talk), 0x900105u);
    EXPECT_EQ(talk, reinterpret_cast<void*>(1));
    Sink sink;
    const _OPEN_AUDIO_PARAM ap{0, &Sink::on_frame, &sink};
    _OPEN_AUDIO_RES ar{};
    void* audio = nullptr;
    EXPECT_EQ(zr_open_audio(dev, &ap, &ar, &audio), 0x900105u);
    // The audio entry, unlike talk, writes null on refusal.
    EXPECT_EQ(audio, nullptr);
    const _OPEN_VIDEO_PARAM vp{0, 1, 1, &Sink::on_frame, nullptr, &sink};
    void* video = nullptr;
    // Opening video asks nothing of the camera, so the refusal only shows at the start.
    ASSERT_EQ(zr_open_video(dev, &vp, &video), ZR_OK);
    _OPEN_VIDEO_RES vr{};
    EXPECT_EQ(zr_start_video(video, &vr), 0x900105u);
    // A video whose start was refused still closes with ZR_OK, and a second close answers
    // ZR_ERR_EMPTY.
    EXPECT_EQ(zr_close_video(video), ZR_OK);
    EXPECT_EQ(zr_close_video(video), ZR_ERR_EMPTY);
    EXPECT_EQ(zr_disconnect_device(dev), ZR_OK);
}

// Prints the time from opening a camera (connect, open, start) to its first
// decoded picture on loopback, and the rate frames arrive at against the rate
// the camera sends at.
TEST_F(DeviceEntries, OpenToFirstPictureAndDeliveredFrameRate) {
    CameraSettings cs = camera_settings();
    // 1000 / 40 ms gives 25 frames a second.
    cs.video_interval_ms = 40;  // 25 frames a second
    cs.video_frames = 20;
    CameraPeer cam(cs);
    ASSERT_TRUE(cam.start());
    // Records the arrival time of each non-null frame and a copy of the first one.
    struct Timed {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::chrono::steady_clock::time_point> at;
        std::vector<uint8_t> first;
        static void on_frame(void* user, _FRAME_DATA* f, unsigned) {
            if (!f) return;
            auto* t = static_cast<Timed*>(user);
            std::lock_guard l(t->m);
            if (t->at.empty()) t->first.assign(static_cast<uint8_t*>(f->data), static_cast<uint8_t*>(f->data) + f->length);
            t->at.push_back(std::chrono::steady_clock::now());
            t->cv.notify_all();
        }
    } timed;
    // Taken before connecting, so the time printed covers connect, open, start, the first frame
    // and its decoding.
    const auto t0 = std::chrono::steady_clock::now();
    const std::string uri = "127.0.0.1:" + std::to_string(cam.port());
    void* dev = nullptr;
    ASSERT_EQ(zr_connect_node_ex(device_node(uri.c_str(), cs.serial.c_str(), "key-1"), &dev, 0, 4, 7, nullptr, nullptr),
              ZR_OK);
    void* decoder = nullptr;
    ASSERT_EQ(zr_create_video_decoder(1, &decoder), ZR_OK);
    const _OPEN_VIDEO_PARAM vp{0, 1, 1, &Timed::on_frame, nullptr, &timed};
    void* video = nullptr;
    ASSERT_EQ(zr_open_video(dev, &vp, &video), ZR_OK);
    _OPEN_VIDEO_RES vr{};
    ASSERT_EQ(zr_start_video(video, &vr), ZR_OK);
    std::vector<uint8_t> first;
    {
        std::unique_lock l(timed.m);
        ASSERT_TRUE(timed.cv.wait_for(l, 10s, [&] { return !timed.at.empty(); }));
        // Copied out under the lock, so decoding below does not hold the lock the frame callback
        // needs.
        first = timed.first;
    }
    void* yuv = nullptr;
    ASSERT_EQ(zr_decode_video(decoder, first.data(), static_cast<int>(first.size()), &yuv), ZR_OK);
    const auto first_picture = std::chrono::steady_clock::now() - t0;
    zr_release_yuv(yuv);
    constexpr size_t kFrames = 40;
    std::vector<std::chrono::steady_clock::time_point> at;
    {
        std::unique_lock l(timed.m);
        ASSERT_TRUE(timed.cv.wait_for(l, 20s, [&] { return timed.at.size() >= kFrames; }));
        at = timed.at;
    }
    // The rate is taken over the kFrames - 1 gaps between the first and last arrival: 39 gaps of
    // 40 ms are 1.56 s, giving 25 frames a second.
    const double seconds = std::chrono::duration<double>(at[kFrames - 1] - at[0]).count();
    const double fps = (kFrames - 1) / seconds;
    const double ms = std::chrono::duration<double, std::milli>(first_picture).count();
    std::printf("open to first decoded picture: %.1f ms (goal under 1000)\n", ms);
    std::printf("frames delivered at %.1f per second, camera sends %.1f\n", fps, 1000.0 / cs.video_interval_ms);
    // Stored in the test report alongside the printed line.
    RecordProperty("open_to_first_picture_ms", static_cast<int>(ms));
    // The checks are looser than the printed goal: under 5000 ms and over 5 frames a second.
    EXPECT_LT(ms, 5000.0);
    EXPECT_GT(fps, 5.0);
    EXPECT_EQ(zr_stop_video(video), ZR_OK);
    EXPECT_EQ(zr_close_video(video), ZR_OK);
    EXPECT_EQ(zr_release_video_decoder(decoder), ZR_OK);
    EXPECT_EQ(zr_disconnect_device(dev), ZR_OK);
}

// A known address is reached through the relay method alone, with the
// caller's credentials (user form, or the password as the key).
TEST_F(DeviceEntries, ConnectDeviceGoesThroughTheRelay) {
    struct Case {
        const char* name;
        peers::camera::RelayMode mode;
        const char* user;
        bool ok;
    };
    const Case cases[] = {
        {"user form", peers::camera::RelayMode::accept, "viewer", true},
        {"key form", peers::camera::RelayMode::accept, nullptr, true},
        {"refused", peers::camera::RelayMode::refuse, "viewer", false},
    };
    // The login body up to its closing authentication tag, kept per accepted case; the user form
    // and the key form must sign differently.
    std::vector<std::string> digests;  // the two credential forms sign differently
    for (const auto& c : cases) {
        peers::camera::RelaySettings rs;
        rs.mode = c.mode;
        peers::camera::RelayPeer relay(rs);
        ASSERT_TRUE(relay.start());
        void* dev = reinterpret_cast<void*>(1);
        // A null user makes this the key form, where the password "secret-1" is used as the key.
        const uint32_t code = zr_connect_device("127.0.0.1", relay.port(), "PAVOCAM000001", c.user, "secret-1", 0, &dev);
        if (c.ok) {
            ASSERT_EQ(code, ZR_OK) << c.name;
            ASSERT_NE(dev, nullptr);
            // The relay must have received exactly one login for this connection.
            ASSERT_EQ(relay.login_bodies().size(), 1u) << c.name;
            const std::string body = relay.login_bodies()[0];
            EXPECT_NE(body.find("PAVOCAM000001"), std::string::npos) << body;
            // If the tag is missing, find answers npos and substr keeps the whole body.
            digests.push_back(body.substr(0, body.find("</Authentication>")));
            EXPECT_EQ(zr_disconnect_device(dev), ZR_OK);
        } else {
            EXPECT_NE(code, ZR_OK) << c.name;
            // Refusals from the relay are masked like refusals from the camera.
            EXPECT_EQ(code & 0xF0000000u, 0u);
            EXPECT_EQ(dev, nullptr);
        }
    }
    ASSERT_EQ(digests.size(), 2u);
    EXPECT_NE(digests[0], digests[1]);
}

TEST(DeviceEntryCodes, NullAndEmptyHandles) {
    _FRAME_DATA f{};
    _OPEN_VIDEO_RES vr{};
    _DEVICE_INFO info{};
    void* out = nullptr;
    // Null handles answer ZR_ERR_ARGUMENT on every entry here except the talk check, stop and
    // close, which answer ZR_ERR_RESULT.
    EXPECT_EQ(zr_connect_node(nullptr, nullptr, &out), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_connect_device("127.0.0.1", 1, "SN", "u", "p", 0, nullptr), ZR_ERR_ARGUMENT);
    // An address of 51 characters fails the length check; the serial of 15 characters and the null
    // user and password are refused too.
    EXPECT_EQ(zr_connect_device(std::string(51, 'a').c_str(), 1, "SN", "u", "p", 0, &out), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_connect_device("a", 1, "SN3456789012345", "u", "p", 0, &out), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_connect_device("a", 1, "SN", nullptr, nullptr, 0, &out), ZR_ERR_ARGUMENT);
    // Accepted by the length check, refused by the connection record (49 at most).
    EXPECT_EQ(zr_connect_device(std::string(50, 'a').c_str(), 1, "SN", "u", "p", 0, &out), ZR_ERR_ARGUMENT);
    // Every refused connect above left the output null.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(zr_disconnect_device(nullptr), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_get_device_info(nullptr, &info), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_open_video(nullptr, nullptr, &out), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_start_video(nullptr, &vr), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_stop_video(nullptr), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_close_video(nullptr), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_open_audio(nullptr, nullptr, nullptr, &out), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_start_audio(nullptr), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_stop_audio(nullptr), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_close_audio(nullptr), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_open_talk(nullptr, nullptr, &out), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_send_talk(nullptr, &f), ZR_ERR_ARGUMENT);
    EXPECT_EQ(zr_check_talk(nullptr), ZR_ERR_RESULT);
    EXPECT_EQ(zr_stop_talk(nullptr), ZR_ERR_RESULT);
    EXPECT_EQ(zr_close_talk(nullptr), ZR_ERR_RESULT);
    // A default-made proxy object is an empty handle: entries given one answer ZR_ERR_EMPTY
    // instead of ZR_ERR_ARGUMENT.
    proxy_obj_t empty;
    EXPECT_EQ(zr_get_device_info(&empty, &info), ZR_ERR_EMPTY);
    EXPECT_EQ(zr_stop_video(&empty), ZR_ERR_EMPTY);
    EXPECT_EQ(zr_start_audio(&empty), ZR_ERR_EMPTY);
    EXPECT_EQ(zr_check_talk(&empty), ZR_ERR_EMPTY);
    EXPECT_EQ(zr_close_talk(&empty), ZR_ERR_EMPTY);
    // A one-byte payload, so sending cannot be refused for a zero length and the answer can only
    // come from the empty handle.
    uint8_t byte = 1;
    f.data = &byte;
    f.length = 1;
    EXPECT_EQ(zr_send_talk(&empty, &f), ZR_ERR_EMPTY);
    // The proxy made for the refused address goes away once its strand let go of it.
    EXPECT_TRUE(pu_proxy_t::wait_none_alive(5000));
}

// ----- the application's order, end to end -----

vp::fixture_t platform_for(uint16_t camera_port, const CameraSettings& cs, int64_t now) {
    // One user with the transfer service, one group and two devices; both devices point at the
    // same camera port.
    vp::fixture_t f;
    vp::user_t u;
    u.id = 3;
    u.name = "family";
    u.password = "pw";
    u.use_transfer_service = 1;
    f.users.push_back(u);
    f.groups.push_back({1, 0, "Class", "", {1, 2}});
    vp::device_t gate;
    gate.id = 1;
    gate.guid = "g1";
    gate.sn = cs.serial;
    gate.name = "Gate";
    gate.uri = "tcp://127.0.0.1:" + std::to_string(camera_port);
    // Ten seconds before the platform's clock, so Gate is listed online.
    gate.last_report = now - 10;
    gate.channel = "0:Gate";
    gate.login_key = cs.login_key;
    vp::device_t hall = gate;
    hall.id = 2;
    hall.guid = "g2";
    hall.sn = "PAVOCAM000002";
    hall.name = "Hall";
    // Two hours before the platform's clock, so Hall is listed offline.
    hall.last_report = now - 7200;
    f.devices = {gate, hall};
    return f;
}

TEST_F(DeviceEntries, ApplicationCallOrderAgainstThePeers) {
    CameraSettings cs = camera_settings();
    CameraPeer cam(cs);
    ASSERT_TRUE(cam.start());
    // Seconds since the epoch; the platform's clock is set to it, so the server time answered
    // below equals it.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    vp::videoplatform_peer platform(platform_for(cam.port(), cs, now));
    platform.set_clock(now);

    // Camera list.
    const _LOGIN_PARAM lp{"127.0.0.1", platform.port(), "family", "pw", "ios", "iPhone", "v2.4.x", 60};
    void* session = nullptr;
    char text[512] = {};
    ASSERT_EQ(zr_login(&lp, &session, text, sizeof text), ZR_OK);
    ASSERT_EQ(zr_get_group_list(session), ZR_OK);
    int64_t server_time = 0;
    ASSERT_EQ(zr_get_server_time(session, &server_time), ZR_OK);
    EXPECT_EQ(server_time, now);
    _USER_INFO* user = nullptr;
    ASSERT_EQ(zr_get_user_info(session, &user), ZR_OK);
    // The transfer information is only fetched for users with the transfer service, as the user
    // made by platform_for has.
    if (val(user->UseTransferService)) {
        ASSERT_EQ(zr_get_transfer_info(session), ZR_OK);
    }
    void* tree = nullptr;
    ASSERT_EQ(zr_get_device_tree(session, &tree), ZR_OK);
    void* root = nullptr;
    ASSERT_EQ(zr_get_tree_root(tree, &root), ZR_OK);
    int count = 0;
    ASSERT_EQ(zr_get_device_count(tree, &count), ZR_OK);
    ASSERT_EQ(count, 2);
    std::map<std::string, void*> rows;
    std::map<std::string, bool> online;
    for (int i = 0; i < count; ++i) {
        void* node = nullptr;
        char* name = nullptr;
        ASSERT_EQ(zr_get_device_at(tree, i, &node), ZR_OK);
        ASSERT_EQ(zr_get_node_name(node, &name), ZR_OK);
        bool on = false;
        ASSERT_EQ(zr_get_node_online(node, &on), ZR_OK);
        // Rows are keyed by node name, so the Gate and Hall nodes are found by name below.
        rows[name] = node;
        online[name] = on;
    }
    EXPECT_TRUE(online["Gate"]);
    EXPECT_FALSE(online["Hall"]);
    int type = 0;
    ASSERT_EQ(zr_get_node_type(rows["Gate"], &type), ZR_OK);
    // The node type the tree answers for the Gate device node.
    ASSERT_EQ(type, 1);

    // Player.
    const _CONNECT_NODE_PARAM cp{0, 4, 7};
    void* dev = nullptr;
    ASSERT_EQ(zr_connect_node(rows["Gate"], &cp, &dev), ZR_OK);
    void* decoder = nullptr;
    ASSERT_EQ(zr_create_video_decoder(1, &decoder), ZR_OK);
    Sink video_sink;
    const _OPEN_VIDEO_PARAM vp{0, 1, 1, &Sink::on_frame, nullptr, &video_sink};
    void* video = nullptr;
    ASSERT_EQ(zr_open_video(dev, &vp, &video), ZR_OK);
    // Opening video sends no request to the camera; it is asked only at the start.
    EXPECT_EQ(cam.stats().video_opens, 0);  // nothing is asked before the start
    _OPEN_VIDEO_RES vr;
    std::memset(&vr, 0, sizeof vr);
    // Preset to 77 and still 77 after the start, so starting does not write basetime.
    vr.basetime = 77;
    ASSERT_EQ(zr_start_video(video, &vr), ZR_OK);
    EXPECT_EQ(vr.image_width, cs.video_width);
    EXPECT_EQ(vr.image_height, cs.video_height);
    EXPECT_EQ(vr.fps, cs.video_fps);
    EXPECT_EQ(val(vr.basetime), 77);
    // Waits for as many frames as the camera is set to send.
    ASSERT_TRUE(video_sink.wait_frames(cs.video_frames));
    {
        // Held while the first frame is read and decoded, because the callback may still run.
        std::lock_guard l(video_sink.m);
        EXPECT_EQ(video_sink.first_kind, 1);
        void* yuv = nullptr;
        ASSERT_EQ(zr_decode_video(decoder, video_sink.first.data(), static_cast<int>(video_sink.first.size()), &yuv),
                  ZR_OK);
        YUV_PICTURE pic{};
        ASSERT_EQ(zr_get_yuv_picture(yuv, &pic), ZR_OK);
        EXPECT_EQ(pic.width, static_cast<uint32_t>(cs.video_width));
        EXPECT_EQ(pic.height, static_cast<uint32_t>(cs.video_height));
        EXPECT_EQ(zr_release_yuv(yuv), ZR_OK);
    }

    _DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(zr_get_device_info(dev, &info), ZR_OK);
    ASSERT_EQ(val(info.total_channel), 2);
    ASSERT_NE(val(info.channel_capacity[0]), nullptr);
    EXPECT_STREQ(info.channel_capacity[1]->channel_name, "Hall");
    // Copied before the blocks are freed; its audio fields choose the codec and the talk
    // parameters.
    const _CHANNEL_CAPACITY first = *info.channel_capacity[0];
    // Every block the info entry allocated is freed, as total_channel counts them.
    for (int i = 0; i < info.total_channel; ++i) std::free(info.channel_capacity[i]);
    void* codec = nullptr;
    ASSERT_EQ(zr_create_audio_codec(first.audio_type, &codec), ZR_OK);

    // Listening: nothing reaches the callback before the start.
    Sink audio_sink;
    const _OPEN_AUDIO_PARAM ap{0, &Sink::on_frame, &audio_sink};
    _OPEN_AUDIO_RES ar{};
    void* audio = nullptr;
    ASSERT_EQ(zr_open_audio(dev, &ap, &ar, &audio), ZR_OK);
    EXPECT_EQ(ar.sample_rate, 8000);
    EXPECT_EQ(ar.audio_type, 2);
    // The camera must send five more audio frames after the open while the callback still sees
    // none, showing audio is delivered only after the start.
    const int64_t sent_at_open = cam.stats().audio_frames_sent;
    ASSERT_TRUE(cam.wait_for([&](const auto& s) { return s.audio_frames_sent >= sent_at_open + 5; }));
    EXPECT_EQ(audio_sink.count(), 0);
    ASSERT_EQ(zr_start_audio(audio), ZR_OK);
    ASSERT_TRUE(audio_sink.wait_frames(3));
    {
        std::lock_guard l(audio_sink.m);
        EXPECT_EQ(audio_sink.first_kind, 4);
        // 320 bytes hold 160 16-bit samples; one decoded frame fills all of them.
        uint8_t pcm[320];
        int pcm_size = sizeof pcm;
        EXPECT_EQ(zr_decode_audio(codec, pcm, &pcm_size, audio_sink.first.data(),
                                  static_cast<int>(audio_sink.first.size()), 8000),
                  ZR_OK);
        EXPECT_EQ(pcm_size, 320);
    }

    // Talk-back: the header in front of each payload is filled by the kit.
    const _OPEN_TALK_PARAM tp{0, first.audio_type, first.audio_sample, first.audio_channels};
    void* talk = nullptr;
    ASSERT_EQ(zr_open_talk(dev, &tp, &talk), ZR_OK);
    ASSERT_EQ(zr_check_talk(talk), ZR_OK);
    std::vector<int16_t> tone(160);
    // A square wave of 8 samples at +5000 and 8 at -5000: a period of 16 samples, 500 Hz at 8000
    // samples a second.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(i % 16 < 8 ? 5000 : -5000);
    uint8_t packet[320];
    int packet_size = sizeof packet;
    // 320 bytes of input are the 160 samples of the tone.
    ASSERT_EQ(zr_encode_audio(codec, packet, &packet_size, tone.data(), 320, 8000), ZR_OK);
    _FRAME_DATA tf;
    // Filled with 0xEE so the checks below prove the kit writes the header itself instead of
    // sending what the caller left.
    std::memset(&tf, 0xEE, sizeof tf);  // whatever the caller left in the header
    tf.length = static_cast<uint32_t>(packet_size);
    tf.data = packet;
    EXPECT_EQ(zr_send_talk(talk, &tf), ZR_OK);
    // A zero-length payload is refused; the length is set back before the next two sends.
    tf.length = 0;
    EXPECT_EQ(zr_send_talk(talk, &tf), ZR_ERR_ARGUMENT);
    tf.length = static_cast<uint32_t>(packet_size);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(zr_send_talk(talk, &tf), ZR_OK);
    // One send before the refused one and two after make three talk frames, 3 × 160 samples once
    // decoded by the camera.
    ASSERT_TRUE(cam.wait_for([](const auto& s) { return s.talk_frames >= 3; }));
    const auto stats = cam.stats();
    EXPECT_EQ(stats.talk_frames, 3);
    EXPECT_EQ(stats.talk_pcm.size(), 3 * 160u);
    int talk_messages = 0;
    const uint64_t now_ms = static_cast<uint64_t>(now) * 1000;
    for (const auto& m : stats.received) {
        if (m.code != kTalkData) continue;
        ++talk_messages;
        // Each talk message is a 16-byte header followed by the encoded payload.
        ASSERT_EQ(m.body.size(), 16u + static_cast<size_t>(packet_size));
        // The header holds four 16-bit values, 0, 4, 0 and 0, then a 64-bit time in milliseconds.
        uint16_t head[4];
        uint64_t ms;
        std::memcpy(head, m.body.data(), 8);
        std::memcpy(&ms, m.body.data() + 8, 8);
        EXPECT_EQ(head[0], 0);
        EXPECT_EQ(head[1], 4);
        EXPECT_EQ(head[2], 0);
        EXPECT_EQ(head[3], 0);
        // The time must lie between 60 s before and 600 s after the test's clock in milliseconds.
        EXPECT_GE(ms + 60'000, now_ms);
        EXPECT_LE(ms, now_ms + 600'000);
        // The payload reaches the camera byte for byte as encoded.
        EXPECT_EQ(std::memcmp(m.body.data() + 16, packet, static_cast<size_t>(packet_size)), 0);
    }
    EXPECT_EQ(talk_messages, 3);

    // Leaving, in the player's order.
    EXPECT_EQ(zr_stop_talk(talk), ZR_OK);
    EXPECT_EQ(zr_close_talk(talk), ZR_OK);
    // A closed talk handle is empty: checking it answers ZR_ERR_EMPTY.
    EXPECT_EQ(zr_check_talk(talk), ZR_ERR_EMPTY);
    EXPECT_EQ(zr_stop_audio(audio), ZR_OK);
    EXPECT_EQ(zr_close_audio(audio), ZR_OK);
    EXPECT_EQ(zr_stop_video(video), ZR_OK);
    EXPECT_EQ(zr_close_video(video), ZR_OK);
    // A closed video handle is empty too, so stopping it again answers ZR_ERR_EMPTY.
    EXPECT_EQ(zr_stop_video(video), ZR_ERR_EMPTY);
    EXPECT_EQ(zr_release_video_decoder(decoder), ZR_OK);
    EXPECT_EQ(zr_release_audio_codec(codec), ZR_OK);
    EXPECT_EQ(zr_disconnect_device(dev), ZR_OK);
    // After the disconnect the camera must have seen exactly one video close and one talk close.
    EXPECT_TRUE(cam.wait_for([](const auto& s) { return s.video_closes == 1 && s.talk_closes == 1; }));

    // The tree is released before logging out, and a second logout answers ZR_ERR_EMPTY.
    EXPECT_EQ(zr_release_device_tree(tree), ZR_OK);
    EXPECT_EQ(zr_logout(session), ZR_OK);
    EXPECT_EQ(zr_logout(session), ZR_ERR_EMPTY);
}

}  // namespace
