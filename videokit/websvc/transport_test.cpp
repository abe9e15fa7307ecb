#include "videokit_websvc/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "raw_http_peer.h"
#include "videokit_websvc/settings.h"

using namespace websvc;
using websvc_test::http_ok;
using websvc_test::raw_http_peer;
using websvc_test::scripted_reply;

namespace {

const std::string kEnvelope = "<soap:Envelope><soap:Body><R>x</R></soap:Body></soap:Envelope>";

// Header lines of one-character names and empty values, at least `bytes` long.
std::string short_fields(size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += "a:\r\n";
    return s;
}

struct result_t {
    unsigned int code = 0;
    bool has_body = false;
    std::string body;
};

// Collects the answers of one request; counts calls so a double answer shows.
struct answer_t {
    std::promise<result_t> promise;
    std::atomic<int> calls{0};
    reply_callback callback() {
        return [this](unsigned int code, const char* body) {
            if (calls.fetch_add(1) == 0) promise.set_value({code, body != nullptr, body ? body : ""});
        };
    }
    result_t get() {
        auto f = promise.get_future();
        if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        return f.get();
    }
};

struct transport_fixture : ::testing::Test {
    raw_http_peer peer;
    std::shared_ptr<ServerImpl> t = ServerImpl::create();
    std::atomic<int64_t> now{1'000'000};

    void SetUp() override {
        ASSERT_TRUE(t->set_addr("127.0.0.1", peer.port()));
        ASSERT_TRUE(t->set_plat_info("ios", "iPhone", "2.8.0"));
        t->set_clock([this] { return now.load(); });
    }

    result_t send(const std::string& op, const std::string& body, int service = 0) {
        answer_t a;
        t->send_message(op, body, a.callback(), service);
        result_t r = a.get();
        EXPECT_EQ(a.calls.load(), 1);
        return r;
    }
};

TEST_F(transport_fixture, GoldenHeadersPerServiceAndCookies) {
    ASSERT_TRUE(t->set_token_addr("127.0.0.1", peer.port()));
    const std::string ns1 = websvc_settings().ns1, ns2 = websvc_settings().ns2;
    // The first reply sets two cookies; the last line becomes cookie 1.
    peer.push({http_ok(kEnvelope, "Set-Cookie: A=1; path=/\r\nSet-Cookie: B=2; path=/; HttpOnly\r\n")});
    EXPECT_EQ(send("GetTime", "<b/>").code, 0u);
    EXPECT_EQ(t->cookie1(), " B=2; path=/; HttpOnly");
    EXPECT_EQ(t->cookie2(), " A=1; path=/");
    EXPECT_EQ(send("GetTime", "<b/>", 2).code, 0u);
    EXPECT_EQ(send("SaveDeviceToken", "xy", 1).code, 0u);
    t->clear_cookies();
    EXPECT_EQ(send("Logout", "").code, 0u);

    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 4u);
    const std::string ua = "User-Agent: ios iPhone 2.8.0";
    EXPECT_EQ(reqs[0].header,
              "POST /Service/Clientex.asmx HTTP/1.1\r\nContent-Type: text/xml; charset=utf-8\r\nHost: 127.0.0.1\r\n"
              "Content-Length: 4\r\nSOAPAction: \"" + ns1 + "/GetTime\"\r\n" + ua + "\r\n\r\n");
    EXPECT_EQ(reqs[0].body, "<b/>");
    EXPECT_EQ(reqs[1].header,
              "POST /Service/Manage.asmx HTTP/1.1\r\nContent-Type: text/xml; charset=utf-8\r\nHost: 127.0.0.1\r\n"
              "Content-Length: 4\r\nSOAPAction: \"" + ns1 + "/GetTime\"\r\n" + ua +
              "\r\nCookie:  B=2; path=/; HttpOnly; A=1; path=/\r\n\r\n");
    // The token service never gets the kept cookies.
    EXPECT_EQ(reqs[2].header,
              "POST /TokenService.asmx HTTP/1.1\r\nContent-Type: text/xml; charset=utf-8\r\nHost: 127.0.0.1\r\n"
              "Content-Length: 2\r\nSOAPAction: \"" + ns2 + "SaveDeviceToken\"\r\n" + ua + "\r\n\r\n");
    EXPECT_EQ(reqs[3].header,
              "POST /Service/Clientex.asmx HTTP/1.1\r\nContent-Type: text/xml; charset=utf-8\r\nHost: 127.0.0.1\r\n"
              "Content-Length: 0\r\nSOAPAction: \"" + ns1 + "/Logout\"\r\n" + ua + "\r\n\r\n");
}

TEST_F(transport_fixture, OneCookieAndSessionIdLinesLeaveOrKeep) {
    peer.push({http_ok(kEnvelope, "Set-Cookie: SIM=7; path=/\r\n")});
    send("A", "");
    peer.push({http_ok(kEnvelope, "Set-Cookie: ASP.NET_SessionId=zz; path=/\r\n")});
    send("B", "");
    send("C", "");
    EXPECT_EQ(t->cookie1(), " SIM=7; path=/");
    EXPECT_EQ(t->cookie2(), "");
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_NE(reqs[2].header.find("\r\nCookie:  SIM=7; path=/\r\n\r\n"), std::string::npos) << reqs[2].header;
    // Another platform address never gets them.
    ASSERT_TRUE(t->set_addr("127.0.0.1", peer.port()));
    EXPECT_EQ(t->cookie1(), " SIM=7; path=/");
    ASSERT_TRUE(t->set_addr("localhost", peer.port()));
    EXPECT_EQ(t->cookie1(), "");
    send("D", "");
    EXPECT_EQ(peer.requests().back().header.find("Cookie:"), std::string::npos);
}

// A header longer than one receive keeps the cookies of its first lines.
TEST_F(transport_fixture, CookiesOfALongHeaderAreKept) {
    peer.push({http_ok(kEnvelope, "Set-Cookie: SIMSESSION=s1; path=/\r\nX-Pad: " + std::string(3000, 'p') + "\r\n")});
    ASSERT_EQ(send("Authenticate", "").code, 0u);
    EXPECT_EQ(t->cookie1(), " SIMSESSION=s1; path=/");
}

// Cookies are kept by name: a cookie the platform's framework sets last, or
// one a balancer adds later, never pushes the session cookie out, and a
// cookie set again takes its new value.
TEST_F(transport_fixture, CookiesAreKeptByName) {
    t->set_keep_time(300);
    peer.push({http_ok(kEnvelope, "Set-Cookie: SIM=7; path=/\r\nSet-Cookie: ASP.NET_SessionId=zz; path=/\r\n")});
    send("Auth", "");
    peer.push({http_ok(kEnvelope, "Set-Cookie: LB=node2; path=/\r\n")});
    send("List", "");
    peer.push({http_ok(kEnvelope, "set-cookie: SIM=8; path=/\r\n")});
    send("List", "");
    send("List", "");
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_NE(reqs[1].header.find("\r\nCookie:  SIM=7; path=/\r\n\r\n"), std::string::npos) << reqs[1].header;
    EXPECT_NE(reqs[2].header.find("\r\nCookie:  LB=node2; path=/; SIM=7; path=/\r\n\r\n"), std::string::npos)
        << reqs[2].header;
    EXPECT_NE(reqs[3].header.find("\r\nCookie:  SIM=8; path=/; LB=node2; path=/\r\n\r\n"), std::string::npos)
        << reqs[3].header;
    EXPECT_EQ(t->cookie1(), " SIM=8; path=/");
    EXPECT_EQ(t->cookie2(), " LB=node2; path=/");
}

