// The receive path: what the core does with every PUBLISH of the server and every dated answer,
// how a received message becomes a stored row and a record, and the ordered delivery of records.
#include <cstdio>
#include <cstdlib>

#include "messaging/client_core.h"
#include "messaging/command.h"
#include "messaging/core_util.h"
#include "messaging/storage.h"
#include "qmtp_core.pb.h"

namespace Corvane {
namespace {

// Conversation type of a relayed own message, from the text before "Msg" in its topic.
int relayedType(const std::string& topic) {
    const std::string prefix = topic.substr(0, topic.find("Msg"));
    if (prefix == "pd") return 2;
    if (prefix == "pg") return 3;
    if (prefix == "chat") return 4;
    if (prefix == "pc") return 5;
    if (prefix == "pmc") return 7;
    if (prefix == "pmp") return 8;
    return 1;
}

std::unique_ptr<CMessageRecord> makeRecord(const RecordSource& s) {
    const ReceivedRow& row = s.row;
    auto r = std::make_unique<CMessageRecord>();
    r->objectName.SetString(row.objectName.c_str());
    r->conversationType = row.type;
    r->targetId.SetString(row.targetId.c_str());
    r->content.SetString(row.content.c_str());
    r->senderUserId.SetString(row.senderId.c_str());
    if (!row.pushText.empty()) r->pushContent.SetString(row.pushText.c_str());
    if (!row.pushData.empty()) r->pushData.SetString(row.pushData.c_str());
    r->received = s.received;
    r->readStatus = s.readStatus;
    r->sentStatus = 30;
    r->sentTime = s.sentTime;
    r->receivedTime = s.receivedTime;
    r->messageUId.SetString(row.messageUId.c_str());
    r->messageId = row.id;
    return r;
}

}  // namespace

// ---- delivery queue ----

bool CDeliveryQueue::Start(Sink sink) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (thread_.joinable()) return true;
    sink_ = std::move(sink);
    stop_ = false;
    try {
        thread_ = std::thread(&CDeliveryQueue::Main, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CDeliveryQueue::Stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stop_ = true;
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> guard(mutex_);
    batches_.clear();
    spent_.clear();
    next_ = 0;
    held_ = false;
}

void CDeliveryQueue::Push(std::vector<Item> batch, std::uint64_t generation, const std::atomic<bool>& connected) {
    if (batch.empty()) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A batch of an ended generation, or one that finds the queue not held and the core not
        // connected, is not queued: it is freed on return, without the lock.
        if (generation != generation_.load() || (!held_ && !connected.load())) return;
        batches_.push_back({std::move(batch), generation});
    }
    wake_.notify_all();
}

void CDeliveryQueue::Drop(bool release) {
    std::deque<Batch> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        generation_.fetch_add(1);
        if (release) held_ = false;
        // The batch being handed over stays with the delivery thread, which leaves the rest of it.
        const std::size_t kept = busy_ ? 1 : 0;
        while (batches_.size() > kept) {
            dropped.push_front(std::move(batches_.back()));
            batches_.pop_back();
        }
        if (!busy_) next_ = 0;
    }
    wake_.notify_all();
}

void CDeliveryQueue::Hold() {
    std::lock_guard<std::mutex> guard(mutex_);
    held_ = true;
}

void CDeliveryQueue::Release() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!held_) return;
        held_ = false;
    }
    wake_.notify_all();
}

// Delivered batches are freed here, by the thread that queues received messages: their texts
// were made on it, and memory given back on the thread that took it is the cheap case of the
// allocator. (A queue left quiet frees them on its own thread after a second.)
std::vector<CDeliveryQueue::Item> CDeliveryQueue::Spare() {
    std::deque<std::vector<Item>> spent;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        spent.swap(spent_);
    }
    std::vector<Item> spare;
    for (auto& batch : spent) {
        batch.clear();
        if (batch.capacity() > spare.capacity()) spare.swap(batch);
    }
    return spare;
}

void CDeliveryQueue::SetPause(int millis) {
    std::lock_guard<std::mutex> guard(mutex_);
    pauseMs_ = millis < 0 ? 0 : millis;
}

