/*
 * Loosely converts QVariant values to truth values, integers and reals. Numbers convert directly,
 * Bool included. A string counts only through its leading numeric text, found by leadingNumber,
 * and anything else becomes false or zero.
 */
#include "pavo/foundation/Values.h"

#include <QString>

#include <cmath>

namespace pavo {

bool isNullValue(const QVariant& value) {
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

bool isNumberValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

namespace {

// The leading "[ws][sign]digits[.digits][e[sign]digits]" of a text.
QString leadingNumber(const QString& text, bool allowFraction) {
    // Returns the numeric prefix after leading spaces, or an empty string when no digit is found.
    // With fractions, '  -12.5e3px' gives '-12.5e3' and without them '-12'. A dot needs a digit on
    // one side ('.5', '5.'), and an e counts only when exponent digits follow, so '3e' gives '3'.
    int i = 0;
    const int n = text.size();
    while (i < n && text.at(i).isSpace()) ++i;
    const int start = i;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) ++i;
    const int digitsStart = i;
    while (i < n && text.at(i) >= u'0' && text.at(i) <= u'9') ++i;
    bool any = i > digitsStart;
    if (allowFraction) {
        if (i < n && text.at(i) == u'.') {
            int j = i + 1;
            while (j < n && text.at(j) >= u'0' && text.at(j) <= u'9') ++j;
            if (j > i + 1 || any) {
                any = any || j > i + 1;
                i = j;
            }
        }
        if (any && i < n && (text.at(i) == u'e' || text.at(i) == u'E')) {
            int j = i + 1;
            if (j < n && (text.at(j) == u'+' || text.at(j) == u'-')) ++j;
            const int expStart = j;
            while (j < n && text.at(j) >= u'0' && text.at(j) <= u'9') ++j;
            if (j > expStart) i = j;
        }
    }
    return any ? text.mid(start, i - start) : QString();
}

}  // namespace

// After spaces, a string is true when it starts with Y, y, T or t, or when an optional sign and
// any zeros are followed by 1 to 9; e.g. '-007' is true, '+0' and '0.5' are false.
bool truthValue(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) return value.toDouble() != 0.0;
    if (isNumberValue(value)) return value.toLongLong() != 0;
    if (value.typeId() != QMetaType::QString) return false;
    const QString s = value.toString();
    int i = 0;
    while (i < s.size() && s.at(i).isSpace()) ++i;
    if (i >= s.size()) return false;
    const QChar c = s.at(i);
    if (c == u'Y' || c == u'y' || c == u'T' || c == u't') return true;
    if (c == u'+' || c == u'-') ++i;
    while (i < s.size() && s.at(i) == u'0') ++i;
    return i < s.size() && s.at(i) >= u'1' && s.at(i) <= u'9';
}

qint64 integerValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Non-finite values and values outside qint64 give 0, since converting them to an integer
        // is undefined in C++.
        if (!std::isfinite(d) || d >= 9223372036854775807.0 || d < -9223372036854775808.0) return 0;
        return static_cast<qint64>(d);  // cut toward zero
    }
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        return static_cast<qint64>(value.toULongLong());
    case QMetaType::QString: {
        // Only the integer prefix counts, e.g. '42.9kg' gives 42; text without digits, or digits
        // beyond qint64, gives 0.
        const QString num = leadingNumber(value.toString(), false);
        bool ok = false;
        const qint64 v = num.toLongLong(&ok);
        return ok ? v : 0;
    }
    default:
        return isNumberValue(value) ? value.toLongLong() : 0;
    }
}

double realValue(const QVariant& value) {
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        // E.g. '1.5e2px' gives 150; 'inf' and 'nan' have no leading digits and give 0.0.
        const double d = leadingNumber(value.toString(), true).toDouble(&ok);
        return ok ? d : 0.0;
    }
    return isNumberValue(value) ? value.toDouble() : 0.0;
}

}  // namespace pavo
