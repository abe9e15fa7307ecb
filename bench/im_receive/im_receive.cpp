// im_receive [messages]: a user connects with 1,000 messages waiting at the messaging peer; the
// core pulls them in one synchronisation answer, stores them in one transaction and hands them to
// the message listener (no pause between deliveries).
// Timed from the session's acceptance (when the core starts the pull) to the last delivery,
// against a raw prepared INSERT of the same rows in one SQLite transaction, in the same run.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "messaging/client_core.h"
#include "messaging/im_api.h"
#include "messaging/net_settings.h"
#include "peers_messaging/messaging_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pm = peers::messaging;

struct Counter : Corvane::MessageListener {
    void OnReceived(CMessageRecord*, int left) override {
        ++count;
        if (left == 0) lastAt = Clock::now();
    }
    std::atomic<int> count{0};
    Clock::time_point lastAt;
};

struct Ack : Corvane::ConnectAckListener {
    void OnConnectAck(int status, const char*) override {
        at = Clock::now();
        code = status;
        done = true;
    }
    Clock::time_point at;
    std::atomic<bool> done{false};
    std::atomic<int> code{0};
};

std::string tempDir() {
    std::string t = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/im-receive-XXXXXX");
    return ::mkdtemp(t.data()) ? t : std::string();
}

// The same rows through one prepared INSERT in one transaction into a fresh file.
double rawSeconds(const std::string& dir, const std::vector<pm::PeerMessage>& rows) {
    sqlite3* db = nullptr;
    const std::string path = dir + "/raw.db";
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return -1;
    sqlite3_exec(db,
                 "CREATE TABLE QXT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id TEXT,category_id INTEGER,"
                 "clazz_name TEXT,sender_id TEXT,content TEXT,send_time INTEGER,receive_time INTEGER,"
                 "extra_column5 TEXT)",
                 nullptr, nullptr, nullptr);
    const auto start = Clock::now();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO QXT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,send_time,"
                       "receive_time,extra_column5) VALUES(?,?,?,?,?,?,?,?)",
                       -1, &st, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& m : rows) {
        sqlite3_bind_text(st, 1, m.from.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, m.type);
        sqlite3_bind_text(st, 3, m.classname.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, m.from.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, m.content.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 6, m.data_time);
        sqlite3_bind_int64(st, 7, m.data_time);
        sqlite3_bind_text(st, 8, m.msg_id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(st);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_close(db);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const std::string dir = tempDir();
    if (dir.empty()) return 2;
    pm::PeerSettings settings;
    settings.tokens = {{"tok-alice", "alice"}};
    settings.log_packets = false;
    pm::MessagingPeer peer(settings);
    if (!peer.start()) return 3;
    std::vector<pm::PeerMessage> rows;
    for (int i = 0; i < n; ++i) {
        pm::PeerMessage m;
        m.from = "bob";
        m.classname = "QX:TxtMsg";
        m.content = "{\"content\":\"message " + std::to_string(i) + " of the batch\"}";
        rows.push_back(peer.deliver("alice", m));
    }

    Corvane::NetSettings s = Corvane::netSettings();
    s.naviHost = "127.0.0.1";
    s.naviPort = peer.navi_port();
    s.selectTimeoutMs = 5;
    std::copy(peer.scramble_table().begin(), peer.scramble_table().end(), s.scramble.begin());
    Corvane::setNetSettings(s);
    const std::string cache = dir + "/cache", docs = dir + "/docs";
    ::mkdir(cache.c_str(), 0700);
    ::mkdir(docs.c_str(), 0700);
    if (!im_init_client("bench", "com.example.parents", "", cache.c_str(), docs.c_str())) return 4;
    Corvane::CClientCore::Instance().SetDeliveryPause(0);
    static Counter counter;
    im_set_receive_message_listener(&counter);
    Ack ack;
    const auto start = Clock::now();
    im_connect("tok-alice", &ack);
    const auto deadline = start + std::chrono::seconds(120);
    while (counter.count < n && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const int got = counter.count;
    const double coreSeconds = std::chrono::duration<double>(counter.lastAt - ack.at).count();
    Corvane::CClientCore::Instance().Reset();
    const double raw = rawSeconds(dir, rows);
    std::system(("rm -rf '" + dir + "'").c_str());

    std::printf("im_receive: %d messages in one synchronisation answer, stored in one transaction and delivered\n", n);
    std::printf("  core: accepted -> last delivery  %9.2f ms  (%d delivered; the pull round trip, decoding,\n"
                "        duplicate checks, one-transaction store and delivery)\n",
                coreSeconds * 1000, got);
    std::printf("  raw: one-transaction INSERT       %9.2f ms\n", raw * 1000);
    std::printf("  ratio core / raw                  %9.2f\n",
                raw > 0 ? coreSeconds / raw : 0.0);
    std::printf("  with the 10 ms pause between deliveries the batch alone would take %d ms\n", n * 10);
    return got == n ? 0 : 1;
}
