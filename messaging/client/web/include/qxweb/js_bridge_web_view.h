// The bridge web view: a page asks the library for something by packing
// named arguments into a bridge object and navigating to
// "qxjsbridge://PUBLIC_SERVICE?operationId=N"; the view cancels that
// navigation, fetches the packed arguments from the page, converts them and
// hands them with the id to its bridge delegate, which answers later with
// sendResultEventWithCallbackId.
//
// Bridge requests are taken only from the main frame of a page whose origin
// is one of the view's allowed origins (none by default: every request is
// refused until the owner sets them); ids must be 1 to 9 decimal digits.
// The answer reaches the page as an escaped JavaScript string literal, and
// only while the page still has an allowed origin.
//
// The page half of the protocol is injected into the main frame of every
// page at document creation. The "qxjsbridge" scheme must be registered
// before the application object exists: linking this library does that at
// start-up; registerScheme() is there for programs that want it explicit.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <optional>

namespace qx {

class QXJSBridgeWebView;

class QXJSBridgeWebViewDelegate {
public:
    virtual ~QXJSBridgeWebViewDelegate() = default;
    virtual void webViewDidReceiveJSNotificationWithDictionary(QXJSBridgeWebView* webView,
                                                               const QVariantMap& dictionary,
                                                               const QString& notificationId) = 0;
    // Every navigation that is not a bridge request, main page and frames alike.
    virtual bool webViewShouldStartLoadWithRequest(QXJSBridgeWebView* webView, const QUrl& request,
                                                   QWebEnginePage::NavigationType navigationType,
                                                   bool isMainFrame) {
        Q_UNUSED(webView); Q_UNUSED(request); Q_UNUSED(navigationType); Q_UNUSED(isMainFrame);
        return true;
    }
    virtual void webViewDidStartLoad(QXJSBridgeWebView* webView) { Q_UNUSED(webView); }
    virtual void webViewDidFinishLoad(QXJSBridgeWebView* webView) { Q_UNUSED(webView); }
    virtual void webViewDidFailLoadWithError(QXJSBridgeWebView* webView, const QString& error) {
        Q_UNUSED(webView); Q_UNUSED(error);
    }
};

// The pure parts of the protocol, usable without a web engine.
namespace jsbridge {

inline constexpr const char* kScheme = "qxjsbridge";

// The operation id of a bridge request, or none: the URL must be
// "qxjsbridge://PUBLIC_SERVICE?operationId=" (host in any case, as the engine
// lower-cases it) followed by 1 to 9 decimal digits and nothing else.
std::optional<QString> getJSNotificationId(const QUrl& url);
bool isValidOperationId(const QString& id);

// One argument of the page ({"value": ..., "type": ...}) as a native value:
// QString, double, bool, QImage or QVariantList; an invalid QVariant when it
// has none (unknown type, missing value, undecodable image, not an object).
QVariant translateObject(const QJsonValue& member);
// Every member that has a native value, under its own name.
QVariantMap translateDictionary(const QJsonObject& arguments);
// The page's argument text: a JSON object, anything else counts as empty.
QVariantMap translateArgumentText(const QString& text);

// The third argument of the page's answer call: '' for an empty or absent
// result, else the compact JSON text of the result as a JavaScript string
// literal (quotes, backslashes, controls, U+2028 and U+2029 escaped).
QString resultLiteral(const QVariantMap& result);
// The script that hands a result to the page.
QString resultScript(const QString& operationId, bool doDelete, const QVariantMap& result);

// The page half of the protocol.
QString pageScript();

// What of a page address may be logged: its scheme and host (queries and
// paths may carry tokens or session values).
QString loggableUrl(const QUrl& url);

// The origin of a URL as "scheme://host:port" (default ports filled in,
// lower case); empty for URLs without a network origin.
QString originOf(const QUrl& url);

}  // namespace jsbridge

class QXJSBridgeWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit QXJSBridgeWebView(QWidget* parent = nullptr);
    ~QXJSBridgeWebView() override;

    // Registers the "qxjsbridge" scheme with the web engine (before the
    // application object exists; repeated calls do nothing).
    static void registerScheme();

    std::shared_ptr<QXJSBridgeWebViewDelegate> bridgeDelegate() const { return bridgeDelegate_.lock(); }
    std::shared_ptr<QXJSBridgeWebViewDelegate> delegate() const { return bridgeDelegate(); }
    void setDelegate(std::weak_ptr<QXJSBridgeWebViewDelegate> delegate) { bridgeDelegate_ = std::move(delegate); }

    // Origins ("scheme://host[:port]" or any URL of them) whose main frame may
    // use the bridge.
    void setAllowedOrigins(const QStringList& origins);
    QStringList allowedOrigins() const { return allowedOrigins_; }
    bool isAllowedOrigin(const QUrl& url) const;

    // Any thread; evaluated on the main thread. Invalid ids are dropped.
    void sendResultEventWithCallbackId(const QString& callbackId, const QVariantMap& resultDict, bool doDelete);

    // Bridge requests turned away (wrong frame or origin, bad id). For tests.
    int refusedRequestCount() const { return refused_; }

signals:
    void bridgeRequestRefused(const QUrl& pageUrl);

private:
    class Page;
    bool shouldStartLoad(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame);
    void deliver(const QString& id);

    std::weak_ptr<QXJSBridgeWebViewDelegate> bridgeDelegate_;
    QStringList allowedOrigins_;
    int refused_ = 0;
    bool pageLoading_ = false;       // an accepted main-frame load has not ended yet
    bool bridgeDuringLoad_ = false;  // a bridge request came while it loaded
};

}  // namespace qx
