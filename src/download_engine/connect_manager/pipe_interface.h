// The pipe interface: how a pipe reaches its owner. A pipe never calls the
// data manager itself; it calls the pi_ functions, which forward through the
// PIPE_INTERFACE it was given to the owner's PIPE_FUNCTION_TABLE. The engine
// builds one common table whose operations forward to the pipe's data
// manager; other owners (the mini HTTP client) give their pipes a table of
// their own and so receive the pipe's data themselves.
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "common/common/range.h"
#include "download_engine/data_manager/file_manager.h"

struct DATA_PIPE;
struct RANGE_DATA_BUFFER;
struct RESOURCE;

// The pipe's interface has no operation to give a data buffer (its table
// leaves the slot empty).
constexpr int32_t PIPE_ERR_NO_OWNER_HANDLER = 7180;

// Interface types.
constexpr uint32_t PIPE_INTERFACE_CONNECT_MANAGER = 0;  // a task's connect manager
constexpr uint32_t PIPE_INTERFACE_MAGNET = 5;           // a magnet-link task
constexpr uint32_t PIPE_INTERFACE_NONE = 6;             // reported for a pipe without interface

// The twelve operations, in slot order.
typedef int32_t (*pipe_change_range_handler)(DATA_PIPE *pipe, const RANGE *range, uint32_t cancel_flag);
// Pipe-side range in, dispatcher range out.
typedef int32_t (*pipe_get_dispatcher_range_handler)(DATA_PIPE *pipe, const RANGE *pipe_range,
                                                     RANGE *dispatcher_range);
// Dispatcher range in, pipe-side range out.
typedef int32_t (*pipe_set_dispatcher_range_handler)(DATA_PIPE *pipe, const RANGE *dispatcher_range,
                                                     RANGE *pipe_range);
typedef uint64_t (*pipe_get_file_size_handler)(DATA_PIPE *pipe);
typedef int32_t (*pipe_set_file_size_handler)(DATA_PIPE *pipe, uint64_t file_size);
typedef int32_t (*pipe_get_data_buffer_handler)(DATA_PIPE *pipe, char **buffer, uint32_t *length);
typedef int32_t (*pipe_free_data_buffer_handler)(DATA_PIPE *pipe, char **buffer, uint32_t length);
typedef int32_t (*pipe_put_data_handler)(DATA_PIPE *pipe, const RANGE *range, char **buffer,
                                         uint32_t data_length, uint32_t buffer_length, RESOURCE *resource);
typedef int32_t (*pipe_read_data_handler)(DATA_PIPE *pipe, RANGE_DATA_BUFFER *node,
                                          fm_read_completion completion, void *context);
typedef int32_t (*pipe_notify_dispatch_data_finish_handler)(DATA_PIPE *pipe);
typedef int32_t (*pipe_get_file_type_handler)(DATA_PIPE *pipe);
typedef RANGE_LIST *(*pipe_get_checked_range_list_handler)(DATA_PIPE *pipe);

// Each slot may be null: the forwarding call then answers 0 and does nothing
// (a range out-parameter receives the range unchanged).
struct PIPE_FUNCTION_TABLE {
    pipe_change_range_handler change_range;
    pipe_get_dispatcher_range_handler get_dispatcher_range;
    pipe_set_dispatcher_range_handler set_dispatcher_range;
    pipe_get_file_size_handler get_file_size;
    pipe_set_file_size_handler set_file_size;
    pipe_get_data_buffer_handler get_data_buffer;
    pipe_free_data_buffer_handler free_data_buffer;
    pipe_put_data_handler put_data;
    pipe_read_data_handler read_data;
    pipe_notify_dispatch_data_finish_handler notify_dispatch_data_finish;
    pipe_get_file_type_handler get_file_type;
    pipe_get_checked_range_list_handler get_checked_range_list;
};

struct PIPE_INTERFACE {
    uint32_t interface_type;          // 0 for a task's connect manager
    int32_t file_index;               // file within the task, -1 for a one-file task
    uintptr_t owner_word;             // 0 for a connect manager
    PIPE_FUNCTION_TABLE *func_table;  // the table in force
};

// ---- Function tables ----

int32_t pft_register_change_range_handler(PIPE_FUNCTION_TABLE *table, pipe_change_range_handler handler);
int32_t pft_register_get_dispatcher_range_handler(PIPE_FUNCTION_TABLE *table,
                                                  pipe_get_dispatcher_range_handler handler);
