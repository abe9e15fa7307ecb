// The running app's video-kit port against the local video platform: at
// termination the delegate signs the last video-platform session out.
#include <pavo/appshell/CSAppComposition.h>
#include <pavo/appshell/testing/AppTestKit.h>

// The kit's headers use names that Qt defines as macros.
#include <pavo/foundation/QtKeywordsLifted.h>
#include <peers_videoplatform/videoplatform_peer.h>
#include <videokit_media/zr_api.h>
#include <pavo/foundation/QtKeywordsRestored.h>

#include <gtest/gtest.h>

namespace {

namespace vp = peers::videoplatform;

vp::fixture_t oneUser() {
    vp::fixture_t f;
    vp::user_t u;
    u.id = 7;
    u.name = "mum";
    u.password = "secret";
    f.users.push_back(u);
    return f;
}

TEST(VideoKitComposition, TerminationSignsTheLastSessionOutOfThePlatform) {
    apptest::AppFixture app;
    // The running app's services; messaging and REST are the fixture's.
    auto services = makeApplicationServices({}, WFHttpClientSettings::defaults());
    services->imKit = app.services->imKit;
    services->imClient = app.services->imClient;
    services->httpClient = app.services->httpClient;
    app.services = services;
    app.launch();
    CSPavoEngine* engine = app.delegate->engine();

    vp::videoplatform_peer peer(oneUser());
    const _LOGIN_PARAM param{"127.0.0.1", peer.port(), "mum", "secret", "ios", "iPhone", "v2.4.x", 60};
    void* session = nullptr;
    ASSERT_EQ(zr_login(&param, &session, nullptr, 0), ZR_OK);
    ASSERT_TRUE(session);
    engine->setZrServerId(session);

    app.delegate->applicationWillTerminate();
    EXPECT_EQ(peer.count("Logout"), 1) << "signed out at the platform";
    EXPECT_EQ(engine->zrServerId(), nullptr);
    EXPECT_EQ(zr_logout(session), ZR_ERR_EMPTY) << "the session object is released";

    // The port's answers: -1 for a handle whose session is gone (the handle
    // is emptied), 0x1000003 for no handle.
    void* gone = session;
    EXPECT_EQ(services->videoKit->zr_logout(&gone), -1);
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(services->videoKit->zr_logout(&gone), 0x1000003);
    EXPECT_EQ(peer.count("Logout"), 1);
    app.delegate->applicationWillTerminate();  // no handle: nothing more
    EXPECT_EQ(peer.count("Logout"), 1);
}

}  // namespace
