// Kit object model: interface identifiers, entry tables, the class registry,
// the reference-counted base, the kit allocator, client handles and the
// owning pointer `retained`.
//
// Every kit service is an implementation class reached only through tables
// of plain function pointers. A class block holds the interface table, then
// the object table ("uid.harrowby.object"), then, for strand-bound classes,
// the active-object table ("uid.intf.bas.activeobject"). The registry maps a
// uid to the interface table; a client handle finds the block once and then
// calls the slots with the instance pointer as first argument.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// ---------------------------------------------------------------------------
// Allocation, atomic and sleep primitives, and the uid comparison: the kit's
// exported helpers, in namespace kit
// ---------------------------------------------------------------------------

namespace kit {

void* mem_malloc(uint32_t n);
void* mem_zalloc(uint32_t n);
void* mem_realloc(void* p, uint32_t n);
void mem_free(void* p);
char* mem_strdup(const char* s);
void* mem_copy(void* dst, const void* src, uint32_t n);
void* mem_zero(void* p, uint32_t n);

// Deleter for texts handed out by the kit (XML texts, time texts, ...).
struct mem_free_deleter {
    void operator()(void* p) const { mem_free(p); }
};

// Zero-filled allocation, then construction in place. Members should still
// have their own initialisers: nothing relies on the zero fill.
template <class T, class... Args>
T* mem_create_object(Args&&... args) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned kit object");
    void* p = mem_zalloc(static_cast<uint32_t>(sizeof(T)));
    if (!p) return nullptr;
    try {
        return ::new (p) T(std::forward<Args>(args)...);
    } catch (...) {
        mem_free(p);
        throw;
    }
}

template <class T>
void mem_delete_object(T* p) {
    if (!p) return;
    p->~T();
    mem_free(const_cast<std::remove_cv_t<T>*>(p));
}

template <class T>
T* mem_typed_zalloc(uint32_t n) {
    return static_cast<T*>(mem_zalloc(static_cast<uint32_t>(sizeof(T) * n)));
}

bool atomic_cas(std::atomic<int64_t>* word, int64_t expected, int64_t desired);
int64_t atomic_inc(std::atomic<int64_t>* word);
int64_t atomic_dec(std::atomic<int64_t>* word);
void sleep_ms(uint32_t n);

// Compares two uid texts from their fifth character on ("uid." is skipped),
// byte by byte as signed characters; the signed difference of the first
// differing pair, 0 when equal.
int uid_compare(const char* a, const char* b);

}  // namespace kit

// ---------------------------------------------------------------------------
// Interface identifiers and entry tables
// ---------------------------------------------------------------------------

struct uid_t_t {
    const char* text = nullptr;
    friend bool operator<(uid_t_t a, uid_t_t b) { return kit::uid_compare(a.text, b.text) < 0; }
};

constexpr uid_t_t bio_make_uid(const char* text) { return uid_t_t{text}; }

inline constexpr const char uid_object[] = "uid.harrowby.object";
inline constexpr const char uid_active_object[] = "uid.intf.bas.activeobject";

struct vtbl_m {
    uid_t_t uid;
    vtbl_m* head = nullptr;
    vtbl_m* next = nullptr;
};

// One entry table: the header followed by the slots.
template <class Slots>
struct table_t {
    vtbl_m hdr;
    Slots slots;
};

class strand_r;

struct object_slots {
    void* (*create)();
    int64_t (*retain)(void* self);
    int64_t (*release)(void* self);
};

struct active_object_slots {
    void (*set_strand)(void* self, strand_r s);
    strand_r (*get_strand)(void* self);
    void (*open)(void* self, strand_r s);
    void (*close)(void* self);
};

// The static record of one implementation class: its tables back to back.
template <class Intf, bool Active>
struct class_block;

template <class Intf>
struct class_block<Intf, false> {
    table_t<Intf> intf;
    table_t<object_slots> obj;
};

template <class Intf>
struct class_block<Intf, true> {
    table_t<Intf> intf;
    table_t<object_slots> obj;
    table_t<active_object_slots> act;
};

// A handle type's lookup slot: filled once, when the class registers.
using bio_slot_t = std::atomic<vtbl_m*>;

