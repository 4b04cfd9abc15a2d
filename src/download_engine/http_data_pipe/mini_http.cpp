// The mini HTTP client: requests on browser-mode HTTP pipes whose pipe
// interface turns what a data manager would receive into caller events.
#include "download_engine/http_data_pipe/mini_http.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/range.h"
#include "download_engine/connect_manager/data_pipe.h"
#include "download_engine/connect_manager/pipe_interface.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/http_data_pipe/http_data_pipe.h"
#include "download_engine/http_data_pipe/http_protocol.h"
#include "download_engine/task_manager/task_manager.h"

namespace {

// One running request.
struct MINI_HTTP_REQ {
    uint32_t id = 0;
    uint32_t end_state = MINI_HTTP_RUNNING;
    MINI_HTTP_REQUEST request{};   // the caller's record, copied
    DATA_PIPE *pipe = nullptr;
    RESOURCE *resource = nullptr;
    uint64_t received = 0;         // data bytes handed to the caller
    uint64_t file_size = 0;        // 0 while unknown
    uint64_t body_sent = 0;        // POST body bytes reported sent
    bool finish_reported = false;
    const char *body_in_hand = nullptr;  // part handed to the pipe, not yet reported sent
    uint32_t body_in_hand_len = 0;
    char *buffer_in_hand = nullptr;      // buffer handed to the pipe, not yet returned
    uint32_t start_time = 0;             // frame clock, ms
    bool body_outstanding = false;       // the caller's body is (partly) unsent
    bool buffer_outstanding = false;     // the caller's receive buffer is still to be used or returned
    bool own_body_used = false;          // the request's body data was handed out
    bool own_buffer_used = false;        // the request's receive buffer was handed out
    bool is_post = false;
    int32_t error = 0;                   // the client's own reason to end the request
    int32_t in_callback = 0;             // caller callbacks running for this request
    bool end_pending = false;            // ended from inside a callback: ended by the scheduler
    // Ending: the closing pipe still holds buffer_in_hand (a receive into it
    // is pending in the socket layer) and gives it back later.
    bool pipe_holds_buffer = false;
    bool handback_deferred = false;      // mini_http_close is over: the hand-back finishes the request
    int32_t end_result = 0;              // event 5's result, fixed when the request was ended
};

struct MINI_HTTP_MODULE {
    std::map<uint32_t, std::unique_ptr<MINI_HTTP_REQ>> requests;
    uint32_t last_id = 0;
    int32_t timer_id = 0;          // 0 while the scheduler does not run
};

std::unique_ptr<MINI_HTTP_MODULE> g_mini_http;
MINI_HTTP_HEADER g_mini_http_header{};
// The client's pipe interface outlives the module: a pipe closed at engine
// stop may still call through it while its socket operations come back, and
// then finds no request.
PIPE_FUNCTION_TABLE g_mini_http_table{};
PIPE_INTERFACE g_mini_http_interface{};
// Ended requests whose closing pipe still holds the caller's receive buffer,
// by pipe. A record stays here until the pipe gives the buffer back through
// the free slot (after the pending receive into it has reported); that
// hand-back then sends the request's last events. Like the interface, this
// outlives the module: the hand-back may come after engine stop.
std::map<const DATA_PIPE *, std::unique_ptr<MINI_HTTP_REQ>> g_mini_http_closing;

constexpr uint32_t kLastIdBeforeWrap = 0xFFFFFFFEu;  // -2: the id after it is 1

MINI_HTTP_REQ *find_request(uint32_t id)
{
    if (!g_mini_http)
        return nullptr;
    auto it = g_mini_http->requests.find(id);
    return it == g_mini_http->requests.end() ? nullptr : it->second.get();
}

// The request a browser-mode pipe runs for (its owner handle is the id).
MINI_HTTP_REQ *request_of(const DATA_PIPE *pipe)
{
    if (pipe == nullptr || pipe->owner_handle == 0)
        return nullptr;
    MINI_HTTP_REQ *req = find_request(static_cast<uint32_t>(pipe->owner_handle));
    // A pipe that is closing after its request ended carries the old id; it
    // must not reach a later request that could reuse nothing of it.
    return req != nullptr && req->pipe == pipe ? req : nullptr;
}

// Calls the caller's callback with the common fields filled in.
int32_t notify(MINI_HTTP_REQ *req, MINI_HTTP_EVENT &event)
{
    event.request_id = req->id;
    event.user_data = req->request.user_data;
    if (req->request.callback == nullptr)
        return -1;
    ++req->in_callback;
    const int32_t rc = req->request.callback(&event);
    --req->in_callback;
    return rc;
}

void report_finished(MINI_HTTP_REQ *req, int32_t result)
{
    if (req->finish_reported)
        return;
    req->finish_reported = true;
    MINI_HTTP_EVENT event{};
    event.type = MINI_HTTP_EVENT_FINISHED;
    event.result = result;
    notify(req, event);
}

void mark_done(MINI_HTTP_REQ *req)
{
    if (req->end_state == MINI_HTTP_RUNNING)
        req->end_state = MINI_HTTP_DONE;
    report_finished(req, 0);
}

// A control byte (below 0x20, or 0x7F) would split or forge request lines.
bool is_clean_text(const char *text, uint32_t len, bool allow_final_line_end)
{
    if (len == 0)
        return true;
    if (text == nullptr)
        return false;
    if (allow_final_line_end && text[len - 1] == '\n') {
        --len;
        if (len > 0 && text[len - 1] == '\r')
            --len;
    }
    for (uint32_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

int32_t check_request(const MINI_HTTP_REQUEST *request, const uint32_t *request_id, bool is_post)
{
    if (request == nullptr || request_id == nullptr || request->callback == nullptr || request->url == nullptr ||
        request->url_len == 0 || request->url_len >= MINI_HTTP_URL_MAX)
        return MINI_HTTP_ERR_INVALID_REQUEST;
    if ((request->ref_url == nullptr && request->ref_len != 0) ||
        (request->cookie == nullptr && request->cookie_len != 0) ||
        (request->extra_header == nullptr && request->extra_header_len != 0))
        return MINI_HTTP_ERR_INVALID_REQUEST;
    if (is_post && ((request->body == nullptr && request->body_len != 0) || request->body_len > request->content_len))
        return MINI_HTTP_ERR_INVALID_REQUEST;
    if (request->recv_buffer == nullptr && request->recv_buffer_len != 0)
        return MINI_HTTP_ERR_INVALID_REQUEST;
    if (!is_clean_text(request->url, request->url_len, false) ||
        !is_clean_text(request->ref_url, request->ref_len, false) ||
        !is_clean_text(request->cookie, request->cookie_len, true) ||
        !http_header_lines_are_safe(request->extra_header, request->extra_header_len))
        return MINI_HTTP_ERR_UNSAFE_TEXT;
    return 0;
}

void cancel_scheduler_if_idle();

// Hands back the caller's receive buffer (event 4 with 0 bytes): the one in
// the pipe's hands, else the request's own one when it was never used.
void hand_back_buffer(MINI_HTTP_REQ *req)
{
    if (!req->buffer_outstanding && req->buffer_in_hand == nullptr)
        return;
    char *buffer = req->buffer_in_hand;
    if (buffer == nullptr && !req->own_buffer_used)
        buffer = req->request.recv_buffer;
    req->buffer_in_hand = nullptr;
    req->buffer_outstanding = false;
    if (buffer != nullptr) {
        MINI_HTTP_EVENT event{};
        event.type = MINI_HTTP_EVENT_DATA;
        event.data = buffer;
        event.data_len = 0;
        notify(req, event);
    }
}

// Ends a request: hands back what the caller lent, reports event 5 when not
// yet done, releases the pause of the downloads and forgets the request.
// When the closing pipe keeps the caller's receive buffer (a receive into it
// is still pending in the socket layer), that buffer and event 5 follow when
// the pipe gives the buffer back: the caller never gets a buffer that can
// still be written, and event 5 stays its last event of the request.
void mini_http_close(uint32_t id)
{
    MINI_HTTP_REQ *req = find_request(id);
    if (req == nullptr)
        return;
    if (req->in_callback > 0) {
        // The caller's callback is running on this request, deeper in the
        // pipe's stack: the scheduler ends it once that has unwound.
        req->end_pending = true;
        return;
    }
    int32_t error = req->error;
    if (error == 0 && req->resource != nullptr)
        error = req->resource->err_code;
    if (error == 0 && req->pipe != nullptr)
        error = http_pipe_get_error_code(req->pipe);
    req->end_result = req->end_state == MINI_HTTP_DONE ? 0 : (error != 0 ? error : MINI_HTTP_RESULT_ENDED_EARLY);

    // The request is gone for the caller from here on (its id is unknown).
    std::unique_ptr<MINI_HTTP_REQ> owned = std::move(g_mini_http->requests[id]);
    g_mini_http->requests.erase(id);

    if (req->pipe != nullptr) {
        DATA_PIPE *pipe = req->pipe;
        req->pipe = nullptr;  // the closing pipe reaches this request only to give its buffer back
        req->pipe_holds_buffer = req->buffer_in_hand != nullptr;
        if (req->pipe_holds_buffer) {
            g_mini_http_closing[pipe] = std::move(owned);
            http_pipe_close(pipe);
            // Given back during the close (no receive was pending): the
            // record is ours again and the hand-back below runs in order.
            if (!req->pipe_holds_buffer) {
                owned = std::move(g_mini_http_closing[pipe]);
                g_mini_http_closing.erase(pipe);
            }
        } else {
            http_pipe_close(pipe);
        }
    }
    if (req->resource != nullptr) {
        http_resource_destroy(req->resource);
        req->resource = nullptr;
    }

    if (req->body_outstanding || req->body_in_hand != nullptr) {
        const char *part = req->body_in_hand;
        if (part == nullptr && !req->own_body_used && req->request.body != nullptr)
            part = req->request.body;
        req->body_in_hand = nullptr;
        req->body_outstanding = false;
        if (part != nullptr) {
            MINI_HTTP_EVENT event{};
            event.type = MINI_HTTP_EVENT_BODY_SENT;
            event.sent_body = part;
            event.sent_len = 0;
            notify(req, event);
        }
    }
    const bool paused = req->request.pause >= 0;
    if (owned) {
        hand_back_buffer(req);
        report_finished(req, req->end_result);
    } else {
        // The pipe still holds the buffer: mini_http_free_data_buffer
        // finishes the request when it comes back.
        req->handback_deferred = true;
    }
    if (paused)
        tm_resume_global_pipes_after_close_mini_http();
    cancel_scheduler_if_idle();
}

bool pipe_not_connected(const DATA_PIPE *pipe)
{
    const int32_t state = http_pipe_get_http_state(pipe);
    return state == HTTP_STATE_IDLE || state == HTTP_STATE_RETRY_WAIT || state == HTTP_STATE_CONNECTING;
}

// Every 100 ms: ends requests that are done, failed, or could not reach
// their server within their time-out.
int32_t mini_http_scheduler(const MSG_INFO *, int32_t result, int16_t, uint32_t, int32_t msgid)
{
    if (result == MSG_RESULT_CANCELLED || !g_mini_http || msgid != g_mini_http->timer_id)
        return 0;
    const uint32_t now = asyn_frame_now_ms();
    std::vector<uint32_t> ids;
    for (const auto &entry : g_mini_http->requests)
        ids.push_back(entry.first);
    for (uint32_t id : ids) {
        MINI_HTTP_REQ *req = find_request(id);
        if (req == nullptr || req->in_callback > 0)
            continue;
        const uint64_t timeout_ms = uint64_t{req->request.timeout} * 1000u;
        if (req->end_pending) {
            mini_http_close(id);
        } else if (req->end_state == MINI_HTTP_RUNNING && pipe_not_connected(req->pipe)) {
            // The clock is compared by difference, so it may wrap.
            if (uint32_t(now - req->start_time) >= timeout_ms) {
                req->end_state = MINI_HTTP_FAILED;
                mini_http_close(id);
            }
        } else if (req->end_state == MINI_HTTP_DONE) {
            mini_http_close(id);
        } else if (req->pipe != nullptr && req->pipe->state == PIPE_FAILURE) {
            req->end_state = MINI_HTTP_FAILED;
            mini_http_close(id);
        }
    }
    return 0;
}

void cancel_scheduler_if_idle()
{
    if (g_mini_http && g_mini_http->requests.empty() && g_mini_http->timer_id != 0) {
        cancel_timer(g_mini_http->timer_id);
        g_mini_http->timer_id = 0;
    }
}

// ---- The client's pipe function table ---------------------------------------

int32_t mini_http_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t)
{
    return http_pipe_change_ranges(pipe, range);
}

int32_t mini_http_copy_range(DATA_PIPE *, const RANGE *in, RANGE *out)
{
    if (in == nullptr || out == nullptr)
        return MINI_HTTP_ERR_INVALID_REQUEST;
    *out = *in;
    return 0;
}

uint64_t mini_http_get_file_size(DATA_PIPE *pipe)
{
    MINI_HTTP_REQ *req = request_of(pipe);
    return req != nullptr ? req->file_size : 0;
}

int32_t mini_http_set_file_size(DATA_PIPE *pipe, uint64_t file_size)
{
    MINI_HTTP_REQ *req = request_of(pipe);
    if (req == nullptr)
        return MINI_HTTP_ERR_INVALID_REQUEST;
    if (file_size != 0) {
        // Units beyond the end of the file are nothing to fetch.
        const uint32_t units = compute_unit_num(file_size);
        if (units < HTTP_RANGE_ALL) {
            const RANGE beyond{units, HTTP_RANGE_ALL - units};
            dp_delete_uncomplete_ranges(pipe, &beyond);
        }
    }
    req->file_size = file_size;
    // A body that ended with the connection gives its size after its data.
    if (file_size != 0 && req->received >= file_size)
        mark_done(req);
    return 0;
}

int32_t mini_http_get_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t *length)
{
    if (buffer == nullptr || length == nullptr)
        return MINI_HTTP_ERR_INVALID_REQUEST;
    const uint32_t wanted = *length;
    *buffer = nullptr;
    MINI_HTTP_REQ *req = request_of(pipe);
    if (req == nullptr || req->end_pending) {
        *length = 0;
        return MINI_HTTP_ERR_INVALID_REQUEST;
    }
    char *given = nullptr;
    uint32_t given_len = 0;
    if (req->received == 0 && !req->own_buffer_used && req->request.recv_buffer != nullptr &&
        req->request.recv_buffer_len != 0) {
        given = req->request.recv_buffer;
        given_len = req->request.recv_buffer_len;
        req->own_buffer_used = true;
    } else {
        MINI_HTTP_EVENT event{};
        event.type = MINI_HTTP_EVENT_BUFFER_WANTED;
        uint32_t len = wanted;
        event.recv_buffer = &given;
        event.recv_buffer_len = &len;
        const int32_t rc = notify(req, event);
        if (rc != 0) {
            *length = 0;
            return rc;
        }
        given_len = len;
        if (given == nullptr || given_len == 0) {
            // Nothing usable came back; the pipe asks again later.
            *length = 0;
            return MINI_HTTP_ERR_BAD_CALLBACK_ANSWER;
        }
    }
    if (wanted != 0 && given_len < wanted) {
        // The pipe fills a buffer per download range: a shorter one would
        // lose data. The caller gets it back and the request ends.
        req->buffer_outstanding = false;
        MINI_HTTP_EVENT back{};
        back.type = MINI_HTTP_EVENT_DATA;
        back.data = given;
        back.data_len = 0;
        notify(req, back);
        req->error = MINI_HTTP_ERR_BUFFER_TOO_SMALL;
        req->end_state = MINI_HTTP_FAILED;
        req->end_pending = true;
        *length = 0;
        return MINI_HTTP_ERR_BUFFER_TOO_SMALL;
    }
    // The pipe never fills more than it asked for, whatever the buffer's size.
    *buffer = given;
    *length = wanted != 0 ? std::min(given_len, wanted) : given_len;
    req->buffer_in_hand = given;
    req->buffer_outstanding = true;
    return 0;
}

int32_t mini_http_free_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t)
{
    if (buffer == nullptr || *buffer == nullptr)
        return 0;
    char *returned = *buffer;
    *buffer = nullptr;  // the buffer is the caller's again, never the pool's
    MINI_HTTP_REQ *req = request_of(pipe);
    if (req == nullptr) {
        // A closing pipe gives back the buffer it kept while a receive into
        // it was pending.
        auto it = g_mini_http_closing.find(pipe);
        if (it == g_mini_http_closing.end() || it->second->buffer_in_hand != returned)
            return 0;  // already handed back when the request ended
        MINI_HTTP_REQ *closing = it->second.get();
        closing->pipe_holds_buffer = false;
        if (!closing->handback_deferred)
            return 0;  // still inside mini_http_close, which hands it back in order
        const std::unique_ptr<MINI_HTTP_REQ> done = std::move(it->second);
        g_mini_http_closing.erase(it);
        hand_back_buffer(done.get());
        report_finished(done.get(), done->end_result);
        return 0;
    }
    if (req->buffer_in_hand == returned)
        req->buffer_in_hand = nullptr;
    req->buffer_outstanding = false;
    MINI_HTTP_EVENT event{};
    event.type = MINI_HTTP_EVENT_DATA;
    event.data = returned;
    event.data_len = 0;
    notify(req, event);
    return 0;
}

