// Handing eg_ calls to the engine thread: the parameter blocks, the post lock
// and the post event.
//
// A waiting call fills a block on its own stack, posts its handler with the
// block as a cross-thread call of the frame and waits until the handler has
// written the result and signalled the block. The post lock lets one waiting
// call be in flight at a time. The wait gives up only once the engine thread
// has ended (then no handler can touch the block any more) and returns the
// critical error, or -1.
//
// A non-waiting call hands over a block allocated for that call alone; its
// handler releases it (tm_release_unblock_para).
#pragma once

#include <cstdint>

#include "common/asyn_frame/asyn_frame.h"
#include "download_engine/build/eg_interface.h"

struct TM_POST_EVENT;

// Head of every parameter block.
struct TM_PARA_BLOCK {
    TM_POST_EVENT *event_head;  // the post event of a waiting call, null otherwise
    int32_t result;             // written by the handler before it signals
    int32_t signalled;          // set under the post event's mutex
};

// ---- Parameter blocks of the calls (each starts with the head) ----------------

struct TM_PARA_CREATE_BY_URL {
    TM_PARA_BLOCK head;
    char url[EG_URL_MAX];        // percent-decoded copy
    uint32_t url_len;
    char ref_url[EG_URL_MAX];    // percent-decoded copy, empty when none
    uint32_t ref_len;
    const char *cookie;
    uint32_t cookie_len;
    const char *path;
    uint32_t path_len;
    const char *file_name;
    uint32_t file_name_len;
    uint32_t *task_id;
};

struct TM_PARA_CREATE_BY_TCID {
    TM_PARA_BLOCK head;
    const uint8_t *tcid;
    uint64_t file_size;
    const uint8_t *gcid;         // null when the call has none
    const char *file_name;
    uint32_t file_name_len;
    const char *path;
    uint32_t path_len;
    uint32_t *task_id;
};

// Calls on one task with up to one extra value.
struct TM_PARA_TASK {
    TM_PARA_BLOCK head;
    uint32_t task_id;
    uint32_t value;
};

struct TM_PARA_FILE_NAME {
    TM_PARA_BLOCK head;
    uint32_t task_id;
    char *buffer;
    uint32_t *size;
};

struct TM_PARA_TCID {
    TM_PARA_BLOCK head;
    uint32_t task_id;
    uint8_t *tcid;
};

struct TM_PARA_SOURCE_INFO {
    TM_PARA_BLOCK head;
    uint32_t task_id;
    EG_TASK_SOURCE_INFO *info;
};

struct TM_PARA_RESOURCE {
    TM_PARA_BLOCK head;
    uint32_t task_id;
    const EG_TASK_RESOURCE *resource;
};

struct TM_PARA_ALL_IDS {
    TM_PARA_BLOCK head;
    uint32_t *count;
    uint32_t *ids;
};

// Calls with one or two numbers (also the non-waiting setters).
struct TM_PARA_VALUE {
    TM_PARA_BLOCK head;
    uint32_t value1;
    uint32_t value2;
};

struct TM_PARA_TEXT {
    TM_PARA_BLOCK head;
    const char *text;
    int32_t number1;
    int32_t number2;
};

struct TM_PARA_VOD_READ {
    TM_PARA_BLOCK head;
    uint32_t task_id;
    uint64_t start;
    uint64_t length;
    char *buffer;
    uint32_t timeout_ms;
};

// VOD queries: the answer comes back in `output`.
struct TM_PARA_VOD_QUERY {
    TM_PARA_BLOCK head;
    uint32_t task_id;
    uint32_t arg;
    uint64_t output;
};

struct TM_PARA_VOD_REPORT {
    TM_PARA_BLOCK head;
    uint32_t task_id;
    const VOD_PLAY_REPORT *report;
};

struct TM_PARA_HTTP {
    TM_PARA_BLOCK head;
    const MINI_HTTP_REQUEST *request;
    uint32_t *request_id;        // out (get, post)
    uint32_t close_id;           // in (close)
};

// The LAN search, multicast and proxy-server calls.
struct TM_PARA_SERVICE {
    TM_PARA_BLOCK head;
    const void *para;            // start parameters
    void *handle;                // client or server
    void **handle_out;
    char *buffer;
    uint32_t number;             // buffer size, session number
    const char *data;
    uint32_t length;
};

// ---- Delivery -------------------------------------------------------------------

// Waiting delivery: posts function(block) to the engine thread and waits for
// the handler's signal. The handler's result, or the posting error, or (when
// the engine thread ended first) the critical error or -1. -1 as well when
// called on the engine thread itself.
int32_t tm_post_function(ASYN_FRAME_FUNC function, TM_PARA_BLOCK *block);
// Non-waiting delivery of a block made by tm_new_unblock_para: posts it and
// returns 0, or the posting error (the block is then released here).
int32_t tm_post_function_unblock(ASYN_FRAME_FUNC function, TM_PARA_VALUE *block);
// A block for one non-waiting call, null when memory fails.
TM_PARA_VALUE *tm_new_unblock_para();
// Called by the handler of a non-waiting call when it is done with the block.
void tm_release_unblock_para(TM_PARA_VALUE *block);

// Ends a handler of a waiting call: writes the result and wakes the caller.
// Exactly once per block; a block without event head is left alone.
void tm_signal_para_block(TM_PARA_BLOCK *block, int32_t result);

// The post lock and the post event come into use with the engine thread's
// start and go out of use at its stop.
int32_t tm_init_post_msg();
int32_t tm_uninit_post_msg();

// Marks the end of one engine thread's life (after its frame was stopped):
// waits that were still pending for it give up, and blocks of non-waiting
// calls that it never handled are released.
void tm_post_engine_ended();
// Makes the calling thread known as the engine thread (tm_post_function
// refuses to wait there).
void tm_post_set_engine_thread();

// The runtime's internal error value as -1, every other code unchanged.
int32_t tm_map_error(int32_t code);
