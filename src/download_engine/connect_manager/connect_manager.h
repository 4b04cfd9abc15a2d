// CONNECT_MANAGER: the resources and pipes of one download task.
//
// Every task owns one connect manager. It holds the server, peer and CDN
// resources the task knows, decides which of them get pipes and when, keeps
// each pipe in the list of its state, retries or discards resources whose
// pipes fail, closes slow pipes through the task filter, measures the task's
// speeds and tells the task whether it needs more resources or is idle. It
// moves no data itself: the pipes do, and the dispatcher (which calls
// cm_create_pipes at each dispatch) chooses their ranges.
//
// All functions take -1 as the file index of the manager itself; this
// engine never adds sub managers, so any other index is unknown (7171, or
// the neutral answer each query documents).
//
// Engine thread only.
#pragma once

#include <cstdint>
#include <map>

#include "common/common/list.h"
#include "download_engine/connect_manager/connect_manager_setting.h"
#include "download_engine/connect_manager/data_pipe.h"
#include "download_engine/connect_manager/pipe_interface.h"
#include "download_engine/connect_manager/resource.h"

struct DATA_MANAGER;

// ---- Error codes (connect manager block, 7168) ----------------------------------
// A passive peer is refused: peer or P2P download disabled, enough
// resources, or unknown file index.
constexpr int32_t CM_ERR_PASSIVE_PEER_REFUSED = 7169;
// A passive peer is refused: a pipe to the same peer is choked, downloading
// or failed.
constexpr int32_t CM_ERR_PASSIVE_PEER_BUSY = 7170;
// No connect manager for that file index (or no manager at all).
constexpr int32_t CM_ERR_NO_CONNECT_MANAGER = 7171;
// The server resource is already known (a caller may treat it as success).
constexpr int32_t CM_ERR_RESOURCE_EXISTS = 7172;
// The peer resource is already known.
constexpr int32_t CM_ERR_PEER_RESOURCE_EXISTS = 7173;
// The origin address is neither HTTP, HTTPS nor FTP.
constexpr int32_t CM_ERR_UNSUPPORTED_ORIGIN = 4200;

// Resource kind of a CDN server address (cm_add_server_resource).
constexpr uint32_t CM_CDN_SERVER_RESOURCE_KIND = 106;
// Peer source codes.
constexpr uint32_t CM_PEER_FROM_0 = 0;
constexpr uint32_t CM_PEER_FROM_1 = 1;
constexpr uint32_t CM_PEER_FROM_CDN_QUERY = 2;   // peers from a CDN query answer
constexpr uint32_t CM_PEER_FROM_CDN = 3;         // CDN peers
constexpr uint32_t CM_PEER_FROM_IGNORED = 6;     // ignored by cm_add_active_peer_resource
constexpr uint32_t CM_PEER_FROM_NIMBO = 7;       // cloud peers
// Level of the origin and of every CDN resource.
constexpr uint32_t CM_TOP_RESOURCE_LEVEL = 255;

// The data manager's answer when the manager is about to destroy a discarded
// resource: 1 to let it go, 0 to keep it for a later update.
typedef int32_t (*cm_abandon_resource_callback)(DATA_MANAGER *data_manager, RESOURCE *resource);

// The reporter's counters (22 words, in this order).
struct CM_REPORT_PARA {
    uint32_t server_res_added;
    uint32_t server_res_valid;
    uint32_t peer_from2_added;
    uint32_t peer_from2_valid;
    uint32_t peer_from3_added;
    uint32_t peer_from3_valid;
    uint32_t cdn_res_max;
    uint32_t cdn_pipe_failures;
    uint32_t peer_local_nat_added;      // this host behind NAT, the peer not
    uint32_t peer_local_nat_valid;
    uint32_t peer_both_nat_added;       // both behind NAT
    uint32_t peer_both_nat_valid;
    uint32_t peer_same_nat_added;       // behind the same NAT as this host
    uint32_t peer_same_nat_valid;
    uint32_t peer_no_nat_added;         // neither behind NAT
    uint32_t peer_no_nat_valid;
    uint32_t peer_remote_nat_added;     // only the peer behind NAT
    uint32_t peer_remote_nat_valid;
    uint32_t peer_from1_added;
    uint32_t peer_from1_valid;
    uint32_t peer_from0_added;
    uint32_t peer_from0_valid;
};

struct CONNECT_MANAGER {
    uint32_t kind = 1;                  // 1: the engine's server-pipe strategy
    DATA_MANAGER *data_manager = nullptr;

