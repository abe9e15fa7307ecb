// The `im_*` entry points: argument checks, refusals, store-only calls and the hand-over of server
// operations to the core.
//
// Server operations start their command (message, history, group, discussion, chat-room, push,
// blacklist, user and public-service commands, and the media transfers).
#include "messaging/im_api.h"

#include <cstring>
#include <mutex>
#include <vector>
#include <sys/stat.h>

#include "messaging/client_core.h"
#include "messaging/media_commands.h"
#include "messaging/message_commands.h"
#include "messaging/server_commands.h"
#include "messaging/storage.h"

using namespace Corvane;

namespace {

// Implements the C-level `im_*` calls on top of the current CClientCore and the CStorage
// singleton. Store-only calls first check that a core exists and the store is ready, then check
// their arguments. They answer with false, -1 or 0 instead of calling a listener. Server
// operations go through admit, which answers bad arguments or a missing core on the caller's
// thread. Otherwise admit hands the call to a command function or to CCommand::Start.
// Initialisation is serialised by a mutex. A second init with the same app key returns the
// existing core, and any other key resets it first.
const char* const kUninitialized = "client uninitialized";

// This can be null before initialisation or after a reset. Each call looks it up again, so two
// calls in one function may see different cores.
CClientCore* core() { return CClientCore::Current(); }
// A null pointer and an empty string are refused alike.
bool blank(const char* text) { return !text || !*text; }
// An open store whose schema could not be made yet is made usable here, on its next use.
bool storeOpen() { return core() && CStorage::Instance().Ready(); }
CStorage& store() { return CStorage::Instance(); }

// Any stat failure, or a path that is not a directory (stat follows links), gives false.
bool isDirectory(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// One answer on the error path of each listener kind.
void answer(PublishAckListener* l, int code, const char* text) { l->OnComplete(code, text, 0); }
// Business acknowledgements carry no text, so the text is dropped and the second argument is 0.
void answer(BizAckListener* l, int code, const char*) { l->OnComplete(code, 0); }
void answer(ImageListener* l, int code, const char* text) { l->OnComplete(code, text); }
void answer(TokenListener* l, int code, const char* text) { l->OnComplete(code, text); }
// This overload is chosen only for listener types with OnError(int). The non-template overloads
// above win for their own exact types.
template <class L>
    requires requires(L* l) { l->OnError(0); }
void answer(L* l, int code, const char*) {
    l->OnError(code);
}

// Checks common to every server operation. False when the call ends here: no listener (nothing
// happens), a bad argument (33003) or no core (33001), answered on the caller's thread.
template <class L>
bool admit(L* listener, bool argumentsValid, const char* invalidText = "", const char* uninitText = "") {
    // The order matters. A null listener ends the call silently, and a bad argument is reported
    // even when no core exists.
    if (!listener) return false;
    if (!argumentsValid) {
        answer(listener, kImParameterInvalid, invalidText);
        return false;
    }
    if (!core()) {
        answer(listener, kImUninitialized, uninitText);
        return false;
    }
    return true;
}

// Zero members are accepted even with a null array; a negative count is refused.
bool validMembers(const CGroupRecord* members, int count) { return count == 0 || (count > 0 && members); }

std::vector<std::string> memberIds(const CGroupRecord* members, int count) {
    std::vector<std::string> ids;
    // strnlen bounds each id by the field size, so an id that fills the field without a terminator
    // is taken whole. Order and duplicates are kept.
    for (int i = 0; i < count; ++i) ids.emplace_back(members[i].groupId, ::strnlen(members[i].groupId, sizeof members[i].groupId));
    return ids;
}

}  // namespace

// ---- set-up and events ----

CClientCore* im_init_client(const char* appKey, const char* bundleId, const char* deviceToken,
                            const char* cacheDirectory, const char* documentsDirectory) {
    // This mutex serialises concurrent inits only; the argument and directory checks run before it
    // is taken.
    static std::mutex initMutex;
    if (!appKey || !bundleId || !deviceToken || !cacheDirectory || !documentsDirectory) return nullptr;
    // A missing path or a non-directory returns null without touching the current core.
    if (!isDirectory(cacheDirectory) || !isDirectory(documentsDirectory)) return nullptr;
    std::lock_guard<std::mutex> guard(initMutex);
    CClientCore& instance = CClientCore::Instance();
    if (CClientCore* current = core()) {
        // With the same app key, the existing core is returned as is. The bundle id, device token
        // and directories of this call are not applied.
        if (current->AppKey() == appKey) return current;
        // A different key resets the current core before Init. If Init then fails, the call
        // returns null and the old core stays reset.
        current->Reset();
    }
    if (!instance.Init(appKey, bundleId, deviceToken, cacheDirectory, documentsDirectory)) return nullptr;
    return &instance;
}

void im_set_device_token(const char* token) {
    // A null token is ignored; nothing is cleared.
    if (token && core()) core()->SetDeviceToken(token);
}

void im_set_device_info(const char* maker, const char* model, const char* osVersion, const char* network,
                        const char* carrier) {
    // Null fields are passed on as empty strings.
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    if (core()) core()->SetDeviceInfo(text(maker), text(model), text(osVersion), text(network), text(carrier));
}

// The data pointer and its length are ignored; only the code reaches the core.
void im_set_environment(int code, const void*, int) {
    if (core()) core()->SetEnvironment(code);
}

int im_register_message_type(const char* objectName, int flags) {
    // Returns 1 once the type is registered, and 0 with no core or a blank name.
    if (!core() || blank(objectName)) return 0;
    core()->RegisterType(objectName, flags);
    return 1;
}

void im_set_receive_message_listener(MessageListener* listener) {
    // Unlike the connection-status and navi-data listeners, a null message listener is not passed
    // on to the core.
    if (listener && core()) core()->SetMessageListener(listener);
}

void im_set_connection_status_listener(ExceptionListener* listener) {
    // A null listener is passed to the core as it is.
    if (core()) core()->SetExceptionListener(listener);
}

void im_set_navi_data_listener(NaviDataListener* listener) {
    if (core()) core()->SetNaviDataListener(listener);
}

// ---- connection ----

void im_connect(const char* token, ConnectAckListener* listener) {
    // The token is checked before the core, so a blank token is reported as a parameter error even
    // before initialisation.
    if (blank(token)) {
        if (listener) listener->OnConnectAck(kImParameterInvalid, "parameter invalid");
        return;
    }
    // The current core is read once: a reset on another thread may forget it at any moment (the
    // object stays, and the connect looks again under its lock).
    CClientCore* current = core();
    if (!current) {
        if (listener) listener->OnConnectAck(kImUninitialized, kUninitialized);
        return;
    }
    // The listener may be null here; the core receives it as it is.
    current->Connect(token, listener);
}

void im_disconnect(int reason) {
    if (CClientCore* current = core()) current->Disconnect(reason);
}

// ---- sending and transfers ----

void im_send_message(const char* targetId, int conversationType, int transferType, const char* objectName,
                     const char* content, const char* pushText, const char* pushData, std::int64_t messageId,
                     PublishAckListener* listener) {
    // Only the target and object name are required. Null content, push text or push data become
    // empty strings, and messageId is passed on unchecked.
    if (!admit(listener, !blank(targetId) && !blank(objectName))) return;
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    // The command is built on the heap with the type flags registered for objectName and handed to
    // CCommand::Start with the core.
    CCommand::Start(new CMessageCommand(targetId, conversationType, transferType, objectName, text(content),
                                        text(pushText), text(pushData), messageId, core()->TypeFlags(objectName),
                                        listener),
                    core());
}

void im_send_file(const char* targetId, int conversationType, int mediaType, const void* data, std::int64_t size,
                  ImageListener* listener) {
    // The buffer is copied into a std::string of exactly size bytes, so binary data with zero
    // bytes is kept whole.
    if (!admit(listener, !blank(targetId) && data && size >= 1, "Parameter error!", kUninitialized)) return;
    sendFile(targetId, conversationType, mediaType, std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)),
             listener);
}

