/*
 * Tests of CSAppShellDelegate driven through apptest::AppFixture, which records each service call
 * as text in calls(), runs a virtual clock and captures requests. The file also holds unit tests
 * of the CSKit helpers. Each DelegateTest registers a Main storyboard first, because launch and
 * the root switches build controllers from it; rootIdentifier() then names the navigation on
 * screen. Tests clear calls() after launch when only later calls matter, and advance the clock to
 * get past HUD and timer delays.
 */
#include <pavo/appshell/CSKit.h>
#include <pavo/appshell/testing/MainPlaceholder.h>
#include <pavo/appshell/testing/AppTestKit.h>

#include <pavo/appcore/WFIMTokenData.h>

#include <pavo/foundation/NotificationCenter.h>
#include <pavo/foundation/Observe.h>

#include <QFile>

#include <gtest/gtest.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/Application.h>
#include <pavo/ui/ImageView.h>

#include <QTest>

using apptest::calls;

namespace {

// Placeholder is the storyboard's initial controller, and it also serves as both the presenting
// and the presented screen in the back-item test.
class Placeholder : public ui::ViewController {};
class LoginRoot : public ui::ViewController {};

void registerTestMain() {
    ui::Storyboard::registerTable(QStringLiteral("Main"), [](ui::Storyboard& sb) {
        sb.initial<Placeholder>();
        sb.navigation<LoginRoot>(QStringLiteral("CSLoginNavigationController"));
        sb.navigation<CSMainPlaceholderViewController>(QStringLiteral("CSMainNavigationController"));
    });
}

class DelegateTest : public ::testing::Test {
protected:
    void SetUp() override { registerTestMain(); }
    apptest::AppFixture app;
};

TEST_F(DelegateTest, LaunchCallsTheServicesInOrderAndStartsTheKitOnce) {
    app.launch();
    // The launch order is checked exactly. Network monitoring comes first, then crash reporting,
    // then the messaging kit's set-up with the app id from the server settings, then statistics,
    // sharing and notifications, and last push registration with the server's push key.
    const QStringList expected{
        "network.monitor", "network.indicator", "crash.install",
        "kit.init:" + app.preferences()->getServerSettings().value("corvane_app_id").toString(),
        "kit.groupInfo", "kit.userInfo", "kit.groupMember", "kit.receiveDelegate", "kit_setup",
        "statistics.start:ios_appstore", "sharing.register", "sharing.wechat", "notifications:7",
        "push.register:" + app.preferences()->getServerSettings().value("baidu_api_key").toString() + ":1"};
    EXPECT_EQ(calls(), expected);
    // kit_setup appears once in the list, so launch starts the kit only once.
    EXPECT_EQ(calls().count("kit_setup"), 1);
    // Launch resets the application's icon badge to zero.
    EXPECT_EQ(app.application->badge, 0);
    EXPECT_EQ(app.delegate->engine()->messagingFacade(), app.imClient);
    EXPECT_TRUE(app.delegate->engine()->locService());
}

TEST_F(DelegateTest, DeviceTokenReachesTheFacadeAsHexAndIsStoredOnce) {
    app.launch();
    calls().clear();
    // Two raw bytes, 0x0a and 0x1b, reach the facade and the push service as the lower-case hex
    // text 0a1b, two digits per byte.
    const QByteArray token("\x0a\x1b", 2);
    app.delegate->applicationDidRegisterForRemoteNotificationsWithDeviceToken(token);
    EXPECT_EQ(calls(), (QStringList{"im.deviceToken:0a1b", "push.token:0a1b", "push.bind"}));
    // Preferences store the raw bytes, not the hex text.
    EXPECT_EQ(app.preferences()->deviceToken(), token);
    ASSERT_TRUE(app.preferences()->baiduPushInfo());
    EXPECT_EQ(app.preferences()->baiduPushInfo()->channelId(), "c");
    // The same bytes again: the channel is bound again, nothing else changes.
    calls().clear();
    // ids = false makes the recording push channel report no ids for the second binding.
    app.push->ids = false;
    app.delegate->applicationDidRegisterForRemoteNotificationsWithDeviceToken(token);
    EXPECT_EQ(calls().count("push.bind"), 1);
    EXPECT_EQ(app.preferences()->baiduPushInfo()->channelId(), "c");  // kept without all three ids
}

// {launching, inactive, active} x {chat, card swipe} x {engine entry, completion-handler entry}.
TEST_F(DelegateTest, PushRoutingTable) {
    // Each case names the entry path, the application state and the payload kind, and gives the
    // expected checkin badge and whether a notification is left pending.
    struct Case {
        const char* name;
        bool launching;
        CSApplicationPort::State state;
        bool chat;
        bool completionEntry;
        qint64 badge;
        bool pending;
    };
    // Only card notifications raise the checkin badge, and only when they arrive through the
    // engine entry while active or through the completion-handler entry while not active. Every
    // case that is not active leaves the payload pending.
    const Case cases[] = {
        {"launch chat", true, CSApplicationPort::Inactive, true, false, 0, true},
        {"launch card", true, CSApplicationPort::Inactive, false, false, 0, true},
        {"inactive chat engine", false, CSApplicationPort::Inactive, true, false, 0, true},
        {"inactive card engine", false, CSApplicationPort::Inactive, false, false, 0, true},
        {"active chat engine", false, CSApplicationPort::Active, true, false, 0, false},
        {"active card engine", false, CSApplicationPort::Active, false, false, 1, false},
        {"inactive chat handler", false, CSApplicationPort::Inactive, true, true, 0, true},
        {"inactive card handler", false, CSApplicationPort::Inactive, false, true, 1, true},
        {"background card handler", false, CSApplicationPort::Background, false, true, 1, true},
        {"active chat handler", false, CSApplicationPort::Active, true, true, 0, false},
        {"active card handler", false, CSApplicationPort::Active, false, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Chat payloads carry a qx map, and card payloads carry an aps alert and a uid. Every
        // route is expected to record the payload exactly once in receivedNotifications.
        const QVariantMap payload = c.chat ? QVariantMap{{"qx", QVariantMap{{"tId", "7"}}}}
                                           : QVariantMap{{"aps", QVariantMap{{"alert", "刷卡"}}}, {"uid", 3}};
        app.application->state = c.state;
        int completions = 0;
        if (c.launching) {
            app.launch({{"remoteNotification", payload}});
        } else {
            app.launch();
            // The icon badge is set to 5 first, so the later check shows that raising the checkin
            // badge clears the icon badge to 0.
            app.application->badge = 5;
            if (c.completionEntry)
                app.delegate->applicationDidReceiveRemoteNotification(payload, [&](int r) { completions += r; });
            else
                app.delegate->applicationDidReceiveRemoteNotification(payload);
        }
        CSPavoEngine* engine = app.delegate->engine();
        EXPECT_EQ(engine->badgeOfCheckin(), c.badge);
        EXPECT_EQ(engine->pendingNotificationInfo().isEmpty(), !c.pending);
        ASSERT_EQ(engine->receivedNotifications().size(), 1);
        EXPECT_EQ(engine->receivedNotifications().first().toMap(), payload);
        if (c.completionEntry) {
            // The results passed to the completion handler must add up to 1.
            EXPECT_EQ(completions, 1);
        }
        if (c.badge > 0) {
            EXPECT_EQ(app.application->badge, 0);
        }
    }
}

TEST_F(DelegateTest, LocalNotificationsBecomePendingOnlyWithUserInfo) {
    app.launch();
    CSPavoEngine* engine = app.delegate->engine();
    // An empty userInfo is ignored completely: nothing is recorded and nothing becomes pending.
    app.delegate->applicationDidReceiveLocalNotification({});
    EXPECT_TRUE(engine->receivedNotifications().isEmpty());
    EXPECT_TRUE(engine->pendingNotificationInfo().isEmpty());
    const QVariantMap info{{"qx", QVariantMap{{"tId", "9"}}}};
    app.delegate->applicationDidReceiveLocalNotification(info);
    EXPECT_EQ(engine->pendingNotificationInfo(), info);
    EXPECT_EQ(engine->receivedNotifications().size(), 1);
}

TEST_F(DelegateTest, ResigningActiveStoresTheSessionAndPostsTheNotice) {
    app.launch();
    CSPavoEngine* engine = app.delegate->engine();
    auto login = std::make_shared<CSPavoLoginInfo>();
    login->setAccountName("13800000001");
    login->setSchoolId(93);
    engine->setLoginInfo(login);
    app.delegate->gotoMainProcess();
    auto session = WFSessionDataModel::thisSession();
    ASSERT_TRUE(session);
    // The session file is removed first, so the later existence check proves that resigning wrote
    // it.
    QFile::remove(WFSessionDataModel::dataFilePath(session->username(), session->tag()));
    int posted = 0;
    QObject owner;
    // owner scopes the observer to this test, and the counter shows the notice is posted exactly
    // once.
    pavo::NotificationCenter::defaultCenter().addObserver(&owner, "app.applicationWillResignActive",
                                                          [&](const pavo::Notification&) { ++posted; });
    app.delegate->applicationWillResignActive();
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(QFile::exists(WFSessionDataModel::dataFilePath(session->username(), session->tag())));
}

// Qt's application states reach the delegate as the four application
// events in their order, and the platform posts its two notifications.
TEST_F(DelegateTest, QtApplicationStatesReachTheDelegateInOrder) {
    // The platform state starts as active so the first step is a real transition; the final line
    // restores it for later tests.
    ui::Application::shared().setApplicationState(ui::Application::State::Active);
    app.launch();
    CSPavoEngine* engine = app.delegate->engine();
    // Each update check is logged as check:<module>, and the free tier's checks are modules 0 and
    // 2.
    engine->setUpdateCheck([](CSPavoEngine*, qint64 m) { calls() << QStringLiteral("check:%1").arg(m); });
    auto login = std::make_shared<CSPavoLoginInfo>();
    login->setMemberStatus("free");
    engine->setLoginInfo(login);
    auto rel = std::make_shared<CSPavoRelationshipInfo>();
    rel->setChild(std::make_shared<CSPavoChildInfo>());
    engine->setCurrentRelationship(rel);
    QObject owner;
    for (const QString& name : {QStringLiteral("app.applicationWillResignActive"),
                                ui::Application::kDidEnterBackgroundNotification,
                                ui::Application::kWillEnterForegroundNotification}) {
        pavo::NotificationCenter::defaultCenter().addObserver(&owner, name,
                                                              [](const pavo::Notification& n) { calls() << n.name; });
    }
    const QString resign = "app.applicationWillResignActive";
    const QString background = ui::Application::kDidEnterBackgroundNotification;
    const QString foreground = ui::Application::kWillEnterForegroundNotification;
    // Traced steps: going inactive only resigns, and hiding adds the background notice and the
    // delegate's background task. A suspension right after hiding adds nothing, while becoming
    // active from the background posts the foreground notice before the checks. Suspending
    // straight from active runs resign and background together, and inactive after a suspension
    // only returns to the foreground. A repeated state does nothing, and active from inactive runs
    // just the checks.
    struct Step {
        Qt::ApplicationState state;
        QStringList expected;
    } steps[] = {
        {Qt::ApplicationInactive, {resign}},
        {Qt::ApplicationHidden, {background, "background.begin"}},
        {Qt::ApplicationSuspended, {}},
        {Qt::ApplicationActive, {foreground, "check:0", "check:2"}},
        {Qt::ApplicationSuspended, {resign, background, "background.begin"}},
        {Qt::ApplicationInactive, {foreground}},
        {Qt::ApplicationInactive, {}},
        {Qt::ApplicationActive, {"check:0", "check:2"}},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(n++);
        calls().clear();
        app.delegate->followApplicationState(step.state);
        EXPECT_EQ(calls(), step.expected);
        // After each step the platform application reports the state mapped from the Qt state.
        EXPECT_EQ(ui::Application::shared().applicationState(), ui::Application::stateFor(step.state));
    }
    ui::Application::shared().setApplicationState(ui::Application::State::Active);
}

TEST_F(DelegateTest, BadgeObserversSeeEveryRaise) {
    app.launch();
    app.application->state = CSApplicationPort::Inactive;
    CSPavoEngine* engine = app.delegate->engine();
    QList<qint64> seen;
    // observe reports every change of badgeOfCheckin, so two card notifications while inactive
    // show 1 and then 2.
    pavo::observe(engine, "badgeOfCheckin", [&](const QVariant& v) { seen << v.toLongLong(); });
    const QVariantMap card{{"uid", 1}};
    app.delegate->applicationDidReceiveRemoteNotification(card, {});
    app.delegate->applicationDidReceiveRemoteNotification(QVariantMap{{"uid", 2}}, {});
    EXPECT_EQ(seen, (QList<qint64>{1, 2}));
    EXPECT_EQ(engine->pendingNotificationInfo().value("uid").toInt(), 2);  // the newer one is pending
}

// Timeline: the text HUD would hide at 1.0 s, but waitingAlert at 0.5 s switches to the spinner
// and cancels that hide. The spinner lasts 60 s from waitingAlert. At 60.4 s overall, which is
// 59.9 s after waitingAlert, it still shows, and 0.2 s later it is gone.
TEST_F(DelegateTest, TextThenWaitingKeepsTheSpinnerForSixtySeconds) {
    app.launch();
    app.delegate->alert("已保存");
    EXPECT_TRUE(app.hudShows("已保存"));
    EXPECT_EQ(app.hud()->mode(), ui::ProgressHud::Mode::Text);
    app.clock->advance(0.5);
    app.delegate->waitingAlert("正在获取数据");
    EXPECT_EQ(app.hud()->mode(), ui::ProgressHud::Mode::Indeterminate);
    app.clock->advance(1.0);  // the text's 1.0 s hide was cancelled
    EXPECT_TRUE(app.hudShows("正在获取数据"));
    app.clock->advance(58.9);
    EXPECT_TRUE(app.hud()->isShown());
    app.clock->advance(0.2);
    EXPECT_FALSE(app.hud()->isShown());
}

TEST_F(DelegateTest, HideAlertTwiceRestartsTheShortDelay) {
    app.launch();
    app.delegate->waitingAlert("正在登录...", "标题");
    // When a title is given, the title becomes the label text.
    EXPECT_EQ(app.hud()->labelText(), "标题");
    // hideAlert waits a short delay, and the second call at 0.2 s starts it again. The HUD still
    // shows 0.2 s later and is gone after 0.31 s, so the delay lies between those two values.
    app.delegate->hideAlert();
    app.clock->advance(0.2);
    app.delegate->hideAlert();
    app.clock->advance(0.2);
    EXPECT_TRUE(app.hud()->isShown());
    app.clock->advance(0.11);
    EXPECT_FALSE(app.hud()->isShown());
    // A text overlay hides after one second; shortAlert is the same.
    app.delegate->shortAlert("好");
    app.clock->advance(0.99);
    EXPECT_TRUE(app.hud()->isShown());
    app.clock->advance(0.02);
    EXPECT_FALSE(app.hud()->isShown());
    // The HUD covers the whole window.
    EXPECT_EQ(app.hud()->geometry(), app.delegate->window()->rect());
}

TEST_F(DelegateTest, MainProcessConnectsChatOnlyWithATokenText) {
    app.launch();
    CSPavoEngine* engine = app.delegate->engine();
    app.delegate->gotoMainProcess();  // no login: nothing changes
    EXPECT_NE(app.rootIdentifier(), "CSMainNavigationController");

    auto login = std::make_shared<CSPavoLoginInfo>();
    login->setAccountName("13800000001");
    login->setSchoolId(93);
    login->setImToken(std::make_shared<WFIMTokenData>());  // a record without a token
    engine->setLoginInfo(login);
    calls().clear();
    // A token record with no token text still switches to the main navigation and starts a
    // session, but the kit is not connected.
    app.delegate->gotoMainProcess();
    EXPECT_EQ(app.rootIdentifier(), "CSMainNavigationController");
    EXPECT_FALSE(calls().join(",").contains("kit.connect"));
    ASSERT_TRUE(WFSessionDataModel::thisSession());
    EXPECT_EQ(WFSessionDataModel::thisSession()->username(), "13800000001");

    login->imToken()->setToken("tok");
    app.delegate->gotoMainProcess();
    // Once the token has text, the next switch connects the kit with it.
    EXPECT_TRUE(calls().contains("kit.connect:tok"));
}

TEST_F(DelegateTest, LogoutForgetsTheParentAndReturnsToSignIn) {
    app.launch();
    CSPavoEngine* engine = app.delegate->engine();
    auto login = std::make_shared<CSPavoLoginInfo>();
    login->setAccountName("13800000001");
    login->setSchoolId(93);
    engine->setLoginInfo(login);
    app.preferences()->setLoginInfo(login);
    auto rel = std::make_shared<CSPavoRelationshipInfo>();
    rel->setUid(12);
    engine->setCurrentRelationship(rel);
    EXPECT_EQ(app.preferences()->currentRelationshipUid(), 12);
    app.delegate->gotoMainProcess();
    calls().clear();
    // Logout clears the login and relationship in both the engine and preferences, disconnects the
    // kit, drops the session and returns to the login navigation.
    app.delegate->logout();
    EXPECT_FALSE(engine->loginInfo());
    EXPECT_FALSE(engine->currentRelationship());
    EXPECT_EQ(app.preferences()->currentRelationshipUid(), 0);
    EXPECT_FALSE(app.preferences()->loginInfo());
    EXPECT_TRUE(calls().contains("kit.disconnect:0"));
    EXPECT_EQ(app.rootIdentifier(), "CSLoginNavigationController");
    EXPECT_FALSE(WFSessionDataModel::thisSession());
}

TEST_F(DelegateTest, TerminationSignsOutOfTheVideoPlatformOnlyWithAHandle) {
    app.launch();
    calls().clear();
    app.delegate->applicationWillTerminate();
    EXPECT_TRUE(calls().isEmpty());
    // The address of a local int serves only as a non-null handle. Termination must then sign out
    // once and clear it.
    int dummy = 0;
    app.delegate->engine()->setZrServerId(&dummy);
    app.delegate->applicationWillTerminate();
    EXPECT_EQ(calls(), QStringList{"zr_logout"});
    EXPECT_EQ(app.delegate->engine()->zrServerId(), nullptr);
}

TEST_F(DelegateTest, BecomingActiveRunsTheChecksOfTheAccountTier) {
    app.launch();
    CSPavoEngine* engine = app.delegate->engine();
    QList<qint64> modules;
    engine->setUpdateCheck([&](CSPavoEngine*, qint64 m) { modules << m; });
    auto login = std::make_shared<CSPavoLoginInfo>();
    engine->setLoginInfo(login);
    auto rel = std::make_shared<CSPavoRelationshipInfo>();
    rel->setChild(std::make_shared<CSPavoChildInfo>());
    engine->setCurrentRelationship(rel);
    // Expected modules per member status: free runs 0 and 2, paid runs 0, 1, 2, 3 and 6, and gold
    // runs none.
    for (auto [status, expected] : {std::pair{"free", QList<qint64>{0, 2}}, std::pair{"paid", QList<qint64>{0, 1, 2, 3, 6}},
                                    std::pair{"gold", QList<qint64>{}}}) {
        modules.clear();
        login->setMemberStatus(status);
        app.delegate->applicationDidBecomeActive();
        // As text: Qt 6.4 compares two empty lists with a null memcmp.
        auto text = [](const QList<qint64>& l) {
            QStringList out;
            for (qint64 m : l) out << QString::number(m);
            return out.join(',');
        };
        EXPECT_EQ(text(modules), text(expected)) << status;
    }
}

TEST_F(DelegateTest, IntroPagesShowOnceWhenTheirImagesExist) {
    app.launch();
    app.delegate->gotoLoginProcess();
    EXPECT_FALSE(app.delegate->introPages());  // no guide images: nothing shows
    EXPECT_FALSE(app.preferences()->guideShown());
    // The fallback supplies a 10x10 red pixmap for names starting with v2_8-guide and a null
    // pixmap for everything else, so only the guide images appear to exist.
    ui::ImageResources::setFallback([](const QString& name) {
        QPixmap p;
        if (name.startsWith("v2_8-guide")) {
            p = QPixmap(10, 10);
            p.fill(Qt::red);
        }
        return p;
    });
    app.delegate->gotoLoginProcess();
    ASSERT_TRUE(app.delegate->introPages());
    // Two guide images are found, so there are two pages.
    EXPECT_EQ(app.delegate->introPages()->pageCount(), 2);
    QTest::mouseClick(app.delegate->introPages(), Qt::LeftButton);
    // Skipping records that the guide was shown. The fallback is then removed so later tests see
    // no guide images.
    app.delegate->introPages()->skipButton()->tap();
    EXPECT_TRUE(app.preferences()->guideShown());
    ui::ImageResources::setFallback(nullptr);
}

TEST_F(DelegateTest, OverlayOperationsNeedAWindow) {
    // A delegate built without the fixture has no window until showWindow. Until then the HUD
    // cannot be created, and alert and hideAlert must do nothing.
    CSAppShellDelegate delegate;
    delegate.applicationDidFinishLaunchingWithOptions({});
    EXPECT_FALSE(delegate.createHudIfNeeded());
    delegate.alert("x");
    delegate.hideAlert();
    EXPECT_FALSE(delegate.progressHud());
    delegate.showWindow(false);
    EXPECT_TRUE(delegate.createHudIfNeeded());
    delegate.alertNoChild();
    EXPECT_EQ(delegate.progressHud()->detailsLabelText(),
              "获取幼儿信息失败，请联系幼儿园确认幼儿信息已经绑定，且网络正常后，重新启动应用！");
    // The HUD box is drawn with alpha 178.
    EXPECT_EQ(delegate.progressHud()->boxColor().alpha(), 178);
}

TEST_F(DelegateTest, AlertsWithATextFieldTakeTheAppearance) {
    // The appearance is applied before any alert is built, so the alert's buttons and text field
    // pick it up.
    CSAppShellDelegate::applyAppearance();
    app.launch();
    app.delegate->window()->makeKeyAndVisible();
    auto* alert = new ui::AlertView("修改昵称", QString(), "取消", {"确定"});
    alert->setAlertViewStyle(ui::AlertView::Style::PlainTextInput);
    alert->show();
    ASSERT_TRUE(alert->textField());
    auto buttons = alert->findChildren<ui::Button*>();
    ASSERT_EQ(buttons.size(), 2);
    // The cancel button gets the gray background and the other button gets the green one.
    EXPECT_EQ(buttons[0]->backgroundImageName(), "v2-btn_gray.png");
    EXPECT_EQ(buttons[1]->backgroundImageName(), "v2-btn_green.png");
    EXPECT_EQ(ui::AlertView::textFieldAppearance().backgroundCaps, QMargins(50, 100, 50, 10));
    // Tapping cancel closes the alert so it does not outlive the test.
    alert->tapButtonWithTitle("取消");
}

TEST(CountdownTest, TicksEverySecondAndStopsAtZero) {
    pavo::ScopedVirtualClock clock;
    ui::Button button;
    QList<qint64> ticks;
    int done = 0;
    // Started at 3, the ticks at 1, 2 and 3 s report 2, 1 and 0. The countdown stops at 0, so the
    // remaining 7 s of clock produce nothing more.
    startTimer(&button, 3, [&](qint64 r) { ticks << r; }, [&] { ++done; });
    clock->advance(10);
    EXPECT_EQ(ticks, (QList<qint64>{2, 1, 0}));
    EXPECT_EQ(done, 1);
    // Without a completion it stops at 0 as well.
    ticks.clear();
    startTimer(&button, 2, [&](qint64 r) { ticks << r; }, nullptr);
    clock->advance(10);
    EXPECT_EQ(ticks, (QList<qint64>{1, 0}));
    // A restart replaces the running countdown.
    ticks.clear();
    startTimer(&button, 5, [&](qint64 r) { ticks << r; }, nullptr);
    clock->advance(1);
    // The restart at 1 s replaces the 5-second count. Its ticks report 1 and 0, negated by this
    // handler, and the old count never ticks again.
    startTimer(&button, 2, [&](qint64 r) { ticks << -r; }, nullptr);
    clock->advance(5);
    EXPECT_EQ(ticks, (QList<qint64>{4, -1, 0}));
}

TEST(TextFilterTest, LimitsAndFiltersAsTheUserTypes) {
    struct Case {
        int type;
        int max;
        QString start;
        int at;
        QString typed;
        QString result;
    };
    // Each case types text at a position into a field holding start, with the given filter type
    // and limit; a limit of -1 turns the limit off.
    const Case cases[] = {
        {0, 4, "abcd", 4, "e", "abcd"},     // full: typing at the end changes nothing
        {0, 4, "abcd", 0, "e", "eabc"},     // at the front it pushes the last one out
        {0, 4, "", 0, "123456", "1234"},    // a paste keeps its first four
        {0, 4, "abc", 3, "d", "abcd"},      // reaching the limit
        {1, 4, "12", 2, "a", "12"},         // digits only
        {1, -1, "12", 2, "3\n", "123\n"},   // line feeds pass the digit filter
        {2, 18, "11010", 5, "X", "11010X"}, // national id characters
        {2, 18, "11010", 5, "Y", "11010"},
        {0, 4, "abc", 3, QString::fromUtf8("😀"), "abc"},  // never half a surrogate pair
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.toStdString());
        ui::TextField field;
        CSTextFieldDelegate filter(c.type);
        filter.setMaxLength(c.max);
        field.setDelegate(&filter);
        field.setText(c.start);
        field.replaceAsUser(c.at, 0, c.typed);
        EXPECT_EQ(field.text(), c.result);
    }
    // Deleting is always allowed.
    ui::TextField field;
    CSTextFieldDelegate filter(1);
    filter.setMaxLength(4);
    field.setDelegate(&filter);
    field.setText("1234");
    // An empty replacement passes both the digit filter and the length limit.
    field.replaceAsUser(3, 1, QString());
    EXPECT_EQ(field.text(), "123");
}

TEST(ScalingTest, CropsAroundTheCentre) {
    QImage wide(400, 200, QImage::Format_ARGB32);
    wide.fill(Qt::blue);
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 200; ++y) wide.setPixel(x, y, qRgb(255, 0, 0));  // left quarter red
    // The factors are 100/400 = 0.25 and 100/200 = 0.5, and the larger one wins.
    QImage out = imageByScalingAndCroppingForSize(wide, QSize(100, 100));
    EXPECT_EQ(out.size(), QSize(100, 100));
    // Drawn at 200x100, 50 points to the left: the red quarter lies at x 0..0 (cut off).
    EXPECT_EQ(QColor(out.pixel(2, 50)).blue(), 255);
    // scaleToSize ignores aspect ratio and returns exactly the requested size.
    EXPECT_EQ(scaleToSize(wide, QSize(40, 20)).size(), QSize(40, 20));

    // A small picture grows to fill the portrait size.
    QImage square(20, 20, QImage::Format_RGB32);
    square.fill(Qt::red);
    // Equal factors of 12.8 need no offset, so the 20x20 square covers every pixel of 256x256,
    // including the far corner.
    const QImage portrait = imageByScalingAndCroppingForSize(square, QSize(256, 256));
    EXPECT_EQ(portrait.size(), QSize(256, 256));
    EXPECT_EQ(portrait.pixelColor(128, 128), QColor(Qt::red));
    EXPECT_EQ(portrait.pixelColor(255, 255), QColor(Qt::red));
}

TEST(BackItemTest, PopsOrDismisses) {
    ui::Window window;
    window.makeKeyAndVisible();
    auto root = std::make_shared<Placeholder>();
    window.setRootViewController(root);
    auto presented = std::make_shared<Placeholder>();
    root->presentViewController(presented, false);
    // The presented screen has no navigation controller, so the back action must dismiss it.
    customizeBackBarItem2(presented.get());
    ASSERT_TRUE(presented->navigationItem().leftBarButtonItem());
    onBtnBackClicked_CSKit(presented.get());
    EXPECT_FALSE(root->presentedViewController());
}

}  // namespace
