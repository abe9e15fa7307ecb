// UDP socket.
#include <boost/asio/ip/multicast.hpp>

#include "net_impl.h"

namespace asio = boost::asio;
using asio::ip::udp;

// Closes any socket still held, discarding the close error through ec, then releases both hook
// handles.
udp_socket_t::~udp_socket_t() {
    if (sock_) {
        boost::system::error_code ec;
        sock_->close(ec);
    }
    on_send_.release();
    on_recv_.release();
}

// Copies the shared pointer under sock_m_, so the caller keeps that socket alive even if another
// thread replaces or drops sock_ right afterwards.
std::shared_ptr<udp::socket> udp_socket_t::i_socket() {
    std::lock_guard lock(sock_m_);
    return sock_;
}

// Gives -1 both when there is no socket and when the held socket has been closed.
int udp_socket_t::native_handle() {
    auto s = i_socket();
    return s && s->is_open() ? s->native_handle() : -1;
}

namespace {

// Replaces the object's socket: the old one is closed first.
std::shared_ptr<udp::socket> fresh(std::shared_ptr<udp::socket>& slot) {
    // Each caller holds sock_m_ around this call. Afterwards the slot is empty, so any failure
    // later in the caller leaves the object with no socket at all.
    if (slot) {
        boost::system::error_code ec;
        slot->close(ec);
        slot.reset();
    }
    return std::make_shared<udp::socket>(net_io_service());
}

}  // namespace

void udp_socket_t::open_udp(const char* addr, uint16_t port) {
    std::lock_guard lock(sock_m_);
    auto s = fresh(sock_);
    bool ok = true;
    // A null addr binds to the IPv4 wildcard address. Text that fails to parse ends the call here,
    // with the old socket already closed.
    const asio::ip::address a = addr ? kitnet::parse_address(addr, &ok) : asio::ip::address(asio::ip::address_v4::any());
    if (!ok) return;
    boost::system::error_code ec;
    const udp::endpoint ep(a, port);
    s->open(ep.protocol(), ec);
    // Reuse is set before the bind, where it has an effect.
    if (!ec) s->set_option(udp::socket::reuse_address(true), ec);
    if (!ec) s->bind(ep, ec);
    // Only a socket that opened, took the reuse option and bound is published; on any error sock_
    // stays empty.
    if (!ec) sock_ = s;
}

bool udp_socket_t::join_multicast(const char* addr, uint16_t port, const char* group) {
    std::lock_guard lock(sock_m_);
    auto s = fresh(sock_);
    bool ok_a = false, ok_g = false;
    const asio::ip::address a = kitnet::parse_address(addr, &ok_a);
    const asio::ip::address g = kitnet::parse_address(group, &ok_g);
    if (!ok_a || !ok_g) return false;
    boost::system::error_code ec;
    const udp::endpoint ep(a, port);
    s->open(ep.protocol(), ec);
    if (!ec) s->set_option(udp::socket::reuse_address(true), ec);
    if (!ec) s->bind(ep, ec);
    if (!ec) {
        // When both addresses are IPv4 and the local one is not the wildcard, the group is joined
        // on that interface; otherwise the system picks the interface.
        if (g.is_v4() && a.is_v4() && !kitnet::is_v4_any(a))
            s->set_option(asio::ip::multicast::join_group(g.to_v4(), a.to_v4()), ec);
        else
            s->set_option(asio::ip::multicast::join_group(g), ec);
    }
    if (ec) return false;
    sock_ = s;
    return true;
}

bool udp_socket_t::set_broadcast(const char* addr, uint32_t port) {
    std::lock_guard lock(sock_m_);
    auto s = fresh(sock_);
    bool ok = false;
    const asio::ip::address a = kitnet::parse_address(addr, &ok);
    if (!ok) return false;
    boost::system::error_code ec;
    // The port is cut to its low 16 bits: 65616 (0x10050) binds port 80.
    const udp::endpoint ep(a, static_cast<uint16_t>(port & 0xFFFF));
    s->open(ep.protocol(), ec);
    if (!ec) s->bind(ep, ec);
    if (!ec) s->set_option(asio::socket_base::broadcast(true), ec);
    if (ec) return false;
    sock_ = s;
    return true;
}

