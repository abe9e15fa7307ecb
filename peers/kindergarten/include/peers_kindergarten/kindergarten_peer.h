// The kindergarten service and the hosts around it, simulated over HTTPS on loopback.
//
// One peer runs five hosts, each on its own port with the same server certificate:
//   Service       the kindergarten REST service (session cookie required on most calls)
//   Upload        the media-storage upload host (multipart POST "/")
//   Download      the media-storage download host (GET "/<key>", "?imageView2/..." variants)
//   Lookup        the application-store lookup host (POST "/lookup")
//   Distribution  the app-distribution service ("/apps/latest/<id>?api_token=...")
//
// Tests start it in-process on free ports, read the request log and switch faults on
// per path. The demo data set lives in demo_data.json next to this library.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "peers_kindergarten/test_ca.h"

namespace peers::kindergarten {

enum class Host { Service, Upload, Download, Lookup, Distribution };
constexpr int kHostCount = 5;
const char* hostName(Host host);  // "service", "upload", "download", "lookup", "distribution"

struct PeerSettings {
    std::string bindAddress = "127.0.0.1";
    // Ports per host; 0 picks a free port.
    uint16_t servicePort = 0;
    uint16_t uploadPort = 0;
    uint16_t downloadPort = 0;
    uint16_t lookupPort = 0;
    uint16_t distributionPort = 0;
    // Server certificate and key (PEM). Required: see issueServerCert().
    std::string certPath;
    std::string keyPath;
    // Host name used in the addresses the peer hands out (media links in the data).
    std::string publicHost = "127.0.0.1";
    // Demo data file; empty uses the built-in copy of demo_data.json.
    std::string dataFile;
    // Anchor of the relative times in the data ("@-3 08:05"), milliseconds since 1970.
    // 0 means the time of start().
    int64_t referenceTimeMs = 0;
    // Worker threads per host.
    int threadsPerHost = 6;
    // Largest accepted request body.
    size_t maxBodyBytes = 64u << 20;
    // When set, service requests without the "versioncode" and "source"
    // headers are answered 400 (and logged as such).
    bool requireClientHeaders = false;
};

struct LoggedPart {
    std::string name;         // form field name
    std::string filename;     // empty for plain fields
    std::string contentType;  // as sent, may be empty
    std::string value;        // the part's bytes
};

struct LoggedRequest {
    Host host = Host::Service;
    std::string method;
    std::string target;   // raw request target as received (path and query, still encoded)
    std::string rawPath;  // target up to "?" (still encoded)
    std::string path;     // rawPath with each segment percent-decoded
    std::string query;    // raw query after "?" (empty when none)
    std::vector<std::pair<std::string, std::string>> queryItems;  // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;     // sorted by name
    std::string body;                                              // raw body (empty for multipart)
    std::vector<LoggedPart> parts;                                 // multipart parts, in order
    int status = 0;                                                // status answered
    bool hasSession = false;                                       // carried a valid session cookie

    // First header with this name (case-insensitive), or empty.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // First query value for the key, or nullopt.
    std::optional<std::string> queryValue(const std::string& key) const;
    std::vector<std::string> partNames() const;
};

// A fault answered instead of (or on top of) the normal reply. Unset fields keep the
// normal reply's value; a status or body set alone replaces the whole reply.
struct Fault {
    std::optional<int> status;
    std::optional<std::string> body;
    std::optional<std::string> contentType;  // also replaces the normal reply's type
    std::chrono::milliseconds delay{0};      // before answering
    int times = -1;                          // how many requests it hits; -1: until cleared
};

// One demo account, as the data set defines it (for tests that sign in).
struct DemoAccount {
    std::string accountName;  // phone number
    std::string password;
    std::string accessToken;
    std::string memberStatus;  // "free" or "paid"
    std::string parentId;
    int64_t schoolId = 0;
};

class KindergartenPeer {
public:
    explicit KindergartenPeer(PeerSettings settings);
    ~KindergartenPeer();
    KindergartenPeer(const KindergartenPeer&) = delete;
    KindergartenPeer& operator=(const KindergartenPeer&) = delete;

    // Loads the data, binds every host and starts serving. Throws std::runtime_error.
    void start();
    // Stops every host and waits for its threads. Also run by the destructor.
    void stop();

    uint16_t port(Host host) const;
    // "https://<publicHost>:<port>" of the host.
    std::string baseUrl(Host host) const;

    // Request log, oldest first.
    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests(Host host) const;
    std::optional<LoggedRequest> lastRequest(Host host, const std::string& path = {}) const;
    void clearLog();
    // Waits (bounded) until `count` logged requests satisfy `match`; true when they did.
    bool waitForRequests(const std::function<bool(const LoggedRequest&)>& match, size_t count,
                         std::chrono::milliseconds timeout) const;

    // Fault switches. `method` "" matches any method; `path` is the decoded path, or a
    // prefix when it ends with "*".
    void setFault(Host host, const std::string& method, const std::string& path, Fault fault);
    void clearFault(Host host, const std::string& method, const std::string& path);
    void clearFaults();

    // Sessions: forget every session, so the next service call answers 401.
    void expireSessions();
    // A valid session cookie ("name=value") for the account, as if it had signed in.
    std::string openSession(const std::string& accountName);
    static const char* sessionCookieName();  // "PAVOSESSION"

    // Demo accounts of the loaded data.
    std::vector<DemoAccount> accounts() const;
    int64_t schoolId() const;
    // The current value of the SMS and invitation codes the peer accepts.
    std::string smsCode() const;
    std::string invitationCode() const;

    // Media storage.
    std::optional<std::string> storedObject(const std::string& key) const;
    void putObject(const std::string& key, std::string bytes, const std::string& contentType);
    // An upload token for `key`, as "/ws/fileToken" issues it.
    std::string issueUploadToken(const std::string& key);

    // Everything the service holds now, as JSON text (for diagnostics).
    std::string dataSnapshot() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace peers::kindergarten
