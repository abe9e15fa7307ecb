#include <pavo/account/AccountScreens.h>
#include <pavo/appshell/CSScreenFactories.h>
#include <pavo/appshell/testing/MainPlaceholder.h>
#include <pavo/appshell/testing/AppTestKit.h>

#include <pavo/appcore/WFIMTokenData.h>

#include <pavo/ui/NavigationController.h>

#include <gtest/gtest.h>

#include <QJsonObject>

#include <QTest>

using apptest::calls;

namespace {

// Builds a binding reply whose only varying field is error_code: 0 is the success that opens the
// main screens, and other codes drive the failure texts. The nested im_token's "im-1" is what the
// messaging connect call is later checked against.
QVariantMap bindReply(qint64 code) {
    return {{"error_code", code},     {"school_id", 93},         {"access_token", "tok-2"},
            {"account_name", "13800000001"}, {"username", "王小明妈妈"}, {"school_name", "阳光幼儿园"},
            {"member_status", "paid"}, {"im_token", QVariantMap{{"token", "im-1"}, {"user_id", "u1"}}}};
}

// Each test gets a fresh fixture, so preferences, transport records and the clock start empty.
class SignInTest : public ::testing::Test {
protected:
    // The table is only a factory, so it is run when a scene is instantiated, after app.launch()
    // has created the delegate; reading app.delegate directly in SetUp could find it unset.
    void SetUp() override {
        // The screens get the services of the launched delegate.
        ui::Storyboard::registerTable(QStringLiteral("Main"), [this](ui::Storyboard& sb) {
            CSAppDelegate* delegate = app.delegate.get();
            registerAccountScenes(sb, CSAccountServices::of(delegate));
            addNavigationScene(sb, QStringLiteral("CSMainNavigationController"),
                          [delegate] { return std::make_shared<CSMainPlaceholderViewController>(delegate); });
        });
    }
    // A stored login makes launch take the rebinding path instead of showing the phone screen. Its
    // token "tok-1" is replaced by the bind reply's "tok-2", which is how the test on the success
    // path proves the reply was stored.
    void storeLogin() {
        auto login = std::make_shared<CSPavoLoginInfo>();
        login->setAccountName("13800000001");
        login->setAccessToken("tok-1");
        login->setSchoolId(93);
        app.preferences()->setLoginInfo(login);
    }
    // This is null when the root is not a navigation controller, and top() checks for that before
    // it casts.
    ui::NavigationController* nav() {
        return dynamic_cast<ui::NavigationController*>(app.delegate->window()->rootViewController().get());
    }
    template <class T>
    std::shared_ptr<T> top() {
        return nav() ? std::dynamic_pointer_cast<T>(nav()->topViewController()) : nullptr;
    }
    // Launches without a stored login and opens the phone screen.
    std::shared_ptr<CSPavoAuthViewController> phoneScreen() {
        app.launch();
        return top<CSPavoAuthViewController>();
    }
    // An empty result means either no overlay or a hidden one, so expecting "" covers both.
    QString shown() const { return app.hud() && app.hud()->isShown() ? app.hud()->detailsLabelText() : QString(); }

