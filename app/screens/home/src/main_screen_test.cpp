/*
 * Tests the home main screen: its module grid, the account-tier gate, badges and banners, family
 * relationships and class chat groups, pending pushes, live-video lookups, offers and the intro
 * pages. It also tests the about-school page. open() shows the screen and answers its school-info
 * request, because the grid comes from that reply. Tests then answer further requests through the
 * fake request log, settling the run loop or moving the clock between steps. Fake chat and camera
 * lists stand in for screens from other storyboards and record what they are told.
 */
#include "testing/HomeTestFixture.h"

#include "pavo/home/CSPavoAboutSchoolViewController.h"
#include "pavo/home/CSPavoMainViewController.h"
#include "pavo/home/CSPavoNewsDetailsViewController.h"
#include "pavo/home/CSPavoNewsViewController.h"

#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSScreenRoles.h>
#include <pavo/appcore/WFSchoolConfigData.h>
#include <pavo/appcore/WFSessionDataModel.h>

#include <pavo/ui/AlertBanner.h>
#include <pavo/ui/Application.h>

#include <QMap>
#include <QTest>

namespace {

using hometest::HomeFixture;

// Builds the school-info reply. With hideVideo, a property hideVideo="true" is added, which takes
// the video module out of the grid.
QVariantMap schoolInfoReply(bool hideVideo) {
    QVariantList properties;
    if (hideVideo) properties << QVariantMap{{"name", "hideVideo"}, {"value", "true"}};
    return {{"school_info", QVariantMap{{"school_id", 93},
                                        {"name", "阳光幼儿园"},
                                        {"desc", "一所幼儿园"},
                                        {"phone", "010-12345678"},
                                        {"properties", properties}}}};
}

// Builds one entry of the family-relationship reply. With withChild false the child key is absent,
// and the engine leaves such entries out of its list.
QVariantMap relationshipJson(qint64 uid, const QString& childId, qint64 classId, bool withChild = true) {
    QVariantMap m{{"id", uid},
                  {"relationship", "妈妈"},
                  {"card", ""},
                  {"parent", QVariantMap{{"parent_id", "p1"}, {"school_id", 93}, {"name", "王芳"}, {"phone", "13800000000"}}}};
    if (withChild)
        m.insert("child", QVariantMap{{"child_id", childId}, {"name", "小" + childId}, {"nick", "宝" + childId},
                                      {"class_id", classId}, {"class_name", "班"}});
    return m;
}

class MainScreenTest : public HomeFixture {
protected:
    MainScreenTest() {
        // Records every module id passed to the update check, so tests can assert the order of the
        // checks. The banner and sound logs are static, so they are cleared for each test.
        engine()->setUpdateCheck([this](CSPavoEngine*, qint64 m) { checks << m; });
        ui::AlertBanner::clearShownLog();
        ui::SystemSound::clearPlayedLog();
    }
    // Removes the hook, because it captures this.
    ~MainScreenTest() override { engine()->setUpdateCheck({}); }