void im_download_media_file(const char* targetId, int conversationType, int mediaType, const char* url,
                            ImageListener* listener) {
    // Both the target and the URL must be non-blank; the media type is not checked here.
    if (!admit(listener, !blank(targetId) && !blank(url), "parameter invalid!", kUninitialized)) return;
    downloadMediaFile(targetId, conversationType, mediaType, url, listener);
}

// ---- store-only ----

std::int64_t im_save_message(const char* targetId, int conversationType, const char* objectName,
                             const char* senderUserId, const char* content, const char* pushText,
                             const char* pushData, int received, int readStatus) {
    // -1 means the store is not ready or the target is blank; the other text arguments go to the
    // store as given.
    if (!storeOpen() || blank(targetId)) return -1;
    // Never counted as unread: the unread flag above the direction byte is 1. A message the
    // application saves is new by definition: two saved in the same millisecond are both kept.
    const int direction = (received ? 1 : 0) | (1 << 8);
    // The send status depends only on whether the core is connected at this moment: 10 when
    // connected, 20 otherwise.
    const int sendStatus = core()->Connected() ? 10 : 20;
    const std::int64_t id =
        store().InsertMessage(targetId, conversationType, objectName, senderUserId, content, pushText, pushData,
                              direction, sendStatus, 0, 0, core()->ClockOffset(), "", readStatus,
                              /*checkDuplicates=*/false);
    // 0: the store was closed by another thread after the look above; the answer of a closed store.
    return id == 0 ? -1 : id;
}