bool CDeliveryQueue::Idle() {
    std::lock_guard<std::mutex> guard(mutex_);
    return batches_.empty() && !busy_;
}

std::size_t CDeliveryQueue::SpentBatches() {
    std::lock_guard<std::mutex> guard(mutex_);
    return spent_.size();
}

void CDeliveryQueue::Retire(std::unique_lock<std::mutex>& lock) {
    std::vector<Item> done = std::move(batches_.front().items);
    batches_.pop_front();
    next_ = 0;
    // Only a few are kept for Spare: a steady stream of single deliveries with no batch queued
    // through Spare (relayed own messages, dated answers) would otherwise keep every one.
    if (spent_.size() < kKeptSpent) {
        spent_.push_back(std::move(done));
        return;
    }
    lock.unlock();
    std::vector<Item>().swap(done);
    lock.lock();
}

void CDeliveryQueue::Main() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A batch left over from an ended generation is let go even while the queue is held.
        auto work = [this] {
            return stop_ || (!batches_.empty() && (!held_ || batches_.front().generation != generation_.load()));
        };
        if (!spent_.empty() && !wake_.wait_for(lock, std::chrono::seconds(1), work)) {
            // Nothing queued for a while: the delivered batches are not kept for the next one.
            std::deque<std::vector<Item>> spent;
            spent.swap(spent_);
            lock.unlock();
            spent.clear();
            lock.lock();
            continue;
        }
        wake_.wait(lock, work);
        if (stop_) return;
        if (batches_.front().generation != generation_.load()) {
            // Left over from a generation that has ended while one of its records was handed over.
            Retire(lock);
            continue;
        }
        // Only this thread takes batches off the queue, and queueing one moves no other: the item
        // stays where it is while it is delivered without the lock.
        Item& item = batches_.front().items[next_];
        busy_ = true;
        const int pause = pauseMs_;
        lock.unlock();
        // A record of a received row is made here, where it is also freed after its delivery.
        if (!item.record) item.record = makeRecord(item.source);
        sink_(item.record.get(), item.left);
        item.record.reset();
        lock.lock();
        busy_ = false;
        if (++next_ == batches_.front().items.size()) Retire(lock);
        // The pause between two records of a batch; a stop or an ended generation cuts it short.
        if (pause > 0 && !batches_.empty()) {
            wake_.wait_for(lock, std::chrono::milliseconds(pause), [this] {
                return stop_ || held_ || batches_.empty() || batches_.front().generation != generation_.load();
            });
        }
    }
}

// ---- core ----

void CClientCore::SendRequest(bool publish, const std::string& topic, const std::string& target, int qos,
                              const std::string& payload, ICallback* callback) {
    IConnectionPort& port = Port();
    if (publish) {
        port.Publish(topic, target, qos, payload.data(), payload.size(), callback);
    } else {
        port.Query(topic, target, qos, payload.data(), payload.size(), callback);
    }
}

void CClientCore::DeliverInOrder(std::vector<std::unique_ptr<CMessageRecord>> records) {
    DeliverInOrder(std::move(records), deliveries_.Generation());
}

void CClientCore::DeliverInOrder(std::vector<std::unique_ptr<CMessageRecord>> records, std::uint64_t generation) {
    std::vector<CDeliveryQueue::Item> items(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) items[i].record = std::move(records[i]);
    DeliverInOrder(std::move(items), generation);
}

void CClientCore::DeliverInOrder(std::vector<CDeliveryQueue::Item> items) {
    DeliverInOrder(std::move(items), deliveries_.Generation());
}

void CClientCore::DeliverInOrder(std::vector<CDeliveryQueue::Item> items, std::uint64_t generation) {
    // Records read while the core is connected are delivered, even when the line drops while
    // they wait their turn; those read while it is not are stored only, unless the queue is held
    // for a connect whose user is not known yet: the session before it still reads for its user,
    // who may be the one the connect names. A sign-out or another user ends their generation:
    // taken before the state is read (and, for received messages, before their store), it drops
    // a batch queued by a thread that saw the core connected (or the queue held, or the store
    // still the user's) just before the user left. Held or connected is read in one step with the
    // hold (Push): a connect holds the queue before the core is not connected (Connect), and its
    // answer connects the core before it lets the queue go (ConnectResult), so a batch the session
    // queues meanwhile finds the queue held or the core connected; read one after the other, either
    // order has a moment at which a batch finds neither.
    int left = static_cast<int>(items.size());
    for (auto& item : items) item.left = --left;
    deliveries_.Push(std::move(items), generation, connected_);
}