bool udp_socket_t::leave_multicast(const char* group) {
    auto s = i_socket();
    bool ok = false;
    const asio::ip::address g = kitnet::parse_address(group, &ok);
    // Works on the current socket without replacing it. Returns false when there is no socket,
    // when it is closed, or when the group text does not parse.
    if (!s || !s->is_open() || !ok) return false;
    boost::system::error_code ec;
    s->set_option(asio::ip::multicast::leave_group(g), ec);
    return !ec;
}

// Closes the socket but keeps the object in sock_, so native_handle then gives -1 and later sends
// complete with error 1.
void udp_socket_t::close_udp() {
    auto s = i_socket();
    if (!s) return;
    boost::system::error_code ec;
    s->close(ec);
}

// A per-call callback takes the result when one is given; otherwise the on_send_ hook gets it.
void udp_socket_t::i_deliver_send(int e, int n, callback_m* cb) {
    if (cb) {
        bas::callback<void(int, int)> c;
        c.i_attach(cb);
        c(e, n);
    } else {
        hooks_.get(on_send_)(e, n);
    }
}

void udp_socket_t::send_to(const char* host, uint16_t port, const void* d, uint32_t n, callback_m* cb) {
    if (cb) callback_m_retain(cb);
    // A literal address other than the wildcard is sent to at once. A host name, or any text that
    // parses to the wildcard, goes through IPv4 resolution first.
    const asio::ip::address a = kitnet::parse_address(host);
    if (!kitnet::is_v4_any(a)) {
        i_send(a, port, d, n, cb);
        return;
    }
    // The lambda holds a retained reference to this object for the length of the lookup. d is
    // captured as a raw pointer, so the buffer must stay valid until the send completes. After a
    // failed lookup only a per-call callback hears of it, with count 0; the on_send_ hook is not
    // called.
    kitnet::resolve_v4(host, [self = retained<udp_socket_t*>(this), port, d, n, cb](int err, asio::ip::address r) {
        if (err) {
            if (cb) {
                bas::callback<void(int, int)> c;
                c.i_attach(cb);
                c(err, 0);
            }
            return;
        }
        self->i_send(r, port, d, n, cb);
    });
}

void udp_socket_t::i_send(asio::ip::address a, uint16_t port, const void* d, uint32_t n, callback_m* cb) {
    auto s = i_socket();
    if (!s || !s->is_open()) {
        i_deliver_send(1, 0, cb);
        return;
    }
    // The completion holds s and a retained self, which keeps both alive while the send is
    // pending, and bind_executor runs it on this object's strand.
    s->async_send_to(asio::buffer(d, n), udp::endpoint(a, port),
                     asio::bind_executor(asio_strand_of(get_strand()),
                                         [self = retained<udp_socket_t*>(this), s, cb](
                                             const boost::system::error_code& ec, size_t k) {
                                             self->i_deliver_send(kit_net_error(ec), static_cast<int>(k), cb);
                                         }));
}

// The buffer d must stay valid until the receive completes.
void udp_socket_t::recv_from(void* d, uint32_t n, callback_m* cb) {
    if (cb) callback_m_retain(cb);
    auto s = i_socket();
    if (!s) s = std::make_shared<udp::socket>(net_io_service());  // not open: completes with 9
    // The sender endpoint is held by a shared pointer so it outlives this call and still exists
    // when the completion writes into it.
    auto from = std::make_shared<udp::endpoint>();
    s->async_receive_from(
        asio::buffer(d, n), *from,
        asio::bind_executor(asio_strand_of(get_strand()), [self = retained<udp_socket_t*>(this), s, from, cb](
                                                              const boost::system::error_code& ec, size_t k) {
            const int e = kit_net_error(ec);
            // The sender address is copied into allocated text, which the callback or hook
            // receives.
            char* text = kit::mem_strdup(from->address().to_string().c_str());
            if (cb) {
                bas::callback<void(char*, int, int)> c;
                c.i_attach(cb);
                c(text, e, static_cast<int>(k));
            } else if (auto hook = self->hooks_.get(self->on_recv_)) {
                hook(text, e, static_cast<int>(k));
            } else {
                kit::mem_free(text);  // nobody to hand it to
            }
        }));
}

// A null reference gives -1.
int udp_socket_native_handle(udp_socket_r s) {
    return s ? static_cast<udp_socket_t*>(s.x_self())->native_handle() : -1;
}