    LIST idle_server_res{};             // new, never had a pipe
    LIST idle_peer_res{};
    LIST using_server_res{};            // at least one pipe, or waiting to be sorted
    LIST using_peer_res{};
    LIST candidate_server_res{};        // put back (pause, filter, global dispatch)
    LIST candidate_peer_res{};
    LIST retry_server_res{};            // failed, ordered by retry score, lowest first
    LIST retry_peer_res{};
    LIST discard_server_res{};          // given up
    LIST discard_peer_res{};

    LIST connecting_server_pipes{};
    LIST connecting_peer_pipes{};
    LIST working_server_pipes{};
    LIST working_peer_pipes{};

    FILTER_MANAGER filter{};
    uint32_t res_num = 0;               // resources in the ten lists (CDN not counted)
    uint32_t pipe_num = 0;              // server and peer pipes open (CDN not counted)
    uint32_t origin_mode = 0;           // server pipes only on the origin, no peer pipes
    uint32_t is_idle = 0;
    uint32_t idle_ticks = 0;
    RESOURCE *origin_res = nullptr;
    uint32_t res_type_switch = 0;       // lowest bit: peers first in a pass

    std::map<uint32_t, RESOURCE *> server_hash_map;
    std::map<uint32_t, RESOURCE *> peer_hash_map;
    std::map<uint32_t, uint32_t> discard_server_hash_map;  // hashes of destroyed discards
    std::map<uint32_t, uint32_t> discard_peer_hash_map;

    uint32_t global_level = 0;          // 0 not in global dispatch, 1 admitted, 2-4 by speed
    uint32_t need_more_server = 1;
    uint32_t need_more_peer = 1;
    uint32_t refuse_more = 0;
    uint32_t server_speed = 0;
    uint32_t peer_speed = 0;
    uint32_t upload_speed = 0;          // nothing writes it
    uint32_t best_server_speed = 0;
    uint32_t best_peer_speed = 0;
    uint32_t server_clear_ticks = 0;
    uint32_t peer_clear_ticks = 0;
    uint32_t global_idle_assign = 0;    // set by the global connect manager
    uint32_t global_retry_assign = 0;
    uint32_t start_time = 0;
    uint32_t is_all_blocked = 0;

    std::map<int32_t, CONNECT_MANAGER *> sub_managers;  // nothing adds to it
    PIPE_INTERFACE pipe_interface{};
    cm_abandon_resource_callback abandon = nullptr;

    LIST cdn_res{};
    LIST cdn_pipes{};
    uint32_t cdn_mode = 0;
    uint32_t best_cdn_speed = 0;
    uint32_t is_cdn_only = 0;

    CM_REPORT_PARA report{};
    uint32_t is_paused = 0;
    uint32_t is_immediate_cdn = 0;      // never set
};

// What the manager knows of its origin resource and its other sources.
struct CM_SOURCE_INFO {
    const RESOURCE *origin;       // null when the task has none
    uint32_t origin_discarded;    // 1 while the origin sits in the discard list
    uint32_t origin_pipe_num;     // pipes open on the origin
    uint32_t other_source_num;    // every other resource, CDN resources included
};

// ---- Module ------------------------------------------------------------------------
// The common pipe table, the settings block, the global connect manager.
int32_t init_connect_manager_module();
int32_t uninit_connect_manager_module();

// ---- Life cycle ----------------------------------------------------------------------
// Creates and initialises a manager and registers it with the global
// connect manager; *manager receives it.
int32_t cm_init_connect_manager(CONNECT_MANAGER **manager, DATA_MANAGER *data_manager,
                                cm_abandon_resource_callback abandon);
// Destroys every pipe and resource, unregisters and frees the manager.
int32_t cm_uninit_connect_manager(CONNECT_MANAGER *manager);

// ---- Adding resources --------------------------------------------------------------
int32_t cm_add_server_resource(CONNECT_MANAGER *manager, int32_t file_index, const char *url, uint32_t url_len,
                               const char *ref_url, uint32_t ref_len, uint32_t kind);
int32_t cm_add_origin_server_resource(CONNECT_MANAGER *manager, int32_t file_index, const char *url,
                                      uint32_t url_len, const char *ref_url, uint32_t ref_len,
                                      RESOURCE **resource);
int32_t cm_add_cdn_server_resource(CONNECT_MANAGER *manager, int32_t file_index, const char *url,
                                   uint32_t url_len, const char *ref_url, uint32_t ref_len);
