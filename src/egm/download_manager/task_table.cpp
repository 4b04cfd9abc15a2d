// The task table: every persistent task in memory with its indexes (by id,
// by what it downloads, by the file it writes), the order in which tasks
// start, the cache of full records, the counters of VOD tasks, the saves of
// the table into the task store, and the loading of the table from it.
#include <algorithm>
#include <cstring>

#include "common/common/crc16.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/url.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_time.h"
#include "egm/download_manager/dt_internal.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_common/em_errcode.h"
#include "egm/scheduler/em_scheduler.h"
#include "egm/settings/em_settings.h"

namespace {

constexpr int32_t MAP_KEY_EXISTS = 1274;
// dt_rename refuses names of this many bytes or more. The record keeps the length in a uint8_t, so
// 255 is the longest that fits.
constexpr uint32_t NAME_LIMIT = 256;

DT_TABLE g_table;

// The fallback is put into value before the lookup and the lookup's result is not checked, so the
// fallback stands whenever the call writes nothing.
int32_t task_table_setting_int(const char *key, int32_t fallback)
{
    int32_t value = fallback;
    em_settings_get_int_item(key, &value);
    return value;
}

// Copies the raw bytes into a value type that can serve as a map key; the array in the record
// cannot be compared by content itself.
EIGENVALUE to_eigen(const uint8_t e[EIGENVALUE_SIZE])
{
    EIGENVALUE out;
    std::memcpy(out.data(), e, EIGENVALUE_SIZE);
    return out;
}

// Deletion is a flag beside the stored state, so a deleted task can still hold RUNNING in its
// state bits. Both have to be tested.
bool is_running_state(const TASK *task)
{
    return (task->info.flags & TF_DELETED) == 0 && task->info.stored_state() == EGM_STATE_RUNNING;
}

}  // namespace

DT_TABLE &dt_table() { return g_table; }

uint32_t dt_now_s()
{
    uint32_t now = 0;
    mw_time(&now);
    return now;
}

uint32_t dt_now_ms() { return em_clock_now_ms(); }

// ---- Set-up ---------------------------------------------------------------------------------

int32_t dt_table_setup()
{
    // Old tasks go first, so that their files are closed before the store state is replaced
    // further down.
    dt_table_clear();
    DT_TABLE &t = g_table;
    // At least one place is kept: with 0, dt_cache_add would find the empty cache full, have no
    // record to drop and refuse every task.
    t.cache_max = static_cast<uint32_t>(std::max<int32_t>(1, task_table_setting_int("download_task.max_cache_num", 8)));
    t.max_running = static_cast<uint32_t>(task_table_setting_int("system.max_running_tasks", 3));
    // The VOD values are the caller's to set again after every start.
    em_settings_set_int_item("system.download_piece_size", 0);
    em_settings_set_int_item("system.vod_cache_size", 0);
    em_settings_set_int_item("system.vod_buffer_size", 0);
    em_settings_set_int_item("system.vod_buffer_time", 0);
    em_settings_set_str_item("system.vod_cache_path", "");
    t.current_vod = 0;
    t.reading_from_file = false;
    t.saved = true;
    t.notify_on = true;
    t.locked.store(false);
    t.in_pass = false;
    t.path_correction = false;
    t.running_count = t.running_vod = t.running_lan = 0;
    for (RUNNING_TASK &slot : t.slots)
        slot = RUNNING_TASK();
    t.dead = t.waiting_stop = t.no_waiting = t.running_changed = t.running_loaded = false;
    t.restart_allowance = 0;
    t.last_disk_check = 0;
    t.disk_interval = 0;
    t.disk_error = 0;
    // The store state starts afresh before ts_open fills it, so nothing from an earlier run
    // carries over.
    ts_state() = DT_STORE();
    int32_t rc = ts_open();
    uint32_t counter = 0;
    if (rc == SUCCESS)
        rc = ts_read_counter(&counter);
    // Covers a failed open as well as a failed counter read. The id counter is left alone then,
    // and the caller gets the first error.
    if (rc != SUCCESS) {
        ts_close();
        return rc;
    }
    dt_set_counter(counter);
    return SUCCESS;
}

// Empties the table without saving. The order and the cache hold plain pointers into tasks, which
// owns the objects, so tasks is cleared after them.
void dt_table_clear()
{
    DT_TABLE &t = g_table;
    for (auto &entry : t.tasks)
        dt_close_task_file(entry.second.get());
    t.order.clear();
    t.cache.clear();
    for (auto &index : t.index)
        index.clear();
    t.name_index.clear();
    t.url_tcids.clear();
    t.tasks.clear();
    t.order_changed = false;
    t.vod_count = 0;
    t.running_vod = 0;
    t.running_lan = 0;
    t.current_vod = 0;
    t.reading_from_file = false;
}

// Neither step calls dt_save, so changes that are only marked in memory must be saved before this.
void dt_table_teardown()
{
    dt_table_clear();
    ts_close();
}

// ---- Tasks by id -------------------------------------------------------------------------------

TASK *dt_find(uint32_t task_id)
{
    auto it = g_table.tasks.find(task_id);
    return it == g_table.tasks.end() ? nullptr : it->second.get();
}

