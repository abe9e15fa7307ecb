// Shared pieces of the core's tests: a scripted connection port, a listener that records every
// result, temporary directories and a wait-for-condition helper.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "messaging/client_core.h"
#include "messaging/connection_port.h"
#include "messaging/im_api.h"
#include "messaging/storage.h"

namespace pavo_test {

using namespace Corvane;

// Waits until `condition` holds, at most `limit` (5 seconds unless given).
inline bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(5)) {
    // Polls every millisecond. The condition is checked before the deadline, so it is tested at
    // least once, and a condition that turns true just before the deadline still counts.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A connection port whose connects the test answers, on a thread of its own like the real layer.
class ScriptedPort : public IConnectionPort {
public:
    // Joins any thread left by Answer, because destroying a joinable std::thread ends the program.
    ~ScriptedPort() override { Join(); }

    void SetEvents(IConnectionEvents* events) override {
        std::lock_guard<std::mutex> guard(mutex_);
        events_ = events;
    }
    void Start(const ConnectStart& params, std::shared_ptr<IConnectResult> result) override {
        // The one-shot hook is taken out under the lock but run without it, so it can call back
        // into this port (AnswerStart, Status) without deadlocking on the non-recursive mutex. It
        // is cleared, so only this Start runs it.
        std::function<void()> before;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            before = std::move(beforeNextStart_);
            beforeNextStart_ = nullptr;
        }
        if (before) before();
        std::lock_guard<std::mutex> guard(mutex_);
        // Every connect is kept in results_ for AnswerStart, and the newest also becomes result_,
        // the one Answer takes. A connect still unanswered when another starts can then be reached
        // only by its index.
        starts_.push_back(params);
        results_.push_back(result);
        result_ = std::move(result);
        hasConnection_ = true;
    }
    // Only records the reason and clears hasConnection_; the pending result can still be answered.
    void Stop(int reason, std::uint64_t) override {
        std::lock_guard<std::mutex> guard(mutex_);
        stops_.push_back(reason);
        hasConnection_ = false;
    }
    void SetEnvironment(int code) override {
        IConnectionEvents* events;
        bool has;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            environment_.push_back(code);
            events = events_;
            has = hasConnection_;
        }
        // Reports status 30001 on the calling thread, and only when no connection is open. The
        // call is made outside the lock, so the handler can call back into the port.
        if (!has && events) events->OnStatus(30001, "");
    }
    void SetDeviceInfo(const std::string& maker, const std::string& model, const std::string& os,
                       const std::string& network, const std::string& carrier) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // The fields are joined with '|': maker "m", model "x", os "o", network "wifi" and carrier
        // "c" give "m|x|o|wifi|c".
        deviceInfo_ = maker + "|" + model + "|" + os + "|" + network + "|" + carrier;
    }
    bool HasConnection() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return hasConnection_;
    }
    // Requests: completed at once, as the port's default does, or, after RefuseRequestsAtOnce, as
    // the connection layer completes one on a session that is not connected: OnAck(30002) and
    // OnStatus(30002), both on the calling thread.
    void Publish(const std::string&, const std::string&, int, const void*, std::size_t, ICallback* callback) override {
        Request(callback);
    }
    void Query(const std::string&, const std::string&, int, const void*, std::size_t, ICallback* callback) override {
        Request(callback);
    }
    void RefuseRequestsAtOnce() {
        std::lock_guard<std::mutex> guard(mutex_);
        refuseRequests_ = true;
    }
    void Shutdown() override {
        // Joins the answer thread first, so no connect callback from Answer runs after shutdown.
        // Each stored result is reset in place, so results_ keeps its length and AnswerStart on an
        // old index finds null and does nothing.
        Join();
        std::lock_guard<std::mutex> guard(mutex_);
        ++shutdowns_;
        hasConnection_ = false;
        result_ = nullptr;
        for (auto& result : results_) result.reset();
    }

    // Answers the pending connect on a "connection thread": the user id (when given), then the code.
    void Answer(int code, const std::string& userId, const std::string& text = "0") {
        // Joins an earlier answer thread before thread_ is assigned again.
        Join();
        std::shared_ptr<IConnectResult> result;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // The result is moved out, so a second Answer without a new Start finds null and calls
            // nothing.
            result = std::move(result_);
        }
        // OnData comes before OnAck, so the user id arrives before the code. Both run on a thread
        // other than the test's, which the thread ids in Recorder can tell apart.
        thread_ = std::thread([result, code, userId, text] {
            if (!result) return;
            if (!userId.empty()) result->OnData(userId.data(), userId.size());
            result->OnAck(code, text);
        });
        // Joined at once, so both callbacks have finished when Answer returns.
        Join();
    }
    // Answers the connect started `index`-th (from 0), whether or not a later one has started, on
    // a "connection thread": the user id (when given), then the code (when given).
    void AnswerStart(std::size_t index, std::optional<int> code, const std::string& userId,
                     const std::string& text = "0") {
        std::shared_ptr<IConnectResult> result;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // The result is copied, not moved, so the same connect can be answered again. An index
            // past the end leaves it null, and the thread then calls nothing; with no code, only
            // the user id arrives.
            if (index < results_.size()) result = results_[index];
        }
        std::thread([result, code, userId, text] {
            if (!result) return;
            if (!userId.empty()) result->OnData(userId.data(), userId.size());
            if (code) result->OnAck(*code, text);
        }).join();
    }
    // The next Start first runs `before`, as the connection layer's thread may answer the connect
    // before it while a connect starts.
    void BeforeNextStart(std::function<void()> before) {
        std::lock_guard<std::mutex> guard(mutex_);
        // Replaces any hook that has not run yet.
        beforeNextStart_ = std::move(before);
    }
    // A status report of the session, on a "connection thread".
    void Status(int code, const std::string& text) {
        // The events pointer is read under the lock, and the call is made on a fresh thread joined
        // before returning. With no events set, nothing is reported.
        IConnectionEvents* events;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            events = events_;
        }
        std::thread([events, code, text] {
            if (events) events->OnStatus(code, text);
        }).join();
    }
    void Navi(const std::string& xml) {
        IConnectionEvents* events;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            events = events_;
        }
        // Works like Status, but for navigation data.
        std::thread([events, xml] {
            if (events) events->OnNaviData(xml);
        }).join();
    }
    // Sets the flag without a Start or Stop. This changes what HasConnection answers and whether
    // SetEnvironment reports 30001.
    void SetHasConnection(bool has) {
        std::lock_guard<std::mutex> guard(mutex_);
        hasConnection_ = has;
    }

    // These accessors return copies taken under the lock, so a test can read them while connection
    // threads still record.
    std::vector<ConnectStart> starts() {
        std::lock_guard<std::mutex> guard(mutex_);
        return starts_;
    }
    std::vector<int> stops() {
        std::lock_guard<std::mutex> guard(mutex_);
        return stops_;
    }
    std::vector<int> environment() {
        std::lock_guard<std::mutex> guard(mutex_);
        return environment_;
    }
    std::string deviceInfo() {
        std::lock_guard<std::mutex> guard(mutex_);
        return deviceInfo_;
    }
    int shutdowns() {
        std::lock_guard<std::mutex> guard(mutex_);
        return shutdowns_;
    }

