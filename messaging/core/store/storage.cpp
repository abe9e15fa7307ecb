// Store object, schema and the session lookup.
#include <sqlite3.h>
#include <sys/stat.h>

#include "messaging/core_util.h"
#include "messaging/storage.h"
#include "statement.h"

namespace Corvane {
namespace {

// Current conversation layout: one row per target and category, that pair being the key, plus six
// spare extra_column slots.
const char* const kCreateConversation =
    "CREATE TABLE QXT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
    "conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time INTEGER,"
    "top_time INTEGER,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER "
    "DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT,PRIMARY KEY (target_id, category_id));";
// AUTOINCREMENT keeps ids of deleted messages from being handed out again; extra_column5 is the
// column the UId index below covers.
const char* const kCreateMessage =
    "CREATE TABLE QXT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT NULL,category_id "
    "SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT 0,receive_time INTEGER,send_time "
    "INTEGER,clazz_name VARCHAR (64),content TEXT,send_status SMALLINT DEFAULT 0,sender_id VARCHAR "
    "(64),extra_content VARCHAR(1024),extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT "
    "0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);";
// One session per target and category; SaveSession fills it with REPLACE, always under category 1.
const char* const kCreateSession =
    "CREATE TABLE QXT_SESSION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,session_id VARCHAR "
    "(255),session_time TIMESTAMP,PRIMARY KEY (target_id,category_id));";
const char* const kCreateGroup =
    "CREATE TABLE QXT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id SMALLINT DEFAULT 2,group_name "
    "VARCHAR (64),member_count INTEGER DEFAULT 1,admin_id VARCHAR (64),member_ids TEXT,member_names "
    "TEXT,portrait_urls TEXT,remark_names TEXT,invite_status INTEGER DEFAULT 1,block_push INTEGER DEFAULT "
    "0,group_settings TEXT,create_time INTEGER,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT "
    "0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);";
const char* const kCreateMember =
    "CREATE TABLE QXT_MEMBER(user_id VARCHAR (64) NOT NULL,group_id VARCHAR (64) NOT NULL,PRIMARY KEY (user_id, "
    "group_id));";
const char* const kCreateSync =
    "CREATE TABLE QXT_SYNC(user_id VARCHAR(64) NOT NULL,sync_time INTEGER,PRIMARY KEY (user_id));";
const char* const kCreateUser =
    "CREATE TABLE QXT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR (64),category_id "
    "SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER,block_push INTEGER "
    "DEFAULT 0,user_settings TEXT,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT "
    "0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);";
// GetVersionScript deletes before it inserts, so this table holds at most one row; a non-empty
// database_version marks a finished schema for CreateSchemaUnlocked.
const char* const kCreateVersion =
    "CREATE TABLE QXT_VERSION (database_version VARCHAR (64) PRIMARY KEY NOT NULL,sdk_version VARCHAR(32) NOT "
    "NULL,create_time INTEGER)";
// Layouts of older versions, built by the upgrade steps only.
const char* const kCreateConversation0100 =
    "CREATE TABLE QXT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
    "conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,PRIMARY KEY (target_id, "
    "category_id));";
const char* const kCreateConversation0200 =
    "CREATE TABLE QXT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
    "conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time INTEGER,top_time "
    "INTEGER,PRIMARY KEY (target_id, category_id));";
const char* const kCreateMessage0100 =
    "CREATE TABLE QXT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT NULL,category_id "
    "SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT 0,receive_time INTEGER,send_time "
    "INTEGER,clazz_name VARCHAR (64),content TEXT,send_status SMALLINT DEFAULT 0,sender_id VARCHAR "
    "(64),extra_content VARCHAR(1024));";
const char* const kCreateGroup0100 =
    "CREATE TABLE QXT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id SMALLINT DEFAULT 2,group_name "
    "VARCHAR (64),member_count INTEGER DEFAULT 1,admin_id VARCHAR (64),member_ids TEXT,create_time INTEGER);";
const char* const kCreateUser0100 =
    "CREATE TABLE QXT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR (64),category_id "
    "SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER);";

// Fills the rebuilt table from its _back copy; last_time, which the old layout lacks, becomes the
// upgrade moment in milliseconds (seconds since the epoch times 1000), and top_time stays NULL.
const char* const kCopyConversation0200 =
    "INSERT INTO QXT_CONVERSATION(target_id,category_id,conversation_title,draft_message,is_top,last_time) SELECT "
    "target_id,category_id,conversation_title,draft_message,is_top,CAST(strftime('%s','now') AS INTEGER)*1000 FROM "
    "QXT_CONVERSATION_back";
// Copies only the columns of the 1.0100 group layout; every later column takes its default.
const char* const kCopyGroup =
    "INSERT INTO QXT_GROUP(group_id,category_id,group_name,member_count,admin_id,member_ids,create_time) SELECT "
    "group_id,category_id,group_name,member_count,admin_id,member_ids,create_time FROM QXT_GROUP_back";

// Serves lookups by target and category over a range or order of send_time. It has no IF NOT
// EXISTS, so a second run fails, and CreateSchemaUnlocked ignores that failure.
const char* const kCreateMessageIndex = "CREATE INDEX qxt_mi ON QXT_MESSAGE (target_id, category_id, send_time)";
// The duplicate check looks messages up by their UId; without this index it scans the whole table.
const char* const kCreateMessageUidIndex = "CREATE INDEX IF NOT EXISTS qxt_muid ON QXT_MESSAGE (extra_column5)";

}  // namespace

// Keys are table names, except the two index keys. std::map orders its keys, so QXT_MESSAGE is
// created before QXT_MESSAGE_INDEX and QXT_MESSAGE_UID_INDEX, which need it. An unknown version
// gives an empty map.
std::map<std::string, std::string> StoreScripts::GetCreateScripts(const std::string& version, bool latest) {
    std::map<std::string, std::string> scripts;
    if (latest) {
        scripts["QXT_CONVERSATION"] = kCreateConversation;
        scripts["QXT_GROUP"] = kCreateGroup;
        scripts["QXT_MEMBER"] = kCreateMember;
        scripts["QXT_MESSAGE"] = kCreateMessage;
        scripts["QXT_MESSAGE_INDEX"] = kCreateMessageIndex;
        scripts["QXT_MESSAGE_UID_INDEX"] = kCreateMessageUidIndex;
        scripts["QXT_SESSION"] = kCreateSession;
        scripts["QXT_SYNC"] = kCreateSync;
        scripts["QXT_USER"] = kCreateUser;
        scripts["QXT_VERSION"] = kCreateVersion;
    } else if (version == "1.0100") {
        scripts["QXT_CONVERSATION"] = kCreateConversation0100;
        scripts["QXT_GROUP"] = kCreateGroup0100;
        scripts["QXT_MEMBER"] = kCreateMember;
        scripts["QXT_MESSAGE"] = kCreateMessage0100;
        scripts["QXT_SESSION"] = kCreateSession;
        scripts["QXT_SYNC"] = kCreateSync;
        scripts["QXT_USER"] = kCreateUser0100;
        scripts["QXT_VERSION"] = kCreateVersion;
    } else if (version == "1.0200") {
        // The 1.0200 step changes only the conversation layout.
        scripts["QXT_CONVERSATION"] = kCreateConversation0200;
    } else if (version == "1.0300") {
        // The 1.0300 step moves the four tables with extra columns to the current layouts.
        scripts["QXT_CONVERSATION"] = kCreateConversation;
        scripts["QXT_GROUP"] = kCreateGroup;
        scripts["QXT_MESSAGE"] = kCreateMessage;
        scripts["QXT_USER"] = kCreateUser;
    } else if (version == kStoreVersion) {
        scripts["QXT_MESSAGE_INDEX"] = kCreateMessageIndex;
        scripts["QXT_MESSAGE_UID_INDEX"] = kCreateMessageUidIndex;
    }
    return scripts;
}

// Fills the tables rebuilt for the step to `version` from their _back copies. Each known step also
// gets the version row, and QXT_VERSION sorts after every other key, so the row is written after
// the copies when the map is applied in order.
std::map<std::string, std::string> StoreScripts::GetCopyScripts(const std::string& version) {
    std::map<std::string, std::string> scripts;
    if (version == "1.0100") {
        scripts["QXT_CONVERSATION"] =
            "INSERT INTO QXT_CONVERSATION(target_id,category_id,conversation_title,draft_message,is_top) SELECT "
            "target_id,category_id,conversation_title,draft_message,is_top FROM QXT_CONVERSATION_back";
        // The 1.0100 message table calls the class column object_name and the sender
        // sender_user_id.
        scripts["QXT_MESSAGE"] =
            "INSERT INTO QXT_MESSAGE(id,target_id,category_id,message_direction,read_status,receive_time,send_time,"
            "clazz_name,content,send_status,sender_id,extra_content) SELECT id,target_id,category_id,message_direction,"
            "read_status,receive_time,send_time,object_name,content,send_status,sender_user_id,extra_content FROM "
            "QXT_MESSAGE_back";
        // Old sessions carry no category, so each one gets category 1, the value SaveSession
        // writes.
        scripts["QXT_SESSION"] =
            "INSERT INTO QXT_SESSION(target_id,category_id,session_id,session_time) SELECT target_id,1 AS "
            "category_id,session_id,session_time FROM QXT_SESSION_back";
        scripts["QXT_GROUP"] = kCopyGroup;
        scripts["QXT_MEMBER"] = "INSERT INTO QXT_MEMBER(user_id,group_id) SELECT user_id,group_id FROM QXT_MEMBER_back";
        scripts["QXT_SYNC"] = "INSERT INTO QXT_SYNC(user_id,sync_time) SELECT user_id,last_sync_time FROM QXT_SYNC_back";
        // The 1.0100 user table calls the category buddy_category.
        scripts["QXT_USER"] =
            "INSERT INTO QXT_USER(user_id,user_name,category_id,portrait_url,remark_name,update_time) SELECT "
            "user_id,user_name,buddy_category,portrait_url,remark_name,update_time FROM QXT_USER_back";
    } else if (version == "1.0200") {
        scripts["QXT_CONVERSATION"] = kCopyConversation0200;
    } else if (version == "1.0300") {
        scripts["QXT_CONVERSATION"] = kCopyConversation0200;  // the upgrade time becomes last_time
        scripts["QXT_MESSAGE"] =
            "INSERT INTO QXT_MESSAGE(id,target_id,category_id,message_direction,read_status,receive_time,send_time,"
            "clazz_name,content,send_status,sender_id,extra_content) SELECT id,target_id,category_id,message_direction,"
            "read_status,receive_time,send_time,clazz_name,content,send_status,sender_id,extra_content FROM "
            "QXT_MESSAGE_back";
        scripts["QXT_GROUP"] = kCopyGroup;
        scripts["QXT_USER"] =
            "INSERT INTO QXT_USER(user_id,user_name,category_id,portrait_url,remark_name,update_time) SELECT "
            "user_id,user_name,category_id,portrait_url,remark_name,update_time FROM QXT_USER_back";
    } else if (version == "1.1000") {
        // The 1.1000 step creates nothing and drops every stored session.
        scripts["QXT_SESSION"] = "DELETE FROM QXT_SESSION";
    } else if (version != kStoreVersion) {
        return scripts;  // not a step of the upgrade
    }
    scripts["QXT_VERSION"] = GetVersionScript(version);
    return scripts;
}

// Two statements in one text, which sqlite3_exec runs in turn: empty the table, then insert the
// version with a fixed sdk_version and create_time in milliseconds. The version is pasted into the
// SQL, so any character other than a digit or a dot yields an empty text instead.
std::string StoreScripts::GetVersionScript(const std::string& version) {
    // The version is one of our own constants, never outside input; refuse anything else anyway.
    for (char c : version) {
        if (!((c >= '0' && c <= '9') || c == '.')) return {};
    }
    return "DELETE FROM QXT_VERSION;INSERT INTO QXT_VERSION(database_version,sdk_version,create_time) VALUES('" +
           version + "','2000',CAST(strftime('%s','now') AS INTEGER)*1000)";
}

// Exact, case-sensitive match against the eight table names; the _back copies and the index names
// are not store tables.
bool StoreScripts::IsStoreTable(const std::string& name) {
    static const char* const tables[] = {"QXT_CONVERSATION", "QXT_GROUP", "QXT_MEMBER", "QXT_MESSAGE",
                                         "QXT_SESSION",      "QXT_SYNC",  "QXT_USER",   "QXT_VERSION"};
    for (const char* t : tables) {
        if (name == t) return true;
    }
    return false;
}

CStorage& CStorage::Instance() {
    static CStorage instance;  // thread-safe once-only initialisation, destroyed at exit
    return instance;
}

CStorage::~CStorage() { Close(); }

// Hands the caller exclusive use of the cached statement for this text and prepares it on first
// use. It returns null when the store is closed, when the text is already borrowed, or when it
// does not prepare. In the null case CStatement prepares a one-off statement, so nested use of the
// same text still works. The pointer stays valid as other texts are added, because std::map does
// not move its nodes, until FinalizeStatements clears the map.
CStorage::CachedStatement* CStorage::BorrowStatement(const std::string& sql) {
    sqlite3* db = db_.load();
    if (!db) return nullptr;
    CachedStatement& entry = statements_[sql];
    if (entry.inUse) return nullptr;
    // operator[] has already inserted an empty entry, so a failed prepare must erase it again to
    // leave no entry with a null handle.
    if (!entry.stmt &&
        sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &entry.stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(entry.stmt);
        statements_.erase(sql);
        return nullptr;
    }
    // CStatement's destructor clears this flag after resetting the statement and its bindings.
    entry.inUse = true;
    return &entry;
}

// sqlite3_close refuses a connection that still has unfinalized statements, so the cache is
// emptied before every close.
void CStorage::FinalizeStatements() {
    for (auto& [sql, entry] : statements_) sqlite3_finalize(entry.stmt);
    statements_.clear();
}

// Everything happens under the lock, so no CStatement can borrow from the cache or use the
// connection while it is being torn down.
void CStorage::Close() {
    ScopedLock guard(lock_);
    FinalizeStatements();
    schemaReady_.store(false);
    if (sqlite3* db = db_.load()) {
        sqlite3_close(db);
        db_.store(nullptr);
    }
    userId_.clear();
    path_.clear();
}

// The store file is userDirectory + "storage", a plain concatenation: "/data/u1/" gives
// "/data/u1/storage", and an empty directory gives an in-memory database. Ready and
// FailSendingMessages run after the locked block ends because each takes the lock itself.
bool CStorage::Open(const std::string& userDirectory, const std::string& userId) {
    {
        ScopedLock guard(lock_);
        // The same user keeps the open connection and its cached statements.
        if (db_.load() && userId == userId_) return true;
        if (sqlite3* old = db_.load()) {
            FinalizeStatements();
            if (sqlite3_close(old) != SQLITE_OK) return false;  // keep it, with its user and path
            db_.store(nullptr);
        }
        // Cleared before the new file is opened, so that Ready checks or builds the schema of that
        // file rather than trusting the old flag.
        schemaReady_.store(false);
        userId_ = userId;
        path_ = userDirectory.empty() ? std::string(":memory:") : userDirectory + "storage";
        sqlite3* db = nullptr;
        // Every use of the connection is under the store's own lock (statements included, until
        // they are reset), so the library's lock around each of its calls is left out.
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            // sqlite3_open_v2 can return a handle even when it fails, and that handle must still
            // be closed.
            sqlite3_close(db);
            return false;
        }
        // Another reader or writer of the file (a lookup, a tool) makes a statement wait for it
        // instead of failing at once.
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        if (!userDirectory.empty()) ::chmod(path_.c_str(), 0600);  // messages are private to the user
        // db_ is atomic and is also read outside the lock, so it is stored only once the
        // connection is fully configured.
        db_.store(db);
    }
    // A schema that cannot be made now (a full disk) is made on a later use.
    (void)Ready();
    // This runs even when the schema is not there yet; its UPDATE then fails and the result is
    // ignored.
    FailSendingMessages();
    return true;
}

