/*
 * Asks an update server whether a newer release exists and hands the answer back as a fixed-layout
 * _ZRUpdateInfo record. update_request builds one signed GET request, and UpdateSvc_t::query
 * drives resolve, connect, an optional TLS handshake, the write and the reads, all on one strand.
 * Its reply accumulates in one string, which update_header_search scans incrementally for the
 * Content-Length name and the blank line after it. read_update_answer then turns the XML body into
 * the record. A single timer bounds each step, the done flag lets answer() run the callback at
 * most once, and starting a new query closes the previous one.
 */
#include "pavo/digest/md5.h"
#include "videokit_websvc/update.h"


#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "videokit_runtime/object.h"
#include "videokit_runtime/strand.h"
#include "videokit_runtime/xml.h"
#include "videokit_websvc/codes.h"
#include "videokit_websvc/settings.h"
#include "tls_client.h"

namespace websvc {

// Pins the record's size and every field offset, so any change to field order, types or padding
// fails the build; the offsets show the fields are packed, for example a pointer at 1073.
static_assert(sizeof(_ZRUpdateInfo) == 1085);
static_assert(offsetof(_ZRUpdateInfo, Version) == 256 && offsetof(_ZRUpdateInfo, Importance) == 276 &&
              offsetof(_ZRUpdateInfo, PackageType) == 280 && offsetof(_ZRUpdateInfo, ForceUpdate) == 284 &&
              offsetof(_ZRUpdateInfo, ReleaseDate) == 285 && offsetof(_ZRUpdateInfo, ReleaseNotes) == 305 &&
              offsetof(_ZRUpdateInfo, License) == 561 && offsetof(_ZRUpdateInfo, Message) == 817 &&
              offsetof(_ZRUpdateInfo, Files) == 1073 && offsetof(_ZRUpdateInfo, FileCount) == 1081);

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// ----- the record -----

_ZRUpdateInfo::_ZRUpdateInfo() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

// Copying hands the file list over: the source loses its pointer and count, so only one record
// ever frees the list.
_ZRUpdateInfo::_ZRUpdateInfo(const _ZRUpdateInfo& o) {
    std::memcpy(static_cast<void*>(this), &o, sizeof *this);
    o.Files = nullptr;
    o.FileCount = 0;
}

// The target's own list is freed before it takes over the source's list; self-assignment returns
// early so it never frees the list it is about to keep.
_ZRUpdateInfo& _ZRUpdateInfo::operator=(const _ZRUpdateInfo& o) {
    if (this == &o) return *this;
    kit::mem_free(Files);
    std::memcpy(static_cast<void*>(this), &o, sizeof *this);
    o.Files = nullptr;
    o.FileCount = 0;
    return *this;
}

_ZRUpdateInfo::~_ZRUpdateInfo() { kit::mem_free(Files); }

namespace {

// Rejects any byte at or below space, and DEL, so a value cannot break the request line or add
// header lines; "1.0 2", "1.0\r\nX: y" and "1.0\t" all fail.
bool clean(const std::string& s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

std::string md5_upper_hex(const std::string& text) {
    return pavo::digest::md5Hex(text, pavo::digest::HexCase::Upper);
}

// Zero-fills the field and copies at most N-1 bytes, so the last byte always stays a terminator; a
// 300-byte name in a 256-byte field keeps 255 bytes.
template <size_t N>
void put_text(char (&field)[N], const std::string& t) {
    std::memset(field, 0, N);
    std::memcpy(field, t.data(), std::min(t.size(), N - 1));
}

// Moves the cursor back to the parent after reading, so each lookup starts from the same element
// and the order of lookups does not matter; found separates an absent element from an empty one.
std::string take_text(CXml& x, const char* name, bool* found = nullptr) {
    if (found) *found = false;
    if (!x.first_child(name)) return {};
    if (found) *found = true;
    kit_text t(x.get_string());
    x.get_parent();
    return t ? std::string(t.get()) : std::string();
}


}  // namespace

// Returns 0 on success, a numeric code read from a non-XML body, or err_unreadable for a bad file
// list. Fields missing from the XML keep their previous values.
int read_update_answer(const std::string& body, _ZRUpdateInfo& r) {
    CXml x;
    const bool parsed = x.decode(body.c_str()) == 0;
    x.get_root();
    // A body that does not parse as XML is read as a leading decimal code taken from its first 100
    // characters.
    if (!parsed || !x.valid()) return std::atoi(body.substr(0, 100).c_str());
    auto text_field = [&](const char* name, auto& field) {
        bool found = false;
        const std::string t = take_text(x, name, &found);
        // An element that is present but empty still clears the field; an absent one leaves the
        // field untouched.
        if (found) put_text(field, t);
    };
    auto int_field = [&](const char* name, int32_t& field) {
        if (!x.first_child(name)) return;
        field = x.get_int(-1);
        x.get_parent();
    };
    text_field("Name", r.Name);
    text_field("Version", r.Version);
    int_field("Importance", r.Importance);
    int_field("PackageType", r.PackageType);
    bool found = false;
    const std::string force = take_text(x, "ForceUpdate", &found);
    // Only the exact text "true" sets the flag, so "True" gives 0.
    r.ForceUpdate = found && force == "true" ? 1 : 0;
    text_field("ReleaseDate", r.ReleaseDate);
    text_field("ReleaseNotes", r.ReleaseNotes);
    text_field("License", r.License);
    text_field("Message", r.Message);
    // No Files element is a full answer with no list; a Files element with no children is refused.
    if (!x.first_child("Files")) return 0;
    const int n = x.child_count();
    if (n <= 0 || !x.first_child(nullptr)) return static_cast<int>(err_unreadable);
    // 512 bytes an entry: a list the kit's allocator cannot size is refused.
    const uint64_t list_bytes = static_cast<uint64_t>(n) * 512u;
    // For example, 3 entries need 1536 bytes; anything above 8388607 entries would not fit in the
    // 32-bit size.
    if (list_bytes > UINT32_MAX) return static_cast<int>(err_unreadable);
    char* files = static_cast<char*>(kit::mem_zalloc(static_cast<uint32_t>(list_bytes)));
    if (!files) return static_cast<int>(err_unreadable);
    r.Files = files;
    r.FileCount = n;
    bool at = true;
    // Each entry is 512 zeroed bytes, with the Name attribute at offset 0 and the element text at
    // 256, each cut to 255 bytes so a terminator remains. If the siblings run out early, the
    // remaining entries stay zero.
    for (int i = 0; i < n && at; ++i, at = x.next_sibling(nullptr)) {
        kit_text name(x.get_attribute("Name"));
        kit_text text(x.get_string());
        char* entry = files + static_cast<size_t>(i) * 512;
        if (name) std::memcpy(entry, name.get(), std::min<size_t>(std::strlen(name.get()), 255));
        if (text) std::memcpy(entry + 256, text.get(), std::min<size_t>(std::strlen(text.get()), 255));
    }
    return 0;
}

// The digest covers "ctype-version-key" as upper-case MD5 hex; os is sent but is not part of the
// digest, and the key is never sent. Returns false, leaving out untouched, when host is empty or
// any of host, version or os fails clean().
bool update_request(const std::string& host, uint16_t port, int ctype, const std::string& version, const std::string& os,
                    const std::string& key, std::string& out) {
    if (host.empty() || !clean(host) || !clean(version) || !clean(os)) return false;
    const std::string ct = std::to_string(ctype);
    out = "GET /Update.aspx?ctype=" + ct + "&version=" + version;
    if (!os.empty()) out += "&os=" + os;
    out += "&hash=" + md5_upper_hex(ct + "-" + version + "-" + key) + " HTTP/1.1\r\n";
    out += "Host:" + host + ":" + std::to_string(port) + "\r\n";
    out += "Accept:*/*\r\nConnection:Keep-Alive\r\n\r\n";
    return true;
}

bool update_header_search::find(const std::string& reply, uint64_t& searched) {
    // Each search starts where the last one stopped, less the bytes a match
    // cut by the end of what had come could already have: the cost grows
    // with the reply, not with the number of receives times its size.
    static constexpr char kName[] = "Content-Length";
    static constexpr char kEnd[] = "\r\n\r\n";
    // The name search keeps sizeof kName - 2 = 13 trailing bytes, one fewer than the name's
    // length, so a name cut by the end of the data is found next time; for a 100-byte reply
    // without it, name_from becomes 87.
    if (name_at == npos) {
        const size_t from = std::min(name_from, reply.size());
        searched += reply.size() - from;
        name_at = reply.find(kName, from);
        if (name_at == npos) {
            name_from = reply.size() - std::min(reply.size(), sizeof kName - 2);
            return false;
        }
        end_from = name_at;
    }
    const size_t from = std::min(end_from, reply.size());
    searched += reply.size() - from;
    end_at = reply.find(kEnd, from);
    if (end_at != npos) return true;
    // Keeps the last 3 bytes for a blank line cut in two, but never moves back before the name, so
    // a blank line that comes before Content-Length is never taken as the header's end.
    end_from = std::max(name_at, reply.size() - std::min(reply.size(), sizeof kEnd - 2));
    return false;
}

// One query: owns its socket, timer and buffers; handlers keep it alive.
struct UpdateSvc_t::query : std::enable_shared_from_this<UpdateSvc_t::query> {
    // The resolver, socket and timer all run on the one strand, so handlers never overlap and none
    // of the fields needs a lock.
    explicit query(asio::io_context& io) : strand(asio::make_strand(io)), resolver(strand), socket(strand), timer(strand) {}

