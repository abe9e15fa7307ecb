#include "pavo/appcore/JsonFields.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/Values.h>

#include <QJsonObject>
#include <QJsonValue>

namespace pavo::fields {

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

namespace object {

void wrongType(const QString& className, const char* key, const QVariant& value) {
    pavo::Log::warning(QStringLiteral("json"), QStringLiteral("ERR: Wrong type of '%1' in %2 (%3)")
                                                   .arg(QString::fromLatin1(key), className,
                                                        QString::fromLatin1(value.typeName())));
}

bool isNull(const QVariant& value) { return value.typeId() == QMetaType::Nullptr; }

bool isTextOrNumber(const QVariant& value) {
    return value.typeId() == QMetaType::QString ||
           (pavo::isNumberValue(value) && value.typeId() != QMetaType::Bool);
}

qint64 integerOf(const QVariant& value) { return pavo::integerValue(value); }
bool truthOf(const QVariant& value) { return pavo::truthValue(value); }
double realOf(const QVariant& value) { return pavo::realValue(value); }

}  // namespace object

}  // namespace pavo::fields
