// The service layer's two kinds of diagnostic lines, both on the standard
// error stream (the system log here):
// - the debug line "<file : line> function" that the category methods
//   print first (LM_DEBUG_LINE), with the source file's name;
// - a log line made from a format with %@ (LMLog), as the platform's log
//   function writes it.
// A loop that logs per item (an import of many rows) holds an LMLogBatch:
// the calling thread's lines are then gathered and written in large blocks,
// the same lines in the same order, the rest when the batch ends.
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/foundation/value.h"

void LMDebugLine(const char *file, int line, const char *function);
#define LM_DEBUG_LINE() LMDebugLine(__FILE__, __LINE__, __func__)

void LMLog(std::string_view format, std::initializer_list<platform::Value> args = {});

class LMLogBatch {
public:
    LMLogBatch();
    ~LMLogBatch(); // the outermost one writes what is left
    LMLogBatch(const LMLogBatch &) = delete;
    LMLogBatch &operator=(const LMLogBatch &) = delete;
};
