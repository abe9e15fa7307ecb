// im_receive [messages] [rounds] [--smoke]: a user connects with messages waiting at the messaging peer
// (5,000 by default) and the core catches up; against a raw one-transaction INSERT of the same
// rows into a store of the same schema, in the same round.
//
// Two ways of catching up are timed, from the session's acceptance to the last message stored,
// acknowledged and handed to the listener (no pause between deliveries):
//   push: the peer pushes every waiting message as it would to an online user; the core stores
//         what each read of the socket brought in one transaction and acknowledges it after the
//         commit. The goal: at most twice the raw insert, and no reconnect.
//   sync: the peer announces nothing; the core's synchronisation after connecting pulls all
//         messages in one answer, stored in one transaction.
// Each round runs raw, push and sync, in that order in even rounds and the other way round in odd
// ones; the figures are medians over the rounds, with their spread. A run counts only when every
// message was stored exactly once and delivered, and, for push, acknowledged on the one
// connection; otherwise the bench fails. A short run (--smoke) catches up 200 messages in two
// rounds and judges no goal.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_harness.h"
#include "messaging/client_core.h"
#include "messaging/im_api.h"
#include "messaging/net_settings.h"
#include "messaging/storage.h"
#include "peers_messaging/messaging_peer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace pm = peers::messaging;

struct Counter : Corvane::MessageListener {
    explicit Counter(int expected) : expected(expected) {}
    void OnReceived(CMessageRecord*, int) override {
        lastAt.store(Clock::now().time_since_epoch().count());
        if (++count == expected) Wake();
    }
    // Wakes the bench's waiting thread, which sleeps without polling (its own processor time
    // would count as the core's).
    void Wake() {
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
    }
    template <typename Done>
    void WaitUntil(Done done, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_until(lock, deadline, done);
    }
    const int expected;
    std::atomic<int> count{0};
    std::atomic<Clock::rep> lastAt{0};
    std::mutex mutex;
    std::condition_variable changed;
};

double processCpuSeconds();

struct Ack : Corvane::ConnectAckListener {
    void OnConnectAck(int status, const char*) override {
        cpu.store(processCpuSeconds());
        at.store(Clock::now().time_since_epoch().count());
        code = status;
        done = true;
    }
    std::atomic<Clock::rep> at{0};
    std::atomic<double> cpu{0};
    std::atomic<bool> done{false};
    std::atomic<int> code{0};
};

double secondsBetween(Clock::rep from, Clock::rep to) {
    return std::chrono::duration<double>(Clock::duration(to - from)).count();
}

std::string tempDir() {
    std::string t = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/im-receive-XXXXXX");
    return ::mkdtemp(t.data()) ? t : std::string();
}

std::vector<pm::PeerMessage> messagesFor(int n) {
    std::vector<pm::PeerMessage> out;
    for (int i = 0; i < n; ++i) {
        pm::PeerMessage m;
        m.from = "bob";
        m.classname = "QX:TxtMsg";
        m.content = "{\"content\":\"message " + std::to_string(i) + " of the backlog\"}";
        out.push_back(m);
    }
    return out;
}

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The same rows through one prepared INSERT in one transaction, into a fresh file with the
// store's own tables and indexes.
struct Cost {
    double seconds = -1;     // wall clock
    double cpuSeconds = -1;  // processor time
};

