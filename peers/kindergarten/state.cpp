// What the five hosts answer: the kindergarten service, media storage, store lookup and
// app distribution, over one data set.
#include "peer_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>

namespace peers::kindergarten::detail {

namespace {

[[noreturn]] void failWith(int status, int errorCode, const std::string& message) {
    throw HttpError{errorReply(status, errorCode, message)};
}

std::optional<std::string> queryValue(const Call& c, const std::string& key) {
    for (const auto& [k, v] : c.query)
        if (k == key) return v;
    return std::nullopt;
}

std::optional<int64_t> parseInt(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return v;
}

// An integer query value; a value that is no integer is a bad request.
std::optional<int64_t> queryInt(const Call& c, const std::string& key) {
    auto v = queryValue(c, key);
    if (!v) return std::nullopt;
    auto n = parseInt(*v);
    if (!n) failWith(400, 400, "\"" + key + "\" must be an integer");
    return n;
}

int64_t pathInt(const std::string& segment) {
    auto n = parseInt(segment);
    if (!n) failWith(404, 404, "no such record");
    return *n;
}

Json parseBody(const Call& c, bool required = true) {
    if (c.body.empty()) {
        if (required) failWith(400, 400, "a JSON body is required");
        return Json::object();
    }
    Json body = Json::parse(c.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) failWith(400, 400, "the body is not a JSON object");
    return body;
}

std::string text(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

int64_t integer(const Json& obj, const char* key, int64_t fallback = 0) {
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
    if (it->is_string()) return parseInt(it->get<std::string>()).value_or(fallback);
    return fallback;
}

bool validMobile(const std::string& phone) {
    std::string p = phone;
    if (p.rfind("+86", 0) == 0)
        p = p.substr(3);
    else if (p.size() == 13 && p.rfind("86", 0) == 0)
        p = p.substr(2);
    return p.size() == 11 && p[0] == '1' && std::all_of(p.begin(), p.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Paging of a list: newest (or largest key) first unless `ascending`.
struct Paging {
    const char* key;         // what "from" and "to" bound
    bool ascending = false;  // order of the answer
    bool fromExclusive = false;
};

Json page(std::vector<Json> items, const Call& c, const Paging& p, bool useMost = true) {
    auto from = queryInt(c, "from");
    auto to = queryInt(c, "to");
    auto most = useMost ? queryInt(c, "most") : std::nullopt;
    std::stable_sort(items.begin(), items.end(), [&](const Json& a, const Json& b) {
        int64_t x = integer(a, p.key), y = integer(b, p.key);
        return p.ascending ? x < y : x > y;
    });
    Json out = Json::array();
    for (Json& item : items) {
        int64_t v = integer(item, p.key);
        if (from && (p.fromExclusive ? v <= *from : v < *from)) continue;
        if (to && v >= *to) continue;
        if (most && static_cast<int64_t>(out.size()) >= *most) break;
        out.push_back(std::move(item));
    }
    return out;
}

std::string htmlEscape(const std::string& s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(ch);
        }
    }
    return out;
}

bool matches(const std::vector<std::string>& segs, std::initializer_list<const char*> pattern) {
    if (segs.size() != pattern.size()) return false;
    size_t i = 0;
    for (const char* p : pattern) {
        if (std::string(p) != "*" && segs[i] != p) return false;
        ++i;
    }
    return true;
}

const std::set<std::string>& publicServicePaths() {
    static const std::set<std::string> paths = {"/checkphonenum.do", "/login.do", "/api/v1/binding", "/resetpwd.do"};
    return paths;
}

}  // namespace

State::State(Json data, std::set<std::string> demoMediaKeys, DataContext ctx)
    : data_(std::move(data)), demoKeys_(std::move(demoMediaKeys)), ctx_(std::move(ctx)) {}

// ---------------------------------------------------------------------------------------
// Lookups and record shapes

Json* State::findBy(const char* list, const char* key, const std::string& value) {
    auto it = data_.find(list);
    if (it == data_.end() || !it->is_array()) return nullptr;
    for (Json& item : *it)
        if (text(item, key) == value) return &item;
    return nullptr;
}

const Json* State::findBy(const char* list, const char* key, const std::string& value) const {
    return const_cast<State*>(this)->findBy(list, key, value);
}

Json* State::accountByName(const std::string& name) {
    return name.empty() ? nullptr : findBy("accounts", "account_name", name);
}

int64_t State::schoolId() const {
    std::lock_guard lock(mutex_);
    return data_["school"]["school_id"].get<int64_t>();
}

Json State::parentRecord(const Json& p) const {
    Json out;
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
    std::string value = randomHex(16);
    sessions_[value] = account;
    return value;
}

std::string State::openSession(const std::string& account) {
    std::lock_guard lock(mutex_);
    return std::string(KindergartenPeer::sessionCookieName()) + "=" + newSessionLocked(account);
}

void State::expireSessions() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
}

std::string State::sessionAccount(const std::string& cookieHeader) const {
    std::lock_guard lock(mutex_);
    const std::string name = KindergartenPeer::sessionCookieName();
    size_t pos = 0;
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
    return {};
}

std::vector<DemoAccount> State::accounts() const {
    std::lock_guard lock(mutex_);
    std::vector<DemoAccount> out;
    for (const Json& a : data_["accounts"])
        out.push_back(DemoAccount{text(a, "account_name"), text(a, "password"), text(a, "access_token"),
                                  text(a, "member_status"), text(a, "parent_id"),
                                  data_["school"]["school_id"].get<int64_t>()});
    return out;
}

std::string State::code(const char* name) const {
    std::lock_guard lock(mutex_);
    return text(data_.value("codes", Json::object()), name);
}

std::optional<std::string> State::storedObject(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(key);
    if (it == objects_.end()) return std::nullopt;
    return it->second.bytes;
}

void State::putObject(const std::string& key, std::string bytes, const std::string& contentType) {
    std::lock_guard lock(mutex_);
    objects_[key] = Object{std::move(bytes), contentType};
    for (auto it = resizedCache_.lower_bound(key + "?"); it != resizedCache_.end() && it->first.rfind(key + "?", 0) == 0;)
        it = resizedCache_.erase(it);
}

std::string State::issueUploadToken(const std::string& key) {
    std::lock_guard lock(mutex_);
    std::string token = "up-" + randomHex(12);
    uploadTokens_[token] = key;
    return token;
}

std::string State::snapshot() const {
    std::lock_guard lock(mutex_);
    return data_.dump(2);
}

// ---------------------------------------------------------------------------------------
// Dispatch

Reply State::handle(const Call& c) {
    try {
        switch (c.host) {
            case Host::Service: return service(c);
            case Host::Upload: return upload(c);
            case Host::Download: return download(c);
            case Host::Lookup: return lookup(c);
            case Host::Distribution: return distribution(c);
        }
    } catch (const HttpError& e) {
        return e.reply;
    } catch (const std::exception& e) {
        return errorReply(500, 500, std::string("internal error: ") + e.what());
    }
    return errorReply(404, 404, "not found");
}

Reply State::service(const Call& c) {
    const auto& s = c.segments;
    bool isPublic = publicServicePaths().count(c.path) || (s.size() == 4 && matches(s, {"ws", "verify", "phone", "*"})) ||
                    (s.size() == 2 && s[0] == "s" && c.method == "GET");
    if (!isPublic && c.sessionAccount.empty()) return errorReply(401, 401, "session expired or missing");

    std::lock_guard lock(mutex_);
    bool handled = false;
    Reply r = account(c, handled);
    if (handled) return r;

    const int64_t school = data_["school"]["school_id"].get<int64_t>();
    auto schoolAt = [&](size_t index) {
        if (s.size() <= index) return false;
        auto n = parseInt(s[index]);
        if (!n || *n != school) failWith(404, 404, "no such kindergarten");
        return true;
    };

    // "/kindergarten/<school>/..."
    if (s.size() >= 3 && s[0] == "kindergarten" && schoolAt(1))
        return this->school(c, school, std::vector<std::string>(s.begin() + 2, s.end()), false);
    // "/api/vN/kindergarten/<school>/..."
    if (s.size() >= 5 && s[0] == "api" && s[2] == "kindergarten" && schoolAt(3)) {
        std::vector<std::string> rest(s.begin() + 4, s.end());
        rest.insert(rest.begin(), s[1]);  // keep the version in front
        return this->school(c, school, rest, true);
    }
    // "/api/v2/school_config/<school>"
    if (c.method == "GET" && matches(s, {"api", "v2", "school_config", "*"}) && schoolAt(3))
        return jsonReply(200, Json{{"school_id", school}, {"config", data_.value("school_config", Json::array())}});
    // "/ws/fileToken?bucket=...&key=..."
    if (c.method == "GET" && c.path == "/ws/fileToken") {
        auto key = queryValue(c, "key");
        if (!key || key->empty()) failWith(400, 400, "\"key\" is required");
        std::string token = "up-" + randomHex(12);
        uploadTokens_[token] = *key;
        return jsonReply(200, Json{{"token", token}, {"bucket", queryValue(c, "bucket").value_or("")}, {"key", *key}});
    }
    // "/api/v5/invitation_code/<host phone>"
    if (c.method == "POST" && matches(s, {"api", "v5", "invitation_code", "*"})) {
        Json body = parseBody(c);
        std::string invitee = text(body, "invitee");
        if (!validMobile(invitee)) return jsonReply(200, Json{{"error_code", 4}, {"error_msg", "invalid invitee phone"}});
        if (accountByName(invitee) || findBy("parents", "phone", invitee))
            return errorReply(400, 8, "the invitee is already registered");
        invitedPhones_[invitee] = s[3];
        return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
    }
    // "/s/<share token>": the public page of a shared post.
    if (c.method == "GET" && s.size() == 2 && s[0] == "s") {
        auto it = shares_.find(s[1]);
        if (it == shares_.end()) {
            Reply nf;
            nf.status = 404;
            nf.contentType = "text/html; charset=utf-8";
            nf.body = "<!DOCTYPE html><html><body><p>分享已失效</p></body></html>";
            return nf;
        }
        const Json& post = it->second;
        std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                           htmlEscape(text(data_["school"], "name")) + "</title></head><body><p>" +
                           htmlEscape(text(post, "content")) + "</p>";
        for (const Json& m : post.value("medium", Json::array())) {
            if (text(m, "type") == "video")
                html += "<video controls src=\"" + htmlEscape(text(m, "url")) + "\"></video>";
            else
                html += "<img src=\"" + htmlEscape(text(m, "url")) + "\">";
        }
        html += "</body></html>";
        Reply page;
        page.contentType = "text/html; charset=utf-8";
        page.body = html;
        return page;
    }
    return errorReply(404, 404, "no such service path");
}

// Account, binding, verification and feedback.
Reply State::account(const Call& c, bool& handled) {
    handled = true;
    const auto& s = c.segments;
    const Json& school = data_["school"];

    if (c.method == "POST" && c.path == "/checkphonenum.do") {
        std::string phone = text(parseBody(c), "phonenum");
        int result = 1103;  // unknown number
        if (const Json* a = accountByName(phone))
            result = a->value("active", true) ? 1102 : 1100;
        else if (findBy("parents", "phone", phone))
            result = 1101;
        return jsonReply(200, Json{{"check_phone_result", result}, {"error_code", 0}});
    }
    if (c.method == "POST" && c.path == "/login.do") {
        Json body = parseBody(c);
        Json* a = accountByName(text(body, "account_name"));
        if (!a || text(*a, "password") != text(body, "password"))
            return jsonReply(200, Json{{"error_code", 1}, {"error_msg", "账号或密码错误"}});
        if (!a->value("active", true)) return jsonReply(200, Json{{"error_code", 2}, {"error_msg", "账号未激活"}});
        Reply r = jsonReply(200, Json{{"access_token", text(*a, "access_token")},
                                      {"account_name", text(*a, "account_name")},
                                      {"school_name", text(school, "name")},
                                      {"school_id", school["school_id"]},
                                      {"username", text(*a, "username")},
                                      {"error_code", 0}});
        r.headers.emplace_back("Set-Cookie", std::string(KindergartenPeer::sessionCookieName()) + "=" +
                                                 newSessionLocked(text(*a, "account_name")) +
                                                 "; Path=/; Secure; HttpOnly");
        return r;
    }
    if (c.method == "POST" && c.path == "/api/v1/binding") {
        Json body = parseBody(c);
        Json* a = accountByName(text(body, "phonenum"));
        if (!a || text(body, "access_token").empty() || text(body, "access_token") != text(*a, "access_token"))
            return jsonReply(200, Json{{"error_code", 1}, {"error_msg", "绑定失败"}});
        if (!a->value("active", true)) return jsonReply(200, Json{{"error_code", 2}, {"error_msg", "账号未激活"}});
        Json reply{{"access_token", text(*a, "access_token")},
                   {"username", text(*a, "username")},
                   {"account_name", text(*a, "account_name")},
                   {"school_id", school["school_id"]},
                   {"school_name", text(school, "name")},
                   {"error_code", 0},
                   {"member_status", text(*a, "member_status")}};
        if (a->contains("im_token")) reply["im_token"] = (*a)["im_token"];
        Reply r = jsonReply(200, reply);
        r.headers.emplace_back("Set-Cookie", std::string(KindergartenPeer::sessionCookieName()) + "=" +
                                                 newSessionLocked(text(*a, "account_name")) +
                                                 "; Path=/; Secure; HttpOnly");
        return r;
    }
    if (c.method == "POST" && c.path == "/changepwd.do") {
        Json body = parseBody(c);
        Json* a = accountByName(c.sessionAccount);
        if (!a || text(body, "account_name") != c.sessionAccount)
            return jsonReply(200, Json{{"error_code", 6}, {"error_msg", "只能修改自己的密码"}});
        if (text(body, "old_password") != text(*a, "password"))
            return jsonReply(200, Json{{"error_code", 5}, {"error_msg", "旧密码错误"}});
        if (text(body, "new_password").empty())
            return jsonReply(200, Json{{"error_code", 7}, {"error_msg", "新密码不能为空"}});
        (*a)["password"] = text(body, "new_password");
        (*a)["access_token"] = "token-" + randomHex(12);
        return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}, {"access_token", (*a)["access_token"]}});
    }
    if (matches(s, {"ws", "verify", "phone", "*"})) {
        const std::string& phone = s[3];
        if (c.method == "GET") {
            if (!validMobile(phone)) return jsonReply(200, Json{{"error_code", 4}, {"error_msg", "手机号码无效"}});
            int64_t now = wallClockMs();
            int64_t window = integer(data_.value("codes", Json::object()), "sms_resend_seconds", 60) * 1000;
            auto it = smsSentAt_.find(phone);
            if (it != smsSentAt_.end() && now - it->second < window)
                return errorReply(400, 3, "验证码未过期");
            smsSentAt_[phone] = now;
            return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
        }
        if (c.method == "POST") {
            Json body = parseBody(c);
            if (text(body, "phone") != phone || text(body, "code") != text(data_["codes"], "sms_code"))
                return jsonReply(200, Json{{"error_code", 1}, {"error_msg", "验证码错误"}});
            Json* a = accountByName(phone);
            return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""},
                                       {"access_token", a ? text(*a, "access_token") : std::string()}});
        }
    }
    if (c.method == "POST" && c.path == "/resetpwd.do") {
        Json body = parseBody(c);
        Json* a = accountByName(text(body, "account_name"));
        if (text(body, "authcode") != text(data_["codes"], "sms_code"))
            return jsonReply(200, Json{{"error_code", 1232}, {"error_msg", "验证码错误"}});
        if (!a) return jsonReply(200, Json{{"error_code", 5}, {"error_msg", "账号不存在"}});
        if (text(body, "new_password").empty())
            return jsonReply(200, Json{{"error_code", 5}, {"error_msg", ""}});
        (*a)["password"] = text(body, "new_password");
        return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
    }
    if (c.method == "POST" && c.path == "/feedback") {
        Json body = parseBody(c);
        if (text(body, "content").empty())
            return jsonReply(200, Json{{"error_code", 1}, {"error_msg", "反馈内容不能为空"}});
        data_["feedback"].push_back(body);
        return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
    }
    handled = false;
    return {};
}

