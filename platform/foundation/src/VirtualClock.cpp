/*
 * Simulates time: the clock moves only when advance is called, and scheduled callbacks run as it
 * passes their due time. queue_ is ordered by (due nanoseconds, sequence number), so entries due
 * at one instant run in scheduling order. index_ maps each TimerId to its queue key for direct
 * cancellation. ScopedVirtualClock installs a clock as the main run loop for its lifetime.
 */
#include "pavo/foundation/VirtualClock.h"

#include <cmath>

namespace pavo {

namespace {
// Negative, zero and NaN delays become 0; a cap of 1e9 seconds keeps the nanosecond count within
// qint64. E.g. 0.25 s gives 250000000 ns.
qint64 toNs(double seconds) {
    if (!(seconds > 0)) return 0;
    return std::llround(std::min(seconds, 1e9) * 1e9);
}
}  // namespace

VirtualClock::VirtualClock(const QDateTime& start)
    : origin_(start.isValid() ? start : QDateTime(QDate(2014, 3, 5), QTime(12, 0))) {}

QDateTime VirtualClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return origin_.addMSecs(elapsedNs_ / 1000000);
}

void VirtualClock::setNow(const QDateTime& now) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Elapsed time and due times stay unchanged; e.g. with 1500 ms elapsed, origin_ becomes now
    // minus 1500 ms, so now() returns the value passed in.
    origin_ = now.addMSecs(-(elapsedNs_ / 1000000));
}

TimerId VirtualClock::performAfterDelay(double seconds, const void* target, std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    const TimerId id = nextId_++;
    const auto key = std::make_pair(elapsedNs_ + toNs(seconds), ++sequence_);
    // Perform entries are marked so cancelPerforms can remove them without touching timers of the
    // same target.
    queue_[key] = Entry{id, target, key.first, 0, true, std::make_shared<std::function<void()>>(std::move(fn))};
    index_[id] = key;
    return id;
}

TimerId VirtualClock::scheduleTimer(double interval, bool repeats, const void* target, std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    const TimerId id = nextId_++;
    qint64 step = toNs(interval);
    if (repeats && step <= 0) step = 1000000;  // a repeating timer never spins on one instant: 1 ms at least
    const auto key = std::make_pair(elapsedNs_ + step, ++sequence_);
    queue_[key] = Entry{id, target, key.first, repeats ? step : 0, false, std::make_shared<std::function<void()>>(std::move(fn))};
    index_[id] = key;
    return id;
}

void VirtualClock::cancelPerforms(const void* target) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->second.isPerform && it->second.target == target) {
            index_.erase(it->second.id);
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
}

void VirtualClock::invalidateAll(const void* target) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->second.target == target) {
            index_.erase(it->second.id);
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
}

void VirtualClock::invalidate(TimerId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(id);
    if (it == index_.end()) return;
    queue_.erase(it->second);
    index_.erase(it);
}

bool VirtualClock::isPending(TimerId id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_.count(id) > 0;
}

std::size_t VirtualClock::pendingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

// Runs each entry due at or before the end, including ones scheduled by callbacks during the call;
// e.g. a 1 ms repeating timer fires 1000 times in advance(1.0), and advance(0) runs entries due
// now.
void VirtualClock::advance(double seconds) {
    qint64 end;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        end = elapsedNs_ + toNs(seconds);
    }
    for (;;) {
        std::shared_ptr<std::function<void()>> fn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty() || queue_.begin()->first.first > end) {
                elapsedNs_ = std::max(elapsedNs_, end);
                return;
            }
            // A repeating entry moves to its previous due time plus its interval and gets a fresh
            // sequence, so it sorts after entries already queued for that instant.
            auto node = queue_.extract(queue_.begin());
            Entry& e = node.mapped();
            elapsedNs_ = std::max(elapsedNs_, e.dueNs);
            // The callback runs after the lock is released, so it can schedule or cancel; the
            // shared_ptr keeps it alive if it cancels itself.
            fn = e.fn;
            if (e.intervalNs > 0) {
                const auto key = std::make_pair(e.dueNs + e.intervalNs, ++sequence_);
                e.dueNs = key.first;
                index_[e.id] = key;
                node.key() = key;
                queue_.insert(std::move(node));
            } else {
                index_.erase(e.id);
            }
        }
        (*fn)();
    }
}

// The destructor restores the previous main run loop, so nested scopes must end in reverse order.
ScopedVirtualClock::ScopedVirtualClock(const QDateTime& start)
    : clock_(std::make_shared<VirtualClock>(start)), previous_(RunLoop::mainShared()) {
    RunLoop::setMain(clock_);
}

ScopedVirtualClock::~ScopedVirtualClock() { RunLoop::setMain(previous_); }

}  // namespace pavo
