// Two-user exchange: sender in this process, receiver in a child process, service in-process.
#include "exchange_scenario.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "failing_vfs.h"
#include "messaging/client_core.h"
#include "messaging/im_api.h"
#include "messaging/net_settings.h"
#include "peers_messaging/messaging_peer.h"

extern char** environ;

namespace pavo_exchange {
namespace {

using Clock = std::chrono::steady_clock;
namespace pm = peers::messaging;
using Corvane::ConnectAckListener;
using Corvane::MessageListener;
using Corvane::PublishAckListener;

constexpr const char* kReceiverPortEnv = "PAVO_EXCHANGE_RECEIVER_NAVI_PORT";
constexpr const char* kReceiverRootEnv = "PAVO_EXCHANGE_RECEIVER_ROOT";
constexpr const char* kFailWritesEnv = "PAVO_EXCHANGE_FAIL_WRITES";  // "<one in N>:<seed>"
constexpr const char* kAppKey = "exchange";

class ConnectAck : public ConnectAckListener {
public:
    void OnConnectAck(int status, const char*) override {
        code = status;
        done = true;
    }
    std::atomic<bool> done{false};
    std::atomic<int> code{0};
};

// Keeps the user connected, as an application does after a drop: a new connect when the core is
// not connected, or when the last connect did not name the user (a connect within two seconds of
// the previous one is folded into it by the connection layer), once that window has passed.
class Reconnector {
public:
    explicit Reconnector(std::string token) : token_(std::move(token)), thread_([this] { Run(); }) {}
    ~Reconnector() { Stop(); }
    // No more connects. The connect listeners stay until this object goes, which must be after the
    // core's reset: a connect still under way reports to its listener until then.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run() {
        auto last = Clock::now() - std::chrono::seconds(10);
        while (!stop_) {
            auto* core = Corvane::CClientCore::Current();
            const bool answered = acks_.empty() || acks_.back()->done;
            const bool accepted = !acks_.empty() && acks_.back()->done && acks_.back()->code == 0;
            const bool up = core && core->Connected() && (accepted || acks_.empty());
            const bool windowPassed = Clock::now() - last > std::chrono::milliseconds(2100);
            if (core && answered && !up && (accepted || acks_.empty() || windowPassed)) {
                acks_.push_back(std::make_unique<ConnectAck>());
                last = Clock::now();
                im_connect(token_.c_str(), acks_.back().get());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string token_;
    std::atomic<bool> stop_{false};
    // Every listener stays alive until the end: a late answer never finds it gone.
    std::deque<std::unique_ptr<ConnectAck>> acks_;
    std::thread thread_;
};

class SendResult : public PublishAckListener {
public:
    void OnComplete(int status, const char* uid, std::int64_t) override {
        std::lock_guard<std::mutex> guard(mutex);
        code = status;
        text = uid ? uid : "";
        done = true;
    }
    std::mutex mutex;
    bool done = false;
    int code = 0;
    std::string text;
};

bool initCore(const std::string& root, std::uint16_t naviPort) {
    const std::string cache = root + "/cache", docs = root + "/docs";
    ::mkdir(cache.c_str(), 0700);
    ::mkdir(docs.c_str(), 0700);
    Corvane::NetSettings s = Corvane::netSettings();
    s.naviHost = "127.0.0.1";
    s.naviPort = naviPort;
    s.selectTimeoutMs = 5;
    s.replaceWaitMs = 0;
    s.unansweredWaitMs = 0;
    s.requestTimeoutSeconds = 5;
    std::copy(pm::default_scramble_table().begin(), pm::default_scramble_table().end(), s.scramble.begin());
    Corvane::setNetSettings(s);
    if (!im_init_client(kAppKey, "com.example.parents", "", cache.c_str(), docs.c_str())) return false;
    Corvane::CClientCore::Instance().SetDeliveryPause(0);
    // A synchronisation whose answer was lost with a dropped line is tried again soon.
    Corvane::CClientCore::Instance().SetSyncPeriod(1.0);
    return true;
}

std::string tempRoot() {
    std::string tmpl = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/pavo-exchange-XXXXXX");
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

std::string contentOf(int i) { return "{\"content\":\"message " + std::to_string(i) + "\"}"; }

// The receiver's report on its standard output: "M <uid>" for every record it is handed, then
// "STORED <rows>", "W <failed writes>" and "END".
class Receiver : public MessageListener {
public:
    void OnReceived(CMessageRecord* m, int) override {
        std::lock_guard<std::mutex> guard(mutex_);
        std::printf("M %s\n", m->messageUId.data ? m->messageUId.data : "");
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

// The receiving processes of one exchange: started, killed and started again, and finished.
class ReceiverSide {
public:
    ReceiverSide(const ExchangeConfig& config, std::uint16_t naviPort, std::string root)
        : config_(config), naviPort_(naviPort), root_(std::move(root)) {}
    ~ReceiverSide() { Kill(); }

    bool Start() {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
        if (::pipe2(fromChild, O_CLOEXEC) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back(std::string(kReceiverPortEnv) + "=" + std::to_string(naviPort_));
        env.push_back(std::string(kReceiverRootEnv) + "=" + root_);
        if (failsWrites(config_.mode)) {
            env.push_back(std::string(kFailWritesEnv) + "=" + std::to_string(config_.failWriteOneIn) + ":" +
                          std::to_string(config_.seed));
        }
        std::vector<char*> envp, argv;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = config_.receiverCommand;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t child = -1;
        const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (spawned != 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            return false;
        }
        pid_ = child;
        input_ = toChild[1];
        const int output = fromChild[0];
        reader_ = std::thread([this, output] { Read(output); });
        return true;
    }

    // SIGKILL, wait for the process, drop its pipes.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        Reap();
    }

    // Tells the receiver how many copies the service holds, and waits for it to end. While it
    // catches up, a delivery the receiver never acknowledged (its store failed) is brought back
    // by dropping its line: the service pushes again what is unacknowledged when it reconnects.
    bool Finish(std::size_t held, pm::MessagingPeer& peer, Clock::time_point deadline, int& status) {
        const std::string line = std::to_string(held) + "\n";
        if (input_ < 0 || ::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
        int stuckRounds = 0;
        std::size_t lastWaiting = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (Clock::now() > deadline) {
                Kill();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::size_t waiting = peer.unacknowledged("bob");
            stuckRounds = waiting > 0 && waiting == lastWaiting ? stuckRounds + 1 : 0;
            lastWaiting = waiting;
            if (stuckRounds >= 20) {  // a second without progress
                peer.drop_user("bob");
                stuckRounds = 0;
            }
        }
        pid_ = -1;
        CloseAndJoin();
        return true;
    }

    // Records handed to a receiver so far (every incarnation).
    std::uint64_t Activity() {
        std::lock_guard<std::mutex> guard(mutex_);
        return activity_;
    }
    // The UIds of the records handed to a receiver so far (every incarnation), each with how
    // many times it was handed over.
    std::map<std::string, int> Delivered() {
        std::lock_guard<std::mutex> guard(mutex_);
        return delivered_;
    }
    bool Ended() {
        std::lock_guard<std::mutex> guard(mutex_);
        return ended_;
    }
    // True once a receiver has been connected (and, in the failing-write run, its failures armed).
    bool WaitUp(Clock::time_point deadline) {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (up_) return true;
            }
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::uint64_t FailedWrites() {
        std::lock_guard<std::mutex> guard(mutex_);
        return failedWrites_;
    }

private:
    void Read(int fd) {
        FILE* in = ::fdopen(fd, "r");
        if (!in) {
            ::close(fd);
            return;
        }
        char line[256];
        while (std::fgets(line, sizeof line, in)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            std::lock_guard<std::mutex> guard(mutex_);
            if (s == "END") ended_ = true;
            if (s == "UP") up_ = true;
            if (s.rfind("W ", 0) == 0) failedWrites_ += std::strtoull(s.c_str() + 2, nullptr, 10);
            if (s.rfind("M ", 0) == 0) {
                ++delivered_[s.substr(2)];
                ++activity_;
            }
        }
        std::fclose(in);
    }
    void Reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        CloseAndJoin();
    }
    void CloseAndJoin() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (reader_.joinable()) reader_.join();
    }

    const ExchangeConfig& config_;
    const std::uint16_t naviPort_;
    const std::string root_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::map<std::string, int> delivered_;
    std::uint64_t activity_ = 0;
    std::uint64_t failedWrites_ = 0;
    bool ended_ = false;
    bool up_ = false;
};

// The receiver's messages from the sender and its synchronisation time, read from its store file
// once it has ended.
bool readStore(const std::string& path, std::vector<Copy>& rows, std::int64_t& syncTime, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        error = "cannot open the receiver's store " + path;
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db,
                                 "SELECT IFNULL(content,''), IFNULL(extra_column5,'') FROM QXT_MESSAGE "
                                 "WHERE target_id='alice' AND category_id=1",
                                 -1, &st, nullptr) == SQLITE_OK;
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(st, 1))});
    }
    ok = ok && rc == SQLITE_DONE;
    sqlite3_finalize(st);
    st = nullptr;
    if (ok) {
        ok = sqlite3_prepare_v2(db, "SELECT IFNULL(MAX(sync_time),0) FROM QXT_SYNC", -1, &st, nullptr) == SQLITE_OK &&
             sqlite3_step(st) == SQLITE_ROW;
        if (ok) syncTime = sqlite3_column_int64(st, 0);
    }
    if (!ok) error = std::string("reading the receiver's store: ") + sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

}  // namespace

const char* modeName(ExchangeMode mode) {
    switch (mode) {
    case ExchangeMode::kDrop: return "drop";
    case ExchangeMode::kPush: return "push";
    case ExchangeMode::kKill: return "kill";
    case ExchangeMode::kFailingWrite: return "failing-write";
    case ExchangeMode::kFailingWriteSync: return "failing-write-sync";
    }
    return "?";
}

bool failsWrites(ExchangeMode mode) {
    return mode == ExchangeMode::kFailingWrite || mode == ExchangeMode::kFailingWriteSync;
}

void compareStored(const std::vector<std::string>& sent, const std::vector<int>& failedBySend,
                   const std::set<std::string>& acked, const std::vector<Copy>& held, const std::vector<Copy>& stored,
                   ExchangeReport& report) {
    std::map<std::string, std::map<std::string, int>> rows;  // content -> uid -> rows
    for (const Copy& r : stored) ++rows[r.content][r.uid];
    std::map<std::string, std::set<std::string>> heldByContent;
    for (const Copy& m : held) heldByContent[m.content].insert(m.uid);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto& copies = heldByContent[sent[i]];
        auto it = rows.find(sent[i]);
        if (it == rows.end()) {
            ++report.missing;
            continue;
        }
        int kept = 0, unacknowledged = 0;
        for (const auto& [uid, n] : it->second) {
            report.otherDuplicates += n - 1;  // one copy stored twice
            if (!copies.count(uid)) {
                ++report.otherDuplicates;  // a row the service never held
                continue;
            }
            ++kept;
            if (!acked.count(uid)) ++unacknowledged;
        }
        for (const std::string& uid : copies) report.missing += it->second.count(uid) ? 0 : 1;
        if (kept > 1) {
            // Each copy beyond the first must be one the sender never saw acknowledged, sent again
            // after a failed attempt.
            const int extra = kept - 1;
            const int failed = i < failedBySend.size() ? failedBySend[i] : 0;
            const int explained = std::min(extra, std::min(unacknowledged, failed));
            report.resends += explained;
            report.otherDuplicates += extra - explained;
        }
        rows.erase(it);
    }
    for (const auto& [content, uids] : rows) {
        for (const auto& [uid, n] : uids) report.otherDuplicates += n;  // never sent
    }
}

