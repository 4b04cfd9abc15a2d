// Inside the Wi-Fi transfer web server: the connection record, the
// process-wide server state and the steps of a connection. Used by the
// server's own files, its tests and its fuzz targets; the module calls only
// the four functions of http_service.h.
#pragma once

#include <sys/select.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "logic/http_service/http_service.h"

namespace http_service {

constexpr int CLIENT_STREAM_SIZE = 8192;   // head buffer
constexpr int BUFFER_SIZE = 8192;          // output buffer, also the body buffer of an upload
constexpr int MAX_HEADER_LENGTH = 1024;    // longest request URI
constexpr size_t MAX_PATH_LENGTH = 1023;   // longest mapped file path
constexpr int CGI_ENV_START = 6;           // first value of the extra header count
constexpr int CGI_ENV_MAX = 50;            // its limit: 44 extra header lines
constexpr uint64_t MMAP_MAX_FILE = 102400; // larger files are streamed
constexpr int MMAP_SLOTS = 256;
constexpr int MMAP_MAX_ENTRIES = 128;      // no new mapping while more than this many exist
constexpr int IDLE_SECONDS = 60;           // a blocked connection idle longer than this is closed
constexpr uint64_t POST_DRAIN_LIMIT = 32768;
constexpr int SEND_BUFFER_MIN = 8192;
constexpr int DEFAULT_FIRST_PORT = 15642;
constexpr int DEFAULT_PORT_COUNT = 35;     // 15642 to 15676
constexpr size_t UPLOAD_NAME_LIMIT = 505;  // names this long or longer are refused
constexpr size_t UPLOAD_NAME_MAX = 255;    // the long-name rule cuts to this
constexpr uint64_t PROGRESS_BYTES = 2097152;
constexpr uint64_t FREE_SPACE_RESERVE_KB = 102400;
constexpr uint64_t FORM_CLOSING_PART = 153; // cut from a form upload without a boundary
constexpr size_t BOUNDARY_MAX = 200;       // longer boundaries are refused (RFC 2046 allows 70)

// Connection states.
enum {
    READ_HEADER = 0, // reading the head
    ONE_CR = 1,      // head: after a CR
    ONE_LF = 2,      // head: after a line end
    TWO_CR = 3,      // head: after a CR that follows a line end
    BODY_READ = 4,   // reading a body
    BODY_WRITE = 5,  // writing a body
    WRITE = 6,       // sending a mapped file
    PIPE_READ = 7,   // reading a streamed file
    PIPE_WRITE = 8,  // writing a streamed file
    DONE = 9,        // flushing
    DEAD = 10,       // closing
};

// Request methods.
enum { M_GET = 1, M_HEAD = 2, M_POST = 4 };

// Keep-alive states of a connection.
enum { KA_INACTIVE = 0, KA_STOPPED = 1, KA_ACTIVE = 2 };

// A read-only mapping of a small file, shared by every connection sending it.
struct mmap_entry {
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t len = 0;
    char *mmap = nullptr;
    int use_count = 0;
};

// Which list a record is on.
enum class req_list { none, ready, blocked, free_list };

// Where "\r\n--" + boundary was first seen in a form upload's file data.
struct delimiter_scan {
    std::string delimiter;  // empty: the request named no boundary
    std::string tail;       // last bytes of the data seen, shorter than the delimiter
    uint64_t tail_offset = 0;
    bool found = false;
    uint64_t found_offset = 0; // file offset where the delimiter begins
};

// One accepted connection. Fields follow the connection's life: head,
// reply, file sending and upload.
struct http_request {
    int fd = -1;
    int status = READ_HEADER;
    time_t time_last = 0;
    std::string pathname;
    int simple = 0;
    int keepalive = KA_INACTIVE;
    int kacount = 0;
    int upload_id = 0;
    char upload_name[1024] = {};
    uint64_t last_report_pos = 0;
    int form_head_len = 0;
    int resume = 0;
    int data_fd = -1;
    uint64_t filesize = 0;
    uint64_t filepos = 0;
    const char *data_mem = nullptr;
    int method = 0;
    char *logline = nullptr;
    char *header_line = nullptr;
    char *header_end = nullptr;
    int parse_pos = 0;
    int client_stream_pos = 0;
    int buffer_start = 0;
    int buffer_end = 0;
    int response_status = 0;
    time_t last_modified = 0;
    char remote_ip_addr[1025] = {};
    int remote_port = 0;
    int cgi_env_index = 0;
    int post_data_fd = -1;
    char *content_length = nullptr;
    char *cookie = nullptr;
    mmap_entry *mmap_entry_var = nullptr;
    http_request *next = nullptr;
    http_request *prev = nullptr;