bool im_get_message(std::int64_t messageId, CMessageRecord* record) {
    // The message id is not range-checked here, unlike the setters below.
    if (!storeOpen() || !record) return false;
    return store().GetMessage(messageId, *record);
}

std::int64_t im_get_message_send_time(std::int64_t messageId) {
    // 0 is the answer when the store is not ready.
    if (!storeOpen()) return 0;
    return store().GetMessageSendTime(messageId);
}

bool im_get_history_messages(const char* targetId, int conversationType, const char* objectName,
                             std::int64_t oldestMessageId, int count, CMessageRecord** messages, int* length) {
    // A null object name is passed on as an empty string, and count must be at least 1.
    if (!storeOpen() || blank(targetId) || count < 1 || !messages || !length) return false;
    return store().GetHistoryMessages(targetId, conversationType, objectName ? objectName : "", oldestMessageId,
                                      count, *messages, *length);
}

bool im_delete_messages(const std::int64_t* messageIds, int count) {
    if (!storeOpen() || !messageIds || count < 1) return false;
    return store().DeleteMessages(messageIds, count);
}

bool im_clear_messages(const char* targetId, int conversationType) {
    if (!storeOpen() || blank(targetId)) return false;
    return store().ClearMessages(targetId, conversationType);
}

bool im_set_message_extra(std::int64_t messageId, const char* extra) {
    // Ids below 1 are refused before the store is reached; the same rule holds for the three
    // setters that follow.
    if (!storeOpen() || messageId < 1) return false;
    return store().SetMessageExtra(messageId, extra);
}

bool im_set_message_received_status(std::int64_t messageId, int receivedStatus) {
    if (!storeOpen() || messageId < 1) return false;
    return store().SetMessageReceivedStatus(messageId, receivedStatus);
}

bool im_set_message_sent_status(std::int64_t messageId, int sentStatus) {
    if (!storeOpen() || messageId < 1) return false;
    return store().SetMessageSentStatus(messageId, sentStatus);
}

bool im_set_message_content(std::int64_t messageId, const char* content) {
    if (!storeOpen() || messageId < 1) return false;
    return store().SetMessageContent(messageId, content);
}

bool im_get_conversation_list(const int* conversationTypes, int count, CConversationRecord** conversations,
                              int* length) {
    if (!storeOpen() || !conversationTypes || count < 1 || !conversations || !length) return false;
    return store().GetConversationList(conversationTypes, count, *conversations, *length);
}

bool im_get_conversation(const char* targetId, int conversationType, CConversationRecord* record) {
    if (!storeOpen() || blank(targetId) || !record) return false;
    return store().GetConversation(targetId, conversationType, *record);
}

