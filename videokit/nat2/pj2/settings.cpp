// Traversal settings and the module's log.
#include "videokit_nat2/settings.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "nat_log.h"

namespace {
// g_m guards g_settings. Every call of locked() must hold it.
std::mutex g_m;
nat2_settings_t* g_settings = nullptr;

// Builds the settings on first use and reads the environment overrides only then. Later calls
// return the same object.
nat2_settings_t& locked() {
    if (!g_settings) {
        g_settings = new nat2_settings_t();  // lives until the process ends
        const char* env = std::getenv("PAVO_TRAVERSAL_CONSTANT");
        // Any value other than "0" turns UPnP on. If the variable is unset, the default stays.
        if (const char* upnp = std::getenv("PAVO_UPNP")) g_settings->upnp_enabled = std::string(upnp) != "0";
        // The override is taken only if it is exactly four characters long, which is the same rule
        // set_nat2_settings applies.
        g_settings->tsx_constant = env && std::char_traits<char>::length(env) == 4 ? env : default_traversal_constant();
    }
    return *g_settings;
}
}  // namespace

const char* default_traversal_constant() { return "PVNS"; }

nat2_settings_t nat2_settings() {
    std::lock_guard lock(g_m);
    // Returns a copy, so callers read it without holding g_m.
    return locked();
}

void set_nat2_settings(nat2_settings_t s) {
    if (s.tsx_constant.size() != 4) s.tsx_constant = default_traversal_constant();
    std::lock_guard lock(g_m);
    // locked() builds the settings first if needed, so this assignment replaces them, environment
    // overrides included.
    locked() = std::move(s);
}

void nat_log(int level, const char* sender, const char* fmt, ...) {
    // The environment level is read once, at the first call. If it is unset, it is -1, which lets
    // no message through by itself.
    static const int env_level = [] {
        const char* e = std::getenv("PAVO_NAT_LOG_LEVEL");
        return e ? std::atoi(e) : -1;
    }();
    // A message is printed when its level is at or below either bound. For example, with log_level
    // 1 and an environment level of 3, a level-2 message is printed.
    if (level > nat2_settings().log_level && level > env_level) return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 511 characters.
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "%s: %s\n", sender, line);
}
