/*
 * Tracks managed objects in memory and carries their pending changes towards a store. An object
 * enters through materialize(), which registers it by the address of its id; a change puts it on
 * changed_ with a state and, if it was saved before, a snapshot of its old values. Saving hands
 * that list to the coordinator or replays it on the parent, and rollback() restores the snapshots.
 * A fetch lays the pending changes of the context and its ancestors over the stored rows. Private
 * helpers count on their caller holding the lock.
 */
#include "platform/store/context.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "platform/store/coordinator.h"
#include "platform/store/fetched_results_controller.h"
#include "platform/store/store_error.h"

namespace platform {

namespace {

// nil before any value; numbers by numeric value; texts byte by byte.
int compareValues(const Value &a, const Value &b) {
    if (a.isNil() || b.isNil()) return a.isNil() == b.isNil() ? 0 : (a.isNil() ? -1 : 1);
    if (a.isString() && b.isString()) {
        const int c = a.stringValue().compare(b.stringValue());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Mixed kinds still need a fixed order for sorting: a text comes after a value that is not a
    // text.
    if (a.isString() != b.isString()) return a.isString() ? 1 : -1;
    // Integers are compared as integers, because doubles cannot tell large neighbours such as
    // 9007199254740992 and 9007199254740993 apart. Once either side is a double both are read as
    // doubles, so 2 sorts before 2.5.
    if (!a.isDouble() && !b.isDouble()) {
        const int64_t x = a.intValue(), y = b.intValue();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const double x = a.doubleValue(), y = b.doubleValue();
    return x < y ? -1 : (x > y ? 1 : 0);
}

void logContextMisuse(const char *what) { std::fprintf(stderr, "ManagedObjectContext: %s\n", what); }

} // namespace

std::shared_ptr<ManagedObjectContext> ManagedObjectContext::create(ConcurrencyType type) {
    return std::make_shared<ManagedObjectContext>(type);
}

ManagedObjectContext::~ManagedObjectContext() = default;

bool ManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator) {
    Lock lock(mutex_);
    // A second call, or one made after a parent was set, fails and leaves the context as it was.
    if (!coordinator || coordinator_ || parent_) return false;
    coordinator_ = std::move(coordinator);
    return true;
}

bool ManagedObjectContext::setParentContext(std::shared_ptr<ManagedObjectContext> parent) {
    Lock lock(mutex_);
    if (!parent || coordinator_ || parent_) return false;
    // Walks from the proposed parent to the top. If A is already the parent of B, making B the
    // parent of A meets A on the way and is refused; otherwise the upward walks below would never
    // end.
    for (const ManagedObjectContext *c = parent.get(); c; c = c->parent_.get())
        if (c == this) return false;
    parent_ = std::move(parent);
    return true;
}

std::shared_ptr<PersistentStoreCoordinator> ManagedObjectContext::persistentStoreCoordinator() const {
    for (const ManagedObjectContext *c = this; c; c = c->parent_.get())
        if (c->coordinator_) return c->coordinator_;
    return nullptr;
}

std::shared_ptr<const ManagedObjectModel> ManagedObjectContext::modelLocked() const {
    auto coordinator = persistentStoreCoordinator();
    return coordinator ? coordinator->managedObjectModel() : nullptr;
}

void ManagedObjectContext::performAndWait(const std::function<void()> &block) {
    // The mutex is recursive, so the block may call the context's own methods on this thread. The
    // lock is also released if the block throws.
    Lock lock(mutex_);
    block();
}

// ---- registry and change list --------------------------------------------

ManagedObjectPtr ManagedObjectContext::registeredObject(const ManagedObjectID *id) const {
    auto it = registry_.find(id);
    return it == registry_.end() ? nullptr : it->second.weak.lock();
}

void ManagedObjectContext::registerObject(const ManagedObjectPtr &object) {
    // The key is the id's address, so a look-up needs the very same id instance, not an equal one.
    // The id pointer kept in the entry stops that address from being freed and reused. The object
    // is held weakly, so being registered does not keep it alive.
    registry_[object->id_.get()] = Registered{object->id_, object};
    // Objects nobody holds any more leave the registry from time to time: a
    // sweep runs once the registrations since the last one reach the number
    // of objects it kept (at least 1,024), so that registering stays linear
    // however many objects are held.
    if (++registrySweep_ >= registrySweepAt_) {
        registrySweep_ = 0;
        for (auto it = registry_.begin(); it != registry_.end();)
            it = it->second.weak.expired() ? registry_.erase(it) : std::next(it);
        // With 5,000 objects left the next sweep comes after 5,000 more registrations; with 300
        // left, after 1,024.
        registrySweepAt_ = std::max<size_t>(1024, registry_.size());
    }
}

void ManagedObjectContext::unregisterObject(const ManagedObject *object) {
    auto it = registry_.find(object->id_.get());
    // Another object may have taken over the entry for this id, so it is erased only while it
    // still points at this one.
    if (it != registry_.end() && it->second.weak.lock().get() == object) registry_.erase(it);
}

void ManagedObjectContext::list(const ManagedObjectPtr &object) {
    // The flag keeps an object from being listed twice. Code that empties changed_ must clear it
    // too, or later changes to the object would not be listed again.
    if (object->listed_) return;
    object->listed_ = true;
    // The list owns its objects, so a pending change survives the caller dropping the last other
    // reference.
    changed_.push_back(object);
}

std::vector<ManagedObjectPtr> ManagedObjectContext::changedObjects() const {
    std::vector<ManagedObjectPtr> out;
    // An object inserted and then deleted before a save stays on the list as Clean, so it has to
    // be passed over here.
    for (const ManagedObjectPtr &o : changed_)
        if (o->state_ != ManagedObject::State::Clean) out.push_back(o);
    return out;
}

void ManagedObjectContext::detach(ManagedObject &object) { object.context_.reset(); }

// Must run before the new value is written, since it copies the current values as the saved ones.
// Just the first change to a Clean object does this: an Updated one keeps its first snapshot, and
// an Inserted one stays Inserted.
void ManagedObjectContext::noteChanged(ManagedObject &object) {
    if (object.state_ != ManagedObject::State::Clean) return;
    object.committed_ = object.values_;
    object.state_ = ManagedObject::State::Updated;
    list(std::static_pointer_cast<ManagedObject>(object.shared_from_this()));
}

// Runs once the changes have reached the store or the parent. The current values now count as the
// saved ones, so the snapshots go. Deleted objects leave the registry and lose their context,
// after which deleteObject() refuses them.
void ManagedObjectContext::clearChanges() {
    for (const ManagedObjectPtr &o : changed_) {
        o->listed_ = false;
        if (o->state_ == ManagedObject::State::Deleted) {
            unregisterObject(o.get());
            detach(*o);
        }
        o->state_ = ManagedObject::State::Clean;
        o->committed_.clear();
        std::fill(o->changed_.begin(), o->changed_.end(), false);
    }
    changed_.clear();
}

// Builds this context's object for an id that has none here yet; registering would otherwise
// replace the existing entry and break the rule of one object per row. The values are indexed by
// column.
ManagedObjectPtr ManagedObjectContext::materialize(const ManagedObjectIDPtr &id, std::vector<Value> values) {
    ManagedObjectPtr o = id->entity().makeObject();
    o->entity_ = &id->entity();
    o->id_ = id;
    o->context_ = weak_from_this();
    // Sized before the move below, which takes the contents of values away.
    o->changed_.assign(values.size(), false);
    o->values_ = std::move(values);
    registerObject(o);
    return o;
}

// ---- objects ---------------------------------------------------------------

ManagedObjectPtr ManagedObjectContext::insertNewObject(const std::string &entityName) {
    Lock lock(mutex_);
    auto model = modelLocked();
    const EntityDescription *entity = model ? model->entity(entityName) : nullptr;
    if (!entity || entity->isAbstract()) {
        std::fprintf(stderr, "ManagedObjectContext: cannot insert an object of entity \"%s\"%s\n", entityName.c_str(),
                     !model ? " (the context has no coordinator)" : entity ? " (abstract)" : " (unknown)");
        return nullptr;
    }
    // Each insert makes its own id instance, so new objects stay apart in the registry, which goes
    // by address.
    auto id = std::make_shared<ManagedObjectID>(*entity, 0);
    ManagedObjectPtr o = materialize(id, std::vector<Value>(entity->treeColumns().size()));
    o->state_ = ManagedObject::State::Inserted;
    list(o);
    return o;
}

void ManagedObjectContext::deleteObject(const ManagedObjectPtr &object) {
    Lock lock(mutex_);
    // An object that was detached earlier has an empty context_ and is turned away here as well.
    if (!object || object->context_.lock().get() != this) {
        logContextMisuse("deleteObject: the object is not one of this context's");
        return;
    }
    switch (object->state_) {
    case ManagedObject::State::Inserted:
        // Never saved: it simply leaves the context.
        object->state_ = ManagedObject::State::Clean;
        // The object stays on changed_ as Clean until the next save or rollback empties the list;
        // the state is what hides it from both.
        unregisterObject(object.get());
        detach(*object);
        break;
    case ManagedObject::State::Deleted: break;
    case ManagedObject::State::Clean:
        // The snapshot lets rollback() restore the object. An Updated object, handled below,
        // already has one from before its first change and keeps it.
        object->committed_ = object->values_;
        object->state_ = ManagedObject::State::Deleted;
        list(object);
        break;
    case ManagedObject::State::Updated: object->state_ = ManagedObject::State::Deleted; break;
    }
}

ManagedObjectPtr ManagedObjectContext::objectWithIDLocked(const ManagedObjectIDPtr &id, bool loadFromStore) {
    if (!id) return nullptr;
    if (auto o = registeredObject(id.get())) return o;
    // Ancestors are asked nearest first, so the new object starts with the unsaved values of the
    // closest one that has it. Each is locked just for its turn, after this context.
    for (ManagedObjectContext *c = parent_.get(); c; c = c->parent_.get()) {
        Lock lock(c->mutex_);
        if (auto o = c->registeredObject(id.get())) return materialize(id, o->values_);
    }
    // A temporary id belongs to an object that has not been saved, so there is no row to read.
    if (!loadFromStore || id->isTemporaryID()) return nullptr;
    auto coordinator = persistentStoreCoordinator();
    PersistentStoreCoordinator::Row row;
    if (!coordinator || !coordinator->fetchRow(id->entity(), id->primaryKey(), row, nullptr)) return nullptr;
    return materialize(id, std::move(row.values));
}

ManagedObjectPtr ManagedObjectContext::objectWithID(const ManagedObjectIDPtr &id) {
    Lock lock(mutex_);
    return objectWithIDLocked(id, true);
}

bool ManagedObjectContext::hasChanges() const {
    Lock lock(mutex_);
    for (const ManagedObjectPtr &o : changed_)
        if (o->state_ != ManagedObject::State::Clean) return true;
    return false;
}

namespace {
template <class Pred> std::vector<ManagedObjectPtr> filtered(const std::vector<ManagedObjectPtr> &v, Pred p) {
    std::vector<ManagedObjectPtr> out;
    for (const auto &o : v)
        if (p(*o)) out.push_back(o);
    return out;
}
} // namespace

std::vector<ManagedObjectPtr> ManagedObjectContext::insertedObjects() const {
    Lock lock(mutex_);
    return filtered(changed_, [](const ManagedObject &o) { return o.isInserted(); });
}
std::vector<ManagedObjectPtr> ManagedObjectContext::updatedObjects() const {
    Lock lock(mutex_);
    return filtered(changed_, [](const ManagedObject &o) { return o.isUpdated(); });
}
std::vector<ManagedObjectPtr> ManagedObjectContext::deletedObjects() const {
    Lock lock(mutex_);
    return filtered(changed_, [](const ManagedObject &o) { return o.isDeleted(); });
}

// ---- saving ----------------------------------------------------------------

bool ManagedObjectContext::save(ErrorPtr *error) {
    std::vector<const EntityDescription *> entities;
    {
        Lock lock(mutex_);
        std::unordered_set<const EntityDescription *> seen;
        // Gathered before the save, because a successful one empties changed_. Each entity appears
        // once, in order of its first change.
        for (const ManagedObjectPtr &o : changedObjects())
            if (seen.insert(o->entity_).second) entities.push_back(o->entity_);
        if (entities.empty()) {
            // Nothing changed; drop what the list still holds.
            for (const ManagedObjectPtr &o : changed_) o->listed_ = false;
            changed_.clear();
            return true;
        }
        // On failure the controllers are not told of anything.
        if (!(parent_ ? saveToParent(error) : saveToStore(error))) return false;
    }
    // Controllers hear of the save once every lock is released, so that
    // what they do may use the contexts freely.
    notifyControllers(entities);
    // The parent's controllers are told as well, since its objects have just changed. Contexts
    // further up are not touched until the parent saves in turn.
    if (parent_) parent_->notifyControllers(entities);
    return true;
}

bool ManagedObjectContext::saveToStore(ErrorPtr *error) {
    if (!coordinator_) {
        setError(error, makeStoreError(kStoreErrorNoStore, "the context has neither a coordinator nor a parent"));
        return false;
    }
    // The pointers are borrowed: changed_ owns the objects and is not emptied until saveChanges()
    // has returned.
    PersistentStoreCoordinator::Changes changes;
    for (const ManagedObjectPtr &o : changed_) {
        switch (o->state_) {
        case ManagedObject::State::Inserted: changes.inserted.push_back(o.get()); break;
        case ManagedObject::State::Updated: changes.updated.push_back(o.get()); break;
        case ManagedObject::State::Deleted: changes.deleted.push_back(o.get()); break;
        case ManagedObject::State::Clean: break;
        }
    }
    if (!coordinator_->saveChanges(changes, error)) return false; // every change stays pending
    clearChanges();
    return true;
}

// Replays each change on the parent's own objects, so the two contexts never share one. The
// changes are then pending in the parent. The caller already holds this context's lock, which
// gives the order child before parent.
bool ManagedObjectContext::saveToParent(ErrorPtr *) {
    ManagedObjectContext &parent = *parent_;
    Lock parentLock(parent.mutex_);
    for (const ManagedObjectPtr &o : changedObjects()) {
        switch (o->state_) {
        case ManagedObject::State::Inserted: {
            // The parent's copy takes the same id instance, so each context finds its own object
            // under the same key.
            ManagedObjectPtr p = parent.materialize(o->id_, o->values_);
            p->state_ = ManagedObject::State::Inserted;
            parent.list(p);
            break;
        }
        case ManagedObject::State::Updated: {
            ManagedObjectPtr p = parent.objectWithIDLocked(o->id_, true);
            if (!p) break; // the row is gone from the store meanwhile
            for (size_t c = 0; c < o->values_.size(); ++c) {
                // Only columns the child set are carried over, which spares the parent's unsaved
                // edits elsewhere: if the parent changed column 0 and the child column 1, the
                // parent ends up with both.
                if (!o->changed_[c] || p->values_[c] == o->values_[c]) continue;
                // Comes before the assignment so that the snapshot holds the old value. For
                // further columns of the same object the call does nothing.
                parent.noteChanged(*p);
                p->values_[c] = o->values_[c];
                p->changed_[c] = true;
            }
            break;
        }
        case ManagedObject::State::Deleted: {
            ManagedObjectPtr p = parent.objectWithIDLocked(o->id_, true);
            // This locks the parent a second time, which the recursive mutex allows. An object the
            // parent itself has not saved yet is dropped there at once.
            if (p) parent.deleteObject(p);
            break;
        }
        case ManagedObject::State::Clean: break;
        }
    }
    clearChanges();
    return true;
}

// Affects this context alone: changes that an earlier save handed to the parent stay pending
// there.
void ManagedObjectContext::rollback() {
    Lock lock(mutex_);
    for (const ManagedObjectPtr &o : changed_) {
        o->listed_ = false;
        switch (o->state_) {
        case ManagedObject::State::Inserted:
            unregisterObject(o.get());
            detach(*o);
            break;
        case ManagedObject::State::Updated:
        case ManagedObject::State::Deleted:
            // Objects changed several times go back to the values before the first change, as the
            // snapshot is taken once.
            if (!o->committed_.empty()) o->values_ = o->committed_;
            break;
        case ManagedObject::State::Clean: break;
        }
        o->state_ = ManagedObject::State::Clean;
        o->committed_.clear();
        std::fill(o->changed_.begin(), o->changed_.end(), false);
    }
    changed_.clear();
}

// ---- fetching --------------------------------------------------------------

std::vector<ManagedObjectPtr> ManagedObjectContext::executeFetch(const FetchRequest &request, ErrorPtr *error) {
    Lock lock(mutex_);
    auto coordinator = persistentStoreCoordinator();
    auto model = coordinator ? coordinator->managedObjectModel() : nullptr;
    if (!model) {
        setError(error, makeStoreError(kStoreErrorNoStore, "the context has no coordinator"));
        return {};
    }
    const EntityDescription *entity = model->entity(request.entityName);
    if (!entity) {
        setError(error, makeStoreError(kStoreErrorInvalidRequest, "no entity \"" + request.entityName + "\""));
        return {};
    }

    // The predicate and the sort order against the entity's columns.
    std::vector<PersistentStoreCoordinator::Condition> conditions;
    bool impossible = false; // an argument no value of its attribute can equal
    if (request.predicate) {
        for (const Predicate::Comparison &c : request.predicate->comparisons()) {
            const AttributeDescription *a = entity->attribute(c.key);
            if (!a) {
                setError(error, makeStoreError(kStoreErrorInvalidRequest,
                                               "entity " + entity->name() + " has no key \"" + c.key + "\""));
                return {};
            }
            Value arg;
            // The argument is converted to the attribute's kind before it is compared. A failed
            // conversion does not return at once: the remaining keys are still checked, so an
            // unknown one is reported as an error and not hidden behind an empty result.
            if (!convertValueForAttribute(a->kind, c.argument, arg)) impossible = true;
            conditions.push_back({a->column, std::move(arg)});
        }
    }
    std::vector<PersistentStoreCoordinator::ResolvedSort> sorts;
    for (const SortDescriptor &s : request.sortDescriptors) {
        const AttributeDescription *a = entity->attribute(s.key);
        if (!a) {
            setError(error, makeStoreError(kStoreErrorInvalidRequest,
                                           "entity " + entity->name() + " has no key \"" + s.key + "\" to sort by"));
            return {};
        }
        sorts.push_back({a->column, s.ascending});
    }

    // The pending changes this context sees: its own, then each ancestor's
    // for objects not yet decided by a nearer context. Ancestors stay locked
    // (after this context) until the fetch is done.
    std::vector<Lock> ancestorLocks;
    std::vector<ManagedObjectContext *> chain{this};
    for (ManagedObjectContext *c = parent_.get(); c; c = c->parent_.get()) {
        ancestorLocks.emplace_back(c->mutex_);
        chain.push_back(c);
    }
    struct Pending {
        ManagedObjectIDPtr id;
        bool deleted;
        const std::vector<Value> *values;
    };
    // In order of change, nearest context first; pendingIDs is the sorted
    // list of their ids (a fetch runs once per find-or-create, so this stays
    // one allocation or two rather than a node per object).
    std::vector<Pending> pending;
    std::vector<const ManagedObjectID *> pendingIDs;
    auto isPending = [&pendingIDs](const ManagedObjectID *key) {
        return std::binary_search(pendingIDs.begin(), pendingIDs.end(), key);
    };
    for (ManagedObjectContext *c : chain) {
        const size_t before = pending.size();
        for (const ManagedObjectPtr &o : c->changed_) {
            if (o->state_ == ManagedObject::State::Clean || !o->entity_->isKindOfEntity(*entity)) continue;
            const ManagedObjectID *key = o->id_.get();
            // Ids of the current level join pendingIDs after this loop, so the test sees nearer
            // contexts only. This context comes first and has none nearer.
            if (c != this && isPending(key)) continue; // decided by a nearer context
            const std::vector<Value> *values = &o->values_;
            // If this context has its own object for the id, that is the one the caller will get,
            // so its values are matched and not the ancestor's.
            if (c != this)
                if (ManagedObjectPtr mine = registeredObject(key)) values = &mine->values_;
            pending.push_back(Pending{o->id_, o->state_ == ManagedObject::State::Deleted, values});
        }
        for (size_t i = before; i < pending.size(); ++i) pendingIDs.push_back(pending[i].id.get());
        // The binary search in isPending() relies on this order.
        std::sort(pendingIDs.begin(), pendingIDs.end());
    }

    std::vector<ManagedObjectPtr> results;
    if (!impossible) {
        // Stored rows, leaving out the objects with pending changes (they are
        // matched below with their unsaved values); the limit is widened by
        // their number so that it still holds once they are laid over.
        std::vector<PersistentStoreCoordinator::Row> rows;
        // A pending object can displace at most one stored row: with a limit of 10 and 3 pending,
        // 13 rows are asked for, and at least 10 remain if the store has enough. A limit of 0
        // means none and must stay 0.
        const size_t limit = request.fetchLimit ? request.fetchLimit + pending.size() : 0;
        if (!coordinator->fetchRows(*entity, conditions, sorts, limit, rows, error)) return {};
        for (auto &row : rows) {
            ManagedObjectIDPtr id = coordinator->idForRow(*row.entity, row.primaryKey);
            if (isPending(id.get())) continue;
            ManagedObjectPtr o = registeredObject(id.get());
            // A registered object wins over the row just read, which keeps one object per row and
            // leaves its values in memory untouched.
            results.push_back(o ? o : materialize(id, std::move(row.values)));
        }
        // Pending objects are appended in order of change, so without sort descriptors they follow
        // the stored rows.
        for (const Pending &p : pending) {
            if (p.deleted) continue;
            bool match = true;
            // Every condition must hold, each as an equality; nil equals only nil.
            for (const auto &c : conditions) {
                const Value &v = (*p.values)[c.column];
                if (v.isNil() != c.argument.isNil() || compareValues(v, c.argument) != 0) {
                    match = false;
                    break;
                }
            }
            if (!match) continue;
            ManagedObjectPtr o = registeredObject(p.id.get());
            results.push_back(o ? o : materialize(p.id, *p.values));
        }
    }
    if (!sorts.empty()) {
        // The rows must be sorted again because pending objects were added at the end. The first
        // descriptor that tells two objects apart decides, and full ties keep their order.
        std::stable_sort(results.begin(), results.end(), [&](const ManagedObjectPtr &a, const ManagedObjectPtr &b) {
            for (const auto &s : sorts) {
                const int c = compareValues(a->values_[s.column], b->values_[s.column]);
                if (c != 0) return s.ascending ? c < 0 : c > 0;
            }
            return false;
        });
    }
    // Cutting comes last, after sorting. With a limit of 2, stored values 1, 3, 5 and a pending
    // insert of 2, three rows are read, the list sorts to 1, 2, 3, 5, and 1 and 2 are returned.
    if (request.fetchLimit && results.size() > request.fetchLimit) results.resize(request.fetchLimit);
    return results;
}

// ---- result controllers ----------------------------------------------------

void ManagedObjectContext::addController(const std::shared_ptr<FetchedResultsController> &controller) {
    Lock lock(mutex_);
    // Adding a controller twice has no effect, so it hears of each save once. The entries are weak
    // and do not keep controllers alive.
    for (const auto &w : controllers_)
        if (w.lock() == controller) return;
    controllers_.push_back(controller);
}

void ManagedObjectContext::notifyControllers(const std::vector<const EntityDescription *> &changedEntities) {
    // Strong references taken under the lock keep each controller alive through its call; entries
    // whose controller is gone are dropped on the way.
    std::vector<std::shared_ptr<FetchedResultsController>> live;
    {
        Lock lock(mutex_);
        std::vector<std::weak_ptr<FetchedResultsController>> kept;
        for (const auto &w : controllers_)
            if (auto c = w.lock()) {
                live.push_back(c);
                kept.push_back(w);
            }
        controllers_ = std::move(kept);
    }
    // Walks the local list after the lock above is released, so a controller may change
    // controllers_ during its call without disturbing the loop.
    for (const auto &c : live) c->contextDidSave(changedEntities);
}

} // namespace platform
