// The chat screens' own directory of the school's families and staff. The
// records keep the service's key names and numbers (times in milliseconds);
// numbers are boxed (an invalid QVariant when absent).
#pragma once

#include "pavo/appcore/CSJsonObject.h"

#include <QDateTime>

// Unlike CS_PROPERTY, the getter returns a copy, not a reference. The stored value is
// value-initialised, so a new record holds a null QString, an invalid QVariant or 0 until a setter
// runs.
#define WF_JSON_PROPERTY(Type, name, Setter)                  \
public:                                                       \
    Type name() const { return name##_; }                     \
    void Setter(const Type& value) { name##_ = value; }       \
                                                              \
private:                                                      \
    Type name##_{};

// The directory's child record. The identifiers, gender, status and the millisecond times are
// boxed QVariants, so an absent number stays distinct from 0.
class WFChildInfo : public CSJsonObject {
    Q_OBJECT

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
    // Q_INVOKABLE lets Qt's meta-object system construct the record with no arguments, for example
    // through QMetaObject::newInstance.
    Q_INVOKABLE WFChildInfo() = default;
    // Forwards to CSJsonObject's template with this type, so the dictionary is read into a
    // WFChildInfo.
    static std::shared_ptr<WFChildInfo> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonObject::instanceWithDictionary<WFChildInfo>(dictionary);
    }

    // As for the service's child record: the first 4 characters of a longer
    // nick; "%@岁%@个月" from the "yyyy-MM-dd" birthday to now.
    QString displayNick() const;
    // Takes no time argument, so it reads against the moment of the call.
    QString displayAge() const;
    // The same text measured up to `now`, which lets a caller fix the clock: a birthday one year
    // and two months before `now` reads with 1 and 2 in the two placeholders.
    QString displayAge(const QDateTime& now) const;

protected:
    const Fields& fields() const override;
};

// The directory's parent record, built the same way as WFChildInfo. Its numbers, including
// member_status, are boxed and invalid when absent.
class WFParentInfo : public CSJsonObject {
    Q_OBJECT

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

protected:
    const Fields& fields() const override;
};

// Lets a QVariant carry these shared pointers. This is how the QVariant overloads of setChild and
// setParent can recognise a record that is already decoded and keep it as is.
Q_DECLARE_METATYPE(std::shared_ptr<WFChildInfo>)
Q_DECLARE_METATYPE(std::shared_ptr<WFParentInfo>)

class WFRelationshipInfo : public CSJsonObject {
    Q_OBJECT

    WF_JSON_PROPERTY(QVariant, _id, set_id)
    WF_JSON_PROPERTY(QString, card, setCard)
    WF_JSON_PROPERTY(QString, relationship, setRelationship)

public:
    Q_INVOKABLE WFRelationshipInfo() = default;
    static std::shared_ptr<WFRelationshipInfo> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonObject::instanceWithDictionary<WFRelationshipInfo>(dictionary);
    }

    // The nested records are shared. Null means no child or parent was given, or the value set was
    // neither a dictionary nor a record.
    std::shared_ptr<WFChildInfo> child() const { return child_; }
    std::shared_ptr<WFParentInfo> parent() const { return parent_; }
    // A dictionary becomes a record; a record is kept; anything else clears.
    void setChild(const QVariant& value);
    // Takes the record directly, with no decoding. A null pointer clears the child.
    void setChild(std::shared_ptr<WFChildInfo> child) { child_ = std::move(child); }
    void setParent(const QVariant& value);
    void setParent(std::shared_ptr<WFParentInfo> parent) { parent_ = std::move(parent); }

protected:
    const Fields& fields() const override;

private:
    // Held outside WF_JSON_PROPERTY because each nested record has two setters, one of which
    // decodes a QVariant.
    std::shared_ptr<WFChildInfo> child_;
    std::shared_ptr<WFParentInfo> parent_;
};

// The staff record. Here _id is a text, while the family records box _id as a QVariant.
class WFTeacherInfo : public CSJsonObject {
    Q_OBJECT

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

protected:
    const Fields& fields() const override;
};

// A class of the school.
class WFClassInfo : public CSJsonObject {
    Q_OBJECT

    WF_JSON_PROPERTY(qint64, school_id, setSchool_id)
    WF_JSON_PROPERTY(qint64, class_id, setClass_id)
    WF_JSON_PROPERTY(QString, name, setName)

public:
    // This record holds plain qint64 identifiers rather than boxed numbers, so an absent school_id
    // or class_id reads as 0.
    Q_INVOKABLE WFClassInfo() = default;
    static std::shared_ptr<WFClassInfo> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonObject::instanceWithDictionary<WFClassInfo>(dictionary);
    }

protected:
    const Fields& fields() const override;
};
