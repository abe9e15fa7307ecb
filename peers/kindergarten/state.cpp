// The data set behind the five hosts: records as the service shapes them, sessions, stored
// objects and upload tokens. What each host answers is in routes*.cpp.
#include "routes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>

namespace peers::kindergarten::detail {

State::State(Json data, std::set<std::string> demoMediaKeys, DataContext ctx)
    : data_(std::move(data)), demoKeys_(std::move(demoMediaKeys)), ctx_(std::move(ctx)) {}

// ---------------------------------------------------------------------------------------
// Lookups and record shapes

Json* State::findBy(const char* list, const char* key, const std::string& value) {
    // Returns the first item whose key, read as text, equals the value, or nullptr when the list
    // is missing or not an array; the pointer refers into data_, so later changes to that list can
    // leave it stale.
    auto it = data_.find(list);
    if (it == data_.end() || !it->is_array()) return nullptr;
    for (Json& item : *it)
        if (text(item, key) == value) return &item;
    return nullptr;
}

const Json* State::findBy(const char* list, const char* key, const std::string& value) const {
    // The const overload reuses the non-const search, which only reads.
    return const_cast<State*>(this)->findBy(list, key, value);
}

Json* State::accountByName(const std::string& name) {
    // An empty name returns nullptr without searching.
    return name.empty() ? nullptr : findBy("accounts", "account_name", name);
}

int64_t State::schoolId() const {
    // Takes mutex_ itself, unlike the lookup helpers such as findBy and list, which take no lock.
    std::lock_guard lock(mutex_);
    return data_["school"]["school_id"].get<int64_t>();
}

Json& State::list(const char* name) {
    // Repairs a missing or non-array entry into an empty array, so handlers can iterate and push
    // without checks; any non-array value stored under that name is replaced.
    if (!data_.contains(name) || !data_[name].is_array()) data_[name] = Json::array();
    return data_[name];
}

std::vector<Json> State::classFilter(const Call& c, std::vector<Json> items) {
    auto cls = queryInt(c, "class_id");
    if (!cls) return items;
    std::vector<Json> out;
    for (Json& item : items)
        if (integer(item, "class_id") == *cls || integer(item, "class_id") <= 0) out.push_back(std::move(item));
    return out;
}

Json& State::childOf(const std::string& childId) {
    Json* child = findBy("children", "child_id", childId);
    // Callers may call childOf only for this check and ignore the reference it returns.
    if (!child) failWith(404, 404, "no such child");
    return *child;
}

// The matching items are returned as copies, so changing them does not change data_.
std::vector<Json> State::byChild(const char* name, const char* key, const std::string& childId) {
    std::vector<Json> out;
    for (const Json& item : list(name))
        if (text(item, key) == childId) out.push_back(item);
    return out;
}

Reply State::deleteChildRecord(const char* name, const std::string& idSegment, const std::string& childId) {
    int64_t id = pathInt(idSegment);
    Json& items = list(name);
    for (auto it = items.begin(); it != items.end(); ++it)
        if (integer(*it, "id") == id && text(*it, "topic") == childId) {
            // The function returns straight after erase, so the invalidated iterator is never
            // advanced.
            items.erase(it);
            return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
        }
    failWith(404, 404, "no such record");
}

Json State::parentRecord(const Json& p) const {
    Json out;
    // "parent_id" is always present, as text, even when empty, and "school_id" always comes from
    // the school record; the other keys are copied only when present.
    out["parent_id"] = text(p, "parent_id");
    out["school_id"] = data_["school"]["school_id"];
    for (const char* key : {"name", "phone", "portrait", "gender", "birthday", "timestamp", "member_status", "status",
                            "company", "created_at", "id"})
        if (p.contains(key)) out[key] = p[key];
    return out;
}

Json State::childRecord(const Json& c) const {
    Json out;
    for (const char* key : {"child_id", "name", "nick", "birthday", "gender", "portrait", "class_id"})
        if (c.contains(key)) out[key] = c[key];
    std::string className;
    // The class name is looked up from "classes" and is empty when the class is unknown; the
    // timestamp defaults to 0.
    if (const Json* cls = findBy("classes", "class_id", text(c, "class_id"))) className = text(*cls, "name");
    out["class_name"] = className;
    out["timestamp"] = c.value("timestamp", Json(0));
    out["school_id"] = data_["school"]["school_id"];
    for (const char* key : {"address", "status", "created_at", "id"})
        if (c.contains(key)) out[key] = c[key];
    return out;
}

Json State::relationshipRecord(const Json& r) const {
    Json out;
    out["id"] = r["id"];
    out["relationship"] = text(r, "relationship");
    out["card"] = text(r, "card");
    // Nested parent and child records are added only when they are found, so either key may be
    // absent.
    if (const Json* p = findBy("parents", "parent_id", text(r, "parent_id"))) out["parent"] = parentRecord(*p);
    if (const Json* c = findBy("children", "child_id", text(r, "child_id"))) out["child"] = childRecord(*c);
    return out;
}

Json State::employeeRecord(const Json& e) const {
    Json out;
    for (const char* key : {"id", "uid", "name", "phone", "gender", "workgroup", "workduty", "portrait", "birthday"})
        if (e.contains(key)) out[key] = e[key];
    out["school_id"] = data_["school"]["school_id"];
    for (const char* key : {"login_name", "timestamp", "status", "privilege_group", "created_at"})
        if (e.contains(key)) out[key] = e[key];
    return out;
}

// ---------------------------------------------------------------------------------------
// Sessions, accounts, media store

std::string State::newSessionLocked(const std::string& account) {
    // Called with mutex_ already held, as openSession does.
    std::string value = randomHex(16);
    sessions_[value] = account;
    return value;
}

std::string State::openSession(const std::string& account) {
    std::lock_guard lock(mutex_);
    // The result is a ready "name=value" cookie pair.
    return std::string(KindergartenPeer::sessionCookieName()) + "=" + newSessionLocked(account);
}

void State::expireSessions() {
    std::lock_guard lock(mutex_);
    // Every session is dropped, so cookies handed out earlier resolve to no account afterwards.
    sessions_.clear();
}

std::string State::sessionAccount(const std::string& cookieHeader) const {
    std::lock_guard lock(mutex_);
    const std::string name = KindergartenPeer::sessionCookieName();
    size_t pos = 0;
    // The header is split on ";" with leading spaces trimmed and the cookie name compared exactly;
    // a value of the right name that is no known session is skipped, and the search goes on to
    // later pairs.
    while (pos < cookieHeader.size()) {
        size_t end = cookieHeader.find(';', pos);
        if (end == std::string::npos) end = cookieHeader.size();
        std::string item = cookieHeader.substr(pos, end - pos);
        size_t b = item.find_first_not_of(' ');
        if (b != std::string::npos) item = item.substr(b);
        size_t eq = item.find('=');
        if (eq != std::string::npos && item.substr(0, eq) == name) {
            auto it = sessions_.find(item.substr(eq + 1));
            if (it != sessions_.end()) return it->second;
        }
        pos = end + 1;
    }
    // An empty string means no known session was found.
    return {};
}

std::vector<DemoAccount> State::accounts() const {
    std::lock_guard lock(mutex_);
    std::vector<DemoAccount> out;
    // Each demo account gets the school id from the school record.
    for (const Json& a : data_["accounts"])
        out.push_back(DemoAccount{text(a, "account_name"), text(a, "password"), text(a, "access_token"),
                                  text(a, "member_status"), text(a, "parent_id"),
                                  data_["school"]["school_id"].get<int64_t>()});
    return out;
}

std::string State::code(const char* name) const {
    std::lock_guard lock(mutex_);
    // A missing "codes" object reads as empty.
    return text(data_.value("codes", Json::object()), name);
}

std::optional<std::string> State::storedObject(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(key);
    if (it == objects_.end()) return std::nullopt;
    // Only the bytes are returned; the stored content type is not part of the result.
    return it->second.bytes;
}

void State::putObject(const std::string& key, std::string bytes, const std::string& contentType) {
    std::lock_guard lock(mutex_);
    objects_[key] = Object{std::move(bytes), contentType};
    // Removes the cached resized variants of this key, those whose cache keys start with key +
    // "?": for key "a/b", "a/b?w=100" goes but "a/bc" stays, and the loop stops at the first key
    // without the prefix.
    for (auto it = resizedCache_.lower_bound(key + "?"); it != resizedCache_.end() && it->first.rfind(key + "?", 0) == 0;)
        it = resizedCache_.erase(it);
}

std::string State::issueUploadToken(const std::string& key) {
    std::lock_guard lock(mutex_);
    // The token remembers which object key it may upload to.
    std::string token = "up-" + randomHex(12);
    uploadTokens_[token] = key;
    return token;
}

std::string State::snapshot() const {
    std::lock_guard lock(mutex_);
    // Indented by two spaces.
    return data_.dump(2);
}

}  // namespace peers::kindergarten::detail
