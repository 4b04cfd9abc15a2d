// A logic object written as a platform object that keeps a list of
// observers and notifies them by selector. The list holds its observers
// weakly: an observer that went away without removing itself is skipped.
#pragma once

#include <memory>
#include <vector>

#include "platform/foundation/object.h"

// One entry of a module's observer list: a non-retaining reference to the
// observer. Two wrappers are equal exactly when the other is of this class
// itself (not a subclass) and both name the same object address.
class CVModuleObserver : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVModuleObserver)
public:
    const platform::WeakObjectPtr &obj() const { return obj_; }
    void setObj(const platform::ObjectPtr &o);
    const platform::Object *address() const { return address_; }
    bool isEqual(const platform::Object &other) const;

private:
    platform::WeakObjectPtr obj_;
    const platform::Object *address_ = nullptr;
};

class CVModuleBase : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVModuleBase)
public:
    CVModuleBase();

    // Appends the object unless it is listed already.
    void addObserver(const platform::ObjectPtr &observer);
    // At the first entry that holds the object, removes every entry equal to
    // it; an object never added changes nothing.
    void removeObserver(const platform::Object *observer);
    // notifyObservers(sel, module itself).
    void notifyObservers(platform::Selector sel);
    // Performs sel with arg on each observer, in order, that is still alive
    // and responds to it. Walks a fresh list, so an observer may change the
    // list while it is notified; the change applies to later notifications.
    void notifyObservers(platform::Selector sel, const platform::Value &arg);
    // A new list of the observed objects still alive, in list order.
    std::vector<platform::ObjectPtr> observers() const;

private:
    std::vector<std::shared_ptr<CVModuleObserver>> obervers;
};
