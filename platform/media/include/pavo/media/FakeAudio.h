// Audio queues without a sound device: driven by tick() in tests, or by their
// own 20 ms clock thread when the machine has no sound server.
#pragma once

#include "pavo/media/AudioQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace media {

// Runs a callback every period on its own thread until stopped.
class AudioClock {
public:
    ~AudioClock() { stop(); }
    void start(std::chrono::milliseconds period, std::function<void()> tick);
    void stop();

private:
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

class FakeAudioOutput : public AudioOutputQueue {
public:
    // keepPlayed: keep every played byte for played(); clock: tick on its own thread once started.
    explicit FakeAudioOutput(bool keepPlayed = true, std::optional<std::chrono::milliseconds> clock = std::nullopt);
    ~FakeAudioOutput() override;

    bool open(const AudioStreamDescription& format, BufferDone done) override;
    void enqueueBuffer(int buffer, const uint8_t* data, int size) override;
    bool start() override;
    void dispose() override;

    // Plays the oldest queued buffer and reports it; false when stopped or nothing is queued.
    bool tick();
    std::vector<uint8_t> played() const;
    int queuedBuffers() const;
    bool started() const;

private:
    const bool keepPlayed_;
    const std::optional<std::chrono::milliseconds> clockPeriod_;
    mutable std::mutex lock_;
    std::mutex tickLock_;  // one tick at a time, and none once disposed
    std::atomic<std::thread::id> tickingThread_{};
    BufferDone done_;
    std::deque<std::pair<int, std::vector<uint8_t>>> queued_;
    std::vector<uint8_t> played_;
    bool started_ = false;
    bool disposed_ = false;
    AudioClock clock_;
};

class FakeAudioInput : public AudioInputQueue {
public:
    // source: the PCM "heard" by the microphone, in order; silence once it is used up.
    explicit FakeAudioInput(std::vector<uint8_t> source = {},
                            std::optional<std::chrono::milliseconds> clock = std::nullopt);
    ~FakeAudioInput() override;

    bool open(const AudioStreamDescription& format, int bufferBytes, BufferFilled filled) override;
    void enqueueBuffer(int buffer) override;
    bool start() override;
    void stop() override;

    // Fills the oldest queued buffer from the source and reports it; false when
    // stopped or no buffer is queued.
    bool tick();
    int queuedBuffers() const;

private:
    const std::optional<std::chrono::milliseconds> clockPeriod_;
    mutable std::mutex lock_;
    std::mutex tickLock_;
    std::atomic<std::thread::id> tickingThread_{};
    BufferFilled filled_;
    std::vector<uint8_t> source_;
    size_t sourceOffset_ = 0;
    int bufferBytes_ = 0;
    uint32_t bytesPerFrame_ = 2;
    double sampleTime_ = 0;
    std::deque<int> queued_;
    std::vector<uint8_t> buffer_;
    bool started_ = false;
    AudioClock clock_;
};

}  // namespace media
