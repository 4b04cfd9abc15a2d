// The P2SP download task: one file downloaded into a work file from every
// source the engine finds for it (the origin URL, further server and CDN
// URLs, peers). A task ties together its dispatcher, its connect manager and
// its data manager, and holds the state of its resource queries.
//
// Everything here runs on the engine thread. The task table (task_manager)
// calls the creation and control functions on behalf of the eg_ calls; the
// resource queries, the data manager, the pipes and the VOD data manager
// call the notification functions.
#pragma once

#include <cstdint>

#include "download_engine/build/eg_interface.h"

struct CONNECT_MANAGER;
struct DATA_MANAGER;
struct DATA_PIPE;
struct DISPATCHER;
struct LIST;
struct RANGE;
struct RANGE_DATA_BUFFER;
struct RESOURCE;
struct TM_PARA_CREATE_BY_TCID;
struct TM_PARA_CREATE_BY_URL;

// Task kinds: P2SP tasks are the only kind.
constexpr uint32_t PT_TASK_KIND_P2SP = 0;

// Creation types.
constexpr uint32_t PT_CREATE_NEW_BY_URL = 0;
constexpr uint32_t PT_CREATE_CONTINUE_BY_URL = 1;
constexpr uint32_t PT_CREATE_NEW_BY_TCID = 2;
constexpr uint32_t PT_CREATE_CONTINUE_BY_TCID = 3;
constexpr uint32_t PT_CREATE_BY_TCID_SIZE_GCID = 4;

// Query slot states.
constexpr uint32_t PT_QUERY_NOT_STARTED = 0;
constexpr uint32_t PT_QUERY_RUNNING = 1;
constexpr uint32_t PT_QUERY_ANSWERED = 2;
constexpr uint32_t PT_QUERY_FAILED = 3;
constexpr uint32_t PT_QUERY_STOPPED = 4;

// Failure code of a task whose connect manager went idle (replaced by the
// detailed failure code once the task has left the running states).
constexpr uint32_t PT_IDLE_FAILURE_CODE = 130;
// A LAN task that moved no data for longer than this fails.
constexpr uint32_t PT_LAN_IDLE_SECONDS = 299;
// A played task whose origin is its only source fails after this many
// origin failures in a row that brought no new byte (a body cut short at the
// same place each time, a server that no longer answers): the origin's retry
// intervals grow, so a third would come only after half a minute.
constexpr uint32_t PT_VOD_ORIGIN_STALL_LIMIT = 2;
// A stop sends the common stop report only this long after a VOD stop.
constexpr uint32_t PT_VOD_STOP_REPORT_GAP = 10;

// Task key: MD5 of the URL as given, the tcid and the gcid when known at
// creation, then 4 zero bytes.
constexpr uint32_t PT_TASK_KEY_SIZE = 20;

// Bits of the detailed failure code.
constexpr uint32_t PT_DIAG_DETAILED = 1u << 31;
constexpr uint32_t PT_DIAG_HTTP_ENCAP = 1u << 28;
constexpr uint32_t PT_DIAG_SHUB_RESULT = 1u << 27;
constexpr uint32_t PT_DIAG_SERVER_RES = 1u << 26;
constexpr uint32_t PT_DIAG_SHUB_USED = 1u << 25;
constexpr uint32_t PT_DIAG_PHUB_ANSWERED = 1u << 24;
constexpr uint32_t PT_DIAG_PEER_RES = 1u << 23;
constexpr uint32_t PT_DIAG_TRACKER_ANSWERED = 1u << 22;

// Answer times of one hub, in milliseconds of the runtime clock.
struct PT_ANSWER_TIMING {
    uint32_t longest;
    uint32_t shortest;
    uint32_t average;
    uint32_t answers;
    uint32_t failures;
};

// The query timing record (the queries fill it, the reporter reads it).
struct PT_QUERY_TIMING {
    uint32_t shub_start;
    uint32_t phub_start;
    uint32_t tracker_start;
    PT_ANSWER_TIMING shub;
    PT_ANSWER_TIMING phub;
    PT_ANSWER_TIMING tracker;
};

struct P2SP_TASK;

// What identifies the task to the resource queries.
struct PT_QUERY_CONTEXT {
    P2SP_TASK *task;
    int32_t file_index;  // -1: the whole task
};

