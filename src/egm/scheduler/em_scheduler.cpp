/*
 * Runs the task manager's start, stop and periodic tick, and carries settings from the application
 * to the download engine. Its functions share one static state, g_sch, which links the network,
 * the engine and the timers. em_init brings up settings and modules and arms two timers: a
 * one-shot step that loads the tasks, and the tick, which handles critical engine errors, acts on
 * network results and drives tasks, trees and reports. The engine needs a connected network, so a
 * start asked for too early is remembered and made by the tick that sees the connection. Handlers
 * take an EM_POST_PARA, which most answer through and a few delete.
 */
#include "egm/scheduler/em_scheduler.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_socket.h"
#include "common/interface/os_task.h"
#include "download_engine/build/eg_interface.h"
#include "egm/download_manager/download_manager.h"
#include "egm/eg_interface/ieg_interface.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_common/em_errcode.h"
#include "egm/em_common/mini_http_task.h"
#include "egm/em_torrent_parser/torrent_parser.h"
#include "egm/member/member.h"
#include "egm/nimbo/nimbo.h"
#include "egm/settings/em_settings.h"
#include "egm/tree_manager/tree_manager.h"
#include "egm/vod_task/vod_task.h"

namespace {

constexpr int32_t ENGINE_NO_NETWORK = 1726;
constexpr int32_t ENGINE_NET_FAILED = 1727;
// Has no branch of its own in the tick: it falls to em_restart_eg, which rebuilds the network for
// this code before the engine comes back.
constexpr int32_t ENGINE_NET_LOST = 1728;
constexpr uint32_t NET_RESTART_WINDOW_S = 1000;
constexpr uint32_t NET_RESTART_DELAY_MS = 1000;
constexpr uint32_t ENGINE_START_PAUSE_MS = 50;
constexpr uint32_t PEERID_TEXT_MAX = 22;
constexpr uint32_t PEERID_CHARS = 15;

// em_init replaces the whole object, so callbacks and flags set before it are lost and have to be
// set again afterwards.
struct Scheduler {
    std::string folder;
    int32_t net_state = EM_NET_NONE;
    bool eg_running = false;
    // The engine is wanted but has to wait for the network. em_start_eg clears it on entry and
    // sets it again when there is still no connection.
    bool start_pending = false;
    // Set by the network callback and consumed by the tick, so the engine start and the
    // application's callback run from the tick and not from inside the network callback.
    bool notify_pending = false;
    bool net_init_pending = false;
    // Tells "no teardown yet" from a teardown at second 0, which teardown_s alone could not.
    bool teardown_recorded = false;
    uint32_t teardown_s = 0;
    bool started_once = false;
    uint32_t last_start_ms = 0;
    EGM_NETWORK_CALLBACK net_callback = nullptr;
    EGM_TASK_STATE_CALLBACK task_callback = nullptr;
    int32_t timer_id = 0;
    int32_t step_id = 0;  // the pending deferred step, 0 when none
    bool task_auto_start = false;
    bool new_install = false;
    bool version_unreported = false;
    // Moves at engine starts and at stops, so a request stamped with one value is known to be
    // orphaned after either. A start gives 1, the stop 2 and the next start 3: a report sent under
    // 1 no longer matches.
    uint32_t generation = 0;
    // Modules started by em_init, for undoing a failed start.
    int modules_started = 0;
    bool settings_started = false;
};

Scheduler g_sch;

uint32_t em_scheduler_now_ms() { return em_clock_now_ms(); }
uint32_t now_s() { return em_clock_now_ms() / 1000u; }

// The result of the getter is not looked at: the fallback stands whenever the getter leaves the
// value untouched.
int32_t settings_int(const char *key, int32_t fallback)
{
    int32_t value = fallback;
    em_settings_get_int_item(key, &value);
    return value;
}

bool settings_bool(const char *key, int32_t fallback)
{
    int32_t value = fallback;
    em_settings_get_bool_item(key, &value);
    return value != 0;
}

// The outcome travels in para->result, stored before the signal that lets the waiting side read
// it. The SUCCESS returned here only says that the handler ran.
int32_t em_scheduler_answer(void *arg, int32_t result)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    para->result = result;
    em_post_para_signal(para);
    return SUCCESS;
}

EM_PARA_WORD *em_scheduler_args(void *arg) { return static_cast<EM_POST_PARA *>(arg)->arg; }
uint32_t em_scheduler_u32(const EM_PARA_WORD &w) { return static_cast<uint32_t>(w.u64); }
int32_t i32(const EM_PARA_WORD &w) { return static_cast<int32_t>(w.i64); }

// ---- Modules ---------------------------------------------------------------------

struct ModuleStep {
    int32_t (*init)();
    int32_t (*uninit)();
};

// Gives the tree manager its folder through the parameterless signature of the table, so
// g_sch.folder must be set before em_init walks the modules.
int32_t init_trees() { return init_tree_manager_module(g_sch.folder.c_str()); }

// In the order em_init starts them; em_uninit stops them in its own order.
const ModuleStep kModules[] = {
    {init_download_manager_module, uninit_download_manager_module},
    {init_vod_module, uninit_vod_module},
    {init_trees, uninit_tree_manager_module},
    {init_mini_task_module, uninit_mini_task_module},
    {em_init_tp_module, em_uninit_tp_module},
    {init_member_module, uninit_member_module},
    {init_nimbo_module, uninit_nimbo_module},
};
constexpr int kModuleCount = sizeof kModules / sizeof kModules[0];

