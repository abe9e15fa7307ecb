/*
 * Exercises the per-user SQLite message store reached through the CStorage singleton, checking
 * each answer both through the store's own methods and through separate SQLite connections on the
 * store file, or through the sqlite3 shell when the build names one. The fixture gives every test
 * a fresh temporary root and a new user id, opens that user's store before the test and closes it
 * afterwards, so tests share the singleton but never its files. Helpers copy the store's
 * new[]-allocated result arrays into vectors and free them. Several tests run threads against the
 * one store, and others use temporary triggers to make particular statements fail mid-write.
 */
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/core_util.h"
#include "messaging/storage.h"

using namespace Corvane;

namespace {

// Bit 1 marks a received message: the direction test checks that the record's received field
// equals direction & 1. With bit 256 clear, a received private message is stored with
// extra_column1 = 0 and is counted as unread.
constexpr int kReceived = 1;            // counted as unread
// Bit 256 keeps a received message out of the unread count: the direction test expects
// extra_column1 = 1 and an unread count of 0.
constexpr int kReceivedRead = 1 | 256;  // received, not counted
// Bit 1 is clear, so the store records the current user as sender whatever sender is passed (the
// "sent" direction case and the duplicate check at the end of the application-created test both
// rely on this).
constexpr int kSent = 0;

// Every test gets its own temporary root and a user id that no earlier test in the process used,
// so reopening the shared singleton never lands on rows left by another test.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In memory when the system offers it: the store's syncs then cost nothing.
        std::string tmpl = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/pavo-store-XXXXXX");
        // mkdtemp fills in the XXXXXX of tmpl's buffer in place and returns that buffer, so root_
        // receives the path of the directory it created.
        root_ = ::mkdtemp(tmpl.data());
        // counter_ only grows, so users are "me1", "me2", … in test order, and each test opens a
        // store file of its own.
        user_ = "me" + std::to_string(++counter_);
        // A failed ASSERT in SetUp stops the test before its body runs, so no test body works on a
        // store that did not open.
        ASSERT_TRUE(OpenUser(user_));
    }
    void TearDown() override {
        // The store is closed before its directory goes, so the singleton keeps no connection to a
        // deleted file into the next test.
        store().Close();
        // root_ comes from the mkdtemp template and holds no quote characters, so the single
        // quotes keep it as one shell word.
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    // Creates the user's folder with mode 0700 before opening, because Open is handed a directory;
    // returns false if either step fails.
    bool OpenUser(const std::string& user) {
        std::string dir = UserDir(user);
        if (!makeDirectories(dir, 0700)) return false;
        return store().Open(dir, user);
    }
    // The trailing slash lets callers append "storage" to get the store file (as the uid-index
    // test does). A user id that cannot be a folder name gets "~" plus its MD5 digest instead, as
    // the session test checks.
    std::string UserDir(const std::string& user) const { return root_ + "/app/" + userFolderName(user) + "/"; }
    // One store object serves every test and every thread; opening another user on it replaces the
    // store that was open.
    static CStorage& store() { return CStorage::Instance(); }

    // A received (or sent) text message at `sendTime`.
    std::int64_t Insert(const char* target, int type, std::int64_t sendTime, int direction = kReceived,
                        const char* sender = "peer", const char* uid = nullptr, const char* name = "QX:TxtMsg",
                        const char* content = "{\"content\":\"hi\"}", int sendStatus = 30) {
        // sendTime fills both time arguments, with a zero clock offset and a read status of 0. The
        // result is the new row id (> 0), -1 for a duplicate or a message whose conversation could
        // not be made, and 0 when the store is closed, as the tests below check.
        return store().InsertMessage(target, type, name, sender, content, nullptr, nullptr, direction, sendStatus,
                                     sendTime, sendTime, 0, uid, 0);
    }

    // Runs one query directly on the store file and returns the first column of the first row.
    std::string Query(const std::string& sql) {
        // A connection of its own on the store file, so the query sees only what the store has
        // committed.
        sqlite3* db = nullptr;
        std::string result;
        // On any failure (open, prepare or no row) the result stays empty; tests comparing against
        // "0" or a value therefore fail rather than pass by accident.
        if (sqlite3_open(store().Path().c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                // SQL NULL is reported as "<null>" so that it differs from an empty text column.
                result = t ? reinterpret_cast<const char*>(t) : "<null>";
            }
            // sqlite3_finalize accepts a null statement, so this is reached whether or not prepare
            // succeeded.
            sqlite3_finalize(st);
        }
        // sqlite3_open can hand back a handle even when it fails, so the handle is closed on every
        // path.
        sqlite3_close(db);
        return result;
    }

    // oldest is a message id: -1 starts from the newest message, and any other id returns only
    // messages below it. filter is an object name, and the empty default matches every message.
    // The vector is empty whenever the store answers false.
    std::vector<std::int64_t> HistoryIds(const char* target, int type, std::int64_t oldest, int count,
                                         const char* filter = "") {
        CMessageRecord* out = nullptr;
        int length = 0;
        std::vector<std::int64_t> ids;
        // Only a true answer hands over an array allocated with new[], which the caller must free
        // with delete[].
        if (store().GetHistoryMessages(target, type, filter, oldest, count, out, length)) {
            for (int i = 0; i < length; ++i) ids.push_back(out[i].messageId);
            delete[] out;
        }
        return ids;
    }

    // Keeps the order in which the store lists conversations, which the ordering tests compare
    // against. With an empty type list the store answers false (see the unread-count test), and
    // the result is then empty.
    std::vector<std::string> ListTargets(std::vector<int> types) {
        CConversationRecord* out = nullptr;
        int length = 0;
        std::vector<std::string> targets;
        if (store().GetConversationList(types.data(), static_cast<int>(types.size()), out, length)) {
            for (int i = 0; i < length; ++i) targets.push_back(out[i].targetId.GetData());
            delete[] out;
        }
        return targets;
    }

    std::string root_;
    std::string user_;
    // Shared by every fixture instance, which is what keeps user ids distinct across tests.
    static inline int counter_ = 0;
};

// Runs a shell command and returns everything it wrote to standard output, or an empty string if
// the pipe could not be opened. Standard error is not captured, so a failing shell command shows
// up as missing output.
std::string RunCli(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

}  // namespace

// ---- store object and schema ----

