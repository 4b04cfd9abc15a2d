// Seam for the peer resource facts the data manager counts by, which come
// with the peer pipe (built later). Until then the placeholders in
// p2p_data_pipe_seam.cpp answer P2P_RESOURCE_ERR_NOT_AVAILABLE: such a peer
// is counted as an ordinary peer and in none of the situation counters.
#pragma once

#include <cstdint>

struct RESOURCE;

// The peer pipe is not available (placeholder answer).
constexpr int32_t P2P_RESOURCE_ERR_NOT_AVAILABLE = 12287;

// The peer resource's from code (how the peer was found): 0 or an error.
int32_t p2p_get_from(RESOURCE *resource, uint32_t *from);
// The peer's capability byte (is_nated, is_same_nat of device_info.h): 0 or
// an error.
int32_t p2p_get_capability(RESOURCE *resource, uint8_t *capability);
// 1 when the peer is a CDN node; anything else means no.
int32_t p2p_is_cdn_resource(RESOURCE *resource);
