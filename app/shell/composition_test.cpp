// The composition root and the wiring it feeds: the delegate, the engine and
// the REST client work from the services they are handed, not from lookups.
#include <pavo/appshell/CSAppComposition.h>
#include <pavo/appshell/StandInScreens.h>
#include <pavo/appshell/testing/AppTestKit.h>

#include <pavo/appcore/WFHttpClient.h>

#if PAVO_APP_WITH_MESSAGING
#include <pavo/appshell/CSFacadeMessaging.h>
#endif

#include <gtest/gtest.h>

namespace {

class LoginRoot : public ui::ViewController {};

class CompositionTest : public ::testing::Test {
protected:
    void SetUp() override {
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
    EXPECT_EQ(services->storeLookup.get(), static_cast<CSStoreLookup*>(services->httpClient.get()));
    EXPECT_EQ(services->httpClient->serviceBaseUrl(), settings.serviceBaseUrl);
    EXPECT_TRUE(services->application);
    EXPECT_TRUE(services->applyAppearance);
    EXPECT_EQ(services->configValue("reviewMobile"), "13800000009");
}

#if PAVO_APP_WITH_MESSAGING
TEST_F(CompositionTest, MessagingPortsServedByTheOneMessagingClientUnlessStandInsAreAsked) {
    auto services = makeApplicationServices({}, WFHttpClientSettings::defaults());
    auto* port = dynamic_cast<CSFacadeMessagingClient*>(services->imClient.get());
    ASSERT_TRUE(port);
    EXPECT_EQ(port->client().get(), &qx::QXIMClient::sharedQXIMClient());
    EXPECT_TRUE(dynamic_cast<CSFacadeChatKit*>(services->imKit.get()));

    auto standIns = makeApplicationServices({{"messagingStandIn", true}}, WFHttpClientSettings::defaults());
    ASSERT_TRUE(standIns->imClient);
    EXPECT_FALSE(dynamic_cast<CSFacadeMessagingClient*>(standIns->imClient.get()));
    EXPECT_FALSE(dynamic_cast<CSFacadeChatKit*>(standIns->imKit.get()));
}
#endif

TEST_F(CompositionTest, EngineSendsThroughTheServicesClientWithTheServicesPushIds) {
    app.launch();
    CSPavoEngine* engine = app.delegate->engine();
    ASSERT_EQ(engine->httpClient(), app.services->httpClient.get());
    engine->httpClient()->reqReceiveBindInfo("13800000001", nullptr, nullptr);
    const QJsonObject body = app.transport->last("reqReceiveBindInfo").body();
    // The recording push channel of these services, not any other.
    EXPECT_EQ(body["user_id"].toString(), "u");
    EXPECT_EQ(body["channel_id"].toString(), "c");
    app.push->ids = false;
    engine->httpClient()->reqReceiveBindInfo("13800000001", nullptr, nullptr);
    EXPECT_EQ(app.transport->last("reqReceiveBindInfo").body()["user_id"].toString(), "");
}

TEST_F(CompositionTest, SessionExpiryReturnsTheOwningDelegateToSignIn) {
    app.launch();
    app.delegate->gotoMainProcess();
    app.delegate->engine()->httpClient()->host().gotoLoginProcess();
    EXPECT_EQ(app.rootIdentifier(), "CSLoginNavigationController");
    app.delegate->engine()->httpClient()->host().alert(WFHttpClient::kSessionExpiredMessage);
    EXPECT_TRUE(app.hudShows(WFHttpClient::kSessionExpiredMessage));
}

TEST_F(CompositionTest, EngineWithoutAClientSendsNothingAndKeepsWorking) {
    app.services->httpClient = nullptr;
    app.launch();
    EXPECT_EQ(app.delegate->engine()->httpClient(), nullptr);
    app.delegate->applicationDidBecomeActive();
    EXPECT_TRUE(app.transport->calls.empty());
}

}  // namespace