// A cookie line holding a bare CR or LF is not kept: its text would go out
// inside the next request's header and break it.
TEST(cookie_lines, ALineBreakInsideACookieLineKeepsItOut) {
    for (const char* bad : {"Set-Cookie: A=2; path=/\rX-Evil: 1", "Set-Cookie: A=2\nX-Evil: 1"}) {
        cookie_jar jar = {{"A", " A=1"}};
        take_cookies(std::string("HTTP/1.1 200 OK\r\n") + bad + "\r\nSet-Cookie: B=3\r\n", jar);
        ASSERT_EQ(jar.size(), 2u) << bad;
        EXPECT_EQ(jar[0], (std::pair<std::string, std::string>{"B", " B=3"}));
        EXPECT_EQ(jar[1], (std::pair<std::string, std::string>{"A", " A=1"})) << "the earlier cookie stays";
    }
}

// Puts the process in a Turkish single-byte locale while it lives, and back
// in the one before after: in it 'I' lowers to a dotless i and 0xE7 is a
// letter. One not installed is made from the locale sources into a folder
// of its own (LOCPATH), when the system has them.
class turkish_locale {
public:
    turkish_locale() : saved_(std::setlocale(LC_ALL, nullptr)) {
        for (const char* name : {"tr_TR.ISO-8859-9", "tr_TR"})
            if ((name_ = std::setlocale(LC_ALL, name)) != nullptr) return;
        char folder[] = "/tmp/PavonestLocale-XXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        const std::string out = folder_ + "/tr_TR.ISO-8859-9";
        const char* argv[] = {"localedef", "-i", "tr_TR", "-f", "ISO-8859-9", out.c_str(), nullptr};
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return;
        if (const char* before = std::getenv("LOCPATH")) locpath_ = before;
        setenv("LOCPATH", folder_.c_str(), 1);
        name_ = std::setlocale(LC_ALL, "tr_TR.ISO-8859-9");
    }
    ~turkish_locale() {
        std::setlocale(LC_ALL, saved_.c_str());
        if (folder_.empty()) return;
        if (locpath_) setenv("LOCPATH", locpath_->c_str(), 1);
        else unsetenv("LOCPATH");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // The locale taken, or null when there is none to take.
    const char* name() const { return name_; }

private:
    const std::string saved_;
    const char* name_ = nullptr;
    std::string folder_;
    std::optional<std::string> locpath_;
};

// A header's field names are matched in ASCII whatever the C locale (the
// app's toolkit takes the user's): under a Turkish one 'I' does not lower
// to 'i', yet "SET-COOKIE" sets a cookie as the parser reads the header.
TEST(cookie_lines, ASetCookieNameInAnyCaseIsKeptWhateverTheLocale) {
    cookie_jar jar;
    {
        const turkish_locale turkish;
        if (turkish.name() == nullptr) GTEST_SKIP() << "no Turkish locale here, and none can be made";
        take_cookies("HTTP/1.1 200 OK\r\nSET-COOKIE: A=1\r\nsEt-CoOkIe: B=2\r\n", jar);
    }
    ASSERT_EQ(jar.size(), 2u);
    EXPECT_EQ(jar[0], (std::pair<std::string, std::string>{"B", " B=2"}));
    EXPECT_EQ(jar[1], (std::pair<std::string, std::string>{"A", " A=1"}));
}

// A kept connection the server closed while it was idle is not used: the
// next request goes out once, on a fresh connection.
TEST_F(transport_fixture, KeptConnectionClosedWhileIdleIsNotUsed) {
    t->set_keep_time(300);
    std::promise<void> closed;
    scripted_reply a{http_ok(kEnvelope), 0, true};  // the server closes after its reply
    a.closed = [&closed] { closed.set_value(); };
    peer.push(a);
    EXPECT_EQ(send("A", "").code, 0u);
    ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    peer.push({http_ok(kEnvelope)});
    const result_t b = send("B", "");
    EXPECT_EQ(b.code, 0u);
    EXPECT_EQ(b.body, "\r\n" + kEnvelope);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].connection, 2);
}

