// The live-video player: connects to one device node, shows its live
// picture, plays its sound on request, sends the parent's voice back
// (talk-back), saves snapshots and tears everything down when it goes away.
//
// Frame path: kit thread -> stream callback -> video ring -> display thread
// (decode, draw into the painting view). Sound: kit thread -> decode -> sound
// output. Talk-back: capture thread -> encode -> the talk stream.
//
// PlayerCore holds the kit handles, the ring and the threads; the view only
// drives it. Blocking kit steps run as kit work (CSCameraServices::kitWork).
// The stream callbacks reach the core through its own two routes (video,
// sound). The routes live in the core, and the core lives until its teardown
// has closed its streams (the teardown's kit work holds it), so a late
// callback never meets a freed route or core, whatever player comes next.
// Locks: talkLock before audioLock; videoLock alone. The codec is used only
// under audioLock, the decoder only under videoLock.
#pragma once

#include "pavo/video/CSCameraServices.h"

#include <pavo/media/AudioPlayer.h>
#include <pavo/media/AudioRecorder.h>
#include <pavo/media/CycleBuffer.h>
#include <pavo/media/PaintingView.h>

#include <pavo/ui/Button.h>
#include <pavo/ui/ViewController.h>

#include <QByteArray>
#include <QLabel>
#include <QPointer>
#include <QVariantList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace video {

class PlayerCore : public media::AudioRecorderDelegate, public std::enable_shared_from_this<PlayerCore> {
public:
    enum class Outcome { NoNode, Connected, ConnectFailed, OpenFailed, StartFailed };
    static constexpr int64_t kRingSlots = 120;
    static constexpr int64_t kRingSlotBytes = 2048;

    static std::shared_ptr<PlayerCore> make(CSCameraServices services);
    ~PlayerCore() override;

    // Blocking steps (kit work).
    Outcome connectByNode(void* node);
    // Connects to a device by its address and starts the video.
    Outcome connectByAddress(const QByteArray& address, uint16_t port, const QByteArray& serial,
                             const QByteArray& user, const QByteArray& password);
    void startAudioPlayer();
    void stopAudioPlayer();
    void speakStart();
    void speakStop();
    // Stops the video, joins the display loop, stops sound, talk-back and
    // capture, then releases the decoder, the codec and the device.
    void teardown();

    // The painting view the display loop draws into (none: nothing drawn).
    void setView(media::PaintingView* view);
    void setApplicationActive(bool active) { active_.store(active); }

    // The kit's stream callback; user is one of the core's routes.
    static void streamCallback(void* user, _FRAME_DATA* frame, unsigned status);
    void addVideoFrame(const void* data, uint32_t length);
    void addAudioFrame(const void* data, uint32_t length);
    void audioQueueInputBufferingCallback(media::AudioInputQueue* queue, const uint8_t* buffer,
                                          const media::AudioTimeStamp& startTime, int64_t numberPackets) override;

    bool isRunning() const { return running_.load(); }
    bool hasDeviceInfo() const { return hasDeviceInfo_; }
    bool isListening() const { return audio_ != nullptr; }
    bool isTalking() const { return talk_.load() != nullptr; }
    media::AudioPlayer* audioPlayer() const { return audioPlayer_.get(); }
    // Pictures drawn so far, and a wait for at least n of them.
    int64_t framesDrawn() const { return framesDrawn_.load(); }
    bool waitFramesDrawn(int64_t n, std::chrono::milliseconds limit);
    // Rounds of the display loop that found no frame (it sleeps between them).
    int64_t idleRounds() const { return idleRounds_.load(); }
    QString nodeName(void* node) const;

private:
    // Where a stream callback's user pointer leads: this core and the stream
    // kind (0 video, 1 sound).
    struct Route {
        PlayerCore* core;
        int kind;
    };

    explicit PlayerCore(CSCameraServices services);
    // Opens and starts the video on the connected device, reads its
    // description and starts the display loop.
    Outcome startVideo();
    void displayLoop();
    void stopCapture();  // talkLock held by the caller

    CSCameraServices services_;
    ZrApi& zr_;
    Route routes_[2] = {{this, 0}, {this, 1}};
    void* device_ = nullptr;
    void* video_ = nullptr;
    void* audio_ = nullptr;
    std::atomic<void*> talk_{nullptr};
    void* decoder_ = nullptr;
    void* codec_ = nullptr;
    bool hasDeviceInfo_ = false;
    _OPEN_TALK_PARAM talkParam_{};
    std::unique_ptr<media::CycleBuffer> videoBuffer_;
    std::unique_ptr<media::AudioPlayer> audioPlayer_;
    std::unique_ptr<media::AudioRecorder> recorder_;
    std::mutex videoLock_, audioLock_, talkLock_;
    std::mutex frameLock_;
    std::condition_variable frameReady_;
    std::atomic<bool> running_{false};
    std::atomic<bool> active_{true};
    std::thread display_;
    media::PaintingView* view_ = nullptr;  // under videoLock
    std::atomic<int64_t> framesDrawn_{0};
    std::atomic<int64_t> idleRounds_{0};
    std::mutex drawnLock_;
    std::condition_variable drawn_;
};

}  // namespace video

// The player is presented in landscape (right, or left), never portrait; the
// picture keeps its aspect. A tap anywhere on it (touchCentralArea) shows or
// hides the bars; the painting view's edge codes are not used.
class ZRPlayerView : public ui::ViewController, public media::VideoPlayerDelegate {
    Q_OBJECT
public:
    explicit ZRPlayerView(CSCameraServices services);
    ~ZRPlayerView() override;

    void setCurNode(void* node) { curNode_ = node; }
    void* curNode() const { return curNode_; }
    void setIsTrail(bool isTrail) { isTrail_ = isTrail; }
    bool isTrail() const { return isTrail_; }

    ui::InterfaceOrientationMask supportedInterfaceOrientations() const override { return ui::kLandscapeOrientations; }
    ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override {
        return ui::InterfaceOrientation::LandscapeRight;
    }

    // Connects and starts the video (kit work); `done` runs on the main thread.
    void connectVideoByNode(std::function<void()> done = {});
    // Connects by address instead of a node: [address, port, serial number,
    // user, password] (kit work); `done` runs on the main thread.
    void directConnectVideo(const QVariantList& params, std::function<void()> done = {});
    void btnListenAction();
    void btnListenStopAction();
    void btnSpeakAction();
    void btnSpeakStopAction();
    void btnCaptureAction();
    void onBackClicked();
    void touchCentralArea() override;
    void touchArea(int64_t) override {}
    void onTimer();

    const std::shared_ptr<video::PlayerCore>& core() const { return core_; }
    media::PaintingView* paintView() const { return paintView_; }
    bool barsHidden() const { return barsHidden_; }

    ui::Button *btnSpeak = nullptr, *btnSpeakStop = nullptr, *btnListen = nullptr, *btnListenStop = nullptr,
               *btnCapture = nullptr, *btnBack = nullptr;
    QWidget *navBar = nullptr, *rightBar = nullptr, *coverView = nullptr;
    QLabel *labTitle = nullptr, *labTrailTips = nullptr;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void connectFailShowMessage(const QString& text);
    void hiddenCoverView();
    void setBarsHidden(bool hidden);
    void tearDown();

    CSCameraServices services_;
    std::shared_ptr<video::PlayerCore> core_;
    std::unique_ptr<media::YuvRenderer> renderer_;
    QPointer<media::PaintingView> paintView_;  // goes before its renderer
    void* curNode_ = nullptr;
    bool isTrail_ = false;
    bool barsHidden_ = false;
    bool tornDown_ = false;
};
