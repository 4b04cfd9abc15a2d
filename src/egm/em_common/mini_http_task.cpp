#include "egm/em_common/mini_http_task.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_mem.h"
#include "egm/eg_interface/ieg_interface.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_common/em_errcode.h"
#include "egm/scheduler/em_scheduler.h"

namespace {

constexpr uint32_t MINI_TICK_MS = 100;
constexpr int32_t PRIORITY_HOLD_DOWNLOADS = 0;
constexpr int32_t RESULT_NOT_DONE = -1;
constexpr int32_t RESULT_CANCELLED = -2;
constexpr uint64_t WRITEBACK_STEP = 8 * 1048576;

// One followed request.
struct EM_MINI_TASK {
    uint64_t serial = 0;  // the engine's user data: low bit the to-file flag
    uint32_t request_id = 0;
    bool done = false;
    int32_t result = 0;
    uint64_t write_offset = 0;
    uint64_t flushed = 0;      // bytes whose write-back was started
    int fd = -1;               // the temporary file, once the first bytes came
    int32_t write_error = 0;   // a failed create or write of the temporary file
    bool has_header = false;
    t_egm_http_header header{};
    EM_MINI_FILE_PARA para{};
    bool get_file = false;
    t_egm_http_callback file_callback = nullptr;  // of a get-file request
    uint32_t received = 0;     // bytes received into the caller's buffer (to memory)
    std::string target;        // folder/name of a to-file request
};

struct MiniHttpTaskModule {
    // Guards the tables and every task field the engine's events touch.
    std::mutex lock;
    std::map<uint64_t, std::unique_ptr<EM_MINI_TASK>> by_serial;
    std::map<uint32_t, EM_MINI_TASK *> by_id;
    uint64_t last_serial = 0;
    int32_t timer_id = 0;
    bool ready = false;
};

MiniHttpTaskModule g_mini;

std::string target_path(const char *folder, uint32_t folder_len, const char *name, uint32_t name_len)
{
    std::string path(folder, folder_len);
    if (path.empty() || path.back() != '/')
        path += '/';
    path.append(name, name_len);
    return path;
}

// The engine's events of a followed request (the engine's thread).
int32_t mini_http_resp_callback(MINI_HTTP_EVENT *event)
{
    const auto serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(event->user_data));
    const bool to_file = (serial & 1u) != 0;
    std::lock_guard guard(g_mini.lock);
    auto it = g_mini.by_serial.find(serial);
    EM_MINI_TASK *task = it == g_mini.by_serial.end() ? nullptr : it->second.get();
    if (task == nullptr || task->done) {
        // A to-file request's data buffers are its own: given back here.
        if (event->type == MINI_HTTP_EVENT_DATA && to_file)
            mw_free(event->data);
        return -1;
    }
    switch (event->type) {
    case MINI_HTTP_EVENT_HEADER:
        if (event->header != nullptr) {
            task->header = *event->header;
            task->has_header = true;
        }
        return 0;
    case MINI_HTTP_EVENT_BUFFER_WANTED: {
        if (task->write_error != 0)
            return task->write_error;
        void *buffer = nullptr;
        const uint32_t wanted = *event->recv_buffer_len;
        if (mw_malloc(wanted, &buffer) != SUCCESS || buffer == nullptr)
            return MW_ERR_OUT_OF_MEMORY;
        *event->recv_buffer = static_cast<char *>(buffer);
        return 0;
    }
    case MINI_HTTP_EVENT_DATA:
        if (!task->para.to_file) {
            task->received += event->data_len;
            return 0;
        }
        if (task->write_error == 0 && event->data_len != 0) {
            if (task->fd < 0) {
                const std::string part = task->target + ".part";
                task->fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (task->fd < 0)
                    task->write_error = errno != 0 ? errno : MW_ERR_INTERNAL;
            }
            if (task->fd >= 0) {
                const int32_t rc = mw_pwrite_all(task->fd, event->data, event->data_len, task->write_offset);
                if (rc == SUCCESS)
                    task->write_offset += event->data_len;
                else
                    task->write_error = rc;
                // Write-back starts as the body comes, without waiting for
                // it, so that the one flush at the end has little left to do.
                if (task->write_offset - task->flushed >= WRITEBACK_STEP) {
                    ::sync_file_range(task->fd, static_cast<off_t>(task->flushed),
                                      static_cast<off_t>(task->write_offset - task->flushed), SYNC_FILE_RANGE_WRITE);
                    task->flushed = task->write_offset;
                }
            }
        }
        mw_free(event->data);
        return task->write_error;
    case MINI_HTTP_EVENT_BODY_SENT:
        // A body piece handed over with event 1 is ours to free; the
        // request's own body stays its owner's.
        if (event->sent_body != nullptr && event->sent_body != task->para.body)
            mw_free(const_cast<char *>(event->sent_body));
        return 0;
    case MINI_HTTP_EVENT_FINISHED:
        task->result = event->result;
        task->done = true;
        return 0;
    default:
        return 0;
    }
}

