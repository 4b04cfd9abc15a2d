/*
 * Runs a task's queries for download sources: it asks the resource hub, the peer hub, the tracker
 * and the CDN managers, takes in their answers and asks again on timers. pt_start_query picks the
 * key, a tcid or the origin URL, and a gcid, whether already held or brought by the resource hub's
 * answer, opens the way to the peer and CDN queries. Each query has a state slot in the task,
 * which blocks a second request while one is running and marks late answers. Answers find their
 * task through its query_context, so pt_stop_query must cancel what is running before the record
 * goes away. Answers also arm the two repeating timers, whose ticks send the next requests.
 */
#include "download_engine/p2sp_download/pt_query.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/charset.h"
#include "common/common/cid.h"
#include "common/common/errcode.h"
#include "common/common/settings.h"
#include "common/common/url.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/p2sp_download/pt_query_client.h"

namespace {

// Null selects the default client. Only the pointer is kept, so a replacement table must outlive
// its use here.
const PT_RES_QUERY_CLIENT *g_client = nullptr;

const PT_RES_QUERY_CLIENT &client() { return g_client != nullptr ? *g_client : pt_hub_query_client(); }

P2SP_TASK *task_of(void *context)
{
    auto *query = static_cast<PT_QUERY_CONTEXT *>(context);
    return query != nullptr ? query->task : nullptr;
}

// The context is an address inside the task record itself, so it is valid only as long as the
// record. Cancelling passes the same address that the request was made with.
void *context_of(P2SP_TASK *task) { return &task->query_context; }

uint8_t bonus_number()
{
    int32_t bonus = PT_BONUS_RES_NUM_DEFAULT;
    settings_get_int_item(PT_BONUS_RES_NUM_KEY, &bonus);
    // The clamp comes before the narrowing: a setting of 300 gives 255, where a bare cast would
    // give 44, and a negative one gives 0.
    return static_cast<uint8_t>(std::clamp(bonus, 0, 255));
}

uint32_t shub_retry_max()
{
    int32_t retry = PT_SHUB_RETRY_DEFAULT;
    settings_get_int_item(PT_SHUB_RETRY_KEY, &retry);
    // A zero or negative setting means no timed retries: the first tick of the hub timer then
    // sends nothing and stops the timer.
    return retry > 0 ? static_cast<uint32_t>(retry) : 0;
}

bool dm_running(P2SP_TASK *task) { return dm_get_status_code(task->data_manager) == DM_STATUS_RUNNING; }

// The data manager's origin URL; the placeholder of a task without a real
// URL counts as none.
bool origin_url(P2SP_TASK *task, std::string *url, std::string *ref_url)
{
    const char *text = nullptr;
    // The outputs are written only when the function returns true; a missing referrer becomes an
    // empty string and is no failure.
    if (dm_get_origin_url(task->data_manager, &text) != 1 || text == nullptr || text[0] == '\0' ||
        std::strcmp(text, RES_QUERY_PLACEHOLDER_URL) == 0)
        return false;
    url->assign(text);
    const char *ref = nullptr;
    dm_get_origin_ref_url(task->data_manager, &ref);
    ref_url->assign(ref != nullptr ? ref : "");
    return true;
}

bool held_tcid(P2SP_TASK *task, uint8_t *tcid) { return dm_get_cid(task->data_manager, tcid) == 1; }

bool held_shub_gcid(P2SP_TASK *task, uint8_t *gcid) { return dm_get_shub_gcid(task->data_manager, gcid) == 1; }

bool wants_more_resources() { return cm_is_global_need_more_res() == 1; }

// Queues a resource-hub request by tcid (with the hub's gcid when given).
int32_t ask_shub_by_cid(P2SP_TASK *task, const uint8_t *tcid, const uint8_t *gcid, uint8_t bonus)
{
    // The number advances before the request and is not taken back on failure, so every attempt,
    // by cid or by URL, carries a new one.
    ++task->query_sequence;
    const uint64_t file_size = dm_get_file_size(task->data_manager);
    // The flag 1 goes with the gcid's raw bytes in the place where the other form passes 0 and the
    // placeholder URL. Those bytes are not a terminated string; CID_SIZE gives their length.
    if (gcid != nullptr)
        return client().shub_by_cid(context_of(task), pt_notify_res_query_shub, tcid, file_size, 1,
                                    reinterpret_cast<const char *>(gcid), CID_SIZE, PT_SHUB_QUERY_FLAG,
                                    PT_QUERY_WANTED_NUM, bonus, task->query_sequence, 0);
    return client().shub_by_cid(context_of(task), pt_notify_res_query_shub, tcid, file_size, 0, RES_QUERY_PLACEHOLDER_URL,
                                static_cast<uint32_t>(std::strlen(RES_QUERY_PLACEHOLDER_URL)), PT_SHUB_QUERY_FLAG,
                                PT_QUERY_WANTED_NUM, bonus, task->query_sequence, 0);
}

int32_t ask_shub_by_url(P2SP_TASK *task, const std::string &url, const std::string &ref_url, uint8_t bonus)
{
    ++task->query_sequence;
    return client().shub_by_url(context_of(task), pt_notify_res_query_shub, url.c_str(),
                                static_cast<uint32_t>(url.size()), ref_url.c_str(),
                                static_cast<uint32_t>(ref_url.size()), PT_SHUB_QUERY_FLAG, PT_QUERY_WANTED_NUM, bonus,
                                task->query_sequence);
}

// A failure that ends the task (state 4 with the code).
int32_t fail_task(P2SP_TASK *task, int32_t code)
{
    // Hands the code back so that a handler can fail the task and return in one statement.
    dt_failure_exit(task, static_cast<uint32_t>(code));
    return code;
}

// Starts the repeating timer of one kind when none runs.
int32_t ensure_timer(P2SP_TASK *task, int32_t *timer_id, msg_handler handler)
{
    // Id 0 stands for no timer, so repeated answers share one timer. The id is stored only after a
    // successful start; after a failure it stays 0 and a later call can try again.
    if (*timer_id != 0)
        return SUCCESS;
    int32_t id = 0;
    const int32_t rc = start_timer(handler, MSG_NOTICE_FOREVER, PT_QUERY_TIMER_MS, 0, task, &id);
    if (rc != SUCCESS)
        return rc;
    *timer_id = id;
    return SUCCESS;
}

// One timer serves the peer hub, the tracker and the CDN managers, whichever answers first.
int32_t start_peer_timer(P2SP_TASK *task)
{
    const int32_t rc = ensure_timer(task, &task->peer_timer_id, pt_handle_query_peer_timeout);
    return rc != SUCCESS ? fail_task(task, rc) : SUCCESS;
}

// Clearing the id matters as much as the cancel: it lets ensure_timer start a new timer later, and
// it makes ticking_task ignore a tick that still carries the old id.
void pt_query_stop_timer(int32_t *timer_id)
{
    if (*timer_id != 0)
        cancel_timer(*timer_id);
    *timer_id = 0;
}

// The task a timer tick belongs to, or null for anything but a normal tick
// of the task's own current timer (a cancelled timer reports once more,
// possibly after its task has gone: the record is not looked at then).
P2SP_TASK *ticking_task(const MSG_INFO *info, int32_t result, int32_t msgid, bool shub)
{
    if (info == nullptr || result != MSG_RESULT_TIMEOUT)
        return nullptr;
    auto *task = static_cast<P2SP_TASK *>(info->user_data);
    if (task == nullptr)
        return nullptr;
    const int32_t current = shub ? task->shub_timer_id : task->peer_timer_id;
    return current == msgid ? task : nullptr;
}

// ---- URL rewrite ----

// The conversions of the rewrite chain, in order, each with the step that
// follows it.
struct Conversion {
    // size holds the capacity of out on entry and the written length on return; 0 means success.
    int32_t (*convert)(const char *text, uint32_t len, char *out, uint32_t *size);
    // Stored in the caller's step when this conversion succeeds, so that the next call goes on
    // with the entry after it.
    uint32_t next_step;
};
// The order is tied to pt_convert_url_format, which picks the starting index from the step: step 2
// resumes at index 1, step 3 at index 2, and step 4 ends the chain. Reordering the entries means
// changing that switch too.
constexpr Conversion kChain[] = {
    {mw_gbk_2_utf8, 2},
    {mw_big5_2_utf8, 3},
    {mw_utf8_2_gbk, 4},
};

// Runs the chain from position first: the first conversion that yields text
// is the rewrite.
int32_t convert_from(uint32_t first, const char *decoded, uint32_t *step, char *out, uint32_t size)
{
    const auto len = static_cast<uint32_t>(std::strlen(decoded));
    // A conversion that fails or yields nothing is passed over. Starting at 0, if the GBK
    // conversion fails and the Big5 one works, the step becomes 3 and the next call tries only
    // UTF-8 to GBK.
    for (uint32_t i = first; i < std::size(kChain); ++i) {
        // Reset for each try, because the conversion overwrites the capacity with its result
        // length.
        uint32_t written = size;
        if (kChain[i].convert(decoded, len, out, &written) == 0 && written > 0) {
            *step = kChain[i].next_step;
            return SUCCESS;
        }
    }
    std::memset(out, 0, size);
    *step = PT_URL_STEP_DONE;
    return -1;
}

}  // namespace

