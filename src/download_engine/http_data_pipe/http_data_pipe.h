// The HTTP pipe: one TCP connection (TLS for https) to one HTTP or https source.
//
// The connect manager creates, opens and closes it; the dispatcher assigns it
// ranges of data units (http_pipe_change_ranges); the pipe asks for them with
// HTTP/1.1 requests over keep-alive connections, receives the bodies into
// data buffers of its owner and hands them over through the pipe interface.
// On the way it learns the file size, follows redirects (handing FTP targets
// to the task), tries other encodings of the address after a 404, decodes
// chunked bodies and recognises HTML error pages.
//
// A pipe whose owner handle is set (the mini HTTP client) runs in browser
// mode: browser socket operations, browser requests, header reports.
//
// An https address (the own one or a redirect target) is fetched through a
// TLS channel on the connection (socket_proxy/tls_channel.h): the request
// goes out only after the handshake verified the server, never in the clear.
//
// Engine thread only. The names HTTP_RESOURCE and HTTP_PIPE are also the kind
// constants of resource.h and data_pipe.h, so the records are written with
// their struct keyword.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/common/range.h"
#include "common/common/speed_calculator.h"
#include "common/common/url.h"
#include "download_engine/connect_manager/data_pipe.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/http_data_pipe/http_protocol.h"

// ---- Error codes (HTTP pipe block, 9216) --------------------------------------
// 9229 to 9233, 9249, 9280 and 9281 belong to the request builder and header
// parser (http_protocol.h).
constexpr int32_t HTTP_PIPE_ERR_GENERAL = 9217;            // header above 1023 bytes, no more work, broken body
constexpr int32_t HTTP_PIPE_ERR_PIPE_EXIST = 9218;         // the out pipe is already set
constexpr int32_t HTTP_PIPE_ERR_WRONG_PIPE = 9219;         // not an HTTP pipe
constexpr int32_t HTTP_PIPE_ERR_NO_RESOURCE = 9220;
constexpr int32_t HTTP_PIPE_ERR_WRONG_RESOURCE = 9221;     // not an HTTP resource
constexpr int32_t HTTP_PIPE_ERR_BAD_URL = 9223;            // address missing, unparsable, not http or https
constexpr int32_t HTTP_PIPE_ERR_CLOSING = 9225;            // its close was requested
constexpr int32_t HTTP_PIPE_ERR_WRONG_STATE = 9226;
constexpr int32_t HTTP_PIPE_ERR_REFUSED = 9227;            // open or close refused in this state
constexpr int32_t HTTP_PIPE_ERR_NO_RANGE = 9228;           // nothing to request
constexpr int32_t HTTP_PIPE_ERR_BAD_LOCATION = 9237;       // redirect without a usable Location, or too many
// Redirects followed one after another before the pipe gives up with
// HTTP_PIPE_ERR_BAD_LOCATION (a server that redirects in a loop).
constexpr uint32_t HTTP_PIPE_MAX_REDIRECTS = 16;
constexpr int32_t HTTP_PIPE_ERR_NO_DATA_BUFFER = 9238;
constexpr int32_t HTTP_PIPE_ERR_BODY_OVERFLOW = 9239;
constexpr int32_t HTTP_PIPE_ERR_CLOSED_NOTHING_LEFT = 9241;
constexpr int32_t HTTP_PIPE_ERR_NOT_RECEIVING = 9242;      // the file-size retry found the pipe elsewhere
constexpr int32_t HTTP_PIPE_ERR_ENCODINGS_FAILED = 9244;
constexpr int32_t HTTP_PIPE_ERR_PROXY_AUTH = 9245;         // status 407
constexpr int32_t HTTP_PIPE_ERR_RANGE_NOT_SATISFIABLE = 9246;  // status 416
constexpr int32_t HTTP_PIPE_ERR_WRONG_CONTENT = 9247;      // zero length, error page, size mismatch (abandons)
constexpr int32_t HTTP_PIPE_ERR_NO_RANGE_SUPPORT = 9250;   // the server ignored a range that was needed
constexpr int32_t HTTP_PIPE_ERR_BAD_CHUNK = 9251;          // bad chunk-size line
constexpr int32_t HTTP_PIPE_ERR_REDIRECT_TO_FTP = 9252;    // handed to the task (abandons)
constexpr int32_t HTTP_PIPE_ERR_SERVER_BUSY = 9262;        // status 502 or 503
// A browser-mode call into the mini HTTP client found no client registered.
constexpr int32_t HTTP_PIPE_ERR_NO_BROWSER_CLIENT = 9263;

