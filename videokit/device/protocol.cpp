/*
 * Handles headers of two device protocol versions. Version 1 headers are four 32-bit fields, code,
 * length, status and serial, in big-endian order; zr_v1_protocol converts them, rejects bad ones,
 * classifies codes and matches replies to commands by code kind, while zr_v2_protocol matches by
 * serial alone.
 */
#include "videokit_device/protocol.h"

namespace {

uint32_t swap32(uint32_t v) {
    return __builtin_bswap32(v);
}

// Codes whose low 16 bits are one of these kinds are never treated as requests.
bool is_data_kind(uint32_t kind) {
    switch (kind) {
    case 0x0102: case 0x0202: case 0x060C: case 0x0703: case 0x0704: case 0x0804: case 0x1002:
        return true;
    default:
        return false;
    }
}

// The command code an incoming kind also belongs to in protocol 1, or 0.
uint32_t extra_match(uint32_t kind) {
    switch (kind) {
    case 0x0102: case 0x0103: case 0x0104:
        return 0x0101;
    case 0x0202: case 0x0203:
        return 0x0201;
    case 0x0303:
        return 0x0301;
    case 0x060C:
        return 0x1213;
    case 0x0703: case 0x0704: case 0x0705: case 0x0707: case 0x0708: case 0x0709: case 0x0710:
        return 0x0702;
    case 0x0804:
        return 0x0803;
    case 0x1002:
        return 0x1001;
    case 0x1105: case 0x1106: case 0x1107:
        return 0x1104;
    default:
        return 0;
    }
}

}  // namespace

void zr_v1_protocol::transfer_in(net::net_port_header_t& h) {
    // The wire is big-endian, so only a little-endian host swaps, and the same swap converts back,
    // which is why transfer_out reuses it.
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        h.code = swap32(h.code);
        h.length = swap32(h.length);
        h.status = swap32(h.status);
        h.serial = swap32(h.serial);
    }
}

void zr_v1_protocol::transfer_out(net::net_port_header_t& h) {
    transfer_in(h);
}

bool zr_v1_protocol::is_bad_header(const net::net_port_header_t& h) {
    // A header is bad if any of bits 24 to 30 of the code is set or its length exceeds the body
    // limit; bit 31 is allowed.
    return (h.code & 0x7F000000u) != 0 || h.length > device_code::max_body;
}

bool zr_v1_protocol::is_request_command(uint32_t code) {
    if (is_data_kind(code & 0xFFFFu)) return false;
    // Otherwise the top bit decides: clear means a request.
    return (code & 0x80000000u) == 0;
}

bool zr_v1_protocol::is_longlive_command(uint32_t code) {
    // Only the low 16 bits count, so flags in the top bits do not change the answer.
    switch (code & 0xFFFFu) {
    case 0x0101: case 0x0201: case 0x0301: case 0x0702: case 0x0803: case 0x1001: case 0x1213:
        return true;
    default:
        return false;
    }
}

// Matches by kind, ignoring serials: an incoming 0x0103 answers command 0x0101 through
// extra_match.
bool zr_v1_protocol::match_command(uint32_t, uint32_t in_code, uint32_t, uint32_t cmd_code) {
    uint32_t kind = in_code & 0xFFFFu;
    if (kind == cmd_code) return true;
    uint32_t extra = extra_match(kind);
    return extra != 0 && extra == cmd_code;
}

bool zr_v2_protocol::match_command(uint32_t in_serial, uint32_t, uint32_t cmd_serial, uint32_t) {
    return in_serial == cmd_serial;
}

// Writes each field high byte first; a header_size under 16 writes only the whole fields that fit,
// so 8 bytes writes code and length.
void zr_v1_protocol::write_header(const net::net_port_header_t& h, uint8_t* out, size_t header_size) {
    const uint32_t f[4] = {h.code, h.length, h.status, h.serial};
    for (size_t i = 0; i < header_size / 4 && i < 4; ++i) {
        out[4 * i] = static_cast<uint8_t>(f[i] >> 24);
        out[4 * i + 1] = static_cast<uint8_t>(f[i] >> 16);
        out[4 * i + 2] = static_cast<uint8_t>(f[i] >> 8);
        out[4 * i + 3] = static_cast<uint8_t>(f[i]);
    }
}

// Fields past header_size read as 0.
net::net_port_header_t zr_v1_protocol::read_header(const uint8_t* in, size_t header_size) {
    uint32_t f[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < header_size / 4 && i < 4; ++i)
        f[i] = (uint32_t(in[4 * i]) << 24) | (uint32_t(in[4 * i + 1]) << 16) | (uint32_t(in[4 * i + 2]) << 8) |
               uint32_t(in[4 * i + 3]);
    return net::net_port_header_t{f[0], f[1], f[2], f[3]};
}