int32_t mini_http_put_data_buffer(DATA_PIPE *pipe, const RANGE *, char **buffer, uint32_t data_length, uint32_t,
                                  RESOURCE *)
{
    if (buffer == nullptr || *buffer == nullptr)
        return MINI_HTTP_ERR_INVALID_REQUEST;
    char *data = *buffer;
    *buffer = nullptr;
    MINI_HTTP_REQ *req = request_of(pipe);
    if (req == nullptr)
        return 0;
    if (req->buffer_in_hand == data)
        req->buffer_in_hand = nullptr;
    req->buffer_outstanding = false;
    req->received += data_length;
    MINI_HTTP_EVENT event{};
    event.type = MINI_HTTP_EVENT_DATA;
    event.data = data;
    event.data_len = data_length;
    notify(req, event);
    if (req->file_size != 0 && req->received >= req->file_size)
        mark_done(req);
    return 0;
}

int32_t mini_http_read_data(DATA_PIPE *, RANGE_DATA_BUFFER *, fm_read_completion, void *) { return 0; }

int32_t mini_http_notify_dispatch_data_finish(DATA_PIPE *pipe)
{
    MINI_HTTP_REQ *req = request_of(pipe);
    if (req != nullptr)
        mark_done(req);
    return 0;
}

int32_t mini_http_get_file_type(DATA_PIPE *) { return 0; }

