/*
 * Answers the address-translation entry points with constants: start, stop and cancel calls report
 * 0, while starting a procedure, finding or ending a request and passing in a server command
 * report PTL_ERR_NOT_AVAILABLE.
 */
#include "download_engine/p2p_transfer_layer/ptl_nat_seam.h"

// Nothing of the address-translation procedures exists yet: their parts start
// and stop with nothing to do, no procedure can be started and no request
// waits, and received server commands have nobody to serve.
int32_t init_ptl_peersn_modular() { return 0; }
int32_t uninit_ptl_peersn_modular() { return 0; }
int32_t ptl_start_intranet_manager() { return 0; }
int32_t init_ptl_nat_modular() { return 0; }
int32_t uninit_ptl_nat_modular() { return 0; }

// No callback is kept or called, so a caller learns of the failure from the return value alone.
int32_t ptl_active_punch_hole(void *, const char *) { return PTL_ERR_NOT_AVAILABLE; }
int32_t ptl_active_tcp_broker(PTL_DEVICE *, const char *) { return PTL_ERR_NOT_AVAILABLE; }
int32_t ptl_active_udp_broker(PTL_DEVICE *, const char *) { return PTL_ERR_NOT_AVAILABLE; }
// With no request able to wait, 0 tells the caller that nothing is left to cancel.
int32_t ptl_cancel_active_tcp_broker_req(PTL_DEVICE *) { return 0; }
int32_t ptl_cancel_active_udp_broker_req(PTL_DEVICE *) { return 0; }

int32_t ptl_find_active_tcp_broker_data(uint32_t, PTL_DEVICE **device)
{
    // The out pointer is cleared as well, so a caller that tests the device finds no waiting
    // request either; a null out pointer is accepted.
    if (device != nullptr)
        *device = nullptr;
    return PTL_ERR_NOT_AVAILABLE;
}

int32_t ptl_find_active_udp_broker_data(uint32_t, PTL_DEVICE **device)
{
    if (device != nullptr)
        *device = nullptr;
    return PTL_ERR_NOT_AVAILABLE;
}

int32_t ptl_end_active_tcp_broker_req(uint32_t) { return PTL_ERR_NOT_AVAILABLE; }
int32_t ptl_end_active_udp_broker_req(uint32_t) { return PTL_ERR_NOT_AVAILABLE; }
int32_t ptl_passive_udp_broker_released(uint32_t, uint32_t) { return PTL_ERR_NOT_AVAILABLE; }

// The handlers do not read the command, so a null pointer gives the same result as a real command.
int32_t ptl_handle_someonecallyou(const SOMEONECALLYOU_CMD *) { return PTL_ERR_NOT_AVAILABLE; }
int32_t ptl_handle_punch_hole(const PUNCH_HOLE_CMD *, uint32_t, uint16_t) { return PTL_ERR_NOT_AVAILABLE; }
int32_t ptl_punch_hole_handle_syn(const UDT_SYN_CMD *, uint32_t, uint16_t) { return PTL_ERR_NOT_AVAILABLE; }
int32_t ptl_handle_sn2nn_logout(const SN2NN_LOGOUT_CMD *) { return PTL_ERR_NOT_AVAILABLE; }
int32_t ptl_handle_ping_sn_resp(const PING_SN_RESP_CMD *) { return PTL_ERR_NOT_AVAILABLE; }
int32_t ptl_handle_get_mysn_resp(const GET_MYSN_RESP_CMD *) { return PTL_ERR_NOT_AVAILABLE; }
int32_t ptl_handle_broker2(const BROKER2_CMD *) { return PTL_ERR_NOT_AVAILABLE; }
int32_t ptl_handle_udp_broker(const UDP_BROKER_CMD *) { return PTL_ERR_NOT_AVAILABLE; }
int32_t ptl_handle_icallsomeone_resp(const ICALLSOMEONE_RESP_CMD *, uint32_t, uint16_t)
{
    return PTL_ERR_NOT_AVAILABLE;
}
int32_t ptl_handle_get_peersn_resp(const GET_PEERSN_RESP_CMD *) { return PTL_ERR_NOT_AVAILABLE; }
