// The proxy HTTP server: lets a desktop media player on the LAN push a file
// to the device. The player opens an upload channel ("odv.cmd.js?request=
// start"); the application then downloads the file from this server under
// "/ipadsessionid/<id>", and every byte range asked for is relayed over the
// channel to the player, which pushes the data back. Other "odv.cmd.js"
// commands are handed to the application, which answers with
// proxy_http_server_send_data and ends them with
// proxy_http_server_session_close.
//
// Everything runs on the engine thread; sockets go through the socket proxy.
#pragma once

#include <cstdint>

struct PROXY_HTTP_SERVER;

// The caller's notification table (slot 0 is never called). They run on the
// engine thread and must return quickly.
struct PROXY_HTTP_SERVER_NOTIFY {
    void *reserved;
    // An upload channel opened: its request head, the 40-character session id
    // and the download URL the application reads the file from.
    int32_t (*channel_opened)(const char *head, uint32_t head_len, const char *session_id, uint32_t id_len,
                              const char *url, uint32_t url_len);
    // A command other than start and queryServerInfo arrived.
    int32_t (*command)(uint32_t session, const char *head, uint32_t head_len);
    // A text sent for the caller went out completely.
    int32_t (*sent)(uint32_t session, const char *buffer, uint32_t length);
    // Sending a text for the caller failed.
    int32_t (*send_failed)(uint32_t session, int32_t error);
    // An upload channel ended.
    int32_t (*channel_ended)(const char *session_id, uint32_t id_len);
};

struct PROXY_HTTP_SERVER_PARA {
    uint16_t port;
    const char *service_type;
    const char *description;
    const PROXY_HTTP_SERVER_NOTIFY *notify;
};

// ---- Sizes and constants ------------------------------------------------------

constexpr uint32_t PROXY_HEAD_BUFFER_SIZE = 4096;        // request heads
constexpr uint32_t PROXY_MEDIA_BUFFER_SIZE = 46687;      // relayed data, at most per data command
constexpr uint32_t PROXY_CHANNEL_BUFFER_SIZE = 46720;    // channel and speed-test receives
constexpr uint32_t PROXY_BUFFER_RECORD_SLAB = 2000;
constexpr uint32_t PROXY_HEAD_SLAB = 512;
constexpr uint32_t PROXY_MEDIA_SLAB = 256;
constexpr uint32_t PROXY_SESSION_ID_LEN = 40;
constexpr uint32_t PROXY_FORMAT_MAX_LEN = 23;
constexpr uint32_t PROXY_HANDSHAKE_MS = 5000;
constexpr uint32_t PROXY_STOP_RETRY_MS = 5000;
// While the task session of the last data command has more than this many
// buffers waiting to be sent, the channel receives no more.
constexpr uint32_t PROXY_MAX_WAITING_BUFFERS = 9;
// Sessions idling after a "task.cmd?request=download" head, at most (read
// when the server starts); beyond it the oldest idle session is closed.
constexpr const char *PROXY_KEY_MAX_IDLE_SESSIONS = "system.proxy_http_server_max_idle_sessions";
constexpr uint32_t PROXY_DEFAULT_MAX_IDLE_SESSIONS = 16;

// Upload channel commands: a 17-byte little-endian head (1, type, session key,
// body length), then the body. The lengths are whole commands.
constexpr uint32_t PROXY_CMD_HEAD_LEN = 17;
constexpr uint32_t PROXY_CMD_VERSION = 1;
constexpr uint8_t PROXY_CMD_REQUEST = 101;        // device to player: start, length
constexpr uint8_t PROXY_CMD_REQUEST_ANSWER = 102; // player to device: unused, file size, start, length
constexpr uint8_t PROXY_CMD_DATA = 103;           // player to device: key, data length, data
constexpr uint8_t PROXY_CMD_FINISH = 104;         // device to player: the task session's error
constexpr uint8_t PROXY_CMD_HANDSHAKE = 105;      // both: counter
constexpr uint32_t PROXY_CMD_REQUEST_LEN = 33;
constexpr uint32_t PROXY_CMD_REQUEST_ANSWER_LEN = 45;
constexpr uint32_t PROXY_CMD_DATA_HEAD_LEN = 33;
constexpr uint32_t PROXY_CMD_FINISH_LEN = 21;
constexpr uint32_t PROXY_CMD_HANDSHAKE_LEN = 21;

constexpr uint64_t PROXY_LENGTH_TO_END = ~uint64_t{0};

// ---- Module and server -----------------------------------------------------------

// Create and destroy the module's three slabs (buffer records, head buffers,
// media buffers).
int32_t init_proxy_http_server_module();
int32_t uninit_proxy_http_server_module();