// Undoes just what came up, last module first. If the module at index 2 fails, modules_started is
// 2 and modules 1 and 0 are stopped; the failed one is not. Settings close after the modules, the
// reverse of the start.
void undo_start()
{
    for (int i = g_sch.modules_started - 1; i >= 0; --i)
        kModules[i].uninit();
    g_sch.modules_started = 0;
    if (g_sch.settings_started)
        em_settings_uninitialize();
    g_sch.settings_started = false;
    if (g_sch.eg_running)
        ieg_uninit();
    g_sch.eg_running = false;
}

// ---- Network -----------------------------------------------------------------------

void em_notify_init_network(int32_t iap_id, int32_t result, uint32_t)
{
    // Records the result and leaves all action to the next tick.
    g_sch.notify_pending = true;
    if (result == SUCCESS) {
        g_sch.net_state = EM_NET_CONNECTED;
        // Keeps the access point that really connected, while "system.ui_iap_id" holds the one the
        // application asked for. em_init_default_network goes back to this one.
        em_settings_set_int_item("system.iap_id", iap_id);
    } else if (result == ENGINE_NET_FAILED) {
        g_sch.net_state = EM_NET_FAILED;
    } else {
        g_sch.net_state = EM_NET_NONE;
    }
}

// Asks the runtime, not net_state. The two can differ: net_state is the scheduler's own record and
// also tells a failed start from no start.
bool runtime_net_up() { return mw_get_network_status() != MW_NET_STATUS_NONE; }

void check_connection()
{
    if (g_sch.net_state == EM_NET_CONNECTING)
        mw_check_net_connection_result();
}

void em_init_network_impl(int32_t iap_id)
{
    // The small HTTP tasks and the engine go before the network beneath them is replaced. An
    // engine that was running is marked to start again once the new network is connected.
    mini_clear();
    if (g_sch.eg_running) {
        em_stop_eg_sub_step();
        g_sch.start_pending = true;
    }
    if (runtime_net_up())
        mw_uninit_network();
    // Cleared after the old network is down, so that a result still waiting from it is not taken
    // for the result of the start below.
    g_sch.notify_pending = false;
    mw_init_network(iap_id, em_notify_init_network);
    g_sch.net_state = EM_NET_CONNECTING;
}

void em_init_default_network()
{
    if (g_sch.net_state == EM_NET_CONNECTING)
        return;
    em_init_network_impl(settings_int("system.iap_id", 0));
    // em_init_network_impl sets this only when it stops a running engine. em_restart_eg arrives
    // here with the engine already stopped, so without this line nothing would start it again.
    g_sch.start_pending = true;
}

// With stop_waiting_tasks the waiting tasks are stopped and no engine start is requested; without
// it the engine is to return with the next connection. Neither happens when the engine was not
// running.
void em_uninit_network_impl(bool stop_waiting_tasks)
{
    mini_clear();
    if (g_sch.eg_running) {
        em_stop_eg_sub_step();
        if (stop_waiting_tasks)
            dt_stop_all_waiting_tasks();
        else
            g_sch.start_pending = true;
    }
    // Looked at before mw_uninit_network takes the network down. The time noted here makes
    // em_init_network delay a start that follows soon after.
    if (runtime_net_up()) {
        g_sch.teardown_recorded = true;
        g_sch.teardown_s = now_s();
    }
    mw_uninit_network();
    // Drops a result the tick has not consumed yet, so that it neither starts the engine nor
    // reaches the application after the teardown.
    g_sch.notify_pending = false;
    g_sch.net_state = EM_NET_NONE;
}

// ---- Deferred steps and the tick ---------------------------------------------------------

int32_t em_do_next(const MSG_INFO *, int32_t errcode, int16_t, uint32_t, int32_t msgid)
{
    // A message that was cancelled, or whose id is no longer the pending one, must not run the
    // step.
    if (errcode != MSG_RESULT_TIMEOUT || msgid != g_sch.step_id)
        return 0;
    // Cleared first, so that em_init_network sees no pending step and can arm one of its own.
    g_sch.step_id = 0;
    // Set by em_init_network when it wanted a delayed start while this step was still pending. The
    // access point comes by way of the settings, where that handler stored it.
    if (g_sch.net_init_pending) {
        g_sch.net_init_pending = false;
        if (!runtime_net_up())
            em_init_network_impl(settings_int("system.ui_iap_id", 0));
    }
    check_connection();
    // Tasks and the default tree are loaded here and not in em_init, which therefore returns
    // before this work is done.
    dt_load_tasks();
    trm_load_default_tree();
    return 0;
}

int32_t em_do_net_connection(const MSG_INFO *, int32_t errcode, int16_t, uint32_t, int32_t msgid)
{
    if (errcode != MSG_RESULT_TIMEOUT || msgid != g_sch.step_id)
        return 0;
    g_sch.step_id = 0;
    g_sch.net_init_pending = false;
    // The network may have come up during the delay, for example through em_is_net_ok, and is then
    // left alone.
    if (!runtime_net_up())
        em_init_network_impl(settings_int("system.ui_iap_id", 0));
    return 0;
}