bool im_remove_conversation(const char* targetId, int conversationType) {
    if (!storeOpen() || blank(targetId)) return false;
    return store().RemoveConversation(targetId, conversationType, true);
}

bool im_clear_conversations(const int* conversationTypes, int count) {
    if (!storeOpen() || !conversationTypes || count < 1) return false;
    return store().ClearConversations(conversationTypes, count, true);
}

bool im_clear_messages_unread_status(const char* targetId, int conversationType) {
    if (!storeOpen() || blank(targetId)) return false;
    return store().ClearUnreadStatus(targetId, conversationType);
}

bool im_set_conversation_to_top(const char* targetId, int conversationType, int isTop) {
    if (!storeOpen() || blank(targetId)) return false;
    return store().SetConversationTop(targetId, conversationType, isTop);
}

int im_get_total_unread_count() {
    // -1 when the store is not ready, so it cannot be mistaken for a count of zero.
    if (!storeOpen()) return -1;
    return store().GetTotalUnreadCount();
}

int im_get_unread_count(const char* targetId, int conversationType) {
    if (!storeOpen() || blank(targetId)) return -1;
    // The third argument true counts unread messages only; im_get_message_count passes false to
    // count them all.
    return store().GetMessageCount(targetId, conversationType, true);
}

int im_get_message_count(const char* targetId, int conversationType) {
    if (!storeOpen() || blank(targetId)) return -1;
    return store().GetMessageCount(targetId, conversationType, false);
}

int im_get_unread_count_by_types(const int* conversationTypes, int count) {
    // The store check comes first, so a closed store answers 0 and bad arguments answer -1.
    if (!storeOpen()) return 0;
    if (!conversationTypes || count < 1) return -1;
    return store().GetUnreadCountByTypes(conversationTypes, count);
}

bool im_get_text_message_draft(const char* targetId, int conversationType, CDataBuffer* draft) {
    if (!storeOpen() || blank(targetId) || !draft) return false;
    return store().GetDraft(targetId, conversationType, *draft);
}

bool im_save_text_message_draft(const char* targetId, int conversationType, const char* draft) {
    if (!storeOpen() || blank(targetId)) return false;
    return store().SaveDraft(targetId, conversationType, draft);
}

bool im_get_local_discussion(const char* discussionId, int, CDiscussionRecord* discussion) {
    if (!storeOpen() || blank(discussionId) || !discussion) return false;
    return store().GetDiscussion(discussionId, *discussion);
}

bool im_set_local_discussion_name(const char* discussionId, const char* name) {
    // The name may be empty but not null.
    if (!storeOpen() || blank(discussionId) || !name) return false;
    return store().SetDiscussionName(discussionId, name);
}

bool im_remove_local_discussion_members(const char* discussionId, const char* userIds) {
    if (!storeOpen() || blank(discussionId) || blank(userIds)) return false;
    return store().RemoveDiscussionMember(discussionId, userIds);
}

bool im_get_local_notification_status(const char* targetId, int conversationType, std::uint32_t* status) {
    if (!storeOpen() || blank(targetId) || !status) return false;
    int value = 0;
    // The status is written only when the store read succeeds; otherwise the caller's value is
    // left as it was.
    if (!store().GetBlockPush(targetId, conversationType, value)) return false;
    *status = static_cast<std::uint32_t>(value);
    return true;
}

bool im_get_public_service_profile(const char* publicServiceId, int conversationType, CPublicServiceRecord* profile) {
    // Only conversation types 1 to 8 are accepted.
    if (!storeOpen() || blank(publicServiceId) || conversationType < 1 || conversationType > 8 || !profile) {
        return false;
    }
    return store().GetUserProfile(publicServiceId, conversationType, *profile);
}

bool im_get_public_service_list(CAccountRecord** accounts, int* count) {
    if (!storeOpen() || !accounts || !count) return false;
    return store().GetPublicServiceList(*accounts, *count);
}

bool im_save_pending_read_receipt(const char* targetId, int conversationType, std::int64_t time, const char* flag) {
    // Refused while the core is not connected, even when the store is open.
    if (!storeOpen() || blank(targetId) || !core()->Connected()) return false;
    return store().SavePendingReadReceipt(targetId, conversationType, time, flag);
}

