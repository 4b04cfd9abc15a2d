// The engine's HTTP/1.1 text layer: the request that an HTTP pipe (or the
// mini HTTP client, in browser mode) sends, and the parsed response header
// record that pipes, the mini HTTP client and the CDN lookups read.
//
// Nothing here keeps state of its own: every function works on buffers and
// records that its caller owns. Text values of a parsed header are pointers
// into the header buffer plus a length; they are not copied and are not
// terminated.
#pragma once

#include <cstdint>

// ---- Error codes (HTTP pipe block, 9216) -------------------------------------
constexpr int32_t HTTP_ERR_HEADER_INCOMPLETE = 9229;      // no "HTTP/" or no end of header yet
constexpr int32_t HTTP_ERR_BAD_STATUS_LINE = 9230;        // no "HTTP", no space, or no status text
constexpr int32_t HTTP_ERR_BAD_STATUS_CODE = 9231;        // status 0 or not a number
constexpr int32_t HTTP_ERR_BAD_HEADER_LINE = 9232;        // no colon, colon first, or nothing after it
constexpr int32_t HTTP_ERR_BAD_HEADER_NUMBER = 9233;      // a Content-Length or Content-Range total past 64 bits
constexpr int32_t HTTP_ERR_REQUEST_PATH_TOO_LONG = 9249;  // request path above 1024 characters
// A request text (path, host, referrer, user, password, cookie) holds a
// control byte (below 0x20, or 0x7F) that would split or forge header lines;
// or further header lines that are not all "Name: value" lines.
constexpr int32_t HTTP_ERR_REQUEST_UNSAFE_TEXT = 9280;
// A request text does not fit its header field: referrer above 1024
// characters, user name, ":" and password above 189 bytes, or a Host block
// (Host and Authorization lines) above 511 bytes.
constexpr int32_t HTTP_ERR_REQUEST_FIELD_TOO_LONG = 9281;

// ---- Limits ------------------------------------------------------------------
constexpr uint32_t HTTP_HEADER_BUFFER_SIZE = 1024;  // the pipes' header receive buffer
constexpr uint32_t HTTP_REQUEST_PATH_MAX = 1024;    // characters of path and query
constexpr uint32_t HTTP_REFERER_MAX = 1024;         // characters of a referrer
constexpr uint32_t HTTP_CREDENTIALS_MAX = 189;      // user name, ":" and password (Base64 in 256 bytes)
constexpr uint32_t HTTP_HOST_BLOCK_SIZE = 512;      // Host line plus Authorization line, terminator included
constexpr uint32_t HTTP_REQUEST_MIN_BUFFER = 512;   // smallest request buffer allocated
constexpr uint32_t HTTP_STATUS_LINE_MAX = 31;       // characters of the status line that are read
constexpr uint32_t HTTP_HEADER_LINE_MAX = 1023;     // characters of a header line that are read
constexpr uint32_t HTTP_STATUS_TEXT_MAX = 9;        // digits of the status code that are read
constexpr uint32_t HTTP_FILE_NAME_MAX = 504;        // recorded length of a quoted file name

// First byte of "no range" and end of an open range.
constexpr uint64_t HTTP_RANGE_NONE = UINT64_MAX;

constexpr const char *HTTP_USER_AGENT = "Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)";

// ---- Recognised header fields --------------------------------------------------
constexpr int32_t HTTP_HEAD_FIELD_COUNT = 12;
constexpr int32_t HTTP_FIELD_CONTENT_TYPE = 0;
constexpr int32_t HTTP_FIELD_TRANSFER_ENCODING = 1;
constexpr int32_t HTTP_FIELD_LOCATION = 2;
constexpr int32_t HTTP_FIELD_LOCATION_LOWER = 3;
constexpr int32_t HTTP_FIELD_CONTENT_RANGE = 4;
constexpr int32_t HTTP_FIELD_CONTENT_LENGTH = 5;
constexpr int32_t HTTP_FIELD_ACCEPT_RANGES = 6;
constexpr int32_t HTTP_FIELD_CONTENT_DISPOSITION = 7;
constexpr int32_t HTTP_FIELD_CONNECTION = 8;
constexpr int32_t HTTP_FIELD_LAST_MODIFIED = 9;
constexpr int32_t HTTP_FIELD_SET_COOKIE = 10;
constexpr int32_t HTTP_FIELD_CONTENT_ENCODING = 11;

