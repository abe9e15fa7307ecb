// Sign-in against the local kindergarten peer: the real REST client and the
// real screens, driven by taps.
#include <MainStoryboard.h>

#include <pavo/account/AccountScreens.h>
#include <pavo/appshell/testing/AppTestKit.h>

#include <pavo/appcore/WFHttpClient.h>

#include <peers_kindergarten/testing/TestPeer.h>

#include <pavo/ui/ImageView.h>
#include <pavo/ui/NavigationController.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QElapsedTimer>

namespace kg = peers::kindergarten;

namespace {

// Each test gets its own peer and a real REST client pointed at that peer's service and download
// hosts, trusting the peer's CA file, with a 10-second timeout.
class PeerSignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        kg::PeerSettings s;
        s.threadsPerHost = 2;
        peer = kg::testing::startPeer(s);
        WFHttpClientSettings cs = WFHttpClientSettings::defaults();
        cs.serviceBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Service)));
        cs.downloadBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Download)));
        cs.extraCaFile = QString::fromStdString(kg::testing::caPath());
        cs.cookieFile.clear();
        cs.timeoutSeconds = 10;
        app = std::make_unique<apptest::AppFixture>();
        // The interface files are registered before the window exists, so the "Main" table is in
        // place when the first screen is made.
        app->beforeWindow = [](CSAppShellDelegate& d) { registerInterfaceFiles(CSScreenServices::of(d)); };
        // The engine uses the real client, not the fixture's fake transport.
        app->services->httpClient = std::make_shared<WFHttpClient>(cs);
    }
    // The app goes first, then the image loader's cached connections, then the peer, so no client
    // connection outlives the server it talks to.
    void TearDown() override {
        app.reset();
        // Close kept-alive image connections so the peer stops at once.
        ui::ImageView::network()->clearConnectionCache();
        peer.reset();
    }

    // Lets replies arrive and zero-delay performs run until `done` holds.
    bool waitFor(const std::function<bool()>& done, int ms = 10000) {
        // Each turn handles Qt events for up to 20 ms and advances the virtual clock by zero,
        // which runs zero-delay performs. The loop gives up and returns false once `ms`
        // milliseconds of real time have passed.
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            app->clock->advance(0);
        }
        return true;
    }
    ui::NavigationController* nav() {
        return dynamic_cast<ui::NavigationController*>(app->delegate->window()->rootViewController().get());
    }
    template <class T>
    std::shared_ptr<T> top() {
        // Returns null when the root is not a navigation controller or its top screen is not a
        // `T`.
        return nav() ? std::dynamic_pointer_cast<T>(nav()->topViewController()) : nullptr;
    }
    size_t serviceRequests() const { return peer->requests(kg::Host::Service).size(); }
    // Empty unless the overlay is showing, so tests can compare against an empty text.
    QString shown() const {
        return app->hud() && app->hud()->isShown() ? app->hud()->detailsLabelText() : QString();
    }
    // Saves a login whose school id is the peer's, so launch takes the stored-login path and sends
    // the binding request instead of showing sign-in.
    void storeLogin() {
        auto login = std::make_shared<CSPavoLoginInfo>();
        login->setAccountName("13800000001");
        login->setAccessToken("demo-token-13800000001");
        login->setSchoolId(peer->schoolId());
        app->preferences()->setLoginInfo(login);
    }

    std::unique_ptr<kg::KindergartenPeer> peer;
    std::unique_ptr<apptest::AppFixture> app;
};


TEST_F(PeerSignInTest, NoStoredLoginShowsSignInAndSendsNothing) {
    app->launch();
    QCoreApplication::processEvents();
    EXPECT_EQ(app->rootIdentifier(), "CSLoginNavigationController");
    EXPECT_EQ(serviceRequests(), 0u);
}

// The new number goes from the mobile screen to SMS verification and then to the password screen.
// The retry button counts down from 120 seconds of virtual time.
TEST_F(PeerSignInTest, NewPhoneVerifiesBySmsThenSignsInWithItsPassword) {
    app->launch();
    auto auth = top<CSPavoAuthViewController>();
    ASSERT_TRUE(auth);
    auth->fieldMobile->setText("13800000001");
    auth->btnSend->tap();
    ASSERT_TRUE(waitFor([&] { return bool(top<CSPavoVerifyMobileViewController>()); }));
    auto verify = top<CSPavoVerifyMobileViewController>();
    verify->btnRetrySmsCode->tap();
    ASSERT_TRUE(waitFor([&] { return verify->isCounting(); }));
    EXPECT_EQ(verify->btnRetrySmsCode->currentTitle(), "(120)秒");
    app->clock->advance(120);
    EXPECT_EQ(verify->btnRetrySmsCode->currentTitle(), "获取验证码");

    // The verification code is read from the peer.
    verify->fieldSmsCode->setText(QString::fromStdString(peer->smsCode()));
    verify->btnBind->tap();
    ASSERT_TRUE(waitFor([&] { return bool(top<CSPavoLoginViewController>()); }));
    // The stack holds two controllers, with the password screen on top.
    EXPECT_EQ(nav()->viewControllers().size(), 2u);
    auto login = top<CSPavoLoginViewController>();
    login->fieldPassword->setText("pavo1001");
    login->btnLogin->tap();
    // On timeout the overlay text is printed to explain the failure.
    ASSERT_TRUE(waitFor([&] { return app->rootIdentifier() == "CSMainNavigationController"; })) << shown().toStdString();
    auto stored = app->preferences()->loginInfo();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->memberStatus(), "paid");
    EXPECT_EQ(stored->schoolId(), peer->schoolId());
    EXPECT_TRUE(app->preferences()->historyAccounts().contains("13800000001"));
}

