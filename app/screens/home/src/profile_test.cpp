/*
 * Tests the home screen's child header and its edits of the child's nick, birthday and portrait
 * against the scripted request fake. The fixture stubs the update check and fixes the child's
 * birthday. It shows the main screen and answers its school-info request with school id 93, which
 * later appears in the portrait storage key. Each edit goes out as reqUpdateChildInfo, and the
 * child changes only from an accepted reply. The portrait path first fetches an upload token, then
 * uploads, then updates the child. Alerts, popups, action sheets and the image picker are driven
 * through their current() accessors and responder.
 */
#include "testing/HomeTestFixture.h"

#include "pavo/home/CSPavoDatePickerViewController.h"
#include "pavo/home/CSPavoMainViewController.h"

#include <pavo/appcore/CSPavoEngine.h>

#include <pavo/ui/AlertView.h>
#include <pavo/ui/Application.h>
#include <pavo/ui/BadgeView.h>
#include <pavo/ui/PopupPresenter.h>
#include <pavo/ui/testing/PortraitLook.h>

#include <QBuffer>
#include <QJsonDocument>
#include <QLineEdit>
#include <QKeyEvent>
#include <QTest>

namespace {

using hometest::HomeFixture;

// Reply body of an accepted child update with fixed id c7 and class 5; the tests check the child
// takes the nick, birthday and portrait given here.
QVariantMap childJson(const QString& nick, const QString& birthday, const QString& portrait = {}) {
    return {{"child_id", "c7"}, {"name", "王小明"}, {"nick", nick},          {"birthday", birthday},
            {"portrait", portrait}, {"class_id", 5},  {"class_name", "大一班"}};
}

class ProfileTest : public HomeFixture {
protected:
    ProfileTest() {
        engine()->setUpdateCheck([](CSPavoEngine*, qint64) {});
        child()->setBirthday("2010-03-01");
        screen = show<CSPavoMainViewController>("CSPavoMainViewController");
        requests->succeed(requests->last("reqGetSchoolInfoOfKindergarten"), QVariantMap{{"school_info", QVariantMap{{"school_id", 93}}}});
    }
    // Clearing the picker responder keeps a later test from reaching a lambda that captured this
    // test's local image.
    ~ProfileTest() override { ui::ImagePickerController::setResponder({}); }
    std::shared_ptr<CSPavoChildInfo> child() { return engine()->currentRelationship()->child(); }
    std::shared_ptr<CSPavoMainViewController> screen;
};

TEST_F(ProfileTest, PortraitKeyFormat) {
    // The key is built as child_photo/<school>/<child id>/<child id>_<milliseconds>.jpg.
    EXPECT_EQ(CSPavoMainViewController::portraitKey(12, "c7", 1700000000123LL), "child_photo/12/c7/c7_1700000000123.jpg");
}

TEST_F(ProfileTest, HeaderShowsNickAgeAndClass) {
    clock->setNow(QDateTime(QDate(2014, 9, 1), QTime(8, 0)));
    screen->updateUI(true);
    // The header is the nick, CRLF, then the child's display age; the class button shows the class
    // name.
    EXPECT_EQ(screen->labChildNick->text(), "小明\r\n" + child()->displayAge());
    EXPECT_EQ(screen->btnClassInfo->currentTitle(), "大一班");
    // With a blank class name and commercial offers enabled, the label ends with the default class
    // text and the class button shows the offers title.
    child()->setClassName("  ");
    engine()->preferences()->setEnabledCommercial(true);
    screen->updateUI(false);
    EXPECT_TRUE(screen->labChildNick->text().endsWith("\r\n默认班级"));
    EXPECT_EQ(screen->btnClassInfo->currentTitle(), "亲子优惠");
}

// Once the parent has opened the offers, header refreshes never bring the
// "新" mark back; they only show or hide the badge.
TEST_F(ProfileTest, ThePortraitIsRoundWithAWhiteBorder) {
    const auto look = ui::testing::lookOf(*screen->imgChildPortrait);
    EXPECT_TRUE(look.round);
    EXPECT_TRUE(look.centreShown);
    EXPECT_EQ(look.topEdge, QColor(Qt::white));
}

TEST_F(ProfileTest, OffersBadgeStaysClearedAfterTheOffersWereOpened) {
    // The badge is found by the button it is attached to.
    ui::BadgeView* badge = nullptr;
    for (auto* b : screen->view()->findChildren<ui::BadgeView*>())
        if (b->target() == screen->btnClassInfo.data()) badge = b;
    ASSERT_TRUE(badge);
    engine()->preferences()->setEnabledCommercial(true);
    screen->updateUI(false);
    // Enabling offers shows the "新" badge; opening the offers clears it, and refreshes of either
    // kind leave it cleared.
    EXPECT_EQ(badge->badgeText(), "新");
    EXPECT_FALSE(badge->isHidden());

    screen->onBtnClassInfoClicked();
    EXPECT_TRUE(badge->badgeText().isEmpty());
    EXPECT_TRUE(badge->isHidden());
    for (bool refresh : {true, false}) {
        screen->updateUI(refresh);
        EXPECT_TRUE(badge->badgeText().isEmpty());
        EXPECT_TRUE(badge->isHidden());
    }
    engine()->preferences()->setEnabledCommercial(false);
    screen->updateUI(false);
    EXPECT_TRUE(badge->isHidden());
}

// Coming back from the background refreshes the header.
TEST_F(ProfileTest, EnteringTheForegroundRefreshesTheHeader) {
    clock->setNow(QDateTime(QDate(2014, 9, 1), QTime(8, 0)));
    screen->updateUI(true);
    // Changing the model's nick does not re-render the header, nor does moving to the background;
    // becoming active again does.
    child()->setNick("小月");
    EXPECT_TRUE(screen->labChildNick->text().startsWith("小明\r\n"));
    ui::Application::shared().setApplicationState(ui::Application::State::Background);
    EXPECT_TRUE(screen->labChildNick->text().startsWith("小明\r\n"));
    ui::Application::shared().setApplicationState(ui::Application::State::Active);
    EXPECT_EQ(screen->labChildNick->text(), "小月\r\n" + child()->displayAge());
}

TEST_F(ProfileTest, ChildMenuOffersTheThreeEdits) {
    // The menu button is found by its object name.
    QTest::mouseClick(screen->view()->findChild<ui::Button*>("btnChildMenu"), Qt::LeftButton);
    ASSERT_TRUE(screen->childMenu());
    EXPECT_EQ(screen->childMenu()->itemTitles(), (QStringList{"设置宝贝昵称", "设置宝贝生日", "设置宝贝头像"}));
}

TEST_F(ProfileTest, NickNameIsLimitedAndWrittenBackFromTheReply) {
    screen->doChangeChildNick();
    auto* alert = ui::AlertView::current();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "设置宝贝昵称");
    // The alert states the four-character limit.
    EXPECT_EQ(alert->message(), "您最多可以输入4个字");
    QLineEdit* field = alert->textField();
    EXPECT_EQ(field->text(), "小明");
    field->clear();
    field->setFocus();
    // Five characters are typed one key event at a time; the fifth is dropped.
    for (const QChar ch : QString("大宝贝儿子")) {  // typed one by one
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(field, &press);
    }
    EXPECT_EQ(field->text(), "大宝贝儿");
    alert->tapButtonWithTitle("确定");
    auto& r = requests->last("reqUpdateChildInfo");
    // The request body carries the new nick while the child keeps the old one until the reply.
    EXPECT_EQ(r.body()["nick"].toString(), "大宝贝儿");
    EXPECT_EQ(child()->nick(), "小明");  // a copy went out
    EXPECT_EQ(overlay().details, "修改宝宝昵称中，请稍候");
    // The service answers with a different nick than was sent, and the child takes the service's
    // value.
    requests->succeed(r, childJson("大宝", "2010-03-01"));
    EXPECT_EQ(overlay().details, "修改成功");
    EXPECT_EQ(child()->nick(), "大宝");  // the service's value