// ---- Client ----

void pt_set_res_query_client(const PT_RES_QUERY_CLIENT *replacement) { g_client = replacement; }

// ---- Starting ----

int32_t pt_start_query(P2SP_TASK *task)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    // Only a running hub query makes this a no-op; a failed, stopped or answered one can be
    // started again. pt_notify_res_query_shub relies on such a check when it marks the slot
    // running around the change of origin mode.
    if (task->shub_state == PT_QUERY_RUNNING)
        return SUCCESS;
    if (task->is_lan_task != 0) {
        // No hub will answer: the data manager hears it at once, as it holds
        // back a file size below one data unit until the hub has answered.
        const int32_t rc = dm_shub_no_result(task->data_manager);
        if (rc != SUCCESS)
            return rc;
        // With all slots stopped, pt_is_query_running reports false for a LAN task. This comes
        // after the data manager has accepted the news, so a failure above leaves the slots as
        // they were.
        for (uint32_t *slot : {&task->shub_state, &task->phub_state, &task->tracker_state, &task->cdn_state,
                               &task->lumo_cdn_state, &task->lumo_p2s_cdn_state, &task->partner_cdn_state})
            *slot = PT_QUERY_STOPPED;
        return SUCCESS;
    }
    const uint8_t bonus = bonus_number();
    // Must be filled before the first request, since every answer reaches its task through this
    // record.
    task->query_context = PT_QUERY_CONTEXT{task, -1};

    uint8_t tcid[CID_SIZE] = {};
    std::string url;
    std::string ref_url;
    bool by_tcid = false;
    switch (task->create_type) {
    case PT_CREATE_NEW_BY_TCID:
    case PT_CREATE_CONTINUE_BY_TCID:
    case PT_CREATE_BY_TCID_SIZE_GCID:
        // A task created by tcid has no other key to fall back on, so a missing tcid ends the
        // start here.
        if (!held_tcid(task, tcid)) {
            task->shub_state = PT_QUERY_NOT_STARTED;
            return EG_ERR_TCID_MISMATCH;
        }
        by_tcid = true;
        break;
    case PT_CREATE_CONTINUE_BY_URL:
        // A continued URL task must still have its origin URL, even when the tcid it may also hold
        // then becomes the query key.
        if (!origin_url(task, &url, &ref_url))
            return EG_ERR_NO_QUERY_KEY;
        by_tcid = held_tcid(task, tcid);
        break;
    default:
        by_tcid = held_tcid(task, tcid);
        // The URL is fetched only when no tcid is held; otherwise url stays empty, which is
        // harmless because the tcid branch below does not read it.
        if (!by_tcid && !origin_url(task, &url, &ref_url))
            return EG_ERR_NO_QUERY_KEY;
        break;
    }

    // A CDN task does not ask the resource hub: its hub slot is left alone and asked stays false.
    // Without a known gcid it sends nothing at all here and still succeeds.
    const bool cdn_task = task->is_cdn_task != 0;
    int32_t rc = SUCCESS;
    bool asked = false;
    if (by_tcid) {
        const uint64_t file_size = dm_get_file_size(task->data_manager);
        if (!cdn_task)
            task->shub_state = PT_QUERY_RUNNING;
        uint8_t gcid[CID_SIZE] = {};
        // With a gcid in hand the peer and CDN queries need not wait for the hub. Their result is
        // not passed on: a request that could not be sent shows only in its slot.
        if (task->gcid_known != 0 && held_shub_gcid(task, gcid)) {
            pt_start_query_phub_tracker_cdn(task, tcid, gcid, file_size, bonus);
            if (!cdn_task) {
                rc = ask_shub_by_cid(task, tcid, gcid, bonus);
                asked = true;
            }
        } else if (!cdn_task) {
            rc = ask_shub_by_cid(task, tcid, nullptr, bonus);
            asked = true;
        }
    } else if (!cdn_task) {
        task->shub_state = PT_QUERY_RUNNING;
        task->url_rewrite_step = 0;
        rc = ask_shub_by_url(task, url, ref_url, bonus);
        asked = true;
    }
    if (!asked)
        return SUCCESS;
    if (rc == RES_QUERY_ERR_NO_SERVER) {
        // No resource hub is configured: the task goes on with what it has,
        // as when the hub answers without a result.
        task->shub_state = PT_QUERY_STOPPED;
        return dm_shub_no_result(task->data_manager);
    }
    if (rc != SUCCESS) {
        // Put back from running, or the check at the top would turn every later start into a
        // no-op.
        task->shub_state = PT_QUERY_NOT_STARTED;
        return rc;
    }
    // Taken only once the request is out; pt_notify_res_query_shub measures the answer time from
    // it.
    task->query_timing.shub_start = asyn_frame_now_ms();
    return SUCCESS;
}

