/*
 * Forms the public call surface of the download library and carries most calls over to one worker
 * thread. A typical call checks its arguments and the library state in the gate, packs its words
 * into a parameter block, posts a handler to the asynchronous frame and waits for the answer. A
 * few setters are posted without waiting, while settings, link parsing, file hashing and the
 * running status are handled directly in the caller's thread. Start and stop are serialised by one
 * mutex and publish a single flag that the gate reads. Task calls choose between two handler
 * families by the range of the task id.
 */
#include "egm/build_em/egm_interface.h"

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>

#include "common/common/cid.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/os_init.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_task.h"
#include "download_engine/reporter/user_action.h"
#include "egm/eg_interface/ieg_interface.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_common/link_utils.h"
#include "egm/settings/em_settings.h"
#include "egm/tree_manager/tree_manager.h"

namespace {

// The size includes the terminator: the URL setter refuses 1024 characters and takes 1023, so an
// accepted URL fits the buffer that the URL getter offers.
constexpr uint32_t EGM_INTERFACE_URL_MAX = 1024;
// Holds 40 characters of text and the terminator.
constexpr uint32_t EGM_INTERFACE_TCID_TEXT = 41;
constexpr uint32_t MAX_TASKS = 16;
constexpr uint32_t MAX_TASK_CONNECTION = 2000;
constexpr uint32_t REPORT_URL_MIN = 16;
// Together with the 10 ms poll this bounds the sleeping part of the network start to 11 x 10 = 110
// ms.
constexpr uint32_t NETWORK_POLLS = 11;
constexpr uint32_t NETWORK_POLL_MS = 10;
constexpr uint32_t START_SETTLE_MS = 10;
constexpr const char *LOG_CONF = "log.conf";
constexpr const char *NO_PEERID = "000000000000000V";

// Held for the whole of a start or a stop, so the two never overlap; ordinary calls don't take it
// and look only at the flag below.
std::mutex g_life;  // egm_init / egm_uninit
// Atomic because the gate reads it from the callers' threads without the mutex. It is set only
// after the worker thread has started.
std::atomic<bool> g_initialised{false};
// True only when the start here brought the OS layer up. A host that had initialised it beforehand
// keeps it running after our stop.
bool g_os_owned = false;
// Kept at file level because the worker thread is given a pointer into this string, which must
// outlive the function that starts it.
std::string g_folder;  // the thread's init argument

// Decides which error wins when both apply. With a null argument and a critical error pending,
// CRITICAL_FIRST answers the critical error and ARGS_FIRST answers EGM_ERR_INVALID_ARGUMENT.
// Callers can see the difference, so keep each call's order when editing it.
enum Order : bool { CRITICAL_FIRST = false, ARGS_FIRST = true };

// The gate: 0 to go on, else the answer.
int32_t gate(bool args_ok, Order order = CRITICAL_FIRST)
{
    // This test comes first in both orders, so before the start even a call with bad arguments
    // answers EGM_ERR_NOT_INIT. The arguments were already evaluated by the caller, which is why
    // the conditions passed in must themselves guard against null before they dereference.
    if (!g_initialised.load())
        return EGM_ERR_NOT_INIT;
    if (order == ARGS_FIRST && !args_ok)
        return EGM_ERR_INVALID_ARGUMENT;
    const int32_t critical = em_get_critical_error();
    if (critical != 0)
        return critical;
    // Reached with bad arguments only in the CRITICAL_FIRST order; the other order has already
    // returned for them.
    return args_ok ? 0 : EGM_ERR_INVALID_ARGUMENT;
}

// Short names for the two word builders: P wraps a pointer, N wraps a number. The handler reads
// the words back by position, so the order in each list below is part of the contract with that
// handler.
constexpr auto &P = em_para_ptr;
constexpr auto &N = em_para_num;

// A waiting call: the handler's answer, or the gate's own error.
int32_t wait_call(EM_FRAME_FUNC handler, std::initializer_list<EM_PARA_WORD> words, bool *reached = nullptr)
{
    // The block lives on this stack, and the words may point at the caller's own variables. Both
    // are sound only because the post waits for the handler; a call that returns early must use
    // the heap block of post_call instead.
    EM_POST_PARA para{};
    // The index isn't checked against the size of the argument array, so a new call must not pass
    // more words than the block holds. The longest list here has 7 words, for creating a node.
    uint32_t i = 0;
    for (const EM_PARA_WORD &w : words)
        para.arg[i++] = w;
    // Preset to an error so that a handler which writes no result is not mistaken for a success,
    // which is what the zeroed block would say.
    para.result = MW_ERR_INTERNAL;
    const int32_t rc = em_post_function(handler, &para);
    // Tells a handler's own answer from a refusal by the frame. Callers need it where the returned
    // number is a value, such as a status or a yes/no, and not just an error code.
    if (reached != nullptr)
        *reached = !para.refused;
    return rc;
}

// A posted call: the block is the handler's to free.
void release_block(void *block) { delete static_cast<EM_POST_PARA *>(block); }

int32_t post_call(EM_FRAME_FUNC handler, std::initializer_list<EM_PARA_WORD> words)
{
    // On the heap because the caller returns before the handler runs. Only the words are copied,
    // not what they point at, so this path suits plain numbers and function pointers, the only
    // things sent through it here, and not caller buffers.
    auto *para = new (std::nothrow) EM_POST_PARA{};
    if (para == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    uint32_t i = 0;
    for (const EM_PARA_WORD &w : words)
        para->arg[i++] = w;
    // SUCCESS here means that the block was queued. What the handler later makes of it is not
    // reported to the caller.
    const int32_t rc = em_post_function_unlock(handler, para, release_block);
    // A failed post leaves the block with us, so it is freed here; after a successful one it must
    // not be touched any more.
    if (rc != SUCCESS)
        delete para;
    return rc;
}

// Task ids are split by value: ids above the limit belong to the vod_ handlers, and the limit
// itself and everything below it to the dt_ handlers.
bool is_vod(uint32_t task_id) { return task_id > EGM_VOD_TASK_ID_MIN; }
// A tree id has its top bit set, which makes it negative as a signed number: 0x80000001 passes,
// while 5 does not. Ordinary node ids have the bit clear, so the two kinds can share one
// parameter.
bool is_tree(uint32_t tree_id) { return static_cast<int32_t>(tree_id) < 0; }
bool has_text(const char *text) { return text != nullptr && text[0] != '\0'; }

bool folder_exists(const char *folder, uint32_t length)
{
    // The folder comes with a length and need not be terminated, so it is copied to get a
    // terminated path. The cut to EGM_FOLDER_MAX - 1 has no effect for the callers here, which
    // refuse longer folders beforehand.
    const std::string path(folder, length < EGM_FOLDER_MAX ? length : EGM_FOLDER_MAX - 1);
    return mw_dir_exist(path.c_str()) != 0;
}

int32_t check_folder(const char *folder, uint32_t length)
{
    // The pointer is tested before its first character is read. A length equal to EGM_FOLDER_MAX
    // is refused too, which leaves room for a terminator.
    if (folder == nullptr || folder[0] == '\0' || length == 0 || length >= EGM_FOLDER_MAX)
        return EGM_ERR_INVALID_ARGUMENT;
    return SUCCESS;
}

}  // namespace

// ---- Start and stop ------------------------------------------------------------------------

int32_t egm_init(const char *system_folder, uint32_t length)
{
    // These checks run without the mutex to answer early; egm_load_tasks repeats them under it,
    // and that second pass is the one that decides when two threads start at once.
    if (g_initialised.load())
        return EGM_ERR_ALREADY_INIT;
    if (!em_is_eg_version_ok(ieg_get_version()))
        return EGM_ERR_ENGINE_TOO_OLD;
    const int32_t rc = check_folder(system_folder, length);
    if (rc != SUCCESS)
        return rc;
    return egm_load_tasks(system_folder, length);
}

int32_t egm_load_tasks(const char *system_folder, uint32_t length)
{
    // Covers the whole start including the settling sleep, so a second starter waits and then gets
    // EGM_ERR_ALREADY_INIT.
    std::lock_guard guard(g_life);
    if (g_initialised.load())
        return EGM_ERR_ALREADY_INIT;
    if (!em_is_eg_version_ok(ieg_get_version()))
        return EGM_ERR_ENGINE_TOO_OLD;
    int32_t rc = check_folder(system_folder, length);
    if (rc != SUCCESS)
        return rc;
    // Assigned before the thread starts and not changed while it runs: a later start returns above
    // this line as long as the flag is set.
    g_folder.assign(system_folder, length);
    // An OS layer that is already up is used as it is; the log configuration in our folder is then
    // not read.
    if (eg_os_is_initialized() != 1) {
        std::string conf = g_folder;
        // back() needs a non-empty string, which check_folder has ensured. The test avoids a
        // double slash: both "/data" and "/data/" give "/data/log.conf".
        if (conf.back() != '/')
            conf += '/';
        conf += LOG_CONF;
        rc = eg_os_init(conf.c_str());
        if (rc != SUCCESS)
            return rc;
        g_os_owned = true;
    }
    // A missing folder is an error and is not created. It takes the common failure path below
    // instead of returning here, because the OS layer may just have been started and has to be
    // taken down again.
    if (!folder_exists(system_folder, length)) {
        rc = EGM_ERR_NO_FOLDER;
    } else {
        // Clears what an earlier run may have left. The gate answers a critical error for almost
        // every call, so an old one would block the new session from its start.
        em_set_critical_error(0);
        reporter_init(system_folder, length);
        // em_init runs with the folder as its argument, and em_uninit is registered here as its
        // counterpart for the stop.
        rc = em_start_asyn_frame(em_init, g_folder.data(), em_uninit, nullptr);
    }
    if (rc != SUCCESS) {
        // Undo the OS layer only if this start brought it up, then forget the ownership, so that
        // the next attempt decides afresh.
        if (g_os_owned)
            eg_os_uninit();
        g_os_owned = false;
        return rc;
    }
    // Published last: from here on other threads pass the gate and can post to the frame, which
    // has to be running by then. The short sleep that follows delays only the starter and not
    // those calls.
    g_initialised.store(true);
    mw_sleep(START_SETTLE_MS);
    return SUCCESS;
}

int32_t egm_uninit()
{
    std::lock_guard guard(g_life);
    if (!g_initialised.load())
        return EGM_ERR_NOT_INIT;
    // Has to come before the frame is stopped, since it is itself a handler on that thread. Its
    // result is ignored: the stop goes on whatever it answers.
    wait_call(em_clear, {});
    em_stop_asyn_frame();
    reporter_uninit();
    // The OS layer goes last, after the worker thread and the reporter that were started on top of
    // it, in the reverse of the start order.
    if (g_os_owned)
        eg_os_uninit();
    g_os_owned = false;
    g_initialised.store(false);
    return SUCCESS;
}

int32_t egm_unload_tasks() { return egm_uninit(); }

// ---- Network, identity, configuration ------------------------------------------------------------

int32_t egm_set_network_cnt_notify_callback(EGM_NETWORK_CALLBACK callback)
{
    const int32_t rc = gate(callback != nullptr);
    // Sent without waiting, so success means only that the registration is queued. The cast lets a
    // function pointer travel in a pointer word; the handler has to cast it back to the same type.
    return rc != 0 ? rc : post_call(em_set_network_cnt_notify_callback, {P(reinterpret_cast<const void *>(callback))});
}

int32_t egm_init_network(int32_t iap_id)
{
    int32_t rc = gate(true);
    if (rc != 0)
        return rc;
    bool reached = false;
    rc = wait_call(em_init_network, {N(iap_id)}, &reached);
    // Only a refused post is reported. Once the handler has run, its answer is dropped and the
    // call returns SUCCESS, so the caller has to ask egm_get_network_status for the real outcome.
    if (!reached)
        return rc;
    // Waits while the status is 1, at most 11 rounds. Each round is a full waiting call, so the
    // time spent is the 110 ms of sleep plus those calls. A status still at 1 afterwards is no
    // error here.
    for (uint32_t i = 0; i < NETWORK_POLLS && egm_get_network_status() == 1; ++i)
        mw_sleep(NETWORK_POLL_MS);
    return SUCCESS;
}

int32_t egm_get_network_status()
{
    if (gate(true) != 0)
        return 0;
    bool reached = false;
    const int32_t rc = wait_call(em_get_network_status, {}, &reached);
    // Only 0, 1 and 2 are passed on. Any other answer, a refused post or a closed gate reads as 0,
    // so a caller never sees an error code in place of a status.
    return reached && rc >= 0 && rc <= 2 ? rc : 0;
}

const char *egm_get_peerid()
{
    // One buffer for each calling thread: the returned pointer stays valid while the thread lives,
    // but the next call from the same thread overwrites the text.
    thread_local char peerid[EM_PEERID_SIZE];
    peerid[0] = '\0';
    // The fixed text replaces the id in three cases: the gate is closed, the handler fails, or it
    // succeeds but leaves the text empty. The caller therefore never gets null or an empty string.
    if (gate(true) != 0 || wait_call(em_get_peerid, {P(peerid)}) != SUCCESS || peerid[0] == '\0')
        mw_strncpy(peerid, sizeof peerid, NO_PEERID, EM_PEERID_SIZE - 1);
    peerid[EM_PEERID_SIZE - 1] = '\0';
    return peerid;
}

int32_t egm_set_peerid(const char *peer_id, int32_t length)
{
    const int32_t rc = gate(true);
    return rc != 0 ? rc : wait_call(em_set_peerid, {P(peer_id), N(length)});
}

const char *egm_get_version()
{
    // Needs no gate and no worker thread, so the version can be asked before the start.
    thread_local char version[EM_VERSION_SIZE];
    em_get_version(version, sizeof version);
    return version;
}

int32_t egm_set_default_encoding_mode(int32_t mode)
{
    const int32_t rc = gate(true);
    return rc != 0 ? rc : post_call(em_set_default_encoding_mode, {N(mode)});
}

int32_t egm_set_download_path(const char *folder, uint32_t length)
{
    int32_t rc = gate(folder != nullptr && length >= 1 && length < EGM_FOLDER_MAX);
    // The folder is looked up only once the gate has passed, since the pointer and the length must
    // be valid first. The lookup runs in the caller's thread, and a missing folder is not created.
    if (rc == 0 && !folder_exists(folder, length))
        rc = EGM_ERR_NO_FOLDER;
    return rc != 0 ? rc : wait_call(em_set_download_path, {P(folder), N(length)});
}

int32_t egm_set_task_state_changed_callback(EGM_TASK_STATE_CALLBACK callback)
{
    const int32_t rc = gate(callback != nullptr);
    return rc != 0 ? rc
                   : wait_call(em_set_task_state_changed_callback, {P(reinterpret_cast<const void *>(callback))});
}

int32_t egm_set_vod_cache_path(const char *folder, uint32_t length)
{
    int32_t rc = gate(folder != nullptr && length >= 1 && length < EGM_FOLDER_MAX);
    if (rc == 0 && !folder_exists(folder, length))
        rc = EGM_ERR_NO_FOLDER;
    return rc != 0 ? rc : wait_call(dt_set_vod_cache_path, {P(folder), N(length)});
}

int32_t egm_clear_vod_cache()
{
    const int32_t rc = gate(true);
    return rc != 0 ? rc : wait_call(dt_clear_vod_cache, {});
}

int32_t egm_set_vod_buffer_time(uint32_t time)
{
    const int32_t rc = gate(time != 0);
    return rc != 0 ? rc : wait_call(dt_set_vod_buffer_time, {N(time)});
}

int32_t egm_set_vod_buffer_size(uint32_t size)
{
    const int32_t rc = gate(size != 0);
    return rc != 0 ? rc : wait_call(dt_set_vod_buffer_size, {N(size)});
}

int32_t egm_set_max_tasks(uint32_t count)
{
    // Takes 1 to 16; 0 and 17 are refused, not clamped.
    const int32_t rc = gate(count >= 1 && count <= MAX_TASKS);
    return rc != 0 ? rc : wait_call(em_set_max_tasks, {N(count)});
}

int32_t egm_set_download_limit_speed(int32_t speed)
{
    // Only 0 is refused. Negative values pass, and their meaning is left to the handler.
    const int32_t rc = gate(speed != 0);
    return rc != 0 ? rc : post_call(em_set_download_limit_speed, {N(speed)});
}

int32_t egm_set_max_task_connection(uint32_t count)
{
    const int32_t rc = gate(count >= 1 && count <= MAX_TASK_CONNECTION);
    return rc != 0 ? rc : wait_call(em_set_max_task_connection, {N(count)});
}

int32_t egm_set_ui_version(const char *version, int32_t product, int32_t partner)
{
    const int32_t rc = gate(has_text(version));
    return rc != 0 ? rc : wait_call(em_set_ui_version, {P(version), N(product), N(partner)});
}

int32_t egm_http_report_by_url(const char *url, uint32_t length)
{
    const int32_t rc = gate(url != nullptr && length >= REPORT_URL_MIN);
    return rc != 0 ? rc : wait_call(em_http_report_by_url, {P(url), N(length)});
}

int32_t egm_set_cdn_mode(int32_t enable, int32_t enable_speed, int32_t disable_speed)
{
    const int32_t rc = gate(true);
    return rc != 0 ? rc : wait_call(em_set_cdn_mode, {N(enable), N(enable_speed), N(disable_speed)});
}

int32_t egm_clean_host()
{
    const int32_t rc = gate(true);
    return rc != 0 ? rc : wait_call(em_clear_host_ip, {});
}

// ---- Settings ---------------------------------------------------------------------------------------

int32_t egm_settings_set_str_item(const char *key, const char *value)
{
    // The settings are read and written directly in the calling thread and not posted, so these
    // calls don't wait for the worker.
    const int32_t rc = gate(key != nullptr && value != nullptr, ARGS_FIRST);
    return rc != 0 ? rc : em_settings_set_str_item(key, value);
}

int32_t egm_settings_get_str_item(const char *key, char *buffer)
{
    // No buffer size is passed along, so the caller has to provide room for the longest value the
    // settings can return.
    const int32_t rc = gate(key != nullptr && buffer != nullptr, ARGS_FIRST);
    return rc != 0 ? rc : em_settings_get_str_item(key, buffer);
}

int32_t egm_settings_set_int_item(const char *key, int32_t value)
{
    const int32_t rc = gate(key != nullptr, ARGS_FIRST);
    return rc != 0 ? rc : em_settings_set_int_item(key, value);
}

int32_t egm_settings_get_int_item(const char *key, int32_t *value)
{
    const int32_t rc = gate(key != nullptr && value != nullptr, ARGS_FIRST);
    return rc != 0 ? rc : em_settings_get_int_item(key, value);
}

int32_t egm_settings_set_bool_item(const char *key, int32_t value)
{
    const int32_t rc = gate(key != nullptr, ARGS_FIRST);
    return rc != 0 ? rc : em_settings_set_bool_item(key, value);
}

int32_t egm_settings_get_bool_item(const char *key, int32_t *value)
{
    const int32_t rc = gate(key != nullptr && value != nullptr, ARGS_FIRST);
    return rc != 0 ? rc : em_settings_get_bool_item(key, value);
}

// ---- Download tasks -----------------------------------------------------------------------------------

int32_t egm_create_task(const t_egm_create_task *task, uint32_t *task_id)
{
    const int32_t rc = gate(task != nullptr && task_id != nullptr, ARGS_FIRST);
    return rc != 0 ? rc : wait_call(dt_create_task, {P(task), P(task_id)});
}

int32_t egm_pause_task(uint32_t task_id)
{
    const int32_t rc = gate(task_id != 0);
    return rc != 0 ? rc : wait_call(dt_stop_task, {N(task_id)});
}

int32_t egm_resume_task(uint32_t task_id)
{
    const int32_t rc = gate(task_id != 0);
    return rc != 0 ? rc : wait_call(dt_start_task, {N(task_id)});
}

int32_t egm_vod_resume_task(uint32_t task_id)
{
    const int32_t rc = gate(task_id != 0);
    return rc != 0 ? rc : wait_call(dt_vod_start_task, {N(task_id)});
}

int32_t egm_destroy_task(uint32_t task_id, int32_t delete_files)
{
    const int32_t rc = gate(task_id != 0);
    return rc != 0 ? rc : wait_call(dt_destroy_task, {N(task_id), N(delete_files)});
}

int32_t egm_get_task_info(uint32_t task_id, t_egm_task_info *info)
{
    // The gate fails before anything is written, so on a bad argument or a stopped library the
    // caller's record keeps its old content.
    const int32_t rc = gate(task_id != 0 && info != nullptr);
    if (rc != 0)
        return rc;
    // Cleared before the handler fills it, so a handler that fails early leaves zeros and not the
    // figures of an earlier query.
    std::memset(info, 0, sizeof *info);
    return wait_call(is_vod(task_id) ? vod_get_task_info : dt_get_task_info, {N(task_id), P(info)});
}

int32_t egm_get_task_download_info(uint32_t task_id, t_egm_task_info *info)
{
    const int32_t rc = gate(task_id != 0 && info != nullptr);
    if (rc != 0)
        return rc;
    std::memset(info, 0, sizeof *info);
    return wait_call(is_vod(task_id) ? vod_get_task_info : dt_get_task_download_info, {N(task_id), P(info)});
}

int32_t egm_get_task_running_status(uint32_t task_id, t_egm_running_status *status)
{
    const int32_t rc = gate(task_id != 0 && status != nullptr);
    if (rc != 0)
        return rc;
    std::memset(status, 0, sizeof *status);
    // Answered in the caller's thread without a post, unlike the two queries above. The functions
    // called here therefore run alongside the worker and must not rely on being on its thread.
    return is_vod(task_id) ? vod_get_task_running_status(task_id, status)
                           : dt_get_task_running_status(task_id, status);
}

const char *egm_get_task_url(uint32_t task_id)
{
    // Belongs to the calling thread and is reused by its next call; copy the text to keep it. Null
    // stands for every failure, so the error code itself is lost.
    thread_local char url[EGM_INTERFACE_URL_MAX];
    if (gate(task_id != 0) != 0)
        return nullptr;
    url[0] = '\0';
    return wait_call(dt_get_task_url, {N(task_id), P(url)}) == SUCCESS ? url : nullptr;
}

int32_t egm_set_task_url(uint32_t task_id, const char *url)
{
    int32_t rc = gate(true);
    if (rc != 0)
        return rc;
    // The gate is passed first, so a stopped library or a critical error is reported before a bad
    // URL. Null counts as length 0 and gets the same EGM_ERR_INVALID_URL as an empty or too long
    // text.
    const size_t len = url != nullptr ? std::strlen(url) : 0;
    if (len == 0 || len >= EGM_INTERFACE_URL_MAX)
        return EGM_ERR_INVALID_URL;
    return wait_call(dt_set_task_url, {N(task_id), P(url)});
}

const char *egm_get_task_tcid(uint32_t task_id)
{
    thread_local char tcid[EGM_INTERFACE_TCID_TEXT];
    if (gate(task_id != 0) != 0)
        return nullptr;
    tcid[0] = '\0';
    return wait_call(dt_get_task_tcid, {N(task_id), P(tcid)}) == SUCCESS ? tcid : nullptr;
}

const char *egm_get_file_tcid(const char *path)
{
    thread_local char tcid[EGM_INTERFACE_TCID_TEXT];
    // There is no gate and no post: the file is hashed in the calling thread, which is held up for
    // as long as that takes. Paths of one character, such as "/", are refused.
    if (path == nullptr || std::strlen(path) <= 1)
        return nullptr;
    uint8_t cid[CID_SIZE];
    if (mw_calc_file_cid(path, cid) != SUCCESS)
        return nullptr;
    str2hex(cid, CID_SIZE, tcid, sizeof tcid);
    tcid[EGM_INTERFACE_TCID_TEXT - 1] = '\0';
    return tcid;
}

int32_t egm_get_task_id_by_state(uint32_t state, uint32_t *ids, uint32_t *count)
{
    const int32_t rc = gate(count != nullptr);
    if (rc != 0)
        return rc;
    // On entry *count has to hold the number of entries the array has room for: with 10, 40 bytes
    // are cleared. An uninitialised count would make this write past the array. A null array is
    // allowed and skips the clearing.
    if (ids != nullptr)
        std::memset(ids, 0, sizeof(uint32_t) * *count);
    return wait_call(dt_get_task_id_by_state, {N(state), P(ids), P(count)});
}

uint64_t egm_get_all_task_need_space()
{
    if (gate(true) != 0)
        return 0;
    uint64_t space = 0;
    // A failure also gives 0, so it can't be told from tasks that need no space.
    return wait_call(dt_get_all_task_need_space, {P(&space)}) == SUCCESS ? space : 0;
}

int32_t egm_add_server_resource(uint32_t task_id, const EG_TASK_RESOURCE *resource)
{
    const int32_t rc = gate(resource != nullptr);
    return rc != 0 ? rc : wait_call(em_add_server_resource, {N(task_id), P(resource)});
}

int32_t egm_get_task_id_by_eigenvalue(const t_egm_eigenvalue *eigenvalue, uint32_t *task_id)
{
    const int32_t rc = gate(eigenvalue != nullptr && task_id != nullptr);
    return rc != 0 ? rc : wait_call(dt_get_task_id_by_eigenvalue, {P(eigenvalue), P(task_id)});
}

int32_t egm_force_run_task(uint32_t task_id)
{
    const int32_t rc = gate(task_id != 0);
    return rc != 0 ? rc : wait_call(dt_run_task, {N(task_id)});
}

// ---- Trees ---------------------------------------------------------------------------------------------

int32_t egm_open_tree(const char *path, int32_t mode, uint32_t *tree_id)
{
    const int32_t rc = gate(has_text(path) && tree_id != nullptr);
    return rc != 0 ? rc : wait_call(trm_open_tree, {P(path), N(mode), P(tree_id)});
}

int32_t egm_close_tree(uint32_t tree_id)
{
    const int32_t rc = gate(is_tree(tree_id));
    return rc != 0 ? rc : wait_call(trm_close_tree, {N(tree_id)});
}

int32_t egm_destroy_tree(const char *path)
{
    const int32_t rc = gate(has_text(path));
    return rc != 0 ? rc : wait_call(trm_destroy_tree, {P(path)});
}

int32_t egm_tree_exist(const char *path)
{
    if (gate(has_text(path)) != 0)
        return 0;
    bool reached = false;
    const int32_t rc = wait_call(trm_tree_exist, {P(path)}, &reached);
    // Only an answer of exactly 1 from the handler itself counts as existing. Error codes and a
    // refused post become 0, so "no" can also mean that the question could not be asked.
    return reached && rc == 1 ? 1 : 0;
}

int32_t egm_create_node(uint32_t tree_id, uint32_t parent_id, const char *name, uint32_t name_len, const void *data,
                        uint32_t data_len, uint32_t *node_id)
{
    // A name must fit the node's 512-byte name buffer.
    const int32_t rc = gate(is_tree(tree_id) && parent_id != 0 && node_id != nullptr && name_len < EGM_NODE_NAME_MAX &&
                            (name != nullptr || name_len == 0) && (data != nullptr || data_len == 0));
    // The name and the data travel as pointers with lengths; each may be null only when its length
    // is 0, as checked above.
    return rc != 0 ? rc
                   : wait_call(trm_create_node,
                               {N(tree_id), N(parent_id), P(name), N(name_len), P(data), N(data_len), P(node_id)});
}

int32_t egm_delete_node(uint32_t tree_id, uint32_t node_id)
{
    // Any tree id names a root, which is never deleted.
    const int32_t rc = gate(is_tree(tree_id) && node_id >= 2 && !is_tree(node_id));
    return rc != 0 ? rc : wait_call(trm_delete_node, {N(tree_id), N(node_id)});
}

const char *egm_get_node_name(uint32_t tree_id, uint32_t node_id)
{
    thread_local char name[EGM_NODE_NAME_MAX];
    // Node ids 0 and 1 are refused, while a tree id passes as a node id because it is far above 2.
    if (gate(is_tree(tree_id) && node_id >= 2) != 0)
        return nullptr;
    name[0] = '\0';
    // An empty name is answered with null as well, so a caller can't tell a nameless node from a
    // failed call.
    if (wait_call(trm_get_name, {N(tree_id), N(node_id), P(name)}) != SUCCESS || name[0] == '\0')
        return nullptr;
    return name;
}

int32_t egm_set_node_data(uint32_t tree_id, uint32_t node_id, const void *data, uint32_t data_len)
{
    const int32_t rc = gate(is_tree(tree_id) && node_id >= 2);
    return rc != 0 ? rc : wait_call(trm_set_data, {N(tree_id), N(node_id), P(data), N(data_len)});
}

int32_t egm_get_node_data(uint32_t tree_id, uint32_t node_id, void *buffer, uint32_t *len)
{
    const int32_t rc = gate(is_tree(tree_id) && node_id >= 2 && len != nullptr);
    if (rc != 0)
        return rc;
    // *len is the buffer's room in bytes on entry and must be set by the caller. All of it is
    // cleared, so unused bytes after the data are zero. With a null buffer the length alone goes
    // to the handler.
    if (buffer != nullptr)
        std::memset(buffer, 0, *len);
    return wait_call(trm_get_data, {N(tree_id), N(node_id), P(buffer), P(len)});
}

int32_t egm_get_node_children(uint32_t tree_id, uint32_t node_id, uint32_t *ids, uint32_t *count)
{
    const int32_t rc = gate(is_tree(tree_id) && node_id != 0 && count != nullptr);
    if (rc != 0)
        return rc;
    // As with the task ids, *count is read as the array's room in entries, 4 bytes each, before
    // the handler gets to write it.
    if (ids != nullptr)
        std::memset(ids, 0, sizeof(uint32_t) * *count);
    return wait_call(trm_get_children, {N(tree_id), N(node_id), P(ids), P(count)});
}

uint32_t egm_get_first_child(uint32_t tree_id, uint32_t node_id)
{
    if (gate(is_tree(tree_id) && node_id != 0) != 0)
        return 0;
    uint32_t child = 0;
    // 0 means no child or a failed call. It can't be mistaken for a node, since the tree calls
    // here refuse 0 as an id.
    return wait_call(trm_get_first_child, {N(tree_id), N(node_id), P(&child)}) == SUCCESS ? child : 0;
}

// ---- VOD ---------------------------------------------------------------------------------------------------

int32_t egm_create_vod_task(const t_egm_create_vod_task *task, uint32_t *task_id)
{
    const int32_t rc = gate(task != nullptr && task_id != nullptr, ARGS_FIRST);
    if (rc != 0)
        return rc;
    // No task id exists yet, so the family is chosen by the request: exactly 1 in pure_vod goes to
    // vod_create_task and any other value to dt_create_vod_task. Later calls choose by the id that
    // comes back.
    return wait_call(task->pure_vod == 1 ? vod_create_task : dt_create_vod_task, {P(task), P(task_id)});
}

int32_t egm_stop_vod_task(uint32_t task_id)
{
    const int32_t rc = gate(task_id != 0);
    return rc != 0 ? rc : wait_call(is_vod(task_id) ? vod_stop_task : dt_stop_vod_task, {N(task_id)});
}

int32_t egm_read_vod_file(uint32_t task_id, uint64_t start, uint64_t length, char *buffer, uint32_t wait_limit)
{
    const int32_t rc = gate(task_id != 0 && length != 0 && buffer != nullptr, ARGS_FIRST);
    if (rc != 0)
        return rc;
    // The caller's thread is blocked until the handler's answer is given, and the buffer has to
    // stay valid until then. Start and length pass through signed 64-bit words; the casts keep
    // their bits, so the handler gets the same values back by casting to unsigned.
    return wait_call(is_vod(task_id) ? vod_read_file : dt_vod_read_file,
                     {N(task_id), N(static_cast<int64_t>(start)), N(static_cast<int64_t>(length)), P(buffer),
                      N(wait_limit)});
}

int32_t egm_vod_get_buffer_percent(uint32_t task_id, uint32_t *percent)
{
    const int32_t rc = gate(task_id != 0 && percent != nullptr, ARGS_FIRST);
    return rc != 0 ? rc
                   : wait_call(is_vod(task_id) ? vod_get_buffer_percent : dt_vod_get_buffer_percent,
                               {N(task_id), P(percent)});
}

int32_t egm_vod_is_download_finished(uint32_t task_id, int32_t *finished)
{
    const int32_t rc = gate(task_id != 0 && finished != nullptr, ARGS_FIRST);
    return rc != 0 ? rc
                   : wait_call(is_vod(task_id) ? vod_is_download_finished : dt_vod_is_download_finished,
                               {N(task_id), P(finished)});
}

int32_t egm_vod_get_bitrate(uint32_t task_id, uint32_t selector, uint32_t *bitrate)
{
    const int32_t rc = gate(task_id != 0 && bitrate != nullptr, ARGS_FIRST);
    return rc != 0 ? rc
                   : wait_call(is_vod(task_id) ? vod_get_bitrate : dt_vod_get_bitrate,
                               {N(task_id), N(selector), P(bitrate)});
}

int32_t egm_vod_get_download_position(uint32_t task_id, uint64_t *position)
{
    const int32_t rc = gate(task_id != 0 && position != nullptr, ARGS_FIRST);
    return rc != 0 ? rc
                   : wait_call(is_vod(task_id) ? vod_get_download_position : dt_vod_get_download_position,
                               {N(task_id), P(position)});
}

int32_t egm_vod_get_download_mode(uint32_t task_id, uint32_t *mode, uint32_t *keep_seconds)
{
    // Accepts just the ids that is_vod rejects, without 0: from 1 up to and including
    // EGM_VOD_TASK_ID_MIN. An id above that gets EGM_ERR_INVALID_ARGUMENT, as there is no second
    // handler to choose here.
    const int32_t rc = gate(task_id >= 1 && task_id <= EGM_VOD_TASK_ID_MIN);
    return rc != 0 ? rc : wait_call(dt_vod_get_download_mode, {N(task_id), P(mode), P(keep_seconds)});
}

int32_t egm_vod_report(uint32_t task_id, const VOD_PLAY_REPORT *report)
{
    const int32_t rc = gate(task_id != 0);
    return rc != 0 ? rc : wait_call(is_vod(task_id) ? vod_report : dt_vod_report, {N(task_id), P(report)});
}

// ---- Links and small HTTP requests ---------------------------------------------------------------------------

int32_t egm_get_file_name_and_size_from_url(const char *url, uint32_t url_len, char *name, uint32_t *name_len,
                                            uint64_t *size)
{
    // Passed straight on without a gate, so it can be called before the start; the argument checks
    // are left to the called function.
    return em_get_file_name_and_size_from_url(url, url_len, name, name_len, size);
}

const char *egm_get_http_header_value(const t_egm_http_header *header, uint32_t kind)
{
    return em_get_http_header_value(header, kind);
}

int32_t egm_http_get(const t_egm_http_get *request, uint32_t *request_id)
{
    // The null test on the request has to stay first: the && chain stops there, and the later
    // terms read its fields. A URL shorter than EGM_HTTP_URL_MIN is refused before anything is
    // posted.
    const int32_t rc = gate(request != nullptr && request->url != nullptr && request->url_len >= EGM_HTTP_URL_MIN &&
                                request->callback != nullptr,
                            ARGS_FIRST);
    return rc != 0 ? rc : wait_call(em_http_get, {P(request), P(request_id)});
}

int32_t egm_http_get_file(const t_egm_http_get_file *request, uint32_t *request_id)
{
    const int32_t rc = gate(request != nullptr && request->url != nullptr && request->url_len >= EGM_HTTP_URL_MIN &&
                                request->folder_len != 0 && request->file_name_len != 0 &&
                                request->callback != nullptr,
                            ARGS_FIRST);
    return rc != 0 ? rc : wait_call(em_http_get_file, {P(request), P(request_id)});
}

int32_t egm_http_post(const t_egm_http_post *request, uint32_t *request_id)
{
    const int32_t rc = gate(request != nullptr && request->url != nullptr && request->url_len >= EGM_HTTP_URL_MIN &&
                                request->callback != nullptr,
                            ARGS_FIRST);
    return rc != 0 ? rc : wait_call(em_http_post, {P(request), P(request_id)});
}

int32_t egm_http_cancel(uint32_t request_id)
{
    const int32_t rc = gate(true);
    return rc != 0 ? rc : wait_call(em_http_cancel, {N(request_id)});
}

// ---- LAN search, multicast client, proxy HTTP server ---------------------------------------------------------------

int32_t egm_start_search_server(const SEARCH_SERVER_PARA *para)
{
    const int32_t rc = gate(true);
    // The parameters are not checked here; a null pointer reaches the handler as it is.
    return rc != 0 ? rc : wait_call(em_start_search_server, {P(para)});
}

int32_t egm_stop_search_server()
{
    const int32_t rc = gate(true);
    return rc != 0 ? rc : wait_call(em_stop_search_server, {});
}

int32_t egm_restart_search_server()
{
    const int32_t rc = gate(true);
    return rc != 0 ? rc : wait_call(em_restart_search_server, {});
}

int32_t egm_multicast_client_start(const MULTICAST_CLIENT_PARA *para, MULTICAST_CLIENT **client)
{
    const int32_t rc = gate(para != nullptr && client != nullptr, ARGS_FIRST);
    // The handler writes the new client through the second pointer; the stop call takes that same
    // pointer back as its handle.
    return rc != 0 ? rc : wait_call(em_multicast_client_start, {P(para), P(client)});
}

int32_t egm_multicast_client_stop(MULTICAST_CLIENT *client)
{
    const int32_t rc = gate(client != nullptr, ARGS_FIRST);
    return rc != 0 ? rc : wait_call(em_multicast_client_stop, {P(client)});
}

int32_t egm_proxy_http_server_start(const PROXY_HTTP_SERVER_PARA *para, PROXY_HTTP_SERVER **server)
{
    const int32_t rc = gate(para != nullptr && server != nullptr, ARGS_FIRST);
    return rc != 0 ? rc : wait_call(em_proxy_http_server_start, {P(para), P(server)});
}

int32_t egm_proxy_http_server_stop(PROXY_HTTP_SERVER *server)
{
    const int32_t rc = gate(server != nullptr, ARGS_FIRST);
    return rc != 0 ? rc : wait_call(em_proxy_http_server_stop, {P(server)});
}

int32_t egm_proxy_http_server_get_url(PROXY_HTTP_SERVER *server, char *buffer, uint32_t length)
{
    const int32_t rc = gate(server != nullptr && buffer != nullptr && length != 0, ARGS_FIRST);
    return rc != 0 ? rc : wait_call(em_proxy_http_server_get_url, {P(server), P(buffer), N(length)});
}

int32_t egm_proxy_http_server_send_data(uint32_t session, const char *data, uint32_t length)
{
    // An empty send is refused, so a session can't be ended by sending 0 bytes;
    // egm_proxy_http_server_close is the call for that.
    const int32_t rc = gate(session != 0 && data != nullptr && length != 0, ARGS_FIRST);
    return rc != 0 ? rc : wait_call(em_proxy_http_server_send_data, {N(session), P(data), N(length)});
}

int32_t egm_proxy_http_server_close(uint32_t session)
{
    const int32_t rc = gate(session != 0, ARGS_FIRST);
    return rc != 0 ? rc : wait_call(em_proxy_http_server_close, {N(session)});
}

// ---- Cloud --------------------------------------------------------------------------------------------------------

int32_t egm_nimbo_set_user_info(uint64_t user_id, const char *account_number, const char *account_name,
                                int32_t vip_level, const char *session_id)
{
    const int32_t rc = gate(user_id != 0, ARGS_FIRST);
    // Only the user id is checked. The three texts are passed on as given, null included.
    return rc != 0 ? rc
                   : wait_call(nimbo_set_user_info, {N(static_cast<int64_t>(user_id)), P(account_number),
                                                     P(account_name), N(vip_level), P(session_id)});
}

int32_t egm_nimbo_get_task_list(const t_enb_task_list_req *request, uint32_t *action_id)
{
    const int32_t rc = gate(request != nullptr && action_id != nullptr, ARGS_FIRST);
    return rc != 0 ? rc : wait_call(nimbo_get_task_list, {P(request), P(action_id)});
}

int32_t egm_nimbo_get_task_ids_by_state(uint32_t state, uint64_t *ids, uint32_t *count)
{
    const int32_t rc = gate(count != nullptr, ARGS_FIRST);
    // Unlike egm_get_task_id_by_state, this does not clear the array first, so entries the handler
    // leaves alone keep their old content.
    return rc != 0 ? rc : wait_call(nimbo_get_task_ids_by_state, {N(state), P(ids), P(count)});
}

int32_t egm_nimbo_get_task_info(uint64_t task_id, t_egm_nimbo_task_info *info)
{
    const int32_t rc = gate(task_id != 0 && info != nullptr, ARGS_FIRST);
    // These task ids are 64 bits wide and go through the signed word without loss; they are not
    // the 32-bit ids of the download tasks, and is_vod does not apply to them.
    return rc != 0 ? rc : wait_call(nimbo_get_task_info, {N(static_cast<int64_t>(task_id)), P(info)});
}

int32_t egm_nimbo_get_bt_task_file_list(const t_enb_file_list_req *request, uint32_t *action_id)
{
    const int32_t rc = gate(request != nullptr && action_id != nullptr, ARGS_FIRST);
    return rc != 0 ? rc : wait_call(nimbo_get_bt_task_file_list, {P(request), P(action_id)});
}

int32_t egm_nimbo_get_screenshot(const t_enb_screenshot_req *request, uint32_t *action_id)
{
    // The request is tested before its fields are read. At least one gcid is needed, along with
    // the array and the folder; the entries of the array are not looked at here.
    const bool ok = request != nullptr && action_id != nullptr && request->gcid_count != 0 &&
                    request->gcids != nullptr && request->folder != nullptr;
    const int32_t rc = gate(ok, ARGS_FIRST);
    return rc != 0 ? rc : wait_call(nimbo_get_screenshot, {P(request), P(action_id)});
}

int32_t egm_nimbo_get_vod_url(const t_enb_get_vod_req *request, uint32_t *action_id)
{
    const int32_t rc = gate(request != nullptr && action_id != nullptr, ARGS_FIRST);
    return rc != 0 ? rc : wait_call(nimbo_get_vod_url, {P(request), P(action_id)});
}

int32_t egm_nimbo_set_jumpkey(const char *jump_key, uint32_t length)
{
    const int32_t rc = gate(jump_key != nullptr && length != 0);
    return rc != 0 ? rc : wait_call(nimbo_set_jumpkey, {P(jump_key), N(length)});
}

int32_t egm_nimbo_get_space(uint64_t *total, uint64_t *available)
{
    const int32_t rc = gate(total != nullptr && available != nullptr);
    if (rc != 0)
        return rc;
    *total = 0;
    *available = 0;
    // Both figures were set to 0 just above, so they read 0 and not old values if the handler
    // fails without writing them. A closed gate returns earlier and leaves them untouched.
    return wait_call(nimbo_get_space, {P(total), P(available)});
}

int32_t egm_nimbo_logout()
{
    // With no arguments to check, the order makes no difference here: a critical error is answered
    // either way.
    const int32_t rc = gate(true, ARGS_FIRST);
    return rc != 0 ? rc : wait_call(nimbo_logout, {});
}

// ---- Member ----------------------------------------------------------------------------------------------------------

int32_t egm_member_set_callback_func(EGM_MEMBER_CALLBACK callback)
{
    const int32_t rc = gate(callback != nullptr, ARGS_FIRST);
    // Unlike the network callback, this one is registered with a waiting call, so the handler has
    // dealt with it by the time the answer comes back.
    return rc != 0 ? rc : wait_call(member_set_callback, {P(reinterpret_cast<const void *>(callback))});
}

int32_t egm_member_login_sessionid(const char *session_id, uint64_t user_id)
{
    const int32_t rc = gate(session_id != nullptr, ARGS_FIRST);
    // The session text must not be null, but an empty one passes, and a user id of 0 is not
    // refused here.
    return rc != 0 ? rc : wait_call(member_login_sessionid, {P(session_id), N(static_cast<int64_t>(user_id))});
}

int32_t egm_member_encode_login(const char *user_name, const char *encoded_password)
{
    const int32_t rc = gate(user_name != nullptr && encoded_password != nullptr, ARGS_FIRST);
    // The password comes hashed already: it is sent without hashing again.
    return rc != 0 ? rc : wait_call(member_login, {P(user_name), P(encoded_password), N(1)});
}

int32_t egm_member_logout()
{
    const int32_t rc = gate(true, ARGS_FIRST);
    return rc != 0 ? rc : wait_call(member_logout, {});
}

int32_t egm_member_get_info(tagEGM_MEMBER_INFO *info)
{
    const int32_t rc = gate(info != nullptr, ARGS_FIRST);
    // The record is not cleared beforehand, unlike the task info calls, so its content should be
    // used only when the answer is 0.
    return rc != 0 ? rc : wait_call(member_get_info, {P(info)});
}
