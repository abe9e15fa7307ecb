/*
 * An OpenGL widget that draws YUV pictures through a YuvRenderer, fits them inside the widget with
 * their aspect kept, and turns taps into area codes for a delegate. displayYUVdata() and erase()
 * may run on any thread. They change the renderer's planes and the picture size under drawLock_,
 * then ask for a repaint with a queued call. paintGL() takes the same lock, so the planes cannot
 * change while a frame is drawn. A tap, whether a left mouse release or a one-finger touch end, is
 * sorted into a 3x3 grid around centralTouchRect_, and tapCodes() maps that area to delegate
 * codes.
 */
#include "pavo/media/PaintingView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <QTouchEvent>

namespace media {

namespace {

QSurfaceFormat viewFormat() {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    // 8 bits per channel, alpha included, on top of whatever the default format sets.
    format.setAlphaBufferSize(8);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    return format;
}

}  // namespace

PaintingView::PaintingView(YuvRenderer* renderer, const QSize& size, QWidget* parent)
    : QOpenGLWidget(parent), renderer_(renderer) {
    setFormat(viewFormat());
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(size);
    const double w = size.width();
    const double h = size.height();
    // The central rectangle is the middle third in each direction. For a 300x600 view it is (100,
    // 200, 100, 200).
    centralTouchRect_ = QRectF((w - w / 3) * 0.5, (h - h / 3) * 0.5, w / 3, h / 3);
}

PaintingView::~PaintingView() {
    std::lock_guard<std::mutex> guard(drawLock_);
    if (renderer_) renderer_->freePlanes();
}

void PaintingView::initializeGL() {
    // Once per GL context: a view moved to another window gets a new context.
    if (renderer_) renderer_->init();
}

void PaintingView::resizeGL(int width, int height) {
    const qreal ratio = devicePixelRatioF();
    if (renderer_) renderer_->setViewport(int(width * ratio), int(height * ratio));
}

void PaintingView::paintGL() {
    std::lock_guard<std::mutex> guard(drawLock_);
    QOpenGLFunctions* gl = context()->functions();
    gl->glClearColor(0, 0, 0, 1);
    // The whole widget is cleared black on each frame, so the bars outside a fitted picture stay
    // black.
    gl->glClear(GL_COLOR_BUFFER_BIT);
    if (!hasPicture_ || !renderer_) return;
    // The picture keeps its aspect: draw (and let the renderer clear) only
    // inside its rectangle. GL counts rows from the bottom.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    const QRectF area = pictureRect(QSizeF(pixels), pictureWidth_, pictureHeight_);
    const QRect box(qRound(area.x()), qRound(area.y()), qRound(area.width()), qRound(area.height()));
    // GL's y axis points up. For example, an 800x600-pixel area with a 1920x1080 picture fits to
    // 800x450 at y = 75, so the bottom edge is 600 - 75 - 450 = 75.
    const int bottom = pixels.height() - box.y() - box.height();
    gl->glViewport(box.x(), bottom, box.width(), box.height());
    gl->glEnable(GL_SCISSOR_TEST);
    // The scissor keeps the renderer's own clearing inside the picture's box.
    gl->glScissor(box.x(), bottom, box.width(), box.height());
    renderer_->render();
    gl->glDisable(GL_SCISSOR_TEST);
    // The full viewport is restored for any later drawing in this context.
    gl->glViewport(0, 0, pixels.width(), pixels.height());
}

QRectF PaintingView::pictureRect(const QSizeF& bounds, uint32_t pictureWidth, uint32_t pictureHeight) {
    // A picture with a zero side, or empty bounds, takes up the whole bounds.
    if (pictureWidth == 0 || pictureHeight == 0 || bounds.isEmpty()) return QRectF(QPointF(), bounds);
    const QSizeF fitted = QSizeF(pictureWidth, pictureHeight).scaled(bounds, Qt::KeepAspectRatio);
    return QRectF(QPointF((bounds.width() - fitted.width()) / 2, (bounds.height() - fitted.height()) / 2), fitted);
}

QRectF PaintingView::pictureRect() const {
    std::lock_guard<std::mutex> guard(drawLock_);
    return pictureRect(QSizeF(size()), pictureWidth_, pictureHeight_);
}

void PaintingView::displayYUVdata(const YuvPlanes* picture) {
    // An incomplete picture is ignored, and the previous picture stays on screen.
    if (!picture || !picture->y || !picture->u || !picture->v) return;
    {
        std::lock_guard<std::mutex> guard(drawLock_);
        pictureWidth_ = picture->width;
        pictureHeight_ = picture->height;
        // Both chroma planes are described by the U stride.
        if (renderer_)
            renderer_->setPlanes(picture->y, picture->u, picture->v, int(picture->yStride), int(picture->uStride),
                                 int(picture->uStride), int(picture->width), int(picture->height));
        // A zero-sized picture set here still draws, filling the whole widget through
        // pictureRect().
        hasPicture_ = true;
    }
    requestRepaint();
}

void PaintingView::erase() {
    {
        std::lock_guard<std::mutex> guard(drawLock_);
        if (renderer_) renderer_->freePlanes();
        hasPicture_ = false;
    }
    requestRepaint();
}

void PaintingView::requestRepaint() {
    // Queued, so any thread may ask; dropped with the view if it goes first.
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

QImage PaintingView::snapshotImage() { return grabFramebuffer(); }

uint32_t PaintingView::pictureWidth() const {
    std::lock_guard<std::mutex> guard(drawLock_);
    return pictureWidth_;
}

uint32_t PaintingView::pictureHeight() const {
    std::lock_guard<std::mutex> guard(drawLock_);
    return pictureHeight_;
}

int64_t PaintingView::getPointInRect(const QPointF& point, const QSizeF& bounds, const QRectF& centre) {
    const double x = point.x();
    const double y = point.y();
    // Points outside the view, or within 0.1 of its left or top edge, give -1. tapCodes() turns -1
    // into no codes.
    if (!(x > 0.1 && x <= bounds.width()) || !(y > 0.1 && y <= bounds.height())) return -1;
    const int64_t column = x < centre.x() ? 0 : x > centre.x() + centre.width() ? 2 : 1;
    const int64_t row = y < centre.y() ? 0 : y > centre.y() + centre.height() ? 6 : 3;
    // The area is row*3 + column, from 0 to 8. For example, in a 300x600 view with the central
    // rectangle at (100, 200, 100, 200), the point (250, 50) has column 2 and row 0, which gives
    // area 2.
    return row + column;
}

int64_t PaintingView::getPointInRect(const QPointF& point) const {
    return getPointInRect(point, QSizeF(size()), centralTouchRect_);
}

// Corners give two codes and edge areas give one. The centre (area 4) and -1 give none. For
// example, area 2 gives {4, 1}.
std::vector<int64_t> PaintingView::tapCodes(int64_t area) {
    switch (area) {
    case 0: return {2, 1};
    case 1: return {1};
    case 2: return {4, 1};
    case 3: return {2};
    case 5: return {4};
    case 6: return {2, 3};
    case 7: return {3};
    case 8: return {3, 4};
    default: return {};
    }
}

void PaintingView::touchArea(int64_t code) {
    if (delegate_) delegate_->touchArea(code);
}

void PaintingView::tapAt(const QPointF& point) {
    for (int64_t code : tapCodes(getPointInRect(point))) touchArea(code);
}

void PaintingView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) tapAt(event->position());
    QOpenGLWidget::mouseReleaseEvent(event);
}

bool PaintingView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
        event->accept();
        // The touch begin and updates are accepted, so Qt keeps delivering the same touch sequence
        // to this widget until its end.
        return true;
    case QEvent::TouchEnd: {
        // Only a single finger is a tap; its previous position counts.
        const auto* touch = static_cast<QTouchEvent*>(event);
        // A touch with two or more points produces no tap, but it is still accepted.
        if (touch->points().size() == 1) tapAt(touch->points().front().lastPosition());
        event->accept();
        return true;
    }
    default: return QOpenGLWidget::event(event);
    }
}

}  // namespace media
