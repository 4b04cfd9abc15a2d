// Feeds arbitrary bytes through the encoding guess and every conversion of
// the character-set module, with and without an output buffer and with
// buffers of several sizes, checking that results and sizes stay consistent.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/common/charset.h"
#include "fuzz_check.h"

namespace {

using Convert = int32_t (*)(const char *, uint32_t, char *, uint32_t *);

void exercise(Convert fn, Convert fn_str, const std::string &text)
{
    const auto len = static_cast<uint32_t>(text.size());
    uint32_t need = 0;
    const int32_t query = fn(text.c_str(), len, nullptr, &need);
    check(query == 0 || (query == -1 && need == 0));

    // The sizes around the one the conversion asked for, plus a roomy one.
    const uint32_t sizes[] = {0, 1, need > 0 ? need - 1 : 0, need, need + 1, len * 2 + 8};
    for (uint32_t capacity : sizes) {
        std::vector<char> out(capacity + 4, '\x5A');
        uint32_t size = capacity;
        const int32_t rc = fn(text.c_str(), len, out.data(), &size);
        check(rc == 0 || rc == -1);
        if (rc == 0) {
            check(query == 0 && size + 1 == need && size < capacity);
        } else {
            check(size == 0);
        }
        for (uint32_t i = capacity; i < out.size(); ++i)
            check(out[i] == '\x5A');

        size = capacity;
        const int32_t count = fn_str(text.c_str(), len, out.data(), &size);
        check(count >= -1);
        check(count == -1 ? size == capacity : (rc == 0 && size + 1 == need));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The conversions take terminated text; stop at the first zero byte.
    std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));

    const int32_t page = mw_conjecture_code_page(text.c_str());
    check(page >= MW_CODE_PAGE_ASCII && page <= MW_CODE_PAGE_BIG5);

    exercise(mw_gbk_2_utf8, mw_gbk_2_utf8_str, text);
    exercise(mw_utf8_2_gbk, mw_utf8_2_gbk_str, text);
    exercise(mw_big5_2_utf8, mw_big5_2_utf8_str, text);
    exercise(mw_utf8_2_big5, mw_utf8_2_big5_str, text);

    if (!text.empty()) {
        uint32_t need = 0;
        if (mw_any_format_to_utf8(text.c_str(), static_cast<uint32_t>(text.size()), nullptr, &need) == 0) {
            std::vector<char> out(need + 1);
            uint32_t out_size = need + 1;
            check(mw_any_format_to_utf8(text.c_str(), static_cast<uint32_t>(text.size()), out.data(), &out_size) == 0);
        }
    }

    // The per-character functions at every position of the text.
    for (size_t i = 0; i < text.size(); ++i) {
        char pair[2] = {text[i], i + 1 < text.size() ? text[i + 1] : '\0'};
        char utf8[3];
        check(mw_gbk_2_utf8_char(pair, utf8) <= 3);
        check(mw_big5_2_utf8_char(pair, utf8) <= 3);
        char code[2];
        check(mw_utf8_2_gbk_char(text.c_str() + i, code) >= -1);
        check(mw_utf8_2_big5_char(text.c_str() + i, code) >= -1);
        mw_uft8_to_unicode(text.c_str() + i);
    }
    return 0;
}
