/*
 * A full-window movie view built over a MovieSurface chosen when the view is constructed. The
 * choice falls through in order: a factory installed by a test, then a fake surface when
 * PAVO_MOVIE is "fake", then the surface from the loaded Qt module, and finally a black surface
 * that fails on play. The view takes the surface's picture widget as a child and lays a
 * transparent overlay and a done button over it. It records the current player in a function-local
 * static. dismiss() stops playback, hides the view, clears the current entry, schedules deletion
 * and runs the done callback once.
 */
#include "pavo/media/MoviePlayer.h"

#include "QtMediaModule.h"

#include <QApplication>
#include <QPushButton>
#include <QResizeEvent>

namespace media {

namespace {

MoviePlayerView*& currentRef() {
    // Function-local statics are created on first use, so they do not depend on the order in which
    // static objects are initialised.
    static MoviePlayerView* current = nullptr;
    return current;
}

MoviePlayerView::SurfaceFactory& factoryRef() {
    static MoviePlayerView::SurfaceFactory factory;
    return factory;
}

// Stands in for the Qt surface when Qt Multimedia cannot be loaded: a black
// picture, and playing fails the way a player without a backend does.
class UnavailableMovieSurface : public FakeMovieSurface {
public:
    void play() override { failWith(QStringLiteral("movies cannot play: Qt Multimedia could not be loaded")); }
};

}  // namespace

FakeMovieSurface::FakeMovieSurface() = default;

FakeMovieSurface::~FakeMovieSurface() {
    // Once the widget has a parent, such as a player view, Qt deletes it with that parent. Only an
    // unparented widget is deleted here.
    if (widget_ && !widget_->parent()) delete widget_.data();
}

QWidget* FakeMovieSurface::videoWidget() {
    if (!widget_) {
        widget_ = new QWidget;
        widget_->setObjectName(QStringLiteral("fakeMovieSurface"));
        widget_->setStyleSheet(QStringLiteral("background: black;"));
    }
    return widget_;
}

void FakeMovieSurface::finish() {
    state_ = State::Stopped;
    if (onEnded) onEnded();
}

void FakeMovieSurface::failWith(const QString& message) {
    state_ = State::Stopped;
    if (onError) onError(message);
}

std::unique_ptr<MovieSurface> makeQtMovieSurface() {
    // entry() gives null when the Qt module is not loaded. The fallback surface then reports the
    // failure when play() is called.
    if (const qt_module::Entry* qt = qt_module::entry()) return std::unique_ptr<MovieSurface>(qt->makeMovieSurface());
    return std::make_unique<UnavailableMovieSurface>();
}

void MoviePlayerView::setSurfaceFactory(SurfaceFactory factory) { factoryRef() = std::move(factory); }

MoviePlayerView* MoviePlayerView::current() { return currentRef(); }

std::unique_ptr<MovieSurface> MoviePlayerView::makeSurface() {
    std::unique_ptr<MovieSurface> surface;
    // A factory may return null, and the choice then continues with the environment variable.
    if (auto& factory = factoryRef()) surface = factory();
    if (surface) return surface;
    if (qEnvironmentVariable("PAVO_MOVIE") == QLatin1String("fake")) return std::make_unique<FakeMovieSurface>();
    return makeQtMovieSurface();
}

MoviePlayerView::MoviePlayerView(QUrl contentURL) : url_(std::move(contentURL)) {
    setObjectName(QStringLiteral("moviePlayer"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#moviePlayer { background: black; }"));
    surface_ = makeSurface();
    QWidget* picture = surface_->videoWidget();
    // Reparenting puts the picture inside this view, so it is shown, resized and destroyed
    // together with the view.
    picture->setParent(this);
    overlay_ = new QWidget(this);
    overlay_->setObjectName(QStringLiteral("overlay"));
    overlay_->setAttribute(Qt::WA_TranslucentBackground, true);
    done_ = new QPushButton(QStringLiteral("完成"), this);
    done_->setObjectName(QStringLiteral("doneButton"));
    done_->setStyleSheet(QStringLiteral("color: white; background: rgba(0,0,0,120); border: none; padding: 6px 12px;"));
    // With this as the context object, the connection goes away when the view is destroyed.
    connect(done_, &QPushButton::clicked, this, [this] { dismiss(); });
    surface_->onEnded = [this] {
        if (dismissAtEnd_) dismiss();
    };
    // An error is only recorded. The view stays open until the caller or the user dismisses it.
    surface_->onError = [this](const QString& message) { lastError_ = message; };
    surface_->setSource(url_);
}

MoviePlayerView::~MoviePlayerView() {
    if (currentRef() == this) currentRef() = nullptr;
    if (surface_) {
        // The callbacks are cleared before stop(), so a surface that reports the end or an error
        // while stopping does not call into a view that is being destroyed.
        surface_->onEnded = nullptr;
        surface_->onError = nullptr;
        surface_->stop();
    }
}

void MoviePlayerView::presentOver(QWidget* over) {
    // Without a widget, the active window is the host. With no host at all, the view shows as its
    // own window at its current geometry.
    QWidget* host = over ? over->window() : QApplication::activeWindow();
    if (host) {
        setParent(host);
        setGeometry(host->rect());
    }
    currentRef() = this;
    show();
    raise();
}

void MoviePlayerView::play() {
    if (!dismissed_) surface_->play();
}

void MoviePlayerView::stop() { surface_->stop(); }

void MoviePlayerView::dismiss() {
    // Repeat calls return here, so the done callback runs at most once.
    if (dismissed_) return;
    dismissed_ = true;
    surface_->stop();
    if (currentRef() == this) currentRef() = nullptr;
    hide();
    // The callback is moved out before deleteLater(). It runs while the view still exists, because
    // deletion waits for the event loop.
    auto done = std::move(onDone_);
    deleteLater();
    if (done) done();
}

void MoviePlayerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The picture and the overlay fill the whole view. The button is sized to its text, put at the
    // top-left corner, and raised above the overlay.
    surface_->videoWidget()->setGeometry(rect());
    overlay_->setGeometry(rect());
    done_->adjustSize();
    done_->move(10, 10);
    done_->raise();
}

}  // namespace media
