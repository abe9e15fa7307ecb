// The control link (two PREDICTs, NOTIFY-CONTROLLED, keep-alive, CTRLLED-INFO)
// and the REPORT link.
#include <arpa/inet.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

#include "nat_log.h"
#include "traversal.h"
#include "videokit_nat2/settings.h"

namespace nat2 {

namespace {

// Tag passed to nat_log on every line logged here.
const char* const kSender = "ctrling";
using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
using sock_ptr = std::shared_ptr<connecter>;

// Whole milliseconds from a to b, truncated; used for the time from connect start to connect
// completion.
uint32_t ms_between(clock::time_point a, clock::time_point b) {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

// A fresh stream socket with reuse-port and no-delay, bound when a local
// address is given.
std::unique_ptr<tcp::socket> open_link_socket(asio::io_context& io, const tcp::endpoint* local) {
    // Returns null on any failure, each logged, so callers only check for null.
    auto s = std::make_unique<tcp::socket>(io);
    boost::system::error_code ec;
    s->open(tcp::v4(), ec);
    if (ec) {
        nat_log(3, kSender, "%-4d: func pj_sock_socket err %s", __LINE__, ec.message().c_str());
        return nullptr;
    }
    // Reuse on every link socket, the first included: the second PREDICT and
    // the traversal bind the first link's port again while it is closing.
    s->set_option(reuse_port(true), ec);
    if (!ec) s->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) s->set_option(tcp::no_delay(true), ec);
    if (ec) {
        nat_log(3, kSender, "%-4d: func pj_sock_setsockopt err:%s ", __LINE__, ec.message().c_str());
        return nullptr;
    }
    // An explicit bind, also for the first link: a port that connect() picks
    // by itself may be shared with other outgoing connections, which would
    // then keep the second PREDICT and the traversal from binding it again.
    s->bind(local ? *local : tcp::endpoint(tcp::v4(), 0), ec);
    if (ec) {
        nat_log(3, kSender, "%-4d: func pj_sock_bind err:%s ", __LINE__, ec.message().c_str());
        return nullptr;
    }
    return s;
}

void send_msg(const sock_ptr& c, const xstun_msg& m);

// Writes the front message whole; it stays queued until the write completes because the write
// reads from it in place. gen is captured so completions from a socket that was replaced after the
// first PREDICT are ignored.
void write_next(const sock_ptr& c) {
    if (c->outq.empty() || !c->sock) return;
    const uint32_t g = c->gen;
    asio::async_write(*c->sock, asio::buffer(&c->outq.front(), sizeof(xstun_msg)),
                      [c, g](const boost::system::error_code& ec, size_t) {
                          if (c->destroyed || c->gen != g) return;
                          // Read before the pop: a failed keep-alive reports
                          // TRAV_RECONNECT_FAILED, any other failed message reports
                          // TRAV_LINK_FAILED.
                          const bool keepalive = c->outq.front().type == XSTUN_PINGPONG;
                          c->outq.pop_front();
                          if (ec) {
                              nat_log(3, kSender, "%-4d: func pj_activesock_send err: %s", __LINE__,
                                      ec.message().c_str());
                              connecter_report(c, -1, keepalive ? TRAV_RECONNECT_FAILED : TRAV_LINK_FAILED);
                              return;
                          }
                          write_next(c);
                      });
}

// Sends in order: one write at a time on the link's socket.
void send_msg(const sock_ptr& c, const xstun_msg& m) {
    c->outq.push_back(m);
    // Only the push that makes the queue non-empty starts a write; later pushes wait for the
    // completion chain in write_next.
    if (c->outq.size() == 1) write_next(c);
}

void ctrling_on_connect_complete(const sock_ptr& c, const boost::system::error_code& ec);
void read_next(const sock_ptr& c);
void arm_deadline(const sock_ptr& c, uint32_t ms);

// Starts the connect of the link's current socket.
void start_connect(const sock_ptr& c) {
    // connect_start feeds path_ms. Bumping gen makes callbacks still pending from an earlier
    // socket return at once.
    c->connect_start = clock::now();
    const uint32_t g = ++c->gen;
    c->sock->async_connect(c->server, [c, g](const boost::system::error_code& ec) {
        if (c->destroyed || c->gen != g) return;
        ctrling_on_connect_complete(c, ec);
    });
    boost::system::error_code lec;
    const tcp::endpoint l = c->sock->local_endpoint(lec);
    // The local endpoint is taken right away so a later reopen can bind the same port again.
    if (!lec) c->local = l;
}

// Re-arming before sending keeps the ticks going. expires_after cancels a pending wait, whose
// handler then sees an error and returns, so a restart never doubles the chain.
void keepalive_tick(const sock_ptr& c, uint32_t after_ms) {
    c->keepalive.expires_after(std::chrono::milliseconds(after_ms));
    c->keepalive.async_wait([c](const boost::system::error_code& ec) {
        if (ec || c->destroyed) return;
        keepalive_tick(c, nat2_settings().keepalive_ms);
        xstun_msg m;
        if (xstun_create_msg_request_pingpong(&m, c->serial, c->serial_len) != 0) {
            nat_log(3, kSender, "ctrling_timer_callback  fail,connecter_destroy()");
            connecter_report(c, -1, TRAV_RECONNECT_FAILED);
            return;
        }
        if (!c->sock || !c->sock->is_open()) {
            nat_log(3, kSender, "ctrling_timer_callback  fail,connecter_destroy()");
            connecter_report(c, -1, TRAV_RECONNECT_FAILED);
            return;
        }
        send_msg(c, m);
    });
}

// Big-endian port from bytes 2 and 3 of the mapped address; bytes 0x23 and 0x28 give 9000. Bytes 4
// to 7 hold the IPv4 address.
uint16_t mapped_port(const uint8_t* mapped) { return static_cast<uint16_t>((mapped[2] << 8) | mapped[3]); }

// Fills the own record from the second PREDICT response and sends NOTIFY-CONTROLLED.
bool send_notify(const sock_ptr& c) {
    xstun_peer_info& o = c->own;
    o = xstun_peer_info{};
    const std::string local_ip = c->local.address().to_string();
    o.local.set(local_ip.c_str(), htons(c->local.port()));
    in_addr ip{};
    std::memcpy(&ip.s_addr, c->mapped + 4, 4);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &ip, text, sizeof text);
    o.predict.set(text, htons(mapped_port(c->mapped)));
    // Second mapped port minus the first, computed as int before the cast: 40000 then 40002 gives
    // 2, 40002 then 40000 gives -2.
    o.predict_delta = static_cast<int16_t>(mapped_port(c->mapped) - c->first_mapping_port);
    o.relay.set(c->relay_text.c_str(), htons(c->relay_port));
    o.relay_server.set("0.0.0.0", htons(9768));
    char upnp_ip[64] = {};
    uint16_t upnp_port = 0;
    upnp_get_mapping(upnp_ip, sizeof upnp_ip, &upnp_port);
    o.upnp.set(upnp_ip, htons(upnp_port));
    o.is_nated = 0;
    // A policy of 0 is sent as 7; any other value is sent unchanged.
    o.policy = c->policy == 0 ? 7u : static_cast<uint32_t>(c->policy);
    o.constant = 1;
    o.time_path = c->path_ms;
    nat_log(3, kSender, "own record:\n%s", xstun_peer_info_dump(o).c_str());
    xstun_msg m;
    if (xstun_create_msg_notify_ctrolled(&m, c->serial, c->serial_len, &o) != 0) {
        nat_log(1, kSender, "xstun_create_msg_notify_ctrolled: fail  ");
        return false;
    }
    send_msg(c, m);
    nat_log(2, kSender, " SEND xstun_create_msg_notify_ctrolled");
    return true;
}

// Handles one message; false stops reading.
bool ctrling_hand_msg(const sock_ptr& c) {
    uint8_t mapped[20] = {};
    uint32_t server_id = 0;
    int32_t offset = 0;
    const int kind = xstun_msg_peer_decode(&c->rbuf, c->serial, c->serial_len, mapped, &server_id, &offset, &c->peer);
    // A rejected or failed message leaves the earlier mapped address in place; every other kind
    // overwrites it.
    if (kind != XSTUN_REJECTED && kind != XSTUN_FAILURE) std::memcpy(c->mapped, mapped, sizeof mapped);
    switch (kind) {
        case XSTUN_PREDICT_RESP:
            nat_log(1, kSender, "receive PREDICT response message  ");
            if (!c->second_predict) {
                // First PREDICT response: the next request goes to the server port plus 2 (5000
                // becomes 5002). It is sent from a new socket bound to the same local endpoint,
                // which the reuse options allow while the old socket closes.
                c->server.port(static_cast<unsigned short>(c->server.port() + 2));
                boost::system::error_code ec;
                c->sock->close(ec);
                c->sock = open_link_socket(c->client->io, &c->local);
                if (!c->sock) {
                    connecter_report(c, -1, TRAV_RECONNECT_FAILED);
                    return false;
                }
                c->first_mapping_port = mapped_port(c->mapped);
                c->second_predict = true;
                // Queued messages belonged to the closed socket; the new connect sends its own
                // PREDICT.
                c->outq.clear();
                start_connect(c);
                return false;  // the new link reads for itself
            }
            // Second response: the server's clock offset and the connect time are kept for the
            // NOTIFY-CONTROLLED record.
            c->clock_offset_ms = offset;
            c->path_ms = ms_between(c->connect_start, c->connect_done);
            if (!send_notify(c)) {
                connecter_report(c, -1, TRAV_LINK_FAILED);
                return false;
            }
            return true;
        case XSTUN_CTRLLED_INFO:
            nat_log(1, kSender, "receive CTRLLED-INFO message  ");
            // Traversal takes over the link, so this read chain stops.
            nat_trav_start(c);
            return false;
        case XSTUN_CTRLING_INFO:
            nat_log(1, kSender, "receive CTRLING-INFO message servid: %d ", static_cast<int>(server_id));
            return true;
        case XSTUN_REGISTER_NATSERV_RESP:
            nat_log(1, kSender, "receive REGISTER-NATSERV response message > ");
            // Registered: the camera's side may take a while. The first limit
            // gives way to the registered bound (the attempt still ends).
            if (!c->registered) {
                c->registered = true;
                arm_deadline(c, nat2_settings().registered_deadline_ms);
            }
            keepalive_tick(c, nat2_settings().keepalive_first_ms);
            return true;
        case XSTUN_PINGPONG_RESP:
            nat_log(1, kSender, "receive PING-PONG    message ");
            return true;
        case XSTUN_RELAY_AUTH_ACK: nat_log(1, kSender, "receive RELAYSERV AUTH ack message  "); return true;
        case XSTUN_RELAY_ALLOC_ACK: nat_log(1, kSender, "receive RELAYSERV ALLOC ack message "); return true;
        case XSTUN_RELAY_FREE_ACK: nat_log(1, kSender, "receive RELAYSERV FREE ack message "); return true;
        case XSTUN_RELAY_ADD_ACK: nat_log(1, kSender, "receive RELAYSERV ADD ack message "); return true;
        case XSTUN_RELAY_DEL_ACK: nat_log(1, kSender, "receive RELAYSERV DEL ack message "); return true;
        case XSTUN_NO_ACTION: return true;
        // Ends the attempt and stops reading; unknown kinds below are only logged and reading
        // continues.
        case XSTUN_FAILURE:
            connecter_report(c, -1, TRAV_FAILURE);
            return false;
        default:
            nat_log(1, kSender, "WARN: peer_decode_message receive UNKNOWN message");
            return true;
    }
}

void read_next(const sock_ptr& c) {
    const uint32_t g = c->gen;
    // Reads exactly one fixed-size message into rbuf; the chain continues only while
    // ctrling_hand_msg returns true.
    asio::async_read(*c->sock, asio::buffer(&c->rbuf, sizeof(xstun_msg)),
                     [c, g](const boost::system::error_code& ec, size_t) {
                         if (c->destroyed || c->gen != g) return;
                         if (ec) {
                             nat_log(1, kSender, "ctrling_on_data_read status != PJ_SUSSECS,%d", ec.value());
                             connecter_report(c, -1, TRAV_LINK_FAILED);
                             return;
                         }
                         if (ctrling_hand_msg(c)) read_next(c);
                     });
}

void ctrling_on_connect_complete(const sock_ptr& c, const boost::system::error_code& ec) {
    if (ec) {
        nat_log(3, kSender, "%-4d: func ctrling_on_connect_complete err: %s", __LINE__, ec.message().c_str());
        connecter_report(c, -1, TRAV_LINK_FAILED);
        return;
    }
    // connect_done closes the interval that becomes path_ms.
    c->connect_done = clock::now();
    boost::system::error_code lec;
    const tcp::endpoint l = c->sock->local_endpoint(lec);
    if (!lec) c->local = l;
    xstun_msg m;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    if (xstun_create_msg_request_predict(&m, c->serial, c->serial_len) != 0 ||
        xstun_msg_add_time(&m, ms / 1000, ms % 1000) != 0) {
        nat_log(3, kSender, "%-4d: func xstun_create_msg_request_predict err: %s", __LINE__, "build");
        connecter_report(c, -1, TRAV_LINK_FAILED);
        return;
    }
    send_msg(c, m);
    read_next(c);
}

void report_destroy(const sock_ptr& c) { connecter_destroy(c); }

// (Re)arms the link's deadline: when it passes, the attempt ends with status 1.
void arm_deadline(const sock_ptr& c, uint32_t ms) {
    // Re-arming cancels the earlier wait, whose handler sees an error and returns, so only the
    // latest limit can fire; on expiry the socket is closed before TRAV_DEADLINE is reported.
    c->deadline.expires_after(std::chrono::milliseconds(ms));
    c->deadline.async_wait([c](const boost::system::error_code& ec) {
        if (ec || c->destroyed) return;
        boost::system::error_code e;
        if (c->sock) c->sock->close(e);
        connecter_report(c, -1, TRAV_DEADLINE);
    });
}

}  // namespace

