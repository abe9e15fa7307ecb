/*
 * Bridges the core's C callbacks to the facade. Helper functions turn C message, discussion and
 * account records into facade objects, and the listener classes take the core's events. Connect
 * acknowledgements and connection exceptions are handled on the main queue, where they update the
 * facade's connection status, retry and status delegates. A received message passes
 * discussion-notice handling, the watch-kit delegate, the location service, the typing service and
 * the read-receipt check before the receive delegate gets it. The per-operation listeners turn a
 * status code into the caller's success or error block and delete themselves once they have
 * reported.
 */
#include "listeners.h"

#include "qx/internal_client.h"
#include "qx/text_contents.h"

#include <pavo/foundation/DispatchQueue.h>
#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>

#include <QRegularExpression>

#include <typeinfo>

namespace qx {

namespace {

const QString kLog = QStringLiteral("qx");

// Calls fn only while the facade is still alive and has a watch-kit delegate; holding the facade
// weakly keeps a pending listener from keeping it alive.
template <class Delegate, class Fn>
void tellWatchKit(const std::weak_ptr<QXIMClient>& client, Fn&& fn) {
    if (auto c = client.lock())
        if (auto d = c->watchKitStatusDelegate()) fn(*d);
}

}  // namespace

// A null C string becomes an empty QString, so callers cannot tell null from empty; optTextOf
// keeps them apart.
QString textOf(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

OptString optTextOf(const char* text) {
    if (!text) return std::nullopt;
    return QString::fromUtf8(text);
}

// The conversion is bounded by the buffer's length, so the data needs no terminating zero.
OptString optTextOf(const CDataBuffer& buffer) {
    if (!buffer.data) return std::nullopt;
    return QString::fromUtf8(buffer.data, buffer.length);
}

// Both nullopt and empty text give an empty std::string, which is what the C calls receive.
std::string utf8(const OptString& text) { return text ? text->toStdString() : std::string(); }

// With skipWithoutContent set, a record without content gives null; otherwise the received flag
// picks the direction, and a non-empty object name such as "QX:TxtMsg" picks the content class
// through the mapper, while a missing or empty name decodes into the base content class.
std::shared_ptr<QXMessage> messageFromRecord(const CMessageRecord& record, bool skipWithoutContent) {
    if (skipWithoutContent && !record.content.data) return nullptr;
    const unsigned direction = record.received ? MessageDirection_RECEIVE : MessageDirection_SEND;
    const OptString objectName = optTextOf(record.objectName);
    OptData data;
    // Data is set only when the record has content, so the content class sees absent data, not an
    // empty array.
    if (record.content.data) data = QByteArray(record.content.data, record.content.length);
    ContentPtr content;
    if (objectName && !objectName->isEmpty()) {
        content = QXMessageMapper::sharedMapper().messageContentWithTypeIdentifier(*objectName, data);
    } else {
        content = std::make_shared<QXMessageContent>();
        content->decodeWithData(data);
    }
    auto m = std::make_shared<QXMessage>(static_cast<unsigned>(record.conversationType), optTextOf(record.targetId),
                                         direction, record.messageId, content);
    m->senderUserId = optTextOf(record.senderUserId);
    m->receivedStatus = static_cast<unsigned>(record.readStatus);
    m->sentStatus = static_cast<unsigned>(record.sentStatus);
    m->receivedTime = record.receivedTime;
    m->sentTime = record.sentTime;
    m->objectName = objectName;
    m->extra = optTextOf(record.extra);
    m->messageUId = optTextOf(record.messageUId);
    return m;
}

// Member ids arrive separated by newlines, and empty parts are dropped: "a\n\nb\n" gives [a, b]. A
// null id text leaves the member list unset rather than empty.
std::shared_ptr<QXDiscussion> discussionFromRecord(const CDiscussionRecord& record) {
    std::optional<QStringList> members;
    if (const OptString ids = optTextOf(record.memberIds))
        members = ids->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return std::make_shared<QXDiscussion>(optTextOf(record.discussionId), optTextOf(record.discussionName),
                                          optTextOf(record.creatorId), record.conversationType, members,
                                          record.inviteStatus, record.msgNotificationStatus);
}

// The account's conversation type becomes the profile's service type, and its settings text goes
// to initContent, which fills in the rest of the profile.
std::shared_ptr<QXPublicServiceProfile> profileFromAccount(const CAccountRecord& account) {
    auto p = std::make_shared<QXPublicServiceProfile>();
    p->publicServiceId = optTextOf(account.publicServiceId);
    p->name = optTextOf(account.name);
    p->portraitUrl = optTextOf(account.portraitUrl);
    p->publicServiceType = static_cast<std::uint64_t>(account.conversationType);
    p->initContent(optTextOf(account.settings));
    return p;
}

// ---- connect acknowledgement ---------------------------------------------------------------

void QXConnectAckListener::OnConnectAck(int code, const char* userIdOrText) {
    // The text is copied before posting because the posted work runs later, after this callback
    // has returned and the listener has deleted itself.
    const QString userId = textOf(userIdOrText);
    // The client and turn are captured by value rather than through this, since this is gone by
    // the time the posted work runs.
    pavo::MainQueue::post([client = client_, turn = turn_, code, userId] {
        if (auto c = client.lock()) handle(*c, turn, code, userId);
    });
    delete this;
}

void QXConnectAckListener::handle(QXIMClient& c, std::uint64_t turn, int status, const QString& userId) {
    if (status != 0) pavo::Log::info(kLog, QStringLiteral("QXConnectAckListener status ==>%1").arg(status));
    // Only the latest connect's answer counts: one given up for a later
    // connect or a sign-out (each takes a turn) tells nothing of the
    // connection now, whatever it says (30001, or an answer that came late);
    // the blocks, the guard and the status stay.
    if (turn != c.connectTurn_.load()) return;
    // The awaited answer has come, so the connect timeout is cancelled before the outcome is
    // handled.
    c.clearConnectTimer();
    QXIMClient::ConnectBlocks blocks;
    {
        // The blocks are one-shot: whatever happens below, they are gone.
        std::lock_guard lock(c.mutex_);
        blocks = std::exchange(c.connectBlocks_, {});
    }
    if (status != 0) {
        // Codes 30002 through 31000 start the retry loop; 31004 is handled apart: the token is
        // cleared, and the caller's token block runs on the global queue, or the status delegate
        // hears 31004 when no such block was given.
        if (status >= 30002 && status <= 31000) c.startRetry();
        if (status == 31004) {
            c.clearCurrentToken();
            if (blocks.tokenIncorrect) {
                pavo::DispatchQueue::global(std::move(blocks.tokenIncorrect));
            } else {
                c.onMain([](QXIMClient& client) { client.tellStatusDelegate(31004); });
            }
        } else {
            // For any other failure, the error block gets the raw status on the global queue, and
            // the delegate hears Unconnected.
            if (blocks.error) pavo::DispatchQueue::global([error = blocks.error, status] { error(status); });
            c.tellStatusDelegate(ConnectionStatus_Unconnected);
        }
        c.connectionStatus_ = ConnectionStatus_Unconnected;
    } else {
        {
            std::lock_guard lock(c.mutex_);
            // The stored user is replaced only when it is missing or has another id, so info set
            // earlier for the same id is kept: after setCurrentUserInfo("user-1"), an
            // acknowledgement for "user-1" keeps that object.
            if (!c.currentUserInfo_ || c.currentUserInfo_->userId() != OptString(userId))
                c.currentUserInfo_ = std::make_shared<QXUserInfo>(userId, std::nullopt, std::nullopt);
        }
        if (blocks.success) {
            // The success block gets the id read back from the stored user, which after the step
            // above equals the acknowledged id.
            const QString id = c.currentUserInfo()->userId().value_or(QString());
            pavo::DispatchQueue::global([success = blocks.success, id] { success(id); });
        }
        c.tellStatusDelegate(ConnectionStatus_Connected);
        c.connectionStatus_ = ConnectionStatus_Connected;
        c.stopRetry();
    }
    // The watch kit hears the status after it has been updated, in every branch that passes the
    // turn check.
    if (auto w = c.watchKitStatusDelegate()) w->notifyWatchKitConnectionStatusChanged(c.getConnectionStatus());
}

// ---- connection events ---------------------------------------------------------------------

void QXConnectionStatusChangeListener::OnException(int code, const char*) {
    // The event is handled on the main thread; the C text argument is dropped.
    client_.onMain([this, code](QXIMClient&) { handle(code); });
}

void QXConnectionStatusChangeListener::handle(int code) {
    QXIMClient& c = client_;
    pavo::Log::info(kLog, QStringLiteral("QXConnectionStatusChangeListener ==>%1").arg(code));
    pavo::Log::info(kLog, QStringLiteral("__global_last_connection_status : %1").arg(c.getConnectionStatus()));
    // A suspended client ignores the event entirely, and the watch kit is not told either.
    if (c.isSuspended()) return;
    auto status = c.getConnectionStatus();
    // 33005 stops retrying; 30001, 30013 and 30014 start it unless the client was kicked, is
    // connecting or has signed out; 30002 and 30011 always start it.
    switch (code) {
    case 33005: c.stopRetry(); break;
    case 30001:
    case 30013:
    case 30014:
        if (status != ConnectionStatus_KICKED_OFFLINE_BY_OTHER_CLIENT && status != ConnectionStatus_Connecting &&
            status != ConnectionStatus_SignOut)
            c.startRetry();
        break;
    case 30002:
    case 30011: c.startRetry(); break;
    default: break;
    }
    // The status is read again because the retry calls above may have changed it.
    status = c.getConnectionStatus();
    // A kick or the application's own disconnect stays; a server disconnect
    // (31011) leaves the status alone.
    if (status != ConnectionStatus_KICKED_OFFLINE_BY_OTHER_CLIENT && status != ConnectionStatus_SignOut &&
        code != 31011) {
        // While connecting, this returns early, so neither the status delegate nor the watch kit
        // hears this event; the pending connect's answer settles the status.
        if (status == ConnectionStatus_Connecting) {
            pavo::Log::info(kLog, QStringLiteral("is connecting, wait response"));
            return;
        }
        const auto mapped = qx_status_from_code(code);
        c.connectionStatus_ = mapped;
        c.tellStatusDelegate(mapped);
    }
    if (auto w = c.watchKitStatusDelegate()) w->notifyWatchKitConnectionStatusChanged(c.getConnectionStatus());
}

// Maps core codes to facade status values, with -1 for any code not listed: 2003 and 3002 both
// give 8, and a code such as 30011 that reaches it from the exception path gives -1.
std::int64_t qx_status_from_code(int code) {
    switch (code) {
    case 0: return 1;
    case 1: return 5;
    case 2:
    case 3: return 4;
    case 4: return 3;
    case 100:
    case 3001:
    case 9002: return 1;
    case 2001:
    case 2002:
    case 2004: return 9;
    case 2003:
    case 3002: return 8;
    case 10004:
    case 33005: return 0;
    case 31010: return 6;
    default: return -1;
    }
}

// ---- received messages ---------------------------------------------------------------------

void QXReceiveMessageListener::setDelegate(std::weak_ptr<QXIMClientReceiveMessageDelegate> delegate,
                                           std::any object) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    userObject_ = std::move(object);
}

bool QXReceiveMessageListener::hasDelegate() const {
    std::lock_guard lock(mutex_);
    return !delegate_.expired();
}

// The delegate and object are copied under the lock and called outside it, so a delegate that
// calls setDelegate from onReceived does not block on the non-recursive mutex.
void QXReceiveMessageListener::deliver(const std::shared_ptr<QXMessage>& message, int left) {
    std::shared_ptr<QXIMClientReceiveMessageDelegate> delegate;
    std::any object;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
        object = userObject_;
    }
    if (delegate) delegate->onReceived(message, left, object);
}

