// Safe reading and filling of arrays (the platform's array categories of
// this application): nil instead of a failure for a missing element, nothing
// appended for nil.
#pragma once

#include <cstddef>

#include "platform/foundation/value.h"

// NSArray(Utilities)
// True when the object is an array with at least one element.
bool isArrayWithObject(const platform::Value &object);
// The element at the index; nil when the index is not below the count.
platform::Value objectInSafetyAtIndex(const platform::Array &array, size_t index);

// NSMutableArray(Utilities)
// Prints the debug line; appends the object unless it is nil.
void addSafetyObject(platform::Array &array, const platform::Value &object);