    apptest::AppFixture app;
};

// ---- root screen ---------------------------------------------------------------

TEST_F(SignInTest, NoStoredLoginShowsSignInAndSendsNothing) {
    auto auth = phoneScreen();
    EXPECT_EQ(app.rootIdentifier(), "CSLoginNavigationController");
    ASSERT_TRUE(auth);
    // Launch without a stored login must make no request at all.
    EXPECT_TRUE(app.transport->calls.empty());
    EXPECT_TRUE(nav()->isNavigationBarHidden());
    EXPECT_EQ(auth->title(), "登录账号");
    EXPECT_TRUE(auth->btnDevSetting->isHidden());
    // calls() is the shared record of side effects; page views appear as "page.begin:<title>".
    EXPECT_TRUE(calls().contains("page.begin:登录账号"));
}

TEST_F(SignInTest, StoredLoginRebindsAndOpensTheMainScreens) {
    storeLogin();
    app.launch();
    // ASSERT rather than EXPECT, because last() and succeed() below need exactly this one pending
    // request.
    ASSERT_EQ(app.transport->count("reqReceiveBindInfo"), 1);
    EXPECT_EQ(app.transport->last("reqReceiveBindInfo").body()["phonenum"].toString(), "13800000001");
    EXPECT_EQ(shown(), "获取绑定信息...");
    app.transport->succeed("reqReceiveBindInfo", bindReply(0));
    EXPECT_EQ(app.rootIdentifier(), "CSMainNavigationController");
    auto stored = app.preferences()->loginInfo();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->schoolName(), "阳光幼儿园");
    EXPECT_EQ(stored->memberStatus(), "paid");
    EXPECT_EQ(stored->accessToken(), "tok-2");
    EXPECT_TRUE(calls().contains("kit.connect:im-1"));
    // Rebinding at launch leaves the history accounts alone, while password sign-in adds the
    // number (checked after that sign-in's binding).
    EXPECT_FALSE(app.preferences()->historyAccounts().contains("13800000001"));
    // 0.31 seconds on the fake clock is enough for the success overlay's delayed hiding to finish.
    app.clock->advance(0.31);
    EXPECT_FALSE(app.hud()->isShown());
}

// Codes 1 and 7 share the generic binding-failure text, so a code without a text of its own falls
// back to it.
TEST_F(SignInTest, BindingErrorsReturnToSignInWithTheirText) {
    const std::pair<qint64, QString> cases[] = {
        {1, "账号绑定失败，请重新登录。"},
        {2, "账号未激活或已过期，请联系幼儿园处理，谢谢。"},
        {3, "该手机号已经在其他手机上登录，为了您账号的安全，请修改密码后再重新登录。"},
        {7, "账号绑定失败，请重新登录。"},
    };
    // All cases run on one fixture: each stores a login and launches again, which needs launch to
    // be repeatable and a failed binding to clear both stores.
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        storeLogin();
        app.launch();
        app.transport->succeed("reqReceiveBindInfo", bindReply(code));
        EXPECT_EQ(app.rootIdentifier(), "CSLoginNavigationController");
        EXPECT_EQ(shown(), text);
        EXPECT_FALSE(app.preferences()->loginInfo());
        EXPECT_FALSE(app.delegate->engine()->loginInfo());
    }
}

// Declared ahead because its definition sits with the password tests but is needed here.
std::shared_ptr<CSPavoLoginViewController> openLogin(apptest::AppFixture& app,
                                                     const std::shared_ptr<CSPavoAuthViewController>& auth);

// A reply that is no object carries no binding: it fails like a refused one,
// on the re-binding at launch and after password sign-in alike.
TEST_F(SignInTest, ABindingReplyThatIsNoObjectIsAFailedBinding) {
    // An empty list, a list wrapping a successful reply, a number and a string: none of them is a
    // map, so even the wrapped success must fail.
    const QVariant replies[] = {QVariantList{}, QVariantList{bindReply(0)}, QVariant(0), QVariant("ok")};
    for (const QVariant& reply : replies) {
        // The type name is added because two of the replies print as empty text.
        SCOPED_TRACE(reply.toString().toStdString() + reply.typeName());
        storeLogin();
        app.launch();
        app.transport->succeed("reqReceiveBindInfo", reply);
        EXPECT_EQ(app.rootIdentifier(), "CSLoginNavigationController");
        EXPECT_EQ(shown(), "账号绑定失败，请重新登录。");
        EXPECT_FALSE(app.preferences()->loginInfo());
        EXPECT_FALSE(app.delegate->engine()->loginInfo());
    }
    auto login = openLogin(app, phoneScreen());
    ASSERT_TRUE(login);
    login->fieldPassword->setText("secret1");
    login->btnLogin->tap();
    app.transport->succeed("reqLogin", QVariantMap{{"error_code", 0}, {"account_name", "13800000001"}, {"school_id", 93}});
    // The rebinding after a password sign-in is posted for the next turn, and advancing by zero
    // runs it.
    app.clock->advance(0);
    app.transport->succeed("reqReceiveBindInfo", QVariantList{bindReply(0)});
    EXPECT_EQ(app.rootIdentifier(), "CSLoginNavigationController");
    EXPECT_EQ(shown(), "账号绑定失败，请重新登录。");
    EXPECT_FALSE(app.preferences()->loginInfo());
}

