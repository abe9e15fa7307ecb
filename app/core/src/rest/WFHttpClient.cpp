#include "appcore/WFHttpClient.h"

#include "appcore/CSPavoInterpreter.h"
#include "appcore/CSPavoPreferences.h"
#include "appcore/CSPavoSchoolDayRecords.h"
#include "appcore/CSPavoServerProfiles.h"
#include "appcore/CSPavoSessionContext.h"
#include "appcore/WFOfferRecords.h"
#include "rest/WFHttpReply.h"
#include "rest/WFPersistentCookieJar.h"

#include <foundation/AppPaths.h>
#include <foundation/AtomicFile.h>
#include <foundation/Log.h>
#include <foundation/MainQueue.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

#include <cmath>
#include <mutex>

namespace {

const char* const kCategory = "http";
const char* const kDefaultUploadUrl = "https://upload.media.wrenfold.example";
const char* const kDefaultDownloadUrl = "https://media.wrenfold.example";
const char* const kDefaultLookupUrl = "https://store-lookup.wrenfold.example";
const char* const kDefaultDistributionUrl = "https://dist.wrenfold.example";

using Query = QList<std::pair<QString, QString>>;

QString num(qint64 v) { return QString::number(v); }

// Milliseconds of a time in seconds, cut toward zero.
qint64 toMs(double seconds) { return static_cast<qint64>(seconds * 1000.0); }

// Adds a text key unless the text holds no value.
void putText(QJsonObject& o, const char* key, const QString& text) {
    if (!text.isNull()) o.insert(QLatin1String(key), text);
}

std::shared_ptr<WFHttpClient>& sharedSlot() {
    static std::shared_ptr<WFHttpClient> client;
    return client;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

WFHttpClientSettings WFHttpClientSettings::defaults() {
    WFHttpClientSettings s;
    s.uploadBaseUrl = QUrl(QString::fromLatin1(kDefaultUploadUrl));
    s.downloadBaseUrl = QUrl(QString::fromLatin1(kDefaultDownloadUrl));
    s.lookupBaseUrl = QUrl(QString::fromLatin1(kDefaultLookupUrl));
    s.distributionBaseUrl = QUrl(QString::fromLatin1(kDefaultDistributionUrl));
    return s;
}

bool WFHttpClientSettings::applyFile(const QString& path, WFHttpClientSettings& s) {
    QByteArray bytes;
    if (!pavo::readWholeFile(path, &bytes, 1024 * 1024)) {
        pavo::Log::warning(kCategory, QStringLiteral("cannot read the REST settings file %1").arg(path));
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (!doc.isObject()) {
        pavo::Log::warning(kCategory, QStringLiteral("the REST settings file %1 is not a JSON object").arg(path));
        return false;
    }
    const QJsonObject o = doc.object();
    auto url = [&](const char* key, QUrl& out) {
        if (o.value(QLatin1String(key)).isString()) out = QUrl(o.value(QLatin1String(key)).toString());
    };
    url("service_url", s.serviceBaseUrl);
    url("upload_url", s.uploadBaseUrl);
    url("download_url", s.downloadBaseUrl);
    url("lookup_url", s.lookupBaseUrl);
    url("distribution_url", s.distributionBaseUrl);
    if (o.value("extra_ca_file").isString()) s.extraCaFile = o.value("extra_ca_file").toString();
    if (o.value("cookie_file").isString()) s.cookieFile = o.value("cookie_file").toString();
    if (o.value("timeout_seconds").isDouble() && o.value("timeout_seconds").toDouble() > 0)
        s.timeoutSeconds = o.value("timeout_seconds").toDouble();
    return true;
}

WFHttpClientSettings WFHttpClientSettings::fromEnvironment() {
    WFHttpClientSettings s = defaults();
    s.cookieFile = pavo::AppPaths::preferencesDirectory() + QStringLiteral("/Cookies");
    const QString file = qEnvironmentVariable("PAVO_REST_SETTINGS");
    if (!file.isEmpty()) (void)applyFile(file, s);  // a bad file is logged; the defaults stay
    auto env = [](const char* name, QUrl& out) {
        const QString v = qEnvironmentVariable(name);
        if (!v.isEmpty()) out = QUrl(v);
    };
    env("PAVO_SERVICE_URL", s.serviceBaseUrl);
    env("PAVO_UPLOAD_URL", s.uploadBaseUrl);
    env("PAVO_DOWNLOAD_URL", s.downloadBaseUrl);
    env("PAVO_LOOKUP_URL", s.lookupBaseUrl);
    env("PAVO_DISTRIBUTION_URL", s.distributionBaseUrl);
    if (qEnvironmentVariableIsSet("PAVO_EXTRA_CA_FILE")) s.extraCaFile = qEnvironmentVariable("PAVO_EXTRA_CA_FILE");
    if (qEnvironmentVariableIsSet("PAVO_COOKIE_FILE")) s.cookieFile = qEnvironmentVariable("PAVO_COOKIE_FILE");
    return s;
}

// ---------------------------------------------------------------------------
// Host defaults

std::shared_ptr<CSPavoLoginInfo> WFHttpClientHost::loginInfo() const {
    CSPavoSessionContext* context = CSPavoSessionContext::current();
    if (!context || !context->preferences()) return nullptr;
    return context->preferences()->loginInfo();
}

std::shared_ptr<CSPavoRelationshipInfo> WFHttpClientHost::currentRelationship() const {
    CSPavoSessionContext* context = CSPavoSessionContext::current();
    return context ? context->currentRelationship() : nullptr;
}

QString WFHttpClientHost::pushChannelId() const {
    CSPavoSessionContext* context = CSPavoSessionContext::current();
    if (!context || !context->preferences() || !context->preferences()->baiduPushInfo()) return {};
    return context->preferences()->baiduPushInfo()->channelId();
}

QString WFHttpClientHost::pushUserId() const {
    CSPavoSessionContext* context = CSPavoSessionContext::current();
    if (!context || !context->preferences() || !context->preferences()->baiduPushInfo()) return {};
    return context->preferences()->baiduPushInfo()->userId();
}

// ---------------------------------------------------------------------------
// Operation

struct WFHttpOperation::State {
    mutable std::mutex mutex;
    bool cancelled = false;
    bool finished = false;
    int status = 0;
    QByteArray data;
    QString method;
    QString path;
    QPointer<QNetworkReply> reply;  // main thread only
};

WFHttpOperation::WFHttpOperation() : state_(std::make_shared<State>()) {}
WFHttpOperation::~WFHttpOperation() = default;

void WFHttpOperation::cancel() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled || state_->finished) return;
        state_->cancelled = true;
    }
    std::weak_ptr<State> weak = state_;
    pavo::MainQueue::runOrPost([weak] {
        if (auto s = weak.lock())
            if (s->reply) s->reply->abort();
    });
}