void QXReceiveMessageListener::OnReceived(CMessageRecord* record, int left) {
    if (!record) return;
    QXIMClient& c = client_;
    auto message = messageFromRecord(*record, false);
    // An absent extra becomes an empty string for every received message.
    if (!message->extra) message->extra = QString();
    // Status contents carry no UId.
    if (message->content && (message->content->contentClass().persistentFlag & MessagePersistent_STATUS))
        message->messageUId = std::nullopt;

    // For a discussion notice, the server's copy of the discussion is fetched on the discussion
    // queue: type 3 renames the local discussion only if the server's name already equals the
    // notice's extension, type 4 removes members, and the reload notification is posted in every
    // case, also when the fetch gives no discussion.
    if (const auto* content = message->content.get();
        content && typeid(*content) == typeid(QXDiscussionNotificationMessage)) {
        // Any member can send a notice: the stored discussion changes only as
        // far as the server's own copy confirms it.
        auto notice = std::static_pointer_cast<QXDiscussionNotificationMessage>(message->content);
        const QString discussionId = message->targetId.value_or(QString());
        const std::int64_t type = notice->type();
        const QString extension = notice->extension().value_or(QString());
        pavo::NotificationCenter* center = &c.notificationCenter();
        c.discussionQueue().async([center, discussionId, type, extension] {
            QXIMClient::fetchDiscussionInfo(
                discussionId,
                [center, discussionId, type, extension](std::shared_ptr<QXDiscussion> discussion) {
                    const std::string id = discussionId.toStdString();
                    if (type == 3 && discussion && discussion->discussionName == OptString(extension))
                        im_set_local_discussion_name(id.c_str(), extension.toStdString().c_str());
                    if (type == 4 && discussion) {
                        // Only the ids the server no longer lists go, one at a time.
                        const QStringList members = discussion->memberIdList.value_or(QStringList());
                        // Compiled once; the extension is split on newlines or commas, so "a,b\nc"
                        // names a, b and c.
                        static const QRegularExpression separators(QStringLiteral("[\\n,]"));
                        for (const QString& userId : extension.split(separators, Qt::SkipEmptyParts))
                            if (!members.contains(userId))
                                im_remove_local_discussion_members(id.c_str(), userId.toStdString().c_str());
                    }
                    center->post(kQXNeedReloadDiscussionListNotification, QVariant::fromValue(discussion));
                },
                nullptr);
        });
    }

    // The watch kit sees every message, including those the location or typing service consumes
    // below.
    if (auto w = c.watchKitStatusDelegate()) w->notifyWatchKitReceivedMessage(message);

    // When the location service claims the message, it reaches neither the typing service nor the
    // delegate here; the service posts what is to be shown itself.
    if (auto interceptor = c.realTimeLocationService(); interceptor && interceptor->onReceived(message)) return;
    // Typing statuses are the typing service's alone.
    if (std::dynamic_pointer_cast<QXTypingStatusMessage>(message->content)) {
        c.typingStatusService()->insertOrUpdateTypingStatus(message);
        return;
    }
    // Any other message updates the typing service, which ends the sender's typing status when a
    // stored message arrives from them.
    c.typingStatusService()->updateForReceiveMessage(message);

    // A read receipt counts only in a private conversation and only from the
    // other party of it: anybody else could mark this user's messages read.
    if (auto receipt = std::dynamic_pointer_cast<QXReadReceiptMessage>(message->content)) {
        const bool fromPeer = message->conversationType == ConversationType_PRIVATE && message->targetId &&
                              message->senderUserId == message->targetId;
        // Besides coming from the peer, the receipt must be of type 1 and the SDK must be running
        // in mode 1; otherwise it is only delivered.
        if (receipt->type() == 1 && c.sdkRunningMode() == 1 && fromPeer) {
            const std::string target = utf8(message->targetId);
            im_set_messages_read_receipt(target.c_str(), static_cast<int>(message->conversationType),
                                         receipt->lastMessageSendTime());
            QVariantMap info;
            info.insert(QStringLiteral("cType"), static_cast<int>(message->conversationType));
            info.insert(QStringLiteral("messageTime"), static_cast<qlonglong>(receipt->lastMessageSendTime()));
            info.insert(QStringLiteral("tId"), message->targetId.value_or(QString()));
            c.notificationCenter().post(kQXLibDispatchReadReceiptNotification, QVariant(), info);
        }
    }
    // Every message not consumed above reaches the delegate, read receipts included, with the
    // core's count of messages still to come.
    deliver(message, left);
}

