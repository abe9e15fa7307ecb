// Navigation endpoint of the simulated service: "/navi.xml" answered over HTTP/1.1.
#include "peer_impl.h"

namespace peers::messaging {

namespace {

// Lowercases byte by byte, casting through unsigned char so that std::tolower never receives a
// negative value for a non-ASCII byte.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
// Strips only spaces and tabs from both ends, and returns an empty string when the text is
// entirely blank.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}
// A result of -1 marks a non-hex character, which makes form_decode keep the '%' as a literal.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Decodes form-encoded text, so "a%2Fb+c" becomes "a/b c"; an invalid or truncated escape such as
// "%zz" is copied through unchanged, one character at a time.
std::string form_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_digit(s[i + 1]);
            int lo = hex_digit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi << 4 | lo);
                i += 2;
                continue;
            }
        }
        out += s[i] == '+' ? ' ' : s[i];
    }
    return out;
}
// Any status missing from this table still gets a phrase, the generic "Status".
const char* reason_phrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

std::string MessagingPeer::Impl::navi_xml_locked() const {
    std::string server = settings.server.empty()
                             ? settings.host + ":" + std::to_string(session_port)
                             : settings.server;
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<navi><server>" + server +
                    "</server>";
    if (!settings.upload_server.empty()) x += "<uploadServer>" + settings.upload_server + "</uploadServer>";
    if (!settings.voip_server.empty()) x += "<voipServer>" + settings.voip_server + "</voipServer>";
    if (!settings.location_json.empty()) x += "<location>" + settings.location_json + "</location>";
    x += "</navi>";
    return x;
}

// Every answer carries "Connection: close". The answer is queued whole, and write_closing makes
// flush send a FIN once the queue has drained.
void MessagingPeer::Impl::answer_http(Conn& c, int status, const std::string& body, bool chunked) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                       "\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n";
    std::string out;
    if (chunked) {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        out = head;
        // A 150-byte body goes out as chunks of sizes "40", "40" and "16" in hex, that is 64, 64
        // and 22 bytes. The zero-size chunk after them ends the body.
        constexpr size_t kChunk = 64;
        for (size_t i = 0; i < body.size(); i += kChunk) {
            std::string piece = body.substr(i, kChunk);
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            out += size + piece + "\r\n";
        }
        out += "0\r\n\r\n";
    } else {
        out = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    enqueue_bytes(c, Bytes(out.begin(), out.end()), false);
    c.write_closing = true;
    flush(c);
}

// Runs after every read on the buffered bytes in c.http. It returns without answering until the
// headers and the declared body have all arrived.
void MessagingPeer::Impl::handle_navi(Conn& c) {
    size_t head_end = c.http.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        // Headers that are still unterminated beyond kMaxHttpRequest bytes are refused with 413
        // rather than buffered further.
        if (c.http.size() > kMaxHttpRequest) answer_http(c, 413, "", false);
        return;
    }
    NaviRequest req;
    std::string head = c.http.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    size_t sp1 = request_line.find(' ');
    // The second space is searched for after the first one, so the path lies between the two
    // spaces.
    size_t sp2 = request_line.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) {
        answer_http(c, 400, "", false);
        return;
    }
    req.method = request_line.substr(0, sp1);
    req.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    // A request line with no CRLF after it leaves no header lines to parse.
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        size_t colon = line.find(':');
        // Header names are trimmed and lowercased, and a repeated name keeps its last value. Lines
        // without a colon are ignored.
        if (colon != std::string::npos) req.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        pos = e + 2;
    }
    size_t content_length = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
        char* end = nullptr;
        unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
        // An empty value or trailing non-digits give 400; a length above kMaxHttpRequest gives
        // 413.
        if (it->second.empty() || *end != '\0' || v > kMaxHttpRequest) {
            answer_http(c, v > kMaxHttpRequest ? 413 : 400, "", false);
            return;
        }
        content_length = static_cast<size_t>(v);
    }
    // A short body means waiting for more bytes, but a buffer above twice kMaxHttpRequest is
    // refused.
    if (c.http.size() - head_end - 4 < content_length) {
        if (c.http.size() > 2 * kMaxHttpRequest) answer_http(c, 413, "", false);
        return;
    }
    // Bytes beyond content_length are dropped when c.http is cleared below.
    req.body = c.http.substr(head_end + 4, content_length);
    std::string_view form(req.body);
    // Only the "token" and "v" fields are kept, and a field repeated in the body keeps its last
    // value.
    while (!form.empty()) {
        size_t amp = form.find('&');
        std::string_view field = form.substr(0, amp);
        size_t eq = field.find('=');
        std::string key = form_decode(field.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : form_decode(field.substr(eq + 1));
        if (key == "token") req.token = value;
        if (key == "v") req.version = value;
        if (amp == std::string_view::npos) break;
        form.remove_prefix(amp + 1);
    }
    NaviFaults nf;
    bool known;
    std::string xml;
    {
        // One lock covers the whole snapshot: the faults, the token check, the XML and the logged
        // request. cv wakes callers waiting on navi_log.
        std::lock_guard lk(m);
        nf = navi_faults;
        known = tokens.count(req.token) > 0;
        xml = navi_xml_locked();
        navi_log.push_back(req);
        cv.notify_all();
    }
    c.http.clear();
    // This fault closes the connection with no response at all.
    if (nf.close_without_answer) {
        c.write_closing = true;
        flush(c);
        return;
    }
    int status;
    // A fault status overrides routing. Otherwise any request other than POST "/navi.xml" gets
    // 404, and an unknown token gets 403.
    if (nf.status) {
        status = nf.status;
    } else if (req.method != "POST" || req.path != "/navi.xml") {
        status = 404;
    } else {
        status = known ? 200 : 403;
    }
    std::string body;
    // A fault body replaces the chosen one; statuses without a case here send an empty body.
    if (nf.body) {
        body = *nf.body;
    } else if (status == 200) {
        body = xml;
    } else if (status == 403) {
        body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<navi><code>401</code></navi>";
    } else if (status == 401) {
        body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<navi><code>403</code></navi>";
    }
    answer_http(c, status, body, nf.chunked);
}

// Drains the non-blocking socket until EAGAIN, passing each read to handle_navi. Once an answer is
// queued, further bytes are read and discarded, and a read of 0 closes the connection.
void MessagingPeer::Impl::read_navi(Conn& c) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            if (c.write_closing) continue;
            c.http.append(buf, static_cast<size_t>(n));
            handle_navi(c);
            continue;
        }
        if (n == 0) {
            close_conn(c, "closed");
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) close_conn(c, "recv failed");
        return;
    }
}

}  // namespace peers::messaging
