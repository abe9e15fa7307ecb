// Message rows.
#include "messaging/core_util.h"
#include "messaging/storage.h"
#include "statement.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace Corvane {
namespace {

bool IsPublicServiceType(int type) { return type == 7 || type == 8; }

// UIds asked for in one lookup of a received batch.
constexpr int kUIdsPerLookup = 64;

// A time the sender did not give is the server's time as far as the clock offset tells.
void ResolveTimes(std::int64_t clockOffset, std::int64_t& sendTime, std::int64_t& receiveTime) {
    if (sendTime != 0 && receiveTime != 0) return;
    const std::int64_t now = nowMillis();
    std::int64_t estimate = now - clockOffset;
    if (estimate < kTimeFloor) estimate = now;
    if (sendTime == 0) sendTime = estimate;
    if (receiveTime == 0) receiveTime = estimate;
}

// The rows of one batch stored so far, by send time, sender (as stored) and conversation: what
// the time-and-sender rule of the duplicate checks compares, where the store itself is not asked.
// The texts are views of the batch's rows and of the user id, which outlive it.
class StoredKeys {
public:
    // True when `r` is a duplicate by time and sender of a row noted before.
    bool Holds(const ReceivedRow& r, std::string_view sender) const {
        auto it = keys_.find(Key{r.targetId, sender, r.sendTime, r.type});
        return it != keys_.end() && (r.messageUId.empty() || it->second);
    }
    void Note(const ReceivedRow& r, std::string_view sender) {
        bool& withoutUId = keys_[Key{r.targetId, sender, r.sendTime, r.type}];
        withoutUId = withoutUId || r.messageUId.empty();
    }

private:
    struct Key {
        std::string_view target, sender;
        std::int64_t sendTime;
        int type;
        bool operator==(const Key& o) const {
            return sendTime == o.sendTime && type == o.type && target == o.target && sender == o.sender;
        }
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            const std::hash<std::string_view> text;
            return ((text(k.target) * 31 + text(k.sender)) * 31 + static_cast<std::size_t>(k.sendTime)) * 31 +
                   static_cast<std::size_t>(k.type);
        }
    };
    std::unordered_map<Key, bool, KeyHash> keys_;  // true: one of the rows has no UId
};

// Columns: id,content,message_direction,read_status,receive_time,send_time,clazz_name,send_status,
// sender_id,extra_content,extra_column4,extra_column6,extra_column5
void FillHistoryRecord(const CStatement& st, CMessageRecord& r) {
    r.messageId = st.ColumnInt64(0);
    r.content.SetString(cutAfterLastBrace(st.ColumnText(1)).c_str());
    r.received = st.ColumnInt(2) != 0 ? 1 : 0;
    r.readStatus = st.ColumnInt(3);
    r.receivedTime = st.ColumnInt64(4);
    r.sentTime = st.ColumnInt64(5);
    r.objectName.SetString(st.ColumnText(6).c_str());
    r.sentStatus = st.ColumnInt(7);
    r.senderUserId.SetString(st.ColumnText(8).c_str());
    r.extra.SetString(st.ColumnText(9).c_str());
    r.pushContent.SetString(st.ColumnText(10).c_str());
    r.pushData.SetString(st.ColumnText(11).c_str());
    r.messageUId.SetString(st.ColumnText(12).c_str());
}

}  // namespace