// The binding request must carry the stored access token in its body.
TEST_F(PeerSignInTest, StoredLoginRebindsAndReachesTheMainScreens) {
    storeLogin();
    app->launch();
    ASSERT_TRUE(waitFor([&] { return app->rootIdentifier() == "CSMainNavigationController"; })) << shown().toStdString();
    auto bind = peer->lastRequest(kg::Host::Service, "/api/v1/binding");
    ASSERT_TRUE(bind);
    EXPECT_NE(bind->body.find("demo-token-13800000001"), std::string::npos);
}

// The peer answers the binding with error_code 3. The app returns to sign-in, shows that code's
// message and drops the stored login.
TEST_F(PeerSignInTest, BindingRefusedWithCodeThreeReturnsToSignIn) {
    storeLogin();
    kg::Fault fault;
    fault.body = R"({"error_code":3,"error_msg":"elsewhere"})";
    fault.contentType = "application/json";
    peer->setFault(kg::Host::Service, "POST", "/api/v1/binding", fault);
    app->launch();
    ASSERT_TRUE(waitFor([&] { return app->rootIdentifier() == "CSLoginNavigationController"; }));
    EXPECT_EQ(shown(), "该手机号已经在其他手机上登录，为了您账号的安全，请修改密码后再重新登录。");
    EXPECT_FALSE(app->preferences()->loginInfo());
}

// A number already in the account history skips SMS verification and goes to the password screen.
// A wrong password shows its message.
TEST_F(PeerSignInTest, KnownNumberGoesStraightToPassword) {
    app->preferences()->addHistoryAccount("13800000001");
    app->launch();
    auto auth = top<CSPavoAuthViewController>();
    auth->fieldMobile->setText("13800000001");
    auth->btnSend->tap();
    ASSERT_TRUE(waitFor([&] { return bool(top<CSPavoLoginViewController>()); }));
    auto login = top<CSPavoLoginViewController>();
    login->fieldPassword->setText("wrong1");
    login->btnLogin->tap();
    ASSERT_TRUE(waitFor([&] { return shown() == "密码错误，请重新输入，谢谢。"; }));
}

// Sessions are expired after reaching the main screens, so the password change is refused for the
// session and not for the old password.
TEST_F(PeerSignInTest, ExpiredSessionReturnsToSignInWithItsMessage) {
    storeLogin();
    app->launch();
    ASSERT_TRUE(waitFor([&] { return app->rootIdentifier() == "CSMainNavigationController"; }));
    auto change = std::dynamic_pointer_cast<CSPavoChangePasswordViewController>(
        ui::Storyboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier(
            "CSPavoChangePasswordViewController"));
    nav()->pushViewController(change, false);
    peer->expireSessions();
    change->fieldOldPswd->setText("pavo1001");
    change->fieldNewPswd->setText("pavo2002");
    change->fieldNewPswdAgain->setText("pavo2002");
    change->btnSubmit->tap();
    ASSERT_TRUE(waitFor([&] { return app->rootIdentifier() == "CSLoginNavigationController"; }));
    EXPECT_EQ(shown(), "会话已经过期，请重新登录。");
    // The stored login stays: the next start binds the same account again.
    EXPECT_TRUE(app->preferences()->loginInfo());
}

// `imageSource` reports the URL at once, and the image itself arrives only after a download over
// TLS from the peer's download host.
TEST_F(PeerSignInTest, ImagesFromThePeersHostsLoadWithItsCa) {
    app->launch();
    ui::ImageView view;
    const QString url = QString::fromStdString(peer->baseUrl(kg::Host::Download)) +
                        "/parent_photo/1001/p1001/portrait.jpg";
    view.setImageWithURL(QUrl(url));
    EXPECT_EQ(view.imageSource(), url);
    ASSERT_TRUE(waitFor([&] { return !view.image().isNull(); }));
}

}  // namespace
