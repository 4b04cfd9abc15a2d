#include "download_engine/p2p_transfer_layer/ptl_seam.h"

// The transfer layer does not exist yet: nothing to set up, release or forget.
int32_t init_ptl_modular() { return 0; }
int32_t uninit_ptl_modular() { return 0; }
int32_t force_close_ptl_modular_res() { return 0; }
