// Writing a whole block to a file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

// Writes `len` bytes of `data` to `fd`, retrying short and interrupted
// writes. False on an error (errno tells which).
inline bool mw_write_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}
