// Kept for the files that include it: the address-translation procedures
// are declared in ptl_nat.h.
#pragma once

#include "download_engine/p2p_transfer_layer/ptl_nat.h"
