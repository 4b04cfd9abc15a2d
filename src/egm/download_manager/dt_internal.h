// The download-task module's state and the functions its files share: the
// task table and its indexes (task_table.cpp), the task store file
// (task_store.cpp), the running logic (task_running.cpp), the operations
// (download_manager.cpp) and the VOD use of tasks (dt_vod.cpp). Everything
// runs on the task-manager thread, except the loading of the table, which
// runs on the loading thread while the table is locked, and the copy-out of
// a running status, which runs on the caller's thread under the running
// table's lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "egm/download_manager/task_records.h"

// ---- Task store file ------------------------------------------------------------------------

constexpr const char *TS_FILE_NAME = "egm_task_store.dat";
constexpr uint64_t TS_COUNTER_OFFSET = 8;
constexpr uint64_t TS_RUNNING_OFFSET = 12;
constexpr uint64_t TS_ORDER_COUNT_OFFSET = 76;
constexpr uint64_t TS_ORDER_OFFSET = 80;
constexpr uint64_t TS_FIRST_RECORD = 262220;
constexpr uint64_t TS_NEW_FILE_SIZE = 262221;
constexpr uint32_t TS_RECORD_HEAD = 8;
constexpr uint32_t TS_RECORD_MAX = 8331;  // length after the head
constexpr uint32_t TS_ORDER_MAX = 65535;
constexpr uint32_t TS_RUNNING_IDS = 16;
constexpr uint32_t TS_USER_DATA_MAX = 5119;
constexpr uint32_t TS_URL_MAX = 1024;  // URL and referrer stay below
constexpr uint32_t TS_BACKUP_EVERY = 11;
constexpr uint32_t TS_IDLE_CLOSE_MS = 600000;
constexpr uint32_t TS_COMPACT_IDLE_MS = 300000;
constexpr uint32_t TS_COMPACT_DELETED = 50;

struct DT_STORE {
    std::string path;
    int32_t fd = -1;
    uint64_t append = TS_FIRST_RECORD;
    uint32_t last_access = 0;
    uint32_t deleted_seen = 0;
    bool need_compact = false;
    uint32_t saves = 0;
    bool dirty = false;  // written since the last sync
    // Loading stopped at a damaged record, or at one cut by the end of the
    // file: its offset (0 when loading reached the end).
    uint64_t damage_at = 0;
};

// A record read while loading.
struct TS_RECORD {
    uint64_t offset = 0;
    TASK_INFO info;
    FULL_TASK_INFO parts;
};

int32_t ts_open();
int32_t ts_touch();
void ts_close();
void ts_close_if_idle(uint32_t now);
int32_t ts_sync();
int32_t ts_read_counter(uint32_t *counter);
int32_t ts_write_counter(uint32_t counter);
int32_t ts_read_running_ids(uint32_t ids[TS_RUNNING_IDS]);
int32_t ts_write_running_ids(const uint32_t ids[TS_RUNNING_IDS]);
int32_t ts_read_order(std::vector<uint32_t> *ids);
int32_t ts_write_order(const std::vector<uint32_t> &ids);
// Starts loading at the first record.
void ts_begin_loading();
// The next record in use; *end at the end of the records (or at damage,
// noted in damage_at).
int32_t ts_next_record(TS_RECORD *rec, bool *end);
// Keeps the file as ".old" and cuts it at the damaged record met while
// loading, so new records follow the last good one.
int32_t ts_cut_at_damage();
int32_t ts_append(TASK *task, const FULL_TASK_INFO &full);
int32_t ts_mark_deleted(TASK *task);
int32_t ts_mark_deleted_at(uint64_t offset, uint32_t task_id);
int32_t ts_rewrite_fixed(TASK *task);
int32_t ts_read_parts(const TASK *task, FULL_TASK_INFO *full);
// The task's record written again with new variable parts (and the fixed
// part given): the new record first, then the old one marked deleted.
int32_t ts_rewrite_parts(TASK *task, const TASK_INFO &info, const FULL_TASK_INFO &full);
int32_t ts_write_sub_file(TASK *task, uint32_t position, const BT_SUB_FILE &sub);
// The store against the table; any mismatch is an error (the caller sets the
// critical error).
int32_t ts_check();
int32_t ts_backup();
// Keeps the store as ".old" and puts the backup in its place; true when it
// did.
bool ts_recover();
bool ts_backup_exists();
// Squeezes deleted records out of a closed store; the tasks' record offsets
// are moved with their records.
int32_t ts_compact();
DT_STORE &ts_state();

