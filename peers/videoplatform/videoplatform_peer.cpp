/*
 * Simulates a SOAP video platform over HTTP or HTTPS with two listeners: the main one serves the
 * client and management paths, and a second one serves only the token path. Each accepted
 * connection gets a worker thread that reads keep-alive requests and calls answer under the single
 * mutex m. answer handles sign-in and the session-only queries itself, and sends operations listed
 * in expected_ops, once their children are checked, on to answer_listed, which uses answer_manage,
 * answer_account or its own cases. The fixture, sessions, captchas, set answers, faults and
 * request log are shared with the control methods through m. A fault from fail_next changes only
 * the next reply, after it has been built.
 */
#include "peers_videoplatform/videoplatform_peer.h"

#include "listener.h"

#include <tinyxml.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <mutex>
#include <random>
#include <thread>

#include <sys/socket.h>

namespace peers::videoplatform {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Each value can be overridden by a non-empty environment variable. ns1 loses its trailing slashes
// and ns2 gets one if it lacks it, because answer builds the SOAPAction as ns1 + "/" + op but as
// ns2 + op. Example: ns1 "x//" becomes "x", and ns2 "y" becomes "y/".
wire_settings_t wire_settings_t::from_environment() {
    auto env = [](const char* name, const char* def) {
        const char* v = std::getenv(name);
        return std::string(v && *v ? v : def);
    };
    wire_settings_t w;
    w.ns1 = env("PAVO_WEBSVC_NS1", "http://video.pavonest.example/platform");
    w.ns2 = env("PAVO_WEBSVC_NS2", "http://video.pavonest.example/token/");
    w.server_word = env("PAVO_WEBSVC_SERVER_WORD", "PlatformService.Core");
    while (!w.ns1.empty() && w.ns1.back() == '/') w.ns1.pop_back();
    if (w.ns2.empty() || w.ns2.back() != '/') w.ns2 += '/';
    return w;
}

// Formats in the local time zone with no fraction and no offset; for example, 0 seconds in a UTC
// zone gives "1970-01-01T00:00:00".
std::string platform_time_text(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

namespace {

// Bounds both the buffered header and the declared Content-Length of one request.
constexpr size_t kMaxRequest = 1 << 20;
constexpr int kMaxDepth = 32;

// Unlike the update server's escaping, this one also turns ' into &apos;.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// The text is escaped, but the element name goes in as given.
std::string el(const std::string& name, const std::string& text) { return "<" + name + ">" + escape(text) + "</" + name + ">"; }
std::string el(const std::string& name, int v) { return el(name, std::to_string(v)); }

// Deepest element nesting of a text, counted roughly from its tags.
int nesting_depth(const std::string& s) {
    int depth = 0, deepest = 0;
    // Each opening tag increases the depth unless it ends with "/>"; each closing tag decreases
    // it; "<?" and "<!" are skipped. Text inside attribute values is not treated specially.
    // Example: "<a><b/><c></c></a>" gives 2. An opening '<' with no later '>' stops the scan.
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != '<') continue;
        const char n = s[i + 1];
        if (n == '/') {
            --depth;
        } else if (n != '?' && n != '!') {
            size_t close = s.find('>', i);
            if (close == std::string::npos) break;
            // close is at least i + 1, so close - 1 is never before the '<'.
            if (s[close - 1] != '/') deepest = std::max(deepest, ++depth);
        }
    }
    return deepest;
}

// Gives "" when the parent, the child or its text is missing.
std::string child_text(const TiXmlElement* parent, const char* name) {
    const TiXmlElement* e = parent ? parent->FirstChildElement(name) : nullptr;
    const char* t = e ? e->GetText() : nullptr;
    return t ? t : "";
}

// What the peer expects of each account and management operation: its
// children in order and whether it needs a session. Every answer comes from
// the state (answer_listed).
struct expected_op {
    const char* path;
    const char* op;
    std::vector<const char*> children;
    // For management-path entries this means an administrator session, which answer checks against
    // admin_sessions.
    bool session;
};

const char* const kClient = "/Service/Clientex.asmx";
const char* const kToken = "/TokenService.asmx";
const char* const kManage = "/Service/Manage.asmx";

// Built once on the first call. Paths tell apart same-named operations such as RegisterUser,
// BindDevice and UnbindDevice on the client and management services.
const std::vector<expected_op>& expected_ops() {
    static const std::vector<expected_op> t = {
        {kClient, "RegisterUser", {"name", "pass"}, false},
        {kClient, "RegisterAndBindUser", {"name", "pass", "sn", "bindpass"}, false},
        {kClient, "ModifyPassword", {"oldPass", "newPass"}, true},
        {kClient, "SetVASDetailRecord", {"DeviceSN", "StartTime", "EndTime", "Flow", "TimeLong", "Ip", "LoginWay", "Destination"}, true},
        {kClient, "GetVASDetailRecord", {"DeviceSN", "StartTime", "EndTime", "Ip", "LoginWay", "nextPageNum"}, true},
        {kClient, "GetVASUserinfo", {}, true},
        {kClient, "AuthenticateWithCaptcha", {"name", "pass", "captcha"}, false},
        {kClient, "Request2StepCaptcha", {"name", "type"}, false},
        {kClient, "UpdateDeviceConfigForLinkManInfo", {"deviceID", "linkmanName", "linkmanMobile", "linkmanAddress"}, true},
        {kToken, "SaveDeviceToken",
         {"username", "deviceType", "deviceToken", "forall", "status", "timestamp", "starttime", "endtime", "sn", "key", "sound"},
         false},
        {kClient, "UserExists", {"userName"}, false},
        {kClient, "RegisterUserWithMobile", {"name", "pass", "mobile", "captcha"}, false},
        {kClient, "RegisterUserWithEmail", {"name", "pass", "email"}, false},
        {kClient, "RequestMobileCaptcha", {"name", "mobile"}, false},
        {kClient, "RequestMobileAuthCode", {"name", "mobile"}, false},
        {kClient, "ResetPasswordByEMail", {"name", "email"}, false},
        {kClient, "ResetPasswordByMobile", {"name", "newpass", "mobile", "captcha"}, false},
        {kClient, "SetPrivacy", {"sns", "privacyStatus"}, true},
        {kClient, "GetPrivacy", {"sn"}, true},
        {kClient, "GetSessionLeftTime", {}, true},
        {kClient, "Version", {}, false},
        {kClient, "AddGroup", {"name", "comment", "parentID"}, true},
        {kClient, "BindDevice", {"sn", "pass"}, true},
        {kClient, "ChangeDeviceGroup", {"deviceID", "groupID"}, true},
        {kClient, "GetDeviceInfoByIDNew", {"did"}, true},
        {kClient, "ModifyGroup", {"g"}, true},
        {kClient, "DeleteGroup", {"groupID"}, true},
        {kClient, "GetAlarmHistory", {"startTime", "endTime", "pageIndex"}, true},
        {kClient, "GetAlarmHistoryUnReadCount", {}, true},
        {kClient, "MarkAlarmHistoryAllRead", {}, true},
        {kClient, "MarkAlarmHistroyRead", {"id"}, true},
        {kClient, "GetSystemNoticationInfo", {"startTime", "endTime"}, true},
        {kClient, "RegisterUserByMobile", {"mobile", "nickname", "pass", "captcha"}, false},
        {kClient, "NickNameExists", {"nickName"}, false},
        {kClient, "UpdateUserName", {"userName", "captCha"}, true},
        {kClient, "GetShareDevice", {"pageIndex", "tags", "isOnlie"}, true},
        {kClient, "CancelDeviceShare", {"ids"}, true},
        {kClient, "UpdateDeviceShare", {"ds"}, true},
        {kClient, "SetDeviceShare", {"ds"}, true},
        {kClient, "GetDeviceShareStateById", {"deviceid"}, true},
        {kClient, "Feedback", {"content", "phone", "qq"}, true},
        {kClient, "GetAlarm", {"aid"}, true},
        {kClient, "DeleteAlarmHistory", {"alarmId"}, true},
        {kManage, "Authenticate", {"adminUserName", "password"}, false},
        {kManage, "RegisterUser", {"userName", "passWord"}, true},
        {kManage, "DeleteUser", {"userName"}, true},
        {kManage, "ResetUserPassWord", {"userName"}, true},
        {kManage, "BindDevice", {"userName", "sn", "devicePassword"}, true},
        {kManage, "UnbindDevice", {"userName", "sn"}, true},
        {kManage, "GetDeviceInfoBySN", {"sn"}, true},
        {kClient, "GetMyIP", {}, true},
        {kClient, "MoveGroup", {"groupID", "parentID"}, true},
        {kClient, "RenameDevice", {"deviceID", "newName"}, true},
        {kClient, "UnbindDevice", {"deviceID"}, true},
    };
    return t;
}

// Linear scan that matches path and operation together; returns null for operations that answer
// handles itself.
const expected_op* find_expected(const std::string& path, const std::string& op) {
    for (const expected_op& e : expected_ops())
        if (path == e.path && op == e.op) return &e;
    return nullptr;
}

// Logs an element's text, or for an element with children each descendant
// as "parent/child" (a record such as ModifyGroup's "g").
void log_element(const TiXmlElement* e, const std::string& path, std::vector<std::pair<std::string, std::string>>& out) {
    // A leaf gives one pair, with "" for missing text. Repeated children give repeated names:
    // <g><ID>5</ID><Devices><int32>1</int32><int32>2</int32></Devices></g> logs "g/ID"=5,
    // "g/Devices/int32"=1 and "g/Devices/int32"=2, which ModifyGroup reads back.
    const TiXmlElement* c = e->FirstChildElement();
    if (!c) {
        out.emplace_back(path, e->GetText() ? e->GetText() : "");
        return;
    }
    for (; c; c = c->NextSiblingElement()) log_element(c, path + "/" + c->Value(), out);
}

// One HTTP request after framing; token_listener records which listener accepted the connection,
// and answer uses it to route paths.
struct parsed_request {
    std::string method, path, header, body;
    std::string soap_action, cookie;
    bool token_listener = false;
    std::string remote;  // the client's address
};

}  // namespace

