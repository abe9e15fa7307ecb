// Recursive mutex "uid.impl.bas.ipc.mutex" and auto-reset event
// "uid.impl.bas.ipc.event2".
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "videokit_runtime/handles.h"

namespace {

// A recursive mutex exposed through the mutex slots. The thread that holds it may lock it again,
// and every lock needs a matching unlock before another thread can take it.
class mutex_t : public bio_base_t<mutex_t> {
public:
    virtual ~mutex_t() = default;
    void lock() { m_.lock(); }
    bool try_lock() { return m_.try_lock(); }
    void unlock() { m_.unlock(); }

private:
    std::recursive_mutex m_;
};

class event_t : public bio_base_t<event_t> {
public:
    // Lives on the heap behind st_. The nothrow new leaves st_ null if allocation fails, and each
    // method then returns at once: set does nothing, reset reports true and wait reports a
    // time-out.
    struct state {
        bool signalled = false;
        // When false, the waiter that takes the signal clears it, so one set releases at most one
        // waiter.
        bool manual_reset = false;
        std::mutex m;
        std::condition_variable cv;
    };

    event_t() : st_(new (std::nothrow) state) {}
    virtual ~event_t() { delete st_; }

    void set() {
        if (!st_) return;
        // Notified under the lock: a waiter released here may destroy the
        // event as soon as it returns, so nothing may touch it afterwards.
        std::lock_guard lock(st_->m);
        st_->signalled = true;
        // With auto reset, notify_one wakes a single waiter. A set with no waiter stays latched in
        // signalled until the next wait takes it.
        if (st_->manual_reset)
            st_->cv.notify_all();
        else
            st_->cv.notify_one();
    }
    bool reset() {
        if (!st_) return true;
        std::lock_guard lock(st_->m);
        st_->signalled = false;
        return true;
    }
    // 0 signalled, 1 time-out. The deadline is on the monotonic clock and
    // holds across spurious wakes and signals taken by other waiters.
    int wait(int32_t ms) {
        if (!st_) return 1;
        std::unique_lock lock(st_->m);
        // Runs under st_->m, so checking and clearing the flag is one step that no other waiter
        // can split.
        auto taken = [this] {
            if (!st_->signalled) return false;
            if (!st_->manual_reset) st_->signalled = false;
            return true;
        };
        // Any negative ms waits with no deadline and can only return 0.
        if (ms < 0) {
            st_->cv.wait(lock, taken);
            return 0;
        }
        // For ms = 250 the deadline is now + 250 ms. wait_until re-tests taken on each wake and
        // returns its last result, so a signal found at the deadline still gives 0. With ms = 0
        // the result is 0 only if the event is already signalled.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        return st_->cv.wait_until(lock, deadline, taken) ? 0 : 1;
    }

private:
    state* st_ = nullptr;
};

// Turns a slot call that carries the object as void* into the typed member call.
template <class T>
struct _bio_binder_mutex_ {
    static void lock(void* self) { static_cast<T*>(self)->lock(); }
    static bool try_lock(void* self) { return static_cast<T*>(self)->try_lock(); }
    static void unlock(void* self) { static_cast<T*>(self)->unlock(); }
};

template <class T>
struct _bio_binder_event2_ {
    static int wait(void* self, int32_t ms) { return static_cast<T*>(self)->wait(ms); }
    static void set(void* self) { static_cast<T*>(self)->set(); }
    static bool reset(void* self) { return static_cast<T*>(self)->reset(); }
};

// Pairs the uid header with the three mutex slots and the object table for mutex_t. constinit
// builds it before any dynamic initialiser, so registering it during static initialisation does
// not depend on file order.
constinit class_block<mutex_slots, false> g_mutex_block{
    {{bio_make_uid("uid.impl.bas.ipc.mutex"), nullptr, nullptr},
     {&_bio_binder_mutex_<mutex_t>::lock, &_bio_binder_mutex_<mutex_t>::try_lock,
      &_bio_binder_mutex_<mutex_t>::unlock}},
    bio_object_table<mutex_t>()};

constinit class_block<event2_slots, false> g_event2_block{
    {{bio_make_uid("uid.impl.bas.ipc.event2"), nullptr, nullptr},
     {&_bio_binder_event2_<event_t>::wait, &_bio_binder_event2_<event_t>::set,
      &_bio_binder_event2_<event_t>::reset}},
    bio_object_table<event_t>()};

}  // namespace

// Registers both blocks. The kit start-up also calls this.
void register_ipc_binders() {
    bio_register_block(g_mutex_block);
    bio_register_block(g_event2_block);
}

// Runs the registration during static initialisation. The int exists only to force that call.
static int g_ipc_autorun = _autorun_help_get_result_(&register_ipc_binders);
