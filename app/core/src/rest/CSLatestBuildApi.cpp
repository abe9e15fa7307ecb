/*
 * Fetches the newest build record of an app from the distribution host and turns its JSON into a
 * LatestBuildInfoData. The two field tables map JSON keys to setters and are built once each.
 * getLatestAppInfo makes a plain fetchUrl GET and checks the result in a fixed order: transport
 * error, then status outside 200–299, then body parse, then record build. The first check that
 * fails calls the completion with a null record and an error. Only a reply that passes all four
 * checks delivers the record with no error.
 */
#include "pavo/appcore/CSLatestBuildApi.h"

#include "pavo/appcore/JsonFields.h"
#include "pavo/appcore/WFHttpClient.h"
#include "rest/WFHttpReply.h"

PAVO_REGISTER_KEYED_CLASS(LatestBuildBinaryInfoData);
PAVO_REGISTER_KEYED_CLASS(LatestBuildInfoData);

const CSJsonEntityData::Fields& LatestBuildBinaryInfoData::fields() const {
    using R = LatestBuildBinaryInfoData;
    // The function-local static is built on the first call and shared by every later call and
    // every instance.
    static const Fields table = fieldsOf<R>({pavo::fields::I("fsize", &R::setFsize)});
    return table;
}

const CSJsonEntityData::Fields& LatestBuildInfoData::fields() const {
    using R = LatestBuildInfoData;
    using namespace pavo::fields;
    // Both spellings of the install address, "installUrl" and "install_url", are mapped, each to
    // its own setter, so whichever key the reply carries fills its own field.
    static const Fields table = fieldsOf<R>({
        T("name", &R::setName),
        T("version", &R::setVersion),
        T("changelog", &R::setChangelog),
        I("updated_at", &R::setUpdated_at),
        T("versionShort", &R::setVersionShort),
        T("build", &R::setBuild),
        T("installUrl", &R::setInstallUrl),
        T("install_url", &R::setInstall_url),
        T("update_url", &R::setUpdate_url),
        // Only an object gives the binary record.
        N("binary", &R::setBinary, &LatestBuildBinaryInfoData::instanceWithDictionary),
    });
    return table;
}

void CSLatestBuildApi::getLatestAppInfo(WFHttpClient& client, const QString& appId, const QString& apiToken,
                                        Completion complete) {
    // Starts from the distribution base in the client's settings; the path and query set below
    // replace any path or query that base carried.
    QUrl url = client.settings().distributionBaseUrl;
    url.setPath(QStringLiteral("/apps/latest/") + WFHttpClient::encodeSegment(appId), QUrl::StrictMode);
    // The token is percent-encoded on its own, so a token such as "x+y" goes out as
    // "api_token=x%2By" rather than being read as a space.
    url.setQuery(QStringLiteral("api_token=") + QString::fromLatin1(QUrl::toPercentEncoding(apiToken)),
                 QUrl::StrictMode);
    // The lambda holds a copy of the completion, and the fetch gives up after 60 seconds.
    client.fetchUrl(url, 60.0, [complete](int status, const QByteArray& body, std::optional<WFHttpError> error) {
        // With an empty completion the reply is dropped before any parsing.
        if (!complete) return;
        if (error) {
            complete(nullptr, error);
            return;
        }
        // A 204 goes on to parsing, while a 404 or a 304 becomes error -1011 in the response
        // domain, with the status in the message.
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
        // A null result means the parsed value could not make a record, and it is reported as
        // error 3840.
        auto info = LatestBuildInfoData::instanceWithDictionary(parsed.value);
        if (!info) {
            complete(nullptr, WFHttpError{pavo::rest::kResponseDomain, 3840, QStringLiteral("服务器返回的数据格式不正确。")});
            return;
        }
        complete(info, std::nullopt);
    });
}
