// The update check: one GET of "/Update.aspx" on the update server, carrying
// the client type, its version, optionally its OS and an MD5 digest keyed
// with the update-query key; the XML answer becomes one _ZRUpdateInfo.
// It only reports: nothing it names is fetched, installed or run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "videokit_runtime/callback.h"
#include "videokit_runtime/object.h"

namespace websvc {

// 1085 bytes, byte-packed. Texts are NUL-terminated and cut to their width - 1.
// The record owns its file list (FileCount entries of 512 bytes: name[256],
// text[256]); a copy takes the list over and leaves the source without one.
#pragma pack(push, 1)
struct _ZRUpdateInfo {
    char Name[256];
    char Version[20];
    int32_t Importance;
    int32_t PackageType;
    uint8_t ForceUpdate;
    char ReleaseDate[20];
    char ReleaseNotes[256];
    char License[256];
    char Message[256];
    mutable char* Files;
    mutable int32_t FileCount;

    _ZRUpdateInfo();
    _ZRUpdateInfo(const _ZRUpdateInfo& o);
    _ZRUpdateInfo& operator=(const _ZRUpdateInfo& o);
    ~_ZRUpdateInfo();
};
#pragma pack(pop)

// Called on the network strand, or on the callback's own strand with a copy
// of the record (the copy takes the file list over).
using update_result = bas::callback<void(int, _ZRUpdateInfo)>;

// A kit object ("uid.impl.server.updatesvc", see registry.h).
class UpdateSvc_t : public bio_base_t<UpdateSvc_t> {
public:
    UpdateSvc_t();
    virtual ~UpdateSvc_t();
    UpdateSvc_t(const UpdateSvc_t&) = delete;
    UpdateSvc_t& operator=(const UpdateSvc_t&) = delete;

    // Starts one query; a query still running is closed first (it answers
    // 0x40800001). The callback gets exactly one result, on the network strand.
    // A host given as "https://name" is asked over TLS with the web-service
    // transport's checks (certificate, the settings' extra CA, host name);
    // "http://name" or a bare name over plain TCP.
    void get_update_info(const char* host, uint16_t port, int ctype, const char* version, const char* os, update_result cb);
    // What the last query's search for its reply header's end has read over
    // all its receives, in bytes (for tests): read it once that query has
    // answered.
    uint64_t header_bytes_searched() const;

    struct query;

private:
    std::shared_ptr<query> current_;
};

// Finds the end of an update reply's header as the reply grows: the first
// "Content-Length", then the first blank line (CR LF CR LF) after it. Each
// call reads only what came since the last, and the few bytes before it
// that a match may start in.
struct update_header_search {
    static constexpr size_t npos = static_cast<size_t>(-1);
    // Searches `reply`, the reply so far (it only grows between calls), and
    // adds the bytes this call read to `searched`; true once both are found,
    // at name_at and end_at.
    bool find(const std::string& reply, uint64_t& searched);
    size_t name_at = npos;
    size_t end_at = npos;

private:
    size_t name_from = 0;  // where the next search for the name starts
    size_t end_from = 0;   // and for the blank line, once the name is found
};

// Reads an update answer body into `r` (fields cut to their width - 1):
// 0, 0x40800011 for an empty Files element, or for a body that is not XML
// the number it starts with.
int read_update_answer(const std::string& body, _ZRUpdateInfo& r);

// "GET /Update.aspx?..." request text; false when a value holds a character
// that would break the request (control characters, space).
bool update_request(const std::string& host, uint16_t port, int ctype, const std::string& version, const std::string& os,
                    const std::string& key, std::string& out);

}  // namespace websvc
