// Media transfers over HTTP/1.1: answer parser, plain and TLS streams, upload, download and the
// transfer threads.
#include "messaging/http_transfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace Corvane {

namespace {

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Compares byte by byte after lowering each byte as an unsigned char, so header names and schemes
// match in any case; views of different lengths never match.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A non-negative decimal number filling the whole text; -1 otherwise (or on overflow).
std::int64_t decimal(std::string_view s) {
    s = trimmed(s);
    // The limit of 18 digits keeps v * 10 + digit inside int64_t, because 999,999,999,999,999,999
    // is below 2^63. Surrounding blanks are allowed, so " 206 " gives 206, while "", "+5" or "1e3"
    // give -1.
    if (s.empty() || s.size() > 18) return -1;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

// ---- CHttpResponse ----

CHttpResponse::CHttpResponse(std::int64_t preloaded, std::int64_t maxTotal)
    : preloaded_(preloaded < 0 ? 0 : preloaded), maxTotal_(maxTotal) {}

// Keeps only the first failure text, so a later failure cannot hide the cause. It always returns
// false, which lets callers write return Fail(...).
bool CHttpResponse::Fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
}

// Searches linearly in arrival order with a case-insensitive match, so the first header with that
// name wins. The pointer stays valid only while headers_ is unchanged.
const std::string* CHttpResponse::Header(std::string_view name) const {
    for (const auto& [n, v] : headers_) {
        if (equalNoCase(n, name)) return &v;
    }
    return nullptr;
}

void CHttpResponse::AddBody(const char* data, std::size_t length) {
    if (complete_ || length == 0) return;
    // Bytes past the announced total are dropped: they belong to no part of the resource.
    const std::int64_t room = total_ - received_;
    const std::size_t take = room < static_cast<std::int64_t>(length) ? static_cast<std::size_t>(room) : length;
    body_.append(data, take);
    received_ += static_cast<std::int64_t>(take);
    if (received_ >= total_) complete_ = true;
}

bool CHttpResponse::Feed(const char* data, std::size_t length) {
    // After any failure every call returns false, so a caller can stop at the first false.
    if (!error_.empty()) return false;
    if (headersComplete_) {
        // Only a usable 200/206 answer with a known total gets here with body bytes to keep.
        if (total_ > 0) AddBody(data, length);
        return true;
    }
    // The head builds up across calls because the blank line that ends it can be split between two
    // reads.
    head_.append(data, length);
    const std::size_t end = head_.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (head_.size() > kMaxHeaderBytes) return Fail("header block too large");
        // Checks the first five bytes as soon as they are there, so a peer that is not HTTP is
        // refused early instead of filling the buffer up to the limit.
        if (head_.size() >= 5 && head_.compare(0, 5, "HTTP/") != 0) return Fail("not an HTTP answer");
        return true;
    }
    if (end + 4 > kMaxHeaderBytes) return Fail("header block too large");
    // The bytes after the blank line are copied out before the resize. The resize keeps the last
    // header line's CRLF, so every line ParseHead walks ends in "\r\n".
    std::string rest = head_.substr(end + 4);
    head_.resize(end + 2);
    if (!ParseHead()) return false;
    headersComplete_ = true;
    // Body bytes of other statuses, or of a zero total, are not stored.
    if ((status_ == 200 || status_ == 206) && total_ > 0) AddBody(rest.data(), rest.size());
    return true;
}

