/*
 * Registers the chat directory record classes and gives each one a table that maps incoming
 * dictionary keys to setters, typed as text, integer or boxed any. Each fields() builds its table
 * on the first call and then returns the same reference. Relationship records nest a child and a
 * parent, which setChild and setParent accept either as raw maps or as already-built shared
 * pointers. The child's display nick and age reuse the pavo::records helpers shared with the
 * account records.
 */
#include "pavo/appcore/WFChatDirectoryRecords.h"

#include "pavo/appcore/CSPavoAccountRecords.h"
#include "pavo/appcore/ValueRules.h"
#include "pavo/appcore/ports/MessagingPort.h"

using namespace pavo::fields::object;

PAVO_REGISTER_KEYED_CLASS(WFChildInfo);
PAVO_REGISTER_KEYED_CLASS(WFParentInfo);
PAVO_REGISTER_KEYED_CLASS(WFRelationshipInfo);
PAVO_REGISTER_KEYED_CLASS(WFTeacherInfo);
PAVO_REGISTER_KEYED_CLASS(WFClassInfo);

QString WFChildInfo::displayNick() const { return pavo::records::displayNick(nick()); }
QString WFChildInfo::displayAge() const { return displayAge(QDateTime::currentDateTime()); }
QString WFChildInfo::displayAge(const QDateTime& now) const { return pavo::records::displayAge(birthday(), now); }

// Handles three cases. A map builds a fresh WFChildInfo through instanceWithDictionary. A QVariant
// holding a shared_ptr<WFChildInfo> is adopted and shares ownership. Any other value, including a
// null one, clears child_, so a bad value drops the previous child.
void WFRelationshipInfo::setChild(const QVariant& value) {
    if (pavo::rules::isMap(value)) {
        child_ = WFChildInfo::instanceWithDictionary(value);
    } else if (value.metaType() == QMetaType::fromType<std::shared_ptr<WFChildInfo>>()) {
        child_ = value.value<std::shared_ptr<WFChildInfo>>();
    } else {
        child_.reset();
    }
}

// Uses the same three-way dispatch as setChild: a map builds a new parent, a
// shared_ptr<WFParentInfo> is shared, and anything else resets parent_.
void WFRelationshipInfo::setParent(const QVariant& value) {
    if (pavo::rules::isMap(value)) {
        parent_ = WFParentInfo::instanceWithDictionary(value);
    } else if (value.metaType() == QMetaType::fromType<std::shared_ptr<WFParentInfo>>()) {
        parent_ = value.value<std::shared_ptr<WFParentInfo>>();
    } else {
        parent_.reset();
    }
}

// The directory's numbers stay boxed as the service sent them (any); "id"
// lands in _id.
const CSJsonObject::Fields& WFChildInfo::fields() const {
    using R = WFChildInfo;
    // The function-local static is initialized once, and under C++11 that is thread-safe. Every
    // instance then shares this one table, so the key-to-setter mapping cannot vary per object.
    static const Fields table = fieldsOf<R>({
        text("child_id", &R::setChild_id), text("name", &R::setName),         text("nick", &R::setNick),
        text("birthday", &R::setBirthday), any("gender", &R::setGender),      text("portrait", &R::setPortrait),
        any("class_id", &R::setClass_id),  text("class_name", &R::setClass_name), any("timestamp", &R::setTimestamp),
        any("school_id", &R::setSchool_id), text("address", &R::setAddress),  any("status", &R::setStatus),
        any("created_at", &R::setCreated_at), any("id", &R::set_id),
    });
    return table;
}

const CSJsonObject::Fields& WFParentInfo::fields() const {
    using R = WFParentInfo;
    static const Fields table = fieldsOf<R>({
        text("parent_id", &R::setParent_id), any("school_id", &R::setSchool_id), text("name", &R::setName),
        text("phone", &R::setPhone),         text("portrait", &R::setPortrait),  any("gender", &R::setGender),
        text("birthday", &R::setBirthday),   any("timestamp", &R::setTimestamp),
        any("member_status", &R::setMember_status), any("status", &R::setStatus), text("company", &R::setCompany),
        any("created_at", &R::setCreated_at), any("id", &R::set_id),
    });
    return table;
}

const CSJsonObject::Fields& WFRelationshipInfo::fields() const {
    using R = WFRelationshipInfo;
    // child and parent use lambdas rather than text or any. They must reach setChild and
    // setParent, which accept either a map or a pointer.
    static const Fields table = fieldsOf<R>({
        any("id", &R::set_id),
        text("card", &R::setCard),
        text("relationship", &R::setRelationship),
        {"child", [](R& r, const QVariant& v) { r.setChild(v); }},
        {"parent", [](R& r, const QVariant& v) { r.setParent(v); }},
    });
    return table;
}

const CSJsonObject::Fields& WFTeacherInfo::fields() const {
    using R = WFTeacherInfo;
    // Unlike the child and parent tables, the teacher's "id" is read as text, and it is "uid" that
    // stays boxed as any.
    static const Fields table = fieldsOf<R>({
        text("id", &R::set_id),               any("uid", &R::setUid),           text("name", &R::setName),
        text("phone", &R::setPhone),          any("gender", &R::setGender),     text("workgroup", &R::setWorkgroup),
        text("workduty", &R::setWorkduty),    text("portrait", &R::setPortrait), text("birthday", &R::setBirthday),
        any("school_id", &R::setSchool_id),   text("login_name", &R::setLogin_name),
        any("timestamp", &R::setTimestamp),   any("status", &R::setStatus),
        text("privilege_group", &R::setPrivilege_group), any("created_at", &R::setCreated_at),
    });
    return table;
}

const CSJsonObject::Fields& WFClassInfo::fields() const {
    using R = WFClassInfo;
    // school_id and class_id are converted to integers here, while WFChildInfo keeps class_id and
    // school_id boxed as any.
    static const Fields table = fieldsOf<R>({
        integer("school_id", &R::setSchool_id),
        integer("class_id", &R::setClass_id),
        text("name", &R::setName),
    });
    return table;
}

const CSJsonObject::Fields& WFIMNotificationUserInfo::fields() const {
    using R = WFIMNotificationUserInfo;
    // The keys keep the service's short camelCase spelling rather than the snake_case used by the
    // directory tables above.
    static const Fields table = fieldsOf<R>({
        text("cType", &R::setCType), text("fId", &R::setFId), text("oName", &R::setOName), text("tId", &R::setTId),
    });
    return table;
}
