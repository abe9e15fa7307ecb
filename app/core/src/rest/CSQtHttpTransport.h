// The application's HTTP transport over Qt: one QNetworkAccessManager on the
// main thread with a cookie jar that lives as long as the transport (the
// session cookie that "/login.do" and "/api/v1/binding" set goes with every
// later service request), full certificate and host-name checks plus the
// settings' extra CA, the "versioncode" and "source" headers on service
// requests, the transfer time-out, reply judging, and the 401 rule of the
// kindergarten service (not of the upload or lookup host): the host's
// gotoLoginProcess() and then alert() with the session-expired message;
// neither callback of the caller runs.
//
// Requests may be sent from any thread: the start is handed to the main
// thread; callbacks run on the main thread after send() has returned.
#pragma once

#include "pavo/appcore/WFHttpClientSettings.h"
#include "pavo/appcore/requests/CSRestOperation.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class WFPersistentCookieJar;

class CSQtHttpTransport : public QObject, public CSHttpTransport {
    Q_OBJECT
public:
    CSQtHttpTransport(const WFHttpClientSettings& settings, QUrl serviceBase, QString versionCode,
                      std::shared_ptr<WFHttpClientHost> host, QObject* parent = nullptr);
    ~CSQtHttpTransport() override;

    WFRequestOperationPtr send(CSHttpRequest request, WFHttpSuccess success, WFHttpFailure failure) override;

    QList<QSslCertificate> extraCaCertificates() const { return extraCa_; }
    QSslConfiguration sslConfiguration() const;
    // The transfer time-out of requests started from now on, in place of the
    // settings'. On the main thread, where requests start.
    void setTimeoutSeconds(double seconds) { settings_.timeoutSeconds = seconds; }

    // A plain GET of an absolute address with these TLS settings and no
    // headers or 401 rule; `done` gets the status (0 without a reply), the
    // body and an error (none on a transport success).
    void fetchUrl(const QUrl& url, double timeoutSeconds,
                  std::function<void(int status, const QByteArray& body, std::optional<WFHttpError> error)> done);

private:
    struct Call;
    void start(const std::shared_ptr<Call>& call);
    void finish(const std::shared_ptr<Call>& call, QNetworkReply* reply);
    QUrl buildUrl(const CSHttpRequest& request) const;

    WFHttpClientSettings settings_;
    QUrl serviceBase_;
    QString versionCode_;
    std::shared_ptr<WFHttpClientHost> host_;
    QList<QSslCertificate> extraCa_;
    QNetworkAccessManager* network_ = nullptr;
    WFPersistentCookieJar* cookies_ = nullptr;
};