int32_t mini_handle_timeout(const MSG_INFO *, int32_t errcode, int16_t, uint32_t, int32_t msgid);

void start_timer_if_idle()
{
    if (g_mini.timer_id == 0)
        em_start_timer(mini_handle_timeout, MSG_NOTICE_FOREVER, MINI_TICK_MS, 0, nullptr, &g_mini.timer_id);
}

// Finishes a followed request: marks it done, closes the engine's request,
// and only then closes its file and forgets it (the engine's events look it
// up under the same lock, so none reaches it once it is gone). The file
// replaces the target only for a complete 2xx answer; then the caller hears
// of it on this thread.
void mini_delete_task(EM_MINI_TASK *task, int32_t forced_result = 0)
{
    int32_t result = RESULT_NOT_DONE;
    uint32_t request_id = 0;
    {
        std::lock_guard guard(g_mini.lock);
        if (forced_result != 0)
            result = forced_result;
        else if (task->done)
            result = task->result;
        task->done = true;
        request_id = task->request_id;
    }
    ieg_http_close(request_id);
    std::unique_ptr<EM_MINI_TASK> owned;
    {
        std::lock_guard guard(g_mini.lock);
        auto it = g_mini.by_serial.find(task->serial);
        if (it != g_mini.by_serial.end()) {
            owned = std::move(it->second);
            g_mini.by_serial.erase(it);
        }
        g_mini.by_id.erase(request_id);
    }
    if (!owned)
        return;
    if (owned->write_error != 0 && result == 0)
        result = owned->write_error;
    if (owned->para.to_file) {
        const std::string part = owned->target + ".part";
        bool keep = false;
        if (owned->fd >= 0) {
            const uint32_t status = owned->has_header ? static_cast<uint32_t>(owned->header.status) : 0;
            keep = result == 0 && status >= 200 && status < 300 && ::fdatasync(owned->fd) == 0;
            ::close(owned->fd);
            owned->fd = -1;
        }
        if (keep && ::rename(part.c_str(), owned->target.c_str()) != 0) {
            keep = false;
            result = errno != 0 ? errno : MW_ERR_INTERNAL;
        }
        if (!keep)
            mw_delete_file(part.c_str());
    }
    if (owned->get_file) {
        if (owned->file_callback == nullptr)
            return;
        t_egm_http_call_back event{};
        event.request_id = request_id;
        event.user_data = owned->para.user_data;
        if (owned->has_header && owned->header.status != 0) {
            event.type = MINI_HTTP_EVENT_HEADER;
            event.header = &owned->header;
            owned->file_callback(&event);
        }
        event = t_egm_http_call_back{};
        event.request_id = request_id;
        event.user_data = owned->para.user_data;
        event.type = MINI_HTTP_EVENT_FINISHED;
        event.result = result;
        owned->file_callback(&event);
    } else if (owned->para.callback != nullptr) {
        owned->para.callback(owned->para.user_data, result, owned->para.recv_buffer, owned->received,
                             &owned->header, owned->para.body);
    }
}

std::vector<EM_MINI_TASK *> tasks_where(bool only_done)
{
    std::vector<EM_MINI_TASK *> found;
    std::lock_guard guard(g_mini.lock);
    for (auto &entry : g_mini.by_serial)
        if (!only_done || entry.second->done)
            found.push_back(entry.second.get());
    return found;
}

