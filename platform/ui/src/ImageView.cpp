/*
 * Gives a widget its picture from one of four sources and paints it. A resource name is looked up
 * lazily across search folders and a fallback producer; a web address is fetched through one
 * shared network manager under a size cap; a local file is read directly; a caller's image can be
 * stored in advance. The memory cache, the set of failed addresses, the search folders, the extra
 * certificates and the network manager are shared by every view. Each view keeps the reply it
 * asked for last in pending_, so an older reply that finishes late never replaces a newer picture.
 * Painting clips to rounded corners, draws by caps or by content mode, then strokes the border.
 */
#include "pavo/ui/ImageView.h"

#include "ImageReplyLimit.h"
#include "pavo/ui/Button.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>

#include <QAbstractNetworkCache>
#include <QBuffer>
#include <QCache>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QThreadPool>

namespace ui {

namespace {
// Folders searched for named images. addSearchPath prepends, so the newest folder is tried first
// and the built-in resource folder last.
QStringList& paths() {
    static QStringList p{QStringLiteral(":/images")};
    return p;
}
// Asked for a base name that no file provides; empty until setFallback, and then never called.
std::function<QPixmap(const QString&)>& fallback() {
    static std::function<QPixmap(const QString&)> f;
    return f;
}
// Keyed by base name, without ".png". A null pixmap is kept as well, so a name found nowhere is
// not searched again until clearCache.
QHash<QString, QPixmap>& namedCache() {
    static QHash<QString, QPixmap> c;
    return c;
}
QCache<QString, QPixmap>& urlCache() {
    // The cost is in bytes: remember charges width times height times 4. A 1000x1000 picture costs
    // 4,000,000 of the 64 MiB.
    static QCache<QString, QPixmap> c(64 * 1024 * 1024);
    return c;
}
// Reads as null once the manager is deleted, so network() then makes a new one.
QPointer<QNetworkAccessManager>& networkRef() {
    static QPointer<QNetworkAccessManager> n;
    return n;
}
// Address texts whose last load failed. setImageWithURL sends no request for them unless
// RetryFailed is given.
QSet<QString>& failedUrls() {
    static QSet<QString> f;
    return f;
}
QList<QSslCertificate>& extraCas() {
    static QList<QSslCertificate> c;
    return c;
}
// Addresses given to setImageWithURL come from records (portraits, pictures
// of posts): only web addresses are loaded, never a local path or any other
// scheme the network would read.
bool webAddress(const QUrl& url) {
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}
// Says once per address that it is not loaded.
void refuse(const QUrl& url) {
    // Once more than 256 addresses have been said, the set is emptied, so an address may be warned
    // about again.
    static QSet<QString> said;
    const QString text = url.toString();
    if (text.isEmpty() || said.contains(text)) return;
    if (said.size() > 256) said.clear();
    said.insert(text);
    pavo::Log::warning(QStringLiteral("ui"),
                       QStringLiteral("image not loaded: only http and https addresses are (%1)").arg(text.left(120)));
}
void remember(const QString& key, const QPixmap& pix) {
    // The cost is at least 1, even for an empty pixmap. A pixmap whose cost exceeds the whole
    // cache is not kept at all.
    urlCache().insert(key, new QPixmap(pix), qMax<qsizetype>(1, pix.width() * pix.height() * 4));
}
// Writes `bytes` into the network cache as a fresh reply of `url`, so a
// later GET is answered from the cache. The cache judges freshness by the
// wall clock.
void keepOnDisk(QAbstractNetworkCache& disk, const QUrl& url, const QByteArray& bytes, const QByteArray& type) {
    // The cache compares these stamps with the wall clock, so the entry stays fresh for a week
    // from now.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    constexpr int kWeek = 7 * 24 * 3600;
    QNetworkCacheMetaData meta;
    meta.setUrl(url);
    meta.setSaveToDisk(true);
    meta.setLastModified(now);
    meta.setExpirationDate(now.addSecs(kWeek));
    // The C locale gives the English day and month names that HTTP dates use, and the time is UTC,
    // so the literal GMT is correct.
    const QByteArray date = QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
    meta.setRawHeaders({{"Content-Type", type},
                        {"Content-Length", QByteArray::number(bytes.size())},
                        {"Date", date},
                        {"Last-Modified", date},
                        {"Cache-Control", "max-age=" + QByteArray::number(kWeek)}});
    meta.setAttributes({{QNetworkRequest::HttpStatusCodeAttribute, 200},
                        {QNetworkRequest::HttpReasonPhraseAttribute, QByteArrayLiteral("OK")}});
    QIODevice* device = disk.prepare(meta);
    if (!device) return;  // the cache keeps nothing of that size
    // On a short write the partial entry is dropped and never inserted.
    if (device->write(bytes) != bytes.size()) {
        disk.remove(url);
        return;
    }
    disk.insert(device);
}
// Only a trailing ".png" is dropped, in any case: "Pin.PNG" gives "Pin", while "pin.jpg" is left
// as it is.
QString baseName(const QString& name) {
    return name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) ? name.chopped(4) : name;
}
// Resource names are plain names: nothing that walks out of the folders.
bool plainName(const QString& name) {
    // A leading dot rejects both ".." and hidden files.
    const QString base = baseName(name);
    return !base.isEmpty() && !base.contains(QLatin1Char('/')) && !base.contains(QLatin1Char('\\')) &&
           !base.startsWith(QLatin1Char('.'));
}
// The files that may hold the image of that name, in the order they are tried.
QStringList candidateFiles(const QString& name) {
    const QString base = baseName(name);
    QStringList files;
    for (const QString& dir : paths()) {
        // In folder F, the name "pin.png" yields F/pin.png, F/pin and F/pin.png again. Repeats are
        // harmless, because named() stops at the first file that loads.
        for (const QString& candidate : {base + QStringLiteral(".png"), base, name}) {
            const QString path = dir + QLatin1Char('/') + candidate;
            if (QFileInfo(path).isFile()) files << path;
        }
    }
    return files;
}
}  // namespace

