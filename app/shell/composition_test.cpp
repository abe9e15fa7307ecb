// The composition root and the wiring it feeds: the delegate, the engine and
// the REST client work from the services they are handed, not from lookups.
#include <pavo/appshell/CSAppComposition.h>
#include <pavo/appshell/testing/MainPlaceholder.h>
#include <pavo/appshell/testing/AppTestKit.h>

#include <pavo/appcore/PlatformServices.h>
#include <pavo/appcore/WFHttpClient.h>

#include <pavo/services/Reachability.h>

#include <pavo/ui/AlertBanner.h>
#include <pavo/ui/Application.h>

#if PAVO_APP_WITH_MESSAGING
#include <pavo/appshell/CSFacadeMessaging.h>
#endif

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

namespace {

// An empty controller type used only as the root of the login navigation in the test storyboard.
class LoginRoot : public ui::ViewController {};

class CompositionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh Main storyboard. The placeholder home screen is the initial
        // controller, and the two navigation identifiers are what rootIdentifier() is compared
        // against. TearDown clears the tables so they do not carry into other tests.
        ui::Storyboard::registerTable(QStringLiteral("Main"), [](ui::Storyboard& sb) {
            sb.initial<CSMainPlaceholderViewController>();
            sb.navigation<LoginRoot>(QStringLiteral("CSLoginNavigationController"));
            sb.navigation<CSMainPlaceholderViewController>(QStringLiteral("CSMainNavigationController"));
        });
    }
    void TearDown() override { ui::Storyboard::clearTables(); }
    apptest::AppFixture app;
};

TEST_F(CompositionTest, ApplicationServicesShareOneRestClientThatAlsoLooksUpTheStore) {
    WFHttpClientSettings settings = WFHttpClientSettings::defaults();
    settings.serviceBaseUrl = QUrl(QStringLiteral("https://service.example"));
    auto services = makeApplicationServices({{"reviewMobile", "13800000009"}}, settings);
    ASSERT_TRUE(services->httpClient);
    // The static_cast adjusts the client pointer to its store-lookup base, so equality proves both
    // members are the same object.
    EXPECT_EQ(services->storeLookup.get(), static_cast<CSStoreLookup*>(services->httpClient.get()));
    EXPECT_EQ(services->httpClient->serviceBaseUrl(), settings.serviceBaseUrl);
    EXPECT_TRUE(services->application);
    EXPECT_TRUE(services->applyAppearance);
    // Config entries passed to makeApplicationServices come back unchanged through configValue.
    EXPECT_EQ(services->configValue("reviewMobile"), "13800000009");
}

#if PAVO_APP_WITH_MESSAGING
TEST_F(CompositionTest, MessagingPortsServedByTheOneMessagingClient) {
    auto services = makeApplicationServices({}, WFHttpClientSettings::defaults());
    auto* port = dynamic_cast<CSFacadeMessagingClient*>(services->imClient.get());
    ASSERT_TRUE(port);
    // The port wraps the process-wide shared messaging client rather than a private instance.
    EXPECT_EQ(port->client().get(), &qx::QXIMClient::sharedQXIMClient());
    EXPECT_TRUE(dynamic_cast<CSFacadeChatKit*>(services->imKit.get()));
}
#endif

// The running app's services: the platform's application object, banners
// and reachability, and the kit's own entries; what stays a stand-in is
// only what this machine has no service for.
TEST_F(CompositionTest, ApplicationServicesAreThePlatformsPieces) {
    auto services = makeApplicationServices({}, WFHttpClientSettings::defaults());
    ASSERT_TRUE(services->application && services->banners && services->networkMonitor);
    EXPECT_TRUE(dynamic_cast<CSPlatformNetworkMonitor*>(services->networkMonitor.get()));
    EXPECT_TRUE(services->addressBook);
    EXPECT_TRUE(services->makeLocationService);

    // The application object is the platform's.
    const int badge = ui::Application::shared().applicationIconBadgeNumber();
    // The badge is changed through the services' port and read back through the platform object,
    // which proves they are one. The next lines restore the badge so the shared application state
    // does not leak into other tests.
    services->application->setApplicationIconBadgeNumber(badge + 3);
    EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), badge + 3);
    ui::Application::shared().setApplicationIconBadgeNumber(badge);

#if PAVO_APP_WITH_VIDEOKIT
    ASSERT_TRUE(services->videoKit);
    EXPECT_EQ(services->videoKit->kit_setup(), 0);
    void* none = nullptr;
    // A pointer to a null handle and a null pointer are both expected to give the same code.
    EXPECT_EQ(services->videoKit->zr_logout(&none), 0x1000003);
    EXPECT_EQ(services->videoKit->zr_logout(nullptr), 0x1000003);
#endif
}

