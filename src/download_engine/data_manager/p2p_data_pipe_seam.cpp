// Placeholders of the peer resource facts until the peer pipe is built.
#include "download_engine/data_manager/p2p_data_pipe_seam.h"

int32_t p2p_get_from(RESOURCE *, uint32_t *)
{
    return P2P_RESOURCE_ERR_NOT_AVAILABLE;
}

int32_t p2p_get_capability(RESOURCE *, uint8_t *)
{
    return P2P_RESOURCE_ERR_NOT_AVAILABLE;
}

int32_t p2p_is_cdn_resource(RESOURCE *)
{
    return P2P_RESOURCE_ERR_NOT_AVAILABLE;
}
