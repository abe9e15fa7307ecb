// The media transfers' HTTP answer parser fed in pieces whose sizes come from the input, the
// address split and the bounds the parser promises: the body never runs past the announced total
// nor past the cap, and a partial answer always continues the kept bytes.
#include <cstdint>
#include <string>

#include "messaging/http_transfer.h"

using namespace Corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::int64_t preloaded = data[0] * 7;
    const std::size_t piece = 1 + data[1] % 64;
    const std::string answer(reinterpret_cast<const char*>(data) + 2, size - 2);
    constexpr std::int64_t kCap = 1 << 20;
    CHttpResponse r(preloaded, kCap);
    std::int64_t bodyBytes = 0;
    for (std::size_t i = 0; i < answer.size(); i += piece) {
        if (!r.Feed(answer.data() + i, std::min(piece, answer.size() - i))) break;
        bodyBytes += static_cast<std::int64_t>(r.TakeBody().size());
    }
    if (r.Total() > kCap || (r.Total() > 0 && r.Received() > r.Total())) __builtin_trap();
    if (r.Received() != r.Offset() + bodyBytes) __builtin_trap();
    if (r.Status() == 206 && r.Error().empty() && r.HeadersComplete() && r.Offset() != preloaded) __builtin_trap();
    (void)r.Header("Accept-Ranges");

    MediaAddress address;
    if (parseMediaAddress(answer, address)) {
        if (address.host.empty() || address.path.empty() || address.path[0] != '/') __builtin_trap();
        if (address.port < 1 || address.port > 65535) __builtin_trap();
    }
    return 0;
}