std::int64_t CStorage::InsertMessage(const char* targetId, int type, const char* objectName, const char* senderId,
                                     const char* content, const char* pushText, const char* pushData, int direction,
                                     int sendStatus, std::int64_t receiveTime, std::int64_t sendTime,
                                     std::int64_t clockOffset, const char* messageUId, int readStatus,
                                     bool checkDuplicates) {
    if (!targetId) return -1;
    // One lock hold from the duplicate checks to the end of the conversation maintenance: two threads
    // storing the same message at the same moment store it once, and a conversation list never sees
    // a message without its conversation row.
    ScopedLock guard(lock_);
    // Open or not is decided under the lock: another thread may have closed the store since any
    // look taken without it.
    sqlite3* db = db_.load();
    if (!db) return 0;
    // The row and its conversation's upkeep are kept together or not at all: in a transaction of
    // their own, or in a savepoint of the transaction the caller holds (which keeps or drops them
    // with the rest of its work).
    const bool nested = sqlite3_get_autocommit(db) == 0;
    // Kept prepared: a caller storing many messages in its transaction pays no parse per message.
    auto run = [this](const char* sql) {
        CStatement st(*this, sql, false);
        return st.StepDone();
    };
    if (!run(nested ? "SAVEPOINT insert_message" : "BEGIN IMMEDIATE")) return -1;
    bool failed = false;
    const std::int64_t id = InsertMessageUnlocked(targetId, type, objectName, senderId, content, pushText, pushData,
                                                  direction, sendStatus, receiveTime, sendTime, clockOffset,
                                                  messageUId, readStatus, checkDuplicates, &failed);
    // SQLite may have ended the transaction itself at a failure (a full disk, an I/O error).
    const bool open = sqlite3_get_autocommit(db) == 0;
    if (!failed && open && run(nested ? "RELEASE insert_message" : "COMMIT")) return id;
    if (!nested) {
        (void)run("ROLLBACK");
    } else if (open) {
        (void)run("ROLLBACK TO insert_message");
        (void)run("RELEASE insert_message");
    }
    return -1;
}

