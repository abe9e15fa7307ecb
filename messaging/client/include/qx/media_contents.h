// Image, location and rich (article) contents.
#pragma once

#include "qx/message_content.h"
#include "qx/property.h"

#include <QImage>

namespace qx {

class QXImageMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXImageMessage, "QX:ImgMsg", MessagePersistent_COUNTED)
public:
    // Thumbnail scaled into the configured thumbnail box; the image kept
    // as the original to upload.
    static std::shared_ptr<QXImageMessage> messageWithImage(const QImage& image);
    // A local image file: the path as imageUrl ("" when absent) and the
    // thumbnail of the file's image (none when it holds no image).
    static std::shared_ptr<QXImageMessage> messageWithImageURI(const OptString& path);
    // Not empty and starting with "/" or "~".
    static bool isLocalPath(const OptString& text);

    bool isFull() const;
    void setFull(bool full);
    // The image address. For a message of this user a local path recorded
    // under an earlier home folder is moved into the current one (by whole
    // path components, and only when the result stays inside the home); a
    // received address is returned as it came and never repaired.
    OptString imageUrl() const;
    void setImageUrl(OptString url);
    // The address as a local file inside the app home, or none (remote
    // addresses and every address of a received message).
    OptString localImagePath() const;
    // The thumbnail; for a received content decoded from its Base64 text on
    // first use (tried again on every call until it gives an image).
    QImage thumbnailImage() const;
    void setThumbnailImage(const QImage& image);
    OptString extra() const;
    void setExtra(OptString extra);
    QImage originalImage() const;
    void setOriginalImage(const QImage& image);
    OptString thumbnailBase64String() const;
    void setThumbnailBase64String(OptString text);
    // Direction of the message that carries the content (2: received).
    void setMessageDirection(unsigned direction);
    unsigned messageDirection() const;

    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;

private:
    bool full_ = false;
    mutable OptString imageUrl_;
    mutable QImage thumbnailImage_;
    OptString extra_;
    QImage originalImage_;
    OptString thumbnailBase64String_;
    unsigned direction_ = 0;
};

struct QXLocationCoordinate {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const QXLocationCoordinate&) const = default;
};

class QXLocationMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXLocationMessage, "QX:LBSMsg", MessagePersistent_COUNTED)
    QX_PROPERTY(OptString, locationName, setLocationName)
    QX_PROPERTY(QImage, thumbnailImage, setThumbnailImage)
    QX_PROPERTY(OptString, extra, setExtra)
    QX_PROPERTY(QXLocationCoordinate, location, setLocation)
public:
    // The map picture fitted into 360 x 360; an absent name becomes
    // "longitude latitude" with six decimals each.
    static std::shared_ptr<QXLocationMessage> messageWithLocationImage(const QImage& image,
                                                                       QXLocationCoordinate location,
                                                                       OptString locationName);
    // "location info (longitude, latitude)".
    QString description() const;

    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;
};

class QXRichContentMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXRichContentMessage, "QX:ImgTextMsg", MessagePersistent_COUNTED)
    QX_PROPERTY(OptString, title, setTitle)
    QX_PROPERTY(OptString, digest, setDigest)
    QX_PROPERTY(OptString, imageURL, setImageURL)
    QX_PROPERTY(OptString, url, setUrl)
    QX_PROPERTY(OptString, extra, setExtra)
public:
    // Absent arguments become "".
    static std::shared_ptr<QXRichContentMessage> messageWithTitle(OptString title, OptString digest,
                                                                  OptString imageURL, OptString url, OptString extra);
    static std::shared_ptr<QXRichContentMessage> messageWithTitle(OptString title, OptString digest,
                                                                  OptString imageURL, OptString extra);

    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
};

// Image bytes for archives and bodies.
QByteArray pngData(const QImage& image);

}  // namespace qx
