// The service's route table, its dispatch and the helpers the handlers share.
#include "routes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

namespace peers::kindergarten::detail {

// Throws rather than returns, so any helper or handler can abort a request from any depth; handle
// catches the HttpError and sends the reply built here unchanged.
[[noreturn]] void failWith(int status, int errorCode, const std::string& message) {
    throw HttpError{errorReply(status, errorCode, message)};
}

// Returns the value of the first pair whose key matches, so "?id=1&id=2" yields "1"; a missing key
// gives nullopt, while a key with an empty value gives an empty string.
std::optional<std::string> queryValue(const Call& c, const std::string& key) {
    for (const auto& [k, v] : c.query)
        if (k == key) return v;
    return std::nullopt;
}

// Accepts only text that strtoll consumes completely in base 10; trailing characters such as "12a"
// or an out-of-range value (errno set to ERANGE) give nullopt.
std::optional<int64_t> parseInt(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // errno must be cleared first because strtoll only sets it on failure, so a value left from an
    // earlier call would otherwise read as an overflow.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return v;
}

// An absent key gives nullopt so callers can treat the bound as unset, while a present but
// non-numeric value ends the request with 400.
std::optional<int64_t> queryInt(const Call& c, const std::string& key) {
    auto v = queryValue(c, key);
    if (!v) return std::nullopt;
    auto n = parseInt(*v);
    if (!n) failWith(400, 400, "\"" + key + "\" must be an integer");
    return n;
}

int64_t pathInt(const std::string& segment) {
    auto n = parseInt(segment);
    // A malformed id is answered like a well-formed id that matches nothing, with 404.
    if (!n) failWith(404, 404, "no such record");
    return *n;
}

// With required false an empty body counts as an empty object; parsing with exceptions off yields
// a discarded value instead of throwing, and valid JSON that is not an object, such as "[1]" or
// "5", is rejected the same way.
Json parseBody(const Call& c, bool required) {
    if (c.body.empty()) {
        if (required) failWith(400, 400, "a JSON body is required");
        return Json::object();
    }
    Json body = Json::parse(c.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) failWith(400, 400, "the body is not a JSON object");
    return body;
}

// Missing or null gives "", strings come back as they are, and any other value comes back as its
// JSON text, so 42 gives "42" and true gives "true"; handlers use this to compare fields whatever
// their JSON type.
std::string text(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// Floats are truncated toward zero (3.9 gives 3), numeric strings are parsed, and anything else,
// including unparseable strings, booleans or arrays, gives fallback.
int64_t integer(const Json& obj, const char* key, int64_t fallback) {
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
    if (it->is_string()) return parseInt(it->get<std::string>()).value_or(fallback);
    return fallback;
}

// "+86" is stripped first; a bare "86" is stripped only when the whole number is 13 characters, so
// "8613812345678" becomes "13812345678" while an 11-digit number starting with 86 is kept as it
// is.
bool validMobile(const std::string& phone) {
    std::string p = phone;
    if (p.rfind("+86", 0) == 0)
        p = p.substr(3);
    else if (p.size() == 13 && p.rfind("86", 0) == 0)
        p = p.substr(2);
    // After stripping, exactly 11 ASCII digits starting with 1 are required.
    return p.size() == 11 && p[0] == '1' && std::all_of(p.begin(), p.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Sorts by p.key, then filters: "from" is a lower bound (inclusive unless fromExclusive), "to" an
// exclusive upper bound and "most" caps the count. Keys 5, 3, 9 in descending order with from=4
// and to=9 sort to 9, 5, 3; 9 is dropped by to, 3 by from, leaving only the item with 5.
Json page(std::vector<Json> items, const Call& c, const Paging& p, bool useMost) {
    auto from = queryInt(c, "from");
    auto to = queryInt(c, "to");
    auto most = useMost ? queryInt(c, "most") : std::nullopt;
    // stable_sort keeps the stored order among equal keys; items lacking the key sort as 0.
    std::stable_sort(items.begin(), items.end(), [&](const Json& a, const Json& b) {
        int64_t x = integer(a, p.key), y = integer(b, p.key);
        return p.ascending ? x < y : x > y;
    });
    Json out = Json::array();
    for (Json& item : items) {
        int64_t v = integer(item, p.key);
        // Filtered items are skipped rather than ending the loop, because in descending order the
        // items at or above "to" come first and the items below "from" come last.
        if (from && (p.fromExclusive ? v <= *from : v < *from)) continue;
        if (to && v >= *to) continue;
        // A "most" of 0 or below gives an empty list.
        if (most && static_cast<int64_t>(out.size()) >= *most) break;
        out.push_back(std::move(item));
    }
    return out;
}

// Replaces <, >, & and the double quote with entities so that text and double-quoted attribute
// values in sharedPage's HTML stay literal; every other byte, UTF-8 included, is copied through.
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

// "*" matches any single segment, including an empty one; lengths must be equal, so {"s", "*"}
// never matches a three-segment path.
bool matches(const std::vector<std::string>& segs, std::initializer_list<const char*> pattern) {
    if (segs.size() != pattern.size()) return false;
    size_t i = 0;
    for (const char* p : pattern) {
        if (std::string(p) != "*" && segs[i] != p) return false;
        ++i;
    }
    return true;
}

// The same rule for patterns held as strings, which is how the route table stores them.
bool matches(const std::vector<std::string>& segs, const std::vector<std::string>& pattern) {
    if (segs.size() != pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != "*" && segs[i] != pattern[i]) return false;
    return true;
}

// ---------------------------------------------------------------------------------------
// The table

const std::vector<Route>& State::routes() {
    using S = State;
    // Local aliases keep each table row on one line.
    constexpr Scope Account = Scope::Account, Service = Scope::Service, School = Scope::School, Api = Scope::Api;
    // Built once on the first call and shared by all later calls; row order matters, because route
    // answers with the first row that matches.
    static const std::vector<Route> table = {
        // account
        {Account, "", "POST", {}, "/checkphonenum.do", &S::checkPhone},
        {Account, "", "POST", {}, "/login.do", &S::login},
        {Account, "", "POST", {}, "/api/v1/binding", &S::bind},
        {Account, "", "POST", {}, "/changepwd.do", &S::changePassword},
        {Account, "", "GET", {"ws", "verify", "phone", "*"}, nullptr, &S::sendVerificationCode},
        {Account, "", "POST", {"ws", "verify", "phone", "*"}, nullptr, &S::checkVerificationCode},
        {Account, "", "POST", {}, "/resetpwd.do", &S::resetPassword},
        {Account, "", "POST", {}, "/feedback", &S::feedback},
        {Service, "", "POST", {"api", "v5", "invitation_code", "*"}, nullptr, &S::inviteByCode},
        {Api, "v5", "POST", {"invitation"}, nullptr, &S::acceptInvitation},

        // people
        {School, "", "GET", {"relationship"}, nullptr, &S::relationships},
        {School, "", "POST", {"child", "*"}, nullptr, &S::updateChild},
        {School, "", "POST", {"parent"}, nullptr, &S::updateParent},
        {School, "", "POST", {"relationship", "*"}, nullptr, &S::bindCard},
        {School, "", "POST", {"relationship"}, nullptr, &S::bindCard},
        {School, "", "GET", {"class", "*", "manager"}, nullptr, &S::classManagers},
        {School, "", "GET", {"employee"}, nullptr, &S::employees},
        {School, "", "GET", {"sender", "*"}, nullptr, &S::sender},
        {Api, "v1", "GET", {"video_member"}, nullptr, &S::videoMembers},
        {Api, "v1", "GET", {"video_member", "*"}, nullptr, &S::videoMember},
        {Api, "v7", "POST", {"class_im_group", "*", "user"}, nullptr, &S::classChatGroup},

        // school day
        {Service, "", "GET", {"api", "v2", "school_config", "*"}, nullptr, &S::schoolConfig},
        {School, "", "GET", {"detail"}, nullptr, &S::schoolDetail},
        {School, "", "GET", {"cookbook"}, nullptr, &S::cookbooks},
        {School, "", "GET", {"assignment"}, nullptr, &S::assignments},
        {School, "", "GET", {"class"}, nullptr, &S::classes},
        {School, "", "GET", {"class", "*", "schedule"}, nullptr, &S::classSchedule},
        {School, "", "GET", {"child", "*", "dailylog"}, nullptr, &S::dailyLog},
        {Api, "v2", "GET", {"news"}, nullptr, &S::news},
        {Api, "v2", "", {"news", "*", "reader"}, nullptr, &S::newsReaders},
        {Api, "v2", "", {"news", "*", "reader", "*"}, nullptr, &S::newsReaders},
        {Api, "v2", "GET", {"last_bus_location", "*"}, nullptr, &S::busLocation},

        // growth history
        {School, "", "GET", {"child", "*", "assess"}, nullptr, &S::assessments},
        {School, "", "", {"history", "*", "record"}, nullptr, &S::historyRecords},
        {School, "", "", {"history", "*", "record", "*"}, nullptr, &S::historyRecords},
        {Api, "v3", "POST", {"history", "*", "record", "*", "share"}, nullptr, &S::shareHistoryRecord},
        {Service, "", "GET", {"s", "*"}, nullptr, &S::sharedPage},

        // messages
        {School, "", "", {"session", "*", "record"}, nullptr, &S::topicMessages},
        {School, "", "", {"session", "*", "record", "*"}, nullptr, &S::topicMessages},
        {School, "", "POST", {"conversation", "*"}, nullptr, &S::conversation},

        // offers
        {Api, "v4", "GET", {"activity"}, nullptr, &S::activities},
        {Api, "v4", "GET", {"contractor"}, nullptr, &S::contractors},
        {Api, "v4", "GET", {"contractor", "*", "activity"}, nullptr, &S::contractorActivities},
        {Api, "v4", "GET", {"activity", "*", "parent", "*", "enrollment"}, nullptr, &S::enrollment},
        {Api, "v4", "POST", {"activity", "*", "enrollment"}, nullptr, &S::enroll},

        // media storage
        {Service, "", "GET", {}, "/ws/fileToken", &S::fileToken},
    };
    return table;
}

// ---------------------------------------------------------------------------------------
// Dispatch

namespace {

// Paths reachable without a session, compared exactly with the decoded path; the verification and
// shared-page paths are recognised by their segments in service instead.
const std::set<std::string>& publicServicePaths() {
    static const std::set<std::string> paths = {"/checkphonenum.do", "/login.do", "/api/v1/binding", "/resetpwd.do"};
    return paths;
}

}  // namespace

// Hands each call to its host's dispatcher, turns a thrown HttpError into its prepared reply and
// any other std::exception into a 500 whose message carries e.what().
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
    // Reached only when c.host holds a value that no case handles.
    return errorReply(404, 404, "not found");
}

// Scans the table in order and runs the first route whose scope and version match exactly, whose
// method is empty or equal, and whose exact path or segment pattern matches; path routes compare
// the whole c.path, pattern routes compare args.seg as the caller trimmed it. nullopt lets the
// caller try the next scope.
std::optional<Reply> State::route(Scope scope, const std::string& version, const Call& c, const RouteArgs& args) {
    for (const Route& r : routes()) {
        if (r.scope != scope || version != r.version) continue;
        if (*r.method && c.method != r.method) continue;
        if (r.path ? c.path != r.path : !matches(args.seg, r.pattern)) continue;
        // Calls the handler on this State through its member-function pointer.
        return (this->*r.handler)(c, args);
    }
    return std::nullopt;
}

// Checks the session, then tries Account routes, then School routes under
// "/kindergarten/<school>/", then Api routes under "/api/<version>/kindergarten/<school>/", and
// finally Service routes.
Reply State::service(const Call& c) {
    const auto& s = c.segments;
    // "/s/<token>" is public only for GET, while the verification path is public for any method.
    bool isPublic = publicServicePaths().count(c.path) || (s.size() == 4 && matches(s, {"ws", "verify", "phone", "*"})) ||
                    (s.size() == 2 && s[0] == "s" && c.method == "GET");
    // The session check runs before the lock is taken.
    if (!isPublic && c.sessionAccount.empty()) return errorReply(401, 401, "session expired or missing");

    // The lock covers routing and every handler it runs, so handlers read and change data_ and the
    // other maps without locking for themselves.
    std::lock_guard lock(mutex_);
    // Account routes get school 0 and the whole segment list, which is why their pattern handlers
    // read a.seg[3] for "/ws/verify/phone/<phone>".
    if (auto r = route(Scope::Account, "", c, RouteArgs{0, s})) return *r;

    // Only one school is served, and its id comes from data_.
    const int64_t school = data_["school"]["school_id"].get<int64_t>();
    // Returns false when the path is too short to hold a school id, and ends the request with 404
    // when the segment is there but is not that id.
    auto schoolAt = [&](size_t index) {
        if (s.size() <= index) return false;
        auto n = parseInt(s[index]);
        if (!n || *n != school) failWith(404, 404, "no such kindergarten");
        return true;
    };
    // "/kindergarten/<school>/..."
    if (s.size() >= 3 && s[0] == "kindergarten" && schoolAt(1)) {
        // For "/kindergarten/12/class/7/schedule" with school 12, rest is {"class", "7",
        // "schedule"}.
        const std::vector<std::string> rest(s.begin() + 2, s.end());
        if (auto r = route(Scope::School, "", c, RouteArgs{school, rest})) return *r;
        // A matching prefix without a matching route stops here instead of falling through to the
        // Service routes.
        failWith(404, 404, "no such service path");
    }
    // "/api/vN/kindergarten/<school>/..."
    if (s.size() >= 5 && s[0] == "api" && s[2] == "kindergarten" && schoolAt(3)) {
        const std::vector<std::string> rest(s.begin() + 4, s.end());
        // The version is the second segment, so "/api/v2/kindergarten/12/news" tries Api routes of
        // version "v2" with rest {"news"}.
        if (auto r = route(Scope::Api, s[1], c, RouteArgs{school, rest})) return *r;
        failWith(404, 404, "no such service path");
    }
    // Service routes see the full segment list, for example {"api", "v5", "invitation_code",
    // "<phone>"}, which reaches this point because its third segment is not "kindergarten".
    if (auto r = route(Scope::Service, "", c, RouteArgs{school, s})) return *r;
    return errorReply(404, 404, "no such service path");
}

}  // namespace peers::kindergarten::detail
