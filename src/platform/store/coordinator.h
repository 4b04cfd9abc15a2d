// The persistent-store coordinator: the model and the store file behind a
// master context.
//
// addSQLiteStore opens or creates an SQLite file in write-ahead-log mode with
// synchronous=FULL (a save that returned is on disk), checks it (PRAGMA
// quick_check) and, in an empty file, creates the schema: one table per
// entity tree, the model's indexes, and a metadata table holding the model's
// name and version. A file of another model or version is refused; there
// are no migrations. A failure says why (store_error.h): not a database,
// corrupt, another model, busy, permission or I/O.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/store/managed_object.h"
#include "platform/store/model.h"
#include "platform/store/predicate.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class PersistentStore {
public:
    ~PersistentStore();
    PersistentStore(const PersistentStore &) = delete;
    PersistentStore &operator=(const PersistentStore &) = delete;

    const std::string &path() const { return path_; }
    const char *type() const { return "SQLite"; }
    // Model name ("modelName") and version ("modelVersion") kept in the file.
    Dictionary metadata() const;

private:
    friend class PersistentStoreCoordinator;
    PersistentStore() = default;
    sqlite3_stmt *statement(const std::string &sql, int *rc); // cached, reset
    // Counts the times the cache was emptied (its statements finalized): a
    // statement pointer kept by a caller is good while this is unchanged.
    size_t cacheGeneration() const { return generation_; }
    void close();

    std::string path_;
    sqlite3 *db_ = nullptr;
    Dictionary metadata_;
    std::map<std::string, sqlite3_stmt *> statements_;
    size_t generation_ = 0;
};

using PersistentStorePtr = std::shared_ptr<PersistentStore>;

class PersistentStoreCoordinator : public std::enable_shared_from_this<PersistentStoreCoordinator> {
public:
    explicit PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model);
    static std::shared_ptr<PersistentStoreCoordinator> create(std::shared_ptr<const ManagedObjectModel> model);
    ~PersistentStoreCoordinator();

    const std::shared_ptr<const ManagedObjectModel> &managedObjectModel() const { return model_; }

    // How long an SQLite call waits for a lock another connection holds
    // before it fails busy (milliseconds; default 1000). Applies to stores
    // added afterwards.
    void setBusyTimeout(int milliseconds);

    // The coordinator serves one store: adding a second one is refused.
    PersistentStorePtr addSQLiteStore(const std::string &path, ErrorPtr *error = nullptr);
    std::vector<PersistentStorePtr> persistentStores() const;
    bool removePersistentStore(const PersistentStorePtr &store, ErrorPtr *error = nullptr);

private:
    friend class ManagedObjectContext;

    // One stored row: its key, its entity and a value per tree column.
    struct Row {
        int64_t primaryKey;
        const EntityDescription *entity;
        std::vector<Value> values;
    };
    // A comparison resolved against an entity: the column and the argument
    // converted to the column's kind.
    struct Condition {
        size_t column;
        Value argument;
    };
    struct ResolvedSort {
        size_t column;
        bool ascending;
    };
    struct Changes {
        std::vector<ManagedObject *> inserted, updated, deleted;
    };

    // The id object of a stored row (one per row while anybody holds it).
    ManagedObjectIDPtr idForRow(const EntityDescription &entity, int64_t primaryKey);
    // Rows of the entity and its sub-entities matching every condition, in
    // sort order, at most limit (0: all).
    bool fetchRows(const EntityDescription &entity, const std::vector<Condition> &conditions,
                   const std::vector<ResolvedSort> &sorts, size_t limit, std::vector<Row> &out, ErrorPtr *error);
    bool fetchRow(const EntityDescription &entity, int64_t primaryKey, Row &out, ErrorPtr *error);
    // Writes the changes in one transaction; on success gives each inserted
    // object's id its key.
    bool saveChanges(const Changes &changes, ErrorPtr *error);

    ErrorPtr sqliteError(int rc, const std::string &what) const;
    bool readRow(sqlite3_stmt *st, const EntityDescription &root, Row &row) const;
    // "SELECT <key, entity, every column> FROM <table>" of an entity tree,
    // built once (under mutex_).
    const std::string &selectColumns(const EntityDescription &root);

    std::shared_ptr<const ManagedObjectModel> model_;
    mutable std::mutex mutex_; // the store and its connection
    int busyTimeoutMs_ = 1000;
    PersistentStorePtr store_;
    std::map<const EntityDescription *, std::string> selectSQL_;
    std::mutex idMutex_;
    std::map<std::pair<const EntityDescription *, int64_t>, std::weak_ptr<ManagedObjectID>> ids_;
    size_t idSweep_ = 0;      // ids made since the last sweep
    size_t idSweepAt_ = 4096; // ids that start the next one
};

using PersistentStoreCoordinatorPtr = std::shared_ptr<PersistentStoreCoordinator>;

} // namespace platform
