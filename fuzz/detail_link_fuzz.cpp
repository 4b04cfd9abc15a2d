// Feeds arbitrary bytes to the parser of the application's detail links and
// to the handed-over file's name. A link it takes must read back the same
// from its canonical form; a text without the scheme's prefix is never a
// link; a name never holds a separator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/shell/DetailLink.h"

namespace {

void detailLinkCheck(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto link = parseDetailLink(text);
    // Nothing without the scheme's prefix is a link.
    if (text.find(kDetailLinkPrefix) == std::string::npos) detailLinkCheck(!link);
    if (link) {
        const std::string canonical = std::string(kDetailLinkPrefix) + "type=" + std::to_string(link->type) +
                                      "&movieId=" + std::to_string(link->movieId);
        const auto again = parseDetailLink(canonical);
        detailLinkCheck(again && again->type == link->type && again->movieId == link->movieId);
    }
    const std::string name = handedOverFileName(text);
    detailLinkCheck(name.find('/') == std::string::npos && name.find('\\') == std::string::npos);
    detailLinkCheck(name.size() <= text.size());
    // A number read from text reads back the same from its decimal form.
    if (const auto n = detailLinkInteger(text)) detailLinkCheck(detailLinkInteger(std::to_string(*n)) == n);
    return 0;
}
