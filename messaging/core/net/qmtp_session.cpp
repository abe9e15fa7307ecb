// Protocol session over the TCP socket.
#include "messaging/qmtp_session.h"

#include <unistd.h>

#include <cstdio>

#include "messaging/core_util.h"
#include "messaging/socket_handler.h"

namespace Corvane {

namespace {

// Seconds from the shared network clock; every time stored and compared below is in these units.
std::int64_t nowSeconds() { return netClock()->NowSeconds(); }

// Texts for CONNACK refusal codes; OnPacket reports them as 31000 plus the code, so code 4 becomes
// 31004 with "token incorrect.", and a code without text gets an empty string.
const char* connackText(int code) {
    switch (code) {
    case 1: return "version is incorrect";
    case 2: return "id reject";
    case 3: return "server unavaliable";
    case 4: return "token incorrect.";
    case 5: return "not authorized";
    case 7: return "package name is invalid";
    case 8: return "APP is blocked or deleted";
    case 9: return "current user is blocked";
    default: return "";
    }
}

// "<seconds><milliseconds as three digits>"
std::string datedText(std::int64_t seconds, unsigned millis) {
    char ms[8];
    // Eight bytes hold three digits and the terminator with room to spare.
    std::snprintf(ms, sizeof(ms), "%03u", millis % 1000);
    return std::to_string(seconds) + ms;
}

}  // namespace

CQxSocket::CQxSocket(ISocketHandler* handler, std::shared_ptr<SessionRecord> record)
    : TcpSocket(handler), record_(std::move(record)), settings_(netSettings()) {}

// Requests still waiting when the socket goes away each complete once with a time-out.
CQxSocket::~CQxSocket() {
    std::map<std::uint16_t, std::unique_ptr<Waiting>> left;
    {
        std::lock_guard<std::mutex> lock(waitingMutex_);
        // The map is taken out under the lock, and the callbacks below run with it released.
        left.swap(waiting_);
    }
    for (auto& [id, entry] : left) {
        Completion c{std::move(entry), kCodeResponseTimeout, "response timeout"};
        Complete(c);
    }
}

// Returns a shared pointer, so the caller keeps a usable record even if ReleaseRecord runs
// meanwhile.
std::shared_ptr<SessionRecord> CQxSocket::Record() {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return record_;
}

// Only the first call after a record is set finds it and sets stopLoop; every call still wakes the
// handler so a waiting loop notices.
void CQxSocket::ReleaseRecord() {
    std::shared_ptr<SessionRecord> r;
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        r.swap(record_);
    }
    if (r) r->stopLoop.store(true);
    if (handler_) handler_->Wake();
}

std::size_t CQxSocket::WaitingCount() const {
    std::lock_guard<std::mutex> lock(waitingMutex_);
    return waiting_.size();
}

// Every callback attached to the entry hears the result, the request's own callback last; each
// receives data first, then the acknowledgement text, then the status.
void CQxSocket::Complete(Completion& c) {
    Waiting& w = *c.entry;
    std::vector<ICallback*> all = w.attached;
    if (w.callback) all.push_back(w.callback);
    if (c.hasData) {
        for (ICallback* cb : all) cb->OnData(c.data.data(), c.data.size());
    }
    if (c.ackText) {
        for (ICallback* cb : all) cb->OnText(*c.ackText);
    }
    for (ICallback* cb : all) cb->OnAck(c.status, c.text);
}

// ---- Notifications ------------------------------------------------------------------------------------

void CQxSocket::NotifyRemoved() {
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        counter_ = 0;
    }
    pingAnswered_.store(true);
    connected_.store(false);
}

void CQxSocket::NotifyConnected() {
    if (!Established()) return;
    std::shared_ptr<SessionRecord> r = Record();
    if (!r) return;  // the connection thread reports the connect callback when it ends
    // An empty bundle id or device token is replaced by a fixed default.
    const std::string willTopic = r->bundleId.empty() ? "CONNECT" : r->bundleId;
    const std::string clientId = r->deviceToken.empty() ? "Corvanecid" : r->deviceToken;
    const std::string willMessage = settings_.willPrefix + r->deviceInfo + "-" + settings_.sdkVersion;
    int sent;
    {
        // Sends are serialised on sendLock_ so packets written by different threads never
        // interleave on the line.
        std::lock_guard<std::mutex> lock(sendLock_);
        CQmtpConnect connect(willTopic, willMessage, clientId, r->appKey, r->token, 2, true, settings_.scramble);
        sent = Send(connect.Data(), connect.Size());
    }
    if (sent < 0) {
        r->ReportConnect(kCodeSendFailed, "connect send fail", false);
        // Nothing would end the connection otherwise: no CONNACK can come.
        RequestClose();
        ReleaseRecord();
        return;
    }
    // Starts the wait that CheckConnack times out, and lets received packets be dispatched again
    // after a Disconnect stopped them.
    connectTime_.store(nowSeconds());
    awaitingConnack_.store(true);
    dispatchStopped_.store(false);
}