// A request written on a kept connection is never sent again: a server that
// carried it out (an AddGroup, a BindDevice) and then closed or broke off its
// reply would get it twice. The request fails with 0x40800001, or as what
// arrived reads, and the next request connects afresh.
TEST_F(transport_fixture, ARequestWrittenOnAKeptConnectionGoesOutOnce) {
    t->set_keep_time(300);
    struct case_t {
        const char* name;
        std::string bytes;  // what the server sends before it closes
        unsigned int code;
    };
    const case_t cases[] = {
        {"closed at once", "", err_socket},
        {"closed after the reply began", "HTTP/1.1 200 OK\r\n", err_refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer.push({http_ok(kEnvelope)});
        ASSERT_EQ(send("Warm", "").code, 0u);  // a kept connection
        const size_t before = peer.requests().size();
        peer.push({c.bytes, 0, true});
        const result_t r = send("AddGroup", "<g/>");
        EXPECT_EQ(r.code, c.code) << std::hex << r.code;
        auto reqs = peer.requests();
        ASSERT_EQ(reqs.size() - before, 1u);
        EXPECT_NE(reqs.back().header.find("/AddGroup\""), std::string::npos);
        EXPECT_EQ(reqs.back().connection, reqs[before - 1].connection);
        peer.push({http_ok(kEnvelope)});
        EXPECT_EQ(send("Next", "").code, 0u);
        reqs = peer.requests();
        EXPECT_NE(reqs.back().connection, reqs[before].connection);
    }
}

// Bytes a server sends after the reply they belong to was complete stay on
// the kept connection: the next request must not read them as its reply.
TEST_F(transport_fixture, BytesLeftOnAKeptConnectionAreNotTheNextReply) {
    t->set_keep_time(300);
    std::promise<void> go, sent;
    scripted_reply a{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n<R>ok</R>\n"};
    a.later = "</soap:Body></soap:Envelope>";
    a.gate = [f = go.get_future().share()] { f.wait(); };
    a.after = [&sent] { sent.set_value(); };
    peer.push(a);
    const result_t first = send("BindDevice", "");
    EXPECT_EQ(first.code, 0u);
    EXPECT_EQ(first.body, "\r\n<R>ok</R>\n");
    go.set_value();
    ASSERT_EQ(sent.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    peer.push({http_ok(kEnvelope)});
    const result_t next = send("GetTime", "");
    EXPECT_EQ(next.code, 0u) << std::hex << next.code;
    EXPECT_EQ(next.body, "\r\n" + kEnvelope);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[1].connection, reqs[0].connection);
}

// Replies the platform's own framing does not settle: read to their end,
// cut to their declared length, or refused; never taken as an empty body,
// and never leaving bytes for the next request on a kept connection.
TEST_F(transport_fixture, FramingWithoutOrBeyondTheDeclaredLength) {
    t->set_keep_time(300);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    struct case_t {
        const char* name;
        scripted_reply reply;
        unsigned int code;
        std::string body;
    };
    const case_t cases[] = {
        {"no length, the header arriving alone", {head + "\r\n" + kEnvelope, head.size() + 2, true}, 0,
         "\r\n" + kEnvelope},
        {"no length, to the end of the stream", {head + "\r\n<R>x</R>", 0, true}, 0, "\r\n<R>x</R>"},
        {"longer than declared", {head + "Content-Length: 5\r\n\r\n<R>x</R>"}, 0, "\r\n<R>x<"},
        {"shorter than declared", {head + "Content-Length: 100\r\n\r\n<R>x</R>", 0, true}, err_unreadable, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer.push(c.reply);
        const result_t r = send("Op", "");
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.body, c.body);
        peer.push({http_ok(kEnvelope)});
        const result_t next = send("Next", "");
        EXPECT_EQ(next.code, 0u);
        EXPECT_EQ(next.body, "\r\n" + kEnvelope);
        const auto reqs = peer.requests();
        ASSERT_GE(reqs.size(), 2u);
        EXPECT_NE(reqs[reqs.size() - 1].connection, reqs[reqs.size() - 2].connection)
            << "the connection is not used again after such a reply";
    }
}

// Replies any HTTP/1.1 server may send: a chunked body, header names in any
// case. Each is read as soon as it is complete, and the kept connection
// carries the next request.
TEST_F(transport_fixture, ChunkedBodiesAndHeaderNamesInAnyCase) {
    t->set_keep_time(300);
    transport_limits_t l;
    l.reply_ms = 5000;  // a reply waited for to the end of the stream fails
    t->set_limits(l);
    char env_size[16];
    std::snprintf(env_size, sizeof env_size, "%zX", kEnvelope.size());
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    struct case_t {
        const char* name;
        std::string reply;
        std::string body;
    };
    const case_t cases[] = {
        {"lower-case length", ok + "content-length: 8\r\n\r\n<R>x</R>", "\r\n<R>x</R>"},
        {"upper-case length", ok + "CONTENT-LENGTH: 10\r\n\r\n<R>x</R>\r\n", "\r\n<R>x</R>\r\n"},
        {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n3\r\n<R>\r\n5\r\nx</R>\r\n0\r\n\r\n", "\r\n<R>x</R>"},
        {"chunked, other case, extension, trailer",
         ok + "transfer-encoding: Chunked\r\n\r\n3;n=v\r\n<R>\r\n5\r\nx</R>\r\n0\r\nX-Sum: 1\r\n\r\n", "\r\n<R>x</R>"},
        {"chunked envelope", ok + "Transfer-Encoding: chunked\r\n\r\n" + env_size + "\r\n" + kEnvelope + "\r\n0\r\n\r\n",
         "\r\n" + kEnvelope},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer.push({c.reply});
        const result_t r = send("Op", "");
        EXPECT_EQ(r.code, 0u) << std::hex << r.code;
        EXPECT_EQ(r.body, c.body);
        peer.push({http_ok(kEnvelope)});
        EXPECT_EQ(send("Next", "").body, "\r\n" + kEnvelope);
        const auto reqs = peer.requests();
        ASSERT_GE(reqs.size(), 2u);
        EXPECT_EQ(reqs[reqs.size() - 1].connection, reqs[reqs.size() - 2].connection);
    }
}

// The jar holds a bounded number of cookies: when a reply sets more than it
// holds, the oldest others go, never the platform's session cookie.
TEST_F(transport_fixture, SessionCookieOutlastsACrowdOfOthers) {
    t->set_keep_time(300);
    peer.push({http_ok(kEnvelope, "Set-Cookie: SIMSESSION=s1; path=/; HttpOnly\r\n")});
    ASSERT_EQ(send("Authenticate", "").code, 0u);
    std::string many;
    for (size_t i = 0; i < kMaxCookies + 4; ++i) many += "Set-Cookie: c" + std::to_string(i) + "=v; path=/\r\n";
    peer.push({http_ok(kEnvelope, many)});
    ASSERT_EQ(send("GetGroupList", "").code, 0u);
    ASSERT_EQ(send("GetDeviceList", "").code, 0u);
    const std::string h = peer.requests().back().header;
    const size_t at = h.find("\r\nCookie: ");
    ASSERT_NE(at, std::string::npos) << h;
    const std::string line = h.substr(at + 10, h.find("\r\n", at + 2) - at - 10);
    EXPECT_NE(line.find(" SIMSESSION=s1; path=/; HttpOnly"), std::string::npos) << line;
    // The session cookie and the newest others, as many as the jar holds.
    EXPECT_NE(line.find(" c" + std::to_string(kMaxCookies + 3) + "=v"), std::string::npos) << line;
    EXPECT_EQ(line.find(" c4=v"), std::string::npos) << line;
    EXPECT_NE(line.find(" c5=v"), std::string::npos) << line;
}

// A body holding a character XML 1.0 cannot carry (raw, or written as a
// character reference) is refused without traffic; tab, line feed and
// carriage return go out.
TEST_F(transport_fixture, BodiesWithForbiddenCharactersAreRefused) {
    struct case_t {
        std::string body;
        unsigned int code;
    };
    const case_t cases[] = {
        {"<a>&#x01;</a>", err_bad_text}, {"<a>&#31;</a>", err_bad_text}, {"<a>x\x02y</a>", err_bad_text},
        {"<a>&#x1F;&#x9;</a>", err_bad_text}, {"<a>&#x09;&#x0A;&#x0D;\t</a>", 0}, {"<a>&amp;#x01;</a>", 0},
    };
    size_t sent = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(send("Op", c.body).code, c.code) << c.body;
        if (c.code == 0) ++sent;
    }
    EXPECT_EQ(peer.requests().size(), sent);
}

TEST_F(transport_fixture, RequestsGoOutInQueueOrderOneAtATime) {
    t->set_keep_time(0);
    std::vector<answer_t> answers(4);
    std::mutex m;
    std::vector<std::string> order;
    for (int i = 0; i < 4; ++i) {
        auto cb = answers[i].callback();
        t->send_message("Op" + std::to_string(i), "b",
                        [cb, i, &m, &order](unsigned int c, const char* b) {
                            {
                                std::lock_guard<std::mutex> lock(m);
                                order.push_back("Op" + std::to_string(i));
                            }
                            cb(c, b);
                        },
                        0);
    }
    for (auto& a : answers) EXPECT_EQ(a.get().code, 0u);
    EXPECT_EQ(order, (std::vector<std::string>{"Op0", "Op1", "Op2", "Op3"}));
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(reqs[i].header.find("/Op" + std::to_string(i) + "\""), std::string::npos);
        EXPECT_EQ(reqs[i].connection, i + 1) << "keep time 0 opens a connection per request";
    }
}

TEST_F(transport_fixture, ReuseCountsFromOpeningAndTokenServiceNeverReuses) {
    ASSERT_TRUE(t->set_token_addr("127.0.0.1", peer.port()));
    t->set_keep_time(30);
    send("A", "");       // opens connection 1 at t0
    now += 10;
    send("B", "");       // reused
    now += 30;           // 40 s after opening
    send("C", "");       // new connection 2
    send("T", "", 1);    // token: connection 3
    send("D", "");       // and the next request reconnects: 4
    send("E", "");       // reused
    auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 6u);
    std::vector<int> conns;
    for (auto& r : reqs) conns.push_back(r.connection);
    EXPECT_EQ(conns, (std::vector<int>{1, 1, 2, 3, 4, 4}));
}

