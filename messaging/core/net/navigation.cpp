// Navigation lookup and its caches.
#include "messaging/navigation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "messaging/core_util.h"
#include "messaging/net_settings.h"

namespace Corvane {

namespace {

// Upper bound on the bytes exchange() collects. Once the answer grows past it, the receive ends
// with kReceive.
constexpr std::size_t kMaxAnswer = 1u << 20;  // a navigation answer is a few hundred bytes

// The current time on the stamp scale of netCacheTimestamp, read from the replaceable netClock().
// Stamps written and compared in this file all come from here.
std::int64_t cacheNow() { return netCacheTimestamp(netClock()->NowSeconds()); }

// A cache entry stamped `stampText` is still fresh when less than `maxAge` has passed. A stamp so
// far in the past that the age does not fit in 64 bits is stale, never fresh.
bool cacheFresh(const std::string& stampText, std::int64_t maxAge) {
    std::int64_t age = 0;
    if (__builtin_sub_overflow(cacheNow(), decimalToInt64(stampText), &age)) return false;
    // With maxAge 0 no entry is ever fresh. A stamp later than now gives a negative age, which
    // counts as fresh.
    return age < maxAge;
}

// Strips ASCII space, tab, CR and LF from both ends; an all-blank input yields an empty string.
std::string trimSpaces(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// Reads the whole file as bytes. It returns false only when the file cannot be opened, so an empty
// file gives true with an empty out.
bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// Whole file, created owner-only; replaced through a temporary file.
bool writePrivateFile(const std::string& path, const std::string& text) {
    // The temporary sits beside the target so that rename replaces the target in one step and a
    // reader never sees a partly written file.
    std::string tmp = path + ".tmp";
    // O_TRUNC discards any leftover temporary. The 0600 mode applies only on creation, which is
    // why fchmod follows for a temporary that already existed.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    std::size_t off = 0;
    bool ok = true;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        // A zero-byte write is treated as a failure, like any error other than EINTR, so the loop
        // cannot spin without progress.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            ok = false;
            break;
        }
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // On a write failure or a failed rename the temporary is removed and the target is left as it
    // was.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool isDottedAddress(const std::string& host) {
    if (host.empty()) return false;
    for (char c : host) {
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Uses only the first IPv4 result of getaddrinfo and returns its dotted text. It returns false
// when the lookup fails or yields nothing.
bool resolveIPv4(const std::string& host, std::string& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof(text));
    ::freeaddrinfo(res);
    address = text;
    return true;
}

// A null flag means the caller cannot cancel.
bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// Waits for `events` on fd in short slices so that a cancel is seen; false on time-out/cancel.
bool waitFor(int fd, short events, int timeoutMs, const std::atomic<bool>* cancel) {
    int left = timeoutMs;
    while (left > 0) {
        if (cancelled(cancel)) return false;
        // Waits in slices of at most 50 ms with a cancel check before each: 120 ms waits 50, 50,
        // then 20. A slice cut short by EINTR still counts in full.
        int slice = left > 50 ? 50 : left;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, slice);
        // Any reported event counts as ready, including error or hang-up. The following connect
        // check, send or recv then reports the error.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        left -= slice;
    }
    return false;
}

// Names the stage of the exchange that failed. naviFetch maps each stage to its own code and
// retries with a fresh lookup only after kConnect.
enum class ExchangeError { kNone, kConnect, kSend, kReceive };

// Connects, sends the whole request, then reads until "</navi>" appears, the peer closes, or a
// wait runs out. Each wait gets the full naviTimeoutMs, so the total time can exceed it.
ExchangeError exchange(const std::string& address, int port, const std::string& request, std::string& answer,
                       const std::atomic<bool>* cancel) {
    const int timeoutMs = netSettings().naviTimeoutMs;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    // An address that is not dotted IPv4 fails as a connect error before any socket is made.
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return ExchangeError::kConnect;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ExchangeError::kConnect;
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The socket is non-blocking, so connect normally reports EINPROGRESS. Completion is awaited
    // with POLLOUT and its outcome read from SO_ERROR.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        if (errno != EINPROGRESS) return ExchangeError::kConnect;
        if (!waitFor(fd, POLLOUT, timeoutMs, cancel)) return ExchangeError::kConnect;
        int err = 0;
        socklen_t len = sizeof(err);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return ExchangeError::kConnect;
    }
    std::size_t off = 0;
    while (off < request.size()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the failure shows as kSend
        // instead.
        ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full send buffer waits for writability. A wait that times out or is cancelled ends in
        // kSend.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, timeoutMs, cancel)) continue;
        return ExchangeError::kSend;
    }
    char buf[1024];
    for (;;) {
        // Checked before each recv so reading stops once the closing tag has arrived, without
        // waiting for the peer to close.
        if (answer.find("</navi>") != std::string::npos) return ExchangeError::kNone;
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n > 0) {
            answer.append(buf, static_cast<std::size_t>(n));
            if (answer.size() > kMaxAnswer) return ExchangeError::kReceive;
            continue;
        }
        // An orderly close ends the read as a success with whatever arrived; naviReadAnswer and
        // naviParseXml judge whether it is complete.
        if (n == 0) return ExchangeError::kNone;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLIN, timeoutMs, cancel)) continue;
        return ExchangeError::kReceive;
    }
}

