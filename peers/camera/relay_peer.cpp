/*
 * Runs a loopback relay plus the two unreachable-address helpers. start binds an ephemeral port
 * and launches an acceptor thread that polls every 20 ms and starts one session thread per
 * connection. Each session reads one 12-byte header and the login body, records the body, answers
 * according to the mode, and then keeps the connection open until the client closes it or stop is
 * called. The counter and the bodies are shared under the Impl mutex. stop joins the acceptor
 * before the sessions, so no session thread is added while they are being joined.
 */
#include "peers_camera/relay_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "wire.h"

namespace peers::camera {

namespace {

constexpr uint32_t kLoginCode = 0x060D;
constexpr uint32_t kMaxLoginBody = 64 * 1024;

// Port 0 lets the kernel pick a free port, and getsockname reads it back. The socket is returned
// bound but not listening, and -1 is returned on failure.
int bind_loopback(const std::string& host, uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Reads exactly n bytes, giving up when `stop` is set.
bool read_exact(int fd, char* out, size_t n, const std::atomic<bool>& stop) {
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        // The 20 ms timeout lets stop take effect within about 20 ms even when the peer sends
        // nothing; stop is checked before any pending data is read.
        int r = ::poll(&p, 1, 20);
        if (stop) return false;
        if (r <= 0) continue;
        ssize_t k = ::recv(fd, out + got, n - got, 0);
        // 0 means the peer closed the connection and a negative value means an error; both end the
        // read with false.
        if (k <= 0) return false;
        got += static_cast<size_t>(k);
    }
    return true;
}

void write_all(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; write_all
        // stops silently at the first failure.
        ssize_t k = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (k <= 0) return;
        sent += static_cast<size_t>(k);
    }
}

std::string xml_message(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Message>\n" + inner + "</Message>\n";
}

}  // namespace

struct RelayPeer::Impl {
    RelaySettings s;
    int listen_fd = -1;
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread acceptor;
    mutable std::mutex m;
    std::vector<std::thread> sessions;
    std::vector<std::string> bodies;
    int connections = 0;

    // The header holds a big-endian code, then a big-endian length. The body is sized 0 when the
    // length exceeds 64 KiB. A non-login code or an oversized length gets no answer, but the
    // connection is still held open below.
    void serve(int fd) {
        char head[12];
        if (read_exact(fd, head, 12, stop)) {
            auto* h = reinterpret_cast<const uint8_t*>(head);
            uint32_t code = wire::get_be32(h), length = wire::get_be32(h + 4);
            std::string body(length <= kMaxLoginBody ? length : 0, '\0');
            if (code == kLoginCode && length <= kMaxLoginBody && read_exact(fd, body.data(), length, stop)) {
                {
                    std::lock_guard lock(m);
                    bodies.push_back(body);
                }
                answer(fd);
            }
        }
        // Keep the connection open until the client closes it or the peer stops.
        char c;
        // Reads one byte at a time until the client closes the connection, an error occurs, or
        // stop is set.
        while (read_exact(fd, &c, 1, stop)) {
        }
        ::close(fd);
    }

    void answer(int fd) {
        // A reply carries the login code with its top bit set.
        const uint32_t reply = wire::kReplyFlag | kLoginCode;
        switch (s.mode) {
        case RelayMode::accept:
            write_all(fd, wire::message(12, reply, 0, 0, xml_message("    <Ver>" + s.version + "</Ver>\n")));
            break;
        case RelayMode::refuse:
            write_all(fd, wire::message(12, reply, s.refuse_status, 0, ""));
            break;
        case RelayMode::empty:
            write_all(fd, wire::message(12, reply, 0, 0, ""));
            break;
        case RelayMode::oversized:
            write_all(fd, wire::message(12, reply, 0, 0, std::string(600, 'x')));
            break;
        case RelayMode::silent:
            break;
        case RelayMode::redirect: {
            RelayRedirect r = s.redirect;
            // A self-redirect names this relay's host and bound port with no local entry, so a
            // client that follows it returns here.
            if (s.redirect_to_self) r = RelayRedirect{s.host, port, "", 0};
            std::string inner = "    <redirect>\n        <addr>" + r.addr + "</addr>\n        <port>" +
                                std::to_string(r.port) + "</port>\n";
            if (!r.addr_local.empty())
                inner += "        <addr_local>" + r.addr_local + "</addr_local>\n        <port_local>" +
                         std::to_string(r.port_local) + "</port_local>\n";
            inner += "    </redirect>\n";
            write_all(fd, wire::message(12, reply, 0, 0, xml_message(inner)));
            break;
        }
        }
    }
};

RelayPeer::RelayPeer(RelaySettings settings) : impl_(std::make_unique<Impl>()) { impl_->s = std::move(settings); }

RelayPeer::~RelayPeer() { stop(); }

bool RelayPeer::start() {
    Impl& m = *impl_;
    m.listen_fd = bind_loopback(m.s.host, &m.port);
    if (m.listen_fd < 0 || ::listen(m.listen_fd, 64) != 0) return false;
    // The thread captures Impl by reference; the destructor calls stop, which joins the thread
    // before Impl is destroyed.
    m.acceptor = std::thread([&m] {
        while (!m.stop) {
            pollfd p{m.listen_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept4(m.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(m.m);
            ++m.connections;
            // Session threads are added under the lock, so the swap in stop sees every one of
            // them.
            m.sessions.emplace_back([&m, fd] { m.serve(fd); });
        }
    });
    return true;
}

void RelayPeer::stop() {
    Impl& m = *impl_;
    m.stop = true;
    if (m.acceptor.joinable()) m.acceptor.join();
    std::vector<std::thread> sessions;
    {
        std::lock_guard lock(m.m);
        sessions.swap(m.sessions);
    }
    for (auto& t : sessions) t.join();
    // The listening socket is closed only after all threads have been joined.
    if (m.listen_fd >= 0) ::close(m.listen_fd);
    m.listen_fd = -1;
}

uint16_t RelayPeer::port() const { return impl_->port; }

int RelayPeer::connections() const {
    std::lock_guard lock(impl_->m);
    return impl_->connections;
}

std::vector<std::string> RelayPeer::login_bodies() const {
    std::lock_guard lock(impl_->m);
    return impl_->bodies;
}

RefusingAddress::RefusingAddress() { fd_ = bind_loopback("127.0.0.1", &port_); }
RefusingAddress::~RefusingAddress() {
    if (fd_ >= 0) ::close(fd_);
}

BlackHoleAddress::BlackHoleAddress() {
    listen_fd_ = bind_loopback("127.0.0.1", &port_);
    // Backlog 0 asks for the smallest accept queue. The two non-blocking connects below are never
    // accepted and are meant to fill that queue.
    if (listen_fd_ < 0 || ::listen(listen_fd_, 0) != 0) return;
    // Fill the accept queue; connections beyond it get no answer to their SYN.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 2; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers_.push_back(fd);
    }
    // Let the first handshake land in the queue before anyone else connects.
    pollfd p{fillers_.empty() ? -1 : fillers_[0], POLLOUT, 0};
    (void)::poll(&p, 1, 1000);
}

BlackHoleAddress::~BlackHoleAddress() {
    for (int fd : fillers_) ::close(fd);
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

}  // namespace peers::camera
