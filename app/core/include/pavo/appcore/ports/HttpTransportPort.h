// The HTTP transport port: sends one request to the kindergarten service,
// the media-storage upload host or the application-store lookup host and
// hands back the judged reply (status and content type checked, JSON parsed)
// or the error.
//
// The REST operations (appcore/requests/) describe their requests and send them
// through this port; the application's transport is the Qt one of
// WFHttpClient, tests use a fake with canned replies by path
// (appcore/testing/FakeTransport.h).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// One request in flight. The handle is shared and compared by identity: a
// callback tells whether it belongs to the latest request by comparing its
// operation with the one the caller kept.
class WFRequestOperation {
public:
    virtual ~WFRequestOperation() = default;
    // Stops the request. A cancelled request may still report a failure;
    // callers ignore replies of requests they no longer hold.
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
    // The HTTP status and raw body of the reply, when there was one.
    virtual int statusCode() const { return 0; }
    virtual QByteArray responseData() const { return {}; }
};
using WFRequestOperationPtr = std::shared_ptr<WFRequestOperation>;

struct WFHttpError {
    QString domain;
    qint64 code = 0;
    QString localizedDescription;
};

// Success: the operation and the judged reply, a JSON object or list in one
// of two forms: as parsed (a QJsonObject or QJsonArray in the QVariant, nulls
// still in; the Qt transport's form, which records read without converting
// the whole document), or as a dictionary or list (QVariantMap/QVariantList,
// JSON nulls removed; pavo::rules::asMapsAndLists turns the first form into
// this one). Failure: the operation and the error. Both arrive on the
// main thread, always after the request method has returned (never from
// inside it), and at most one of them once; an empty callback is not called.
using WFHttpSuccess = std::function<void(const WFRequestOperationPtr& operation, const QVariant& reply)>;
using WFHttpFailure = std::function<void(const WFRequestOperationPtr& operation, const WFHttpError& error)>;

// One request as the operations describe it.
struct CSHttpRequest {
    enum class Host { Service, Upload, Lookup };
    struct Upload {
        QByteArray data;
        QString key;
        QString mime;
        QString token;
    };

    // The operation's name ("reqLogin"), for logs and test fakes.
    QString name;
    Host host = Host::Service;
    QByteArray method = "GET";
    // Already percent-encoded, segment by segment.
    QString path;
    // Raw values, encoded by the transport, in this order.
    QList<std::pair<QString, QString>> query;
    // A JSON body (every POST of the service carries one, possibly empty).
    std::optional<QJsonObject> json;
    // A multipart form upload (file, key, token) to the upload host.
    std::optional<Upload> upload;
};

class CSHttpTransport {
public:
    virtual ~CSHttpTransport() = default;
    // Starts the request and returns its operation at once; the reply reaches
    // one of the callbacks as described above. A service reply of status 401
    // ends the session instead (sign-in screens, then the expiry message) and
    // neither callback runs.
    virtual WFRequestOperationPtr send(CSHttpRequest request, WFHttpSuccess success, WFHttpFailure failure) = 0;
};
