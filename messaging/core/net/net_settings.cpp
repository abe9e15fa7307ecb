// Settings and clock of the messaging connection layer.
#include "messaging/net_settings.h"

#include <poll.h>
#include <sys/time.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>

namespace Corvane {

namespace {

// Guards settingsStore. netSettings returns a copy under this lock, so a reader never sees a
// half-replaced settings value.
std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}

NetSettings& settingsStore() {
    // Built on first use from the settings file and the environment.
    static NetSettings s = netSettingsFromEnvironment();
    return s;
}

std::mutex& clockMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<INetClock>& clockStore() {
    // Starts as the system clock until setNetClock replaces it.
    static std::shared_ptr<INetClock> c = std::make_shared<SystemNetClock>();
    return c;
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Accepts only a whole decimal number within [min, max]. Trailing text such as "12x", an overflow
// reported by errno, or an empty text fails and leaves out unchanged.
bool parseInt(const std::string& text, long long min, long long max, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

// Splits at the last colon, and without a colon the port is 80. A bad port or an empty host fails
// and leaves host and port as they were: ":443" fails, while "h:8080" sets both.
bool parseEndpoint(const std::string& text, std::string& host, int& port) {
    std::string t = trim(text);
    std::size_t colon = t.rfind(':');
    std::string h = colon == std::string::npos ? t : t.substr(0, colon);
    int p = port;
    if (colon != std::string::npos) {
        long long v = 0;
        if (!parseInt(t.substr(colon + 1), 1, 65535, v)) return false;
        p = static_cast<int>(v);
    } else {
        p = 80;
    }
    if (h.empty()) return false;
    host = h;
    port = p;
    return true;
}

// Applies one setting; false when the key is unknown or the value invalid.
bool applySetting(NetSettings& s, const std::string& key, const std::string& value) {
    long long v = 0;
    auto intSetting = [&](int& field, long long min, long long max) {
        if (!parseInt(value, min, max, v)) return false;
        field = static_cast<int>(v);
        return true;
    };
    // A bad value leaves the table unchanged, because parseScrambleTable writes only on success.
    if (key == "scramble") return parseScrambleTable(value, s.scramble);
    if (key == "max_packet") {
        // The bounds keep the value within both uint32 and int range.
        if (!parseInt(value, 16, 0x7fffffffLL, v)) return false;
        s.maxPacketSize = static_cast<std::uint32_t>(v);
        return true;
    }
    if (key == "navi_endpoint") return parseEndpoint(value, s.naviHost, s.naviPort);
    if (key == "navi_timeout_ms") return intSetting(s.naviTimeoutMs, 1, 600000);
    if (key == "navi_cache_seconds") return intSetting(s.naviCacheSeconds, 0, 1 << 30);
    if (key == "host_cache_seconds") return intSetting(s.hostCacheSeconds, 0, 1 << 30);
    if (key == "ping_interval") return intSetting(s.pingIntervalSeconds, 1, 1 << 20);
    if (key == "ping_timeout") return intSetting(s.pingTimeoutSeconds, 1, 1 << 20);
    if (key == "connack_timeout") return intSetting(s.connackTimeoutSeconds, 1, 1 << 20);
    if (key == "request_timeout") return intSetting(s.requestTimeoutSeconds, 1, 1 << 20);
    if (key == "ping_resend") return intSetting(s.pingResendSeconds, 1, 1 << 20);
    if (key == "connect_timeout") return intSetting(s.connectTimeoutSeconds, 1, 1 << 20);
    if (key == "select_timeout_ms") return intSetting(s.selectTimeoutMs, 1, 60000);
    if (key == "large_ack_select_ms") return intSetting(s.largeAckSelectMs, 1, 60000);
    if (key == "redirect_wait_ms") return intSetting(s.redirectWaitMs, 0, 600000);
    if (key == "max_redirect_retries") return intSetting(s.maxRedirectRetries, 0, 100);
    if (key == "upload_endpoint") return parseEndpoint(value, s.uploadHost, s.uploadPort);
    if (key == "media_timeout_ms") return intSetting(s.mediaTimeoutMs, 1, 600000);
    if (key == "media_max_bytes") {
        if (!parseInt(value, 1, 1LL << 40, v)) return false;
        s.mediaMaxBytes = v;
        return true;
    }
    if (key == "media_ca_file") {
        s.mediaCaFile = trim(value);
        return true;
    }
    return false;
}

}  // namespace

// Needs exactly 16 hex digits of either case after trimming, read as 8 bytes in order; "0A" at the
// start sets table[0] to 10.
bool parseScrambleTable(const std::string& hex, ScrambleTable& out) {
    std::string t = trim(hex);
    if (t.size() != 16) return false;
    ScrambleTable table{};
    for (std::size_t i = 0; i < 8; ++i) {
        int v = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            char c = t[2 * i + k];
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        table[i] = static_cast<std::uint8_t>(v);
    }
    out = table;
    return true;
}

// File settings are applied first, and the listed environment variables then override them. An
// invalid value is ignored without any report.
NetSettings netSettingsFromEnvironment() {
    NetSettings s;
    if (const char* file = std::getenv("PAVO_MESSAGING_SETTINGS"); file && *file) {
        loadNetSettingsFile(file, s);
    }
    struct Env {
        const char* name;
        const char* key;
    };
    static const Env envs[] = {{"PAVO_QMTP_SCRAMBLE", "scramble"},
                               {"PAVO_QMTP_MAX_PACKET", "max_packet"},
                               {"PAVO_NAVI_ENDPOINT", "navi_endpoint"}};
    for (const Env& e : envs) {
        if (const char* v = std::getenv(e.name); v && *v) applySetting(s, e.key, v);
    }
    return s;
}

// Lines may carry '#' comments and may be blank; every other line must be key=value. A bad line
// does not stop loading: later lines still apply, the result is false, and error names only the
// first bad line.
bool loadNetSettingsFile(const std::string& path, NetSettings& settings, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    bool ok = true;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = trim(line);
        if (line.empty()) continue;
        std::size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? line : trim(line.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
        if (eq == std::string::npos || !applySetting(settings, key, value)) {
            if (ok && error) *error = path + ":" + std::to_string(number) + ": bad setting \"" + key + "\"";
            ok = false;
        }
    }
    return ok;
}

NetSettings netSettings() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return settingsStore();
}

void setNetSettings(const NetSettings& settings) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    settingsStore() = settings;
}

