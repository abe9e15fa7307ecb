// The worker pool, kit strands and active objects.
//
// One process-wide io_context served by at most two worker threads. Work is
// serialised per object by strands. An active object creates its strand when
// it is constructed, so `post_call` always queues; once `close` has run, late
// posts are dropped rather than run on the caller's thread.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "videokit_runtime/callback.h"

class asio_svc_t {
public:
    asio_svc_t();
    ~asio_svc_t();

    void run(int n) { i_resize_threads(n); }
    void stop();
    int64_t inc_strand() { return strands_.fetch_add(1) + 1; }
    int64_t dec_strand() { return strands_.fetch_sub(1) - 1; }
    int64_t strand_count() const { return strands_.load(); }
    int thread_count() const { return threads_.load(); }
    boost::asio::io_context& io() { return io_; }

private:
    void i_resize_threads(int n);

    std::atomic<int64_t> strands_{0};
    boost::asio::io_context io_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::atomic<int32_t> threads_{0};
    std::thread slots_[2];
    std::mutex m_;
};

// The pool, made on first use (thread-safely); every call makes sure at
// least one worker runs.
asio_svc_t* get_asio_svc();
boost::asio::io_context& get_asio_io_service();
boost::asio::io_context& net_io_service();

using kit_asio_strand = boost::asio::strand<boost::asio::io_context::executor_type>;
// The same strand as the kit queues on it: never runs a call inside the post,
// and takes the call's record from the callback pool.
using kit_queue_strand = decltype(boost::asio::prefer(std::declval<const kit_asio_strand&>(),
                                                      boost::asio::execution::blocking.never,
                                                      boost::asio::execution::allocator(callback_pool_allocator<void>())));

class asio_strand_t : public bio_base_t<asio_strand_t> {
public:
    asio_strand_t();
    ~asio_strand_t();

    void post(callback_m* cm);
    static void set_threads_count(int32_t n);
    static void stop_service();

    kit_asio_strand& native() { return strand_; }
    const kit_queue_strand& queue() const { return queue_; }

private:
    kit_asio_strand strand_;
    kit_queue_strand queue_;
};

// The Asio strand inside a kit strand, for bind_executor.
inline kit_asio_strand& asio_strand_of(strand_r s) { return static_cast<asio_strand_t*>(s.x_self())->native(); }

namespace bas::detail {
// Queues a call on the strand, its Asio operation record from the callback
// pool: Asio's own recycling keeps one block per worker thread, so records made
// on a client thread and freed on a worker would otherwise cost a malloc and a
// free each; the pool trades them back in batches. The call goes to the
// strand's prepared executor: a post would derive a new executor (and copy the
// strand's shared state) for every call.
template <class F>
void post_direct(strand_r s, F&& f) {
    static_cast<asio_strand_t*>(s.x_self())->queue().execute(std::forward<F>(f));
}
}  // namespace bas::detail

// Made once by kit_setup: sizes the pool.
struct strand_service {
    explicit strand_service(int threads) { strand_r::set_threads_count(threads); }
};

namespace bas {

// Guards an active object's strand handle. Every post_call takes it, and what
// it covers is a few pointer moves and one enqueue, so an uncontended take is
// one compare-exchange and a release one exchange, with no system call. A
// thread that finds it taken spins a short while, then marks it contended and
// sleeps on it (a futex); a release that finds it marked wakes one sleeper.
class strand_guard_t {
public:
    void lock() noexcept {
        int expected = kFree;
        if (state_.compare_exchange_strong(expected, kTaken, std::memory_order_acquire, std::memory_order_relaxed))
            [[likely]]
            return;
        lock_contended();
    }
    void unlock() noexcept {
        if (state_.exchange(kFree, std::memory_order_release) == kContended) [[unlikely]]
            state_.notify_one();
    }

private:
    // kFree: nobody holds it; kTaken: held; kContended: held, and threads may
    // sleep on it (its release wakes one).
    enum : int { kFree, kTaken, kContended };
    void lock_contended() noexcept;

