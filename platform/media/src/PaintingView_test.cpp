#include "pavo/media/PaintingView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTest>

#include <thread>
#include <vector>

#ifdef PAVO_WITH_KIT_RENDERER
#include "videokit_media/gl_renderer.h"
#endif

namespace {

using media::PaintingView;
using media::YuvPlanes;

// Paints the whole view in the colour (Y, U, V) of the first byte of each plane.
class FlatRenderer : public media::YuvRenderer {
public:
    void init() override { ++inits; }
    void setViewport(int width, int height) override { viewport = QSize(width, height); }
    void setPlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, int, int, int, int, int) override {
        colour = qRgb(y[0], u[0], v[0]);
        planes = true;
    }
    void render() override {
        auto* gl = QOpenGLContext::currentContext()->functions();
        if (!planes) return;
        gl->glClearColor(qRed(colour) / 255.0f, qGreen(colour) / 255.0f, qBlue(colour) / 255.0f, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }
    void freePlanes() override { planes = false; }

    int inits = 0;
    QSize viewport;
    QRgb colour = 0;
    bool planes = false;
};

struct Picture {
    Picture(int width, int height, uint8_t y, uint8_t u, uint8_t v, int padding = 0)
        : yPlane(size_t((width + padding) * height), y), uPlane(size_t((width / 2 + padding) * height / 2), u),
          vPlane(uPlane.size(), v) {
        planes.width = uint32_t(width);
        planes.height = uint32_t(height);
        planes.yStride = uint32_t(width + padding);
        planes.uStride = planes.vStride = uint32_t(width / 2 + padding);
        planes.y = yPlane.data();
        planes.u = uPlane.data();
        planes.v = vPlane.data();
    }
    std::vector<uint8_t> yPlane, uPlane, vPlane;
    YuvPlanes planes;
};

struct Taps : media::VideoPlayerDelegate {
    void touchArea(int64_t code) override { codes.push_back(code); }
    std::vector<int64_t> codes;
};

TEST(PaintingViewTapGrid, CellsOfA300PointSquare) {
    const QSizeF bounds(300, 300);
    const QRectF centre(100, 100, 100, 100);
    struct Case {
        double x, y;
        int64_t area;
    };
    const Case cases[] = {
        {50, 50, 0},    {150, 50, 1},    {250, 50, 2},   {50, 150, 3},   {150, 150, 4},  {250, 150, 5},
        {50, 250, 6},   {150, 250, 7},   {250, 250, 8},  {100, 150, 4},  {200, 150, 4},  {200.5, 150, 5},
        {150, 99.9, 1}, {300, 300, 8},   {0.1, 150, -1}, {0, 150, -1},   {300.5, 150, -1}, {150, 0.05, -1},
        {150, 301, -1}, {-20, -20, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PaintingView::getPointInRect(QPointF(c.x, c.y), bounds, centre), c.area) << c.x << "," << c.y;
}

TEST(PaintingViewTapGrid, EdgeCodesPerCell) {
    const std::vector<std::vector<int64_t>> expected = {{2, 1}, {1}, {4, 1}, {2}, {}, {4}, {2, 3}, {3}, {3, 4}};
    for (int64_t area = 0; area < 9; ++area) EXPECT_EQ(PaintingView::tapCodes(area), expected[size_t(area)]) << area;
    EXPECT_TRUE(PaintingView::tapCodes(-1).empty());
}

TEST(PaintingViewTapGrid, CentreCellIsFixedFromTheFirstSize) {
    FlatRenderer renderer;
    PaintingView view(&renderer, QSize(375, 210));
    EXPECT_EQ(view.centralTouchRect(), QRectF(125, 70, 125, 70));
    view.resize(600, 600);
    EXPECT_EQ(view.centralTouchRect(), QRectF(125, 70, 125, 70));
}

TEST(PaintingViewPicture, KeepsThePicturesAspectCentredInTheView) {
    const struct {
        QSizeF bounds;
        uint32_t width, height;
        QRectF expected;
    } cases[] = {
        {{667, 375}, 160, 90, {1.0 / 6, 0, 2000.0 / 3, 375}},  // 16:9 in landscape: about all of it
        {{667, 375}, 640, 480, {83.5, 0, 500, 375}},       // 4:3: bars left and right
        {{375, 667}, 160, 90, {0, 228.03125, 375, 210.9375}},  // 16:9 in portrait: bars above and below
        {{320, 240}, 64, 48, {0, 0, 320, 240}},            // the same aspect fills the view
        {{320, 240}, 0, 48, {0, 0, 320, 240}},             // no picture size yet: the whole view
    };
    for (const auto& c : cases) {
        const QRectF r = PaintingView::pictureRect(c.bounds, c.width, c.height);
        EXPECT_NEAR(r.x(), c.expected.x(), 0.01) << c.width << "x" << c.height;
        EXPECT_NEAR(r.y(), c.expected.y(), 0.01) << c.width << "x" << c.height;
        EXPECT_NEAR(r.width(), c.expected.width(), 0.01) << c.width << "x" << c.height;
        EXPECT_NEAR(r.height(), c.expected.height(), 0.01) << c.width << "x" << c.height;
    }
}

bool glAvailable() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    return context.create() && context.makeCurrent(&surface);
}

class PaintingViewGl : public ::testing::Test {
protected:
    void SetUp() override {
        if (!glAvailable()) GTEST_SKIP() << "no OpenGL here (these tests run under Xvfb)";
        view = std::make_unique<PaintingView>(&renderer, QSize(320, 240));
        view->setVideoPlayerDelegate(&taps);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    QRgb centre() { return view->snapshotImage().pixel(160, 120); }

    FlatRenderer renderer;
    Taps taps;
    std::unique_ptr<PaintingView> view;
};

TEST_F(PaintingViewGl, DrawsThePictureAndSnapshotHasTheViewsPixelSize) {
    EXPECT_EQ(qRgb(0, 0, 0), centre());
    Picture picture(64, 48, 200, 40, 90);
    view->displayYUVdata(&picture.planes);
    const QImage shot = view->snapshotImage();
    EXPECT_EQ(shot.size(), QSize(320, 240) * view->devicePixelRatio());
    EXPECT_EQ(shot.pixel(5, 5), qRgb(200, 40, 90));
    EXPECT_EQ(view->pictureWidth(), 64u);
    EXPECT_EQ(view->pictureHeight(), 48u);
    EXPECT_EQ(renderer.inits, 1);
    EXPECT_EQ(renderer.viewport, QSize(320, 240) * view->devicePixelRatio());
}

TEST_F(PaintingViewGl, AWidePictureIsDrawnBetweenBlackBarsNotStretched) {
    Picture wide(64, 32, 200, 40, 90);  // 2:1 in a 4:3 view: 160-pixel picture, 40-pixel bars
    view->displayYUVdata(&wide.planes);
    EXPECT_EQ(view->pictureRect(), QRectF(0, 40, 320, 160));
    const QImage shot = view->snapshotImage();
    const qreal ratio = view->devicePixelRatio();
    EXPECT_EQ(shot.pixel(QPoint(160, 20) * ratio), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(QPoint(160, 220) * ratio), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(QPoint(160, 45) * ratio), qRgb(200, 40, 90));
    EXPECT_EQ(shot.pixel(QPoint(5, 195) * ratio), qRgb(200, 40, 90));
}

TEST_F(PaintingViewGl, PictureWithAMissingPlaneLeavesTheLastOne) {
    Picture first(64, 48, 10, 20, 30);
    view->displayYUVdata(&first.planes);
    Picture broken(128, 96, 250, 250, 250);
    for (auto drop : {&YuvPlanes::y, &YuvPlanes::u, &YuvPlanes::v}) {
        YuvPlanes planes = broken.planes;
        planes.*drop = nullptr;
        view->displayYUVdata(&planes);
        EXPECT_EQ(centre(), qRgb(10, 20, 30));
        EXPECT_EQ(view->pictureWidth(), 64u);
    }
    view->displayYUVdata(nullptr);
    EXPECT_EQ(centre(), qRgb(10, 20, 30));
}

TEST_F(PaintingViewGl, PicturesAndEraseFromAnotherThreadReachTheScreen) {
    Picture picture(64, 48, 120, 60, 30);
    std::thread display([&] { view->displayYUVdata(&picture.planes); });
    display.join();
    EXPECT_EQ(centre(), qRgb(120, 60, 30));
    std::thread ending([&] { view->erase(); });
    ending.join();
    EXPECT_EQ(centre(), qRgb(0, 0, 0));
    EXPECT_FALSE(renderer.planes);
}

TEST_F(PaintingViewGl, TapsReportEdgeCodesToTheDelegate) {
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(taps.codes, (std::vector<int64_t>{2, 1}));
    taps.codes.clear();
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(160, 120));
    EXPECT_TRUE(taps.codes.empty());
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(300, 230));
    EXPECT_EQ(taps.codes, (std::vector<int64_t>{3, 4}));
}