// Besides the map key, the id in the record itself must match. The indexes hold ids rather than
// pointers, and go through here to reach the task.
TASK *dt_find_exact(uint32_t task_id)
{
    TASK *task = dt_find(task_id);
    return task != nullptr && task->id() == task_id ? task : nullptr;
}

uint32_t dt_count() { return static_cast<uint32_t>(g_table.tasks.size()); }

// Takes ownership only on success. On a duplicate id the unique_ptr is not moved from, so the
// caller's task stays alive and usable.
int32_t dt_insert(std::unique_ptr<TASK> &task)
{
    const uint32_t id = task->id();
    if (g_table.tasks.count(id) != 0)
        return MAP_KEY_EXISTS;  // the caller keeps its task
    g_table.tasks.emplace(id, std::move(task));
    // The task is looked up again because the unique_ptr was emptied by the move.
    TASK *t = dt_find_exact(id);
    // Counts by id alone, whatever the download mode. For loaded tasks with that mode on,
    // dt_load_vod_extras corrects the count afterwards.
    if (t->is_vod_id())
        ++g_table.vod_count;
    return SUCCESS;
}

// Destroys the task, so the pointer is dead on return. The eigenvalue and name indexes are not
// touched here: the caller must run dt_index_remove and dt_name_remove first, while the task still
// exists.
void dt_remove(TASK *task)
{
    if (task->in_order)
        dt_order_remove(task);
    if (task->in_cache)
        dt_cache_remove(task);
    // A VOD task in download mode already left the count in dt_set_download_mode or
    // dt_load_vod_extras, so it must not be subtracted twice.
    if (task->is_vod_id() && task->vod_mode_on == 0 && g_table.vod_count > 0)
        --g_table.vod_count;
    if (g_table.current_vod == task->id()) {
        g_table.current_vod = 0;
        g_table.reading_from_file = false;
    }
    dt_close_task_file(task);
    // Comes last, since erasing the map entry frees the object that the steps above read.
    g_table.tasks.erase(task->id());
}

// ---- Eigenvalue indexes -------------------------------------------------------------------------

DtIndex dt_index_of_type(uint32_t type)
{
    // TCID and LAN tasks share one index, so two of them with the same eigenvalue collide. Types
    // not named here fall into the URL index.
    switch (type) {
    case EGM_TASK_BT:
        return IDX_BT;
    case EGM_TASK_TCID:
    case EGM_TASK_LAN:
        return IDX_CID;
    case EGM_TASK_GCID:
        return IDX_GCID;
    case EGM_TASK_LOCAL_FILE:
        return IDX_LOCAL;
    default:
        return IDX_URL;
    }
}

int32_t dt_index_add(TASK *task)
{
    auto &index = g_table.index[dt_index_of_type(task->type())];
    // emplace does not overwrite: when the eigenvalue is present, the earlier task keeps the entry
    // and this one is not indexed.
    if (!index.emplace(to_eigen(task->info.eigenvalue), task->id()).second)
        return EGM_ERR_TASK_EXISTS;
    return SUCCESS;
}

// Needs the type and eigenvalue the task was added with. The entry is erased only if it holds this
// task's id, so a task that lost the contest in dt_index_add cannot remove the winner's entry.
void dt_index_remove(TASK *task)
{
    auto &index = g_table.index[dt_index_of_type(task->type())];
    auto it = index.find(to_eigen(task->info.eigenvalue));
    if (it != index.end() && it->second == task->id())
        index.erase(it);
    // This map is keyed by tcid, not by task, so finding the task's entries means a full walk.
    // erase returns the next position, which keeps the loop valid.
    for (auto t = g_table.url_tcids.begin(); t != g_table.url_tcids.end();) {
        if (t->second == task->id())
            t = g_table.url_tcids.erase(t);
        else
            ++t;
    }
}

// A null result means either no entry or an entry whose id no longer has a task.
TASK *dt_index_find(uint32_t type, const uint8_t eigenvalue[EIGENVALUE_SIZE])
{
    const auto &index = g_table.index[dt_index_of_type(type)];
    auto it = index.find(to_eigen(eigenvalue));
    return it == index.end() ? nullptr : dt_find_exact(it->second);
}

uint32_t dt_file_name_eigenvalue(const std::string &folder, const std::string &name)
{
    // One checksum runs over the folder and then the name, with no separator added: the second
    // call continues from the first one's value.
    uint16_t crc = mw_add_crc16(0xFFFF, reinterpret_cast<const uint8_t *>(folder.data()),
                                static_cast<int32_t>(folder.size()));
    crc = mw_add_crc16(crc, reinterpret_cast<const uint8_t *>(name.data()), static_cast<int32_t>(name.size()));
    crc = mw_inv_crc16(crc);
    uint32_t hash = 0;
    if (!name.empty())
        mw_get_url_hash_value(name.data(), static_cast<uint32_t>(name.size()), &hash);
    // The low half of the name's hash goes on top and the checksum below. For example, hash
    // 0x12345678 with checksum 0x9ABC gives 0x56789ABC; the hash's upper 16 bits are shifted out.
    return (hash << 16) | crc;
}

// Compares eigenvalues, not the strings. With except set, an entry held by that task does not
// count, so a task is not blocked by its own name; with null, an entry of whichever task counts.
bool dt_name_taken(uint32_t name_eigenvalue, const TASK *except)
{
    auto it = g_table.name_index.find(name_eigenvalue);
    return it != g_table.name_index.end() && (except == nullptr || it->second != except->id());
}

