// Records of the signed-in account and its family as the kindergarten service
// describes them: the binding reply, parents, children, relationships, staff
// members, the live-video account and the sender of a message. The decoder
// (CSPavoInterpreter) fills them.
#pragma once

#include "pavo/appcore/RecordProperty.h"

#include <QDateTime>

#include <memory>

class WFIMTokenData;

// The reply of binding the phone to the account (also returned by unbinding).
class CSPavoBindInfo {
    CS_PROPERTY(QString, accessToken, setAccessToken)
    CS_PROPERTY(QString, accountName, setAccountName)
    CS_PROPERTY(QString, schoolName, setSchoolName)
    CS_PROPERTY(QString, username, setUsername)
    CS_PROPERTY(qint64, schoolId, setSchoolId)
    CS_PROPERTY(qint64, errorCode, setErrorCode)
    CS_PROPERTY(QString, memberStatus, setMemberStatus)
    CS_PROPERTY(std::shared_ptr<WFIMTokenData>, imToken, setImToken)

public:
    QVariantMap propertyMap() const;
    // The chat token appears under "im_token"; secrets are masked.
    QString description() const;
};

class CSPavoParentInfo {
    CS_PROPERTY(QString, parentId, setParentId)
    CS_PROPERTY(qint64, schoolId, setSchoolId)
    CS_PROPERTY(QString, name, setName)
    CS_PROPERTY(QString, phone, setPhone)
    CS_PROPERTY(QString, portrait, setPortrait)
    CS_PROPERTY(qint64, gender, setGender)
    CS_PROPERTY(QString, birthday, setBirthday)
    CS_PROPERTY(double, timestamp, setTimestamp)  // seconds since 1970
    CS_PROPERTY(qint64, memberStatus, setMemberStatus)
    CS_PROPERTY(qint64, status, setStatus)
    CS_PROPERTY(QString, company, setCompany)

public:
    // A new record with the same values, sharing nothing with this one.
    std::shared_ptr<CSPavoParentInfo> copy() const { return std::make_shared<CSPavoParentInfo>(*this); }
    QVariantMap propertyMap() const;
    // An absent company shows as an empty text.
    QString description() const;
};

class CSPavoChildInfo {
    CS_PROPERTY(QString, childId, setChildId)
    CS_PROPERTY(QString, name, setName)
    CS_PROPERTY(QString, nick, setNick)
    CS_PROPERTY(QString, birthday, setBirthday)  // "yyyy-MM-dd"
    CS_PROPERTY(qint64, gender, setGender)
    CS_PROPERTY(QString, portrait, setPortrait)
    CS_PROPERTY(qint64, classId, setClassId)
    CS_PROPERTY(QString, className, setClassName)

public:
    std::shared_ptr<CSPavoChildInfo> copy() const { return std::make_shared<CSPavoChildInfo>(*this); }

    // The first 4 characters of a longer nick, the nick itself otherwise, an
    // empty text without one.
    QString displayNick() const;
    // "%@岁%@个月": whole years and remaining whole months from the birthday
    // to now. A birthday that is absent or not "yyyy-MM-dd" (or lies in the
    // future) gives an empty text.
    QString displayAge() const;
    QString displayAge(const QDateTime& now) const;

    QVariantMap propertyMap() const;
    QString description() const;
};

// The computations behind displayNick and displayAge, shared with the chat
// directory's child record.
namespace pavo::records {
QString displayNick(const QString& nick);
QString displayAge(const QString& birthday, const QDateTime& now);
}  // namespace pavo::records

// One parent-child link of the signed-in family.
class CSPavoRelationshipInfo {
    CS_PROPERTY(std::shared_ptr<CSPavoParentInfo>, parent, setParent)
    CS_PROPERTY(std::shared_ptr<CSPavoChildInfo>, child, setChild)
    CS_PROPERTY(QString, card, setCard)
    CS_PROPERTY(QString, relationship, setRelationship)
    CS_PROPERTY(qint64, uid, setUid)

public:
    QVariantMap propertyMap() const;
    QString description() const;
};

// A teacher or staff member.
class CSPavoEmployeeInfo {
    CS_PROPERTY(QString, employeeId, setEmployeeId)
    CS_PROPERTY(QString, name, setName)
    CS_PROPERTY(QString, phone, setPhone)
    CS_PROPERTY(qint64, gender, setGender)
    CS_PROPERTY(QString, workgroup, setWorkgroup)
    CS_PROPERTY(QString, workduty, setWorkduty)
    CS_PROPERTY(QString, portrait, setPortrait)
    CS_PROPERTY(QString, loginName, setLoginName)
    CS_PROPERTY(qint64, schoolId, setSchoolId)
    CS_PROPERTY(double, timestamp, setTimestamp)
    CS_PROPERTY(QString, privilegeGroup, setPrivilegeGroup)

public:
    QVariantMap propertyMap() const;
    QString description() const;
};

// A live-video account. It deliberately has no description (it holds the
// video platform's password).
class CSPavoVideoMember {
    CS_PROPERTY(QString, uid, setUid)
    CS_PROPERTY(QString, password, setPassword)
    CS_PROPERTY(QString, account, setAccount)
    CS_PROPERTY(qint64, schoolId, setSchoolId)

public:
    QVariantMap propertyMap() const;
};

// Who wrote a topic message or a growth-history post ("t" staff, "p" parent).
class CSPavoSenderInfo {
    CS_PROPERTY(QString, senderId, setSenderId)
    CS_PROPERTY(QString, type, setType)

public:
    QVariantMap propertyMap() const;
    QString description() const;
};
