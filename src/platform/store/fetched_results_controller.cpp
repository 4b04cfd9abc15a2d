/*
 * Runs a fetch request on a context, keeps the results as a flat list and grouped into sections,
 * and refreshes both after saves that concern the fetched entity. performFetch fills the lists;
 * contextDidSave calls it again and then tells the delegate. mutex_ guards the results and the
 * delegate, and it is not held while the context fetches or the delegate is called.
 */
#include "platform/store/fetched_results_controller.h"

#include "platform/foundation/strings.h"
#include "platform/store/coordinator.h"

namespace platform {

std::shared_ptr<FetchedResultsController> FetchedResultsController::create(FetchRequest request,
                                                                           ManagedObjectContextPtr context,
                                                                           std::optional<std::string> sectionNameKeyPath,
                                                                           std::optional<std::string>) {
    // The other methods use context_ without checking it, so a null context yields no controller.
    if (!context) return nullptr;
    return std::make_shared<FetchedResultsController>(std::move(request), std::move(context),
                                                      std::move(sectionNameKeyPath));
}

FetchedResultsController::FetchedResultsController(FetchRequest request, ManagedObjectContextPtr context,
                                                   std::optional<std::string> sectionNameKeyPath)
    : request_(std::move(request)), context_(std::move(context)), sectionKey_(std::move(sectionNameKeyPath)) {}

void FetchedResultsController::setDelegate(std::weak_ptr<FetchedResultsControllerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

bool FetchedResultsController::performFetch(ErrorPtr *error) {
    std::vector<ManagedObjectPtr> results;
    bool ok = true;
    context_->performAndWait([&] {
        ErrorPtr err;
        results = context_->executeFetch(request_, &err);
        // Failure is told by the error, not by the results: a fetch that finds nothing is a
        // success and replaces the old results with an empty list.
        if (err) {
            ok = false;
            setError(error, err);
        }
    });
    if (!ok) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        objects_ = std::move(results);
        rebuildSections();
        fetched_ = true;
    }
    // A controller made by create() follows its context from now on.
    if (auto self = weak_from_this().lock()) context_->addController(self);
    return true;
}

// Takes no lock itself; the caller must hold mutex_.
void FetchedResultsController::rebuildSections() {
    sections_.clear();
    const AttributeDescription *key = nullptr;
    if (sectionKey_) {
        auto coordinator = context_->persistentStoreCoordinator();
        const EntityDescription *entity =
            coordinator ? coordinator->managedObjectModel()->entity(request_.entityName) : nullptr;
        key = entity ? entity->attribute(*sectionKey_) : nullptr;
    }
    // Without a usable section key there is one unnamed section, even when it has no objects. With
    // a key, an empty result gives no sections at all.
    if (!key) {
        sections_.push_back({"", objects_});
        return;
    }
    for (const ManagedObjectPtr &o : objects_) {
        const Value v = o->value(key->name);
        const std::string name = v.isString() ? v.stringValue() : v.isNumber() ? numberText(v) : std::string();
        // Only neighbours are grouped: names in the order A, A, B, A give three sections, the last
        // again called A. The request should therefore sort by the section key first.
        if (sections_.empty() || sections_.back().name != name) sections_.push_back({name, {}});
        sections_.back().objects.push_back(o);
    }
}

std::vector<ManagedObjectPtr> FetchedResultsController::fetchedObjects() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return objects_;
}

std::vector<FetchedResultsSection> FetchedResultsController::sections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sections_;
}

ManagedObjectPtr FetchedResultsController::objectAtIndexPath(const IndexPath &indexPath) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index outside the sections or rows, negative ones included, gives null.
    if (indexPath.section < 0 || static_cast<size_t>(indexPath.section) >= sections_.size()) return nullptr;
    const auto &objects = sections_[static_cast<size_t>(indexPath.section)].objects;
    if (indexPath.row < 0 || static_cast<size_t>(indexPath.row) >= objects.size()) return nullptr;
    return objects[static_cast<size_t>(indexPath.row)];
}

void FetchedResultsController::contextDidSave(const std::vector<const EntityDescription *> &changedEntities) {
    auto coordinator = context_->persistentStoreCoordinator();
    const EntityDescription *entity =
        coordinator ? coordinator->managedObjectModel()->entity(request_.entityName) : nullptr;
    if (!entity) return;
    bool concerned = false;
    // One changed entity that is of the fetched entity's kind is enough; otherwise the results
    // stay untouched and the delegate hears nothing.
    for (const EntityDescription *e : changedEntities) concerned = concerned || e->isKindOfEntity(*entity);
    if (!concerned) return;
    // The results are fetched again first; a fetch that fails keeps the
    // results as they were.
    if (!performFetch(nullptr)) return;
    std::shared_ptr<FetchedResultsControllerDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delegate = delegate_.lock();
    }
    if (!delegate) return;
    // Called without the lock, so the delegate may call fetchedObjects or sections, which take it.
    // Both calls come after the results were replaced, so the first one already sees the new ones.
    delegate->controllerWillChangeContent(*this);
    delegate->controllerDidChangeContent(*this);
}

} // namespace platform
