// The update check against the simulated update server on loopback.
#include "videokit_websvc/update.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "peers_videoplatform/update_peer.h"
#include "peers_videoplatform/videoplatform_peer.h"
#include "videokit_runtime/object.h"
#include "videokit_websvc/codes.h"
#include "videokit_websvc/settings.h"

using namespace websvc;
namespace vp = peers::videoplatform;

namespace {

// The values are chosen to exercise the limits: a 300-byte name must come back cut to 255 bytes,
// "True" must not set ForceUpdate, and a 400-byte file text must come back cut to 255.
vp::release_t release() {
    vp::release_t r;
    r.name = std::string(300, 'N');  // longer than its field
    r.version = "2.0.0";
    r.release_date = "2027-02-01";
    r.notes = "Faster video";
    r.license = "MIT";
    r.message = "Please update";
    r.importance = 3;
    r.package_type = 1;
    r.force_update = "True";  // not exactly "true"
    r.files = {{"app.pkg", "http://example.invalid/app.pkg"}, {"notes.txt", "n"}, {"x", std::string(400, 'y')}};
    return r;
}

struct outcome {
    // A code no answer produces, so a timed-out wait is not mistaken for a real result.
    int code = -12345;
    _ZRUpdateInfo info;
};

struct update_fixture : ::testing::Test {
    vp::update_peer peer{release()};
    // The global settings are saved here and restored in TearDown, because the tests change the
    // key, timeouts and extra CA.
    websvc_settings_t saved = websvc_settings();

    void TearDown() override { set_websvc_settings(saved); }

    // The counter checks that the callback ran exactly once, and only the first call sets the
    // promise, so a second call cannot throw. svc goes out of scope on return, after its answer
    // has arrived.
    outcome ask(const char* version = "1.0.2", const char* os = "", uint16_t port = 0) {
        UpdateSvc_t svc;
        std::promise<outcome> p;
        std::atomic<int> calls{0};
        svc.get_update_info("127.0.0.1", port ? port : peer.port(), 3, version, os, [&](int code, _ZRUpdateInfo info) {
            if (calls.fetch_add(1) == 0) p.set_value(outcome{code, info});
        });
        auto f = p.get_future();
        if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no result";
            return {};
        }
        outcome o = f.get();
        EXPECT_EQ(calls.load(), 1);
        return o;
    }
};

// Compares the whole record, padding included, with a freshly zeroed one; this works because the
// constructor zeroes every byte.
bool is_empty(const _ZRUpdateInfo& r) {
    _ZRUpdateInfo zero;
    return std::memcmp(&r, &zero, sizeof r) == 0;
}

TEST(update_request, GoldenRequestAndDigest) {
    std::string req;
    ASSERT_TRUE(update_request("127.0.0.1", 8080, 3, "1.0.2", "", "Pv7q2K", req));
    // Digest from md5sum of "3-1.0.2-Pv7q2K", upper-cased.
    EXPECT_EQ(req,
              "GET /Update.aspx?ctype=3&version=1.0.2&hash=E6082543BB94A6821C388A4D914A4390 HTTP/1.1\r\n"
              "Host:127.0.0.1:8080\r\nAccept:*/*\r\nConnection:Keep-Alive\r\n\r\n");
    // Adding os leaves the digest unchanged, because only ctype, version and key are hashed.
    std::string with_os;
    ASSERT_TRUE(update_request("127.0.0.1", 8080, 3, "1.0.2", "ios", "Pv7q2K", with_os));
    EXPECT_NE(with_os.find("&os=ios&hash=E6082543BB94A6821C388A4D914A4390 "), std::string::npos);
    // Each bad string is tried as version, as os and as host, and every combination must be
    // refused.
    for (const char* bad : {"1.0 2", "1.0\r\nX: y", "1.0\t"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(update_request("127.0.0.1", 8080, 3, bad, "", "Pv7q2K", req));
        EXPECT_FALSE(update_request("127.0.0.1", 8080, 3, "1", bad, "Pv7q2K", req));
        EXPECT_FALSE(update_request(bad, 8080, 3, "1", "", "Pv7q2K", req));
    }
}

TEST_F(update_fixture, OfferedUpdateFillsTheRecord) {
    const outcome o = ask("1.0.2", "ios");
    ASSERT_EQ(o.code, 0);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].hash_ok);
    EXPECT_EQ(reqs[0].os, "ios");
    EXPECT_EQ(std::string(o.info.Name), std::string(255, 'N'));
    EXPECT_STREQ(o.info.Version, "2.0.0");
    // The packed fields are copied into locals first, because EXPECT_EQ takes its arguments by
    // reference and a reference cannot bind to a packed field.
    const int importance = o.info.Importance, package = o.info.PackageType;
    EXPECT_EQ(importance, 3);
    EXPECT_EQ(package, 1);
    EXPECT_EQ(o.info.ForceUpdate, 0);
    EXPECT_STREQ(o.info.ReleaseNotes, "Faster video");
    EXPECT_STREQ(o.info.Message, "Please update");
    const int count = o.info.FileCount;
    ASSERT_EQ(count, 3);
    // Entry i starts at i*512, with its name at +0 and its text at +256.
    const char* files = o.info.Files;
    EXPECT_STREQ(files, "app.pkg");
    EXPECT_STREQ(files + 256, "http://example.invalid/app.pkg");
    EXPECT_STREQ(files + 512, "notes.txt");
    EXPECT_STREQ(files + 1024, "x");
    EXPECT_EQ(std::string(files + 1024 + 256), std::string(255, 'y'));
}

