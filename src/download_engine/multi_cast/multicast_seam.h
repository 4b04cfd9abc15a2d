// Seam for the multicast discovery client, which is built later: its start
// parameters and the handlers of eg_multicast_client_start and
// eg_multicast_client_stop.
#pragma once

#include <cstdint>

struct MULTICAST_CLIENT;

struct MULTICAST_CLIENT_PARA {
    const char *group;         // dotted group address
    uint16_t port;
    const char *location;
    const char *service_type;
    const char *description;
};

// 0, or -1 when the client cannot be created or started.
int32_t multicast_client_start(const MULTICAST_CLIENT_PARA *para, MULTICAST_CLIENT **client);
// 0, also for an unknown client.
int32_t multicast_client_stop(MULTICAST_CLIENT *client);
