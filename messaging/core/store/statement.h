// Scoped prepared statement of the store (internal).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "messaging/storage.h"

namespace Corvane {

class CStatement {
public:
    // Locks the store lock first when `lock` is set, then prepares `sql` on the open connection.
    // A text that does not prepare leaves the statement without a handle: its first step fails.
    CStatement(CStorage& storage, const std::string& sql, bool lock) {
        if (lock) {
            storage.lock_.Lock();
            mutex_ = &storage.lock_;
        }
        if (sqlite3* db = storage.db_.load()) {
            // Prepared once per store and text, and kept: a statement free for use is reused.
            entry_ = storage.BorrowStatement(sql);
            if (entry_) {
                stmt_ = entry_->stmt;
            } else if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
                sqlite3_finalize(stmt_);
                stmt_ = nullptr;
            }
        }
    }
    // A statement on a connection that is not the current store's (no lock).
    CStatement(sqlite3* db, const std::string& sql) {
        if (db && sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~CStatement() {
        if (entry_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
            entry_->inUse = false;
        } else if (stmt_) {
            sqlite3_finalize(stmt_);
        }
        if (mutex_) mutex_->Unlock();
    }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    bool Prepared() const { return stmt_ != nullptr; }

    // Binds a text, or SQL NULL for a null pointer.
    void BindText(int index, const char* text) { BindText(index, text, SQLITE_TRANSIENT); }
    // The same without copying the text: it must stay as it is until this statement is gone (its
    // end resets the statement and clears its bindings).
    void BindTextUncopied(int index, const char* text) { BindText(index, text, SQLITE_STATIC); }
    void BindText(int index, const std::string& text) {
        if (stmt_) sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void BindInt(int index, int value) {
        if (stmt_) sqlite3_bind_int(stmt_, index, value);
    }
    void BindInt64(int index, std::int64_t value) {
        if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    }

    int Step() {
        result_ = stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR;
        return result_;
    }
    bool StepRow() { return Step() == SQLITE_ROW; }
    bool StepDone() { return Step() == SQLITE_DONE; }
    // A lookup: true for a row, false for none, nullopt when the step failed.
    std::optional<bool> StepExists() {
        const int rc = Step();
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return std::nullopt;
    }
    int Result() const { return result_; }
    void Reset() {
        if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }

    // The column's text, or empty for NULL.
    std::string ColumnText(int index) const {
        const unsigned char* text = sqlite3_column_text(stmt_, index);
        if (!text) return {};
        return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
    }
    int ColumnInt(int index) const { return sqlite3_column_int(stmt_, index); }
    std::int64_t ColumnInt64(int index) const { return sqlite3_column_int64(stmt_, index); }
    bool ColumnIsNull(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

private:
    void BindText(int index, const char* text, sqlite3_destructor_type keep) {
        if (!stmt_) return;
        if (text) {
            sqlite3_bind_text(stmt_, index, text, -1, keep);
        } else {
            sqlite3_bind_null(stmt_, index);
        }
    }

    sqlite3_stmt* stmt_ = nullptr;
    CStorage::CachedStatement* entry_ = nullptr;
    Mutex* mutex_ = nullptr;
    int result_ = SQLITE_OK;
};

// "?,?,?" for `count` placeholders.
inline std::string Placeholders(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += i ? ",?" : "?";
    return text;
}

}  // namespace Corvane
