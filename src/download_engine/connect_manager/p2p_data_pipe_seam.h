// Seam for the peer pipe, which is built later: its change-ranges operation,
// to which the common pipe function table forwards a dispatcher assignment
// with the cancel flag. Until the peer pipe exists, the placeholder answers
// P2P_PIPE_ERR_NOT_AVAILABLE and assigns nothing.
#pragma once

#include <cstdint>

#include "common/common/range.h"

struct DATA_PIPE;

constexpr int32_t P2P_PIPE_ERR_NOT_AVAILABLE = 12287;

int32_t p2p_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range, uint32_t cancel_flag);
