// TCP socket, error numbers and name resolution.
#include <netdb.h>
#include <sys/ioctl.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "net_impl.h"

namespace asio = boost::asio;
using asio::ip::tcp;

// Converts an asio error to the kit's numbers. No error gives 0, end of stream and abort have
// their own codes, and errors outside the system and generic categories pass through with their
// raw value. System errors are mapped to BSD numbering; any value not listed, including 1..34, is
// returned unchanged.
int kit_net_error(const boost::system::error_code& ec) {
    if (!ec) return 0;
    if (ec == asio::error::eof) return kit_err_eof;
    if (ec == asio::error::operation_aborted) return kit_err_cancelled;
    if (ec.category() != boost::system::system_category() && ec.category() != boost::system::generic_category())
        return ec.value();
    // Linux numbers to the BSD numbers the kit reports (1..34 agree).
    switch (ec.value()) {
        case EAGAIN: return 35;
        case EINPROGRESS: return 36;
        case EALREADY: return 37;
        case ENOTSOCK: return 38;
        case EDESTADDRREQ: return 39;
        case EMSGSIZE: return 40;
        case EPROTOTYPE: return 41;
        case ENOPROTOOPT: return 42;
        case EPROTONOSUPPORT: return 43;
        case EOPNOTSUPP: return 45;
        case EAFNOSUPPORT: return 47;
        case EADDRINUSE: return 48;
        case EADDRNOTAVAIL: return 49;
        case ENETDOWN: return 50;
        case ENETUNREACH: return kit_err_netunreach;
        case ENETRESET: return 52;
        case ECONNABORTED: return 53;
        case ECONNRESET: return kit_err_reset;
        case ENOBUFS: return 55;
        case EISCONN: return 56;
        case ENOTCONN: return kit_err_notconn;
        case ESHUTDOWN: return 58;
        case ETIMEDOUT: return kit_err_timedout;
        case ECONNREFUSED: return kit_err_refused;
        case EHOSTDOWN: return 64;
        case EHOSTUNREACH: return kit_err_hostunreach;
        case ECANCELED: return kit_err_cancelled;
        default: return ec.value();
    }
}

namespace kitnet {

asio::ip::address parse_address(const char* text, bool* ok) {
    boost::system::error_code ec;
    asio::ip::address a;
    if (text) a = asio::ip::make_address(text, ec);
    if (!text || ec) a = asio::ip::address_v4::any();
    if (ok) *ok = text && !ec;
    return a;
}

bool is_v4_any(const asio::ip::address& a) { return a.is_v4() && a.to_v4() == asio::ip::address_v4::any(); }

// When not on a worker thread, getaddrinfo runs on the calling thread and done is called before
// this returns. On a worker, the name is resolved asynchronously so the worker is not blocked.
// Only IPv4 is asked for and only the first result is used; on failure done receives
// kit_err_unresolved.
void resolve_v4(const char* host, std::function<void(int, asio::ip::address)> done) {
    const std::string name = host ? host : "";
    if (!kit_on_worker_thread()) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        // An empty name fails here without any lookup.
        if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) {
            if (res) freeaddrinfo(res);
            done(kit_err_unresolved, {});
            return;
        }
        const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
        const asio::ip::address a = asio::ip::address_v4(ntohl(sin->sin_addr.s_addr));
        freeaddrinfo(res);
        done(0, a);
        return;
    }
    // Capturing the shared resolver keeps it alive until the handler runs; destroying it earlier
    // would cancel the lookup.
    auto resolver = std::make_shared<tcp::resolver>(net_io_service());
    resolver->async_resolve(tcp::v4(), name, "", [resolver, done](const boost::system::error_code& ec,
                                                                   tcp::resolver::results_type results) {
        if (ec || results.empty())
            done(kit_err_unresolved, {});
        else
            done(0, results.begin()->endpoint().address());
    });
}

}  // namespace kitnet

// ----- socket_t -----

