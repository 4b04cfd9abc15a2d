/*
 * Builds and keeps the layers of the play-record store, each on demand from the one below:
 * background context, master context, coordinator, model. Asking for a context therefore opens the
 * file if that has not happened yet. One recursive mutex guards the kept layers, since a getter
 * calls the next one while holding it. Work on the master and background contexts goes through
 * performAndWait, which keeps it in the context's own queue. Fetches and deletions leave saving to
 * the caller.
 */
#include "service/MediaRecord/LMCoreDataHelper.h"

#include <filesystem>

#include "platform/foundation/environment.h"
#include "platform/store/store_error.h"
#include "service/Basic/LMDebug.h"
#include "service/MediaRecord/LMCDataRecord.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(LMCoreDataHelper, Object)

std::shared_ptr<LMCoreDataHelper> LMCoreDataHelper::sharedInstance() {
    static std::once_flag once;
    static std::shared_ptr<LMCoreDataHelper> helper;
    std::call_once(once, [] { helper = std::make_shared<LMCoreDataHelper>(); });
    return helper;
}

void LMDeleteStoreFiles(const std::string &path) {
    std::error_code ec;
    // "-journal" is SQLite's rollback journal and must go with the database too. Errors are
    // ignored, because usually some of these files do not exist.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix, ec);
}

std::shared_ptr<const ManagedObjectModel> LMCoreDataHelper::managedObjectModel() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!modelLoaded_) {
        // Set before the attempt, so a model that fails to load is logged once and not tried
        // again; later calls return the null model_.
        modelLoaded_ = true;
        ErrorPtr error;
        auto model = ManagedObjectModel::withContentsOfFile(Bundle::main().resourcePath() + "/iLumoHD.momd", &error);
        if (!model) {
            LMLog("Unresolved error %@, %@", {Value(error), Value(error->userInfo())});
            return nullptr;
        }
        // Must come before the model is published in model_, so that no coordinator works with a
        // model whose records lack their classes.
        LMRegisterRecordClasses(*model);
        model_ = model;
    }
    return model_;
}

PersistentStoreCoordinatorPtr LMCoreDataHelper::persistentStoreCoordinator() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (coordinator_) return coordinator_;
    auto model = managedObjectModel();
    if (!model) return nullptr;

    const std::optional<std::string> folder = createSubDirectory("_lumo_db_", applicationDocumentsDirectory());
    // Kept from here on, even if no store can be added below. Later calls return it at once, so
    // opening is not tried again by this object.
    coordinator_ = PersistentStoreCoordinator::create(model);
    // Reads storePath_ when it is called, not when it is defined, so the path set just below is
    // already in place. A missing folder is reported as an I/O error, which takes the same logging
    // path as a failed open.
    auto add = [&](ErrorPtr &error) -> bool {
        if (!folder) {
            error = makeStoreError(kStoreErrorIO, "the store's folder cannot be made");
            return false;
        }
        return coordinator_->addSQLiteStore(storePath_, &error) != nullptr;
    };
    if (folder) storePath_ = *folder + "/iLumoHD.sqlite";

    ErrorPtr error;
    if (add(error)) return coordinator_;
    LMLog("Unresolved error %@, %@", {Value(error), Value(error->userInfo())});
    // This test decides whether the user's history is deleted. Only errors about the file's
    // contents may pass it; letting a locked file or a full disk through would destroy good data.
    if (!isStoreContentError(error)) return coordinator_; // the file is kept; no store this time

    // The file cannot be used as it is: start an empty store in its place.
    LMDeleteStoreFiles(storePath_);
    // Detaches whatever the coordinator still lists, so the second attempt starts with no store
    // attached.
    for (const PersistentStorePtr &store : coordinator_->persistentStores()) {
        coordinator_->removePersistentStore(store);
        LMDeleteStoreFiles(store->path());
    }
    // Cleared so that the log below can only show the failure of the second attempt.
    error.reset();
    if (!add(error)) LMLog("Unresolved error %@, %@", {Value(error), Value(error->userInfo())});
    return coordinator_;
}

