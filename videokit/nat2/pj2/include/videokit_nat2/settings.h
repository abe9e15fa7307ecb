// Settings of NAT traversal and UPnP mapping: the transaction-id constant and
// the time limits, each with a compiled-in default that tests and the demo may
// change.
#pragma once

#include <cstdint>
#include <string>

struct nat2_settings_t {
    // Four characters mixed into every transaction id; shared with our
    // traversal server. Overridable by PAVO_TRAVERSAL_CONSTANT.
    std::string tsx_constant;
    uint32_t control_deadline_ms = 10000;  // one attempt, from the control link's creation
    // Once the server has registered the kit (REGISTER-NATSERV) the camera may
    // be slow to answer: the attempt then waits this long from the
    // registration for CTRLLED-INFO and the traversal, instead of the rest of
    // the first limit. Kept longer than that limit.
    uint32_t registered_deadline_ms = 60000;
    uint32_t report_deadline_ms = 10000;   // the REPORT link
    uint32_t keepalive_first_ms = 500;     // first PING-PONG after REGISTER-NATSERV
    uint32_t keepalive_ms = 10000;         // later PING-PONGs
    uint32_t traversal_budget_ms = 5000;   // the traversal's wait for a winner
    uint32_t connect_pacing_ms = 100;      // pause before each simultaneous-open connect
    uint32_t upnp_read_ms = 5000;          // an incoming UPnP connection's serial
    uint32_t upnp_max_incoming = 16;       // incoming UPnP connections at once
    uint32_t upnp_check_ms = 30000;        // the mapping check and the pause between passes
    uint32_t upnp_lease_s = 3600;          // lease of the gateway mapping, renewed by the check
    uint32_t upnp_discover_ms = 2000;      // gateway discovery wait
    uint32_t upnp_conflict_ms = 1000;      // pause before another external port, or another try of one
    // Adds of one external port whose look-up then fails, before the pass
    // ends (and the next one, after upnp_check_ms, draws a new port).
    uint32_t upnp_tries = 3;
    // The clean-up at stop (and at exit): the look-ups and deletes of the
    // mappings made go on no longer than this from the stop.
    uint32_t upnp_stop_ms = 3000;
    // Whether the traversal client keeps a gateway mapping at all
    // (PAVO_UPNP=0 turns it off; tests that need no gateway turn it off).
    bool upnp_enabled = true;
    int log_level = 1;                     // 0 quiet .. 3 every error line
};

const char* default_traversal_constant();
nat2_settings_t nat2_settings();
// Replaces the settings; a constant that is not 4 characters falls back to the default.
void set_nat2_settings(nat2_settings_t s);