// Reads the status line into status_ and reason_ and collects every "name: value" line. For 200
// and 206 it also checks the codings and sets total_, offset_ and received_, where received_
// counts from the start of the resource, not the start of this answer.
bool CHttpResponse::ParseHead() {
    if (head_.compare(0, 5, "HTTP/") != 0) return Fail("not an HTTP answer");
    std::size_t lineEnd = head_.find("\r\n");
    // lineEnd is always found, because Feed cut head_ to end in "\r\n".
    std::string_view statusLine(head_.data(), lineEnd);
    std::size_t space = statusLine.find(' ');
    if (space == std::string_view::npos) return Fail("bad status line");
    std::string_view afterVersion = statusLine.substr(space + 1);
    std::size_t space2 = afterVersion.find(' ');
    // For "HTTP/1.1 206 Partial Content", afterVersion is "206 Partial Content", the code is 206
    // and the reason is "Partial Content". When there is no reason, space2 is npos and the whole
    // remainder is parsed as the code.
    std::int64_t code = decimal(afterVersion.substr(0, space2));
    if (code < 100 || code > 999) return Fail("bad status line");
    status_ = static_cast<int>(code);
    reason_ = space2 == std::string_view::npos ? std::string() : std::string(trimmed(afterVersion.substr(space2 + 1)));

    std::size_t pos = lineEnd + 2;
    while (pos < head_.size()) {
        std::size_t next = head_.find("\r\n", pos);
        if (next == std::string::npos) break;
        std::string_view line(head_.data() + pos, next - pos);
        pos = next + 2;
        std::size_t colon = line.find(':');
        // A line with no colon, or with an empty name, is skipped rather than failed.
        if (colon == std::string_view::npos || colon == 0) continue;
        headers_.emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
    }
    if (status_ != 200 && status_ != 206) return true;  // the caller reports the status

    // The body is taken as raw bytes counted against a length, so any framing such as chunked
    // would end up inside the stored data; only identity is accepted.
    if (const std::string* te = Header("Transfer-Encoding"); te && !equalNoCase(*te, "identity")) {
        return Fail("transfer coding not supported: " + *te);
    }
    if (const std::string* ce = Header("Content-Encoding"); ce && !equalNoCase(*ce, "identity")) {
        return Fail("content coding refused: " + *ce);
    }
    if (status_ == 206) {
        // "bytes first-last/total": the part must continue right after the kept bytes.
        const std::string* range = Header("Content-Range");
        if (!range) return Fail("partial answer without Content-Range");
        std::string_view r = trimmed(*range);
        if (r.substr(0, 6) != "bytes ") return Fail("bad Content-Range");
        r.remove_prefix(6);
        std::size_t dash = r.find('-'), slash = r.find('/');
        if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
            return Fail("bad Content-Range");
        }
        const std::int64_t first = decimal(r.substr(0, dash));
        const std::int64_t last = decimal(r.substr(dash + 1, slash - dash - 1));
        const std::int64_t total = decimal(r.substr(slash + 1));
        // Example: "bytes 500-999/1000" with 500 kept bytes gives first 500, last 999 and total
        // 1000. received_ starts at 500, so 500 more bytes complete the answer.
        if (first < 0 || last < first || total <= last) return Fail("bad Content-Range");
        // The part is appended to the kept file, so it must start exactly where those bytes end.
        if (first != preloaded_) return Fail("partial answer does not continue the kept bytes");
        if (total > maxTotal_) return Fail("download larger than allowed");
        total_ = total;
        offset_ = first;
        received_ = first;
    } else {
        const std::string* length = Header("Content-Length");
        // A missing Content-Length gives a total of 0, which the download reports as an empty
        // answer instead of reading until the connection closes.
        const std::int64_t total = length ? decimal(*length) : 0;
        if (total < 0) return Fail("bad Content-Length");
        if (total > maxTotal_) return Fail("download larger than allowed");
        total_ = total;
        offset_ = 0;
        received_ = 0;
    }
    complete_ = total_ > 0 && received_ >= total_;
    return true;
}

std::string CHttpResponse::TakeBody() {
    std::string out;
    // The swap hands over the buffered bytes and leaves body_ empty, so each byte reaches the
    // caller once.
    out.swap(body_);
    return out;
}

// ---- addresses ----

