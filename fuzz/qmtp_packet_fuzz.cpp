// Frame reader of the messaging connection and the field reader over a received body: bytes
// arrive in pieces of any size, packets are cut out, unscrambled and read field by field.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "messaging/net_settings.h"
#include "messaging/qmtp_socket.h"

using namespace Corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const NetSettings settings = netSettings();
    // A small limit some of the time, so that the "too large" path is reached with small inputs.
    const std::uint32_t maxPacket = in.ConsumeBool() ? settings.maxPacketSize : in.ConsumeIntegralInRange<std::uint32_t>(0, 64);
    CRingBuffer ring;
    while (in.remaining_bytes() > 0) {
        const std::size_t piece = in.ConsumeIntegralInRange<std::size_t>(1, 4096);
        std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(piece);
        if (bytes.empty()) break;  // the connection never hands over an empty read
        if (!ring.Write(bytes.data(), bytes.size())) ring.Clear();
        for (;;) {
            std::unique_ptr<QmtpPacket> packet;
            std::uint16_t partial = 0;
            const int r = qmtp_read_packet(ring, packet, partial, maxPacket, settings.scramble);
            if (r < 0) {
                ring.Clear();
                break;
            }
            if (r == 0) break;
            if (!packet) __builtin_trap();  // a complete packet was promised
            if (packet->length && !packet->data) __builtin_trap();
            if (packet->length) qmtp_payload_xor(packet->data.get(), packet->length, settings.scramble);
            CPacketReader reader(packet->data.get(), packet->length);
            // The reads the session makes, in an order the input picks.
            for (int i = 0; i < 8 && reader.Remaining() > 0; ++i) {
                switch (packet->type & 3) {
                case 0: (void)reader.ReadU16(); break;
                case 1: (void)reader.ReadU32(); break;
                case 2: {
                    auto text = reader.ReadString();
                    if (text && text->empty()) __builtin_trap();  // an empty text reads as absent
                    break;
                }
                default: {
                    const std::size_t n = reader.Remaining();
                    const std::uint8_t* p = reader.Take(n);
                    volatile std::uint8_t sink = 0;
                    for (std::size_t k = 0; k < n; ++k) sink = sink ^ p[k];
                    break;
                }
                }
                packet->type >>= 1;
            }
        }
    }
    return 0;
}