// With save set, the message is inserted into the store first, and the stored copy is delivered
// when the insert returns one, otherwise the original; the remaining count is always 0.
void QXReceiveMessageListener::forwardMessage(std::shared_ptr<QXMessage> message, bool save) {
    if (!message) return;
    if (save) {
        auto stored = client_.insertMessage(message->conversationType, message->targetId, message->senderUserId,
                                            message->sentStatus, message->content);
        if (stored) message = stored;
    }
    deliver(message, 0);
}

// A null navigation text is ignored; the manager gets nothing.
void QXNaviDataListener::OnNaviData(const char* xml) {
    if (!xml) return;
    manager_.OnNaviData(QString::fromUtf8(xml));
}

// ---- sending -------------------------------------------------------------------------------

void QXSendMessageListener::OnComplete(int status, const char* messageUId, std::int64_t time) {
    // An image held by the upload path gets its URL from before the upload put back, so the
    // caller's message shows its local URL again after sending, whatever the outcome.
    const std::int64_t id = message_->messageId;
    if (heldImageUrl_) {
        if (auto image = std::dynamic_pointer_cast<QXImageMessage>(message_->content))
            image->setImageUrl(heldImageUrl_);
    }
    // On failure, the error block gets the status and message id, then, on the main thread, the
    // retry loop is restarted if the network status is non-zero.
    if (status != 0) {
        if (error_) error_(status, id);
        if (auto c = client_.lock()) {
            c->onMain([](QXIMClient& client) {
                if (client.getCurrentNetworkStatus() != 0) {
                    client.internalClient().stopRetry();
                    client.internalClient().startRetry();
                }
            });
        }
    } else {
        // The caller's message gets its server UId and time whether or not
        // it asked to hear of the success.
        message_->messageUId = optTextOf(messageUId);
        message_->sentTime = time;
        if (success_) success_(id);
    }
    // The watch kit hears the completion for success and failure alike, before the listener
    // deletes itself.
    tellWatchKit<QXWatchKitStatusDelegate>(client_, [&](QXWatchKitStatusDelegate& w) {
        w.notifyWatchKitSendMessageCompletion(id, status);
    });
    delete this;
}

