// The VOD use of the table's tasks: a VOD task of the table (its data in a
// cache file of the VOD cache folder), or a download played while it
// downloads or after it finished. The player reads through here by position;
// a task it reads becomes the current VOD task, and a finished one is read
// straight from its file.
#include <algorithm>
#include <cstring>

#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/interface/os_fs.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/vod_data_manager/vod_data_manager_seam.h"
#include "egm/download_manager/dt_internal.h"
#include "egm/eg_interface/ieg_interface.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_common/em_errcode.h"
#include "egm/scheduler/em_scheduler.h"
#include "egm/settings/em_settings.h"
#include "egm/vod_task/vod_task.h"

namespace {

// The answer to a read that started the task without delivering bytes yet. The reader has to ask
// again, and dt_vod_read_file already makes the task current.
constexpr int32_t DT_VOD_FORCED_START = 18536;
constexpr int32_t DT_VOD_ENGINE_FILE_EXISTS = 4222;
// The engine's answer to a read of a task it no longer runs (it failed).
constexpr int32_t DT_VOD_ENGINE_TASK_GONE = 18540;
// A finished task answers this bitrate, 524288, whatever selector the caller passed.
constexpr uint32_t FINISHED_BITRATE = 0x80000;
// Takes the place of the folder for a no-disk task when no cache folder is set. A task with data
// on disk is refused in that case.
constexpr const char *VOD_DEFAULT_PATH = "vod_defaultpath/";
constexpr uint32_t SOURCE_UNSUPPORTED = 5;

EM_PARA_WORD *dt_vod_args(void *para) { return static_cast<EM_POST_PARA *>(para)->arg; }
uint32_t dt_vod_u32(const EM_PARA_WORD &w) { return static_cast<uint32_t>(w.u64); }

// Ends a handler: the result goes into the block before the signal, so that the waiting side finds
// it there. The SUCCESS returned here says only that the message was handled; the outcome of the
// request is block->result.
int32_t dt_vod_answer(void *para, int32_t result)
{
    auto *block = static_cast<EM_POST_PARA *>(para);
    block->result = result;
    em_post_para_signal(block);
    return SUCCESS;
}

// While the lock is set, the handlers that look up or create a task answer EGM_ERR_BUSY before
// they touch the table's tasks.
bool dt_vod_locked() { return dt_table().locked.load(); }
bool finished(const TASK *task) { return task->info.state() == EGM_STATE_SUCCESS; }
// The state alone is not enough: the engine calls need an engine id, and 0 means the task has
// none.
bool running(const TASK *task) { return task->info.state() == EGM_STATE_RUNNING && task->engine_id != 0; }

std::string cache_folder()
{
    char folder[EM_SETTINGS_BUFFER] = "";
    em_settings_get_str_item("system.vod_cache_path", folder);
    return folder;
}

// Reads a finished task's file at a position (opening it first).
int32_t read_file(TASK *task, uint64_t start, uint64_t length, char *buffer, bool *open_failed)
{
    *open_failed = false;
    // The descriptor stays in the task after the read, so later reads skip the lookup and the
    // open. dt_vod_stop closes it through dt_close_task_file.
    if (task->file_fd < 0) {
        FULL_TASK_INFO full;
        // Without parts or a name there is no path to open. open_failed stays false here, so
        // dt_vod_read_file reports the error and does not run the task again.
        if (dt_get_parts(task, &full) != SUCCESS || full.name.empty())
            return EGM_ERR_NO_FOLDER;
        const std::string path = full.path + "/" + full.name;
        int32_t fd = -1;
        if (mw_open_ex(path.c_str(), MW_FILE_RDONLY, &fd) != SUCCESS) {
            *open_failed = true;
            return EGM_ERR_NO_FOLDER;
        }
        task->file_fd = fd;
        // The flag belongs to the table, not to the task: together with current_vod it tells
        // dt_vod_stop that a file is open and has to be closed.
        dt_table().reading_from_file = true;
    }
    uint64_t done = 0;
    while (done < length) {
        // length has 64 bits but the piece size has 32, so a read goes in pieces of at most 1 GiB:
        // 2.5 GiB is asked for as 1, 1 and 0.5 GiB if each piece comes back full.
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(length - done, 1u << 30));
        uint32_t got = 0;
        const int32_t rc = mw_pread(task->file_fd, buffer + done, piece, start + done, &got);
        if (rc != SUCCESS)
            return rc;
        // No bytes means the end of the file. The loop has to stop, as done would not grow any
        // more, and the read still ends with SUCCESS.
        if (got == 0)
            break;
        done += got;
    }
    return SUCCESS;
}

