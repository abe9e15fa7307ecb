#include "peers_messaging/messaging_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace peers::messaging {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxHttpRequest = 64 * 1024;
constexpr size_t kReadChunk = 64 * 1024;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form-field decoding: "%XX" is a byte, "+" a space.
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

int listen_on(const std::string& host, uint16_t port, uint16_t* bound, std::string* error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        *error = "not an IPv4 address: " + host;
        ::close(fd);
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        *error = "bind/listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *bound = ntohs(addr.sin_port);
    return fd;
}

struct PendingPacket {
    uint8_t header;
    Bytes body;  // plain
};

struct Conn {
    int fd = -1;
    bool navi = false;
    uint64_t session_id = 0;  // numbering of session connections
    std::string http;         // navigation request bytes
    std::unique_ptr<FrameReader> reader;
    std::deque<Bytes> out;
    size_t out_offset = 0;
    std::deque<std::pair<Clock::time_point, Bytes>> paced;  // bytes written one at a time, later
    std::vector<std::pair<Clock::time_point, PendingPacket>> timed;
    std::vector<PendingPacket> held;
    bool write_closing = false;  // no more output: FIN after the queue is flushed
    bool write_shut = false;
    bool dead = false;
    bool accepted = false;       // CONNACK 0 was sent
};

}  // namespace

struct MessagingPeer::Impl {
    PeerSettings settings;
    std::string error;
    uint16_t navi_port = 0;
    uint16_t session_port = 0;
    int navi_listen = -1;
    int session_listen = -1;
    int wake_fd = -1;
    std::thread thread;
    std::atomic<bool> running{false};

    // Shared with callers, under m.
    mutable std::mutex m;
    mutable std::condition_variable cv;
    std::map<std::string, std::string> tokens;
    SessionFaults faults;
    NaviFaults navi_faults;
    std::map<std::string, QueryAnswer> query_answers;
    std::map<std::string, uint16_t> publish_status;
    std::vector<LoggedPacket> log;
    std::vector<PeerEvent> events;
    std::vector<NaviRequest> navi_log;
    uint64_t session_count = 0;
    uint64_t sends = 0;
    uint64_t received = 0;
    std::vector<std::function<void()>> tasks;
    uint64_t tasks_done = 0;
    uint64_t tasks_posted = 0;

    // Loop thread only.
    std::map<int, std::unique_ptr<Conn>> conns;
    uint64_t uid_counter = 0;

    void wake() {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }

    void add_event(PeerEvent::Kind kind, uint64_t conn, std::string text) {
        std::lock_guard lk(m);
        events.push_back({kind, conn, std::move(text)});
        cv.notify_all();
    }

    // Runs fn on the loop thread and waits for it.
    bool run_on_loop(std::function<void()> fn) {
        if (!running) return false;
        uint64_t ticket;
        {
            std::lock_guard lk(m);
            tasks.push_back(std::move(fn));
            ticket = ++tasks_posted;
        }
        wake();
        std::unique_lock lk(m);
        return cv.wait_for(lk, std::chrono::seconds(10), [&] { return tasks_done >= ticket || !running; }) &&
               tasks_done >= ticket;
    }

    std::pair<uint32_t, uint16_t> now_date() const {
        int64_t ms = settings.fixed_time_ms;
        if (ms == 0) {
            ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
        }
        return {static_cast<uint32_t>(ms / 1000), static_cast<uint16_t>(ms % 1000)};
    }

    Conn* newest_session() {
        Conn* best = nullptr;
        for (auto& [fd, c] : conns) {
            if (c->navi || c->dead || c->write_closing) continue;
            if (!best || c->session_id > best->session_id) best = c.get();
        }
        return best;
    }

    // ---- output ----

    void enqueue_bytes(Conn& c, Bytes bytes, bool split, int interval_ms = 0) {
        if (c.dead || c.write_closing) return;
        if (split && interval_ms > 0) {
            auto due = c.paced.empty() ? Clock::now() : c.paced.back().first;
            for (size_t i = 0; i < bytes.size(); ++i) {
                if (i > 0 || !c.paced.empty()) due += std::chrono::milliseconds(interval_ms);
                c.paced.push_back({due, Bytes{bytes[i]}});
            }
            move_paced(c);
            return;
        }
        if (!c.paced.empty()) {  // keep the order behind paced bytes
            c.paced.push_back({c.paced.back().first, std::move(bytes)});
            return;
        }
        if (split) {
            for (uint8_t b : bytes) c.out.push_back(Bytes{b});
        } else {
            c.out.push_back(std::move(bytes));
        }
        flush(c);
    }

