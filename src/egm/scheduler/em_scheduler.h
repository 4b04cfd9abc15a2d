// The task manager's own module on its thread: start and stop of the
// thread's modules, the 1000 ms scheduler tick, the task manager's view of
// the network (0 none, 1 connecting, 2 connected, 3 failed), the lazy start,
// stop and restart of the download engine, the copying of settings into the
// engine, the handlers of the configuration operations, the peer id and the
// usage reports. Task-manager thread only, unless said otherwise.
#pragma once

#include <cstdint>

struct t_egm_task_info;

// Network-change callback: (access point, 0 or -1, network type).
typedef void (*EGM_NETWORK_CALLBACK)(int32_t iap_id, int32_t result, uint32_t net_type);
// Task-state callback: (task id, task record).
typedef void (*EGM_TASK_STATE_CALLBACK)(uint32_t task_id, t_egm_task_info *info);

constexpr int32_t EM_NET_NONE = 0;
constexpr int32_t EM_NET_CONNECTING = 1;
constexpr int32_t EM_NET_CONNECTED = 2;
constexpr int32_t EM_NET_FAILED = 3;

constexpr uint32_t EM_SCHEDULER_MS = 1000;
constexpr uint32_t EM_ENGINE_RESTART_GUARD_MS = 1000;
constexpr uint64_t EM_FREE_SPACE_MIN_KB = 1024;
constexpr const char *EM_DISK_RESERVE_FILE = "egm_disk_cache_file.dat";
constexpr const char *EM_REPORT_TREE = "report.data";
constexpr const char *EM_VERSION = "1.9.0";
constexpr uint32_t EM_VERSION_SIZE = 64;
constexpr uint32_t EM_PEERID_SIZE = 17;

// ---- Thread callbacks ------------------------------------------------------------
// Init callback of the thread; the argument is the system folder.
int32_t em_init(void *system_folder);
int32_t em_uninit(void *);
// Posted and waited for by egm_uninit: stops the timers and closes trees
// and requests.
int32_t em_clear(void *para);

// ---- Accessors -----------------------------------------------------------------------
const char *em_get_system_path();
// "system.download_path" into the buffer (256 bytes) whose content is the default.
int32_t em_get_download_path_imp(char *buffer);
int32_t em_is_task_auto_start();
// "1.9.0 -- <engine version>" when the whole fits in 64 bytes, else "1.9.0".
int32_t em_get_version(char *buffer, uint32_t size);
// The engine version rule: a first number above 1 passes; 1 passes only with
// a second number above 3, or 3 and a third above 2 followed by a further ".".
bool em_is_eg_version_ok(const char *version);
void em_notify_task_state_changed(uint32_t task_id, t_egm_task_info *info);
// The task manager's network state.
int32_t em_get_net_state();

// ---- Network and engine ----------------------------------------------------------------
// 1 when connected. A check under way is completed first; with may_start,
// a network that is down is started for the next call.
int32_t em_is_net_ok(int32_t may_start);
int32_t em_start_eg();
// The running flag; a flag whose engine frame died restarts the engine.
int32_t em_is_eg_running();
int32_t em_restart_eg();
int32_t em_start_eg_sub_step();
int32_t em_stop_eg_sub_step();
int32_t em_set_eg_config();
// Changes each time the engine starts or stops (report records remember theirs).
uint32_t em_engine_generation();

// ---- Handlers of the egm_ operations (an EM_POST_PARA each) -----------------------
int32_t em_set_network_cnt_notify_callback(void *para);  // posted
int32_t em_init_network(void *para);
int32_t em_get_network_status(void *para);
int32_t em_get_peerid(void *para);  // out buffer (17)
int32_t em_set_peerid(void *para);  // text, length
int32_t em_set_default_encoding_mode(void *para);  // posted
int32_t em_set_download_path(void *para);          // folder, length
int32_t em_set_task_state_changed_callback(void *para);
int32_t em_set_max_tasks(void *para);
int32_t em_set_download_limit_speed(void *para);  // posted
int32_t em_set_max_task_connection(void *para);
int32_t em_set_ui_version(void *para);  // version, product, partner
int32_t em_http_report_by_url(void *para);  // URL, length
int32_t em_set_cdn_mode(void *para);  // enable, enable speed, disable speed
int32_t em_clear_host_ip(void *para);
int32_t em_start_search_server(void *para);
int32_t em_stop_search_server(void *para);
int32_t em_restart_search_server(void *para);
int32_t em_multicast_client_start(void *para);
int32_t em_multicast_client_stop(void *para);
int32_t em_proxy_http_server_start(void *para);
int32_t em_proxy_http_server_stop(void *para);
int32_t em_proxy_http_server_get_url(void *para);
int32_t em_proxy_http_server_send_data(void *para);
int32_t em_proxy_http_server_close(void *para);

// ---- Usage reports (em_report.cpp) ------------------------------------------------------
// Starts a GET of the address (priority -1, 10 s); an address that cannot be
// sent now is kept in the tree "report.data". 1624 for 1024 bytes or more.
int32_t em_http_report_by_url_impl(const char *url, uint32_t len);
// Settles the reports under way: delivered ones are forgotten, failed ones
// (and at stop those still sending) are kept in the tree.
void em_http_report_handle_action_list(bool at_stop);
// Per tick: settles, then retries at most 16 kept addresses.
void em_http_report_from_file();
// At stop, after the engine has stopped: frees what was still sending.
void em_report_release_after_engine_stop();
// The tree was closed under the reports (trm_clear).
void em_report_tree_closed();
void em_report_close_tree();
