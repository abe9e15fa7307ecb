/*
 * Provides a typing-status message content and a service that throttles outgoing typing notices
 * and tracks who is typing in each conversation. All map state is touched only inside tasks on
 * typingStatusQueue_. Sends record a last-send time per "type;;;target" key and stored outgoing
 * messages erase it. Incoming status messages add or refresh a per-sender entry whose main
 * run-loop timer removes it after updateSeconds_, and stored incoming messages remove the sender
 * at once. Each change is posted to the main queue as a snapshot for the delegate, which sits
 * behind its own mutex, and only private conversations are tracked.
 */
#include "qx/typing_status.h"

#include <pavo/foundation/MainQueue.h>

namespace qx {

// ---- content ----------------------------------------------------------------

OptData QXTypingStatusMessage::encode() const {
    // Each text key is written only when present, and finishBody may add the sender as "user".
    Json body = Json::object();
    putText(body, "typingContentType", typingContentType_);
    putText(body, "data", data_);
    return finishBody(body);
}

void QXTypingStatusMessage::decodeWithData(const OptData& data) {
    // The true flag keeps a body that is not a JSON object as raw data instead of dropping it.
    const auto body = parseBody(data, true);
    if (!body) return;
    const QXDictionary d(*body);
    data_ = d.stringObjectForKey("data");
    typingContentType_ = d.stringObjectForKey("typingContentType");
    decodeUserInfo(d.objectForKey("user"));
}

// ---- service ----------------------------------------------------------------

namespace {

// A message counts as stored when its class's persistent flag has the STORED bit; null content is
// never stored.
bool isStored(const ContentPtr& content) {
    return content && (content->contentClass().persistentFlag & MessagePersistent_STORED);
}

}  // namespace

// Timers and main-queue posts below take weak_from_this, which works only when the service is
// owned by a shared_ptr, as it is here.
std::shared_ptr<QXTypingStatusService> QXTypingStatusService::create(Facade facade) {
    return std::shared_ptr<QXTypingStatusService>(new QXTypingStatusService(std::move(facade)));
}

QXTypingStatusService::QXTypingStatusService(Facade facade) : facade_(std::move(facade)) {}

// Cancels every main run-loop timer scheduled with this service as owner, so no time-out runs
// after destruction.
QXTypingStatusService::~QXTypingStatusService() { pavo::RunLoop::main().invalidateAll(this); }

// The target id is ignored; only the conversation type decides.
bool QXTypingStatusService::isTypingStatusEnabled(unsigned conversationType, const OptString&) {
    return conversationType == ConversationType_PRIVATE;
}

// For example type 1 and target "abc" give "1;;;abc", and an absent target gives "1;;;", which
// collides with an empty target id.
QString QXTypingStatusService::getConversationKey(unsigned conversationType, const OptString& targetId) {
    return QStringLiteral("%1;;;%2").arg(conversationType).arg(targetId.value_or(QString()));
}

std::shared_ptr<QXTypingStatusDelegate> QXTypingStatusService::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_;
}

void QXTypingStatusService::setDelegate(std::shared_ptr<QXTypingStatusDelegate> delegate) {
    // Declared before the lock, so the old delegate is destroyed after the mutex is released, and
    // its destructor never runs under the lock.
    std::shared_ptr<QXTypingStatusDelegate> previous;  // let go outside the lock
    std::lock_guard lock(delegateMutex_);
    previous = std::exchange(delegate_, std::move(delegate));
}

void QXTypingStatusService::removeDelegate(const std::shared_ptr<QXTypingStatusDelegate>& delegate) {
    std::shared_ptr<QXTypingStatusDelegate> previous;
    std::lock_guard lock(delegateMutex_);
    // Clears only when the given delegate is the current one, so removing a stale delegate leaves
    // a newer one in place.
    if (delegate_ == delegate) previous = std::exchange(delegate_, nullptr);
}