int32_t mini_handle_timeout(const MSG_INFO *, int32_t errcode, int16_t, uint32_t, int32_t msgid)
{
    if (errcode != MSG_RESULT_TIMEOUT || msgid != g_mini.timer_id)
        return 0;
    for (EM_MINI_TASK *task : tasks_where(true))
        mini_delete_task(task);
    if (mini_task_count() == 0) {
        em_cancel_timer(g_mini.timer_id);
        g_mini.timer_id = 0;
    }
    return 0;
}

// Creates the followed task, starts the engine's request for it and enters
// it under its request id.
int32_t start_followed(const EM_MINI_FILE_PARA &para, bool get_file, t_egm_http_callback file_callback,
                       const MINI_HTTP_REQUEST &base, bool post, uint32_t *request_id)
{
    auto owned = std::make_unique<EM_MINI_TASK>();
    EM_MINI_TASK *task = owned.get();
    task->para = para;
    task->get_file = get_file;
    task->file_callback = file_callback;
    if (para.to_file)
        task->target = target_path(para.folder, para.folder_len, para.file_name, para.file_name_len);
    {
        std::lock_guard guard(g_mini.lock);
        task->serial = (++g_mini.last_serial << 1) | (para.to_file ? 1u : 0u);
        g_mini.by_serial.emplace(task->serial, std::move(owned));
    }
    MINI_HTTP_REQUEST request = base;
    request.callback = mini_http_resp_callback;
    request.user_data = reinterpret_cast<void *>(static_cast<uintptr_t>(task->serial));
    uint32_t id = 0;
    const int32_t rc = post ? ieg_http_post(&request, &id) : ieg_http_get(&request, &id);
    std::lock_guard guard(g_mini.lock);
    if (rc != SUCCESS) {
        g_mini.by_serial.erase(task->serial);
        return rc;
    }
    task->request_id = id;
    task->para.request_id = id;
    g_mini.by_id[id] = task;
    if (request_id != nullptr)
        *request_id = id;
    start_timer_if_idle();
    return SUCCESS;
}

// The caller's extra header text as the engine takes it: the engine sends
// one Cookie line of its own (the device cookie) and appends the request's
// cookie to it, so the first "Cookie:" line becomes that cookie; every
// other line goes out as given. The texts live until the engine has taken
// the request.
struct ExtraHeaders {
    std::string cookie;
    std::string lines;
};

ExtraHeaders split_extra_header(const char *text, uint32_t len)
{
    ExtraHeaders out;
    if (text == nullptr)
        return out;
    std::string_view rest(text, len);
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        const std::string_view line = rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
        rest.remove_prefix(line.size());
        constexpr std::string_view kCookie = "cookie:";
        const bool is_cookie =
            line.size() >= kCookie.size() && mw_strnicmp(line.data(), kCookie.data(), kCookie.size()) == 0;
        if (is_cookie && out.cookie.empty()) {
            // Without its line end: the engine ends its Cookie line itself.
            std::string_view cookie = line;
            if (!cookie.empty() && cookie.back() == '\n')
                cookie.remove_suffix(1);
            if (!cookie.empty() && cookie.back() == '\r')
                cookie.remove_suffix(1);
            out.cookie.assign(cookie);
        } else
            out.lines.append(line);
    }
    return out;
}

MINI_HTTP_REQUEST request_of(const char *url, uint32_t url_len, const char *ref, uint32_t ref_len,
                             const ExtraHeaders &extra, const uint32_t reserved[4], uint32_t accept_gzip,
                             uint32_t timeout, int32_t priority)
{
    MINI_HTTP_REQUEST r{};
    r.url = url;
    r.url_len = url_len;
    r.ref_url = ref;
    r.ref_len = ref != nullptr ? ref_len : 0;
    if (!extra.cookie.empty()) {
        r.cookie = extra.cookie.c_str();
        r.cookie_len = static_cast<uint32_t>(extra.cookie.size());
    }
    if (!extra.lines.empty()) {
        r.extra_header = extra.lines.c_str();
        r.extra_header_len = static_cast<uint32_t>(extra.lines.size());
    }
    if (reserved != nullptr)
        std::memcpy(r.reserved, reserved, sizeof r.reserved);
    r.accept_gzip = accept_gzip;
    r.timeout = timeout;
    r.pause = priority;
    return r;
}

}  // namespace