// Once the flag is set, calls return without taking the lock. Under the lock, the connection and
// the flag are checked again because Close or another Ready may have run in between. A failed
// creation leaves the flag false, so the next call tries again.
bool CStorage::Ready() {
    if (!IsOpen()) return false;
    if (schemaReady_.load()) return true;
    ScopedLock guard(lock_);
    if (!db_.load()) return false;
    if (!schemaReady_.load()) schemaReady_.store(CreateSchemaUnlocked());
    return schemaReady_.load();
}

// The caller holds the lock, which is why every statement here is made with lock set to false.
bool CStorage::CreateSchemaUnlocked() {
    // Gives the first column of the first row, or empty when there is no row or the text does not
    // prepare (for example, a missing table).
    auto firstText = [this](const char* sql) {
        CStatement st(*this, sql, false);
        return st.StepRow() ? st.ColumnText(0) : std::string();
    };
    const bool versioned =
        !firstText("SELECT name FROM sqlite_master WHERE type='table' AND name='QXT_VERSION'").empty() &&
        !firstText("SELECT database_version FROM QXT_VERSION").empty();
    if (versioned) {
        // A file that has a version is used as it is; stores made before the message-UId index
        // existed get it now.
        (void)ExecuteUnlocked(kCreateMessageUidIndex);
        return true;
    }
    // A new file, or one whose creation stopped part way: every creation text (those of objects an
    // earlier attempt made fail and change nothing). The version row goes in only once every table
    // and the index exist, so a file without it is completed on its next use.
    for (const auto& [table, text] : StoreScripts::GetCreateScripts(kStoreVersion, true)) (void)ExecuteUnlocked(text);
    // Counts the eight tables and qxt_mi, so 9 means everything exists. A file missing only
    // QXT_SYNC gives 8, gets no version row, and is completed on its next use. qxt_muid is not
    // counted.
    const std::string made = firstText(
        "SELECT COUNT(*) FROM sqlite_master WHERE (type='table' AND name IN ('QXT_CONVERSATION','QXT_GROUP',"
        "'QXT_MEMBER','QXT_MESSAGE','QXT_SESSION','QXT_SYNC','QXT_USER','QXT_VERSION')) OR (type='index' AND "
        "name='qxt_mi')");
    return made == "9" && ExecuteUnlocked(StoreScripts::GetVersionScript(kStoreVersion));
}

