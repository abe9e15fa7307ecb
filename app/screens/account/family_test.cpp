// Family list, card binding, invitations and the share overlay against the
// simulated kindergarten service.
#include "AccountPeerFixture.h"

#include <pavo/ui/ShareSheet.h>
#include <pavo/ui/testing/PortraitLook.h>

namespace {

using accounttest::AccountPeerTest;
namespace kg = peers::kindergarten;

class FamilyTest : public AccountPeerTest {
protected:
    // Pushes the invitation screen and asks for its view before handing it back, so tests that
    // write to its fields straight away find them in place.
    std::shared_ptr<WFAddFamilyViewController> invitation() {
        auto screen = push<WFAddFamilyViewController>();
        screen->view();
        return screen;
    }
    // Fills all four invitation inputs with values that pass the screen's checks; the passcode is
    // whatever the simulated peer reports as its invitation code, so the invitation tests reach
    // the server.
    void fillInvitation(const std::shared_ptr<WFAddFamilyViewController>& s, const QString& phone) {
        s->fieldPhone->setText(phone);
        s->fieldPasscode->setText(QString::fromStdString(peer->invitationCode()));
        s->fieldName->setText(QStringLiteral("赵六"));
        s->fieldRelationship->setText(QStringLiteral("奶奶"));
    }
};

// Exactly one relationship GET goes out, and its child query value is the current relationship's
// child id.
TEST_F(FamilyTest, FamilyListShowsTheChildsParentsAndTheInviteRow) {
    auto family = push<WFFamilyTableViewController>();
    ASSERT_TRUE(waitFor([&] { return !family->relationships.isEmpty(); }));
    const auto sent = requestsTo("/relationship", "GET");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].queryValue("child").value_or(""),
              engine()->currentRelationship()->child()->childId().toStdString());
    EXPECT_EQ(family->relationships.size(), 2);  // mother and father of the first child
    // Section 1 holds a single row, the invite row, apart from the parent rows in section 0.
    EXPECT_EQ(family->tableView->numberOfRowsInSection(1), 1);
    auto* cell = static_cast<WFFamilyItemTableViewCell*>(family->tableView->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    const auto& first = family->relationships.first();
    // The first cell's name label is the relationship followed by a space and the parent's name,
    // and its second label is the parent's phone.
    EXPECT_EQ(cell->labName->text(), first->relationship() + " " + first->parent()->name());
    EXPECT_EQ(cell->labPhone->text(), first->parent()->phone());
    const auto portrait = ui::testing::lookOf(*cell->imgIcon);
    EXPECT_TRUE(portrait.round);
    EXPECT_TRUE(portrait.centreShown);

    // Selecting a parent row leaves the list on top; selecting the row in section 1 opens the
    // invitation screen.
    family->tableView->selectRowAtIndexPath({0, 0});
    EXPECT_EQ(top<WFFamilyTableViewController>(), family);
    family->tableView->selectRowAtIndexPath({1, 0});
    EXPECT_TRUE(top<WFAddFamilyViewController>());
}

TEST_F(FamilyTest, FamilyListDropsIncompleteEntriesAndKeepsItOnFailure) {
    // Of the three canned entries only the first has both a parent and a child, so the list keeps
    // one.
    peer->setFault(kg::Host::Service, "GET", "/kindergarten/*",
                   kg::Fault{200,
                             R"([{"id":1,"relationship":"妈妈","parent":{"parent_id":"p9","name":"甲"},"child":{"child_id":"c9"}},
                                 {"id":2,"relationship":"爸爸","child":{"child_id":"c9"}},
                                 {"id":3,"relationship":"爷爷","parent":{"parent_id":"p8","name":"乙"}}])",
                             "application/json"});
    auto family = push<WFFamilyTableViewController>();
    ASSERT_TRUE(waitFor([&] { return !family->relationships.isEmpty(); }));
    EXPECT_EQ(family->relationships.size(), 1);
    // A 500 reply on reload leaves a message on screen but keeps the list loaded before it, still
    // one entry.
    peer->setFault(kg::Host::Service, "GET", "/kindergarten/*", kg::Fault{500, "oops", "text/plain"});
    family->reloadChildRelationships();
    EXPECT_FALSE(settledText().isEmpty());
    EXPECT_EQ(family->relationships.size(), 1);
}