// The delegate over the running app's services (messaging and REST replaced
// by the fixture's): becoming active hides every banner of the window, the
// one on screen and those waiting; launch starts following the network.
TEST_F(CompositionTest, BecomingActiveHidesTheWindowsBannersAndLaunchMonitorsTheNetwork) {
    // Swapping the messaging and REST members before launch keeps the rest of the services as
    // built while network traffic goes to the fixture.
    auto services = makeApplicationServices({}, WFHttpClientSettings::defaults());
    services->imKit = app.services->imKit;
    services->imClient = app.services->imClient;
    services->httpClient = app.services->httpClient;
    app.services = services;
    // Reachability is overridden so the monitor's status can be checked for each state without a
    // real network.
    pavo::Reachability::shared().setOverride("cellular");
    app.launch();
    auto* monitor = dynamic_cast<CSPlatformNetworkMonitor*>(services->networkMonitor.get());
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(monitor->isMonitoring());
    EXPECT_TRUE(monitor->networkActivityIndicatorEnabled());
    EXPECT_EQ(monitor->status(), pavo::Reachability::Status::ReachableViaWWAN);
    pavo::Reachability::shared().setOverride("none");
    EXPECT_EQ(monitor->status(), pavo::Reachability::Status::NotReachable);
    pavo::Reachability::shared().setOverride("");

    ui::Window* window = app.delegate->window();
    ASSERT_TRUE(window);
    ASSERT_EQ(ui::Window::keyWindow(), window);
    // A widget outside the window shows that only the banners in the application's window are
    // hidden.
    QWidget elsewhere;
    auto* shown = new ui::AlertBanner(window, "您有新的通知", "您收到新的校园公告");
    auto* waiting = new ui::AlertBanner(window, "您有新的通知", "您收到新的接送消息");
    auto* other = new ui::AlertBanner(&elsewhere, "t", "s");
    // The second banner on the same window queues behind the first, which isWaiting confirms.
    for (auto* banner : {shown, waiting, other}) banner->show();
    ASSERT_TRUE(waiting->isWaiting());
    app.delegate->applicationDidBecomeActive();
    // Advancing the clock by one animation length lets the hide animations finish before the
    // count.
    app.clock->advance(ui::AlertBanner::kAnimationSeconds);
    EXPECT_TRUE(ui::AlertBanner::bannersInView(window).isEmpty());
    EXPECT_EQ(ui::AlertBanner::bannersInView(&elsewhere).size(), 1) << "only the application's window";
    other->hide();
    app.clock->advance(ui::AlertBanner::kAnimationSeconds);
    // Pending deferred deletions are processed before the test's widgets go out of scope.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(CompositionTest, EngineSendsThroughTheServicesClientWithTheServicesPushIds) {
    app.launch();
    CSPavoEngine* engine = app.delegate->engine();
    // The engine holds the very client the services own, so a request made through the engine is
    // recorded by the fixture's transport.
    ASSERT_EQ(engine->httpClient(), app.services->httpClient.get());
    engine->httpClient()->reqReceiveBindInfo("13800000001", nullptr, nullptr);
    const QJsonObject body = app.transport->last("reqReceiveBindInfo").body();
    // The recording push channel of these services, not any other.
    EXPECT_EQ(body["user_id"].toString(), "u");
    EXPECT_EQ(body["channel_id"].toString(), "c");
    // With the push channel reporting no ids, the same request goes out with an empty user_id.
    app.push->ids = false;
    engine->httpClient()->reqReceiveBindInfo("13800000001", nullptr, nullptr);
    EXPECT_EQ(app.transport->last("reqReceiveBindInfo").body()["user_id"].toString(), "");
}

TEST_F(CompositionTest, SessionExpiryReturnsTheOwningDelegateToSignIn) {
    app.launch();
    app.delegate->gotoMainProcess();
    // The client's host is the delegate that owns the engine. A session-expiry callback therefore
    // switches this delegate's root to the login navigation and shows the message in its HUD.
    app.delegate->engine()->httpClient()->host().gotoLoginProcess();
    EXPECT_EQ(app.rootIdentifier(), "CSLoginNavigationController");
    app.delegate->engine()->httpClient()->host().alert(WFHttpClient::kSessionExpiredMessage);
    EXPECT_TRUE(app.hudShows(WFHttpClient::kSessionExpiredMessage));
}

TEST_F(CompositionTest, EngineWithoutAClientSendsNothingAndKeepsWorking) {
    // Removing the client before launch leaves the engine with none, so becoming active must
    // record no transport call.
    app.services->httpClient = nullptr;
    app.launch();
    EXPECT_EQ(app.delegate->engine()->httpClient(), nullptr);
    app.delegate->applicationDidBecomeActive();
    EXPECT_TRUE(app.transport->calls.empty());
}

}  // namespace
