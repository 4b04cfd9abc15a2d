/*
 * Guards array reads and appends with a check up front; a negative index, converted to size_t,
 * becomes huge and so reads as nil.
 */
#include "service/Basic/NSArray+Utilities.h"

#include "service/Basic/LMDebug.h"

bool isArrayWithObject(const platform::Value &object) { return object.isArray() && object.count() > 0; }

platform::Value objectInSafetyAtIndex(const platform::Array &array, size_t index) {
    return index < array.size() ? array[index] : platform::Value();
}

void addSafetyObject(platform::Array &array, const platform::Value &object) {
    LM_DEBUG_LINE();
    if (!object.isNil()) array.push_back(object);
}
