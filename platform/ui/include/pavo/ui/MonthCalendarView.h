// A month calendar drawn by hand: a header with the month title and two
// arrows, weekday names, and a Monday-first grid of day cells (46 points high,
// W / 7 wide). Days can be marked with a short red bar or with two lines of
// text under the number. Months switch with a 0.35 s sliding transition made
// from two snapshots of the grid; a tap on a day reports it to the delegate.
//
// W is the key window's width when the view is made (the phone's width);
// every view made later recomputes the shared W and C. Main thread only.
#pragma once

#include "pavo/ui/FrameAnimation.h"

#include <QColor>
#include <QDate>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace ui {

class MonthCalendarView;

// The text lines of one marked day. The view draws tips1 and tips2; the
// other two are for its users.
struct CalendarTipsInfo {
    QString tips1, tips2, tips3, tips4;
};

class MonthCalendarViewDelegate {
public:
    virtual ~MonthCalendarViewDelegate() = default;
    // calendarView:switchedToMonth:targetHeight:animated:
    virtual void calendarViewSwitchedToMonthTargetHeightAnimated(MonthCalendarView* view, int month,
                                                                 float targetHeight, bool animated) {
        Q_UNUSED(view);
        Q_UNUSED(month);
        Q_UNUSED(targetHeight);
        Q_UNUSED(animated);
    }
    // calendarView:dateSelected:
    virtual void calendarViewDateSelected(MonthCalendarView* view, const QDate& date) {
        Q_UNUSED(view);
        Q_UNUSED(date);
    }
};

class MonthCalendarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 60;
    static constexpr int kRowHeight = 46;
    static constexpr double kTransitionSeconds = 0.35;

    // Recomputes W and C, then shows today's month 0.1 s later (reset).
    explicit MonthCalendarView(QWidget* parent = nullptr);
    ~MonthCalendarView() override;

    // The shared geometry: window width W and day-cell width C = W / 7 - 2.
    static double viewWidth();
    static double cellWidth();
    // Rows and height of the month holding `month`: the first day's weekday
    // f (1 Monday .. 7 Sunday), ceil((days + f - 1) / 7) rows, rows * 46 + 61.
    static int firstWeekday(const QDate& month);
    static int rowsOfMonth(const QDate& month);
    static float heightOfMonth(const QDate& month);

    MonthCalendarViewDelegate* delegate() const { return delegate_; }
    void setDelegate(MonthCalendarViewDelegate* delegate) { delegate_ = delegate; }

    QDate currentMonth() const { return currentMonth_; }
    QLabel* labelCurrentMonth() const { return labelCurrentMonth_; }
    float calendarHeight() const { return heightOfMonth(currentMonth_); }
    bool isAnimating() const { return isAnimating_; }
    std::optional<QDate> selectedDate() const { return selectedDate_; }
    const QVariantList& markedDates() const { return markedDates_; }
    const QList<QColor>& markedColors() const { return markedColors_; }
    const QList<CalendarTipsInfo>& markedTips() const { return markedTips_; }

    void reset();
    void updateSize();
    // Days are day numbers of the shown month (int) or dates (their day).
    void markDates(const QVariantList& dates);
    void markDates(const QVariantList& dates, const QList<QColor>& withColors);
    void markDates(const QVariantList& dates, const QList<CalendarTipsInfo>& withTips);
    // Day n of the shown month; 0 and below, or past the month's end, roll
    // into the neighbouring month (which the view then slides to).
    void selectDate(int day);
    void showNextMonth();
    void showPreviousMonth();
    // The grid without the header, as an image (W x rows * 46 + 1).
    QPixmap drawCurrentState();

    // The cell index k of a point in the grid, or -1 in the header.
    static int cellIndexAt(const QPointF& point);
    // Runs a running transition to its end (for callers that must not wait).
    void finishTransition() { animation_.finish(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void switchMonth(int delta);
    void layoutTitle();
    void paintCalendar(QPainter& p, bool withHeader);

    MonthCalendarViewDelegate* delegate_ = nullptr;
    QDate currentMonth_;
    QPointer<QLabel> labelCurrentMonth_;
    bool isAnimating_ = false;
    bool prepAnimationPreviousMonth_ = false;
    bool prepAnimationNextMonth_ = false;
    QPointer<QLabel> animationView_A;
    QPointer<QLabel> animationView_B;
    QPointer<QWidget> animationHolder_;
    QVariantList markedDates_;
    QList<QColor> markedColors_;
    QList<CalendarTipsInfo> markedTips_;
    std::optional<QDate> selectedDate_;
    FrameAnimation animation_;
};

}  // namespace ui
