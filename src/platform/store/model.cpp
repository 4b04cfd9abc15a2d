/*
 * Builds a model from its JSON description and answers lookups on it. Reading goes in two passes:
 * the first creates the entities in declaration order, gives each attribute a column in its tree's
 * root and writes the canonical form alongside; the second, once the column lists have stopped
 * growing, turns column numbers into pointers, checks the indexes and fills the families. The
 * canonical text is then hashed into the version. Any failure drops the half-built model and
 * reports a store error, made by the helpers at the end.
 */
#include "platform/store/model.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/foundation/json_reader.h"
#include "platform/store/managed_object.h"
#include "platform/store/store_error.h"

namespace platform {

// These names go into the canonical form, so changing a spelling changes the version of models
// that use the kind. They have to match the table in kindFromName.
const char *attributeKindName(AttributeKind kind) {
    switch (kind) {
    case AttributeKind::Text: return "text";
    case AttributeKind::Integer64: return "integer64";
    case AttributeKind::Double: return "double";
    case AttributeKind::Boolean: return "boolean";
    }
    return "?";
}

// Finds nothing until the second pass of fromJSON has filled attributes_; inherited attributes are
// found as well as own ones.
const AttributeDescription *EntityDescription::attribute(std::string_view name) const {
    for (const AttributeDescription *a : attributes_)
        if (a->name == name) return a;
    return nullptr;
}

// Compares addresses, not names, so entities of two separately read models are never kin.
bool EntityDescription::isKindOfEntity(const EntityDescription &other) const {
    for (const EntityDescription *e = this; e; e = e->parent_)
        if (e == &other) return true;
    return false;
}

// A factory that returns null falls back to the plain class. A plain object comes out without
// entity, id or values; the caller has to fill them in.
std::shared_ptr<ManagedObject> EntityDescription::makeObject() const {
    if (factory_) {
        if (auto o = factory_()) return o;
    }
    return std::make_shared<ManagedObject>();
}

namespace {

// Names become SQL identifiers (always quoted); they are kept to plain
// identifiers so that no model can change what a statement does.
bool isIdentifier(const std::string &s) {
    if (s.empty() || s.size() > 64) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // A digit is allowed anywhere but first: "a1" passes, "1a" does not.
        const bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    // Searching backwards from position 0 can match only at the start, so "Z_x" is refused and
    // "AZ_x" passes.
    return s.rfind("Z_", 0) != 0; // the store's own columns and tables begin with Z_
}

bool kindFromName(const std::string &s, AttributeKind &out) {
    static const std::map<std::string, AttributeKind> kinds = {{"text", AttributeKind::Text},
                                                               {"integer64", AttributeKind::Integer64},
                                                               {"double", AttributeKind::Double},
                                                               {"boolean", AttributeKind::Boolean}};
    auto it = kinds.find(s);
    if (it == kinds.end()) return false;
    out = it->second;
    return true;
}

std::string sha1Hex(const std::string &text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_sha1(), nullptr);
    static const char *hex = "0123456789abcdef";
    std::string out;
    // High half first, two digits for each byte, so 0x0a gives "0a" and the 20 bytes give 40
    // characters.
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

ErrorPtr modelError(const std::string &reason) { return makeStoreError(kStoreErrorInvalidModel, reason); }

} // namespace

std::shared_ptr<ManagedObjectModel> ManagedObjectModel::fromJSON(std::string_view json, ErrorPtr *error) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // A repeated member or text after the closing brace fails the read instead of being passed
    // over.
    builder["rejectDupKeys"] = true;
    builder["failIfExtra"] = true;
    Json::Value root;
    std::string errs;
    if (!readJSON(json, builder, &root, &errs)) {
        setError(error, modelError("model description is not JSON: " + errs));
        return nullptr;
    }
    auto fail = [&](const std::string &reason) {
        setError(error, modelError(reason));
        return nullptr;
    };
    // isObject has to be tested first, since looking up a member by name in a list or a number is
    // an error in JsonCpp.
    if (!root.isObject() || !root["name"].isString() || !root["entities"].isArray())
        return fail("model description needs a \"name\" and an \"entities\" list");

    // The constructor is private, which make_shared could not reach.
    std::shared_ptr<ManagedObjectModel> model(new ManagedObjectModel);
    model->name_ = root["name"].asString();
    if (model->name_.empty()) return fail("model name is empty");

    // JsonCpp keeps object members sorted by name, so the order of members in the description does
    // not affect the version. The order of entities, attributes and indexes does.
    Json::Value canonical(Json::objectValue);
    canonical["name"] = model->name_;
    canonical["entities"] = Json::Value(Json::arrayValue);

