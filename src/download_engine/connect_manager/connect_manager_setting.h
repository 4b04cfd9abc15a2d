// Connect manager settings and the low-speed filters.
//
// One process-wide block of limits, thresholds and switches, read once at
// engine start from the settings store under "connect_manager." keys and
// adjusted for the engine's fixed per-task limits and for slow networks.
// The connect managers and the global connect manager read it through the
// accessors below.
//
// The filters close slow pipes: the task filter runs in each connect pass of
// a task; the global filter marks slow pipes across the tasks in global
// dispatch (the global connect manager closes the marked pipes).
//
// Engine thread only (the block is written at start and stop, and by the
// setters the engine thread calls).
#pragma once

#include <cstdint>

struct CONNECT_MANAGER;
struct DATA_PIPE;
struct LIST;
struct PIPE_WRAP;
struct RES_WRAP;

// Network types below this one are slow (mobile or unknown).
constexpr uint32_t CM_SLOW_NETWORK_TYPE_LIMIT = 0x40000;

// The settings block: unsigned 32-bit values, booleans as 0 or 1.
struct CONNECT_MANAGER_SETTING {
    uint32_t max_pipe_num;
    uint32_t max_server_pipe_num;
    uint32_t max_peer_pipe_num;
    uint32_t max_pipe_num_each_server;
    uint32_t max_connecting_num;
    uint32_t max_connecting_server_pipe_num;
    uint32_t max_connecting_peer_pipe_num;
    uint32_t max_res_retry_times;
    uint32_t retry_res_init_score;
    uint32_t retry_res_score_ratio;
    uint32_t max_orgin_res_retry_times;
    uint32_t status_idle_ticks;
    uint32_t enable_peer_download;
    uint32_t enable_server_download;
    uint32_t enable_http_download;
    uint32_t enable_ftp_download;
    uint32_t enable_p2p_download;
    uint32_t enable_bt_download;
    uint32_t enable_p2p_tcp;
    uint32_t enable_p2p_same_nat;
    uint32_t enable_p2p_tcp_broker;
    uint32_t enable_p2p_udp_broker;
    uint32_t enable_p2p_udt;
    uint32_t enable_p2p_punch_hole;
    uint32_t is_only_using_origin_server;
    uint32_t clear_hash_map_speed_ratio;
    uint32_t clear_hash_map_ticks;
    uint32_t discard_res_max_use_num;
    uint32_t discard_res_use_limit;
    uint32_t filt_max_speed;
    uint32_t filt_speed;
    uint32_t filt_max_speed_time;
    uint32_t pipe_speed_test_time;
    uint32_t pipe_retry_interval;
    uint32_t task_speed_filter_ratio;
    uint32_t pipe_low_speed_filter;
    uint32_t pipes_num_low_limit;
    uint32_t need_idle_server_res_num;
    uint32_t need_idle_peer_res_num;
    uint32_t need_retry_peer_res_num;
    uint32_t refuse_more_res_speed_limit;
    uint32_t global_normal_speed_ratio;
    uint32_t global_task_test_time;
    uint32_t global_dispatch_period;
    uint32_t global_max_pipe_num;
    uint32_t global_test_speed_pipe_num;
    uint32_t global_max_filter_pipe_num;
    uint32_t global_pipes_num_low_limit;
    uint32_t global_max_connecting_pipe_num;
    uint32_t is_use_global_strategy;
    uint32_t choke_res_level_standard;
    uint32_t choke_res_time_span;
    uint32_t choke_res_speed_span;
    uint32_t max_res_num;
    uint32_t min_res_num;
    uint32_t excellent_choke_res_speed;
    uint32_t magnet_max_pipe_num;
    uint32_t is_slow_speed_core;
    uint32_t max_idle_core_ticks;
};

// The filter record: one in every connect manager, one in the global
// connect manager.
struct FILTER_MANAGER {
    uint32_t total_speed;  // speed being protected
    uint32_t speed_line;   // total_speed * task_speed_filter_ratio / 100
    uint32_t filter_time;  // millisecond clock when the record was filled
    uint32_t reserved;
};

