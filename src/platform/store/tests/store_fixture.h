// Shared pieces of the object-store tests: a scratch folder, a small model
// shaped like the play-record model, and a stack (model, coordinator,
// master context) opened on a file.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/store/context.h"
#include "platform/store/coordinator.h"
#include "platform/store/fetched_results_controller.h"
#include "platform/store/store_error.h"

namespace store_test {

// Three levels of inheritance plus a separate root. Online and Local both declare movieID with one
// kind, so they can share its column. Tests count the attributes, descendants and roots of this
// model, so adding an entity or attribute means updating those numbers.
inline const char *kModelJSON = R"({
  "name": "TestModel",
  "entities": [
    {"name": "Base", "abstract": true, "attributes": [{"name": "title", "kind": "text"}]},
    {"name": "Record", "parent": "Base", "abstract": true, "attributes": [
      {"name": "playTime", "kind": "integer64"}, {"name": "playType", "kind": "integer64"},
      {"name": "location", "kind": "integer64"}]},
    {"name": "Online", "parent": "Record", "attributes": [
      {"name": "movieID", "kind": "integer64"}, {"name": "upload", "kind": "boolean"},
      {"name": "rating", "kind": "double"}], "indexes": [["movieID", "location"]]},
    {"name": "Local", "parent": "Record", "attributes": [
      {"name": "movieID", "kind": "integer64"}, {"name": "path", "kind": "text"}]},
    {"name": "Batch", "attributes": [{"name": "batch", "kind": "integer64"}, {"name": "item", "kind": "integer64"}]}
  ]})";

// A folder under the system's temporary folder, removed with its contents.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer. It
        // also creates the folder, under a name not yet in use.
        std::string tmpl = (std::filesystem::temp_directory_path() / "lumo-store-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        // Uses the overload that reports a failure through ec, because an exception leaving a
        // destructor would end the program.
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    // Builds a path and creates nothing, so a name with folders in it gives a path whose parent
    // does not exist.
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Parsed on the first call and shared afterwards, so stacks opened with the default argument use
// one and the same model object.
inline std::shared_ptr<const platform::ManagedObjectModel> testModel() {
    static auto model = platform::ManagedObjectModel::fromJSON(kModelJSON);
    return model;
}

// A model, a coordinator with the file added, and a master context.
struct Stack {
    platform::PersistentStoreCoordinatorPtr coordinator;
    // Stays null when the store could not be added, which is what ok() reads.
    platform::ManagedObjectContextPtr master;
    platform::ErrorPtr error;

    explicit Stack(const std::string &path, int busyTimeoutMs = 1000,
                   std::shared_ptr<const platform::ManagedObjectModel> model = testModel()) {
        coordinator = platform::PersistentStoreCoordinator::create(model);
        // Set before the store is added, because opening the file may already have to wait for
        // another connection's lock.
        coordinator->setBusyTimeout(busyTimeoutMs);
        if (coordinator->addSQLiteStore(path, &error)) {
            master = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue);
            master->setPersistentStoreCoordinator(coordinator);
        }
    }
    bool ok() const { return master != nullptr; }

    // Call it on a stack that is ok(), since master is null otherwise.
    platform::ManagedObjectContextPtr child(platform::ConcurrencyType t = platform::ConcurrencyType::MainQueue) const {
        auto c = platform::ManagedObjectContext::create(t);
        c->setParentContext(master);
        return c;
    }
};

inline platform::FetchRequest request(const std::string &entity, platform::PredicatePtr predicate = nullptr,
                                      std::vector<platform::SortDescriptor> sorts = {}, size_t limit = 0) {
    platform::FetchRequest r(entity);
    r.predicate = std::move(predicate);
    r.sortDescriptors = std::move(sorts);
    r.fetchLimit = limit;
    return r;
}

// A refused format is recorded as a test failure with its reason, but the null predicate is still
// returned and the caller goes on.
inline platform::PredicatePtr where(std::string_view format, std::initializer_list<platform::Value> args) {
    platform::ErrorPtr error;
    auto p = platform::Predicate::withFormat(format, args, &error);
    EXPECT_TRUE(p) << (error ? error->description() : "");
    return p;
}

// The values of one key over a list of objects, as integers.
inline std::vector<int64_t> column(const std::vector<platform::ManagedObjectPtr> &objects, const std::string &key) {
    std::vector<int64_t> out;
    // intValue() gives 0 for nil and for text, so an unset value cannot be told from a stored zero
    // in the result.
    for (const auto &o : objects) out.push_back(o->value(key).intValue());
    return out;
}

// Runs SQL on its own connection (a second program's view of the file).
inline int rawExec(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    // sqlite3_exec runs all statements separated by semicolons and stops at the first that fails.
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    // Closes after a failed open as well, since SQLite usually hands out a handle even then. rc is
    // left untouched, so the caller sees the earlier result.
    sqlite3_close(db);
    return rc;
}

inline void writeFile(const std::string &path, const std::string &bytes) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // bytes are in the file on return.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace store_test
