// Account and family operations: phone check, password sign-in, push
// binding, password change and reset, SMS verification, feedback; family
// relationships, child and parent profiles, cards and invitations; and the
// store's record of the app.
#pragma once

#include "pavo/appcore/requests/CSRestOperation.h"

// Account and family calls on CSRestDomain, built with its constructor (transport, session host,
// service base address). `reply` is either a callback for the decoded CSServiceReply or
// csJudged(...) for the reply as maps and lists. With a decoding callback, `failure` gets the
// transport's failures and also a reply of another shape, as csUnexpectedReplyError().
class CSAccountRequests : public CSRestDomain {
public:
    using CSRestDomain::CSRestDomain;

    // --- account, binding, verification and feedback ---
    WFRequestOperationPtr reqCheckPhoneNum(const QString& phonenum, CSRestReply<CSServiceReply> reply,
                                           WFHttpFailure failure);
    // Answer keys other than error_code and error_msg are read with CSServiceReply::value(key).
    WFRequestOperationPtr reqLogin(const QString& account, const QString& withPswd, CSRestReply<CSServiceReply> reply,
                                   WFHttpFailure failure);
    // Both push ids or neither, with the signed-in access token.
    WFRequestOperationPtr reqReceiveBindInfo(const QString& account, CSRestReply<CSServiceReply> reply,
                                             WFHttpFailure failure);
    // There is no account argument, unlike reqReceiveBindInfo, so what is unbound comes from the
    // session the host reports.
    WFRequestOperationPtr reqUnbindWithSuccess(CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // Without a signed-in account nothing is sent and the failure callback
    // gets an error.
    WFRequestOperationPtr reqChangePassword(const QString& newPswd, const QString& withOldPswd,
                                            CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // The code this asks for is the one that reqBindPhone and reqResetPswd take as smsCode.
    WFRequestOperationPtr reqGetSmsCode(const QString& phone, CSRestReply<CSServiceReply> reply,
                                        WFHttpFailure failure);
    // Phone and code are both texts, so the compiler cannot catch a swap; keep the phone first.
    WFRequestOperationPtr reqBindPhone(const QString& phone, const QString& smsCode, CSRestReply<CSServiceReply> reply,
                                       WFHttpFailure failure);
    // The order is phone, code, then new password, and all three are QString, so keep that order
    // at every call site.
    WFRequestOperationPtr reqResetPswd(const QString& phone, const QString& smsCode, const QString& withNewPswd,
                                       CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // `phone` and `withContent` are both texts; passing them swapped still compiles.
    WFRequestOperationPtr reqSendFeedback(const QString& phone, const QString& withContent,
                                          CSRestReply<CSServiceReply> reply, WFHttpFailure failure);

    // --- family, children, parents and invitations ---
    WFRequestOperationPtr reqGetFamilyRelationship(const QString& phone, qint64 inKindergarten,
                                                   CSRestReply<CSRecords<CSPavoRelationshipInfo>> reply,
                                                   WFHttpFailure failure);
    // Like reqGetFamilyRelationship, but keyed by a child id. Each dictionary element that the
    // decoder accepts becomes a CSPavoRelationshipInfo, and other elements are dropped. An answer
    // that is not a list goes to `failure`.
    WFRequestOperationPtr reqGetChildRelationship(const QString& childId, qint64 inKindergarten,
                                                  CSRestReply<CSRecords<CSPavoRelationshipInfo>> reply,
                                                  WFHttpFailure failure);
    // Takes the whole CSPavoChildInfo record, not single fields.
    WFRequestOperationPtr reqUpdateChildInfo(const CSPavoChildInfo& child, qint64 inKindergarten,
                                             CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // Same shape as reqUpdateChildInfo, but for the parent record.
    WFRequestOperationPtr reqUpdateParentInfo(const CSPavoParentInfo& parent, qint64 inKindergarten,
                                              CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // Here the school comes first and the card number second, unlike the family calls above, where
    // inKindergarten follows the texts.
    WFRequestOperationPtr reqBindCardOfKindergarten(qint64 schoolId, const QString& withCardNum,
                                                    CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // Three positional values: two texts (card, relationship), then inKindergarten.
    WFRequestOperationPtr reqUpdateCard(const QString& card, const QString& withRelationship, qint64 inKindergarten,
                                        CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // Host and invitee are both QString; a swap is not caught by the compiler.
    WFRequestOperationPtr reqGetInviteCodeWithHost(const QString& host, const QString& andInvitee,
                                                   CSRestReply<CSServiceReply> reply, WFHttpFailure failure);
    // Four of the six arguments are texts (phone, name, relationship, passcode), so a wrong order
    // compiles silently; keep this order at every call site.
    WFRequestOperationPtr reqCreateInvitationOfKindergarten(qint64 schoolId, const QString& phone, const QString& name,
                                                            const QString& relationship, const QString& passcode,
                                                            CSRestReply<CSServiceReply> reply, WFHttpFailure failure);

    // --- the store's record of the app (the lookup host) ---
    WFRequestOperationPtr reqCheckITunesUpdates(const QString& storeId, CSRestReply<CSServiceReply> reply,
                                                WFHttpFailure failure);
};
