// The client side of the messaging session over the TCP socket: CONNECT and CONNACK, requests
// kept in a waiting list until their acknowledgement or time-out, answers to the server's
// PUBLISH and QUERYACK, pings, the CONNACK delay and DISCONNECT.
//
// Threads: packet handling, the notifications and the Check* functions run on the connection
// thread. Publish, Query, Disconnect and the environment operations may run on any thread; they
// are serialised by the session's send lock. Completions and listener calls are made with no lock
// of the session held; calls that cannot complete in the session are handed back to the caller
// as a SessionResult so that it completes them after releasing its own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/connection.h"
#include "messaging/qmtp_socket.h"

namespace Corvane {

// What a connection record shares with its session. The record's thread reads the flags; the
// session sets them. The connect callback slot is taken exactly once by whoever reports to it.
struct SessionRecord {
    std::string bundleId, deviceToken, appKey, token;
    std::string deviceInfo;
    std::string naviCacheFile;  // deleted on a redirect and on a failed connect; empty: none
    std::atomic<bool> stopLoop{false};
    std::atomic<bool> retryAfterRedirect{false};
    std::atomic<int> selectTimeoutMs{1000};
    std::atomic<IConnectionListener*> listener{nullptr};

    void SetPending(ICallback* callback) {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pending_ = callback;
    }
    // The connect callback, cleared; null when it was already used.
    ICallback* TakePending() {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        ICallback* c = pending_;
        pending_ = nullptr;
        return c;
    }
    bool HasPending() const {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        return pending_ != nullptr;
    }
    // The session was accepted for `user` (set before the connect callback is taken).
    void SetAcceptedUser(const std::string& user) {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        acceptedUser_ = user;
    }
    // A repeat of this record's connect (the same token, soon after): while the connect is not
    // answered, `callback` takes over its answer and the callback it replaces is given back (the
    // caller completes it); once it is answered, the answer's user is given for the repeat (empty
    // when the session was accepted for nobody, or not accepted).
    struct Repeat {
        bool pending = false;
        ICallback* replaced = nullptr;
        std::string user;
    };
    Repeat TakeOverPending(ICallback* callback) {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        Repeat r;
        if (pending_) {
            r.pending = true;
            r.replaced = pending_;
            pending_ = callback;
        } else {
            r.user = acceptedUser_;
        }
        return r;
    }
    void ReportStatus(int code, const std::string& text) {
        if (IConnectionListener* l = listener.load()) l->OnStatus(code, text);
    }
    // OnAck on the connect callback when one is pending, else the status function.
    void ReportConnect(int code, const std::string& text, bool elseStatus) {
        if (ICallback* c = TakePending()) {
            c->OnAck(code, text);
        } else if (elseStatus) {
            ReportStatus(code, text);
        }
    }

private:
    mutable std::mutex pendingMutex_;
    ICallback* pending_ = nullptr;
    std::string acceptedUser_;
};

// A completion the caller makes after releasing its locks: OnAck(code, text) on callback.
struct SessionResult {
    ICallback* callback = nullptr;
    int code = 0;
    std::string text;
    bool statusToo = false;  // also report (code, statusText) to the status function
    std::string statusText;
    // Completions of waiting requests that the call took out of the list (send failure, or an
    // entry displaced when the id counter wrapped); run after the caller released its locks.
    std::function<void()> deferred;

    // Runs everything this result holds.
    void Complete(IConnectionListener* listener) const {
        if (deferred) deferred();
        if (callback) callback->OnAck(code, text);
        if (statusToo && listener) listener->OnStatus(code, statusText);
    }
};

class CQxSocket : public TcpSocket {
public:
    CQxSocket(ISocketHandler* handler, std::shared_ptr<SessionRecord> record);
    // Completes every request still waiting with 30003.
    ~CQxSocket() override;

    void NotifyRemoved() override;
    void NotifyConnected() override;
    void NotifyConnectFailed() override;
    void NotifyLineLost() override;
    void ProcessBytes(const std::uint8_t* data, std::size_t length) override;

