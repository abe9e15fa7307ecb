/*
 * Checks three things. The clock ticks on its own thread and stops ticking once stopped. Both
 * factories return the fakes when PAVO_AUDIO is "fake". A clocked output plays its queued buffers
 * in order without any manual tick.
 */
#include "pavo/media/FakeAudio.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

TEST(AudioClock, TicksOnItsOwnThreadUntilStopped) {
    media::AudioClock clock;
    std::mutex lock;
    std::condition_variable ticked;
    int ticks = 0;
    clock.start(1ms, [&] {
        std::lock_guard<std::mutex> guard(lock);
        ++ticks;
        ticked.notify_all();
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        // At 1 ms per tick, five ticks come quickly. The 10 s bound only keeps a slow machine from
        // failing the test.
        ASSERT_TRUE(ticked.wait_for(guard, 10s, [&] { return ticks >= 5; }));
    }
    clock.stop();
    int atStop = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        atStop = ticks;
    }
    EXPECT_GE(atStop, 5);
    // stop() joined the thread, so no tick can follow it.
    clock.stop();
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(ticks, atStop);
}

// Without a sound server (or when asked to), the factories give the clocked fakes.
TEST(AudioQueueFactory, FakeQueuesWhenAsked) {
    qputenv("PAVO_AUDIO", QByteArray("fake"));
    EXPECT_NE(dynamic_cast<media::FakeAudioOutput*>(media::makeAudioOutputQueue().get()), nullptr);
    EXPECT_NE(dynamic_cast<media::FakeAudioInput*>(media::makeAudioInputQueue().get()), nullptr);
    // The variable is removed again so later tests get the normal factory choice.
    qunsetenv("PAVO_AUDIO");
}

TEST(FakeAudioOutput, ClockedOutputPlaysQueuedBuffersWithoutTicks) {
    std::mutex lock;
    std::condition_variable done;
    int reported = 0;
    // The output keeps the played bytes and ticks every millisecond.
    media::FakeAudioOutput out(true, 1ms);
    ASSERT_TRUE(out.open({}, [&](int) {
        std::lock_guard<std::mutex> guard(lock);
        ++reported;
        done.notify_all();
    }));
    const uint8_t bytes[4] = {1, 2, 3, 4};
    out.enqueueBuffer(0, bytes, 4);
    // Only the first two bytes of the second buffer are queued, so the expected stream ends with
    // 1, 2.
    out.enqueueBuffer(1, bytes, 2);
    ASSERT_TRUE(out.start());
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(done.wait_for(guard, 10s, [&] { return reported == 2; }));
    }
    // dispose() stops the clock and waits for a running tick before played() is read.
    out.dispose();
    EXPECT_EQ(out.played(), (std::vector<uint8_t>{1, 2, 3, 4, 1, 2}));
}

}  // namespace