    for (const Json::Value &je : root["entities"]) {
        if (!je.isObject() || !je["name"].isString()) return fail("an entity needs a name");
        // A misspelt member, say "atributes", is an error here rather than an entity that silently
        // lacks its columns.
        for (const std::string &member : je.getMemberNames())
            if (member != "name" && member != "parent" && member != "abstract" && member != "attributes" &&
                member != "indexes")
                return fail("entity " + je["name"].asString() + ": unknown member \"" + member + "\"");
        // Each entity has its own allocation, so the parent and family pointers stay valid while
        // entities_ grows. It joins the list only at the end of the loop body, so the duplicate
        // check below does not find the entity itself.
        auto e = std::make_unique<EntityDescription>();
        e->name_ = je["name"].asString();
        if (!isIdentifier(e->name_)) return fail("entity name \"" + e->name_ + "\" is not an identifier");
        if (model->entity(e->name_)) return fail("entity " + e->name_ + " is declared twice");
        if (je.isMember("abstract")) {
            if (!je["abstract"].isBool()) return fail("entity " + e->name_ + ": \"abstract\" is not a boolean");
            e->abstract_ = je["abstract"].asBool();
        }
        std::string parentName;
        if (je.isMember("parent")) {
            if (!je["parent"].isString()) return fail("entity " + e->name_ + ": \"parent\" is not a text");
            parentName = je["parent"].asString();
            EntityDescription *parent = nullptr;
            // Only entities already read are searched. An entity can therefore not be its own
            // ancestor, and the walks up parent_ always end.
            for (auto &p : model->entities_)
                if (p->name_ == parentName) parent = p.get();
            if (!parent) return fail("entity " + e->name_ + ": parent " + parentName + " is not declared before it");
            e->parent_ = parent;
            // Copying the parent's columns before adding any of its own is what puts inherited
            // attributes first.
            e->columnsOfAttributes_ = parent->columnsOfAttributes_;
        }
        // The number is the position in the list plus one, which entityByNumber relies on.
        // Declaring a new entity ahead of others shifts their numbers.
        e->number_ = static_cast<int>(model->entities_.size()) + 1;
        // The entity that owns the tree's column list; within the loop body this name hides the
        // JSON root. The cast is needed because parent_ is const and a child may add columns to
        // the root.
        EntityDescription &root = e->parent_ ? const_cast<EntityDescription &>(e->parent_->rootEntity()) : *e;

        Json::Value ce(Json::objectValue);
        ce["name"] = e->name_;
        ce["parent"] = parentName;
        ce["abstract"] = e->abstract_;
        ce["attributes"] = Json::Value(Json::arrayValue);
        ce["indexes"] = Json::Value(Json::arrayValue);

        const Json::Value &attrs = je["attributes"];
        if (!attrs.isNull() && !attrs.isArray()) return fail("entity " + e->name_ + ": \"attributes\" is not a list");
        for (const Json::Value &ja : attrs) {
            // The size test refuses extra members, such as a default value.
            if (!ja.isObject() || !ja["name"].isString() || !ja["kind"].isString() || ja.size() != 2)
                return fail("entity " + e->name_ + ": an attribute needs exactly a name and a kind");
            const std::string name = ja["name"].asString();
            AttributeKind kind;
            if (!isIdentifier(name)) return fail("attribute name \"" + name + "\" is not an identifier");
            if (!kindFromName(ja["kind"].asString(), kind))
                return fail("attribute " + e->name_ + "." + name + ": unknown kind " + ja["kind"].asString());
            // One column per name in the tree.
            size_t column = root.columns_.size();
            // If no column has the name, column stays at the list's size, which means a new one.
            // With title at 0 and movieID at 1 from one child, a sibling that declares movieID
            // gets 1 again, and a new name gets 2.
            for (const AttributeDescription &c : root.columns_)
                if (c.name == name) column = c.column;
            // The list includes the inherited columns, so declaring a parent's attribute again is
            // refused too.
            for (size_t have : e->columnsOfAttributes_)
                if (have == column) return fail("attribute " + e->name_ + "." + name + " is declared twice");
            if (column < root.columns_.size() && root.columns_[column].kind != kind)
                return fail("attribute " + e->name_ + "." + name + " has another kind elsewhere in its tree");
            // Growing the list may move its elements, which is why entities hold column numbers
            // and not pointers during this pass.
            if (column == root.columns_.size()) root.columns_.push_back({name, kind, column});
            e->columnsOfAttributes_.push_back(column);
            Json::Value ca(Json::objectValue);
            ca["name"] = name;
            ca["kind"] = attributeKindName(kind);
            ce["attributes"].append(ca);
        }
        const Json::Value &idx = je["indexes"];
        if (!idx.isNull() && !idx.isArray()) return fail("entity " + e->name_ + ": \"indexes\" is not a list");
        for (const Json::Value &ji : idx) {
            if (!ji.isArray() || ji.empty()) return fail("entity " + e->name_ + ": an index is a non-empty list of names");
            std::vector<std::string> cols;
            Json::Value ci(Json::arrayValue);
            for (const Json::Value &n : ji) {
                if (!n.isString()) return fail("entity " + e->name_ + ": an index names attributes");
                cols.push_back(n.asString());
                ci.append(n.asString());
            }
            e->indexes_.push_back(std::move(cols));
            ce["indexes"].append(ci);
        }
        canonical["entities"].append(ce);
        model->entities_.push_back(std::move(e));
    }

