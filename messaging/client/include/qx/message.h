// One message as the facade hands it out: conversation, ids, states, times
// and decoded content.
#pragma once

#include "qx/message_content.h"

#include <cstdint>
#include <functional>

namespace qx {

enum QXConversationType : unsigned {
    ConversationType_PRIVATE = 1,
    ConversationType_DISCUSSION = 2,
    ConversationType_GROUP = 3,
    ConversationType_CHATROOM = 4,
    ConversationType_CUSTOMERSERVICE = 5,
    ConversationType_SYSTEM = 6,
    ConversationType_MC = 7,
    ConversationType_MP = 8,
};
enum QXMessageDirection : unsigned { MessageDirection_SEND = 1, MessageDirection_RECEIVE = 2 };
enum QXSentStatus : unsigned { SentStatus_SENDING = 10, SentStatus_FAILED = 20, SentStatus_SENT = 30, SentStatus_READ = 50 };
enum QXReceivedStatus : unsigned { ReceivedStatus_UNREAD = 0, ReceivedStatus_READ = 1 };

// The wall clock of the model, in milliseconds since 1970 (replaceable for
// tests; an empty function restores the system clock).
std::int64_t currentTimeMillis();
void setModelClock(std::function<std::int64_t()> clock);

class QXMessage : public pavo::KeyedCodable {
public:
    QXMessage();
    // objectName comes from the shared mapper; sentTime is now.
    QXMessage(unsigned conversationType, OptString targetId, unsigned direction, std::int64_t messageId,
              ContentPtr content);

    // From a dictionary with the store's column names.
    static std::shared_ptr<QXMessage> messageWithJSON(const Json& json);
    // A copy that shares the content and leaves messageUId out.
    std::shared_ptr<QXMessage> copy() const;

    unsigned conversationType = 0;
    OptString targetId;
    std::int64_t messageId = 0;
    unsigned messageDirection = 0;
    OptString senderUserId;
    unsigned receivedStatus = 0;
    unsigned sentStatus = 0;
    std::int64_t receivedTime = 0;
    std::int64_t sentTime = 0;
    OptString objectName;
    ContentPtr content;
    OptString extra;
    OptString messageUId;

    QString archiveClassName() const override { return QStringLiteral("QXMessage"); }
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;
};

class QXConversation : public pavo::KeyedCodable {
public:
    QXConversation();

    static std::shared_ptr<QXConversation> conversationWithProperties(const Json& properties);
    // Compact JSON of the summary keys, in order, up to the first absent one.
    QString description() const;

    unsigned conversationType = 0;
    OptString targetId;
    OptString conversationTitle;
    std::int32_t unreadMessageCount = 0;
    bool isTop = false;
    unsigned receivedStatus = 0;
    unsigned sentStatus = 0;
    std::int64_t receivedTime = 0;
    std::int64_t sentTime = 0;
    OptString draft;
    OptString objectName;
    OptString senderUserId;
    OptString senderUserName;
    std::int64_t lastestMessageId = 0;
    ContentPtr lastestMessage;
    std::optional<Json> jsonDict;
    OptString lastestMessageUId;

    QString archiveClassName() const override { return QStringLiteral("QXConversation"); }
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;
};

}  // namespace qx
