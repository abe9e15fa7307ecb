// Client handles of the basic kit classes: strand, mutex and event.
#pragma once

#include "videokit_runtime/object.h"

// Only declared here; every slot and method below passes callback_m by pointer, so its definition
// is not needed.
struct callback_m;

// Called by strand_r::ensure_registered, and so by every lookup that still finds the strand's slot
// empty.
void register_strand_binders();
// Shared by mutex_r and event2_r: the first lookup of either one runs the same registration.
void register_ipc_binders();

// ----- strand ("uid.impl.bas.strand") -----

struct strand_slots {
    void (*post)(void* self, callback_m* cm);
    // These two slots take no instance pointer. They act on the strand class as a whole, which is
    // why strand_ix exposes them as static methods.
    void (*set_threads_count)(int32_t n);
    void (*stop_service)();
};

// H is the concrete handle (CRTP). The statics reach the class table through H::intf_vtbl, so they
// need no instance.
template <class H, class Base>
struct strand_ix : Base {
    // Queues cm on this strand; the strand keeps cm alive until it has run.
    void post(callback_m* cm) const { kit_call(static_cast<const H&>(*this), &strand_slots::post, cm); }
    static void set_threads_count(int32_t n) {
        // While the class cannot be found, intf_vtbl is null and the call does nothing.
        if (auto* t = H::intf_vtbl()) t->set_threads_count(n);
    }
    static void stop_service() {
        if (auto* t = H::intf_vtbl()) t->stop_service();
    }
};

// lookup_mode::now means a lookup never blocks. While the class is unregistered, each call retries
// the registry and gets null, so every strand operation is then a no-op. With Active false there
// is no active-object table.
class strand_r : public kit_handle_t<strand_r, strand_slots, false, lookup_mode::now>,
                 public strand_ix<strand_r, object_ix<strand_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.bas.strand";
    // vtbl() runs this before each lookup that still finds its slot empty. Once the slot is
    // filled, it is not called again.
    static void ensure_registered() { register_strand_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
    static auto strand_vtbl() { return intf_vtbl(); }
};

// ----- active-object operations shared by strand-bound classes -----

template <class H, class Base>
struct active_object_ix : Base {
    // active_object_vtbl only exists for handles declared with Active true. A handle without an
    // active-object table cannot compile these calls.
    void open(strand_r s) const {
        if (auto* t = H::active_object_vtbl()) t->open(self(), s);
    }
    void set_strand(strand_r s) const {
        if (auto* t = H::active_object_vtbl()) t->set_strand(self(), s);
    }
    strand_r get_strand() const {
        auto* t = H::active_object_vtbl();
        // With no class found, the result is an empty strand_r rather than a call through a null
        // table.
        return t ? t->get_strand(self()) : strand_r();
    }
    void close() const {
        if (auto* t = H::active_object_vtbl()) t->close(self());
    }

private:
    // The instance pointer comes from the concrete handle, so each slot receives the object as its
    // first argument.
    void* self() const { return static_cast<const H&>(*this).x_self(); }
};

// ----- recursive mutex ("uid.impl.bas.ipc.mutex") -----

struct mutex_slots {
    void (*lock)(void* self);
    bool (*try_lock)(void* self);
    void (*unlock)(void* self);
};

template <class H, class Base>
struct mutex_ix : Base {
    // kit_call makes a missing class harmless: lock and unlock do nothing, and try_lock returns
    // false.
    void lock() const { kit_call(static_cast<const H&>(*this), &mutex_slots::lock); }
    bool try_lock() const { return kit_call(static_cast<const H&>(*this), &mutex_slots::try_lock); }
    void unlock() const { kit_call(static_cast<const H&>(*this), &mutex_slots::unlock); }
};

// Uses the default lookup_mode::wait, so the first use blocks until the class registers or the
// bounded wait ends.
class mutex_r : public kit_handle_t<mutex_r, mutex_slots, false>,
                public mutex_ix<mutex_r, object_ix<mutex_r, object_ix<mutex_r, empty_ix_base_t>>> {
public:
    static constexpr const char* uid_text = "uid.impl.bas.ipc.mutex";
    static void ensure_registered() { register_ipc_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

// ----- auto-reset event ("uid.impl.bas.ipc.event2") -----

struct event2_slots {
    // 0 when signalled, 1 on time-out; ms = -1 waits without limit.
    int (*wait)(void* self, int32_t ms);
    void (*set)(void* self);
    bool (*reset)(void* self);
};

template <class H, class Base>
struct event2_ix : Base {
    int wait(int32_t ms) const {
        const auto* t = H::intf_vtbl();
        // This is not routed through kit_call, whose default R{} would be 0, which means
        // signalled. A missing class instead reports 1, a time-out.
        return t ? t->wait(static_cast<const H&>(*this).x_self(), ms) : 1;
    }
    void set() const { kit_call(static_cast<const H&>(*this), &event2_slots::set); }
    // Returns false when the class is missing.
    bool reset() const { return kit_call(static_cast<const H&>(*this), &event2_slots::reset); }
};

class event2_r : public kit_handle_t<event2_r, event2_slots, false>,
                 public event2_ix<event2_r, object_ix<event2_r, object_ix<event2_r, empty_ix_base_t>>> {
public:
    static constexpr const char* uid_text = "uid.impl.bas.ipc.event2";
    static void ensure_registered() { register_ipc_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};