// A task the player reads is force-started. When its engine task started
// at once, the read is handed to it as well: the engine then knows from the
// start that the task is being played and keeps its download file open for
// the player when the download ends. Left to the player's next read, a short
// download could finish and close its file first, and every later read
// would be answered "not yet" for ever. The answer stays "not ready"
// unless the engine already had the bytes.
int32_t force_start_for_read(TASK *task, uint64_t start, uint64_t length, char *buffer, uint32_t wait)
{
    const int32_t rc = dt_force_start(task);
    // Unless the start gave the task an engine id at once, there is nothing to read from yet, and
    // the answer of dt_force_start goes back unchanged.
    if (rc != DT_VOD_FORCED_START || !running(task))
        return rc;
    return ieg_vod_read_file(task->engine_id, start, length, buffer, wait) == SUCCESS ? SUCCESS : DT_VOD_FORCED_START;
}

// A finished task made to run again (its data is read through the engine).
int32_t requeue_and_force(TASK *task, uint64_t start, uint64_t length, char *buffer, uint32_t wait)
{
    // Only the state bits are cleared; the other flags keep their values. The task has to leave
    // the finished state and be back in the order before it is started below.
    task->info.flags = static_cast<uint16_t>(task->info.flags & ~TF_STATE_MASK);
    dt_mark_changed(task, TC_STATE);
    dt_table().no_waiting = false;
    dt_order_append(task);
    return force_start_for_read(task, start, length, buffer, wait);
}

}  // namespace

// Takes away the mark of the current VOD task and nothing more: an open file stays open, the task
// keeps its state and running_vod is not changed. dt_vod_stop is the full stop.
void dt_stop_vod_use(TASK *task)
{
    DT_TABLE &t = dt_table();
    if (t.current_vod == task->id()) {
        t.current_vod = 0;
        t.reading_from_file = false;
    }
}