// Takes no lock: the caller holds lock_, or reaches this through Execute with lock set. The text
// may hold several statements separated by semicolons.
bool CStorage::ExecuteUnlocked(const std::string& sql) {
    sqlite3* db = db_.load();
    if (!db) return false;
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// lock is false only for callers that already hold lock_.
bool CStorage::Execute(const std::string& sql, bool lock) {
    if (!IsOpen()) return false;
    if (!lock) return ExecuteUnlocked(sql);
    ScopedLock guard(lock_);
    return ExecuteUnlocked(sql);
}

// The name is bound as a parameter rather than pasted in, and the match is exact.
bool CStorage::TableExists(const std::string& name) {
    CStatement st(*this, "SELECT name FROM sqlite_master WHERE type='table' AND name=?", true);
    st.BindText(1, name);
    return st.StepRow();
}

// Empty when the store is closed, when the table is missing, or when it has no row; the result
// does not tell these cases apart.
std::string CStorage::ReadVersion() {
    if (!IsOpen() || !TableExists("QXT_VERSION")) return {};
    CStatement st(*this, "SELECT database_version FROM QXT_VERSION", true);
    return st.StepRow() ? st.ColumnText(0) : std::string();
}

// The key is the current user under category 1, so REPLACE overwrites that user's previous
// session. userId_ is read while the statement holds the lock.
bool CStorage::SaveSession(const std::string& sessionId) {
    if (!IsOpen()) return false;
    CStatement st(*this, "REPLACE INTO QXT_SESSION(target_id,category_id,session_id,session_time) VALUES(?,?,?,?)", true);
    st.BindText(1, userId_);
    st.BindInt(2, 1);
    st.BindText(3, sessionId);
    st.BindInt64(4, nowMillis());
    return st.StepDone();
}

// Called from Open after each new connection, so it changes rows stored before that connection was
// opened.
void CStorage::FailSendingMessages() {
    if (!IsOpen()) return;
    (void)Execute("UPDATE QXT_MESSAGE SET send_status=20 WHERE send_status=10", true);
}

// Copies are taken under the lock because Open and Close rewrite these strings.
std::string CStorage::CurrentUserId() {
    ScopedLock guard(lock_);
    return userId_;
}

std::string CStorage::Path() {
    ScopedLock guard(lock_);
    return path_;
}

// ---- CDatabase ----

CDatabase::~CDatabase() { Close(); }

// A separator is added only when directory lacks one: ("/app", "u1") and ("/app/", "u1") both give
// "/app/u1/storage", and an empty directory gives "u1/storage".
void CDatabase::SetPath(const std::string& directory, const std::string& userDirectory) {
    userDirectory_ = userDirectory;
    path_ = directory;
    if (!path_.empty() && path_.back() != '/') path_ += '/';
    path_ += userDirectory + "/storage";
}

// Any earlier connection is closed first, so one object can be reopened on another path.
bool CDatabase::Open() {
    Close();
    // Only existing stores are opened here: a lookup never creates files.
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // A failed open can still return a handle; closing it and resetting db_ lets Close and
        // Execute see no connection.
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    open_ = true;
    return true;
}

// sqlite3_close fails while statements on the connection are still open. It is tried up to five
// times with a one-second pause between tries and none after the last, so the wait is at most four
// seconds. The handle is forgotten whatever the outcome.
void CDatabase::Close() {
    if (!db_) return;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (sqlite3_close(db_) == SQLITE_OK) break;
        if (attempt < 4) sleepMillis(1000);
    }
    db_ = nullptr;
    open_ = false;
}

