// Readers of the transfer-layer commands this side receives. Each clears its
// output record, then reads the head and the fields from buffer[0, len).
// Results: 0; -1 for a command shorter than its fields or a peer-id length
// other than 16; the get peer SN reader answers 11276 when a command of
// version 51 or later is cut inside the part that version adds. Null
// arguments give -1 as well. Nothing is read beyond len.
#pragma once

#include <cstdint>

#include "download_engine/p2p_transfer_layer/ptl_cmd_define.h"

int32_t ptl_extract_someonecallyou_cmd(const char *buffer, uint32_t len, SOMEONECALLYOU_CMD *cmd);
int32_t ptl_extract_punch_hole_cmd(const char *buffer, uint32_t len, PUNCH_HOLE_CMD *cmd);
int32_t ptl_extract_sn2nn_logout_cmd(const char *buffer, uint32_t len, SN2NN_LOGOUT_CMD *cmd);
int32_t ptl_extract_broker2_cmd(const char *buffer, uint32_t len, BROKER2_CMD *cmd);
int32_t ptl_extract_udp_broker_cmd(const char *buffer, uint32_t len, UDP_BROKER_CMD *cmd);
int32_t ptl_extract_icallsomeone_resp_cmd(const char *buffer, uint32_t len, ICALLSOMEONE_RESP_CMD *cmd);
int32_t ptl_extract_ping_sn_resp_cmd(const char *buffer, uint32_t len, PING_SN_RESP_CMD *cmd);
int32_t ptl_extract_get_mysn_resp_cmd(const char *buffer, uint32_t len, GET_MYSN_RESP_CMD *cmd);
int32_t ptl_extract_get_peersn_resp_cmd(const char *buffer, uint32_t len, GET_PEERSN_RESP_CMD *cmd);
// The TCP commands: 9-byte head (version, length, type) and their fields.
int32_t ptl_extract_transfer_layer_control_cmd(const char *buffer, uint32_t len, TRANSFER_LAYER_CONTROL_CMD *cmd);
int32_t ptl_extract_transfer_layer_control_resp_cmd(const char *buffer, uint32_t len,
                                                    TRANSFER_LAYER_CONTROL_RESP_CMD *cmd);
