/*
 * Builds the REST calls about the people of a school: teachers and employees, relationships,
 * classes, message senders, class chat groups, video members, the current child's topic messages
 * and chat messages. Most methods fill a constant operation's path, add optional query items and
 * hand the caller's handlers to send. Topic-message calls key on the child of the host's current
 * relationship and return nullptr without sending when there is none. Sender profiles are cached
 * per sender id in senderProfiles_, filled from replies through a weak reference so a pending
 * reply does not keep this object alive.
 */
#include "pavo/appcore/requests/CSPeopleRequests.h"

#include "pavo/appcore/CSPavoInterpreter.h"
#include "pavo/appcore/CSPavoSchoolDayRecords.h"

#include <QDateTime>
#include <QJsonObject>

using namespace csrest;

namespace {

// The people, chat-group, video-member and conversation operations.
constexpr CSRestOperation kClassManagers{"reqGetTeachersOfKindergarten", "GET", "/kindergarten/%1/class/%2/manager"};
// Same path as kEmployees; chosen when no class is given.
constexpr CSRestOperation kTeachers{"reqGetTeachersOfKindergarten", "GET", "/kindergarten/%1/employee"};
constexpr CSRestOperation kRelationships{"reqGetRelationshipsOfKindergarten", "GET", "/kindergarten/%1/relationship"};
constexpr CSRestOperation kEmployees{"reqGetEmployeeListOfKindergarten", "GET", "/kindergarten/%1/employee"};
constexpr CSRestOperation kClasses{"reqGetClassesOfKindergarten", "GET", "/kindergarten/%1/class"};
constexpr CSRestOperation kSender{"reqGetSenderProfileOfKindergarten", "GET", "/kindergarten/%1/sender/%2"};
constexpr CSRestOperation kJoinGroup{"reqIMJoinGroupOfKindergarten", "POST",
                                     "/api/v7/kindergarten/%1/class_im_group/%2/user"};
constexpr CSRestOperation kVideoMember{"reqGetVideoMemberOfKindergarten", "GET",
                                       "/api/v1/kindergarten/%1/video_member/%2"};
constexpr CSRestOperation kDefaultVideoMember{"reqGetDefaultVideoMemberOfKindergarten", "GET",
                                              "/api/v1/kindergarten/%1/video_member/default"};
constexpr CSRestOperation kVideoMembers{"reqGetVideoMemberListOfKindergarten", "GET",
                                        "/api/v1/kindergarten/%1/video_member"};
// In the session operations %2 is the current child's id.
constexpr CSRestOperation kTopicMsgs{"reqGetTopicMsgsOfKindergarten", "GET", "/kindergarten/%1/session/%2/record"};
constexpr CSRestOperation kDeleteTopicMsg{"reqDeleteTopicMsgsOfKindergarten", "DELETE",
                                          "/kindergarten/%1/session/%2/record/%3"};
constexpr CSRestOperation kSendTopicMsg{"reqSendTopicMsg", "POST", "/kindergarten/%1/session/%2/record"};
// %2 is the logged-in account name.
constexpr CSRestOperation kSendChat{"reqSendChatingMsg", "POST", "/kindergarten/%1/conversation/%2"};

// "retrieve_recent_from" only when asked for (0 or more).
void retrieveFrom(CSHttpRequest& r, qint64 from) {
    // A negative value omits the item, while 0 is still sent.
    if (from >= 0) addQuery(r, QStringLiteral("retrieve_recent_from"), num(from));
}

}  // namespace

// Returns a null text when there is no current relationship or it has no child; callers treat an
// empty id as a reason not to send.
QString CSPeopleRequests::currentChildId() const {
    const auto rel = host().currentRelationship();
    return rel && rel->child() ? rel->child()->childId() : QString();
}

