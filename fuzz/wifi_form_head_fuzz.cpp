// Multipart form bodies as a browser (or anyone) may post them to the Wi-Fi
// transfer web server: the search for the file field's head, the name rules
// (client paths, plain components, the long-name rule on UTF-8 boundaries),
// the boundary of a content type and the search for the closing delimiter
// across pieces.
#include <cstddef>
#include <cstdint>
#include <string>

#include "logic/http_service/http_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    namespace hs = http_service;
    const auto *text = reinterpret_cast<const char *>(data);
    size_t off = 0, len = 0, head = 0;
    if (hs::find_form_head(text, size, &off, &len, &head) == hs::form_head_result::found) {
        if (off + len > size || head > size || off + len > head)
            __builtin_trap();
        for (bool form : {true, false}) {
            std::string name(text + off, len);
            if (hs::prepare_upload_name(&name, form) == hs::name_check::ok &&
                (name.empty() || name.size() > hs::UPLOAD_NAME_MAX || name.find('/') != std::string::npos ||
                 name == "." || name == ".."))
                __builtin_trap();
        }
    }
    // The first line as a content type; the rest as data split in two.
    const std::string all(text, size);
    const size_t nl = all.find('\n');
    const std::string type = all.substr(0, nl == std::string::npos ? size : nl);
    std::string boundary;
    const hs::boundary_result found = hs::form_boundary(type.c_str(), &boundary);
    if ((found == hs::boundary_result::found) != !boundary.empty() || boundary.size() > hs::BOUNDARY_MAX)
        __builtin_trap();
    if (found == hs::boundary_result::found && nl != std::string::npos) {
        hs::delimiter_scan whole, split;
        whole.delimiter = split.delimiter = "\r\n--" + boundary;
        const std::string body = all.substr(nl + 1);
        hs::scan_delimiter(&whole, body.data(), body.size(), 0);
        const size_t cut = body.size() / 2;
        hs::scan_delimiter(&split, body.data(), cut, 0);
        hs::scan_delimiter(&split, body.data() + cut, body.size() - cut, cut);
        if (whole.found != split.found || (whole.found && whole.found_offset != split.found_offset))
            __builtin_trap();
    }
    return 0;
}
