/*
 * Tests AudioPlayer against FakeAudioOutput, each tick of which plays one buffer here and records
 * its bytes. The fixture opens the player for 16-bit samples at 8000 Hz. The tests trace which
 * chunk lands in which buffer, how many chunks may wait, and what stop, reset, dispose and a
 * refused format do. The last test queues chunks from a second thread while the main thread ticks.
 */
#include "pavo/media/AudioPlayer.h"
#include "pavo/media/FakeAudio.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using media::AudioPlayer;
using media::FakeAudioOutput;

using Bytes = std::vector<uint8_t>;

// A run of one byte value, buffer-sized unless a size is given.
Bytes chunk(uint8_t value, size_t size = AudioPlayer::kChunkBytes) { return Bytes(size, value); }
Bytes silence() { return Bytes(AudioPlayer::kChunkBytes, 0); }

struct PlayerFixture : ::testing::Test {
    PlayerFixture() {
        auto queue = std::make_unique<FakeAudioOutput>();
        out = queue.get();
        player = std::make_unique<AudioPlayer>(std::move(queue));
        // 16 bits per channel gives 2-byte frames and packets, checked below; the player does not
        // use the last argument.
        EXPECT_TRUE(player->initAudioPlayer(0x1234, 16, 8000, 7));
    }

    // The bytes of the buffers played by the next `count` ticks, one entry per buffer.
    std::vector<Bytes> play(int count) {
        // Only the bytes played from now on are split into buffers; a trailing part shorter than
        // kChunkBytes becomes its own entry.
        const size_t before = out->played().size();
        for (int i = 0; i < count; ++i) EXPECT_TRUE(out->tick());
        const Bytes all = out->played();
        std::vector<Bytes> buffers;
        for (size_t at = before; at < all.size(); at += AudioPlayer::kChunkBytes)
            buffers.emplace_back(all.begin() + long(at), all.begin() + long(std::min(all.size(), at + AudioPlayer::kChunkBytes)));
        return buffers;
    }

    void queue(const Bytes& bytes) { player->enqueueData(bytes.data(), int64_t(bytes.size())); }

    FakeAudioOutput* out = nullptr;
    std::unique_ptr<AudioPlayer> player;
};

TEST_F(PlayerFixture, DescribesMonoPcmAndIsNotStartedByInit) {
    EXPECT_EQ(player->dataFormat().sampleRate, 8000.0);
    EXPECT_EQ(player->dataFormat().bytesPerFrame, 2u);
    EXPECT_EQ(player->dataFormat().bytesPerPacket, 2u);
    EXPECT_EQ(player->dataFormat().channelsPerFrame, 1u);
    EXPECT_EQ(player->dataFormat().formatFlags, 12u);
    EXPECT_EQ(player->inputDataFormat(), 0x1234u);
    EXPECT_FALSE(player->isRunning());
    EXPECT_FALSE(out->started());
    // Not started, so the fake has nothing to play.
    EXPECT_FALSE(out->tick());
}

TEST_F(PlayerFixture, PlaysSilenceWhileNothingIsQueuedWithThreeBuffersInFlight) {
    player->startWithEmptyDataSize(12345);
    // Priming hands all three buffers to the queue, and each refill hands one back, so three stay
    // in flight.
    EXPECT_EQ(out->queuedBuffers(), 3);
    const auto buffers = play(6);
    ASSERT_EQ(buffers.size(), 6u);
    for (const Bytes& b : buffers) EXPECT_EQ(b, silence());
    EXPECT_EQ(out->queuedBuffers(), 3);
}

TEST_F(PlayerFixture, PlaysOneChunkPerBufferInOrderAfterThePrimedSilence) {
    player->startWithEmptyDataSize(0);
    queue(chunk(1));
    queue(chunk(2));
    // The three primed buffers are silent; each of them, once played, takes the next chunk.
    const auto buffers = play(6);
    ASSERT_EQ(buffers.size(), 6u);
    EXPECT_EQ(buffers[0], silence());
    EXPECT_EQ(buffers[2], silence());
    // Ticks four and five play the refills of buffers 0 and 1; the sixth tick finds nothing
    // waiting.
    EXPECT_EQ(buffers[3], chunk(1));
    EXPECT_EQ(buffers[4], chunk(2));
    EXPECT_EQ(buffers[5], silence());
}

TEST_F(PlayerFixture, LongChunkIsCutToItsBufferAndShortOneIsFollowedBySilence) {
    player->startWithEmptyDataSize(0);
    Bytes longChunk(1500);
    for (size_t i = 0; i < longChunk.size(); ++i) longChunk[i] = uint8_t(i * 7 + 1);
    queue(longChunk);
    queue(chunk(9, 100));
    const auto buffers = play(5);
    ASSERT_EQ(buffers.size(), 5u);
    // The first refill takes the 1500-byte chunk and keeps only its first kChunkBytes bytes.
    EXPECT_EQ(buffers[3], Bytes(longChunk.begin(), longChunk.begin() + AudioPlayer::kChunkBytes));
    Bytes shortThenSilence = silence();
    std::fill(shortThenSilence.begin(), shortThenSilence.begin() + 100, 9);
    // The 100-byte chunk fills the start of the next buffer, and zeros fill the rest.
    EXPECT_EQ(buffers[4], shortThenSilence);
}

