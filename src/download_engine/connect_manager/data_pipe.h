// DATA_PIPE: the common head of every pipe (one connection to one resource).
// Each pipe kind (HTTP, FTP, peer) puts this head first and its own fields
// after it. The head carries the pipe's state, speeds, the ranges it may and
// must fetch, and its links to its resource, its owner's interface and its
// data manager.
//
// Ranges given to and read from the dp_ functions are in the dispatcher's
// units; the head stores them in the pipe's units, converting through the
// interface's get/set dispatcher range operations.
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "common/common/range.h"
#include "download_engine/connect_manager/pipe_interface.h"
#include "download_engine/connect_manager/resource.h"

struct PIPE_WRAP;  // the global connect manager's record for a pipe
struct P2SP_TASK;

// Pipe kinds.
constexpr uint32_t P2P_PIPE = 201;
constexpr uint32_t HTTP_PIPE = 202;
constexpr uint32_t FTP_PIPE = 203;

// Pipe states (the value 2 is not used).
constexpr uint32_t PIPE_IDLE = 0;         // not connected
constexpr uint32_t PIPE_CONNECTING = 1;   // connecting, or reconnecting after a broken transfer
constexpr uint32_t PIPE_CHOKED = 3;       // the peer refuses data for now
constexpr uint32_t PIPE_DOWNLOADING = 4;  // data can flow
constexpr uint32_t PIPE_FAILURE = 5;      // dead; destroyed at the connect manager's next update

// downloading_since_time before any activity.
constexpr uint32_t PIPE_NO_ACTIVITY_TIME = 0xFFFFFFFFu;

struct DATA_PIPE {
    uint32_t type;                  // pipe kind
    uint32_t state_change_time;     // ms clock when it last entered connecting, choked or downloading
    uint32_t speed;                 // receive speed, bytes per second
    uint32_t score;                 // filter order: speed when downloading, choke score when choked
    uint32_t filter_grace_count;    // consecutive filter passes that spared it for having been fast
    uint32_t max_speed;             // highest speed seen
    uint32_t is_support_range;      // 0 when the server cannot start at an offset
    uint32_t is_repositionable;     // 0 while it can only read forward from where it stands
    uint32_t state;                 // pipe state
    RANGE_LIST can_download_ranges;  // units it may fetch at all (empty: no limit)
    RANGE_LIST uncomplete_ranges;    // units assigned and not yet received
    RANGE download_range;           // range fetched now; num 0: none
    RANGE correct_range;            // block fetched again for correction; num 0: none
    uint32_t dispatch_request;      // its current range is no longer needed
    uint32_t low_speed_mark;        // chosen for closing by the global filter
    PIPE_WRAP *pipe_wrap;           // the global connect manager's record, or null
    uint32_t is_err_get_buffer;     // waiting for a data buffer after a failed attempt
    uint32_t downloading_since_time;  // ms clock of the last activity, PIPE_NO_ACTIVITY_TIME before any
    RESOURCE *resource;             // not owned
    PIPE_INTERFACE *pipe_interface; // in force, or null
    void *data_manager;             // the task's DATA_MANAGER, or the owner's context
    uintptr_t owner_handle;         // for the owner (the mini HTTP client keeps its request id)
    uintptr_t owner_word;           // zero at creation; no meaning in the common code
};

// Called by each kind's create on a zeroed pipe: type, resource and data
// manager set; state PIPE_IDLE; range support and repositionable flags 1;
// downloading-since time PIPE_NO_ACTIVITY_TIME; both range lists empty;
// everything else cleared.
int32_t init_pipe_info(DATA_PIPE *pipe, uint32_t type, RESOURCE *resource, void *data_manager);
// Empties both range lists.
int32_t uninit_pipe_info(DATA_PIPE *pipe);

// Stores the interface; null detaches the pipe.
int32_t dp_set_pipe_interface(DATA_PIPE *pipe, PIPE_INTERFACE *pipe_interface);
// The interface's file index, -1 without interface.
int32_t dp_get_pipe_file_index(const DATA_PIPE *pipe);

// The download range in dispatcher units, (0, 0) when the pipe has none.
int32_t dp_get_download_range(DATA_PIPE *pipe, RANGE *out);
int32_t dp_set_download_range(DATA_PIPE *pipe, const RANGE *range);
int32_t dp_clear_download_range(DATA_PIPE *pipe);

int32_t dp_add_can_download_ranges(DATA_PIPE *pipe, const RANGE *range);
uint32_t dp_get_can_download_ranges_list_size(const DATA_PIPE *pipe);
int32_t dp_clear_can_download_ranges_list(DATA_PIPE *pipe);

int32_t dp_add_uncomplete_ranges(DATA_PIPE *pipe, const RANGE *range);
uint32_t dp_get_uncomplete_ranges_list_size(const DATA_PIPE *pipe);
int32_t dp_clear_uncomplete_ranges_list(DATA_PIPE *pipe);
int32_t dp_delete_uncomplete_ranges(DATA_PIPE *pipe, const RANGE *range);
// The first range of the uncomplete list in dispatcher units, (0, 0) when
// the list is empty.
int32_t dp_get_uncomplete_ranges_head_range(DATA_PIPE *pipe, RANGE *out);
// Trims the uncomplete list to the units also in the can-download list.
int32_t dp_adjust_uncomplete_2_can_download_ranges(DATA_PIPE *pipe);

// The download task owning the pipe's data manager when the pipe has an
// interface of type 0; null otherwise.
P2SP_TASK *dp_get_task_ptr(const DATA_PIPE *pipe);

int32_t pipe_set_err_get_buffer(DATA_PIPE *pipe, uint32_t flag);
uint32_t pipe_is_err_get_buffer(const DATA_PIPE *pipe);