// Ends the play of a task. The table's marks for the current VOD task are cleared first, then the
// kind and state of the task decide: a VOD task without VOD mode is stopped, a download may go on
// without its reader, and otherwise a running task is stopped and queued again. A download that
// has to end is only marked for it here, not ended in this call.
int32_t dt_vod_stop(TASK *task)
{
    DT_TABLE &t = dt_table();
    int32_t rc = SUCCESS;
    if (t.current_vod == task->id()) {
        if (t.reading_from_file)
            dt_close_task_file(task);
        t.current_vod = 0;
        t.reading_from_file = false;
        // Gives back the place in running_vod that a complete download takes in dt_vod_read_file
        // when it becomes current. The test for > 0 keeps the count from falling below zero.
        if (!task->is_vod_id() && task->ad_flag == 0 && task->info.file_size != 0 &&
            task->info.downloaded_size == task->info.file_size && t.running_vod > 0)
            --t.running_vod;
    }
    const uint32_t state = task->info.state();
    if (task->is_vod_id() && task->vod_mode_on == 0) {
        if (state == EGM_STATE_WAITING) {
            dt_stop(task);
        } else if (state == EGM_STATE_RUNNING) {
            // Until the requested stop is carried out, dt_vod_read_file refuses reads of this task
            // with EGM_ERR_WRONG_TASK_STATE.
            task->stop_requested = true;
            t.waiting_stop = true;
        } else if (state == EGM_STATE_SUCCESS) {
            dt_close_task_file(task);
        }
        // A no-disk task is destroyed at once, but with a stop pending it has to stay until the
        // stop is done. Nothing below uses the task after this.
        if (task->no_disk() && !task->stop_requested)
            dt_destroy(task, true);
    } else if (task->engine_id != 0 &&
               ((task->ad_flag == 0 && t.running_count < 2) ||
                (task->type() == EGM_TASK_LAN && t.running_lan < 2)) &&
               task->pause_after_stop == 0) {
        // Only the reading stops; the download goes on.
        ieg_stop_vod(task->engine_id);
    } else {
        // Reached, for instance, when there is no engine task, when pause_after_stop is set, or
        // when too much runs beside this task. With ad_flag 0 and running_count 1 the download
        // above goes on; with running_count 2 it is stopped here and queued again, unless it is a
        // LAN task and running_lan is below 2.
        switch (state) {
        case EGM_STATE_SUCCESS:
            // The file is closed although the answer is an error, and because of that error
            // dt_post_next is not called.
            dt_close_task_file(task);
            rc = EGM_ERR_WRONG_TASK_STATE;
            break;
        case EGM_STATE_RUNNING:
            task->stop_requested = true;
            task->requeue_after_stop = true;
            t.waiting_stop = true;
            break;
        case EGM_STATE_WAITING:
            // An ordinary waiting download keeps its place in the queue. One marked
            // pause_after_stop is stopped now, and the mark is cleared so that it does not act a
            // second time.
            if (task->is_vod_id() || task->pause_after_stop != 0) {
                task->pause_after_stop = 0;
                dt_stop(task);
            }
            break;
        default:
            rc = EGM_ERR_WRONG_TASK_STATE;
            break;
        }
    }
    if (rc == SUCCESS)
        dt_post_next();
    return rc;
}

// Brings the stored paths in line with the cache folder now in the settings. It works on the
// records and has no step that moves data files. With an empty table it clears leftover data files
// instead.
void dt_correct_paths()
{
    DT_TABLE &t = dt_table();
    t.path_correction = false;
    const std::string folder = cache_folder();
    if (folder.empty())
        return;
    if (t.tasks.empty()) {
        // Only the unfinished data tasks leave: the folder is also the
        // download folder, whose finished files stay.
        uint32_t count = 0;
        // This call only asks for the number of entries; the one below fills the list.
        mw_get_sub_files(folder.c_str(), nullptr, 0, &count);
        std::vector<FILE_ATTRIB> entries(count);
        if (count != 0 && mw_get_sub_files(folder.c_str(), entries.data(), count, &count) == SUCCESS) {
            for (uint32_t i = 0; i < count; ++i) {
                const std::string name = entries[i].name;
                // The length is tested first, because the subtraction would wrap on a shorter
                // name. "a.gd" matches, a file named just ".gd" does not.
                const bool gd = name.size() > 3 && name.compare(name.size() - 3, 3, ".gd") == 0;
                const bool cfg = name.size() > 7 && name.compare(name.size() - 7, 7, ".gd.cfg") == 0;
                if (entries[i].is_dir == 0 && (gd || cfg))
                    mw_delete_file((folder + "/" + name).c_str());
            }
        }
        return;
    }
    std::vector<TASK *> tasks;
    for (auto &entry : t.tasks)
        tasks.push_back(entry.second.get());
    for (TASK *task : tasks) {
        FULL_TASK_INFO full;
        if (dt_get_parts(task, &full) != SUCCESS || mw_stricmp(full.path.c_str(), folder.c_str()) == 0)
            continue;
        // The name eigenvalue is made from folder and name, so it changes with the folder. If
        // another task already holds the new one, this task keeps its old path.
        const uint32_t eigen = dt_file_name_eigenvalue(folder, full.name);
        if (dt_name_taken(eigen, task))
            continue;
        // A copy, so that task->info still has the old path_len when dt_rewrite_parts is called.
        // The eigenvalues are changed in both.
        TASK_INFO info = task->info;
        if (task->type() == EGM_TASK_URL && full.url.find("/download?fid=") != std::string::npos) {
            uint8_t url_eigen[EIGENVALUE_SIZE];
            if (dt_get_url_eigenvalue(full.url.c_str(), static_cast<uint32_t>(full.url.size()), url_eigen) ==
                    SUCCESS &&
                std::memcmp(url_eigen, info.eigenvalue, EIGENVALUE_SIZE) != 0) {
                // The order matters: the task has to leave the index under its old eigenvalue and
                // come back only when the new one is in place. The name eigenvalue below is
                // changed in the same way.
                dt_index_remove(task);
                std::memcpy(task->info.eigenvalue, url_eigen, EIGENVALUE_SIZE);
                std::memcpy(info.eigenvalue, url_eigen, EIGENVALUE_SIZE);
                dt_index_add(task);
            }
        }
        dt_name_remove(task);
        task->info.name_eigenvalue = eigen;
        info.name_eigenvalue = eigen;
        dt_name_add(task);
        if (task->type() == EGM_TASK_BT) {
            dt_mark_changed(task, TC_NAME);
            continue;
        }
        full.path = folder;
        // The length has to change with the path: encode_task_parts refuses parts whose sizes
        // differ from the fixed part.
        info.path_len = static_cast<uint8_t>(folder.size());
        dt_rewrite_parts(task, info, full);
    }
}

