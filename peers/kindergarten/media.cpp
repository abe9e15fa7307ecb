// Pictures of the media storage: demo pictures drawn on demand, resized variants.
#include "peer_internal.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>
#include <functional>

namespace peers::kindergarten::detail {

namespace {

// Returns an empty string when Qt has no writer for the format or saving fails. A quality of -1
// keeps the writer's default.
std::string encode(const QImage& image, const char* format, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) return {};
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}

// JPEG when the image plugin is there, PNG otherwise (built into Qt).
std::pair<std::string, std::string> encodeBest(const QImage& image) {
    // An empty result means no JPEG writer is available, so the image falls back to PNG.
    std::string jpeg = encode(image, "JPG", 85);
    if (!jpeg.empty()) return {jpeg, "image/jpeg"};
    return {encode(image, "PNG", -1), "image/png"};
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string makeDemoImage(const std::string& key, int width, int height) {
    // A picture that differs per key: two hues from the key's hash, a few shapes.
    size_t h = std::hash<std::string>{}(key);
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromHsv(static_cast<int>(h % 360), 90, 240));
    gradient.setColorAt(1, QColor::fromHsv(static_cast<int>((h / 360) % 360), 140, 200));
    p.fillRect(image.rect(), gradient);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        // Each of the four circles reads the hash shifted by a further 8 bits. For a width of 400
        // the radius is 40 plus 0 to 100, and the centre lies inside the image.
        size_t v = h >> (i * 8);
        p.setBrush(QColor::fromHsv(static_cast<int>((v * 37) % 360), 160, 250, 170));
        int r = static_cast<int>(width / 10 + v % static_cast<size_t>(width / 4 + 1));
        int x = static_cast<int>((v / 7) % static_cast<size_t>(width));
        int y = static_cast<int>((v / 13) % static_cast<size_t>(height));
        p.drawEllipse(QPoint(x, y), r, r);
    }
    p.end();
    return encodeBest(image).first;
}

std::optional<std::pair<std::string, std::string>> resizedImage(const std::string& bytes, const std::string& query) {
    // "imageView2/<mode>/w/<W>/h/<H>", as the clients append it.
    int mode = -1, w = 0, h = 0;
    char extra = 0;
    // Exactly three conversions are required. Trailing text fills the fourth %c field and makes
    // the count 4, so "imageView2/1/w/200/h/100/format/webp" is rejected.
    if (std::sscanf(query.c_str(), "imageView2/%d/w/%d/h/%d%c", &mode, &w, &h, &extra) != 3) return std::nullopt;
    // Modes 0 to 5 are accepted, with each side from 1 to 4096.
    if (mode < 0 || mode > 5 || w <= 0 || h <= 0 || w > 4096 || h > 4096) return std::nullopt;
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())))
        return std::nullopt;
    QImage out;
    if (mode == 1) {
        // Cover the box, then cut its middle.
        QImage covered = image.scaled(w, h, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // For example, a 400x200 picture in a 100x100 box is scaled to 200x100, then cut from
        // x=50.
        out = covered.copy((covered.width() - w) / 2, (covered.height() - h) / 2, w, h);
    } else if (image.width() > w || image.height() > h) {
        // Fit inside the box, never enlarge.
        out = image.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else {
        out = image;
    }
    // The result is always re-encoded, so a PNG original may come back as JPEG.
    auto encoded = encodeBest(out);
    if (encoded.first.empty()) return std::nullopt;
    return encoded;
}

std::string sniffContentType(const std::string& key, const std::string& bytes) {
    // Leading magic bytes are checked first. The key's file extension decides only when none of
    // them match, and anything else is served as application/octet-stream.
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8)
        return "image/jpeg";
    if (bytes.rfind("\x89PNG", 0) == 0) return "image/png";
    if (bytes.rfind("GIF8", 0) == 0) return "image/gif";
    // MP4 files carry "ftyp" at byte offset 4.
    if (bytes.size() > 8 && bytes.compare(4, 4, "ftyp") == 0) return "video/mp4";
    if (endsWith(key, ".jpg") || endsWith(key, ".jpeg")) return "image/jpeg";
    if (endsWith(key, ".mp4")) return "video/mp4";
    return "application/octet-stream";
}

}  // namespace peers::kindergarten::detail