int32_t pt_start_query_phub_tracker_cdn(P2SP_TASK *task, const uint8_t *tcid, const uint8_t *gcid,
                                        uint64_t file_size, uint8_t bonus)
{
    if (task == nullptr || tcid == nullptr || gcid == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    if (task->is_lan_task != 0) {
        task->cdn_state = PT_QUERY_STOPPED;
        task->phub_state = PT_QUERY_STOPPED;
        task->tracker_state = PT_QUERY_STOPPED;
        task->partner_cdn_state = PT_QUERY_STOPPED;
        return SUCCESS;
    }
    void *context = context_of(task);
    if (task->is_cdn_task != 0) {
        const PT_RES_QUERY_CLIENT &c = client();
        // Pairs each manager's slot with its request and its answer handler, so that the three
        // follow the same rules in the loop below.
        const struct {
            uint32_t *slot;
            decltype(&res_query_cdn_manager) ask;
            res_query_cdn_handler handler;
        } managers[] = {
            {&task->cdn_state, c.cdn_manager, pt_notify_res_query_cdn},
            {&task->lumo_cdn_state, c.lumo_cdn_manager, pt_notify_res_query_lumo_cdn},
            {&task->lumo_p2s_cdn_state, c.lumo_p2s_cdn_manager, pt_notify_res_query_lumo_p2s_cdn},
        };
        for (const auto &manager : managers) {
            // A manager that has answered is not asked again, while one that failed or was stopped
            // is. The need for CDN resources is tested afresh for each manager.
            if (*manager.slot == PT_QUERY_RUNNING || *manager.slot == PT_QUERY_ANSWERED ||
                cm_is_need_more_cdn_res(task->connect_manager, -1) != 1)
                continue;
            *manager.slot = PT_QUERY_RUNNING;
            if (manager.ask(1, gcid, file_size, manager.handler, context) != SUCCESS)
                *manager.slot = PT_QUERY_NOT_STARTED;
        }
    }
    // Unlike the CDN managers, an answered peer hub is asked again: only a running query blocks
    // it, so later ticks can bring in more peers. The tracker below follows the same rule.
    if (task->phub_state != PT_QUERY_RUNNING) {
        task->phub_state = PT_QUERY_RUNNING;
        if (client().phub(context, pt_notify_res_query_phub, tcid, gcid, file_size, bonus, PT_PHUB_PEER_TYPE) ==
            SUCCESS)
            task->query_timing.phub_start = asyn_frame_now_ms();
        else
            task->phub_state = PT_QUERY_NOT_STARTED;
    }
    if (task->tracker_state != PT_QUERY_RUNNING) {
        task->tracker_state = PT_QUERY_RUNNING;
        // tracker_value comes from the tracker's last good answer and is handed back with the next
        // request.
        if (client().tracker(context, pt_notify_res_query_tracker, task->tracker_value, gcid, file_size,
                             static_cast<uint8_t>(PT_QUERY_WANTED_NUM), bonus, 0, 0) == SUCCESS)
            task->query_timing.tracker_start = asyn_frame_now_ms();
        else
            task->tracker_state = PT_QUERY_NOT_STARTED;
    }
    task->partner_cdn_state = PT_QUERY_STOPPED;
    return SUCCESS;
}

bool pt_is_query_running(const P2SP_TASK *task)
{
    if (task == nullptr)
        return false;
    for (uint32_t slot : {task->shub_state, task->phub_state, task->tracker_state, task->cdn_state,
                          task->lumo_cdn_state, task->lumo_p2s_cdn_state})
        if (slot == PT_QUERY_RUNNING)
            return true;
    // Between two hub attempts no slot is running, yet more sources may still come. With a maximum
    // of 3, a live timer and a count of 2 give true, and a count of 3 gives false; a stopped hub
    // slot gives false whatever the count.
    return task->shub_timer_id != 0 && task->shub_state != PT_QUERY_STOPPED &&
           task->shub_retry_count < shub_retry_max();
}

int32_t pt_stop_query(P2SP_TASK *task)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    const struct {
        uint32_t *slot;
        int32_t kind;
    } slots[] = {
        {&task->shub_state, RES_QUERY_KIND_SHUB},
        {&task->phub_state, RES_QUERY_KIND_PHUB},
        {&task->tracker_state, RES_QUERY_KIND_TRACKER},
        {&task->cdn_state, RES_QUERY_KIND_CDN_MANAGER},
        {&task->lumo_cdn_state, RES_QUERY_KIND_LUMO_CDN_MANAGER},
        {&task->lumo_p2s_cdn_state, RES_QUERY_KIND_LUMO_P2S_CDN_MANAGER},
        {&task->partner_cdn_state, RES_QUERY_KIND_PARTNER_CDN},
    };
    for (const auto &entry : slots) {
        // Only running slots change, so answered and failed ones keep their outcome.
        if (*entry.slot != PT_QUERY_RUNNING)
            continue;
        client().cancel(context_of(task), entry.kind);
        *entry.slot = PT_QUERY_STOPPED;
    }
    // The timers go even when no query was running; otherwise a later tick could send a new
    // request after the stop.
    pt_query_stop_timer(&task->shub_timer_id);
    pt_query_stop_timer(&task->peer_timer_id);
    return SUCCESS;
}

