// Seam for the procedures that reach peers behind address translation (the
// peer SN lookup, the SN registration, hole punching and the TCP and UDP
// brokers), which are built later. Until then the placeholders in
// ptl_nat_seam.cpp start nothing: every procedure a connection would need
// answers PTL_ERR_NOT_AVAILABLE, finds nothing, and received server commands
// are dropped after reading.
#pragma once

#include <cstdint>

#include "download_engine/p2p_transfer_layer/ptl_cmd_define.h"

struct PTL_DEVICE;
struct UDT_SYN_CMD;

// Module parts, started and stopped by the transfer layer in its order.
int32_t init_ptl_peersn_modular();
int32_t uninit_ptl_peersn_modular();
// SN registration (started only on networks with the default network bit),
// hole punching and brokers.
int32_t ptl_start_intranet_manager();
int32_t init_ptl_nat_modular();
int32_t uninit_ptl_nat_modular();

// Started by ptl_connect for connect types 7, 11 and 9. udt_device is the new
// reliable-UDP device of the connection.
int32_t ptl_active_punch_hole(void *udt_device, const char *peerid);
int32_t ptl_active_tcp_broker(PTL_DEVICE *device, const char *peerid);
int32_t ptl_active_udp_broker(PTL_DEVICE *device, const char *peerid);
int32_t ptl_cancel_active_tcp_broker_req(PTL_DEVICE *device);
int32_t ptl_cancel_active_udp_broker_req(PTL_DEVICE *device);
// The transfer-layer device of a waiting broker request with this sequence
// number; PTL_ERR_NOT_AVAILABLE when none waits.
int32_t ptl_find_active_tcp_broker_data(uint32_t seq_num, PTL_DEVICE **device);
int32_t ptl_find_active_udp_broker_data(uint32_t seq_num, PTL_DEVICE **device);
// Ends a waiting broker request once its connection is established.
int32_t ptl_end_active_tcp_broker_req(uint32_t seq_num);
int32_t ptl_end_active_udp_broker_req(uint32_t seq_num);
// An incoming UDP-broker connection was released: forget its request.
int32_t ptl_passive_udp_broker_released(uint32_t seq_num, uint32_t peer_hash);

// Received commands, after the dispatcher's sender checks. ip in network
// order, port in host order: where the datagram came from.
int32_t ptl_handle_someonecallyou(const SOMEONECALLYOU_CMD *cmd);
int32_t ptl_handle_punch_hole(const PUNCH_HOLE_CMD *cmd, uint32_t ip, uint16_t port);
// A syn seen while the local address is private: flag 1 may end an active
// punch with that peer, flag 0 the passive punch.
int32_t ptl_punch_hole_handle_syn(const UDT_SYN_CMD *syn, uint32_t ip, uint16_t port);
int32_t ptl_handle_sn2nn_logout(const SN2NN_LOGOUT_CMD *cmd);
int32_t ptl_handle_ping_sn_resp(const PING_SN_RESP_CMD *cmd);
int32_t ptl_handle_get_mysn_resp(const GET_MYSN_RESP_CMD *cmd);
int32_t ptl_handle_broker2(const BROKER2_CMD *cmd);
int32_t ptl_handle_udp_broker(const UDP_BROKER_CMD *cmd);
int32_t ptl_handle_icallsomeone_resp(const ICALLSOMEONE_RESP_CMD *cmd, uint32_t ip, uint16_t port);
int32_t ptl_handle_get_peersn_resp(const GET_PEERSN_RESP_CMD *cmd);
