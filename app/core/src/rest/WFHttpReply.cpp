/*
 * Turns a finished HTTP exchange into a JudgedReply: either a parsed JSON value or an error with a
 * domain, a code and a Chinese message. judgeDocument checks the status, then the content type,
 * then hands the body to parseJsonDocument. judgeReply and parseJsonBody give the same results,
 * then convert the value through pavo::rules::asMapsAndLists. transportError maps Qt network
 * errors to fixed codes for requests that got no usable reply.
 */
#include "rest/WFHttpReply.h"

#include "pavo/appcore/ValueRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>
#include <QVariantMap>

namespace pavo::rest {

namespace {

// Only successful results are converted; an error reply passes through with its error and an empty
// value.
JudgedReply asMapsAndLists(JudgedReply r) {
    if (r.ok) r.value = pavo::rules::asMapsAndLists(r.value);
    return r;
}

}  // namespace

JudgedReply parseJsonDocument(const QByteArray& body) {
    JudgedReply r;
    // A body of only whitespace counts as empty and gets code 3840, the same code as a parse
    // failure.
    if (body.trimmed().isEmpty()) {
        r.error = WFHttpError{kResponseDomain, 3840, QStringLiteral("服务器返回的数据为空。")};
        return r;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // A top-level scalar such as 42 ends here with code 3840 whether or not Qt reports a parse
    // error for it, because only an object or an array passes.
    if (parseError.error != QJsonParseError::NoError || (!doc.isObject() && !doc.isArray())) {
        r.error = WFHttpError{kResponseDomain, 3840,
                              QStringLiteral("服务器返回的数据格式不正确（%1，位置 %2）。")
                                  .arg(parseError.errorString())
                                  .arg(parseError.offset)};
        return r;
    }
    r.ok = true;
    // The QJsonObject or QJsonArray is kept as it is; conversion to maps and lists happens only in
    // the wrappers.
    r.value = doc.isObject() ? QVariant(doc.object()) : QVariant(doc.array());
    return r;
}

JudgedReply parseJsonBody(const QByteArray& body) { return asMapsAndLists(parseJsonDocument(body)); }

JudgedReply judgeReply(int status, const QByteArray& contentTypeHeader, const QByteArray& body) {
    return asMapsAndLists(judgeDocument(status, contentTypeHeader, body));
}

JudgedReply judgeDocument(int status, const QByteArray& contentTypeHeader, const QByteArray& body) {
    JudgedReply r;
    // The status is checked first, so a 500 with an HTML body reports -1011, and neither the type
    // nor the body is looked at.
    if (status < 200 || status > 299) {
        r.error = WFHttpError{kResponseDomain, -1011, QStringLiteral("请求失败：服务器返回状态 %1。").arg(status)};
        return r;
    }
    // Parameters and case are dropped: "Text/Plain; charset=utf-8" becomes "text/plain" and is
    // accepted.
    const QByteArray mime = contentTypeHeader.split(';').value(0).trimmed().toLower();
    static const QList<QByteArray> accepted = {"application/json", "text/json", "text/javascript", "text/plain"};
    if (!accepted.contains(mime)) {
        // The message shows at most 100 bytes of the type, or a placeholder when the header is
        // missing.
        r.error = WFHttpError{
            kResponseDomain, -1016,
            QStringLiteral("请求失败：不可接受的内容类型 %1。")
                .arg(mime.isEmpty() ? QStringLiteral("（无）") : QString::fromLatin1(mime.left(100)))};
        return r;
    }
    return parseJsonDocument(body);
}

WFHttpError transportError(QNetworkReply::NetworkError code, const QString& detail, bool cancelled) {
    // The caller's cancelled flag wins over any Qt code, so the reply reports -999 even when Qt
    // names another error.
    if (cancelled) return WFHttpError{kTransportDomain, -999, QStringLiteral("已取消")};
    switch (code) {
        // Without the cancelled flag, an aborted reply is grouped with timeouts and reports -1001.
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TimeoutError:
            return WFHttpError{kTransportDomain, -1001, QStringLiteral("请求超时。")};
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
            return WFHttpError{kTransportDomain, -1004, QStringLiteral("未能连接到服务器。")};
        case QNetworkReply::HostNotFoundError:
            return WFHttpError{kTransportDomain, -1003, QStringLiteral("未能找到使用指定主机名的服务器。")};
        case QNetworkReply::SslHandshakeFailedError:
            return WFHttpError{kTransportDomain, -1202, QStringLiteral("此服务器的证书无效。")};
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::UnknownNetworkError:
            return WFHttpError{kTransportDomain, -1009, QStringLiteral("似乎已断开与互联网的连接。")};
        default:
            break;
    }
    // Any other Qt code keeps the detail text, cut to 200 characters, under code -1.
    return WFHttpError{kTransportDomain, -1, QStringLiteral("网络请求失败：%1").arg(detail.left(200))};
}

}  // namespace pavo::rest
