// Conversation rows, unread counts and the conversation order.
#include <algorithm>
#include <cstring>

#include "messaging/core_util.h"
#include "messaging/storage.h"
#include "statement.h"

namespace Corvane {

// Returns false both for a null id and for a failed lookup, because value_or folds the empty
// result into false. lock only decides whether lock_ is taken around the lookup.
bool CStorage::ConversationExists(const char* targetId, int type, bool lock) {
    if (!targetId) return false;
    if (lock) {
        ScopedLock guard(lock_);
        return FindConversationUnlocked(targetId, type).value_or(false);
    }
    return FindConversationUnlocked(targetId, type).value_or(false);
}

// Gives three outcomes: an empty optional when the lookup itself fails, false when no row matches,
// and true when one does. SetConversationTitle relies on telling the first two apart.
std::optional<bool> CStorage::FindConversationUnlocked(const char* targetId, int type) {
    CStatement st(*this, "SELECT 1 FROM QXT_CONVERSATION WHERE target_id=? AND category_id=?", false);
    st.BindTextUncopied(1, targetId);
    st.BindInt(2, type);
    return st.StepExists();
}

bool CStorage::CreateConversation(const char* targetId, int type, std::int64_t time, bool lock) {
    if (!targetId) return false;
    // The primary key refuses an existing row.
    CStatement st(*this, "INSERT INTO QXT_CONVERSATION(target_id,category_id,last_time) VALUES(?,?,?)", lock);
    st.BindText(1, targetId);
    st.BindInt(2, type);
    // A time of 0 means "now". For example, CreateConversation(id, 1, 0, true) stores nowMillis()
    // as last_time.
    st.BindInt64(3, time == 0 ? nowMillis() : time);
    return st.StepDone();
}

bool CStorage::SetConversationTitle(const char* targetId, int type, const char* title, bool lock) {
    if (!IsOpen()) return false;
    // The locked path calls itself with lock=false, so the body below always runs with lock_ held
    // exactly once.
    if (lock) {
        ScopedLock guard(lock_);
        return SetConversationTitle(targetId, type, title, false);
    }
    if (!targetId) return false;
    // A lookup that fails is no "absent": the title is not set, and the caller hears of it.
    const std::optional<bool> stored = FindConversationUnlocked(targetId, type);
    if (!stored) return false;
    // No conversation row means there is nothing to title. This counts as success, and no UPDATE
    // is run.
    if (!*stored) return true;
    CStatement st(*this, "UPDATE QXT_CONVERSATION SET conversation_title=? WHERE target_id=? AND category_id=?", false);
    st.BindText(1, title);
    st.BindText(2, targetId);
    st.BindInt(3, type);
    return st.StepDone();
}

// Expects lock_ to be held by the caller. A NULL last_time falls back to the current time, bound
// as parameter 1. Returns false when no row matches or the step fails.
bool CStorage::GetConversationRow(CConversationRecord& r, const char* targetId, int type) {
    CStatement st(*this,
                  "SELECT IFNULL(conversation_title,''),IFNULL(draft_message,''),IFNULL(is_top,0),IFNULL(last_time,?),"
                  "IFNULL(extra_column5,'') FROM QXT_CONVERSATION WHERE target_id=? AND category_id=?",
                  false);
    // Parameter 1 feeds IFNULL(last_time,?), so the target id and type bind at 2 and 3.
    st.BindInt64(1, nowMillis());
    st.BindText(2, targetId);
    st.BindInt(3, type);
    if (!st.StepRow()) return false;
    r.targetId.SetString(targetId);
    r.conversationType = type;
    r.conversationTitle.SetString(st.ColumnText(0).c_str());
    r.draft.SetString(st.ColumnText(1).c_str());
    r.isTop = st.ColumnInt(2);
    r.lastTime = st.ColumnInt64(3);
    r.extra.SetString(st.ColumnText(4).c_str());
    return true;
}

// Has no GROUP BY, so the aggregate always yields one row, even for a conversation with no
// messages. In that case id comes back as -1 and the unread count as 0. Callers must fill
// r.lastTime first, because it is used below.
bool CStorage::GetLatestMessage(CConversationRecord& r, const char* targetId, int type) {
    // The plain columns of a query with a single MAX() come from the row holding the maximum.
    CStatement st(*this,
                  "SELECT IFNULL(content,''),IFNULL(clazz_name,''),IFNULL(sender_id,''),IFNULL(id,-1),"
                  "IFNULL(message_direction,0),IFNULL(read_status,1),IFNULL(send_status,30),IFNULL(SUM(CASE "
                  "extra_column1 WHEN 0 THEN 1 ELSE 0 END),0) AS unread_count,IFNULL(receive_time,0),"
                  "IFNULL(MAX(send_time),0),IFNULL(extra_column5,'') FROM QXT_MESSAGE WHERE target_id=? AND "
                  "category_id=?",
                  false);
    st.BindText(1, targetId);
    st.BindInt(2, type);
    if (!st.StepRow()) return false;
    CMessageRecord& m = r.latestMessage;
    m.content.SetString(cutAfterLastBrace(st.ColumnText(0)).c_str());
    m.objectName.SetString(st.ColumnText(1).c_str());
    m.senderUserId.SetString(st.ColumnText(2).c_str());
    m.messageId = st.ColumnInt64(3);
    // The direction column is reduced to 0 or 1: any nonzero value counts as received.
    m.received = st.ColumnInt(4) != 0 ? 1 : 0;
    m.readStatus = st.ColumnInt(5);
    m.sentStatus = st.ColumnInt(6);
    // Unread counts the conversation's messages whose extra_column1 is 0; other read states are
    // not looked at.
    r.unreadCount = st.ColumnInt(7);
    m.receivedTime = st.ColumnInt64(8);
    // The sort time: the newest send time, or the conversation's own last time without messages.
    m.sentTime = m.messageId == -1 ? r.lastTime : st.ColumnInt64(9);
    m.messageUId.SetString(st.ColumnText(10).c_str());
    return true;
}

// Returns false for a closed store, a null list, a non-positive count or a failed query; out is
// then left untouched. On success the caller owns out, which comes from new[], and gets length
// entries.
bool CStorage::GetConversationList(const int* types, int count, CConversationRecord*& out, int& length) {
    if (!IsOpen() || !types || count <= 0) return false;
    std::vector<CConversationRecord> rows;
    {
        ScopedLock guard(lock_);
        CStatement st(*this,
                      "SELECT target_id,category_id,IFNULL(conversation_title,''),IFNULL(draft_message,''),"
                      "IFNULL(is_top,0),IFNULL(last_time,?),IFNULL(extra_column5,'') FROM QXT_CONVERSATION WHERE "
                      "category_id IN(" +
                          Placeholders(count) + ") ORDER BY IFNULL(is_top,0) DESC",
                      false);
        // Parameter 1 is the fallback last time, so the types bind from 2. With count 3,
        // types[0..2] go to parameters 2, 3 and 4.
        st.BindInt64(1, nowMillis());
        for (int i = 0; i < count; ++i) st.BindInt(i + 2, types[i]);
        // Only the first type-3 row with the aggregate group id is left out. Any later match would
        // be listed.
        bool skippedAggregate = false;
        while (st.StepRow()) {
            std::string target = st.ColumnText(0);
            int type = st.ColumnInt(1);
            if (!skippedAggregate && type == 3 && target == kAggregateGroupId) {
                skippedAggregate = true;
                continue;
            }
            rows.emplace_back();
            CConversationRecord& r = rows.back();
            r.targetId.SetString(target.c_str());
            r.conversationType = type;
            r.conversationTitle.SetString(st.ColumnText(2).c_str());
            r.draft.SetString(st.ColumnText(3).c_str());
            r.isTop = st.ColumnInt(4);
            r.lastTime = st.ColumnInt64(5);
            r.extra.SetString(st.ColumnText(6).c_str());
        }
        // A step that ended in error throws away the rows collected so far, instead of returning a
        // partial list.
        if (st.Result() != SQLITE_DONE) return false;
        // The latest message is read under the same lock as the rows. A failed read leaves that
        // record's message fields at their defaults.
        for (CConversationRecord& r : rows) (void)GetLatestMessage(r, r.targetId.GetData(), r.conversationType);
    }
    // Sorting happens outside the lock. The SQL ORDER BY only groups by is_top, so this sort fixes
    // the final order: pinned rows first, then newest sentTime. std::sort does not keep the order
    // of equal keys.
    std::sort(rows.begin(), rows.end(), [](const CConversationRecord& a, const CConversationRecord& b) {
        if (a.isTop != b.isTop) return a.isTop > b.isTop;
        return a.latestMessage.sentTime > b.latestMessage.sentTime;
    });
    // With zero matching rows this is new[0], with length 0, and the call still returns true.
    out = new CConversationRecord[rows.size()];
    for (std::size_t i = 0; i < rows.size(); ++i) out[i] = std::move(rows[i]);
    length = static_cast<int>(rows.size());
    return true;
}

bool CStorage::GetConversation(const char* targetId, int type, CConversationRecord& record) {
    if (!IsOpen() || !targetId) return false;
    ScopedLock guard(lock_);
    // The record is built in a local and moved out only on success, so record is unchanged when
    // the row is missing.
    CConversationRecord r;
    if (!GetConversationRow(r, targetId, type)) return false;
    (void)GetLatestMessage(r, targetId, type);
    record = std::move(r);
    return true;
}

// Deletes the conversation row and marks its unread messages read; the messages themselves stay.
// The second statement runs even when the delete fails, and the result is true only if both
// succeed.
bool CStorage::RemoveConversation(const char* targetId, int type, bool lock) {
    if (!IsOpen()) return false;
    if (lock) {
        ScopedLock guard(lock_);
        return RemoveConversation(targetId, type, false);
    }
    CStatement del(*this, "DELETE FROM QXT_CONVERSATION WHERE target_id=? AND category_id=?", false);
    del.BindText(1, targetId);
    del.BindInt(2, type);
    bool ok = del.StepDone();
    CStatement read(*this,
                    "UPDATE QXT_MESSAGE SET extra_column1=1,read_status=1 WHERE target_id=? AND category_id=? AND "
                    "read_status=0",
                    false);
    read.BindText(1, targetId);
    read.BindInt(2, type);
    // read.StepDone() runs first, so the UPDATE is always attempted whatever ok holds.
    return read.StepDone() && ok;
}

// Runs all three deletes whatever the earlier ones returned, and reports nothing. The third treats
// the target id as a user id, so a user row with the same id and type is removed too.
void CStorage::DeleteConversationData(const char* targetId, int type, bool lock) {
    if (!IsOpen()) return;
    if (lock) {
        ScopedLock guard(lock_);
        DeleteConversationData(targetId, type, false);
        return;
    }
    static const char* const texts[] = {"DELETE FROM QXT_CONVERSATION WHERE target_id=? AND category_id=?",
                                        "DELETE FROM QXT_MESSAGE WHERE target_id=? AND category_id=?",
                                        "DELETE FROM QXT_USER WHERE user_id=? AND category_id=?"};
    for (const char* text : texts) {
        CStatement st(*this, text, false);
        st.BindText(1, targetId);
        st.BindInt(2, type);
        st.Step();
    }
}

// Each statement takes the lock on its own, so the two updates are not one atomic step. Only the
// second statement's result is returned.
bool CStorage::ClearUnreadStatus(const char* targetId, int type) {
    if (!IsOpen()) return false;
    {
        // Messages with read_status above 1 stop counting as unread, because the unread counts
        // look at extra_column1=0. Their read_status is left as it is.
        CStatement st(*this,
                      "UPDATE QXT_MESSAGE SET extra_column1=1 WHERE target_id=? AND category_id=? AND read_status>1",
                      true);
        st.BindText(1, targetId);
        st.BindInt(2, type);
        st.Step();
    }
    CStatement st(*this,
                  "UPDATE QXT_MESSAGE SET extra_column1=1,read_status=1 WHERE target_id=? AND category_id=? AND "
                  "read_status=0",
                  true);
    st.BindText(1, targetId);
    st.BindInt(2, type);
    return st.StepDone();
}

bool CStorage::SetConversationTop(const char* targetId, int type, int top) {
    if (!IsOpen()) return false;
    std::string sql = "UPDATE QXT_CONVERSATION SET is_top=?";
    // Pinning also stamps last_time and top_time with the same current time. Unpinning only clears
    // is_top.
    if (top != 0) sql += ",last_time=?,top_time=?";
    sql += " WHERE target_id=? AND category_id=?";
    CStatement st(*this, sql, true);
    // i tracks the next parameter index, so the WHERE values land at 2 and 3 when top is 0, or at
    // 4 and 5 otherwise. For example, top=1 binds targetId at 4.
    int i = 1;
    st.BindInt(i++, top);
    if (top != 0) {
        std::int64_t now = nowMillis();
        st.BindInt64(i++, now);
        st.BindInt64(i++, now);
    }
    st.BindText(i++, targetId);
    st.BindInt(i++, type);
    return st.StepDone();
}

bool CStorage::GetDraft(const char* targetId, int type, CDataBuffer& draft) {
    if (!IsOpen()) return false;
    CStatement st(*this, "SELECT draft_message FROM QXT_CONVERSATION WHERE target_id=? AND category_id=? ", true);
    st.BindText(1, targetId);
    st.BindInt(2, type);
    // Returns false when no conversation row exists, leaving draft unchanged.
    if (!st.StepRow()) return false;
    draft.SetString(st.ColumnText(0).c_str());
    return true;
}

bool CStorage::SaveDraft(const char* targetId, int type, const char* draft) {
    if (!IsOpen()) return false;
    CStatement st(*this, "UPDATE QXT_CONVERSATION SET draft_message=? WHERE target_id=? AND category_id=?", true);
    st.BindText(1, draft);
    st.BindText(2, targetId);
    st.BindInt(3, type);
    return st.StepDone();
}

int CStorage::GetTotalUnreadCount() {
    if (!IsOpen()) return -1;
    // Returns -1 for a closed store or a failed query. Categories 4 and 5 are left out of the
    // total.
    CStatement st(*this, "SELECT COUNT(*) FROM QXT_MESSAGE WHERE extra_column1=0 AND category_id NOT IN(4,5)", true);
    return st.StepRow() ? st.ColumnInt(0) : -1;
}

int CStorage::GetMessageCount(const char* targetId, int type, bool unreadOnly) {
    if (!IsOpen()) return -1;
    std::string sql = "SELECT COUNT(*) FROM QXT_MESSAGE WHERE target_id=? AND category_id=?";
    // The same unread test as the totals: extra_column1=0.
    if (unreadOnly) sql += " AND extra_column1=0";
    CStatement st(*this, sql, true);
    st.BindText(1, targetId);
    st.BindInt(2, type);
    return st.StepRow() ? st.ColumnInt(0) : -1;
}

int CStorage::GetUnreadCountByTypes(const int* types, int count) {
    if (!IsOpen() || !types || count <= 0) return -1;
    CStatement st(*this,
                  "SELECT COUNT(*) FROM QXT_MESSAGE WHERE extra_column1=0 AND category_id IN(" + Placeholders(count) + ")",
                  true);
    // No extra leading parameter here, so the types bind from 1.
    for (int i = 0; i < count; ++i) st.BindInt(i + 1, types[i]);
    return st.StepRow() ? st.ColumnInt(0) : -1;
}

// Conversation rows go first. If that delete fails, the messages are left in place and false is
// returned.
bool CStorage::ClearConversations(const int* types, int count, bool lock) {
    if (!IsOpen() || !types || count <= 0) return false;
    if (lock) {
        ScopedLock guard(lock_);
        return ClearConversations(types, count, false);
    }
    CStatement conv(*this, "DELETE FROM QXT_CONVERSATION WHERE category_id IN(" + Placeholders(count) + ")", false);
    for (int i = 0; i < count; ++i) conv.BindInt(i + 1, types[i]);
    if (!conv.StepDone()) return false;
    CStatement msgs(*this, "DELETE FROM QXT_MESSAGE WHERE category_id IN(" + Placeholders(count) + ")", false);
    for (int i = 0; i < count; ++i) msgs.BindInt(i + 1, types[i]);
    return msgs.StepDone();
}

// Stores the receipt time in extra_column2 and the flag in extra_column4 of an existing
// conversation row; no row is created.
bool CStorage::SavePendingReadReceipt(const char* targetId, int type, std::int64_t time, const char* flag) {
    if (!IsOpen()) return false;
    CStatement st(*this,
                  "UPDATE QXT_CONVERSATION SET extra_column2=?,extra_column4=? WHERE target_id=? AND category_id=?",
                  true);
    st.BindInt64(1, time);
    st.BindText(2, flag);
    st.BindText(3, targetId);
    st.BindInt(4, type);
    return st.StepDone();
}

void CStorage::SetConversationError(const char* targetId, int type, int code, bool lock) {
    if (!IsOpen()) return;
    if (lock) {
        ScopedLock guard(lock_);
        SetConversationError(targetId, type, code, false);
        return;
    }
    // The code is written only to an existing conversation row, and the step's result is ignored.
    if (!ConversationExists(targetId, type, false)) return;
    CStatement st(*this, "UPDATE QXT_CONVERSATION SET extra_column1=? WHERE target_id=? AND category_id=?", false);
    st.BindInt(1, code);
    st.BindText(2, targetId);
    st.BindInt(3, type);
    st.Step();
}

}  // namespace Corvane