std::int64_t CStorage::InsertMessageUnlocked(const char* targetId, int type, const char* objectName,
                                             const char* senderId, const char* content, const char* pushText,
                                             const char* pushData, int direction, int sendStatus,
                                             std::int64_t receiveTime, std::int64_t sendTime,
                                             std::int64_t clockOffset, const char* messageUId, int readStatus,
                                             bool checkDuplicates, bool* failed,
                                             std::set<std::pair<std::string, int>>* conversations) {
    if (failed) *failed = false;
    if (!IsOpen() || !targetId) {
        if (failed) *failed = true;
        return -1;
    }

    ResolveTimes(clockOffset, sendTime, receiveTime);

    const int received = direction & 0xff;
    int unreadFlag = (direction >> 8) & 0xff;
    const char* sender = senderId;  // null: SQL NULL

    if (!received) {
        sender = userId_.c_str();
        readStatus = 1;
        unreadFlag = 1;
    }
    if (type == 4) {
        readStatus = 1;
        unreadFlag = 1;
    }

    if (checkDuplicates) {
        // The same UId is the same message. So is the same send time, sender and conversation,
        // unless both carry a UId: two different UIds are two messages that happen to share a
        // millisecond. Both questions in one statement, each answered by its own index.
        static const std::string kDuplicate =
            "SELECT EXISTS(SELECT 1 FROM QXT_MESSAGE WHERE ?1<>'' AND extra_column5=?1) OR "
            "EXISTS(SELECT 1 FROM QXT_MESSAGE WHERE send_time=?2 AND sender_id=?3 AND target_id=?4 AND "
            "category_id=?5 AND (?1='' OR IFNULL(extra_column5,'')=''))";
        // The texts outlive the statement: bound without a copy.
        CStatement st(*this, kDuplicate, false);
        st.BindTextUncopied(1, messageUId ? messageUId : "");
        st.BindInt64(2, sendTime);
        st.BindTextUncopied(3, sender);
        st.BindTextUncopied(4, targetId);
        st.BindInt(5, type);
        if (!st.StepRow()) {
            if (failed) *failed = true;
            return -1;
        }
        if (st.ColumnInt(0) != 0) return -1;
    }

    std::int64_t rowId;
    {
        static const std::string kInsert =
            "INSERT INTO QXT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,message_direction,"
            "read_status,send_status,receive_time,send_time,extra_column1,extra_column4,extra_column6,"
            "extra_column5) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
        CStatement st(*this, kInsert, false);
        st.BindTextUncopied(1, targetId);
        st.BindInt(2, type);
        st.BindTextUncopied(3, objectName);
        st.BindTextUncopied(4, sender);
        st.BindTextUncopied(5, content);
        st.BindInt(6, received);
        st.BindInt(7, readStatus);
        st.BindInt(8, sendStatus);
        st.BindInt64(9, receiveTime);
        st.BindInt64(10, sendTime);
        st.BindInt(11, unreadFlag);
        st.BindTextUncopied(12, pushText);
        st.BindTextUncopied(13, pushData);
        st.BindTextUncopied(14, messageUId ? messageUId : "");
        if (!st.StepDone()) {
            if (failed) *failed = true;
            return -1;
        }
        rowId = sqlite3_last_insert_rowid(db_.load());
    }

    // The message's conversation (and, for a group, the aggregate entry beside the groups): any
    // statement that fails fails the message, so that a transaction around it is not committed
    // without it. A lookup that fails is no "absent".
    auto fail = [&] {
        if (failed) *failed = true;
        return std::int64_t{-1};
    };
    // A conversation already seen to earlier in the same batch is not looked up again.
    auto firstInBatch = [&](const char* id, int kind) {
        if (!conversations) return true;
        std::pair<std::string, int> key(id, kind);
        if (conversations->count(key)) return false;  // looked up first: no node is made for it
        conversations->insert(std::move(key));
        return true;
    };
    if (firstInBatch(targetId, type)) {
        const std::optional<bool> stored = FindConversationUnlocked(targetId, type);
        if (!stored) return fail();
        // Only a followed account's messages get a conversation.
        const bool publicService = IsPublicServiceType(type);
        std::optional<bool> follows = true;
        if (!*stored && publicService) follows = FindUserUnlocked(targetId, type);
        if (!follows) return fail();
        if (!*stored && *follows) {
            if (!CreateConversation(targetId, type, sendTime, false)) return fail();
            if (publicService &&
                !ExecuteUnlocked(
                    "UPDATE QXT_CONVERSATION SET conversation_title=(SELECT user_name FROM QXT_USER WHERE "
                    "QXT_CONVERSATION.target_id=user_id AND QXT_CONVERSATION.category_id=category_id) WHERE "
                    "category_id IN(7,8)")) {
                return fail();
            }
        }
    }
    if (type == 3 && firstInBatch(kAggregateGroupId, 3)) {
        const std::optional<bool> stored = FindConversationUnlocked(kAggregateGroupId, 3);
        if (!stored) return fail();
        if (!*stored && (!CreateConversation(kAggregateGroupId, 3, sendTime, false) ||
                           !SetConversationTitle(kAggregateGroupId, 3, "Group", false))) {
            return fail();
        }
    }
    return rowId;
}

bool CStorage::MessageUIdExists(const char* messageUId) {
    if (!messageUId || !*messageUId) return false;
    CStatement st(*this, "SELECT 1 FROM QXT_MESSAGE WHERE extra_column5=?", true);
    st.BindText(1, messageUId);
    return st.StepRow();
}

bool CStorage::MessageExists(std::int64_t sendTime, const char* senderId, const char* targetId, int type) {
    CStatement st(*this, "SELECT 1 FROM QXT_MESSAGE WHERE send_time=? AND sender_id=? AND target_id=? AND category_id=?",
                  true);
    st.BindInt64(1, sendTime);
    st.BindText(2, senderId);
    st.BindText(3, targetId);
    st.BindInt(4, type);
    return st.StepRow();
}