void dt_name_add(TASK *task)
{
    // Zero stands for no name and is not indexed. If another task already holds the value, emplace
    // leaves that entry in place.
    if (task->info.name_eigenvalue != 0)
        g_table.name_index.emplace(task->info.name_eigenvalue, task->id());
}

// Looks up the value now in the record, so it must run before name_eigenvalue changes. An entry
// held by another task is left alone.
void dt_name_remove(TASK *task)
{
    auto it = g_table.name_index.find(task->info.name_eigenvalue);
    if (it != g_table.name_index.end() && it->second == task->id())
        g_table.name_index.erase(it);
}

// ---- Order list ------------------------------------------------------------------------------

int32_t dt_order_append(TASK *task)
{
    DT_TABLE &t = g_table;
    // Appending a listed task only moves it, so the list does not grow and the limit below need
    // not be checked.
    if (task->in_order) {
        dt_order_to_end(task);
        return SUCCESS;
    }
    if (t.order.size() >= TS_ORDER_MAX) {
        // A full list drops its first failed task, else its first paused
        // one, else its first waiting one that is not being stopped.
        TASK *drop = nullptr;
        // The wanted state is the outer loop, so a failed task anywhere in the list is dropped
        // before a paused one nearer the front.
        for (uint32_t wanted : {EGM_STATE_FAILED, EGM_STATE_PAUSED, EGM_STATE_WAITING}) {
            for (TASK *candidate : t.order) {
                if (candidate->info.state() == wanted &&
                    (wanted != EGM_STATE_WAITING || (!candidate->stop_requested && !candidate->requeue_after_stop &&
                                                     candidate->pause_after_stop == 0))) {
                    drop = candidate;
                    break;
                }
            }
            if (drop != nullptr)
                break;
        }
        // Everything listed is then running, being stopped or otherwise not to be dropped; the new
        // task is not added and the list stays as it was.
        if (drop == nullptr)
            return EGM_ERR_NO_ROOM;
        // The dropped task is only flagged as deleted and taken off the list. Its object stays in
        // tasks, so pointers to it remain valid.
        dt_set_state(drop, EGM_STATE_DELETED);
        dt_order_remove(drop);
    }
    // The position is kept in the task so that removal needs no search. This relies on iterators
    // that survive inserts and erases elsewhere, as those of std::list do.
    task->order_pos = t.order.insert(t.order.end(), task);
    task->in_order = true;
    t.order_changed = true;
    return SUCCESS;
}

int32_t dt_order_remove(TASK *task)
{
    // order_pos is meaningful only while in_order is set, so the flag guards the erase.
    if (!task->in_order)
        return EGM_ERR_NO_SUCH_EIGENVALUE;
    g_table.order.erase(task->order_pos);
    task->in_order = false;
    g_table.order_changed = true;
    return SUCCESS;
}

// Also accepts a task that is not listed, and then adds it without checking TS_ORDER_MAX;
// dt_order_append calls it only for listed tasks.
void dt_order_to_end(TASK *task)
{
    if (task->in_order)
        g_table.order.erase(task->order_pos);
    task->order_pos = g_table.order.insert(g_table.order.end(), task);
    task->in_order = true;
    g_table.order_changed = true;
}

int32_t dt_order_save()
{
    if (!g_table.order_changed)
        return SUCCESS;
    std::vector<uint32_t> ids;
    ids.reserve(g_table.order.size());
    for (TASK *task : g_table.order)
        ids.push_back(task->id());
    const int32_t rc = ts_write_order(ids);
    // After a failed write the flag stays set, so the next call tries again.
    if (rc == SUCCESS)
        g_table.order_changed = false;
    return rc;
}

// Rebuilds the start order from the saved ids. An id without a task is an error in strict mode,
// while in lenient mode it is skipped. The tasks must be loaded already.
int32_t dt_order_load(bool lenient)
{
    DT_TABLE &t = g_table;
    std::vector<uint32_t> ids;
    int32_t rc = ts_read_order(&ids);
    if (rc != SUCCESS)
        return rc;
    // The list and the in_order flags have to be reset together: a flag left set would refer to a
    // list position that is gone.
    t.order.clear();
    for (auto &entry : t.tasks)
        entry.second->in_order = false;
    for (uint32_t id : ids) {
        TASK *task = dt_find_exact(id);
        if (task == nullptr && lenient) {
            // The saved list names a task that does not exist, so it is marked for rewriting.
            t.order_changed = true;
            continue;
        }
        if (task == nullptr) {
            // Strict failure leaves an empty order with no task flagged as listed, not a
            // half-built one.
            for (auto &entry : t.tasks)
                entry.second->in_order = false;
            t.order.clear();
            return EGM_ERR_NO_SUCH_TASK;
        }
        const uint32_t state = task->info.state();
        // Finished and deleted tasks do not belong in the order. The in_order test drops an id
        // that the saved list names twice.
        if (state == EGM_STATE_SUCCESS || state == EGM_STATE_DELETED || task->in_order)
            continue;
        task->order_pos = t.order.insert(t.order.end(), task);
        task->in_order = true;
    }
    uint32_t unfinished = 0;
    for (auto &entry : t.tasks) {
        const uint32_t state = entry.second->info.state();
        if (state != EGM_STATE_SUCCESS && state != EGM_STATE_DELETED)
            ++unfinished;
    }
    if (unfinished != ids.size()) {
        for (auto &entry : t.tasks) {
            TASK *task = entry.second.get();
            const uint32_t state = task->info.state();
            // Unfinished tasks that the saved list lacked go to its end, in the order of the task
            // map. The in_order test keeps those placed above from being added again.
            if (!task->in_order && state != EGM_STATE_SUCCESS && state != EGM_STATE_DELETED) {
                task->order_pos = t.order.insert(t.order.end(), task);
                task->in_order = true;
                t.order_changed = true;
            }
        }
    }
    // Catches ids skipped above. With saved ids 5 and 7, where 7 has finished, the list holds one
    // entry against two saved, so it is written anew.
    if (t.order.size() != ids.size())
        t.order_changed = true;
    return SUCCESS;
}

