// Assessments, weekly recipes and the class schedule against the
// kindergarten service.
#include "testing/SchoolDayPeerFixture.h"

#include "pavo/home/CSPavoAssessViewController.h"
#include "pavo/home/CSPavoRecipeViewController.h"
#include "pavo/home/CSPavoScheduleViewController.h"

#include <pavo/appcore/CSPavoPreferences.h>

namespace {

using hometest::SchoolDayPeerTest;
namespace kg = peers::kindergarten;

// ---------------------------------------------------------------- assessments

class AssessTest : public SchoolDayPeerTest {
protected:
    std::string assessPath() const { return schoolPath() + "/child/c2001/assess"; }
    // Each module's star image, in module order.
    static QStringList stars(const std::shared_ptr<CSPavoAssessViewController>& s) {
        QStringList out;
        for (const auto& m : s->assessModules()) out << m.starView->imageSource();
        return out;
    }
};

TEST_F(AssessTest, StepsThroughTheReplyAndDrawsTheStars) {
    auto s = show<CSPavoAssessViewController>("CSPavoAssessViewController");
    EXPECT_EQ(overlay().details, "获取评价中");
    ASSERT_TRUE(waitUntil([&] { return s->assesses().size() == 3; }));
    const auto asked = peer->lastRequest(kg::Host::Service, assessPath());
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->queryItems.empty());  // from, to and most are all left out

    // Newest first: the 9th, then the 2nd, then September 25th.
    EXPECT_EQ(s->labDate->text(), "2014-10-09");
    EXPECT_EQ(s->labPublisher->text(), "来自 陈静 的评语:");
    EXPECT_EQ(s->labComments->text(), "午睡入睡较慢，其他表现都很好。");
    // One image per item; the digit in each name follows that item's rating.
    EXPECT_EQ(stars(s), (QStringList{"v2-btn_star_3_bg.png", "v2-btn_star_3_bg.png", "v2-btn_star_1_bg.png",
                                     "v2-btn_star_3_bg.png", "v2-btn_star_2_bg.png", "v2-btn_star_3_bg.png",
                                     "v2-btn_star_2_bg.png", "v2-btn_star_3_bg.png"}));
    // The stored module time is the newest assessment's time in seconds.
    EXPECT_DOUBLE_EQ(engine()->preferences()->timestampOfModule(CSPavoModuleAssess, "c2001"),
                     QDateTime(QDate(2014, 10, 9), QTime(17, 0)).toSecsSinceEpoch());

    // `btnPrevious` steps towards older entries; index 2 is the oldest of the three.
    QTest::mouseClick(s->btnPrevious, Qt::LeftButton);
    EXPECT_EQ(s->labDate->text(), "2014-10-02");
    QTest::mouseClick(s->btnPrevious, Qt::LeftButton);
    EXPECT_EQ(s->labDate->text(), "2014-09-25");
    EXPECT_EQ(s->currentAssessIndex(), 2);
    // Rating 0 shows the empty row; rating 4 (self-care) shows no image at all.
    EXPECT_EQ(stars(s)[0], "v2-btn_star_0_bg.png");
    EXPECT_EQ(stars(s)[6], "");
    // At the oldest entry the button only shows the no-more text; the index stays at 2.
    QTest::mouseClick(s->btnPrevious, Qt::LeftButton);
    EXPECT_EQ(overlay().details, "没有评价了");
    EXPECT_EQ(s->currentAssessIndex(), 2);

    QTest::mouseClick(s->btnNext, Qt::LeftButton);
    QTest::mouseClick(s->btnNext, Qt::LeftButton);
    EXPECT_EQ(s->labDate->text(), "2014-10-09");
    // Clearing the text first makes the next message proof that the click produced it.
    overlay().details.clear();
    QTest::mouseClick(s->btnNext, Qt::LeftButton);
    EXPECT_EQ(overlay().details, "没有评价了");
    // At the newest entry, next shows the same text and the index stays at 0.
    EXPECT_EQ(s->currentAssessIndex(), 0);
}