int32_t em_scheduler_timeout(const MSG_INFO *, int32_t errcode, int16_t, uint32_t, int32_t msgid)
{
    if (errcode != MSG_RESULT_TIMEOUT || msgid != g_sch.timer_id)
        return 0;
    check_connection();
    if (g_sch.eg_running) {
        const int32_t error = eg_check_critical_error();
        if (error == ENGINE_NO_NETWORK) {
            // Passing false marks the engine for a start. The network start that follows finds the
            // engine stopped and leaves that mark in place, so the tick that sees the connection
            // brings the engine back.
            em_uninit_network_impl(false);
            em_init_network_impl(-1);
        } else if (error == ENGINE_NET_FAILED) {
            // Here the network stays down and the waiting tasks are stopped: no new connection is
            // tried from this branch.
            em_uninit_network_impl(true);
        } else if (error != SUCCESS) {
            em_restart_eg();
        }
    }
    if (g_sch.notify_pending) {
        // Cleared before the work below, so that a result arriving during the engine start or the
        // callback is kept for the next tick.
        g_sch.notify_pending = false;
        if (g_sch.net_state == EM_NET_CONNECTED && g_sch.start_pending)
            em_start_eg_sub_step();
        if (g_sch.net_callback != nullptr) {
            // The application is told the access point it asked for, not the one that connected.
            // It gets 0 and the network type on success, -1 and 0 otherwise.
            const int32_t iap = settings_int("system.ui_iap_id", 0);
            if (g_sch.net_state == EM_NET_CONNECTED)
                g_sch.net_callback(iap, 0, mw_get_net_type());
            else
                g_sch.net_callback(iap, -1, 0);
        }
    }
    dt_scheduler();
    trm_scheduler();
    em_http_report_from_file();
    return 0;
}

// ---- Start ------------------------------------------------------------------------------

int32_t em_ensure_free_disk(const char *folder)
{
    // Passes when more than EM_FREE_SPACE_MIN_KB is free; exactly that amount counts as short.
    // When short, deleting the reserve file is accepted as enough and the space is not measured
    // again.
    if (folder == nullptr || folder[0] == '\0')
        return EGM_ERR_NO_FOLDER;
    uint64_t free_kb = 0;
    int32_t rc = mw_get_free_disk(folder, &free_kb);
    if (rc != SUCCESS)
        return rc;
    if (free_kb > EM_FREE_SPACE_MIN_KB)
        return SUCCESS;
    // The reserve file, created once tasks are loaded, gives the space back.
    const std::string reserve = std::string(folder) + "/" + EM_DISK_RESERVE_FILE;
    if (mw_file_exist(reserve.c_str()) == 0)
        return EGM_ERR_NO_SPACE;
    return mw_delete_file(reserve.c_str());
}

}  // namespace

int32_t em_init(void *system_folder)
{
    const char *folder = static_cast<const char *>(system_folder);
    int32_t rc = em_ensure_free_disk(folder);
    if (rc != SUCCESS)
        return rc;
    rc = mw_test_path_writable(folder);
    if (rc != SUCCESS)
        return rc;
    // Comes after the folder checks, so a start refused by them leaves the previous state as it
    // was.
    g_sch = Scheduler{};
    g_sch.folder = folder;
    em_settings_initialize(folder);
    g_sch.settings_started = true;
    for (int i = 0; i < kModuleCount; ++i) {
        rc = kModules[i].init();
        if (rc != SUCCESS) {
            undo_start();
            return rc;
        }
        // Counted only after a successful init, which is what lets undo_start skip the module that
        // failed.
        g_sch.modules_started = i + 1;
    }
    g_sch.task_auto_start = settings_bool("system.task_auto_start", 0);
    rc = em_start_timer(em_scheduler_timeout, MSG_NOTICE_FOREVER, EM_SCHEDULER_MS, 0, nullptr, &g_sch.timer_id);
    // A single run with no delay: em_do_next follows as a later step of the thread.
    if (rc == SUCCESS)
        rc = em_start_timer(em_do_next, 1, 0, 0, nullptr, &g_sch.step_id);
    if (rc != SUCCESS) {
        undo_start();
        return rc;
    }
    return SUCCESS;
}

int32_t em_clear(void *para)
{
    // The ids are cancelled and set to 0 together; the timer handlers compare against them and
    // ignore a message that no longer matches.
    if (g_sch.step_id != 0) {
        em_cancel_message_by_msgid(g_sch.step_id);
        g_sch.step_id = 0;
    }
    if (g_sch.timer_id != 0) {
        em_cancel_timer(g_sch.timer_id);
        g_sch.timer_id = 0;
    }
    trm_clear();
    // Only forgets the handle, after trm_clear, where em_uninit closes the tree itself. The next
    // report opens the tree anew.
    em_report_tree_closed();
    dt_clear();
    mini_clear();
    return em_scheduler_answer(para, SUCCESS);
}

