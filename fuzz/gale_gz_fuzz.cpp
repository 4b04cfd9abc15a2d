// Writes the input to a file and inflates it with the data pump's gzip file
// reader: its header parser must stay inside the bytes it is given, and a
// file it accepts must inflate to what the runtime's own gzip decoder makes
// of the same member.
#include "common/interface/os_gzip.h"
#include "framework/gale_gz/gale_gz.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Header parsing of an exactly sized copy: a read past it is caught.
    std::vector<unsigned char> head(data, data + std::min<size_t>(size, 4096));
    const int header = check_header(head.data(), static_cast<int>(head.size()));
    if (header > static_cast<int>(head.size()))
        std::abort();

    // One scratch folder per process, removed at its end.
    static const struct Scratch {
        std::string dir;
        Scratch()
        {
            char pattern[] = "/tmp/gale_gz_fuzz_XXXXXX";
            const char *made = mkdtemp(pattern);
            dir = made ? made : "/tmp";
        }
        ~Scratch() { rmdir(dir.c_str()); }
    } scratch;
    const std::string src = scratch.dir + "/in.gz";
    const std::string dst = scratch.dir + "/out";
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    const int rc = mw_uncompress_file(src.c_str(), dst.c_str());
    if (rc != 0 && rc != -1 && rc != -3 && rc != -4)
        std::abort();

    // A member with the usual magic and method that the reader accepted is
    // the runtime decoder's member too.
    if (rc == 0 && size >= 3 && data[0] == 0x1f && data[1] == 0x8b && data[2] == 8) {
        std::vector<uint8_t> expected;
        GzMemberDecoder decoder([&](const uint8_t *d, size_t n) -> int32_t {
            expected.insert(expected.end(), d, d + n);
            return 0;
        });
        decoder.feed(data, size);
        std::ifstream in(dst, std::ios::binary);
        const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (decoder.finish() == 0 && got != expected)
            std::abort();
    }
    std::remove(src.c_str());
    std::remove(dst.c_str());
    return 0;
}
