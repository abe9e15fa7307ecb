/*
 * Builds the application's HTTP client. It picks the service base address and version code from
 * the settings, with fallbacks, then creates the Qt transport as a child. It then makes five
 * domain request objects that share one transport, one HostRelay and the base address. Each req*
 * method forwards to one domain: it wraps success with csJudged and passes failure through as is.
 * setHost() changes only the relay's target, so the transport and the domains see the new host
 * without being rebuilt.
 */
#include "pavo/appcore/WFHttpClient.h"

#include "pavo/appcore/CSPavoPreferences.h"
#include "pavo/appcore/CSPavoServerProfiles.h"
#include "rest/CSQtHttpTransport.h"
#include "rest/WFHttpReply.h"

#include <QCoreApplication>

#include <mutex>

namespace {

// The service's base address: the setting, else the server profile in use,
// else the configured production profile ("prod" comes first in the list).
QUrl serviceBaseFor(const WFHttpClientSettings& settings) {
    // The lookup order is the setting, then the "url" of the preferences' current server settings,
    // then the first supported profile, then the first built-in profile.
    QUrl base = settings.serviceBaseUrl;
    if (base.isEmpty()) {
        CSPavoPreferences* prefs = CSPavoPreferences::defaultPreferences();
        // Without preferences, the current server address is taken as empty.
        const QString url = prefs ? prefs->getServerSettings().value(QStringLiteral("url")).toString() : QString();
        base = QUrl(url);
        if (base.isEmpty() || !base.isValid()) {
            // The supported list comes from the preferences, or from
            // CSPavoServerProfiles::profiles() when there are none.
            const QVariantList profiles = prefs ? prefs->getSupportServerSettingsList() : CSPavoServerProfiles::profiles();
            // An empty list yields an empty address here, which the check below replaces.
            base = QUrl(profiles.value(0).toMap().value(QStringLiteral("url")).toString());
        }
    }
    // Also reached when a profile's "url" is missing or malformed.
    if (base.isEmpty() || !base.isValid())
        base = QUrl(CSPavoServerProfiles::builtInProfiles().value(0).toMap().value("url").toString());
    return base;
}

// The order is the setting, then the application version, then the literal "2.8.0".
QString versionCodeFor(const WFHttpClientSettings& settings) {
    QString code = settings.versionCode;
    if (code.isEmpty()) code = QCoreApplication::applicationVersion();
    if (code.isEmpty()) code = QStringLiteral("2.8.0");
    return code;
}

}  // namespace

// The host the transport and the domains hold: it forwards to the host set
// last, so setHost() reaches them all.
class WFHttpClient::HostRelay : public WFHttpClientHost {
public:
    // A null target is replaced with a default WFHttpClientHost, so target_ is never null.
    explicit HostRelay(std::shared_ptr<WFHttpClientHost> target) { set(std::move(target)); }
    void set(std::shared_ptr<WFHttpClientHost> target) {
        target_ = target ? std::move(target) : std::make_shared<WFHttpClientHost>();
    }
    WFHttpClientHost& target() const { return *target_; }

    std::shared_ptr<CSPavoLoginInfo> loginInfo() const override { return target_->loginInfo(); }
    std::shared_ptr<CSPavoRelationshipInfo> currentRelationship() const override {
        return target_->currentRelationship();
    }
    QString pushChannelId() const override { return target_->pushChannelId(); }
    QString pushUserId() const override { return target_->pushUserId(); }
    void gotoLoginProcess() override {
        // The copy keeps the current target alive if gotoLoginProcess() itself calls setHost() and
        // replaces it.
        auto keep = target_;
        keep->gotoLoginProcess();
    }
    void alert(const QString& text) override {
        auto keep = target_;
        keep->alert(text);
    }

private:
    std::shared_ptr<WFHttpClientHost> target_;
};

// The transport alerts with this text on a 401 from the service.
const QString WFHttpClient::kSessionExpiredMessage = QStringLiteral("会话已经过期，请重新登录。");

