// The data receiver of a task's file information: the buffer nodes held in
// memory, sorted by unit index, with the range lists of what was received
// (in memory or already written) and of what is in memory.
//
// Invariant: the buffered list is the union of the buffer list's ranges, and
// every buffered unit is also received.
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "common/common/list.h"
#include "common/common/range.h"

struct DATA_RECEIVER {
    RANGE_LIST received_list;  // units received and accepted
    RANGE_LIST buffered_list;  // units whose data is in the buffer list
    LIST buffer_list;          // RANGE_DATA_BUFFER nodes in memory
};

int32_t data_receiver_init(DATA_RECEIVER *receiver);
// Returns every buffer and node and empties both range lists.
int32_t data_receiver_unit(DATA_RECEIVER *receiver);

// Adds a node for the data, then the range to the received and the buffered
// lists. On a node error (1025) nothing changes and the buffer stays with
// the caller.
int32_t data_receiver_add_buffer(DATA_RECEIVER *receiver, const RANGE *range, char *data,
                                 uint32_t data_length, uint32_t buffer_length);
// Deletes every buffer overlapping range; the deleted nodes' ranges leave
// the received and the buffered lists.
int32_t data_receiver_del_buffer(DATA_RECEIVER *receiver, const RANGE *range);
// Moves all buffer nodes to the end of out and empties the buffered list;
// the received list keeps the units.
int32_t data_receiver_cp_buffer(DATA_RECEIVER *receiver, LIST *out);
// Removes range from the received list.
int32_t data_receiver_erase_range(DATA_RECEIVER *receiver, const RANGE *range);
// Drops every node whose range is not entirely received (buffer, buffered
// units and node).
int32_t data_receiver_syn_data_buffer(DATA_RECEIVER *receiver);
// 1 when range is entirely received.
int32_t data_receiver_range_is_recv(const DATA_RECEIVER *receiver, const RANGE *range);
// Appends the buffer nodes overlapping range to out (shared); -1 for a null
// argument.
int32_t data_receiver_get_releate_data_buffer(const DATA_RECEIVER *receiver, const RANGE *range,
                                              LIST *out);
// "data_receiver.max_flush_unit_num" (read when the node slab is created):
// buffered units of a task from which a partial write is considered.
uint32_t get_max_flush_unit_num();
