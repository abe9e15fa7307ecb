// The chat screens' own directory of the school's families and staff. The
// records keep the service's key names and numbers (times in milliseconds);
// numbers are boxed (an invalid QVariant when absent).
#pragma once

#include "pavo/appcore/CSJsonObject.h"

#include <QDateTime>

#define WF_JSON_PROPERTY(Type, name, Setter)                  \
public:                                                       \
    Type name() const { return name##_; }                     \
    void Setter(const Type& value) { name##_ = value; }       \
                                                              \
private:                                                      \
    Type name##_{};

class WFChildInfo : public CSJsonObject {
    Q_OBJECT
    Q_PROPERTY(QString child_id READ child_id WRITE setChild_id)
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(QString nick READ nick WRITE setNick)
    Q_PROPERTY(QString birthday READ birthday WRITE setBirthday)
    Q_PROPERTY(QVariant gender READ gender WRITE setGender)
    Q_PROPERTY(QString portrait READ portrait WRITE setPortrait)
    Q_PROPERTY(QVariant class_id READ class_id WRITE setClass_id)
    Q_PROPERTY(QString class_name READ class_name WRITE setClass_name)
    Q_PROPERTY(QVariant timestamp READ timestamp WRITE setTimestamp)
    Q_PROPERTY(QVariant school_id READ school_id WRITE setSchool_id)
    Q_PROPERTY(QString address READ address WRITE setAddress)
    Q_PROPERTY(QVariant status READ status WRITE setStatus)
    Q_PROPERTY(QVariant created_at READ created_at WRITE setCreated_at)
    Q_PROPERTY(QVariant _id READ _id WRITE set_id)

    WF_JSON_PROPERTY(QString, child_id, setChild_id)
    WF_JSON_PROPERTY(QString, name, setName)
    WF_JSON_PROPERTY(QString, nick, setNick)
    WF_JSON_PROPERTY(QString, birthday, setBirthday)
    WF_JSON_PROPERTY(QVariant, gender, setGender)
    WF_JSON_PROPERTY(QString, portrait, setPortrait)
    WF_JSON_PROPERTY(QVariant, class_id, setClass_id)
    WF_JSON_PROPERTY(QString, class_name, setClass_name)
    WF_JSON_PROPERTY(QVariant, timestamp, setTimestamp)
    WF_JSON_PROPERTY(QVariant, school_id, setSchool_id)
    WF_JSON_PROPERTY(QString, address, setAddress)
    WF_JSON_PROPERTY(QVariant, status, setStatus)
    WF_JSON_PROPERTY(QVariant, created_at, setCreated_at)
    WF_JSON_PROPERTY(QVariant, _id, set_id)

public:
    Q_INVOKABLE WFChildInfo() = default;
    static std::shared_ptr<WFChildInfo> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonObject::instanceWithDictionary<WFChildInfo>(dictionary);
    }

    // As for the service's child record: the first 4 characters of a longer
    // nick; "%@岁%@个月" from the "yyyy-MM-dd" birthday to now.
    QString displayNick() const;
    QString displayAge() const;
    QString displayAge(const QDateTime& now) const;
};

class WFParentInfo : public CSJsonObject {
    Q_OBJECT
    Q_PROPERTY(QString parent_id READ parent_id WRITE setParent_id)
    Q_PROPERTY(QVariant school_id READ school_id WRITE setSchool_id)
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(QString phone READ phone WRITE setPhone)
    Q_PROPERTY(QString portrait READ portrait WRITE setPortrait)
    Q_PROPERTY(QVariant gender READ gender WRITE setGender)
    Q_PROPERTY(QString birthday READ birthday WRITE setBirthday)
    Q_PROPERTY(QVariant timestamp READ timestamp WRITE setTimestamp)
    Q_PROPERTY(QVariant member_status READ member_status WRITE setMember_status)
    Q_PROPERTY(QVariant status READ status WRITE setStatus)
    Q_PROPERTY(QString company READ company WRITE setCompany)
    Q_PROPERTY(QVariant created_at READ created_at WRITE setCreated_at)
    Q_PROPERTY(QVariant _id READ _id WRITE set_id)

    WF_JSON_PROPERTY(QString, parent_id, setParent_id)
    WF_JSON_PROPERTY(QVariant, school_id, setSchool_id)
    WF_JSON_PROPERTY(QString, name, setName)
    WF_JSON_PROPERTY(QString, phone, setPhone)
    WF_JSON_PROPERTY(QString, portrait, setPortrait)
    WF_JSON_PROPERTY(QVariant, gender, setGender)
    WF_JSON_PROPERTY(QString, birthday, setBirthday)
    WF_JSON_PROPERTY(QVariant, timestamp, setTimestamp)
    WF_JSON_PROPERTY(QVariant, member_status, setMember_status)
    WF_JSON_PROPERTY(QVariant, status, setStatus)
    WF_JSON_PROPERTY(QString, company, setCompany)
    WF_JSON_PROPERTY(QVariant, created_at, setCreated_at)
    WF_JSON_PROPERTY(QVariant, _id, set_id)

public:
    Q_INVOKABLE WFParentInfo() = default;
    static std::shared_ptr<WFParentInfo> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonObject::instanceWithDictionary<WFParentInfo>(dictionary);
    }
};

