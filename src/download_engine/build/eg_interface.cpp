/*
 * Forms the caller's side of the engine: public calls check their arguments on the calling thread,
 * pack them into a parameter block and post the block to the engine thread. The handler there does
 * the work and signals its result into the block, which wakes the waiting caller. A few settings
 * are posted without waiting, and eg_get_task_info and eg_remove_tmp_file do not post at all. Most
 * calls first pass gate(), which needs a finished eg_init and no critical error. eg_init and
 * eg_uninit exclude each other through one lock and alone change the state that gate() reads.
 */
#include "download_engine/build/eg_interface.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/critical_error.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/os_init.h"
#include "common/common/url.h"
#include "common/interface/device_info.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_socket.h"
#include "common/interface/os_task.h"
#include "download_engine/build/eg_engine.h"
#include "download_engine/build/tm_post.h"
#include "download_engine/http_data_pipe/http_protocol.h"
#include "download_engine/http_data_pipe/mini_http.h"
#include "download_engine/http_server/lan_search.h"
#include "download_engine/multi_cast/multicast_client.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/proxy_http_server/proxy_http_server.h"
#include "download_engine/reporter/reporter.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "download_engine/task_manager/task_manager.h"
#include "download_engine/vod_data_manager/vod_data_manager_seam.h"

