/*
 * Draws a one-month calendar: a header with two arrow triangles, a localized month title and
 * weekday names, then a Monday-first grid whose leading and trailing cells show days of the
 * neighbour months. The width comes from the key window when a calendar is built and is stored in
 * file-level values shared by every instance. A month switch paints the old and new grid into
 * pixmaps and slides them past each other inside a temporary holder, which is deleted when the
 * animation ends; the delegate hears the new month and height before the slide starts. Clicks on
 * the grid select a date, clicks on the arrows switch month, and a click on the title returns to
 * today.
 */
#include "pavo/ui/MonthCalendarView.h"

#include "pavo/ui/Theme.h"
#include "pavo/ui/Window.h"

#include <pavo/foundation/RunLoop.h>

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// Shared by every calendar, recomputed by each new one.
double g_width = 320;
// Each column is g_cell + 2 wide, so seven columns span g_width exactly; a 320 wide window gives
// cells of about 43.7 and a column pitch of about 45.7.
double g_cell = 44;

const QColor kText(0x38, 0x38, 0x38);
const QColor kGridFill(0xF3, 0xF3, 0xF3);
const QColor kGridLine(0xCF, 0xD4, 0xD8);
const QColor kOtherMonth(0xAA, 0xAA, 0xAA);
const QColor kSelectedFill(0x00, 0x6D, 0xBC);
const QColor kMarkRed(0xFF, 0x3B, 0x30);

// Takes "now" from the main run loop's clock rather than the system clock, so every use of today
// in this file agrees with that clock.
QDate today() { return pavo::RunLoop::main().now().date(); }

// Compares year and month only, so two dates in the same month are never earlier than each other
// in either order.
bool earlierMonth(const QDate& a, const QDate& b) {
    return a.year() < b.year() || (a.year() == b.year() && a.month() < b.month());
}

// Whatever its name says, this returns the theme's system font at the given size and weight.
QFont helvetica(double size, bool bold) {
    QFont f = Theme::systemFont(size, bold);
    return f;
}

}  // namespace

MonthCalendarView::MonthCalendarView(QWidget* parent) : QWidget(parent) {
    const Window* key = Window::keyWindow();
    // Falls back to the theme's default window width when there is no key window, and the value
    // then applies to all calendars.
    g_width = key ? key->width() : Theme::windowSize().width();
    g_cell = g_width / 7.0 - 2.0;
    // Height starts at zero; reset gives the real height once the month is known.
    setGeometry(0, 0, static_cast<int>(g_width), 0);
    currentMonth_ = today();

    labelCurrentMonth_ = new QLabel(this);
    labelCurrentMonth_->setObjectName(QStringLiteral("labelCurrentMonth"));
    // The title label leaves 34 px on each side, which keeps it clear of the arrow triangles drawn
    // between x 20 and 28 from each edge.
    labelCurrentMonth_->setGeometry(34, 0, static_cast<int>(g_width - 68), 32);
    labelCurrentMonth_->setAttribute(Qt::WA_TranslucentBackground);
    labelCurrentMonth_->setFont(helvetica(17, true));
    labelCurrentMonth_->setStyleSheet(QStringLiteral("color: #383838; background: transparent;"));
    labelCurrentMonth_->setAlignment(Qt::AlignCenter);
    labelCurrentMonth_->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Reset is deferred by 0.1 s instead of running here, so the delegate callback inside it
    // happens after construction returns; the call is keyed to this object so the destructor can
    // cancel it.
    pavo::RunLoop::main().performAfterDelay(0.1, this, [this] { reset(); });
}

MonthCalendarView::~MonthCalendarView() {
    // Stops the slide first, so its step and completion callbacks cannot touch the animation
    // labels once destruction starts.
    animation_.stop();
    pavo::RunLoop::main().invalidateAll(this);
    delegate_ = nullptr;
}

double MonthCalendarView::viewWidth() { return g_width; }
double MonthCalendarView::cellWidth() { return g_cell; }

int MonthCalendarView::firstWeekday(const QDate& month) {
    // For example, a month whose 1st is a Wednesday gives 3, so two leading cells belong to the
    // previous month.
    return QDate(month.year(), month.month(), 1).dayOfWeek();  // 1 Monday .. 7 Sunday
}