// ---- Handlers ----------------------------------------------------------------------------------

int32_t dt_create_vod_task(void *para)
{
    // Translates the play request into an ordinary create request and lets dt_create do the work
    // with the vod option. A refusal sets *task_id to 0, except the busy answer, which leaves it
    // untouched.
    const auto *req = static_cast<const t_egm_create_vod_task *>(dt_vod_args(para)[0].cptr);
    auto *task_id = static_cast<uint32_t *>(dt_vod_args(para)[1].ptr);
    if (dt_vod_locked())
        return dt_vod_answer(para, EGM_ERR_BUSY);
    DT_TABLE &t = dt_table();
    const bool no_disk = req->pure_vod != 0;
    // A no-disk task is taken only while running_vod is 0; one complete download being played is
    // enough to refuse it.
    if (no_disk && t.running_vod > 0) {
        *task_id = 0;
        return dt_vod_answer(para, EGM_ERR_NO_ROOM);
    }
    if (req->source_type == SOURCE_UNSUPPORTED || req->source_type > EGM_TASK_LAN) {
        *task_id = 0;
        return dt_vod_answer(para, EGM_ERR_UNSUPPORTED_TASK);
    }
    t_egm_create_task c{};
    c.type = req->source_type;
    c.url = req->url;
    c.url_len = req->url_len;
    c.ref_url = req->ref_url;
    c.ref_len = req->ref_len;
    c.seed_path = req->torrent_path;
    c.seed_path_len = req->torrent_path_len;
    c.file_indexes = req->file_indexes;
    c.file_index_count = req->file_index_count;
    c.tcid = req->tcid;
    c.file_size = req->file_size;
    c.gcid = req->gcid;
    c.user_data = req->cookie;
    c.user_data_len = req->cookie != nullptr ? req->cookie_len : 0;
    c.no_disk = no_disk ? 1 : 0;
    // Trimming comes before dt_create, so a task created by this call cannot be among those
    // trimmed.
    dt_trim_vod_cache(false);
    std::string folder = cache_folder();
    if (folder.empty()) {
        if (!no_disk) {
            *task_id = 0;
            return dt_vod_answer(para, EGM_ERR_NO_FOLDER);
        }
        folder = VOD_DEFAULT_PATH;
    }
    // The request holds a bare pointer into folder, which has to stay alive and unchanged until
    // dt_create returns.
    c.path = folder.c_str();
    c.path_len = static_cast<uint32_t>(folder.size());
    DT_CREATE_OPTIONS opt;
    opt.vod = true;
    uint32_t id = 0;
    int32_t rc = dt_create(&c, opt, &id);
    if (rc == EGM_ERR_TASK_EXISTS && id != 0) {
        // The task that has it is used for play.
        TASK *task = dt_find_exact(id);
        // The existing task has to pass the space check before a deleted one is recovered. The
        // caller then gets its id as if the task were new.
        rc = task != nullptr ? dt_check_task_space(task) : EGM_ERR_NO_SUCH_TASK;
        if (rc == SUCCESS && (task->info.flags & TF_DELETED) != 0)
            dt_recover(task);
    }
    if (rc != SUCCESS) {
        *task_id = 0;
        return dt_vod_answer(para, rc);
    }
    *task_id = id;
    dt_wake_network();
    dt_post_next();
    return dt_vod_answer(para, SUCCESS);
}