bool WFHttpOperation::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

int WFHttpOperation::statusCode() const {
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

QByteArray WFHttpOperation::responseData() const {
    std::lock_guard lock(state_->mutex);
    return state_->data;
}

QString WFHttpOperation::summary() const {
    std::lock_guard lock(state_->mutex);
    return state_->method + QLatin1Char(' ') + state_->path;
}

// ---------------------------------------------------------------------------
// Client

const QString WFHttpClient::kSessionExpiredMessage = QStringLiteral("会话已经过期，请重新登录。");

WFHttpError WFHttpClient::invalidTokenError() {
    return WFHttpError{QStringLiteral("CSKit"), -8888, QStringLiteral("Invalid Token.")};
}

struct WFHttpClient::Call {
    Target target = Target::Service;
    QByteArray method;
    QString path;       // already encoded
    Query query;        // raw values
    QString rawQuery;   // appended as is (already encoded)
    BodyKind body = BodyKind::None;
    QByteArray json;
    // multipart
    QByteArray fileData;
    QString fileKey;
    QString fileMime;
    QString token;
    std::shared_ptr<WFHttpOperation> op;
    WFHttpSuccess success;
    WFHttpFailure failure;
};

WFHttpClient::WFHttpClient(WFHttpClientSettings settings, std::shared_ptr<WFHttpClientHost> host, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), host_(host ? std::move(host) : std::make_shared<WFHttpClientHost>()) {
    // Base address: the setting, else the server profile in use, else the
    // configured production profile ("prod" comes first in the list).
    serviceBase_ = settings_.serviceBaseUrl;
    if (serviceBase_.isEmpty()) {
        CSPavoSessionContext* context = CSPavoSessionContext::current();
        CSPavoPreferences* prefs = context && context->preferences() ? context->preferences()
                                                                      : CSPavoPreferences::defaultPreferences();
        const QString url = prefs ? prefs->getServerSettings().value(QStringLiteral("url")).toString() : QString();
        serviceBase_ = QUrl(url);
        if (serviceBase_.isEmpty() || !serviceBase_.isValid()) {
            const QVariantList profiles = prefs ? prefs->getSupportServerSettingsList() : CSPavoServerProfiles::profiles();
            serviceBase_ = QUrl(profiles.value(0).toMap().value(QStringLiteral("url")).toString());
        }
    }
    if (serviceBase_.isEmpty() || !serviceBase_.isValid())
        serviceBase_ = QUrl(CSPavoServerProfiles::builtInProfiles().value(0).toMap().value("url").toString());

    versionCode_ = settings_.versionCode;
    if (versionCode_.isEmpty()) versionCode_ = QCoreApplication::applicationVersion();
    if (versionCode_.isEmpty()) versionCode_ = QStringLiteral("2.8.0");

    if (!settings_.extraCaFile.isEmpty()) {
        extraCa_ = QSslCertificate::fromPath(settings_.extraCaFile, QSsl::Pem);
        if (extraCa_.isEmpty())
            pavo::Log::warning(kCategory, QStringLiteral("no certificate in the extra CA file %1").arg(settings_.extraCaFile));
    }

    network_ = new QNetworkAccessManager(this);
    cookies_ = new WFPersistentCookieJar(settings_.cookieFile, this);
    network_->setCookieJar(cookies_);
    cookies_->setParent(this);
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

WFHttpClient::~WFHttpClient() = default;

WFHttpClient* WFHttpClient::sharedInstance() {
    // Made on the main thread (the engine's set-up); later calls only read it.
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (!sharedSlot()) sharedSlot() = std::make_shared<WFHttpClient>();
    return sharedSlot().get();
}

void WFHttpClient::setSharedInstance(std::shared_ptr<WFHttpClient> client) { sharedSlot() = std::move(client); }

void WFHttpClient::setHost(std::shared_ptr<WFHttpClientHost> host) {
    host_ = host ? std::move(host) : std::make_shared<WFHttpClientHost>();
}

std::shared_ptr<CSPavoLoginInfo> WFHttpClient::loginInfo() const { return host_->loginInfo(); }

QUrl WFHttpClient::urlFromPath(const QString& path) const {
    if (path.isEmpty()) return {};
    const QUrl parsed(path, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return parsed;
    // Any other scheme is not followed: the text is a path under the service.
    const QUrl relative = scheme.isEmpty() ? parsed : QUrl(QStringLiteral("./") + path, QUrl::TolerantMode);
    return serviceBase_.resolved(relative);
}

std::optional<QVariant> WFHttpClient::parseReplyBody(const QByteArray& body, WFHttpError* error) {
    pavo::rest::JudgedReply r = pavo::rest::parseJsonBody(body);
    if (!r.ok) {
        if (error) *error = r.error;
        return std::nullopt;
    }
    return r.value;
}

QString WFHttpClient::encodeSegment(const QString& segment) {
    if (segment == QLatin1String(".") || segment == QLatin1String(".."))
        return QString(segment).replace(QLatin1Char('.'), QStringLiteral("%2E"));
    return QString::fromLatin1(QUrl::toPercentEncoding(segment, QByteArrayLiteral("+")));
}

QUrl WFHttpClient::buildUrl(Target target, const QString& path, const Query& query) const {
    QUrl url = target == Target::Service  ? serviceBase_
               : target == Target::Upload ? settings_.uploadBaseUrl
                                          : settings_.lookupBaseUrl;
    url.setPath(path, QUrl::StrictMode);
    url.setFragment(QString());
    QString q;
    for (const auto& [key, value] : query) {
        if (!q.isEmpty()) q += QLatin1Char('&');
        q += QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
             QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    if (q.isEmpty()) url.setQuery(QString());
    else url.setQuery(q, QUrl::StrictMode);
    return url;
}

QSslConfiguration WFHttpClient::sslConfiguration() const {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extraCa_.isEmpty()) tls.addCaCertificates(extraCa_);
    return tls;
}

void WFHttpClient::configureTls(QNetworkRequest& request) const { request.setSslConfiguration(sslConfiguration()); }

WFRequestOperationPtr WFHttpClient::send(Call call, WFHttpSuccess success, WFHttpFailure failure) {
    auto op = std::make_shared<WFHttpOperation>();
    op->state_->method = QString::fromLatin1(call.method);
    op->state_->path = call.path;
    call.op = op;
    call.success = std::move(success);
    call.failure = std::move(failure);
    auto shared = std::make_shared<Call>(std::move(call));
    QPointer<WFHttpClient> self(this);
    pavo::MainQueue::runOrPost([self, shared] {
        if (self) self->start(shared);
    });
    return op;
}

void WFHttpClient::failLater(const std::shared_ptr<WFHttpOperation>& op, WFHttpFailure failure,
                             const WFHttpError& error) {
    {
        std::lock_guard lock(op->state_->mutex);
        op->state_->finished = true;
    }
    pavo::MainQueue::post([op, failure = std::move(failure), error] {
        if (failure) failure(op, error);
    });
}

void WFHttpClient::failLater(const std::shared_ptr<Call>& call, const WFHttpError& error) {
    failLater(call->op, call->failure, error);
}

void WFHttpClient::start(const std::shared_ptr<Call>& call) {
    const auto& op = call->op;
    if (op->isCancelled()) {
        failLater(call, pavo::rest::transportError(QNetworkReply::OperationCanceledError, {}, true));
        return;
    }
    const QUrl url = buildUrl(call->target, call->path, call->query);
    QUrl full = url;
    if (!call->rawQuery.isEmpty()) full.setQuery(call->rawQuery, QUrl::StrictMode);
    if (!full.isValid() || full.host().isEmpty()) {
        failLater(call, WFHttpError{pavo::rest::kTransportDomain, -1000, QStringLiteral("无效的网址。")});
        return;
    }
    QNetworkRequest request(full);
    configureTls(request);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(static_cast<int>(std::lround(settings_.timeoutSeconds * 1000.0)));
    if (call->target == Target::Service) {
        request.setRawHeader("versioncode", versionCode_.toUtf8());
        request.setRawHeader("source", "ios");
    }

    QNetworkReply* reply = nullptr;
    if (call->body == BodyKind::Multipart) {
        auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart file;
        QString fileName = call->fileKey;
        fileName.replace(QLatin1Char('"'), QStringLiteral("%22")).replace(QLatin1Char('\r'), QString())
            .replace(QLatin1Char('\n'), QString());
        file.setRawHeader("Content-Disposition",
                          "form-data; name=\"file\"; filename=\"" + fileName.toUtf8() + "\"");
        // An empty type leaves the part without a Content-Type header.
        if (!call->fileMime.isEmpty()) file.setRawHeader("Content-Type", call->fileMime.toUtf8());
        file.setBody(call->fileData);
        QHttpPart key;
        key.setRawHeader("Content-Disposition", "form-data; name=\"key\"");
        key.setBody(call->fileKey.toUtf8());
        QHttpPart token;
        token.setRawHeader("Content-Disposition", "form-data; name=\"token\"");
        token.setBody(call->token.toUtf8());
        multi->append(file);
        multi->append(key);
        multi->append(token);
        reply = network_->post(request, multi);
        multi->setParent(reply);
    } else if (call->body == BodyKind::Json) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = network_->sendCustomRequest(request, call->method, call->json);
    } else if (call->method == "GET") {
        reply = network_->get(request);
    } else if (call->method == "DELETE") {
        reply = network_->deleteResource(request);
    } else {
        reply = network_->sendCustomRequest(request, call->method, QByteArray());
    }
    op->state_->reply = reply;
    QPointer<WFHttpClient> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, call, reply] {
        if (self) self->finish(call, reply);
        reply->deleteLater();
    });
}

