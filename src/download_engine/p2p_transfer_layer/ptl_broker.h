// Brokers: asking a peer behind address translation, through its SN, to
// connect back to this public device.
//
// Active TCP broker (connect type 11): a broker request names this device's
// address and TCP port; the peer connects to the listener and sends a
// transfer-layer control command with the request's sequence number and a
// check value; the listener answers it and hands the connection to the
// waiting device. Active UDP broker (connect type 9): a UDP broker request
// names the UDP port; the peer connects with reliable UDP and its syn names
// the sequence number (its low 16 bits) as the port it asks for here.
// Requests are sent again every 6000 ms, three sends in all, then the
// waiting device gets connect done -1.
//
// Sequence numbers come from a 32-bit counter per broker kind that starts at
// a random 32-bit value and rises by one per request.
//
// Passive sides: a broker command makes this device connect over TCP to the
// public peer and send the control command; a result-1 answer turns the
// socket into an incoming connection of connect type 10. A UDP broker
// command makes an incoming connection of connect type 8 that connects out
// with reliable UDP.
#pragma once

#include <cstdint>

#include "download_engine/p2p_transfer_layer/ptl_cmd_define.h"

struct PTL_DEVICE;

// No waiting broker request has this sequence number.
constexpr int32_t PTL_ERR_NO_BROKER_REQ = 18425;
// A transfer-layer control command whose check value does not match.
constexpr int32_t PTL_ERR_BAD_CONTROL_CHECK = 18426;

constexpr uint32_t PTL_BROKER_TIMEOUT_MS = 6000;
constexpr uint32_t PTL_BROKER_MAX_SENDS = 3;
constexpr uint32_t PTL_PASSIVE_UDP_BROKER_KEEP_S = 600;

int32_t init_ptl_broker_modular();
// Ends every record without telling waiting devices (the transfer layer is
// stopping); sockets of passive TCP brokers are closed at once.
int32_t uninit_ptl_broker_modular();

int32_t ptl_active_tcp_broker(PTL_DEVICE *device, const char *peerid);
int32_t ptl_active_udp_broker(PTL_DEVICE *device, const char *peerid);
// The device was closed before the peer connected: its request forgets it
// and ends silently at its next event.
int32_t ptl_cancel_active_tcp_broker_req(PTL_DEVICE *device);
int32_t ptl_cancel_active_udp_broker_req(PTL_DEVICE *device);
// The device of the waiting request with this sequence number (null when
// cancelled); PTL_ERR_NO_BROKER_REQ when none waits. A UDP broker's peer
// names the sequence number in a 16-bit port field, so UDP requests are
// found by the low 16 bits (the counter skips numbers whose low 16 bits are
// 0 or belong to another waiting request).
int32_t ptl_find_active_tcp_broker_data(uint32_t seq_num, PTL_DEVICE **device);
int32_t ptl_find_active_udp_broker_data(uint32_t seq_num, PTL_DEVICE **device);
// Ends a waiting request once its connection is established.
int32_t ptl_end_active_tcp_broker_req(uint32_t seq_num);
int32_t ptl_end_active_udp_broker_req(uint32_t seq_num);

// 0 when the control command in buffer[0, len) is whole and its check value
// is the one its first 13 bytes give; PTL_ERR_BAD_CONTROL_CHECK otherwise.
int32_t ptl_check_transfer_layer_control_cmd(const char *buffer, uint32_t len);

// Received broker commands (from this device's SN).
int32_t ptl_handle_broker2(const BROKER2_CMD *cmd);
int32_t ptl_handle_udp_broker(const UDP_BROKER_CMD *cmd);
// An incoming UDP-broker connection was released: its record goes, and with
// it every record older than 600 s.
int32_t ptl_passive_udp_broker_released(uint32_t seq_num, uint32_t peer_hash);

// Records alive (tests and statistics).
uint32_t ptl_active_broker_count();
uint32_t ptl_passive_tcp_broker_count();
uint32_t ptl_passive_udp_broker_count();
