// The HTTP pipe: connecting, requests, header and status handling, bodies
// (sized, open-ended and chunked), the file size, redirects and closing.
//
// Every socket completion and timer of a pipe comes back on the engine
// thread with the pipe as user data. A pipe is destroyed only when no socket
// operation and no timer of it is outstanding; a destroy asked for while one
// of its own callbacks is still on the stack waits until that callback
// unwinds.
#include "download_engine/http_data_pipe/http_data_pipe.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/errcode.h"
#include "common/common/settings.h"
#include "common/interface/os_mem.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "download_engine/socket_proxy/tls_channel.h"

namespace {

// Most units a download range takes at a time. init_http_pipe_module reads it from the settings,
// and uninit_http_pipe_module puts it back to 1; it must stay at least 1, or download ranges would
// be cut to nothing.
uint32_t g_receive_units = 1;
// Callbacks for browser pipes, empty until http_pipe_set_browser_client fills them. A missing POST
// callback fails a pipe that posts, while a missing set_header is just skipped.
HTTP_PIPE_BROWSER_CLIENT g_browser_client{};

// Every live pipe, by the token its socket operations and timers carry in
// place of its address. A completion that comes back after its pipe was
// released (the module stopped while a close was still waiting for it)
// finds no pipe and is dropped. Tokens are never reused. Engine thread only.
struct PipeTable {
    // The two maps mirror each other, so an entry must be added to and removed from both together,
    // as register_pipe and unregister_pipe do.
    std::unordered_map<uintptr_t, struct HTTP_PIPE *> by_token;
    std::unordered_map<const struct HTTP_PIPE *, uintptr_t> tokens;
    uintptr_t last_token = 0;
};
PipeTable g_http_data_pipe_pipes;

void register_pipe(struct HTTP_PIPE *p)
{
    // The counter is raised before use, so the first token is 1. Zero stays free to mean no pipe,
    // which is what http_data_pipe_token returns for an unregistered one.
    const uintptr_t id = ++g_http_data_pipe_pipes.last_token;
    g_http_data_pipe_pipes.by_token.emplace(id, p);
    g_http_data_pipe_pipes.tokens.emplace(p, id);
}

void unregister_pipe(const struct HTTP_PIPE *p)
{
    // An unknown pipe is accepted quietly because release_closing_pipes unregisters a pipe first
    // and destroy_now then does it again.
    auto it = g_http_data_pipe_pipes.tokens.find(p);
    if (it == g_http_data_pipe_pipes.tokens.end())
        return;
    g_http_data_pipe_pipes.by_token.erase(it->second);
    g_http_data_pipe_pipes.tokens.erase(it);
}

void *http_data_pipe_token(const struct HTTP_PIPE *p)
{
    auto it = g_http_data_pipe_pipes.tokens.find(p);
    return it != g_http_data_pipe_pipes.tokens.end() ? reinterpret_cast<void *>(it->second) : nullptr;
}

// The live pipe a completion's token names, or null once it was released.
struct HTTP_PIPE *http_data_pipe_pipe_of(const void *user)
{
    auto it = g_http_data_pipe_pipes.by_token.find(reinterpret_cast<uintptr_t>(user));
    return it != g_http_data_pipe_pipes.by_token.end() ? it->second : nullptr;
}

// Result of the steps that may have to wait for the owner.
constexpr int32_t STEP_WAIT = 1;

// Largest file the unit arithmetic can address.
uint64_t max_file_size() { return static_cast<uint64_t>(HTTP_RANGE_ALL - 1) * get_data_unit_size(); }

struct HTTP_PIPE *as_pipe(DATA_PIPE *pipe)
{
    // HTTP_PIPE alone is the type constant here and hides the record's name, which is why the
    // record is written "struct HTTP_PIPE" throughout. The cast relies on head standing at the
    // start of that record.
    if (pipe == nullptr || pipe->type != HTTP_PIPE)
        return nullptr;
    return reinterpret_cast<struct HTTP_PIPE *>(pipe);
}

// A nonzero owner handle selects the browser variants of the socket calls, connect retries, POST
// bodies and the delivery of partial data on failure.
bool is_browser(const struct HTTP_PIPE *p) { return p->head.owner_handle != 0; }

URL_OBJECT *url_in_use(struct HTTP_PIPE *p)
{
    // The target is stored in the resource, but the flag belongs to the pipe: another pipe of the
    // same resource keeps using its own address until it is redirected itself. Without a stored
    // target the own address is used even when the flag is set.
    if (p->is_redirected && p->resource->redirect_url)
        return p->resource->redirect_url.get();
    return &p->resource->url;
}

bool has_encoding_fields(const URL_OBJECT &url) { return url.dir_encode_mode != 0 || url.file_name_encode_mode != 0; }
bool has_recorded_variant(const URL_OBJECT &url)
{
    return url.file_name_convert_step >= MW_URL_STEP_DECODED && url.file_name_convert_step < MW_URL_STEP_NONE_LEFT;
}

uint64_t pipe_file_size(struct HTTP_PIPE *p)
{
    // The resource's own figure comes first, since it is what this server stated; the owner's is
    // the fallback. A result of 0 means that neither knows the size.
    if (p->resource->file_size != 0)
        return p->resource->file_size;
    return pi_get_file_size(&p->head);
}

// Byte length of a range, clipped to the file size when it is known.
uint64_t range_bytes(const RANGE &r, uint64_t file_size)
{
    const uint64_t unit = get_data_unit_size();
    // The operands are widened before multiplying, because index times unit can pass 32 bits.
    const uint64_t first = static_cast<uint64_t>(r.index) * unit;
    uint64_t len = static_cast<uint64_t>(r.num) * unit;
    if (file_size != 0) {
        if (first >= file_size)
            return 0;
        // If a unit were 100 bytes, range index 2 and num 3 of a 450 byte file would start at 200
        // and be cut from 300 to 250 bytes. A range starting at or past the end has length 0.
        len = std::min(len, file_size - first);
    }
    return len;
}

bool binary_expected(struct HTTP_PIPE *p)
{
    // The owner's type decides when it has one: 1 means binary, and another nonzero value means
    // not. With 0 the two addresses are asked instead, and one binary address is enough.
    const int32_t type = pi_get_file_type(&p->head);
    if (type == 1)
        return true;
    if (type != 0)
        return false;
    return p->resource->url.is_binary_file != 0 ||
           (p->resource->redirect_url && p->resource->redirect_url->is_binary_file != 0);
}

// The first 254 bytes of a body hold one of the error-page markers.
bool looks_like_error_page(const char *data, uint32_t len)
{
    static constexpr std::string_view kMarkers[] = {"<!DOCTYPE HTML", "<!DOCTYPE html", "<html>\r\n<head>\r\n"};
    const std::string_view text(data, std::min<uint32_t>(len, 254));
    for (std::string_view marker : kMarkers)
        if (text.find(marker) != std::string_view::npos)
            return true;
    return false;
}

// Held by each entry point that may lead to the pipe's destruction. A returned expression is
// evaluated before the guard ends, so "return step(p);" still runs under its protection, but
// nothing may touch the pipe once the outermost guard is gone.
struct PipeGuard {
    explicit PipeGuard(struct HTTP_PIPE *pipe) : p(pipe) { ++p->busy; }
    ~PipeGuard();
    struct HTTP_PIPE *p;
};

void destroy_now(struct HTTP_PIPE *p);
void release_closing_pipes();

PipeGuard::~PipeGuard()
{
    if (--p->busy == 0 && p->destroy_pending)
        destroy_now(p);
}

// ---- Forward declarations of the steps -------------------------------------------
int32_t http_pipe_failure_exit(struct HTTP_PIPE *p, int32_t error);
int32_t http_pipe_do_connect(struct HTTP_PIPE *p);
int32_t http_pipe_do_next(struct HTTP_PIPE *p);
int32_t http_pipe_reconnect(struct HTTP_PIPE *p);
int32_t http_pipe_close_connection(struct HTTP_PIPE *p);
int32_t connected(struct HTTP_PIPE *p);
int32_t http_pipe_send_request(struct HTTP_PIPE *p);
int32_t body_step(struct HTTP_PIPE *p);
int32_t after_range(struct HTTP_PIPE *p);
int32_t http_pipe_set_file_size(struct HTTP_PIPE *p, uint64_t size);
int32_t close_pipe(struct HTTP_PIPE *p);

int32_t http_pipe_handle_connect(int32_t result, uint32_t pending, void *user);
int32_t on_tls_handshake(int32_t result, uint32_t pending, void *user);
int32_t on_tls_shutdown(int32_t result, uint32_t pending, void *user);
int32_t http_pipe_handle_send(int32_t result, uint32_t pending, char *buffer, uint32_t sent, void *user);
int32_t http_pipe_handle_uncomplete_recv(int32_t result, uint32_t pending, char *buffer, uint32_t got, void *user);
int32_t on_body_recv(int32_t result, uint32_t pending, char *buffer, uint32_t got, void *user);
int32_t http_data_pipe_on_retry_timer(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t);
int32_t http_data_pipe_on_buffer_timer(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t);
int32_t http_data_pipe_on_file_size_timer(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t);

// ---- Buffers and response state ----------------------------------------------------

void free_data_buffer(struct HTTP_PIPE *p)
{
    // The pointer is dropped whether or not the owner cleared it, so the same buffer cannot be
    // given back twice. The lengths go with it, because a pending count without a buffer would
    // mislead range_complete.
    if (p->data_buffer != nullptr) {
        pi_free_data_buffer(&p->head, &p->data_buffer, p->data_buffer_len);
        if (p->data_buffer != nullptr)  // the owner did not take it back
            p->data_buffer = nullptr;
    }
    p->data_buffer_len = 0;
    p->data_len = 0;
    p->data_wanted = 0;
}

// Puts the header record in its reset state, keeping (and zeroing) its buffer.
void reset_header(struct HTTP_PIPE *p)
{
    // The whole record is replaced, so the buffer pointer has to be saved first and the release
    // function set again. Pointers into the old header text, such as the location and the cookie,
    // are gone after this.
    char *buffer = p->header.buffer;
    p->header = HTTP_RESPN_HEADER{};
    p->header.release_buffer = http_release_1024_buffer;
    if (buffer != nullptr) {
        memset(buffer, 0, HTTP_POOL_BUFFER_SIZE);
        p->header.buffer = buffer;
        p->header.buffer_size = HTTP_POOL_BUFFER_SIZE;
    }
}

void reset_response_data(struct HTTP_PIPE *p)
{
    // Run before a new response is read and when one is dropped. A decoder left over would make
    // the next plain body be read as chunks. The request's own values (first byte, end, expected
    // length) are left alone, since they were set before the response began.
    p->chunk.reset();
    p->body_with_header_len = 0;
    p->body_with_header_pos = 0;
    p->is_ended = 0;
    p->page_checked = 0;
    p->header_parsed = 0;
    p->received_length = 0;
    free_data_buffer(p);
}

// Nothing more of the current response will come on the connection.
bool response_consumed(const struct HTTP_PIPE *p)
{
    // Chunked framing comes first, then the stated length. A body with neither ends when the
    // server closes the connection, which is when is_ended is set.
    if (p->chunk)
        return p->chunk->state == 2;
    if (p->header.has_content_length)
        return p->received_length >= p->header.content_length;
    return p->is_ended != 0;
}

// Narrower than response_consumed: a sized body read to its stated length does not count here.
// after_range relies on the difference, as an end marked by the server is what reveals a size no
// header gave.
bool finished_by_server(const struct HTTP_PIPE *p) { return p->is_ended != 0 || (p->chunk && p->chunk->state == 2); }

void count_arrival(struct HTTP_PIPE *p, uint32_t bytes)
{
    p->total_recv += bytes;
    add_speed_record(&p->speed_calculator, bytes);
    p->head.downloading_since_time = asyn_frame_now_ms();
}

int32_t start_timer_for(struct HTTP_PIPE *p, msg_handler handler, uint32_t ms, int32_t *id)
{
    return start_timer(handler, 1, ms, 0, http_data_pipe_token(p), id);
}

// ---- Connection I/O: plain socket, or the TLS channel of an https connection ----
// An https connection without its channel (never set up, or torn down) is
// refused: nothing of a request to an https address goes out in the clear.

int32_t io_send(struct HTTP_PIPE *p, char *buffer, uint32_t len)
{
    if (p->use_tls)
        return p->tls != nullptr ? tls_channel_send(p->tls, buffer, len, http_pipe_handle_send, http_data_pipe_token(p))
                                 : TLS_ERR_STATE;
    return is_browser(p) ? socket_proxy_send_browser(p->sock, buffer, len, http_pipe_handle_send, http_data_pipe_token(p))
                         : socket_proxy_send(p->sock, buffer, len, http_pipe_handle_send, http_data_pipe_token(p));
}

// partial 1: completes as soon as any bytes came; else when len bytes came.
int32_t io_recv(struct HTTP_PIPE *p, char *buffer, uint32_t len, int32_t partial, SOCKET_PROXY_RECV_HANDLER handler)
{
    // Both paths report through the same handler type with the same token, so the callbacks need
    // not know whether TLS is in use.
    if (p->use_tls)
        return p->tls != nullptr ? tls_channel_recv(p->tls, buffer, len, partial, handler, http_data_pipe_token(p)) : TLS_ERR_STATE;
    if (partial)
        return is_browser(p) ? socket_proxy_uncomplete_recv_browser(p->sock, buffer, len, handler, http_data_pipe_token(p))
                             : socket_proxy_uncomplete_recv(p->sock, buffer, len, handler, http_data_pipe_token(p));
    return is_browser(p) ? socket_proxy_recv_browser(p->sock, buffer, len, handler, http_data_pipe_token(p))
                         : socket_proxy_recv(p->sock, buffer, len, handler, http_data_pipe_token(p));
}

// Operations still to report on the connection (its TLS channel's, once it
// has one: they include the channel's socket operations).
uint32_t io_pending(struct HTTP_PIPE *p)
{
    // Stays 0 when there is neither a channel nor a socket. http_pipe_close_connection closes the
    // connection once this reaches 0.
    uint32_t pending = 0;
    if (p->tls != nullptr)
        tls_channel_peek_op_count(p->tls, &pending);
    else if (p->sock >= 0)
        socket_proxy_peek_op_count(p->sock, SOCKET_PROXY_DEVICE_TCP, &pending);
    return pending;
}

void io_cancel(struct HTTP_PIPE *p)
{
    if (p->tls != nullptr)
        tls_channel_cancel(p->tls);
    else
        socket_proxy_cancel(p->sock, SOCKET_PROXY_DEVICE_TCP);
}

// Closes the connection; nothing may be pending on it.
void io_close(struct HTTP_PIPE *p)
{
    // The channel works on top of the socket and goes first. Clearing both fields makes a second
    // call harmless, which destroy_now depends on after a normal close.
    if (p->tls != nullptr) {
        tls_channel_destroy(p->tls);
        p->tls = nullptr;
    }
    if (p->sock >= 0)
        socket_proxy_close(p->sock);
    p->sock = -1;
}

// ---- Failure --------------------------------------------------------------------------

int32_t http_pipe_failure_exit(struct HTTP_PIPE *p, int32_t error)
{
    // An error of 0 is replaced, so a failure can never be returned as success.
    if (error == 0)
        error = HTTP_PIPE_ERR_GENERAL;
    p->error_code = error;
    RESOURCE *res = &p->resource->head;
    set_resource_err_code(res, error);
    // These two errors give the resource up for good. Other errors are recorded on it but leave
    // its state as it is.
    if (error == HTTP_PIPE_ERR_WRONG_CONTENT || error == HTTP_PIPE_ERR_REDIRECT_TO_FTP)
        set_resource_state(res, RES_ABANDONED);
    // The failure being handled is counted in: with a maximum of 3, the task leaves origin mode
    // when retry_times is 2.
    if (p->resource->is_origin && res->retry_times + 1 >= res->max_retry_times) {
        if (P2SP_TASK *task = dp_get_task_ptr(&p->head))
            pt_set_origin_mode(task, 0);
    }
    // A browser pipe hands over what it has, even a partly filled unit, as a range of one unit
    // with data_len bytes. Other pipes keep the buffer until the pipe is closed or destroyed. If
    // the owner leaves the pointer set, it did not take the buffer and the buffer is freed here.
    if (is_browser(p) && p->data_buffer != nullptr && p->data_len > 0) {
        RANGE r{p->head.download_range.index, 1};
        pi_put_data(&p->head, &r, &p->data_buffer, p->data_len, p->data_buffer_len, res);
        if (p->data_buffer != nullptr)
            free_data_buffer(p);
        p->data_buffer = nullptr;
        p->data_len = 0;
    }
    // The connection is not closed here. A caller that wants it closed calls
    // http_pipe_close_connection next, and otherwise http_pipe_close does it later. head.state is
    // what remembers the failure, because http_state may still change to CLOSING.
    p->head.state = PIPE_FAILURE;
    p->http_state = HTTP_STATE_FAILED;
    return error;
}

// ---- Connecting -------------------------------------------------------------------------

int32_t http_pipe_do_connect(struct HTTP_PIPE *p)
{
    // The pipe must hold no socket at this point, since the new one overwrites p->sock. The
    // callers close the old connection first or check for it.
    const URL_OBJECT *url = url_in_use(p);
    if (url->host[0] == '\0')
        return http_pipe_failure_exit(p, HTTP_PIPE_ERR_BAD_URL);
    int32_t sock = -1;
    int32_t rc = is_browser(p) ? socket_proxy_create_browser(&sock, SOCKET_PROXY_TCP)
                               : socket_proxy_create(&sock, SOCKET_PROXY_TCP);
    if (rc != SUCCESS || sock < 0)
        return http_pipe_failure_exit(p, rc != SUCCESS ? rc : HTTP_PIPE_ERR_GENERAL);
    p->sock = sock;
    // Decided anew for each connection from the address in use, so a redirect can switch between
    // plain and TLS in either direction.
    p->use_tls = url->type == MW_URL_TYPE_HTTPS ? 1 : 0;
    p->head.state = PIPE_CONNECTING;
    p->http_state = HTTP_STATE_CONNECTING;
    rc = socket_proxy_connect_by_domain(sock, url->host, static_cast<uint16_t>(url->port), http_pipe_handle_connect,
                                        http_data_pipe_token(p));
    if (rc != SUCCESS) {
        socket_proxy_close(sock);
        p->sock = -1;
        return http_pipe_failure_exit(p, rc);
    }
    return SUCCESS;
}

int32_t http_pipe_handle_connect(int32_t result, uint32_t, void *user)
{
    struct HTTP_PIPE *p = http_data_pipe_pipe_of(user);
    if (p == nullptr)
        return SUCCESS;  // the pipe was released at module stop
    PipeGuard guard(p);
    // The completion of a cancelled operation arrives here as well. Going back to
    // http_pipe_close_connection lets it look at the pending count again and finish the close once
    // the last operation has reported. The other socket callbacks do the same.
    if (p->close_requested || p->http_state == HTTP_STATE_CLOSING)
        return http_pipe_close_connection(p);
    if (p->http_state != HTTP_STATE_CONNECTING)
        return HTTP_PIPE_ERR_WRONG_STATE;
    if (result != SUCCESS) {
        io_close(p);
        p->socket_open = 0;
        // connect_retry_max is 0 for pipes that are not a browser's, so those fail at the first
        // refusal. The counter is only ever raised, so the allowance covers all connections of the
        // pipe, not each one separately. If the timer cannot be started, the pipe fails at once.
        if (p->connect_retries < p->connect_retry_max) {
            p->http_state = HTTP_STATE_RETRY_WAIT;
            if (start_timer_for(p, http_data_pipe_on_retry_timer, HTTP_CONNECT_RETRY_MS, &p->retry_timer_id) == SUCCESS)
                return SUCCESS;
        }
        return http_pipe_failure_exit(p, result);
    }
    if (p->use_tls) {
        // The request waits for a verified server.
        int32_t rc = tls_channel_create(p->sock, url_in_use(p)->host, is_browser(p) ? 1 : 0, &p->tls);
        if (rc == SUCCESS)
            rc = tls_channel_handshake(p->tls, on_tls_handshake, http_data_pipe_token(p));
        // The order matters: the failure is recorded first so that the close sees PIPE_FAILURE and
        // stops there. The other way round it would find ranges left and connect again.
        if (rc != SUCCESS) {
            http_pipe_failure_exit(p, rc);
            return http_pipe_close_connection(p);
        }
        return SUCCESS;
    }
    return connected(p);
}

int32_t on_tls_handshake(int32_t result, uint32_t, void *user)
{
    struct HTTP_PIPE *p = http_data_pipe_pipe_of(user);
    if (p == nullptr)
        return SUCCESS;  // the pipe was released at module stop
    PipeGuard guard(p);
    if (p->close_requested || p->http_state == HTTP_STATE_CLOSING)
        return http_pipe_close_connection(p);
    if (p->http_state != HTTP_STATE_CONNECTING)
        return HTTP_PIPE_ERR_WRONG_STATE;
    if (result != SUCCESS) {
        // A server that cannot be verified is not retried and gets nothing.
        http_pipe_failure_exit(p, result);
        return http_pipe_close_connection(p);
    }
    return connected(p);
}

int32_t on_tls_shutdown(int32_t, uint32_t, void *user)
{
    struct HTTP_PIPE *p = http_data_pipe_pipe_of(user);
    if (p == nullptr)
        return SUCCESS;  // the pipe was released at module stop
    PipeGuard guard(p);
    // The result of the shutdown makes no difference, because the connection is closed either way.
    return http_pipe_close_connection(p);
}

// The connection is up (and verified for https): on to the first request.
int32_t connected(struct HTTP_PIPE *p)
{
    // The states are set before anything else, because http_pipe_change_ranges sends at once only
    // on a pipe that is DOWNLOADING and CONNECTED. It is called below, and the dispatcher may call
    // it in answer to the notification.
    p->head.state = PIPE_DOWNLOADING;
    p->socket_open = 1;
    p->head.state_change_time = asyn_frame_now_ms();
    p->http_state = HTTP_STATE_CONNECTED;
    // Until the size is known the server is assumed to have the whole file.
    // http_pipe_set_file_size later replaces this entry with the real number of units.
    if (dp_get_can_download_ranges_list_size(&p->head) == 0) {
        const RANGE whole{0, HTTP_RANGE_ALL};
        dp_add_can_download_ranges(&p->head, &whole);
    }
    // With nothing assigned, a known size means the dispatcher can pick ranges, so it is asked.
    // With an unknown size the pipe requests the file from the start itself, and the answer tells
    // the size.
    if (dp_get_uncomplete_ranges_list_size(&p->head) == 0) {
        if (pipe_file_size(p) != 0) {
            pi_notify_dispatch_data_finish(&p->head);
            return SUCCESS;
        }
        const RANGE whole{0, HTTP_RANGE_ALL};
        return http_pipe_change_ranges(&p->head, &whole);
    }
    return http_pipe_send_request(p);
}

int32_t http_data_pipe_on_retry_timer(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    struct HTTP_PIPE *p = http_data_pipe_pipe_of(info->user_data);
    if (p == nullptr)
        return SUCCESS;  // the pipe was released at module stop
    PipeGuard guard(p);
    // The timer has reported, so its id is dead. Left set, it would make close_pipe try to cancel
    // it and make http_pipe_destroy refuse.
    p->retry_timer_id = 0;
    // A cancel that belongs to a close goes back into close_pipe, which moves on to the next timer
    // or to the socket.
    if (result == MSG_RESULT_CANCELLED || p->close_requested)
        return p->close_requested ? close_pipe(p) : SUCCESS;
    ++p->connect_retries;
    return http_pipe_do_connect(p);
}

// ---- Requests ---------------------------------------------------------------------------

int32_t http_pipe_get_request_range(struct HTTP_PIPE *p)
{
    // The request covers the whole first uncomplete range, while the download range set at the end
    // is its leading part of at most g_receive_units units. One response can therefore fill
    // several download ranges, and after_range steps through them. head keeps num 0 when the list
    // is empty.
    RANGE head{0, 0};
    dp_get_uncomplete_ranges_head_range(&p->head, &head);
    if (head.num == 0)
        return HTTP_PIPE_ERR_NO_RANGE;
    const uint64_t unit = get_data_unit_size();
    p->request_range = head;
    const uint64_t first = static_cast<uint64_t>(head.index) * unit;
    const uint64_t size = pipe_file_size(p);
    if (size != 0 && first >= size)
        return HTTP_PIPE_ERR_NO_RANGE;
    p->request_first_byte = first;
    const uint64_t len = range_bytes(head, size);
    // HTTP_RANGE_NONE leaves the request open at its end; otherwise request_end is the byte after
    // the last one wanted. With 100 byte units and a file of 450 bytes, range {2, 2} ends at 400,
    // while range {3, 2} is cut to 150 bytes, reaches 450 and is sent open.
    if (head.index == 0 && head.num == HTTP_RANGE_ALL)
        p->request_end = HTTP_RANGE_NONE;
    else if (size == 0 || first + len >= size)
        p->request_end = HTTP_RANGE_NONE;
    else
        p->request_end = first + len;
    // Such a server sends the file to its end whatever is asked, so the end must be open for
    // after_range to go on reading the same response.
    if (!p->resource->is_support_range)
        p->request_end = HTTP_RANGE_NONE;
    // Measured from request_first_byte, as received_length is. Both count the whole response, not
    // the current data buffer.
    p->expected_length = len;
    p->received_length = 0;
    RANGE download{head.index, std::min(head.num, g_receive_units)};
    dp_set_download_range(&p->head, &download);
    return SUCCESS;
}

// A redirect target on another host (names compared without case), or one
// that takes an https address to plain http.
bool leaves_origin(const URL_OBJECT &own, const URL_OBJECT &target)
{
    if (strcasecmp(own.host, target.host) != 0)
        return true;
    // The change from http to https on the same host does not count as leaving.
    return own.type == MW_URL_TYPE_HTTPS && target.type != MW_URL_TYPE_HTTPS;
}

// An address that names a user (and perhaps a password) before its host.
bool has_credentials(const std::string &address)
{
    const size_t start = address.find("://");
    if (start == std::string::npos)
        return false;
    // An "@" counts only in front of the first "/", "?" or "#" after the scheme. Further back it
    // is an ordinary character of the path or query.
    const size_t end = address.find_first_of("/?#", start + 3);
    const size_t at = address.find('@', start + 3);
    return at != std::string::npos && (end == std::string::npos || at < end);
}

int32_t http_pipe_send_request(struct HTTP_PIPE *p)
{
    // Also sets the download range and resets the received count, so it has to run before the
    // request is built from those fields.
    int32_t rc = http_pipe_get_request_range(p);
    if (rc != SUCCESS)
        return http_pipe_failure_exit(p, rc);
    p->new_request = 0;
    URL_OBJECT *url = url_in_use(p);
    std::string path(url->path);
    // A redirect target's path is sent as the server gave it. The resource's own path is converted
    // when a variant has worked before, or when the last answer asked for the next one.
    if (!p->is_redirected) {
        char converted[MW_URL_PATH_SIZE * 4] = {};
        if (has_recorded_variant(*url)) {
            if (url_convert_format_to_step(path.c_str(), static_cast<uint32_t>(path.size()), converted,
                                           sizeof converted, url->file_name_convert_step) == 0)
                path = converted;
        } else if (p->try_next_encoding) {
            // The flag is used up here, and the conversion moves encode_step on. When no
            // conversion is left the step becomes NONE_LEFT: this request goes out with the
            // unconverted path, and a further refusal ends in ENCODINGS_FAILED.
            p->try_next_encoding = 0;
            if (url_convert_format(path.c_str(), static_cast<uint32_t>(path.size()), converted, sizeof converted,
                                   &p->encode_step) == 0)
                path = converted;
            else
                p->encode_step = MW_URL_STEP_NONE_LEFT;
        }
    }
    if (path.size() >= HTTP_REQUEST_PATH_MAX)
        return http_pipe_failure_exit(p, HTTP_ERR_REQUEST_PATH_TOO_LONG);
    uint64_t range_start = p->request_first_byte;
    // A request for the whole file normally carries no range at all. Once the encodings are used
    // up, the start stays 0 instead and is passed on as a range.
    if (range_start == 0 && p->request_end == HTTP_RANGE_NONE && p->encode_step != MW_URL_STEP_NONE_LEFT)
        range_start = HTTP_RANGE_NONE;
    const char *post_data = nullptr;
    uint32_t post_len = 0;
    // The first part of a browser's POST body goes out in the same buffer as the header.
    // http_pipe_handle_send fetches the parts that follow.
    if (p->is_post && is_browser(p)) {
        if (g_browser_client.get_post_data == nullptr)
            return http_pipe_failure_exit(p, HTTP_PIPE_ERR_NO_BROWSER_CLIENT);
        rc = g_browser_client.get_post_data(&p->head, &post_data, &post_len);
        if (rc != SUCCESS)
            return http_pipe_failure_exit(p, rc);
    }
    struct HTTP_RESOURCE *res = p->resource;
    // What belongs to the resource's own host (its cookie, a referrer that
    // carries a user and password) is not sent after a redirect to another
    // host, nor from https to plain http. The user and password of the
    // request are the address's own: a redirect target has only those its
    // Location gave.
    const bool away = p->is_redirected && url != &res->url && leaves_origin(res->url, *url);
    const char *ref = res->ref_url.empty() || (away && has_credentials(res->ref_url)) ? nullptr : res->ref_url.c_str();
    const char *cookie = res->cookie.empty() || away ? nullptr : res->cookie.c_str();
    rc = http_create_request(&p->request_buffer, &p->request_buffer_size, path.c_str(), ref, url->host, url->port,
                             url->user, url->password, cookie, range_start,
                             p->request_end, is_browser(p) ? 1 : 0, p->is_post, post_data, post_len,
                             &p->request_len, res->accept_gzip, res->send_gzip, res->post_content_len,
                             res->extra_headers.empty() ? nullptr : res->extra_headers.c_str());
    if (rc != SUCCESS)
        return http_pipe_failure_exit(p, rc);
    // The first send covers the header and this part together, so its byte count cannot tell how
    // much of the body went out. The part's length is kept for that.
    p->post_part_len = post_len;
    p->post_first_send = 1;
    p->http_state = HTTP_STATE_SENDING;
    rc = io_send(p, p->request_buffer, p->request_len);
    if (rc != SUCCESS)
        return http_pipe_failure_exit(p, rc);
    p->head.downloading_since_time = asyn_frame_now_ms();
    return SUCCESS;
}

int32_t start_header_recv(struct HTTP_PIPE *p)
{
    // One byte of the buffer stays unused. The room cannot be 0: held is 0 for a new response, and
    // http_pipe_handle_uncomplete_recv fails the pipe before calling again with a full buffer.
    const uint32_t room = HTTP_HEADER_BUFFER_SIZE - 1 - p->header.held;
    const int32_t rc = io_recv(p, p->header.buffer + p->header.held, room, 1, http_pipe_handle_uncomplete_recv);
    return rc == SUCCESS ? SUCCESS : http_pipe_failure_exit(p, rc);
}

int32_t http_pipe_handle_send(int32_t result, uint32_t, char *, uint32_t sent, void *user)
{
    struct HTTP_PIPE *p = http_data_pipe_pipe_of(user);
    if (p == nullptr)
        return SUCCESS;  // the pipe was released at module stop
    PipeGuard guard(p);
    if (p->close_requested || p->http_state == HTTP_STATE_CLOSING)
        return http_pipe_close_connection(p);
    if (result != SUCCESS)
        return http_pipe_failure_exit(p, result);
    if (p->is_post && is_browser(p)) {
        if (g_browser_client.notify_sent_data == nullptr)
            return http_pipe_failure_exit(p, HTTP_PIPE_ERR_NO_BROWSER_CLIENT);
        // Of a first send of 500 bytes with 200 bytes of body, 200 are reported. Later sends hold
        // body alone, so their own count is right.
        const uint32_t body_sent = p->post_first_send ? p->post_part_len : sent;
        p->post_first_send = 0;
        int32_t has_more = 0;
        int32_t rc = g_browser_client.notify_sent_data(&p->head, body_sent, &has_more);
        if (rc != SUCCESS)
            return http_pipe_failure_exit(p, rc);
        // The completion of this part comes back to this function, which repeats until the client
        // has no more. The state stays SENDING, and the header is not read before the whole body
        // is out.
        if (has_more) {
            const char *part = nullptr;
            uint32_t part_len = 0;
            rc = g_browser_client.get_post_data(&p->head, &part, &part_len);
            if (rc != SUCCESS || part == nullptr || part_len == 0)
                return http_pipe_failure_exit(p, rc != SUCCESS ? rc : HTTP_PIPE_ERR_GENERAL);
            p->post_part_len = part_len;
            // The part stays the client's; the socket only reads it.
            rc = io_send(p, const_cast<char *>(part), part_len);
            return rc == SUCCESS ? SUCCESS : http_pipe_failure_exit(p, rc);
        }
    }
    p->http_state = HTTP_STATE_RECEIVING;
    // The buffer is fetched for the first response and then reused for the pipe's life;
    // destroy_now releases it. It must exist before reset_header, which would otherwise leave the
    // record without one and start_header_recv with nowhere to write.
    if (p->header.buffer == nullptr) {
        char *buffer = nullptr;
        if (http_get_1024_buffer(&buffer) != SUCCESS)
            return http_pipe_failure_exit(p, MW_ERR_OUT_OF_MEMORY);
        p->header.buffer = buffer;
    }
    reset_header(p);
    reset_response_data(p);
    return start_header_recv(p);
}

// ---- Status handling ----------------------------------------------------------------------

int32_t report_header(struct HTTP_PIPE *p, int32_t status)
{
    if (is_browser(p) && g_browser_client.set_header != nullptr)
        g_browser_client.set_header(&p->head, &p->header, status);
    return SUCCESS;
}

// Does not connect itself. It leaves the pipe IDLE with is_redirected set, and http_pipe_do_next
// then closes the old connection and opens one to the target.
int32_t handle_redirect(struct HTTP_PIPE *p)
{
    if (p->header.location == nullptr || p->header.location_len == 0)
        return HTTP_PIPE_ERR_BAD_LOCATION;
    const std::string location(p->header.location, p->header.location_len);
    // The address becomes part of the next request, where a line break would end a header line
    // early.
    for (unsigned char c : location)
        if (c < 0x20 || c == 0x7F)
            return HTTP_PIPE_ERR_BAD_LOCATION;
    // This pipe cannot fetch from an FTP address, so the address goes to the task as a further
    // server resource. The pipe ends even when that works: REDIRECT_TO_FTP then makes
    // http_pipe_failure_exit abandon this resource.
    if (location.size() >= 9 && mw_get_url_type(location.c_str(), static_cast<uint32_t>(location.size())) ==
                                    MW_URL_TYPE_FTP) {
        P2SP_TASK *task = dp_get_task_ptr(&p->head);
        if (task == nullptr)
            return HTTP_PIPE_ERR_REDIRECT_TO_FTP;
        PT_QUERY_CONTEXT context{task, dp_get_pipe_file_index(&p->head)};
        const std::string &ref = p->resource->ref_url;
        const int32_t rc = dt_add_server_resource(&context, location.c_str(), static_cast<uint32_t>(location.size()),
                                                  ref.c_str(), static_cast<uint32_t>(ref.size()),
                                                  static_cast<uint32_t>(p->resource->is_origin), 0);
        return rc != SUCCESS ? rc : HTTP_PIPE_ERR_REDIRECT_TO_FTP;
    }
    // A server that keeps redirecting (a loop, or an endless chain) would
    // otherwise hold the pipe and its connection forever.
    if (p->redirect_count >= HTTP_PIPE_MAX_REDIRECTS)
        return HTTP_PIPE_ERR_BAD_LOCATION;
    int32_t rc = http_resource_set_redirect_url(&p->resource->head, location.c_str(),
                                                static_cast<uint32_t>(location.size()));
    if (rc != SUCCESS)
        return HTTP_PIPE_ERR_BAD_LOCATION;
    // Kept in the resource, so the next request can carry it. http_pipe_send_request still holds
    // it back when the target leaves the resource's own host.
    if (p->header.cookie != nullptr && p->header.cookie_len > 0)
        http_resource_set_cookies(&p->resource->head, p->header.cookie, p->header.cookie_len);
    p->is_redirected = 1;
    ++p->redirect_count;
    p->http_state = HTTP_STATE_IDLE;
    reset_response_data(p);
    return SUCCESS;
}

int32_t handle_ok(struct HTTP_PIPE *p)
{
    HTTP_RESPN_HEADER &h = p->header;
    struct HTTP_RESOURCE *res = p->resource;
    // An HTML answer to a binary download is suspicious. After a redirect the pipe returns to its
    // own address with the next encoding, or gives up when there is none to try. Without a
    // redirect, a Location header is followed even though the status is 200 or 206. Otherwise the
    // answer is accepted for now, and check_error_page looks at its first bytes.
    if (!h.is_not_html && binary_expected(p)) {
        if (p->is_redirected) {
            p->is_redirected = 0;
            p->header_parsed = 0;
            if (has_encoding_fields(res->url) && !has_recorded_variant(res->url)) {
                p->try_next_encoding = 1;
                p->http_state = HTTP_STATE_IDLE;
                reset_response_data(p);
                return SUCCESS;
            }
            return HTTP_PIPE_ERR_ENCODINGS_FAILED;
        }
        if (h.location != nullptr && h.location_len > 0)
            return handle_redirect(p);
    }
    p->redirect_count = 0;
    // This variant of the path got an accepted answer, so it is recorded. From then on
    // has_recorded_variant holds: requests use it directly, and a later 404 no longer starts a
    // search through the encodings.
    if (p->encode_step >= MW_URL_STEP_DECODED && p->encode_step < MW_URL_STEP_NONE_LEFT && !p->is_redirected) {
        res->url.file_name_convert_step = p->encode_step;
        res->url.dir_convert_step = p->encode_step;
    }
    if (h.file_name != nullptr && h.file_name_len > 0)
        http_resource_set_server_return_file_name(&res->head, h.file_name, h.file_name_len);
    if (h.is_chunked)
        p->chunk = std::make_unique<HTTP_CHUNK_DECODER>();
    // Cleared on the resource as well, so its other pipes see it too. From here on
    // http_pipe_change_ranges widens ranges so that they begin where the response can supply them.
    if (!h.accept_ranges) {
        res->is_support_range = 0;
        p->head.is_support_range = 0;
    }
    if (!h.keep_alive)
        res->is_keep_alive = 0;
    // A range request answered with the whole file: its bytes would land at
    // the wrong place.
    if (h.status_code == 200 && p->request_first_byte > 0) {
        res->is_support_range = 0;
        p->head.is_support_range = 0;
        return HTTP_PIPE_ERR_NO_RANGE_SUPPORT;
    }
    // Refused before sizes are turned into unit numbers, which must fit the 32 bits of a range.
    if ((h.has_content_length && h.content_length > max_file_size()) ||
        (h.has_entity_length && h.entity_length > max_file_size()))
        return HTTP_PIPE_ERR_WRONG_CONTENT;

    // The receive that completed the header may also have brought body bytes. They are cut to the
    // stated lengths so that anything behind the body is not stored.
    uint64_t with_header = h.body_held;
    if (h.has_content_length)
        with_header = std::min(with_header, h.content_length);
    if (h.has_entity_length)
        with_header = std::min(with_header, h.entity_length);
    // The bytes are copied out of the header buffer before the size is handled, because
    // http_pipe_set_file_size looks through them for an error page before it lets the owner's size
    // change.
    if (with_header > 0) {
        if (p->body_with_header == nullptr && http_get_1024_buffer(&p->body_with_header) != SUCCESS)
            return MW_ERR_OUT_OF_MEMORY;
        with_header = std::min<uint64_t>(with_header, HTTP_POOL_BUFFER_SIZE);
        memcpy(p->body_with_header, h.body_start, with_header);
        p->body_with_header_len = static_cast<uint32_t>(with_header);
        p->body_with_header_pos = 0;
        add_speed_record(&p->speed_calculator, static_cast<uint32_t>(with_header));
    }
    const uint64_t size = pipe_file_size(p);
    if (h.has_content_length) {
        if (h.content_length == 0)
            return HTTP_PIPE_ERR_WRONG_CONTENT;
        // For an answer from byte 0 without a total in Content-Range, the content length is the
        // file size. The exception is a request with an end for a file of known size, where it is
        // merely the length of the part.
        if (p->request_range.index == 0 && !h.has_entity_length) {
            if (!(p->request_end != HTTP_RANGE_NONE && size != 0)) {
                const int32_t rc = http_pipe_set_file_size(p, h.content_length);
                // STEP_WAIT is no failure: the rest of the header is still processed, and
                // waiting_file_size holds the body back until the owner has taken the size.
                if (rc != SUCCESS && rc != STEP_WAIT)
                    return rc;
            }
        } else if (p->request_range.index > 0 && size != 0 && !(h.has_entity_length && h.entity_length != size)) {
            // (A ranged answer for a file of another size is a size change,
            // below, not a server ignoring the range.)
            const uint64_t remain = size - p->request_first_byte;
            // For a file of 1000 bytes asked from 400 on, 600 remain. An answer of 1000 bytes
            // means that the range was ignored. An answer of 100 when 200 were expected is too
            // short and refused below.
            if (h.content_length > remain) {
                res->is_support_range = 0;
                p->head.is_support_range = 0;
                return HTTP_PIPE_ERR_NO_RANGE_SUPPORT;
            }
            if (remain >= p->expected_length && h.content_length < p->expected_length)
                return HTTP_PIPE_ERR_WRONG_CONTENT;
        }
        p->expected_length = std::min(p->expected_length, h.content_length);
    }
    if (h.has_entity_length) {
        if (h.entity_length == 0)
            return HTTP_PIPE_ERR_WRONG_CONTENT;
        // The total from Content-Range outranks what was known. If it differs,
        // http_pipe_set_file_size decides whether this resource may change the owner's size.
        if (h.entity_length != pipe_file_size(p)) {
            const int32_t rc = http_pipe_set_file_size(p, h.entity_length);
            if (rc != SUCCESS && rc != STEP_WAIT)
                return rc;
        }
    }
    report_header(p, h.status_code);
    return SUCCESS;
}

// A range beyond the end of the file is refused with the file's real length
// ("Content-Range: bytes */N"). When the server's file changed size since
// the download began (a resumed download asking past the new end), this is
// the only answer the task ever gets, so the owner learns the new size here
// and starts over, as it does when a 2xx answer names another size. The
// answer's body is the server's error page and is not looked at.
void learn_size_from_refused_range(struct HTTP_PIPE *p)
{
    const HTTP_RESPN_HEADER &h = p->header;
    if (!h.has_entity_length || h.entity_length == 0 || h.entity_length > max_file_size())
        return;
    struct HTTP_RESOURCE *res = p->resource;
    // Another resource's figure may describe a different file, so it is not allowed to replace the
    // owner's size.
    if (!(res->is_origin || res->is_nimbo))
        return;
    const uint64_t owner = pi_get_file_size(&p->head);
    // A tiny size in place of a large one is not believed: with 20000 known, an answer of 512 is
    // ignored, while 5000 is taken. Without an owner size there is nothing to correct.
    if (owner == 0 || owner == h.entity_length || (h.entity_length < 1024 && owner > 10240))
        return;
    res->file_size = h.entity_length;
    // A size the owner cannot take yet is asked again by the next answer.
    pi_set_file_size(&p->head, h.entity_length);
}

// Returns 0 when the pipe can go on, either with the body or, when the state was set to IDLE, with
// a new connection. Otherwise the result is the error to fail with; a status without a case of its
// own, such as 403, is passed on as its own number.
int32_t http_pipe_parse_status_code(struct HTTP_PIPE *p)
{
    const int32_t code = p->header.status_code;
    switch (code) {
    case 200:
    case 206:
        return handle_ok(p);
    case 301:
    case 302:
    case 303:
    case 307:
        return handle_redirect(p);
    default:
        break;
    }
    p->redirect_count = 0;
    int32_t error = code;
    switch (code) {
    case 400:
    case 404:
        // The retry goes to the resource's own address, even if a redirect target gave the
        // refusal. Clearing the error is what makes the caller go on to http_pipe_do_next instead
        // of failing.
        p->is_redirected = 0;
        if (has_encoding_fields(p->resource->url) && !has_recorded_variant(p->resource->url)) {
            p->try_next_encoding = 1;
            p->http_state = HTTP_STATE_IDLE;
            error = SUCCESS;
        }
        break;
    case 407:
        error = HTTP_PIPE_ERR_PROXY_AUTH;
        break;
    case 416:
        error = HTTP_PIPE_ERR_RANGE_NOT_SATISFIABLE;
        learn_size_from_refused_range(p);
        break;
    case 502:
    case 503:
        error = HTTP_PIPE_ERR_SERVER_BUSY;
        break;
    default:
        break;
    }
    // Reported before the reset below, which would empty the header that the client is given.
    if (error != SUCCESS)
        report_header(p, error);
    reset_response_data(p);
    if (code != 304)
        reset_header(p);
    p->header_parsed = 0;
    return error;
}

int32_t http_pipe_handle_uncomplete_recv(int32_t result, uint32_t, char *, uint32_t got, void *user)
{
    struct HTTP_PIPE *p = http_data_pipe_pipe_of(user);
    if (p == nullptr)
        return SUCCESS;  // the pipe was released at module stop
    PipeGuard guard(p);
    if (p->close_requested || p->http_state == HTTP_STATE_CLOSING)
        return http_pipe_close_connection(p);
    if (result != SUCCESS)
        return http_pipe_failure_exit(p, result);
    // The first test refuses a completion without bytes, the second one that claims more than
    // start_header_recv asked for. Either would spoil the held count.
    if (got == 0 || got > HTTP_HEADER_BUFFER_SIZE - 1 - p->header.held)
        return http_pipe_failure_exit(p, HTTP_PIPE_ERR_GENERAL);
    p->header.held += got;
    count_arrival(p, got);
    int32_t rc = http_parse_header(&p->header);
    // Header text that is not needed is dropped to make room before more is read. If the buffer is
    // still full after that, the header cannot be completed and the pipe fails.
    if (rc == HTTP_ERR_HEADER_INCOMPLETE) {
        http_header_discard_excrescent(&p->header);
        http_header_discard_cookies(&p->header);
        if (p->header.held >= HTTP_HEADER_BUFFER_SIZE - 1)
            return http_pipe_failure_exit(p, HTTP_PIPE_ERR_GENERAL);
        return start_header_recv(p);
    }
    if (rc != SUCCESS)
        return http_pipe_failure_exit(p, rc);
    p->header_parsed = 1;
    rc = http_pipe_parse_status_code(p);
    if (rc != SUCCESS)
        return http_pipe_failure_exit(p, rc);
    return http_pipe_do_next(p);
}

// ---- File size ----------------------------------------------------------------------------

// 0 when taken, STEP_WAIT while the owner cannot take it yet, else the error.
int32_t http_pipe_set_file_size(struct HTTP_PIPE *p, uint64_t size)
{
    if (size == 0 || size > max_file_size())
        return HTTP_PIPE_ERR_WRONG_CONTENT;
    struct HTTP_RESOURCE *res = p->resource;
    if (res->file_size != size)
        res->file_size = size;
    const uint64_t owner = pi_get_file_size(&p->head);
    if (owner != size) {
        // Only these resources may set or change the owner's size. With another resource, a
        // differing size means that its file is not the one being downloaded.
        if (!(res->is_origin || res->is_nimbo))
            return HTTP_PIPE_ERR_WRONG_CONTENT;
        if (binary_expected(p) && !p->header.is_not_html && p->body_with_header_len > 14 &&
            looks_like_error_page(p->body_with_header, p->body_with_header_len))
            return HTTP_PIPE_ERR_WRONG_CONTENT;
        if (size < 1024 && owner > 10240)
            return HTTP_PIPE_ERR_WRONG_CONTENT;
        const int32_t rc = pi_set_file_size(&p->head, size);
        if (rc == HTTP_PIPE_OWNER_SIZE_LATER) {
            // Stops body_step and http_pipe_do_next until the timer has offered the size again.
            // The timer's handler clears its id before calling this function, so a repeated wait
            // starts a new timer, and the id test prevents a second one beside it.
            p->waiting_file_size = 1;
            p->pending_file_size = size;
            if (p->file_size_timer_id == 0 &&
                start_timer_for(p, http_data_pipe_on_file_size_timer, HTTP_FILE_SIZE_RETRY_MS, &p->file_size_timer_id) != SUCCESS)
                return HTTP_PIPE_ERR_GENERAL;
            return STEP_WAIT;
        }
        if (rc != SUCCESS)
            return HTTP_PIPE_ERR_WRONG_CONTENT;
        // The size was found by reading the body to its end rather than from a header, and the
        // task is told so.
        if (p->size_from_body) {
            if (P2SP_TASK *task = dp_get_task_ptr(&p->head))
                pt_get_file_size_after_data(task);
        }
    }
    p->waiting_file_size = 0;
    // Replaces the assumed whole range with the real units and cuts the assigned ranges to them.
    // Without the second step the pipe would go on to ask for units behind the end of the file.
    dp_clear_can_download_ranges_list(&p->head);
    const RANGE whole{0, compute_unit_num(size)};
    dp_add_can_download_ranges(&p->head, &whole);
    dp_adjust_uncomplete_2_can_download_ranges(&p->head);
    // A request of unknown length expected the largest possible count. With a size of 450 and a
    // first byte of 200 the expectation drops to 250.
    const uint64_t rest = size > p->request_first_byte ? size - p->request_first_byte : 0;
    p->expected_length = std::min(p->expected_length, rest);
    return SUCCESS;
}

int32_t http_data_pipe_on_file_size_timer(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    struct HTTP_PIPE *p = http_data_pipe_pipe_of(info->user_data);
    if (p == nullptr)
        return SUCCESS;  // the pipe was released at module stop
    PipeGuard guard(p);
    p->file_size_timer_id = 0;
    if (result == MSG_RESULT_CANCELLED || p->close_requested)
        return p->close_requested ? close_pipe(p) : SUCCESS;
    if (p->http_state != HTTP_STATE_RECEIVING && p->http_state != HTTP_STATE_RANGE_DONE)
        return http_pipe_failure_exit(p, HTTP_PIPE_ERR_NOT_RECEIVING);
    const int32_t rc = http_pipe_set_file_size(p, p->pending_file_size);
    if (rc == STEP_WAIT)
        return SUCCESS;
    if (rc != SUCCESS)
        return http_pipe_failure_exit(p, rc);
    return http_pipe_do_next(p);
}

// ---- Bodies --------------------------------------------------------------------------------

// Makes sure a data buffer is held; STEP_WAIT while the owner has none.
int32_t ensure_data_buffer(struct HTTP_PIPE *p)
{
    if (p->data_buffer != nullptr)
        return SUCCESS;
    const uint64_t in_range = range_bytes(p->head.download_range, pipe_file_size(p));
    // The buffer is sized by what both the download range and the response still have to give. If
    // that is nothing while a buffer is needed, the lengths do not agree and the pipe fails.
    const uint64_t rest = p->expected_length > p->received_length ? p->expected_length - p->received_length : 0;
    const uint64_t wanted = std::min<uint64_t>({in_range, rest, UINT32_MAX});
    if (wanted == 0)
        return HTTP_PIPE_ERR_BODY_OVERFLOW;
    char *buffer = nullptr;
    uint32_t length = static_cast<uint32_t>(wanted);
    int32_t rc = pi_get_data_buffer(&p->head, &buffer, &length);
    if (rc == DM_ERR_BUFFER_SIZE_OUT_OF_RANGE) {
        // A download range of several units can be longer than the pool's
        // largest buffer: that buffer is filled instead, and the range is cut
        // to the units it holds when it is put. Waiting for a buffer the pool
        // never serves would stall the pipe for good.
        const uint32_t largest = dm_get_max_data_buffer_length();
        if (largest != 0 && largest < wanted) {
            buffer = nullptr;
            length = largest;
            rc = pi_get_data_buffer(&p->head, &buffer, &length);
        }
    }
    if (rc != SUCCESS || buffer == nullptr) {
        pipe_set_err_get_buffer(&p->head, 1);
        // Halts body_step until the timer clears the flag. No receive is started meanwhile, so the
        // unread data stays with the connection.
        p->is_waiting_buffer = 1;
        if (p->buffer_timer_id == 0 &&
            start_timer_for(p, http_data_pipe_on_buffer_timer, HTTP_BUFFER_RETRY_MS, &p->buffer_timer_id) != SUCCESS)
            return HTTP_PIPE_ERR_NO_DATA_BUFFER;
        return STEP_WAIT;
    }
    pipe_set_err_get_buffer(&p->head, 0);
    p->is_waiting_buffer = 0;
    p->data_buffer = buffer;
    p->data_buffer_len = length;
    // The buffer handed out may differ in length from what was asked. Receives are bounded by
    // data_wanted, so a longer buffer does not pull in bytes of the next range.
    p->data_wanted = static_cast<uint32_t>(std::min<uint64_t>(wanted, length));
    p->data_len = 0;
    // Chunk bytes that did not fit the previous buffer come first.
    if (p->chunk && p->chunk->spill_len > 0) {
        // What does not fit this buffer either moves to the front and waits for the next. The
        // bytes were already counted into chunk_received when they were set aside, so here they
        // are added just to data_len and received_length.
        const uint32_t n = std::min(p->chunk->spill_len, p->data_wanted);
        memcpy(p->data_buffer, p->chunk->spill, n);
        memmove(p->chunk->spill, p->chunk->spill + n, p->chunk->spill_len - n);
        p->chunk->spill_len -= n;
        p->data_len += n;
        p->received_length += n;
    }
    return SUCCESS;
}

int32_t http_data_pipe_on_buffer_timer(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    struct HTTP_PIPE *p = http_data_pipe_pipe_of(info->user_data);
    if (p == nullptr)
        return SUCCESS;  // the pipe was released at module stop
    PipeGuard guard(p);
    p->buffer_timer_id = 0;
    if (result == MSG_RESULT_CANCELLED || p->close_requested)
        return p->close_requested ? close_pipe(p) : SUCCESS;
    // Must be cleared before going on, or body_step would return at its first test.
    p->is_waiting_buffer = 0;
    return http_pipe_do_next(p);
}

// Decodes chunked bytes into the data buffer, stopping when the buffer is
// full inside chunk data. *used: bytes of src taken.
int32_t http_pipe_parse_chunked_header(struct HTTP_PIPE *p, const char *src, uint32_t n, uint32_t *used)
{
    uint32_t written = 0;
    // The room is what the range still wants, not the size of the buffer, so chunk data for the
    // next range is not decoded into this one.
    const int32_t rc = http_chunk_decoder_feed(p->chunk.get(), src, n, p->data_buffer + p->data_len,
                                               p->data_wanted - p->data_len, used, &written);
    p->data_len += written;
    p->received_length += written;
    return rc;
}

bool range_complete(const struct HTTP_PIPE *p)
{
    // A range ends when its buffer is filled, when the response has delivered what was expected,
    // or when the server ended the body early.
    return p->data_len >= p->data_wanted || p->received_length >= p->expected_length || finished_by_server(p);
}

// The first body bytes of an HTML answer to a binary download.
int32_t check_error_page(struct HTTP_PIPE *p)
{
    // Looks once for each response, at the first bytes that reach a data buffer. This covers bytes
    // that came with the header as well as received ones.
    if (p->page_checked || p->data_len == 0)
        return SUCCESS;
    p->page_checked = 1;
    if (!p->header.is_not_html && binary_expected(p) && looks_like_error_page(p->data_buffer, p->data_len))
        return HTTP_PIPE_ERR_WRONG_CONTENT;
    return SUCCESS;
}

int32_t complete_range(struct HTTP_PIPE *p)
{
    const uint32_t unit = get_data_unit_size();
    RANGE r = p->head.download_range;
    // Rounded up so that a short last unit counts: with 100 byte units, 250 bytes touch 3 units.
    // The range is then cut to them, which matters when the buffer was smaller than the download
    // range.
    const uint32_t touched = p->data_len / unit + (p->data_len % unit != 0 ? 1 : 0);
    r.num = std::min(r.num, touched);
    struct HTTP_RESOURCE *res = p->resource;
    P2SP_TASK *task = dp_get_task_ptr(&p->head);
    // The few bytes are dropped and the range stays on the uncomplete list, so the request after
    // the reconnect asks for it again.
    if (res->is_origin && r.index == 0 && task != nullptr && !pt_is_shub_ok(task) && p->data_len < unit) {
        free_data_buffer(p);
        dp_clear_download_range(&p->head);
        p->http_state = HTTP_STATE_RECONNECT;
        return SUCCESS;
    }
    if (r.num > 0) {
        // The owner takes the buffer by clearing the pointer; if it is still set, the buffer is
        // freed here. The range leaves the uncomplete list only after a successful put, so data
        // the owner refused is not counted as done.
        const int32_t rc = pi_put_data(&p->head, &r, &p->data_buffer, p->data_len, p->data_buffer_len, &res->head);
        if (p->data_buffer != nullptr)
            free_data_buffer(p);
        if (rc != SUCCESS)
            return rc;
        dp_delete_uncomplete_ranges(&p->head, &r);
    } else {
        free_data_buffer(p);
    }
    p->data_buffer = nullptr;
    p->data_buffer_len = 0;
    p->data_len = 0;
    p->data_wanted = 0;
    // Cleared before after_range, which then sets the next download range if the same response can
    // supply it. body_step reads num 0 as "choose what comes next".
    dp_clear_download_range(&p->head);
    return after_range(p);
}

int32_t after_range(struct HTTP_PIPE *p)
{
    const uint64_t unit = get_data_unit_size();
    const uint64_t data_end = p->request_first_byte + p->received_length;
    // The server marked the end and no length was stated, so the position reached is the file's
    // size. While the owner cannot take it, the download range stays empty, and body_step enters
    // this function again later.
    if (finished_by_server(p) && !p->header.has_content_length) {
        p->size_from_body = 1;
        const int32_t rc = http_pipe_set_file_size(p, data_end);
        if (rc != SUCCESS)
            return rc;  // STEP_WAIT: the retry comes back through http_pipe_do_next
    }
    // The connection is gone, so no further range is planned. on_body_recv fails the pipe after
    // this returns.
    if (p->peer_closed)
        return SUCCESS;
    RANGE head{0, 0};
    dp_get_uncomplete_ranges_head_range(&p->head, &head);
    if (head.num == 0) {
        p->http_state = HTTP_STATE_RANGE_DONE;
        // Unread bytes of this response would be taken for the next one.
        if (p->socket_open && !response_consumed(p))
            return http_pipe_close_connection(p);
        return SUCCESS;
    }
    // The work is nearly used up, so the owner is told now and may assign more while the response
    // is still running. The list is read again because the notification may have changed it.
    if (head.num < g_receive_units) {
        pi_notify_dispatch_data_finish(&p->head);
        dp_get_uncomplete_ranges_head_range(&p->head, &head);
        if (head.num == 0) {
            p->http_state = HTTP_STATE_RANGE_DONE;
            return SUCCESS;
        }
    }
    const RANGE next{head.index, std::min(head.num, g_receive_units)};
    const uint64_t next_first = static_cast<uint64_t>(next.index) * unit;
    const bool within_request = p->request_end == HTTP_RANGE_NONE || next_first < p->request_end;
    const bool within_body = !p->header.has_content_length || data_end < p->request_first_byte + p->header.content_length;
    // The same response is read on if the next range starts exactly where the data ended and lies
    // inside both the request and the stated body. With 100 byte units and data up to byte 300,
    // unit 3 continues, while unit 5 does not.
    if (!finished_by_server(p) && next_first == data_end && within_request && within_body) {
        dp_set_download_range(&p->head, &next);
        uint64_t need = p->received_length + range_bytes(next, pipe_file_size(p));
        if (p->header.has_content_length)
            need = std::min(need, p->header.content_length);
        // The expectation may grow but not shrink here. After 300 bytes, a next range of 100 needs
        // at least 400, though never more than the stated length.
        p->expected_length = std::max(p->expected_length, need);
        p->http_state = HTTP_STATE_RECEIVING;
        return SUCCESS;
    }
    // The response has been read to its end, so the connection is free and a further range needs a
    // new request. http_pipe_do_next sends it on this connection, or on a new one without
    // keep-alive.
    if (response_consumed(p) && next_first >= data_end) {
        if (!p->resource->is_support_range)
            return HTTP_PIPE_ERR_NO_RANGE_SUPPORT;
        p->http_state = HTTP_STATE_NEXT_REQUEST;
        return SUCCESS;
    }
    // The next range lies elsewhere while body bytes are still to come, and they would be taken
    // for the next answer. A new connection gets rid of them.
    p->http_state = HTTP_STATE_RECONNECT;
    if (!p->resource->is_support_range) {
        // The server will start at byte 0 again, so the range is widened to begin there: {5, 2}
        // becomes {0, 7}.
        const uint64_t end = static_cast<uint64_t>(head.index) + head.num;
        const RANGE widened{0, static_cast<uint32_t>(std::min<uint64_t>(end, HTTP_RANGE_ALL))};
        dp_add_uncomplete_ranges(&p->head, &widened);
    }
    return SUCCESS;
}

// Moves body bytes that came with the header into data buffers.
int32_t http_pipe_parse_body(struct HTTP_PIPE *p)
{
    const char *src = p->body_with_header + p->body_with_header_pos;
    const uint32_t n = p->body_with_header_len - p->body_with_header_pos;
    uint32_t used = 0;
    if (p->chunk) {
        const int32_t rc = http_pipe_parse_chunked_header(p, src, n, &used);
        if (rc != SUCCESS)
            return rc;
    } else {
        const uint64_t rest = p->expected_length - p->received_length;
        used = static_cast<uint32_t>(std::min<uint64_t>({n, p->data_wanted - p->data_len, rest}));
        memcpy(p->data_buffer + p->data_len, src, used);
        p->data_len += used;
        p->received_length += used;
        // Drops the rest only when the response has delivered all that was expected while the
        // buffer still has room. With a full buffer the remaining bytes are kept, since they may
        // belong to the next range.
        if (used < n && p->received_length >= p->expected_length && p->data_len < p->data_wanted)
            used = n;  // bytes beyond what this request wants are not body for it
    }
    p->body_with_header_pos += used;
    if (p->body_with_header_pos >= p->body_with_header_len) {
        p->body_with_header_pos = 0;
        p->body_with_header_len = 0;
    }
    // Bytes that came with the header count as activity too, though no receive brought them here.
    p->head.downloading_since_time = asyn_frame_now_ms();
    return SUCCESS;
}

int32_t start_body_recv(struct HTTP_PIPE *p)
{
    const uint32_t room = p->data_wanted - p->data_len;
    const uint64_t rest = p->expected_length - p->received_length;
    const uint32_t block = sl_get_p2s_recv_block_size();
    int32_t rc = SUCCESS;
    p->recv_outstanding = 1;
    if (p->chunk && p->chunk->state == 0) {
        // Reads just a few bytes, as a size line is short and what follows it should go straight
        // into the data buffer. The count respects the 11 characters the decoder keeps of a line.
        // Of the first 8 bytes "1000\r\nab", the last two are already chunk data.
        const uint32_t len = p->chunk->line_len > 0 ? 11 - p->chunk->line_len : 8;
        rc = io_recv(p, p->chunk_raw, len, 1, on_body_recv);
    } else {
        // The configured block size caps one receive, and 0 means no cap.
        uint64_t len = std::min<uint64_t>({block == 0 ? room : block, room, rest});
        // Stopping at the end of the chunk means that on_body_recv can count all bytes of this
        // receive as chunk data without decoding them.
        if (p->chunk)
            len = std::min<uint64_t>(len, p->chunk->chunk_size - p->chunk->chunk_received);
        if (len == 0) {
            p->recv_outstanding = 0;
            return HTTP_PIPE_ERR_BODY_OVERFLOW;
        }
        char *dst = p->data_buffer + p->data_len;
        const auto n = static_cast<uint32_t>(len);
        // Tells http_pipe_close that the socket layer may still write into the buffer, which then
        // must not be given back yet.
        p->data_recv_pending = 1;
        // With a known amount the receive waits until len bytes are there. A body of unknown
        // length has to accept what comes, or its last bytes would keep the receive waiting.
        rc = io_recv(p, dst, n, p->header.has_content_length || p->chunk ? 0 : 1, on_body_recv);
    }
    if (rc != SUCCESS) {
        p->recv_outstanding = 0;
        p->data_recv_pending = 0;
    }
    return rc;
}

// Moves the current response on: held bytes first, then the next receive.
int32_t body_step(struct HTTP_PIPE *p)
{
    // Each pass places held bytes, finishes a range or starts a receive. It is a loop because the
    // bytes that came with one header can fill several buffers. It ends when something has to be
    // waited for, when a receive is running, or when the state has moved on.
    while (p->http_state == HTTP_STATE_RECEIVING) {
        if (p->waiting_file_size || p->is_waiting_buffer || p->recv_outstanding || p->close_requested)
            return SUCCESS;
        // No range is chosen yet, for instance after a wait for the file size. after_range picks
        // one, and if none is set the new state says what to do next.
        if (p->head.download_range.num == 0) {
            const int32_t rc = after_range(p);
            if (rc != SUCCESS)
                return rc == STEP_WAIT ? SUCCESS : rc;
            if (p->head.download_range.num == 0)
                return SUCCESS;
            continue;
        }
        // complete_range finds no data here, so it puts nothing and just moves on to the choice of
        // the next range.
        if (p->received_length >= p->expected_length && p->data_buffer == nullptr) {
            // Nothing more belongs to this range from this response.
            const int32_t rc = complete_range(p);
            if (rc != SUCCESS)
                return rc == STEP_WAIT ? SUCCESS : rc;
            continue;
        }
        int32_t rc = ensure_data_buffer(p);
        if (rc == STEP_WAIT)
            return SUCCESS;
        if (rc != SUCCESS)
            return rc;
        if (p->body_with_header_len > 0) {
            rc = http_pipe_parse_body(p);
            if (rc == SUCCESS)
                rc = check_error_page(p);
            if (rc != SUCCESS)
                return rc;
        }
        if (range_complete(p)) {
            rc = complete_range(p);
            if (rc != SUCCESS)
                return rc == STEP_WAIT ? SUCCESS : rc;
            continue;
        }
        if (p->body_with_header_len > 0)
            continue;
        return start_body_recv(p);
    }
    return SUCCESS;
}

int32_t on_body_recv(int32_t result, uint32_t, char *buffer, uint32_t got, void *user)
{
    struct HTTP_PIPE *p = http_data_pipe_pipe_of(user);
    if (p == nullptr)
        return SUCCESS;  // the pipe was released at module stop
    PipeGuard guard(p);
    // Both flags drop first, since the receive has reported. recv_outstanding left set would stop
    // body_step from ever starting another.
    p->recv_outstanding = 0;
    p->data_recv_pending = 0;
    if (p->close_requested || p->http_state == HTTP_STATE_CLOSING) {
        // No receive touches the data buffer any more: a close that had to
        // keep it gives it back now.
        if (p->close_requested)
            free_data_buffer(p);
        return http_pipe_close_connection(p);
    }
    // A closing server is not yet an error, because the last bytes may come with the same
    // completion.
    if (result != SUCCESS && result != SOCKET_PROXY_RESULT_PEER_CLOSED)
        return http_pipe_failure_exit(p, result);
    int32_t rc = SUCCESS;
    if (got > 0) {
        count_arrival(p, got);
        // The buffer address tells the two kinds of receive apart: chunk_raw was filled for a size
        // line and has to be decoded, while other bytes already stand in the data buffer and need
        // only be counted.
        if (buffer == p->chunk_raw && p->chunk) {
            uint32_t used = 0;
            rc = http_pipe_parse_chunked_header(p, p->chunk_raw, got, &used);
            // The decoder stopped because the data buffer was full. If 8 raw bytes hold 4 bytes of
            // data and 1 fits, the other 3 go to the spill area, where ensure_data_buffer finds
            // them for the next buffer.
            if (rc == SUCCESS && used < got) {
                const uint32_t left = got - used;
                if (p->chunk->spill_len + left > sizeof p->chunk->spill) {
                    rc = HTTP_PIPE_ERR_WRONG_CONTENT;
                } else {
                    // Bytes of chunk data for the next buffer; the decoder
                    // counts them as received for the chunk now.
                    uint32_t taken = 0;
                    HTTP_CHUNK_DECODER &d = *p->chunk;
                    while (taken < left && d.state == 1) {
                        const uint32_t n = static_cast<uint32_t>(
                            std::min<uint64_t>(left - taken, d.chunk_size - d.chunk_received));
                        memcpy(d.spill + d.spill_len, p->chunk_raw + used + taken, n);
                        d.spill_len += n;
                        d.chunk_received += n;
                        taken += n;
                        if (d.chunk_received == d.chunk_size)
                            d.state = 0;
                    }
                    if (taken < left && d.state != 2)
                        rc = HTTP_PIPE_ERR_WRONG_CONTENT;  // another size line behind a full buffer
                }
            }
        } else {
            // More bytes than the range has room for would break the lengths, so the pipe fails
            // before they are counted.
            if (got > p->data_wanted - p->data_len)
                return http_pipe_failure_exit(p, HTTP_PIPE_ERR_BODY_OVERFLOW);
            p->data_len += got;
            p->received_length += got;
            if (p->chunk) {
                p->chunk->chunk_received += got;
                // The chunk is full, so the next bytes are its line end and another size line.
                if (p->chunk->chunk_received == p->chunk->chunk_size)
                    p->chunk->state = 0;
            }
        }
        if (rc == SUCCESS)
            rc = check_error_page(p);
        if (rc != SUCCESS)
            return http_pipe_failure_exit(p, rc);
    }
    if (result == SOCKET_PROXY_RESULT_PEER_CLOSED) {
        // Finish what arrived: a body of unknown length or a chunked body
        // ends here and gives the file size; then the pipe fails.
        p->peer_closed = 1;
        // A body with a stated length gets no such finish: the close came before the range was
        // complete, so what is held is not put as a finished range.
        if (!p->header.has_content_length) {
            p->is_ended = 1;
            if (p->chunk)
                p->chunk->state = 2;
            if (p->data_buffer != nullptr && p->data_len > 0)
                rc = complete_range(p);
            else
                rc = after_range(p);
            if (rc != SUCCESS && rc != STEP_WAIT)
                return http_pipe_failure_exit(p, rc);
        }
        // The pipe fails even when the body ended well, since its connection cannot serve another
        // range.
        return http_pipe_failure_exit(p, SOCKET_PROXY_RESULT_PEER_CLOSED);
    }
    if (got == 0)
        return http_pipe_failure_exit(p, HTTP_PIPE_ERR_GENERAL);
    if (range_complete(p)) {
        rc = complete_range(p);
        if (rc != SUCCESS && rc != STEP_WAIT)
            return http_pipe_failure_exit(p, rc);
    }
    return http_pipe_do_next(p);
}

// ---- Going on -------------------------------------------------------------------------------

int32_t http_pipe_do_next(struct HTTP_PIPE *p)
{
    // Called after each event to act on the state the last step left behind. A failed or closing
    // pipe is left alone, so callers need not test for it.
    if (p->close_requested || p->head.state == PIPE_FAILURE)
        return SUCCESS;
    int32_t rc = SUCCESS;
    switch (p->http_state) {
    case HTTP_STATE_IDLE:
        // Tested before the redirect, so an encoding retry is not lost. NONE_LEFT means that the
        // last conversion has already been tried and refused.
        if (p->try_next_encoding) {
            if (p->encode_step == MW_URL_STEP_NONE_LEFT)
                return http_pipe_failure_exit(p, HTTP_PIPE_ERR_ENCODINGS_FAILED);
            return http_pipe_reconnect(p);
        }
        if (p->is_redirected)
            return http_pipe_reconnect(p);
        return SUCCESS;
    case HTTP_STATE_RANGE_DONE:
        // Asks for more work. In this state http_pipe_change_ranges sends the next request at once
        // on the open connection.
        if (!p->is_waiting_buffer && !p->waiting_file_size)
            pi_notify_dispatch_data_finish(&p->head);
        return SUCCESS;
    case HTTP_STATE_RECEIVING:
        // Without a parsed header the bytes on the connection are not body yet.
        if (p->waiting_file_size || !p->header_parsed)
            return SUCCESS;
        rc = body_step(p);
        if (rc != SUCCESS)
            return http_pipe_failure_exit(p, rc);
        // A range that ended inside body_step may have moved the state on.
        if (p->http_state != HTTP_STATE_RECEIVING)
            return http_pipe_do_next(p);
        return SUCCESS;
    case HTTP_STATE_NEXT_REQUEST:
        if (p->resource->is_keep_alive)
            return http_pipe_send_request(p);
        return http_pipe_reconnect(p);
    case HTTP_STATE_RECONNECT:
        return http_pipe_reconnect(p);
    default:
        return SUCCESS;
    }
}

int32_t http_pipe_reconnect(struct HTTP_PIPE *p)
{
    // With a connection still open, the close does the rest: once nothing is pending it connects
    // again by itself when ranges, a redirect or an encoding retry are left.
    if (p->sock >= 0)
        return http_pipe_close_connection(p);
    if ((dp_get_uncomplete_ranges_list_size(&p->head) == 0 && !p->is_redirected && !p->try_next_encoding) ||
        p->head.state == PIPE_FAILURE)
        return http_pipe_failure_exit(p, HTTP_PIPE_ERR_GENERAL);
    return http_pipe_do_connect(p);
}

// ---- Closing ------------------------------------------------------------------------------------

int32_t http_pipe_close_connection(struct HTTP_PIPE *p)
{
    // Entered as often as needed. The first call cancels and returns, each cancelled operation's
    // completion calls again, and the call that finds nothing pending closes the socket. The state
    // test makes sure that the cancel is issued once.
    if (p->sock >= 0) {
        const uint32_t pending = io_pending(p);
        if (pending > 0) {
            if (p->http_state != HTTP_STATE_CLOSING) {
                p->http_state = HTTP_STATE_CLOSING;
                io_cancel(p);
            }
            return SUCCESS;
        }
        // A TLS connection in good order ends with close_notify, so the
        // server can tell the end from a cut; its report comes back here.
        if (p->tls != nullptr && tls_channel_can_shutdown(p->tls) &&
            tls_channel_shutdown(p->tls, on_tls_shutdown, http_data_pipe_token(p)) == SUCCESS) {
            if (p->http_state != HTTP_STATE_FAILED)
                p->http_state = HTTP_STATE_CLOSING;
            return SUCCESS;
        }
        io_close(p);
    }
    p->socket_open = 0;
    p->head.state_change_time = 0;
    p->recv_outstanding = 0;
    p->data_recv_pending = 0;
    // Read from head.state, because http_state may have been overwritten with CLOSING while
    // operations were being cancelled.
    const bool was_failed = p->head.state == PIPE_FAILURE;
    p->http_state = was_failed ? HTTP_STATE_FAILED : HTTP_STATE_IDLE;
    // This is the end of http_pipe_close. When one of the pipe's functions is still on the stack,
    // the outermost guard destroys the pipe instead.
    if (p->close_requested) {
        p->head.state = PIPE_IDLE;
        if (p->busy > 0)
            p->destroy_pending = 1;
        else
            destroy_now(p);
        return SUCCESS;
    }
    // A failed pipe must not connect again; it waits for its owner to close it.
    if (was_failed)
        return SUCCESS;
    // The connection was closed to make way for another one, so the remaining work continues on a
    // new socket.
    if (dp_get_uncomplete_ranges_list_size(&p->head) > 0 || p->is_redirected || p->try_next_encoding) {
        if (p->try_next_encoding && p->encode_step == MW_URL_STEP_NONE_LEFT)
            return http_pipe_failure_exit(p, HTTP_PIPE_ERR_ENCODINGS_FAILED);
        return http_pipe_do_connect(p);
    }
    return SUCCESS;
}

// The close sequence, entered again by a cancelled timer's handler.
int32_t close_pipe(struct HTTP_PIPE *p)
{
    PipeGuard guard(p);
    // Takes one timer at a time: it cancels and leaves, and the timer's handler enters again with
    // that id cleared. A timer that cannot be cancelled is passed over. The socket comes after the
    // timers.
    for (int32_t *id : {&p->retry_timer_id, &p->buffer_timer_id, &p->file_size_timer_id}) {
        if (*id != 0) {
            const int32_t timer = *id;
            *id = 0;
            // Its handler sees the cancel and comes back here.
            if (cancel_timer(timer) == SUCCESS)
                return SUCCESS;
        }
    }
    if (p->sock >= 0)
        return http_pipe_close_connection(p);
    p->head.state = PIPE_IDLE;
    p->destroy_pending = 1;  // the guard destroys it on the way out
    return SUCCESS;
}

void destroy_now(struct HTTP_PIPE *p)
{
    // Unregistered first, so a late completion finds no pipe. The data buffer goes back while head
    // is still intact, because the owner is reached through it; uninit_pipe_info therefore comes
    // near the end.
    unregister_pipe(p);
    io_close(p);
    free_data_buffer(p);
    if (p->header.buffer != nullptr)
        http_release_1024_buffer(p->header.buffer);
    p->header.buffer = nullptr;
    if (p->body_with_header != nullptr)
        http_release_1024_buffer(p->body_with_header);
    mw_free(p->request_buffer);
    uninit_speed_calculator(&p->speed_calculator);
    uninit_pipe_info(&p->head);
    delete p;
}

// Releases the pipes whose close was still waiting for a cancelled
// operation, a cancelled timer or a close_notify when the module stops. They
// belong to nobody but themselves, and the engine thread has left its loop,
// so nothing would ever finish them. Pipes that are not closing belong to
// their owners and are left to them.
void release_closing_pipes()
{
    // Collected into a list first, because destroying a pipe erases it from the table and would
    // upset the loop over it.
    std::vector<struct HTTP_PIPE *> closing;
    for (const auto &entry : g_http_data_pipe_pipes.by_token)
        if (entry.second->close_requested)
            closing.push_back(entry.second);
    for (struct HTTP_PIPE *p : closing) {
        // Any completion still on its way finds neither the pipe nor, once
        // the socket proxy has stopped, its operation record.
        unregister_pipe(p);
        // Operations may still be pending here, which io_close does not allow, so the channel is
        // released instead of destroyed. Clearing tls and sock leaves nothing for the io_close in
        // destroy_now to do.
        if (p->tls != nullptr) {
            tls_channel_release(p->tls);
            p->tls = nullptr;
        }
        if (p->sock >= 0)
            socket_proxy_close(p->sock);
        p->sock = -1;
        // A browser pipe's buffer is its caller's: it goes back through the
        // mini HTTP client, which keeps the closed request for it. Any other
        // goes back to the data buffer pool.
        if (!is_browser(p))
            dp_set_pipe_interface(&p->head, nullptr);
        p->retry_timer_id = p->buffer_timer_id = p->file_size_timer_id = 0;
        p->busy = 0;
        // Its buffers go with it: at engine stop the frame's reactor threads
        // have ended before the modules stop, and a socket cancelled while
        // the frame runs hands its operations' buffers back at once.
        destroy_now(p);
    }
}

}  // namespace

