// The accept side both of this folder's servers share: a listening socket on a loopback or
// given address, and the wake-up that lets a blocked accept see that the server is stopping.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace peers::videoplatform::detail {

// Opens `acceptor` on address:port (port 0 picks a free one) and returns the bound port.
inline std::uint16_t listen_on(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address,
                               std::uint16_t port) {
    using boost::asio::ip::tcp;
    tcp::endpoint ep(boost::asio::ip::make_address(address), port);
    acceptor.open(ep.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    return acceptor.local_endpoint().port();
}

// Connects once to address:port so that an accept blocked there returns; an address of
// "0.0.0.0" is reached through loopback.
inline void wake_accept(const std::string& address, std::uint16_t port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket wake(io);
    boost::system::error_code ec;
    wake.connect({boost::asio::ip::make_address(address == "0.0.0.0" ? "127.0.0.1" : address), port}, ec);
}

}  // namespace peers::videoplatform::detail
