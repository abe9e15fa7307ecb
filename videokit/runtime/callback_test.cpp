#include "videokit_runtime/callback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "test_util.h"
#include "videokit_runtime/strand.h"

namespace {

struct counter_t : bio_base_t<counter_t> {
    std::atomic<int> hits{0};
    void hit() { ++hits; }
};

TEST(Callback, EmptyAndResetCallbacksDoNothing) {
    bas::callback<void(int)> empty;
    empty(1);
    int seen = 0;
    bas::callback<void(int)> cb([&](int v) { seen += v; });
    cb(2);
    EXPECT_EQ(seen, 2);
    bas::callback<void(int)> copy = cb;
    copy.reset();  // same callback_m: the first one is empty too
    cb(5);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(cb.get_call(), nullptr);
}

TEST(Callback, SmallFunctorInPlaceLargerOnHeapSameTarget) {
    counter_t* obj = counter_t::create();
    retained<counter_t*> keep(obj);
    void (counter_t::*mf)() = &counter_t::hit;
    bas::callback<void()> a, b;
    {
        auto small = [keep, mf]() { (keep.get()->*mf)(); };
        static_assert(sizeof(small) == 24);
        int extra = 7;
        auto large = [keep, mf, extra]() { (keep.get()->*mf)(); (void)extra; };
        static_assert(sizeof(large) > 24);
        a = small;
        b = large;
    }
    EXPECT_EQ(*reinterpret_cast<counter_t**>(a.get_extra_data()), obj);  // in place
    EXPECT_NE(*reinterpret_cast<counter_t**>(b.get_extra_data()), obj);  // pointer to heap copy
    a();
    b();
    EXPECT_EQ(obj->hits, 2);
    a.release();
    b.release();
    keep.reset();
    EXPECT_EQ(obj->ref_count(), 1);
    obj->release();
}

TEST(Callback, WithoutStrandRunsInline) {
    std::thread::id ran;
    bas::callback<void()> cb([&] { ran = std::this_thread::get_id(); });
    cb();
    EXPECT_EQ(ran, std::this_thread::get_id());
}

TEST(Callback, WithStrandIsQueuedInOrderWithEachEmissionsValues) {
    strand_r s;
    ASSERT_TRUE(s.x_new_instance());
    std::mutex m;
    std::vector<int> got;
    std::vector<std::thread::id> threads;
    bas::callback<void(int)> cb([&](int v) {
        std::lock_guard lock(m);
        got.push_back(v);
        threads.push_back(std::this_thread::get_id());
    });
    cb.set_strand(s);
    for (int i = 0; i < 50; ++i) cb(i);
    ASSERT_TRUE(rt_test::wait_for([&] {
        std::lock_guard lock(m);
        return got.size() == 50;
    }));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], i);
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
    cb.release();
    s.release();
}

TEST(Callback, QueuedDeliveryKeepsCallbackAliveAndResetCancelsIt) {
    strand_r s;
    ASSERT_TRUE(s.x_new_instance());
    // Block the strand so that deliveries stay queued.
    std::atomic<bool> open{false};
    bas::callback<void()> gate([&] { rt_test::wait_for([&] { return open.load(); }); });
    gate.set_strand(s);
    gate();

    std::atomic<int> ran{0};
    callback_m* raw = nullptr;
    {
        bas::callback<void(int)> cb([&](int v) { ran += v; });
        cb.set_strand(s);
        cb(1);
        raw = cb.get_handle();
        callback_m_retain(raw);
    }  // every bas::callback is gone; the queued delivery still holds the callback_m
    EXPECT_GE(raw->count.load(), 2);
    bas::callback<void(int)> reset_me;
    {
        bas::callback<void(int)> cb2([&](int v) { ran += 100 * v; });
        cb2.set_strand(s);
        cb2(1);
        cb2.reset();  // queued before the reset: calls nothing
    }
    open = true;
    ASSERT_TRUE(rt_test::wait_for([&] { return raw->count.load() == 1; }));
    EXPECT_EQ(ran.load(), 1);
    callback_m_release(raw);
    gate.release();
    s.release();
}

