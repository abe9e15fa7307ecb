// Date texts and calendar arithmetic of the lists and calendars. Formatting
// uses the device's time zone and the current locale (QLocale()); calendar
// operations use the local calendar. "Now" is the run loop's now(), so tests
// fix it with a virtual clock. Patterns are Unicode (TR35) date patterns.
#pragma once

#include <pavo/foundation/DateFormat.h>

#include <QDateTime>
#include <QString>

namespace CSKit {

// Pattern texts.
QString dateFormatString();       // "yyyy-MM-dd"
QString timeFormatString();       // "HH:mm:ss"
QString timestampFormatString();  // "yyyy-MM-dd HH:mm:ss"
QString dbFormatString();         // same as timestampFormatString

// Formatting of one date.
QString isoDateString(const QDateTime& date);         // "yyyy-MM-dd"
QString isoDateTimeString(const QDateTime& date);     // "yyyy-MM-dd HH:mm:ss"
QString timestampString(const QDateTime& date);       // "yyyy-MM-dd HH:mm"
QString timestampStringZhCN(const QDateTime& date);   // "MM月dd日 HH:mm"
QString zhCnDateString(const QDateTime& date);        // "yyyy年MM月dd日"
QString zhCnDateTimeString(const QDateTime& date);    // "yyyy年MM月dd日 HH:mm:ss"
QString shortDateTimeString(const QDateTime& date);   // "MM-dd EEE HH:mm"
QString getFormatYearMonthDay(const QDateTime& date); // "%d%02d%02d" of year, month, day
QString stringWithFormat(const QDateTime& date, const QString& pattern);
QString string(const QDateTime& date);                // dbFormatString
QString stringWithDateStyle(const QDateTime& date, pavo::DateFormat::Style dateStyle,
                            pavo::DateFormat::Style timeStyle);

// Reading and writing with patterns (an invalid date when the text does not fit).
QDateTime dateFromString(const QString& text);  // dbFormatString
QDateTime dateFromString(const QString& text, const QString& pattern);
QString stringFromDate(const QDateTime& date, const QString& pattern);
QString stringFromDate(const QDateTime& date);

// Relative display text: "'at' h:mm a" today, the weekday name within the
// last seven days, else "MMM d" (with ", yyyy" for earlier years); prefixed
// texts put "'on' " before the latter two.
QString stringForDisplayFromDate(const QDateTime& date, bool prefixed);
QString stringForDisplayFromDate(const QDateTime& date);

// Calendar arithmetic.
QDateTime dateAfterDay(const QDateTime& date, int days);
QDateTime dateafterMonth(const QDateTime& date, int months);
int getYear(const QDateTime& date);
int getMonth(const QDateTime& date);   // 1..12
int getDay(const QDateTime& date);     // 1..31
int getHour(const QDateTime& date);
int getMinute(const QDateTime& date);
int weekday(const QDateTime& date);    // 1 Sunday .. 7 Saturday
int daysAgo(const QDateTime& date);    // whole days to now, as the calendar counts them
int daysAgoAgainstMidnight(const QDateTime& date);
QString stringDaysAgo(const QDateTime& date);
QString stringDaysAgoAgainstMidnight(const QDateTime& date, bool againstMidnight);
QDateTime beginningOfDay(const QDateTime& date);
QDateTime beginningOfWeek(const QDateTime& date);  // 00:00 of the locale's first weekday
QDateTime endOfWeek(const QDateTime& date);        // plus (7 - weekday) days, same time
QDateTime beginningOfMonth(const QDateTime& date); // the 1st, same time of day
QDateTime endOfMonth(const QDateTime& date);       // the month's last day, same time of day
int getWeekOfYear(const QDateTime& date);
int getWeekNumOfMonth(const QDateTime& date);

}  // namespace CSKit
