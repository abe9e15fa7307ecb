/*
 * Sends the requests that CSHttpRequest describes through one QNetworkAccessManager on the main
 * thread and reports each one through a success or failure callback. send() makes a
 * WFHttpOperation handle and a Call that holds the request, the handle and both callbacks, then
 * hands start() to the main thread. start() builds the address and the QNetworkRequest and issues
 * the reply. finish() stores the status and body in the handle, then routes the outcome to
 * failure, to the 401 host path, or to the judged success. The handle's mutex guards the flags,
 * status, data and reply, which the caller's thread and the main thread share. fetchUrl is a
 * separate, plain GET path.
 */
#include "rest/CSQtHttpTransport.h"

#include "pavo/appcore/WFHttpClient.h"
#include "rest/WFHttpReply.h"
#include "rest/WFPersistentCookieJar.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>

#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <cmath>
#include <mutex>

namespace {

const char* const kCategory = "http";

// One request of the transport: a stable shared handle, compared by identity.
class WFHttpOperation : public WFRequestOperation {
public:
    // The flag is set only once, under the lock; a cancel after finishing or after an earlier
    // cancel does nothing.
    void cancel() override {
        {
            std::lock_guard lock(mutex);
            if (cancelled || finished) return;
            cancelled = true;
        }
        // The abort runs on the main thread because the reply is touched only there. The weak
        // pointer keeps a queued abort from holding the operation alive. An abort ends the reply,
        // and finish() then sees the cancelled flag.
        std::weak_ptr<WFRequestOperation> weak = weakSelf;
        pavo::MainQueue::runOrPost([weak] {
            if (auto self = std::static_pointer_cast<WFHttpOperation>(weak.lock()))
                if (self->reply) self->reply->abort();
        });
    }
    bool isCancelled() const override {
        std::lock_guard lock(mutex);
        return cancelled;
    }
    int statusCode() const override {
        std::lock_guard lock(mutex);
        return status;
    }
    QByteArray responseData() const override {
        std::lock_guard lock(mutex);
        return data;
    }
    // The method and path (no query) of the request, for diagnostics.
    QString summary() const { return method + QLatin1Char(' ') + path; }

    // Guards every field below except method and path, which are set in send() before the handle
    // is shared.
    mutable std::mutex mutex;
    bool cancelled = false;
    // Set by failLater() or finish(); after that, cancel() returns at once.
    bool finished = false;
    // Stays 0 until finish() stores the HTTP status, and remains 0 when no HTTP reply arrived.
    int status = 0;
    QByteArray data;
    QString method;
    QString path;
    QPointer<QNetworkReply> reply;  // main thread only
    // Filled in send() right after make_shared, so that cancel() can post work that does not own
    // the operation.
    std::weak_ptr<WFRequestOperation> weakSelf;
};

// Delivers a failure later on the main thread (never from inside the
// operation that asked for it).
void failLater(const std::shared_ptr<WFHttpOperation>& op, WFHttpFailure failure, const WFHttpError& error) {
    {
        // Marked finished at once, so a cancel arriving before the posted failure runs posts no
        // abort for a reply that was never made.
        std::lock_guard lock(op->mutex);
        op->finished = true;
    }
    // Posted rather than called, because start() may run inline inside send() when that is already
    // on the main thread, and the failure must not reach the caller before send() returns.
    pavo::MainQueue::post([op, failure = std::move(failure), error] {
        if (failure) failure(op, error);
    });
}

// Transport-domain code -1000, shared by start() and fetchUrl().
WFHttpError invalidAddressError() {
    return WFHttpError{pavo::rest::kTransportDomain, -1000, QStringLiteral("无效的网址。")};
}

}  // namespace

// Kept alive by the shared_ptr captured in the queued start and in the reply's finished
// connection, until the last of them is gone.
struct CSQtHttpTransport::Call {
    CSHttpRequest request;
    std::shared_ptr<WFHttpOperation> op;
    WFHttpSuccess success;
    WFHttpFailure failure;
};

