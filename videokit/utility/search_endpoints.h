// Search endpoints: the multicast and the broadcast carrier of the orders and
// the replies. Every handler runs on the search's strand.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>

#include "videokit_runtime/strand.h"
#include "videokit_utility/device_search.h"

namespace search {

using udp = boost::asio::ip::udp;
using reply_cb = bas::callback<void(_DEVICE_SEARCH_RES_INL, int)>;

class search_server_t : public std::enable_shared_from_this<search_server_t> {
public:
    search_server_t(kit_asio_strand strand, reply_cb reply) : strand_(std::move(strand)), reply_(std::move(reply)) {}
    virtual ~search_server_t() = default;

    virtual int server_type() const = 0;
    // Keeps the local record (set once, before any order); 1 when a text is empty.
    int init_server(const _LOCAL_NET_INFO& rec, uint32_t interval);
    const _LOCAL_NET_INFO& get_local_net_info() const { return local_; }
    // Queues one order on the strand (order number 0 search, 3 reset, 4 configuration).
    void start_server(std::string text, int order);
    // Queues the close: sockets and timer go, late completions stop.
    void close_server();

protected:
    virtual void i_start_server(const std::shared_ptr<std::string>& text, int order) = 0;
    virtual void i_close_server() = 0;
    void send(udp::socket& s, const udp::endpoint& to, const std::shared_ptr<std::string>& text, udp::socket* listen);
    void receive(udp::socket& s);

    kit_asio_strand strand_;
    reply_cb reply_;
    _LOCAL_NET_INFO local_{};
    uint32_t interval_ = 5;
    bool closed_ = false;
    bool receiving_ = false;

private:
    std::array<char, 8192> buf_{};
    udp::endpoint sender_;
};

class multicast_server : public search_server_t {
public:
    using search_server_t::search_server_t;
    int server_type() const override { return 2; }

private:
    void i_start_server(const std::shared_ptr<std::string>& text, int order) override;
    void i_close_server() override;
    std::unique_ptr<udp::socket> send_, reply_sock_;
};

class broadcast_server : public search_server_t {
public:
    broadcast_server(kit_asio_strand strand, reply_cb reply);
    int server_type() const override { return 1; }

private:
    void i_start_server(const std::shared_ptr<std::string>& text, int order) override;
    void i_close_server() override;
    void arm_resend();
    std::unique_ptr<udp::socket> sock_;
    std::string broadcast_addr_;
    std::shared_ptr<std::string> kept_;
    boost::asio::steady_timer timer_;
};

// (addr & mask) | ~mask as dotted text; empty when a text does not parse.
std::string broadcast_address(const char* addr, const char* mask);

}  // namespace search
