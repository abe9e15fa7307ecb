// The message store of the current user: one SQLite file per user, reached through the
// process-wide CStorage. Every statement binds its values; every operation follows one rule:
// a statement holds the store lock for its whole life, and an operation that must see or change
// several rows consistently takes the lock once and runs its inner statements without locking
// again (the lock is not recursive).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "messaging/core_mutex.h"
#include "messaging/im_records.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Corvane {

// Current schema version of a store file.
inline constexpr const char* kStoreVersion = "1.2000";
// Target id of the aggregate group entry kept beside the group conversations.
inline constexpr const char* kAggregateGroupId = "2764D3FE-5E9F-43D1-A81E-8751EF3F352C";
// How long a statement waits for another connection to the same file before it fails, in ms.
inline constexpr int kBusyTimeoutMs = 5000;
// Times below this (5 x 365 days after 1970, in ms) are taken as unusable.
inline constexpr std::int64_t kTimeFloor = 157680000000LL;

// Schema scripts, ordered by table name.
struct StoreScripts {
    // Creation texts of the current schema (the latest flag) keyed by table name; the index is keyed
    // "QXT_MESSAGE_INDEX" so that it follows its table.
    // Without the latest flag: the tables an upgrade step to `version` builds in that version's form
    // (entries keyed "..._INDEX" are indexes, built after the step's copies).
    [[nodiscard]] static std::map<std::string, std::string> GetCreateScripts(const std::string& version, bool latest);
    // The statements that refill the tables of an upgrade step to `version` from their "_back" copies,
    // ending with the step's version row (keyed "QXT_VERSION"). Empty for a version that is no step.
    [[nodiscard]] static std::map<std::string, std::string> GetCopyScripts(const std::string& version);
    // The text that writes the version row of `version` (one multi-statement text).
    [[nodiscard]] static std::string GetVersionScript(const std::string& version);
    // True when `name` is one of the store's own tables.
    [[nodiscard]] static bool IsStoreTable(const std::string& name);
};

// One received message on its way into the store (see CStorage::StoreReceived).
struct ReceivedRow {
    bool store = true;  // false: kept out of the store (id 0)
    std::string targetId, objectName, senderId, content, pushText, pushData, messageUId;
    int type = 0;
    int direction = 1;  // as for InsertMessage
    int sendStatus = 30;
    int readStatus = 0;
    std::int64_t receiveTime = 0, sendTime = 0, clockOffset = 0;
    std::int64_t id = 0;  // result: the local id, 0 not stored, -1 a duplicate
};

class CStorage {
public:
    static CStorage& Instance();

    CStorage(const CStorage&) = delete;
    CStorage& operator=(const CStorage&) = delete;

    // ---- store object ----
    bool IsOpen() const { return db_.load() != nullptr; }
    // Opens "<userDirectory>storage" for `userId` (":memory:" for an empty directory), creating the
    // current schema in a new file. Opening the current user's store again does nothing.
    [[nodiscard]] bool Open(const std::string& userDirectory, const std::string& userId);
    // True when a store is open and has its schema. A schema that could not be made when the file
    // was opened (a full disk) is made now; the version row marks it complete.
    [[nodiscard]] bool Ready();
    // Closes the open store, if any.
    void Close();
    [[nodiscard]] bool Execute(const std::string& sql, bool lock);
    [[nodiscard]] bool TableExists(const std::string& name);
    [[nodiscard]] std::string ReadVersion();
    [[nodiscard]] bool SaveSession(const std::string& sessionId);
    void FailSendingMessages();
    [[nodiscard]] std::string CurrentUserId();
    [[nodiscard]] std::string Path();

