// Value: the immutable value that travels to and from selector methods and
// through the run loop, notifications and user defaults. Numbers keep their
// kind (boolean, integer, floating); texts are UTF-8; containers hold values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class Object;
using ObjectPtr = std::shared_ptr<Object>;

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Bytes = std::vector<uint8_t>;

class Value {
public:
    enum class Type { Nil, Bool, Int, Double, String, Bytes, Array, Dictionary, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<int64_t>(i)) {}
    Value(long i) : v_(static_cast<int64_t>(i)) {}
    Value(long long i) : v_(static_cast<int64_t>(i)) {}
    Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
    Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(float d) : v_(static_cast<double>(d)) {}
    Value(const char *s);
    Value(std::string s) : v_(std::make_shared<const std::string>(std::move(s))) {}
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(platform::Bytes b) : v_(std::make_shared<const platform::Bytes>(std::move(b))) {}
    Value(platform::Array a) : v_(std::make_shared<const platform::Array>(std::move(a))) {}
    Value(platform::Dictionary d) : v_(std::make_shared<const platform::Dictionary>(std::move(d))) {}
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Value(std::shared_ptr<T> o) {
        if (o) v_ = ObjectPtr(std::move(o));
    }

    // A byte buffer holding a copy of n bytes at p.
    static Value bytes(const void *p, size_t n);

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNil() const { return type() == Type::Nil; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInt() const { return type() == Type::Int; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return isBool() || isInt() || isDouble(); }
    bool isString() const { return type() == Type::String; }
    bool isBytes() const { return type() == Type::Bytes; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isObject() const { return type() == Type::Object; }
    explicit operator bool() const { return !isNil(); }

    // Number readers convert between the number kinds; other kinds give 0.
    // A floating number beyond the 64-bit range (or not a number at all)
    // has no integer value: it reads as another kind does.
    bool boolValue() const;
    int64_t intValue() const;
    double doubleValue() const;
    // The integer value (a floating number's fraction dropped); nothing for
    // other kinds and for floating numbers without an integer value.
    std::optional<int64_t> integerValue() const;

    // Container and text readers give an empty shared instance for other kinds.
    const std::string &stringValue() const;
    const platform::Bytes &bytesValue() const;
    const platform::Array &arrayValue() const;
    const platform::Dictionary &dictionaryValue() const;
    ObjectPtr objectValue() const;
    template <class T> std::shared_ptr<T> objectAs() const { return std::dynamic_pointer_cast<T>(objectValue()); }

    size_t count() const;                       // elements of an array or dictionary, bytes, text length
    Value at(size_t i) const;                   // nil when out of range or not an array
    Value operator[](const std::string &key) const; // nil when absent or not a dictionary

    // Equality as values: same kind and equal contents; objects by identity.
    bool operator==(const Value &o) const;
    bool operator!=(const Value &o) const { return !(*this == o); }

    // A printable description, e.g. (1, "a", {k = 2.5}).
    std::string description() const;

private:
    std::variant<std::monostate, bool, int64_t, double, std::shared_ptr<const std::string>,
                 std::shared_ptr<const platform::Bytes>, std::shared_ptr<const platform::Array>,
                 std::shared_ptr<const platform::Dictionary>, ObjectPtr>
        v_;
};

} // namespace platform