int32_t cm_add_nimbo_server_resource(CONNECT_MANAGER *manager, int32_t file_index, const char *url,
                                     uint32_t url_len, const char *ref_url, uint32_t ref_len, const char *cookie,
                                     uint32_t cookie_len);
// peer_id: 16 characters; gcid: 20 bytes or null.
int32_t cm_add_active_peer_resource(CONNECT_MANAGER *manager, int32_t file_index, const char *peer_id,
                                    const uint8_t *gcid, uint64_t file_size, uint8_t capability, uint32_t ip,
                                    uint16_t tcp_port, uint16_t udp_port, uint8_t level, uint32_t source);
int32_t cm_add_cdn_peer_resource(CONNECT_MANAGER *manager, int32_t file_index, const char *peer_id,
                                 const uint8_t *gcid, uint64_t file_size, uint8_t capability, uint32_t ip,
                                 uint16_t tcp_port, uint16_t udp_port, uint8_t level, uint32_t source);
// Adopts a pipe a peer opened to us, with its resource.
int32_t cm_add_passive_peer(CONNECT_MANAGER *manager, int32_t file_index, RESOURCE *resource, DATA_PIPE *pipe);
// The task's origin resource, or null.
RESOURCE *cm_get_origin_resource(CONNECT_MANAGER *manager);
// The origin and the count of the other sources.
int32_t cm_get_source_info(CONNECT_MANAGER *manager, CM_SOURCE_INFO *info);
// Attaches a "Cookie:" line to an HTTP resource.
int32_t cm_set_resource_cookie(RESOURCE *resource, const char *cookie, uint32_t cookie_len);

// ---- Running ---------------------------------------------------------------------------
// One connect pass: CDN update, status update, task filter, new pipes.
int32_t cm_create_pipes(CONNECT_MANAGER *manager);
// -1 while the global strategy is on.
int32_t cm_pause_pipes(CONNECT_MANAGER *manager);
int32_t cm_resume_pipes(CONNECT_MANAGER *manager);
int32_t cm_is_pause_pipes(CONNECT_MANAGER *manager);
int32_t cm_set_origin_mode(CONNECT_MANAGER *manager, uint32_t mode);
uint32_t cm_get_origin_mode(CONNECT_MANAGER *manager);
int32_t cm_set_origin_download_mode(CONNECT_MANAGER *manager, RESOURCE *resource);
int32_t cm_set_cdn_mode(CONNECT_MANAGER *manager, int32_t file_index, uint32_t mode);
int32_t cm_set_task_max_pipe(uint32_t limit);
int32_t cm_pause_global_pipes();
int32_t cm_resume_global_pipes();
int32_t cm_do_global_connect_dispatch();

// Connect status update of one manager (also run by the global connect
// manager for admitted tasks).
int32_t cm_update_connect_status(CONNECT_MANAGER *manager);
// CDN update: refresh, close failed or idle CDN pipes, create new ones.
int32_t cm_update_cdn_pipes(CONNECT_MANAGER *manager);
int32_t cm_create_cdn_pipes(CONNECT_MANAGER *manager);
// Closes the CDN pipes whose resource is a peer from a CDN query answer.
int32_t cm_close_all_cdn_manager_pipes(CONNECT_MANAGER *manager);

// Single-pipe operations, also used by the global connect manager: create a
// server or peer pipe on a resource (counted, registered, opened, in the
// connecting list). On failure nothing is left of the pipe.
int32_t cm_create_single_server_pipe(CONNECT_MANAGER *manager, RESOURCE *resource);
int32_t cm_create_single_peer_pipe(CONNECT_MANAGER *manager, RESOURCE *resource);
// Create up to `wanted` pipes from a resource list of the manager: each
// resource that gets a pipe moves to the using list of its sort, each that
// fails moves to the discard list; origin-only mode skips every resource but
// the origin (and every peer). wait_retry: only resources whose retry
// interval has passed since their last failure. *created (may be null)
// receives the pipes made.
int32_t cm_create_server_pipes_from_list(CONNECT_MANAGER *manager, LIST *list, uint32_t wanted,
                                         uint32_t wait_retry, uint32_t *created);
int32_t cm_create_peer_pipes_from_list(CONNECT_MANAGER *manager, LIST *list, uint32_t wanted,
                                       uint32_t wait_retry, uint32_t *created);