void WFHttpClient::finish(const std::shared_ptr<Call>& call, QNetworkReply* reply) {
    const auto& op = call->op;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    bool cancelled = false;
    {
        std::lock_guard lock(op->state_->mutex);
        op->state_->finished = true;
        op->state_->status = status;
        op->state_->data = body;
        op->state_->reply = nullptr;
        cancelled = op->state_->cancelled;
    }
    pavo::Log::debug(kCategory, QStringLiteral("%1 %2 -> %3").arg(op->summary()).arg(status));

    if (cancelled || status == 0) {
        const WFHttpError error = pavo::rest::transportError(reply->error(), reply->errorString(), cancelled);
        pavo::Log::info(kCategory, QStringLiteral("%1 failed: %2").arg(op->summary(), error.localizedDescription));
        if (call->failure) call->failure(op, error);
        return;
    }
    if (status == 401 && call->target == Target::Service) {
        pavo::Log::info(kCategory, QStringLiteral("%1: session expired").arg(op->summary()));
        std::shared_ptr<WFHttpClientHost> host = host_;
        host->gotoLoginProcess();
        host->alert(kSessionExpiredMessage);
        return;
    }
    const pavo::rest::JudgedReply judged =
        pavo::rest::judgeReply(status, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), body);
    if (!judged.ok) {
        if (call->failure) call->failure(op, judged.error);
        return;
    }
    if (call->success) call->success(op, judged.value);
}

// ---------------------------------------------------------------------------
// Request helpers