Cost rawInsert(const std::string& dir, const std::vector<pm::PeerMessage>& rows) {
    sqlite3* db = nullptr;
    const std::string path = dir + "/raw.db";
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return {};
    for (const auto& [table, sql] : Corvane::StoreScripts::GetCreateScripts(Corvane::kStoreVersion, true)) {
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO QXT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,message_direction,"
                       "read_status,send_status,receive_time,send_time,extra_column1,extra_column4,extra_column6,"
                       "extra_column5) VALUES(?,?,?,?,?,1,0,30,?,?,0,NULL,NULL,?)",
                       -1, &st, nullptr);
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const auto& m : rows) {
        sqlite3_bind_text(st, 1, m.from.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, m.type);
        sqlite3_bind_text(st, 3, m.classname.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, m.from.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, m.content.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 6, m.data_time);
        sqlite3_bind_int64(st, 7, m.data_time);
        sqlite3_bind_text(st, 8, m.msg_id.c_str(), -1, SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_finalize(st);
    Cost cost;
    cost.cpuSeconds = threadCpuSeconds() - cpuStart;
    cost.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_close(db);
    return ok ? cost : Cost{};
}

// A catch-up: wall clock from the acceptance to the last message stored, acknowledged and
// delivered; processor time of the core's process meanwhile.
struct Run : Cost {
    std::string failure;  // empty: the run counts
};

// Rows of the user's conversation with the sender, and their distinct UIds.
void storedRows(int& rows, int& distinct) {
    rows = distinct = 0;
    sqlite3* db = nullptr;
    const std::string path = Corvane::CStorage::Instance().Path();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The core may still be writing (its synchronisation after connecting): wait for it, as
        // its own store does, rather than read nothing.
        sqlite3_busy_timeout(db, Corvane::kBusyTimeoutMs);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*), COUNT(DISTINCT extra_column5) FROM QXT_MESSAGE WHERE target_id='bob'",
                               -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            rows = sqlite3_column_int(st, 0);
            distinct = sqlite3_column_int(st, 1);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

// The peer runs in a process of its own, as a server would: the core's process then holds only
// the client's work. The child prints "READY <navigation port>", then, for pushes, "ACKED <steady
// clock ns>" once every push is acknowledged; given "END" on its input it prints "STATS
// <connections> <unacknowledged>" and ends.
constexpr const char* kPeerEnv = "PAVO_IM_RECEIVE_PEER";  // "<messages>:<push 0|1>"

int runPeer(const char* request) {
    char* end = nullptr;
    const int n = static_cast<int>(std::strtol(request, &end, 10));
    const bool push = end && *end == ':' && end[1] == '1';
    pm::PeerSettings settings;
    settings.tokens = {{"tok-alice", "alice"}};
    settings.log_packets = false;
    settings.push_direct = push;
    pm::MessagingPeer peer(settings);
    if (!peer.start()) return 3;
    for (const auto& m : messagesFor(n)) peer.deliver("alice", m);
    std::printf("READY %u\n", peer.navi_port());
    std::fflush(stdout);
    std::atomic<bool> stop{false};
    std::thread watch([&] {
        if (!push) return;
        while (!stop && peer.unacknowledged("alice") != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (stop) return;
        std::printf("ACKED %lld\n", static_cast<long long>(Clock::now().time_since_epoch().count()));
        std::fflush(stdout);
    });
    char line[64];
    while (std::fgets(line, sizeof line, stdin) && std::string(line).rfind("END", 0) != 0) {
    }
    stop = true;
    watch.join();
    std::printf("STATS %llu %zu\n", static_cast<unsigned long long>(peer.session_connections()),
                peer.unacknowledged("alice"));
    std::fflush(stdout);
    peer.stop();
    return 0;
}

// The peer's process, with a pipe each way.
class PeerProcess {
public:
    ~PeerProcess() {
        if (in_) std::fclose(in_);
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool Start(const std::string& self, int messages, bool push) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back(std::string(kPeerEnv) + "=" + std::to_string(messages) + ":" + (push ? "1" : "0"));
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = self;
        char* argv[] = {program.data(), nullptr};
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        out_ = toChild[1];
        in_ = ::fdopen(fromChild[0], "r");
        return spawned == 0 && in_;
    }
    // The next line of the peer, without its end.
    std::string Line() {
        char line[128];
        if (!std::fgets(line, sizeof line, in_)) return {};
        std::string s(line);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    void Send(const std::string& text) { (void)!::write(out_, text.data(), text.size()); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    FILE* in_ = nullptr;
};

// One catch-up of `n` messages by a fresh core with a fresh store against a fresh peer.
Run catchUp(const std::string& self, const std::string& dir, int n, bool push) {
    Run run;
    PeerProcess peer;
    if (!peer.Start(self, n, push)) {
        run.failure = "peer process";
        return run;
    }
    const std::string ready = peer.Line();
    if (ready.rfind("READY ", 0) != 0) {
        run.failure = "peer: " + ready;
        return run;
    }
    Corvane::NetSettings s = Corvane::netSettings();
    s.naviHost = "127.0.0.1";
    s.naviPort = std::atoi(ready.c_str() + 6);
    s.selectTimeoutMs = 5;
    std::copy(pm::default_scramble_table().begin(), pm::default_scramble_table().end(), s.scramble.begin());
    Corvane::setNetSettings(s);
    const std::string cache = dir + "/cache", docs = dir + "/docs";
    ::mkdir(cache.c_str(), 0700);
    ::mkdir(docs.c_str(), 0700);
    if (!im_init_client("bench", "com.example.parents", "", cache.c_str(), docs.c_str())) {
        run.failure = "core";
        return run;
    }
    Corvane::CClientCore::Instance().SetDeliveryPause(0);
    static Counter* counter = nullptr;  // the core may deliver until its reset: never freed
    counter = new Counter(n);
    im_set_receive_message_listener(counter);
    Ack ack;
    im_connect("tok-alice", &ack);
    // The peer's report of the last acknowledgement, read while the core catches up.
    std::atomic<Clock::rep> ackedAt{0};
    std::thread reader([&] {
        if (!push) return;
        const std::string line = peer.Line();
        if (line.rfind("ACKED ", 0) == 0) ackedAt = std::atoll(line.c_str() + 6);
        counter->Wake();
    });
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    // Both ends are stamped where they happen; this thread sleeps until both are in.
    counter->WaitUntil([&] { return counter->count >= n && (!push || ackedAt.load() != 0); }, deadline);
    const double cpuEnd = processCpuSeconds();
    const Clock::rep end = std::max(counter->lastAt.load(), ackedAt.load());
    const int delivered = counter->count;
    int rows = 0, distinct = 0;
    storedRows(rows, distinct);
    Corvane::CClientCore::Instance().Reset();
    Corvane::CStorage::Instance().Close();
    peer.Send("END\n");
    reader.join();
    const std::string stats = peer.Line();
    unsigned long long connections = 0;
    std::size_t waiting = 0;
    if (std::sscanf(stats.c_str(), "STATS %llu %zu", &connections, &waiting) != 2) run.failure = "peer: " + stats;

    if (!run.failure.empty()) {
    } else if (!ack.done || ack.code != 0) {
        run.failure = "not accepted";
    } else if (delivered != n) {
        run.failure = "delivered " + std::to_string(delivered) + " of " + std::to_string(n);
    } else if (rows != n || distinct != n) {
        run.failure = "stored " + std::to_string(rows) + " rows, " + std::to_string(distinct) + " distinct";
    } else if (push && waiting != 0) {
        run.failure = std::to_string(waiting) + " unacknowledged";
    } else if (connections != 1) {
        run.failure = std::to_string(connections) + " connections (a reconnect)";
    }
    if (run.failure.empty()) {
        run.seconds = secondsBetween(ack.at.load(), end);
        run.cpuSeconds = cpuEnd - ack.cpu.load();
    }
    return run;
}

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        if (v.empty()) return 0;
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    double low() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double high() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

}  // namespace

int main(int argc, char** argv) {
    if (const char* request = std::getenv(kPeerEnv)) return runPeer(request);
    const bool smoke = bench::shortRunFrom(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : smoke ? 200 : 5000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : smoke ? bench::kShortRunRounds : 7;
    char self[4096];
    const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLength <= 0) return 2;
    const std::string program(self, static_cast<std::size_t>(selfLength));
    // The raw insert's rows carry UIds and times as the peer gives them.
    std::vector<pm::PeerMessage> rows = messagesFor(n);
    for (int i = 0; i < n; ++i) {
        rows[static_cast<std::size_t>(i)].msg_id = "PAVO-" + std::to_string(i + 1);
        rows[static_cast<std::size_t>(i)].data_time = 1700000000000LL + i;
    }
    Figures raw, push, sync, pushRatio, syncRatio, rawCpu, pushCpu, pushCpuRatio;
    std::string failure;
    std::printf("im_receive: catching up %d waiting messages, %d rounds (stores under %s; the peer in a process "
                "of its own)\n",
                n, rounds, ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    for (int round = 0; round < rounds && failure.empty(); ++round) {
        Cost r;
        Run p, s;
        auto inTempDir = [](const std::function<void(const std::string&)>& work) {
            const std::string dir = tempDir();
            work(dir);
            std::system(("rm -rf '" + dir + "'").c_str());
        };
        auto runRaw = [&] { inTempDir([&](const std::string& dir) { r = rawInsert(dir, rows); }); };
        auto runPush = [&] { inTempDir([&](const std::string& dir) { p = catchUp(program, dir, n, true); }); };
        auto runSync = [&] { inTempDir([&](const std::string& dir) { s = catchUp(program, dir, n, false); }); };
        if (round % 2 == 0) {
            runRaw();
            runPush();
            runSync();
        } else {
            runSync();
            runPush();
            runRaw();
        }
        if (r.seconds <= 0) failure = "raw insert failed";
        else if (!p.failure.empty()) failure = "push: " + p.failure;
        else if (!s.failure.empty()) failure = "sync: " + s.failure;
        if (!failure.empty()) break;
        raw.add(r.seconds * 1000);
        rawCpu.add(r.cpuSeconds * 1000);
        push.add(p.seconds * 1000);
        pushCpu.add(p.cpuSeconds * 1000);
        sync.add(s.seconds * 1000);
        pushRatio.add(p.seconds / r.seconds);
        pushCpuRatio.add(p.cpuSeconds / r.cpuSeconds);
        syncRatio.add(s.seconds / r.seconds);
        std::printf("  round %d (%s first): raw %6.2f ms (cpu %6.2f), push %7.2f ms (%.2fx; cpu %7.2f ms, %.2fx), "
                    "sync %7.2f ms (%.2fx)\n",
                    round + 1, round % 2 == 0 ? "raw" : "sync", r.seconds * 1000, r.cpuSeconds * 1000,
                    p.seconds * 1000, p.seconds / r.seconds, p.cpuSeconds * 1000, p.cpuSeconds / r.cpuSeconds,
                    s.seconds * 1000, s.seconds / r.seconds);
        std::fflush(stdout);
    }
    if (!failure.empty()) {
        std::printf("FAILED: %s\n", failure.c_str());
        return 1;
    }
    auto line = [](const char* what, const Figures& f, const char* unit) {
        std::printf("  %-34s %8.2f %-3s (%.2f-%.2f)\n", what, f.median(), unit, f.low(), f.high());
    };
    std::printf("medians over %d rounds (spread low-high); every run stored all %d messages once, push on one "
                "connection:\n",
                rounds, n);
    line("raw one-transaction INSERT", raw, "ms");
    line("  processor time", rawCpu, "ms");
    line("push catch-up", push, "ms");
    line("  processor time of the core", pushCpu, "ms");
    line("sync catch-up", sync, "ms");
    line("ratio push / raw", pushRatio, "");
    line("ratio push / raw, processor time", pushCpuRatio, "");
    line("ratio sync / raw", syncRatio, "");
    if (smoke) {
        std::printf("goal: push catch-up at most 2x the raw insert: not judged in a short run\n");
        return 0;
    }
    std::printf("goal: push catch-up at most 2x the raw insert, no reconnect: %s (wall clock), %s (processor time)\n",
                pushRatio.median() <= 2.0 ? "met" : "NOT met", pushCpuRatio.median() <= 2.0 ? "met" : "NOT met");
    return 0;
}