// Splits at the first colon. Without a colon only host is set, and port keeps the caller's value.
// A port text that gives no number in 1..65535 sets port to 0: "a.b:99999" gives host "a.b" and
// port 0.
void splitHostPort(const std::string& value, std::string& host, int& port) {
    std::string v = trimSpaces(value);
    std::size_t colon = v.find(':');
    if (colon == std::string::npos) {
        host = v;
        return;
    }
    host = trimSpaces(std::string_view(v).substr(0, colon));
    std::string p = trimSpaces(std::string_view(v).substr(colon + 1));
    char* end = nullptr;
    long n = std::strtol(p.c_str(), &end, 10);
    port = (!p.empty() && n > 0 && n <= 65535) ? static_cast<int>(n) : 0;
}

}  // namespace

// Encodes every byte outside letters, digits and -_.!~*'() as %XX with uppercase hex. A space
// becomes "%20" and "+" becomes "%2B".
std::string naviPercentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::strchr("-_.!~*'()", c) != nullptr;
        // strchr also matches the terminating NUL when c is 0, so the c != 0 test sends a NUL byte
        // to the encoding branch.
        if (keep && c != 0) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Needs a non-empty <server> whose host part is non-empty; otherwise it returns 30008 and leaves
// target untouched. Without a port in the text, the port stays at target's current value. The
// optional upload server is written directly into target.
int naviParseXml(const std::string& xml, NaviTarget& target) {
    std::string server = betweenTags(xml, "<server>", "</server>");
    if (server.empty()) return 30008;
    std::string host;
    int port = target.port;
    splitHostPort(server, host, port);
    if (host.empty()) return 30008;
    target.host = host;
    target.port = port;
    std::string upload = betweenTags(xml, "<uploadServer>", "</uploadServer>");
    if (!upload.empty()) splitHostPort(upload, target.uploadHost, target.uploadPort);
    return 0;
}

// Decodes a chunked body in which each hex size line, with any ';' extension dropped, is followed
// by that many bytes. It stops at size 0, an unreadable size line or a line without CRLF, keeping
// what was decoded. For example, "5\r\nhello\r\n0\r\n\r\n" gives "hello".
std::string naviDechunk(std::string_view body) {
    std::string out;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t eol = body.find("\r\n", pos);
        if (eol == std::string_view::npos) break;
        std::string sizeText(body.substr(pos, eol - pos));
        std::size_t semi = sizeText.find(';');
        if (semi != std::string::npos) sizeText.resize(semi);
        char* end = nullptr;
        unsigned long size = std::strtoul(sizeText.c_str(), &end, 16);
        if (sizeText.empty() || end == sizeText.c_str()) break;
        if (size == 0) break;
        pos = eol + 2;
        if (size > body.size() - pos) {
            out.append(body.substr(pos));  // a short last chunk: keep what came
            break;
        }
        out.append(body.substr(pos, size));
        pos += size;
        // The CRLF after a chunk is optional here; without it, the next size line is read right
        // after the data.
        if (body.substr(pos, 2) == "\r\n") pos += 2;
    }
    return out;
}

