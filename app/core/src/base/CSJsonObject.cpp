/*
 * Holds a record's JSON object as a raw dictionary and passes each of its keys to the matching row
 * of the subclass's field table, logging keys that have no row. Records are built through
 * initWithDictionary, either directly or from initWithCoder, which restores the dictionary
 * archived under "_rawDict" and replays the same assignments. updateObject and
 * updateObjectsFromDictionary edit only the dictionary, so fields change only when the record is
 * rebuilt from it, for example by an archive round trip. description prints the class name with a
 * redacted, compact JSON form of the dictionary.
 */
#include "pavo/appcore/CSJsonObject.h"

#include <pavo/foundation/Log.h>

#include <QJsonDocument>

namespace {

const QString kCategory = QStringLiteral("json");
// Differs from CSJsonEntityData's "rawDict", so each base rejects the other's archives.
const QString kArchiveKey = QStringLiteral("_rawDict");

}  // namespace

namespace CSJson {
// Only the printed copy is redacted; the caller's dictionary is taken by const reference and left
// unchanged.
QString printed(const QVariantMap& dictionary) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(pavo::Log::redacted(dictionary))).toJson(QJsonDocument::Compact));
}
}  // namespace CSJson

CSJsonObject::CSJsonObject(QObject* parent) : QObject(parent) {}
CSJsonObject::~CSJsonObject() = default;

// On a non-object input the stored dictionary is cleared and marked absent. An unknown key is
// logged but never fails the record, and it stays in rawDict_.
bool CSJsonObject::initWithDictionary(const QVariant& dictionary) {
    QVariantMap map;
    if (!pavo::fields::objectMap(dictionary, &map)) {
        clearRawDict();
        return false;
    }
    rawDict_ = map;
    hasRawDict_ = true;
    // QVariantMap keeps its keys sorted, so setters run in alphabetical order of their JSON names.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!assignKey(it.key(), it.value()))
            pavo::Log::error(kCategory, QStringLiteral("ERR: Unknown '%1' in %2").arg(it.key(), className()));
    }
    return true;
}

const CSJsonObject::Fields& CSJsonObject::fields() const {
    static const Fields none;
    return none;
}

// Returns false only when no row of fields() has this key; converting the value is left to the
// row's apply.
bool CSJsonObject::assignKey(const QString& key, const QVariant& value) {
    const auto* field = pavo::fields::find(fields(), key);
    if (!field) return false;
    field->apply(*this, value);
    return true;
}

void CSJsonObject::setRawDict(const QVariantMap& dictionary) {
    rawDict_ = dictionary;
    hasRawDict_ = true;
}

void CSJsonObject::clearRawDict() {
    rawDict_.clear();
    hasRawDict_ = false;
}

void CSJsonObject::updateObject(const QVariant& object, const QString& key) {
    hasRawDict_ = true;
    if (!object.isValid())
        rawDict_.remove(key);
    else
        rawDict_.insert(key, object);
}

void CSJsonObject::updateObjectsFromDictionary(const QVariantMap& dictionary) {
    hasRawDict_ = true;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) rawDict_.insert(it.key(), it.value());
}

// Returns an empty map instead of the stored one when no dictionary is marked present.
QVariantMap CSJsonObject::dictionary() const { return hasRawDict_ ? rawDict_ : QVariantMap(); }

QString CSJsonObject::description() const {
    return QStringLiteral("[%1] -> %2").arg(className(), CSJson::printed(rawDict_));
}

QString CSJsonObject::className() const { return QString::fromLatin1(metaObject()->className()); }

QString CSJsonObject::archiveClassName() const { return className(); }

void CSJsonObject::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    if (hasRawDict_) coder.encodeObject(QVariant(rawDict_), kArchiveKey);
}

// Only a QVariantMap under "_rawDict" is accepted; anything else, including a missing key, gives
// no record.
bool CSJsonObject::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    const QVariant stored = coder.decodeObject(kArchiveKey);
    if (stored.typeId() != QMetaType::QVariantMap) return false;
    return initWithDictionary(stored);
}

PAVO_REGISTER_KEYED_CLASS(CSJsonObject);
