// The engine interface: the only entry into the download engine.
//
// Every eg_ function runs on its caller's thread. Unless it is marked
// otherwise it checks the gate (engine initialised, no critical error) and
// its own arguments, hands a parameter block to the engine thread (the
// asynchronous frame's thread) and waits until the engine has handled it.
// Waiting calls are serialised by one post lock. A waiting call never waits
// for ever: when the engine thread has ended, a pending call returns the
// critical error (or -1).
//
// Functions return 0 or an error code: the engine's codes below, or the
// runtime's and the engine modules' codes, which pass through unchanged.
#pragma once

#include <cstdint>

struct MINI_HTTP_REQUEST;        // mini HTTP client request (http_data_pipe)
struct MINI_HTTP_HEADER;         // header values handed to a mini HTTP callback
struct VOD_PLAY_REPORT;          // the player's report of one VOD play
struct SEARCH_SERVER_PARA;       // LAN share search parameters (http_server)
struct MULTICAST_CLIENT_PARA;    // multicast discovery client start parameters
struct MULTICAST_CLIENT;         // a started multicast discovery client
struct PROXY_HTTP_SERVER_PARA;   // proxy HTTP server start parameters
struct PROXY_HTTP_SERVER;        // the running proxy HTTP server

// ---- Error codes of the engine interface and tasks (block 4096) ------------

constexpr int32_t EG_ERR_NOT_INIT = -1;                 // not initialised, table missing, internal error
constexpr int32_t EG_ERR_NETWORK_DOWN = 1726;           // from eg_check_critical_error
constexpr int32_t EG_ERR_NOT_SUPPORTED = 2058;          // BitTorrent, eMule, record path, seed switch
constexpr int32_t EG_ERR_ALREADY_INIT = 3672;           // also the frame's "already running"
constexpr int32_t EG_ERR_TOO_MANY_TASKS = 4103;
constexpr int32_t EG_ERR_INVALID_TASK_ID = 4107;        // id 0 or no task with that id
constexpr int32_t EG_ERR_TASK_NOT_STOPPED = 4109;       // cannot delete a task that is not stopped
constexpr int32_t EG_ERR_TASK_NOT_RUNNING = 4110;       // never started, or stopped
constexpr int32_t EG_ERR_INVALID_ARGUMENT = 4112;
constexpr int32_t EG_ERR_TASK_TABLE_EMPTY = 4113;
constexpr int32_t EG_ERR_BUFFER_TOO_SMALL = 4115;       // id array too small; count set to the number of tasks
constexpr int32_t EG_ERR_WRONG_CREATE_TYPE = 4116;      // not allowed for the task's kind of creation
constexpr int32_t EG_ERR_TASK_STARTED = 4117;           // the task table's answer
constexpr int32_t EG_ERR_TASK_DELETED = 4120;           // success of eg_delete_task
constexpr int32_t EG_ERR_NO_FILE_TO_CONTINUE = 4199;
constexpr int32_t EG_ERR_INVALID_URL = 4200;
constexpr int32_t EG_ERR_INVALID_PATH = 4201;
constexpr int32_t EG_ERR_INVALID_FILE_NAME = 4202;
constexpr int32_t EG_ERR_INVALID_TCID = 4205;
constexpr int32_t EG_ERR_INVALID_INTERNAL_ARG = 4208;   // also an unknown creation type
constexpr int32_t EG_ERR_TASK_STOPPED = 4210;
constexpr int32_t EG_ERR_NAME_BUFFER_TOO_SMALL = 4215;  // the size needed is returned
constexpr int32_t EG_ERR_NO_QUERY_KEY = 4218;           // neither content id nor origin URL
constexpr int32_t EG_ERR_TCID_MISMATCH = 4219;          // work file missing or of another content id
constexpr int32_t EG_ERR_TASK_ALREADY_STARTED = 4220;   // the task's own answer
constexpr int32_t EG_ERR_URL_NOT_REWRITABLE = 4221;
constexpr int32_t EG_ERR_FILE_EXISTS = 4222;
// A deleted task of the same file is still closing it: create again once it
// has (a moment later).
constexpr int32_t EG_ERR_WORK_FILE_CLOSING = 4223;

