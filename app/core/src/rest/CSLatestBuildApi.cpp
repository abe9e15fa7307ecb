#include "pavo/appcore/CSLatestBuildApi.h"

#include "pavo/appcore/ValueRules.h"
#include "pavo/appcore/WFHttpClient.h"
#include "rest/WFHttpReply.h"

PAVO_REGISTER_KEYED_CLASS(LatestBuildBinaryInfoData);
PAVO_REGISTER_KEYED_CLASS(LatestBuildInfoData);

namespace {

void readText(const QVariantMap& d, const char* key, QString& out) {
    const QVariant v = pavo::rules::lookup(d, QString::fromLatin1(key));
    if (pavo::rules::isAbsent(v)) return;
    const QString text = pavo::rules::toText(v);
    if (!text.isNull()) out = text;
}

}  // namespace

bool LatestBuildBinaryInfoData::initWithDictionary(const QVariant& dictionary) {
    if (!CSJsonEntityData::initWithDictionary(dictionary)) return false;
    const QVariant v = pavo::rules::lookup(rawDict(), QStringLiteral("fsize"));
    if (!pavo::rules::isAbsent(v)) setFsize(pavo::rules::toInt64(v));
    return true;
}

bool LatestBuildInfoData::initWithDictionary(const QVariant& dictionary) {
    if (!CSJsonEntityData::initWithDictionary(dictionary)) return false;
    const QVariantMap d = rawDict();
    readText(d, "name", name_);
    readText(d, "version", version_);
    readText(d, "changelog", changelog_);
    const QVariant updated = pavo::rules::lookup(d, QStringLiteral("updated_at"));
    if (!pavo::rules::isAbsent(updated)) updated_at_ = pavo::rules::toInt64(updated);
    readText(d, "versionShort", versionShort_);
    readText(d, "build", build_);
    readText(d, "installUrl", installUrl_);
    readText(d, "install_url", install_url_);
    readText(d, "update_url", update_url_);
    const QVariant binary = pavo::rules::lookup(d, QStringLiteral("binary"));
    if (pavo::rules::isMap(binary)) binary_ = LatestBuildBinaryInfoData::instanceWithDictionary(binary);
    return true;
}

void CSLatestBuildApi::getLatestAppInfo(WFHttpClient& client, const QString& appId, const QString& apiToken,
                                        Completion complete) {
    QUrl url = client.settings().distributionBaseUrl;
    url.setPath(QStringLiteral("/apps/latest/") + WFHttpClient::encodeSegment(appId), QUrl::StrictMode);
    url.setQuery(QStringLiteral("api_token=") + QString::fromLatin1(QUrl::toPercentEncoding(apiToken)),
                 QUrl::StrictMode);
    client.fetchUrl(url, 60.0, [complete](int status, const QByteArray& body, std::optional<WFHttpError> error) {
        if (!complete) return;
        if (error) {
            complete(nullptr, error);
            return;
        }
        if (status < 200 || status > 299) {
            complete(nullptr, WFHttpError{pavo::rest::kResponseDomain, -1011,
                                          QStringLiteral("请求失败：服务器返回状态 %1。").arg(status)});
            return;
        }
        const pavo::rest::JudgedReply parsed = pavo::rest::parseJsonBody(body);
        if (!parsed.ok) {
            complete(nullptr, parsed.error);
            return;
        }
        auto info = LatestBuildInfoData::instanceWithDictionary(parsed.value);
        if (!info) {
            complete(nullptr, WFHttpError{pavo::rest::kResponseDomain, 3840, QStringLiteral("服务器返回的数据格式不正确。")});
            return;
        }
        complete(info, std::nullopt);
    });
}
