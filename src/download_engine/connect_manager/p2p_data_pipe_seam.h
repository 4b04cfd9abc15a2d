// The peer pipe's change-ranges operation, to which the common pipe function
// table forwards a dispatcher assignment with the cancel flag.
#pragma once

#include "download_engine/p2p_data_pipe/p2p_data_pipe.h"