TEST_F(FamilyTest, CardNumberIsTrimmedAndMustHaveTenDigits) {
    struct Case {
        const char* typed;
        bool sent;
    } cases[] = {{" 0001234501 ", true}, {"000123450", false}, {"00012345011", false}, {"00012345ab", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        peer->clearLog();
        auto bind = push<WFBindCardViewController>();
        bind->fieldCardNo->setText(QString::fromLatin1(c.typed));
        bind->btnBindCard->click();
        // The field ends up showing the trimmed text whether or not the number was accepted.
        EXPECT_EQ(bind->fieldCardNo->text(), QString::fromLatin1(c.typed).trimmed());
        if (c.sent) {
            EXPECT_EQ(settledText(QStringLiteral("绑定中，请稍候...")), "绑定成功");
            EXPECT_EQ(requestsTo("/relationship/0001234501", "POST").size(), 1u);
            // After a successful bind the bind screen is no longer on top.
            EXPECT_NE(top<WFBindCardViewController>(), bind);
        } else {
            EXPECT_EQ(shown(), "卡号格式有误，请重新输入");
            EXPECT_TRUE(requestsTo("/relationship").empty());
            nav()->popViewControllerAnimated(false);
        }
    }
}

// Error codes 4 and 1 in a 200 reply each map to their own text; a 503 shows the transport error's
// text, which the test only checks is not the code 1 text. In every case the bind screen stays on
// top.
TEST_F(FamilyTest, CardBindingRepliesGiveTheirTexts) {
    struct Case {
        int status;
        const char* body;
        const char* type;
        const char* text;  // empty: the transport error's own text
    } cases[] = {
        {200, R"({"error_code":4})", "application/json", "绑定失败,卡未授权"},
        {200, R"({"error_code":1})", "application/json", "绑定失败，该卡号已被占用"},
        {503, "down for maintenance", "text/plain", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        peer->setFault(kg::Host::Service, "POST", "/kindergarten/*", kg::Fault{c.status, c.body, c.type});
        auto bind = push<WFBindCardViewController>();
        bind->fieldCardNo->setText(QStringLiteral("0001234599"));
        bind->onBtnBindCardClicked();
        const QString text = settledText(QStringLiteral("绑定中，请稍候..."));
        if (*c.text) EXPECT_EQ(text, QString::fromUtf8(c.text));
        else EXPECT_NE(text, "绑定失败，该卡号已被占用");
        EXPECT_EQ(top<WFBindCardViewController>(), bind);
        nav()->popViewControllerAnimated(false);
    }
}

// The reply names relationship 99999 rather than the current one, so the current relationship's
// stored card is left unchanged.
TEST_F(FamilyTest, BindingAnotherRelationshipsCardLeavesOursAlone) {
    auto current = engine()->currentRelationship();
    const QString before = current->card();
    peer->setFault(kg::Host::Service, "POST", "/kindergarten/*",
                   kg::Fault{200, R"({"error_code":0,"id":99999,"card":"0009999999"})", "application/json"});
    auto bind = push<WFBindCardViewController>();
    EXPECT_EQ(bind->fieldCardNo->text(), before);  // the stored card fills the field
    bind->fieldCardNo->setText(QStringLiteral("0009999999"));
    bind->onBtnBindCardClicked();
    EXPECT_EQ(settledText(QStringLiteral("绑定中，请稍候...")), "绑定成功");
    EXPECT_EQ(current->card(), before);
}

// Twelve characters are typed into each field, then one more at position 12; the thirteenth is
// refused and the text stays twelve long.
TEST_F(FamilyTest, NameAndRelationshipFieldsRefuseTheThirteenthCharacter) {
    auto s = invitation();
    for (ui::TextField* f : {s->fieldName.data(), s->fieldRelationship.data()}) {
        f->replaceAsUser(0, 0, QStringLiteral("123456789012"));
        f->replaceAsUser(12, 0, QStringLiteral("3"));
        EXPECT_EQ(f->text(), "123456789012");
    }
}

TEST_F(FamilyTest, PickedContactNumbersLoseDashesAndSpaces) {
    // cleanedPhone drops dashes and spaces: "138-0013 8000" becomes "13800138000".
    EXPECT_EQ(WFAddFamilyViewController::cleanedPhone("138-0013 8000"), "13800138000");
    auto s = invitation();
    s->btnPickContact->click();
    // Access is answered later, never inside the tap.
    EXPECT_FALSE(s->peoplePicker);
    // The picker appears only once the address book has answered, so the test waits for it.
    ASSERT_TRUE(waitFor([&] { return s->peoplePicker != nullptr; }));
    auto picker = s->peoplePicker;
    EXPECT_EQ(s->presentedViewController(), picker);

    picker->selectPerson(0);
    // The first contact's second number is a landline; choosing it raises an alert, and after
    // dismissing it the picker is still presented.
    picker->selectValue(1);  // a landline: refused, the picker stays
    ASSERT_TRUE(ui::AlertView::current());
    EXPECT_EQ(ui::AlertView::current()->title(), "无效手机号码");
    EXPECT_EQ(ui::AlertView::current()->message(), "请选择正确手机号");
    ui::AlertView::current()->tapButtonWithTitle("确定");
    EXPECT_EQ(s->presentedViewController(), picker);

    // Choosing the mobile number fills the phone and name fields and dismisses the picker.
    picker->selectValue(0);
    EXPECT_EQ(s->fieldPhone->text(), "13800138000");
    EXPECT_EQ(s->fieldName->text(), "李四");
    EXPECT_FALSE(s->presentedViewController());

    // The second contact's number keeps its leading plus sign unchanged in the phone field.
    s->btnPickContact->click();
    ASSERT_TRUE(waitFor([&] { return s->presentedViewController() != nullptr; }));
    s->peoplePicker->selectPerson(1);
    s->peoplePicker->selectValue(0);
    EXPECT_EQ(s->fieldPhone->text(), "+8613900000000");
}

TEST_F(FamilyTest, DeniedContactAccessShowsTheSettingsHint) {
    // With address book access refused, a tap shows the not-authorised alert and no picker is ever
    // created.
    book->setAccessGranted(false);
    auto s = invitation();
    s->onBtnPickContactClicked();
    ASSERT_TRUE(waitFor([] { return ui::AlertView::current() != nullptr; }));
    EXPECT_EQ(ui::AlertView::current()->title(), "未授权通讯录");
    EXPECT_FALSE(s->peoplePicker);
}

TEST_F(FamilyTest, InvitationCodeStartsTheCountdown) {
    auto s = invitation();
    // The spaces around the number are trimmed from the field when the button is tapped.
    s->fieldPhone->setText(QStringLiteral(" 13700000009 "));
    s->btnGetPasscode->click();
    EXPECT_EQ(s->fieldPhone->text(), "13700000009");
    EXPECT_EQ(settledText(QStringLiteral("正在向被邀请人发送邀请码")), "邀请码发送成功，请在20分钟内向被邀请人索取，谢谢！");
    // The code request is addressed under the current parent's phone and carries the invitee's
    // number in its body.
    const auto sent = requestsTo("/api/v5/invitation_code/" + engine()->currentRelationship()->parent()->phone().toStdString());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.find("13700000009"), std::string::npos);
    // One second after sending, the button shows 119 seconds left and is disabled, which means a
    // 120-second countdown; 120 seconds later it is enabled again with its original title.
    app->clock->advance(1.0);
    EXPECT_EQ(s->btnGetPasscode->titleForState(ui::Button::Normal), "重新获取119秒");
    EXPECT_FALSE(s->btnGetPasscode->isEnabled());
    app->clock->advance(120.0);
    EXPECT_TRUE(s->btnGetPasscode->isEnabled());
    EXPECT_EQ(s->btnGetPasscode->currentTitle(), "获取邀请码");
}

// Error codes 1 and 8 in a 400 reply have their own texts; an unknown code 77 and a non-JSON 502
// fall to generic texts; error code 4 fails even in a 200 reply.
TEST_F(FamilyTest, InvitationCodeFailureBodiesGiveTheirTexts) {
    struct Case {
        int status;
        const char* body;
        const char* text;
    } cases[] = {
        {400, R"({"error_code":1,"error_msg":"too often"})", "验证码获取过于频繁，请稍后再试"},
        {400, R"({"error_code":8})", "获取邀请码失败，被邀请人已经在Tallyhome注册"},
        {400, R"({"error_code":77})", "获取验证码失败"},
        {502, "<html>bad gateway</html>", "获取邀请码失败"},
        {200, R"({"error_code":4})", "被邀请手机号码无效，请检查"},
    };
    auto s = invitation();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        peer->setFault(kg::Host::Service, "POST", "/api/v5/invitation_code/*",
                       kg::Fault{c.status, c.body, std::string(c.body).front() == '{' ? "application/json" : "text/html"});
        s->fieldPhone->setText(QStringLiteral("13700000009"));
        s->onGetInviteCode();
        EXPECT_EQ(settledText(QStringLiteral("正在向被邀请人发送邀请码")), QString::fromUtf8(c.text));
        // The overlay is hidden between cases so each settledText call waits on the new case's
        // message.
        app->hud()->hide(false);
    }
    // A five-digit number is refused locally with the invalid-number text.
    s->fieldPhone->setText(QStringLiteral("12345"));
    s->onGetInviteCode();
    EXPECT_EQ(shown(), "无效手机号码，请检查后重新输入，谢谢!");
}

