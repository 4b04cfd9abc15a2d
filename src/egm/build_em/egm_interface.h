// The egm_ interface: the whole public face of the download task manager.
//
// Any thread may call it. Each operation checks the gate (initialised, no
// critical error, its arguments; the order is the operation's own) and then
// either has its work done on the task-manager thread and waits for the
// answer (one waiting caller at a time; a second one waits its turn),
// posts it without waiting (three setters), or runs on the caller's thread
// (the settings operations, under the store's own lock, and a few pure
// ones). Every operation returns 0 or an error code (em_common/em_errcode.h):
// -1 before egm_init, the critical error once one is set, 1624 for an
// invalid argument. Operations that return text return a buffer of the
// calling thread, valid until that thread's next call of the operation.
// Callbacks run on the task-manager thread (or, for egm_http_get and
// egm_http_post, on the engine's thread) and must not call waiting
// operations.
#pragma once

#include <cstdint>

#include "egm/download_manager/download_manager.h"
#include "egm/em_common/em_errcode.h"
#include "egm/em_common/mini_http_task.h"
#include "egm/member/member.h"
#include "egm/nimbo/nimbo.h"
#include "egm/scheduler/em_scheduler.h"
#include "egm/vod_task/vod_task.h"

struct VOD_PLAY_REPORT;
struct SEARCH_SERVER_PARA;
struct MULTICAST_CLIENT_PARA;
struct MULTICAST_CLIENT;
struct PROXY_HTTP_SERVER_PARA;
struct PROXY_HTTP_SERVER;
struct EG_TASK_RESOURCE;

// Ids above this are pure VOD tasks; every other id is a download task's.
constexpr uint32_t EGM_VOD_TASK_ID_MIN = 0xA0000000u;
constexpr uint32_t EGM_FOLDER_MAX = 512;  // folder lengths stay below
constexpr uint32_t EGM_NODE_NAME_MAX = 512;

// ---- Start and stop ------------------------------------------------------------------
// 3672 when initialised; 102401 for an engine older than 1.3.3; 1624 for a
// null or empty folder or a length of 0 or 512 and more; 102438 for a
// missing folder. Starts the runtime (with "log.conf" in the folder) when it
// is not started, the engine's reporter and the task-manager thread.
int32_t egm_init(const char *system_folder, uint32_t length);
int32_t egm_load_tasks(const char *system_folder, uint32_t length);
// -1 when not initialised.
int32_t egm_uninit();
int32_t egm_unload_tasks();

// ---- Network, identity, configuration ---------------------------------------------------
int32_t egm_set_network_cnt_notify_callback(EGM_NETWORK_CALLBACK callback);
int32_t egm_init_network(int32_t iap_id);
int32_t egm_get_network_status();  // 0 none, 1 connecting, 2 connected; 0 on any failure
// 16 characters; "000000000000000V" when none can be had.
const char *egm_get_peerid();
int32_t egm_set_peerid(const char *peer_id, int32_t length);
const char *egm_get_version();
int32_t egm_set_default_encoding_mode(int32_t mode);
int32_t egm_set_download_path(const char *folder, uint32_t length);
int32_t egm_set_task_state_changed_callback(EGM_TASK_STATE_CALLBACK callback);
int32_t egm_set_vod_cache_path(const char *folder, uint32_t length);
int32_t egm_clear_vod_cache();
int32_t egm_set_vod_buffer_time(uint32_t time);
int32_t egm_set_vod_buffer_size(uint32_t size);
int32_t egm_set_max_tasks(uint32_t count);                 // 1..16
int32_t egm_set_download_limit_speed(int32_t speed);
int32_t egm_set_max_task_connection(uint32_t count);       // 1..2000
int32_t egm_set_ui_version(const char *version, int32_t product, int32_t partner);
int32_t egm_http_report_by_url(const char *url, uint32_t length);
int32_t egm_set_cdn_mode(int32_t enable, int32_t enable_speed, int32_t disable_speed);
int32_t egm_clean_host();

// ---- Settings (on the caller's thread) ------------------------------------------------------
int32_t egm_settings_set_str_item(const char *key, const char *value);
int32_t egm_settings_get_str_item(const char *key, char *buffer);  // 256 bytes holding the default
int32_t egm_settings_set_int_item(const char *key, int32_t value);
int32_t egm_settings_get_int_item(const char *key, int32_t *value);
int32_t egm_settings_set_bool_item(const char *key, int32_t value);
int32_t egm_settings_get_bool_item(const char *key, int32_t *value);

// ---- Download tasks --------------------------------------------------------------------------
int32_t egm_create_task(const t_egm_create_task *task, uint32_t *task_id);
int32_t egm_pause_task(uint32_t task_id);
int32_t egm_resume_task(uint32_t task_id);
int32_t egm_vod_resume_task(uint32_t task_id);
int32_t egm_destroy_task(uint32_t task_id, int32_t delete_files);
int32_t egm_get_task_info(uint32_t task_id, t_egm_task_info *info);
int32_t egm_get_task_download_info(uint32_t task_id, t_egm_task_info *info);
int32_t egm_get_task_running_status(uint32_t task_id, t_egm_running_status *status);
const char *egm_get_task_url(uint32_t task_id);
int32_t egm_set_task_url(uint32_t task_id, const char *url);
const char *egm_get_task_tcid(uint32_t task_id);
const char *egm_get_file_tcid(const char *path);
int32_t egm_get_task_id_by_state(uint32_t state, uint32_t *ids, uint32_t *count);
uint64_t egm_get_all_task_need_space();
int32_t egm_add_server_resource(uint32_t task_id, const EG_TASK_RESOURCE *resource);
int32_t egm_get_task_id_by_eigenvalue(const t_egm_eigenvalue *eigenvalue, uint32_t *task_id);
int32_t egm_force_run_task(uint32_t task_id);