TEST_F(StoreTest, FreshStoreHoldsExactlyTheCreationTexts) {
#ifndef PAVO_SQLITE3_CLI
    // GTEST_SKIP returns from the test body, so without the shell none of the checks after the
    // #endif run either.
    GTEST_SKIP() << "sqlite3 command not found";
#else
    // Checked with the independent command-line shell, one "name|sql" line per object.
    std::string listing = RunCli(std::string(PAVO_SQLITE3_CLI) + " '" + store().Path() +
                                 "' \"SELECT name, replace(sql, char(10), ' ') FROM sqlite_master WHERE "
                                 "name NOT LIKE 'sqlite_%' ORDER BY name\"");
    // The expected listing is built from the store's own creation scripts, turned into the text
    // SQLite keeps in sqlite_master for each object.
    std::string expected;
    auto scripts = StoreScripts::GetCreateScripts(kStoreVersion, true);
    // Keyed by object name: the std::map's byte order matches ORDER BY name under the binary
    // collation, so iterating it yields the lines in the same order as the listing.
    std::map<std::string, std::string> byObject;
    for (const auto& [key, text] : scripts) {
        std::string sql = text;
        if (!sql.empty() && sql.back() == ';') sql.pop_back();  // the shell stores texts without it
        // The two index scripts are keyed by constant names, but SQLite lists the objects under
        // their own names, so they are re-keyed to qxt_mi and qxt_muid.
        if (key == "QXT_MESSAGE_INDEX") byObject["qxt_mi"] = sql;
        else if (key == "QXT_MESSAGE_UID_INDEX")  // the shell keeps the text without its guard
            byObject["qxt_muid"] = sql.replace(sql.find(" IF NOT EXISTS"), 14, "");
        else byObject[key] = sql;
    }
    for (const auto& [name, sql] : byObject) expected += name + "|" + sql + "\n";
    // sqlite_master orders by name with the default (binary) collation: upper case before "qxt_mi".
    EXPECT_EQ(listing, expected);
    // Ten scripts: the eight QXT_ tables counted at the end of the late-schema test plus the two
    // indexes.
    EXPECT_EQ(scripts.size(), 10u);

    // The single version row joins its database version and its numeric SDK version.
    EXPECT_EQ(RunCli(std::string(PAVO_SQLITE3_CLI) + " '" + store().Path() +
                     "' \"SELECT database_version||'|'||sdk_version FROM QXT_VERSION\""),
              "1.2000|2000\n");
#endif
    // create_time is in milliseconds and must lie within five seconds of the local clock.
    std::int64_t created = std::stoll(Query("SELECT create_time FROM QXT_VERSION"));
    EXPECT_NEAR(static_cast<double>(created), static_cast<double>(nowMillis()), 5000.0);
    // A fresh store has empty data tables; only QXT_VERSION holds a row.
    for (const char* table : {"QXT_CONVERSATION", "QXT_MESSAGE", "QXT_SESSION", "QXT_GROUP", "QXT_MEMBER",
                              "QXT_SYNC", "QXT_USER"}) {
        EXPECT_EQ(Query(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
    }
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QXT_VERSION"), "1");
    EXPECT_EQ(store().ReadVersion(), "1.2000");

    struct stat st;
    ASSERT_EQ(::stat(store().Path().c_str(), &st), 0);
    // Only the owner may read or write the store file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The quoted always-true text matches no table, so the name is compared as a value rather than
// pasted into SQL. IsStoreTable accepts store tables only, not SQLite's own catalogue.
TEST_F(StoreTest, TableExistsTakesTheNameAsAValue) {
    EXPECT_TRUE(store().TableExists("QXT_MESSAGE"));
    EXPECT_FALSE(store().TableExists("QXT_NOPE"));
    EXPECT_FALSE(store().TableExists("x' OR '1'='1"));
    EXPECT_TRUE(StoreScripts::IsStoreTable("QXT_SYNC"));
    EXPECT_FALSE(StoreScripts::IsStoreTable("sqlite_master"));
}

TEST_F(StoreTest, ReopeningTheSameUserChangesNothingAnotherUserSwitches) {
    // A sent message with status 10, the value that reopening a different user's store turns into
    // 20.
    std::int64_t id = Insert("bob", 1, 1000, kSent, nullptr, nullptr, "QX:TxtMsg", "{}", 10);
    ASSERT_GT(id, 0);
    // Reopening the user whose store is already open keeps the row's status as it was.
    ASSERT_TRUE(OpenUser(user_));
    CMessageRecord r;
    ASSERT_TRUE(store().GetMessage(id, r));
    EXPECT_EQ(r.sentStatus, 10);  // not failed again

    // Opening another user replaces the store: the first user's message id is not found there.
    ASSERT_TRUE(OpenUser(user_ + "-other"));
    EXPECT_EQ(store().CurrentUserId(), user_ + "-other");
    EXPECT_FALSE(store().GetMessage(id, r));
    // Coming back to the first user opens its store afresh, and that is when the in-flight status
    // 10 becomes 20.
    ASSERT_TRUE(OpenUser(user_));
    ASSERT_TRUE(store().GetMessage(id, r));
    EXPECT_EQ(r.sentStatus, 20);  // sending messages fail when a store is opened
}

TEST_F(StoreTest, UidLookupsUseTheirIndexAlsoInStoresMadeBeforeIt) {
    ASSERT_GT(Insert("bob", 1, 1000, kReceived, "bob", "uid-1"), 0);
    // The store is closed so the index can be dropped through a connection of the test's own,
    // leaving a file like one written before the index.
    store().Close();
    {  // a store written before the index existed
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((UserDir(user_) + "storage").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DROP INDEX qxt_muid", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Opening the older file creates the missing index.
    ASSERT_TRUE(OpenUser(user_));
    EXPECT_EQ(Query("SELECT name FROM sqlite_master WHERE type='index' AND name='qxt_muid'"), "qxt_muid");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store().Path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN SELECT 1 FROM QXT_MESSAGE WHERE extra_column5=?", -1, &st,
                                 nullptr),
              SQLITE_OK);
    std::string plan;
    while (sqlite3_step(st) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_NE(plan.find("qxt_muid"), std::string::npos) << plan;
    // The stored message is still found as a duplicate.
    EXPECT_EQ(store().InsertMessage("bob", 1, "QX:TxtMsg", "bob", "{}", nullptr, nullptr, kReceived, 30, 2000, 2000,
                                    0, "uid-1", true),
              -1);
}

// Saving the same digest twice keeps one row, holding the user id, category 1 and the digest.
TEST_F(StoreTest, SessionRowsAndLookupByDigest) {
    std::string digest = md5Hex("token-1");
    ASSERT_TRUE(store().SaveSession(digest));
    ASSERT_TRUE(store().SaveSession(digest));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QXT_SESSION"), "1");
    EXPECT_EQ(Query("SELECT target_id||'|'||category_id||'|'||session_id FROM QXT_SESSION"),
              user_ + "|1|" + digest);

    // A second user with its own session, so that the lookup below must tell users' folders apart.
    ASSERT_TRUE(OpenUser("second"));
    ASSERT_TRUE(store().SaveSession(md5Hex("token-2")));
    store().Close();

    std::string app = root_ + "/app";
    // FindUserBySession looks through the user folders under the app directory and needs no store
    // open; an unknown digest answers an empty string.
    EXPECT_EQ(CDatabase::FindUserBySession(app, digest), user_);
    EXPECT_EQ(CDatabase::FindUserBySession(app, md5Hex("token-2")), "second");
    EXPECT_EQ(CDatabase::FindUserBySession(app, md5Hex("unknown")), "");
    // A user whose id is no folder name lives in the folder named by its digest; the lookup names
    // the user, not the folder.
    ASSERT_TRUE(OpenUser("b/../x"));
    // "b/../x" is not usable as a folder name, so its store lives in "~" followed by the MD5
    // digest of the id.
    EXPECT_EQ(store().Path(), app + "/~" + md5Hex("b/../x") + "/storage");
    ASSERT_TRUE(store().SaveSession(md5Hex("token-3")));
    // A session row that names a user of another folder is not taken.
    ASSERT_TRUE(OpenUser("third"));
    ASSERT_TRUE(store().SaveSession(md5Hex("token-4")));
    // Rewrites the third user's session row to name user_, whose folder is a different one, so the
    // lookup for token-4 must come back empty.
    ASSERT_TRUE(store().Execute("UPDATE QXT_SESSION SET target_id='" + user_ + "'", true));
    store().Close();
    EXPECT_EQ(CDatabase::FindUserBySession(app, md5Hex("token-3")), "b/../x");
    EXPECT_EQ(CDatabase::FindUserBySession(app, md5Hex("token-4")), "");
    // A quoted always-true text matches no session, and a root without user folders answers an
    // empty string as well.
    EXPECT_EQ(CDatabase::FindUserBySession(app, "x' OR '1'='1"), "");
    EXPECT_EQ(CDatabase::FindUserBySession(root_ + "/missing", digest), "");
}

// Each call on a closed store returns at once with its closed value: 0 for a new message and for a
// send time, -1 for counts, false for setters, and out-parameters left as they were.
TEST_F(StoreTest, ClosedStoreAnswersItsClosedValues) {
    store().Close();
    EXPECT_FALSE(store().IsOpen());
    EXPECT_EQ(Insert("bob", 1, 1000), 0);
    EXPECT_EQ(store().GetTotalUnreadCount(), -1);
    EXPECT_EQ(store().GetMessageCount("bob", 1, false), -1);
    EXPECT_EQ(store().GetUnreadCountByTypes(std::array<int, 1>{1}.data(), 1), -1);
    EXPECT_EQ(store().GetMessageSendTime(1), 0);
    std::int64_t untouched = 77;
    store().GetMaxSendTime(0, nullptr, untouched);
    EXPECT_EQ(untouched, 77);
    EXPECT_FALSE(store().SetMessageAck(1, 5, "u", user_));
    EXPECT_FALSE(store().SaveSession("x"));
    EXPECT_FALSE(store().SetSyncTime(5));
    std::int64_t sync = 9;
    // GetSyncTime answers true and leaves its out-parameter at 9 when the store is closed.
    EXPECT_TRUE(store().GetSyncTime(sync));
    EXPECT_EQ(sync, 9);
    EXPECT_FALSE(store().SetBlockPush("bob", 1, 100));
    EXPECT_EQ(store().ReadVersion(), "");
}

// ---- messages ----

namespace {

// A received text message as the core hands it to the store.
ReceivedRow Received(const std::string& target, int type, const std::string& uid, std::int64_t time,
                     const std::string& sender = "bob") {
    // Only these fields are filled; store and id keep their defaults, and the batch tests read id
    // back after storing.
    ReceivedRow r;
    r.targetId = target;
    r.type = type;
    r.objectName = "QX:TxtMsg";
    r.senderId = sender;
    r.content = "{}";
    r.messageUId = uid;
    r.sendTime = time;
    return r;
}

// A stored message and a second one that may be the same: the same UId, or the same send time,
// sender and conversation where one of the two has no UId.
struct DuplicateCase {
    // The first message is always stored at time 1000 by "peer" with uid1 (nullptr: no UId); the
    // second has uid2, sender2 and time2. duplicate says whether the second must be refused.
    const char* what;
    const char* uid1;
    const char* uid2;
    const char* sender2;
    std::int64_t time2;
    bool duplicate;
};
// Matching rules by example: the same UId is a duplicate at any time; a missing UId on either side
// falls back to time, sender and conversation; two different UIds are two messages even in one
// millisecond.
const DuplicateCase kDuplicateCases[] = {
    {"same UId, other time", "U1", "U1", "peer", 2000, true},
    {"no UId, same sender, time, target, type", "U1", nullptr, "peer", 1000, true},
    {"no UId, other time", "U1", nullptr, "peer", 1001, false},
    {"no UId, other sender", "U1", nullptr, "someone", 1000, false},
    {"UId, same time and sender as one without", nullptr, "U2", "peer", 1000, true},
    {"two different UIds in one millisecond", "U1", "U2", "peer", 1000, false},
    {"neither has a UId, same time and sender", nullptr, nullptr, "peer", 1000, true},
};

}  // namespace

TEST_F(StoreTest, DuplicatesAreStoredOnce) {
    for (const auto& c : kDuplicateCases) {
        // Each case gets a conversation of its own, so no case can match a row of another.
        std::string target = std::string("dup-") + c.what;
        // The first insert of a case must always succeed; a failure there would make the second
        // check meaningless.
        std::int64_t first = Insert(target.c_str(), 1, 1000, kReceived, "peer", c.uid1);
        ASSERT_GT(first, 0) << c.what;
        std::int64_t second = Insert(target.c_str(), 1, c.time2, kReceived, c.sender2, c.uid2);
        if (c.duplicate) {
            EXPECT_EQ(second, -1) << c.what;
        } else {
            // A new row's id is larger than the first one's.
            EXPECT_GT(second, first) << c.what;
        }
        // UIds are global: clear the case's rows so the next case starts clean.
        (void)store().ClearMessages(target.c_str(), 1);
    }
}

// The same cases through a received batch: every second message is checked against the store
// (one batch holding all cases, each in a conversation and with UIds of its own), and a stored
// row whose sender is unknown (NULL) is never the same message by time and sender.
TEST_F(StoreTest, AReceivedBatchFindsDuplicatesInTheStore) {
    std::vector<ReceivedRow> rows;
    // Prefixing the case index keeps UIds unique across cases, since every case's second message
    // goes into the one batch; a null UId becomes an empty string.
    auto uid = [](std::size_t i, const char* u) { return u ? "case" + std::to_string(i) + "-" + u : std::string(); };
    for (std::size_t i = 0; i < std::size(kDuplicateCases); ++i) {
        const DuplicateCase& c = kDuplicateCases[i];
        const std::string target = "batch-dup-" + std::to_string(i);
        const std::string first = uid(i, c.uid1);
        ASSERT_GT(Insert(target.c_str(), 1, 1000, kReceived, "peer", first.empty() ? nullptr : first.c_str()), 0)
            << c.what;
        // rows[i] belongs to case i, because the only other row is appended after the loop.
        rows.push_back(Received(target, 1, uid(i, c.uid2), c.time2, c.sender2));
    }
    // A stored row with no sender (NULL) and no UId at time 1000.
    ASSERT_GT(store().InsertMessage("batch-dup-null", 1, "QX:TxtMsg", nullptr, "{}", nullptr, nullptr, kReceived, 30,
                                    1000, 1000, 0, "", 0),
              0);
    // A batch row with an empty sender at the same time and conversation, which must still be
    // stored.
    rows.push_back(Received("batch-dup-null", 1, "", 1000, ""));

    // StoreReceived writes each row's result into its id: -1 for a duplicate, a positive row id
    // for a stored message.
    ASSERT_TRUE(store().StoreReceived(rows, 0, user_));
    for (std::size_t i = 0; i < std::size(kDuplicateCases); ++i) {
        if (kDuplicateCases[i].duplicate) {
            EXPECT_EQ(rows[i].id, -1) << kDuplicateCases[i].what;
        } else {
            EXPECT_GT(rows[i].id, 0) << kDuplicateCases[i].what;
        }
    }
    EXPECT_GT(rows.back().id, 0) << "a stored row without a sender";
}

TEST_F(StoreTest, MessagesTheApplicationCreatesSkipTheDuplicateChecks) {
    for (int i = 0; i < 2; ++i) {
        // With duplicate checks off, two messages identical in every field are both stored.
        EXPECT_GT(store().InsertMessage("same-ms", 1, "QX:TxtMsg", nullptr, "{}", nullptr, nullptr, kSent, 10, 500, 500,
                                        0, "", 0, /*checkDuplicates=*/false),
                  0);
    }
    EXPECT_EQ(store().GetMessageCount("same-ms", 1, false), 2);
    // From outside, the same send time, sender and conversation is the same message.
    EXPECT_EQ(Insert("same-ms", 1, 500, kSent), -1);
}

TEST_F(StoreTest, ConcurrentInsertsOfOneMessageStoreItOnce) {
    std::atomic<int> stored{0};
    std::vector<std::thread> threads;
    // Four threads each insert the same 50 UIds, so every UId is offered four times and must be
    // accepted once.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                std::string uid = "race-" + std::to_string(i);
                // Distinct send times: only the UId makes two inserts the same message.
                if (Insert("racer", 1, 200000000000LL + i, kReceived, "peer", uid.c_str()) > 0) ++stored;
            }
        });
    }
    for (auto& t : threads) t.join();
    // 50 accepted inserts and 50 rows: the duplicate check and the insert are never split between
    // two threads.
    EXPECT_EQ(stored.load(), 50);
    EXPECT_EQ(store().GetMessageCount("racer", 1, false), 50);
}