TEST_F(transport_fixture, ReconnectsAfterServerClosesOrAnnouncesClose) {
    t->set_keep_time(30);
    peer.push({http_ok(kEnvelope, "Connection: close\r\n")});
    send("A", "");
    send("B", "");  // the server said close: a fresh connection
    peer.push({http_ok(kEnvelope), 0, true});
    send("C", "");
    // The close arrives unannounced: the reused connection fails once, then the next reconnects.
    result_t r = send("D", "");
    EXPECT_TRUE(r.code == 0 || r.code == err_socket || r.code == err_unreadable) << std::hex << r.code;
    send("E", "");
    auto reqs = peer.requests();
    ASSERT_GE(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].connection, 1);
    EXPECT_EQ(reqs[1].connection, 2);
    EXPECT_EQ(reqs[2].connection, 2);
    EXPECT_NE(reqs.back().connection, 2);
}

// The three completion rules, each with 1-byte writes and a connection kept open.
TEST_F(transport_fixture, CompletionRulesWithOneByteSplits) {
    struct case_t {
        const char* name;
        std::string reply;
        unsigned int code;
        std::string body;
    } cases[] = {
        // The declared length is larger than the body: only the suffix ends it.
        {"envelope suffix", "HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n" + kEnvelope, 0, "\r\n" + kEnvelope},
        {"html page", "HTTP/1.1 404 Not Found\r\nContent-Length: 9999\r\n\r\n<html><body>x</body></html>\r\n",
         err_refused, ""},
        {"declared length", http_ok("<R>x</R>"), 0, "\r\n<R>x</R>"},
        {"chunked, a trailer after the last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<R>x\r\n4\r\n</R>\r\n0\r\nX-Sum: 1\r\n\r\n", 0,
         "\r\n<R>x</R>"},
    };
    t->set_keep_time(300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer.push({c.reply, 1});
        result_t r = send("Op", "");
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.body, c.body);
    }
}

// A reply whose envelope ends before its declared length (trailing CR LF
// written a byte at a time) must not leave bytes that the next reply on a
// kept connection would start with.
TEST_F(transport_fixture, EnvelopeBeforeDeclaredLengthLeavesNoBytesBehind) {
    t->set_keep_time(300);
    for (int i = 0; i < 5; ++i) {
        peer.push({http_ok(kEnvelope + "\r\n"), 1});
        result_t r = send("A", "");
        EXPECT_EQ(r.code, 0u);
        EXPECT_EQ(r.body.substr(0, kEnvelope.size() + 2), "\r\n" + kEnvelope);
        peer.push({http_ok(kEnvelope)});
        result_t next = send("B", "");
        EXPECT_EQ(next.code, 0u);
        EXPECT_EQ(next.body, "\r\n" + kEnvelope);
    }
}

TEST_F(transport_fixture, StatusFaultsAndFaultHook) {
    std::mutex m;
    std::vector<std::pair<int, std::string>> faults;
    t->set_fault_callback([&](int code, const char* text) {
        std::lock_guard<std::mutex> lock(m);
        faults.emplace_back(code, text);
    });
    std::string fault_body = "<soap:Envelope><soap:Body><soap:Fault/></soap:Body></soap:Envelope>";
    peer.push({"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"});
    EXPECT_EQ(send("A", "").code, err_refused);
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(faults.empty());
    }
    peer.push({"HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string(fault_body.size()) + "\r\n\r\n" +
               fault_body});
    result_t r = send("B", "");
    EXPECT_EQ(r.code, err_refused);
    EXPECT_FALSE(r.has_body);
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].first, static_cast<int>(err_fault));
    EXPECT_EQ(faults[0].second, "\r\n\r\n" + fault_body);
}

TEST_F(transport_fixture, EmptyReplyAndTimeoutAndOversizedReply) {
    peer.push({"", 0, true});
    EXPECT_EQ(send("A", "").code, err_unreadable);

    transport_limits_t l;
    l.reply_ms = 200;
    t->set_limits(l);
    peer.push({"", 0, false, true});
    EXPECT_EQ(send("B", "").code, err_timeout);
    EXPECT_EQ(send("C", "").code, 0u) << "the next request reconnects";

    l.max_reply_bytes = 64;
    t->set_limits(l);
    peer.push({"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", 0, false, false});
    EXPECT_EQ(send("D", "").code, err_socket);
    peer.push({http_ok(std::string(200, 'x'))});
    EXPECT_EQ(send("E", "").code, err_socket);
}

// A reply header no reply may carry fails its own request with 0x40800001,
// as a reply past the cap does, and the transport goes on.
TEST_F(transport_fixture, OversizedReplyHeadersFailOnlyTheirRequest) {
    t->set_keep_time(300);
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string long_text(70000, 'x');
    const std::string end = "Content-Length: " + std::to_string(kEnvelope.size()) + "\r\n\r\n" + kEnvelope;
    struct case_t {
        const char* name;
        std::string bytes;
    };
    const case_t cases[] = {
        {"a 70,000-byte value", ok + "Set-Cookie: S=" + long_text + "\r\n" + end},
        {"a 70,000-byte name", ok + long_text + ": 1\r\n" + end},
        {"short fields past the bound", ok + short_fields(kMaxReplyHeader) + end},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer.push({c.bytes});
        EXPECT_EQ(send("Authenticate", "").code, err_socket);
        peer.push({http_ok(kEnvelope)});
        const result_t next = send("GetTime", "");
        EXPECT_EQ(next.code, 0u) << std::hex << next.code;
        EXPECT_EQ(next.body, "\r\n" + kEnvelope);
    }
    EXPECT_EQ(t->cookie1(), "");
}

