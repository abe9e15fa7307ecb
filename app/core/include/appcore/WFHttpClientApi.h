// The requests that the core's own records and session state send to the
// kindergarten service. The REST client (WFHttpClient) implements this
// interface; tests use a controllable fake.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class CSPavoNewsInfo;
class CSPavoParentInfo;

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

// Success: the operation and the parsed reply (a dictionary or a list, JSON
// nulls removed). Failure: the operation and the error. Both arrive on the
// main thread, always after the request method has returned (never from
// inside it), and at most one of them once; an empty callback is not called.
using WFHttpSuccess = std::function<void(const WFRequestOperationPtr& operation, const QVariant& reply)>;
using WFHttpFailure = std::function<void(const WFRequestOperationPtr& operation, const WFHttpError& error)>;

class WFHttpClientApi {
public:
    virtual ~WFHttpClientApi() = default;

    // POST "/api/v2/kindergarten/%@/news/%@/reader" with the parent record.
    virtual WFRequestOperationPtr reqMarkAsRead(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent,
                                                WFHttpSuccess success, WFHttpFailure failure) = 0;
    // GET "/api/v2/kindergarten/%@/news/%@/reader/%@".
    virtual WFRequestOperationPtr reqQueryReadStatusOf(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent,
                                                       WFHttpSuccess success, WFHttpFailure failure) = 0;
    // GET "/api/v2/school_config/%@".
    virtual WFRequestOperationPtr reqGetConfigOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                             WFHttpFailure failure) = 0;
};
