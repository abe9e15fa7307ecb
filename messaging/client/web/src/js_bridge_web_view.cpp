/*
 * Shows web pages whose injected script can call into native code by navigating to bridge URLs,
 * which are cancelled instead of loaded. Page forwards each navigation to shouldStartLoad; a
 * bridge URL with a valid id, from the main frame of an allowed origin, goes to deliver. deliver
 * reads the argument JSON back from the page and passes the translated dictionary and id to the
 * delegate. The delegate answers through sendResultEventWithCallbackId, which posts the result
 * script to the main queue. Every asynchronous step rechecks the page's origin against
 * allowedOrigins_, and until setAllowedOrigins fills it, every request is refused.
 */
#include "qxweb/js_bridge_web_view.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>

#include <QCoreApplication>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <mutex>
#include <utility>

namespace qx {

namespace {

const QString kLog = QStringLiteral("qx.jsbridge");

// Bridge requests never load anything: navigations are cancelled before they
// get here, and whatever else asks for the scheme is refused.
class RefusingSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    // Every job for the scheme fails as denied, so nothing is ever served from it.
    void requestStarted(QWebEngineUrlRequestJob* job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

// The scheme must be known to the engine before it starts, which is before
// the application object exists.
const bool schemeRegisteredAtStart = (QXJSBridgeWebView::registerScheme(), true);

}  // namespace

// Only forwards navigation decisions to the owning view. The page is the view's QObject child, so
// it is destroyed with the view, which keeps view_ valid.
class QXJSBridgeWebView::Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, QXJSBridgeWebView* view) : QWebEnginePage(profile, view), view_(view) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        return view_->shouldStartLoad(url, type, isMainFrame);
    }

private:
    QXJSBridgeWebView* view_;
};

void QXJSBridgeWebView::registerScheme() {
    // call_once makes the call at static initialisation and any later call harmless, since the
    // engine must see the scheme registered once.
    static std::once_flag once;
    std::call_once(once, [] {
        QWebEngineUrlScheme scheme(jsbridge::kScheme);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(scheme);
        // The web engine's widgets share their GL contexts with the application's.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    });
}

QXJSBridgeWebView::QXJSBridgeWebView(QWidget* parent) : QWebEngineView(parent) {
    Q_UNUSED(schemeRegisteredAtStart);
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    // One handler serves every view on the default profile, and the profile is its QObject parent
    // and owner.
    if (!profile->urlSchemeHandler(jsbridge::kScheme)) {
        profile->installUrlSchemeHandler(jsbridge::kScheme, new RefusingSchemeHandler(profile));
    }
    auto* page = new Page(profile, this);
    QWebEngineScript script;
    script.setName(QStringLiteral("qxjsbridge"));
    script.setSourceCode(jsbridge::pageScript());
    // Injected at document creation into the main world, so the bridge functions exist before page
    // code runs and page code can see them. Subframes get no copy, matching the main-frame-only
    // rule in shouldStartLoad.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);
    setPage(page);

    // The engine reports a bridge request as a load that starts and fails,
    // before the request reaches the navigation decision. So the load events
    // passed on are those of accepted main-frame navigations: the start when
    // it is accepted, the end with the engine's next report.
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // Only a finish that follows an accepted main-frame start is passed on; reports caused by
        // bridge requests fall out here.
        if (!pageLoading_) return;
        pageLoading_ = false;
        const bool interruptedByBridge = std::exchange(bridgeDuringLoad_, false);
        auto d = bridgeDelegate();
        if (!d) return;
        // A bridge request during the load can make the engine report failure, so that case still
        // counts as finished.
        if (ok || interruptedByBridge) {
            d->webViewDidFinishLoad(this);
        } else {
            d->webViewDidFailLoadWithError(this, QStringLiteral("the page did not load"));
        }
    });
}

QXJSBridgeWebView::~QXJSBridgeWebView() = default;

void QXJSBridgeWebView::setAllowedOrigins(const QStringList& origins) {
    // The list is rebuilt from scratch each time. Entries are normalised by originOf, unusable
    // entries are dropped and duplicates are kept once.
    allowedOrigins_.clear();
    for (const QString& entry : origins) {
        const QString origin = jsbridge::originOf(QUrl(entry));
        if (!origin.isEmpty() && !allowedOrigins_.contains(origin)) allowedOrigins_.append(origin);
    }
}