// Closes a server or peer pipe of this manager: the resource takes its max
// speed, the wrap is marked gone, the counts drop and the global connect
// manager forgets it. The caller removes it from its list.
int32_t cm_destroy_pipe(CONNECT_MANAGER *manager, DATA_PIPE *pipe);
// Destroys every server and peer pipe; using resources go to the candidate
// lists of their sort.
int32_t cm_destroy_all_pipes(CONNECT_MANAGER *manager);
// Destroys every CDN pipe.
int32_t cm_destroy_all_cdn_pipes(CONNECT_MANAGER *manager);
// The choke score of a choked pipe at time now.
uint32_t cm_get_choke_pipe_score(DATA_PIPE *pipe, uint32_t now);
// Pipe budgets of the next pass.
uint32_t cm_get_server_pipe_budget(CONNECT_MANAGER *manager);
uint32_t cm_get_peer_pipe_budget(CONNECT_MANAGER *manager);
// Moves a resource within the manager's lists (erased from `from` when found
// there, appended to `to`).
int32_t cm_move_resource(LIST *from, LIST *to, RESOURCE *resource);

// ---- Queries ---------------------------------------------------------------------------
LIST *cm_get_connecting_server_pipe_list(CONNECT_MANAGER *manager);
LIST *cm_get_working_server_pipe_list(CONNECT_MANAGER *manager);
LIST *cm_get_connecting_peer_pipe_list(CONNECT_MANAGER *manager);
LIST *cm_get_working_peer_pipe_list(CONNECT_MANAGER *manager);
LIST *cm_get_cdn_pipe_list(CONNECT_MANAGER *manager);
uint32_t cm_get_connecting_server_pipe_num(CONNECT_MANAGER *manager);
uint32_t cm_get_working_server_pipe_num(CONNECT_MANAGER *manager);
uint32_t cm_get_connecting_peer_pipe_num(CONNECT_MANAGER *manager);
uint32_t cm_get_working_peer_pipe_num(CONNECT_MANAGER *manager);
uint32_t cm_get_working_cdn_pipe_num(CONNECT_MANAGER *manager);
uint32_t cm_get_current_task_speed(CONNECT_MANAGER *manager);
uint32_t cm_get_current_task_server_speed(CONNECT_MANAGER *manager);
uint32_t cm_get_current_task_peer_speed(CONNECT_MANAGER *manager);
uint32_t cm_get_upload_speed(CONNECT_MANAGER *manager);
uint32_t cm_get_current_connect_manager_cdn_speed(CONNECT_MANAGER *manager);
uint32_t cm_get_cdn_speed(CONNECT_MANAGER *manager);
uint32_t cm_get_current_connect_manager_nimbo_speed(CONNECT_MANAGER *manager);
uint32_t cm_get_current_connect_manager_nimbo_res_num(CONNECT_MANAGER *manager);
// Writes 1, the cloud resource count and the cloud speed into words 0, 1 and
// 4 of info (at least 5 words).
int32_t cm_get_nimbo_info(CONNECT_MANAGER *manager, int32_t file_index, uint32_t *info);
int32_t cm_is_need_more_server_res(CONNECT_MANAGER *manager, int32_t file_index);
int32_t cm_is_need_more_peer_res(CONNECT_MANAGER *manager, int32_t file_index);
int32_t cm_is_global_need_more_res();
// 1 when the CDN list is shorter than "connect_manager.cdn_res_num", 0 when
// not, 7171 for an unknown index.
int32_t cm_is_need_more_cdn_res(CONNECT_MANAGER *manager, int32_t file_index);
int32_t cm_is_idle_status(CONNECT_MANAGER *manager, int32_t file_index);
int32_t cm_set_not_idle_status(CONNECT_MANAGER *manager, int32_t file_index);
// 1 with a file name in buffer, else 0.
int32_t cm_get_excellent_filename(CONNECT_MANAGER *manager, char *buffer, uint32_t size);
CM_REPORT_PARA *cm_get_report_para(CONNECT_MANAGER *manager, int32_t file_index);
// Appends the manager (and its sub managers) to list.
int32_t cm_get_connect_manager_list(CONNECT_MANAGER *manager, LIST *list);
// Resources held, for the task's failure code.
uint32_t cm_get_server_resource_num(CONNECT_MANAGER *manager);
uint32_t cm_get_cdn_resource_num(CONNECT_MANAGER *manager);
uint32_t cm_get_peer_resource_num(CONNECT_MANAGER *manager);