#ifdef PAVO_WITH_KIT_RENDERER
// The kit's renderer behind the view's renderer interface.
class KitRenderer : public media::YuvRenderer {
public:
    void init() override { zr_gl_init(); }
    void setViewport(int width, int height) override { zr_gl_set_viewport(width, height); }
    void setPlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, int ys, int us, int vs, int w, int h) override {
        zr_gl_set_yuv_planes(y, u, v, ys, us, vs, w, h);
    }
    void render() override { zr_gl_render(); }
    void freePlanes() override { zr_gl_free_yuv_planes(); }
};

TEST(PaintingViewKitRenderer, ShowsAPictureThroughTheKitRenderer) {
    if (!glAvailable()) GTEST_SKIP() << "no OpenGL here (these tests run under Xvfb)";
    KitRenderer renderer;
    PaintingView view(&renderer, QSize(320, 240));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Video-range red and blue, with padding columns that must not show.
    Picture red(64, 48, 81, 90, 240, 16);
    view.displayYUVdata(&red.planes);
    QRgb pixel = view.snapshotImage().pixel(160, 120);
    EXPECT_GT(qRed(pixel), 200) << std::hex << pixel;
    EXPECT_LT(qGreen(pixel), 60);
    EXPECT_LT(qBlue(pixel), 60);
    Picture blue(64, 48, 41, 240, 110);
    view.displayYUVdata(&blue.planes);
    pixel = view.snapshotImage().pixel(160, 120);
    EXPECT_GT(qBlue(pixel), 200) << std::hex << pixel;
    EXPECT_LT(qRed(pixel), 60);
    view.erase();
    EXPECT_EQ(view.snapshotImage().pixel(160, 120), qRgb(0, 0, 0));
}
#endif

}  // namespace
