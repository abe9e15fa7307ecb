/*
 * Provides the lenient conversions used when reading JSON into records. A value counts as absent
 * when it is invalid, a nullptr or a JSON null, and each converter then yields zero, false or a
 * null string. JSON objects and arrays are turned into QVariantMap and QVariantList trees, with
 * null object members dropped. The numeric, truth and text converters accept numbers, truths and
 * strings; they read only the leading part of a string and clamp to the qint64 range instead of
 * overflowing.
 */
#include "pavo/appcore/ValueRules.h"

#include <QJsonArray>
#include <QLocale>
#include <QMetaType>
#include <QVariantList>

#include <cmath>
#include <limits>

namespace pavo::rules {

namespace {

// Bool and character types are not numbers here; callers test Bool separately.
bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isFloating(const QVariant& v) {
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

qint64 saturate(double d) {
    if (std::isnan(d)) return 0;
    // The literal rounds to 2^63 as a double, so this catches every value the cast could not hold.
    // For example, 1e19 gives the maximum and -2.7 gives -2.
    if (d >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);  // cuts toward zero
}

// Leading integer of a text: white space, an optional sign, digits.
qint64 leadingInteger(const QString& text) {
    int i = 0;
    const int n = text.size();
    while (i < n && text.at(i).isSpace()) ++i;
    bool negative = false;
    if (i < n && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    qint64 value = 0;
    bool overflow = false;
    while (i < n && text.at(i) >= u'0' && text.at(i) <= u'9') {
        const int digit = text.at(i).unicode() - u'0';
        if (!overflow) {
            // The check comes before multiplying, and once it trips the remaining digits are still
            // consumed. "-9223372036854775808" also trips it and returns the minimum, which is the
            // same value.
            if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
                overflow = true;
            } else {
                value = value * 10 + digit;
            }
        }
        ++i;
    }
    // For example, "  -42abc" gives -42, while "abc" or "-" gives 0.
    if (overflow) return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return negative ? -value : value;
}

// Leading real number of a text.
double leadingReal(const QString& text) {
    int i = 0;
    const int n = text.size();
    while (i < n && text.at(i).isSpace()) ++i;
    int start = i;
    // Only ASCII digits are taken, and an exponent only when a digit follows it: "1.5e" reads 1.5
    // and "2e3x" reads 2000.
    if (i < n && (text.at(i) == u'-' || text.at(i) == u'+')) ++i;
    while (i < n && text.at(i).isDigit() && text.at(i).unicode() < 128) ++i;
    if (i < n && text.at(i) == u'.') {
        ++i;
        while (i < n && text.at(i).isDigit() && text.at(i).unicode() < 128) ++i;
    }
    if (i < n && (text.at(i) == u'e' || text.at(i) == u'E')) {
        int j = i + 1;
        if (j < n && (text.at(j) == u'-' || text.at(j) == u'+')) ++j;
        if (j < n && text.at(j).isDigit() && text.at(j).unicode() < 128) {
            i = j;
            while (i < n && text.at(i).isDigit() && text.at(i).unicode() < 128) ++i;
        }
    }
    bool ok = false;
    const double d = text.mid(start, i - start).toDouble(&ok);
    return ok ? d : 0.0;
}

}  // namespace

bool isAbsent(const QVariant& value) {
    return !value.isValid() || value.typeId() == QMetaType::Nullptr ||
           (value.typeId() == QMetaType::QJsonValue && value.isNull());
}

QVariant lookup(const QVariantMap& map, const QString& key) {
    auto it = map.constFind(key);
    // A key holding an absent value is treated as not present.
    if (it == map.constEnd() || isAbsent(*it)) return QVariant();
    return *it;
}

QVariant plainValue(const QJsonValueConstRef& value) {
    // Texts and truths in place; only objects and lists go through a value of their own.
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool();
    case QJsonValue::Double: return value.toVariant();  // qlonglong for integers, as withoutNulls gives
    case QJsonValue::Object:
    case QJsonValue::Array: return withoutNulls(QJsonValue(value));
    default: return QVariant();  // null
    }
}

QVariant withoutNulls(const QJsonValue& value) {
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        QVariantMap out;
        for (auto it = o.begin(); it != o.end(); ++it) {
            // Null object members are dropped, while array elements are all kept, nulls included,
            // so positions do not shift.
            if (it.value().isNull() || it.value().isUndefined()) continue;
            out.insert(it.key(), withoutNulls(it.value()));
        }
        return out;
    }
    if (value.isArray()) {
        const QJsonArray a = value.toArray();
        QVariantList out;
        out.reserve(a.size());
        for (const QJsonValue& item : a) out.append(withoutNulls(item));
        return out;
    }
    return value.toVariant();
}