bool isReceiver() { return std::getenv(kReceiverPortEnv) != nullptr; }

int runReceiver() {
    const char* port = std::getenv(kReceiverPortEnv);
    const char* root = std::getenv(kReceiverRootEnv);
    if (!port || !root) return 2;
    bool failing = false;
    if (const char* fail = std::getenv(kFailWritesEnv)) {
        char* end = nullptr;
        const unsigned long oneIn = std::strtoul(fail, &end, 10);
        const unsigned long long seed = end && *end == ':' ? std::strtoull(end + 1, nullptr, 10) : 1;
        if (!installFailingVfs(static_cast<std::uint32_t>(oneIn), seed)) return 4;
        failing = true;
    }
    if (!initCore(root, static_cast<std::uint16_t>(std::atoi(port)))) return 3;
    if (failing) {
        // A synchronisation whose answer could not be stored is asked for again soon, so that the
        // store fails under many of them while the sender runs.
        Corvane::CClientCore::Instance().SetWorkerPeriod(10);
        Corvane::CClientCore::Instance().SetSyncPeriod(0.05);
    }
    static Receiver receiver;  // outlives the core's last delivery at exit
    im_set_receive_message_listener(&receiver);
    {
        Reconnector reconnector("tok-bob");
        const auto limit = Clock::now() + std::chrono::seconds(30);
        while (!Corvane::CClientCore::Instance().Connected() && Clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Writes fail only once the store is open: a store that cannot be made is another matter
        // than one that loses writes.
        if (failing) armFailingWrites(true);
        std::printf("UP\n");
        std::fflush(stdout);
        // The parent writes the number of copies the service holds once the sender is done.
        char line[64];
        const long expected = std::fgets(line, sizeof line, stdin) ? std::atol(line) : -1;
        armFailingWrites(false);
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline && im_get_message_count("alice", 1) < expected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A little longer: a duplicate would show now.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Everything stored is handed over before the core goes.
        const auto drained = Clock::now() + std::chrono::seconds(30);
        while (!Corvane::CClientCore::Instance().DeliveriesIdle() && Clock::now() < drained) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reconnector.Stop();
        std::printf("STORED %d\n", im_get_message_count("alice", 1));
        std::printf("W %llu\n", static_cast<unsigned long long>(failedWrites()));
        Corvane::CClientCore::Instance().Reset();
    }
    std::printf("END\n");
    std::fflush(stdout);
    return 0;
}

ExchangeReport runExchange(const ExchangeConfig& config) {
    ExchangeReport report;
    report.sent = config.messages;
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(config.timeoutSeconds);
    const bool push = config.mode != ExchangeMode::kDrop && config.mode != ExchangeMode::kFailingWriteSync;
    pm::PeerSettings settings;
    settings.tokens = {{"tok-alice", "alice"}, {"tok-bob", "bob"}};
    settings.log_packets = false;
    settings.push_direct = push;
    pm::MessagingPeer peer(settings);
    if (!peer.start()) {
        report.error = "peer: " + peer.error();
        return report;
    }
    const std::string receiverRoot = tempRoot(), root = tempRoot();
    // Removed on every way out, once the receiver (declared after it) has ended.
    struct Cleanup {
        std::string dirs;
        ~Cleanup() { std::system(("rm -rf " + dirs).c_str()); }
    } cleanup{"'" + root + "' '" + receiverRoot + "'"};
    if (receiverRoot.empty() || root.empty()) {
        report.error = "temporary directory";
        return report;
    }
    ReceiverSide receiver(config, peer.navi_port(), receiverRoot);
    if (!receiver.Start()) {
        report.error = "spawn failed";
        return report;
    }

    // The sender starts once the receiver is in, so that messages reach it as they are sent.
    if (!receiver.WaitUp(deadline)) {
        report.error = "receiver did not connect";
        return report;
    }

    // Drops only once both users are in.
    pm::SessionFaults faults;
    faults.drop_one_in = config.dropOneIn;
    faults.drop_seed = config.seed;
    peer.set_faults(faults);

    // Kills at random points, each soon after the receiver was handed a message, so that most
    // land while it stores and acknowledges; a receiver started again first catches up with what
    // was sent meanwhile. The kills go on after the sender is done, until all are made.
    std::thread killer;
    if (config.mode == ExchangeMode::kKill) {
        killer = std::thread([&] {
            std::mt19937_64 random(config.seed);
            for (int k = 0; k < config.kills && Clock::now() < deadline; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 90));
                const std::uint64_t seen = receiver.Activity();
                const auto limit = Clock::now() + std::chrono::seconds(2);
                while (receiver.Activity() == seen && Clock::now() < limit) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                receiver.Kill();
                ++report.kills;
                if (!receiver.Start()) break;
            }
        });
    }

    std::set<std::string> acked;
    std::vector<int> failedBySend(static_cast<std::size_t>(std::max(0, config.messages)), 0);
    if (!initCore(root, peer.navi_port())) {
        report.error = "core";
    } else {
        Reconnector reconnector("tok-alice");
        int failedInARow = 0;
        for (int i = 0; i < config.messages && report.error.empty(); ++i) {
            const std::string content = contentOf(i);
            std::int64_t id = -1;
            for (;;) {
                if (Clock::now() > deadline) {
                    report.error = "time-out while sending";
                    break;
                }
                if (!Corvane::CClientCore::Instance().Connected()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                if (id < 0) id = im_save_message("bob", 1, "QX:TxtMsg", nullptr, content.c_str(), "", "", 0, 0);
                auto result = std::make_unique<SendResult>();
                im_send_message("bob", 1, 3, "QX:TxtMsg", content.c_str(), "", "", id, result.get());
                while (true) {
                    {
                        std::lock_guard<std::mutex> guard(result->mutex);
                        if (result->done) break;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                if (result->code == 0) {
                    ++report.acknowledged;
                    acked.insert(result->text);
                    failedInARow = 0;
                    break;
                }
                ++report.failedAttempts;
                ++failedBySend[static_cast<std::size_t>(i)];
                // A core that says it is connected while every send fails at once is stuck: no
                // reconnect would ever come.
                if (++failedInARow == 5000) {
                    report.error = "stuck: the core reports connected, and every send fails at once with " +
                                   std::to_string(result->code) + " (core's code without a session: " +
                                   std::to_string(Corvane::CClientCore::Instance().UnavailableCode()) + ")";
                    break;
                }
            }
        }
        reconnector.Stop();
        Corvane::CClientCore::Instance().Reset();
    }
    if (killer.joinable()) killer.join();
    Corvane::CClientCore::Instance().Reset();
    peer.set_faults({});  // the receiver finishes without drops

    const auto box = peer.mailbox("bob");
    report.held = static_cast<int>(box.size());
    int status = 0;
    if (!receiver.Finish(box.size(), peer, deadline, status) && report.error.empty()) {
        report.error = "receiver did not finish in time";
    }
    report.drops = peer.drops();
    const std::map<std::string, int> delivered = receiver.Delivered();
    report.delivered = static_cast<int>(delivered.size());
    for (const auto& [uid, times] : delivered) {
        report.deliveries += times;
        report.repeatedDeliveries += times - 1;
    }
    report.failedWrites = receiver.FailedWrites();
    if (report.error.empty() && !receiver.Ended()) {
        report.error = "receiver ended early (status " + std::to_string(status) + ")";
    }
    std::set<std::string> held;
    for (const auto& m : box) held.insert(m.msg_id);
    for (const auto& uid : acked) report.unknownAcks += held.count(uid) ? 0 : 1;

    std::vector<Copy> rows;
    std::string storeError;
    if (readStore(receiverRoot + "/docs/" + kAppKey + "/bob/storage", rows, report.syncTime, storeError)) {
        report.stored = static_cast<int>(rows.size());
        std::set<std::string> storedUIds;
        for (const Copy& r : rows) {
            storedUIds.insert(r.uid);
            if (!delivered.count(r.uid)) ++report.undelivered;
        }
        for (const auto& m : box) {
            if (m.data_time <= report.syncTime && !storedUIds.count(m.msg_id)) ++report.missingBeforeSync;
        }
        std::vector<std::string> sent;
        for (int i = 0; i < config.messages; ++i) sent.push_back(contentOf(i));
        std::vector<Copy> copies;
        for (const auto& m : box) copies.push_back({m.content, m.msg_id});
        compareStored(sent, failedBySend, acked, copies, rows, report);
    } else if (report.error.empty()) {
        report.error = storeError;
    }
    report.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // A killed receiver loses what it had stored and not yet handed over; every other run hands
    // over everything it stored.
    const bool allDelivered =
        config.mode == ExchangeMode::kKill || (report.undelivered == 0 && report.delivered == report.stored);
    report.ok = report.error.empty() && report.acknowledged == config.messages && report.missing == 0 &&
                report.missingBeforeSync == 0 && report.otherDuplicates == 0 && report.repeatedDeliveries == 0 &&
                report.unknownAcks == 0 && allDelivered;
    return report;
}

std::string describe(const ExchangeConfig& config, const ExchangeReport& r) {
    std::ostringstream out;
    out << modeName(config.mode) << ": sent " << r.sent << ", acknowledged " << r.acknowledged << " (failed attempts "
        << r.failedAttempts << "), held by the service " << r.held << ", stored " << r.stored << ", missing "
        << r.missing << ", duplicates " << (r.resends + r.otherDuplicates) << " (resends after a lost acknowledgement "
        << r.resends << ", others " << r.otherDuplicates << "), unknown acknowledgements " << r.unknownAcks
        << ", missing at or before the sync time " << r.missingBeforeSync << "; drops " << r.drops << ", kills "
        << r.kills << ", failed writes " << r.failedWrites << "; delivered " << r.delivered << " in "
        << r.deliveries << " deliveries (handed over again: " << r.repeatedDeliveries
        << "; stored, never delivered: " << r.undelivered << "); " << r.seconds << " s\n";
    if (!r.error.empty()) out << "  error: " << r.error << "\n";
    out << "  every message stored exactly once (resends apart)"
        << (config.mode == ExchangeMode::kKill ? "" : " and delivered") << ": " << (r.ok ? "yes" : "NO") << "\n";
    return out.str();
}

}  // namespace pavo_exchange
