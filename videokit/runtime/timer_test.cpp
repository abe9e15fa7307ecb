/*
 * Exercises timer waits against real time and the kit's virtual clock, then the conversions
 * between seconds and date text. Each timer holds at most one wait, so a new wait or a cancel
 * drops the old one and releases its callback uncalled; tests check that through the callback
 * handle's reference count. While a kit_virtual_clock exists, waits of more than 0 ms are listed
 * instead of armed, fall due only through advance(), and any still pending when it is destroyed go
 * on in real time. Date tests rely on the zone the test main sets, or one set by scoped_tz.
 */
#include "videokit_runtime/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <ctime>
#include <string>
#include <thread>

#include "test_util.h"
#include "videokit_runtime/strand.h"

namespace {

// Sets TZ for its own lifetime; tzset() is needed each time so that localtime_r and mktime see the
// change.
struct scoped_tz {
    explicit scoped_tz(const char* tz) {
        const char* old = std::getenv("TZ");
        saved_ = old ? old : "";
        setenv("TZ", tz, 1);
        tzset();
    }
    ~scoped_tz() {
        setenv("TZ", saved_.c_str(), 1);
        tzset();
    }
    std::string saved_;
};

TEST(Timer, WaitZeroIsAsynchronousAndCallsOnce) {
    timer_r t;
    ASSERT_TRUE(t.x_new_instance());
    std::atomic<int> calls{0};
    std::atomic<bool> on_caller{false};
    const auto caller = std::this_thread::get_id();
    bas::callback<void()> cb([&] {
        if (std::this_thread::get_id() == caller) on_caller = true;
        ++calls;
    });
    // A wait of 0 ms is never listed on a virtual clock; it is armed on the real timer with an
    // expiry already due and delivered by a worker.
    t->wait(0, cb);
    ASSERT_TRUE(rt_test::wait_for([&] { return calls.load() == 1; }));
    EXPECT_FALSE(on_caller.load());  // a worker ran it, never the waiting call
    t->cancel();  // after the delivery: changes nothing
    EXPECT_EQ(calls.load(), 1);
    t.release();
}

TEST(Timer, SecondWaitReplacesFirstWhoseCallbackIsReleasedUncalled) {
    timer_r t;
    ASSERT_TRUE(t.x_new_instance());
    std::atomic<int> first{0}, second{0};
    callback_m* first_cm;
    {
        bas::callback<void()> a([&] { ++first; });
        bas::callback<void()> b([&] { ++second; });
        first_cm = a.get_handle();
        callback_m_retain(first_cm);
        // The extra retain on first_cm keeps its handle readable after a goes out of scope, so the
        // count can be watched falling back to 1.
        t->wait(10000, a);
        // Setting the new expiry aborts the pending wait: OnTimer sees operation_aborted and drops
        // a's reference without calling it.
        t->wait(5, b);
    }
    ASSERT_TRUE(rt_test::wait_for([&] { return second.load() == 1 && first_cm->count.load() == 1; }));
    EXPECT_EQ(first.load(), 0);
    callback_m_release(first_cm);
    t.release();
}

TEST(Timer, CancelDropsPendingCallback) {
    timer_r t;
    ASSERT_TRUE(t.x_new_instance());
    std::atomic<int> calls{0};
    bas::callback<void()> cb([&] { ++calls; });
    t->wait(10000, cb);
    // At least two references: the callback object's own and the one the wait took in wait().
    EXPECT_GE(cb.get_handle()->count.load(), 2);
    t->cancel();
    ASSERT_TRUE(rt_test::wait_for([&] { return cb.get_handle()->count.load() == 1; }));
    EXPECT_EQ(calls.load(), 0);
    t.release();
}

TEST(Timer, ReleasingLastHandleWithPendingWaitStillCalls) {
    timer_r t;
    ASSERT_TRUE(t.x_new_instance());
    std::atomic<int> calls{0};
    strand_r s;
    ASSERT_TRUE(s.x_new_instance());
    bas::callback<void()> cb([&] { ++calls; });
    cb.set_strand(s);  // delivered on the callback's strand
    t->wait(20, cb);
    // The pending async_wait holds its own retained reference to the timer, so the timer lives on
    // until the wait is delivered.
    t.release();
    ASSERT_TRUE(rt_test::wait_for([&] { return calls.load() == 1; }));
    cb.release();
    s.release();
}

TEST(VirtualClock, WaitsFallDueOnlyWhenAdvancedInOrderOfExpiry) {
    timer_r a, b, c;
    ASSERT_TRUE(a.x_new_instance() && b.x_new_instance() && c.x_new_instance());
    std::vector<char> order;
    std::mutex m;
    auto note = [&](char ch) {
        return bas::callback<void()>([&, ch] {
            std::lock_guard l(m);
            order.push_back(ch);
        });
    };
    {
        kit_virtual_clock clock;
        const uint64_t t0 = kit_steady_ms();
        a->wait(300, note('a'));
        b->wait(100, note('b'));
        c->wait(200, note('c'));
        // Removes c's listed wait, so only the waits of a and b stay pending.
        c->cancel();  // released uncalled
        EXPECT_EQ(clock.pending(), 2u);
        // until is t0 + 99; the earliest wait is due at t0 + 100, so nothing runs and the clock
        // just moves to t0 + 99.
        clock.advance(99);
        EXPECT_TRUE(order.empty());
        EXPECT_EQ(kit_steady_ms(), t0 + 99);
        // until is t0 + 1099; b (due t0 + 100) runs before a (due t0 + 300), waits being taken in
        // order of due time, then of sequence.
        clock.advance(1000);  // strand-less callbacks run right here
        EXPECT_EQ(order, (std::vector<char>{'b', 'a'}));
        EXPECT_EQ(kit_steady_ms(), t0 + 1099);
        EXPECT_EQ(clock.pending(), 0u);
        a->wait(50, note('x'));
        a->wait(60, note('y'));  // replaces the first, which is released uncalled
        // y is due at t0 + 1159, exactly the new until, so it runs; x was removed by the second
        // wait.
        clock.advance(60);
        EXPECT_EQ(order, (std::vector<char>{'b', 'a', 'y'}));
    }
    a.release();
    b.release();
    c.release();
}

TEST(VirtualClock, WaitsStillPendingGoOnInRealTimeWhenTheClockGoes) {
    timer_r t;
    ASSERT_TRUE(t.x_new_instance());
    std::atomic<int> calls{0};
    strand_r s;
    ASSERT_TRUE(s.x_new_instance());
    bas::callback<void()> cb([&] { ++calls; });
    cb.set_strand(s);
    {
        kit_virtual_clock clock;
        t->wait(1000000, cb);
        // 1000000 - 999995 leaves 5 ms, which the clock's destructor hands to go_real as the
        // remaining real wait.
        clock.advance(999995);
        EXPECT_EQ(calls.load(), 0);
    }
    // 5 ms were left.
    ASSERT_TRUE(rt_test::wait_for([&] { return calls.load() == 1; }));
    t.release();
    cb.release();
    s.release();
}

// The clock may go on one thread while the timer's owner cancels it on
// another (a proxy closing on its strand as a test ends): the cancel wins
// whichever comes first, so the callback is released uncalled, and the two
// never touch the timer at once.
TEST(VirtualClock, ClockGoingWhileTheOwnerCancelsLeavesNoWait) {
    for (int round = 0; round < 200; ++round) {
        timer_r t;
        ASSERT_TRUE(t.x_new_instance());
        std::atomic<int> calls{0};
        bas::callback<void()> cb([&] { ++calls; });
        // Held on the heap so that reset() destroys the clock at a chosen moment, racing the owner
        // thread's cancel.
        auto clock = std::make_unique<kit_virtual_clock>();
        t->wait(600000, cb);
        std::atomic<bool> go{false};
        std::thread owner([&] {
            while (!go.load()) std::this_thread::yield();
            t->cancel();
        });
        go = true;
        clock.reset();
        owner.join();
        // After the cancel no wait holds the callback: it goes, uncalled.
        ASSERT_TRUE(rt_test::wait_for([&] { return cb.get_handle()->count.load() == 1; })) << "round " << round;
        EXPECT_EQ(calls.load(), 0);
        t.release();
    }
}

TEST(Times, TimeTextAndBack) {
    {
        scoped_tz utc("UTC");
        char* text = times_r::time2string(0);
        EXPECT_STREQ(text, "1970-01-01 00:00:00");
        kit::mem_free(text);
    }
    // Asia/Shanghai (the test main's zone): +8 hours, no daylight saving.
    const uint64_t t = times_r::string2time("2024-03-05 07:08:09");
    // 07:08:09 at +8 hours is 23:08:09 UTC on the day before; it lies 25689 s (7 h 8 min 9 s)
    // after the midnight checked below.
    EXPECT_EQ(t, 1709593689u);
    EXPECT_EQ(times_r::string2time("2024-03-05T07:08:09"), t);
    EXPECT_EQ(times_r::string2time("2024/03/05 07.08.09"), t);
    EXPECT_EQ(times_r::string2time("2024-03-05"), 1709568000u);
    // Month 13 becomes tm_mon 12, which mktime carries over into January of the next year.
    EXPECT_EQ(times_r::string2time("2024-13-01 00:00:00"), times_r::string2time("2025-01-01"));
    char* text = times_r::time2string(t);
    EXPECT_STREQ(text, "2024-03-05 07:08:09");
    kit::mem_free(text);
    const time_info_t info = times_r::get_time_info(t);
    EXPECT_EQ(info.year, 2024);
    EXPECT_EQ(info.month, 3);
    EXPECT_EQ(info.day, 5);
    EXPECT_EQ(info.hour, 7);
    EXPECT_EQ(info.minute, 8);
    EXPECT_EQ(info.second, 9);
}

TEST(Times, YearsBeyondFourDigitsAreCutNotOverflowed) {
    // A five-digit year makes the full text 20 characters; snprintf keeps 19 and the terminator,
    // so the last digit of the seconds is lost.
    const uint64_t far = times_r::string2time("12345-06-07 08:09:10");
    char* text = times_r::time2string(far);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), 19u);
    EXPECT_EQ(std::string(text), "12345-06-07 08:09:1");
    kit::mem_free(text);
}

TEST(Times, ClockReadings) {
    const uint64_t s = times_r::get_local_time();
    const uint64_t ms = times_r::get_sys_millseconds();
    // get_local_time drops the fraction of a second and the two readings are taken apart, so up to
    // a second or two of slack is allowed either way.
    EXPECT_LE(s * 1000, ms + 1000);
    EXPECT_GE(s * 1000 + 2000, ms);
    const uint64_t a = kit_steady_ms();
    EXPECT_LE(a, kit_steady_ms());
}

}  // namespace
