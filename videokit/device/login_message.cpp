/*
 * Builds and reads the device login exchange. It formats the local time as fourteen digits, hashes
 * the digest word, that time and the credentials into a 32-digit lowercase hex MD5, and writes
 * digest, time, type, serial and the optional statistics fields as XML. The reply's header is
 * checked, and its body gives the protocol version. The overloads without a clock or word take
 * both from a copy of device_settings() and wipe that copy's word afterwards.
 */
#include "videokit_device/login_message.h"

#include <cstdio>
#include <cstring>

#include "videokit_device/md5.h"
#include "videokit_device/settings.h"
#include "videokit_runtime/xml.h"
#include "xml_print.h"

// A null or empty buffer comes back untouched; snprintf cuts a short buffer, so size 8 yields
// "2024030".
char* format_login_time(char* buf, size_t size, std::time_t now) {
    if (!buf || size == 0) return buf;
    std::tm tm{};
    localtime_r(&now, &tm);
    std::snprintf(buf, size, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
    return buf;
}

char* format_login_time(char* buf, size_t size) {
    device_settings_t s = device_settings();
    // An empty login_clock falls back to the system clock.
    std::time_t now = s.login_clock ? s.login_clock() : std::time(nullptr);
    return format_login_time(buf, size, now);
}

// The four parts are hashed back to back with no separator, so only their joined text counts; a
// null part adds nothing. `out` must hold 33 bytes.
void make_login_digest(char* out, const char* first, const char* second, const char* time_text,
                       const std::string& word) {
    CMD5Crypt md5;
    auto add = [&](const char* t) {
        if (t) md5.Update(reinterpret_cast<const unsigned char*>(t), std::strlen(t));
    };
    add(word.c_str());
    add(time_text);
    add(first);
    add(second);
    unsigned char d[16];
    md5.Final(d);
    static const char* digits = "0123456789abcdef";
    // Each byte gives two digits, high nibble first: 0xaf becomes "af".
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = digits[d[i] >> 4];
        out[2 * i + 1] = digits[d[i] & 15];
    }
    out[32] = '\0';
    wipe_secret(d, sizeof d);
}

void make_login_digest(char* out, const char* first, const char* second, const char* time_text) {
    device_settings_t s = device_settings();
    make_login_digest(out, first, second, time_text, s.digest_word);
    wipe_secret(s.digest_word.data(), s.digest_word.size());
}

std::string build_login_message(const auth_info_t& info, std::time_t now, const std::string& word) {
    char digest[40] = {};
    char time_text[40] = {};
    format_login_time(time_text, sizeof time_text, now);
    // A non-empty login key replaces user name and password in the digest, even when those are
    // set.
    if (info.login_key[0] != '\0')
        make_login_digest(digest, info.login_key, nullptr, time_text, word);
    else
        make_login_digest(digest, info.user_name, info.password, time_text, word);

    xml_writer w;
    w.child("Authentication", digest);
    w.child("Time", time_text);
    w.child("Type", std::to_string(info.auth_type));
    // strnlen keeps the read inside the field even if it lacks a terminator.
    w.child("Sn", std::string(info.sn, strnlen(info.sn, sizeof info.sn)));
    w.child("Ver", "2.0");
    if (info.stat_user_name[0])
        w.child("UserName", std::string(info.stat_user_name, strnlen(info.stat_user_name, sizeof info.stat_user_name)));
    if (info.web_url[0]) w.child("WebUrl", std::string(info.web_url, strnlen(info.web_url, sizeof info.web_url)));
    std::string text = w.print();
    // Only the local buffer is wiped; the returned text still carries the digest.
    wipe_secret(digest, sizeof digest);
    return text;
}

std::string build_login_message(const auth_info_t& info) {
    device_settings_t s = device_settings();
    std::time_t now = s.login_clock ? s.login_clock() : std::time(nullptr);
    std::string text = build_login_message(info, now, s.digest_word);
    wipe_secret(s.digest_word.data(), s.digest_word.size());
    return text;
}

const char* default_login_reply() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?> \t\t\t\t<Message> \t\t\t\t<UserName>\"xxx\"</UserName> "
           "\t\t\t\t<UserType>0</UserType> \t\t\t\t<Ver>\"1.0\"</Ver> \t\t\t\t</Message>";
}

uint32_t check_login_reply_header(const authenticate::zr_protocol_header_t& header) {
    // Status is checked first, so a failed status with an oversized length still yields
    // 0x40900103.
    if (header.status != 0) return 0x40900103u;
    if (header.length > max_login_reply_body) return 0x40900105u;
    return 0;
}

login_result_t parse_login_reply(const char* body, size_t length) {
    login_result_t r;
    std::string text;
    if (length == 0) {
        text = default_login_reply();
    } else {
        // A non-zero length whose body is null or starts with a NUL is refused with 0x40900105.
        if (!body || body[0] == '\0') {
            r.status = 0x40900105u;
            return r;
        }
        // strnlen stops at the first NUL or at `length`, so an unterminated body is never read
        // past its end.
        text.assign(body, strnlen(body, length));
    }
    // The parse result is not checked: a reply that is not XML has no "Ver" and
    // reads as version 1.
    CXml x;
    (void)x.decode(text.c_str());
    r.version = 1;
    if (x.get_root().first_child("Ver")) {
        kit_text v(x.get_string());  // one pair of enclosing quotes removed; null when empty
        // Any non-empty Ver not starting with '1' means version 2: "2.0" and "3" give 2, while
        // "1.1" and an empty Ver give 1.
        if (v && v.get()[0] != '\0' && v.get()[0] != '1') r.version = 2;
    }
    return r;
}
