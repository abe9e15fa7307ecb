/*
 * Builds the growth-history requests (list, post, delete, share) and the media upload requests,
 * using the same operation-constant and send pattern. Posting reads the current relationship from
 * host() to fill the sender. Uploading takes two calls in order: reqUploadToQiniu first asks for a
 * token through reqGetUploadTokenWithKey. When the reply carries a non-empty string token, it then
 * calls reqUploadQiniuWithData with that token. A missing token is reported through
 * invalidTokenError.
 */
#include "pavo/appcore/requests/CSGrowthRequests.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace csrest;

namespace {

using Host = CSHttpRequest::Host;

// The growth-history and media-storage operations.
constexpr CSRestOperation kHistory{"reqGetHistoryListOfKindergarten", "GET", "/kindergarten/%1/history/%2/record"};
// Same path as the history list; only the method differs.
constexpr CSRestOperation kPostHistory{"reqPostHistoryOfKindergarten", "POST", "/kindergarten/%1/history/%2/record"};
constexpr CSRestOperation kDeleteHistory{"reqDeleteHistoryOfKindergarten", "DELETE",
                                         "/kindergarten/%1/history/%2/record/%3"};
constexpr CSRestOperation kShareToken{"reqGetShareTokenOfKindergarten", "POST",
                                      "/api/v3/kindergarten/%1/history/%2/record/%3/share"};
constexpr CSRestOperation kUploadToken{"reqGetUploadTokenWithKey", "GET", "/ws/fileToken"};
// Posts to the root path of the upload host rather than the default host.
constexpr CSRestOperation kUpload{"reqUploadQiniuWithData", "POST", "/", Host::Upload};

}  // namespace

WFHttpError CSGrowthRequests::invalidTokenError() {
    // The fixed error reported when the token reply has no usable string token.
    return WFHttpError{QStringLiteral("CSKit"), -8888, QStringLiteral("Invalid Token.")};
}

WFRequestOperationPtr CSGrowthRequests::reqGetHistoryListOfKindergarten(
    qint64 schoolId, const QString& withChildId, std::optional<QDateTime> fromDate, std::optional<QDateTime> toDate,
    CSRestReply<CSRecords<CSPavoHistoryInfo>> reply, WFHttpFailure failure) {
    CSHttpRequest r = kHistory.request({num(schoolId), withChildId});
    // A missing or invalid date adds no query item. The milliseconds become seconds before toMs,
    // so 1500 ms is passed as 1.5.
    if (fromDate && fromDate->isValid())
        addQuery(r, QStringLiteral("from"), num(toMs(fromDate->toMSecsSinceEpoch() / 1000.0)));
    if (toDate && toDate->isValid()) addQuery(r, QStringLiteral("to"), num(toMs(toDate->toMSecsSinceEpoch() / 1000.0)));
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSGrowthRequests::reqPostHistoryOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                                     const QString& withContent,
                                                                     const QStringList& withImageUrlList,
                                                                     const QString& withVideoUrl,
                                                                     CSRestReply<CSServiceReply> reply,
                                                                     WFHttpFailure failure) {
    QJsonArray medium;
    // Each image URL becomes one image entry.
    for (const QString& url : withImageUrlList) medium.append(QJsonObject{{"url", url}, {"type", "image"}});
    // The video is added only when there are no images, so a video passed with any image is not
    // sent.
    if (medium.isEmpty() && !withVideoUrl.isEmpty()) medium.append(QJsonObject{{"url", withVideoUrl}, {"type", "video"}});
    const auto rel = host().currentRelationship();
    // The sender type is fixed. The parent id is added only when the current relationship has a
    // parent.
    QJsonObject sender{{"type", "p"}};
    if (rel && rel->parent()) putText(sender, "id", rel->parent()->parentId());
    QJsonObject body;
    // The child id is both the topic in the body and %2 of the path.
    putText(body, "topic", withChildId);
    body.insert("content", orEmpty(withContent));
    body.insert("medium", medium);
    body.insert("sender", sender);
    return send(withBody(kPostHistory.request({num(schoolId), withChildId}), body), std::move(reply),
                std::move(failure));
}

WFRequestOperationPtr CSGrowthRequests::reqDeleteHistoryOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                                       qint64 recordId,
                                                                       CSRestReply<CSServiceReply> reply,
                                                                       WFHttpFailure failure) {
    return send(kDeleteHistory.request({num(schoolId), withChildId, num(recordId)}), std::move(reply),
                std::move(failure));
}

WFRequestOperationPtr CSGrowthRequests::reqGetShareTokenOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                                       qint64 withRecordId,
                                                                       CSRestReply<CSServiceReply> reply,
                                                                       WFHttpFailure failure) {
    // A POST without a body.
    return send(kShareToken.request({num(schoolId), withChildId, num(withRecordId)}), std::move(reply),
                std::move(failure));
}

WFRequestOperationPtr CSGrowthRequests::reqGetUploadTokenWithKey(const QString& key, CSRestReply<CSServiceReply> reply,
                                                                 WFHttpFailure failure) {
    CSHttpRequest r = kUploadToken.request();
    // The bucket name is fixed; only the key comes from the caller.
    addQuery(r, QStringLiteral("bucket"), QStringLiteral("wrenfold"));
    addQuery(r, QStringLiteral("key"), key);
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSGrowthRequests::reqUploadQiniuWithData(const QByteArray& data, const QString& withToken,
                                                               const QString& andKey, const QString& andMime,
                                                               CSRestReply<CSServiceReply> reply,
                                                               WFHttpFailure failure) {
    CSHttpRequest r = kUpload.request();
    // The payload travels as an upload descriptor carrying the data, key, MIME type and token, not
    // as a JSON body.
    r.upload = CSHttpRequest::Upload{data, andKey, andMime, withToken};
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSGrowthRequests::reqUploadToQiniu(const QByteArray& data, const QString& withKey,
                                                         const QString& withMime, CSRestReply<CSServiceReply> reply,
                                                         WFHttpFailure failure) {
    // A weak pointer keeps the pending callback from holding this object alive. If the object is
    // gone when the token arrives, nothing is sent and neither reply nor failure is called.
    std::weak_ptr<CSGrowthRequests> weak = weak_from_this();
    // Holding the reply behind a shared pointer lets the lambda be copied while the reply itself
    // is moved out only once, when the upload is sent.
    auto pending = std::make_shared<CSRestReply<CSServiceReply>>(std::move(reply));
    return reqGetUploadTokenWithKey(
        withKey,
        csJudged([weak, data, withKey, withMime, pending, failure](const WFRequestOperationPtr& op,
                                                                   const QVariant& tokenReply) {
            const QVariant token = tokenReply.toMap().value(QStringLiteral("token"));
            // Only a string token counts. A number, a missing key or a non-object reply gives an
            // empty text.
            const QString text = token.typeId() == QMetaType::QString ? token.toString() : QString();
            if (text.isEmpty()) {
                // The failure is reported against the token request's operation.
                if (failure) failure(op, invalidTokenError());
                return;
            }
            auto self = weak.lock();
            if (!self) return;
            // The upload's own operation is not returned. The caller holds only the token
            // request's operation.
            self->reqUploadQiniuWithData(data, text, withKey, withMime, std::move(*pending), failure);
        }),
        [failure](const WFRequestOperationPtr& op, const WFHttpError& error) {
            // A failed token request goes straight to the caller's failure, and no upload is
            // tried.
            if (failure) failure(op, error);
        });
}