// One thread closes and reopens the store (a connect answered without a user, a failed user
// switch) while others store, read and acknowledge: each operation finds the store open or
// closed as a whole, and answers its closed value when it is closed.
TEST_F(StoreTest, OperationsRacingACloseAndReopenAnswerCleanly) {
    constexpr int kReopens = 400;
    std::atomic<bool> done{false};
    std::atomic<int> stored{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // Three writer threads, each with its own conversation and UIds; they run until the main
        // thread has finished reopening.
        threads.emplace_back([&, t] {
            const std::string target = "racer" + std::to_string(t);
            for (int i = 0; !done.load(); ++i) {
                const std::string uid = target + "-" + std::to_string(i);
                const std::int64_t id = Insert(target.c_str(), 1, 200000000000LL + i, kReceived, "peer", uid.c_str());
                if (id > 0) {
                    ++stored;
                } else if (id != 0) {
                    ++bad;  // a closed store answers 0; an open one stores the new message
                }
                (void)store().SetMessageAck(id > 0 ? id : 1, 200000000000LL + i, uid.c_str(), user_);
                (void)HistoryIds(target.c_str(), 1, -1, 5);
            }
        });
    }
    // No assertion returns from here while the threads run: a thread left joinable would end the
    // whole test program instead of failing this test.
    bool reopened = true;
    // The loop stops at the first failed reopen; the failure is asserted only after the threads
    // are joined.
    for (int i = 0; i < kReopens && reopened; ++i) {
        store().Close();
        reopened = OpenUser(user_);
    }
    done = true;
    for (auto& th : threads) th.join();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(bad.load(), 0);
    int rows = 0;
    // Every insert reported as stored has its row after the reopening, and no row exists without
    // such a report.
    for (int t = 0; t < 3; ++t) rows += store().GetMessageCount(("racer" + std::to_string(t)).c_str(), 1, false);
    EXPECT_EQ(rows, stored.load());
}