QVariant asMapsAndLists(const QVariant& json) {
    switch (json.typeId()) {
    case QMetaType::QJsonObject: return withoutNulls(json.toJsonObject());
    case QMetaType::QJsonArray: return withoutNulls(json.toJsonArray());
    case QMetaType::QJsonValue: return withoutNulls(json.toJsonValue());
    default: return json;
    }
}

bool isMap(const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; }
bool isList(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

qint64 toInt64(const QVariant& value) {
    if (isAbsent(value)) return 0;
    if (value.typeId() == QMetaType::Bool) return value.toBool() ? 1 : 0;
    // Floating values are cut toward zero and clamped, and a ULongLong above the qint64 maximum
    // clamps to it. Strings keep only their leading integer, so "12.9" gives 12.
    if (isFloating(value)) return saturate(value.toDouble());
    if (value.typeId() == QMetaType::ULongLong) {
        const qulonglong u = value.toULongLong();
        return u > static_cast<qulonglong>(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                : static_cast<qint64>(u);
    }
    if (isNumber(value)) return value.toLongLong();
    if (value.typeId() == QMetaType::QString) return leadingInteger(value.toString());
    return 0;
}

double toDouble(const QVariant& value) {
    if (isAbsent(value)) return 0.0;
    if (value.typeId() == QMetaType::Bool) return value.toBool() ? 1.0 : 0.0;
    if (isNumber(value)) return value.toDouble();
    if (value.typeId() == QMetaType::QString) return leadingReal(value.toString());
    return 0.0;
}

bool toBool(const QVariant& value) {
    if (isAbsent(value)) return false;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (isFloating(value)) return value.toDouble() != 0.0;
    if (isNumber(value)) return value.toLongLong() != 0 || value.toULongLong() != 0;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        int i = 0;
        const int n = text.size();
        while (i < n && text.at(i).isSpace()) ++i;
        if (i < n && (text.at(i) == u'-' || text.at(i) == u'+')) ++i;
        while (i < n && text.at(i) == u'0') ++i;
        if (i >= n) return false;
        const QChar c = text.at(i);
        // After white space, a sign and leading zeros, the first character decides. "007", "yes"
        // and "true" give true; "0", "-0", "0.5" and "no" give false.
        return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
    }
    return false;
}

QString toText(const QVariant& value) {
    if (isAbsent(value)) return QString();
    if (value.typeId() == QMetaType::QString) return textValue(value.toString());
    if (value.typeId() == QMetaType::Bool) return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (isFloating(value)) {
        const double d = value.toDouble();
        // Whole values under 1e15 print without decimals, so 3.0 gives "3". Other values use the
        // shortest form that reads back the same, such as "2.5".
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    if (isNumber(value)) return value.toString();
    return QString();
}

double toSingle(const QVariant& value) {
    const double d = toDouble(value);
    // Rounds through float, so toSingle("0.1") gives 0.100000001490116.
    return static_cast<double>(static_cast<float>(d));
}

qint64 toSingleTruncated(const QVariant& value) {
    const double d = toDouble(value);
    const float f = static_cast<float>(d);
    // Rounding comes before truncation, so 2.9999999 becomes the float 3 and gives 3, not 2.
    return saturate(static_cast<double>(f));
}

}  // namespace pavo::rules
