/*
 * Builds the account, binding, verification, feedback, family, invitation and store-lookup
 * requests. Each operation is a constant holding a name, an HTTP method, a path template with
 * %1/%2 slots and, for one of them, a host. A method fills the path slots through request({...}),
 * adds a JSON body or query items, and hands the request with its reply and failure callbacks to
 * send, returning the resulting operation. Several methods also read state held by host(): the
 * login info, the push ids and the current relationship. Each of these goes into bodies at the
 * moment the method is called.
 */
#include "pavo/appcore/requests/CSAccountRequests.h"

#include "rest/WFHttpReply.h"

#include <QJsonObject>

using namespace csrest;

namespace {

using Host = CSHttpRequest::Host;

// The account and family operations.
constexpr CSRestOperation kCheckPhone{"reqCheckPhoneNum", "POST", "/checkphonenum.do"};
constexpr CSRestOperation kLogin{"reqLogin", "POST", "/login.do"};
// Binding and unbinding share one method and path. The server tells them apart only by the body,
// where unbinding sends empty user and channel ids.
constexpr CSRestOperation kBind{"reqReceiveBindInfo", "POST", "/api/v1/binding"};
constexpr CSRestOperation kUnbind{"reqUnbindWithSuccess", "POST", "/api/v1/binding"};
constexpr CSRestOperation kChangePassword{"reqChangePassword", "POST", "/changepwd.do"};
// The SMS code and phone binding share a path and differ by method: GET for the code, POST for the
// binding.
constexpr CSRestOperation kSmsCode{"reqGetSmsCode", "GET", "/ws/verify/phone/%1"};
constexpr CSRestOperation kBindPhone{"reqBindPhone", "POST", "/ws/verify/phone/%1"};
constexpr CSRestOperation kResetPassword{"reqResetPswd", "POST", "/resetpwd.do"};
constexpr CSRestOperation kFeedback{"reqSendFeedback", "POST", "/feedback"};
// Family and child lookups share this path and differ only by the query key, parent or child.
constexpr CSRestOperation kFamily{"reqGetFamilyRelationship", "GET", "/kindergarten/%1/relationship"};
constexpr CSRestOperation kChildFamily{"reqGetChildRelationship", "GET", "/kindergarten/%1/relationship"};
constexpr CSRestOperation kUpdateChild{"reqUpdateChildInfo", "POST", "/kindergarten/%1/child/%2"};
constexpr CSRestOperation kUpdateParent{"reqUpdateParentInfo", "POST", "/kindergarten/%1/parent"};
// Card binding and card update share this path. The card number or card fills %2.
constexpr CSRestOperation kBindCard{"reqBindCardOfKindergarten", "POST", "/kindergarten/%1/relationship/%2"};
constexpr CSRestOperation kUpdateCard{"reqUpdateCard", "POST", "/kindergarten/%1/relationship/%2"};
constexpr CSRestOperation kInviteCode{"reqGetInviteCodeWithHost", "POST", "/api/v5/invitation_code/%1"};
constexpr CSRestOperation kInvitation{"reqCreateInvitationOfKindergarten", "POST", "/api/v5/kindergarten/%1/invitation"};
// The only operation here with its own host argument; all others use the request's default host.
constexpr CSRestOperation kStoreLookup{"reqCheckITunesUpdates", "POST", "/lookup", Host::Lookup};

// Gives an empty string when nobody is logged in, so bodies still carry an access_token key.
QString accessToken(const std::shared_ptr<CSPavoLoginInfo>& login) {
    return login ? orEmpty(login->accessToken()) : QStringLiteral("");
}

// The four keys of the card binding and the card update.
QJsonObject cardBody(const std::shared_ptr<CSPavoRelationshipInfo>& rel, const QString& relationship) {
    // The relationship key and the parent and child objects are always inserted; the objects stay
    // empty when rel or its parent or child is missing. The id key is added only when rel is set.
    // With no relationship the body therefore has three keys, not four.
    QJsonObject body;
    body.insert("relationship", relationship);
    QJsonObject parent, child;
    if (rel && rel->parent()) putText(parent, "phone", rel->parent()->phone());
    if (rel && rel->child()) putText(child, "child_id", rel->child()->childId());
    body.insert("parent", parent);
    body.insert("child", child);
    if (rel) body.insert("id", rel->uid());
    return body;
}

}  // namespace

// ---------------------------------------------------------------------------
// Account, binding, verification and feedback

