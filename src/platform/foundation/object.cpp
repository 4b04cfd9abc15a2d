/*
 * Answers questions about objects by name at run time: which method a selector runs, which class a
 * name stands for, and who is told when a key changes. Selector names are interned in one
 * process-wide set, so class tables hash and compare them by address. Lookups in a Class climb the
 * superclass chain, locking one class at a time, and the nearest entry wins. The class registry
 * and the observations each sit in a table with its own mutex. Methods, factories and observer
 * callbacks run after the table's lock is released, so they may call back in here.
 */
#include "platform/foundation/object.h"

#include <cstdio>
#include <unordered_set>

namespace platform {

namespace {
// Interned selector names live for the whole process; node-based storage
// keeps their addresses stable.
struct SelectorTable {
    std::mutex mutex;
    std::unordered_set<std::string> names;
};
SelectorTable &selectorTable() {
    static SelectorTable *table = new SelectorTable; // never destroyed: selectors may be used at exit
    return *table;
}
} // namespace

Selector::Selector(std::string_view name) {
    if (name.empty()) return;
    SelectorTable &t = selectorTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    // emplace gives the existing element when the name is already there, so two selectors made
    // from the same text hold the same address and compare equal.
    name_ = &*t.names.emplace(name).first;
}

const std::string &Selector::name() const {
    // A static string, because the null selector must also return a reference that outlives the
    // call.
    static const std::string empty;
    return name_ ? *name_ : empty;
}

bool Class::isSubclassOf(const Class &other) const {
    // Classes are compared by address, so two Class objects with the same name are still different
    // classes.
    for (const Class *c = this; c; c = c->super_)
        if (c == &other) return true;
    return false;
}

void Class::addMethod(Selector sel, Method m) {
    if (!sel || !m.fn) return;
    std::unique_lock lock(mutex_);
    // Replacing swaps the shared pointer and leaves the old Method untouched, so a perform already
    // running it finishes with the old one.
    methods_[sel] = std::make_shared<const Method>(std::move(m));
}

std::shared_ptr<const Method> Class::findMethod(Selector sel) const {
    if (!sel) return nullptr;
    for (const Class *c = this; c; c = c->super_) {
        // The lock covers one level and is released before the next superclass is tried, so no two
        // class locks are held together.
        std::shared_lock lock(c->mutex_);
        auto it = c->methods_.find(sel);
        if (it != c->methods_.end()) return it->second;
    }
    return nullptr;
}

void Class::declare(std::string_view sel) {
    Selector s(sel);
    if (!s) return;
    std::unique_lock lock(mutex_);
    declared_.insert(s);
}

bool Class::declares(Selector sel) const {
    if (!sel) return false;
    for (const Class *c = this; c; c = c->super_) {
        std::shared_lock lock(c->mutex_);
        if (c->declared_.count(sel)) return true;
    }
    return false;
}

void Class::addOutlet(std::string_view name, OutletSetter setter) {
    std::unique_lock lock(mutex_);
    outlets_[std::string(name)] = std::make_shared<const OutletSetter>(std::move(setter));
}

std::shared_ptr<const Class::OutletSetter> Class::findOutlet(std::string_view name) const {
    const std::string key(name);
    for (const Class *c = this; c; c = c->super_) {
        std::shared_lock lock(c->mutex_);
        auto it = c->outlets_.find(key);
        if (it != c->outlets_.end()) return it->second;
    }
    return nullptr;
}

void Class::declareConformance(std::string_view protocol) {
    std::unique_lock lock(mutex_);
    protocols_.emplace(protocol);
}

bool Class::conformsTo(std::string_view protocol) const {
    const std::string key(protocol);
    for (const Class *c = this; c; c = c->super_) {
        std::shared_lock lock(c->mutex_);
        if (c->protocols_.count(key)) return true;
    }
    return false;
}

namespace {
struct ClassRegistry {
    std::mutex mutex;
    // Holds a bare pointer to the class, so a class must outlive its entry or be unregistered
    // first.
    std::unordered_map<std::string, std::pair<const Class *, Class::Factory>> byName;
};
ClassRegistry &classRegistry() {
    static ClassRegistry *r = new ClassRegistry; // looked up until the process ends
    return *r;
}
} // namespace

void Class::registerClass(const Class &cls, Factory factory) {
    ClassRegistry &r = classRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A second class under the same name replaces the first, whose create() then gives nullptr.
    r.byName[cls.name()] = {&cls, std::move(factory)};
}

void Class::unregisterClass(std::string_view name) {
    ClassRegistry &r = classRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.byName.erase(std::string(name));
}

const Class *Class::named(std::string_view name) {
    ClassRegistry &r = classRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.byName.find(std::string(name));
    return it == r.byName.end() ? nullptr : it->second.first;
}

std::shared_ptr<Object> Class::create() const {
    // The factory is copied out and called after the block ends: std::mutex is not recursive, so a
    // factory that used the registry under the lock would deadlock.
    Factory f;
    {
        ClassRegistry &r = classRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.byName.find(name_);
        // The entry must be for this very class, not merely for one of the same name.
        if (it == r.byName.end() || it->second.first != this) return nullptr;
        f = it->second.second;
    }
    return f ? f() : nullptr;
}

Class &Object::staticClass() {
    static Class cls("NSObject", nullptr);
    return cls;
}

bool Object::respondsTo(Selector sel) const {
    const Class &c = objClass();
    return c.findMethod(sel) != nullptr || c.declares(sel);
}

bool Object::methodReturnsValue(Selector sel) const {
    auto m = objClass().findMethod(sel);
    return m && m->returnsValue;
}

Value Object::perform(Selector sel, const Value &arg) {
    auto m = objClass().findMethod(sel);
    if (!m) return Value();
    // m keeps the Method alive through the call, even if the action replaces its own entry in the
    // table.
    Value r = m->fn(*this, arg);
    return m->returnsValue ? r : Value();
}

std::string Object::description() const {
    char buf[64];
    // The buffer takes only the address part; the class name is joined as a std::string, so a long
    // one is not cut.
    std::snprintf(buf, sizeof buf, ": %p>", static_cast<const void *>(this));
    return "<" + objClass().name() + buf;
}

} // namespace platform

