// A simulated update server: answers "GET /Update.aspx?ctype=..&version=..
// [&os=..]&hash=.." with an XML description of the newest release, after
// checking the hash with its own digest of "<ctype>-<version>-<key>".
// The key comes from PAVO_UPDATE_KEY or the same compiled-in default as the
// client's. Serves one connection at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace peers::videoplatform {

struct update_file_t {
    std::string name, text;
};

struct release_t {
    std::string name, version, release_date, notes, license, message;
    int importance = 1, package_type = 0;
    std::string force_update = "false";
    std::vector<update_file_t> files;
};

enum class update_mode {
    offer,         // the release, with its Files
    none,          // the current version only, no Files element
    empty_files,   // a Files element without children
    malformed,     // a body that is not XML
    silent,        // accepts and never answers
    huge_length,   // announces a Content-Length far beyond any cap
    status_404,
};

struct update_request_t {
    std::string line;  // the request line
    std::string header;
    std::string ctype, version, os, hash;
    bool hash_ok = false;
};

class update_peer {
public:
    explicit update_peer(release_t release);
    ~update_peer();
    update_peer(const update_peer&) = delete;
    update_peer& operator=(const update_peer&) = delete;

    uint16_t port() const;
    void set_mode(update_mode mode);
    std::vector<update_request_t> requests() const;

    // Upper-case hex MD5 of "<ctype>-<version>-<key>" with the peer's key.
    static std::string expected_hash(const std::string& ctype, const std::string& version);

    struct impl;

private:
    std::unique_ptr<impl> d_;
};

}  // namespace peers::videoplatform
