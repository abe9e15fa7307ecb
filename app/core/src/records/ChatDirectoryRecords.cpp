#include "pavo/appcore/WFChatDirectoryRecords.h"

#include "pavo/appcore/CSPavoAccountRecords.h"
#include "pavo/appcore/ValueRules.h"

PAVO_REGISTER_KEYED_CLASS(WFChildInfo);
PAVO_REGISTER_KEYED_CLASS(WFParentInfo);
PAVO_REGISTER_KEYED_CLASS(WFRelationshipInfo);
PAVO_REGISTER_KEYED_CLASS(WFTeacherInfo);
PAVO_REGISTER_KEYED_CLASS(WFClassInfo);

QString WFChildInfo::displayNick() const { return pavo::records::displayNick(nick()); }
QString WFChildInfo::displayAge() const { return displayAge(QDateTime::currentDateTime()); }
QString WFChildInfo::displayAge(const QDateTime& now) const { return pavo::records::displayAge(birthday(), now); }

void WFRelationshipInfo::setChild(const QVariant& value) {
    if (pavo::rules::isMap(value)) {
        child_ = WFChildInfo::instanceWithDictionary(value);
    } else if (value.metaType() == QMetaType::fromType<std::shared_ptr<WFChildInfo>>()) {
        child_ = value.value<std::shared_ptr<WFChildInfo>>();
    } else {
        child_.reset();
    }
}

void WFRelationshipInfo::setParent(const QVariant& value) {
    if (pavo::rules::isMap(value)) {
        parent_ = WFParentInfo::instanceWithDictionary(value);
    } else if (value.metaType() == QMetaType::fromType<std::shared_ptr<WFParentInfo>>()) {
        parent_ = value.value<std::shared_ptr<WFParentInfo>>();
    } else {
        parent_.reset();
    }
}

QVariant WFRelationshipInfo::childVariant() const {
    return child_ ? QVariant::fromValue(child_) : QVariant();
}

QVariant WFRelationshipInfo::parentVariant() const {
    return parent_ ? QVariant::fromValue(parent_) : QVariant();
}
