// The C-level boundary of the messaging core: the `im_*` entry points, the listener interfaces
// through which results come back, and (from im_records.h) the records that cross it.
//
// Rules shared by every entry point:
// - A server operation takes a listener as its last argument; a null listener makes the call do
//   nothing at all. Argument errors are answered at once, on the caller's thread, with 33003;
//   a call before a successful im_init_client with 33001. The answer goes to the listener's error
//   operation when it has one, otherwise to its completion operation.
// - Store-only functions need no connection, only the current user's open store. With the store
//   closed, no core or a bad argument they answer false (0); the counters and im_save_message -1;
//   im_get_unread_count_by_types and im_get_message_send_time 0.
// - Arrays handed out through out-parameters are allocated with array new; the caller frees them
//   with array delete. Records passed to a listener are valid during the call only.
// - Listeners are called on the core's threads (connection thread, transfer threads); only the
//   immediate refusals come on the caller's thread. One-shot listeners get exactly one result.
#pragma once

#include <cstdint>

#include "messaging/im_records.h"

namespace Corvane {

class CClientCore;

// ---- process-wide listeners (registered once, never deleted by the core) -------------------------

class MessageListener {
public:
    virtual ~MessageListener() = default;
    // `left`: messages that follow in the same batch (0 for a single message).
    virtual void OnReceived(CMessageRecord* message, int left) = 0;
};

class ExceptionListener {
public:
    virtual ~ExceptionListener() = default;
    virtual void OnException(int code, const char* text) = 0;
};

class NaviDataListener {
public:
    virtual ~NaviDataListener() = default;
    virtual void OnNaviData(const char* xml) = 0;
};

// Held by the caller and reused for every connect; the core drops its pointer after the one
// result of a connect.
class ConnectAckListener {
public:
    virtual ~ConnectAckListener() = default;
    virtual void OnConnectAck(int code, const char* userIdOrText) = 0;
};

// ---- one-shot listeners (exactly one result operation is called) -------------------------------

class PublishAckListener {
public:
    virtual ~PublishAckListener() = default;
    virtual void OnComplete(int status, const char* data, std::int64_t time) = 0;
};

class BizAckListener {
public:
    virtual ~BizAckListener() = default;
    virtual void OnComplete(int status, int value) = 0;
};

class ImageListener {
public:
    virtual ~ImageListener() = default;
    virtual void OnProgress(int percent) { (void)percent; }
    virtual void OnComplete(int status, const char* urlOrPathOrText) = 0;
};

class UserInfoListener {
public:
    virtual ~UserInfoListener() = default;
    virtual void OnSuccess(const char* userId, const char* name, const char* portraitUri) = 0;
    virtual void OnError(int code) = 0;
};

class DiscussionInfoListener {
public:
    virtual ~DiscussionInfoListener() = default;
    virtual void OnSuccess(CDiscussionRecord* discussion) = 0;
    virtual void OnError(int code) = 0;
};

class CreateDiscussionListener {
public:
    virtual ~CreateDiscussionListener() = default;
    virtual void OnSuccess(const char* text) = 0;
    virtual void OnError(int code) = 0;
};

class ChatroomInfoListener {
public:
    virtual ~ChatroomInfoListener() = default;
    virtual void OnSuccess(int totalMembers, CChatroomMemberRecord* members, int count) = 0;
    virtual void OnError(int code) = 0;
};

class BlacklistInfoListener {
public:
    virtual ~BlacklistInfoListener() = default;
    virtual void OnSuccess(const char* idsJoinedWithNewline) = 0;
    virtual void OnError(int code) = 0;
};

class PushSettingListener {
public:
    virtual ~PushSettingListener() = default;
    virtual void OnSuccess(const char* startTime, int spanMinutes) = 0;
    virtual void OnError(int code) = 0;
};

class AccountListener {
public:
    virtual ~AccountListener() = default;
    virtual void OnSuccess(CAccountRecord* accounts, int count) = 0;
    virtual void OnError(int code) = 0;
};

class HistoryMessageListener {
public:
    virtual ~HistoryMessageListener() = default;
    virtual void OnSuccess(CMessageRecord* messages, int count) = 0;
    virtual void OnError(int code) = 0;
};

class TokenListener {
public:
    virtual ~TokenListener() = default;
    virtual void OnComplete(int status, const char* token) = 0;
};

// Codes answered by the boundary itself.
enum ImCode : int {
    kImNotConnected = 30001,     // no connection at all
    kImNetUnavailable = 30002,   // a connection exists but its session cannot carry the request
    kImUninitialized = 33001,
    kImUserStoreFailed = 33002,
    kImParameterInvalid = 33003,
    kImHistoryFailed = 33007,    // a remote-history query failed
};

}  // namespace Corvane

