// The fuzz targets' assertions: a broken invariant aborts the run, which the
// fuzzer and the corpus run both report as a crash.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

// A fixed-size text field holds its terminating zero.
inline void check_terminated(const char *field, size_t size)
{
    check(std::memchr(field, '\0', size) != nullptr);
}