// Only a reply starting "HTTP/" is read, and the status is the number after the first space. For
// 200 the xml comes from the dechunked body, or else from "<navi>" through "</navi>" anywhere in
// the reply. For 401 and 403 only the <code> text is kept.
NaviAnswer naviReadAnswer(const std::string& answer) {
    NaviAnswer a;
    if (answer.compare(0, 5, "HTTP/") != 0) return a;
    std::size_t sp = answer.find(' ');
    if (sp == std::string::npos) return a;
    a.status = std::atoi(answer.c_str() + sp + 1);
    if (a.status == 200) {
        if (answer.find("Transfer-Encoding: chunked") != std::string::npos) {
            std::size_t body = answer.find("\r\n\r\n");
            if (body != std::string::npos) a.xml = naviDechunk(std::string_view(answer).substr(body + 4));
        }
        if (a.xml.empty()) {
            std::size_t b = answer.find("<navi>");
            if (b != std::string::npos) {
                std::size_t e = answer.find("</navi>", b);
                // Without a closing tag, everything from "<navi>" on is kept. The 7 is the length
                // of "</navi>".
                a.xml = e == std::string::npos ? answer.substr(b) : answer.substr(b, e + 7 - b);
            }
        }
    } else if (a.status == 401 || a.status == 403) {
        a.code = betweenTags(answer, "<code>", "</code>");
    }
    return a;
}

// Empty when there is no cache directory, which turns the answer cache off for naviFetch.
std::string naviCachePath(const std::string& cacheDir) {
    if (cacheDir.empty()) return {};
    return cacheDir.back() == '/' ? cacheDir + "navcache" : cacheDir + "/navcache";
}