// ---- Answers ----

void pt_update_answer_timing(PT_ANSWER_TIMING *timing, uint32_t start_ms, uint32_t answer_ms, int32_t failed)
{
    if (timing == nullptr)
        return;
    // Unsigned subtraction survives a wrap of the millisecond clock: a start at 0xFFFFFFF0 and an
    // answer at 0x10 give 32 ms. A negative difference counts as 0.
    const auto signed_elapsed = static_cast<int32_t>(answer_ms - start_ms);
    const uint32_t elapsed = signed_elapsed > 0 ? static_cast<uint32_t>(signed_elapsed) : 0;
    timing->longest = std::max(timing->longest, elapsed);
    // Zero means that no time is recorded yet, so the first answer sets the value instead of
    // losing to it.
    if (timing->shortest == 0 || elapsed < timing->shortest)
        timing->shortest = elapsed;
    // Averaged in 64 bits: the product of average and count can pass 2^32.
    const uint64_t count = static_cast<uint64_t>(timing->answers) + timing->failures;
    // A running mean over answers and failures together, rounded down: an average of 100 over 3
    // earlier replies and a new time of 200 give (200 + 300) / 4 = 125. The counters must
    // therefore be raised after this line.
    timing->average = static_cast<uint32_t>((elapsed + static_cast<uint64_t>(timing->average) * count) / (count + 1));
    if (failed != 0)
        ++timing->failures;
    else
        ++timing->answers;
}