void ImageResources::addSearchPath(const QString& folder) {
    // Names already resolved might now resolve to a file in the new folder, so the cache is
    // dropped.
    if (!paths().contains(folder)) paths().prepend(folder);
    clearCache();
}

QStringList ImageResources::searchPaths() { return paths(); }

void ImageResources::setFallback(std::function<QPixmap(const QString&)> f) {
    fallback() = std::move(f);
    // Null entries cached before this point would otherwise never reach the new producer.
    clearCache();
}

// The first candidate file that loads wins, then the fallback. The result, even when null, is
// cached under the base name.
QPixmap ImageResources::named(const QString& name) {
    if (!plainName(name)) return {};
    const QString base = baseName(name);
    auto it = namedCache().constFind(base);
    if (it != namedCache().constEnd()) return *it;
    QPixmap pix;
    for (const QString& path : candidateFiles(name))
        if (pix.load(path)) break;
    if (pix.isNull() && fallback()) pix = fallback()(base);
    namedCache().insert(base, pix);
    return pix;
}

bool ImageResources::exists(const QString& name) {
    if (!plainName(name)) return false;
    const QString base = baseName(name);
    auto it = namedCache().constFind(base);
    if (it != namedCache().constEnd()) return !it->isNull();
    // canRead only checks that the format is recognized; it decodes nothing. A cached entry
    // answers first whenever there is one.
    for (const QString& path : candidateFiles(name))
        if (QImageReader(path).canRead()) return true;
    // With a fallback, this calls named(), which decodes the picture and caches it.
    return fallback() && !named(name).isNull();
}

void ImageResources::clearCache() {
    namedCache().clear();
}

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::setImage(const QPixmap& image, QMargins caps) {
    // The aborted reply still finishes with OperationCanceledError, which the finished handler
    // does not record as a failure.
    if (pending_) pending_->abort();
    image_ = image;
    namedPending_ = false;
    caps_ = caps;
    source_.clear();
    update();
}

// Decoding waits until decodeNamed runs on the first paint or the first image() call.
void ImageView::setImageNamed(const QString& name, QMargins caps) {
    setImage(QPixmap(), caps);
    source_ = name;
    namedPending_ = true;
}

QPixmap ImageView::image() const {
    decodeNamed();
    return image_;
}

void ImageView::decodeNamed() const {
    if (!namedPending_) return;
    // The flag is cleared first, so the lookup runs once even when it yields a null pixmap.
    namedPending_ = false;
    image_ = ImageResources::named(source_);
}