// A transport failure shows the transport's own message rather than a binding text, and it still
// signs out.
TEST_F(SignInTest, BindingTransportFailureLogsOut) {
    storeLogin();
    app.launch();
    app.transport->fail("reqReceiveBindInfo", 500, "服务器错误");
    EXPECT_EQ(app.rootIdentifier(), "CSLoginNavigationController");
    EXPECT_EQ(shown(), "服务器错误");
    EXPECT_FALSE(app.preferences()->loginInfo());
}

// ---- phone check ---------------------------------------------------------------

TEST_F(SignInTest, PhoneFormatIsCheckedBeforeAnyRequest) {
    auto auth = phoneScreen();
    // An empty number, ten digits, a leading space and a first digit other than 1 are each refused
    // on the screen itself.
    const std::pair<QString, QString> cases[] = {
        {"", "请输入手机号码"},
        {"1380000000", "无效手机号码，请检查后重新输入，谢谢。"},
        {" 13800000001", "无效手机号码，请检查后重新输入，谢谢。"},
        {"23800000001", "无效手机号码，请检查后重新输入，谢谢。"},
    };
    for (const auto& [typed, text] : cases) {
        auth->fieldMobile->setText(typed);
        auth->btnSend->tap();
        EXPECT_EQ(shown(), text) << typed.toStdString();
    }
    EXPECT_TRUE(app.transport->calls.empty());
    // A refused number is not saved as the default username, unlike an accepted one.
    EXPECT_TRUE(app.preferences()->defaultUsername().isEmpty());
}

// Without a REST client no request can start, and the waiting overlay
// must not stay up over the screen.
TEST_F(SignInTest, NoClientLeavesNoWaitingOverlay) {
    app.services->httpClient = nullptr;
    auto auth = phoneScreen();
    ASSERT_TRUE(auth);
    auth->fieldMobile->setText("13800000001");
    auth->btnSend->tap();
    app.clock->advance(1);  // the overlay's short hiding delay, not its minute-long wait
    EXPECT_EQ(shown(), "");

    storeLogin();  // a stored login rebinds at launch: it says why it cannot
    app.launch();
    EXPECT_EQ(shown(), "账号绑定失败，请重新登录。");
    // No request reached the transport in either step, even though the phone screen tapped send.
    EXPECT_TRUE(app.transport->calls.empty());
}

TEST_F(SignInTest, KnownNumberGoesToPasswordUnknownToSms) {
    // History keys are compared as typed: "+86…" and the bare number count as different accounts.
    app.preferences()->addHistoryAccount("+8613800000001");
    auto auth = phoneScreen();
    auth->fieldMobile->setText("+8613800000001");
    // A real mouse click is used here to check that the button's Qt click path reaches the same
    // handler as tap().
    QTest::mouseClick(auth->btnSend, Qt::LeftButton);
    EXPECT_EQ(app.preferences()->defaultUsername(), "+8613800000001");
    EXPECT_EQ(shown(), "正在校验手机号码，请稍候...");
    EXPECT_EQ(app.transport->last("reqCheckPhoneNum").body(), (QJsonObject{{"phonenum", "+8613800000001"}}));
    // Check results lead to different screens: 1101 (a known number) pushes the password screen,
    // 1102 pushes SMS verification, and 1100 shows the inactive-account alert and stays on the
    // phone screen.
    app.transport->succeed("reqCheckPhoneNum", QVariantMap{{"check_phone_result", 1101}});
    auto login = top<CSPavoLoginViewController>();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->mobile, "+8613800000001");
    // The navigation bar is hidden only on the root phone screen and shows on pushed screens.
    EXPECT_FALSE(nav()->isNavigationBarHidden());
    EXPECT_TRUE(login->labNotice->text().contains("+8613800000001"));

    // Popping without animation returns the stack to the phone screen straight away, so it can be
    // used again.
    nav()->popViewControllerAnimated(false);
    auth->fieldMobile->setText("13800000001");  // without the prefix: another key
    auth->btnSend->tap();
    app.transport->succeed("reqCheckPhoneNum", QVariantMap{{"check_phone_result", 1102}});
    auto verify = top<CSPavoVerifyMobileViewController>();
    ASSERT_TRUE(verify);
    EXPECT_EQ(verify->mobile, "13800000001");
    // The verify screen holds its delegate weakly; lock() gives back the very phone screen that
    // pushed it.
    EXPECT_EQ(verify->delegate.lock(), auth);
}

