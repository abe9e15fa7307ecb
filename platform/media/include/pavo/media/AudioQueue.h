// The audio queues behind the sound output and the talk-back capture. A queue
// cycles a few fixed buffers: an output queue plays the buffers handed to it
// in order and reports each one once it has played; an input queue fills the
// buffers handed to it from the microphone and reports each one once full.
// The owner refills (output) or reads (input) the buffer and hands it back.
//
// makeAudioOutputQueue()/makeAudioInputQueue() give Qt Multimedia queues when
// a sound server offers a device, otherwise the clocked fakes, which run on a
// 20 ms clock and discard what they play or capture silence. PAVO_AUDIO=fake
// in the environment forces the fakes. Qt Multimedia is loaded on the first
// call that is not forced to the fakes; when it cannot be loaded (said once
// on stderr) the fakes are given, as without a device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace media {

// Linear PCM stream description: flags 12 are signed integer, packed.
struct AudioStreamDescription {
    double sampleRate = 8000.0;
    uint32_t formatFlags = 12;
    uint32_t bytesPerPacket = 2;
    uint32_t framesPerPacket = 1;
    uint32_t bytesPerFrame = 2;
    uint32_t channelsPerFrame = 1;
    uint32_t bitsPerChannel = 16;
};

// When a buffer was captured: its first frame's index since the queue started
// and the monotonic clock in nanoseconds when it was delivered.
struct AudioTimeStamp {
    double sampleTime = 0;
    uint64_t hostTime = 0;

    static AudioTimeStamp now(double sampleTime) {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return {sampleTime, uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count())};
    }
};

class AudioOutputQueue {
public:
    // Runs on the queue's own thread when a buffer has played.
    using BufferDone = std::function<void(int buffer)>;

    virtual ~AudioOutputQueue() = default;
    // Prepares the queue for the stream; false when the device refuses it.
    virtual bool open(const AudioStreamDescription& format, BufferDone done) = 0;
    // Queues size bytes of a buffer for playing (copied).
    virtual void enqueueBuffer(int buffer, const uint8_t* data, int size) = 0;
    virtual bool start() = 0;
    // Stops at once and drops what is queued; no report runs after it returns.
    virtual void dispose() = 0;
};

class AudioInputQueue {
public:
    // Runs on the queue's own thread with a full buffer; data is valid during the call.
    using BufferFilled =
        std::function<void(int buffer, const uint8_t* data, int size, const AudioTimeStamp& time)>;

    virtual ~AudioInputQueue() = default;
    virtual bool open(const AudioStreamDescription& format, int bufferBytes, BufferFilled filled) = 0;
    // Hands an empty buffer to the queue to be filled.
    virtual void enqueueBuffer(int buffer) = 0;
    virtual bool start() = 0;
    // Stops at once; no report runs after it returns.
    virtual void stop() = 0;
    // The largest packet the device delivers, for formats without a fixed frame size.
    virtual uint32_t maximumPacketSize() const { return 0; }
};

std::unique_ptr<AudioOutputQueue> makeAudioOutputQueue();
std::unique_ptr<AudioInputQueue> makeAudioInputQueue();

}  // namespace media
