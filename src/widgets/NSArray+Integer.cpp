/*
 * Boxes plain integers as Value so that arrays of numbers can be searched and changed by integer.
 * containsInt rests on indexOfInt, so both use the same comparison.
 */
#include "widgets/NSArray+Integer.h"

#include <algorithm>

#include "platform/foundation/strings.h"

int64_t intAtIndex(const platform::Array &array, size_t index) { return array.at(index).intValue(); }

bool containsInt(const platform::Array &array, int64_t value) {
    return indexOfInt(array, value) != platform::kNotFound;
}

size_t indexOfInt(const platform::Array &array, int64_t value) {
    const platform::Value boxed(value);
    for (size_t i = 0; i < array.size(); ++i)
        if (array[i] == boxed) return i;
    return platform::kNotFound;
}

void addInt(platform::Array &array, int64_t value) { array.emplace_back(value); }

void removeInt(platform::Array &array, int64_t value) {
    const platform::Value boxed(value);
    // std::remove moves the kept elements forward in order and erase cuts the tail: {3, 5, 3, 7}
    // without 3 becomes {5, 7}.
    array.erase(std::remove(array.begin(), array.end(), boxed), array.end());
}

void replaceInt_atIndex(platform::Array &array, int64_t value, size_t index) { array.at(index) = platform::Value(value); }
