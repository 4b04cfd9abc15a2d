// A piece of code run on the task-manager thread from another thread, for
// the code that drives the task manager from outside (tests, benchmarks,
// fuzz targets): the closure is handed over through em_post_function.
#pragma once

#include <cstdint>
#include <functional>

#include "egm/em_asyn_frame/em_asyn_frame.h"

// Runs fn on the thread and waits for it: fn's result, or the gate's own
// error (as em_post_function answers).
inline int32_t em_post_call(const std::function<int32_t()> &fn)
{
    struct Call {
        static int32_t run(void *arg)
        {
            auto *para = static_cast<EM_POST_PARA *>(arg);
            para->result = (*static_cast<const std::function<int32_t()> *>(para->arg[0].cptr))();
            em_post_para_signal(para);
            return 0;
        }
    };
    EM_POST_PARA para{};
    para.arg[0].cptr = &fn;
    return em_post_function(Call::run, &para);
}