// A short text for an error code met through the engine: its own codes,
// those of the runtime and the modules below that pass through, system error
// numbers and HTTP statuses passed on as codes (in the spirit of strerror).
// Never null; the text is static.
const char *eg_strerror(int32_t code);

// ---- Limits -----------------------------------------------------------------

constexpr uint32_t EG_URL_MAX = 1024;        // URL and referrer lengths stay below
constexpr uint32_t EG_PATH_MAX = 512;        // path lengths stay below
constexpr uint32_t EG_FILE_NAME_MAX = 504;   // file name lengths stay below
constexpr uint32_t EG_CID_SIZE = 20;         // raw bytes of a tcid or gcid
constexpr uint32_t EG_MAX_TASKS = 16;
constexpr uint32_t EG_MAX_TASK_CONNECTION = 2000;
constexpr uint32_t EG_VERSION_SIZE = 64;

// ---- Records ------------------------------------------------------------------

// Optional proxy of eg_init. The engine keeps the record; only type, host,
// port and user go to the settings store ("proxy.*"), the password stays in
// the engine's copy of the record.
struct EG_PROXY_INFO {
    char host[128];
    char user[64];
    char password[64];
    uint32_t port;
    uint32_t type;
};

// Task states.
constexpr uint32_t EG_TASK_STATE_IDLE = 0;
constexpr uint32_t EG_TASK_STATE_RUNNING = 1;
constexpr uint32_t EG_TASK_STATE_VOD_COMPLETE = 2;
constexpr uint32_t EG_TASK_STATE_SUCCESS = 3;
constexpr uint32_t EG_TASK_STATE_FAILED = 4;
constexpr uint32_t EG_TASK_STATE_STOPPED = 5;

// Work file states.
constexpr uint32_t EG_FILE_NOT_CREATED = 0;
constexpr uint32_t EG_FILE_CREATED = 1;
constexpr uint32_t EG_FILE_CREATE_FAILED = 2;

// The task information that eg_get_task_info copies out; the engine
// refreshes it once a second.
struct EG_TASK_INFO {
    uint32_t task_id;
    uint32_t speed;                  // bytes per second
    uint32_t server_speed;
    uint32_t peer_speed;
    uint32_t upload_speed;
    uint32_t progress;               // percent
    uint32_t server_pipe_num;        // working HTTP, FTP and CDN pipes
    uint32_t connecting_server_pipe_num;
    uint32_t peer_pipe_num;
    uint32_t connecting_peer_pipe_num;
    uint64_t file_size;              // 0 while unknown
    uint32_t state;                  // EG_TASK_STATE_*
    uint32_t failure_code;           // 0 unless the task failed
    uint32_t start_time;             // runtime clock seconds of the last start
    uint32_t last_running_time;      // seconds at the last refresh while running
    uint32_t file_created;           // EG_FILE_*
    uint64_t downloaded_size;
    uint64_t written_size;           // bytes already in the work file
};

// What a task's sources look like, for a caller that tells a download that
// cannot succeed from one that waits for sources: the origin (the address
// the task was created with), the other sources the task has, and whether
// index-server queries that may bring more are under way.
struct EG_TASK_SOURCE_INFO {
    uint32_t has_origin;              // 1 when the task has an origin source
    uint32_t origin_state;            // 0 never reached, 1 worked, 2 unusable
    int32_t origin_error;             // the last error reported on it, 0 for none
    uint32_t origin_retry_times;      // failures since it last worked
    uint32_t origin_max_retry_times;  // failures allowed before it is given up
    uint32_t origin_discarded;        // 1 when it was given up (no connection is made to it)
    uint32_t origin_pipe_num;         // connections open on it
    uint32_t other_source_num;        // other servers, peers and CDN sources
    uint32_t query_running;           // 1 while an index-server query may still bring sources
};