TEST_F(SignInTest, InactiveNumberAndFailuresStay) {
    auto auth = phoneScreen();
    auth->fieldMobile->setText("13800000001");
    auth->btnSend->tap();
    app.transport->succeed("reqCheckPhoneNum", QVariantMap{{"check_phone_result", 1100}});
    EXPECT_EQ(shown(), "账号未激活或已过期，请联系幼儿园处理，谢谢。");
    EXPECT_EQ(app.hud()->labelText(), "提示");
    auth->btnSend->tap();
    // A failure with status 0 shows the transport's message, and the stack stays at the phone
    // screen alone.
    app.transport->fail("reqCheckPhoneNum", 0, "网络连接失败");
    EXPECT_EQ(shown(), "网络连接失败");
    EXPECT_EQ(nav()->viewControllers().size(), 1u);
}

// ---- SMS verification ------------------------------------------------------------

std::shared_ptr<CSPavoVerifyMobileViewController> openVerify(SignInTest*, apptest::AppFixture& app,
                                                            const std::shared_ptr<CSPavoAuthViewController>& auth) {
    // Answers the phone check with 1102 so that the SMS verification screen is on top for the
    // caller.
    auth->fieldMobile->setText("13800000001");
    auth->btnSend->tap();
    app.transport->succeed("reqCheckPhoneNum", QVariantMap{{"check_phone_result", 1102}});
    // This uses the phone screen's own navigation controller, which needs no access to the
    // fixture.
    auto* nav = auth->navigationController();
    return std::dynamic_pointer_cast<CSPavoVerifyMobileViewController>(nav->topViewController());
}

TEST_F(SignInTest, SmsCountdownRunsOnTheClock) {
    auto verify = openVerify(this, app, phoneScreen());
    ASSERT_TRUE(verify);
    EXPECT_TRUE(verify->labNotice->text().startsWith("    尊敬的13800000001用户"));
    EXPECT_TRUE(verify->labNotice->text().contains("谢谢！\r\n\r\n特别提示：\r\n    该验证码"));
    verify->btnRetrySmsCode->tap();
    EXPECT_EQ(shown(), "正在发送请求...");
    // The number travels in the URL path, not in a body.
    EXPECT_EQ(app.transport->last("reqGetSmsCode").path(), "/ws/verify/phone/13800000001");
    app.transport->succeed("reqGetSmsCode", QVariantMap{{"error_code", 0}});
    EXPECT_EQ(shown(), "验证码已经发送，请注意查收短信。");
    // The countdown starts on the next turn after the success reply, so advancing by zero shows
    // its first title.
    app.clock->advance(0);
    // The count starts at 120 seconds, and the button stays disabled while it runs.
    EXPECT_EQ(verify->btnRetrySmsCode->currentTitle(), "(120)秒");
    EXPECT_FALSE(verify->btnRetrySmsCode->isEnabled());
    app.clock->advance(1);
    EXPECT_EQ(verify->btnRetrySmsCode->currentTitle(), "(119)秒");
    // A second successful request does not restart the count.
    verify->startTimer();
    // 119 - 118 leaves 1, which shows the second start did not reset the count to 120.
    app.clock->advance(118);
    EXPECT_EQ(verify->btnRetrySmsCode->currentTitle(), "(1)秒");
    app.clock->advance(1);
    // At zero the title goes back to the request text, the button is enabled again and counting
    // stops.
    EXPECT_EQ(verify->btnRetrySmsCode->currentTitle(), "获取验证码");
    EXPECT_TRUE(verify->btnRetrySmsCode->isEnabled());
    EXPECT_FALSE(verify->isCounting());
}

