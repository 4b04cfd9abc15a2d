// Process-wide start and stop of the common runtime.
#pragma once

#include <cstdint>

// Starts the runtime once per process: file-creation mask 002, logging from
// the log configuration at `log_conf_path` (may be null), the general pool,
// the queue, list, set and map slabs and event creation; then marks the
// runtime started and puts the urgent file beside the log configuration.
// Returns 0 at once while the runtime is started; otherwise the first error
// of its steps (the steps done before it stay done).
int32_t eg_os_init(const char *log_conf_path);

// 1 while the runtime is started, else 0.
int32_t eg_os_is_initialized();

// Stops what eg_os_init started, in reverse order, and ends logging.
// Does nothing when the runtime is not started.
int32_t eg_os_uninit();