    // The column lists are complete (they no longer grow): point each
    // entity's attributes at its tree's columns, and check the indexes.
    for (auto &e : model->entities_) {
        const auto &cols = e->rootEntity().columns_;
        for (size_t c : e->columnsOfAttributes_) e->attributes_.push_back(&cols[c]);
    }
    // Needs the loop above to have finished, since attribute() searches the pointers it sets. An
    // index may name an inherited attribute.
    for (auto &e : model->entities_) {
        for (const auto &index : e->indexes_)
            for (const std::string &n : index)
                if (!e->attribute(n)) return fail("entity " + e->name_ + ": index names unknown attribute " + n);
        // Each entity adds itself to its own family and to that of every ancestor. Parents come
        // first in the list, so a family starts with its own entity: Base gets {Base, Record},
        // Record gets {Record}.
        for (EntityDescription *p = e.get(); p; p = const_cast<EntityDescription *>(p->parent_)) p->family_.push_back(e.get());
    }
    if (model->entities_.empty()) return fail("model has no entities");

    Json::StreamWriterBuilder writer;
    // These settings shape the hashed text, so changing one can give unchanged models another
    // version.
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    model->canonical_ = Json::writeString(writer, canonical);
    model->version_ = sha1Hex(model->canonical_);
    return model;
}

std::shared_ptr<ManagedObjectModel> ManagedObjectModel::withContentsOfFile(const std::string &path, ErrorPtr *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        setError(error, makeStoreError(kStoreErrorInvalidModel, "model file cannot be read", {{"path", Value(path)}}));
        return nullptr;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return fromJSON(ss.str(), error);
}

const EntityDescription *ManagedObjectModel::entity(std::string_view name) const {
    for (const auto &e : entities_)
        if (e->name_ == name) return e.get();
    return nullptr;
}

const EntityDescription *ManagedObjectModel::entityByNumber(int number) const {
    // The lower bound is tested before the cast to an unsigned type. In a model of three entities,
    // 1 to 3 are found, 0 and 4 give null.
    if (number < 1 || static_cast<size_t>(number) > entities_.size()) return nullptr;
    return entities_[static_cast<size_t>(number) - 1].get();
}

std::vector<const EntityDescription *> ManagedObjectModel::entities() const {
    std::vector<const EntityDescription *> out;
    for (const auto &e : entities_) out.push_back(e.get());
    return out;
}

bool ManagedObjectModel::setObjectFactory(std::string_view entityName, ManagedObjectFactory factory) {
    for (auto &e : entities_)
        if (e->name_ == entityName) {
            // Replaces an earlier factory and affects only objects made from now on. Child
            // entities do not inherit it, as makeObject looks at the entity's own factory alone.
            e->setObjectFactory(std::move(factory));
            return true;
        }
    return false;
}

std::vector<const EntityDescription *> ManagedObjectModel::rootEntities() const {
    std::vector<const EntityDescription *> out;
    for (const auto &e : entities_)
        if (!e->parent_) out.push_back(e.get());
    return out;
}

ErrorPtr makeStoreError(StoreErrorCode code, const std::string &reason, Dictionary info) {
    // The reason replaces any description already in info.
    info[kLocalizedDescriptionKey] = Value(reason);
    return Error::make(kStoreErrorDomain, code, std::move(info));
}

bool isStoreContentError(const ErrorPtr &error) {
    // The domain is checked before the code, because a code has its meaning only within its
    // domain. No error at all answers false.
    if (!error || error->domain() != kStoreErrorDomain) return false;
    const int64_t c = error->code();
    return c == kStoreErrorNotADatabase || c == kStoreErrorCorrupt || c == kStoreErrorIncompatibleModel;
}

} // namespace platform