void QXTypingStatusService::sendTypingStatus(unsigned conversationType, const OptString& targetId,
                                             const OptString& objectName) {
    if (!isTypingStatusEnabled(conversationType, targetId)) return;
    // Ids are copied into the task, since the caller's references may be gone when the queue runs
    // it.
    typingStatusQueue_.async([this, conversationType, targetId, objectName] {
        const QString key = getConversationKey(conversationType, targetId);
        const QDateTime now = pavo::RunLoop::main().now();
        // If updateSeconds_ were 6, a second send 6000 ms after the last one would be dropped and
        // one at 6001 ms would go out.
        const auto last = sendTypingStatusDic_.find(key);
        // Exactly one period after the last send is still too early.
        if (last != sendTypingStatusDic_.end() &&
            last->second.msecsTo(now) <= std::int64_t(updateSeconds_) * 1000)
            return;
        auto content = std::make_shared<QXTypingStatusMessage>();
        content->setTypingContentType(objectName);
        // The time is recorded before the send and even when no sendMessage is set, so throttling
        // applies either way.
        sendTypingStatusDic_[key] = now;
        // An absent target id is sent as an empty string.
        if (facade_.sendMessage) facade_.sendMessage(conversationType, targetId.value_or(QString()), content);
    });
}

void QXTypingStatusService::updateForSendOutMessage(unsigned conversationType, const OptString& targetId,
                                                    const ContentPtr& content) {
    // Only stored messages reset the throttle, so the next typing call after a real message sends
    // a status at once.
    if (!isTypingStatusEnabled(conversationType, targetId) || !isStored(content)) return;
    // The key is built on the caller's thread; only the erase runs on the queue.
    typingStatusQueue_.async([this, key = getConversationKey(conversationType, targetId)] {
        sendTypingStatusDic_.erase(key);
    });
}

void QXTypingStatusService::insertOrUpdateTypingStatus(const std::shared_ptr<QXMessage>& message) {
    if (!message || !isTypingStatusEnabled(message->conversationType, message->targetId)) return;
    typingStatusQueue_.async([this, message] {
        // Messages whose content is not a typing status are ignored.
        auto status = std::dynamic_pointer_cast<QXTypingStatusMessage>(message->content);
        if (!status) return;
        const OptString sender = message->senderUserId;
        if (!sender) return;
        // Our own status echoed from another device of the same user.
        if (facade_.currentUserId && facade_.currentUserId() == sender) return;
        const unsigned type = message->conversationType;
        const QString targetId = message->targetId.value_or(QString());
        const QString key = getConversationKey(type, targetId);

        bool changed = false;
        auto conversation = receivedTypingStatusDic_.find(key);
        // A new conversation or a new sender in an existing one counts as a change. A sender
        // already typing only restarts its timer, and no change is reported.
        if (conversation == receivedTypingStatusDic_.end()) {
            conversation = receivedTypingStatusDic_.emplace(key, Conversation{}).first;
            changed = true;
        } else if (auto entry = conversation->second.find(*sender); entry != conversation->second.end()) {
            // The old timer is cancelled; if it has already fired, the generation check in remove
            // discards its late removal.
            pavo::RunLoop::main().invalidate(entry->second.endTimer);
        } else {
            changed = true;
        }

        std::weak_ptr<QXTypingStatusService> weak = weak_from_this();
        // Each entry gets a fresh generation so that remove can tell its own time-out from an
        // older one; 0 is kept for unconditional removal.
        const std::uint64_t generation = ++generation_;
        const pavo::TimerId id = pavo::RunLoop::main().scheduleTimer(
            updateSeconds_, false, this, [weak, type, targetId, userId = *sender, generation] {
                // Main thread: only hand the removal to the typing queue.
                if (auto s = weak.lock()) {
                    QXTypingStatusService* service = s.get();
                    s->typingStatusQueue_.async([service, type, targetId, userId, generation] {
                        service->remove(type, targetId, userId, generation);
                    });
                }
            });
        // Overwrites any previous entry with the latest content type, timer and generation.
        conversation->second[*sender] = IncomingTypingEvent{status->typingContentType(), id, generation};
        if (changed) postTypingStatusChanged(type, targetId);
    });
}