CSQtHttpTransport::CSQtHttpTransport(const WFHttpClientSettings& settings, QUrl serviceBase, QString versionCode,
                                     std::shared_ptr<WFHttpClientHost> host, QObject* parent)
    : QObject(parent),
      settings_(settings),
      serviceBase_(std::move(serviceBase)),
      versionCode_(std::move(versionCode)),
      host_(std::move(host)) {
    // The extra CAs are read once here. A file with no certificate only logs a warning, and
    // requests then go out with the default CAs alone.
    if (!settings_.extraCaFile.isEmpty()) {
        extraCa_ = QSslCertificate::fromPath(settings_.extraCaFile, QSsl::Pem);
        if (extraCa_.isEmpty())
            pavo::Log::warning(kCategory,
                               QStringLiteral("no certificate in the extra CA file %1").arg(settings_.extraCaFile));
    }
    network_ = new QNetworkAccessManager(this);
    cookies_ = new WFPersistentCookieJar(settings_.cookieFile, this);
    // setCookieJar reparents the jar to the manager; the next line puts it back under the
    // transport, so its lifetime follows the transport's.
    network_->setCookieJar(cookies_);
    cookies_->setParent(this);
    // Redirects are followed unless they go from https to http.
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

CSQtHttpTransport::~CSQtHttpTransport() = default;

// Builds a new configuration for each request: the default one, with peer verification on and any
// extra CAs added.
QSslConfiguration CSQtHttpTransport::sslConfiguration() const {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extraCa_.isEmpty()) tls.addCaCertificates(extraCa_);
    return tls;
}

QUrl CSQtHttpTransport::buildUrl(const CSHttpRequest& request) const {
    using Host = CSHttpRequest::Host;
    // Service uses the given service base, Upload uses the settings' upload base, and any other
    // host uses the lookup base.
    QUrl url = request.host == Host::Service  ? serviceBase_
               : request.host == Host::Upload ? settings_.uploadBaseUrl
                                              : settings_.lookupBaseUrl;
    // The request path replaces the base path and the fragment is cleared. The query is rebuilt
    // from the pairs in order, so {("a","1 2"),("b","x&y")} becomes "a=1%202&b=x%26y".
    url.setPath(request.path, QUrl::StrictMode);
    url.setFragment(QString());
    QString q;
    for (const auto& [key, value] : request.query) {
        if (!q.isEmpty()) q += QLatin1Char('&');
        q += QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
             QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    // An empty pair list clears any query that the base address carried.
    if (q.isEmpty()) url.setQuery(QString());
    else url.setQuery(q, QUrl::StrictMode);
    return url;
}

WFRequestOperationPtr CSQtHttpTransport::send(CSHttpRequest request, WFHttpSuccess success, WFHttpFailure failure) {
    auto op = std::make_shared<WFHttpOperation>();
    op->weakSelf = op;
    op->method = QString::fromLatin1(request.method);
    op->path = request.path;
    auto call = std::make_shared<Call>(Call{std::move(request), op, std::move(success), std::move(failure)});
    // If the transport is destroyed before the queued start runs, the request is dropped and
    // neither callback runs.
    QPointer<CSQtHttpTransport> self(this);
    pavo::MainQueue::runOrPost([self, call] {
        if (self) self->start(call);
    });
    return op;
}

void CSQtHttpTransport::start(const std::shared_ptr<Call>& call) {
    const auto& op = call->op;
    const CSHttpRequest& r = call->request;
    // A cancel that came before the start sends nothing and reports a cancelled transport error
    // later.
    if (op->isCancelled()) {
        failLater(op, call->failure, pavo::rest::transportError(QNetworkReply::OperationCanceledError, {}, true));
        return;
    }
    const QUrl url = buildUrl(r);
    // An empty or malformed base gives an address with no host, which fails as -1000 without
    // touching the network.
    if (!url.isValid() || url.host().isEmpty()) {
        failLater(op, call->failure, invalidAddressError());
        return;
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(sslConfiguration());
    // Replies are always fetched from the network and never stored in the cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Seconds become rounded milliseconds; for example, 2.5 becomes 2500.
    request.setTransferTimeout(static_cast<int>(std::lround(settings_.timeoutSeconds * 1000.0)));
    // Only requests to the service get the versioncode and source headers.
    if (r.host == CSHttpRequest::Host::Service) {
        request.setRawHeader("versioncode", versionCode_.toUtf8());
        request.setRawHeader("source", "ios");
    }

    QNetworkReply* reply = nullptr;
    if (r.upload) {
        auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart file;
        QString fileName = r.upload->key;
        // Quotes become %22 and CR and LF are removed, so the key cannot end the quoted filename
        // or the header line.
        fileName.replace(QLatin1Char('"'), QStringLiteral("%22"))
            .replace(QLatin1Char('\r'), QString())
            .replace(QLatin1Char('\n'), QString());
        file.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\"" + fileName.toUtf8() + "\"");
        // An empty type leaves the part without a Content-Type header.
        if (!r.upload->mime.isEmpty()) file.setRawHeader("Content-Type", r.upload->mime.toUtf8());
        file.setBody(r.upload->data);
        QHttpPart key;
        key.setRawHeader("Content-Disposition", "form-data; name=\"key\"");
        key.setBody(r.upload->key.toUtf8());
        QHttpPart token;
        token.setRawHeader("Content-Disposition", "form-data; name=\"token\"");
        token.setBody(r.upload->token.toUtf8());
        // The parts go out in the order file, key, token.
        multi->append(file);
        multi->append(key);
        multi->append(token);
        reply = network_->post(request, multi);
        // Giving the multipart the reply as its parent frees it together with the reply.
        multi->setParent(reply);
    } else if (r.json) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // A JSON body wins over the method branches below: any method is sent with the compact
        // JSON.
        reply = network_->sendCustomRequest(request, r.method, QJsonDocument(*r.json).toJson(QJsonDocument::Compact));
    } else if (r.method == "GET") {
        reply = network_->get(request);
    } else if (r.method == "DELETE") {
        reply = network_->deleteResource(request);
    } else {
        // Any other method is sent with an empty body.
        reply = network_->sendCustomRequest(request, r.method, QByteArray());
    }
    {
        // The reply is stored under the lock so that a queued abort from cancel() finds it; that
        // abort runs on this thread after start() returns.
        std::lock_guard lock(op->mutex);
        op->reply = reply;
    }
    QPointer<CSQtHttpTransport> self(this);
    // The reply is always scheduled for deletion, but finish() is skipped if the transport is
    // already gone.
    connect(reply, &QNetworkReply::finished, this, [self, call, reply] {
        if (self) self->finish(call, reply);
        reply->deleteLater();
    });
}