int32_t em_uninit(void *)
{
    // Has to come first: reports not yet delivered are written to their tree, which needs the tree
    // manager, and their requests are closed, which needs the engine.
    em_http_report_handle_action_list(true);
    em_report_close_tree();
    if (g_sch.step_id != 0)
        em_cancel_message_by_msgid(g_sch.step_id);
    if (g_sch.timer_id != 0)
        em_cancel_timer(g_sch.timer_id);
    g_sch.step_id = 0;
    g_sch.timer_id = 0;
    g_sch.task_auto_start = false;
    // This order is written out by hand and is not the exact reverse of kModules: the tp module
    // stops before the member module. A module added to the table must be added here as well.
    uninit_nimbo_module();
    em_uninit_tp_module();
    uninit_member_module();
    uninit_mini_task_module();
    uninit_tree_manager_module();
    uninit_vod_module();
    uninit_download_manager_module();
    g_sch.modules_started = 0;
    if (g_sch.eg_running)
        ieg_uninit();
    g_sch.eg_running = false;
    ++g_sch.generation;
    // Must follow ieg_uninit, since until then the engine may still write to the receive buffers
    // of the records freed here.
    em_report_release_after_engine_stop();
    em_settings_uninitialize();
    g_sch.settings_started = false;
    mw_uninit_network();
    g_sch.net_state = EM_NET_NONE;
    return SUCCESS;
}

// ---- Accessors ------------------------------------------------------------------------------

const char *em_get_system_path() { return g_sch.folder.c_str(); }

// No size is passed on. Other readers of text settings here provide EM_SETTINGS_BUFFER bytes.
int32_t em_get_download_path_imp(char *buffer) { return em_settings_get_str_item("system.download_path", buffer); }

// Answers from the value read in em_init; a later change of the setting shows after the next
// start.
int32_t em_is_task_auto_start() { return g_sch.task_auto_start ? 1 : 0; }

int32_t em_get_version(char *buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return EGM_ERR_INVALID_ARGUMENT;
    const char *engine = ieg_get_version();
    const std::string full = std::string(EM_VERSION) + " -- " + (engine != nullptr ? engine : "");
    // The engine's part is left out as a whole when the joined text does not fit EM_VERSION_SIZE
    // with its terminator. The conditional yields a temporary string, kept alive by the reference.
    const std::string &text = full.size() < EM_VERSION_SIZE ? full : std::string(EM_VERSION);
    mw_strncpy(buffer, size, text.c_str(), static_cast<uint32_t>(text.size()));
    // Terminates at the end of the text or at the last byte, whichever comes first: 20 characters
    // into a buffer of 8 put the terminator at index 7.
    buffer[text.size() < size ? text.size() : size - 1] = '\0';
    return SUCCESS;
}

bool em_is_eg_version_ok(const char *version)
{
    if (version == nullptr)
        return false;
    // Reads the digits at p and leaves p on the first other character. present tells a missing
    // number from a written 0.
    auto number = [](const char *&p, bool *present) {
        long value = 0;
        *present = false;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            // The cap keeps a long run of digits from overflowing: the next step reaches at most
            // 10000009, which fits a long of 32 bits. Any capped value is still above every limit
            // compared below.
            if (value > 1000000)
                value = 1000000;
            *present = true;
            ++p;
        }
        return value;
    };
    const char *p = version;
    bool present = false;
    const long first = number(p, &present);
    if (!present)
        return false;
    if (first > 1)
        return true;
    if (first != 1 || *p != '.')
        return false;
    ++p;
    const long second = number(p, &present);
    if (!present)
        return false;
    if (second > 3)
        return true;
    if (second != 3 || *p != '.')
        return false;
    ++p;
    const long third = number(p, &present);
    return present && third > 2 && *p == '.';
}

void em_notify_task_state_changed(uint32_t task_id, t_egm_task_info *info)
{
    if (g_sch.task_callback != nullptr)
        g_sch.task_callback(task_id, info);
}

int32_t em_get_net_state() { return g_sch.net_state; }

// ---- Network and engine ------------------------------------------------------------------------

int32_t em_is_net_ok(int32_t may_start)
{
    check_connection();
    if (g_sch.net_state == EM_NET_CONNECTED)
        return 1;
    if (g_sch.net_state == EM_NET_CONNECTING)
        return 0;
    // Even a start that succeeds here answers 0, because the connection is reported later through
    // em_notify_init_network. Callers have to ask again or wait for the tick.
    if (may_start != 0 && mw_init_network(settings_int("system.ui_iap_id", -1), em_notify_init_network) == SUCCESS)
        g_sch.net_state = EM_NET_CONNECTING;
    return 0;
}

int32_t em_start_eg()
{
    g_sch.start_pending = false;
    if (!em_is_net_ok(1)) {
        // SUCCESS here means that the start is noted, not that the engine runs. A caller that
        // needs it running must check em_is_eg_running, as engine_for_service does.
        g_sch.start_pending = true;
        return SUCCESS;
    }
    int32_t rc = ieg_init();
    // An engine that is still initialised is shut down and started once more, so that it begins
    // from a fresh state.
    if (rc == EGM_ERR_ALREADY_INIT) {
        ieg_uninit();
        rc = ieg_init();
    }
    if (rc != SUCCESS)
        return rc;
    if (!g_sch.folder.empty()) {
        rc = ieg_set_download_record_file_path(g_sch.folder.c_str());
        // An engine without this feature is accepted; any other error shuts it down again, so that
        // eg_running stays in step with it.
        if (rc != SUCCESS && rc != EGM_ERR_ENGINE_NOT_SUPPORTED) {
            ieg_uninit();
            return rc;
        }
        eg_set_system_path(g_sch.folder.c_str());
    }
    // The result is not used: a setting the engine refuses does not undo the start.
    em_set_eg_config();
    g_sch.eg_running = true;
    ++g_sch.generation;
    return SUCCESS;
}

