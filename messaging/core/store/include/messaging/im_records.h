// Plain records that cross the messaging core's C-level boundary. Texts are owned, NUL-terminated
// UTF-8; arrays of records handed out by the core are allocated with array new and freed by the
// caller with array delete.
#pragma once

#include <cstdint>

// An owned text that the core fills and the caller reads.
class CDataBuffer {
public:
    CDataBuffer() = default;
    ~CDataBuffer() { Clear(); }
    CDataBuffer(const CDataBuffer& other) { SetData(other.data, other.length); }
    CDataBuffer& operator=(const CDataBuffer& other) {
        if (this != &other) {
            if (other.data) {
                SetData(other.data, other.length);
            } else {
                Clear();
            }
        }
        return *this;
    }
    CDataBuffer(CDataBuffer&& other) noexcept : data(other.data), length(other.length) {
        other.data = nullptr;
        other.length = 0;
    }
    CDataBuffer& operator=(CDataBuffer&& other) noexcept {
        if (this != &other) {
            Clear();
            data = other.data;
            length = other.length;
            other.data = nullptr;
            other.length = 0;
        }
        return *this;
    }

    char* GetData() const { return data; }
    // Copies a C string; a null argument leaves the buffer unchanged.
    void SetString(const char* text);
    // Copies `size` bytes and adds a NUL; the previous contents are freed first.
    void SetData(const char* bytes, std::int32_t size);
    void Clear();

    char* data = nullptr;
    std::int32_t length = 0;
};

// One message.
struct CMessageRecord {
    CDataBuffer targetId;
    CDataBuffer senderUserId;
    CDataBuffer objectName;
    CDataBuffer content;
    CDataBuffer extra;
    CDataBuffer pushContent;
    CDataBuffer pushData;
    CDataBuffer messageUId;
    std::int32_t conversationType = 0;
    std::int64_t messageId = 0;  // -1: no message / rejected; 0: delivered without being stored
    std::uint8_t received = 0;   // 1 received from another user, 0 sent by the current user
    std::int32_t readStatus = 0;
    std::int32_t sentStatus = 0;
    std::int64_t sentTime = 0;
    std::int64_t receivedTime = 0;
};

// One conversation.
struct CConversationRecord {
    CDataBuffer targetId;
    CDataBuffer conversationTitle;
    CDataBuffer draft;
    CDataBuffer extra;
    std::int32_t conversationType = 0;
    std::int32_t isTop = 0;
    std::int32_t unreadCount = 0;
    std::int64_t lastTime = 0;
    CMessageRecord latestMessage;
};

// One group (or, in discussion member lists, one user id in the first field).
struct CGroupRecord {
    char groupId[64];
    char groupName[256];
};

// One discussion.
struct CDiscussionRecord {
    CDataBuffer discussionId;
    CDataBuffer discussionName;
    CDataBuffer creatorId;
    CDataBuffer memberIds;  // joined with "\n"
    std::int32_t conversationType = 2;
    std::int32_t inviteStatus = 0;
    std::int32_t msgNotificationStatus = 0;
};

// One stored public-service account.
struct CPublicServiceRecord {
    CDataBuffer publicServiceId;
    std::int32_t conversationType = 0;
    CDataBuffer name;
    CDataBuffer portraitUrl;
    std::int32_t blockPush = 0;
    CDataBuffer settings;
};

// One public-service account in a list.
struct CAccountRecord {
    CDataBuffer publicServiceId;
    CDataBuffer name;
    std::int32_t conversationType = 0;
    CDataBuffer portraitUrl;
    CDataBuffer settings;
};

// One member in a chat-room information answer.
struct CChatroomMemberRecord {
    CDataBuffer userId;
    std::int64_t joinTime = 0;
};
