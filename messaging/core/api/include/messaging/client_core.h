// The one process-wide object of the messaging core: identity of the application and the user,
// paths, registered content types, the listeners of the caller, the connection state as the core
// sees it, the synchronisation bookkeeping, the chat-room table and the worker thread that keeps
// synchronisation and chat-room pulls alive.
//
// Locks: `state_` guards the small fields; `chatRoomMutex_` the chat-room table. Neither is held
// while a listener, the connection port or a locking store operation is called, except that the
// chat-room mutex may be held around store reads (order: chat-room mutex, then store lock).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/connection_port.h"
#include "messaging/core_mutex.h"
#include "messaging/im_api.h"
#include "messaging/storage.h"

namespace Corvane {

class CClientCore;
class CPayload;
class CSchemaRegistry;
namespace wire {
class DownStreamMessage;  // the generated class of the schema's `DownStreamMessage`
}

// What a record of a received message is made of: the row's texts and what the record says
// beyond them, as they were when the message was read.
struct RecordSource {
    ReceivedRow row;  // its id becomes the record's message id
    std::uint8_t received = 0;
    std::int32_t readStatus = 0;
    std::int64_t sentTime = 0, receivedTime = 0;
};

// Hands received records to the message listener one at a time, in order, on a thread of its own
// so that a long batch never holds up the connection (its pings, acknowledgements and time-outs).
// Batches are queued for a generation (the user they were read for); ending the generation (a
// sign-out, another user) drops what is still queued for it.
class CDeliveryQueue {
public:
    // One delivery: a record made by the caller, or (none given) one that the delivery thread makes
    // from `source`, so that its memory is taken and given back on the one thread.
    struct Item {
        std::unique_ptr<CMessageRecord> record;
        RecordSource source;
        int left = 0;
    };
    using Sink = std::function<void(CMessageRecord* record, int left)>;
    // Delivered batches kept for Spare at most; the delivery thread frees any beyond them.
    static constexpr std::size_t kKeptSpent = 16;

    ~CDeliveryQueue() { Stop(); }
    // Starts the thread; false when it cannot be made.
    bool Start(Sink sink);
    // Stops and joins the thread; records still queued are freed undelivered.
    void Stop();
    // The current generation: take it before deciding to queue a batch.
    std::uint64_t Generation() const { return generation_.load(); }
    // Appends a batch in order, for `generation`, while the queue is held or `connected` is set
    // (both read in one step with the hold, see Hold and Release); any other batch, and one of a
    // generation that has ended, is freed undelivered. Each record is freed after its delivery.
    void Push(std::vector<Item> batch, std::uint64_t generation, const std::atomic<bool>& connected);
    // Ends the current generation: everything queued is dropped undelivered, but for the record
    // being handed over at this moment (the call does not wait for it). With `release` the hold
    // ends in the same step (see Release), so that no batch queued after the drop is held.
    void Drop(bool release = false);
    // Holds the queue: nothing more is handed over (but for the record being handed over at this
    // moment) until Release, while batches are still queued. Used while the user of a connect is
    // not known yet: its records wait for the answer that says whose they are.
    void Hold();
    // Hands over again what is queued, in order. Does nothing to a queue that is not held.
    void Release();
    // An empty vector for the next batch, with the room of a delivered one when there is one; the
    // other delivered batches are freed on the calling thread.
    std::vector<Item> Spare();
    // Pause after each delivery, in milliseconds.
    void SetPause(int millis);
    // True when nothing is queued or being delivered.
    bool Idle();
    // Delivered batches waiting for Spare.
    std::size_t SpentBatches();

private:
    struct Batch {
        std::vector<Item> items;
        std::uint64_t generation = 0;
    };
    void Main();
    // Takes the first batch off the queue (the lock held): kept for Spare, or freed when enough are.
    void Retire(std::unique_lock<std::mutex>& lock);
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Batch> batches_;  // the first one delivered from `next_` on
    std::size_t next_ = 0;
    std::deque<std::vector<Item>> spent_;  // delivered, freed (or used again) by Spare
    std::thread thread_;
    Sink sink_;
    std::atomic<std::uint64_t> generation_{0};
    bool stop_ = false;
    bool busy_ = false;
    bool held_ = false;
    int pauseMs_ = 10;
};

// The completion of one connect: the listener it answers, the connect's number and the user its
// answer names (none before). Each connect has its own, so that an answer of another connect never
// reaches its listener.
class ConnectCallback : public IConnectResult {
public:
    ConnectCallback(CClientCore& core, ConnectAckListener* listener, std::uint64_t connect)
        : core_(core), listener_(listener), connect_(connect) {}
    // Keeps a non-empty text as the user id reported by the server.
    void OnData(const char* data, std::size_t length) override;
    // The first answer only: this is the one guard for every port (one the application puts in
    // place may answer twice), and a listener may be gone with its first answer.
    void OnAck(int code, const std::string& text) override;

private:
    CClientCore& core_;
    ConnectAckListener* const listener_;
    const std::uint64_t connect_;
    std::mutex mutex_;
    std::string userId_;
    bool answered_ = false;
};

class CClientCore : private IConnectionEvents {
public:
    // How a received message reached the core.
    enum class ReceiveMode { kPush, kSync, kChatRoom };
    struct Incoming {
        RecordSource message;       // its row is stored; its record is made on delivery
        std::int64_t syncTime = 0;  // non-zero: becomes the user's synchronisation time
        std::int64_t roomTime = 0;  // non-zero: the chat room's latest time once the row is stored
    };
    struct ChatRoom {
        std::int64_t latestTime = 0;
        std::vector<std::int64_t> pendingTimes;
        double lastActivity = 0;
        bool pulling = false;
    };
    // Notified of every request the core starts on its own (synchronisation "pullMsg", chat-room
    // pulls "chrmPull", the account list "pullMp") with the target and the time it starts from.
    using RequestObserver = std::function<void(const std::string& topic, const std::string& target, std::int64_t time)>;