WFRequestOperationPtr CSAccountRequests::reqCheckPhoneNum(const QString& phonenum, CSRestReply<CSServiceReply> reply,
                                                          WFHttpFailure failure) {
    // The phone number goes only in the body; the path has no slot.
    return send(withBody(kCheckPhone.request(), QJsonObject{{"phonenum", phonenum}}), std::move(reply),
                std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqLogin(const QString& account, const QString& withPswd,
                                                  CSRestReply<CSServiceReply> reply, WFHttpFailure failure) {
    return send(withBody(kLogin.request(), QJsonObject{{"account_name", account}, {"password", withPswd}}),
                std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqReceiveBindInfo(const QString& account, CSRestReply<CSServiceReply> reply,
                                                            WFHttpFailure failure) {
    // Both push ids or neither: the channel id first, then the user id.
    QString userId, channelId;
    // If either push id is empty, both stay null, so the body never pairs a user id with an empty
    // channel id. Both then go out through orEmpty.
    if (!host().pushChannelId().isEmpty() && !host().pushUserId().isEmpty()) {
        userId = host().pushUserId();
        channelId = host().pushChannelId();
    }
    QJsonObject body{{"phonenum", account},
                     {"user_id", orEmpty(userId)},
                     {"channel_id", orEmpty(channelId)},
                     {"access_token", accessToken(host().loginInfo())},
                     {"device_type", "ios"}};
    return send(withBody(kBind.request(), body), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqUnbindWithSuccess(CSRestReply<CSServiceReply> reply,
                                                              WFHttpFailure failure) {
    // The same endpoint as binding, sent with empty push ids. phonenum is added only when someone
    // is logged in.
    const auto login = host().loginInfo();
    QJsonObject body{{"user_id", ""}, {"channel_id", ""}, {"access_token", accessToken(login)}, {"device_type", "ios"}};
    if (login) putText(body, "phonenum", login->accountName());
    return send(withBody(kUnbind.request(), body), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqChangePassword(const QString& newPswd, const QString& withOldPswd,
                                                           CSRestReply<CSServiceReply> reply, WFHttpFailure failure) {
    const auto login = host().loginInfo();
    // Fails at once through the failure callback, with code -1 in the response domain, and sends
    // nothing. The account name comes from the login, not from the caller.
    if (!login || login->accountName().isEmpty())
        return refuse(std::move(failure), WFHttpError{pavo::rest::kResponseDomain, -1, QStringLiteral("没有登录的账号。")});
    return send(withBody(kChangePassword.request(), QJsonObject{{"account_name", login->accountName()},
                                                                {"old_password", withOldPswd},
                                                                {"new_password", newPswd}}),
                std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqGetSmsCode(const QString& phone, CSRestReply<CSServiceReply> reply,
                                                       WFHttpFailure failure) {
    // A GET with no body: the phone fills %1 of the path.
    return send(kSmsCode.request({phone}), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqBindPhone(const QString& phone, const QString& smsCode,
                                                      CSRestReply<CSServiceReply> reply, WFHttpFailure failure) {
    // The phone is sent twice, in the path slot and in the body next to the SMS code.
    return send(withBody(kBindPhone.request({phone}), QJsonObject{{"phone", phone}, {"code", smsCode}}),
                std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqResetPswd(const QString& phone, const QString& smsCode,
                                                      const QString& withNewPswd, CSRestReply<CSServiceReply> reply,
                                                      WFHttpFailure failure) {
    // The phone number is sent as account_name, with the SMS code under authcode.
    return send(withBody(kResetPassword.request(),
                         QJsonObject{{"account_name", phone}, {"authcode", smsCode}, {"new_password", withNewPswd}}),
                std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqSendFeedback(const QString& phone, const QString& withContent,
                                                         CSRestReply<CSServiceReply> reply, WFHttpFailure failure) {
    // The source value is fixed, whatever the caller passes.
    return send(withBody(kFeedback.request(),
                         QJsonObject{{"phone", phone}, {"content", withContent}, {"source", "ios_parent"}}),
                std::move(reply), std::move(failure));
}

// ---------------------------------------------------------------------------
// Family, children, parents and invitations

WFRequestOperationPtr CSAccountRequests::reqGetFamilyRelationship(const QString& phone, qint64 inKindergarten,
                                                                  CSRestReply<CSRecords<CSPavoRelationshipInfo>> reply,
                                                                  WFHttpFailure failure) {
    // The kindergarten id fills %1 of the path, and the phone goes in as the parent query item.
    CSHttpRequest r = kFamily.request({num(inKindergarten)});
    addQuery(r, QStringLiteral("parent"), phone);
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqGetChildRelationship(const QString& childId, qint64 inKindergarten,
                                                                 CSRestReply<CSRecords<CSPavoRelationshipInfo>> reply,
                                                                 WFHttpFailure failure) {
    // Same path as the family lookup; the child id goes in as the child query item instead.
    CSHttpRequest r = kChildFamily.request({num(inKindergarten)});
    addQuery(r, QStringLiteral("child"), childId);
    return send(std::move(r), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqUpdateChildInfo(const CSPavoChildInfo& child, qint64 inKindergarten,
                                                            CSRestReply<CSServiceReply> reply, WFHttpFailure failure) {
    // gender and class_id are inserted directly, so they are always present. The text fields go
    // through putText. The child id appears both in the body and in %2 of the path.
    QJsonObject body;
    putText(body, "name", child.name());
    putText(body, "nick", child.nick());
    putText(body, "birthday", child.birthday());
    body.insert("gender", child.gender());
    putText(body, "portrait", child.portrait());
    body.insert("class_id", child.classId());
    putText(body, "child_id", child.childId());
    putText(body, "class_name", child.className());
    return send(withBody(kUpdateChild.request({num(inKindergarten), child.childId()}), body), std::move(reply),
                std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqUpdateParentInfo(const CSPavoParentInfo& parent, qint64 inKindergarten,
                                                             CSRestReply<CSServiceReply> reply,
                                                             WFHttpFailure failure) {
    QJsonObject body;
    putText(body, "parent_id", parent.parentId());
    // school_id comes from the argument, not from the parent record.
    body.insert("school_id", inKindergarten);
    putText(body, "name", parent.name());
    putText(body, "phone", parent.phone());
    putText(body, "portrait", parent.portrait());
    body.insert("gender", parent.gender());
    putText(body, "birthday", parent.birthday());
    return send(withBody(kUpdateParent.request({num(inKindergarten)}), body), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqBindCardOfKindergarten(qint64 schoolId, const QString& withCardNum,
                                                                   CSRestReply<CSServiceReply> reply,
                                                                   WFHttpFailure failure) {
    // The parent phone, child id and relationship come from the current relationship held by
    // host(), not from the arguments. Only the school id and card number are passed in.
    const auto rel = host().currentRelationship();
    QJsonObject body = cardBody(rel, rel ? orEmpty(rel->relationship()) : QStringLiteral(""));
    // A null relationship text drops the key, while an empty one is kept as "". Without a
    // relationship at all, the key stays as the empty string set above.
    if (rel && rel->relationship().isNull()) body.remove("relationship");
    return send(withBody(kBindCard.request({num(schoolId), withCardNum}), body), std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqUpdateCard(const QString& card, const QString& withRelationship,
                                                       qint64 inKindergarten, CSRestReply<CSServiceReply> reply,
                                                       WFHttpFailure failure) {
    // Unlike the card binding, the relationship text comes from the argument. The phone and child
    // id still come from the current relationship.
    return send(withBody(kUpdateCard.request({num(inKindergarten), card}),
                         cardBody(host().currentRelationship(), orEmpty(withRelationship))),
                std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqGetInviteCodeWithHost(const QString& hostPhone, const QString& andInvitee,
                                                                  CSRestReply<CSServiceReply> reply,
                                                                  WFHttpFailure failure) {
    // The host phone fills the path slot and is repeated in the body.
    return send(withBody(kInviteCode.request({hostPhone}), QJsonObject{{"host", hostPhone}, {"invitee", andInvitee}}),
                std::move(reply), std::move(failure));
}

WFRequestOperationPtr CSAccountRequests::reqCreateInvitationOfKindergarten(qint64 schoolId, const QString& phone,
                                                                           const QString& name,
                                                                           const QString& relationship,
                                                                           const QString& passcode,
                                                                           CSRestReply<CSServiceReply> reply,
                                                                           WFHttpFailure failure) {
    const auto rel = host().currentRelationship();
    // The sender's details come from the parent of the current relationship. Without one, from
    // carries only the school id and the fixed fields below.
    const std::shared_ptr<CSPavoParentInfo> parent = rel ? rel->parent() : nullptr;
    QJsonObject from;
    if (parent) {
        putText(from, "parent_id", parent->parentId());
        from.insert("school_id", schoolId);
        putText(from, "name", parent->name());
        putText(from, "phone", parent->phone());
        putText(from, "portrait", parent->portrait());
    } else {
        from.insert("school_id", schoolId);
    }
    // These fixed values are sent every time, whether or not a parent is known.
    from.insert("gender", 0);
    from.insert("birthday", "");
    // The parent's time (seconds) divided by 1000, as the service expects it.
    if (parent) from.insert("timestamp", parent->timestamp() / 1000.0);
    if (parent) from.insert("member_status", parent->memberStatus());
    from.insert("status", 1);
    from.insert("company", "");
    from.insert("created_at", 0);
    from.insert("id", 0);
    // The invitee's phone appears in both to and code. The code object pairs it with the passcode.
    QJsonObject to;
    putText(to, "phone", phone);
    putText(to, "name", name);
    putText(to, "relationship", relationship);
    QJsonObject code;
    putText(code, "phone", phone);
    putText(code, "code", passcode);
    return send(withBody(kInvitation.request({num(schoolId)}), QJsonObject{{"from", from}, {"to", to}, {"code", code}}),
                std::move(reply), std::move(failure));
}

// ---------------------------------------------------------------------------
// Store lookup

WFRequestOperationPtr CSAccountRequests::reqCheckITunesUpdates(const QString& storeId,
                                                               CSRestReply<CSServiceReply> reply,
                                                               WFHttpFailure failure) {
    // Goes to the lookup host with the store id as the only body key.
    return send(withBody(kStoreLookup.request(), QJsonObject{{"id", storeId}}), std::move(reply), std::move(failure));
}
