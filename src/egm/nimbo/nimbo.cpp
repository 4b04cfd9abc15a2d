/*
 * Talks to the cloud service for one logged-in member: lists of tasks and BT files, user info,
 * play addresses, screenshots and pictures. Handlers unpack an EM_POST_PARA, work on g_nb_mgr and
 * end in em_post_para_answer; those that need the network build an NB_ACTION and pass it to
 * nb_post_req. HTTP events write the answer into the action's file and mark it done or failed. A
 * repeating timer then takes finished actions off the list and completes them, which fills the
 * cache that later queries read. A member must be set by nimbo_set_user_info before lists or task
 * details can be had.
 */
#include "egm/nimbo/nimbo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_socket.h"
#include "download_engine/http_data_pipe/mini_http.h"
#include "egm/eg_interface/ieg_interface.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_common/em_errcode.h"
#include "egm/nimbo/nimbo_internal.h"
#include "egm/scheduler/em_scheduler.h"
#include "egm/settings/em_settings.h"

namespace {

constexpr uint32_t DISPATCH_MS = 100;
constexpr uint64_t CONTENT_LENGTH_LIMIT = uint64_t{1} << 32;
constexpr uint32_t ORIGIN = 2;
constexpr const char *NIMBO_UNKNOWN_NAME = "Unknown file name";
// The next three values fill a task-list request whose caller gave no record.
constexpr uint32_t DEFAULT_FILEATTRIBUTE = 1;
constexpr uint32_t DEFAULT_TYPE = 2;
constexpr uint32_t DEFAULT_NUM = 1500;

// The service's cloud hosts are settings; the defaults are placeholders
// that a deployment replaces.
constexpr const char *KEY_PLAY_HOST = "nimbo.play_server_host";
constexpr const char *KEY_PLAY_PORT = "nimbo.play_server_port";
constexpr const char *KEY_SERVICE_HOST = "nimbo.service_server_host";
constexpr const char *KEY_SERVICE_PORT = "nimbo.service_server_port";
constexpr const char *KEY_PUBNET = "nimbo.pubnet_redirect_url";
constexpr const char *DEFAULT_PLAY_HOST = "cloudplay.lumo.example";
constexpr const char *DEFAULT_SERVICE_HOST = "cloudservice.lumo.example";
constexpr const char *DEFAULT_PUBNET = "http://pubnet.lumo.example/";
constexpr int32_t DEFAULT_PORT = 80;

// The lock covers the action list and the fields that HTTP events write. The cache, the member's
// data and the running flags are used without it, so they must stay on the thread that runs the
// handlers and the timer.
NB_MGR g_nb_mgr;


std::string nimbo_setting_text(const char *key, const char *fallback)
{
    char buffer[EM_SETTINGS_BUFFER] = {};
    // The fallback goes in first, so it remains the value when the settings lookup leaves the
    // buffer untouched.
    std::snprintf(buffer, sizeof buffer, "%s", fallback);
    em_settings_get_str_item(key, buffer);
    return buffer;
}

std::string server_url(const char *host_key, const char *host, const char *port_key)
{
    int32_t port = DEFAULT_PORT;
    em_settings_get_int_item(port_key, &port);
    return "http://" + nimbo_setting_text(host_key, host) + ":" + std::to_string(static_cast<uint32_t>(port)) + "/";
}

void build_urls()
{
    // Each address is built once and kept while non-empty. A changed setting is therefore picked
    // up only after init_nimbo_module has cleared the three texts, which it does on a first start
    // or after uninit_nimbo_module.
    NB_MGR &m = g_nb_mgr;
    if (m.play_server.empty())
        m.play_server = server_url(KEY_PLAY_HOST, DEFAULT_PLAY_HOST, KEY_PLAY_PORT);
    if (m.service_server.empty())
        m.service_server = server_url(KEY_SERVICE_HOST, DEFAULT_SERVICE_HOST, KEY_SERVICE_PORT);
    if (m.pubnet.empty())
        m.pubnet = nimbo_setting_text(KEY_PUBNET, DEFAULT_PUBNET);
}

std::string answer_folder() { return std::string(em_get_system_path()) + "/" + NB_ANSWER_FOLDER; }

// ---- HTTP events (the engine's thread) --------------------------------------------------------

NB_ACTION *find_action(uint64_t serial)
{
    // Call with the lock held. Events carry the serial rather than a pointer, so an event that
    // arrives after its action was freed finds nothing here instead of touching dead memory.
    for (auto &a : g_nb_mgr.actions)
        if (a->serial == serial)
            return a.get();
    return nullptr;
}

// nb_mini_http_post_callback / nb_mini_http_get_callback: the action must
// still be listed; the events write only its fields and its answer file.
int32_t nb_http_callback(MINI_HTTP_EVENT *event)
{
    const auto serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(event->user_data));
    std::lock_guard guard(g_nb_mgr.lock);
    NB_ACTION *a = find_action(serial);
    if (a == nullptr || a->state != NB_ACTION_RUNNING) {
        // Buffers of a finished or cancelled action come back here.
        if (event->type == MINI_HTTP_EVENT_DATA)
            mw_free(event->data);
        return -1;
    }
    switch (event->type) {
    case MINI_HTTP_EVENT_HEADER:
        if (event->header != nullptr) {
            // The status is only recorded: an answer such as 404 still ends as NB_ACTION_DONE, and
            // the completion step has to look at it.
            a->status = event->header->status;
            if (a->is_get)
                a->content_length = event->header->content_length;
        }
        return 0;
    case MINI_HTTP_EVENT_BUFFER_WANTED: {
        if (a->write_error != 0)
            return a->write_error;
        // The buffers are this module's: each comes back with its data.
        const uint32_t wanted = *event->recv_buffer_len != 0 ? *event->recv_buffer_len : NB_BUFFER_SIZE;
        void *buffer = nullptr;
        if (mw_malloc(wanted, &buffer) != SUCCESS || buffer == nullptr)
            return MW_ERR_OUT_OF_MEMORY;
        *event->recv_buffer = static_cast<char *>(buffer);
        *event->recv_buffer_len = wanted;
        return 0;
    }
    case MINI_HTTP_EVENT_DATA:
        // The file is created on the first non-empty data, so an empty answer leaves none behind.
        // After a write error further data is dropped, but its buffer must still be freed below.
        if (event->data_len != 0 && a->write_error == 0) {
            if (a->fd < 0) {
                ::unlink(a->path.c_str());
                a->fd = ::open(a->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (a->fd < 0)
                    a->write_error = errno != 0 ? errno : MW_ERR_INTERNAL;
            }
            if (a->fd >= 0) {
                // The bytes received so far serve as the file offset: after 4096 written bytes the
                // next block goes to offset 4096. The count moves on only when the whole block was
                // written.
                const int32_t rc = mw_pwrite_all(a->fd, event->data, event->data_len, a->written);
                if (rc == SUCCESS)
                    a->written += event->data_len;
                else
                    a->write_error = rc;
            }
        }
        mw_free(event->data);
        return a->write_error;
    case MINI_HTTP_EVENT_FINISHED:
        // The engine's own failure wins; a write error counts only when the transfer itself went
        // well, and then turns it into a failure.
        a->transport = event->result;
        if (a->transport == 0 && a->write_error != 0)
            a->transport = a->write_error;
        // The file is closed before the state changes, because the dispatcher may read or delete
        // it as soon as it sees the action finished.
        if (a->fd >= 0) {
            ::close(a->fd);
            a->fd = -1;
        }
        // A picture must be whole: short of its Content-Length, or one that
        // no 32-bit count can hold, it failed.
        if (a->is_get && a->transport == 0 &&
            (a->content_length >= CONTENT_LENGTH_LIMIT || a->written < a->content_length))
            a->transport = EGM_ERR_SHORT_DOWNLOAD;
        // This hands the action over to nb_dispatch_timeout. Later events for it fail the running
        // check at the top and are answered with -1. For a picture with Content-Length 5000 and
        // 4999 bytes written, transport is EGM_ERR_SHORT_DOWNLOAD by now and the state becomes
        // NB_ACTION_FAILED.
        a->state = a->transport == 0 ? NB_ACTION_DONE : NB_ACTION_FAILED;
        return 0;
    default:
        return 0;
    }
}

// ---- Finishing and cancelling -------------------------------------------------------------------


void cancel_dispatcher()
{
    // The id doubles as the mark that the timer runs: nb_post_req starts a new one only when it is
    // 0.
    if (g_nb_mgr.timer_id != 0) {
        em_cancel_timer(g_nb_mgr.timer_id);
        g_nb_mgr.timer_id = 0;
    }
}

// Cancels every action: requests closed, answer files (and unfinished
// pictures) deleted, no callback.
void cancel_all()
{
    std::list<std::unique_ptr<NB_ACTION>> taken;
    {
        // The list is emptied under the lock first, so events that come in while the requests are
        // being closed find no action and only have their buffers freed. The closing itself runs
        // without the lock, which nb_http_callback needs.
        std::lock_guard guard(g_nb_mgr.lock);
        taken.swap(g_nb_mgr.actions);
    }
    for (auto &a : taken) {
        ieg_http_close(a->request_id);
        nb_delete_answer(*a);
        // The completion that normally lowers these flags will not run for a cancelled action;
        // left set, the flag would have every later task list refused as busy.
        if (a->kind == NB_KIND_TASK_LIST)
            g_nb_mgr.task_list_running = false;
        if (a->kind == NB_KIND_USER_INFO)
            g_nb_mgr.user_info_running = false;
    }
    cancel_dispatcher();
}


// Turns a finished task-list request into the new cache and the caller's result. The running flag
// is lowered before the callback, so a callback that asks for another list is not refused as busy.
void complete_task_list(std::unique_ptr<NB_ACTION> a)
{
    NB_MGR &m = g_nb_mgr;
    m.task_list_running = false;
    int32_t read_error = 0;
    if (a->transport == 0) {
        // Only an answer that arrived replaces the cache; after a transport failure the earlier
        // tasks stay available to nimbo_get_task_info and nimbo_get_task_ids_by_state.
        m.cache.clear();
        read_error = nb_parse_xml_file(a.get(), &m.cache);
    }
    t_enb_task_list result{};
    result.action_id = a->request_id;
    result.user_data = a->list_req.user_data;
    result.result = nb_list_result(*a, read_error);
    std::vector<t_egm_nimbo_task_info> tasks;
    if (result.result == 0) {
        result.total_num = a->total_num;
        result.list_num = a->list_num;
        if (a->list_num > 0 && a->list_req.callback != nullptr) {
            // The answer states its own count. If it announces 20 tasks but the cache holds 18,
            // the result becomes EGM_NB_ERR_BAD_ANSWER with both counts 0, so the caller never
            // walks past the array.
            if (m.cache.size() < a->list_num) {
                result.result = EGM_NB_ERR_BAD_ANSWER;
                result.total_num = result.list_num = 0;
            } else {
                for (const auto &entry : m.cache) {
                    if (tasks.size() == a->list_num)
                        break;
                    tasks.push_back(entry.second->info);
                }
                // The array belongs to this function: the callback must copy what it wants to
                // keep, as the records are gone once it returns.
                result.tasks = tasks.data();
            }
        }
    }
    if (result.result == 0) {
        m.total_space = a->max_store;
        m.available_space = a->available_space;
        m.user_info_running = false;
    }
    // On failure the caller still gets the last known space, since the two values above change
    // only with a good answer.
    result.total_space = m.total_space;
    result.available_space = m.available_space;
    nb_delete_answer(*a);
    if (a->list_req.callback != nullptr)
        a->list_req.callback(&result);
}

// Merges the files of one BT task into its cache entry and reports them. Without a callback the
// request only fills the cache, for later use by nimbo_get_task_info and
// nimbo_get_bt_task_file_list.
void complete_file_list(std::unique_ptr<NB_ACTION> a)
{
    NB_MGR &m = g_nb_mgr;
    auto it = m.cache.find(a->file_req.task_id);
    if (a->transport == 0) {
        // A cache-only request of type 0 replaces the known files; in the other cases the parsed
        // files join those already there.
        if (a->file_req.callback == nullptr && a->file_req.type == 0 && it != m.cache.end())
            it->second->files.clear();
        nb_parse_xml_file(a.get(), &m.cache);
    }
    t_enb_file_list result{};
    result.action_id = a->request_id;
    result.task_id = a->file_req.task_id;
    result.user_data = a->file_req.user_data;
    if (a->transport != 0)
        result.result = a->transport;
    else if (a->status != 0 || a->element_error != 0)
        result.result = a->status + a->element_error;
    std::vector<t_egm_nimbo_bt_file> files;
    if (result.result == 0) {
        result.total_num = a->total_num;
        result.list_num = a->list_num;
        if (a->list_num > 0 && a->file_req.callback != nullptr) {
            // Looked up again because parsing had the cache to change in between. A task that is
            // missing, or that has fewer files than the answer announced, makes it a bad answer.
            it = m.cache.find(a->file_req.task_id);
            if (it == m.cache.end() || it->second->files.size() < a->list_num) {
                result.result = EGM_NB_ERR_BAD_ANSWER;
                result.total_num = result.list_num = 0;
            } else {
                for (const auto &entry : it->second->files) {
                    if (files.size() == a->list_num)
                        break;
                    files.push_back(entry.second);
                }
                // Valid only during the callback, as with the task list.
                result.files = files.data();
            }
        }
    }
    nb_delete_answer(*a);
    if (a->file_req.callback != nullptr)
        a->file_req.callback(&result);
}

// Runs after the action has left the list and its request was closed. Ownership passes to the
// function for its kind, which also has to remove the answer file; an unknown kind gets just that
// removal.
void complete(std::unique_ptr<NB_ACTION> a)
{
    switch (a->kind) {
    case NB_KIND_TASK_LIST:
        complete_task_list(std::move(a));
        break;
    case NB_KIND_FILE_LIST:
        complete_file_list(std::move(a));
        break;
    case NB_KIND_SCREENSHOT:
        nb_complete_screenshot(std::move(a));
        break;
    case NB_KIND_PLAY_URL:
        nb_complete_play_url(std::move(a));
        break;
    case NB_KIND_PICTURE:
        nb_complete_picture(std::move(a));
        break;
    case NB_KIND_USER_INFO:
        nb_complete_user_info(std::move(a));
        break;
    default:
        nb_delete_answer(*a);
        break;
    }
}

// nb_dispatch_timeout: finished actions leave the list in list order and
// complete here.
int32_t nb_dispatch_timeout(const MSG_INFO *, int32_t errcode, int16_t, uint32_t, int32_t msgid)
{
    // A message from a timer that has been replaced or cancelled is ignored.
    if (msgid != g_nb_mgr.timer_id)
        return 0;
    // The timer ended for another reason than its period. Clearing the id lets the next
    // nb_post_req start a new one; otherwise finished actions would wait forever.
    if (errcode != MSG_RESULT_TIMEOUT) {
        g_nb_mgr.timer_id = 0;
        return 0;
    }
    // Finished actions are moved out under the lock and completed after it is released, because a
    // completion may run a caller's callback or post a new request, and nb_post_req takes the same
    // lock.
    std::list<std::unique_ptr<NB_ACTION>> done;
    {
        std::lock_guard guard(g_nb_mgr.lock);
        for (auto it = g_nb_mgr.actions.begin(); it != g_nb_mgr.actions.end();) {
            if ((*it)->state == NB_ACTION_DONE || (*it)->state == NB_ACTION_FAILED) {
                done.push_back(std::move(*it));
                it = g_nb_mgr.actions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &a : done) {
        ieg_http_close(a->request_id);
        complete(std::move(a));
    }
    // Checked afresh after the completions, which may have added actions. The timer stops only
    // when nothing is left, running or finished.
    bool empty = false;
    {
        std::lock_guard guard(g_nb_mgr.lock);
        empty = g_nb_mgr.actions.empty();
    }
    if (empty)
        cancel_dispatcher();
    return 0;
}

// Forgets the member and nothing else: actions, cache, running flags and server addresses stay, so
// callers that need them gone also call cancel_all and clear the cache. A user_id of 0 is what
// nb_is_logined takes as logged out.
void clear_user()
{
    NB_MGR &m = g_nb_mgr;
    m.user_id = 0;
    std::memset(m.newno, 0, sizeof m.newno);
    std::memset(m.name, 0, sizeof m.name);
    m.cookie_line.clear();
    m.vip_level = 0;
    m.net = 0;
    m.ip = 0;
    m.from = 0;
    m.section_type = 0;
    std::memset(m.jump_key, 0, sizeof m.jump_key);
    m.jump_key_len = 0;
    m.total_space = 0;
    m.available_space = 0;
}

void nimbo_copy_text(char *field, const char *text)
{
    // At most 63 bytes, cut at a character boundary.
    const uint32_t len = mw_get_sub_utf8_str_len(text, NB_TEXT_SIZE - 1);
    // The field must have NB_TEXT_SIZE bytes. Zeroing all of it ends the text and removes the rest
    // of a longer earlier one; it also means that text must not point into field.
    std::memset(field, 0, NB_TEXT_SIZE);
    std::memcpy(field, text, len);
}

bool has_control_byte(const char *text)
{
    for (const char *c = text; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            return true;
    return false;
}

}  // namespace

// ---- Shared ------------------------------------------------------------------------------------

void nb_delete_answer(NB_ACTION &a)
{
    // Works at any stage of an action: fd is negative when no file is open, and an empty path
    // means that there is nothing to delete. It takes no lock, so nb_post_req can call it while
    // holding one.
    if (a.fd >= 0) {
        ::close(a.fd);
        a.fd = -1;
    }
    if (!a.path.empty())
        mw_delete_file(a.path.c_str());
}

// Picks one code for a list answer, in this order: transport failure, failure to read the file,
// then the status plus the element error. Statuses 0 and 200 count as good; a status of 500
// without an element error gives 500.
int32_t nb_list_result(const NB_ACTION &a, int32_t read_error)
{
    if (a.transport != 0)
        return a.transport;
    if (read_error != 0)
        return read_error;
    if ((a.status != 0 && a.status != 200) || a.element_error != 0)
        return a.status + a.element_error;
    return 0;
}

NB_MGR &nb_mgr() { return g_nb_mgr; }

bool nb_is_logined() { return g_nb_mgr.user_id != 0; }

const std::string &nb_play_server()
{
    build_urls();
    return g_nb_mgr.play_server;
}

const std::string &nb_service_server()
{
    build_urls();
    return g_nb_mgr.service_server;
}

// Takes ownership of the action, lists it and starts its HTTP request. On failure the action and
// its file are gone, the code is returned and action_id is left unwritten; on success the result
// comes later through nb_dispatch_timeout.
int32_t nb_post_req(std::unique_ptr<NB_ACTION> action, const std::string &url, uint32_t *action_id)
{
    NB_MGR &m = g_nb_mgr;
    build_urls();
    // The plain pointer stays usable after the move below, since the list then owns the action and
    // nb_http_callback never removes one.
    NB_ACTION *a = action.get();
    a->state = NB_ACTION_RUNNING;
    // The serial must be set before the request starts, as events find the action by it. It keeps
    // counting across logins and restarts of the module, so a late event cannot match a newer
    // action.
    a->serial = ++m.last_serial;
    // A picture action brings its own path. The others get a file in the answer folder, such as
    // "/7_123456.xml" for counter 7 at clock 123456; the counter keeps names apart within the same
    // millisecond.
    if (a->kind != NB_KIND_PICTURE) {
        char name[64];
        std::snprintf(name, sizeof name, "/%u_%u.xml", m.file_counter++, em_clock_now_ms());
        a->path = answer_folder() + name;
    }
    MINI_HTTP_REQUEST r{};
    r.url = url.c_str();
    r.url_len = static_cast<uint32_t>(url.size());
    if (!a->is_get) {
        // The session goes to the cloud servers only, never to the picture
        // hosts an answer names.
        r.cookie = m.cookie_line.c_str();
        r.cookie_len = static_cast<uint32_t>(m.cookie_line.size());
        r.content_len = a->body_len;
        // The body is lent from the action, which stays listed while the request runs.
        r.body = a->body.data();
        r.body_len = a->body_len;
        r.send_gzip = a->compress ? 1 : 0;
    }
    r.accept_gzip = a->compress ? 1 : 0;
    r.callback = nb_http_callback;
    r.user_data = reinterpret_cast<void *>(static_cast<uintptr_t>(a->serial));
    r.timeout = NB_TIMEOUT_S;
    {
        std::lock_guard guard(m.lock);
        // Listed before the request starts, so that even its first event finds the action. The
        // lock is released before the call, since nb_http_callback takes it too.
        m.actions.push_back(std::move(action));
    }
    uint32_t id = 0;
    const int32_t rc = a->is_get ? ieg_http_get(&r, &id) : ieg_http_post(&r, &id);
    std::lock_guard guard(m.lock);
    if (rc != SUCCESS) {
        // Searched by address, because the list may have other actions by now.
        for (auto it = m.actions.begin(); it != m.actions.end(); ++it) {
            if (it->get() == a) {
                nb_delete_answer(*a);
                m.actions.erase(it);
                break;
            }
        }
        return rc;
    }
    a->request_id = id;
    if (action_id != nullptr)
        *action_id = id;
    // One timer serves all actions and is started with the first of them, so finished requests are
    // completed within about DISPATCH_MS.
    if (m.timer_id == 0)
        em_start_timer(nb_dispatch_timeout, MSG_NOTICE_FOREVER, DISPATCH_MS, 0, nullptr, &m.timer_id);
    return SUCCESS;
}

// ---- Module steps ---------------------------------------------------------------------------------

int32_t init_nimbo_module()
{
    NB_MGR &m = g_nb_mgr;
    // Repeated calls change nothing, which lets nimbo_set_user_info call this for each login. The
    // serial and file counters are deliberately absent from the resets below, as both must go on
    // counting.
    if (m.started)
        return SUCCESS;
    clear_user();
    m.seq = 0;
    m.timer_id = 0;
    m.cache.clear();
    m.task_list_running = false;
    m.user_info_running = false;
    m.play_server.clear();
    m.service_server.clear();
    m.pubnet.clear();
    // The answer folder starts empty.
    const std::string folder = answer_folder();
    // Answers left from an earlier run have no action to remove them any more, so the whole folder
    // is deleted and made anew.
    if (mw_file_exist(folder.c_str()) != 0)
        mw_delete_dir(folder.c_str());
    mw_mkdir(folder.c_str());
    m.started = true;
    return SUCCESS;
}

// Pending requests end without their callbacks. Once started is false, the next init_nimbo_module
// resets everything and reads the server settings again.
int32_t uninit_nimbo_module()
{
    NB_MGR &m = g_nb_mgr;
    m.seq = 0;
    std::memset(m.jump_key, 0, sizeof m.jump_key);
    m.jump_key_len = 0;
    cancel_all();
    m.cache.clear();
    clear_user();
    m.started = false;
    return SUCCESS;
}

// ---- Handlers -----------------------------------------------------------------------------------

int32_t nimbo_set_user_info(void *arg)
{
    // Logs a member in, or renews the login of the same one. The arguments are checked before
    // anything changes, so a refused call leaves the current member and the running requests as
    // they were.
    auto *para = static_cast<EM_POST_PARA *>(arg);
    const uint64_t user_id = para->arg[0].u64;
    const auto *number = static_cast<const char *>(para->arg[1].cptr);
    const auto *name = static_cast<const char *>(para->arg[2].cptr);
    const auto vip_level = static_cast<uint32_t>(para->arg[3].i64);
    const auto *session = static_cast<const char *>(para->arg[4].cptr);
    // The session id goes into a header line: a line break in it would
    // forge further lines.
    if (user_id == 0 || (session != nullptr && has_control_byte(session)))
        return em_post_para_answer(arg, EGM_ERR_INVALID_ARGUMENT);
    NB_MGR &m = g_nb_mgr;
    init_nimbo_module();
    // Requests still running carry the previous session and would fill the cache with its tasks,
    // so they go before the new data is set, even when the member is the same.
    cancel_all();
    m.cache.clear();
    // Another member's texts, key and space never stay with this one (the
    // caller gives either the name or the number).
    if (user_id != m.user_id)
        clear_user();
    m.user_id = user_id;
    // A null number or name keeps the text known from an earlier login of the same member; for
    // another member it has just been cleared.
    if (number != nullptr)
        nimbo_copy_text(m.newno, number);
    if (name != nullptr)
        nimbo_copy_text(m.name, name);
    m.vip_level = vip_level;
    m.net = 0;
    m.from = ORIGIN;
    m.ip = mw_get_local_ip();
    // This is a whole header line, sent by nb_post_req with each POST. Without a session it is
    // empty, which also drops the previous session.
    m.cookie_line = session != nullptr ? std::string("Cookie: sessionid=") + session : std::string();
    return em_post_para_answer(arg, SUCCESS);
}

// Requests the member's tasks, one list at a time. The answer replaces the cache in
// complete_task_list; a request without a record or callback serves only to refresh it.
int32_t nimbo_get_task_list(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    const auto *req = static_cast<const t_enb_task_list_req *>(para->arg[0].cptr);
    auto *action_id = static_cast<uint32_t *>(para->arg[1].ptr);
    NB_MGR &m = g_nb_mgr;
    if (!nb_is_logined())
        return em_post_para_answer(arg, EGM_ERR_NOT_INIT);
    if (m.task_list_running)
        return em_post_para_answer(arg, EGM_ERR_BUSY);
    auto a = std::make_unique<NB_ACTION>();
    a->kind = NB_KIND_TASK_LIST;
    a->compress = true;
    if (req != nullptr) {
        a->list_req = *req;
        a->has_list_req = true;
    } else {
        // Asks for up to DEFAULT_NUM tasks from offset 0, with no callback and no user data.
        a->list_req = t_enb_task_list_req{DEFAULT_FILEATTRIBUTE, DEFAULT_TYPE, 0, DEFAULT_NUM, nullptr, nullptr};
    }
    const t_enb_task_list_req &r = a->list_req;
    char line[256];
    std::snprintf(line, sizeof line, "\t\t<info offset=\"%d\" num=\"%d\" type=\"%d\" fileattribute =\"%d\"/>\r\n",
                  static_cast<int32_t>(r.offset), static_cast<int32_t>(r.num), static_cast<int32_t>(r.type),
                  static_cast<int32_t>(r.fileattribute));
    // Nothing has been posted yet, so a failure here just frees the action and answers -1.
    if (nb_build_xml_body(a.get(), "nbtasklist_req", line) != 0 || nb_compress_body(a.get()) != 0)
        return em_post_para_answer(arg, -1);
    const int32_t rc = nb_post_req(std::move(a), nb_play_server(), action_id);
    // Raised only once the request is under way; after a failed post no completion would come to
    // lower it.
    if (rc == SUCCESS)
        m.task_list_running = true;
    return em_post_para_answer(arg, rc);
}

// Lists the ids of cached tasks by state, without a request. *count must hold the room in ids on
// entry and returns the number of matches, which may be larger: with room 2 and 5 matches, two ids
// are written and *count becomes 5. A null ids just counts.
int32_t nimbo_get_task_ids_by_state(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    const auto selector = static_cast<uint32_t>(para->arg[0].u64);
    auto *ids = static_cast<uint64_t *>(para->arg[1].ptr);
    auto *count = static_cast<uint32_t *>(para->arg[2].ptr);
    NB_MGR &m = g_nb_mgr;
    if (!nb_is_logined())
        return em_post_para_answer(arg, EGM_ERR_NOT_INIT);
    // Busy only while the first list is on its way; during a refresh the tasks of the previous one
    // are still served.
    if (m.task_list_running && m.cache.empty())
        return em_post_para_answer(arg, EGM_ERR_BUSY);
    const uint32_t room = *count;
    uint32_t taken = 0;
    for (const auto &entry : m.cache) {
        const uint32_t state = entry.second->info.state;
        // Selector 0 takes all tasks, 1 the states 0 to 2, 2 state 3 and 3 state 6. States 4 and 5
        // are therefore found only with 0, and any other selector matches nothing.
        const bool match = selector == 0 || (selector == 1 && state <= 2) || (selector == 2 && state == 3) ||
                           (selector == 3 && state == 6);
        if (!match)
            continue;
        if (ids != nullptr && taken < room)
            ids[taken] = entry.first;
        ++taken;
    }
    *count = taken;
    return em_post_para_answer(arg, SUCCESS);
}

// Answers from the cache alone. The id may be that of a task or of a file inside a BT task; tasks
// are tried first. File ids are known only once the file list of their task has been fetched.
int32_t nimbo_get_task_info(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    const uint64_t id = para->arg[0].u64;
    auto *out = static_cast<t_egm_nimbo_task_info *>(para->arg[1].ptr);
    NB_MGR &m = g_nb_mgr;
    if (!nb_is_logined())
        return em_post_para_answer(arg, EGM_ERR_NOT_INIT);
    auto it = m.cache.find(id);
    if (it != m.cache.end()) {
        *out = it->second->info;
        // These corrections go into the caller's copy, so the cached record keeps what the service
        // sent.
        if (out->days_left == 0)
            out->days_left = 1;
        if (out->name[0] == '\0')
            std::snprintf(out->name, sizeof out->name, "%s", NIMBO_UNKNOWN_NAME);
        return em_post_para_answer(arg, SUCCESS);
    }
    // No index leads from a file to its task, so every cached BT task is searched until one has
    // the id.
    for (const auto &entry : m.cache) {
        const NB_TASK &task = *entry.second;
        if (task.info.type != NB_TYPE_BT)
            continue;
        auto f = task.files.find(id);
        if (f == task.files.end())
            continue;
        const t_egm_nimbo_bt_file &file = f->second;
        // The file is presented as a task of its own, so that callers handle both alike. It counts
        // as one finished file or none, and takes its remaining days from the task it belongs to.
        t_egm_nimbo_task_info info{};
        info.id = file.id;
        info.type = NB_TYPE_BT_FILE;
        info.state = file.state;
        std::memcpy(info.name, file.name, sizeof info.name);
        if (info.name[0] == '\0')
            std::snprintf(info.name, sizeof info.name, "%s", NIMBO_UNKNOWN_NAME);
        info.size = file.size;
        info.progress = file.progress;
        std::memcpy(info.suffix, file.suffix, sizeof info.suffix);
        std::memcpy(info.cid, file.cid, sizeof info.cid);
        std::memcpy(info.gcid, file.gcid, sizeof info.gcid);
        info.playable = file.playable;
        std::memcpy(info.download_url, file.download_url, sizeof info.download_url);
        std::memcpy(info.cookie, file.cookie, sizeof info.cookie);
        info.total_files = 0;
        info.finished_files = file.state == NB_STATE_SUCCESS ? 1 : 0;
        info.days_left = task.info.days_left;
        *out = info;
        return em_post_para_answer(arg, SUCCESS);
    }
    return em_post_para_answer(arg, EGM_ERR_NO_SUCH_TASK);
}

// Gives the files of a cached BT task, from the cache when they are known and a callback is set,
// else by a request. A request without a callback always goes to the server, which is how the
// cached files get refreshed.
int32_t nimbo_get_bt_task_file_list(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    const auto *req = static_cast<const t_enb_file_list_req *>(para->arg[0].cptr);
    auto *action_id = static_cast<uint32_t *>(para->arg[1].ptr);
    NB_MGR &m = g_nb_mgr;
    if (!nb_is_logined())
        return em_post_para_answer(arg, EGM_ERR_NOT_INIT);
    auto it = m.cache.find(req->task_id);
    if (it == m.cache.end())
        return em_post_para_answer(arg, EGM_ERR_NO_SUCH_TASK);
    const NB_TASK &task = *it->second;
    if (req->callback != nullptr && !task.files.empty()) {
        // Answered from the cache at once: no request.
        std::vector<t_egm_nimbo_bt_file> files;
        files.reserve(task.files.size());
        for (const auto &entry : task.files)
            files.push_back(entry.second);
        t_enb_file_list result{};
        // This id tells the caller that no request exists. The callback runs before this handler
        // answers, and the records it sees live only until it returns.
        result.action_id = NB_CACHED_ACTION_ID;
        result.task_id = req->task_id;
        result.user_data = req->user_data;
        result.total_num = result.list_num = static_cast<uint32_t>(files.size());
        result.files = files.data();
        *action_id = NB_CACHED_ACTION_ID;
        // The caller's records stay valid until the answer.
        req->callback(&result);
        return em_post_para_answer(arg, SUCCESS);
    }
    auto a = std::make_unique<NB_ACTION>();
    a->kind = NB_KIND_FILE_LIST;
    a->compress = true;
    // Copied whole: the caller's record need not outlive this call, while the callback and task id
    // are needed when the answer is completed.
    a->file_req = *req;
    char lines[512];
    std::snprintf(lines, sizeof lines,
                  "\t\t<bttask>\r\n\t\t<maintask id=\"%llu\" filter=\"%d\" type=\"%d\" offset=\"%d\" num=\"%d\" "
                  "fileattribute =\"%d\"/>\r\n\t\t</bttask>\r\n",
                  static_cast<unsigned long long>(req->task_id), 0, static_cast<int32_t>(req->type),
                  static_cast<int32_t>(req->offset), static_cast<int32_t>(req->num),
                  static_cast<int32_t>(req->fileattribute));
    if (nb_build_xml_body(a.get(), "getbtlist_req", lines) != 0 || nb_compress_body(a.get()) != 0)
        return em_post_para_answer(arg, -1);
    return em_post_para_answer(arg, nb_post_req(std::move(a), nb_play_server(), action_id));
}

int32_t nimbo_logout(void *arg)
{
    NB_MGR &m = g_nb_mgr;
    // Purely local, with no request to the service. Running requests are dropped without callbacks
    // and the cache is emptied, so the next member sees none of these tasks; with nobody logged in
    // it simply succeeds.
    if (nb_is_logined()) {
        clear_user();
        m.seq = 0;
        cancel_all();
        m.cache.clear();
    }
    return em_post_para_answer(arg, SUCCESS);
}
