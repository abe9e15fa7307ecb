// Test and benchmark helper: connects a kit socket through the kit's connector
// and logs in to a device over it with blocking reads and writes, using the
// kit's login message and reply checks (the login object with its timers and
// connection policies is not needed for that).
#pragma once

#include <cstdint>
#include <string>

#include "videokit_device/login_message.h"
#include "videokit_device/protocol.h"
#include "videokit_device/records.h"
#include "videokit_runtime/net.h"

namespace device_testing {

struct login_outcome {
    uint32_t status = 0;  // 0 or a kit status
    int version = 0;      // 1 or 2 on success
};

// A new kit socket connected to host:port by the kit's connector, or empty when
// the connection fails or takes longer than `ms`. Not for a kit worker thread.
inline retained<socket_r> connect_socket(const char* host, uint16_t port, int32_t ms = 5000) {
    connector_r conn;
    conn.x_new_instance();
    socket_r s;
    s.x_new_instance();
    retained<socket_r> out(s);
    s.release();  // `out` keeps the socket
    {
        bas::TAsynWaiter<void(int, socket_r)> w;
        conn->connect(s, host, port, bas::callback<void(int, socket_r)>(w));
        if (w.wait(ms) != 0 || w.v1() != 0) {
            out->close_socket();
            out.reset();
        }
    }
    conn->close();
    conn.release();
    return out;
}

// True while the kit socket holds an open connection.
inline bool socket_is_open(const retained<socket_r>& s) { return s && socket_native_handle(s.get()) >= 0; }

// Sends the login on a connected kit socket and reads the answer. On failure
// the socket is closed.
inline login_outcome blocking_login(const retained<socket_r>& s, const auth_info_t& info) {
    login_outcome out;
    auto fail = [&](uint32_t status) {
        out.status = status;
        if (s) s->close_socket();
        return out;
    };
    if (!s) return fail(0x40900105u);
    std::string text = build_login_message(info);
    authenticate::zr_protocol_header_t h{device_code::login, static_cast<uint32_t>(text.size()), 0};
    h.transfer();
    std::string message(reinterpret_cast<const char*>(&h), 12);
    message += text;
    if (s->write(message.data(), static_cast<uint32_t>(message.size())) != message.size()) return fail(0x40900105u);
    authenticate::zr_protocol_header_t r;
    if (s->read(&r, 12) != 12) return fail(0x40900105u);
    r.transfer();
    out.status = check_login_reply_header(r);
    if (out.status != 0) return fail(out.status);
    char body[max_login_reply_body + 1] = {};
    if (r.length && s->read(body, r.length) != r.length) return fail(0x40900105u);
    login_result_t lr = parse_login_reply(body, r.length);
    out.status = lr.status;
    out.version = lr.version;
    if (out.status != 0) return fail(out.status);
    return out;
}

}  // namespace device_testing