QNetworkAccessManager* ImageView::network() {
    // Created lazily and parented to the application object. A manager given through setNetwork is
    // used instead for as long as it exists.
    if (!networkRef()) networkRef() = new QNetworkAccessManager(QCoreApplication::instance());
    return networkRef();
}

void ImageView::setNetwork(QNetworkAccessManager* network) {
    networkRef() = network;
}

void ImageView::addCaCertificates(const QList<QSslCertificate>& certificates) {
    for (const QSslCertificate& c : certificates)
        if (!extraCas().contains(c)) extraCas().append(c);
}

void ImageView::clearFailedUrls() {
    failedUrls().clear();
}

void ImageView::setImageWithURL(const QUrl& url, const QPixmap& placeholder, Options options) {
    setImage(placeholder);
    // source_ is set even when the address is refused or skipped, and the placeholder stays shown.
    source_ = url.toString();
    if (!webAddress(url)) {
        refuse(url);
        return;
    }
    const QString key = url.toString();
    if (!options.testFlag(RetryFailed) && failedUrls().contains(key)) return;
    // RefreshCached skips the memory cache and also tells the network layer to prefer the network
    // over its disk cache.
    if (!options.testFlag(RefreshCached)) {
        if (QPixmap* cached = urlCache().object(key)) {
            image_ = *cached;
            update();
            return;
        }
    }
    // Certificate and host-name checks stay as Qt makes them; a redirect
    // goes to http or https only, never to a less safe scheme.
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (options.testFlag(LowPriority)) request.setPriority(QNetworkRequest::LowPriority);
    if (options.testFlag(RefreshCached))
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    // Added certificates apply only to https. They are added on top of the default configuration
    // and do not replace it.
    if (!extraCas().isEmpty() && url.scheme() == QLatin1String("https")) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(extraCas());
        request.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = network()->get(request);
    pending_ = reply;
    // Connected at once, before the event loop can deliver any of the body.
    limitImageReply(reply, kMaxImageBytes);
    // The view may be destroyed before the reply finishes. The cache and the failed set are still
    // updated in that case.
    QPointer<ImageView> self(this);
    QObject::connect(reply, &QNetworkReply::finished, reply, [self, reply, key] {
        // The reply is freed once this handler has returned, so reading it below stays valid.
        reply->deleteLater();
        QByteArray body;
        // A reply cut off by the limit has been aborted, so it is checked before the error test.
        // Unlike an ordinary cancel, it is recorded as failed. A reply that ends without error can
        // still prove too large while its body is read.
        const bool tooLarge = imageReplyTooLarge(reply) ||
                              (reply->error() == QNetworkReply::NoError && !readImageReply(reply, kMaxImageBytes, body));
        if (tooLarge) {
            failedUrls().insert(key);
            pavo::Log::warning(QStringLiteral("ui"), QStringLiteral("image not loaded: larger than %1 MiB (%2)")
                                                         .arg(kMaxImageBytes / (1024 * 1024))
                                                         .arg(key.left(120)));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            // A cancel comes from a newer setImage, so it is not recorded and the address may be
            // loaded again later.
            if (reply->error() != QNetworkReply::OperationCanceledError) failedUrls().insert(key);
            pavo::Log::info(QStringLiteral("ui"), QStringLiteral("image load failed: %1").arg(reply->errorString()));
            return;
        }
        QPixmap pix;
        // A body that does not decode as an image is recorded, so it is not fetched again.
        if (!pix.loadFromData(body)) {
            failedUrls().insert(key);
            return;
        }
        failedUrls().remove(key);
        remember(key, pix);
        // Only the view's latest request may change it. Caps are cleared, because a fetched
        // picture is drawn by content mode.
        if (self && self->pending_ == reply) {
            self->image_ = pix;
            self->caps_ = {};
            self->update();
        }
    });
}

