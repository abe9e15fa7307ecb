// Counted device objects: the count, weak references and their race with the
// last release.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "videokit_device/counted.h"

namespace {

std::atomic<int> g_destroyed{0};

struct base_t : net::counted_t<base_t> {
    virtual ~base_t() { ++g_destroyed; }
    int value = 1;
};

struct derived_t : base_t {
    explicit derived_t(int v) { value = v; }
};

TEST(CountedTest, LastReleaseDestroysOnceAndWeakReferencesExpire) {
    g_destroyed = 0;
    net::weak_ref<base_t> weak;
    {
        retained<derived_t*> d = net::make_counted<derived_t>(7);
        EXPECT_EQ(d->ref_count(), 1);
        retained<base_t*> b = d;  // the same object, one more reference
        EXPECT_EQ(d->ref_count(), 2);
        EXPECT_TRUE(b == d);
        weak = b;
        auto locked = weak.lock();
        ASSERT_TRUE(locked);
        EXPECT_EQ(locked->value, 7);
        EXPECT_EQ(d->ref_count(), 3);
    }
    EXPECT_EQ(g_destroyed.load(), 1);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(weak.lock());
}

TEST(CountedTest, WeakLockRacingTheLastReleaseNeverRevivesTheObject) {
    // Under the thread sanitizer this also shows that the life record outlives
    // the object exactly as long as a weak reference needs it.
    for (int round = 0; round < 200; ++round) {
        g_destroyed = 0;
        retained<base_t*> obj = net::make_counted<base_t>();
        net::weak_ref<base_t> weak(obj);
        std::atomic<int> seen{0};
        std::thread locker([&] {
            for (int i = 0; i < 50; ++i)
                if (auto p = weak.lock()) seen += p->value;
        });
        obj.reset();
        locker.join();
        EXPECT_EQ(g_destroyed.load(), 1);
        EXPECT_TRUE(weak.expired());
    }
}

}  // namespace
