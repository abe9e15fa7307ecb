// Commands that carry messages: publishing one stored message, the user's synchronisation pull,
// a chat room's pull and the remote history of a conversation.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/command.h"
#include "messaging/im_api.h"

namespace Corvane {

// Topic and qos of a message publish for a conversation type and transfer type.
struct MessageTopic {
    std::string topic;
    int qos = 1;
};
MessageTopic messageTopic(int conversationType, int transferType);
// Topic of a remote-history query for a conversation type.
std::string historyTopic(int conversationType);

class CMessageCommand : public CCommand {
public:
    CMessageCommand(const std::string& targetId, int conversationType, int transferType, const std::string& objectName,
                    const std::string& content, const std::string& pushText, const std::string& pushData,
                    std::int64_t messageId, int flags, PublishAckListener* listener);
    void Encode() override;
    void Decode() override {}
    void Deliver() override;

private:
    std::string targetId_;
    int conversationType_;
    std::string topic_;
    int qos_;
    std::string objectName_, content_, pushText_, pushData_;
    int flags_;
    std::int64_t messageId_;
    // The user whose store holds the message's row: its answer changes the row there only.
    std::string storeUser_;
    PublishAckListener* listener_;
};

class CSyncMessageCommand : public CCommand {
public:
    explicit CSyncMessageCommand(bool isPull) : isPull_(isPull) {}
    void Encode() override;
    void Decode() override;
    void Deliver() override;

private:
    bool isPull_;
    bool stored_ = false;
};

class CChatMessageCommand : public CCommand {
public:
    CChatMessageCommand(const std::string& roomId, std::int64_t syncTime, int count)
        : roomId_(roomId), syncTime_(syncTime), count_(count) {}
    void Encode() override;
    void Decode() override;
    void Deliver() override;

private:
    std::string roomId_;
    std::int64_t syncTime_;
    int count_;
    bool stored_ = false;
};

class CHistoryCommand : public CCommand {
public:
    CHistoryCommand(const std::string& targetId, int conversationType, std::int64_t dataTime, int size,
                    const std::string& currentUserId, HistoryMessageListener* listener)
        : targetId_(targetId), conversationType_(conversationType), dataTime_(dataTime), size_(size),
          currentUserId_(currentUserId), listener_(listener) {}
    void Encode() override;
    void Decode() override;
    void Deliver() override;

private:
    std::string targetId_;
    int conversationType_;
    std::int64_t dataTime_;
    int size_;
    std::string currentUserId_;
    HistoryMessageListener* listener_;
};

}  // namespace Corvane
