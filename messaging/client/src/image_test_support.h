// Test helpers for JPEG output: the IJG quality a file was written with,
// read back from its luminance quantisation table.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <array>
#include <cstdlib>
#include <numeric>

namespace qx::test {

// The first 8-bit quantisation table of a JPEG, or empty.
inline std::array<int, 64> firstQuantTable(const QByteArray& jpeg, bool* found) {
    std::array<int, 64> table{};
    *found = false;
    qsizetype i = 2;
    while (i + 4 <= jpeg.size()) {
        if (std::uint8_t(jpeg[i]) != 0xFF) return table;
        const int marker = std::uint8_t(jpeg[i + 1]);
        const int length = (std::uint8_t(jpeg[i + 2]) << 8) | std::uint8_t(jpeg[i + 3]);
        if (marker == 0xDB && i + 5 + 64 <= jpeg.size() && (std::uint8_t(jpeg[i + 4]) >> 4) == 0) {
            for (int k = 0; k < 64; ++k) table[k] = std::uint8_t(jpeg[i + 5 + k]);
            *found = true;
            return table;
        }
        i += 2 + length;
    }
    return table;
}

// The IJG quality (1..100) whose scaled luminance table matches best; the
// table sum does not depend on the zig-zag order.
inline int estimateJpegQuality(const QByteArray& jpeg) {
    static const int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                  14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                  18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    bool found = false;
    const auto table = firstQuantTable(jpeg, &found);
    if (!found) return -1;
    const int actual = std::accumulate(table.begin(), table.end(), 0);
    int best = -1, bestDiff = 1 << 30;
    for (int q = 1; q <= 100; ++q) {
        const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
        int sum = 0;
        for (int s : kLuma) sum += std::clamp((s * scale + 50) / 100, 1, 255);
        if (std::abs(sum - actual) < bestDiff) {
            bestDiff = std::abs(sum - actual);
            best = q;
        }
    }
    return best;
}

// A picture with some detail (JPEG sizes then depend on the quality).
inline QImage testPicture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb((x * 7 + y) & 255, (x * y) & 255, (y * 13) & 255));
    return image;
}

}  // namespace qx::test
