/*
 * Exercises the event and mutex classes through their handle types. One set made before any wait
 * is kept, taken by the first wait and not seen by the next. A finite wait times out on schedule.
 * One set releases exactly one of two blocked waiters. The mutex is recursive for its owner, and
 * another thread's try_lock fails until every lock is undone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_util.h"
#include "videokit_runtime/handles.h"

namespace {

using clock_type = std::chrono::steady_clock;

TEST(Event, SetBeforeWaitIsNotLost) {
    event2_r e;
    ASSERT_TRUE(e.x_new_instance());
    e.set();
    const auto t0 = clock_type::now();
    EXPECT_EQ(e.wait(1000), 0);
    // The 100 ms bound shows the latched signal is returned at once instead of after the 1000 ms
    // limit.
    EXPECT_LT(clock_type::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(e.wait(0), 1);  // the first wait took the signal
    EXPECT_TRUE(e.reset());
    e.release();
}

TEST(Event, FiniteWaitTakesAboutItsTime) {
    event2_r e;
    ASSERT_TRUE(e.x_new_instance());
    const auto t0 = clock_type::now();
    EXPECT_EQ(e.wait(250), 1);
    const auto took = clock_type::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    // The upper bound leaves room for scheduler delay past the 250 ms deadline.
    EXPECT_LT(took, std::chrono::milliseconds(600));
    e.release();
}

TEST(Event, OneSetReleasesOneOfTwoWaiters) {
    event2_r e;
    ASSERT_TRUE(e.x_new_instance());
    std::atomic<int> released{0};
    std::thread a([&] { if (e.wait(-1) == 0) ++released; });
    std::thread b([&] { if (e.wait(-1) == 0) ++released; });
    e.set();
    // Waits until exactly one of the two threads has been released.
    ASSERT_TRUE(rt_test::wait_for([&] { return released.load() == 1; }));
    // No second release follows from the one set.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(released.load(), 1);
    // A second set releases the remaining waiter, so both joins can return.
    e.set();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(e.wait(0), 1);
    e.release();
}

TEST(Mutex, RecursiveAndTryLockFromAnotherThread) {
    mutex_r m;
    ASSERT_TRUE(m.x_new_instance());
    m.lock();
    // The owner re-enters, so the mutex now needs two unlocks.
    EXPECT_TRUE(m.try_lock());
    bool other = true;
    std::thread([&] { other = m.try_lock(); }).join();
    EXPECT_FALSE(other);
    m.unlock();
    m.unlock();
    // Once both unlocks are done another thread can take the mutex. It unlocks again so the object
    // is free before release.
    std::thread([&] {
        other = m.try_lock();
        if (other) m.unlock();
    }).join();
    EXPECT_TRUE(other);
    m.release();
}

}  // namespace
