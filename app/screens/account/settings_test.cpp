// Settings, about, feedback, developer and child-selection screens against
// the simulated kindergarten service.
#include "AccountPeerFixture.h"

#include <pavo/appcore/CSScreenRoles.h>
#include <pavo/ui/PopupMenu.h>

#include <pavo/ui/testing/PortraitLook.h>

namespace {

using accounttest::AccountPeerTest;
namespace kg = peers::kindergarten;

// Adds two helpers to the account fixture: one answers the logout confirmation, the other reaches
// the profile table's text dialogs.
class SettingsTest : public AccountPeerTest {
protected:
    // Expects the logout warning alert and taps its confirm button. An ASSERT failure here returns
    // only from this helper, so the calling test keeps running and reports later expectations too.
    void confirmLogout() {
        auto* confirm = ui::AlertView::current();
        ASSERT_TRUE(confirm);
        EXPECT_EQ(confirm->message(), "确定要退出登录？退出后无法接收任何消息！");
        ASSERT_TRUE(confirm->tapButtonWithTitle("确定"));
    }
    // Opens the name or relationship dialog of the profile table.
    ui::AlertView* openDialog(const std::shared_ptr<CSPavoSettings2ViewController>& screen, const QString& item) {
        // The dialogs are reached the way a user reaches them, through the portrait button's popup
        // menu. The menu must list its three items in order.
        screen->btnPortrait->click();
        auto* menu = ui::PopupMenu::current();
        EXPECT_TRUE(menu);
        // Returning null lets callers fail on ASSERT_TRUE(dialog) instead of dereferencing a
        // missing menu.
        if (!menu) return nullptr;
        EXPECT_EQ(menu->itemTitles(), (QStringList{"设置家长姓名", "设置亲属关系", "设置家长头像"}));
        menu->selectItemWithTitle(item);
        // Returns whatever alert the selection raised, which may be null.
        return ui::AlertView::current();
    }
};

// A confirmed logout: a progress text, exactly one POST to the binding endpoint, the login
// navigation root, and no login info left.
TEST_F(SettingsTest, LogoutReleasesTheBindingAndSignsOut) {
    auto panel = push<CSPavoSettingsViewController>();
    panel->btnLogout->click();
    confirmLogout();
    EXPECT_EQ(shown(), "注销登录...");
    ASSERT_TRUE(waitFor([&] { return app->rootIdentifier() == "CSLoginNavigationController"; }));
    EXPECT_EQ(requestsTo("/api/v1/binding", "POST").size(), 1u);
    EXPECT_FALSE(engine()->loginInfo());
}

// With the binding request unable to connect, the logout still completes.
TEST_F(SettingsTest, LogoutWithTheServiceDownStillSignsOutAfterTheError) {
    // A port nobody listens on.
    downClient = makeClient(QStringLiteral("https://127.0.0.1:1"));
    useDownClient = true;
    useClient(downClient);
    auto panel = push<CSPavoSettingsViewController>();
    panel->btnLogout->click();
    confirmLogout();
    // settledText waits until the progress text is replaced. The replacement must be some text,
    // and not the unbinding-failure text, yet the app still ends at the login root.
    const QString text = settledText(QStringLiteral("注销登录..."));
    EXPECT_FALSE(text.isEmpty());
    EXPECT_NE(text, "解除绑定失败。");
    EXPECT_EQ(app->rootIdentifier(), "CSLoginNavigationController");
    EXPECT_FALSE(engine()->loginInfo());
}

// Cancelling the confirmation sends no binding request and keeps the main navigation root.
TEST_F(SettingsTest, LogoutCancelledSendsNothing) {
    auto panel = push<CSPavoSettingsViewController>();
    panel->btnLogout->click();
    ASSERT_TRUE(ui::AlertView::current()->tapButtonWithTitle("取消"));
    EXPECT_TRUE(requestsTo("/api/v1/binding").empty());
    EXPECT_EQ(app->rootIdentifier(), "CSMainNavigationController");
}

// Only equality with the store's version suppresses the offer. 2.9.0 matches the simulated store,
// while 3.0.0 (higher) and 2.8.9 (lower) both differ and are offered.
TEST_F(SettingsTest, StoreVersionOtherThanOursIsOfferedEvenWhenLower) {
    struct Case {
        const char* ours;
        bool offered;
    } cases[] = {{"2.9.0", false}, {"3.0.0", true}, {"2.8.9", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ours);
        appVersion = QString::fromLatin1(c.ours);
        auto panel = push<CSPavoSettingsViewController>();
        panel->btnCheckUpdates->click();
        EXPECT_EQ(shown(), "正在检查更新...");
        if (!c.offered) {
            EXPECT_EQ(settledText(QStringLiteral("正在检查更新...")), "没有更新");
        } else {
            ASSERT_TRUE(waitFor([] { return ui::AlertView::current() != nullptr; }));
            auto* question = ui::AlertView::current();
            EXPECT_EQ(question->title(), "新版本");
            EXPECT_EQ(question->message(), "发现新版本，是否前去更新？");
            // Cleared first, so only the URL opened by this confirm tap is counted.
            opened.clear();
            question->tapButtonWithTitle("确定");
            ASSERT_EQ(opened.size(), 1);
            EXPECT_TRUE(opened.first().toString().endsWith("/apps/1000000001")) << opened.first().toString().toStdString();
        }
        // The lookup request carries the same id that the opened store URL ends with.
        const auto lookup = peer->lastRequest(kg::Host::Lookup);
        ASSERT_TRUE(lookup);
        EXPECT_NE(lookup->body.find("1000000001"), std::string::npos);
        // Popped so that the next case pushes a fresh panel with its own appVersion.
        nav()->popViewControllerAnimated(false);
    }
}

TEST_F(SettingsTest, StoreLookupWithoutResultsOrWithAStrangeAddress) {
    // A lookup reply with zero results counts as no update.
    peer->setFault(kg::Host::Lookup, "", "/lookup", kg::Fault{200, R"({"resultCount":0,"results":[]})", "application/json"});
    auto panel = push<CSPavoSettingsViewController>();
    panel->btnCheckUpdates->click();
    EXPECT_EQ(settledText(QStringLiteral("正在检查更新...")), "没有更新");

    // Only a web address of the store is ever opened.
    peer->setFault(kg::Host::Lookup, "", "/lookup",
                   kg::Fault{200, R"({"resultCount":1,"results":[{"version":"9.0","trackViewUrl":"file:///etc/passwd"}]})",
                             "application/json"});
    // The second reply has a newer version but a non-web trackViewUrl. The question still appears,
    // yet confirming it opens nothing.
    panel->btnCheckUpdates->click();
    ASSERT_TRUE(waitFor([] { return ui::AlertView::current() != nullptr; }));
    opened.clear();
    ui::AlertView::current()->tapButtonWithTitle("确定");
    EXPECT_TRUE(opened.isEmpty());
}

// replaceAsUser imitates typing. Twelve characters fill the field, and a thirteenth inserted at
// position 12 is rejected. Cancelling both dialogs sends no request to /parent.
TEST_F(SettingsTest, NameAndRelationshipDialogsHoldTwelveCharacters) {
    auto screen = push<CSPavoSettings2ViewController>();
    for (const char* item : {"设置家长姓名", "设置亲属关系"}) {
        SCOPED_TRACE(item);
        auto* dialog = openDialog(screen, QString::fromUtf8(item));
        ASSERT_TRUE(dialog && dialog->textField());
        EXPECT_EQ(dialog->message(), "您最多可以输入12个字");
        ui::TextField* field = dialog->textField();
        field->setText(QString());
        field->replaceAsUser(0, 0, QStringLiteral("一二三四五六七八九十壹贰"));
        field->replaceAsUser(12, 0, QStringLiteral("叁"));
        EXPECT_EQ(field->text(), "一二三四五六七八九十壹贰");
        dialog->tapButtonWithTitle("取消");
    }
    EXPECT_TRUE(requestsTo("/parent").empty());
}

// The typed name has surrounding spaces, and the stored name is the trimmed one. It appears on
// every relationship's parent and in the header label.
TEST_F(SettingsTest, NameUpdateWritesThroughToEveryRelationshipOfTheParent) {
    auto screen = push<CSPavoSettings2ViewController>();
    auto* dialog = openDialog(screen, QStringLiteral("设置家长姓名"));
    ASSERT_TRUE(dialog);
    dialog->textField()->setText(QStringLiteral("  王丽丽 "));
    dialog->tapButtonWithTitle("确定");
    EXPECT_EQ(shown(), "更新家长姓名中");
    EXPECT_EQ(settledText(QStringLiteral("更新家长姓名中")), "更新成功");
    for (const auto& rel : engine()->relationships()) EXPECT_EQ(rel->parent()->name(), "王丽丽");
    EXPECT_TRUE(screen->labName->property("plainText").toString().contains("王丽丽"));
    // A name of spaces only closes the dialog without a request.
    const size_t sent = requestsTo("/parent", "POST").size();
    dialog = openDialog(screen, QStringLiteral("设置家长姓名"));
    dialog->textField()->setText(QStringLiteral("   "));
    dialog->tapButtonWithTitle("确定");
    EXPECT_EQ(requestsTo("/parent", "POST").size(), sent);
}

// The copy is built with the copy constructor, so it shares the uid but is a separate object.
// After the update the current record and the copy both read the new value, and the other uid
// keeps its old one.
TEST_F(SettingsTest, RelationshipUpdateWritesThroughToEveryRecordWithTheUid) {
    auto current = engine()->currentRelationship();
    // A second record of the same relationship (as a stale copy a screen may hold).
    auto copy = std::make_shared<CSPavoRelationshipInfo>(*current);
    auto others = engine()->relationships();
    auto other = others.last();
    ASSERT_NE(other->uid(), current->uid());
    const QString otherBefore = other->relationship();
    engine()->setRelationships(others << copy);

    auto screen = push<CSPavoSettings2ViewController>();
    auto* dialog = openDialog(screen, QStringLiteral("设置亲属关系"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->textField()->text(), current->relationship());
    dialog->textField()->setText(QStringLiteral("外婆"));
    dialog->tapButtonWithTitle("确定");
    EXPECT_EQ(settledText(QStringLiteral("更新亲属关系中")), "更新成功");
    EXPECT_EQ(current->relationship(), "外婆");
    EXPECT_EQ(copy->relationship(), "外婆");
    EXPECT_EQ(other->relationship(), otherBefore);
    const auto sent = requestsTo("/relationship/" + current->card().toStdString(), "POST");
    ASSERT_EQ(sent.size(), 1u);
}

TEST_F(SettingsTest, UpdateRefusedInTheReplyChangesNothing) {
    // A canned reply refusing every POST under /kindergarten/ with error_code 9. The screen shows
    // the reply's error_msg instead of success.
    peer->setFault(kg::Host::Service, "POST", "/kindergarten/*",
                   kg::Fault{200, R"({"error_code":9,"error_msg":"资料暂不能修改"})", "application/json"});
    auto screen = push<CSPavoSettings2ViewController>();
    auto* dialog = openDialog(screen, QStringLiteral("设置家长姓名"));
    dialog->textField()->setText(QStringLiteral("新名字"));
    dialog->tapButtonWithTitle("确定");
    EXPECT_EQ(settledText(QStringLiteral("更新家长姓名中")), "资料暂不能修改");
    for (const auto& rel : engine()->relationships()) EXPECT_NE(rel->parent()->name(), "新名字");
}

// Both checks fail before any request is sent: a missing card for the relationship, and an empty
// name.
TEST_F(SettingsTest, RelationshipWithoutCardIsRefusedLocally) {
    engine()->currentRelationship()->setCard(QString());
    auto screen = push<CSPavoSettings2ViewController>();
    screen->doUpdateRelationship(QStringLiteral("外婆"));
    EXPECT_EQ(shown(), "无效卡信息");
    screen->doUpdateParentName(QString());
    EXPECT_EQ(shown(), "输入错误");
    EXPECT_TRUE(requestsTo("/relationship").empty());
}

TEST_F(SettingsTest, PortraitIsUploadedUnderItsKeyAndStored) {
    // The key joins the school id, the parent id twice and the milliseconds under parent_photo
    // with a .jpg suffix.
    EXPECT_EQ(CSPavoSettings2ViewController::portraitKey(8, "p1", 1420113600123), "parent_photo/8/p1/p1_1420113600123.jpg");
    // Every picker opened while this responder is set finishes at once with a 300×200 green image,
    // so no user is needed.
    ui::ImagePickerController::setResponder([](ui::ImagePickerController* picker) {
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::green);
        picker->finishWithImage(image);
    });
    auto screen = push<CSPavoSettings2ViewController>();
    screen->doChangePortraitFromPhoto();
    EXPECT_EQ(shown(), "上传家长头像中");
    EXPECT_TRUE(waitFor([&] { return shown() == "更新成功"; }));
    ASSERT_EQ(requestsTo("/parent", "POST").size(), 1u);
    // Cleared so that later pickers are not answered automatically.
    ui::ImagePickerController::setResponder({});
    const QString portrait = engine()->currentRelationship()->parent()->portrait();
    EXPECT_TRUE(portrait.startsWith(QString::fromStdString(peer->baseUrl(kg::Host::Download)) + "/parent_photo/"))
        << portrait.toStdString();
    for (const auto& rel : engine()->relationships()) EXPECT_EQ(rel->parent()->portrait(), portrait);
    EXPECT_FALSE(screen->imgPicker);
}

// The "IM" file's public-service chat as the settings find it: by role.
class PublicServiceChatProbe : public ui::ViewController, public CSPublicServiceChatRole {
public:
    // Records the conversation that the settings screen hands over, so the test can read it back.
    void setPublicServiceConversation(int conversationType, const QString& targetId) override {
        type = conversationType;
        target = targetId;
    }
    int type = 0;
    QString target;
};

// Registers the probe under the public-service chat identifier in the "IM" storyboard, so the
// service row finds it by role.
TEST_F(SettingsTest, RowsOfTheProfileTable) {
    ui::Storyboard::registerTable(QStringLiteral("IM"), [](ui::Storyboard& sb) {
        sb.addScene(QString::fromLatin1(CSPublicServiceChatRole::kPublicServiceChatIdentifier),
                    [] { return std::static_pointer_cast<ui::ViewController>(std::make_shared<PublicServiceChatProbe>()); });
    });
    auto screen = push<CSPavoSettings2ViewController>();
    ASSERT_EQ(screen->tableView->numberOfRowsInSection(1), 5);
    auto* family = screen->tableView->cellForRowAtIndexPath({1, CSPavoSettings2ViewController::RowFamily});
    ASSERT_TRUE(family);
    EXPECT_EQ(family->textLabel()->text(), "家庭成员");
    EXPECT_TRUE(screen->labName->isVisibleTo(screen->view()));
    screen->tableViewDidSelectRowAtIndexPath(screen->tableView, {1, CSPavoSettings2ViewController::RowService});
    auto chat = top<PublicServiceChatProbe>();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->type, 7);
    EXPECT_EQ(chat->title(), "客服");
    EXPECT_FALSE(chat->target.isEmpty());
    // The target must be the customer-service user id from the current server settings.
    EXPECT_EQ(chat->target, engine()->preferences()->getServerSettings().value("corvane_service_user_id").toString());
    nav()->popViewControllerAnimated(false);
    screen->tableViewDidSelectRowAtIndexPath(screen->tableView, {1, CSPavoSettings2ViewController::RowLogout});
    EXPECT_EQ(ui::AlertView::current()->title(), "提示");
}

