// The peer resource facts the data manager counts by (from code,
// capability, CDN node) come from the peer module.
#pragma once

#include "download_engine/p2p_data_pipe/p2p_data_pipe.h"
