/*
 * Keeps the engine's table of download tasks and carries out the requests that reach it as
 * parameter blocks. A typical handler looks its task up by id, passes the work to the task's own
 * modules, and hands the result back by answering the block. While started tasks exist, a
 * repeating timer advances the active ones and copies their state into a published table, which
 * tm_get_task_info reads under the share board instead of touching the tasks. init_task_manager
 * must run before the handlers can reach a task, and uninit_task_manager stops and deletes what is
 * left. A separate counter tracks the mini HTTP requests that hold the global pipes paused.
 */
#include "download_engine/task_manager/task_manager.h"

#include <cstring>
#include <new>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/critical_error.h"
#include "common/common/errcode.h"
#include "common/common/settings.h"
#include "common/interface/rw_sharebrd.h"
#include "download_engine/build/tm_post.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/dispatcher/dispatcher_seam.h"
#include "download_engine/http_data_pipe/mini_http.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/res_query/res_query.h"
#include "download_engine/socket_proxy/socket_proxy_speed_limit.h"
#include "download_engine/vod_data_manager/vod_data_manager_seam.h"

namespace {

// The engine's task table; engine thread only.
TASK_MANAGER *g_task_manager = nullptr;

// The published task information: written by the engine thread while it
// holds the default share board for writing, read by eg_get_task_info while
// a reader holds it.
EG_TASK_INFO g_task_info_table[TM_INFO_SLOTS];

// Running mini HTTP requests that paused the downloads; engine thread only.
int32_t g_mini_http_pause_count = 0;

// The cast is unchecked, so a handler must name the same parameter type that the sender put in the
// block.
template <typename Para>
Para *para_of(void *block)
{
    return static_cast<Para *>(block);
}

// The result travels in the block, while the handler itself returns 0 whatever happened. Handlers
// make this their last step and do not use the block afterwards.
int32_t task_manager_answer(void *block, int32_t result)
{
    // This cast needs the TM_PARA_BLOCK part to lie at the very address of the block, so it has to
    // stay at the start of the parameter types answered here.
    tm_signal_para_block(static_cast<TM_PARA_BLOCK *>(block), result);
    return 0;
}

P2SP_TASK *task_at(LIST_NODE *node) { return static_cast<P2SP_TASK *>(node->data); }

// Calls fn on the tasks in list order. The table must exist, and a callback cannot end the walk
// early, so searches built on this keep their own "already found" test.
template <typename Fn>
void for_each_task(Fn fn)
{
    LIST *list = &g_task_manager->task_list;
    for (LIST_NODE *node = list->sentinel.next; node != &list->sentinel;) {
        // The successor is read before fn runs, so fn may remove the current node, but not the one
        // after it.
        LIST_NODE *next = node->next;
        fn(task_at(node));
        node = next;
    }
}

bool id_in_use(uint32_t id)
{
    bool used = false;
    for_each_task([&](P2SP_TASK *task) { used = used || task->task_id == id; });
    return used;
}

// Gives a new task its id and enters it in the table. Ids start at 1, are
// never 0 and are not reused while a task holds them.
int32_t tm_create_task_tag(P2SP_TASK *task)
{
    TASK_MANAGER *tm = g_task_manager;
    // The counter wraps after 4294967295 to 0, which is turned into 1. Ids still held are then
    // skipped: with tasks 1 and 2 alive, the next new task gets 3.
    do {
        ++tm->id_counter;
        if (tm->id_counter == 0)
            tm->id_counter = 1;
    } while (id_in_use(tm->id_counter));
    task->task_id = tm->id_counter;
    // Counted before the push and taken back if the push fails, so task_count agrees with the list
    // when this returns.
    ++tm->task_count;
    const int32_t rc = list_push(&tm->task_list, task);
    if (rc != SUCCESS)
        --tm->task_count;
    return rc;
}

// Active means that the task still needs periodic work. VOD_COMPLETE counts as well as RUNNING, so
// such a task goes on being refreshed, and can be paused and resumed.
bool task_manager_is_active(const P2SP_TASK *task)
{
    return task->state == EG_TASK_STATE_RUNNING || task->state == EG_TASK_STATE_VOD_COMPLETE;
}

// Advances every running task, then publishes the table unless a reader
// holds the board (that second's copy is then skipped; the states still
// advance).
void tm_update_task_info()
{
    TASK_MANAGER *tm = g_task_manager;
    if (tm == nullptr)
        return;
    // An empty table normally needs no publishing. The exception is a pending clear, when the slot
    // of a deleted task is still visible to readers.
    if (list_size(&tm->task_list) == 0 && tm->info_clear_pending == 0)
        return;
    for_each_task([](P2SP_TASK *task) {
        if (task_manager_is_active(task))
            pt_update_task_info(task);
    });
    // Advancing the tasks comes before the attempt to get the board, so a reader can delay only
    // the published copy and never the tasks' progress.
    void *data = nullptr;
    if (begin_write_data(&data) != SUCCESS)
        return;
    // The table is rebuilt from nothing each time, with tasks packed from slot 0 in list order. A
    // task's slot can therefore change between refreshes, and readers must search by id.
    std::memset(g_task_info_table, 0, sizeof(g_task_info_table));
    uint32_t slot = 0;
    for_each_task([&](P2SP_TASK *task) {
        // Tasks beyond TM_INFO_SLOTS are left out of the published copy, though they were advanced
        // above.
        if (slot < TM_INFO_SLOTS)
            pt_fill_task_info(task, &g_task_info_table[slot++]);
    });
    // The rebuild has wiped the slots of deleted tasks, so the postponed clear is done.
    tm->info_clear_pending = 0;
    end_write_data();
}

// Setting the id to 0 marks the timer as absent. start_refresh_timer can then start a new one, and
// a late message of the old timer no longer matches.
void cancel_refresh_timer()
{
    TASK_MANAGER *tm = g_task_manager;
    if (tm->refresh_timer_id != 0) {
        cancel_timer(tm->refresh_timer_id);
        tm->refresh_timer_id = 0;
    }
}

// The refresh timer stays while tasks exist, and until a deleted task's
// slot has been cleared.
void stop_refresh_timer_when_idle()
{
    TASK_MANAGER *tm = g_task_manager;
    if (tm->task_count == 0 && tm->info_clear_pending == 0)
        cancel_refresh_timer();
}

// The periodic tick: advance and publish the tasks, dispatch connections, then let the data
// manager of each active task do its extra work.
int32_t tm_handle_update_info_timeout(const MSG_INFO *, int32_t result, int16_t, uint32_t, int32_t msgid)
{
    TASK_MANAGER *tm = g_task_manager;
    // A message whose id is not the current timer's belongs to a cancelled timer and is dropped.
    // Nothing runs either once a critical error is set.
    if (tm == nullptr || msgid != tm->refresh_timer_id || get_critical_error() != SUCCESS)
        return 0;
    if (result == MSG_RESULT_TIMEOUT) {
        tm_update_task_info();
        cm_do_global_connect_dispatch();
        for_each_task([](P2SP_TASK *task) {
            if (task_manager_is_active(task))
                dm_handle_extra_things(task->data_manager);
        });
        // Checked after the refresh, because that refresh may just have done the postponed clear
        // which was the last reason to keep the timer.
        stop_refresh_timer_when_idle();
    }
    res_query_update_hub();
    return 0;
}

// Safe to call for each started task: a timer that already runs is kept, so there is one at most.
int32_t start_refresh_timer()
{
    TASK_MANAGER *tm = g_task_manager;
    if (tm->refresh_timer_id != 0)
        return SUCCESS;
    int32_t id = 0;
    const int32_t rc =
        start_timer(tm_handle_update_info_timeout, MSG_NOTICE_FOREVER, TM_REFRESH_INTERVAL_MS, 0, nullptr, &id);
    if (rc == SUCCESS)
        tm->refresh_timer_id = id;
    return rc;
}

// Clears the published slot of a deleted task; when a reader holds the board
// the whole table is cleared by the next refresh instead.
void tm_delete_task_info(uint32_t task_id)
{
    // A failed attempt must not call end_write_data, since the board was not obtained. The flag
    // left behind also keeps the refresh timer alive until the clear has happened.
    void *data = nullptr;
    if (begin_write_data(&data) != SUCCESS) {
        g_task_manager->info_clear_pending = 1;
        return;
    }
    for (EG_TASK_INFO &info : g_task_info_table) {
        if (info.task_id == task_id) {
            info = EG_TASK_INFO{};
            break;
        }
    }
    end_write_data();
}

// Stops a task the way eg_stop_task does, without the published refresh.
void stop_task(P2SP_TASK *task)
{
    if (task->state == EG_TASK_STATE_IDLE || task->state == EG_TASK_STATE_STOPPED)
        return;
    // The vod side is stopped first, while the task it refers to is still running.
    vdm_vod_stop_task(task->task_id, 1);
    pt_stop_task(task);
}

// Takes the task out of the table and deletes it; its record may be gone
// afterwards.
int32_t remove_and_delete_task(P2SP_TASK *task)
{
    TASK_MANAGER *tm = g_task_manager;
    // The id is copied now because the published slot has to be found after the task's record may
    // be gone.
    const uint32_t task_id = task->task_id;
    LIST *list = &tm->task_list;
    for (LIST_NODE *node = list->sentinel.next; node != &list->sentinel; node = node->next) {
        if (node->data == task) {
            list_erase(list, node);
            break;
        }
    }
    // The task has already left the list here, so no walk can meet it during or after its
    // deletion. A failure is only reported: the task stays out of the table and the count still
    // drops.
    const int32_t rc = pt_delete_task(task);
    tm_delete_task_info(task_id);
    --tm->task_count;
    return rc;
}

// Runs a creation and, on success, enters the task and hands out its id.
template <typename Para>
int32_t create_task(void *block, int32_t (*create)(const Para *, P2SP_TASK **))
{
    auto *para = para_of<Para>(block);
    TASK_MANAGER *tm = g_task_manager;
    if (tm == nullptr)
        return task_manager_answer(block, MW_ERR_INTERNAL);
    // The limit is tested before anything is created, so a refusal leaves nothing to undo. With
    // max_tasks 5 and five tasks present, the sixth creation is refused.
    if (tm->task_count >= tm->max_tasks)
        return task_manager_answer(block, EG_ERR_TOO_MANY_TASKS);
    P2SP_TASK *task = nullptr;
    int32_t rc = create(para, &task);
    if (rc == SUCCESS) {
        rc = tm_create_task_tag(task);
        // The id is written to the sender's variable only on full success. A task that could not
        // be entered in the list is deleted here, as nothing else would hold it.
        if (rc == SUCCESS)
            *para->task_id = task->task_id;
        else
            pt_delete_task(task);
    }
    return task_manager_answer(block, rc);
}

// Finds the task of a TM_PARA_TASK-like block; answers the block on failure.
template <typename Para>
P2SP_TASK *find_task_or_answer(void *block)
{
    if (g_task_manager == nullptr) {
        task_manager_answer(block, MW_ERR_INTERNAL);
        return nullptr;
    }
    P2SP_TASK *task = nullptr;
    const int32_t rc = tm_get_task_by_id(para_of<Para>(block)->task_id, &task);
    if (rc != SUCCESS) {
        task_manager_answer(block, rc);
        return nullptr;
    }
    return task;
}

// The checks shared by the no-disk and check-data modes.
int32_t vod_mode_allowed(const P2SP_TASK *task)
{
    if (task->state != EG_TASK_STATE_IDLE)
        return EG_ERR_TASK_STARTED;
    if (task->create_type == PT_CREATE_CONTINUE_BY_URL)
        return EG_ERR_WRONG_CREATE_TYPE;
    if (task->create_type == PT_CREATE_CONTINUE_BY_TCID && task->is_cdn_task == 0)
        return EG_ERR_WRONG_CREATE_TYPE;
    return SUCCESS;
}

int32_t http_start(void *block, int32_t (*start)(const MINI_HTTP_REQUEST *, uint32_t *))
{
    auto *para = para_of<TM_PARA_HTTP>(block);
    if (g_task_manager == nullptr)
        return task_manager_answer(block, MW_ERR_INTERNAL);
    // A pause value of 0 or more asks for the downloads to be paused during the request; a
    // negative one leaves them running.
    const bool pauses = para->request->pause >= 0;
    if (pauses)
        cm_pause_global_pipes();
    // The pipes are paused before the start, so a failed start has to undo that, but only when no
    // other request relies on the pause. With the count at 1, a failing second request leaves the
    // pipes paused and the count at 1.
    const int32_t rc = start(para->request, para->request_id);
    if (rc == SUCCESS && pauses)
        ++g_mini_http_pause_count;
    else if (pauses && g_mini_http_pause_count == 0)
        cm_resume_global_pipes();  // no running request holds the pause
    return task_manager_answer(block, rc);
}

void store_proxy_settings(const EG_PROXY_INFO &proxy)
{
    // One byte longer than the field and zero-filled, so a host or user that fills its whole field
    // without a terminator still ends up as a proper string.
    char host[sizeof(proxy.host) + 1] = {};
    char user[sizeof(proxy.user) + 1] = {};
    std::memcpy(host, proxy.host, sizeof(proxy.host));
    std::memcpy(user, proxy.user, sizeof(proxy.user));
    settings_set_int_item("proxy.type", static_cast<int32_t>(proxy.type));
    settings_set_str_item("proxy.host", host);
    settings_set_int_item("proxy.port", static_cast<int32_t>(proxy.port));
    // The password is not written to the settings; it stays in the task manager's own copy.
    settings_set_str_item("proxy.user", user);
}

void wipe_proxy(TASK_MANAGER *tm)
{
    // Writing through a volatile pointer keeps the compiler from dropping these stores as useless
    // just before the memory is overwritten and freed.
    volatile char *password = tm->proxy.password;
    for (size_t i = 0; i < sizeof(tm->proxy.password); ++i)
        password[i] = 0;
    tm->proxy = EG_PROXY_INFO{};
    tm->has_proxy = 0;
}

}  // namespace

