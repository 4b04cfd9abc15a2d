// Hole punching for reliable UDP between two peers that both sit behind
// address translation.
//
// Active side (connect type 7): the target's SN is looked up and asked, with
// I call someone, to have the target call back; the SN answers with the
// target's address and ports A, B and C, and syns go to each distinct port
// until a punch hole or an answering syn from the target shows the hole is
// open, at which point the reliable-UDP device connects to the address the
// packet came from.
//
// Passive side: the SN says someone calls this device; punch holes go to the
// caller's ports every 5000 ms (ten rounds at most) until the caller's syn
// arrives, which opens the incoming reliable-UDP connection by itself.
#pragma once

#include <cstdint>

#include "download_engine/p2p_transfer_layer/ptl_cmd_define.h"

struct UDT_DEVICE;
struct UDT_SYN_CMD;

// The SN reports the peer cannot be reached (passed on to the owner as 11279).
constexpr int32_t PTL_ERR_PEER_UNREACHABLE = 17908;

constexpr uint32_t PTL_ICALLSOMEONE_TIMEOUT_MS = 10000;
constexpr uint32_t PTL_ICALLSOMEONE_MAX_SENDS = 3;
constexpr uint32_t PTL_PUNCH_SYN_TIMEOUT_MS = 4000;
constexpr uint32_t PTL_PUNCH_SYN_MAX_EXPIRY = 10;  // the tenth expiry fails the punch
constexpr uint32_t PTL_PASSIVE_PUNCH_TIMEOUT_MS = 5000;
constexpr uint32_t PTL_PASSIVE_PUNCH_MAX_ROUNDS = 10;

int32_t init_ptl_punch_hole_modular();
// Ends every record; active ones without telling their devices (the
// transfer layer is stopping).
int32_t uninit_ptl_punch_hole_modular();

// Starts an active hole punch for the new reliable-UDP device (local port
// local_port, remote port 0, hash of peerid) of a transfer-layer device. Its
// outcome reaches the device's owner as connect done.
int32_t ptl_active_punch_hole(UDT_DEVICE *udt_device, uint16_t local_port, const char *peerid);

// Received commands. ip in network order, port in host order: the sender.
int32_t ptl_handle_someonecallyou(const SOMEONECALLYOU_CMD *cmd);
int32_t ptl_handle_punch_hole(const PUNCH_HOLE_CMD *cmd, uint32_t ip, uint16_t port);
int32_t ptl_handle_icallsomeone_resp(const ICALLSOMEONE_RESP_CMD *cmd, uint32_t ip, uint16_t port);
// A syn seen while the local address is private: flag 1 may end an active
// punch with that peer, flag 0 the passive punch.
int32_t ptl_punch_hole_handle_syn(const UDT_SYN_CMD *syn, uint32_t ip, uint16_t port);

// Records alive (tests and statistics).
uint32_t ptl_active_punch_hole_count();
uint32_t ptl_passive_punch_hole_count();
