// A simulated media-storage host on loopback: multipart uploads checked field by field, and
// downloads with byte ranges, plain or over TLS with a certificate made at start.
//
// It has its own HTTP and multipart code; nothing of the client is linked. Fault switches cut a
// download after N body bytes, answer gzip, or ignore ranges.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace peers::messaging {

struct StorageSettings {
    std::string host = "127.0.0.1";
    uint16_t port = 0;               // 0: a free port
    bool tls = false;                // downloads and uploads over TLS
    std::string tls_name = "localhost";  // the certificate's host name (subject and DNS name)
};

struct StorageFaults {
    int64_t cut_after = -1;       // >= 0: the next download closes after this many body bytes
    bool accept_ranges = true;    // "Accept-Ranges: bytes" and Range answered with 206
    bool ignore_range = false;    // a ranged request gets 200 and the whole file
    enum Gzip { kNever, kWhenAccepted, kAlways } gzip = kNever;  // body compressed with gzip
    int upload_status = 0;        // non-zero: uploads are answered with this status
};

// One request the host answered.
struct StorageRequest {
    std::string method;
    std::string path;
    std::string range;             // the Range header, when sent
    std::string accept_encoding;   // the Accept-Encoding header, when sent
    int status = 0;                // the status answered
    // Uploads: the form fields as the host read them.
    std::string token, key, filename, content_type;
    size_t file_size = 0;
};

class StorageHost {
public:
    explicit StorageHost(StorageSettings settings = {});
    ~StorageHost();
    StorageHost(const StorageHost&) = delete;
    StorageHost& operator=(const StorageHost&) = delete;

    bool start();
    void stop();
    const std::string& error() const;
    uint16_t port() const;
    std::string endpoint() const;  // "host:port"
    // "http://host:port/" + the key percent-encoded ("https://<tls_name>:port/..." with TLS).
    std::string url_of(const std::string& key) const;
    // The certificate of the TLS host in PEM (its own trust anchor); empty without TLS.
    std::string certificate_pem() const;

    // A new upload token the host accepts.
    std::string issue_token();
    // Files by key: stored by uploads, or put by tests.
    void put(const std::string& key, const std::string& bytes);
    std::optional<std::string> file(const std::string& key) const;

    void set_faults(const StorageFaults& faults);
    std::vector<StorageRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace peers::messaging
