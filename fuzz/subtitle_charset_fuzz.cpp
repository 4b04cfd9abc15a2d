// Detects the character set of arbitrary bytes and converts them to UTF-8
// as a subtitle load does; the converted copy must never be larger than the
// four times the input the conversion is given room for.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "player/engine/elm_sub/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char path[] = "/tmp/lumo_charset_fuzz_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t w = write(fd, data + done, size - done);
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    close(fd);
    char out[1024];
    std::snprintf(out, sizeof out, "%s.utf8", path);
    if (file_any_format_to_utf8(path, out) == 1 && std::strcmp(out, path) != 0) {
        struct stat st {};
        if (stat(out, &st) != 0 || static_cast<size_t>(st.st_size) > size * 4)
            std::abort();
    }
    unlink(out);
    unlink(path);
    return 0;
}
