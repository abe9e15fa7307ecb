// One-shot timer "uid.impl.bas.timer" and the clock service "uid.impl.bas.times".
#pragma once

#include "videokit_runtime/callback.h"

void register_timer_binders();

// ----- timer -----

struct timer_slots {
    // A new wait replaces a pending one (whose callback is released uncalled).
    void (*wait)(void* self, int32_t ms, callback_m* cb);
    void (*cancel)(void* self);
};

template <class H, class Base>
struct timer_ix : Base {
    void wait(int32_t ms, callback_m* cb) const { kit_call(static_cast<const H&>(*this), &timer_slots::wait, ms, cb); }
    void cancel() const { kit_call(static_cast<const H&>(*this), &timer_slots::cancel); }
};

class timer_r : public kit_handle_t<timer_r, timer_slots, false>,
                public timer_ix<timer_r, object_ix<timer_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.bas.timer";
    static void ensure_registered() { register_timer_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
    static auto timer_vtbl() { return intf_vtbl(); }
};

// ----- clock and calendar -----

// Local calendar time: full year, month 1..12, day 1..31, hour, minute, second.
struct time_info_t {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
};

struct times_slots {
    char* (*time2string)(uint64_t seconds);
    uint64_t (*string2time)(const char* text);
    uint64_t (*get_local_time)();
    uint64_t (*get_sys_millseconds)();
    time_info_t (*get_time_info)(uint64_t seconds);
};

template <class H, class Base>
struct times_ix : Base {
    // "YYYY-MM-DD hh:mm:ss" in local time, a kit text (free with kit::mem_free).
    static char* time2string(uint64_t seconds) { return call(&times_slots::time2string, seconds); }
    static uint64_t string2time(const char* text) { return call(&times_slots::string2time, text); }
    static uint64_t get_local_time() { return call(&times_slots::get_local_time); }
    static uint64_t get_sys_millseconds() { return call(&times_slots::get_sys_millseconds); }
    static time_info_t get_time_info(uint64_t seconds) { return call(&times_slots::get_time_info, seconds); }

private:
    template <class M, class... Args>
    static auto call(M times_slots::*m, Args... a) {
        const auto* t = H::intf_vtbl();
        using R = decltype((t->*m)(a...));
        return t ? (t->*m)(a...) : R{};
    }
};

class times_r : public kit_handle_t<times_r, times_slots, false>,
                public times_ix<times_r, object_ix<times_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.bas.times";
    static void ensure_registered() { register_timer_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

// Monotonic milliseconds, for spans (ages, deadlines); never for the wire.
// Reads the virtual clock while one exists.
uint64_t kit_steady_ms();

// Tests: a manual clock for the kit. While one exists, every timer wait of
// more than 0 ms falls due only when advance() moves the clock past it, and
// kit_steady_ms() reads this clock (it starts at the real one). At most one at
// a time. When it goes, the waits still pending go on in real time for what
// remains of them.
class kit_virtual_clock {
public:
    kit_virtual_clock();
    ~kit_virtual_clock();
    kit_virtual_clock(const kit_virtual_clock&) = delete;
    kit_virtual_clock& operator=(const kit_virtual_clock&) = delete;

    // Moves the clock on and runs the waits that fall due, in order of expiry,
    // as a real expiry would: a callback with a strand is queued on it, one
    // without runs on the calling thread before advance() returns.
    void advance(uint32_t ms);
    // Waits not yet due.
    size_t pending() const;
};
