// Full-window movie playback: a player view laid over a window, with a
// "完成" button, that plays a file or address and tells a done callback
// when the user closes it or the movie ends. Callers may add their own
// widgets over the picture (for example a "保存" button) through
// overlayView(). The picture comes from a MovieSurface: Qt Multimedia in
// the application, a fake in tests (PAVO_MOVIE=fake forces it) that only
// records what it was asked and ends when told.
#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QPushButton;

namespace media {

class MovieSurface {
public:
    enum class State { Stopped, Playing, Paused };
    virtual ~MovieSurface() = default;
    // The widget showing the picture (owned by the player view once given).
    virtual QWidget* videoWidget() = 0;
    virtual void setSource(const QUrl& url) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual State state() const = 0;
    // Called when the movie played to its end, or failed (with a message).
    std::function<void()> onEnded;
    std::function<void(const QString& message)> onError;
};

// The surface tests use: no decoding, a plain widget; finish() and
// failWith() act as the end of the movie and a playback error.
class FakeMovieSurface : public MovieSurface {
public:
    FakeMovieSurface();
    ~FakeMovieSurface() override;
    QWidget* videoWidget() override;
    void setSource(const QUrl& url) override { source_ = url; }
    void play() override { state_ = State::Playing; ++plays_; }
    void pause() override { state_ = State::Paused; }
    void stop() override { state_ = State::Stopped; }
    State state() const override { return state_; }
    QUrl source() const { return source_; }
    int plays() const { return plays_; }
    void finish();
    void failWith(const QString& message);

private:
    QPointer<QWidget> widget_;
    QUrl source_;
    State state_ = State::Stopped;
    int plays_ = 0;
};

// The surface over Qt Multimedia (QMediaPlayer, QVideoWidget, QAudioOutput),
// which is loaded on the first call. When it cannot be loaded (said once on
// stderr) the surface shows black and play() reports the error to onError.
std::unique_ptr<MovieSurface> makeQtMovieSurface();

class MoviePlayerView : public QWidget {
    Q_OBJECT
public:
    using SurfaceFactory = std::function<std::unique_ptr<MovieSurface>()>;

    explicit MoviePlayerView(QUrl contentURL);
    ~MoviePlayerView() override;

    QUrl contentURL() const { return url_; }
    MovieSurface* surface() const { return surface_.get(); }
    // The layer over the picture that callers add their own widgets to.
    QWidget* overlayView() const { return overlay_; }
    QPushButton* doneButton() const { return done_; }

    // Lays the player over the window of `over` (the active window when
    // null); `play()` starts the movie.
    void presentOver(QWidget* over = nullptr);
    void play();
    void stop();
    // Closes the player (the done button does this): stops, hides, calls
    // the done callback once, and deletes the view later.
    void dismiss();
    bool isDismissed() const { return dismissed_; }
    // Called once when the player closes.
    void setDoneCallback(std::function<void()> done) { onDone_ = std::move(done); }
    // Close by itself when the movie ends (default false: the last
    // picture stays until the user taps "完成").
    void setDismissesAtEnd(bool dismisses) { dismissAtEnd_ = dismisses; }
    QString lastError() const { return lastError_; }

    static MoviePlayerView* current();
    // Tests: the surface every new player gets (null: the default, the
    // fake when PAVO_MOVIE=fake, else Qt Multimedia).
    static void setSurfaceFactory(SurfaceFactory factory);
    // The surface a new player gets; other views that play a movie in place
    // take theirs here too.
    static std::unique_ptr<MovieSurface> makeSurface();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QUrl url_;
    std::unique_ptr<MovieSurface> surface_;
    QWidget* overlay_ = nullptr;
    QPushButton* done_ = nullptr;
    std::function<void()> onDone_;
    bool dismissAtEnd_ = false;
    bool dismissed_ = false;
    QString lastError_;
};

}  // namespace media