void build_function_table(PIPE_FUNCTION_TABLE *table)
{
    *table = PIPE_FUNCTION_TABLE{};
    pft_register_change_range_handler(table, mini_http_change_range);
    pft_register_get_dispatcher_range_handler(table, mini_http_copy_range);
    pft_register_set_dispatcher_range_handler(table, mini_http_copy_range);
    pft_register_get_file_size_handler(table, mini_http_get_file_size);
    pft_register_set_file_size_handler(table, mini_http_set_file_size);
    pft_register_get_data_buffer_handler(table, mini_http_get_data_buffer);
    pft_register_free_data_buffer_handler(table, mini_http_free_data_buffer);
    pft_register_put_data_handler(table, mini_http_put_data_buffer);
    pft_register_read_data_handler(table, mini_http_read_data);
    pft_register_notify_dispatch_data_finish_handler(table, mini_http_notify_dispatch_data_finish);
    pft_register_get_file_type_handler(table, mini_http_get_file_type);
    // No checked range list: the slot stays empty.
}

const HTTP_PIPE_BROWSER_CLIENT kBrowserClient{mini_http_get_post_data, mini_http_notify_sent_data,
                                              mini_http_set_header};

// Copies at most size - 1 bytes of a header value and terminates it.
void copy_value(char *field, size_t size, const char *value, uint32_t len)
{
    const size_t n = value == nullptr ? 0 : std::min<size_t>(len, size - 1);
    if (n != 0)
        std::memcpy(field, value, n);
    field[n] = '\0';
}