bool parseMediaAddress(std::string_view address, MediaAddress& out) {
    for (char c : address) {
        // Spaces, control bytes and DEL anywhere refuse the whole address, so a path copied into a
        // request line cannot add lines of its own.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    }
    MediaAddress a;
    std::string_view rest;
    // Requiring a size above the scheme's length means at least one byte follows it. The scheme is
    // matched in any case, and 80 or 443 is the default port.
    if (address.size() > 7 && equalNoCase(address.substr(0, 7), "http://")) {
        rest = address.substr(7);
        a.port = 80;
    } else if (address.size() > 8 && equalNoCase(address.substr(0, 8), "https://")) {
        rest = address.substr(8);
        a.tls = true;
        a.port = 443;
    } else {
        return false;
    }
    std::size_t hostEnd = rest.find_first_of(":/?#");
    a.host = std::string(rest.substr(0, hostEnd));
    // User info ("@") and bracketed IPv6 literals are refused, so the host is a plain name or an
    // IPv4 text.
    if (a.host.empty() || a.host.find('@') != std::string::npos || a.host.find('[') != std::string::npos) return false;
    rest = hostEnd == std::string_view::npos ? std::string_view() : rest.substr(hostEnd);
    if (!rest.empty() && rest.front() == ':') {
        std::size_t portEnd = rest.find_first_of("/?#");
        std::int64_t port = decimal(rest.substr(1, portEnd == std::string_view::npos ? std::string_view::npos : portEnd - 1));
        if (port < 1 || port > 65535) return false;
        a.port = static_cast<int>(port);
        rest = portEnd == std::string_view::npos ? std::string_view() : rest.substr(portEnd);
    }
    // The fragment is dropped, but a query stays part of the path.
    std::size_t fragment = rest.find('#');
    if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    if (rest.empty() || rest.front() != '/') a.path = "/" + std::string(rest);
    else a.path = std::string(rest);
    // out is written only on success, so a failed parse leaves the caller's value as it was.
    out = std::move(a);
    return true;
}

namespace {

// ---- transfer threads and cancellation ----

struct TransferThreads {
    // Guards running, finished and next. cancel is atomic and is read without it.
    std::mutex mutex;
    // Threads that have started and are not yet joined, keyed by id.
    std::map<std::uint64_t, std::thread> running;
    // Ids whose work has returned. Their threads are joined by the next startTransferThread.
    std::vector<std::uint64_t> finished;
    // The last id handed out, so the first thread gets id 1.
    std::uint64_t next = 0;
    // Polled by every HttpStream wait. stopTransferThreads sets it while it joins.
    std::atomic<bool> cancel{false};
};

TransferThreads& transfers() {
    // Allocated and never deleted, so a thread that ends during static destruction still finds the
    // object.
    static TransferThreads* t = new TransferThreads;  // outlives every static destructor
    return *t;
}

bool cancelled() { return transfers().cancel.load(); }

// ---- upload host and host addresses ----

// Shared by every transfer thread and the connection threads; never destroyed, so that a thread
// still running at exit finds it intact.
struct Addresses {
    // Guards every field below.
    std::mutex mutex;
    std::string navigatedHost;
    int navigatedPort = 0;
    // The fallback used by resolve when a later lookup fails.
    std::map<std::string, in_addr> hosts;  // the last address found for each host name
    std::set<std::string> partialsInUse;   // partial files a running download writes
    // Only ever grows, so each private suffix is unique for the process's lifetime.
    std::uint64_t privatePartials = 0;
};

Addresses& addresses() {
    static Addresses* a = new Addresses;
    return *a;
}

std::string errnoText(int error) {
    char buffer[128];
    // This strerror_r form returns a pointer that may be the buffer or a fixed text. Either way it
    // is copied into the returned string before the buffer goes away.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text ? text : "error";
}

// First IPv4 address of the host; a failed lookup falls back to the last address found for it.
bool resolve(const std::string& host, in_addr& out, std::string& error) {
    addrinfo hints{};
    // Only IPv4 is asked for, matching the AF_INET socket that HttpStream opens.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    Addresses& shared = addresses();
    // The lock is taken after getaddrinfo, so a slow lookup does not hold up other threads.
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (rc == 0 && list) {
        // Only the first entry is used, and it is remembered as this host's fallback.
        out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
        ::freeaddrinfo(list);
        shared.hosts[host] = out;
        return true;
    }
    if (list) ::freeaddrinfo(list);
    auto it = shared.hosts.find(host);
    if (it != shared.hosts.end()) {
        out = it->second;
        return true;
    }
    // EAI_SYSTEM means the reason is in errno, not in the lookup's own code.
    error = rc == EAI_SYSTEM ? errnoText(errno) : ::gai_strerror(rc);
    return false;
}

bool isAddressLiteral(const std::string& host) {
    in_addr a4;
    in6_addr a6;
    // Decides whether TLS checks the certificate against an IP address or against a host name.
    return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

std::string sslErrorText() {
    // Takes the oldest queued error and then clears the queue, so an old error cannot show up in a
    // later message.
    unsigned long e = ::ERR_get_error();
    if (e == 0) return "TLS failure";
    char buffer[256];
    ::ERR_error_string_n(e, buffer, sizeof buffer);
    ::ERR_clear_error();
    return buffer;
}

// A TCP connection, optionally under TLS, whose waits give up at the time limit or on cancel.
class HttpStream {
public:
    ~HttpStream() { Close(); }

    // Resolves the host, opens a non-blocking socket, connects with a wait for writability, reads
    // SO_ERROR, then runs the TLS handshake if asked. On failure the socket stays open until Close
    // or the destructor.
    bool Open(const std::string& host, int port, bool tls, const NetSettings& settings, std::string& error) {
        // The limit applies to each single wait, not to the transfer as a whole.
        timeoutMs_ = settings.mediaTimeoutMs;
        in_addr address;
        if (!resolve(host, address, error)) return false;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) {
            error = errnoText(errno);
            return false;
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(port));
        sa.sin_addr = address;
        // A non-blocking connect normally reports EINPROGRESS. An immediate success skips the
        // wait.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            if (errno != EINPROGRESS) {
                error = errnoText(errno);
                return false;
            }
            if (!Wait(POLLOUT, error)) return false;
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len);
            if (soError != 0) {
                error = errnoText(soError);
                return false;
            }
        }
        if (tls && !StartTls(host, settings, error)) return false;
        return true;
    }

    // Sends everything; false on a failure or a time-out.
    bool Send(const char* data, std::size_t length, std::string& error) {
        while (length > 0) {
            long n;
            if (ssl_) {
                // SSL_write takes an int length, so each call is capped at 2^30 bytes and the loop
                // sends the rest.
                n = ::SSL_write(ssl_, data, static_cast<int>(length > (1 << 30) ? (1 << 30) : length));
                if (n <= 0) {
                    const int e = ::SSL_get_error(ssl_, static_cast<int>(n));
                    // TLS can need to read in the middle of a write, so the wait follows the
                    // direction the library asks for.
                    if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
                        if (!Wait(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, error)) return false;
                        continue;
                    }
                    error = sslErrorText();
                    return false;
                }
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a
                // SIGPIPE that would end the process.
                n = ::send(fd_, data, length, MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        if (!Wait(POLLOUT, error)) return false;
                        continue;
                    }
                    error = errnoText(errno);
                    return false;
                }
            }
            // Partial writes just move forward, and the loop sends the remainder.
            data += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Bytes received (> 0), 0 at the end of the stream, -1 on a failure or a time-out.
    long Receive(char* buffer, std::size_t size, std::string& error) {
        for (;;) {
            if (ssl_) {
                // size is cast to int, and callers in this file pass at most 4096.
                const int n = ::SSL_read(ssl_, buffer, static_cast<int>(size));
                if (n > 0) return n;
                const int e = ::SSL_get_error(ssl_, n);
                if (e == SSL_ERROR_ZERO_RETURN) return 0;
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                    if (!Wait(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, error)) return -1;
                    continue;
                }
                // A system-call error with an empty error queue is a peer that closed the TCP
                // connection without a TLS close notice. It is reported as end of stream.
                if (e == SSL_ERROR_SYSCALL && ::ERR_peek_error() == 0) return 0;  // closed without notify
                error = sslErrorText();
                return -1;
            }
            const long n = ::recv(fd_, buffer, size, 0);
            // 0 means the peer closed the connection in an orderly way.
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!Wait(POLLIN, error)) return -1;
                continue;
            }
            error = errnoText(errno);
            return -1;
        }
    }

    void Close() {
        // Frees the SSL object before its context, then closes the socket. Each handle is reset,
        // so repeated calls and the destructor do nothing more.
        if (ssl_) {
            ::SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (ctx_) {
            ::SSL_CTX_free(ctx_);
            ctx_ = nullptr;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    // Waits for readiness in short ticks so that a cancel ends the wait.
    bool Wait(short events, std::string& error) {
        // The deadline is fresh for each wait, so a slow but steady peer is never cut off.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
        for (;;) {
            if (cancelled()) {
                error = "transfer cancelled";
                return false;
            }
            pollfd p{fd_, events, 0};
            // 100 ms ticks mean a cancel is noticed within about a tenth of a second. rc > 0 also
            // covers error and hang-up events, which the next I/O call then reports.
            const int rc = ::poll(&p, 1, 100);
            if (rc > 0) return true;
            if (rc < 0 && errno != EINTR) {
                error = errnoText(errno);
                return false;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                error = errnoText(ETIMEDOUT);
                return false;
            }
        }
    }

    bool StartTls(const std::string& host, const NetSettings& settings, std::string& error) {
        // A new context is made for each connection and freed in Close.
        ctx_ = ::SSL_CTX_new(::TLS_client_method());
        if (!ctx_) {
            error = sslErrorText();
            return false;
        }
        ::SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
        ::SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        // With no CA file configured, the system's default trust store is used. SSL_VERIFY_PEER
        // then makes the handshake fail unless the chain verifies.
        const bool trustLoaded = settings.mediaCaFile.empty()
                                     ? ::SSL_CTX_set_default_verify_paths(ctx_) == 1
                                     : ::SSL_CTX_load_verify_locations(ctx_, settings.mediaCaFile.c_str(), nullptr) == 1;
        if (!trustLoaded) {
            error = "cannot load trusted certificates: " + sslErrorText();
            return false;
        }
        ssl_ = ::SSL_new(ctx_);
        if (!ssl_) {
            error = sslErrorText();
            return false;
        }
        // An IP literal is checked against the certificate's IP entries. A name is sent for SNI
        // and also checked against the certificate's names.
        if (isAddressLiteral(host)) {
            X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl_);
            ::X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        } else {
            ::SSL_set_tlsext_host_name(ssl_, host.c_str());
            ::SSL_set1_host(ssl_, host.c_str());
        }
        ::SSL_set_fd(ssl_, fd_);
        for (;;) {
            const int rc = ::SSL_connect(ssl_);
            if (rc == 1) break;
            const int e = ::SSL_get_error(ssl_, rc);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (!Wait(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, error)) return false;
                continue;
            }
            // The verify result tells a refused certificate apart from other handshake failures,
            // so the message names the certificate reason.
            const long verify = ::SSL_get_verify_result(ssl_);
            error = verify != X509_V_OK ? std::string("certificate refused: ") + ::X509_verify_cert_error_string(verify)
                                        : sslErrorText();
            return false;
        }
        return true;
    }

    int fd_ = -1;
    // Only a default; Open replaces it with the configured media time-out.
    int timeoutMs_ = 60000;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

// Maps progress onto 2..100. For example, done 2048 of 4096 gives 0.5 * 98 + 2 = 51. A total of
// zero or less gives 2, and a finished transfer gives 100, which callers hold back until success.
int progressOf(std::int64_t done, std::int64_t total) {
    if (total <= 0) return 2;
    return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 98.0 + 2.0);
}

