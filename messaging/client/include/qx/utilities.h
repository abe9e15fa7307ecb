// Base64, image scaling and JPEG compression, the library's directories and
// the device description handed to the core.
#pragma once

#include "qx/json.h"

#include <QImage>
#include <QSize>
#include <QSizeF>

#include <memory>

namespace qx {

// Where the device description comes from. The Linux default reads the
// machine and OS; the model can be overridden by the setting
// PAVO_QX_DEVICE_MODEL (environment) or by installing another instance.
class DeviceInfo {
public:
    virtual ~DeviceInfo() = default;
    virtual QString hardwareModelIdentifier() const = 0;
    virtual QString systemVersion() const = 0;
    // Mobile country and network codes; empty when unknown (no modem here).
    virtual QString mobileCountryCode() const { return {}; }
    virtual QString mobileNetworkCode() const { return {}; }
    virtual bool hasCellularProvider() const { return false; }
    virtual bool wifiReachable() const = 0;
    // Radio access technology; none when there is none, "" when the platform
    // cannot tell.
    virtual OptString radioAccessTechnology() const { return QString(); }
};

class QXUtilities {
public:
    QXUtilities() = delete;

    // RFC 4648 Base64, standard alphabet, padded, one line.
    static QString base64EncodedStringFrom(const OptData& data);
    // Lenient reader: white space and "=" are skipped anywhere; any other
    // character outside the alphabet, a non-ASCII text or a final group of
    // one symbol gives none; "" gives empty bytes.
    static OptData dataWithBase64EncodedString(const QString& text);
    // The reader of the media bodies: characters outside the alphabet are
    // ignored; a final group of one symbol gives none.
    static OptData dataWithBase64IgnoringUnknown(const QString& text);

    static QImage scaleImage(const QImage& image, float scale);
    // Fits inside the target keeping the aspect ratio; small images grow.
    static QImage imageByScalingAndCropSize(const QImage& image, QSizeF targetSize);
    // The image centred into a transparent canvas of exactly `size`.
    static QImage scaleToSize(QSizeF size, const QImage& original);
    static QByteArray compressedImageWithMaxDataLength(const QImage& image, double maxDataLength);
    static QByteArray compressedImageAndScalingSize(const QImage& image, QSizeF targetSize, double maxDataLen);
    // JPEG quality as a float picks this overload: scales only when the image
    // is not strictly smaller than the target; none for a null image.
    static OptData compressedImageAndScalingSize(const QImage& image, QSizeF targetSize, float percent);
    static QByteArray compressedImage(const QImage& image, float percent);
    // JPEG at quality 0.0 to 1.0; empty for a null image.
    static QByteArray jpegData(const QImage& image, float quality);

    // There is no backup-exclusion mark on this platform: always false.
    static bool excludeBackupKeyForURL(const QString& fileUrl);
    static QString corvDocumentsDirectory();
    static QString corvImageCacheDirectory();
    static QString applicationDocumentsDirectory();

    static QString currentSystemTime();
    static QString currentCarrier();
    static OptString currentNetWork();
    static QString currentSystemVersion();
    static QString currentDeviceModel();
    // The name of a hardware identifier (unknown ones pass unchanged).
    static QString deviceModelName(const QString& identifier);

    // Installs the device description (nullptr restores the default).
    static void setDeviceInfo(std::shared_ptr<DeviceInfo> info);
    static std::shared_ptr<DeviceInfo> deviceInfo();
};

}  // namespace qx