void QXUploadFileListener::OnProgress(int percent) {
    const std::int64_t id = ctx_.message->messageId;
    if (ctx_.progress) ctx_.progress(percent, id);
    tellWatchKit<QXWatchKitStatusDelegate>(ctx_.client, [&](QXWatchKitStatusDelegate& w) {
        w.notifyWatchKitUploadFileProgress(percent, id);
    });
}

void QXUploadFileListener::OnComplete(int status, const char* url) {
    const std::int64_t id = ctx_.message->messageId;
    if (status != 0) {
        if (ctx_.error) ctx_.error(status, id);
    } else {
        // Sent whether or not a success block is held: the stored message
        // would otherwise stay "sending" and never reach the other side.
        auto image = std::dynamic_pointer_cast<QXImageMessage>(ctx_.message->content);
        OptString localUrl = image ? image->imageUrl() : std::nullopt;
        // The send listener is built before the URL is swapped, so it holds the local URL to
        // restore once sending completes.
        auto* sender = new QXSendMessageListener(ctx_.client, ctx_.message, ctx_.success, ctx_.error, localUrl);
        if (image) image->setImageUrl(optTextOf(url));
        std::string json;
        // The object name is taken from the content class only when encoding gives data; otherwise
        // the message keeps its name and an empty JSON body is sent.
        if (const OptData body = ctx_.message->content ? ctx_.message->content->encode() : std::nullopt) {
            json = body->toStdString();
            ctx_.message->objectName = ctx_.message->content->contentClass().objectName;
        }
        const std::string target = ctx_.targetId.toStdString();
        const std::string objectName = utf8(ctx_.message->objectName);
        const std::string push = utf8(ctx_.pushContent);
        const std::string pushData = utf8(ctx_.pushData);
        im_send_message(target.c_str(), static_cast<int>(ctx_.conversationType), 3, objectName.c_str(), json.c_str(),
                        push.c_str(), pushData.c_str(), id, sender);
    }
    // Only the upload listener goes here; the send listener made above lives until its own
    // OnComplete.
    delete this;
}