    std::atomic<int> state_{kFree};
};

// Event slots of a class: `using kit_slots = event_slots<slot_def<&T::on_x_, &T::default_on_x>, ...>`.
// Handler may be nullptr (no default binding).
template <auto Slot, auto Handler = nullptr>
struct slot_def {
    template <class T>
    static void init(T* self, strand_r s) {
        auto& cb = self->*Slot;
        if constexpr (!std::is_same_v<decltype(Handler), std::nullptr_t>) {
            if (!cb.get_handle()) cb = bind_member<Handler>(self);
        }
        cb.set_strand(s);
    }
    template <class T>
    static void reset(T* self) {
        (self->*Slot).reset();
    }
};

template <class... Defs>
struct event_slots {
    template <class T>
    static void init(T* self, strand_r s) {
        (Defs::init(self, s), ...);
    }
    template <class T>
    static void reset(T* self) {
        (Defs::reset(self), ...);
    }
};

template <class T>
class active_object_tt : public bio_base_t<T> {
public:
    active_object_tt() { strand_.x_new_instance(); }
    ~active_object_tt() { i_clear_strand(); }

    void set_strand(strand_r s) {
        {
            std::lock_guard lock(strand_m_);
            if (s == strand_ && slots_ready_) return;
            if (!(s == strand_)) {
                i_clear_strand_locked();
                strand_ = s;
                if (strand_) strand_.retain();
            }
            slots_ready_ = true;
        }
        self()->i_while_init_slots();
    }
    // The object's strand (no reference for the caller); a new one after close.
    strand_r get_strand() {
        bool init = false;
        strand_r s;
        {
            std::lock_guard lock(strand_m_);
            if (!strand_) {
                strand_.x_new_instance();
                slots_ready_ = false;
            }
            if (!slots_ready_) init = slots_ready_ = true;
            s = strand_;
        }
        if (init) self()->i_while_init_slots();
        return s;
    }
    void open(strand_r s) {
        set_strand(s);
        self()->i_while_open();
    }
    void close() { post_call(&active_object_tt::i_do_close); }

    // Queues (member, copies of args) on the object's strand, holding the
    // object alive; dropped when the object has no strand (closed). The call
    // goes straight onto the strand; the answered callback is empty (kept for
    // callers written against the older form, which nobody cancels through).
    template <class M, class... Args>
    callback<void()> post_call(M m, Args... args) {
        // Posting never runs the call inline, so it can happen under the lock that
        // keeps the strand from being dropped meanwhile.
        std::lock_guard lock(strand_m_);
        if (!strand_) return {};
        detail::post_direct(strand_, [keep = retained<T*>(self()), m, args...]() mutable { (keep.get()->*m)(args...); });
        return {};
    }

    void i_do_close() {
        self()->i_while_close();
        i_clear_strand();
    }
    void i_clear_strand() {
        std::lock_guard lock(strand_m_);
        i_clear_strand_locked();
    }
    bool has_strand() const {
        std::lock_guard lock(strand_m_);
        return static_cast<bool>(strand_);
    }

    // Last release: destruction is queued behind everything on the strand.
    void x_destroy_self() {
        strand_r s = i_strand_retained();
        if (!s) {
            x_clean_and_delete();
            return;
        }
        callback<void()> cb(bind_memfun(self(), &T::x_clean_and_delete));
        detail::post_on_strand(s, cb.get_handle());
        s.release();
    }
    void x_clean_and_delete() {
        self()->i_while_reset_slots();
        i_clear_strand();
        kit::mem_delete_object(self());
    }

    // Hooks; a class hides the ones it needs.
    void i_while_open() {}
    void i_while_close() {}
    void i_while_init_slots() {}
    void i_while_reset_slots() {}

protected:
    // Retained copy of the strand (release it), or empty.
    strand_r i_strand_retained() {
        std::lock_guard lock(strand_m_);
        if (strand_) strand_.retain();
        return strand_;
    }

private:
    T* self() { return static_cast<T*>(this); }
    void i_clear_strand_locked() {
        if (strand_) {
            strand_r old = strand_;
            strand_.x_reset();
            old.release();
        }
    }

    mutable strand_guard_t strand_m_;
    strand_r strand_;
    bool slots_ready_ = false;
};

}  // namespace bas

// Forwarders of the active-object table.
template <class T>
struct _bio_binder_active_object_ {
    static void set_strand(void* self, strand_r s) { static_cast<T*>(self)->set_strand(s); }
    static strand_r get_strand(void* self) { return static_cast<T*>(self)->get_strand(); }
    static void open(void* self, strand_r s) { static_cast<T*>(self)->open(s); }
    static void close(void* self) { static_cast<T*>(self)->close(); }
};

template <class T>
constexpr table_t<active_object_slots> bio_active_object_table() {
    return {{bio_make_uid(uid_active_object), nullptr, nullptr},
            {&_bio_binder_active_object_<T>::set_strand, &_bio_binder_active_object_<T>::get_strand,
             &_bio_binder_active_object_<T>::open, &_bio_binder_active_object_<T>::close}};
}