// A file that is already gone counts as removed.
bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

// A missing path or one that is not a regular file gives 0, so nothing is resumed from it.
std::int64_t fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size;
}

}  // namespace

void setNavigatedUploadHost(const std::string& host, int port) {
    Addresses& shared = addresses();
    std::lock_guard<std::mutex> guard(shared.mutex);
    shared.navigatedHost = host;
    // A port of zero or less becomes 80. runUpload uses this host only when a job names none.
    shared.navigatedPort = port > 0 ? port : 80;
}

// ---- upload ----

std::string buildUploadRequest(const std::string& host, int port, const std::string& token, const std::string& key,
                               const std::string& contentType, std::string_view data) {
    // Builds a multipart form with three parts, token, key and the file named by key, behind a
    // header whose Content-Length counts the form, the data and the closing delimiter exactly.
    const std::string delimiter = "--" + std::string(kUploadBoundary) + "\r\n";
    std::string form;
    form += delimiter + "Content-Disposition: form-data; name=\"token\"\r\n\r\n" + token + "\r\n";
    form += delimiter + "Content-Disposition: form-data; name=\"key\"\r\n\r\n" + key + "\r\n";
    form += delimiter + "Content-Disposition: form-data; name=\"file\"; filename=\"" + key + "\"\r\nContent-Type: " +
            contentType + "\r\n\r\n";
    const std::string closing = "\r\n--" + std::string(kUploadBoundary) + "--";
    const std::size_t length = form.size() + data.size() + closing.size();
    std::string request = "POST / HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                          "\r\nContent-Type: multipart/form-data; boundary=" + std::string(kUploadBoundary) +
                          "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    // Reserving the full size means appending large data does not reallocate.
    request.reserve(request.size() + length);
    request += form;
    request.append(data.data(), data.size());
    request += closing;
    return request;
}