Q_DECLARE_METATYPE(std::shared_ptr<WFChildInfo>)
Q_DECLARE_METATYPE(std::shared_ptr<WFParentInfo>)

class WFRelationshipInfo : public CSJsonObject {
    Q_OBJECT
    Q_PROPERTY(QVariant _id READ _id WRITE set_id)
    Q_PROPERTY(QString card READ card WRITE setCard)
    Q_PROPERTY(QString relationship READ relationship WRITE setRelationship)
    Q_PROPERTY(QVariant child READ childVariant WRITE setChild)
    Q_PROPERTY(QVariant parent READ parentVariant WRITE setParent)

    WF_JSON_PROPERTY(QVariant, _id, set_id)
    WF_JSON_PROPERTY(QString, card, setCard)
    WF_JSON_PROPERTY(QString, relationship, setRelationship)

public:
    Q_INVOKABLE WFRelationshipInfo() = default;
    static std::shared_ptr<WFRelationshipInfo> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonObject::instanceWithDictionary<WFRelationshipInfo>(dictionary);
    }

    std::shared_ptr<WFChildInfo> child() const { return child_; }
    std::shared_ptr<WFParentInfo> parent() const { return parent_; }
    // A dictionary becomes a record; a record is kept; anything else clears.
    void setChild(const QVariant& value);
    void setChild(std::shared_ptr<WFChildInfo> child) { child_ = std::move(child); }
    void setParent(const QVariant& value);
    void setParent(std::shared_ptr<WFParentInfo> parent) { parent_ = std::move(parent); }

private:
    QVariant childVariant() const;
    QVariant parentVariant() const;

    std::shared_ptr<WFChildInfo> child_;
    std::shared_ptr<WFParentInfo> parent_;
};

class WFTeacherInfo : public CSJsonObject {
    Q_OBJECT
    Q_PROPERTY(QString _id READ _id WRITE set_id)
    Q_PROPERTY(QVariant uid READ uid WRITE setUid)
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(QString phone READ phone WRITE setPhone)
    Q_PROPERTY(QVariant gender READ gender WRITE setGender)
    Q_PROPERTY(QString workgroup READ workgroup WRITE setWorkgroup)
    Q_PROPERTY(QString workduty READ workduty WRITE setWorkduty)
    Q_PROPERTY(QString portrait READ portrait WRITE setPortrait)
    Q_PROPERTY(QString birthday READ birthday WRITE setBirthday)
    Q_PROPERTY(QVariant school_id READ school_id WRITE setSchool_id)
    Q_PROPERTY(QString login_name READ login_name WRITE setLogin_name)
    Q_PROPERTY(QVariant timestamp READ timestamp WRITE setTimestamp)
    Q_PROPERTY(QVariant status READ status WRITE setStatus)
    Q_PROPERTY(QString privilege_group READ privilege_group WRITE setPrivilege_group)
    Q_PROPERTY(QVariant created_at READ created_at WRITE setCreated_at)

    WF_JSON_PROPERTY(QString, _id, set_id)
    WF_JSON_PROPERTY(QVariant, uid, setUid)
    WF_JSON_PROPERTY(QString, name, setName)
    WF_JSON_PROPERTY(QString, phone, setPhone)
    WF_JSON_PROPERTY(QVariant, gender, setGender)
    WF_JSON_PROPERTY(QString, workgroup, setWorkgroup)
    WF_JSON_PROPERTY(QString, workduty, setWorkduty)
    WF_JSON_PROPERTY(QString, portrait, setPortrait)
    WF_JSON_PROPERTY(QString, birthday, setBirthday)
    WF_JSON_PROPERTY(QVariant, school_id, setSchool_id)
    WF_JSON_PROPERTY(QString, login_name, setLogin_name)
    WF_JSON_PROPERTY(QVariant, timestamp, setTimestamp)
    WF_JSON_PROPERTY(QVariant, status, setStatus)
    WF_JSON_PROPERTY(QString, privilege_group, setPrivilege_group)
    WF_JSON_PROPERTY(QVariant, created_at, setCreated_at)

public:
    Q_INVOKABLE WFTeacherInfo() = default;
    static std::shared_ptr<WFTeacherInfo> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonObject::instanceWithDictionary<WFTeacherInfo>(dictionary);
    }
};

// A class of the school.
class WFClassInfo : public CSJsonObject {
    Q_OBJECT
    Q_PROPERTY(qint64 school_id READ school_id WRITE setSchool_id)
    Q_PROPERTY(qint64 class_id READ class_id WRITE setClass_id)
    Q_PROPERTY(QString name READ name WRITE setName)

    WF_JSON_PROPERTY(qint64, school_id, setSchool_id)
    WF_JSON_PROPERTY(qint64, class_id, setClass_id)
    WF_JSON_PROPERTY(QString, name, setName)

public:
    Q_INVOKABLE WFClassInfo() = default;
    static std::shared_ptr<WFClassInfo> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonObject::instanceWithDictionary<WFClassInfo>(dictionary);
    }
};
