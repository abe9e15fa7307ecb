// The REST client of the kindergarten service, the media-storage upload host
// and the application-store lookup host.
//
// Every operation builds one request, starts it and returns its operation
// handle at once; the reply reaches the success callback (parsed JSON with
// null values removed) or the failure callback, always on the main thread and
// always after the operation has returned. Operations may be called from any
// thread: the start is handed to the main thread.
//
// Transport: one QNetworkAccessManager on the main thread with a cookie jar
// that lives as long as the client, so the session cookie that "/login.do"
// and "/api/v1/binding" set goes with every later service request.
// Certificates and host names are always verified; the settings can add one
// extra CA (the local peers' CA).
//
// A 401 reply of the kindergarten service (not of the upload or lookup host)
// calls the host's gotoLoginProcess() and then alert() with the
// session-expired message; neither callback of the caller runs.
#pragma once

#include "appcore/CSPavoAccountRecords.h"
#include "appcore/WFHttpClientApi.h"
#include "appcore/ports/StoreLookupPort.h"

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

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class CSPavoLoginInfo;
class CSPavoNewsInfo;
class WFActivityData;
class WFPersistentCookieJar;

// Addresses and transport settings. Compiled-in defaults, then the JSON file
// named by PAVO_REST_SETTINGS (keys: "service_url", "upload_url",
// "download_url", "lookup_url", "distribution_url", "extra_ca_file",
// "cookie_file", "timeout_seconds"), then the environment variables
// PAVO_SERVICE_URL, PAVO_UPLOAD_URL, PAVO_DOWNLOAD_URL, PAVO_LOOKUP_URL,
// PAVO_DISTRIBUTION_URL, PAVO_EXTRA_CA_FILE, PAVO_COOKIE_FILE.
struct WFHttpClientSettings {
    // The kindergarten service. Empty: the "url" of the server profile in use,
    // or the production server when that is empty too.
    QUrl serviceBaseUrl;
    QUrl uploadBaseUrl;        // media-storage upload host
    QUrl downloadBaseUrl;      // media-storage download host
    QUrl lookupBaseUrl;        // application-store lookup host
    QUrl distributionBaseUrl;  // app-distribution service (latest build)
    // PEM file of an extra trusted CA; empty for none. The system CAs stay.
    QString extraCaFile;
    // Where cookies with an expiry date are kept between runs (mode 0600);
    // empty keeps every cookie in memory only. Session cookies are never
    // written.
    QString cookieFile;
    // The "versioncode" header; empty: the application's version.
    QString versionCode;
    // Transfer time-out of every request.
    double timeoutSeconds = 60.0;

    static WFHttpClientSettings defaults();
    static WFHttpClientSettings fromEnvironment();
    // Applies the keys of a settings file over `settings`; false (and a log
    // line) when the file cannot be read or is not a JSON object.
    [[nodiscard]] static bool applyFile(const QString& path, WFHttpClientSettings& settings);
};

// What the client reaches outside itself: the signed-in state, the push
// channel and the application delegate's sign-in screens and overlay. The
// default implementation reads CSPavoSessionContext::current() and its
// preferences and does nothing for the two screen calls (the engine installs
// its own).
class WFHttpClientHost {
public:
    virtual ~WFHttpClientHost() = default;
    virtual std::shared_ptr<CSPavoLoginInfo> loginInfo() const;
    virtual std::shared_ptr<CSPavoRelationshipInfo> currentRelationship() const;
    // The push channel's ids; empty when the channel has none.
    virtual QString pushChannelId() const;
    virtual QString pushUserId() const;
    // Session expiry: the sign-in screens become the root, then the message.
    virtual void gotoLoginProcess() {}
    virtual void alert(const QString& text) { (void)text; }
};

// A decoded sender profile: a staff member for type "t", a parent for "p".
struct CSPavoSenderProfile {
    std::shared_ptr<CSPavoEmployeeInfo> employee;
    std::shared_ptr<CSPavoParentInfo> parent;
    bool isNull() const { return !employee && !parent; }
};

class WFHttpOperation;

class WFHttpClient : public QObject, public WFHttpClientApi, public CSStoreLookup {
    Q_OBJECT
public:
    // "会话已经过期，请重新登录。"
    static const QString kSessionExpiredMessage;
    // The upload-token error: domain "CSKit", code -8888, "Invalid Token.".
    static WFHttpError invalidTokenError();

