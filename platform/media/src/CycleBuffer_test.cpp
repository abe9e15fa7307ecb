/*
 * Checks the ring's contract. The ring holds one entry fewer than its slots and refuses extra
 * entries without change. An empty dequeue gives null and zero. reset restarts at slot 0. Long
 * entries grow their slot. Bad arguments are refused, and too few slots are raised to 2. A
 * threaded test checks that entries read in place survive a running writer.
 */
#include "pavo/media/CycleBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using media::CycleBuffer;

// Turns one dequeue into a string, with markers that tell an empty ring apart from a null pointer
// left with a stale size.
std::string take(CycleBuffer& ring) {
    int64_t size = -1;
    const uint8_t* bytes = ring.dequeue(&size);
    // "<bad size>" appears only if dequeue returned null without setting the size to 0.
    if (!bytes) return size == 0 ? "<empty>" : "<bad size>";
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
}

bool put(CycleBuffer& ring, const std::string& text) { return ring.enqueue(text.data(), int64_t(text.size())); }

TEST(CycleBuffer, HoldsOneEntryLessThanItsSlotsAndRefusesWithoutChange) {
    CycleBuffer ring(4, 8);
    EXPECT_TRUE(put(ring, "a"));
    EXPECT_TRUE(put(ring, "b"));
    EXPECT_TRUE(put(ring, "c"));
    // With four slots, the third entry fills the ring, so "d" is refused.
    EXPECT_FALSE(put(ring, "d"));
    EXPECT_EQ(ring.count(), 3);
    EXPECT_EQ(take(ring), "a");
    // Taking one entry out frees exactly one place, so "e" fits and "f" does not.
    EXPECT_TRUE(put(ring, "e"));
    EXPECT_FALSE(put(ring, "f"));
    EXPECT_EQ(take(ring), "b");
    EXPECT_EQ(take(ring), "c");
    EXPECT_EQ(take(ring), "e");
    EXPECT_EQ(take(ring), "<empty>");
    EXPECT_EQ(ring.count(), 0);
}

TEST(CycleBuffer, EmptyDequeueGivesNullAndZeroLength) {
    CycleBuffer ring(2, 4);
    int64_t size = 99;
    EXPECT_EQ(ring.dequeue(&size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(CycleBuffer, ResetEmptiesAndRestartsAtTheFirstSlot) {
    CycleBuffer ring(3, 4);
    put(ring, "x");
    int64_t size = 0;
    // first points into slot 0. After the reset, "w" goes back into slot 0, so the next dequeue
    // returns the same address.
    const uint8_t* first = ring.dequeue(&size);
    put(ring, "y");
    put(ring, "z");
    ring.reset();
    EXPECT_EQ(ring.count(), 0);
    EXPECT_EQ(take(ring), "<empty>");
    put(ring, "w");
    EXPECT_EQ(ring.dequeue(&size), first);
    EXPECT_EQ(size, 1);
}

TEST(CycleBuffer, LongEntryGrowsItsSlotAndShorterOneKeepsItsOwnLength) {
    CycleBuffer ring(2, 4);
    const std::string long_entry(5000, 'L');
    ASSERT_TRUE(put(ring, long_entry));
    EXPECT_EQ(take(ring), long_entry);
    // Two slots: the long entry went into slot 0, this one into slot 1, the next into slot 0 again.
    put(ring, "mid");
    EXPECT_EQ(take(ring), "mid");
    put(ring, "ab");
    EXPECT_EQ(take(ring), "ab");
}

TEST(CycleBuffer, EmptyEntryIsKeptAndInvalidArgumentsAreRefused) {
    CycleBuffer ring(3, 4);
    EXPECT_FALSE(ring.enqueue(nullptr, 3));
    EXPECT_FALSE(ring.enqueue("abc", -1));
    EXPECT_EQ(ring.count(), 0);
    // A null pointer with size 0 is accepted. The slot's 4 preallocated bytes still give a
    // non-null pointer, and the recorded length is 0.
    EXPECT_TRUE(ring.enqueue(nullptr, 0));
    int64_t size = 7;
    EXPECT_NE(ring.dequeue(&size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(CycleBuffer, TooFewSlotsAreRaisedToTwo) {
    // -5, 0 and 1 all become two slots, which hold a single entry.
    for (int64_t slots : {-5, 0, 1}) {
        CycleBuffer ring(slots, 4);
        EXPECT_EQ(ring.capacity(), 2);
        EXPECT_TRUE(put(ring, "q"));
        EXPECT_FALSE(put(ring, "r"));
    }
}

// The reader uses each entry in place while the writer keeps filling: every
// entry must read back whole and in order.
TEST(CycleBuffer, ReaderSeesEveryAcceptedEntryIntactWhileWriterRuns) {
    // Reading in place is possible because the slot just dequeued sits right behind front_. The
    // writer cannot write into it without meeting the full test, so it stays untouched until the
    // reader's next dequeue.
    CycleBuffer ring(5, 16);
    constexpr int kEntries = 20000;
    std::thread writer([&] {
        for (int i = 0; i < kEntries;) {
            // Entry i is 1 + i%300 copies of the letter 'a' + i%26, followed by i in decimal. For
            // example, i = 27 gives 28 'b's followed by "27".
            std::string entry(size_t(1 + i % 300), char('a' + i % 26));
            entry += std::to_string(i);
            // i advances only when the entry is accepted, so each index is sent exactly once and
            // in order.
            if (put(ring, entry)) ++i;
            else std::this_thread::yield();
        }
    });
    int next = 0;
    while (next < kEntries) {
        int64_t size = 0;
        const uint8_t* bytes = ring.dequeue(&size);
        if (!bytes) {
            std::this_thread::yield();
            continue;
        }
        std::string expected(size_t(1 + next % 300), char('a' + next % 26));
        expected += std::to_string(next);
        // Yielding here gives the writer a chance to refill the ring before the bytes are
        // compared.
        std::this_thread::yield();  // let the writer run while the entry is read in place
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes), size_t(size)), expected);
        ++next;
    }
    writer.join();
}

}  // namespace