TEST(Callback, EmittingFromItsOwnStrandStillQueues) {
    strand_r s;
    ASSERT_TRUE(s.x_new_instance());
    std::mutex m;
    std::vector<int> order;
    bas::callback<void(int)> cb;
    cb = [&](int v) {
        {
            std::lock_guard lock(m);
            order.push_back(v);
        }
        if (v == 1) {
            cb(2);  // queued behind this handler
            std::lock_guard lock(m);
            order.push_back(3);
        }
    };
    cb.set_strand(s);
    cb(1);
    ASSERT_TRUE(rt_test::wait_for([&] {
        std::lock_guard lock(m);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
    cb.reset();  // breaks the self-reference held by the lambda
    cb.release();
    s.release();
}

TEST(Callback, ResetDuringDeliveryOnAnotherThreadWaitsForIt) {
    // The target is destroyed only after the running delivery left it.
    struct guard_t {
        std::atomic<bool>* alive;
        ~guard_t() { alive->store(false); }
    };
    std::atomic<bool> alive{true}, inside{false}, release{false}, saw_alive_after{false};
    auto g = std::make_shared<guard_t>(guard_t{&alive});
    alive = true;  // the temporary above has already flipped it
    bas::callback<void()> cb([g, &inside, &release, &alive, &saw_alive_after] {
        inside = true;
        rt_test::wait_for([&] { return release.load(); });
        saw_alive_after = alive.load();
    });
    g.reset();
    std::thread t([&] { cb.i_call(); });
    ASSERT_TRUE(rt_test::wait_for([&] { return inside.load(); }));
    cb.reset();
    EXPECT_TRUE(alive.load());
    release = true;
    t.join();
    EXPECT_TRUE(saw_alive_after.load());
    EXPECT_FALSE(alive.load());
}

TEST(Callback, HoldersAndBinders) {
    struct target_t {
        int sum = 0;
        void add(int v) { sum += v; }
    } target;
    bas::callback<void(int)> m = bas::bind_memfun(&target, &target_t::add);
    m(3);
    bas::callback<void(int)> fixed = bas::bind_member<&target_t::add>(&target);
    fixed(4);
    EXPECT_EQ(target.sum, 7);

    static int cleaned;
    static int total;
    cleaned = 0;
    total = 0;
    int ctx = 10;
    {
        bas::callback<void(int, unsigned)> f = bas::bind(
            +[](void* c, int a, unsigned b) { total += *static_cast<int*>(c) + a + int(b); }, &ctx,
            +[](void*) { ++cleaned; });
        f(1, 2);
    }
    EXPECT_EQ(total, 13);
    EXPECT_EQ(cleaned, 1);

    // A binder hands the callback's handle and its object to its connect
    // function, once per assignment; one whose connect function is null
    // changes nothing, and the callback keeps delivering.
    static callback_m* connected;
    static void* connected_self;
    static int connects;
    connected = nullptr;
    connected_self = nullptr;
    connects = 0;
    int owner = 0;
    bio::event_property_binder<void(int)> real(
        +[](void* self, callback_m* cm) -> callback_m* {
            connected_self = self;
            connected = cm;
            ++connects;
            return nullptr;
        },
        &owner);
    real = m;
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(connected, m.get_handle());
    EXPECT_EQ(connected_self, &owner);
    bio::event_property_binder<void(int)> none(nullptr, nullptr);
    none = m;
    EXPECT_EQ(connects, 1);
    ASSERT_TRUE(m);
    m(5);
    EXPECT_EQ(target.sum, 12);
}

TEST(Callback, WaiterStoresArgumentsAndSignals) {
    bas::TAsynWaiter<void(int, bool)> w(false);
    bas::callback<void(int, bool)> cb = w;
    std::thread t([cb] { cb(7, true); });
    EXPECT_EQ(w.wait(-1), 0);
    t.join();
    EXPECT_EQ(w.v1(), 7);
    EXPECT_TRUE(w.v2());
    bas::TAsynWaiter<void(int)> never;
    EXPECT_EQ(never.wait(20), 1);
}

// Callback records and bound functors are made on the posting threads and freed
// on the workers, then recycled: every delivery must still see its own values.
TEST(Callback, RecycledRecordsKeepEachCallsOwnValues) {
    strand_r s;
    ASSERT_TRUE(s.x_new_instance());
    constexpr int kThreads = 4, kPerThread = 5000;
    std::atomic<int> delivered{0}, wrong{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::array<int, 12> pattern;  // too big to sit inside the record
                pattern.fill(t * kPerThread + i);
                bas::callback<void(int)> cb([&, pattern](int v) {
                    for (int x : pattern)
                        if (x != v) ++wrong;
                    ++delivered;
                });
                cb.set_strand(s);
                cb(t * kPerThread + i);
            }
        });
    }
    for (auto& p : producers) p.join();
    ASSERT_TRUE(rt_test::wait_for([&] { return delivered.load() == kThreads * kPerThread; }));
    EXPECT_EQ(wrong.load(), 0);
    s.release();
}