int32_t pt_notify_res_query_shub(void *context, int32_t result, int32_t no_result, uint64_t file_size,
                                 const uint8_t *tcid, const uint8_t *gcid, uint32_t hub_level, const uint8_t *bcids,
                                 uint32_t bcid_len, uint32_t block_size, const char *suffix)
{
    P2SP_TASK *task = task_of(context);
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    DATA_MANAGER *dm = task->data_manager;
    // The answer came too late to be used. The slot is closed and no timer is armed, so this
    // answer leads to no further request.
    if (!dm_running(task)) {
        task->shub_state = PT_QUERY_STOPPED;
        return SUCCESS;
    }
    // Refuses an answer nobody is waiting for, such as one after pt_stop_query, before it can
    // touch the timing or the task.
    if (task->shub_state != PT_QUERY_RUNNING)
        return -1;
    // An answer without a result still counts as answered here; only a nonzero result code counts
    // as a failure.
    pt_update_answer_timing(&task->query_timing.shub, task->query_timing.shub_start, asyn_frame_now_ms(), result != 0);

    if (result == 0) {
        task->shub_state = PT_QUERY_ANSWERED;
        if (no_result == 0)
            task->diag_flags |= PT_DIAG_SHUB_RESULT;
        // A result is usable only with a valid gcid. An answer that claims a result but lacks one
        // takes the no-result path, although its diagnostic bit is already set.
        const bool has_result = no_result == 0 && gcid != nullptr && mw_is_cid_valid(gcid) == 1;
        if (!has_result) {
            // Only a task without a known tcid tries other spellings of its URL. Each empty answer
            // moves the chain on by one rewrite, until the step passes 3 or no conversion yields
            // text.
            if (task->tcid_known == 0 && task->url_rewrite_step <= 3) {
                std::string url;
                std::string ref_url;
                if (!origin_url(task, &url, &ref_url))
                    return fail_task(task, EG_ERR_NO_QUERY_KEY);
                char rewritten[PT_URL_BUFFER_SIZE];
                if (pt_convert_url_format(&task->url_rewrite_step, url.c_str(), rewritten, sizeof(rewritten)) ==
                    SUCCESS) {
                    // The slot runs again and the function returns without arming the timer: the
                    // answer to the rewritten URL comes back through this same function.
                    task->shub_state = PT_QUERY_RUNNING;
                    const int32_t rc = ask_shub_by_url(task, rewritten, ref_url, bonus_number());
                    return rc != SUCCESS ? fail_task(task, rc) : SUCCESS;
                }
            }
            task->shub_state = PT_QUERY_FAILED;
            const int32_t rc = dm_shub_no_result(dm);
            if (rc != SUCCESS)
                return fail_task(task, rc);
        } else {
            const uint64_t known = dm_get_file_size(dm);
            // A size of 0 means unknown and accepts the hub's. With 1000 bytes held and 1200
            // reported, the answer describes another file, so none of its ids are taken over and
            // the data manager is told that there was no result.
            if (known != 0 && known != file_size) {
                task->shub_state = PT_QUERY_FAILED;
                const int32_t rc = dm_shub_no_result(dm);
                return rc != SUCCESS ? fail_task(task, rc) : SUCCESS;
            }
            task->shub_answered = 1;
            // size_applied lets the hub's size act only once per task, and a size the task already
            // has is kept.
            if (file_size != 0 && task->size_applied == 0) {
                task->size_applied = 1;
                if (task->file_size == 0)
                    task->file_size = file_size;
                if (file_size > PT_ORIGIN_MODE_SIZE_LIMIT) {
                    // Held as querying so that leaving origin mode starts no
                    // second resource-hub query.
                    task->shub_state = PT_QUERY_RUNNING;
                    pt_set_origin_mode(task, 0);
                    task->shub_state = PT_QUERY_ANSWERED;
                }
            }
            task->hub_level = hub_level;
            task->report_hub_level = hub_level;
            if (suffix != nullptr && suffix[0] != '\0') {
                const int32_t rc = dm_set_file_suffix(dm, suffix);
                if (rc != SUCCESS)
                    return fail_task(task, rc);
            }
            task->diag_flags |= PT_DIAG_SHUB_USED;
            // While the data manager may use only the origin, the hub's ids and block hashes are
            // not stored; the peer queries below can still use the gcid from the answer itself.
            if (dm_only_use_origin(dm) == 0) {
                // Ids already known are not replaced by the hub's. The flag is raised before the
                // call, so a failure, which ends the task, leaves it set.
                if (task->tcid_known == 0 && tcid != nullptr) {
                    task->tcid_known = 1;
                    const int32_t rc = dm_set_cid(dm, tcid);
                    if (rc != SUCCESS)
                        return fail_task(task, rc);
                }
                if (task->gcid_known == 0) {
                    task->gcid_known = 1;
                    const int32_t rc = dm_set_gcid(dm, gcid);
                    if (rc != SUCCESS)
                        return fail_task(task, rc);
                }
                // The length is in bytes and is passed on as a number of whole hashes: if CID_SIZE
                // were 20, 410 bytes would give 20 hashes and the last 10 bytes would be ignored.
                // Hashes the data manager already holds as valid stay.
                if (bcids != nullptr && bcid_len >= CID_SIZE && dm_bcid_is_valid(dm) != 1) {
                    const int32_t rc =
                        dm_set_hub_return_info(dm, hub_level, bcids, bcid_len / CID_SIZE, block_size, file_size);
                    if (rc != SUCCESS)
                        return fail_task(task, rc);
                }
            }
            // The peer queries need the tcid: the answer's, else the one held.
            uint8_t held[CID_SIZE] = {};
            const uint8_t *peer_tcid = tcid != nullptr ? tcid : (held_tcid(task, held) ? held : nullptr);
            if (peer_tcid != nullptr && wants_more_resources() &&
                cm_is_need_more_peer_res(task->connect_manager, -1) == 1)
                pt_start_query_phub_tracker_cdn(task, peer_tcid, gcid, file_size, bonus_number());
            cm_create_pipes(task->connect_manager);
        }
    } else {
        task->shub_state = PT_QUERY_FAILED;
        // The client gave up after its retries: the data manager stops
        // waiting for the hub (it holds back a file size below one data unit
        // until the hub has answered, so a small file would never finish).
        const int32_t rc = dm_shub_no_result(dm);
        if (rc != SUCCESS)
            return fail_task(task, rc);
    }
    // Reached after a usable result, a final no-result and a failure alike, so the hub is asked
    // again later in all three cases if the task still needs servers.
    const int32_t rc = ensure_timer(task, &task->shub_timer_id, pt_handle_query_shub_timeout);
    return rc != SUCCESS ? fail_task(task, rc) : SUCCESS;
}