// Wall-clock milliseconds, so the value jumps when the system time is changed.
std::int64_t SystemNetClock::NowMillis() {
    timeval tv;
    ::gettimeofday(&tv, nullptr);
    return std::int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// Sleeps in polls of at most 50 ms until the deadline and returns early once cancel is set. A
// non-positive millis returns at once.
void SystemNetClock::SleepMillis(std::int64_t millis, const std::atomic<bool>* cancel) {
    std::int64_t deadline = NowMillis() + millis;
    for (;;) {
        if (cancel && cancel->load()) return;
        std::int64_t left = deadline - NowMillis();
        if (left <= 0) return;
        ::poll(nullptr, 0, static_cast<int>(left > 50 ? 50 : left));
    }
}

std::shared_ptr<INetClock> netClock() {
    std::lock_guard<std::mutex> lock(clockMutex());
    return clockStore();
}

void setNetClock(std::shared_ptr<INetClock> clock) {
    std::lock_guard<std::mutex> lock(clockMutex());
    // Passing null restores the system clock.
    clockStore() = clock ? std::move(clock) : std::make_shared<SystemNetClock>();
}

// gmtime_r breaks the time down as UTC, and mktime then reads those fields as local time. The
// result is unixSeconds shifted by the local offset, used only as a cache stamp compared with
// other stamps from here.
std::int64_t netCacheTimestamp(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm utc;
    ::gmtime_r(&t, &utc);
    utc.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&utc));
}

}  // namespace Corvane
