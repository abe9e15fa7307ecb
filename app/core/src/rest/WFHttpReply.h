// How the REST client judges a reply: status, content type, JSON parsing and
// the removal of null values; and the errors it reports for transport
// failures.
#pragma once

#include "pavo/appcore/ports/HttpTransportPort.h"

#include <QJsonValue>
#include <QNetworkReply>
#include <QVariant>

namespace pavo::rest {

// The error domains of the client.
inline const QString kTransportDomain = QStringLiteral("NSURLErrorDomain");
inline const QString kResponseDomain = QStringLiteral("WFHttpClientErrorDomain");

// The JSON value as QVariant (maps, lists, texts, qlonglong for integral
// numbers, double, bool), with every object key whose value is null dropped
// at every depth, also inside lists.
QVariant withoutNulls(const QJsonValue& value);

struct JudgedReply {
    bool ok = false;
    QVariant value;     // when ok
    WFHttpError error;  // when not ok
};

// A reply with an HTTP status from 200 to 299, an accepted content type
// ("application/json", "text/json", "text/javascript", "text/plain") and a
// non-empty body that parses as a JSON object or list.
JudgedReply judgeReply(int status, const QByteArray& contentTypeHeader, const QByteArray& body);

// The JSON of a body alone (any status), for callers that read failed replies.
JudgedReply parseJsonBody(const QByteArray& body);

// The error of a request that got no usable HTTP reply.
WFHttpError transportError(QNetworkReply::NetworkError code, const QString& detail, bool cancelled);

}  // namespace pavo::rest
