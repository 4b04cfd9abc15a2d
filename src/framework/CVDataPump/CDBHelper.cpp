/*
 * Keeps last-modify records in one SQLite table through a single connection. Open must succeed
 * before the other operations do anything but answer -1, and it replaces any connection opened
 * before. Read copies a row into fixed zero-padded arrays; Write, Update and Delete share run(),
 * which prepares, binds, steps and finalizes one statement. Write only inserts and Update only
 * changes, so a caller that does not know whether a key exists has to Read first.
 */
#include "framework/CVDataPump/CDBHelper.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

namespace CVWX {

namespace {

// The column widths stay as files of earlier runs have them.
const char *const kCreateTable = "CREATE TABLE IF NOT EXISTS lastModifyRecordTable (key VARCHAR(%d) PRIMARY "
                                 "KEY,serverUpdateTime VARCHAR(%d),localUpdateTimeStamps INTEGER)";

// A record's text field read as a terminated text of at most size - 1 bytes.
int fieldLength(const char *text, size_t size) { return static_cast<int>(strnlen(text, size - 1)); }

// A NULL column counts as empty text. At least one byte is left for the zero fill, so the result
// is terminated: 10 bytes of text in a 64-byte field are followed by 54 zeros.
void copyColumn(sqlite3_stmt *stmt, int column, char *out, size_t size) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    const size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memcpy(out, text, n);
    std::memset(out + n, 0, size - n);
}

// Runs one statement whose parameters bind() binds; 0 when it ran to its end.
template <typename Bind> int run(sqlite3 *db, const char *sql, Bind bind) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return -1;
    int rc = bind(stmt) ? sqlite3_step(stmt) : SQLITE_ERROR;
    sqlite3_finalize(stmt);
    // Done means the statement ran, not that a row matched: an update or delete for an absent key
    // also answers 0.
    return rc == SQLITE_DONE ? 0 : -1;
}

} // namespace

CDBHelper::CDBHelper() = default;

CDBHelper::~CDBHelper() { Close(); }

bool CDBHelper::Open(const char *path) {
    Close();
    if (!path) return false;
    // The one connection is used from the callers' threads, the task
    // manager's and the pump's worker: it is opened serialised.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path, &m_db, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed too.
        Close();
        return false;
    }
    char sql[512];
    std::snprintf(sql, sizeof sql, kCreateTable, LAST_MODIFY_KEY_LEN, LAST_MODIFY_TIME_LEN);
    char *error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::printf("Create table error , and error is :%s\n", error ? error : "");
        sqlite3_free(error);
        Close();
        return false;
    }
    // Set only once the table exists, so no operation runs against a file without it.
    m_open = true;
    return true;
}

// May be called repeatedly: the handle is nulled after closing, and Open and the destructor both
// rely on that.
void CDBHelper::Close() {
    m_open = false;
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
}

// A null record makes this a plain existence test. The column numbers 0, 1 and 2 follow the order
// in kCreateTable, because the query selects *; a change of the table's column order must be made
// here as well.
int CDBHelper::Read(const char *key, _LAST_MODIFY_RECORD *record) {
    if (!m_open || !key) return -1;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT * from lastModifyRecordTable where key = ?", -1, &stmt, nullptr) !=
        SQLITE_OK)
        return -1;
    int found = -1;
    if (sqlite3_bind_text(stmt, 1, key, -1, SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        found = 0;
        if (record) {
            copyColumn(stmt, 0, record->key, sizeof record->key);
            copyColumn(stmt, 1, record->serverUpdateTime, sizeof record->serverUpdateTime);
            record->localUpdateTimeStamps = sqlite3_column_int(stmt, 2);
        }
    }
    sqlite3_finalize(stmt);
    return found;
}

// The key is the primary key, so inserting one that is already there fails and answers -1.
int CDBHelper::Write(const _LAST_MODIFY_RECORD &r) {
    if (!m_open) return -1;
    return run(m_db,
               "insert into lastModifyRecordTable(key, serverUpdateTime, localUpdateTimeStamps) values(?, ?, ?)",
               [&](sqlite3_stmt *s) {
                   return sqlite3_bind_text(s, 1, r.key, fieldLength(r.key, sizeof r.key), SQLITE_TRANSIENT) ==
                              SQLITE_OK &&
                          sqlite3_bind_text(s, 2, r.serverUpdateTime,
                                            fieldLength(r.serverUpdateTime, sizeof r.serverUpdateTime),
                                            SQLITE_TRANSIENT) == SQLITE_OK &&
                          sqlite3_bind_int(s, 3, r.localUpdateTimeStamps) == SQLITE_OK;
               });
}

// The key is bound third here, after the two values, because the where clause comes last in the
// statement.
int CDBHelper::Update(const _LAST_MODIFY_RECORD &r) {
    if (!m_open) return -1;
    return run(m_db,
               "update lastModifyRecordTable set serverUpdateTime = ?, localUpdateTimeStamps = ? where key = ?",
               [&](sqlite3_stmt *s) {
                   return sqlite3_bind_text(s, 1, r.serverUpdateTime,
                                            fieldLength(r.serverUpdateTime, sizeof r.serverUpdateTime),
                                            SQLITE_TRANSIENT) == SQLITE_OK &&
                          sqlite3_bind_int(s, 2, r.localUpdateTimeStamps) == SQLITE_OK &&
                          sqlite3_bind_text(s, 3, r.key, fieldLength(r.key, sizeof r.key), SQLITE_TRANSIENT) ==
                              SQLITE_OK;
               });
}

int CDBHelper::Delete(const char *key) {
    if (!m_open || !key) return -1;
    return run(m_db, "delete from lastModifyRecordTable where key = ?", [&](sqlite3_stmt *s) {
        return sqlite3_bind_text(s, 1, key, -1, SQLITE_TRANSIENT) == SQLITE_OK;
    });
}

} // namespace CVWX