TEST_F(transport_fixture, CancelAnswersQueuedRequestsOnly) {
    peer.push({"", 0, false, true});  // the first request waits for its reply
    transport_limits_t l;
    l.reply_ms = 500;
    t->set_limits(l);
    answer_t first, q[3];
    t->send_message("First", "", first.callback(), 0);
    for (auto& a : q) t->send_message("Queued", "", a.callback(), 0);
    t->cancel();
    for (auto& a : q) EXPECT_EQ(a.get().code, err_cancelled);
    EXPECT_EQ(first.get().code, err_timeout);
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(transport_fixture, RefusesHeaderBreakingTexts) {
    EXPECT_FALSE(t->set_addr("evil\r\nX: y", 80));
    EXPECT_FALSE(t->set_addr("", 80));
    EXPECT_FALSE(t->set_plat_info("a\n", "b", "c"));
    EXPECT_FALSE(t->set_plat_info(nullptr, "b", "c"));
    EXPECT_EQ(send("Bad\r\nX: 1", "").code, err_socket);
    EXPECT_EQ(send("Op", "", 7).code, err_socket);
    EXPECT_TRUE(peer.requests().empty());
}

// The reply parser fed in pieces of every size, as receives deliver them:
// what it reads, and whether the connection may carry another request.
TEST(reply_parser, FramesAndReadsRepliesInAnyPieces) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    constexpr unsigned too_large = 1;  // put answered too_large
    struct case_t {
        const char* name;
        std::string bytes;
        bool stream_ends;  // the server closes after the bytes
        unsigned code;
        std::string body;
        bool reuse;
    };
    const case_t cases[] = {
        {"declared length", ok + "Content-Length: 3\r\n\r\nabc", false, 0, "\r\nabc", true},
        {"length in other case, blanks around", ok + "cOnTeNt-LeNgTh:   3  \r\n\r\nabc", false, 0, "\r\nabc", true},
        {"empty body", ok + "Content-Length: 0\r\n\r\n", false, 0, "\r\n", true},
        {"chunks, hex in both cases", ok + "Transfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n",
         false, 0, "\r\n0123456789abcdefghijk", true},
        {"chunk extension and trailer", ok + "Transfer-Encoding: chunked\r\n\r\n2;x=y\r\nab\r\n0\r\nT: 1\r\n\r\n", false, 0,
         "\r\nab", true},
        {"last chunk alone", ok + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, 0, "\r\n", true},
        {"last chunk alone, with a trailer", ok + "Transfer-Encoding: chunked\r\n\r\n0\r\nT: 1\r\n\r\n", false, 0, "\r\n",
         true},
        {"last chunk with leading zeros", ok + "Transfer-Encoding: chunked\r\n\r\n000\r\n\r\n", false, 0, "\r\n", true},
        {"to the end of the stream", ok + "\r\nabc", true, 0, "\r\nabc", false},
        {"beyond the declared length", ok + "Content-Length: 2\r\n\r\nabc", false, 0, "\r\nab", false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\na", false, 0, "\r\na", false},
        {"server closes", ok + "Connection: close\r\nContent-Length: 1\r\n\r\na", false, 0, "\r\na", false},
        {"shorter than declared", ok + "Content-Length: 9\r\n\r\nabc", true, err_unreadable, "", false},
        {"chunks cut short", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab", true, err_unreadable, "", false},
        {"bad chunk size", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", false, err_unreadable, "", false},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", false, err_refused, "", false},
        {"refusal without a length", "HTTP/1.1 403 Forbidden\r\n\r\n", false, err_refused, "", false},
        {"header never ends", ok + "Content-Length: 3\r\n", true, err_refused, "", false},
        {"not HTTP", "hello there\r\n\r\n", false, err_refused, "", false},
        {"nothing", "", true, err_unreadable, "", false},
        {"declared past the limit", ok + "Content-Length: 4097\r\n\r\n", false, too_large, "", false},
        {"length past 64 bits", ok + "Content-Length: 99999999999999999999\r\n\r\n", false, too_large, "", false},
        {"chunks past the limit", ok + "Transfer-Encoding: chunked\r\n\r\n1001\r\n", false, too_large, "", false},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, size_t{5}, c.bytes.size() + 1}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            reply_parser p(4096);
            reply_frame f = reply_frame::more;
            // Every byte goes in: those past a settled reply spoil the connection.
            for (size_t at = 0; at < c.bytes.size() && f != reply_frame::too_large; at += piece) {
                const reply_frame g = p.put(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
                if (f == reply_frame::more) f = g;
            }
            if (c.code == too_large) {
                EXPECT_EQ(f, reply_frame::too_large);
                continue;
            }
            EXPECT_EQ(f == reply_frame::more, c.stream_ends);
            if (f == reply_frame::more) p.end_of_stream();
            const reply_reading r = p.finish();
            EXPECT_EQ(r.code, c.code) << std::hex << r.code;
            EXPECT_EQ(r.body, c.body);
            EXPECT_EQ(r.reuse, c.reuse);
        }
    }
}

// A server that writes its reply in small pieces: a chunked sign-in reply
// with its cookie and a trailer, a byte at a time, is read whole.
TEST(reply_parser, ChunkedSignInReplyOneByteAtATime) {
    const std::string env =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope><soap:Body><AuthenticateResponse>"
        "<AuthenticateResult>0</AuthenticateResult></AuthenticateResponse></soap:Body></soap:Envelope>";
    const size_t half = env.size() / 2;
    char sizes[2][24];
    std::snprintf(sizes[0], sizeof sizes[0], "%zx", half);
    std::snprintf(sizes[1], sizeof sizes[1], "%zX", env.size() - half);
    for (const std::string end : {"\r\n", "\r\n0\r\nX-Sum: 5d41\r\n\r\n"}) {
        const std::string bytes = "HTTP/1.1 200 OK\r\nSet-Cookie: SIMSESSION=s1; path=/; HttpOnly\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n" + std::string(sizes[0]) + "\r\n" +
                                  env.substr(0, half) + "\r\n" + sizes[1] + "\r\n" + env.substr(half) + end;
        reply_parser p(16u << 20);
        reply_frame f = reply_frame::more;
        for (size_t at = 0; at < bytes.size(); ++at) {
            const reply_frame g = p.put(bytes.data() + at, 1);
            if (f == reply_frame::more) f = g;
        }
        ASSERT_EQ(f, reply_frame::complete);
        const reply_reading r = p.finish();
        EXPECT_EQ(r.code, 0u) << std::hex << r.code;
        EXPECT_EQ(r.body, "\r\n" + env);
        cookie_jar jar;
        take_cookies(r.head, jar, "SIMSESSION");
        ASSERT_EQ(jar.size(), 1u);
        EXPECT_EQ(jar[0].second, " SIMSESSION=s1; path=/; HttpOnly");
    }
}

// The header as received, however its lines arrive: the parser takes a
// header's lines one by one as they come, and those of an earlier receive
// stay in the header text the cookies are read from.
TEST(reply_parser, TheHeaderIsKeptWholeInAnyPieces) {
    const std::string head = "HTTP/1.1 200 OK\r\nSet-Cookie: SIMSESSION=s1; path=/\r\nX-Pad: " + std::string(3000, 'p') +
                             "\r\nSet-Cookie: LB=n2\r\nContent-Length: 3\r\n";
    const std::string bytes = head + "\r\n<R>";
    for (size_t piece : {size_t{1}, size_t{5}, size_t{1024}, bytes.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        reply_parser p(16u << 20);
        reply_frame f = reply_frame::more;
        for (size_t at = 0; at < bytes.size() && f == reply_frame::more; at += piece)
            f = p.put(bytes.data() + at, std::min(piece, bytes.size() - at));
        ASSERT_EQ(f, reply_frame::complete);
        const reply_reading r = p.finish();
        EXPECT_EQ(r.code, 0u);
        EXPECT_EQ(r.head, head);
        EXPECT_EQ(r.body, "\r\n<R>");
    }
    // A server fault whose header never ends is still told by its status line.
    const std::string fault = "HTTP/1.1 500 Internal Server Error\r\nX-Pad: " + std::string(3000, 'p') + "\r\nX: 1\r\n";
    for (size_t piece : {size_t{1}, size_t{1024}, fault.size()}) {
        SCOPED_TRACE("a fault in pieces of " + std::to_string(piece));
        reply_parser p(16u << 20);
        for (size_t at = 0; at < fault.size(); at += piece)
            ASSERT_EQ(p.put(fault.data() + at, std::min(piece, fault.size() - at)), reply_frame::more);
        p.end_of_stream();
        const reply_reading r = p.finish();
        EXPECT_EQ(r.code, err_refused);
        EXPECT_TRUE(r.fault);
    }
}

// A header field longer than the parser's field records hold (64 KiB), and a
// header or a trailer longer than kMaxReplyHeader, of long fields or of many
// short ones, make a reply too large in any pieces; within the bound a long
// cookie or trailer is read, and a body of many chunks has no such bound.
TEST(reply_parser, HeadersAndTrailersPastTheBoundAreTooLarge) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n3\r\n<R>\r\n0\r\n";
    const std::string long_text(70000, 'x');
    const std::string cookie = "Set-Cookie: S=" + std::string(kMaxReplyHeader - 200, 'c') + "\r\n";
    std::string chunks, many;
    for (int i = 0; i < 200; ++i) {
        chunks += "c8\r\n" + std::string(200, static_cast<char>('a' + i % 26)) + "\r\n";
        many += std::string(200, static_cast<char>('a' + i % 26));
    }
    struct case_t {
        const char* name;
        std::string bytes;
        std::string body;  // empty: too large
    };
    const case_t cases[] = {
        {"a 70,000-byte value", ok + "X-Note: " + long_text + "\r\nContent-Length: 0\r\n\r\n", ""},
        {"a 70,000-byte name", ok + long_text + ": 1\r\nContent-Length: 0\r\n\r\n", ""},
        {"short fields past the bound", ok + short_fields(kMaxReplyHeader) + "Content-Length: 0\r\n\r\n", ""},
        {"a 70,000-byte trailer value", chunked + "X-Sum: " + long_text + "\r\n\r\n", ""},
        {"short trailer fields past the bound", chunked + short_fields(kMaxReplyHeader) + "\r\n", ""},
        {"a chunk line past the bound", ok + "Transfer-Encoding: chunked\r\n\r\n3;x=" + long_text + "\r\n<R>\r\n0\r\n\r\n",
         ""},
        {"a long cookie within the bound", ok + cookie + "Content-Length: 3\r\n\r\n<R>", "\r\n<R>"},
        {"a long trailer within the bound", chunked + "X-Sum: " + std::string(kMaxReplyHeader - 200, 's') + "\r\n\r\n",
         "\r\n<R>"},
        {"many chunks, past the bound together",
         ok + "Transfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\nX-Sum: 1\r\n\r\n", "\r\n" + many},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, size_t{1024}, c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            reply_parser p(16u << 20);
            reply_frame f = reply_frame::more;
            for (size_t at = 0; at < c.bytes.size() && f == reply_frame::more; at += piece)
                f = p.put(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
            if (c.body.empty()) {
                EXPECT_EQ(f, reply_frame::too_large);
                continue;
            }
            ASSERT_EQ(f, reply_frame::complete);
            const reply_reading r = p.finish();
            EXPECT_EQ(r.code, 0u) << std::hex << r.code;
            EXPECT_EQ(r.body, c.body);
        }
    }
}

// The platform's own ending settles a reply before its framing does; the
// connection then goes, since the rest may still come. A fault's text is its body.
TEST(reply_parser, PlatformEndingsAndFaults) {
    {
        reply_parser p(4096);
        const std::string bytes = "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nSet-Cookie: A=1\r\n\r\n" + kEnvelope;
        ASSERT_EQ(p.put(bytes.data(), bytes.size()), reply_frame::complete);
        const reply_reading r = p.finish();
        EXPECT_EQ(r.code, 0u);
        EXPECT_EQ(r.body, "\r\n" + kEnvelope);
        EXPECT_EQ(r.head, "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nSet-Cookie: A=1\r\n");
        EXPECT_FALSE(r.reuse);
    }
    {
        // An envelope that ends a chunk before the last one came.
        reply_parser p(4096);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", kEnvelope.size());
        const std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + kEnvelope;
        ASSERT_EQ(p.put(bytes.data(), bytes.size()), reply_frame::complete);
        const reply_reading r = p.finish();
        EXPECT_EQ(r.code, 0u);
        EXPECT_EQ(r.body, "\r\n" + kEnvelope);
        EXPECT_FALSE(r.reuse);
    }
    {
        reply_parser p(4096);
        const std::string fault = "<soap:Envelope><soap:Body><soap:Fault/></soap:Body></soap:Envelope>";
        char rest[16];
        std::snprintf(rest, sizeof rest, "%zx", fault.size() - 5);
        const std::string bytes = "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n" +
                                  fault.substr(0, 5) + "\r\n" + rest + "\r\n" + fault.substr(5) + "\r\n0\r\n\r\n";
        ASSERT_EQ(p.put(bytes.data(), bytes.size()), reply_frame::complete);
        const reply_reading r = p.finish();
        EXPECT_EQ(r.code, err_refused);
        EXPECT_TRUE(r.fault);
        EXPECT_EQ(r.fault_text, "\r\n\r\n" + fault);
        EXPECT_TRUE(r.body.empty());
    }
}

// A reply whose header lines end with a bare LF or CR, its first line coming
// before the line's end on a kept connection, is refused as it would be whole, not held to the reply
// limit; the next request goes out on a new connection.
TEST_F(transport_fixture, BareLineEndsInPiecesAreRefusedAtOnce) {
    transport_limits_t l;
    l.reply_ms = 5000;
    t->set_limits(l);
    t->set_keep_time(300);
    // The status line comes first, alone; its end and the rest after it.
    for (const std::string rest : {"\nContent-Length: 3\n\n<R>", "\rContent-Length: 3\r\r<R>"}) {
        scripted_reply a{"HTTP/1.1 200 OK"};
        a.later = rest;
        a.gate = [] {};
        peer.push(a);
        EXPECT_EQ(send("A", "").code, err_refused) << std::hex;
    }
    peer.push({http_ok("<R>x</R>")});
    const result_t r = send("B", "");
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.body, "\r\n<R>x</R>");
}