TEST_F(AssessTest, ItemsShowTheirMeaningAndSitOnTheGrid) {
    auto s = show<CSPavoAssessViewController>("CSPavoAssessViewController");
    // Before any reply, the tips show item 0's description and the date says there is no
    // assessment.
    EXPECT_EQ(s->labTips->text(), "情绪：情绪稳定、适应集体生活、乐于亲近老师和同学。");
    EXPECT_EQ(s->labDate->text(), "没有评价");
    ASSERT_TRUE(waitUntil([&] { return s->assesses().size() == 3; }));
    const QString comments = s->labComments->text();
    const QStringList before = stars(s);
    // Tapping item 6 changes only the tip text; the comments and the stars stay as they were.
    QTest::mouseClick(s->view()->findChild<ui::Button*>("btnAssess6"), Qt::LeftButton);
    EXPECT_EQ(s->labTips->text(), "自我服务：能自己收拾整理玩具和用具、自己入厕。");
    EXPECT_EQ(s->labComments->text(), comments);
    EXPECT_EQ(stars(s), before);
    // Index 8 lies past the eight items and clears both the tips and the comments.
    s->onBtnAssessesClicked(8);
    EXPECT_EQ(s->labTips->text(), "");
    EXPECT_EQ(s->labComments->text(), "");

    // 375 points wide: m = 11.375, columns at m + (2m + 71) k, rows at 45 and 154.
    const int xs[] = {11, 105, 199, 293};  // 11.375, 105.125, 198.875, 292.625
    // Four 71-point columns plus eight margins of m fill 375 points. The fractional x values round
    // to the nearest point, and each star strip sits 76 below its button's top and is 23 tall.
    for (int k = 0; k < 8; ++k) {
        auto* b = s->view()->findChild<ui::Button*>(QStringLiteral("btnAssess%1").arg(k));
        EXPECT_EQ(b->geometry(), QRect(xs[k % 4], k < 4 ? 45 : 154, 71, 71)) << k;
        EXPECT_EQ(s->assessModules()[k].starView->geometry(), QRect(xs[k % 4], (k < 4 ? 45 : 154) + 76, 71, 23));
    }
    // 154 + 76 + 23 = 253 is the bottom of the lower star strips, and the tips container sits 10
    // below that.
    EXPECT_EQ(s->viewTipsContainer->y(), 263);
    EXPECT_EQ(s->viewCommentsContainer->y(), 263 + s->viewTipsContainer->height() + 10);
}

TEST_F(AssessTest, EmptyReplyKeepsTheBackgroundAndNoChildSendsNothing) {
    answerWith(assessPath(), QVariantList{});
    auto s = show<CSPavoAssessViewController>("CSPavoAssessViewController");
    ASSERT_TRUE(waitForOverlay("没有评价信息"));
    // An empty reply leaves every star view on the background image.
    for (const QString& star : stars(s)) EXPECT_EQ(star, "v2-bg_1.png");
    EXPECT_EQ(s->labDate->text(), "没有评价");

    removeChild();
    const size_t asked = requestsTo(assessPath());
    // With no child, a fresh fetch shows the no-child text and sends nothing.
    s->doGetAssesses();
    EXPECT_EQ(overlay().details, "没有宝宝信息。");
    QTest::qWait(50);
    EXPECT_EQ(requestsTo(assessPath()), asked);
}

// ---------------------------------------------------------------- recipes

class RecipeTest : public SchoolDayPeerTest {
protected:
    std::string cookbookPath() const { return schoolPath() + "/cookbook"; }
    // Scrolls first so the row's cell exists before it is looked up.
    CSPavoRecipeCell* cell(const std::shared_ptr<CSPavoRecipeViewController>& s, int row) {
        s->tableview()->scrollToRowAtIndexPath({0, row});
        return static_cast<CSPavoRecipeCell*>(s->tableview()->cellForRowAtIndexPath({0, row}));
    }
    // The other meals are the breakfast text plus a suffix, so each field can be told apart.
    static QVariantMap day(const QString& breakfast) {
        return {{"breakfast", breakfast}, {"lunch", breakfast + "午"}, {"extra", breakfast + "加"},
                {"dinner", breakfast + "晚"}};
    }
};

// Row 0 is the Monday of the week, and a Sunday begins a new week: Friday or Saturday 10–11
// October give Monday the 6th, and Sunday the 12th gives the 13th. The 23:30 time tests the date
// at a late hour.
TEST(RecipeDates, WeeksStartOnSundayWhateverTheLocale) {
    struct Case {
        QDate today;
        QDate monday;
    } cases[] = {
        {QDate(2014, 10, 10), QDate(2014, 10, 6)},   // Friday
        {QDate(2014, 10, 12), QDate(2014, 10, 13)},  // Sunday: its week starts that day
        {QDate(2014, 10, 11), QDate(2014, 10, 6)},   // Saturday
        {QDate(2014, 11, 1), QDate(2014, 10, 27)},   // across a month
        {QDate(2014, 3, 8), QDate(2014, 3, 3)},
    };
    for (const auto& c : cases) {
        const QDateTime now(c.today, QTime(23, 30));
        // Rows 0 to 4 run Monday to Friday.
        for (int row = 0; row < 5; ++row)
            EXPECT_EQ(CSPavoRecipeViewController::dateOfRow(now, row), c.monday.addDays(row))
                << c.today.toString(Qt::ISODate).toStdString();
    }
}