// The deadline is armed at creation, so it also counts the time before connecter_start_connect
// begins the connect. Returns null if the socket cannot be opened.
std::shared_ptr<connecter> ctrling_new(xstun_client* client, const tcp::endpoint& server, uint32_t deadline_ms) {
    nat_log(2, kSender, "connecter_new ");
    auto c = std::make_shared<connecter>(client, "CTRLING");
    c->server = server;
    c->sock = open_link_socket(client->io, nullptr);
    if (!c->sock) {
        nat_log(3, kSender, "%-4d: func connecter_new err ", __LINE__);
        return nullptr;
    }
    // The deadline bounds the whole attempt, traversal included (a
    // registration replaces it with the longer bound of its own); the
    // keep-alive runs on a timer of its own.
    arm_deadline(c, deadline_ms);
    return c;
}

int connecter_start_connect(const std::shared_ptr<connecter>& c) {
    // Returns -1 for a null connecter or one without a socket.
    if (!c || !c->sock) return -1;
    start_connect(c);
    return 0;
}

// One-shot link: connect, write the prebuilt report, wait for up to 8 bytes, then destroy. gen is
// not used because this socket is never replaced. Returns null if the socket or the report cannot
// be built.
std::shared_ptr<connecter> ctrling_send_report(xstun_client* client, const tcp::endpoint& server, uint32_t deadline_ms,
                                               const char* serial, const char* text1, const char* text2,
                                               int16_t own_delta, int16_t peer_delta, uint32_t elapsed_ms,
                                               uint32_t status) {
    auto c = std::make_shared<connecter>(client, "REPORT");
    c->server = server;
    c->set_serial(serial);
    c->reported = true;  // a REPORT link never gives a result
    c->sock = open_link_socket(client->io, nullptr);
    if (!c->sock || xstun_create_msg_report(&c->report, c->serial, c->serial_len, text1, text2, own_delta, peer_delta,
                                            elapsed_ms, 1, status) != 0) {
        nat_log(3, kSender, "%-4d: func connecter_new err ", __LINE__);
        return nullptr;
    }
    // Expiry destroys the link directly, without a result, instead of going through arm_deadline.
    c->deadline.expires_after(std::chrono::milliseconds(deadline_ms));
    c->deadline.async_wait([c](const boost::system::error_code& ec) {
        if (!ec) report_destroy(c);
    });
    tcp::socket* s = c->sock.get();
    s->async_connect(server, [c, s](const boost::system::error_code& ec) {
        if (c->destroyed) return;
        if (ec) {
            nat_log(3, kSender, "%-4d: func ctrling_on_connect_complete err: %s", __LINE__, ec.message().c_str());
            report_destroy(c);
            return;
        }
        asio::async_write(*s, asio::buffer(&c->report, sizeof c->report),
                          [c, s](const boost::system::error_code& wec, size_t) {
                              if (c->destroyed) return;
                              if (wec) {
                                  nat_log(3, kSender, "%-4d: func pj_activesock_send err: %s", __LINE__,
                                          wec.message().c_str());
                                  report_destroy(c);
                                  return;
                              }
                              // Any outcome of this read, data, error or close, ends the link.
                              s->async_read_some(asio::buffer(c->mapped, 8),
                                                 [c](const boost::system::error_code&, size_t) { report_destroy(c); });
                          });
    });
    return c;
}

}  // namespace nat2
