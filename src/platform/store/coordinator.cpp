/*
 * Keeps the objects of a model in one SQLite file: it opens and checks the file, creates the
 * schema when the file is empty, reads rows back as values and writes a set of changes in a single
 * transaction. A store has to be added first; without one, fetches and saves fail with
 * kStoreErrorNoStore. Both take their statements from a cache owned by the store, and failed
 * SQLite steps become store errors through errorFor. mutex_ guards the connection and its
 * statements, idMutex_ the map of object ids; saveChanges takes both, in that order.
 */
#include "platform/store/coordinator.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/store/store_error.h"

namespace platform {

namespace {

// Names come from the model, which admits plain identifiers only.
std::string quoted(const std::string &name) { return "\"" + name + "\""; }

// Booleans share INTEGER with whole numbers, so the column type alone cannot tell them apart;
// readColumn needs the attribute's kind for that.
const char *sqlType(AttributeKind kind) {
    switch (kind) {
    case AttributeKind::Text: return "TEXT";
    case AttributeKind::Double: return "REAL";
    case AttributeKind::Integer64:
    case AttributeKind::Boolean: return "INTEGER";
    }
    return "";
}

bool isAccessErrno(int e) { return e == EACCES || e == EPERM || e == EROFS; }

// The low byte of an extended result code is its primary code: SQLITE_IOERR_READ is 266, and 266 &
// 0xff gives 10, SQLITE_IOERR. Without the mask, extended codes would fall through to the default.
StoreErrorCode classify(int rc, int systemErrno) {
    switch (rc & 0xff) {
    case SQLITE_NOTADB: return kStoreErrorNotADatabase;
    case SQLITE_CORRUPT: return kStoreErrorCorrupt;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return kStoreErrorBusy;
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_READONLY: return kStoreErrorPermission;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    // These codes say that the file could not be used but not why, so the system's errno decides:
    // SQLITE_CANTOPEN with EACCES is a permission error, with ENOENT an I/O error.
    case SQLITE_FULL: return isAccessErrno(systemErrno) ? kStoreErrorPermission : kStoreErrorIO;
    default: return kStoreErrorSQLite;
    }
}

// The message and errno describe the connection's latest failure, so call this before a ROLLBACK
// or a close replaces them. With a null db the text comes from the result code alone.
ErrorPtr errorFor(sqlite3 *db, int rc, const std::string &what, const std::string &path) {
    const int sys = db ? sqlite3_system_errno(db) : 0;
    const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return makeStoreError(classify(rc, sys), what + ": " + message,
                          {{"path", Value(path)}, {"sqliteCode", Value(rc)}, {"sqliteMessage", Value(message)}});
}

// Runs a statement that answers at most one row and reads its first column
// as text; SQLITE_OK when it ran.
int queryText(sqlite3 *db, const char *sql, std::string &out) {
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        const unsigned char *t = sqlite3_column_text(st, 0);
        out = t ? reinterpret_cast<const char *>(t) : "";
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        // Clearing keeps a caller that reuses one string for several queries from taking the
        // previous answer for this one.
        out.clear();
        rc = SQLITE_OK;
    }
    // The text had to be copied into out before this, because the column's pointer dies with the
    // statement.
    sqlite3_finalize(st);
    return rc;
}

// Parameter indexes start at 1. A value that is no boolean, number or string is bound as NULL.
int bindValue(sqlite3_stmt *st, int index, const Value &v) {
    switch (v.type()) {
    case Value::Type::Bool:
    case Value::Type::Int: return sqlite3_bind_int64(st, index, v.intValue());
    case Value::Type::Double: return sqlite3_bind_double(st, index, v.doubleValue());
    case Value::Type::String: {
        const std::string &s = v.stringValue();
        // The value lives in its object until the statement is reset.
        return sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    }
    default: return sqlite3_bind_null(st, index);
    }
}

// SQLite lets a row hold a value of another type than its column declares, so the switch goes by
// what is stored. A value that already fits the kind is returned at once; the rest go through the
// conversion at the end.
Value readColumn(sqlite3_stmt *st, int i, AttributeKind kind) {
    Value raw;
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: {
        const int64_t x = sqlite3_column_int64(st, i);
        if (kind == AttributeKind::Integer64) return Value(static_cast<long long>(x));
        // Only 0 and 1 are taken directly as booleans; a stored 2, for instance, goes on to the
        // conversion.
        if (kind == AttributeKind::Boolean && (x == 0 || x == 1)) return Value(x == 1);
        raw = Value(static_cast<long long>(x));
        break;
    }
    case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(st, i);
        if (kind == AttributeKind::Double) return Value(d);
        raw = Value(d);
        break;
    }
    case SQLITE_TEXT: {
        const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
        // The explicit length keeps zero bytes inside the text. It is asked for after
        // sqlite3_column_text, since that call may convert the value and change its size.
        std::string s(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
        if (kind == AttributeKind::Text) return Value(std::move(s));
        raw = Value(std::move(s));
        break;
    }
    default: return Value();
    }
    // A value of another kind (a file written by other means): converted as
    // a set would convert it, else nil.
    Value out;
    return convertValueForAttribute(kind, raw, out) ? out : Value();
}

} // namespace

