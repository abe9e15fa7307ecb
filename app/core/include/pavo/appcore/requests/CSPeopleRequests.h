// People operations: teachers, relationships, employees and classes of a
// school, message senders (cached), class chat groups, video members, and
// the conversations with the school (topic messages and chats).
#pragma once

#include "pavo/appcore/requests/CSRestOperation.h"

#include <QHash>

// A decoded sender profile: a staff member for type "t", a parent for "p".
struct CSPavoSenderProfile {
    // Set for a sender of type "t".
    std::shared_ptr<CSPavoEmployeeInfo> employee;
    // Set for a sender of type "p".
    std::shared_ptr<CSPavoParentInfo> parent;
    // True when neither pointer is set.
    bool isNull() const { return !employee && !parent; }
};

// Inherits enable_shared_from_this, so it must be owned by a std::shared_ptr before
// shared_from_this() is called. senderProfiles_ belongs to each instance, so two instances do not
// share cached profiles.
class CSPeopleRequests : public CSRestDomain, public std::enable_shared_from_this<CSPeopleRequests> {
public:
    using CSRestDomain::CSRestDomain;

    // Elements that are not dictionaries, or that CSRecordDecoder<CSPavoEmployeeInfo> turns into
    // null, are dropped, so the list can be shorter than the service's answer.
    WFRequestOperationPtr reqGetTeachersOfKindergarten(qint64 schoolId, qint64 withClassId,
                                                       CSRestReply<CSRecords<CSPavoEmployeeInfo>> reply,
                                                       WFHttpFailure failure);
    WFRequestOperationPtr reqGetRelationshipsOfKindergarten(qint64 schoolId, qint64 withClassId,
                                                            CSRestReply<CSRecords<CSPavoRelationshipInfo>> reply,
                                                            WFHttpFailure failure);
    // Same record type as the teachers call, but for the whole school, with no class argument.
    WFRequestOperationPtr reqGetEmployeeListOfKindergarten(qint64 schoolId,
                                                           CSRestReply<CSRecords<CSPavoEmployeeInfo>> reply,
                                                           WFHttpFailure failure);
    // Classes come as CSServiceList: undecoded QVariant elements that the caller reads one by one.
    WFRequestOperationPtr reqGetClassesOfKindergarten(qint64 schoolId, CSRestReply<CSServiceList> reply,
                                                      WFHttpFailure failure);
    // Decodes and caches the profile; a cached one is handed to `complete`
    // at once (before the call returns) and no request is made.
    WFRequestOperationPtr reqGetSenderProfileOfKindergarten(qint64 schoolId, const CSPavoSenderInfo& withSender,
                                                            std::function<void(const CSPavoSenderProfile&)> complete);
    // Number of entries in senderProfiles_, which lets a test see whether a second lookup was
    // served from the cache.
    int cachedSenderProfileCount() const { return senderProfiles_.size(); }

    // The answer is the service's dictionary; read error_code to see the outcome.
    WFRequestOperationPtr reqIMJoinGroupOfKindergarten(qint64 schoolId, qint64 withClassId,
                                                       CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // Single-record reply. An answer that is not a map or JSON object, or one the decoder turns
    // into null, goes to `failure` as csUnexpectedReplyError().
    WFRequestOperationPtr reqGetVideoMemberOfKindergarten(qint64 schoolId, const QString& withParentId,
                                                          CSRestReply<std::shared_ptr<CSPavoVideoMember>> reply,
                                                          WFHttpFailure failure);
    // Same decoding rules as reqGetVideoMemberOfKindergarten, without a parent argument.
    WFRequestOperationPtr reqGetDefaultVideoMemberOfKindergarten(qint64 schoolId,
                                                                 CSRestReply<std::shared_ptr<CSPavoVideoMember>> reply,
                                                                 WFHttpFailure failure);
    // List form of the video members; non-dictionary or rejected elements are dropped.
    WFRequestOperationPtr reqGetVideoMemberListOfKindergarten(qint64 schoolId,
                                                              CSRestReply<CSRecords<CSPavoVideoMember>> reply,
                                                              WFHttpFailure failure);

    // Without a current child: nothing sent, none returned, no callback.
    WFRequestOperationPtr reqGetTopicMsgsOfKindergarten(qint64 schoolId, qint64 from, qint64 to, qint64 most,
                                                        CSRestReply<CSRecords<CSPavoTopicMsg>> reply,
                                                        WFHttpFailure failure);
    // recordId picks the topic message to delete.
    WFRequestOperationPtr reqDeleteTopicMsgsOfKindergarten(qint64 schoolId, qint64 recordId,
                                                           CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // The answer is a CSServiceValue, either a dictionary or a list depending on the request, so
    // the callback must check the QVariant's type before reading it.
    WFRequestOperationPtr reqSendTopicMsg(const QString& msg, const QString& withMediaUrl, const QString& ofMediaType,
                                          qint64 toKindergarten, qint64 retrieveFrom, CSRestReply<CSServiceValue> reply,
                                          WFHttpFailure failure);
    // Like reqSendTopicMsg without a media type; the answer is also a dictionary or list inside
    // CSServiceValue.
    WFRequestOperationPtr reqSendChatingMsg(const QString& msg, const QString& withImage, qint64 toKindergarten,
                                            qint64 retrieveFrom, CSRestReply<CSServiceValue> reply,
                                            WFHttpFailure failure);

private:
    QString currentChildId() const;
    // Profiles keyed by a text derived from the sender. QHash has no internal locking, so
    // concurrent lookups and inserts would race.
    QHash<QString, CSPavoSenderProfile> senderProfiles_;
};
