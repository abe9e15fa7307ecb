// Settings of the device connection: the login digest word and the time
// limits, each with a compiled-in default that tests and the demo may change.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

struct device_settings_t {
    // Six-letter word that opens every login digest; shared with our camera peer.
    // Overridable by the PAVO_DEVICE_DIGEST_WORD environment variable. Never logged.
    std::string digest_word;
    uint32_t heartbeat_interval_ms = 10000;  // a heartbeat request every interval
    uint32_t heartbeat_silence_ms = 60000;   // no good reply for longer closes the socket
    uint32_t command_idle_ms = 15000;        // an unanswered command older than this fails
    uint32_t connect_timeout_ms = 10000;     // one TCP connection (direct address or relay)
    uint32_t login_timeout_ms = 20000;       // one login exchange, direct or relay
    uint32_t single_try_ms = 20000;          // one try of the single-socket connect manager
    uint32_t max_relay_redirects = 8;        // redirections followed for one relay attempt
    uint32_t command_check_ms = 5000;        // the device proxy looks for silent commands this often
    uint32_t login_retry_ms = 5000;          // a failed login is tried again after this
    uint32_t link_wait_ms = 5000;            // longest wait of a video open for its stream link
    // Source of the wall-clock time written into the login (null: the system clock).
    std::function<std::time_t()> login_clock;
    // Tests: runs on the login's strand when a login answer has been read in
    // full, just before the login ends (a test's clock may reach the login
    // limit there). Null: nothing.
    std::function<void()> login_answer_read;
};

// The compiled-in default digest word.
const char* default_device_digest_word();

// A copy of the current settings (thread-safe).
device_settings_t device_settings();
// Replaces the settings; an empty digest word falls back to the default.
void set_device_settings(device_settings_t settings);