int MonthCalendarView::rowsOfMonth(const QDate& month) {
    // Counts the leading cells of the previous month plus this month's days, then rounds up to
    // whole weeks: 31 days starting on a Sunday give 31 + 6 = 37 cells, which is 6 rows, while 28
    // days starting on a Monday give exactly 4 rows.
    const int used = month.daysInMonth() + firstWeekday(month) - 1;
    return (used + 6) / 7;
}

float MonthCalendarView::heightOfMonth(const QDate& month) {
    // The extra 1 leaves room for the grid's bottom line.
    return static_cast<float>(rowsOfMonth(month) * kRowHeight + kHeaderHeight + 1);
}

// Returns -1 inside the header; otherwise it returns a row-major index with cell 0 at the top
// left, using the same column pitch as the painter.
int MonthCalendarView::cellIndexAt(const QPointF& p) {
    if (p.y() <= kHeaderHeight) return -1;
    const int column = static_cast<int>(std::floor(p.x() / (g_cell + 2)));
    const int row = static_cast<int>(std::floor((p.y() - kHeaderHeight) / kRowHeight));
    return column + 7 * row;
}

void MonthCalendarView::layoutTitle() {
    if (!labelCurrentMonth_) return;
    // Runs on every paint, so the text and position are changed only when they differ, which
    // avoids touching the label needlessly.
    const QString title = QLocale().toString(currentMonth_, QStringLiteral("MMMM yyyy"));
    if (labelCurrentMonth_->text() != title) labelCurrentMonth_->setText(title);
    // Centres the label horizontally at y 10, using its current width.
    const int x = static_cast<int>(std::lround(width() / 2.0 - labelCurrentMonth_->width() / 2.0));
    if (labelCurrentMonth_->x() != x || labelCurrentMonth_->y() != 10)
        labelCurrentMonth_->move(x, 10);
}

// Jumps back to today's month without animation and tells the delegate the new height; any
// selected date is kept.
void MonthCalendarView::reset() {
    currentMonth_ = today();
    updateSize();
    layoutTitle();
    if (delegate_)
        delegate_->calendarViewSwitchedToMonthTargetHeightAnimated(this, currentMonth_.month(), calendarHeight(), false);
}

void MonthCalendarView::updateSize() {
    // Keeps the width and takes the height from calendarHeight(), so this is called after each
    // change of month.
    resize(width(), static_cast<int>(calendarHeight()));
    update();
}

// Each overload replaces the whole previous set of marks; colors and tips pair with dates by list
// index, and this one gives every date the plain text color.
void MonthCalendarView::markDates(const QVariantList& dates) {
    markedDates_ = dates;
    markedColors_.clear();
    for (qsizetype i = 0; i < dates.size(); ++i) markedColors_.append(kText);
    markedTips_.clear();
    update();
}

void MonthCalendarView::markDates(const QVariantList& dates, const QList<QColor>& withColors) {
    markedDates_ = dates;
    markedColors_ = withColors;
    markedTips_.clear();
    update();
}

// When the tips list is shorter than the dates, the later marks are painted with empty tips.
void MonthCalendarView::markDates(const QVariantList& dates, const QList<CalendarTipsInfo>& withTips) {
    markedDates_ = dates;
    markedColors_.clear();
    markedTips_ = withTips;
    update();
}

void MonthCalendarView::selectDate(int day) {
    // The day counts from the 1st of the shown month, so 0 is the last day of the previous month
    // and daysInMonth + 1 is the 1st of the next; in February, -1 becomes January 30.
    const QDate date = QDate(currentMonth_.year(), currentMonth_.month(), 1).addDays(day - 1);
    selectedDate_ = date;
    // The date is stored before switching, so after the slide it falls inside the newly shown
    // month.
    if (earlierMonth(date, currentMonth_))
        showPreviousMonth();
    else if (earlierMonth(currentMonth_, date))
        showNextMonth();
    else
        update();
    // The delegate is told after the switch has started, and also when a switch is ignored because
    // a slide is still running.
    if (delegate_) delegate_->calendarViewDateSelected(this, date);
}

void MonthCalendarView::showNextMonth() { switchMonth(1); }
void MonthCalendarView::showPreviousMonth() { switchMonth(-1); }

