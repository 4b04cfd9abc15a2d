// The procedures that reach peers behind address translation, as the
// transfer layer starts and stops them: the peer SN lookup
// (ptl_get_peersn.h), the SN registration (ptl_intranet_manager.h), hole
// punching (ptl_punch_hole.h) and the TCP and UDP brokers (ptl_broker.h).
#pragma once

#include <cstdint>

#include "download_engine/p2p_transfer_layer/ptl_broker.h"
#include "download_engine/p2p_transfer_layer/ptl_get_peersn.h"
#include "download_engine/p2p_transfer_layer/ptl_intranet_manager.h"
#include "download_engine/p2p_transfer_layer/ptl_punch_hole.h"

// Hole punching (active and passive) and the brokers (passive, then active).
int32_t init_ptl_nat_modular();
// Hole punching, the brokers (passive, then active) and the SN
// registration's ping timer.
int32_t uninit_ptl_nat_modular();
