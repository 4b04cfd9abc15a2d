// Small HTTP requests of the application on the download engine's HTTP
// client: a GET or POST to memory hands the caller's callback straight to
// the engine (it runs on the engine's thread); a GET to a file is followed
// here: the engine's events write the body to "<file>.part" beside the
// target, and the 100 ms tick of the task-manager thread finishes the
// request there (the temporary file renamed over the target only for a
// complete 2xx answer), then calls the caller back with event 0 (the header
// copy, when a status came) and event 5. The member protocol uses two
// internal forms of the same followed requests.
#pragma once

#include <cstdint>

#include "download_engine/http_data_pipe/mini_http.h"

// The event record of a callback, and the header record of event 0.
typedef MINI_HTTP_EVENT t_egm_http_call_back;
typedef MINI_HTTP_HEADER t_egm_http_header;
typedef int32_t (*t_egm_http_callback)(t_egm_http_call_back *event);

constexpr uint32_t EGM_HTTP_PATH_FIELD = 512;
constexpr uint32_t EGM_HTTP_URL_MIN = 9;  // URL lengths above 8

struct t_egm_http_get {
    const char *url;
    uint32_t url_len;
    const char *ref_url;  // may be null
    uint32_t ref_len;
    // Extra request header lines (for example "If-Modified-Since: ...\r\n" or
    // a Cookie line), sent as given; CR LF is added after a last line
    // without one. The first Cookie line joins the engine's own Cookie line.
    // Text that is not whole "Name: value" lines is refused by the engine.
    const char *extra_header;
    uint32_t extra_header_len;
    uint32_t reserved[4];  // passed to the engine unchanged
    uint32_t accept_gzip;
    char *recv_buffer;
    uint32_t recv_buffer_size;
    t_egm_http_callback callback;  // required
    void *user_data;
    uint32_t timeout;  // seconds, 0: the engine's 180
};

struct t_egm_http_post {
    const char *url;
    uint32_t url_len;
    const char *ref_url;
    uint32_t ref_len;
    const char *extra_header;
    uint32_t extra_header_len;
    uint64_t content_len;
    uint32_t send_gzip;
    uint32_t accept_gzip;
    const char *body;  // null: the engine asks for pieces with event 1
    uint32_t body_len;
    char *recv_buffer;
    uint32_t recv_buffer_size;
    t_egm_http_callback callback;
    void *user_data;
    uint32_t timeout;
};

struct t_egm_http_get_file {
    const char *url;
    uint32_t url_len;
    const char *ref_url;
    uint32_t ref_len;
    const char *extra_header;
    uint32_t extra_header_len;
    uint32_t reserved[4];
    uint32_t accept_gzip;
    char folder[EGM_HTTP_PATH_FIELD];
    uint32_t folder_len;
    char file_name[EGM_HTTP_PATH_FIELD];
    uint32_t file_name_len;
    t_egm_http_callback callback;
    void *user_data;
    uint32_t timeout;
};

// Completion of the internal forms: user data, result, receive buffer,
// received length, header copy, body pointer.
typedef void (*EM_MINI_COMPLETION)(void *user_data, int32_t result, char *recv_buffer, uint32_t received,
                                   const t_egm_http_header *header, const char *body);

// The internal request form (the member protocol fills it).
struct EM_MINI_FILE_PARA {
    const char *url;
    uint32_t url_len;
    uint32_t to_file;
    char folder[EGM_HTTP_PATH_FIELD];
    uint32_t folder_len;
    char file_name[EGM_HTTP_PATH_FIELD];
    uint32_t file_name_len;
    const char *body;  // POST
    uint32_t body_len;
    char *recv_buffer;
    uint32_t recv_size;
    uint32_t reserved[2];
    EM_MINI_COMPLETION callback;
    void *user_data;
    uint32_t timeout;
    uint32_t request_id;  // out
    uint32_t gzip;        // send and accept
};

// ---- Module steps (task-manager thread) -----------------------------------------
int32_t init_mini_task_module();
int32_t uninit_mini_task_module();
// Finishes every followed request (result -1 for those not done).
int32_t mini_clear();

// ---- Requests (task-manager thread) ------------------------------------------------
// -1 without network (and the network is started for the next call).
int32_t em_http_get_impl(const t_egm_http_get *request, uint32_t *request_id, int32_t priority);
int32_t em_http_post_impl(const t_egm_http_post *request, uint32_t *request_id);
int32_t em_http_get_file_impl(const t_egm_http_get_file *request, uint32_t *request_id);
int32_t em_get_mini_file_from_url_impl(EM_MINI_FILE_PARA *para);
int32_t em_post_mini_file_to_url_impl(EM_MINI_FILE_PARA *para);
// A followed request ends with -2 at once; any other is closed. Always 0.
int32_t em_http_cancel_impl(uint32_t request_id);
// Followed requests not yet finished.
uint32_t mini_task_count();

// Handlers of the egm_ operations (an EM_POST_PARA each).
int32_t em_http_get(void *para);       // request, out id
int32_t em_http_post(void *para);      // request, out id
int32_t em_http_get_file(void *para);  // request, out id
int32_t em_http_cancel(void *para);    // id

// Kind 0 status and 4 body length as decimal text (a buffer of the calling
// thread), 1 Last-Modified, 2 Set-Cookie, 3 Content-Encoding; null for other
// kinds and for empty texts.
const char *em_get_http_header_value(const t_egm_http_header *header, uint32_t kind);