// ---- PersistentStore ----------------------------------------------------

PersistentStore::~PersistentStore() { close(); }

Dictionary PersistentStore::metadata() const { return metadata_; }

// Looks the statement up by its exact SQL text and prepares it on a miss. The cache owns the
// result: callers reset it but must not finalize it. On failure it returns null and leaves the
// SQLite code in *rc.
sqlite3_stmt *PersistentStore::statement(const std::string &sql, int *rc) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
        // A reset leaves the old bindings in place, and bindValue binds text without copying it,
        // so they are cleared too; otherwise the statement could keep pointers to strings that are
        // gone.
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        *rc = SQLITE_OK;
        return it->second;
    }
    // The 129th distinct text empties the whole cache before it is prepared. Every pointer handed
    // out earlier is dead from then on, which the raised generation tells a caller that kept one.
    if (statements_.size() >= 128) {
        for (auto &[text, st] : statements_) sqlite3_finalize(st);
        statements_.clear();
        ++generation_;
    }
    // The persistent flag tells SQLite that the statement will be kept for long and used many
    // times.
    sqlite3_stmt *st = nullptr;
    *rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (*rc != SQLITE_OK) return nullptr;
    statements_[sql] = st;
    return st;
}

// Statements are finalized before their connection is closed. Clearing the map and db_ makes a
// second call harmless, as when the destructor runs after removePersistentStore.
void PersistentStore::close() {
    for (auto &[text, st] : statements_) sqlite3_finalize(st);
    statements_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// ---- ManagedObjectID ----------------------------------------------------

namespace {
// Shared by all ids and atomic, so ids made on different threads get different numbers; the first
// one is 1.
std::atomic<uint64_t> g_temporaryNumbers{0};
}

ManagedObjectID::ManagedObjectID(const EntityDescription &entity, int64_t primaryKey)
    : entity_(&entity), primaryKey_(primaryKey), temporaryNumber_(++g_temporaryNumbers) {}

std::string ManagedObjectID::URIRepresentation() const {
    // Read once, so that the test and the text agree even if a save stores the key in between.
    const int64_t pk = primaryKey();
    return "x-lumo:///" + entity_->name() + (pk ? "/p" + std::to_string(pk) : "/t" + std::to_string(temporaryNumber_));
}

// ---- PersistentStoreCoordinator -----------------------------------------

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model)
    : model_(std::move(model)) {}

// A missing model gives null here, because the other methods use model_ without checking it.
std::shared_ptr<PersistentStoreCoordinator> PersistentStoreCoordinator::create(
    std::shared_ptr<const ManagedObjectModel> model) {
    return model ? std::make_shared<PersistentStoreCoordinator>(std::move(model)) : nullptr;
}

PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

void PersistentStoreCoordinator::setBusyTimeout(int milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero makes SQLite fail at once on a held lock instead of waiting.
    busyTimeoutMs_ = milliseconds < 0 ? 0 : milliseconds;
}

