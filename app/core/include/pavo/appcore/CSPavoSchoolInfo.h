// The school's profile as the school detail reply describes it.
#pragma once

#include "pavo/appcore/RecordProperty.h"

class CSPavoSchoolInfo {
    CS_PROPERTY(qint64, schoolId, setSchoolId)
    CS_PROPERTY(double, timestamp, setTimestamp)
    CS_PROPERTY(QString, phone, setPhone)
    CS_PROPERTY(QString, desc, setDesc)
    CS_PROPERTY(QString, schoolLogoUrl, setSchoolLogoUrl)
    CS_PROPERTY(QString, name, setName)
    CS_PROPERTY(QString, fullName, setFullName)
    CS_PROPERTY(QString, address, setAddress)
    CS_PROPERTY(QVariantList, properties, setProperties)  // objects with "name" and "value"
    CS_PROPERTY(QString, token, setToken)

public:
    // The truth value of the first entry of `properties` named `name`; NO
    // when none matches or the name is empty.
    bool hasProperty(const QString& name) const;

    QVariantMap propertyMap() const;
    QString description() const;
};