// The resource record of eg_add_task_resource. Kind 0 is a server address,
// any other kind a CDN peer.
struct EG_SERVER_RESOURCE {
    uint32_t word;          // passed to the connect manager unchanged
    const char *url;
    uint32_t url_len;
    const char *ref_url;    // may be null
    uint32_t ref_len;
    const char *cookie;     // may be null
    uint32_t cookie_len;
};

struct EG_PEER_RESOURCE {
    char peer_id[16];       // 16 characters, not terminated
    uint32_t capability;    // low 8 bits
    uint32_t value;         // an 8-bit value for the connect manager, low 8 bits
    uint32_t ip;            // IPv4, network order
    uint16_t tcp_port;
    uint16_t udp_port;
};

struct EG_TASK_RESOURCE {
    uint32_t kind;          // 0 server, else CDN peer
    int32_t file_index;     // -1 for the whole task
    union {
        EG_SERVER_RESOURCE server;
        EG_PEER_RESOURCE peer;
    };
};

// ---- Engine -------------------------------------------------------------------

// Starts the runtime (when not started yet) and the engine thread with its
// modules. 3672 when already initialised.
int32_t eg_init(const EG_PROXY_INFO *proxy);
// Stops and deletes every task, stops the engine thread and its modules.
// -1 when the engine was never started.
int32_t eg_uninit();
// 1 when initialised and the engine thread runs, else 0.
int32_t eg_check_running();
// 0 when not initialised, 1726 while the network is down, else the critical
// error.
int32_t eg_check_critical_error();
// The engine version text (valid until the calling thread's next call).
const char *eg_get_version();

// ---- Tasks --------------------------------------------------------------------

int32_t eg_create_new_task_by_url(const char *url, uint32_t url_len, const char *ref_url, uint32_t ref_len,
                                  const char *cookie, uint32_t cookie_len, const char *path, uint32_t path_len,
                                  const char *file_name, uint32_t file_name_len, uint32_t *task_id);
int32_t eg_create_continue_task_by_url(const char *url, uint32_t url_len, const char *ref_url,
                                       uint32_t ref_len, const char *cookie, uint32_t cookie_len,
                                       const char *path, uint32_t path_len, const char *file_name,
                                       uint32_t file_name_len, uint32_t *task_id);
int32_t eg_create_new_task_by_tcid(const uint8_t *tcid, uint64_t file_size, const char *file_name,
                                   uint32_t file_name_len, const char *path, uint32_t path_len,
                                   uint32_t *task_id);
int32_t eg_create_continue_task_by_tcid(const uint8_t *tcid, const char *file_name, uint32_t file_name_len,
                                        const char *path, uint32_t path_len, uint32_t *task_id);
int32_t eg_create_task_by_tcid_file_size_gcid(const uint8_t *tcid, uint64_t file_size, const uint8_t *gcid,
                                              const char *file_name, uint32_t file_name_len, const char *path,
                                              uint32_t path_len, uint32_t *task_id);

// Unsupported kinds of tasks and settings: always 2058.
int32_t eg_create_bt_task(...);
int32_t eg_create_emule_task(...);
int32_t eg_get_bt_file_info(...);
int32_t eg_set_download_record_file_path(...);
int32_t eg_set_seed_switch_type(...);