TEST_F(update_fixture, AnswersWithoutAnOffer) {
    struct row {
        vp::update_mode mode;
        int code;
        bool empty;
    };
    // Only the "none" mode gives 0 with a filled record; an empty Files element gives
    // err_unreadable, and a huge Content-Length stops at the reply cap with err_socket. No row may
    // leave a file list behind.
    const row rows[] = {
        {vp::update_mode::none, 0, false},
        {vp::update_mode::empty_files, static_cast<int>(err_unreadable), true},
        {vp::update_mode::malformed, 7, true},
        {vp::update_mode::status_404, 404, true},
        {vp::update_mode::huge_length, static_cast<int>(err_socket), true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.mode));
        peer.set_mode(r.mode);
        const outcome o = ask();
        EXPECT_EQ(o.code, r.code);
        EXPECT_EQ(is_empty(o.info), r.empty);
        EXPECT_EQ(static_cast<char*>(o.info.Files), nullptr);
    }
    peer.set_mode(vp::update_mode::none);
    // In "none" mode the record still carries a version, the one that was asked for.
    EXPECT_STREQ(ask().info.Version, "1.0.2");
}

TEST_F(update_fixture, KeyIsASettingSharedWithTheServer) {
    websvc_settings_t s = saved;
    // The key is read from the settings when each query is built, so this change takes effect on
    // the next ask.
    s.update_key = "Other1";
    set_websvc_settings(s);
    const outcome o = ask();
    EXPECT_EQ(o.code, 2);  // the server's answer to a wrong digest
    EXPECT_FALSE(peer.requests().back().hash_ok);
}

TEST_F(update_fixture, SilentServerTimesOutAndBadInputSendsNothing) {
    websvc_settings_t s = saved;
    // A short reply limit makes the silent peer time out quickly instead of waiting for the
    // fixture's 20 seconds.
    s.reply_ms = 300;
    set_websvc_settings(s);
    peer.set_mode(vp::update_mode::silent);
    EXPECT_EQ(ask().code, static_cast<int>(err_timeout));
    const size_t before = peer.requests().size();
    // A version containing a space is refused before any connection is made: the callback still
    // gets err_socket, and the peer's request count does not change.
    EXPECT_EQ(ask("1 0").code, static_cast<int>(err_socket));
    EXPECT_EQ(peer.requests().size(), before);
}

// A one-connection update server over TLS with a certificate of the local
// CA (for "localhost" and 127.0.0.1), answering one fixed release.
struct tls_update_server {
    boost::asio::io_context io;
    boost::asio::ssl::context ctx{boost::asio::ssl::context::tls_server};
    boost::asio::ip::tcp::acceptor acceptor;
    std::thread thread;
    std::promise<std::string> request;

    // Binding to port 0 lets the system choose a free port, which the client then reads through
    // port().
    tls_update_server(const vp::local_ca_t& ca, const char* bind)
        : acceptor(io, {boost::asio::ip::make_address(bind), 0}) {
        ctx.use_certificate_chain_file(ca.cert_file);
        ctx.use_private_key_file(ca.key_file, boost::asio::ssl::context::pem);
        thread = std::thread([this] { serve(); });
    }
    // Closing the acceptor before joining ends the server thread when no client has connected.
    ~tls_update_server() {
        boost::system::error_code ec;
        acceptor.close(ec);
        thread.join();
    }
    uint16_t port() const { return acceptor.local_endpoint().port(); }

