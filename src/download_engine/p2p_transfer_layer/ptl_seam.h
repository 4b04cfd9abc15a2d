// Seam for the transfer layer, which is built later: its start and stop and
// the forgetting of its sockets after the engine thread has ended.
#pragma once

#include <cstdint>

int32_t init_ptl_modular();
int32_t uninit_ptl_modular();
int32_t force_close_ptl_modular_res();
