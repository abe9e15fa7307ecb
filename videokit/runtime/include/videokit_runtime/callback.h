// Kit callbacks: the C-level `callback_m`, the typed delegate `bas::callback`,
// event-slot helpers and the blocking waiter `bas::TAsynWaiter`.
//
// A callback_m carries an optional strand. Emitting a callback with a strand
// queues the call there with copies of the arguments (always queued, also
// from that strand); without one the target runs at once on the emitting
// thread. All copies of a bas::callback share one callback_m.
#pragma once

#include <cassert>
#include <cstring>
#include <vector>
#include <tuple>
#include <type_traits>
#include <utility>

#include "videokit_runtime/handles.h"

using callback_fwd_t = void (*)();
using callback_clr_t = void (*)(void* storage);

struct callback_m {
    std::atomic<int64_t> count{1};
    std::atomic<callback_fwd_t> forwarder{nullptr};
    std::atomic<callback_clr_t> cleaner{nullptr};
    strand_r strand;
    alignas(void*) unsigned char storage[24]{};
    // Deliveries running right now, and a clean-up that waits for them to end:
    // a reset never destroys a target while another thread is inside it.
    std::atomic<int32_t> calls{0};
    std::atomic<callback_clr_t> pending_clean{nullptr};
};

// Blocks of up to callback_pool_block bytes for callback records and bound
// functors, recycled through per-thread caches (any other size goes to the heap).
inline constexpr size_t callback_pool_block = 128;
void* callback_pool_alloc(size_t n);
void callback_pool_free(void* p, size_t n);

namespace callback_pool_testing {
// Under the address sanitizer the pool hands out fresh blocks from the heap,
// so that a record used after it was freed is reported. A program that checks
// the pool itself calls this before anything uses the pool, to keep it on:
// blocks are then poisoned while they sit in the pool, and handing out a
// block that is not poisoned (one already out) or taking back one that is
// (freed twice) aborts. Answers whether the pool is on: always in other
// builds, false when the pool was already used with fresh blocks.
bool keep_pool_on();
}  // namespace callback_pool_testing

