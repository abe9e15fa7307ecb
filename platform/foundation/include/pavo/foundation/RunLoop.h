// The run loop every timer and delayed operation of the application goes
// through. The default one runs on the Qt main thread; tests install a
// VirtualClock (see VirtualClock.h) and move time by hand.
#pragma once

#include <QDateTime>

#include <functional>
#include <memory>

namespace pavo {

using TimerId = quint64;  // 0 is never a valid id

class RunLoop {
public:
    virtual ~RunLoop();

    // The loop in use (the Qt main-thread loop unless another was installed).
    static RunLoop& main();
    static std::shared_ptr<RunLoop> mainShared();
    // Installs a loop for the whole process; nullptr restores the Qt one.
    static void setMain(std::shared_ptr<RunLoop> loop);

    // The current wall-clock time of this loop.
    virtual QDateTime now() const = 0;

    // Runs `fn` once, `seconds` from now, on the loop's thread. `target`
    // (may be null) names the request for cancelPerforms.
    virtual TimerId performAfterDelay(double seconds, const void* target, std::function<void()> fn) = 0;
    // Cancels every pending delayed perform aimed at `target` (timers stay).
    virtual void cancelPerforms(const void* target) = 0;

    // A timer firing every `interval` seconds (first time after one interval),
    // or once when `repeats` is false.
    virtual TimerId scheduleTimer(double interval, bool repeats, const void* target, std::function<void()> fn) = 0;

    // Cancels one perform or timer; harmless for an id that already ran.
    virtual void invalidate(TimerId id) = 0;
    // Cancels every perform and timer aimed at `target`.
    virtual void invalidateAll(const void* target) = 0;
    virtual bool isPending(TimerId id) const = 0;
};

// A timer owned by an object: invalidated when restarted or destroyed.
class Timer {
public:
    Timer() = default;
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void start(double interval, bool repeats, std::function<void()> fn);
    void invalidate();
    bool isValid() const;

private:
    std::shared_ptr<RunLoop> loop_;
    TimerId id_ = 0;
};

}  // namespace pavo