WFRequestOperationPtr WFHttpClient::get(const QString& path, Query query, WFHttpSuccess success,
                                        WFHttpFailure failure) {
    Call c;
    c.method = "GET";
    c.path = path;
    c.query = std::move(query);
    return send(std::move(c), std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::del(const QString& path, WFHttpSuccess success, WFHttpFailure failure) {
    Call c;
    c.method = "DELETE";
    c.path = path;
    return send(std::move(c), std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::post(const QString& path, const QJsonObject& body, WFHttpSuccess success,
                                         WFHttpFailure failure, const QString& query) {
    Call c;
    c.method = "POST";
    c.path = path;
    c.rawQuery = query;
    c.body = BodyKind::Json;
    c.json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return send(std::move(c), std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::postWithoutBody(const QString& path, WFHttpSuccess success,
                                                    WFHttpFailure failure) {
    Call c;
    c.method = "POST";
    c.path = path;
    return send(std::move(c), std::move(success), std::move(failure));
}

QString WFHttpClient::fillPath(const QString& format, const QStringList& segments) {
    // One pass over the template: an encoded segment may itself hold "%1A"
    // and must never be read as a placeholder.
    QString out;
    out.reserve(format.size() + 16 * segments.size());
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'%' && i + 1 < format.size() && format.at(i + 1).isDigit()) {
            qsizetype j = i + 1;
            int n = 0;
            while (j < format.size() && format.at(j).isDigit() && n < 100) n = n * 10 + format.at(j++).digitValue();
            if (n >= 1 && n <= segments.size()) {
                out += encodeSegment(segments.at(n - 1));
                i = j - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

namespace {

// "/a/%1/b" with each argument percent-encoded as one path segment.
QString path(const char* format, std::initializer_list<QString> args) {
    return WFHttpClient::fillPath(QString::fromLatin1(format), QStringList(args));
}

// The list bounds: each sent only when 0 or more.
void bounds(Query& q, qint64 from, qint64 to, qint64 most) {
    if (from >= 0) q.append({QStringLiteral("from"), num(from)});
    if (to >= 0) q.append({QStringLiteral("to"), num(to)});
    if (most >= 0) q.append({QStringLiteral("most"), num(most)});
}

void classFilter(Query& q, qint64 classId) {
    if (classId > 0) q.append({QStringLiteral("class_id"), num(classId)});
}

QString orEmpty(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

}  // namespace

// ---------------------------------------------------------------------------
// Account, binding, verification and feedback

WFRequestOperationPtr WFHttpClient::reqCheckPhoneNum(const QString& phonenum, WFHttpSuccess success,
                                                     WFHttpFailure failure) {
    return post(QStringLiteral("/checkphonenum.do"), QJsonObject{{"phonenum", phonenum}}, std::move(success),
                std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqLogin(const QString& account, const QString& withPswd, WFHttpSuccess success,
                                             WFHttpFailure failure) {
    return post(QStringLiteral("/login.do"), QJsonObject{{"account_name", account}, {"password", withPswd}},
                std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqReceiveBindInfo(const QString& account, WFHttpSuccess success,
                                                       WFHttpFailure failure) {
    // Both push ids or neither: the channel id first, then the user id.
    QString userId, channelId;
    if (!host_->pushChannelId().isEmpty() && !host_->pushUserId().isEmpty()) {
        userId = host_->pushUserId();
        channelId = host_->pushChannelId();
    }
    const auto login = host_->loginInfo();
    QJsonObject body{{"phonenum", account},
                     {"user_id", orEmpty(userId)},
                     {"channel_id", orEmpty(channelId)},
                     {"access_token", login ? orEmpty(login->accessToken()) : QStringLiteral("")},
                     {"device_type", "ios"}};
    return post(QStringLiteral("/api/v1/binding"), body, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqUnbindWithSuccess(WFHttpSuccess success, WFHttpFailure failure) {
    const auto login = host_->loginInfo();
    QJsonObject body{{"user_id", ""}, {"channel_id", ""},
                     {"access_token", login ? orEmpty(login->accessToken()) : QStringLiteral("")},
                     {"device_type", "ios"}};
    if (login) putText(body, "phonenum", login->accountName());
    return post(QStringLiteral("/api/v1/binding"), body, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqChangePassword(const QString& newPswd, const QString& withOldPswd,
                                                      WFHttpSuccess success, WFHttpFailure failure) {
    const auto login = host_->loginInfo();
    if (!login || login->accountName().isEmpty()) {
        auto op = std::make_shared<WFHttpOperation>();
        op->state_->method = QStringLiteral("POST");
        op->state_->path = QStringLiteral("/changepwd.do");
        failLater(op, std::move(failure), WFHttpError{pavo::rest::kResponseDomain, -1, QStringLiteral("没有登录的账号。")});
        return op;
    }
    return post(QStringLiteral("/changepwd.do"),
                QJsonObject{{"account_name", login->accountName()}, {"old_password", withOldPswd},
                            {"new_password", newPswd}},
                std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetSmsCode(const QString& phone, WFHttpSuccess success,
                                                  WFHttpFailure failure) {
    return get(path("/ws/verify/phone/%1", {phone}), {}, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqBindPhone(const QString& phone, const QString& smsCode, WFHttpSuccess success,
                                                 WFHttpFailure failure) {
    return post(path("/ws/verify/phone/%1", {phone}), QJsonObject{{"phone", phone}, {"code", smsCode}},
                std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqResetPswd(const QString& phone, const QString& smsCode,
                                                 const QString& withNewPswd, WFHttpSuccess success,
                                                 WFHttpFailure failure) {
    return post(QStringLiteral("/resetpwd.do"),
                QJsonObject{{"account_name", phone}, {"authcode", smsCode}, {"new_password", withNewPswd}},
                std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqSendFeedback(const QString& phone, const QString& withContent,
                                                    WFHttpSuccess success, WFHttpFailure failure) {
    return post(QStringLiteral("/feedback"),
                QJsonObject{{"phone", phone}, {"content", withContent}, {"source", "ios_parent"}},
                std::move(success), std::move(failure));
}

// ---------------------------------------------------------------------------
// Family, children, parents and invitations

WFRequestOperationPtr WFHttpClient::reqGetFamilyRelationship(const QString& phone, qint64 inKindergarten,
                                                             WFHttpSuccess success, WFHttpFailure failure) {
    return get(path("/kindergarten/%1/relationship", {num(inKindergarten)}), {{QStringLiteral("parent"), phone}},
               std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetChildRelationship(const QString& childId, qint64 inKindergarten,
                                                            WFHttpSuccess success, WFHttpFailure failure) {
    return get(path("/kindergarten/%1/relationship", {num(inKindergarten)}), {{QStringLiteral("child"), childId}},
               std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqUpdateChildInfo(const CSPavoChildInfo& child, qint64 inKindergarten,
                                                       WFHttpSuccess success, WFHttpFailure failure) {
    QJsonObject body;
    putText(body, "name", child.name());
    putText(body, "nick", child.nick());
    putText(body, "birthday", child.birthday());
    body.insert("gender", child.gender());
    putText(body, "portrait", child.portrait());
    body.insert("class_id", child.classId());
    putText(body, "child_id", child.childId());
    putText(body, "class_name", child.className());
    return post(path("/kindergarten/%1/child/%2", {num(inKindergarten), child.childId()}), body, std::move(success),
                std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqUpdateParentInfo(const CSPavoParentInfo& parent, qint64 inKindergarten,
                                                        WFHttpSuccess success, WFHttpFailure failure) {
    QJsonObject body;
    putText(body, "parent_id", parent.parentId());
    body.insert("school_id", inKindergarten);
    putText(body, "name", parent.name());
    putText(body, "phone", parent.phone());
    putText(body, "portrait", parent.portrait());
    body.insert("gender", parent.gender());
    putText(body, "birthday", parent.birthday());
    return post(path("/kindergarten/%1/parent", {num(inKindergarten)}), body, std::move(success), std::move(failure));
}

namespace {

// The four keys of the card binding and the card update.
QJsonObject cardBody(const std::shared_ptr<CSPavoRelationshipInfo>& rel, const QString& relationship) {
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

WFRequestOperationPtr WFHttpClient::reqBindCardOfKindergarten(qint64 schoolId, const QString& withCardNum,
                                                              WFHttpSuccess success, WFHttpFailure failure) {
    const auto rel = host_->currentRelationship();
    QJsonObject body = cardBody(rel, rel ? orEmpty(rel->relationship()) : QStringLiteral(""));
    if (rel && rel->relationship().isNull()) body.remove("relationship");
    return post(path("/kindergarten/%1/relationship/%2", {num(schoolId), withCardNum}), body, std::move(success),
                std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqUpdateCard(const QString& card, const QString& withRelationship,
                                                  qint64 inKindergarten, WFHttpSuccess success, WFHttpFailure failure) {
    const auto rel = host_->currentRelationship();
    return post(path("/kindergarten/%1/relationship/%2", {num(inKindergarten), card}),
                cardBody(rel, orEmpty(withRelationship)), std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetInviteCodeWithHost(const QString& host, const QString& andInvitee,
                                                             WFHttpSuccess success, WFHttpFailure failure) {
    return post(path("/api/v5/invitation_code/%1", {host}), QJsonObject{{"host", host}, {"invitee", andInvitee}},
                std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqCreateInvitationOfKindergarten(qint64 schoolId, const QString& phone,
                                                                      const QString& name, const QString& relationship,
                                                                      const QString& passcode, WFHttpSuccess success,
                                                                      WFHttpFailure failure) {
    const auto rel = host_->currentRelationship();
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
    from.insert("gender", 0);
    from.insert("birthday", "");
    // The parent's time (seconds) divided by 1000, as the service expects it.
    if (parent) from.insert("timestamp", parent->timestamp() / 1000.0);
    if (parent) from.insert("member_status", parent->memberStatus());
    from.insert("status", 1);
    from.insert("company", "");
    from.insert("created_at", 0);
    from.insert("id", 0);
    QJsonObject to;
    putText(to, "phone", phone);
    putText(to, "name", name);
    putText(to, "relationship", relationship);
    QJsonObject code;
    putText(code, "phone", phone);
    putText(code, "code", passcode);
    return post(path("/api/v5/kindergarten/%1/invitation", {num(schoolId)}),
                QJsonObject{{"from", from}, {"to", to}, {"code", code}}, std::move(success), std::move(failure));
}

// ---------------------------------------------------------------------------
// School day

WFRequestOperationPtr WFHttpClient::reqGetNewsOfKindergarten(qint64 schoolId, qint64 withClassId, qint64 from,
                                                             qint64 to, qint64 most, WFHttpSuccess success,
                                                             WFHttpFailure failure) {
    Query q;
    classFilter(q, withClassId);
    bounds(q, from, to, most);
    q.append({QStringLiteral("tag"), QStringLiteral("1")});
    return get(path("/api/v2/kindergarten/%1/news", {num(schoolId)}), q, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqMarkAsRead(const CSPavoNewsInfo& news, const CSPavoParentInfo& byParent,
                                                  WFHttpSuccess success, WFHttpFailure failure) {
    QJsonObject body;
    body.insert("school_id", byParent.schoolId());
    putText(body, "name", byParent.name());
    putText(body, "phone", byParent.phone());
    putText(body, "portrait", byParent.portrait());
    body.insert("gender", byParent.gender());
    putText(body, "birthday", byParent.birthday());
    putText(body, "parent_id", byParent.parentId());
    body.insert("timestamp", byParent.timestamp());
    body.insert("member_status", byParent.memberStatus());
    body.insert("status", byParent.status());
    return post(path("/api/v2/kindergarten/%1/news/%2/reader", {num(byParent.schoolId()), num(news.newsId())}), body,
                std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqQueryReadStatusOf(const CSPavoNewsInfo& news,
                                                         const CSPavoParentInfo& byParent, WFHttpSuccess success,
                                                         WFHttpFailure failure) {
    return get(path("/api/v2/kindergarten/%1/news/%2/reader/%3",
                    {num(byParent.schoolId()), num(news.newsId()), byParent.parentId()}),
               {}, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetCookbooksOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                                  WFHttpFailure failure) {
    return get(path("/kindergarten/%1/cookbook", {num(schoolId)}), {}, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetAssignmentsOfKindergarten(qint64 schoolId, qint64 withClassId, qint64 from,
                                                                    qint64 to, qint64 most, WFHttpSuccess success,
                                                                    WFHttpFailure failure) {
    Query q;
    classFilter(q, withClassId);
    bounds(q, from, to, most);
    return get(path("/kindergarten/%1/assignment", {num(schoolId)}), q, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetSchedulesOfKindergarten(qint64 schoolId, qint64 withClassId,
                                                                  WFHttpSuccess success, WFHttpFailure failure) {
    return get(path("/kindergarten/%1/class/%2/schedule", {num(schoolId), num(withClassId)}), {}, std::move(success),
               std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetSchoolInfoOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                                   WFHttpFailure failure) {
    return get(path("/kindergarten/%1/detail", {num(schoolId)}), {}, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetCheckInOutLogOfChild(const CSPavoChildInfo& child, qint64 inKindergarten,
                                                               double from, double to, qint64 most,
                                                               WFHttpSuccess success, WFHttpFailure failure) {
    Query q;
    if (from >= 0) q.append({QStringLiteral("from"), num(toMs(from))});
    if (to >= 0) q.append({QStringLiteral("to"), num(toMs(to))});
    if (most >= 0) q.append({QStringLiteral("most"), num(most)});
    return get(path("/kindergarten/%1/child/%2/dailylog", {num(inKindergarten), child.childId()}), q,
               std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetAssessesOfChild(const CSPavoChildInfo& child, qint64 inKindergarten,
                                                          qint64 from, qint64 to, qint64 most, WFHttpSuccess success,
                                                          WFHttpFailure failure) {
    Query q;
    bounds(q, from, to, most);
    return get(path("/kindergarten/%1/child/%2/assess", {num(inKindergarten), child.childId()}), q,
               std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetBusLocationOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                                    WFHttpSuccess success, WFHttpFailure failure) {
    return get(path("/api/v2/kindergarten/%1/last_bus_location/%2", {num(schoolId), withChildId}), {},
               std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetConfigOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                               WFHttpFailure failure) {
    return get(path("/api/v2/school_config/%1", {num(schoolId)}), {}, std::move(success), std::move(failure));
}

// ---------------------------------------------------------------------------
// Growth history, media storage and sharing

WFRequestOperationPtr WFHttpClient::reqGetHistoryListOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                                    std::optional<QDateTime> fromDate,
                                                                    std::optional<QDateTime> toDate,
                                                                    WFHttpSuccess success, WFHttpFailure failure) {
    Query q;
    if (fromDate && fromDate->isValid())
        q.append({QStringLiteral("from"), num(toMs(fromDate->toMSecsSinceEpoch() / 1000.0))});
    if (toDate && toDate->isValid()) q.append({QStringLiteral("to"), num(toMs(toDate->toMSecsSinceEpoch() / 1000.0))});
    return get(path("/kindergarten/%1/history/%2/record", {num(schoolId), withChildId}), q, std::move(success),
               std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqPostHistoryOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                                 const QString& withContent,
                                                                 const QStringList& withImageUrlList,
                                                                 const QString& withVideoUrl, WFHttpSuccess success,
                                                                 WFHttpFailure failure) {
    QJsonArray medium;
    for (const QString& url : withImageUrlList) medium.append(QJsonObject{{"url", url}, {"type", "image"}});
    if (medium.isEmpty() && !withVideoUrl.isEmpty()) medium.append(QJsonObject{{"url", withVideoUrl}, {"type", "video"}});
    const auto rel = host_->currentRelationship();
    QJsonObject sender{{"type", "p"}};
    if (rel && rel->parent()) putText(sender, "id", rel->parent()->parentId());
    QJsonObject body;
    putText(body, "topic", withChildId);
    body.insert("content", orEmpty(withContent));
    body.insert("medium", medium);
    body.insert("sender", sender);
    return post(path("/kindergarten/%1/history/%2/record", {num(schoolId), withChildId}), body, std::move(success),
                std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqDeleteHistoryOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                                   qint64 recordId, WFHttpSuccess success,
                                                                   WFHttpFailure failure) {
    return del(path("/kindergarten/%1/history/%2/record/%3", {num(schoolId), withChildId, num(recordId)}),
               std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetShareTokenOfKindergarten(qint64 schoolId, const QString& withChildId,
                                                                   qint64 withRecordId, WFHttpSuccess success,
                                                                   WFHttpFailure failure) {
    return postWithoutBody(
        path("/api/v3/kindergarten/%1/history/%2/record/%3/share", {num(schoolId), withChildId, num(withRecordId)}),
        std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetUploadTokenWithKey(const QString& key, WFHttpSuccess success,
                                                             WFHttpFailure failure) {
    return get(QStringLiteral("/ws/fileToken"), {{QStringLiteral("bucket"), QStringLiteral("wrenfold")}, {QStringLiteral("key"), key}},
               std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqUploadQiniuWithData(const QByteArray& data, const QString& withToken,
                                                           const QString& andKey, const QString& andMime,
                                                           WFHttpSuccess success, WFHttpFailure failure) {
    Call c;
    c.target = Target::Upload;
    c.method = "POST";
    c.path = QStringLiteral("/");
    c.body = BodyKind::Multipart;
    c.fileData = data;
    c.fileKey = andKey;
    c.fileMime = andMime;
    c.token = withToken;
    return send(std::move(c), std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqUploadToQiniu(const QByteArray& data, const QString& withKey,
                                                     const QString& withMime, WFHttpSuccess success,
                                                     WFHttpFailure failure) {
    QPointer<WFHttpClient> self(this);
    return reqGetUploadTokenWithKey(
        withKey,
        [self, data, withKey, withMime, success, failure](const WFRequestOperationPtr& op, const QVariant& reply) {
            const QVariant token = reply.toMap().value(QStringLiteral("token"));
            const QString text = token.typeId() == QMetaType::QString ? token.toString() : QString();
            if (text.isEmpty()) {
                if (failure) failure(op, invalidTokenError());
                return;
            }
            if (!self) return;
            self->reqUploadQiniuWithData(data, text, withKey, withMime, success, failure);
        },
        [failure](const WFRequestOperationPtr& op, const WFHttpError& error) {
            if (failure) failure(op, error);
        });
}

// ---------------------------------------------------------------------------
// People, video members, chat groups and offers

WFRequestOperationPtr WFHttpClient::reqGetTeachersOfKindergarten(qint64 schoolId, qint64 withClassId,
                                                                 WFHttpSuccess success, WFHttpFailure failure) {
    if (withClassId > 0)
        return get(path("/kindergarten/%1/class/%2/manager", {num(schoolId), num(withClassId)}), {}, std::move(success),
                   std::move(failure));
    return get(path("/kindergarten/%1/employee", {num(schoolId)}), {}, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetRelationshipsOfKindergarten(qint64 schoolId, qint64 withClassId,
                                                                      WFHttpSuccess success, WFHttpFailure failure) {
    Query q;
    classFilter(q, withClassId);
    return get(path("/kindergarten/%1/relationship", {num(schoolId)}), q, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetEmployeeListOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                                     WFHttpFailure failure) {
    return get(path("/kindergarten/%1/employee", {num(schoolId)}), {}, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetClassesOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                                WFHttpFailure failure) {
    return get(path("/kindergarten/%1/class", {num(schoolId)}), {}, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetSenderProfileOfKindergarten(
    qint64 schoolId, const CSPavoSenderInfo& withSender, std::function<void(const CSPavoSenderProfile&)> complete) {
    const QString senderId = withSender.senderId();
    if (senderId.isEmpty()) return nullptr;
    auto cached = senderProfiles_.constFind(senderId);
    if (cached != senderProfiles_.constEnd()) {
        if (complete) complete(*cached);
        return nullptr;
    }
    const QString type = withSender.type();
    if (type != QLatin1String("t") && type != QLatin1String("p")) return nullptr;
    QPointer<WFHttpClient> self(this);
    return get(
        path("/kindergarten/%1/sender/%2", {num(schoolId), senderId}), {{QStringLiteral("type"), type}},
        [self, senderId, type, complete](const WFRequestOperationPtr&, const QVariant& reply) {
            CSPavoSenderProfile profile;
            if (reply.typeId() == QMetaType::QVariantMap) {
                if (type == QLatin1String("t")) profile.employee = CSPavoInterpreter::decodeEmployeeInfo(reply);
                else profile.parent = CSPavoInterpreter::decodeParentInfo(reply);
            }
            if (self && !profile.isNull()) self->senderProfiles_.insert(senderId, profile);
            if (complete) complete(profile);
        },
        nullptr);
}

WFRequestOperationPtr WFHttpClient::reqIMJoinGroupOfKindergarten(qint64 schoolId, qint64 withClassId,
                                                                 WFHttpSuccess success, WFHttpFailure failure) {
    return post(path("/api/v7/kindergarten/%1/class_im_group/%2/user", {num(schoolId), num(withClassId)}),
                QJsonObject{}, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetVideoMemberOfKindergarten(qint64 schoolId, const QString& withParentId,
                                                                    WFHttpSuccess success, WFHttpFailure failure) {
    return get(path("/api/v1/kindergarten/%1/video_member/%2", {num(schoolId), withParentId}), {}, std::move(success),
               std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetDefaultVideoMemberOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                                           WFHttpFailure failure) {
    return get(path("/api/v1/kindergarten/%1/video_member/default", {num(schoolId)}), {}, std::move(success),
               std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetVideoMemberListOfKindergarten(qint64 schoolId, WFHttpSuccess success,
                                                                        WFHttpFailure failure) {
    return get(path("/api/v1/kindergarten/%1/video_member", {num(schoolId)}), {}, std::move(success),
               std::move(failure));
}

namespace {
QString currentChildId(const WFHttpClientHost& host) {
    const auto rel = host.currentRelationship();
    return rel && rel->child() ? rel->child()->childId() : QString();
}
}  // namespace

WFRequestOperationPtr WFHttpClient::reqGetTopicMsgsOfKindergarten(qint64 schoolId, qint64 from, qint64 to,
                                                                  qint64 most, WFHttpSuccess success,
                                                                  WFHttpFailure failure) {
    const QString childId = currentChildId(*host_);
    if (childId.isEmpty()) return nullptr;
    Query q;
    bounds(q, from, to, most);
    return get(path("/kindergarten/%1/session/%2/record", {num(schoolId), childId}), q, std::move(success),
               std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqDeleteTopicMsgsOfKindergarten(qint64 schoolId, qint64 recordId,
                                                                     WFHttpSuccess success, WFHttpFailure failure) {
    const QString childId = currentChildId(*host_);
    if (childId.isEmpty()) return nullptr;
    return del(path("/kindergarten/%1/session/%2/record/%3", {num(schoolId), childId, num(recordId)}),
               std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqSendTopicMsg(const QString& msg, const QString& withMediaUrl,
                                                    const QString& ofMediaType, qint64 toKindergarten,
                                                    qint64 retrieveFrom, WFHttpSuccess success,
                                                    WFHttpFailure failure) {
    const auto rel = host_->currentRelationship();
    const QString childId = currentChildId(*host_);
    if (childId.isEmpty()) return nullptr;
    QJsonObject media{{"url", ""}, {"type", ""}};
    if (!withMediaUrl.isEmpty())
        media = QJsonObject{{"url", urlFromPath(withMediaUrl).toString(QUrl::FullyEncoded)},
                            {"type", orEmpty(ofMediaType)}};
    QJsonObject sender{{"type", "p"}};
    if (rel && rel->parent()) putText(sender, "id", rel->parent()->parentId());
    QJsonObject body{{"topic", childId},
                     {"timestamp", QDateTime::currentMSecsSinceEpoch()},
                     {"content", orEmpty(msg)},
                     {"media", media},
                     {"sender", sender}};
    return post(path("/kindergarten/%1/session/%2/record", {num(toKindergarten), childId}), body, std::move(success),
                std::move(failure), retrieveFrom >= 0 ? QStringLiteral("retrieve_recent_from=%1").arg(retrieveFrom) : QString());
}

WFRequestOperationPtr WFHttpClient::reqSendChatingMsg(const QString& msg, const QString& withImage,
                                                      qint64 toKindergarten, qint64 retrieveFrom,
                                                      WFHttpSuccess success, WFHttpFailure failure) {
    const auto login = host_->loginInfo();
    const QString account = login ? login->accountName() : QString();
    QJsonObject body{{"timestamp", QDateTime::currentMSecsSinceEpoch()},
                     {"content", orEmpty(msg)},
                     {"image", withImage.isEmpty() ? QString("") : urlFromPath(withImage).toString(QUrl::FullyEncoded)},
                     {"sender", ""}};
    putText(body, "phone", account);
    return post(path("/kindergarten/%1/conversation/%2", {num(toKindergarten), account}), body, std::move(success),
                std::move(failure), retrieveFrom >= 0 ? QStringLiteral("retrieve_recent_from=%1").arg(retrieveFrom) : QString());
}

WFRequestOperationPtr WFHttpClient::reqGetActivityListOfKindergarten(qint64 schoolId, qint64 from, qint64 to,
                                                                     qint64 most, WFHttpSuccess success,
                                                                     WFHttpFailure failure) {
    Query q;
    bounds(q, from, to, most);
    return get(path("/api/v4/kindergarten/%1/activity", {num(schoolId)}), q, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetContractorListOfKindergarten(qint64 schoolId, qint64 withCategory,
                                                                       qint64 from, qint64 to, qint64 most,
                                                                       WFHttpSuccess success, WFHttpFailure failure) {
    Query q;
    bounds(q, from, to, most);
    if (withCategory >= 0) q.append({QStringLiteral("category"), num(withCategory)});
    return get(path("/api/v4/kindergarten/%1/contractor", {num(schoolId)}), q, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetActivityListOfKindergarten(qint64 schoolId, qint64 withContractorId,
                                                                     qint64 from, qint64 to, qint64 most,
                                                                     WFHttpSuccess success, WFHttpFailure failure) {
    Query q;
    bounds(q, from, to, most);
    return get(path("/api/v4/kindergarten/%1/contractor/%2/activity", {num(schoolId), num(withContractorId)}), q,
               std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqGetEnrollmentOfKindergarten(qint64 schoolId, const WFActivityData& withActivity,
                                                                   WFHttpSuccess success, WFHttpFailure failure) {
    const auto rel = host_->currentRelationship();
    const QString parentId = rel && rel->parent() ? rel->parent()->parentId() : QString();
    return get(path("/api/v4/kindergarten/%1/activity/%2/parent/%3/enrollment",
                    {num(schoolId), num(withActivity.uid()), parentId}),
               {}, std::move(success), std::move(failure));
}

WFRequestOperationPtr WFHttpClient::reqPostEnrollmentOfKindergarten(qint64 schoolId,
                                                                    const WFActivityData& withActivity,
                                                                    WFHttpSuccess success, WFHttpFailure failure) {
    const auto rel = host_->currentRelationship();
    const std::shared_ptr<CSPavoParentInfo> parent = rel ? rel->parent() : nullptr;
    QJsonObject body{{"agent_id", withActivity.agent_id()},
                     {"activity_id", withActivity.uid()},
                     {"school_id", parent ? parent->schoolId() : qint64(0)},
                     {"parent_id", parent ? orEmpty(parent->parentId()) : QStringLiteral("")},
                     {"contact", parent ? orEmpty(parent->phone()) : QStringLiteral("")},
                     {"name", parent ? orEmpty(parent->name()) : QStringLiteral("")}};
    return post(path("/api/v4/kindergarten/%1/activity/%2/enrollment", {num(schoolId), num(withActivity.uid())}), body,
                std::move(success), std::move(failure));
}

// ---------------------------------------------------------------------------
// Store lookup and plain fetches

WFRequestOperationPtr WFHttpClient::reqCheckITunesUpdates(const QString& storeId, WFHttpSuccess success,
                                                          WFHttpFailure failure) {
    Call c;
    c.target = Target::Lookup;
    c.method = "POST";
    c.path = QStringLiteral("/lookup");
    c.body = BodyKind::Json;
    c.json = QJsonDocument(QJsonObject{{"id", storeId}}).toJson(QJsonDocument::Compact);
    return send(std::move(c), std::move(success), std::move(failure));
}

void WFHttpClient::fetchUrl(const QUrl& url, double timeoutSeconds,
                            std::function<void(int, const QByteArray&, std::optional<WFHttpError>)> done) {
    QPointer<WFHttpClient> self(this);
    pavo::MainQueue::runOrPost([self, url, timeoutSeconds, done = std::move(done)] {
        if (!self) return;
        if (!url.isValid() || url.host().isEmpty()) {
            pavo::MainQueue::post([done] {
                if (done) done(0, {}, WFHttpError{pavo::rest::kTransportDomain, -1000, QStringLiteral("无效的网址。")});
            });
            return;
        }
        QNetworkRequest request(url);
        self->configureTls(request);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setTransferTimeout(static_cast<int>(std::lround(timeoutSeconds * 1000.0)));
        QNetworkReply* reply = self->network_->get(request);
        connect(reply, &QNetworkReply::finished, self, [reply, done] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
            std::optional<WFHttpError> error;
            if (status == 0) error = pavo::rest::transportError(reply->error(), reply->errorString(), false);
            reply->deleteLater();
            if (done) done(status, body, error);
        });
    });
}
