// Implementation classes of the network services (internal to the runtime).
#pragma once

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <functional>
#include <memory>

#include "videokit_runtime/net.h"
#include "videokit_runtime/strand.h"

namespace kitnet {

// Resolves an IPv4 name. Off the pool the caller's thread resolves at once
// (and `done` runs before this returns); on a worker thread the lookup is
// asynchronous, so no worker ever blocks on it. done(0, address) or
// done(kit_err_unresolved, {}).
void resolve_v4(const char* host, std::function<void(int, boost::asio::ip::address)> done);

// Parses a numeric IPv4 or IPv6 text; 0.0.0.0 when it does not parse.
boost::asio::ip::address parse_address(const char* text, bool* ok = nullptr);
bool is_v4_any(const boost::asio::ip::address& a);

// Guards an object's event hooks, so that a client may connect or replace a
// hook while completions emit it: emitters take a copy under the lock.
class hook_lock {
public:
    template <class Sig>
    callback_m* connect(bas::callback<Sig>& slot, callback_m* cm) {
        bas::callback<Sig> old;
        std::lock_guard lock(m_);
        old = slot;  // the previous target is released outside the slot
        return bas::bio_evt_connect(slot, cm);
    }
    template <class Sig>
    bas::callback<Sig> get(const bas::callback<Sig>& slot) {
        std::lock_guard lock(m_);
        return slot;
    }

private:
    std::mutex m_;
};

}  // namespace kitnet

class socket_t : public bas::active_object_tt<socket_t> {
public:
    socket_t() = default;
    ~socket_t();

    void attach_socket(int fd);
    void close_socket();
    void get_peer_addr(char* text, uint32_t size, uint16_t* port);
    void set_no_delay(bool on);
    void set_send_buffer_size(uint32_t n);
    void set_send_low_watermark(uint32_t n);
    uint32_t write(const void* d, uint32_t n);
    uint32_t write_buffer(buffer* b);
    uint32_t read(void* d, uint32_t n);
    uint32_t read_buffer(buffer* b);
    uint32_t read_some(void* d, uint32_t n);
    void send(const void* d, uint32_t n, callback_m* cb);
    void send_buffer(buffer* b, callback_m* cb);
    void recv(void* d, uint32_t n, callback_m* cb);
    void recv_some(void* d, uint32_t n, callback_m* cb);
    callback_m* hook_on_send(callback_m* cb) { return hooks_.connect(on_send_, cb); }
    callback_m* hook_on_recv(callback_m* cb) { return hooks_.connect(on_recv_, cb); }
    callback_m* hook_on_error(callback_m* cb) { return hooks_.connect(on_error_, cb); }

    // The stream socket, made unopened when the object has none.
    boost::asio::ip::tcp::socket& stream();
    int native_handle();
    kit_asio_strand& completion_strand() { return asio_strand_of(get_strand()); }

private:
    void i_on_recv(const boost::system::error_code& ec, size_t n, callback_m* cb);
    void i_on_send(const boost::system::error_code& ec, size_t n, callback_m* cb, buffer* b);

    std::unique_ptr<boost::asio::ip::tcp::socket> sock_;
    std::mutex sock_m_;
    kitnet::hook_lock hooks_;
    bas::callback<void(int)> on_error_;
    bas::callback<void(int, int)> on_send_;
    bas::callback<void(int, int)> on_recv_;
};

class connector_t : public bas::active_object_tt<connector_t> {
public:
    void connect(socket_r& s, const char* host, uint16_t port, callback_m* cb);
    int connect_il(socket_r& s, const char* host, uint16_t port);

private:
    void i_start(boost::asio::ip::address a, uint16_t port, retained<socket_r> hold,
                 bas::callback<void(int, socket_r)> cb);
};

class acceptor_t : public bas::active_object_tt<acceptor_t> {
public:
    acceptor_t();
    ~acceptor_t();

    bool start(const char* host, uint16_t port);
    void stop();
    callback_m* hook_on_accept(callback_m* cb) { return hooks_.connect(on_accept_, cb); }

    void i_while_open();
    void i_while_close();

private:
    void i_accept();
    void i_on_accept(const boost::system::error_code& ec);

    kitnet::hook_lock hooks_;
    bas::callback<void(socket_r)> on_accept_;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> listener_;
    socket_r pending_;
};

class udp_socket_t : public bas::active_object_tt<udp_socket_t> {
public:
    udp_socket_t() = default;
    ~udp_socket_t();

    void send_to(const char* host, uint16_t port, const void* d, uint32_t n, callback_m* cb);
    void recv_from(void* d, uint32_t n, callback_m* cb);
    bool set_broadcast(const char* addr, uint32_t port);
    bool join_multicast(const char* addr, uint16_t port, const char* group);
    bool leave_multicast(const char* group);
    void open_udp(const char* addr, uint16_t port);
    void close_udp();
    callback_m* hook_on_send(callback_m* cb) { return hooks_.connect(on_send_, cb); }
    callback_m* hook_on_recv(callback_m* cb) { return hooks_.connect(on_recv_, cb); }
    int native_handle();

private:
    void i_send(boost::asio::ip::address a, uint16_t port, const void* d, uint32_t n, callback_m* cb);
    void i_deliver_send(int e, int n, callback_m* cb);
    std::shared_ptr<boost::asio::ip::udp::socket> i_socket();

    kitnet::hook_lock hooks_;
    bas::callback<void(int, int)> on_send_;
    bas::callback<void(char*, int, int)> on_recv_;
    std::shared_ptr<boost::asio::ip::udp::socket> sock_;
    std::mutex sock_m_;
};
