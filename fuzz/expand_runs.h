// Short inputs that stand for long replies: the byte 0xFF, a length L and a
// count C repeat the last L bytes made so far (C + 1) * 256 more times, so
// that a few bytes make a header field past 64 KiB or thousands of short
// fields. L = 0, or an escape cut short by the input's end, stands for the
// byte 0xFF itself. The result stops at `limit` bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_input {

inline std::string expand_runs(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < size && out.size() < limit; ++i) {
        if (data[i] != 0xFF || i + 2 >= size || data[i + 1] == 0) {
            out += static_cast<char>(data[i]);
            if (data[i] == 0xFF && i + 1 < size && data[i + 1] == 0) ++i;
            continue;
        }
        const std::size_t unit = std::min<std::size_t>(data[i + 1], out.size());
        const std::size_t times = (static_cast<std::size_t>(data[i + 2]) + 1) * 256;
        i += 2;
        if (unit == 0) continue;
        const std::string piece = out.substr(out.size() - unit);
        for (std::size_t k = 0; k < times && out.size() < limit; ++k) out += piece;
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

}  // namespace fuzz_input
