// The play-record store's stack: the model "iLumoHD.momd" from the main
// bundle, the SQLite file Documents/_lumo_db_/iLumoHD.sqlite, a private
// master context bound to the file and a private background context below
// it. Each is made on first use and kept.
//
// Opening the store: when adding the file fails because of its contents
// (not a database, damaged, another model or version), the failure is
// logged ("Unresolved error %@, %@"), the file is deleted with its
// write-ahead log and shared-memory companions (a stale log must never be
// applied to the new file), and an empty store is made in its place. Any
// other failure (another program holding the file, permissions, I/O, a full
// disk) is logged and leaves the file alone: the stack then has a
// coordinator without a store, its fetches find nothing and its saves fail,
// and the play history is kept for the next start.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/object.h"
#include "platform/store/context.h"
#include "platform/store/coordinator.h"

class LMCoreDataHelper : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMCoreDataHelper)
public:
    // The process's stack (made on the first call, safely from any thread).
    static std::shared_ptr<LMCoreDataHelper> sharedInstance();
    // A stack of its own (tests open files side by side with it).
    LMCoreDataHelper() = default;

    // Null when the bundle has no model that can be read.
    std::shared_ptr<const platform::ManagedObjectModel> managedObjectModel();
    platform::PersistentStoreCoordinatorPtr persistentStoreCoordinator();
    platform::ManagedObjectContextPtr masterManagedObjectContext();     // null without a coordinator
    platform::ManagedObjectContextPtr backgroundManagedObjectContext(); // null without a master context
    // A new main-queue context below the master context, owned by the caller.
    platform::ManagedObjectContextPtr newManagedObjectContext();

    // Save that context inside its serialisation; a failure is logged and
    // the changes stay in the context.
    void saveMasterContext();
    void saveBackgroundContext();

    std::string applicationDocumentsDirectory() const;
    std::string applicationLibraryDirectory() const;
    // The folder inside the directory, made with any missing parents;
    // nothing (after logging "Create %@ directory failed!") when it cannot be.
    std::optional<std::string> createSubDirectory(const std::string &folder, const std::string &directory) const;

    // Deletes the matching objects of the entity from the context (not saved).
    void deleteObjectsInEntity(const std::string &entityName, const platform::PredicatePtr &predicate,
                               const platform::ManagedObjectContextPtr &context);
    // The first object of a fetch in the master context (limit 1, no order).
    platform::ManagedObjectPtr firstObjectInEntity(const std::string &entityName,
                                                   const platform::PredicatePtr &predicate);

    // Where the store file lives (empty before the store was first opened).
    std::string storePath() const;

private:
    mutable std::recursive_mutex mutex_;
    bool modelLoaded_ = false;
    std::shared_ptr<const platform::ManagedObjectModel> model_;
    platform::PersistentStoreCoordinatorPtr coordinator_;
    platform::ManagedObjectContextPtr master_;
    platform::ManagedObjectContextPtr background_;
    std::string storePath_;
};

// Deletes a store file with its "-wal" and "-shm" companions.
void LMDeleteStoreFiles(const std::string &path);