// The new store stays local until every check has passed and is put into store_ last. A failed
// attempt closes its connection and leaves the coordinator without a store, so another call may
// follow.
PersistentStorePtr PersistentStoreCoordinator::addSQLiteStore(const std::string &path, ErrorPtr *error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (store_) {
        setError(error, makeStoreError(kStoreErrorInvalidRequest, "the coordinator already has a store",
                                       {{"path", Value(path)}}));
        return nullptr;
    }
    // The constructor is private to this friend class, so std::make_shared could not reach it.
    std::shared_ptr<PersistentStore> store(new PersistentStore);
    store->path_ = path;
    // For failures SQLite reported: the error is built first, since closing takes the connection
    // and its message away.
    auto fail = [&](int rc, const std::string &what) -> PersistentStorePtr {
        setError(error, errorFor(store->db_, rc, what, path));
        store->close();
        return nullptr;
    };
    // For cases where the SQLite calls raised no matching error but the answer is unacceptable;
    // the caller supplies the code and the reason.
    auto refuse = [&](StoreErrorCode code, const std::string &why) -> PersistentStorePtr {
        setError(error, makeStoreError(code, why, {{"path", Value(path)}}));
        store->close();
        return nullptr;
    };

    // NOMUTEX leaves the connection without a lock of its own, so its use has to be serialized by
    // mutex_. A failed open can still hand back a handle, which fail uses for the message and then
    // closes.
    int rc = sqlite3_open_v2(path.c_str(), &store->db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return fail(rc, "the store file cannot be opened");
    sqlite3 *db = store->db_;
    sqlite3_extended_result_codes(db, 1);
    // Set before the first statement that touches the file, so that the waits during opening obey
    // it as well.
    sqlite3_busy_timeout(db, busyTimeoutMs_);

    std::string text;
    // Opening does not read the file yet. This is the first statement that does, so a file that is
    // no database is noticed here.
    if ((rc = queryText(db, "PRAGMA journal_mode=WAL", text)) != SQLITE_OK)
        return fail(rc, "the store file cannot be read");
    // SQLite answers with the mode now in force rather than with an error when it cannot switch,
    // so the text has to be compared.
    if (text != "wal") return refuse(kStoreErrorIO, "the store file cannot keep a write-ahead log");
    if ((rc = sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr)) != SQLITE_OK)
        return fail(rc, "the store file cannot be set up");
    if ((rc = queryText(db, "PRAGMA quick_check", text)) != SQLITE_OK)
        return fail(rc, "the store file cannot be checked");
    // A sound file answers with the single row "ok"; otherwise the rows describe problems, and the
    // first of them goes into the message.
    if (text != "ok") return refuse(kStoreErrorCorrupt, "the store file is damaged: " + text);

    // An empty file gets the schema; the count is taken again inside the
    // write transaction, so two openers of a new file create it once.
    if ((rc = queryText(db, "SELECT count(*) FROM sqlite_master", text)) != SQLITE_OK)
        return fail(rc, "the store file cannot be read");
    if (text == "0") {
        // IMMEDIATE takes the write lock at the start, so no other connection can create tables
        // between the second count and the COMMIT.
        if ((rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr)) != SQLITE_OK)
            return fail(rc, "the store's schema cannot be created");
        // If another opener was faster, the count is no longer "0": nothing is created, the COMMIT
        // ends an empty transaction, and the metadata check below judges what the other one wrote.
        bool ok = queryText(db, "SELECT count(*) FROM sqlite_master", text) == SQLITE_OK;
        if (ok && text == "0") {
            std::string sql = "CREATE TABLE Z_METADATA (Z_KEY TEXT PRIMARY KEY, Z_VALUE TEXT);";
            for (const EntityDescription *root : model_->rootEntities()) {
                // All entities of a tree share the root's table, and Z_ENT tells which one a row
                // belongs to. AUTOINCREMENT keeps the key of a deleted row from being given out
                // again, so an old id cannot come to mean a new row.
                sql += "CREATE TABLE " + quoted(root->name()) +
                       " (Z_PK INTEGER PRIMARY KEY AUTOINCREMENT, Z_ENT INTEGER NOT NULL";
                for (const AttributeDescription &c : root->treeColumns())
                    sql += ", " + quoted(c.name) + " " + sqlType(c.kind);
                sql += ");";
            }
            for (const EntityDescription *e : model_->entities()) {
                // Numbering restarts for each entity, and the entity's name keeps the index names
                // apart: the second index of Note is "Z_Note_2". The index itself lies on the
                // root's table, where the columns are.
                int n = 0;
                for (const auto &index : e->indexes()) {
                    sql += "CREATE INDEX " + quoted("Z_" + e->name() + "_" + std::to_string(++n)) + " ON " +
                           quoted(e->rootEntity().name()) + " (";
                    for (size_t i = 0; i < index.size(); ++i) sql += (i ? ", " : "") + quoted(index[i]);
                    sql += ");";
                }
            }
            rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) {
                sqlite3_stmt *st = nullptr;
                rc = sqlite3_prepare_v2(db, "INSERT INTO Z_METADATA VALUES ('modelName', ?), ('modelVersion', ?)", -1,
                                        &st, nullptr);
                if (rc == SQLITE_OK) {
                    sqlite3_bind_text(st, 1, model_->name().c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(st, 2, model_->versionHash().c_str(), -1, SQLITE_TRANSIENT);
                    rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
                }
                sqlite3_finalize(st);
            }
            ok = rc == SQLITE_OK;
        }
        if (ok) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (!ok || rc != SQLITE_OK) {
            // rc is still 0 when the second count failed, because that result went into ok alone;
            // SQLITE_ERROR then stands in for it. The error is made before the ROLLBACK, which
            // would replace the message.
            ErrorPtr e = errorFor(db, rc ? rc : SQLITE_ERROR, "the store's schema cannot be created", path);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            setError(error, e);
            store->close();
            return nullptr;
        }
    }

    // The model kept in the file must be this one.
    sqlite3_stmt *st = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT Z_KEY, Z_VALUE FROM Z_METADATA", -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        // A plain SQL error while preparing means that the table or its columns do not exist: the
        // file is readable, but something else made it.
        if ((rc & 0xff) == SQLITE_ERROR) {
            sqlite3_finalize(st);
            return refuse(kStoreErrorIncompatibleModel, "the file is a database but holds no store of this kind");
        }
        return fail(rc, "the store's metadata cannot be read");
    }
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const char *k = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        const char *v = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
        // SQLite allows NULL in a text primary key, so a row without a key is possible and is
        // passed over.
        if (k) store->metadata_[k] = Value(v ? v : "");
    }
    sqlite3_finalize(st);
    // The loop ends on any code but SQLITE_ROW, so this tells the end of the rows from a read that
    // broke off.
    if (rc != SQLITE_DONE) return fail(rc, "the store's metadata cannot be read");
    const std::string fileModel = store->metadata_["modelName"].stringValue();
    const std::string fileVersion = store->metadata_["modelVersion"].stringValue();
    if (fileModel != model_->name())
        return refuse(kStoreErrorIncompatibleModel, "the file holds the model \"" + fileModel + "\", not \"" +
                                                        model_->name() + "\"");
    if (fileVersion != model_->versionHash())
        return refuse(kStoreErrorIncompatibleModel, "the file holds another version of the model \"" + fileModel +
                                                        "\" (" + fileVersion + ")");
    store_ = store;
    return store;
}

