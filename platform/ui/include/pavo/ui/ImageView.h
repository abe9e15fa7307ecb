// Images by resource name, and an image view that shows a named image, a
// stretchable image, an image loaded from a web address (with a memory cache,
// the platform's certificate checks and a size cap), or one of the app's own
// picture files.
#pragma once

#include <QColor>
#include <QHash>
#include <QLabel>
#include <QMargins>
#include <QPixmap>
#include <QSslCertificate>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QPainter;
class QNetworkReply;

namespace ui {

class ImageResources {
public:
    // Folders searched in order for "<name>" and "<name>.png".
    static void addSearchPath(const QString& folder);
    static QStringList searchPaths();
    // Draws images that no folder has (the app's stand-in drawer); may return null.
    static void setFallback(std::function<QPixmap(const QString& name)> fallback);
    // The image with that name ("x" and "x.png" name the same image), or a
    // null pixmap when there is none.
    static QPixmap named(const QString& name);
    // Whether named(name) gives an image, answered from the file's header
    // (nothing is decoded) or from the cache.
    static bool exists(const QString& name);
    static void clearCache();
};

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    void setImage(const QPixmap& image, QMargins caps = {});
    // The named image is decoded when the view is first drawn (or its image
    // asked for), so a view that never shows costs nothing.
    void setImageNamed(const QString& name, QMargins caps = {});
    QPixmap image() const;
    // The resource name or URL shown (for tests), empty for a plain pixmap.
    QString imageSource() const { return source_; }
    // Fit: stretch (default), aspect-fill, aspect-fit.
    enum class ContentMode { ScaleToFill, AspectFill, AspectFit };
    void setContentMode(ContentMode mode) { mode_ = mode; update(); }

    // Rounded corners: the picture is clipped to a rounded rectangle of that
    // radius (half the width makes a round portrait); 0 draws square corners.
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return radius_; }
    // A border drawn along the (rounded) edge; width 0 draws none.
    void setBorder(qreal width, const QColor& color);
    qreal borderWidth() const { return borderWidth_; }
    QColor borderColor() const { return borderColor_; }

    // Loading options. A failed URL is remembered and not asked for again
    // unless RetryFailed is given; LowPriority queues the download behind
    // others; RefreshCached bypasses the memory cache and revalidates the
    // copy the network cache holds.
    enum Option { RetryFailed = 1, LowPriority = 2, RefreshCached = 4 };
    Q_DECLARE_FLAGS(Options, Option)

    // The largest image read (8 MiB): a reply that declares or brings more
    // is cut off at once and the load fails (a failed URL).
    static constexpr qint64 kMaxImageBytes = 8 * 1024 * 1024;

    // Shows the placeholder, then the image at the URL once loaded. A later
    // call cancels an earlier load. Only http and https addresses load: the
    // addresses come from service and message records, so any other scheme
    // (a local file's above all) only shows the placeholder.
    void setImageWithURL(const QUrl& url, const QPixmap& placeholder = {}, Options options = {});
    // Shows one of the app's own pictures from a file the app itself names
    // (a picture of its bundle folder), or the placeholder when the file is
    // not a readable picture of at most kMaxImageBytes. Never for a path or
    // address taken from a record: those go through setImageWithURL.
    void setImageWithContentsOfFile(const QString& path, const QPixmap& placeholder = {});
    // Forgets the URLs that failed to load.
    static void clearFailedUrls();
    // Seeds the shared image cache: `image` becomes what the URL shows, in
    // memory at once and, when network() has a network cache, on disk
    // shortly after (encoded off the main thread: a JPEG of quality 95, or a
    // PNG for an image with transparency; fresh for a week), so later loads
    // of the URL show it without asking the network. A null image or a URL
    // no view loads (not http or https) stores nothing.
    static void storeImage(const QImage& image, const QUrl& url);

    // The loader shared by every image view (tests may replace the network).
    static QNetworkAccessManager* network();
    static void setNetwork(QNetworkAccessManager* network);
    // Certificates trusted by image loads besides the system's (a local
    // peers' CA); checks stay on.
    static void addCaCertificates(const QList<QSslCertificate>& certificates);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawImage(QPainter& painter);
    void decodeNamed() const;

    mutable QPixmap image_;
    mutable bool namedPending_ = false;  // source_ names an image not decoded yet
    QMargins caps_;
    QString source_;
    ContentMode mode_ = ContentMode::ScaleToFill;
    qreal radius_ = 0;
    qreal borderWidth_ = 0;
    QColor borderColor_;
    QPointer<QNetworkReply> pending_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ImageView::Options)

}  // namespace ui
