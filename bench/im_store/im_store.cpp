// ./pavo bench im_store [--dir DIR] [--autocommit N] [--batch N] [--big] [--rounds N] [--smoke]
//
// Messages stored per second through the message store (CStorage::InsertMessage: the two
// duplicate checks, the INSERT and the conversation maintenance, each statement prepared on the
// way), against a raw prepared INSERT of the same rows into a file with the same schema, in the
// same directory and the same process:
//
//   A. fresh files, the whole batch in one transaction: the goal, the store at least half the
//      raw rate, timed on the wall clock (the commit waits for the disk) in rounds whose order
//      alternates; the median of the rounds' ratios and their spread are printed, and this
//      thread's CPU time per message for information; every message is looked up again
//      afterwards as the correctness check;
//   B. fresh files, autocommit (one commit, and so one sync, per message), the same way, for
//      information;
//   C. stores already holding 0, 10 000 and 100 000 messages (1 000 000 with --big), each batch
//      in a transaction rolled back after timing (so the size holds), with the duplicate checks
//      taken apart: the message-UId lookup alone,
//      the (send time, sender, conversation) lookup alone, the insert with the checks skipped, and
//      the insert with an index on the UId column added for the measurement only.
//
// The rows are received messages carrying a message UId, the kind that goes through both
// duplicate checks. Every figure is measured in this run; the ratios compare figures of this run.
//
// A short run (--smoke) stores 200 messages in A and 20 in B, and in C measures five operations of
// each kind in stores of 0 and 10 000 messages, with no finding drawn.
#include "bench_harness.h"
#include "messaging/core_util.h"
#include "messaging/storage.h"

#include <sqlite3.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using Corvane::CStorage;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kBaseTime = 1700000000000LL;  // ms; far above the store's time floor
constexpr int kConversations = 50;
constexpr const char* kObjectName = "RC:TxtMsg";

// The INSERT the store runs for a message, with the same columns in the same order.
constexpr const char* kRawInsert =
    "INSERT INTO QXT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,message_direction,"
    "read_status,send_status,receive_time,send_time,extra_column1,extra_column4,extra_column6,"
    "extra_column5) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

struct Row {
    std::string target;  // private conversation: the sender is the target
    std::string content;
    std::string uid;
    std::int64_t sendTime = 0;
};

// Rows numbered from `first`; the numbers keep UIds and send times apart between batches.
std::vector<Row> makeRows(int first, int count) {
    std::vector<Row> rows(static_cast<std::size_t>(count));
    char buf[256];
    for (int k = 0; k < count; ++k) {
        const int i = first + k;
        Row& r = rows[static_cast<std::size_t>(k)];
        std::snprintf(buf, sizeof buf, "parent-%04d", i % kConversations);
        r.target = buf;
        std::snprintf(buf, sizeof buf,
                      "{\"content\":\"Pick-up today is at 16:30, please bring the spare clothes back. #%d\","
                      "\"extra\":\"class-3\"}",
                      i);
        r.content = buf;
        std::snprintf(buf, sizeof buf, "5B1C%04X-8D2E-4F10-9A3B-%012d", i % 65536, i);
        r.uid = buf;
        r.sendTime = kBaseTime + static_cast<std::int64_t>(i) * 7;
    }
    return rows;
}

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void fail(const char* what, const char* detail = "") {
    std::fprintf(stderr, "im_store: %s %s\n", what, detail);
    std::exit(1);
}

// ---- the store path ------------------------------------------------------------------------------

CStorage& store() { return CStorage::Instance(); }

int g_userCounter = 0;
std::string g_dir;

// Opens a new, empty store (its own user directory) as the current store.
void openFreshStore() {
    const std::string user = "user" + std::to_string(++g_userCounter);
    const std::string dir = g_dir + "/" + user + "/";
    if (!Corvane::makeDirectories(dir, 0700)) fail("cannot create", dir.c_str());
    if (!store().Open(dir, user)) fail("cannot open the store in", dir.c_str());
}

// True when the store's own schema already indexes the message-UId column (checked on a second,
// read-only connection to the open store's file).
bool storeIndexesUId() {
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(store().Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT 1 FROM sqlite_master WHERE type='index' AND tbl_name='QXT_MESSAGE' AND "
                               "sql LIKE '%extra_column5%'",
                               -1, &st, nullptr) == SQLITE_OK) {
            found = sqlite3_step(st) == SQLITE_ROW;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return found;
}