struct videoplatform_peer::impl {
    options_t opt;
    fixture_t fx;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    tcp::acceptor token_acceptor{io};  // the token service's own address
    std::unique_ptr<asio::ssl::context> tls;
    uint16_t port = 0, token_port = 0;
    std::thread accept_thread, token_accept_thread;

    mutable std::mutex m;
    bool stopping = false;
    // When set, AuthenticateV2 gets an unknown-operation fault.
    bool old_platform = false;
    // 0 means the default code 1; any other value replaces the code sent to clients with a correct
    // password.
    int signin_code = 0;
    std::string signin_description;
    // While clock_set is false, now_locked follows the system time; set_clock freezes it at clock.
    bool clock_set = false;
    int64_t clock = 0;
    int delay_ms = 0;
    // Used by only one request, and reset to none when that request takes it.
    fault_t next_fault = fault_t::none;
    std::string fault_message;
    // Also serves as the id of each connection, starting at 1.
    int connection_count = 0;
    std::vector<logged_request> log;
    struct session_t {
        int user = 0;         // index into fx.users
        int64_t started = 0;  // on the peer's clock
    };
    std::map<std::string, session_t> sessions;  // session id -> its user
    std::map<std::string, std::string> captchas;  // user name or mobile -> the last captcha sent
    // Administrator sessions use the same SIMSESSION cookie name but are kept apart from user
    // sessions, so neither kind opens the other's operations.
    std::set<std::string> admin_sessions;
    struct set_answer_t {
        std::string inner;
        bool with_result = true;
    };
    std::map<std::string, set_answer_t> answers;  // op -> answer instead of the state's
    // One per connection: lets the destructor end a blocked read without
    // touching the socket object another thread is using.
    struct conn_guard {
        // closed is checked under m, so shutdown never acts on a descriptor number after close has
        // released it and the number may have been reused.
        std::mutex m;
        bool closed = false;
        int fd = -1;
        void shutdown() {
            std::lock_guard<std::mutex> lock(m);
            if (!closed && fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }
        template <class Socket>
        void close(Socket& s) {
            std::lock_guard<std::mutex> lock(m);
            closed = true;
            boost::system::error_code e;
            s.close(e);
        }
    };
    // One guard per accepted connection, never removed, so the destructor can shut down every
    // connection still open.
    std::vector<std::shared_ptr<conn_guard>> guards;
    std::vector<std::thread> workers;
    std::mt19937_64 rng{std::random_device{}()};

    // Callers must hold m.
    int64_t now_locked() const { return clock_set ? clock : static_cast<int64_t>(std::time(nullptr)); }

    // ----- replies -----

    std::string envelope(const std::string& ns, const std::string& op, const std::string& result_inner) const {
        // result_inner is inserted as given, so callers escape any text in it; the envelope uses
        // the SOAP 1.2 namespace.
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
               "<soap:Body><" + op + "Response xmlns=\"" + ns + "\"><" + op + "Result>" + result_inner + "</" + op +
               "Result></" + op + "Response></soap:Body></soap:Envelope>";
    }

    std::string fault_body(const std::string& message) const {
        // The message is escaped, and the separator and server word from the wire settings are
        // added to the text.
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
               "<soap:Body><soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason>"
               "<soap:Text xml:lang=\"en\">System.Web.Services.Protocols.SoapException: Server was unable to process request. "
               "---&gt; System.Exception: " + escape(message) + escape(opt.wire.separator) + escape(opt.wire.server_word) +
               ".Dispatch(String op) in Service.cs:line 42</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
    }

    static std::string http(const std::string& status, const std::string& body, const std::string& extra = "",
                            const char* type = "text/xml; charset=utf-8") {
        // extra must be whole header lines, each ending in CRLF; the blank line that follows it
        // ends the header.
        return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n" + extra + "\r\n" + body;
    }

    // The same answer with its body in chunks of at most 100 bytes: the
    // Content-Length line gives way to "Transfer-Encoding: chunked".
    static std::string chunked(const std::string& reply) {
        // head keeps the CRLF of the last header line, so the erase below always finds the end of
        // the Content-Length line. It removes "Content-Length: N\r\n" whole. Example: a 250-byte
        // body becomes chunks of sizes 64, 64 and 32 in hex, then the zero chunk.
        const size_t he = reply.find("\r\n\r\n");
        std::string head = reply.substr(0, he + 2);
        const std::string body = reply.substr(he + 4);
        const size_t cl = head.find("\r\nContent-Length:");
        if (cl != std::string::npos) head.erase(cl + 2, head.find("\r\n", cl + 2) - cl);
        std::string out = head + "Transfer-Encoding: chunked\r\n\r\n";
        for (size_t i = 0; i < body.size(); i += 100) {
            const size_t n = std::min<size_t>(100, body.size() - i);
            char size[16];
            std::snprintf(size, sizeof size, "%zx", n);
            out += std::string(size) + "\r\n" + body.substr(i, n) + "\r\n";
        }
        return out + "0\r\n\r\n";
    }

    std::string fault_reply(const std::string& message) const { return http("500 Internal Server Error", fault_body(message)); }

    std::string session_of(const std::string& cookie) const {
        // 11 is the length of "SIMSESSION="; the value runs to the next ';', space, CR or LF, and
        // is "" when the cookie is absent.
        const size_t at = cookie.find("SIMSESSION=");
        if (at == std::string::npos) return "";
        size_t end = cookie.find_first_of("; \r\n", at + 11);
        return cookie.substr(at + 11, end == std::string::npos ? std::string::npos : end - (at + 11));
    }

