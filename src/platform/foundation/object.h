// Objects and selectors. A selector is an interned method name compared as an
// exact text ("rspChannelMovieList:"). A Class keeps a table of methods keyed
// by selector, so that an object answers "responds to" and "perform with one
// argument" by name; categories add methods to a class through explicit
// registration functions called at start-up.
//
// Objects are reference counted with std::shared_ptr; a non-retaining
// reference is a std::weak_ptr, and identity is the object's address.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
class LayoutNode;

// One entry of a class's method table. A method takes at most one argument;
// returnsValue tells whether its result counts (methods that return nothing
// give nil).
struct Method {
    std::function<Value(Object &, const Value &)> fn;
    bool returnsValue = false;
};

class Class {
public:
    // name is the platform's name of the class ("UIView", "NSObject"); the
    // C++ type may be called otherwise (platform::View).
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

    // Optional protocol methods are C++ virtuals with the platform's default
    // bodies; declare() marks one as implemented by this class (and its
    // subclasses), so that respondsTo answers yes for it.
    void declare(std::string_view sel);
    bool declares(Selector sel) const;

    // Declared protocol conformance, separate from responding to methods.
    void declareConformance(std::string_view protocol);
    bool conformsTo(std::string_view protocol) const;

    // Outlets: named references a layout file may connect to an instance of
    // this class (or a subclass). The setter answers false when the object
    // is of the wrong type for the member, which fails the load; with apply
    // false it only checks, so that a load can check every connection before
    // it makes any.
    using OutletSetter = std::function<bool(Object &self, const std::shared_ptr<Object> &value, bool apply)>;
    void addOutlet(std::string_view name, OutletSetter setter);
    // A member held strongly or weakly; the value must be a V (or nil).
    template <class T, class V> void outlet(std::string_view name, std::shared_ptr<V> T::*member) {
        addOutlet(name, [member](Object &o, const std::shared_ptr<Object> &v, bool apply) {
            auto typed = std::dynamic_pointer_cast<V>(v);
            if (v && !typed) return false;
            if (apply) static_cast<T &>(o).*member = std::move(typed);
            return true;
        });
    }
    template <class T, class V> void outlet(std::string_view name, std::weak_ptr<V> T::*member) {
        addOutlet(name, [member](Object &o, const std::shared_ptr<Object> &v, bool apply) {
            auto typed = std::dynamic_pointer_cast<V>(v);
            if (v && !typed) return false;
            if (apply) static_cast<T &>(o).*member = typed;
            return true;
        });
    }
    // The outlet's setter in this class or its nearest superclass, or nullptr.
    std::shared_ptr<const OutletSetter> findOutlet(std::string_view name) const;

    // The class registry by platform name. Each library's registration
    // function enters its classes at start-up; tests may enter fakes under
    // names this system lacks. A factory makes a fresh instance.
    using Factory = std::function<std::shared_ptr<Object>()>;
    static void registerClass(const Class &cls, Factory factory = nullptr);
    template <class T> static void registerClass() {
        registerClass(T::staticClass(), [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); });
    }
    static void unregisterClass(std::string_view name);
    static const Class *named(std::string_view name); // nullptr when no class has that name
    // A new instance made by the class's factory; nullptr without one.
    std::shared_ptr<Object> create() const;

private:
    std::string name_;
    const Class *super_;
    mutable std::shared_mutex mutex_;
    std::unordered_map<Selector, std::shared_ptr<const Method>, SelectorHash> methods_;
    std::unordered_set<Selector, SelectorHash> declared_;
    std::unordered_set<std::string> protocols_;
    std::unordered_map<std::string, std::shared_ptr<const OutletSetter>> outlets_;
};

// Declares the class object of an Object subclass; pair with
// PLATFORM_DEFINE_CLASS in one source file.
#define PLATFORM_DECLARE_CLASS(Name)                                                   \
public:                                                                                \
    static ::platform::Class &staticClass();                                           \
    const ::platform::Class &objClass() const override { return Name::staticClass(); } \
                                                                                       \
