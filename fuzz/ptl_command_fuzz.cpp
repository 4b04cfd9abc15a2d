// Feeds arbitrary bytes, as one received transfer-layer datagram or first TCP
// command, to every command reader, from a heap copy of exactly the input's
// size. A reader answers 0, -1 or (get peer SN answer) 11276; peer ids it
// reads are terminated; a command read as a get my SN answer or a peer SN
// answer never claims more than the input holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "download_engine/p2p_transfer_layer/ptl_cmd_extractor.h"
#include "fuzz_check.h"

namespace {

void check_result(int32_t rc) { check(rc == 0 || rc == -1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1600)
        return 0;
    std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
    if (size != 0)
        std::memcpy(copy.get(), data, size);
    const char *buffer = copy.get();
    const auto len = static_cast<uint32_t>(size);

    SOMEONECALLYOU_CMD someone{};
    check_result(ptl_extract_someonecallyou_cmd(buffer, len, &someone));
    check(someone.caller_peerid[16] == '\0');
    PUNCH_HOLE_CMD punch{};
    check_result(ptl_extract_punch_hole_cmd(buffer, len, &punch));
    SN2NN_LOGOUT_CMD logout{};
    check_result(ptl_extract_sn2nn_logout_cmd(buffer, len, &logout));
    BROKER2_CMD broker{};
    check_result(ptl_extract_broker2_cmd(buffer, len, &broker));
    UDP_BROKER_CMD udp_broker{};
    check_result(ptl_extract_udp_broker_cmd(buffer, len, &udp_broker));
    ICALLSOMEONE_RESP_CMD icall{};
    const int32_t icall_rc = ptl_extract_icallsomeone_resp_cmd(buffer, len, &icall);
    check_result(icall_rc);
    if (icall_rc == 0 && icall.found == 0)
        check(icall.peer_ip == 0 && icall.peer_port_a == 0);
    PING_SN_RESP_CMD ping{};
    check_result(ptl_extract_ping_sn_resp_cmd(buffer, len, &ping));
    GET_MYSN_RESP_CMD mysn{};
    const int32_t mysn_rc = ptl_extract_get_mysn_resp_cmd(buffer, len, &mysn);
    check_result(mysn_rc);
    if (mysn_rc == 0)
        check(len >= (mysn.sn_present != 0 ? 38u : 12u));
    GET_PEERSN_RESP_CMD peersn{};
    const int32_t peersn_rc = ptl_extract_get_peersn_resp_cmd(buffer, len, &peersn);
    check(peersn_rc == 0 || peersn_rc == -1 || peersn_rc == PTL_ERR_GET_PEERSN_SHORT_TAIL);
    if (peersn_rc == PTL_ERR_GET_PEERSN_SHORT_TAIL)
        check(peersn.head.version >= 51);
    TRANSFER_LAYER_CONTROL_CMD control{};
    check_result(ptl_extract_transfer_layer_control_cmd(buffer, len, &control));
    TRANSFER_LAYER_CONTROL_RESP_CMD control_resp{};
    check_result(ptl_extract_transfer_layer_control_resp_cmd(buffer, len, &control_resp));
    return 0;
}
