// Frame records built from the device's data messages, on both protocols: protocol 1 (no serial)
// gets a header block of the kit's, protocol 2 carries the frame header in the body.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "videokit_device/command.h"
#include "videokit_device/media_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    net::net_port_header_t header;
    header.code = in.ConsumeBool() ? device_code::video_data : device_code::audio_data;
    header.status = in.ConsumeIntegral<std::uint32_t>();
    header.serial = in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::uint32_t>();
    const std::uint16_t kind = header.code == device_code::video_data ? 1 : 4;
    const std::uint16_t channel = in.ConsumeIntegral<std::uint16_t>();
    const std::uint16_t stream = in.ConsumeIntegral<std::uint16_t>();
    const std::vector<std::uint8_t> bytes = in.ConsumeRemainingBytes<std::uint8_t>();
    auto body = net::device_body::from(bytes.data(), bytes.size());
    header.length = static_cast<std::uint32_t>(body->size());

    PROTO_FRAME_DATA_ record;
    std::unique_ptr<std::uint8_t[]> block;
    const bool ok = package_frame(header, body->size() ? body->data() : nullptr, body->size(), kind, channel, stream,
                                  1700000000000ull, record, block);
    if (!ok) return 0;
    if (kind == 4) set_audio_frame_type(record);
    if (record.length == 0) return 0;
    if (!record.data) __builtin_trap();
    // Every byte the record hands out is readable, and begins with the frame header.
    if (record.length < sizeof(PROTO_FRAME_HEAD_)) __builtin_trap();
    volatile std::uint8_t sink = 0;
    const auto* p = static_cast<const std::uint8_t*>(record.data);
    for (std::uint32_t i = 0; i < record.length; ++i) sink = sink ^ p[i];
    return 0;
}