    static CClientCore& Instance();
    // The initialised core, or null.
    static CClientCore* Current();

    CClientCore(const CClientCore&) = delete;
    CClientCore& operator=(const CClientCore&) = delete;

    // Keeps the texts, registers with the connection port and starts the worker.
    bool Init(const std::string& appKey, const std::string& bundleId, const std::string& deviceToken,
              const std::string& cacheDirectory, const std::string& documentsDirectory);
    // Back to the uninitialised state: stops connections and the worker (both joined), empties the
    // chat rooms and forgets the listeners. The store stays open. Numbered as a sign-out is.
    void Reset();

    std::string AppKey();
    std::string UserId();
    // The cache directory given at initialisation.
    std::string CacheDirectory();
    // The protocol schema registered at initialisation (null when not initialised).
    std::shared_ptr<CSchemaRegistry> SchemaRegistry();
    bool Connected() const { return connected_.load(); }

    // ---- connection ----
    void Connect(const std::string& token, ConnectAckListener* listener);
    void Disconnect(int reason);
    // Makes `userId` the current user: creates its directories (named by `userFolderName`) and
    // opens its store. On failure no store is open and no user is current. Records still queued
    // for another user are dropped.
    bool UserSwitch(const std::string& userId);
    // The answer of the connect numbered `connect`. An acceptance that names no user, or whose user
    // has no store, is a failure (33002): nothing is filed, and no store of a user before stays
    // open. A connect that a later connect, a sign-out or a reset began after hears 30001 whatever
    // its answer (a connect without a listener: nobody does), and nothing else comes of it.
    void ConnectResult(std::uint64_t connect, int code, const std::string& text, const std::string& reportedUserId,
                       ConnectAckListener* listener);
    // Codes and texts of the connection layer.
    void StatusFunction(int code, const std::string& text);
    // False when the core could not be connected: its connection has ended meanwhile.
    bool SetConnected(bool connected);
    // The account list and a forced synchronisation of a core just connected. With no lock held:
    // the port may complete a request at once, and report a status, on the calling thread.
    void StartPulls();
    void SetEnvironment(int code);
    void SetDeviceInfo(const std::string& maker, const std::string& model, const std::string& osVersion,
                       const std::string& network, const std::string& carrier);
    void SetDeviceToken(const std::string& token);
    // The code a request gets while no command can carry it: 30001 with no connection, 30002 when
    // a connection exists.
    int UnavailableCode();