// What a reader makes of bytes put in pieces of one size: the frame after
// the last byte (the stream left open) and the reading then.
struct read_t {
    reply_frame frame = reply_frame::more;
    unsigned code = 0;
    bool fault = false;
    std::string body;
    bool reuse = false;
};

read_t read_in_pieces(const std::string& bytes, size_t piece) {
    reply_parser p(16u << 20);
    read_t out;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const reply_frame f = p.put(bytes.data() + at, std::min(piece, bytes.size() - at));
        if (out.frame == reply_frame::more) out.frame = f;
    }
    if (out.frame != reply_frame::complete) return out;
    const reply_reading r = p.finish();
    out.code = r.code;
    out.fault = r.fault;
    out.body = r.body;
    out.reuse = r.reuse;
    return out;
}

// A header that no more bytes can mend is refused as soon as what breaks it
// has arrived (a broken start line, once it has ended: see below), in any
// pieces: a line ended by a bare LF or a bare CR, a control byte, a bad
// name, a bad status, a line that starts with a blank. The reply is settled
// without the end of the stream or the blank line.
TEST(reply_parser, ABrokenHeaderIsRefusedAtOnceInAnyPieces) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string body = "<soap:Envelope><soap:Body><R>x</R></soap:Body></soap:Envelope>";
    const std::string pad(3000, 'p');
    struct case_t {
        const char* name;
        std::string bytes;
        bool fault;
    };
    const case_t cases[] = {
        {"every line ends with a bare LF", "HTTP/1.1 200 OK\nContent-Length: 3\n\n<R>", false},
        {"every line ends with a bare CR", "HTTP/1.1 200 OK\rContent-Length: 3\r\r<R>", false},
        {"a field ends with a bare LF", ok + "X-Pad: " + pad + "\nContent-Length: 3\n\n<R>", false},
        {"a field ends with a bare CR", ok + "X-Pad: " + pad + "\rContent-Length: 3\r\r<R>", false},
        {"a fault's lines end with a bare LF", "HTTP/1.1 500 Internal Server Error\nContent-Length: 3\n\n<R>", true},
        {"a control byte in a value", ok + "X-Pad: a\x01" + pad, false},
        {"a blank in a name", ok + "X Pad: " + pad, false},
        {"a name that starts with a separator", ok + "/X-Pad: " + pad, false},
        {"a name without its colon", ok + "X-Pad" + pad + "\r\n", false},
        {"a line that starts with a blank", ok + " X-Pad: " + pad, false},
        {"a folded line ended by a bare LF", ok + "X-Pad: a\r\n " + pad + "\n\n", false},
        {"a bad status", "HTTP/1.1 2x0 OK\r\nX-Pad: " + pad, false},
        {"a start line too short", "HTTP\r\nX: " + pad, false},
        {"not HTTP", "hello there\n\n", false},
    };
    for (const auto& c : cases) {
        const read_t whole = read_in_pieces(c.bytes, c.bytes.size());
        for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{1024}, c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const read_t r = read_in_pieces(c.bytes, piece);
            EXPECT_EQ(r.frame, reply_frame::complete);
            EXPECT_EQ(r.code, err_refused) << std::hex << r.code;
            EXPECT_EQ(r.fault, c.fault);
            EXPECT_EQ(r.frame, whole.frame);
        }
    }
}