namespace {

constexpr uint32_t kLogConfPathSize = 255;
// Enough for the longest number written into it: an unsigned 64-bit value has at most 20 digits,
// plus the terminating zero.
constexpr uint32_t kNumberTextSize = 32;
constexpr uint32_t kRemoveThreadStack = 128 * 1024;
constexpr uint32_t kRemovePathMax = 1023;
// One slot for each task the engine may hold, as eg_set_max_tasks refuses any number above
// EG_MAX_TASKS.
constexpr uint32_t kClearTaskIds = EG_MAX_TASKS;
// How long eg_uninit lets deleted tasks close their work files (500 x 10 ms).
constexpr uint32_t kCloseWaitChecks = 500;
// With 500 checks the sleeps add up to 5 seconds at most; the posts between them come on top.
constexpr uint32_t kCloseWaitMs = 10;

// 1 while the engine is initialised.
std::atomic<uint8_t> g_already_init{0};
// 1 when eg_init started the runtime itself.
std::atomic<uint8_t> g_os_init_by_eg{0};
// The runtime's log configuration; nothing sets it, so eg_init uses "log.conf".
char g_log_conf_file_path[kLogConfPathSize] = {};
// eg_init and eg_uninit run one at a time.
std::mutex g_init_lock;

// Refuses a call before eg_init has succeeded or once a critical error is recorded. It takes no
// lock and shows only the moment of the check, so callers still pass on the result of the post
// that follows. A recorded error is returned through tm_map_error, not as its raw code.
int32_t gate()
{
    if (g_already_init.load() != 1)
        return EG_ERR_NOT_INIT;
    const int32_t critical = get_critical_error();
    return critical != SUCCESS ? tm_map_error(critical) : SUCCESS;
}

// Both conditions are needed: g_already_init stays 1 until eg_uninit even when the engine thread
// has ended on its own, and only the frame's state shows that.
bool engine_running() { return g_already_init.load() == 1 && is_asyn_frame_running() == 1; }

// Para must have its TM_PARA_BLOCK as its first member, named head: the handler receives the
// address of head and casts it back to the whole block. Blocks may sit on the caller's stack,
// since the caller waits here for the handler's answer.
template <typename Para>
int32_t post_wait(ASYN_FRAME_FUNC handler, Para *para)
{
    return tm_post_function(handler, &para->head);
}

// Ends the caller's wait with the result. The frame gets 0 in any case, so a failed operation is
// reported to the waiting caller alone. The block must not be touched after the signal, because
// the caller may have returned already and its stack block be gone.
int32_t eg_interface_answer(void *block, int32_t result)
{
    tm_signal_para_block(static_cast<TM_PARA_BLOCK *>(block), result);
    return 0;
}

// A text of len bytes, not longer than its own text.
std::string bounded(const char *text, uint32_t len) { return std::string(text, strnlen(text, len)); }

// Percent-decodes a URL or referrer into out (EG_URL_MAX bytes); refuses
// texts that would carry control bytes into a request.
int32_t decode_url(const char *text, uint32_t len, char *out, uint32_t *out_len)
{
    // The copy ends at len or at the first zero, whichever comes first, and is always terminated,
    // so the caller's text need not be: "abcdef" with length 3 is decoded as "abc".
    const std::string source = bounded(text, len);
    if (url_object_decode(source.c_str(), out, EG_URL_MAX) < 0)
        return EG_ERR_INVALID_URL;
    *out_len = static_cast<uint32_t>(strnlen(out, EG_URL_MAX));
    // This test must follow the decoding: "%0D%0A" is harmless text before it and becomes a real
    // line break only through it.
    if (pt_is_clean_text(out, *out_len) == 0)
        return EG_ERR_INVALID_URL;
    return SUCCESS;
}

// The longest accepted length is EG_PATH_MAX - 1, which leaves room for a terminating zero. Only
// the form is checked here, not whether the folder exists.
int32_t check_path(const char *path, uint32_t path_len)
{
    if (path == nullptr || path_len == 0 || path_len >= EG_PATH_MAX || path[0] == '\0')
        return EG_ERR_INVALID_PATH;
    return SUCCESS;
}

// Shared by new and continued URL tasks; handler and continue_task make the difference. All plain
// checks come before the block is allocated. The block holds decoded copies of the URL and the
// referrer but only pointers to the cookie, the path, the name and task_id, so the caller's memory
// must stay valid until the call returns.
int32_t eg_interface_create_by_url(ASYN_FRAME_FUNC handler, bool continue_task, const char *url, uint32_t url_len,
                      const char *ref_url, uint32_t ref_len, const char *cookie, uint32_t cookie_len,
                      const char *path, uint32_t path_len, const char *file_name, uint32_t file_name_len,
                      uint32_t *task_id)
{
    int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    // The limit applies to the text as given, before decoding. A URL that would fit only after its
    // escapes shrink from three bytes to one is still refused.
    if (url == nullptr || url_len == 0 || url_len >= EG_URL_MAX || url[0] == '\0')
        return EG_ERR_INVALID_URL;
    // Tested even when ref_url is null, so a caller without a referrer should pass length 0.
    if (ref_len >= EG_URL_MAX)
        return EG_ERR_INVALID_ARGUMENT;
    if ((rc = check_path(path, path_len)) != SUCCESS)
        return rc;
    const uint32_t name_text_len = file_name != nullptr ? static_cast<uint32_t>(strnlen(file_name, EG_FILE_NAME_MAX)) : 0;
    // The stated length must be the real one: "a.bin" passes with 5 and is refused with 4 or 6. A
    // null name counts as length 0, so for a new task null with 0 is accepted.
    if (file_name_len >= EG_FILE_NAME_MAX || file_name_len != name_text_len)
        return EG_ERR_INVALID_FILE_NAME;
    // A new task may leave the name open, but a continued one must say which file it goes on with.
    if (continue_task && (file_name == nullptr || file_name_len == 0))
        return EG_ERR_INVALID_FILE_NAME;
    if (task_id == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    // With length 0 the pointer is ignored. The cookie is checked as it stands, since unlike the
    // URL it is not decoded.
    if (cookie_len != 0 && (cookie == nullptr || pt_is_clean_text(cookie, cookie_len) == 0))
        return EG_ERR_INVALID_ARGUMENT;

    // The block contains two buffers of EG_URL_MAX bytes, so it is put on the heap instead of the
    // caller's stack. The unique_ptr frees it on the early returns below as well as after the
    // wait.
    auto para = std::make_unique<TM_PARA_CREATE_BY_URL>();
    if ((rc = decode_url(url, url_len, para->url, &para->url_len)) != SUCCESS)
        return rc;
    // A null or empty referrer is simply left out, but one that is given and cannot be decoded
    // cleanly fails the whole call with EG_ERR_INVALID_URL.
    if (ref_url != nullptr && ref_len != 0 &&
        (rc = decode_url(ref_url, ref_len, para->ref_url, &para->ref_len)) != SUCCESS)
        return rc;
    para->cookie = cookie_len != 0 ? cookie : nullptr;
    para->cookie_len = cookie_len;
    para->path = path;
    para->path_len = path_len;
    // The handler always gets a valid pointer; a missing name arrives as an empty text with length
    // 0.
    para->file_name = file_name != nullptr ? file_name : "";
    para->file_name_len = file_name_len;
    para->task_id = task_id;
    return post_wait(handler, para.get());
}

// The checks shared by the new and continued tcid tasks, each fault with its own code. Unlike the
// URL calls, a name is required here, and its stated length is not compared with the text. When
// several arguments are bad, the first test that fails decides the code.
int32_t check_tcid_name_path(const uint8_t *tcid, const char *file_name, uint32_t name_len, const char *path,
                             uint32_t path_len, uint32_t *task_id)
{
    if (tcid == nullptr)
        return EG_ERR_INVALID_TCID;
    const int32_t rc = check_path(path, path_len);
    if (rc != SUCCESS)
        return rc;
    if (file_name == nullptr || name_len == 0 || name_len >= EG_FILE_NAME_MAX || file_name[0] == '\0')
        return EG_ERR_INVALID_FILE_NAME;
    return task_id == nullptr ? EG_ERR_INVALID_ARGUMENT : SUCCESS;
}

// Carries the arguments of all three tcid calls in one block type. A call that does not ask its
// caller for a size or a gcid passes 0 or null in its place. The caller's pointers are not copied
// here and must stay valid until the wait ends.
int32_t post_tcid_create(ASYN_FRAME_FUNC handler, const uint8_t *tcid, uint64_t file_size, const uint8_t *gcid,
                         const char *file_name, uint32_t name_len, const char *path, uint32_t path_len,
                         uint32_t *task_id)
{
    TM_PARA_CREATE_BY_TCID para{};
    para.tcid = tcid;
    para.file_size = file_size;
    para.gcid = gcid;
    para.file_name = file_name;
    para.file_name_len = name_len;
    para.path = path;
    para.path_len = path_len;
    para.task_id = task_id;
    return post_wait(handler, &para);
}

// A call on one task: gate (unless skipped), id check, wait.
int32_t task_call(ASYN_FRAME_FUNC handler, uint32_t task_id, uint32_t value = 0, bool gated = true)
{
    // eg_stop_task and eg_delete_task skip the gate, so eg_clear_tasks can still use them during
    // eg_uninit when a critical error is recorded. The result of the post then tells whether the
    // engine could be reached.
    if (gated) {
        const int32_t rc = gate();
        if (rc != SUCCESS)
            return rc;
    }
    // 0 is no task id; eg_clear_tasks relies on the same rule when it takes a 0 in its list as an
    // empty slot.
    if (task_id == 0)
        return EG_ERR_INVALID_TASK_ID;
    TM_PARA_TASK para{};
    para.task_id = task_id;
    para.value = value;
    return post_wait(handler, &para);
}

// Posts and returns at once. SUCCESS therefore means only that the message was accepted, and what
// the handler makes of the values is not reported.
int32_t post_unblock(ASYN_FRAME_FUNC handler, uint32_t value1, uint32_t value2)
{
    // The block cannot live on the stack as in the waiting calls, because this function may have
    // returned before the handler reads it.
    TM_PARA_VALUE *para = tm_new_unblock_para();
    if (para == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    para->value1 = value1;
    para->value2 = value2;
    return tm_post_function_unblock(handler, para);
}

// A VOD query: the answer comes back in the block's output word.
int32_t vod_query(ASYN_FRAME_FUNC handler, uint32_t task_id, uint32_t arg, uint64_t *output)
{
    TM_PARA_VOD_QUERY para{};
    para.task_id = task_id;
    para.arg = arg;
    const int32_t rc = post_wait(handler, &para);
    // On failure *output keeps its old value. Callers that want no answer, such as eg_stop_vod,
    // pass null.
    if (rc == SUCCESS && output != nullptr)
        *output = para.output;
    return rc;
}

// The result is a truth value and no error code: 1 means acceptable, 0 means refuse. Length 0 is
// acceptable whatever the pointer is, while a null pointer with a length is not.
int32_t clean_or_absent(const char *text, uint32_t len)
{
    return len == 0 || (text != nullptr && pt_is_clean_text(text, len) == 1);
}

// Run on the calling thread before anything is posted. The URL is tested as it stands and is not
// decoded, unlike the URL of a download task. A callback and a place for the request id are
// mandatory.
int32_t check_http_request(const MINI_HTTP_REQUEST *request, const uint32_t *request_id)
{
    // These tests must come first, since the ones below read through request and its URL.
    if (request == nullptr || request->url == nullptr || request->url_len == 0 || request->callback == nullptr ||
        request_id == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    // The address, referrer and cookie go into request lines; the extra
    // header text must be whole header lines.
    if (pt_is_clean_text(request->url, request->url_len) == 0 || !clean_or_absent(request->ref_url, request->ref_len) ||
        !clean_or_absent(request->cookie, request->cookie_len) ||
        !http_header_lines_are_safe(request->extra_header, request->extra_header_len))
        return EG_ERR_INVALID_ARGUMENT;
    return SUCCESS;
}

// ---- Handlers of work done by other modules ----

}  // namespace

// The handler of eg_clear_host_ip: the socket proxy's host table is emptied.
int32_t dns_clear_domain_handle(void *block) { return eg_interface_answer(block, dns_clear_domain_map()); }

namespace {

// Like the other wrappers here, this runs on the engine thread: it unpacks the block, calls the
// module and answers. number1 is the product and number2 the partner, as eg_reporter_set_version
// fills them in.
int32_t reporter_set_version_wrap(void *block)
{
    auto *para = static_cast<TM_PARA_TEXT *>(block);
    return eg_interface_answer(block, reporter_set_version_handle(para->text, para->number1, para->number2));
}

int32_t reporter_new_install_wrap(void *block)
{
    return eg_interface_answer(block, reporter_new_install(static_cast<TM_PARA_TEXT *>(block)->number1));
}

// TM_PARA_SERVICE carries its parameters as an untyped pointer, so the type in this cast must
// match what the posting call stored, here eg_start_search_server. The compiler cannot check the
// pair; change both together.
int32_t start_search_wrap(void *block)
{
    auto *para = static_cast<TM_PARA_SERVICE *>(block);
    return eg_interface_answer(block, http_server_start_search_server(static_cast<const SEARCH_SERVER_PARA *>(para->para)));
}

int32_t stop_search_wrap(void *block) { return eg_interface_answer(block, http_server_stop_search_server()); }
int32_t restart_search_wrap(void *block) { return eg_interface_answer(block, http_server_restart_search_server()); }

// handle_out is the caller's own MULTICAST_CLIENT ** in disguise, turned back here. The module
// thus gets the address of the caller's variable, which stays valid because the caller is waiting.
int32_t multicast_start_wrap(void *block)
{
    auto *para = static_cast<TM_PARA_SERVICE *>(block);
    return eg_interface_answer(block, multicast_client_start(static_cast<const MULTICAST_CLIENT_PARA *>(para->para),
                                                reinterpret_cast<MULTICAST_CLIENT **>(para->handle_out)));
}

int32_t multicast_stop_wrap(void *block)
{
    auto *para = static_cast<TM_PARA_SERVICE *>(block);
    return eg_interface_answer(block, multicast_client_stop(static_cast<MULTICAST_CLIENT *>(para->handle)));
}

int32_t proxy_start_wrap(void *block)
{
    auto *para = static_cast<TM_PARA_SERVICE *>(block);
    return eg_interface_answer(block, proxy_http_server_start(static_cast<const PROXY_HTTP_SERVER_PARA *>(para->para),
                                                 reinterpret_cast<PROXY_HTTP_SERVER **>(para->handle_out)));
}

int32_t proxy_stop_wrap(void *block)
{
    auto *para = static_cast<TM_PARA_SERVICE *>(block);
    return eg_interface_answer(block, proxy_http_server_stop(static_cast<PROXY_HTTP_SERVER *>(para->handle)));
}

// number has no fixed meaning in this block: here it is the size of buffer, in proxy_send_wrap and
// proxy_close_wrap it is the session.
int32_t proxy_get_url_wrap(void *block)
{
    auto *para = static_cast<TM_PARA_SERVICE *>(block);
    return eg_interface_answer(block, proxy_http_server_get_url(static_cast<PROXY_HTTP_SERVER *>(para->handle), para->buffer,
                                                   para->number));
}

int32_t proxy_send_wrap(void *block)
{
    auto *para = static_cast<TM_PARA_SERVICE *>(block);
    return eg_interface_answer(block, proxy_http_server_send_data(para->number, para->data, para->length));
}

int32_t proxy_close_wrap(void *block)
{
    return eg_interface_answer(block, proxy_http_server_session_close(static_cast<TM_PARA_SERVICE *>(block)->number));
}

// A gated wait for the LAN search, multicast and proxy-server calls. A
// posting failure is returned as it is (it is not read as success).
int32_t service_call(ASYN_FRAME_FUNC handler, TM_PARA_SERVICE *para)
{
    // Arguments are not examined on this path; the module functions receive them as the caller
    // gave them.
    const int32_t rc = gate();
    return rc != SUCCESS ? rc : post_wait(handler, para);
}

// Takes ownership of the string and frees it at the end. Runs beside the engine thread, and no
// result gets back to the caller of eg_remove_tmp_file.
void *remove_tmp_file_thread(void *arg)
{
    // Nobody keeps a handle to join this thread with, so it detaches itself and its resources are
    // released when it ends.
    mw_pthread_detach();
    auto *path = static_cast<std::string *>(arg);
    // The plain file is tried first, and the work files only if that fails. For "/d/a.bin" these
    // are "/d/a.bin.gd" and "/d/a.bin.gd.cfg"; a failure to delete them is ignored.
    if (mw_delete_file(path->c_str()) != SUCCESS) {
        mw_delete_file((*path + ".gd").c_str());
        mw_delete_file((*path + ".gd.cfg").c_str());
    }
    delete path;
    return nullptr;
}

// Stops and deletes every task and lets their work files close (saving
// their progress) while the modules still run, then logs out and closes
// every mini HTTP request.
void eg_clear_tasks()
{
    // Zeroed so that slots which are not filled read as "no task". If the list cannot be fetched
    // because the post fails, the loop below finds nothing to do.
    uint32_t ids[kClearTaskIds] = {};
    uint32_t count = kClearTaskIds;
    eg_get_all_task_id(&count, ids);
    // Walks the whole array and not just count entries, relying on the zeros, and goes from the
    // last slot to the first.
    for (uint32_t i = kClearTaskIds; i-- > 0;) {
        if (ids[i] == 0)
            continue;
        // The results are ignored on purpose of the shutdown: one task that cannot be stopped must
        // not keep the others from being deleted.
        eg_stop_task(ids[i]);
        eg_delete_task(ids[i]);
    }
    for (uint32_t i = 0; i < kCloseWaitChecks; ++i) {
        // Each round posts a new block, as the previous one has already been signalled.
        TM_PARA_VALUE closing{};
        // Leaves early when no task is closing any more, and also when the post fails, since
        // waiting cannot help if the engine thread does not answer. When all the checks are used
        // up, the shutdown goes on regardless.
        if (tm_post_function(tm_get_closing_task_num, &closing.head) != SUCCESS || closing.value1 == 0)
            break;
        mw_sleep(kCloseWaitMs);
    }
    TM_PARA_BLOCK logout{};
    tm_post_function(tm_logout, &logout);
    TM_PARA_BLOCK http_clear{};
    tm_post_function(tm_http_clear, &http_clear);
}

}  // namespace

// ---- Engine ----

int32_t eg_init(const EG_PROXY_INFO *proxy)
{
    std::lock_guard guard(g_init_lock);
    // A second eg_init changes nothing, not even the note of who started the runtime.
    if (g_already_init.load() == 1)
        return EG_ERR_ALREADY_INIT;
    g_os_init_by_eg.store(0);
    // A runtime that the caller started is used as it is and left running by eg_uninit; only one
    // started here is also stopped here.
    if (eg_os_is_initialized() != 1) {
        if (g_log_conf_file_path[0] == '\0')
            mw_strncpy(g_log_conf_file_path, sizeof(g_log_conf_file_path), "log.conf", 8);
        const int32_t rc = eg_os_init(g_log_conf_file_path);
        if (rc != SUCCESS)
            return rc;
        g_os_init_by_eg.store(1);
    }
    // Clears what an earlier run may have left, as gate() would otherwise refuse calls to the new
    // engine.
    set_critical_error(SUCCESS);
    // Waits still pending for an engine thread that ended on its own give up
    // before a new one starts.
    if (get_asyn_frame_state() == ASYN_FRAME_FINISHED)
        tm_post_engine_ended();
    // The frame passes this pointer to tm_init, which reads it as const again; the cast is needed
    // only because the frame takes a plain void pointer.
    const int32_t rc = start_asyn_frame(tm_init, const_cast<EG_PROXY_INFO *>(proxy), tm_uninit, nullptr);
    // A frame that already runs also counts as an initialised engine, though the caller still
    // receives EG_ERR_ALREADY_INIT.
    if (rc == SUCCESS || rc == EG_ERR_ALREADY_INIT) {
        g_already_init.store(1);
    } else if (g_os_init_by_eg.load() == 1) {
        // Undoes only what this call did: the runtime is stopped if it was started a few lines
        // above, and a caller's own runtime stays up.
        eg_os_uninit();
        g_os_init_by_eg.store(0);
    }
    return rc;
}

int32_t eg_uninit()
{
    std::lock_guard guard(g_init_lock);
    // Refused only when neither the flag nor the frame shows an engine. With the flag set and the
    // thread already ended, the call must go through, because the clean-up below is still due.
    if (g_already_init.load() != 1 && is_asyn_frame_running() != 1)
        return EG_ERR_NOT_INIT;
    // Has to come before the frame is stopped: stopping, deleting and logging out are all posted
    // to the engine thread.
    eg_clear_tasks();
    // The result is kept for the caller, but the rest of the clean-up runs whatever it is.
    const int32_t rc = stop_asyn_frame();
    // Ends the waits that the stopped thread can no longer answer, so their callers are not left
    // hanging.
    tm_post_engine_ended();
    // An engine thread that ended on a critical error never stopped its
    // modules; with the thread gone that is done here, so that the next
    // eg_init starts from a clean engine.
    tm_finish_ended_engine();
    tm_force_close_resource();
    // The runtime goes after the modules, whose stop may still run in tm_finish_ended_engine just
    // above.
    if (g_os_init_by_eg.load() == 1) {
        eg_os_uninit();
        g_os_init_by_eg.store(0);
    }
    set_critical_error(SUCCESS);
    g_already_init.store(0);
    return rc;
}

// Returns 1 or 0, not an error code. It turns 0 when the engine thread has ended by itself, even
// though eg_uninit is still to be called.
int32_t eg_check_running() { return engine_running() ? 1 : 0; }

// Before eg_init this reports SUCCESS, as there is nothing to complain of yet. A lost network is
// reported ahead of a recorded critical error and so hides it. The critical error comes back as
// its raw code, without the mapping that gate() applies.
int32_t eg_check_critical_error()
{
    if (g_already_init.load() != 1)
        return SUCCESS;
    if (mw_is_net_ok() != 1)
        return EG_ERR_NETWORK_DOWN;
    return get_critical_error();
}

// The text lies in a buffer of the calling thread: each call writes it again, and it is gone when
// the thread ends. Another thread has its own copy.
const char *eg_get_version()
{
    thread_local char version[EG_VERSION_SIZE];
    get_version(version, sizeof(version));
    // Guarantees an end to the text even if the version filled the whole buffer.
    version[sizeof(version) - 1] = '\0';
    return version;
}

// ---- Tasks ----

int32_t eg_create_new_task_by_url(const char *url, uint32_t url_len, const char *ref_url, uint32_t ref_len,
                                  const char *cookie, uint32_t cookie_len, const char *path, uint32_t path_len,
                                  const char *file_name, uint32_t file_name_len, uint32_t *task_id)
{
    return eg_interface_create_by_url(tm_create_new_task_by_url, false, url, url_len, ref_url, ref_len, cookie, cookie_len, path,
                         path_len, file_name, file_name_len, task_id);
}

int32_t eg_create_continue_task_by_url(const char *url, uint32_t url_len, const char *ref_url,
                                       uint32_t ref_len, const char *cookie, uint32_t cookie_len,
                                       const char *path, uint32_t path_len, const char *file_name,
                                       uint32_t file_name_len, uint32_t *task_id)
{
    // The true makes the file name mandatory, which is the one check that differs from a new task.
    return eg_interface_create_by_url(tm_create_continue_task_by_url, true, url, url_len, ref_url, ref_len, cookie, cookie_len,
                         path, path_len, file_name, file_name_len, task_id);
}

int32_t eg_create_new_task_by_tcid(const uint8_t *tcid, uint64_t file_size, const char *file_name,
                                   uint32_t file_name_len, const char *path, uint32_t path_len,
                                   uint32_t *task_id)
{
    int32_t rc = gate();
    if (rc == SUCCESS)
        rc = check_tcid_name_path(tcid, file_name, file_name_len, path, path_len, task_id);
    if (rc != SUCCESS)
        return rc;
    // The null stands for the gcid, which this call does not ask for. The size is passed on
    // unchecked, so 0 is not refused here.
    return post_tcid_create(tm_create_new_task_by_tcid, tcid, file_size, nullptr, file_name, file_name_len, path,
                            path_len, task_id);
}

int32_t eg_create_continue_task_by_tcid(const uint8_t *tcid, const char *file_name, uint32_t file_name_len,
                                        const char *path, uint32_t path_len, uint32_t *task_id)
{
    int32_t rc = gate();
    if (rc == SUCCESS)
        rc = check_tcid_name_path(tcid, file_name, file_name_len, path, path_len, task_id);
    if (rc != SUCCESS)
        return rc;
    // A continued task asks for neither size nor gcid, so the block carries 0 and null.
    return post_tcid_create(tm_create_continue_task_by_tcid, tcid, 0, nullptr, file_name, file_name_len, path,
                            path_len, task_id);
}

int32_t eg_create_task_by_tcid_file_size_gcid(const uint8_t *tcid, uint64_t file_size, const uint8_t *gcid,
                                              const char *file_name, uint32_t file_name_len, const char *path,
                                              uint32_t path_len, uint32_t *task_id)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    // Stricter than the other tcid calls: the gcid must be given and the size must not be 0. All
    // faults share one code here, where check_tcid_name_path tells them apart.
    if (tcid == nullptr || gcid == nullptr || file_size == 0 || file_name == nullptr || file_name[0] == '\0' ||
        file_name_len == 0 || file_name_len >= EG_FILE_NAME_MAX || path == nullptr || path[0] == '\0' ||
        path_len == 0 || path_len >= EG_PATH_MAX || task_id == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    return post_tcid_create(tm_create_task_by_tcid_file_size_gcid, tcid, file_size, gcid, file_name, file_name_len,
                            path, path_len, task_id);
}

// These five accept any arguments and ignore them. They answer the same before eg_init as after
// it, as they never reach the gate or the engine thread.
int32_t eg_create_bt_task(...) { return EG_ERR_NOT_SUPPORTED; }
int32_t eg_create_emule_task(...) { return EG_ERR_NOT_SUPPORTED; }
int32_t eg_get_bt_file_info(...) { return EG_ERR_NOT_SUPPORTED; }
int32_t eg_set_download_record_file_path(...) { return EG_ERR_NOT_SUPPORTED; }
int32_t eg_set_seed_switch_type(...) { return EG_ERR_NOT_SUPPORTED; }

int32_t eg_start_task(uint32_t task_id) { return task_call(tm_start_task, task_id); }

int32_t eg_stop_task(uint32_t task_id)
{
    // Only a notice on the console; the stop is posted all the same, and the result of that post
    // is returned.
    if (!engine_running())
        std::printf("\n\n ***** eg_stop_task:critical error !!! **** \n");
    return task_call(tm_stop_task, task_id, 0, false);
}

// Not gated, for the same reason as eg_stop_task. eg_clear_tasks shows the order in use: stop
// first, then delete.
int32_t eg_delete_task(uint32_t task_id) { return task_call(tm_delete_task, task_id, 0, false); }
int32_t eg_set_task_no_disk(uint32_t task_id) { return task_call(tm_set_task_no_disk, task_id); }
int32_t eg_vod_set_task_check_data(uint32_t task_id) { return task_call(tm_set_task_check_data, task_id); }

int32_t eg_set_task_write_mode(uint32_t task_id, uint32_t write_mode)
{
    // The mode travels in the block's value field and is not checked here.
    return task_call(tm_set_task_write_mode, task_id, write_mode);
}

// Calls tm_get_task_info directly on the calling thread in place of posting a block. The checks
// are written out because a critical error is returned here as its raw code, which gate() would
// map.
int32_t eg_get_task_info(uint32_t task_id, EG_TASK_INFO *info)
{
    if (g_already_init.load() != 1)
        return EG_ERR_NOT_INIT;
    const int32_t critical = get_critical_error();
    if (critical != SUCCESS)
        return critical;
    if (task_id == 0)
        return EG_ERR_INVALID_TASK_ID;
    if (info == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    return tm_get_task_info(task_id, info);
}

int32_t eg_get_task_file_name(uint32_t task_id, char *buffer, uint32_t *size)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    if (task_id == 0)
        return EG_ERR_INVALID_TASK_ID;
    // *size must hold the room in buffer on entry, so 0 is refused. The handler gets the address
    // of size, not a copy of its value.
    if (buffer == nullptr || size == nullptr || *size == 0)
        return EG_ERR_INVALID_ARGUMENT;
    TM_PARA_FILE_NAME para{};
    para.task_id = task_id;
    para.buffer = buffer;
    para.size = size;
    return post_wait(tm_get_task_file_name, &para);
}

int32_t eg_get_task_tcid(uint32_t task_id, uint8_t *tcid)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    if (task_id == 0)
        return EG_ERR_INVALID_TASK_ID;
    if (tcid == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    // No length goes along with the pointer, so the caller's array must be large enough for a
    // whole tcid.
    TM_PARA_TCID para{};
    para.task_id = task_id;
    para.tcid = tcid;
    return post_wait(tm_get_task_tcid, &para);
}

int32_t eg_get_task_source_info(uint32_t task_id, EG_TASK_SOURCE_INFO *info)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    if (task_id == 0)
        return EG_ERR_INVALID_TASK_ID;
    if (info == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    TM_PARA_SOURCE_INFO para{};
    para.task_id = task_id;
    para.info = info;
    return post_wait(tm_get_task_source_info, &para);
}

int32_t eg_add_task_resource(uint32_t task_id, const EG_TASK_RESOURCE *resource)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    if (task_id == 0)
        return EG_ERR_INVALID_TASK_ID;
    if (resource == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    // The block only points to the caller's resource, which must stay unchanged until the call
    // returns.
    TM_PARA_RESOURCE para{};
    para.task_id = task_id;
    para.resource = resource;
    return post_wait(tm_add_task_resource, &para);
}

// Has no gate, so that eg_clear_tasks can still list the tasks during eg_uninit after a critical
// error. *count must state the number of slots in ids on entry, and 0 is refused.
int32_t eg_get_all_task_id(uint32_t *count, uint32_t *ids)
{
    if (count == nullptr || *count == 0 || ids == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    TM_PARA_ALL_IDS para{};
    para.count = count;
    para.ids = ids;
    return post_wait(tm_get_all_task_id, &para);
}

// ---- Engine-wide settings ----

int32_t eg_set_max_tasks(uint32_t task_num)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    // Allowed are 1 to EG_MAX_TASKS. The upper bound also keeps the fixed id array of
    // eg_clear_tasks large enough.
    if (task_num < 1 || task_num > EG_MAX_TASKS)
        return EG_ERR_INVALID_ARGUMENT;
    TM_PARA_VALUE para{};
    para.value1 = task_num;
    return post_wait(tm_set_task_num, &para);
}

int32_t eg_set_limit_speed(uint32_t download_limit, uint32_t upload_limit)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    // Both limits are set together and neither may be 0, so a caller who wants to change one must
    // pass the other again.
    if (download_limit == 0 || upload_limit == 0)
        return EG_ERR_INVALID_ARGUMENT;
    // Not waited for: the new limits may take effect after this call has returned.
    return post_unblock(tm_set_speed_limit, download_limit, upload_limit);
}

int32_t eg_set_max_task_connection(uint32_t pipe_num)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    if (pipe_num < 1 || pipe_num > EG_MAX_TASK_CONNECTION)
        return EG_ERR_INVALID_ARGUMENT;
    TM_PARA_VALUE para{};
    para.value1 = pipe_num;
    return post_wait(tm_set_task_connection_limit, &para);
}

int32_t eg_clear_host_ip()
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    // A bare TM_PARA_BLOCK has no head member, so this call goes to tm_post_function itself and
    // not through post_wait.
    TM_PARA_BLOCK para{};
    return tm_post_function(dns_clear_domain_handle, &para);
}

