/*
 * Converts account records (bind, parent, child, relationship, employee, video member and sender)
 * into QVariantMaps of their properties, and renders those maps as text through CSJson::printed.
 * Each propertyMap builds the map, and each description starts from that map, sometimes rewriting
 * one key, before printing it. Free functions in pavo::records derive a child's display nickname
 * and age, and the child record delegates to them, with an overload that takes the clock. A local
 * helper turns null strings into invalid QVariants, so an absent value stays distinct from an
 * empty one.
 */
#include "pavo/appcore/CSPavoAccountRecords.h"

#include "pavo/appcore/CSJsonObject.h"
#include "pavo/appcore/WFIMTokenData.h"

#include <QDate>

namespace pavo::records {

QString printDescription(const QVariantMap& properties) { return CSJson::printed(properties); }

// Cuts the nick to at most four UTF-16 units, so "abcdef" gives "abcd". Nicks of four units or
// fewer come back unchanged, and an empty nick gives an empty string.
QString displayNick(const QString& nick) {
    if (nick.isEmpty()) return QStringLiteral("");
    if (nick.size() <= 4) return nick;
    // Four UTF-16 units, one fewer when the fourth would split a surrogate pair.
    const int cut = nick.at(3).isHighSurrogate() ? 3 : 4;
    return nick.left(cut);
}

// Returns the whole years, and the months left over, between the birthday and the local date of
// now, formatted with 岁 and 个月. A malformed, invalid or future birthday gives an empty string.
QString displayAge(const QString& birthday, const QDateTime& now) {
    // Only the exact ten-character form is accepted. Anything else returns empty before any
    // parsing.
    if (birthday.size() != 10) return QStringLiteral("");
    const QDate born = QDate::fromString(birthday, QStringLiteral("yyyy-MM-dd"));
    if (!born.isValid()) return QStringLiteral("");
    // Converting to local time first means the comparison uses the local calendar day, not the UTC
    // one.
    const QDate today = now.toLocalTime().date();
    if (today < born) return QStringLiteral("");
    // For example, born 2020-03-15 and today 2023-05-10 gives 3*12+2 = 38 months. The day 10 is
    // before 15, so the count drops to 37, which formats as "3岁1个月".
    int months = (today.year() - born.year()) * 12 + (today.month() - born.month());
    if (today.day() < born.day()) --months;  // the current month is not complete
    if (months < 0) months = 0;
    return QStringLiteral("%1岁%2个月").arg(months / 12).arg(months % 12);
}

}  // namespace pavo::records

using pavo::records::nestedProperties;
using pavo::records::orEmpty;
using pavo::records::printDescription;

namespace {
// Keeps a null QString as an invalid QVariant rather than an empty string, so the printed maps
// show the value as absent.
QVariant text(const QString& s) { return s.isNull() ? QVariant() : QVariant(s); }
}  // namespace

// imToken is nested as its dictionary when the pointer is set, and is an invalid QVariant
// otherwise.
QVariantMap CSPavoBindInfo::propertyMap() const {
    return {
        {"accessToken", text(accessToken_)},
        {"accountName", text(accountName_)},
        {"schoolName", text(schoolName_)},
        {"username", text(username_)},
        {"schoolId", schoolId_},
        {"errorCode", errorCode_},
        {"memberStatus", text(memberStatus_)},
        {"imToken", imToken_ ? QVariant(imToken_->dictionary()) : QVariant()},
    };
}

// The printed form uses the key im_token instead of imToken, so description and propertyMap
// disagree on that key name.
QString CSPavoBindInfo::description() const {
    QVariantMap map = propertyMap();
    map.remove(QStringLiteral("imToken"));
    map.insert(QStringLiteral("im_token"), imToken_ ? QVariant(imToken_->dictionary()) : QVariant());
    return printDescription(map);
}

QVariantMap CSPavoParentInfo::propertyMap() const {
    return {
        {"parentId", text(parentId_)}, {"schoolId", schoolId_},     {"name", text(name_)},
        {"phone", text(phone_)},       {"portrait", text(portrait_)}, {"gender", gender_},
        {"birthday", text(birthday_)}, {"timestamp", timestamp_},   {"memberStatus", memberStatus_},
        {"status", status_},           {"company", text(company_)},
    };
}

// Overwrites the null-aware company entry with orEmpty(company_) for printing only; propertyMap
// itself keeps the text() value.
QString CSPavoParentInfo::description() const {
    QVariantMap map = propertyMap();
    map.insert(QStringLiteral("company"), orEmpty(company_));
    return printDescription(map);
}

QString CSPavoChildInfo::displayNick() const { return pavo::records::displayNick(nick_); }
// Reads the current time here. The overload below takes now, so callers can fix the clock.
QString CSPavoChildInfo::displayAge() const { return displayAge(QDateTime::currentDateTime()); }
QString CSPavoChildInfo::displayAge(const QDateTime& now) const { return pavo::records::displayAge(birthday_, now); }

QVariantMap CSPavoChildInfo::propertyMap() const {
    return {
        {"childId", text(childId_)}, {"name", text(name_)},         {"nick", text(nick_)},
        {"birthday", text(birthday_)}, {"gender", gender_},         {"portrait", text(portrait_)},
        {"classId", classId_},       {"className", text(className_)},
    };
}

QString CSPavoChildInfo::description() const { return printDescription(propertyMap()); }

// The parent and child are nested through nestedProperties instead of being flattened into this
// map.
QVariantMap CSPavoRelationshipInfo::propertyMap() const {
    return {
        {"parent", nestedProperties(parent_)},
        {"child", nestedProperties(child_)},
        {"card", text(card_)},
        {"relationship", text(relationship_)},
        {"uid", uid_},
    };
}

QString CSPavoRelationshipInfo::description() const { return printDescription(propertyMap()); }

QVariantMap CSPavoEmployeeInfo::propertyMap() const {
    return {
        {"employeeId", text(employeeId_)}, {"name", text(name_)},           {"phone", text(phone_)},
        {"gender", gender_},               {"workgroup", text(workgroup_)}, {"workduty", text(workduty_)},
        {"portrait", text(portrait_)},     {"loginName", text(loginName_)}, {"schoolId", schoolId_},
        {"timestamp", timestamp_},         {"privilegeGroup", text(privilegeGroup_)},
    };
}

QString CSPavoEmployeeInfo::description() const { return printDescription(propertyMap()); }

QVariantMap CSPavoVideoMember::propertyMap() const {
    return {
        {"uid", text(uid_)},
        {"password", text(password_)},
        {"account", text(account_)},
        {"schoolId", schoolId_},
    };
}

QVariantMap CSPavoSenderInfo::propertyMap() const {
    return {{"senderId", text(senderId_)}, {"type", text(type_)}};
}

QString CSPavoSenderInfo::description() const { return printDescription(propertyMap()); }
