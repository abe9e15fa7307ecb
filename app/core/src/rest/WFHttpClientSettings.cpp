/*
 * Builds the REST client's settings in three layers: built-in base URLs, then an optional JSON
 * settings file, then environment variables. Each layer overwrites only the fields it actually
 * sets. fromEnvironment fixes the order: it starts from defaults(), adds a cookie file under the
 * preferences directory, calls applyFile when PAVO_REST_SETTINGS names a file, and reads the
 * per-field variables last. So an environment variable beats the file, and the file beats the
 * defaults.
 */
#include "pavo/appcore/WFHttpClientSettings.h"

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/AtomicFile.h>
#include <pavo/foundation/Log.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const char* const kCategory = "http";
const char* const kDefaultUploadUrl = "https://upload.media.wrenfold.example";
const char* const kDefaultDownloadUrl = "https://media.wrenfold.example";
const char* const kDefaultLookupUrl = "https://store-lookup.wrenfold.example";
const char* const kDefaultDistributionUrl = "https://dist.wrenfold.example";

}  // namespace


// defaults() sets no service URL and no cookie file; only applyFile or the environment fills the
// service URL.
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
    // The read is capped at 1024 * 1024 bytes. On this path and the next, s has not been touched
    // yet, so a bad file changes nothing.
    if (!pavo::readWholeFile(path, &bytes, 1024 * 1024)) {
        pavo::Log::warning(kCategory, QStringLiteral("cannot read the REST settings file %1").arg(path));
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Malformed JSON, an empty file and a top-level array all give a document that is not an
    // object, so they all end here with s unchanged.
    if (!doc.isObject()) {
        pavo::Log::warning(kCategory, QStringLiteral("the REST settings file %1 is not a JSON object").arg(path));
        return false;
    }
    const QJsonObject o = doc.object();
    // Only string values replace a URL. A missing key, a number or null leaves the earlier value,
    // so a file can override just some hosts.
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
    // The timeout must be a JSON number above zero. For example, 0, -5 or "30" keep the old value,
    // while 2.5 sets it.
    if (o.value("timeout_seconds").isDouble() && o.value("timeout_seconds").toDouble() > 0)
        s.timeoutSeconds = o.value("timeout_seconds").toDouble();
    return true;
}

WFHttpClientSettings WFHttpClientSettings::fromEnvironment() {
    WFHttpClientSettings s = defaults();
    s.cookieFile = pavo::AppPaths::preferencesDirectory() + QStringLiteral("/Cookies");
    // An unset or empty PAVO_REST_SETTINGS skips the file layer entirely.
    const QString file = qEnvironmentVariable("PAVO_REST_SETTINGS");
    if (!file.isEmpty()) (void)applyFile(file, s);  // a bad file is logged; the defaults stay
    auto env = [](const char* name, QUrl& out) {
        const QString v = qEnvironmentVariable(name);
        // For URLs, an empty variable counts as unset. The two file variables below are taken
        // whenever they are set, even to an empty string, so PAVO_COOKIE_FILE= leaves cookieFile
        // empty.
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
