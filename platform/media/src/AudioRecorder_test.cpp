/*
 * Tests the buffer-size rule case by case, then drives AudioRecorder through a FakeAudioInput fed
 * a 1000-byte ramp, with a delegate that records each call. The tests check chunk sizes, byte
 * order, sample times, how many buffers return to the queue, and what stop and a refused format
 * do.
 */
#include "pavo/media/AudioRecorder.h"
#include "pavo/media/FakeAudio.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using media::AudioRecorder;
using media::AudioStreamDescription;
using media::FakeAudioInput;
using Bytes = std::vector<uint8_t>;

struct Capture : media::AudioRecorderDelegate {
    void audioQueueInputBufferingCallback(media::AudioInputQueue* queue, const uint8_t* buffer,
                                          const media::AudioTimeStamp& time, int64_t count) override {
        // Each call's queue, bytes and sample time are kept for the checks; onCall lets a test act
        // from inside the callback.
        queues.push_back(queue);
        chunks.emplace_back(buffer, buffer + count);
        sampleTimes.push_back(time.sampleTime);
        if (onCall) onCall();
    }
    std::vector<media::AudioInputQueue*> queues;
    std::vector<Bytes> chunks;
    std::vector<double> sampleTimes;
    std::function<void()> onCall;
};

Bytes ramp(size_t size) {
    Bytes b(size);
    // The bytes vary along the ramp, so chunks that are reordered or shifted would not match.
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 13 + i / 256);
    return b;
}

struct RecorderFixture : ::testing::Test {
    RecorderFixture() : source(ramp(1000)) {
        auto queue = std::make_unique<FakeAudioInput>(source);
        in = queue.get();
        recorder = std::make_unique<AudioRecorder>(std::move(queue));
        recorder->setAudioRecorderDelegate(&capture);
    }
    Bytes source;
    FakeAudioInput* in = nullptr;
    Capture capture;
    std::unique_ptr<AudioRecorder> recorder;
};

TEST(AudioRecorderBufferSize, FollowsTheStreamDescription) {
    struct Case {
        AudioStreamDescription format;
        float seconds;
        uint32_t maxPacket;
        int64_t bytes;
    };
    // Tracing two cases: with bytesPerFrame 0, 160 frames divided by 160 frames per packet is one
    // 38-byte packet; with no frames per packet, each of the 160 frames is a 10-byte packet,
    // giving 1600.
    const Case cases[] = {
        {{8000.0, 12, 2, 1, 2, 1, 16}, 0.02f, 0, 320},     // 20 ms of 8 kHz mono 16-bit
        {{44100.0, 12, 4, 1, 4, 2, 16}, 0.01f, 0, 1764},   // ceil(441) frames of 4 bytes
        {{8000.0, 0, 38, 160, 0, 1, 0}, 0.02f, 0, 38},     // one 160-frame packet
        {{8000.0, 0, 0, 160, 0, 1, 0}, 0.02f, 60, 60},     // packet size from the device
        {{8000.0, 0, 0, 320, 0, 1, 0}, 0.02f, 60, 60},     // less than a packet counts as one
        {{8000.0, 0, 10, 0, 0, 1, 0}, 0.02f, 0, 1600},     // no frames per packet: one per frame
    };
    for (const Case& c : cases)
        EXPECT_EQ(AudioRecorder::computeRecordBufferSize(c.format, c.seconds, c.maxPacket), c.bytes)
            << c.format.sampleRate << " Hz, " << c.seconds << " s";
}

TEST_F(RecorderFixture, DeliversEach20msBufferOf320BytesInOrder) {
    ASSERT_TRUE(recorder->initAudioRecorder());
    EXPECT_EQ(recorder->recordFormat().sampleRate, 8000.0);
    EXPECT_EQ(recorder->recordFormat().bitsPerChannel, 16u);
    // initAudioRecorder handed three buffers to the queue.
    EXPECT_EQ(in->queuedBuffers(), 3);
    EXPECT_FALSE(in->tick());  // not started
    ASSERT_TRUE(recorder->start());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(in->tick());
    ASSERT_EQ(capture.chunks.size(), 4u);
    Bytes heard;
    for (const Bytes& chunk : capture.chunks) {
        EXPECT_EQ(chunk.size(), 320u);
        heard.insert(heard.end(), chunk.begin(), chunk.end());
    }
    Bytes expected = source;
    expected.resize(4 * 320, 0);  // silence once the microphone has nothing more
    // Four buffers take 1280 bytes: the 1000 ramp bytes, then 280 zero bytes.
    EXPECT_EQ(heard, expected);
    // 320-byte buffers of 2-byte frames advance the sample time by 160 each.
    EXPECT_EQ(capture.sampleTimes, (std::vector<double>{0, 160, 320, 480}));
    EXPECT_EQ(capture.queues.front(), recorder->queue());
    EXPECT_EQ(in->queuedBuffers(), 3);  // every buffer went back to the queue
}

TEST_F(RecorderFixture, NoDelegateCallAfterStop) {
    ASSERT_TRUE(recorder->initAudioRecorder());
    ASSERT_TRUE(recorder->start());
    ASSERT_TRUE(in->tick());
    recorder->stop();
    EXPECT_FALSE(recorder->isRunning());
    // After stop the fake has nothing to deliver.
    EXPECT_FALSE(in->tick());
    EXPECT_EQ(capture.chunks.size(), 1u);
}

TEST_F(RecorderFixture, BufferFinishedAfterStopIsNeitherDeliveredNorHandedBack) {
    ASSERT_TRUE(recorder->initAudioRecorder());
    ASSERT_TRUE(recorder->start());
    // The delegate stops the capture while handling the first buffer: that
    // buffer is not handed back, and no other one is delivered.
    capture.onCall = [&] { recorder->stop(); };
    EXPECT_TRUE(in->tick());
    // The buffer stopped in the callback was kept back, leaving two of the three queued.
    EXPECT_EQ(in->queuedBuffers(), 2);
    EXPECT_FALSE(in->tick());
    EXPECT_EQ(capture.chunks.size(), 1u);
}

TEST(AudioRecorder, InputRefusingTheFormatCannotStart) {
    struct Refusing : FakeAudioInput {
        bool open(const AudioStreamDescription&, int, BufferFilled) override { return false; }
    };
    AudioRecorder recorder(std::make_unique<Refusing>());
    EXPECT_FALSE(recorder.initAudioRecorder());
    // start sets running but still fails, because open never succeeded.
    EXPECT_FALSE(recorder.start());
}

}  // namespace