// The names the parser recognises, by field index.
extern const char *const g_http_head_field_name[HTTP_HEAD_FIELD_COUNT];

// Gives a header buffer back to where it came from (the HTTP pipe module's
// pool of 1024-byte buffers, or any other owner).
using HTTP_BUFFER_RELEASER = int32_t (*)(char *buffer);

// A parsed response header. A default-constructed record is in the reset
// state. The owner attaches a buffer by setting buffer, buffer_size and, when
// http_reset_respn_header is to give the buffer back, release_buffer; it
// receives into buffer + held and adds the bytes to held.
struct HTTP_RESPN_HEADER {
    char *buffer = nullptr;                       // holds the header (and any body bytes behind it)
    uint32_t buffer_size = 0;                     // capacity of buffer
    uint32_t held = 0;                            // bytes currently in buffer
    int32_t status_code = 0;                      // number of the status line
    int32_t is_not_html = 1;                      // 0 when Content-Type begins with "text/html"
    int32_t is_chunked = 0;                       // Transfer-Encoding begins with "chunked"
    const char *location = nullptr;               // Location value in buffer
    uint64_t entity_length = 0;                   // number after the last "/" of Content-Range
    uint64_t content_length = 0;                  // Content-Length
    int32_t accept_ranges = 1;                    // 0 when Accept-Ranges does not begin with "bytes"
    const char *file_name = nullptr;              // Content-Disposition file name in buffer
    int32_t keep_alive = 1;                       // 0 when Connection begins with "close"
    const char *last_modified = nullptr;          // Last-Modified value in buffer
    const char *cookie = nullptr;                 // "Cookie:" inside the first Set-Cookie line, to its value's end
    const char *content_encoding = nullptr;       // Content-Encoding value in buffer
    const char *body_start = nullptr;             // first byte after the header
    uint32_t body_held = 0;                       // body bytes already in buffer
    int32_t has_entity_length = 0;                // Content-Range gave a number
    int32_t has_content_length = 0;               // Content-Length gave a number
    uint32_t location_len = 0;
    uint32_t file_name_len = 0;
    uint32_t last_modified_len = 0;
    uint32_t cookie_len = 0;
    uint32_t content_encoding_len = 0;
    HTTP_BUFFER_RELEASER release_buffer = nullptr;  // null: the caller keeps the buffer
};

// ---- Requests ------------------------------------------------------------------

// Writes a request into *buffer and its length into *request_len:
// "GET "/"POST " path " HTTP/1.1", the Host line (with ":port" unless the
// port is 80) and, when both user and password are non-empty, a Basic
// Authorization line; for a POST the Content-Length (post_content_len) and
// Content-Type lines, for a GET a Range line unless range_start is
// HTTP_RANGE_NONE (range_end is exclusive; 0 or HTTP_RANGE_NONE leave the
// end open); a Referer line for a non-empty referrer; User-Agent, Keep-Alive
// and Accept; in browser mode the gzip lines; the device cookie line when in
// browser mode or when a cookie is given, with the cookie's text appended;
// the caller's further header lines (extra_headers, sent as given, CR LF
// added after a last line without a line end); the empty line; and, for a
// POST, post_data_len bytes of post_data.
//
// *buffer / *buffer_size are the caller's request buffer (null / 0 for
// none): reused when large enough, otherwise (re)allocated with mw_malloc
// and handed back. referrer, user, password and cookie may be null (empty).
//
// 0; 9249 for a path above 1024 characters; 9280 for a control byte in
// path, host, referrer, user, password or cookie (a cookie may end with one
// line feed or CR LF) and for extra_headers that are not well-formed header
// lines (http_header_lines_are_safe); 9281 for a text that does not fit its
// field; 1624 for a null pointer argument, an empty path or host, a range
// whose end is not above its start, or a POST body that is null or too
// large; the device's error when its system description or screen size
// fails; 1025 when no buffer can be had. Nothing is written on error.
int32_t http_create_request(char **buffer, uint32_t *buffer_size, const char *path, const char *referrer,
                            const char *host, uint32_t port, const char *user, const char *password,
                            const char *cookie, uint64_t range_start, uint64_t range_end, int32_t is_browser,
                            int32_t is_post, const char *post_data, uint32_t post_data_len,
                            uint32_t *request_len, int32_t accept_gzip, int32_t send_gzip,
                            uint64_t post_content_len, const char *extra_headers = nullptr);

