// Talk-back capture: hands every 20 ms of 8000 Hz, 16-bit mono linear PCM
// (320 bytes) to its delegate, on the input queue's thread. Three buffers
// cycle through the input queue. A stopped capture is not started again:
// make a new one for each talk.
#pragma once

#include "pavo/media/AudioQueue.h"

#include <atomic>
#include <memory>

namespace media {

class AudioRecorderDelegate {
public:
    virtual ~AudioRecorderDelegate() = default;
    // One call per captured buffer. numberPackets is the buffer's size in
    // bytes (320 for a full 20 ms buffer), whatever its name says.
    virtual void audioQueueInputBufferingCallback(AudioInputQueue* queue, const uint8_t* buffer,
                                                  const AudioTimeStamp& startTime, int64_t numberPackets) = 0;
};

class AudioRecorder {
public:
    static constexpr int kBufferCount = 3;
    static constexpr float kBufferSeconds = 0.02f;

    // queue: where the sound comes from; null takes makeAudioInputQueue().
    explicit AudioRecorder(std::unique_ptr<AudioInputQueue> queue = nullptr);
    ~AudioRecorder();

    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Creates the input for 8000 Hz mono 16-bit PCM and hands it the three
    // buffers; not started. False when the device refuses the format.
    bool initAudioRecorder();
    // Bytes needed for `seconds` of the stream; formats without a fixed frame
    // size use the largest packet (the stream's, else maximumPacketSize).
    static int64_t computeRecordBufferSize(const AudioStreamDescription& format, float seconds,
                                           uint32_t maximumPacketSize);
    int64_t computeRecordBufferSize(const AudioStreamDescription& format, float seconds) const;

    bool start();
    // Stops at once: once it returns the delegate is not called again.
    void stop();

    bool isRunning() const { return running_.load(); }
    AudioInputQueue* queue() const { return queue_.get(); }
    const AudioStreamDescription& recordFormat() const { return recordFormat_; }
    void setAudioRecorderDelegate(AudioRecorderDelegate* delegate) { delegate_.store(delegate); }
    AudioRecorderDelegate* audioRecorderDelegate() const { return delegate_.load(); }
    uint32_t outDataFormat() const { return outDataFormat_; }
    void setOutDataFormat(uint32_t format) { outDataFormat_ = format; }

private:
    void bufferFilled(int buffer, const uint8_t* data, int size, const AudioTimeStamp& time);

    std::unique_ptr<AudioInputQueue> queue_;
    AudioStreamDescription recordFormat_;
    std::atomic<bool> running_{false};
    std::atomic<AudioRecorderDelegate*> delegate_{nullptr};
    uint32_t outDataFormat_ = 0;
    bool opened_ = false;
};

}  // namespace media