    // An empty nick and a missing child are both refused locally; only the one earlier request was
    // ever sent.
    screen->doUpdateChildNick("");
    EXPECT_EQ(overlay().details, "昵称不能为空");
    removeChild();
    screen->doUpdateChildNick("x");
    EXPECT_EQ(overlay().details, "没有宝宝信息。");
    EXPECT_EQ(requests->count("reqUpdateChildInfo"), 1u);
}

// The four-unit limit never splits a character made of a surrogate pair.
TEST_F(ProfileTest, NickNameLimitKeepsSurrogatePairsWhole) {
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
    struct Case {
        QStringList typed;  // each entry typed (or pasted) at the end
        QString expected;
    } cases[] = {
        {{"大", "宝", "贝", smile}, "大宝贝"},
        {{"大", "宝", smile}, "大宝" + smile},
        {{"大", "宝", smile, "儿"}, "大宝" + smile},
        {{"大宝贝" + smile}, "大宝贝"},
        {{smile, smile, smile}, smile + smile},
    };
    // Each case opens a fresh alert and types at the end. Cancelling closes it without sending.
    // With a limit of four UTF-16 units, three ideographs (3) plus the pair (2) would be 5, so the
    // pair is dropped whole. Two ideographs plus the pair make exactly 4 and fit. Three pairs (6)
    // keep two.
    for (const Case& c : cases) {
        screen->doChangeChildNick();
        auto* alert = ui::AlertView::current();
        ASSERT_TRUE(alert);
        ui::TextField* field = alert->textField();
        ASSERT_TRUE(field);
        field->setText(QString());
        for (const QString& piece : c.typed) field->replaceAsUser(field->text().size(), 0, piece);
        EXPECT_EQ(field->text(), c.expected) << c.typed.join('+').toStdString();
        alert->tapButtonWithTitle("取消");
    }
}

