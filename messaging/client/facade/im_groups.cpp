// Groups, discussions, chat rooms and the customer-service chat.
#include "listeners.h"

#include "qx/text_contents.h"

#include <pavo/foundation/Log.h>

#include <cstring>

namespace qx {

namespace {

const QString kLog = QStringLiteral("qx");
constexpr int kMaxGroupBatch = 300;
constexpr int kMaxDiscussionMembers = 300;
constexpr int kDiscussionNameLength = 40;

// Treats both a missing value and an empty string as blank; the public methods below return on
// blank ids without invoking either callback.
bool blank(const OptString& text) { return !text || text->isEmpty(); }

// Copies a text into a fixed field; false (nothing copied) when it does not fit.
template <std::size_t N>
bool fill(char (&field)[N], const QString& text) {
    // The limit is in UTF-8 bytes, not characters. For N = 4, "abc" (3 bytes) fits with its
    // terminator, while "abcd" (4 bytes) is refused because no room remains for the NUL.
    const QByteArray bytes = text.toUtf8();
    // Text with an embedded NUL is refused because it would end the C string early.
    if (bytes.size() >= static_cast<qsizetype>(N) || bytes.contains('\0')) return false;
    std::memcpy(field, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    field[bytes.size()] = '\0';
    return true;
}

bool groupRecord(CGroupRecord& record, const OptString& id, const OptString& name) {
    // Zeroing first leaves every unused byte of both fields as NUL. A partly failed fill therefore
    // never leaves stale data.
    std::memset(&record, 0, sizeof record);
    // Short-circuits: when the id does not fit, the name is not copied and the whole record counts
    // as failed.
    return fill(record.groupId, id.value_or(QString())) && fill(record.groupName, name.value_or(QString()));
}

// The user ids as records (one id in the first field each); none when the
// list or an id is too long for them.
std::optional<std::vector<CGroupRecord>> memberRecords(const QStringList& ids) {
    // More than 300 ids fails the whole list rather than being truncated.
    if (ids.size() > kMaxDiscussionMembers) return std::nullopt;
    std::vector<CGroupRecord> records(static_cast<std::size_t>(ids.size()));
    for (qsizetype i = 0; i < ids.size(); ++i)
        if (!groupRecord(records[static_cast<std::size_t>(i)], ids[i], QString())) return std::nullopt;
    return records;
}

// Logs which kind of input was too long and reports code -1 through the error callback, the same
// code used for an oversized group batch.
void refuse(const ErrorCodeBlock& error, const QString& what) {
    pavo::Log::warning(kLog, QStringLiteral("%1 refused: too long").arg(what));
    if (error) error(-1);
}

}  // namespace

// The first 40 UTF-16 units, without leaving half of a surrogate pair.
QString discussionNameCut(const QString& name) {
    // Names of 40 units or fewer pass through unchanged.
    if (name.size() <= kDiscussionNameLength) return name;
    QString cut = name.left(kDiscussionNameLength);
    // Example: a 41-unit name whose units 40 and 41 form a surrogate pair. left(40) ends on the
    // high half, so it is chopped, giving 39 units.
    if (cut.at(cut.size() - 1).isHighSurrogate()) cut.chop(1);
    return cut;
}

// ---- groups --------------------------------------------------------------------------------

void QXIMClient::syncGroups(const std::optional<std::vector<std::shared_ptr<QXGroup>>>& groupList, VoidBlock success,
                            ErrorCodeBlock error) {
    // An absent or empty list ends the chain, so success fires exactly once, after the last batch.
    if (!groupList || groupList->empty()) {
        if (success) success();
        return;
    }
    // Splits off at most 300 groups and sends the remainder in the success callback. For 650
    // groups the batches are 300, 300 and 50, followed by an empty call that reports success.
    const std::size_t take = std::min<std::size_t>(groupList->size(), kMaxGroupBatch);
    std::vector<std::shared_ptr<QXGroup>> batch(groupList->begin(), groupList->begin() + static_cast<long>(take));
    std::vector<std::shared_ptr<QXGroup>> rest(groupList->begin() + static_cast<long>(take), groupList->end());
    // The chain holds only a weak reference. If the client is destroyed between batches, the
    // remaining groups are never sent and neither callback runs.
    std::weak_ptr<QXIMClient> weak = weak_from_this();
    syncGroupsWithMaxCount(
        kMaxGroupBatch, batch,
        [weak, rest, success, error] {
            if (auto c = weak.lock()) c->syncGroups(rest, success, error);
        },
        [error](int code) {
            if (error) error(code);
        });
}

void QXIMClient::syncGroupsWithMaxCount(int maxCount, const std::optional<std::vector<std::shared_ptr<QXGroup>>>& groups,
                                        VoidBlock success, ErrorCodeBlock error) {
    // Returns without calling either callback. syncGroups never passes an empty batch here.
    if (!groups || groups->empty()) return;
    // Callers that bypass syncGroups must split the list themselves. A list over maxCount is
    // logged and rejected with -1 before anything is sent.
    if (static_cast<long>(groups->size()) > maxCount) {
        pavo::Log::error(kLog, QStringLiteral("同步群组最大限制时%1，如果超过%1，请分批同步!").arg(maxCount));
        if (error) error(-1);
        return;
    }
    std::vector<CGroupRecord> records(groups->size());
    for (std::size_t i = 0; i < groups->size(); ++i) {
        const auto& g = (*groups)[i];
        // One null group or oversized id or name rejects the entire batch before the request is
        // made.
        if (!g || !groupRecord(records[i], g->groupId(), g->groupName())) return refuse(error, QStringLiteral("group"));
    }
    // A fresh listener per request carries the success and error callbacks to the asynchronous
    // result.
    im_sync_groups(records.data(), static_cast<int>(records.size()),
                   new QXGroupOperationListener(std::move(success), std::move(error)));
}

void QXIMClient::joinGroup(const OptString& groupId, const OptString& groupName, VoidBlock success,
                           ErrorCodeBlock error) {
    if (blank(groupId)) return;
    CGroupRecord record;
    // A missing group name is sent as an empty name field.
    if (!groupRecord(record, groupId, groupName.value_or(QString()))) return refuse(error, QStringLiteral("group"));
    im_join_group(&record, 1, new QXGroupOperationListener(std::move(success), std::move(error)));
}

void QXIMClient::quitGroup(const OptString& groupId, VoidBlock success, ErrorCodeBlock error) {
    if (blank(groupId)) return;
    CGroupRecord record;
    // Only the id is needed to leave, so the name field stays zeroed.
    if (!groupRecord(record, groupId, QString())) return refuse(error, QStringLiteral("group"));
    im_quit_group(&record, 1, new QXGroupOperationListener(std::move(success), std::move(error)));
}

// ---- discussions ---------------------------------------------------------------------------

void QXIMClient::fetchDiscussionInfo(const QString& discussionId, DiscussionBlock success, ErrorCodeBlock error) {
    // Unlike the other discussion calls, there is no blank check here. The id is converted as it
    // stands and always fetched remotely.
    im_get_discussion(discussionId.toStdString().c_str(), ConversationType_DISCUSSION,
                      new QXDiscussionInfoListener(std::move(success), std::move(error)));
}

void QXIMClient::createDiscussion(const OptString& name, const std::optional<QStringList>& userIdList,
                                  DiscussionBlock success, ErrorCodeBlock error) {
    // Blank names or missing or empty member lists return silently. Over-long member lists or ids
    // are reported as errors instead.
    if (blank(name) || !userIdList || userIdList->isEmpty()) return;
    const auto members = memberRecords(*userIdList);
    if (!members) return refuse(error, QStringLiteral("discussion members"));
    // The name is cut to 40 UTF-16 units before sending, and the same cut text is passed to the
    // watch delegate.
    const QString cut = discussionNameCut(*name);
    im_create_discussion(cut.toStdString().c_str(), members->data(), static_cast<int>(members->size()),
                         new QXCreateDiscussionListener(weak_from_this(), std::move(success), std::move(error)));
    // The watch delegate is notified as soon as the request is issued, without waiting for its
    // result.
    if (auto w = watchKitStatusDelegate()) w->notifyWatchKitCreateDiscussion(cut, *userIdList);
}

void QXIMClient::addMemberToDiscussion(const OptString& discussionId, const std::optional<QStringList>& userIdList,
                                       DiscussionBlock success, ErrorCodeBlock error) {
    if (blank(discussionId) || !userIdList || userIdList->isEmpty()) return;
    const auto members = memberRecords(*userIdList);
    if (!members) return refuse(error, QStringLiteral("discussion members"));
    // The listener receives the discussion id and an Add tag, which Remove and Quit below replace,
    // so one listener type serves all three operations.
    im_add_member_to_discussion(utf8(discussionId).c_str(), members->data(), static_cast<int>(members->size()),
                                new QXOperateDiscussionListener(weak_from_this(), *discussionId,
                                                                QXOperateDiscussionListener::Add, std::move(success),
                                                                std::move(error)));
    if (auto w = watchKitStatusDelegate()) w->notifyWatchKitAddMemberToDiscussion(*discussionId, *userIdList);
}

void QXIMClient::removeMemberFromDiscussion(const OptString& discussionId, const OptString& userId,
                                            DiscussionBlock success, ErrorCodeBlock error) {
    if (blank(discussionId) || blank(userId)) return;
    im_remove_member_from_discussion(
        utf8(discussionId).c_str(), utf8(userId).c_str(),
        new QXOperateDiscussionListener(weak_from_this(), *discussionId, QXOperateDiscussionListener::Remove,
                                        std::move(success), std::move(error)));
    if (auto w = watchKitStatusDelegate()) w->notifyWatchKitRemoveMemberFromDiscussion(*discussionId, *userId);
}

void QXIMClient::quitDiscussion(const OptString& discussionId, DiscussionBlock success, ErrorCodeBlock error) {
    if (blank(discussionId)) return;
    im_quit_discussion(utf8(discussionId).c_str(),
                       new QXOperateDiscussionListener(weak_from_this(), *discussionId,
                                                       QXOperateDiscussionListener::Quit, std::move(success),
                                                       std::move(error)));
    if (auto w = watchKitStatusDelegate()) w->notifyWatchKitQuitDiscussion(*discussionId);
}

void QXIMClient::setDiscussionName(const OptString& discussionId, const OptString& name, VoidBlock success,
                                   ErrorCodeBlock error) {
    if (blank(discussionId)) return;
    // A missing name is sent as an empty string. The name is cut like the one in createDiscussion,
    // but without a member check.
    im_set_discussion_name(utf8(discussionId).c_str(), discussionNameCut(name.value_or(QString())).toStdString().c_str(),
                           new QXOperationAckListener(std::move(success), std::move(error)));
}

void QXIMClient::setDiscussionInviteStatus(const OptString& discussionId, bool isOpen, VoidBlock success,
                                           ErrorCodeBlock error) {
    if (blank(discussionId)) return;
    // The flag is inverted for the native call: an open invitation is sent as 0 and a closed one
    // as 1.
    im_set_discussion_invite_status(utf8(discussionId).c_str(), isOpen ? 0 : 1,
                                    new QXSetInviteStatusListener(std::move(success), std::move(error)));
}

void QXIMClient::getDiscussion(const OptString& discussionId, DiscussionBlock success, ErrorCodeBlock error) {
    if (blank(discussionId)) return;
    const std::string id = utf8(discussionId);
    auto* listener = new QXDiscussionInfoListener(std::move(success), std::move(error));
    CDiscussionRecord stored;
    // A locally stored discussion counts only when both its id and name are non-empty. Otherwise
    // the remote fetch result goes to the caller.
    if (im_get_local_discussion(id.c_str(), ConversationType_DISCUSSION, &stored) && stored.discussionId.length > 0 &&
        stored.discussionName.length > 0) {
        // The caller is answered at once from the local copy.
        listener->OnSuccess(&stored);
        // A remote fetch still runs to refresh the stored data, but with a listener holding no
        // callbacks, so the caller is not answered twice.
        im_get_discussion(id.c_str(), ConversationType_DISCUSSION, new QXDiscussionInfoListener(nullptr, nullptr));
        return;
    }
    im_get_discussion(id.c_str(), ConversationType_DISCUSSION, listener);
}

// ---- chat rooms ----------------------------------------------------------------------------

void QXIMClient::addChatRoom(const QString& roomId) {
    // chatRoomList_ is guarded by mutex_ because quitChatRoom erases from it too. When the list is
    // null, nothing is recorded.
    std::lock_guard lock(mutex_);
    if (chatRoomList_) chatRoomList_->insert(roomId);
}

void QXIMClient::joinChatRoomWith(bool exist, const OptString& targetId, int messageCount, VoidBlock success,
                                  ErrorCodeBlock error, int rejoin) {
    if (blank(targetId)) return;
    // A negative count becomes -1, and others are capped at 50. For example, 80 becomes 50, 10
    // stays 10 and -5 becomes -1.
    const int count = messageCount < 0 ? -1 : std::min(messageCount, 50);
    const QString room = *targetId;
    std::weak_ptr<QXIMClient> weak = weak_from_this();
    auto* listener = new QXChatRoomOperationListener(
        [weak, room, success] {
            // The room is recorded only after a successful join, and on the main thread via
            // onMain. success runs right after scheduling that, so the room may not be listed yet.
            if (auto c = weak.lock()) c->onMain([room](QXIMClient& client) { client.addChatRoom(room); });
            if (success) success();
        },
        std::move(error));
    const std::string id = room.toStdString();
    if (exist) {
        // The exist path passes no rejoin value, so rejoin only matters for the plain join.
        im_join_exist_chat_room(id.c_str(), ConversationType_CHATROOM, count, listener);
    } else {
        im_join_chat_room(id.c_str(), ConversationType_CHATROOM, count, listener, rejoin);
    }
}

void QXIMClient::joinChatRoom(const OptString& targetId, int messageCount, VoidBlock success, ErrorCodeBlock error) {
    // Both public join variants pass rejoin 0 and differ only in which native join call is made.
    joinChatRoomWith(false, targetId, messageCount, std::move(success), std::move(error), 0);
}

void QXIMClient::joinExistChatRoom(const OptString& targetId, int messageCount, VoidBlock success,
                                   ErrorCodeBlock error) {
    joinChatRoomWith(true, targetId, messageCount, std::move(success), std::move(error), 0);
}

void QXIMClient::quitChatRoom(const OptString& targetId, VoidBlock success, ErrorCodeBlock error) {
    if (blank(targetId)) return;
    auto* listener = new QXChatRoomOperationListener(std::move(success), std::move(error));
    // Local messages are cleared and the room is dropped from the list before the quit request,
    // whatever its outcome.
    clearMessages(ConversationType_CHATROOM, targetId);
    const QString room = *targetId;
    onMain([room](QXIMClient& c) {
        std::lock_guard lock(c.mutex_);
        if (c.chatRoomList_) c.chatRoomList_->erase(room);
    });
    im_quit_chat_room(room.toStdString().c_str(), ConversationType_CHATROOM, listener);
}

void QXIMClient::getChatRoomInfo(const OptString& targetId, int count, int order,
                                 std::function<void(std::shared_ptr<QXChatRoomInfo>)> success, ErrorCodeBlock error) {
    if (blank(targetId)) return;
    // count 0 or less sends 0 for both count and order, with noted 0. A positive count with order
    // 1 gives noted 1, and any other positive case gives noted 2. The listener receives noted with
    // the room id.
    int askCount = count, askOrder = order, noted = 2;
    if (count <= 0) {
        askCount = 0;
        askOrder = 0;
        noted = 0;
    } else if (order == 1) {
        noted = 1;
    }
    im_get_chat_room_info(utf8(targetId).c_str(), askCount, askOrder,
                          new QXChatRoomInfoListener(*targetId, noted, std::move(success), std::move(error)));
}

// ---- customer service ----------------------------------------------------------------------

void QXIMClient::joinCustomerServiceChat(const OptString& customerServiceUserId, VoidBlock success,
                                         ErrorCodeBlock error) {
    // Joining is done by sending a handshake message in a customer-service conversation. The
    // message-id argument of each callback is dropped, so callers see only success or an error
    // code.
    sendMessage(ConversationType_CUSTOMERSERVICE, customerServiceUserId, std::make_shared<QXHandShakeMessage>(),
                std::nullopt, std::nullopt,
                [success](std::int64_t) {
                    if (success) success();
                },
                [error](int code, std::int64_t) {
                    if (error) error(code);
                });
}

void QXIMClient::quitCustomerServiceChat(const OptString& customerServiceUserId, VoidBlock success,
                                         ErrorCodeBlock error) {
    // Leaving mirrors joining but sends a suspend message in place of the handshake.
    sendMessage(ConversationType_CUSTOMERSERVICE, customerServiceUserId, std::make_shared<QXSuspendMessage>(),
                std::nullopt, std::nullopt,
                [success](std::int64_t) {
                    if (success) success();
                },
                [error](int code, std::int64_t) {
                    if (error) error(code);
                });
}

}  // namespace qx
