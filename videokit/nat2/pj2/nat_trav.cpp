// The traversal: from the control link's own local address, listen for the
// peer, connect to its predicted ports (simultaneous open) and to its UPnP
// mapping, all at once on the event loop; the first connection up wins.
#include <arpa/inet.h>
#include <unistd.h>

#include <boost/asio/write.hpp>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "nat_log.h"
#include "traversal.h"
#include "videokit_nat2/settings.h"

namespace nat2 {

namespace {
const char* const kSender = "nat_trav";
using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
// Counts nat_trav objects alive: the constructor adds one and the destructor takes one away. Every
// pending handler holds a shared_ptr copy, so a nonzero count after an attempt means some handler
// or timer still keeps a traversal alive.
std::atomic<int> g_live{0};
// Indexed by trav_way. Static storage, so all slots start at zero. win raises one slot at most
// once per traversal, because its done check comes first.
std::atomic<int> g_wins[3];
}  // namespace

// State of one traversal. Each asynchronous handler captures the shared_ptr, so the object lives
// until its last completion has run.
struct nat_trav : std::enable_shared_from_this<nat_trav> {
    explicit nat_trav(asio::io_context& io) : listener(io), budget(io) { ++g_live; }
    ~nat_trav() { --g_live; }

    // Weak because the connecter holds the traversal through c->trav. A strong pointer here would
    // make a cycle that keeps both alive.
    std::weak_ptr<connecter> conn;
    // nat_trav_start converts these ports from network order.
    xstun_peer_info peer;  // ports in host order
    tcp::endpoint local;
    tcp::acceptor listener;
    // Index i here is the i handed to start_connect. An entry is null when its socket could not be
    // opened or bound.
    std::vector<std::unique_ptr<tcp::socket>> connects;
    // Holds the pacing timers for the connects and also the UPnP start timer, so close_all cancels
    // all of them.
    std::vector<std::unique_ptr<asio::steady_timer>> pacing;
    std::unique_ptr<tcp::socket> upnp;
    std::unique_ptr<tcp::socket> pending_accept;
    asio::steady_timer budget;
    // Set once, by win or nat_trav_stop. Each handler tests it first, so completions that
    // close_all aborts, or that arrive after a win, do nothing.
    bool done = false;
};

int nat_trav_live() { return g_live.load(); }
int nat_trav_wins(trav_way way) { return g_wins[way].load(); }

namespace {

// A TCP socket bound to the local address with reuse-port (null: unbound).
std::unique_ptr<tcp::socket> trv_socket_tcp(asio::io_context& io, const tcp::endpoint* local) {
    auto s = std::make_unique<tcp::socket>(io);
    boost::system::error_code ec;
    s->open(tcp::v4(), ec);
    if (ec) {
        nat_log(3, kSender, "trv_socket_tcp,%-4d: func pj_sock_socket  err.%s", __LINE__, ec.message().c_str());
        return nullptr;
    }
    if (local) {
        // Reuse-port and reuse-address are set before bind. This lets the listener and every
        // connect socket bind the control link's own local address at the same time.
        s->set_option(reuse_port(true), ec);
        s->set_option(asio::socket_base::reuse_address(true), ec);
        s->bind(*local, ec);
        if (ec) {
            nat_log(3, kSender, "%-4d: func pj_sock_bind err:%s ", __LINE__, ec.message().c_str());
            return nullptr;
        }
        s->set_option(tcp::no_delay(true), ec);
    }
    return s;
}

void close_all(nat_trav& t) {
    boost::system::error_code ec;
    t.listener.close(ec);
    for (auto& s : t.connects)
        if (s) s->close(ec);
    for (auto& p : t.pacing)
        if (p) p->cancel();
    if (t.upnp) t.upnp->close(ec);
    if (t.pending_accept) t.pending_accept->close(ec);
    t.budget.cancel();
}

// First caller wins, whichever of the three ways it comes from. The socket's descriptor is taken
// out of asio and handed to connecter_report with TRAV_CONNECTED for every way. If the connecter
// is gone or the release failed, the descriptor is closed here instead.
void win(const std::shared_ptr<nat_trav>& t, tcp::socket& s, trav_way way, const char* how, int index) {
    if (t->done) return;
    t->done = true;
    ++g_wins[way];
    nat_log(2, kSender, "%-4d: TRAV OK!!!,%s[%d]", __LINE__, how, index);
    boost::system::error_code ec;
    // The release must come before close_all. The winning socket is still one of connects, upnp or
    // pending_accept, and close_all would otherwise close it.
    const int fd = s.release(ec);
    close_all(*t);
    auto c = t->conn.lock();
    if (!c || ec) {
        if (fd >= 0) ::close(fd);
        return;
    }
    // Drops the connecter's reference before the report, so the connecter no longer points at a
    // finished traversal.
    c->trav.reset();
    connecter_report(c, fd, TRAV_CONNECTED);
}

// An accepted connection counts only from one of the peer's addresses.
bool from_peer(const nat_trav& t, const asio::ip::address& a) {
    const std::string ip = a.to_string();
    // An address entry counts only if it is filled in (len nonzero) and is not 0.0.0.0. The
    // comparison is on the text form.
    for (const xstun_addr* x : {&t.peer.predict, &t.peer.local, &t.peer.upnp})
        if (x->len && ip == x->ip && ip != "0.0.0.0") return true;
    return false;
}

// A fresh pending socket is armed for each accept. A rejected connection re-arms the listener, but
// a listener error such as the close by close_all does not.
void accept_next(const std::shared_ptr<nat_trav>& t) {
    t->pending_accept = std::make_unique<tcp::socket>(t->listener.get_executor());
    t->listener.async_accept(*t->pending_accept, [t](const boost::system::error_code& ec) {
        if (t->done || ec) return;
        boost::system::error_code rec;
        const tcp::endpoint remote = t->pending_accept->remote_endpoint(rec);
        if (rec || !from_peer(*t, remote.address())) {
            nat_log(1, kSender, "accepted a connection from %s, not the peer: closed",
                    rec ? "?" : remote.address().to_string().c_str());
            t->pending_accept->close(rec);
            accept_next(t);
            return;
        }
        win(t, *t->pending_accept, TRAV_WAY_ACCEPTED, "TRV SOCKET ACCEPTED", 0);
    });
}

// ok is false when the text is not an IPv4 address. The endpoint is still built, so callers must
// check ok.
tcp::endpoint peer_endpoint(const xstun_addr& a, uint16_t port, bool* ok) {
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address_v4(a.ip, ec);
    *ok = !ec;
    return tcp::endpoint(ip, port);
}

void start_connect(const std::shared_ptr<nat_trav>& t, size_t i, uint16_t port) {
    bool ok = false;
    const tcp::endpoint to = peer_endpoint(t->peer.predict, port, &ok);
    tcp::socket* s = t->connects[i].get();
    // s is null when trv_socket_tcp failed for this index. The reset also makes close_all skip the
    // entry.
    if (!ok || !s) {
        nat_log(3, kSender, "trv_sock_connect,%-4d: func pj_sockaddr_init  err.%s", __LINE__, t->peer.predict.ip);
        t->connects[i].reset();
        return;
    }
    // The raw s stays valid because connects owns the socket, and t, captured here, owns connects.
    s->async_connect(to, [t, i, s](const boost::system::error_code& ec) {
        if (t->done) return;
        // Only this socket is closed; the other connects, the listener and UPnP keep racing. If
        // every way fails, the budget timer ends the attempt.
        if (ec) {  // a failed connect leaves the race
            nat_log(3, kSender, "trv_sock_connect,%-4d: func pj_sock_connect  err.%s", __LINE__, ec.message().c_str());
            boost::system::error_code e;
            s->close(e);
            return;
        }
        win(t, *s, TRAV_WAY_CONNECTED, "TRV SOCKET CONNECTED", static_cast<int>(i));
    });
}

// Uses an unbound socket aimed at the peer's UPnP mapping. The serial is copied into a shared
// array, which the write handler keeps alive. This way wins only once the whole serial has been
// written.
void start_upnp(const std::shared_ptr<nat_trav>& t, const std::shared_ptr<connecter>& c) {
    bool ok = false;
    const tcp::endpoint to = peer_endpoint(t->peer.upnp, t->peer.upnp.port, &ok);
    if (!ok || !t->upnp) {
        t->upnp.reset();
        return;
    }
    auto serial = std::make_shared<std::array<char, XSTUN_MAX_SERIAL>>();
    std::memcpy(serial->data(), c->serial, XSTUN_MAX_SERIAL);
    tcp::socket* s = t->upnp.get();
    s->async_connect(to, [t, s, serial](const boost::system::error_code& ec) {
        if (t->done) return;
        nat_log(2, kSender, "______________upnp connect %s:%d status=%d", t->peer.upnp.ip, t->peer.upnp.port,
                ec.value());
        if (ec) {
            boost::system::error_code e;
            s->close(e);
            return;
        }
        nat_log(2, kSender, "%-4d: TRAV OK!!!,UPNP SOCKET CONNECTED", __LINE__);
        asio::async_write(*s, asio::buffer(*serial), [t, s, serial](const boost::system::error_code& wec, size_t) {
            if (t->done) return;
            if (wec) {
                nat_log(1, "trav", "%s:%s", "pj_sock_send fail", wec.message().c_str());
                boost::system::error_code e;
                s->close(e);
                return;
            }
            win(t, *s, TRAV_WAY_UPNP, "UPNP SOCKET CONNECTED", 0);
        });
    });
}

}  // namespace

// Ends the race without reporting; callers report if they need to.
void nat_trav_stop(const std::shared_ptr<nat_trav>& t) {
    if (!t || t->done) return;
    t->done = true;
    close_all(*t);
}

void nat_trav_start(const std::shared_ptr<connecter>& c) {
    const nat2_settings_t cfg = nat2_settings();
    // The agreed start on the server's clock, against our estimate of that
    // clock (ours less the offset). The connects wait for it, at most 500 ms,
    // so that both sides open at about the same time; the listener is up at once.
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() -
                        c->clock_offset_ms;
    // Example: start_sec 100 and start_msec 250 give 100250. With our estimate of the server clock
    // at 100000, delay is 250.
    const int64_t start_ms = int64_t{c->peer.start_sec} * 1000 + c->peer.start_msec;
    const int64_t delay = start_ms - now_ms;
    nat_log(3, kSender, "peer record:\n%s", xstun_peer_info_dump(c->peer).c_str());
    nat_log(2, kSender, "TRAV WILL BE START AFTER %d:%d", static_cast<int>(delay / 1000),
            static_cast<int>(delay % 1000));
    // A start already past gives 0, so the connects start at once. Any delay above 500 ms is cut
    // to 500.
    const uint32_t wait_ms = static_cast<uint32_t>(std::clamp<int64_t>(delay, 0, 500));

    auto t = std::make_shared<nat_trav>(c->client->io);
    t->conn = c;
    t->peer = c->peer;
    for (xstun_addr* a : {&t->peer.local, &t->peer.predict, &t->peer.relay_server, &t->peer.relay, &t->peer.upnp})
        a->port = ntohs(a->port);
    t->local = c->local;
    // The control link's socket goes; its local address is reused below.
    boost::system::error_code ec;
    if (c->sock) c->sock->close(ec);
    // Closing the control link's socket frees its local address for the listener and connects
    // bound below.
    ++c->gen;  // late completions of the closed link are ignored
    c->keepalive.cancel();
    c->outq.clear();
    c->trav = t;

    // Listener on the link's own address.
    t->listener.open(tcp::v4(), ec);
    // Each step runs only if the previous ones succeeded. A failed listener is closed, but the
    // connects and UPnP still go ahead.
    if (!ec) t->listener.set_option(reuse_port(true), ec);
    if (!ec) t->listener.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) t->listener.bind(t->local, ec);
    if (!ec) t->listener.listen(10, ec);
    if (ec) {
        nat_log(3, kSender, "trv_sock_connect,%-4d: func pj_sock_listen  err.%s", __LINE__, ec.message().c_str());
        t->listener.close(ec);
    } else {
        accept_next(t);
    }

