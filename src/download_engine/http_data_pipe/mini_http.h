// The mini HTTP client: single HTTP GET and POST requests for the layers
// above the engine (service documents, reports, small uploads), reached as
// eg_http_get, eg_http_post and eg_http_close.
//
// Each request runs on an HTTP pipe of its own in browser mode (the pipe's
// owner handle holds the request id) on an HTTP resource of its own. The pipe
// is attached to this client's pipe interface, so what it would give a data
// manager (file size, data buffers, data, end of work) reaches the caller's
// callback as MINI_HTTP_EVENTs instead. Nothing is written to files.
//
// Engine thread only: the eg_ calls post to it, and every callback runs on it.
#pragma once

#include <cstdint>

struct DATA_PIPE;
struct HTTP_RESPN_HEADER;
struct MINI_HTTP_EVENT;

// ---- Error codes (HTTP pipe block, 9216) -------------------------------------
// A request record without address or callback, an address of 1024
// characters or more, or a body length above the POST content length.
constexpr int32_t MINI_HTTP_ERR_INVALID_REQUEST = 9300;
// The address, referrer or cookie holds a control byte (below 0x20, or 0x7F)
// that would split or forge request lines, or the extra header text is not
// made of whole "Name: value" lines; refused before anything is sent.
constexpr int32_t MINI_HTTP_ERR_UNSAFE_TEXT = 9301;
// A receive buffer or body part given by the callback is unusable (a null
// pointer with a nonzero length, or a body part longer than what is left of
// the content length).
constexpr int32_t MINI_HTTP_ERR_BAD_CALLBACK_ANSWER = 9302;
// The answer needs a larger receive buffer than the caller gave (the
// request's own buffer or one given with event 3): the buffer is handed back
// and the request ends with this error instead of losing data.
constexpr int32_t MINI_HTTP_ERR_BUFFER_TOO_SMALL = 9303;

// ---- Limits ------------------------------------------------------------------
constexpr uint32_t MINI_HTTP_DEFAULT_TIMEOUT_S = 180;   // time-out 0 in the request
constexpr uint32_t MINI_HTTP_SCHEDULER_MS = 100;        // scheduler period while requests exist
constexpr uint32_t MINI_HTTP_CONNECT_RETRIES = 50;      // connect retries of a request's pipe
constexpr uint32_t MINI_HTTP_URL_MAX = 1024;            // addresses must be shorter

// Event types of MINI_HTTP_EVENT.
constexpr uint32_t MINI_HTTP_EVENT_HEADER = 0;
constexpr uint32_t MINI_HTTP_EVENT_BODY_WANTED = 1;
constexpr uint32_t MINI_HTTP_EVENT_BODY_SENT = 2;
constexpr uint32_t MINI_HTTP_EVENT_BUFFER_WANTED = 3;
constexpr uint32_t MINI_HTTP_EVENT_DATA = 4;
constexpr uint32_t MINI_HTTP_EVENT_FINISHED = 5;

// Result of MINI_HTTP_EVENT_FINISHED for a request ended before it was done
// without an error of its own (closed by the caller, or no connection within
// its time-out).
constexpr int32_t MINI_HTTP_RESULT_ENDED_EARLY = -1;

// End states of a request.
constexpr uint32_t MINI_HTTP_RUNNING = 0;
constexpr uint32_t MINI_HTTP_DONE = 1;
constexpr uint32_t MINI_HTTP_FAILED = 2;  // failed or timed out

// The caller's callback; a nonzero answer to events 1 and 3 gives no body
// part or buffer. The answer to other events is ignored.
typedef int32_t (*mini_http_callback)(MINI_HTTP_EVENT *event);

// A caller's request, copied by the client when it starts.
struct MINI_HTTP_REQUEST {
    const char *url;              // http or https address (https goes over a verified TLS channel)
    uint32_t url_len;
    const char *ref_url;          // may be empty
    uint32_t ref_len;
    const char *cookie;           // sent back in the device cookie line, may be empty
    uint32_t cookie_len;
    uint32_t reserved[4];         // not used by the client
    uint64_t content_len;         // POST: total body length
    uint32_t send_gzip;           // POST body is gzip-compressed
    uint32_t accept_gzip;
    const char *body;             // first part of the POST body, or null
    uint32_t body_len;
    char *recv_buffer;            // buffer for the first data, or null
    uint32_t recv_buffer_len;     // non-zero: the buffer is used
    mini_http_callback callback;
    void *user_data;
    uint32_t timeout;             // seconds to reach the server, 0 means 180
    int32_t pause;                // not negative: downloads pause while the request runs
    // Further header lines sent as given after the cookie line (for example
    // "If-Modified-Since: ...\r\n"); CR LF is added after a last line without
    // a line end. May be empty.
    const char *extra_header;
    uint32_t extra_header_len;
};