TEST_F(RecipeTest, TheWeekFillsFiveRowsWithThePhonesDates) {
    auto s = show<CSPavoRecipeViewController>("CSPavoRecipeViewController");
    EXPECT_EQ(overlay().details, "正在获取数据");
    ASSERT_TRUE(waitUntil([&] { return s->currentCookbookInfo() != nullptr; }));
    // Five rows of 320 points each.
    EXPECT_EQ(s->tableview()->numberOfRowsInSection(0), 5);
    EXPECT_EQ(cell(s, 0)->labDate->text(), "星期一 2014-10-06");
    EXPECT_EQ(cell(s, 0)->labBreakfast->text(), "小米粥、鸡蛋饼");
    EXPECT_EQ(cell(s, 0)->labExtra->text(), "苹果");
    EXPECT_EQ(cell(s, 4)->labDate->text(), "星期五 2014-10-10");
    EXPECT_EQ(cell(s, 4)->labDinner->text(), "鸡汤面");
    EXPECT_EQ(s->tableview()->contentHeight(), 5 * 320);
    // The stored module time is the cookbook record's time in seconds.
    EXPECT_DOUBLE_EQ(engine()->preferences()->timestampOfModule(CSPavoModuleRecipe, "c2001"),
                     QDateTime(QDate(2014, 10, 8), QTime(17, 0)).toSecsSinceEpoch());
}

TEST_F(RecipeTest, AMissingDayHasAnEmptyRowOfNoHeight) {
    // A week with no "wed" entry.
    const QVariantMap week{{"mon", day("一")}, {"tue", day("二")}, {"thu", day("四")}, {"fri", day("五")}};
    // Two records, of which only the first is used. Its timestamp of 1000 ms is 1 s.
    answerWith(cookbookPath(), QVariantList{QVariantMap{{"error_code", 0}, {"cookbook_id", 7}, {"timestamp", 1000},
                                                        {"week", week}},
                                            QVariantMap{{"error_code", 0}, {"cookbook_id", 8}, {"timestamp", 2000},
                                                        {"week", QVariantMap{{"wed", day("x")}}}}});
    // A stored time of 0.5 s, older than the record's.
    engine()->preferences()->setTimestamp(0.5, CSPavoModuleRecipe, "c2001");
    auto s = show<CSPavoRecipeViewController>("CSPavoRecipeViewController");
    ASSERT_TRUE(waitUntil([&] { return s->currentCookbookInfo() != nullptr; }));
    EXPECT_EQ(s->currentCookbookInfo()->cookbookId(), 7);  // the first record only
    // Only four rows take height; the missing Wednesday row is 0 tall.
    EXPECT_EQ(s->tableview()->contentHeight(), 4 * 320);
    EXPECT_EQ(s->tableview()->rectForRowAtIndexPath({0, 2}).height(), 0);
    auto* wednesday = cell(s, 2);
    // A zero-height row may yield no cell, so its checks only run when one exists.
    if (wednesday) {
        EXPECT_EQ(wednesday->labBreakfast->text(), "");
        EXPECT_EQ(wednesday->labDinner->text(), "");
    }
    EXPECT_EQ(cell(s, 3)->labBreakfast->text(), "四");
    // Row 3 is Thursday, 9 October.
    EXPECT_EQ(cell(s, 3)->labDate->text(), "星期四 2014-10-09");
    // The stored time (0.5 s) is older than the record's (1 s): replaced.
    EXPECT_DOUBLE_EQ(engine()->preferences()->timestampOfModule(CSPavoModuleRecipe, "c2001"), 1.0);
}

