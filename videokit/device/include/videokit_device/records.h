// Plain records that carry one device connection through the login.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "videokit_runtime/callback.h"
#include "videokit_runtime/net.h"

// Login credentials. Zero-filled at construction; secrets are wiped when the
// record is destroyed. Every text is at most one character shorter than its field.
struct auth_info_t {
    char user_name[256];
    char password[50];
    char sn[14];
    char login_key[33];
    char web_url[50];
    char stat_user_name[256];
    int32_t auth_type;

    auth_info_t() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
    auth_info_t(const auth_info_t& o) { std::memcpy(static_cast<void*>(this), &o, sizeof *this); }
    auth_info_t& operator=(const auth_info_t& o) {
        if (this != &o) std::memcpy(static_cast<void*>(this), &o, sizeof *this);
        return *this;
    }
    ~auth_info_t();
};

struct address_entry_t {
    char address[50];
    uint16_t port;
    // An entry is given when its address is not empty.
    bool given() const { return address[0] != '\0'; }
};

// Where and how to reach a device.
struct connect_info_t {
    address_entry_t direct_1;
    address_entry_t direct_2;
    address_entry_t nat_1;
    address_entry_t nat_2;
    address_entry_t relay;
    char sn[14];
    int32_t policy;
    int32_t manager_kind;  // 0 single socket, 1 parallel
    int32_t method_mask;   // bit 0 direct, bit 1 traversal, bit 2 relay

    connect_info_t() {
        std::memset(static_cast<void*>(this), 0, sizeof *this);
        method_mask = 7;
    }
};

// Copies `text` into a fixed field: the whole field is cleared first, so a
// shorter text leaves nothing of the previous one. A text that would not leave
// room for its terminator (or a null text) is refused and the field is left as it was.
bool copy_text_field(char* field, size_t field_size, const char* text);

template <size_t N>
bool copy_text_field(char (&field)[N], const char* text) {
    return copy_text_field(field, N, text);
}

// Overwrites memory that held a secret so that the compiler cannot drop the write.
void wipe_secret(void* p, size_t n);

namespace authenticate {

// The 12-byte login header: code, length, status.
struct zr_protocol_header_t {
    uint32_t code = 0;
    uint32_t length = 0;
    uint32_t status = 0;
    // Swaps each word between host order and big-endian (its own inverse).
    void transfer() {
        if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
            code = __builtin_bswap32(code);
            length = __builtin_bswap32(length);
            status = __builtin_bswap32(status);
        }
    }
};

// One connect result, handed from a connect manager to the login. The record
// holds one reference to a connected socket (none after a failed attempt) and
// releases it when destroyed; it never closes the socket.
struct zr_sock_info_t {
    using callback_t = bas::callback<void(int, retained<socket_r>, int, int, int)>;

    int32_t error = 0;        // 0 when the connection was made, else the attempt's error
    retained<socket_r> socket;  // the connected socket, or empty
    int32_t type = 0;         // 1 direct, 2 NAT traversal, 3 relay
    int32_t need_login = 0;   // 1: the login is still to be sent; 0: `reply` holds the relay's answer
    callback_t callback;      // where the login outcome of this result goes
    std::string reply;        // login reply received by the relay path, else empty

    zr_sock_info_t() = default;
    zr_sock_info_t(const zr_sock_info_t&) = delete;
    zr_sock_info_t& operator=(const zr_sock_info_t&) = delete;

    // Fills the five data fields; a valid socket gets one reference of its own
    // (the previous one is released) and a null reply leaves `reply` empty.
    void set_sock_info(int32_t error, socket_r socket, int32_t type, int32_t need_login, const char* reply = nullptr);
    // Copies the five data fields of `other` (nothing when it is this record) and
    // then replaces `callback`.
    void set_sock_info(const zr_sock_info_t& other, callback_t callback);
};

}  // namespace authenticate