socket_t::~socket_t() {
    // Shutdown and close errors are ignored, since the socket may never have been connected.
    if (sock_) {
        boost::system::error_code ec;
        sock_->shutdown(tcp::socket::shutdown_both, ec);
        sock_->close(ec);
    }
    on_error_.release();
    on_send_.release();
    on_recv_.release();
}

// Creates the socket on first use under sock_m_, so every later call gets the same object, even
// after close_socket.
tcp::socket& socket_t::stream() {
    std::lock_guard lock(sock_m_);
    if (!sock_) sock_ = std::make_unique<tcp::socket>(net_io_service());
    return *sock_;
}

// Gives -1 when there is no socket yet or it has been closed.
int socket_t::native_handle() {
    std::lock_guard lock(sock_m_);
    return sock_ && sock_->is_open() ? sock_->native_handle() : -1;
}

void socket_t::attach_socket(int fd) {
    std::lock_guard lock(sock_m_);
    if (sock_) return;  // neither adopted nor closed
    int on = 1;
    ::ioctl(fd, FIONBIO, &on);
    auto s = std::make_unique<tcp::socket>(net_io_service());
    boost::system::error_code ec;
    s->assign(tcp::v4(), fd, ec);
    sock_ = std::move(s);
}

void socket_t::close_socket() {
    std::lock_guard lock(sock_m_);
    // Closing keeps the socket object, so stream() afterwards returns the closed socket rather
    // than a new one.
    if (!sock_) return;
    boost::system::error_code ec;
    // Cancel first: a pending receive then ends as cancelled, not as the end
    // of stream that the shutdown would make it see.
    sock_->cancel(ec);
    sock_->shutdown(tcp::socket::shutdown_both, ec);
    sock_->close(ec);
}

void socket_t::get_peer_addr(char* text, uint32_t size, uint16_t* port) {
    boost::system::error_code ec;
    // Goes through stream(), so it creates a socket if none exists yet.
    tcp::endpoint ep = stream().remote_endpoint(ec);
    if (ec) ep = tcp::endpoint(asio::ip::address_v4::any(), 0);
    if (port) *port = ep.port();
    if (text && size) std::snprintf(text, size, "%s", ep.address().to_string().c_str());
}

void socket_t::set_no_delay(bool on) {
    boost::system::error_code ec;
    stream().set_option(tcp::no_delay(on), ec);
}

void socket_t::set_send_buffer_size(uint32_t n) {
    boost::system::error_code ec;
    stream().set_option(asio::socket_base::send_buffer_size(static_cast<int>(n)), ec);
}

void socket_t::set_send_low_watermark(uint32_t n) {
    boost::system::error_code ec;
    stream().set_option(asio::socket_base::send_low_watermark(static_cast<int>(n)), ec);
}

namespace {
// Lists the buffer's contiguous pieces in place, one entry per piece, stopping when peek_data
// gives null; nothing is copied. Seq selects const pieces for writing or mutable ones for reading.
template <class Seq>
Seq pieces_of(buffer* b) {
    Seq out;
    buffer_iterator it(b, 0);
    for (;;) {
        void* d;
        int n;
        it.peek_data(&d, &n);
        if (!d) break;
        out.emplace_back(d, static_cast<size_t>(n));
        it.advance(n);
    }
    return out;
}
}  // namespace

// Blocks until all n bytes are written or an error occurs; the error is dropped, so a count below
// n is the only sign of failure.
uint32_t socket_t::write(const void* d, uint32_t n) {
    boost::system::error_code ec;
    return static_cast<uint32_t>(asio::write(stream(), asio::buffer(d, n), ec));
}

uint32_t socket_t::write_buffer(buffer* b) {
    boost::system::error_code ec;
    return static_cast<uint32_t>(asio::write(stream(), pieces_of<std::vector<asio::const_buffer>>(b), ec));
}

