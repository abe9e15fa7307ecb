// Device addresses from the video platform's device records, as the C boundary splits them before
// a connection: an accepted text yields a short host without blanks and a non-zero port that the
// text spells in decimal at its end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "videokit_media/zr_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at the first zero by the parser
    std::string host;
    std::uint16_t port = 0;
    if (!zr::parse_device_uri(text.c_str(), host, port)) return 0;
    const std::string seen(text.c_str());
    if (host.empty() || host.size() > 49 || port == 0) std::abort();
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ') std::abort();
    if (seen.find(host) == std::string::npos) std::abort();
    const std::string tail = ":" + std::to_string(port);
    if (seen.size() < tail.size() || seen.compare(seen.size() - tail.size(), tail.size(), tail) != 0) {
        // Leading zeros are allowed in the port ("a:0080").
        const size_t colon = seen.rfind(':');
        if (colon == std::string::npos || std::atoi(seen.c_str() + colon + 1) != port) std::abort();
    }
    return 0;
}