void MonthCalendarView::switchMonth(int delta) {
    // A switch requested while a slide is running is dropped entirely, month unchanged.
    if (isAnimating_) return;
    isAnimating_ = true;
    // Marks belong to the old month and are dropped; the preparing flag set next makes the first
    // snapshot, when no date is selected, show the incoming month's days in the normal text color
    // and the outgoing days in grey.
    markedDates_.clear();
    (delta > 0 ? prepAnimationNextMonth_ : prepAnimationPreviousMonth_) = true;
    update();

    // Measured from the old month before it changes; the stagger below needs them. s - 1 is the
    // number of used cells, so r * 7 < s holds exactly when the last row is filled by the old
    // month's own days.
    const int f = firstWeekday(currentMonth_);
    const int s = f + currentMonth_.daysInMonth();
    const int r = rowsOfMonth(currentMonth_);
    const float h0 = calendarHeight();
    // Snapshot A is painted while the preparing flag is set; snapshot B below is painted with the
    // flag cleared and the new month in place.
    const QPixmap a = drawCurrentState();

    currentMonth_ = currentMonth_.addMonths(delta);
    layoutTitle();
    // The delegate gets the new month's height before the slide, so it can resize its own layout
    // alongside it.
    if (delegate_)
        delegate_->calendarViewSwitchedToMonthTargetHeightAnimated(this, currentMonth_.month(), calendarHeight(), true);

    prepAnimationNextMonth_ = false;
    prepAnimationPreviousMonth_ = false;
    update();
    const QPixmap b = drawCurrentState();

    const int w = static_cast<int>(g_width);
    const float h1 = calendarHeight();
    auto* holder = new QWidget(this);
    // The holder sits just under the header and is as tall as the taller of the two grids; it
    // shows both pixmaps, and clicks pass through it.
    holder->setGeometry(0, kHeaderHeight, w, static_cast<int>(std::max(h0, h1)) - kHeaderHeight);
    holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    animationHolder_ = holder;
    animationView_A = new QLabel(holder);
    animationView_A->setPixmap(a);
    animationView_A->setGeometry(0, 0, a.width(), a.height());
    animationView_B = new QLabel(holder);
    animationView_B->setPixmap(b);
    const int aY = 0, aH = a.height(), bH = b.height();
    int bStart;
    int aEnd;
    if (delta > 0) {
        // Going forward: if the old month's last row also holds days of the new month, B starts 44
        // px higher so that shared row overlaps, and A ends with its last row at the top where B's
        // first row lands; otherwise B starts just below A and A leaves entirely.
        bStart = r * 7 < s ? aY + aH - 3 : aY + aH - 47;
        aEnd = r * 7 >= s ? 44 - aH + 3 : 3 - aH;
    } else {
        // Going back, the same idea mirrored: when the old month does not start on a Monday its
        // first row is shared, so B starts with its last row over A's first row, and A ends where
        // B's last row settles.
        bStart = f < 2 ? aY - bH + 3 : aY - (bH - 44) + 3;
        aEnd = f > 1 ? bH - 47 : bH - 3;
    }
    animationView_B->setGeometry(0, bStart, b.width(), bH);
    holder->show();
    animationView_A->show();
    animationView_B->show();

    // The widget takes the new month's height now, before the slide runs.
    updateSize();
    animation_.start(
        kTransitionSeconds,
        [this, bStart, aEnd](double t) {
            // At t from 0 to 1, B moves from bStart to 0 while A moves from 0 to aEnd, both
            // rounded to whole pixels.
            if (animationView_B) animationView_B->move(0, static_cast<int>(std::lround(bStart * (1.0 - t))));
            if (animationView_A) animationView_A->move(0, static_cast<int>(std::lround(aEnd * t)));
        },
        [this] {
            // Both labels are deleted before their holder, and clearing the flag afterwards
            // re-enables month switching.
            delete animationView_A;
            delete animationView_B;
            delete animationHolder_;
            isAnimating_ = false;
            update();
        });
}

QPixmap MonthCalendarView::drawCurrentState() {
    const int rows = rowsOfMonth(currentMonth_);
    // The pixmap holds only the grid, rows times the row height plus one for the bottom line.
    QPixmap image(static_cast<int>(g_width), rows * kRowHeight + 1);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Shifts the painter up by the header height, so the grid, which paintCalendar places below
    // the header, starts at the top of the pixmap.
    p.translate(0, -kHeaderHeight);
    paintCalendar(p, false);
    return image;
}