// The owner cannot take the file size yet (the pipe retries every second).
constexpr int32_t HTTP_PIPE_OWNER_SIZE_LATER = 6160;

// ---- HTTP states ------------------------------------------------------------------
constexpr int32_t HTTP_STATE_FAILED = -1;
constexpr int32_t HTTP_STATE_IDLE = 0;
constexpr int32_t HTTP_STATE_RETRY_WAIT = 1;
constexpr int32_t HTTP_STATE_CONNECTING = 2;
constexpr int32_t HTTP_STATE_CONNECTED = 3;
constexpr int32_t HTTP_STATE_SENDING = 4;
constexpr int32_t HTTP_STATE_RECEIVING = 5;
constexpr int32_t HTTP_STATE_NEXT_REQUEST = 6;
constexpr int32_t HTTP_STATE_RANGE_DONE = 7;
constexpr int32_t HTTP_STATE_CLOSING = 8;
constexpr int32_t HTTP_STATE_RECONNECT = 9;

// ---- Limits and timings ---------------------------------------------------------------
constexpr uint32_t HTTP_POOL_BUFFER_SIZE = 1024;
constexpr uint32_t HTTP_SERVER_FILE_NAME_MAX = 503;
constexpr uint32_t HTTP_URL_MAX = 1024;           // addresses of 1024 characters or more are refused
constexpr uint32_t HTTP_CONNECT_RETRY_MS = 300;
constexpr uint32_t HTTP_BUFFER_RETRY_MS = 10;
constexpr uint32_t HTTP_FILE_SIZE_RETRY_MS = 1000;
constexpr uint32_t HTTP_BROWSER_CONNECT_RETRIES = 50;
constexpr uint32_t HTTP_RANGE_ALL = 0xFFFFFFFFu;  // unit count of "the whole file"

// ---- Records ------------------------------------------------------------------------

struct HTTP_RESOURCE {
    RESOURCE head;                   // must stay first
    URL_OBJECT url;                  // the parsed address
    std::unique_ptr<URL_OBJECT> redirect_url;  // set at the first redirect, replaced at each later one
    std::string cookie;              // "Cookie: ...\r\n", empty for none
    std::string extra_headers;       // further request header lines, each ending in a line feed
    std::string ref_url;             // referrer, kept when it parses as an address
    std::string server_file_name;    // Content-Disposition name, at most 503 characters
    int32_t is_post = 0;
    uint64_t file_size = 0;          // 0: unknown
    int32_t is_origin = 0;
    int32_t is_support_range = 1;
    int32_t is_keep_alive = 1;
    int32_t accept_gzip = 0;
    int32_t send_gzip = 0;
    int32_t is_nimbo = 0;            // an address of the cloud download service
    uint64_t post_content_len = 0;
};

// Decoder of a chunked body: 0 reading a chunk-size line, 1 inside chunk
// data, 2 last chunk seen.
struct HTTP_CHUNK_DECODER {
    int32_t state = 0;
    uint64_t chunk_size = 0;
    uint64_t chunk_received = 0;
    char line[12] = {};
    uint32_t line_len = 0;
    char spill[8] = {};              // chunk bytes that did not fit the data buffer
    uint32_t spill_len = 0;
};

// Decodes chunked body bytes from src: chunk data goes to dst (at most room
// bytes); decoding stops when dst is full inside chunk data. *used receives
// the bytes of src taken (all of them once the last chunk was seen: what
// follows it is the trailer, not body), *written the chunk data bytes put
// into dst. 9251 for a bad chunk-size line (more than 11 characters, no hex
// digits, a character that is not a hex digit); MW_ERR_INVALID_ARGUMENT for
// missing arguments. The decoder keeps its state between calls, so a body
// may be fed in pieces of any size. The spill area is the caller's.
int32_t http_chunk_decoder_feed(HTTP_CHUNK_DECODER *decoder, const char *src, uint32_t len, char *dst,
                                uint32_t room, uint32_t *used, uint32_t *written);

