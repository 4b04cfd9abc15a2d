// The values a peer-hub or tracker query carries about this peer's own
// transport (the peer protocol's capability value and the transfer layer's
// local TCP and UDP ports). Those modules sit above the hub query client, so
// the peer module registers itself as their source when it starts; without a
// source the queries that need them answer
// RES_QUERY_ERR_PEER_FACTS_NOT_AVAILABLE and are not sent.
#pragma once

#include <cstdint>

struct RES_QUERY_TRANSFER_FACTS {
    uint32_t p2p_capability;  // get_p2p_capability
    uint16_t tcp_port;        // ptl_get_local_tcp_port
    uint16_t udp_port;        // ptl_get_local_udp_port
};

typedef int32_t (*RES_QUERY_TRANSFER_FACTS_FN)(RES_QUERY_TRANSFER_FACTS *facts);

// null removes the source.
void res_query_set_transfer_facts_source(RES_QUERY_TRANSFER_FACTS_FN source);
// The registered source's answer, or RES_QUERY_ERR_PEER_FACTS_NOT_AVAILABLE.
int32_t res_query_get_transfer_facts(RES_QUERY_TRANSFER_FACTS *facts);