// ---- Module steps -----------------------------------------------------------------

int32_t init_mini_task_module()
{
    g_mini.timer_id = 0;
    g_mini.ready = true;
    return SUCCESS;
}

int32_t uninit_mini_task_module()
{
    if (g_mini.timer_id != 0) {
        em_cancel_timer(g_mini.timer_id);
        g_mini.timer_id = 0;
    }
    mini_clear();
    g_mini.ready = false;
    return SUCCESS;
}

int32_t mini_clear()
{
    for (EM_MINI_TASK *task : tasks_where(false))
        mini_delete_task(task);
    return SUCCESS;
}

uint32_t mini_task_count()
{
    std::lock_guard guard(g_mini.lock);
    return static_cast<uint32_t>(g_mini.by_serial.size());
}

// ---- Requests -----------------------------------------------------------------------

int32_t em_http_get_impl(const t_egm_http_get *get, uint32_t *request_id, int32_t priority)
{
    const ExtraHeaders extra = split_extra_header(get->extra_header, get->extra_header_len);
    MINI_HTTP_REQUEST r = request_of(get->url, get->url_len, get->ref_url, get->ref_len, extra, get->reserved,
                                     get->accept_gzip, get->timeout, priority);
    r.recv_buffer = get->recv_buffer;
    r.recv_buffer_len = get->recv_buffer != nullptr ? get->recv_buffer_size : 0;
    r.callback = get->callback;
    r.user_data = get->user_data;
    return ieg_http_get(&r, request_id);
}

int32_t em_http_post_impl(const t_egm_http_post *post, uint32_t *request_id)
{
    const ExtraHeaders extra = split_extra_header(post->extra_header, post->extra_header_len);
    MINI_HTTP_REQUEST r = request_of(post->url, post->url_len, post->ref_url, post->ref_len, extra, nullptr,
                                     post->accept_gzip, post->timeout, PRIORITY_HOLD_DOWNLOADS);
    r.content_len = post->content_len;
    r.send_gzip = post->send_gzip;
    r.body = post->body;
    r.body_len = post->body_len;
    r.recv_buffer = post->recv_buffer;
    r.recv_buffer_len = post->recv_buffer != nullptr ? post->recv_buffer_size : 0;
    r.callback = post->callback;
    r.user_data = post->user_data;
    return ieg_http_post(&r, request_id);
}

int32_t em_http_get_file_impl(const t_egm_http_get_file *get, uint32_t *request_id)
{
    EM_MINI_FILE_PARA para{};
    para.url = get->url;
    para.url_len = get->url_len;
    para.to_file = 1;
    const uint32_t folder_len = get->folder_len < EGM_HTTP_PATH_FIELD ? get->folder_len : EGM_HTTP_PATH_FIELD - 1;
    const uint32_t name_len = get->file_name_len < EGM_HTTP_PATH_FIELD ? get->file_name_len : EGM_HTTP_PATH_FIELD - 1;
    std::memcpy(para.folder, get->folder, folder_len);
    para.folder_len = folder_len;
    std::memcpy(para.file_name, get->file_name, name_len);
    para.file_name_len = name_len;
    para.user_data = get->user_data;
    para.timeout = get->timeout;
    para.gzip = get->accept_gzip;
    // No receive buffer: the engine asks for buffers with event 3.
    const ExtraHeaders extra = split_extra_header(get->extra_header, get->extra_header_len);
    const MINI_HTTP_REQUEST base = request_of(get->url, get->url_len, get->ref_url, get->ref_len, extra,
                                              get->reserved, get->accept_gzip, get->timeout, PRIORITY_HOLD_DOWNLOADS);
    return start_followed(para, true, get->callback, base, false, request_id);
}

