// Conversations and stored messages: synchronous store calls on the caller's
// thread, plus the remote history.
#include "listeners.h"

#include <pavo/foundation/Values.h>

namespace qx {

namespace {

// Type lists longer than this are refused (the store's statements take at
// most this many types).
constexpr int kMaxTypeList = 300;

// The list as 32-bit types; none when absent, empty, too long or holding
// anything but numbers.
std::optional<std::vector<int>> typeList(const std::optional<QVariantList>& list) {
    // For example, an absent list, an empty list, or one with 301 entries all give nullopt, and
    // callers turn that into their own failure value.
    if (!list || list->isEmpty() || list->size() > kMaxTypeList) return std::nullopt;
    std::vector<int> types;
    types.reserve(static_cast<std::size_t>(list->size()));
    for (const QVariant& v : *list) {
        if (!pavo::isNumberValue(v)) return std::nullopt;
        // Each number is read as 64-bit and then narrowed to int, which is the width the store
        // functions take.
        types.push_back(static_cast<int>(v.toLongLong()));
    }
    return types;
}

bool blank(const OptString& text) { return !text || text->isEmpty(); }

std::shared_ptr<QXConversation> conversationFromRecord(const CConversationRecord& r) {
    auto c = std::make_shared<QXConversation>();
    c->targetId = optTextOf(r.targetId);
    c->conversationTitle = optTextOf(r.conversationTitle);
    c->draft = optTextOf(r.draft);
    c->conversationType = static_cast<unsigned>(r.conversationType);
    c->isTop = r.isTop != 0;
    c->unreadMessageCount = r.unreadCount;
    const CMessageRecord& m = r.latestMessage;
    c->senderUserId = optTextOf(m.senderUserId);
    c->receivedStatus = static_cast<unsigned>(m.readStatus);
    c->sentStatus = static_cast<unsigned>(m.sentStatus);
    c->lastestMessageId = m.messageId;
    c->receivedTime = m.receivedTime;
    c->sentTime = m.sentTime;
    c->objectName = optTextOf(m.objectName);
    c->lastestMessageUId = optTextOf(m.messageUId);
    // Without content data the conversation keeps an empty jsonDict and no lastestMessage.
    if (m.content.data) {
        // The QByteArray copies the bytes, so the result does not point into the record that the
        // caller frees.
        const QByteArray body(m.content.data, m.content.length);
        c->jsonDict = parseJson(body);
        // The typed message content needs an objectName to pick the content type; without one,
        // only the raw JSON dictionary is filled.
        if (c->objectName)
            c->lastestMessage = QXMessageMapper::sharedMapper().messageContentWithTypeIdentifier(*c->objectName, body);
    }
    return c;
}

// Store messages from a record array handed out by the core (freed here).
std::vector<std::shared_ptr<QXMessage>> takeMessages(CMessageRecord* records, int length) {
    std::vector<std::shared_ptr<QXMessage>> list;
    // Records that messageFromRecord rejects are dropped, so the list can be shorter than length.
    for (int i = 0; records && i < length; ++i)
        if (auto m = messageFromRecord(records[i], true)) list.push_back(std::move(m));
    delete[] records;
    return list;
}

}  // namespace

std::optional<std::vector<std::shared_ptr<QXConversation>>> QXIMClient::getConversationList(
    const std::optional<QVariantList>& conversationTypeList) {
    const auto types = typeList(conversationTypeList);
    // Only bad input gives nullopt; a failing store call below still returns an empty list.
    if (!types) return std::nullopt;
    CConversationRecord* records = nullptr;
    int length = 0;
    std::vector<std::shared_ptr<QXConversation>> list;
    if (im_get_conversation_list(types->data(), static_cast<int>(types->size()), &records, &length)) {
        for (int i = 0; records && i < length; ++i) list.push_back(conversationFromRecord(records[i]));
    }
    // Freed whether or not the call succeeded, so a partly returned array does not leak.
    delete[] records;
    return list;
}

std::shared_ptr<QXConversation> QXIMClient::getConversation(unsigned conversationType, const OptString& targetId) {
    if (blank(targetId)) return nullptr;
    CConversationRecord record;
    if (!im_get_conversation(utf8(targetId).c_str(), static_cast<int>(conversationType), &record)) return nullptr;
    return conversationFromRecord(record);
}

std::optional<std::vector<std::shared_ptr<QXMessage>>> QXIMClient::getHistoryMessages(
    unsigned conversationType, const OptString& targetId, const OptString& objectName, std::int64_t oldestMessageId,
    int count) {
    // An oldestMessageId of -1 is allowed, and getLatestMessages passes it; anything below -1, a
    // blank target, or a count of 0 or less is refused.
    if (blank(targetId) || oldestMessageId < -1 || count <= 0) return std::nullopt;
    CMessageRecord* records = nullptr;
    int length = 0;
    // Kept in a named local so the pointer passed below stays valid; an empty name is sent as
    // nullptr, which means no objectName filter.
    const std::string name = utf8(objectName);
    if (!im_get_history_messages(utf8(targetId).c_str(), static_cast<int>(conversationType),
                                 name.empty() ? nullptr : name.c_str(), oldestMessageId, count, &records, &length)) {
        delete[] records;
        // A store failure gives an empty vector, not nullopt, so nullopt here means only that the
        // arguments were refused.
        return std::vector<std::shared_ptr<QXMessage>>();
    }
    return takeMessages(records, length);
}

std::optional<std::vector<std::shared_ptr<QXMessage>>> QXIMClient::getHistoryMessages(unsigned conversationType,
                                                                                      const OptString& targetId,
                                                                                      std::int64_t oldestMessageId,
                                                                                      int count) {
    return getHistoryMessages(conversationType, targetId, std::nullopt, oldestMessageId, count);
}

std::optional<std::vector<std::shared_ptr<QXMessage>>> QXIMClient::getLatestMessages(unsigned conversationType,
                                                                                     const OptString& targetId,
                                                                                     int count) {
    return getHistoryMessages(conversationType, targetId, -1, count);
}

std::shared_ptr<QXMessage> QXIMClient::getMessage(std::int64_t messageId) {
    CMessageRecord record;
    record.messageId = -1;
    // The preset -1 makes a record the store left untouched fail the id check, so any id of 0 or
    // below gives nullptr.
    if (!im_get_message(messageId, &record) || record.messageId <= 0) return nullptr;
    return messageFromRecord(record, false);
}

bool QXIMClient::deleteMessages(const std::optional<QVariantList>& messageIds) {
    if (!messageIds || messageIds->isEmpty()) return false;
    std::vector<std::int64_t> ids;
    for (const QVariant& v : *messageIds) {
        // One non-number entry rejects the whole list before anything is deleted.
        if (!pavo::isNumberValue(v)) return false;
        ids.push_back(v.toLongLong());
    }
    const bool ok = im_delete_messages(ids.data(), static_cast<int>(ids.size()));
    // The watch delegate is told about the deletion even when the store call failed.
    if (auto w = watchKitStatusDelegate()) w->notifyWatchKitDeleteMessages(ids);
    return ok;
}

bool QXIMClient::clearMessages(unsigned conversationType, const OptString& targetId) {
    if (blank(targetId)) return false;
    const bool ok = im_clear_messages(utf8(targetId).c_str(), static_cast<int>(conversationType));
    if (ok) {
        QVariantMap info;
        info.insert(QStringLiteral("conversationType"), conversationType);
        info.insert(QStringLiteral("targetId"), *targetId);
        // The clear notification is posted only on success, with the type and target in its info
        // map.
        notificationCenter().post(KNotificationclearTheConversationMessages, QVariant(), info);
    }
    // Like the other watch updates, this one is sent whatever ok is.
    if (auto w = watchKitStatusDelegate()) w->notifyWatchKitClearMessages(conversationType, *targetId);
    return ok;
}

bool QXIMClient::clearMessagesUnreadStatus(unsigned conversationType, const OptString& targetId) {
    if (blank(targetId)) return false;
    const bool ok = im_clear_messages_unread_status(utf8(targetId).c_str(), static_cast<int>(conversationType));
    if (auto w = watchKitStatusDelegate()) w->notifyWatchKitClearUnReadStatus(conversationType, *targetId);
    return ok;
}

bool QXIMClient::clearConversations(const std::optional<QVariantList>& conversationTypeList) {
    const auto types = typeList(conversationTypeList);
    if (!types) return false;
    const bool ok = im_clear_conversations(types->data(), static_cast<int>(types->size()));
    // The watch receives the narrowed int types that were actually sent to the store.
    if (auto w = watchKitStatusDelegate()) w->notifyWatchKitClearConversations(*types);
    return ok;
}

void QXIMClient::getRemoteHistoryMessages(unsigned conversationType, const OptString& targetId,
                                          std::int64_t recordTime, int count,
                                          std::function<void(std::vector<std::shared_ptr<QXMessage>>)> success,
                                          ErrorCodeBlock error) {
    // No argument checks here; bad input is left to the core and the listener's error path.
    im_get_remote_history_messages(utf8(targetId).c_str(), static_cast<int>(conversationType), recordTime, count,
                                   new QXHistoryMessageListener(std::move(success), std::move(error)));
}

bool QXIMClient::removeConversation(unsigned conversationType, const OptString& targetId) {
    if (blank(targetId)) return false;
    return im_remove_conversation(utf8(targetId).c_str(), static_cast<int>(conversationType));
}

bool QXIMClient::setConversationToTop(unsigned conversationType, const OptString& targetId, bool isTop) {
    if (blank(targetId)) return false;
    return im_set_conversation_to_top(utf8(targetId).c_str(), static_cast<int>(conversationType), isTop ? 1 : 0);
}

int QXIMClient::getTotalUnreadCount() { return im_get_total_unread_count(); }

int QXIMClient::getUnreadCount(unsigned conversationType, const OptString& targetId) {
    // A blank target gives 0, the same as a conversation with no unread messages.
    if (blank(targetId)) return 0;
    return im_get_unread_count(utf8(targetId).c_str(), static_cast<int>(conversationType));
}

int QXIMClient::getUnreadCount(const std::optional<QVariantList>& conversationTypes) {
    const auto types = typeList(conversationTypes);
    // Invalid type lists also give 0, the same as a real count of zero.
    if (!types) return 0;
    return im_get_unread_count_by_types(types->data(), static_cast<int>(types->size()));
}

int QXIMClient::getMessageCount(unsigned conversationType, const OptString& targetId) {
    // Unlike getUnreadCount, the target is not checked for blank before the call.
    return im_get_message_count(utf8(targetId).c_str(), static_cast<int>(conversationType));
}

std::int64_t QXIMClient::getMessageSendTime(std::int64_t messageId) { return im_get_message_send_time(messageId); }

bool QXIMClient::setMessageExtra(std::int64_t messageId, const OptString& value) {
    // A blank value is refused, so this method cannot clear a message's extra.
    if (messageId <= 0 || blank(value)) return false;
    return im_set_message_extra(messageId, utf8(value).c_str());
}

bool QXIMClient::setMessageReceivedStatus(std::int64_t messageId, unsigned receivedStatus) {
    if (messageId <= 0) return false;
    return im_set_message_received_status(messageId, static_cast<int>(receivedStatus));
}

bool QXIMClient::setMessageSentStatus(std::int64_t messageId, unsigned sentStatus) {
    if (messageId <= 0) return false;
    return im_set_message_sent_status(messageId, static_cast<int>(sentStatus));
}

OptString QXIMClient::getTextMessageDraft(unsigned conversationType, const OptString& targetId) {
    if (blank(targetId)) return std::nullopt;
    CDataBuffer draft;
    if (!im_get_text_message_draft(utf8(targetId).c_str(), static_cast<int>(conversationType), &draft))
        return std::nullopt;
    const OptString text = optTextOf(draft);
    // An empty stored draft is reported as nullopt, the same as having no draft.
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}

bool QXIMClient::saveTextMessageDraft(unsigned conversationType, const OptString& targetId,
                                      const OptString& content) {
    if (blank(targetId)) return false;
    // Only the target is checked, so empty content is accepted, and clearTextMessageDraft relies
    // on that.
    return im_save_text_message_draft(utf8(targetId).c_str(), static_cast<int>(conversationType),
                                      utf8(content).c_str());
}

bool QXIMClient::clearTextMessageDraft(unsigned conversationType, const OptString& targetId) {
    // Clears by saving an empty string rather than through a separate delete call;
    // getTextMessageDraft then reports nullopt for it.
    return saveTextMessageDraft(conversationType, targetId, QString());
}

}  // namespace qx
