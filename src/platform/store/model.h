// The managed-object model: the entities of a store, their attributes and
// indexes, read from a small JSON description:
//
//   {"name": "iLumoHD",
//    "entities": [
//      {"name": "Base", "abstract": true,
//       "attributes": [{"name": "title", "kind": "text"}]},
//      {"name": "Record", "parent": "Base",
//       "attributes": [{"name": "movieID", "kind": "integer64"}, ...],
//       "indexes": [["movieID", "location"]]}]}
//
// Kinds: "text", "integer64", "double", "boolean". A parent is declared
// before its children; an entity has its own attributes and its parent's.
// The model's version is the SHA-1 of its canonical form (the description
// with every default written out, serialised without spacing), so any change
// of an entity, an attribute, a kind or an index gives another version.
//
// An entity tree (a root entity with its descendants) is kept in one table
// whose columns are the attributes of every entity of the tree; an attribute
// name means one column in the whole tree, so two entities of one tree that
// declare the same name must give it the same kind.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/error.h"

namespace platform {

enum class AttributeKind { Text, Integer64, Double, Boolean };
const char *attributeKindName(AttributeKind kind);

struct AttributeDescription {
    std::string name;
    AttributeKind kind;
    size_t column; // index into the values of every object of the tree
};

class ManagedObject;
using ManagedObjectFactory = std::function<std::shared_ptr<ManagedObject>()>;

class EntityDescription {
public:
    const std::string &name() const { return name_; }
    const EntityDescription *superentity() const { return parent_; }
    const EntityDescription &rootEntity() const { return parent_ ? parent_->rootEntity() : *this; }
    bool isAbstract() const { return abstract_; }
    // Number of the entity within the model (from 1), stored with each row.
    int entityNumber() const { return number_; }

    // Own and inherited attributes, inherited first.
    const std::vector<const AttributeDescription *> &attributes() const { return attributes_; }
    const AttributeDescription *attribute(std::string_view name) const;
    // This entity or one below it.
    bool isKindOfEntity(const EntityDescription &other) const;
    // This entity and every entity below it.
    const std::vector<const EntityDescription *> &selfAndDescendants() const { return family_; }
    // Index column lists declared by this entity.
    const std::vector<std::vector<std::string>> &indexes() const { return indexes_; }

    // The columns of the whole tree (the root's list; every entity of the
    // tree answers the same).
    const std::vector<AttributeDescription> &treeColumns() const { return rootEntity().columns_; }

    // The class of this entity's objects; a plain ManagedObject without one.
    void setObjectFactory(ManagedObjectFactory factory) { factory_ = std::move(factory); }
    std::shared_ptr<ManagedObject> makeObject() const;

private:
    friend class ManagedObjectModel;
    std::string name_;
    const EntityDescription *parent_ = nullptr;
    bool abstract_ = false;
    int number_ = 0;
    std::vector<size_t> columnsOfAttributes_; // while the model is read
    std::vector<const AttributeDescription *> attributes_;
    std::vector<const EntityDescription *> family_;
    std::vector<std::vector<std::string>> indexes_;
    std::vector<AttributeDescription> columns_; // root only
    ManagedObjectFactory factory_;
};

class ManagedObjectModel {
public:
    // nullptr with kStoreErrorInvalidModel when the text is not a valid
    // description.
    static std::shared_ptr<ManagedObjectModel> fromJSON(std::string_view json, ErrorPtr *error = nullptr);
    static std::shared_ptr<ManagedObjectModel> withContentsOfFile(const std::string &path, ErrorPtr *error = nullptr);

    const std::string &name() const { return name_; }
    // Lower-case hex SHA-1 of the canonical form.
    const std::string &versionHash() const { return version_; }
    const std::string &canonicalForm() const { return canonical_; }

    const EntityDescription *entity(std::string_view name) const;
    const EntityDescription *entityByNumber(int number) const;
    // In declaration order.
    std::vector<const EntityDescription *> entities() const;
    // The root entities, one per table.
    std::vector<const EntityDescription *> rootEntities() const;
    // Gives an entity its class of objects (before the model is used);
    // false for an unknown entity.
    bool setObjectFactory(std::string_view entityName, ManagedObjectFactory factory);

private:
    ManagedObjectModel() = default;
    std::string name_;
    std::string version_;
    std::string canonical_;
    std::vector<std::unique_ptr<EntityDescription>> entities_;
};

} // namespace platform
