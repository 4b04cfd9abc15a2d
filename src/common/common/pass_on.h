// Passing on a code received from a lower layer of the runtime.
#pragma once

#include <cstdint>

#include "common/common/errcode.h"

// The code, with the internal error value replaced by MW_ERR_INTERNAL.
constexpr int32_t mw_pass_on(int32_t rc) { return rc == MW_INTERNAL_ERROR_VALUE ? MW_ERR_INTERNAL : rc; }
