/*
 * Drives MonthCalendarView through its static geometry, taps and drawing. A Recorder delegate
 * turns each callback into a line of text, so tests compare whole event sequences. The fixture
 * fixes the virtual clock on the day the tests take as today, and lets 0.1 s pass so the first
 * reset has run. Grid positions follow the rule cell = day + f - 2, where f is the month's first
 * weekday with Monday as 1 and Sunday as 7. Colours are read from grabs of the widget.
 */
#include "pavo/ui/MonthCalendarView.h"
#include "pavo/ui/Window.h"

#include <pavo/foundation/VirtualClock.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

namespace {

struct Recorder : ui::MonthCalendarViewDelegate {
    void calendarViewSwitchedToMonthTargetHeightAnimated(ui::MonthCalendarView*, int month, float height,
                                                         bool animated) override {
        // QString::arg drops a zero fraction, so a height shows as 291.
        events << QStringLiteral("month %1 %2 %3").arg(month).arg(height).arg(animated ? "animated" : "at once");
    }
    void calendarViewDateSelected(ui::MonthCalendarView*, const QDate& date) override {
        events << QStringLiteral("date ") + date.toString(Qt::ISODate);
    }
    QStringList events;
};

class CalendarTest : public ::testing::Test {
protected:
    // Today is Friday 2014-10-10; October 2014 starts on a Wednesday (f = 3).
    CalendarTest() : clock(QDateTime(QDate(2014, 10, 10), QTime(9, 30))) {
        window.show();
        calendar = new ui::MonthCalendarView(&window);
        calendar->setDelegate(&recorder);
        calendar->show();
        clock->advance(0.1);  // the first reset
    }
    void tapAt(QPointF p) { QTest::mouseClick(calendar, Qt::LeftButton, {}, p.toPoint()); }
    // The centre of cell k of the grid.
    QPointF cellCentre(int k) {
        // Each column is the cell width plus a 2 px gap; the grid starts 60 px down, below the
        // header, and each row is 46 px high.
        const double col = ui::MonthCalendarView::cellWidth() + 2;
        return {(k % 7) * col + col / 2, 60 + (k / 7) * 46 + 23.0};
    }
    QColor pixel(QPointF p) { return calendar->grab().toImage().pixelColor(p.toPoint()); }