    // ---- messages ----
    // Direction: low byte 1 received / 0 sent; for received messages the byte above it is the
    // unread flag (0 counts as unread, 1 does not). `checkDuplicates` is cleared for messages the
    // application creates itself: they cannot repeat a stored one, and two of them may share a
    // millisecond.
    [[nodiscard]] std::int64_t InsertMessage(const char* targetId, int type, const char* objectName, const char* senderId,
                               const char* content, const char* pushText, const char* pushData, int direction,
                               int sendStatus, std::int64_t receiveTime, std::int64_t sendTime,
                               std::int64_t clockOffset, const char* messageUId, int readStatus,
                               bool checkDuplicates = true);
    // Stores messages received for `userId` and, when `syncTime` > 0, the newer synchronisation
    // time, all in one transaction. False when anything failed to write, or when the open store is
    // not `userId`'s (another user's was opened since they were read): nothing was kept (every id
    // -1) and the messages must come again. Duplicates are no failure: their id is -1.
    [[nodiscard]] bool StoreReceived(std::vector<ReceivedRow>& rows, std::int64_t syncTime, const std::string& userId);
    // The same for rows held elsewhere (each row's `id` is set as above).
    [[nodiscard]] bool StoreReceived(const std::vector<ReceivedRow*>& rows, std::int64_t syncTime,
                                     const std::string& userId);
    [[nodiscard]] bool MessageUIdExists(const char* messageUId);
    [[nodiscard]] bool MessageExists(std::int64_t sendTime, const char* senderId, const char* targetId, int type);
    // The server's answer to a message `userId` sent: its UId, and sent (30) with the send time,
    // or failed (20) for a send time of 0. Changes the row only in `userId`'s store: an answer
    // that comes after another user's store was opened finds nothing of its own there.
    [[nodiscard]] bool SetMessageAck(std::int64_t id, std::int64_t sendTime, const char* messageUId,
                                     const std::string& userId);
    [[nodiscard]] bool SetMessageExtra(std::int64_t id, const char* extra);
    [[nodiscard]] bool SetMessageReceivedStatus(std::int64_t id, int readStatus);
    [[nodiscard]] bool SetMessageSentStatus(std::int64_t id, int sendStatus);
    [[nodiscard]] bool SetMessageContent(std::int64_t id, const char* content);
    [[nodiscard]] bool SetMessagesReadReceipt(const char* targetId, int type, std::int64_t time);
    [[nodiscard]] bool DeleteMessages(const std::int64_t* ids, int count);
    // The same, only in `userId`'s store.
    [[nodiscard]] bool DeleteMessages(const std::int64_t* ids, int count, const std::string& userId);
    [[nodiscard]] bool ClearMessages(const char* targetId, int type);
    [[nodiscard]] std::int64_t GetMessageSendTime(std::int64_t id);
    // Newest send time: of all messages for type 0, else of the conversation's sent messages.
    // `out` is left untouched when the store is closed or the statement fails.
    void GetMaxSendTime(int type, const char* targetId, std::int64_t& out);
    [[nodiscard]] bool GetMessage(std::int64_t id, CMessageRecord& record);
    // Messages older than `oldestId` (-1: from the newest), newest first; ordered by (send time, id)
    // so messages sharing a send time are never skipped between pages.
    [[nodiscard]] bool GetHistoryMessages(const char* targetId, int type, const char* objectName, std::int64_t oldestId,
                            int count, CMessageRecord*& out, int& length);

    // ---- conversations ----
    [[nodiscard]] bool ConversationExists(const char* targetId, int type, bool lock);
    [[nodiscard]] bool CreateConversation(const char* targetId, int type, std::int64_t time, bool lock);
    [[nodiscard]] bool SetConversationTitle(const char* targetId, int type, const char* title, bool lock);
    [[nodiscard]] bool GetConversationList(const int* types, int count, CConversationRecord*& out, int& length);
    [[nodiscard]] bool GetConversation(const char* targetId, int type, CConversationRecord& record);
    [[nodiscard]] bool RemoveConversation(const char* targetId, int type, bool lock);
    void DeleteConversationData(const char* targetId, int type, bool lock);
    [[nodiscard]] bool ClearUnreadStatus(const char* targetId, int type);
    [[nodiscard]] bool SetConversationTop(const char* targetId, int type, int top);
    [[nodiscard]] bool GetDraft(const char* targetId, int type, CDataBuffer& draft);
    [[nodiscard]] bool SaveDraft(const char* targetId, int type, const char* draft);
    [[nodiscard]] int GetTotalUnreadCount();
    [[nodiscard]] int GetMessageCount(const char* targetId, int type, bool unreadOnly);
    [[nodiscard]] int GetUnreadCountByTypes(const int* types, int count);
    [[nodiscard]] bool ClearConversations(const int* types, int count, bool lock);
    [[nodiscard]] bool SavePendingReadReceipt(const char* targetId, int type, std::int64_t time, const char* flag);
    void SetConversationError(const char* targetId, int type, int code, bool lock);