void QXTypingStatusService::updateForReceiveMessage(const std::shared_ptr<QXMessage>& message) {
    if (!message || !isTypingStatusEnabled(message->conversationType, message->targetId) ||
        !isStored(message->content) || !message->senderUserId)
        return;
    // A stored message from a user who was typing ends their status at once instead of waiting for
    // the timer.
    removeTypingStatus(message->conversationType, message->targetId, *message->senderUserId);
}

void QXTypingStatusService::removeTypingStatus(unsigned conversationType, const OptString& targetId,
                                               const QString& userId) {
    // Generation 0 removes the entry whatever time-out is pending.
    typingStatusQueue_.async([this, conversationType, targetId = targetId.value_or(QString()),
                              userId] { remove(conversationType, targetId, userId, 0); });
}

void QXTypingStatusService::remove(unsigned conversationType, const QString& targetId, const QString& userId,
                                   std::uint64_t onlyGeneration) {
    auto conversation = receivedTypingStatusDic_.find(getConversationKey(conversationType, targetId));
    if (conversation == receivedTypingStatusDic_.end()) return;
    auto entry = conversation->second.find(userId);
    if (entry == conversation->second.end()) return;
    // A time-out that fired while a newer status restarted the period is stale.
    if (onlyGeneration != 0 && entry->second.generation != onlyGeneration) return;
    // Cancels the time-out if it is still pending, so a manual removal is not followed by another.
    pavo::RunLoop::main().invalidate(entry->second.endTimer);
    conversation->second.erase(entry);
    // Reported after every successful removal, including when the conversation's list becomes
    // empty.
    postTypingStatusChanged(conversationType, targetId);
}

void QXTypingStatusService::postTypingStatusChanged(unsigned conversationType, const QString& targetId) {
    // With no delegate, no list is built and nothing is posted.
    if (!delegate()) return;
    // The snapshot is taken on the typing queue, so the main thread never reads the maps.
    QXTypingStatusList list = currentList(conversationType, targetId);
    std::weak_ptr<QXTypingStatusService> weak = weak_from_this();
    // A post that runs after the service is gone does nothing, and the delegate is read again at
    // delivery, so a delegate removed in between gets no call.
    pavo::MainQueue::post([weak, conversationType, targetId, list = std::move(list)] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->onTypingStatusChanged(conversationType, targetId, list);
    });
}

QXTypingStatusList QXTypingStatusService::currentList(unsigned conversationType, const QString& targetId) const {
    if (!isTypingStatusEnabled(conversationType, targetId)) return std::nullopt;
    const auto conversation = receivedTypingStatusDic_.find(getConversationKey(conversationType, targetId));
    // An empty or unknown conversation yields absent rather than an empty list.
    if (conversation == receivedTypingStatusDic_.end() || conversation->second.empty()) return std::nullopt;
    std::vector<QXUserTypingStatus> list;
    // Entries are listed in map order, each with the user id and the content type it is typing.
    for (const auto& [userId, event] : conversation->second) list.emplace_back(userId, event.objectName);
    return list;
}

QXTypingStatusList QXTypingStatusService::getCurrentTypingStatus(unsigned conversationType,
                                                                 const OptString& targetId) {
    if (!isTypingStatusEnabled(conversationType, targetId)) return std::nullopt;
    QXTypingStatusList list;
    // Blocks the caller until the queue has built the list, so the result reflects all tasks
    // queued before it.
    typingStatusQueue_.sync([&] { list = currentList(conversationType, targetId.value_or(QString())); });
    return list;
}

}  // namespace qx
