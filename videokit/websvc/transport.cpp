#include "videokit_websvc/transport.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <ctime>
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>

#include <sys/socket.h>
#include <cerrno>

#include "videokit_runtime/strand.h"
#include "videokit_websvc/settings.h"
#include "tls_client.h"

namespace websvc {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

bool xml_forbidden(unsigned long c) { return c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D; }

// Whether the body holds a character XML 1.0 forbids, raw or as a character
// reference (the XML writer turns control characters into references).
bool holds_forbidden_character(const std::string& body) {
    for (size_t i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (xml_forbidden(c)) return true;
        if (c != '&' || i + 2 >= body.size() || body[i + 1] != '#') continue;
        const bool hex = body[i + 2] == 'x' || body[i + 2] == 'X';
        const size_t digits = i + (hex ? 3 : 2);
        const size_t semi = body.find(';', digits);
        if (semi == std::string::npos || semi == digits || semi - digits > 8) continue;
        const std::string num = body.substr(digits, semi - digits);
        if (num.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) continue;
        if (xml_forbidden(std::stoul(num, nullptr, hex ? 16 : 10))) return true;
    }
    return false;
}

bool ends_with(const std::string& s, const char* tail, size_t n) {
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// In ASCII whatever the locale, as the parser reads field names.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains_nocase(const std::string& hay, const std::string& needle) {
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                          [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
    return it != hay.end();
}

struct address_t {
    std::string host;
    uint16_t port = 0;
    bool tls = false;
    std::string host_line;  // "Host: " + host
};

bool parse_address(const char* text, uint16_t port, address_t& out) {
    if (!text) return false;
    std::string host = text;
    bool tls = false;
    if (host.rfind("https://", 0) == 0) {
        tls = true;
        host.erase(0, 8);
    } else if (host.rfind("http://", 0) == 0) {
        host.erase(0, 7);
    }
    if (host.empty() || host.find_first_of("\r\n \t/") != std::string::npos) return false;
    out.host = host;
    out.port = port;
    out.tls = tls;
    out.host_line = "Host: " + host;
    return true;
}

const char* request_line(int service) {
    switch (service) {
    case MSG_TYPE_TOKEN: return "POST /TokenService.asmx HTTP/1.1";
    case MSG_TYPE_MANAGE: return "POST /Service/Manage.asmx HTTP/1.1";
    default: return "POST /Service/Clientex.asmx HTTP/1.1";
    }
}

int64_t system_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// The platform's own ending of a reply: what has arrived ends with an
// envelope's closing tag (an opening tag without attributes,
// "<soap:Envelope>", has the same ending and does not count), or with
// "</html>" and two more characters (a page and its CR LF).
bool ends_like_a_reply(const std::string& tail) {
    if (ends_with(tail, ":Envelope>", 10)) {
        const size_t lt = tail.rfind('<');
        if (lt != std::string::npos && lt + 1 < tail.size() && tail[lt + 1] == '/') return true;
    }
    if (tail.size() < 9) return false;
    const std::string page_end = tail.substr(tail.size() - 9, 7);
    return page_end == "</html>" || page_end == "</HTML>";
}

// A byte that ends a header line (CR, then LF) or breaks it: the parser
// takes no other control character, a tab aside, in a start line or field.
bool is_control(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A character of a field name (RFC 7230 tchar), in ASCII whatever the locale.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whatever ends the header's reading: a reply too large, or a bad header.
bool ends_as_too_large(const boost::system::error_code& ec) {
    return ec == http::error::body_limit || ec == http::error::header_limit || ec == http::error::bad_content_length;
}

// The status line (up to its first CR or LF) of a header that never ended
// names a server fault.
bool names_server_fault(const std::string& text) {
    const std::string status = text.substr(0, text.find_first_of("\r\n"));
    const size_t f = status.find("500 Internal Server Error");
    return f != std::string::npos && f > 0;
}

}  // namespace

struct reply_parser::impl {
    explicit impl(uint64_t max) : max_bytes(max), max_header(std::min<uint64_t>(max, kMaxReplyHeader)) {
        parser.body_limit(max);
        parser.header_limit(static_cast<uint32_t>(max_header));
        parser.eager(false);  // stops at the header's end, so that its text is kept
    }

    // The shortest chunk line and blank line that end a chunked body, "0\r\n\r\n":
    // once the parser has read a last chunk's line and asked for more, it is
    // given no fewer bytes again (it reads the last chunk again from its
    // start, and less than this trips its own checks). Only "0\r\n" is a
    // last chunk's line shorter than that; any other chunk line goes to the
    // parser as it comes, so that what breaks it is seen at once.
    static constexpr size_t kLastChunkBytes = 5;

    http::response_parser<http::string_body> parser;
    uint64_t max_bytes;
    uint64_t max_header;
    uint64_t received = 0;
    std::string pending;  // bytes the parser has not taken yet
    std::string head;     // the header's bytes the parser has taken
    std::string tail;     // the last bytes received
    size_t scan_at = 0;   // pending holds no line end before this
    // The line still coming (pending), as scan_line has read it.
    struct line_scan {
        size_t at = 0;       // its bytes read (a start line's hold no CR or LF: settle goes on from here)
        bool value = false;  // a field line's colon is read
        size_t part = 0;     // the value's part being read, from its first byte not blank to its last so far
        size_t blanks = 0;   // and the blanks after that
        size_t kept = 0;     // what the folded value keeps of the parts before it
    } scan;
    uint64_t scanned = 0;  // what scan_line has read, in all
    // How a start line the parser takes begins ('#' a digit, 'v' 0 or 1:
    // it reads HTTP/1.0 and HTTP/1.1 only).
    static constexpr std::string_view kStatusForm = "HTTP/1.v ### ";
    // The most the parser keeps of a folded value (its parts not blank,
    // without the blanks at their ends, one blank between); past it the
    // header is too large. It must match the parser's own limit: a test
    // pins it.
    static constexpr size_t kMaxFoldedValue = 4096;
    bool header_done = false;
    bool at_chunk_line = false;  // the parser asked for more of a chunk line
    bool bad_header = false;
    bool bad_body = false;
    bool too_large = false;
    bool ended_early = false;  // by the platform's ending, before the framing's end
    bool extra = false;        // bytes beyond the reply's end
    bool stream_ended = false;
    reply_frame state = reply_frame::more;

    // Hands the parser the first n bytes waiting. Whatever it throws (a field
    // its records cannot hold, memory) ends the reply as too large, never the
    // thread.
    size_t put_pending(size_t n, boost::system::error_code& ec) {
        try {
            return parser.put(asio::buffer(pending.data(), n), ec);
        } catch (...) {
            ec = http::error::header_limit;
            return 0;
        }
    }

    // The header goes to the parser a line at a time, each line once it has
    // ended (with the first byte of the next, which tells a folded line), or
    // up to the control byte that breaks it. The parser takes the lines of a
    // header in one call as far as they go, but once it has asked for more
    // in the middle of a line it looks only for the header's blank line
    // before it reads on: a line broken by a bare LF or CR, or a bad name,
    // would wait for the blank line (or the time limit) in pieces, and be
    // refused at once when it came whole. Handed whole lines, it is never
    // left in the middle of one; the line still coming is read by a rule
    // of our own (scan_line), so that what breaks it is seen as soon as it
    // has arrived, however the bytes came.
    void feed() {
        if (bad_header || bad_body || too_large) return;  // read no further
        while (!pending.empty() && !parser.is_done()) {
            if (!header_done) {
                if (!feed_header()) return;
                continue;
            }
            if (at_chunk_line && pending.size() < kLastChunkBytes && pending.compare(0, 3, "0\r\n") == 0) return;
            // A chunk line, or the last chunk with its trailer, is bounded as
            // the header is: the body goes in pieces no longer than that.
            const size_t offered = std::min<size_t>(pending.size(), max_header);
            const bool cut = offered < pending.size();
            boost::system::error_code ec;
            const size_t used = put_pending(offered, ec);
            pending.erase(0, used);
            if (ec == http::error::need_more) {
                // Past the header only a chunk line, or the last chunk with
                // its trailer, waits for more. What does not end within its
                // bound never ends.
                at_chunk_line = true;
                if (!cut) return;
                if (used == 0) {
                    too_large = true;
                    return;
                }
                continue;
            }
            at_chunk_line = false;
            if (ends_as_too_large(ec)) {
                too_large = true;
                return;
            }
            if (ec) {
                bad_body = true;
                return;
            }
            if (used == 0) return;
        }
    }

    // The length of the header line at the start of pending with the first
    // byte of the next line (a line that goes on folded takes its folds
    // along), of the blank line with all that follows it, or up to and
    // with the control byte that breaks the line (broken = true); 0 while
    // the line has not ended. scan_at keeps what was scanned before.
    size_t next_line(bool& broken) {
        broken = false;
        size_t i = scan_at;
        for (; i < pending.size(); ++i) {
            if (!is_control(pending[i])) continue;
            if (pending[i] != '\r') {
                broken = true;
                return i + 1;
            }
            if (i + 1 >= pending.size()) break;
            if (pending[i + 1] != '\n') {
                broken = true;
                return i + 2;
            }
            if (i == 0) return pending.size();  // the blank line: the header ends
            if (i + 2 >= pending.size()) break;
            if (pending[i + 2] != ' ' && pending[i + 2] != '\t') return i + 3;
            i += 2;  // folded: the field goes on
        }
        scan_at = i;  // a CR waiting for what follows it, or the end
        return 0;
    }

    // One step of the header; false when it waits for more bytes or the
    // reply is settled.
    bool feed_header() {
        const size_t left = static_cast<size_t>(max_header - head.size());
        bool broken = false;
        const size_t line = next_line(broken);
        size_t offered;
        if (line > 0) {
            offered = std::min(line, left);
        } else if (pending.size() >= left) {
            offered = left;  // the bound falls within the line: what the parser says of it is final
        } else {
            scan_line();
            return false;
        }
        if (offered == 0) {
            too_large = true;
            return false;
        }
        boost::system::error_code ec;
        const size_t used = put_pending(offered, ec);
        head.append(pending, 0, used);
        if (used > 0) {
            pending.erase(0, used);
            scan_at = 0;
            scan = {};
        }
        if (parser.is_header_done()) {
            header_done = true;
            head.resize(head.size() - 2);  // through the last line's CR LF
            parser.eager(true);
        }
        if (ec == http::error::need_more) {
            if (header_done) return true;
            if (offered < line || line == 0) {
                too_large = true;  // no end within the bound
                return false;
            }
            // Handed a whole line, the parser keeps at most the next line's
            // first byte; a line it still waits on is one no bytes can mend
            // (a start line too short for its status, a broken line).
            if (broken || used + 1 < line) {
                bad_header = true;
                return false;
            }
            return true;
        }
        if (ends_as_too_large(ec)) {
            too_large = true;
            return false;
        }
        if (ec) {
            bad_header = true;
            return false;
        }
        return used > 0;
    }

    // Reads what has come of the line still coming since the last call, each
    // byte once, and refuses it once no bytes can make it a line the parser
    // takes: a start line is "HTTP/1.0" or "HTTP/1.1", a blank, three digits,
    // a blank, then no control byte; a field line is name characters up to
    // its colon, then no control byte but a fold, and what its folded value
    // keeps must fit. next_line has seen to control bytes: a CR lies in
    // pending only at its end, or with the LF and the blank of a fold, and
    // is passed only with them.
    void scan_line() {
        const bool start_line = head.empty();
        for (; scan.at < pending.size(); ++scan.at) {
            ++scanned;
            const size_t i = scan.at;
            const char c = pending[i];
            if (c == '\r' && (start_line ? i >= kStatusForm.size() : scan.value || i == 0)) {
                if (i + 2 >= pending.size()) return;  // the line's end, or a fold: the next bytes tell
                if (start_line) break;                // no field line starts with a blank
                if (scan.part > 0) scan.kept += (scan.kept > 0 ? 1 : 0) + scan.part;
                scan.part = scan.blanks = 0;
                if (scan.kept > kMaxFoldedValue) {
                    too_large = true;
                    return;
                }
                scan.at += 2;  // the LF and the blank that fold the line
            } else if (start_line) {
                if (i >= kStatusForm.size()) continue;
                const char f = kStatusForm[i];
                if (!(f == '#' ? is_digit(c) : f == 'v' ? c == '0' || c == '1' : c == f)) break;
            } else if (!scan.value) {
                if (c == ':' && i > 0) scan.value = true;
                else if (!is_name_char(c)) break;
            } else if (c == ' ' || c == '\t') {
                if (scan.part > 0) ++scan.blanks;
            } else {
                scan.part += scan.blanks + 1;
                scan.blanks = 0;
            }
        }
        if (scan.at < pending.size()) bad_header = true;
    }

    reply_frame settle() {
        if (too_large) return reply_frame::too_large;
        // A broken start line is read no further, but whether it names a
        // server fault is known only once the line has ended (at its first
        // CR or LF): until then the reply waits, for the line's end, the end
        // of the stream or the time limit, so that it is read as it would
        // have been whole. A line that does not end within the header's
        // bound never ends.
        if (bad_header && head.empty()) {
            const size_t status_end = pending.find_first_of("\r\n", scan.at);
            scan.at = std::min(status_end, pending.size());
            if (status_end >= max_header) return pending.size() >= max_header ? reply_frame::too_large : reply_frame::more;
        }
        if (bad_header || bad_body) return reply_frame::complete;
        if (parser.is_done()) {
            extra = !pending.empty();
            return reply_frame::complete;
        }
        // A refusal read to the end of the stream is not waited for.
        if (header_done && parser.get().result_int() != 200 && parser.need_eof()) return reply_frame::complete;
        if (ends_like_a_reply(tail)) {
            ended_early = true;
            return reply_frame::complete;
        }
        return reply_frame::more;
    }
};

reply_parser::reply_parser(uint64_t max_bytes) : d_(std::make_unique<impl>(max_bytes)) {}
reply_parser::~reply_parser() = default;

uint64_t reply_parser::received() const { return d_->received; }
uint64_t reply_parser::probed_bytes() const { return d_->scanned; }

reply_frame reply_parser::put(const char* data, size_t n) {
    impl& d = *d_;
    if (n == 0) return d.state;
    const uint64_t before = d.received;
    d.received += n;
    if (d.state != reply_frame::more) {
        d.extra = true;
        return d.state;
    }
    // Only the bytes within max_bytes are read, however they were cut into
    // receives: a reply that ends within them is complete, and what follows
    // it only spoils the connection.
    const size_t room = before >= d.max_bytes ? 0 : static_cast<size_t>(std::min<uint64_t>(n, d.max_bytes - before));
    if (room > 0) {
        d.pending.append(data, room);
        d.tail.append(data, room);
        if (d.tail.size() > 256) d.tail.erase(0, d.tail.size() - 256);
        d.feed();
        d.state = d.settle();
    }
    if (room < n) {
        if (d.state == reply_frame::more) d.state = reply_frame::too_large;
        else d.extra = true;
    }
    return d.state;
}

void reply_parser::end_of_stream() {
    impl& d = *d_;
    d.stream_ended = true;
    if (d.state != reply_frame::more || !d.header_done || d.parser.is_done()) return;
    // A body delimited by the end of the stream ends here; any other is short.
    boost::system::error_code ec;
    d.parser.put_eof(ec);
}

reply_reading reply_parser::finish() {
    impl& d = *d_;
    reply_reading r;
    if (d.received == 0) {
        r.code = err_unreadable;
        return r;
    }
    if (!d.header_done) {
        r.code = err_refused;
        if (names_server_fault(d.head + d.pending)) r.fault = true;  // no body to read
        return r;
    }
    auto& msg = d.parser.get();
    const unsigned status = msg.result_int();
    if (status != 200) {
        // Refusals go on a connection of their own: their body may not have
        // been read to its end.
        r.code = err_refused;
        if (status == 500) {
            r.fault = true;
            r.fault_text = "\r\n\r\n" + msg.body();
        }
        return r;
    }
    if (d.bad_body || (!d.parser.is_done() && !d.ended_early)) {
        r.code = err_unreadable;
        return r;
    }
    r.head = std::move(d.head);
    r.body.reserve(msg.body().size() + 2);
    r.body = "\r\n";
    r.body += msg.body();
    r.reuse = d.parser.is_done() && !d.ended_early && !d.extra && !d.stream_ended && !d.parser.need_eof() &&
              msg.keep_alive();
    return r;
}

namespace {
std::string cookie_name(const std::string& text) {
    const size_t from = text.find_first_not_of(" \t");
    const size_t eq = text.find('=');
    if (from == std::string::npos || eq == std::string::npos || eq <= from) return {};
    std::string name = text.substr(from, eq - from);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    return name;
}
}  // namespace

void take_cookies(const std::string& head, cookie_jar& jar, const std::string& session) {
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        const size_t from = at + 2;
        size_t end = head.find("\r\n", from);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(from, end - from);
        at = end;
        if (line.size() < 11 || !contains_nocase(line.substr(0, 11), "Set-Cookie:")) continue;
        std::string text = line.substr(11);
        // A bare CR or LF would break the header the cookie goes back in.
        if (text.find_first_of("\r\n") != std::string::npos) continue;
        const std::string name = cookie_name(text);
        // The web framework's own session id is never sent back.
        if (name.empty() || name == "ASP.NET_SessionId") continue;
        // The newest first; a cookie set again takes its new text and place.
        jar.erase(std::remove_if(jar.begin(), jar.end(), [&](const auto& c) { return c.first == name; }), jar.end());
        jar.insert(jar.begin(), {name, std::move(text)});
        if (jar.size() <= kMaxCookies) continue;
        // Full: the oldest goes, unless it is the session's.
        auto oldest = std::find_if(jar.rbegin(), jar.rend(), [&](const auto& c) { return c.first != session; });
        jar.erase(std::next(oldest).base());
    }
}

struct ServerImpl::impl {
    struct message_t {
        std::string op;
        std::string body;
        reply_callback cb;
        int service = 0;
    };

