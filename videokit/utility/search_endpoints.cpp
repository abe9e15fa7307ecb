// Search endpoints over UDP.
#include "search_endpoints.h"

#include <arpa/inet.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstring>

namespace search {

namespace asio = boost::asio;

namespace {
// Multicast orders go to the order group on this port and are also sent from a socket bound to it
// on the local address; replies come back to the reply group on the port after it.
constexpr uint16_t kMulticastPort = 22000;
constexpr uint16_t kMulticastReplyPort = 22001;
// The broadcast carrier sends from and to this one port, and its sending socket also reads the
// replies.
constexpr uint16_t kBroadcastPort = 21000;
const char* const kOrderGroup = "239.255.244.244";
// The reply socket joins this group on the local interface; orders themselves go to the order
// group.
const char* const kReplyGroup = "239.255.244.245";
// Used only when broadcast_address gives empty text, because the local address or mask did not
// parse.
const char* const kFallbackBroadcast = "192.168.20.255";

// Failures only go to stderr; no error code reaches the caller or the reply callback.
void log_failure(const char* what, const boost::system::error_code& ec) {
    std::fprintf(stderr, "device_search: %s: %s\n", what, ec.message().c_str());
}
}  // namespace

std::string broadcast_address(const char* addr, const char* mask) {
    in_addr a{}, m{};
    if (inet_pton(AF_INET, addr, &a) != 1 || inet_pton(AF_INET, mask, &m) != 1) return {};
    in_addr b{};
    b.s_addr = (a.s_addr & m.s_addr) | ~m.s_addr;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &b, text, sizeof text);
    return text;
}

int search_server_t::init_server(const _LOCAL_NET_INFO& rec, uint32_t interval) {
    // Any empty text refuses the record and leaves local_ and interval_ as they were.
    if (!rec.addr[0] || !rec.gateway[0] || !rec.mask[0]) return 1;
    local_ = rec;
    interval_ = interval == 0 ? 5 : interval;
    return 0;
}

void search_server_t::start_server(std::string text, int order) {
    auto self = shared_from_this();
    // The text is shared so the same buffer stays alive through the queued start, the async send
    // and any later broadcast resends.
    auto t = std::make_shared<std::string>(std::move(text));
    asio::post(strand_, [self, t, order] {
        // Checked on the strand, so an order queued after close_server has run is dropped.
        if (!self->closed_) self->i_start_server(t, order);
    });
}

void search_server_t::close_server() {
    auto self = shared_from_this();
    asio::post(strand_, [self] {
        // A second close does nothing, so i_close_server runs at most once.
        if (self->closed_) return;
        self->closed_ = true;
        self->i_close_server();
    });
}

// Sends one order (without a terminating zero); the first completed send
// starts the receive loop on `listen`.
void search_server_t::send(udp::socket& s, const udp::endpoint& to, const std::shared_ptr<std::string>& text,
                           udp::socket* listen) {
    // self and the captured text keep the object and the send buffer alive until the completion
    // runs.
    auto self = shared_from_this();
    s.async_send_to(asio::buffer(*text), to,
                    asio::bind_executor(strand_, [self, text, listen](const boost::system::error_code& ec, size_t) {
                        // A failed send is only logged; it can still start the receive loop below.
                        if (ec) log_failure("send", ec);
                        // receiving_ allows a single receive loop per server; a null listen socket
                        // means the caller wants none.
                        if (self->closed_ || self->receiving_ || !listen) return;
                        self->receiving_ = true;
                        self->receive(*listen);
                    }));
}

// buf_ and sender_ are members shared by every receive, which works because only one receive is
// outstanding at any time.
void search_server_t::receive(udp::socket& s) {
    auto self = shared_from_this();
    s.async_receive_from(
        asio::buffer(buf_), sender_,
        asio::bind_executor(strand_, [self, &s](const boost::system::error_code& ec, size_t n) {
            // Closing the socket completes the pending receive with an error; this check stops the
            // loop before it touches the closed socket.
            if (self->closed_) return;  // the socket is gone
            if (!ec) {
                _DEVICE_SEARCH_RES_INL rec;
                // Datagrams that parse without a Url tag return 1 and are dropped; receive errors
                // are ignored and the loop goes on.
                if (search_parse_reply(self->buf_.data(), n, &rec) == 0) {
                    const std::string from = self->sender_.address().to_string();
                    // The record's sender field is overwritten with the datagram's source address,
                    // whatever the reply carried.
                    std::snprintf(rec.sender, sizeof rec.sender, "%s", from.c_str());
                    self->reply_.emit(rec, 0);
                }
            }
            self->receive(s);
        }));
}