    void move_paced(Conn& c) {
        auto now = Clock::now();
        while (!c.paced.empty() && c.paced.front().first <= now) {
            c.out.push_back(std::move(c.paced.front().second));
            c.paced.pop_front();
        }
        flush(c);
    }

    // Frames and queues one packet, applying the output faults.
    void send_packet(Conn& c, uint8_t header, Bytes body) {
        if (c.dead || c.write_closing) return;
        SessionFaults f;
        {
            std::lock_guard lk(m);
            f = faults;
        }
        scramble(body.data(), body.size(), settings.scramble);
        Bytes len = encode_remaining_length(f.announce_length ? f.announce_length : body.size());
        uint8_t check = check_byte(header, len);
        if (f.corrupt_check_byte) check ^= 0x5A;
        Bytes out;
        out.push_back(header);
        out.push_back(check);
        out.insert(out.end(), len.begin(), len.end());
        bool cut = f.close_mid_body && !body.empty();
        size_t body_bytes = cut ? body.size() / 2 : body.size();
        out.insert(out.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(body_bytes));
        enqueue_bytes(c, std::move(out), f.split_bytes, f.split_interval_ms);
        if (cut) {
            add_event(PeerEvent::kClosed, c.session_id, "closed mid-body");
            c.write_closing = true;
            flush(c);
        }
    }