std::vector<PersistentStorePtr> PersistentStoreCoordinator::persistentStores() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!store_) return {};
    return {store_};
}

bool PersistentStoreCoordinator::removePersistentStore(const PersistentStorePtr &store, ErrorPtr *error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!store || store != store_) {
        setError(error, makeStoreError(kStoreErrorInvalidRequest, "the store is not one of this coordinator's"));
        return false;
    }
    // Callers may still hold the pointer, so the file is closed now rather than when the last of
    // them lets go. The path and metadata remain readable on the closed store.
    store_->close();
    store_.reset();
    return true;
}

// Reads store_ without locking: callers already hold mutex_, and taking it again would deadlock.
ErrorPtr PersistentStoreCoordinator::sqliteError(int rc, const std::string &what) const {
    return errorFor(store_ ? store_->db_ : nullptr, rc, what, store_ ? store_->path_ : std::string());
}

// The map is keyed by the root entity and the key, so a row reached through a parent or a child
// entity yields the same id object. The map holds weak pointers and does not keep ids alive; an
// expired entry is replaced by a new id.
ManagedObjectIDPtr PersistentStoreCoordinator::idForRow(const EntityDescription &entity, int64_t primaryKey) {
    std::lock_guard<std::mutex> lock(idMutex_);
    auto key = std::make_pair(&entity.rootEntity(), primaryKey);
    auto it = ids_.find(key);
    if (it != ids_.end())
        if (auto id = it->second.lock()) return id;
    auto id = std::make_shared<ManagedObjectID>(entity, primaryKey);
    ids_[key] = id;
    // Ids nobody holds leave the map once as many were made as the last
    // sweep kept (at least 4,096): linear however many are held.
    if (++idSweep_ >= idSweepAt_) {
        idSweep_ = 0;
        for (auto i = ids_.begin(); i != ids_.end();) i = i->second.expired() ? ids_.erase(i) : std::next(i);
        // If 10,000 ids survive a sweep, the next one runs after 10,000 more were made; if 50
        // survive, after 4,096.
        idSweepAt_ = std::max<size_t>(4096, ids_.size());
    }
    return id;
}