void QXDownFileListener::OnProgress(int percent) {
    if (progress_) progress_(percent);
}

// The success block gets the downloaded path, or an empty string when the core passes null.
void QXDownFileListener::OnComplete(int status, const char* path) {
    if (status != 0) {
        if (error_) error_(status);
    } else if (success_) {
        success_(textOf(path));
    }
    delete this;
}

// ---- discussions ---------------------------------------------------------------------------

void QXDiscussionInfoListener::OnSuccess(CDiscussionRecord* record) {
    // A null record calls neither block, but the listener is still deleted.
    if (success_ && record) success_(discussionFromRecord(*record));
    delete this;
}

void QXDiscussionInfoListener::OnError(int code) {
    if (error_) error_(code);
    delete this;
}

// Runs discussion work on the facade's discussion queue, or at once when the
// facade is gone.
static void onDiscussionQueue(const std::weak_ptr<QXIMClient>& client, std::function<void()> work) {
    if (auto c = client.lock()) {
        c->discussionQueue().async(std::move(work));
    } else {
        work();
    }
}

// The listener stays alive until the new discussion's info has been fetched: it is deleted in the
// success block, or through OnError when the fetch fails.
void QXCreateDiscussionListener::OnSuccess(const char* discussionId) {
    const QString id = textOf(discussionId);
    onDiscussionQueue(client_, [this, id] {
        QXIMClient::fetchDiscussionInfo(
            id,
            [this, id](std::shared_ptr<QXDiscussion> discussion) {
                if (success_) success_(std::move(discussion));
                tellWatchKit<QXWatchKitStatusDelegate>(client_, [&](QXWatchKitStatusDelegate& w) {
                    w.notifyWatchKitCreateDiscussionSuccess(id);
                });
                delete this;
            },
            [this](int code) { OnError(code); });
    });
}