    explicit impl(asio::io_context& io) : strand(asio::make_strand(io)), resolver(strand), guard(strand) {
        const websvc_settings_t s = websvc_settings();
        limits.connect_ms = s.connect_ms;
        limits.send_ms = s.send_ms;
        limits.reply_ms = s.reply_ms;
        limits.max_reply_bytes = s.max_reply_bytes;
        limits.extra_ca_file = s.extra_ca_file;
        header.reserve(1024);
    }

    asio::strand<asio::io_context::executor_type> strand;
    ServerImpl* owner = nullptr;

    // Configuration, written from callers' threads.
    mutable std::mutex m;
    address_t addr1, addr2;
    std::string plat1, plat2, plat3;
    uint32_t keep = 0;
    cookie_jar cookies;
    clock_fn clock = system_seconds;
    transport_limits_t limits;
    fault_callback fault_cb;

    // Strand state.
    std::unique_ptr<message_t> current;
    std::deque<std::unique_ptr<message_t>> queue;
    int64_t conn_time = 0;
    tcp::resolver resolver;
    std::unique_ptr<asio::ssl::context> ssl_ctx;
    std::string ssl_ctx_ca;
    std::unique_ptr<tcp::socket> sock;
    std::unique_ptr<asio::ssl::stream<tcp::socket>> tls_sock;
    std::string header;
    std::unique_ptr<reply_parser> reply;  // the reply being received
    char buf[1025] = {};
    asio::steady_timer guard;
    bool timed_out = false;
    bool reused = false;   // the current request went out on a kept connection
    bool retried = false;  // and has been started again on a fresh one
    bool guard_armed = false;
    uint64_t guard_gen = 0;