void bio_link_interface(vtbl_m* head, vtbl_m* table);
void bio_register_class(vtbl_m* head);
// The interface table registered for the uid, or null after queueing the slot.
vtbl_m* bio_query_class(uid_t_t uid, bio_slot_t* slot);
// Waits (bounded, see bio_set_lookup_wait_ms) for the slot to be filled;
// logs and returns null when the class does not register in time.
vtbl_m* bio_wait_class(uid_t_t uid, bio_slot_t* slot);
// Bound of a waiting lookup in milliseconds (default 3000).
void bio_set_lookup_wait_ms(int ms);
// Introspection for tests and diagnostics.
size_t bio_class_count();
size_t bio_waiting_count(uid_t_t uid);
bool bio_is_registered(uid_t_t uid);

// Links the tables of a class block and registers it (idempotent).
template <class Intf, bool Active>
void bio_register_block(class_block<Intf, Active>& b) {
    bio_link_interface(&b.intf.hdr, &b.intf.hdr);
    bio_link_interface(&b.intf.hdr, &b.obj.hdr);
    if constexpr (Active) bio_link_interface(&b.intf.hdr, &b.act.hdr);
    bio_register_class(&b.intf.hdr);
}

using autorun_fn_t = void (*)();
int _autorun_help_get_result_(autorun_fn_t f);

// ---------------------------------------------------------------------------
// Reference-counted base
// ---------------------------------------------------------------------------

template <class T>
class bio_base_t {
public:
    bio_base_t() = default;
    bio_base_t(const bio_base_t&) = delete;
    bio_base_t& operator=(const bio_base_t&) = delete;

    int64_t retain() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    int64_t release() {
        const int64_t n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) static_cast<T*>(this)->x_destroy_self();
        return n;
    }
    int64_t ref_count() const { return count_.load(std::memory_order_acquire); }

    static T* create() { return kit::mem_create_object<T>(); }

    void x_destroy_self() { kit::mem_delete_object(static_cast<T*>(this)); }

protected:
    ~bio_base_t() = default;

private:
    std::atomic<int64_t> count_{1};
};

// Object table forwarders.
template <class T>
struct _bio_binder_object_ {
    static void* create() { return T::create(); }
    static int64_t retain(void* self) { return static_cast<T*>(self)->retain(); }
    static int64_t release(void* self) { return static_cast<T*>(self)->release(); }
};

template <class T>
constexpr table_t<object_slots> bio_object_table() {
    return {{bio_make_uid(uid_object), nullptr, nullptr},
            {&_bio_binder_object_<T>::create, &_bio_binder_object_<T>::retain, &_bio_binder_object_<T>::release}};
}

// ---------------------------------------------------------------------------
// Client handles
// ---------------------------------------------------------------------------

struct empty_ix_base_t {};

// Marker level of the operation chain (`timer_ix<timer_r, object_ix<timer_r,
// empty_ix_base_t>>`); the common operations live in kit_handle_t.
template <class H, class Base>
struct object_ix : Base {};

enum class lookup_mode {
    wait,    // block (bounded) until the class registers
    now,     // answer the current slot, null while unregistered
    never,   // no class registers this uid: fail at once
};

// Common part of every client handle: one instance pointer; copies do not
// retain. H supplies `uid_text`, `slots_type`, `is_active`, `lookup` and
// optionally a static `ensure_registered()`.
template <class H, class Slots, bool Active, lookup_mode Mode = lookup_mode::wait>
class kit_handle_t {
public:
    using slots_type = Slots;
    using block_type = class_block<Slots, Active>;

    kit_handle_t() = default;
    explicit kit_handle_t(void* p) : self_(p) {}

    void* x_self() const { return self_; }
    void x_attach(void* p) { self_ = p; }
    void x_reset() { self_ = nullptr; }
    explicit operator bool() const { return self_ != nullptr; }
    H* operator->() { return static_cast<H*>(this); }
    const H* operator->() const { return static_cast<const H*>(this); }
    friend bool operator==(const kit_handle_t& a, const kit_handle_t& b) { return a.self_ == b.self_; }