bool CStorage::SetMessageAck(std::int64_t id, std::int64_t sendTime, const char* messageUId,
                             const std::string& userId) {
    if (!IsOpen()) return false;
    ScopedLock guard(lock_);
    if (!db_.load() || userId != userId_) return false;
    const bool delivered = sendTime > 0;
    CStatement st(*this,
                  std::string("UPDATE QXT_MESSAGE SET extra_column5=?,send_status=") +
                      (delivered ? "30,send_time=?" : "20") + " WHERE id=?",
                  false);
    st.BindText(1, messageUId ? messageUId : "");
    int next = 2;
    if (delivered) st.BindInt64(next++, sendTime);
    st.BindInt64(next, id);
    return st.StepDone();
}

bool CStorage::SetMessageExtra(std::int64_t id, const char* extra) {
    if (!IsOpen()) return false;
    CStatement st(*this, "UPDATE QXT_MESSAGE SET extra_content=? WHERE id=?", true);
    st.BindText(1, extra);
    st.BindInt64(2, id);
    return st.StepDone();
}

bool CStorage::SetMessageReceivedStatus(std::int64_t id, int readStatus) {
    if (!IsOpen()) return false;
    // Back to unread (0) only for received messages outside chat rooms: sent and chat-room messages
    // never count as unread, whatever status the application gives them.
    CStatement st(*this,
                  std::string("UPDATE QXT_MESSAGE SET read_status=?, extra_column1=") +
                      (readStatus > 0 ? "1" : "CASE WHEN message_direction<>0 AND category_id<>4 THEN 0 ELSE 1 END") +
                      " WHERE id=?",
                  true);
    st.BindInt(1, readStatus);
    st.BindInt64(2, id);
    return st.StepDone();
}

bool CStorage::SetMessageSentStatus(std::int64_t id, int sendStatus) {
    if (!IsOpen()) return false;
    CStatement st(*this, "UPDATE QXT_MESSAGE SET send_status=? WHERE id=?", true);
    st.BindInt(1, sendStatus);
    st.BindInt64(2, id);
    return st.StepDone();
}

bool CStorage::SetMessageContent(std::int64_t id, const char* content) {
    if (!IsOpen()) return false;
    CStatement st(*this, "UPDATE QXT_MESSAGE SET content=? WHERE id=?", true);
    st.BindText(1, content);
    st.BindInt64(2, id);
    return st.StepDone();
}

bool CStorage::SetMessagesReadReceipt(const char* targetId, int type, std::int64_t time) {
    if (!IsOpen()) return false;
    CStatement st(*this,
                  "UPDATE QXT_MESSAGE SET send_status=50 WHERE send_status=30 AND target_id=? AND category_id=? AND "
                  "send_time<=?",
                  true);
    st.BindText(1, targetId);
    st.BindInt(2, type);
    st.BindInt64(3, time);
    return st.StepDone();
}

bool CStorage::DeleteMessages(const std::int64_t* ids, int count) {
    if (!IsOpen() || !ids || count <= 0) return false;
    ScopedLock guard(lock_);
    return DeleteMessagesUnlocked(ids, count);
}

bool CStorage::DeleteMessages(const std::int64_t* ids, int count, const std::string& userId) {
    if (!IsOpen() || !ids || count <= 0) return false;
    ScopedLock guard(lock_);
    if (!db_.load() || userId != userId_) return false;
    return DeleteMessagesUnlocked(ids, count);
}

bool CStorage::DeleteMessagesUnlocked(const std::int64_t* ids, int count) {
    constexpr int kChunk = 500;
    bool ok = ExecuteUnlocked("BEGIN");
    for (int start = 0; ok && start < count; start += kChunk) {
        int n = count - start < kChunk ? count - start : kChunk;
        CStatement st(*this, "DELETE FROM QXT_MESSAGE WHERE id IN(" + Placeholders(n) + ")", false);
        for (int i = 0; i < n; ++i) st.BindInt64(i + 1, ids[start + i]);
        ok = st.StepDone();
    }
    (void)ExecuteUnlocked(ok ? "COMMIT" : "ROLLBACK");
    return ok;
}

