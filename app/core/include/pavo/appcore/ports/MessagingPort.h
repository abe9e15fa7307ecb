// The messaging port: the messaging client, the ready-made chat views, the
// chat data source and the record of a chat push.
#pragma once

#include "pavo/appcore/CSJsonObject.h"
#include "pavo/appcore/WFMessagingFacade.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

// The messaging client, as the core uses it (the installed one is
// CSAppServices::imClient: the messaging client's adapter, app/shell).
class CSMessagingPort : public WFMessagingFacade {
public:
    // Hexadecimal device token without "<", ">" or spaces.
    virtual void setDeviceToken(const QString& token) = 0;
    // Closes the connection; with keepPush the service keeps pushing.
    virtual void disconnect(bool keepPush) = 0;
    // Unread messages over all types but chat rooms and customer service;
    // -1 when the client is not ready.
    virtual int getTotalUnreadCount() = 0;
};

class WFIMDataSource;

namespace qx {
class QXGroup;
class QXMessage;
class QXUserInfo;
}  // namespace qx

// The ready-made chat views' facade.
class CSChatKitPort {
public:
    virtual ~CSChatKitPort() = default;
    virtual void initWithAppKey(const QString& appKey) = 0;
    virtual void setGroupInfoDataSource(WFIMDataSource* source) = 0;
    virtual void setUserInfoDataSource(WFIMDataSource* source) = 0;
    virtual void setGroupMemberDataSource(WFIMDataSource* source) = 0;
    virtual void setReceiveMessageDelegate(WFIMDataSource* source) = 0;
    virtual void connectWithToken(const QString& token, std::function<void(const QString& userId)> success,
                                  std::function<void(int status)> error, std::function<void()> tokenIncorrect) = 0;
    virtual void disconnect(bool keepPush) = 0;
    // Forget the names and portraits, and the groups, the views keep, so they
    // ask the data source again.
    virtual void clearUserInfoCache() {}
    virtual void clearGroupInfoCache() {}
};

// The chat data source of the chat screens: who is behind a chat user or
// group id. The installed one is the chat data library's CSChatDataSource;
// the tests' idle one (appcore/testing/IdleServices.h) answers no lookup.
class WFIMDataSource {
public:
    using UserInfoCompletion = std::function<void(const qx::QXUserInfo& userInfo)>;
    using GroupInfoCompletion = std::function<void(const qx::QXGroup& group)>;

    virtual ~WFIMDataSource() = default;
    virtual void reloadRelationships() = 0;
    virtual void reloadTeachers() = 0;

    // getUserInfoWithUserId:completion: (no group).
    void getUserInfoWithUserId(const QString& userId, const UserInfoCompletion& completion) {
        getUserInfoWithUserId(userId, QString(), completion);
    }
    // getUserInfoWithUserId:inGroup:completion: the name and portrait of a
    // user id, within a class group (empty: none). The completion runs once,
    // on the calling thread, before the call returns. Any thread.
    virtual void getUserInfoWithUserId(const QString& userId, const QString& inGroup,
                                       const UserInfoCompletion& completion) {
        (void)userId, (void)inGroup, (void)completion;
    }
    // getGroupInfoWithGroupId:completion: likewise for a group id.
    virtual void getGroupInfoWithGroupId(const QString& groupId, const GroupInfoCompletion& completion) {
        (void)groupId, (void)completion;
    }
    // onQXIMReceiveMessage:left: the chat views' receive delegate; called on
    // the messaging client's delivering thread.
    virtual void onQXIMReceiveMessage(const std::shared_ptr<qx::QXMessage>& message, int left) {
        (void)message, (void)left;
    }
};

// The record of a chat push: the dictionary under the payload key "qx". The
// four keys are texts (a number reads as its decimal text); a key that is
// absent leaves its property empty, and other keys stay in rawDict only.
// "cType" is the kind of push as the messaging library codes it ("SYS",
// "PH"); the app reads none of them: a chat push opens the chat list.
class WFIMNotificationUserInfo : public CSJsonObject {
    Q_OBJECT

public:
    Q_INVOKABLE WFIMNotificationUserInfo() = default;
    static std::shared_ptr<WFIMNotificationUserInfo> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonObject::instanceWithDictionary<WFIMNotificationUserInfo>(dictionary);
    }
    QString cType() const { return cType_; }
    void setCType(const QString& v) { cType_ = v; }
    QString fId() const { return fId_; }
    void setFId(const QString& v) { fId_ = v; }
    QString oName() const { return oName_; }
    void setOName(const QString& v) { oName_ = v; }
    QString tId() const { return tId_; }
    void setTId(const QString& v) { tId_ = v; }

protected:
    const Fields& fields() const override;

private:
    QString cType_, fId_, oName_, tId_;
};
