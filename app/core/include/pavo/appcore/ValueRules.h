// How the core reads one JSON value into a typed field. JSON values arrive as
// QVariant (texts, qlonglong for integral numbers, double, bool, lists, maps,
// and a null for JSON null). A JSON null reads like a missing key.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace pavo::rules {

// True for a missing value and for JSON null.
bool isAbsent(const QVariant& value);
// The map's value for the key, or an invalid QVariant when missing or null.
QVariant lookup(const QVariantMap& map, const QString& key);
// A value read in place from a parsed JSON object or list: as withoutNulls
// gives it, or an invalid QVariant for JSON null.
QVariant plainValue(const QJsonValueConstRef& value);
// A JSON value as QVariant (maps, lists, texts, qlonglong for integral
// numbers, double, bool), with every object key whose value is null dropped
// at every depth, also inside lists.
QVariant withoutNulls(const QJsonValue& value);
// A parsed JSON object or list handed over as it is (a QJsonObject,
// QJsonArray or QJsonValue in the QVariant) as withoutNulls gives it; any
// other value unchanged.
QVariant asMapsAndLists(const QVariant& json);
bool isMap(const QVariant& value);
bool isList(const QVariant& value);

// A number's 64-bit integer value (fractions cut toward zero, saturating at
// the limits); a text's leading integer ("12ab" reads 12, "x" reads 0); a
// boolean's 0 or 1; anything else 0.
qint64 toInt64(const QVariant& value);
// A number's or a text's real value (a text by its leading number); a
// boolean's 0 or 1; anything else 0.
double toDouble(const QVariant& value);
// A boolean as is; a number is true when not 0; a text is true when, after
// white space, a sign and leading zeros, it begins with Y, y, T, t or 1-9.
bool toBool(const QVariant& value);
// A text as is; a number or a boolean in its text form; anything else none.
QString toText(const QVariant& value);
// A text value as toText gives it: as is, an empty text for one that holds none.
inline QString textValue(QString text) { return text.isNull() ? QStringLiteral("") : text; }
// The value's 32-bit floating-point value, widened back to a double.
double toSingle(const QVariant& value);
// The value's 32-bit floating-point value, cut toward zero to an integer.
qint64 toSingleTruncated(const QVariant& value);

}  // namespace pavo::rules