bool CStorage::ClearMessages(const char* targetId, int type) {
    if (!IsOpen()) return false;
    CStatement st(*this, "DELETE FROM QXT_MESSAGE WHERE target_id=? AND category_id=?", true);
    st.BindText(1, targetId);
    st.BindInt(2, type);
    return st.StepDone();
}

std::int64_t CStorage::GetMessageSendTime(std::int64_t id) {
    if (!IsOpen()) return 0;
    CStatement st(*this, "SELECT send_time FROM QXT_MESSAGE WHERE id=?", true);
    st.BindInt64(1, id);
    return st.StepRow() ? st.ColumnInt64(0) : 0;
}

void CStorage::GetMaxSendTime(int type, const char* targetId, std::int64_t& out) {
    if (!IsOpen()) return;
    std::string sql = "SELECT DISTINCT MAX(send_time) FROM QXT_MESSAGE";
    if (type != 0) sql += " WHERE category_id=? AND target_id=? AND send_status=30";
    CStatement st(*this, sql, true);
    if (type != 0) {
        st.BindInt(1, type);
        st.BindText(2, targetId);
    }
    if (st.StepRow()) out = st.ColumnIsNull(0) ? 0 : st.ColumnInt64(0);
}

bool CStorage::GetMessage(std::int64_t id, CMessageRecord& r) {
    if (!IsOpen()) return false;
    CStatement st(*this,
                  "SELECT target_id, category_id,content,message_direction,read_status,receive_time,send_time,"
                  "clazz_name,send_status,sender_id,IFNULL(extra_content,''),IFNULL(extra_column4,''),"
                  "IFNULL(extra_column6,''),IFNULL(extra_column5,'') FROM QXT_MESSAGE WHERE id=?",
                  true);
    st.BindInt64(1, id);
    if (!st.StepRow()) return false;
    r.messageId = id;
    r.targetId.SetString(st.ColumnText(0).c_str());
    r.conversationType = st.ColumnInt(1);
    r.content.SetString(cutAfterLastBrace(st.ColumnText(2)).c_str());
    r.received = st.ColumnInt(3) != 0 ? 1 : 0;
    r.readStatus = st.ColumnInt(4);
    r.receivedTime = st.ColumnInt64(5);
    r.sentTime = st.ColumnInt64(6);
    r.objectName.SetString(st.ColumnText(7).c_str());
    r.sentStatus = st.ColumnInt(8);
    r.senderUserId.SetString(st.ColumnText(9).c_str());
    r.extra.SetString(st.ColumnText(10).c_str());
    r.pushContent.SetString(st.ColumnText(11).c_str());
    r.pushData.SetString(st.ColumnText(12).c_str());
    r.messageUId.SetString(st.ColumnText(13).c_str());
    return true;
}

bool CStorage::GetHistoryMessages(const char* targetId, int type, const char* objectName, std::int64_t oldestId,
                                  int count, CMessageRecord*& out, int& length) {
    if (!IsOpen() || !targetId || count <= 0) return false;
    const bool filter = objectName && *objectName;
    std::vector<CMessageRecord> rows;
    {
        ScopedLock guard(lock_);
        std::int64_t boundTime = 0;
        if (oldestId != -1) {
            CStatement st(*this, "SELECT send_time FROM QXT_MESSAGE WHERE id=?", false);
            st.BindInt64(1, oldestId);
            if (!st.StepRow()) return false;  // an unknown message has nothing below it
            boundTime = st.ColumnInt64(0);
        }
        std::string sql =
            "SELECT id,content,message_direction,read_status,receive_time,send_time,clazz_name,send_status,"
            "sender_id,IFNULL(extra_content,''),IFNULL(extra_column4,''),IFNULL(extra_column6,''),"
            "IFNULL(extra_column5,'') FROM QXT_MESSAGE WHERE target_id=? AND category_id=?";
        // Paging by (send time, id): messages that share the oldest one's send time are not skipped.
        if (oldestId != -1) sql += " AND (send_time<? OR (send_time=? AND id<?))";
        if (filter) sql += " AND clazz_name=?";
        sql += " ORDER BY send_time DESC, id DESC LIMIT ?";
        CStatement st(*this, sql, false);
        int i = 1;
        st.BindText(i++, targetId);
        st.BindInt(i++, type);
        if (oldestId != -1) {
            st.BindInt64(i++, boundTime);
            st.BindInt64(i++, boundTime);
            st.BindInt64(i++, oldestId);
        }
        if (filter) st.BindText(i++, objectName);
        st.BindInt(i++, count);
        while (st.StepRow()) {
            rows.emplace_back();
            FillHistoryRecord(st, rows.back());
        }
    }
    if (rows.empty()) return false;
    out = new CMessageRecord[rows.size()];
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out[i] = std::move(rows[i]);
        out[i].targetId.SetString(targetId);
        out[i].conversationType = type;
    }
    length = static_cast<int>(rows.size());
    return true;
}