void CQxSocket::NotifyLineLost() {
    connected_.store(false);
    if (std::shared_ptr<SessionRecord> r = Record()) {
        // The loop is told to end before anyone hears of the end: a connect made in answer to
        // the report must find this connection over.
        ReleaseRecord();
        r->ReportConnect(kCodeSocketDisconnect, "socket disconnect.", true);
    }
}

void CQxSocket::NotifyConnectFailed() {
    RequestClose();
    if (std::shared_ptr<SessionRecord> r = Record()) {
        // The answer cache goes before the report, so that a caller reconnecting at once
        // navigates afresh.
        if (!r->naviCacheFile.empty()) ::unlink(r->naviCacheFile.c_str());
        r->retryAfterRedirect.store(false);
        ReleaseRecord();
        r->ReportConnect(kCodeConnectFailed, "connect failed.", true);
    }
}

// ---- Receiving ------------------------------------------------------------------------------------------

void CQxSocket::ProcessBytes(const std::uint8_t* data, std::size_t length) {
    // Stamped before anything is parsed; CheckPing treats any received byte as a sign of life.
    lastReceived_.store(nowSeconds());
    std::size_t offset = 0;
    while (offset < length) {
        // Store what fits, cut packets out of the ring, repeat: no received byte is dropped.
        std::size_t n = std::min(length - offset, ring_.Free());
        // Only reached when the ring is full and no complete packet can be cut out of it: the
        // packet being received is larger than the ring can hold.
        if (n == 0) {
            FlushPublishes();
            MarkLineLost(false);
            return;
        }
        ring_.Write(data + offset, n);
        offset += n;
        for (;;) {
            std::unique_ptr<QmtpPacket> packet;
            std::uint16_t partial = 0;
            int r = qmtp_read_packet(ring_, packet, partial, settings_.maxPacketSize, settings_.scramble);
            // A partial id names an acknowledgement still arriving: requests are kept from timing
            // out and the select timeout is raised until EndLargeAck sees that id.
            if (partial != 0) {
                largeAckId_.store(partial);
                largeAckEnd_.store(0);
                largeAckActive_.store(true);
                if (auto rec = Record()) rec->selectTimeoutMs.store(settings_.largeAckSelectMs);
            }
            if (r < 0) {
                ring_.Clear();
                // The whole packets before the broken one are kept.
                FlushPublishes();
                MarkLineLost(false);
                return;
            }
            if (r == 0) break;
            // After Disconnect received packets are no longer handed on, though they are still cut
            // from the ring.
            if (!dispatchStopped_.load()) Dispatch(std::move(packet));
            // Handling a packet may end the line, for example on a CONNACK redirect; the rest of
            // the read is then not parsed.
            if (Lost()) {
                FlushPublishes();
                return;
            }
        }
    }
    // Publishes of one read are handed over, and acknowledged, as one batch.
    FlushPublishes();
}

void CQxSocket::Dispatch(std::unique_ptr<QmtpPacket> packet) {
    // Bodies are unscrambled in place here, once, before any field is read.
    if (packet->length) qmtp_payload_xor(packet->data.get(), packet->length, settings_.scramble);
    if (packet->type == QMTP_PUBLISH) {
        QueuePublish(std::move(packet));
        return;
    }
    // Whatever else the server sent comes after the messages before it.
    if (packet->type != QMTP_PINGRESP) FlushPublishes();
    OnPacket(*packet);
}