// The version must replace both placeholders (two occurrences), with build 29 shown beside it.
// Touching a link opens that exact URL. With openResult false, the same touch shows the failure
// text.
TEST_F(SettingsTest, AboutFillsTheVersionEverywhereAndOpensLinks) {
    appVersion = QStringLiteral("7.1.2");
    auto about = push<CSPavoAboutViewController>();
    const QString text = about->textForView();
    EXPECT_EQ(text.count("7.1.2"), 2);
    EXPECT_FALSE(text.contains("%version%"));
    EXPECT_FALSE(text.contains("%build%"));
    const QString shownText = about->coreTextView->toPlainText();
    EXPECT_TRUE(shownText.contains("版本 7.1.2（29）"));
    EXPECT_FALSE(shownText.contains("<title>"));
    ASSERT_FALSE(about->coreTextView->links().isEmpty());
    const QString link = about->coreTextView->links().first();
    EXPECT_TRUE(about->coreTextView->touchLink(link));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl(link));
    openResult = false;
    about->coreTextView->touchLink(link);
    EXPECT_EQ(shown(), "操作失败");
}

// An empty body is refused locally. A spaces-only body hides the tips and is sent unchanged, with
// the account name as phone, and the screen then returns to the panel.
TEST_F(SettingsTest, FeedbackSendsTheTextAsTypedAndThanks) {
    auto panel = push<CSPavoSettingsViewController>();
    panel->onBtnFeedbackClicked();
    auto feedback = top<CSPavoFeedbackViewController>();
    ASSERT_TRUE(feedback);
    EXPECT_FALSE(feedback->labTips->isHidden());
    feedback->onBtnSendClicked();
    EXPECT_EQ(shown(), "不能发送空内容 ^_^");
    EXPECT_TRUE(requestsTo("/feedback").empty());

    feedback->textMsgBody->setPlainText(QStringLiteral("   "));
    EXPECT_TRUE(feedback->labTips->isHidden());
    feedback->onBtnSendClicked();
    EXPECT_EQ(settledText(QStringLiteral("正在提交反馈...")), "谢谢您的反馈。");
    const auto sent = requestsTo("/feedback", "POST");
    ASSERT_EQ(sent.size(), 1u);
    const QVariantMap body = QJsonDocument::fromJson(QByteArray::fromStdString(sent[0].body)).toVariant().toMap();
    EXPECT_EQ(body.value("content").toString(), "   ");
    EXPECT_EQ(body.value("phone").toString(), engine()->loginInfo()->accountName());
    EXPECT_EQ(top<CSPavoSettingsViewController>(), panel);
}

