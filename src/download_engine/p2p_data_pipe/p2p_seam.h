// Seam for the peer module, which is built later: its start and stop.
#pragma once

#include <cstdint>

int32_t init_p2p_module();
int32_t uninit_p2p_module();
