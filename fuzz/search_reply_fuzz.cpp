// LAN search replies: one datagram as received (not terminated), read into the packed record the
// search hands out. Every text field must come out terminated inside its bounds.
#include <cstdint>
#include <cstring>

#include "videokit_utility/device_search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    _DEVICE_SEARCH_RES_INL rec;
    std::memset(&rec, 0, sizeof rec);
    const int rc = search_parse_reply(reinterpret_cast<const char*>(data), size, &rec);
    if (rc != 0 && rc != 1) __builtin_trap();
    auto terminated = [](const char* field, std::size_t n) { return ::strnlen(field, n) < n; };
    if (!terminated(rec.IP, sizeof rec.IP) || !terminated(rec.DevName, sizeof rec.DevName) ||
        !terminated(rec.DevType, sizeof rec.DevType) || !terminated(rec.SN, sizeof rec.SN) ||
        !terminated(rec.Mac, sizeof rec.Mac) || !terminated(rec.WifiMac, sizeof rec.WifiMac) ||
        !terminated(rec.Lot, sizeof rec.Lot) || !terminated(rec.Ver, sizeof rec.Ver) ||
        !terminated(rec.MUrl, sizeof rec.MUrl) || !terminated(rec.Upnp, sizeof rec.Upnp) ||
        !terminated(rec.ChannelName, sizeof rec.ChannelName) || !terminated(rec.DevKey, sizeof rec.DevKey))
        __builtin_trap();
    return 0;
}