private:
    // Must run on a thread other than thread_, since a thread cannot join itself. Answer's
    // callbacks run on thread_, so they must not call Answer or Shutdown.
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    void Request(ICallback* callback) {
        IConnectionEvents* events;
        bool refuse;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            events = events_;
            refuse = refuseRequests_;
        }
        // Without RefuseRequestsAtOnce, the request goes to the base port's Unavailable. After it,
        // the callback's ack comes before the status report.
        if (!refuse) {
            Unavailable(callback);
            return;
        }
        if (callback) callback->OnAck(30002, "net unavailable.");
        if (events) events->OnStatus(30002, "net unavailable");
    }

    mutable std::mutex mutex_;
    IConnectionEvents* events_ = nullptr;
    // The newest connect's result, which Answer takes.
    std::shared_ptr<IConnectResult> result_;
    std::vector<std::shared_ptr<IConnectResult>> results_;  // of every connect started, in order
    // Run and cleared by the next Start.
    std::function<void()> beforeNextStart_;
    bool hasConnection_ = false;
    bool refuseRequests_ = false;
    std::vector<ConnectStart> starts_;
    std::vector<int> stops_;
    std::vector<int> environment_;
    std::string deviceInfo_;
    int shutdowns_ = 0;
    std::thread thread_;
};

// Holds the first thread that reaches it until the test lets it go; any
// thread after that passes.
class OneShotGate {
public:
    // Only the first caller finds armed_ set. It disarms the gate, marks itself held for WaitHeld
    // and blocks until Release; later callers return at once. If Release came first, the first
    // caller passes straight through.
    void Reach() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!armed_) return;
        armed_ = false;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns false when no thread has reached the gate within 10 seconds.
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Release is permanent and can be called more than once, as a test and then its teardown
        // both do.
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = true, held_ = false, released_ = false;
};

