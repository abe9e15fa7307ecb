/*
 * A fixed ring of reusable byte slots, guarded by one mutex, that passes variable-length entries
 * from a writer to a reader. One slot is always left empty: front_ == rear_ means the ring is
 * empty, and rear_ + 1 == front_ means it is full. A ring of n slots therefore holds n-1 entries.
 * dequeue returns a pointer into the slot's own storage rather than a copy, so the bytes stay
 * valid until the writer wraps round to that slot again.
 */
#include "pavo/media/CycleBuffer.h"

#include <algorithm>
#include <cstring>

namespace media {

CycleBuffer::CycleBuffer(int64_t capacity, int64_t bytesPerBuffer)
    : capacity_(std::max<int64_t>(capacity, 2)), slots_(static_cast<size_t>(capacity_)) {
    const size_t initial = static_cast<size_t>(std::max<int64_t>(bytesPerBuffer, 0));
    for (Slot& slot : slots_) slot.bytes.resize(initial);
}

bool CycleBuffer::enqueue(const void* data, int64_t size) {
    if (size < 0 || (data == nullptr && size > 0)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    // This is the full test. With 4 slots, front_ 0 and rear_ 3, (3+1)%4 == 0, so three entries
    // are held and this one is refused without any change.
    if ((rear_ + 1) % capacity_ == front_) return false;
    Slot& slot = slots_[static_cast<size_t>(rear_)];
    // A slot only ever grows. A shorter entry reuses the larger storage, and length records its
    // real size.
    if (static_cast<int64_t>(slot.bytes.size()) < size) slot.bytes.resize(static_cast<size_t>(size));
    if (size > 0) std::memcpy(slot.bytes.data(), data, static_cast<size_t>(size));
    slot.length = size;
    rear_ = (rear_ + 1) % capacity_;
    count_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

const uint8_t* CycleBuffer::dequeue(int64_t* size) {
    std::lock_guard<std::mutex> guard(lock_);
    if (rear_ == front_) {
        if (size) *size = 0;
        return nullptr;
    }
    Slot& slot = slots_[static_cast<size_t>(front_)];
    if (size) *size = slot.length;
    front_ = (front_ + 1) % capacity_;
    count_.fetch_sub(1, std::memory_order_relaxed);
    return slot.bytes.data();
}

void CycleBuffer::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    rear_ = 0;
    front_ = 0;
    count_.store(0, std::memory_order_relaxed);
}

}  // namespace media
