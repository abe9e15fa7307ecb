/*
 * Builds a bundle of app-wide services from an app delegate and gives screens small helpers that
 * use it. CSAccountServices::of looks up the engine, HTTP client and shared services one step at a
 * time, so a null app or engine leaves the later members null instead of failing. Config values
 * fall back to defaults when they are empty. The CSServicedScreen helpers forward to services_ and
 * do nothing when the service they need is absent.
 */
#include "pavo/account/CSAccountServices.h"

#include <pavo/appcore/CSAppServices.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/foundation/Log.h>

#include <QCoreApplication>

// With a null app, an empty function-local CSAppServices stands in for the shared services, so
// every field copied below takes its default. Empty config values fall back in turn: the build
// falls back to the application version, and the store id and download link fall back to fixed
// defaults. The developer-screens flag is true only when the environment variable parses to
// exactly 1.
CSAccountServices CSAccountServices::of(CSAppDelegate* app) {
    CSAccountServices s;
    s.app = app;
    s.engine = s.app ? s.app->engine() : nullptr;
    s.http = s.engine ? s.engine->httpClient() : nullptr;
    static const CSAppServices none;
    const CSAppServices& shared = s.app ? s.app->services() : none;
    s.statistics = shared.statistics;
    s.pushChannel = shared.pushChannel;
    s.application = &ui::Application::shared();
    s.addressBook = shared.addressBook;
    s.makeLocationService = shared.makeLocationService;
    s.appVersion = QCoreApplication::applicationVersion();
    s.appBuild = shared.configValue(QStringLiteral("app_build"));
    if (s.appBuild.isEmpty()) s.appBuild = s.appVersion;
    s.storeId = shared.configValue(QStringLiteral("store_id"));
    if (s.storeId.isEmpty()) s.storeId = QStringLiteral("1000000001");
    s.downloadLink = QUrl(shared.configValue(QStringLiteral("download_link")));
    if (s.downloadLink.isEmpty()) s.downloadLink = QUrl(QStringLiteral("https://pavonest.example/d"));
    s.mediaDownloadBase = s.http ? s.http->downloadBaseUrl() : QUrl();
    s.developerScreens = qEnvironmentVariableIntValue("PAVO_DEVELOPER_SCREENS") == 1;
    return s;
}

// When no client exists, this logs the dropped request and hides any alert first. A caller that
// showed a waiting alert before asking for the client is therefore not left with a spinner on
// screen.
WFHttpClient* CSAccountServices::client() const {
    if (!http) {
        pavo::Log::error(QStringLiteral("account"), QStringLiteral("no REST client: request not sent"));
        if (app) app->hideAlert();
    }
    return http;
}

WFHttpClient* CSServicedScreen::http() const { return services_.client(); }

qint64 CSServicedScreen::schoolId() const {
    auto login = services_.engine ? services_.engine->loginInfo() : nullptr;
    return login ? login->schoolId() : 0;
}

std::shared_ptr<CSPavoRelationshipInfo> CSServicedScreen::currentRelationship() const {
    return services_.engine ? services_.engine->currentRelationship() : nullptr;
}

void CSServicedScreen::alert(const QString& text) const {
    if (services_.app) services_.app->alert(text);
}

void CSServicedScreen::alert(const QString& text, const QString& title) const {
    if (services_.app) services_.app->alert(text, title);
}

void CSServicedScreen::waitingAlert(const QString& text) const {
    if (services_.app) services_.app->waitingAlert(text);
}

void CSServicedScreen::hideAlert() const {
    if (services_.app) services_.app->hideAlert();
}

void CSServicedScreen::pageBegin(const QString& page) const {
    if (services_.statistics) services_.statistics->beginLogPageView(page);
}

void CSServicedScreen::pageEnd(const QString& page) const {
    if (services_.statistics) services_.statistics->endLogPageView(page);
}

// This short-circuits, so an absent application object or an invalid URL returns false without
// trying to open anything.
bool CSServicedScreen::openURL(const QUrl& url) const {
    return services_.application && url.isValid() && services_.application->openURL(url);
}
