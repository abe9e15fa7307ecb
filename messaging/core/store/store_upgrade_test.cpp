// Upgrade of store files written by older versions. The files come from an independent script
// (testdata/make_upgrade_fixtures.py, Python's sqlite3); every check reads them back with plain SQLite.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client_core.h"
#include "messaging/core_util.h"
#include "messaging/im_api.h"
#include "messaging/storage.h"

using namespace Corvane;

namespace {

// Reads the whole file as raw bytes, so that a store can be compared byte for byte before and
// after an upgrade; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True whenever stat succeeds, for directories as well as files; used both for a store and for the
// "-journal" file beside it.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Every row of `sql`, columns joined by "|", rows by "\n"; NULL shows as "<null>".
std::string Dump(sqlite3* db, const std::string& sql) {
    std::string out;
    sqlite3_stmt* st = nullptr;
    // A statement that does not prepare yields a marker holding the SQL instead of rows, so the
    // comparison fails with the query shown rather than matching an empty expectation.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "<error: " + sql + ">";
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            // The separator goes only before the second and later columns, so "a|b" never starts
            // with "|".
            out += (i ? "|" : "") + (t ? std::string(reinterpret_cast<const char*>(t)) : std::string("<null>"));
        }
        out += "\n";
    }
    sqlite3_finalize(st);
    return out;
}

// Every object with its CREATE text, skipping SQLite's own objects such as sqlite_sequence,
// ordered by name so that two databases compare as one string.
const char* const kSchemaListing =
    "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name";

class StoreUpgradeTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef PAVO_FIXTURE_SCRIPT
        // Without the fixture script there are no files to upgrade, so every fixture test is
        // skipped and root_ stays empty.
        GTEST_SKIP() << "python3 not found";
#else
        // mkdtemp replaces the XXXXXX in place, which is why the template is a writable
        // std::string.
        std::string tmpl = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/pavo-upgrade-XXXXXX");
        root_ = ::mkdtemp(tmpl.data());
        // Rounded down to the whole second, e.g. 1700000000123 becomes 1700000000000, so the lower
        // bound of the later last_time range admits any time from the start of this second.
        start_ = nowMillis() / 1000 * 1000;  // stores stopped inside a step got their upgrade time from here on
        app_ = root_ + "/app";
        // Each fixture becomes one user's directory of the application.
        ASSERT_EQ(std::system((std::string(PAVO_PYTHON3) + " '" + PAVO_FIXTURE_SCRIPT + "' '" + app_ + "'").c_str()), 0);
        // Each fixture must exist, and its bytes are kept in before_ so that tests can prove a
        // file was left unchanged.
        for (const char* name : {"unversioned", "v1.0100", "v1.0200", "v1.0300", "v1.1000", "v1.2000", "unknown",
                                 "empty", "resume-unversioned", "resume-1.0200", "resume-after-copies", "failing-copy"}) {
            ASSERT_TRUE(Exists(StorePath(name))) << name;
            before_[name] = ReadFile(StorePath(name));
        }
#endif
    }
    void TearDown() override {
        // Removes the whole temporary tree; skipped when SetUp was skipped and root_ is empty.
        if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
    }
    // A user's store is the regular file "storage" inside that user's directory under app_.
    std::string StorePath(const std::string& user) const { return app_ + "/" + user + "/storage"; }

    std::string root_, app_;
    std::int64_t start_ = 0;
    // Fixture name to file bytes, taken before any test touches the stores.
    std::map<std::string, std::string> before_;
};

