#include "rest/WFHttpReply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>
#include <QVariantMap>

namespace pavo::rest {

QVariant withoutNulls(const QJsonValue& value) {
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        QVariantMap out;
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.value().isNull() || it.value().isUndefined()) continue;
            out.insert(it.key(), withoutNulls(it.value()));
        }
        return out;
    }
    if (value.isArray()) {
        const QJsonArray a = value.toArray();
        QVariantList out;
        out.reserve(a.size());
        for (const QJsonValue& item : a) out.append(withoutNulls(item));
        return out;
    }
    return value.toVariant();
}

JudgedReply parseJsonBody(const QByteArray& body) {
    JudgedReply r;
    if (body.trimmed().isEmpty()) {
        r.error = WFHttpError{kResponseDomain, 3840, QStringLiteral("服务器返回的数据为空。")};
        return r;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || (!doc.isObject() && !doc.isArray())) {
        r.error = WFHttpError{kResponseDomain, 3840,
                              QStringLiteral("服务器返回的数据格式不正确（%1，位置 %2）。")
                                  .arg(parseError.errorString())
                                  .arg(parseError.offset)};
        return r;
    }
    r.ok = true;
    r.value = doc.isObject() ? withoutNulls(doc.object()) : withoutNulls(doc.array());
    return r;
}

JudgedReply judgeReply(int status, const QByteArray& contentTypeHeader, const QByteArray& body) {
    JudgedReply r;
    if (status < 200 || status > 299) {
        r.error = WFHttpError{kResponseDomain, -1011, QStringLiteral("请求失败：服务器返回状态 %1。").arg(status)};
        return r;
    }
    const QByteArray mime = contentTypeHeader.split(';').value(0).trimmed().toLower();
    static const QList<QByteArray> accepted = {"application/json", "text/json", "text/javascript", "text/plain"};
    if (!accepted.contains(mime)) {
        r.error = WFHttpError{
            kResponseDomain, -1016,
            QStringLiteral("请求失败：不可接受的内容类型 %1。")
                .arg(mime.isEmpty() ? QStringLiteral("（无）") : QString::fromLatin1(mime.left(100)))};
        return r;
    }
    return parseJsonBody(body);
}

WFHttpError transportError(QNetworkReply::NetworkError code, const QString& detail, bool cancelled) {
    if (cancelled) return WFHttpError{kTransportDomain, -999, QStringLiteral("已取消")};
    switch (code) {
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
    return WFHttpError{kTransportDomain, -1, QStringLiteral("网络请求失败：%1").arg(detail.left(200))};
}

}  // namespace pavo::rest