    // ---- synchronisation and chat rooms ----
    void Synchronise(bool force, bool pull);
    // A synchronisation notice from the server: remembered while a synchronisation runs.
    void SyncNotice(std::int64_t time);
    void AfterSync();
    void ChatRoomPull(const std::string& roomId, std::int64_t time, bool restart);
    void ChatRoomNotice(const std::string& roomId, std::int64_t time);
    void AfterChatRoomPull(const std::string& roomId);
    // A pull of a known room whose answer failed or could not be stored: the room counts as
    // pulling, so that the worker sends the pull again once the room has been quiet.
    void RetryChatRoomPull(const std::string& roomId);
    std::int64_t ChatRoomLatestTime(const std::string& roomId);
    void SetChatRoomLatestTime(const std::string& roomId, std::int64_t time);
    bool ChatRoomState(const std::string& roomId, ChatRoom& out);

    // ---- worker ----
    // One round of the worker at `nowSeconds`.
    void RunWorkerCycle(double nowSeconds);
    bool WorkerRunning();

    // ---- messages, types, listeners ----
    void Deliver(CMessageRecord* record, int left);
    void RegisterType(const std::string& objectName, int flags);
    int TypeFlags(const std::string& objectName);
    void SetMessageListener(MessageListener* listener);
    void SetExceptionListener(ExceptionListener* listener);
    void SetNaviDataListener(NaviDataListener* listener);
    void SetClockOffset(std::int64_t ackDateMillis);
    std::int64_t ClockOffset();
    // The flags registered for an object name; false when it is not registered.
    bool RegisteredFlags(const std::string& objectName, int& flags);

    // ---- requests and the receive path ----
    // Sends a command's request on the current connection (see IConnectionPort).
    void SendRequest(bool publish, const std::string& topic, const std::string& target, int qos,
                     const std::string& payload, ICallback* callback);
    // The receive function: every PUBLISH of the server and every dated answer, each for the user
    // its session was accepted for (`info.userId`). False when a message could not be stored: it
    // is then left unacknowledged.
    bool Receive(const std::string& topic, const std::string& targetId, int qos, const std::uint8_t* payload,
                 std::size_t length, const QmtpPacketInfo& info);
    // The PUBLISH packets of one read of the socket, in order: the pushed messages among them are
    // stored in one transaction, and each packet's `keep` says whether it may be acknowledged.
    void ReceiveBatch(std::vector<ReceivedPublish>& batch);
    // Reads one `DownStreamMessage` received for `userId` into a fresh `out`: a row to store and a
    // record to deliver. Its texts are moved out: the message is left to be parsed again or dropped.
    void ReadMessage(wire::DownStreamMessage& message, ReceiveMode mode, int direct, const std::string& userId,
                     Incoming& out);
    // Stores a batch of messages read for `userId` (and `syncTime` when > 0) in one transaction,
    // then moves the chat rooms' latest times and queues the stored ones for delivery with their
    // falling "left" count. False when nothing was kept, also when the store open now is not
    // `userId`'s: messages of a session that another user's has replaced are never filed under
    // that user, and come again to their own.
    [[nodiscard]] bool StoreAndDeliver(std::vector<Incoming>& batch, std::int64_t syncTime, const std::string& userId);
    // Queues records for delivery with left counting down to 0.
    void DeliverInOrder(std::vector<std::unique_ptr<CMessageRecord>> records);
    void DeliverInOrder(std::vector<CDeliveryQueue::Item> items);
    // The same for records whose user was decided after `generation` was taken (the store that
    // took their rows was the user's, or the own message held for its answer was hers): a switch
    // to another user since then ends that generation, and they are not delivered.
    void DeliverInOrder(std::vector<std::unique_ptr<CMessageRecord>> records, std::uint64_t generation);
    void DeliverInOrder(std::vector<CDeliveryQueue::Item> items, std::uint64_t generation);
    void ClearSyncInFlight();
    void SetAccountListKnown(bool known);
    // Pause between two deliveries of a batch, in milliseconds (10 by default).
    void SetDeliveryPause(int millis);
    // True when every received record has been handed to the listener.
    bool DeliveriesIdle();

    // ---- test seams ----
    // Replaces the connection port (null: the built-in one). Only while not initialised.
    void SetConnectionPort(IConnectionPort* port);
    // Seconds clock of the worker and the synchronisation bookkeeping (null: the wall clock).
    void SetClock(std::function<double()> nowSeconds);
    // Worker period in milliseconds (1000 by default), in force at once.
    void SetWorkerPeriod(int millis);
    // Seconds after which the worker synchronises again on its own (180 by default).
    void SetSyncPeriod(double seconds);
    void SetRequestObserver(RequestObserver observer);
    // Called on the receiving thread with the size of every batch of received messages once it
    // is read and before it is stored (null: none).
    void SetBatchReadObserver(std::function<void(std::size_t messages)> observer);
    // Called on the receiving thread with the size of every batch of received messages (pushed, or
    // an own message relayed) once it is stored and before it is queued for delivery (null: none).
    void SetBatchStoredObserver(std::function<void(std::size_t messages)> observer);
    // Called with the next user in a switch to another user, once what was queued for the user
    // before is dropped and before the next user's store is opened (null: none).
    void SetUserSwitchObserver(std::function<void(const std::string& userId)> observer);

private:
    CClientCore();
    ~CClientCore();