// ---- Full-record cache -------------------------------------------------------------------------

int32_t dt_cache_add(TASK *task)
{
    DT_TABLE &t = g_table;
    if (task->in_cache)
        return SUCCESS;
    if (t.cache.size() >= t.cache_max) {
        // The oldest record of a task that does not run is reduced to its
        // fixed part; its strings stay in the store.
        TASK *victim = nullptr;
        // Records are added at the back, so the first match from the front is the one cached
        // longest ago.
        for (TASK *candidate : t.cache) {
            if (!is_running_state(candidate)) {
                victim = candidate;
                break;
            }
        }
        // Every cached record belongs to a running task; the caller is refused instead of a
        // running task losing its strings.
        if (victim == nullptr)
            return EGM_ERR_FULL_RECORD_CACHE;
        if (victim->change != 0)
            ts_rewrite_fixed(victim);
        dt_cache_remove(victim);
    }
    task->cache_pos = t.cache.insert(t.cache.end(), task);
    task->in_cache = true;
    // The flag mirrors in_cache. This function does not fill task->full; that is a separate step.
    task->info.flags |= TF_FULL;
    return SUCCESS;
}

// After this the strings are no longer in memory, and the dt_get functions read them from the
// store. Pointers into task->full are invalid from here on.
int32_t dt_cache_remove(TASK *task)
{
    if (!task->in_cache)
        return EGM_ERR_TASK_RECORD_INVALID;
    g_table.cache.erase(task->cache_pos);
    task->in_cache = false;
    task->full.reset();
    task->info.flags &= static_cast<uint16_t>(~TF_FULL);
    return SUCCESS;
}

// ---- Fields ----------------------------------------------------------------------------------------

void dt_mark_changed(TASK *task, uint32_t change)
{
    // Bits add up until the task is written. Clearing saved is what makes the next dt_save do any
    // work, so a change that skips this call may not reach the store.
    task->change |= change;
    g_table.saved = false;
}

// Deleted is kept as a flag, so that request is passed on and the state bits stay as they are.
void dt_set_state(TASK *task, uint32_t state)
{
    if (state == EGM_STATE_DELETED) {
        dt_set_deleted(task, true);
        return;
    }
    // The state sits four bits up in the flags: state value 3 is stored as 0x30. The other flags
    // are preserved.
    task->info.flags = static_cast<uint16_t>((task->info.flags & ~TF_STATE_MASK) | ((state & 0xF) << 4));
    // There is now a waiting task, so the note that there are none must not stand.
    if (state == EGM_STATE_WAITING)
        g_table.no_waiting = false;
    dt_mark_changed(task, TC_STATE);
}

// The stored state is left in place, so clearing the flag brings the former state back. TC_STATE
// is marked too, which makes dt_save consider a notification.
void dt_set_deleted(TASK *task, bool deleted)
{
    if (deleted)
        task->info.flags |= TF_DELETED;
    else
        task->info.flags &= static_cast<uint16_t>(~TF_DELETED);
    dt_mark_changed(task, TC_DELETED | TC_STATE);
}

// Like the setters below, changes memory and marks the field; the store sees it only when the
// record is next written.
void dt_set_failure(TASK *task, uint32_t code)
{
    task->info.failure_code = code;
    dt_mark_changed(task, TC_FAILURE);
}

void dt_set_start_time(TASK *task, uint32_t start)
{
    task->info.start_time = start;
    dt_mark_changed(task, TC_START_TIME);
}

void dt_set_finish_time(TASK *task, uint32_t finish)
{
    task->info.finish_time = finish;
    dt_mark_changed(task, TC_FINISH_TIME);
}

void dt_set_times(TASK *task, uint32_t start, uint32_t finish)
{
    dt_set_start_time(task, start);
    dt_set_finish_time(task, finish);
}

void dt_set_file_size(TASK *task, uint64_t size)
{
    task->info.file_size = size;
    dt_mark_changed(task, TC_FILE_SIZE);
}

void dt_set_downloaded(TASK *task, uint64_t size)
{
    task->info.downloaded_size = size;
    dt_mark_changed(task, TC_DOWNLOADED);
}

// ---- Strings ------------------------------------------------------------------------------------------

int32_t dt_get_parts(const TASK *task, FULL_TASK_INFO *full)
{
    // A cached record is copied and needs no store access; otherwise the parts are read from the
    // store on each call.
    if (task->full) {
        *full = *task->full;
        return SUCCESS;
    }
    return ts_read_parts(task, full);
}