// Records the results of every kind of listener.
struct Result {
    std::string op;
    int code = 0;
    std::string text;
    // Tells a null text from an empty one, since text holds "" for both.
    bool hasText = false;
    // The thread that called the listener, so a test can check where a result was delivered.
    std::thread::id thread;
};

class Recorder : public PublishAckListener,
                 public BizAckListener,
                 public ImageListener,
                 public UserInfoListener,
                 public DiscussionInfoListener,
                 public CreateDiscussionListener,
                 public ChatroomInfoListener,
                 public BlacklistInfoListener,
                 public PushSettingListener,
                 public AccountListener,
                 public HistoryMessageListener,
                 public TokenListener,
                 public ConnectAckListener,
                 public ExceptionListener,
                 public NaviDataListener,
                 public MessageListener {
public:
    void OnComplete(int status, const char* data, std::int64_t) override { Add("OnComplete", status, data); }
    // Only this overload passes a value. Add overwrites lastValue on every result, so any later
    // callback sets it back to 0.
    void OnComplete(int status, int value) override { Add("OnComplete", status, nullptr, value); }
    void OnComplete(int status, const char* text) override { Add("OnComplete", status, text); }
    // Progress is not recorded.
    void OnProgress(int) override {}
    void OnSuccess(const char* a, const char*, const char*) override { Add("OnSuccess", 0, a); }
    void OnSuccess(CDiscussionRecord*) override { Add("OnSuccess", 0, nullptr); }
    void OnSuccess(const char* text) override { Add("OnSuccess", 0, text); }
    void OnSuccess(int, CChatroomMemberRecord*, int) override { Add("OnSuccess", 0, nullptr); }
    void OnSuccess(const char* text, int) override { Add("OnSuccess", 0, text); }
    void OnSuccess(CAccountRecord*, int) override { Add("OnSuccess", 0, nullptr); }
    void OnSuccess(CMessageRecord*, int) override { Add("OnSuccess", 0, nullptr); }
    void OnError(int code) override { Add("OnError", code, nullptr); }
    void OnConnectAck(int code, const char* text) override { Add("OnConnectAck", code, text); }
    void OnException(int code, const char* text) override { Add("OnException", code, text); }
    void OnNaviData(const char* xml) override { Add("OnNaviData", 0, xml); }
    // The count of messages still left is recorded as the code.
    void OnReceived(CMessageRecord*, int left) override { Add("OnReceived", left, nullptr); }

    std::vector<Result> results() {
        std::lock_guard<std::mutex> guard(mutex_);
        return results_;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return results_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        results_.clear();
    }
    int lastValue = 0;

private:
    void Add(const char* op, int code, const char* text, int value = 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        lastValue = value;
        // A null text is stored as "" with hasText false.
        results_.push_back({op, code, text ? text : "", text != nullptr, std::this_thread::get_id()});
    }
    std::mutex mutex_;
    std::vector<Result> results_;
};

// Temporary cache and documents directories, and a core that is reset afterwards.
class CoreFixtureBase {
public:
    CoreFixtureBase() {
        // In memory when the system offers it: the stores' syncs then cost nothing.
        std::string tmpl = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/pavo-core-XXXXXX");
        root_ = ::mkdtemp(tmpl.data());
        cache_ = root_ + "/cache";
        docs_ = root_ + "/docs";
        // The paths are single-quoted for the shell, and mkdir -p also makes any missing parent.
        std::system(("mkdir -p '" + cache_ + "' '" + docs_ + "'").c_str());
        // port_ is already constructed here, because members are initialised before the
        // constructor body runs.
        CClientCore::Instance().SetConnectionPort(&port_);
    }
    ~CoreFixtureBase() {
        CClientCore& core = CClientCore::Instance();
        // The core is reset and detached from port_ inside this body. port_ is destroyed only
        // afterwards, so its answer thread is joined last.
        core.Reset();
        core.SetConnectionPort(nullptr);
        core.SetClock(nullptr);
        core.SetRequestObserver(nullptr);
        core.SetBatchReadObserver(nullptr);
        core.SetBatchStoredObserver(nullptr);
        core.SetUserSwitchObserver(nullptr);
        // Hooks and periods on the singleton core are put back to fixed values, so one test's
        // settings do not carry into the next.
        core.SetWorkerPeriod(1000);
        core.SetSyncPeriod(180.0);
        // Storage is closed before its directory is removed.
        CStorage::Instance().Close();
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    CClientCore* Init(const char* appKey = "app1") {
        // Each core started here uses this fixture's own cache and documents directories.
        return im_init_client(appKey, "com.example.parents", "", cache_.c_str(), docs_.c_str());
    }

    std::string root_, cache_, docs_;
    ScriptedPort port_;
};

}  // namespace pavo_test