TEST_F(SignInTest, SmsCountdownFollowsTheWallClock) {
    auto verify = openVerify(this, app, phoneScreen());
    verify->startTimer();
    app.clock->advance(10);
    // Fifty seconds pass without ticks (the application was in the background).
    app.clock->setNow(app.clock->now().addSecs(50));
    // Remaining time follows the wall clock: 120 - (10 + 50 + 1) = 59, even though the skipped 50
    // seconds produced no ticks.
    app.clock->advance(1);
    EXPECT_EQ(verify->btnRetrySmsCode->currentTitle(), "(59)秒");
}

TEST_F(SignInTest, SmsCodeRefusalsShowTheirText) {
    auto verify = openVerify(this, app, phoneScreen());
    verify->btnRetrySmsCode->tap();
    // Error code 9 gets the "too frequent" text, and no countdown starts after a refusal.
    app.transport->succeed("reqGetSmsCode", QVariantMap{{"error_code", 9}});
    EXPECT_EQ(shown(), "验证码获取过于频繁，请稍后再试。");
    app.clock->advance(0);
    EXPECT_FALSE(verify->isCounting());
    verify->btnRetrySmsCode->tap();
    // HTTP status 400 maps to the "code not yet expired" text, and any other status (500 here) to
    // the generic failure.
    app.transport->fail("reqGetSmsCode", 400);
    EXPECT_EQ(shown(), "验证码未过期，请勿重复获取。");
    verify->btnRetrySmsCode->tap();
    app.transport->fail("reqGetSmsCode", 500);
    EXPECT_EQ(shown(), "获取验证码失败");
}

TEST_F(SignInTest, BindingChecksTheCodeThenReturnsToPasswordSignIn) {
    auto auth = phoneScreen();
    auto verify = openVerify(this, app, auth);
    // Empty input, five digits and a non-digit are refused before any request; the code must be
    // exactly six digits.
    for (auto [code, text] : {std::pair<QString, QString>{"", "请输入短信验证码。"},
                              {"12345", "无效验证码，请检查后重新输入，谢谢。\n验证码为6位数字。"},
                              {"12345a", "无效验证码，请检查后重新输入，谢谢。\n验证码为6位数字。"}}) {
        verify->fieldSmsCode->setText(code);
        verify->btnBind->tap();
        EXPECT_EQ(shown(), text);
    }
    EXPECT_EQ(app.transport->count("reqBindPhone"), 0);
    verify->fieldSmsCode->setText("123456");
    verify->btnBind->tap();
    EXPECT_EQ(app.transport->last("reqBindPhone").body(), (QJsonObject{{"phone", "13800000001"}, {"code", "123456"}}));
    // For error code 5 the screen shows its own wrong-code text and ignores the server's
    // error_msg.
    app.transport->succeed("reqBindPhone", QVariantMap{{"error_code", 5}, {"error_msg", "x"}});
    EXPECT_EQ(shown(), "验证码错误，请重新输入，谢谢");
    verify->btnBind->tap();
    app.transport->succeed("reqBindPhone", QVariantMap{{"error_code", 0}});
    EXPECT_EQ(shown(), "绑定手机成功。");
    // After binding, the verify screen is replaced rather than kept: the stack is the phone screen
    // followed by the password screen.
    ASSERT_EQ(nav()->viewControllers().size(), 2u);
    EXPECT_EQ(nav()->viewControllers()[0], auth);
    auto login = top<CSPavoLoginViewController>();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->mobile, "13800000001");
}

