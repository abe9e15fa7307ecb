#include "pavo/foundation/DispatchQueue.h"

#include <QRunnable>
#include <QThreadPool>

#include <future>

namespace pavo {

namespace {
thread_local const DispatchQueue* t_current = nullptr;
}

DispatchQueue::DispatchQueue(const QString& label) : label_(label), thread_([this] { loop(); }) {}

DispatchQueue::~DispatchQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        if (std::this_thread::get_id() == thread_.get_id())
            thread_.detach();  // destroyed from one of its own jobs
        else
            thread_.join();
    }
}

void DispatchQueue::async(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

void DispatchQueue::sync(const std::function<void()>& fn) {
    if (isCurrent()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto f = done.get_future();
    async([&] {
        fn();
        done.set_value();
    });
    f.wait();
}

bool DispatchQueue::isCurrent() const { return t_current == this; }

void DispatchQueue::loop() {
    t_current = this;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping and drained
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void DispatchQueue::global(std::function<void()> fn) {
    QThreadPool::globalInstance()->start(std::move(fn));
}

}  // namespace pavo