// A refused feedback keeps the feedback screen on top and shows the reply's error_msg.
TEST_F(SettingsTest, FeedbackRefusalShowsTheServiceText) {
    peer->setFault(kg::Host::Service, "POST", "/feedback",
                   kg::Fault{200, R"({"error_code":3,"error_msg":"今日反馈次数已满"})", "application/json"});
    auto feedback = push<CSPavoFeedbackViewController>();
    feedback->textMsgBody->setPlainText(QStringLiteral("建议"));
    feedback->onBtnSendClicked();
    EXPECT_EQ(settledText(QStringLiteral("正在提交反馈...")), "今日反馈次数已满");
    EXPECT_EQ(top<CSPavoFeedbackViewController>(), feedback);
}

// Keys of four characters or fewer are shown whole. Longer keys keep their first two and last two
// characters around eight asterisks: the 24-character key becomes "01********mn".
TEST(DeveloperReport, PushKeyMasking) {
    struct Case {
        const char* key;
        const char* shown;
    } cases[] = {{"abcde", "ab********de"},
                 {"abcd", "abcd"},
                 {"", ""},
                 {"0123456789abcdefghijklmn", "01********mn"}};
    for (const Case& c : cases)
        EXPECT_EQ(CSPavoDeveloperSettingsViewController::maskedKey(QString::fromLatin1(c.key)), c.shown) << c.key;
}

