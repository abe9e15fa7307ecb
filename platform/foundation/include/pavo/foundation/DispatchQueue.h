// A serial queue: jobs run one at a time, in order, on the queue's own
// worker thread.
#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace pavo {

class DispatchQueue {
public:
    explicit DispatchQueue(const QString& label);
    // Waits for the queued jobs to finish, then stops the thread. Destroyed
    // from one of its own jobs, it does not wait: the thread finishes the
    // jobs queued so far on its own, then ends.
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    QString label() const { return label_; }
    void async(std::function<void()> fn);
    // Runs `fn` on the queue and waits for it; runs inline when called from
    // the queue's own thread (so it cannot deadlock on itself).
    void sync(const std::function<void()>& fn);
    bool isCurrent() const;

    // Runs `fn` on the process's shared worker pool (no ordering).
    static void global(std::function<void()> fn);

private:
    // What the worker thread uses: shared with it, so that it outlives a
    // queue destroyed from one of its own jobs.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };
    static void loop(std::shared_ptr<State> state);

    QString label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace pavo
