// Reads arbitrary bytes as a text subtitle file (format detection, every
// reader, sorting, time fixing and merging), then looks entries up over the
// whole span, as the player's poll would.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_temp_file.h"
#include "player/engine/elm_sub/subreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzTempFile file(data, size);
    if (!file.ok())
        return 0;
    const char *path = file.path();
    sub_data *d = sub_read_file(path, 25.f);
    if (d == nullptr)
        return 0;
    if (d->sub_num <= 0)
        std::abort();
    for (int i = 0; i < d->sub_num; ++i) {
        const subtitle &s = d->subtitles[i];
        if (s.lines < 0 || s.lines > SUB_MAX_TEXT)
            std::abort();
        for (int l = 0; l < s.lines; ++l)
            if (s.text[l] == nullptr)
                std::abort();
    }
    const unsigned long last = d->subtitles[d->sub_num - 1].end;
    set_osd_subtitle(nullptr);
    for (unsigned long key = 0; key <= last + 10 && key < 2000000; key += 1 + last / 500)
        find_sub(d, key);
    set_osd_subtitle(nullptr);
    sub_free(d);
    return 0;
}