// On failure the output string is left untouched. Without a cached record, each call reads all
// parts to get one string, so use dt_get_parts when several are needed.
int32_t dt_get_path(const TASK *task, std::string *path)
{
    if (task->full) {
        *path = task->full->path;
        return SUCCESS;
    }
    FULL_TASK_INFO full;
    const int32_t rc = ts_read_parts(task, &full);
    if (rc == SUCCESS)
        *path = full.path;
    return rc;
}

int32_t dt_get_name(const TASK *task, std::string *name)
{
    if (task->full) {
        *name = task->full->name;
        return SUCCESS;
    }
    FULL_TASK_INFO full;
    const int32_t rc = ts_read_parts(task, &full);
    if (rc == SUCCESS)
        *name = full.name;
    return rc;
}

int32_t dt_get_user_data(const TASK *task, std::vector<uint8_t> *data)
{
    // The flag decides before any reading, so a task without user data costs no store access.
    if ((task->info.flags & TF_HAS_USER_DATA) == 0)
        return EGM_ERR_USER_DATA_INVALID;
    if (task->full) {
        *data = task->full->user_data;
        return SUCCESS;
    }
    FULL_TASK_INFO full;
    const int32_t rc = ts_read_parts(task, &full);
    if (rc == SUCCESS)
        *data = full.user_data;
    return rc;
}

int32_t dt_rewrite_parts(TASK *task, const TASK_INFO &info, const FULL_TASK_INFO &full)
{
    TASK_INFO next = info;
    // The caller's info may lack the cache flag, so it is set from whether the task holds a full
    // record now.
    if (task->full)
        next.flags |= TF_FULL;
    const int32_t rc = ts_rewrite_parts(task, next, full);
    // The cached copy follows only a successful write, which keeps it equal to what the store
    // holds.
    if (rc == SUCCESS && task->full)
        *task->full = full;
    return rc;
}

int32_t dt_rename(TASK *task, const std::string &name)
{
    FULL_TASK_INFO full;
    int32_t rc = dt_get_parts(task, &full);
    if (rc != SUCCESS)
        return rc;
    if (full.name == name)
        return SUCCESS;
    if (name.size() >= NAME_LIMIT)
        return EGM_ERR_NO_FILE_NAME;
    const uint32_t eigen = dt_file_name_eigenvalue(full.path, name);
    // The task itself is the exception, so its present entry does not count as a conflict.
    if (dt_name_taken(eigen, task))
        return EGM_ERR_NO_FILE_NAME_FREE;
    TASK_INFO info = task->info;
    full.name = name;
    info.name_len = static_cast<uint8_t>(name.size());
    info.name_eigenvalue = eigen;
    // The old entry must go while task->info still holds the old eigenvalue. dt_name_add then
    // enters whichever value the record has after the write, on success or failure.
    dt_name_remove(task);
    rc = dt_rewrite_parts(task, info, full);
    dt_name_add(task);
    return rc;
}

// ---- Records for callers ---------------------------------------------------------------------------------

int32_t dt_fill_task_info(const TASK *task, t_egm_task_info *out, bool for_notify)
{
    // Fields not filled below read as zero, and a name or path shorter than its field is followed
    // by zeros.
    std::memset(out, 0, sizeof *out);
    const TASK_INFO &i = task->info;
    out->task_id = i.task_id;
    out->state = i.state();
    // With 500 of 500 bytes present, success is reported even if the stored state is still paused.
    // A size of 0 means not known here and does not count as complete.
    if (out->state != EGM_STATE_DELETED && i.file_size != 0 && i.downloaded_size >= i.file_size)
        out->state = EGM_STATE_SUCCESS;
    out->type = i.type();
    // VOD ids skip the string lookup, so their name and path stay empty in the result and a store
    // error cannot fail the call.
    if (i.task_id < EGM_VOD_ID_BASE) {
        FULL_TASK_INFO full;
        const int32_t rc = dt_get_parts(task, &full);
        if (rc != SUCCESS) {
            // The strings could not be read; the settled-name flag chooses which error the caller
            // gets.
            if ((i.flags & TF_NAME_SETTLED) != 0)
                return EGM_ERR_NO_FILE_NAME;
            return EGM_ERR_NO_FOLDER;
        }
        std::string path = full.path;
        // Notifications carry the folder with a closing slash: "/a" becomes "/a/", and an empty
        // path becomes "/".
        if (for_notify && (path.empty() || path.back() != '/'))
            path += '/';
        std::memcpy(out->file_name, full.name.data(), std::min<size_t>(full.name.size(), sizeof out->file_name));
        std::memcpy(out->file_path, path.data(), std::min<size_t>(path.size(), sizeof out->file_path));
    }
    out->file_size = i.file_size;
    out->downloaded_size = i.downloaded_size;
    out->start_time = i.start_time;
    out->finish_time = i.finish_time;
    out->failure_code = i.failure_code;
    out->bt_file_count = i.bt_file_count;
    out->deleted = (i.flags & TF_DELETED) != 0 ? 1 : 0;
    out->no_disk = (i.flags & TF_NO_DISK) != 0 ? 1 : 0;
    return SUCCESS;
}