// Body layout read here: eight digest bytes, four more bytes that are skipped, topic string,
// target string, two-byte message id, then the payload to the end.
void CQxSocket::QueuePublish(std::unique_ptr<QmtpPacket> packet) {
    CPacketReader reader(packet->data.get(), packet->length);
    reader.Skip(8);
    (void)reader.ReadU32();
    ReceivedPublish publish;
    publish.topic = reader.ReadString().value_or("");
    publish.targetId = reader.ReadString().value_or("");
    const std::uint16_t id = reader.ReadU16();
    publish.length = reader.Remaining();
    publish.payload = reader.Take(publish.length);
    publish.qos = packet->qos;
    publish.info.dup = static_cast<std::uint16_t>(packet->dup);
    publish.info.messageId = id;
    publish.info.userId = sessionUser_;
    PendingPublish pending;
    pending.id = id;
    // Duplicates and qos-0 messages are never acknowledged.
    pending.wantsAck = packet->qos != 0 && packet->dup == 0;
    // An empty payload is acknowledged but not handed over.
    pending.handed = publish.length > 0;
    // The packet stays with its pending entry, so the payload bytes Take pointed into remain alive
    // until the flush.
    pending.packet = std::move(packet);
    if (pending.handed) publishes_.push_back(std::move(publish));
    pending_.push_back(std::move(pending));
}

// Hands queued messages to the listener, then acknowledges those it kept together with the empty
// ones.
void CQxSocket::FlushPublishes() {
    if (pending_.empty()) return;
    std::vector<PendingPublish> pending;
    // Both lists are emptied before the listener runs; anything queued during the call belongs to
    // the next flush.
    pending.swap(pending_);
    std::vector<ReceivedPublish> publishes;
    publishes.swap(publishes_);
    // Acknowledged only once the receiver has committed what it keeps: a message it could not
    // store stays unacknowledged, and the server delivers it again.
    if (!publishes.empty()) {
        if (auto r = Record()) {
            if (IConnectionListener* l = r->listener.load()) l->OnReceiveBatch(publishes);
        }
        // The line was heard until these messages were handled: the time spent storing a long
        // backlog, when nothing was read, is no silence of the server's.
        lastReceived_.store(nowSeconds());
    }
    std::vector<std::uint16_t> acks;
    std::size_t next = 0;
    for (const PendingPublish& p : pending) {
        // Pending entries and handed messages are in the same order, so each handed entry takes
        // the next message: for pending [A, empty B, C] with A kept and C not, A and B are
        // acknowledged and C is not.
        const bool kept = !p.handed || (next < publishes.size() && publishes[next++].keep);
        if (kept && p.wantsAck) acks.push_back(p.id);
    }
    SendPubAcks(acks);
}

// Ends the large-acknowledgement period only for the id that started it; its end time becomes the
// earliest point request time-outs count from.
void CQxSocket::EndLargeAck(std::uint16_t id) {
    if (id == 0 || id != largeAckId_.load()) return;
    largeAckId_.store(0);
    largeAckEnd_.store(nowSeconds());
    largeAckActive_.store(false);
    if (auto rec = Record()) rec->selectTimeoutMs.store(settings_.selectTimeoutMs);
}