// Returns a fresh cached answer for the same key and token at once and keeps a stale one as a
// fallback. Otherwise it resolves the endpoint, possibly from its own host cache, and exchanges
// the POST. On success it rewrites both caches.
NaviOutcome naviFetch(const NaviRequest& req, const std::atomic<bool>* cancel) {
    const NetSettings settings = netSettings();
    NaviOutcome out;
    // Only this digest of the token is written to the cache file and compared on reading.
    const std::string tokenDigest = md5Hex(req.token);
    const std::string cachePath = naviCachePath(req.cacheDir);

    // 1-2: the cached answer for this key and token.
    bool staleServer = false;
    if (!cachePath.empty()) {
        std::string text;
        if (readFile(cachePath, text)) {
            // The cache file holds the app key, the token digest and the stamp on three lines,
            // then the xml. Fewer than three newlines means there is no usable entry.
            std::size_t n1 = text.find('\n');
            std::size_t n2 = n1 == std::string::npos ? n1 : text.find('\n', n1 + 1);
            std::size_t n3 = n2 == std::string::npos ? n2 : text.find('\n', n2 + 1);
            if (n3 != std::string::npos) {
                std::string key = text.substr(0, n1);
                std::string digest = text.substr(n1 + 1, n2 - n1 - 1);
                std::string stamp = text.substr(n2 + 1, n3 - n2 - 1);
                if (stamp != "<navi>" && key == req.appKey && digest == tokenDigest) {
                    std::string xml = text.substr(n3 + 1);
                    bool valid = cacheFresh(stamp, settings.naviCacheSeconds);
                    NaviTarget cached;
                    if (naviParseXml(xml, cached) == 0) {
                        if (valid) {
                            out.target = cached;
                            return out;
                        }
                        out.target = cached;
                        // A stale entry becomes the fallback only when it names a non-zero port.
                        // out.target holds it either way.
                        staleServer = cached.port != 0;
                    }
                }
            }
        }
    }
    // Every later failure returns the stale entry with code 0 when there is one. Otherwise it
    // returns the given code with an empty target.
    auto failOrStale = [&](int code) {
        if (staleServer) {
            out.code = 0;
            return out;
        }
        out.code = code;
        out.target = NaviTarget{};
        return out;
    };

    // 3
    if (req.appKey.empty() || req.token.empty()) {
        // Missing credentials bypass the stale fallback: the result is 31004 with an empty target
        // even when a stale entry exists.
        out.code = 31004;
        out.target = NaviTarget{};
        return out;
    }

    // 5: the endpoint's address.
    const std::string& host = req.endpointHost;
    const bool numeric = isDottedAddress(host);
    // The host name becomes a file name only when isSafePathComponent accepts it. Dotted addresses
    // need no cache.
    const bool hostCacheUsable = !req.cacheDir.empty() && !numeric && isSafePathComponent(host);
    const std::string hostCachePath =
        hostCacheUsable ? (req.cacheDir.back() == '/' ? req.cacheDir : req.cacheDir + "/") + host : std::string();
    std::string address;
    bool fromCache = false;
    if (numeric) {
        address = host;
    } else {
        std::string text;
        if (hostCacheUsable && readFile(hostCachePath, text)) {
            std::size_t nl = text.find('\n');
            // The host cache file holds the stamp on its first line and the address after it. A
            // stale or unreadable entry falls through to a DNS lookup.
            if (nl != std::string::npos && cacheFresh(text.substr(0, nl), settings.hostCacheSeconds)) {
                address = trimSpaces(std::string_view(text).substr(nl + 1));
                // Marks that the address may be outdated, which allows one retry after a connect
                // failure.
                fromCache = !address.empty();
            }
        }
        if (address.empty() && !resolveIPv4(host, address)) return failOrStale(30009);
    }

    // 6-7: the exchange.
    std::string body = "token=" + naviPercentEncode(req.token) + "&v=" + settings.sdkVersion;
    char head[1024];
    std::snprintf(head, sizeof(head),
                  "POST %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\nAccept: text/html, text/xml, */*;\r\n"
                  "User-Agent: Corvane\r\nContent-Length: %d\r\nContent-type: application/x-www-form-urlencoded\r\n"
                  "appId: %s\r\n\r\n",
                  "/navi.xml", host.c_str(), static_cast<int>(body.size()), req.appKey.c_str());
    const std::string request = std::string(head) + body;
    std::string answer;
    ExchangeError err = exchange(address, req.endpointPort, request, answer, cancel);
    // A connect failure on a cached address is retried once after a fresh DNS lookup, unless the
    // caller has cancelled.
    if (err == ExchangeError::kConnect && fromCache && !cancelled(cancel)) {
        if (!resolveIPv4(host, address)) return failOrStale(30009);
        answer.clear();
        err = exchange(address, req.endpointPort, request, answer, cancel);
    }
    if (err == ExchangeError::kConnect) return failOrStale(30005);
    if (err == ExchangeError::kSend) return failOrStale(30004);
    if (err == ExchangeError::kReceive) return failOrStale(30006);

    // 8: the answer.
    NaviAnswer a = naviReadAnswer(answer);
    NaviTarget target;
    // A non-200 status is handled like a parse failure.
    int parsed = a.status == 200 ? naviParseXml(a.xml, target) : 30008;
    if (parsed != 0) {
        out.target = NaviTarget{};
        // These two status and code pairs map to 31004. Any other non-200 reply gives 30007, and
        // an unparsable 200 gives 30008.
        if ((a.status == 403 && a.code == "401") || (a.status == 401 && a.code == "403")) {
            out.code = 31004;
        } else {
            out.code = a.status == 200 ? 30008 : 30007;
        }
        return out;
    }

    // 9: success.
    out.code = 0;
    out.target = target;
    // Set only on this path, when the answer came fresh from the network.
    out.requested = true;
    out.xml = a.xml;
    if (!req.cacheDir.empty()) {
        // Both cache files get the same stamp. Write failures are ignored and do not change the
        // result.
        const std::string now = std::to_string(cacheNow());
        if (hostCacheUsable) writePrivateFile(hostCachePath, now + "\n" + address);
        writePrivateFile(cachePath, req.appKey + "\n" + tokenDigest + "\n" + now + "\n" + a.xml);
    }
    return out;
}

}  // namespace Corvane