TEST_F(StoreTest, DirectionDecidesSenderReadStatusAndUnreadFlag) {
    // expectUnreadFlag is the value expected in extra_column1; 0 means the message counts as
    // unread.
    struct Case {
        const char* what;
        int type;
        int direction;
        int readStatusGiven;
        const char* expectSender;  // nullptr: the current user
        int expectRead;
        int expectUnreadFlag;
    } cases[] = {
        {"sent", 1, kSent, 0, nullptr, 1, 1},
        {"received, counted", 1, kReceived, 0, "peer", 0, 0},
        {"received, not counted", 1, kReceivedRead, 0, "peer", 0, 1},
        {"received, read status kept", 1, kReceived, 2, "peer", 2, 0},
        {"chat room, counted asked", 4, kReceived, 0, "peer", 1, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string target = "dir" + std::to_string(n++);
        // The last argument is the read status handed in; a received message keeps a nonzero one,
        // as the "read status kept" case shows.
        std::int64_t id = store().InsertMessage(target.c_str(), c.type, "QX:TxtMsg", "peer", "{}", nullptr, nullptr,
                                                c.direction, 30, 5000, 5000, 0, nullptr, c.readStatusGiven);
        ASSERT_GT(id, 0) << c.what;
        CMessageRecord r;
        ASSERT_TRUE(store().GetMessage(id, r)) << c.what;
        EXPECT_STREQ(r.senderUserId.GetData(), c.expectSender ? c.expectSender : user_.c_str()) << c.what;
        EXPECT_EQ(r.readStatus, c.expectRead) << c.what;
        EXPECT_EQ(r.received, c.direction & 1) << c.what;
        EXPECT_EQ(Query("SELECT extra_column1 FROM QXT_MESSAGE WHERE id=" + std::to_string(id)),
                  std::to_string(c.expectUnreadFlag))
            << c.what;
        // The conversation's unread count is 1 exactly when the flag is 0.
        EXPECT_EQ(store().GetMessageCount(target.c_str(), c.type, true), c.expectUnreadFlag == 0 ? 1 : 0) << c.what;
    }
}

// Both time arguments are 0, so the store derives the message's times from the local clock and the
// offset given.
TEST_F(StoreTest, TimesFallBackToTheLocalClockBelowTheFloor) {
    std::int64_t before = nowMillis();
    // An offset larger than the local time puts the estimate before 1975.
    std::int64_t id = store().InsertMessage("t", 1, "QX:TxtMsg", "peer", "{}", nullptr, nullptr, kReceived, 30, 0, 0,
                                            before + 1000, nullptr, 0);
    ASSERT_GT(id, 0);
    CMessageRecord r;
    ASSERT_TRUE(store().GetMessage(id, r));
    EXPECT_GE(r.sentTime, before);
    EXPECT_LE(r.sentTime, nowMillis());
    EXPECT_GE(r.receivedTime, before);

    // A plausible offset is subtracted.
    id = store().InsertMessage("t", 1, "QX:TxtMsg", "peer2", "{}", nullptr, nullptr, kReceived, 30, 0, 0, 60000,
                               nullptr, 0);
    ASSERT_TRUE(store().GetMessage(id, r));
    EXPECT_LE(r.sentTime, nowMillis() - 60000);
    EXPECT_GE(r.sentTime, before - 60000);
}

TEST_F(StoreTest, PublicServiceMessagesNeedAFollowedAccountForAConversation) {
    // A type-8 message is stored, but without a followed account it makes no conversation.
    EXPECT_GT(Insert("mp1", 8, 1000), 0);
    EXPECT_FALSE(store().ConversationExists("mp1", 8, true));
    // Once the account is saved, its next message makes a conversation titled with the account's
    // name.
    store().SavePublicService("mp2", 8, 10, "http://p", "Weather", "{}");
    EXPECT_GT(Insert("mp2", 8, 1000), 0);
    CConversationRecord c;
    ASSERT_TRUE(store().GetConversation("mp2", 8, c));
    EXPECT_STREQ(c.conversationTitle.GetData(), "Weather");
}

TEST_F(StoreTest, FirstGroupMessageCreatesTheAggregateEntry) {
    // The first group message also makes the aggregate entry for type 3, titled "Group", with the
    // message's time.
    ASSERT_GT(Insert("g1", 3, 1000), 0);
    CConversationRecord agg;
    ASSERT_TRUE(store().GetConversation(kAggregateGroupId, 3, agg));
    EXPECT_STREQ(agg.conversationTitle.GetData(), "Group");
    EXPECT_EQ(agg.lastTime, 1000);
    ASSERT_GT(Insert("g2", 3, 2000), 0);
    // Three type-3 rows, g1, g2 and the aggregate entry, yet the list shows only the two groups,
    // newest first.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QXT_CONVERSATION WHERE category_id=3"), "3");
    EXPECT_EQ(ListTargets({3}), (std::vector<std::string>{"g2", "g1"}));
}

TEST_F(StoreTest, HistoryPagesNewestFirstWithoutSkippingSharedSendTimes) {
    // 30 messages, three per send time: a page boundary inside a run of equal times must not lose any.
    std::vector<std::int64_t> inserted;
    // Send times 1000 to 1009, three messages each, from senders s0, s1 and s2, so no two are
    // duplicates.
    for (int i = 0; i < 30; ++i) {
        std::string sender = "s" + std::to_string(i % 3);
        inserted.push_back(Insert("h", 1, 1000 + i / 3, kReceived, sender.c_str()));
        ASSERT_GT(inserted.back(), 0);
    }
    // A message in another conversation, newer than all of them, must not show up in "h"'s
    // history.
    Insert("other", 1, 5000);
    std::vector<std::int64_t> all;
    std::int64_t oldest = -1;
    // Pages of 7 give 7 + 7 + 7 + 7 + 2 = 30; the fifth page ends the walk, and an empty page
    // would break out early.
    for (int page = 0; page < 5; ++page) {
        auto ids = HistoryIds("h", 1, oldest, 7);
        if (ids.empty()) break;
        all.insert(all.end(), ids.begin(), ids.end());
        // The next page starts below the last id shown, not below its send time, so messages
        // sharing that time are neither repeated nor skipped.
        oldest = ids.back();
    }
    // Ids rise with send time here, so newest first is the insertion order reversed.
    std::vector<std::int64_t> expected(inserted.rbegin(), inserted.rend());
    EXPECT_EQ(all, expected);
    // Nothing lies below the oldest message, an unknown id answers nothing, and a count of 0
    // returns no rows.
    EXPECT_TRUE(HistoryIds("h", 1, inserted.front(), 10).empty());
    EXPECT_TRUE(HistoryIds("h", 1, 999999, 10).empty());  // unknown message: nothing below it
    EXPECT_TRUE(HistoryIds("h", 1, -1, 0).empty());
}

TEST_F(StoreTest, HistoryFilterAndRecordFields) {
    Insert("f", 1, 1000, kReceived, "peer", "UID-A", "QX:ImgMsg", "{\"a\":1}tail");
    Insert("f", 1, 2000, kReceived, "peer", nullptr, "QX:TxtMsg");
    // A sent message with push content, push data and a send time of 3000.
    std::int64_t sent = store().InsertMessage("f", 1, "QX:ImgMsg", nullptr, "{}", "push!", "pdata", kSent, 10, 0, 3000,
                                              0, nullptr, 0);
    ASSERT_TRUE(store().SetMessageExtra(sent, "extra"));
    CMessageRecord* out = nullptr;
    int length = 0;
    // Filtering by object name keeps the two image messages, newest first: the sent one at 3000,
    // then the received one at 1000.
    ASSERT_TRUE(store().GetHistoryMessages("f", 1, "QX:ImgMsg", -1, 20, out, length));
    ASSERT_EQ(length, 2);
    EXPECT_EQ(out[0].messageId, sent);
    EXPECT_STREQ(out[0].pushContent.GetData(), "push!");
    EXPECT_STREQ(out[0].pushData.GetData(), "pdata");
    EXPECT_STREQ(out[0].extra.GetData(), "extra");
    EXPECT_STREQ(out[0].targetId.GetData(), "f");
    EXPECT_EQ(out[0].received, 0);
    EXPECT_STREQ(out[1].content.GetData(), "{\"a\":1}");  // cut after the last brace
    EXPECT_STREQ(out[1].messageUId.GetData(), "UID-A");
    EXPECT_EQ(out[1].received, 1);
    delete[] out;
}

TEST_F(StoreTest, AcknowledgementAndStateUpdates) {
    std::int64_t id = store().InsertMessage("a", 1, "QX:TxtMsg", nullptr, "{}", nullptr, nullptr, kSent, 10, 0, 100,
                                            0, nullptr, 0);
    // An acknowledgement with time 0 sets status 20 and the UId but keeps the send time.
    ASSERT_TRUE(store().SetMessageAck(id, 0, "UID-F", user_));
    CMessageRecord r;
    ASSERT_TRUE(store().GetMessage(id, r));
    EXPECT_EQ(r.sentStatus, 20);
    EXPECT_EQ(r.sentTime, 100);
    EXPECT_STREQ(r.messageUId.GetData(), "UID-F");

    // A nonzero time sets status 30 and takes that time as the send time.
    ASSERT_TRUE(store().SetMessageAck(id, 1449446400123LL, "UID-S", user_));
    ASSERT_TRUE(store().GetMessage(id, r));
    EXPECT_EQ(r.sentStatus, 30);
    EXPECT_EQ(r.sentTime, 1449446400123LL);
    EXPECT_EQ(store().GetMessageSendTime(id), 1449446400123LL);
    // An answer for another user's message (its store was open when it was sent) leaves this
    // store's row of the same id as it is.
    EXPECT_FALSE(store().SetMessageAck(id, 5, "UID-X", "someone-else"));
    EXPECT_FALSE(store().DeleteMessages(&id, 1, "someone-else"));
    ASSERT_TRUE(store().GetMessage(id, r));
    EXPECT_EQ(r.sentTime, 1449446400123LL);
    EXPECT_STREQ(r.messageUId.GetData(), "UID-S");

    ASSERT_TRUE(store().SetMessageContent(id, "{\"x\":2}"));
    ASSERT_TRUE(store().SetMessageSentStatus(id, 50));
    ASSERT_TRUE(store().GetMessage(id, r));
    EXPECT_STREQ(r.content.GetData(), "{\"x\":2}");
    EXPECT_EQ(r.sentStatus, 50);
    EXPECT_TRUE(store().SetMessageSentStatus(987654, 30));  // a missing id changes nothing and succeeds

    // A received message counts as unread until its received status is set to 1, and counts again
    // when it is set back to 0.
    std::int64_t rx = Insert("a", 1, 200);
    EXPECT_EQ(store().GetMessageCount("a", 1, true), 1);
    ASSERT_TRUE(store().SetMessageReceivedStatus(rx, 1));
    EXPECT_EQ(store().GetMessageCount("a", 1, true), 0);
    ASSERT_TRUE(store().SetMessageReceivedStatus(rx, 0));
    EXPECT_EQ(store().GetMessageCount("a", 1, true), 1);

    // Sent and chat-room messages take the status but never become unread.
    std::int64_t own = Insert("a", 1, 300, kSent);
    std::int64_t room = Insert("room", 4, 300);
    // The status is taken (readStatus reads 0 below), yet neither a sent message nor a chat-room
    // message turns unread.
    ASSERT_TRUE(store().SetMessageReceivedStatus(own, 0));
    ASSERT_TRUE(store().SetMessageReceivedStatus(room, 0));
    EXPECT_EQ(store().GetMessageCount("a", 1, true), 1);
    EXPECT_EQ(store().GetMessageCount("room", 4, true), 0);
    CMessageRecord ownRecord;
    ASSERT_TRUE(store().GetMessage(own, ownRecord));
    EXPECT_EQ(ownRecord.readStatus, 0);
}

TEST_F(StoreTest, ReadReceiptsMaxSendTimeAndDeletes) {
    std::int64_t a = store().InsertMessage("rr", 1, "QX:TxtMsg", nullptr, "{}", nullptr, nullptr, kSent, 30, 0, 100, 0,
                                           nullptr, 0);
    std::int64_t b = store().InsertMessage("rr", 1, "QX:TxtMsg", nullptr, "{}", nullptr, nullptr, kSent, 30, 0, 200, 0,
                                           nullptr, 0);
    std::int64_t c = store().InsertMessage("rr", 1, "QX:TxtMsg", nullptr, "{}", nullptr, nullptr, kSent, 20, 0, 50, 0,
                                           nullptr, 0);
    // Messages of "rr" with status 30 sent at or before 150 become 50; b, sent at 200, and c, with
    // status 20, keep theirs.
    ASSERT_TRUE(store().SetMessagesReadReceipt("rr", 1, 150));
    CMessageRecord r;
    (void)store().GetMessage(a, r);
    EXPECT_EQ(r.sentStatus, 50);
    (void)store().GetMessage(b, r);
    EXPECT_EQ(r.sentStatus, 30);
    (void)store().GetMessage(c, r);
    EXPECT_EQ(r.sentStatus, 20);

    std::int64_t max = -5;
    // The newest send time of the conversation is 200; for a conversation without messages the
    // out-parameter is set to 0, not left as it was.
    store().GetMaxSendTime(1, "rr", max);
    EXPECT_EQ(max, 200);
    store().GetMaxSendTime(1, "nobody", max);
    EXPECT_EQ(max, 0);

    std::vector<std::int64_t> many;
    // 520 ids of one conversation plus one of another, deleted in a single call.
    for (int i = 0; i < 520; ++i) many.push_back(Insert("bulk", 1, 10 + i));
    many.push_back(a);
    ASSERT_TRUE(store().DeleteMessages(many.data(), static_cast<int>(many.size())));
    EXPECT_EQ(store().GetMessageCount("bulk", 1, false), 0);
    EXPECT_EQ(store().GetMessageCount("rr", 1, false), 2);
    // A count of 0 deletes nothing and answers false.
    EXPECT_FALSE(store().DeleteMessages(many.data(), 0));
    ASSERT_TRUE(store().ClearMessages("rr", 1));
    EXPECT_EQ(store().GetMessageCount("rr", 1, false), 0);
}

// ---- conversations ----

TEST_F(StoreTest, ConversationOrderTopThenNewest) {
    // Send times 50, 100 and 200 give the order new, mid, old-top until old-top is pinned.
    Insert("old-top", 1, 50);
    Insert("mid", 1, 100);
    Insert("new", 2, 200);
    ASSERT_TRUE(store().SetConversationTop("old-top", 1, 1));
    // A pinned conversation comes first whatever its time; the rest follow newest first.
    EXPECT_EQ(ListTargets({1, 2}), (std::vector<std::string>{"old-top", "new", "mid"}));
    ASSERT_TRUE(store().SetConversationTop("old-top", 1, 0));
    EXPECT_EQ(ListTargets({1, 2}), (std::vector<std::string>{"new", "mid", "old-top"}));
    EXPECT_EQ(ListTargets({2}), (std::vector<std::string>{"new"}));
}

TEST_F(StoreTest, ConversationWithoutMessagesSortsByItsOwnTime) {
    // A conversation made without messages at time 150; making it again, or with a null target,
    // answers false.
    ASSERT_TRUE(store().CreateConversation("empty", 1, 150, true));
    EXPECT_FALSE(store().CreateConversation("empty", 1, 999, true));
    EXPECT_FALSE(store().CreateConversation(nullptr, 1, 1, true));
    Insert("a", 1, 100);
    Insert("b", 1, 200);
    // Its own time 150 places it between b (200) and a (100).
    EXPECT_EQ(ListTargets({1}), (std::vector<std::string>{"b", "empty", "a"}));
    CConversationRecord c;
    ASSERT_TRUE(store().GetConversation("empty", 1, c));
    // Without messages the record carries a placeholder: id -1, status 30, read status 1, and the
    // conversation's time as send time.
    EXPECT_EQ(c.latestMessage.messageId, -1);
    EXPECT_EQ(c.latestMessage.sentStatus, 30);
    EXPECT_EQ(c.latestMessage.readStatus, 1);
    EXPECT_EQ(c.latestMessage.sentTime, 150);
    EXPECT_EQ(c.unreadCount, 0);
    EXPECT_FALSE(store().GetConversation("nobody", 1, c));
}

TEST_F(StoreTest, ConversationRecordCarriesLatestMessageAndUnreadCount) {
    Insert("c", 1, 100, kReceived, "peer", "U-1", "QX:TxtMsg", "{\"n\":1}");
    Insert("c", 1, 300, kReceived, "peer", "U-3", "QX:ImgMsg", "{\"n\":3}xx");
    Insert("c", 1, 200, kReceivedRead, "peer", "U-2");
    ASSERT_TRUE(store().SaveDraft("c", 1, "draft text"));
    CConversationRecord c;
    ASSERT_TRUE(store().GetConversation("c", 1, c));
    // Two unread: U-1 and U-3; U-2 was received as already read.
    EXPECT_EQ(c.unreadCount, 2);
    // The latest message is the one with the highest send time (300), not the last one inserted
    // (200).
    EXPECT_EQ(c.latestMessage.sentTime, 300);
    EXPECT_STREQ(c.latestMessage.objectName.GetData(), "QX:ImgMsg");
    EXPECT_STREQ(c.latestMessage.content.GetData(), "{\"n\":3}");
    EXPECT_STREQ(c.latestMessage.messageUId.GetData(), "U-3");
    EXPECT_STREQ(c.draft.GetData(), "draft text");
    EXPECT_EQ(c.lastTime, 100);  // the send time of the message that created the row
    CDataBuffer draft;
    ASSERT_TRUE(store().GetDraft("c", 1, draft));
    EXPECT_STREQ(draft.GetData(), "draft text");
    // Saving a null draft clears it to an empty string; an unknown conversation has no draft.
    ASSERT_TRUE(store().SaveDraft("c", 1, nullptr));
    ASSERT_TRUE(store().GetDraft("c", 1, draft));
    EXPECT_STREQ(draft.GetData(), "");
    EXPECT_FALSE(store().GetDraft("nobody", 1, draft));
}

TEST_F(StoreTest, TopSetsTimesAndTakingItOffLeavesThem) {
    ASSERT_TRUE(store().CreateConversation("t", 1, 10, true));
    std::int64_t before = nowMillis();
    // Pinning sets both last_time and top_time to the current time.
    ASSERT_TRUE(store().SetConversationTop("t", 1, 1));
    std::int64_t last = std::stoll(Query("SELECT last_time FROM QXT_CONVERSATION WHERE target_id='t'"));
    std::int64_t top = std::stoll(Query("SELECT top_time FROM QXT_CONVERSATION WHERE target_id='t'"));
    EXPECT_GE(last, before);
    EXPECT_EQ(last, top);
    // Unpinning clears is_top and leaves both times as the pin set them.
    ASSERT_TRUE(store().SetConversationTop("t", 1, 0));
    EXPECT_EQ(Query("SELECT is_top||'|'||last_time||'|'||top_time FROM QXT_CONVERSATION WHERE target_id='t'"),
              "0|" + std::to_string(last) + "|" + std::to_string(top));
}

TEST_F(StoreTest, UnreadCountsLeaveOutChatRoomsAndCustomerService) {
    Insert("p", 1, 1);
    Insert("p", 1, 2);
    Insert("d", 2, 3);
    Insert("room", 4, 4);
    Insert("cs", 5, 5);
    // Three unread: two in p and one in d. The chat room's message is never unread; the
    // customer-service one is (count 1 below) but stays out of the total.
    EXPECT_EQ(store().GetTotalUnreadCount(), 3);
    EXPECT_EQ(store().GetMessageCount("room", 4, true), 0);
    EXPECT_EQ(store().GetMessageCount("cs", 5, true), 1);
    int types[] = {1, 5};
    // Asking for types 1 and 5 explicitly counts the customer-service message: 2 + 1 = 3. A count
    // of 0 types answers -1.
    EXPECT_EQ(store().GetUnreadCountByTypes(types, 2), 3);
    EXPECT_EQ(store().GetUnreadCountByTypes(types, 0), -1);
    CConversationRecord* out = nullptr;
    int length = 0;
    EXPECT_FALSE(store().GetConversationList(types, 0, out, length));
}

TEST_F(StoreTest, RemovingAConversationKeepsItsMessagesRead) {
    Insert("r", 1, 100);
    Insert("r", 1, 200);
    // Removing the conversation keeps its two messages and marks them read.
    ASSERT_TRUE(store().RemoveConversation("r", 1, true));
    EXPECT_FALSE(store().ConversationExists("r", 1, true));
    EXPECT_EQ(store().GetMessageCount("r", 1, false), 2);
    EXPECT_EQ(store().GetMessageCount("r", 1, true), 0);
    // A new message makes the conversation again, with its own time and only itself unread.
    Insert("r", 1, 300);
    CConversationRecord c;
    ASSERT_TRUE(store().GetConversation("r", 1, c));
    EXPECT_EQ(c.lastTime, 300);
    EXPECT_EQ(c.unreadCount, 1);
}

TEST_F(StoreTest, ClearingUnreadStatusKeepsApplicationStatuses) {
    (void)store().InsertMessage("u", 1, "QX:TxtMsg", "peer", "{}", nullptr, nullptr, kReceived, 30, 1, 1, 0, nullptr, 2);
    (void)store().InsertMessage("u", 1, "QX:TxtMsg", "peer", "{}", nullptr, nullptr, kReceived, 30, 2, 2, 0, nullptr, 0);
    EXPECT_EQ(store().GetMessageCount("u", 1, true), 2);
    ASSERT_TRUE(store().ClearUnreadStatus("u", 1));
    EXPECT_EQ(store().GetMessageCount("u", 1, true), 0);
    // Clearing sets the 0 to 1 and leaves the application's 2 as it was.
    EXPECT_EQ(Query("SELECT group_concat(read_status) FROM (SELECT read_status FROM QXT_MESSAGE ORDER BY id)"), "2,1");
}

TEST_F(StoreTest, ClearConversationsByTypeAndConversationExtras) {
    Insert("a", 1, 1);
    Insert("b", 2, 2);
    Insert("c", 3, 3);
    int types[] = {1, 3};
    // Clearing types 1 and 3, with their messages, leaves only b; the table holds one row
    // afterwards, so the aggregate group entry went too.
    ASSERT_TRUE(store().ClearConversations(types, 2, true));
    EXPECT_EQ(ListTargets({1, 2, 3}), (std::vector<std::string>{"b"}));
    EXPECT_EQ(store().GetMessageCount("a", 1, false), 0);
    EXPECT_EQ(store().GetMessageCount("b", 2, false), 1);

    // The pending read receipt fills extra_column2 and extra_column4, and the error code fills
    // extra_column1.
    ASSERT_TRUE(store().SavePendingReadReceipt("b", 2, 12345, "1"));
    store().SetConversationError("b", 2, 20406, true);
    // An error for a conversation that does not exist makes no row, as the count of 1 below shows.
    store().SetConversationError("missing", 2, 20406, true);
    EXPECT_EQ(Query("SELECT extra_column2||'|'||extra_column4||'|'||extra_column1 FROM QXT_CONVERSATION"),
              "12345|1|20406");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QXT_CONVERSATION"), "1");

    store().SaveUserInfo("b", 2, "x", nullptr);
    // Removes the conversation, its messages and the user row saved just before.
    store().DeleteConversationData("b", 2, true);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QXT_CONVERSATION") + Query("SELECT COUNT(*) FROM QXT_MESSAGE") +
                  Query("SELECT COUNT(*) FROM QXT_USER"),
              "000");
}

