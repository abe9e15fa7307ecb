#include "pavo/appcore/CSPavoReplyFields.h"

#include "pavo/appcore/CSPavoInterpreter.h"

#include <QJsonObject>
#include <QVariantMap>

namespace {

// The value under `key` of a dictionary reply (a map or a wrapped JSON object).
QVariant field(const QVariant& reply, const QString& key) {
    if (reply.typeId() == QMetaType::QVariantMap) return reply.toMap().value(key);
    if (reply.typeId() == QMetaType::QJsonObject) return reply.toJsonObject().value(key).toVariant();
    return {};
}

}  // namespace

namespace CSPavoReplyFields {

std::shared_ptr<CSPavoSchoolInfo> schoolDetail(const QVariant& reply) {
    const QVariant info = field(reply, QStringLiteral("school_info"));
    if (info.typeId() != QMetaType::QVariantMap && info.typeId() != QMetaType::QJsonObject) return nullptr;
    return CSPavoInterpreter::decodeSchoolInfo(info);
}

QString uploadedName(const QVariant& reply) { return field(reply, QStringLiteral("name")).toString(); }

}  // namespace CSPavoReplyFields