// Everything under a school. `rest` is the path after the school; for the versioned
// "/api/vN/kindergarten/<school>/..." paths its first element is "vN".
Reply State::school(const Call& c, int64_t schoolId, const std::vector<std::string>& rest, bool v) {
    const auto& r = rest;
    const std::string& m = c.method;
    auto list = [&](const char* name) -> Json& {
        if (!data_.contains(name) || !data_[name].is_array()) data_[name] = Json::array();
        return data_[name];
    };
    auto classFilter = [&](std::vector<Json> items) {
        auto cls = queryInt(c, "class_id");
        if (!cls) return items;
        std::vector<Json> out;
        for (Json& item : items)
            if (integer(item, "class_id") == *cls || integer(item, "class_id") <= 0) out.push_back(std::move(item));
        return out;
    };
    auto childOf = [&](const std::string& childId) -> Json& {
        Json* child = findBy("children", "child_id", childId);
        if (!child) failWith(404, 404, "no such child");
        return *child;
    };
    auto byChild = [&](const char* name, const char* key, const std::string& childId) {
        std::vector<Json> out;
        for (const Json& item : list(name))
            if (text(item, key) == childId) out.push_back(item);
        return out;
    };

    if (!v) {
        // ---- "/kindergarten/<school>/..." ----
        if (m == "GET" && matches(r, {"relationship"})) {
            auto parent = queryValue(c, "parent");
            auto child = queryValue(c, "child");
            auto cls = queryInt(c, "class_id");
            Json out = Json::array();
            for (const Json& rel : list("relationships")) {
                const Json* p = findBy("parents", "parent_id", text(rel, "parent_id"));
                const Json* ch = findBy("children", "child_id", text(rel, "child_id"));
                if (parent && (!p || text(*p, "phone") != *parent)) continue;
                if (child && text(rel, "child_id") != *child) continue;
                if (cls && (!ch || integer(*ch, "class_id") != *cls)) continue;
                out.push_back(relationshipRecord(rel));
            }
            return jsonReply(200, out);
        }
        if (m == "POST" && matches(r, {"child", "*"})) {
            Json body = parseBody(c);
            Json& child = childOf(r[1]);
            for (const char* key : {"name", "nick", "birthday", "portrait", "class_name"})
                if (body.contains(key) && body[key].is_string()) child[key] = body[key];
            for (const char* key : {"gender", "class_id"})
                if (body.contains(key) && body[key].is_number_integer()) child[key] = body[key];
            child["timestamp"] = wallClockMs();
            return jsonReply(200, childRecord(child));
        }
        if (m == "POST" && matches(r, {"parent"})) {
            Json body = parseBody(c);
            Json* parent = findBy("parents", "parent_id", text(body, "parent_id"));
            if (!parent) failWith(404, 404, "no such parent");
            for (const char* key : {"name", "portrait", "birthday"})
                if (body.contains(key) && body[key].is_string()) (*parent)[key] = body[key];
            if (body.contains("gender") && body["gender"].is_number_integer()) (*parent)["gender"] = body["gender"];
            (*parent)["timestamp"] = wallClockMs();
            return jsonReply(200, parentRecord(*parent));
        }
        // "/relationship/<card>"; an empty card (a relationship without one whose
        // name changes) leaves the path ending in "/".
        if (m == "POST" && (matches(r, {"relationship", "*"}) ||
                            (matches(r, {"relationship"}) && !c.path.empty() && c.path.back() == '/'))) {
            Json body = parseBody(c);
            const std::string card = r.size() == 2 ? r[1] : std::string();
            if (!card.empty() && (card.size() != 10 || !std::all_of(card.begin(), card.end(), [](char ch) {
                                      return ch >= '0' && ch <= '9';
                                  })))
                return jsonReply(200, Json{{"error_code", 4}, {"error_msg", "未授权的卡"}});
            Json* rel = findBy("relationships", "id", std::to_string(integer(body, "id", -1)));
            if (!rel) failWith(404, 404, "no such relationship");
            for (const Json& other : list("relationships"))
                if (!card.empty() && text(other, "card") == card && other["id"] != (*rel)["id"])
                    return jsonReply(200, Json{{"error_code", 1}, {"error_msg", "该卡已被绑定"}});
            (*rel)["card"] = card;
            std::string name = text(body, "relationship");
            if (!name.empty()) (*rel)["relationship"] = name;
            Json out = relationshipRecord(*rel);
            out["error_code"] = 0;
            return jsonReply(200, out);
        }
        if (m == "GET" && matches(r, {"cookbook"})) {
            Json out = Json::array();
            for (Json cb : list("cookbooks")) {
                Json item{{"error_code", 0}, {"school_id", schoolId}};
                item.update(cb);
                out.push_back(item);
            }
            return jsonReply(200, out);
        }
        if (m == "GET" && matches(r, {"assignment"})) {
            auto items = classFilter(std::vector<Json>(list("assignments").begin(), list("assignments").end()));
            return jsonReply(200, page(std::move(items), c, Paging{"id"}));
        }
        if (m == "GET" && matches(r, {"class"})) {
            Json out = Json::array();
            for (const Json& cls : list("classes"))
                out.push_back(Json{{"school_id", schoolId}, {"class_id", cls["class_id"]}, {"name", cls["name"]}});
            return jsonReply(200, out);
        }
        if (m == "GET" && matches(r, {"class", "*", "schedule"})) {
            int64_t cls = pathInt(r[1]);
            Json out = Json::array();
            for (const Json& sc : list("schedules"))
                if (integer(sc, "class_id") == cls) {
                    Json item{{"error_code", 0}, {"school_id", schoolId}};
                    item.update(sc);
                    out.push_back(item);
                }
            return jsonReply(200, out);
        }
        if (m == "GET" && matches(r, {"class", "*", "manager"})) {
            Json out = Json::array();
            const Json managers = data_.value("class_managers", Json::object()).value(r[1], Json::array());
            for (const Json& id : managers)
                if (const Json* e = findBy("employees", "id", id.get<std::string>())) out.push_back(employeeRecord(*e));
            return jsonReply(200, out);
        }
        if (m == "GET" && matches(r, {"employee"})) {
            Json out = Json::array();
            for (const Json& e : list("employees")) out.push_back(employeeRecord(e));
            return jsonReply(200, out);
        }
        if (m == "GET" && matches(r, {"detail"})) {
            Json info = data_["school"];
            return jsonReply(200, Json{{"error_code", 0}, {"school_info", info}});
        }
        if (m == "GET" && matches(r, {"child", "*", "dailylog"})) {
            childOf(r[1]);
            return jsonReply(200, page(byChild("card_swipes", "child_id", r[1]), c, Paging{"timestamp"}));
        }
        if (m == "GET" && matches(r, {"child", "*", "assess"})) {
            childOf(r[1]);
            Json out = page(byChild("assessments", "child_id", r[1]), c, Paging{"timestamp"});
            for (Json& a : out) a["school_id"] = schoolId;
            return jsonReply(200, out);
        }
        if (matches(r, {"history", "*", "record"}) || matches(r, {"history", "*", "record", "*"})) {
            const std::string& childId = r[1];
            childOf(childId);
            if (m == "GET" && r.size() == 3)
                return jsonReply(200, page(byChild("history", "topic", childId), c, Paging{"timestamp"}, false));
            if (m == "POST" && r.size() == 3) {
                Json body = parseBody(c);
                if (!body.value("medium", Json::array()).is_array()) failWith(400, 400, "\"medium\" must be a list");
                Json post{{"id", ++nextId_},
                          {"topic", childId},
                          {"content", text(body, "content")},
                          {"timestamp", wallClockMs()},
                          {"sender", body.value("sender", Json::object())},
                          {"medium", body.value("medium", Json::array())}};
                list("history").push_back(post);
                return jsonReply(200, post);
            }
            if (m == "DELETE" && r.size() == 4) {
                int64_t id = pathInt(r[3]);
                Json& h = list("history");
                for (auto it = h.begin(); it != h.end(); ++it)
                    if (integer(*it, "id") == id && text(*it, "topic") == childId) {
                        h.erase(it);
                        return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
                    }
                failWith(404, 404, "no such record");
            }
        }
        if (m == "GET" && matches(r, {"sender", "*"})) {
            auto type = queryValue(c, "type");
            if (type == "t") {
                if (const Json* e = findBy("employees", "id", r[1])) return jsonReply(200, employeeRecord(*e));
            } else if (type == "p") {
                if (const Json* p = findBy("parents", "parent_id", r[1])) return jsonReply(200, parentRecord(*p));
            } else {
                failWith(400, 400, "\"type\" must be \"t\" or \"p\"");
            }
            failWith(404, 404, "no such sender");
        }
        if (matches(r, {"session", "*", "record"}) || matches(r, {"session", "*", "record", "*"})) {
            const std::string& childId = r[1];
            childOf(childId);
            if (m == "GET" && r.size() == 3)
                return jsonReply(200, page(byChild("topic_messages", "topic", childId), c, Paging{"timestamp"}));
            if (m == "POST" && r.size() == 3) {
                Json body = parseBody(c);
                Json msg{{"id", ++nextId_},
                         {"topic", childId},
                         {"content", text(body, "content")},
                         {"timestamp", integer(body, "timestamp", wallClockMs())},
                         {"sender", body.value("sender", Json::object())}};
                if (body.contains("media") && body["media"].is_object() && !text(body["media"], "url").empty())
                    msg["media"] = body["media"];
                list("topic_messages").push_back(msg);
                if (auto since = queryInt(c, "retrieve_recent_from")) {
                    Json out = Json::array();
                    for (const Json& t : page(byChild("topic_messages", "topic", childId), c, Paging{"timestamp"}, false))
                        if (integer(t, "timestamp") >= *since) out.push_back(t);
                    return jsonReply(200, out);
                }
                return jsonReply(200, msg);
            }
            if (m == "DELETE" && r.size() == 4) {
                int64_t id = pathInt(r[3]);
                Json& t = list("topic_messages");
                for (auto it = t.begin(); it != t.end(); ++it)
                    if (integer(*it, "id") == id && text(*it, "topic") == childId) {
                        t.erase(it);
                        return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
                    }
                failWith(404, 404, "no such record");
            }
        }
        if (m == "POST" && matches(r, {"conversation", "*"})) {
            Json body = parseBody(c);
            Json msg{{"id", ++nextId_}, {"account", r[1]}, {"content", text(body, "content")},
                     {"image", text(body, "image")}, {"timestamp", integer(body, "timestamp", wallClockMs())}};
            list("conversations").push_back(msg);
            if (auto since = queryInt(c, "retrieve_recent_from")) {
                Json out = Json::array();
                for (const Json& t : list("conversations"))
                    if (text(t, "account") == r[1] && integer(t, "timestamp") >= *since) out.push_back(t);
                return jsonReply(200, out);
            }
            return jsonReply(200, msg);
        }
        failWith(404, 404, "no such service path");
    }

    // ---- "/api/vN/kindergarten/<school>/..." (r[0] is "vN") ----
    const std::string& ver = r[0];
    std::vector<std::string> t(r.begin() + 1, r.end());
    if (ver == "v2") {
        if (m == "GET" && matches(t, {"news"})) {
            auto items = classFilter(std::vector<Json>(list("news").begin(), list("news").end()));
            Json out = page(std::move(items), c, Paging{"news_id"});
            for (Json& n : out) n["school_id"] = schoolId;
            return jsonReply(200, out);
        }
        if (matches(t, {"news", "*", "reader"}) || matches(t, {"news", "*", "reader", "*"})) {
            int64_t newsId = pathInt(t[1]);
            if (!findBy("news", "news_id", std::to_string(newsId))) failWith(404, 404, "no such notice");
            Json& readers = data_["news_readers"][std::to_string(newsId)];
            if (!readers.is_array()) readers = Json::array();
            if (m == "POST" && t.size() == 3) {
                Json body = parseBody(c);
                std::string parentId = text(body, "parent_id");
                if (parentId.empty() || !findBy("parents", "parent_id", parentId))
                    failWith(400, 400, "the reader is no parent of this school");
                if (std::find(readers.begin(), readers.end(), Json(parentId)) == readers.end()) readers.push_back(parentId);
                return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
            }
            if (m == "GET" && t.size() == 4) {
                if (std::find(readers.begin(), readers.end(), Json(t[3])) != readers.end())
                    if (const Json* p = findBy("parents", "parent_id", t[3])) return jsonReply(200, parentRecord(*p));
                failWith(404, 1, "not receipted");
            }
        }
        if (m == "GET" && matches(t, {"last_bus_location", "*"})) {
            const Json bus = data_.value("bus", Json::object()).value(t[1], Json());
            if (!bus.is_object() || bus.contains("error_code"))
                return errorReply(404, bus.is_object() ? static_cast<int>(integer(bus, "error_code")) : 1, "no position");
            Json out = bus;
            // The bus creeps along a little at every question.
            double step = 0.0004 * (busTicks_++ % 20);
            out["latitude"] = bus.value("latitude", 0.0) + step;
            out["longitude"] = bus.value("longitude", 0.0) - step / 2;
            out["child_id"] = t[1];
            out["school_id"] = schoolId;
            return jsonReply(200, out);
        }
    }
    if (ver == "v1" && m == "GET" && matches(t, {"video_member"})) {
        Json out = Json::array();
        const Json members = data_.value("video_members", Json::object());
        for (auto& [key, vm] : members.items()) {
            Json item = vm;
            item["school_id"] = schoolId;
            out.push_back(item);
        }
        return jsonReply(200, out);
    }
    if (ver == "v1" && m == "GET" && matches(t, {"video_member", "*"})) {
        const Json vm = data_.value("video_members", Json::object()).value(t[1], Json());
        if (!vm.is_object()) failWith(404, 1, "no video account");
        Json out = vm;
        out["school_id"] = schoolId;
        return jsonReply(200, out);
    }
    if (ver == "v3" && m == "POST" && matches(t, {"history", "*", "record", "*", "share"})) {
        int64_t id = pathInt(t[3]);
        for (const Json& h : list("history"))
            if (integer(h, "id") == id && text(h, "topic") == t[1]) {
                std::string token = randomHex(10);
                shares_[token] = h;
                return jsonReply(200, Json{{"error_code", 0}, {"token", token}, {"url", ctx_.serviceBase + "/s/" + token}});
            }
        failWith(404, 404, "no such record");
    }
    if (ver == "v5" && m == "POST" && matches(t, {"invitation"})) {
        Json body = parseBody(c);
        const Json to = body.value("to", Json::object());
        const Json code = body.value("code", Json::object());
        std::string phone = text(to, "phone");
        if (!validMobile(phone)) return jsonReply(200, Json{{"error_code", 4}, {"error_msg", "invalid invitee phone"}});
        if (accountByName(phone) || findBy("parents", "phone", phone)) return errorReply(400, 20, "already registered");
        if (text(code, "code") != text(data_["codes"], "invitation_code") || text(code, "phone") != phone)
            return errorReply(400, 1, "wrong invitation code");
        // The invitee joins every child of the inviting parent.
        std::string hostId = text(body.value("from", Json::object()), "parent_id");
        std::string newId = "p" + std::to_string(++nextId_);
        list("parents").push_back(Json{{"id", nextId_}, {"parent_id", newId}, {"name", text(to, "name")},
                                       {"phone", phone}, {"portrait", ""}, {"gender", 0}, {"birthday", ""},
                                       {"timestamp", wallClockMs()}, {"member_status", 0}, {"status", 1},
                                       {"company", ""}, {"created_at", wallClockMs()}});
        std::vector<std::string> children;
        for (const Json& rel : list("relationships"))
            if (text(rel, "parent_id") == hostId) children.push_back(text(rel, "child_id"));
        for (const std::string& childId : children)
            list("relationships").push_back(Json{{"id", ++nextId_}, {"parent_id", newId}, {"child_id", childId},
                                                 {"relationship", text(to, "relationship")}, {"card", ""}});
        invitedPhones_.erase(phone);
        return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
    }
    if (ver == "v7" && m == "POST" && matches(t, {"class_im_group", "*", "user"})) {
        int64_t cls = pathInt(t[1]);
        if (!findBy("classes", "class_id", std::to_string(cls))) failWith(404, 404, "no such class");
        return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}, {"group_id", "class-" + std::to_string(cls)}});
    }
    if (ver == "v4") {
        if (m == "GET" && matches(t, {"activity"}))
            return jsonReply(200, page(std::vector<Json>(list("activities").begin(), list("activities").end()), c,
                                       Paging{"id", true, true}));
        if (m == "GET" && matches(t, {"contractor"})) {
            auto category = queryInt(c, "category");
            std::vector<Json> items;
            for (const Json& ct : list("contractors"))
                if (!category || integer(ct, "category") == *category) items.push_back(ct);
            return jsonReply(200, page(std::move(items), c, Paging{"id", true, true}));
        }
        if (m == "GET" && matches(t, {"contractor", "*", "activity"})) {
            int64_t id = pathInt(t[1]);
            std::vector<Json> items;
            for (const Json& a : list("activities"))
                if (integer(a, "contractor_id") == id) items.push_back(a);
            return jsonReply(200, page(std::move(items), c, Paging{"id", true, true}));
        }
        if (m == "GET" && matches(t, {"activity", "*", "parent", "*", "enrollment"})) {
            const Json enrolled = data_.value("enrollments", Json::object()).value(t[1], Json::array());
            if (std::find(enrolled.begin(), enrolled.end(), Json(t[3])) == enrolled.end())
                failWith(404, 1, "not enrolled");
            return jsonReply(200, Json{{"error_code", 0}, {"activity_id", pathInt(t[1])}, {"parent_id", t[3]}});
        }
        if (m == "POST" && matches(t, {"activity", "*", "enrollment"})) {
            int64_t id = pathInt(t[1]);
            if (!findBy("activities", "id", std::to_string(id))) failWith(404, 404, "no such activity");
            Json body = parseBody(c);
            std::string parentId = text(body, "parent_id");
            if (parentId.empty()) failWith(400, 400, "\"parent_id\" is required");
            Json& enrolled = data_["enrollments"][t[1]];
            if (!enrolled.is_array()) enrolled = Json::array();
            if (std::find(enrolled.begin(), enrolled.end(), Json(parentId)) != enrolled.end())
                return errorReply(409, 2, "already enrolled");
            enrolled.push_back(parentId);
            return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
        }
    }
    failWith(404, 404, "no such service path");
}