// ---- groups, discussions, blocks, users, sync ----

namespace {
CGroupRecord Group(const char* id, const char* name) {
    // snprintf cuts a name too long for the fixed array and always ends it with a terminating
    // zero.
    CGroupRecord g{};
    std::snprintf(g.groupId, sizeof g.groupId, "%s", id);
    std::snprintf(g.groupName, sizeof g.groupName, "%s", name);
    return g;
}
}  // namespace

TEST_F(StoreTest, SyncGroupsKeepsGivenGroupsAndDiscussions) {
    ASSERT_TRUE(store().SaveGroup("A", 3, "old A", true));
    ASSERT_TRUE(store().SaveGroup("C", 3, "C", true));
    CDiscussionRecord d;
    d.discussionName.SetString("talk");
    d.memberIds.SetString("u1");
    store().SaveDiscussion("D", d, 1);
    Insert("A", 3, 10);
    Insert("C", 3, 20);
    CGroupRecord groups[] = {Group("A", "new A"), Group("B", "B")};
    // Groups in the list are kept, or added, with their new names; group C, missing from it, goes,
    // while discussion D is untouched.
    store().SyncGroups(groups, 2);
    std::vector<std::string> ids = store().GetGroupIds(true);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "D"}));
    CConversationRecord c;
    ASSERT_TRUE(store().GetConversation("A", 3, c));
    EXPECT_STREQ(c.conversationTitle.GetData(), "new A");
    // C's conversation is removed, and its messages stay as read ones.
    EXPECT_FALSE(store().GetConversation("C", 3, c));
    EXPECT_FALSE(store().ConversationExists("B", 3, true));  // naming a group creates no conversation
    EXPECT_EQ(store().GetMessageCount("C", 3, true), 0);     // its messages are kept, read

    store().QuitGroup("A", 3);
    EXPECT_FALSE(store().GroupExists("A", 3, true));
    CGroupRecord join = Group("J", "joined");
    // Joining adds the group record, so the group exists afterwards and can be renamed.
    store().JoinGroup(join);
    EXPECT_TRUE(store().GroupExists("J", 3, true));
    EXPECT_TRUE(store().SetGroupName("J", 3, "renamed"));
}