void dt_notify_state_change(TASK *task)
{
    // No notice goes out for the running current VOD task while its size is unknown or its data is
    // already complete.
    if (g_table.current_vod == task->id() && is_running_state(task) &&
        (task->info.file_size == 0 || task->info.downloaded_size >= task->info.file_size))
        return;
    t_egm_task_info info;
    if (dt_fill_task_info(task, &info, true) != SUCCESS)
        return;
    em_notify_task_state_changed(task->id(), &info);
}

int32_t dt_save()
{
    DT_TABLE &t = g_table;
    if (t.saved)
        return SUCCESS;
    // Nothing is written to a store that fails its check. The error is also set as critical, and
    // saved stays false.
    if (ts_check() != SUCCESS) {
        em_set_critical_error(EGM_ERR_TASK_STORE_INCONSISTENT);
        return EGM_ERR_TASK_STORE_INCONSISTENT;
    }
    // The backup is made before the first record is rewritten, so it holds the state from before
    // this save.
    ts_backup();
    int32_t result = SUCCESS;
    std::vector<TASK *> changed;
    for (auto &entry : t.tasks) {
        if (entry.second->change != 0)
            changed.push_back(entry.second.get());
    }
    for (TASK *task : changed) {
        // Read before the rewrite, so the decision to notify does not depend on what
        // ts_rewrite_fixed leaves in change.
        const bool state_changed = (task->change & TC_STATE) != 0;
        const int32_t rc = ts_rewrite_fixed(task);
        if (rc != SUCCESS) {
            result = rc;
            // One failed record does not keep the others from being written. If several fail, the
            // last error is returned.
            continue;
        }
        // Notification follows a successful write. Reaching success is reported even while
        // notify_on is off.
        if (state_changed && (t.notify_on || task->info.state() == EGM_STATE_SUCCESS))
            dt_notify_state_change(task);
    }
    const int32_t rc = ts_sync();
    if (result == SUCCESS)
        result = rc;
    // After any failure saved stays false, so the next call goes through the changed tasks again.
    if (result == SUCCESS)
        t.saved = true;
    return result;
}

// ---- Queries ----------------------------------------------------------------------------------------------

int32_t dt_id_list(uint32_t state, uint32_t *ids, uint32_t *count)
{
    // On entry *count is the room in ids; on return it is the number of matches. A null ids has no
    // room, which makes the call a pure count.
    const uint32_t capacity = ids != nullptr ? *count : 0;
    if (state == EGM_STATE_RUNNING && g_table.running_count == 0) {
        *count = 0;
        return SUCCESS;
    }
    uint32_t n = 0;
    int32_t result = SUCCESS;
    for (auto &entry : g_table.tasks) {
        const TASK *task = entry.second.get();
        // Only download tasks take a place (and need one).
        if (task->info.state() != state || !task->is_download())
            continue;
        if (n < capacity)
            ids[n] = task->id();
        else
            result = EGM_ERR_BUFFER_TOO_SMALL;
        // Counting goes on past the end of the buffer. With room for 2 and 3 matches, two ids are
        // filled, *count becomes 3 and the buffer error tells the caller to retry with more room.
        ++n;
    }
    *count = n;
    return result;
}

uint64_t dt_need_space()
{
    uint64_t total = 0;
    for (auto &entry : g_table.tasks) {
        const TASK *task = entry.second.get();
        if (!task->is_download() || task->ad_flag != 0)
            continue;
        // The test keeps the unsigned subtraction from wrapping. A size of 100 with 40 downloaded
        // adds 60; an unknown size of 0 adds nothing.
        if (task->info.downloaded_size < task->info.file_size)
            total += task->info.file_size - task->info.downloaded_size;
    }
    return total;
}

// With all set, destroys each VOD task that is idle; otherwise only as many, oldest first, as
// leave at most one candidate.
void dt_trim_vod_cache(bool all)
{
    if (g_table.vod_count == 0)
        return;
    const uint32_t now = dt_now_s();
    auto candidates = [now] {
        std::vector<TASK *> out;
        for (auto &entry : g_table.tasks) {
            TASK *task = entry.second.get();
            const uint32_t state = task->info.state();
            // A task that runs, waits, has an engine or has its file open is in use and must not
            // be destroyed.
            if (!task->is_vod_id() || state == EGM_STATE_RUNNING || state == EGM_STATE_WAITING ||
                task->engine_id != 0 || task->file_fd >= 0)
                continue;
            // A task in download mode is a candidate only after its keep time. Set at 1000 with 60
            // to keep, it stays at 1060 and qualifies at 1061. A keep time of -1 becomes the
            // largest unsigned value, which the difference cannot exceed.
            if (task->vod_mode_on != 0 &&
                !(now - task->vod_mode_time > static_cast<uint32_t>(task->vod_keep_time)))
                continue;
            out.push_back(task);
        }
        return out;
    };
    if (all) {
        // The candidates are a separate list, so destroying tasks does not disturb a walk over the
        // map.
        for (TASK *task : candidates())
            dt_destroy(task, true);
        return;
    }
    // The list is built again after each destroy, since the old one holds a pointer to a task that
    // is gone.
    for (std::vector<TASK *> found = candidates(); found.size() > 1; found = candidates()) {
        TASK *oldest = *std::min_element(found.begin(), found.end(), [](const TASK *a, const TASK *b) {
            return a->info.start_time < b->info.start_time;
        });
        // Stopping here matters: the same oldest task would be picked again and the loop might not
        // end.
        if (dt_destroy(oldest, true) != SUCCESS)
            break;
    }
}

