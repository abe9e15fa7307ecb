// Settings and clock of the messaging connection layer.
//
// Every value has a compiled-in default. A settings file ("key = value" lines, read by
// loadNetSettingsFile) and environment variables (applied by netSettingsFromEnvironment) override
// them; tests set a whole NetSettings through setNetSettings. The scramble table and the time
// limits are our own choices shared with the simulated messaging service.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Corvane {

using ScrambleTable = std::array<std::uint8_t, 8>;

struct NetSettings {
    // Body scramble table shared with the messaging server ("scramble", PAVO_QMTP_SCRAMBLE:
    // 16 hexadecimal digits).
    ScrambleTable scramble = {0x7A, 0x1C, 0xE5, 0x39, 0xB2, 0x4D, 0x86, 0xF0};
    // Largest body accepted from the server ("max_packet", PAVO_QMTP_MAX_PACKET); a larger
    // announced length ends the line as lost.
    std::uint32_t maxPacketSize = 16u << 20;

    // Navigation endpoint: host name or dotted address, and port ("navi_endpoint",
    // PAVO_NAVI_ENDPOINT: "host[:port]").
    std::string naviHost = "127.0.0.1";
    int naviPort = 80;
    // Send/receive/connect limit of one navigation exchange, in milliseconds ("navi_timeout_ms").
    int naviTimeoutMs = 30000;
    // Validity of the navigation answer cache and of the host address cache, in seconds: a cache
    // is used while now - stamp is below the value ("navi_cache_seconds", "host_cache_seconds").
    int naviCacheSeconds = 7201;
    int hostCacheSeconds = 86401;

    // Session timers, in seconds of the connection clock.
    int pingIntervalSeconds = 180;  // "ping_interval": a ping after this long
    int pingTimeoutSeconds = 20;    // "ping_timeout": no answer this long ends the session
    int connackTimeoutSeconds = 10;  // "connack_timeout"
    int requestTimeoutSeconds = 31;  // "request_timeout": requests stay while younger
    int pingResendSeconds = 31;      // "ping_resend": an unanswered ping is not sent again sooner
    int connectTimeoutSeconds = 5;   // "connect_timeout": TCP connect, fires after value+1 s
    int connectArmSeconds = 30;      // socket time-out armed before the connect starts

    // Select loop waits, in real milliseconds ("select_timeout_ms", "large_ack_select_ms").
    int selectTimeoutMs = 1000;
    int largeAckSelectMs = 10;

    // Waits of the connection layer, in milliseconds of the connection clock.
    int replaceWaitMs = 1000;   // after stopping a record that a new connect replaces
    int redirectWaitMs = 5000;  // before a retry after a redirect
    int unansweredWaitMs = 1000;  // before reporting a loop that ended unanswered
    int maxRedirectRetries = 5;   // retries after redirects (six attempts in all)
    int duplicateConnectSeconds = 2;  // a connect this soon after the last one starts nothing
    // After a stop, the longest the line stays open for what is still queued for it (the
    // DISCONNECT behind a long message) to be sent, by the session and by the kernel.
    int closingWriteMs = 2000;

    // Media transfers. Upload host until a navigation answer names one ("upload_endpoint":
    // "host[:port]").
    std::string uploadHost = "127.0.0.1";
    int uploadPort = 80;
    // Send/receive/connect limit of one transfer step, in milliseconds ("media_timeout_ms").
    int mediaTimeoutMs = 60000;
    // Largest download accepted; a larger announced length fails the transfer
    // ("media_max_bytes").
    std::int64_t mediaMaxBytes = 512LL << 20;
    // Certificates trusted for https downloads: a PEM file ("media_ca_file"); empty: the system's
    // default trust store. Peer certificates and host names are always checked.
    std::string mediaCaFile;

    // Texts of the CONNECT packet.
    std::string sdkVersion = "2.4.8";
    std::string willPrefix = "iOS-";
};

// Current settings (a copy). The first call applies the environment over the defaults.
NetSettings netSettings();
void setNetSettings(const NetSettings& settings);
// Defaults with the environment variables applied.
NetSettings netSettingsFromEnvironment();
// Reads "key = value" lines ('#' starts a comment) over `settings`. Unknown keys and bad values are
// reported in `error` (the first one) and leave the setting unchanged. Returns false on any error.
bool loadNetSettingsFile(const std::string& path, NetSettings& settings, std::string* error = nullptr);
// Parses 16 hexadecimal digits.
bool parseScrambleTable(const std::string& hex, ScrambleTable& out);

// Clock of the connection layer. Tests install a virtual clock; timers of the session, the socket
// time-outs, the cache stamps and the connection layer's waits all read it.
class INetClock {
public:
    virtual ~INetClock() = default;
    virtual std::int64_t NowMillis() = 0;
    std::int64_t NowSeconds() { return NowMillis() / 1000; }
    // Waits `millis`; returns early when `cancel` becomes true.
    virtual void SleepMillis(std::int64_t millis, const std::atomic<bool>* cancel) = 0;
};

class SystemNetClock : public INetClock {
public:
    std::int64_t NowMillis() override;
    void SleepMillis(std::int64_t millis, const std::atomic<bool>* cancel) override;
};

// A clock that moves only when told; SleepMillis advances it at once.
class VirtualNetClock : public INetClock {
public:
    explicit VirtualNetClock(std::int64_t startMillis = 1700000000000LL) : now_(startMillis) {}
    std::int64_t NowMillis() override { return now_.load(); }
    void SleepMillis(std::int64_t millis, const std::atomic<bool>*) override { Advance(millis); }
    void Advance(std::int64_t millis) { now_.fetch_add(millis); }
    void AdvanceSeconds(std::int64_t seconds) { Advance(seconds * 1000); }

private:
    std::atomic<std::int64_t> now_;
};

std::shared_ptr<INetClock> netClock();
// Null restores the system clock.
void setNetClock(std::shared_ptr<INetClock> clock);

// Cache stamp of the given clock time: the time broken down as UTC and read back as local time.
std::int64_t netCacheTimestamp(std::int64_t unixSeconds);

}  // namespace Corvane
