// Integers kept in the platform's arrays as boxed numbers: the index list of
// the horizontal table. Two elements are equal when their values are
// (Value equality), so a boxed 3 matches a boxed 3 wherever it came from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/foundation/value.h"

// The integer value of the element at a position (the position must exist).
int64_t intAtIndex(const platform::Array &array, size_t index);
// Whether an element equal to the boxed integer is present.
bool containsInt(const platform::Array &array, int64_t value);
// The position of the first equal element, or platform::kNotFound.
size_t indexOfInt(const platform::Array &array, int64_t value);
// Appends the boxed integer.
void addInt(platform::Array &array, int64_t value);
// Removes every element equal to the boxed integer.
void removeInt(platform::Array &array, int64_t value);
// Replaces the element at a position (which must exist) with the boxed integer.
void replaceInt_atIndex(platform::Array &array, int64_t value, size_t index);