// ---------------------------------------------------------------------------------------
// Media storage, store lookup, distribution

Reply State::upload(const Call& c) {
    if (c.method != "POST" || c.path != "/") return errorReply(404, 404, "not found");
    if (!c.multipart) return jsonReply(400, Json{{"error", "multipart form expected"}});
    const LoggedPart* file = nullptr;
    std::string key, token;
    for (const LoggedPart& p : c.parts) {
        if (p.name == "file" && !file) file = &p;
        if (p.name == "key" && key.empty()) key = p.value;
        if (p.name == "token" && token.empty()) token = p.value;
    }
    std::lock_guard lock(mutex_);
    auto it = uploadTokens_.find(token);
    if (token.empty() || it == uploadTokens_.end()) return jsonReply(401, Json{{"error", "bad token"}});
    if (!file) return jsonReply(400, Json{{"error", "file is missing"}});
    if (key.empty()) key = file->filename;
    if (key.empty() || it->second != key) return jsonReply(401, Json{{"error", "key does not match the token"}});
    std::string type = file->contentType.empty() ? sniffContentType(key, file->value) : file->contentType;
    objects_[key] = Object{file->value, type};
    for (auto rit = resizedCache_.lower_bound(key + "?"); rit != resizedCache_.end() && rit->first.rfind(key + "?", 0) == 0;)
        rit = resizedCache_.erase(rit);
    return jsonReply(200, Json{{"key", key}, {"name", key}, {"hash", randomHex(14)},
                               {"fsize", static_cast<int64_t>(file->value.size())}, {"mimeType", type}});
}

