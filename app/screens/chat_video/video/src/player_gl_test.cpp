// The live picture through the kit's GL renderer (run under Xvfb): the
// player draws decoded pictures into its view, its snapshot is saved as a
// PNG with that picture, and the GL screen shows the pictures its frame
// callback decodes.
#include "testing/VideoTestKit.h"

#include "pavo/video/CSPavoCCTVPlayViewController.h"
#include "pavo/video/ZRPlayerView.h"

#include <pavo/foundation/VirtualClock.h>

#include <pavo/ui/Window.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using videotest::FakeZrApi;
using videotest::ServiceRecord;

namespace {

bool glAvailable() {
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.create();
    return context.makeCurrent(&surface);
}

// The fake decodes a frame into a flat picture whose Y is the frame's last
// byte (U = V = 128): Y 200 is a light grey, Y 20 nearly black.
void expectGrey(QRgb pixel, int low, int high) {
    EXPECT_GE(qRed(pixel), low) << std::hex << pixel;
    EXPECT_LE(qRed(pixel), high) << std::hex << pixel;
    EXPECT_NEAR(qRed(pixel), qGreen(pixel), 8) << std::hex << pixel;
    EXPECT_NEAR(qRed(pixel), qBlue(pixel), 8) << std::hex << pixel;
}

class LivePictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!glAvailable()) GTEST_SKIP() << "no OpenGL here (these tests run under Xvfb)";
        zr->nodes = {{"Gate", 1, true}};
        services = videotest::testServices(zr, rec);
        ASSERT_TRUE(album.isValid());
        services.albumFolder = album.path();
        root = std::make_shared<ui::ViewController>();
        window.resize(568, 320);
        window.setRootViewController(root);
        window.makeKeyAndVisible();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void send(uint8_t tag) {
        std::vector<uint8_t> bytes(64, 0x11);
        bytes.back() = tag;
        _FRAME_DATA f{};
        f.media_kind = 1;
        f.length = static_cast<uint32_t>(bytes.size());
        f.data = bytes.data();
        zr->videoCallback(zr->videoUser, &f, 0);
    }

    pavo::ScopedVirtualClock clock;
    std::shared_ptr<FakeZrApi> zr = std::make_shared<FakeZrApi>();
    std::shared_ptr<ServiceRecord> rec = std::make_shared<ServiceRecord>();
    CSCameraServices services;
    QTemporaryDir album;
    ui::Window window;
    std::shared_ptr<ui::ViewController> root;
};

TEST_F(LivePictureTest, PlayerDrawsTheDecodedPictureAndSavesItsSnapshot) {
    auto p = std::make_shared<ZRPlayerView>(services);
    p->setCurNode(zr->nodeAt(0));
    root->presentViewController(p, false);
    clock->advance(0.1);
    ASSERT_TRUE(p->core()->isRunning());
    send(200);
    ASSERT_TRUE(p->core()->waitFramesDrawn(1, 10s));
    QApplication::processEvents();
    const QImage shown = p->paintView()->snapshotImage();
    ASSERT_FALSE(shown.isNull());
    expectGrey(shown.pixel(shown.width() / 2, shown.height() / 2), 190, 240);

    p->btnCaptureAction();
    EXPECT_EQ(rec->overlay.last(), QStringLiteral("alert:拍照成功，已存入您的相册"));
    const QStringList saved = QDir(album.path()).entryList({QStringLiteral("*.png")});
    ASSERT_EQ(saved.size(), 1);
    const QImage png(QDir(album.path()).filePath(saved.first()));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), shown.size());
    expectGrey(png.pixel(png.width() / 2, png.height() / 2), 190, 240);

    send(20);
    ASSERT_TRUE(p->core()->waitFramesDrawn(2, 10s));
    QApplication::processEvents();
    const QImage dark = p->paintView()->snapshotImage();
    expectGrey(dark.pixel(dark.width() / 2, dark.height() / 2), 0, 40);
    root->dismissViewControllerAnimated(false);
}

TEST_F(LivePictureTest, GlScreenShowsThePicturesItsCallbackDecodes) {
    auto screen = std::make_shared<CSPavoCCTVPlayViewController>(services);
    screen->setDeviceMeta(QStringLiteral("Gate"), zr->nodeAt(0));
    root->presentViewController(screen, false);
    EXPECT_EQ(screen->title(), QStringLiteral("Gate"));
    ASSERT_NE(zr->videoCallback, nullptr);
    // A broken stream's report without a frame is ignored.
    zr->videoCallback(zr->videoUser, nullptr, 0x900102);
    EXPECT_EQ(screen->picturesShown(), 0);
    send(200);
    EXPECT_EQ(screen->picturesShown(), 1);
    QApplication::processEvents();
    const QImage shown = screen->glView()->snapshotImage();
    ASSERT_FALSE(shown.isNull());
    expectGrey(shown.pixel(shown.width() / 2, shown.height() / 2), 190, 240);
    root->dismissViewControllerAnimated(false);
    screen.reset();  // leaving: video first, then the decoder, then the device
    EXPECT_EQ(zr->callsAmong({"zr_stop_video", "zr_close_video", "zr_release_video_decoder", "zr_disconnect_device"}),
              (std::vector<std::string>{"zr_stop_video", "zr_close_video", "zr_release_video_decoder",
                                        "zr_disconnect_device"}));
}

}  // namespace