namespace {

// The peer hub's and the tracker's answers differ only in their slot, flags
// and diagnostic bit.
int32_t peer_answer(P2SP_TASK *task, uint32_t *slot, PT_ANSWER_TIMING *timing, uint32_t start_ms,
                    uint32_t *answered, uint32_t diag_bit, int32_t result, uint8_t answer_result)
{
    if (!dm_running(task)) {
        *slot = PT_QUERY_STOPPED;
        return SUCCESS;
    }
    // Two levels can fail: the exchange itself (result) and the verdict inside the answer
    // (answer_result). Either one makes the query failed.
    const bool failed = result != 0 || answer_result != 0;
    pt_update_answer_timing(timing, start_ms, asyn_frame_now_ms(), failed ? 1 : 0);
    if (failed) {
        *slot = PT_QUERY_FAILED;
    } else {
        *answered = 1;
        task->diag_flags |= diag_bit;
        *slot = PT_QUERY_ANSWERED;
        cm_create_pipes(task->connect_manager);
    }
    // Armed after a failure too, since the next tick is what repeats the query.
    return start_peer_timer(task);
}

bool is_dotted_ipv4(const char *text, uint32_t *ip)
{
    in_addr address{};
    if (text == nullptr || inet_pton(AF_INET, text, &address) != 1)
        return false;
    *ip = address.s_addr;  // network order
    return true;
}

// The part every CDN answer shares: status, failure and end. *entry is set
// when the call carries an entry for the caller to add.
int32_t cdn_answer(P2SP_TASK *task, uint32_t *slot, int32_t error, uint8_t failed, int32_t end, bool *entry)
{
    *entry = false;
    if (!dm_running(task)) {
        *slot = PT_QUERY_STOPPED;
        return SUCCESS;
    }
    if (error != 0 || failed != 0) {
        *slot = PT_QUERY_FAILED;
        return start_peer_timer(task);
    }
    // A manager delivers its entries one call at a time with end at 0, and the slot stays running
    // meanwhile. Only the closing call marks it answered and creates the pipes, once for all
    // entries.
    if (end == 0) {
        *entry = true;
        return SUCCESS;
    }
    *slot = PT_QUERY_ANSWERED;
    cm_create_pipes(task->connect_manager);
    return start_peer_timer(task);
}

// A service CDN URL as a CDN server resource of the whole task. The signed
// URL is built with a closing line feed, which is not part of the address;
// any other control byte would end up inside a request line, so such a URL
// is refused.
int32_t add_cdn_url(P2SP_TASK *task, const char *url, uint32_t url_len)
{
    if (url == nullptr || url_len == 0 || url_len >= PT_URL_BUFFER_SIZE)
        return MW_ERR_INVALID_ARGUMENT;
    // Only the length shrinks and the text is left as it is, so everything after this must go by
    // url_len and not look for a terminator.
    if (url[url_len - 1] == '\n')
        --url_len;
    // The length is tested again because a URL that was just a line feed is now empty.
    if (url_len == 0 || pt_is_clean_text(url, url_len) == 0)
        return MW_ERR_INVALID_ARGUMENT;
    return cm_add_cdn_server_resource(task->connect_manager, -1, url, url_len, "", 0);
}

// The slot is given as a member pointer so that the callers can name it before the context has
// been checked for null.
int32_t lumo_cdn_answer(void *context, uint32_t P2SP_TASK::*slot, int32_t error, uint8_t failed, int32_t end,
                        const char *url, uint32_t url_len)
{
    P2SP_TASK *task = task_of(context);
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    bool entry = false;
    const int32_t rc = cdn_answer(task, &(task->*slot), error, failed, end, &entry);
    if (!entry)
        return rc;
    return add_cdn_url(task, url, url_len);
}

}  // namespace

