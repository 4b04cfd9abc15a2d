// Finding the SN of a peer: a get peer SN question to the net server, with
// resends, and a cache of the answers. Several requests for one peer may
// wait at once; they are kept ordered by peer id, then by user data, and an
// answer ends the first of them.
//
// Settings, read when the module starts: `p2p_setting.peersn_req_timeout`
// (default 10000 ms: the resend period) and `p2p_setting.cache_peersn_timeout`
// (default 120000 ms: how long a cached SN is used, and the cache sweep
// period). Everything runs on the engine thread.
#pragma once

#include <cstdint>

#include "download_engine/p2p_transfer_layer/ptl_cmd_define.h"

// The net server knows no SN for the peer.
constexpr int32_t PTL_ERR_PEERSN_NOT_FOUND = 18008;

constexpr uint32_t PTL_DEFAULT_PEERSN_REQ_TIMEOUT_MS = 10000;
constexpr uint32_t PTL_DEFAULT_CACHE_PEERSN_TIMEOUT_MS = 120000;
constexpr uint32_t PTL_PEERSN_MAX_RESENDS = 5;       // 6 sends in all
constexpr uint32_t PTL_PEERSN_CACHE_SWEEP_SIZE = 200;  // the sweep runs only from this many entries

// (result, SN address in network order, SN port in host order, user data).
// result: 0 with the SN; 18008 when the net server answered without one; -1
// after the resends ran out; -2 when the module stops.
typedef void (*PTL_GET_PEERSN_CALLBACK)(int32_t result, uint32_t sn_ip, uint16_t sn_port, void *user_data);

int32_t init_ptl_peersn_modular();
// Every waiting request gets -2, the cache is emptied, the timers stop.
int32_t uninit_ptl_peersn_modular();

// Starts a lookup; the callback always comes later, never from inside this
// call. An error return (a send that cannot start) means no callback.
int32_t ptl_get_peersn(const char *peerid, PTL_GET_PEERSN_CALLBACK callback, void *user_data);

// A get peer SN answer from the net server.
int32_t ptl_handle_get_peersn_resp(const GET_PEERSN_RESP_CMD *cmd);

// Waiting requests and cache entries (tests and statistics).
uint32_t ptl_peersn_request_count();
uint32_t ptl_peersn_cache_count();