// Returns the same error that the growth domain uses.
WFHttpError WFHttpClient::invalidTokenError() { return CSGrowthRequests::invalidTokenError(); }

// A null transport makes the Qt transport the one that requests go through.
WFHttpClient::WFHttpClient(WFHttpClientSettings settings, std::shared_ptr<WFHttpClientHost> host, QObject* parent)
    : WFHttpClient(nullptr, std::move(settings), std::move(host), parent) {}

WFHttpClient::WFHttpClient(std::shared_ptr<CSHttpTransport> transport, WFHttpClientSettings settings,
                           std::shared_ptr<WFHttpClientHost> host, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      host_(std::make_shared<HostRelay>(std::move(host))),
      serviceBase_(serviceBaseFor(settings_)) {
    // The Qt transport is created even when a transport is injected, because fetchUrl() and the
    // TLS queries always use it. It receives the relay as its host.
    qt_ = new CSQtHttpTransport(settings_, serviceBase_, versionCodeFor(settings_), host_, this);
    // The Qt transport lives as long as this client (its QObject parent).
    transport_ = transport ? std::move(transport) : std::shared_ptr<CSHttpTransport>(std::shared_ptr<void>(), qt_);
    // Must run after transport_, host_ and serviceBase_ are set, because each domain copies all
    // three.
    makeDomains();
}

WFHttpClient::~WFHttpClient() = default;

void WFHttpClient::makeDomains() {
    account_ = std::make_shared<CSAccountRequests>(transport_, host_, serviceBase_);
    schoolDay_ = std::make_shared<CSSchoolDayRequests>(transport_, host_, serviceBase_);
    growth_ = std::make_shared<CSGrowthRequests>(transport_, host_, serviceBase_);
    people_ = std::make_shared<CSPeopleRequests>(transport_, host_, serviceBase_);
    offers_ = std::make_shared<CSOfferRequests>(transport_, host_, serviceBase_);
}

// A null host falls back to a default host, as in the constructor.
void WFHttpClient::setHost(std::shared_ptr<WFHttpClientHost> host) { host_->set(std::move(host)); }

// Refers to the current target; after setHost() it may no longer be the one the relay uses.
WFHttpClientHost& WFHttpClient::host() const { return host_->target(); }

std::shared_ptr<CSPavoLoginInfo> WFHttpClient::loginInfo() const { return host_->loginInfo(); }

// Both TLS queries read the Qt transport, even when requests go through an injected one.
QList<QSslCertificate> WFHttpClient::extraCaCertificates() const { return qt_->extraCaCertificates(); }

QSslConfiguration WFHttpClient::sslConfiguration() const { return qt_->sslConfiguration(); }

// The account domain resolves the path against the shared service base.
QUrl WFHttpClient::urlFromPath(const QString& path) const { return account_->urlFromPath(path); }

namespace {
// On failure this writes the error through the pointer when it is non-null and returns no value;
// on success it returns the judged value.
std::optional<QVariant> judgedValue(pavo::rest::JudgedReply r, WFHttpError* error) {
    if (!r.ok) {
        if (error) *error = r.error;
        return std::nullopt;
    }
    return r.value;
}
}  // namespace

// Uses parseJsonBody, the same parser that getLatestAppInfo uses.
std::optional<QVariant> WFHttpClient::parseReplyBody(const QByteArray& body, WFHttpError* error) {
    return judgedValue(pavo::rest::parseJsonBody(body), error);
}

// Uses parseJsonDocument instead of parseJsonBody.
std::optional<QVariant> WFHttpClient::parseReplyJson(const QByteArray& body, WFHttpError* error) {
    return judgedValue(pavo::rest::parseJsonDocument(body), error);
}

QString WFHttpClient::encodeSegment(const QString& segment) { return csEncodePathSegment(segment); }

QString WFHttpClient::fillPath(const QString& format, const QStringList& segments) {
    return csFillPath(format, segments);
}

void WFHttpClient::fetchUrl(const QUrl& url, double timeoutSeconds,
                            std::function<void(int, const QByteArray&, std::optional<WFHttpError>)> done) {
    // Always uses the Qt transport, with no service headers and no 401 rule.
    qt_->fetchUrl(url, timeoutSeconds, std::move(done));
}

// ---------------------------------------------------------------------------
// The operations, each a thin call into its domain.

WFRequestOperationPtr WFHttpClient::reqCheckPhoneNum(const QString& phonenum, WFHttpSuccess success, WFHttpFailure failure) {
    // Goes to the account domain, with success wrapped by csJudged and failure unchanged. The
    // domain's operation handle is returned so the caller can cancel.
    return account_->reqCheckPhoneNum(phonenum, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqLogin(const QString& account, const QString& withPswd, WFHttpSuccess success, WFHttpFailure failure) {
    // The account and password are handed to the account domain as given.
    return account_->reqLogin(account, withPswd, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqReceiveBindInfo(const QString& account, WFHttpSuccess success, WFHttpFailure failure) {
    // Account domain; the same csJudged wrapping applies.
    return account_->reqReceiveBindInfo(account, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqUnbindWithSuccess(WFHttpSuccess success, WFHttpFailure failure) {
    // Takes no arguments beyond the callbacks; the account domain decides what to unbind.
    return account_->reqUnbindWithSuccess(csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqChangePassword(const QString& newPswd, const QString& withOldPswd, WFHttpSuccess success, WFHttpFailure failure) {
    // The new password comes first, then the old one, in that order at both levels.
    return account_->reqChangePassword(newPswd, withOldPswd, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetSmsCode(const QString& phone, WFHttpSuccess success, WFHttpFailure failure) {
    // Account domain; the phone is passed unchanged.
    return account_->reqGetSmsCode(phone, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqBindPhone(const QString& phone, const QString& smsCode, WFHttpSuccess success, WFHttpFailure failure) {
    // The phone and SMS code go to the account domain in that order.
    return account_->reqBindPhone(phone, smsCode, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqResetPswd(const QString& phone, const QString& smsCode, const QString& withNewPswd, WFHttpSuccess success, WFHttpFailure failure) {
    // The phone, code and new password are passed in that order.
    return account_->reqResetPswd(phone, smsCode, withNewPswd, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqSendFeedback(const QString& phone, const QString& withContent, WFHttpSuccess success, WFHttpFailure failure) {
    return account_->reqSendFeedback(phone, withContent, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetFamilyRelationship(const QString& phone, qint64 inKindergarten, WFHttpSuccess success, WFHttpFailure failure) {
    // The kindergarten id travels as a qint64, as it does in every school-scoped call.
    return account_->reqGetFamilyRelationship(phone, inKindergarten, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetChildRelationship(const QString& childId, qint64 inKindergarten, WFHttpSuccess success, WFHttpFailure failure) {
    return account_->reqGetChildRelationship(childId, inKindergarten, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqUpdateChildInfo(const CSPavoChildInfo& child, qint64 inKindergarten, WFHttpSuccess success, WFHttpFailure failure) {
    // The child record is passed by reference; the domain reads what it needs.
    return account_->reqUpdateChildInfo(child, inKindergarten, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqUpdateParentInfo(const CSPavoParentInfo& parent, qint64 inKindergarten, WFHttpSuccess success, WFHttpFailure failure) {
    return account_->reqUpdateParentInfo(parent, inKindergarten, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqBindCardOfKindergarten(qint64 schoolId, const QString& withCardNum, WFHttpSuccess success, WFHttpFailure failure) {
    // The school id comes first, then the card number.
    return account_->reqBindCardOfKindergarten(schoolId, withCardNum, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqUpdateCard(const QString& card, const QString& withRelationship, qint64 inKindergarten, WFHttpSuccess success, WFHttpFailure failure) {
    return account_->reqUpdateCard(card, withRelationship, inKindergarten, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetInviteCodeWithHost(const QString& host, const QString& andInvitee, WFHttpSuccess success, WFHttpFailure failure) {
    // The host and invitee strings are passed to the account domain unchanged.
    return account_->reqGetInviteCodeWithHost(host, andInvitee, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqCreateInvitationOfKindergarten(qint64 schoolId, const QString& phone, const QString& name, const QString& relationship, const QString& passcode, WFHttpSuccess success, WFHttpFailure failure) {
    // All five invitation values are forwarded in their given order.
    return account_->reqCreateInvitationOfKindergarten(schoolId, phone, name, relationship, passcode, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetNewsOfKindergarten(qint64 schoolId, qint64 withClassId, qint64 from, qint64 to, qint64 most, WFHttpSuccess success, WFHttpFailure failure) {
    // The school-day calls start here; the from, to and most paging values are passed unchanged.
    return schoolDay_->reqGetNewsOfKindergarten(schoolId, withClassId, from, to, most, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqMarkAsRead(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent, WFHttpSuccess success, WFHttpFailure failure) {
    // The news item and parent records go to the school-day domain.
    return schoolDay_->reqMarkAsRead(news, byParent, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqQueryReadStatusOf(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent, WFHttpSuccess success, WFHttpFailure failure) {
    return schoolDay_->reqQueryReadStatusOf(news, byParent, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetCookbooksOfKindergarten(qint64 schoolId, WFHttpSuccess success, WFHttpFailure failure) {
    // School-day domain; the school id is the only argument besides the callbacks.
    return schoolDay_->reqGetCookbooksOfKindergarten(schoolId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetAssignmentsOfKindergarten(qint64 schoolId, qint64 withClassId, qint64 from, qint64 to, qint64 most, WFHttpSuccess success, WFHttpFailure failure) {
    // Same paging arguments as the news call, but for assignments.
    return schoolDay_->reqGetAssignmentsOfKindergarten(schoolId, withClassId, from, to, most, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetSchedulesOfKindergarten(qint64 schoolId, qint64 withClassId, WFHttpSuccess success, WFHttpFailure failure) {
    // School-day domain, scoped to one class.
    return schoolDay_->reqGetSchedulesOfKindergarten(schoolId, withClassId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetSchoolInfoOfKindergarten(qint64 schoolId, WFHttpSuccess success, WFHttpFailure failure) {
    // School-day domain; fetches the school record.
    return schoolDay_->reqGetSchoolInfoOfKindergarten(schoolId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetCheckInOutLogOfChild(const CSPavoChildInfo& child, qint64 inKindergarten, double from, double to, qint64 most, WFHttpSuccess success, WFHttpFailure failure) {
    // Unlike the other list calls, the range here is double-valued, while most stays a qint64.
    return schoolDay_->reqGetCheckInOutLogOfChild(child, inKindergarten, from, to, most, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetAssessesOfChild(const CSPavoChildInfo& child, qint64 inKindergarten, qint64 from, qint64 to, qint64 most, WFHttpSuccess success, WFHttpFailure failure) {
    // The range and count here are qint64 again.
    return schoolDay_->reqGetAssessesOfChild(child, inKindergarten, from, to, most, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetBusLocationOfKindergarten(qint64 schoolId, const QString& withChildId, WFHttpSuccess success, WFHttpFailure failure) {
    // School-day domain; the child id is a string.
    return schoolDay_->reqGetBusLocationOfKindergarten(schoolId, withChildId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetConfigOfKindergarten(qint64 schoolId, WFHttpSuccess success, WFHttpFailure failure) {
    // School-day domain; reads the school's configuration.
    return schoolDay_->reqGetConfigOfKindergarten(schoolId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetHistoryListOfKindergarten(qint64 schoolId, const QString& withChildId, std::optional<QDateTime> fromDate, std::optional<QDateTime> toDate, WFHttpSuccess success, WFHttpFailure failure) {
    // The growth calls start here. Each optional date is moved on as is, so a missing date stays
    // missing.
    return growth_->reqGetHistoryListOfKindergarten(schoolId, withChildId, std::move(fromDate), std::move(toDate), csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqPostHistoryOfKindergarten(qint64 schoolId, const QString& withChildId, const QString& withContent, const QStringList& withImageUrlList, const QString& withVideoUrl, WFHttpSuccess success, WFHttpFailure failure) {
    // The content, image addresses and video address go to the growth domain unchanged.
    return growth_->reqPostHistoryOfKindergarten(schoolId, withChildId, withContent, withImageUrlList, withVideoUrl, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqDeleteHistoryOfKindergarten(qint64 schoolId, const QString& withChildId, qint64 recordId, WFHttpSuccess success, WFHttpFailure failure) {
    // Growth domain; the record to delete is identified by its id.
    return growth_->reqDeleteHistoryOfKindergarten(schoolId, withChildId, recordId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetShareTokenOfKindergarten(qint64 schoolId, const QString& withChildId, qint64 withRecordId, WFHttpSuccess success, WFHttpFailure failure) {
    // Growth domain; gets a share token for one record.
    return growth_->reqGetShareTokenOfKindergarten(schoolId, withChildId, withRecordId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetUploadTokenWithKey(const QString& key, WFHttpSuccess success, WFHttpFailure failure) {
    // Growth domain; asks for an upload token for the given key.
    return growth_->reqGetUploadTokenWithKey(key, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqUploadQiniuWithData(const QByteArray& data, const QString& withToken, const QString& andKey, const QString& andMime, WFHttpSuccess success, WFHttpFailure failure) {
    // Takes an upload token from the caller, unlike reqUploadToQiniu below.
    return growth_->reqUploadQiniuWithData(data, withToken, andKey, andMime, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqUploadToQiniu(const QByteArray& data, const QString& withKey, const QString& withMime, WFHttpSuccess success, WFHttpFailure failure) {
    // Takes no token argument; the growth domain handles the upload from the data, key and MIME
    // type alone.
    return growth_->reqUploadToQiniu(data, withKey, withMime, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetTeachersOfKindergarten(qint64 schoolId, qint64 withClassId, WFHttpSuccess success, WFHttpFailure failure) {
    // The people calls start here, scoped to a school and a class.
    return people_->reqGetTeachersOfKindergarten(schoolId, withClassId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetRelationshipsOfKindergarten(qint64 schoolId, qint64 withClassId, WFHttpSuccess success, WFHttpFailure failure) {
    return people_->reqGetRelationshipsOfKindergarten(schoolId, withClassId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetEmployeeListOfKindergarten(qint64 schoolId, WFHttpSuccess success, WFHttpFailure failure) {
    // People domain; scoped to the whole school.
    return people_->reqGetEmployeeListOfKindergarten(schoolId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetClassesOfKindergarten(qint64 schoolId, WFHttpSuccess success, WFHttpFailure failure) {
    // People domain; lists the classes of one school.
    return people_->reqGetClassesOfKindergarten(schoolId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetSenderProfileOfKindergarten(qint64 schoolId, const CSPavoSenderInfo& withSender, std::function<void(const CSPavoSenderProfile&)> complete) {
    // This call has a single completion that receives a sender profile. There is no csJudged
    // wrapping and no failure callback.
    return people_->reqGetSenderProfileOfKindergarten(schoolId, withSender, std::move(complete));
}

WFRequestOperationPtr WFHttpClient::reqIMJoinGroupOfKindergarten(qint64 schoolId, qint64 withClassId, WFHttpSuccess success, WFHttpFailure failure) {
    // People domain; joins the class group.
    return people_->reqIMJoinGroupOfKindergarten(schoolId, withClassId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetVideoMemberOfKindergarten(qint64 schoolId, const QString& withParentId, WFHttpSuccess success, WFHttpFailure failure) {
    // People domain; the parent id is a string.
    return people_->reqGetVideoMemberOfKindergarten(schoolId, withParentId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetDefaultVideoMemberOfKindergarten(qint64 schoolId, WFHttpSuccess success, WFHttpFailure failure) {
    // People domain; takes only the school id.
    return people_->reqGetDefaultVideoMemberOfKindergarten(schoolId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetVideoMemberListOfKindergarten(qint64 schoolId, WFHttpSuccess success, WFHttpFailure failure) {
    // People domain; lists the video members of one school.
    return people_->reqGetVideoMemberListOfKindergarten(schoolId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetTopicMsgsOfKindergarten(qint64 schoolId, qint64 from, qint64 to, qint64 most, WFHttpSuccess success, WFHttpFailure failure) {
    // People domain; uses the same from, to and most paging as the other lists.
    return people_->reqGetTopicMsgsOfKindergarten(schoolId, from, to, most, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqDeleteTopicMsgsOfKindergarten(qint64 schoolId, qint64 recordId, WFHttpSuccess success, WFHttpFailure failure) {
    // People domain; deletes one topic message by its record id.
    return people_->reqDeleteTopicMsgsOfKindergarten(schoolId, recordId, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqSendTopicMsg(const QString& msg, const QString& withMediaUrl, const QString& ofMediaType, qint64 toKindergarten, qint64 retrieveFrom, WFHttpSuccess success, WFHttpFailure failure) {
    // The media address and type go with the message, together with the school and the
    // retrieveFrom value.
    return people_->reqSendTopicMsg(msg, withMediaUrl, ofMediaType, toKindergarten, retrieveFrom, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqSendChatingMsg(const QString& msg, const QString& withImage, qint64 toKindergarten, qint64 retrieveFrom, WFHttpSuccess success, WFHttpFailure failure) {
    // Like reqSendTopicMsg, but it carries one image and no media type.
    return people_->reqSendChatingMsg(msg, withImage, toKindergarten, retrieveFrom, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetActivityListOfKindergarten(qint64 schoolId, qint64 from, qint64 to, qint64 most, WFHttpSuccess success, WFHttpFailure failure) {
    // The offers calls start here. This overload takes no contractor id.
    return offers_->reqGetActivityListOfKindergarten(schoolId, from, to, most, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetContractorListOfKindergarten(qint64 schoolId, qint64 withCategory, qint64 from, qint64 to, qint64 most, WFHttpSuccess success, WFHttpFailure failure) {
    // Offers domain; the category is passed before the paging values.
    return offers_->reqGetContractorListOfKindergarten(schoolId, withCategory, from, to, most, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetActivityListOfKindergarten(qint64 schoolId, qint64 withContractorId, qint64 from, qint64 to, qint64 most, WFHttpSuccess success, WFHttpFailure failure) {
    // An overload that adds a contractor id before the paging values; the offers domain chooses
    // its request.
    return offers_->reqGetActivityListOfKindergarten(schoolId, withContractorId, from, to, most, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetEnrollmentOfKindergarten(qint64 schoolId, const WFActivityData& withActivity, WFHttpSuccess success, WFHttpFailure failure) {
    // Offers domain; reads the enrollment for one activity.
    return offers_->reqGetEnrollmentOfKindergarten(schoolId, withActivity, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqPostEnrollmentOfKindergarten(qint64 schoolId, const WFActivityData& withActivity, WFHttpSuccess success, WFHttpFailure failure) {
    // Offers domain; posts an enrollment for one activity.
    return offers_->reqPostEnrollmentOfKindergarten(schoolId, withActivity, csJudged(std::move(success)), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqCheckITunesUpdates(const QString& storeId, WFHttpSuccess success, WFHttpFailure failure) {
    // Handled by the account domain, not by a domain of its own.
    return account_->reqCheckITunesUpdates(storeId, csJudged(std::move(success)), std::move(failure));
}
