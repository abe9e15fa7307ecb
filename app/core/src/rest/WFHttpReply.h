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

struct JudgedReply {
    bool ok = false;
    QVariant value;     // when ok
    WFHttpError error;  // when not ok
};

// A reply with an HTTP status from 200 to 299, an accepted content type
// ("application/json", "text/json", "text/javascript", "text/plain") and a
// non-empty body that parses as a JSON object or list. The value is the
// parsed object or list as it is (a QJsonObject or QJsonArray in the
// QVariant, nulls still in): what the transport hands to the operations,
// whose records read it without converting the whole document.
JudgedReply judgeDocument(int status, const QByteArray& contentTypeHeader, const QByteArray& body);
// The same with the value as maps and lists, nulls removed
// (pavo::rules::withoutNulls).
JudgedReply judgeReply(int status, const QByteArray& contentTypeHeader, const QByteArray& body);

// The JSON of a body alone (any status), for callers that read failed
// replies: as judgeDocument gives it, and as maps and lists.
JudgedReply parseJsonDocument(const QByteArray& body);
JudgedReply parseJsonBody(const QByteArray& body);

// The error of a request that got no usable HTTP reply.
WFHttpError transportError(QNetworkReply::NetworkError code, const QString& detail, bool cancelled);

}  // namespace pavo::rest