void CClientCore::SetDeliveryPause(int millis) { deliveries_.SetPause(millis); }
bool CClientCore::DeliveriesIdle() { return deliveries_.Idle(); }

void CClientCore::ReadMessage(wire::DownStreamMessage& m, ReceiveMode mode, int direct, const std::string& userId,
                              Incoming& out) {
    ReceivedRow& row = out.message.row;
    // Texts are moved out of the message; an absent one reads as empty (the row's own).
    row.type = m.type();
    row.senderId = m.fromuserid();
    if (row.type == 2 || row.type == 3 || row.type == 4) {
        if (m.has_groupid()) row.targetId = std::move(*m.mutable_groupid());
    } else if (m.has_fromuserid()) {
        row.targetId = std::move(*m.mutable_fromuserid());
    }
    if (m.has_classname()) row.objectName = std::move(*m.mutable_classname());
    if (m.has_content()) row.content = std::move(*m.mutable_content());
    row.sendTime = m.datatime();
    if (m.has_msgid()) row.messageUId = std::move(*m.mutable_msgid());
    const std::int64_t status = m.status();
    const std::int64_t now = nowMillis();
    // The message is the user's it was received for, whoever is current by now.
    const std::string& currentUser = userId;
    bool pullInFlight, accountsKnown;
    std::int64_t clockOffset;
    {
        std::lock_guard<std::mutex> guard(state_);
        pullInFlight = syncInFlight_ && syncIsPull_;
        accountsKnown = accountListKnown_;
        clockOffset = clockOffset_;
    }
    // A pushed message marked for it moves the user's synchronisation point; a chat-room pull
    // answer never does (its messages are not the user's own stream).
    if (mode == ReceiveMode::kPush && direct == 1 && (status & 1) && !pullInFlight) {
        const double at = Now();  // reads the clock under the state lock itself
        {
            std::lock_guard<std::mutex> guard(state_);
            lastSyncTime_ = at;
        }
        out.syncTime = row.sendTime;
    }
    int flags = 0;
    bool store, count;
    if (RegisteredFlags(row.objectName, flags)) {
        store = flags & 1;
        count = flags & 2;
    } else {
        store = status & 0x10;
        count = status & 0x20;
    }
    int received = 1;
    if (m.has_direction() && m.direction() != 0) {
        received = 0;
        row.senderId = currentUser;
    }
    if (row.type == 4 && row.senderId == currentUser) received = 0;
    if (row.type == 4) {
        // Only a room of the table: a session of the user before, still reading after another
        // user's took over, brings none of her rooms back into his (where a retried pull of it
        // would then be sent on his connection).
        ScopedLock guard(chatRoomMutex_);
        auto room = chatRooms_.find(row.targetId);
        if (room != chatRooms_.end()) room->second.lastActivity = Now();
    }
    // The room is pulled up to this message only once it is stored (StoreAndDeliver).
    if (row.type == 4 && direct == 1) out.roomTime = row.sendTime;
    if (store && (row.type == 7 || row.type == 8) && accountsKnown) {
        store = CStorage::Instance().UserExists(row.targetId.c_str(), row.type, true);
    }
    row.store = store;
    const int unreadFlag = (count && received && row.type != 4) ? 0 : 1;
    row.direction = received | (unreadFlag << 8);
    row.sendStatus = 30;
    row.receiveTime = now;
    row.clockOffset = clockOffset;
    row.readStatus = 0;
    out.message.received = static_cast<std::uint8_t>(received);
    out.message.readStatus = (row.type == 4 || !received) ? 1 : 0;
    out.message.sentTime = row.sendTime;
    out.message.receivedTime = now;
}