// ---- Trees ---------------------------------------------------------------------------------------
int32_t egm_open_tree(const char *path, int32_t mode, uint32_t *tree_id);
int32_t egm_close_tree(uint32_t tree_id);
int32_t egm_destroy_tree(const char *path);
int32_t egm_tree_exist(const char *path);  // 1 or 0
int32_t egm_create_node(uint32_t tree_id, uint32_t parent_id, const char *name, uint32_t name_len, const void *data,
                        uint32_t data_len, uint32_t *node_id);
int32_t egm_delete_node(uint32_t tree_id, uint32_t node_id);
const char *egm_get_node_name(uint32_t tree_id, uint32_t node_id);
int32_t egm_set_node_data(uint32_t tree_id, uint32_t node_id, const void *data, uint32_t data_len);
int32_t egm_get_node_data(uint32_t tree_id, uint32_t node_id, void *buffer, uint32_t *len);
int32_t egm_get_node_children(uint32_t tree_id, uint32_t node_id, uint32_t *ids, uint32_t *count);
uint32_t egm_get_first_child(uint32_t tree_id, uint32_t node_id);

// ---- VOD ------------------------------------------------------------------------------------------
int32_t egm_create_vod_task(const t_egm_create_vod_task *task, uint32_t *task_id);
int32_t egm_stop_vod_task(uint32_t task_id);
int32_t egm_read_vod_file(uint32_t task_id, uint64_t start, uint64_t length, char *buffer, uint32_t wait_limit);
int32_t egm_vod_get_buffer_percent(uint32_t task_id, uint32_t *percent);
int32_t egm_vod_is_download_finished(uint32_t task_id, int32_t *finished);
int32_t egm_vod_get_bitrate(uint32_t task_id, uint32_t selector, uint32_t *bitrate);
int32_t egm_vod_get_download_position(uint32_t task_id, uint64_t *position);
int32_t egm_vod_get_download_mode(uint32_t task_id, uint32_t *mode, uint32_t *keep_seconds);
int32_t egm_vod_report(uint32_t task_id, const VOD_PLAY_REPORT *report);

// ---- Links and small HTTP requests ------------------------------------------------------------------
int32_t egm_get_file_name_and_size_from_url(const char *url, uint32_t url_len, char *name, uint32_t *name_len,
                                            uint64_t *size);
const char *egm_get_http_header_value(const t_egm_http_header *header, uint32_t kind);
int32_t egm_http_get(const t_egm_http_get *request, uint32_t *request_id);
int32_t egm_http_get_file(const t_egm_http_get_file *request, uint32_t *request_id);
int32_t egm_http_post(const t_egm_http_post *request, uint32_t *request_id);
int32_t egm_http_cancel(uint32_t request_id);

// ---- LAN search, multicast client, proxy HTTP server --------------------------------------------------
int32_t egm_start_search_server(const SEARCH_SERVER_PARA *para);
int32_t egm_stop_search_server();
int32_t egm_restart_search_server();
int32_t egm_multicast_client_start(const MULTICAST_CLIENT_PARA *para, MULTICAST_CLIENT **client);
int32_t egm_multicast_client_stop(MULTICAST_CLIENT *client);
int32_t egm_proxy_http_server_start(const PROXY_HTTP_SERVER_PARA *para, PROXY_HTTP_SERVER **server);
int32_t egm_proxy_http_server_stop(PROXY_HTTP_SERVER *server);
int32_t egm_proxy_http_server_get_url(PROXY_HTTP_SERVER *server, char *buffer, uint32_t length);
int32_t egm_proxy_http_server_send_data(uint32_t session, const char *data, uint32_t length);
int32_t egm_proxy_http_server_close(uint32_t session);

// ---- Cloud ---------------------------------------------------------------------------------------------
int32_t egm_nimbo_set_user_info(uint64_t user_id, const char *account_number, const char *account_name,
                                int32_t vip_level, const char *session_id);
int32_t egm_nimbo_get_task_list(const t_enb_task_list_req *request, uint32_t *action_id);
int32_t egm_nimbo_get_task_ids_by_state(uint32_t state, uint64_t *ids, uint32_t *count);
int32_t egm_nimbo_get_task_info(uint64_t task_id, t_egm_nimbo_task_info *info);
int32_t egm_nimbo_get_bt_task_file_list(const t_enb_file_list_req *request, uint32_t *action_id);
int32_t egm_nimbo_get_screenshot(const t_enb_screenshot_req *request, uint32_t *action_id);
int32_t egm_nimbo_get_vod_url(const t_enb_get_vod_req *request, uint32_t *action_id);
int32_t egm_nimbo_set_jumpkey(const char *jump_key, uint32_t length);
int32_t egm_nimbo_get_space(uint64_t *total, uint64_t *available);
int32_t egm_nimbo_logout();

// ---- Member ---------------------------------------------------------------------------------------------
typedef void (*EGM_MEMBER_CALLBACK)(int32_t event, int32_t code);
int32_t egm_member_set_callback_func(EGM_MEMBER_CALLBACK callback);
int32_t egm_member_login_sessionid(const char *session_id, uint64_t user_id);
int32_t egm_member_encode_login(const char *user_name, const char *encoded_password);
int32_t egm_member_logout();
int32_t egm_member_get_info(tagEGM_MEMBER_INFO *info);