TEST_F(SignInTest, ReviewAccountIsOffUnlessConfigured) {
    auto verify = openVerify(this, app, phoneScreen());
    verify->fieldSmsCode->setText("000000");
    verify->btnBind->tap();
    // Without configuration the review pair is an ordinary code and is sent.
    EXPECT_EQ(app.transport->count("reqBindPhone"), 1);  // sent normally

    app.services->configuration = {{"reviewMobile", "13800000001"}, {"reviewSmsCode", "000000"}};
    verify->btnBind->tap();
    // With a matching review number and code no request is sent; the screen moves on by itself.
    EXPECT_EQ(app.transport->count("reqBindPhone"), 1);
    // The move happens after about one second: still on verify at 0.99 seconds, on the password
    // screen at 1.01.
    app.clock->advance(0.99);
    EXPECT_TRUE(top<CSPavoVerifyMobileViewController>());
    app.clock->advance(0.02);
    EXPECT_TRUE(top<CSPavoLoginViewController>());
}

TEST_F(SignInTest, GoingBackStopsTheCountdown) {
    auto verify = openVerify(this, app, phoneScreen());
    verify->startTimer();
    // Leaving the screen must stop its timer so that no ticks reach a screen that is gone.
    nav()->tapBack();
    EXPECT_FALSE(verify->isCounting());
    EXPECT_TRUE(top<CSPavoAuthViewController>());
}

// ---- password sign-in ------------------------------------------------------------

std::shared_ptr<CSPavoLoginViewController> openLogin(apptest::AppFixture& app,
                                                     const std::shared_ptr<CSPavoAuthViewController>& auth) {
    // Adding the number to history first mirrors a known account, and the check is then answered
    // with 1101 so that the password screen is on top.
    app.preferences()->addHistoryAccount("13800000001");
    auth->fieldMobile->setText("13800000001");
    auth->btnSend->tap();
    app.transport->succeed("reqCheckPhoneNum", QVariantMap{{"check_phone_result", 1101}});
    return std::dynamic_pointer_cast<CSPavoLoginViewController>(auth->navigationController()->topViewController());
}

TEST_F(SignInTest, CorrectPasswordStoresTheLoginAndOpensTheMainScreens) {
    auto login = openLogin(app, phoneScreen());
    ASSERT_TRUE(login);
    EXPECT_EQ(login->title(), "登录密码");
    login->btnLogin->tap();
    EXPECT_EQ(shown(), "请输入密码");
    login->fieldPassword->setText("a");  // any non-empty text is sent
    login->btnLogin->tap();
    // The body carries exactly the account name and the password, and nothing else.
    EXPECT_EQ(app.transport->last("reqLogin").body(), (QJsonObject{{"account_name", "13800000001"}, {"password", "a"}}));
    app.transport->succeed("reqLogin", QVariantMap{{"error_code", 0}, {"access_token", "tok-1"},
                                               {"account_name", "13800000001"}, {"school_id", 93}});
    // The login is stored as soon as reqLogin succeeds, before any binding.
    ASSERT_TRUE(app.preferences()->loginInfo());
    EXPECT_EQ(app.transport->count("reqReceiveBindInfo"), 0);  // on the next turn
    app.clock->advance(0);
    EXPECT_EQ(shown(), "获取绑定信息...");
    app.transport->succeed("reqReceiveBindInfo", bindReply(0));
    EXPECT_EQ(app.rootIdentifier(), "CSMainNavigationController");
    // Only after binding succeeds does the number join the history accounts.
    EXPECT_TRUE(app.preferences()->historyAccounts().contains("13800000001"));
    EXPECT_EQ(app.preferences()->loginInfo()->memberStatus(), "paid");
}