    std::string new_session(int user_index) {
        char buf[17];
        // 16 lowercase hex digits from one 64-bit draw; the start time on the peer clock later
        // drives GetSessionLeftTime.
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
        sessions[buf] = {user_index, now_locked()};
        return buf;
    }

    // Returns the index of the first user whose name and password both match, or -1.
    int find_user(const std::string& name, const std::string& pass) const {
        for (size_t i = 0; i < fx.users.size(); ++i)
            if (fx.users[i].name == name && fx.users[i].password == pass) return static_cast<int>(i);
        return -1;
    }

    // Answers one parsed request; called with the lock held.
    std::string answer(const parsed_request& r, logged_request& entry) {
        // The checks run in a fixed order: method, listener and path, nesting depth, XML parse,
        // envelope, body, operation, namespace and SOAPAction. Then come sign-in, the listed
        // operations, and finally the operations that need a session.
        if (r.method != "POST") return http("404 Not Found", "<html><body>Not Found</body></html>\r\n", "", "text/html");
        // The token service answers only on its own listener, the others only on theirs.
        const bool token = r.path == kToken;
        // Example: a POST to the token path on the main port, or to a client path on the token
        // port, gets 404.
        if (token != r.token_listener || (!token && r.path != kClient && r.path != kManage))
            return http("404 Not Found", "<html><body>Not Found</body></html>\r\n", "", "text/html");
        // Depth is checked before TinyXML parses, so deeply nested bodies are refused without
        // being parsed.
        if (nesting_depth(r.body) > kMaxDepth) return fault_reply("Request nesting too deep");
        TiXmlDocument doc;
        doc.Parse(r.body.c_str());
        const TiXmlElement* root = doc.RootElement();
        if (doc.Error() || !root || std::string(root->Value()) != "soap:Envelope") return fault_reply("Malformed request envelope");
        const TiXmlElement* body = root->FirstChildElement();
        if (!body || std::string(body->Value()) != "soap:Body") return fault_reply("Missing soap:Body");
        const TiXmlElement* opel = body->FirstChildElement();
        if (!opel) return fault_reply("Missing operation");
        const std::string op = opel->Value();
        entry.op = op;
        const std::string ns = token ? opt.wire.ns2 : opt.wire.ns1;
        const char* xmlns = opel->Attribute("xmlns");
        if (!xmlns || ns != xmlns) return fault_reply("Wrong operation namespace");
        const std::string action = token ? "\"" + ns + op + "\"" : "\"" + ns + "/" + op + "\"";
        if (r.soap_action != action) return fault_reply("SOAPAction does not match the operation");

        if (op == "AuthenticateV2") {
            if (old_platform) return fault_reply("Unknown operation AuthenticateV2");
            const int u = find_user(child_text(opel, "name"), child_text(opel, "pass"));
            // A wrong password always gets code 2, whatever signin_code says.
            if (u < 0) return http("200 OK", envelope(ns, op, el("Code", 2) + el("Description", "Wrong user name or password")));
            const int code = signin_code ? signin_code : 1;
            std::string inner = el("Code", code);
            if (!signin_description.empty()) inner += el("Description", signin_description);
            // Only codes 1 and 14 open a session and send the cookie; any other code is sent
            // without one.
            if (code != 1 && code != 14) return http("200 OK", envelope(ns, op, inner));
            return http("200 OK", envelope(ns, op, inner), "Set-Cookie: SIMSESSION=" + new_session(u) + "; path=/; HttpOnly\r\n");
        }
        if (op == "Authenticate" && r.path == kClient) {
            const int u = find_user(child_text(opel, "name"), child_text(opel, "pass"));
            // The result is "0" on success and "1" on failure; the management service's
            // Authenticate goes through the table instead.
            if (u < 0) return http("200 OK", envelope(ns, op, "1"));
            return http("200 OK", envelope(ns, op, "0"), "Set-Cookie: SIMSESSION=" + new_session(u) + "; path=/; HttpOnly\r\n");
        }

        // The session is looked up before the table, so a listed operation that needs no session
        // still learns which user is signed in, if any.
        auto s = sessions.find(session_of(r.cookie));
        if (const expected_op* e = find_expected(r.path, op)) {
            // Children must come exactly in the expected order; their texts are logged.
            const TiXmlElement* c = opel->FirstChildElement();
            for (const char* name : e->children) {
                if (!c || std::string(c->Value()) != name) return fault_reply(std::string("Expected child ") + name);
                log_element(c, name, entry.fields);
                c = c->NextSiblingElement();
            }
            if (c) return fault_reply(std::string("Unexpected child ") + c->Value());
            if (e->path == std::string(kManage)) {
                // Management operations accept only an administrator session; a user session
                // cookie gets this fault.
                if (e->session && !admin_sessions.count(session_of(r.cookie))) return fault_reply("Administrator not signed in");
            } else if (e->session && s == sessions.end()) {
                return fault_reply("Not signed in");
            }
            // The user's name is "" and the start time 0 when there is no session.
            const user_t* signed_in = s == sessions.end() ? nullptr : &fx.users.at(static_cast<size_t>(s->second.user));
            return answer_listed(*e, ns, entry, r, signed_in ? signed_in->name : std::string(),
                                 s == sessions.end() ? 0 : s->second.started);
        }
        // From here on, every operation needs a user session.
        if (s == sessions.end()) return fault_reply("Not signed in");
        const user_t& user = fx.users.at(static_cast<size_t>(s->second.user));

        if (op == "GetUserInfo") {
            std::string roles;
            for (const auto& role : user.roles) roles += el("string", role);
            // RegDate is fixed, and LastLoginDate is the current time on the peer clock.
            return http("200 OK", envelope(ns, op,
                el("ID", user.id) + el("Name", user.name) + el("NickName", user.nick_name) + el("Tel", user.tel) +
                el("Mobile", user.mobile) + el("Address", user.address) + el("RegDate", "2025-03-01T08:00:00") +
                el("LastLoginDate", platform_time_text(now_locked())) + el("Email", user.email) +
                el("EmailValid", user.email_valid) + el("Actor", user.actor) + "<Roles>" + roles + "</Roles>" +
                el("UseAlarmService", user.use_alarm_service) + el("UseTransferService", user.use_transfer_service)));
        }
        if (op == "Logout") {
            // erase invalidates s, so the method returns right after.
            sessions.erase(s);
            return http("200 OK", envelope(ns, op, el("Code", 1) + el("Description", "Signed out")));
        }
        // The fraction is always ".250".
        if (op == "GetTime") return http("200 OK", envelope(ns, op, escape(platform_time_text(now_locked()) + ".250")));
        if (op == "GetGroupList") {
            std::string inner;
            for (const group_t& g : fx.groups) {
                std::string devices;
                for (int d : g.devices) devices += el("int", d);
                inner += "<GroupInfo>" + el("ID", g.id) + el("Name", g.name) + el("Comment", g.comment) +
                         el("ParentID", g.parent_id) + "<Devices>" + devices + "</Devices></GroupInfo>";
            }
            return http("200 OK", envelope(ns, op, inner));
        }
        if (op == "GetDeviceList") {
            std::string inner;
            for (const device_t& d : fx.devices)
                inner += "<DeviceInfo>" + el("ID", d.id) + el("GuId", d.guid) + el("SN", d.sn) + el("Name", d.name) +
                         el("URI", d.uri) + el("EthernetURI", d.ethernet_uri) +
                         el("LastUpdate", platform_time_text(d.last_report)) + el("MediaType", d.media_type) +
                         el("Channel", d.channel) + el("Share", d.share) + el("LoginKey", d.login_key) +
                         el("PowerValue", d.power_value) + el("OpenPrivacy", d.open_privacy) +
                         el("Screenshot", d.screenshot) + el("Upgrade", d.upgrade) + el("Software", d.software) +
                         el("Description", d.description) + "</DeviceInfo>";
            return http("200 OK", envelope(ns, op, inner));
        }
        if (op == "GetTransferServiceInfoEx") {
            std::string inner;
            for (const transfer_service_t& t : fx.services)
                inner += "<TransferServiceInfoEx>" + el("ServiceName", t.name) + el("NATServerIP1", t.nat1) +
                         el("NATServerPort1", t.nat1_port) + el("NATServerIP2", t.nat2) + el("NATServerPort2", t.nat2_port) +
                         el("RelayServerIP", t.relay) + el("RelayServerPort", t.relay_port) +
                         el("ServiceTimeStart", "2025-01-01T00:00:00") + el("ServiceTimeEnd", "2030-01-01T00:00:00") +
                         el("TransferServiceID", t.id) + el("ServerSN", "TS-" + t.id) + "</TransferServiceInfoEx>";
            return http("200 OK", envelope(ns, op, inner));
        }
        if (op == "GetDeviceTransferConfig") {
            // -1 asks for every configuration; a missing or non-numeric deviceID becomes 0 and
            // matches only device id 0.
            const int want = std::atoi(child_text(opel, "deviceID").c_str());
            std::string inner;
            for (const transfer_config_t& c : fx.configs)
                if (want == -1 || want == c.device_id)
                    inner += "<DeviceTransferConfig>" + el("DeviceID", c.device_id) + el("DeviceSN", c.device_sn) +
                             el("UseTransferService", c.use_transfer_service) + el("ServiceID", c.service_id) +
                             "</DeviceTransferConfig>";
            return http("200 OK", envelope(ns, op, inner));
        }
        return fault_reply("Unknown operation " + op);
    }

