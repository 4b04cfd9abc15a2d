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
    name_ = &*t.names.emplace(name).first;
}

const std::string &Selector::name() const {
    static const std::string empty;
    return name_ ? *name_ : empty;
}

bool Class::isSubclassOf(const Class &other) const {
    for (const Class *c = this; c; c = c->super_)
        if (c == &other) return true;
    return false;
}

void Class::addMethod(Selector sel, Method m) {
    if (!sel || !m.fn) return;
    std::unique_lock lock(mutex_);
    methods_[sel] = std::make_shared<const Method>(std::move(m));
}

std::shared_ptr<const Method> Class::findMethod(Selector sel) const {
    if (!sel) return nullptr;
    for (const Class *c = this; c; c = c->super_) {
        std::shared_lock lock(c->mutex_);
        auto it = c->methods_.find(sel);
        if (it != c->methods_.end()) return it->second;
    }
    return nullptr;
}

Class &Object::staticClass() {
    static Class cls("NSObject", nullptr);
    return cls;
}

bool Object::respondsTo(Selector sel) const { return objClass().findMethod(sel) != nullptr; }

bool Object::methodReturnsValue(Selector sel) const {
    auto m = objClass().findMethod(sel);
    return m && m->returnsValue;
}

Value Object::perform(Selector sel, const Value &arg) {
    auto m = objClass().findMethod(sel);
    if (!m) return Value();
    Value r = m->fn(*this, arg);
    return m->returnsValue ? r : Value();
}

std::string Object::description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, ": %p>", static_cast<const void *>(this));
    return "<" + objClass().name() + buf;
}

} // namespace platform