// ---- Task table -------------------------------------------------------------------------

using EIGENVALUE = std::array<uint8_t, EIGENVALUE_SIZE>;

// Ids are compared with bit 31 cleared: N and N + 0x80000000 are one key.
struct DtIdLess {
    bool operator()(uint32_t a, uint32_t b) const { return (a & 0x7FFFFFFFu) < (b & 0x7FFFFFFFu); }
};

// The eigenvalue indexes.
enum DtIndex { IDX_URL = 0, IDX_BT = 1, IDX_CID = 2, IDX_GCID = 3, IDX_LOCAL = 4, IDX_COUNT = 5 };

constexpr uint32_t DT_RUNNING_SLOTS = 16;

struct DT_TABLE {
    std::map<uint32_t, std::unique_ptr<TASK>, DtIdLess> tasks;
    std::map<EIGENVALUE, uint32_t> index[IDX_COUNT];
    std::map<uint32_t, uint32_t> name_index;
    // Content ids stored with URL tasks (for the same-content rule).
    std::multimap<EIGENVALUE, uint32_t> url_tcids;
    std::list<TASK *> order;
    bool order_changed = false;
    std::list<TASK *> cache;  // full records, oldest first
    uint32_t cache_max = 8;
    uint32_t vod_count = 0;  // VOD tasks of the table not in download mode
    uint32_t current_vod = 0;
    bool reading_from_file = false;
    std::atomic<bool> locked{false};
    bool saved = true;
    bool notify_on = true;
    // The id counter (also written by the loading thread).
    std::mutex counter_lock;
    uint32_t id_counter = 0;
    // Running table.
    std::timed_mutex running_lock;
    RUNNING_TASK slots[DT_RUNNING_SLOTS];
    uint32_t running_count = 0;
    uint32_t max_running = 3;
    uint32_t running_vod = 0;
    uint32_t running_lan = 0;
    bool dead = false;
    bool waiting_stop = false;
    bool no_waiting = false;
    bool running_changed = false;
    bool running_loaded = false;
    uint32_t restart_allowance = 0;
    uint32_t last_disk_check = 0;
    uint32_t disk_interval = 0;
    int32_t disk_error = 0;
    bool in_pass = false;
    // VOD cache folder correction pending (set while the table was locked).
    bool path_correction = false;
};

DT_TABLE &dt_table();

// Set-up and tear-down.
int32_t dt_table_setup();
void dt_table_clear();
void dt_table_teardown();

TASK *dt_find(uint32_t task_id);
// The exact task (a VOD id and its download id are one key of the map).
TASK *dt_find_exact(uint32_t task_id);
uint32_t dt_count();
// Takes the task on success; on failure the caller keeps it.
int32_t dt_insert(std::unique_ptr<TASK> &task);
void dt_remove(TASK *task);

DtIndex dt_index_of_type(uint32_t type);
int32_t dt_index_add(TASK *task);
void dt_index_remove(TASK *task);
TASK *dt_index_find(uint32_t type, const uint8_t eigenvalue[EIGENVALUE_SIZE]);
bool dt_name_taken(uint32_t name_eigenvalue, const TASK *except);
void dt_name_add(TASK *task);
void dt_name_remove(TASK *task);
uint32_t dt_file_name_eigenvalue(const std::string &folder, const std::string &name);

// Order list.
int32_t dt_order_append(TASK *task);
int32_t dt_order_remove(TASK *task);
void dt_order_to_end(TASK *task);
int32_t dt_order_save();
// The stored order list; `lenient` drops the ids of tasks that did not load
// instead of failing.
int32_t dt_order_load(bool lenient);

// Full-record cache.
int32_t dt_cache_add(TASK *task);
int32_t dt_cache_remove(TASK *task);

// Fields (each setter notes the change and clears the saved mark).
void dt_set_state(TASK *task, uint32_t state);
void dt_set_failure(TASK *task, uint32_t code);
void dt_set_times(TASK *task, uint32_t start, uint32_t finish);
void dt_set_start_time(TASK *task, uint32_t start);
void dt_set_finish_time(TASK *task, uint32_t finish);
void dt_set_file_size(TASK *task, uint64_t size);
void dt_set_downloaded(TASK *task, uint64_t size);
void dt_set_deleted(TASK *task, bool deleted);
void dt_mark_changed(TASK *task, uint32_t change);

