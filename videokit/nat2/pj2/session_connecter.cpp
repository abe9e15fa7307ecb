// Links to the traversal server: creation, connect, report once, destruction.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "nat_log.h"
#include "traversal.h"

namespace nat2 {

namespace {
std::atomic<int> g_live{0};
}

connecter::connecter(xstun_client* c, std::string n)
    : name(std::move(n)), client(c), deadline(c->io), keepalive(c->io) {
    ++g_live;
}

connecter::~connecter() { --g_live; }

int connecter::live() { return g_live.load(); }

// Copies at most XSTUN_MAX_SERIAL bytes and stops at the first NUL, and a null s leaves the serial
// empty. The buffer is zeroed first and is one byte longer than that maximum, so serial always
// ends in a NUL. For example, if the maximum were 16, a 20-character input would keep 16
// characters and set serial_len to 16.
void connecter::set_serial(const char* s) {
    std::memset(serial, 0, sizeof serial);
    size_t n = 0;
    while (s && n < XSTUN_MAX_SERIAL && s[n]) ++n;
    if (n) std::memcpy(serial, s, n);
    serial_len = static_cast<int>(n);
}

int sock_set_reuse_port(int fd, int on) { return ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on); }

int sock_set_no_delay(int fd, int on) {
    // Any value other than 1 turns the option off, so 2 or -1 disable Nagle's delay being lifted
    // just as 0 does.
    int v = on == 1 ? 1 : 0;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
}

int sock_set_nonblock(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void connecter_report(const std::shared_ptr<connecter>& c, int fd, int status) {
    // exchange returns the previous flag, so only the first caller goes on. A later result has no
    // taker for its descriptor, so it is closed here.
    if (c->reported.exchange(true)) {
        if (fd >= 0) ::close(fd);
        return;
    }
    // With no callback set, the descriptor is closed instead, because nothing else would own it.
    if (c->client->on_result)
        c->client->on_result(c.get(), fd, status, c->client->user);
    else if (fd >= 0)
        ::close(fd);
}

void connecter_destroy(const std::shared_ptr<connecter>& c) {
    // Setting reported makes any later connecter_report close its descriptor instead of calling
    // back.
    c->destroyed = true;
    c->reported = true;
    boost::system::error_code ec;
    if (c->sock) c->sock->close(ec);
    c->deadline.cancel();
    c->keepalive.cancel();
    c->outq.clear();
    // Moving the traversal out leaves c->trav empty, so a second destroy does not stop it again.
    if (auto t = std::move(c->trav)) nat_trav_stop(t);
}

}  // namespace nat2