namespace {

int32_t start_internal(EM_MINI_FILE_PARA *para, bool post)
{
    if (para == nullptr)
        return EGM_ERR_INVALID_ARGUMENT;
    MINI_HTTP_REQUEST base = request_of(para->url, para->url_len, nullptr, 0, ExtraHeaders{}, nullptr, para->gzip,
                                        para->timeout, PRIORITY_HOLD_DOWNLOADS);
    base.send_gzip = post ? para->gzip : 0;
    base.recv_buffer = para->recv_buffer;
    base.recv_buffer_len = para->recv_buffer != nullptr ? para->recv_size : 0;
    if (post) {
        base.body = para->body;
        base.body_len = para->body_len;
        base.content_len = para->body_len;
    }
    return start_followed(*para, false, nullptr, base, post, &para->request_id);
}

}  // namespace

int32_t em_get_mini_file_from_url_impl(EM_MINI_FILE_PARA *para) { return start_internal(para, false); }

int32_t em_post_mini_file_to_url_impl(EM_MINI_FILE_PARA *para) { return start_internal(para, true); }

int32_t em_http_cancel_impl(uint32_t request_id)
{
    EM_MINI_TASK *task = nullptr;
    {
        std::lock_guard guard(g_mini.lock);
        auto it = g_mini.by_id.find(request_id);
        if (it != g_mini.by_id.end())
            task = it->second;
    }
    if (task != nullptr)
        mini_delete_task(task, RESULT_CANCELLED);
    else
        ieg_http_close(request_id);
    return SUCCESS;
}

// ---- Handlers -------------------------------------------------------------------------

namespace {

int32_t mini_http_task_answer(void *arg, int32_t result)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    para->result = result;
    em_post_para_signal(para);
    return SUCCESS;
}

}  // namespace

int32_t em_http_get(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    if (!em_is_net_ok(1))
        return mini_http_task_answer(arg, EGM_ERR_NOT_INIT);
    return mini_http_task_answer(arg, em_http_get_impl(static_cast<const t_egm_http_get *>(para->arg[0].cptr),
                                        static_cast<uint32_t *>(para->arg[1].ptr), PRIORITY_HOLD_DOWNLOADS));
}

int32_t em_http_post(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    if (!em_is_net_ok(1))
        return mini_http_task_answer(arg, EGM_ERR_NOT_INIT);
    return mini_http_task_answer(arg, em_http_post_impl(static_cast<const t_egm_http_post *>(para->arg[0].cptr),
                                         static_cast<uint32_t *>(para->arg[1].ptr)));
}

int32_t em_http_get_file(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    if (!em_is_net_ok(1))
        return mini_http_task_answer(arg, EGM_ERR_NOT_INIT);
    const auto *get = static_cast<const t_egm_http_get_file *>(para->arg[0].cptr);
    // Two file requests are the same only for the same folder and the same
    // whole file name: the earlier one is finished first.
    const std::string target = target_path(get->folder, get->folder_len < EGM_HTTP_PATH_FIELD ? get->folder_len : 0,
                                           get->file_name,
                                           get->file_name_len < EGM_HTTP_PATH_FIELD ? get->file_name_len : 0);
    EM_MINI_TASK *same = nullptr;
    {
        std::lock_guard guard(g_mini.lock);
        for (auto &entry : g_mini.by_serial)
            if (entry.second->get_file && entry.second->target == target)
                same = entry.second.get();
    }
    if (same != nullptr)
        mini_delete_task(same);
    return mini_http_task_answer(arg, em_http_get_file_impl(get, static_cast<uint32_t *>(para->arg[1].ptr)));
}

int32_t em_http_cancel(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    return mini_http_task_answer(arg, em_http_cancel_impl(static_cast<uint32_t>(para->arg[0].u64)));
}

const char *em_get_http_header_value(const t_egm_http_header *header, uint32_t kind)
{
    thread_local char number[32];
    if (header == nullptr)
        return nullptr;
    switch (kind) {
    case 0:
        mw_snprintf(number, sizeof number, "%u", static_cast<uint32_t>(header->status));
        return number;
    case 4:
        mw_snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(header->content_length));
        return number;
    case 1:
        return header->last_modified[0] != '\0' ? header->last_modified : nullptr;
    case 2:
        return header->cookie[0] != '\0' ? header->cookie : nullptr;
    case 3:
        return header->content_encoding[0] != '\0' ? header->content_encoding : nullptr;
    default:
        return nullptr;
    }
}
