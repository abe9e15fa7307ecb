/*
 * Tests the assignment list and the check-in log list on the home screens. Each test shows a
 * controller by its registered name and answers the fake request recorder by hand with
 * `requests->succeed`. It then reads the rows back from the controller's table view.
 * `assignmentJson` builds the records the assignment screen parses from a reply. `record` builds
 * check-in entries that are handed straight to the log list, which sends no request of its own.
 * Row taps are QTest clicks on the table's viewport, and the page they push is read from `top()`.
 */
#include "testing/HomeTestFixture.h"

#include "pavo/home/CSPavoAssignmentViewController.h"
#include "pavo/home/CSPavoCheckinLogListViewController.h"
#include "pavo/home/CSPavoNewsDetailsViewController.h"

#include <pavo/appcore/CSPavoEngine.h>

#include <QTest>

namespace {

using hometest::HomeFixture;

// A milliseconds epoch value; wherever the app stores seconds, the tests divide it by 1000.
constexpr qint64 kT0 = 1409527200000LL;  // 2014-09-01 07:20 local

// The title is the prefix followed by the id, so rows can be matched by id. `icon_url` is added
// only for a non-empty icon, so a test can build rows with and without an attachment.
QVariantMap assignmentJson(qint64 id, qint64 classId, qint64 timestampMs, const QString& icon = {}) {
    QVariantMap m{{"id", id},         {"timestamp", timestampMs}, {"title", QString("作业%1").arg(id)},
                  {"content", "内容"}, {"publisher", "李老师"},    {"class_id", classId}};
    if (!icon.isEmpty()) m.insert("icon_url", icon);
    return m;
}

class AssignmentsTest : public HomeFixture {
protected:
    // Showing the screen starts its first refresh, so `requests->last()` is the list fetch right
    // after this returns.
    std::shared_ptr<CSPavoAssignmentViewController> open() {
        return show<CSPavoAssignmentViewController>("CSPavoAssignmentViewController");
    }
    // Row `row` of section 0. The cast does not check the cell type, so it only works while the
    // table builds `CSPavoNoticeCell` rows.
    CSPavoNoticeCell* cell(const std::shared_ptr<CSPavoAssignmentViewController>& s, int row) {
        return static_cast<CSPavoNoticeCell*>(s->tableview()->cellForRowAtIndexPath({0, row}));
    }
};

TEST_F(AssignmentsTest, RefreshShowsRowsWithSchoolAndClass) {
    auto s = open();
    // The loading text is already up, and exactly one request has gone out before any reply.
    EXPECT_EQ(overlay().details, "正在获取数据");
    ASSERT_EQ(requests->calls.size(), 1u);
    const auto& r = requests->last();
    EXPECT_EQ(r.name(), "reqGetAssignmentsOfKindergarten");
    EXPECT_EQ(r.query("class_id"), "5");
    // A first refresh carries no paging bounds.
    EXPECT_TRUE(r.query("from").isNull());
    EXPECT_TRUE(r.query("most").isNull());
    // The second record belongs to class 9 and is one minute older than the first.
    requests->succeed(requests->last(), QVariantList{assignmentJson(12, 5, kT0, "https://img.example/i.jpg"),
                                                     assignmentJson(11, 9, kT0 - 60000)});
    ASSERT_EQ(s->assignmentInfoList().size(), 2);
    EXPECT_EQ(cell(s, 0)->labTitle->text(), "作业12");
    // The record whose `class_id` matches the requested class (5) gets the class name after the
    // school. The class 9 record shows the school alone.
    EXPECT_EQ(cell(s, 0)->labDate->text(), "2014-09-01 07:20 来自:阳光幼儿园 大一班");
    EXPECT_EQ(cell(s, 1)->labDate->text(), "2014-09-01 07:19 来自:阳光幼儿园");
    // The attachment URL gets a suffix that asks the image service for a 50×50 thumbnail.
    EXPECT_EQ(cell(s, 0)->imgAttachment->imageSource(), "https://img.example/i.jpg?imageView2/0/w/50/h/50");
    EXPECT_EQ(cell(s, 0)->imgIcon->imageSource(), "icon-assignment.png");
    EXPECT_TRUE(cell(s, 0)->labPublisher->text().isEmpty());
}

TEST_F(AssignmentsTest, ModuleTimeIsWrittenOnlyForNewerAssignments) {
    // The stored module time is one second after `kT0`, in seconds, under the key "c7".
    engine()->preferences()->setTimestamp((kT0 + 1000) / 1000.0, CSPavoModuleAssignment, "c7");
    auto s = open();
    requests->succeed(requests->last(), QVariantList{assignmentJson(12, 5, kT0)});
    // The reply's newest time (`kT0`) is older than the stored one, so the stored value is left as
    // it was.
    EXPECT_DOUBLE_EQ(engine()->preferences()->timestampOfModule(CSPavoModuleAssignment, "c7"), (kT0 + 1000) / 1000.0);
    s->reloadAssignmentList();
    requests->succeed(requests->last(), QVariantList{assignmentJson(13, 5, kT0 + 7000)});
    // `kT0 + 7000` ms is newer than the stored time, so it replaces it as seconds.
    EXPECT_DOUBLE_EQ(engine()->preferences()->timestampOfModule(CSPavoModuleAssignment, "c7"), (kT0 + 7000) / 1000.0);
}

TEST_F(AssignmentsTest, EmptyRepliesAndLoadMore) {
    auto s = open();
    requests->succeed(requests->last(), QVariantList{});
    EXPECT_EQ(overlay().details, "没有亲子作业信息");
    s->tableview()->triggerLoadMore();  // empty list: a refresh
    settle();
    // The load-more fell back to a plain refresh, so the request has no `from` and the table never
    // entered its load-more state.
    EXPECT_TRUE(requests->last().query("from").isNull());
    EXPECT_FALSE(s->tableview()->pullTableIsLoadingMore());
    requests->succeed(requests->last(), QVariantList{assignmentJson(12, 5, kT0), assignmentJson(10, 5, kT0)});

    // With ids 12 and 10 held, load-more asks for ids from 1 up to the smallest held id (10), at
    // most 25 of them.
    s->tableview()->triggerLoadMore();
    settle();
    EXPECT_EQ(requests->last().query("from"), "1");
    EXPECT_EQ(requests->last().query("to"), "10");
    EXPECT_EQ(requests->last().query("most"), "25");
    requests->succeed(requests->last(), QVariantList{assignmentJson(9, 5, kT0)});
    // The older record is appended after the two held ones.
    EXPECT_EQ(s->assignmentInfoList().size(), 3);
    s->tableview()->triggerLoadMore();
    settle();
    // An empty load-more reply shows the "no more" text, keeps all three rows and ends the
    // load-more state.
    requests->succeed(requests->last(), QVariantList{});
    EXPECT_EQ(overlay().details, "没有更多消息");
    EXPECT_EQ(s->assignmentInfoList().size(), 3);
    EXPECT_FALSE(s->tableview()->pullTableIsLoadingMore());
}

TEST_F(AssignmentsTest, WithoutAChildNothingIsSent) {
    // With no child there is no class to ask for, so the screen shows the no-child text instead of
    // sending a request.
    removeChild();
    auto s = open();
    EXPECT_TRUE(requests->calls.empty());
    EXPECT_EQ(overlay().details, "没有宝宝信息。");
}

TEST_F(AssignmentsTest, ARowOpensTheDetailPage) {
    auto s = open();
    requests->succeed(requests->last(), QVariantList{assignmentJson(12, 5, kT0)});
    // The click at (150, 50) in viewport coordinates lands on the only row.
    QTest::mouseClick(s->tableview()->viewport(), Qt::LeftButton, {}, QPoint(150, 50));
    auto page = std::dynamic_pointer_cast<CSPavoNewsDetailsViewController>(top());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), "作业内容");
    // The detail page is given the same record the list holds at row 0.
    EXPECT_EQ(page->assignmentInfo(), s->assignmentInfoList().at(0));
    EXPECT_TRUE(page->webView()->toPlainText().contains("作业12"));
}