    // Besides the record's own fields.
    char *content_type = nullptr;
    char *if_modified_since = nullptr;
    req_list on_list = req_list::none;
    bool pipe_eof = false;         // the streamed file's end has been read
    int upload_source = 0;         // 1 desktop client, 2 form, once the upload began
    bool form_name_known = false;  // the form head has been found
    bool upload_announced = false; // event 0 or 1 sent, no end event yet
    uint64_t file_base = 0;        // the file's size before this upload wrote to it
    uint64_t file_written = 0;     // bytes this upload wrote to the file
    delimiter_scan form_end;

    std::vector<std::string> cgi_env; // "HTTP_NAME=value" texts of the other header lines

    char buffer[BUFFER_SIZE + 1];
    char request_uri[MAX_HEADER_LENGTH + 1];
    char client_stream[CLIENT_STREAM_SIZE];
};

// Clears a record for a new connection (all but its buffers, which are
// overwritten before they are read).
void reset_request(http_request *req);

// ---- process-wide state ----

struct server_settings {
    int server_port = DEFAULT_FIRST_PORT;
    const char *server_ip = nullptr;
    int backlog = 250;
    long max_connections = 0;
    int ka_timeout = 1;
    int ka_max = 1000;
    std::string directory_index = "index.html";
    std::string default_type = "text/plain";
    std::string server_name;
    std::string document_root;
    std::string tempdir;
};
server_settings &settings();

// The server's current time (seconds), as read by the loop.
time_t current_time();
// Reads the clock (the test clock when one is set) into the current time.
time_t update_current_time();

// ---- diagnostics (standard error, each line led by the time in Common Log Format) ----

void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// time, file ":" line " - " message ": " the error text of errno
void log_perror(const char *file, int line, const char *message);
#define HTTP_LOG_PERROR(message) ::http_service::log_perror(__FILE__, __LINE__, (message))
// Request text for a log line: bytes below 0x20, 0x7F and above as "\xNN".
std::string log_escape(const char *text);
// "[06/Nov/1994:08:49:37 +0000] "
std::string clf_time(time_t t);
// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string rfc822_time(time_t t);

// ---- replies and the output buffer ----

void build_needs_escape();
// The byte is written as "%XX" in a URL the server writes.
bool needs_escape(unsigned char c);
std::string escape_uri(const std::string &text);
std::string escape_html(const std::string &text);
const char *content_type_of(const char *uri);

void req_write(http_request *req, const char *text);
void req_write(http_request *req, const char *text, size_t len);
void req_write_escape_http(http_request *req, const char *text);
void req_write_escape_html(http_request *req, const char *text);
// Sends pending output: bytes left (0 when all is sent), -1 when the send
// would block, -2 after a hard error (the connection is then closing).
int req_flush(http_request *req);

void send_r_request_ok(http_request *req);
void send_r_moved_perm(http_request *req, const std::string &url);
void send_r_bad_request(http_request *req);
void send_r_forbidden(http_request *req);
void send_r_not_found(http_request *req);
void send_r_error(http_request *req);
void send_r_not_implemented(http_request *req);
void send_r_service_unavailable(http_request *req);
// An upload refusal: 400 with the code text as the body.
void send_r_upload_code(http_request *req, const std::string &code);

// ---- the head and file serving ----

int read_header(http_request *req);
int process_logline(http_request *req);
int process_option_line(http_request *req);
int process_header_end(http_request *req);
// Decodes "%XX" in place and cuts the text at the first "?" or "#"; false
// for an unfinished or non-hexadecimal escape or an escaped NUL byte.
bool unescape_uri(char *uri);
// Drops, after every "/", runs of "/", "./" and "../", and a final "." or
// "..", so that the path never climbs above its root.
void clean_pathname(char *path);
int translate_uri(http_request *req);
int init_get(http_request *req);
int process_get(http_request *req);
int read_from_pipe(http_request *req);
int write_from_pipe(http_request *req);

mmap_entry *find_mmap(int data_fd, const struct stat &st);
void release_mmap(mmap_entry *entry);
int mmap_entries_in_use();

// ---- uploads ----

int init_upload(http_request *req);
int read_body(http_request *req);
int write_body(http_request *req);
// A failed upload: a form's partial file is deleted; event 4.
void report_upload_failure(http_request *req);
// Number of uploads given out so far (the next upload's id).
int32_t next_upload_id();

// Free space in KiB from the file-system figures of the upload folder.
uint64_t free_space_kb(uint64_t block_size, uint64_t blocks_available);
// The upload of `size` bytes may go on: free space >= size / 1024 + 102400 KiB.
bool free_space_allows(uint64_t free_kb, uint64_t size);

enum class form_head_result { found, incomplete, unusable };
// Finds the file field's head in a form body: the name between `filename="`
// and its closing quote on that line, and the length of the head up to and
// including the blank line that follows.
form_head_result find_form_head(const char *body, size_t len, size_t *name_offset, size_t *name_len,
                                size_t *head_len);
enum class boundary_result { none, found, too_long };
// The boundary named by a "multipart/form-data; boundary=..." content type:
// found (into *boundary), none (no usable boundary parameter), or too_long
// when it is longer than the server keeps (BOUNDARY_MAX): such a form cannot
// be cut at its closing delimiter and is refused.
boundary_result form_boundary(const char *content_type, std::string *boundary);
// Records where the delimiter first appears in data written at file offset
// `offset` (also when it straddles two calls).
void scan_delimiter(delimiter_scan *scan, const char *data, size_t len, uint64_t offset);

enum class name_check { ok, unusable, too_long_without_dot };
// Takes an upload name: a form name first loses everything up to its last
// "/" or "\"; refuses names that are not one plain path component; applies
// the long-name rule (more than 255 bytes: the extension kept, the rest cut
// on a UTF-8 boundary).
name_check prepare_upload_name(std::string *name, bool from_form);
// Bytes of the longest beginning of text, at most max bytes, that ends on a
// UTF-8 character boundary.
size_t get_sub_utf8_str_len(const char *text, size_t len, size_t max);

// ---- the frame ----

int get_request(int server_s);
void free_request(http_request *req);
void process_requests(int server_s);
void fdset_update();

// ---- seams used by tests only ----

// The port search: first port and number of ports (15642 and 35).
void set_port_range(int first_port, int count);
// A test clock: while set, the server reads `seconds` instead of the system
// clock; advancing wakes the loop so that it looks at the new time at once.
void set_test_clock(bool enabled, time_t seconds = 0);
void advance_test_clock(time_t seconds);
// The file-system figures of the upload folder (nullptr: fstatvfs).
typedef int (*fs_figures_fn)(const char *path, struct statvfs *figures);
void set_fs_figures(fs_figures_fn fn);
// While set, the diagnostics go nowhere (the fuzz targets, which feed
// millions of rejected requests).
void set_log_quiet(bool quiet);
// Runs a request head through a connection record without a socket: the
// bytes are the client's, replies stay in the output buffer (for the fuzz
// targets). Returns the record's final state.
int feed_request_without_socket(const char *data, size_t len, std::string *reply);

} // namespace http_service