// Needs no running engine, and therefore no gate. The files are deleted on a thread of their own,
// so SUCCESS means that this thread was started, not that anything has been deleted.
int32_t eg_remove_tmp_file(const char *path, const char *file_name)
{
    if (path == nullptr || strnlen(path, EG_PATH_MAX) >= EG_PATH_MAX || file_name == nullptr ||
        strnlen(file_name, EG_FILE_NAME_MAX) >= EG_FILE_NAME_MAX || mw_dir_exist(path) != 1 ||
        mw_is_file_name_valid(file_name) != 1)
        return EG_ERR_INVALID_ARGUMENT;
    std::string full = path;
    // Joins with exactly one slash in the usual cases: "/d" and "/d/" with "a.bin" both give
    // "/d/a.bin".
    if (full.empty() || full.back() != '/')
        full += '/';
    full += file_name;
    if (full.size() > kRemovePathMax)
        full.resize(kRemovePathMax);
    // On the heap because the thread outlives this call; from a successful start on, the thread
    // owns the string and frees it.
    auto *arg = new (std::nothrow) std::string(std::move(full));
    if (arg == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    const int32_t rc = mw_create_task(remove_tmp_file_thread, kRemoveThreadStack, arg, nullptr);
    // The thread never ran, so the string is still owned here.
    if (rc != SUCCESS)
        delete arg;
    return rc;
}

int32_t eg_set_system_path(const char *path)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    TM_PARA_TEXT para{};
    para.text = path;
    return post_wait(tm_set_system_path, &para);
}