bool CClientCore::StoreAndDeliver(std::vector<Incoming>& batch, std::int64_t syncTime, const std::string& userId) {
    std::vector<ReceivedRow*> rows;
    rows.reserve(batch.size());
    for (auto& in : batch) {
        rows.push_back(&in.message.row);
        syncTime = std::max(syncTime, in.syncTime);
    }
    std::function<void(std::size_t)> observer;
    {
        std::lock_guard<std::mutex> guard(state_);
        observer = batchReadObserver_;
    }
    if (observer) observer(batch.size());
    // Taken before the store: the switch to another user opens that user's store, then ends the
    // generation, so a batch filed in the store before is never queued for the one after.
    const std::uint64_t generation = deliveries_.Generation();
    if (!CStorage::Instance().StoreReceived(rows, syncTime, userId)) return false;
    BatchStored(batch.size());
    for (Incoming& in : batch) {
        if (in.roomTime != 0) SetChatRoomLatestTime(in.message.row.targetId, in.roomTime);
    }
    // The room of a delivered batch is used again: a backlog's batches do not each map fresh
    // memory for their records.
    std::vector<CDeliveryQueue::Item> kept = deliveries_.Spare();
    kept.reserve(batch.size());
    for (Incoming& in : batch) {
        if (in.message.row.id == -1) continue;  // a duplicate: stored before, delivered before
        kept.emplace_back();
        kept.back().source = std::move(in.message);
    }
    DeliverInOrder(std::move(kept), generation);
    return true;
}

bool CClientCore::Receive(const std::string& topic, const std::string& targetId, int qos, const std::uint8_t* payload,
                          std::size_t length, const QmtpPacketInfo& info) {
    if (topic.empty() && !payload) {
        if (info.dup && info.date != 0) ReceiveDatedAnswer(info);
        return true;
    }
    std::vector<ReceivedPublish> one(1);
    one[0].topic = topic;
    one[0].targetId = targetId;
    one[0].qos = qos;
    one[0].payload = payload;
    one[0].length = length;
    one[0].info = info;
    ReceiveBatch(one);
    return one[0].keep;
}

void CClientCore::ReceiveBatch(std::vector<ReceivedPublish>& batch) {
    // The pushed messages of one read go into the store in one transaction, and are kept (so
    // acknowledged) or not together. Anything else is handled in its place, once the messages
    // before it are committed.
    // Kept for the thread's next batches: a long backlog does not map fresh memory for each.
    thread_local std::vector<Incoming> messages;
    messages.clear();
    std::vector<ReceivedPublish*> owners;
    messages.reserve(batch.size());
    owners.reserve(batch.size());
    // The user the messages gathered so far were received for.
    std::string user;
    // One decoder for the whole batch; without a schema (a core being reset) nothing decodes.
    const bool schema = SchemaRegistry() != nullptr;
    wire::DownStreamMessage m;
    auto commit = [&] {
        if (messages.empty()) return;
        const bool kept = StoreAndDeliver(messages, 0, user);
        for (ReceivedPublish* p : owners) p->keep = kept;
        messages.clear();
        owners.clear();
    };
    for (ReceivedPublish& p : batch) {
        if (p.topic == "s_msg") {
            // A payload that does not decode can never be stored: it is let go.
            p.keep = true;
            if (!schema || !ParsePayload(m, reinterpret_cast<const char*>(p.payload), p.length)) continue;
            // One read comes from one session; messages of two users are never stored together.
            if (!messages.empty() && p.info.userId != user) commit();
            user = p.info.userId;
            messages.emplace_back();
            ReadMessage(m, ReceiveMode::kPush, p.qos, user, messages.back());
            owners.push_back(&p);
            continue;
        }
        commit();
        if (p.topic == "s_ntf") {
            ReceiveNotice(p.payload, p.length, p.info.userId);
            p.keep = true;
        } else if (p.topic.find("Msg") != std::string::npos) {
            p.keep = ReceiveRelayed(p.topic, p.targetId, p.payload, p.length, p.info);
        } else {
            p.keep = true;
        }
    }
    commit();
}