struct TLS_CHANNEL;

struct HTTP_PIPE {
    DATA_PIPE head;                  // must stay first
    HTTP_RESPN_HEADER header;        // its buffer a 1024-byte pool buffer
    std::unique_ptr<HTTP_CHUNK_DECODER> chunk;  // present only while a chunked body is read
    RANGE request_range{0, 0};
    uint64_t request_first_byte = 0;
    uint64_t expected_length = 0;    // body bytes the current request should deliver in all
    uint64_t received_length = 0;    // body bytes received for the current request
    char *data_buffer = nullptr;     // the owner's
    char *body_with_header = nullptr;  // 1024-byte pool buffer: body bytes that came with the header
    uint32_t data_buffer_len = 0;
    uint32_t data_len = 0;
    uint32_t data_wanted = 0;
    uint32_t body_with_header_len = 0;
    uint32_t body_with_header_pos = 0;
    int32_t is_ended = 0;            // the server closed a body of unknown length
    int32_t page_checked = 0;
    SPEED_CALCULATOR speed_calculator{};
    struct HTTP_RESOURCE *resource = nullptr;
    uint64_t total_recv = 0;
    uint64_t request_end = HTTP_RANGE_NONE;
    int32_t http_state = HTTP_STATE_IDLE;
    int32_t encode_step = 0;
    char *request_buffer = nullptr;
    uint32_t request_buffer_size = 0;
    uint32_t request_len = 0;
    int32_t sock = -1;
    TLS_CHANNEL *tls = nullptr;      // the connection's TLS channel (https), once connected
    int32_t use_tls = 0;             // the connection under way is to an https address
    uint32_t connect_retries = 0;
    uint32_t connect_retry_max = 0;
    int32_t retry_timer_id = 0;
    int32_t buffer_timer_id = 0;
    int32_t file_size_timer_id = 0;
    int32_t error_code = 0;
    uint64_t pending_file_size = 0;  // the size waiting for the owner
    char chunk_raw[12] = {};         // receive area of chunk-size lines
    uint32_t post_part_len = 0;      // body bytes in the send under way (browser POST)
    int32_t post_first_send = 0;     // the send under way carries the request head too
    int32_t recv_outstanding = 0;    // a body receive is under way
    // That receive writes into the data buffer: the buffer stays the pipe's
    // until the receive has reported, even when the pipe is closed meanwhile.
    int32_t data_recv_pending = 0;
    int32_t peer_closed = 0;         // the server closed: finish what arrived, then fail
    // flags
    int32_t new_request = 0;
    int32_t is_waiting_buffer = 0;
    int32_t close_requested = 0;
    int32_t header_parsed = 0;
    int32_t is_redirected = 0;
    uint32_t redirect_count = 0;     // redirects followed since the last other answer
    int32_t socket_open = 0;
    int32_t waiting_file_size = 0;
    int32_t try_next_encoding = 0;
    int32_t size_from_body = 0;
    int32_t is_post = 0;
    // Teardown guard: callbacks running on the pipe, and a destroy that waits
    // for them to unwind.
    int32_t busy = 0;
    int32_t destroy_pending = 0;
};

// ---- Browser-mode calls into the mini HTTP client --------------------------------
// The mini HTTP client registers these; without them a browser-mode POST
// fails with HTTP_PIPE_ERR_NO_BROWSER_CLIENT and header reports are dropped.
struct HTTP_PIPE_BROWSER_CLIENT {
    // The next part of the POST body (null / 0 when none is left).
    int32_t (*get_post_data)(DATA_PIPE *pipe, const char **data, uint32_t *len);
    // sent body bytes went out; *has_more is 1 while more body follows.
    int32_t (*notify_sent_data)(DATA_PIPE *pipe, uint32_t sent, int32_t *has_more);
    // The header once its status was handled: status is 200 / 206 or the error.
    int32_t (*set_header)(DATA_PIPE *pipe, const HTTP_RESPN_HEADER *header, int32_t status);
};
// Registers the client's calls (null unregisters).
void http_pipe_set_browser_client(const HTTP_PIPE_BROWSER_CLIENT *client);

