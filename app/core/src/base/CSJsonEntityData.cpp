/*
 * Keeps a record's JSON object as a raw dictionary, fills the subclass's declared fields from it
 * once, and archives and restores that dictionary under the "rawDict" key. initWithDictionary
 * converts the input with objectMap, marks the dictionary present and passes it to readFields with
 * the subclass's field table. initWithCoder feeds the decoded dictionary back through that same
 * path. Later updates change only the stored dictionary, so readers such as valueNotNull see them
 * while filled fields do not.
 */
#include "pavo/appcore/CSJsonEntityData.h"

#include <pavo/foundation/Values.h>

namespace {
// Differs from the key CSJsonObject uses, so each base restores only archives written by its own
// kind.
const QString kArchiveKey = QStringLiteral("rawDict");
}

CSJsonEntityData::CSJsonEntityData(QObject* parent) : QObject(parent) {}
CSJsonEntityData::~CSJsonEntityData() = default;

// objectMap writes rawDict_ only on success, so without the clear a failed call would leave an
// earlier dictionary in place; clearing also marks it absent.
bool CSJsonEntityData::initWithDictionary(const QVariant& dictionary) {
    if (!pavo::fields::objectMap(dictionary, &rawDict_)) {
        clearRawDict();
        return false;
    }
    hasRawDict_ = true;
    // Fields are filled only here; later edits to rawDict_ never reach them.
    pavo::fields::readFields(*this, fields(), rawDict_);
    return true;
}

// The base declares no fields, so readFields assigns nothing; subclasses override this to return
// their own table.
const CSJsonEntityData::Fields& CSJsonEntityData::fields() const {
    static const Fields none;
    return none;
}

void CSJsonEntityData::clearRawDict() {
    rawDict_.clear();
    hasRawDict_ = false;
}

// An invalid QVariant deletes the key instead of storing it; either way the dictionary counts as
// present afterwards, even after clearRawDict.
void CSJsonEntityData::updateObject(const QVariant& object, const QString& key) {
    hasRawDict_ = true;
    if (!object.isValid())
        rawDict_.remove(key);
    else
        rawDict_.insert(key, object);
}

// Existing keys are overwritten, and keys not in the argument are kept.
void CSJsonEntityData::updateObjectsFromDictionary(const QVariantMap& dictionary) {
    hasRawDict_ = true;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) rawDict_.insert(it.key(), it.value());
}

// Uses the dynamic meta-object, so a subclass with Q_OBJECT reports its own name.
QString CSJsonEntityData::className() const { return QString::fromLatin1(metaObject()->className()); }

QString CSJsonEntityData::archiveClassName() const { return className(); }

// Nothing is written when no dictionary is held, so restoring such an archive fails in
// initWithCoder.
void CSJsonEntityData::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    if (hasRawDict_) coder.encodeObject(QVariant(rawDict_), kArchiveKey);
}

// Only a QVariantMap under the key is accepted; a missing key or any other type gives false.
bool CSJsonEntityData::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    const QVariant stored = coder.decodeObject(kArchiveKey);
    if (stored.typeId() != QMetaType::QVariantMap) return false;
    return initWithDictionary(stored);
}

// Values that isNullValue treats as null come back as an invalid QVariant, so callers see null and
// missing keys alike.
QVariant CSJsonEntityData::valueNotNull(const QString& key) const {
    const QVariant v = rawDict_.value(key);
    return pavo::isNullValue(v) ? QVariant() : v;
}

PAVO_REGISTER_KEYED_CLASS(CSJsonEntityData);
