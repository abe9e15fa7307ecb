/*
 * Zeroes secret buffers with explicit_bzero, writes text into fixed char fields only when it fits
 * with its terminator, and fills the socket-info record either from raw values or from another
 * record plus a new callback.
 */
#include "videokit_device/records.h"

#include <string.h>

void wipe_secret(void* p, size_t n) {
    if (p && n) explicit_bzero(p, n);
}

auth_info_t::~auth_info_t() {
    // Both members are measured with sizeof, so the whole field is cleared, not just the text in
    // it.
    wipe_secret(password, sizeof password);
    wipe_secret(login_key, sizeof login_key);
}

bool copy_text_field(char* field, size_t field_size, const char* text) {
    if (!text || field_size == 0) return false;
    size_t n = strnlen(text, field_size);
    // A 4-byte field takes "abc" (n = 3) but refuses "abcd" (n = 4), leaving the field untouched,
    // since no byte would remain for the terminator.
    if (n >= field_size) return false;
    // Zeroing the whole field first supplies the terminator and clears any longer earlier text.
    wipe_secret(field, field_size);
    std::memcpy(field, text, n);
    return true;
}

namespace authenticate {

void zr_sock_info_t::set_sock_info(int32_t error_value, socket_r sock, int32_t type_value, int32_t need_login_value,
                                   const char* reply_text) {
    error = error_value;
    socket = sock ? retained<socket_r>(sock) : retained<socket_r>();
    type = type_value;
    need_login = need_login_value;
    reply = reply_text ? reply_text : "";
}

void zr_sock_info_t::set_sock_info(const zr_sock_info_t& other, callback_t cb) {
    if (&other != this) {
        error = other.error;
        socket = other.socket;
        type = other.type;
        need_login = other.need_login;
        reply = other.reply;
    }
    // The callback is replaced even when `other` is this same record.
    callback = std::move(cb);
}

}  // namespace authenticate