bool CStorage::StoreReceived(std::vector<ReceivedRow>& rows, std::int64_t syncTime, const std::string& userId) {
    std::vector<ReceivedRow*> each;
    each.reserve(rows.size());
    for (ReceivedRow& r : rows) each.push_back(&r);
    return StoreReceived(each, syncTime, userId);
}

bool CStorage::StoreReceived(const std::vector<ReceivedRow*>& rows, std::int64_t syncTime,
                             const std::string& userId) {
    auto refuse = [&rows] {
        for (ReceivedRow* r : rows) r->id = -1;
        return false;
    };
    if (!Ready()) return refuse();
    ScopedLock guard(lock_);
    // Read for another user than the one whose store is open now: not filed here. Decided under
    // the lock, so that no other user's store can be opened between this check and the commit.
    if (!db_.load() || userId != userId_) return refuse();
    if (!ExecuteUnlocked("BEGIN IMMEDIATE")) return refuse();
    sqlite3* db = db_.load();
    std::set<std::pair<std::string, int>> conversations;
    bool ok = true;
    // A conversation without a stored row within the send times the batch brings for it (a
    // catch-up of new messages) holds nothing the batch can repeat by time and sender: its rows
    // are only looked up by UId, and compared by time and sender with each other.
    struct Window {
        std::int64_t from, to;
        bool quiet = false;
    };
    struct Conversation {
        std::string_view target;
        int type;
        bool operator==(const Conversation& o) const { return type == o.type && target == o.target; }
    };
    struct ConversationHash {
        std::size_t operator()(const Conversation& c) const {
            return std::hash<std::string_view>()(c.target) * 31 + static_cast<std::size_t>(c.type);
        }
    };
    std::unordered_map<Conversation, Window, ConversationHash> windows;
    auto windowOf = [&windows](const ReceivedRow& r) -> Window* {
        auto it = windows.find({r.targetId, r.type});
        return it == windows.end() ? nullptr : &it->second;
    };
    for (ReceivedRow* each : rows) {
        ReceivedRow& r = *each;
        if (!r.store) continue;
        ResolveTimes(r.clockOffset, r.sendTime, r.receiveTime);  // as stored: the checks compare them
        if (Window* w = windowOf(r)) {
            w->from = std::min(w->from, r.sendTime);
            w->to = std::max(w->to, r.sendTime);
        } else {
            windows.emplace(Conversation{r.targetId, r.type}, Window{r.sendTime, r.sendTime});
        }
    }
    for (auto& [conversation, w] : windows) {
        static const std::string kAnyInWindow =
            "SELECT EXISTS(SELECT 1 FROM QXT_MESSAGE WHERE target_id=?1 AND category_id=?2 AND send_time BETWEEN ?3 AND ?4)";
        CStatement st(*this, kAnyInWindow, false);
        st.BindTextUncopied(1, conversation.target.data());
        st.BindInt(2, conversation.type);
        st.BindInt64(3, w.from);
        st.BindInt64(4, w.to);
        if (!st.StepRow()) {
            ok = false;
            break;
        }
        w.quiet = st.ColumnInt(0) == 0;
    }
    // The UIds of those rows that the store held before this batch, asked for a few dozen at a
    // time (unused places of the list are NULL, which matches nothing); the UIds this batch writes
    // are noted as it goes.
    std::unordered_set<std::string> storedUIds;
    std::unordered_set<std::string_view> batchUIds;
    {
        std::vector<const char*> ask;
        for (const ReceivedRow* each : rows) {
            const Window* w = each->store && !each->messageUId.empty() ? windowOf(*each) : nullptr;
            if (w && w->quiet) ask.push_back(each->messageUId.c_str());
        }
        static const std::string kUIdsStored = [] {
            std::string sql = "SELECT extra_column5 FROM QXT_MESSAGE WHERE extra_column5 IN (?1";
            for (int i = 2; i <= kUIdsPerLookup; ++i) sql += ",?" + std::to_string(i);
            return sql + ")";
        }();
        for (std::size_t first = 0; ok && first < ask.size(); first += kUIdsPerLookup) {
            CStatement st(*this, kUIdsStored, false);
            for (int i = 0; i < kUIdsPerLookup; ++i) {
                const std::size_t at = first + static_cast<std::size_t>(i);
                st.BindTextUncopied(i + 1, at < ask.size() ? ask[at] : nullptr);
            }
            int rc;
            while ((rc = st.Step()) == SQLITE_ROW) storedUIds.insert(st.ColumnText(0));
            ok = rc == SQLITE_DONE;
        }
    }
    StoredKeys batchKeys;
    for (ReceivedRow* each : rows) {
        ReceivedRow& r = *each;
        if (!ok) break;
        if (!r.store) {
            r.id = 0;
            continue;
        }
        const Window* window = windowOf(r);
        const bool lookedUpHere = window && window->quiet;
        const std::string_view sender = (r.direction & 0xff) ? r.senderId : userId_;
        if (lookedUpHere &&
            (batchKeys.Holds(r, sender) ||
             (!r.messageUId.empty() && (storedUIds.count(r.messageUId) || batchUIds.count(r.messageUId))))) {
            r.id = -1;
            continue;
        }
        bool failed = false;
        r.id = InsertMessageUnlocked(r.targetId.c_str(), r.type, r.objectName.c_str(), r.senderId.c_str(),
                                     r.content.c_str(), r.pushText.empty() ? nullptr : r.pushText.c_str(),
                                     r.pushData.empty() ? nullptr : r.pushData.c_str(), r.direction, r.sendStatus,
                                     r.receiveTime, r.sendTime, r.clockOffset, r.messageUId.c_str(), r.readStatus,
                                     !lookedUpHere, &failed, &conversations);
        // SQLite ends the transaction by itself after some failures (a full disk, an I/O error, no
        // memory, a busy file): a row after such a failure would be written on its own, outside
        // the batch, and count as stored before when the batch comes again.
        if (failed || sqlite3_get_autocommit(db) != 0) {
            ok = false;
            break;
        }
        if (r.id > 0 && !r.messageUId.empty()) batchUIds.insert(r.messageUId);
        if (lookedUpHere) batchKeys.Note(r, sender);
    }
    // The batch and the new synchronisation time are kept together or not at all.
    if (ok && sqlite3_get_autocommit(db) != 0) ok = false;
    if (ok && syncTime > 0) ok = SetSyncTimeUnlocked(syncTime, nullptr);
    if (ok && sqlite3_get_autocommit(db) != 0) ok = false;
    if (ok && ExecuteUnlocked("COMMIT")) return true;
    (void)ExecuteUnlocked("ROLLBACK");
    for (ReceivedRow* r : rows) r->id = -1;
    return false;
}

}  // namespace Corvane
