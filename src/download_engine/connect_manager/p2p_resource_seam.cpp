// Placeholders of the peer module for the connect manager until the peer
// pipe and the transfer layer are built: no peer resource or pipe exists.
#include "download_engine/connect_manager/p2p_resource_seam.h"

int32_t p2p_resource_create(RESOURCE **resource, const char *, const uint8_t *, uint64_t, uint8_t, uint32_t,
                            uint16_t, uint16_t, uint8_t, uint32_t)
{
    if (resource != nullptr)
        *resource = nullptr;
    return P2P_SEAM_ERR_NOT_AVAILABLE;
}

int32_t p2p_resource_destroy(RESOURCE *) { return P2P_SEAM_ERR_NOT_AVAILABLE; }
int32_t p2p_get_ip_port(RESOURCE *, uint32_t *, uint16_t *) { return P2P_SEAM_ERR_NOT_AVAILABLE; }
uint32_t p2p_get_res_level(RESOURCE *) { return 0; }
int32_t is_peer_res_equal(RESOURCE *a, RESOURCE *b) { return a != nullptr && a == b ? 1 : 0; }
int32_t p2p_resource_copy_lack_info(RESOURCE *, RESOURCE *) { return 0; }
int32_t get_peer_hash_value(const char *, uint32_t, uint16_t, uint32_t *) { return P2P_SEAM_ERR_NOT_AVAILABLE; }
int32_t get_peer_res_hash_value(RESOURCE *, uint32_t *) { return P2P_SEAM_ERR_NOT_AVAILABLE; }

int32_t p2p_pipe_create(void *, RESOURCE *, DATA_PIPE **pipe)
{
    if (pipe != nullptr)
        *pipe = nullptr;
    return P2P_SEAM_ERR_NOT_AVAILABLE;
}

int32_t p2p_pipe_open(DATA_PIPE *) { return P2P_SEAM_ERR_NOT_AVAILABLE; }
int32_t p2p_pipe_close(DATA_PIPE *) { return P2P_SEAM_ERR_NOT_AVAILABLE; }
int32_t p2p_pipe_get_speed(DATA_PIPE *) { return P2P_SEAM_ERR_NOT_AVAILABLE; }
int32_t p2p_is_ever_unchoke(DATA_PIPE *) { return 0; }

int32_t ptl_get_connect_type(uint8_t) { return 0; }
