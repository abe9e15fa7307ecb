// People, groups, discussions and chat rooms as the messaging library hands
// them to its callers.
#pragma once

#include "qx/json.h"

#include <pavo/foundation/KeyedArchive.h>

#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace qx {

// Registers every record class of the facade with the keyed-archive registry
// (idempotent; every archivable record calls it when made).
void registerArchiveClasses();

class QXUserInfo : public pavo::KeyedCodable {
public:
    QXUserInfo() { registerArchiveClasses(); }
    QXUserInfo(OptString userId, OptString name, OptString portrait)
        : userId_(std::move(userId)), name_(std::move(name)), portraitUri_(std::move(portrait)) {
        registerArchiveClasses();
    }

    const OptString& userId() const { return userId_; }
    void setUserId(OptString v) { userId_ = std::move(v); }
    // The stored name, or "user<" + user id + ">" when none is stored (an
    // empty name stays empty; a missing id reads as "user<>").
    QString name() const;
    const OptString& storedName() const { return name_; }
    void setName(OptString v) { name_ = std::move(v); }
    const OptString& portraitUri() const { return portraitUri_; }
    void setPortraitUri(OptString v) { portraitUri_ = std::move(v); }

    QString archiveClassName() const override { return QStringLiteral("QXUserInfo"); }
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;

    // The sender block of a message body: "name" always, "icon" and "id"
    // when set.
    Json senderJson() const;

private:
    OptString userId_;
    OptString name_;
    OptString portraitUri_;
};

class QXDetailUserInfo : public QXUserInfo {
public:
    using QXUserInfo::QXUserInfo;
    // {"name": name} in compact JSON.
    OptString jsonString() const;
    QString archiveClassName() const override { return QStringLiteral("QXDetailUserInfo"); }
};

class QXGroup : public pavo::KeyedCodable {
public:
    QXGroup() { registerArchiveClasses(); }
    QXGroup(OptString groupId, OptString groupName, OptString portraitUri)
        : groupId_(std::move(groupId)), groupName_(std::move(groupName)), portraitUri_(std::move(portraitUri)) {
        registerArchiveClasses();
    }

    const OptString& groupId() const { return groupId_; }
    void setGroupId(OptString v) { groupId_ = std::move(v); }
    const OptString& groupName() const { return groupName_; }
    void setGroupName(OptString v) { groupName_ = std::move(v); }
    const OptString& portraitUri() const { return portraitUri_; }
    void setPortraitUri(OptString v) { portraitUri_ = std::move(v); }

    QString archiveClassName() const override { return QStringLiteral("QXGroup"); }
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;

private:
    OptString groupId_;
    OptString groupName_;
    OptString portraitUri_;
};

struct QXDiscussion {
    QXDiscussion() = default;
    QXDiscussion(OptString discussionId, OptString discussionName, OptString creatorId, std::int32_t conversationType,
                 std::optional<QStringList> memberIdList, std::int32_t inviteStatus, std::int32_t msgNotificationStatus)
        : discussionId(std::move(discussionId)), discussionName(std::move(discussionName)),
          creatorId(std::move(creatorId)), memberIdList(std::move(memberIdList)), inviteStatus(inviteStatus),
          conversationType(conversationType), pushMessageNotificationStatus(msgNotificationStatus) {}

    OptString discussionId;
    OptString discussionName;
    OptString creatorId;
    std::optional<QStringList> memberIdList;
    std::int32_t inviteStatus = 0;
    std::int32_t conversationType = 0;
    std::int32_t pushMessageNotificationStatus = 0;
};

struct QXChatRoomMemberInfo {
    OptString userId;
    std::int64_t joinTime = 0;
};

struct QXChatRoomInfo {
    OptString targetId;
    std::uint64_t memberOrder = 0;
    std::optional<std::vector<QXChatRoomMemberInfo>> memberInfoArray;
    std::int32_t totalMemberCount = 0;
};

// Keyed-archive helpers for texts that may be absent.
void encodeOptString(pavo::KeyedArchiver& coder, const OptString& value, const QString& key);
OptString decodeOptString(const pavo::KeyedUnarchiver& coder, const QString& key);

}  // namespace qx
