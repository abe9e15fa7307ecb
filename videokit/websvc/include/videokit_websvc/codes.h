// Result codes of the video-platform web service.
#pragma once

#include <cstdint>

namespace websvc {

enum : uint32_t {
    err_socket = 0x40800001,        // connection or socket error, reply too large
    err_fault = 0x40800002,         // server fault (fault callback only)
    err_refused = 0x40800003,       // status other than "200 OK", or no header end
    err_admin_refused = 0x40800004,
    err_not_signed_in = 0x40800005,  // Logout while signed out
    err_no_result = 0x4080000c,
    err_cancelled = 0x4080000f,     // dropped from the queue by cancel
    err_not_supported = 0x40800010,
    err_unreadable = 0x40800011,    // empty or unreadable reply
    // A request text holds a character XML 1.0 cannot carry (a control
    // character other than tab, line feed and carriage return): refused
    // without traffic, as the envelope would not be well-formed.
    err_bad_text = 0x40800012,
    err_timeout = 0x4080001d,       // a time limit was exceeded
};

// Sign-in refused at the HTTP level.
inline constexpr int err_signin_http = -1001;

// Service index of a request.
enum MSG_TYPE_ : int {
    MSG_TYPE_CLIENT = 0,  // /Service/Clientex.asmx at address #1
    MSG_TYPE_TOKEN = 1,   // /TokenService.asmx at address #2, never reused
    MSG_TYPE_MANAGE = 2,  // /Service/Manage.asmx at address #1
};

}  // namespace websvc