int32_t pft_register_set_dispatcher_range_handler(PIPE_FUNCTION_TABLE *table,
                                                  pipe_set_dispatcher_range_handler handler);
int32_t pft_register_get_file_size_handler(PIPE_FUNCTION_TABLE *table, pipe_get_file_size_handler handler);
int32_t pft_register_set_file_size_handler(PIPE_FUNCTION_TABLE *table, pipe_set_file_size_handler handler);
int32_t pft_register_get_data_buffer_handler(PIPE_FUNCTION_TABLE *table, pipe_get_data_buffer_handler handler);
int32_t pft_register_free_data_buffer_handler(PIPE_FUNCTION_TABLE *table,
                                              pipe_free_data_buffer_handler handler);
int32_t pft_register_put_data_handler(PIPE_FUNCTION_TABLE *table, pipe_put_data_handler handler);
int32_t pft_register_read_data_handler(PIPE_FUNCTION_TABLE *table, pipe_read_data_handler handler);
int32_t pft_register_notify_dispatch_data_finish_handler(PIPE_FUNCTION_TABLE *table,
                                                         pipe_notify_dispatch_data_finish_handler handler);
int32_t pft_register_get_file_type_handler(PIPE_FUNCTION_TABLE *table, pipe_get_file_type_handler handler);
int32_t pft_register_get_checked_range_list_handler(PIPE_FUNCTION_TABLE *table,
                                                    pipe_get_checked_range_list_handler handler);
// Zeroes the first three slots (change range, get and set dispatcher range);
// the other slots keep their functions.
int32_t pft_clear_func_table(PIPE_FUNCTION_TABLE *table);

// Registers the twelve operations that forward to the pipe's data manager.
int32_t build_common_pipe_function_table(PIPE_FUNCTION_TABLE *table);
// The engine's one common table: filled at engine start, cleared at stop.
int32_t build_globla_pipe_function_table();
int32_t clear_globla_pipe_function_table();
PIPE_FUNCTION_TABLE *pft_get_common_pipe_function_table();

// ---- Pipe interface ----

int32_t pi_init_pipe_interface(PIPE_INTERFACE *pipe_interface, uint32_t interface_type, int32_t file_index,
                               uintptr_t owner_word, PIPE_FUNCTION_TABLE *table);
// The file index, -1 for a null interface.
int32_t pi_get_file_index(const PIPE_INTERFACE *pipe_interface);

// Forwarding calls: without an interface or slot they answer 0 and do
// nothing, except as noted. A null pipe is treated as a pipe without
// interface.
int32_t pi_pipe_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t cancel_flag);
// Without an interface or slot, out receives in unchanged.
int32_t pi_pipe_get_dispatcher_range(DATA_PIPE *pipe, const RANGE *pipe_range, RANGE *dispatcher_range);
int32_t pi_pipe_set_dispatcher_range(DATA_PIPE *pipe, const RANGE *dispatcher_range, RANGE *pipe_range);
uint64_t pi_get_file_size(DATA_PIPE *pipe);
int32_t pi_set_file_size(DATA_PIPE *pipe, uint64_t file_size);
// Without an interface the buffer comes straight from the pool
// (dm_get_buffer_from_data_buffer). An interface whose table has no such
// operation answers PIPE_ERR_NO_OWNER_HANDLER with *buffer null.
int32_t pi_get_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t *length);
// Without an interface the buffer goes straight back to the pool
// (dm_free_buffer_to_data_buffer) and the pool's answer is returned; *buffer
// is cleared when the buffer was taken.
int32_t pi_free_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t length);
// The owner takes the buffer and clears *buffer. With no owner to take it
// (no interface, or no such operation) the data is dropped: the buffer goes
// back as by pi_free_data_buffer and the answer is 0.
int32_t pi_put_data(DATA_PIPE *pipe, const RANGE *range, char **buffer, uint32_t data_length,
                    uint32_t buffer_length, RESOURCE *resource);
int32_t pi_notify_dispatch_data_finish(DATA_PIPE *pipe);
int32_t pi_get_file_type(DATA_PIPE *pipe);
// The interface type, 6 for a pipe without interface.
uint32_t pi_get_pipe_interface_type(const DATA_PIPE *pipe);
