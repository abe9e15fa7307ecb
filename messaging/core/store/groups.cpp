// Groups, discussions, notification blocks, users, public-service accounts and the sync time.
#include <algorithm>
#include <cstring>

#include "messaging/core_util.h"
#include "messaging/storage.h"
#include "statement.h"

namespace Corvane {
namespace {

// Types 1, 5, 7 and 8 keep their settings in QXT_USER. Every other type keeps them in QXT_GROUP,
// and GetBlockPush and SetBlockPush choose the table by this test.
bool IsUserLikeType(int type) { return type == 1 || type == 5 || type == 7 || type == 8; }

// A fixed-size field that a caller may have filled without a terminating NUL.
template <std::size_t N>
std::string FixedText(const char (&field)[N]) {
    // strnlen stops at the first NUL or at N. A field filled to the end with no terminator yields
    // exactly N characters, instead of reading past the array.
    return std::string(field, strnlen(field, N));
}

}  // namespace

// ---- groups and discussions ----

bool CStorage::GroupExistsUnlocked(const char* id, int type) {
    // StepRow gives false for both "no row" and a failed step, so a lookup error reads as absent
    // here.
    CStatement st(*this, "SELECT 1 FROM QXT_GROUP WHERE group_id=? AND category_id=?", false);
    st.BindText(1, id);
    st.BindInt(2, type);
    return st.StepRow();
}

bool CStorage::GroupExists(const char* id, int type, bool lock) {
    if (!IsOpen() || !id) return false;
    // lock=false expects the caller to hold lock_ already.
    if (!lock) return GroupExistsUnlocked(id, type);
    ScopedLock guard(lock_);
    return GroupExistsUnlocked(id, type);
}

bool CStorage::SaveGroup(const char* id, int type, const char* name, bool lock) {
    if (!IsOpen() || !id) return false;
    if (lock) {
        ScopedLock guard(lock_);
        return SaveGroup(id, type, name, false);
    }
    // A null name is stored as an empty string, both in the row and in the mirrored conversation
    // title.
    if (!name) name = "";
    bool ok;
    // Updates or inserts depending on the existence check; only a new row gets create_time.
    if (GroupExistsUnlocked(id, type)) {
        CStatement st(*this, "UPDATE QXT_GROUP SET group_name=? WHERE group_id=? AND category_id=?", false);
        st.BindText(1, name);
        st.BindText(2, id);
        st.BindInt(3, type);
        ok = st.StepDone();
    } else {
        CStatement st(*this, "INSERT INTO QXT_GROUP(group_name,group_id,category_id,create_time) VALUES(?,?,?,?)",
                      false);
        st.BindText(1, name);
        st.BindText(2, id);
        st.BindInt(3, type);
        st.BindInt64(4, nowMillis());
        ok = st.StepDone();
    }
    (void)SetConversationTitle(id, type, name, false);
    return ok;
}

// Takes no lock of its own, so callers such as SyncGroups and QuitGroup hold lock_. Removing the
// conversation also marks its unread messages read, and that result is ignored.
bool CStorage::DeleteGroup(const char* id, int type) {
    if (!IsOpen() || !id) return false;
    CStatement st(*this, "DELETE FROM QXT_GROUP WHERE group_id=? AND category_id=?", false);
    st.BindText(1, id);
    st.BindInt(2, type);
    bool ok = st.StepDone();
    (void)RemoveConversation(id, type, false);
    return ok;
}

std::vector<std::string> CStorage::GetGroupIds(bool lock) {
    std::vector<std::string> ids;
    // Lists the ids of every category, including discussions, in the order the query returns them.
    CStatement st(*this, "SELECT group_id FROM QXT_GROUP", lock);
    while (st.StepRow()) ids.push_back(st.ColumnText(0));
    return ids;
}

// Everything runs under one lock. Stored ids missing from the incoming list are deleted as
// category 3, and then every incoming group is saved as category 3. For example, stored {A,B} and
// incoming {B,C} delete A, update B and insert C. A count of 0 with null groups deletes every
// stored group.
void CStorage::SyncGroups(const CGroupRecord* groups, int count) {
    if (!IsOpen() || (count > 0 && !groups)) return;
    ScopedLock guard(lock_);
    std::vector<std::string> stored = GetGroupIds(false);
    for (int i = 0; i < count; ++i) {
        std::string id = FixedText(groups[i].groupId);
        // Removes every copy of the id, so duplicate stored ids are all kept out of the delete
        // pass.
        stored.erase(std::remove(stored.begin(), stored.end(), id), stored.end());
    }
    // A discussion id left in the list matches no group row and loses nothing.
    for (const std::string& id : stored) (void)DeleteGroup(id.c_str(), 3);
    for (int i = 0; i < count; ++i) {
        std::string id = FixedText(groups[i].groupId);
        std::string name = FixedText(groups[i].groupName);
        (void)SaveGroup(id.c_str(), 3, name.c_str(), false);
    }
}

void CStorage::JoinGroup(const CGroupRecord& group) {
    if (!IsOpen()) return;
    // The fields are copied out before the lock is taken; SaveGroup then runs with lock=false
    // under that lock.
    std::string id = FixedText(group.groupId);
    std::string name = FixedText(group.groupName);
    ScopedLock guard(lock_);
    (void)SaveGroup(id.c_str(), 3, name.c_str(), false);
}

void CStorage::QuitGroup(const char* id, int type) {
    if (!IsOpen()) return;
    ScopedLock guard(lock_);
    (void)DeleteGroup(id, type);
}

// Category 2 is written into the SQL. Parameters 1 to 6 mean the same in both statements, and only
// the insert binds create_time at 7. The step's result is not checked.
void CStorage::SaveDiscussion(const char* id, const CDiscussionRecord& record, int memberCount) {
    if (!IsOpen() || !id) return;
    ScopedLock guard(lock_);
    const bool exists = GroupExistsUnlocked(id, 2);
    CStatement st(*this,
                  exists ? "UPDATE QXT_GROUP SET group_name=?,admin_id=?,member_ids=?,invite_status=?,member_count=? "
                           "WHERE group_id=? AND category_id=2"
                         : "INSERT INTO QXT_GROUP(group_name,admin_id,member_ids,invite_status,member_count,group_id,"
                           "create_time,category_id) VALUES(?,?,?,?,?,?,?,2)",
                  false);
    st.BindText(1, record.discussionName.GetData());
    st.BindText(2, record.creatorId.GetData());
    st.BindText(3, record.memberIds.GetData());
    st.BindInt(4, record.inviteStatus);
    st.BindInt(5, memberCount);
    st.BindText(6, id);
    if (!exists) st.BindInt64(7, nowMillis());
    st.Step();
    (void)SetConversationTitle(id, 2, record.discussionName.GetData(), false);
}

// msgNotificationStatus receives block_push as stored, without the mapping of stored 1 to 0 that
// GetBlockPush applies.
bool CStorage::GetDiscussion(const char* id, CDiscussionRecord& r) {
    if (!IsOpen() || !id) return false;
    CStatement st(*this,
                  "SELECT group_name,member_ids,admin_id,category_id,invite_status,block_push FROM QXT_GROUP WHERE "
                  "group_id=? AND category_id=2",
                  true);
    st.BindText(1, id);
    if (!st.StepRow()) return false;
    r.discussionId.SetString(id);
    r.discussionName.SetString(st.ColumnText(0).c_str());
    r.memberIds.SetString(st.ColumnText(1).c_str());
    r.creatorId.SetString(st.ColumnText(2).c_str());
    r.conversationType = st.ColumnInt(3);
    r.inviteStatus = st.ColumnInt(4);
    r.msgNotificationStatus = st.ColumnInt(5);
    return true;
}

// Discussions are QXT_GROUP rows of category 2.
bool CStorage::SetDiscussionName(const char* id, const char* name) { return SetGroupName(id, 2, name); }

bool CStorage::SetGroupName(const char* id, int type, const char* name) {
    if (!IsOpen()) return false;
    ScopedLock guard(lock_);
    CStatement st(*this, "UPDATE QXT_GROUP SET group_name=? WHERE group_id=? AND category_id=?", false);
    st.BindText(1, name);
    st.BindText(2, id);
    st.BindInt(3, type);
    // The title is mirrored only after the update step succeeds, even when the update matched no
    // row.
    if (!st.StepDone()) return false;
    (void)SetConversationTitle(id, type, name, false);
    return true;
}

void CStorage::SetDiscussionInviteStatus(const char* id, int status) {
    if (!IsOpen() || !id) return;
    ScopedLock guard(lock_);
    const bool exists = GroupExistsUnlocked(id, 2);
    // When no row exists, one is created that holds only the invite status, id and category.
    CStatement st(*this,
                  exists ? "UPDATE QXT_GROUP SET invite_status=? WHERE group_id=? AND category_id=?"
                         : "INSERT INTO QXT_GROUP(invite_status,group_id,category_id) VALUES(?,?,?)",
                  false);
    st.BindInt(1, status);
    st.BindText(2, id);
    st.BindInt(3, 2);
    st.Step();
}

// Returns true with memberIds unchanged when no discussion row matches (SQLITE_DONE), and false
// only when the step fails. Callers pass in an empty string, so "no row" and "empty list" look
// alike to them.
bool CStorage::GetMemberIds(const char* id, std::string& memberIds, bool lock) {
    if (!IsOpen()) return false;
    CStatement st(*this, "SELECT member_ids FROM QXT_GROUP WHERE category_id=2 AND group_id=?", lock);
    st.BindText(1, id);
    int rc = st.Step();
    if (rc == SQLITE_ROW) {
        memberIds = st.ColumnText(0);
        return true;
    }
    return rc == SQLITE_DONE;
}

// The member list is one string with a line feed between ids. Nothing happens when the row is
// missing or its list is empty. member_count grows by userIds.size(), whether or not those ids
// were already listed.
void CStorage::AddDiscussionMembers(const char* id, const std::vector<std::string>& userIds) {
    if (!IsOpen() || !id) return;
    ScopedLock guard(lock_);
    std::string list;
    if (!GetMemberIds(id, list, false) || list.empty()) return;
    for (const std::string& user : userIds) list += "\n" + user;
    CStatement st(*this, "UPDATE QXT_GROUP SET member_ids=?,member_count=member_count+? WHERE category_id=2 AND group_id=?",
                  false);
    st.BindText(1, list);
    st.BindInt(2, static_cast<int>(userIds.size()));
    st.BindText(3, id);
    st.Step();
}

bool CStorage::RemoveDiscussionMember(const char* id, const char* userIds) {
    if (!IsOpen() || !id || !userIds) return false;
    ScopedLock guard(lock_);
    std::string list;
    if (!GetMemberIds(id, list, false) || list.empty()) return false;
    // Framing with line feeds on both ends makes a match cover a whole id only. "b" cannot match
    // inside "ab". For example, list "a\nb\nc" becomes "\na\nb\nc\n", and replacing "\nb\n" with
    // "\n" leaves "\na\nc\n".
    std::string framedList = "\n" + list + "\n";
    const std::string framedText = "\n" + std::string(userIds) + "\n";
    if (framedList.find(framedText) == std::string::npos) return false;
    // The number of replacements is what member_count is lowered by.
    int removed = replaceAll(framedList, framedText, "\n");
    // Take the framing line feeds off again.
    std::string remaining = framedList.size() <= 2 ? std::string() : framedList.substr(1, framedList.size() - 2);
    // A list that held only line feeds around the removed ids would leave a lone "\n", which is
    // stored as empty instead.
    if (remaining == "\n") remaining.clear();
    CStatement st(*this, "UPDATE QXT_GROUP SET member_ids=?,member_count=member_count-? WHERE category_id=2 AND group_id=?",
                  false);
    st.BindText(1, remaining);
    st.BindInt(2, removed);
    st.BindText(3, id);
    return st.StepDone();
}

// ---- notification blocking ----

bool CStorage::GetBlockPush(const char* targetId, int type, int& value) {
    // Returns false unless a row exists in the table chosen by the type. A stored 1 is reported as
    // 0, and every other stored value as it is.
    if (!IsOpen() || !targetId) return false;
    ScopedLock guard(lock_);
    const bool user = IsUserLikeType(type);
    if (user ? !UserExistsUnlocked(targetId, type) : !GroupExistsUnlocked(targetId, type)) return false;
    CStatement st(*this,
                  user ? "SELECT block_push FROM QXT_USER WHERE category_id=? AND user_id=?"
                       : "SELECT block_push FROM QXT_GROUP WHERE category_id=? AND group_id=?",
                  false);
    st.BindInt(1, type);
    st.BindText(2, targetId);
    if (!st.StepRow()) return false;
    int stored = st.ColumnInt(0);
    value = stored == 1 ? 0 : stored;
    return true;
}

bool CStorage::SetBlockPush(const char* targetId, int type, int value) {
    if (!IsOpen() || !targetId) return false;
    ScopedLock guard(lock_);
    const bool user = IsUserLikeType(type);
    // A missing target gets a new row holding only the block setting, id and category.
    const bool exists = user ? UserExistsUnlocked(targetId, type) : GroupExistsUnlocked(targetId, type);
    const char* sql;
    if (user) {
        sql = exists ? "UPDATE QXT_USER SET block_push=? WHERE user_id=? AND category_id=?"
                     : "INSERT INTO QXT_USER(block_push,user_id,category_id) VALUES(?,?,?)";
    } else {
        sql = exists ? "UPDATE QXT_GROUP SET block_push=? WHERE group_id=? AND category_id=?"
                     : "INSERT INTO QXT_GROUP(block_push,group_id,category_id) VALUES(?,?,?)";
    }
    CStatement st(*this, sql, false);
    st.BindInt(1, value);
    st.BindText(2, targetId);
    st.BindInt(3, type);
    return st.StepDone();
}

// ---- users and public-service accounts ----

bool CStorage::UserExistsUnlocked(const char* id, int type) { return FindUserUnlocked(id, type).value_or(false); }

// Gives an empty optional on a failed lookup and false when no row matches. UserExistsUnlocked
// folds both into false.
std::optional<bool> CStorage::FindUserUnlocked(const char* id, int type) {
    CStatement st(*this, "SELECT 1 FROM QXT_USER WHERE user_id=? AND category_id=?", false);
    st.BindTextUncopied(1, id);
    st.BindInt(2, type);
    return st.StepExists();
}

bool CStorage::UserExists(const char* id, int type, bool lock) {
    if (!IsOpen() || !id) return false;
    if (!lock) return UserExistsUnlocked(id, type);
    ScopedLock guard(lock_);
    return UserExistsUnlocked(id, type);
}

// Inserts or updates the user row; the step's result is not checked. The title is then set on the
// category-1 conversation with this id, whatever type was saved, and a null name becomes "".
void CStorage::SaveUserInfo(const char* id, int type, const char* name, const char* portrait) {
    if (!IsOpen() || !id) return;
    ScopedLock guard(lock_);
    const bool exists = UserExistsUnlocked(id, type);
    CStatement st(*this,
                  exists ? "UPDATE QXT_USER SET user_name=?,portrait_url=? WHERE user_id=? AND category_id=?"
                         : "INSERT INTO QXT_USER(user_name,portrait_url,user_id,category_id) VALUES(?,?,?,?)",
                  false);
    st.BindText(1, name);
    st.BindText(2, portrait);
    st.BindText(3, id);
    st.BindInt(4, type);
    st.Step();
    (void)SetConversationTitle(id, 1, name ? name : "", false);
}

bool CStorage::GetUserProfile(const char* id, int type, CPublicServiceRecord& r) {
    if (!IsOpen() || !id) return false;
    CStatement st(*this,
                  "SELECT user_name,portrait_url,remark_name,update_time,block_push,user_settings FROM QXT_USER WHERE "
                  "user_id=? AND category_id=?",
                  true);
    st.BindText(1, id);
    st.BindInt(2, type);
    // Returns false when no row matches. Only columns 0, 1, 4 and 5 are copied into r.
    if (!st.StepRow()) return false;
    r.publicServiceId.SetString(id);
    r.conversationType = type;
    r.name.SetString(st.ColumnText(0).c_str());
    r.portraitUrl.SetString(st.ColumnText(1).c_str());
    r.blockPush = st.ColumnInt(4);
    r.settings.SetString(st.ColumnText(5).c_str());
    return true;
}

void CStorage::SavePublicService(const char* id, int type, std::int64_t updateTime, const char* portrait,
                                 const char* name, const char* settings) {
    if (!IsOpen() || !id) return;
    ScopedLock guard(lock_);
    // The same insert-or-update choice as SaveUserInfo, with this statement's parameter order.
    const bool exists = UserExistsUnlocked(id, type);
    CStatement st(*this,
                  exists ? "UPDATE QXT_USER SET update_time=?,user_settings=?,portrait_url=?,user_name=? WHERE "
                           "user_id=? AND category_id=?"
                         : "INSERT INTO QXT_USER(update_time,user_settings,portrait_url,user_name,user_id,category_id) "
                           "VALUES(?,?,?,?,?,?)",
                  false);
    st.BindInt64(1, updateTime);
    st.BindText(2, settings);
    st.BindText(3, portrait);
    st.BindText(4, name);
    st.BindText(5, id);
    st.BindInt(6, type);
    st.Step();
}

void CStorage::ClearPublicServices() {
    if (!IsOpen()) return;
    (void)Execute("DELETE FROM QXT_USER WHERE category_id IN(7,8)", true);
}

void CStorage::PurgePublicServiceConversations() {
    if (!IsOpen()) return;
    (void)Execute("DELETE FROM QXT_CONVERSATION WHERE QXT_CONVERSATION.category_id IN(7,8) AND NOT EXISTS(SELECT 1 FROM "
            "QXT_USER u WHERE u.user_id=QXT_CONVERSATION.target_id AND u.category_id=QXT_CONVERSATION.category_id)",
            true);
    (void)Execute("DELETE FROM QXT_MESSAGE WHERE QXT_MESSAGE.category_id IN(7,8) AND NOT EXISTS(SELECT 1 FROM QXT_USER u "
            "WHERE u.user_id=QXT_MESSAGE.target_id AND u.category_id=QXT_MESSAGE.category_id)",
            true);
}

bool CStorage::GetPublicServiceList(CAccountRecord*& out, int& length) {
    if (!IsOpen()) return false;
    std::vector<CAccountRecord> rows;
    {
        CStatement st(*this,
                      "SELECT DISTINCT user_id,category_id,user_name,portrait_url,user_settings FROM QXT_USER WHERE "
                      "category_id IN(7,8)",
                      true);
        while (st.StepRow()) {
            rows.emplace_back();
            CAccountRecord& r = rows.back();
            r.publicServiceId.SetString(st.ColumnText(0).c_str());
            r.conversationType = st.ColumnInt(1);
            r.name.SetString(cutAfterLastBrace(st.ColumnText(2)).c_str());
            r.portraitUrl.SetString(st.ColumnText(3).c_str());
            r.settings.SetString(st.ColumnText(4).c_str());
        }
    }
    // An empty result returns false and leaves out and length untouched. Otherwise the caller owns
    // the new[] array.
    if (rows.empty()) return false;
    out = new CAccountRecord[rows.size()];
    for (std::size_t i = 0; i < rows.size(); ++i) out[i] = std::move(rows[i]);
    length = static_cast<int>(rows.size());
    return true;
}

void CStorage::GetPublicServiceDigest(std::string& digest, std::int64_t& newestTime) {
    if (!IsOpen()) return;
    std::vector<std::string> ids;
    std::int64_t newest = 0;
    {
        CStatement st(*this, "SELECT user_id,update_time FROM QXT_USER WHERE category_id IN(7,8)", true);
        while (st.StepRow()) {
            ids.push_back(st.ColumnText(0));
            newest = std::max(newest, st.ColumnInt64(1));
        }
        // A failed step leaves both outputs unchanged.
        if (st.Result() != SQLITE_DONE) return;
    }
    // newestTime is the largest update_time seen, or 0 when there are no accounts. The digest is
    // only written when ids exist.
    newestTime = newest;
    if (ids.empty()) return;
    // Sorting the ids first makes the MD5 independent of the order the rows come back in.
    sortIds(ids);
    CMd5 md5;
    for (const std::string& id : ids) md5.update(id);
    digest = md5.finalHex();
}

// ---- synchronisation time ----

bool CStorage::GetSyncTime(std::int64_t& value) {
    // A closed store reports success and leaves value unchanged, as does a missing row. Only a
    // statement that cannot be prepared gives false.
    if (!IsOpen()) return true;
    CStatement st(*this, "SELECT sync_time FROM QXT_SYNC WHERE user_id=?", true);
    if (!st.Prepared()) return false;
    st.BindText(1, userId_);
    if (st.StepRow()) value = st.ColumnInt64(0);
    return true;
}

bool CStorage::SetSyncTime(std::int64_t time) {
    if (!IsOpen()) return false;
    ScopedLock guard(lock_);
    bool changed = false;
    // True only when the stored time really moved forward. An equal or later stored time gives
    // false, even though nothing failed.
    return SetSyncTimeUnlocked(time, &changed) && changed;
}

// For example, stored 100 with time 100 returns true and leaves changed false; time 150 writes 150
// and sets changed true. When the read statement cannot be prepared, every QXT_SYNC row is deleted
// and the stored time counts as 0.
bool CStorage::SetSyncTimeUnlocked(std::int64_t time, bool* changed) {
    if (changed) *changed = false;
    std::int64_t stored = 0;
    {
        CStatement st(*this, "SELECT sync_time FROM QXT_SYNC WHERE user_id=?", false);
        if (st.Prepared()) {
            st.BindText(1, userId_);
            const int rc = st.Step();
            if (rc == SQLITE_ROW) {
                stored = st.ColumnInt64(0);
            } else if (rc != SQLITE_DONE) {
                return false;  // not knowing the stored time is no "none stored"
            }
        } else {
            (void)ExecuteUnlocked("DELETE FROM QXT_SYNC");
        }
    }
    if (stored >= time) return true;  // the stored time never goes back
    // REPLACE keeps a single row per user id, overwriting the earlier time.
    CStatement st(*this, "REPLACE INTO QXT_SYNC(user_id,sync_time) VALUES(?,?)", false);
    st.BindText(1, userId_);
    st.BindInt64(2, time);
    if (!st.StepDone()) return false;
    if (changed) *changed = true;
    return true;
}

bool CStorage::ClearSyncTime() {
    if (!IsOpen()) return false;
    // Removes the rows of every user id, not just the current one.
    return Execute("DELETE FROM QXT_SYNC", true);
}

}  // namespace Corvane
