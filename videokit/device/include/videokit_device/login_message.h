// The login message: local time text, credential digest and the XML message.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "videokit_device/records.h"
#include <cstdint>

// Writes the local time read once from `clock` (the settings' clock when null)
// as 14 digits "YYYYMMDDhhmmss" into `buf` (bounded by `size`); returns buf.
char* format_login_time(char* buf, size_t size);
char* format_login_time(char* buf, size_t size, std::time_t now);

// Writes 32 lower-case hex digits and a terminator into `out` (33 bytes):
// MD5 of word + time + first + second, any of the three texts may be null.
// The input is hashed piece by piece, so long credentials cannot overflow anything.
void make_login_digest(char* out, const char* first, const char* second, const char* time_text);
void make_login_digest(char* out, const char* first, const char* second, const char* time_text,
                       const std::string& word);

// The printed login message (without a terminating zero) for `info`, with the
// time read once from the settings' clock.
std::string build_login_message(const auth_info_t& info);
// The same with an explicit time and digest word (tests).
std::string build_login_message(const auth_info_t& info, std::time_t now, const std::string& word);

// Reading the device's answer to the login ------------------------------------------------

// Longest login reply body: it must fit a 512-byte buffer with its terminator.
constexpr uint32_t max_login_reply_body = 511;

// The reply used when the device answers with a bare header (announces protocol 1).
const char* default_login_reply();

// What a login reply header means: 0 when the body (of header.length bytes, possibly
// none) is to be read next; 0x40900103 when the device refused the login; 0x40900105
// when the announced body does not fit the reply buffer. Both failures end the login
// and close the connection. The header is in host order.
[[nodiscard]] uint32_t check_login_reply_header(const authenticate::zr_protocol_header_t& header);

struct login_result_t {
    uint32_t status = 0;  // 0, or 0x40900105 for an empty answer
    int version = 0;      // 1 or 2 when status is 0
};

// Reads the protocol version from a login reply body of `length` bytes (0: the
// default reply). No "Ver" element, or one whose text (without one pair of
// enclosing double quotes) starts with '1' or is empty, gives version 1; any
// other text gives 2. A body whose first byte is zero is an empty answer.
[[nodiscard]] login_result_t parse_login_reply(const char* body, size_t length);
