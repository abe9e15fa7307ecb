/*
 * Formats and parses dates through ICU, with either an explicit pattern or ICU date and time
 * styles. Every public call goes through formatter(), which opens a UDateFormat for the pattern,
 * styles, locale and zone and keeps it in a per-thread cache; run() or udat_parse then does the
 * work. Formatters are made strict, and any failure gives a null QString or an invalid QDateTime
 * instead of an error.
 */
#include "pavo/foundation/DateFormat.h"

#include "pavo/foundation/Log.h"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <map>
#include <memory>
#include <tuple>

namespace pavo {

namespace {

const UChar* u(const QString& s) { return reinterpret_cast<const UChar*>(s.utf16()); }

// The Qt C locale maps to the ICU POSIX English locale; any other locale passes its name, such as
// "de_DE", unchanged.
QByteArray icuLocale(const QLocale& locale) {
    if (locale.language() == QLocale::C) return QByteArrayLiteral("en_US_POSIX");
    return locale.name().toLatin1();
}

struct Closer {
    void operator()(UDateFormat* f) const { udat_close(f); }
};
using FormatPtr = std::unique_ptr<UDateFormat, Closer>;

// Formatters are costly to make; keep the recent ones per thread.
UDateFormat* formatter(const QString& pattern, int dateStyle, int timeStyle, const QLocale& locale, const QTimeZone& zone) {
    using Key = std::tuple<QString, int, int, QByteArray, QByteArray>;
    thread_local std::map<Key, FormatPtr> cache;
    // An invalid zone is keyed and opened under the system zone's id, so it shares a cache entry
    // with an explicit system zone.
    const QByteArray zoneId = zone.isValid() ? zone.id() : QTimeZone::systemTimeZoneId();
    Key key{pattern, dateStyle, timeStyle, icuLocale(locale), zoneId};
    auto it = cache.find(key);
    // The returned pointer stays owned by the cache and lives only until a later call on this
    // thread clears it.
    if (it != cache.end()) return it->second.get();
    // Once the cache holds more than 64 formatters it is emptied completely, not trimmed by one
    // entry.
    if (cache.size() > 64) cache.clear();
    UErrorCode status = U_ZERO_ERROR;
    const QString zoneText = QString::fromLatin1(zoneId);
    UDateFormat* f;
    // A null pattern selects style mode; udat_open takes the time style before the date style.
    if (pattern.isNull()) {
        f = udat_open(static_cast<UDateFormatStyle>(timeStyle), static_cast<UDateFormatStyle>(dateStyle),
                      std::get<3>(key).constData(), u(zoneText), zoneText.size(), nullptr, -1, &status);
    } else {
        f = udat_open(UDAT_PATTERN, UDAT_PATTERN, std::get<3>(key).constData(), u(zoneText), zoneText.size(),
                      u(pattern), pattern.size(), &status);
    }
    if (U_FAILURE(status) || !f) {
        if (f) udat_close(f);
        Log::error(QStringLiteral("dates"), QStringLiteral("cannot use date pattern '%1': %2")
                                                .arg(pattern, QString::fromLatin1(u_errorName(status))));
        return nullptr;
    }
    // Strict parsing rejects out-of-range fields, such as month 13, instead of rolling them over.
    udat_setLenient(f, false);
    auto* raw = f;
    cache.emplace(std::move(key), FormatPtr(f));
    return raw;
}

QString run(UDateFormat* f, const QDateTime& date) {
    if (!f || !date.isValid()) return QString();
    UErrorCode status = U_ZERO_ERROR;
    UChar buffer[256];
    // A 256-unit stack buffer covers the usual case; on overflow n holds the full length and the
    // call is repeated into a string of that size.
    const int32_t n = udat_format(f, static_cast<UDate>(date.toMSecsSinceEpoch()), buffer, 256, nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        QString out(n, QChar());
        status = U_ZERO_ERROR;
        udat_format(f, static_cast<UDate>(date.toMSecsSinceEpoch()), reinterpret_cast<UChar*>(out.data()), n, nullptr, &status);
        return U_FAILURE(status) ? QString() : out;
    }
    if (U_FAILURE(status)) return QString();
    return QString(reinterpret_cast<const QChar*>(buffer), n);
}

int style(DateFormat::Style s) {
    switch (s) {
    case DateFormat::Style::None: return UDAT_NONE;
    case DateFormat::Style::Short: return UDAT_SHORT;
    case DateFormat::Style::Medium: return UDAT_MEDIUM;
    case DateFormat::Style::Long: return UDAT_LONG;
    case DateFormat::Style::Full: return UDAT_FULL;
    }
    return UDAT_NONE;
}

}  // namespace

QString DateFormat::format(const QDateTime& date, const QString& pattern, const QLocale& locale, const QTimeZone& zone) {
    // Turns a null pattern into an empty one, so formatter() opens a pattern formatter and does
    // not take the style branch.
    const QString p = pattern.isNull() ? QStringLiteral("") : pattern;
    return run(formatter(p, 0, 0, locale, zone), date);
}

QString DateFormat::format(const QDateTime& date, Style dateStyle, Style timeStyle, const QLocale& locale, const QTimeZone& zone) {
    // With both styles None there is nothing to print, so a valid date gives an empty string and
    // an invalid one a null string.
    if (dateStyle == Style::None && timeStyle == Style::None) return date.isValid() ? QStringLiteral("") : QString();
    return run(formatter(QString(), style(dateStyle), style(timeStyle), locale, zone), date);
}

QDateTime DateFormat::parse(const QString& text, const QString& pattern, const QLocale& locale, const QTimeZone& zone) {
    if (text.isEmpty() || pattern.isEmpty()) return QDateTime();
    UDateFormat* f = formatter(pattern, 0, 0, locale, zone);
    if (!f) return QDateTime();
    UErrorCode status = U_ZERO_ERROR;
    int32_t pos = 0;
    const UDate when = udat_parse(f, u(text), text.size(), &pos, &status);
    // The whole text must be consumed: "12:30x" with pattern "HH:mm" stops pos at 5 of 6, so the
    // result is invalid.
    if (U_FAILURE(status) || pos != text.size()) return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(when));
}

}  // namespace pavo