ManagedObjectContextPtr LMCoreDataHelper::masterManagedObjectContext() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (master_) return master_;
    auto coordinator = persistentStoreCoordinator();
    if (!coordinator) return nullptr;
    auto master = ManagedObjectContext::create(ConcurrencyType::PrivateQueue);
    // The coordinator is attached inside the context's queue and before master_ is set, so the
    // kept context is always a bound one.
    master->performAndWait([&] { master->setPersistentStoreCoordinator(coordinator); });
    master_ = master;
    return master_;
}

ManagedObjectContextPtr LMCoreDataHelper::backgroundManagedObjectContext() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (background_) return background_;
    auto master = masterManagedObjectContext();
    if (!master) return nullptr;
    auto background = ManagedObjectContext::create(ConcurrencyType::PrivateQueue);
    // The parent is the master and not the coordinator, so changes made here reach the file by way
    // of the master context, which has to be saved as well.
    background->performAndWait([&] { background->setParentContext(master); });
    background_ = background;
    return background_;
}

ManagedObjectContextPtr LMCoreDataHelper::newManagedObjectContext() {
    // Takes no lock itself because nothing is stored: each call gives a separate context.
    auto master = masterManagedObjectContext();
    if (!master) return nullptr;
    auto context = ManagedObjectContext::create(ConcurrencyType::MainQueue);
    context->setParentContext(master);
    return context;
}

namespace {
void saveContext(const ManagedObjectContextPtr &context, const char *format) {
    if (!context) return;
    // Waits for the save, so when the public save methods return it has been done or its failure
    // logged.
    context->performAndWait([&] {
        ErrorPtr error;
        if (!context->save(&error)) LMLog(format, {Value(error)});
    });
}
} // namespace

void LMCoreDataHelper::saveMasterContext() {
    saveContext(masterManagedObjectContext(), "Could not save master context due to %@");
}

void LMCoreDataHelper::saveBackgroundContext() {
    saveContext(backgroundManagedObjectContext(), "Could not save background context due to %@");
}

std::string LMCoreDataHelper::applicationDocumentsDirectory() const { return AppFolders::documents(); }
std::string LMCoreDataHelper::applicationLibraryDirectory() const { return AppFolders::library(); }

std::optional<std::string> LMCoreDataHelper::createSubDirectory(const std::string &folder,
                                                                const std::string &directory) const {
    const std::string path = directory + "/" + folder;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // create_directories gives no error for a folder that is already there, so the error code is
    // tested and not its result. The second test catches a path that exists but is not a folder.
    if (ec || !std::filesystem::is_directory(path, ec)) {
        LMLog("Create %@ directory failed!", {Value(folder)});
        return std::nullopt;
    }
    return path;
}

void LMCoreDataHelper::deleteObjectsInEntity(const std::string &entityName, const PredicatePtr &predicate,
                                             const ManagedObjectContextPtr &context) {
    if (!context) return;
    context->performAndWait([&] {
        FetchRequest request(entityName);
        request.predicate = predicate;
        // Only the objects' identities are needed to delete them, so their attributes are not
        // loaded.
        request.includesPropertyValues = false;
        for (const ManagedObjectPtr &o : context->executeFetch(request)) context->deleteObject(o);
    });
}

ManagedObjectPtr LMCoreDataHelper::firstObjectInEntity(const std::string &entityName, const PredicatePtr &predicate) {
    auto master = masterManagedObjectContext();
    if (!master) return nullptr;
    ManagedObjectPtr found;
    master->performAndWait([&] {
        FetchRequest request(entityName);
        request.predicate = predicate;
        request.fetchLimit = 1;
        auto results = master->executeFetch(request);
        // Carried out of the block, because the fetch must run in the context's queue. An empty
        // result leaves it null, the same answer as for a missing master context.
        if (!results.empty()) found = results.front();
    });
    return found;
}

std::string LMCoreDataHelper::storePath() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return storePath_;
}