// ---- set-up and events ---------------------------------------------------------------------------

Corvane::CClientCore* im_init_client(const char* appKey, const char* bundleId, const char* deviceToken,
                                     const char* cacheDirectory, const char* documentsDirectory);
void im_set_device_token(const char* token);
void im_set_device_info(const char* maker, const char* model, const char* osVersion, const char* network,
                        const char* carrier);
void im_set_environment(int code, const void* attachment, int attachmentLength);
int im_register_message_type(const char* objectName, int flags);
void im_set_receive_message_listener(Corvane::MessageListener* listener);
void im_set_connection_status_listener(Corvane::ExceptionListener* listener);
void im_set_navi_data_listener(Corvane::NaviDataListener* listener);

// ---- connection ------------------------------------------------------------------------------------

void im_connect(const char* token, Corvane::ConnectAckListener* listener);
void im_disconnect(int reason);

// ---- sending and transfers -------------------------------------------------------------------------

void im_send_message(const char* targetId, int conversationType, int transferType, const char* objectName,
                     const char* content, const char* pushText, const char* pushData, std::int64_t messageId,
                     Corvane::PublishAckListener* listener);
void im_send_file(const char* targetId, int conversationType, int mediaType, const void* data, std::int64_t size,
                  Corvane::ImageListener* listener);
void im_download_media_file(const char* targetId, int conversationType, int mediaType, const char* url,
                            Corvane::ImageListener* listener);

// ---- store-only ------------------------------------------------------------------------------------

std::int64_t im_save_message(const char* targetId, int conversationType, const char* objectName,
                             const char* senderUserId, const char* content, const char* pushText,
                             const char* pushData, int received, int readStatus);
bool im_get_message(std::int64_t messageId, CMessageRecord* record);
std::int64_t im_get_message_send_time(std::int64_t messageId);
bool im_get_history_messages(const char* targetId, int conversationType, const char* objectName,
                             std::int64_t oldestMessageId, int count, CMessageRecord** messages, int* length);
bool im_delete_messages(const std::int64_t* messageIds, int count);
bool im_clear_messages(const char* targetId, int conversationType);
bool im_set_message_extra(std::int64_t messageId, const char* extra);
bool im_set_message_received_status(std::int64_t messageId, int receivedStatus);
bool im_set_message_sent_status(std::int64_t messageId, int sentStatus);
bool im_set_message_content(std::int64_t messageId, const char* content);
bool im_get_conversation_list(const int* conversationTypes, int count, CConversationRecord** conversations,
                              int* length);
bool im_get_conversation(const char* targetId, int conversationType, CConversationRecord* record);
bool im_remove_conversation(const char* targetId, int conversationType);
bool im_clear_conversations(const int* conversationTypes, int count);
bool im_clear_messages_unread_status(const char* targetId, int conversationType);
bool im_set_conversation_to_top(const char* targetId, int conversationType, int isTop);
int im_get_total_unread_count();
int im_get_unread_count(const char* targetId, int conversationType);
int im_get_message_count(const char* targetId, int conversationType);
int im_get_unread_count_by_types(const int* conversationTypes, int count);
bool im_get_text_message_draft(const char* targetId, int conversationType, CDataBuffer* draft);
bool im_save_text_message_draft(const char* targetId, int conversationType, const char* draft);
bool im_get_local_discussion(const char* discussionId, int conversationType, CDiscussionRecord* discussion);
bool im_set_local_discussion_name(const char* discussionId, const char* name);
bool im_remove_local_discussion_members(const char* discussionId, const char* userIds);
bool im_get_local_notification_status(const char* targetId, int conversationType, std::uint32_t* status);
bool im_get_public_service_profile(const char* publicServiceId, int conversationType,
                                   CPublicServiceRecord* profile);
