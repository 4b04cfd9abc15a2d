// The fuzz targets of the corpus program: each target's name (its file's) and
// its entry point.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzTarget {
    const char *name;
    int (*test_one_input)(const uint8_t *data, size_t size);
};

// Ends with an entry whose name is null.
extern const FuzzTarget kFuzzTargets[];