void CQxSocket::OnPacket(QmtpPacket& packet) {
    CPacketReader reader(packet.data.get(), packet.length);
    switch (packet.type) {
    case QMTP_CONNACK: {
        // A code above 9 is not an answer: the CONNACK wait goes on (and ends in its time-out).
        int code = reader.ReadU16();
        // Codes above 9 are ignored without clearing awaitingConnack_.
        if (code > 9) return;
        awaitingConnack_.store(false);
        std::shared_ptr<SessionRecord> r = Record();
        if (code == 0) {
            connected_.store(true);
            if (!r) return;
            r->retryAfterRedirect.store(false);
            std::optional<std::string> userId = reader.ReadString();
            // One user for everything of this session: the packets it hands over, its connect's
            // answer, and the answer of a connect the layer takes for a repeat of this one.
            sessionUser_ = userId.value_or("");
            r->SetAcceptedUser(sessionUser_);
            // The connect that is waiting gets the user id, if one was sent, and then success.
            if (ICallback* c = r->TakePending()) {
                if (userId) c->OnData(userId->data(), userId->size());
                c->OnAck(0, "0");
            }
            return;
        }
        // Code 6 closes the line, drops the navigation cache and sets retryAfterRedirect instead
        // of reporting a failure.
        if (code == 6) {
            RequestClose();
            if (r) {
                if (!r->naviCacheFile.empty()) ::unlink(r->naviCacheFile.c_str());
                r->retryAfterRedirect.store(true);
                ReleaseRecord();
            }
            return;
        }
        if (r) r->ReportConnect(31000 + code, connackText(code), false);
        return;
    }
    case QMTP_PUBACK: {
        std::uint16_t id = reader.ReadU16();
        std::uint32_t date = reader.ReadU32();
        std::uint16_t status = reader.ReadU16();
        std::uint16_t millis = reader.ReadU16();
        std::optional<std::string> text = reader.ReadString();
        // A duplicate PUBACK belongs to no waiting request; it goes to the listener as an empty
        // receive, with date -1 when the status is not 0.
        if (packet.dup) {
            if (auto r = Record()) {
                if (IConnectionListener* l = r->listener.load()) {
                    QmtpPacketInfo info;
                    info.dup = static_cast<std::uint16_t>(packet.dup);
                    info.messageId = id;
                    info.date = status == 0 ? static_cast<std::int64_t>(date) : -1;
                    info.milliseconds = millis;
                    info.text = text.value_or("");
                    info.userId = sessionUser_;
                    l->OnReceive("", "", packet.qos, nullptr, 0, info);
                }
            }
            return;
        }
        std::unique_ptr<Waiting> entry;
        {
            std::lock_guard<std::mutex> lock(waitingMutex_);
            auto it = waiting_.find(id);
            if (it != waiting_.end()) {
                entry = std::move(it->second);
                waiting_.erase(it);
            }
        }
        // The large-acknowledgement period ends even when no request waits for this id.
        EndLargeAck(id);
        if (!entry) return;
        // Text is seconds followed by three millisecond digits.
        Completion c{std::move(entry), status, datedText(date, millis)};
        c.ackText = text;
        Complete(c);
        return;
    }
    case QMTP_QUERYACK: {
        std::uint16_t id = reader.ReadU16();
        std::uint32_t date = reader.ReadU32();
        std::uint16_t status = reader.ReadU16();
        std::size_t n = reader.Remaining();
        const std::uint8_t* answer = reader.Take(n);
        // Ended before the lookup, so an answer for an id no longer waiting still lifts the longer
        // timeouts.
        EndLargeAck(id);
        std::unique_ptr<Waiting> entry;
        {
            std::lock_guard<std::mutex> lock(waitingMutex_);
            auto it = waiting_.find(id);
            if (it != waiting_.end()) {
                entry = std::move(it->second);
                waiting_.erase(it);
            }
        }
        if (!entry) return;
        // The QUERYCON confirmation is only sent for an answer that matched a waiting request.
        if (packet.qos != 0) SendQueryCon(id);
        Completion c{std::move(entry), status, std::to_string(date)};
        if (n > 0) {
            c.hasData = true;
            c.data.assign(reinterpret_cast<const char*>(answer), n);
        }
        Complete(c);
        return;
    }
    case QMTP_PINGRESP:
        pingAnswered_.store(true);
        pingTime_.store(0);
        return;
    case QMTP_DISCONNECT: {
        awaitingConnack_.store(false);
        std::uint16_t reason = reader.ReadU16();
        // Reason 1 and 2 map to their codes; any other reason gives 0, which reports no status.
        int code = reason == 1 ? kCodeServerKick : reason == 2 ? kCodeServerException : 0;
        const char* text = reason == 1 ? "server disconnect kick" : "server disconnect exception";
        std::shared_ptr<SessionRecord> r = Record();
        // A connect still waiting for its answer learns of the end here, so that it gets exactly
        // one result; otherwise the status function hears of it.
        ICallback* pending = r ? r->TakePending() : nullptr;
        if (pending) {
            if (code) pending->OnAck(code, text);
            else pending->OnAck(kCodeSocketDisconnect, "socket disconnect.");
        } else if (code && r) {
            r->ReportStatus(code, text);
        }
        return;
    }
    default:
        return;
    }
}

// ---- Sending --------------------------------------------------------------------------------------------

SessionResult CQxSocket::Publish(const std::string& topic, const std::string& targetId, int qos, const void* payload,
                                 std::size_t length, ICallback* callback) {
    return Request(false, topic, targetId, qos, payload, length, callback);
}

SessionResult CQxSocket::Query(const std::string& topic, const std::string& targetId, int qos, const void* payload,
                               std::size_t length, ICallback* callback) {
    return Request(true, topic, targetId, qos, payload, length, callback);
}

