// Feeds arbitrary bytes, as one received peer command (head included), to the
// head reader and every command reader, from a heap copy of exactly the
// input's size. Readers answer only their documented codes, keep texts
// terminated and within their fields, and an interested answer's units stay
// inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/common/range.h"
#include "common/common/settings.h"
#include "download_engine/p2p_data_pipe/p2p_cmd.h"
#include "fuzz_check.h"

namespace {

// The range module (and the settings it reads) for the length of one input.
struct RangeModule {
    bool ready = settings_initialize() == 0 && init_range_module() == 0;
    ~RangeModule()
    {
        uninit_range_module();
        settings_uninitialize();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 70000)
        return 0;
    RangeModule module;
    if (!module.ready)
        return 0;
    std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
    if (size != 0)
        std::memcpy(copy.get(), data, size);
    const char *buffer = copy.get();
    const auto len = static_cast<uint32_t>(size);

    P2P_CMD_HEAD head{};
    const int32_t head_rc = p2p_read_cmd_head(buffer, len, &head);
    check(head_rc == 0 || head_rc == -1);
    if (head_rc == 0)
        check(head.version > 50 && head.length >= 1 && head.length + 8u <= P2P_CMD_MAX_TOTAL);

    HANDSHAKE_CMD handshake{};
    const int32_t hs_rc = extract_handshake_cmd(buffer, len, &handshake);
    check(hs_rc == 0 || hs_rc == P2P_ERR_CMD_MALFORMED);
    check(handshake.peerid[16] == '\0' && handshake.text[255] == '\0' && handshake.local_ip[23] == '\0');
    check(handshake.text_len <= 255 && std::strlen(handshake.local_ip) <= 23);

    HANDSHAKE_RESP_CMD resp{};
    const int32_t resp_rc = extract_handshake_resp_cmd(buffer, len, &resp);
    check(resp_rc == 0 || resp_rc == P2P_ERR_CMD_MALFORMED);
    check(resp.peerid[16] == '\0' && resp.text_len <= 255 && resp.text[255] == '\0');

    RANGE_LIST ranges{};
    range_list_init(&ranges);
    const uint64_t file_size = 10u * 1024 * 1024 + 123;
    extract_interested_resp_cmd(buffer, len, file_size, &ranges);
    const uint32_t units = static_cast<uint32_t>((file_size + get_data_unit_size() - 1) / get_data_unit_size());
    for (RANGE_NODE *n = ranges.head; n != nullptr; n = n->next)
        check(n->range.num != 0 && n->range.index + n->range.num <= units);
    range_list_clear(&ranges);
    extract_interested_resp_cmd(buffer, len, 0, &ranges);
    range_list_clear(&ranges);

    REQUEST_RESP_CMD req{};
    const int32_t req_rc = extract_request_resp_cmd(buffer, len, &req);
    check(req_rc == 0 || req_rc == -1 || req_rc == P2P_ERR_CMD_MALFORMED || req_rc == P2P_ERR_REQUEST_RESP_FAILED);
    if (req_rc == 0)
        check(req.data_len >= 1 && req.data_len <= P2P_MAX_DATA_LEN);

    const int32_t cancel_rc = extract_cancel_resp_cmd(buffer, len);
    check(cancel_rc == 0 || cancel_rc == P2P_ERR_CMD_MALFORMED);
    return 0;
}
