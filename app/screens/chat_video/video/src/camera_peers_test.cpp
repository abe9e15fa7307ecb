// The camera list and the player over the real kit against the video
// platform and camera peers: from the list to the first decoded picture,
// sound, talk-back decoded at the camera, and the timings of the way there
// (opening a camera to its first picture; pictures drawn against frames sent).
#include "testing/VideoTestKit.h"

#include "pavo/video/CSPavoCCTVMainTableViewController.h"
#include "pavo/video/ZRPlayerView.h"

#include <pavo/foundation/VirtualClock.h>

#include <pavo/media/FakeAudio.h>

#include <peers_camera/camera_peer.h>
#include <peers_videoplatform/videoplatform_peer.h>

#include <videokit_websvc/settings.h>

#include <pavo/ui/AlertView.h>

#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Window.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>

using namespace std::chrono_literals;
namespace vp = peers::videoplatform;

namespace {

// Draws nothing and keeps only the width of the last planes. The width is atomic so the test
// thread can read it without a data race, whichever thread sets the planes.
class NullRenderer : public media::YuvRenderer {
public:
    void init() override {}
    void setViewport(int, int) override {}
    void setPlanes(const uint8_t*, const uint8_t*, const uint8_t*, int, int, int, int width, int) override {
        lastWidth.store(width);
    }
    void render() override {}
    void freePlanes() override {}
    std::atomic<int> lastWidth{0};
};

// The platform over TLS with a throw-away CA. The kit trusts the CA named in
// its web-service settings (PAVO_EXTRA_CA_FILE in the application); each
// test puts back the settings it found.
class TrustedCa {
public:
    // Copies the current settings first so the destructor can put them back, then changes only the
    // extra CA file. As a scoped object it restores them even when an ASSERT ends the test early.
    explicit TrustedCa(const std::string& caFile) : before_(websvc::websvc_settings()) {
        websvc::websvc_settings_t s = before_;
        s.extra_ca_file = caFile;
        websvc::set_websvc_settings(s);
    }
    ~TrustedCa() { websvc::set_websvc_settings(before_); }

private:
    websvc::websvc_settings_t before_;
};

// The platform peer serves TLS with a certificate and key issued by the given throw-away CA, which
// TrustedCa makes the kit accept or not.
vp::options_t tlsOptions(const vp::local_ca_t& ca) {
    vp::options_t opt;
    opt.tls = true;
    opt.cert_file = ca.cert_file;
    opt.key_file = ca.key_file;
    return opt;
}

// Wall-clock seconds for the platform fixture; the timings below use steady_clock instead.
int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A window with a navigation stack, and the platform peer's demo account.
struct ListHost {
    ListHost() {
        window.setRootViewController(nav);
        window.makeKeyAndVisible();
        member->setAccount(QStringLiteral("demo"));
        member->setPassword(QStringLiteral("demo"));
    }
    ui::Window window;
    std::shared_ptr<ui::NavigationController> nav =
        std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    std::shared_ptr<CSPavoVideoMember> member = std::make_shared<CSPavoVideoMember>();
};

// Follows one camera end to end: sign-in and list over TLS, then picture, sound and talk-back,
// each checked against what the camera peer counted.
TEST(CameraPeers, FromTheListToLivePictureSoundAndTalkBack) {
    peers::camera::CameraSettings cs;
    cs.serial = "PVN0000000101";
    cs.login_key = "demo-key-101";
    cs.video_width = 320;
    cs.video_height = 180;
    cs.video_frames = 25;
    cs.video_interval_ms = 40;  // 25 frames a second
    peers::camera::CameraPeer camera(cs);
    ASSERT_TRUE(camera.start()) << camera.error();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The CA files live in the temporary directory, so they go away when dir is destroyed at the
    // end of the test.
    const vp::local_ca_t ca = vp::make_local_ca(dir.filePath(QStringLiteral("ca")).toStdString());
    TrustedCa trusted(ca.ca_file);
    vp::videoplatform_peer platform(vp::demo_fixture(nowSeconds(), "127.0.0.1", camera.port()), tlsOptions(ca));

    // The virtual clock drives the screens' queued work, while network, decoding and the waits
    // below run in real time; that is why the timings use steady_clock.
    pavo::ScopedVirtualClock clock;
    auto rec = std::make_shared<videotest::ServiceRecord>();
    // testServices gets no fake kit, and zr is set to the real kit wrapper on the next line.
    CSCameraServices services = videotest::testServices(nullptr, rec);
    services.zr = video::realZrApi();
    services.videoServer =
        video::VideoServer::fromSetting(QStringLiteral("https://127.0.0.1:%1").arg(platform.port()));
    NullRenderer* renderer = nullptr;
    // Each factory keeps a raw pointer to what it made while ownership passes to the caller, so
    // the test can inspect the renderer, output or input later. Each pointer stays null until the
    // player asks for one.
    services.makeRenderer = [&] {
        auto r = std::make_unique<NullRenderer>();
        renderer = r.get();
        return r;
    };
    media::FakeAudioOutput* output = nullptr;
    services.makeAudioOutput = [&] {
        auto o = std::make_unique<media::FakeAudioOutput>(true);
        output = o.get();
        return o;
    };
    // One second of a 440 Hz tone at 8000 samples a second with amplitude 8000, stored as 16-bit
    // little-endian bytes: 8000 samples give 16000 bytes, low byte first.
    std::vector<uint8_t> tone;
    for (int i = 0; i < 8000; ++i) {
        const auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
        tone.push_back(static_cast<uint8_t>(s & 0xFF));
        tone.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    media::FakeAudioInput* input = nullptr;
    services.makeAudioInput = [&] {
        auto i = std::make_unique<media::FakeAudioInput>(tone);
        input = i.get();
        return i;
    };

    ListHost host;
    auto list = std::make_shared<CSPavoCCTVMainTableViewController>(services);
    list->setVideoMember(host.member);
    host.nav->pushViewController(list, false);
    // advance(0) runs the sign-in and list read. On failure the message lists the overlay steps,
    // so a refused sign-in can be told from an empty list.
    clock->advance(0);
    ASSERT_NE(rec->session, nullptr) << rec->overlay.join(QLatin1Char('|')).toStdString();
    QStringList rows;
    for (const auto& row : list->deviceList()) rows << CSPavoCCTVMainTableViewController::rowText(row);
    EXPECT_TRUE(rows.contains(QStringLiteral("Living room (在线)"))) << rows.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(rows.contains(QStringLiteral("Garden (离线)"))) << rows.join(QLatin1Char('|')).toStdString();
    // The row is found by name so the test does not depend on the order in which the platform
    // returns nodes.
    int living = -1;
    for (size_t i = 0; i < list->deviceList().size(); ++i)
        if (list->deviceList()[i].name == QStringLiteral("Living room")) living = static_cast<int>(i);
    ASSERT_GE(living, 0);

    // Timed from just before the tap, so the first-picture figure covers connecting, opening and
    // the first decode.
    const auto opened = std::chrono::steady_clock::now();
    list->tableViewDidSelectRowAtIndexPath(list->tableView(), {0, living});
    auto player = std::dynamic_pointer_cast<ZRPlayerView>(list->presentedViewController());
    ASSERT_TRUE(player);
    // A tenth of a second of virtual time lets the player's queued start work run.
    clock->advance(0.1);
    ASSERT_TRUE(player->core()->isRunning()) << rec->overlay.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(player->core()->waitFramesDrawn(1, 10s));
    const auto first = std::chrono::steady_clock::now();
    const double firstMs = std::chrono::duration<double, std::milli>(first - opened).count();
    // The decoded picture must reach the renderer at the camera's width of 320.
    EXPECT_EQ(renderer->lastWidth.load(), cs.video_width);

    // Pictures drawn against frames sent over the same stretch.
    const int64_t drawnBefore = player->core()->framesDrawn();
    const int64_t sentBefore = camera.stats().video_frames_sent;
    const auto t0 = std::chrono::steady_clock::now();
    // Fifty more pictures at 25 frames a second take about two seconds, and both rates cover the
    // same stretch. The check only needs more than half the sent frames drawn: 13 drawn a second
    // against 25 sent passes.
    ASSERT_TRUE(player->core()->waitFramesDrawn(drawnBefore + 50, 20s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double drawnRate = static_cast<double>(player->core()->framesDrawn() - drawnBefore) / seconds;
    const double sentRate = static_cast<double>(camera.stats().video_frames_sent - sentBefore) / seconds;
    // These lines only print; the 1000 ms goal is reported, not asserted.
    std::printf("open to first picture: %.1f ms (goal under 1000 ms)\n", firstMs);
    std::printf("pictures drawn %.1f/s, frames sent %.1f/s (ratio %.2f)\n", drawnRate, sentRate,
                sentRate > 0 ? drawnRate / sentRate : 0.0);
    EXPECT_GT(drawnRate, 0.5 * sentRate);

    // Sound: decoded pieces reach the output in 320-byte units.
    player->btnListenAction();
    ASSERT_NE(output, nullptr);
    // wait_for serves here as a poll on the player's state, until at least five decoded pieces are
    // queued for playback.
    ASSERT_TRUE(camera.wait_for([&](const auto&) { return player->core()->audioPlayer() &&
                                                          player->core()->audioPlayer()->audioData().count() >= 5; }));
    // Eight ticks must play 8 × 320 = 2560 bytes. The check for sound looks only from byte 960 on,
    // past the first three units.
    for (int i = 0; i < 8; ++i) output->tick();
    const auto played = output->played();
    ASSERT_EQ(played.size(), 8u * 320u);
    bool sound = false;
    for (size_t i = 3 * 320; i < played.size(); ++i) sound = sound || played[i] != 0;
    EXPECT_TRUE(sound);

    // Talk-back: the camera decodes what the microphone heard.
    player->btnSpeakAction();
    ASSERT_NE(input, nullptr);
    // Ten microphone ticks, after which the camera must have decoded at least ten talk frames.
    for (int i = 0; i < 10; ++i) input->tick();
    ASSERT_TRUE(camera.wait_for([](const auto& s) { return s.talk_frames >= 10; }));
    const auto heard = camera.stats().talk_pcm;
    ASSERT_GE(heard.size(), 800u);
    double energy = 0;
    // The first 400 samples are skipped, and the rest must have an RMS above 1000. The tone's own
    // RMS is 8000 / √2, about 5657, so the threshold leaves wide room for codec loss.
    for (size_t i = 400; i < heard.size(); ++i) energy += double(heard[i]) * heard[i];
    EXPECT_GT(std::sqrt(energy / double(heard.size() - 400)), 1000.0);

    // A longer run on request (PAVO_VIDEO_SOAK_SECONDS, e.g. under the thread
    // sanitizer): pictures, sound and talk-back keep flowing the whole time.
    const int soak = qEnvironmentVariableIntValue("PAVO_VIDEO_SOAK_SECONDS");
    const auto soakEnd = std::chrono::steady_clock::now() + std::chrono::seconds(soak);
    while (std::chrono::steady_clock::now() < soakEnd) {
        const int64_t drawn = player->core()->framesDrawn();
        const int64_t talked = camera.stats().talk_frames;
        // Each round needs ten more pictures, five ticks of sound and microphone, and at least one
        // new talk frame at the camera.
        ASSERT_TRUE(player->core()->waitFramesDrawn(drawn + 10, 10s));
        for (int i = 0; i < 5; ++i) {
            output->tick();
            input->tick();
        }
        ASSERT_TRUE(camera.wait_for([&](const auto& st) { return st.talk_frames > talked; }));
    }
    player->btnSpeakStopAction();

    // Dismissing the player must stop its core and close the stream at the camera.
    list->dismissViewControllerAnimated(false);
    EXPECT_FALSE(player->core()->isRunning());
    EXPECT_TRUE(camera.wait_for([](const auto& s) { return s.video_closes >= 1; }));

    // The application signs the kept session out when it ends; so does the test.
    EXPECT_EQ(services.zr->zr_logout(rec->session), 0u);
    // Cleared so nothing later uses the signed-out handle.
    rec->session = nullptr;
}

// A platform whose certificate comes from a CA the kit does not trust: the
// sign-in is refused before the account reaches the platform.
TEST(CameraPeers, APlatformCertificateFromAnotherCaIsRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const vp::local_ca_t ca = vp::make_local_ca(dir.filePath(QStringLiteral("platform")).toStdString());
    const vp::local_ca_t other = vp::make_local_ca(dir.filePath(QStringLiteral("other")).toStdString());
    // This fixture gets no camera address or port, since only the sign-in is checked.
    vp::videoplatform_peer platform(vp::demo_fixture(nowSeconds()), tlsOptions(ca));

    pavo::ScopedVirtualClock clock;
    ListHost host;
    // The untrusted pass runs first against the same platform. AuthenticateV2 counting 1 in the
    // trusted pass therefore also shows the first pass never reached the platform.
    for (const bool trustPlatform : {false, true}) {
        SCOPED_TRACE(trustPlatform);
        // Scoped to one pass, so the settings are back to what they were before the next pass
        // starts.
        TrustedCa trusted(trustPlatform ? ca.ca_file : other.ca_file);
        auto rec = std::make_shared<videotest::ServiceRecord>();
        CSCameraServices services = videotest::testServices(nullptr, rec);
        services.zr = video::realZrApi();
        services.videoServer =
            video::VideoServer::fromSetting(QStringLiteral("https://127.0.0.1:%1").arg(platform.port()));
        auto list = std::make_shared<CSPavoCCTVMainTableViewController>(services);
        list->setVideoMember(host.member);
        host.nav->pushViewController(list, false);
        clock->advance(0);
        if (trustPlatform) {
            ASSERT_NE(rec->session, nullptr);
            EXPECT_EQ(platform.count("AuthenticateV2"), 1);
            EXPECT_EQ(services.zr->zr_logout(rec->session), 0u);
            host.nav->popViewControllerAnimated(false);
        } else {
            EXPECT_EQ(rec->session, nullptr);
            EXPECT_EQ(platform.count("AuthenticateV2"), 0);
            auto* alert = ui::AlertView::current();
            ASSERT_NE(alert, nullptr);
            EXPECT_EQ(alert->message(), QStringLiteral("登录视频服务器失败，请稍后重试！"));
            // Confirming the alert pops the list, so the next pass pushes onto the root again.
            alert->tapButtonWithTitle(QStringLiteral("确认"));
        }
    }
}

// The player started by a device's address, serial and account instead of a
// tree node: live pictures from the camera, and the failure texts.
TEST(CameraPeers, DirectConnectionByAddressShowsTheCameraOrSaysItFailed) {
    peers::camera::CameraSettings cs;
    cs.serial = "PVN0000000202";
    // Only the serial is set. The user name and password are the camera settings' defaults, read
    // back below to build the account.
    peers::camera::CameraPeer camera(cs);
    ASSERT_TRUE(camera.start()) << camera.error();

    pavo::ScopedVirtualClock clock;
    auto rec = std::make_shared<videotest::ServiceRecord>();
    CSCameraServices services = videotest::testServices(nullptr, rec);
    services.zr = video::realZrApi();
    // These factories keep no pointers, because this test checks the player through its core.
    services.makeRenderer = [] { return std::make_unique<NullRenderer>(); };
    services.makeAudioOutput = [] { return std::make_unique<media::FakeAudioOutput>(true); };
    ui::Window window;
    auto home = std::make_shared<ui::ViewController>();
    window.setRootViewController(home);
    window.makeKeyAndVisible();

    const QString address = QStringLiteral("127.0.0.1");
    // The order the player reads: address, port, serial, user name, password.
    const QVariantList account = {address, int(camera.port()), QString::fromStdString(cs.serial),
                                  QString::fromStdString(cs.user_name), QString::fromStdString(cs.password)};
    const struct {
        const char* what;
        QVariantList params;
        uint32_t refuseStreams;  // the status the camera answers stream requests with (0: none)
        const char* alert;       // null: the picture shows
    } cases[] = {
        {"the camera's account", account, 0, nullptr},
        {"a wrong password", {address, int(camera.port()), QString::fromStdString(cs.serial),
                              QString::fromStdString(cs.user_name), QStringLiteral("wrong")}, 0, "连接失败"},
        {"a short array", {address, int(camera.port())}, 0, "连接失败"},
        {"a camera refusing the stream", account, 7, "请求视频失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set in every case, so an earlier case's setting never carries over; 0 lets streams
        // through.
        camera.set_refuse_streams(c.refuseStreams);
        // A new player for each case, presented over home.
        auto player = std::make_shared<ZRPlayerView>(services);
        home->presentViewController(player, false);
        bool done = false;
        // done is checked with no clock advance, so directConnectVideo has called back before it
        // returns.
        player->directConnectVideo(c.params, [&] { done = true; });
        ASSERT_TRUE(done);
        if (!c.alert) {
            EXPECT_TRUE(player->core()->isRunning());
            EXPECT_TRUE(player->coverView->isHidden());
            EXPECT_TRUE(player->core()->waitFramesDrawn(3, 10s));
            EXPECT_EQ(ui::AlertView::current(), nullptr);
            home->dismissViewControllerAnimated(false);
            EXPECT_TRUE(camera.wait_for([](const auto& s) { return s.video_closes >= 1; }));
        } else {
            // A wrong password and a short array both fail with the same connection text, while a
            // refused stream gets its own text. Confirming the alert dismisses the player.
            EXPECT_FALSE(player->core()->isRunning());
            auto* alert = ui::AlertView::current();
            ASSERT_NE(alert, nullptr);
            EXPECT_EQ(alert->title(), QStringLiteral("提示"));
            EXPECT_EQ(alert->message(), QString::fromUtf8(c.alert));
            alert->tapButtonWithTitle(QStringLiteral("确定"));
            EXPECT_EQ(home->presentedViewController(), nullptr);
        }
    }
}

}  // namespace