    asio::strand<asio::io_context::executor_type> strand;
    tcp::resolver resolver;
    tcp::socket socket;
    asio::steady_timer timer;
    // A copy of the settings taken when the query is built; later changes do not affect a running
    // query.
    websvc_settings_t settings = websvc_settings();
    // "https://" before the host: TLS over the socket, with the same checks as
    // the web-service transport (certificate chain, the settings' extra CA,
    // the host name).
    bool tls = false;
    std::unique_ptr<asio::ssl::context> tls_context;
    std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls_stream;
    std::string host, request, reply;
    uint16_t port = 0;
    // Receives ask for at most 1023 bytes each.
    char buf[1024];
    // Zero until the header has been parsed; after that, the offset of the body.
    size_t header_length = 0;
    update_header_search header_search;
    uint64_t header_bytes_searched = 0;  // what its searches have read, over all receives
    uint64_t body_length = 0;
    update_result cb;
    bool done = false;

    // The done flag makes every later call a no-op, and moving cb out before the call leaves the
    // query holding no callback. A failed parse resets the record, so the caller gets the code
    // with an empty record.
    void answer(int code, const std::string* body) {
        if (done) return;
        done = true;
        timer.cancel();
        boost::system::error_code ec;
        socket.close(ec);
        _ZRUpdateInfo r;
        if (code == 0 && body) {
            code = read_update_answer(*body, r);
            if (code != 0) r = _ZRUpdateInfo();
        }
        update_result out = std::move(cb);
        if (out) out(code, r);
    }

