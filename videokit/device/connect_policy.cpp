/*
 * Decides which connection outcomes reach the caller, and when to tell it that no more will
 * follow. A method's status is 1 after success, 0 after failure and 2 while undecided.
 * should_callback reads the statuses, already updated for the outcome in hand, and clears *more
 * when it reports the last result. The default policy favours direct and traversal over relay; the
 * relay-first policy does the reverse.
 */
#include "videokit_device/connect_policy.h"

namespace {
constexpr int kDirect = 1, kTraversal = 2, kRelay = 3;

// A null pointer is accepted and left alone.
void stop(int32_t* more) {
    if (more) *more = 0;
}
}  // namespace

void connect_policy_t::set_status(int type, bool succeeded) {
    int32_t v = succeeded ? 1 : 0;
    switch (type) {
    case kDirect: direct_status_ = v; break;
    case kTraversal: traversal_status_ = v; break;
    case kRelay: relay_status_ = v; break;
    default: break;
    }
}

bool default_connect_policy_t::should_callback(int error, int type, int32_t* more) {
    const bool ok = error == 0;
    // Once all outcomes are in, nothing more follows; a relay result is reported only if neither
    // direct nor traversal succeeded.
    if (all_in()) {
        stop(more);
        if (type == kDirect || type == kTraversal) return true;
        if (type == kRelay) return !(direct_status_ == 1 || traversal_status_ == 1);
        return false;
    }
    if (type == kDirect || type == kTraversal) {
        const int32_t other = type == kDirect ? traversal_status_ : direct_status_;
        if (ok) {
            if (other == 1) return false;
            stop(more);
            return true;
        }
        // A failure is reported only when the other of direct and traversal has failed too and the
        // relay is no longer undecided.
        if (other == 0 && relay_status_ != 2) {
            stop(more);
            return true;
        }
        return false;
    }
    if (type == kRelay) {
        if (!ok) return false;
        if (direct_status_ == 1 || traversal_status_ == 1) return false;
        if (direct_status_ == 0 && traversal_status_ == 0) stop(more);
        return true;
    }
    return false;
}

bool relay_first_connect_policy_t::should_callback(int error, int type, int32_t* more) {
    const bool ok = error == 0;
    if (all_in()) {
        stop(more);
        if (type == kRelay) return true;
        if (type == kDirect || type == kTraversal) return relay_status_ != 1;
        return false;
    }
    if (type == kRelay) {
        if (!ok) return false;
        stop(more);
        return true;
    }
    if (type == kDirect || type == kTraversal) {
        if (!ok) return false;
        const int32_t other = type == kDirect ? traversal_status_ : direct_status_;
        if (other == 1 || relay_status_ == 1) return false;
        if (relay_status_ == 0) stop(more);
        return true;
    }
    return false;
}