    // Answers the latest school-info request, so each open() answers its own screen's request.
    std::shared_ptr<CSPavoMainViewController> open(bool hideVideo = false) {
        auto s = show<CSPavoMainViewController>("CSPavoMainViewController");
        requests->succeed(requests->last("reqGetSchoolInfoOfKindergarten"), schoolInfoReply(hideVideo));
        return s;
    }
    // Buttons carry the object name module_<type>; a missing module gives null.
    ui::Button* button(const std::shared_ptr<CSPavoMainViewController>& s, qint64 type) {
        return s->view()->findChild<ui::Button*>(QString("module_%1").arg(type));
    }
    QList<qint64> checks;
};

// With video shown there are nine buttons, and the ninth has tag 8. With video hidden, eight
// buttons fall into rows of 3, 3 and 2, top to bottom. The tag order is 0, 3, 1, 5, 7, 2, 6, 9,
// and module 8 is absent.
TEST_F(MainScreenTest, TheGridHasNineButtonsOrEightWithVideoHidden) {
    auto s = open(false);
    EXPECT_EQ(s->moduleButtons().size(), 9);
    EXPECT_EQ(s->moduleButtons().at(8)->property("tag").toLongLong(), 8);

    auto hidden = open(true);
    const auto buttons = hidden->moduleButtons();
    ASSERT_EQ(buttons.size(), 8);
    QList<int> rows;
    for (auto* b : buttons) rows << b->y();
    EXPECT_EQ(rows.count(rows.at(0)), 3);
    EXPECT_EQ(rows.count(rows.at(3)), 3);
    EXPECT_EQ(rows.count(rows.at(6)), 2);
    EXPECT_LT(rows.at(0), rows.at(3));
    EXPECT_LT(rows.at(3), rows.at(6));
    EXPECT_FALSE(button(hidden, 8));
    QList<qint64> order;
    for (auto* b : buttons) order << b->property("tag").toLongLong();
    EXPECT_EQ(order, (QList<qint64>{0, 3, 1, 5, 7, 2, 6, 9}));
    EXPECT_EQ(buttons.at(0)->backgroundImageName(), "v2-校园公告.png");
}

// A null school_info builds no grid. A later news badge then has no view and raises no banner.
TEST_F(MainScreenTest, NoGridWithoutSchoolDetail) {
    auto s = show<CSPavoMainViewController>("CSPavoMainViewController");
    EXPECT_EQ(overlay().details, "获取信息中...");
    requests->succeed(requests->last("reqGetSchoolInfoOfKindergarten"), QVariantMap{{"school_info", QVariant()}});
    EXPECT_EQ(overlay().details, "无学校信息");
    EXPECT_TRUE(s->moduleButtons().isEmpty());
    engine()->setBadgeOfNews(1);  // no badge view to show it on
    EXPECT_TRUE(ui::AlertBanner::shownLog().isEmpty());
}

TEST_F(MainScreenTest, AccountTierGate) {
    // The invitation a free account sees for each module it may not open.
    const QMap<qint64, QString> invitations = {
        {1, "您想知道宝贝每天的膳食吗？赶快联系幼儿园开通此功能吧！"},
        {3, "您想知道宝贝每天的学习内容吗？赶快联系幼儿园开通此功能吧！"},
        {4, "您想看看老师布置了什么亲子作业吗？赶快联系幼儿园开通此功能吧！"},
        {5, "您想随时和老师零距离沟通吗？赶快联系幼儿园开通此功能吧！"},
        {6, "您想看看老师对宝贝在幼儿园的表现有什么评价吗？赶快联系幼儿园开通此功能吧！"},
        {7, "您想记录下宝贝在幼儿园的点点滴滴吗？赶快联系幼儿园开通此功能吧！"},
        {8, "您想随时看到宝贝在做什么吗？赶快联系幼儿园开通此功能吧！"},
        {9, "您想查看校车的行驶情况吗？赶快联系幼儿园开通此功能吧！"},
    };
    // For each status the expected result is derived. "paid" opens every module. "free" opens only
    // 0 and 2, and shows the listed invitation for the others that have one. Any other status,
    // including "" and "Paid", opens nothing and shows nothing. For example, free with type 4
    // gives false and the assignment invitation, while "gold" with type 0 gives false and an empty
    // history. Free with type 10 has no invitation, so nothing is shown.
    for (const QString status : {"paid", "free", "", "gold", "Paid"}) {
        engine()->loginInfo()->setMemberStatus(status);
        auto s = show<CSPavoMainViewController>("CSPavoMainViewController");
        for (qint64 type = 0; type <= 10; ++type) {
            SCOPED_TRACE(status.toStdString() + " module " + std::to_string(type));
            // The history is cleared per module, so each check sees only its own overlay.
            overlay().history.clear();
            const bool free = status == "free";
            const bool opens = status == "paid" || (free && (type == 0 || type == 2));
            const QString invitation = free ? invitations.value(type) : QString();
            EXPECT_EQ(s->checkModuleTypeForMemberStatus(type), opens);
            if (invitation.isEmpty()) {
                EXPECT_TRUE(overlay().history.isEmpty()) << overlay().history.join('|').toStdString();
            } else {
                EXPECT_EQ(overlay().history, QStringList{invitation});
            }
        }
    }
}

// For a free account, recipes (1) stays on the main screen and shows its invitation. News (0)
// opens, and the news badge is zeroed before the push.
TEST_F(MainScreenTest, AFreeAccountTappingRecipesStaysAndNoticesOpen) {
    engine()->loginInfo()->setMemberStatus("free");
    auto s = open();
    QTest::mouseClick(button(s, 1), Qt::LeftButton);
    EXPECT_EQ(top(), s);
    EXPECT_EQ(overlay().details, "您想知道宝贝每天的膳食吗？赶快联系幼儿园开通此功能吧！");
    engine()->setBadgeOfNews(1);
    QTest::mouseClick(button(s, 0), Qt::LeftButton);
    EXPECT_TRUE(std::dynamic_pointer_cast<CSPavoNewsViewController>(top()));
    EXPECT_EQ(engine()->badgeOfNews(), 0);  // cleared before opening
}

// Without a current relationship no module opens, and the overlay shows a failure text.
TEST_F(MainScreenTest, WithoutARelationshipNothingOpens) {
    auto s = open();
    engine()->setCurrentRelationship(nullptr);
    QTest::mouseClick(button(s, 0), Qt::LeftButton);
    EXPECT_EQ(top(), s);
    EXPECT_TRUE(overlay().details.startsWith("获取幼儿信息失败"));
}

// A nonzero badge shows "新", a banner and two sounds. Zero clears the badge without a banner. The
// same nonzero value set again still raises a banner, while the chat badge raises none. The three
// banners queue at 2.0 s + 0.3 s in + 0.3 s out = 2.6 s each, so 3 × 2.6 s clears them all.
TEST_F(MainScreenTest, BadgesShowNewWithABannerEveryTimeAndClearWithout) {
    auto s = open();
    engine()->setBadgeOfNews(2);
    EXPECT_EQ(s->badgeViewForModule(0)->badgeText(), "新");
    EXPECT_EQ(ui::AlertBanner::shownLog(), QStringList{"您有新的通知|您收到新的校园公告"});
    EXPECT_EQ(ui::SystemSound::playedLog(), (QList<int>{4095, 1007}));
    engine()->setBadgeOfNews(0);
    EXPECT_TRUE(s->badgeViewForModule(0)->badgeText().isEmpty());
    EXPECT_EQ(ui::AlertBanner::shownLog().size(), 1);
    engine()->setBadgeOfAssess(1);
    engine()->setBadgeOfAssess(1);  // the same value again: another banner
    EXPECT_EQ(ui::AlertBanner::shownLog().size(), 3);
    EXPECT_EQ(ui::AlertBanner::shownLog().last(), "您有新的通知|您收到新的在园表现");
    engine()->setBadgeOfChating(3);
    EXPECT_EQ(ui::AlertBanner::shownLog().size(), 3);
    // One on screen at a time: each stays its 2.0 s, with 0.3 s to come and go.
    int onScreen = 0;
    for (auto* banner : ui::AlertBanner::banners()) onScreen += banner->isShowing();
    EXPECT_EQ(onScreen, 1);
    clock->advance(3 * 2.6);
    EXPECT_TRUE(ui::AlertBanner::banners().isEmpty());
}

TEST_F(MainScreenTest, RelationshipsChooseTheStoredUidAndJoinEachClassOnce) {
    // The session's school config turns schoolGroupChat on. The stored uid 9 selects the second of
    // three entries, and the childless uid 11 is dropped, which leaves two.
    auto session = WFSessionDataModel::session("13800000000", "test");
    session->setSchoolConfig(WFSchoolConfigData::instanceWithDictionary(
        QVariantMap{{"school_id", 93}, {"config", QVariantList{QVariantMap{{"name", "schoolGroupChat"}, {"value", "true"}}}}}));
    engine()->preferences()->setCurrentRelationshipUid(9);
    auto s = open();
    settle();
    auto& load = requests->last("reqGetFamilyRelationship");
    EXPECT_EQ(load.query("parent"), "13800000000");
    EXPECT_EQ(overlay().details, "获取宝宝信息");
    requests->succeed(load, QVariantList{relationshipJson(5, "c1", 3), relationshipJson(9, "c2", 3),
                                         relationshipJson(11, "c3", 4, false)});
    ASSERT_TRUE(engine()->currentRelationship());
    EXPECT_EQ(engine()->currentRelationship()->uid(), 9);
    EXPECT_EQ(engine()->relationships().size(), 2);
    // The nick label begins with the child's nick and a CR-LF.
    EXPECT_TRUE(s->labChildNick->text().startsWith("宝c2\r\n"));
    // Same class twice: both asked before any reply; after a success, no more.
    EXPECT_EQ(requests->count("reqIMJoinGroupOfKindergarten"), 2u);
    requests->succeed(requests->last("reqIMJoinGroupOfKindergarten"), QVariantMap{});
    EXPECT_TRUE(session->imGroupTags().contains("93:3"));
    s->getRelationshipInfos();
    requests->succeed(requests->last("reqGetFamilyRelationship"), QVariantList{relationshipJson(5, "c1", 3), relationshipJson(9, "c2", 3)});
    EXPECT_EQ(requests->count("reqIMJoinGroupOfKindergarten"), 2u);
    // Paid account: all seven checks, in order, on every child change.
    const QList<qint64> seven{CSPavoModuleNews,       CSPavoModuleRecipe,  CSPavoModuleCheckin, CSPavoModuleSchedule,
                              CSPavoModuleAssignment, CSPavoModuleChating, CSPavoModuleAssess};
    // Each change of child triggers one group of seven checks, so the total must be a multiple of
    // 7.
    ASSERT_FALSE(checks.isEmpty());
    ASSERT_EQ(checks.size() % 7, 0) << checks.size();
    for (qsizetype i = 0; i < checks.size(); i += 7) EXPECT_EQ(checks.mid(i, 7), seven) << i;
    // Ends the session created by this test.
    session->invalidate();
}

// The stored uid 7 is not in the reply, so the first entry (uid 5) is used. A reload that has only
// a childless entry shows the no-child text and leaves uid 5 current.
TEST_F(MainScreenTest, AnUnknownStoredUidFallsBackToTheFirst) {
    engine()->preferences()->setCurrentRelationshipUid(7);
    auto s = open();
    settle();
    requests->succeed(requests->last("reqGetFamilyRelationship"), QVariantList{relationshipJson(5, "c1", 3), relationshipJson(9, "c2", 3)});
    EXPECT_EQ(engine()->currentRelationship()->uid(), 5);
    s->getRelationshipInfos();
    requests->succeed(requests->last("reqGetFamilyRelationship"), QVariantList{relationshipJson(11, "c3", 4, false)});
    EXPECT_EQ(overlay().details, "没有关联宝宝信息");
    EXPECT_EQ(engine()->currentRelationship()->uid(), 5);
}

// The pending card swipe pushes a details page and consumes the pending info. Calling
// handlePendingNotification again pushes nothing, so the stack stays at two.
TEST_F(MainScreenTest, APendingCardSwipeOpensTheDetailPageOnce) {
    auto s = open();
    engine()->setPendingNotificationInfo(
        QVariantMap{{"timestamp", 1409527200000LL}, {"notice_type", 1}, {"child_id", "c7"}, {"parent_name", "王芳"}});
    auto page = std::dynamic_pointer_cast<CSPavoNewsDetailsViewController>(top());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), "刷卡信息");
    EXPECT_EQ(page->checkInOutLogInfo()->noticeType(), 1);
    EXPECT_TRUE(engine()->pendingNotificationInfo().isEmpty());
    s->handlePendingNotification();
    EXPECT_EQ(nav->viewControllers().size(), 2u);
}

