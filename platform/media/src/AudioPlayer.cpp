/*
 * Plays mono PCM through an output queue by circulating kBufferCount buffers of kChunkBytes each.
 * startWithEmptyDataSize primes every buffer with silence. Each time the queue reports a buffer
 * played, bufferFinished refills it with the next waiting chunk, or with silence, and hands it
 * back. enqueueData feeds chunks from another thread, and audioLock_ keeps a reset from racing a
 * refill.
 */
#include "pavo/media/AudioPlayer.h"

#include <algorithm>
#include <cstring>

namespace media {

AudioPlayer::AudioPlayer(std::unique_ptr<AudioOutputQueue> queue)
    : queue_(queue ? std::move(queue) : makeAudioOutputQueue()) {}

AudioPlayer::~AudioPlayer() { dispose(); }

bool AudioPlayer::initAudioPlayer(uint32_t formatCode, int64_t bitsPerChannel, int sampleRate, uint32_t) {
    initAudioSession();
    inputDataFormat_ = formatCode;
    const uint32_t bits = uint32_t(bitsPerChannel);
    dataFormat_.sampleRate = double(sampleRate);
    dataFormat_.formatFlags = 12;
    dataFormat_.bytesPerPacket = bits / 8;
    dataFormat_.framesPerPacket = 1;
    dataFormat_.bytesPerFrame = bits / 8;
    dataFormat_.channelsPerFrame = 1;
    dataFormat_.bitsPerChannel = bits;
    // If open fails the player stays silent: starting it then queues nothing.
    opened_ = queue_->open(dataFormat_, [this](int buffer) { bufferFinished(buffer); });
    return opened_;
}

void AudioPlayer::startWithEmptyDataSize(int64_t) {
    // Set even when the queue is not open, so chunks are accepted.
    running_.store(true);
    if (!opened_ || disposed_.load()) return;
    queue_->start();
    for (int i = 0; i < kBufferCount; ++i) {
        std::memset(buffers_[size_t(i)].data(), 0, kChunkBytes);
        queue_->enqueueBuffer(i, buffers_[size_t(i)].data(), kChunkBytes);
    }
}

void AudioPlayer::enqueueData(const void* data, int64_t size) {
    if (!running_.load()) return;
    // Once more than kDropAbove chunks wait, new ones are dropped; the check comes before adding,
    // so the limit plus one may wait.
    if (audioData_.count() > kDropAbove) return;
    audioData_.enqueue(data, size);
}

void AudioPlayer::resetAudioData() {
    std::lock_guard<std::mutex> guard(audioLock_);
    audioData_.reset();
}

void AudioPlayer::dispose() {
    // Only the first call disposes the queue.
    if (disposed_.exchange(true)) return;
    queue_->dispose();
}

void AudioPlayer::bufferFinished(int buffer) {
    // Indices outside the primed buffers are ignored.
    if (buffer < 0 || buffer >= kBufferCount) return;
    uint8_t* out = buffers_[size_t(buffer)].data();
    {
        std::lock_guard<std::mutex> guard(audioLock_);
        int64_t length = 0;
        // Dequeued even when stopped, so waiting chunks drain as silence.
        const uint8_t* chunk = audioData_.dequeue(&length);
        // Copied under the lock: a reset lets the writer reuse the slot at once.
        if (running_.load() && chunk && length > 0) {
            // A chunk never plays past its 20 ms buffer; a short one is followed by silence.
            const size_t copied = size_t(std::min<int64_t>(length, kChunkBytes));
            std::memcpy(out, chunk, copied);
            std::memset(out + copied, 0, kChunkBytes - copied);
        } else {
            std::memset(out, 0, kChunkBytes);
        }
    }
    queue_->enqueueBuffer(buffer, out, kChunkBytes);
}

}  // namespace media