// Uploads over plain TCP only. Progress is 1 after connecting and 2 once the request is built,
// then climbs to at most 99 as pieces are sent, and 100 is reported only on status 200.
void runUpload(const UploadJob& job, IUpdownCallback& callback) {
    if (job.data.empty()) {
        callback.OnTransferDone(32002, "upload data size is 0");
        return;
    }
    // A snapshot of the settings, so a change made while the upload runs does not affect it.
    const NetSettings settings = netSettings();
    std::string host = job.host;
    int port = job.port;
    if (host.empty()) {
        Addresses& shared = addresses();
        std::lock_guard<std::mutex> guard(shared.mutex);
        // The job's own host wins. Otherwise the navigated host is used if one was set, else the
        // configured host.
        host = shared.navigatedHost.empty() ? settings.uploadHost : shared.navigatedHost;
        port = shared.navigatedHost.empty() ? settings.uploadPort : shared.navigatedPort;
    }
    HttpStream stream;
    std::string error;
    if (!stream.Open(host, port, false, settings, error)) {
        callback.OnTransferDone(30002, "storage upload host " + host + ":" + std::to_string(port) +
                                           " unreachable: " + error);
        return;
    }
    callback.OnTransferProgress(1);
    const std::string request = buildUploadRequest(host, port, job.token, job.key, job.contentType, job.data);
    callback.OnTransferProgress(2);
    const std::size_t total = request.size();
    for (std::size_t sent = 0; sent < total;) {
        // Sending in 4096-byte pieces gives progress steps. With an 8192-byte request, progress
        // goes to 51, then 100, and 100 is held back.
        const std::size_t piece = std::min<std::size_t>(4096, total - sent);
        // A failed send still goes on to read, because the server may already have answered with
        // an error status.
        if (!stream.Send(request.data() + sent, piece, error)) break;  // the answer tells the outcome
        sent += piece;
        const int percent = progressOf(static_cast<std::int64_t>(sent), static_cast<std::int64_t>(total));
        if (percent <= 99) callback.OnTransferProgress(percent);
    }
    // The status line, at most 2048 bytes.
    std::string answer;
    char buffer[2048];
    while (answer.size() < sizeof buffer && answer.find("\r\n") == std::string::npos) {
        // Each read is limited to the room left, so the answer never exceeds 2048 bytes. Reading
        // stops at the first CRLF.
        const long n = stream.Receive(buffer, sizeof buffer - answer.size(), error);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    stream.Close();
    // Cuts at the first CR or LF, so only the status line is parsed.
    const std::size_t lineEnd = answer.find_first_of("\r\n");
    std::string_view line(answer.data(), lineEnd == std::string::npos ? answer.size() : lineEnd);
    const std::size_t space = line.find(' ');
    if (line.substr(0, 5) != "HTTP/" || space == std::string_view::npos) {
        callback.OnTransferDone(30002, "recv data error.");
        return;
    }
    std::string_view rest = line.substr(space + 1);
    const std::size_t space2 = rest.find(' ');
    // For "HTTP/1.1 413 Too Large" the code is 413, and "Too Large" is passed on as the text.
    const std::int64_t code = decimal(rest.substr(0, space2));
    if (code < 100 || code > 999) {
        callback.OnTransferDone(30002, "recv data error.");
        return;
    }
    if (code == 200) {
        callback.OnTransferProgress(100);
        callback.OnTransferDone(0, "success");
        return;
    }
    // Any other code becomes the status, with the reason phrase, which may be empty, as its text.
    callback.OnTransferDone(static_cast<int>(code),
                            space2 == std::string_view::npos ? std::string() : std::string(rest.substr(space2 + 1)));
}

// ---- download ----

namespace {

// The partial file a download writes. A second download of the same address while the first
// runs gets a private one (not resumed from, not kept), so the two never write the same file.
class PartialFile {
public:
    // The first download to claim a path owns it. Any other download running at the same time
    // writes path.N with a fresh N.
    explicit PartialFile(const std::string& shared) {
        Addresses& a = addresses();
        std::lock_guard<std::mutex> guard(a.mutex);
        if (a.partialsInUse.insert(shared).second) {
            path_ = shared;
            owner_ = true;
        } else {
            path_ = shared + "." + std::to_string(++a.privatePartials);
        }
    }
    ~PartialFile() {
        Addresses& a = addresses();
        std::lock_guard<std::mutex> guard(a.mutex);
        // Only the owner releases the claim, because private paths were never added to the set.
        if (owner_) a.partialsInUse.erase(path_);
    }
    const std::string& path() const { return path_; }
    // Only the shared partial file is worth keeping for a later attempt.
    bool keepable() const { return owner_; }

private:
    std::string path_;
    bool owner_ = false;
};

}  // namespace

// Parses the address, connects, claims the partial file and sends a GET that carries a Range
// header when kept bytes exist. It then streams the answer into the file and renames it to the
// final path once complete. On failure it keeps the partial file only if a later ranged request
// can continue it.
void runDownload(const DownloadJob& job, IUpdownCallback& callback) {
    const NetSettings settings = netSettings();
    MediaAddress address;
    if (!parseMediaAddress(job.address, address)) {
        callback.OnTransferDone(30002, "unsupported media address");
        return;
    }
    HttpStream stream;
    std::string error;
    if (!stream.Open(address.host, address.port, address.tls, settings, error)) {
        callback.OnTransferDone(30002, error);
        return;
    }
    const PartialFile partial(job.partialPath);
    const std::string& partialPath = partial.path();
    // A private partial file always starts from zero.
    const std::int64_t kept = partial.keepable() ? fileSize(partialPath) : 0;
    callback.OnTransferProgress(1);
    std::string request = "GET " + address.path + " HTTP/1.1\r\nHost: " + address.host +
                          "\r\nConnection: keep-alive\r\n"
                          "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8\r\n"
                          "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_9_3) AppleWebKit/537.36 (KHTML, "
                          "like Gecko) Chrome/35.0.1916.153 Safari/537.36\r\n"
                          "Accept-Encoding: identity\r\nAccept-Language: zh-CN,zh;q=0.8\r\n";
    // For example, 500 kept bytes send "Range: bytes=500-". The server may answer 206 from byte
    // 500, or 200 with the whole resource.
    if (kept > 0) request += "Range: bytes=" + std::to_string(kept) + "-\r\n";
    request += "\r\n";
    if (!stream.Send(request.data(), request.size(), error)) {
        callback.OnTransferDone(30002, error);
        return;
    }
    callback.OnTransferProgress(2);

    // kept is passed in, so a 206 is accepted only if it starts exactly at the kept length.
    CHttpResponse response(kept, settings.mediaMaxBytes);
    FILE* file = nullptr;
    int lastPercent = 2;
    int status = 0;
    std::string text;
    char buffer[4096];
    for (;;) {
        const long n = stream.Receive(buffer, sizeof buffer, error);
        // The loop leaves as soon as the answer is complete, so reaching the end of the stream
        // here always means the answer was cut short.
        if (n <= 0) {
            status = 30002;
            text = n == 0 ? "connection closed before the end of the answer" : error;
            break;
        }
        // Shows whether this read is the one that completed the head, so the status checks and the
        // file opening happen once.
        const bool wasComplete = response.HeadersComplete();
        if (!response.Feed(buffer, static_cast<std::size_t>(n))) {
            status = 30002;
            text = response.Error();
            break;
        }
        if (!response.HeadersComplete()) continue;
        if (!wasComplete) {
            if (response.Status() != 200 && response.Status() != 206) {
                status = response.Status();
                text = response.Reason().empty() ? errnoText(errno) : response.Reason();
                break;
            }
            // Zero covers both a missing Content-Length and an explicit length of 0.
            if (response.Total() <= 0) {
                status = 32002;
                text = "download data size is 0";
                break;
            }
            // A 206 continues the kept bytes; anything else starts the file again.
            file = std::fopen(partialPath.c_str(), response.Offset() > 0 ? "ab" : "wb");
            if (!file) {
                status = 30002;
                text = errnoText(errno);
                break;
            }
        }
        const std::string body = response.TakeBody();
        // file is open here: the read that completed the head either opened it or left the loop.
        if (!body.empty() && std::fwrite(body.data(), 1, body.size(), file) != body.size()) {
            status = 30002;
            text = errnoText(errno);
            break;
        }
        const int percent = progressOf(response.Received(), response.Total());
        // Completion is checked before any progress report, so 100 is sent only after the rename
        // succeeds.
        if (response.Complete()) break;
        // Only a changed percentage is reported, which keeps callbacks to about one per percent.
        if (percent != lastPercent && percent <= 99) {
            lastPercent = percent;
            callback.OnTransferProgress(percent);
        }
    }
    stream.Close();
    bool written = true;
    // fclose flushes buffered data, so its result also counts as part of the write result.
    if (file) written = std::fclose(file) == 0;
    if (status == 0 && response.Complete() && written) {
        // On success the partial file becomes the final file. If the rename fails, the partial
        // file is removed and the error is reported.
        if (std::rename(partialPath.c_str(), job.finalPath.c_str()) != 0) {
            const std::string why = errnoText(errno);
            removeFile(partialPath);
            callback.OnTransferDone(30002, why);
            return;
        }
        callback.OnTransferProgress(100);
        callback.OnTransferDone(0, job.finalPath);
        return;
    }
    // Reaching this point with no failure status means the file could not be completed or written.
    if (status == 0) {
        status = 30002;
        text = "cannot write the download";
    }
    // Kept for a later ranged request only when the server takes ranges and bytes arrived.
    const std::string* ranges = response.Header("Accept-Ranges");
    // Keeps the partial file only when the server advertised byte ranges, the file is the shared
    // one, some bytes are on disk and no parse or write failure happened.
    const bool resumable = response.HeadersComplete() && (response.Status() == 200 || response.Status() == 206) &&
                           ranges && *ranges == "bytes" && partial.keepable() && file && fileSize(partialPath) > 0 && written &&
                           response.Error().empty();
    if (!resumable) removeFile(partialPath);
    callback.OnTransferDone(status, text);
}

// ---- threads ----

bool startTransferThread(std::function<void()> work) {
    // First joins threads whose work has returned, then starts a new thread that records its id in
    // finished when its work returns.
    TransferThreads& t = transfers();
    std::vector<std::thread> done;
    std::lock_guard<std::mutex> guard(t.mutex);
    for (std::uint64_t id : t.finished) {
        auto it = t.running.find(id);
        if (it != t.running.end()) {
            done.push_back(std::move(it->second));
            t.running.erase(it);
        }
    }
    t.finished.clear();
    // Each of these threads added its id under the mutex held here and takes it no more, so the
    // join returns at once.
    for (std::thread& d : done) d.join();  // already at their end
    const std::uint64_t id = ++t.next;
    try {
        t.running.emplace(id, std::thread([work = std::move(work), id] {
            work();
            TransferThreads& tt = transfers();
            std::lock_guard<std::mutex> g(tt.mutex);
            tt.finished.push_back(id);
        }));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void stopTransferThreads() {
    TransferThreads& t = transfers();
    std::map<std::uint64_t, std::thread> all;
    // Setting cancel makes every HttpStream wait return within one tick. Code outside those waits
    // is not interrupted.
    t.cancel.store(true);
    {
        std::lock_guard<std::mutex> guard(t.mutex);
        // The threads are taken out under the lock, then joined without it, so threads that are
        // ending can still lock it to record themselves.
        all.swap(t.running);
        t.finished.clear();
    }
    for (auto& [id, thread] : all) {
        // A thread cannot join itself; that is an error, so a call from a transfer thread detaches
        // its own thread instead.
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
        else if (thread.joinable()) thread.detach();
    }
    // Cleared after all joins, so transfers started later run normally.
    t.cancel.store(false);
}

}  // namespace Corvane