// ---- Chunked bodies ------------------------------------------------------------------------------

int32_t http_chunk_decoder_feed(HTTP_CHUNK_DECODER *decoder, const char *src, uint32_t len, char *dst,
                                uint32_t room, uint32_t *used, uint32_t *written)
{
    if (decoder == nullptr || used == nullptr || written == nullptr || (src == nullptr && len > 0) ||
        (dst == nullptr && room > 0))
        return MW_ERR_INVALID_ARGUMENT;
    // State 0 reads a size line, 1 copies chunk data, 2 is the end. Everything needed between
    // calls is in the decoder, so input may be split at any byte. "5\r\nhello\r\n0\r\n" gives a
    // size of 5, copies "hello", skips the line end, and the size 0 ends the body with 5 bytes
    // written.
    HTTP_CHUNK_DECODER &d = *decoder;
    *used = 0;
    *written = 0;
    uint32_t i = 0;
    uint32_t out = 0;
    while (i < len && d.state != 2) {
        if (d.state == 0) {
            const char c = src[i++];
            if (d.line_len == 0 && (c == '\r' || c == '\n'))
                continue;  // the line end after the previous chunk's data
            if (c != '\n') {
                // The limit of 11 includes the "\r". A longer size line, for example one with a
                // long extension, is refused.
                if (d.line_len >= 11) {
                    *used = i;
                    *written = out;
                    return HTTP_PIPE_ERR_BAD_CHUNK;
                }
                d.line[d.line_len++] = c;
                continue;
            }
            std::string_view line(d.line, d.line_len);
            // Resets the stored length for the next line. The view still reads the old characters,
            // which stay in place until the next line is collected.
            d.line_len = 0;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            // Whatever follows a ";" is an extension and is ignored, and so is white space behind
            // the digits. A line with nothing left is an error.
            const size_t ext = line.find(';');
            if (ext != std::string_view::npos)
                line = line.substr(0, ext);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
                line.remove_suffix(1);
            uint64_t size = 0;
            bool bad = line.empty();
            // At most 11 digits: the size cannot overflow.
            for (char h : line) {
                int v = -1;
                if (h >= '0' && h <= '9')
                    v = h - '0';
                else if (h >= 'a' && h <= 'f')
                    v = h - 'a' + 10;
                else if (h >= 'A' && h <= 'F')
                    v = h - 'A' + 10;
                if (v < 0) {
                    bad = true;
                    break;
                }
                // One hex digit at a time: "1a" gives 1 and then 1 * 16 + 10 = 26.
                size = size * 16 + static_cast<uint64_t>(v);
            }
            if (bad) {
                *used = i;
                *written = out;
                return HTTP_PIPE_ERR_BAD_CHUNK;
            }
            if (size == 0) {
                d.state = 2;
            } else {
                d.chunk_size = size;
                d.chunk_received = 0;
                d.state = 1;
            }
            continue;
        }
        // Inside chunk data.
        if (out == room)
            break;
        const uint64_t chunk_rest = d.chunk_size - d.chunk_received;
        // The smallest of chunk, input and room, so a copy crosses none of the three limits. When
        // the room runs out first, the loop ends with used below len, and the caller has to keep
        // the rest.
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>({chunk_rest, len - i, room - out}));
        memcpy(dst + out, src + i, take);
        out += take;
        d.chunk_received += take;
        i += take;
        if (d.chunk_received == d.chunk_size)
            d.state = 0;
    }
    if (d.state == 2)
        i = len;  // what follows the last chunk (trailer) is not body
    *used = i;
    *written = out;
    return SUCCESS;
}

