// The multicast discovery client as the engine interface sees it: its start
// parameters and the handlers of eg_multicast_client_start and
// eg_multicast_client_stop (engine thread). The client itself is in
// multicast_client.h / .cpp.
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

// Creates and starts a client and hands it back in *client. 0, or -1 when the
// client cannot be created or started (*client is then null).
int32_t multicast_client_start(const MULTICAST_CLIENT_PARA *para, MULTICAST_CLIENT **client);
// Stops and releases a started client; 0, also for an unknown client.
int32_t multicast_client_stop(MULTICAST_CLIENT *client);
