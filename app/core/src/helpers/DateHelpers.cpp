/*
 * Formatting, parsing and calendar arithmetic helpers for QDateTime. Most convert to local time
 * first, and every string format goes through stringWithFormat with the current QLocale. The
 * current time comes from pavo::RunLoop::main().now(), not from QDateTime directly. The week and
 * month helpers build on one another: weekday feeds endOfWeek, which feeds getWeekOfYear, which
 * feeds getWeekNumOfMonth.
 */
#include "pavo/appcore/DateHelpers.h"

#include <pavo/foundation/RunLoop.h>

#include <QLocale>

namespace CSKit {

namespace {

QDateTime now() { return pavo::RunLoop::main().now(); }

QDateTime local(const QDateTime& date) { return date.toLocalTime(); }

}  // namespace

QString dateFormatString() { return QStringLiteral("yyyy-MM-dd"); }
QString timeFormatString() { return QStringLiteral("HH:mm:ss"); }
QString timestampFormatString() { return QStringLiteral("yyyy-MM-dd HH:mm:ss"); }
// string() and the one-argument dateFromString share this pattern, so their outputs and inputs
// match.
QString dbFormatString() { return timestampFormatString(); }

QString stringWithFormat(const QDateTime& date, const QString& pattern) {
    return pavo::DateFormat::format(date, pattern, QLocale());
}

QString isoDateString(const QDateTime& date) { return stringWithFormat(date, QStringLiteral("yyyy-MM-dd")); }
QString isoDateTimeString(const QDateTime& date) { return stringWithFormat(date, QStringLiteral("yyyy-MM-dd HH:mm:ss")); }
QString timestampString(const QDateTime& date) { return stringWithFormat(date, QStringLiteral("yyyy-MM-dd HH:mm")); }
QString timestampStringZhCN(const QDateTime& date) { return stringWithFormat(date, QStringLiteral("MM月dd日 HH:mm")); }
QString zhCnDateString(const QDateTime& date) { return stringWithFormat(date, QStringLiteral("yyyy年MM月dd日")); }
QString zhCnDateTimeString(const QDateTime& date) { return stringWithFormat(date, QStringLiteral("yyyy年MM月dd日 HH:mm:ss")); }
QString shortDateTimeString(const QDateTime& date) { return stringWithFormat(date, QStringLiteral("MM-dd EEE HH:mm")); }

// For example, 2 March 2015 local gives "20150302"; an invalid date gives a null string.
QString getFormatYearMonthDay(const QDateTime& date) {
    if (!date.isValid()) return QString();
    const QDate d = local(date).date();
    return QString::asprintf("%d%02d%02d", d.year(), d.month(), d.day());
}

QString string(const QDateTime& date) { return stringWithFormat(date, dbFormatString()); }

QString stringWithDateStyle(const QDateTime& date, pavo::DateFormat::Style dateStyle, pavo::DateFormat::Style timeStyle) {
    return pavo::DateFormat::format(date, dateStyle, timeStyle, QLocale());
}

QDateTime dateFromString(const QString& text) { return dateFromString(text, dbFormatString()); }

QDateTime dateFromString(const QString& text, const QString& pattern) {
    return pavo::DateFormat::parse(text, pattern, QLocale());
}

QString stringFromDate(const QDateTime& date, const QString& pattern) { return stringWithFormat(date, pattern); }
QString stringFromDate(const QDateTime& date) { return string(date); }

// Today after local midnight shows only the time, which also covers future dates. Within the last
// seven days it shows the weekday name; an earlier year adds the year; otherwise it shows month
// and day. The prefixed form adds the quoted literals 'at' or 'on'.
QString stringForDisplayFromDate(const QDateTime& date, bool prefixed) {
    if (!date.isValid()) return QString();
    const QDateTime current = local(now());
    const QDateTime midnight = current.date().startOfDay();
    QString pattern;
    if (date > midnight) {
        pattern = prefixed ? QStringLiteral("'at' h:mm a") : QStringLiteral("h:mm a");
    } else {
        if (date > current.addDays(-7))
            pattern = QStringLiteral("EEEE");
        else if (getYear(date) < current.date().year())
            pattern = QStringLiteral("MMM d, yyyy");
        else
            pattern = QStringLiteral("MMM d");
        if (prefixed) pattern.prepend(QStringLiteral("'on' "));
    }
    return stringWithFormat(date, pattern);
}

QString stringForDisplayFromDate(const QDateTime& date) { return stringForDisplayFromDate(date, false); }

QDateTime dateAfterDay(const QDateTime& date, int days) { return local(date).addDays(days); }
QDateTime dateafterMonth(const QDateTime& date, int months) { return local(date).addMonths(months); }

int getYear(const QDateTime& date) { return local(date).date().year(); }
int getMonth(const QDateTime& date) { return local(date).date().month(); }
int getDay(const QDateTime& date) { return local(date).date().day(); }
int getHour(const QDateTime& date) { return local(date).time().hour(); }
int getMinute(const QDateTime& date) { return local(date).time().minute(); }

int weekday(const QDateTime& date) {
    const int dow = local(date).date().dayOfWeek();  // 1 Monday .. 7 Sunday
    // Converts Qt's Monday-first numbering to Sunday-first: Sunday 7 gives 1, Monday 1 gives 2,
    // Saturday 6 gives 7.
    return dow % 7 + 1;
}

int daysAgo(const QDateTime& date) {
    const QDateTime from = local(date);
    const QDateTime to = local(now());
    // For example, from 10:00 on the 1st to 09:00 on the 3rd, daysTo gives 2, and the earlier time
    // of day lowers it to 1.
    qint64 days = from.date().daysTo(to.date());
    // Only whole days count: a day is complete once the time of day is reached again.
    if (days > 0 && to.time() < from.time()) --days;
    // The mirror case for dates in the future.
    if (days < 0 && to.time() > from.time()) ++days;
    return static_cast<int>(days);
}

// Counts whole 86400-second spans from the local start of the date's day until now. For example,
// yesterday 23:00 seen at 08:00 today is 32 hours from yesterday's midnight, giving 1.
int daysAgoAgainstMidnight(const QDateTime& date) {
    const QDateTime start = beginningOfDay(date);
    const qint64 seconds = start.msecsTo(now()) / 1000;  // cut toward zero
    return static_cast<int>(seconds / 86400);
}

// Any other count, including a negative one for a future date, becomes "N days ago".
QString stringDaysAgoAgainstMidnight(const QDateTime& date, bool againstMidnight) {
    const int days = againstMidnight ? daysAgoAgainstMidnight(date) : daysAgo(date);
    if (days == 0) return QStringLiteral("Today");
    if (days == 1) return QStringLiteral("Yesterday");
    return QStringLiteral("%1 days ago").arg(days);
}

QString stringDaysAgo(const QDateTime& date) { return stringDaysAgoAgainstMidnight(date, true); }

QDateTime beginningOfDay(const QDateTime& date) { return local(date).date().startOfDay(); }

// back is the number of days since the locale's first weekday. For example, Wednesday (3) with
// Sunday (7) first gives (3-7+7)%7 = 3.
QDateTime beginningOfWeek(const QDateTime& date) {
    const QDate d = local(date).date();
    const int first = static_cast<int>(QLocale().firstDayOfWeek());  // 1 Monday .. 7 Sunday
    const int back = (d.dayOfWeek() - first + 7) % 7;
    return d.addDays(-back).startOfDay();
}

// Uses the Sunday-first weekday regardless of locale, so the result is the Saturday of the week;
// Saturday itself adds 0. The time of day is kept.
QDateTime endOfWeek(const QDateTime& date) { return dateAfterDay(date, 7 - weekday(date)); }

// Keeps the input's time of day rather than moving to midnight.
QDateTime beginningOfMonth(const QDateTime& date) { return dateAfterDay(date, -(getDay(date) - 1)); }

// Day 1 of the next month minus one day is the last day of this month, at the input's time of day.
QDateTime endOfMonth(const QDateTime& date) { return dateAfterDay(dateafterMonth(beginningOfMonth(date), 1), -1); }

// Counts how many weekly steps back from that week's Saturday still land in the input date's year,
// capped at 60. For example, Thursday 1 Jan 2015 ends on 3 Jan, and one week earlier falls in
// 2014, so the result is 1. An invalid date gives 0.
int getWeekOfYear(const QDateTime& date) {
    if (!date.isValid()) return 0;
    const int year = getYear(date);
    const QDateTime end = endOfWeek(date);
    int steps = 1;
    while (steps < 60 && getYear(dateAfterDay(end, -7 * steps)) == year) ++steps;
    return steps;
}

// The number of weeks the month touches, from the week numbers of its first and last days.
int getWeekNumOfMonth(const QDateTime& date) {
    return getWeekOfYear(endOfMonth(date)) - getWeekOfYear(beginningOfMonth(date)) + 1;
}

}  // namespace CSKit