int32_t pt_notify_res_query_phub(void *context, int32_t result, uint8_t answer_result, uint32_t)
{
    P2SP_TASK *task = task_of(context);
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    return peer_answer(task, &task->phub_state, &task->query_timing.phub, task->query_timing.phub_start,
                       &task->phub_answered, PT_DIAG_PHUB_ANSWERED, result, answer_result);
}

int32_t pt_notify_res_query_tracker(void *context, int32_t result, uint8_t answer_result, uint32_t,
                                    uint32_t tracker_value)
{
    P2SP_TASK *task = task_of(context);
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    // Stored only from a good answer, so after a failed one the next request still carries the
    // last value that worked.
    if (dm_running(task) && result == 0 && answer_result == 0)
        task->tracker_value = tracker_value;
    return peer_answer(task, &task->tracker_state, &task->query_timing.tracker, task->query_timing.tracker_start,
                       &task->tracker_answered, PT_DIAG_TRACKER_ANSWERED, result, answer_result);
}

int32_t pt_notify_res_query_cdn(int32_t error, void *context, uint8_t failed, int32_t end, const char *text,
                                uint32_t port)
{
    P2SP_TASK *task = task_of(context);
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    bool entry = false;
    const int32_t rc = cdn_answer(task, &task->cdn_state, error, failed, end, &entry);
    if (!entry)
        return rc;
    uint32_t ip = 0;
    // The port is checked before it is narrowed to 16 bits: 65616 would otherwise turn into port
    // 80.
    if (!is_dotted_ipv4(text, &ip) || port > 0xFFFF)
        return MW_ERR_INVALID_ARGUMENT;
    uint8_t gcid[CID_SIZE] = {};
    // A CDN peer is added under the file's gcid. Without one the entry is dropped, which is not
    // reported as an error.
    if (task->gcid_known == 0 || !held_shub_gcid(task, gcid))
        return SUCCESS;
    return cm_add_cdn_peer_resource(task->connect_manager, -1, nullptr, gcid, dm_get_file_size(task->data_manager), 0,
                                    ip, static_cast<uint16_t>(port), 0, 0, CM_PEER_FROM_CDN_QUERY);
}

int32_t pt_notify_res_query_lumo_cdn(int32_t error, void *context, uint8_t failed, int32_t end, const char *url,
                                     uint32_t url_len)
{
    return lumo_cdn_answer(context, &P2SP_TASK::lumo_cdn_state, error, failed, end, url, url_len);
}

int32_t pt_notify_res_query_lumo_p2s_cdn(int32_t error, void *context, uint8_t failed, int32_t end,
                                         const char *url, uint32_t url_len)
{
    return lumo_cdn_answer(context, &P2SP_TASK::lumo_p2s_cdn_state, error, failed, end, url, url_len);
}

// ---- Timers ----