TEST_F(SignInTest, WrongPasswordAndFailedBinding) {
    app.preferences()->addHistoryAccount("13800000001");
    auto login = openLogin(app, phoneScreen());
    login->fieldPassword->setText("secret1");
    login->btnLogin->tap();
    app.transport->succeed("reqLogin", QVariantMap{{"error_code", 1}});
    EXPECT_EQ(shown(), "密码错误，请重新输入，谢谢。");
    EXPECT_EQ(app.hud()->labelText(), "提示");
    // A wrong password keeps the typed text so the user can edit it.
    EXPECT_EQ(login->fieldPassword->text(), "secret1");

    login->btnLogin->tap();
    app.transport->succeed("reqLogin", QVariantMap{{"error_code", 0}, {"account_name", "13800000001"}, {"school_id", 93}});
    app.clock->advance(0);
    // A binding refusal after password sign-in clears the login that was just stored, as it does
    // at launch.
    app.transport->succeed("reqReceiveBindInfo", bindReply(2));
    EXPECT_EQ(app.rootIdentifier(), "CSLoginNavigationController");
    EXPECT_EQ(shown(), "账号未激活或已过期，请联系幼儿园处理，谢谢。");
    EXPECT_FALSE(app.preferences()->loginInfo());
}

TEST_F(SignInTest, ForgottenPasswordNeedsANumber) {
    auto login = openLogin(app, phoneScreen());
    // With an empty number the forgotten-password button only shows an alert and pushes nothing.
    login->mobile.clear();
    login->btnForgotPswd->tap();
    EXPECT_EQ(shown(), "无效的手机号码，请退出重试。");
    login->mobile = "13800000001";
    login->btnForgotPswd->tap();
    auto reset = top<CSPavoForgotPswdViewController>();
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->mobile, "13800000001");
}

// ---- password reset and change -----------------------------------------------------

TEST_F(SignInTest, ResetChecksCountdownAndReplies) {
    auto login = openLogin(app, phoneScreen());
    login->btnForgotPswd->tap();
    auto reset = top<CSPavoForgotPswdViewController>();
    ASSERT_TRUE(reset);
    // The variant with a space before the newline is used on this screen both for a bad new
    // password and for a bad confirmation.
    const QString spaced = "密码格式有误，请重新输入，谢谢。 \n密码由数字或英文组成，长度是6-16位。";
    struct Case { QString code, pswd, again, text; };
    // Each case fills one more field, so the first failing check wins, in this order: code
    // present, code format, new password present, new password format, confirmation present,
    // confirmation format, match.
    const Case cases[] = {
        {"", "", "", "请输入短信验证码。"},
        {"12345", "", "", "无效验证码，请检查后重新输入，谢谢。\n验证码为6位数字。"},
        {"123456", "", "", "请输入新密码，密码由数字或英文组成，长度是6-16位。"},
        {"123456", "abc12", "", spaced},
        {"123456", "abc123", "", "请再次输入新密码，密码由数字或英文组成，长度是6-16位。"},
        {"123456", "abc123", "abc-123", spaced},
        {"123456", "abc123", "abc124", "两次输入的密码不一致。"},
    };
    for (const Case& c : cases) {
        reset->fieldSmsCode->setText(c.code);
        reset->fieldNewPswd->setText(c.pswd);
        reset->fieldNewPswdConfirm->setText(c.again);
        reset->btnSubmit->tap();
        EXPECT_EQ(shown(), c.text);
    }
    EXPECT_EQ(app.transport->count("reqResetPswd"), 0);

    reset->btnRetrySmsCode->tap();
    app.transport->succeed("reqGetSmsCode", QVariantMap{{"error_code", 0}});
    app.clock->advance(0);
    // This screen words its countdown title differently from the verify screen, but it still
    // starts at 120.
    EXPECT_EQ(reset->btnRetrySmsCode->currentTitle(), "120秒后重新获取");
    app.clock->advance(1);
    EXPECT_EQ(reset->btnRetrySmsCode->currentTitle(), "119秒后重新获取");

    // The other fields keep the last case's values (code "123456", password "abc123"), so only the
    // confirmation needs setting.
    reset->fieldNewPswdConfirm->setText("abc123");
    reset->btnSubmit->tap();
    EXPECT_EQ(app.transport->last("reqResetPswd").body(),
              (QJsonObject{{"account_name", "13800000001"}, {"authcode", "123456"}, {"new_password", "abc123"}}));
    // A wrong-code reply (1232) leaves the countdown running.
    app.transport->succeed("reqResetPswd", QVariantMap{{"error_code", 1232}});
    EXPECT_TRUE(shown().startsWith("验证码错误，请确认输入是否正确"));
    EXPECT_TRUE(reset->isCounting());
    reset->btnSubmit->tap();
    // An empty error_msg falls back to the screen's failure text, while a non-empty one (code 6
    // below) is shown as it is.
    app.transport->succeed("reqResetPswd", QVariantMap{{"error_code", 5}, {"error_msg", ""}});
    EXPECT_EQ(shown(), "密码修改失败。");
    reset->btnSubmit->tap();
    app.transport->succeed("reqResetPswd", QVariantMap{{"error_code", 6}, {"error_msg", "账号不存在"}});
    EXPECT_EQ(shown(), "账号不存在");
    reset->btnSubmit->tap();
    app.transport->succeed("reqResetPswd", QVariantMap{{"error_code", 0}});
    EXPECT_EQ(shown(), "重置密码成功，请牢记新密码。");
    // Success stops the countdown and goes back to the password screen.
    EXPECT_FALSE(reset->isCounting());
    EXPECT_TRUE(top<CSPavoLoginViewController>());
}

