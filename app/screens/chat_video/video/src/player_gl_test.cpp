// The live picture through the kit's GL renderer (run under Xvfb): the
// player draws decoded pictures into its view, in landscape and with their
// aspect kept, its snapshot is saved as a PNG with that picture, clicks on it
// show and hide its bars, and the GL screen shows the pictures its frame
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
#include <QWindow>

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
        window.setRootViewController(root);
        window.makeKeyAndVisible();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    std::shared_ptr<ZRPlayerView> present() {
        auto p = std::make_shared<ZRPlayerView>(services);
        p->setCurNode(zr->nodeAt(0));
        root->presentViewController(p, false);
        clock->advance(0.1);
        QApplication::processEvents();
        return p;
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

// Landscape, with the 4:3 pictures of the fake kit between black bars.
TEST_F(LivePictureTest, PlayerShowsThePictureInLandscapeUnstretched) {
    auto p = present();
    ASSERT_EQ(window.size(), QSize(667, 375));
    send(200);
    ASSERT_TRUE(p->core()->waitFramesDrawn(1, 10s));
    QApplication::processEvents();
    const QImage shown = p->paintView()->snapshotImage();
    ASSERT_EQ(shown.size(), QSize(667, 375) * p->paintView()->devicePixelRatio());
    const qreal ratio = p->paintView()->devicePixelRatio();
    for (const QPoint at : {QPoint(40, 187), QPoint(626, 300)}) EXPECT_EQ(shown.pixel(at * ratio), qRgb(0, 0, 0)) << at.x();
    for (const QPoint at : {QPoint(333, 187), QPoint(90, 370), QPoint(577, 5)}) expectGrey(shown.pixel(at * ratio), 190, 240);
    root->dismissViewControllerAnimated(false);
    EXPECT_EQ(window.size(), QSize(375, 667));
}

// Clicks go in through the window as the platform delivers them, so they land
// on whatever lies under the point (the picture, the cover, a bar).
TEST_F(LivePictureTest, AClickAnywhereOnThePlayerTogglesTheBarsOnce) {
    auto p = present();
    QWindow* screen = window.windowHandle();
    ASSERT_NE(screen, nullptr);
    clock->advance(3.0);
    ASSERT_TRUE(p->barsHidden());
    const QPoint points[] = {{333, 187}, {12, 362}, {12, 12}, {655, 362}, {333, 8}, {655, 187}, {120, 300}};
    for (const QPoint& at : points) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(at.x()).arg(at.y()).toStdString());
        QTest::mouseClick(screen, Qt::LeftButton, {}, at);
        EXPECT_FALSE(p->barsHidden());
        EXPECT_FALSE(p->navBar->isHidden());
        EXPECT_FALSE(p->rightBar->isHidden());
        clock->advance(3.0);  // hidden again by the timer
        EXPECT_TRUE(p->barsHidden());
    }
    // Shown, a click on the picture hides them at once; a click on a button
    // does the button's work and leaves the bars.
    QTest::mouseClick(screen, Qt::LeftButton, {}, {333, 187});
    QTest::mouseClick(screen, Qt::LeftButton, {}, {333, 187});
    EXPECT_TRUE(p->barsHidden());
    QTest::mouseClick(screen, Qt::LeftButton, {}, {12, 362});
    ASSERT_FALSE(p->barsHidden());
    QTest::mouseClick(screen, Qt::LeftButton, {}, p->btnCapture->mapTo(&window, p->btnCapture->rect().center()));
    EXPECT_EQ(rec->overlay.last(), QStringLiteral("alert:拍照成功，已存入您的相册"));
    EXPECT_FALSE(p->barsHidden());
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
