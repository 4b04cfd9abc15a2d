// Detects the character set of arbitrary bytes and converts them to UTF-8
// as a subtitle load does; the converted copy must never be larger than the
// four times the input the conversion is given room for.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_temp_file.h"
#include "player/engine/elm_sub/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzTempFile file(data, size);
    if (!file.ok())
        return 0;
    const char *path = file.path();
    char out[1024];
    std::snprintf(out, sizeof out, "%s.utf8", path);
    if (file_any_format_to_utf8(path, out) == 1 && std::strcmp(out, path) != 0) {
        struct stat st {};
        if (stat(out, &st) != 0 || static_cast<size_t>(st.st_size) > size * 4)
            std::abort();
    }
    unlink(out);
    return 0;
}
