// The connection layer: connection records, each with its own thread running navigation, the TCP
// connect, the select loop and the session, with retries after redirects.
#include "messaging/connection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "messaging/core_util.h"
#include "messaging/navigation.h"
#include "messaging/qmtp_session.h"
#include "messaging/socket_handler.h"

namespace Corvane {

namespace {

struct ConnRecord {
    ConnectParams params;
    std::string naviCacheDir;
    std::shared_ptr<SessionRecord> shared = std::make_shared<SessionRecord>();
    std::int64_t startTime = 0;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> cancel{false};  // ends waits and the navigation early
    std::atomic<bool> pingRequested{false};
    std::atomic<bool> done{false};
    std::atomic<int> lastEnvironment{0};
    // The session and its loop are replaced only by the record's thread, under this lock; other
    // threads use the session only while holding it.
    std::mutex sessionMutex;
    std::unique_ptr<SocketHandler> loop;
    std::unique_ptr<CQxSocket> session;
    std::thread thread;

    // The session let go of the record for good: its loop ends, and no retry follows.
    bool Ended() const { return shared->stopLoop.load() && !shared->retryAfterRedirect.load(); }
};

void complete(const SessionResult& r, IConnectionListener* listener) { r.Complete(listener); }

// Bytes of the line not sent yet: in the session's queue, or in the kernel's (a server that reads
// slowly keeps them there). Bytes sent and not yet acknowledged are not waited for: the
// acknowledgement may be delayed, and every stop would wait for it.
bool unsentBytes(CQxSocket& session) {
    if (session.QueuedBytes() > 0) return true;
    int inKernel = 0;
    return ::ioctl(session.Fd(), SIOCOUTQNSD, &inKernel) == 0 && inKernel > 0;
}

// Once the loop has ended, the line stays open while what was queued for it (a stop's DISCONNECT,
// perhaps behind a long message) is still on its way, at most `waitMs` of the clock: the loop goes
// on writing, and reading (and dropping) what comes in. Closing earlier would throw the queue
// away, and closing with unread input resets the line, which drops what the kernel has not sent.
// A line that is lost, not up (or given up for lost by the application) or asked to close (a
// replaced connection) is closed at once.
void finishWriting(SocketHandler& loop, CQxSocket& session, INetClock& clock, int waitMs) {
    constexpr std::int64_t kCycleMs = 10;  // the kernel's sending wakes no poll: look again this often
    const std::int64_t end = clock.NowMillis() + waitMs;
    auto lineUp = [&] { return session.Fd() >= 0 && session.Established() && !session.Lost() && !session.Closing(); };
    while (lineUp() && unsentBytes(session)) {
        const std::int64_t left = end - clock.NowMillis();
        if (left <= 0) break;
        loop.RunCycle(static_cast<int>(std::min(left, kCycleMs)));
    }
}

}  // namespace

struct ConnectionLayer::Impl {
    std::mutex m;
    std::shared_ptr<ConnRecord> current;
    std::vector<std::shared_ptr<ConnRecord>> records;  // every record whose thread is not joined
    std::atomic<IConnectionListener*> listener{nullptr};
    std::uint64_t commands = 0;  // starts, stops and shutdowns so far (under m)
    std::uint64_t lastConnect = 0;  // the highest number of a start or stop taken (under m)
    std::string naviCacheDir;
    std::string deviceInfo;

    void StopLocked(ConnRecord& rec, int reason);
    void Run(std::shared_ptr<ConnRecord> rec);
    void ReapLocked();
    static void Teardown(ConnRecord& rec);
};

void ConnectionLayer::Impl::ReapLocked() {
    for (auto it = records.begin(); it != records.end();) {
        if ((*it)->done.load()) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = records.erase(it);
        } else {
            ++it;
        }
    }
}

void ConnectionLayer::Impl::StopLocked(ConnRecord& rec, int reason) {
    rec.cancel.store(true);  // also for a record that ends by itself: its last wait is cut short
    if (rec.stopping.exchange(true)) return;
    std::lock_guard<std::mutex> lock(rec.sessionMutex);
    if (rec.session) {
        rec.session->Disconnect(reason);
    } else {
        rec.shared->stopLoop.store(true);
    }
    if (rec.loop) rec.loop->Wake();
}