// A field's name is read in ASCII whatever the C locale: a byte that is a
// letter in the user's locale (0xE7 in a Turkish one) breaks the name at
// once, as it does in the parser's reading of the whole line.
TEST(reply_parser, ANameIsReadInAsciiWhateverTheLocale) {
    const std::string bytes = "HTTP/1.1 200 OK\r\nX-\xE7" "ad: " + std::string(3000, 'p');
    const turkish_locale turkish;
    if (turkish.name() == nullptr) GTEST_SKIP() << "no Turkish locale here, and none can be made";
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{1024}, bytes.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const read_t r = read_in_pieces(bytes, piece);
        EXPECT_EQ(r.frame, reply_frame::complete);
        EXPECT_EQ(r.code, err_refused) << std::hex << r.code;
    }
}

// Whether a reply whose header never ended names a server fault is read
// from its whole status line, up to its first CR or LF: a broken start line
// settles once that line has ended, not where the pieces happened to show
// the break; one still open at the end of the stream is read from all that
// came; one that does not end within the header's bound is too large.
TEST(reply_parser, ABrokenStartLineNamesAFaultAsItWouldWhole) {
    const std::string fault = "500 Internal Server Error";
    const std::string pad(100, 'p');
    struct case_t {
        const char* name;
        std::string bytes;
        reply_frame frame;  // before the end of the stream
        bool fault;
    };
    const reply_frame complete = reply_frame::complete;
    const case_t cases[] = {
        {"a bad version, its line ended by CR LF", "HT " + fault + "\r\nContent-Length: 3\r\n\r\n<R>", complete, true},
        {"a bad version, its line ended by a bare LF", "HT " + fault + "\nContent-Length: 3\n\n<R>", complete, true},
        {"a bad version, its line ended by a bare CR", "HT " + fault + "\r", complete, true},
        {"a bad status, the fault named late", "HTTP/1.1 2x0 OK " + pad + fault + "\r\nX: 1\r\n", complete, true},
        {"a bad version naming no fault", "HT 200 OK " + pad + "\r\nContent-Length: 3\r\n\r\n<R>", complete, false},
        {"a bad version, its line never ended", "HT " + pad + fault, reply_frame::more, true},
        {"a bad version past the header's bound", "HT " + std::string(kMaxReplyHeader, 'p') + fault + "\r\n",
         reply_frame::too_large, false},
        {"a version the parser does not read, its line ended", "HTTP/1.2 " + fault + "\r\n", complete, true},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, size_t{5}, size_t{64}, c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            reply_parser p(1u << 20);
            reply_frame f = reply_frame::more;
            for (size_t at = 0; at < c.bytes.size() && f == reply_frame::more; at += piece)
                f = p.put(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
            EXPECT_EQ(f, c.frame);
            if (f == reply_frame::too_large) continue;
            if (f == reply_frame::more) p.end_of_stream();
            const reply_reading r = p.finish();
            EXPECT_EQ(r.code, err_refused) << std::hex << r.code;
            EXPECT_EQ(r.fault, c.fault);
        }
    }
}

