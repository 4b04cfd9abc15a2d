// Managed objects: the records of an object store. An object belongs to one
// context, has an entity and an id, and holds one value per attribute of its
// entity. Values are typed by the attribute's kind; nil is a value of its
// own, kept apart from 0 and "".
//
// A value of another kind is converted when it converts exactly (a number to
// its decimal text for a text attribute; a whole decimal text, or an integral
// number, to a number for a number attribute; 0 and 1 for a boolean).
// Anything else (a fraction for an integer, a text with letters for a
// number, a list, an object) is refused: the set answers false, a line says
// why on the standard error stream, and the attribute keeps its value. A
// store fed by outside answers must never stop the process on a bad value.
//
// Objects are used on their context's serialisation (inside performAndWait,
// or on the one thread that uses the context).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "platform/store/model.h"

namespace platform {

class ManagedObjectContext;

// The identity of an object across the contexts of one coordinator:
// temporary from its insertion until the save that writes it, permanent (the
// row's key) after. Every context's object of one row shares the one id.
class ManagedObjectID {
public:
    ManagedObjectID(const EntityDescription &entity, int64_t primaryKey);
    const EntityDescription &entity() const { return *entity_; }
    bool isTemporaryID() const { return primaryKey_.load() == 0; }
    int64_t primaryKey() const { return primaryKey_.load(); } // 0 while temporary
    // "x-lumo:///Entity/p<key>" once saved, "x-lumo:///Entity/t<n>" before.
    std::string URIRepresentation() const;

private:
    friend class PersistentStoreCoordinator;
    const EntityDescription *entity_;
    std::atomic<int64_t> primaryKey_;
    uint64_t temporaryNumber_;
};

using ManagedObjectIDPtr = std::shared_ptr<ManagedObjectID>;

class ManagedObject : public Object {
    PLATFORM_DECLARE_CLASS(ManagedObject)
public:
    ManagedObject() = default; // made by its context through the entity's factory

    const EntityDescription &entity() const { return *entity_; }
    const ManagedObjectIDPtr &objectID() const { return id_; }
    // Null once the object has been deleted and saved, or its insertion rolled back.
    std::shared_ptr<ManagedObjectContext> managedObjectContext() const { return context_.lock(); }

    // nil for a key the entity lacks (with a line on the standard error stream).
    Value value(std::string_view key) const;
    // False (and the old value kept) for a key the entity lacks or a value
    // that does not convert to the attribute's kind.
    bool setValue(std::string_view key, const Value &v);

    bool isInserted() const { return state_ == State::Inserted; }
    bool isUpdated() const { return state_ == State::Updated; }
    bool isDeleted() const { return state_ == State::Deleted; }
    bool hasChanges() const { return state_ != State::Clean; }

    std::string description() const override;

private:
    friend class ManagedObjectContext;
    friend class PersistentStoreCoordinator;
    enum class State { Clean, Inserted, Updated, Deleted };

    const EntityDescription *entity_ = nullptr;
    ManagedObjectIDPtr id_;
    std::weak_ptr<ManagedObjectContext> context_;
    std::vector<Value> values_;    // one per column of the entity's tree
    std::vector<Value> committed_; // values before the first change (for rollback)
    std::vector<bool> changed_;    // columns set since the last save
    State state_ = State::Clean;
    bool listed_ = false;          // in the context's list of changed objects
};

using ManagedObjectPtr = std::shared_ptr<ManagedObject>;

// The value v converted to an attribute kind as a set converts it; false
// when it does not convert exactly. nil converts to nil.
bool convertValueForAttribute(AttributeKind kind, const Value &v, Value &out);

} // namespace platform
