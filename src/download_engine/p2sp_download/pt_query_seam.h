// Seam for the resource query orchestration of a task, which is built later:
// starting and stopping a task's queries. Until it exists only a LAN task,
// which never queries, can start its queries; any other task answers
// PT_QUERY_ERR_NOT_AVAILABLE with its query slots marked failed, and then
// downloads from its origin resource alone. Either way the data manager is
// told that the resource hub had no result.
#pragma once

#include <cstdint>

struct P2SP_TASK;

// The resource queries are not available (placeholder answer).
constexpr int32_t PT_QUERY_ERR_NOT_AVAILABLE = 9215;

int32_t pt_start_query(P2SP_TASK *task);
int32_t pt_stop_query(P2SP_TASK *task);