    // Acknowledgements pass through hold, delay, duplication and id faults.
    void send_ack(Conn& c, uint8_t header, Bytes body) {
        SessionFaults f;
        {
            std::lock_guard lk(m);
            f = faults;
        }
        if (f.ack_unknown_id && body.size() >= 2) {
            uint16_t id = static_cast<uint16_t>(body[0] << 8 | body[1]);
            id = static_cast<uint16_t>(id + 0x8000);
            body[0] = static_cast<uint8_t>(id >> 8);
            body[1] = static_cast<uint8_t>(id);
        }
        int copies = f.ack_twice ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            if (f.hold_acks) {
                c.held.push_back({header, body});
            } else if (f.ack_delay_ms > 0) {
                c.timed.push_back({Clock::now() + std::chrono::milliseconds(f.ack_delay_ms), {header, body}});
            } else {
                send_packet(c, header, body);
            }
        }
    }

    void flush(Conn& c) {
        while (!c.out.empty() && !c.dead) {
            Bytes& front = c.out.front();
            ssize_t n = ::send(c.fd, front.data() + c.out_offset, front.size() - c.out_offset,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (!c.navi) {
                std::lock_guard lk(m);
                ++sends;
            }
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                if (errno == EINTR) continue;
                close_conn(c, std::string("send failed: ") + std::strerror(errno));
                return;
            }
            c.out_offset += static_cast<size_t>(n);
            if (c.out_offset == front.size()) {
                c.out.pop_front();
                c.out_offset = 0;
            }
        }
        if (c.out.empty() && c.paced.empty() && c.write_closing && !c.write_shut && !c.dead) {
            ::shutdown(c.fd, SHUT_WR);
            c.write_shut = true;
        }
    }

    void close_conn(Conn& c, const std::string& why) {
        if (c.dead) return;
        c.dead = true;
        if (!c.navi) add_event(PeerEvent::kClosed, c.session_id, why);
    }

    // ---- session ----

    void handle_frame(Conn& c, Frame& fr) {
        LoggedPacket p;
        p.connection = c.session_id;
        p.header = fr.header;
        p.type = fr.type;
        p.dup = fr.dup;
        p.qos = fr.qos;
        p.retain = fr.retain;
        p.body = fr.body;
        switch (fr.type) {
        case kConnect:
            p.connect = parse_connect(fr.body);
            p.malformed = !p.connect;
            break;
        case kPublish:
        case kQuery:
            if (auto r = parse_request(fr.body)) {
                p.id = r->id;
                p.topic = r->topic;
                p.target = r->target;
                p.payload = r->payload;
                p.digest = r->digest;
                p.digest_ok = r->digest_ok;
            } else {
                p.malformed = true;
            }
            break;
        case kPuback:
        case kQueryCon:
        case kDisconnect:
            if (auto v = BodyReader(fr.body).u16()) {
                p.id = *v;
            } else {
                p.malformed = true;
            }
            break;
        default:
            break;
        }
        SessionFaults f;
        std::string user_id;
        bool known_token = false;
        QueryAnswer answer;
        uint16_t pub_status = 0;
        {
            std::lock_guard lk(m);
            f = faults;
            if (fr.type == kConnect && faults.redirects > 0) --faults.redirects;
            if (p.connect && p.connect->password) {
                auto it = tokens.find(*p.connect->password);
                if (it != tokens.end()) {
                    known_token = true;
                    user_id = it->second;
                }
            }
            if (auto it = query_answers.find(p.topic); it != query_answers.end()) answer = it->second;
            if (auto it = publish_status.find(p.topic); it != publish_status.end()) pub_status = it->second;
            ++received;
            if (settings.log_packets) log.push_back(p);
            cv.notify_all();
        }

        switch (fr.type) {
        case kConnect: {
            if (f.withhold_connack) return;
            int code;
            if (f.redirects > 0) {
                code = 6;
            } else if (f.connack_code >= 0) {
                code = f.connack_code;
            } else if (!p.connect || p.connect->protocol != "Corvnt" || p.connect->version != 3) {
                code = 1;
            } else {
                code = known_token ? 0 : 4;
            }
            BodyWriter w;
            w.u16(static_cast<uint16_t>(code));
            if (code == 0) w.str(user_id);
            send_packet(c, header_byte(kConnack), w.take());
            add_event(PeerEvent::kConnackSent, c.session_id, std::to_string(code));
            if (code == 0) {
                c.accepted = true;
                if (f.disconnect_after_connack) {
                    send_packet(c, header_byte(kDisconnect),
                                BodyWriter().u16(static_cast<uint16_t>(f.disconnect_after_connack)).take());
                }
            }
            return;
        }
        case kPingReq:
            if (!f.withhold_pingresp) send_packet(c, header_byte(kPingResp), {});
            return;
        case kPublish: {
            if (!c.accepted || p.malformed || fr.qos == 0) return;
            auto [sec, ms] = now_date();
            BodyWriter w;
            w.u16(p.id).u32(sec).u16(pub_status).u16(ms);
            if (pub_status == 0) w.str("PAVO-" + std::to_string(++uid_counter));
            send_ack(c, header_byte(kPuback), w.take());
            return;
        }
        case kQuery: {
            if (!c.accepted || p.malformed) return;
            auto [sec, ms] = now_date();
            (void)ms;
            BodyWriter w;
            w.u16(p.id).u32(sec).u16(answer.status).raw(answer.payload);
            send_ack(c, header_byte(kQueryAck, answer.qos), w.take());
            return;
        }
        default:
            return;
        }
    }

    void read_session(Conn& c) {
        uint8_t buf[kReadChunk];
        for (;;) {
            ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                if (c.write_closing) continue;  // closing: drain and ignore
                c.reader->feed(buf, static_cast<size_t>(n));
                Frame fr;
                for (;;) {
                    auto r = c.reader->next(fr);
                    if (r == FrameReader::Result::kNeedMore) break;
                    if (r == FrameReader::Result::kError) {
                        add_event(PeerEvent::kProtocolError, c.session_id, c.reader->error());
                        c.out.clear();
                        c.out_offset = 0;
                        c.write_closing = true;
                        flush(c);
                        break;
                    }
                    handle_frame(c, fr);
                    if (c.dead || c.write_closing) break;
                }
                continue;
            }
            if (n == 0) {
                close_conn(c, "closed by the client");
                return;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) close_conn(c, std::string("recv failed: ") + std::strerror(errno));
            return;
        }
    }

    // ---- navigation ----

    std::string navi_xml_locked() const {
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

    void answer_http(Conn& c, int status, const std::string& body, bool chunked) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                           "\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n";
        std::string out;
        if (chunked) {
            head += "Transfer-Encoding: chunked\r\n\r\n";
            out = head;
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

    void handle_navi(Conn& c) {
        size_t head_end = c.http.find("\r\n\r\n");
        if (head_end == std::string::npos) {
            if (c.http.size() > kMaxHttpRequest) answer_http(c, 413, "", false);
            return;
        }
        NaviRequest req;
        std::string head = c.http.substr(0, head_end);
        size_t line_end = head.find("\r\n");
        std::string request_line = head.substr(0, line_end);
        size_t sp1 = request_line.find(' ');
        size_t sp2 = request_line.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos) {
            answer_http(c, 400, "", false);
            return;
        }
        req.method = request_line.substr(0, sp1);
        req.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(pos, e - pos);
            size_t colon = line.find(':');
            if (colon != std::string::npos) req.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
            pos = e + 2;
        }
        size_t content_length = 0;
        if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
            char* end = nullptr;
            unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
            if (it->second.empty() || *end != '\0' || v > kMaxHttpRequest) {
                answer_http(c, v > kMaxHttpRequest ? 413 : 400, "", false);
                return;
            }
            content_length = static_cast<size_t>(v);
        }
        if (c.http.size() - head_end - 4 < content_length) {
            if (c.http.size() > 2 * kMaxHttpRequest) answer_http(c, 413, "", false);
            return;
        }
        req.body = c.http.substr(head_end + 4, content_length);
        std::string_view form(req.body);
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
            std::lock_guard lk(m);
            nf = navi_faults;
            known = tokens.count(req.token) > 0;
            xml = navi_xml_locked();
            navi_log.push_back(req);
            cv.notify_all();
        }
        c.http.clear();
        if (nf.close_without_answer) {
            c.write_closing = true;
            flush(c);
            return;
        }
        int status;
        if (nf.status) {
            status = nf.status;
        } else if (req.method != "POST" || req.path != "/navi.xml") {
            status = 404;
        } else {
            status = known ? 200 : 403;
        }
        std::string body;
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

    void read_navi(Conn& c) {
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

    // ---- loop ----

    void accept_all(int listen_fd, bool navi) {
        for (;;) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            auto c = std::make_unique<Conn>();
            c->fd = fd;
            c->navi = navi;
            if (!navi) {
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                c->reader = std::make_unique<FrameReader>(settings.scramble, settings.max_packet);
                {
                    std::lock_guard lk(m);
                    c->session_id = ++session_count;
                }
                add_event(PeerEvent::kAccepted, c->session_id, "");
            }
            conns[fd] = std::move(c);
        }
    }

    void run_tasks() {
        std::vector<std::function<void()>> todo;
        {
            std::lock_guard lk(m);
            todo.swap(tasks);
        }
        for (auto& t : todo) {
            t();
            std::lock_guard lk(m);
            ++tasks_done;
            cv.notify_all();
        }
    }

    void run() {
        while (running) {
            std::vector<pollfd> fds;
            fds.push_back({wake_fd, POLLIN, 0});
            fds.push_back({navi_listen, POLLIN, 0});
            fds.push_back({session_listen, POLLIN, 0});
            std::vector<Conn*> order;
            auto due = Clock::time_point::max();
            for (auto& [fd, c] : conns) {
                short ev = POLLIN;
                if (!c->out.empty()) ev |= POLLOUT;
                fds.push_back({fd, ev, 0});
                order.push_back(c.get());
                for (auto& t : c->timed) due = std::min(due, t.first);
                if (!c->paced.empty()) due = std::min(due, c->paced.front().first);
            }
            int timeout = -1;
            if (due != Clock::time_point::max()) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count() + 1;
                timeout = static_cast<int>(std::max<int64_t>(0, ms));
            }
            int n = ::poll(fds.data(), fds.size(), timeout);
            if (n < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                uint64_t v;
                [[maybe_unused]] auto r = ::read(wake_fd, &v, sizeof v);
            }
            if (!running) break;
            run_tasks();
            if (fds[1].revents & POLLIN) accept_all(navi_listen, true);
            if (fds[2].revents & POLLIN) accept_all(session_listen, false);
            for (size_t i = 0; i < order.size(); ++i) {
                Conn& c = *order[i];
                short re = fds[i + 3].revents;
                if (c.dead) continue;
                if (re & (POLLIN | POLLHUP | POLLERR)) {
                    if (c.navi) {
                        read_navi(c);
                    } else {
                        read_session(c);
                    }
                }
                if (!c.dead && (re & POLLOUT)) flush(c);
            }
            for (auto& [fd, c] : conns) {
                if (!c->paced.empty() && !c->dead) move_paced(*c);
            }
            auto now = Clock::now();
            for (auto& [fd, c] : conns) {
                if (c->timed.empty() || c->dead) continue;
                std::vector<PendingPacket> ready;
                auto& t = c->timed;
                for (auto it = t.begin(); it != t.end();) {
                    if (it->first <= now) {
                        ready.push_back(std::move(it->second));
                        it = t.erase(it);
                    } else {
                        ++it;
                    }
                }
                for (auto& p : ready) send_packet(*c, p.header, std::move(p.body));
            }
            for (auto it = conns.begin(); it != conns.end();) {
                if (it->second->dead) {
                    ::close(it->first);
                    it = conns.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& [fd, c] : conns) ::close(fd);
        conns.clear();
    }
};