// Relies on the column order of selectColumns: the key at 0, the entity number at 1, and tree
// column i at i + 2. When it returns false, the key and entity in row have already been
// overwritten.
bool PersistentStoreCoordinator::readRow(sqlite3_stmt *st, const EntityDescription &root, Row &row) const {
    row.primaryKey = sqlite3_column_int64(st, 0);
    row.entity = model_->entityByNumber(sqlite3_column_int(st, 1));
    // A row naming no entity of this tree is skipped (the file was changed
    // by other means).
    if (!row.entity || &row.entity->rootEntity() != &root) return false;
    const auto &cols = root.treeColumns();
    row.values.resize(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) row.values[i] = readColumn(st, static_cast<int>(i + 2), cols[i].kind);
    return true;
}

const std::string &PersistentStoreCoordinator::selectColumns(const EntityDescription &root) {
    std::string &sql = selectSQL_[&root];
    if (sql.empty()) {
        sql = "SELECT Z_PK, Z_ENT";
        for (const AttributeDescription &c : root.treeColumns()) sql += ", " + quoted(c.name);
        sql += " FROM " + quoted(root.name());
    }
    return sql;
}

// Arguments and the limit are bound, not written into the text, so fetches of the same shape share
// one cached statement, such as one ending in WHERE Z_ENT IN (2, 3) AND "title" = ? ORDER BY
// "date" DESC LIMIT ?.
bool PersistentStoreCoordinator::fetchRows(const EntityDescription &entity, const std::vector<Condition> &conditions,
                                           const std::vector<ResolvedSort> &sorts, size_t limit,
                                           std::vector<Row> &out, ErrorPtr *error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!store_) {
        setError(error, makeStoreError(kStoreErrorNoStore, "the coordinator has no store"));
        return false;
    }
    const EntityDescription &root = entity.rootEntity();
    const auto &cols = root.treeColumns();
    std::string sql = selectColumns(root);
    std::vector<std::string> where;
    // Rows of this entity and its sub-entities; every row of the tree when
    // the entity is the root.
    if (&root != &entity) {
        std::string in = "Z_ENT IN (";
        bool first = true;
        for (const EntityDescription *e : entity.selfAndDescendants()) {
            in += (first ? "" : ", ") + std::to_string(e->entityNumber());
            first = false;
        }
        where.push_back(in + ")");
    }
    // In SQL "= NULL" matches no row, hence IS NULL for a nil argument. Such a condition has no
    // placeholder.
    for (const Condition &c : conditions)
        where.push_back(quoted(cols[c.column].name) + (c.argument.isNil() ? " IS NULL" : " = ?"));
    for (size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
    for (size_t i = 0; i < sorts.size(); ++i)
        sql += (i ? ", " : " ORDER BY ") + quoted(cols[sorts[i].column].name) + (sorts[i].ascending ? " ASC" : " DESC");
    if (limit) sql += " LIMIT ?";

    int rc;
    sqlite3_stmt *st = store_->statement(sql, &rc);
    if (!st) {
        setError(error, sqliteError(rc, "the fetch cannot be prepared"));
        return false;
    }
    int index = 0;
    // Must skip the same conditions that got no placeholder above. With the arguments nil and "a"
    // and a limit of 10, "a" is parameter 1 and 10 is parameter 2.
    for (const Condition &c : conditions)
        if (!c.argument.isNil()) bindValue(st, ++index, c.argument);
    if (limit) sqlite3_bind_int64(st, ++index, static_cast<sqlite3_int64>(limit));
    Row row;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        if (readRow(st, root, row)) out.push_back(std::move(row));
    // An unfinished read keeps its snapshot of the file open, so the statement is reset before
    // anything else, also after a failure.
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) {
        setError(error, sqliteError(rc, "the fetch failed"));
        return false;
    }
    return true;
}

