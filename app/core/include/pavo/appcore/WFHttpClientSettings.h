// The REST client's addresses and transport settings.
#pragma once

#include <QString>
#include <QUrl>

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
