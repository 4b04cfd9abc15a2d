// Objects and selectors. A selector is an interned method name compared as an
// exact text ("rspChannelMovieList:"). A Class keeps a table of methods keyed
// by selector, so that an object answers "responds to" and "perform with one
// argument" by name; categories add methods to a class through explicit
// registration functions called at start-up.
//
// Objects are reference counted with std::shared_ptr; a non-retaining
// reference is a std::weak_ptr, and identity is the object's address.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/foundation/value.h"

namespace platform {

class Selector {
public:
    Selector() = default;                 // the null selector
    explicit Selector(std::string_view name); // interns the name; an empty name gives null
    static Selector fromName(std::string_view name) { return Selector(name); }

    bool isNull() const { return name_ == nullptr; }
    explicit operator bool() const { return name_ != nullptr; }
    const std::string &name() const;      // empty text for the null selector
    bool operator==(const Selector &o) const { return name_ == o.name_; }
    bool operator!=(const Selector &o) const { return name_ != o.name_; }
    size_t hash() const { return std::hash<const void *>()(name_); }

private:
    const std::string *name_ = nullptr;
};

struct SelectorHash {
    size_t operator()(const Selector &s) const { return s.hash(); }
};

class Object;

// One entry of a class's method table. A method takes at most one argument;
// returnsValue tells whether its result counts (methods that return nothing
// give nil).
struct Method {
    std::function<Value(Object &, const Value &)> fn;
    bool returnsValue = false;
};

class Class {
public:
    Class(std::string name, const Class *super) : name_(std::move(name)), super_(super) {}
    Class(const Class &) = delete;
    Class &operator=(const Class &) = delete;

    const std::string &name() const { return name_; }
    const Class *superclass() const { return super_; }
    bool isSubclassOf(const Class &other) const; // true for the class itself

    // Adds or replaces the method for sel.
    void addMethod(Selector sel, Method m);

    // Typed registration: a member function taking one Value (or none),
    // returning Value (a value-returning method) or void.
    template <class T> void add(std::string_view sel, Value (T::*f)(const Value &)) {
        addMethod(Selector(sel), {[f](Object &o, const Value &a) { return (static_cast<T &>(o).*f)(a); }, true});
    }
    template <class T> void add(std::string_view sel, void (T::*f)(const Value &)) {
        addMethod(Selector(sel), {[f](Object &o, const Value &a) { (static_cast<T &>(o).*f)(a); return Value(); }, false});
    }
    template <class T> void add(std::string_view sel, Value (T::*f)()) {
        addMethod(Selector(sel), {[f](Object &o, const Value &) { return (static_cast<T &>(o).*f)(); }, true});
    }
    template <class T> void add(std::string_view sel, void (T::*f)()) {
        addMethod(Selector(sel), {[f](Object &o, const Value &) { (static_cast<T &>(o).*f)(); return Value(); }, false});
    }

    // The method for sel in this class or its nearest superclass, or nullptr.
    // The returned copy stays usable while the table changes.
    std::shared_ptr<const Method> findMethod(Selector sel) const;

private:
    std::string name_;
    const Class *super_;
    mutable std::shared_mutex mutex_;
    std::unordered_map<Selector, std::shared_ptr<const Method>, SelectorHash> methods_;
};

// Declares the class object of an Object subclass; pair with
// PLATFORM_DEFINE_CLASS in one source file.
#define PLATFORM_DECLARE_CLASS(Name)                                                   \
public:                                                                                \
    static ::platform::Class &staticClass();                                           \
    const ::platform::Class &objClass() const override { return Name::staticClass(); } \
                                                                                       \
private:

#define PLATFORM_DEFINE_CLASS(Name, Super)                     \
    ::platform::Class &Name::staticClass() {                   \
        static ::platform::Class cls(#Name, &Super::staticClass()); \
        return cls;                                            \
    }

class Object : public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    virtual ~Object() = default;

    static Class &staticClass(); // the root class "NSObject"
    virtual const Class &objClass() const { return staticClass(); }

    bool isKindOf(const Class &cls) const { return objClass().isSubclassOf(cls); }
    bool isMemberOf(const Class &cls) const { return &objClass() == &cls; }

    bool respondsTo(Selector sel) const;
    // Whether sel's method returns a value; false when there is no method.
    bool methodReturnsValue(Selector sel) const;
    // Runs sel's method with arg; nil when there is no method or it returns nothing.
    Value perform(Selector sel, const Value &arg = Value());

    virtual std::string description() const;
};

using WeakObjectPtr = std::weak_ptr<Object>;

// Same object by address, whether alive or not (owner identity).
inline bool sameObject(const WeakObjectPtr &a, const WeakObjectPtr &b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace platform