void ConnectionLayer::Impl::Teardown(ConnRecord& rec) {
    std::unique_ptr<CQxSocket> session;
    std::unique_ptr<SocketHandler> loop;
    {
        std::lock_guard<std::mutex> lock(rec.sessionMutex);
        session = std::move(rec.session);
        loop = std::move(rec.loop);
    }
    // The session completes its waiting requests as it goes; no lock is held here.
    if (session) session->Close();
    session.reset();
    loop.reset();
}

void ConnectionLayer::Impl::Run(std::shared_ptr<ConnRecord> rec) {
    const NetSettings settings = netSettings();
    std::shared_ptr<INetClock> clock = netClock();
    SessionRecord& shared = *rec->shared;
    int retries = 0;
    for (;;) {
        if (rec->stopping.load()) break;
        NaviRequest nreq;
        nreq.appKey = rec->params.appKey;
        nreq.token = rec->params.token;
        nreq.cacheDir = rec->naviCacheDir;
        nreq.endpointHost = settings.naviHost;
        nreq.endpointPort = settings.naviPort;
        NaviOutcome nav = naviFetch(nreq, &rec->cancel);
        if (rec->stopping.load()) break;
        if (nav.code != 0) {
            rec->stopping.store(true);  // over: a connect made in answer starts afresh
            shared.ReportConnect(nav.code, "navi:get server info error.", false);
            break;
        }
        if (nav.requested) {
            if (IConnectionListener* l = shared.listener.load()) l->OnNaviData(nav.xml);
        }

        bool opened;
        CQxSocket* session;
        SocketHandler* loop;
        {
            std::lock_guard<std::mutex> lock(rec->sessionMutex);
            rec->loop = std::make_unique<SocketHandler>();
            rec->session = std::make_unique<CQxSocket>(rec->loop.get(), rec->shared);
            session = rec->session.get();
            loop = rec->loop.get();
            session->SetTimeout(settings.connectArmSeconds);
            opened = session->Open(nav.target.host, nav.target.port) == 1;
        }
        if (!opened) {
            rec->stopping.store(true);
            shared.ReportConnect(kCodeConnectNotStarted, "failed to connect server", false);
            break;
        }
        loop->Register(session);
        std::int64_t pingReference = clock->NowSeconds();
        rec->running.store(true);
        loop->RunCycle(0);
        while (!shared.stopLoop.load()) {
            loop->RunCycle(shared.selectTimeoutMs.load());
            std::int64_t now = clock->NowSeconds();
            if (now - pingReference >= settings.pingIntervalSeconds || rec->pingRequested.exchange(false)) {
                session->SendPing();
                pingReference = now;
            }
            session->CheckPing();
            session->CheckConnack();
            session->CheckRequestTimeouts();
        }
        // Let the closing pass run once, then finish writing what is queued (a stop's DISCONNECT).
        loop->RunCycle(0);
        finishWriting(*loop, *session, *clock, settings.closingWriteMs);
        if (rec->stopping.load()) break;
        if (shared.retryAfterRedirect.load()) {
            if (retries++ < settings.maxRedirectRetries) {
                clock->SleepMillis(settings.redirectWaitMs, &rec->cancel);
                Teardown(*rec);
                // The loop may run again before the retry is cleared: the record never looks ended.
                shared.stopLoop.store(false);
                shared.retryAfterRedirect.store(false);
                continue;
            }
            rec->stopping.store(true);
            shared.ReportConnect(kCodeServerUnavailable, "server unavaliable", false);
            break;
        }
        rec->stopping.store(true);
        if (shared.HasPending()) {
            clock->SleepMillis(settings.unansweredWaitMs, &rec->cancel);
            if (rec->lastEnvironment.load() == kEnvBackground) {
                shared.ReportConnect(kCodeConnectFailed, "network unavaliable", false);
            } else {
                shared.ReportConnect(kCodeConnectFailed, "connect failed.", false);
            }
        }
        break;
    }
    Teardown(*rec);
    // A connect still unanswered here was stopped before its answer.
    if (ICallback* c = shared.TakePending()) c->OnAck(kCodeNoConnection, "net unavailable.");
    rec->running.store(false);
    {
        std::lock_guard<std::mutex> lock(m);
        if (current == rec) current.reset();
    }
    rec->done.store(true);
}

// ---- ConnectionLayer ------------------------------------------------------------------------------------

ConnectionLayer::ConnectionLayer() : impl_(std::make_shared<Impl>()) {}

ConnectionLayer::~ConnectionLayer() { Shutdown(); }