// Undoes a start that failed at some step: nothing is left behind.
void discard_request(MINI_HTTP_REQ *req)
{
    if (req->pipe != nullptr) {
        DATA_PIPE *pipe = req->pipe;
        req->pipe = nullptr;
        http_pipe_close(pipe);
    }
    if (req->resource != nullptr) {
        http_resource_destroy(req->resource);
        req->resource = nullptr;
    }
}

int32_t start_request(const MINI_HTTP_REQUEST *request, uint32_t *request_id, bool is_post)
{
    if (!g_mini_http)
        return -1;
    int32_t rc = check_request(request, request_id, is_post);
    if (rc != 0)
        return rc;

    auto owned = std::make_unique<MINI_HTTP_REQ>();
    MINI_HTTP_REQ *req = owned.get();
    req->request = *request;
    req->is_post = is_post;
    MINI_HTTP_MODULE &module = *g_mini_http;

    rc = http_resource_create(request->url, request->url_len, request->ref_url, request->ref_len, 1,
                              &req->resource);
    if (rc == 0)
        rc = http_resource_set_cookies(req->resource, request->cookie, request->cookie_len);
    if (rc == 0)
        rc = http_resource_set_extra_headers(req->resource, request->extra_header, request->extra_header_len);
    if (rc == 0 && is_post) {
        // Setting the content length makes the resource a POST.
        rc = http_resource_set_post_content_len(req->resource, request->content_len);
        req->body_outstanding = request->content_len != 0;
    }
    if (rc == 0)
        rc = http_resource_set_send_gzip(req->resource, request->send_gzip != 0);
    if (rc == 0)
        rc = http_resource_set_gzip(req->resource, request->accept_gzip != 0);
    if (rc == 0)
        rc = http_pipe_create(nullptr, req->resource, &req->pipe);
    if (rc != 0) {
        discard_request(req);
        return rc;
    }
    dp_set_pipe_interface(req->pipe, &g_mini_http_interface);
    reinterpret_cast<struct HTTP_PIPE *>(req->pipe)->connect_retry_max = MINI_HTTP_CONNECT_RETRIES;
    req->buffer_outstanding = request->recv_buffer != nullptr && request->recv_buffer_len != 0;

    // Ids run 1, 2, ... and never take 0 or -1. The owner handle puts the
    // pipe in browser mode.
    const uint32_t previous_id = module.last_id;
    module.last_id = module.last_id >= kLastIdBeforeWrap ? 1 : module.last_id + 1;
    req->id = module.last_id;
    req->pipe->owner_handle = req->id;
    req->start_time = asyn_frame_now_ms();
    if (req->request.timeout == 0)
        req->request.timeout = MINI_HTTP_DEFAULT_TIMEOUT_S;

    // In the map before the pipe opens, so that anything the pipe reports
    // at once finds its request.
    module.requests[req->id] = std::move(owned);
    rc = http_pipe_open(req->pipe);
    if (rc == 0) {
        const RANGE whole{0, HTTP_RANGE_ALL};
        rc = pi_pipe_change_range(req->pipe, &whole, 0);
    }
    if (rc == 0 && module.timer_id == 0) {
        int32_t timer_id = 0;
        rc = start_timer(mini_http_scheduler, MSG_NOTICE_FOREVER, MINI_HTTP_SCHEDULER_MS, 0, nullptr, &timer_id);
        if (rc == 0)
            module.timer_id = timer_id;
    }
    if (rc != 0) {
        owned = std::move(module.requests[req->id]);
        module.requests.erase(req->id);
        module.last_id = previous_id;  // the id is taken back
        discard_request(req);
        return rc;
    }
    *request_id = req->id;
    return 0;
}

}  // namespace