SessionResult CQxSocket::Request(bool query, const std::string& topic, const std::string& targetId, int qos,
                                 const void* payload, std::size_t length, ICallback* callback) {
    SessionResult result;
    // The caller gets the failure back in the result, with a status report to make as well.
    if (!connected_.load() || !Established()) {
        result.callback = callback;
        result.code = kCodeConnectFailed;
        result.text = "net unavailable.";
        result.statusToo = true;
        result.statusText = "net unavailable";
        return result;
    }
    // Status messages (publish with qos 0) are not acknowledged: they complete once written.
    const bool waits = query || qos != 0;
    std::unique_ptr<Waiting> displaced;
    bool inserted = false;
    std::uint16_t id = 0;
    int sent;
    {
        std::lock_guard<std::mutex> send(sendLock_);
        std::string key;
        // A query with nonempty topic and target is keyed by the MD5 of topic, target and payload;
        // one matching a query already waiting sends nothing and only attaches its callback to the
        // earlier one.
        if (query && !topic.empty() && !targetId.empty()) {
            CMd5 md5;
            md5.update(topic);
            md5.update(targetId);
            if (payload && length) md5.update(payload, length);
            key = md5.finalHex();
            std::lock_guard<std::mutex> lock(waitingMutex_);
            for (auto& [wid, entry] : waiting_) {
                if (entry->key == key) {
                    if (callback) entry->attached.push_back(callback);
                    return result;
                }
            }
        }
        // The id is taken under sendLock_, so ids follow the order packets are written in.
        id = ++counter_;
        if (callback && waits) {
            auto entry = std::make_unique<Waiting>();
            entry->created = nowSeconds();
            entry->callback = callback;
            entry->key = key;
            std::lock_guard<std::mutex> lock(waitingMutex_);
            // The entry is in place before the bytes are sent, so an answer arriving at once finds
            // it.
            auto& slot = waiting_[id];
            displaced = std::move(slot);
            slot = std::move(entry);
            inserted = true;
        }
        if (query) {
            CQmtpQuery packet(id, payload, length, topic, targetId, qos, callback, settings_.scramble);
            sent = Send(packet.Data(), packet.Size());
        } else {
            CQmtpPublish packet(id, payload, length, topic, targetId, qos, callback, settings_.scramble);
            sent = Send(packet.Data(), packet.Size());
        }
    }
    std::vector<std::shared_ptr<Completion>> later;
    if (displaced) {
        // The id counter wrapped onto a request that is still waiting: it can no longer be matched.
        later.push_back(std::make_shared<Completion>(std::move(displaced), kCodeResponseTimeout, "response timeout"));
    }
    if (sent < 0) {
        if (inserted) {
            std::unique_ptr<Waiting> entry;
            {
                std::lock_guard<std::mutex> lock(waitingMutex_);
                auto it = waiting_.find(id);
                // Only an entry still carrying this callback is removed; another request may
                // already hold the slot.
                if (it != waiting_.end() && it->second->callback == callback) {
                    entry = std::move(it->second);
                    waiting_.erase(it);
                }
            }
            // Without the entry the request was completed meanwhile.
            if (entry) {
                later.push_back(std::make_shared<Completion>(std::move(entry), kCodeSendFailed,
                                                             "publish or query send fail"));
            }
        } else {
            result.callback = callback;
            result.code = kCodeSendFailed;
            result.text = "publish or query send fail";
        }
    } else if (callback && !waits) {
        std::int64_t ms = netClock()->NowMillis();
        result.callback = callback;
        result.code = 0;
        result.text = datedText(ms / 1000, static_cast<unsigned>(ms % 1000));
    }
    if (!later.empty()) {
        // Completions are handed back to the caller to run, none of them while a lock here is
        // held.
        result.deferred = [later] {
            for (const auto& c : later) Complete(*c);
        };
    }
    return result;
}

void CQxSocket::SendPubAcks(const std::vector<std::uint16_t>& ids) {
    if (ids.empty()) return;
    if (!connected_.load() || !Established()) {
        if (auto r = Record()) r->ReportStatus(kCodeConnectFailed, "net unavailable");
        return;
    }
    // The acknowledgements of one read go out in one write.
    std::string bytes;
    // Each acknowledgement is built as its own packet, then all are concatenated.
    for (std::uint16_t id : ids) {
        CQmtpPublishAck ack(id, settings_.scramble);
        bytes.append(reinterpret_cast<const char*>(ack.Data()), ack.Size());
    }
    std::lock_guard<std::mutex> lock(sendLock_);
    Send(bytes.data(), bytes.size());
}

