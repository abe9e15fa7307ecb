// The client core object, its connect callback and its worker.
#include "messaging/client_core.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "messaging/core_util.h"
#include "messaging/media_commands.h"
#include "messaging/message_commands.h"
#include "messaging/server_commands.h"
#include "messaging/schema_registry.h"
#include "messaging/storage.h"
#include "port_factory.h"

namespace Corvane {
namespace {

constexpr double kChatRoomQuietSeconds = 3.0;
// Reason of a session's end that keeps push delivery for the user.
constexpr int kDisconnectKeepPush = 2;
// The connection layer's report of a session that has ended, and its text.
constexpr int kSocketDisconnect = 30011;
constexpr const char* kSocketDisconnectText = "socket disconnect.";
// The answer of a connect given up (for a sign-out, a reset, a later connect) before the server's.
constexpr int kConnectStopped = 30001;

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- ConnectCallback ----

void ConnectCallback::OnData(const char* data, std::size_t length) {
    if (!data || length == 0) return;
    std::lock_guard<std::mutex> guard(mutex_);
    userId_.assign(data, length);
}

void ConnectCallback::OnAck(int code, const std::string& text) {
    std::string userId;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (answered_) return;
        answered_ = true;
        userId = userId_;
    }
    core_.ConnectResult(connect_, code, text, userId, listener_);
}

// ---- CClientCore ----

std::atomic<CClientCore*> CClientCore::current_{nullptr};

CClientCore& CClientCore::Instance() {
    static CClientCore core;  // thread-safe once-only construction
    return core;
}

CClientCore* CClientCore::Current() { return current_.load(); }

CClientCore::CClientCore() {
    // The store must outlive the core: connection threads stopped by the core's destructor may
    // still be writing to it.
    CStorage::Instance();
    builtInPort_ = makeBuiltInConnectionPort();
}

CClientCore::~CClientCore() { Reset(); }

IConnectionPort& CClientCore::Port() {
    IConnectionPort* port = port_.load();
    return port ? *port : *builtInPort_;
}

double CClientCore::Now() {
    std::function<double()> clock;
    {
        std::lock_guard<std::mutex> guard(state_);
        clock = clock_;
    }
    return clock ? clock() : wallSeconds();
}

bool CClientCore::Init(const std::string& appKey, const std::string& bundleId, const std::string& deviceToken,
                       const std::string& cacheDirectory, const std::string& documentsDirectory) {
    // The app key names a directory of the documents directory.
    if (!isSafePathComponent(appKey)) return false;
    // Stores of older versions are brought to the current schema before any statement runs on them.
    CDatabase::UpgradeAll(joinPath(documentsDirectory, appKey));
    // The payload schema, registered once per initialisation.
    auto registry = std::make_shared<CSchemaRegistry>();
    if (!registry->Load()) return false;
    {
        std::lock_guard<std::mutex> guard(state_);
        appKey_ = appKey;
        bundleId_ = bundleId;
        deviceToken_ = deviceToken;
        cacheDirectory_ = cacheDirectory;
        documentsDirectory_ = documentsDirectory;
        schemaRegistry_ = registry;
    }
    if (!deliveries_.Start([this](CMessageRecord* record, int left) { Deliver(record, left); })) return false;
    Port().SetEvents(this);
    {
        std::lock_guard<std::mutex> guard(workerMutex_);
        if (!worker_.joinable()) {
            stopWorker_ = false;
            try {
                worker_ = std::thread(&CClientCore::WorkerMain, this);
            } catch (const std::system_error&) {
                return false;  // no worker, no core: every call keeps answering "uninitialised"
            }
        }
    }
    current_.store(this);
    return true;
}

void CClientCore::Reset() {
    current_.store(nullptr);
    // Transfers end first (an upload still sends its last query), then every connection is
    // stopped and its thread joined: nothing reports into a reset core.
    stopMediaTransfers();
    {
        // Numbered as a sign-out is: a connect begun before it that reaches the port after it makes
        // no connection, and its answer changes nothing.
        std::lock_guard<std::mutex> order(connecting_);
        Port().Stop(kDisconnectKeepPush, ++connects_);
    }
    Port().Shutdown();
    Port().SetEvents(nullptr);
    StopWorker();
    deliveries_.Stop();
    {
        ScopedLock guard(chatRoomMutex_);
        chatRooms_.clear();
    }
    std::lock_guard<std::mutex> guard(state_);
    hasConnection_ = false;
    clockOffset_ = 0;
    lastSyncTime_ = 0;
    syncInFlight_ = false;
    syncIsPull_ = false;
    accountListKnown_ = false;
    pendingNotifyTimes_.clear();
    heldMessages_.clear();
    schemaRegistry_.reset();
    messageListener_ = nullptr;
    exceptionListener_ = nullptr;
    naviDataListener_ = nullptr;
    connected_.store(false);
}

std::string CClientCore::CacheDirectory() {
    std::lock_guard<std::mutex> guard(state_);
    return cacheDirectory_;
}

std::string CClientCore::AppKey() {
    std::lock_guard<std::mutex> guard(state_);
    return appKey_;
}

std::shared_ptr<CSchemaRegistry> CClientCore::SchemaRegistry() {
    std::lock_guard<std::mutex> guard(state_);
    return schemaRegistry_;
}

std::string CClientCore::UserId() {
    std::lock_guard<std::mutex> guard(state_);
    return userId_;
}

// ---- connection ----

void CClientCore::Connect(const std::string& token, ConnectAckListener* listener) {
    // From here on, the answer of a connect before changes nothing (ConnectResult); one that is
    // changing the state now is done first.
    std::unique_lock<std::mutex> order(connecting_);
    if (current_.load() != this) {
        // Reset since the caller found it initialised (a reset takes its number after it lets go of
        // the core): a connect to a core that is not initialised makes nothing.
        order.unlock();
        if (listener) listener->OnConnectAck(kImUninitialized, "client uninitialized");
        return;
    }
    const std::uint64_t connect = ++connects_;
    ConnectStart params;
    std::string appDirectory, userBefore, tokenBefore;
    {
        std::lock_guard<std::mutex> guard(state_);
        userBefore = userId_;
        tokenBefore = token_;
        userId_.clear();
        token_ = token;
        params = {bundleId_, cacheDirectory_, deviceToken_, appKey_, token, connect};
        appDirectory = joinPath(documentsDirectory_, appKey_);
    }
    // A token seen before on this device names its user at once: the stored conversations can be
    // read before the server answers.
    const std::string user = CDatabase::FindUserBySession(appDirectory, md5Hex(token));
    if (userBefore.empty() && CStorage::Instance().IsOpen()) {
        // A connect before whose user was not known yet (and then not named: it failed, or is
        // still unanswered) left the store of the user before it open, and what was queued for
        // her held: she is still the user before, and gets it when she is named again.
        userBefore = CStorage::Instance().CurrentUserId();
    }
    if (user.empty()) {
        // Whose the connect is, only its answer tells: a refreshed token of the same user, or
        // another user. What is queued for the user before (and what that session still reads) is
        // held, not delivered and not dropped, until the answer names the user (ConnectResult).
        // Another token replaces the connection before: the core is not connected meanwhile.
        deliveries_.Hold();
        if (token != tokenBefore) SetConnected(false);
    } else {
        // Another user: the session of the user before is over for the core before anything of
        // the next user's is opened. What that session still reads is that user's, and is filed in
        // no other user's store (see StoreReceived).
        if (user != userBefore) EndUsersSession();
        UserSwitch(user);
        // The user is known: nothing waits for the answer (a connect before may have held it).
        deliveries_.Release();
    }

    {
        std::lock_guard<std::mutex> guard(state_);
        hasConnection_ = true;
    }
    // The port may answer at once, this connect or one before it.
    order.unlock();
    // The connect's own completion: its user is the one its answer names, and nobody's before (a
    // connect the layer takes for the last one is answered with the user of the session it keeps),
    // so the core and the session never disagree on whose a packet is.
    Port().Start(params, std::make_shared<ConnectCallback>(*this, listener, connect));
}

void CClientCore::Disconnect(int reason) {
    // Numbered as a connect is: a connect begun before it may still be on its way to the port.
    std::lock_guard<std::mutex> order(connecting_);
    DisconnectLocked(reason);
}

void CClientCore::DisconnectLocked(int reason) {
    // From here on, the answer of a connect before changes nothing, and the connection layer makes
    // no connection for one that reaches it after this stop.
    const std::uint64_t stop = ++connects_;
    bool inUse;
    {
        std::lock_guard<std::mutex> guard(state_);
        inUse = hasConnection_;
        hasConnection_ = false;
    }
    if (inUse) Port().Stop(reason, stop);
    SetConnected(false);
    // Signed out: what is still queued for the user is no longer delivered, and a connect that
    // held it for its answer no longer decides anything (one step: what the session still queues
    // is neither held nor delivered).
    deliveries_.Drop(true);
    {
        std::lock_guard<std::mutex> guard(state_);
        accountListKnown_ = false;
        pendingNotifyTimes_.clear();
    }
    ScopedLock guard(chatRoomMutex_);
    chatRooms_.clear();
}

void CClientCore::EndUsersSession() {
    SetConnected(false);
    deliveries_.Drop();
    {
        std::lock_guard<std::mutex> guard(state_);
        heldMessages_.clear();
    }
    EndChatRooms();
}

void CClientCore::EndChatRooms() {
    // The rooms were joined by the user whose session ended: none of them is pulled again for
    // the next one.
    ScopedLock guard(chatRoomMutex_);
    chatRooms_.clear();
}

bool CClientCore::UserSwitch(const std::string& userId) {
    if (userId.empty()) return false;
    // The id comes from the server: an id that is no plain folder name gets a folder of its own.
    const std::string folder = userFolderName(userId);
    std::string cacheDir, userDir, token;
    {
        std::lock_guard<std::mutex> guard(state_);
        if (userId == userId_ && CStorage::Instance().IsOpen() && CStorage::Instance().CurrentUserId() == userId) {
            return true;
        }
        userId_ = userId;
        cacheDir = joinPath(joinPath(cacheDirectory_, folder), "Cache/");
        userDir = joinPath(joinPath(documentsDirectory_, appKey_), folder) + "/";
        token = token_;
    }
    // Records still queued for the user before are not delivered to this one, and its own
    // messages held for their dated answer are let go. (The same user again, as after a drop of
    // the line, keeps them.)
    const bool another = !CStorage::Instance().IsOpen() || CStorage::Instance().CurrentUserId() != userId;
    if (another) {
        deliveries_.Drop();
        std::function<void(const std::string&)> observer;
        {
            std::lock_guard<std::mutex> guard(state_);
            std::erase_if(heldMessages_, [&userId](const auto& held) { return held.second.userId != userId; });
            observer = userSwitchObserver_;
        }
        EndChatRooms();
        if (observer) observer(userId);
    }
    if (makeDirectories(cacheDir, 0700) && makeDirectories(userDir, 0700) && CStorage::Instance().Open(userDir, userId)) {
        // A session of the user before may have filed a batch in her store until this moment, and
        // be about to queue it: ended once more now that her store is closed, its generation
        // (taken before that store) is over.
        if (another) deliveries_.Drop();
        (void)CStorage::Instance().SaveSession(md5Hex(token));
        return true;
    }
    // Whatever was open belongs to another user: nothing may be filed there in this user's name.
    CStorage::Instance().Close();
    std::lock_guard<std::mutex> guard(state_);
    if (userId_ == userId) userId_.clear();
    return false;
}

void CClientCore::ConnectResult(std::uint64_t connect, int code, const std::string& text,
                                const std::string& reportedUserId, ConnectAckListener* listener) {
    auto report = [listener, this](int result, const std::string& what) {
        if (listener) {
            listener->OnConnectAck(result, what.c_str());
        } else {
            StatusFunction(result, "connect exception");
        }
    };
    // The state is changed by the last connect's answer alone, and the listener hears of it once
    // it is changed (and not while it changes, so it may connect again).
    std::unique_lock<std::mutex> order(connecting_);
    if (connect != connects_) {
        // A later connect, a sign-out or a reset has begun since: this one was given up for it,
        // whatever its answer. Only its own listener hears of it: to the status listener it would
        // say nothing of the connection now.
        order.unlock();
        if (listener) listener->OnConnectAck(kConnectStopped, "net unavailable.");
        return;
    }
    if (code != 0) {
        SetConnected(false);
        order.unlock();
        report(code, text);
        return;
    }
    if (reportedUserId.empty()) {
        // Accepted, but for nobody: there is no store to file what the session brings in. The
        // session stays; the store that was open (the user before, or the user this token named
        // on this device) is closed, so nothing lands in it, and the core is not connected.
        {
            std::lock_guard<std::mutex> guard(state_);
            userId_.clear();
        }
        SetConnected(false);
        CStorage::Instance().Close();
        deliveries_.Drop(true);
        EndChatRooms();
        order.unlock();
        report(kImUserStoreFailed, "userId is invalid");
        return;
    }
    if (!UserSwitch(reportedUserId)) {
        // The user has no store: the session ends before anything it brings could be stored, and
        // the caller hears of it once the core is not connected.
        DisconnectLocked(kDisconnectKeepPush);
        order.unlock();
        report(kImUserStoreFailed, reportedUserId);
        return;
    }
    // The user is named: what was held for the answer goes on to the listener when it is the same
    // user's; the switch dropped it when it was another's. The core is connected first, so that a
    // batch the session before queues meanwhile finds the queue held or the core connected.
    const bool connected = SetConnected(true);
    deliveries_.Release();
    order.unlock();
    if (!connected) {
        // The connection ended while its success was on its way, and its end was reported first:
        // the caller hears of the end, not of a success the core could not keep.
        if (listener) listener->OnConnectAck(kSocketDisconnect, kSocketDisconnectText);
        return;
    }
    // The pulls start once the lock is let go: the port may refuse a request at once and report a
    // status to the application on this thread, which may connect again from there. (A connect
    // begun meanwhile that left the core not connected has no use for them.)
    if (connected_.load()) StartPulls();
    if (listener) listener->OnConnectAck(0, reportedUserId.c_str());
}

void CClientCore::StatusFunction(int code, const std::string& text) {
    if (code == 0) return;
    ExceptionListener* listener;
    {
        std::lock_guard<std::mutex> guard(state_);
        listener = exceptionListener_;
    }
    if (listener) listener->OnException(code, text.c_str());
    if (code == 30002 || code == 30011 || code == 30013 || code == 31010 || code == 31011) SetConnected(false);
}

bool CClientCore::SetConnected(bool connected) {
    {
        std::lock_guard<std::mutex> guard(state_);
        lastSyncTime_ = 0;
    }
    {
        ScopedLock guard(chatRoomMutex_);
        for (auto& [id, room] : chatRooms_) room.lastActivity = 0;
    }
    if (connected) {
        // Connected before the pulls start: what their answers bring is delivered.
        connected_.store(true);
        // The connection may have ended while its success was on its way (a connect answered at
        // once by a connection that is ending): the end's report came first and must not be
        // overtaken, or the core would stay connected with no connection under it.
        if (!Port().HasConnection()) {
            connected_.store(false);
            return false;
        }
    } else {
        CStorage::Instance().FailSendingMessages();
        connected_.store(false);
    }
    return true;
}

void CClientCore::StartPulls() {
    // The followed public-service accounts, then everything that arrived while away.
    std::string digest;
    std::int64_t newest = 0;
    CStorage::Instance().GetPublicServiceDigest(digest, newest);
    StartRequest("pullMp", "", newest);
    Synchronise(true, true);
}

void CClientCore::SetEnvironment(int code) { Port().SetEnvironment(code); }

void CClientCore::SetDeviceInfo(const std::string& maker, const std::string& model, const std::string& osVersion,
                                const std::string& network, const std::string& carrier) {
    Port().SetDeviceInfo(maker, model, osVersion, network, carrier);
}

void CClientCore::SetDeviceToken(const std::string& token) {
    std::lock_guard<std::mutex> guard(state_);
    deviceToken_ = token;
}

int CClientCore::UnavailableCode() {
    bool inUse;
    {
        std::lock_guard<std::mutex> guard(state_);
        inUse = hasConnection_;
    }
    return inUse && Port().HasConnection() ? kImNetUnavailable : kImNotConnected;
}

void CClientCore::OnNaviData(const std::string& xml) {
    NaviDataListener* listener;
    {
        std::lock_guard<std::mutex> guard(state_);
        listener = naviDataListener_;
    }
    if (listener) listener->OnNaviData(xml.c_str());
}

// ---- synchronisation and chat rooms ----

void CClientCore::StartRequest(const std::string& topic, const std::string& target, std::int64_t time) {
    RequestObserver observer;
    bool pull;
    {
        std::lock_guard<std::mutex> guard(state_);
        observer = requestObserver_;
        pull = syncIsPull_;
    }
    if (observer) observer(topic, target, time);
    if (topic == "pullMsg") {
        CCommand::Start(new CSyncMessageCommand(pull), this);
    } else if (topic == "chrmPull") {
        CCommand::Start(new CChatMessageCommand(target, time, 0), this);
    } else if (topic == "pullMp") {
        pullAccounts();
    }
}

void CClientCore::Synchronise(bool force, bool pull) {
    const double now = Now();
    {
        std::lock_guard<std::mutex> guard(state_);
        syncIsPull_ = pull;
        lastSyncTime_ = now;
        if (!force && syncInFlight_) return;
        syncInFlight_ = true;
    }
    std::int64_t syncTime = 0;
    (void)CStorage::Instance().GetSyncTime(syncTime);
    StartRequest("pullMsg", "", syncTime);
}

void CClientCore::SyncNotice(std::int64_t time) {
    {
        std::lock_guard<std::mutex> guard(state_);
        if (syncInFlight_) {
            pendingNotifyTimes_.push_back(time);
            return;
        }
    }
    Synchronise(false, false);
}

void CClientCore::AfterSync() {
    std::int64_t last;
    {
        std::lock_guard<std::mutex> guard(state_);
        syncInFlight_ = false;
        if (pendingNotifyTimes_.empty()) return;
        last = pendingNotifyTimes_.back();
        pendingNotifyTimes_.pop_back();
    }
    std::int64_t stored = 0;
    (void)CStorage::Instance().GetSyncTime(stored);
    if (last != 0 && last > stored) {
        Synchronise(false, false);
    } else {
        std::lock_guard<std::mutex> guard(state_);
        pendingNotifyTimes_.clear();
    }
}

void CClientCore::ChatRoomPull(const std::string& roomId, std::int64_t time, bool restart) {
    const double now = Now();
    bool start = false;
    {
        ScopedLock guard(chatRoomMutex_);
        ChatRoom& room = chatRooms_[roomId];
        if (restart) room.pulling = false;
        if (!room.pulling) {
            room.pulling = true;
            start = true;
        }
        room.lastActivity = now;
    }
    if (start) StartRequest("chrmPull", roomId, time);
}

void CClientCore::ChatRoomNotice(const std::string& roomId, std::int64_t time) {
    std::int64_t from;
    {
        ScopedLock guard(chatRoomMutex_);
        ChatRoom& room = chatRooms_[roomId];
        if (room.pulling) {
            room.pendingTimes.push_back(time);
            return;
        }
        from = room.latestTime;
    }
    ChatRoomPull(roomId, from, false);
}

void CClientCore::AfterChatRoomPull(const std::string& roomId) {
    std::int64_t last, latest;
    {
        ScopedLock guard(chatRoomMutex_);
        ChatRoom& room = chatRooms_[roomId];
        room.pulling = false;
        if (room.pendingTimes.empty()) return;
        last = room.pendingTimes.back();
        room.pendingTimes.pop_back();
        latest = room.latestTime;
        if (!(last != 0 && last > latest)) {
            room.pendingTimes.clear();
            return;
        }
    }
    ChatRoomPull(roomId, latest, false);
}

void CClientCore::RetryChatRoomPull(const std::string& roomId) {
    const double now = Now();
    ScopedLock guard(chatRoomMutex_);
    auto it = chatRooms_.find(roomId);
    if (it == chatRooms_.end()) return;  // forgotten meanwhile (a disconnect)
    it->second.pulling = true;
    it->second.lastActivity = now;
}

std::int64_t CClientCore::ChatRoomLatestTime(const std::string& roomId) {
    ScopedLock guard(chatRoomMutex_);
    return chatRooms_[roomId].latestTime;
}

void CClientCore::SetChatRoomLatestTime(const std::string& roomId, std::int64_t time) {
    ScopedLock guard(chatRoomMutex_);
    chatRooms_[roomId].latestTime = time;
}

bool CClientCore::ChatRoomState(const std::string& roomId, ChatRoom& out) {
    ScopedLock guard(chatRoomMutex_);
    auto it = chatRooms_.find(roomId);
    if (it == chatRooms_.end()) return false;
    out = it->second;
    return true;
}

// ---- worker ----

void CClientCore::RunWorkerCycle(double now) {
    if (!connected_.load()) return;
    bool sync;
    {
        std::lock_guard<std::mutex> guard(state_);
        sync = now - lastSyncTime_ > syncPeriodSeconds_;
    }
    if (sync) Synchronise(true, false);

    // Pulls whose answer has gone quiet are sent again from the newest time known for the room.
    std::vector<std::pair<std::string, std::int64_t>> quiet;
    {
        ScopedLock guard(chatRoomMutex_);
        for (const auto& [id, room] : chatRooms_) {
            if (room.pulling && now - room.lastActivity > kChatRoomQuietSeconds) quiet.emplace_back(id, room.latestTime);
        }
    }
    for (const auto& [id, latest] : quiet) {
        std::int64_t stored = 0;
        CStorage::Instance().GetMaxSendTime(4, id.c_str(), stored);
        ChatRoomPull(id, std::max(stored, latest), true);
    }
}

void CClientCore::WorkerMain() {
    std::unique_lock<std::mutex> lock(workerMutex_);
    while (!stopWorker_) {
        lock.unlock();
        RunWorkerCycle(Now());
        lock.lock();
        // A new period ends the wait begun on the old one.
        const int period = workerPeriodMs_;
        workerWake_.wait_for(lock, std::chrono::milliseconds(period),
                             [&] { return stopWorker_ || workerPeriodMs_ != period; });
    }
}

void CClientCore::StopWorker() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(workerMutex_);
        stopWorker_ = true;
        worker = std::move(worker_);
    }
    workerWake_.notify_all();
    if (worker.joinable()) worker.join();
}

