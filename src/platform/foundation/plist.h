// XML property lists (format version 1.0): values of the foundation
// (dictionaries, arrays, texts, integers, reals, booleans, data) and dates
// written as XML and read back, and whole files read and replaced atomically.
#pragma once

#include <string>

#include "platform/foundation/date.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

namespace platform {

// A date inside a property list: values have no date kind, so a date
// travels as this object.
class DateObject : public Object {
    PLATFORM_DECLARE_CLASS(DateObject)
public:
    explicit DateObject(Date d = Date()) : date(d) {}
    static Value make(Date d) { return Value(std::make_shared<DateObject>(d)); }
    Date date;
};

// Serialises a value as an XML property list. Fails (with a reason) for a
// nil value inside it or an object other than a date.
bool serializePropertyList(const Value &root, std::string &xml, std::string *error = nullptr);
// Parses an XML property list; false for anything that is not one.
bool parsePropertyList(const std::string &xml, Value &out);

// The file's root dictionary; a missing, unreadable or damaged file, or one
// whose root is not a dictionary, reads as an empty dictionary.
Dictionary readPropertyListDictionary(const std::string &path);
// Writes data to path through a temporary file renamed over it.
bool writeFileAtomically(const std::string &path, const std::string &data);

} // namespace platform
