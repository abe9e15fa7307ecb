// Timer and clock services.
#include "videokit_runtime/timer.h"

#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "videokit_runtime/strand.h"

namespace bas {
class timer_t;
}

namespace {

uint64_t real_steady_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The waits of the kit's virtual clock (tests), one list for the process.
struct virtual_wait {
    uint64_t due;
    uint64_t seq;
    bas::timer_t* owner;
    callback_m* cb;  // one reference
};

struct virtual_state {
    std::mutex m;
    bool on = false;
    uint64_t now = 0;
    uint64_t seq = 0;
    std::vector<virtual_wait> waits;
};

virtual_state& vclock() {
    static auto* s = new virtual_state;  // never destroyed: timers may outlive static teardown
    return *s;
}

// Releases a wait's callback uncalled.
void release_uncalled(callback_m* cb) {
    if (!cb) return;
    bas::callback<void()> c;
    c.i_attach(cb);  // takes over the reference; released with c
}

}  // namespace

namespace bas {

class timer_t : public bio_base_t<timer_t> {
public:
    timer_t() : timer_(get_asio_io_service()) { timer_.expires_after(std::chrono::seconds(1)); }
    virtual ~timer_t() = default;

    void wait(int32_t ms, callback_m* cb) {
        if (cb) callback_m_retain(cb);
        std::vector<virtual_wait> gone;
        {
            std::lock_guard own(m_);
            gone = take_virtual();
            if (!add_virtual(ms, cb)) arm_real(ms, cb);
        }
        release_waits(gone);
    }
    void cancel() {
        std::vector<virtual_wait> gone;
        {
            std::lock_guard own(m_);
            timer_.cancel();
            gone = take_virtual();
        }
        release_waits(gone);
    }

    // The virtual clock goes: the wait `seq`, if this timer still has it,
    // goes on in real time for `remaining` ms. Under the timer's lock, so
    // that an owner's cancel comes either before (the wait is gone) or after
    // (the real wait is aborted).
    void go_real(uint64_t seq, int32_t remaining) {
        {
            std::lock_guard own(m_);
            callback_m* cb = nullptr;
            {
                virtual_state& v = vclock();
                std::lock_guard lock(v.m);
                auto it = std::find_if(v.waits.begin(), v.waits.end(),
                                       [&](const virtual_wait& w) { return w.owner == this && w.seq == seq; });
                if (it == v.waits.end()) return;
                cb = it->cb;
                v.waits.erase(it);
            }
            arm_real(remaining, cb);
        }
        release();  // the virtual wait's hold; the real one holds its own
    }

    void OnTimer(const boost::system::error_code& ec, callback_m* cb) {
        if (!cb) return;
        bas::callback<void()> c;
        c.i_attach(cb);  // takes over the reference of the wait
        if (ec != boost::asio::error::operation_aborted) c();
    }

private:
    // Under m_. A wait of more than 0 ms while the virtual clock runs: listed
    // there (false: the clock is off, or ms <= 0).
    bool add_virtual(int32_t ms, callback_m* cb) {
        if (ms <= 0) return false;
        virtual_state& v = vclock();
        std::lock_guard lock(v.m);
        if (!v.on) return false;
        timer_.cancel();  // a pending real wait completes as aborted
        retain();         // the wait holds the timer, as the real one does
        v.waits.push_back({v.now + static_cast<uint64_t>(ms), ++v.seq, this, cb});
        return true;
    }

    // Under m_. Takes over the wait's reference to cb.
    void arm_real(int32_t ms, callback_m* cb) {
        // Setting the expiry cancels a pending wait: it completes as aborted.
        timer_.expires_after(std::chrono::milliseconds(ms < 0 ? 0 : ms));
        timer_.async_wait([self = retained<timer_t*>(this), cb](const boost::system::error_code& ec) {
            self->OnTimer(ec, cb);
        });
    }

    // Under m_. Removes this timer's virtual wait, if any.
    std::vector<virtual_wait> take_virtual() {
        virtual_state& v = vclock();
        std::lock_guard lock(v.m);
        auto it = std::stable_partition(v.waits.begin(), v.waits.end(),
                                        [this](const virtual_wait& w) { return w.owner != this; });
        std::vector<virtual_wait> gone(it, v.waits.end());
        v.waits.erase(it, v.waits.end());
        return gone;
    }

    // Outside m_ (a callback's last reference, or the timer's, may go here):
    // the callbacks of removed waits are released uncalled.
    void release_waits(std::vector<virtual_wait>& gone) {
        for (auto& w : gone) {
            release_uncalled(w.cb);
            release();
        }
    }

