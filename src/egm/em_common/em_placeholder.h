// Seams of the task-manager modules that this build does not contain yet
// (download tasks, VOD tasks, link utilities, torrent parser). Their
// operations answer EGM_ERR_NOT_AVAILABLE and never success; their start,
// stop and tick steps have nothing to do.
#pragma once

#include <cstdint>

#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_common/em_errcode.h"

// Answers a call block with EGM_ERR_NOT_AVAILABLE (and wakes its caller).
inline int32_t em_answer_not_available(void *para)
{
    auto *block = static_cast<EM_POST_PARA *>(para);
    block->result = EGM_ERR_NOT_AVAILABLE;
    em_post_para_signal(block);
    return 0;
}

// Defines a handler of an operation whose module is not built yet.
#define EM_NOT_AVAILABLE_HANDLER(name) \
    int32_t name(void *para) { return em_answer_not_available(para); }
