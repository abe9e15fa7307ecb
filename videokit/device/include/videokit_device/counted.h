// Counted kit objects of the device layer: the command port and the commands.
//
// Like every kit object they carry their own reference count (one at
// creation), live in kit memory and are held with `retained<T*>`; the last
// release destroys them. Unlike the runtime's base they can also be watched
// weakly: a `weak_ref` shares a small life record with the object and gives a
// new reference only while the object is still alive. Streams watch their
// viewers that way, and callbacks that an object stores on itself reach it
// through one, so that neither keeps the other alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "videokit_runtime/object.h"

namespace net {

namespace counted_detail {

// Shared by an object and its weak references. `strong` is the object's count;
// `weak` counts the weak references plus one for the object while it lives.
struct life_t {
    std::atomic<int64_t> strong{1};
    std::atomic<int64_t> weak{1};

    static life_t* make() { return kit::mem_create_object<life_t>(); }
    void drop_weak() {
        if (weak.fetch_sub(1, std::memory_order_acq_rel) == 1) kit::mem_delete_object(this);
    }
    // A new strong count when the object is still alive.
    bool try_retain() {
        int64_t n = strong.load(std::memory_order_relaxed);
        while (n > 0)
            if (strong.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
        return false;
    }
};

}  // namespace counted_detail

template <class T>
class weak_ref;

// Base of a counted object whose most derived class has a virtual destructor
// reached through T.
template <class T>
class counted_t {
public:
    counted_t() : life_(counted_detail::life_t::make()) {
        if (!life_) throw std::bad_alloc();
    }
    counted_t(const counted_t&) = delete;
    counted_t& operator=(const counted_t&) = delete;

    int64_t retain() { return life_->strong.fetch_add(1, std::memory_order_relaxed) + 1; }
    int64_t release() {
        const int64_t n = life_->strong.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) {
            counted_detail::life_t* life = life_;
            kit::mem_delete_object(static_cast<T*>(this));
            life->drop_weak();
        }
        return n;
    }
    int64_t ref_count() const { return life_->strong.load(std::memory_order_acquire); }

    // A new reference to this object (which must be alive).
    retained<T*> self_ref() { return retained<T*>(static_cast<T*>(this)); }

    counted_detail::life_t* x_life() const { return life_; }

protected:
    // An object that ends without its last release (one made on the stack or as
    // a member) expires its weak references here and lets go of its life record.
    ~counted_t() {
        if (life_->strong.exchange(0, std::memory_order_acq_rel) != 0) life_->drop_weak();
    }

private:
    counted_detail::life_t* life_;
};

// Makes a counted object in kit memory; the caller's `retained` holds its one reference.
template <class T, class... Args>
retained<T*> make_counted(Args&&... args) {
    T* p = kit::mem_create_object<T>(std::forward<Args>(args)...);
    if (!p) throw std::bad_alloc();
    return retained<T*>::adopt(p);  // holds the creation reference
}

// The same object seen as another class of its hierarchy.
template <class To, class From>
retained<To*> counted_cast(const retained<From*>& p) {
    return retained<To*>(static_cast<To*>(p.get()));
}

// A reference that does not keep the object alive.
template <class T>
class weak_ref {
public:
    weak_ref() = default;
    weak_ref(T* p) { i_set(p); }
    weak_ref(const retained<T*>& p) { i_set(p.get()); }
    template <class U>
        requires std::is_convertible_v<U*, T*>
    weak_ref(const retained<U*>& p) {
        i_set(p.get());
    }
    weak_ref(const weak_ref& o) : p_(o.p_), life_(o.life_) {
        if (life_) life_->weak.fetch_add(1, std::memory_order_relaxed);
    }
    weak_ref(weak_ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)), life_(std::exchange(o.life_, nullptr)) {}
    weak_ref& operator=(weak_ref o) noexcept {
        std::swap(p_, o.p_);
        std::swap(life_, o.life_);
        return *this;
    }
    ~weak_ref() {
        if (life_) life_->drop_weak();
    }

    // A reference while the object lives, else empty.
    retained<T*> lock() const {
        if (!life_ || !life_->try_retain()) return {};
        return retained<T*>::adopt(p_);  // holds the count taken by try_retain
    }
    bool expired() const { return !life_ || life_->strong.load(std::memory_order_acquire) == 0; }
    // The object's address, for comparison only (it may be gone).
    const T* address() const { return p_; }

private:
    void i_set(T* p) {
        if (!p) return;
        p_ = p;
        life_ = p->x_life();
        life_->weak.fetch_add(1, std::memory_order_relaxed);
    }

    T* p_ = nullptr;
    counted_detail::life_t* life_ = nullptr;
};

}  // namespace net