TEST_F(PlayerFixture, DropsChunksOnceMoreThanTwoHundredWait) {
    player->startWithEmptyDataSize(0);
    for (int i = 0; i < 200; ++i) queue(chunk(uint8_t(i)));
    EXPECT_EQ(player->audioData().count(), 200);
    queue(chunk(1));  // 200 waiting: still queued
    EXPECT_EQ(player->audioData().count(), 201);
    queue(chunk(2));  // 201 waiting: dropped
    EXPECT_EQ(player->audioData().count(), 201);
    // One tick dequeues a chunk, leaving 200 waiting, so the next chunk is accepted again.
    play(1);
    queue(chunk(3));
    EXPECT_EQ(player->audioData().count(), 201);
}

TEST_F(PlayerFixture, StoppedPlayerConsumesQueuedChunksAsSilenceAndDropsNewOnes) {
    player->startWithEmptyDataSize(0);
    queue(chunk(5));
    queue(chunk(6));
    player->stop();
    queue(chunk(7));
    // Chunk 7 came after stop and was refused; the two earlier chunks still wait.
    EXPECT_EQ(player->audioData().count(), 2);
    const auto buffers = play(5);
    for (const Bytes& b : buffers) EXPECT_EQ(b, silence());
    // The ticks drained both waiting chunks without playing them.
    EXPECT_EQ(player->audioData().count(), 0);

    player->start();
    queue(chunk(8));
    // The three buffers already in flight were filled with silence while stopped.
    const auto resumed = play(4);
    ASSERT_EQ(resumed.size(), 4u);
    EXPECT_EQ(resumed[2], silence());
    // Only the fourth tick plays a buffer refilled since the restart.
    EXPECT_EQ(resumed[3], chunk(8));
}

TEST_F(PlayerFixture, ResetDropsWhatWaitsAndChunksBeforeStartAreDropped) {
    queue(chunk(4));  // not started yet
    // Before start, running is off, so enqueueData refuses the chunk.
    EXPECT_EQ(player->audioData().count(), 0);
    player->startWithEmptyDataSize(0);
    queue(chunk(4));
    queue(chunk(4));
    player->resetAudioData();
    EXPECT_EQ(player->audioData().count(), 0);
    // With nothing waiting after the reset, every refill is silence.
    for (const Bytes& b : play(4)) EXPECT_EQ(b, silence());
}

TEST_F(PlayerFixture, NothingPlaysAfterDispose) {
    player->startWithEmptyDataSize(0);
    player->dispose();
    // After dispose the fake has nothing left to play.
    EXPECT_FALSE(out->tick());
}

TEST(AudioPlayer, OutputRefusingTheFormatLeavesASilentPlayer) {
    struct Refusing : FakeAudioOutput {
        bool open(const media::AudioStreamDescription&, BufferDone) override { return false; }
    };
    auto queue = std::make_unique<Refusing>();
    Refusing* out = queue.get();
    AudioPlayer player(std::move(queue));
    EXPECT_FALSE(player.initAudioPlayer(0, 16, 8000, 1));
    player.startWithEmptyDataSize(0);
    // open failed, so start returned before priming any buffer.
    EXPECT_EQ(out->queuedBuffers(), 0);
    EXPECT_FALSE(out->tick());
}

// The receive thread queues while the output thread plays: every chunk that
// was not dropped plays whole and in order.
TEST(AudioPlayer, ChunksFromAnotherThreadPlayWholeAndInOrder) {
    auto queue = std::make_unique<FakeAudioOutput>();
    FakeAudioOutput* out = queue.get();
    AudioPlayer player(std::move(queue));
    ASSERT_TRUE(player.initAudioPlayer(0, 16, 8000, 1));
    player.startWithEmptyDataSize(0);
    constexpr int kChunks = 3000;
    std::thread receiver([&] {
        for (int i = 1; i <= kChunks; ++i) {
            Bytes p(AudioPlayer::kChunkBytes);
            for (size_t k = 0; k < p.size(); k += 2) {
                // Every 16-bit sample carries the chunk number, low byte first. Numbers up to 3000
                // fit in 16 bits and none is zero, so no chunk looks like silence.
                p[k] = uint8_t(i & 0xff);
                p[k + 1] = uint8_t(i >> 8);
            }
            player.enqueueData(p.data(), int64_t(p.size()));
        }
    });
    for (int i = 0; i < kChunks; ++i) out->tick();
    receiver.join();
    while (player.audioData().count() > 0) out->tick();
    // After the waiting chunks drain, three more ticks play out the buffers already refilled.
    out->tick();
    out->tick();
    out->tick();

    const Bytes played = out->played();
    int last = 0;
    int seen = 0;
    for (size_t at = 0; at < played.size(); at += AudioPlayer::kChunkBytes) {
        const Bytes b(played.begin() + long(at), played.begin() + long(at + AudioPlayer::kChunkBytes));
        if (b == silence()) continue;
        const int number = b[0] | (b[1] << 8);
        // Every sample matching shows the chunk played whole within one buffer.
        for (size_t k = 0; k < b.size(); k += 2) ASSERT_EQ(b[k] | (b[k + 1] << 8), number);
        // Rising numbers show the order held; gaps left by dropped chunks are allowed.
        EXPECT_GT(number, last);
        last = number;
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