void ConnectionLayer::SetListener(IConnectionListener* listener) {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->listener.store(listener);
    for (auto& rec : impl_->records) rec->shared->listener.store(listener);
}

void ConnectionLayer::Start(const ConnectParams& params, ICallback* connectCallback) {
    const NetSettings settings = netSettings();
    std::shared_ptr<INetClock> clock = netClock();
    std::unique_lock<std::mutex> lock(impl_->m);
    if (params.connect < impl_->lastConnect) {
        // A later connect or a stop came first: this one was given up for it on its way here.
        lock.unlock();
        if (connectCallback) connectCallback->OnAck(kCodeNoConnection, "net unavailable.");
        return;
    }
    impl_->lastConnect = params.connect;
    const std::uint64_t command = ++impl_->commands;
    impl_->ReapLocked();
    if (impl_->current && !impl_->current->stopping.load() && impl_->current->Ended()) {
        // Its loop has ended for good (the line was lost, a ping went unanswered): it is not a
        // connection to keep; it is stopped, and ends by itself.
        impl_->StopLocked(*impl_->current, kDisconnectReplaced);
    }
    if (impl_->current && !impl_->current->stopping.load()) {
        // A connect with the same token this soon after the last one is a repeat of it, and is
        // answered as that connect is: with its answer when it has none yet, else with the user
        // its session was accepted for. A connect with another token is not (another user, or a
        // refreshed token of the same one): the connection is replaced as by any later connect.
        ConnRecord& last = *impl_->current;
        if (last.params.token == params.token &&
            clock->NowSeconds() - last.startTime <= settings.duplicateConnectSeconds) {
            SessionRecord::Repeat repeat = last.shared->TakeOverPending(connectCallback);
            if (repeat.pending || !repeat.user.empty()) {
                lock.unlock();
                if (repeat.pending) {
                    // The connect before gave way to this one: it is answered as stopped.
                    if (repeat.replaced) repeat.replaced->OnAck(kCodeNoConnection, "net unavailable.");
                } else if (connectCallback) {
                    connectCallback->OnData(repeat.user.data(), repeat.user.size());
                    connectCallback->OnAck(0, "0");
                }
                return;
            }
            // Answered already, but accepted for nobody (or refused): not a session to keep.
        }
        impl_->StopLocked(*impl_->current, kDisconnectReplaced);
        lock.unlock();
        clock->SleepMillis(settings.replaceWaitMs, nullptr);
        lock.lock();
        impl_->ReapLocked();
        if (impl_->commands != command) {
            // A stop or a later connect came meanwhile, and stands: this connect was stopped
            // before its answer (a connection it made would outlive a sign-out, or replace the
            // later connect's).
            lock.unlock();
            if (connectCallback) connectCallback->OnAck(kCodeNoConnection, "net unavailable.");
            return;
        }
    }
    if (!params.cacheDir.empty()) impl_->naviCacheDir = params.cacheDir;

    auto rec = std::make_shared<ConnRecord>();
    rec->params = params;
    rec->naviCacheDir = impl_->naviCacheDir;
    rec->startTime = clock->NowSeconds();
    SessionRecord& shared = *rec->shared;
    shared.bundleId = params.bundleId;
    shared.deviceToken = params.deviceToken;
    shared.appKey = params.appKey;
    shared.token = params.token;
    shared.deviceInfo = impl_->deviceInfo;
    shared.naviCacheFile = naviCachePath(rec->naviCacheDir);
    shared.selectTimeoutMs.store(settings.selectTimeoutMs);
    shared.listener.store(impl_->listener.load());
    shared.SetPending(connectCallback);
    try {
        // The thread shares the layer's state, so that a record that outlives a Shutdown called
        // from its own thread still finds it.
        std::shared_ptr<Impl> impl = impl_;
        rec->thread = std::thread([impl, rec] { impl->Run(rec); });
    } catch (const std::system_error&) {
        shared.TakePending();
        lock.unlock();
        if (connectCallback) connectCallback->OnAck(kCodeConnectNotStarted, "failed to connect server");
        return;
    }
    impl_->current = rec;
    impl_->records.push_back(rec);
}

void ConnectionLayer::Stop(int reason, std::uint64_t connect) {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->lastConnect = std::max(impl_->lastConnect, connect);
    ++impl_->commands;
    if (impl_->current) impl_->StopLocked(*impl_->current, reason);
}