// Standard allocator over those blocks: handed to Asio with a queued call, so
// the operation record Asio makes for it comes from the pool, not the heap.
template <class T>
struct callback_pool_allocator {
    using value_type = T;
    callback_pool_allocator() noexcept = default;
    template <class U>
    callback_pool_allocator(const callback_pool_allocator<U>&) noexcept {}
    T* allocate(size_t n) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned record");
        return static_cast<T*>(callback_pool_alloc(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { callback_pool_free(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const callback_pool_allocator<U>&) const noexcept {
        return true;
    }
};

callback_m* callback_m_create();
void callback_m_destroy(callback_m* cm);
void callback_m_set_call(callback_m* cm, callback_fwd_t f);
void callback_m_set_cleaner(callback_m* cm, callback_clr_t c);
callback_fwd_t callback_m_get_call(callback_m* cm);
void callback_m_reset(callback_m* cm);
void callback_m_set_strand(callback_m* cm, strand_r s);
void callback_m_clear_strand(callback_m* cm);
// Runs a clean-up that a reset left for the last delivery to finish.
void callback_m_run_pending_clean(callback_m* cm);

// The calls made for every queued delivery, inline.
inline int64_t callback_m_retain(callback_m* cm) { return cm->count.fetch_add(1, std::memory_order_relaxed) + 1; }
inline int64_t callback_m_release(callback_m* cm) {
    const int64_t n = cm->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) callback_m_destroy(cm);
    return n;
}
inline void* callback_m_extra_data(callback_m* cm) { return cm->storage; }
inline strand_r callback_m_get_strand(callback_m* cm) { return cm->strand; }
// Delivery bracket: enter answers the forwarder to call (null: nothing bound
// any more); every enter is paired with one leave.
inline callback_fwd_t callback_m_enter(callback_m* cm) {
    cm->calls.fetch_add(1);
    return cm->forwarder.load();
}
inline void callback_m_leave(callback_m* cm) {
    if (cm->calls.fetch_sub(1) == 1) callback_m_run_pending_clean(cm);
}

// True on a worker thread of the kit pool. Blocking waits must not run there:
// with two workers the answer may need the very thread that waits.
bool kit_on_worker_thread();

// Owning holder of one callback_m* inside bound values.
template <class P>
class auto_wrapper_t;

template <>
class auto_wrapper_t<callback_m*> {
public:
    auto_wrapper_t() = default;
    auto_wrapper_t(callback_m* p) : p_(p) {
        if (p_) callback_m_retain(p_);
    }
    auto_wrapper_t(const auto_wrapper_t& o) : auto_wrapper_t(o.p_) {}
    auto_wrapper_t(auto_wrapper_t&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    auto_wrapper_t& operator=(auto_wrapper_t o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~auto_wrapper_t() {
        if (p_) callback_m_release(p_);
    }
    operator callback_m*() const { return p_; }
    callback_m* get() const { return p_; }

private:
    callback_m* p_ = nullptr;
};

namespace bas {

template <class Sig>
class callback;

namespace callback_assigner {

// Member call on an object that the callback does not own.
template <class T, class MF>
struct memfun_holder_t {
    T* object = nullptr;
    MF member = nullptr;
    strand_r strand;
};

// Plain function taking a context pointer first, with an optional clean-up
// of the context.
template <class R, class Fn>
struct stdfun_holder_t {
    void* context = nullptr;
    Fn function = nullptr;
    void (*cleaner)(void*) = nullptr;
    strand_r strand;
};

// Member fixed at compile time (the default handler of an event slot).
template <auto MF, class T>
struct memfun_static_t {
    T* object = nullptr;
};

}  // namespace callback_assigner

template <class T, class MF>
callback_assigner::memfun_holder_t<T, MF> bind_memfun(T* object, MF member, strand_r strand = {}) {
    return {object, member, strand};
}

template <class Fn>
callback_assigner::stdfun_holder_t<void, Fn> bind(Fn function, void* context, void (*cleaner)(void*) = nullptr,
                                                  strand_r strand = {}) {
    return {context, function, cleaner, strand};
}

template <auto MF, class T>
callback_assigner::memfun_static_t<MF, T> bind_member(T* object) {
    return {object};
}

template <class Sig>
class TAsynWaiter;

namespace detail {

class callback_base_t {
public:
    callback_base_t() = default;
    callback_base_t(const callback_base_t& o) { i_hold(o.cm_); }
    callback_base_t(callback_base_t&& o) noexcept : cm_(std::exchange(o.cm_, nullptr)) {}
    callback_base_t& operator=(const callback_base_t& o) {
        if (this != &o && cm_ != o.cm_) i_hold(o.cm_);
        return *this;
    }
    callback_base_t& operator=(callback_base_t&& o) noexcept {
        if (this != &o) {
            release();
            cm_ = std::exchange(o.cm_, nullptr);
        }
        return *this;
    }
    ~callback_base_t() { release(); }

    int64_t release() {
        if (!cm_) return 0;
        return callback_m_release(std::exchange(cm_, nullptr));
    }
    void i_attach(callback_m* p) {
        release();
        cm_ = p;
    }
    void i_hold(callback_m* p) {
        if (p) callback_m_retain(p);
        release();
        cm_ = p;
    }
    int64_t retain() { return cm_ ? callback_m_retain(cm_) : 0; }
    void prepare_bind() { i_attach(callback_m_create()); }
    void* get_extra_data() const { return cm_ ? callback_m_extra_data(cm_) : nullptr; }
    void set_funcs(callback_fwd_t f, callback_clr_t c) {
        if (!cm_) return;
        callback_m_set_call(cm_, f);
        callback_m_set_cleaner(cm_, c);
    }
    void set_strand(strand_r s) {
        if (cm_) callback_m_set_strand(cm_, s);
    }
    strand_r get_strand() const { return cm_ ? callback_m_get_strand(cm_) : strand_r(); }
    callback_fwd_t get_call() const { return cm_ ? callback_m_get_call(cm_) : nullptr; }
    void reset() {
        if (cm_) callback_m_reset(cm_);
    }
    callback_m* get_handle() const { return cm_; }
    explicit operator bool() const { return cm_ != nullptr; }

protected:
    callback_m* cm_ = nullptr;
};

template <class F>
inline constexpr bool fits_inplace_v = sizeof(F) <= 24 && alignof(F) <= alignof(void*);

// Posts cm on the strand (the strand keeps its own reference until it ran).
void post_on_strand(strand_r s, callback_m* cm);
// Queues a function object on the strand itself, with no callback record in
// between (defined in strand.h, which this header includes at its end).
template <class F>
void post_direct(strand_r s, F&& f);

}  // namespace detail

template <class... A>
class callback<void(A...)> : public detail::callback_base_t {
public:
    using signature = void(A...);
    using forwarder_t = void (*)(void* storage, A...);

    callback() = default;
    callback(std::nullptr_t) {}
    callback(callback_m* p) { i_hold(p); }
    callback(const callback&) = default;
    callback(callback&&) noexcept = default;
    callback& operator=(const callback&) = default;
    callback& operator=(callback&&) noexcept = default;

    template <class F>
        requires(!std::is_convertible_v<std::decay_t<F>, callback_m*> &&
                 !std::is_base_of_v<detail::callback_base_t, std::decay_t<F>> &&
                 std::is_invocable_v<std::decay_t<F>&, A...>)
    callback(F&& f) {
        assign_functor(std::forward<F>(f));
    }
    // A callback of another signature is bound as a functor.
    template <class S>
        requires(!std::is_same_v<S, signature> && std::is_invocable_v<callback<S>&, A...>)
    callback(const callback<S>& other) {
        assign_functor(other);
    }
    template <class T, class MF>
    callback(const callback_assigner::memfun_holder_t<T, MF>& h) {
        assign_memfun(h);
    }
    template <class R, class Fn>
    callback(const callback_assigner::stdfun_holder_t<R, Fn>& h) {
        assign_stdfun(h);
    }
    template <auto MF, class T>
    callback(const callback_assigner::memfun_static_t<MF, T>& h) {
        prepare_bind();
        *reinterpret_cast<T**>(get_extra_data()) = h.object;
        set_funcs(reinterpret_cast<callback_fwd_t>(&fwd_memfun<MF, T>), nullptr);
    }
    callback(TAsynWaiter<signature>& w);

    template <class X>
        requires std::is_constructible_v<callback, X&&>
    callback& operator=(X&& x) {
        *this = callback(std::forward<X>(x));
        return *this;
    }

    operator callback_m*() const { return cm_; }

    void operator()(A... a) const { emit(a...); }
    void emit(A... a) const {
        if (!cm_) return;
        i_post(get_strand(), a...);
    }
    // Queues the call on the callback's own strand, else on s.
    void post(strand_r s) const
        requires(sizeof...(A) == 0)
    {
        if (!cm_) return;
        strand_r own = get_strand();
        i_post(own ? own : s);
    }

    // Calls the target on this thread, whatever the strand.
    void i_call(A... a) const {
        if (cm_) call_on(cm_, a...);
    }
    // The same for a callback_m that the caller keeps alive itself.
    static void call_on(callback_m* cm, A... a) {
        callback_fwd_t f = callback_m_enter(cm);
        if (f) reinterpret_cast<forwarder_t>(f)(callback_m_extra_data(cm), a...);
        callback_m_leave(cm);
    }

private:
    void i_post(strand_r s, A... a) const {
        if (!s) {
            i_call(a...);
            return;
        }
        // The queued call holds this callback and copies of the arguments.
        detail::post_direct(s, [self = *this, args = std::tuple<std::decay_t<A>...>(a...)]() mutable {
            std::apply([&](auto&... x) { self.i_call(x...); }, args);
        });
    }

    template <class F>
    void assign_functor(F&& f) {
        using D = std::decay_t<F>;
        prepare_bind();
        if constexpr (detail::fits_inplace_v<D>) {
            ::new (get_extra_data()) D(std::forward<F>(f));
            set_funcs(reinterpret_cast<callback_fwd_t>(&fwd_functor_inplace<D>), &clr_functor_inplace<D>);
        } else {
            static_assert(alignof(D) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned functor");
            void* mem = callback_pool_alloc(sizeof(D));
            try {
                *reinterpret_cast<D**>(get_extra_data()) = ::new (mem) D(std::forward<F>(f));
            } catch (...) {
                callback_pool_free(mem, sizeof(D));
                throw;
            }
            set_funcs(reinterpret_cast<callback_fwd_t>(&fwd_functor_indirect<D>), &clr_functor_indirect<D>);
        }
    }
    template <class T, class MF>
    void assign_memfun(const callback_assigner::memfun_holder_t<T, MF>& h) {
        static_assert(sizeof(T*) + sizeof(MF) <= 24);
        prepare_bind();
        auto* s = static_cast<unsigned char*>(get_extra_data());
        std::memcpy(s, &h.object, sizeof(T*));
        std::memcpy(s + sizeof(T*), &h.member, sizeof(MF));
        set_funcs(reinterpret_cast<callback_fwd_t>(&fwd_mfd<T, MF>), nullptr);
        set_strand(h.strand);
    }
    template <class R, class Fn>
    void assign_stdfun(const callback_assigner::stdfun_holder_t<R, Fn>& h) {
        static_assert(sizeof(h.context) + sizeof(h.function) + sizeof(h.cleaner) <= 24);
        prepare_bind();
        auto* s = static_cast<unsigned char*>(get_extra_data());
        std::memcpy(s, &h.context, sizeof(void*));
        std::memcpy(s + 8, &h.function, sizeof(Fn));
        std::memcpy(s + 16, &h.cleaner, sizeof(h.cleaner));
        set_funcs(reinterpret_cast<callback_fwd_t>(&fwd_sfd<Fn>), &fwd_sfd_clr);
        set_strand(h.strand);
    }

    template <class D>
    static void fwd_functor_inplace(void* s, A... a) {
        (*static_cast<D*>(s))(a...);
    }
    template <class D>
    static void clr_functor_inplace(void* s) {
        static_cast<D*>(s)->~D();
    }
    template <class D>
    static void fwd_functor_indirect(void* s, A... a) {
        (**static_cast<D**>(s))(a...);
    }
    template <class D>
    static void clr_functor_indirect(void* s) {
        D* d = *static_cast<D**>(s);
        d->~D();
        callback_pool_free(d, sizeof(D));
    }
    template <class T, class MF>
    static void fwd_mfd(void* s, A... a) {
        T* o;
        MF m;
        std::memcpy(&o, s, sizeof(T*));
        std::memcpy(&m, static_cast<unsigned char*>(s) + sizeof(T*), sizeof(MF));
        (o->*m)(a...);
    }
    template <class Fn>
    static void fwd_sfd(void* s, A... a) {
        void* ctx;
        Fn fn;
        std::memcpy(&ctx, s, sizeof(void*));
        std::memcpy(&fn, static_cast<unsigned char*>(s) + 8, sizeof(Fn));
        fn(ctx, a...);
    }
    static void fwd_sfd_clr(void* s) {
        void* ctx;
        void (*clr)(void*);
        std::memcpy(&ctx, s, sizeof(void*));
        std::memcpy(&clr, static_cast<unsigned char*>(s) + 16, sizeof(clr));
        if (clr) clr(ctx);
    }
    template <auto MF, class T>
    static void fwd_memfun(void* s, A... a) {
        ((*static_cast<T**>(s))->*MF)(a...);
    }
};

// Implementation side of an event connection: the slot now shares cm.
template <class Sig>
callback_m* bio_evt_connect(callback<Sig>& slot, callback_m* cm) {
    if (cm)
        slot.i_hold(cm);
    else
        slot.release();
    return slot.get_handle();
}

// Storage for one stored answer value.
namespace priv {
template <class T>
struct storage_type {
    std::decay_t<T> value{};
};
}  // namespace priv

// One-shot blocking waiter: a callback made from it stores the answer and
// sets the waiter's event. It must outlive every call of those callbacks; a
// finite wait that times out calls cancel() first (the destructor does too).
template <class... A>
class TAsynWaiter<void(A...)> {
public:
    explicit TAsynWaiter(bool = false) { event_.x_new_instance(); }
    TAsynWaiter(const TAsynWaiter&) = delete;
    TAsynWaiter& operator=(const TAsynWaiter&) = delete;
    ~TAsynWaiter() {
        cancel();
        event_.release();
    }

    // 0 when the answer arrived, 1 on time-out (ms = -1: no limit).
    int wait(int32_t ms) {
        assert(!kit_on_worker_thread() && "blocking wait on a kit worker thread");
        return event_.wait(ms);
    }
    // Disconnects every callback made from this waiter.
    void cancel() {
        for (auto& b : bound_) b.reset();
    }

    decltype(auto) v1() const
        requires(sizeof...(A) >= 1)
    {
        return std::get<0>(values_).value;
    }
    decltype(auto) v2() const
        requires(sizeof...(A) >= 2)
    {
        return std::get<1>(values_).value;
    }
    template <size_t I>
    decltype(auto) v() const {
        return std::get<I>(values_).value;
    }

    static void cbfunc(void* storage, A... a) {
        auto* self = *static_cast<TAsynWaiter**>(storage);
        self->values_ = std::tuple<priv::storage_type<A>...>(priv::storage_type<A>{a}...);
        self->event_.set();
    }

private:
    friend class callback<void(A...)>;
    event2_r event_;
    std::tuple<priv::storage_type<A>...> values_;
    std::vector<callback<void(A...)>> bound_;
};

template <class... A>
callback<void(A...)>::callback(TAsynWaiter<void(A...)>& w) {
    prepare_bind();
    *reinterpret_cast<TAsynWaiter<void(A...)>**>(get_extra_data()) = &w;
    set_funcs(reinterpret_cast<callback_fwd_t>(&TAsynWaiter<void(A...)>::cbfunc), nullptr);
    w.bound_.push_back(*this);
}

}  // namespace bas

namespace bio {

// Client side of an event property: `sock->on_recv() = cb` connects cb.
template <class Sig>
class event_property_binder {
public:
    using connect_fn = callback_m* (*)(void* self, callback_m* cm);
    event_property_binder(connect_fn f, void* self) : connect_(f), self_(self) {}
    event_property_binder& operator=(const bas::callback<Sig>& cb) {
        if (connect_) connect_(self_, cb.get_handle());
        return *this;
    }

private:
    connect_fn connect_ = nullptr;
    void* self_ = nullptr;
};

}  // namespace bio

// The strand side of the callbacks (post_direct).
#include "videokit_runtime/strand.h"
