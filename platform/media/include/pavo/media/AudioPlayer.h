// Sound output of a live stream: plays 16-bit mono linear PCM in chunks of
// 320 bytes (20 ms at 8000 Hz) taken from its own ring, and silence whenever
// nothing is queued or it is stopped. Three buffers of 1000 bytes cycle
// through the output queue; each finished buffer takes the next chunk.
//
// Threads: enqueueData() runs on the stream's receive thread, the buffer
// refill on the output queue's thread, start/stop/resetAudioData on any other.
#pragma once

#include "pavo/media/AudioQueue.h"
#include "pavo/media/CycleBuffer.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace media {

class AudioPlayer {
public:
    static constexpr int kBufferCount = 3;
    static constexpr int kBufferCapacity = 1000;
    static constexpr int kChunkBytes = 320;
    static constexpr int64_t kRingSlots = 300;
    static constexpr int64_t kRingSlotBytes = 4096;
    // New chunks are dropped while more than this many wait (about 4 s of sound).
    static constexpr int64_t kDropAbove = 200;

    // queue: where the buffers are played; null takes makeAudioOutputQueue().
    explicit AudioPlayer(std::unique_ptr<AudioOutputQueue> queue = nullptr);
    ~AudioPlayer();

    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Prepares the output for one channel of `bitsPerChannel`-bit PCM at
    // `sampleRate`; the queue is not started. The format code is kept only;
    // the channel argument is not used (the output is always mono).
    // False when the output queue refuses the format (the player then stays silent).
    bool initAudioPlayer(uint32_t formatCode, int64_t bitsPerChannel, int sampleRate, uint32_t channel);
    // The shared audio session needs no set-up here.
    void initAudioSession() {}

    // Starts playing and primes the queue with three silent buffers (the size is not used).
    void startWithEmptyDataSize(int64_t size);
    // Resumes queuing and playing chunks; the queue must already run.
    void start() { running_.store(true); }
    // Plays silence from now on; the queue keeps running and queued chunks are consumed.
    void stop() { running_.store(false); }
    // Queues one decoded chunk unless stopped or more than kDropAbove wait.
    void enqueueData(const void* data, int64_t size);
    void resetAudioData();
    // Stops the output queue at once.
    void dispose();

    bool isRunning() const { return running_.load(); }
    uint32_t inputDataFormat() const { return inputDataFormat_; }
    const AudioStreamDescription& dataFormat() const { return dataFormat_; }
    CycleBuffer& audioData() { return audioData_; }
    std::mutex& audioLock() { return audioLock_; }

private:
    void bufferFinished(int buffer);

    std::unique_ptr<AudioOutputQueue> queue_;
    AudioStreamDescription dataFormat_;
    uint32_t inputDataFormat_ = 0;
    CycleBuffer audioData_{kRingSlots, kRingSlotBytes};
    std::mutex audioLock_;
    std::array<std::array<uint8_t, kBufferCapacity>, kBufferCount> buffers_{};
    std::atomic<bool> running_{false};
    bool opened_ = false;
    std::atomic<bool> disposed_{false};
};

}  // namespace media
