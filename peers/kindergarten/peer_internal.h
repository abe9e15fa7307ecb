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

class State;
struct Route;

// Where a route's pattern is matched (the route table is in routes.cpp).
enum class Scope {
    Account,  // whole path, matched before anything else (sign-in and account)
    Service,  // whole path, matched after the school paths
    School,   // the segments after "/kindergarten/<school>/"
    Api,      // the segments after "/api/<version>/kindergarten/<school>/", for one version
};

// What a route handler gets besides the call: the school of the data set and the path segments
// its pattern was matched against.
struct RouteArgs {
    int64_t school = 0;
    const std::vector<std::string>& seg;
};
using RouteHandler = Reply (State::*)(const Call&, const RouteArgs&);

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

    // The service's routes, by domain, in the order they are matched.
    static const std::vector<Route>& routes();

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

    // The first route of the scope (and API version) that matches answers; none when none does.
    std::optional<Reply> route(Scope scope, const std::string& version, const Call& c, const RouteArgs& args);

    // Route handlers by domain (routes_<domain>.cpp).
    // account
    Reply checkPhone(const Call& c, const RouteArgs& a);
    Reply login(const Call& c, const RouteArgs& a);
    Reply bind(const Call& c, const RouteArgs& a);
    Reply changePassword(const Call& c, const RouteArgs& a);
    Reply sendVerificationCode(const Call& c, const RouteArgs& a);
    Reply checkVerificationCode(const Call& c, const RouteArgs& a);
    Reply resetPassword(const Call& c, const RouteArgs& a);
    Reply feedback(const Call& c, const RouteArgs& a);
    Reply inviteByCode(const Call& c, const RouteArgs& a);
    Reply acceptInvitation(const Call& c, const RouteArgs& a);
    // people
    Reply relationships(const Call& c, const RouteArgs& a);
    Reply updateChild(const Call& c, const RouteArgs& a);
    Reply updateParent(const Call& c, const RouteArgs& a);
    Reply bindCard(const Call& c, const RouteArgs& a);
    Reply classManagers(const Call& c, const RouteArgs& a);
    Reply employees(const Call& c, const RouteArgs& a);
    Reply sender(const Call& c, const RouteArgs& a);
    Reply videoMembers(const Call& c, const RouteArgs& a);
    Reply videoMember(const Call& c, const RouteArgs& a);
    Reply classChatGroup(const Call& c, const RouteArgs& a);
    // school day
    Reply schoolConfig(const Call& c, const RouteArgs& a);
    Reply schoolDetail(const Call& c, const RouteArgs& a);
    Reply cookbooks(const Call& c, const RouteArgs& a);
    Reply assignments(const Call& c, const RouteArgs& a);
    Reply classes(const Call& c, const RouteArgs& a);
    Reply classSchedule(const Call& c, const RouteArgs& a);
    Reply dailyLog(const Call& c, const RouteArgs& a);
    Reply news(const Call& c, const RouteArgs& a);
    Reply newsReaders(const Call& c, const RouteArgs& a);
    Reply busLocation(const Call& c, const RouteArgs& a);
    // growth history
    Reply assessments(const Call& c, const RouteArgs& a);
    Reply historyRecords(const Call& c, const RouteArgs& a);
    Reply shareHistoryRecord(const Call& c, const RouteArgs& a);
    Reply sharedPage(const Call& c, const RouteArgs& a);
    // messages
    Reply topicMessages(const Call& c, const RouteArgs& a);
    Reply conversation(const Call& c, const RouteArgs& a);
    // offers
    Reply activities(const Call& c, const RouteArgs& a);
    Reply contractors(const Call& c, const RouteArgs& a);
    Reply contractorActivities(const Call& c, const RouteArgs& a);
    Reply enrollment(const Call& c, const RouteArgs& a);
    Reply enroll(const Call& c, const RouteArgs& a);
    // media storage
    Reply fileToken(const Call& c, const RouteArgs& a);

    // Lists of the data set (made empty lists when missing) and lookups the handlers share.
    Json& list(const char* name);
    // Items of the "class_id" query's class, and those of no class; all without the query.
    std::vector<Json> classFilter(const Call& c, std::vector<Json> items);
    Json& childOf(const std::string& childId);  // fails with 404 for an unknown child
    std::vector<Json> byChild(const char* name, const char* key, const std::string& childId);
    // Removes the record with the id of the path segment from the child's records in the list.
    Reply deleteChildRecord(const char* name, const std::string& idSegment, const std::string& childId);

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
    std::map<std::string, int64_t> inviteSentAt_;        // invitee -> wall ms of the last code
    std::map<std::string, Json> shares_;                 // share token -> post
    int64_t nextId_ = 100000;
    int busTicks_ = 0;
    std::map<std::string, int64_t> busQuestions_;  // per child, for the planned refusals
};

}  // namespace peers::kindergarten::detail