void ImageView::setImageWithContentsOfFile(const QString& path, const QPixmap& placeholder) {
    setImage(placeholder);
    const QFileInfo file(path);
    // The key is the file URL of the absolute path, so two spellings of one file share a cache
    // entry. A cached picture is shown even if the file has changed since.
    source_ = QUrl::fromLocalFile(file.absoluteFilePath()).toString();
    if (QPixmap* cached = urlCache().object(source_)) {
        image_ = *cached;
        update();
        return;
    }
    // A picture file of picture size; never a device, a pipe or a folder.
    QImage picture;
    if (file.isFile() && file.size() <= kMaxImageBytes) picture = QImageReader(file.absoluteFilePath()).read();
    if (picture.isNull()) {
        pavo::Log::warning(QStringLiteral("ui"), QStringLiteral("picture not shown: %1 cannot be read").arg(path));
        return;
    }
    image_ = QPixmap::fromImage(picture);
    remember(source_, image_);
    update();
}

void ImageView::storeImage(const QImage& image, const QUrl& url) {
    // The key is built as setImageWithURL builds it, so a later load of this address is answered
    // from memory without a request.
    if (image.isNull() || !webAddress(url)) return;
    const QString key = url.toString();
    remember(key, QPixmap::fromImage(image));
    failedUrls().remove(key);
    // Copied into the task as a guarded pointer: if the cache is deleted before the posted step
    // runs, nothing is written.
    QPointer<QAbstractNetworkCache> disk = network()->cache();
    if (!disk) return;
    // A large photo takes a while to encode: off the main thread. The
    // cache itself is only used on the main thread.
    QThreadPool::globalInstance()->start([image, url, disk] {
        // Pictures with alpha are kept as lossless PNG; all others as JPEG at quality 95.
        const bool png = image.hasAlphaChannel();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, png ? "PNG" : "JPEG", png ? -1 : 95)) {
            pavo::Log::warning(QStringLiteral("ui"), QStringLiteral("image not kept on disk: it cannot be encoded"));
            return;
        }
        // keepOnDisk runs on the main thread; only encoding happens in the pool.
        pavo::MainQueue::post([disk, url, bytes, png] {
            if (disk) keepOnDisk(*disk, url, bytes, png ? "image/png" : "image/jpeg");
        });
    });
}

void ImageView::setCornerRadius(qreal radius) {
    // A negative radius is treated as no rounding.
    radius_ = qMax<qreal>(0, radius);
    update();
}

void ImageView::setBorder(qreal width, const QColor& color) {
    borderWidth_ = qMax<qreal>(0, width);
    borderColor_ = color;
    update();
}

void ImageView::paintEvent(QPaintEvent*) {
    decodeNamed();
    // With no picture and no border there is nothing to paint.
    if (image_.isNull() && borderWidth_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath edge;
    if (radius_ > 0) {
        // The radius is capped at half the shorter side: 100x40 with radius 30 uses 20.
        const qreal r = qMin(radius_, qMin(width(), height()) / 2.0);
        edge.addRoundedRect(QRectF(rect()), r, r);
        p.setClipPath(edge);
    } else {
        edge.addRect(QRectF(rect()));
    }
    if (!image_.isNull()) drawImage(p);
    if (borderWidth_ > 0) {
        // The stroke straddles the edge; the clip keeps its inner half.
        p.setClipping(false);
        // Clipping is reset because drawImage may have narrowed the clip with setClipRect; the
        // border is clipped by the edge alone.
        p.setClipPath(edge);
        // Twice the width, so the half that stays inside the clip is borderWidth_ wide.
        p.strokePath(edge, QPen(borderColor_, borderWidth_ * 2));
    }
}

void ImageView::drawImage(QPainter& p) {
    // Non-null caps take precedence over the content mode.
    if (!caps_.isNull()) {
        drawStretchable(p, rect(), image_, caps_);
        return;
    }
    switch (mode_) {
    case ContentMode::ScaleToFill:
        p.drawPixmap(rect(), image_);
        break;
    case ContentMode::AspectFit:
    case ContentMode::AspectFill: {
        // Fitting 200x100 into 100x100 gives 100x50 drawn at y 25. Filling gives 200x100 drawn at
        // x -50 and clipped to the widget.
        QSize s = image_.size().scaled(size(), mode_ == ContentMode::AspectFit ? Qt::KeepAspectRatio
                                                                               : Qt::KeepAspectRatioByExpanding);
        p.setClipRect(rect(), Qt::IntersectClip);
        p.drawPixmap(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), image_);
        break;
    }
    }
}

}  // namespace ui
