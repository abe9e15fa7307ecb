#include "videokit_runtime/strand.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

std::atomic<int> g_alive{0};

class worker_t : public bas::active_object_tt<worker_t> {
public:
    worker_t() { ++g_alive; }
    ~worker_t() { --g_alive; }

    void record(int who, int seq) {
        EXPECT_TRUE(kit_on_worker_thread());  // never inline on a caller
        // Two handlers of one strand never overlap.
        EXPECT_EQ(inside_.fetch_add(1), 0);
        {
            std::lock_guard lock(m_);
            log_.emplace_back(who, seq);
        }
        inside_.fetch_sub(1);
    }
    void block_until(std::atomic<bool>* go, std::atomic<bool>* entered) {
        entered->store(true);
        rt_test::wait_for([&] { return go->load(); });
    }
    void i_while_init_slots() { ++inits; }
    void i_while_close() { ++closes; }

    std::vector<std::pair<int, int>> log() {
        std::lock_guard lock(m_);
        return log_;
    }
    std::atomic<int> inits{0};
    std::atomic<int> closes{0};

private:
    std::atomic<int> inside_{0};
    std::mutex m_;
    std::vector<std::pair<int, int>> log_;
};

TEST(Pool, CappedAtTwoWorkersAndNeverShrinks) {
    strand_r::set_threads_count(5);
    EXPECT_EQ(get_asio_svc()->thread_count(), 2);
    strand_r::set_threads_count(1);
    EXPECT_EQ(get_asio_svc()->thread_count(), 2);
}

TEST(ActiveObject, PostCallKeepsPerStrandOrderUnderTwoThreads) {
    strand_r::set_threads_count(2);
    worker_t* w = worker_t::create();
    constexpr int n = 500;
    auto producer = [w](int who) {
        for (int i = 0; i < n; ++i) w->post_call(&worker_t::record, who, i);
    };
    std::thread a(producer, 1), b(producer, 2);
    a.join();
    b.join();
    ASSERT_TRUE(rt_test::wait_for([&] { return w->log().size() == 2 * n; }));
    int next[3] = {0, 0, 0};
    for (auto [who, seq] : w->log()) EXPECT_EQ(seq, next[who]++);
    w->release();
    ASSERT_TRUE(rt_test::wait_for([] { return g_alive.load() == 0; }));
}

TEST(ActiveObject, PostCallAlwaysQueuesAndIsDroppedAfterClose) {
    worker_t* w = worker_t::create();
    EXPECT_TRUE(w->has_strand());  // made at construction
    std::atomic<bool> go{false}, entered{false};
    w->post_call(&worker_t::block_until, &go, &entered);  // holds the strand
    w->post_call(&worker_t::record, 0, 0);
    w->close();
    w->post_call(&worker_t::record, 0, 1);  // queued behind the close on the old strand
    EXPECT_TRUE(w->log().empty());          // nothing ran on this thread
    go = true;
    ASSERT_TRUE(rt_test::wait_for([&] { return !w->has_strand(); }));
    EXPECT_EQ(w->closes.load(), 1);
    w->post_call(&worker_t::record, 0, 2);  // after the close: dropped, not run here
    EXPECT_EQ(w->log(), (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}));
    w->release();  // no strand: freed at once
    EXPECT_EQ(g_alive.load(), 0);
}

TEST(ActiveObject, NoInlineRunOnTheCallersThread) {
    worker_t* w = worker_t::create();
    std::atomic<bool> go{false}, entered{false};
    w->post_call(&worker_t::block_until, &go, &entered);
    // The caller returns although the call blocks until go is set.
    ASSERT_TRUE(rt_test::wait_for([&] { return entered.load(); }));
    go = true;
    w->release();
    ASSERT_TRUE(rt_test::wait_for([] { return g_alive.load() == 0; }));
}

TEST(ActiveObject, LastReleaseQueuesDeletionBehindRunningHandler) {
    worker_t* w = worker_t::create();
    std::atomic<bool> go{false}, entered{false};
    w->post_call(&worker_t::block_until, &go, &entered);
    ASSERT_TRUE(rt_test::wait_for([&] { return entered.load(); }));
    w->release();  // the handler's own reference keeps it, then deletion is queued
    EXPECT_EQ(g_alive.load(), 1);
    go = true;
    ASSERT_TRUE(rt_test::wait_for([] { return g_alive.load() == 0; }));
}

TEST(ActiveObject, PostsRacingCloseRunOnWorkersOrNotAtAll) {
    for (int round = 0; round < 50; ++round) {
        worker_t* w = worker_t::create();
        // record() checks that it runs on a worker, never on the producer.
        std::thread producer([&] {
            for (int i = 0; i < 200; ++i) w->post_call(&worker_t::record, 1, i);
        });
        w->close();
        producer.join();
        // What ran before the close, ran in order and without gaps; the rest was dropped.
        ASSERT_TRUE(rt_test::wait_for([&] { return !w->has_strand(); }));
        auto log = w->log();
        for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].second, int(i));
        w->release();
    }
    ASSERT_TRUE(rt_test::wait_for([] { return g_alive.load() == 0; }));
}

