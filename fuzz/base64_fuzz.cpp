// Fuzzes the Base64 and Base32 decoders with arbitrary text. Outputs are
// sized exactly so that the sanitizers catch any write past them; decoded
// Base64 must survive an encode / decode round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/common/base64.h"
#include "fuzz_check.h"

namespace {

// new[] gives a distinct non-null block even for 0 bytes, and the sanitizer
// flags any access past n.
std::unique_ptr<uint8_t[]> exact_bytes(size_t n)
{
    return std::unique_ptr<uint8_t[]>(new uint8_t[n]);
}

void fuzz_base64(const uint8_t *data, size_t size)
{
    // The first byte picks the output capacity; the rest is the text.
    uint32_t capacity = size > 0 ? uint32_t{data[0]} * 3 : 0;
    std::string text(reinterpret_cast<const char *>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);

    auto out = exact_bytes(capacity);
    uint32_t length = 0;
    int32_t rc = mw_base64_decode(text.c_str(), out.get(), capacity, &length);
    check(rc == 0 || rc == -1);
    if (rc != 0)
        return;
    check(length <= capacity);

    std::vector<char> encoded((length + 2) / 3 * 4 + 1);
    check(mw_base64_encode(out.get(), static_cast<int32_t>(length), encoded.data(),
                           static_cast<uint32_t>(encoded.size())) == 0);
    // A text ending in "/" loses that character to the decoder's final-slash
    // rule, so only the other encodings are expected to round-trip.
    size_t encoded_len = std::strlen(encoded.data());
    if (encoded_len > 0 && encoded[encoded_len - 1] == '/')
        return;
    auto again = exact_bytes(length);
    uint32_t again_length = 0;
    check(mw_base64_decode(encoded.data(), again.get(), length, &again_length) == 0);
    check(again_length == length && std::memcmp(again.get(), out.get(), length) == 0);
}

void fuzz_base32(const uint8_t *data, size_t size)
{
    if (size > 4096)
        size = 4096;
    const char *text = reinterpret_cast<const char *>(data);
    int32_t len = static_cast<int32_t>(size);
    uint32_t needed = static_cast<uint32_t>(size * 5 / 8);

    auto out = exact_bytes(needed);
    int32_t rc = mw_decode_base32(text, len, out.get(), needed);
    check(rc == 0 || rc == -1);
    if (rc == 0 && needed > 0) {
        auto small = exact_bytes(needed - 1);
        check(mw_decode_base32(text, len, small.get(), needed - 1) == -1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_base64(data, size);
    fuzz_base32(data, size);
    return 0;
}
