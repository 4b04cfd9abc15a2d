// Feeds arbitrary bytes to the event XML parser used by the screens. Every
// element the delegate hears start must end before the document ends, unless
// the parse stopped at an error, which must then be reported.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/net/xml_parser.h"

namespace {

class Depth : public platform::Object, public platform::XMLParserDelegate {
public:
    std::vector<std::string> open;
    bool ended = false;
    void parser_didStartElement(platform::XMLParser &, const std::string &name,
                                const std::map<std::string, std::string> &) override {
        open.push_back(name);
    }
    void parser_didEndElement(platform::XMLParser &, const std::string &name) override {
        if (open.empty() || open.back() != name) std::abort();
        open.pop_back();
    }
    void parserDidEndDocument(platform::XMLParser &) override { ended = true; }
    bool respondsTo(platform::Selector) const override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto parser = std::make_shared<platform::XMLParser>(platform::Bytes(data, data + size));
    auto d = std::make_shared<Depth>();
    parser->setDelegate(d);
    const bool ok = parser->parse();
    if (ok && (!d->open.empty() || !d->ended || parser->parserError())) std::abort();
    if (!ok && !parser->parserError()) std::abort();
    return 0;
}