int32_t dt_stop_vod_task(void *para)
{
    if (dt_vod_locked())
        return dt_vod_answer(para, EGM_ERR_BUSY);
    TASK *task = dt_find(dt_vod_u32(dt_vod_args(para)[0]));
    if (task == nullptr)
        return dt_vod_answer(para, EGM_ERR_NO_SUCH_TASK);
    return dt_vod_answer(para, dt_vod_stop(task));
}

// Reads length bytes at start into the caller's buffer. The state picks the way: a waiting or
// failed task is started, a running one is read through the engine, and a finished one from its
// file or by running it again.
int32_t dt_vod_read_file(void *para)
{
    if (dt_vod_locked())
        return dt_vod_answer(para, EGM_ERR_BUSY);
    DT_TABLE &t = dt_table();
    TASK *task = dt_find(dt_vod_u32(dt_vod_args(para)[0]));
    if (task == nullptr)
        return dt_vod_answer(para, EGM_ERR_NO_SUCH_TASK);
    const uint64_t start = dt_vod_args(para)[1].u64;
    const uint64_t length = dt_vod_args(para)[2].u64;
    auto *buffer = static_cast<char *>(dt_vod_args(para)[3].ptr);
    const uint32_t wait = dt_vod_u32(dt_vod_args(para)[4]);
    if (task->stop_requested)
        return dt_vod_answer(para, EGM_ERR_WRONG_TASK_STATE);
    // A position equal to the size is let through: in a file of 1000 bytes 1000 passes and 1001
    // does not. While file_size is 0 only position 0 passes.
    if (start > task->info.file_size)
        return dt_vod_answer(para, EGM_ERR_INVALID_ARGUMENT);
    int32_t rc = SUCCESS;
    switch (task->info.state()) {
    case EGM_STATE_WAITING:
    case EGM_STATE_FAILED:
        rc = dt_check_task_space(task);
        // Without room for its data the task is not started, and it loses the mark of the current
        // VOD task if it had it.
        if (rc == SUCCESS)
            rc = force_start_for_read(task, start, length, buffer, wait);
        else
            dt_stop_vod_use(task);
        break;
    case EGM_STATE_RUNNING:
        rc = task->engine_id != 0 ? ieg_vod_read_file(task->engine_id, start, length, buffer, wait)
                                  : EGM_ERR_WRONG_TASK_STATE;
        // The engine's task has ended (failed) and the running tasks' pass
        // has not taken it yet: it is taken now, so that the reader, who
        // asks for the task's state after such an answer, finds the
        // failure. Otherwise the pass could mark it failed just before the
        // reader's next read, which starts a failed task again and hides
        // its failure.
        if (rc == DT_VOD_ENGINE_TASK_GONE && !t.in_pass)
            dt_update_running();
        break;
    case EGM_STATE_SUCCESS: {
        // Read directly are tasks with ad_flag, LAN tasks, the current task already read from its
        // file, and tasks with an open descriptor. Any other finished task goes to the engine
        // first.
        const bool from_file = task->ad_flag != 0 || task->type() == EGM_TASK_LAN ||
                               (t.current_vod == task->id() && t.reading_from_file) || task->file_fd >= 0;
        bool open_failed = false;
        if (from_file) {
            rc = read_file(task, start, length, buffer, &open_failed);
        } else {
            rc = requeue_and_force(task, start, length, buffer, wait);
            // The engine found the finished file: the task stays finished
            // and its file is read.
            if (rc == DT_VOD_ENGINE_FILE_EXISTS && task->info.state() == EGM_STATE_SUCCESS)
                rc = read_file(task, start, length, buffer, &open_failed);
        }
        // Whichever way led to the file, if it cannot be opened the task is run again so that the
        // engine can deliver the data.
        if (open_failed)
            rc = requeue_and_force(task, start, length, buffer, wait);
        break;
    }
    default:
        rc = EGM_ERR_WRONG_TASK_STATE;
        break;
    }
    if (rc == SUCCESS || rc == DT_VOD_FORCED_START) {
        // Taken before current_vod is set, or a first read would look like a repeated one.
        const bool was_current = t.current_vod == task->id();
        t.current_vod = task->id();
        // A complete download is counted once, when it becomes current: with 500 of 500 bytes and
        // running_vod 0 the count goes to 1, and the next read finds was_current true and adds
        // nothing.
        if (!was_current && !task->is_vod_id() && task->ad_flag == 0 && task->type() != EGM_TASK_LAN &&
            task->info.file_size != 0 && task->info.downloaded_size == task->info.file_size && t.running_vod == 0)
            ++t.running_vod;
    }
    return dt_vod_answer(para, rc);
}

