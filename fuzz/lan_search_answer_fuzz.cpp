// Feeds arbitrary bytes to the reading of a computer's "/cv_server_info"
// answer, on a heap copy of exactly the input's size (at most the 1,024 bytes
// one receive delivers, plus longer inputs for good measure): the search's
// parser finds the cookie line, and the share module reads the host from it,
// as the search's found callback does. A found cookie line must start with
// "Cookie:", stay terminated within its 256 bytes, hold no CRLF and be a copy
// of bytes of the answer; a host read from it must be the computer that
// answered, with every value within its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "download_engine/http_server/lan_search.h"
#include "fuzz_check.h"
#include "logic/CShare.h"

namespace {

constexpr uint32_t kAnswering = 0x0201a8c0u;  // 192.168.1.2, network order

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
    if (size > 0)
        std::memcpy(buffer.get(), data, size);
    char line[LAN_SEARCH_COOKIE_LINE];
    std::memset(line, 'x', sizeof line);
    const int32_t rc = lan_search_parse_answer(buffer.get(), size, line);
    if (rc != 0) {
        check(rc == LAN_SEARCH_ERR_NO_COOKIE);
        return 0;
    }
    const size_t len = strnlen(line, sizeof line);
    check(len < sizeof line);
    const std::string_view found(line, len);
    check(found.substr(0, 7) == "Cookie:");
    check(found.find("\r\n") == std::string_view::npos);
    check(std::string_view(buffer.get(), size).find(found) != std::string_view::npos);

    _ShareHostType host;
    if (CShare::parseHostReply(line, kAnswering, &host)) {
        check(host.ip == "192.168.1.2");
        check(host.name.size() <= 255 && host.peer_id.size() <= 23 && host.capability.size() <= 23);
        check(found.find(host.name) != std::string_view::npos);
        check(host.password_state == 0 || host.password_state == 1);
    }
    return 0;
}