    // Requests. A null result callback means the request is under way (or completed already).
    SessionResult Publish(const std::string& topic, const std::string& targetId, int qos, const void* payload,
                          std::size_t length, ICallback* callback);
    SessionResult Query(const std::string& topic, const std::string& targetId, int qos, const void* payload,
                        std::size_t length, ICallback* callback);
    void Disconnect(int reason);
    void SendPing();
    // Marks the line unusable for requests (network lost).
    void MarkNetworkLost();

    void CheckPing();
    void CheckConnack();
    void CheckRequestTimeouts();

    bool Connected() const { return connected_.load(); }
    std::size_t WaitingCount() const;

private:
    struct Waiting {
        std::int64_t created = 0;
        ICallback* callback = nullptr;
        std::string key;
        std::vector<ICallback*> attached;
    };
    struct Completion {
        Completion(std::unique_ptr<Waiting> e, int s, std::string t)
            : entry(std::move(e)), status(s), text(std::move(t)) {}
        std::unique_ptr<Waiting> entry;
        int status = 0;
        std::string text;
        std::string data;  // OnData bytes when hasData
        bool hasData = false;
        std::optional<std::string> ackText;  // OnText
    };
    static void Complete(Completion& c);

    SessionResult Request(bool query, const std::string& topic, const std::string& targetId, int qos,
                          const void* payload, std::size_t length, ICallback* callback);
    // One complete packet: a PUBLISH joins the batch of this read; anything else first hands the
    // batch over (a ping answer needs no order and does not).
    void Dispatch(std::unique_ptr<QmtpPacket> packet);
    void QueuePublish(std::unique_ptr<QmtpPacket> packet);
    // Hands the PUBLISH packets gathered from this read to the receiver in one call, then
    // acknowledges, in one write, those that ask for it and were kept.
    void FlushPublishes();
    void OnPacket(QmtpPacket& packet);
    void SendPubAcks(const std::vector<std::uint16_t>& ids);
    void SendQueryCon(std::uint16_t id);
    void SendPingLocked();
    // Lets go of the record: sets stopLoop. The record stays alive (shared) but is no longer
    // told anything else.
    void ReleaseRecord();
    std::shared_ptr<SessionRecord> Record();
    void EndLargeAck(std::uint16_t id);

    std::shared_ptr<SessionRecord> record_;
    std::mutex recordMutex_;
    std::mutex sendLock_;  // id counter, waiting insert and the send
    mutable std::mutex waitingMutex_;
    std::map<std::uint16_t, std::unique_ptr<Waiting>> waiting_;
    std::uint16_t counter_ = 0;
    std::atomic<std::int64_t> pingTime_{0};
    std::atomic<std::int64_t> connectTime_{0};
    std::atomic<bool> pingAnswered_{true};
    std::atomic<bool> awaitingConnack_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> dispatchStopped_{false};
    std::atomic<std::uint16_t> largeAckId_{0};
    std::atomic<std::int64_t> largeAckEnd_{0};
    std::atomic<bool> largeAckActive_{false};
    // When bytes last came in: a line that delivers bytes is alive, even while the answer to a
    // ping waits behind a backlog of messages.
    std::atomic<std::int64_t> lastReceived_{0};
    // PUBLISH packets of the read being processed (connection thread only): the packets own the
    // bytes the publishes point into.
    struct PendingPublish {
        std::unique_ptr<QmtpPacket> packet;
        std::uint16_t id = 0;
        bool wantsAck = false;
        bool handed = false;  // has a payload, so the receiver sees it
    };
    std::vector<PendingPublish> pending_;
    std::vector<ReceivedPublish> publishes_;
    // The user the server accepted this session for (connection thread only): every packet the
    // session hands over was received for that user.
    std::string sessionUser_;
    NetSettings settings_;
};

}  // namespace Corvane