// ---- Block life cycle ---------------------------------------------------------
// Reads every key (storing defaults for missing ones), then applies the
// engine's adjustments (fixed per-task limits, slow-network values).
int32_t cm_init_connect_manager_setting();
int32_t cm_uninit_connect_manager_setting();
// The block itself (read-only use).
const CONNECT_MANAGER_SETTING *cm_get_connect_manager_setting();

// ---- Helpers the connect managers share ------------------------------------
// Whether the current network is a slow one (below CM_SLOW_NETWORK_TYPE_LIMIT).
bool cm_is_slow_network();
// Milliseconds from `since` to `now` on the millisecond clock, 0 when `since`
// lies ahead.
uint32_t cm_elapsed_ms(uint32_t now, uint32_t since);

// ---- Accessors ----------------------------------------------------------------
uint32_t cm_max_pipe_num();
uint32_t cm_magnet_max_pipe_num();
uint32_t cm_max_server_pipe_num();
uint32_t cm_max_peer_pipe_num();
uint32_t cm_max_pipe_num_each_server();
uint32_t cm_max_connecting_pipe_num();
uint32_t cm_max_connecting_server_pipe_num();
uint32_t cm_max_connecting_peer_pipe_num();
uint32_t cm_max_res_retry_times();
uint32_t cm_retry_res_init_score();
uint32_t cm_retry_res_score_ratio();
uint32_t cm_max_orgin_res_retry_times();
uint32_t cm_status_idle_ticks();
uint32_t cm_is_enable_peer_download();
uint32_t cm_is_enable_server_download();
uint32_t cm_is_enable_http_download();
uint32_t cm_is_enable_ftp_download();
// Also 0 while "system.p2p_mode" switches peer download off.
uint32_t cm_is_enable_p2p_download();
uint32_t cm_is_enable_p2p_tcp();
uint32_t cm_is_enable_p2p_same_nat();
uint32_t cm_is_enable_p2p_tcp_broker();
uint32_t cm_is_enable_p2p_udp_broker();
uint32_t cm_is_enable_p2p_udt();
uint32_t cm_is_enable_punch_hole();
uint32_t cm_is_only_using_origin_server();
uint32_t cm_clear_hash_map_speed_ratio();
uint32_t cm_clear_hash_map_ticks();
uint32_t cm_discard_res_max_use_num();
uint32_t cm_discard_res_use_limit();
uint32_t cm_filt_max_speed();
uint32_t cm_filt_speed();
uint32_t cm_filt_max_speed_time();
uint32_t cm_pipe_speed_test_time();
uint32_t cm_pipe_retry_interval_time();
uint32_t cm_task_speed_filter_ratio();
uint32_t cm_pipes_num_low_limit();
uint32_t cm_global_pipes_num_low_limit();
uint32_t cm_need_idle_server_res_num();
uint32_t cm_need_idle_peer_res_num();
uint32_t cm_need_retry_peer_res_num();
uint32_t cm_refuse_more_res_speed_limit();
uint32_t cm_global_normal_speed_ratio();
uint32_t cm_global_task_test_time();
uint32_t cm_global_dispatch_period();
uint32_t cm_global_max_pipe_num();
uint32_t cm_global_test_speed_pipe_num();
uint32_t cm_global_max_filter_pipe_num();
uint32_t cm_global_max_connecting_pipe_num();
uint32_t cm_is_use_global_strategy();
uint32_t cm_choke_res_level_standard();
uint32_t cm_choke_res_time_span();
uint32_t cm_max_res_num();
uint32_t cm_min_res_num();
uint32_t cm_choke_res_speed_span();
uint32_t cm_excellent_choke_res_speed();
uint32_t cm_is_slow_speed_core();
uint32_t cm_max_idle_core_ticks();