TEST_F(StoreTest, DiscussionMembers) {
    CDiscussionRecord d;
    d.discussionName.SetString("talk");
    d.creatorId.SetString("boss");
    // Member ids are kept as one newline-separated text.
    d.memberIds.SetString("ann\nannie");
    d.inviteStatus = 1;
    store().SaveDiscussion("D", d, 2);
    Insert("D", 2, 5);

    struct Step {
        const char* what;
        const char* remove;
        bool removed;
        const char* members;
        int count;
    } steps[] = {
        {"not a member", "bob", false, "ann\nannie", 2},
        {"prefix of another id", "ann", true, "annie", 1},
        {"last member", "annie", true, "", 0},
        {"empty list", "annie", false, "", 0},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(store().RemoveDiscussionMember("D", s.remove), s.removed) << s.what;
        CDiscussionRecord r;
        ASSERT_TRUE(store().GetDiscussion("D", r)) << s.what;
        EXPECT_STREQ(r.memberIds.GetData(), s.members) << s.what;
        EXPECT_EQ(Query("SELECT member_count FROM QXT_GROUP WHERE group_id='D'"), std::to_string(s.count)) << s.what;
    }

    d.memberIds.SetString("one");
    store().SaveDiscussion("D", d, 1);
    // Added members are appended after the existing one, newline-separated, and member_count is
    // updated to 3.
    store().AddDiscussionMembers("D", {"two", "three"});
    CDiscussionRecord r;
    ASSERT_TRUE(store().GetDiscussion("D", r));
    EXPECT_STREQ(r.memberIds.GetData(), "one\ntwo\nthree");
    EXPECT_STREQ(r.creatorId.GetData(), "boss");
    EXPECT_EQ(r.conversationType, 2);
    EXPECT_EQ(r.inviteStatus, 1);
    EXPECT_EQ(Query("SELECT member_count FROM QXT_GROUP WHERE group_id='D'"), "3");
    // A removal text holding two ids that stand next to each other in the list removes both at
    // once.
    EXPECT_TRUE(store().RemoveDiscussionMember("D", "two\nthree"));  // adjacent ids go as one block
    EXPECT_EQ(Query("SELECT member_ids||'|'||member_count FROM QXT_GROUP WHERE group_id='D'"), "one|2");
    // Adding members to an unknown discussion creates none.
    store().AddDiscussionMembers("missing", {"x"});
    EXPECT_FALSE(store().GroupExists("missing", 2, true));

    ASSERT_TRUE(store().SetDiscussionName("D", "renamed"));
    CConversationRecord c;
    ASSERT_TRUE(store().GetConversation("D", 2, c));
    EXPECT_STREQ(c.conversationTitle.GetData(), "renamed");
    store().SetDiscussionInviteStatus("D", 0);
    // Setting the invite status of an unknown id makes a discussion record for it, as
    // GetDiscussion("E") answering true shows.
    store().SetDiscussionInviteStatus("E", 1);
    ASSERT_TRUE(store().GetDiscussion("D", r));
    EXPECT_EQ(r.inviteStatus, 0);
    EXPECT_TRUE(store().GetDiscussion("E", r));
}

TEST_F(StoreTest, BlockPushValues) {
    struct Case {
        const char* target;
        int type;
        int stored;
        int read;
    } cases[] = {{"u1", 1, 1, 0}, {"u2", 1, 100, 100}, {"cs", 5, 0, 0}, {"g1", 3, 100, 100}, {"d1", 2, 1, 0}};
    for (const auto& c : cases) {
        int value = -7;
        // Before any value is set, Get answers false and leaves its out-parameter alone.
        EXPECT_FALSE(store().GetBlockPush(c.target, c.type, value)) << c.target;
        EXPECT_EQ(value, -7);
        ASSERT_TRUE(store().SetBlockPush(c.target, c.type, c.stored)) << c.target;
        ASSERT_TRUE(store().GetBlockPush(c.target, c.type, value)) << c.target;
        EXPECT_EQ(value, c.read) << c.target;
    }
    ASSERT_TRUE(store().SetBlockPush("u2", 1, 0));
    int value = -1;
    ASSERT_TRUE(store().GetBlockPush("u2", 1, value));
    EXPECT_EQ(value, 0);
}

TEST_F(StoreTest, UsersAndPublicServices) {
    Insert("friend", 1, 10);
    // Saving a user's info sets the title of that user's conversation and the portrait of the
    // profile.
    store().SaveUserInfo("friend", 1, "Friend", "http://face");
    CConversationRecord c;
    ASSERT_TRUE(store().GetConversation("friend", 1, c));
    EXPECT_STREQ(c.conversationTitle.GetData(), "Friend");
    CPublicServiceRecord p;
    ASSERT_TRUE(store().GetUserProfile("friend", 1, p));
    EXPECT_STREQ(p.portraitUrl.GetData(), "http://face");
    EXPECT_FALSE(store().GetUserProfile(nullptr, 1, p));

    store().SavePublicService("zeta", 8, 500, "pz", "Zeta", "{\"menu\":1}");
    // The name ends at its last brace, so the list below shows "Alpha}".
    store().SavePublicService("alpha", 7, 900, "pa", "Alpha}junk", "{}");
    std::string digest = "untouched";
    std::int64_t newest = 0;
    store().GetPublicServiceDigest(digest, newest);
    // The digest is the MD5 of the service ids in sorted order joined together: "alpha" then
    // "zeta". newest is the largest time saved, 900.
    EXPECT_EQ(digest, md5Hex("alphazeta"));
    EXPECT_EQ(newest, 900);

    CAccountRecord* accounts = nullptr;
    int length = 0;
    ASSERT_TRUE(store().GetPublicServiceList(accounts, length));
    ASSERT_EQ(length, 2);
    for (int i = 0; i < length; ++i) {
        if (std::string(accounts[i].publicServiceId.GetData()) == "alpha") {
            EXPECT_STREQ(accounts[i].name.GetData(), "Alpha}");
            EXPECT_EQ(accounts[i].conversationType, 7);
        }
    }
    delete[] accounts;
    ASSERT_TRUE(store().GetUserProfile("zeta", 8, p));
    EXPECT_STREQ(p.settings.GetData(), "{\"menu\":1}");

    Insert("zeta", 8, 10);
    Insert("alpha", 7, 10);
    store().ClearPublicServices();
    store().SavePublicService("zeta", 8, 600, "pz", "Zeta", "{}");
    // After the clear only zeta is saved again, so purging removes alpha's conversation and
    // messages and keeps zeta's.
    store().PurgePublicServiceConversations();
    EXPECT_TRUE(store().ConversationExists("zeta", 8, true));
    EXPECT_FALSE(store().ConversationExists("alpha", 7, true));
    EXPECT_EQ(store().GetMessageCount("alpha", 7, false), 0);
    EXPECT_EQ(store().GetMessageCount("zeta", 8, false), 1);

    // With no services saved, the digest is left as it was, newest is set to 0 and the list
    // answers false.
    store().ClearPublicServices();
    digest = "kept";
    store().GetPublicServiceDigest(digest, newest);
    EXPECT_EQ(digest, "kept");
    EXPECT_EQ(newest, 0);
    EXPECT_FALSE(store().GetPublicServiceList(accounts, length));
}

TEST_F(StoreTest, SyncTimeOnlyGrows) {
    std::int64_t value = -1;
    ASSERT_TRUE(store().GetSyncTime(value));
    // Without a sync row the out-parameter keeps its value.
    EXPECT_EQ(value, -1);  // no row: untouched
    EXPECT_TRUE(store().SetSyncTime(2000));
    // Only a strictly larger time is taken, so 1000 and a repeated 2000 answer false.
    EXPECT_FALSE(store().SetSyncTime(1000));
    EXPECT_FALSE(store().SetSyncTime(2000));
    ASSERT_TRUE(store().GetSyncTime(value));
    EXPECT_EQ(value, 2000);
    EXPECT_TRUE(store().SetSyncTime(3000));
    // Each accepted time replaces the single row rather than adding one.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QXT_SYNC"), "1");
    ASSERT_TRUE(store().ClearSyncTime());
    // After clearing, a smaller time is taken again.
    EXPECT_TRUE(store().SetSyncTime(1000));
}

