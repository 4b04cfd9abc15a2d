// Feeds arbitrary bytes to the web view's HTML scanner. It must never fail:
// every run is text (a line break is a run of its own), and a link's address
// belongs to a run with text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ui/html_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string html(reinterpret_cast<const char *>(data), size);
    const platform::HtmlDocument doc = platform::scanHtml(html);
    for (const auto &run : doc.runs) {
        if (run.text.empty()) std::abort();
        if (run.text == "\n" && !run.href.empty()) std::abort();
    }
    (void)doc.plainText();
    return 0;
}