bool im_get_public_service_list(CAccountRecord** accounts, int* count);
bool im_save_pending_read_receipt(const char* targetId, int conversationType, std::int64_t time,
                                  const char* flag);
bool im_set_messages_read_receipt(const char* targetId, int conversationType, std::int64_t time);

// ---- server operations -----------------------------------------------------------------------------

void im_create_discussion(const char* name, const CGroupRecord* members, int count,
                          Corvane::CreateDiscussionListener* listener);
void im_add_member_to_discussion(const char* discussionId, const CGroupRecord* members, int count,
                                 Corvane::PublishAckListener* listener);
void im_quit_discussion(const char* discussionId, Corvane::PublishAckListener* listener);
void im_remove_member_from_discussion(const char* discussionId, const char* userId,
                                      Corvane::PublishAckListener* listener);
void im_get_discussion(const char* discussionId, int conversationType, Corvane::DiscussionInfoListener* listener);
void im_set_discussion_name(const char* discussionId, const char* name, Corvane::PublishAckListener* listener);
void im_set_discussion_invite_status(const char* discussionId, int status, Corvane::PublishAckListener* listener);
void im_get_user_info(const char* userId, Corvane::UserInfoListener* listener);
void im_add_to_blacklist(const char* userId, Corvane::PublishAckListener* listener);
void im_remove_from_blacklist(const char* userId, Corvane::PublishAckListener* listener);
void im_get_blacklist_status(const char* userId, Corvane::BizAckListener* listener);
void im_get_blacklist(Corvane::BlacklistInfoListener* listener);
void im_set_conversation_notification_status(const char* targetId, int conversationType, int blocked,
                                             Corvane::BizAckListener* listener);
void im_get_conversation_notification_status(const char* targetId, int conversationType,
                                             Corvane::BizAckListener* listener);
void im_sync_groups(const CGroupRecord* groups, int count, Corvane::PublishAckListener* listener);
void im_join_group(const CGroupRecord* group, int count, Corvane::PublishAckListener* listener);
void im_quit_group(const CGroupRecord* group, int count, Corvane::PublishAckListener* listener);
void im_join_chat_room(const char* roomId, int conversationType, int messageCount,
                       Corvane::PublishAckListener* listener, int rejoin);
void im_join_exist_chat_room(const char* roomId, int conversationType, int messageCount,
                             Corvane::PublishAckListener* listener);
void im_quit_chat_room(const char* roomId, int conversationType, Corvane::PublishAckListener* listener);
void im_get_chat_room_info(const char* roomId, int memberCount, int memberOrder,
                           Corvane::ChatroomInfoListener* listener);
void im_set_notification_quiet_hours(const char* startTime, int spanMinutes, Corvane::PublishAckListener* listener);
void im_remove_notification_quiet_hours(Corvane::PublishAckListener* listener);
void im_get_notification_quiet_hours(Corvane::PushSettingListener* listener);
int im_get_remote_history_messages(const char* targetId, int conversationType, std::int64_t time, int count,
                                   Corvane::HistoryMessageListener* listener);
void im_subscribe_public_service(const char* publicServiceId, int conversationType, int follow,
                                 Corvane::PublishAckListener* listener);
void im_search_public_service(const char* key, int accountKind, int searchType,
                              Corvane::AccountListener* listener);
void im_sync_user_data(const char* profile, Corvane::PublishAckListener* listener);
void im_get_user_data(Corvane::CreateDiscussionListener* listener);
void im_upload_user_info(const char* userName, const char* data, int flag, Corvane::TokenListener* listener);