// ---- Module -----------------------------------------------------------------------------------

void http_pipe_set_browser_client(const HTTP_PIPE_BROWSER_CLIENT *client)
{
    // Copied by value, so the caller's record may go away afterwards. A null pointer removes the
    // callbacks.
    g_browser_client = client != nullptr ? *client : HTTP_PIPE_BROWSER_CLIENT{};
}

int32_t init_http_pipe_module()
{
    int32_t rc = init_http_resource_module();
    if (rc != SUCCESS)
        return rc;
    int32_t units = 1;
    // A missing setting is written back with its default of 1, so that it appears among the
    // settings.
    if (settings_get_int_item("http_data_pipe.receive_ranges_number", &units) != SUCCESS) {
        units = 1;
        settings_set_int_item("http_data_pipe.receive_ranges_number", units);
    }
    // A setting of 0 or below counts as 1, because a download range of no units would never make
    // progress.
    g_receive_units = units >= 1 ? static_cast<uint32_t>(units) : 1;
    return SUCCESS;
}

int32_t uninit_http_pipe_module()
{
    // Comes first, because the pipes released here may still hold TLS channels and refer to their
    // resources, whose modules are shut down below.
    release_closing_pipes();
    g_receive_units = 1;
    tls_channel_release_context();
    return uninit_http_resource_module();
}