Reply State::download(const Call& c) {
    if (c.method != "GET" && c.method != "HEAD") return errorReply(405, 405, "method not allowed");
    std::string key = c.path.size() > 1 ? c.path.substr(1) : std::string();
    std::string bytes, type;
    {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(key);
        if (it != objects_.end()) {
            bytes = it->second.bytes;
            type = it->second.contentType;
        } else if (demoKeys_.count(key)) {
            bool video = key.size() > 4 && key.compare(key.size() - 4, 4, ".mp4") == 0;
            bytes = video ? builtinDemoVideo() : makeDemoImage(key, 480, 360);
            type = sniffContentType(key, bytes);
            objects_[key] = Object{bytes, type};
        } else {
            return errorReply(404, 404, "no such object");
        }
        if (!c.rawQuery.empty()) {
            auto cached = resizedCache_.find(key + "?" + c.rawQuery);
            if (cached != resizedCache_.end()) {
                Reply r;
                r.contentType = sniffContentType("", cached->second);
                r.body = cached->second;
                return r;
            }
        }
    }
    Reply r;
    r.contentType = type;
    r.body = bytes;
    if (!c.rawQuery.empty() && c.rawQuery.rfind("imageView2", 0) == 0) {
        if (auto resized = resizedImage(bytes, c.rawQuery)) {
            std::lock_guard lock(mutex_);
            resizedCache_[key + "?" + c.rawQuery] = resized->first;
            r.body = resized->first;
            r.contentType = resized->second;
        }
    }
    return r;
}

