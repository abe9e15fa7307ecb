/*
 * Runs jobs one at a time, in the order given, on a thread owned by each queue; global() instead
 * hands work to Qt's thread pool. The queue and its thread share a State of mutex, condition
 * variable, job list and stopping flag. The thread keeps its own reference, so the State outlives
 * a queue that is destroyed from one of its own jobs.
 */
#include "pavo/foundation/DispatchQueue.h"

#include <QRunnable>
#include <QThreadPool>

#include <future>

namespace pavo {

namespace {
// The state of the queue whose thread this is (alive as long as the thread).
thread_local const void* t_current = nullptr;
}

DispatchQueue::DispatchQueue(const QString& label)
    : label_(label), state_(std::make_shared<State>()), thread_([state = state_] { loop(state); }) {}

// Jobs already queued still run: the loop exits only once stopping is set and the list is empty,
// so join waits for them.
DispatchQueue::~DispatchQueue() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->cv.notify_all();
    if (thread_.joinable()) {
        if (std::this_thread::get_id() == thread_.get_id())
            thread_.detach();  // destroyed from one of its own jobs: the thread holds the state
        else
            thread_.join();
    }
}

void DispatchQueue::async(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->jobs.push_back(std::move(fn));
    }
    state_->cv.notify_one();
}

void DispatchQueue::sync(const std::function<void()>& fn) {
    // Running inline on the queue's own thread avoids waiting for a job that could only start
    // after this one returns.
    if (isCurrent()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto f = done.get_future();
    // The job captures fn and done by reference; f.wait() keeps this frame alive until set_value
    // has run.
    async([&] {
        fn();
        done.set_value();
    });
    f.wait();
}

bool DispatchQueue::isCurrent() const { return t_current == state_.get(); }

void DispatchQueue::loop(std::shared_ptr<State> state) {
    // Marks this thread so isCurrent() on the matching queue returns true.
    t_current = state.get();
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->cv.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->jobs.empty()) return;  // stopping and drained
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        // Runs without the lock held, so the job can call async() on this queue.
        job();
    }
}

void DispatchQueue::global(std::function<void()> fn) {
    QThreadPool::globalInstance()->start(std::move(fn));
}

}  // namespace pavo