namespace {

// The status queries: a finished task answers itself, a running one through
// the engine, any other 102436.
template <typename Finished, typename Running>
int32_t vod_query(void *para, Finished when_finished, Running when_running)
{
    if (dt_vod_locked())
        return dt_vod_answer(para, EGM_ERR_BUSY);
    TASK *task = dt_find(dt_vod_u32(dt_vod_args(para)[0]));
    if (task == nullptr)
        return dt_vod_answer(para, EGM_ERR_NO_SUCH_TASK);
    // Outside the finished and running cases neither callable runs, so the caller's output keeps
    // its old value.
    if (finished(task))
        return dt_vod_answer(para, when_finished(task));
    if (running(task))
        return dt_vod_answer(para, when_running(task));
    return dt_vod_answer(para, EGM_ERR_WRONG_TASK_STATE);
}

}  // namespace

int32_t dt_vod_get_buffer_percent(void *para)
{
    auto *out = static_cast<uint32_t *>(dt_vod_args(para)[1].ptr);
    return vod_query(
        para, [out](TASK *) { *out = 100; return SUCCESS; },
        [out](TASK *task) { return ieg_vod_get_buffer_percent(task->engine_id, out); });
}

int32_t dt_vod_get_download_position(void *para)
{
    auto *out = static_cast<uint64_t *>(dt_vod_args(para)[1].ptr);
    return vod_query(
        para, [out](TASK *task) { *out = task->info.file_size; return SUCCESS; },
        [out](TASK *task) { return ieg_vod_get_download_position(task->engine_id, out); });
}

int32_t dt_vod_is_download_finished(void *para)
{
    auto *out = static_cast<int32_t *>(dt_vod_args(para)[1].ptr);
    return vod_query(
        para, [out](TASK *) { *out = 1; return SUCCESS; },
        [out](TASK *task) { return ieg_vod_is_download_finished(task->engine_id, out); });
}

int32_t dt_vod_get_bitrate(void *para)
{
    const uint32_t selector = dt_vod_u32(dt_vod_args(para)[1]);
    auto *out = static_cast<uint32_t *>(dt_vod_args(para)[2].ptr);
    return vod_query(
        para, [out](TASK *) { *out = FINISHED_BITRATE; return SUCCESS; },
        [out, selector](TASK *task) { return ieg_vod_get_bitrate(task->engine_id, selector, out); });
}