void CQxSocket::SendQueryCon(std::uint16_t id) {
    if (!connected_.load() || !Established()) {
        if (auto r = Record()) r->ReportStatus(kCodeConnectFailed, "net unavailable");
        return;
    }
    std::lock_guard<std::mutex> lock(sendLock_);
    CQmtpQueryCon con(id, settings_.scramble);
    Send(con.Data(), con.Size());
}

void CQxSocket::Disconnect(int reason) {
    if (connected_.load() && Established()) {
        {
            std::lock_guard<std::mutex> lock(sendLock_);
            CQmtpDisconnect packet(static_cast<std::uint16_t>(reason), settings_.scramble);
            Send(packet.Data(), packet.Size());
        }
        // Packets received after this are no longer dispatched; the line is closed at once only
        // when replaced.
        dispatchStopped_.store(true);
        if (reason == kDisconnectReplaced) RequestClose();
        connected_.store(false);
    }
    // The record is released whether or not the disconnect packet went out.
    ReleaseRecord();
}

void CQxSocket::MarkNetworkLost() { SetEstablished(false); }

void CQxSocket::SendPing() {
    std::int64_t now = nowSeconds();
    std::int64_t sentAt = pingTime_.load();
    // The first ping stamps pingTime_; a later one is only resent while unanswered once
    // pingResendSeconds have passed, and resending does not move the stamp CheckPing times from.
    if (sentAt == 0) {
        pingTime_.store(now);
    } else if (!pingAnswered_.load() && now - sentAt < settings_.pingResendSeconds) {
        return;
    }
    SendPingLocked();
}

void CQxSocket::SendPingLocked() {
    pingAnswered_.store(false);
    int sent;
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        sent = Send(kQmtpPingReq, sizeof(kQmtpPingReq));
    }
    if (sent < 0) {
        std::shared_ptr<SessionRecord> r = Record();
        // A failed ping is only reported; the line is not closed here.
        if (r) r->ReportStatus(kCodePingSendFailed, "failed to send ping.");
    }
}

// ---- Timers ---------------------------------------------------------------------------------------------

void CQxSocket::CheckPing() {
    std::int64_t sentAt = pingTime_.load();
    if (pingAnswered_.load() || sentAt == 0) return;
    // Bytes that came in after the ping prove the line alive: its answer may be queued behind a
    // backlog of messages. The time-out counts from the later of the two.
    const std::int64_t since = std::max(sentAt, lastReceived_.load());
    if (nowSeconds() - since < settings_.pingTimeoutSeconds) return;
    connected_.store(false);
    pingTime_.store(0);
    // The ping state is reset so a later connection starts without an outstanding ping.
    pingAnswered_.store(true);
    std::shared_ptr<SessionRecord> r = Record();
    RequestClose();
    ReleaseRecord();
    if (r) r->ReportStatus(kCodePingNoResponse, "ping no response.");
}

void CQxSocket::CheckConnack() {
    if (!awaitingConnack_.load()) return;
    if (nowSeconds() - connectTime_.load() < settings_.connackTimeoutSeconds) return;
    awaitingConnack_.store(false);
    // The connection ends here: close the line and end the loop, then report.
    std::shared_ptr<SessionRecord> r = Record();
    RequestClose();
    ReleaseRecord();
    if (r) r->ReportConnect(kCodeConnackTimeout, "connect ack timeout", false);
}

void CQxSocket::CheckRequestTimeouts() {
    std::vector<std::unique_ptr<Waiting>> expired;
    const std::int64_t now = nowSeconds();
    const bool connected = connected_.load();
    {
        std::lock_guard<std::mutex> lock(waitingMutex_);
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            // Counted from the later of the request's creation and the end of the last large
            // acknowledgement: created at 100, large acknowledgement ended at 130, now 140 gives
            // 10 seconds elapsed.
            std::int64_t from = std::max(it->second->created, largeAckEnd_.load());
            // While a large acknowledgement is arriving nothing expires; once the connection is
            // down every waiting request expires at once.
            bool stays = connected && (now - from < settings_.requestTimeoutSeconds || largeAckActive_.load());
            if (stays) {
                ++it;
                continue;
            }
            expired.push_back(std::move(it->second));
            it = waiting_.erase(it);
        }
    }
    for (auto& entry : expired) {
        Completion c{std::move(entry), kCodeResponseTimeout, "response timeout"};
        Complete(c);
        // Each expired request sends a ping while connected, probing whether the line still
        // answers.
        if (connected) SendPing();
    }
}

}  // namespace Corvane
