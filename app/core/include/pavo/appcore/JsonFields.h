// Field tables: how a record built from a JSON object takes its keys. A
// record type lists one Field per key it reads (the JSON key and how the
// value lands in the record, through the record's setter); the same table
// serves the service decoders, the offer and build records and the
// CSJsonObject records.
//
// Two ways of running a table:
// - readFields / decodeWith (service records): walks the table; a missing
//   or null key leaves the record's default. Rules T I B S F FI N below.
//   The object is a dictionary (QVariantMap) or a parsed JSON object, which
//   the rows read directly (only the values they take are converted).
// - CSJsonObject::initWithDictionary: walks the dictionary; every key goes
//   to its field, JSON null included, and a key without a field is unknown.
//   Its rules are the ones in namespace pavo::fields::object.
#pragma once

#include "pavo/appcore/ValueRules.h"

#include <QJsonObject>
#include <QString>
#include <QVarLengthArray>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace pavo::fields {

// One row of a record's table: the JSON key (a literal) and how its value
// lands in R. `apply` takes the value as a dictionary holds it. `applyJson`, when a rule
// has one, takes the plain cases straight from a parsed JSON value, exactly as
// `apply` would, and answers false for anything else, which then goes
// through `apply` (as pavo::rules::plainValue gives it).
template <class R>
struct Field {
    const char* key;
    std::function<void(R&, const QVariant&)> apply;
    std::function<bool(R&, const QJsonValueConstRef&)> applyJson = {};
};

template <class R>
using Table = std::vector<Field<R>>;

// The row for `key`, none when the table has none.
template <class R>
const Field<R>* find(const Table<R>& table, const QString& key) {
    for (const Field<R>& field : table) {
        if (key == QLatin1String(field.key)) return &field;
    }
    return nullptr;
}

// A record type's rows as rows of its base class (for a base that runs the
// table of whichever subclass it is).
template <class Base, class R>
Table<Base> asBase(const Table<R>& rows) {
    Table<Base> out;
    out.reserve(rows.size());
    for (const Field<R>& row : rows) {
        Field<Base> base{row.key, [apply = row.apply](Base& r, const QVariant& v) { apply(static_cast<R&>(r), v); }};
        if (row.applyJson)
            base.applyJson = [applyJson = row.applyJson](Base& r, const QJsonValueConstRef& v) {
                return applyJson(static_cast<R&>(r), v);
            };
        out.push_back(std::move(base));
    }
    return out;
}

// The object as a map; false when the value is no JSON object (a parsed
// document may arrive as a QVariantMap, a QJsonObject or a QJsonValue
// holding an object).
bool objectMap(const QVariant& json, QVariantMap* map);

// The parsed JSON object inside `json` (a QJsonObject, or a QJsonValue
// holding an object), none for anything else: records read such an object
// directly, without converting it to a map first.
std::optional<QJsonObject> jsonObjectOf(const QVariant& json);

// Applies each row whose key is present and not null, in table order.
template <class R>
void readFields(R& record, const Table<R>& table, const QVariantMap& map) {
    for (const Field<R>& field : table) {
        const QVariant value = pavo::rules::lookup(map, QString::fromLatin1(field.key));
        if (value.isValid()) field.apply(record, value);
    }
}
// The keys of a table's rows in the order a parsed JSON object keeps its
// keys (ascending), with the row of each: made once per table and thread
// (a table is known by the addresses of its literal keys).
struct KeyOrder {
    std::vector<QString> keys;
    std::vector<std::size_t> rows;
};
const KeyOrder& keyOrderOf(const QVarLengthArray<const char*, 32>& keys);

// The same rows read straight from a parsed JSON object: each row takes the
// value the map of that object would hold. The object's keys are met in one
// walk beside the table's sorted keys (a parsed object keeps its keys in
// ascending order), then the rows apply in table order.
template <class R>
void readFields(R& record, const Table<R>& table, const QJsonObject& object) {
    QVarLengthArray<const char*, 32> keys;
    for (const Field<R>& field : table) keys.append(field.key);
    const KeyOrder& order = keyOrderOf(keys);
    const auto end = object.constEnd();
    QVarLengthArray<QJsonObject::const_iterator, 32> found(keys.size(), end);
    std::size_t next = 0;
    for (auto it = object.constBegin(); it != end && next < order.keys.size(); ++it) {
        const QString key = it.key();
        while (next < order.keys.size() && order.keys[next] < key) ++next;
        while (next < order.keys.size() && order.keys[next] == key) found[order.rows[next++]] = it;
    }
    for (qsizetype i = 0; i < found.size(); ++i) {
        if (found[i] == end) continue;
        const QJsonValueConstRef value = *found[i];
        if (value.isNull() || value.isUndefined()) continue;
        const Field<R>& field = table[static_cast<std::size_t>(i)];
        if (field.applyJson && field.applyJson(record, value)) continue;
        field.apply(record, pavo::rules::plainValue(value));
    }
}

// A new record read from `json` through `table`; a value that is no object
// reads as an empty object.
template <class R>
std::shared_ptr<R> decodeWith(const QVariant& json, const Table<R>& table) {
    auto record = std::make_shared<R>();
    if (json.typeId() == QMetaType::QVariantMap) {
        readFields(*record, table, *static_cast<const QVariantMap*>(json.constData()));
    } else if (json.typeId() == QMetaType::QJsonObject) {
        readFields(*record, table, *static_cast<const QJsonObject*>(json.constData()));
    } else if (std::optional<QJsonObject> object = jsonObjectOf(json)) {
        readFields(*record, table, *object);
    }
    return record;
}

