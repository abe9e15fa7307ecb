// HTTP/1.1 client of the video platform's web service: one queued request at
// a time over one kept connection (plain TCP, or TLS with certificate and
// host-name checks when the address says "https://"), time limits per step,
// kept session cookies, and HTTP/1.1 reply framing with the platform's own
// endings on top.
//
// Threads: everything but the configuration calls runs on the transport's
// strand of the kit's worker pool; reply and fault callbacks are called there.
// Handlers hold the transport alive while a request is in progress or queued.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "videokit_websvc/codes.h"

namespace boost::asio {
class io_context;
}

namespace websvc {

// (result code, reply body or null); the body lives only during the call and
// begins with the CR LF of the blank line that ends the reply header.
using reply_callback = std::function<void(unsigned int, const char*)>;
// (0x40800002, reply text from the header end on).
using fault_callback = std::function<void(int, const char*)>;
// Seconds since 1970; decides whether a kept connection may be reused.
using clock_fn = std::function<int64_t()>;

struct transport_limits_t {
    uint32_t connect_ms = 10000;
    uint32_t send_ms = 10000;
    uint32_t reply_ms = 120000;
    uint32_t max_reply_bytes = 16u << 20;
    std::string extra_ca_file;
};

class ServerImpl : public std::enable_shared_from_this<ServerImpl> {
public:
    // Limits and the CA file come from websvc_settings(); the io_context is
    // the kit's worker pool unless a test gives its own.
    static std::shared_ptr<ServerImpl> create();
    static std::shared_ptr<ServerImpl> create(boost::asio::io_context& io);
    ~ServerImpl();
    ServerImpl(const ServerImpl&) = delete;
    ServerImpl& operator=(const ServerImpl&) = delete;

    // Queues a request; returns at once. A service outside 0..2, an operation
    // name holding CR or LF, or a body holding a NUL is answered with
    // 0x40800001 without traffic; a body holding a character XML 1.0 cannot
    // carry (raw or as a character reference) with 0x40800012. A request goes
    // out once: when a kept connection ends after it was written, it fails
    // with 0x40800001, since the server may have carried it out; only a write
    // that failed sends it again, once, on a fresh connection.
    void send_message(std::string op, std::string body, reply_callback cb, int service);

    // host may start with "https://" (TLS) or "http://"; the Host line carries
    // the bare host. An empty host, or one holding CR, LF or blanks, is refused
    // (false, nothing changes).
    bool set_addr(const char* host, uint16_t port);
    bool set_token_addr(const char* host, uint16_t port);
    // Any null, or a text holding CR or LF: nothing changes (false).
    bool set_plat_info(const char* p1, const char* p2, const char* p3);
    void set_keep_time(uint32_t seconds);
    void clear_cookies();
    // Answers every queued request with 0x4080000f; the current one goes on.
    void cancel();

    void set_fault_callback(fault_callback cb);
    void set_clock(clock_fn clock);
    void set_limits(transport_limits_t limits);

    // Current cookie texts (for tests and diagnostics).
    std::string cookie1() const;
    std::string cookie2() const;

    struct impl;

private:
    explicit ServerImpl(boost::asio::io_context& io);
    std::unique_ptr<impl> d_;
};

// The longest reply header read, through its blank line; a chunk line, and a
// chunked reply's last chunk with its trailer, have the same bound. The platform's headers are a
// few hundred bytes and a sign-in adds a few cookies of at most 4 KiB each.
// The bound also keeps every field well below the 64 KiB that the parser's
// field records can hold, and bounds what they cost: some 16 times the
// header's bytes when it is all one-character fields.
inline constexpr uint32_t kMaxReplyHeader = 16u << 10;

// What a reply is after the bytes so far.
enum class reply_frame { more, complete, too_large };

// What a complete reply says: code 0 with the body, 0x40800011 when nothing
// came, its body cannot be read or it ended before its framing said,
// 0x40800003 when its status is not 200 or its header never ended (a status
// 500 also gives the fault text). reuse is false when the connection must
// not carry another request: the server closes it, or bytes that do not
// belong to this reply may follow.
struct reply_reading {
    unsigned int code = 0;
    std::string body;        // code 0: the blank line's CR LF, then the body (chunks joined)
    std::string head;        // the header as received, through its last line's CR LF
    bool fault = false;
    std::string fault_text;  // CR LF CR LF, then the body
    bool reuse = false;
};

// One reply as its bytes arrive. The HTTP/1.1 framing (a declared length,
// chunks, or the end of the stream; header names in any case) is Beast's
// response parser; on top of it the platform's own ending: a reply is also
// complete when what has arrived ends with an envelope's closing tag, or
// with "</html>" and two more characters. A reply bigger than max_bytes (its
// header, its declared length, its body or all it sent) is too large, and so
// is one whose header, a chunk line, or the last chunk with its trailer is
// longer than kMaxReplyHeader.
class reply_parser {
public:
    explicit reply_parser(uint64_t max_bytes);
    ~reply_parser();
    reply_parser(const reply_parser&) = delete;
    reply_parser& operator=(const reply_parser&) = delete;

    // Takes the next bytes received; once the answer is not `more` the
    // reply is settled and further bytes only make the connection unusable.
    reply_frame put(const char* data, size_t n);
    // The connection ended: what has arrived is all there is.
    void end_of_stream();
    // Bytes received so far.
    uint64_t received() const;
    // Bytes the reading of header lines still coming has gone over, in all
    // (what a reply in small pieces costs; for tests).
    uint64_t probed_bytes() const;
    // The reading, once put answered complete or the stream ended.
    reply_reading finish();

    struct impl;

private:
    std::unique_ptr<impl> d_;
};

// The kept cookies, by name, the newest first: (name, text as set, from the
// blank after "Set-Cookie:" on, attributes included). At most kMaxCookies.
using cookie_jar = std::vector<std::pair<std::string, std::string>>;
inline constexpr size_t kMaxCookies = 16;
// Keeps every cookie a reply header sets, by name (a name set again replaces
// its old text), except the session id of the platform's web framework. Past
// kMaxCookies the oldest go first, the cookie named `session` (the
// platform's sign-in) last.
void take_cookies(const std::string& head, cookie_jar& jar, const std::string& session = {});

}  // namespace websvc
