// The live picture: a GL view that hands each decoded YUV 4:2:0 picture to a
// renderer and shows it with its aspect kept (centred, black bars on the
// sides or above and below), reports taps on the outer cells of a 3 x 3 grid as
// edge codes (1 top, 2 left, 3 bottom, 4 right; a corner reports its two
// edges), and makes a still image of what it shows.
//
// Threads: displayYUVdata() and erase() may run on any thread (the player's
// display thread); they copy the picture into the renderer under the view's
// lock and ask for a repaint, which draws on the GUI thread. Frames coalesce:
// the latest picture wins. Everything else runs on the GUI thread.
#pragma once

#include <QOpenGLWidget>
#include <QRectF>

#include <cstdint>
#include <mutex>
#include <vector>

namespace media {

// One decoded picture: three planes with their strides. The kit's picture
// record maps onto it field by field (width, height, Y/U/V strides, Y/U/V).
struct YuvPlanes {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t yStride = 0;
    uint32_t uStride = 0;
    uint32_t vStride = 0;
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
};

// The renderer the view draws with. init, setViewport and render run with the
// view's GL context current on the GUI thread; setPlanes copies the planes
// and freePlanes drops them, both without GL. The view serialises all calls.
class YuvRenderer {
public:
    virtual ~YuvRenderer() = default;
    virtual void init() = 0;
    virtual void setViewport(int width, int height) = 0;
    virtual void setPlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, int yStride, int uStride,
                           int vStride, int width, int height) = 0;
    virtual void render() = 0;
    virtual void freePlanes() = 0;
};

class VideoPlayerDelegate {
public:
    virtual ~VideoPlayerDelegate() = default;
    virtual void touchArea(int64_t) {}
    virtual void touchCentralArea() {}
};

class PaintingView : public QOpenGLWidget {
    Q_OBJECT
public:
    // The tap grid's centre cell is fixed from `size` and not recomputed on
    // later resizes. The renderer is not owned and must outlive the view.
    PaintingView(YuvRenderer* renderer, const QSize& size, QWidget* parent = nullptr);
    ~PaintingView() override;

    // Draws the picture; a picture with a missing plane is skipped and the
    // last one stays. The planes are copied before this returns.
    void displayYUVdata(const YuvPlanes* picture);
    // Clears the view to opaque black.
    void erase();
    // Still image of what the view shows, at its pixel size.
    QImage snapshotImage();

    // The grid cell of a point (0-8 row by row from the top left), or -1
    // when it lies outside the grid.
    static int64_t getPointInRect(const QPointF& point, const QSizeF& bounds, const QRectF& centre);
    int64_t getPointInRect(const QPointF& point) const;
    // The edge codes a tap in a cell reports, in order.
    static std::vector<int64_t> tapCodes(int64_t area);
    // Forwards an edge code to the delegate.
    void touchArea(int64_t code);

    QRectF centralTouchRect() const { return centralTouchRect_; }
    // Where the picture is drawn, in the view's coordinates: the largest
    // rectangle of the picture's aspect centred in `bounds` (all of it while
    // no picture size is known).
    static QRectF pictureRect(const QSizeF& bounds, uint32_t pictureWidth, uint32_t pictureHeight);
    QRectF pictureRect() const;
    uint32_t pictureWidth() const;
    uint32_t pictureHeight() const;
    void setVideoPlayerDelegate(VideoPlayerDelegate* delegate) { delegate_ = delegate; }
    VideoPlayerDelegate* videoPlayerDelegate() const { return delegate_; }

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void tapAt(const QPointF& point);
    void requestRepaint();

    YuvRenderer* renderer_;
    VideoPlayerDelegate* delegate_ = nullptr;
    QRectF centralTouchRect_;
    mutable std::mutex drawLock_;  // guards the renderer's planes and the fields below
    bool hasPicture_ = false;
    uint32_t pictureWidth_ = 0;
    uint32_t pictureHeight_ = 0;
};

}  // namespace media