int32_t em_start_eg_sub_step()
{
    const uint32_t now = em_scheduler_now_ms();
    // Refuses a start too close to the last attempt. The signed test also refuses when the clock
    // has stepped back: last 5000 and now 4000 give 4294966296 unsigned, which would pass as a
    // long wait, but -1000 signed.
    if (g_sch.started_once &&
        (static_cast<int32_t>(now - g_sch.last_start_ms) < 0 || now - g_sch.last_start_ms < EM_ENGINE_RESTART_GUARD_MS))
        return EGM_ERR_RESTART_TOO_SOON;
    g_sch.started_once = true;
    // Noted before the attempt, so that a failed start also counts towards the guard.
    g_sch.last_start_ms = now;
    mw_sleep(ENGINE_START_PAUSE_MS);
    const int32_t rc = em_start_eg();
    dt_restart_tasks();
    return rc;
}

int32_t em_stop_eg_sub_step()
{
    // The running tasks are cleared while the engine that carries them is still up.
    dt_clear_running_tasks_before_restart_eg();
    int32_t rc = SUCCESS;
    if (g_sch.eg_running) {
        rc = ieg_uninit();
        ++g_sch.generation;
    }
    // Falls even when ieg_uninit reports an error; em_restart_eg then returns that error and
    // starts nothing.
    g_sch.eg_running = false;
    return rc;
}

int32_t em_restart_eg()
{
    // Read before the stop, while the engine that reports the error is still up, because it
    // decides how to start again.
    const int32_t error = eg_check_critical_error();
    const int32_t rc = em_stop_eg_sub_step();
    if (rc != SUCCESS)
        return rc;
    if (error == ENGINE_NET_LOST) {
        em_uninit_network_impl(false);
        em_init_default_network();
        // The engine is not running yet at this point: em_init_default_network has marked it, and
        // a later tick starts it once connected.
        return SUCCESS;
    }
    return em_start_eg_sub_step();
}

int32_t em_is_eg_running()
{
    // More than a query: an engine marked as running that has died is restarted on the spot, with
    // the pause and task restart this brings. After a lost network the answer is still 0, since
    // that restart waits for the connection.
    if (g_sch.eg_running && eg_check_running() == 0) {
        std::fputs("\n\n ***** em_is_eg_running:critical error !!! **** \n", stdout);
        std::fflush(stdout);
        if (em_restart_eg() != SUCCESS)
            g_sch.eg_running = false;
    }
    return g_sch.eg_running ? 1 : 0;
}

uint32_t em_engine_generation() { return g_sch.generation; }

// Hands the stored settings to a newly started engine. em_settings_ calls read the task manager's
// own store, settings_ calls write the one shared with the engine. An early return leaves the
// settings below it unsent.
int32_t em_set_eg_config()
{
    ieg_set_seed_switch_type(settings_int("system.encoding_mode", 2));
    int32_t rc = ieg_set_max_tasks(static_cast<uint32_t>(settings_int("system.max_running_tasks", 3)));
    if (rc != SUCCESS)
        return rc;
    const int32_t down = settings_int("system.download_limit_speed", -1);
    const int32_t up = settings_int("system.upload_limit_speed", -1);
    // The fallback of -1 reaches the engine as 4294967295.
    ieg_set_limit_speed(static_cast<uint32_t>(down), static_cast<uint32_t>(up));
    rc = ieg_set_max_task_connection(static_cast<uint32_t>(settings_int("system.max_task_connection", 64)));
    if (rc != SUCCESS)
        return rc;
    const int32_t vod_size = settings_int("system.vod_buffer_size", 0);
    // Zero leaves the engine's own buffer size in place. Other values are multiplied by 1024: 2048
    // becomes 2097152.
    if (vod_size != 0) {
        rc = ieg_vod_set_vod_buffer_size(static_cast<uint32_t>(vod_size) * 1024u);
        if (rc != SUCCESS && rc != EGM_ERR_ENGINE_NOT_SUPPORTED)
            return rc;
    }
    const int32_t vod_time = settings_int("system.vod_buffer_time", 0);
    if (vod_time != 0) {
        rc = ieg_vod_set_buffer_time(static_cast<uint32_t>(vod_time));
        if (rc != SUCCESS && rc != EGM_ERR_ENGINE_NOT_SUPPORTED)
            return rc;
    }
    const int32_t piece = settings_int("system.download_piece_size", 0);
    // Integer division: 512 gives 32, and a value from 1 to 15 gives 0.
    if (piece != 0)
        settings_set_int_item("system.max_cmwap_range", piece / 16);
    char version[EM_SETTINGS_BUFFER] = "";
    em_settings_get_str_item("system.ui_version", version);
    // Without a stored version nothing is passed to the reporter, not even a pending install
    // report.
    if (version[0] != '\0') {
        const int32_t product = settings_int("system.ui_product", 0);
        const int32_t partner = settings_int("system.ui_partner_id", 0);
        settings_set_str_item("system.ui_version", version);
        settings_set_int_item("system.ui_product", product);
        settings_set_int_item("system.ui_partner_id", partner);
        eg_reporter_set_version(version, product, partner);
        if (g_sch.version_unreported)
            eg_reporter_new_install(g_sch.new_install ? 1 : 0);
    }
    settings_set_int_item("system.p2p_mode", settings_int("system.p2p_mode", 0));
    settings_set_bool_item("system.enable_cdn_mode", settings_bool("system.enable_cdn_mode", 1) ? 1 : 0);
    settings_set_int_item("system.disable_cdn_speed", settings_int("system.disable_cdn_speed", 20));
    settings_set_int_item("system.enable_cdn_speed", settings_int("system.enable_cdn_speed", 10));
    return SUCCESS;
}