void CSQtHttpTransport::finish(const std::shared_ptr<Call>& call, QNetworkReply* reply) {
    const auto& op = call->op;
    // The status is 0 when no HTTP reply arrived, for example on a DNS or TLS failure or after an
    // abort.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    bool cancelled = false;
    {
        std::lock_guard lock(op->mutex);
        op->finished = true;
        op->status = status;
        op->data = body;
        // The reply is cleared because deleteLater follows, and the finished flag makes any later
        // cancel() do nothing.
        op->reply = nullptr;
        cancelled = op->cancelled;
    }
    pavo::Log::debug(kCategory, QStringLiteral("%1 -> %2").arg(op->summary()).arg(status));

    // A cancel takes precedence even when a status arrived.
    if (cancelled || status == 0) {
        const WFHttpError error = pavo::rest::transportError(reply->error(), reply->errorString(), cancelled);
        pavo::Log::info(kCategory, QStringLiteral("%1 failed: %2").arg(op->summary(), error.localizedDescription));
        if (call->failure) call->failure(op, error);
        return;
    }
    // A 401 from the service host calls neither callback; uploads and lookups with a 401 go on to
    // judging below.
    if (status == 401 && call->request.host == CSHttpRequest::Host::Service) {
        pavo::Log::info(kCategory, QStringLiteral("%1: session expired").arg(op->summary()));
        // The host is copied to a local so it stays alive while its calls run.
        std::shared_ptr<WFHttpClientHost> host = host_;
        host->gotoLoginProcess();
        host->alert(WFHttpClient::kSessionExpiredMessage);
        return;
    }
    // A good judgment passes its value to success; a bad one passes its error to failure.
    const pavo::rest::JudgedReply judged =
        pavo::rest::judgeDocument(status, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), body);
    if (!judged.ok) {
        if (call->failure) call->failure(op, judged.error);
        return;
    }
    if (call->success) call->success(op, judged.value);
}

void CSQtHttpTransport::fetchUrl(const QUrl& url, double timeoutSeconds,
                                 std::function<void(int, const QByteArray&, std::optional<WFHttpError>)> done) {
    QPointer<CSQtHttpTransport> self(this);
    // Also hands the work to the main thread. If the transport is gone, the request is dropped and
    // done never runs.
    pavo::MainQueue::runOrPost([self, url, timeoutSeconds, done = std::move(done)] {
        if (!self) return;
        if (!url.isValid() || url.host().isEmpty()) {
            // Posted so that done runs after fetchUrl() has returned; it gets status 0, an empty
            // body and error -1000.
            pavo::MainQueue::post([done] {
                if (done) done(0, {}, invalidAddressError());
            });
            return;
        }
        QNetworkRequest request(url);
        request.setSslConfiguration(self->sslConfiguration());
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setTransferTimeout(static_cast<int>(std::lround(timeoutSeconds * 1000.0)));
        QNetworkReply* reply = self->network_->get(request);
        connect(reply, &QNetworkReply::finished, self, [reply, done] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
            std::optional<WFHttpError> error;
            // An error is set only when there was no HTTP reply; a 404 or 500 comes back as its
            // status with no error.
            if (status == 0) error = pavo::rest::transportError(reply->error(), reply->errorString(), false);
            // deleteLater keeps the reply valid until control returns to the event loop, so done
            // may still run after it.
            reply->deleteLater();
            if (done) done(status, body, error);
        });
    });
}
