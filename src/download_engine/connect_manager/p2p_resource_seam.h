// Seam for what the connect manager needs of the peer pipe and of the
// transfer layer, which are built later: peer resources, peer pipes, peer
// identity and the connection type of a peer. Until they exist the
// placeholders in p2p_resource_seam.cpp create nothing and answer
// P2P_SEAM_ERR_NOT_AVAILABLE (or the neutral value each query documents),
// so no peer ever becomes a resource or a pipe.
//
// p2p_get_from, p2p_get_capability and p2p_is_cdn_resource are declared in
// data_manager/p2p_data_pipe_seam.h.
#pragma once

#include <cstdint>

#include "download_engine/data_manager/p2p_data_pipe_seam.h"

struct DATA_PIPE;
struct RESOURCE;

// The peer module is not available (placeholder answer).
constexpr int32_t P2P_SEAM_ERR_NOT_AVAILABLE = 12287;

// A peer resource. peer_id: 16 characters; gcid: 20 bytes or null.
int32_t p2p_resource_create(RESOURCE **resource, const char *peer_id, const uint8_t *gcid, uint64_t file_size,
                            uint8_t capability, uint32_t ip, uint16_t tcp_port, uint16_t udp_port, uint8_t level,
                            uint32_t from);
int32_t p2p_resource_destroy(RESOURCE *resource);
// The peer's IP address (network order) and TCP port; 0 or an error.
int32_t p2p_get_ip_port(RESOURCE *resource, uint32_t *ip, uint16_t *tcp_port);
// The level the hub reported (0 when unknown).
uint32_t p2p_get_res_level(RESOURCE *resource);
// 1 when both resources are the same peer.
int32_t is_peer_res_equal(RESOURCE *a, RESOURCE *b);
// Fills what dst lacks from src; 1 when it filled in anything.
int32_t p2p_resource_copy_lack_info(RESOURCE *dst, RESOURCE *src);
// The hash of a peer (its id, IP address and TCP port); 0 or an error.
int32_t get_peer_hash_value(const char *peer_id, uint32_t ip, uint16_t tcp_port, uint32_t *hash);
int32_t get_peer_res_hash_value(RESOURCE *resource, uint32_t *hash);

int32_t p2p_pipe_create(void *data_manager, RESOURCE *resource, DATA_PIPE **pipe);
int32_t p2p_pipe_open(DATA_PIPE *pipe);
// Ends the pipe; the caller no longer uses it.
int32_t p2p_pipe_close(DATA_PIPE *pipe);
// Refreshes the head's speed.
int32_t p2p_pipe_get_speed(DATA_PIPE *pipe);
// 1 when the peer has unchoked this pipe at least once.
int32_t p2p_is_ever_unchoke(DATA_PIPE *pipe);

// The transfer layer's connection type for a peer of this capability (0: no
// way to reach it).
int32_t ptl_get_connect_type(uint8_t capability);
