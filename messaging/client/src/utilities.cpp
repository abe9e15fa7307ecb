/*
 * Static helpers grouped by task: Base64 encoding and two decoders that share one symbol loop,
 * image scaling and JPEG compression drawn with QPainter and written through QImageWriter,
 * application directory paths, and a device description. The description comes from a DeviceInfo
 * object kept in a mutex-guarded slot. deviceInfo() installs a Linux default on first use unless
 * setDeviceInfo() has supplied one. The carrier, network, system-version and device-model helpers
 * all read through it, and model identifiers are then mapped through a fixed name table.
 */
#include "qx/utilities.h"

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/Log.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QImageWriter>
#include <QPainter>
#include <QSysInfo>

#include <sys/utsname.h>

#include <array>
#include <cmath>
#include <mutex>

namespace qx {

// ---- Base64 ---------------------------------------------------------------------

namespace {

// The symbol at index v encodes the 6-bit value v; symbolValue is its inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for everything outside the 64 symbols, including '='. Each caller decides whether to
// skip or reject those characters.
int symbolValue(char16_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isAsciiSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Decodes the alphabet symbols of `text`; `skip` says which other characters
// are passed over (any other one fails the whole text).
template <class Skip>
OptData decodeSymbols(const QString& text, Skip skip) {
    QByteArray out;
    // Upper bound: every 4 symbols give 3 bytes, plus room for a partial tail.
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int count = 0;
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        const int v = symbolValue(c);
        // '=' is never treated as an end marker; where the skip predicate accepts it, it is passed
        // over wherever it appears.
        if (v < 0) {
            if (skip(c)) continue;
            return std::nullopt;
        }
        // Each symbol adds 6 bits; after 4 symbols the 24 bits are split into 3 bytes, high byte
        // first.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out.append(static_cast<char>((acc >> 16) & 0xff));
            out.append(static_cast<char>((acc >> 8) & 0xff));
            out.append(static_cast<char>(acc & 0xff));
            acc = 0;
            count = 0;
        }
    }
    // Leftover symbols: one holds only 6 bits and cannot make a byte, so the text fails. Two hold
    // 12 bits whose top 8 form one byte, e.g. values 19 and 16 give 19*64+16 = 1232, and 1232>>4 =
    // 77. Three hold 18 bits, giving two bytes.
    switch (count) {
    case 1: return std::nullopt;
    case 2: out.append(static_cast<char>((acc >> 4) & 0xff)); break;
    case 3:
        out.append(static_cast<char>((acc >> 10) & 0xff));
        out.append(static_cast<char>((acc >> 2) & 0xff));
        break;
    default: break;
    }
    return out;
}

}  // namespace

// Null or empty data gives an empty string. Every 3 bytes become 4 symbols. A 1-byte tail becomes
// 2 symbols plus "==", and a 2-byte tail becomes 3 symbols plus "=". So 4 bytes encode to 8
// characters.
QString QXUtilities::base64EncodedStringFrom(const OptData& data) {
    if (!data || data->isEmpty()) return QString();
    const QByteArray& in = *data;
    QByteArray out;
    // Exact padded length, e.g. (4+2)/3*4 = 8 for 4 bytes.
    out.reserve((in.size() + 2) / 3 * 4);
    qsizetype i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const std::uint32_t n = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8) | std::uint8_t(in[i + 2]);
        out.append(kAlphabet[(n >> 18) & 63]).append(kAlphabet[(n >> 12) & 63]);
        out.append(kAlphabet[(n >> 6) & 63]).append(kAlphabet[n & 63]);
    }
    const qsizetype rest = in.size() - i;
    if (rest == 1) {
        // The missing low bytes count as zero, so the last symbol carries only the tail's
        // remaining bits.
        const std::uint32_t n = std::uint8_t(in[i]) << 16;
        out.append(kAlphabet[(n >> 18) & 63]).append(kAlphabet[(n >> 12) & 63]).append("==");
    } else if (rest == 2) {
        const std::uint32_t n = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8);
        out.append(kAlphabet[(n >> 18) & 63]).append(kAlphabet[(n >> 12) & 63]).append(kAlphabet[(n >> 6) & 63]).append('=');
    }
    return QString::fromLatin1(out);
}