TEST_F(StoreTest, ListAndInsertsRunConcurrently) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Ten targets with types 1 to 3 in turn and distinct times: 200 messages, none a
        // duplicate, all unread.
        for (int i = 0; i < 200; ++i) Insert(("w" + std::to_string(i % 10)).c_str(), 1 + i % 3, 1000 + i);
        done = true;
    });
    int lists = 0;
    // Lists at least once, and keeps listing until the writer has finished.
    while (!done || lists == 0) {
        int types[] = {1, 2, 3};
        CConversationRecord* out = nullptr;
        int length = 0;
        ASSERT_TRUE(store().GetConversationList(types, 3, out, length));
        for (int i = 0; i < length; ++i) {
            // A -1 id is the placeholder of a conversation without messages; the writer never
            // makes one, so the conversation row and its message must appear to readers together.
            if (out[i].latestMessage.messageId == -1) ADD_FAILURE() << "conversation without its message";
        }
        delete[] out;
        ++lists;
    }
    writer.join();
    EXPECT_EQ(store().GetTotalUnreadCount(), 200);
}

// Another connection reading the file when a write commits makes the write wait for it, not fail.
TEST_F(StoreTest, AWriteWaitsForAnotherReaderOfTheFile) {
    const std::string path = store().Path();
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
    // BEGIN plus a read leaves this connection holding a shared lock on the file until its COMMIT.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM QXT_MESSAGE;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::atomic<bool> written{false};
    std::thread release([&] {
        // A write that waits to commit holds the file's pending lock: new readers are refused
        // then. Only once that is seen does the reader finish.
        sqlite3* probe = nullptr;
        sqlite3_open(path.c_str(), &probe);
        while (!written.load()) {
            // SQLITE_BUSY for a fresh reader means the store's write is now waiting to commit; the
            // loop also ends once the insert has returned.
            if (sqlite3_exec(probe, "SELECT COUNT(*) FROM QXT_MESSAGE", nullptr, nullptr, nullptr) == SQLITE_BUSY) break;
            std::this_thread::yield();
        }
        sqlite3_close(probe);
        // Ending the read transaction releases the shared lock, letting the waiting write commit.
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    });
    // The insert must wait for the reader and then succeed, not fail with a busy error.
    const std::int64_t id = Insert("bob", 1, 1000);
    written.store(true);
    release.join();
    sqlite3_close(reader);
    EXPECT_GT(id, 0);
}

// A schema that could not be made when the file was first opened (a full disk; here a view in the
// way of one table) is made on a later use, once that works.
TEST_F(StoreTest, ASchemaThatCouldNotBeMadeIsMadeOnALaterUse) {
    store().Close();
    const std::string dir = UserDir("late");
    ASSERT_TRUE(makeDirectories(dir, 0700));
    auto onFile = [&](const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir + "storage").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    // A view named QXT_MESSAGE stands where that table would go, so the schema cannot be completed
    // when the store opens.
    onFile("CREATE VIEW QXT_MESSAGE AS SELECT 1 AS id");
    // Open still answers true with the schema incomplete.
    ASSERT_TRUE(store().Open(dir, "late"));
    ReceivedRow row;
    row.targetId = "bob";
    row.type = 1;
    row.objectName = "QX:TxtMsg";
    row.senderId = "bob";
    row.content = "{}";
    row.messageUId = "uid-late";
    row.sendTime = 1700000000000LL;
    std::vector<ReceivedRow> rows{row};
    // The batch fails while the table cannot be made.
    EXPECT_FALSE(store().StoreReceived(rows, 0, "late"));
    EXPECT_EQ(store().ReadVersion(), "");  // incomplete: no version row

    onFile("DROP VIEW QXT_MESSAGE");
    rows = {row};
    // Once the view is gone, the next use completes the schema, stores the row and writes the
    // version row.
    EXPECT_TRUE(store().StoreReceived(rows, 0, "late"));
    EXPECT_GT(rows[0].id, 0);
    EXPECT_EQ(store().ReadVersion(), "1.2000");
    // Eight QXT_ tables, matching the ten creation scripts minus the two indexes.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name LIKE 'QXT_%'"), "8");
}

TEST_F(StoreTest, ReceivedBatchIsKeptWholeOrNotAtAll) {
    auto row = [](const char* uid, const char* content) {
        ReceivedRow r;
        r.targetId = "bob";
        r.type = 1;
        r.objectName = "QX:TxtMsg";
        r.senderId = "bob";
        r.content = content;
        r.messageUId = uid;
        r.sendTime = 1700000000000LL;
        return r;
    };
    // A write that fails in the middle: nothing of the batch and no sync time is kept.
    ASSERT_TRUE(store().Execute(
        "CREATE TEMP TRIGGER fail_bad BEFORE INSERT ON QXT_MESSAGE WHEN NEW.content='bad' "
        "BEGIN SELECT RAISE(ABORT,'bad'); END",
        true));
    // The first row is fine and the second trips the trigger, so the batch fails after one row was
    // already written inside it.
    std::vector<ReceivedRow> rows{row("A", "ok"), row("B", "bad")};
    EXPECT_FALSE(store().StoreReceived(rows, 5000, user_));
    // The failed batch sets every id to -1; here the first row's.
    EXPECT_EQ(rows[0].id, -1);
    EXPECT_FALSE(store().MessageUIdExists("A"));
    std::int64_t sync = 0;
    ASSERT_TRUE(store().GetSyncTime(sync));
    // GetSyncTime leaves sync at 0: the batch's time 5000 was not kept.
    EXPECT_EQ(sync, 0);

    // The same batch once writes work, then again: the repeat holds only duplicates (id -1), which
    // are no failure; a row kept out of the store gets id 0.
    ASSERT_TRUE(store().Execute("DROP TRIGGER fail_bad", true));
    rows = {row("A", "ok"), row("B", "bad")};
    // Without the trigger the same rows are stored in order, so the second gets the larger id.
    ASSERT_TRUE(store().StoreReceived(rows, 5000, user_));
    EXPECT_GT(rows[0].id, 0);
    EXPECT_GT(rows[1].id, rows[0].id);
    rows = {row("A", "ok"), row("C", "skip")};
    // store = false keeps a row out of the store; its id comes back as 0.
    rows[1].store = false;
    // A batch holding nothing new still succeeds, and its smaller sync time 4000 does not replace
    // 5000.
    ASSERT_TRUE(store().StoreReceived(rows, 4000, user_));
    EXPECT_EQ(rows[0].id, -1);
    EXPECT_EQ(rows[1].id, 0);
    ASSERT_TRUE(store().GetSyncTime(sync));
    EXPECT_EQ(sync, 5000);  // never goes back
}

