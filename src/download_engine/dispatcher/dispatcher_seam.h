// The dispatcher calls of the engine start-up, the task table and the
// download task. These callers see the dispatcher only through this header,
// which keeps the data manager's record out of their translation units; the
// full interface is dispatcher.h, and dispatcher.cpp defines both.
#pragma once

#include <cstdint>

struct CONNECT_MANAGER;
struct DATA_MANAGER;
struct DATA_PIPE;
struct DISPATCHER;  // one per task

int32_t init_dispatcher_module();
int32_t uninit_dispatcher_module();

// Allocates the task's dispatcher over its data manager and connect manager.
int32_t ds_init_dispatcher(DISPATCHER **dispatcher, DATA_MANAGER *data_manager,
                           CONNECT_MANAGER *connect_manager);
// Stops its timers and frees it (null accepted).
int32_t ds_uninit_dispatcher(DISPATCHER *dispatcher);
int32_t ds_start_dispatcher(DISPATCHER *dispatcher);
int32_t ds_stop_dispatcher(DISPATCHER *dispatcher);
int32_t ds_dispatch_at_pipe(DISPATCHER *dispatcher, DATA_PIPE *pipe);
int32_t ds_start_dispatcher_immediate(DISPATCHER *dispatcher);
