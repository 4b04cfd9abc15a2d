// Placeholder of the peer pipe until it is built.
#include "download_engine/connect_manager/p2p_data_pipe_seam.h"

int32_t p2p_pipe_change_ranges(DATA_PIPE *, const RANGE *, uint32_t)
{
    return P2P_PIPE_ERR_NOT_AVAILABLE;
}
