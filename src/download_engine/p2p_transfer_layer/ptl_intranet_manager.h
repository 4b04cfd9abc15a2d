// Keeping this device registered with its own SN: a get my SN question to
// the net server, then a ping to the SN every 45000 ms. After four pings in a
// row without an answer, or when the SN logs the device out, the device
// registers again, naming the SN it was registered with. While registered,
// the SN's address and port are the ones whose commands the datagram
// dispatcher accepts as this device's SN's (ptl_set_my_sn_addr).
#pragma once

#include <cstdint>

#include "download_engine/p2p_transfer_layer/ptl_cmd_define.h"

constexpr uint32_t PTL_SN_PING_PERIOD_MS = 45000;
constexpr uint32_t PTL_SN_MAX_PING_MISS = 4;  // beyond this the device registers again

// Clears the state and sends get my SN (first registration).
int32_t ptl_start_intranet_manager();
// Stops the ping timer and forgets the registration.
int32_t ptl_stop_intranet_manager();

int32_t ptl_handle_get_mysn_resp(const GET_MYSN_RESP_CMD *cmd);
int32_t ptl_handle_ping_sn_resp(const PING_SN_RESP_CMD *cmd);
int32_t ptl_handle_sn2nn_logout(const SN2NN_LOGOUT_CMD *cmd);

// 1 while registered; the SN's id (16 characters and a zero) when sn_id is
// not null; the pings sent without an answer (tests and statistics).
int32_t ptl_intranet_is_registered(char *sn_id);
uint32_t ptl_intranet_ping_miss_count();