// ---- Configuration handlers -----------------------------------------------------------------------

int32_t em_set_network_cnt_notify_callback(void *para)
{
    // No answer is signalled, so this handler owns the block and deletes it after taking out the
    // pointer.
    g_sch.net_callback = reinterpret_cast<EGM_NETWORK_CALLBACK>(em_scheduler_args(para)[0].ptr);
    delete static_cast<EM_POST_PARA *>(para);
    return SUCCESS;
}

int32_t em_init_network(void *para)
{
    // A network that is already up is refused before the settings are touched, so the stored
    // access points stay as they were.
    if (runtime_net_up())
        return em_scheduler_answer(para, EGM_ERR_NOT_INIT);
    const int32_t iap = i32(em_scheduler_args(para)[0]);
    em_settings_set_int_item("system.iap_id", iap);
    // Stored before any start, because the delayed steps carry no argument and read the access
    // point from here.
    em_settings_set_int_item("system.ui_iap_id", iap);
    const uint32_t now = now_s();
    // After a teardown at second 5000, a call at 5999 is delayed and one at 6000 is not. A clock
    // that has stepped back counts as recent.
    const bool recent = g_sch.teardown_recorded &&
                        (static_cast<int32_t>(now - g_sch.teardown_s) < 0 || now - g_sch.teardown_s < NET_RESTART_WINDOW_S);
    if (!recent) {
        // Started here, before the caller hears the answer: a start left to a
        // later step of the thread would let a request that arrives first be
        // refused for a network not yet started.
        em_init_network_impl(iap);
        return em_scheduler_answer(para, SUCCESS);
    }
    // Shortly after a teardown the start waits a second.
    if (g_sch.step_id != 0) {
        // A deferred step is pending (102417): it starts the network.
        g_sch.net_init_pending = true;
        return em_scheduler_answer(para, SUCCESS);
    }
    // The id goes into step_id, so em_clear and em_uninit cancel this start like any other step.
    // The SUCCESS below means scheduled, not connected.
    em_start_timer(em_do_net_connection, 1, NET_RESTART_DELAY_MS, 0, nullptr, &g_sch.step_id);
    return em_scheduler_answer(para, SUCCESS);
}

int32_t em_get_network_status(void *para) { return em_scheduler_answer(para, mw_get_network_status()); }

int32_t em_get_peerid(void *para)
{
    auto *out = static_cast<char *>(em_scheduler_args(para)[0].ptr);
    char stored[EM_SETTINGS_BUFFER] = "";
    em_settings_get_str_item("system.peer_id", stored);
    // An id is obtained from the device only when none is stored, and is then saved, so that later
    // calls give the same one.
    if (stored[0] == '\0') {
        char id[EM_PEERID_SIZE] = {};
        if (get_peerid(id, EM_PEERID_SIZE) == SUCCESS && id[0] != '\0') {
            em_settings_set_str_item("system.peer_id", id);
            mw_strncpy(stored, sizeof stored, id, EM_PEERID_SIZE - 1);
        }
    }
    // The caller's buffer must hold EM_PEERID_SIZE bytes; the last one is always set to the
    // terminator.
    mw_strncpy(out, EM_PEERID_SIZE, stored, EM_PEERID_SIZE - 1);
    out[EM_PEERID_SIZE - 1] = '\0';
    return em_scheduler_answer(para, out[0] != '\0' ? SUCCESS : EGM_ERR_PEERID);
}

int32_t em_set_peerid(void *para)
{
    const auto *text = static_cast<const char *>(em_scheduler_args(para)[0].cptr);
    const int32_t len = i32(em_scheduler_args(para)[1]);
    if (text == nullptr || len <= 0)
        return em_scheduler_answer(para, EGM_ERR_PEERID);
    int32_t rc = SUCCESS;
    if (static_cast<uint32_t>(len) <= PEERID_TEXT_MAX) {
        rc = set_peerid(text, len);
    } else {
        // A long text (a device identifier) is folded into 15 characters:
        // the hash in hexadecimal, then the text's last characters.
        uint32_t h = 0;
        for (int32_t i = 0; i < len; ++i) {
            // The step through signed char makes the hash the same whether plain char is signed or
            // not: byte 0xE9 becomes 0xFFFFFFE9 on either kind of platform.
            const auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
            if (i % 2 == 0)
                h ^= (h >> 3) ^ (h << 7) ^ c;
            else
                h ^= ~((h << 11) ^ (h >> 5) ^ c);
        }
        char id[EM_PEERID_SIZE] = {};
        // The mask leaves at most 8 digits, so 7 to 14 characters come from the text, which has at
        // least 23 here. For h = 0x9ABCDEF0 the digits are "1ABCDEF0" and the tail is 7 long.
        const int n = std::snprintf(id, sizeof id, "%X", h & 0x7FFFFFFFu);
        const uint32_t tail = PEERID_CHARS - static_cast<uint32_t>(n);
        std::memcpy(id + n, text + len - tail, tail);
        id[PEERID_CHARS] = '\0';
        rc = set_peerid(id, PEERID_CHARS + 1);
    }
    if (rc != SUCCESS)
        return em_scheduler_answer(para, EGM_ERR_PEERID);
    char now_id[EM_PEERID_SIZE] = {};
    // Saves the id as read back, not the text that was passed in, so the setting agrees with what
    // get_peerid returns.
    if (get_peerid(now_id, EM_PEERID_SIZE) == SUCCESS)
        em_settings_set_str_item("system.peer_id", now_id);
    return em_scheduler_answer(para, SUCCESS);
}