// ---- Life ----

int32_t init_task_manager(const EG_PROXY_INFO *proxy)
{
    // A repeated call succeeds without any effect, so a proxy passed to it is not taken over.
    if (g_task_manager != nullptr)
        return SUCCESS;
    auto *tm = new (std::nothrow) TASK_MANAGER{};
    if (tm == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    list_init(&tm->task_list);
    int32_t max_tasks = static_cast<int32_t>(TM_DEFAULT_MAX_TASKS);
    settings_get_int_item("system.max_tasks", &max_tasks);
    // The comparison is unsigned, so a negative setting is capped too: -1 becomes 4294967295 and
    // ends as EG_MAX_TASKS.
    tm->max_tasks = static_cast<uint32_t>(max_tasks) > EG_MAX_TASKS ? EG_MAX_TASKS : static_cast<uint32_t>(max_tasks);
    if (proxy != nullptr) {
        tm->proxy = *proxy;
        tm->has_proxy = 1;
        store_proxy_settings(*proxy);
    }
    g_task_manager = tm;
    std::memset(g_task_info_table, 0, sizeof(g_task_info_table));
    init_default_rw_sharebrd(tm);
    return SUCCESS;
}

// The table pointer stays set until the end, because deleting tasks, clearing their slots and
// cancelling the timer all go through it.
int32_t uninit_task_manager()
{
    TASK_MANAGER *tm = g_task_manager;
    if (tm == nullptr)
        return SUCCESS;
    // Tasks left in the table are stopped and deleted, so that their work
    // files are closed and their progress saved.
    while (list_size(&tm->task_list) != 0) {
        // Always takes the first task. Its node is erased even when the deletion reports an error,
        // so the loop comes to an end.
        P2SP_TASK *task = task_at(tm->task_list.sentinel.next);
        stop_task(task);
        remove_and_delete_task(task);
    }
    cancel_refresh_timer();
    uninit_default_rw_sharebrd();
    std::memset(g_task_info_table, 0, sizeof(g_task_info_table));
    list_clear(&tm->task_list);
    wipe_proxy(tm);
    g_task_manager = nullptr;
    delete tm;
    return SUCCESS;
}

// Neither init_task_manager nor uninit_task_manager touches this counter, so it has to be reset
// separately.
void tm_reset_mini_http_pause_count() { g_mini_http_pause_count = 0; }

// ---- Handlers ----

int32_t tm_create_new_task_by_url(void *block) { return create_task(block, pt_create_new_task_by_url); }
int32_t tm_create_continue_task_by_url(void *block) { return create_task(block, pt_create_continue_task_by_url); }
int32_t tm_create_new_task_by_tcid(void *block) { return create_task(block, pt_create_new_task_by_tcid); }
int32_t tm_create_continue_task_by_tcid(void *block)
{
    return create_task(block, pt_create_continue_task_by_tcid);
}
int32_t tm_create_task_by_tcid_file_size_gcid(void *block)
{
    return create_task(block, pt_create_task_by_tcid_file_size_gcid);
}

// Only an idle task can be started; one that was stopped is refused as well.
int32_t tm_start_task(void *block)
{
    P2SP_TASK *task = find_task_or_answer<TM_PARA_TASK>(block);
    if (task == nullptr)
        return 0;
    if (task->state != EG_TASK_STATE_IDLE)
        return task_manager_answer(block, EG_ERR_TASK_STARTED);
    int32_t rc = pt_start_task(task);
    if (rc == SUCCESS) {
        // Publishes at once, so that readers need not wait for the first timer tick to see the
        // task running.
        tm_update_task_info();
        rc = start_refresh_timer();
    }
    return task_manager_answer(block, rc);
}

int32_t tm_stop_task(void *block)
{
    P2SP_TASK *task = find_task_or_answer<TM_PARA_TASK>(block);
    if (task == nullptr)
        return 0;
    // A last refresh, so that the published figures are current when the task stops. It can also
    // change the state, which is why the state is tested only afterwards.
    if (task_manager_is_active(task))
        tm_update_task_info();
    // Only idle and stopped tasks are refused, so a task that is no longer active but not yet
    // stopped can still be stopped, as tm_delete_task requires.
    if (task->state == EG_TASK_STATE_IDLE || task->state == EG_TASK_STATE_STOPPED)
        return task_manager_answer(block, EG_ERR_TASK_NOT_RUNNING);
    vdm_vod_stop_task(task->task_id, 1);
    return task_manager_answer(block, pt_stop_task(task));
}

int32_t tm_delete_task(void *block)
{
    P2SP_TASK *task = find_task_or_answer<TM_PARA_TASK>(block);
    if (task == nullptr)
        return 0;
    if (task->state != EG_TASK_STATE_IDLE && task->state != EG_TASK_STATE_STOPPED)
        return task_manager_answer(block, EG_ERR_TASK_NOT_STOPPED);
    const int32_t rc = remove_and_delete_task(task);
    // Comes after the removal, which lowers the task count and may have left a clear pending. In
    // that case the timer lives on for one more successful refresh.
    stop_refresh_timer_when_idle();
    return task_manager_answer(block, rc);
}

int32_t tm_set_task_no_disk(void *block)
{
    P2SP_TASK *task = find_task_or_answer<TM_PARA_TASK>(block);
    if (task == nullptr)
        return 0;
    const int32_t rc = vod_mode_allowed(task);
    return task_manager_answer(block, rc != SUCCESS ? rc : dm_vod_set_no_disk_mode(task->data_manager));
}

int32_t tm_set_task_check_data(void *block)
{
    P2SP_TASK *task = find_task_or_answer<TM_PARA_TASK>(block);
    if (task == nullptr)
        return 0;
    const int32_t rc = vod_mode_allowed(task);
    return task_manager_answer(block, rc != SUCCESS ? rc : dm_vod_set_check_data_mode(task->data_manager));
}

int32_t tm_set_task_write_mode(void *block)
{
    P2SP_TASK *task = find_task_or_answer<TM_PARA_TASK>(block);
    if (task == nullptr)
        return 0;
    return task_manager_answer(block, dm_set_write_mode(task->data_manager, para_of<TM_PARA_TASK>(block)->value));
}

int32_t tm_get_task_file_name(void *block)
{
    P2SP_TASK *task = find_task_or_answer<TM_PARA_FILE_NAME>(block);
    if (task == nullptr)
        return 0;
    if (task->state == EG_TASK_STATE_IDLE)
        return task_manager_answer(block, EG_ERR_TASK_NOT_RUNNING);
    auto *para = para_of<TM_PARA_FILE_NAME>(block);
    return task_manager_answer(block, pt_get_task_file_name(task, para->buffer, para->size));
}

int32_t tm_get_task_tcid(void *block)
{
    P2SP_TASK *task = find_task_or_answer<TM_PARA_TCID>(block);
    if (task == nullptr)
        return 0;
    if (task->state == EG_TASK_STATE_IDLE)
        return task_manager_answer(block, EG_ERR_TASK_NOT_RUNNING);
    return task_manager_answer(block, pt_get_task_tcid(task, para_of<TM_PARA_TCID>(block)->tcid));
}

int32_t tm_get_task_source_info(void *block)
{
    P2SP_TASK *task = find_task_or_answer<TM_PARA_SOURCE_INFO>(block);
    if (task == nullptr)
        return 0;
    return task_manager_answer(block, pt_get_task_source_info(task, para_of<TM_PARA_SOURCE_INFO>(block)->info));
}

int32_t tm_add_task_resource(void *block)
{
    P2SP_TASK *task = find_task_or_answer<TM_PARA_RESOURCE>(block);
    if (task == nullptr)
        return 0;
    return task_manager_answer(block, dt_add_task_res(task, para_of<TM_PARA_RESOURCE>(block)->resource));
}

// On entry count is the room in ids, on success the number of ids written. With room for 2 and 3
// tasks present, count becomes 3, the ids stay zero and EG_ERR_BUFFER_TOO_SMALL comes back, so the
// caller can retry with enough room.
int32_t tm_get_all_task_id(void *block)
{
    auto *para = para_of<TM_PARA_ALL_IDS>(block);
    TASK_MANAGER *tm = g_task_manager;
    if (tm == nullptr)
        return task_manager_answer(block, MW_ERR_INTERNAL);
    std::memset(para->ids, 0, sizeof(uint32_t) * *para->count);
    const uint32_t count = list_size(&tm->task_list);
    if (count == 0)
        return task_manager_answer(block, EG_ERR_TASK_TABLE_EMPTY);
    if (*para->count < count) {
        *para->count = count;
        return task_manager_answer(block, EG_ERR_BUFFER_TOO_SMALL);
    }
    *para->count = count;
    uint32_t i = 0;
    for_each_task([&](P2SP_TASK *task) { para->ids[i++] = task->task_id; });
    return task_manager_answer(block, SUCCESS);
}

// Lowering the limit removes no task, it only blocks creations: going from 5 to 3 with five tasks
// means that none is accepted until two are left. The value is also stored under the key that
// init_task_manager reads.
int32_t tm_set_task_num(void *block)
{
    if (g_task_manager == nullptr)
        return task_manager_answer(block, MW_ERR_INTERNAL);
    const uint32_t max_tasks = para_of<TM_PARA_VALUE>(block)->value1;
    g_task_manager->max_tasks = max_tasks;
    return task_manager_answer(block, settings_set_int_item("system.max_tasks", static_cast<int32_t>(max_tasks)));
}

int32_t tm_set_task_connection_limit(void *block)
{
    if (g_task_manager == nullptr)
        return task_manager_answer(block, MW_ERR_INTERNAL);
    return task_manager_answer(block, cm_set_task_max_pipe(para_of<TM_PARA_VALUE>(block)->value1));
}

int32_t tm_set_speed_limit(void *block)
{
    auto *para = para_of<TM_PARA_VALUE>(block);
    int32_t enabled = 1;
    settings_get_bool_item("system.enable_limit_speed", &enabled);
    if (g_task_manager != nullptr && enabled != 0) {
        const auto download = static_cast<int32_t>(para->value1);
        const auto upload = static_cast<int32_t>(para->value2);
        sl_set_speed_limit(download, upload);
        settings_set_int_item("system.download_limit_speed", download);
        settings_set_int_item("system.upload_limit_speed", upload);
    }
    // This block is released instead of answered, so no result goes back. That must happen on the
    // ignored path too, when limiting is switched off or there is no table.
    tm_release_unblock_para(para);
    return 0;
}

int32_t tm_set_system_path(void *block)
{
    if (g_task_manager == nullptr)
        return task_manager_answer(block, MW_ERR_INTERNAL);
    return task_manager_answer(block, settings_set_str_item("system.system_path", para_of<TM_PARA_TEXT>(block)->text));
}

int32_t tm_http_get(void *block) { return http_start(block, mw_http_get); }
int32_t tm_http_post(void *block) { return http_start(block, mw_http_post); }

int32_t tm_http_close(void *block)
{
    if (g_task_manager == nullptr)
        return task_manager_answer(block, MW_ERR_INTERNAL);
    return task_manager_answer(block, mw_http_close(para_of<TM_PARA_HTTP>(block)->close_id));
}

int32_t tm_http_clear(void *block)
{
    if (g_task_manager == nullptr)
        return task_manager_answer(block, MW_ERR_INTERNAL);
    return task_manager_answer(block, mw_http_clear());
}

int32_t tm_logout(void *block) { return task_manager_answer(block, g_task_manager == nullptr ? MW_ERR_INTERNAL : SUCCESS); }

// Needs no task table; the number goes back in the block's value1.
int32_t tm_get_closing_task_num(void *block)
{
    para_of<TM_PARA_VALUE>(block)->value1 = pt_get_closing_task_num();
    return task_manager_answer(block, SUCCESS);
}

// ---- For other engine modules ----

int32_t tm_get_task_info(uint32_t task_id, EG_TASK_INFO *info)
{
    // Id 0 marks an empty slot, so searching for it would match unused entries.
    if (task_id == 0 || info == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    void *data = nullptr;
    begin_read_data_block(&data);
    int32_t rc = EG_ERR_INVALID_TASK_ID;
    // Reads the published copy, not the tasks, so the figures are as old as the last refresh, and
    // a task not yet published is reported as an invalid id.
    for (const EG_TASK_INFO &slot : g_task_info_table) {
        if (slot.task_id == task_id) {
            *info = slot;
            rc = SUCCESS;
            break;
        }
    }
    end_read_data();
    return rc;
}

void tm_publish_task_info() { tm_update_task_info(); }

int32_t tm_get_task_by_id(uint32_t task_id, P2SP_TASK **task)
{
    *task = nullptr;
    TASK_MANAGER *tm = g_task_manager;
    if (tm == nullptr)
        return MW_ERR_INTERNAL;
    // An empty table has its own error, different from an unknown id in a table that holds tasks.
    if (list_size(&tm->task_list) == 0)
        return EG_ERR_TASK_TABLE_EMPTY;
    for_each_task([&](P2SP_TASK *candidate) {
        if (*task == nullptr && candidate->task_id == task_id)
            *task = candidate;
    });
    return *task != nullptr ? SUCCESS : EG_ERR_INVALID_TASK_ID;
}

// Counterpart of the count taken in http_start: each call gives up one hold, and the last one
// resumes the pipes. From 2 the first call only goes to 1, the second reaches 0 and resumes. At 0
// the call does nothing.
int32_t tm_resume_global_pipes_after_close_mini_http()
{
    if (g_mini_http_pause_count <= 0)
        return SUCCESS;
    if (g_mini_http_pause_count-- == 1)
        return cm_resume_global_pipes();
    return SUCCESS;
}

int32_t tm_is_task_exist(const uint8_t *gcid)
{
    if (g_task_manager == nullptr || gcid == nullptr)
        return 0;
    int32_t found = 0;
    // Once found is set, the short circuit skips the comparison for the remaining tasks.
    for_each_task([&](P2SP_TASK *task) { found = found || pt_is_task_exist_by_gcid(task, gcid) == 1; });
    return found;
}

CONNECT_MANAGER *tm_get_task_connect_manager(const uint8_t *gcid, int32_t *file_index)
{
    if (g_task_manager == nullptr || gcid == nullptr)
        return nullptr;
    P2SP_TASK *match = nullptr;
    for_each_task([&](P2SP_TASK *task) {
        if (match == nullptr && pt_is_task_exist_by_gcid(task, gcid) == 1)
            match = task;
    });
    if (match == nullptr)
        return nullptr;
    // Written only when a task matched; on a null return the caller's variable keeps its old
    // value.
    if (file_index != nullptr)
        *file_index = -1;
    return match->connect_manager;
}

int32_t tm_is_task_exist_by_url(const char *url)
{
    if (g_task_manager == nullptr || url == nullptr)
        return 0;
    int32_t found = 0;
    for_each_task([&](P2SP_TASK *task) { found = found || pt_is_task_exist_by_url(task, url) == 1; });
    return found;
}

int32_t tm_is_task_exist_by_cid(const uint8_t *tcid)
{
    if (g_task_manager == nullptr || tcid == nullptr)
        return 0;
    int32_t found = 0;
    for_each_task([&](P2SP_TASK *task) { found = found || pt_is_task_exist_by_cid(task, tcid) == 1; });
    return found;
}

// Pausing and resuming touch no published data, so they never depend on the
// share board and are never lost to a reader.
int32_t tm_pause_download_except_task(P2SP_TASK *keep, uint32_t pause)
{
    if (g_task_manager == nullptr)
        return MW_ERR_INTERNAL;
    int32_t rc = SUCCESS;
    for_each_task([&](P2SP_TASK *task) {
        // After the first failure the remaining tasks are skipped, while those already paused stay
        // so. With a null keep, no task is spared.
        if (rc != SUCCESS || task == keep || !task_manager_is_active(task))
            return;
        if (pause != 0) {
            // Testing the present state makes repeated calls harmless: a paused task is not paused
            // again, and below only a paused one is resumed.
            if (cm_is_pause_pipes(task->connect_manager) == 0) {
                rc = cm_pause_pipes(task->connect_manager);
                if (rc == SUCCESS)
                    ds_stop_dispatcher(task->dispatcher);
            }
        } else if (cm_is_pause_pipes(task->connect_manager) != 0) {
            pt_set_cdn_mode(task, 1);
            cm_resume_pipes(task->connect_manager);
            ds_start_dispatcher(task->dispatcher);
        }
    });
    return rc;
}

int32_t tm_get_proxy_info(EG_PROXY_INFO *proxy)
{
    // The same error covers a missing table and a table without a proxy, so callers cannot tell
    // the two apart.
    if (g_task_manager == nullptr || g_task_manager->has_proxy == 0 || proxy == nullptr)
        return MW_ERR_INTERNAL;
    *proxy = g_task_manager->proxy;
    return SUCCESS;
}