TEST(ActiveObject, StrandGuardLetsOneThreadInAtATime) {
    // The guard of an object's strand handle, taken by four threads at once:
    // a plain counter under it loses no increment.
    bas::strand_guard_t guard;
    long counter = 0;
    constexpr int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard lock(guard);
                const long seen = counter;
                if (i % 1000 == 0) std::this_thread::yield();  // held while another thread asks
                counter = seen + 1;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

// The scheduling state of one of this process's threads ('R' running or
// runnable, 'S' asleep, ...), from /proc; 0 when it cannot be read.
char thread_state(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::stringstream text;
    text << stat.rdbuf();
    const std::string line = text.str();
    const size_t name_end = line.rfind(')');  // the thread's name may hold anything
    return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : 0;
}

TEST(ActiveObject, StrandGuardWaitersSleepWhileItIsHeldAndAllGetThrough) {
    // Threads that find the guard held for long go to sleep rather than
    // spinning on the processor; letting it go wakes them, one after the other,
    // each of which then takes it many times more against the others.
    bas::strand_guard_t guard;
    constexpr int kThreads = 8, kRounds = 2000;
    long counter = 0;
    std::atomic<int> arrived{0};
    std::vector<std::atomic<pid_t>> tids(kThreads);
    guard.lock();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            tids[t] = gettid();
            ++arrived;
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard lock(guard);
                const long seen = counter;
                if (i % 500 == 0) std::this_thread::yield();
                counter = seen + 1;
            }
        });
    ASSERT_TRUE(rt_test::wait_for([&] { return arrived.load() == kThreads; }));
    const bool all_asleep = rt_test::wait_for(
        [&] {
            for (auto& tid : tids)
                if (thread_state(tid.load()) != 'S') return false;
            return true;
        },
        10000);
    std::string states;
    for (auto& tid : tids) states += thread_state(tid.load());
    EXPECT_TRUE(all_asleep) << "threads waiting for the held guard, not all asleep: " << states;
    guard.unlock();
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(ActiveObject, SetStrandAndGetStrand) {
    worker_t* w = worker_t::create();
    strand_r first = w->get_strand();
    EXPECT_EQ(w->inits.load(), 1);
    EXPECT_TRUE(w->get_strand() == first);  // reused
    EXPECT_EQ(w->inits.load(), 1);
    w->set_strand(first);  // same strand: slots are not set up again
    EXPECT_EQ(w->inits.load(), 1);
    strand_r other;
    ASSERT_TRUE(other.x_new_instance());
    w->set_strand(other);
    EXPECT_EQ(w->inits.load(), 2);
    EXPECT_TRUE(w->get_strand() == other);
    other.release();  // the object holds its own reference
    w->close();
    w->release();
    ASSERT_TRUE(rt_test::wait_for([] { return g_alive.load() == 0; }));
}

// A class with event slots: defaults bound and strand-tagged when the object
// gets its strand, reset before it is freed.
class slotted_t : public bas::active_object_tt<slotted_t> {
public:
    bas::callback<void(int)> on_value_;
    bas::callback<void()> on_done_;
    std::atomic<int> defaults{0};
    void default_on_value(int v) { defaults += v; }

    using kit_slots = bas::event_slots<bas::slot_def<&slotted_t::on_value_, &slotted_t::default_on_value>,
                                       bas::slot_def<&slotted_t::on_done_>>;
    void i_while_init_slots() { kit_slots::init(this, get_strand()); }
    void i_while_reset_slots() { kit_slots::reset(this); }
};

TEST(ActiveObject, EventSlotsGetDefaultsAndTheObjectsStrand) {
    slotted_t* o = slotted_t::create();
    strand_r s = o->get_strand();
    ASSERT_TRUE(o->on_value_.get_handle());
    EXPECT_TRUE(o->on_value_.get_strand() == s);
    EXPECT_FALSE(o->on_done_.get_handle());  // no default handler
    o->on_value_(5);  // queued on the object's strand
    ASSERT_TRUE(rt_test::wait_for([&] { return o->defaults.load() == 5; }));
    bas::callback<void(int)> outside = o->on_value_;  // shares the slot's callback
    o->close();
    o->release();  // slots are reset before the object is freed
    ASSERT_TRUE(rt_test::wait_for([&] { return outside.get_call() == nullptr; }));
}

// A callback handed to the strand it is bound to runs in the turn it was
// queued for, not queued again behind what came after it.
TEST(Strand, CallbackPostedOnItsOwnStrandRunsInItsTurn) {
    strand_r s;
    s.x_new_instance();
    std::mutex m;
    std::vector<std::string> order;
    auto note = [&](const char* what) {
        std::lock_guard lock(m);
        order.emplace_back(what);
    };
    std::atomic<bool> go{false}, entered{false};
    bas::detail::post_direct(s, [&] {
        entered = true;
        rt_test::wait_for([&] { return go.load(); });
    });
    ASSERT_TRUE(rt_test::wait_for([&] { return entered.load(); }));  // the strand is held
    bas::callback<void()> own([&] { note("own strand"); });
    own.set_strand(s);
    bas::callback<void()> plain([&] { note("no strand"); });
    bas::detail::post_direct(s, [&] { note("before"); });
    s.post(own.get_handle());
    s.post(plain.get_handle());
    bas::detail::post_direct(s, [&] { note("after"); });
    go = true;
    ASSERT_TRUE(rt_test::wait_for([&] {
        std::lock_guard lock(m);
        return order.size() == 4;
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"before", "own strand", "no strand", "after"}));
    own.release();
    plain.release();
    s.release();
}

// A callback bound to another strand, handed to this one, still runs on its own.
TEST(Strand, CallbackPostedOnAnotherStrandRunsOnItsOwn) {
    strand_r s, other;
    s.x_new_instance();
    other.x_new_instance();
    std::atomic<bool> on_own{false}, ran{false};
    bas::callback<void()> cb([&] {
        on_own = asio_strand_of(other).running_in_this_thread();
        ran = true;
    });
    cb.set_strand(other);
    s.post(cb.get_handle());
    ASSERT_TRUE(rt_test::wait_for([&] { return ran.load(); }));
    EXPECT_TRUE(on_own.load());
    cb.release();
    s.release();
    other.release();
}

}  // namespace
