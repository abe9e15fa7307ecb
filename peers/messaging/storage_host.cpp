// The simulated media-storage host: one thread, one connection at a time.
#include "peers_messaging/storage_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace peers::messaging {

namespace {

// The request head is capped at 64 KiB; read_request fails once the unparsed bytes exceed it
// without a blank line.
constexpr size_t kMaxHead = 64 * 1024;
// A Content-Length above 64 MiB fails the request before any body is read.
constexpr size_t kMaxUpload = 64u << 20;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Leading spaces and tabs and trailing spaces, tabs and carriage returns are removed; an all-blank
// string gives an empty result.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Unreserved characters stay as they are and every other byte becomes %XX in upper-case hex, so "a
// b/c" becomes "a%20b%2Fc"; url_of uses it and download reverses it.
std::string percent_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string percent_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Only a percent followed by two hex digits is decoded; any other percent is kept as is.
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Reason phrases for the statuses this host sends; any other code, such as one forced by the
// upload fault, gets "Status".
const char* reason_of(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    default: return "Status";
    }
}

std::string gzip(const std::string& data) {
    z_stream z{};
    // windowBits 15 + 16 makes zlib write a gzip header and trailer instead of a zlib wrapper; a
    // failed init returns an empty string.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflateBound gives the worst-case output for this input, so one Z_FINISH call fits the whole
    // stream, with 32 bytes spare.
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // The buffer is cut back to the bytes deflate actually wrote.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One accepted connection, plain or TLS.
struct Link {
    int fd = -1;
    // With ssl set, every read and write goes through TLS on fd; otherwise the raw socket is used.
    SSL* ssl = nullptr;
    // Returns the count read, or 0 both when the link ended and on error, so callers treat either
    // as the end.
    long read(char* buf, size_t n) {
        if (ssl) {
            int r = SSL_read(ssl, buf, static_cast<int>(n));
            return r > 0 ? r : 0;
        }
        ssize_t r = ::recv(fd, buf, n, 0);
        return r > 0 ? r : 0;
    }
    // Loops until every byte is written, since send and SSL_write may take less than asked;
    // returns false on the first failed or empty write.
    bool write(const char* data, size_t n) {
        while (n > 0) {
            long w;
            if (ssl) {
                int r = SSL_write(ssl, data, static_cast<int>(n));
                w = r > 0 ? r : -1;
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
                // SIGPIPE.
                w = ::send(fd, data, n, MSG_NOSIGNAL);
            }
            if (w <= 0) return false;
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    void close() {
        // TLS is shut down and freed before its socket is closed; ssl and fd are reset so a second
        // close does nothing.
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// One parsed HTTP request; header values are trimmed and a repeated header keeps its last value.
struct Request {
    std::string method, target;
    std::map<std::string, std::string> headers;  // names lower case
    std::string body;
};

// Reads one request (head and Content-Length body); false when the link ends first or it is too large.
bool read_request(Link& link, Request& req, std::string& pending) {
    char buf[16384];
    size_t end;
    // pending may already hold bytes; reading continues until the blank line ending the head
    // appears.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (pending.size() > kMaxHead) return false;
        long n = link.read(buf, sizeof buf);
        if (n <= 0) return false;
        pending.append(buf, static_cast<size_t>(n));
    }
    std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // The request line is split at its first and last space: "GET /a%20b HTTP/1.1" gives method
    // GET and target /a%20b, while a line with a single space fails.
    size_t s1 = first.find(' '), s2 = first.rfind(' ');
    if (s1 == std::string::npos || s2 == s1) return false;
    req.method = first.substr(0, s1);
    req.target = first.substr(s1 + 1, s2 - s1 - 1);
    // A head without a line break has no header lines.
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        size_t next = head.find("\r\n", pos);
        if (next == std::string::npos) next = head.size();
        std::string line = head.substr(pos, next - pos);
        pos = next + 2;
        size_t colon = line.find(':');
        // Lines without a colon are skipped.
        if (colon != std::string::npos) req.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    size_t length = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
        char* e = nullptr;
        // The value must be only decimal digits: strtoull leaves e at the first other character,
        // so "12abc" fails.
        unsigned long long v = std::strtoull(it->second.c_str(), &e, 10);
        if (*e != '\0' || v > kMaxUpload) return false;
        length = static_cast<size_t>(v);
    }
    // The body is read until pending holds Content-Length bytes; without that header the body is
    // empty.
    while (pending.size() < length) {
        long n = link.read(buf, sizeof buf);
        if (n <= 0) return false;
        pending.append(buf, static_cast<size_t>(n));
    }
    req.body = pending.substr(0, length);
    // Bytes beyond the body stay in pending.
    pending.erase(0, length);
    return true;
}

// The value of `name="..."` in a Content-Disposition line; nullopt when absent.
std::optional<std::string> disposition_value(const std::string& line, const std::string& name) {
    // The match needs exactly "; name=" plus a quote: `form-data; name="file"; filename="a.jpg"`
    // gives file for name and a.jpg for filename.
    const std::string pattern = "; " + name + "=\"";
    size_t at = line.find(pattern);
    if (at == std::string::npos) return std::nullopt;
    at += pattern.size();
    size_t close = line.find('"', at);
    if (close == std::string::npos) return std::nullopt;
    return line.substr(at, close - at);
}

// filename is set only when the disposition line has one; content_type stays empty for a part
// without a Content-Type line.
struct FormPart {
    std::string name;
    std::optional<std::string> filename;
    std::string content_type;
    std::string data;
};

// Splits a multipart/form-data body; false when it is not well formed.
bool parse_form(const std::string& content_type, const std::string& body, std::vector<FormPart>& parts) {
    size_t b = content_type.find("boundary=");
    if (lower(content_type).rfind("multipart/form-data", 0) != 0 || b == std::string::npos) return false;
    // The boundary is everything after "boundary=" up to the end of the header value.
    const std::string boundary = content_type.substr(b + 9);
    const std::string delimiter = "--" + boundary;
    // The body must open with "--", the boundary and CRLF; no preamble is accepted.
    if (body.compare(0, delimiter.size() + 2, delimiter + "\r\n") != 0) return false;
    size_t pos = delimiter.size() + 2;
    for (;;) {
        // Each part's headers run to the next blank line; a part without one makes the whole body
        // invalid.
        size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string::npos) return false;
        FormPart part;
        bool named = false;
        for (size_t l = pos; l < head_end;) {
            size_t e = body.find("\r\n", l);
            if (e == std::string::npos || e > head_end) e = head_end;
            std::string line = body.substr(l, e - l);
            l = e + 2;
            // Header names are compared in lower case; a line with no colon yields the whole line,
            // which matches neither name.
            std::string lname = lower(line.substr(0, line.find(':')));
            if (lname == "content-disposition") {
                // A Content-Disposition that is not form-data or has no name rejects the whole
                // body.
                if (line.find(": form-data") == std::string::npos) return false;
                auto n = disposition_value(line, "name");
                if (!n) return false;
                part.name = *n;
                part.filename = disposition_value(line, "filename");
                named = true;
            } else if (lname == "content-type") {
                part.content_type = trim(line.substr(line.find(':') + 1));
            }
        }
        if (!named) return false;
        size_t data_start = head_end + 4;
        // Part data ends at the next CRLF followed by the delimiter, so that CRLF is not part of
        // the data.
        size_t next = body.find("\r\n" + delimiter, data_start);
        if (next == std::string::npos) return false;
        part.data = body.substr(data_start, next - data_start);
        parts.push_back(std::move(part));
        pos = next + 2 + delimiter.size();
        // After a delimiter, "--" closes the body and must be its last two bytes, CRLF starts the
        // next part, and anything else is invalid.
        if (body.compare(pos, 2, "--") == 0) return pos + 2 == body.size();
        if (body.compare(pos, 2, "\r\n") != 0) return false;
        pos += 2;
    }
}

}  // namespace

// Holds the listening socket, the wake pipe and the serving thread, plus, under m, the faults,
// issued tokens, stored files and request log that the public methods read and change.
struct StorageHost::Impl {
    StorageSettings settings;
    std::string error;
    int listen_fd = -1;
    // A pipe whose write end stop uses to wake run out of poll.
    int wake[2] = {-1, -1};
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> running{false};
    // ctx stays null without TLS, and run then serves plain links.
    SSL_CTX* ctx = nullptr;
    // PEM text of the generated certificate, returned by certificate_pem.
    std::string cert_pem;

    // m guards faults, tokens, files, log and token_counter, which the serving thread and the
    // public methods share.
    mutable std::mutex m;
    StorageFaults faults;
    std::set<std::string> tokens;
    std::map<std::string, std::string> files;
    std::vector<StorageRequest> log;
    uint64_t token_counter = 0;

    bool make_tls();
    void run();
    void serve(Link& link);
    void answer(Link& link, int status, const std::string& extra_headers, const std::string& body,
                int64_t cut_after = -1);
    int upload(const Request& req, StorageRequest& entry);
    struct Reply {
        int status = 200;
        std::string headers, body;
        // -1 sends the whole body; a smaller value stops the body after that many bytes.
        int64_t cut_after = -1;
    };
    Reply download(const Request& req, StorageRequest& entry);
};

bool StorageHost::Impl::make_tls() {
    // A fresh P-256 key and a self-signed certificate are made; any failed step leaves ok false.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(::getpid()) ^ static_cast<long>(::time(nullptr)));
        // Validity runs from an hour ago to a day ahead, so a client clock slightly behind still
        // accepts it.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        // Version value 2 means an X.509 v3 certificate, which the extensions below need.
        X509_set_version(cert, 2);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(settings.tls_name.c_str()), -1, -1, 0);
        // Issuer equals subject: the certificate signs itself.
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        const std::string san = "DNS:" + settings.tls_name;
        // The alternative name carries tls_name, and CA:TRUE lets a client use this certificate as
        // its own trust anchor.
        for (auto [nid, value] : {std::pair<int, const char*>{NID_subject_alt_name, san.c_str()},
                                  {NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            // X509_add_ext copies the extension, so each is freed here; once ok is false, later
            // adds are skipped.
            ok = ok && ext && X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    }
    if (ok) {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        // The PEM text is kept for certificate_pem.
        cert_pem.assign(data, static_cast<size_t>(n));
        BIO_free(bio);
        ctx = SSL_CTX_new(TLS_server_method());
        // The context takes its own references to certificate and key, so the local ones are
        // released below in every case.
        ok = ctx && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    // On failure error is set and start returns false.
    if (!ok) error = "cannot make the TLS certificate";
    return ok;
}

void StorageHost::Impl::answer(Link& link, int status, const std::string& extra_headers, const std::string& body,
                               int64_t cut_after) {
    // The head always states the full body size, so a body cut by cut_after arrives shorter than
    // announced; Connection: close matches one request per link.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n" + extra_headers +
                       "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    // A failed head write skips the body.
    if (!link.write(head.data(), head.size())) return;
    size_t n = body.size();
    if (cut_after >= 0 && static_cast<size_t>(cut_after) < n) n = static_cast<size_t>(cut_after);
    link.write(body.data(), n);
}

int StorageHost::Impl::upload(const Request& req, StorageRequest& entry) {
    std::vector<FormPart> parts;
    auto ct = req.headers.find("content-type");
    // A missing Content-Type or a body that parse_form rejects gives 400.
    if (ct == req.headers.end() || !parse_form(ct->second, req.body, parts)) return 400;
    const FormPart* file = nullptr;
    // Token, key and file are picked by part name; for a repeated name the last part wins.
    for (const FormPart& p : parts) {
        if (p.name == "token") entry.token = p.data;
        if (p.name == "key") entry.key = p.data;
        if (p.name == "file") file = &p;
    }
    if (!file || !file->filename) return 400;
    // entry is filled before the checks so the log shows what was sent even when the upload is
    // refused.
    entry.filename = *file->filename;
    entry.content_type = file->content_type;
    entry.file_size = file->data.size();
    std::lock_guard lk(m);
    // A nonzero upload_status fault replaces all later checks and the file is not stored.
    if (faults.upload_status) return faults.upload_status;
    // Checks run in order: unknown token 403, empty key or a filename other than the key 400,
    // content type outside the list 415; only then is the file stored, replacing any earlier one
    // under that key.
    if (!tokens.count(entry.token)) return 403;
    if (entry.key.empty() || entry.filename != entry.key) return 400;
    constexpr const char* kTypes[] = {"image_jpeg", "audio_amr", "video_3gpp", "text_plain"};
    if (std::find(std::begin(kTypes), std::end(kTypes), entry.content_type) == std::end(kTypes)) return 415;
    files[entry.key] = file->data;
    return 200;
}

StorageHost::Impl::Reply StorageHost::Impl::download(const Request& req, StorageRequest& entry) {
    // The query string is dropped and the leading slash removed before decoding: "/a%20b?x=1"
    // gives key "a b".
    std::string path = req.target.substr(0, req.target.find('?'));
    const std::string key = percent_decode(path.substr(1));
    StorageFaults f;
    std::optional<std::string> content;
    {
        std::lock_guard lk(m);
        f = faults;
        // The snapshot f keeps the cut for this reply while the shared value is cleared for later
        // ones.
        faults.cut_after = -1;  // one download only
        if (auto it = files.find(key); it != files.end()) content = it->second;
    }
    // A missing key gives 404 before any range or gzip handling.
    if (!content) return {404, "", "", -1};
    std::string headers = f.accept_ranges ? "Accept-Ranges: bytes\r\n" : "";
    const size_t size = content->size();
    size_t first = 0;
    int status = 200;
    auto range = req.headers.find("range");
    // A Range header is honoured only with accept_ranges set and ignore_range clear; otherwise the
    // whole file goes out with 200.
    if (range != req.headers.end() && f.accept_ranges && !f.ignore_range) {
        const std::string& r = range->second;
        char* e = nullptr;
        // Only a bytes= prefix and the start offset are read, and without the prefix e stays null
        // and the reply is 416; with a 300-byte file, "bytes=100-" gives 206 with bytes
        // 100-299/300.
        unsigned long long v = r.rfind("bytes=", 0) == 0 ? std::strtoull(r.c_str() + 6, &e, 10) : ~0ull;
        // A start at or past the end of the file gives 416 with Content-Range naming the size.
        if (!e || *e != '-' || v >= size) return {416, "Content-Range: bytes */" + std::to_string(size) + "\r\n", "", -1};
        first = static_cast<size_t>(v);
        status = 206;
        headers += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" +
                   std::to_string(size) + "\r\n";
    }
    std::string body = content->substr(first);
    const std::string accepted = entry.accept_encoding;
    // kAlways compresses every reply; kWhenAccepted only when Accept-Encoding contains gzip in any
    // letter case.
    if (f.gzip == StorageFaults::kAlways ||
        (f.gzip == StorageFaults::kWhenAccepted && lower(accepted).find("gzip") != std::string::npos)) {
        body = gzip(body);
        headers += "Content-Encoding: gzip\r\n";
    }
    // After the reset above, later downloads send whole bodies unless set_faults sets a cut again.
    return {status, headers, body, f.cut_after};
}

// Serves one request per connection; a request that fails to read gets no answer and is not
// logged.
void StorageHost::Impl::serve(Link& link) {
    std::string pending;
    Request req;
    if (!read_request(link, req, pending)) return;
    StorageRequest entry;
    entry.method = req.method;
    entry.path = req.target;
    if (auto it = req.headers.find("range"); it != req.headers.end()) entry.range = it->second;
    if (auto it = req.headers.find("accept-encoding"); it != req.headers.end()) entry.accept_encoding = it->second;
    Reply reply;
    if (req.method == "POST") {
        // Only a successful upload gets a JSON body naming the key.
        reply.status = upload(req, entry);
        if (reply.status == 200) reply.body = "{\"key\":\"" + entry.key + "\"}";
    } else if (req.method == "GET") {
        reply = download(req, entry);
    } else {
        // Any method other than POST or GET gets 405.
        reply.status = 405;
    }
    entry.status = reply.status;
    {
        // Logged before the answer goes out: a client that has its result finds it here.
        std::lock_guard lk(m);
        log.push_back(std::move(entry));
    }
    answer(link, reply.status, reply.headers, reply.body, reply.cut_after);
}

void StorageHost::Impl::run() {
    while (running) {
        pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        // poll waits without timeout on both the listening socket and the wake pipe; an error
        // other than EINTR ends the thread.
        if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
        // Any event on the wake pipe stops the loop, even with a connection waiting.
        if (p[1].revents) break;
        if (!(p[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Five-second send and receive timeouts end each blocking read or write, so a silent
        // client cannot stall the single thread indefinitely on one call.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        Link link;
        link.fd = fd;
        if (ctx) {
            link.ssl = SSL_new(ctx);
            SSL_set_fd(link.ssl, fd);
            // A failed handshake frees ssl and clears it before close, so close does not attempt a
            // TLS shutdown on it.
            if (SSL_accept(link.ssl) != 1) {
                ERR_clear_error();
                SSL_free(link.ssl);
                link.ssl = nullptr;
                link.close();
                continue;
            }
        }
        // Connections are served one after another on this thread; the next accept waits until
        // this one closes.
        serve(link);
        link.close();
    }
}

StorageHost::StorageHost(StorageSettings settings) : impl_(std::make_unique<Impl>()) {
    impl_->settings = std::move(settings);
}

StorageHost::~StorageHost() {
    // stop joins the thread before the context is freed, so no link still uses it.
    stop();
    if (impl_->ctx) SSL_CTX_free(impl_->ctx);
}

bool StorageHost::start() {
    Impl& d = *impl_;
    // A start while running does nothing and reports success.
    if (d.running) return true;
    // OPENSSL_INIT_NO_ATEXIT keeps OpenSSL from registering its cleanup at process exit.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // The certificate is made once and kept across restarts.
    if (d.settings.tls && !d.ctx && !d.make_tls()) return false;
    d.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(d.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // A settings.port of 0 lets the system pick a free port, which getsockname reads back below.
    addr.sin_port = htons(d.settings.port);
    // Any failing step closes the listening socket and records errno's text in error.
    if (::inet_pton(AF_INET, d.settings.host.c_str(), &addr.sin_addr) != 1 ||
        ::bind(d.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(d.listen_fd, 16) != 0 ||
        ::pipe2(d.wake, O_CLOEXEC) != 0) {
        d.error = std::string("storage host: ") + std::strerror(errno);
        ::close(d.listen_fd);
        d.listen_fd = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(d.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    d.port = ntohs(addr.sin_port);
    d.running = true;
    // The thread captures Impl by reference; stop joins it before Impl goes away.
    d.thread = std::thread([&d] { d.run(); });
    return true;
}

void StorageHost::stop() {
    Impl& d = *impl_;
    // Without a running thread stop returns at once, so calling it twice does nothing.
    if (!d.thread.joinable()) return;
    d.running = false;
    (void)!::write(d.wake[1], "x", 1);
    d.thread.join();
    // Descriptors are closed only after the join, so run never polls a closed one; each is reset
    // to -1 for the next start.
    for (int* fd : {&d.listen_fd, &d.wake[0], &d.wake[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

const std::string& StorageHost::error() const { return impl_->error; }
uint16_t StorageHost::port() const { return impl_->port; }
std::string StorageHost::endpoint() const { return impl_->settings.host + ":" + std::to_string(impl_->port); }

std::string StorageHost::url_of(const std::string& key) const {
    const Impl& d = *impl_;
    // With TLS the host part is tls_name, the name the certificate carries, instead of the bound
    // address.
    const std::string host = d.settings.tls ? d.settings.tls_name : d.settings.host;
    // The key is percent-encoded here and decoded in download: key "a b.jpg" on port 8080 ends in
    // ":8080/a%20b.jpg".
    return std::string(d.settings.tls ? "https://" : "http://") + host + ":" + std::to_string(d.port) + "/" +
           percent_encode(key);
}

std::string StorageHost::certificate_pem() const { return impl_->cert_pem; }

std::string StorageHost::issue_token() {
    std::lock_guard lk(impl_->m);
    // Tokens are numbered from 1, and only tokens issued here pass the upload check.
    std::string token = "UPTOKEN-" + std::to_string(++impl_->token_counter);
    impl_->tokens.insert(token);
    return token;
}

void StorageHost::put(const std::string& key, const std::string& bytes) {
    std::lock_guard lk(impl_->m);
    // Stores a file directly, replacing any under the same key.
    impl_->files[key] = bytes;
}

std::optional<std::string> StorageHost::file(const std::string& key) const {
    std::lock_guard lk(impl_->m);
    auto it = impl_->files.find(key);
    if (it == impl_->files.end()) return std::nullopt;
    return it->second;
}

void StorageHost::set_faults(const StorageFaults& faults) {
    std::lock_guard lk(impl_->m);
    // New faults apply from the next request that copies them; a download already past its copy
    // keeps the old ones.
    impl_->faults = faults;
}

std::vector<StorageRequest> StorageHost::requests() const {
    std::lock_guard lk(impl_->m);
    // Returns a copy of the log, so later requests don't change what the caller holds.
    return impl_->log;
}

}  // namespace peers::messaging
