// Connector and acceptor.
#include <boost/asio/connect.hpp>
#include <cstdio>

#include "net_impl.h"

namespace asio = boost::asio;
using asio::ip::tcp;

// ----- connector_t -----

void connector_t::connect(socket_r& s, const char* host, uint16_t port, callback_m* cm) {
    // Each failing path answers with an empty socket_r, so the callback is never left without a
    // result for those cases.
    bas::callback<void(int, socket_r)> cb(cm);
    if (!s) {  // no socket object to connect
        cb(kit_err_badf, socket_r());
        return;
    }
    retained<socket_r> hold(s);  // until the result has been delivered
    const asio::ip::address a = kitnet::parse_address(host);
    // A host that parses to an address other than the v4 any address connects at once; otherwise
    // the name is resolved first and connecting starts from the resolution callback.
    if (!kitnet::is_v4_any(a)) {
        i_start(a, port, hold, cb);
        return;
    }
    // The retained self keeps the connector alive until resolution answers, since i_start runs
    // from there.
    kitnet::resolve_v4(host, [self = retained<connector_t*>(this), hold, cb, port](int err, asio::ip::address r) {
        if (err) {
            cb(err, socket_r());
            return;
        }
        self->i_start(r, port, hold, cb);
    });
}

void connector_t::i_start(asio::ip::address a, uint16_t port, retained<socket_r> hold,
                          bas::callback<void(int, socket_r)> cb) {
    // impl is captured as a raw pointer; hold, captured beside it, keeps the socket referenced
    // until the handler has run.
    auto* impl = static_cast<socket_t*>(hold.get().x_self());
    tcp::socket& ss = impl->stream();
    // async_connect opens a socket that is not open (a closed one is reopened).
    ss.async_connect(tcp::endpoint(a, port),
                     asio::bind_executor(asio_strand_of(get_strand()),
                                         [self = retained<connector_t*>(this), hold, cb, impl](
                                             const boost::system::error_code& ec) {
                                             const int e = kit_net_error(ec);
                                             // No-delay is set only after a successful connect;
                                             // bind_executor delivers the result on the
                                             // connector's strand.
                                             if (!e) impl->set_no_delay(true);
                                             cb(e, hold.get());
                                         }));
}

int connector_t::connect_il(socket_r& s, const char* host, uint16_t port) {
    asio::ip::address a = kitnet::parse_address(host);
    // The lambda captures err and a by reference and err is read right after the call, so this
    // blocking path relies on resolve_v4 answering before it returns.
    if (kitnet::is_v4_any(a)) {
        int err = 0;
        kitnet::resolve_v4(host, [&](int e, asio::ip::address r) {
            err = e;
            a = r;
        });
        if (err) return err;
    }
    // Unlike connect, the socket is checked only after resolution, so a null socket still costs a
    // lookup.
    if (!s) return kit_err_badf;
    boost::system::error_code ec;
    static_cast<socket_t*>(s.x_self())->stream().connect(tcp::endpoint(a, port), ec);
    return kit_net_error(ec);
}

// ----- acceptor_t -----

acceptor_t::acceptor_t() { pending_.x_new_instance(); }

acceptor_t::~acceptor_t() {
    if (listener_) {
        boost::system::error_code ec;
        listener_->close(ec);
    }
    pending_.release();
    on_accept_.release();
}

void acceptor_t::i_while_open() { listener_ = std::make_unique<tcp::acceptor>(net_io_service()); }

// stop cancels and closes before the listener is destroyed, so a pending accept handler sees an
// error and does not re-arm.
void acceptor_t::i_while_close() {
    stop();
    listener_.reset();
}

bool acceptor_t::start(const char* host, uint16_t port) {
    // The listener exists only between i_while_open and i_while_close; port 0 is refused.
    if (port == 0 || !listener_) return false;
    tcp::endpoint ep(asio::ip::address_v4::any(), port);
    // A null host listens on every v4 interface; a literal address is used as is, and anything
    // else is resolved, with failure returning false.
    if (host) {
        bool ok = false;
        const asio::ip::address a = kitnet::parse_address(host, &ok);
        if (ok) {
            ep.address(a);
        } else {
            int err = 0;
            kitnet::resolve_v4(host, [&](int e, asio::ip::address r) {
                err = e;
                if (!e) ep.address(r);
            });
            if (err) return false;
        }
    }
    boost::system::error_code ec;
    listener_->open(ep.protocol(), ec);
    if (ec) return false;
    listener_->set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec) return false;
    listener_->bind(ep, ec);
    if (ec) return false;
    listener_->listen(128, ec);
    if (ec) return false;
    i_accept();
    return true;
}

void acceptor_t::i_accept() {
    // pending_ can be empty when a previous handler handed its socket to the hook.
    if (!pending_) pending_.x_new_instance();
    auto* impl = static_cast<socket_t*>(pending_.x_self());
    listener_->async_accept(impl->stream(), asio::bind_executor(asio_strand_of(get_strand()),
                                                                [self = retained<acceptor_t*>(this)](
                                                                    const boost::system::error_code& ec) {
                                                                    self->i_on_accept(ec);
                                                                }));
}

void acceptor_t::i_on_accept(const boost::system::error_code& ec) {
    // An error, such as the cancel from stop, or a closed listener ends the accept loop, because
    // no new accept is queued.
    if (ec || !listener_ || !listener_->is_open()) return;  // accepting stops
    // pending_ is emptied so the hook's socket is not the one the next accept fills.
    socket_r accepted = pending_;
    pending_.x_reset();
    bas::callback<void(socket_r)> hook = hooks_.get(on_accept_);
    if (strand_r s = hook.get_strand()) {
        // The queued delivery keeps the socket alive until the hook has run.
        bas::callback<void()> later([hook, keep = retained<socket_r>(accepted)] { hook.i_call(keep.get()); });
        bas::detail::post_on_strand(s, later.get_handle());
    } else {
        hook(accepted);
    }
    // The hook has run or its queued call keeps its own reference, so this local hold can go.
    accepted.release();
    pending_.x_new_instance();
    i_accept();
}

void acceptor_t::stop() {
    if (!listener_) return;
    boost::system::error_code ec;
    listener_->cancel(ec);
    listener_->close(ec);
}