// Each case breaks the first check that should fail, in the order phone, code, name, relationship;
// codes of 5 and 7 characters are refused where 6 passes, and a name of only spaces counts as
// empty.
TEST_F(FamilyTest, InputChecksRunInOrder) {
    struct Case {
        const char* phone;
        const char* code;
        const char* name;
        const char* relationship;
        const char* text;
    } cases[] = {
        {"", "", "", "", "无效手机号码，请检查后重新输入，谢谢!"},
        {"13700000009", "12345", "赵六", "奶奶", "无效验证码,请检查后重新输入，谢谢!"},
        {"13700000009", "1234567", "赵六", "奶奶", "无效验证码,请检查后重新输入，谢谢!"},
        {"13700000009", "123456", "   ", "奶奶", "姓名不能为空"},
        {"13700000009", "123456", "赵六", "", "关系不能为空"},
    };
    auto s = invitation();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        s->fieldPhone->setText(QString::fromUtf8(c.phone));
        s->fieldPasscode->setText(QString::fromUtf8(c.code));
        s->fieldName->setText(QString::fromUtf8(c.name));
        s->fieldRelationship->setText(QString::fromUtf8(c.relationship));
        EXPECT_FALSE(s->checkInputs());
        EXPECT_EQ(shown(), QString::fromUtf8(c.text));
    }
    // None of the refused inputs reaches the invitation endpoint.
    EXPECT_TRUE(requestsTo("/invitation").empty());
}