int32_t pt_handle_query_shub_timeout(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t msgid)
{
    P2SP_TASK *task = ticking_task(info, result, msgid, true);
    if (task == nullptr)
        return SUCCESS;
    const uint32_t retry_max = shub_retry_max();
    // Done on every tick, whether or not a request follows. It comes before the slot test because
    // leaving origin mode can itself start a hub query, which the test then sees as running.
    pt_set_origin_mode(task, 0);
    // A tick that fails one of these tests uses up no retry; the timer runs on and looks again
    // next time.
    if (task->shub_state != PT_QUERY_RUNNING && task->shub_retry_count < retry_max &&
        task->state == EG_TASK_STATE_RUNNING && wants_more_resources() &&
        cm_is_need_more_server_res(task->connect_manager, -1) == 1) {
        const uint8_t bonus = bonus_number();
        uint8_t tcid[CID_SIZE] = {};
        int32_t rc;
        // The key is chosen anew on each retry, so a task that began with its URL switches to the
        // tcid once it holds one.
        if (held_tcid(task, tcid)) {
            uint8_t gcid[CID_SIZE] = {};
            rc = ask_shub_by_cid(task, tcid, held_shub_gcid(task, gcid) ? gcid : nullptr, bonus);
        } else {
            std::string url;
            std::string ref_url;
            if (!origin_url(task, &url, &ref_url))
                return fail_task(task, EG_ERR_NO_QUERY_KEY);
            // A fresh round of rewrites for this URL; the retry count stays,
            // so the timer asks the hub at most retry_max times.
            task->url_rewrite_step = 0;
            rc = ask_shub_by_url(task, url, ref_url, bonus);
        }
        if (rc == RES_QUERY_ERR_NO_SERVER) {
            // A stopped slot together with a cleared timer makes pt_is_query_running stop counting
            // on the hub.
            task->shub_state = PT_QUERY_STOPPED;
            pt_query_stop_timer(&task->shub_timer_id);
            return SUCCESS;
        }
        if (rc != SUCCESS)
            return fail_task(task, rc);
        task->query_timing.shub_start = asyn_frame_now_ms();
        task->shub_state = PT_QUERY_RUNNING;
        ++task->shub_retry_count;
    }
    // Tested after the count was raised: with a maximum of 3, the tick that sends the third
    // request also stops the timer. The answer to it arms the timer once more, and the next tick
    // only stops it again.
    if (task->shub_retry_count >= retry_max)
        pt_query_stop_timer(&task->shub_timer_id);
    return SUCCESS;
}

int32_t pt_handle_query_peer_timeout(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t msgid)
{
    P2SP_TASK *task = ticking_task(info, result, msgid, false);
    if (task == nullptr)
        return SUCCESS;
    // Returning early keeps the timer alive, so the peers are asked as soon as both ids are known
    // and the need is there.
    if (task->state != EG_TASK_STATE_RUNNING || !wants_more_resources() ||
        cm_is_need_more_peer_res(task->connect_manager, -1) != 1 || task->tcid_known == 0 || task->gcid_known == 0)
        return SUCCESS;
    uint8_t tcid[CID_SIZE] = {};
    uint8_t gcid[CID_SIZE] = {};
    if (!held_tcid(task, tcid) || !held_shub_gcid(task, gcid))
        return SUCCESS;
    return pt_start_query_phub_tracker_cdn(task, tcid, gcid, dm_get_file_size(task->data_manager), bonus_number());
}

// ---- URL rewrite ----

int32_t pt_convert_url_format(uint32_t *step, const char *url, char *out, uint32_t size)
{
    // out must have the size of the local decode buffer, because the decoded text is copied into
    // it without a further length check.
    if (step == nullptr || url == nullptr || out == nullptr || size < PT_URL_BUFFER_SIZE)
        return EG_ERR_INVALID_INTERNAL_ARG;
    // Step 4 is what the last conversion leaves behind, so a call after it finds the chain used
    // up.
    if (*step >= 4) {
        std::memset(out, 0, size);
        *step = PT_URL_STEP_DONE;
        return -1;
    }
    char decoded[PT_URL_BUFFER_SIZE] = {};
    const int32_t escapes = url_object_to_noauth_decode_string(url, decoded, sizeof(decoded));
    // The step is left unchanged here, unlike at the end of the chain.
    if (escapes < 0)
        return EG_ERR_URL_NOT_REWRITABLE;
    uint32_t first = 0;
    switch (*step) {
    case 0:
        // When escapes were decoded, the plain decoded text is the first rewrite. Without any it
        // would bring nothing new, so step 0 goes straight on to the conversions.
        if (escapes > 0) {
            // Clearing the buffer also supplies the terminator, which the copy below leaves out.
            std::memset(out, 0, size);
            std::memcpy(out, decoded, std::strlen(decoded));
            *step = 1;
            return SUCCESS;
        }
        [[fallthrough]];
    case 1:
        // The guess picks where the chain starts: UTF-8 text skips to index 2, is converted to GBK
        // and leaves step 4, so it gets a single conversion, while GBK text starts at 0 and can go
        // through all three.
        switch (mw_conjecture_code_page(decoded)) {
        case MW_CODE_PAGE_GBK: first = 0; break;
        case MW_CODE_PAGE_BIG5: first = 1; break;
        case MW_CODE_PAGE_UTF8: first = 2; break;
        default:
            std::memset(out, 0, size);
            *step = PT_URL_STEP_DONE;
            return -1;
        }
        break;
    // Later steps resume by position and do not repeat the guess: after the GBK conversion comes
    // Big5, and after Big5 the conversion to GBK. Each one starts from the decoded original URL,
    // not from the previous rewrite.
    case 2: first = 1; break;
    default: first = 2; break;  // step 3
    }
    return convert_from(first, decoded, step, out, size);
}