// A chunk line broken within its first bytes (an empty or bad size, chunk
// data not followed by CR LF) is unreadable as soon as the break has come,
// in any pieces, as it is whole: only a last chunk's line ("0" CR LF) waits
// for the bytes after it.
TEST(reply_parser, AShortBrokenChunkLineIsUnreadableInAnyPieces) {
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string cases[] = {
        head + "3\r\n<R>\r\n\r\n",  // an empty size
        head + "3\r\n<R>\r\nz\r\n",  // not a size
        head + "3\r\n<R>xyzw",        // the data runs past its size
        head + "\r\n",                // an empty first size
    };
    for (const auto& bytes : cases) {
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, bytes.size()}) {
            SCOPED_TRACE(bytes.substr(head.size()) + ", pieces of " + std::to_string(piece));
            const read_t r = read_in_pieces(bytes, piece);
            EXPECT_EQ(r.frame, reply_frame::complete);
            EXPECT_EQ(r.code, err_unreadable) << std::hex << r.code;
        }
    }
}

// Lines the parser takes a line at a time are read as they were whole: folded
// lines, tabs and blanks in values, a header long within the bound.
TEST(reply_parser, GoodHeadersReadTheSameInAnyPieces) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string cases[] = {
        ok + "X-Fold: a\r\n b\r\n\tc\r\nContent-Length: 3\r\n\r\n<R>",
        ok + "X-Tab:\ta\tb \r\nContent-Length:3\r\n\r\n<R>",
        ok + "X-Pad: " + std::string(12000, 'p') + "\r\nContent-Length: 3\r\n\r\n<R>",
        "HTTP/1.1 200 \r\nContent-Length: 3\r\n\r\n<R>",
        ok + "Transfer-Encoding: chunked\r\n\r\n3\r\n<R>\r\n0\r\nX-Sum: 1\r\n\r\n",
    };
    for (const auto& bytes : cases) {
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{1024}, bytes.size()}) {
            SCOPED_TRACE(bytes.substr(0, 40) + ", pieces of " + std::to_string(piece));
            const read_t r = read_in_pieces(bytes, piece);
            EXPECT_EQ(r.frame, reply_frame::complete);
            EXPECT_EQ(r.code, 0u) << std::hex << r.code;
            EXPECT_EQ(r.body, "\r\n<R>");
            EXPECT_TRUE(r.reuse);
        }
    }
}

// A header line still coming is read again as its bytes arrive, but only
// what it adds: one byte at a time, a long line costs a few times its bytes,
// not its bytes squared, however it is made (folds included), and it is read
// as it is whole.
TEST(reply_parser, AHeaderLineInOneBytePiecesCostsWhatItHolds) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const auto repeat = [](const std::string& unit, size_t bytes) {
        std::string s;
        while (s.size() + unit.size() <= bytes) s += unit;
        return s;
    };
    const std::string cases[] = {
        ok + "X-Pad: " + std::string(15000, 'p') + "\r\n",
        ok + std::string(15000, 'N') + ": v\r\n",
        "HTTP/1.1 200 " + std::string(15000, 'r') + "\r\n",
        ok + "X-Fold: a" + repeat("\r\n ", 15000) + "\r\n",
        ok + "X-Fold: a" + repeat("\r\n\tb", 4000) + "\r\n",
        ok + "X-Fold:" + repeat("\r\n \t", 15000) + "\r\n",
        ok + repeat("a:b\r\n", 15000),
    };
    for (const auto& text : cases) {
        const std::string bytes = text + "Content-Length: 3\r\n\r\n<R>";
        SCOPED_TRACE(bytes.substr(0, 40));
        reply_parser p(16u << 20);
        reply_frame f = reply_frame::more;
        for (size_t at = 0; at < bytes.size() && f == reply_frame::more; ++at) f = p.put(bytes.data() + at, 1);
        EXPECT_LE(p.probed_bytes(), 8 * bytes.size());
        ASSERT_EQ(f, reply_frame::complete);
        const reply_reading r = p.finish();
        EXPECT_EQ(r.code, 0u) << std::hex << r.code;
        EXPECT_EQ(r.body, "\r\n<R>");
    }
}

// A folded field's value is kept as its parts that are not blank, without
// the blanks at their ends, one blank between: 4,096 bytes at most. One
// more makes the reply too large, whole, and in any pieces as soon as the
// part past the limit and the fold after it have come, before the line ends.
// A part past the limit still coming is not settled early: what ends it
// decides, as the parser reads the line whole (its end: too large; a
// control byte within it: a bad header, refused).
TEST(reply_parser, AFoldedValuePastItsLimitIsTooLargeInAnyPieces) {
    const auto folded = [](size_t second, const char* end = "\t \r\n") {
        return "HTTP/1.1 200 OK\r\nX-Fold: \t" + std::string(2048, 'a') + " \t\r\n \t \r\n\t" + std::string(second, 'b') +
               end;
    };
    struct case_t {
        const char* name;
        std::string bytes;
        reply_frame frame;  // after the last byte, the stream left open
        unsigned code = 0;  // when complete
    };
    const case_t cases[] = {
        {"4,096 bytes, the line ended", folded(2047) + "Content-Length: 3\r\n\r\n<R>", reply_frame::complete},
        {"4,097 bytes, the line ended", folded(2048) + "Content-Length: 3\r\n\r\n<R>", reply_frame::too_large},
        {"4,096 bytes, the line still coming", folded(2047) + " c", reply_frame::more},
        {"4,097 bytes, the line still coming", folded(2048) + " c", reply_frame::too_large},
        {"4,097 bytes, the last part still coming", folded(2048, "\t "), reply_frame::more},
        {"4,097 bytes, the last part broken by a control byte", folded(2048, "\x01"), reply_frame::complete, err_refused},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{1024}, c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const read_t r = read_in_pieces(c.bytes, piece);
            EXPECT_EQ(r.frame, c.frame);
            if (r.frame == reply_frame::complete) {
                EXPECT_EQ(r.code, c.code) << std::hex << r.code;
                if (c.code == 0) {
                    EXPECT_EQ(r.body, "\r\n<R>");
                }
            }
        }
    }
}

// Only the bytes within the cap are read, however the receives cut them: a
// reply that ends within the cap is complete, and the bytes past it only
// spoil the connection; one that does not end there is too large.
TEST(reply_parser, TheCapCountsTheSameInAnyPieces) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n<R>";
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        for (const bool ends : {true, false}) {
            // Without its end within the cap: a declared length past it.
            std::string bytes = reply + std::string(100, 'x');
            if (!ends) bytes.replace(bytes.find(": 3") + 2, 1, "50");
            reply_parser p(reply.size() + 10);
            reply_frame f = reply_frame::more;
            for (size_t at = 0; at < bytes.size(); at += piece) {
                const reply_frame g = p.put(bytes.data() + at, std::min(piece, bytes.size() - at));
                if (f == reply_frame::more) f = g;
            }
            if (!ends) {
                EXPECT_EQ(f, reply_frame::too_large);
                continue;
            }
            ASSERT_EQ(f, reply_frame::complete);
            const reply_reading r = p.finish();
            EXPECT_EQ(r.code, 0u);
            EXPECT_EQ(r.body, "\r\n<R>");
            EXPECT_FALSE(r.reuse);
        }
    }
}

}  // namespace