    std::string field(const logged_request& entry, const std::string& name) const {
        // Returns the first logged value with that name, or "".
        for (const auto& [n, v] : entry.fields)
            if (n == name) return v;
        return "";
    }

    group_t* group_by_id(int id) {
        for (group_t& g : fx.groups)
            if (g.id == id) return &g;
        return nullptr;
    }

    device_t* device_by_id(int id) {
        for (device_t& d : fx.devices)
            if (d.id == id) return &d;
        return nullptr;
    }

    int user_by_name(const std::string& name) const {
        for (size_t i = 0; i < fx.users.size(); ++i)
            if (fx.users[i].name == name) return static_cast<int>(i);
        return -1;
    }

    // The management service: administrators sign in, then manage accounts
    // and read device records. Results are 0 for success, 1 for "no such".
    std::string answer_manage(const std::string& op, const std::string& ns, const logged_request& entry) {
        if (op == "Authenticate") {
            bool ok = false;
            // Any pair in fx.admins may match; a failure returns "false" and opens no session.
            for (const auto& [n, p] : fx.admins) ok = ok || (n == field(entry, "adminUserName") && p == field(entry, "password"));
            if (!ok) return http("200 OK", envelope(ns, op, "false"));
            char buf[17];
            // Same id format as user sessions, but stored only in admin_sessions.
            std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
            admin_sessions.insert(buf);
            return http("200 OK", envelope(ns, op, "true"), std::string("Set-Cookie: SIMSESSION=") + buf + "; path=/; HttpOnly\r\n");
        }
        const std::string name = field(entry, "userName");
        const int u = user_by_name(name);
        int result = 0;
        if (op == "RegisterUser") {
            if (u >= 0) {
                result = 1;
            } else {
                user_t nu;
                // The new id is 1000 plus the user count, so with 3 users the id is 1003.
                nu.id = 1000 + static_cast<int>(fx.users.size());
                nu.name = name;
                nu.password = field(entry, "passWord");
                fx.users.push_back(nu);
            }
        } else if (op == "DeleteUser") {
            if (u < 0) result = 1;
            else fx.users.erase(fx.users.begin() + u);
        } else if (op == "ResetUserPassWord") {
            if (u < 0) result = 1;
            else fx.users[static_cast<size_t>(u)].password = "123456";
        } else if (op == "BindDevice" || op == "UnbindDevice") {
            // These change no state; the result is 0 only when both the user and a device with
            // that SN exist.
            bool found = false;
            for (const device_t& d : fx.devices) found = found || d.sn == field(entry, "sn");
            result = u >= 0 && found ? 0 : 1;
        } else if (op == "GetDeviceInfoBySN") {
            for (const device_t& d : fx.devices) {
                if (d.sn != field(entry, "sn")) continue;
                std::string inner = el("ID", d.id) + el("SN", d.sn) + el("Name", d.name) + el("URI", d.uri) +
                                    el("EthernetURI", d.ethernet_uri) + el("LastUpdate", platform_time_text(d.last_report)) +
                                    el("MediaType", d.media_type) + el("Channel", d.channel) + el("Model", d.model) +
                                    el("Hardware", d.hardware) + el("Software", d.software);
                // The last configuration for the device wins, and ServerStatus is 1 only when it
                // names a service that exists.
                const transfer_config_t* c = nullptr;
                for (const transfer_config_t& x : fx.configs)
                    if (x.device_id == d.id) c = &x;
                const transfer_service_t* t = nullptr;
                for (const transfer_service_t& x : fx.services)
                    if (c && x.id == c->service_id) t = &x;
                inner += el("UseTransferService", c ? c->use_transfer_service : 0) + el("ServerStatus", t ? 1 : 0);
                if (t)
                    inner += el("NATServerPort1", t->nat1_port) + el("NATServerPort2", t->nat2_port) +
                             el("RelayServerPort", t->relay_port) + el("RelayServerIP", t->relay) + el("ServerSN", "TS-" + t->id) +
                             el("ServerPWD", "relay-secret") + el("NATServerIP1", t->nat1) + el("NATServerIP2", t->nat2);
                return http("200 OK", envelope(ns, op, inner));
            }
            // An unknown SN gives an empty result instead of an error.
            return http("200 OK", envelope(ns, op, ""));
        }
        return http("200 OK", envelope(ns, op, std::to_string(result)));
    }

    // Answers a listed operation from the state, a set answer, or the table's default.
    std::string send_captcha(const std::string& to) {
        // A non-empty fx.captcha makes every code predictable; otherwise the code is four random
        // digits from 1000 to 9999. Each send replaces the last code for the same key, which
        // captcha_sent_to reports.
        std::string code = fx.captcha;
        if (code.empty()) code = std::to_string(1000 + rng() % 9000);
        captchas[to] = code;
        return code;
    }

    bool captcha_ok(const std::string& to, const std::string& given) const {
        auto c = captchas.find(to);
        // Codes are not used up on success; only UpdateUserName erases its code.
        return !to.empty() && c != captchas.end() && c->second == given;
    }

    user_t* user_named(const std::string& name) {
        const int u = user_by_name(name);
        return u < 0 ? nullptr : &fx.users[static_cast<size_t>(u)];
    }

    device_t* device_by_sn(const std::string& sn) {
        for (device_t& d : fx.devices)
            if (d.sn == sn) return &d;
        return nullptr;
    }

    user_t& add_user(const std::string& name, const std::string& pass) {
        user_t u;
        // The returned reference points into fx.users and stays valid only until the vector
        // changes again.
        u.id = 1000 + static_cast<int>(fx.users.size());
        u.name = name;
        u.password = pass;
        fx.users.push_back(u);
        return fx.users.back();
    }

    static std::string code_answer(int code, const std::string& description) { return el("Code", code) + el("Description", description); }