// ---- Module -------------------------------------------------------------------------
int32_t init_http_pipe_module();
int32_t uninit_http_pipe_module();
int32_t init_http_resource_module();
int32_t uninit_http_resource_module();
// A 1024-byte buffer; 1025 when none can be had.
int32_t http_get_1024_buffer(char **buffer);
int32_t http_release_1024_buffer(char *buffer);
// Units per data buffer ("http_data_pipe.receive_ranges_number", at least 1).
uint32_t http_get_every_time_reveive_range_num();

// ---- Resources ------------------------------------------------------------------------
int32_t http_resource_create(const char *url, uint32_t url_len, const char *ref_url, uint32_t ref_len,
                             int32_t is_origin, RESOURCE **resource);
int32_t http_resource_destroy(RESOURCE *resource);
// The address, or null when its host is empty.
URL_OBJECT *http_resource_get_url_object(RESOURCE *resource);
URL_OBJECT *http_resource_get_redirect_url_object(RESOURCE *resource);
const char *http_resource_get_ref_url(RESOURCE *resource);
const char *http_resource_get_cookies(RESOURCE *resource);
int32_t http_resource_is_support_range(RESOURCE *resource);
int32_t http_resource_get_gzip(RESOURCE *resource);
int32_t http_resource_get_send_gzip(RESOURCE *resource);
uint64_t http_resource_get_post_content_len(RESOURCE *resource);
int32_t http_resource_is_nimbo(RESOURCE *resource);
// Replaces the cookie with at most len bytes of text, adding "\r\n" unless
// it ends with a line feed; an empty text clears it. 9280 (cookie kept as
// it was) for a control byte other than the final line end.
int32_t http_resource_set_cookies(RESOURCE *resource, const char *text, uint32_t len);
// Replaces the further header lines sent with every request of the resource
// (a caller's "If-Modified-Since: ..." for example) with len bytes of text,
// adding "\r\n" after a last line without a line end; an empty text clears
// them. 9280 (lines kept as they were) unless http_header_lines_are_safe.
int32_t http_resource_set_extra_headers(RESOURCE *resource, const char *text, uint32_t len);
int32_t http_resource_set_post_content_len(RESOURCE *resource, uint64_t len);
int32_t http_resource_set_gzip(RESOURCE *resource, int32_t flag);
int32_t http_resource_set_send_gzip(RESOURCE *resource, int32_t flag);
int32_t http_resource_set_nimbo(RESOURCE *resource, int32_t flag);
// Keeps at most 503 characters. 9280 (nothing kept) for a control byte.
int32_t http_resource_set_server_return_file_name(RESOURCE *resource, const char *name, uint32_t len);
// Makes a Location the redirect address (absolute, or relative to the own
// address). 9237 for an unusable Location, control bytes included.
int32_t http_resource_set_redirect_url(RESOURCE *resource, const char *location, uint32_t len);
// 1 with a valid file name in buffer, else 0.
int32_t http_resource_get_file_name(RESOURCE *resource, char *buffer, uint32_t size, int32_t fallback);

// ---- Pipes ----------------------------------------------------------------------------
int32_t http_pipe_create(void *data_manager, RESOURCE *resource, DATA_PIPE **pipe);
int32_t http_pipe_open(DATA_PIPE *pipe);
int32_t http_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range);
int32_t http_pipe_get_speed(DATA_PIPE *pipe);
// Ends the pipe: after this call the caller no longer uses it (it is
// destroyed once its socket operations have come back).
int32_t http_pipe_close(DATA_PIPE *pipe);
// Releases a pipe that has no socket operation pending; 9227 otherwise.
int32_t http_pipe_destroy(DATA_PIPE *pipe);

// The HTTP state, HTTP_STATE_FAILED for a null pipe or another kind.
int32_t http_pipe_get_http_state(const DATA_PIPE *pipe);
// The error of the last failure, 0 when none.
int32_t http_pipe_get_error_code(const DATA_PIPE *pipe);
