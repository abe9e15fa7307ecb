// Growth-history operations and the media storage: the history list, posts,
// deletions and share tokens; upload tokens and uploads.
#pragma once

#include "pavo/appcore/requests/CSRestOperation.h"

#include <QDateTime>

#include <optional>

// Inherits enable_shared_from_this. shared_from_this() throws std::bad_weak_ptr unless the object
// is held by a std::shared_ptr, so create it with std::make_shared. It inherits CSRestDomain's
// constructor (transport, session host, service base address).
class CSGrowthRequests : public CSRestDomain, public std::enable_shared_from_this<CSGrowthRequests> {
public:
    using CSRestDomain::CSRestDomain;

    // The upload-token error: domain "CSKit", code -8888, "Invalid Token.".
    static WFHttpError invalidTokenError();

    // Dates absent (nullopt) leave the bound out.
    WFRequestOperationPtr reqGetHistoryListOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                          std::optional<QDateTime> fromDate,
                                                          std::optional<QDateTime> toDate,
                                                          CSRestReply<CSRecords<CSPavoHistoryInfo>> reply,
                                                          WFHttpFailure failure);
    // Images go as a list of URLs and the video as one URL. Content, video URL and the image list
    // are positional texts, so keep their order.
    WFRequestOperationPtr reqPostHistoryOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                       const QString& withContent, const QStringList& withImageUrlList,
                                                       const QString& withVideoUrl, CSRestReply<CSServiceReply> reply,
                                                       WFHttpFailure failure);
    // recordId picks one history entry; the school and child come first, as in the other history
    // calls.
    WFRequestOperationPtr reqDeleteHistoryOfKindergarten(qint64 schoolId, const QString& withChildId, qint64 recordId,
                                                         CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // Same argument order as the deletion: school, child, then the record.
    WFRequestOperationPtr reqGetShareTokenOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                         qint64 withRecordId, CSRestReply<CSServiceReply> reply,
                                                         WFHttpFailure failure);
    // The key is the only input; the answer dictionary is read with CSServiceReply::value.
    WFRequestOperationPtr reqGetUploadTokenWithKey(const QString& key, CSRestReply<CSServiceReply> reply,
                                                   WFHttpFailure failure);
    // Sends raw bytes; the token, the key and the MIME type are three positional texts that the
    // compiler cannot tell apart.
    WFRequestOperationPtr reqUploadQiniuWithData(const QByteArray& data, const QString& withToken,
                                                 const QString& andKey, const QString& andMime,
                                                 CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // Token request, then upload; returns the token request's operation.
    WFRequestOperationPtr reqUploadToQiniu(const QByteArray& data, const QString& withKey, const QString& withMime,
                                           CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
};
