#include "videokit_device/settings.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

std::string env_or_default_word() {
    const char* env = std::getenv("PAVO_DEVICE_DIGEST_WORD");
    return env && *env ? env : default_device_digest_word();
}

// Made on first use and never destroyed: the kit's threads, which are never
// joined, may still read the settings while exit() destroys the statics.
device_settings_t& settings_store() {
    static auto* s = new device_settings_t([] {
        device_settings_t d;
        d.digest_word = env_or_default_word();
        return d;
    }());
    return *s;
}

}  // namespace

const char* default_device_digest_word() {
    return "kvtrlx";
}

device_settings_t device_settings() {
    std::lock_guard<std::mutex> lock(settings_mutex());
    return settings_store();
}

void set_device_settings(device_settings_t settings) {
    if (settings.digest_word.empty()) settings.digest_word = env_or_default_word();
    std::lock_guard<std::mutex> lock(settings_mutex());
    settings_store() = std::move(settings);
}
