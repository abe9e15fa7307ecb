// The messaging port: the messaging client, the ready-made chat views, the
// chat data source and the record of a chat push.
#pragma once

#include "appcore/CSJsonObject.h"
#include "appcore/WFMessagingFacade.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

// The messaging client, as the core uses it (the installed one is
// CSAppServices::imClient; a stand-in until the messaging client is wired).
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
};

// The chat data source of the chat screens.
class WFIMDataSource {
public:
    virtual ~WFIMDataSource() = default;
    virtual void reloadRelationships() = 0;
    virtual void reloadTeachers() = 0;
};

// The record of a chat push (the dictionary under the payload key "qx").
class WFIMNotificationUserInfo : public CSJsonObject {
    Q_OBJECT
    Q_PROPERTY(QVariant cType READ cType WRITE setCType)
    Q_PROPERTY(QVariant fId READ fId WRITE setFId)
    Q_PROPERTY(QVariant oName READ oName WRITE setOName)
    Q_PROPERTY(QVariant tId READ tId WRITE setTId)

public:
    Q_INVOKABLE WFIMNotificationUserInfo() = default;
    static std::shared_ptr<WFIMNotificationUserInfo> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonObject::instanceWithDictionary<WFIMNotificationUserInfo>(dictionary);
    }
    QVariant cType() const { return cType_; }
    void setCType(const QVariant& v) { cType_ = v; }
    QVariant fId() const { return fId_; }
    void setFId(const QVariant& v) { fId_ = v; }
    QVariant oName() const { return oName_; }
    void setOName(const QVariant& v) { oName_ = v; }
    QVariant tId() const { return tId_; }
    void setTId(const QVariant& v) { tId_ = v; }

private:
    QVariant cType_, fId_, oName_, tId_;
};