void storeInsert(const Row& r, bool checkDuplicates = true) {
    const std::int64_t id =
        store().InsertMessage(r.target.c_str(), 1, kObjectName, r.target.c_str(), r.content.c_str(), nullptr, nullptr,
                              /*direction: received, unread*/ 1, /*sendStatus*/ 0, r.sendTime + 40, r.sendTime, 0,
                              r.uid.c_str(), 0, checkDuplicates);
    if (id <= 0) fail("InsertMessage refused a new row:", r.uid.c_str());
}

void storeExec(const char* sql) {
    if (!store().Execute(sql, true)) fail("store statement failed:", sql);
}

// ---- the raw path ----------------------------------------------------------------------------------

struct RawDb {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;

    explicit RawDb(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("cannot open", path.c_str());
        for (const auto& [name, text] : Corvane::StoreScripts::GetCreateScripts(Corvane::kStoreVersion, true)) {
            exec(text.c_str());
        }
        if (sqlite3_prepare_v2(db, kRawInsert, -1, &insert, nullptr) != SQLITE_OK) fail("prepare:", sqlite3_errmsg(db));
    }
    ~RawDb() {
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) fail("raw statement failed:", err ? err : sql);
    }
    void add(const Row& r) {
        sqlite3_bind_text(insert, 1, r.target.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, 1);
        sqlite3_bind_text(insert, 3, kObjectName, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, r.target.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, r.content.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 6, 1);
        sqlite3_bind_int(insert, 7, 0);
        sqlite3_bind_int(insert, 8, 0);
        sqlite3_bind_int64(insert, 9, r.sendTime + 40);
        sqlite3_bind_int64(insert, 10, r.sendTime);
        sqlite3_bind_int(insert, 11, 0);
        sqlite3_bind_null(insert, 12);
        sqlite3_bind_null(insert, 13);
        sqlite3_bind_text(insert, 14, r.uid.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) fail("raw insert:", sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
};

int g_rawCounter = 0;
std::string freshRawPath() {
    const std::string dir = g_dir + "/raw" + std::to_string(++g_rawCounter) + "/";
    if (!Corvane::makeDirectories(dir, 0700)) fail("cannot create", dir.c_str());
    return dir + "storage";
}

// Bulk rows for a store of a given size: one statement, so filling takes a moment only. The rows
// look like the measured ones (same conversations and sizes) but never share a UId or send time.
std::string prefillSql(int count) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(count) +
           ") INSERT INTO QXT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,message_direction,"
           "read_status,send_status,receive_time,send_time,extra_column1,extra_column5) "
           "SELECT printf('parent-%04d',i%" + std::to_string(kConversations) + "),1,'RC:TxtMsg',printf('parent-%04d',i%" +
           std::to_string(kConversations) +
           "),printf('{\"content\":\"Pick-up today is at 16:30, please bring the spare clothes back. #%d\","
           "\"extra\":\"class-3\"}',i),1,1,0,1600000000000+i*7,1600000000000+i*7,1,"
           "printf('0A2B%04X-1C3D-4E5F-8A9B-%012d',i%65536,i) FROM n";
}

// ---- measurement helpers ---------------------------------------------------------------------------

struct Rate {
    int count = 0;
    double seconds = 0;
    double perSecond() const { return seconds > 0 ? count / seconds : 0; }
    double microsEach() const { return count > 0 ? seconds * 1e6 / count : 0; }
};

// Runs `op(k)` for k = 0.. until `maxCount` runs or `budget` seconds have passed (at least
// `minCount` runs). `begin` runs before the clock starts and `end` after it stopped.
Rate timed(int minCount, int maxCount, double budget, const std::function<void(int)>& op,
           const std::function<void()>& begin = {}, const std::function<void()>& end = {}) {
    Rate rate;
    if (begin) begin();
    auto t0 = Clock::now();
    while (rate.count < maxCount && (rate.count < minCount || secondsSince(t0) < budget)) op(rate.count++);
    rate.seconds = secondsSince(t0);
    if (end) end();
    return rate;
}