// ---- Setters --------------------------------------------------------------------
// Per-task pipe maxima, written back to the store; lowers pipes_num_low_limit
// to min(max_pipe_num / 3, max_connecting_num / 3) when it is above.
int32_t cm_set_settings_max_pipe(uint32_t limit);
// All six pipe and connecting limits (store untouched); lowers
// pipes_num_low_limit to limit / 3 when it is above.
int32_t cm_set_normal_dispatch_pipe(uint32_t limit);

// ---- Switches by address and peer ---------------------------------------------
// 1 when an address of this type (mw_get_url_type) may become a resource.
int32_t cm_is_enable_server_res(CONNECT_MANAGER *manager, int32_t url_type);
// 1 when a peer with this capability byte may become a resource.
int32_t cm_is_enable_peer_res(CONNECT_MANAGER *manager, uint8_t capability);

// ---- Task filter ------------------------------------------------------------------
int32_t cm_init_filter_manager(FILTER_MANAGER *filter);
// total speed, speed line and time = now.
int32_t cm_init_filter_para(FILTER_MANAGER *filter, uint32_t total_speed);
// 1 when the pipe counts as slow against the record (may raise or reset the
// pipe's grace count), else 0.
int32_t cm_is_lower_speed_pipe(const FILTER_MANAGER *filter, DATA_PIPE *pipe);
// Orders the working server and peer pipe lists by score, highest first.
int32_t cm_order_using_pipes(CONNECT_MANAGER *manager);
int32_t cm_order_using_server_pipes(CONNECT_MANAGER *manager);
int32_t cm_order_using_peer_pipes(CONNECT_MANAGER *manager);
// Filters one ordered working list (is_peer selects the sort): closes slow
// pipes from the lowest score upwards, returning their resources to the
// candidate list when they have no pipe left.
int32_t cm_filter_speed_list(CONNECT_MANAGER *manager, uint32_t is_peer);
// Server list then peer list (peers first when the type switch is odd).
int32_t cm_do_filter_dispatch(CONNECT_MANAGER *manager);
// One task filter pass: fill the record, order, filter.
int32_t cm_filter_pipes(CONNECT_MANAGER *manager);

// ---- Ordering ----------------------------------------------------------------------
typedef uint32_t (*cm_order_score_fn)(void *element);
typedef int32_t (*cm_order_valid_fn)(void *element);
typedef int32_t (*cm_order_drop_fn)(void *element);
// Moves every element of src into dst (appended) in score order, highest
// first, equal scores keeping their order; elements the validity function
// rejects go to the drop function instead. src ends empty.
int32_t cm_get_order_list(LIST *src, LIST *dst, cm_order_score_fn score, cm_order_valid_fn valid,
                          cm_order_drop_fn drop);
uint32_t cm_get_normal_dispatch_pipe_score(void *pipe);
int32_t cm_is_normal_iter_valid(void *element);
uint32_t cm_get_global_dispatch_pipe_score(void *pipe_wrap);
int32_t cm_is_pipe_wrap_iter_valid(void *pipe_wrap);
int32_t cm_free_pipe_wrap_iterator(void *pipe_wrap);
uint32_t cm_get_global_dispatch_res_max_speed(void *res_wrap);
int32_t cm_is_res_wrap_iter_valid(void *res_wrap);
int32_t cm_free_res_wrap_iterator(void *res_wrap);
// Orders a list of PIPE_WRAP by pipe score (gone wraps freed), and a list of
// RES_WRAP by the resource's max speed (gone wraps freed), in place.
int32_t gcm_order_global_using_pipes(LIST *pipe_wraps);
int32_t gcm_order_global_candidate_res(LIST *res_wraps);

// ---- Global filter -------------------------------------------------------------------
// Marks slow pipes among the ordered pipe wraps for the global connect
// manager to close. filter: the global record, already filled (its total
// speed is lowered for each marked pipe); managers: the LIST of
// CONNECT_MANAGER (those of global level 0 are not counted); global_pipe_num:
// the global pipe count. Wraps marked gone are passed over.
int32_t gcm_do_global_filter_dispatch(FILTER_MANAGER *filter, LIST *pipe_wraps, LIST *managers,
                                      uint32_t global_pipe_num);