int32_t dt_vod_get_download_mode(void *para)
{
    if (dt_vod_locked())
        return dt_vod_answer(para, EGM_ERR_BUSY);
    TASK *task = dt_find(dt_vod_u32(dt_vod_args(para)[0]));
    if (task == nullptr)
        return dt_vod_answer(para, EGM_ERR_NO_SUCH_TASK);
    auto *mode = static_cast<uint32_t *>(dt_vod_args(para)[1].ptr);
    auto *keep = static_cast<uint32_t *>(dt_vod_args(para)[2].ptr);
    // A task without a VOD id answers fixed values, mode 1 and keep 0xFFFFFFFF. Either pointer may
    // be null if the caller does not want that value.
    if (!task->is_vod_id()) {
        if (mode != nullptr)
            *mode = 1;
        if (keep != nullptr)
            *keep = static_cast<uint32_t>(-1);
        return dt_vod_answer(para, SUCCESS);
    }
    if (task->no_disk())
        return dt_vod_answer(para, EGM_ERR_NO_SUCH_EIGENVALUE);
    if (mode != nullptr)
        *mode = task->vod_mode_on;
    if (keep != nullptr) {
        *keep = task->vod_keep_time == -1
                    ? 0
                    : static_cast<uint32_t>(task->vod_keep_time) + task->vod_mode_time - dt_now_s();
    }
    return dt_vod_answer(para, SUCCESS);
}

int32_t dt_vod_report(void *para)
{
    if (dt_vod_locked())
        return dt_vod_answer(para, EGM_ERR_BUSY);
    TASK *task = dt_find(dt_vod_u32(dt_vod_args(para)[0]));
    if (task == nullptr)
        return dt_vod_answer(para, EGM_ERR_NO_SUCH_TASK);
    const auto *report = static_cast<const VOD_PLAY_REPORT *>(dt_vod_args(para)[1].cptr);
    if (report == nullptr)
        return dt_vod_answer(para, SUCCESS);
    // The caller's report is const, so player_value is replaced in a copy. The engine's answer is
    // not passed back, and a report for a task that is not running also ends with SUCCESS.
    VOD_PLAY_REPORT copy = *report;
    copy.player_value = task->ad_flag;
    if (running(task))
        ieg_vod_report(task->engine_id, &copy);
    return dt_vod_answer(para, SUCCESS);
}

int32_t dt_set_vod_cache_path(void *para)
{
    const auto *folder = static_cast<const char *>(dt_vod_args(para)[0].cptr);
    const uint32_t len = dt_vod_u32(dt_vod_args(para)[1]);
    // The path ends at its first zero byte or after len bytes, whichever comes first, so the
    // caller's text needs no terminator.
    const std::string path(folder, strnlen(folder, len));
    int32_t rc = mw_test_path_writable(path.c_str());
    if (rc == SUCCESS)
        rc = em_settings_set_str_item("system.vod_cache_path", path.c_str());
    if (rc != SUCCESS)
        return dt_vod_answer(para, rc);
    // With the table locked the correction is put off; dt_correct_paths clears the mark when it
    // runs.
    if (dt_vod_locked())
        dt_table().path_correction = true;
    else
        dt_correct_paths();
    return dt_vod_answer(para, SUCCESS);
}

int32_t dt_clear_vod_cache(void *para)
{
    // While the table loads, its tasks are the loading thread's.
    if (!dt_vod_locked())
        dt_trim_vod_cache(true);
    return dt_vod_answer(para, SUCCESS);
}

int32_t dt_set_vod_buffer_time(void *para)
{
    const uint32_t time = dt_vod_u32(dt_vod_args(para)[0]);
    int32_t rc = em_settings_set_int_item("system.vod_buffer_time", static_cast<int32_t>(time));
    // The engine is told only after the value was saved, and only if it runs; otherwise the
    // setting alone changes.
    if (rc == SUCCESS && em_is_eg_running() != 0)
        rc = ieg_vod_set_buffer_time(time);
    return dt_vod_answer(para, rc);
}

int32_t dt_set_vod_buffer_size(void *para)
{
    const uint32_t size = dt_vod_u32(dt_vod_args(para)[0]);
    int32_t rc = em_settings_set_int_item("system.vod_buffer_size", static_cast<int32_t>(size));
    // The setting keeps the number as given, while the engine gets it times 1024: 2048 becomes
    // 2097152. The product has 32 bits, so sizes up to 4194303 fit.
    if (rc == SUCCESS && em_is_eg_running() != 0)
        rc = ieg_vod_set_vod_buffer_size(size * 1024u);
    return dt_vod_answer(para, rc);
}