    // Each step has a time limit; running out answers 0x4080001d.
    void guard(uint32_t ms) {
        // Setting a new expiry cancels the pending wait; that handler then gets an error and does
        // nothing, so only the latest limit can answer.
        timer.expires_after(std::chrono::milliseconds(ms));
        timer.async_wait(asio::bind_executor(strand, [s = shared_from_this()](boost::system::error_code ec) {
            if (!ec) s->answer(static_cast<int>(err_timeout), nullptr);
        }));
    }

    void start() {
        // One connect limit covers resolve, connect and the TLS handshake together.
        guard(settings.connect_ms);
        resolver.async_resolve(host, std::to_string(port),
            asio::bind_executor(strand, [s = shared_from_this()](boost::system::error_code ec, tcp::resolver::results_type res) {
                if (s->done) return;
                if (ec) return s->answer(static_cast<int>(err_socket), nullptr);
                asio::async_connect(s->socket, res, asio::bind_executor(s->strand, [s](boost::system::error_code ec2, const tcp::endpoint&) {
                    if (s->done) return;
                    if (ec2) return s->answer(static_cast<int>(err_socket), nullptr);
                    // Every handler first checks done, because the timer or close() may already
                    // have answered while the operation was in flight.
                    if (!s->tls) return s->send();
                    if (!s->start_tls()) return s->answer(static_cast<int>(err_socket), nullptr);
                    s->tls_stream->async_handshake(asio::ssl::stream_base::client,
                        asio::bind_executor(s->strand, [s](boost::system::error_code ec3) {
                            if (s->done) return;
                            if (ec3) return s->answer(static_cast<int>(err_socket), nullptr);
                            s->send();
                        }));
                }));
            }));
    }

    bool start_tls() {
        tls_context = make_tls_client_context(settings.extra_ca_file);
        if (!tls_context) return false;
        tls_stream = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket, *tls_context);
        // The peer checks are attached before the handshake, so a refused certificate fails the
        // handshake and the request is never written.
        check_tls_peer(*tls_stream, host);
        return true;
    }

    void send() {
        guard(settings.send_ms);
        auto done = asio::bind_executor(strand, [s = shared_from_this()](boost::system::error_code ec, size_t) {
            if (s->done) return;
            if (ec) return s->answer(static_cast<int>(err_socket), nullptr);
            // The reply limit is set once, after the write, and covers every receive that follows;
            // receive() does not renew it.
            s->guard(s->settings.reply_ms);
            s->receive();
        });
        if (tls_stream)
            asio::async_write(*tls_stream, asio::buffer(request), std::move(done));
        else
            asio::async_write(socket, asio::buffer(request), std::move(done));
    }

