// Device protocol framing: the message header, its byte order and validity,
// the classification of codes and the matching of messages to commands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace net {

// The header as held in memory, host byte order. `serial` travels only in
// protocol 2 and is 0 in protocol 1.
struct net_port_header_t {
    uint32_t code = 0;
    uint32_t length = 0;
    uint32_t status = 0;
    uint32_t serial = 0;
};

// Room a port leaves in front of every body it receives on the protocol whose
// media messages carry no frame header (protocol 1): a frame record's 16-byte
// header is put there, in front of the bytes, instead of copying the frame
// into a new block.
inline constexpr size_t frame_header_room = 16;

}  // namespace net

// Message codes (low 16 bits) used by the kit.
namespace device_code {
constexpr uint32_t reply_flag = 0x80000000u;
constexpr uint32_t open_video = 0x0101;
constexpr uint32_t video_data = 0x0102;
constexpr uint32_t close_video = 0x0103;
constexpr uint32_t key_frame = 0x0104;
constexpr uint32_t open_audio = 0x0201;
constexpr uint32_t audio_data = 0x0202;
constexpr uint32_t close_audio = 0x0203;
constexpr uint32_t open_talk = 0x0301;
constexpr uint32_t talk_data = 0x0302;
constexpr uint32_t close_talk = 0x0303;
constexpr uint32_t device_info = 0x0502;
constexpr uint32_t login = 0x060D;
constexpr uint32_t heartbeat = 0x0A01;
// Largest body a header may announce.
constexpr uint32_t max_body = 0x1000000u;
}  // namespace device_code

// Protocol 1: 12-byte header, messages tied to commands by code.
struct zr_v1_protocol {
    static constexpr size_t header_size() { return 12; }
    // Converts the four fields between wire (big-endian) and host order in place.
    static void transfer_in(net::net_port_header_t& h);
    static void transfer_out(net::net_port_header_t& h);
    [[nodiscard]] static bool is_bad_header(const net::net_port_header_t& h);
    static bool is_request_command(uint32_t code);
    static bool is_longlive_command(uint32_t code);
    static bool match_command(uint32_t in_serial, uint32_t in_code, uint32_t cmd_serial, uint32_t cmd_code);

    // Wire form helpers: write the first header_size() bytes of h (host order) and read them back.
    static void write_header(const net::net_port_header_t& h, uint8_t* out, size_t header_size);
    [[nodiscard]] static net::net_port_header_t read_header(const uint8_t* in, size_t header_size);
};

// Protocol 2: 16-byte header with a serial; messages tied to commands by serial alone.
struct zr_v2_protocol {
    static constexpr size_t header_size() { return 16; }
    static void transfer_in(net::net_port_header_t& h) { zr_v1_protocol::transfer_in(h); }
    static void transfer_out(net::net_port_header_t& h) { zr_v1_protocol::transfer_out(h); }
    static bool is_bad_header(const net::net_port_header_t& h) { return zr_v1_protocol::is_bad_header(h); }
    static bool is_request_command(uint32_t code) { return zr_v1_protocol::is_request_command(code); }
    static bool is_longlive_command(uint32_t code) { return zr_v1_protocol::is_longlive_command(code); }
    static bool match_command(uint32_t in_serial, uint32_t in_code, uint32_t cmd_serial, uint32_t cmd_code);
};