// A false result has two meanings: with an error set the read failed, without one there is no such
// row in the entity's tree.
bool PersistentStoreCoordinator::fetchRow(const EntityDescription &entity, int64_t primaryKey, Row &out,
                                          ErrorPtr *error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!store_) {
        setError(error, makeStoreError(kStoreErrorNoStore, "the coordinator has no store"));
        return false;
    }
    const EntityDescription &root = entity.rootEntity();
    int rc;
    sqlite3_stmt *st = store_->statement(selectColumns(root) + " WHERE Z_PK = ?", &rc);
    if (!st) {
        setError(error, sqliteError(rc, "the row cannot be read"));
        return false;
    }
    sqlite3_bind_int64(st, 1, primaryKey);
    bool found = false;
    if ((rc = sqlite3_step(st)) == SQLITE_ROW) found = readRow(st, root, out);
    sqlite3_reset(st);
    // The key is unique, so one step is enough, and SQLITE_ROW counts as success here, unlike in
    // fetchRows.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        setError(error, sqliteError(rc, "the row cannot be read"));
        return false;
    }
    return found;
}

// Writes inserts, then updates, then deletes. The objects' ids are not touched before the COMMIT
// has succeeded, so a failure at any point rolls the file back and leaves the ids as they were.
bool PersistentStoreCoordinator::saveChanges(const Changes &changes, ErrorPtr *error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!store_) {
        setError(error, makeStoreError(kStoreErrorNoStore, "the coordinator has no store"));
        return false;
    }
    sqlite3 *db = store_->db_;
    // Taking the write lock now makes a conflict with another writer show up before anything is
    // written.
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        setError(error, sqliteError(rc, "the save cannot start"));
        return false;
    }
    // The error is captured first, because the ROLLBACK is itself a statement and would replace
    // the connection's message.
    auto abort = [&](int code, const std::string &what) {
        ErrorPtr e = sqliteError(code, what);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        setError(error, e);
        return false;
    };
    // The reset makes the statement ready for the next object's values; the step's own code is
    // what gets returned.
    auto runStep = [&](sqlite3_stmt *st) {
        const int r = sqlite3_step(st);
        sqlite3_reset(st);
        return r == SQLITE_DONE ? SQLITE_OK : r;
    };

    // The statements of each entity are looked up once per save (a save of
    // many objects of one entity would otherwise build and look up their
    // text per object); looked up again if the store's cache was emptied.
    struct Prepared {
        std::string sql;
        sqlite3_stmt *st = nullptr;
        size_t generation = 0;
    };
    std::map<const EntityDescription *, Prepared> inserts, updates;
    // Reuses the kept pointer while the cache generation is unchanged. After the cache was emptied
    // the pointer is dead, so the statement is fetched again by its text. A null result leaves the
    // reason in rc.
    auto prepared = [&](Prepared &p) {
        if (!p.st || p.generation != store_->cacheGeneration()) {
            p.st = store_->statement(p.sql, &rc);
            p.generation = store_->cacheGeneration();
            return p.st;
        }
        sqlite3_clear_bindings(p.st);
        return p.st;
    };
    // Columns follow the order of e.attributes(), and the insert loop below binds in that same
    // order: Z_ENT is parameter 1, the attributes start at 2.
    auto insertFor = [&](const EntityDescription &e) {
        auto [it, added] = inserts.emplace(&e, Prepared());
        if (added) {
            std::string sql = "INSERT INTO " + quoted(e.rootEntity().name()) + " (Z_ENT";
            std::string params = "?";
            for (const AttributeDescription *a : e.attributes()) {
                sql += ", " + quoted(a->name);
                params += ", ?";
            }
            it->second.sql = sql + ") VALUES (" + params + ")";
        }
        return prepared(it->second);
    };
    // With three attributes, parameters 1 to 3 are the values and 4 is the key. An entity without
    // attributes would give an empty SET list, so the caller has to skip it.
    auto updateFor = [&](const EntityDescription &e) {
        auto [it, added] = updates.emplace(&e, Prepared());
        if (added) {
            std::string sql = "UPDATE " + quoted(e.rootEntity().name()) + " SET ";
            bool first = true;
            for (const AttributeDescription *a : e.attributes()) {
                sql += (first ? "" : ", ") + quoted(a->name) + " = ?";
                first = false;
            }
            it->second.sql = sql + " WHERE Z_PK = ?";
        }
        return prepared(it->second);
    };

    // keys[i] belongs to changes.inserted[i]; the last loop depends on the two staying parallel.
    std::vector<int64_t> keys;
    keys.reserve(changes.inserted.size());
    for (ManagedObject *o : changes.inserted) {
        const EntityDescription &e = o->entity();
        sqlite3_stmt *st = insertFor(e);
        if (!st) return abort(rc, "the save cannot be prepared");
        sqlite3_bind_int(st, 1, e.entityNumber());
        int i = 1;
        // a->column is the position among the columns of the whole tree, which is how values_ is
        // indexed; it is not the attribute's position in this loop.
        for (const AttributeDescription *a : e.attributes()) bindValue(st, ++i, o->values_[a->column]);
        if ((rc = runStep(st)) != SQLITE_OK) return abort(rc, "an object cannot be written");
        // Has to be read before the next insert on this connection replaces it.
        keys.push_back(sqlite3_last_insert_rowid(db));
    }
    for (ManagedObject *o : changes.updated) {
        const EntityDescription &e = o->entity();
        if (e.attributes().empty()) continue; // nothing to update
        sqlite3_stmt *st = updateFor(e);
        if (!st) return abort(rc, "the save cannot be prepared");
        int i = 0;
        for (const AttributeDescription *a : e.attributes()) bindValue(st, ++i, o->values_[a->column]);
        sqlite3_bind_int64(st, ++i, o->objectID()->primaryKey());
        if ((rc = runStep(st)) != SQLITE_OK) return abort(rc, "an object cannot be written");
    }
    for (ManagedObject *o : changes.deleted) {
        // An object with a temporary id was never written, so there is no row to delete.
        if (o->objectID()->isTemporaryID()) continue;
        sqlite3_stmt *st = store_->statement("DELETE FROM " + quoted(o->entity().rootEntity().name()) +
                                                 " WHERE Z_PK = ?",
                                             &rc);
        if (!st) return abort(rc, "the save cannot be prepared");
        sqlite3_bind_int64(st, 1, o->objectID()->primaryKey());
        if ((rc = runStep(st)) != SQLITE_OK) return abort(rc, "an object cannot be deleted");
    }
    // A COMMIT that fails, for example because the file is busy, can leave the transaction open,
    // so it needs the rollback too.
    if ((rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr)) != SQLITE_OK)
        return abort(rc, "the save cannot be committed");

    // Written: the inserted objects' ids become permanent.
    std::lock_guard<std::mutex> idLock(idMutex_);
    // mutex_ is still held, so no fetch through this coordinator sees the new rows before their
    // ids are in the map. Otherwise idForRow could make a second id object for the same row.
    for (size_t i = 0; i < changes.inserted.size(); ++i) {
        const ManagedObjectIDPtr &id = changes.inserted[i]->objectID();
        // The id object is changed in place, so everyone who already holds it sees the permanent
        // key.
        id->primaryKey_.store(keys[i]);
        ids_[std::make_pair(&id->entity().rootEntity(), keys[i])] = id;
    }
    return true;
}

} // namespace platform
