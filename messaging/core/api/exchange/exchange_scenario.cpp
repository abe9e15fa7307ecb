// Two-user exchange: sender in this process, receiver in a child process, service in-process.
#include "exchange_scenario.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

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

constexpr const char* kReceiverEnv = "PAVO_EXCHANGE_RECEIVER_NAVI_PORT";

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
    ~Reconnector() {
        stop_ = true;
        thread_.join();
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
    if (!im_init_client("exchange", "com.example.parents", "", cache.c_str(), docs.c_str())) return false;
    Corvane::CClientCore::Instance().SetDeliveryPause(0);
    // A synchronisation whose answer was lost with a dropped line is tried again soon.
    Corvane::CClientCore::Instance().SetSyncPeriod(1.0);
    return true;
}

std::string tempRoot() {
    std::string tmpl = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/pavo-exchange-XXXXXX");
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// The receiver's report, one line per delivered record: "M <uid>", then "END".
class Receiver : public MessageListener {
public:
    void OnReceived(CMessageRecord* m, int) override {
        std::lock_guard<std::mutex> guard(mutex_);
        std::string uid = m->messageUId.data ? m->messageUId.data : "";
        std::printf("M %s\n", uid.c_str());
        std::fflush(stdout);
        ++count_[uid];
    }
    std::size_t distinct() {
        std::lock_guard<std::mutex> guard(mutex_);
        return count_.size();
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> count_;
};

}  // namespace

bool isReceiver() { return std::getenv(kReceiverEnv) != nullptr; }

int runReceiver() {
    const char* port = std::getenv(kReceiverEnv);
    if (!port) return 2;
    const std::string root = tempRoot();
    if (root.empty() || !initCore(root, static_cast<std::uint16_t>(std::atoi(port)))) return 3;
    static Receiver receiver;  // outlives the core's last delivery at exit
    im_set_receive_message_listener(&receiver);
    {
        Reconnector reconnector("tok-bob");
        // The parent writes the number of messages the service holds once the sender is done.
        long expected = -1;
        std::thread reader([&] {
            char line[64];
            if (std::fgets(line, sizeof line, stdin)) expected = std::atol(line);
        });
        reader.join();
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline && static_cast<long>(receiver.distinct()) < expected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A little longer: a duplicate would show now.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("STORED %d\n", im_get_message_count("alice", 1));
    Corvane::CClientCore::Instance().Reset();
    std::printf("END\n");
    std::fflush(stdout);
    std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}

ExchangeReport runExchange(const ExchangeConfig& config) {
    ExchangeReport report;
    const auto started = Clock::now();
    pm::PeerSettings settings;
    settings.tokens = {{"tok-alice", "alice"}, {"tok-bob", "bob"}};
    settings.log_packets = false;
    pm::MessagingPeer peer(settings);
    if (!peer.start()) {
        report.error = "peer: " + peer.error();
        return report;
    }

    // The receiver, with a pipe each way.
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        report.error = "pipe";
        return report;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kReceiverEnv) + "=" + std::to_string(peer.navi_port()));
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = config.receiverCommand;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        report.error = "spawn failed";
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return report;
    }
    std::mutex linesMutex;
    std::map<std::string, int> seen;
    bool ended = false;
    std::thread reader([&] {
        FILE* in = ::fdopen(fromChild[0], "r");
        char line[256];
        while (in && std::fgets(line, sizeof line, in)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            std::lock_guard<std::mutex> guard(linesMutex);
            if (s == "END") ended = true;
            if (s.rfind("STORED ", 0) == 0) report.receiverStored = std::atoi(s.c_str() + 7);
            if (s.rfind("M ", 0) == 0) ++seen[s.substr(2)];
        }
        if (in) std::fclose(in);
    });

    // Drops only once both users are in.
    pm::SessionFaults faults;
    faults.drop_one_in = config.dropOneIn;
    faults.drop_seed = config.seed;
    peer.set_faults(faults);

    const std::string root = tempRoot();
    std::set<std::string> acked;
    if (root.empty() || !initCore(root, peer.navi_port())) {
        report.error = "core";
    } else {
        Reconnector reconnector("tok-alice");
        const auto deadline = started + std::chrono::seconds(config.timeoutSeconds);
        for (int i = 0; i < config.messages && report.error.empty(); ++i) {
            const std::string content = "{\"content\":\"message " + std::to_string(i) + "\"}";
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
                    break;
                }
                ++report.failedAttempts;
            }
        }
    }
    Corvane::CClientCore::Instance().Reset();
    peer.set_faults({});  // the receiver finishes without drops

    const auto box = peer.mailbox("bob");
    report.stored = static_cast<int>(box.size());
    const std::string count = std::to_string(box.size()) + "\n";
    (void)!::write(toChild[1], count.data(), count.size());
    ::close(toChild[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    reader.join();
    report.drops = peer.drops();
    std::set<std::string> held;
    for (const auto& m : box) held.insert(m.msg_id);
    {
        std::lock_guard<std::mutex> guard(linesMutex);
        for (const auto& [uid, n] : seen) {
            if (n > 1) report.duplicates += n - 1;
        }
        report.delivered = static_cast<int>(seen.size());
        for (const auto& uid : held) report.missing += seen.count(uid) ? 0 : 1;
        if (!ended && report.error.empty()) report.error = "receiver ended early (status " + std::to_string(status) + ")";
    }
    for (const auto& uid : acked) report.unknownAcks += held.count(uid) ? 0 : 1;
    std::system(("rm -rf '" + root + "'").c_str());
    report.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    report.ok = report.error.empty() && report.missing == 0 && report.duplicates == 0 && report.unknownAcks == 0 &&
                report.acknowledged == config.messages && report.delivered == report.stored &&
                report.receiverStored == report.stored;
    return report;
}

}  // namespace pavo_exchange