bool QXJSBridgeWebView::isAllowedOrigin(const QUrl& url) const {
    const QString origin = jsbridge::originOf(url);
    return !origin.isEmpty() && allowedOrigins_.contains(origin);
}

bool QXJSBridgeWebView::shouldStartLoad(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) {
    if (url.scheme().compare(QLatin1String(jsbridge::kScheme), Qt::CaseInsensitive) == 0) {
        const auto id = jsbridge::getJSNotificationId(url);
        // The check uses the page currently shown, not the bridge URL itself, whose host is always
        // the fixed bridge host.
        const QUrl pageUrl = page()->url();
        if (!id || !isMainFrame || !isAllowedOrigin(pageUrl)) {
            // refused_ counts every refused bridge request.
            ++refused_;
            pavo::Log::warning(kLog, QStringLiteral("bridge request refused (%1, %2)")
                                         .arg(isMainFrame ? QStringLiteral("main frame") : QStringLiteral("frame"),
                                              jsbridge::loggableUrl(pageUrl)));
            emit bridgeRequestRefused(pageUrl);
            return false;
        }
        // Marks the load so its finish is reported as success even if the engine reports a
        // failure.
        if (pageLoading_) bridgeDuringLoad_ = true;
        deliver(*id);
        // Bridge URLs are never loaded, whether accepted or refused.
        return false;
    }
    auto d = bridgeDelegate();
    // Without a delegate every ordinary navigation is accepted.
    const bool accepted = d ? d->webViewShouldStartLoadWithRequest(this, url, type, isMainFrame) : true;
    if (accepted && isMainFrame) {
        pageLoading_ = true;
        bridgeDuringLoad_ = false;
        if (d) d->webViewDidStartLoad(this);
    }
    return accepted;
}

void QXJSBridgeWebView::deliver(const QString& id) {
    // The page may answer after the view is gone; QPointer turns that into a no-op.
    QPointer<QXJSBridgeWebView> self(this);
    // The id is digits only, so it can go into the script unquoted. The page empties its slot, so
    // a second read gives "{}".
    page()->runJavaScript(QStringLiteral("QXJSBridge_getJsonStringForObjectWithId(%1)").arg(id),
                          [self, id](const QVariant& result) {
                              if (!self) return;
                              // The page may have moved on while its arguments were read.
                              if (!self->isAllowedOrigin(self->page()->url())) return;
                              // A non-string result, such as undefined when the page lacks the
                              // function, becomes empty text and so an empty dictionary. The
                              // delegate is still told.
                              const QVariantMap dictionary =
                                  jsbridge::translateArgumentText(result.typeId() == QMetaType::QString
                                                                      ? result.toString()
                                                                      : QString());
                              if (auto d = self->bridgeDelegate()) {
                                  d->webViewDidReceiveJSNotificationWithDictionary(self, dictionary, id);
                              }
                          });
}

void QXJSBridgeWebView::sendResultEventWithCallbackId(const QString& callbackId, const QVariantMap& resultDict,
                                                      bool doDelete) {
    // An invalid id is dropped because it would be pasted unquoted into the script.
    if (!jsbridge::isValidOperationId(callbackId)) {
        pavo::Log::warning(kLog, QStringLiteral("answer with an invalid operation id dropped"));
        return;
    }
    const QString script = jsbridge::resultScript(callbackId, doDelete, resultDict);
    // The result itself may hold a token: only the id and the flag are logged.
    pavo::Log::info(kLog, QStringLiteral("QXJSBridge_retResultForObjectWithId(%1,%2,...)")
                              .arg(callbackId)
                              .arg(doDelete ? 1 : 0));
    QPointer<QXJSBridgeWebView> self(this);
    // The script runs from the main queue, after the current task, by which time the view may be
    // gone or the page may have navigated.
    pavo::MainQueue::post([self, script] {
        if (!self) return;
        if (!self->isAllowedOrigin(self->page()->url())) {
            pavo::Log::warning(kLog, QStringLiteral("answer dropped: the page left its origin (%1)")
                                         .arg(jsbridge::loggableUrl(self->page()->url())));
            return;
        }
        self->page()->runJavaScript(script);
    });
}

}  // namespace qx
