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

namespace Corvane {

class CClientCore;
class CSchemaRegistry;

// The completion of every connect; one instance lives as long as the core.
class ConnectCallback : public IConnectResult {
public:
    explicit ConnectCallback(CClientCore& core) : core_(core) {}
    // Keeps a non-empty text as the user id reported by the server.
    void OnData(const char* data, std::size_t length) override;
    void OnAck(int code, const std::string& text) override;

    void SetListener(ConnectAckListener* listener);
    std::string ReportedUserId();
    void Clear();

private:
    CClientCore& core_;
    std::mutex mutex_;
    ConnectAckListener* listener_ = nullptr;
    std::string userId_;
};

class CClientCore : private IConnectionEvents {
public:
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
    // chat rooms and forgets the listeners. The store stays open.
    void Reset();

    std::string AppKey();
    std::string UserId();
    // The protocol schema registered at initialisation (null when not initialised).
    std::shared_ptr<CSchemaRegistry> SchemaRegistry();
    bool Connected() const { return connected_.load(); }

    // ---- connection ----
    void Connect(const std::string& token, ConnectAckListener* listener);
    void Disconnect(int reason);
    // Makes `userId` the current user: creates its directories and opens its store.
    bool UserSwitch(const std::string& userId);
    void ConnectResult(int code, const std::string& text, const std::string& reportedUserId,
                       ConnectAckListener* listener);
    // Codes and texts of the connection layer.
    void StatusFunction(int code, const std::string& text);
    void SetConnected(bool connected);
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

    // ---- test seams ----
    // Replaces the connection port (null: the built-in one). Only while not initialised.
    void SetConnectionPort(IConnectionPort* port);
    // Seconds clock of the worker and the synchronisation bookkeeping (null: the wall clock).
    void SetClock(std::function<double()> nowSeconds);
    // Worker period in milliseconds (1000 by default).
    void SetWorkerPeriod(int millis);
    void SetRequestObserver(RequestObserver observer);

private:
    CClientCore();
    ~CClientCore();

    void OnStatus(int code, const std::string& text) override { StatusFunction(code, text); }
    void OnNaviData(const std::string& xml) override;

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
    std::map<std::string, int> registeredTypes_;
    std::shared_ptr<CSchemaRegistry> schemaRegistry_;
    MessageListener* messageListener_ = nullptr;
    ExceptionListener* exceptionListener_ = nullptr;
    NaviDataListener* naviDataListener_ = nullptr;
    RequestObserver requestObserver_;
    std::function<double()> clock_;
    int workerPeriodMs_ = 1000;

    std::atomic<bool> connected_{false};

    Mutex chatRoomMutex_;
    std::map<std::string, ChatRoom> chatRooms_;
    Mutex deliveryMutex_;

    std::mutex workerMutex_;
    std::condition_variable workerWake_;
    std::thread worker_;
    bool stopWorker_ = false;

    std::unique_ptr<IConnectionPort> builtInPort_;
    std::atomic<IConnectionPort*> port_{nullptr};
    ConnectCallback connectCallback_;
};

}  // namespace Corvane