TEST_F(SignInTest, ChangePasswordChecksAndStoresTheNewToken) {
    storeLogin();
    app.launch();
    app.transport->succeed("reqReceiveBindInfo", bindReply(0));
    // The screen is built from the "Main" table, so registerAccountScenes must register this
    // identifier.
    auto board = ui::Storyboard::storyboardWithName("Main");
    auto change = std::dynamic_pointer_cast<CSPavoChangePasswordViewController>(
        board->instantiateViewControllerWithIdentifier("CSPavoChangePasswordViewController"));
    nav()->pushViewController(change, false);
    struct Case { QString old, pswd, again, text; };
    // Unlike the reset screen, a bad new password here gets the text without the space, and only a
    // bad confirmation gets the spaced one.
    const Case cases[] = {
        {"", "", "", "请输入旧密码"},
        {"x", "", "", "请输入新密码，密码由数字或英文组成，长度是6-16位。"},
        {"x", "abc", "", "密码格式有误，请重新输入，谢谢。\n密码由数字或英文组成，长度是6-16位。"},
        {"x", "abc123", "", "请再次输入新密码，密码由数字或英文组成，长度是6-16位。"},
        {"x", "abc123", "abc", "密码格式有误，请重新输入，谢谢。 \n密码由数字或英文组成，长度是6-16位。"},
        {"x", "abc123", "ABC123", "两次输入的新密码不一致"},
    };
    for (const Case& c : cases) {
        change->fieldOldPswd->setText(c.old);
        change->fieldNewPswd->setText(c.pswd);
        change->fieldNewPswdAgain->setText(c.again);
        change->btnSubmit->tap();
        EXPECT_EQ(shown(), c.text);
    }
    EXPECT_EQ(app.transport->count("reqChangePassword"), 0);
    change->fieldNewPswdAgain->setText("abc123");
    change->btnSubmit->tap();
    EXPECT_EQ(shown(), "修改密码中...");
    EXPECT_EQ(app.transport->last("reqChangePassword").body()["new_password"].toString(), "abc123");
    EXPECT_EQ(app.transport->last("reqChangePassword").body()["old_password"].toString(), "x");
    // A refusal (code 3) shows the fixed failure text and keeps the screen, so submitting again
    // resends.
    app.transport->succeed("reqChangePassword", QVariantMap{{"error_code", 3}});
    EXPECT_EQ(shown(), "修改密码失败。");
    change->btnSubmit->tap();
    // The new access token from a successful change replaces the stored login's token, and the
    // screen then leaves the top of the stack.
    app.transport->succeed("reqChangePassword", QVariantMap{{"error_code", 0}, {"access_token", "tok-3"}});
    EXPECT_EQ(shown(), "修改成功。");
    EXPECT_EQ(app.preferences()->loginInfo()->accessToken(), "tok-3");
    EXPECT_NE(nav()->topViewController(), change);
}

}  // namespace