// ---- Module ------------------------------------------------------------------

int32_t init_mini_http()
{
    if (g_mini_http)
        return 0;
    g_mini_http = std::make_unique<MINI_HTTP_MODULE>();
    build_function_table(&g_mini_http_table);
    pi_init_pipe_interface(&g_mini_http_interface, PIPE_INTERFACE_CONNECT_MANAGER, 0, 0, &g_mini_http_table);
    http_pipe_set_browser_client(&kBrowserClient);
    return 0;
}

int32_t uninit_mini_http()
{
    if (!g_mini_http)
        return 0;
    if (g_mini_http->timer_id != 0) {
        cancel_timer(g_mini_http->timer_id);
        g_mini_http->timer_id = 0;
    }
    mw_http_clear();
    http_pipe_set_browser_client(nullptr);
    g_mini_http.reset();
    return 0;
}

// ---- Requests ----------------------------------------------------------------

int32_t mw_http_get(const MINI_HTTP_REQUEST *request, uint32_t *request_id)
{
    return start_request(request, request_id, false);
}

int32_t mw_http_post(const MINI_HTTP_REQUEST *request, uint32_t *request_id)
{
    return start_request(request, request_id, true);
}

int32_t mw_http_close(uint32_t request_id)
{
    if (find_request(request_id) == nullptr)
        return -1;
    mini_http_close(request_id);
    return 0;
}

