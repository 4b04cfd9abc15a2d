// Feeds outside text to the framework's readers of addresses: URL decoding,
// query values and hexadecimal values. Checks that a decoded text is UTF-8
// without a zero byte, that a query value is a part of the input, and that
// hexadecimal values are never negative.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/CV/CVCategories.h"
#include "fuzz_check.h"
#include "platform/foundation/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);

    if (auto decoded = cv_urlDecodedString(text)) {
        check(decoded->find('\0') == std::string::npos);
        check(platform::isValidUtf8(*decoded));
    }
    check(cv_intValueFromHexString(text) >= 0);

    // The text before the first newline is the key, the rest the query.
    const size_t nl = text.find('\n');
    if (nl != std::string::npos) {
        const std::string key = text.substr(0, nl);
        const std::string query = text.substr(nl + 1);
        if (auto value = cv_getUrlValueOfName(query, key))
            check(query.find(key + "=" + *value) != std::string::npos);
    }
    return 0;
}