void MonthCalendarView::paintEvent(QPaintEvent*) {
    // Keeps the title in step with the month each time the widget paints.
    layoutTitle();
    QPainter p(this);
    paintCalendar(p, true);
}

// Paints onto a widget or a snapshot pixmap; withHeader adds the white header with its arrows and
// weekday names, and the grid is always painted.
void MonthCalendarView::paintCalendar(QPainter& p, bool withHeader) {
    const double w = width();
    const double c = g_cell;
    const int rows = rowsOfMonth(currentMonth_);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    if (withHeader) {
        p.fillRect(QRectF(0, 0, w, kHeaderHeight), Qt::white);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPolygon(QPolygonF({QPointF(28, 18), QPointF(28, 30), QPointF(20, 24)}));
        p.drawPolygon(QPolygonF({QPointF(w - 28, 18), QPointF(w - 20, 24), QPointF(w - 28, 30)}));
        p.setBrush(Qt::NoBrush);
        p.setFont(helvetica(12, false));
        p.setPen(kText);
        const QLocale locale;
        for (int i = 0; i < 7; ++i)  // Monday first, Sunday last
            p.drawText(QRectF(i * (c + 2), 40, c + 2, 20), Qt::AlignCenter,
                       locale.dayName(i + 1, QLocale::ShortFormat));
    }

    // Grid, crisp lines.
    p.setRenderHint(QPainter::Antialiasing, false);
    const double gridBottom = rows * kRowHeight + 61;
    p.fillRect(QRectF(0, kHeaderHeight, w, rows * kRowHeight + 1), kGridFill);
    // Each grid line is a grey line with a white line one pixel below it, or one pixel left of it
    // for columns.
    p.setPen(QPen(Qt::white, 1));
    p.drawLine(QPointF(0, 61), QPointF(g_width, 61));
    for (int i = 1; i < rows; ++i) p.drawLine(QPointF(0, kRowHeight * i + 61), QPointF(g_width, kRowHeight * i + 61));
    for (int i = 1; i <= 6; ++i)
        p.drawLine(QPointF(i * (c + 2) - 1, kHeaderHeight), QPointF(i * (c + 2) - 1, gridBottom));
    p.setPen(QPen(kGridLine, 1));
    p.drawLine(QPointF(0, 60), QPointF(g_width, 60));
    for (int i = 1; i < rows; ++i) p.drawLine(QPointF(0, kRowHeight * i + 60), QPointF(g_width, kRowHeight * i + 60));
    p.drawLine(QPointF(0, gridBottom), QPointF(g_width, gridBottom));
    for (int i = 1; i <= 6; ++i) p.drawLine(QPointF(i * (c + 2), kHeaderHeight), QPointF(i * (c + 2), gridBottom));
    p.setRenderHint(QPainter::Antialiasing, true);

    // Which neighbour month is being shown: by the selected date, else by
    // the transition being prepared.
    const int f = firstWeekday(currentMonth_);
    const int days = currentMonth_.daysInMonth();
    // e means the previous month is the one being emphasised and l means the next month; at most
    // one of them is set.
    bool e = false, l = false;
    int selectedCell = -1;
    if (selectedDate_) {
        const QDate& sel = *selectedDate_;
        e = earlierMonth(sel, currentMonth_);
        l = earlierMonth(currentMonth_, sel);
        // Turns the selected date into a cell index; a date in the previous month subtracts that
        // month's length, so with February starting on a Wednesday (f = 3), January 31 gives 31 +
        // 1 - 31 = 1, the Tuesday cell of the first row.
        selectedCell = sel.day() + f - 2;
        if (e) selectedCell -= sel.daysInMonth();
        // A date in the next month adds this month's length: March 1 after a 28-day February
        // starting on a Wednesday gives 1 + 1 + 28 = 30, the cell right after February 28.
        if (l) selectedCell += days;
    } else {
        e = prepAnimationPreviousMonth_;
        l = !prepAnimationPreviousMonth_ && prepAnimationNextMonth_;
    }
    const QDate now = today();
    // Today is highlighted only while its own month is shown.
    const int todayCell = now.year() == currentMonth_.year() && now.month() == currentMonth_.month()
                              ? now.day() + f - 2
                              : -1;

    const int previousDays = currentMonth_.addMonths(-1).daysInMonth();
    p.setFont(helvetica(16, true));
    for (int k = 0; k < rows * 7; ++k) {
        const int column = k % 7, row = k / 7;
        int number;
        QColor color;
        if (k < f - 1) {
            // Leading cells count back from the previous month's last day: with f = 3 and a 31-day
            // previous month, cells 0 and 1 show 30 and 31.
            number = previousDays - (f - 2) + k;
            color = e ? kText : kOtherMonth;
        } else if (k < days + f - 1) {
            number = k - f + 2;
            // This month's days turn grey while a neighbour month is emphasised.
            color = (e || l) ? kOtherMonth : kText;
        } else {
            number = k - days - f + 2;
            color = l ? kText : kOtherMonth;
        }
        const QRectF cell(column * (c + 2), kHeaderHeight + kRowHeight * row, c + 2, kRowHeight);
        bool filled = false;
        if (selectedDate_ && k == selectedCell) {
            p.fillRect(cell, kSelectedFill);
            filled = true;
        }
        // Painted after the selection fill, so when today is also the selected cell, the today
        // fill is the one that shows.
        if (k == todayCell) {
            p.fillRect(cell, kText);
            filled = true;
        }
        p.setPen(filled ? QColor(Qt::white) : color);
        const QRectF text(std::floor(column * (c + 2) + 2), std::floor(kHeaderHeight + kRowHeight * row + 5), c, 24);
        p.drawText(text, Qt::AlignHCenter | Qt::AlignTop, QString::number(number));
    }

    // Marks are painted only while this month's own days are emphasised.
    if (e || l || markedDates_.isEmpty()) return;
    p.setFont(Theme::systemFont(10));
    for (qsizetype i = 0; i < markedDates_.size(); ++i) {
        const QVariant& mark = markedDates_.at(i);
        int day;
        // A QDate mark uses only its day of the month, an integer is taken as a day directly, and
        // strings and other types are skipped.
        if (mark.typeId() == QMetaType::QDate)
            day = mark.toDate().day();
        else if (mark.canConvert<int>() && mark.typeId() != QMetaType::QString)
            day = mark.toInt();
        else
            continue;
        const int k = day + f - 2;
        // Marks whose day falls outside the grid are ignored.
        if (k < 0 || k >= rows * 7) continue;
        const int column = k % 7, row = k / 7;
        // Marks on the selected cell or on today's cell are painted white so they stay visible on
        // the filled cell.
        const QColor fill = (selectedDate_ && k == selectedCell) || k == todayCell ? QColor(Qt::white) : kMarkRed;
        const double x0 = std::floor(column * (c + 2) + 7);
        const double y0 = std::floor(kRowHeight * row + 98.0);
        // With tips set, each mark is drawn as two short text lines; without tips it is a 32 px
        // bar, 2 px high.
        if (!markedTips_.isEmpty()) {
            const CalendarTipsInfo tips = i < markedTips_.size() ? markedTips_.at(i) : CalendarTipsInfo{};
            p.setPen(fill);
            p.drawText(QRectF(x0 + 3, y0 - 15, 32, 10), Qt::AlignCenter, tips.tips1);
            p.drawText(QRectF(x0 + 3, y0 - 5, 32, 10), Qt::AlignCenter, tips.tips2);
        } else {
            p.fillRect(QRectF(x0, y0, 32, 2), fill);
        }
    }
}

void MonthCalendarView::mousePressEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    // Any click clears the selection first; the grid path then sets it again through selectDate.
    selectedDate_.reset();
    if (p.y() > kHeaderHeight) {
        const int k = cellIndexAt(p);
        // Reverses the cell formula, day = k + 2 - f, so clicks on neighbour-month cells give days
        // at or below 0 or beyond the month, which selectDate turns into dates of those months.
        selectDate(k + 2 - firstWeekday(currentMonth_));
        return;
    }
    // A click in the header drops all marks, whether or not it lands on an arrow or the title.
    markedDates_.clear();
    markedColors_.clear();
    markedTips_.clear();
    // The arrow hit areas are 50 by 40 px at each top corner, larger than the triangles painted
    // there.
    if (QRectF(0, 0, 50, 40).contains(p))
        showPreviousMonth();
    else if (QRectF(width() - 50, 0, 50, 40).contains(p))
        showNextMonth();
    else if (labelCurrentMonth_ && labelCurrentMonth_->geometry().contains(p.toPoint()))
        reset();
    update();
}

}  // namespace ui
