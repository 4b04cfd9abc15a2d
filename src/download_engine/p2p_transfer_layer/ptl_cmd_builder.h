// Builders of the transfer-layer commands this side sends. Each takes a pool
// buffer of the command's fixed size (mw_malloc), writes the fields one by one
// and hands back buffer and size; on any failure the buffer is freed and
// *buffer is null. The buffer then belongs to the send it is given to.
//
// Peer ids are 16 characters; a shorter text is padded with zero bytes, a
// longer one is cut to 16. Addresses are in network order, ports in host order.
#pragma once

#include <cstdint>

#include "download_engine/p2p_transfer_layer/ptl_cmd_define.h"

int32_t ptl_build_get_peersn_cmd(char **buffer, uint32_t *len, const char *peerid);
// previous_sn_id null: first registration (29 bytes, flag 0); otherwise the
// id of the SN this device was registered with (49 bytes, flag 1).
int32_t ptl_build_get_mysn_cmd(char **buffer, uint32_t *len, const char *own_peerid, const char *previous_sn_id);
int32_t ptl_build_ping_sn_cmd(char **buffer, uint32_t *len, const char *own_peerid);
int32_t ptl_build_icallsomeone_cmd(char **buffer, uint32_t *len, const char *own_peerid, const char *target_peerid,
                                   uint16_t local_src_port);
int32_t ptl_build_punch_hole_cmd(char **buffer, uint32_t *len, const char *own_peerid, uint16_t first_port,
                                 uint16_t second_port);
int32_t ptl_build_broker2_req_cmd(char **buffer, uint32_t *len, uint32_t seq_num, uint32_t local_ip,
                                  uint16_t local_tcp_port, const char *target_peerid);
int32_t ptl_build_udp_broker_req_cmd(char **buffer, uint32_t *len, uint32_t seq_num, uint32_t local_ip,
                                     uint16_t local_udp_port, const char *target_peerid, const char *own_peerid);
int32_t ptl_build_transfer_layer_control_cmd(char **buffer, uint32_t *len, uint32_t seq_num);
int32_t ptl_build_transfer_layer_control_resp_cmd(char **buffer, uint32_t *len, int32_t result);

// The control command's 8-byte check value over its first 13 bytes (64-bit
// FNV-1a, written little-endian). Every writer of the command uses this one.
uint64_t ptl_control_check_value(const char *data, uint32_t len);