const char* fileSystemName(const std::string& path) {
    struct statfs s {};
    if (::statfs(path.c_str(), &s) != 0) return "unknown";
    switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53: return "ext2/3/4";
    case 0x01021994: return "tmpfs";
    case 0x794C7630: return "overlayfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    default: return "other";
    }
}

void removeTree(const std::string& dir) {
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "im_store: could not remove %s\n", dir.c_str());
}

// ---- the sections -----------------------------------------------------------------------------------

// One measurement of a fresh file: `rows` inserted (in one transaction when
// asked), costs per message on this thread's CPU clock and on the wall clock.
struct FreshCost {
    double cpu = 0, wall = 0;
};

FreshCost rawFresh(const std::vector<Row>& rows, bool oneTransaction) {
    RawDb raw(freshRawPath());
    const double c0 = bench::threadCpu(), w0 = bench::wall();
    if (oneTransaction) raw.exec("BEGIN");
    for (const Row& r : rows) raw.add(r);
    if (oneTransaction) raw.exec("COMMIT");
    const double n = static_cast<double>(rows.size());
    const FreshCost cost{(bench::threadCpu() - c0) / n, (bench::wall() - w0) / n};
    sqlite3_stmt* st = nullptr;
    int stored = -1;
    if (sqlite3_prepare_v2(raw.db, "SELECT count(*) FROM QXT_MESSAGE", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        stored = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    bench::gate(stored == static_cast<int>(rows.size()), "the raw file holds %d of %zu rows", stored, rows.size());
    return cost;
}

FreshCost storeFresh(const std::vector<Row>& rows, bool oneTransaction) {
    openFreshStore();
    const double c0 = bench::threadCpu(), w0 = bench::wall();
    if (oneTransaction) storeExec("BEGIN");
    for (const Row& r : rows) storeInsert(r);
    if (oneTransaction) storeExec("COMMIT");
    const double n = static_cast<double>(rows.size());
    const FreshCost cost{(bench::threadCpu() - c0) / n, (bench::wall() - w0) / n};
    for (const Row& r : rows)
        bench::gate(store().MessageUIdExists(r.uid.c_str()), "the store lost the message %s", r.uid.c_str());
    store().Close();
    return cost;
}

// Fresh files each round, the order of the two paths alternating. With a
// goal, the store must store at least `goal` times the raw rate. Storing is
// bound by the disk as much as by the processor (the commit waits for the
// sync), so the rates are taken on the wall clock; this thread's CPU time per
// message is printed too.
void sectionFresh(const char* title, int count, bool oneTransaction, int rounds, const bench::Goal* goal) {
    const int each = std::max(1, count / rounds);
    int next = 0;
    bench::Comparison wall, cpu;
    wall.title = std::string(title) + ", " + std::to_string(each) + " messages per round into fresh files: wall time " +
                 "per message";
    cpu.title = "the same, for information: CPU time of this thread per message (a sync's wait is none)";
    for (bench::Comparison* c : {&wall, &cpu}) {
        c->baselineName = "raw prepared INSERT";
        c->subjectName = "store InsertMessage";
        c->unit = "us";
        c->scale = 1e6;
        c->ratioKind = bench::Ratio::SubjectSpeed;
    }
    std::vector<Row> rows = makeRows(next, each);
    FreshCost raw, stored;
    bench::runRounds(
        wall, rounds,
        [&] {
            raw = rawFresh(rows, oneTransaction);
            return raw.wall;
        },
        [&] {
            stored = storeFresh(rows, oneTransaction);
            return stored.wall;
        },
        [&](int) {
            cpu.add(raw.cpu, stored.cpu);
            next += each;
            rows = makeRows(next, each);
        });
    std::printf("\n");
    wall.print(goal);
    cpu.print();
}

struct SizeResult {
    int rows = 0;
    double raw = 0, store = 0, storeNoChecks = 0, uidCheck = 0, timeCheck = 0, storeIndexed = 0, uidIndexed = 0;
};

SizeResult measureAtSize(int rows, int nextRow) {
    SizeResult res;
    res.rows = rows;
    const double budget = bench::shortRun() ? 0 : 0.6;  // seconds per measurement (a short run: minOps)
    const int maxInserts = 200;  // a batch adds at most this many rows to the given size
    const int maxOps = 3000;     // lookups add nothing
    const int minOps = 5;

    openFreshStore();
    if (rows > 0) storeExec(prefillSql(rows).c_str());
    RawDb raw(freshRawPath());
    if (rows > 0) raw.exec(prefillSql(rows).c_str());

    // Every batch runs in a transaction that is rolled back once the clock has stopped, so that each
    // measurement sees the store at the same size.
    const auto begin = [] { storeExec("BEGIN"); };
    const auto rollback = [] { storeExec("ROLLBACK"); };
    int next = nextRow;
    auto batch = [&](int n) {
        std::vector<Row> r = makeRows(next, n);
        next += n;
        return r;
    };

    {
        std::vector<Row> r = batch(maxInserts);
        res.raw = timed(minOps, maxInserts, budget, [&](int k) { raw.add(r[static_cast<std::size_t>(k)]); },
                        [&] { raw.exec("BEGIN"); }, [&] { raw.exec("ROLLBACK"); })
                      .microsEach();
    }
    {
        std::vector<Row> r = batch(maxInserts);
        res.store = timed(minOps, maxInserts, budget, [&](int k) { storeInsert(r[static_cast<std::size_t>(k)]); }, begin,
                          rollback)
                        .microsEach();
    }
    {
        std::vector<Row> r = batch(maxInserts);
        res.storeNoChecks =
            timed(minOps, maxInserts, budget, [&](int k) { storeInsert(r[static_cast<std::size_t>(k)], false); }, begin,
                  rollback)
                .microsEach();
    }
    {
        // The lookups of a message that is not stored yet: the case of every new message.
        std::vector<Row> r = batch(maxOps);
        int hits = 0;
        res.uidCheck = timed(minOps, maxOps, budget,
                             [&](int k) { hits += store().MessageUIdExists(r[static_cast<std::size_t>(k)].uid.c_str()); },
                             begin, rollback)
                           .microsEach();
        res.timeCheck = timed(minOps, maxOps, budget, [&](int k) {
                            const Row& x = r[static_cast<std::size_t>(k)];
                            hits += store().MessageExists(x.sendTime, x.target.c_str(), x.target.c_str(), 1);
                        }, begin, rollback).microsEach();
        if (hits != 0) fail("a lookup found a message that was never stored");
    }
    {
        // The same with an index on the UId column, added for this measurement only (unless the
        // store's schema has one already; then this repeats the measurement above).
        if (!storeIndexesUId()) storeExec("CREATE INDEX bench_message_uid ON QXT_MESSAGE(extra_column5)");
        std::vector<Row> r = batch(maxInserts);
        res.storeIndexed = timed(minOps, maxInserts, budget, [&](int k) { storeInsert(r[static_cast<std::size_t>(k)]); },
                                 begin, rollback)
                               .microsEach();
        std::vector<Row> q = batch(maxOps);
        int hits = 0;
        res.uidIndexed = timed(minOps, maxOps, budget,
                               [&](int k) { hits += store().MessageUIdExists(q[static_cast<std::size_t>(k)].uid.c_str()); },
                               begin, rollback)
                             .microsEach();
        if (hits != 0) fail("a lookup found a message that was never stored");
    }
    store().Close();
    return res;
}

void sectionSizes(const std::vector<int>& sizes) {
    openFreshStore();
    const bool schemaIndexed = storeIndexesUId();
    store().Close();
    std::printf("\nC. duplicate checks against the store size (microseconds per message; each batch in a transaction\n"
                "   rolled back after timing, so every batch sees the store at the given size; an insert batch adds\n"
                "   at most 200 rows during its run)\n");
    std::printf("  %9s %9s %9s %10s %9s %10s %8s %11s %9s\n", "rows", "raw", "store", "no checks", "UId chk", "time chk",
                "UId/ins", "store+UIdx", "UIdx chk");
    std::vector<SizeResult> results;
    int next = 10000000;
    for (int rows : sizes) {
        SizeResult r = measureAtSize(rows, next);
        next += 100000;
        results.push_back(r);
        std::printf("  %9d %9.1f %9.1f %10.1f %9.1f %10.1f %7.0f%% %11.1f %9.1f\n", r.rows, r.raw, r.store,
                    r.storeNoChecks, r.uidCheck, r.timeCheck, r.store > 0 ? 100.0 * r.uidCheck / r.store : 0.0,
                    r.storeIndexed, r.uidIndexed);
        std::fflush(stdout);
    }
    std::printf("  (raw: prepared INSERT; store: InsertMessage; no checks: InsertMessage with the duplicate checks "
                "skipped;\n   UId chk / time chk: MessageUIdExists / MessageExists of an absent message; UId/ins: the "
                "UId check's share\n   of a store insert; store+UIdx, UIdx chk: the same with an index on the UId "
                "column)\n");
    for (const SizeResult& r : results) {
        std::printf("  ratio raw / store (rates) at %7d rows: %8.2f   with the UId index: %6.2f\n", r.rows,
                    r.raw > 0 ? r.store / r.raw : 0.0, r.raw > 0 ? r.storeIndexed / r.raw : 0.0);
    }

    // Finding: the UId check dominates when it is more than half of a store insert at a realistic
    // store size (10 000 messages and beyond).
    if (bench::shortRun()) {
        std::printf("\nNo finding on the message-UId duplicate check from a short run.\n");
        return;
    }
    std::printf("\nFinding on the message-UId duplicate check:\n");
    if (schemaIndexed) std::printf("  (the store's schema already indexes the UId column)\n");
    bool dominates = false;
    for (const SizeResult& r : results) {
        if (r.rows < 10000 || r.store <= 0) continue;
        const double share = r.uidCheck / r.store;
        const double gain = r.storeIndexed > 0 ? r.store / r.storeIndexed : 0.0;
        std::printf("  at %7d rows the UId check is %3.0f%% of a store insert (%.1f of %.1f us); with an index on the "
                    "UId column a store insert is %.1fx faster\n",
                    r.rows, 100.0 * share, r.uidCheck, r.store, gain);
        if (share > 0.5) dominates = true;
    }
    if (dominates && schemaIndexed) {
        std::printf("  => the UId check still DOMINATES the store path although the schema indexes the column.\n");
    } else if (dominates) {
        std::printf("  => the UId check DOMINATES the store path and grows with the store (a full scan per message);\n"
                    "     an index on the message-UId column (extra_column5) is justified.\n");
    } else {
        std::printf("  => the UId check does NOT dominate the store path at these sizes; no extra index is needed.\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = bench::shortRunFrom(argc, argv);
    const int rounds = bench::roundsFrom(argc, argv, 21);
    std::string dir;
    int autocommitCount = smoke ? 20 : 630;
    int batchCount = smoke ? 200 : 21000;
    bool big = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--autocommit" && i + 1 < argc) {
            autocommitCount = std::max(2, std::atoi(argv[++i]));
        } else if (a == "--batch" && i + 1 < argc) {
            batchCount = std::max(2, std::atoi(argv[++i]));
        } else if (a == "--big") {
            big = true;
        } else if (a == "--rounds" && i + 1 < argc) {
            ++i;  // read by bench::roundsFrom
        } else {
            std::fprintf(stderr, "usage: bench_im_store [--dir DIR] [--autocommit N] [--batch N] [--big] [--rounds N] "
                                 "[--smoke]\n");
            return 2;
        }
    }
    std::string root;
    {
        std::string tmpl = (dir.empty() ? std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") : dir) +
                           "/im-store-bench-XXXXXX";
        if (!::mkdtemp(tmpl.data())) fail("cannot create a directory under", dir.empty() ? "TMPDIR" : dir.c_str());
        root = tmpl;
    }
    g_dir = root;
    // Removed however the run ends, a failed check included.
    std::atexit([] { removeTree(g_dir); });

    std::printf("im_store: messages stored per second through the store statements against a raw prepared\n"
                "SQLite INSERT of the same rows (SQLite %s, directory %s on %s)\n",
                sqlite3_libversion(), root.c_str(), fileSystemName(root));

    const bench::Goal goal = bench::Goal::AtLeast(0.5);
    sectionFresh("A. the whole batch in one transaction (goal: at least half the raw rate)", batchCount, true, rounds, &goal);
    sectionFresh("B. for information, no goal: autocommit, one commit (and sync) per message", autocommitCount, false,
                 rounds, nullptr);
    std::vector<int> sizes = {0, 10000};
    if (!smoke) sizes.push_back(100000);
    if (big) sizes.push_back(1000000);
    sectionSizes(sizes);

    store().Close();
    std::printf("check: every message inserted in A and B is found again in its file\n");
    return bench::finish();
}
