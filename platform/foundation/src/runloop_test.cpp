// Run loop, virtual clock and queues.
#include <gtest/gtest.h>

#include "pavo/foundation/DispatchQueue.h"
#include "pavo/foundation/MainQueue.h"
#include "pavo/foundation/RunLoop.h"
#include "pavo/foundation/VirtualClock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace pavo;

namespace {

// Runs the Qt event loop until `done` or a generous deadline.
template <class Pred>
bool waitFor(Pred done, int ms = 5000) {
    // Each round processes events for at most 20 ms, so the predicate is checked again at least
    // that often. The final call to done() makes a result that arrives on the last round count.
    // false means the deadline ran out first.
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

}  // namespace

// Advancing 0.999 leaves the clock 0.001 short of the delay. The second step reaches exactly 1.0,
// so a perform fires once its due time is reached, not only once it is passed. The advance of 10
// shows that it fires at most once.
TEST(VirtualClock, DelayedPerformFiresOnlyOnceItsDelayHasPassed) {
    VirtualClock clock;
    int fired = 0;
    clock.performAfterDelay(1.0, nullptr, [&] { ++fired; });
    clock.advance(0.999);
    EXPECT_EQ(fired, 0);
    clock.advance(0.001);
    EXPECT_EQ(fired, 1);
    clock.advance(10);
    EXPECT_EQ(fired, 1);
}

TEST(VirtualClock, CancelByTargetStopsOnlyThatTargetsPerforms) {
    VirtualClock clock;
    int a = 0, b = 0, timer = 0;
    // Only the addresses of targetA and targetB act as targets. The two objects are distinct, so
    // their addresses differ even though both values are 0.
    const int targetA = 0, targetB = 0;
    clock.performAfterDelay(1.0, &targetA, [&] { ++a; });
    clock.performAfterDelay(1.0, &targetB, [&] { ++b; });
    clock.scheduleTimer(1.0, false, &targetA, [&] { ++timer; });
    clock.advance(0.5);
    // The cancel comes at 0.5, before anything is due. The timer with the same target still fires
    // at 1.0, because cancelPerforms leaves timers alone.
    clock.cancelPerforms(&targetA);
    clock.advance(1.0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(timer, 1) << "timers are not performs";
}

// The due times are 1, 2, 2 and 3. The two performs due at 2 keep the order in which they were
// scheduled, which gives 1, 20, 21, 3.
TEST(VirtualClock, FiresInTimeOrderThenSchedulingOrder) {
    VirtualClock clock;
    std::vector<int> order;
    clock.performAfterDelay(3.0, nullptr, [&] { order.push_back(3); });
    clock.performAfterDelay(1.0, nullptr, [&] { order.push_back(1); });
    clock.performAfterDelay(2.0, nullptr, [&] { order.push_back(20); });
    clock.performAfterDelay(2.0, nullptr, [&] { order.push_back(21); });
    clock.advance(5);
    EXPECT_EQ(order, (std::vector<int>{1, 20, 21, 3}));
}

// Inside a callback, now() reports that callback's due time rather than the end of the advance.
// The nested perform is scheduled at 1.0 with a delay of 0.5, so it is due at 1.5. That is still
// within the advance to 2.0, so it fires in the same call.
TEST(VirtualClock, CallbacksSeeTheirOwnDueTimeAndWorkTheyScheduleFiresInTheSameAdvance) {
    const QDateTime start(QDate(2014, 3, 5), QTime(8, 0));
    VirtualClock clock(start);
    QDateTime seenFirst, seenSecond;
    clock.performAfterDelay(1.0, nullptr, [&] {
        seenFirst = clock.now();
        clock.performAfterDelay(0.5, nullptr, [&] { seenSecond = clock.now(); });
    });
    clock.advance(2.0);
    EXPECT_EQ(seenFirst, start.addMSecs(1000));
    EXPECT_EQ(seenSecond, start.addMSecs(1500));
    EXPECT_EQ(clock.now(), start.addSecs(2));
}

TEST(VirtualClock, RepeatingTimerFiresEveryIntervalUntilInvalidatedFromItsCallback) {
    VirtualClock clock;
    int ticks = 0;
    // id is declared before scheduleTimer so the lambda can capture it by reference. It then reads
    // the assigned value when it runs later.
    TimerId id = 0;
    id = clock.scheduleTimer(1.0, true, nullptr, [&] {
        // Without this invalidate, advance(10) would tick ten times. Invalidating on the third
        // tick, at t=3, leaves the timer neither pending nor counted.
        if (++ticks == 3) clock.invalidate(id);
    });
    clock.advance(0.5);
    EXPECT_EQ(ticks, 0);
    clock.advance(10);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(clock.isPending(id));
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(VirtualClock, OwnedTimerStopsWhenRestartedOrDestroyed) {
    // While scoped lives it is RunLoop::main(), as the next test checks. The Timer's callbacks
    // fire under scoped->advance.
    ScopedVirtualClock scoped;
    int first = 0, second = 0;
    {
        Timer timer;
        timer.start(1.0, true, [&] { ++first; });
        // The interval is 1.0, so advancing 2.0 ticks first at t=1 and t=2, giving first == 2.
        scoped->advance(2.0);
        timer.start(1.0, true, [&] { ++second; });  // restart drops the old one
        // Only the restarted callback ticks, once at t=3. first stays at 2.
        scoped->advance(1.0);
        EXPECT_TRUE(timer.isValid());
    }
    // By now timer has been destroyed at the end of the block. Five more seconds fire nothing, and
    // nothing is left pending.
    scoped->advance(5.0);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(scoped->pendingCount(), 0u);
}

TEST(VirtualClock, ScopedClockIsTheMainLoopOnlyWhileItLives) {
    // The address of the usual main loop is kept so the test can check that it comes back after
    // scoped is gone.
    RunLoop* before = &RunLoop::main();
    {
        ScopedVirtualClock scoped(QDateTime(QDate(2014, 2, 15), QTime(10, 0)));
        EXPECT_EQ(&RunLoop::main(), &scoped.clock());
        EXPECT_EQ(RunLoop::main().now(), QDateTime(QDate(2014, 2, 15), QTime(10, 0)));
        // setNow on the scoped clock is seen through RunLoop::main(), since both are the same
        // object.
        scoped->setNow(QDateTime(QDate(2015, 1, 1), QTime(0, 0)));
        EXPECT_EQ(RunLoop::main().now(), QDateTime(QDate(2015, 1, 1), QTime(0, 0)));
    }
    EXPECT_EQ(&RunLoop::main(), before);
}

TEST(QtRunLoop, PerformsAndTimersRunOnTheMainThreadAndCancelWorks) {
    RunLoop& loop = RunLoop::main();
    std::atomic<int> fired{0};
    int cancelled = 0;
    const int target = 0;
    Qt::HANDLE firedOn = nullptr;
    // The thread running this test is the one whose events waitFor processes, so firedOn is
    // compared with its id.
    loop.performAfterDelay(0.01, nullptr, [&] {
        firedOn = QThread::currentThreadId();
        ++fired;
    });
    // This perform has the same delay as the first. It is cancelled before any events are
    // processed, so it can never have run yet.
    loop.performAfterDelay(0.01, &target, [&] { ++cancelled; });
    loop.cancelPerforms(&target);
    ASSERT_TRUE(waitFor([&] { return fired.load() == 1; }));
    EXPECT_EQ(firedOn, QThread::currentThreadId());

    int ticks = 0;
    TimerId id = 0;
    // The repeating 5 ms timer stops itself on the third tick. waitFor ends once it is no longer
    // pending.
    id = loop.scheduleTimer(0.005, true, nullptr, [&] {
        if (++ticks == 3) loop.invalidate(id);
    });
    ASSERT_TRUE(waitFor([&] { return !loop.isPending(id); }));
    EXPECT_EQ(ticks, 3);
    // One more event pass gives the cancelled perform a last chance to run before cancelled is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(cancelled, 0);
}

TEST(QtRunLoop, PerformScheduledFromAWorkerThreadRunsOnTheMainThread) {
    std::atomic<bool> ran{false};
    Qt::HANDLE ranOn = nullptr;
    std::thread worker([&] {
        // The delay of 0.0 is scheduled from a thread other than the one processing events.
        RunLoop::main().performAfterDelay(0.0, nullptr, [&] {
            ranOn = QThread::currentThreadId();
            ran = true;
        });
    });
    // The worker is joined before waiting. The perform must therefore already be queued for the
    // test thread, not run on the worker.
    worker.join();
    ASSERT_TRUE(waitFor([&] { return ran.load(); }));
    EXPECT_EQ(ranOn, QThread::currentThreadId());
}

TEST(MainQueue, PostFromAWorkerArrivesOnTheMainThreadInOrder) {
    // order and onMain are plain vectors. They are only touched by the posted jobs, which run on
    // the thread calling waitFor.
    std::vector<int> order;
    std::vector<bool> onMain;
    std::thread worker([&] {
        EXPECT_FALSE(MainQueue::isMainThread());
        for (int i = 0; i < 5; ++i)
            MainQueue::post([&, i] {
                order.push_back(i);
                onMain.push_back(MainQueue::isMainThread());
            });
    });
    worker.join();
    // The five jobs must arrive in the order posted, 0 to 4, each on the main thread.
    ASSERT_TRUE(waitFor([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(onMain, std::vector<bool>(5, true));
}

// What a job posted from a worker holds is let go on the main thread, also
// when the main thread has run the job before the worker's post returned
// (the race shows only now and then, hence the many rounds).
TEST(MainQueue, WhatAPostedJobHoldsIsLetGoOnTheMainThread) {
    // Held's destructor counts each destruction that happens off the main thread. The test expects
    // that count to stay at zero.
    struct Held {
        explicit Held(std::atomic<int>* counter) : offMain(counter) {}
        std::atomic<int>* offMain;
        ~Held() {
            if (!MainQueue::isMainThread()) offMain->fetch_add(1);
        }
    };
    // Each round keeps a single job in flight, so the race between the post returning and the job
    // finishing gets kRounds chances to show.
    constexpr int kRounds = 3000;
    std::atomic<int> offMain{0};
    std::atomic<int> ran{0};
    std::thread worker([&] {
        for (int i = 0; i < kRounds; ++i) {
            // held is moved into the lambda. Only the job's capture and whatever post keeps own
            // it, not the worker's local.
            auto held = std::make_shared<Held>(&offMain);
            MainQueue::post([held = std::move(held), &ran] { ran.fetch_add(1); });
            // The main thread runs the job while this post may still hold its reference.
            while (ran.load() <= i) std::this_thread::yield();
        }
    });
    while (ran.load() < kRounds) QCoreApplication::processEvents(QEventLoop::AllEvents);
    // All jobs have run by now. drain then handles whatever is still queued before the count is
    // read.
    worker.join();
    MainQueue::drain();
    EXPECT_EQ(offMain.load(), 0) << "of " << kRounds << " jobs";
}

TEST(MainQueue, PostOnTheMainThreadNeverRunsInline) {
    bool ran = false;
    // A post from the main thread is queued. ran stays false until drain runs the queue.
    MainQueue::post([&] { ran = true; });
    EXPECT_FALSE(ran);
    MainQueue::drain();
    EXPECT_TRUE(ran);
    bool inlineRan = false;
    // runOrPost on the main thread runs the job before returning.
    MainQueue::runOrPost([&] { inlineRan = true; });
    EXPECT_TRUE(inlineRan);
}

TEST(DispatchQueue, RunsJobsOneAtATimeInOrderOffTheMainThread) {
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    bool offMain = true;
    {
        DispatchQueue queue(QStringLiteral("test.serial"));
        for (int i = 0; i < 50; ++i)
            queue.async([&, i] {
                // fetch_add returns the count before this job entered. Nonzero means another job
                // was still running, so jobs overlapped.
                if (running.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                if (MainQueue::isMainThread()) offMain = false;
                running.fetch_sub(1);
            });
        int seen = -1;
        // sync is queued behind the 50 asyncs, so it sees all of them in order.
        queue.sync([&] { seen = static_cast<int>(order.size()); });
        EXPECT_EQ(seen, 50) << "sync runs after what was queued before it";
        // sync from the queue's own thread runs inline instead of deadlocking
        bool nested = false;
        // The outer sync runs on the queue's thread. The inner sync targets the same queue from
        // that thread and must run inline. isCurrent is true there.
        queue.sync([&] { queue.sync([&] { nested = queue.isCurrent(); }); });
        EXPECT_TRUE(nested);
    }
    // These checks come after the queue is destroyed at the end of the block, once every job has
    // finished.
    EXPECT_FALSE(overlapped.load());
    EXPECT_TRUE(offMain);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(DispatchQueue, AQueueLetGoByOneOfItsOwnJobsFinishesWhatWasQueued) {
    // The last owner of a queue may be one of its own jobs: the queue is destroyed on its own
    // thread, which must go on with the jobs queued after that one without the queue object.
    auto queue = std::make_shared<DispatchQueue>(QStringLiteral("test.self"));
    // The first job waits on letGo. It cannot drop its copy of the queue until the test has
    // dropped its own at 266.
    std::promise<void> letGo;
    std::promise<void> lastRan;
    queue->async([held = queue, go = letGo.get_future().share()]() mutable {
        go.wait();
        held.reset();  // the last reference: the queue ends here
    });
    // This job is queued after the one that ends the queue. It must still run.
    queue->async([&lastRan] { lastRan.set_value(); });
    // After this reset the job's captured copy is the only owner. set_value then lets that job
    // release it on the queue's own thread.
    queue.reset();
    letGo.set_value();
    // The wait is capped at 30 s, so a job that is never run fails the test instead of hanging it.
    EXPECT_EQ(lastRan.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(DispatchQueue, DestructionFinishesQueuedJobs) {
    std::atomic<int> done{0};
    {
        DispatchQueue queue(QStringLiteral("test.drain"));
        for (int i = 0; i < 20; ++i) queue.async([&] { ++done; });
    }
    // done is read right after the block. The destructor must have run all 20 jobs before
    // returning.
    EXPECT_EQ(done.load(), 20);
}