    static block_type* vtbl() {
        static bio_slot_t slot{nullptr};
        vtbl_m* v = slot.load(std::memory_order_acquire);
        if (v) return reinterpret_cast<block_type*>(v);
        if constexpr (requires { H::ensure_registered(); }) H::ensure_registered();
        if constexpr (Mode == lookup_mode::never) {
            return reinterpret_cast<block_type*>(bio_wait_class_never(H::uid_text));
        } else if constexpr (Mode == lookup_mode::now) {
            v = bio_query_class(bio_make_uid(H::uid_text), &slot);
            if (v)
                slot.store(v, std::memory_order_release);
            else
                v = slot.load(std::memory_order_acquire);
        } else {
            v = bio_wait_class(bio_make_uid(H::uid_text), &slot);
        }
        return reinterpret_cast<block_type*>(v);
    }
    static const Slots* intf_vtbl() {
        auto* b = vtbl();
        return b ? &b->intf.slots : nullptr;
    }
    static const object_slots* object_vtbl() {
        auto* b = vtbl();
        return b ? &b->obj.slots : nullptr;
    }
    static const active_object_slots* active_object_vtbl()
        requires Active
    {
        auto* b = vtbl();
        return b ? &b->act.slots : nullptr;
    }

    // Stores a new instance (count 1); a previously held one is not released.
    bool x_new_instance() {
        auto* o = object_vtbl();
        self_ = o ? o->create() : nullptr;
        return self_ != nullptr;
    }
    bool x_valid() const { return self_ != nullptr; }
    int64_t retain() {
        if (!self_) return 0;
        return object_vtbl()->retain(self_);
    }
    // Keeps the pointer while others still own the object; empties the
    // handle when this release destroyed it.
    int64_t release() {
        if (!self_) return 0;
        const int64_t n = object_vtbl()->release(self_);
        if (n <= 0) {
            self_ = nullptr;
            return 0;
        }
        return n;
    }

protected:
    static vtbl_m* bio_wait_class_never(const char* uid);
    void* self_ = nullptr;
};

void bio_report_missing_class(const char* uid);

template <class H, class Slots, bool Active, lookup_mode Mode>
vtbl_m* kit_handle_t<H, Slots, Active, Mode>::bio_wait_class_never(const char* uid) {
    bio_report_missing_class(uid);
    return nullptr;
}

// Calls slot `m` of the handle's interface table; a missing class gives R{}.
template <class H, class M, class... Args>
auto kit_call(const H& h, M H::slots_type::*m, Args&&... args) {
    const auto* t = H::intf_vtbl();
    using R = decltype((t->*m)(h.x_self(), std::forward<Args>(args)...));
    if (!t) return R();
    return (t->*m)(h.x_self(), std::forward<Args>(args)...);
}

// The counted view of a handle (`object_ix_ex<xml_r, empty_ix_base_t>`):
// every handle already offers x_new_instance, x_valid, retain and release.
template <class H, class Base = empty_ix_base_t>
class object_ix_ex : public H {
public:
    using H::H;
    object_ix_ex() = default;
    object_ix_ex(const H& h) : H(h) {}
};

// ---------------------------------------------------------------------------
// Owning pointer
// ---------------------------------------------------------------------------

// Retains on construction and copy, releases on destruction. P is a pointer
// to an implementation class or a client handle type.
template <class P>
class retained {
public:
    retained() = default;
    retained(P p) : p_(p) {
        if (p_) p_->retain();
    }
    retained(const retained& o) : p_(o.p_) {
        if (p_) p_->retain();
    }
    retained(retained&& o) noexcept : p_(std::exchange(o.p_, P{})) {}
    // A reference to a derived class held as one to its base.
    template <class Q>
        requires(!std::is_same_v<Q, P> && std::is_convertible_v<Q, P>)
    retained(const retained<Q>& o) : retained(static_cast<P>(o.get())) {}
    retained& operator=(retained o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~retained() { reset(); }
    // Takes over a reference the caller already holds (counts nothing).
    static retained adopt(P p) {
        retained r;
        r.p_ = p;
        return r;
    }

    void reset() {
        if (p_) {
            P p = std::exchange(p_, P{});
            p->release();
        }
    }
    P get() const { return p_; }
    P operator->() const { return p_; }
    auto& operator*() const
        requires std::is_pointer_v<P>
    {
        return *p_;
    }
    explicit operator bool() const { return static_cast<bool>(p_); }

private:
    P p_{};
};

// Two references are equal when they hold the same object.
template <class A, class B>
bool operator==(const retained<A>& a, const retained<B>& b) {
    return a.get() == b.get();
}
template <class A>
bool operator==(const retained<A>& a, std::nullptr_t) {
    return !a;
}

template <class T>
T* get_pointer(const retained<T*>& r) {
    return r.get();
}

namespace bas {
template <class P>
retained<P> retain(P p) {
    return retained<P>(p);
}
}  // namespace bas