// While the lookups run, actionToCCTV stays true. The member lookup is made for school 93 and
// parent p1. Its failure leads to the default lookup, and when both fail the screen stays with the
// not-opened text. A later reloadDefaultVideoMember stores the demo member.
TEST_F(MainScreenTest, LiveVideoWaitsForTheLookupsAndFallsBack) {
    auto s = open();
    QTest::mouseClick(button(s, 8), Qt::LeftButton);
    EXPECT_TRUE(s->actionToCCTV());
    settle();
    EXPECT_EQ(overlay().details, "请求数据中");
    EXPECT_EQ(requests->last("reqGetVideoMemberOfKindergarten").path(), "/api/v1/kindergarten/93/video_member/p1");
    requests->fail(requests->last("reqGetVideoMemberOfKindergarten"));
    settle();
    requests->fail(requests->last("reqGetDefaultVideoMemberOfKindergarten"));
    EXPECT_EQ(overlay().details,
              "还未开通看宝宝功能，该功能可以让家长通过视频，实时查看孩子在幼儿园的动态,如有需要请联系幼儿园开通。");
    EXPECT_EQ(top(), s);

    s->reloadDefaultVideoMember();
    requests->succeed(requests->last("reqGetDefaultVideoMemberOfKindergarten"),
                      QVariantMap{{"id", "d1"}, {"account", "demo"}, {"password", "x"}, {"school_id", 93}});
    ASSERT_TRUE(s->defaultVideoMember());
    EXPECT_EQ(s->defaultVideoMember()->account(), "demo");
}