TEST(Callback, QueuedCallsOfEveryRecordSizeKeepOrderAndValues) {
    // A big argument makes Asio's record for the call larger than a pool
    // block, so the two sizes take different allocation paths; interleaved on
    // one strand they must still arrive in order with their own values.
    strand_r s;
    ASSERT_TRUE(s.x_new_instance());
    using big_t = std::array<int, 64>;
    std::mutex m;
    std::vector<int> got;
    int wrong = 0;
    bas::callback<void(int)> small([&](int v) {
        std::lock_guard lock(m);
        got.push_back(v);
    });
    bas::callback<void(big_t)> big([&](big_t v) {
        std::lock_guard lock(m);
        for (int x : v)
            if (x != v[0]) ++wrong;
        got.push_back(v[0]);
    });
    small.set_strand(s);
    big.set_strand(s);
    constexpr int n = 2000;
    for (int i = 0; i < n; ++i) {
        if (i % 3 == 0) {
            big_t v;
            v.fill(i);
            big(v);
        } else {
            small(i);
        }
    }
    ASSERT_TRUE(rt_test::wait_for([&] {
        std::lock_guard lock(m);
        return got.size() == n;
    }));
    std::lock_guard lock(m);
    EXPECT_EQ(wrong, 0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], i);
    small.release();
    big.release();
    s.release();
}

TEST(CallbackPool, BlocksFreedOnOneThreadServeAnother) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the pool hands out fresh blocks under the address sanitizer";
#else
    // Records are made on client threads and freed on workers: blocks freed on
    // a thread that ends must come back to the next thread that asks.
    constexpr int n = 1024;
    std::vector<void*> blocks(n);
    for (auto& b : blocks) b = callback_pool_alloc(64);
    std::thread([&] {
        for (void* b : blocks) callback_pool_free(b, 64);
    }).join();
    std::vector<void*> again;
    std::thread([&] {
        for (int i = 0; i < n; ++i) again.push_back(callback_pool_alloc(64));
    }).join();
    std::sort(blocks.begin(), blocks.end());
    int reused = 0;
    for (void* p : again) reused += std::binary_search(blocks.begin(), blocks.end(), p);
    EXPECT_GT(reused, n / 2);
    for (void* p : again) callback_pool_free(p, 64);
#endif
}

TEST(CallbackPool, AThreadsLastCallsAfterItsCacheIsGoneKeepBlocksApart) {
    // A thread-local destroyed after the thread's cache allocates and frees
    // through the pool; then the main thread takes thousands of blocks. Run in
    // a process of its own, with the pool on also under the address sanitizer.
    EXPECT_EQ(rt_test::run_program(VIDEOKIT_RUNTIME_POOL_HELPER), 0);
}

}  // namespace