struct P2SP_TASK {
    uint32_t task_kind;      // PT_TASK_KIND_P2SP
    uint32_t state;          // EG_TASK_STATE_*
    uint32_t file_created;   // EG_FILE_*
    uint32_t task_id;
    uint8_t task_key[PT_TASK_KEY_SIZE];
    uint32_t failure_code;
    // The task's dispatcher, connect manager and data manager. Each is the
    // handle its module hands out; null while that module does not exist.
    DISPATCHER *dispatcher;
    CONNECT_MANAGER *connect_manager;
    uint32_t start_time;         // runtime clock seconds of the last start
    uint32_t last_running_time;  // seconds at the last refresh while running
    uint32_t speed;
    uint32_t server_speed;
    uint32_t peer_speed;
    uint32_t upload_speed;
    uint32_t progress;
    uint64_t file_size;
    uint64_t downloaded_size;
    uint64_t written_size;
    uint32_t report_flag1;       // report fields read by the reporter
    uint32_t report_flag2;
    uint32_t report_counter;
    uint32_t server_pipe_num;    // working server and CDN pipes
    uint32_t connecting_server_pipe_num;
    uint32_t peer_pipe_num;
    uint32_t connecting_peer_pipe_num;
    uint32_t report_counters[5];
    PT_QUERY_TIMING query_timing;
    uint32_t last_vod_stop_time;
    DATA_MANAGER *data_manager;
    PT_QUERY_CONTEXT query_context;
    int32_t shub_timer_id;
    int32_t peer_timer_id;
    uint32_t tracker_value;
    uint32_t query_sequence;
    uint32_t shub_retry_count;
    uint32_t create_type;
    uint32_t shub_state;
    uint32_t phub_state;
    uint32_t tracker_state;
    uint32_t url_rewrite_step;
    uint32_t hub_level;
    uint32_t report_hub_level;
    uint32_t tcid_known;
    uint32_t gcid_known;
    uint32_t report_flags[3];
    uint32_t size_applied;
    uint32_t shub_answered;
    uint32_t phub_answered;
    uint32_t tracker_answered;
    uint32_t cdn_state;
    uint32_t lumo_cdn_state;
    uint32_t lumo_p2s_cdn_state;
    uint32_t partner_cdn_state;
    uint32_t is_cdn_task;
    uint32_t size_after_data;
    uint32_t diag_flags;
    uint32_t is_lan_task;
    uint32_t lan_idle_base;
    // The origin's failures as a played (VOD) task sees them: the last one
    // counted (its millisecond time), the bytes held then, and how many came
    // in a row without a new byte between them.
    uint32_t vod_origin_failure_time;
    uint64_t vod_origin_failure_size;
    uint32_t vod_origin_stalls;
};

// ---- Module ---------------------------------------------------------------------

// Registers the resource callbacks with the resource queries and creates the
// task slab (5 records).
int32_t init_p2sp_task_module();
// Frees records still waiting for their work file to close, and the slab.
int32_t uninit_p2sp_task_module();
// Deleted tasks whose work file is still closing.
uint32_t pt_get_closing_task_num();

// The seconds clock of the tasks' start, refresh and idle watches (tests
// drive a virtual one); null restores mw_time.
typedef int32_t (*P2SP_TASK_SECONDS_FN)(uint32_t *seconds);
void p2sp_task_set_seconds_clock(P2SP_TASK_SECONDS_FN clock);

// ---- Creation ----------------------------------------------------------------------

int32_t pt_create_new_task_by_url(const TM_PARA_CREATE_BY_URL *para, P2SP_TASK **task);
int32_t pt_create_continue_task_by_url(const TM_PARA_CREATE_BY_URL *para, P2SP_TASK **task);
int32_t pt_create_new_task_by_tcid(const TM_PARA_CREATE_BY_TCID *para, P2SP_TASK **task);
int32_t pt_create_continue_task_by_tcid(const TM_PARA_CREATE_BY_TCID *para, P2SP_TASK **task);
int32_t pt_create_task_by_tcid_file_size_gcid(const TM_PARA_CREATE_BY_TCID *para, P2SP_TASK **task);

// The argument check of a creation. *create_type may change (a new task by
// tcid, size and gcid whose work files exist becomes a continue).
int32_t pt_check_if_para_vaild(uint32_t *create_type, const char *path, uint32_t path_len, const char *file_name,
                               uint32_t name_len, const char *url, uint32_t url_len, uint32_t ref_len,
                               const uint8_t *tcid);

// ---- Control -------------------------------------------------------------------------

int32_t pt_start_task(P2SP_TASK *task);
int32_t pt_stop_task(P2SP_TASK *task);
// Releases the task's parts; 4120. The record is freed once the work file
// has closed (at once when there is none): the caller must not use it.
int32_t pt_delete_task(P2SP_TASK *task);
// The once-a-second refresh of a running (or VOD-complete) task.
int32_t pt_update_task_info(P2SP_TASK *task);
int32_t pt_get_task_file_name(P2SP_TASK *task, char *buffer, uint32_t *size);
int32_t pt_get_task_tcid(P2SP_TASK *task, uint8_t *tcid);
// The task's origin, its other sources and whether queries may bring more.
int32_t pt_get_task_source_info(P2SP_TASK *task, EG_TASK_SOURCE_INFO *info);
int32_t dt_add_task_res(P2SP_TASK *task, const EG_TASK_RESOURCE *resource);
int32_t pt_is_task_exist_by_url(P2SP_TASK *task, const char *url);
int32_t pt_is_task_exist_by_cid(P2SP_TASK *task, const uint8_t *tcid);
int32_t pt_is_task_exist_by_gcid(P2SP_TASK *task, const uint8_t *gcid);
// Copies the task's published information.
void pt_fill_task_info(const P2SP_TASK *task, EG_TASK_INFO *info);

