// Request URIs of the Wi-Fi transfer web server: unescaping (either case,
// "?" and "#" ending the path) and path cleaning, which must never leave a
// ".." segment that climbs above the document root; and the escaping of the
// texts the server writes back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "logic/http_service/http_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    namespace hs = http_service;
    static const bool table = (hs::build_needs_escape(), true);
    (void)table;
    std::string uri(reinterpret_cast<const char *>(data), size);
    uri = uri.c_str(); // a URI never holds a NUL byte
    hs::escape_uri(uri);
    hs::escape_html(uri);
    if (!hs::unescape_uri(uri.data()))
        return 0;
    uri = uri.c_str();
    hs::clean_pathname(uri.data());
    const std::string path = uri.c_str();
    if (path.empty() || path[0] != '/')
        return 0;
    // No segment of the cleaned path is "..".
    for (size_t at = path.find("/.."); at != std::string::npos; at = path.find("/..", at + 1)) {
        const size_t after = at + 3;
        if (after == path.size() || path[after] == '/')
            __builtin_trap();
    }
    return 0;
}
