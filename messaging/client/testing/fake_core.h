// A stand-in for the messaging core's C-level boundary, linked into the
// facade's unit tests in place of the core: it records every call with its
// arguments, keeps the listeners it was handed and answers store reads from
// values the test sets. Results are fired by the test, usually on the fake's
// own "connection thread" so that the facade sees them on a thread of the
// core as it would in production.
#pragma once

#include <messaging/im_api.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qx::testing {

// A one-shot listener the fake holds until the test answers it.
struct FakePending {
    std::atomic<bool> answered{false};
    std::function<void()> discard;  // deletes the listener without a result
};

struct FakeCall {
    std::string name;
    std::vector<std::string> args;
    void* listener = nullptr;
    std::thread::id thread;
    std::shared_ptr<FakePending> pending;  // one-shot listeners only

    // The listener, to answer it: from now on the test owns the answer.
    template <class L>
    L* as() const {
        if (pending) pending->answered = true;
        return static_cast<L*>(listener);
    }
};

class FakeCore {
public:
    static FakeCore& instance();

    // Forgets the calls, listeners and answers (the connection thread stays).
    void reset();

    void record(std::string name, std::vector<std::string> args, void* listener = nullptr,
                std::shared_ptr<FakePending> pending = nullptr);
    // Deletes the one-shot listeners nobody answered (as a core going away
    // would), without calling their blocks.
    void discardPending();
    std::vector<FakeCall> calls() const;
    std::vector<FakeCall> calls(const std::string& name) const;
    std::size_t count(const std::string& name) const;
    std::optional<FakeCall> last(const std::string& name) const;
    // Waits (at most 5 s) until `name` was called `n` times.
    bool waitFor(const std::string& name, std::size_t n = 1) const;

    // Runs `fn` on the fake's connection thread and waits for it.
    void onConnectionThread(const std::function<void()>& fn);
    std::thread::id connectionThreadId();

    // Listeners registered with the process-wide setters.
    Corvane::MessageListener* messageListener() const;
    Corvane::ExceptionListener* statusListener() const;
    void setListeners(Corvane::MessageListener* messages, Corvane::ExceptionListener* status);

    // Answers of the store reads.
    struct Answers {
        std::int64_t nextMessageId = 1;     // im_save_message returns this, then one more each time
        bool storeOpen = true;
        int totalUnread = 0;
        std::optional<std::uint32_t> localNotificationStatus;  // none: not stored
        std::optional<std::string> localDiscussionName;        // stored discussion with this name
        std::vector<int> refuseWithCode;    // when set, the next server call answers at once with it
    };
    Answers answers() const;
    void setAnswers(const Answers& a);
    // Next id for im_save_message (and advances it).
    std::int64_t takeMessageId();
    // A one-shot refusal code set by the test, consumed by the next server call.
    std::optional<int> takeRefusal();

private:
    FakeCore();
    struct Thread;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<FakeCall> calls_;
    Answers answers_;
    Corvane::MessageListener* messageListener_ = nullptr;
    Corvane::ExceptionListener* statusListener_ = nullptr;
    std::shared_ptr<Thread> thread_;
};

}  // namespace qx::testing
