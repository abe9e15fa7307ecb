/*
 * Implements the image, location and rich-content message contents. Each one turns its fields into
 * a JSON body with encode and decodeWithData, and into a keyed archive with encodeWithCoder and
 * initWithCoder. Thumbnails travel in bodies as base64 JPEG and in archives as PNG, and image
 * bytes are always read through a reader with an allocation limit. The image content guards all
 * its fields with one mutex and fills two of them lazily on read: the thumbnail is decoded from
 * held base64 text when first asked for, and a local path under an earlier home is rewritten in
 * place to the current home.
 */
#include "qx/media_contents.h"

#include "qx/configuration.h"
#include "qx/utilities.h"

#include <pavo/foundation/AppPaths.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>

namespace qx {

namespace {

// Images from outside input are read with a bound on their pixel count.
QImage imageFromData(const OptData& bytes) {
    // Absent or empty bytes give a null image without building a reader.
    if (!bytes || bytes->isEmpty()) return QImage();
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // An image needing more memory than the limit fails to read, and the caller gets a null
    // QImage.
    reader.setAllocationLimit(64);  // MiB
    return reader.read();
}

QImage imageFromArchive(const pavo::KeyedUnarchiver& coder, const QString& key) {
    // An absent key gives a null image, and so does bytes that do not decode.
    if (!coder.containsValue(key)) return QImage();
    return imageFromData(coder.decodeData(key));
}

void imageToArchive(pavo::KeyedArchiver& coder, const QImage& image, const QString& key) {
    // A null image writes no key, so reading the archive back yields a null image again.
    if (!image.isNull()) coder.encodeData(pngData(image), key);
}

bool isInside(const QString& path, const QString& folder) {
    // Compares whole components: with folder "/h/Documents", "/h/Documents/a" is inside but
    // "/h/DocumentsX" is not.
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// The stored path moved under the current home by whole path components:
// the part from a "Documents" component, or else from the components
// "Library/Caches/Corvane". None when there is nothing to move or the result
// would leave the home.
OptString repairedLocalPath(const QString& stored) {
    const QString home = QDir::cleanPath(pavo::AppPaths::home());
    const QString cleaned = QDir::cleanPath(stored);
    const QString documents = home + QStringLiteral("/Documents");
    const QString caches = home + QStringLiteral("/Library/Caches/Corvane");
    // A path already under the current home's folders needs no move, so the answer is none.
    if (isInside(cleaned, documents) || isInside(cleaned, caches)) return std::nullopt;
    // The raw stored text is split, not the cleaned one: "~/Documents/b.png" gives "~",
    // "Documents", "b.png".
    const QStringList parts = stored.split(QLatin1Char('/'));
    // The first Documents component wins, and the cache triple is searched only when there is no
    // Documents component.
    qsizetype from = parts.indexOf(QStringLiteral("Documents"));
    if (from < 0) {
        // The condition i + 2 < size keeps the three-component window inside the list.
        for (qsizetype i = 0; i + 2 < parts.size(); ++i) {
            if (parts[i] == QLatin1String("Library") && parts[i + 1] == QLatin1String("Caches") &&
                parts[i + 2] == QLatin1String("Corvane")) {
                from = i;
                break;
            }
        }
    }
    if (from < 0) return std::nullopt;
    // With home "/h", the path "/old/home/Documents/a.jpg" has Documents at index 3 and becomes
    // "/h/Documents/a.jpg".
    const QString repaired = QDir::cleanPath(home + QLatin1Char('/') + parts.mid(from).join(QLatin1Char('/')));
    // Cleaning resolves "..", which can climb out: "/x/Documents/../../../etc/passwd" becomes
    // "/h/Documents/../../../etc/passwd", cleans to "/etc/passwd", and is refused.
    if (!isInside(repaired, documents) && !isInside(repaired, caches)) return std::nullopt;
    return repaired;
}

QString jpegBase64(const QImage& image, float quality) {
    // A null image gives an empty string, so the body's "content" key is still written, as "".
    if (image.isNull()) return QString();
    return QXUtilities::base64EncodedStringFrom(QXUtilities::jpegData(image, quality));
}

}  // namespace

QByteArray pngData(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// ---- image --------------------------------------------------------------------------

std::shared_ptr<QXImageMessage> QXImageMessage::messageWithImage(const QImage& image) {
    const auto& config = QXLocalConfiguration::sharedInstance();
    auto m = std::make_shared<QXImageMessage>();
    m->thumbnailImage_ =
        QXUtilities::imageByScalingAndCropSize(image, QSizeF(config.thumbnailWidth, config.thumbnailHeight));
    m->originalImage_ = image;
    return m;
}

std::shared_ptr<QXImageMessage> QXImageMessage::messageWithImageURI(const OptString& path) {
    const auto& config = QXLocalConfiguration::sharedInstance();
    auto m = std::make_shared<QXImageMessage>();
    // An absent path is stored as "" rather than none.
    m->imageUrl_ = path.value_or(QString());
    if (path && !path->isEmpty()) {
        QImageReader reader(*path);
        // A file that is missing or unreadable yields a null image, which leaves a null thumbnail.
        reader.setAllocationLimit(256);
        m->thumbnailImage_ = QXUtilities::imageByScalingAndCropSize(
            reader.read(), QSizeF(config.thumbnailWidth, config.thumbnailHeight));
    }
    return m;
}

bool QXImageMessage::isLocalPath(const OptString& text) {
    return text && !text->isEmpty() && (text->front() == QLatin1Char('/') || text->front() == QLatin1Char('~'));
}

bool QXImageMessage::isFull() const {
    std::lock_guard lock(lazyMutex_);
    return full_;
}
void QXImageMessage::setFull(bool full) {
    std::lock_guard lock(lazyMutex_);
    full_ = full;
}

OptString QXImageMessage::imageUrl() const {
    std::lock_guard lock(lazyMutex_);
    // For direction 2, or a path that is not local, the stored value comes back untouched.
    if (direction_ == 2 || !isLocalPath(imageUrl_)) return imageUrl_;
    // The repaired path is written back into the field, so later calls return it without repeating
    // the repair; if no repair is found, the stored text stays.
    if (const OptString repaired = repairedLocalPath(*imageUrl_)) imageUrl_ = repaired;
    return imageUrl_;
}

void QXImageMessage::setImageUrl(OptString url) {
    std::lock_guard lock(lazyMutex_);
    imageUrl_ = std::move(url);
}

OptString QXImageMessage::localImagePath() const {
    const OptString url = imageUrl();
    // Paths starting with '~' are refused, including any that repair could not move under the
    // home.
    if (messageDirection() == 2 || !isLocalPath(url) || url->startsWith(QLatin1Char('~'))) return std::nullopt;
    const QString home = QDir::cleanPath(pavo::AppPaths::home());
    const QString cleaned = QDir::cleanPath(*url);
    // After cleaning, the path must lie inside the home; "/etc/passwd" gives none.
    if (!isInside(cleaned, home)) return std::nullopt;
    return cleaned;
}

QImage QXImageMessage::thumbnailImage() const {
    std::lock_guard lock(lazyMutex_);
    // The thumbnail is decoded only while it is null and base64 text is held. A failed decode
    // leaves it null, so the next call tries again, and the text is kept either way.
    if (thumbnailImage_.isNull() && thumbnailBase64String_)
        thumbnailImage_ = imageFromData(QXUtilities::dataWithBase64IgnoringUnknown(*thumbnailBase64String_));
    return thumbnailImage_;
}

void QXImageMessage::setThumbnailImage(const QImage& image) {
    std::lock_guard lock(lazyMutex_);
    thumbnailImage_ = image;
}

OptString QXImageMessage::extra() const {
    std::lock_guard lock(lazyMutex_);
    return extra_;
}
void QXImageMessage::setExtra(OptString extra) {
    std::lock_guard lock(lazyMutex_);
    extra_ = std::move(extra);
}
QImage QXImageMessage::originalImage() const {
    std::lock_guard lock(lazyMutex_);
    return originalImage_;
}
void QXImageMessage::setOriginalImage(const QImage& image) {
    std::lock_guard lock(lazyMutex_);
    originalImage_ = image;
}
OptString QXImageMessage::thumbnailBase64String() const {
    std::lock_guard lock(lazyMutex_);
    return thumbnailBase64String_;
}
void QXImageMessage::setThumbnailBase64String(OptString text) {
    std::lock_guard lock(lazyMutex_);
    thumbnailBase64String_ = std::move(text);
}
void QXImageMessage::setMessageDirection(unsigned direction) {
    std::lock_guard lock(lazyMutex_);
    direction_ = direction;
}
unsigned QXImageMessage::messageDirection() const {
    std::lock_guard lock(lazyMutex_);
    return direction_;
}

OptData QXImageMessage::encode() const {
    Json body = Json::object();
    // Going through the getter decodes any received base64 thumbnail, which is then re-encoded as
    // JPEG at the configured quality.
    body["content"] = toStd(jpegBase64(thumbnailImage(), QXLocalConfiguration::sharedInstance().thumbnailQuality));
    putText(body, "imageUri", imageUrl());
    putText(body, "extra", extra());
    // The "full" key is written only when it is true; false leaves it out entirely.
    if (isFull()) body["full"] = true;
    return finishBody(body);
}

void QXImageMessage::decodeWithData(const OptData& data) {
    const auto body = parseBody(data, false);
    // A body that does not parse returns here and leaves every field as it was.
    if (!body) return;
    const QXDictionary d(*body);
    {
        // All four fields are replaced under one lock, but thumbnailImage_ is not touched: a held
        // thumbnail stays and hides the newly decoded base64 text.
        std::lock_guard lock(lazyMutex_);
        imageUrl_ = d.stringObjectForKey("imageUri");
        extra_ = d.stringObjectForKey("extra");
        // The tests expect the numbers 1 and 0.5 to count as true, and the string "1" as false.
        full_ = boolValue(d.numberObjectForKey("full"));
        thumbnailBase64String_ = d.stringObjectForKey("content");
    }
    decodeUserInfo(d.objectForKey("user"));
}

void QXImageMessage::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    encodeOptString(coder, extra(), QStringLiteral("extra"));
    // The archive stores the decoded thumbnail as PNG, not the base64 text.
    imageToArchive(coder, thumbnailImage(), QStringLiteral("thumbnailImage"));
    // Reading through the getter means a repaired local path is what gets archived.
    encodeOptString(coder, imageUrl(), QStringLiteral("imageUrl"));
    imageToArchive(coder, originalImage(), QStringLiteral("originalImage"));
}

bool QXImageMessage::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    setExtra(decodeOptString(coder, QStringLiteral("extra")));
    setThumbnailImage(imageFromArchive(coder, QStringLiteral("thumbnailImage")));
    setImageUrl(decodeOptString(coder, QStringLiteral("imageUrl")));
    setOriginalImage(imageFromArchive(coder, QStringLiteral("originalImage")));
    // Always succeeds: missing keys simply give null images or absent strings.
    return true;
}

// ---- location ---------------------------------------------------------------------------

std::shared_ptr<QXLocationMessage> QXLocationMessage::messageWithLocationImage(const QImage& image,
                                                                               QXLocationCoordinate location,
                                                                               OptString locationName) {
    auto m = std::make_shared<QXLocationMessage>();
    // The box here is a fixed 360 by 360, not the configured thumbnail size used for images.
    m->thumbnailImage_ = QXUtilities::imageByScalingAndCropSize(image, QSizeF(360, 360));
    m->location_ = location;
    // The default name is longitude, then latitude, with six decimals: {39.9, 116.4} gives
    // "116.400000 39.900000".
    m->locationName_ = locationName ? *locationName
                                    : QString::asprintf("%lf %lf", location.longitude, location.latitude);
    return m;
}

QString QXLocationMessage::description() const {
    return QString::asprintf("location info (%f, %f)", location_.longitude, location_.latitude);
}

OptData QXLocationMessage::encode() const {
    // The four keys are one unit: an absent name is written as "".
    Json body = Json::object();
    // Coordinates are written as doubles, so 116 appears as 116.0.
    body["longitude"] = location_.longitude;
    body["latitude"] = location_.latitude;
    body["poi"] = toStd(locationName_.value_or(QString()));
    body["content"] = toStd(jpegBase64(thumbnailImage_, 0.3f));
    putText(body, "extra", extra_);
    return finishBody(body);
}

void QXLocationMessage::decodeWithData(const OptData& data) {
    const auto body = parseBody(data, false);
    if (!body) return;
    const QXDictionary d(*body);
    extra_ = d.stringObjectForKey("extra");
    decodeUserInfo(d.objectForKey("user"));
    // The thumbnail changes only when "content" is a string. Text that fails to decode as base64
    // or as an image replaces it with a null image.
    if (const OptString content = d.stringObjectForKey("content"))
        thumbnailImage_ = imageFromData(QXUtilities::dataWithBase64EncodedString(*content));
    const Json* latitude = d.objectForKey("latitude");
    const Json* longitude = d.objectForKey("longitude");
    // Both keys must be numbers; otherwise the coordinate keeps its earlier value.
    if (latitude && longitude && latitude->is_number() && longitude->is_number())
        location_ = QXLocationCoordinate{latitude->get<double>(), longitude->get<double>()};
    // The name is always replaced, and an absent "poi" leaves it none.
    locationName_ = d.stringObjectForKey("poi");
}

void QXLocationMessage::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    encodeOptString(coder, extra_, QStringLiteral("extra"));
    imageToArchive(coder, thumbnailImage_, QStringLiteral("thumbnailImage"));
    encodeOptString(coder, locationName_, QStringLiteral("locationName"));
    coder.encodeDouble(location_.latitude, QStringLiteral("latitude"));
    coder.encodeDouble(location_.longitude, QStringLiteral("longitude"));
}