    // The account, registration, captcha, value-added-service and token
    // operations; an empty optional means "not one of these".
    std::optional<std::string> answer_account(const std::string& op, const logged_request& entry, const parsed_request& r,
                                              const std::string& session_user, int64_t session_started) {
        auto yes_no = [](bool b) { return std::string(b ? "true" : "false"); };
        const auto f = [&](const char* name) { return field(entry, name); };
        const auto num = [&](const char* name) { return std::atoi(field(entry, name).c_str()); };
        if (op == "RegisterAndBindUser") {
            // A new account that at once owns a device it knows the password of.
            device_t* d = device_by_sn(f("sn"));
            // The account is created only if the name is free and not empty and the SN belongs to
            // a device whose login_key equals bindpass; no device link is recorded.
            const bool ok = !user_named(f("name")) && !f("name").empty() && d && d->login_key == f("bindpass");
            if (ok) add_user(f("name"), f("pass"));
            return yes_no(ok);
        }
        if (op == "ModifyPassword") {
            user_t* u = user_named(session_user);
            // Changes the password of the signed-in user, found by name, only when oldPass
            // matches.
            const bool ok = u && u->password == f("oldPass");
            if (ok) u->password = f("newPass");
            return yes_no(ok);
        }
        if (op == "SetVASDetailRecord") {
            if (!device_by_sn(f("DeviceSN"))) return yes_no(false);
            // Numeric fields go through atoi, so non-numeric text is stored as 0.
            fx.vas_records.push_back({f("DeviceSN"), num("StartTime"), num("EndTime"), num("Flow"), num("TimeLong"), f("Ip"),
                                      f("LoginWay"), f("Destination")});
            return yes_no(true);
        }
        if (op == "GetVASDetailRecord") {
            // Whether the device used the service within the asked span.
            bool any = false;
            for (const vas_record_t& v : fx.vas_records)
                any = any || (v.device_sn == f("DeviceSN") && v.start_time <= num("EndTime") && v.end_time >= num("StartTime"));
            return yes_no(any);
        }
        if (op == "GetVASUserinfo") {
            int minutes = 0;
            // Sums the TimeLong of every stored record, whatever its device or user.
            for (const vas_record_t& v : fx.vas_records) minutes += v.time_long;
            return el("UserName", session_user) + el("TimeLong", minutes);
        }
        if (op == "Request2StepCaptcha") {
            if (!user_named(f("name"))) return yes_no(false);
            send_captcha(f("name"));
            return yes_no(true);
        }
        if (op == "AuthenticateWithCaptcha") {
            // The captcha is looked up under the account name, as stored by Request2StepCaptcha.
            return yes_no(find_user(f("name"), f("pass")) >= 0 && captcha_ok(f("name"), f("captcha")));
        }
        if (op == "UpdateDeviceConfigForLinkManInfo") {
            device_t* d = device_by_id(num("deviceID"));
            if (d) {
                d->linkman_name = f("linkmanName");
                d->linkman_mobile = f("linkmanMobile");
                d->linkman_address = f("linkmanAddress");
            }
            return yes_no(d != nullptr);
        }
        if (op == "SaveDeviceToken") {
            // One entry per phone token; the answer is how many the user has.
            push_token_t t{f("username"), f("deviceToken"), f("sn"), f("key"), f("sound"), num("deviceType"), num("forall"),
                           num("status")};
            auto same = std::find_if(fx.tokens.begin(), fx.tokens.end(),
                                     [&](const push_token_t& x) { return x.device_token == t.device_token; });
            // A phone token is unique: sending the same deviceToken again replaces its entry, even
            // under a different user name.
            if (same != fx.tokens.end()) *same = t;
            else fx.tokens.push_back(t);
            int n = 0;
            // Example: two tokens for "demo" and one for another user make the answer "2" for
            // demo.
            for (const push_token_t& x : fx.tokens) n += x.username == t.username;
            return std::to_string(n);
        }
        if (op == "RequestMobileCaptcha") {
            if (f("mobile").empty()) return code_answer(0, "No mobile number");
            send_captcha(f("mobile"));
            return code_answer(1, "Sent");
        }
        if (op == "RequestMobileAuthCode") {
            user_t* u = user_named(f("name"));
            // The mobile number must match one stored on the account, and an empty one never
            // matches.
            if (!u || u->mobile.empty() || u->mobile != f("mobile")) return code_answer(2, "Mobile number not on the account");
            send_captcha(f("mobile"));
            return code_answer(1, "Sent");
        }
        if (op == "RegisterUserWithMobile") {
            if (!captcha_ok(f("mobile"), f("captcha"))) return code_answer(3, "Wrong captcha");
            if (f("name").empty() || user_named(f("name"))) return code_answer(2, "Name taken");
            add_user(f("name"), f("pass")).mobile = f("mobile");
            return code_answer(1, "Registered");
        }
        if (op == "RegisterUserWithEmail") {
            if (f("name").empty() || user_named(f("name"))) return code_answer(2, "Name taken");
            if (f("email").find('@') == std::string::npos) return code_answer(4, "Bad mail address");
            add_user(f("name"), f("pass")).email = f("email");
            return code_answer(1, "Registered");
        }
        if (op == "ResetPasswordByEMail") {
            user_t* u = user_named(f("name"));
            if (!u || u->email.empty() || u->email != f("email")) return code_answer(2, "Mail address not on the account");
            return code_answer(1, "Mail sent");
        }
        if (op == "ResetPasswordByMobile") {
            user_t* u = user_named(f("name"));
            if (!u || u->mobile != f("mobile")) return code_answer(2, "Mobile number not on the account");
            if (!captcha_ok(f("mobile"), f("captcha"))) return code_answer(3, "Wrong captcha");
            u->password = f("newpass");
            return code_answer(1, "Reset");
        }
        if (op == "RegisterUserByMobile") {
            if (!captcha_ok(f("mobile"), f("captcha"))) return code_answer(3, "Wrong captcha");
            // The account name is the mobile number itself, with nickname stored separately.
            if (user_named(f("mobile"))) return code_answer(2, "Mobile number taken");
            user_t& u = add_user(f("mobile"), f("pass"));
            u.mobile = f("mobile");
            u.nick_name = f("nickname");
            return code_answer(1, "Done");
        }
        if (op == "UpdateUserName") {
            // Confirmed with the captcha of a two-step request for the current name.
            user_t* u = user_named(session_user);
            if (!u || !captcha_ok(u->name, f("captCha"))) return code_answer(3, "Wrong captcha");
            if (f("userName").empty() || user_named(f("userName"))) return code_answer(2, "Name taken");
            // The captcha is erased so it cannot rename the account twice; sessions keep the
            // user's index, so they stay valid after the rename.
            captchas.erase(u->name);
            u->name = f("userName");
            return code_answer(1, "Done");
        }
        if (op == "SetPrivacy") {
            bool any = false;
            // Wrapping both sides in commas makes only whole SNs match: "A,B" becomes ",A,B,",
            // which contains ",A," but not ",AB,".
            const std::string sns = "," + f("sns") + ",";
            for (device_t& d : fx.devices) {
                if (d.sn.empty() || sns.find("," + d.sn + ",") == std::string::npos) continue;
                d.open_privacy = num("privacyStatus");
                any = true;
            }
            return yes_no(any);
        }
        if (op == "GetSessionLeftTime") {
            // Clamped at 0. Example: started 1000, session_seconds 3600 and now 2000 give 2600.
            const int64_t left = session_started + fx.session_seconds - now_locked();
            return std::to_string(std::max<int64_t>(left, 0));
        }
        if (op == "Version") return escape(fx.version);
        if (op == "Feedback") {
            if (f("content").empty()) return code_answer(0, "Nothing to send");
            fx.feedback.push_back({session_user, f("content"), f("phone"), f("qq")});
            return code_answer(1, "Thank you");
        }
        if (op == "GetMyIP") return escape(r.remote);
        return std::nullopt;
    }