int32_t em_set_default_encoding_mode(void *para)
{
    const int32_t mode = i32(em_scheduler_args(para)[0]);
    // The argument is copied out before the block goes; no answer is signalled.
    delete static_cast<EM_POST_PARA *>(para);
    em_settings_set_int_item("system.encoding_mode", mode);
    // With the engine stopped, the stored value is enough: em_set_eg_config applies it at the next
    // start.
    if (g_sch.eg_running)
        ieg_set_seed_switch_type(mode);
    em_tp_set_default_switch_mode(mode);
    return SUCCESS;
}

int32_t em_set_download_path(void *para)
{
    const auto *folder = static_cast<const char *>(em_scheduler_args(para)[0].cptr);
    const uint32_t len = em_scheduler_u32(em_scheduler_args(para)[1]);
    char value[EM_SETTINGS_BUFFER] = {};
    // Longer paths are cut at EM_SETTINGS_TEXT_MAX. The zeroed buffer supplies the terminator,
    // which needs that limit to stay below EM_SETTINGS_BUFFER.
    std::memcpy(value, folder, len < EM_SETTINGS_TEXT_MAX ? len : EM_SETTINGS_TEXT_MAX);
    return em_scheduler_answer(para, em_settings_set_str_item("system.download_path", value));
}

int32_t em_set_task_state_changed_callback(void *para)
{
    g_sch.task_callback = reinterpret_cast<EGM_TASK_STATE_CALLBACK>(em_scheduler_args(para)[0].ptr);
    return em_scheduler_answer(para, SUCCESS);
}

int32_t em_set_max_tasks(void *para)
{
    const uint32_t count = em_scheduler_u32(em_scheduler_args(para)[0]);
    int32_t rc = em_settings_set_int_item("system.max_running_tasks", static_cast<int32_t>(count));
    // The download manager takes the new limit even if saving it failed; the engine gets it only
    // after a successful save.
    dt_set_max_running_tasks(count);
    if (rc == SUCCESS && g_sch.eg_running)
        rc = ieg_set_max_tasks(count);
    return em_scheduler_answer(para, rc);
}

int32_t em_set_download_limit_speed(void *para)
{
    const int32_t speed = i32(em_scheduler_args(para)[0]);
    delete static_cast<EM_POST_PARA *>(para);
    em_settings_set_int_item("system.download_limit_speed", speed);
    if (g_sch.eg_running)
        ieg_set_limit_speed(static_cast<uint32_t>(speed),
                            static_cast<uint32_t>(settings_int("system.upload_limit_speed", -1)));
    return SUCCESS;
}

int32_t em_set_max_task_connection(void *para)
{
    const uint32_t count = em_scheduler_u32(em_scheduler_args(para)[0]);
    int32_t rc = em_settings_set_int_item("system.max_task_connection", static_cast<int32_t>(count));
    if (rc == SUCCESS && g_sch.eg_running)
        rc = ieg_set_max_task_connection(count);
    return em_scheduler_answer(para, rc);
}

int32_t em_set_ui_version(void *para)
{
    const auto *version = static_cast<const char *>(em_scheduler_args(para)[0].cptr);
    const int32_t product = i32(em_scheduler_args(para)[1]);
    const int32_t partner = i32(em_scheduler_args(para)[2]);
    char stored[EM_SETTINGS_BUFFER] = "";
    int32_t stored_product = 0;
    const int32_t read1 = em_settings_get_str_item("system.ui_version", stored);
    const int32_t read2 = em_settings_get_int_item("system.ui_product", &stored_product);
    // Must compare before the writes below replace the stored version. If either read fails,
    // nothing is concluded, and once set the flag stays until the next em_init.
    if (read1 == SUCCESS && read2 == SUCCESS && std::strncmp(stored, version, EM_SETTINGS_TEXT_MAX) != 0)
        g_sch.new_install = true;
    g_sch.version_unreported = true;
    const int32_t s1 = em_settings_set_str_item("system.ui_version", version);
    const int32_t s2 = em_settings_set_int_item("system.ui_product", product);
    const int32_t s3 = em_settings_set_int_item("system.ui_partner_id", partner);
    // With the engine stopped, version_unreported stays set and em_set_eg_config passes on the
    // version and the install report at the next start.
    if (s1 == SUCCESS && s2 == SUCCESS && g_sch.eg_running) {
        settings_set_str_item("system.ui_version", version);
        settings_set_int_item("system.ui_product", product);
        settings_set_int_item("system.ui_partner_id", partner);
        eg_reporter_set_version(version, product, partner);
        eg_reporter_new_install(g_sch.new_install ? 1 : 0);
        g_sch.version_unreported = false;
    }
    // Answers with the first failure in the order of the writes, though all three were attempted.
    return em_scheduler_answer(para, s1 != SUCCESS ? s1 : (s2 != SUCCESS ? s2 : s3));
}

