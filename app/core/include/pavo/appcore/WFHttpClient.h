// The REST client of the kindergarten service, the media-storage upload host
// and the application-store lookup host: its settings, its transport and
// every operation under its given name and signature.
//
// The operations are described once, by domain, in appcore/requests/ (the
// account, school-day, growth-history, people and offer tables); each method
// here is a thin call into them that hands the judged reply (parsed JSON with
// null values removed) to the success callback unchanged. Callers that want
// decoded records use the domains directly (account(), schoolDay(), ...).
//
// Every operation returns its handle at once; the reply reaches the success
// or the failure callback, always on the main thread and always after the
// operation has returned. Operations may be called from any thread.
//
// The transport is the Qt one (cookies for the session, full certificate
// checks plus the settings' extra CA, the 401 rule: the host's
// gotoLoginProcess() and then alert() with the session-expired message) or,
// in tests, a fake of the transport port.
#pragma once

#include "pavo/appcore/CSPavoAccountRecords.h"
#include "pavo/appcore/WFHttpClientSettings.h"
#include "pavo/appcore/ports/StoreLookupPort.h"
#include "pavo/appcore/requests/CSAccountRequests.h"
#include "pavo/appcore/requests/CSGrowthRequests.h"
#include "pavo/appcore/requests/CSOfferRequests.h"
#include "pavo/appcore/requests/CSPeopleRequests.h"
#include "pavo/appcore/requests/CSSchoolDayRequests.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class CSPavoLoginInfo;
class CSPavoNewsInfo;
class WFActivityData;
class CSQtHttpTransport;

class WFHttpClient : public QObject, public CSStoreLookup {
    Q_OBJECT
public:
    // "会话已经过期，请重新登录。"
    static const QString kSessionExpiredMessage;
    // The upload-token error: domain "CSKit", code -8888, "Invalid Token.".
    static WFHttpError invalidTokenError();

    explicit WFHttpClient(WFHttpClientSettings settings = WFHttpClientSettings::fromEnvironment(),
                          std::shared_ptr<WFHttpClientHost> host = nullptr, QObject* parent = nullptr);
    // Over another transport (a test fake); the Qt transport is still made
    // for plain fetches and the TLS settings.
    WFHttpClient(std::shared_ptr<CSHttpTransport> transport, WFHttpClientSettings settings,
                 std::shared_ptr<WFHttpClientHost> host = nullptr, QObject* parent = nullptr);
    ~WFHttpClient() override;

    void setHost(std::shared_ptr<WFHttpClientHost> host);
    WFHttpClientHost& host() const;
    const WFHttpClientSettings& settings() const { return settings_; }
    QUrl serviceBaseUrl() const { return serviceBase_; }
    QUrl downloadBaseUrl() const { return settings_.downloadBaseUrl; }
    std::shared_ptr<CSPavoLoginInfo> loginInfo() const;
    // The certificates trusted in addition to the system's.
    QList<QSslCertificate> extraCaCertificates() const;
    // The TLS settings of every request: peer and host name verified, the
    // extra CA added. Other loaders (images) use the same.
    QSslConfiguration sslConfiguration() const;

    // None for an empty text; the text itself for an http or https address;
    // any other text resolved against the service's base address.
    QUrl urlFromPath(const QString& path) const;