int32_t mw_http_clear()
{
    if (!g_mini_http)
        return 0;
    std::vector<uint32_t> ids;
    for (const auto &entry : g_mini_http->requests)
        ids.push_back(entry.first);
    for (uint32_t id : ids)
        mini_http_close(id);
    return 0;
}

uint32_t mw_http_request_count()
{
    return g_mini_http ? static_cast<uint32_t>(g_mini_http->requests.size()) : 0;
}

void mini_http_set_last_id(uint32_t id)
{
    if (g_mini_http)
        g_mini_http->last_id = id;
}

// ---- For the HTTP pipe in browser mode ---------------------------------------

int32_t mini_http_get_post_data(DATA_PIPE *pipe, const char **data, uint32_t *length)
{
    if (data == nullptr || length == nullptr)
        return MINI_HTTP_ERR_INVALID_REQUEST;
    *data = nullptr;
    *length = 0;
    MINI_HTTP_REQ *req = request_of(pipe);
    if (req == nullptr || req->end_pending)
        return MINI_HTTP_ERR_INVALID_REQUEST;
    const uint64_t total = req->request.content_len;
    if (total == 0 || req->body_sent >= total)
        return 0;
    const uint64_t left = total - req->body_sent;
    const char *part = nullptr;
    uint32_t part_len = 0;
    if (!req->own_body_used && req->body_sent == 0 && req->request.body != nullptr && req->request.body_len != 0) {
        part = req->request.body;
        part_len = req->request.body_len;
        req->own_body_used = true;
    } else {
        MINI_HTTP_EVENT event{};
        event.type = MINI_HTTP_EVENT_BODY_WANTED;
        event.next_body = &part;
        event.next_body_len = &part_len;
        const int32_t rc = notify(req, event);
        if (rc != 0)
            return rc;
        // An empty part would make no progress, and more than the announced
        // Content-Length would run into the next request on the connection.
        if (part == nullptr || part_len == 0 || part_len > left) {
            if (part != nullptr) {
                MINI_HTTP_EVENT back{};
                back.type = MINI_HTTP_EVENT_BODY_SENT;
                back.sent_body = part;
                back.sent_len = 0;
                notify(req, back);
            }
            return MINI_HTTP_ERR_BAD_CALLBACK_ANSWER;
        }
    }
    req->body_in_hand = part;
    req->body_in_hand_len = part_len;
    *data = part;
    *length = part_len;
    return 0;
}

