/*
 * Reads and writes entries of loosely typed dictionaries without failing on missing or unexpected
 * ones. The getters start from one null-tolerant lookup and then filter by type; the scalar
 * getters add a further step by converting what the number getter returns, relying on nil
 * converting to 0 or false. The setters replace whatever the key held.
 */
#include "service/Basic/NSDictionary+Utilities.h"

#include "platform/foundation/strings.h"

using platform::Dictionary;
using platform::Value;

bool isDictionaryWithObject(const Value &object) { return object.isDictionary() && object.count() > 0; }

Value objectNotNullForKey(const Dictionary &d, const std::string &key) {
    // Uses find because the dictionary is const and a lookup must not create an entry.
    auto it = d.find(key);
    return it == d.end() ? Value() : it->second;
}

Value objectForKey(const Dictionary &d, const std::string &key, const Value &defaultValue) {
    Value v = objectNotNullForKey(d, key);
    // The default replaces a stored null as well as a missing key, but a stored 0, false or empty
    // text is kept.
    return v.isNil() ? defaultValue : v;
}

// Tests the key alone, so it can be true while objectNotNullForKey gives nil.
bool contains(const Dictionary &d, const std::string &key) { return d.count(key) > 0; }

Value stringForKey(const Dictionary &d, const std::string &key) {
    Value v = objectNotNullForKey(d, key);
    if (v.isString()) return v;
    if (v.isNumber()) return Value(platform::numberText(v));
    return Value();
}

namespace {
// The type must match exactly and nothing is converted; numbers are left to numberForKey, which
// asks isNumber instead of comparing one type.
Value ofKind(const Dictionary &d, const std::string &key, Value::Type type) {
    Value v = objectNotNullForKey(d, key);
    return v.type() == type ? v : Value();
}
} // namespace

Value arrayForKey(const Dictionary &d, const std::string &key) { return ofKind(d, key, Value::Type::Array); }
Value dictionaryForKey(const Dictionary &d, const std::string &key) { return ofKind(d, key, Value::Type::Dictionary); }
Value dataForKey(const Dictionary &d, const std::string &key) { return ofKind(d, key, Value::Type::Bytes); }

Value numberForKey(const Dictionary &d, const std::string &key) {
    Value v = objectNotNullForKey(d, key);
    return v.isNumber() ? v : Value();
}

int64_t integerForKey(const Dictionary &d, const std::string &key) { return numberForKey(d, key).intValue(); }
float floatForKey(const Dictionary &d, const std::string &key) {
    // Narrowing to float keeps about seven digits: a stored 16777217 reads as 16777216. Use
    // doubleForKey where that matters.
    return static_cast<float>(numberForKey(d, key).doubleValue());
}
double doubleForKey(const Dictionary &d, const std::string &key) { return numberForKey(d, key).doubleValue(); }
bool boolForKey(const Dictionary &d, const std::string &key) { return numberForKey(d, key).boolValue(); }

// The cast names one exact integer type, since int64_t is long on some platforms and long long on
// others.
void setInteger(Dictionary &d, int64_t value, const std::string &key) { d[key] = Value(static_cast<long long>(value)); }
void setFloat(Dictionary &d, float value, const std::string &key) { d[key] = Value(value); }
void setDouble(Dictionary &d, double value, const std::string &key) { d[key] = Value(value); }
void setBool(Dictionary &d, bool value, const std::string &key) { d[key] = Value(value); }