    std::mutex m_;  // orders the owner's calls against the virtual clock's (tests)
    boost::asio::steady_timer timer_;
};

class times_t : public bio_base_t<times_t> {
public:
    static char* time2string(uint64_t seconds) {
        const time_t t = static_cast<time_t>(seconds);
        struct tm tmv {};
        localtime_r(&t, &tmv);
        auto* out = static_cast<char*>(kit::mem_zalloc(20));
        if (!out) return nullptr;
        // Years outside 1000..9999 do not fit 19 characters: the text is cut.
#pragma GCC diagnostic push
#ifndef __clang__  // a warning of GCC's alone
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
        std::snprintf(out, 20, "%02d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                      tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
#pragma GCC diagnostic pop
        return out;
    }
    static uint64_t string2time(const char* text) {
        struct tm tmv {};
        tmv.tm_isdst = 0;
        int* fields[6] = {&tmv.tm_year, &tmv.tm_mon, &tmv.tm_mday, &tmv.tm_hour, &tmv.tm_min, &tmv.tm_sec};
        if (text) {
            char* copy = kit::mem_strdup(text);
            char* save = nullptr;
            int i = 0;
            for (char* tok = strtok_r(copy, "- :T./", &save); tok && i < 6; tok = strtok_r(nullptr, "- :T./", &save))
                *fields[i++] = std::atoi(tok);
            kit::mem_free(copy);
        }
        tmv.tm_year -= 1900;
        tmv.tm_mon -= 1;
        return static_cast<uint64_t>(mktime(&tmv));
    }
    static uint64_t get_local_time() { return static_cast<uint64_t>(std::time(nullptr)); }
    static uint64_t get_sys_millseconds() {
        using namespace std::chrono;
        return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    }
    static time_info_t get_time_info(uint64_t seconds) {
        const time_t t = static_cast<time_t>(seconds);
        struct tm tmv {};
        localtime_r(&t, &tmv);
        return {tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec};
    }
};

}  // namespace bas

uint64_t kit_steady_ms() {
    virtual_state& v = vclock();
    {
        std::lock_guard lock(v.m);
        if (v.on) return v.now;
    }
    return real_steady_ms();
}

// ----- virtual clock -----

kit_virtual_clock::kit_virtual_clock() {
    virtual_state& v = vclock();
    std::lock_guard lock(v.m);
    v.on = true;
    v.now = real_steady_ms();
}

kit_virtual_clock::~kit_virtual_clock() {
    struct left_wait {
        bas::timer_t* owner;
        uint64_t seq;
        int32_t remaining;
    };
    std::vector<left_wait> left;
    {
        virtual_state& v = vclock();
        std::lock_guard lock(v.m);
        v.on = false;
        for (const auto& w : v.waits) {
            w.owner->retain();  // kept alive until its wait is settled below
            left.push_back({w.owner, w.seq, static_cast<int32_t>(w.due > v.now ? w.due - v.now : 0)});
        }
    }
    // What still waits goes on in real time for what remains of it, unless
    // its owner cancelled or replaced it meanwhile.
    for (const auto& w : left) {
        w.owner->go_real(w.seq, w.remaining);
        w.owner->release();
    }
}

void kit_virtual_clock::advance(uint32_t ms) {
    virtual_state& v = vclock();
    uint64_t until;
    {
        std::lock_guard lock(v.m);
        until = v.now + ms;
    }
    for (;;) {
        virtual_wait w{};
        {
            std::lock_guard lock(v.m);
            auto next = std::min_element(v.waits.begin(), v.waits.end(), [](const auto& a, const auto& b) {
                return a.due != b.due ? a.due < b.due : a.seq < b.seq;
            });
            if (next == v.waits.end() || next->due > until) {
                v.now = until;
                return;
            }
            w = *next;
            v.waits.erase(next);
            v.now = std::max(v.now, w.due);
        }
        // As a real expiry: a callback with a strand is queued there, one without runs here.
        w.owner->OnTimer({}, w.cb);
        w.owner->release();
    }
}

size_t kit_virtual_clock::pending() const {
    virtual_state& v = vclock();
    std::lock_guard lock(v.m);
    return v.waits.size();
}

template <class T>
struct _bio_binder_timer_ {
    static void wait(void* self, int32_t ms, callback_m* cb) { static_cast<T*>(self)->wait(ms, cb); }
    static void cancel(void* self) { static_cast<T*>(self)->cancel(); }
};

template <class T>
struct _bio_binder_times_ {
    static char* time2string(uint64_t s) { return T::time2string(s); }
    static uint64_t string2time(const char* text) { return T::string2time(text); }
    static uint64_t get_local_time() { return T::get_local_time(); }
    static uint64_t get_sys_millseconds() { return T::get_sys_millseconds(); }
    static time_info_t get_time_info(uint64_t s) { return T::get_time_info(s); }
};

namespace {

constinit class_block<timer_slots, false> g_timer_block{
    {{bio_make_uid("uid.impl.bas.timer"), nullptr, nullptr},
     {&_bio_binder_timer_<bas::timer_t>::wait, &_bio_binder_timer_<bas::timer_t>::cancel}},
    bio_object_table<bas::timer_t>()};

constinit class_block<times_slots, false> g_times_block{
    {{bio_make_uid("uid.impl.bas.times"), nullptr, nullptr},
     {&_bio_binder_times_<bas::times_t>::time2string, &_bio_binder_times_<bas::times_t>::string2time,
      &_bio_binder_times_<bas::times_t>::get_local_time, &_bio_binder_times_<bas::times_t>::get_sys_millseconds,
      &_bio_binder_times_<bas::times_t>::get_time_info}},
    bio_object_table<bas::times_t>()};

}  // namespace

void register_timer_binders() {
    bio_register_block(g_timer_block);
    bio_register_block(g_times_block);
}

static int g_timer_autorun = _autorun_help_get_result_(&register_timer_binders);
