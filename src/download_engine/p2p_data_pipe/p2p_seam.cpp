#include "download_engine/p2p_data_pipe/p2p_seam.h"

// The peer module does not exist yet: nothing to set up or release.
int32_t init_p2p_module() { return 0; }
int32_t uninit_p2p_module() { return 0; }
