// Feeds arbitrary bytes to the gzip member decoder, whole and split at an
// input-chosen point (both must agree), and checks that encoding the input
// and decoding it again gives the input back.
#include "common/interface/os_gzip.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kOutputLimit = 16u << 20;  // stop decompression bombs early

int32_t decode(const uint8_t *data, size_t size, size_t split, std::vector<uint8_t> *out)
{
    GzMemberDecoder decoder([out](const uint8_t *d, size_t n) -> int32_t {
        if (out->size() + n > kOutputLimit)
            return 1;
        out->insert(out->end(), d, d + n);
        return 0;
    });
    int32_t rc = decoder.feed(data, split);
    if (rc == 0)
        rc = decoder.feed(data + split, size - split);
    return rc == 0 ? decoder.finish() : rc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> whole, split;
    const int32_t rc_whole = decode(data, size, size, &whole);
    const size_t at = size == 0 ? 0 : data[0] % size;
    const int32_t rc_split = decode(data, size, at, &split);
    if (rc_whole != rc_split || (rc_whole == 0 && whole != split))
        std::abort();

    if (size <= (1u << 16)) {
        std::vector<uint8_t> gz(size + MW_GZ_OVERHEAD + 64);
        uint32_t len = 0;
        if (mw_gz_encode_buffer(data, static_cast<uint32_t>(size), gz.data(), static_cast<uint32_t>(gz.size()), &len) == 0) {
            std::vector<uint8_t> back;
            if (decode(gz.data(), len, len / 2, &back) != 0 || back.size() != size ||
                (size != 0 && std::memcmp(back.data(), data, size) != 0))
                std::abort();
        }
    }
    return 0;
}