// Strict form: any character above 0x7f rejects the text before decoding. ASCII whitespace and '='
// are skipped anywhere, and any other non-symbol fails.
OptData QXUtilities::dataWithBase64EncodedString(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() > 0x7f) return std::nullopt;
    return decodeSymbols(text, [](char16_t c) { return isAsciiSpace(c) || c == '='; });
}

// Lenient form: every non-symbol character, non-ASCII ones included, is skipped. Only a single
// leftover symbol can make it fail.
OptData QXUtilities::dataWithBase64IgnoringUnknown(const QString& text) {
    return decodeSymbols(text, [](char16_t) { return true; });
}

// ---- images -----------------------------------------------------------------------

namespace {

// Returns a null image for an empty canvas, a null source or a failed allocation. The canvas
// starts transparent, so any part outside `target` stays transparent.
QImage drawInto(QSize canvas, const QImage& source, QRectF target) {
    if (canvas.width() <= 0 || canvas.height() <= 0 || source.isNull()) return QImage();
    QImage out(canvas, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return QImage();
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, source);
    painter.end();
    return out;
}

// Canvas sizes are whole pixels; huge factors are refused rather than
// allocating without bound.
constexpr double kMaxSide = 16384;

// The negated test also catches NaN. Sides below 1 or above kMaxSide give an empty size, which
// drawInto turns into a null image. Fractions are cut off, so 100.7 becomes 100.
QSize canvasSize(double w, double h) {
    if (!(w >= 1 && h >= 1) || w > kMaxSide || h > kMaxSide) return QSize();
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

}  // namespace

// E.g. 300×200 at scale 0.5 gives a 150×100 canvas with the image drawn over all of it. A scale of
// 0 or below gives a null image.
QImage QXUtilities::scaleImage(const QImage& image, float scale) {
    if (image.isNull()) return QImage();
    const QSize size = canvasSize(image.width() * double(scale), image.height() * double(scale));
    return drawInto(size, image, QRectF(QPointF(0, 0), QSizeF(size)));
}

// Keeps the aspect ratio by taking the smaller factor, and the canvas is the rounded scaled size.
// E.g. 400×300 into 200×200 gives factors 0.5 and 0.667, so 200×150.
QImage QXUtilities::imageByScalingAndCropSize(const QImage& image, QSizeF targetSize) {
    if (image.isNull()) return QImage();
    const double fw = targetSize.width() / image.width();
    const double fh = targetSize.height() / image.height();
    const double f = std::min(fw, fh);
    const QSize size = canvasSize(std::round(image.width() * f), std::round(image.height() * f));
    return drawInto(size, image, QRectF(QPointF(0, 0), QSizeF(size)));
}

// The canvas is the requested size. The image is fitted with the smaller factor and centred, with
// offsets truncated to whole pixels. E.g. 400×200 into 100×100 gives factor 0.25, a 100×50 image
// at (0, 25).
QImage QXUtilities::scaleToSize(QSizeF size, const QImage& original) {
    if (original.isNull()) return QImage();
    const float r = std::min(float(size.width()) / float(original.width()), float(size.height()) / float(original.height()));
    const double w = original.width() * double(r);
    const double h = original.height() * double(r);
    const double x = std::trunc((size.width() - w) / 2);
    const double y = std::trunc((size.height() - h) / 2);
    return drawInto(canvasSize(size.width(), size.height()), original, QRectF(x, y, w, h));
}

// Quality is clamped to 0..1 and mapped to the writer's 0..100 scale, e.g. 0.5 becomes 50. A null
// image or a failed write gives empty bytes.
QByteArray QXUtilities::jpegData(const QImage& image, float quality) {
    if (image.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(static_cast<int>(std::lround(std::clamp(double(quality), 0.0, 1.0) * 100.0)));
    // JPEG has no alpha: transparent areas become white, as on the phone.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    if (!writer.write(flat)) return {};
    return bytes;
}

// Encodes at full quality first. If that is over the limit, it encodes once more with quality set
// to the ratio of limit to size. E.g. 200000 bytes against a 50000 limit gives 0.25, i.e. quality
// 25.
QByteArray QXUtilities::compressedImageWithMaxDataLength(const QImage& image, double maxDataLength) {
    const QByteArray full = jpegData(image, 1.0f);
    if (full.size() > maxDataLength && !full.isEmpty())
        return jpegData(image, static_cast<float>(maxDataLength / double(full.size())));
    return full;
}

// Scales to fit targetSize before the size-limited compression.
QByteArray QXUtilities::compressedImageAndScalingSize(const QImage& image, QSizeF targetSize, double maxDataLen) {
    return compressedImageWithMaxDataLength(imageByScalingAndCropSize(image, targetSize), maxDataLen);
}

// An image smaller than the target on both sides is encoded unscaled; otherwise it is fitted
// first. Unlike the other overloads, a null image gives nullopt rather than empty bytes.
OptData QXUtilities::compressedImageAndScalingSize(const QImage& image, QSizeF targetSize, float percent) {
    if (image.isNull()) return std::nullopt;
    if (image.width() < targetSize.width() && image.height() < targetSize.height()) return jpegData(image, percent);
    return jpegData(imageByScalingAndCropSize(image, targetSize), percent);
}

QByteArray QXUtilities::compressedImage(const QImage& image, float percent) { return jpegData(image, percent); }

// ---- directories ---------------------------------------------------------------------

bool QXUtilities::excludeBackupKeyForURL(const QString&) { return false; }

QString QXUtilities::applicationDocumentsDirectory() { return pavo::AppPaths::documentsDirectory(); }

// Only builds the path of a fixed subfolder under the documents directory; nothing is created on
// disk here.
QString QXUtilities::corvDocumentsDirectory() { return applicationDocumentsDirectory() + QStringLiteral("/io.corvane"); }

// Logs the caches path on every call, then appends a fixed subfolder.
QString QXUtilities::corvImageCacheDirectory() {
    const QString caches = pavo::AppPaths::cachesDirectory();
    pavo::Log::info(QStringLiteral("qx"), QStringLiteral("cacheDirectory=%1").arg(caches));
    return caches + QStringLiteral("/Corvane");
}

// ---- device description -----------------------------------------------------------------

namespace {

// Default description. A non-empty PAVO_QX_DEVICE_MODEL overrides the model; otherwise the model
// is uname's machine field, or empty if uname fails.
class LinuxDeviceInfo : public DeviceInfo {
public:
    QString hardwareModelIdentifier() const override {
        const QByteArray setting = qgetenv("PAVO_QX_DEVICE_MODEL");
        if (!setting.isEmpty()) return QString::fromUtf8(setting);
        struct utsname u {};
        if (::uname(&u) != 0) return QString();
        return QString::fromLatin1(u.machine);
    }
    QString systemVersion() const override { return QSysInfo::productVersion(); }
    // Because this returns false, currentNetWork falls through to radioAccessTechnology with this
    // default.
    bool wifiReachable() const override { return false; }
};

// Function-local statics are built on first use; the slot is only read or written while this mutex
// is held.
std::mutex& deviceMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<DeviceInfo>& deviceSlot() {
    static std::shared_ptr<DeviceInfo> info;
    return info;
}

// A hardware identifier paired with the display name returned for it.
struct ModelName {
    const char* identifier;
    const char* name;
};

// Phone identifiers; the desktop's machine names pass through unchanged.
constexpr ModelName kModels[] = {
    {"iPhone1,1", "iPhone 2G (A1203)"},
    {"iPhone1,2", "iPhone 3G (A1241/A1324)"},
    {"iPhone2,1", "iPhone 3GS (A1303/A1325)"},
    {"iPhone3,1", "iPhone 4 (A1332)"},
    {"iPhone3,2", "iPhone 4 (A1332)"},
    {"iPhone3,3", "iPhone 4 (A1349)"},
    {"iPhone4,1", "iPhone 4S (A1387/A1431)"},
    {"iPhone5,1", "iPhone 5 (A1428)"},
    {"iPhone5,2", "iPhone 5 (A1429/A1442)"},
    {"iPhone5,3", "iPhone 5c (A1456/A1532)"},
    {"iPhone5,4", "iPhone 5c (A1507/A1516/A1526/A1529)"},
    {"iPhone6,1", "iPhone 5s (A1453/A1533)"},
    {"iPhone6,2", "iPhone 5s (A1457/A1518/A1528/A1530)"},
    {"iPhone7,1", "iPhone 6 Plus (A1522/A1524)"},
    {"iPhone7,2", "iPhone 6 (A1549/A1586)"},
    {"iPod1,1", "iPod Touch 1G (A1213)"},
    {"iPod2,1", "iPod Touch 2G (A1288)"},
    {"iPod3,1", "iPod Touch 3G (A1318)"},
    {"iPod4,1", "iPod Touch 4G (A1367)"},
    {"iPod5,1", "iPod Touch 5G (A1421/A1509)"},
    {"iPad1,1", "iPad 1G (A1219/A1337)"},
    {"iPad2,1", "iPad 2 (A1395)"},
    {"iPad2,2", "iPad 2 (A1396)"},
    {"iPad2,3", "iPad 2 (A1397)"},
    {"iPad2,4", "iPad 2 (A1395+New Chip)"},
    {"iPad2,5", "iPad Mini 1G (A1432)"},
    {"iPad2,6", "iPad Mini 1G (A1454)"},
    {"iPad2,7", "iPad Mini 1G (A1455)"},
    {"iPad3,1", "iPad 3 (A1416)"},
    {"iPad3,2", "iPad 3 (A1403)"},
    {"iPad3,3", "iPad 3 (A1430)"},
    {"iPad3,4", "iPad 4 (A1458)"},
    {"iPad3,5", "iPad 4 (A1459)"},
    {"iPad3,6", "iPad 4 (A1460)"},
    {"iPad4,1", "iPad Air (A1474)"},
    {"iPad4,2", "iPad Air (A1475)"},
    {"iPad4,3", "iPad Air (A1476)"},
    {"iPad4,4", "iPad Mini 2G (A1489)"},
    {"iPad4,5", "iPad Mini 2G (A1490)"},
    {"iPad4,6", "iPad Mini 2G (A1491)"},
};

}  // namespace

// Passing null clears the slot, so the next deviceInfo() call installs a new Linux default.
void QXUtilities::setDeviceInfo(std::shared_ptr<DeviceInfo> info) {
    std::lock_guard lock(deviceMutex());
    deviceSlot() = std::move(info);
}

// Returns a copy of the shared pointer, so a caller keeps its object even if setDeviceInfo
// replaces the slot afterwards.
std::shared_ptr<DeviceInfo> QXUtilities::deviceInfo() {
    std::lock_guard lock(deviceMutex());
    if (!deviceSlot()) deviceSlot() = std::make_shared<LinuxDeviceInfo>();
    return deviceSlot();
}

// Local time on a 24-hour clock, to the second.
QString QXUtilities::currentSystemTime() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Concatenates the country code and the network code; empty when there is no cellular provider.
QString QXUtilities::currentCarrier() {
    const auto info = deviceInfo();
    if (!info->hasCellularProvider()) return QString();
    return info->mobileCountryCode() + info->mobileNetworkCode();
}

OptString QXUtilities::currentNetWork() {
    const auto info = deviceInfo();
    // Wi-Fi takes precedence; only without it is the radio technology reported.
    if (info->wifiReachable()) return QStringLiteral("WIFI");
    return info->radioAccessTechnology();
}

QString QXUtilities::currentSystemVersion() { return deviceInfo()->systemVersion(); }

QString QXUtilities::currentDeviceModel() { return deviceModelName(deviceInfo()->hardwareModelIdentifier()); }

// Linear exact match against kModels. An identifier not in the table, such as a desktop machine
// name from uname, is returned unchanged.
QString QXUtilities::deviceModelName(const QString& identifier) {
    for (const auto& m : kModels)
        if (identifier == QLatin1String(m.identifier)) return QString::fromLatin1(m.name);
    return identifier;
}

}  // namespace qx
