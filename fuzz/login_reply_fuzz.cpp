// The device's answer to the login: the 12-byte header (status and announced length) and the XML
// body that names the protocol version, read the way the login reads them.
#include <cstdint>
#include <cstring>

#include "videokit_device/command.h"
#include "videokit_device/login_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 12) return 0;
    authenticate::zr_protocol_header_t header;
    std::memcpy(&header.code, data, 4);
    std::memcpy(&header.length, data + 4, 4);
    std::memcpy(&header.status, data + 8, 4);
    header.transfer();
    const std::uint8_t* body = data + 12;
    const std::size_t available = size - 12;
    if (check_login_reply_header(header) != 0) return 0;
    if (header.length > max_login_reply_body) __builtin_trap();  // accepted a body that does not fit
    // The body as the device sent it, as many bytes as there are (a short body ends the login
    // elsewhere); held like every received body, with a zero byte after it.
    const std::size_t n = std::min<std::size_t>(header.length, available);
    auto held = net::device_body::from(body, n);
    const login_result_t r = parse_login_reply(n ? held->text() : nullptr, n);
    if (r.status == 0 && r.version != 1 && r.version != 2) __builtin_trap();
    return 0;
}