bool im_set_messages_read_receipt(const char* targetId, int conversationType, std::int64_t time) {
    if (!storeOpen() || blank(targetId)) return false;
    return store().SetMessagesReadReceipt(targetId, conversationType, time);
}

// ---- server operations ----

void im_create_discussion(const char* name, const CGroupRecord* members, int count,
                          CreateDiscussionListener* listener) {
    // An empty member list is accepted (count 0), so a discussion can be created with only its
    // name.
    if (!admit(listener, !blank(name) && validMembers(members, count))) return;
    createDiscussion(name, memberIds(members, count), listener);
}

void im_add_member_to_discussion(const char* discussionId, const CGroupRecord* members, int count,
                                 PublishAckListener* listener) {
    if (!admit(listener, !blank(discussionId) && validMembers(members, count))) return;
    inviteToDiscussion(discussionId, memberIds(members, count), listener);
}

void im_quit_discussion(const char* discussionId, PublishAckListener* listener) {
    if (!admit(listener, !blank(discussionId))) return;
    quitDiscussion(discussionId, listener);
}

void im_remove_member_from_discussion(const char* discussionId, const char* userId, PublishAckListener* listener) {
    if (!admit(listener, !blank(discussionId) && !blank(userId))) return;
    removeFromDiscussion(discussionId, userId, listener);
}

void im_get_discussion(const char* discussionId, int, DiscussionInfoListener* listener) {
    if (!admit(listener, !blank(discussionId))) return;
    // The caller's conversation type is ignored and 2 is always passed.
    discussionInfo(discussionId, 2, listener);
}

void im_set_discussion_name(const char* discussionId, const char* name, PublishAckListener* listener) {
    if (!admit(listener, !blank(discussionId) && !blank(name))) return;
    renameDiscussion(discussionId, name, listener);
}

void im_set_discussion_invite_status(const char* discussionId, int status, PublishAckListener* listener) {
    if (!admit(listener, !blank(discussionId))) return;
    setDiscussionInviteStatus(discussionId, status, listener);
}

void im_get_user_info(const char* userId, UserInfoListener* listener) {
    if (!admit(listener, !blank(userId))) return;
    userInfo(userId, listener);
}

void im_add_to_blacklist(const char* userId, PublishAckListener* listener) {
    if (!admit(listener, !blank(userId))) return;
    addToBlacklist(userId, listener);
}

void im_remove_from_blacklist(const char* userId, PublishAckListener* listener) {
    if (!admit(listener, !blank(userId))) return;
    removeFromBlacklist(userId, listener);
}

void im_get_blacklist_status(const char* userId, BizAckListener* listener) {
    if (!admit(listener, !blank(userId))) return;
    blacklistStatus(userId, listener);
}

void im_get_blacklist(BlacklistInfoListener* listener) {
    // With no arguments to check, admit only looks at the listener and the core.
    if (!admit(listener, true)) return;
    blacklist(listener);
}

void im_set_conversation_notification_status(const char* targetId, int conversationType, int blocked,
                                             BizAckListener* listener) {
    if (!admit(listener, !blank(targetId))) return;
    // Any non-zero blocked value means true. The true fourth argument marks this as a change; the
    // query below passes false.
    blockPush(targetId, conversationType, blocked != 0, true, listener);
}

void im_get_conversation_notification_status(const char* targetId, int conversationType, BizAckListener* listener) {
    // These checks are done by hand because the chat-room answer must come before the core check
    // that admit makes.
    if (!listener) return;
    if (blank(targetId)) {
        listener->OnComplete(kImParameterInvalid, 0);
        return;
    }
    // Chat rooms have no notification setting: answered at once, even before initialisation.
    if (conversationType == 4) {
        listener->OnComplete(0, 0);
        return;
    }
    if (!admit(listener, true)) return;
    blockPush(targetId, conversationType, false, false, listener);
}

void im_sync_groups(const CGroupRecord* groups, int count, PublishAckListener* listener) {
    // The whole array and its count go to syncGroups.
    if (!admit(listener, groups && count >= 1)) return;
    syncGroups(groups, count, listener);
}