namespace {
template <typename Send>
void request(ConnectionLayer::Impl& impl, std::mutex& m, std::shared_ptr<ConnRecord>& current,
             IConnectionListener* listener, ICallback* callback, Send send) {
    std::shared_ptr<ConnRecord> rec;
    {
        std::lock_guard<std::mutex> lock(m);
        rec = current;
    }
    (void)impl;
    SessionResult r;
    if (!rec) {
        r.callback = callback;
        r.code = kCodeNoConnection;
        r.statusToo = true;
        complete(r, listener);
        return;
    }
    if (rec->stopping.load()) {
        r.callback = callback;
        r.code = kCodeNoConnection;
        complete(r, listener);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(rec->sessionMutex);
        if (rec->session) {
            r = send(*rec->session);
        } else {
            r.callback = callback;
            r.code = kCodeConnectFailed;
            r.text = "net unavailable.";
            r.statusToo = true;
            r.statusText = "net unavailable";
        }
    }
    complete(r, listener);
}
}  // namespace

void ConnectionLayer::Publish(const std::string& topic, const std::string& targetId, int qos, const void* payload,
                              std::size_t length, ICallback* callback) {
    request(*impl_, impl_->m, impl_->current, impl_->listener.load(), callback, [&](CQxSocket& s) {
        return s.Publish(topic, targetId, qos, payload, length, callback);
    });
}

void ConnectionLayer::Query(const std::string& topic, const std::string& targetId, int qos, const void* payload,
                            std::size_t length, ICallback* callback) {
    request(*impl_, impl_->m, impl_->current, impl_->listener.load(), callback, [&](CQxSocket& s) {
        return s.Query(topic, targetId, qos, payload, length, callback);
    });
}

void ConnectionLayer::SetEnvironment(int code) {
    std::shared_ptr<ConnRecord> rec;
    {
        std::lock_guard<std::mutex> lock(impl_->m);
        rec = impl_->current;
    }
    if (!rec) {
        if (IConnectionListener* l = impl_->listener.load()) l->OnStatus(kCodeNoConnection, "");
        return;
    }
    rec->lastEnvironment.store(code);
    if (rec->stopping.load()) return;
    std::lock_guard<std::mutex> lock(rec->sessionMutex);
    switch (code) {
    case kEnvBackgroundTimeOver:
        if (rec->session) rec->session->Disconnect(kDisconnectNormal);
        else rec->shared->stopLoop.store(true);
        break;
    case kEnvPingNow:
        rec->pingRequested.store(true);
        if (rec->loop) rec->loop->Wake();
        break;
    case kEnvNetworkLost:
        if (rec->session) rec->session->MarkNetworkLost();
        break;
    default:
        break;
    }
}

std::string connectionDeviceDescription(const std::string& maker, const std::string& model,
                                        const std::string& osVersion, const std::string& network,
                                        const std::string& carrier) {
    std::string d = maker + "|" + model + "|" + osVersion + "|" + network + "|" + carrier;
    for (char& c : d) {
        if (c == '-') c = '_';
    }
    return d;
}

void ConnectionLayer::SetDeviceInfo(const std::string& maker, const std::string& model, const std::string& osVersion,
                                    const std::string& network, const std::string& carrier) {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->deviceInfo = connectionDeviceDescription(maker, model, osVersion, network, carrier);
}

std::string ConnectionLayer::DeviceInfo() const {
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->deviceInfo;
}

bool ConnectionLayer::Connected() const {
    std::shared_ptr<ConnRecord> rec;
    {
        std::lock_guard<std::mutex> lock(impl_->m);
        rec = impl_->current;
    }
    if (!rec) return false;
    std::lock_guard<std::mutex> lock(rec->sessionMutex);
    return rec->session && rec->session->Connected();
}

bool ConnectionLayer::HasConnection() const {
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->current && !impl_->current->stopping.load() && !impl_->current->Ended();
}

void ConnectionLayer::Shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(impl_->m);
        ++impl_->commands;
        for (auto& rec : impl_->records) {
            impl_->StopLocked(*rec, kDisconnectNormal);
            // Taken out under the lock: a start that reaps the ended records meanwhile (after its
            // wait) finds nothing more to join, and no thread is joined twice.
            if (rec->thread.joinable()) threads.push_back(std::move(rec->thread));
        }
    }
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // called from a listener on this record's own thread
        } else {
            thread.join();
        }
    }
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->records.clear();
    impl_->current.reset();
}

}  // namespace Corvane