    std::string answer_listed(const expected_op& e, const std::string& ns, const logged_request& entry, const parsed_request& r,
                              const std::string& session_user, int64_t session_started) {
        // A set answer for the operation name comes first and applies on every path, including the
        // management service. Without a result it sends an empty Response element with no Result
        // inside.
        const std::string op = e.op;
        auto set = answers.find(op);
        if (set != answers.end()) {
            if (!set->second.with_result)
                return http("200 OK", "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
                                      "<soap:Body><" + op + "Response xmlns=\"" + ns + "\"/></soap:Body></soap:Envelope>");
            return http("200 OK", envelope(ns, op, set->second.inner));
        }
        auto yes_no = [](bool b) { return std::string(b ? "true" : "false"); };
        // Then the management service, then the account operations, and then the cases below; a
        // listed operation with no case gets an empty result.
        if (e.path == std::string(kManage)) return answer_manage(op, ns, entry);
        if (auto a = answer_account(op, entry, r, session_user, session_started)) return http("200 OK", envelope(ns, op, *a));
        std::string inner;
        if (op == "RegisterUser") {
            const std::string name = field(entry, "name");
            bool taken = false;
            // A taken name answers "false" and leaves the existing account unchanged.
            for (const user_t& u : fx.users) taken = taken || u.name == name;
            if (!taken) {
                user_t u;
                u.id = 1000 + static_cast<int>(fx.users.size());
                u.name = name;
                u.password = field(entry, "pass");
                fx.users.push_back(u);
            }
            inner = yes_no(!taken);
        } else if (op == "UserExists") {
            const std::string name = field(entry, "userName");
            bool found = false;
            for (const user_t& u : fx.users) found = found || u.name == name;
            // Code 1 means the name exists and 0 that it does not.
            inner = found ? el("Code", 1) + el("Description", "User exists") : el("Code", 0) + el("Description", "No such user");
        } else if (op == "GetPrivacy") {
            device_t* d = nullptr;
            for (device_t& x : fx.devices)
                if (x.sn == field(entry, "sn")) d = &x;
            // The last device with that SN wins; an unknown SN gives an empty result.
            inner = d ? std::to_string(d->open_privacy) : "";
        } else if (op == "AddGroup") {
            // The new id is one above the largest present. The parent must be 0 for the top level
            // or an existing group; otherwise nothing is added and the result is empty.
            const int parent = std::atoi(field(entry, "parentID").c_str());
            int id = 0;
            for (const group_t& g : fx.groups) id = std::max(id, g.id);
            if (parent == 0 || group_by_id(parent)) {
                fx.groups.push_back({id + 1, parent, field(entry, "name"), field(entry, "comment"), {}});
                inner = std::to_string(id + 1);
            }
        } else if (op == "BindDevice") {
            // "-1" unless a device matches both SN and login_key, in which case the result is that
            // device's id.
            inner = "-1";
            for (const device_t& d : fx.devices)
                if (d.sn == field(entry, "sn") && d.login_key == field(entry, "pass")) inner = std::to_string(d.id);
        } else if (op == "ChangeDeviceGroup") {
            const int device = std::atoi(field(entry, "deviceID").c_str());
            group_t* to = group_by_id(std::atoi(field(entry, "groupID").c_str()));
            if (to && device_by_id(device)) {
                // The device is removed from every group first, so it ends up in the target group
                // only.
                for (group_t& g : fx.groups) g.devices.erase(std::remove(g.devices.begin(), g.devices.end(), device), g.devices.end());
                to->devices.push_back(device);
            }
            inner = yes_no(to && device_by_id(device));
        } else if (op == "GetDeviceInfoByIDNew") {
            for (const device_t& d : fx.devices)
                if (d.guid == field(entry, "did"))
                    inner = el("ID", d.guid) + el("SN", d.sn) + el("Name", d.name) + el("URI", d.uri) +
                            el("EthernetURI", d.ethernet_uri) + el("LastUpdate", platform_time_text(d.last_report)) +
                            el("MediaType", d.media_type) + el("Channel", d.channel) + el("Share", d.share) +
                            el("LoginKey", d.login_key) + el("PowerValue", d.power_value) + el("Description", d.description) +
                            el("Upgrade", d.upgrade) + el("Software", d.software) + el("Screenshot", d.screenshot) +
                            el("OpenPrivacy", d.open_privacy);
        } else if (op == "ModifyGroup") {
            // Reads the flattened "g/..." fields that log_element produced; missing numbers become
            // 0.
            group_t* g = group_by_id(std::atoi(field(entry, "g/ID").c_str()));
            if (g) {
                g->name = field(entry, "g/Name");
                g->comment = field(entry, "g/Comment");
                g->parent_id = std::atoi(field(entry, "g/ParentID").c_str());
                g->devices.clear();
                for (const auto& [n, v] : entry.fields)
                    if (n == "g/Devices/int32") g->devices.push_back(std::atoi(v.c_str()));
            }
            inner = yes_no(g != nullptr);
        } else if (op == "GetAlarmHistory" || op == "GetAlarm") {
            const bool one = op == "GetAlarm";
            for (const alarm_t& a : fx.alarms) {
                // GetAlarm returns the first matching alarm without a wrapper, while the history
                // wraps each alarm.
                if (one && a.id != field(entry, "aid")) continue;
                const std::string item = el("ID", a.id) + el("ImageUrl", a.image_url) + el("Content", a.content) + el("SN", a.sn) +
                                         el("DeviceName", a.device_name) + el("State", a.state) + el("Dtime", a.dtime);
                inner += one ? item : "<AlarmHistoryInfo>" + item + "</AlarmHistoryInfo>";
                if (one) break;
            }
        } else if (op == "GetAlarmHistoryUnReadCount") {
            int n = 0;
            // State 0 counts as unread.
            for (const alarm_t& a : fx.alarms) n += a.state == 0;
            inner = std::to_string(n);
        } else if (op == "MarkAlarmHistoryAllRead" || op == "MarkAlarmHistroyRead" || op == "DeleteAlarmHistory") {
            const std::string id = op == "MarkAlarmHistroyRead" ? field(entry, "id") : field(entry, "alarmId");
            bool found = false;
            for (auto it = fx.alarms.begin(); it != fx.alarms.end();) {
                // For MarkAlarmHistoryAllRead every alarm is a hit whatever the id, and it reports
                // success even when there are no alarms.
                const bool hit = op == "MarkAlarmHistoryAllRead" || it->id == id;
                found = found || hit;
                if (hit && op == "DeleteAlarmHistory") {
                    // erase returns the next element, so the iterator is not advanced again.
                    it = fx.alarms.erase(it);
                    continue;
                }
                if (hit) it->state = 1;
                ++it;
            }
            inner = found || op == "MarkAlarmHistoryAllRead" ? el("Code", 1) + el("Description", "Done")
                                                             : el("Code", 2) + el("Description", "No such alarm");
        } else if (op == "GetSystemNoticationInfo") {
            for (const notice_t& n : fx.notices)
                inner += "<SysNotiInfo>" + el("ID", n.id) + el("content", n.content) + el("title", n.title) + el("dtime", n.dtime) +
                         "</SysNotiInfo>";
        } else if (op == "NickNameExists") {
            bool found = false;
            for (const user_t& u : fx.users) found = found || u.nick_name == field(entry, "nickName");
            inner = found ? el("Code", 2) + el("Description", "Nickname taken") : el("Code", 0) + el("Description", "Free");
        } else if (op == "GetShareDevice") {
            for (const device_t& d : fx.devices) {
                if (!d.share) continue;
                std::string tags;
                for (const std::string& t : d.tags) tags += el("string", t);
                inner += "<DeviceInfoNew>" + el("ID", d.guid) + el("SN", d.sn) + el("Name", d.name) + el("URI", d.uri) +
                         el("EthernetURI", d.ethernet_uri) + el("LastUpdate", platform_time_text(d.last_report)) +
                         el("MediaType", d.media_type) + el("Channel", d.channel) +
                         el("is_Online", now_locked() - d.last_report < 900 ? "true" : "false") + el("Share", d.share) +
                         el("Model", d.model) + el("Hardware", d.hardware) + el("Software", d.software) +
                         el("LoginKey", d.login_key) + el("Upgrade", d.upgrade) + el("Screenshot", d.screenshot) +
                         el("Description", d.description) + "<Tags>" + tags + "</Tags></DeviceInfoNew>";
            }
        } else if (op == "CancelDeviceShare") {
            // The same comma-wrapping as SetPrivacy, here matching device ids: "1,12" matches ids
            // 1 and 12 but not 2.
            const std::string ids = "," + field(entry, "ids") + ",";
            for (device_t& d : fx.devices)
                if (ids.find("," + std::to_string(d.id) + ",") != std::string::npos) d.share = 0;
            inner = el("Code", 1) + el("Description", "Done");
        } else if (op == "UpdateDeviceShare" || op == "SetDeviceShare") {
            device_t* d = nullptr;
            // Fields arrive in document order: each DeviceID picks the device that the following
            // Tags and Description apply to. Tags replaces the whole list with one string; unknown
            // ids are skipped.
            for (const auto& [n, v] : entry.fields) {
                if (n == "ds/DeviceShare/DeviceID") {
                    d = device_by_id(std::atoi(v.c_str()));
                    if (d) d->share = 1;
                } else if (d && n == "ds/DeviceShare/Tags") {
                    d->tags = {v};
                } else if (d && n == "ds/DeviceShare/Description") {
                    d->description = v;
                }
            }
            inner = el("Code", 1) + el("Description", "Done");
        } else if (op == "GetDeviceShareStateById") {
            device_t* d = device_by_id(std::atoi(field(entry, "deviceid").c_str()));
            // The share value goes in Description; a missing device gives Code 0.
            inner = d ? el("Code", 1) + el("Description", d->share) : el("Code", 0) + el("Description", "No such device");
        } else if (op == "DeleteGroup") {
            const int id = std::atoi(field(entry, "groupID").c_str());
            const size_t before = fx.groups.size();
            fx.groups.erase(std::remove_if(fx.groups.begin(), fx.groups.end(), [&](const group_t& g) { return g.id == id; }),
                            fx.groups.end());
            inner = yes_no(fx.groups.size() != before);
        } else if (op == "MoveGroup") {
            group_t* g = group_by_id(std::atoi(field(entry, "groupID").c_str()));
            const int parent = std::atoi(field(entry, "parentID").c_str());
            if (g && (parent == 0 || group_by_id(parent))) g->parent_id = parent;
            // True when the group exists and its parent now equals the one asked for, including
            // when it was already there.
            inner = yes_no(g && g->parent_id == parent);
        } else if (op == "RenameDevice") {
            device_t* d = device_by_id(std::atoi(field(entry, "deviceID").c_str()));
            if (d) d->name = field(entry, "newName");
            inner = yes_no(d != nullptr);
        } else if (op == "UnbindDevice") {
            const int id = std::atoi(field(entry, "deviceID").c_str());
            const size_t before = fx.devices.size();
            fx.devices.erase(std::remove_if(fx.devices.begin(), fx.devices.end(), [&](const device_t& d) { return d.id == id; }),
                             fx.devices.end());
            inner = yes_no(fx.devices.size() != before);
        }
        return http("200 OK", envelope(ns, op, inner));
    }

