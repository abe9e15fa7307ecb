// A serial queue: jobs run one at a time, in order, on the queue's own
// worker thread.
#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pavo {

class DispatchQueue {
public:
    explicit DispatchQueue(const QString& label);
    // Waits for the queued jobs to finish, then stops the thread.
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
    void loop();

    QString label_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace pavo
