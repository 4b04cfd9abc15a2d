// Predicates and fetch requests.
//
// A predicate is made from a format and its arguments, in the one form the
// application uses: comparisons "key == %@" and "key == %d" joined by AND
// ("movieID == %@ AND location == %d"), with any spacing around the parts
// and a trailing blank allowed. %d takes an integer (or boolean) argument,
// %@ any value, nil included. Anything else is refused when the predicate is
// made, with an error (kStoreErrorInvalidPredicate).
//
// Matching: the argument is first converted to the attribute's kind exactly
// as a value set on that attribute would be (a number to its decimal text
// for a text attribute; a whole decimal text, or an integral number, to a
// number for a number attribute). Numbers then compare by numeric value
// across integer, boolean and floating kinds (upload == NO matches 0), texts
// compare exactly, and a nil argument matches a nil attribute only. An
// argument that cannot be converted matches nothing.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform {

class Predicate {
public:
    struct Comparison {
        std::string key;
        Value argument;
    };

    // nullptr (and *error) when the format is outside the grammar or the
    // arguments do not fit its placeholders.
    static std::shared_ptr<const Predicate> withFormat(std::string_view format, std::initializer_list<Value> args,
                                                       ErrorPtr *error = nullptr);
    static std::shared_ptr<const Predicate> withFormat(std::string_view format, const std::vector<Value> &args,
                                                       ErrorPtr *error = nullptr);

    const std::vector<Comparison> &comparisons() const { return comparisons_; }
    const std::string &format() const { return format_; }
    std::string description() const; // key == value AND ...

private:
    std::string format_;
    std::vector<Comparison> comparisons_;
};

using PredicatePtr = std::shared_ptr<const Predicate>;

struct SortDescriptor {
    std::string key;
    bool ascending = true;
};

struct FetchRequest {
    explicit FetchRequest(std::string entity = {}) : entityName(std::move(entity)) {}
    std::string entityName;              // sub-entities are included
    PredicatePtr predicate;              // null matches every object
    std::vector<SortDescriptor> sortDescriptors; // nil sorts before any value
    size_t fetchLimit = 0;               // 0: no limit
    size_t fetchBatchSize = 0;           // accepted; results are whole either way
    bool includesPropertyValues = true;  // accepted; values are always read
};

} // namespace platform
