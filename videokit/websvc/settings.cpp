/*
 * Keeps one process-wide settings record, built on first use from environment variables over
 * built-in defaults and normalised the same way as any record a caller installs. Readers get a
 * copy taken under a single mutex, and writers replace the stored record whole under that mutex,
 * so a reader never sees a half-written record.
 */
#include "videokit_websvc/settings.h"

#include <cstdlib>
#include <mutex>

namespace websvc {
namespace {

std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

// A variable that is unset or set to empty text both give the default.
std::string env_or(const char* name, const char* def) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(def);
}

// A decimal from min to 0x7fffffff; anything else leaves the default.
void env_number(const char* name, unsigned long min, uint32_t& out) {
    const char* text = std::getenv(name);
    if (!text || !*text) return;
    char* end = nullptr;
    // For example "4096" is taken, while "12k" leaves the default because end stops at 'k', and
    // "0" leaves it when min is 1.
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end && *end == 0 && v >= min && v <= 0x7fffffffUL) out = static_cast<uint32_t>(v);
}

// ns1 loses every trailing slash ("urn:a//" becomes "urn:a"), ns2 gains one only if it lacks it
// (an empty ns2 becomes "/"), and an empty word, key or cookie falls back to its default.
void normalise(websvc_settings_t& s) {
    while (!s.ns1.empty() && s.ns1.back() == '/') s.ns1.pop_back();
    if (s.ns2.empty() || s.ns2.back() != '/') s.ns2 += '/';
    if (s.server_word.empty()) s.server_word = default_server_word;
    if (s.update_key.empty()) s.update_key = default_update_key;
    if (s.session_cookie.empty()) s.session_cookie = default_session_cookie;
}

// Made on first use and never destroyed: the kit's threads, which are never
// joined, may still read the settings while exit() destroys the statics.
websvc_settings_t& store() {
    // The lambda runs once, since function-local statics are initialised once even under
    // concurrent first calls.
    static auto* s = new websvc_settings_t([] {
        websvc_settings_t d;
        d.ns1 = env_or("PAVO_WEBSVC_NS1", default_ns1);
        d.ns2 = env_or("PAVO_WEBSVC_NS2", default_ns2);
        d.server_word = env_or("PAVO_WEBSVC_SERVER_WORD", default_server_word);
        d.extra_ca_file = env_or("PAVO_EXTRA_CA_FILE", "");
        d.update_key = env_or("PAVO_UPDATE_KEY", default_update_key);
        d.session_cookie = env_or("PAVO_WEBSVC_SESSION_COOKIE", default_session_cookie);
        env_number("PAVO_WEBSVC_MAX_REPLY", 1, d.max_reply_bytes);
        normalise(d);
        return d;
    }());
    return *s;
}

}  // namespace

// A copy is returned so the caller can keep using its fields after the lock is released, while
// another thread installs new settings.
websvc_settings_t websvc_settings() {
    std::lock_guard<std::mutex> lock(settings_mutex());
    return store();
}

void set_websvc_settings(websvc_settings_t s) {
    // Normalising before taking the lock keeps the locked section down to the move.
    normalise(s);
    std::lock_guard<std::mutex> lock(settings_mutex());
    store() = std::move(s);
}

}  // namespace websvc
