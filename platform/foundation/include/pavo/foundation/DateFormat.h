// Dates written and read with Unicode (TR35) patterns, such as
// "yyyy-MM-dd HH:mm:ss", "MM-dd EEE HH:mm" or "'at' h:mm a". These differ
// from Qt's own format strings ("EEE", "a", "h", "YYYY", quoting), so every
// pattern in the application goes through here.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace pavo {

class DateFormat {
public:
    enum class Style { None, Short, Medium, Long, Full };

    // The locale defaults to QLocale() and the zone to the system zone.
    static QString format(const QDateTime& date, const QString& pattern,
                          const QLocale& locale = QLocale(), const QTimeZone& zone = QTimeZone::systemTimeZone());
    // Reads a text that must fit the whole pattern; an invalid QDateTime
    // when it does not.
    static QDateTime parse(const QString& text, const QString& pattern,
                           const QLocale& locale = QLocale(), const QTimeZone& zone = QTimeZone::systemTimeZone());
    // The locale's own date and time styles.
    static QString format(const QDateTime& date, Style dateStyle, Style timeStyle,
                          const QLocale& locale = QLocale(), const QTimeZone& zone = QTimeZone::systemTimeZone());
};

}  // namespace pavo
