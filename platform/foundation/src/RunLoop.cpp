/*
 * Provides a RunLoop interface for delayed calls and timers, with a replaceable main instance that
 * defaults to QtRunLoop. QtRunLoop keeps each request as an Entry in a mutex-guarded map keyed by
 * id and creates its QTimer on the main thread through a host object living there. Firing,
 * cancelling and pending checks all go through that map. Timer wraps one scheduled timer and
 * invalidates it when restarted or destroyed.
 */
#include "pavo/foundation/RunLoop.h"

#include "pavo/foundation/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

namespace pavo {

namespace {

// The run loop of the Qt main thread: QTimers owned by a host object there.
class QtRunLoop : public RunLoop {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }

    TimerId performAfterDelay(double seconds, const void* target, std::function<void()> fn) override {
        return add(seconds, false, true, target, std::move(fn));
    }
    TimerId scheduleTimer(double interval, bool repeats, const void* target, std::function<void()> fn) override {
        return add(interval, repeats, false, target, std::move(fn));
    }

    // Only calls made through performAfterDelay count as performs; timers for the same target
    // stay.
    void cancelPerforms(const void* target) override { removeIf([&](const Entry& e) { return e.isPerform && e.target == target; }); }
    void invalidateAll(const void* target) override { removeIf([&](const Entry& e) { return e.target == target; }); }
    void invalidate(TimerId id) override { removeIf([&](const Entry& e) { return e.id == id; }); }

    bool isPending(TimerId id) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.count(id) > 0;
    }

private:
    struct Entry {
        TimerId id;
        const void* target;
        bool isPerform;
        bool repeats;
        std::shared_ptr<std::function<void()>> fn;
        QPointer<QTimer> timer;
    };

    QObject* host() {
        std::lock_guard<std::mutex> lock(hostMutex_);
        // Made lazily and moved to the application's thread, so every QTimer is created and fires
        // there; it is deleted with the application.
        if (!host_) {
            auto* app = QCoreApplication::instance();
            if (!app) return nullptr;
            host_ = new QObject;
            host_->moveToThread(app->thread());
            QObject::connect(app, &QObject::destroyed, host_, [h = host_] { delete h; });
        }
        return host_;
    }

    TimerId add(double seconds, bool repeats, bool isPerform, const void* target, std::function<void()> fn) {
        const TimerId id = nextId_.fetch_add(1);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The entry goes in before the QTimer exists, so invalidate() can cancel it in the
            // window before the queued creation runs.
            entries_[id] = Entry{id, target, isPerform, repeats, std::make_shared<std::function<void()>>(std::move(fn)), {}};
        }
        QObject* h = host();
        if (!h) {
            Log::error(QStringLiteral("runloop"), QStringLiteral("no application: timer not started"));
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.erase(id);
            // The id is still returned, but with no entry isPending() reports false for it.
            return id;
        }
        // Negative delays become 0 and the result is capped to fit an int: 1.5 s gives 1500 ms,
        // and 1e9 s gives 2000000000 ms.
        const int ms = static_cast<int>(std::clamp(std::llround(std::max(0.0, seconds) * 1000.0), 0LL, 2000000000LL));
        // AutoConnection creates the timer at once when called on the host's thread and queues the
        // creation otherwise.
        QMetaObject::invokeMethod(h, [this, h, id, ms, repeats] {
            auto* timer = new QTimer(h);
            timer->setTimerType(Qt::PreciseTimer);
            timer->setSingleShot(!repeats);
            timer->setInterval(ms);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = entries_.find(id);
                if (it == entries_.end()) {  // cancelled before it started
                    delete timer;
                    return;
                }
                it->second.timer = timer;
            }
            QObject::connect(timer, &QTimer::timeout, h, [this, id] { fire(id); });
            timer->start();
        }, Qt::AutoConnection);
        return id;
    }

    void fire(TimerId id) {
        // The callback is called after the lock is released, so it can schedule or invalidate
        // timers.
        std::shared_ptr<std::function<void()>> fn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(id);
            if (it == entries_.end()) return;
            fn = it->second.fn;
            // A one-shot entry is removed before the call, so isPending() is already false inside
            // the callback; repeating entries stay.
            if (!it->second.repeats) {
                if (it->second.timer) it->second.timer->deleteLater();
                entries_.erase(it);
            }
        }
        (*fn)();
    }

    template <class Pred>
    void removeIf(Pred pred) {
        std::vector<QPointer<QTimer>> timers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (pred(it->second)) {
                    timers.push_back(it->second.timer);
                    it = entries_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& t : timers) {
            if (!t) continue;
            // A QTimer must be stopped on its own thread, so from any other thread the stop is
            // queued to it.
            if (QThread::currentThread() == t->thread()) {
                t->stop();
                t->deleteLater();
            } else {
                QMetaObject::invokeMethod(t, [t] { if (t) { t->stop(); t->deleteLater(); } }, Qt::QueuedConnection);
            }
        }
    }

    mutable std::mutex mutex_;
    std::map<TimerId, Entry> entries_;
    std::atomic<TimerId> nextId_{1};
    std::mutex hostMutex_;
    QObject* host_ = nullptr;
};

std::mutex& mainMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<RunLoop>& mainSlot() {
    static std::shared_ptr<RunLoop> slot;
    return slot;
}

std::shared_ptr<RunLoop> qtLoop() {
    static std::shared_ptr<RunLoop> loop = std::make_shared<QtRunLoop>();
    return loop;
}

}  // namespace

RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main() { return *mainShared(); }

std::shared_ptr<RunLoop> RunLoop::mainShared() {
    std::lock_guard<std::mutex> lock(mainMutex());
    // The first call without a prior setMain installs the Qt loop.
    if (!mainSlot()) mainSlot() = qtLoop();
    return mainSlot();
}

void RunLoop::setMain(std::shared_ptr<RunLoop> loop) {
    std::lock_guard<std::mutex> lock(mainMutex());
    // Passing null restores the Qt loop.
    mainSlot() = loop ? std::move(loop) : qtLoop();
}

Timer::~Timer() { invalidate(); }

void Timer::start(double interval, bool repeats, std::function<void()> fn) {
    invalidate();
    // Holding the loop keeps invalidate() on the loop the timer was made on, even after setMain
    // swaps the main one.
    loop_ = RunLoop::mainShared();
    // The Timer itself is the target, so invalidateAll(this) on the loop also ends this timer.
    id_ = loop_->scheduleTimer(interval, repeats, this, std::move(fn));
}

void Timer::invalidate() {
    if (loop_ && id_) loop_->invalidate(id_);
    // Id 0 marks no timer; real ids start at 1.
    id_ = 0;
    loop_.reset();
}

bool Timer::isValid() const { return loop_ && id_ && loop_->isPending(id_); }

}  // namespace pavo
