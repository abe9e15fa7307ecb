// The camera peer's own framing helpers and digest.
#pragma once

#include <cstdint>
#include <string>

namespace peers::camera::wire {

// OR-ed onto a request code to form the code of its reply, as the relay does for the login.
constexpr uint32_t kReplyFlag = 0x80000000u;
constexpr uint32_t kMaxBody = 0x1000000u;

inline void put_be32(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// Reverses put_be32; the caller must supply 4 readable bytes.
inline uint32_t get_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Low byte first, unlike the big-endian header fields.
inline void put_le16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}

inline void put_le64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Header of `header_size` bytes (12 or 16) followed by the body.
inline std::string message(int header_size, uint32_t code, uint32_t status, uint32_t serial,
                           const std::string& body) {
    // Header fields, each big-endian: code, body length, status, and then the serial only when
    // header_size is 16; any other size gives a 12-byte header. An empty-body refusal is therefore
    // exactly 12 bytes.
    std::string out;
    out.reserve(static_cast<size_t>(header_size) + body.size());
    put_be32(out, code);
    put_be32(out, static_cast<uint32_t>(body.size()));
    put_be32(out, status);
    if (header_size == 16) put_be32(out, serial);
    out += body;
    return out;
}

// 16-byte media frame header, little-endian.
inline std::string frame_header(uint16_t channel, uint16_t media_kind, uint16_t stream_type,
                                uint16_t frame_type, uint64_t time_ms) {
    // Four 16-bit fields followed by the 64-bit time give 16 bytes.
    std::string h;
    put_le16(h, channel);
    put_le16(h, media_kind);
    put_le16(h, stream_type);
    put_le16(h, frame_type);
    put_le64(h, time_ms);
    return h;
}

// Lower-case hex MD5 of the text.
std::string md5_hex(const std::string& text);

}  // namespace peers::camera::wire
