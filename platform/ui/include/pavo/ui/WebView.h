// A page view for HTML text made by the application. It runs no scripts,
// loads nothing but the page it is given and the page's images (http and
// https only, with the platform's certificate checks), and opens no link:
// a tapped link is only reported through linkActivated.
#pragma once

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTextBrowser>
#include <QUrl>

class QNetworkReply;

namespace ui {

class WebView : public QTextBrowser {
    Q_OBJECT
public:
    // Images larger than this are not shown; a reply that declares or
    // brings more is cut off at once.
    static constexpr qint64 kMaxImageBytes = 16 * 1024 * 1024;

    explicit WebView(QWidget* parent = nullptr);
    ~WebView() override;

    // Shows the page; pending image loads of the previous page stop. The
    // base URL is kept for reference only (relative addresses load nothing).
    void loadHTMLString(const QString& html, const QUrl& baseURL = {});
    QString loadedHTML() const { return html_; }
    QUrl baseURL() const { return baseUrl_; }

    // Clear background, no frame.
    void hideGradientBackground();
    // Images wider than the view are scaled down to its width.
    void setScalesPageToFit(bool scales) { scalesPageToFit_ = scales; }
    bool scalesPageToFit() const { return scalesPageToFit_; }

    // Image addresses the page asked for, in order (for tests).
    QStringList requestedImageURLs() const { return requested_; }
    // Resources refused (scripts, style sheets, frames, non-http images).
    QStringList refusedURLs() const { return refused_; }
    int pendingImageLoads() const { return static_cast<int>(pending_.size()); }

signals:
    void linkActivated(const QUrl& url);
    void imageLoaded(const QUrl& url);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void cancelLoads();
    void requestImages();
    void imageArrived(QNetworkReply* reply, const QUrl& url);

    QString html_;
    QUrl baseUrl_;
    bool scalesPageToFit_ = false;
    QStringList requested_;
    QStringList refused_;
    QHash<QUrl, QPointer<QNetworkReply>> pending_;
    QHash<QUrl, QImage> images_;
};

}  // namespace ui