WFRequestOperationPtr CSPeopleRequests::reqGetTeachersOfKindergarten(qint64 schoolId, qint64 withClassId,
                                                                     CSRestReply<CSRecords<CSPavoEmployeeInfo>> reply,
                                                                     WFHttpFailure failure) {
    // A class id above 0 asks for that class's managers; 0 or below lists the school's employees,
    // the same path reqGetEmployeeListOfKindergarten uses.
    CSHttpRequest r = withClassId > 0 ? kClassManagers.request({num(schoolId), num(withClassId)})
                                      : kTeachers.request({num(schoolId)});
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSPeopleRequests::reqGetRelationshipsOfKindergarten(
    qint64 schoolId, qint64 withClassId, CSRestReply<CSRecords<CSPavoRelationshipInfo>> reply, WFHttpFailure failure) {
    CSHttpRequest r = kRelationships.request({num(schoolId)});
    // class_id is added only for a class id above 0.
    classFilter(r, withClassId);
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSPeopleRequests::reqGetEmployeeListOfKindergarten(
    qint64 schoolId, CSRestReply<CSRecords<CSPavoEmployeeInfo>> reply, WFHttpFailure failure) {
    return send(kEmployees.request({num(schoolId)}), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSPeopleRequests::reqGetClassesOfKindergarten(qint64 schoolId, CSRestReply<CSServiceList> reply,
                                                                    WFHttpFailure failure) {
    return send(kClasses.request({num(schoolId)}), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSPeopleRequests::reqGetSenderProfileOfKindergarten(
    qint64 schoolId, const CSPavoSenderInfo& withSender, std::function<void(const CSPavoSenderProfile&)> complete) {
    const QString senderId = withSender.senderId();
    // Without a sender id nothing is sent and complete is never called.
    if (senderId.isEmpty()) return nullptr;
    // The cache is keyed by sender id alone; a hit calls complete at once, before this call
    // returns nullptr.
    auto cached = senderProfiles_.constFind(senderId);
    if (cached != senderProfiles_.constEnd()) {
        if (complete) complete(*cached);
        return nullptr;
    }
    const QString type = withSender.type();
    // Only types "t" (decoded as an employee) and "p" (decoded as a parent) are requested; any
    // other type returns nullptr without calling complete.
    if (type != QLatin1String("t") && type != QLatin1String("p")) return nullptr;
    CSHttpRequest r = kSender.request({num(schoolId), senderId});
    addQuery(r, QStringLiteral("type"), type);
    // The reply handler holds only a weak reference: if this object is gone when the reply
    // arrives, complete still runs but nothing is cached.
    std::weak_ptr<CSPeopleRequests> weak = weak_from_this();
    // No failure handler is passed, so complete is called only from the reply handler.
    return send(std::move(r),
                CSRestReply<CSServiceReply>(csJudged([weak, senderId, type, complete](const WFRequestOperationPtr&,
                                                                                      const QVariant& reply) {
                    // A reply that is not a dictionary gives an empty profile.
                    CSPavoSenderProfile profile;
                    if (reply.typeId() == QMetaType::QVariantMap) {
                        if (type == QLatin1String("t")) profile.employee = CSPavoInterpreter::decodeEmployeeInfo(reply);
                        else profile.parent = CSPavoInterpreter::decodeParentInfo(reply);
                    }
                    auto self = weak.lock();
                    // Only non-null profiles are cached, so a sender whose reply gave an empty
                    // profile is requested again next time.
                    if (self && !profile.isNull()) self->senderProfiles_.insert(senderId, profile);
                    if (complete) complete(profile);
                })),
                nullptr);
}

WFRequestOperationPtr CSPeopleRequests::reqIMJoinGroupOfKindergarten(qint64 schoolId, qint64 withClassId,
                                                                     CSRestReply<CSServiceReply> reply,
                                                                     WFHttpFailure failure) {
    // The POST carries an empty JSON object as its body.
    return send(withBody(kJoinGroup.request({num(schoolId), num(withClassId)}), QJsonObject{}), std::move(reply),
                std::move(failure));
}

WFRequestOperationPtr CSPeopleRequests::reqGetVideoMemberOfKindergarten(
    qint64 schoolId, const QString& withParentId, CSRestReply<std::shared_ptr<CSPavoVideoMember>> reply,
    WFHttpFailure failure) {
    // The parent id text is encoded whole as the second path segment.
    return send(kVideoMember.request({num(schoolId), withParentId}), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSPeopleRequests::reqGetDefaultVideoMemberOfKindergarten(
    qint64 schoolId, CSRestReply<std::shared_ptr<CSPavoVideoMember>> reply, WFHttpFailure failure) {
    return send(kDefaultVideoMember.request({num(schoolId)}), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSPeopleRequests::reqGetVideoMemberListOfKindergarten(
    qint64 schoolId, CSRestReply<CSRecords<CSPavoVideoMember>> reply, WFHttpFailure failure) {
    return send(kVideoMembers.request({num(schoolId)}), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSPeopleRequests::reqGetTopicMsgsOfKindergarten(qint64 schoolId, qint64 from, qint64 to,
                                                                      qint64 most,
                                                                      CSRestReply<CSRecords<CSPavoTopicMsg>> reply,
                                                                      WFHttpFailure failure) {
    const QString childId = currentChildId();
    // With no current child nothing is sent, nullptr is returned and neither handler is called.
    if (childId.isEmpty()) return nullptr;
    CSHttpRequest r = kTopicMsgs.request({num(schoolId), childId});
    bounds(r, from, to, most);
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSPeopleRequests::reqDeleteTopicMsgsOfKindergarten(qint64 schoolId, qint64 recordId,
                                                                         CSRestReply<CSServiceReply> reply,
                                                                         WFHttpFailure failure) {
    const QString childId = currentChildId();
    if (childId.isEmpty()) return nullptr;
    // The record id fills the third segment, after the child's session.
    return send(kDeleteTopicMsg.request({num(schoolId), childId, num(recordId)}), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSPeopleRequests::reqSendTopicMsg(const QString& msg, const QString& withMediaUrl,
                                                        const QString& ofMediaType, qint64 toKindergarten,
                                                        qint64 retrieveFromTime, CSRestReply<CSServiceValue> reply,
                                                        WFHttpFailure failure) {
    const auto rel = host().currentRelationship();
    const QString childId = currentChildId();
    if (childId.isEmpty()) return nullptr;
    // Without media the body still carries a media object, with empty url and type.
    QJsonObject media{{"url", ""}, {"type", ""}};
    // A media path becomes an absolute, fully encoded URL: http and https texts are kept as given,
    // any other text resolves under the service base.
    if (!withMediaUrl.isEmpty())
        media = QJsonObject{{"url", urlFromPath(withMediaUrl).toString(QUrl::FullyEncoded)},
                            {"type", orEmpty(ofMediaType)}};
    QJsonObject sender{{"type", "p"}};
    // The sender id is set only when a parent exists and its id is not a null text.
    if (rel && rel->parent()) putText(sender, "id", rel->parent()->parentId());
    // topic is the child id; timestamp is the current time in milliseconds since the epoch.
    QJsonObject body{{"topic", childId},
                     {"timestamp", QDateTime::currentMSecsSinceEpoch()},
                     {"content", orEmpty(msg)},
                     {"media", media},
                     {"sender", sender}};
    // The path uses toKindergarten; retrieve_recent_from is appended to the query only after the
    // body is attached.
    CSHttpRequest r = withBody(kSendTopicMsg.request({num(toKindergarten), childId}), body);
    retrieveFrom(r, retrieveFromTime);
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSPeopleRequests::reqSendChatingMsg(const QString& msg, const QString& withImage,
                                                          qint64 toKindergarten, qint64 retrieveFromTime,
                                                          CSRestReply<CSServiceValue> reply, WFHttpFailure failure) {
    const auto login = host().loginInfo();
    // Without login info the account is a null text: the conversation segment is then empty, and
    // putText leaves phone out of the body.
    const QString account = login ? login->accountName() : QString();
    // sender is always an empty text; image is an empty text when no image is given, otherwise an
    // absolute encoded URL.
    QJsonObject body{{"timestamp", QDateTime::currentMSecsSinceEpoch()},
                     {"content", orEmpty(msg)},
                     {"image", withImage.isEmpty() ? QString("") : urlFromPath(withImage).toString(QUrl::FullyEncoded)},
                     {"sender", ""}};
    putText(body, "phone", account);
    CSHttpRequest r = withBody(kSendChat.request({num(toKindergarten), account}), body);
    retrieveFrom(r, retrieveFromTime);
    return send(std::move(r), std::move(reply), std::move(failure));
}