// ---- Modes -------------------------------------------------------------------------------

int32_t pt_set_cdn_mode(P2SP_TASK *task, uint32_t mode);
uint32_t pt_get_cdn_speed(P2SP_TASK *task);
int32_t pt_set_origin_mode(P2SP_TASK *task, uint32_t mode);
int32_t pt_set_origin_download_mode(P2SP_TASK *task, RESOURCE *resource);

// ---- Notifications into the task ------------------------------------------------------------

int32_t pt_notify_file_creating_result_event(P2SP_TASK *task, int32_t created);
int32_t pt_notify_file_closing_result_event(P2SP_TASK *task, int32_t result);
int32_t pt_get_file_size_after_data(P2SP_TASK *task);
int32_t pt_is_shub_ok(P2SP_TASK *task);
// A file name offered by the task's server resources, accepted only when it
// is one valid path component: 1 with the name, else 0.
int32_t pt_get_excellent_filename(P2SP_TASK *task, char *buffer, uint32_t size);
int32_t pt_dm_notify_buffer_recved(P2SP_TASK *task, RANGE_DATA_BUFFER *node);
int32_t pt_dm_get_data_buffer_by_range(P2SP_TASK *task, const RANGE *range, LIST *buffers);
int32_t pt_dm_notify_check_error_by_range(P2SP_TASK *task, const RANGE *range);
int32_t dt_failure_exit(P2SP_TASK *task, uint32_t failure_code);
int32_t dt_is_no_disk_task(P2SP_TASK *task);
int32_t dt_is_vod_check_data_task(P2SP_TASK *task);
int32_t dt_dispatch_at_pipe(P2SP_TASK *task, DATA_PIPE *pipe);
int32_t dt_start_dispatcher_immediate(P2SP_TASK *task);
PT_QUERY_TIMING *dt_get_res_query_report_para(P2SP_TASK *task);

// Resource callbacks registered with the resource queries (context: the
// task's PT_QUERY_CONTEXT).
int32_t dt_add_server_resource(void *context, const char *url, uint32_t url_len, const char *ref_url,
                               uint32_t ref_len, uint32_t is_origin, uint32_t resource_type);
int32_t dt_add_peer_resource(void *context, const char *peer_id, const uint8_t *gcid, uint64_t file_size,
                             uint8_t capability, uint32_t ip, uint16_t tcp_port, uint16_t udp_port, uint8_t level,
                             uint32_t source);

// ---- Rules of the refresh, on plain values ---------------------------------------------------

// The task state and failure code for a data manager status.
void pt_map_data_manager_status(int32_t status, uint32_t *state, uint32_t *failure_code);
// The CDN mode to set for the current speeds: 1, 0, or -1 to leave it as it
// is. Speeds in bytes per second, thresholds in KB/s.
int32_t pt_decide_cdn_mode(uint32_t speed, uint32_t cdn_speed, int32_t enabled, int32_t enable_speed_kb,
                           int32_t disable_speed_kb);
// The downloaded bytes a task reports: one byte less than the size while the
// download is not yet confirmed complete.
uint64_t pt_reported_downloaded_size(uint32_t state, uint64_t file_size, uint64_t downloaded, uint64_t written,
                                     int32_t complete_and_finished);

struct PT_DETAIL_FACTS {
    uint32_t diag_flags;          // bits the queries set
    int32_t http_encap_state;     // setting "p2p.http_encap_state"
    int32_t has_origin;           // the task has an origin resource
    int32_t origin_err_code;      // that resource's error code
    uint32_t server_res_num;
    uint32_t cdn_res_num;
    uint32_t peer_res_num;
    uint32_t net_type;            // network type word
};
uint32_t pt_make_detail_err_code(const PT_DETAIL_FACTS *facts);
// Gathers the facts of the task and stores its detailed failure code.
uint32_t pt_get_detail_err_code(P2SP_TASK *task);

// ---- Text checks of outside input ------------------------------------------------------------

// 1 when len bytes hold no byte below 0x20 and no 0x7F (so a text cannot
// split a request line), else 0.
int32_t pt_is_clean_text(const char *text, uint32_t len);
// 1 when name is one valid path component: a valid file name of the file
// layer, neither "." nor "..".
int32_t pt_is_valid_file_name(const char *name);