// ----- multicast -----

void multicast_server::i_start_server(const std::shared_ptr<std::string>& text, int) {
    // Both sockets are created on the first order; the set-up runs again on a later order only if
    // it failed.
    if (!send_) {
        boost::system::error_code ec;
        // If the local address does not parse, ec stays set and every step below is skipped.
        const auto local = asio::ip::make_address_v4(local_.addr, ec);
        auto out = std::make_unique<udp::socket>(net_io_service());
        auto in = std::make_unique<udp::socket>(net_io_service());
        if (!ec) out->open(udp::v4(), ec);
        if (!ec) out->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) out->bind(udp::endpoint(local, kMulticastPort), ec);
        // Group traffic leaves through the local interface instead of whatever the routing table
        // would pick.
        if (!ec) out->set_option(asio::ip::multicast::outbound_interface(local), ec);
        // Replies: any address (a unicast bind receives no group traffic),
        // reuse set before the bind, the group joined on our interface.
        if (!ec) in->open(udp::v4(), ec);
        if (!ec) in->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) in->bind(udp::endpoint(asio::ip::address_v4::any(), kMulticastReplyPort), ec);
        if (!ec) in->set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4(kReplyGroup), local), ec);
        if (ec) {
            log_failure("multicast set-up", ec);  // the next order tries again
            return;
        }
        // The sockets are kept only once every step has succeeded.
        send_ = std::move(out);
        reply_sock_ = std::move(in);
    }
    send(*send_, udp::endpoint(asio::ip::make_address_v4(kOrderGroup), kMulticastPort), text, reply_sock_.get());
}

void multicast_server::i_close_server() {
    boost::system::error_code ec;
    // Close errors are collected in ec and ignored.
    if (send_) send_->close(ec);
    if (reply_sock_) reply_sock_->close(ec);
}

// ----- broadcast -----

broadcast_server::broadcast_server(kit_asio_strand strand, reply_cb reply)
    : search_server_t(std::move(strand), std::move(reply)), timer_(net_io_service()) {}

void broadcast_server::i_start_server(const std::shared_ptr<std::string>& text, int order) {
    // Created once on the first order, like the multicast sockets; the broadcast address is worked
    // out at the same time and reused afterwards.
    if (!sock_) {
        boost::system::error_code ec;
        const auto local = asio::ip::make_address_v4(local_.addr, ec);
        auto s = std::make_unique<udp::socket>(net_io_service());
        if (!ec) s->open(udp::v4(), ec);
        if (!ec) s->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) s->set_option(asio::socket_base::broadcast(true), ec);
        if (!ec) s->bind(udp::endpoint(local, kBroadcastPort), ec);
        if (ec) {
            log_failure("broadcast set-up", ec);
            return;
        }
        sock_ = std::move(s);
        broadcast_addr_ = broadcast_address(local_.addr, local_.mask);
    }
    boost::system::error_code ec;
    // If the stored text does not parse, the ec result is not checked here.
    const auto to = asio::ip::make_address_v4(broadcast_addr_.empty() ? kFallbackBroadcast : broadcast_addr_, ec);
    send(*sock_, udp::endpoint(to, kBroadcastPort), text, sock_.get());
    // Only the search is repeated; reset and configuration orders go once.
    if (order == 0) {
        // kept_ holds the latest search text; a newer search order replaces it and restarts the
        // resend period.
        kept_ = text;
        arm_resend();
    }
}

void broadcast_server::arm_resend() {
    auto self = std::static_pointer_cast<broadcast_server>(shared_from_this());
    // Setting a new expiry cancels any pending wait, whose handler then sees an error and returns,
    // so only one resend is pending.
    timer_.expires_after(std::chrono::seconds(interval_));
    timer_.async_wait(asio::bind_executor(strand_, [self](const boost::system::error_code& ec) {
        if (ec || self->closed_ || !self->kept_) return;
        // Resending goes through i_start_server as order 0, which arms the timer again, so the
        // search repeats every interval_ seconds until close.
        self->i_start_server(self->kept_, 0);
    }));
}

void broadcast_server::i_close_server() {
    boost::system::error_code ec;
    // Cancelled before the socket closes, so a pending resend completes with an error and does not
    // send again.
    timer_.cancel();
    if (sock_) sock_->close(ec);
}

}  // namespace search