// With the setting off, the button is hidden and its handler does nothing. With it on, the handler
// pushes the server switcher showing the current profile's name.
TEST_F(SettingsTest, DeveloperScreensOnlyBehindTheirSetting) {
    auto panel = push<CSPavoSettingsViewController>();
    EXPECT_TRUE(panel->btnDevSettings->isHidden());
    panel->onBtnDevSettingsClicked();
    EXPECT_EQ(top<CSPavoSettingsViewController>(), panel);
    EXPECT_FALSE(ui::Storyboard::storyboardWithName("Main")->segueIdentifiers().contains("segue.devsettings"));

    developerScreens = true;
    auto open = push<CSPavoSettingsViewController>();
    EXPECT_FALSE(open->btnDevSettings->isHidden());
    open->onBtnDevSettingsClicked();
    auto dev = top<CSPavoDevSettingsViewController>();
    ASSERT_TRUE(dev);
    const QVariantMap before = engine()->preferences()->getServerSettings();
    EXPECT_EQ(dev->labServerName->text(), before.value("name").toString());

    // Choosing the profile in use stores it again without asking to exit.
    dev->actionSheetClickedButtonAtIndex(before.value("name").toString());
    EXPECT_EQ(ui::AlertView::current(), nullptr);
    QString otherName;
    // Finds a profile that differs from the one in use, so that the switch path is exercised.
    for (const QVariant& p : dev->serverList)
        if (p.toMap() != before) otherName = p.toMap().value("name").toString();
    ASSERT_FALSE(otherName.isEmpty());
    dev->actionSheetClickedButtonAtIndex(otherName);
    EXPECT_EQ(dev->labServerName->text(), otherName);
    auto* exitAlert = ui::AlertView::current();
    ASSERT_TRUE(exitAlert);
    EXPECT_EQ(exitAlert->message(), "服务器切换成功，程序即将退出");
    exitAlert->tapButtonWithTitle("退出程序");
    EXPECT_EQ(exitCode, 0);
    // Puts the original profile's tag back so that later tests run against the same server
    // settings.
    engine()->preferences()->setConfigTag(before.value("tag").toString());
}