// ---- VOD reading ----

int32_t eg_vod_read_file(uint32_t task_id, uint64_t start, uint64_t length, char *buffer, uint32_t timeout_ms)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    if (task_id == 0)
        return EG_ERR_INVALID_TASK_ID;
    if (length == 0 || buffer == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    // buffer must have room for length bytes and stay valid while the caller waits. timeout_ms
    // goes to the handler inside the block and does not limit the wait in this function.
    TM_PARA_VOD_READ para{};
    para.task_id = task_id;
    para.start = start;
    para.length = length;
    para.buffer = buffer;
    para.timeout_ms = timeout_ms;
    return post_wait(vdm_vod_read_file_handle, &para);
}

int32_t eg_stop_vod(uint32_t task_id, int32_t flag)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    if (task_id == 0)
        return EG_ERR_INVALID_TASK_ID;
    // The flag uses the query's argument word, and null is passed because no value is expected
    // back.
    return vod_query(vdm_stop_vod_handle, task_id, static_cast<uint32_t>(flag), nullptr);
}

int32_t eg_vod_set_buffer_time(uint32_t buffer_time)
{
    const int32_t rc = gate();
    // Posted without waiting, with 0 in the second value, which this setting does not use.
    return rc != SUCCESS ? rc : post_unblock(vdm_set_buffer_time_handle, buffer_time, 0);
}

