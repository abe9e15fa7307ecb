// A run loop on virtual time for tests: nothing fires until advance() moves
// the clock, and then everything that falls due fires in time order.
#pragma once

#include "pavo/foundation/RunLoop.h"

#include <map>
#include <mutex>

namespace pavo {

class VirtualClock : public RunLoop {
public:
    // Starts at the given wall time (default: 2014-03-05 12:00 local time).
    explicit VirtualClock(const QDateTime& start = QDateTime());

    QDateTime now() const override;
    TimerId performAfterDelay(double seconds, const void* target, std::function<void()> fn) override;
    void cancelPerforms(const void* target) override;
    TimerId scheduleTimer(double interval, bool repeats, const void* target, std::function<void()> fn) override;
    void invalidate(TimerId id) override;
    void invalidateAll(const void* target) override;
    bool isPending(TimerId id) const override;

    // Moves time forward, firing what falls due (including what the fired
    // callbacks schedule within the window) in time order; entries due at
    // the same moment fire in the order they were scheduled.
    void advance(double seconds);
    // Sets the wall time without firing anything (for "now" fixtures).
    void setNow(const QDateTime& now);
    std::size_t pendingCount() const;

private:
    struct Entry {
        TimerId id;
        const void* target;
        qint64 dueNs;
        qint64 intervalNs;  // 0: once
        bool isPerform;
        std::shared_ptr<std::function<void()>> fn;
    };
    mutable std::mutex mutex_;
    QDateTime origin_;
    qint64 elapsedNs_ = 0;
    TimerId nextId_ = 1;
    std::map<std::pair<qint64, TimerId>, Entry> queue_;  // (due, sequence) -> entry
    std::map<TimerId, std::pair<qint64, TimerId>> index_;
    TimerId sequence_ = 0;
};

// Installs a VirtualClock as the main run loop while it lives.
class ScopedVirtualClock {
public:
    explicit ScopedVirtualClock(const QDateTime& start = QDateTime());
    ~ScopedVirtualClock();
    ScopedVirtualClock(const ScopedVirtualClock&) = delete;
    ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;

    VirtualClock& clock() { return *clock_; }
    VirtualClock* operator->() { return clock_.get(); }

private:
    std::shared_ptr<VirtualClock> clock_;
    std::shared_ptr<RunLoop> previous_;
};

}  // namespace pavo