bool QXLocationMessage::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    extra_ = decodeOptString(coder, QStringLiteral("extra"));
    thumbnailImage_ = imageFromArchive(coder, QStringLiteral("thumbnailImage"));
    locationName_ = decodeOptString(coder, QStringLiteral("locationName"));
    location_ = {coder.decodeDouble(QStringLiteral("latitude")), coder.decodeDouble(QStringLiteral("longitude"))};
    return true;
}

// ---- rich content ------------------------------------------------------------------------

std::shared_ptr<QXRichContentMessage> QXRichContentMessage::messageWithTitle(OptString title, OptString digest,
                                                                             OptString imageURL, OptString url,
                                                                             OptString extra) {
    auto m = std::make_shared<QXRichContentMessage>();
    // Each absent argument is stored as "", not left absent.
    m->title_ = title.value_or(QString());
    m->digest_ = digest.value_or(QString());
    m->imageURL_ = imageURL.value_or(QString());
    m->url_ = url.value_or(QString());
    m->extra_ = extra.value_or(QString());
    return m;
}

std::shared_ptr<QXRichContentMessage> QXRichContentMessage::messageWithTitle(OptString title, OptString digest,
                                                                             OptString imageURL, OptString extra) {
    // This four-argument overload sends no url.
    return messageWithTitle(std::move(title), std::move(digest), std::move(imageURL), std::nullopt, std::move(extra));
}

OptData QXRichContentMessage::encode() const {
    // The five keys are one unit: absent values are written as "".
    Json body = Json::object();
    // Absent fields are written as "", so all five keys are always present.
    body["imageUri"] = toStd(imageURL_.value_or(QString()));
    body["extra"] = toStd(extra_.value_or(QString()));
    body["content"] = toStd(digest_.value_or(QString()));
    body["title"] = toStd(title_.value_or(QString()));
    body["url"] = toStd(url_.value_or(QString()));
    return finishBody(body);
}

void QXRichContentMessage::decodeWithData(const OptData& data) {
    const auto body = parseBody(data, false);
    if (!body) return;
    const QXDictionary d(*body);
    // Each field is replaced and becomes none when its key is absent. The tests expect a
    // non-string value such as {"a":1} to come back as its JSON text.
    imageURL_ = d.stringObjectForKey("imageUri");
    title_ = d.stringObjectForKey("title");
    extra_ = d.stringObjectForKey("extra");
    digest_ = d.stringObjectForKey("content");
    url_ = d.stringObjectForKey("url");
    decodeUserInfo(d.objectForKey("user"));
}

}  // namespace qx