    // ----- connections -----

    template <class Stream>
    void serve(Stream& stream, int id, bool token_listener, const std::string& remote) {
        // in carries over bytes read beyond one request, so pipelined requests on a keep-alive
        // connection are served in order.
        std::string in;
        for (;;) {
            boost::system::error_code ec;
            const size_t he = asio::read_until(stream, asio::dynamic_buffer(in, kMaxRequest), "\r\n\r\n", ec);
            if (ec) return;
            parsed_request r;
            r.header = in.substr(0, he);
            in.erase(0, he);
            const size_t sp1 = r.header.find(' ');
            const size_t sp2 = r.header.find(' ', sp1 + 1);
            // A request line without two spaces ends the connection without a reply.
            if (sp1 == std::string::npos || sp2 == std::string::npos) return;
            r.method = r.header.substr(0, sp1);
            r.path = r.header.substr(sp1 + 1, sp2 - sp1 - 1);
            size_t length = 0;
            auto header_value = [&](const std::string& name) -> std::string {
                const size_t at = r.header.find("\r\n" + name + ":");
                if (at == std::string::npos) return "";
                // Skips CRLF, the name and the colon, which is the name's length plus 3; names
                // match case-sensitively.
                size_t v = at + name.size() + 3;
                while (v < r.header.size() && r.header[v] == ' ') ++v;
                return r.header.substr(v, r.header.find("\r\n", v) - v);
            };
            const std::string cl = header_value("Content-Length");
            if (!cl.empty()) {
                char* end = nullptr;
                unsigned long v = std::strtoul(cl.c_str(), &end, 10);
                // Trailing characters or a length above kMaxRequest close the connection without a
                // reply. With no Content-Length the body is empty.
                if (!end || *end || v > kMaxRequest) return;
                length = v;
            }
            r.token_listener = token_listener;
            r.remote = remote;
            r.soap_action = header_value("SOAPAction");
            r.cookie = header_value("Cookie");
            // Reads only the part of the body not already buffered.
            if (in.size() < length) asio::read(stream, asio::dynamic_buffer(in), asio::transfer_exactly(length - in.size()), ec);
            if (ec) return;
            r.body = in.substr(0, length);
            in.erase(0, length);

            // answer fills in op and fields on this entry, which is logged even when the reply is
            // a fault.
            logged_request entry{id, token_listener, r.path, "", r.header, r.body, {}};
            std::string reply;
            fault_t fault;
            std::string message;
            int delay;
            {
                // The fault is taken and cleared under the same lock as the answer, so exactly one
                // request, on any connection, gets it.
                std::lock_guard<std::mutex> lock(m);
                fault = next_fault;
                message = fault_message;
                next_fault = fault_t::none;
                delay = delay_ms;
                reply = answer(r, entry);
                log.push_back(entry);
            }
            // The sleep happens after the lock is released, so other connections are not held up.
            if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            bool close_after = false;
            size_t chunk = 0;
            switch (fault) {
            case fault_t::none: break;
            case fault_t::close_without_reply: return;
            // Sends only the header, then closes the connection, so the declared body never
            // arrives.
            case fault_t::close_after_header: reply = reply.substr(0, reply.find("\r\n\r\n") + 4); close_after = true; break;
            case fault_t::status_404: reply = http("404 Not Found", "<html><body>Not Found</body></html>\r\n", "", "text/html"); break;
            case fault_t::status_500: reply = fault_reply(message); break;
            case fault_t::html_error_page:
                reply = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n<html><body>" + escape(message) + "</body></html>\r\n";
                break;
            // Inserted right after the status line.
            case fault_t::connection_close: reply.insert(reply.find("\r\n") + 2, "Connection: close\r\n"); close_after = true; break;
            case fault_t::one_byte_writes: chunk = 1; break;
            case fault_t::session_id_cookie:
                // find("\r\n\r\n") + 2 is the start of the blank line, so the cookie becomes the
                // last header.
                reply.insert(reply.find("\r\n\r\n") + 2, "Set-Cookie: ASP.NET_SessionId=abc123; path=/; HttpOnly\r\n");
                break;
            case fault_t::chunked_body: reply = chunked(reply); break;
            }
            // one_byte_writes sends a separate write per byte; otherwise the whole reply goes in
            // one write.
            const size_t step = chunk ? chunk : reply.size();
            for (size_t i = 0; i < reply.size(); i += step) {
                asio::write(stream, asio::buffer(reply.data() + i, std::min(step, reply.size() - i)), ec);
                if (ec) return;
            }
            if (close_after) return;
        }
    }