TEST_F(FamilyTest, InvitationSucceedsAndOffersTheShare) {
    auto s = invitation();
    fillInvitation(s, QStringLiteral("13700000009"));
    s->btnInvite->click();
    EXPECT_EQ(settledText(QStringLiteral("正在发送邀请")), "邀请成功");
    ASSERT_TRUE(s->shareIntroView);
    EXPECT_TRUE(s->shareIntroView->isVisible());
    const auto sent = requestsTo("/invitation", "POST");
    ASSERT_EQ(sent.size(), 1u);
    // The request body's to.relationship value echoes what was typed in the relationship field.
    const QVariantMap body = QJsonDocument::fromJson(QByteArray::fromStdString(sent[0].body)).toVariant().toMap();
    EXPECT_EQ(body.value("to").toMap().value("relationship").toString(), "奶奶");

    // The recorded shares are cleared first so the size check below sees only this share.
    ui::ShareSheet::shares().clear();
    s->shareIntroView->btnShare->click();
    auto* sheet = ui::ShareSheet::current();
    ASSERT_TRUE(sheet);
    using T = ui::ShareSheet;
    // The sheet offers exactly five targets, in this order.
    EXPECT_EQ(sheet->targets(), (QList<T::Target>{T::WeChatSession, T::WeChatTimeline, T::Mail, T::Sms, T::Copy}));
    sheet->shareTo(T::Copy);
    ASSERT_EQ(ui::ShareSheet::shares().size(), 1);
    const auto& content = ui::ShareSheet::shares().first().content;
    EXPECT_EQ(content.title, "免费下载【Tallyhome】");
    EXPECT_EQ(content.url, QUrl("http://pavonest.example/d"));
    EXPECT_EQ(content.text, "请用浏览器打开 http://pavonest.example/d，免费下载【Tallyhome】吧！");

    // Tapping the overlay's background hides it again.
    s->shareIntroView->btnBg->click();
    EXPECT_FALSE(s->shareIntroView->isVisible());
}

TEST_F(FamilyTest, InvitationFailureBodiesGiveTheirTexts) {
    struct Case {
        int status;
        const char* body;
        const char* text;
    } cases[] = {
        {400, R"({"error_code":1})", "验证码错误，请重新输入，谢谢！"},
        {400, R"({"error_code":20})", "手机号已经注册,邀请失败"},
        {400, R"({"error_code":5})", "邀请失败"},
        {500, "", "邀请失败"},
        {200, R"({"error_code":4})", "被邀请手机号码无效，请检查"},
        // A refusal code in a success reply is not a success.
        {200, R"({"error_code":6,"error_msg":"no"})", "邀请失败"},
    };
    auto s = invitation();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        peer->setFault(kg::Host::Service, "POST", "/api/v5/kindergarten/*",
                       kg::Fault{c.status, c.body, "application/json"});
        fillInvitation(s, QStringLiteral("13700000009"));
        s->onBtnInviteClicked();
        EXPECT_EQ(settledText(QStringLiteral("正在发送邀请")), QString::fromUtf8(c.text));
        // After any failure the share overlay is either absent or hidden.
        EXPECT_FALSE(s->shareIntroView && s->shareIntroView->isVisible());
        app->hud()->hide(false);
    }
}

// Only a leading https scheme is turned into http; "https" later in the path or the query stays as
// it is.
TEST(ShareContent, TheAddressGoesOutAsPlainHttp) {
    EXPECT_EQ(WFShareIntroView::shareContent(QUrl("https://a.example/x?https=1")).url,
              QUrl("http://a.example/x?https=1"));
    EXPECT_EQ(WFShareIntroView::shareContent(QUrl("http://a.example/https")).url, QUrl("http://a.example/https"));
}

}  // namespace