    std::shared_ptr<ServerImpl> self() { return owner->shared_from_this(); }

    tcp::socket::lowest_layer_type* lowest() {
        if (tls_sock) return &tls_sock->lowest_layer();
        if (sock) return sock.get();
        return nullptr;
    }

    bool socket_open() {
        auto* l = lowest();
        return l && l->is_open();
    }

    // A kept connection is fit to carry a request only when nothing waits on
    // it: bytes the last reply did not account for would be read as the next
    // reply, and an end of the stream means the server has closed it.
    bool idle_and_clean() {
        auto* l = lowest();
        if (!l || !l->is_open()) return false;
        if (tls_sock) {
            SSL* ssl = tls_sock->native_handle();
            if (SSL_pending(ssl) > 0 || BIO_pending(SSL_get_rbio(ssl)) > 0) return false;
        }
        char c;
        const ssize_t r = ::recv(l->native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    void close_socket() {
        if (auto* l = lowest()) {
            boost::system::error_code ignored;
            l->close(ignored);
        }
    }

    void guard_start(uint32_t ms) {
        ++guard_gen;
        timed_out = false;
        guard_armed = true;
        guard.expires_after(std::chrono::milliseconds(ms));
        guard.async_wait(asio::bind_executor(strand, [s = self(), g = guard_gen](boost::system::error_code ec) {
            impl& d = *s->d_;
            if (ec || g != d.guard_gen || !d.guard_armed) return;
            d.guard_armed = false;
            d.timed_out = true;
            d.close_socket();
        }));
    }

    void guard_cancel() {
        guard_armed = false;
        guard.cancel();
    }

    // -- queue ----------------------------------------------------------------

    void enqueue(std::unique_ptr<message_t> msg) {
        if (!current) {
            current = std::move(msg);
            retried = false;
            start();
        } else {
            queue.push_back(std::move(msg));
        }
    }

    void answer(unsigned int code, const char* body) {
        if (!current) return;
        reply_callback cb = std::move(current->cb);
        if (cb) cb(code, body);
    }

    void next() {
        current.reset();
        reply.reset();
        if (!queue.empty()) {
            current = std::move(queue.front());
            queue.pop_front();
            retried = false;
            start();
        }
    }

    void fail(unsigned int code) {
        conn_time = 0;
        answer(code, nullptr);
        next();
    }

    void cancel_queued() {
        auto dropped = std::move(queue);
        queue.clear();
        for (auto& m : dropped)
            if (m->cb) m->cb(err_cancelled, nullptr);
    }

    // -- connection -----------------------------------------------------------

    void start() {
        const int service = current->service;
        int64_t now;
        uint32_t keep_s;
        address_t addr;
        uint32_t connect_ms;
        {
            std::lock_guard<std::mutex> lock(m);
            now = clock ? clock() : system_seconds();
            keep_s = keep;
            addr = service == MSG_TYPE_TOKEN ? addr2 : addr1;
            connect_ms = limits.connect_ms;
        }
        reused = service != MSG_TYPE_TOKEN && keep_s != 0 && conn_time != 0 &&
                 static_cast<uint32_t>(now - conn_time) <= keep_s && idle_and_clean();
        if (reused) {
            send_header();
            return;
        }
        close_socket();
        conn_time = now;
        if (addr.host.empty()) {
            fail(err_socket);
            return;
        }
        if (!make_socket(addr)) {
            fail(err_socket);
            return;
        }
        if (service == MSG_TYPE_TOKEN) conn_time = 0;
        guard_start(connect_ms);
        resolver.async_resolve(addr.host, std::to_string(addr.port),
            asio::bind_executor(strand, [s = self(), addr](boost::system::error_code ec, tcp::resolver::results_type results) {
                impl& d = *s->d_;
                if (d.timed_out) return d.step_failed(ec);
                if (ec) return d.step_failed(ec);
                asio::async_connect(*d.lowest(), results,
                    asio::bind_executor(d.strand, [s, addr](boost::system::error_code ec2, const tcp::endpoint&) {
                        impl& d2 = *s->d_;
                        if (ec2 || d2.timed_out) return d2.step_failed(ec2);
                        boost::system::error_code ignored;
                        d2.lowest()->set_option(tcp::no_delay(true), ignored);
                        if (!d2.tls_sock) return d2.on_connected();
                        d2.tls_sock->async_handshake(asio::ssl::stream_base::client,
                            asio::bind_executor(d2.strand, [s](boost::system::error_code ec3) {
                                impl& d3 = *s->d_;
                                if (ec3 || d3.timed_out) return d3.step_failed(ec3);
                                d3.on_connected();
                            }));
                    }));
            }));
    }

    bool make_socket(const address_t& addr) {
        tls_sock.reset();
        sock.reset();
        if (!addr.tls) {
            sock = std::make_unique<tcp::socket>(strand);
            return true;
        }
        std::string ca;
        {
            std::lock_guard<std::mutex> lock(m);
            ca = limits.extra_ca_file;
        }
        if (!ssl_ctx || ssl_ctx_ca != ca) {
            auto ctx = make_tls_client_context(ca);
            if (!ctx) return false;
            ssl_ctx = std::move(ctx);
            ssl_ctx_ca = ca;
        }
        tls_sock = std::make_unique<asio::ssl::stream<tcp::socket>>(strand, *ssl_ctx);
        check_tls_peer(*tls_sock, addr.host);
        return true;
    }

    // A write that failed on a kept connection never delivered the whole
    // request (the server closed the connection after the check that it was
    // idle): the request goes again, once, on a fresh connection. A request
    // that was written never goes again: the server may have carried it out.
    bool retry_on_fresh_connection() {
        if (!reused || retried || timed_out) return false;
        retried = true;
        close_socket();
        conn_time = 0;
        start();
        return true;
    }

    // A connect, send or handshake step ended with an error or after the guard fired.
    void step_failed(boost::system::error_code) {
        guard_cancel();
        if (retry_on_fresh_connection()) return;
        fail(timed_out ? err_timeout : err_socket);
    }

    void on_connected() {
        guard_cancel();
        send_header();
    }

    // -- request --------------------------------------------------------------

    void build_header() {
        const int service = current->service;
        std::lock_guard<std::mutex> lock(m);
        const address_t& addr = service == MSG_TYPE_TOKEN ? addr2 : addr1;
        header.clear();
        header += request_line(service);
        header += "\r\nContent-Type: text/xml; charset=utf-8\r\n";
        if (!addr.host_line.empty()) {
            header += addr.host_line;
            header += "\r\n";
        }
        header += "Content-Length: ";
        header += std::to_string(current->body.size());
        header += "\r\nSOAPAction: \"";
        const websvc_settings_t s = websvc_settings();
        if (service == MSG_TYPE_TOKEN) {
            header += s.ns2;
        } else {
            header += s.ns1;
            header += '/';
        }
        header += current->op;
        header += "\"\r\nUser-Agent: ";
        header += plat1 + " " + plat2 + " " + plat3;
        // Kept cookies go only to address #1, which set them.
        if (service != MSG_TYPE_TOKEN && !cookies.empty()) {
            header += "\r\nCookie: ";
            for (size_t i = 0; i < cookies.size(); ++i) {
                if (i) header += ";";
                header += cookies[i].second;
            }
        }
        header += "\r\n\r\n";
    }

    template <class Handler>
    void write(const std::string& data, Handler h) {
        if (tls_sock)
            asio::async_write(*tls_sock, asio::buffer(data), asio::bind_executor(strand, std::move(h)));
        else
            asio::async_write(*sock, asio::buffer(data), asio::bind_executor(strand, std::move(h)));
    }

    template <class Handler>
    void read_some(Handler h) {
        if (tls_sock)
            tls_sock->async_read_some(asio::buffer(buf, 1024), asio::bind_executor(strand, std::move(h)));
        else
            sock->async_read_some(asio::buffer(buf, 1024), asio::bind_executor(strand, std::move(h)));
    }

    uint32_t limit(uint32_t transport_limits_t::*field) {
        std::lock_guard<std::mutex> lock(m);
        return limits.*field;
    }

    void send_header() {
        build_header();
        guard_start(limit(&transport_limits_t::send_ms));
        write(header, [s = self()](boost::system::error_code ec, size_t) {
            impl& d = *s->d_;
            d.guard_cancel();
            if (d.timed_out || ec) return d.step_failed(ec);
            d.send_body();
        });
    }

    void send_body() {
        guard_start(limit(&transport_limits_t::send_ms));
        write(current->body, [s = self()](boost::system::error_code ec, size_t) {
            impl& d = *s->d_;
            d.guard_cancel();
            if (d.timed_out || ec) return d.step_failed(ec);
            d.start_receive();
        });
    }

    void start_receive() {
        reply = std::make_unique<reply_parser>(limit(&transport_limits_t::max_reply_bytes));
        guard_start(limit(&transport_limits_t::reply_ms));
        receive();
    }

    void receive() {
        std::memset(buf, 0, sizeof buf);
        read_some([s = self()](boost::system::error_code ec, size_t n) { s->d_->on_receive(ec, n); });
    }

    static bool is_end_of_stream(const boost::system::error_code& ec) {
        return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
    }

    void on_receive(boost::system::error_code ec, size_t n) {
        if (timed_out) return fail(err_timeout);
        if (ec && !is_end_of_stream(ec)) {
            guard_cancel();
            return fail(err_socket);
        }
        if (n == 0) {
            guard_cancel();
            // The server ended the stream: this connection is done. A kept
            // connection lost before any reply fails its request; a fresh one
            // the server closed without a word is an empty reply.
            conn_time = 0;
            if (reply->received() == 0 && reused) return fail(err_socket);
            reply->end_of_stream();
            return read_reply();
        }
        switch (reply->put(buf, n)) {
        case reply_frame::more: return receive();
        case reply_frame::too_large: guard_cancel(); return fail(err_socket);
        case reply_frame::complete: guard_cancel(); return read_reply();
        }
    }

    void read_reply() {
        reply_reading r = reply->finish();
        reply.reset();
        if (r.fault) {
            fault_callback cb;
            {
                std::lock_guard<std::mutex> lock(m);
                cb = fault_cb;
            }
            if (cb) cb(static_cast<int>(err_fault), r.fault_text.c_str());
        }
        if (!r.reuse) conn_time = 0;
        if (r.code != 0) {
            answer(r.code, nullptr);
            return next();
        }
        if (current->service != MSG_TYPE_TOKEN) {
            const std::string session = websvc_settings().session_cookie;
            std::lock_guard<std::mutex> lock(m);
            take_cookies(r.head, cookies, session);
        }
        answer(0, r.body.c_str());
        next();
    }
};

std::shared_ptr<ServerImpl> ServerImpl::create() { return create(get_asio_io_service()); }

std::shared_ptr<ServerImpl> ServerImpl::create(asio::io_context& io) {
    std::shared_ptr<ServerImpl> p(new ServerImpl(io));
    return p;
}

ServerImpl::ServerImpl(asio::io_context& io) : d_(std::make_unique<impl>(io)) { d_->owner = this; }

ServerImpl::~ServerImpl() {
    d_->close_socket();
    d_->guard_armed = false;
}

void ServerImpl::send_message(std::string op, std::string body, reply_callback cb, int service) {
    auto msg = std::make_unique<impl::message_t>();
    const bool bad = service < 0 || service > 2 || has_line_break(op) || body.find('\0') != std::string::npos;
    const bool bad_text = !bad && holds_forbidden_character(body);
    msg->op = std::move(op);
    msg->body = std::move(body);
    msg->cb = std::move(cb);
    msg->service = service;
    asio::post(d_->strand, [s = shared_from_this(), bad, bad_text,
                            m = std::shared_ptr<impl::message_t>(std::move(msg))]() mutable {
        auto owned = std::make_unique<impl::message_t>(std::move(*m));
        if (bad || bad_text) {
            if (owned->cb) owned->cb(bad ? err_socket : err_bad_text, nullptr);
            return;
        }
        s->d_->enqueue(std::move(owned));
    });
}

bool ServerImpl::set_addr(const char* host, uint16_t port) {
    address_t a;
    if (!parse_address(host, port, a)) return false;
    std::lock_guard<std::mutex> lock(d_->m);
    // Kept cookies belong to the host that set them.
    if (a.host != d_->addr1.host || a.port != d_->addr1.port || a.tls != d_->addr1.tls) d_->cookies.clear();
    d_->addr1 = a;
    return true;
}

bool ServerImpl::set_token_addr(const char* host, uint16_t port) {
    address_t a;
    if (!parse_address(host, port, a)) return false;
    std::lock_guard<std::mutex> lock(d_->m);
    d_->addr2 = a;
    return true;
}

bool ServerImpl::set_plat_info(const char* p1, const char* p2, const char* p3) {
    if (!p1 || !p2 || !p3) return false;
    if (has_line_break(p1) || has_line_break(p2) || has_line_break(p3)) return false;
    std::lock_guard<std::mutex> lock(d_->m);
    d_->plat1 = p1;
    d_->plat2 = p2;
    d_->plat3 = p3;
    return true;
}

void ServerImpl::set_keep_time(uint32_t seconds) {
    std::lock_guard<std::mutex> lock(d_->m);
    d_->keep = seconds;
}

void ServerImpl::clear_cookies() {
    std::lock_guard<std::mutex> lock(d_->m);
    d_->cookies.clear();
}

void ServerImpl::cancel() {
    asio::post(d_->strand, [s = shared_from_this()] { s->d_->cancel_queued(); });
}

void ServerImpl::set_fault_callback(fault_callback cb) {
    std::lock_guard<std::mutex> lock(d_->m);
    d_->fault_cb = std::move(cb);
}

void ServerImpl::set_clock(clock_fn clock) {
    std::lock_guard<std::mutex> lock(d_->m);
    d_->clock = clock ? std::move(clock) : clock_fn(system_seconds);
}

void ServerImpl::set_limits(transport_limits_t limits) {
    std::lock_guard<std::mutex> lock(d_->m);
    d_->limits = std::move(limits);
}

std::string ServerImpl::cookie1() const {
    std::lock_guard<std::mutex> lock(d_->m);
    return d_->cookies.size() > 0 ? d_->cookies[0].second : std::string();
}

std::string ServerImpl::cookie2() const {
    std::lock_guard<std::mutex> lock(d_->m);
    return d_->cookies.size() > 1 ? d_->cookies[1].second : std::string();
}

}  // namespace websvc