// The header values handed over with the header event: one process-wide
// record, rewritten for every header event of any request. Text fields are
// cut to their width and always terminated.
struct MINI_HTTP_HEADER {
    int32_t status;               // 200 / 206, else the HTTP pipe's error code
    char last_modified[64];
    char cookie[1024];            // "Cookie:" and the Set-Cookie text
    char content_encoding[32];
    uint64_t content_length;      // Content-Length, else the Content-Range entity length, else 0
};

struct MINI_HTTP_EVENT {
    uint32_t request_id;
    void *user_data;
    uint32_t type;                    // MINI_HTTP_EVENT_*
    MINI_HTTP_HEADER *header;         // 0 header: the header values
    const char **next_body;           // 1 body wanted: the callback writes the next part
    uint32_t *next_body_len;          //   and its length
    const char *sent_body;            // 2 body sent: the part
    uint32_t sent_len;                //   body bytes of it sent (0: handed back unsent)
    char **recv_buffer;               // 3 buffer wanted: the callback writes a buffer
    uint32_t *recv_buffer_len;        //   in: bytes wanted; out: the buffer's length
    char *data;                       // 4 data received: the buffer, now the caller's
    uint32_t data_len;                //   bytes of data in it (0: handed back without data)
    int32_t result;                   // 5 finished: 0, -1 ended early, else an error
};

// ---- Module ------------------------------------------------------------------

// Engine start and stop. uninit cancels the scheduler and closes every
// request: each caller gets its buffers back and its event 5, at once or,
// for a receive buffer still being filled, as soon as that receive reports.
int32_t init_mini_http();
int32_t uninit_mini_http();

// ---- Requests ----------------------------------------------------------------

// Start a request; 0 and the id, -1 when the module is not started,
// MINI_HTTP_ERR_INVALID_REQUEST / MINI_HTTP_ERR_UNSAFE_TEXT for a request
// refused before anything is created, or the error of the first step that
// failed (nothing is left behind then). Ids run 1, 2, ... and never take 0
// or -1.
int32_t mw_http_get(const MINI_HTTP_REQUEST *request, uint32_t *request_id);
int32_t mw_http_post(const MINI_HTTP_REQUEST *request, uint32_t *request_id);
// Ends the request at once: the id is gone and the unsent body part handed
// back; the receive buffer and event 5 follow at once, or as soon as a
// receive still filling that buffer has reported. -1 when there is no such
// request.
int32_t mw_http_close(uint32_t request_id);
// Ends every request.
int32_t mw_http_clear();
// Number of requests in the client (0 when the module is not started).
uint32_t mw_http_request_count();

// ---- For the HTTP pipe in browser mode ---------------------------------------

// The next part of a POST body for the pipe's next send: the request's own
// body data first, then what the callback gives with event 1. *data null and
// *length 0 when there is no body; a nonzero answer is the send's error.
int32_t mini_http_get_post_data(DATA_PIPE *pipe, const char **data, uint32_t *length);
// The pipe sent `body_bytes` bytes of the part last handed out (the header
// bytes of the first send are not counted): event 2. *has_more is 1 while
// more of the content length is to be sent, 0 once the body is complete.
int32_t mini_http_notify_sent_data(DATA_PIPE *pipe, uint32_t body_bytes, int32_t *has_more);
// The response header was handled: `status` is 200 or 206, else the pipe's
// error. Fills the process-wide header record from `header` and reports
// event 0.
int32_t mini_http_set_header(DATA_PIPE *pipe, const HTTP_RESPN_HEADER *header, int32_t status);
// The process-wide header record.
MINI_HTTP_HEADER *mini_http_get_header();
// Makes `id` the last id given, so that the next request gets the id after
// it (lets tests reach the end of the id range).
void mini_http_set_last_id(uint32_t id);