bool CClientCore::ReceiveRelayed(const std::string& topic, const std::string& targetId, const std::uint8_t* payload,
                                 std::size_t length, const QmtpPacketInfo& info) {
    CPayload m(SchemaRegistry(), "UpStreamMessage");
    if (!m.Parse(reinterpret_cast<const char*>(payload), length)) return true;
    RecordSource message;
    ReceivedRow& row = message.row;
    const std::int64_t now = nowMillis();
    int flags = 0;
    row.store = RegisteredFlags(m.Text("classname"), flags) && (flags & 1);
    row.type = relayedType(topic);
    row.targetId = targetId;
    row.objectName = m.Text("classname");
    row.senderId = info.userId;
    row.content = m.Text("content");
    row.pushText = m.Text("pushText");
    row.pushData = m.Text("appData");
    row.direction = 0 | (1 << 8);
    row.sendStatus = 30;
    row.readStatus = 1;
    row.receiveTime = now;
    row.sendTime = now;
    row.clockOffset = ClockOffset();
    message.received = 0;
    message.readStatus = 1;
    message.sentTime = now;
    message.receivedTime = now;

    const std::uint64_t generation = deliveries_.Generation();  // before the store (see StoreAndDeliver)
    if (!CStorage::Instance().StoreReceived(std::vector<ReceivedRow*>{&row}, 0, info.userId)) return false;
    BatchStored(1);
    std::unique_ptr<CMessageRecord> record = makeRecord(message);
    if (info.dup && info.messageId != 0) {
        // Held until the dated answer of the server gives it its time and UId.
        std::lock_guard<std::mutex> guard(state_);
        heldMessages_[info.messageId] = {info.userId, std::move(record)};
        return true;
    }
    if (record->messageId != -1) {
        std::vector<std::unique_ptr<CMessageRecord>> one;
        one.push_back(std::move(record));
        DeliverInOrder(std::move(one), generation);
    }
    return true;
}

void CClientCore::ReceiveDatedAnswer(const QmtpPacketInfo& info) {
    // Taken before the held message is: a switch to another user lets it go, or ends this
    // generation after it was taken.
    const std::uint64_t generation = deliveries_.Generation();
    std::unique_ptr<CMessageRecord> record;
    std::string user;
    {
        std::lock_guard<std::mutex> guard(state_);
        auto it = heldMessages_.find(info.messageId);
        // Only the session that relayed a message dates it.
        if (it == heldMessages_.end() || it->second.userId != info.userId) return;
        record = std::move(it->second.record);
        user = std::move(it->second.userId);
        heldMessages_.erase(it);
    }
    // The row is the user's own: another user's store, opened since, is not touched.
    if (info.date < 1) {
        // Refused by the server: the relayed copy goes.
        if (record->messageId > 0) (void)CStorage::Instance().DeleteMessages(&record->messageId, 1, user);
        return;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%lld%03d", static_cast<long long>(info.date), info.milliseconds % 1000);
    const std::int64_t sendTime = std::strtoll(text, nullptr, 10);
    record->sentTime = sendTime;
    record->receivedTime = sendTime;
    record->messageUId.SetString(info.text.c_str());
    if (record->messageId > 0) {
        (void)CStorage::Instance().SetMessageAck(record->messageId, sendTime, info.text.c_str(), user);
    }
    std::vector<std::unique_ptr<CMessageRecord>> one;
    one.push_back(std::move(record));
    DeliverInOrder(std::move(one), generation);
}

void CClientCore::ReceiveNotice(const std::uint8_t* payload, std::size_t length, const std::string& userId) {
    // A notice is about the data of the user its session was accepted for: one read by a session
    // of the user before, after another user's store was opened, starts nothing for him.
    if (userId.empty() || userId != CStorage::Instance().CurrentUserId()) return;
    CPayload m(SchemaRegistry(), "NotifyMsg");
    if (!m.Parse(reinterpret_cast<const char*>(payload), length)) return;
    const std::int64_t time = m.Has("time") ? m.Int("time") : 0;
    if (m.Int("type") == 1) {
        std::int64_t stored = 0;
        (void)CStorage::Instance().GetSyncTime(stored);
        if (stored < time) SyncNotice(time);
        return;
    }
    if (!m.Has("chrmId")) return;
    const std::string room = m.Text("chrmId");
    std::int64_t base = 0;
    CStorage::Instance().GetMaxSendTime(4, room.c_str(), base);
    base = std::max(base, ChatRoomLatestTime(room));
    if (base < time) ChatRoomNotice(room, time);
}

}  // namespace Corvane