// Starts the one server (or hands back the running one, calling off a pending
// stop). -1 before the module's slabs exist or for missing parameters; errors
// of creating, binding, listening and accepting are returned.
int32_t proxy_http_server_start(const PROXY_HTTP_SERVER_PARA *para, PROXY_HTTP_SERVER **server);
// Releases every session (cancelling pending operations first) and, once none
// remains, closes the listening socket and frees the server. 0; -1 before the
// slabs exist or for a server that is not the running one.
int32_t proxy_http_server_stop(PROXY_HTTP_SERVER *server);
// "http://<local address>:<port>"; -1 without buffer, when it does not fit,
// or when the local address is 127.0.0.1.
int32_t proxy_http_server_get_url(PROXY_HTTP_SERVER *server, char *buffer, uint32_t size);
// Copies the text and sends it on the command session; slot 3 or 4 reports.
// -1 when no command session has that number.
int32_t proxy_http_server_send_data(uint32_t session, const char *data, uint32_t length);
// Releases the session; 0.
int32_t proxy_http_server_session_close(uint32_t session);

// The port the running server is bound to (0 when none); for tests and the
// discovery client.
uint16_t proxy_http_server_port(const PROXY_HTTP_SERVER *server);
// Sessions idling after a "task.cmd?request=download" head.
uint32_t proxy_http_server_idle_session_num(const PROXY_HTTP_SERVER *server);

// ---- Request parsing (pure; also used by the fuzz target) --------------------------

enum PROXY_HTTP_REQUEST_KIND : int32_t {
    PROXY_REQ_BAD = 0,          // not "GET /", or nothing the server serves
    PROXY_REQ_START = 1,        // odv.cmd.js?request=start
    PROXY_REQ_QUERY_INFO = 2,   // odv.cmd.js?request=queryServerInfo
    PROXY_REQ_COMMAND = 3,      // any other odv.cmd.js command
    PROXY_REQ_RANGE = 4,        // /ipadsessionid/
    PROXY_REQ_TASK_DOWNLOAD = 5,// task.cmd?request=download
    PROXY_REQ_SPEED_TEST = 6,   // speedTest
};

// Length of the head including its "\r\n\r\n", or 0 while it is incomplete.
uint32_t proxy_http_head_length(const char *data, uint32_t len);
// What a complete head asks for.
int32_t proxy_http_classify_request(const char *head, uint32_t len);
// The start command's session id (40 characters of [0-9A-Za-z] after
// "&sessionid=" on the request line) and its optional "&format=" value (a
// dot and up to 22 letters or digits; empty when absent). 0 or -1.
int32_t proxy_http_parse_start(const char *head, uint32_t len, char session_id[PROXY_SESSION_ID_LEN + 1],
                               char format[PROXY_FORMAT_MAX_LEN + 1]);
// The 40-character session id after "/ipadsessionid/". 0 or -1.
int32_t proxy_http_parse_relay_id(const char *head, uint32_t len, char session_id[PROXY_SESSION_ID_LEN + 1]);
// The Range line: start and length (PROXY_LENGTH_TO_END without an end or
// when the end is below the start). No Range line gives 0 and to-the-end.
// -1 for a Range line without "bytes=", without "-", or without a number.
int32_t proxy_http_parse_range(const char *head, uint32_t len, uint64_t *start, uint64_t *length);

// The answer head for a relayed range: 200 with Content-Range, the length cut
// to the file size; 416 when start is at or past the file size. Returns the
// text length, 0 when it does not fit.
uint32_t proxy_http_range_answer(uint64_t file_size, uint64_t start, uint64_t length, char *out, uint32_t size,
                                 bool *refused);

// ---- Channel commands ----------------------------------------------------------------

struct PROXY_CMD_HEAD {
    uint32_t version;
    uint8_t type;
    uint32_t session;     // low 32 bits of the key
    uint32_t server_key;  // high 32 bits of the key
    uint32_t body_length;
};

// Decodes the 17-byte head. 0, or -1 when fewer bytes are held.
int32_t proxy_cmd_decode_head(const char *data, uint32_t len, PROXY_CMD_HEAD *head);
// The whole length of the command at data: 0 and *total when known, 1 when
// more bytes are needed to know it, -1 for an unknown type or a data command
// longer than PROXY_MEDIA_BUFFER_SIZE.
int32_t proxy_cmd_total_length(const char *data, uint32_t len, uint32_t *total);
// Writes a head; out holds at least PROXY_CMD_HEAD_LEN bytes.
void proxy_cmd_encode_head(char *out, uint8_t type, uint32_t session, uint32_t server_key, uint32_t body_length);
