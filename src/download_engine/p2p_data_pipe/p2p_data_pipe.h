// The peer module: peer resources and peer pipes. A peer pipe downloads the
// data units of one task file from one peer over one transfer-layer
// connection: it connects, exchanges handshakes, says it is interested, waits
// for the peer's unchoke, requests one unit at a time with at most 12
// requests outstanding and hands each complete unit to its owner through the
// pipe interface. An incoming connection whose first command is a handshake
// for a running task becomes a passive pipe of that task.
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "common/common/range.h"
#include "download_engine/connect_manager/data_pipe.h"
#include "download_engine/connect_manager/resource.h"

struct CONNECT_MANAGER;
struct PTL_ACCEPT_DATA;
struct PTL_DEVICE;

// ---- Error codes (peer transport block, beside those of p2p_cmd.h) ----------
constexpr int32_t P2P_ERR_PEER_ID_MISMATCH = 11300;  // a handshake answer from another peer than the resource's
constexpr int32_t P2P_ERR_NOT_P2P_PIPE = 11301;      // a null pipe or resource, or one of another kind
constexpr int32_t P2P_ERR_PIPE_CLOSED = 11302;       // the pipe is closing

// Requests a pipe keeps outstanding at most.
constexpr uint32_t P2P_MAX_OUTSTANDING_REQUESTS = 12;
constexpr uint32_t P2P_KEEPALIVE_MS = 120000;
constexpr uint32_t P2P_BUFFER_RETRY_MS = 1000;
// Losses right after a handshake (each from a different peer) that switch
// new TCP connections to HTTP encapsulation for a trial.
constexpr int32_t P2P_HTTP_ENCAP_LOSS_LIMIT = 10;
// From kind of a peer that connected to this side.
constexpr uint8_t P2P_FROM_PASSIVE = 4;

// The peer part of a RESOURCE of kind PEER_RESOURCE.
struct P2P_RESOURCE {
    RESOURCE head;
    uint8_t gcid[20];
    uint64_t file_size;  // 0 until known
    uint32_t ip;         // network order
    uint32_t tcp_port;   // host order
    uint32_t udp_port;   // host order
    char peerid[17];
    uint8_t capability;
    uint8_t level;
    uint8_t from;
};

// ---- Module -------------------------------------------------------------------

// Registers the handler of incoming peer connections with the transfer layer
// and this side's peer facts (capability, local ports) for the resource
// queries.
int32_t init_p2p_module();
int32_t uninit_p2p_module();

// Where a pipe finds the running task of a gcid. The default asks the task
// table; tests put their own.
struct P2P_TASK_FINDER {
    int32_t (*is_task_exist)(const uint8_t *gcid);
    CONNECT_MANAGER *(*get_connect_manager)(const uint8_t *gcid, int32_t *file_index);
    int32_t (*is_pause_pipes)(CONNECT_MANAGER *manager);
    int32_t (*add_passive_peer)(CONNECT_MANAGER *manager, int32_t file_index, RESOURCE *resource, DATA_PIPE *pipe);
};
// null restores the default.
void p2p_set_task_finder(const P2P_TASK_FINDER *finder);

// ---- Resources ------------------------------------------------------------------

// peer_id: 16 characters (17 bytes are copied when a terminator follows);
// gcid: 20 bytes or null.
int32_t p2p_resource_create(RESOURCE **resource, const char *peer_id, const uint8_t *gcid, uint64_t file_size,
                            uint8_t capability, uint32_t ip, uint16_t tcp_port, uint16_t udp_port, uint8_t level,
                            uint32_t from);
// -1 for a resource that is not a peer resource.
int32_t p2p_resource_destroy(RESOURCE *resource);
int32_t p2p_get_ip_port(RESOURCE *resource, uint32_t *ip, uint16_t *tcp_port);
uint32_t p2p_get_res_level(RESOURCE *resource);
// 1 when gcid and file size are equal and the peer ids are equal ignoring
// case; 0 otherwise.
int32_t is_peer_res_equal(RESOURCE *a, RESOURCE *b);
// Copies capability, level, address and ports from src to dst: 1, or 0 when
// either is not a peer resource.
int32_t p2p_resource_copy_lack_info(RESOURCE *dst, RESOURCE *src);
// The key under which active peers are filed: a PJW hash over the 16
// characters of the id, the address in network order and the port, low byte
// first. -1 when the id is missing or shorter than 16.
int32_t get_peer_hash_value(const char *peer_id, uint32_t ip, uint16_t tcp_port, uint32_t *hash);
int32_t get_peer_res_hash_value(RESOURCE *resource, uint32_t *hash);
// The from code (5 for other resource kinds) and capability (0).
int32_t p2p_get_from(RESOURCE *resource, uint32_t *from);
int32_t p2p_get_capability(RESOURCE *resource, uint8_t *capability);
// 1 when the peer is a CDN node.
int32_t p2p_is_cdn_resource(RESOURCE *resource);

// ---- Pipes ----------------------------------------------------------------------

// An outgoing pipe: the transfer layer gives it a new device.
int32_t p2p_pipe_create(void *data_manager, RESOURCE *resource, DATA_PIPE **pipe);
// With a device (an accepted connection), the pipe takes it over.
int32_t p2p_pipe_create_on_device(void *data_manager, RESOURCE *resource, DATA_PIPE **pipe, PTL_DEVICE *device);
int32_t p2p_pipe_open(DATA_PIPE *pipe);
// Ends the pipe; its record is released once the device has closed. The
// caller no longer uses it.
int32_t p2p_pipe_close(DATA_PIPE *pipe);
int32_t p2p_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range, uint32_t cancel_flag);
// Refreshes the head's speed.
int32_t p2p_pipe_get_speed(DATA_PIPE *pipe);
int32_t p2p_is_ever_unchoke(DATA_PIPE *pipe);
// The transfer-layer device carrying the pipe (null for other pipes).
PTL_DEVICE *p2p_pipe_get_device(DATA_PIPE *pipe);

// The transfer layer's handler of incoming peer connections.
int32_t p2p_handle_passive_accept(PTL_ACCEPT_DATA *accept_data, char *cmd, uint32_t cmd_len);

// Live pipe records (closed pipes whose device has not yet closed included).
uint32_t p2p_pipe_live_count();