    // --- account, binding, verification and feedback ---
    WFRequestOperationPtr reqCheckPhoneNum(const QString& phonenum, WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqLogin(const QString& account, const QString& withPswd, WFHttpSuccess success,
                                   WFHttpFailure failure);
    WFRequestOperationPtr reqReceiveBindInfo(const QString& account, WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqUnbindWithSuccess(WFHttpSuccess success, WFHttpFailure failure);
    // Without a signed-in account nothing is sent and the failure callback
    // gets an error.
    WFRequestOperationPtr reqChangePassword(const QString& newPswd, const QString& withOldPswd,
                                            WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqGetSmsCode(const QString& phone, WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqBindPhone(const QString& phone, const QString& smsCode, WFHttpSuccess success,
                                       WFHttpFailure failure);
    WFRequestOperationPtr reqResetPswd(const QString& phone, const QString& smsCode, const QString& withNewPswd,
                                       WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqSendFeedback(const QString& phone, const QString& withContent, WFHttpSuccess success,
                                          WFHttpFailure failure);

    // --- family, children, parents and invitations ---
    WFRequestOperationPtr reqGetFamilyRelationship(const QString& phone, qint64 inKindergarten,
                                                   WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqGetChildRelationship(const QString& childId, qint64 inKindergarten,
                                                  WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqUpdateChildInfo(const CSPavoChildInfo& child, qint64 inKindergarten,
                                             WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqUpdateParentInfo(const CSPavoParentInfo& parent, qint64 inKindergarten,
                                              WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqBindCardOfKindergarten(qint64 schoolId, const QString& withCardNum,
                                                    WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqUpdateCard(const QString& card, const QString& withRelationship, qint64 inKindergarten,
                                        WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqGetInviteCodeWithHost(const QString& host, const QString& andInvitee,
                                                   WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqCreateInvitationOfKindergarten(qint64 schoolId, const QString& phone, const QString& name,
                                                            const QString& relationship, const QString& passcode,
                                                            WFHttpSuccess success, WFHttpFailure failure);

    // --- school day ---
    WFRequestOperationPtr reqGetNewsOfKindergarten(qint64 schoolId, qint64 withClassId, qint64 from, qint64 to,
                                                   qint64 most, WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqMarkAsRead(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent,
                                        WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqQueryReadStatusOf(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent,
                                               WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqGetCookbooksOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                        WFHttpFailure failure);
    WFRequestOperationPtr reqGetAssignmentsOfKindergarten(qint64 schoolId, qint64 withClassId, qint64 from, qint64 to,
                                                          qint64 most, WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqGetSchedulesOfKindergarten(qint64 schoolId, qint64 withClassId, WFHttpSuccess success,
                                                        WFHttpFailure failure);
    WFRequestOperationPtr reqGetSchoolInfoOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                         WFHttpFailure failure);
    // `from` and `to` are seconds since 1970; sent as milliseconds (cut).
    WFRequestOperationPtr reqGetCheckInOutLogOfChild(const CSPavoChildInfo& child, qint64 inKindergarten, double from,
                                                     double to, qint64 most, WFHttpSuccess success,
                                                     WFHttpFailure failure);
    WFRequestOperationPtr reqGetAssessesOfChild(const CSPavoChildInfo& child, qint64 inKindergarten, qint64 from,
                                                qint64 to, qint64 most, WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqGetBusLocationOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                          WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqGetConfigOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                     WFHttpFailure failure);

    // --- growth history, media storage and sharing ---
    // Dates absent (nullopt) leave the bound out.
    WFRequestOperationPtr reqGetHistoryListOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                          std::optional<QDateTime> fromDate,
                                                          std::optional<QDateTime> toDate, WFHttpSuccess success,
                                                          WFHttpFailure failure);
    WFRequestOperationPtr reqPostHistoryOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                       const QString& withContent, const QStringList& withImageUrlList,
                                                       const QString& withVideoUrl, WFHttpSuccess success,
                                                       WFHttpFailure failure);
    WFRequestOperationPtr reqDeleteHistoryOfKindergarten(qint64 schoolId, const QString& withChildId, qint64 recordId,
                                                         WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqGetShareTokenOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                         qint64 withRecordId, WFHttpSuccess success,
                                                         WFHttpFailure failure);
    WFRequestOperationPtr reqGetUploadTokenWithKey(const QString& key, WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqUploadQiniuWithData(const QByteArray& data, const QString& withToken,
                                                 const QString& andKey, const QString& andMime, WFHttpSuccess success,
                                                 WFHttpFailure failure);
    // Token request, then upload; returns the token request's operation.
    WFRequestOperationPtr reqUploadToQiniu(const QByteArray& data, const QString& withKey, const QString& withMime,
                                           WFHttpSuccess success, WFHttpFailure failure);

    // --- people, video members, chat groups and offers ---
    WFRequestOperationPtr reqGetTeachersOfKindergarten(qint64 schoolId, qint64 withClassId, WFHttpSuccess success,
                                                       WFHttpFailure failure);
    WFRequestOperationPtr reqGetRelationshipsOfKindergarten(qint64 schoolId, qint64 withClassId,
                                                            WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqGetEmployeeListOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                           WFHttpFailure failure);
    WFRequestOperationPtr reqGetClassesOfKindergarten(qint64 schoolId, WFHttpSuccess success, WFHttpFailure failure);
    // Decodes and caches the profile; a cached one is handed to `complete`
    // at once (before the call returns) and no request is made.
    WFRequestOperationPtr reqGetSenderProfileOfKindergarten(qint64 schoolId, const CSPavoSenderInfo& withSender,
                                                            std::function<void(const CSPavoSenderProfile&)> complete);
    WFRequestOperationPtr reqIMJoinGroupOfKindergarten(qint64 schoolId, qint64 withClassId, WFHttpSuccess success,
                                                       WFHttpFailure failure);
    WFRequestOperationPtr reqGetVideoMemberOfKindergarten(qint64 schoolId, const QString& withParentId,
                                                          WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqGetDefaultVideoMemberOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                                 WFHttpFailure failure);
    WFRequestOperationPtr reqGetVideoMemberListOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                              WFHttpFailure failure);
    // Without a current child: nothing sent, none returned, no callback.
    WFRequestOperationPtr reqGetTopicMsgsOfKindergarten(qint64 schoolId, qint64 from, qint64 to, qint64 most,
                                                        WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqDeleteTopicMsgsOfKindergarten(qint64 schoolId, qint64 recordId, WFHttpSuccess success,
                                                           WFHttpFailure failure);
    WFRequestOperationPtr reqSendTopicMsg(const QString& msg, const QString& withMediaUrl, const QString& ofMediaType,
                                          qint64 toKindergarten, qint64 retrieveFrom, WFHttpSuccess success,
                                          WFHttpFailure failure);
    WFRequestOperationPtr reqSendChatingMsg(const QString& msg, const QString& withImage, qint64 toKindergarten,
                                            qint64 retrieveFrom, WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqGetActivityListOfKindergarten(qint64 schoolId, qint64 from, qint64 to, qint64 most,
                                                           WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqGetContractorListOfKindergarten(qint64 schoolId, qint64 withCategory, qint64 from,
                                                             qint64 to, qint64 most, WFHttpSuccess success,
                                                             WFHttpFailure failure);
    WFRequestOperationPtr reqGetActivityListOfKindergarten(qint64 schoolId, qint64 withContractorId, qint64 from,
                                                           qint64 to, qint64 most, WFHttpSuccess success,
                                                           WFHttpFailure failure);
    WFRequestOperationPtr reqGetEnrollmentOfKindergarten(qint64 schoolId, const WFActivityData& withActivity,
                                                         WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr reqPostEnrollmentOfKindergarten(qint64 schoolId, const WFActivityData& withActivity,
                                                          WFHttpSuccess success, WFHttpFailure failure);

    // --- store version lookup ---
    WFRequestOperationPtr reqCheckITunesUpdates(const QString& storeId, WFHttpSuccess success,
                                                WFHttpFailure failure) override;

    // A plain GET of an absolute address with this client's TLS settings and
    // no headers or 401 rule; `done` gets the status (0 without a reply), the
    // body and an error (none on a transport success). Used by the latest-build
    // query.
    void fetchUrl(const QUrl& url, double timeoutSeconds,
                  std::function<void(int status, const QByteArray& body, std::optional<WFHttpError> error)> done);

    // The number of sender profiles cached so far.
    int cachedSenderProfileCount() const { return people_->cachedSenderProfileCount(); }

    // The operations by domain, decoding their replies into records.
    CSAccountRequests& account() const { return *account_; }
    CSSchoolDayRequests& schoolDay() const { return *schoolDay_; }
    CSGrowthRequests& growth() const { return *growth_; }
    CSPeopleRequests& people() const { return *people_; }
    CSOfferRequests& offers() const { return *offers_; }
    CSHttpTransport& transport() const { return *transport_; }

    // The reply body as a success callback receives it (JSON object or list,
    // null values removed), or none and the error.
    [[nodiscard]] static std::optional<QVariant> parseReplyBody(const QByteArray& body, WFHttpError* error = nullptr);
    // The reply body as the transport hands it to the operations (the parsed
    // JSON object or list as it is, see HttpTransportPort.h), which
    // csDecodeReply turns into records; or none and the error.
    [[nodiscard]] static std::optional<QVariant> parseReplyJson(const QByteArray& body, WFHttpError* error = nullptr);

    // A path segment with everything but unreserved characters and "+"
    // percent-encoded.
    static QString encodeSegment(const QString& segment);
    // A path template ("/a/%1/b/%2") with every placeholder %N replaced in
    // one pass by segments[N-1], percent-encoded as one path segment.
    static QString fillPath(const QString& format, const QStringList& segments);

private:
    class HostRelay;
    void makeDomains();

    WFHttpClientSettings settings_;
    std::shared_ptr<HostRelay> host_;
    QUrl serviceBase_;
    CSQtHttpTransport* qt_ = nullptr;
    std::shared_ptr<CSHttpTransport> transport_;
    std::shared_ptr<CSAccountRequests> account_;
    std::shared_ptr<CSSchoolDayRequests> schoolDay_;
    std::shared_ptr<CSGrowthRequests> growth_;
    std::shared_ptr<CSPeopleRequests> people_;
    std::shared_ptr<CSOfferRequests> offers_;
};