    // ---- groups and discussions ----
    [[nodiscard]] bool GroupExists(const char* id, int type, bool lock);
    [[nodiscard]] bool SaveGroup(const char* id, int type, const char* name, bool lock);
    [[nodiscard]] bool DeleteGroup(const char* id, int type);  // inside the caller's lock hold
    void SyncGroups(const CGroupRecord* groups, int count);
    void JoinGroup(const CGroupRecord& group);
    void QuitGroup(const char* id, int type);
    [[nodiscard]] std::vector<std::string> GetGroupIds(bool lock);
    void SaveDiscussion(const char* id, const CDiscussionRecord& record, int memberCount);
    [[nodiscard]] bool GetDiscussion(const char* id, CDiscussionRecord& record);
    [[nodiscard]] bool SetDiscussionName(const char* id, const char* name);
    [[nodiscard]] bool SetGroupName(const char* id, int type, const char* name);
    void SetDiscussionInviteStatus(const char* id, int status);
    [[nodiscard]] bool GetMemberIds(const char* id, std::string& memberIds, bool lock);
    void AddDiscussionMembers(const char* id, const std::vector<std::string>& userIds);
    [[nodiscard]] bool RemoveDiscussionMember(const char* id, const char* userIds);

    // ---- notification blocking ----
    [[nodiscard]] bool GetBlockPush(const char* targetId, int type, int& value);
    [[nodiscard]] bool SetBlockPush(const char* targetId, int type, int value);

    // ---- users and public-service accounts ----
    [[nodiscard]] bool UserExists(const char* id, int type, bool lock);
    void SaveUserInfo(const char* id, int type, const char* name, const char* portrait);
    [[nodiscard]] bool GetUserProfile(const char* id, int type, CPublicServiceRecord& record);
    void SavePublicService(const char* id, int type, std::int64_t updateTime, const char* portrait,
                           const char* name, const char* settings);
    void ClearPublicServices();
    void PurgePublicServiceConversations();
    [[nodiscard]] bool GetPublicServiceList(CAccountRecord*& out, int& length);
    void GetPublicServiceDigest(std::string& digest, std::int64_t& newestTime);

    // ---- synchronisation time ----
    [[nodiscard]] bool GetSyncTime(std::int64_t& value);
    [[nodiscard]] bool SetSyncTime(std::int64_t time);
    [[nodiscard]] bool ClearSyncTime();

    Mutex& Lock() { return lock_; }

private:
    friend class CStatement;
    struct CachedStatement {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    CStorage() = default;
    // Inside the store lock: the kept statement for `sql`, prepared on first use; null when it is
    // in use already (the caller prepares its own) or does not prepare.
    CachedStatement* BorrowStatement(const std::string& sql);
    // Inside the store lock, before the connection closes.
    void FinalizeStatements();
    ~CStorage();