bool CClientCore::WorkerRunning() {
    std::lock_guard<std::mutex> guard(workerMutex_);
    return worker_.joinable();
}

// ---- messages, types, listeners ----

void CClientCore::Deliver(CMessageRecord* record, int left) {
    MessageListener* listener;
    {
        std::lock_guard<std::mutex> guard(state_);
        listener = messageListener_;
    }
    if (listener) listener->OnReceived(record, left);
}

void CClientCore::RegisterType(const std::string& objectName, int flags) {
    std::lock_guard<std::mutex> guard(state_);
    registeredTypes_[objectName] = flags;
}

bool CClientCore::RegisteredFlags(const std::string& objectName, int& flags) {
    std::lock_guard<std::mutex> guard(state_);
    auto it = registeredTypes_.find(objectName);
    if (it == registeredTypes_.end()) return false;
    flags = it->second;
    return true;
}

void CClientCore::ClearSyncInFlight() {
    std::lock_guard<std::mutex> guard(state_);
    syncInFlight_ = false;
}

void CClientCore::SetAccountListKnown(bool known) {
    std::lock_guard<std::mutex> guard(state_);
    accountListKnown_ = known;
}

int CClientCore::TypeFlags(const std::string& objectName) {
    std::lock_guard<std::mutex> guard(state_);
    auto it = registeredTypes_.find(objectName);
    return it == registeredTypes_.end() ? 0 : it->second;
}

