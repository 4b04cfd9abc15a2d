// The runtime's critical error and its urgent file.
//
// A runtime thread that ends on an error (the frame, a reactor) stores a
// non-zero code here; callers of the engine see it in place of a timeout.
// Every non-zero code also appends a stack trace to the urgent file
// "de_urgent_file.txt", which lives beside the log configuration.
#pragma once

#include <atomic>
#include <cstdint>

// Process-wide critical error code, 0 while the runtime is sound. Read and
// written by any runtime thread, hence atomic.
extern std::atomic<int32_t> g_critical_error;

// Stores `code`; a non-zero code also appends one stack-trace block to the
// urgent file (when its path is set). Returns 0.
int32_t set_critical_error(int32_t code);

// The current critical error code.
int32_t get_critical_error();

// Sets the urgent file path from a configuration path: the directory part of
// `path` (up to and including its last '/', the whole path when it ends with
// '/', "./" when it has none) followed by "de_urgent_file.txt". A null path
// gives MW_ERR_INVALID_ARGUMENT.
int32_t set_urgent_file_path(const char *path);

// Appends a trace block of the current call stack (at most 20 frames, the
// tracing function itself left out) to the urgent file. -1 when no urgent
// path is set, the open error (errno) when the file cannot be opened.
int32_t print_strace_to_file();

// Appends one time-stamped line "[y-m-d h:m:s:ms,tid:pid]: message\n" to
// the urgent file. Same returns as print_strace_to_file.
int32_t write_urgent_to_file(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