int32_t http_get_1024_buffer(char **buffer)
{
    if (buffer == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    void *block = nullptr;
    const int32_t rc = mw_malloc(HTTP_POOL_BUFFER_SIZE, &block);
    if (rc != SUCCESS || block == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    // Zeroed, and HTTP_POOL_BUFFER_SIZE bytes long. The buffer belongs to the caller, who returns
    // it with http_release_1024_buffer.
    memset(block, 0, HTTP_POOL_BUFFER_SIZE);
    *buffer = static_cast<char *>(block);
    return SUCCESS;
}

int32_t http_release_1024_buffer(char *buffer) { return mw_free(buffer); }

uint32_t http_get_every_time_reveive_range_num() { return g_receive_units; }

// ---- Pipe operations ------------------------------------------------------------------------------

int32_t http_pipe_create(void *data_manager, RESOURCE *resource, DATA_PIPE **pipe)
{
    if (pipe == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The out pointer must be null on entry, so a pipe that is still held is not overwritten.
    if (*pipe != nullptr)
        return HTTP_PIPE_ERR_PIPE_EXIST;
    if (resource == nullptr)
        return HTTP_PIPE_ERR_NO_RESOURCE;
    if (resource->type != HTTP_RESOURCE)
        return HTTP_PIPE_ERR_WRONG_RESOURCE;
    auto *res = reinterpret_cast<struct HTTP_RESOURCE *>(resource);
    if (res->url.host[0] == '\0' || (res->url.type != MW_URL_TYPE_HTTP && res->url.type != MW_URL_TYPE_HTTPS))
        return HTTP_PIPE_ERR_BAD_URL;
    auto *p = new (std::nothrow) struct HTTP_PIPE;
    if (p == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    init_pipe_info(&p->head, HTTP_PIPE, resource, data_manager);
    init_speed_calculator(&p->speed_calculator, SPEED_SLOT_COUNT, SPEED_SLOT_MS);
    p->resource = res;
    p->http_state = HTTP_STATE_IDLE;
    p->is_post = res->is_post;
    p->header.release_buffer = http_release_1024_buffer;
    // Registered before it is handed out, since its timers and socket operations carry the token.
    // No connection is made until http_pipe_open or http_pipe_change_ranges.
    register_pipe(p);
    *pipe = &p->head;
    return SUCCESS;
}

int32_t http_pipe_open(DATA_PIPE *pipe)
{
    struct HTTP_PIPE *p = as_pipe(pipe);
    if (p == nullptr)
        return HTTP_PIPE_ERR_WRONG_PIPE;
    if (p->close_requested)
        return HTTP_PIPE_ERR_CLOSING;
    // A pipe that already has a socket is refused, because http_pipe_do_connect would overwrite
    // it.
    if ((p->head.state != PIPE_IDLE && p->head.state != PIPE_DOWNLOADING) ||
        (p->http_state != HTTP_STATE_IDLE && p->http_state != HTTP_STATE_NEXT_REQUEST &&
         p->http_state != HTTP_STATE_RANGE_DONE) ||
        p->socket_open || p->sock >= 0)
        return HTTP_PIPE_ERR_REFUSED;
    PipeGuard guard(p);
    p->connect_retry_max = is_browser(p) ? HTTP_BROWSER_CONNECT_RETRIES : 0;
    p->head.downloading_since_time = PIPE_NO_ACTIVITY_TIME;
    return http_pipe_do_connect(p);
}

int32_t http_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range)
{
    struct HTTP_PIPE *p = as_pipe(pipe);
    if (p == nullptr)
        return HTTP_PIPE_ERR_WRONG_PIPE;
    if (p->close_requested)
        return HTTP_PIPE_ERR_CLOSING;
    if (range == nullptr || range->num == 0)
        return HTTP_PIPE_ERR_NO_RANGE;
    if (p->head.state == PIPE_FAILURE)
        return HTTP_PIPE_ERR_WRONG_STATE;
    PipeGuard guard(p);
    RANGE taken = *range;
    // Without range support the data can come only from the response being read or from byte 0 of
    // a new one. If the new range lies ahead in the current response, it is widened back to the
    // current unit, otherwise to unit 0. For {5, 2} that is {3, 4} while unit 3 is being read, and
    // {0, 7} if not.
    if (!p->resource->is_support_range) {
        const uint64_t end = static_cast<uint64_t>(range->index) + range->num;
        const RANGE current = p->head.download_range;
        const uint64_t unit = get_data_unit_size();
        const uint64_t first = static_cast<uint64_t>(range->index) * unit;
        const bool inside_request = current.num > 0 && first >= p->request_first_byte &&
                                    (p->request_end == HTTP_RANGE_NONE || first < p->request_end) &&
                                    range->index >= current.index;
        const uint32_t start = inside_request ? current.index : 0;
        taken = RANGE{start, static_cast<uint32_t>(std::min<uint64_t>(end - start, HTTP_RANGE_ALL))};
    }
    // The new range replaces the old ones. A transfer that is running finishes its current
    // download range first and then finds this one in after_range.
    dp_clear_uncomplete_ranges_list(&p->head);
    dp_add_uncomplete_ranges(&p->head, &taken);
    p->new_request = 1;
    // A timer is due that leads back to http_pipe_do_next, and the new range is picked up from the
    // list then.
    if (p->is_waiting_buffer || p->waiting_file_size)
        return SUCCESS;
    if (p->head.state == PIPE_DOWNLOADING &&
        (p->http_state == HTTP_STATE_CONNECTED || p->http_state == HTTP_STATE_RANGE_DONE)) {
        const int32_t rc = http_pipe_send_request(p);
        // The request may have failed the pipe, in which case the recorded error is returned.
        return p->head.state == PIPE_FAILURE ? p->error_code : rc;
    }
    // A pipe that is not connected opens itself, so the owner may assign a range without calling
    // http_pipe_open.
    if (p->http_state == HTTP_STATE_IDLE && p->sock < 0)
        return http_pipe_open(pipe);
    return SUCCESS;
}

int32_t http_pipe_get_speed(DATA_PIPE *pipe)
{
    struct HTTP_PIPE *p = as_pipe(pipe);
    if (p == nullptr)
        return HTTP_PIPE_ERR_WRONG_PIPE;
    uint32_t speed = 0;
    calculate_speed(&p->speed_calculator, &speed);
    p->head.speed = speed;
    // max_speed rises only when this function is called, so peaks between two calls are not seen.
    p->head.max_speed = std::max(p->head.max_speed, speed);
    return SUCCESS;
}

int32_t http_pipe_close(DATA_PIPE *pipe)
{
    struct HTTP_PIPE *p = as_pipe(pipe);
    if (p == nullptr)
        return HTTP_PIPE_ERR_WRONG_PIPE;
    if (p->close_requested)
        return HTTP_PIPE_ERR_REFUSED;  // the close is already under way
    // Set before anything else: from now on the callbacks lead to the close, and http_pipe_open
    // and http_pipe_change_ranges refuse the pipe.
    p->close_requested = 1;
    p->new_request = 0;
    p->is_redirected = 0;
    // The owner's buffer goes back now, while the owner is still reachable,
    // unless a receive into it is pending: the socket layer may write into
    // it until that receive has reported. It then goes back from the
    // receive's callback (which the cancel below brings), through the
    // interface in force then (the pool's, once detached).
    if (!p->data_recv_pending)
        free_data_buffer(p);
    // Cuts the pipe off from its owner, which may be gone by the time the cancelled operations
    // report. Pipes with an owner handle or word keep their interface.
    if (p->head.owner_handle == 0 && p->head.owner_word == 0)
        dp_set_pipe_interface(&p->head, nullptr);
    // The pipe may already be destroyed when this returns, so the caller must not use it again.
    return close_pipe(p);
}

int32_t http_pipe_destroy(DATA_PIPE *pipe)
{
    struct HTTP_PIPE *p = as_pipe(pipe);
    if (p == nullptr)
        return HTTP_PIPE_ERR_WRONG_PIPE;
    // Unlike http_pipe_close, this does not wait: it refuses while a callback is on the stack, a
    // timer is set or a socket operation is pending, and otherwise frees the pipe at once.
    if (p->busy > 0 || p->retry_timer_id != 0 || p->buffer_timer_id != 0 || p->file_size_timer_id != 0)
        return HTTP_PIPE_ERR_REFUSED;
    if (p->sock >= 0 && io_pending(p) > 0)
        return HTTP_PIPE_ERR_REFUSED;
    destroy_now(p);
    return SUCCESS;
}

int32_t http_pipe_get_http_state(const DATA_PIPE *pipe)
{
    // A null pointer or a pipe of another kind reads as FAILED, so callers need no separate test.
    if (pipe == nullptr || pipe->type != HTTP_PIPE)
        return HTTP_STATE_FAILED;
    return reinterpret_cast<const struct HTTP_PIPE *>(pipe)->http_state;
}

int32_t http_pipe_get_error_code(const DATA_PIPE *pipe)
{
    if (pipe == nullptr || pipe->type != HTTP_PIPE)
        return HTTP_PIPE_ERR_WRONG_PIPE;
    return reinterpret_cast<const struct HTTP_PIPE *>(pipe)->error_code;
}
