// Running the tasks of the table through the download engine: which waiting
// task starts next (at most one ordinary download at a time, beside VOD
// tasks and one LAN task, within the maximum), creating and starting the
// engine task, the 16-slot running table kept current from the engine's
// status, engine results turned into states, failure codes and saved sizes,
// stops, restarts of failed tasks, and failing tasks when the disk fills.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/url.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_task.h"
#include "download_engine/build/eg_interface.h"
#include "egm/download_manager/dt_internal.h"
#include "egm/eg_interface/ieg_interface.h"
#include "egm/em_common/em_errcode.h"
#include "egm/em_common/link_utils.h"
#include "egm/scheduler/em_scheduler.h"
#include "egm/settings/em_settings.h"

namespace {

// dt_start returns this when it leaves a task waiting instead of failing it; the start loops end
// their pass on it and try again at a later call.
constexpr int32_t TASK_RUNNING_NOT_STARTED = 1729;
constexpr int32_t DISK_FULL = 3173;
// The code stored in a task for a full disk: tag_failure turns DISK_FULL into it, and
// dt_check_task_space looks for it when a LAN task is tried again.
constexpr uint32_t FAILURE_DISK_FULL = 112;
constexpr int32_t ENGINE_NO_RESUME = 4199;
constexpr int32_t ENGINE_NO_RESUME_CFG = 6159;
constexpr int32_t TASK_RUNNING_ENGINE_FILE_EXISTS = 4222;
constexpr int32_t ENGINE_WORK_FILE_CLOSING = 4223;
constexpr int32_t TASK_RUNNING_FORCED_START = 18536;
constexpr uint64_t DROP_TAKEN = 0x200000;  // downloaded-size drops beyond this are real
// Counts changes of the downloaded size, not passes: the size in memory follows each change, but
// only every fifteenth marks the task for saving.
constexpr uint32_t SAVE_EVERY = 15;
constexpr uint64_t DISK_FULL_KB = 102400;
constexpr uint64_t DISK_LOW_KB = 1024000;
constexpr uint32_t DISK_CHECK_LOW_MS = 1000;
constexpr uint32_t DISK_CHECK_MS = 5000;
constexpr int LOCK_TRIES = 3;
constexpr int WRITE_BACK_TRIES = 11;
constexpr uint32_t DELETION_WAIT_MS = 5000;
constexpr uint32_t DELETION_START_MS = 100;
constexpr uint32_t BT_WATCH_SLOTS = 3;
constexpr uint32_t TASK_RUNNING_RESOURCE_KIND_SERVER = 0;

// True from just before a deletion thread is created until its ieg_delete_task call has returned;
// dt_wait_deletions polls it.
std::atomic<bool> g_deleting{false};
std::atomic<bool> g_deletion_started{false};

// Sleeps 1 ms between tries but not after the last, so one try never sleeps and three sleep at
// most twice. After true, the caller must reach unlock_running on every path.
bool lock_running(int tries)
{
    for (int i = 0; i < tries; ++i) {
        if (dt_table().running_lock.try_lock())
            return true;
        if (i + 1 < tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void unlock_running() { dt_table().running_lock.unlock(); }

// dt_running_add and dt_running_remove each evaluate this to adjust running_vod. Code that changes
// vod_mode_on while the task holds a slot must therefore correct the counter too.
bool counts_as_running_vod(const TASK *task) { return task->is_vod_id() && task->vod_mode_on == 0; }

bool lan_task_waits()
{
    for (const TASK *task : dt_table().order) {
        if (task->type() == EGM_TASK_LAN && task->info.state() == EGM_STATE_WAITING)
            return true;
    }
    return false;
}

// An ordinary download runs: the running tasks other than LAN tasks are not
// all VOD tasks (a finished download the player reads counts as a running
// VOD task, so that nothing else starts while it plays).
bool ordinary_running_of(uint32_t running, uint32_t running_lan, uint32_t running_vod)
{
    // With 3 running, 1 LAN and 2 VOD, 2 equals 2 and no ordinary download runs; with 1 VOD, 2
    // differs from 1 and one does. The widening to 64 bits keeps the subtraction from wrapping
    // when the LAN count is the larger.
    return static_cast<int64_t>(running) - running_lan != static_cast<int64_t>(running_vod);
}

bool ordinary_running()
{
    const DT_TABLE &t = dt_table();
    return ordinary_running_of(t.running_count, t.running_lan, t.running_vod);
}

// Checks only the mix of task types; the callers compare running_count with max_running
// themselves.
bool rule_allows(const TASK *task)
{
    const DT_TABLE &t = dt_table();
    return dt_schedule_allows(task->type(), t.running_count, t.running_lan, t.running_vod);
}

// Result of a creation or start, written into the task.
void tag_failure(TASK *task, int32_t rc)
{
    const uint32_t now = dt_now_s();
    dt_set_finish_time(task, now);
    // A file that already exists counts as a finished download, so the task succeeds and leaves
    // the order list instead of getting a failure code.
    if (rc == TASK_RUNNING_ENGINE_FILE_EXISTS) {
        dt_set_state(task, EGM_STATE_SUCCESS);
        dt_order_remove(task);
        return;
    }
    dt_set_failure(task, rc == DISK_FULL ? FAILURE_DISK_FULL : static_cast<uint32_t>(rc));
    dt_set_state(task, EGM_STATE_FAILED);
}

// Creates the engine task for every type but BitTorrent, without starting it. The engine's result
// is returned unchanged, so that dt_start can tell a closing work file from a real failure.
int32_t create_p2sp(TASK *task, uint32_t *engine_id)
{
    FULL_TASK_INFO f;
    int32_t rc = dt_get_parts(task, &f);
    if (rc != SUCCESS)
        return rc;
    const auto plen = static_cast<uint32_t>(f.path.size());
    const auto nlen = static_cast<uint32_t>(f.name.size());
    const char *name = f.name.empty() ? nullptr : f.name.c_str();
    switch (task->type()) {
    case EGM_TASK_URL:
    case EGM_TASK_LAN: {
        const std::string cookie = user_data_cookie(f.user_data);
        const char *ref = f.ref_url.empty() ? nullptr : f.ref_url.c_str();
        const auto ulen = static_cast<uint32_t>(f.url.size());
        const auto rlen = static_cast<uint32_t>(f.ref_url.size());
        const auto clen = static_cast<uint32_t>(cookie.size());
        // Resuming is tried first. Only the two no-resume answers lead to a new task; any other
        // error goes back to the caller, because starting over would not be the answer to it.
        rc = ieg_create_continue_task_by_url(f.url.c_str(), ulen, ref, rlen, cookie.c_str(), clen, f.path.c_str(), plen,
                                             name, nlen, engine_id);
        if (rc == ENGINE_NO_RESUME || rc == ENGINE_NO_RESUME_CFG)
            rc = ieg_create_new_task_by_url(f.url.c_str(), ulen, ref, rlen, cookie.c_str(), clen, f.path.c_str(), plen,
                                            name, nlen, engine_id);
        return rc;
    }
    case EGM_TASK_TCID:
        // The same resume-then-create order as for URLs. Only the creation of a new task is given
        // the file size.
        rc = ieg_create_continue_task_by_tcid(task->info.eigenvalue, name, nlen, f.path.c_str(), plen, engine_id);
        if (rc == ENGINE_NO_RESUME || rc == ENGINE_NO_RESUME_CFG)
            rc = ieg_create_new_task_by_tcid(task->info.eigenvalue, task->info.file_size, name, nlen, f.path.c_str(),
                                             plen, engine_id);
        return rc;
    case EGM_TASK_GCID:
        // Here the eigenvalue of the fixed record is the gcid, while the tcid comes from the
        // task's variable parts; there is no separate resume attempt.
        return ieg_create_task_by_tcid_file_size_gcid(f.tcid, task->info.file_size, task->info.eigenvalue, name, nlen,
                                                      f.path.c_str(), plen, engine_id);
    case EGM_TASK_EMULE:
        return ieg_create_emule_task();
    default:
        return EGM_ERR_UNSUPPORTED_TASK;
    }
}

// The resources of user-data items 1 and 2, added to a running task.
int32_t add_resources(TASK *task, uint32_t engine_id)
{
    // Missing or unreadable user data is no error, since the task can run without extra resources.
    // An error from the engine is returned, and dt_start then takes the whole start back.
    if ((task->info.flags & TF_HAS_USER_DATA) == 0)
        return SUCCESS;
    std::vector<uint8_t> blob;
    if (dt_get_user_data(task, &blob) != SUCCESS)
        return SUCCESS;
    for (uint16_t type : {UD_SERVER_RESOURCE, UD_SECOND_RESOURCE}) {
        for (const std::vector<uint8_t> &item : user_data_items(blob, type)) {
            // Holds its own copies of the texts, and the resource points into them, so those
            // pointers are good only until the end of this loop turn.
            ENGINE_RESOURCE resource;
            // An item too short for what it announces is skipped, and the remaining items are
            // still added.
            if (!resource_item_read_for_engine(item, &resource))
                continue;
            // A LAN task accepts server resources only; another kind ends the start with an error
            // instead of being passed over.
            if (resource.resource.kind != TASK_RUNNING_RESOURCE_KIND_SERVER && task->type() == EGM_TASK_LAN)
                return EGM_ERR_UNSUPPORTED_TASK;
            const int32_t rc = ieg_add_task_resource(engine_id, &resource.resource);
            if (rc != SUCCESS)
                return rc;
        }
    }
    return SUCCESS;
}

// The disk check of the running tasks: at most once per interval.
int32_t disk_check()
{
    DT_TABLE &t = dt_table();
    const uint32_t now = dt_now_ms();
    // A last_disk_check of 0 means no check was made yet. The unsigned difference stays right when
    // the millisecond counter wraps: 10 minus 0xFFFFFFF6 gives 20. Within the interval the
    // previous result is returned again.
    if (t.last_disk_check != 0 && now - t.last_disk_check < t.disk_interval)
        return t.disk_error;
    // A clock reading of 0 is stored as 1, because 0 would read as "never checked".
    t.last_disk_check = now == 0 ? 1 : now;
    char folder[EM_SETTINGS_BUFFER] = "";
    em_get_download_path_imp(folder);
    if (folder[0] == '\0') {
        t.disk_interval = DISK_CHECK_MS;
        // This error and a failed query below act like a full disk: dt_update_running looks only
        // for a result other than SUCCESS.
        return t.disk_error = EGM_ERR_NO_FOLDER;
    }
    uint64_t free_kb = 0;
    const int32_t rc = mw_get_free_disk(folder, &free_kb);
    if (rc != SUCCESS) {
        t.disk_interval = DISK_CHECK_MS;
        return t.disk_error = rc;
    }
    // Low space shortens the interval before it becomes an error: 500000 KB free gives SUCCESS
    // with a check every 1000 ms, while 90000 KB gives DISK_FULL.
    t.disk_interval = free_kb < DISK_LOW_KB ? DISK_CHECK_LOW_MS : DISK_CHECK_MS;
    return t.disk_error = free_kb < DISK_FULL_KB ? DISK_FULL : SUCCESS;
}

// Changes the caller's copy of the slot, which dt_update_running writes back afterwards. Setting
// dead makes the next dt_clear_dead remove the slot and its engine task, so nothing is stopped
// here.
void fail_slot(RUNNING_TASK &slot, TASK *task, uint32_t code)
{
    dt_table().dead = true;
    if ((task->info.flags & TF_NAME_SETTLED) == 0 && task->info.name_len != 0)
        task->info.flags |= TF_NAME_SETTLED;
    slot.status.running_state = EGM_STATE_FAILED;
    dt_set_failure(task, code);
    dt_set_state(task, EGM_STATE_FAILED);
}

// The engine's file name, once it has made the file, becomes the task's.
void adopt_engine_name(TASK *task, uint32_t engine_id)
{
    // The name is taken once. Each early return below leaves the flag unset, so a later pass tries
    // again while the engine reports the file as created.
    if ((task->info.flags & TF_NAME_FROM_ENGINE) != 0)
        return;
    char buffer[EG_FILE_NAME_MAX + 8] = {};
    // One byte less than the zeroed buffer is announced to the engine, which keeps room for the
    // terminator that the std::string below relies on.
    uint32_t size = sizeof buffer - 1;
    if (ieg_get_task_file_name(engine_id, buffer, &size) != SUCCESS)
        return;
    std::string name(buffer);
    // The engine's working suffix is cut off: "a.mp4.gd" becomes "a.mp4". A name that is only
    // ".gd" stays, as nothing would be left of it.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gd") == 0)
        name.resize(name.size() - 3);
    char valid[EG_FILE_NAME_MAX + 8] = {};
    // Copies at most one byte less than the buffer, so the last zero of the initialised array
    // still ends the text.
    std::memcpy(valid, name.data(), std::min(name.size(), sizeof valid - 1));
    mw_get_valid_name(valid, sizeof valid, nullptr);
    name = valid;
    // A name that is not one plain file name is no name.
    if (!em_is_plain_component(name.c_str(), static_cast<uint32_t>(name.size())))
        return;
    if (dt_rename(task, name) != SUCCESS)
        return;
    // The flags are set only after the rename succeeded; set earlier, they would stop any further
    // attempt after a failure.
    task->info.flags |= TF_NAME_SETTLED | TF_NAME_FROM_ENGINE;
    dt_mark_changed(task, TC_NAME);
}

// Stores the content id the engine found for a URL task and indexes the task by it. TF_HAS_TCID
// keeps this from being repeated; an id that is not valid yet is simply asked for again on a later
// pass.
void adopt_engine_tcid(TASK *task, uint32_t engine_id)
{
    if (task->type() != EGM_TASK_URL || (task->info.flags & TF_HAS_TCID) != 0)
        return;
    uint8_t tcid[EIGENVALUE_SIZE];
    if (ieg_get_task_tcid(engine_id, tcid) != SUCCESS || mw_is_cid_valid(tcid) == 0)
        return;
    FULL_TASK_INFO full;
    if (dt_get_parts(task, &full) != SUCCESS)
        return;
    std::memcpy(full.tcid, tcid, EIGENVALUE_SIZE);
    // The flag is set in a copy that goes with the new parts, since flags and parts must describe
    // the same record. If the rewrite fails, the index entry below is not made either.
    TASK_INFO info = task->info;
    info.flags |= TF_HAS_TCID;
    if (dt_rewrite_parts(task, info, full) != SUCCESS)
        return;
    EIGENVALUE key;
    std::memcpy(key.data(), tcid, EIGENVALUE_SIZE);
    dt_table().url_tcids.emplace(key, task->id());
}

// The watch of a running BitTorrent task's files (the engine of this system
// answers every per-file query with 2058, so its tasks never run).
void refresh_bt_files(TASK *task)
{
    if (task->type() != EGM_TASK_BT || task->engine_id == 0)
        return;
    FULL_TASK_INFO full;
    // The watch is built on the first pass only and lives until dt_stop or dt_clear_dead resets
    // it, so the chosen indexes are not read from the store on every pass.
    if (!task->bt_running) {
        if (dt_get_parts(task, &full) != SUCCESS)
            return;
        task->bt_running = std::make_unique<BT_RUNNING_FILE>();
        task->bt_running->chosen = static_cast<uint32_t>(full.file_indexes.size());
        task->bt_running->file_indexes = full.file_indexes;
    }
    BT_RUNNING_FILE &run = *task->bt_running;
    // Leaves the sub-file untouched and returns false when the engine gives no answer; the callers
    // then give up the rest of this pass.
    auto query = [task](uint16_t index, BT_SUB_FILE *sub) {
        EG_BT_FILE_INFO info{};
        if (ieg_get_bt_file_info(task->engine_id, index, &info) != SUCCESS)
            return false;
        sub->file_index = index;
        sub->state = static_cast<uint16_t>(info.state);
        sub->file_size = info.file_size;
        sub->downloaded_size = info.downloaded_size;
        sub->failure_code = info.failure_code;
        return true;
    };
    // Turns a file's index in the torrent into its place among the chosen files, which is how the
    // store addresses sub-files. With 3, 7 and 9 chosen, file 7 has position 1.
    auto position = [&run](uint16_t index) {
        return static_cast<uint32_t>(std::find(run.file_indexes.begin(), run.file_indexes.end(), index) -
                                     run.file_indexes.begin());
    };
    if (task->full) {
        // With the full record every unfinished sub-file follows the engine.
        for (uint32_t i = 0; i < task->full->sub_files.size(); ++i) {
            BT_SUB_FILE &sub = task->full->sub_files[i];
            if (sub.state == BT_FILE_FINISHED || sub.state == BT_FILE_FAILED)
                continue;
            BT_SUB_FILE now;
            // file_indexes and sub_files run in parallel, so entry i of both must describe the
            // same chosen file.
            if (!query(task->full->file_indexes[i], &now))
                return;
            // Only a new state or downloaded size replaces the record and writes it, which spares
            // the store a write for each unchanged file on each pass.
            if (std::memcmp(&now.state, &sub.state, sizeof sub.state) != 0 || now.downloaded_size != sub.downloaded_size) {
                sub = now;
                ts_write_sub_file(task, i, sub);
            }
        }
        return;
    }
    // Otherwise three files at a time are watched.
    for (BT_SUB_FILE &slot : run.watch) {
        if (slot.file_index == BT_FILE_SLOT_FREE)
            continue;
        BT_SUB_FILE now;
        if (!query(slot.file_index, &now))
            return;
        slot = now;
        if (now.state == BT_FILE_FINISHED || now.state == BT_FILE_FAILED) {
            // The progress of a watched file stays in its slot; the store gets the sub-file once
            // it has ended, and the slot is then free for another file.
            ts_write_sub_file(task, position(now.file_index), now);
            ++run.finished;
            slot = BT_SUB_FILE();
        }
    }
    for (uint16_t index : run.file_indexes) {
        // Counted again for each index, because the turn before may have taken a slot.
        uint32_t free_slots = 0;
        for (const BT_SUB_FILE &slot : run.watch)
            free_slots += slot.file_index == BT_FILE_SLOT_FREE ? 1 : 0;
        if (free_slots == 0)
            break;
        bool watched = false;
        for (const BT_SUB_FILE &slot : run.watch)
            watched = watched || slot.file_index == index;
        if (watched)
            continue;
        BT_SUB_FILE now;
        if (!query(index, &now))
            return;
        if (now.state == BT_FILE_RUNNING) {
            for (BT_SUB_FILE &slot : run.watch) {
                if (slot.file_index == BT_FILE_SLOT_FREE) {
                    slot = now;
                    break;
                }
            }
        } else if (!run.filled && (now.state == BT_FILE_FINISHED || now.state == BT_FILE_FAILED)) {
            // On the first pass, files that had already ended never held a slot, so they are
            // written here. filled keeps later passes from writing them again; an early return
            // leaves it false, and the next pass counts as the first once more.
            ts_write_sub_file(task, position(index), now);
        }
    }
    run.filled = true;
    (void)BT_WATCH_SLOTS;
}

// Takes the task off the running table before its engine task is stopped and deleted. It sets the
// finish time but no state: each caller must choose the state that follows. With later set, the
// deletion runs on its own thread.
void remove_and_stop_engine(TASK *task, bool later)
{
    dt_running_remove(task->id());
    if (task->engine_id != 0) {
        ieg_stop_task(task->engine_id);
        if (later)
            dt_delete_engine_task_later(task->engine_id);
        else
            ieg_delete_task(task->engine_id);
    }
    task->engine_id = 0;
    dt_set_finish_time(task, dt_now_s());
}

// Grants a single restart at a time: an allowance still unspent is not raised, so several failures
// together restart one task. An unset setting leaves allowed at 0 and grants nothing.
void allow_restart()
{
    DT_TABLE &t = dt_table();
    if (t.restart_allowance != 0)
        return;
    int32_t allowed = 0;
    em_settings_get_bool_item("ui.failed_auto_restart", &allowed);
    if (allowed != 0)
        t.restart_allowance = 1;
}

}  // namespace

bool dt_net_usable() { return em_get_net_state() == EM_NET_CONNECTED; }

bool dt_is_running(const TASK *task)
{
    for (const RUNNING_TASK &slot : dt_table().slots) {
        if (slot.task_id != 0 && slot.task_id == task->id())
            return true;
    }
    return false;
}

// Without a known size there is nothing to compare, so the start may go on; dt_update_running
// watches the disk later.
int32_t dt_check_task_space(const TASK *task)
{
    if (task->no_disk() || task->info.file_size == 0)
        return SUCCESS;
    uint64_t need = task->info.downloaded_size < task->info.file_size
                        ? task->info.file_size - task->info.downloaded_size
                        : 0;
    // A LAN task that has some data is not checked, and one without data needs room for the whole
    // file. After a disk-full failure this does not apply, and the remaining size is checked as
    // for other tasks.
    if (task->type() == EGM_TASK_LAN && task->info.failure_code != FAILURE_DISK_FULL) {
        if (task->info.downloaded_size != 0)
            return SUCCESS;
        need = task->info.file_size;
    }
    std::string path;
    const int32_t rc = dt_get_path(task, &path);
    if (rc != SUCCESS)
        return rc;
    // The need is passed in KB: with 10485760 bytes in all and 4194304 downloaded, 6291456 remain,
    // which gives 6144.
    return mw_check_enough_free_disk(path.c_str(), need >> 10);
}

// Takes the first free slot. Slot, counters and running_changed change under one lock, so that
// dt_get_task_running_status never sees half an entry. On an error nothing has changed, and the
// caller still owns the engine task.
int32_t dt_running_add(TASK *task, uint32_t engine_id)
{
    DT_TABLE &t = dt_table();
    if (!lock_running(LOCK_TRIES))
        return EGM_ERR_RUNNING_TABLE_BUSY;
    RUNNING_TASK *slot = nullptr;
    for (RUNNING_TASK &s : t.slots) {
        if (s.task_id == 0) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr) {
        unlock_running();
        return EGM_ERR_RUNNING_TABLE_FULL;
    }
    *slot = RUNNING_TASK();
    slot->status.type = task->type();
    slot->status.running_state = EGM_STATE_RUNNING;
    // The saved sizes are put in at once, so a status query before the first dt_update_running
    // shows the earlier progress instead of 0.
    slot->status.file_size = task->info.file_size;
    slot->status.downloaded_size = task->info.downloaded_size;
    slot->task_id = task->id();
    slot->engine_id = engine_id;
    slot->task = task;
    ++t.running_count;
    if (counts_as_running_vod(task))
        ++t.running_vod;
    if (task->type() == EGM_TASK_LAN)
        ++t.running_lan;
    t.running_changed = true;
    unlock_running();
    return SUCCESS;
}

// The counterpart of dt_running_add: it takes back the same counters and clears the slot in place,
// so the other slots do not move. It does not touch the engine.
int32_t dt_running_remove(uint32_t task_id)
{
    DT_TABLE &t = dt_table();
    if (!lock_running(LOCK_TRIES))
        return EGM_ERR_RUNNING_TABLE_BUSY;
    for (RUNNING_TASK &s : t.slots) {
        if (s.task_id == 0 || s.task_id != task_id)
            continue;
        // The counters are unsigned; the tests against 0 keep them from wrapping to a huge count
        // that would block every start.
        if (t.running_count > 0)
            --t.running_count;
        if (s.task != nullptr && counts_as_running_vod(s.task) && t.running_vod > 0)
            --t.running_vod;
        if (s.status.type == EGM_TASK_LAN && t.running_lan > 0)
            --t.running_lan;
        s = RUNNING_TASK();
        t.running_changed = true;
        unlock_running();
        return SUCCESS;
    }
    unlock_running();
    return EGM_ERR_NO_SUCH_TASK;
}

// Copies the last status dt_update_running wrote and does not ask the engine. The caller's struct
// is filled only on SUCCESS.
int32_t dt_get_task_running_status(uint32_t task_id, t_egm_running_status *status)
{
    DT_TABLE &t = dt_table();
    if (t.locked.load())
        return EGM_ERR_BUSY;
    if (!lock_running(LOCK_TRIES))
        return EGM_ERR_RUNNING_TABLE_BUSY;
    int32_t rc = EGM_ERR_NO_SUCH_TASK;
    if (t.running_count != 0) {
        for (const RUNNING_TASK &s : t.slots) {
            if (s.task_id != 0 && s.task_id == task_id) {
                *status = s.status;
                rc = SUCCESS;
                break;
            }
        }
    }
    unlock_running();
    return rc;
}

// Checks the network and the maximum but not the schedule rule, which dt_start_next_waiting
// applies before calling. A task that cannot start now is left waiting; a real error leaves it
// failed with its code, and the code is returned.
int32_t dt_start(TASK *task)
{
    DT_TABLE &t = dt_table();
    if (!dt_net_usable() || t.running_count >= t.max_running) {
        if (task->info.state() != EGM_STATE_WAITING)
            dt_set_state(task, EGM_STATE_WAITING);
        return TASK_RUNNING_NOT_STARTED;
    }
    dt_set_start_time(task, dt_now_s());
    uint32_t engine_id = 0;
    int32_t rc = SUCCESS;
    if (task->type() == EGM_TASK_BT) {
        rc = ieg_create_bt_task();
    } else {
        rc = dt_check_task_space(task);
        // The engine task of a pause just before may still be on its way
        // out: once its deletion has gone through, the engine knows its work
        // file is closing and answers 4223 until the close has ended; the
        // task then waits for the next pass instead of failing.
        if (rc == SUCCESS) {
            dt_wait_deletions();
            rc = create_p2sp(task, &engine_id);
        }
    }
    if (rc == ENGINE_WORK_FILE_CLOSING) {
        dt_set_state(task, EGM_STATE_WAITING);
        return TASK_RUNNING_NOT_STARTED;
    }
    if (rc != SUCCESS) {
        // No engine task is to be cleaned up at this point, unlike in the failure branch after the
        // start.
        tag_failure(task, rc);
        return rc;
    }
    if (task->no_disk())
        ieg_set_task_no_disk(engine_id);
    if (task->type() != EGM_TASK_LAN && task->ad_flag == 0)
        ieg_set_task_write_mode(engine_id, 1);
    rc = ieg_start_task(engine_id);
    bool added = false;
    if (rc == SUCCESS) {
        // The slot is taken only once the engine runs the task. When the table is busy or full,
        // the engine task is stopped and the start ends as a failure.
        rc = dt_running_add(task, engine_id);
        added = rc == SUCCESS;
        if (!added)
            ieg_stop_task(engine_id);
    }
    if (rc == SUCCESS) {
        task->engine_id = engine_id;
        // The finish time and failure code of an earlier run are cleared, so a restarted task does
        // not carry them while it runs.
        dt_set_finish_time(task, 0);
        dt_set_failure(task, 0);
        dt_set_state(task, EGM_STATE_RUNNING);
        rc = add_resources(task, engine_id);
    }
    // Takes back whatever was done: the slot if it was taken, the engine task, and a RUNNING state
    // already set when only adding the resources failed.
    if (rc != SUCCESS) {
        if (added)
            dt_running_remove(task->id());
        ieg_stop_task(engine_id);
        ieg_delete_task(engine_id);
        task->engine_id = 0;
        dt_set_failure(task, static_cast<uint32_t>(rc));
        dt_set_finish_time(task, dt_now_s());
        dt_set_state(task, EGM_STATE_FAILED);
    }
    return rc;
}

void dt_start_next_waiting()
{
    DT_TABLE &t = dt_table();
    // no_waiting remembers that the last pass found nothing left to start, which saves walking the
    // list; an open restart allowance still needs a pass.
    if ((t.no_waiting && t.restart_allowance == 0) || t.running_count >= t.max_running)
        return;
    // Beside an ordinary download only a LAN task may start, so the walk is worthwhile only if one
    // waits and none is running.
    if (ordinary_running() && !(lan_task_waits() && t.running_lan == 0))
        return;
    if (!t.no_waiting) {
        bool all_started = true;
        // Walks a copy, because dt_start can remove the task from the order list, which would
        // invalidate the iterator of a loop over the list itself.
        const std::vector<TASK *> order(t.order.begin(), t.order.end());
        for (TASK *task : order) {
            if (dt_find_exact(task->id()) != task || task->info.state() != EGM_STATE_WAITING)
                continue;
            if (t.running_count >= t.max_running || !rule_allows(task)) {
                // The task stays waiting, so no_waiting must not be set. The walk goes on, since a
                // LAN task further back may be allowed where this one is not.
                all_started = false;
                continue;
            }
            // The network, the maximum or a closing work file stood in the way; the pass ends with
            // no_waiting unset so that the next call tries again. A start that failed does not end
            // the pass, as that task no longer waits.
            if (dt_start(task) == TASK_RUNNING_NOT_STARTED)
                return;
        }
        if (all_started)
            t.no_waiting = true;
    }
    if (t.restart_allowance != 0) {
        bool found = false;
        const std::vector<TASK *> order(t.order.begin(), t.order.end());
        for (TASK *task : order) {
            if (dt_find_exact(task->id()) != task || task->info.state() != EGM_STATE_FAILED || !dt_may_restart(task))
                continue;
            found = true;
            // found is already set here, so a restartable task that may not run yet keeps the
            // allowance open for a later pass.
            if (t.restart_allowance == 0 || t.running_count >= t.max_running || !rule_allows(task))
                continue;
            if (dt_start(task) == TASK_RUNNING_NOT_STARTED)
                return;
            // Spent whether the restart succeeded or failed, so a task that fails at once cannot
            // use the same allowance again.
            --t.restart_allowance;
        }
        if (!found)
            t.restart_allowance = 0;
    }
}

// Keeps the shown size from jumping back on small corrections. From 10000000, an engine value of
// 9000000 is ignored (the drop is below 2097152), 7000000 is taken, and 0 is ignored however large
// the drop.
uint64_t dt_downloaded_from_engine(uint64_t slot, uint64_t engine)
{
    if (engine > slot || (engine != 0 && slot - engine > DROP_TAKEN))
        return engine;
    return slot;
}

// A LAN task needs only that no other LAN task runs. Other types wait for a running ordinary
// download: 1 running and 1 VOD allows a start, 1 running and 0 VOD does not.
bool dt_schedule_allows(uint32_t type, uint32_t running, uint32_t running_lan, uint32_t running_vod)
{
    if (type == EGM_TASK_LAN)
        return running_lan == 0;
    return !ordinary_running_of(running, running_lan, running_vod);
}

// The cast picks codes with the top bit set, such as 0xFFFFFFFF, which is -1. A full disk, 112, is
// not among the codes, so it leads to no automatic restart.
bool dt_restart_code(uint32_t code) { return code == 102 || code == 130 || static_cast<int32_t>(code) < 0; }

bool dt_may_restart(const TASK *task)
{
    if (!task->is_download())
        return false;
    if (dt_restart_code(task->info.failure_code))
        return true;
    // For this code of a BitTorrent task the sub-files decide: one failed file with a restartable
    // code is enough. Their codes are a list of their own, with 131 in it but not 130.
    if (task->type() != EGM_TASK_BT || task->info.failure_code != 15400)
        return false;
    FULL_TASK_INFO full;
    if (dt_get_parts(task, &full) != SUCCESS)
        return false;
    for (const BT_SUB_FILE &sub : full.sub_files) {
        const uint32_t c = sub.failure_code;
        if (sub.state == BT_FILE_FAILED && (c == 102 || c == 131 || c == 15383 || c == 15389))
            return true;
    }
    return false;
}

// Works on a copy of the slots, so the running lock is not held during the engine, disk and store
// calls. Changes reach the table in the write-back below; ended tasks are only marked here and are
// removed by dt_clear_dead.
void dt_update_running()
{
    DT_TABLE &t = dt_table();
    if (t.running_count == 0)
        return;
    RUNNING_TASK copy[DT_RUNNING_SLOTS];
    // One try only: when the table is busy this pass is left out, and the next one reads the
    // engine's current figures anyway.
    if (!lock_running(1))
        return;
    std::copy(std::begin(t.slots), std::end(t.slots), copy);
    unlock_running();
    const int32_t disk = disk_check();
    for (RUNNING_TASK &slot : copy) {
        if (slot.task_id == 0 || dt_find_exact(slot.task_id) != slot.task)
            continue;
        TASK *task = slot.task;
        EG_TASK_INFO info{};
        // Without an answer the slot keeps its last figures and state; a failed query does not
        // fail the task.
        if (ieg_get_task_info(slot.engine_id, &info) != SUCCESS)
            continue;
        slot.status.download_speed = info.speed;
        slot.status.upload_speed = info.upload_speed;
        slot.status.working_connections = info.server_pipe_num + info.peer_pipe_num;
        slot.status.connecting_connections = info.connecting_server_pipe_num + info.connecting_peer_pipe_num;
        if (info.downloaded_size != slot.status.downloaded_size) {
            const uint64_t was = slot.status.downloaded_size;
            slot.status.downloaded_size = dt_downloaded_from_engine(was, info.downloaded_size);
            // Runs from 0 to 14 and back to 0, and the task is marked for saving at 0. It advances
            // even if a small drop is then ignored, as the engine's figure did differ.
            slot.save_counter = (slot.save_counter + 1) % SAVE_EVERY;
            task->info.downloaded_size = slot.status.downloaded_size;
            if (slot.save_counter == 0)
                dt_mark_changed(task, TC_DOWNLOADED);
        }
        if (info.file_size != 0 && info.file_size != task->info.file_size) {
            slot.status.file_size = info.file_size;
            dt_set_file_size(task, info.file_size);
        }
        if (info.file_created == EG_FILE_CREATED) {
            adopt_engine_name(task, slot.engine_id);
            adopt_engine_tcid(task, slot.engine_id);
        }
        const bool running = info.state == EG_TASK_STATE_RUNNING || info.state == EG_TASK_STATE_VOD_COMPLETE;
        const bool all_there = info.file_size != 0 && info.downloaded_size == info.file_size;
        // The player's task stays running while the engine keeps its file
        // open for the reader (VOD complete). A download that ended before
        // the player's first read reached the engine has closed its
        // block-ordered file: the engine answers no read of it any more, so
        // it is finished, and the player's next read starts it again.
        const bool kept_for_player = t.current_vod == task->id() && info.state == EG_TASK_STATE_VOD_COMPLETE;
        if (info.state == EG_TASK_STATE_FAILED) {
            // The engine reports the same end on every pass until the slot is gone; this test lets
            // it be handled only once.
            if (slot.status.running_state != EGM_STATE_FAILED)
                fail_slot(slot, task, info.failure_code);
        } else if (info.state == EG_TASK_STATE_SUCCESS || (running && all_there && !kept_for_player)) {
            if (slot.status.running_state != EGM_STATE_SUCCESS) {
                t.dead = true;
                slot.status.running_state = EGM_STATE_SUCCESS;
                // Brings the stored size up to the file size, so that all_data_present holds for
                // the finished task even if the last figures were lower.
                if (task->info.file_size != 0)
                    dt_set_downloaded(task, task->info.file_size);
                dt_set_state(task, EGM_STATE_SUCCESS);
            }
        } else if (running && disk != SUCCESS && !task->no_disk() &&
                   task->info.downloaded_size != task->info.file_size &&
                   slot.status.running_state != EGM_STATE_FAILED) {
            // Reached only by a running task that writes to disk and still lacks data; a complete
            // task needs no more space.
            fail_slot(slot, task, FAILURE_DISK_FULL);
        }
    }
    // Tries harder than the read above, since the results of a whole pass would be lost. If the
    // lock stays taken, the slots keep their old states and the next pass works the changes out
    // again.
    for (int i = 0; i < WRITE_BACK_TRIES; ++i) {
        if (lock_running(1)) {
            for (uint32_t s = 0; s < DT_RUNNING_SLOTS; ++s) {
                // A slot removed or reused meanwhile keeps what it holds now.
                if (t.slots[s].task_id == copy[s].task_id && t.slots[s].task == copy[s].task)
                    t.slots[s] = copy[s];
            }
            unlock_running();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (RUNNING_TASK &slot : copy) {
        // Runs after the write-back and outside the lock, as it asks the engine about files and
        // writes to the store.
        if (slot.task_id != 0 && dt_find_exact(slot.task_id) == slot.task)
            refresh_bt_files(slot.task);
    }
}

// Removes what dt_update_running marked as ended and carries out requested stops. With neither
// flag set it returns without touching the lock.
void dt_clear_dead()
{
    DT_TABLE &t = dt_table();
    if (!t.dead && !t.waiting_stop)
        return;
    RUNNING_TASK copy[DT_RUNNING_SLOTS];
    if (!lock_running(1))
        return;
    std::copy(std::begin(t.slots), std::end(t.slots), copy);
    unlock_running();
    for (RUNNING_TASK &slot : copy) {
        if (slot.task_id == 0 || dt_find_exact(slot.task_id) != slot.task)
            continue;
        TASK *task = slot.task;
        const uint32_t state = slot.status.running_state;
        if (state != EGM_STATE_SUCCESS && state != EGM_STATE_FAILED && !task->stop_requested)
            continue;
        // The engine task is deleted on another thread, so this call need not wait for the work
        // file to close; dt_start waits for that with dt_wait_deletions.
        remove_and_stop_engine(task, true);
        // A requested stop of a task still running: with all data present it ends as finished.
        // Otherwise it becomes waiting if it is to be requeued, and paused if pause_after_stop is
        // set or no requeue was asked for.
        if (task->stop_requested && state == EGM_STATE_RUNNING) {
            if (!task->all_data_present()) {
                if (task->requeue_after_stop) {
                    if (task->pause_after_stop != 0) {
                        task->pause_after_stop = 0;
                        dt_set_state(task, EGM_STATE_PAUSED);
                    } else {
                        dt_set_state(task, EGM_STATE_WAITING);
                    }
                    task->requeue_after_stop = false;
                } else {
                    dt_set_state(task, EGM_STATE_PAUSED);
                }
            } else {
                dt_set_state(task, EGM_STATE_SUCCESS);
                dt_order_remove(task);
            }
        }
        task->stop_requested = false;
        // Only the allowance is given here; dt_start_next_waiting picks the failed task and
        // restarts it.
        if (state == EGM_STATE_FAILED && dt_may_restart(task))
            allow_restart();
        if (state == EGM_STATE_SUCCESS)
            dt_order_remove(task);
        task->bt_running.reset();
        // Must stay the last step for a task, since the steps above still use the record.
        if (task->no_disk())
            dt_destroy(task, true);
    }
    // Cleared only after a full walk; the early return on a busy table leaves both set, so the
    // next call does the work.
    t.dead = false;
    t.waiting_stop = false;
}

// Stops at once and deletes the engine task in the calling thread. It also serves tasks that are
// not running, such as waiting ones, where only the state changes. An unknown file size of 0 never
// counts as complete, so such a task is paused.
void dt_stop(TASK *task)
{
    if (dt_is_running(task))
        remove_and_stop_engine(task, false);
    if (!task->all_data_present()) {
        dt_set_state(task, EGM_STATE_PAUSED);
    } else {
        dt_set_state(task, EGM_STATE_SUCCESS);
        dt_order_remove(task);
    }
    task->stop_requested = false;
    task->bt_running.reset();
}

int32_t dt_stop_all_waiting_tasks()
{
    DT_TABLE &t = dt_table();
    if (t.locked.load() || t.no_waiting)
        return SUCCESS;
    const std::vector<TASK *> order(t.order.begin(), t.order.end());
    for (TASK *task : order) {
        if (dt_find_exact(task->id()) != task || task->info.state() != EGM_STATE_WAITING)
            continue;
        // A VOD task without a file on disk has nothing to be resumed from, so it is destroyed
        // instead of paused.
        if (task->no_disk() && task->is_vod_id())
            dt_destroy(task, true);
        else
            dt_stop(task);
    }
    t.no_waiting = true;
    return SUCCESS;
}

void dt_stop_all_running()
{
    DT_TABLE &t = dt_table();
    // The live slots can be walked while tasks are removed, because a removal clears its slot in
    // place and moves no other.
    for (RUNNING_TASK &slot : t.slots) {
        if (slot.task_id == 0)
            continue;
        TASK *task = slot.task;
        if (dt_find_exact(slot.task_id) != task) {
            dt_running_remove(slot.task_id);
            continue;
        }
        if (task->no_disk() && task->is_vod_id()) {
            remove_and_stop_engine(task, false);
            dt_destroy(task, true);
        } else {
            dt_stop(task);
        }
    }
}

void dt_stop_newest_running()
{
    DT_TABLE &t = dt_table();
    RUNNING_TASK *newest = nullptr;
    for (RUNNING_TASK &slot : t.slots) {
        // With equal start times the later slot wins, because of the >=.
        if (slot.task_id != 0 && (newest == nullptr || slot.task->info.start_time >= newest->task->info.start_time))
            newest = &slot;
    }
    if (newest == nullptr)
        return;
    // Task and state are read out first: the removal below clears the slot that newest points to.
    TASK *task = newest->task;
    const uint32_t state = newest->status.running_state;
    remove_and_stop_engine(task, false);
    if (state == EGM_STATE_RUNNING) {
        // Set to waiting and not paused, so the task makes room now and is started again when its
        // turn comes.
        dt_set_state(task, EGM_STATE_WAITING);
    } else if (state == EGM_STATE_SUCCESS) {
        dt_order_remove(task);
    } else if (state == EGM_STATE_FAILED && dt_restart_code(task->info.failure_code)) {
        allow_restart();
    }
    if (task->no_disk())
        dt_destroy(task, true);
}

// The new maximum is stored even while the table is locked; later starts then keep to it, though
// no running task is stopped now.
int32_t dt_set_max_running_tasks(uint32_t count)
{
    DT_TABLE &t = dt_table();
    t.max_running = count;
    if (t.running_count < count || t.locked.load())
        return SUCCESS;
    // Walks from the back of the order list, so the downloads nearest the front keep running
    // longest. VOD tasks outside download mode are passed over.
    const std::vector<TASK *> order(t.order.rbegin(), t.order.rend());
    for (TASK *task : order) {
        if (t.running_count < count)
            break;
        if (!task->is_download() || !dt_is_running(task))
            continue;
        remove_and_stop_engine(task, false);
        dt_set_state(task, EGM_STATE_WAITING);
    }
    return SUCCESS;
}

// Makes room by stopping the newest task if the table is at its maximum, and goes past the
// schedule rule. A task left waiting gives the same result as a started one; only a real failure
// returns its own code.
int32_t dt_force_start(TASK *task)
{
    DT_TABLE &t = dt_table();
    if (t.running_count >= t.max_running)
        dt_stop_newest_running();
    const int32_t rc = dt_start(task);
    if (rc == SUCCESS || rc == TASK_RUNNING_NOT_STARTED)
        return TASK_RUNNING_FORCED_START;
    dt_stop_vod_use(task);
    return rc;
}

// Starts again the tasks whose ids were in the running table when it was last written. dt_start
// leaves those beyond the maximum waiting. running_loaded is set even if the ids cannot be read.
void dt_start_stored_running()
{
    uint32_t ids[TS_RUNNING_IDS] = {};
    if (ts_read_running_ids(ids) == SUCCESS) {
        for (uint32_t id : ids) {
            TASK *task = id != 0 ? dt_find_exact(id) : nullptr;
            if (task != nullptr && !dt_is_running(task) && task->info.state() != EGM_STATE_SUCCESS &&
                task->info.state() != EGM_STATE_DELETED)
                dt_start(task);
        }
    }
    dt_table().running_loaded = true;
}

int32_t dt_restart_tasks()
{
    if (dt_table().locked.load())
        return EGM_ERR_BUSY;
    dt_start_stored_running();
    return dt_save();
}

// Without now, writes only after a slot was added or removed and while the engine runs. ids is
// filled by slot number, so TS_RUNNING_IDS must not be smaller than DT_RUNNING_SLOTS.
void dt_write_running_ids(bool now)
{
    DT_TABLE &t = dt_table();
    if (!now && (!t.running_changed || em_is_eg_running() == 0))
        return;
    uint32_t ids[TS_RUNNING_IDS] = {};
    for (uint32_t i = 0; i < DT_RUNNING_SLOTS; ++i) {
        const uint32_t id = t.slots[i].task_id;
        // VOD ids are written as 0, which dt_start_stored_running skips, so VOD tasks are not
        // started again from the stored ids.
        ids[i] = id < EGM_VOD_ID_BASE ? id : 0;
    }
    // After a failed write the flag stays set, and the next call tries again.
    if (ts_write_running_ids(ids) == SUCCESS)
        t.running_changed = false;
}

void dt_delete_engine_task_later(uint32_t engine_id)
{
    // Lets an earlier deletion finish first, but only for about 5 seconds, so an engine that hangs
    // does not hold the caller forever.
    for (uint32_t waited = 0; g_deleting.load() && waited < DELETION_WAIT_MS; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Both flags are set before the thread exists; set inside it, a dt_wait_deletions right after
    // this call could find no deletion pending.
    g_deleting.store(true);
    g_deletion_started.store(false);
    // The id is captured by value because the detached thread outlives this call.
    std::thread([engine_id] {
        g_deletion_started.store(true);
        ieg_delete_task(engine_id);
        g_deleting.store(false);
    }).detach();
    // Waits briefly until the thread runs, so that the deletion is normally under way when the
    // caller goes on.
    for (uint32_t waited = 0; !g_deletion_started.load() && waited < DELETION_START_MS; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Also returns when the time is up, so a return does not prove that the deletion has ended;
// dt_start still handles the answer for a closing work file.
void dt_wait_deletions()
{
    for (uint32_t waited = 0; g_deleting.load() && waited < DELETION_WAIT_MS; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void dt_close_task_file(TASK *task)
{
    // 0 is a valid descriptor, so only negative values mean closed. Resetting to -1 makes a second
    // call do nothing instead of closing a number that may have been reused.
    if (task->file_fd >= 0) {
        mw_close_ex(task->file_fd);
        task->file_fd = -1;
    }
}