void QXCreateDiscussionListener::OnError(int code) {
    if (error_) error_(code);
    tellWatchKit<QXWatchKitStatusDelegate>(client_, [&](QXWatchKitStatusDelegate& w) {
        w.notifyWatchKitCreateDiscussionError(code);
    });
    delete this;
}

// The watch kit hears the operation and status first, even on failure.
void QXOperateDiscussionListener::OnComplete(int status, const char*, std::int64_t) {
    tellWatchKit<QXWatchKitStatusDelegate>(client_, [&](QXWatchKitStatusDelegate& w) {
        w.notifyWatchKitDiscussionOperationCompletion(operation_, status);
    });
    if (status != 0) {
        if (error_) error_(status);
        delete this;
        return;
    }
    // Adding or removing members fetches the discussion again to hand back its new state; any
    // other operation succeeds with a null discussion.
    if (operation_ == Add || operation_ == Remove) {
        onDiscussionQueue(client_, [this] {
            QXIMClient::fetchDiscussionInfo(
                discussionId_,
                [this](std::shared_ptr<QXDiscussion> discussion) {
                    if (success_) success_(std::move(discussion));
                    delete this;
                },
                [this](int code) {
                    if (error_) error_(code);
                    delete this;
                });
        });
        return;
    }
    if (success_) success_(nullptr);
    delete this;
}

// ---- plain acknowledgements ----------------------------------------------------------------

void QXOperationAckListener::OnComplete(int status, const char*, std::int64_t) {
    if (status != 0) {
        if (error_) error_(status);
    } else if (success_) {
        success_();
    }
    delete this;
}

// The value is inverted: 0 gives 1, and any other value, such as 2, gives 0.
void QXStatusAckListener::OnComplete(int status, int value) {
    if (status != 0) {
        if (error_) error_(status);
    } else if (success_) {
        success_(value == 0 ? 1 : 0);
    }
    delete this;
}