private:

#define PLATFORM_DEFINE_CLASS(Name, Super) PLATFORM_DEFINE_CLASS_NAMED(Name, #Name, Super)

// A class whose platform name differs from its C++ name
// (PLATFORM_DEFINE_CLASS_NAMED(View, "UIView", Object)).
#define PLATFORM_DEFINE_CLASS_NAMED(Name, PlatformName, Super)          \
    ::platform::Class &Name::staticClass() {                            \
        static ::platform::Class cls(PlatformName, &Super::staticClass()); \
        return cls;                                                     \
    }

class Object : public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    virtual ~Object();

    static Class &staticClass(); // the root class "NSObject"
    virtual const Class &objClass() const { return staticClass(); }

    bool isKindOf(const Class &cls) const { return objClass().isSubclassOf(cls); }
    bool isMemberOf(const Class &cls) const { return &objClass() == &cls; }
    bool conformsTo(std::string_view protocol) const { return objClass().conformsTo(protocol); }

    // A method in the class's table or a declared optional method. Virtual so
    // that a forwarding object can answer per instance.
    virtual bool respondsTo(Selector sel) const;
    // Whether sel's method returns a value; false when there is no method.
    bool methodReturnsValue(Selector sel) const;
    // Runs sel's method with arg; nil when there is no method or it returns nothing.
    Value perform(Selector sel, const Value &arg = Value());

    virtual std::string description() const;

    // Loading from a layout file: initWithCoder runs once an object made by
    // its class's factory has its frame, the file's properties and the
    // objects nested in it (subviews, a controller's view); then, when
    // every object of the file exists and is connected, awakeFromNib runs on
    // each in creation order.
    virtual void initWithCoder(const LayoutNode & /*node*/) {}
    virtual void awakeFromNib() {}

    // Key-value observation of the few keys the platform's classes announce:
    // fn runs synchronously inside the setter, on the setter's thread, with
    // the new value. The observer is held weakly; an observation ends with
    // removeObserver or when either object goes.
    using KeyObserver = std::function<void(const std::string &keyPath, const Value &newValue)>;
    void addObserver(const std::shared_ptr<Object> &observer, const std::string &keyPath, KeyObserver fn);
    void removeObserver(const Object *observer);                            // every key path
    void removeObserver(const Object *observer, const std::string &keyPath); // one key path
    size_t observerCount() const;

protected:
    // Called by setters of observed keys after the value changed.
    void didChangeValueForKey(const std::string &keyPath, const Value &newValue);

private:
    std::atomic<bool> observed_{false};
};

using WeakObjectPtr = std::weak_ptr<Object>;

// Enters the foundation's classes ("NSObject", "NSTimer") in the registry
// (once; later calls do nothing).
void registerFoundationClasses();

// Same object by address, whether alive or not (owner identity).
inline bool sameObject(const WeakObjectPtr &a, const WeakObjectPtr &b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// Asks an object that may be gone or may not implement an optional method:
// locks the weak reference, checks respondsTo(sel) and the interface Proto,
// and holds the object for the whole call (an object may be released inside
// its own call chain). Otherwise gives the fallback.
template <class Proto, class W, class R, class Fn>
R ask(const std::weak_ptr<W> &weak, Selector sel, R fallback, Fn &&fn) {
    std::shared_ptr<W> held = weak.lock();
    if (!held) return fallback;
    const Object *obj;
    if constexpr (std::is_base_of_v<Object, W>) obj = held.get();
    else obj = dynamic_cast<const Object *>(held.get());
    if (obj && !obj->respondsTo(sel)) return fallback;
    auto *p = dynamic_cast<Proto *>(held.get());
    if (!p) return fallback;
    return fn(*p);
}
// The form for methods without a result: true when the call was made.
template <class Proto, class W, class Fn>
bool tell(const std::weak_ptr<W> &weak, Selector sel, Fn &&fn) {
    return ask<Proto>(weak, sel, false, [&](Proto &p) {
        fn(p);
        return true;
    });
}

} // namespace platform