    void serve() {
        namespace asio = boost::asio;
        boost::system::error_code ec;
        asio::ssl::stream<asio::ip::tcp::socket> s(io, ctx);
        acceptor.accept(s.lowest_layer(), ec);
        if (!ec) s.handshake(asio::ssl::stream_base::server, ec);
        std::string in;
        if (!ec) asio::read_until(s, asio::dynamic_buffer(in), "\r\n\r\n", ec);
        // The promise is set on every path, with an empty string when accept, the handshake or the
        // read fails, so the test can check that nothing was sent.
        request.set_value(ec ? std::string() : in);
        if (ec) return;
        const std::string body = "<Update><Name>Pavonest</Name><Version>2.1.0</Version></Update>";
        const std::string out =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        asio::write(s, asio::buffer(out), ec);
        s.shutdown(ec);
    }
};

outcome ask_host(const std::string& host, uint16_t port) {
    UpdateSvc_t svc;
    std::promise<outcome> p;
    svc.get_update_info(host.c_str(), port, 3, "1.0.2", "", [&](int code, _ZRUpdateInfo info) { p.set_value(outcome{code, info}); });
    auto f = p.get_future();
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "no result";
        return {};
    }
    return f.get();
}

// "https://" asks over TLS with the transport's checks: the local CA given as
// the extra CA is trusted, without it the server is refused, and a name the
// certificate does not carry is refused even with it.
// The header's end is searched for in what each receive adds (with the few
// bytes a match may straddle), so that a reply of the cap without the
// length line, or whose blank line never comes, costs its size, not its
// size times the number of receives.
TEST(update_header_search, ReadsEachByteOfAGrowingReplyAFewTimesAtMost) {
    // 7 + 1014 + 2 = 1023 bytes per line. The loop grows the reply to 2 MiB without either match
    // ever completing, and the bytes searched must stay within three times its final size.
    const std::string pad_line = "X-Pad: " + std::string(1014, 'p') + "\r\n";  // 1 KiB
    struct case_t {
        const char* name;
        std::string start;
    } cases[] = {
        {"no length line", "HTTP/1.1 200 OK\r\n"},
        {"a length line, no blank line", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply = c.start;
        update_header_search search;
        uint64_t searched = 0;
        EXPECT_FALSE(search.find(reply, searched));
        while (reply.size() < (2u << 20)) {
            reply += pad_line;
            ASSERT_FALSE(search.find(reply, searched));
        }
        EXPECT_LE(searched, 3 * reply.size());
    }
}

// Wherever the receives split the length line or the blank line, both are
// found where a search of the whole reply finds them.
TEST(update_header_search, FindsTheHeaderEndAcrossAnySplit) {
    // The decoy "Content-Lengt" and the blank line before the real name check that a partial name
    // is not taken as the name, and that the blank line is searched for only after the name.
    const std::string reply = "HTTP/1.1 200 OK\r\nX-Note: Content-Lengt\r\n\r\nContent-Length: 3\r\nX: 1\r\n\r\nabc";
    const size_t name = reply.find("Content-Length");
    const size_t end = reply.find("\r\n\r\n", name);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{13}, reply.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        update_header_search search;
        uint64_t searched = 0;
        std::string so_far;
        bool found = false;
        for (size_t at = 0; at < reply.size() && !found; at += piece) {
            so_far += reply.substr(at, piece);
            found = search.find(so_far, searched);
            // A match must be reported exactly when the data reaches the end of the blank line,
            // for every piece size, the whole reply in one piece included.
            EXPECT_EQ(found, so_far.size() >= end + 4) << so_far.size();
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(search.name_at, name);
        EXPECT_EQ(search.end_at, end);
    }
}

// A one-connection update server on loopback that answers with `reply`,
// written a few bytes at a time.
struct piecewise_update_server {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    std::string reply;
    std::thread thread;

    explicit piecewise_update_server(std::string r) : reply(std::move(r)) { thread = std::thread([this] { serve(); }); }
    ~piecewise_update_server() {
        boost::system::error_code ec;
        acceptor.close(ec);
        thread.join();
    }
    uint16_t port() const { return acceptor.local_endpoint().port(); }

    void serve() {
        namespace asio = boost::asio;
        boost::system::error_code ec;
        asio::ip::tcp::socket s(io);
        acceptor.accept(s, ec);
        std::string in;
        if (!ec) asio::read_until(s, asio::dynamic_buffer(in), "\r\n\r\n", ec);
        // no_delay makes each 64-byte write more likely to leave as its own segment, so the client
        // sees the reply in many receives.
        if (!ec) s.set_option(asio::ip::tcp::no_delay(true), ec);
        constexpr size_t kPiece = 64;
        for (size_t at = 0; at < reply.size() && !ec; at += kPiece)
            asio::write(s, asio::buffer(reply.data() + at, std::min(kPiece, reply.size() - at)), ec);
        s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    }
};

// The check itself reads a reply header of a few hundred KiB, padded before
// and after its length line, in receives of at most a KiB: it finds the
// header's end and the body, and its search reads the header about once,
// not once per receive.
TEST(update_header_search, TheCheckReadsALargeHeaderOnceAcrossItsReceives) {
    std::string pads;
    // 128 padding lines on each side of the length line give a header of about 256 KiB, which the
    // client reads in receives of at most 1023 bytes.
    for (int i = 0; i < 128; ++i) pads += "X-Pad: " + std::string(1014, 'p') + "\r\n";  // 1 KiB each
    const std::string body = "<Update><Name>Pavonest</Name><Version>2.1.0</Version></Update>";
    const std::string reply = "HTTP/1.1 200 OK\r\n" + pads + "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                              pads + "\r\n" + body;
    piecewise_update_server server(reply);
    UpdateSvc_t svc;
    std::promise<outcome> p;
    svc.get_update_info("127.0.0.1", server.port(), 3, "1.0.2", "", [&](int code, _ZRUpdateInfo info) {
        p.set_value(outcome{code, info});
    });
    auto f = p.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const outcome o = f.get();
    EXPECT_EQ(o.code, 0);
    EXPECT_STREQ(o.info.Version, "2.1.0");
    const uint64_t searched = svc.header_bytes_searched();
    // The lower bound shows the whole header was read at least once; the upper bound shows it was
    // not rescanned on every receive.
    EXPECT_GE(searched, reply.size() - body.size());
    EXPECT_LE(searched, 3 * reply.size());
}

TEST(update_tls, AsksOverTlsOnlyATrustedServerOfThatName) {
    const websvc_settings_t saved = websvc_settings();
    // The process id in the directory name keeps test runs on the same machine from sharing a CA
    // directory.
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("update-ca-" + std::to_string(::getpid()))).string();
    const vp::local_ca_t ca = vp::make_local_ca(dir);
    struct row {
        const char* name;
        const char* bind;
        const char* host;
        bool trust;
        int code;
    };
    const row rows[] = {
        {"trusted", "127.0.0.1", "https://localhost", true, 0},
        {"untrusted", "127.0.0.1", "https://localhost", false, static_cast<int>(err_socket)},
        {"another name", "127.0.0.2", "https://127.0.0.2", true, static_cast<int>(err_socket)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        websvc_settings_t s = saved;
        s.extra_ca_file = r.trust ? ca.ca_file : "";
        set_websvc_settings(s);
        tls_update_server server(ca, r.bind);
        const outcome o = ask_host(r.host, server.port());
        EXPECT_EQ(o.code, r.code);
        // Each row starts its own one-connection server and waits for what it received; on a
        // refused handshake that is the empty string.
        const std::string req = server.request.get_future().get();
        if (r.code == 0) {
            EXPECT_STREQ(o.info.Version, "2.1.0");
            EXPECT_EQ(req.rfind("GET /Update.aspx?ctype=3&version=1.0.2&hash=", 0), 0u) << req;
            EXPECT_NE(req.find("\r\nHost:localhost:" + std::to_string(server.port()) + "\r\n"), std::string::npos)
                << req;
        } else {
            EXPECT_EQ(req, "") << "nothing is sent to a server the checks refuse";
        }
    }
    set_websvc_settings(saved);
    std::filesystem::remove_all(dir);
}

// Copying and assigning move the list from one record to the next, so at any time only one record
// holds it and each list is freed once.
TEST(update_record, CopyTakesTheFileListOver) {
    _ZRUpdateInfo a;
    a.Files = static_cast<char*>(kit::mem_zalloc(512));
    a.FileCount = 1;
    char* list = a.Files;
    _ZRUpdateInfo b(a);
    EXPECT_EQ(static_cast<char*>(a.Files), nullptr);
    EXPECT_EQ(static_cast<char*>(b.Files), list);
    _ZRUpdateInfo c;
    c = b;
    EXPECT_EQ(static_cast<char*>(b.Files), nullptr);
    EXPECT_EQ(static_cast<char*>(c.Files), list);
    const int n = c.FileCount;
    EXPECT_EQ(n, 1);
    // Each list is freed exactly once (the sanitizer builds check it).
}

}  // namespace
