// Placeholders of the multicast discovery client until it is built: no
// client can be started.
#include "download_engine/multi_cast/multicast_seam.h"

int32_t multicast_client_start(const MULTICAST_CLIENT_PARA *, MULTICAST_CLIENT **client)
{
    if (client != nullptr)
        *client = nullptr;
    return -1;
}

int32_t multicast_client_stop(MULTICAST_CLIENT *) { return 0; }