    void receive() {
        auto got = asio::bind_executor(strand, [s = shared_from_this()](boost::system::error_code ec, size_t n) {
            if (s->done) return;
            if (ec) return s->answer(static_cast<int>(err_socket), nullptr);
            s->reply.append(s->buf, n);
            s->on_bytes();
        });
        if (tls_stream)
            tls_stream->async_read_some(asio::buffer(buf, sizeof buf - 1), std::move(got));
        else
            socket.async_read_some(asio::buffer(buf, sizeof buf - 1), std::move(got));
    }

    void on_bytes() {
        // The cap is checked on the total bytes received before any parsing, so a header that
        // never ends cannot grow the reply without limit.
        if (reply.size() > settings.max_reply_bytes) return answer(static_cast<int>(err_socket), nullptr);
        if (header_length == 0) {
            if (!header_search.find(reply, header_bytes_searched)) return receive();
            const size_t cl = header_search.name_at;
            const size_t end = header_search.end_at;
            // Steps over the 14-byte name and two more bytes; in "Content-Length: 123" it lands on
            // the '1', and the loop below skips any further spaces.
            const size_t value = cl + 16;
            if (end <= value) return answer(static_cast<int>(err_unreadable), nullptr);
            // Checked length: digits only, no larger than the reply cap.
            uint64_t length = 0;
            size_t i = value;
            while (i < end && reply[i] == ' ') ++i;
            if (i == end || reply[i] < '0' || reply[i] > '9') return answer(static_cast<int>(err_unreadable), nullptr);
            for (; i < end && reply[i] >= '0' && reply[i] <= '9'; ++i) {
                length = length * 10 + static_cast<uint64_t>(reply[i] - '0');
                // Checked on every digit, so the value stops at the cap long before it could
                // overflow.
                if (length > settings.max_reply_bytes) return answer(static_cast<int>(err_socket), nullptr);
            }
            body_length = length;
            header_length = end + 4;
            const size_t sp = reply.find(' ');
            // The status is the number after the first space: "HTTP/1.1 404 Not Found" gives 404,
            // which is answered as the code with no body. A missing space gives 0.
            const int status = sp == std::string::npos ? 0 : std::atoi(reply.substr(sp + 1, 10).c_str());
            if (status != 200) return answer(status, nullptr);
        }
        // Waits until the whole body has arrived; any bytes after it are ignored.
        if (reply.size() < header_length + body_length) return receive();
        const std::string body = reply.substr(header_length, body_length);
        answer(0, &body);
    }

    void close() {
        // Posted to the strand so it never runs alongside a handler. The lambda's shared pointer
        // keeps the query alive until it runs, and a query that has not yet answered reports
        // err_socket.
        asio::post(strand, [s = shared_from_this()] {
            boost::system::error_code ec;
            s->resolver.cancel();
            s->socket.close(ec);
            s->answer(static_cast<int>(err_socket), nullptr);
        });
    }
};

UpdateSvc_t::UpdateSvc_t() = default;

UpdateSvc_t::~UpdateSvc_t() {
    // A pending query is closed rather than left running, and its callback still receives
    // err_socket.
    if (current_) current_->close();
}

void UpdateSvc_t::get_update_info(const char* host, uint16_t port, int ctype, const char* version, const char* os, update_result cb) {
    // A call made while another query is pending ends the earlier one, and that query's callback
    // receives err_socket.
    if (current_) current_->close();
    auto q = std::make_shared<query>(get_asio_io_service());
    current_ = q;
    q->host = host ? host : "";
    if (q->host.rfind("https://", 0) == 0) {
        q->tls = true;
        q->host.erase(0, 8);
    } else if (q->host.rfind("http://", 0) == 0) {
        q->host.erase(0, 7);
    }
    q->port = port;
    q->cb = std::move(cb);
    if (!update_request(q->host, port, ctype, version ? version : "", os ? os : "", q->settings.update_key, q->request)) {
        // The failure is posted rather than answered here, so the callback never runs inside
        // get_update_info, and no connection is attempted.
        asio::post(q->strand, [q] { q->answer(static_cast<int>(err_socket), nullptr); });
        return;
    }
    asio::post(q->strand, [q] { q->start(); });
}

// Reads the count for the latest query, or 0 when none has been started.
uint64_t UpdateSvc_t::header_bytes_searched() const { return current_ ? current_->header_bytes_searched : 0; }

}  // namespace websvc