MessagingPeer::MessagingPeer(PeerSettings settings) : impl_(std::make_unique<Impl>()) {
    impl_->settings = std::move(settings);
    impl_->tokens = impl_->settings.tokens;
}

MessagingPeer::~MessagingPeer() { stop(); }

bool MessagingPeer::start() {
    Impl& d = *impl_;
    if (d.running) return true;
    d.navi_listen = listen_on(d.settings.host, d.settings.navi_port, &d.navi_port, &d.error);
    if (d.navi_listen < 0) return false;
    d.session_listen = listen_on(d.settings.host, d.settings.session_port, &d.session_port, &d.error);
    if (d.session_listen < 0) {
        ::close(d.navi_listen);
        d.navi_listen = -1;
        return false;
    }
    d.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d.wake_fd < 0) {
        d.error = std::string("eventfd: ") + std::strerror(errno);
        ::close(d.navi_listen);
        ::close(d.session_listen);
        d.navi_listen = d.session_listen = -1;
        return false;
    }
    d.running = true;
    d.thread = std::thread([&d] { d.run(); });
    return true;
}

void MessagingPeer::stop() {
    Impl& d = *impl_;
    if (!d.running && !d.thread.joinable()) return;
    d.running = false;
    d.wake();
    if (d.thread.joinable()) d.thread.join();
    {
        std::lock_guard lk(d.m);
        d.cv.notify_all();
    }
    for (int* fd : {&d.navi_listen, &d.session_listen, &d.wake_fd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

const std::string& MessagingPeer::error() const { return impl_->error; }
uint16_t MessagingPeer::navi_port() const { return impl_->navi_port; }
uint16_t MessagingPeer::session_port() const { return impl_->session_port; }
std::string MessagingPeer::navi_endpoint() const {
    return impl_->settings.host + ":" + std::to_string(impl_->navi_port);
}
std::string MessagingPeer::session_endpoint() const {
    return impl_->settings.host + ":" + std::to_string(impl_->session_port);
}
const ScrambleTable& MessagingPeer::scramble_table() const { return impl_->settings.scramble; }

void MessagingPeer::add_token(const std::string& token, const std::string& user_id) {
    std::lock_guard lk(impl_->m);
    impl_->tokens[token] = user_id;
}
void MessagingPeer::remove_token(const std::string& token) {
    std::lock_guard lk(impl_->m);
    impl_->tokens.erase(token);
}

void MessagingPeer::set_faults(const SessionFaults& faults) {
    std::lock_guard lk(impl_->m);
    impl_->faults = faults;
}
SessionFaults MessagingPeer::faults() const {
    std::lock_guard lk(impl_->m);
    return impl_->faults;
}
void MessagingPeer::set_navi_faults(const NaviFaults& faults) {
    std::lock_guard lk(impl_->m);
    impl_->navi_faults = faults;
}
void MessagingPeer::set_query_answer(const std::string& topic, const QueryAnswer& answer) {
    std::lock_guard lk(impl_->m);
    impl_->query_answers[topic] = answer;
}
void MessagingPeer::set_publish_status(const std::string& topic, uint16_t status) {
    std::lock_guard lk(impl_->m);
    impl_->publish_status[topic] = status;
}

bool MessagingPeer::publish(const std::string& topic, const std::string& target, uint16_t id,
                            const std::string& payload, int qos, bool dup) {
    Impl& d = *impl_;
    bool ok = false;
    d.run_on_loop([&] {
        Conn* c = d.newest_session();
        if (!c) return;
        BodyWriter w;
        w.raw(Bytes(8, 0).data(), 8).u32(0).str(topic).str(target).u16(id).raw(payload);
        Bytes body = w.take();
        fill_digest_field(body);
        d.send_packet(*c, header_byte(kPublish, qos, dup), std::move(body));
        ok = true;
    });
    return ok;
}

bool MessagingPeer::send_puback(const ServerPuback& ack) {
    Impl& d = *impl_;
    bool ok = false;
    d.run_on_loop([&] {
        Conn* c = d.newest_session();
        if (!c) return;
        BodyWriter w;
        w.u16(ack.id).u32(ack.date_seconds).u16(ack.status).u16(ack.millis);
        if (!ack.uid.empty()) w.str(ack.uid);
        d.send_packet(*c, header_byte(kPuback, 0, ack.dup), w.take());
        ok = true;
    });
    return ok;
}

bool MessagingPeer::send_disconnect(uint16_t reason) {
    Impl& d = *impl_;
    bool ok = false;
    d.run_on_loop([&] {
        Conn* c = d.newest_session();
        if (!c) return;
        d.send_packet(*c, header_byte(kDisconnect), BodyWriter().u16(reason).take());
        ok = true;
    });
    return ok;
}

bool MessagingPeer::send_raw(const Bytes& bytes) {
    Impl& d = *impl_;
    bool ok = false;
    d.run_on_loop([&] {
        Conn* c = d.newest_session();
        if (!c) return;
        d.enqueue_bytes(*c, bytes, false);
        ok = true;
    });
    return ok;
}

bool MessagingPeer::close_session() {
    Impl& d = *impl_;
    bool ok = false;
    d.run_on_loop([&] {
        Conn* c = d.newest_session();
        if (!c) return;
        d.add_event(PeerEvent::kClosed, c->session_id, "closed by the peer");
        c->write_closing = true;
        d.flush(*c);
        ok = true;
    });
    return ok;
}

size_t MessagingPeer::release_acks() {
    Impl& d = *impl_;
    size_t count = 0;
    d.run_on_loop([&] {
        for (auto& [fd, c] : d.conns) {
            auto held = std::move(c->held);
            c->held.clear();
            for (auto& p : held) {
                d.send_packet(*c, p.header, std::move(p.body));
                ++count;
            }
        }
    });
    return count;
}

std::vector<LoggedPacket> MessagingPeer::packets() const {
    std::lock_guard lk(impl_->m);
    return impl_->log;
}

size_t MessagingPeer::packet_count() const {
    std::lock_guard lk(impl_->m);
    return impl_->log.size();
}

uint64_t MessagingPeer::packets_received() const {
    std::lock_guard lk(impl_->m);
    return impl_->received;
}

std::optional<LoggedPacket> MessagingPeer::wait_for_packet(
    const std::function<bool(const LoggedPacket&)>& match, size_t from,
    std::chrono::milliseconds timeout) const {
    std::unique_lock lk(impl_->m);
    std::optional<LoggedPacket> found;
    impl_->cv.wait_for(lk, timeout, [&] {
        for (size_t i = from; i < impl_->log.size(); ++i) {
            if (match(impl_->log[i])) {
                found = impl_->log[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<LoggedPacket> MessagingPeer::wait_for_type(int type, size_t from,
                                                         std::chrono::milliseconds timeout) const {
    return wait_for_packet([type](const LoggedPacket& p) { return p.type == type; }, from, timeout);
}

std::vector<PeerEvent> MessagingPeer::events() const {
    std::lock_guard lk(impl_->m);
    return impl_->events;
}

bool MessagingPeer::wait_for_event(const std::function<bool(const PeerEvent&)>& match,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lk(impl_->m);
    return impl_->cv.wait_for(lk, timeout, [&] {
        return std::any_of(impl_->events.begin(), impl_->events.end(), match);
    });
}

std::vector<NaviRequest> MessagingPeer::navi_requests() const {
    std::lock_guard lk(impl_->m);
    return impl_->navi_log;
}

bool MessagingPeer::wait_for_navi_requests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(impl_->m);
    return impl_->cv.wait_for(lk, timeout, [&] { return impl_->navi_log.size() >= count; });
}

uint64_t MessagingPeer::session_connections() const {
    std::lock_guard lk(impl_->m);
    return impl_->session_count;
}

uint64_t MessagingPeer::send_calls() const {
    std::lock_guard lk(impl_->m);
    return impl_->sends;
}

std::string MessagingPeer::navi_xml() const {
    std::lock_guard lk(impl_->m);
    return impl_->navi_xml_locked();
}

}  // namespace peers::messaging