    [[nodiscard]] bool ExecuteUnlocked(const std::string& sql);
    // Inside the store lock: the current schema of a file without a version row; true when the file
    // has a version row (afterwards).
    [[nodiscard]] bool CreateSchemaUnlocked();
    // InsertMessage inside the caller's lock hold; `failed` tells a write error from a duplicate.
    // `conversations`, when given, holds the conversations one transaction has already made sure
    // of, and gains this row's.
    [[nodiscard]] std::int64_t InsertMessageUnlocked(const char* targetId, int type, const char* objectName, const char* senderId,
                                       const char* content, const char* pushText, const char* pushData,
                                       int direction, int sendStatus, std::int64_t receiveTime,
                                       std::int64_t sendTime, std::int64_t clockOffset, const char* messageUId,
                                       int readStatus, bool checkDuplicates, bool* failed,
                                       std::set<std::pair<std::string, int>>* conversations = nullptr);
    [[nodiscard]] bool SetSyncTimeUnlocked(std::int64_t time, bool* changed);
    [[nodiscard]] bool DeleteMessagesUnlocked(const std::int64_t* ids, int count);
    [[nodiscard]] bool GetConversationRow(CConversationRecord& record, const char* targetId, int type);
    [[nodiscard]] bool GetLatestMessage(CConversationRecord& record, const char* targetId, int type);
    [[nodiscard]] bool UserExistsUnlocked(const char* id, int type);
    // Whether the row is stored; nullopt when the lookup itself failed (which is no "absent").
    [[nodiscard]] std::optional<bool> FindConversationUnlocked(const char* targetId, int type);
    [[nodiscard]] std::optional<bool> FindUserUnlocked(const char* id, int type);
    [[nodiscard]] bool GroupExistsUnlocked(const char* id, int type);

    std::atomic<sqlite3*> db_{nullptr};
    std::atomic<bool> schemaReady_{false};
    std::map<std::string, CachedStatement> statements_;
    std::string path_;
    std::string userId_;
    Mutex lock_;
};

// A store file reached directly, outside the current user's store (lookups and upgrades at start).
class CDatabase {
public:
    CDatabase() = default;
    virtual ~CDatabase();

    // The user id of the first store under `appDirectory` that holds a session row with
    // `sessionId` (the row's user, whose folder the store is in), or empty.
    [[nodiscard]] static std::string FindUserBySession(const std::string& appDirectory, const std::string& sessionId);

    void SetPath(const std::string& directory, const std::string& userDirectory);
    [[nodiscard]] bool Open();
    void Close();
    [[nodiscard]] bool Execute(const std::string& sql);
    [[nodiscard]] bool TableExists(const std::string& name);
    bool IsOpen() const { return open_; }

    // ---- upgrade of older store files ----
    // Brings the store of every user directory under `appDirectory` to the current version. A store
    // that cannot be opened or upgraded is left as it is.
    static void UpgradeAll(const std::string& appDirectory);
    // Upgrades the open store step by step; true when it ends at `wanted`. Each step runs in one
    // transaction: a step that fails leaves the file as the previous step left it. A store of an
    // unknown version is not touched.
    [[nodiscard]] bool CheckVersion(const std::string& wanted);
    // One upgrade step: move the step's tables to "_back", build them in the form of `version`, copy
    // the rows back, drop the backups and build the indexes, all in one transaction.
    [[nodiscard]] bool UpgradeTo(const std::string& version);
    [[nodiscard]] std::string ReadVersion();
    [[nodiscard]] std::string ReadBackupVersion();
    // Renames a store table to its backup name `table` + "_back"; any other pair is refused.
    [[nodiscard]] bool RenameTable(const std::string& table, const std::string& backup);
    // Backup tables of the store's own tables, in name order.
    [[nodiscard]] std::vector<std::string> ListBackupTables();
    [[nodiscard]] bool DropBackupTables();
    // True when the store table `table` exists and holds a row.
    [[nodiscard]] bool HasRows(const std::string& table);
    sqlite3* Handle() const { return db_; }

private:
    // The last version row of `table` (one of the two fixed version tables), or empty.
    [[nodiscard]] std::string ReadVersionFrom(const std::string& table);

    sqlite3* db_ = nullptr;
    std::string path_;
    std::string userDirectory_;
    bool open_ = false;
};

}  // namespace Corvane