TEST_F(ProfileTest, DismissingTheBirthdayPopupSendsTheBirthday) {
    clock->setNow(QDateTime(QDate(2014, 9, 1), QTime(8, 0)));
    screen->doChangeChildBirthday();
    auto* popup = ui::PopupPresenter::current();
    ASSERT_TRUE(popup);
    auto picker = std::dynamic_pointer_cast<CSPavoDatePickerViewController>(popup->content());
    ASSERT_TRUE(picker);
    // The latest allowed birthday is one year before the clock's date, and the picker opens on the
    // child's current birthday.
    EXPECT_EQ(picker->datepicker()->maximumDate(), QDate(2013, 9, 1));
    EXPECT_EQ(picker->date().date(), QDate(2010, 3, 1));
    // Selecting a date past the maximum holds the picker at the maximum.
    picker->datepicker()->setSelectedDate(QDate(2014, 1, 1));  // later than allowed: held at the limit
    EXPECT_EQ(picker->date().date(), QDate(2013, 9, 1));
    picker->datepicker()->setSelectedDate(QDate(2010, 3, 1));
    // Clicking the popup's corner dismisses it, and dismissing sends the birthday as yyyy-MM-dd
    // even when unchanged.
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(2, 2));  // unchanged, still sent
    auto& r = requests->last("reqUpdateChildInfo");
    EXPECT_EQ(r.body()["birthday"].toString(), "2010-03-01");
    EXPECT_EQ(overlay().details, "修改宝宝生日...");
    requests->succeed(r, childJson("小明", "2010-03-01"));
    EXPECT_EQ(overlay().details, "修改成功");
}

TEST_F(ProfileTest, APickedPortraitIsUploadedThenStored) {
    // These clock milliseconds become the timestamp part of the storage key.
    clock->setNow(QDateTime::fromMSecsSinceEpoch(1700000000123LL));
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::green);
    // The responder answers the picker at once with a green 300×200 image.
    ui::ImagePickerController::setResponder([&](ui::ImagePickerController* p) { p->finishWithImage(picture); });
    screen->doChangePortrait();
    auto* sheet = ui::ActionSheet::current();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->buttonTitles(), (QStringList{"拍照", "从相册选择", "取消"}));
    sheet->tapButtonWithTitle("从相册选择");
    // The storage token first, then the upload with it.
    auto& token = requests->last("reqGetUploadTokenWithKey");
    // The key uses school 93 from the fixture's reply, child c7 and the clock's milliseconds.
    EXPECT_EQ(token.query("key"), "child_photo/93/c7/c7_1700000000123.jpg");
    requests->succeed(token, QVariantMap{{"token", "t-1"}});
    auto& upload = requests->last("reqUploadQiniuWithData");
    ASSERT_TRUE(upload.request.upload);
    EXPECT_EQ(upload.request.upload->key, "child_photo/93/c7/c7_1700000000123.jpg");
    EXPECT_EQ(upload.request.upload->mime, "image/jpeg");
    EXPECT_EQ(upload.request.upload->token, "t-1");
    QImage sent;
    ASSERT_TRUE(sent.loadFromData(upload.request.upload->data, "JPEG"));
    // The 300×200 picture is cropped to a 200×200 square and sent as JPEG.
    EXPECT_EQ(sent.size(), QSize(200, 200));  // the square crop
    EXPECT_EQ(overlay().details, "上传宝宝头像中");
    requests->succeed(upload, QVariantMap{{"name", "child_photo/93/c7/c7_1700000000123.jpg"}});
    auto& update = requests->last("reqUpdateChildInfo");
    // The portrait URL is the media base followed by the name the upload reply returned.
    EXPECT_EQ(update.body()["portrait"].toString(), "https://media.example/child_photo/93/c7/c7_1700000000123.jpg");
    EXPECT_EQ(overlay().details, "更新宝宝头像中");
    requests->succeed(update, childJson("小明", "2010-03-01", "https://media.example/p.jpg"));
    EXPECT_EQ(overlay().details, "更新成功");
    EXPECT_EQ(child()->portrait(), "https://media.example/p.jpg");
    // The shown portrait is 256×256 whatever the source size.
    EXPECT_EQ(screen->imgChildPortrait->image().size(), QSize(256, 256));

    // An empty portrait URL is refused with its own message before any request.
    screen->doUpdateChildPortrait("", QImage());
    EXPECT_EQ(overlay().details, "头像不存在");
}

