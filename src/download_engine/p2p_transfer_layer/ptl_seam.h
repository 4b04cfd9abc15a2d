// The transfer layer's start and stop and the forgetting of its sockets
// after the engine thread has ended, as the engine start-up calls them.
#pragma once

#include "download_engine/p2p_transfer_layer/ptl_interface.h"
