// Internals shared by the peer's source files.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "peers_kindergarten/kindergarten_peer.h"

namespace peers::kindergarten::detail {

using Json = nlohmann::ordered_json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// One request as the handlers see it.
struct Call {
    Host host = Host::Service;
    std::string method;
    std::string path;                   // decoded
    std::vector<std::string> segments;  // decoded path segments, without empty ones
    std::string rawQuery;
    Pairs query;  // decoded, in order
    std::string body;
    std::string contentType;
    std::vector<LoggedPart> parts;
    bool multipart = false;
    std::string sessionAccount;  // account of a valid session cookie, or empty
};

struct Reply {
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;
    Pairs headers;
};

Reply jsonReply(int status, const Json& body);
Reply errorReply(int status, int errorCode, const std::string& message);

// A failure that ends a handler with the given reply.
struct HttpError {
    Reply reply;
};

std::string percentDecode(const std::string& text, bool plusIsSpace);
Pairs parseQuery(const std::string& rawQuery);
std::string randomHex(size_t bytes);
int64_t wallClockMs();

// Demo data loading: "@D HH:MM" times, host placeholders, generated card swipes.
struct DataContext {
    int64_t referenceMs = 0;
    std::string mediaBase;
    std::string serviceBase;
    std::string distributionBase;
};
Json loadDemoData(const std::string& text, const DataContext& ctx, std::set<std::string>* mediaKeys);
std::string builtinDemoData();
std::string builtinDemoVideo();

// Media helpers (Qt image classes).
std::string makeDemoImage(const std::string& key, int width, int height);
// Resized variant for a "imageView2/<mode>/w/<W>/h/<H>" query; nullopt when the
// bytes are no image (the caller then serves the original).
std::optional<std::pair<std::string, std::string>> resizedImage(const std::string& bytes, const std::string& query);
std::string sniffContentType(const std::string& key, const std::string& bytes);

// The state behind all five hosts. Every public operation locks the state.
class State {
public:
    State(Json data, std::set<std::string> demoMediaKeys, DataContext ctx);

    Reply handle(const Call& call);

    std::string sessionAccount(const std::string& cookieHeader) const;
    std::string openSession(const std::string& account);
    void expireSessions();

    std::vector<DemoAccount> accounts() const;
    int64_t schoolId() const;
    std::string code(const char* name) const;
    std::optional<std::string> storedObject(const std::string& key) const;
    void putObject(const std::string& key, std::string bytes, const std::string& contentType);
    std::string issueUploadToken(const std::string& key);
    std::string snapshot() const;

private:
    struct Object {
        std::string bytes;
        std::string contentType;
    };

    Reply service(const Call& c);
    Reply upload(const Call& c);
    Reply download(const Call& c);
    Reply lookup(const Call& c);
    Reply distribution(const Call& c);

    // service areas
    Reply account(const Call& c, bool& handled);
    Reply school(const Call& c, int64_t school, const std::vector<std::string>& rest, bool v2);

    Json parentRecord(const Json& p) const;
    Json childRecord(const Json& c) const;
    Json relationshipRecord(const Json& r) const;
    Json employeeRecord(const Json& e) const;
    Json* findBy(const char* list, const char* key, const std::string& value);
    const Json* findBy(const char* list, const char* key, const std::string& value) const;
    Json* accountByName(const std::string& name);
    std::string newSessionLocked(const std::string& account);

    mutable std::mutex mutex_;
    Json data_;
    std::set<std::string> demoKeys_;
    DataContext ctx_;
    std::map<std::string, std::string> sessions_;        // cookie value -> account
    std::map<std::string, std::string> uploadTokens_;    // token -> key
    std::map<std::string, Object> objects_;              // key -> stored object
    std::map<std::string, std::string> resizedCache_;    // key?query -> bytes
    std::map<std::string, int64_t> smsSentAt_;           // phone -> wall ms
    std::map<std::string, std::string> invitedPhones_;   // invitee -> host
    std::map<std::string, Json> shares_;                 // share token -> post
    int64_t nextId_ = 100000;
    int busTicks_ = 0;
};

}  // namespace peers::kindergarten::detail