TEST_F(RecipeTest, RefusedAndEmptyRepliesKeepTheWeekShown) {
    auto s = show<CSPavoRecipeViewController>("CSPavoRecipeViewController");
    ASSERT_TRUE(waitUntil([&] { return s->currentCookbookInfo() != nullptr; }));
    const auto shown = s->currentCookbookInfo();
    const double stored = engine()->preferences()->timestampOfModule(CSPavoModuleRecipe, "c2001");

    // Error code 3 is refused. The large timestamp shows that a refused record does not touch the
    // stored time.
    answerWith(cookbookPath(), QVariantList{QVariantMap{{"error_code", 3}, {"timestamp", 1e12}}});
    s->reloadCookbooks();
    ASSERT_TRUE(waitForOverlay("获取数据失败"));
    answerWith(cookbookPath(), QVariantList{});
    s->reloadCookbooks();
    ASSERT_TRUE(waitForOverlay("没有食谱信息"));
    // After the failure and the empty reply, the held cookbook, its five rows and the stored time
    // are all unchanged.
    EXPECT_EQ(s->currentCookbookInfo(), shown);
    EXPECT_EQ(s->tableview()->numberOfRowsInSection(0), 5);
    EXPECT_DOUBLE_EQ(engine()->preferences()->timestampOfModule(CSPavoModuleRecipe, "c2001"), stored);
}

// ---------------------------------------------------------------- schedule

class ScheduleTest : public SchoolDayPeerTest {
protected:
    static QStringList labels(const std::shared_ptr<CSPavoScheduleViewController>& s) {
        // The ten labels, from Monday morning to Friday afternoon.
        QStringList out;
        for (QLabel* l : {s->labMonAm, s->labMonPm, s->labTueAm, s->labTuePm, s->labWedAm, s->labWedPm, s->labThuAm,
                          s->labThuPm, s->labFriAm, s->labFriPm})
            out << l->text();
        return out;
    }
};

TEST_F(ScheduleTest, TheClassScheduleFillsTheTenLabels) {
    auto s = show<CSPavoScheduleViewController>("CSPavoScheduleViewController");
    EXPECT_EQ(overlay().details, "获取信息中...");
    ASSERT_TRUE(waitUntil([&] { return !s->labMonAm->text().isEmpty(); }));
    // The fixture's child is in class 11, so the schedule is fetched from that class's path.
    EXPECT_TRUE(peer->lastRequest(kg::Host::Service, schoolPath() + "/class/11/schedule"));
    EXPECT_EQ(labels(s), (QStringList{"语言：小兔乖乖", "户外游戏", "数学：认识形状", "音乐：拍手歌", "美术：彩泥小动物",
                                      "绘本阅读", "科学：树叶的秘密", "体育：小青蛙跳", "社会：我的家", "自由活动"}));
    // The stored module time is the schedule's time in seconds.
    EXPECT_DOUBLE_EQ(engine()->preferences()->timestampOfModule(CSPavoModuleSchedule, "c2001"),
                     QDateTime(QDate(2014, 10, 5), QTime(18, 0)).toSecsSinceEpoch());
}

TEST_F(ScheduleTest, AMissingThursdayEmptiesItsLabels) {
    useChild("c2004", 12);  // the demo class whose week has no Thursday
    auto s = show<CSPavoScheduleViewController>("CSPavoScheduleViewController");
    ASSERT_TRUE(waitUntil([&] { return !s->labMonAm->text().isEmpty(); }));
    const QStringList shown = labels(s);
    // Thursday's morning and afternoon are indices 6 and 7.
    EXPECT_EQ(shown[6], "");
    EXPECT_EQ(shown[7], "");
    EXPECT_EQ(shown[4], "科学：沉与浮");
    EXPECT_EQ(shown[9], "自由活动");

    // An empty reply keeps the labels; nil empties them all.
    answerWith(schoolPath() + "/class/12/schedule", QVariantList{});
    s->reloadSchedules();
    ASSERT_TRUE(waitForOverlay("没有课程表信息"));
    EXPECT_EQ(labels(s), shown);
    // `nullptr` empties all ten labels.
    s->updateScheduleInfo(nullptr);
    EXPECT_EQ(labels(s), QStringList(10, QString()));
}

TEST_F(ScheduleTest, NoChildSendsNothing) {
    removeChild();
    // The count is taken before showing, so any request the screen made would raise it.
    const size_t before = peer->requests(kg::Host::Service).size();
    auto s = show<CSPavoScheduleViewController>("CSPavoScheduleViewController");
    EXPECT_EQ(overlay().details, "没有宝宝信息。");
    QTest::qWait(50);
    EXPECT_EQ(peer->requests(kg::Host::Service).size(), before);
}

}  // namespace
