// A fuzz input written to a temporary file, for targets whose parser reads
// a path; the file is removed when the object goes.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

class FuzzTempFile {
public:
    FuzzTempFile(const uint8_t *data, size_t size)
    {
        char tmpl[] = "/tmp/lumo_fuzz_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0)
            return;
        size_t done = 0;
        while (done < size) {
            const ssize_t w = write(fd, data + done, size - done);
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        close(fd);
        path_ = tmpl;
    }
    ~FuzzTempFile()
    {
        if (!path_.empty())
            unlink(path_.c_str());
    }
    FuzzTempFile(const FuzzTempFile &) = delete;
    FuzzTempFile &operator=(const FuzzTempFile &) = delete;
    bool ok() const { return !path_.empty(); }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};
