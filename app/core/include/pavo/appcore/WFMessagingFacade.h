// The calls of the messaging facade that the per-user session archive makes.
// The messaging client's facade is adapted to this interface when the app is
// wired; tests use a fake.
#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class WFMessagingFacade {
public:
    struct Conversation {
        int conversationType = 0;  // 3 = group
        QString targetId;
    };

    virtual ~WFMessagingFacade() = default;

    // The stored conversations of the given types, in the store's order.
    virtual QList<Conversation> getConversationList(const QList<int>& conversationTypes) = 0;
    // Deletes every stored message of one conversation.
    virtual bool clearMessages(int conversationType, const QString& targetId) = 0;
    // Asks the messaging service to block or unblock one conversation's
    // notifications.
    virtual void setConversationNotificationStatus(int conversationType, const QString& targetId, bool isBlocked,
                                                   std::function<void(int status)> success,
                                                   std::function<void(int errorCode)> error) = 0;

};