    pavo::ScopedVirtualClock clock;
    ui::Window window;
    ui::MonthCalendarView* calendar = nullptr;
    Recorder recorder;
};

TEST(CalendarGeometry, RowsAndHeightFollowTheFirstWeekday) {
    struct Case {
        QDate month;
        int f, rows;
        float height;
    } cases[] = {
        {QDate(2014, 6, 1), 7, 6, 337},   // 30 days from a Sunday
        {QDate(2010, 2, 1), 1, 4, 245},   // February of a common year from a Monday
        {QDate(2012, 2, 29), 3, 5, 291},  // leap February from a Wednesday
        {QDate(2014, 8, 31), 5, 5, 291},  // 31 days from a Friday
        {QDate(2014, 3, 31), 6, 6, 337},  // 31 days from a Saturday
        {QDate(2014, 9, 15), 1, 5, 291},
    };
    for (const auto& c : cases) {
        // The cases agree with rows = ceil((days + f - 1) / 7) and height = 61 + 46 × rows: 30
        // days from a Sunday need 36 cells, so 6 rows and 61 + 276 = 337. Any day of a month
        // stands for that month.
        EXPECT_EQ(ui::MonthCalendarView::firstWeekday(c.month), c.f) << c.month.toString().toStdString();
        EXPECT_EQ(ui::MonthCalendarView::rowsOfMonth(c.month), c.rows) << c.month.toString().toStdString();
        EXPECT_FLOAT_EQ(ui::MonthCalendarView::heightOfMonth(c.month), c.height);
    }
}

TEST_F(CalendarTest, CellsFollowTheWindowWidth) {
    EXPECT_DOUBLE_EQ(ui::MonthCalendarView::viewWidth(), 375);
    // The seven columns and their gaps fill the 375 px width: (375 - 7 × 2) / 7 = 51.571, so a
    // column spans 53.571 px. That puts x = 53.5 in cell 0 and x = 53.6 in cell 1.
    EXPECT_NEAR(ui::MonthCalendarView::cellWidth(), 51.571, 0.001);
    EXPECT_EQ(calendar->width(), 375);
    EXPECT_EQ(ui::MonthCalendarView::cellIndexAt({53.5, 61}), 0);
    EXPECT_EQ(ui::MonthCalendarView::cellIndexAt({53.6, 61}), 1);
    // x = 374 is column 6 and y = 153 is row 2, so the cell is 2 × 7 + 6 = 20; y = 60 is the
    // grid's top edge and counts as outside.
    EXPECT_EQ(ui::MonthCalendarView::cellIndexAt({374, 60 + 46 * 2 + 1}), 20);
    EXPECT_EQ(ui::MonthCalendarView::cellIndexAt({10, 60}), -1);
}

TEST_F(CalendarTest, StartsOnTodaysMonthAndSaysSoOnce) {
    // Exactly one report, not animated, with the five-row height of 291.
    EXPECT_EQ(recorder.events, QStringList{"month 10 291 at once"});
    EXPECT_EQ(calendar->currentMonth(), QDate(2014, 10, 10));
    EXPECT_EQ(calendar->height(), 291);
    EXPECT_EQ(calendar->labelCurrentMonth()->text(), "十月 2014");
    // Today's cell (10 + 3 - 2 = 11) is filled dark.
    EXPECT_EQ(pixel(cellCentre(11) + QPointF(-20, 15)), QColor(0x38, 0x38, 0x38));
    // The next cell keeps the light background, so only today's cell has the dark fill.
    EXPECT_EQ(pixel(cellCentre(12) + QPointF(-20, 15)), QColor(0xF3, 0xF3, 0xF3));
}

TEST_F(CalendarTest, GreyDayOfThePreviousMonthSlidesBackThenReportsTheDate) {
    recorder.events.clear();
    tapAt(cellCentre(1));  // the grey 30 of September
    // With f = 3, cell 1 is day 0, the previous month's last day; the month switch is reported
    // before the date.
    EXPECT_EQ(recorder.events, (QStringList{"month 9 291 animated", "date 2014-09-30"}));
    EXPECT_TRUE(calendar->isAnimating());
    EXPECT_EQ(calendar->selectedDate(), QDate(2014, 9, 30));
    EXPECT_EQ(calendar->currentMonth().month(), 9);
    // 0.35 s is enough for the slide to finish.
    clock->advance(0.35);
    EXPECT_FALSE(calendar->isAnimating());
    EXPECT_TRUE(calendar->findChildren<QLabel*>().size() == 1);  // only the title is left
    // September 2014 starts on a Monday: the 30th is cell 29, drawn selected.
    EXPECT_EQ(pixel(cellCentre(29) + QPointF(-20, 15)), QColor(0x00, 0x6D, 0xBC));
}

TEST_F(CalendarTest, DayOfTheShownMonthReportsWithoutASwitch) {
    recorder.events.clear();
    // Day 21 is cell 21 + 3 - 2 = 22, inside the shown month, so only the date is reported.
    tapAt(cellCentre(2 + 20));  // the 21st
    EXPECT_EQ(recorder.events, QStringList{"date 2014-10-21"});
    EXPECT_FALSE(calendar->isAnimating());
    // Cell 34 is day 33, the 2nd of the next month, which slides forward before the date is
    // reported.
    tapAt(cellCentre(34));  // the grey 2 of November
    EXPECT_EQ(recorder.events.mid(1), (QStringList{"month 11 291 animated", "date 2014-11-02"}));
}

TEST_F(CalendarTest, TwoQuickTapsOnTheRightArrowSwitchOneMonth) {
    recorder.events.clear();
    const QPointF arrow(calendar->width() - 25, 24);
    tapAt(arrow);
    // The second tap comes 0.2 s in, while the first slide is still running, and is ignored: one
    // switch, one report.
    clock->advance(0.2);
    tapAt(arrow);
    clock->advance(0.2);
    EXPECT_EQ(calendar->currentMonth().month(), 11);
    EXPECT_EQ(recorder.events, QStringList{"month 11 291 animated"});
    tapAt(arrow);
    // The next month's 31 days start on a Monday and fill 5 rows, so the height stays 291.
    clock->advance(0.35);
    EXPECT_EQ(calendar->currentMonth().month(), 12);
    EXPECT_EQ(calendar->height(), 291);
    // The left arrow sits at x = 25 in the same header row.
    tapAt({25, 24});
    clock->advance(0.35);
    EXPECT_EQ(calendar->currentMonth().month(), 11);
}

TEST_F(CalendarTest, TitleTapReturnsToTodayWithoutTransitionAndClearsMarks) {
    calendar->showNextMonth();
    calendar->showNextMonth();  // refused: still sliding
    clock->advance(0.35);
    calendar->markDates({3, 4});
    recorder.events.clear();
    // The title tap goes back to today's month with no slide, reported as not animated, and drops
    // the marks set after the switch.
    tapAt(calendar->labelCurrentMonth()->geometry().center());
    EXPECT_EQ(recorder.events, QStringList{"month 10 291 at once"});
    EXPECT_FALSE(calendar->isAnimating());
    EXPECT_TRUE(calendar->markedDates().isEmpty());
    EXPECT_TRUE(calendar->markedColors().isEmpty());
}

TEST_F(CalendarTest, MarksDrawBarsOrTipsAndTodaysInWhite) {
    // Days may be given as day numbers or as dates; each marked day gets a colour.
    calendar->markDates({QVariant(3), QVariant(QDate(2014, 10, 20))});
    ASSERT_EQ(calendar->markedColors().size(), 2);
    // Day 3 is cell 3 + f - 2 = 4 (column 4, row 0): its bar starts at x0 = 4 * (C + 2) + 7, y0 = 98.
    const double col = ui::MonthCalendarView::cellWidth() + 2;
    // 16 px into the bar of day 3, which starts at x0 = floor(4 × 53.571 + 7) = 221, the pixel is
    // strongly red.
    const QColor red = pixel({std::floor(4 * col + 7) + 16, 98});
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 100);
    // Tips instead of bars: today's (10th, cell 11) in white over the dark fill.
    calendar->markDates({QVariant(10)}, QList<ui::CalendarTipsInfo>{{"08:02", "16:35", "", ""}});
    const QImage img = calendar->grab().toImage();
    const double x0 = std::floor(4 * col + 7), y0 = 46 + 98;
    int white = 0;
    for (int x = int(x0) + 3; x < int(x0) + 35; ++x)
        for (int y = int(y0) - 10; y < int(y0) + 5; ++y)
            if (img.pixelColor(x, y).lightness() > 200) ++white;
    // More than ten light pixels in the 32 × 15 box over the dark cell show that the tip text is
    // drawn in white.
    EXPECT_GT(white, 10);
    // Setting tips replaces the bar colours.
    EXPECT_TRUE(calendar->markedColors().isEmpty());
    // A month switch drops the days.
    calendar->showPreviousMonth();
    EXPECT_TRUE(calendar->markedDates().isEmpty());
}

TEST_F(CalendarTest, SnapshotsAreTheGridWithoutTheHeader) {
    const QPixmap grid = calendar->drawCurrentState();
    // The snapshot holds only the grid: five rows of 46 px plus one, with no header, so its
    // top-left pixel is the light grid background.
    EXPECT_EQ(grid.size(), QSize(375, 5 * 46 + 1));
    EXPECT_EQ(grid.toImage().pixelColor(5, 5), QColor(0xF3, 0xF3, 0xF3));
}

}  // namespace