TEST_F(SettingsTest, DeveloperReportKeepsTheKeyMaskedAndListsPushes) {
    auto report = push<CSPavoDeveloperSettingsViewController>();
    const QString text = report->textLog->toPlainText();
    const QString key = engine()->preferences()->getServerSettings().value("baidu_api_key").toString();
    // A key of four characters or fewer is shown unmasked, so the key's absence is checked only
    // for longer keys.
    if (key.size() > 4) {
        EXPECT_FALSE(text.contains(key));
    }
    EXPECT_TRUE(text.contains("api_key:" + CSPavoDeveloperSettingsViewController::maskedKey(key)));
    EXPECT_FALSE(text.contains("Push Notifications:"));
    // report() is rebuilt on each call, so it lists the new notification even though textLog was
    // filled earlier.
    engine()->addReceivedNotification({{"aps", QVariantMap{{"alert", "新通知"}}}});
    EXPECT_TRUE(report->report().contains("Push Notifications:\n"));
    EXPECT_TRUE(report->report().contains("新通知"));
}

// The parent's portrait is round with a white border; each child's in the
// selection list is round.
TEST_F(SettingsTest, PortraitsAreRound) {
    // The parent's portrait must be round, show its centre, and have white at its top edge from
    // the border.
    auto settings = push<CSPavoSettings2ViewController>();
    const auto parent = ui::testing::lookOf(*settings->imgPortrait);
    EXPECT_TRUE(parent.round);
    EXPECT_TRUE(parent.centreShown);
    EXPECT_EQ(parent.topEdge, QColor(Qt::white));
    nav()->popViewControllerAnimated(false);

    auto panel = push<CSPavoSettingsViewController>();
    panel->onBtnSelectChildClicked();
    auto select = top<CSPavoSelectChildViewController>();
    ASSERT_TRUE(select);
    auto* cell = static_cast<CSPavoChildCell*>(select->tableview->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    const auto child = ui::testing::lookOf(*cell->imgChildPortrait);
    EXPECT_TRUE(child.round);
    EXPECT_TRUE(child.centreShown);
    // The child's portrait expects red at its top edge, as no border is drawn over it.
    EXPECT_EQ(child.topEdge, QColor(Qt::red)) << "no border";
}

// The second of two children is chosen. The row shows that child's nick, selection makes that
// relationship current, and the panel is on top again.
TEST_F(SettingsTest, ChoosingAChildMakesItCurrentAndReturns) {
    auto panel = push<CSPavoSettingsViewController>();
    panel->onBtnSelectChildClicked();
    auto select = top<CSPavoSelectChildViewController>();
    ASSERT_TRUE(select);
    ASSERT_EQ(select->tableview->numberOfRowsInSection(0), 2);
    auto* cell = static_cast<CSPavoChildCell*>(select->tableview->cellForRowAtIndexPath({0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->labChildName->text(), engine()->relationships().at(1)->child()->nick());
    select->tableview->selectRowAtIndexPath({0, 1});
    EXPECT_EQ(engine()->currentRelationship(), engine()->relationships().at(1));
    EXPECT_EQ(shown(), "切换成功");
    EXPECT_EQ(top<CSPavoSettingsViewController>(), panel);
}

}  // namespace