int32_t eg_vod_get_buffer_percent(uint32_t task_id, uint32_t *percent)
{
    int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    if (task_id == 0)
        return EG_ERR_INVALID_TASK_ID;
    if (percent == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    // The answer arrives as a 64-bit word, so it goes through a local and is narrowed. *percent is
    // written only on success and otherwise keeps its value.
    uint64_t output = 0;
    rc = vod_query(vdm_get_buffer_percent_handle, task_id, 0, &output);
    if (rc == SUCCESS)
        *percent = static_cast<uint32_t>(output);
    return rc;
}

int32_t eg_vod_get_download_position(uint32_t task_id, uint64_t *position)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    if (task_id == 0)
        return EG_ERR_INVALID_TASK_ID;
    if (position == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    // position already has the width of the answer word, so it is handed over directly; vod_query
    // leaves it alone on failure.
    return vod_query(vdm_get_download_position_handle, task_id, 0, position);
}

int32_t eg_vod_set_vod_buffer_size(uint32_t buffer_size)
{
    const int32_t rc = gate();
    return rc != SUCCESS ? rc : post_unblock(vdm_set_vod_buffer_size_handle, buffer_size, 0);
}

int32_t eg_vod_get_bitrate(uint32_t task_id, uint32_t arg, uint32_t *bitrate)
{
    int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    if (task_id == 0)
        return EG_ERR_INVALID_TASK_ID;
    if (bitrate == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    uint64_t output = 0;
    // arg is passed to the handler unread; nothing on this side gives it a meaning or a range.
    rc = vod_query(vdm_get_bitrate_handle, task_id, arg, &output);
    if (rc == SUCCESS)
        *bitrate = static_cast<uint32_t>(output);
    return rc;
}

int32_t eg_vod_is_download_finished(uint32_t task_id, int32_t *finished)
{
    int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    if (task_id == 0)
        return EG_ERR_INVALID_TASK_ID;
    if (finished == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    uint64_t output = 0;
    rc = vod_query(vdm_is_download_finished_handle, task_id, 0, &output);
    if (rc == SUCCESS)
        *finished = static_cast<int32_t>(output);
    return rc;
}

int32_t eg_vod_report(uint32_t task_id, const VOD_PLAY_REPORT *report)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    if (task_id == 0)
        return EG_ERR_INVALID_TASK_ID;
    if (report == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    // The report is passed by pointer and must stay valid until the handler has answered.
    TM_PARA_VOD_REPORT para{};
    para.task_id = task_id;
    para.report = report;
    return post_wait(vdm_vod_report_handle, &para);
}

// ---- Reporter ----

int32_t eg_reporter_set_version(const char *version, int32_t product, int32_t partner)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    if (version == nullptr)
        return EG_ERR_INVALID_ARGUMENT;
    TM_PARA_TEXT para{};
    para.text = version;
    para.number1 = product;
    para.number2 = partner;
    return post_wait(reporter_set_version_wrap, &para);
}

int32_t eg_reporter_new_install(int32_t flag)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    TM_PARA_TEXT para{};
    // The flag travels in number1, where reporter_new_install_wrap picks it up.
    para.number1 = flag;
    return post_wait(reporter_new_install_wrap, &para);
}

// ---- Mini HTTP client ----

namespace {

// GET and POST share their checks and their posting; only the handler differs.
template <typename Handler>
int32_t start_http_request(Handler handler, const MINI_HTTP_REQUEST *request, uint32_t *request_id)
{
    int32_t rc = gate();
    if (rc == SUCCESS)
        rc = check_http_request(request, request_id);
    if (rc != SUCCESS)
        return rc;
    // The block refers to the caller's request and id variable without copying them, so both must
    // stay valid until this call returns.
    TM_PARA_HTTP para{};
    para.request = request;
    para.request_id = request_id;
    return post_wait(handler, &para);
}

} // namespace

int32_t eg_http_get(const MINI_HTTP_REQUEST *request, uint32_t *request_id)
{
    return start_http_request(tm_http_get, request, request_id);
}

int32_t eg_http_post(const MINI_HTTP_REQUEST *request, uint32_t *request_id)
{
    return start_http_request(tm_http_post, request, request_id);
}

int32_t eg_http_close(uint32_t request_id)
{
    const int32_t rc = gate();
    if (rc != SUCCESS)
        return rc;
    if (request_id == 0)
        return EG_ERR_INVALID_ARGUMENT;
    TM_PARA_HTTP para{};
    // Closing uses close_id and leaves request and request_id empty, in contrast to the two
    // starting calls.
    para.close_id = request_id;
    return post_wait(tm_http_close, &para);
}

// Picks one header value by number: 0 status, 1 last modified, 2 cookie, 3 content encoding, 4
// content length. Numbers are written into a buffer of the calling thread, shared by fields 0 and
// 4, so the second such call overwrites the first one's text. Text fields are returned as pointers
// into header and live only as long as it does. Null means absent or unknown.
const char *eg_get_http_header_value(const MINI_HTTP_HEADER *header, uint32_t field)
{
    thread_local char number[kNumberTextSize];
    if (header == nullptr)
        return nullptr;
    // A text field counts only when it ends inside its record field.
    auto text_field = [](const char *text, size_t size) -> const char * {
        // A length equal to the size means that no zero was found. In a field of 8 bytes "gzip" is
        // returned, while 8 characters without a zero give null, as does an empty field.
        const size_t len = strnlen(text, size);
        return len == 0 || len == size ? nullptr : text;
    };
    switch (field) {
    case 0: mw_snprintf(number, sizeof(number), "%d", header->status); return number;
    case 1: return text_field(header->last_modified, sizeof(header->last_modified));
    case 2: return text_field(header->cookie, sizeof(header->cookie));
    case 3: return text_field(header->content_encoding, sizeof(header->content_encoding));
    case 4:
        // The cast makes the argument fit %llu whatever 64-bit type the field has on the platform.
        mw_snprintf(number, sizeof(number), "%llu", static_cast<unsigned long long>(header->content_length));
        return number;
    default: return nullptr;
    }
}

// ---- LAN share search, multicast discovery, proxy HTTP server ----

int32_t eg_start_search_server(const SEARCH_SERVER_PARA *para)
{
    TM_PARA_SERVICE block{};
    // Stored without its type; start_search_wrap turns it back into a SEARCH_SERVER_PARA.
    block.para = para;
    return service_call(start_search_wrap, &block);
}

int32_t eg_stop_search_server()
{
    TM_PARA_SERVICE block{};
    return service_call(stop_search_wrap, &block);
}

int32_t eg_restart_search_server()
{
    TM_PARA_SERVICE block{};
    return service_call(restart_search_wrap, &block);
}

int32_t eg_multicast_client_start(const MULTICAST_CLIENT_PARA *para, MULTICAST_CLIENT **client)
{
    TM_PARA_SERVICE block{};
    block.para = para;
    // The block has one untyped slot for both kinds of handle, so the address is cast here and
    // cast back in multicast_start_wrap.
    block.handle_out = reinterpret_cast<void **>(client);
    return service_call(multicast_start_wrap, &block);
}

int32_t eg_multicast_client_stop(MULTICAST_CLIENT *client)
{
    TM_PARA_SERVICE block{};
    block.handle = client;
    return service_call(multicast_stop_wrap, &block);
}

int32_t eg_proxy_http_server_start(const PROXY_HTTP_SERVER_PARA *para, PROXY_HTTP_SERVER **server)
{
    TM_PARA_SERVICE block{};
    block.para = para;
    // The counterpart of this cast is in proxy_start_wrap, which must name the same type.
    block.handle_out = reinterpret_cast<void **>(server);
    return service_call(proxy_start_wrap, &block);
}

int32_t eg_proxy_http_server_stop(PROXY_HTTP_SERVER *server)
{
    TM_PARA_SERVICE block{};
    block.handle = server;
    return service_call(proxy_stop_wrap, &block);
}

int32_t eg_proxy_http_server_get_url(PROXY_HTTP_SERVER *server, char *buffer, uint32_t size)
{
    TM_PARA_SERVICE block{};
    block.handle = server;
    block.buffer = buffer;
    // number is the room in buffer here, not a session as in the two calls below.
    block.number = size;
    return service_call(proxy_get_url_wrap, &block);
}

int32_t eg_proxy_http_server_send_data(uint32_t session, const char *data, uint32_t length)
{
    TM_PARA_SERVICE block{};
    block.number = session;
    // Only the pointer is stored, so data must stay in place until the call returns.
    block.data = data;
    block.length = length;
    return service_call(proxy_send_wrap, &block);
}

int32_t eg_proxy_http_server_close(uint32_t session)
{
    TM_PARA_SERVICE block{};
    // The session number is all this call needs; the server's handle is not asked for.
    block.number = session;
    return service_call(proxy_close_wrap, &block);
}
