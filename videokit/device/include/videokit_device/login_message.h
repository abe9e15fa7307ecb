// The login message: local time text, credential digest and the XML message.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "videokit_device/records.h"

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