int32_t eg_start_task(uint32_t task_id);
int32_t eg_stop_task(uint32_t task_id);
// 4120 on success.
int32_t eg_delete_task(uint32_t task_id);
int32_t eg_set_task_no_disk(uint32_t task_id);
int32_t eg_vod_set_task_check_data(uint32_t task_id);
int32_t eg_set_task_write_mode(uint32_t task_id, uint32_t write_mode);
// Reads the published task table (no engine round trip).
int32_t eg_get_task_info(uint32_t task_id, EG_TASK_INFO *info);
// *size: in, the buffer's size; out on 4215, the size needed.
int32_t eg_get_task_file_name(uint32_t task_id, char *buffer, uint32_t *size);
int32_t eg_get_task_tcid(uint32_t task_id, uint8_t *tcid);
// The task's sources as they stand now (waits for the engine).
int32_t eg_get_task_source_info(uint32_t task_id, EG_TASK_SOURCE_INFO *info);
int32_t eg_add_task_resource(uint32_t task_id, const EG_TASK_RESOURCE *resource);
// *count: in, the array's length; out, the number of tasks.
int32_t eg_get_all_task_id(uint32_t *count, uint32_t *ids);

// ---- Engine-wide settings -------------------------------------------------------

int32_t eg_set_max_tasks(uint32_t task_num);
// KB/s; does not wait for the engine.
int32_t eg_set_limit_speed(uint32_t download_limit, uint32_t upload_limit);
int32_t eg_set_max_task_connection(uint32_t pipe_num);
int32_t eg_clear_host_ip();
// Deletes path/name (or else name.gd and name.gd.cfg) on a background thread.
int32_t eg_remove_tmp_file(const char *path, const char *file_name);
int32_t eg_set_system_path(const char *path);

// ---- VOD reading ------------------------------------------------------------------

int32_t eg_vod_read_file(uint32_t task_id, uint64_t start, uint64_t length, char *buffer, uint32_t timeout_ms);
int32_t eg_stop_vod(uint32_t task_id, int32_t flag);
int32_t eg_vod_set_buffer_time(uint32_t buffer_time);          // does not wait
int32_t eg_vod_get_buffer_percent(uint32_t task_id, uint32_t *percent);
int32_t eg_vod_get_download_position(uint32_t task_id, uint64_t *position);
int32_t eg_vod_set_vod_buffer_size(uint32_t buffer_size);      // does not wait
int32_t eg_vod_get_bitrate(uint32_t task_id, uint32_t arg, uint32_t *bitrate);
int32_t eg_vod_is_download_finished(uint32_t task_id, int32_t *finished);
int32_t eg_vod_report(uint32_t task_id, const VOD_PLAY_REPORT *report);

// ---- Reporter -----------------------------------------------------------------------

int32_t eg_reporter_set_version(const char *version, int32_t product, int32_t partner);
int32_t eg_reporter_new_install(int32_t flag);

// ---- Mini HTTP client -----------------------------------------------------------------

int32_t eg_http_get(const MINI_HTTP_REQUEST *request, uint32_t *request_id);
int32_t eg_http_post(const MINI_HTTP_REQUEST *request, uint32_t *request_id);
int32_t eg_http_close(uint32_t request_id);
// Field 0 status, 1 Last-Modified, 2 Set-Cookie, 3 Content-Encoding, 4
// content length; null above 4 and for an empty value. Numbers are written
// into a buffer of the calling thread, valid until its next call.
const char *eg_get_http_header_value(const MINI_HTTP_HEADER *header, uint32_t field);

// ---- LAN share search, multicast discovery, proxy HTTP server -----------------------

int32_t eg_start_search_server(const SEARCH_SERVER_PARA *para);
int32_t eg_stop_search_server();
int32_t eg_restart_search_server();
int32_t eg_multicast_client_start(const MULTICAST_CLIENT_PARA *para, MULTICAST_CLIENT **client);
int32_t eg_multicast_client_stop(MULTICAST_CLIENT *client);
int32_t eg_proxy_http_server_start(const PROXY_HTTP_SERVER_PARA *para, PROXY_HTTP_SERVER **server);
int32_t eg_proxy_http_server_stop(PROXY_HTTP_SERVER *server);
int32_t eg_proxy_http_server_get_url(PROXY_HTTP_SERVER *server, char *buffer, uint32_t size);
int32_t eg_proxy_http_server_send_data(uint32_t session, const char *data, uint32_t length);
int32_t eg_proxy_http_server_close(uint32_t session);