    // One or three connects to the predicted ports, a pause before each.
    int delta = t->peer.predict_delta;
    // Deltas above 1 become 1; zero and negative deltas are kept.
    if (delta > 1) delta = 1;
    const int count = delta == 0 ? 1 : 3;
    for (int i = 0; i < count; ++i) {
        t->connects.push_back(trv_socket_tcp(c->client->io, &t->local));
        // Example: predict port 40000 with delta 1 gives 40001, 40002 and 40003. Delta 0 gives one
        // connect to 40000. The mask wraps the sum into 16 bits.
        const uint16_t port = static_cast<uint16_t>((t->peer.predict.port + delta * (i + 1)) & 0xFFFF);
        auto timer = std::make_unique<asio::steady_timer>(c->client->io);
        // Example: with wait_ms 250 and connect_pacing_ms 1, the connects fire at 251, 252 and 253
        // ms.
        timer->expires_after(std::chrono::milliseconds(wait_ms + cfg.connect_pacing_ms * static_cast<uint32_t>(i + 1)));
        timer->async_wait([t, i, port](const boost::system::error_code& tec) {
            if (tec || t->done) return;
            start_connect(t, static_cast<size_t>(i), port);
        });
        t->pacing.push_back(std::move(timer));
    }
    // UPnP starts at wait_ms itself, with no pacing pause.
    if (t->peer.upnp.port > 0) {
        t->upnp = trv_socket_tcp(c->client->io, nullptr);
        auto timer = std::make_unique<asio::steady_timer>(c->client->io);
        timer->expires_after(std::chrono::milliseconds(wait_ms));
        // A weak reference, so a pending timer does not keep the connecter alive.
        std::weak_ptr<connecter> link = c;
        timer->async_wait([t, link](const boost::system::error_code& tec) {
            auto cc = link.lock();
            if (!tec && !t->done && cc) start_upnp(t, cc);
        });
        t->pacing.push_back(std::move(timer));
    }
    // The budget: nothing up in time ends the traversal, and with it the
    // attempt (status 1, as the deadline gives it): after a registration the
    // deadline is far off.
    t->budget.expires_after(
        std::chrono::milliseconds(wait_ms + cfg.traversal_budget_ms + cfg.connect_pacing_ms * count));
    // Example: with wait_ms 250, pacing 1 and three connects, the budget ends at 253 ms plus
    // traversal_budget_ms.
    t->budget.async_wait([t](const boost::system::error_code& bec) {
        if (bec || t->done) return;
        nat_log(3, kSender, "%-4d: func nat_trav_statr pj_sock_select timeout,stop trav", __LINE__);
        // Stops first, so late completions see done. The connecter's reference is then dropped,
        // and it gets descriptor -1 with TRAV_DEADLINE.
        nat_trav_stop(t);
        if (auto cc = t->conn.lock()) {
            cc->trav.reset();
            connecter_report(cc, -1, TRAV_DEADLINE);
        }
    });
}

}  // namespace nat2
