// Settings of the web-service client: the platform's namespaces and fault
// word, the time limits and the reply cap. Each has a compiled-in default,
// overridable by environment variables (read once) and by set_websvc_settings.
// The namespaces, server word and separator are shared with our platform peer.
#pragma once

#include <cstdint>
#include <string>

namespace websvc {

struct websvc_settings_t {
    std::string ns1;           // PAVO_WEBSVC_NS1; never ends with "/"
    std::string ns2;           // PAVO_WEBSVC_NS2; always ends with "/"
    // PAVO_WEBSVC_SERVER_WORD: follows the message and a four-character separator
    // (the peer writes " ## ") in a fault's stack text.
    std::string server_word;
    std::string extra_ca_file; // PAVO_EXTRA_CA_FILE: PEM trusted besides the system store (https only)
    uint32_t connect_ms = 10000;
    uint32_t send_ms = 10000;
    uint32_t reply_ms = 120000;
    uint32_t max_reply_bytes = 16u << 20;  // PAVO_WEBSVC_MAX_REPLY; a larger reply fails
    // PAVO_WEBSVC_SESSION_COOKIE: the cookie the platform's sign-in sets; a
    // full cookie jar gives up every other cookie first.
    std::string session_cookie;
    // PAVO_UPDATE_KEY: six characters hashed into every update query (shared
    // with the update server). Never logged.
    std::string update_key;
};

// Compiled-in defaults (shared with the platform peer).
inline constexpr const char* default_ns1 = "http://video.pavonest.example/platform";
inline constexpr const char* default_ns2 = "http://video.pavonest.example/token/";
inline constexpr const char* default_server_word = "PlatformService.Core";
inline constexpr const char* default_update_key = "Pv7q2K";
inline constexpr const char* default_session_cookie = "SIMSESSION";

websvc_settings_t websvc_settings();
// Replaces the settings; ns1 loses a trailing "/", ns2 gains one.
void set_websvc_settings(websvc_settings_t s);

}  // namespace websvc