// A refusal in the body of the child update (a non-zero "error_code") shows
// the service's message, or the generic failure text without one, and leaves
// the current child as it was; a reply that is no object is no child either.
TEST_F(ProfileTest, RefusedChildEditsLeaveTheChildAsItWas) {
    clock->setNow(QDateTime(QDate(2014, 9, 1), QTime(8, 0)));
    child()->setPortrait("https://media.example/old.jpg");
    struct Edit {
        const char* name;
        std::function<void()> start;
        QString failed;
    } edits[] = {
        {"nick", [&] { screen->doUpdateChildNick("大宝"); }, "修改失败"},
        {"birthday",
         [&] {
             screen->doChangeChildBirthday();
             auto* popup = ui::PopupPresenter::current();
             ASSERT_TRUE(popup);
             QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(2, 2));
         },
         "修改失败"},
        {"portrait", [&] { screen->doUpdateChildPortrait("https://media.example/new.jpg", QImage()); }, "更新失败"},
    };
    const struct Reply {
        QVariant body;
        bool hasMessage;
    } replies[] = {
        {QVariantMap{{"error_code", 3}, {"error_msg", "宝宝信息不存在"}}, true},
        {QVariantMap{{"error_code", "12"}}, false},
        {QVariantList{childJson("", "")}, false},
    };
    for (const Edit& edit : edits) {
        for (const Reply& reply : replies) {
            SCOPED_TRACE(edit.name);
            SCOPED_TRACE(QJsonDocument::fromVariant(reply.body).toJson(QJsonDocument::Compact).toStdString());
            // The header is refreshed and captured first, so any change the failed reply made
            // would show.
            screen->updateUI(true);
            const QString header = screen->labChildNick->text();
            edit.start();
            // Each edit's request is answered with each refusal in turn; the child's nick,
            // birthday and portrait and the header must stay as they were.
            requests->succeed(requests->last("reqUpdateChildInfo"), reply.body);
            EXPECT_EQ(overlay().details, reply.hasMessage ? QString("宝宝信息不存在") : edit.failed);
            EXPECT_EQ(child()->nick(), "小明");
            EXPECT_EQ(child()->birthday(), "2010-03-01");
            EXPECT_EQ(child()->portrait(), "https://media.example/old.jpg");
            EXPECT_EQ(screen->labChildNick->text(), header);
        }
    }
}

TEST_F(ProfileTest, AcceptedChildEditsWriteTheServiceValues) {
    child()->setPortrait("https://media.example/old.jpg");
    screen->doUpdateChildNick("大宝");
    // An error_code of 0 counts as accepted, and the nick comes from the reply.
    requests->succeed(requests->last("reqUpdateChildInfo"),
                      QVariantMap{{"error_code", 0}, {"child_id", "c7"}, {"nick", "大宝宝"}, {"birthday", "2010-03-01"}});
    EXPECT_EQ(overlay().details, "修改成功");
    EXPECT_EQ(child()->nick(), "大宝宝");

    screen->doChangeChildBirthday();
    auto* popup = ui::PopupPresenter::current();
    ASSERT_TRUE(popup);
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(2, 2));
    // Accepted edits build on each other: the birthday and portrait updates keep the nick the
    // first reply set.
    requests->succeed(requests->last("reqUpdateChildInfo"), childJson("大宝宝", "2011-04-02"));
    EXPECT_EQ(overlay().details, "修改成功");
    EXPECT_EQ(child()->birthday(), "2011-04-02");

    screen->doUpdateChildPortrait("https://media.example/new.jpg", QImage());
    requests->succeed(requests->last("reqUpdateChildInfo"), childJson("大宝宝", "2011-04-02", "https://media.example/new.jpg"));
    EXPECT_EQ(overlay().details, "更新成功");
    EXPECT_EQ(child()->portrait(), "https://media.example/new.jpg");
    EXPECT_EQ(child()->nick(), "大宝宝");
}

}  // namespace