class CheckinListTest : public HomeFixture {
protected:
    // Builds a check-in entry of the given notice type at `kT0`, converted to seconds, with an
    // optional photo URL.
    static std::shared_ptr<CSPavoCheckInOutLogInfo> record(qint64 type, const QString& url = {}) {
        auto r = std::make_shared<CSPavoCheckInOutLogInfo>();
        r->setNoticeType(type);
        r->setTimestamp(kT0 / 1000.0);
        r->setParentName("王芳");
        r->setRecordUrl(url);
        return r;
    }
    CSPavoCheckinLogTableViewCell* cell(const std::shared_ptr<CSPavoCheckinLogListViewController>& s, int row) {
        return static_cast<CSPavoCheckinLogTableViewCell*>(s->tableview()->cellForRowAtIndexPath({0, row}));
    }
};

TEST_F(CheckinListTest, RowsTellWhatHappened) {
    auto s = show<CSPavoCheckinLogListViewController>("CSPavoCheckinLogListViewController");
    // Notice types 12, 1 and 7; only the first has a photo.
    s->setCheckInOutLogInfoList({record(12, "https://img.example/s.jpg"), record(1), record(7)});
    // The log list only shows what it is handed and fetches nothing.
    EXPECT_TRUE(requests->calls.empty());
    ASSERT_TRUE(cell(s, 0));
    EXPECT_EQ(cell(s, 0)->labTitle->text(), "王芳家长，您好：");
    // Type 12 reads as boarding the bus, type 1 as arriving with the parent's name, and the
    // unknown type 7 falls back to a generic text that shows the raw type number.
    EXPECT_EQ(cell(s, 0)->labDesc->text(), "【阳光幼儿园】幼儿园提醒您，您的宝宝 小明 已于 2014-09-01 07:20:00 刷卡坐上校车。");
    // The date label keeps only hours and minutes.
    EXPECT_EQ(cell(s, 0)->labDate->text(), "07:20");
    EXPECT_EQ(cell(s, 0)->imgPhoto->imageSource(), "https://img.example/s.jpg?imageView2/0/w/50/h/50");
    EXPECT_EQ(cell(s, 1)->labDesc->text(),
              "【阳光幼儿园】幼儿园提醒您，您的宝宝 小明 已于 2014-09-01 07:20:00  由 王芳 刷卡入园。");
    // A row without a photo URL shows the placeholder image.
    EXPECT_EQ(cell(s, 1)->imgPhoto->imageSource(), "img-placeholder.png");
    EXPECT_EQ(cell(s, 2)->labDesc->text(), "【阳光幼儿园】幼儿园提醒您，您的宝宝 小明 已于 2014-09-01 07:20:00 刷卡(type=7)。");

    s->setCheckInOutLogInfoList({record(0)});  // redrawn at once
    EXPECT_EQ(s->tableview()->numberOfRowsInSection(0), 1);
    // Type 0 reads as leaving with the parent's name.
    EXPECT_TRUE(cell(s, 0)->labDesc->text().endsWith("由 王芳 刷卡离园。"));
}

TEST_F(CheckinListTest, ARowOpensTheDetailPage) {
    auto s = show<CSPavoCheckinLogListViewController>("CSPavoCheckinLogListViewController");
    s->setCheckInOutLogInfoList({record(13)});
    QTest::mouseClick(s->tableview()->viewport(), Qt::LeftButton, {}, QPoint(150, 30));
    auto page = std::dynamic_pointer_cast<CSPavoNewsDetailsViewController>(top());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), "刷卡信息");
    // On the detail page, type 13 reads as leaving the bus.
    EXPECT_TRUE(page->webView()->toPlainText().contains("刷卡离开校车。"));
}

}  // namespace