// ---- Ids ---------------------------------------------------------------------------------------------------

uint32_t dt_read_counter()
{
    // Functions here that touch id_counter take this lock; it does not cover the rest of the
    // table.
    std::lock_guard guard(g_table.counter_lock);
    return g_table.id_counter;
}

void dt_set_counter(uint32_t counter)
{
    std::lock_guard guard(g_table.counter_lock);
    g_table.id_counter = counter;
}

int32_t dt_take_id(bool vod, uint32_t *id)
{
    uint32_t counter = 0;
    {
        std::lock_guard guard(g_table.counter_lock);
        // While the table is locked, the loading thread is filling tasks, so the map is not looked
        // at.
        if (!g_table.locked.load() && !g_table.tasks.empty()) {
            const uint32_t largest = g_table.tasks.rbegin()->first & (EGM_TASK_ID_LIMIT - 1);
            // Moves the counter past ids in use. The highest possible value is left out, because
            // taking it over would make the next step wrap to 1.
            if (largest > g_table.id_counter && largest != EGM_TASK_ID_LIMIT - 1)
                g_table.id_counter = largest;
        }
        // Once the counter has wrapped, ids still held by tasks are passed.
        for (uint32_t tries = 0; tries < EGM_TASK_ID_LIMIT; ++tries) {
            ++g_table.id_counter;
            // Ids run from 1 to the limit less one; 0 is not handed out, as it stands for no task
            // elsewhere, such as in contains.
            if (g_table.id_counter >= EGM_TASK_ID_LIMIT)
                g_table.id_counter = 1;
            if (g_table.locked.load() || g_table.tasks.count(g_table.id_counter) == 0)
                break;
        }
        counter = g_table.id_counter;
    }
    *id = vod ? counter + EGM_VOD_ID_BASE : counter;
    // While the table loads, the store is the loading thread's: the counter
    // is written at the next write after loading.
    return g_table.locked.load() ? SUCCESS : ts_write_counter(counter);
}

// Gives the newest id back, so it suits only a caller whose id was the last one taken. At 0 there
// is nothing to give back.
int32_t dt_lower_counter()
{
    uint32_t counter = 0;
    {
        std::lock_guard guard(g_table.counter_lock);
        if (g_table.id_counter == 0)
            return EGM_ERR_NO_SUCH_TASK;
        counter = --g_table.id_counter;
    }
    return ts_write_counter(counter);
}

// ---- Download mode -------------------------------------------------------------------------------------------

int32_t dt_set_download_mode(TASK *task, uint32_t on, int32_t keep)
{
    if (!task->is_vod_id())
        return EGM_ERR_NO_SUCH_TASK;
    if (task->no_disk())
        return EGM_ERR_NO_SUCH_EIGENVALUE;
    // Reduced to 0 or 1 so that the comparison with the current mode detects only real switches.
    on = on != 0 ? 1 : 0;
    // The count and the order change only on a switch; repeating the same mode just renews the
    // time and the keep time.
    if (on != task->vod_mode_on) {
        if (on != 0) {
            // vod_count leaves out VOD tasks in download mode, so switching on lowers it and
            // switching off raises it.
            if (g_table.vod_count > 0)
                --g_table.vod_count;
            const uint32_t state = task->info.state();
            // An unfinished task joins the start order, and one already listed moves to its end. A
            // finished or deleted task that is not listed stays out.
            if (task->in_order || (state != EGM_STATE_SUCCESS && state != EGM_STATE_DELETED))
                dt_order_append(task);
        } else {
            ++g_table.vod_count;
        }
    }
    task->vod_mode_on = on;
    task->vod_mode_time = dt_now_s();
    task->vod_keep_time = keep;
    FULL_TASK_INFO full;
    int32_t rc = dt_get_parts(task, &full);
    if (rc != SUCCESS)
        return rc;
    const std::vector<uint8_t> item = vod_mode_item(on, task->vod_mode_time, keep);
    user_data_set(&full.user_data, UD_VOD_MODE, item.data(), static_cast<uint32_t>(item.size()));
    TASK_INFO info = task->info;
    // The length must follow the changed data, and the flag must be set, since both
    // dt_get_user_data and read_extras ignore user data without it.
    info.user_data_len = static_cast<uint32_t>(full.user_data.size());
    info.flags |= TF_HAS_USER_DATA;
    return dt_rewrite_parts(task, info, full);
}

// ---- Loading (loading thread, table locked) ---------------------------------------------------------------------