void QXBlackListStatusListener::OnComplete(int status, int value) {
    if (status != 0) {
        if (error_) error_(status);
    } else if (success_) {
        success_(value);
    }
    delete this;
}

void QXUserInfoOutputListener::OnSuccess(const char* userId, const char* name, const char* portraitUri) {
    if (success_) success_(std::make_shared<QXUserInfo>(optTextOf(userId), optTextOf(name), optTextOf(portraitUri)));
    delete this;
}

void QXUserInfoOutputListener::OnError(int code) {
    if (error_) error_(code);
    delete this;
}

// memberOrder defaults to 1; with members present and a non-zero order_, order_ 1 keeps 1 and any
// other value, such as 2 or -1, gives 2. With no members or order_ 0, the member list stays unset.
void QXChatRoomInfoListener::OnSuccess(int totalMembers, CChatroomMemberRecord* members, int count) {
    auto info = std::make_shared<QXChatRoomInfo>();
    info->targetId = roomId_;
    info->memberOrder = 1;
    info->totalMemberCount = totalMembers;
    if (count > 0 && order_ != 0 && members) {
        info->memberOrder = order_ == 1 ? 1 : 2;
        std::vector<QXChatRoomMemberInfo> list;
        list.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) list.push_back({optTextOf(members[i].userId), members[i].joinTime});
        info->memberInfoArray = std::move(list);
    }
    if (success_) success_(info);
    delete this;
}

void QXChatRoomInfoListener::OnError(int code) {
    if (error_) error_(code);
    delete this;
}

void QXBlacklistInfoListener::OnSuccess(const char* ids) {
    if (success_) {
        std::optional<QStringList> list;
        // A null id text still calls the success block, with no list; otherwise ids separated by
        // newlines are split and empty parts dropped.
        if (ids) list = QString::fromUtf8(ids).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        success_(list);
    }
    delete this;
}

void QXBlacklistInfoListener::OnError(int code) {
    if (error_) error_(code);
    delete this;
}

void QXPushSettingOperationListener::OnSuccess(const char* startTime, int spanMinutes) {
    if (success_) success_(optTextOf(startTime), spanMinutes);
    delete this;
}

void QXPushSettingOperationListener::OnError(int code) {
    if (error_) error_(code);
    delete this;
}

void QXPublicServiceSearchListener::OnSuccess(CAccountRecord* accounts, int count) {
    if (success_) {
        std::vector<std::shared_ptr<QXPublicServiceProfile>> profiles;
        // Null accounts give an empty vector, not a skipped callback.
        for (int i = 0; accounts && i < count; ++i) profiles.push_back(profileFromAccount(accounts[i]));
        success_(std::move(profiles));
    }
    delete this;
}

void QXPublicServiceSearchListener::OnError(int code) {
    if (error_) error_(code);
    delete this;
}

void QXGetUserDataListener::OnSuccess(const char* text) {
    // Text that is not JSON gives empty user data (a null text gives none).
    if (success_) success_(text ? QXUserData::decodeWithJsonString(QString::fromUtf8(text)) : nullptr);
    delete this;
}

void QXGetUserDataListener::OnError(int code) {
    if (error_) error_(code);
    delete this;
}

void QXHistoryMessageListener::OnSuccess(CMessageRecord* messages, int count) {
    if (success_) {
        std::vector<std::shared_ptr<QXMessage>> list;
        for (int i = 0; messages && i < count; ++i) {
            // Records without content are dropped, and a missing UId becomes an empty string, so
            // every listed message has one.
            auto m = messageFromRecord(messages[i], true);
            if (!m) continue;
            if (!m->messageUId) m->messageUId = QString();
            list.push_back(std::move(m));
        }
        success_(std::move(list));
    }
    delete this;
}

void QXHistoryMessageListener::OnError(int code) {
    if (error_) error_(code);
    delete this;
}

void QXUploadUserInfoResultListener::OnComplete(int status, const char* token) {
    // A null token counts as failure, so the error block may get status 0 when only the token is
    // missing.
    if (status != 0 || !token) {
        if (error_) error_(status);
    } else if (success_) {
        success_(QString::fromUtf8(token));
    }
    delete this;
}

}  // namespace qx