// Strings from the full record or the store.
int32_t dt_get_parts(const TASK *task, FULL_TASK_INFO *full);
int32_t dt_get_path(const TASK *task, std::string *path);
int32_t dt_get_name(const TASK *task, std::string *name);
int32_t dt_get_user_data(const TASK *task, std::vector<uint8_t> *data);
// Writes new variable parts for a task (full record and store).
int32_t dt_rewrite_parts(TASK *task, const TASK_INFO &info, const FULL_TASK_INFO &full);
int32_t dt_rename(TASK *task, const std::string &name);

// Fills a caller's record; 102438 / 102444 when path or settled name
// cannot be read.
int32_t dt_fill_task_info(const TASK *task, t_egm_task_info *out, bool for_notify);
void dt_notify_state_change(TASK *task);
// The save of the table (each pass): check, backup, rewrite changed tasks,
// notify.
int32_t dt_save();
int32_t dt_id_list(uint32_t state, uint32_t *ids, uint32_t *count);
uint64_t dt_need_space();
void dt_trim_vod_cache(bool all);
// Loading (loading thread, table locked).
int32_t dt_load_records(uint32_t *loaded);
void dt_load_vod_extras();

// Ids.
uint32_t dt_read_counter();
void dt_set_counter(uint32_t counter);
int32_t dt_take_id(bool vod, uint32_t *id);
int32_t dt_lower_counter();

// Download mode of a VOD task.
int32_t dt_set_download_mode(TASK *task, uint32_t on, int32_t keep);

// ---- Running (task_running.cpp) ------------------------------------------------------------

// Net usable for starting tasks.
bool dt_net_usable();
int32_t dt_start(TASK *task);
void dt_start_next_waiting();
int32_t dt_force_start(TASK *task);
void dt_stop(TASK *task);
void dt_stop_all_running();
void dt_stop_newest_running();
void dt_update_running();
void dt_clear_dead();
int32_t dt_running_add(TASK *task, uint32_t engine_id);
int32_t dt_running_remove(uint32_t task_id);
bool dt_is_running(const TASK *task);
void dt_start_stored_running();
// The ids of the running tasks, when they changed and the engine runs (or
// whenever `now`).
void dt_write_running_ids(bool now = false);
bool dt_may_restart(const TASK *task);
int32_t dt_check_task_space(const TASK *task);

// The rules the table pass applies to the engine's status and the counts.
// The downloaded size a slot keeps when the engine reports `engine`: larger
// values are taken, drops only when larger than 2 MiB and not to 0.
uint64_t dt_downloaded_from_engine(uint64_t slot, uint64_t engine);
// Whether a waiting task of `type` may start beside what runs: a LAN task
// when no LAN task runs, any other task when every running task is a VOD
// or LAN task.
bool dt_schedule_allows(uint32_t type, uint32_t running, uint32_t running_lan, uint32_t running_vod);
// A failure code after which a task may restart.
bool dt_restart_code(uint32_t code);

// The state a task read from the store comes back in (the running ids of the
// store, and "system.task_auto_start").
void dt_adjust_loaded_state(TASK *task, const uint32_t running[TS_RUNNING_IDS], bool auto_start);
void dt_delete_engine_task_later(uint32_t engine_id);
void dt_wait_deletions();
void dt_close_task_file(TASK *task);

// ---- Operations (download_manager.cpp) ----------------------------------------------------

struct DT_CREATE_OPTIONS {
    bool vod = false;          // a VOD create: a VOD id, the no-disk flag kept
    uint32_t reserved_id = 0;  // the id a deferred create reserved
};
int32_t dt_create(const t_egm_create_task *req, const DT_CREATE_OPTIONS &opt, uint32_t *task_id);
int32_t dt_destroy(TASK *task, bool with_files);
void dt_recover(TASK *task);
void dt_post_next();
void dt_wake_network();
// The table pass's deferred create.
void dt_run_deferred_create();
void dt_join_loading_thread();

// ---- VOD use (dt_vod.cpp) ----------------------------------------------------------------------

void dt_correct_paths();
void dt_stop_vod_use(TASK *task);
int32_t dt_vod_stop(TASK *task);

// ---- Small helpers --------------------------------------------------------------------------------

uint32_t dt_now_s();
uint32_t dt_now_ms();