bool CDatabase::Execute(const std::string& sql) {
    return db_ && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// On a null db_ the statement has no handle, so this returns false when nothing is open.
bool CDatabase::TableExists(const std::string& name) {
    CStatement st(db_, "SELECT name FROM sqlite_master WHERE type='table' AND name=?");
    st.BindText(1, name);
    return st.StepRow();
}

// Opens each store folder under appDirectory read-write without creating anything and returns the
// first user whose session row has this id and whose folder matches that user. It returns empty
// when no folder qualifies, or when the id is empty.
std::string CDatabase::FindUserBySession(const std::string& appDirectory, const std::string& sessionId) {
    std::vector<std::string> folders;
    if (sessionId.empty() || !storeDirectories(appDirectory, folders)) return {};
    for (const std::string& folder : folders) {
        // Folder names that fail isSafePathComponent never become part of a path.
        if (!isSafePathComponent(folder)) continue;
        CDatabase database;
        database.SetPath(appDirectory, folder);
        if (!database.Open()) continue;
        // The statement lives in its own block so that it is finalized before database.Close,
        // which would otherwise fail and retry.
        std::string user;
        {
            CStatement st(database.db_, "SELECT target_id FROM QXT_SESSION WHERE session_id=?");
            st.BindText(1, sessionId);
            if (st.StepRow()) user = st.ColumnText(0);
        }
        database.Close();
        // The session row names its user; a row that does not belong to its folder is not trusted.
        if (!user.empty() && userFolderName(user) == folder) return user;
    }
    return {};
}

}  // namespace Corvane
