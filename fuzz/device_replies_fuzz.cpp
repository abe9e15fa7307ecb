// The device's XML replies: device information (with its channel table), and the answers to
// opening live video and audio. Bodies are held as the command port holds them: the bytes
// received, then one zero byte.
#include <cstdint>
#include <cstring>

#include "videokit_device/command.h"
#include "videokit_device/media_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto body = net::device_body::from(data, size);
    const char* text = body->size() ? body->text() : nullptr;

    PROTO_DEV_INFO_RESP_ info;
    parse_device_info_reply(text, info);
    if (info.total_channel > max_device_channels) __builtin_trap();
    if (!info.channels && info.total_channel) __builtin_trap();
    for (std::uint32_t i = 0; info.channels && i < info.total_channel; ++i) {
        if (const PROTO_CHANNEL_CAP_* cap = info.channels[i]) {
            if (::strnlen(cap->video_name, sizeof cap->video_name) == sizeof cap->video_name) __builtin_trap();
            if (::strnlen(cap->channel_name, sizeof cap->channel_name) == sizeof cap->channel_name) __builtin_trap();
        }
    }
    if (::strnlen(info.dev_name, sizeof info.dev_name) == sizeof info.dev_name) __builtin_trap();
    if (::strnlen(info.sn, sizeof info.sn) == sizeof info.sn) __builtin_trap();
    // Copies move the table; each must be freed once.
    PROTO_DEV_INFO_RESP_ copy(info);
    PROTO_DEV_INFO_RESP_ assigned;
    assigned = copy;

    PROTO_OPEN_RTV_RESP_ video;
    parse_open_video_reply(text, &video);
    PROTO_OPEN_RTA_RESP_ audio;
    parse_open_audio_reply(text, &audio);
    return 0;
}
