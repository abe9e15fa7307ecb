// Test and benchmark helper: logs in to a device over a blocking socket with
// the kit's login message and reply checks (the login object with its timers
// and connection policies is not needed for that).
#pragma once

#include <array>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "videokit_device/login_message.h"
#include "videokit_device/protocol.h"
#include "videokit_device/records.h"

namespace device_testing {

struct login_outcome {
    uint32_t status = 0;  // 0 or a kit status
    int version = 0;      // 1 or 2 on success
};

// Sends the login on a connected socket and reads the answer. On failure the
// socket is closed.
inline login_outcome blocking_login(boost::asio::ip::tcp::socket& s, const auth_info_t& info) {
    namespace asio = boost::asio;
    login_outcome out;
    boost::system::error_code ec;
    std::string text = build_login_message(info);
    authenticate::zr_protocol_header_t h{device_code::login, static_cast<uint32_t>(text.size()), 0};
    h.transfer();
    asio::write(s, std::array<asio::const_buffer, 2>{asio::buffer(&h, 12), asio::buffer(text)}, ec);
    authenticate::zr_protocol_header_t r;
    if (!ec) asio::read(s, asio::buffer(&r, 12), ec);
    if (ec) {
        out.status = 0x40900105u;
        s.close(ec);
        return out;
    }
    r.transfer();
    out.status = check_login_reply_header(r);
    if (out.status != 0) {
        s.close(ec);
        return out;
    }
    char body[max_login_reply_body + 1] = {};
    if (r.length) asio::read(s, asio::buffer(body, r.length), ec);
    if (ec) {
        out.status = 0x40900105u;
        s.close(ec);
        return out;
    }
    login_result_t lr = parse_login_reply(body, r.length);
    out.status = lr.status;
    out.version = lr.version;
    if (out.status != 0) s.close(ec);
    return out;
}

}  // namespace device_testing
