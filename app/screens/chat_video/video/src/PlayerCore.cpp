/*
 * Drives one camera session for the player screen: connecting, streaming video and sound, painting
 * pictures and sending talk-back audio. The kit's stream callback gets a Route as its user pointer
 * and passes video into a ring buffer and sound to the codec and audio player. A display thread
 * started by startVideo drains the ring, decodes each frame and paints it into the view.
 * videoLock_ guards the view, ring and decoder, audioLock_ the codec, player and recorder, and
 * talkLock_ orders talk start and stop. teardown closes each stream before releasing what its
 * callbacks use, and disconnects the device last.
 */
#include "pavo/video/ZRPlayerView.h"

#include "KitRecords.h"

#include <pavo/foundation/Log.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace video {
namespace {

const QString kLog = QStringLiteral("video");

// Wall-clock milliseconds, used only as the timestamp of each talk frame sent to the device.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The core is always held by a shared_ptr: the view's kit jobs keep it alive, and its signal
// handlers watch it through weak pointers.
std::shared_ptr<PlayerCore> PlayerCore::make(CSCameraServices services) {
    return std::shared_ptr<PlayerCore>(new PlayerCore(std::move(services)));
}

// services_.zr must be set: zr_ binds to what it points at for the whole life of the core.
PlayerCore::PlayerCore(CSCameraServices services) : services_(std::move(services)), zr_(*services_.zr) {}

// Stops and joins the display thread before any member it reads is destroyed; after teardown the
// thread is already joined and this step is skipped.
PlayerCore::~PlayerCore() {
    running_.store(false);
    frameReady_.notify_all();
    if (display_.joinable()) display_.join();
    if (recorder_) recorder_->stop();
    if (audioPlayer_) audioPlayer_->dispose();
}

void PlayerCore::setView(media::PaintingView* view) {
    std::lock_guard lock(videoLock_);
    view_ = view;
}

// Returns the text "NULL" when there is no node, the kit call fails or it hands back no name.
QString PlayerCore::nodeName(void* node) const {
    char* name = nullptr;
    if (!node || zr_.zr_get_node_name(node, &name) != ZR_OK || !name) return QStringLiteral("NULL");
    return QString::fromUtf8(name);
}

// On a refused connection device_ is cleared, so startAudioPlayer and speakStart later do nothing;
// otherwise the outcome of startVideo is logged and returned as is.
PlayerCore::Outcome PlayerCore::connectByNode(void* node) {
    if (!node) return Outcome::NoNode;
    const _CONNECT_NODE_PARAM connectParam{0, 4, 7};
    const uint32_t code = zr_.zr_connect_node(node, &connectParam, &device_);
    if (code != ZR_OK) {
        pavo::Log::info(kLog, QStringLiteral("连接视频失败 result=0x%1").arg(QString::number(code, 16).toUpper()));
        device_ = nullptr;
        return Outcome::ConnectFailed;
    }
    const Outcome outcome = startVideo();
    if (outcome == Outcome::OpenFailed) pavo::Log::info(kLog, QStringLiteral("开启视频失败"));
    if (outcome == Outcome::StartFailed) pavo::Log::info(kLog, QStringLiteral("请求视频数据失败"));
    return outcome;
}

// QByteArray::constData gives NUL-terminated strings, as the kit's connect call takes them.
PlayerCore::Outcome PlayerCore::connectByAddress(const QByteArray& address, uint16_t port, const QByteArray& serial,
                                                 const QByteArray& user, const QByteArray& password) {
    if (zr_.zr_connect_device(address.constData(), port, serial.constData(), user.constData(), password.constData(), 0,
                              &device_) != ZR_OK) {
        device_ = nullptr;
        return Outcome::ConnectFailed;
    }
    const Outcome outcome = startVideo();
    if (outcome == Outcome::StartFailed) pavo::Log::info(kLog, QStringLiteral("请求视频失败"));
    return outcome;
}

// Returns Connected only after the stream has started; the display thread is started on that path
// alone, so an open or start failure leaves no thread to join.
PlayerCore::Outcome PlayerCore::startVideo() {
    // The decoder is made once per session and its result is not checked: displayLoop returns at
    // once when decoder_ is still null.
    if (!decoder_) zr_.zr_create_video_decoder(1, &decoder_);

    _OPEN_VIDEO_PARAM videoParam;
    std::memset(&videoParam, 0, sizeof videoParam);
    videoParam.channel = 0;
    videoParam.stream_type = 1;
    videoParam.video_type = 1;
    videoParam.callback = &PlayerCore::streamCallback;
    videoParam.reserved = nullptr;
    // routes_[0] carries the video kind, so streamCallback sends this stream's frames to
    // addVideoFrame; the route must outlive the open stream.
    videoParam.user = &routes_[0];
    if (zr_.zr_open_video(device_, &videoParam, &video_) != ZR_OK) {
        video_ = nullptr;
        return Outcome::OpenFailed;
    }
    // The ring is made once and kept across connections; teardown empties it with reset instead of
    // freeing it.
    if (!videoBuffer_) videoBuffer_ = std::make_unique<media::CycleBuffer>(kRingSlots, kRingSlotBytes);
    _OPEN_VIDEO_RES videoRes;
    std::memset(&videoRes, 0, sizeof videoRes);
    if (zr_.zr_start_video(video_, &videoRes) != ZR_OK) return Outcome::StartFailed;

    // The device description: the first channel gives the sound and talk
    // parameters.
    FirstChannel first;
    // The talk parameters and the audio codec come only from a readable first channel; without
    // one, hasDeviceInfo_ stays false and speakStart does nothing.
    if (readFirstChannel(zr_, device_, &first) == ZR_OK && first.present) {
        talkParam_ = _OPEN_TALK_PARAM{0, first.audioType, first.sampleRate, first.audioChannels};
        hasDeviceInfo_ = true;
        // The codec is created under audioLock_ because addAudioFrame and the capture callback use
        // it from other threads.
        std::lock_guard lock(audioLock_);
        if (!codec_) zr_.zr_create_audio_codec(first.audioType, &codec_);
    }

    // running_ is set before the thread starts, so displayLoop does not see false and end at once.
    running_.store(true);
    display_ = std::thread([this] { displayLoop(); });
    return Outcome::Connected;
}

// Runs on the kit's thread for both streams: route kind 0 is video, 1 is sound, other kinds and
// any nonzero status are dropped.
void PlayerCore::streamCallback(void* user, _FRAME_DATA* frame, unsigned status) {
    const auto* route = static_cast<Route*>(user);
    if (!route || !route->core || !frame || status != 0) return;
    const void* data = frame->data;
    const uint32_t length = frame->length;
    if (route->kind == 0) route->core->addVideoFrame(data, length);
    else if (route->kind == 1) route->core->addAudioFrame(data, length);
}

void PlayerCore::addVideoFrame(const void* data, uint32_t length) {
    if (!data || length < 1 || !videoBuffer_) return;
    // The display loop is woken only when the ring accepted the frame; a refused frame is dropped.
    // Notifying under frameLock_ keeps the wake from falling between the loop's predicate check
    // and its wait.
    if (videoBuffer_->enqueue(data, length)) {
        std::lock_guard lock(frameLock_);
        frameReady_.notify_one();
    }
}

void PlayerCore::addAudioFrame(const void* data, uint32_t length) {
    if (!data || length < 1) return;
    // size goes in as the buffer's capacity and comes back as the decoded byte count.
    uint8_t pcm[media::AudioPlayer::kChunkBytes] = {};
    int size = sizeof pcm;
    // Held across decode and enqueue, so teardown cannot release the codec or take the player out
    // mid-frame.
    std::lock_guard lock(audioLock_);
    if (!codec_) return;
    if (zr_.zr_decode_audio(codec_, pcm, &size, data, static_cast<int>(length), 8000) != ZR_OK) return;
    if (audioPlayer_ && size > 0) audioPlayer_->enqueueData(pcm, size);
}

// Each round holds videoLock_ while it dequeues, decodes and paints, so setView and the ring reset
// wait for the round to finish. On an empty ring it drops the lock, counts an idle round and waits
// for a frame or for the stop.
void PlayerCore::displayLoop() {
    if (!decoder_) return;
    while (running_.load()) {
        std::unique_lock video(videoLock_);
        int64_t length = 0;
        const uint8_t* frame = videoBuffer_ ? videoBuffer_->dequeue(&length) : nullptr;
        if (!frame) {
            video.unlock();
            ++idleRounds_;
            std::unique_lock wait(frameLock_);
            // The 200 ms bound makes the loop recheck running_ at least that often, even if a
            // notify is missed.
            frameReady_.wait_for(wait, std::chrono::milliseconds(200), [this] {
                return !running_.load() || (videoBuffer_ && videoBuffer_->count() > 0);
            });
            continue;
        }
        void* yuv = nullptr;
        const uint32_t code = zr_.zr_decode_video(decoder_, frame, static_cast<int>(length), &yuv);
        // A frame that fails to decode is skipped; the ring has already moved past it.
        if (code != ZR_OK || !yuv) continue;
        YUV_PICTURE picture;
        std::memset(&picture, 0, sizeof picture);
        zr_.zr_get_yuv_picture(yuv, &picture);
        // While the application is inactive, frames are still decoded and released but not painted
        // or counted.
        if (view_ && running_.load() && active_.load()) {
            const media::YuvPlanes planes = planesOf(picture);
            view_->displayYUVdata(&planes);
            {
                // The count changes under drawnLock_, so waitFramesDrawn cannot check its
                // predicate between this increment and the notify and miss the wake.
                std::lock_guard lock(drawnLock_);
                ++framesDrawn_;
            }
            drawn_.notify_all();
        }
        zr_.zr_release_yuv(yuv);
    }
    std::lock_guard video(videoLock_);
    // On exit the last picture is erased from the view, if one is still attached.
    if (view_) view_->erase();
}

// True once framesDrawn_ reaches n within limit: with n 5 and limit 1000 ms, it returns false if
// only 4 frames are painted in that second.
bool PlayerCore::waitFramesDrawn(int64_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(drawnLock_);
    return drawn_.wait_for(lock, limit, [&] { return framesDrawn_.load() >= n; });
}

// Does nothing while a sound stream is open or before a device is connected. The stream uses
// routes_[1], so its frames reach addAudioFrame.
void PlayerCore::startAudioPlayer() {
    if (audio_ || !device_) return;
    const _OPEN_AUDIO_PARAM param{0, &PlayerCore::streamCallback, &routes_[1]};
    _OPEN_AUDIO_RES res{};
    uint32_t code = zr_.zr_open_audio(device_, &param, &res, &audio_);
    if (code == ZR_OK) code = zr_.zr_start_audio(audio_);
    if (code != ZR_OK) {
        pavo::Log::info(kLog, QStringLiteral("开启音频失败"));
        return;
    }
    std::lock_guard lock(audioLock_);
    // A player kept from an earlier stopAudioPlayer is restarted instead of being built again.
    if (audioPlayer_) {
        audioPlayer_->start();
        return;
    }
    audioPlayer_ = std::make_unique<media::AudioPlayer>(services_.makeAudioOutput ? services_.makeAudioOutput()
                                                                                   : nullptr);
    // The sound is always decoded at 8000 Hz, whatever rate the device reports.
    const uint32_t format = res.audio_type == 0 ? 0 : 2;
    audioPlayer_->initAudioPlayer(format, 16, 8000, 1);
    audioPlayer_->startWithEmptyDataSize(res.audio_type == 0 ? 320 : 200);
}

// The player is only stopped, not freed, so the next startAudioPlayer can restart it.
void PlayerCore::stopAudioPlayer() {
    if (!audio_) return;
    {
        std::lock_guard lock(audioLock_);
        if (audioPlayer_) audioPlayer_->stop();
    }
    zr_.zr_stop_audio(audio_);
    zr_.zr_close_audio(audio_);
    audio_ = nullptr;
}

// Needs the talk parameters startVideo read from the device. talk_ is stored before the check, so
// a failed check leaves the talk open without capture, and speakStop still stops and closes it.
void PlayerCore::speakStart() {
    if (talk_.load() || !hasDeviceInfo_ || !device_) return;
    void* talk = nullptr;
    if (zr_.zr_open_talk(device_, &talkParam_, &talk) != ZR_OK) {
        pavo::Log::info(kLog, QStringLiteral("开启对讲失败===========》》》》》》"));
        if (talk) zr_.zr_close_talk(talk);
        return;
    }
    talk_.store(talk);
    if (zr_.zr_check_talk(talk) != ZR_OK) return;
    pavo::Log::info(kLog, QStringLiteral("开始对讲===========》》》》》》"));
    std::lock_guard talkLock(talkLock_);
    auto recorder = std::make_unique<media::AudioRecorder>(services_.makeAudioInput ? services_.makeAudioInput()
                                                                                     : nullptr);
    recorder->setAudioRecorderDelegate(this);
    // The new recorder is swapped in under audioLock_, which the capture callback takes; the old
    // one is stopped after the lock is released, as stopCapture explains.
    std::unique_ptr<media::AudioRecorder> previous;
    {
        std::lock_guard audioLock(audioLock_);
        previous = std::move(recorder_);
        recorder_ = std::move(recorder);
    }
    if (previous) previous->stop();
    // Capture starts only if the recorder could be set up; otherwise the talk stays open and sends
    // nothing.
    if (recorder_->initAudioRecorder()) recorder_->start();
}

// The capture is taken out under audioLock and stopped outside it: its
// callback takes audioLock to encode, and stop() waits for that callback.
void PlayerCore::stopCapture() {
    std::unique_ptr<media::AudioRecorder> recorder;
    {
        std::lock_guard audioLock(audioLock_);
        recorder = std::move(recorder_);
    }
    if (recorder) recorder->stop();
}

// talk_ is cleared before capture stops, so a capture callback still running finds no talk and
// sends nothing. The talk is closed after the lock is released.
void PlayerCore::speakStop() {
    void* talk = talk_.load();
    if (!talk) return;
    const uint32_t code = zr_.zr_stop_talk(talk);
    {
        // A refused stop still ends the capture: nothing could be sent anyway.
        std::lock_guard talkLock(talkLock_);
        talk_.store(nullptr);
        stopCapture();
        if (code == ZR_OK) pavo::Log::info(kLog, QStringLiteral("停止对讲===========》》》》》》"));
    }
    zr_.zr_close_talk(talk);
}

// Called on the capture thread: encodes under audioLock_, then sends outside it. size goes in as
// the 320-byte capacity and comes back as the encoded length.
void PlayerCore::audioQueueInputBufferingCallback(media::AudioInputQueue*, const uint8_t* buffer,
                                                  const media::AudioTimeStamp&, int64_t numberPackets) {
    if (!buffer || numberPackets < 1) return;
    uint8_t encoded[320];
    int size = sizeof encoded;
    {
        std::lock_guard lock(audioLock_);
        if (!codec_) return;
        if (zr_.zr_encode_audio(codec_, encoded, &size, buffer, static_cast<int>(numberPackets), 8000) != ZR_OK)
            return;
    }
    // talk_ is read after encoding, so a talk stopped in between gets no frame.
    void* talk = talk_.load();
    if (!talk || size <= 0) return;
    _FRAME_DATA frame;
    std::memset(&frame, 0, sizeof frame);
    frame.channel = 0;
    frame.media_kind = 4;
    frame.stream_type = 0;
    frame.ms = static_cast<uint64_t>(nowMs());
    frame.length = static_cast<uint32_t>(size);
    frame.data = encoded;
    zr_.zr_send_talk(talk, &frame);
}

// Stops the display loop and each stream, then releases the decoder and codec and disconnects the
// device last. Each step checks its handle, so a second call repeats almost nothing but the log
// lines.
void PlayerCore::teardown() {
    pavo::Log::info(kLog, QStringLiteral("退出视频开始"));
    running_.store(false);
    {
        std::lock_guard lock(frameLock_);
        frameReady_.notify_all();
    }
    // The video stream is closed before the join, so the kit stops feeding the ring while the loop
    // finishes.
    if (video_) {
        zr_.zr_stop_video(video_);
        zr_.zr_close_video(video_);
        video_ = nullptr;
    }
    // The display loop ends its round before the ring goes.
    if (display_.joinable()) display_.join();
    {
        std::lock_guard lock(videoLock_);
        if (videoBuffer_) videoBuffer_->reset();
    }
    if (audio_) {
        {
            std::lock_guard lock(audioLock_);
            if (audioPlayer_) {
                audioPlayer_->stop();
                audioPlayer_->resetAudioData();
            }
        }
        zr_.zr_stop_audio(audio_);
        zr_.zr_close_audio(audio_);
        audio_ = nullptr;
    }
    {
        std::lock_guard talkLock(talkLock_);
        // exchange takes the talk out, so this path is the only one here that stops and closes it.
        void* talk = talk_.exchange(nullptr);
        stopCapture();
        if (talk) {
            zr_.zr_stop_talk(talk);
            zr_.zr_close_talk(talk);
        }
    }
    {
        std::lock_guard lock(videoLock_);
        // The decoder is released under videoLock_, the lock each display round holds while it
        // decodes.
        if (decoder_) zr_.zr_release_video_decoder(decoder_);
        decoder_ = nullptr;
    }
    std::unique_ptr<media::AudioPlayer> player;
    {
        std::lock_guard lock(audioLock_);
        // The codec is released under audioLock_, so no sound decode or capture encode is using
        // it, and the player is taken out under the same lock.
        if (codec_) zr_.zr_release_audio_codec(codec_);
        codec_ = nullptr;
        player = std::move(audioPlayer_);
    }
    // The player is disposed only after audioLock_ is released.
    if (player) player->dispose();
    // The device goes last, after every stream opened on it is closed.
    if (device_) zr_.zr_disconnect_device(device_);
    device_ = nullptr;
    pavo::Log::info(kLog, QStringLiteral("退出视频结束"));
}

}  // namespace video
