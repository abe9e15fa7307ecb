// The card-swipe screen against the kindergarten service: the month fetch,
// the day slots and their tips, today's lines, the day list and re-fetches.
#include "testing/SchoolDayPeerFixture.h"

#include "pavo/home/CSPavoCheckinViewController.h"

#include <pavo/appcore/CSPavoPreferences.h>

#include <QRegularExpression>

namespace {

using hometest::SchoolDayPeerTest;
namespace kg = peers::kindergarten;

// Fetches the month of the fixture's fixed current time. `oct` builds local times in October 2014
// for hand-made replies.
class CheckinTest : public SchoolDayPeerTest {
protected:
    std::string logPath() const { return schoolPath() + "/child/c2001/dailylog"; }
    std::shared_ptr<CSPavoCheckinViewController> open() {
        auto s = show<CSPavoCheckinViewController>("CSPavoCheckinViewController");
        clock->advance(0.1);  // the calendar's first reset asks for the month
        return s;
    }
    // One log entry for child c2001 of the given notice type, with its timestamp in milliseconds.
    static QVariantMap swipe(const QDateTime& at, int type) {
        return {{"timestamp", at.toMSecsSinceEpoch()}, {"notice_type", type},    {"child_id", "c2001"},
                {"pushid", "p"},                       {"record_url", ""},        {"parent_name", "王丽"},
                {"device", 1}};
    }
    static QDateTime oct(int day, int h, int m) { return QDateTime(QDate(2014, 10, day), QTime(h, m)); }
    QVariantList markedDays(const std::shared_ptr<CSPavoCheckinViewController>& s) {
        return s->calendarView()->markedDates();
    }
    void tapDay(const std::shared_ptr<CSPavoCheckinViewController>& s, int day) {
        // `k` is the zero-based grid cell: day 1 falls in cell `firstWeekday − 1`, and day 0 one
        // cell earlier, in the neighbouring month. The click goes to the centre of column `k % 7`
        // and row `k / 7`, with columns `cellWidth + 2` wide and rows 46 tall under a 60-point top
        // band. For example, `firstWeekday` 1 and day 9 give k = 8, which is column 1, row 1, at y
        // = 60 + 46 + 23 = 129.
        const int k = day + CSPavoCalendarView::firstWeekday(s->calendarView()->currentMonth()) - 2;
        const double col = CSPavoCalendarView::cellWidth() + 2;
        QTest::mouseClick(s->calendarView(), Qt::LeftButton, {},
                          QPoint(int((k % 7) * col + col / 2), 60 + (k / 7) * 46 + 23));
    }
};

TEST_F(CheckinTest, TheMonthsDotsAreThePeersSwipeDays) {
    auto s = open();
    EXPECT_EQ(overlay().details, "正在获取签到信息...");
    ASSERT_TRUE(waitUntil([&] { return !s->checkInOutLogInfos().isEmpty(); }));
    const auto asked = peer->lastRequest(kg::Host::Service, logPath());
    ASSERT_TRUE(asked);
    // The request spans 1 October to 1 November at local midnight, in milliseconds, with a cap of
    // 999 entries.
    EXPECT_EQ(asked->queryValue("from"), std::to_string(ms(QDateTime(QDate(2014, 10, 1), QTime(0, 0)))));
    EXPECT_EQ(asked->queryValue("to"), std::to_string(ms(QDateTime(QDate(2014, 11, 1), QTime(0, 0)))));
    EXPECT_EQ(asked->queryValue("most"), "999");

    // The demo child swipes in and out every weekday; Friday the 10th has no departure yet.
    EXPECT_EQ(markedDays(s), (QVariantList{1, 2, 3, 6, 7, 8, 9, 10}));
    const auto& tips = s->calendarView()->markedTips();
    ASSERT_EQ(tips.size(), 8);
    // Arrivals fall at 07:xx or 08:xx, and departures between 16:30 and 16:49.
    const QRegularExpression morning("^0[78]:\\d\\d$"), afternoon("^16:[34]\\d$");
    EXPECT_TRUE(morning.match(tips[0].tips1).hasMatch()) << tips[0].tips1.toStdString();
    EXPECT_TRUE(afternoon.match(tips[0].tips2).hasMatch()) << tips[0].tips2.toStdString();
    // The last marked day, the 10th, is today: its arrival fills the today line and its departure
    // is missing.
    EXPECT_EQ(tips[7].tips2, "未签退");
    EXPECT_EQ(s->labCheckIn()->text(), "签到入园时间: " + tips[7].tips1);
    EXPECT_EQ(s->labCheckOut()->text(), "签退离园时间: 未签退");

    // The stored module time is the newest record's time in seconds, and no record lies after
    // `fixedNow`.
    double newest = 0;
    for (const auto& r : s->checkInOutLogInfos()) newest = std::max(newest, r->timestamp());
    EXPECT_DOUBLE_EQ(engine()->preferences()->timestampOfModule(CSPavoModuleCheckin, "c2001"), newest);
    EXPECT_LE(newest, ms(fixedNow()) / 1000.0);
}

TEST_F(CheckinTest, SlotsFollowTheLatestArrivalAndBusOnlyDaysReadAsMissing) {
    answerWith(logPath(), QVariantList{
                              swipe(oct(9, 17, 0), 1),   // the latest arrival wins ...
                              swipe(oct(9, 7, 50), 1),
                              swipe(oct(9, 16, 30), 0),  // ... and clears this departure
                              swipe(oct(8, 7, 20), 10),  // bus only
                              swipe(oct(7, 12, 0), 5),   // another type only: not marked
                              swipe(oct(10, 8, 0), 5),   // today, another type only
                          });
    auto s = open();
    ASSERT_TRUE(waitUntil([&] { return s->checkInOutLogInfos().size() == 6; }));
    // Only days with an arrival, a departure or a bus swipe are marked. The 7th and the 10th hold
    // only type 5, so they are not.
    EXPECT_EQ(markedDays(s), (QVariantList{8, 9}));
    const auto& tips = s->calendarView()->markedTips();
    ASSERT_EQ(tips.size(), 2);
    // The 8th has only a type 10 swipe: its bus-boarding slot shows 07:20, and the other three
    // slots show their missing texts.
    EXPECT_EQ(tips[0].tips1, "未签到");
    EXPECT_EQ(tips[0].tips2, "未签退");
    EXPECT_EQ(tips[0].tips3, "07:20");
    EXPECT_EQ(tips[0].tips4, "未下车");
    // On the 9th the latest arrival is 17:00. The 16:30 departure comes before it, so the
    // departure slot reads as missing.
    EXPECT_EQ(tips[1].tips1, "17:00");
    EXPECT_EQ(tips[1].tips2, "未签退");
    EXPECT_EQ(tips[1].tips3, "未上车");
    // Today's slot holds no line: it reads like any missing time.
    EXPECT_EQ(s->labCheckIn()->text(), "签到入园时间: 未签到");
    EXPECT_EQ(s->labCheckOut()->text(), "签退离园时间: 未签退");
}

TEST_F(CheckinTest, NoSwipeTodaySaysSo) {
    answerWith(logPath(), QVariantList{swipe(oct(9, 8, 1), 1), swipe(oct(9, 16, 2), 0)});
    auto s = open();
    ASSERT_TRUE(waitUntil([&] { return s->checkInOutLogInfos().size() == 2; }));
    // With no swipe on the 10th, one line says so and the checkout line is empty.
    EXPECT_EQ(s->labCheckIn()->text(), "今天没有刷卡记录");
    EXPECT_EQ(s->labCheckOut()->text(), "");
    EXPECT_EQ(s->calendarView()->markedTips().at(0).tips2, "16:02");
}

TEST_F(CheckinTest, TheSameMonthOfAnotherYearShowsNoTodayLines) {
    auto s = open();
    ASSERT_TRUE(waitUntil([&] { return !s->checkInOutLogInfos().isEmpty(); }));
    // Every later fetch of the log path gets this single 2013 swipe.
    answerWith(logPath(), QVariantList{swipe(QDateTime(QDate(2013, 10, 10), QTime(8, 0)), 1)});
    // Twelve previous-month steps, each with 0.35 s on the clock, bring the calendar back to
    // October 2013.
    for (int i = 0; i < 12; ++i) {
        s->calendarView()->showPreviousMonth();
        clock->advance(0.35);
    }
    ASSERT_EQ(s->calendarView()->currentMonth().year(), 2013);
    ASSERT_EQ(s->calendarView()->currentMonth().month(), 10);
    ASSERT_TRUE(waitUntil([&] { return s->checkInOutLogInfos().size() == 1; }));
    EXPECT_EQ(markedDays(s), QVariantList{10});
    // The month number matches today's, but the year does not, so both today lines stay empty.
    EXPECT_EQ(s->labCheckIn()->text(), "");
    EXPECT_EQ(s->labCheckOut()->text(), "");
    // The months were asked for at once; the service may log them in any order.
    const std::string from = std::to_string(ms(QDateTime(QDate(2013, 10, 1), QTime(0, 0))));
    EXPECT_TRUE(waitUntil([&] {
        // All requests are searched rather than only the last one, because the months may be
        // logged in any order.
        for (const auto& r : peer->requests(kg::Host::Service))
            if (r.path == logPath() && r.queryValue("from") == from) return true;
        return false;
    }));
}

TEST_F(CheckinTest, AMarkedDayOpensItsSwipesInReplyOrder) {
    const QVariantList reply{swipe(oct(9, 16, 30), 0), swipe(oct(8, 8, 0), 1), swipe(oct(9, 7, 50), 1),
                             swipe(oct(9, 17, 0), 1)};
    answerWith(logPath(), reply);
    auto s = open();
    ASSERT_TRUE(waitUntil([&] { return s->checkInOutLogInfos().size() == 4; }));
    tapDay(s, 20);  // unmarked: nothing opens
    // Day 20 has no swipes, so nothing is pushed and the check-in screen stays on top.
    EXPECT_EQ(top(), s);
    tapDay(s, 9);
    auto list = std::dynamic_pointer_cast<CSPavoCheckinLogListViewController>(top());
    ASSERT_TRUE(list);
    // The 9th's three swipes keep reply order: the type 0 departure first and the 17:00 arrival
    // last, with timestamps in seconds.
    ASSERT_EQ(list->checkInOutLogInfoList().size(), 3);
    EXPECT_EQ(list->checkInOutLogInfoList()[0]->noticeType(), 0);
    EXPECT_DOUBLE_EQ(list->checkInOutLogInfoList()[2]->timestamp(), oct(9, 17, 0).toSecsSinceEpoch());
}

TEST_F(CheckinTest, ADayOfTheNeighbourMonthNeverOpensTheHeldMonthsDay) {
    // October holds a swipe on the 30th; the grey 30 of September is tapped.
    answerWith(logPath(), QVariantList{swipe(oct(30, 8, 0), 1)}, 200, 1);
    auto s = open();
    ASSERT_TRUE(waitUntil([&] { return s->checkInOutLogInfos().size() == 1; }));
    // Day 0 is the grey 30 September cell. Tapping it turns the calendar to September and does not
    // open the held October 30th.
    tapDay(s, 0);  // the day before the 1st: September 30
    EXPECT_EQ(top(), s);
    EXPECT_EQ(s->calendarView()->currentMonth().month(), 9);
}

TEST_F(CheckinTest, ARaisedBadgeFetchesTheMonthAgain) {
    auto s = open();
    ASSERT_TRUE(waitUntil([&] { return requestsTo(logPath()) == 1 && !s->checkInOutLogInfos().isEmpty(); }));
    engine()->setBadgeOfCheckin(0);
    // A badge rising from 0 to 2 triggers one more month fetch.
    engine()->setBadgeOfCheckin(2);
    ASSERT_TRUE(waitUntil([&] { return requestsTo(logPath()) == 2; }));
    EXPECT_EQ(engine()->badgeOfCheckin(), 2);  // the screen leaves the badge alone
}

TEST_F(CheckinTest, FailuresAndAMissingChildKeepTheMarks) {
    auto s = open();
    ASSERT_TRUE(waitUntil([&] { return !s->checkInOutLogInfos().isEmpty(); }));
    const QVariantList before = markedDays(s);
    answerWithText(logPath(), 500, "<html>oops</html>");
    s->reloadCheckInOutLogs();
    // The 500 ends in a text overlay whose message differs from the loading text.
    ASSERT_TRUE(waitUntil([&] { return overlay().mode == CSProgressOverlay::Mode::Text && overlay().details != "正在获取签到信息..."; }));
    EXPECT_FALSE(overlay().details.isEmpty());
    // The failed fetch leaves the marked days as they were.
    EXPECT_EQ(markedDays(s), before);

    removeChild();
    const size_t asked = requestsTo(logPath());
    s->reloadCheckInOutLogs();
    // With no child, the no-child text shows at once and the marks stay.
    EXPECT_EQ(overlay().details, "没有宝宝信息。");
    EXPECT_EQ(markedDays(s), before);
    QTest::qWait(50);
    // After 50 ms no further request has reached the peer.
    EXPECT_EQ(requestsTo(logPath()), asked);
}

}  // namespace
