#include "pavo/appcore/CSJsonObject.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/Values.h>

#include <QJsonDocument>
#include <QMetaProperty>

namespace {

const QString kCategory = QStringLiteral("json");
const QString kArchiveKey = QStringLiteral("_rawDict");

bool isIntegerType(int id) {
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isTextOrNumber(const QVariant& v) {
    return v.typeId() == QMetaType::QString || (pavo::isNumberValue(v) && v.typeId() != QMetaType::Bool);
}

// The value converted for a property of the given type; invalid when the
// property cannot hold it.
QVariant convertFor(const QMetaProperty& property, const QVariant& value) {
    const QMetaType type = property.metaType();
    const int id = type.id();
    if (id == QMetaType::QVariant) return value;
    if (value.typeId() == QMetaType::Nullptr) return QVariant(type);  // JSON null: the default
    if (isIntegerType(id)) {
        if (!isTextOrNumber(value) && value.typeId() != QMetaType::Bool) return {};
        QVariant v = QVariant::fromValue<qlonglong>(pavo::integerValue(value));
        v.convert(type);
        return v;
    }
    if (id == QMetaType::Bool) {
        if (!isTextOrNumber(value) && value.typeId() != QMetaType::Bool) return {};
        return QVariant(pavo::truthValue(value));
    }
    if (id == QMetaType::Double || id == QMetaType::Float) {
        if (!isTextOrNumber(value) && value.typeId() != QMetaType::Bool) return {};
        QVariant v(pavo::realValue(value));
        v.convert(type);
        return v;
    }
    if (id == QMetaType::QString) {
        if (value.typeId() == QMetaType::QString) return value;
        if (pavo::isNumberValue(value) && value.typeId() != QMetaType::Bool) return QVariant(value.toString());
        return {};
    }
    if (value.metaType() == type) return value;
    if (id == QMetaType::QVariantMap || id == QMetaType::QVariantList) return {};
    QVariant v = value;
    if (!v.canConvert(type) || !v.convert(type)) return {};
    return v;
}

}  // namespace

namespace CSJson {
QString printed(const QVariantMap& dictionary) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(pavo::Log::redacted(dictionary))).toJson(QJsonDocument::Compact));
}
}  // namespace CSJson

CSJsonObject::CSJsonObject(QObject* parent) : QObject(parent) {}
CSJsonObject::~CSJsonObject() = default;

bool CSJsonObject::initWithDictionary(const QVariant& dictionary) {
    QVariantMap map;
    if (dictionary.typeId() == QMetaType::QVariantMap) {
        map = dictionary.toMap();
    } else if (dictionary.typeId() == QMetaType::QJsonObject) {
        map = dictionary.toJsonObject().toVariantMap();
    } else if (dictionary.typeId() == QMetaType::QJsonValue && dictionary.toJsonValue().isObject()) {
        map = dictionary.toJsonValue().toObject().toVariantMap();
    } else {
        clearRawDict();
        return false;
    }
    rawDict_ = map;
    hasRawDict_ = true;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!assignKey(it.key(), it.value()))
            pavo::Log::error(kCategory, QStringLiteral("ERR: Unknown '%1' in %2").arg(it.key(), className()));
    }
    return true;
}

bool CSJsonObject::assignKey(const QString& key, const QVariant& value) {
    const QByteArray name = key == QLatin1String("id") ? QByteArrayLiteral("_id") : key.toUtf8();
    const QMetaObject* meta = metaObject();
    const int index = meta->indexOfProperty(name.constData());
    // Only the record's own properties take keys (not QObject's objectName).
    if (index < QObject::staticMetaObject.propertyCount()) return false;
    QMetaProperty property = meta->property(index);
    if (!property.isWritable()) return false;
    const QVariant converted = convertFor(property, value);
    if (!converted.isValid() || !property.write(this, converted)) {
        pavo::Log::warning(kCategory, QStringLiteral("ERR: Wrong type of '%1' in %2 (%3)")
                                          .arg(key, className(), QString::fromLatin1(value.typeName())));
    }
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

QVariantMap CSJsonObject::dictionary() const { return hasRawDict_ ? rawDict_ : QVariantMap(); }

QString CSJsonObject::description() const {
    return QStringLiteral("[%1] -> %2").arg(className(), CSJson::printed(rawDict_));
}

QString CSJsonObject::className() const { return QString::fromLatin1(metaObject()->className()); }

QString CSJsonObject::archiveClassName() const { return className(); }

void CSJsonObject::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    if (hasRawDict_) coder.encodeObject(QVariant(rawDict_), kArchiveKey);
}

bool CSJsonObject::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    const QVariant stored = coder.decodeObject(kArchiveKey);
    if (stored.typeId() != QMetaType::QVariantMap) return false;
    return initWithDictionary(stored);
}

PAVO_REGISTER_KEYED_CLASS(CSJsonObject);
