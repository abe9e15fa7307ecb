// Network classes: TCP socket "uid.impl.bas.net.socket", UDP socket
// "uid.impl.bas.net.udp_socket", connector "uid.impl.bas.net.connector" and
// acceptor "uid.impl.bas.net.acceptor", all strand-bound.
//
// Error values are the kit's numbers (BSD numbering), whatever the platform:
// 0 ok, 2 end of stream, 9 bad descriptor, 32 broken pipe, 51 network
// unreachable, 54 reset, 57 not connected, 60 timed out, 61 refused,
// 65 host unreachable, 89 cancelled (the socket was closed).
//
// One signature per event on both sides: TCP completions and hooks are
// (int error, int bytes), `on_error` is (int), a connect result is
// (int error, socket_r), an accepted socket (socket_r), a UDP send
// (int error, int bytes) and a UDP receive (char* sender, int error, int bytes);
// the sender text is a kit text that the receiver frees with kit::mem_free.
#pragma once

#include <boost/system/error_code.hpp>

#include "videokit_runtime/buffer.h"
#include "videokit_runtime/callback.h"

// Called by the ensure_registered of all four network handles below.
void register_net_binders();

// Error values of the kit.
enum : int {
    kit_err_eof = 2,
    kit_err_badf = 9,
    kit_err_pipe = 32,
    kit_err_netunreach = 51,
    kit_err_reset = 54,
    kit_err_notconn = 57,
    kit_err_timedout = 60,
    kit_err_refused = 61,
    kit_err_hostunreach = 65,
    kit_err_cancelled = 89,
};
// A name that does not resolve.
inline constexpr int kit_err_unresolved = 0x40900105;

// Maps a platform error to the kit's number.
int kit_net_error(const boost::system::error_code& ec);

using event_connect_fn = callback_m* (*)(void* self, callback_m* cm);

// ----- TCP socket -----

struct socket_slots {
    // Hands an existing descriptor to the socket object instead of opening a new one.
    void (*attach_socket)(void* self, int fd);
    void (*close_socket)(void* self);
    // Writes at most size bytes including the terminator.
    void (*get_peer_addr)(void* self, char* text, uint32_t size, uint16_t* port);
    void (*set_no_delay)(void* self, bool on);
    void (*set_send_buffer_size)(void* self, uint32_t n);
    void (*set_send_low_watermark)(void* self, uint32_t n);
    // write, read and read_some return a uint32_t byte count directly, with no callback, unlike
    // send and recv below.
    uint32_t (*write)(void* self, const void* data, uint32_t len);
    uint32_t (*write_buffer)(void* self, buffer* b);
    uint32_t (*read)(void* self, void* data, uint32_t len);
    uint32_t (*read_buffer)(void* self, buffer* b);
    uint32_t (*read_some)(void* self, void* data, uint32_t len);
    // The asynchronous forms report through cb as (int error, int bytes), with error taking the
    // kit numbers above.
    void (*send)(void* self, const void* data, uint32_t len, callback_m* cb);
    void (*send_buffer)(void* self, buffer* b, callback_m* cb);
    void (*recv)(void* self, void* data, uint32_t len, callback_m* cb);
    void (*recv_some)(void* self, void* data, uint32_t len, callback_m* cb);
    // Each hook slot has the exact type event_connect_fn, which is what lets socket_ix::binder
    // take a pointer to it.
    callback_m* (*hook_on_send)(void* self, callback_m* cb);
    callback_m* (*hook_on_recv)(void* self, callback_m* cb);
    callback_m* (*hook_on_error)(void* self, callback_m* cb);
};

template <class H, class Base>
struct socket_ix : Base {
    void attach_socket(int fd) const { c(&socket_slots::attach_socket, fd); }
    void close_socket() const { c(&socket_slots::close_socket); }
    void get_peer_addr(char* text, uint32_t size, uint16_t* port) const {
        c(&socket_slots::get_peer_addr, text, size, port);
    }
    void set_no_delay(bool on) const { c(&socket_slots::set_no_delay, on); }
    void set_send_buffer_size(uint32_t n) const { c(&socket_slots::set_send_buffer_size, n); }
    void set_send_low_watermark(uint32_t n) const { c(&socket_slots::set_send_low_watermark, n); }
    uint32_t write(const void* d, uint32_t n) const { return c(&socket_slots::write, d, n); }
    uint32_t write_buffer(buffer* b) const { return c(&socket_slots::write_buffer, b); }
    uint32_t read(void* d, uint32_t n) const { return c(&socket_slots::read, d, n); }
    uint32_t read_buffer(buffer* b) const { return c(&socket_slots::read_buffer, b); }
    uint32_t read_some(void* d, uint32_t n) const { return c(&socket_slots::read_some, d, n); }
    void send(const void* d, uint32_t n, callback_m* cb) const { c(&socket_slots::send, d, n, cb); }
    void send_buffer(buffer* b, callback_m* cb) const { c(&socket_slots::send_buffer, b, cb); }
    void recv(void* d, uint32_t n, callback_m* cb) const { c(&socket_slots::recv, d, n, cb); }
    void recv_some(void* d, uint32_t n, callback_m* cb) const { c(&socket_slots::recv_some, d, n, cb); }
    callback_m* hook_on_send(callback_m* cb) const { return c(&socket_slots::hook_on_send, cb); }
    callback_m* hook_on_recv(callback_m* cb) const { return c(&socket_slots::hook_on_recv, cb); }
    callback_m* hook_on_error(callback_m* cb) const { return c(&socket_slots::hook_on_error, cb); }