int32_t mini_http_notify_sent_data(DATA_PIPE *pipe, uint32_t body_bytes, int32_t *has_more)
{
    if (has_more != nullptr)
        *has_more = 0;
    MINI_HTTP_REQ *req = request_of(pipe);
    if (req == nullptr)
        return MINI_HTTP_ERR_INVALID_REQUEST;
    const char *part = req->body_in_hand;
    req->body_in_hand = nullptr;
    req->body_in_hand_len = 0;
    req->body_sent += body_bytes;
    const bool complete = req->body_sent >= req->request.content_len;
    req->body_outstanding = !complete;
    if (part != nullptr) {
        MINI_HTTP_EVENT event{};
        event.type = MINI_HTTP_EVENT_BODY_SENT;
        event.sent_body = part;
        event.sent_len = body_bytes;
        notify(req, event);
    }
    if (has_more != nullptr)
        *has_more = complete || req->end_pending ? 0 : 1;
    return 0;
}

int32_t mini_http_set_header(DATA_PIPE *pipe, const HTTP_RESPN_HEADER *header, int32_t status)
{
    MINI_HTTP_REQ *req = request_of(pipe);
    if (req == nullptr)
        return MINI_HTTP_ERR_INVALID_REQUEST;
    MINI_HTTP_HEADER &out = g_mini_http_header;
    out = MINI_HTTP_HEADER{};
    out.status = status;
    if (header != nullptr) {
        copy_value(out.last_modified, sizeof(out.last_modified), header->last_modified, header->last_modified_len);
        copy_value(out.cookie, sizeof(out.cookie), header->cookie, header->cookie_len);
        copy_value(out.content_encoding, sizeof(out.content_encoding), header->content_encoding,
                   header->content_encoding_len);
        if (header->has_content_length)
            out.content_length = header->content_length;
        else if (header->has_entity_length)
            out.content_length = header->entity_length;
    }
    MINI_HTTP_EVENT event{};
    event.type = MINI_HTTP_EVENT_HEADER;
    event.header = &out;
    notify(req, event);
    return 0;
}

MINI_HTTP_HEADER *mini_http_get_header() { return &g_mini_http_header; }
