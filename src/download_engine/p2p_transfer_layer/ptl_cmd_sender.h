// Senders of the transfer-layer commands: each fills the fields from the
// local peer id, the local address and the local ports, builds the command
// and hands it to the UDP socket, which frees it when the send has ended.
// A send that cannot start frees its buffer and returns the error.
//
// The net server is the host of `p2p_setting.net_server_addr` (default
// "netsrv.lumo.example") on the port of `p2p_setting.net_server_port`
// (default 8000), read when the transfer layer starts. Addresses are in
// network order, ports in host order.
#pragma once

#include <cstdint>

constexpr const char *PTL_DEFAULT_NET_SERVER_ADDR = "netsrv.lumo.example";
constexpr uint16_t PTL_DEFAULT_NET_SERVER_PORT = 8000;

// Reads the net server's settings.
int32_t ptl_init_cmd_sender();

int32_t ptl_send_get_peersn_cmd(const char *peerid);
// previous_sn_id null for the first registration.
int32_t ptl_send_get_mysn_cmd(const char *previous_sn_id);
int32_t ptl_send_ping_sn_cmd(uint32_t sn_ip, uint16_t sn_port);
int32_t ptl_send_icallsomeone_cmd(const char *target_peerid, uint16_t local_src_port, uint32_t sn_ip,
                                  uint16_t sn_port);
// One punch hole to port A, one more to port B when it differs from A, and
// one more to port C when it differs from both.
int32_t ptl_send_punch_hole_cmd(uint16_t first_port, uint16_t second_port, uint32_t ip, uint16_t port_a,
                                uint16_t port_b, uint16_t port_c);
int32_t ptl_send_broker2_req_cmd(uint32_t seq_num, const char *target_peerid, uint32_t sn_ip, uint16_t sn_port);
int32_t ptl_send_udp_broker_req_cmd(uint32_t seq_num, const char *target_peerid, uint32_t sn_ip, uint16_t sn_port);

struct PTL_DEVICE;
// The control answer on the TCP connection of an incoming brokered connection.
int32_t ptl_send_transfer_layer_control_resp_cmd(PTL_DEVICE *device, int32_t result);

// The SN this device is registered with: its answers (ping answers, logouts,
// someone-calls-you, broker commands) are accepted only from this address and
// port. Set by the SN registration; cleared when it registers again.
void ptl_set_my_sn_addr(uint32_t ip, uint16_t port);
void ptl_clear_my_sn_addr();
// 1 when the address and port are those of the registered SN.
int32_t ptl_is_from_my_sn(uint32_t ip, uint16_t port);
