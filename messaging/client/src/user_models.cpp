/*
 * Archives user info and groups with keyed archivers, and builds the sender JSON and the
 * detail-user JSON. Optional strings are written only when set. They read back as nullopt when the
 * key is missing or holds something other than a string, so unset fields stay unset after a round
 * trip.
 */
#include "qx/user_models.h"

#include <pavo/foundation/Log.h>

namespace qx {

void encodeOptString(pavo::KeyedArchiver& coder, const OptString& value, const QString& key) {
    if (value) coder.encodeString(*value, key);
}

OptString decodeOptString(const pavo::KeyedUnarchiver& coder, const QString& key) {
    const QVariant v = coder.decodeObject(key);
    if (!v.isValid() || v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

// Falls back to "user<" + id + ">": id "u1" gives "user<u1>", and no id gives "user<>".
QString QXUserInfo::name() const {
    if (name_) return *name_;
    return QStringLiteral("user<") + userId_.value_or(QString()) + QStringLiteral(">");
}

void QXUserInfo::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    encodeOptString(coder, userId_, QStringLiteral("userId"));
    // name() is written even when name_ is unset, so decoding then sets name_ to the fallback,
    // such as "user<u1>", and it is no longer absent.
    coder.encodeString(name(), QStringLiteral("name"));
    encodeOptString(coder, portraitUri_, QStringLiteral("portraitUri"));
}

bool QXUserInfo::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    userId_ = decodeOptString(coder, QStringLiteral("userId"));
    name_ = decodeOptString(coder, QStringLiteral("name"));
    portraitUri_ = decodeOptString(coder, QStringLiteral("portraitUri"));
    // Always reports success; fields that are missing or not strings simply become nullopt.
    return true;
}

// name is always present; icon and id go through putText under their own keys.
Json QXUserInfo::senderJson() const {
    Json user = Json::object();
    user["name"] = toStd(name());
    putText(user, "icon", portraitUri_);
    putText(user, "id", userId_);
    return user;
}

// Only the name is written; an exception while building or writing it is logged and turned into
// nullopt.
OptString QXDetailUserInfo::jsonString() const {
    try {
        Json object = Json::object();
        object["name"] = toStd(name());
        return QString::fromUtf8(writeJson(object));
    } catch (const std::exception& e) {
        pavo::Log::warning(QStringLiteral("qx"),
                           QStringLiteral("convert detail user info to string failed with execption:(%1)")
                               .arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

void QXGroup::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    encodeOptString(coder, groupId_, QStringLiteral("groupId"));
    encodeOptString(coder, groupName_, QStringLiteral("groupName"));
    encodeOptString(coder, portraitUri_, QStringLiteral("portraitUri"));
}

bool QXGroup::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    groupId_ = decodeOptString(coder, QStringLiteral("groupId"));
    groupName_ = decodeOptString(coder, QStringLiteral("groupName"));
    portraitUri_ = decodeOptString(coder, QStringLiteral("portraitUri"));
    return true;
}

}  // namespace qx
