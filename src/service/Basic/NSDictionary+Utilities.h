// Safe reading of loosely typed dictionaries (answers of the service, user
// information): every getter goes through objectNotNullForKey, so a missing
// key and a stored null read alike (the platform's null object is an entry
// holding nil here, as the JSON and property-list readers leave it), and a
// value of another kind reads as nil, 0 or false instead of failing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/value.h"

// True when the object is a dictionary with at least one entry.
bool isDictionaryWithObject(const platform::Value &object);
// The stored value; nil when the key is absent or holds null.
platform::Value objectNotNullForKey(const platform::Dictionary &d, const std::string &key);
// The stored non-null value, else the default.
platform::Value objectForKey(const platform::Dictionary &d, const std::string &key, const platform::Value &defaultValue);
// True when the key is among the keys (also when it holds null).
bool contains(const platform::Dictionary &d, const std::string &key);
// The text of the stored value: a text as it is, a number's decimal text;
// nil when absent, null, or a value that has no text form (a list, a
// dictionary, bytes, an object).
platform::Value stringForKey(const platform::Dictionary &d, const std::string &key);
// The stored value when it is of that kind, else nil.
platform::Value arrayForKey(const platform::Dictionary &d, const std::string &key);
platform::Value dictionaryForKey(const platform::Dictionary &d, const std::string &key);
platform::Value dataForKey(const platform::Dictionary &d, const std::string &key);
platform::Value numberForKey(const platform::Dictionary &d, const std::string &key);
// The value of the number numberForKey answers; 0 or false otherwise (so a
// digit stored as text reads 0).
int64_t integerForKey(const platform::Dictionary &d, const std::string &key);
float floatForKey(const platform::Dictionary &d, const std::string &key);
double doubleForKey(const platform::Dictionary &d, const std::string &key);
bool boolForKey(const platform::Dictionary &d, const std::string &key);
// Store a number under the key (a mutable dictionary).
void setInteger(platform::Dictionary &d, int64_t value, const std::string &key);
void setFloat(platform::Dictionary &d, float value, const std::string &key);
void setDouble(platform::Dictionary &d, double value, const std::string &key);
void setBool(platform::Dictionary &d, bool value, const std::string &key);
