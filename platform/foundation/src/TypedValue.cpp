/*
 * Converts plain QVariant values to and from a tagged JSON form, so the exact type survives a trip
 * through a JSON file. Each value becomes a one-key object whose key names its type and whose
 * value holds the payload. isPlain decides up front whether encode can succeed. encode and decode
 * walk lists and maps recursively, passing depth + 1. Failure travels upward as an undefined
 * QJsonValue or an invalid QVariant, so one bad element rejects the whole container. A decoded
 * value can be wider than the one encoded: integers come back as qlonglong, floats as double and
 * string lists as variant lists.
 */
#include "TypedValue.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <limits>

namespace pavo::typed {

namespace {

// Wraps a payload as {t: v}; decode accepts only this one-key shape.
QJsonObject tag(const char* t, const QJsonValue& v) {
    QJsonObject o;
    o.insert(QLatin1String(t), v);
    return o;
}

}  // namespace

// Mirrors the cases encode accepts, so a value can be checked without building JSON. The top value
// is depth 0 and each nesting level adds one; anything deeper than kMaxDepth is refused.
bool isPlain(const QVariant& value, int depth) {
    if (depth > kMaxDepth) return false;
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Nullptr:
    case QMetaType::QStringList:
        return true;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Unsigned 64-bit values fit only up to the qint64 maximum, because they are stored and
        // read back as signed integers.
        return value.toULongLong() <= static_cast<qulonglong>(std::numeric_limits<qint64>::max());
    case QMetaType::QDateTime:
        return value.toDateTime().isValid();
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        for (const QVariant& v : list)
            if (!isPlain(v, depth + 1)) return false;
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (!isPlain(it.value(), depth + 1)) return false;
        return true;
    }
    default:
        return false;
    }
}

QJsonValue encode(const QVariant& value, int depth) {
    if (depth > kMaxDepth) return QJsonValue(QJsonValue::Undefined);
    switch (value.typeId()) {
    case QMetaType::QString:
        return tag("s", value.toString());
    case QMetaType::QByteArray:
        return tag("x", QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::Bool:
        return tag("b", value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // Integers are written as decimal text because a JSON number is a double and rounds
        // integers above 2^53; e.g. 9007199254740993 stays exact as a string.
        return tag("i", QString::number(value.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) return QJsonValue(QJsonValue::Undefined);
        return tag("i", QString::number(static_cast<qint64>(u)));
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // JSON has no literal for NaN or infinity, so those travel as the strings nan, inf and
        // -inf; finite values stay JSON numbers.
        if (std::isnan(d)) return tag("f", QStringLiteral("nan"));
        if (std::isinf(d)) return tag("f", d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
        return tag("f", d);
    }
    case QMetaType::Nullptr:
        return tag("n", QJsonValue(QJsonValue::Null));
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        if (!dt.isValid()) return QJsonValue(QJsonValue::Undefined);
        return tag("t", QString::number(dt.toMSecsSinceEpoch()));
    }
    case QMetaType::QStringList: {
        QJsonArray arr;
        // A string list is written as an ordinary tagged array of strings, so it decodes as a
        // QVariantList, not a QStringList.
        for (const QString& s : value.toStringList()) arr.append(tag("s", s));
        return tag("a", arr);
    }
    case QMetaType::QVariantList: {
        QJsonArray arr;
        for (const QVariant& v : value.toList()) {
            const QJsonValue e = encode(v, depth + 1);
            // An element without a tagged form makes the whole list unencodable rather than
            // leaving a hole.
            if (e.isUndefined()) return e;
            arr.append(e);
        }
        return tag("a", arr);
    }
    case QMetaType::QVariantMap: {
        QJsonObject obj;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const QJsonValue e = encode(it.value(), depth + 1);
            if (e.isUndefined()) return e;
            obj.insert(it.key(), e);
        }
        return tag("m", obj);
    }
    default:
        return QJsonValue(QJsonValue::Undefined);
    }
}

// Checks the payload's JSON type for each tag before converting it; an unknown tag, a wrong
// payload type or a broken child gives an invalid QVariant.
QVariant decode(const QJsonValue& tagged, int depth) {
    if (depth > kMaxDepth || !tagged.isObject()) return {};
    const QJsonObject o = tagged.toObject();
    if (o.size() != 1) return {};
    const QString t = o.begin().key();
    const QJsonValue v = o.begin().value();
    if (t == QLatin1String("s")) {
        if (!v.isString()) return {};
        return v.toString();
    }
    if (t == QLatin1String("x")) {
        if (!v.isString()) return {};
        // Any character outside the base64 alphabet fails the value instead of being skipped.
        auto r = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!r) return {};
        return *r;
    }
    if (t == QLatin1String("b")) {
        if (!v.isBool()) return {};
        return v.toBool();
    }
    if (t == QLatin1String("i")) {
        if (!v.isString()) return {};
        bool ok = false;
        // Text that is not a whole decimal integer within range, e.g. 1e3 or 9223372036854775808,
        // fails.
        const qlonglong n = v.toString().toLongLong(&ok);
        if (!ok) return {};
        return QVariant::fromValue<qlonglong>(n);
    }
    if (t == QLatin1String("f")) {
        // Finite numbers come from a JSON number; the three special strings are the only text
        // accepted.
        if (v.isDouble()) return v.toDouble();
        if (v.isString()) {
            const QString s = v.toString();
            if (s == QLatin1String("nan")) return std::numeric_limits<double>::quiet_NaN();
            if (s == QLatin1String("inf")) return std::numeric_limits<double>::infinity();
            if (s == QLatin1String("-inf")) return -std::numeric_limits<double>::infinity();
        }
        return {};
    }
    if (t == QLatin1String("n")) {
        if (!v.isNull()) return {};
        return QVariant::fromValue(nullptr);
    }
    if (t == QLatin1String("t")) {
        if (!v.isString()) return {};
        bool ok = false;
        const qint64 ms = v.toString().toLongLong(&ok);
        if (!ok) return {};
        return QDateTime::fromMSecsSinceEpoch(ms);
    }
    if (t == QLatin1String("a")) {
        if (!v.isArray()) return {};
        QVariantList list;
        const QJsonArray arr = v.toArray();
        list.reserve(arr.size());
        for (const QJsonValue& e : arr) {
            QVariant d = decode(e, depth + 1);
            if (!d.isValid()) return {};
            list.append(d);
        }
        return list;
    }
    if (t == QLatin1String("m")) {
        if (!v.isObject()) return {};
        QVariantMap map;
        const QJsonObject obj = v.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            QVariant d = decode(it.value(), depth + 1);
            if (!d.isValid()) return {};
            map.insert(it.key(), d);
        }
        return map;
    }
    return {};
}

}  // namespace pavo::typed
