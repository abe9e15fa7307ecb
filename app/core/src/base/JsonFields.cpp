/*
 * Helpers that turn JSON-shaped QVariants into maps or objects, keep a per-thread sorted view of a
 * field table's key names, and provide the type checks and conversions that field rows use.
 * objectMap accepts a QVariantMap, a QJsonObject, or a QJsonValue holding an object, and rejects
 * everything else. keyOrderOf stores one KeyOrder for each distinct key list for the life of the
 * thread and finds it again by comparing pointers. The object namespace reports wrong types to the
 * "json" log and classifies values for the converting setters.
 */
#include "pavo/appcore/JsonFields.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/Values.h>

#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>

namespace pavo::fields {

// When the input is rejected, *map is not written, so the caller decides what to do with its old
// contents.
bool objectMap(const QVariant& json, QVariantMap* map) {
    if (json.typeId() == QMetaType::QVariantMap) {
        *map = json.toMap();
        return true;
    }
    if (json.typeId() == QMetaType::QJsonObject) {
        *map = json.toJsonObject().toVariantMap();
        return true;
    }
    if (json.typeId() == QMetaType::QJsonValue && json.toJsonValue().isObject()) {
        *map = json.toJsonValue().toObject().toVariantMap();
        return true;
    }
    return false;
}

std::optional<QJsonObject> jsonObjectOf(const QVariant& json) {
    // After the type check, the stored object is read straight from constData. Any other type,
    // including a QVariantMap, gives nullopt.
    if (json.typeId() == QMetaType::QJsonObject) return *static_cast<const QJsonObject*>(json.constData());
    if (json.typeId() == QMetaType::QJsonValue) {
        const QJsonValue& value = *static_cast<const QJsonValue*>(json.constData());
        if (value.isObject()) return value.toObject();
    }
    return std::nullopt;
}

// The returned reference stays valid while the thread lives, because each Entry is heap-allocated
// and never removed; growing the vector moves only the unique_ptrs.
const KeyOrder& keyOrderOf(const QVarLengthArray<const char*, 32>& keys) {
    // Tables are few and their keys are literals: a thread looks its tables up
    // by those addresses and sorts each one once.
    struct Entry {
        std::vector<const char*> keys;
        KeyOrder order;
    };
    thread_local std::vector<std::unique_ptr<Entry>> entries;
    // std::equal compares the const char* pointers, not their text, so two tables with equal
    // strings at different addresses get separate entries.
    for (const auto& e : entries)
        if (std::equal(e->keys.begin(), e->keys.end(), keys.begin(), keys.end())) return e->order;
    auto e = std::make_unique<Entry>();
    e->keys.assign(keys.begin(), keys.end());
    std::vector<std::size_t> rows(keys.size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    // stable_sort keeps duplicate names in table order. For example, keys {"t","i","t"} give keys
    // {"i","t","t"} and rows {1,0,2}.
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
        return QString::fromLatin1(keys[static_cast<qsizetype>(a)]) < QString::fromLatin1(keys[static_cast<qsizetype>(b)]);
    });
    for (std::size_t row : rows) {
        e->order.keys.push_back(QString::fromLatin1(keys[static_cast<qsizetype>(row)]));
        e->order.rows.push_back(row);
    }
    entries.push_back(std::move(e));
    return entries.back()->order;
}

namespace object {

void wrongType(const QString& className, const char* key, const QVariant& value) {
    pavo::Log::warning(QStringLiteral("json"), QStringLiteral("ERR: Wrong type of '%1' in %2 (%3)")
                                                   .arg(QString::fromLatin1(key), className,
                                                        QString::fromLatin1(value.typeName())));
}

// Only a variant holding nullptr counts; an invalid QVariant is not null here.
bool isNull(const QVariant& value) { return value.typeId() == QMetaType::Nullptr; }

// Bools are excluded even if isNumberValue accepts them, so a JSON true is neither text nor number
// for this check.
bool isTextOrNumber(const QVariant& value) {
    return value.typeId() == QMetaType::QString ||
           (pavo::isNumberValue(value) && value.typeId() != QMetaType::Bool);
}

qint64 integerOf(const QVariant& value) { return pavo::integerValue(value); }
bool truthOf(const QVariant& value) { return pavo::truthValue(value); }
double realOf(const QVariant& value) { return pavo::realValue(value); }

}  // namespace object

}  // namespace pavo::fields
