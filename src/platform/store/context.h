// Managed-object contexts: scratch pads of objects over a store.
//
// A context has either the coordinator (it is a master context, the only kind
// that writes the file) or a parent context. Changes stay in the context
// until it saves: a child's save moves its inserts, updates and deletes into
// its parent, which then has changes of its own; the master's save writes
// them to the store in one SQLite transaction, gives the inserted objects
// permanent ids and clears its changes. A save that fails rolls the
// transaction back and leaves every change pending, so a later save can
// write them.
//
// Fetches see the pending changes of the context and of its ancestors:
// matching inserted objects are included, deleted ones left out, and unsaved
// values are the ones matched and sorted. Within a context one object stands
// for one stored row.
//
// Work on a context is serialised by its recursive lock: performAndWait runs
// the block on the calling thread while holding it (for both kinds of
// context), and every call of the context takes it too. A context locks its
// ancestors after itself, never the other way round.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/store/managed_object.h"
#include "platform/store/predicate.h"

namespace platform {

class PersistentStoreCoordinator;
class FetchedResultsController;

enum class ConcurrencyType { PrivateQueue, MainQueue };

class ManagedObjectContext : public std::enable_shared_from_this<ManagedObjectContext> {
public:
    static std::shared_ptr<ManagedObjectContext> create(ConcurrencyType type);
    explicit ManagedObjectContext(ConcurrencyType type) : type_(type) {}
    ~ManagedObjectContext();
    ManagedObjectContext(const ManagedObjectContext &) = delete;
    ManagedObjectContext &operator=(const ManagedObjectContext &) = delete;

    ConcurrencyType concurrencyType() const { return type_; }

    // A context takes a coordinator or a parent, once, before it is used;
    // a parent that would make a cycle is refused.
    bool setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator);
    bool setParentContext(std::shared_ptr<ManagedObjectContext> parent);
    std::shared_ptr<ManagedObjectContext> parentContext() const { return parent_; }
    // Its own coordinator, or the one at the top of its parents.
    std::shared_ptr<PersistentStoreCoordinator> persistentStoreCoordinator() const;

    void performAndWait(const std::function<void()> &block);

    // A new object of the entity, inserted into this context; nullptr for an
    // unknown or abstract entity.
    ManagedObjectPtr insertNewObject(const std::string &entityName);
    template <class T> std::shared_ptr<T> insertNewObject(const std::string &entityName) {
        return std::dynamic_pointer_cast<T>(insertNewObject(entityName));
    }
    // Marks an object of this context deleted (an inserted one is simply dropped).
    void deleteObject(const ManagedObjectPtr &object);
    // This context's object for the id: registered, made from an ancestor's
    // object, or read from the store; nullptr when no row or object has it.
    ManagedObjectPtr objectWithID(const ManagedObjectIDPtr &id);

    bool hasChanges() const;
    std::vector<ManagedObjectPtr> insertedObjects() const;
    std::vector<ManagedObjectPtr> updatedObjects() const;
    std::vector<ManagedObjectPtr> deletedObjects() const;

    bool save(ErrorPtr *error = nullptr);
    // Drops every pending change: inserted objects leave the context, updated
    // and deleted ones take back their saved values.
    void rollback();

    std::vector<ManagedObjectPtr> executeFetch(const FetchRequest &request, ErrorPtr *error = nullptr);

private:
    friend class ManagedObject;
    friend class FetchedResultsController;
    struct Registered {
        ManagedObjectIDPtr id;            // keeps the key of this entry alive
        std::weak_ptr<ManagedObject> weak;
    };
    using Lock = std::unique_lock<std::recursive_mutex>;

    std::shared_ptr<const ManagedObjectModel> modelLocked() const;
    ManagedObjectPtr registeredObject(const ManagedObjectID *id) const;
    void registerObject(const ManagedObjectPtr &object);
    void unregisterObject(const ManagedObject *object);
    void noteChanged(ManagedObject &object); // from ManagedObject::setValue
    void list(const ManagedObjectPtr &object);
    std::vector<ManagedObjectPtr> changedObjects() const;
    void clearChanges();
    void detach(ManagedObject &object);
    ManagedObjectPtr materialize(const ManagedObjectIDPtr &id, std::vector<Value> values);
    ManagedObjectPtr objectWithIDLocked(const ManagedObjectIDPtr &id, bool loadFromStore);
    bool saveToParent(ErrorPtr *error);
    bool saveToStore(ErrorPtr *error);
    void addController(const std::shared_ptr<FetchedResultsController> &controller);
    void notifyControllers(const std::vector<const EntityDescription *> &changedEntities);

    const ConcurrencyType type_;
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<PersistentStoreCoordinator> coordinator_;
    std::shared_ptr<ManagedObjectContext> parent_;
    std::unordered_map<const ManagedObjectID *, Registered> registry_;
    size_t registrySweep_ = 0;     // registrations since the last sweep
    size_t registrySweepAt_ = 1024; // registrations that start the next one
    std::vector<ManagedObjectPtr> changed_; // objects with a pending change, in order of change
    std::vector<std::weak_ptr<FetchedResultsController>> controllers_;
};

using ManagedObjectContextPtr = std::shared_ptr<ManagedObjectContext>;

} // namespace platform