// --- Service rules (pavo::rules); the value is present and not null ------

// T: a text as is, a number or a boolean in its text form; other values
// leave the field.
template <class R, class A>
Field<R> T(const char* key, void (R::*set)(A)) {
    return {key,
            [set](R& r, const QVariant& v) {
                const QString text = pavo::rules::toText(v);
                if (!text.isNull()) (r.*set)(text);
            },
            [set](R& r, const QJsonValueConstRef& v) {
                if (!v.isString()) return false;
                (r.*set)(pavo::rules::textValue(v.toString()));
                return true;
            }};
}
// I: the 64-bit integer value.
template <class R, class A>
Field<R> I(const char* key, void (R::*set)(A)) {
    return {key, [set](R& r, const QVariant& v) { (r.*set)(pavo::rules::toInt64(v)); },
            [set](R& r, const QJsonValueConstRef& v) {
                // A whole number as it is; fractions, limits and other types go the long way.
                constexpr qint64 none = std::numeric_limits<qint64>::min();
                const qint64 n = v.isDouble() ? v.toInteger(none) : none;
                if (n == none) return false;
                (r.*set)(n);
                return true;
            }};
}
// B: the truth value.
template <class R, class A>
Field<R> B(const char* key, void (R::*set)(A)) {
    return {key, [set](R& r, const QVariant& v) { (r.*set)(pavo::rules::toBool(v)); },
            [set](R& r, const QJsonValueConstRef& v) {
                if (!v.isBool()) return false;
                (r.*set)(v.toBool());
                return true;
            }};
}
// S: milliseconds since 1970 to seconds.
template <class R, class A>
Field<R> S(const char* key, void (R::*set)(A)) {
    return {key, [set](R& r, const QVariant& v) { (r.*set)(pavo::rules::toDouble(v) / 1000.0); },
            [set](R& r, const QJsonValueConstRef& v) {
                if (!v.isDouble()) return false;
                (r.*set)(v.toDouble() / 1000.0);
                return true;
            }};
}
// F: through a 32-bit float.
template <class R, class A>
Field<R> F(const char* key, void (R::*set)(A)) {
    return {key, [set](R& r, const QVariant& v) { (r.*set)(pavo::rules::toSingle(v)); }};
}
// FI: through a 32-bit float, cut to an integer.
template <class R, class A>
Field<R> FI(const char* key, void (R::*set)(A)) {
    return {key, [set](R& r, const QVariant& v) { (r.*set)(pavo::rules::toSingleTruncated(v)); }};
}
// N: a nested record by its own decoder (which sees the value as is).
template <class R, class A, class X>
Field<R> N(const char* key, void (R::*set)(A), std::shared_ptr<X> (*decode)(const QVariant&)) {
    return {key, [set, decode](R& r, const QVariant& v) { (r.*set)(decode(v)); }};
}

// --- CSJsonObject rules: every value of the key arrives, null included ---
namespace object {

// Logs that the value of `key` cannot be held by the field; the field
// keeps its value.
void wrongType(const QString& className, const char* key, const QVariant& value);
bool isNull(const QVariant& value);
// A text or a number (not a boolean).
bool isTextOrNumber(const QVariant& value);
// The foundation's readings of a loose value (foundation/Values.h).
qint64 integerOf(const QVariant& value);
bool truthOf(const QVariant& value);
double realOf(const QVariant& value);

// Text: texts as is, numbers as decimal text; null resets to the absent
// text; anything else is a wrong type.
template <class R, class A>
Field<R> text(const char* key, void (R::*set)(A)) {
    return {key, [key, set](R& r, const QVariant& v) {
                if (isNull(v)) (r.*set)(QString());
                else if (isTextOrNumber(v)) (r.*set)(v.toString());
                else wrongType(r.className(), key, v);
            }};
}
// Integer: the integer value of a number, a text or a boolean (cut toward
// zero); null resets to 0; anything else is a wrong type.
template <class R, class A>
Field<R> integer(const char* key, void (R::*set)(A)) {
    using V = std::remove_cvref_t<A>;
    return {key, [key, set](R& r, const QVariant& v) {
                if (isNull(v)) (r.*set)(V{});
                else if (isTextOrNumber(v) || v.typeId() == QMetaType::Bool) (r.*set)(static_cast<V>(integerOf(v)));
                else wrongType(r.className(), key, v);
            }};
}
// Truth: the truth value of a number, a text or a boolean; null resets to
// false; anything else is a wrong type.
template <class R, class A>
Field<R> truth(const char* key, void (R::*set)(A)) {
    return {key, [key, set](R& r, const QVariant& v) {
                if (isNull(v)) (r.*set)(false);
                else if (isTextOrNumber(v) || v.typeId() == QMetaType::Bool) (r.*set)(truthOf(v));
                else wrongType(r.className(), key, v);
            }};
}
// Real: the real value of a number, a text or a boolean; null resets to 0.
template <class R, class A>
Field<R> real(const char* key, void (R::*set)(A)) {
    return {key, [key, set](R& r, const QVariant& v) {
                if (isNull(v)) (r.*set)(0.0);
                else if (isTextOrNumber(v) || v.typeId() == QMetaType::Bool) (r.*set)(realOf(v));
                else wrongType(r.className(), key, v);
            }};
}
// Any: the value unchanged, JSON null included (the setter decides).
template <class R, class A>
Field<R> any(const char* key, void (R::*set)(A)) {
    return {key, [set](R& r, const QVariant& v) { (r.*set)(v); }};
}

}  // namespace object

}  // namespace pavo::fields
