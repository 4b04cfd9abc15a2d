// Feeds arbitrary bytes to the readers of index-server answers. The first
// byte picks the reader (resource hub, peer hub, tracker, CDN manager, service
// CDN manager); the rest is the answer, on a heap copy of exactly its size.
// Binary answers go through the decryption first, as the client does. What a
// reader keeps must respect the answer's limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "download_engine/res_query/hub_protocol.h"
#include "fuzz_check.h"

namespace {

void binary(uint32_t which, std::vector<uint8_t> &packet)
{
    uint32_t len = 0;
    if (hub_decrypt_packet(packet.data(), static_cast<uint32_t>(packet.size()), &len) != 0)
        return;
    check(len <= packet.size());
    uint32_t type = 0;
    hub_answer_type(packet.data(), len, which == 0 ? 1 : 0, &type);
    HUB_PACKET_HEAD head{};
    hub_read_packet_head(packet.data(), len, &head);
    if (which == 0) {
        HUB_SHUB_ANSWER a;
        if (hub_read_shub_answer(packet.data(), len, &a) == 0) {
            check(a.tcid_len == 0 || a.tcid_len == HUB_CID_SIZE);
            check(a.gcid_len == 0 || a.gcid_len == HUB_CID_SIZE);
            check(std::strlen(a.suffix) <= HUB_SUFFIX_MAX);
            check(a.block_hashes.size() <= len);
            for (const HUB_SERVER_ENTRY &e : a.servers)
                check(e.url.size() <= HUB_TEXT_MAX && e.ref_url.size() <= HUB_TEXT_MAX);
        }
    } else {
        HUB_PEER_ANSWER a;
        const int32_t rc = which == 1 ? hub_read_phub_answer(packet.data(), len, &a)
                                      : hub_read_tracker_answer(packet.data(), len, &a);
        if (rc == 0)
            check(a.peers.size() <= len / 16);
    }
}

void cdn(uint32_t which, const std::vector<uint8_t> &text)
{
    const char *data = reinterpret_cast<const char *>(text.data());
    const auto len = static_cast<uint32_t>(text.size());
    if (which == 3) {
        std::vector<HUB_CDN_PEER> peers;
        if (hub_parse_cdn_answer(data, len, &peers) == 0) {
            for (const HUB_CDN_PEER &p : peers)
                check(p.ip.size() <= HUB_CDN_ADDRESS_MAX);
        }
    } else {
        std::vector<std::string> urls;
        if (hub_parse_lumo_cdn_answer(data, len, "0123456789", &urls) == 0) {
            for (const std::string &u : urls) {
                check(u.rfind("http://", 0) == 0 && u.back() == '&');
                for (const char c : u)
                    check(static_cast<unsigned char>(c) > 0x20 && c != '@' && c != 0x7F);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;
    const uint32_t which = data[0] % 5;
    std::vector<uint8_t> rest(data + 1, data + size);
    if (which < 3)
        binary(which, rest);
    else
        cdn(which, rest);
    return 0;
}