void im_join_group(const CGroupRecord* group, int count, PublishAckListener* listener) {
    if (!admit(listener, group && count >= 1)) return;
    // count must be at least 1, but only the first group is joined. im_quit_group treats its array
    // the same way.
    joinGroup(*group, listener);
}

void im_quit_group(const CGroupRecord* group, int count, PublishAckListener* listener) {
    if (!admit(listener, group && count >= 1)) return;
    quitGroup(*group, listener);
}

void im_join_chat_room(const char* roomId, int conversationType, int messageCount, PublishAckListener* listener,
                       int rejoin) {
    if (!admit(listener, !blank(roomId))) return;
    // rejoin is reduced to a boolean; joining an existing room below passes true for the fourth
    // argument and never rejoins.
    joinChatRoom(roomId, conversationType, messageCount, false, rejoin != 0, listener);
}

void im_join_exist_chat_room(const char* roomId, int conversationType, int messageCount, PublishAckListener* listener) {
    if (!admit(listener, !blank(roomId))) return;
    joinChatRoom(roomId, conversationType, messageCount, true, false, listener);
}

void im_quit_chat_room(const char* roomId, int conversationType, PublishAckListener* listener) {
    if (!admit(listener, !blank(roomId))) return;
    quitChatRoom(roomId, conversationType, listener);
}

void im_get_chat_room_info(const char* roomId, int memberCount, int memberOrder, ChatroomInfoListener* listener) {
    // memberCount must be at least 0 and memberOrder between 0 and 2.
    if (!admit(listener, !blank(roomId) && memberCount >= 0 && memberOrder >= 0 && memberOrder <= 2)) return;
    chatRoomInfo(roomId, memberCount, memberOrder, listener);
}

void im_set_notification_quiet_hours(const char* startTime, int spanMinutes, PublishAckListener* listener) {
    // The span must be between 1 and 1439 minutes, less than a whole day.
    if (!admit(listener, !blank(startTime) && spanMinutes >= 1 && spanMinutes <= 1439)) return;
    addQuietHours(startTime, spanMinutes, listener);
}

void im_remove_notification_quiet_hours(PublishAckListener* listener) {
    if (!admit(listener, true)) return;
    removeQuietHours(listener);
}

void im_get_notification_quiet_hours(PushSettingListener* listener) {
    if (!admit(listener, true)) return;
    queryQuietHours(listener);
}

int im_get_remote_history_messages(const char* targetId, int conversationType, std::int64_t before, int count,
                                   HistoryMessageListener* listener) {
    // Returns 0 when admit ends the call, including for a null listener, and 1 once the history
    // command has started for the core's user.
    if (!admit(listener, !blank(targetId))) return 0;
    CCommand::Start(new CHistoryCommand(targetId, conversationType, before, count, core()->UserId(), listener), core());
    return 1;
}

void im_subscribe_public_service(const char* publicServiceId, int conversationType, int follow,
                                 PublishAckListener* listener) {
    // Only conversation types 7 and 8 are accepted, and any non-zero follow means subscribe.
    if (!admit(listener, !blank(publicServiceId) && (conversationType == 7 || conversationType == 8))) return;
    subscribe(publicServiceId, conversationType, follow != 0, listener);
}

void im_search_public_service(const char* key, int kind, int searchType, AccountListener* listener) {
    if (!admit(listener, !blank(key))) return;
    searchAccounts(key, kind, searchType, listener);
}

void im_sync_user_data(const char* profile, PublishAckListener* listener) {
    if (!admit(listener, true)) return;
    // A null profile is uploaded as an empty string.
    uploadUserData(profile ? profile : "", listener);
}

void im_get_user_data(CreateDiscussionListener* listener) {
    if (!admit(listener, true)) return;
    downloadUserData(listener);
}

void im_upload_user_info(const char* first, const char* second, int mode, TokenListener* listener) {
    // Only the core check can fail here, and it answers with the uninitialised text; null strings
    // become empty.
    if (!admit(listener, true, "", kUninitialized)) return;
    uploadUserInfo(first ? first : "", second ? second : "", mode, listener);
}
