// The platform_media_qt module: the movie surface over Qt Multimedia and the
// one exported function that hands the media library the module's table.
#include "QtAudio.h"
#include "QtMediaModule.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QVideoWidget>

namespace media {

namespace {

class QtMovieSurface : public MovieSurface {
public:
    QtMovieSurface() {
        widget_ = new QVideoWidget;
        widget_->setAspectRatioMode(Qt::KeepAspectRatio);
        player_ = new QMediaPlayer(widget_);
        // Without a sound device the movie plays silent: Qt's player
        // cannot be given an output that has nowhere to go.
        if (!QMediaDevices::audioOutputs().isEmpty()) {
            audio_ = new QAudioOutput(widget_);
            player_->setAudioOutput(audio_);
        }
        player_->setVideoOutput(widget_);
        QObject::connect(player_, &QMediaPlayer::mediaStatusChanged, widget_, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia && onEnded) onEnded();
        });
        QObject::connect(player_, &QMediaPlayer::errorOccurred, widget_,
                         [this](QMediaPlayer::Error error, const QString& message) {
                             if (onError)
                                 onError(message.isEmpty() ? QStringLiteral("playback error %1").arg(int(error))
                                                           : message);
                         });
    }
    ~QtMovieSurface() override {
        if (widget_) {
            player_->stop();
            if (!widget_->parent()) delete widget_.data();
        }
    }
    QWidget* videoWidget() override { return widget_; }
    void setSource(const QUrl& url) override { player_->setSource(url); }
    void play() override { player_->play(); }
    void pause() override { player_->pause(); }
    void stop() override { player_->stop(); }
    State state() const override {
        switch (player_->playbackState()) {
        case QMediaPlayer::PlayingState:
            return State::Playing;
        case QMediaPlayer::PausedState:
            return State::Paused;
        default:
            return State::Stopped;
        }
    }

private:
    QPointer<QVideoWidget> widget_;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
};

MovieSurface* newMovieSurface() {
    // Qt's other media backend needs GStreamer elements a desktop may lack
    // (and then fails inside the player's constructor): use the FFmpeg one
    // unless the environment chose.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    return new QtMovieSurface;
}

const qt_module::Entry kEntry{
    qt_module::kVersion,
    [] { return !QMediaDevices::audioOutputs().isEmpty(); },
    [] { return !QMediaDevices::audioInputs().isEmpty(); },
    []() -> AudioOutputQueue* { return new QtAudioOutput; },
    []() -> AudioInputQueue* { return new QtAudioInput; },
    newMovieSurface,
};

}  // namespace

}  // namespace media

extern "C" __attribute__((visibility("default"))) const media::qt_module::Entry* pavo_media_qt_entry() {
    return &media::kEntry;
}
