// The facade's unit-test fixture: a facade over the recording stand-in of
// the core, on virtual time, with its own home folder, user defaults,
// notification centre, reachability and configuration.
#pragma once

#include "fake_core.h"
#include "listeners.h"

#include "qx/im_client.h"

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>
#include <pavo/foundation/VirtualClock.h>

#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qx::test {

using testing::FakeCore;

// Counts events from any thread; wait() blocks until enough arrived.
class Latch {
public:
    void hit() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        cv_.notify_all();
    }
    bool wait(int n = 1) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= n; });
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

// Records what the facade reports and on which thread.
struct StatusRecorder : QXConnectionStatusChangeDelegate {
    void onConnectionStatusChanged(std::int64_t status) override {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::int64_t> seen() const {
        std::lock_guard lock(mutex);
        return statuses;
    }
    mutable std::mutex mutex;
    std::vector<std::int64_t> statuses;
    std::vector<std::thread::id> threads;
};

struct FakeReachability : QXReachability {
    int currentReachabilityStatus() const override { return status.load(); }
    std::atomic<int> status{1};
};

class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeCore::instance().reset();
        ASSERT_TRUE(home_.isValid());
        pavo::AppPaths::setHome(home_.path());
        defaults_ = std::make_shared<pavo::UserDefaults>(home_.path() + QStringLiteral("/defaults.plist"));
        QXIMClientEnvironment env;
        env.defaults = defaults_;
        env.center = &center_;
        env.makeReachability = [r = reachability_] { return r; };
        env.localConfiguration = &config_;
        env.naviDataManager = &navi_;
        env.bundleIdentifier = QStringLiteral("org.pavonest.test");
        client_ = QXIMClient::create(env);
        client_->setQXConnectionStatusChangeDelegate(status_);
    }
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone(5000);
        pavo::MainQueue::drain();
        client_.reset();
        FakeCore::instance().discardPending();
        pavo::AppPaths::setHome(QString());
    }

    FakeCore& fake() { return FakeCore::instance(); }
    // The main thread's turn: what the adapters posted runs now.
    void drain() { pavo::MainQueue::drain(); }
    // Lets everything queued on the global queue run.
    void settleGlobal() { QThreadPool::globalInstance()->waitForDone(5000); }
    void advance(double seconds) {
        clock_->advance(seconds);
        drain();
    }

    // Acknowledges the newest connect on the core's thread.
    void ack(int code, const char* userId = "user-1") {
        auto call = fake().last("im_connect");
        ASSERT_TRUE(call);
        fake().onConnectionThread([&] { call->as<Corvane::ConnectAckListener>()->OnConnectAck(code, userId); });
        drain();
    }
    // A connection event from the core's thread.
    void event(int code) {
        auto* listener = fake().statusListener();
        ASSERT_NE(listener, nullptr);
        fake().onConnectionThread([&] { listener->OnException(code, ""); });
        drain();
    }
    // Connects with `token` and has the core accept it.
    void connected(const char* token = "token-a") {
        client_->init(QStringLiteral("app-key"));
        client_->setQXConnectionStatusChangeDelegate(status_);
        client_->connectWithToken(QString::fromUtf8(token), nullptr, nullptr, nullptr);
        ack(0);
        settleGlobal();
        ASSERT_EQ(client_->getConnectionStatus(), 0);
    }
    // Runs the delayed connect of a reconnect (0.1 s, then the reconnect queue).
    bool reconnectReachesCore(std::size_t connects) {
        advance(0.1);
        return fake().waitFor("im_connect", connects);
    }
    void post(const QString& name, const QVariant& object = QVariant()) { center_.post(name, object); }

    QTemporaryDir home_;
    pavo::ScopedVirtualClock clock_;
    std::shared_ptr<pavo::UserDefaults> defaults_;
    pavo::NotificationCenter center_;
    std::shared_ptr<FakeReachability> reachability_ = std::make_shared<FakeReachability>();
    QXLocalConfiguration config_;
    QXNaviDataManager navi_{std::make_shared<pavo::UserDefaults>(QString())};
    std::shared_ptr<StatusRecorder> status_ = std::make_shared<StatusRecorder>();
    std::shared_ptr<QXIMClient> client_;
};

}  // namespace qx::test