    explicit WFHttpClient(WFHttpClientSettings settings = WFHttpClientSettings::fromEnvironment(),
                          std::shared_ptr<WFHttpClientHost> host = nullptr, QObject* parent = nullptr);
    ~WFHttpClient() override;

    // The one client of the application, made on first use (main thread).
    static WFHttpClient* sharedInstance();
    // Replaces the shared client (nullptr: made anew on next use). For tests
    // and for the engine's set-up.
    static void setSharedInstance(std::shared_ptr<WFHttpClient> client);

    void setHost(std::shared_ptr<WFHttpClientHost> host);
    WFHttpClientHost& host() const { return *host_; }
    const WFHttpClientSettings& settings() const { return settings_; }
    QUrl serviceBaseUrl() const { return serviceBase_; }
    QUrl downloadBaseUrl() const { return settings_.downloadBaseUrl; }
    std::shared_ptr<CSPavoLoginInfo> loginInfo() const;
    // The certificates trusted in addition to the system's.
    QList<QSslCertificate> extraCaCertificates() const { return extraCa_; }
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
                                        WFHttpSuccess success, WFHttpFailure failure) override;
    WFRequestOperationPtr reqQueryReadStatusOf(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent,
                                               WFHttpSuccess success, WFHttpFailure failure) override;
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
                                                     WFHttpFailure failure) override;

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
    int cachedSenderProfileCount() const { return senderProfiles_.size(); }

    // The reply body as a success callback receives it (JSON object or list,
    // null values removed), or none and the error.
    [[nodiscard]] static std::optional<QVariant> parseReplyBody(const QByteArray& body, WFHttpError* error = nullptr);

    // A path segment with everything but unreserved characters and "+"
    // percent-encoded.
    static QString encodeSegment(const QString& segment);
    // A path template ("/a/%1/b/%2") with every placeholder %N replaced in
    // one pass by segments[N-1], percent-encoded as one path segment.
    static QString fillPath(const QString& format, const QStringList& segments);

private:
    enum class Target { Service, Upload, Lookup };
    enum class BodyKind { None, Json, Multipart };
    struct Call;

    WFRequestOperationPtr send(Call call, WFHttpSuccess success, WFHttpFailure failure);
    void start(const std::shared_ptr<Call>& call);
    void finish(const std::shared_ptr<Call>& call, QNetworkReply* reply);
    // Delivers a failure later on the main thread (never from inside the
    // operation that asked for it).
    static void failLater(const std::shared_ptr<Call>& call, const WFHttpError& error);
    static void failLater(const std::shared_ptr<WFHttpOperation>& op, WFHttpFailure failure, const WFHttpError& error);
    void configureTls(QNetworkRequest& request) const;
    QUrl buildUrl(Target target, const QString& path, const QList<std::pair<QString, QString>>& query) const;

    WFRequestOperationPtr get(const QString& path, QList<std::pair<QString, QString>> query, WFHttpSuccess success,
                              WFHttpFailure failure);
    WFRequestOperationPtr del(const QString& path, WFHttpSuccess success, WFHttpFailure failure);
    WFRequestOperationPtr post(const QString& path, const QJsonObject& body, WFHttpSuccess success,
                               WFHttpFailure failure, const QString& query = QString());
    WFRequestOperationPtr postWithoutBody(const QString& path, WFHttpSuccess success, WFHttpFailure failure);

    WFHttpClientSettings settings_;
    std::shared_ptr<WFHttpClientHost> host_;
    QUrl serviceBase_;
    QList<QSslCertificate> extraCa_;
    QString versionCode_;
    QNetworkAccessManager* network_ = nullptr;
    WFPersistentCookieJar* cookies_ = nullptr;
    QHash<QString, CSPavoSenderProfile> senderProfiles_;
};

// One request of the client: a stable shared handle, compared by identity.
class WFHttpOperation : public WFRequestOperation {
public:
    WFHttpOperation();
    ~WFHttpOperation() override;
    void cancel() override;
    bool isCancelled() const override;
    int statusCode() const override;
    QByteArray responseData() const override;

    // The method and path (no query) of the request, for diagnostics.
    QString summary() const;

private:
    friend class WFHttpClient;
    struct State;
    std::shared_ptr<State> state_;
};