// ---- key-value observation ----------------------------------------------
// Observations live in one side table keyed by the observed object, so that
// objects nobody observes carry only a flag.

namespace platform {
namespace {
struct Observation {
    std::weak_ptr<Object> observer;
    // Kept beside the weak reference for comparison only, so removal by address still works once
    // the observer has expired.
    const Object *observerAddress;
    std::string keyPath;
    std::shared_ptr<Object::KeyObserver> fn;
};
struct ObservationTable {
    std::mutex mutex;
    std::unordered_map<const Object *, std::vector<Observation>> byObject;
};
ObservationTable &observations() {
    static ObservationTable *t = new ObservationTable;
    return *t;
}
} // namespace

Object::~Object() {
    if (!observed_) return;
    ObservationTable &t = observations();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The key is a plain address, which a later object may be given; an entry left behind would
    // pass to that object.
    t.byObject.erase(this);
}

void Object::addObserver(const std::shared_ptr<Object> &observer, const std::string &keyPath, KeyObserver fn) {
    if (!observer || keyPath.empty() || !fn) return;
    ObservationTable &t = observations();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Duplicates are kept: adding the same observer and key path twice gives two calls per change,
    // and one removeObserver takes both away.
    t.byObject[this].push_back(
        {observer, observer.get(), keyPath, std::make_shared<KeyObserver>(std::move(fn))});
    // Nothing here sets the flag back, so after the last removal the object still takes the slower
    // path through the table.
    observed_ = true;
}

void Object::removeObserver(const Object *observer) {
    if (!observed_) return;
    ObservationTable &t = observations();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byObject.find(this);
    if (it == t.byObject.end()) return;
    std::erase_if(it->second, [&](const Observation &o) { return o.observerAddress == observer; });
}

void Object::removeObserver(const Object *observer, const std::string &keyPath) {
    if (!observed_) return;
    ObservationTable &t = observations();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byObject.find(this);
    if (it == t.byObject.end()) return;
    std::erase_if(it->second,
                  [&](const Observation &o) { return o.observerAddress == observer && o.keyPath == keyPath; });
}

// Counts expired observers too, until the next didChangeValueForKey drops them.
size_t Object::observerCount() const {
    if (!observed_) return 0;
    ObservationTable &t = observations();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byObject.find(this);
    return it == t.byObject.end() ? 0 : it->second.size();
}

void Object::didChangeValueForKey(const std::string &keyPath, const Value &newValue) {
    if (!observed_) return;
    // Declared outside the locked block so that the held observers are released after the lock: if
    // one dies here, its destructor may take the same mutex.
    std::vector<std::pair<std::shared_ptr<Object>, std::shared_ptr<KeyObserver>>> calls;
    {
        ObservationTable &t = observations();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.byObject.find(this);
        if (it == t.byObject.end()) return;
        // Observers that have gone are dropped here.
        std::erase_if(it->second, [](const Observation &o) { return o.observer.expired(); });
        // This is a snapshot in order of registration; observations added by a callback are first
        // called at the next change.
        for (const Observation &o : it->second)
            if (o.keyPath == keyPath)
                if (auto held = o.observer.lock()) calls.emplace_back(std::move(held), o.fn);
    }
    // Observers are held for their call and run outside the lock, so they may
    // add or remove observations.
    for (auto &[observer, fn] : calls) (*fn)(keyPath, newValue);
}

} // namespace platform
