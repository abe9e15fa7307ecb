// A lock-protected ring of reusable byte slots, one writer and one reader.
// A ring of N slots holds at most N - 1 entries: one slot always stays free,
// which is what keeps the pointer handed out by dequeue() valid until the
// next dequeue. Slots are allocated once and grow to the longest entry
// written into them; they never shrink.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace media {

class CycleBuffer {
public:
    // capacity: number of slots (at least 2; smaller values are raised to 2).
    // bytesPerBuffer: initial size of each slot.
    CycleBuffer(int64_t capacity, int64_t bytesPerBuffer);

    CycleBuffer(const CycleBuffer&) = delete;
    CycleBuffer& operator=(const CycleBuffer&) = delete;

    // Copies the bytes into the next free slot; false when the ring is full
    // (nothing changes) or the arguments are invalid (negative size, null
    // data with a non-zero size).
    bool enqueue(const void* data, int64_t size);
    // The oldest entry and its length, or null and 0 when the ring is empty.
    // The bytes stay valid until the next dequeue (one reader only).
    const uint8_t* dequeue(int64_t* size);
    // Empties the ring; the slots keep their storage.
    void reset();

    // Number of filled slots; may be read without the lock (a momentary value).
    int64_t count() const { return count_.load(std::memory_order_relaxed); }
    int64_t capacity() const { return capacity_; }

private:
    struct Slot {
        std::vector<uint8_t> bytes;
        int64_t length = 0;
    };

    const int64_t capacity_;
    std::vector<Slot> slots_;
    mutable std::mutex lock_;
    int64_t rear_ = 0;
    int64_t front_ = 0;
    std::atomic<int64_t> count_{0};
};

}  // namespace media