    void accept_loop(tcp::acceptor& from, bool token_listener) {
        // m is held for the whole setup of a connection, so the destructor never sees a guard
        // without its worker. stopping is checked after accept returns, so the wake connection is
        // dropped.
        for (;;) {
            auto sock = std::make_shared<tcp::socket>(io);
            boost::system::error_code ec;
            from.accept(*sock, ec);
            std::lock_guard<std::mutex> lock(m);
            if (stopping) return;
            if (ec) continue;
            const int id = ++connection_count;
            auto guard = std::make_shared<conn_guard>();
            // The descriptor is taken before the socket moves into the TLS stream; it is the one
            // the guard later shuts down.
            guard->fd = sock->native_handle();
            guards.push_back(guard);
            boost::system::error_code re;
            const tcp::endpoint peer_end = sock->remote_endpoint(re);
            // If the address cannot be read, remote is empty and GetMyIP answers "".
            const std::string remote = re ? std::string() : peer_end.address().to_string();
            if (tls) {
                auto stream = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(*sock), *tls);
                workers.emplace_back([this, stream, id, guard, token_listener, remote] {
                    boost::system::error_code e;
                    // The handshake runs on the worker, so a slow TLS client does not hold up
                    // accepting others.
                    stream->handshake(asio::ssl::stream_base::server, e);
                    if (!e) serve(*stream, id, token_listener, remote);
                    guard->close(stream->lowest_layer());
                });
            } else {
                workers.emplace_back([this, sock, id, guard, token_listener, remote] {
                    serve(*sock, id, token_listener, remote);
                    guard->close(*sock);
                });
            }
        }
    }
};

videoplatform_peer::videoplatform_peer(fixture_t fixture, options_t options) : d_(std::make_unique<impl>()) {
    // The TLS context is loaded before listening. The main port comes from the options, where 0
    // lets the system choose, and the token port is always chosen by the system. Both accept
    // threads start last.
    d_->opt = std::move(options);
    d_->fx = std::move(fixture);
    if (d_->opt.tls) {
        d_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        d_->tls->use_certificate_chain_file(d_->opt.cert_file);
        d_->tls->use_private_key_file(d_->opt.key_file, asio::ssl::context::pem);
    }
    d_->port = detail::listen_on(d_->acceptor, d_->opt.bind_address, d_->opt.port);
    d_->token_port = detail::listen_on(d_->token_acceptor, d_->opt.bind_address, 0);
    d_->accept_thread = std::thread([this] { d_->accept_loop(d_->acceptor, false); });
    d_->token_accept_thread = std::thread([this] { d_->accept_loop(d_->token_acceptor, true); });
}

videoplatform_peer::~videoplatform_peer() {
    {
        std::lock_guard<std::mutex> lock(d_->m);
        d_->stopping = true;
    }
    detail::wake_accept(d_->opt.bind_address, d_->port);
    detail::wake_accept(d_->opt.bind_address, d_->token_port);
    d_->accept_thread.join();
    d_->token_accept_thread.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(d_->m);
        for (auto& g : d_->guards) g->shutdown();
        // The workers are moved out under the lock but joined without it, because a worker may be
        // waiting for m in serve.
        workers = std::move(d_->workers);
    }
    for (auto& t : workers) t.join();
    boost::system::error_code ec;
    d_->acceptor.close(ec);
    d_->token_acceptor.close(ec);
}

uint16_t videoplatform_peer::port() const { return d_->port; }
uint16_t videoplatform_peer::token_port() const { return d_->token_port; }

std::string videoplatform_peer::captcha_sent_to(const std::string& to) const {
    std::lock_guard<std::mutex> lock(d_->m);
    auto c = d_->captchas.find(to);
    // Returns "" when no captcha went to that key.
    return c == d_->captchas.end() ? std::string() : c->second;
}

void videoplatform_peer::set_clock(int64_t seconds) {
    std::lock_guard<std::mutex> lock(d_->m);
    // The frozen time stays until another call changes it.
    d_->clock_set = true;
    d_->clock = seconds;
}

int64_t videoplatform_peer::now() const {
    std::lock_guard<std::mutex> lock(d_->m);
    return d_->now_locked();
}

void videoplatform_peer::edit(const std::function<void(fixture_t&)>& change) {
    std::lock_guard<std::mutex> lock(d_->m);
    // The change runs with m held, so it must not call other methods of this peer, which would
    // lock m again.
    change(d_->fx);
}

void videoplatform_peer::set_old_platform(bool on) {
    std::lock_guard<std::mutex> lock(d_->m);
    d_->old_platform = on;
}

void videoplatform_peer::set_signin_code(int code, const std::string& description) {
    std::lock_guard<std::mutex> lock(d_->m);
    d_->signin_code = code;
    d_->signin_description = description;
}

void videoplatform_peer::fail_next(fault_t fault, const std::string& message) {
    std::lock_guard<std::mutex> lock(d_->m);
    // Affects only the next request on either listener.
    d_->next_fault = fault;
    d_->fault_message = message;
}

void videoplatform_peer::set_delay_ms(int ms) {
    std::lock_guard<std::mutex> lock(d_->m);
    d_->delay_ms = ms;
}

std::vector<logged_request> videoplatform_peer::requests() const {
    std::lock_guard<std::mutex> lock(d_->m);
    return d_->log;
}

void videoplatform_peer::set_answer(const std::string& op, const std::string& result_inner, bool with_result) {
    std::lock_guard<std::mutex> lock(d_->m);
    // Replaces any earlier answer for the same operation name; clear_answers removes them all.
    d_->answers[op] = {result_inner, with_result};
}

void videoplatform_peer::clear_answers() {
    std::lock_guard<std::mutex> lock(d_->m);
    d_->answers.clear();
}

int videoplatform_peer::count(const std::string& op) const {
    std::lock_guard<std::mutex> lock(d_->m);
    int n = 0;
    // Requests rejected before their operation was read are logged with an empty op.
    for (const auto& r : d_->log) n += r.op == op;
    return n;
}

int videoplatform_peer::connections() const {
    std::lock_guard<std::mutex> lock(d_->m);
    return d_->connection_count;
}

// Builds the demo fixture: user demo / demo, two top-level groups and three devices that all point
// at the given camera address. Their last reports are 30 s, 3600 s and 5 s before now, so with the
// 900 s threshold only Garden shows offline. Transfer configs exist for devices 101 and 103 only,
// both on service ts-1.
fixture_t demo_fixture(int64_t now, const std::string& camera_host, uint16_t camera_port) {
    fixture_t f;
    user_t u;
    u.id = 501;
    u.name = "demo";
    u.password = "demo";
    u.nick_name = "Demo family";
    u.email = "demo@pavonest.example";
    u.roles = {"parent", "viewer"};
    u.use_transfer_service = 1;
    f.users.push_back(u);
    f.groups.push_back({1, 0, "Home", "the family's cameras", {101, 102}});
    f.groups.push_back({2, 0, "Kindergarten", "classroom cameras", {103}});
    const std::string uri = "tcp://" + camera_host + ":" + std::to_string(camera_port);
    device_t a;
    a.id = 101;
    a.guid = "guid-101";
    a.sn = "PVN0000000101";
    a.name = "Living room";
    a.uri = uri;
    a.ethernet_uri = uri;
    a.last_report = now - 30;
    a.channel = "0:Living room";
    a.login_key = "demo-key-101";
    device_t b = a;
    b.id = 102;
    b.guid = "guid-102";
    b.sn = "PVN0000000102";
    b.name = "Garden";
    b.last_report = now - 3600;
    b.login_key = "demo-key-102";
    device_t c = a;
    c.id = 103;
    c.guid = "guid-103";
    c.sn = "PVN0000000103";
    c.name = "Classroom recorder";
    c.last_report = now - 5;
    c.channel = "0:Play corner,1:Reading corner,3:Yard";
    c.login_key = "demo-key-103";
    f.devices = {a, b, c};
    f.services.push_back({"ts-1", "Local transfer", "127.0.0.1", 3478, "127.0.0.1", 3479, "127.0.0.1", 3480});
    f.configs.push_back({101, a.sn, 1, "ts-1"});
    f.configs.push_back({103, c.sn, 1, "ts-1"});
    return f;
}

}  // namespace peers::videoplatform