// The about page receives the very schoolInfo object held by the main screen.
TEST_F(MainScreenTest, SchoolIntroductionGetsTheDetail) {
    auto s = open();
    QTest::mouseClick(s->btnSchoolInfo, Qt::LeftButton);
    auto about = std::dynamic_pointer_cast<CSPavoAboutSchoolViewController>(top());
    ASSERT_TRUE(about);
    EXPECT_EQ(about->schoolInfo(), s->schoolInfo());
    EXPECT_EQ(about->title(), "学校简介");
}

// Offers need five contractors and five activities. With four contractors no activity request is
// sent. With five contractors but four activities, commercial stays off. Five activities turn it
// on and retitle the class button.
TEST_F(MainScreenTest, OffersSwitchOnWithFiveMerchantsAndFiveActivities) {
    auto s = open();
    QVariantList four{QVariantMap{}, QVariantMap{}, QVariantMap{}, QVariantMap{}};
    QVariantList five = four;
    five << QVariantMap{};
    requests->succeed(requests->last("reqGetContractorListOfKindergarten"), four);
    EXPECT_EQ(requests->count("reqGetActivityListOfKindergarten"), 0u);
    s->reloadContractorItemDataList();
    // The reload sends no category in its query.
    EXPECT_TRUE(requests->last("reqGetContractorListOfKindergarten").query("category").isNull());  // category left out
    requests->succeed(requests->last("reqGetContractorListOfKindergarten"), five);
    requests->succeed(requests->last("reqGetActivityListOfKindergarten"), four);
    EXPECT_FALSE(engine()->preferences()->enabledCommercial());
    s->reloadActivityItemDataList();
    requests->succeed(requests->last("reqGetActivityListOfKindergarten"), five);
    EXPECT_TRUE(engine()->preferences()->enabledCommercial());
    EXPECT_EQ(s->btnClassInfo->currentTitle(), "亲子优惠");
}