uint32_t socket_t::read(void* d, uint32_t n) {
    boost::system::error_code ec;
    return static_cast<uint32_t>(asio::read(stream(), asio::buffer(d, n), ec));
}

uint32_t socket_t::read_buffer(buffer* b) {
    boost::system::error_code ec;
    return static_cast<uint32_t>(asio::read(stream(), pieces_of<std::vector<asio::mutable_buffer>>(b), ec));
}

// Blocks until at least one byte arrives and returns the count, which may be below n.
uint32_t socket_t::read_some(void* d, uint32_t n) {
    boost::system::error_code ec;
    return static_cast<uint32_t>(asio::read(stream(), asio::buffer(d, n), asio::transfer_at_least(1), ec));
}

// The callback is retained before the write starts, and the handler holds a retained socket, so
// both outlive the operation. Completion runs on completion_strand, and d must stay valid until
// then.
void socket_t::send(const void* d, uint32_t n, callback_m* cb) {
    if (cb) callback_m_retain(cb);
    asio::async_write(stream(), asio::buffer(d, n),
                      asio::bind_executor(completion_strand(), [self = retained<socket_t*>(this), cb](
                                                                   const boost::system::error_code& ec, size_t k) {
                          self->i_on_send(ec, k, cb, nullptr);
                      }));
}

void socket_t::send_buffer(buffer* b, callback_m* cb) {
    if (cb) callback_m_retain(cb);
    // Held until i_on_send releases it after the write completes, so the pieces in flight stay
    // valid.
    b->retain();
    asio::async_write(stream(), pieces_of<std::vector<asio::const_buffer>>(b),
                      asio::bind_executor(completion_strand(), [self = retained<socket_t*>(this), cb, b](
                                                                   const boost::system::error_code& ec, size_t k) {
                          self->i_on_send(ec, k, cb, b);
                      }));
}

void socket_t::recv(void* d, uint32_t n, callback_m* cb) {
    if (cb) callback_m_retain(cb);
    // Completes only when all n bytes have arrived or on error; recv_some below completes after
    // any data.
    asio::async_read(stream(), asio::buffer(d, n),
                     asio::bind_executor(completion_strand(), [self = retained<socket_t*>(this), cb](
                                                                  const boost::system::error_code& ec, size_t k) {
                         self->i_on_recv(ec, k, cb);
                     }));
}

void socket_t::recv_some(void* d, uint32_t n, callback_m* cb) {
    if (cb) callback_m_retain(cb);
    stream().async_read_some(asio::buffer(d, n),
                             asio::bind_executor(completion_strand(), [self = retained<socket_t*>(this), cb](
                                                                          const boost::system::error_code& ec, size_t k) {
                                 self->i_on_recv(ec, k, cb);
                             }));
}

// A per-call callback, if any, receives the result; otherwise the on_recv_ hook does. Any nonzero
// error, including end of stream, then also reaches the on_error_ hook.
void socket_t::i_on_recv(const boost::system::error_code& ec, size_t n, callback_m* cb) {
    const int e = kit_net_error(ec);
    if (cb) {
        bas::callback<void(int, int)> c;
        c.i_attach(cb);
        c(e, static_cast<int>(n));
    } else {
        hooks_.get(on_recv_)(e, static_cast<int>(n));
    }
    if (e) hooks_.get(on_error_)(e);
}

void socket_t::i_on_send(const boost::system::error_code& ec, size_t n, callback_m* cb, buffer* b) {
    const int e = kit_net_error(ec);
    if (cb) {
        bas::callback<void(int, int)> c;
        c.i_attach(cb);
        c(e, static_cast<int>(n));
    } else {
        hooks_.get(on_send_)(e, static_cast<int>(n));
    }
    // The buffer is released only after the callback has run.
    if (b) b->release();
    if (e) hooks_.get(on_error_)(e);
}

// An empty handle gives -1.
int socket_native_handle(socket_r s) {
    return s ? static_cast<socket_t*>(s.x_self())->native_handle() : -1;
}