    void OnStatus(int code, const std::string& text) override { StatusFunction(code, text); }
    void OnNaviData(const std::string& xml) override;
    bool OnReceive(const std::string& topic, const std::string& targetId, int qos, const std::uint8_t* payload,
                   std::size_t length, const QmtpPacketInfo& info) override {
        return Receive(topic, targetId, qos, payload, length, info);
    }
    void OnReceiveBatch(std::vector<ReceivedPublish>& batch) override { ReceiveBatch(batch); }
    bool ReceiveRelayed(const std::string& topic, const std::string& targetId, const std::uint8_t* payload,
                        std::size_t length, const QmtpPacketInfo& info);
    // The session of the user before is over for this core: not connected, nothing more of it
    // delivered, no own message of it held for its dated answer, none of its chat rooms pulled.
    void EndUsersSession();
    // Forgets the joined chat rooms (the session of the user who joined them has ended).
    void EndChatRooms();
    void ReceiveDatedAnswer(const QmtpPacketInfo& info);
    // Tells the stored-batch observer, when there is one.
    void BatchStored(std::size_t messages);
    // A notice read by a session of `userId`.
    void ReceiveNotice(const std::uint8_t* payload, std::size_t length, const std::string& userId);

    IConnectionPort& Port();
    double Now();
    void StartRequest(const std::string& topic, const std::string& target, std::int64_t time);
    void WorkerMain();
    void StopWorker();

    static std::atomic<CClientCore*> current_;

    std::mutex state_;
    std::string appKey_, bundleId_, deviceToken_, cacheDirectory_, documentsDirectory_;
    std::string userId_;
    std::string token_;
    bool hasConnection_ = false;
    bool accountListKnown_ = false;
    bool syncInFlight_ = false;
    bool syncIsPull_ = false;
    double lastSyncTime_ = 0;
    std::int64_t clockOffset_ = 0;
    std::vector<std::int64_t> pendingNotifyTimes_;
    // An own message relayed by the server, held for its dated answer, with the user it is of.
    struct HeldMessage {
        std::string userId;
        std::unique_ptr<CMessageRecord> record;
    };
    std::map<std::uint16_t, HeldMessage> heldMessages_;
    std::map<std::string, int> registeredTypes_;
    std::shared_ptr<CSchemaRegistry> schemaRegistry_;
    MessageListener* messageListener_ = nullptr;
    ExceptionListener* exceptionListener_ = nullptr;
    NaviDataListener* naviDataListener_ = nullptr;
    RequestObserver requestObserver_;
    std::function<void(std::size_t)> batchReadObserver_;
    std::function<void(std::size_t)> batchStoredObserver_;
    std::function<void(const std::string&)> userSwitchObserver_;
    std::function<double()> clock_;
    double syncPeriodSeconds_ = 180.0;

    std::atomic<bool> connected_{false};
    // Held while a connect or a sign-out changes the state before it reaches the port, and while a
    // connect's answer does: the number of the last connect, sign-out or reset begun. Only the last
    // connect's answer changes the state. Nothing done under it reaches a listener, which may
    // connect again on the same thread.
    std::mutex connecting_;
    std::uint64_t connects_ = 0;  // connects, sign-outs and resets
    void DisconnectLocked(int reason);  // Disconnect, under connecting_

    Mutex chatRoomMutex_;
    std::map<std::string, ChatRoom> chatRooms_;
    Mutex deliveryMutex_;

    std::mutex workerMutex_;
    std::condition_variable workerWake_;
    std::thread worker_;
    bool stopWorker_ = false;
    int workerPeriodMs_ = 1000;

    CDeliveryQueue deliveries_;

    std::unique_ptr<IConnectionPort> builtInPort_;
    std::atomic<IConnectionPort*> port_{nullptr};
};

}  // namespace Corvane
