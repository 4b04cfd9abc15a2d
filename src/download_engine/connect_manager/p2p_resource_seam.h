// What the connect manager needs of the peer module (peer resources and
// pipes, p2p_data_pipe.h) and of the transfer layer: the connection type of
// a peer.
#pragma once

#include <cstdint>

#include "download_engine/p2p_data_pipe/p2p_data_pipe.h"

// The transfer layer's connection type for a peer of this capability from
// the local address (0: no way to reach it).
int32_t ptl_get_connect_type(uint8_t capability);