TEST_F(StoreUpgradeTest, EveryOlderLayoutEndsCurrentWithItsRowsKept) {
    // The layout a new store gets, for comparison.
    sqlite3* fresh = nullptr;
    // The reference layout is built in memory from the current version's create scripts (the flag
    // true), so it never meets an upgrade path.
    ASSERT_EQ(sqlite3_open(":memory:", &fresh), SQLITE_OK);
    for (const auto& [key, text] : StoreScripts::GetCreateScripts(kStoreVersion, true))
        ASSERT_EQ(sqlite3_exec(fresh, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << text;
    const std::string freshSchema = Dump(fresh, kSchemaListing);
    sqlite3_close(fresh);

    // Upgrades every user's store under app_ in one walk; end is read right after it, so the
    // upgrade time must fall between start_ and end.
    CDatabase::UpgradeAll(app_);
    const std::int64_t end = nowMillis();

    struct Case {
        const char* name;
        bool upgradeTime;  // conversations get the upgrade time as last_time (and lose top_time)
        // Whether the QXT_SESSION row survives; only the v1.1000 fixture keeps it.
        bool sessionKept;
    } cases[] = {
        {"unversioned", true, false},         {"v1.0100", true, false},       {"v1.0200", true, false},
        {"v1.0300", false, false},            {"v1.1000", false, true},       {"resume-unversioned", true, false},
        {"resume-1.0200", true, false},       {"resume-after-copies", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sqlite3* db = nullptr;
        // Read-only, so that checking a store cannot itself change it.
        ASSERT_EQ(sqlite3_open_v2(StorePath(c.name).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // Exactly one version row, naming the current layout.
        EXPECT_EQ(Dump(db, "SELECT database_version, sdk_version FROM QXT_VERSION"), "1.2000|2000\n");
        EXPECT_EQ(Dump(db, "PRAGMA integrity_check"), "ok\n");
        // No "_back" table left behind: every backup the steps made was dropped.
        EXPECT_EQ(Dump(db, "SELECT name FROM sqlite_master WHERE name LIKE '%back%'"), "");
        // The upgraded layout must match a new store's CREATE text exactly, not just its columns.
        EXPECT_EQ(Dump(db, kSchemaListing), freshSchema);

        // Old column names (object_name, sender_user_id, last_sync_time, buddy_category) land in the new ones.
        EXPECT_EQ(Dump(db, "SELECT id, target_id, category_id, message_direction, read_status, receive_time, "
                           "send_time, clazz_name, content, send_status, sender_id, extra_content, extra_column1 "
                           "FROM QXT_MESSAGE ORDER BY id"),
                  "1|bob|1|1|0|1500000000100|1500000000000|QX:TxtMsg|{\"content\":\"hello\"}|30|bob|x1|0\n"
                  "2|bob|1|0|1|1500000000300|1500000000200|QX:TxtMsg|{\"content\":\"it's me\"}|30|me|<null>|0\n"
                  "7|g1|3|1|0|1500000000500|1500000000400|QX:ImgMsg|{\"imageUri\":\"a.jpg\"}|30|carol|<null>|0\n");
        // New messages continue after the highest kept id.
        EXPECT_EQ(Dump(db, "SELECT seq FROM sqlite_sequence WHERE name='QXT_MESSAGE'"), "7\n");
        EXPECT_EQ(Dump(db, "SELECT target_id, category_id, conversation_title, draft_message, is_top "
                           "FROM QXT_CONVERSATION ORDER BY target_id"),
                  "bob|1|Bob|draft text|1\ng1|3|Group one|<null>|0\n");
        // Older layouts had no such times: both conversations take the moment of the upgrade and a
        // NULL top_time.
        if (c.upgradeTime) {
            EXPECT_EQ(Dump(db, "SELECT COUNT(*) FROM QXT_CONVERSATION WHERE top_time IS NULL AND last_time BETWEEN " +
                                   std::to_string(start_) + " AND " + std::to_string(end)),
                      "2\n");
        } else {
            // These layouts already had the times, and they are carried over unchanged.
            EXPECT_EQ(Dump(db, "SELECT last_time, top_time FROM QXT_CONVERSATION ORDER BY target_id"),
                      "1400000000000|1400000000001\n1400000000002|<null>\n");
        }
        // member_ids holds "carol\nme", so this single row prints over two lines.
        EXPECT_EQ(Dump(db, "SELECT group_id, category_id, group_name, member_count, admin_id, member_ids, "
                           "create_time FROM QXT_GROUP"),
                  "g1|3|Group one|2|carol|carol\nme|1300000000000\n");
        EXPECT_EQ(Dump(db, "SELECT user_id, group_id FROM QXT_MEMBER ORDER BY user_id"), "carol|g1\nme|g1\n");
        EXPECT_EQ(Dump(db, "SELECT user_id, sync_time FROM QXT_SYNC"), "me|1500000000999\n");
        EXPECT_EQ(Dump(db, "SELECT user_id, user_name, category_id, portrait_url, remark_name, update_time "
                           "FROM QXT_USER ORDER BY user_id"),
                  "bob|Bob|1|http://p/b.png|Bobby|1200000000000\nsvc|Service|8|<null>|<null>|1200000000001\n");
        EXPECT_EQ(Dump(db, "SELECT target_id, category_id, session_id FROM QXT_SESSION"),
                  c.sessionKept ? "me|1|0123456789abcdef0123456789abcdef\n" : "");
        sqlite3_close(db);
        // No rollback journal remains beside the file after the upgrade.
        EXPECT_FALSE(Exists(StorePath(c.name) + "-journal"));
    }

    // The upgraded file is a working store.
    CStorage& store = CStorage::Instance();
    // The upgraded fixture is opened through the store itself, not plain SQLite.
    ASSERT_TRUE(store.Open(app_ + "/unversioned/", "me"));
    // The new id is 8, one past the sqlite_sequence value 7 checked above.
    EXPECT_EQ(store.InsertMessage("bob", 1, "QX:TxtMsg", "bob", "{}", nullptr, nullptr, 1, 30, 1600000000000,
                                  1600000000000, 0, "uid-new", 0),
              8);
    CMessageRecord record;
    ASSERT_TRUE(store.GetMessage(1, record));
    EXPECT_EQ(std::string(record.content.GetData()), "{\"content\":\"hello\"}");
    store.Close();
}

TEST_F(StoreUpgradeTest, FilesThatCannotOrNeedNotBeUpgradedStayByteIdentical) {
    struct Case {
        const char* name;
        bool current;  // CheckVersion answers true
    } cases[] = {
        {"v1.2000", true},
        {"unknown", false},       // a newer layout than ours: not ours to change
        {"empty", false},         // no tables to move: the first step fails
        {"failing-copy", false},  // the user table lacks a column its copy reads
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDatabase database;
        database.SetPath(app_, c.name);
        ASSERT_TRUE(database.Open());
        // Only v1.2000 answers true; the other cases end false, either refused or rolled back.
        EXPECT_EQ(database.CheckVersion(kStoreVersion), c.current);
        database.Close();
        // Even a refused or failed upgrade must leave every byte as it was.
        EXPECT_TRUE(ReadFile(StorePath(c.name)) == before_[c.name]) << "the file changed";
        EXPECT_FALSE(Exists(StorePath(c.name) + "-journal"));
    }
    // The walk over all users leaves them as they are too.
    CDatabase::UpgradeAll(app_);
    for (const Case& c : cases) EXPECT_TRUE(ReadFile(StorePath(c.name)) == before_[c.name]) << c.name << " changed";

    // Without the step's transaction the failing copy would have dropped the users with their backup.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(StorePath("failing-copy").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Both user rows are still there after the failed copy.
    EXPECT_EQ(Dump(db, "SELECT COUNT(*) FROM QXT_USER"), "2\n");
    sqlite3_close(db);
}

TEST_F(StoreUpgradeTest, OnlyTheStoreTablesAreRenamedOrDropped) {
    CDatabase database;
    database.SetPath(app_, "v1.2000");
    ASSERT_TRUE(database.Open());
    // Decoys: QXT_NOTES_back is not a store table's backup, qxt_sync_xback matches the LIKE
    // pattern only through case and "_", and QXT_SYNC_back is a real backup name.
    ASSERT_TRUE(database.Execute("CREATE TABLE QXT_NOTES_back(x);CREATE TABLE qxt_sync_xback(x);"
                                 "CREATE TABLE QXT_SYNC_back(x)"));
    struct Case {
        std::string table, backup;
        bool renamed;
    } cases[] = {
        {"QXT_MEMBER", "QXT_MEMBER_back", true},
        {"QXT_USER", "QXT_USER_old", false},
        {"sqlite_sequence", "sqlite_sequence_back", false},
        {"QXT_NOTES", "QXT_NOTES_back", false},
        {"QXT_GROUP\" RENAME TO x; --", "QXT_GROUP\" RENAME TO x; --_back", false},
    };
    // Renaming needs a store table and exactly its "_back" name; a wrong suffix, SQLite's own
    // table, an unknown table or a name holding quotes and SQL text are all refused.
    for (const Case& c : cases) EXPECT_EQ(database.RenameTable(c.table, c.backup), c.renamed) << c.table;
    // The quoted name did not act on QXT_GROUP.
    EXPECT_TRUE(database.TableExists("QXT_GROUP"));
    // Only exact backup names of store tables, in name order.
    EXPECT_EQ(database.ListBackupTables(), (std::vector<std::string>{"QXT_MEMBER_back", "QXT_SYNC_back"}));
    ASSERT_TRUE(database.DropBackupTables());
    EXPECT_FALSE(database.TableExists("QXT_MEMBER_back"));
    EXPECT_FALSE(database.TableExists("QXT_SYNC_back"));
    EXPECT_TRUE(database.TableExists("QXT_NOTES_back"));  // not one of ours: left alone
    // Not an exact backup name either, so it is kept.
    EXPECT_TRUE(database.TableExists("qxt_sync_xback"));
    database.Close();
}

TEST_F(StoreUpgradeTest, InitialisingTheClientUpgradesTheApplicationsStores) {
    const std::string cache = root_ + "/cache";
    ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
    // Initialising with root_ as the last directory upgrades the fixture stores under app_.
    ASSERT_NE(im_init_client("app", "bundle", "", cache.c_str(), root_.c_str()), nullptr);
    CClientCore::Instance().Reset();
    for (const char* name : {"unversioned", "v1.0100", "v1.1000"}) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(StorePath(name).c_str(), &db), SQLITE_OK);
        const std::string versions = Dump(db, "SELECT * FROM QXT_VERSION");
        sqlite3_close(db);
        // After initialisation, each older store's version rows must name the current version.
        EXPECT_NE(versions.find(kStoreVersion), std::string::npos) << name << ": " << versions;
    }
    // The newer, unknown layout is left byte for byte as it was.
    EXPECT_EQ(ReadFile(StorePath("unknown")), before_["unknown"]);
}

TEST(StoreScriptsTest, EveryStepWritesItsVersionAndUnknownVersionsHaveNoSteps) {
    for (const char* version : {"1.0100", "1.0200", "1.0300", "1.1000", "1.2000"}) {
        auto copies = StoreScripts::GetCopyScripts(version);
        // Every step's copy scripts carry the version row, written from that step's version
        // script.
        EXPECT_EQ(copies["QXT_VERSION"], StoreScripts::GetVersionScript(version)) << version;
    }
    // A version with no step gives no copy scripts, which is what makes UpgradeTo refuse it.
    EXPECT_TRUE(StoreScripts::GetCopyScripts("9.9000").empty());
    EXPECT_TRUE(StoreScripts::GetCreateScripts("9.9000", false).empty());
    // With the flag false, the step to 1.1000 has no create scripts.
    EXPECT_TRUE(StoreScripts::GetCreateScripts("1.1000", false).empty());
}

}  // namespace
