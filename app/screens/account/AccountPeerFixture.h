// The fixture of the settings, family and offer screen tests: the simulated
// kindergarten service over HTTPS, the real REST client signed in as the
// demo mother of two children, a delegate with its window showing the main
// navigation, and recording services handed to the screens.
#pragma once

#include <pavo/account/AccountScreens.h>
#include <pavo/account/CSAccountServices.h>
#include <pavo/account/CommercialScreens.h>
#include <pavo/account/FamilyScreens.h>
#include <pavo/account/SettingsScreens.h>
#include <pavo/appshell/CSScreenFactories.h>
#include <pavo/appshell/testing/MainPlaceholder.h>
#include <pavo/appshell/testing/AppTestKit.h>

#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/PlatformServices.h>
#include <pavo/appcore/WFHttpClient.h>

#include <peers_kindergarten/testing/TestPeer.h>

#include <pavo/services/testing/ManualLocationSource.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/ImageView.h>
#include <pavo/ui/NavigationController.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>

namespace accounttest {

namespace kg = peers::kindergarten;

// Compact JSON of a variant as a std::string, for comparing replies in assertions.
inline std::string json(const QVariant& v) { return QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact).toStdString(); }

class AccountPeerTest : public ::testing::Test {
protected:
    // The peer must run before makeClient asks it for base URLs. The table callbacks dereference
    // app, so they must not be read until app is created below.
    void SetUp() override {
        kg::PeerSettings s;
        s.threadsPerHost = 2;
        peer = kg::testing::startPeer(s);
        client = makeClient(QString::fromStdString(peer->baseUrl(kg::Host::Service)));
        images = std::make_unique<QNetworkAccessManager>();
        ui::ImageView::setNetwork(images.get());
        // Pictures load over the peer's HTTPS with the same extra CA certificates as the REST
        // client.
        ui::ImageView::addCaCertificates(client->extraCaCertificates());

        // The screens get services() as they are when the table is read.
        ui::Storyboard::registerTable(QStringLiteral("Main"), [this](ui::Storyboard& sb) {
            registerAccountScenes(sb, services());
            CSAppDelegate* delegate = app->delegate.get();
            addNavigationScene(sb, QStringLiteral("CSMainNavigationController"),
                          [delegate] { return std::make_shared<CSMainPlaceholderViewController>(delegate); });
            registerSettingsScenes(sb, typeid(CSMainPlaceholderViewController), services());
        });
        ui::Storyboard::registerTable(QStringLiteral("Commercial"),
                                      [this](ui::Storyboard& sb) { registerCommercialScenes(sb, services()); });
        app = std::make_unique<apptest::AppFixture>();
        app->launch();
        // The screens' requests go through the engine's own client, which
        // carries the signed-in session.
        useClient(client);

        // Opened URLs are recorded and get openResult as the answer, so a test can make openURL
        // fail by setting it to false.
        ui::Application::shared().setOpenURLHook([this](const QUrl& url) {
            opened << url;
            return openResult;
        });
        // Termination only records its code in exitCode; the process keeps running.
        ui::Application::shared().setTerminateHook([this](int code) { exitCode = code; });
        position = std::make_shared<pavo::testing::ManualLocationSource>();
        // Two contacts for the screens' address book, one with two phone numbers in different
        // formats.
        book = pavo::AddressBook::fromJson(R"([{"name": "李四", "phones": ["138-0013-8000", "010 6666 7777"]},
                                               {"name": "王五", "phones": ["+86 139 0000 0000"]}])");
        signIn();
        app->delegate->gotoMainProcess();
        // Shown (offscreen) so tables lay out their rows.
        app->delegate->window()->show();
    }

    // Hooks are cleared first, so nothing records into a dying fixture. The app goes before the
    // clients, deferred deletes are flushed, and the peer stops last, after the image loader has
    // closed its connections.
    void TearDown() override {
        ui::Application::shared().setOpenURLHook({});
        ui::Application::shared().setTerminateHook({});
        if (auto* a = ui::AlertView::current()) a->dismiss();
        app.reset();
        client.reset();
        downClient.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Dropping the picture loader aborts its loads and closes its connections.
        ui::ImageView::setNetwork(nullptr);
        images.reset();
        QCoreApplication::processEvents();
        peer.reset();
    }

    // Points all four hosts at the running peer and passes its CA file, so peer must already be
    // started.
    std::shared_ptr<WFHttpClient> makeClient(const QString& service) {
        WFHttpClientSettings cs = WFHttpClientSettings::defaults();
        cs.serviceBaseUrl = QUrl(service);
        cs.uploadBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Upload)));
        cs.downloadBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Download)));
        cs.lookupBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Lookup)));
        cs.extraCaFile = QString::fromStdString(kg::testing::caPath());
        cs.cookieFile.clear();
        cs.timeoutSeconds = 10;
        return std::make_shared<WFHttpClient>(cs);
    }

    CSAccountServices services() {
        CSAccountServices s;
        s.app = app->delegate.get();
        s.engine = engine();
        // A test sets useDownClient and downClient before pushing a screen to give that screen a
        // different client. services() is rebuilt on each call, so screens made earlier keep the
        // old one.
        s.http = useDownClient ? downClient.get() : client.get();
        s.statistics = app->delegate->services().statistics;
        s.pushChannel = app->push;
        s.application = &ui::Application::shared();
        s.addressBook = makePlatformAddressBook(book);
        auto p = position;
        // Each location service the screens make shares the fixture's one position source.
        s.makeLocationService = [p] { return makePlatformLocationService(p); };
        s.appVersion = appVersion;
        s.appBuild = QStringLiteral("29");
        s.storeId = QStringLiteral("1000000001");
        s.downloadLink = QUrl(QStringLiteral("https://pavonest.example/d"));
        s.mediaDownloadBase = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Download)));
        s.developerScreens = developerScreens;
        return s;
    }

    CSPavoEngine* engine() const { return app->delegate->engine(); }
    void useClient(const std::shared_ptr<WFHttpClient>& c) {
        // Replaces the engine's client and reruns its setup, so the engine's own requests use it
        // too.
        engine()->services().httpClient = c;
        engine()->setupHttpClient();
    }

    // Lets replies arrive and zero-delay performs run until `done` holds.
    bool waitFor(const std::function<bool()>& done, int ms = 10000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            // Each pass handles events for up to 20 ms, then advances the test clock by zero so
            // tasks due now run. The loop returns false once more than ms milliseconds have
            // passed.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            app->clock->advance(0);
        }
        return true;
    }
    // Sends one more request and waits for its reply, so what the screen
    // sent before has reached the service and been answered.
    void flush() {
        bool done = false;
        client->reqGetSchoolInfoOfKindergarten(
            peer->schoolId(), [&](const WFRequestOperationPtr&, const QVariant&) { done = true; },
            [&](const WFRequestOperationPtr&, const WFHttpError&) { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
        // A few extra rounds let handlers posted by the reply run too.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            app->clock->advance(0);
        }
    }
    // Waits until the overlay shows a message that is not `waiting`.
    QString settledText(const QString& waiting = {}) {
        // Waits at most the 10 s default. After a timeout it returns whatever is shown, which can
        // be empty or still the waiting text.
        waitFor([&] { return !shown().isEmpty() && shown() != waiting; });
        return shown();
    }
    // Empty when there is no overlay or it is hidden.
    QString shown() const { return app->hud() && app->hud()->isShown() ? app->hud()->detailsLabelText() : QString(); }

    ui::NavigationController* nav() {
        // Null when the window's root is not a navigation controller. top then also returns null,
        // as it does when the top screen is of another type.
        return dynamic_cast<ui::NavigationController*>(app->delegate->window()->rootViewController().get());
    }
    template <class T>
    std::shared_ptr<T> top() {
        return nav() ? std::dynamic_pointer_cast<T>(nav()->topViewController()) : nullptr;
    }
    // Makes a screen as the interface file does and pushes it.
    template <class T>
    std::shared_ptr<T> push(const QString& storyboard = QStringLiteral("Main")) {
        // The screen gets the current services() and the named storyboard, then is pushed without
        // animation, so it is on top at once.
        auto screen = std::make_shared<T>();
        screen->setServices(services());
        screen->setStoryboard(ui::Storyboard::storyboardWithName(storyboard));
        nav()->pushViewController(screen, false);
        return screen;
    }

    // The kindergarten service's requests whose path contains `pathPart`.
    std::vector<kg::LoggedRequest> requestsTo(const std::string& pathPart, const std::string& method = {}) const {
        std::vector<kg::LoggedRequest> out;
        for (const auto& r : peer->requests(kg::Host::Service))
            if (r.path.find(pathPart) != std::string::npos && (method.empty() || r.method == method)) out.push_back(r);
        return out;
    }

    void signIn() {
        kg::DemoAccount account;
        // Uses the demo account whose parent id is p1001; with several matches, the last one wins.
        for (const auto& a : peer->accounts())
            if (a.parentId == "p1001") account = a;
        ASSERT_FALSE(account.accountName.empty());
        QVariant reply;
        bool done = false;
        client->reqLogin(QString::fromStdString(account.accountName), QString::fromStdString(account.password),
                         [&](const WFRequestOperationPtr&, const QVariant& r) { reply = r; done = true; },
                         [&](const WFRequestOperationPtr&, const WFHttpError& e) {
                             ADD_FAILURE() << e.localizedDescription.toStdString();
                             done = true;
                         });
        ASSERT_TRUE(waitFor([&] { return done; }));
        auto login = CSPavoInterpreter::decodeLoginInfo(reply);
        ASSERT_TRUE(login);
        engine()->setLoginInfo(login);
        done = false;
        QList<std::shared_ptr<CSPavoRelationshipInfo>> relationships;
        client->reqGetFamilyRelationship(
            QString::fromStdString(account.accountName), login->schoolId(),
            [&](const WFRequestOperationPtr&, const QVariant& r) {
                for (const QVariant& item : r.toList())
                    if (auto rel = CSPavoInterpreter::decodeRelationshipInfo(item)) relationships << rel;
                done = true;
            },
            [&](const WFRequestOperationPtr&, const WFHttpError& e) {
                ADD_FAILURE() << e.localizedDescription.toStdString();
                done = true;
            });
        ASSERT_TRUE(waitFor([&] { return done; }));
        // The demo parent must have exactly two children, and the first becomes current.
        ASSERT_EQ(relationships.size(), 2);
        engine()->setRelationships(relationships);
        engine()->setCurrentRelationship(relationships.first());
        // The log is cleared so requestsTo sees only what the test itself sends.
        peer->clearLog();
    }

    std::unique_ptr<kg::KindergartenPeer> peer;
    std::shared_ptr<WFHttpClient> client;
    std::unique_ptr<QNetworkAccessManager> images;
    // Null unless a test creates it, and used only while useDownClient is set.
    std::shared_ptr<WFHttpClient> downClient;
    bool useDownClient = false;
    std::unique_ptr<apptest::AppFixture> app;
    std::shared_ptr<pavo::testing::ManualLocationSource> position;
    std::shared_ptr<pavo::AddressBook> book;
    QList<QUrl> opened;
    // What the open-URL hook returns to the screens.
    bool openResult = true;
    // Stays -1 until the terminate hook runs.
    int exitCode = -1;
    QString appVersion = QStringLiteral("2.9.0");
    bool developerScreens = false;
};

}  // namespace accounttest