int32_t em_http_report_by_url(void *para)
{
    // SUCCESS also covers a report whose request could not start and was handed to the tree for a
    // later try.
    return em_scheduler_answer(para, em_http_report_by_url_impl(static_cast<const char *>(em_scheduler_args(para)[0].cptr), em_scheduler_u32(em_scheduler_args(para)[1])));
}

int32_t em_set_cdn_mode(void *para)
{
    const int32_t enable = i32(em_scheduler_args(para)[0]);
    // The enabling speed comes before the disabling one in the arguments.
    const int32_t enable_speed = i32(em_scheduler_args(para)[1]);
    const int32_t disable_speed = i32(em_scheduler_args(para)[2]);
    em_settings_set_bool_item("system.enable_cdn_mode", enable);
    em_settings_set_int_item("system.disable_cdn_speed", disable_speed);
    em_settings_set_int_item("system.enable_cdn_speed", enable_speed);
    if (g_sch.eg_running) {
        settings_set_bool_item("system.enable_cdn_mode", enable != 0 ? 1 : 0);
        settings_set_int_item("system.disable_cdn_speed", disable_speed);
        settings_set_int_item("system.enable_cdn_speed", enable_speed);
    }
    return em_scheduler_answer(para, SUCCESS);
}

int32_t em_clear_host_ip(void *para) { return em_scheduler_answer(para, ieg_clear_host_ip()); }

int32_t em_start_search_server(void *para)
{
    // The search server calls go straight to the engine interface and do not start the engine
    // first, unlike the multicast and proxy handlers below.
    return em_scheduler_answer(para, ieg_start_search_server(static_cast<const SEARCH_SERVER_PARA *>(em_scheduler_args(para)[0].cptr)));
}

int32_t em_stop_search_server(void *para) { return em_scheduler_answer(para, eg_stop_search_server()); }

int32_t em_restart_search_server(void *para) { return em_scheduler_answer(para, eg_restart_search_server()); }

namespace {

// The multicast and proxy-server operations start the engine first.
int32_t engine_for_service()
{
    if (em_is_eg_running())
        return SUCCESS;
    const int32_t rc = em_start_eg();
    if (rc != SUCCESS)
        return rc;
    // em_start_eg also returns SUCCESS when it merely waits for the network. The caller then gets
    // EGM_ERR_NOT_INIT and can try again once the tick has started the engine.
    return em_is_eg_running() ? SUCCESS : EGM_ERR_NOT_INIT;
}

}  // namespace

int32_t em_multicast_client_start(void *para)
{
    int32_t rc = engine_for_service();
    // The second argument is where the engine puts the new client, so it must stay valid until the
    // answer is signalled.
    if (rc == SUCCESS)
        rc = eg_multicast_client_start(static_cast<const MULTICAST_CLIENT_PARA *>(em_scheduler_args(para)[0].cptr),
                                       static_cast<MULTICAST_CLIENT **>(em_scheduler_args(para)[1].ptr));
    return em_scheduler_answer(para, rc);
}

int32_t em_multicast_client_stop(void *para)
{
    // A stop takes the same path, so it too can start the engine, or end with the start's error
    // before the client is touched.
    int32_t rc = engine_for_service();
    if (rc == SUCCESS)
        rc = eg_multicast_client_stop(static_cast<MULTICAST_CLIENT *>(em_scheduler_args(para)[0].ptr));
    return em_scheduler_answer(para, rc);
}

int32_t em_proxy_http_server_start(void *para)
{
    int32_t rc = engine_for_service();
    if (rc == SUCCESS)
        rc = eg_proxy_http_server_start(static_cast<const PROXY_HTTP_SERVER_PARA *>(em_scheduler_args(para)[0].cptr),
                                        static_cast<PROXY_HTTP_SERVER **>(em_scheduler_args(para)[1].ptr));
    return em_scheduler_answer(para, rc);
}

int32_t em_proxy_http_server_stop(void *para)
{
    int32_t rc = engine_for_service();
    if (rc == SUCCESS)
        rc = eg_proxy_http_server_stop(static_cast<PROXY_HTTP_SERVER *>(em_scheduler_args(para)[0].ptr));
    return em_scheduler_answer(para, rc);
}

int32_t em_proxy_http_server_get_url(void *para)
{
    int32_t rc = engine_for_service();
    if (rc == SUCCESS)
        rc = eg_proxy_http_server_get_url(static_cast<PROXY_HTTP_SERVER *>(em_scheduler_args(para)[0].ptr),
                                          static_cast<char *>(em_scheduler_args(para)[1].ptr), em_scheduler_u32(em_scheduler_args(para)[2]));
    return em_scheduler_answer(para, rc);
}

int32_t em_proxy_http_server_send_data(void *para)
{
    int32_t rc = engine_for_service();
    // Sending and closing name their target by a 32-bit number, not by the server pointer that the
    // start, stop and URL calls use.
    if (rc == SUCCESS)
        rc = eg_proxy_http_server_send_data(em_scheduler_u32(em_scheduler_args(para)[0]), static_cast<const char *>(em_scheduler_args(para)[1].cptr),
                                            em_scheduler_u32(em_scheduler_args(para)[2]));
    return em_scheduler_answer(para, rc);
}

int32_t em_proxy_http_server_close(void *para)
{
    int32_t rc = engine_for_service();
    if (rc == SUCCESS)
        rc = eg_proxy_http_server_close(em_scheduler_u32(em_scheduler_args(para)[0]));
    return em_scheduler_answer(para, rc);
}