void CClientCore::SetMessageListener(MessageListener* listener) {
    std::lock_guard<std::mutex> guard(state_);
    messageListener_ = listener;
}

void CClientCore::SetExceptionListener(ExceptionListener* listener) {
    std::lock_guard<std::mutex> guard(state_);
    exceptionListener_ = listener;
}

void CClientCore::SetNaviDataListener(NaviDataListener* listener) {
    std::lock_guard<std::mutex> guard(state_);
    naviDataListener_ = listener;
}

void CClientCore::SetClockOffset(std::int64_t ackDateMillis) {
    std::lock_guard<std::mutex> guard(state_);
    clockOffset_ = nowMillis() - ackDateMillis;
}

std::int64_t CClientCore::ClockOffset() {
    std::lock_guard<std::mutex> guard(state_);
    return clockOffset_;
}

// ---- test seams ----

void CClientCore::SetConnectionPort(IConnectionPort* port) { port_.store(port); }

void CClientCore::SetClock(std::function<double()> nowSeconds) {
    std::lock_guard<std::mutex> guard(state_);
    clock_ = std::move(nowSeconds);
}

void CClientCore::SetWorkerPeriod(int millis) {
    {
        std::lock_guard<std::mutex> guard(workerMutex_);
        workerPeriodMs_ = millis > 0 ? millis : 1000;
    }
    workerWake_.notify_all();
}

void CClientCore::SetSyncPeriod(double seconds) {
    std::lock_guard<std::mutex> guard(state_);
    syncPeriodSeconds_ = seconds > 0 ? seconds : 180.0;
}

void CClientCore::SetRequestObserver(RequestObserver observer) {
    std::lock_guard<std::mutex> guard(state_);
    requestObserver_ = std::move(observer);
}

void CClientCore::SetBatchReadObserver(std::function<void(std::size_t)> observer) {
    std::lock_guard<std::mutex> guard(state_);
    batchReadObserver_ = std::move(observer);
}

void CClientCore::SetBatchStoredObserver(std::function<void(std::size_t)> observer) {
    std::lock_guard<std::mutex> guard(state_);
    batchStoredObserver_ = std::move(observer);
}

void CClientCore::SetUserSwitchObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard<std::mutex> guard(state_);
    userSwitchObserver_ = std::move(observer);
}

void CClientCore::BatchStored(std::size_t messages) {
    std::function<void(std::size_t)> observer;
    {
        std::lock_guard<std::mutex> guard(state_);
        observer = batchStoredObserver_;
    }
    if (observer) observer(messages);
}

}  // namespace Corvane