namespace {

bool contains(const uint32_t ids[TS_RUNNING_IDS], uint32_t id)
{
    // Zero marks an unused slot in the array, so it must not match as an id.
    return id != 0 && std::find(ids, ids + TS_RUNNING_IDS, id) != ids + TS_RUNNING_IDS;
}

void read_extras(TASK *task, const FULL_TASK_INFO &parts)
{
    const uint8_t *item = nullptr;
    uint32_t len = 0;
    if ((task->info.flags & TF_HAS_USER_DATA) == 0)
        return;
    // The length is checked before the item is read, so a short item leaves the field at its
    // default.
    if (user_data_find(parts.user_data, UD_ADVERTISEMENT, &item, &len) == SUCCESS && len >= 4)
        task->ad_flag = le_get32(item);
    // The item is three little-endian 32-bit values: the mode at 0, the time at 4 and the keep
    // time at 8, hence the 12 bytes.
    if (task->is_vod_id() && user_data_find(parts.user_data, UD_VOD_MODE, &item, &len) == SUCCESS && len >= 12) {
        task->vod_mode_on = le_get32(item) != 0 ? 1 : 0;
        task->vod_mode_time = le_get32(item + 4);
        task->vod_keep_time = static_cast<int32_t>(le_get32(item + 8));
    }
}

}  // namespace

void dt_adjust_loaded_state(TASK *task, const uint32_t running[TS_RUNNING_IDS], bool auto_start)
{
    const uint32_t stored = task->info.stored_state();
    // Sets the bits directly, without dt_set_state; the table's saved flag is cleared once at the
    // end of dt_load_records instead.
    auto set = [task](uint32_t state) {
        task->info.flags = static_cast<uint16_t>((task->info.flags & ~TF_STATE_MASK) | (state << 4));
        task->change |= TC_STATE;
    };
    // Relies on the numbering of states: those from PAUSED up are kept, except that a paused task
    // among the saved running ids waits again under auto start.
    if (stored >= EGM_STATE_PAUSED) {
        if (auto_start && stored == EGM_STATE_PAUSED && contains(running, task->id()))
            set(EGM_STATE_WAITING);
    } else if (auto_start) {
        // Plain VOD tasks are not restarted by themselves. Other tasks that were running go back
        // to waiting, as no engine serves them yet.
        if (task->is_vod_id() && task->vod_mode_on == 0)
            set(EGM_STATE_PAUSED);
        else if (stored == EGM_STATE_RUNNING)
            set(EGM_STATE_WAITING);
    } else {
        set(EGM_STATE_PAUSED);
    }
    // A paused task with all its data is finished. So a stored running task with complete data
    // becomes paused and then success without auto start, but waiting with it.
    if (task->info.stored_state() == EGM_STATE_PAUSED && task->all_data_present() &&
        task->info.downloaded_size == task->info.file_size)
        task->info.flags = static_cast<uint16_t>((task->info.flags & ~TF_STATE_MASK) | (EGM_STATE_SUCCESS << 4));
}

int32_t dt_load_records(uint32_t *loaded)
{
    DT_TABLE &t = g_table;
    *loaded = 0;
    // Starts as all zeros, which match no task, so without saved ids no paused task is restarted.
    uint32_t running[TS_RUNNING_IDS] = {};
    ts_read_running_ids(running);
    const bool auto_start = em_is_task_auto_start() != 0;
    ts_begin_loading();
    for (;;) {
        if (!t.locked.load())
            return SUCCESS;  // the manager is closing
        TS_RECORD rec;
        bool end = false;
        const int32_t rc = ts_next_record(&rec, &end);
        if (rc != SUCCESS)
            return rc;
        if (end)
            break;
        auto task = std::make_unique<TASK>();
        task->info = rec.info;
        task->offset = rec.offset;
        // Must come before the state is adjusted, because that depends on vod_mode_on.
        read_extras(task.get(), rec.parts);
        dt_adjust_loaded_state(task.get(), running, auto_start);
        if (TASK *earlier = dt_find(task->id())) {
            // A later record of the same id (a rewrite the process did not
            // finish) takes the earlier one's place.
            ts_mark_deleted(earlier);
            // The indexes are cleaned while the earlier task still exists; dt_remove frees it. The
            // count drops by one because the new record is counted below.
            dt_index_remove(earlier);
            dt_name_remove(earlier);
            dt_remove(earlier);
            --*loaded;
        }
        // Another task already downloads the same thing: the one read first stays, and this record
        // is marked deleted in the store.
        if (dt_index_find(task->type(), task->info.eigenvalue) != nullptr) {
            ts_mark_deleted_at(rec.offset, task->id());
            continue;
        }
        // dt_insert empties the unique_ptr, so the plain pointer is kept for the index calls after
        // it.
        TASK *raw = task.get();
        if (dt_insert(task) != SUCCESS)
            continue;
        dt_index_add(raw);
        dt_name_add(raw);
        if (raw->type() == EGM_TASK_URL && (raw->info.flags & TF_HAS_TCID) != 0)
            t.url_tcids.emplace(to_eigen(rec.parts.tcid), raw->id());
        ++*loaded;
    }
    // Without tasks the counter starts again; it is written once the store
    // is settled (a damaged store is kept as it was found).
    if (*loaded == 0)
        dt_set_counter(0);
    // The adjusted states exist only in memory so far; this makes the next dt_save write them.
    t.saved = false;
    return SUCCESS;
}

// dt_insert counted every loaded VOD id, so those in download mode are taken out again. Run it
// once per load: a second call would subtract them again.
void dt_load_vod_extras()
{
    for (auto &entry : g_table.tasks) {
        TASK *task = entry.second.get();
        if (task->is_vod_id() && task->vod_mode_on != 0 && g_table.vod_count > 0)
            --g_table.vod_count;
    }
}