    // Pairs the hook slot with this instance. The binder holds a null function when the class is
    // missing.
    bio::event_property_binder<void(int, int)> on_send() const { return binder<void(int, int)>(&socket_slots::hook_on_send); }
    bio::event_property_binder<void(int, int)> on_recv() const { return binder<void(int, int)>(&socket_slots::hook_on_recv); }
    bio::event_property_binder<void(int)> on_error() const { return binder<void(int)>(&socket_slots::hook_on_error); }

private:
    // Every forwarder goes through kit_call. A missing class gives 0 for counts, nothing for void
    // slots and a null callback_m* for hooks.
    template <class M, class... A>
    auto c(M socket_slots::*m, A... a) const {
        return kit_call(static_cast<const H&>(*this), m, a...);
    }
    template <class Sig>
    bio::event_property_binder<Sig> binder(event_connect_fn socket_slots::*m) const {
        const auto* t = H::intf_vtbl();
        // t->*m selects the hook function from the interface table; with no table the binder gets
        // nullptr.
        return {t ? t->*m : nullptr, static_cast<const H&>(*this).x_self()};
    }
};

// Active true adds the active-object table, so open, set_strand, get_strand and close are
// available. The default wait mode applies to its lookup.
class socket_r : public kit_handle_t<socket_r, socket_slots, true>,
                 public socket_ix<socket_r, object_ix<socket_r, active_object_ix<socket_r, empty_ix_base_t>>> {
public:
    static constexpr const char* uid_text = "uid.impl.bas.net.socket";
    static void ensure_registered() { register_net_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
    static auto socket_vtbl() { return intf_vtbl(); }
};

// ----- connector -----

struct connector_slots {
    // Result (int error, socket_r): delivered on the callback's strand, else
    // at once (a name that does not resolve is then reported inside connect).
    void (*connect)(void* self, socket_r& s, const char* host, uint16_t port, callback_m* cb);
    // Takes no callback and returns an int instead. Like connect, it gets the caller's socket_r by
    // reference.
    int (*connect_il)(void* self, socket_r& s, const char* host, uint16_t port);
};

template <class H, class Base>
struct connector_ix : Base {
    void connect(socket_r& s, const char* host, uint16_t port, callback_m* cb) const {
        // std::ref makes the forwarded argument a reference_wrapper. It converts to socket_r&, so
        // the slot works on the caller's handle itself.
        kit_call(static_cast<const H&>(*this), &connector_slots::connect, std::ref(s), host, port, cb);
    }
    int connect_il(socket_r& s, const char* host, uint16_t port) const {
        // A missing class makes kit_call return int{}, which is 0.
        return kit_call(static_cast<const H&>(*this), &connector_slots::connect_il, std::ref(s), host, port);
    }
};

class connector_r
    : public kit_handle_t<connector_r, connector_slots, true>,
      public connector_ix<connector_r, object_ix<connector_r, active_object_ix<connector_r, empty_ix_base_t>>> {
public:
    static constexpr const char* uid_text = "uid.impl.bas.net.connector";
    static void ensure_registered() { register_net_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

// ----- acceptor -----

struct acceptor_slots {
    // Listens on host and port and returns a bool. Through kit_call, a missing class gives false.
    bool (*start)(void* self, const char* host, uint16_t port);
    void (*stop)(void* self);
    // Same shape as event_connect_fn, which on_accept relies on to hand it to the binder.
    callback_m* (*hook_on_accept)(void* self, callback_m* cb);
};

template <class H, class Base>
struct acceptor_ix : Base {
    bool start(const char* host, uint16_t port) const {
        return kit_call(static_cast<const H&>(*this), &acceptor_slots::start, host, port);
    }
    void stop() const { kit_call(static_cast<const H&>(*this), &acceptor_slots::stop); }
    callback_m* hook_on_accept(callback_m* cb) const {
        return kit_call(static_cast<const H&>(*this), &acceptor_slots::hook_on_accept, cb);
    }
    // Accepted connections arrive as a single socket_r argument. The binder holds a null function
    // when the class is missing.
    bio::event_property_binder<void(socket_r)> on_accept() const {
        const auto* t = H::intf_vtbl();
        return {t ? t->hook_on_accept : nullptr, static_cast<const H&>(*this).x_self()};
    }
};

class acceptor_r
    : public kit_handle_t<acceptor_r, acceptor_slots, true>,
      public acceptor_ix<acceptor_r, object_ix<acceptor_r, active_object_ix<acceptor_r, empty_ix_base_t>>> {
public:
    static constexpr const char* uid_text = "uid.impl.bas.net.acceptor";
    static void ensure_registered() { register_net_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

// ----- UDP socket -----

struct udp_socket_slots {
    // The destination is given per call. The completion arrives on cb as (int error, int bytes).
    void (*send_to)(void* self, const char* host, uint16_t port, const void* data, uint32_t len, callback_m* cb);
    void (*recv_from)(void* self, void* data, uint32_t len, callback_m* cb);
    // Each of these reports a bool result. Through kit_call, a missing class yields false.
    bool (*set_broadcast)(void* self, const char* addr, uint32_t port);
    bool (*join_multicast)(void* self, const char* addr, uint16_t port, const char* group);
    bool (*leave_multicast)(void* self, const char* group);
    // Takes the local address and port; close_udp takes none.
    void (*open_udp)(void* self, const char* addr, uint16_t port);
    void (*close_udp)(void* self);
    callback_m* (*hook_on_send)(void* self, callback_m* cb);
    callback_m* (*hook_on_recv)(void* self, callback_m* cb);
};

template <class H, class Base>
struct udp_socket_ix : Base {
    void send_to(const char* host, uint16_t port, const void* d, uint32_t n, callback_m* cb) const {
        c(&udp_socket_slots::send_to, host, port, d, n, cb);
    }
    void recv_from(void* d, uint32_t n, callback_m* cb) const { c(&udp_socket_slots::recv_from, d, n, cb); }
    bool set_broadcast(const char* addr, uint32_t port) const { return c(&udp_socket_slots::set_broadcast, addr, port); }
    bool join_multicast(const char* addr, uint16_t port, const char* group) const {
        return c(&udp_socket_slots::join_multicast, addr, port, group);
    }
    bool leave_multicast(const char* group) const { return c(&udp_socket_slots::leave_multicast, group); }
    void open_udp(const char* addr, uint16_t port) const { c(&udp_socket_slots::open_udp, addr, port); }
    void close_udp() const { c(&udp_socket_slots::close_udp); }
    callback_m* hook_on_send(callback_m* cb) const { return c(&udp_socket_slots::hook_on_send, cb); }
    callback_m* hook_on_recv(callback_m* cb) const { return c(&udp_socket_slots::hook_on_recv, cb); }
    // Built inline like acceptor_ix::on_accept, since udp_socket_ix has no binder helper. A
    // missing class gives a binder with a null function.
    bio::event_property_binder<void(int, int)> on_send() const {
        const auto* t = H::intf_vtbl();
        return {t ? t->hook_on_send : nullptr, static_cast<const H&>(*this).x_self()};
    }
    // The char* argument is the sender text described above. The receiver of the event frees it.
    bio::event_property_binder<void(char*, int, int)> on_recv() const {
        const auto* t = H::intf_vtbl();
        return {t ? t->hook_on_recv : nullptr, static_cast<const H&>(*this).x_self()};
    }

private:
    // Same forwarding as socket_ix::c: a missing class makes each method return the default value
    // of its slot's result type.
    template <class M, class... A>
    auto c(M udp_socket_slots::*m, A... a) const {
        return kit_call(static_cast<const H&>(*this), m, a...);
    }
};

// Strand-bound like the other network handles, with the default wait lookup.
class udp_socket_r
    : public kit_handle_t<udp_socket_r, udp_socket_slots, true>,
      public udp_socket_ix<udp_socket_r, object_ix<udp_socket_r, active_object_ix<udp_socket_r, empty_ix_base_t>>> {
public:
    static constexpr const char* uid_text = "uid.impl.bas.net.udp_socket";
    static void ensure_registered() { register_net_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

// The descriptor behind a socket object (-1 when none), for diagnostics and tests.
int socket_native_handle(socket_r s);
// The UDP counterpart of socket_native_handle.
int udp_socket_native_handle(udp_socket_r s);