// finish() records the guide as shown, so the next screen has no intro pages.
TEST_F(MainScreenTest, TheIntroPageShowsOnTheFirstVisitOnly) {
    auto s = open();
    ASSERT_TRUE(s->introPages());
    s->introPages()->finish();
    EXPECT_TRUE(engine()->preferences()->guideHomeShown());
    auto again = open();
    EXPECT_FALSE(again->introPages());
}

// Chat lists made from the "IM" interface file, recording what they are told.
struct ChatListLog {
    // The conversation types given to each chat list, one entry per list.
    QList<QList<int>> made;
    QStringList opened;
};
// Function-static, so fakes built by a storyboard factory can reach it. Tests reset it by
// assigning {}.
ChatListLog& chatLog() {
    static ChatListLog log;
    return log;
}

// Built by the IM table's scene under kChatListIdentifier. It records the types it is given and
// the tId of each chat it opens.
class FakeChatList : public ui::ViewController, public CSChatListRole {
    Q_OBJECT
public:
    void setDisplayConversationTypes(const QList<int>& types) override { chatLog().made << types; }
    void openChat(std::shared_ptr<WFIMNotificationUserInfo> p) override { chatLog().opened << p->tId(); }
};

// Records the video member's account and the trial flag it is given.
class FakeCameraList : public ui::ViewController, public CSCameraListRole {
    Q_OBJECT
public:
    void setVideoMember(std::shared_ptr<CSPavoVideoMember> m) override { account = m->account(); }
    void setIsTrail(bool trail) override { isTrail = trail; }
    QString account;
    bool isTrail = false;
};

