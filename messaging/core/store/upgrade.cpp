// Upgrade of store files written by older versions, run over all users' stores at start-up.
#include <sqlite3.h>

#include <cstring>
#include <set>
#include <utility>

#include "messaging/core_util.h"
#include "messaging/storage.h"
#include "statement.h"

namespace Corvane {
namespace {

constexpr const char* kBackupSuffix = "_back";
constexpr const char* kInsert = "INSERT INTO ";
const std::string kInsertOrIgnore = "INSERT OR IGNORE INTO ";

bool isIndexKey(const std::string& key) {
    static const std::string suffix = "_INDEX";
    return key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Names come only from the fixed table list; quoting keeps them names whatever they hold.
std::string quoted(const std::string& name) {
    std::string text = "\"";
    for (char c : name) {
        if (c == '"') text += '"';
        text += c;
    }
    return text + "\"";
}

}  // namespace

void CDatabase::UpgradeAll(const std::string& appDirectory) {
    std::vector<std::string> users;
    if (!storeDirectories(appDirectory, users)) return;
    for (const std::string& user : users) {
        if (!isSafePathComponent(user)) continue;
        CDatabase database;
        database.SetPath(appDirectory, user);
        if (!database.Open()) continue;
        (void)database.CheckVersion(kStoreVersion);  // a store that stays old is still used as it is
        database.Close();
    }
}

std::string CDatabase::ReadVersionFrom(const std::string& table) {
    if (!TableExists(table)) return {};
    CStatement st(db_, "SELECT database_version FROM " + quoted(table) + " ORDER BY rowid DESC LIMIT 1");
    return st.StepRow() ? st.ColumnText(0) : std::string();
}

std::string CDatabase::ReadVersion() { return ReadVersionFrom("QXT_VERSION"); }

std::string CDatabase::ReadBackupVersion() { return ReadVersionFrom("QXT_VERSION_back"); }

bool CDatabase::RenameTable(const std::string& table, const std::string& backup) {
    if (!StoreScripts::IsStoreTable(table) || backup != table + kBackupSuffix) return false;
    return Execute("ALTER TABLE " + quoted(table) + " RENAME TO " + quoted(backup));
}

bool CDatabase::HasRows(const std::string& table) {
    if (!StoreScripts::IsStoreTable(table) || !TableExists(table)) return false;
    CStatement st(db_, "SELECT 1 FROM " + quoted(table) + " LIMIT 1");
    return st.StepRow();
}

std::vector<std::string> CDatabase::ListBackupTables() {
    std::vector<std::string> names;
    CStatement st(db_, "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'QXT_%_back' ORDER BY name");
    const std::string suffix = kBackupSuffix;
    while (st.StepRow()) {
        std::string name = st.ColumnText(0);
        // LIKE ignores case and takes "_" as any character: keep only the exact backup names.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            StoreScripts::IsStoreTable(name.substr(0, name.size() - suffix.size()))) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

bool CDatabase::DropBackupTables() {
    for (const std::string& name : ListBackupTables()) {
        if (!Execute("DROP TABLE " + quoted(name))) return false;
    }
    return true;
}

bool CDatabase::UpgradeTo(const std::string& version) {
    const auto creates = StoreScripts::GetCreateScripts(version, false);
    const auto copies = StoreScripts::GetCopyScripts(version);
    if (copies.empty() || !Execute("BEGIN IMMEDIATE")) return false;
    auto abandon = [this] {
        (void)Execute("ROLLBACK");
        return false;
    };

    std::vector<std::string> indexes;
    std::set<std::string> refilled;  // tables a stopped run of this step had built and filled already
    for (const auto& [table, text] : creates) {
        if (isIndexKey(table)) {
            indexes.push_back(text);
            continue;
        }
        if (text.empty()) continue;
        // A backup left by an interrupted upgrade holds the rows: keep it and build the table again.
        const bool resumed = TableExists(table + kBackupSuffix);
        const bool movable = !(version == "1.0100" && table == "QXT_VERSION");  // an unversioned file has none
        if (!resumed && movable && !RenameTable(table, table + kBackupSuffix)) return abandon();
        if (resumed && HasRows(table)) refilled.insert(table);
        // A resumed step may find the new table already built.
        if (!Execute(text) && !resumed && table != "QXT_VERSION") return abandon();
    }
    // Rows that do not copy would be lost with their backup: the whole step is given up instead.
    for (const auto& [table, text] : copies) {
        if (text.empty()) continue;
        // Rows the stopped run copied already are kept; only the missing ones are added.
        const bool merge = refilled.count(table) != 0 && text.rfind(kInsert, 0) == 0;
        if (!Execute(merge ? kInsertOrIgnore + text.substr(std::strlen(kInsert)) : text)) return abandon();
    }
    if (!DropBackupTables()) return abandon();
    for (const std::string& text : indexes) (void)Execute(text);  // an index that exists already is fine
    if (!Execute("COMMIT")) return abandon();
    return true;
}

bool CDatabase::CheckVersion(const std::string& wanted) {
    std::string version = ReadVersion();
    if (version == wanted) return true;
    if (version.empty() && TableExists("QXT_VERSION_back")) {
        std::string backup = ReadBackupVersion();
        if (!backup.empty()) version = std::move(backup);
    }
    if (version.empty()) {
        if (!UpgradeTo("1.0100")) return false;
        version = ReadVersion();
    }
    static const std::pair<const char*, const char*> steps[] = {
        {"1.0100", "1.0200"}, {"1.0200", "1.0300"}, {"1.0300", "1.1000"}, {"1.1000", kStoreVersion}};
    for (const auto& [from, to] : steps) {
        if (version != from) continue;
        if (!UpgradeTo(to)) return false;
        version = ReadVersion();
    }
    return version == wanted;
}

}  // namespace Corvane