Reply State::lookup(const Call& c) {
    if (c.path != "/lookup") return errorReply(404, 404, "not found");
    std::string id;
    if (c.method == "POST") {
        Json body = parseBody(c, false);
        id = text(body, "id");
    }
    if (id.empty()) id = queryValue(c, "id").value_or("");
    std::lock_guard lock(mutex_);
    Json results = Json::array();
    for (const Json& app : data_.value("store", Json::object()).value("apps", Json::array()))
        if (text(app, "id") == id) results.push_back(app);
    return jsonReply(200, Json{{"resultCount", results.size()}, {"results", results}});
}

Reply State::distribution(const Call& c) {
    const auto& s = c.segments;
    if (c.method != "GET" || !matches(s, {"apps", "latest", "*"})) return errorReply(404, 404, "not found");
    std::lock_guard lock(mutex_);
    const Json dist = data_.value("distribution", Json::object());
    if (queryValue(c, "api_token").value_or("") != text(dist, "api_token"))
        return jsonReply(401, Json{{"code", 100}, {"message", "invalid api_token"}});
    const Json app = dist.value("apps", Json::object()).value(s[2], Json());
    if (!app.is_object()) return jsonReply(404, Json{{"code", 404}, {"message", "no such app"}});
    return jsonReply(200, app);
}

}  // namespace peers::kindergarten::detail