// A batch whose conversation upkeep fails in the middle keeps nothing: not the rows before the
// failure, not those after it, not the new synchronisation time. SQLite may end the transaction by
// itself on such a failure (ROLLBACK below, as after a full disk or an I/O error); the rows after
// it must not then be written one by one outside any transaction.
TEST_F(StoreTest, AFailedConversationStatementFailsTheWholeBatch) {
    // A followed account, so that the type-8 case reaches the update of its conversation title.
    store().SavePublicService("mp1", 8, 10, "http://p", "Weather", "{}");
    struct Case {
        const char* what;
        std::string trigger;  // the statement that fails
        ReceivedRow failing;  // the row whose conversation upkeep runs it
    };
    const std::string aggregate = kAggregateGroupId;
    const Case cases[] = {
        {"a new conversation, the statement aborted",
         "BEFORE INSERT ON QXT_CONVERSATION WHEN NEW.target_id='carol' BEGIN SELECT RAISE(ABORT,'x'); END",
         Received("carol", 1, "F1", 2000)},
        {"a new conversation, the transaction rolled back",
         "BEFORE INSERT ON QXT_CONVERSATION WHEN NEW.target_id='carol' BEGIN SELECT RAISE(ROLLBACK,'x'); END",
         Received("carol", 1, "F2", 2000)},
        {"the title of a followed account",
         "BEFORE UPDATE ON QXT_CONVERSATION WHEN NEW.category_id=8 BEGIN SELECT RAISE(ROLLBACK,'x'); END",
         Received("mp1", 8, "F3", 2000)},
        {"the aggregate group entry",
         "BEFORE INSERT ON QXT_CONVERSATION WHEN NEW.target_id='" + aggregate +
             "' BEGIN SELECT RAISE(ROLLBACK,'x'); END",
         Received("g1", 3, "F4", 2000)},
        {"the aggregate group's title",
         "BEFORE UPDATE ON QXT_CONVERSATION WHEN NEW.target_id='" + aggregate +
             "' BEGIN SELECT RAISE(ABORT,'x'); END",
         Received("g1", 3, "F5", 2000)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string trigger = "fail" + std::to_string(++n);
        ASSERT_TRUE(store().Execute("CREATE TEMP TRIGGER " + trigger + " " + c.trigger, true));
        const std::string before = "B" + std::to_string(n), after = "A" + std::to_string(n);
        // The failing row stands between a row before it and one after it, each in its own new
        // conversation.
        std::vector<ReceivedRow> rows{Received("bob", 1, before, 1000), c.failing, Received("dave", 1, after, 3000)};
        EXPECT_FALSE(store().StoreReceived(rows, 9000, user_));
        // Nothing of the batch survives: no ids, no UIds, no conversations for bob or dave, and no
        // sync time.
        for (const ReceivedRow& r : rows) EXPECT_EQ(r.id, -1) << r.messageUId;
        for (const ReceivedRow& r : rows) EXPECT_FALSE(store().MessageUIdExists(r.messageUId.c_str())) << r.messageUId;
        EXPECT_FALSE(store().ConversationExists("bob", 1, true));
        EXPECT_FALSE(store().ConversationExists("dave", 1, true));
        std::int64_t sync = 0;
        ASSERT_TRUE(store().GetSyncTime(sync));
        EXPECT_EQ(sync, 0);
        ASSERT_TRUE(store().Execute("DROP TRIGGER " + trigger, true));
        // Whatever a failing run kept goes, so that each case starts from the same store.
        ASSERT_TRUE(store().Execute("DELETE FROM QXT_MESSAGE", true));
        ASSERT_TRUE(store().Execute("DELETE FROM QXT_CONVERSATION", true));
        ASSERT_TRUE(store().ClearSyncTime());
    }
    // Once the statements work, the same kind of batch is kept whole.
    std::vector<ReceivedRow> rows{Received("bob", 1, "B", 1000), Received("g1", 3, "G", 2000),
                                  Received("mp1", 8, "M", 2500), Received("dave", 1, "A", 3000)};
    ASSERT_TRUE(store().StoreReceived(rows, 9000, user_));
    for (const ReceivedRow& r : rows) EXPECT_GT(r.id, 0) << r.messageUId;
    std::int64_t sync = 0;
    ASSERT_TRUE(store().GetSyncTime(sync));
    EXPECT_EQ(sync, 9000);
}

// A single message the same way: when its conversation cannot be made, it is not stored either.
TEST_F(StoreTest, AMessageWhoseConversationFailsIsNotStored) {
    // Every new conversation fails, so every message needing one fails.
    ASSERT_TRUE(store().Execute(
        "CREATE TEMP TRIGGER no_conversation BEFORE INSERT ON QXT_CONVERSATION BEGIN SELECT RAISE(ABORT,'x'); END",
        true));
    // The message whose conversation could not be made is refused (-1) and leaves no row.
    EXPECT_EQ(Insert("carol", 1, 1000, kReceived, "carol", "C1"), -1);
    EXPECT_FALSE(store().MessageUIdExists("C1"));
    EXPECT_EQ(store().GetMessageCount("carol", 1, false), 0);
    ASSERT_TRUE(store().Execute("DROP TRIGGER no_conversation", true));
    // With the trigger gone the same message is accepted, as nothing of the first try was kept.
    EXPECT_GT(Insert("carol", 1, 1000, kReceived, "carol", "C1"), 0);
    EXPECT_TRUE(store().ConversationExists("carol", 1, true));
}

// One batch over several conversations: each gets its row once (groups also the aggregate one), and
// a message the batch holds twice, by UId or by time and sender, is stored once.
TEST_F(StoreTest, ALongBatchFindsEveryStoredUIdWhereverItStands) {
    // UIds already stored elsewhere, at places around the bounds of the store lookups made for a
    // long batch of new messages in one conversation.
    const std::set<int> repeated{0, 1, 62, 63, 64, 65, 127, 128, 199};
    for (int i : repeated) {
        const std::string uid = "long-" + std::to_string(i);
        ASSERT_GT(Insert("elsewhere", 1, 5000 + i, kReceived, "peer", uid.c_str()), 0);
    }
    std::vector<ReceivedRow> rows;
    // 200 new messages for one conversation; nine of their UIds already belong to messages of
    // another conversation.
    for (int i = 0; i < 200; ++i) rows.push_back(Received("newcomer", 1, "long-" + std::to_string(i), 90000 + i));
    ASSERT_TRUE(store().StoreReceived(rows, 0, user_));
    for (int i = 0; i < 200; ++i) {
        if (repeated.count(i)) {
            EXPECT_EQ(rows[static_cast<std::size_t>(i)].id, -1) << i;
        } else {
            EXPECT_GT(rows[static_cast<std::size_t>(i)].id, 0) << i;
        }
    }
    // 200 - 9 = 191 rows stored.
    EXPECT_EQ(store().GetMessageCount("newcomer", 1, false), 200 - static_cast<int>(repeated.size()));
}

TEST_F(StoreTest, OneBatchMakesEveryConversationAndStoresRepeatsOnce) {
    auto row = [](const std::string& target, int type, const std::string& uid, std::int64_t time) {
        return Received(target, type, uid, time);
    };
    std::vector<ReceivedRow> rows{row("bob", 1, "U1", 1000), row("g1", 3, "U2", 1001), row("bob", 1, "U3", 1002),
                                  row("g2", 3, "U4", 1003), row("bob", 1, "U1", 1004), row("bob", 1, "", 1002),
                                  row("bob", 1, "U5", 1002), row("g3", 3, "", 2000), row("g3", 3, "U9", 2000),
                                  row("carol", 1, "U4", 3000)};
    // Rows are checked in batch order: the first stored copy of a message wins and later copies
    // get -1. g1 is the first group row, so it also makes the aggregate entry.
    ASSERT_TRUE(store().StoreReceived(rows, 0, user_));
    EXPECT_GT(rows[0].id, 0);
    EXPECT_GT(rows[3].id, 0);
    EXPECT_EQ(rows[4].id, -1);  // the same UId
    EXPECT_EQ(rows[5].id, -1);  // no UId, same time, sender and conversation
    EXPECT_GT(rows[6].id, 0);   // two UIds sharing a millisecond are two messages
    EXPECT_GT(rows[7].id, 0);
    EXPECT_EQ(rows[8].id, -1);  // a UId at the time and sender of a message without one
    EXPECT_EQ(rows[9].id, -1);  // a UId already stored, in another conversation
    for (const auto& [target, type] : std::vector<std::pair<std::string, int>>{
             {"bob", 1}, {"g1", 3}, {"g2", 3}, {kAggregateGroupId, 3}}) {
        EXPECT_TRUE(store().ConversationExists(target.c_str(), type, true)) << target;
    }
}

namespace {

// ---- whose store, nesting, failures that are no "absent" ----

// A batch read for another user than the one whose store is open is refused whole: nothing of it,
// and not its synchronisation time, is written, and the caller hears of the failure (so that the
// messages are not acknowledged and come again to their user).
TEST_F(StoreTest, ABatchReadForAnotherUserIsRefusedWhole) {
    // Both a different user id and an empty one are refused.
    for (const std::string& other : {std::string("someone-else"), std::string()}) {
        SCOPED_TRACE(other);
        std::vector<ReceivedRow> rows{Received("bob", 1, "U-other-1", 1000), Received("g1", 3, "U-other-2", 2000)};
        EXPECT_FALSE(store().StoreReceived(rows, 9000, other));
        for (const ReceivedRow& r : rows) EXPECT_EQ(r.id, -1) << r.messageUId;
        EXPECT_FALSE(store().MessageUIdExists("U-other-1"));
        EXPECT_FALSE(store().ConversationExists("bob", 1, true));
        std::int64_t sync = 0;
        ASSERT_TRUE(store().GetSyncTime(sync));
        EXPECT_EQ(sync, 0);
    }
    std::vector<ReceivedRow> rows{Received("bob", 1, "U-mine", 1000)};
    ASSERT_TRUE(store().StoreReceived(rows, 9000, user_));
    EXPECT_GT(rows[0].id, 0);
}

// A message stored inside a transaction of the caller's is kept with that transaction: it commits
// with it, goes with its rollback, and a message whose conversation cannot be made takes nothing
// else of the transaction with it.
TEST_F(StoreTest, AMessageStoredInsideTheCallersTransactionNests) {
    // The caller's own transaction: the inserts below run inside it.
    ASSERT_TRUE(store().Execute("BEGIN", true));
    EXPECT_GT(Insert("bob", 1, 1000, kReceived, "bob", "N1"), 0);
    ASSERT_TRUE(store().Execute(
        "CREATE TEMP TRIGGER no_carol BEFORE INSERT ON QXT_CONVERSATION WHEN NEW.target_id='carol' "
        "BEGIN SELECT RAISE(ABORT,'x'); END",
        true));
    // Only carol's message is undone; bob's before it and dave's after it stay in the caller's
    // transaction.
    EXPECT_EQ(Insert("carol", 1, 2000, kReceived, "carol", "N2"), -1);
    EXPECT_GT(Insert("dave", 1, 3000, kReceived, "dave", "N3"), 0);
    ASSERT_TRUE(store().Execute("COMMIT", true));
    EXPECT_TRUE(store().MessageUIdExists("N1"));
    EXPECT_FALSE(store().MessageUIdExists("N2"));
    EXPECT_EQ(store().GetMessageCount("carol", 1, false), 0);
    EXPECT_TRUE(store().MessageUIdExists("N3"));
    EXPECT_TRUE(store().ConversationExists("dave", 1, true));

    ASSERT_TRUE(store().Execute("BEGIN", true));
    EXPECT_GT(Insert("erin", 1, 4000, kReceived, "erin", "N4"), 0);
    // The caller's rollback takes erin's message and her conversation with it.
    ASSERT_TRUE(store().Execute("ROLLBACK", true));
    EXPECT_FALSE(store().MessageUIdExists("N4"));
    EXPECT_FALSE(store().ConversationExists("erin", 1, true));

    // Alone, it is a transaction of its own, as before.
    EXPECT_GT(Insert("erin", 1, 4000, kReceived, "erin", "N4"), 0);
    EXPECT_TRUE(store().ConversationExists("erin", 1, true));
}

// A title whose conversation lookup fails is no title set.
TEST_F(StoreTest, ATitleWhoseLookupFailsIsAFailure) {
    ASSERT_TRUE(store().CreateConversation("bob", 1, 1000, true));
    ASSERT_TRUE(store().SetConversationTitle("bob", 1, "Bob", true));
    // A conversation that does not exist answers true: there is nothing to title.
    EXPECT_TRUE(store().SetConversationTitle("nobody", 1, "None", true));  // absent: nothing to title
    // With the table renamed, the lookup itself fails, and the title call answers false.
    ASSERT_TRUE(store().Execute("ALTER TABLE QXT_CONVERSATION RENAME TO QXT_CONVERSATION_gone", true));
    EXPECT_FALSE(store().SetConversationTitle("bob", 1, "Robert", true));
    ASSERT_TRUE(store().Execute("ALTER TABLE QXT_CONVERSATION_gone RENAME TO QXT_CONVERSATION", true));
    // The failed call left the earlier title in place.
    EXPECT_EQ(Query("SELECT conversation_title FROM QXT_CONVERSATION WHERE target_id='bob'"), "Bob");
}

}  // namespace
