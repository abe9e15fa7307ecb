/*
 * Shows an HTML page in a read-only text browser that does not follow links itself and downloads
 * only http and https images. loadHTMLString resets the caches, sets the page and asks for every
 * image through loadResource, which starts a request for any URL not already pending and records
 * it in pending_. imageArrived decodes each finished reply into images_ and sets the same HTML
 * again, keeping the scroll position, so the next layout gets the cached image. cancelLoads
 * detaches and aborts whatever is still pending, both on a new page and in the destructor.
 */
#include "pavo/ui/WebView.h"

#include "ImageReplyLimit.h"
#include "pavo/ui/ImageView.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QImageReader>
#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

namespace ui {

WebView::WebView(QWidget* parent) : QTextBrowser(parent) {
    // Link clicks are only re-emitted as linkActivated below; with both of these off the browser
    // neither loads the target nor hands it on.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // Nothing is opened; the page stays as it is.
        emit linkActivated(url);
    });
}

WebView::~WebView() { cancelLoads(); }

void WebView::cancelLoads() {
    // Works on a copy and empties pending_ first, so any imageArrived that still runs for one of
    // these replies finds it no longer pending and returns.
    const auto pending = pending_;
    pending_.clear();
    for (const auto& reply : pending) {
        if (reply) {
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
    }
}

void WebView::loadHTMLString(const QString& html, const QUrl& baseURL) {
    // Cancelling before the caches are cleared keeps a reply for the old page from putting its
    // image into the new one.
    cancelLoads();
    images_.clear();
    requested_.clear();
    refused_.clear();
    html_ = html;
    baseUrl_ = baseURL;
    document()->clear();
    setHtml(html);
    requestImages();
}

void WebView::requestImages() {
    // Ask for every image of the page now, not only when it is first laid out.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat()) loadResource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name()));
        }
    }
}

void WebView::hideGradientBackground() {
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
}

QVariant WebView::loadResource(int type, const QUrl& name) {
    if (type != QTextDocument::ImageResource) {
        refused_ << name.toString();
        return {};
    }
    if (images_.contains(name)) {
        QImage image = images_.value(name);
        // Scaling happens when the image is served, not when it is stored: with a 375 px viewport
        // and a margin of 4 the limit is 367, so an 800 px image is shrunk to 367 px while images_
        // keeps the full one.
        const int width = viewport()->width() - 2 * static_cast<int>(document()->documentMargin());
        if (scalesPageToFit_ && width > 0 && image.width() > width)
            image = image.scaledToWidth(width, Qt::SmoothTransformation);
        return image;
    }
    // A relative URL has an empty scheme and is refused here, like data or file URLs.
    if (name.scheme() != QLatin1String("http") && name.scheme() != QLatin1String("https")) {
        refused_ << name.toString();
        return {};
    }
    if (!requested_.contains(name.toString())) requested_ << name.toString();
    // One request per URL while it loads. The empty return leaves a blank until imageArrived lays
    // the page out again.
    if (!pending_.contains(name)) {
        QNetworkRequest request(name);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply* reply = ImageView::network()->get(request);
        pending_.insert(name, reply);
        limitImageReply(reply, kMaxImageBytes);
        connect(reply, &QNetworkReply::finished, this, [this, reply, name] { imageArrived(reply, name); });
    }
    return {};
}

void WebView::imageArrived(QNetworkReply* reply, const QUrl& url) {
    // Scheduled for deletion before any early return; a reply no longer recorded under its URL in
    // pending_ is then ignored.
    reply->deleteLater();
    if (pending_.value(url) != reply) return;
    pending_.remove(url);
    QByteArray bytes;
    // A failed or undecodable image is not cached, and with the URL gone from pending_ a later
    // layout asks for it again.
    if (reply->error() != QNetworkReply::NoError || !readImageReply(reply, kMaxImageBytes, bytes)) return;
    QImage image;
    if (!image.loadFromData(bytes)) return;
    images_.insert(url, image);
    // Lay the page out again so the image takes its place.
    const int scroll = verticalScrollBar()->value();
    // setHtml moves back to the top, so the position is saved and restored around it.
    setHtml(html_);
    verticalScrollBar()->setValue(scroll);
    emit imageLoaded(url);
}

void WebView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    if (scalesPageToFit_ && !images_.isEmpty() && event->oldSize().width() != event->size().width()) {
        const int scroll = verticalScrollBar()->value();
        // Rebuilding the page lets loadResource scale each cached image to the new viewport width.
        document()->clear();
        setHtml(html_);
        verticalScrollBar()->setValue(scroll);
    }
}

}  // namespace ui
