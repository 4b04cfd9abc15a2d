// The engine thread's start and stop: the frame's init and uninit callbacks
// that start the engine's modules in their order and stop them in reverse.
#pragma once

#include <cstdint>

// Frame init callback: arg is the caller's EG_PROXY_INFO or null.
int32_t tm_init(void *arg);
// Frame uninit callback.
int32_t tm_uninit(void *arg);

// After the engine thread has ended (its frame stopped and joined): when it
// ended on a critical error its uninit callback never ran, and the modules
// are stopped here instead, on the calling thread.
void tm_finish_ended_engine();

// After the engine thread has ended: forgets the sockets the resource
// queries, the reporter, the transfer layer and the LAN search still hold,
// without closing them through the ended frame.
int32_t tm_force_close_resource();

// Diagnostics of the module order: when set, the hook is called on the
// engine thread before each module is started (starting 1) or stopped
// (starting 0). A non-zero answer for a start makes that module's start
// fail with that code (the module is not started). Null removes the hook.
typedef int32_t (*TM_MODULE_HOOK)(const char *module, int32_t starting);
void tm_set_module_hook(TM_MODULE_HOOK hook);
