// Records of the live media commands and the device information reply, and the
// pure functions that build their bodies, read their replies and package frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "videokit_device/protocol.h"

#pragma pack(push, 4)
// 16-byte frame header in host byte order (little-endian), at the start of the
// frame bytes and, on protocol 2, of the device's data message.
struct PROTO_FRAME_HEAD_ {
    uint16_t channel;
    uint16_t media_kind;   // 1 video, 4 audio
    uint16_t stream_type;  // audio: 0
    uint16_t frame_type;
    uint64_t time_ms;      // milliseconds since 1970
};

// One media frame. `length` has two meanings, by direction:
//  - frames the kit hands out (live video and audio): the number of bytes at
//    `data`, the 16-byte frame header included;
//  - talk-back frames given to the kit: the payload length alone; on protocol 2
//    the record's header is sent in front of it (message length = length + 16).
// A record handed out is valid only during the call that receives it.
struct PROTO_FRAME_DATA_ {
    PROTO_FRAME_HEAD_ head;
    uint32_t length;
    void* data;
};
#pragma pack(pop)

static_assert(sizeof(PROTO_FRAME_HEAD_) == 16);
static_assert(sizeof(void*) != 8 || sizeof(PROTO_FRAME_DATA_) == 28);

struct PROTO_OPEN_RTV_REQ_ {
    int32_t channel;
    int32_t stream_type;
    int32_t video_type;
};

struct PROTO_OPEN_RTV_RESP_ {
    int32_t channel;
    int32_t encoding;
    int32_t image_width;
    int32_t image_height;
    int32_t fps;
    int32_t gop_size;
};

struct PROTO_OPEN_RTA_REQ_ {
    int32_t channel;
};

struct PROTO_OPEN_RTA_RESP_ {
    int32_t channel;
    int32_t type;
    int32_t sample;
    int32_t audio_channel;
};

struct PROTO_TALK_REQ_ {
    int32_t channel;
    int32_t type;
    int32_t sample;
    int32_t audio_channel;
};

#pragma pack(push, 1)
struct PROTO_CHANNEL_CAP_ {
    uint8_t video_support;
    char video_name[260];
    uint8_t audio_support;
    int32_t audio_type;
    int32_t audio_sample;
    int32_t audio_channel;
    uint8_t talk_support;
    uint8_t ptz_support;
    char channel_name[260];
};

// Device information. Copying moves the ownership of `channels` to the copy.
struct PROTO_DEV_INFO_RESP_ {
    char dev_name[260];
    char dev_type[64];
    char sn[14];
    uint32_t total_channel;
    PROTO_CHANNEL_CAP_** channels;
    int32_t alarm_in_count;
    int32_t alarm_out_count;
    int32_t sensor;
    int32_t audio_mix;
    uint8_t moved;

    PROTO_DEV_INFO_RESP_();
    PROTO_DEV_INFO_RESP_(const PROTO_DEV_INFO_RESP_& o);
    PROTO_DEV_INFO_RESP_& operator=(const PROTO_DEV_INFO_RESP_& o);
    ~PROTO_DEV_INFO_RESP_();
};
#pragma pack(pop)

// Most channels a device information reply may describe; larger counts are clamped.
constexpr uint32_t max_device_channels = 256;

// Request bodies, printed XML followed by the terminating zero byte.
std::string make_open_video_body(const PROTO_OPEN_RTV_REQ_& req);
std::string make_key_frame_body(int32_t channel, int32_t stream_type);
std::string make_open_audio_body(int32_t channel);
std::string make_talk_body(const PROTO_TALK_REQ_& req);
// The fixed device information request (104 characters and the zero byte).
std::string make_device_info_body();

// Reply bodies (zero-terminated text; null or unparsable gives zeros).
void parse_open_video_reply(const char* text, PROTO_OPEN_RTV_RESP_* out);
void parse_open_audio_reply(const char* text, PROTO_OPEN_RTA_RESP_* out);
// Fills `out` (which must own no table) from a device information reply.
void parse_device_info_reply(const char* text, PROTO_DEV_INFO_RESP_& out);

// Builds the frame record for one data message. With no body the record stays
// zero and true is returned. On protocol 1 (serial 0) the kit builds the header:
// in `room_in_front` when given (16 writable bytes just in front of the body,
// see net::frame_header_room), so the record points there and nothing is
// copied; otherwise in a new block returned through `block`. On protocol 2 the
// record points at the body itself. A protocol-2 body shorter than the frame
// header gives false.
[[nodiscard]] bool package_frame(const net::net_port_header_t& header, const uint8_t* body, size_t length,
                   uint16_t media_kind, uint16_t channel, uint16_t stream_type, uint64_t now_ms,
                   PROTO_FRAME_DATA_& record, std::unique_ptr<uint8_t[]>& block,
                   uint8_t* room_in_front = nullptr);
// Audio records get frame type 5 for 176- and 336-byte frames, else 6 (the
// header bytes at `data` keep their value).
void set_audio_frame_type(PROTO_FRAME_DATA_& record);

// Milliseconds since 1970.
uint64_t system_milliseconds();
