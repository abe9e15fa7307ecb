/*
 * Records 16-bit sound at 8000 Hz through an input queue. initAudioRecorder opens the queue with a
 * buffer size from computeRecordBufferSize and hands it kBufferCount buffer indices. While
 * running, each filled buffer goes to the delegate and then back to the queue. After stop, filled
 * buffers are neither reported nor handed back.
 */
#include "pavo/media/AudioRecorder.h"

#include <cmath>

namespace media {

AudioRecorder::AudioRecorder(std::unique_ptr<AudioInputQueue> queue)
    : queue_(queue ? std::move(queue) : makeAudioInputQueue()) {}

AudioRecorder::~AudioRecorder() { stop(); }

bool AudioRecorder::initAudioRecorder() {
    recordFormat_ = AudioStreamDescription{8000.0, 12, 2, 1, 2, 1, 16};
    // For example, 0.02 s at 8000 Hz with 2-byte frames is 160 frames, which is 320 bytes.
    const int64_t bytes = computeRecordBufferSize(recordFormat_, kBufferSeconds);
    opened_ = bytes > 0 && queue_->open(recordFormat_, int(bytes),
                                        [this](int buffer, const uint8_t* data, int size, const AudioTimeStamp& time) {
                                            bufferFilled(buffer, data, size, time);
                                        });
    if (!opened_) return false;
    // The buffers are handed over only after a successful open.
    for (int i = 0; i < kBufferCount; ++i) queue_->enqueueBuffer(i);
    return true;
}

int64_t AudioRecorder::computeRecordBufferSize(const AudioStreamDescription& format, float seconds,
                                               uint32_t maximumPacketSize) {
    // Rounded up, so a partial frame counts as a whole one.
    const int64_t frames = int64_t(std::ceil(double(seconds) * format.sampleRate));
    if (format.bytesPerFrame > 0) return frames * format.bytesPerFrame;
    const int64_t largestPacket = format.bytesPerPacket > 0 ? format.bytesPerPacket : maximumPacketSize;
    int64_t packets = format.framesPerPacket > 0 ? frames / format.framesPerPacket : frames;
    // Less than a packet still counts as one: 160 frames at 320 frames per packet gives 0, which
    // is taken as 1.
    if (packets == 0) packets = 1;
    return packets * largestPacket;
}

int64_t AudioRecorder::computeRecordBufferSize(const AudioStreamDescription& format, float seconds) const {
    return computeRecordBufferSize(format, seconds, queue_->maximumPacketSize());
}

bool AudioRecorder::start() {
    // Set even if the start then fails.
    running_.store(true);
    return opened_ && queue_->start();
}

void AudioRecorder::stop() {
    running_.store(false);
    queue_->stop();
}

void AudioRecorder::bufferFilled(int buffer, const uint8_t* data, int size, const AudioTimeStamp& time) {
    if (!running_.load()) return;  // the buffer is not handed back
    const uint32_t packetBytes = recordFormat_.bytesPerPacket ? recordFormat_.bytesPerPacket : 1;
    // A buffer shorter than one packet is not reported; a packet size of 0 counts as one byte.
    if (size > 0 && uint32_t(size) / packetBytes > 0) {
        if (AudioRecorderDelegate* delegate = delegate_.load())
            delegate->audioQueueInputBufferingCallback(queue_.get(), data, time, size);
    }
    // Checked again because the delegate may have stopped recording; a buffer that is not handed
    // back leaves the queue one buffer short.
    if (running_.load()) queue_->enqueueBuffer(buffer);
}

}  // namespace media