// Whether len bytes of text are whole header lines that can go into a
// request as they are: each line ends with a line feed (CR LF or LF; the
// last may have none), is not empty, and is "Name: value" with a token name
// (no blank, no separator) before its colon and no control byte but tab in
// the value. An empty text is safe. An empty line would end the head early
// and a line starting with a blank would continue the line before it, so
// neither is let through.
bool http_header_lines_are_safe(const char *text, uint32_t len);

// ---- Response header -------------------------------------------------------------

// Parses the held bytes of header->buffer. Bytes before the first "HTTP/"
// are skipped; the header ends after the first blank line ("\r\n\r\n" or
// "\n\n"). Sets every field of the record (the buffer fields stay).
// 0; 9229 while there is no "HTTP/" or no end of header; 9230 / 9231 for a
// bad status line; 9233 for a Content-Length or Content-Range total past
// 64 bits; 1624 for a null record or buffer, or held above buffer_size.
int32_t http_parse_header(HTTP_RESPN_HEADER *header);

// Status code of a status line (zero-terminated): the text after "HTTP"
// between its first space and the next space or carriage return, at most 9
// characters, in decimal. 9230 when there is no "HTTP", no space after it or
// no text; 9231 when the text is 0 or not a number; 1624 for null pointers.
int32_t http_parse_header_get_status_code(const char *status_line, int32_t *code);

// One header line (zero-terminated, without its line end): split at the
// first colon and handed to http_parse_header_field_value when the name is
// one of g_http_head_field_name (case ignored); other names give 0. 9232
// for a line without a colon, starting with a colon or ending right after
// it; 1624 for null pointers.
int32_t http_parse_header_one_line(HTTP_RESPN_HEADER *header, char *line);

// Applies one field's value (zero-terminated; at most 1023 characters are
// read) to the record. Text values are located in the record's buffer. 9233
// for a length past 64 bits (a length that is not a number is ignored); 1624
// for null pointers or an index outside 0 to 11.
int32_t http_parse_header_field_value(HTTP_RESPN_HEADER *header, int32_t field_index, const char *value);

// Gives the buffer back through release_buffer (when both are set) and puts
// the record in its reset state. 1624 for a null record.
int32_t http_reset_respn_header(HTTP_RESPN_HEADER *header);

// Making room in a header buffer that does not hold a whole header yet.
// http_header_discard_excrescent moves the first "HTTP/" to the start of the
// buffer, dropping what precedes it; without one it keeps only a tail that
// may be the start of "HTTP/" (usually nothing).
// http_header_discard_cookies removes every complete "Set-Cookie:" line.
// Freed bytes at the end of the held data are zeroed. 1624 for a null
// record or buffer, or held above buffer_size.
int32_t http_header_discard_excrescent(HTTP_RESPN_HEADER *header);
int32_t http_header_discard_cookies(HTTP_RESPN_HEADER *header);
