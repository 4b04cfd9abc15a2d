// A fetched-results controller: the results of one fetch request in one
// context, split into sections, kept current as the context changes.
//
// After performFetch the controller follows its context: after each save
// into the context (the context's own save, or a child's save into it) that
// inserted, changed or deleted objects of the request's entity, it fetches
// again and then tells its delegate controllerWillChangeContent and
// controllerDidChangeContent, on the thread that saved.
//
// Sections: without a section key every result is in one section named "".
// With one, consecutive groups are made by the key's value in result order
// (the request is expected to sort by it first), named by its text (a
// number's decimal text, "" for nil). A key the entity lacks gives one
// section named "".
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/index_path.h"
#include "platform/store/context.h"
#include "platform/store/predicate.h"

namespace platform {

class FetchedResultsController;

class FetchedResultsControllerDelegate {
public:
    virtual ~FetchedResultsControllerDelegate() = default;
    virtual void controllerWillChangeContent(FetchedResultsController &) {}
    virtual void controllerDidChangeContent(FetchedResultsController &) {}
};

struct FetchedResultsSection {
    std::string name;
    std::vector<ManagedObjectPtr> objects;
    size_t numberOfObjects() const { return objects.size(); }
};

class FetchedResultsController : public std::enable_shared_from_this<FetchedResultsController> {
public:
    // cacheName is accepted and unused (results are not cached on disk).
    static std::shared_ptr<FetchedResultsController> create(FetchRequest request, ManagedObjectContextPtr context,
                                                            std::optional<std::string> sectionNameKeyPath = {},
                                                            std::optional<std::string> cacheName = {});
    FetchedResultsController(FetchRequest request, ManagedObjectContextPtr context,
                             std::optional<std::string> sectionNameKeyPath);

    const FetchRequest &fetchRequest() const { return request_; }
    const ManagedObjectContextPtr &managedObjectContext() const { return context_; }
    const std::optional<std::string> &sectionNameKeyPath() const { return sectionKey_; }

    // The delegate is held weakly.
    void setDelegate(std::weak_ptr<FetchedResultsControllerDelegate> delegate);

    bool performFetch(ErrorPtr *error = nullptr);
    std::vector<ManagedObjectPtr> fetchedObjects() const;
    std::vector<FetchedResultsSection> sections() const;
    // nullptr outside the sections.
    ManagedObjectPtr objectAtIndexPath(const IndexPath &indexPath) const;

private:
    friend class ManagedObjectContext;
    void contextDidSave(const std::vector<const EntityDescription *> &changedEntities);
    void rebuildSections();

    FetchRequest request_;
    ManagedObjectContextPtr context_;
    std::optional<std::string> sectionKey_;
    mutable std::mutex mutex_;
    std::weak_ptr<FetchedResultsControllerDelegate> delegate_;
    bool fetched_ = false;
    std::vector<ManagedObjectPtr> objects_;
    std::vector<FetchedResultsSection> sections_;
};

using FetchedResultsControllerPtr = std::shared_ptr<FetchedResultsController>;

} // namespace platform