// A chat push with no relationship waits. Once relationships load, exactly one list is made, with
// types {1, 6}, and it opens t9. openQXIM with that list already open returns to it without making
// another. The IM table is registered empty at the end, so later tests get no fake.
TEST_F(MainScreenTest, ChatPushesOpenOneChatList) {
    chatLog() = {};
    ui::Storyboard::registerTable(QStringLiteral("IM"), [](ui::Storyboard& sb) {
        sb.addScene(QString::fromLatin1(CSChatListRole::kChatListIdentifier), [] {
            auto list = std::make_shared<FakeChatList>();
            list->setObjectName("chatList");
            return list;
        });
    });
    const auto& made = chatLog().made;
    auto s = open();
    // Before the relationships are loaded the push waits.
    engine()->setCurrentRelationship(nullptr);
    engine()->setPendingNotificationInfo(QVariantMap{{"qx", QVariantMap{{"tId", "t9"}, {"cType", "PR"}}}});
    EXPECT_TRUE(made.isEmpty());
    settle();
    requests->succeed(requests->last("reqGetFamilyRelationship"), QVariantList{QVariantMap{
        {"id", 5}, {"parent", QVariantMap{{"parent_id", "p1"}, {"school_id", 93}}},
        {"child", QVariantMap{{"child_id", "c7"}, {"class_id", 5}}}}});
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.at(0), (QList<int>{1, 6}));
    EXPECT_EQ(chatLog().opened, QStringList{"t9"});
    // The chat button with the list already open pops back to it.
    s->openQXIM(nullptr);
    EXPECT_EQ(made.size(), 1);
    EXPECT_EQ(top()->objectName(), "chatList");
    EXPECT_EQ(chatLog().opened, QStringList{"t9"});
    ui::Storyboard::registerTable(QStringLiteral("IM"), [](ui::Storyboard&) {});
}

TEST_F(MainScreenTest, ADemonstrationAccountReachesTheCameraListAsATrial) {
    // Sends segue.cctv from the main screen to FakeCameraList. When only the default lookup
    // succeeds, the cameras get the demo account as a trial and actionToCCTV turns false.
    storyboard->push<CSPavoMainViewController, FakeCameraList>("segue.cctv");
    auto s = open();
    QTest::mouseClick(button(s, 8), Qt::LeftButton);
    settle();
    requests->fail(requests->last("reqGetVideoMemberOfKindergarten"));
    settle();
    requests->succeed(requests->last("reqGetDefaultVideoMemberOfKindergarten"),
                      QVariantMap{{"id", "d1"}, {"account", "demo"}, {"password", "x"}, {"school_id", 93}});
    auto cameras = std::dynamic_pointer_cast<FakeCameraList>(top());
    ASSERT_TRUE(cameras);
    EXPECT_EQ(cameras->account, "demo");
    EXPECT_TRUE(cameras->isTrail);
    EXPECT_FALSE(s->actionToCCTV());
}

class AboutSchoolTest : public HomeFixture {};

// With empty info the content height is 10. A description alone sits at y 0, the height becomes
// its height plus 10, and there is no call button.
TEST_F(AboutSchoolTest, LayoutAndCall) {
    auto s = show<CSPavoAboutSchoolViewController>("CSPavoAboutSchoolViewController");
    auto info = std::make_shared<CSPavoSchoolInfo>();
    s->setSchoolInfo(info);
    EXPECT_EQ(s->contentView()->height(), 10);  // nothing to show
    info = std::make_shared<CSPavoSchoolInfo>();
    info->setDesc("我们的幼儿园");
    s->setSchoolInfo(info);
    auto* desc = s->contentView()->findChild<QWidget*>("txtDesc");
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->y(), 0);
    EXPECT_EQ(s->contentView()->height(), desc->height() + 10);
    EXPECT_FALSE(s->contentView()->findChild<ui::Button*>("btnCallPhone"));

    info = std::make_shared<CSPavoSchoolInfo>();
    info->setPhone("010-1234 5678");
    s->setSchoolInfo(info);
    QList<QUrl> opened;
    ui::Application::shared().setOpenURLHook([&](const QUrl& u) {
        opened << u;
        return false;
    });
    s->contentView()->findChild<ui::Button*>("btnCallPhone")->tap();
    EXPECT_EQ(opened, QList<QUrl>{QUrl("tel://01012345678")});
    EXPECT_EQ(overlay().details, "拨打电话失败");
    ui::Application::shared().setOpenURLHook({});

    // Input with ; or : gives an empty URL, while "+86 10 1234" keeps the + and loses the spaces.
    EXPECT_TRUE(CSPavoAboutSchoolViewController::telephoneUrl("123;rm -rf").isEmpty());
    EXPECT_TRUE(CSPavoAboutSchoolViewController::telephoneUrl("javascript:x").isEmpty());
    EXPECT_EQ(CSPavoAboutSchoolViewController::telephoneUrl("+86 10 1234"), QUrl("tel://+86101234"));
}

}  // namespace

#include "main_screen_test.moc"
