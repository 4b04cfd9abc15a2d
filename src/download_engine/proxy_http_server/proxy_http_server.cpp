// The proxy HTTP server: request parsing, sessions, the upload channel and
// the relay of byte ranges between the application and the desktop player.
#include "download_engine/proxy_http_server/proxy_http_server.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/byte_cursor.h"
#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_socket.h"
#include "common/interface/os_time.h"
#include "download_engine/socket_proxy/socket_proxy.h"

// ---- Request parsing ------------------------------------------------------------

namespace {

// This text is a prefix of the start and query markers below, so a head holding either of those
// holds this one too; the classifier relies on that.
constexpr std::string_view kCmdMarker = "odv.cmd.js?request=";
constexpr std::string_view kStartMarker = "odv.cmd.js?request=start";
constexpr std::string_view kQueryMarker = "odv.cmd.js?request=queryServerInfo";
constexpr std::string_view kRelayMarker = "/ipadsessionid/";
constexpr std::string_view kTaskMarker = "task.cmd?request=download";
constexpr std::string_view kSpeedMarker = "speedTest";

// Compares against ASCII ranges directly, so the result does not depend on the locale. The format
// suffix of a start request is checked with it too.
bool is_id_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Takes exactly PROXY_SESSION_ID_LEN characters at the given offset and ignores what follows, so a
// relay path may carry a suffix such as ".qv" after the id. On false, out may hold part of an id
// without a terminator and must not be used.
bool copy_session_id(std::string_view text, size_t at, char *out)
{
    if (at + PROXY_SESSION_ID_LEN > text.size())
        return false;
    for (size_t i = 0; i < PROXY_SESSION_ID_LEN; ++i) {
        if (!is_id_char(text[at + i]))
            return false;
        out[i] = text[at + i];
    }
    out[PROXY_SESSION_ID_LEN] = '\0';
    return true;
}

// A head without a line break is returned whole.
std::string_view first_line(std::string_view head)
{
    const size_t end = head.find("\r\n");
    return end == std::string_view::npos ? head : head.substr(0, end);
}

// A decimal number of at most 20 digits; false without digits or on overflow.
bool read_number(std::string_view text, size_t *pos, uint64_t *value)
{
    size_t p = *pos;
    uint64_t v = 0;
    const size_t begin = p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(text[p] - '0');
        // Tests before multiplying, so v never wraps. With v = 1844674407370955161, digit 5 gives
        // a limit of 1844674407370955161 and passes as UINT64_MAX; digit 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
        ++p;
    }
    // The caller's position and value are written only after a successful read, so a failed one
    // leaves them as they were.
    if (p == begin)
        return false;
    *pos = p;
    *value = v;
    return true;
}

}  // namespace

// Returns the length up to and including the blank line, or 0 while the head is incomplete. For
// "GET / HTTP/1.1\r\n\r\n" the blank line is found at 14, which gives 18. Callers use the result
// as the offset of the bytes behind the head.
uint32_t proxy_http_head_length(const char *data, uint32_t len)
{
    if (data == nullptr)
        return 0;
    const size_t end = std::string_view(data, len).find("\r\n\r\n");
    return end == std::string_view::npos ? 0 : static_cast<uint32_t>(end + 4);
}

// Decides by the first marker that matches, so the order of the tests is part of the result.
// Anything that is not a GET, or that holds no known marker, is PROXY_REQ_BAD, and the session
// that sent it is ended.
int32_t proxy_http_classify_request(const char *head, uint32_t len)
{
    if (head == nullptr)
        return PROXY_REQ_BAD;
    const std::string_view text(head, len);
    if (text.substr(0, 5) != "GET /")
        return PROXY_REQ_BAD;
    // The wide marker comes first and the two narrower ones are told apart inside it. A command
    // that is neither start nor query becomes PROXY_REQ_COMMAND, which the caller of the server
    // answers itself.
    if (text.find(kCmdMarker) != std::string_view::npos) {
        if (text.find(kStartMarker) != std::string_view::npos)
            return PROXY_REQ_START;
        if (text.find(kQueryMarker) != std::string_view::npos)
            return PROXY_REQ_QUERY_INFO;
        return PROXY_REQ_COMMAND;
    }
    if (text.find(kRelayMarker) != std::string_view::npos)
        return PROXY_REQ_RANGE;
    if (text.find(kTaskMarker) != std::string_view::npos)
        return PROXY_REQ_TASK_DOWNLOAD;
    if (text.find(kSpeedMarker) != std::string_view::npos)
        return PROXY_REQ_SPEED_TEST;
    return PROXY_REQ_BAD;
}

// The session id is required and the format optional: without "&format=" the call succeeds with an
// empty string, and open_channel then uses ".qv". A format that is present but malformed fails the
// whole request. The outputs count only when 0 is returned.
int32_t proxy_http_parse_start(const char *head, uint32_t len, char session_id[PROXY_SESSION_ID_LEN + 1],
                               char format[PROXY_FORMAT_MAX_LEN + 1])
{
    if (head == nullptr || session_id == nullptr || format == nullptr)
        return -1;
    const std::string_view line = first_line(std::string_view(head, len));
    const size_t start = line.find(kStartMarker);
    if (start == std::string_view::npos)
        return -1;
    // The search starts behind the start marker, so the id has to follow it on the request line;
    // 11 is the length of "&sessionid=".
    const size_t id = line.find("&sessionid=", start + kStartMarker.size());
    if (id == std::string_view::npos || !copy_session_id(line, id + 11, session_id))
        return -1;
    format[0] = '\0';
    const size_t fmt = line.find("&format=", start);
    if (fmt == std::string_view::npos)
        return 0;
    // The value ends at the next "&" or at the protocol version.
    const std::string_view rest = line.substr(fmt + 8);
    // For ".mp4&x=1 HTTP/1.1" the "&" is at 4 and the version at 8, so the value is ".mp4". For
    // ".mp4 HTTP/1.1" there is no "&" and the version at 4 ends it.
    size_t end = rest.find('&');
    const size_t version = rest.find(" HTTP/1.");
    if (version != std::string_view::npos && (end == std::string_view::npos || version < end))
        end = version;
    // With neither delimiter there is no telling where the value ends, so the request is refused.
    if (end == std::string_view::npos)
        return -1;
    const std::string_view value = rest.substr(0, end);
    // Only a short dotted suffix of letters and digits goes into the URL.
    if (value.size() < 2 || value.size() > PROXY_FORMAT_MAX_LEN || value[0] != '.')
        return -1;
    for (size_t i = 1; i < value.size(); ++i)
        if (!is_id_char(value[i]))
            return -1;
    // The view has no terminator of its own. The size check above leaves room for the one added
    // here.
    std::memcpy(format, value.data(), value.size());
    format[value.size()] = '\0';
    return 0;
}

// Reads the id from the path that open_channel put into the relay URL. Whether a channel with that
// id exists is for the caller to check.
int32_t proxy_http_parse_relay_id(const char *head, uint32_t len, char session_id[PROXY_SESSION_ID_LEN + 1])
{
    if (head == nullptr || session_id == nullptr)
        return -1;
    const std::string_view text(head, len);
    const size_t at = text.find(kRelayMarker);
    if (at == std::string_view::npos || !copy_session_id(text, at + kRelayMarker.size(), session_id))
        return -1;
    return 0;
}

// Turns the inclusive byte positions of the header into a start and a length. "bytes=100-199"
// gives start 100 and length 100; "bytes=100-" gives start 100 and PROXY_LENGTH_TO_END. A range
// without a first position, such as "bytes=-500", is refused with -1.
int32_t proxy_http_parse_range(const char *head, uint32_t len, uint64_t *start, uint64_t *length)
{
    if (head == nullptr || start == nullptr || length == nullptr)
        return -1;
    const std::string_view text(head, len);
    // A request without a range asks for the whole file and is a success, not an error.
    const size_t at = text.find("Range:");
    if (at == std::string_view::npos) {
        *start = 0;
        *length = PROXY_LENGTH_TO_END;
        return 0;
    }
    // The search for "bytes=" is limited to this line, so text in a later header cannot be taken
    // for the range.
    size_t line_end = text.find("\r\n", at);
    if (line_end == std::string_view::npos)
        line_end = text.size();
    const std::string_view line = text.substr(at, line_end - at);
    const size_t bytes = line.find("bytes=");
    if (bytes == std::string_view::npos)
        return -1;
    size_t pos = bytes + 6;
    uint64_t first = 0;
    if (!read_number(line, &pos, &first))
        return -1;
    if (pos >= line.size() || line[pos] != '-')
        return -1;
    ++pos;
    uint64_t second = 0;
    *start = first;
    // A missing or unreadable end, or one below the start, makes the range open-ended instead of
    // failing it. The last test keeps the added 1 from carrying the length past
    // PROXY_LENGTH_TO_END.
    if (read_number(line, &pos, &second) && second >= first && second - first < PROXY_LENGTH_TO_END)
        *length = second - first + 1;
    else
        *length = PROXY_LENGTH_TO_END;
    return 0;
}

// Writes the HTTP head that precedes the relayed bytes and returns its length without the
// terminator, or 0 when it does not fit. The refused flag is optional; it tells the caller whether
// a body may follow.
uint32_t proxy_http_range_answer(uint64_t file_size, uint64_t start, uint64_t length, char *out, uint32_t size,
                                 bool *refused)
{
    if (out == nullptr || size == 0)
        return 0;
    int n = 0;
    // An empty file has no byte to serve, so with file_size 0 even start 0 ends up here.
    if (start >= file_size) {
        // Nothing of the file lies at or after start: the range cannot be served.
        if (refused != nullptr)
            *refused = true;
        n = std::snprintf(out, size,
                          "HTTP/1.1 416 Requested Range Not Satisfiable\r\n"
                          "Content-Length: 0\r\n"
                          "Content-Range: bytes */%" PRIu64 "\r\n"
                          "Connection: Keep-Alive\r\n"
                          "Accept-Ranges: bytes\r\n\r\n",
                          file_size);
    } else {
        if (refused != nullptr)
            *refused = false;
        // The subtraction cannot wrap because start is below file_size in this branch. For a file
        // of 1000 bytes, start 900 and a requested length of 500, the length becomes 100 and the
        // head says "bytes 900-999/1000".
        if (length > file_size - start)
            length = file_size - start;
        n = std::snprintf(out, size,
                          "HTTP/1.1 200 OK\r\n"
                          "Content-Length: %" PRIu64 "\r\n"
                          "Content-Type: application/octet-stream\r\n"
                          "Content-Range: bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64 "\r\n"
                          "Connection: Keep-Alive\r\n"
                          "Accept-Ranges: bytes\r\n\r\n",
                          length, start, start + length - 1, file_size);
    }
    // snprintf returns the length it would have needed, so a value of size or more means the text
    // was cut. A cut head must not be sent, hence 0.
    if (n <= 0 || static_cast<uint32_t>(n) >= size)
        return 0;
    return static_cast<uint32_t>(n);
}

// ---- Channel commands --------------------------------------------------------------

int32_t proxy_cmd_decode_head(const char *data, uint32_t len, PROXY_CMD_HEAD *head)
{
    // Fewer bytes than a full head is an error here; proxy_cmd_total_length reads that as "wait
    // for more".
    if (data == nullptr || head == nullptr || len < PROXY_CMD_HEAD_LEN)
        return -1;
    char *pos = const_cast<char *>(data);
    // The budget is the head's length and not len, so decoding stays within the head even when
    // body bytes follow.
    int32_t remaining = static_cast<int32_t>(PROXY_CMD_HEAD_LEN);
    // Decoding goes into a local record, so the caller's head changes only when every field was
    // read.
    PROXY_CMD_HEAD h{};
    if (mw_get_int32_from_lt(&pos, &remaining, &h.version) != 0 || mw_get_int8(&pos, &remaining, &h.type) != 0 ||
        mw_get_int32_from_lt(&pos, &remaining, &h.session) != 0 ||
        mw_get_int32_from_lt(&pos, &remaining, &h.server_key) != 0 ||
        mw_get_int32_from_lt(&pos, &remaining, &h.body_length) != 0)
        return -1;
    *head = h;
    return 0;
}

// Tells channel_receive where the command at the start of its buffer ends. 0 means the total is
// known, 1 that more bytes are needed to tell, and -1 that the stream cannot be split into
// commands any further.
int32_t proxy_cmd_total_length(const char *data, uint32_t len, uint32_t *total)
{
    if (data == nullptr || total == nullptr)
        return -1;
    PROXY_CMD_HEAD head{};
    if (proxy_cmd_decode_head(data, len, &head) != 0)
        return 1;
    // The total comes from the type, not from the body_length field: two types have a fixed size
    // and a data command carries its own 64-bit length.
    switch (head.type) {
    case PROXY_CMD_REQUEST_ANSWER:
        *total = PROXY_CMD_REQUEST_ANSWER_LEN;
        return 0;
    case PROXY_CMD_HANDSHAKE:
        *total = PROXY_CMD_HANDSHAKE_LEN;
        return 0;
    case PROXY_CMD_DATA: {
        if (len < PROXY_CMD_DATA_HEAD_LEN)
            return 1;
        // Skips the 8-byte key that stands between the head and the data length;
        // proxy_http_server_handle_data reads that key.
        char *pos = const_cast<char *>(data) + PROXY_CMD_HEAD_LEN + 8;
        int32_t remaining = 8;
        // The length is checked against the limit while still 64 bits wide. Narrowed first, a huge
        // value could pass as a small one.
        uint64_t data_len = 0;
        if (mw_get_int64_from_lt(&pos, &remaining, &data_len) != 0)
            return -1;
        // More than one media buffer would overrun the channel's receive buffer.
        if (data_len > PROXY_MEDIA_BUFFER_SIZE)
            return -1;
        *total = PROXY_CMD_DATA_HEAD_LEN + static_cast<uint32_t>(data_len);
        return 0;
    }
    default:
        return -1;
    }
}

// Writes PROXY_CMD_HEAD_LEN bytes, for which out must have room. body_length counts the body
// alone; the caller appends that body itself.
void proxy_cmd_encode_head(char *out, uint8_t type, uint32_t session, uint32_t server_key, uint32_t body_length)
{
    char *pos = out;
    int32_t remaining = static_cast<int32_t>(PROXY_CMD_HEAD_LEN);
    mw_set_int32_to_lt(&pos, &remaining, static_cast<int32_t>(PROXY_CMD_VERSION));
    mw_set_int8(&pos, &remaining, static_cast<int8_t>(type));
    mw_set_int32_to_lt(&pos, &remaining, static_cast<int32_t>(session));
    mw_set_int32_to_lt(&pos, &remaining, static_cast<int32_t>(server_key));
    mw_set_int32_to_lt(&pos, &remaining, static_cast<int32_t>(body_length));
}

// ---- Records -------------------------------------------------------------------------

namespace {

// Where a buffer's memory came from, so that it goes back there.
enum BUFFER_SOURCE : uint8_t { FROM_HEAP = 0, FROM_HEAD_SLAB = 1, FROM_MEDIA_SLAB = 2 };

// One pending send. The record comes from g_buffer_slab and its bytes from the place named in
// source. Once queued it belongs to the session's send_queue and is freed after its last byte went
// out, or with the session.
struct PROXY_BUFFER {
    char *data;
    // The number of bytes asked for when the block was allocated; buffer_new sets length to the
    // same value.
    uint32_t size;
    uint32_t length;  // bytes to send
    // Progress across partial sends: the next send starts at data + sent.
    uint32_t sent;
    uint8_t source;
    bool notify_caller;  // a text of the caller: slot 3 or 4 reports it
    bool close_after;    // the session ends once it went out
};

// A session starts as plain and may change once, when its first head is handled. Command, idle,
// query and speed test connections stay plain.
enum SESSION_KIND : uint8_t { SESSION_PLAIN = 0, SESSION_TASK = 1, SESSION_CHANNEL = 2 };

// One accepted connection. Socket and timer callbacks carry its number instead of its address, so
// a report that arrives after the record was deleted looks up nothing and ends quietly.
struct PROXY_SESSION {
    PROXY_HTTP_SERVER *server = nullptr;
    int32_t sock = -1;
    // Never 0, so 0 can stand for "no session" in last_data_session. The player sees this number
    // too and names the download by it.
    uint32_t number = 0;
    uint32_t server_key = 0;
    char *recv_buffer = nullptr;
    uint32_t recv_size = 0;
    // Valid bytes at the start of recv_buffer. Channel and task sessions move the rest to the
    // front after each command or head.
    uint32_t received = 0;
    uint8_t recv_source = FROM_HEAP;
    uint8_t kind = SESSION_PLAIN;
    bool command = false;     // a command session waiting for the caller's text
    uint64_t idle_since = 0;  // the order it went idle after a task.cmd head (0: not idle)
    bool speed_test = false;
    bool closing = false;     // released; waits for its pending operations
    bool sending = false;
    bool stop_seen = false;   // still waiting for reports at a step of the stop
    std::deque<PROXY_BUFFER *> send_queue;
    // Task session.
    uint32_t channel = 0;
    bool range_refused = false;  // the last answer was 416: no body follows
    // Upload channel.
    char session_id[PROXY_SESSION_ID_LEN + 1] = {};
    // Raised before it is sent, so the first handshake carries 1.
    uint32_t handshake_counter = 0;
    // Negative means that no timer runs; release code cancels it only otherwise.
    int32_t handshake_timer = -1;
    // Keeps the channel to one outstanding receive, since channel_receive is also entered from the
    // sending side when a pause ends.
    bool receiving = false;
    bool paused = false;          // waits for a task session to drain
    // The download that the latest data command went to. Its queue decides whether the channel
    // pauses, and only that download can end the pause.
    uint32_t last_data_session = 0;
};

}  // namespace

// Goes from running to stopping, then to finishing if an accept is still outstanding, and is then
// freed. A start during stopping takes it back to running; from finishing there is no way back.
struct PROXY_HTTP_SERVER {
    uint16_t port = 0;
    std::string service_type;
    std::string description;
    int32_t sock = -1;
    // Owns the session records: session_destroy removes and deletes them, and server_free expects
    // none to be left.
    std::map<uint32_t, PROXY_SESSION *> sessions;
    uint32_t start_time = 0;
    int32_t stop_timer = -1;
    PROXY_HTTP_SERVER_NOTIFY notify{};
    uint32_t session_counter = 0;
    // Source of the idle_since stamps. It is raised before use, so the first stamp is 1 and 0
    // stays free for "not idle".
    uint64_t idle_counter = 0;
    uint32_t max_idle_sessions = PROXY_DEFAULT_MAX_IDLE_SESSIONS;
    uint32_t server_key = 0;
    bool stopping = false;
    // An accept has been asked for and has not reported. accept_done gets the server's address, so
    // an orderly stop waits for that report before freeing the server.
    bool accepting = false;
    bool finishing = false;  // the listening socket is being cancelled; freed after
};

// The one server, also kept in the registry.
PROXY_HTTP_SERVER *g_ProxyHttpServer = nullptr;
// Accept and stop timer callbacks receive a raw server pointer. They look it up here before
// dereferencing it, which covers reports that come after the server was deleted.
std::set<PROXY_HTTP_SERVER *> g_ProxyHttpServerSet;

namespace {

SLAB *g_buffer_slab = nullptr;
SLAB *g_head_slab = nullptr;
SLAB *g_media_slab = nullptr;

// Serves as the test for an initialised module: starting and stopping a server are refused without
// it.
bool slabs_ready() { return g_buffer_slab != nullptr && g_head_slab != nullptr && g_media_slab != nullptr; }

// The session number travels in the pointer-sized user argument itself. It points to nothing, so
// nobody has to free it.
void *as_user(uint32_t number) { return reinterpret_cast<void *>(static_cast<uintptr_t>(number)); }
uint32_t from_user(void *user) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user)); }

// Chooses the source by size: exactly the head size takes a head slab block, a larger size up to
// the media size takes a media slab block, and anything else comes from the heap. The source must
// be kept with the block, as free_block cannot find it out from the pointer.
int32_t alloc_block(uint32_t size, char **data, uint8_t *source)
{
    void *block = nullptr;
    int32_t rc = 0;
    if (size == PROXY_HEAD_BUFFER_SIZE) {
        rc = mpool_get_slip(g_head_slab, &block);
        *source = FROM_HEAD_SLAB;
    } else if (size > PROXY_HEAD_BUFFER_SIZE && size <= PROXY_MEDIA_BUFFER_SIZE) {
        rc = mpool_get_slip(g_media_slab, &block);
        *source = FROM_MEDIA_SLAB;
    } else {
        rc = mw_malloc(size, &block);
        *source = FROM_HEAP;
    }
    // A null block with a success code is turned into a failure, so callers need to test the
    // result alone.
    if (rc == 0 && block == nullptr)
        rc = -1;
    *data = static_cast<char *>(block);
    return rc;
}

void free_block(char *data, uint8_t source)
{
    // A session may have no receive buffer, after its head was handled or when its first
    // allocation failed.
    if (data == nullptr)
        return;
    if (source == FROM_HEAD_SLAB)
        mpool_free_slip(g_head_slab, data);
    else if (source == FROM_MEDIA_SLAB)
        mpool_free_slip(g_media_slab, data);
    else
        mw_free(data);
}

// A buffer record holding a copy of len bytes.
PROXY_BUFFER *buffer_new(const char *data, uint32_t len)
{
    void *rec = nullptr;
    // A zero length is refused like a failed allocation; callers get null for both.
    if (len == 0 || mpool_get_slip(g_buffer_slab, &rec) != 0 || rec == nullptr)
        return nullptr;
    auto *b = static_cast<PROXY_BUFFER *>(rec);
    *b = PROXY_BUFFER{};
    // When the data block cannot be had, the record taken above goes back to its slab, so a
    // failure leaves nothing allocated.
    if (alloc_block(len, &b->data, &b->source) != 0) {
        mpool_free_slip(g_buffer_slab, rec);
        return nullptr;
    }
    if (data != nullptr)
        std::memcpy(b->data, data, len);
    b->size = len;
    b->length = len;
    return b;
}

void buffer_free(PROXY_BUFFER *b)
{
    if (b == nullptr)
        return;
    // The data goes first, because its pointer and source are stored in the record that the next
    // line gives back.
    free_block(b->data, b->source);
    mpool_free_slip(g_buffer_slab, b);
}

PROXY_SESSION *find_session(uint32_t number)
{
    // Without a server there are no sessions, so callbacks that arrive after a teardown get null
    // as well.
    PROXY_HTTP_SERVER *server = g_ProxyHttpServer;
    if (server == nullptr)
        return nullptr;
    auto it = server->sessions.find(number);
    return it == server->sessions.end() ? nullptr : it->second;
}

PROXY_SESSION *find_channel(PROXY_HTTP_SERVER *server, const char *id)
{
    // Channels being released are passed over, so the same id can be opened again while the old
    // connection still waits for its reports.
    for (auto &[number, s] : server->sessions)
        if (s->kind == SESSION_CHANNEL && !s->closing && std::memcmp(s->session_id, id, PROXY_SESSION_ID_LEN) == 0)
            return s;
    return nullptr;
}

// Takes ownership of data and frees the previous buffer together with the bytes in it. Whatever is
// still needed from the old head must be copied before. Called with null it leaves the session
// without a buffer.
void set_recv_buffer(PROXY_SESSION *s, char *data, uint32_t size, uint8_t source)
{
    free_block(s->recv_buffer, s->recv_source);
    s->recv_buffer = data;
    s->recv_size = size;
    s->recv_source = source;
    s->received = 0;
}

void session_destroy(PROXY_SESSION *s);
void session_end(PROXY_SESSION *s, int32_t error);
int32_t start_send(PROXY_SESSION *s);
void channel_receive(PROXY_SESSION *s);
void handle_head(PROXY_SESSION *s);
int32_t recv_head(PROXY_SESSION *s);

// Every session callback starts here: a session being released closes once
// its last operation has reported.
PROXY_SESSION *callback_session(void *user, uint32_t pending)
{
    // A null result means the callback must return without touching the session: it is unknown,
    // still waiting, or was deleted just now. The pending count tells whether further operations
    // of the socket have yet to report.
    PROXY_SESSION *s = find_session(from_user(user));
    if (s == nullptr)
        return nullptr;
    if (s->closing) {
        if (pending == 0)
            session_destroy(s);
        return nullptr;
    }
    return s;
}

// ---- Sending ----

int32_t queue_buffer(PROXY_SESSION *s, PROXY_BUFFER *b)
{
    // Accepts the result of buffer_new directly, so a failed allocation comes out as -1 here.
    if (b == nullptr)
        return -1;
    // The queue owns the buffer from here on. If starting the send fails, the session is ended and
    // may already be deleted when this returns nonzero.
    s->send_queue.push_back(b);
    if (!s->sending)
        return start_send(s);
    return 0;
}

// The text is copied, so callers can pass a stack array or a piece of a receive buffer.
int32_t queue_text(PROXY_SESSION *s, const char *text, uint32_t len)
{
    return queue_buffer(s, buffer_new(text, len));
}

// Undoes the pause set by channel_receive, after a buffer of the download went out or when the
// download ends. Only the download that caused the pause passes the first test, so another one
// draining does not wake the channel.
void resume_paused_channel(PROXY_SESSION *task)
{
    PROXY_SESSION *channel = find_session(task->channel);
    if (channel == nullptr || channel->closing || !channel->paused || channel->last_data_session != task->number)
        return;
    // The limit mirrors the one that pauses: more than PROXY_MAX_WAITING_BUFFERS stops the
    // channel, that many or fewer resumes it. A download being released resumes it whatever its
    // queue holds, since that queue will not drain any more.
    if (task->closing || task->send_queue.size() <= PROXY_MAX_WAITING_BUFFERS) {
        channel->paused = false;
        channel_receive(channel);
    }
}

int32_t proxy_http_server_send_done(int32_t errcode, uint32_t pending, char *, uint32_t had_send, void *user)
{
    PROXY_SESSION *s = callback_session(user, pending);
    if (s == nullptr)
        return 0;
    // The operation is over whatever its outcome. The flag must fall first, as start_send does
    // nothing while it is set.
    s->sending = false;
    if (s->send_queue.empty())
        return 0;
    PROXY_BUFFER *b = s->send_queue.front();
    const PROXY_HTTP_SERVER_NOTIFY &notify = s->server->notify;
    // The caller is told before the session ends, while the session number is still known. The
    // failed buffer stays queued and is freed by session_destroy.
    if (errcode != 0) {
        if (b->notify_caller && notify.send_failed != nullptr)
            notify.send_failed(s->number, errcode);
        session_end(s, errcode);
        return 0;
    }
    // A send may take only part of the buffer. With length 1000 and 600 bytes sent, the next call
    // sends 400 from offset 600, and the buffer stays at the front until that is done.
    b->sent += had_send;
    if (b->sent < b->length)
        return start_send(s);
    s->send_queue.pop_front();
    // The caller's slot receives the text itself, so it has to run before buffer_free.
    if (b->notify_caller && notify.sent != nullptr)
        notify.sent(s->number, b->data, b->length);
    // Copied out because the record is freed on the next line.
    const bool close_after = b->close_after;
    buffer_free(b);
    if (close_after) {
        session_end(s, 0);
        return 0;
    }
    if (s->kind == SESSION_TASK)
        resume_paused_channel(s);
    if (!s->send_queue.empty())
        start_send(s);
    return 0;
}

int32_t start_send(PROXY_SESSION *s)
{
    // Allows one outstanding send per session and keeps the buffers in order. With nothing to do
    // it returns 0, so callers need not check first.
    if (s->closing || s->sending || s->send_queue.empty())
        return 0;
    PROXY_BUFFER *b = s->send_queue.front();
    // Set before the call, so that a report arriving during it would not have its reset
    // overwritten.
    s->sending = true;
    const int32_t rc =
        socket_proxy_immediate_send(s->sock, b->data + b->sent, b->length - b->sent, proxy_http_server_send_done, as_user(s->number));
    // No report will follow a send that was not accepted, so the failure is passed on and the
    // session ended right here. The caller must treat the session as possibly deleted.
    if (rc != 0) {
        s->sending = false;
        if (b->notify_caller && s->server->notify.send_failed != nullptr)
            s->server->notify.send_failed(s->number, rc);
        session_end(s, rc);
    }
    return rc;
}

// A channel command to the player.
int32_t channel_command(PROXY_SESSION *channel, uint8_t type, uint32_t session, const char *body, uint32_t body_len)
{
    // Sized for the longest fixed command; the bodies sent from here are 4 or 16 bytes. A longer
    // body is refused before anything is copied.
    char out[PROXY_CMD_REQUEST_ANSWER_LEN];
    if (PROXY_CMD_HEAD_LEN + body_len > sizeof(out))
        return -1;
    // The session field names the download for requests and finishes, but the channel itself for
    // handshakes.
    proxy_cmd_encode_head(out, type, session, channel->server_key, body_len);
    std::memcpy(out + PROXY_CMD_HEAD_LEN, body, body_len);
    return queue_text(channel, out, PROXY_CMD_HEAD_LEN + body_len);
}

// ---- Ending ----

void session_destroy(PROXY_SESSION *s)
{
    PROXY_HTTP_SERVER *server = s->server;
    // Removed from the map before the rest is released, so a report that still arrives finds no
    // session.
    server->sessions.erase(s->number);
    if (s->handshake_timer >= 0)
        cancel_timer(s->handshake_timer);
    // Covers buffers that were never sent as well as one that was sent in part.
    for (PROXY_BUFFER *b : s->send_queue)
        buffer_free(b);
    free_block(s->recv_buffer, s->recv_source);
    if (s->sock >= 0)
        socket_proxy_close(s->sock);
    delete s;
}

// Releases a session: its queues and buffers now, its socket once every
// pending operation has reported.
void session_end(PROXY_SESSION *s, int32_t error)
{
    // Ending a download can end its channel, if the finish command fails, and ending a channel
    // ends its downloads. The flag is set before either happens, so these calls stop here instead
    // of recursing. After a call the session may be deleted: callers return at once or look it up
    // by number.
    if (s->closing)
        return;
    s->closing = true;
    PROXY_HTTP_SERVER *server = s->server;
    if (s->handshake_timer >= 0) {
        cancel_timer(s->handshake_timer);
        s->handshake_timer = -1;
    }
    if (s->kind == SESSION_TASK) {
        // The player learns that this download ended.
        PROXY_SESSION *channel = find_session(s->channel);
        if (channel != nullptr && !channel->closing) {
            // The body carries the error code, 0 for an ordinary end; the head carries the number
            // of the download.
            char body[4];
            char *pos = body;
            int32_t remaining = 4;
            mw_set_int32_to_lt(&pos, &remaining, error);
            channel_command(channel, PROXY_CMD_FINISH, s->number, body, 4);
        }
        // A channel paused for this download would otherwise wait for a queue that no longer
        // moves.
        resume_paused_channel(s);
    } else if (s->kind == SESSION_CHANNEL) {
        if (server->notify.channel_ended != nullptr)
            server->notify.channel_ended(s->session_id, PROXY_SESSION_ID_LEN);
        // The downloads it served can never be answered again.
        std::deque<PROXY_SESSION *> tasks;
        // Collected first, because session_end may erase entries from the map being walked.
        for (auto &[number, t] : server->sessions)
            if (t->kind == SESSION_TASK && t->channel == s->number && !t->closing)
                tasks.push_back(t);
        for (PROXY_SESSION *t : tasks)
            session_end(t, error);
    }
    // With no operation outstanding no callback would come to finish the release, so it is done at
    // once. Otherwise the cancel makes the operations report, and callback_session deletes the
    // session at the last one.
    uint32_t pending = 0;
    socket_proxy_peek_op_count(s->sock, SOCKET_PROXY_DEVICE_TCP, &pending);
    if (pending == 0) {
        session_destroy(s);
        return;
    }
    socket_proxy_cancel(s->sock, SOCKET_PROXY_DEVICE_TCP);
}

// ---- Upload channel ----

int32_t handshake_timer(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    // A cancelled timer belongs to a session that is being released, so it sends nothing.
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    PROXY_SESSION *s = find_session(from_user(info->user_data));
    if (s == nullptr || s->closing || s->kind != SESSION_CHANNEL)
        return 0;
    // The timer repeats without end, and each firing sends the next count. The player's own
    // handshakes are read off the stream and ignored.
    ++s->handshake_counter;
    char body[4];
    char *pos = body;
    int32_t remaining = 4;
    mw_set_int32_to_lt(&pos, &remaining, static_cast<int32_t>(s->handshake_counter));
    channel_command(s, PROXY_CMD_HANDSHAKE, s->number, body, 4);
    return 0;
}

// Finds the download a player's command refers to. It must carry this server's key and name a live
// task session attached to this very channel, so one channel cannot feed the downloads of another.
// Commands that fail the test are dropped and the channel goes on.
PROXY_SESSION *task_by_key(PROXY_SESSION *channel, uint32_t session, uint32_t key)
{
    if (key != channel->server_key)
        return nullptr;
    PROXY_SESSION *t = find_session(session);
    if (t == nullptr || t->closing || t->kind != SESSION_TASK || t->channel != channel->number)
        return nullptr;
    return t;
}

// Turns the player's answer into the HTTP head the application waits for. channel_receive calls it
// only once the whole fixed-size command is held.
void handle_request_answer(PROXY_SESSION *channel, const char *cmd)
{
    PROXY_CMD_HEAD head{};
    proxy_cmd_decode_head(cmd, PROXY_CMD_REQUEST_ANSWER_LEN, &head);
    PROXY_SESSION *task = task_by_key(channel, head.session, head.server_key);
    if (task == nullptr)
        return;
    char *pos = const_cast<char *>(cmd) + PROXY_CMD_HEAD_LEN;
    int32_t remaining = static_cast<int32_t>(PROXY_CMD_REQUEST_ANSWER_LEN - PROXY_CMD_HEAD_LEN);
    // The body starts with a 4-byte field that is read only to step over it; file size, start and
    // length follow with 8 bytes each.
    uint32_t unused = 0;
    uint64_t file_size = 0, start = 0, length = 0;
    mw_get_int32_from_lt(&pos, &remaining, &unused);
    mw_get_int64_from_lt(&pos, &remaining, &file_size);
    mw_get_int64_from_lt(&pos, &remaining, &start);
    mw_get_int64_from_lt(&pos, &remaining, &length);
    char text[512];
    bool refused = false;
    const uint32_t n = proxy_http_range_answer(file_size, start, length, text, sizeof(text), &refused);
    // Set anew by each answer, so a refused range blocks the data that follows it but not the data
    // of a later request on the same connection.
    task->range_refused = refused;
    if (n > 0)
        queue_text(task, text, n);
}

void proxy_http_server_handle_data(PROXY_SESSION *channel, const char *cmd, uint32_t total)
{
    char *pos = const_cast<char *>(cmd) + PROXY_CMD_HEAD_LEN;
    int32_t remaining = 8;
    uint64_t key = 0;
    mw_get_int64_from_lt(&pos, &remaining, &key);
    // The key packs two numbers: the session in the low half and the server key in the high half.
    // 0x0000002A00000007 means session 7 with server key 42.
    PROXY_SESSION *task =
        task_by_key(channel, static_cast<uint32_t>(key & 0xFFFFFFFFu), static_cast<uint32_t>(key >> 32));
    if (task == nullptr)
        return;
    channel->last_data_session = task->number;
    // Cannot wrap: proxy_cmd_total_length built total by adding the data length to this same head
    // length.
    const uint32_t len = total - PROXY_CMD_DATA_HEAD_LEN;
    // After a refused range no body may follow on that connection.
    if (len == 0 || task->range_refused)
        return;
    // Copied into a buffer of its own, because channel_receive shifts the receive buffer as soon
    // as this returns.
    queue_text(task, cmd + PROXY_CMD_DATA_HEAD_LEN, len);
}

int32_t channel_recv_done(int32_t errcode, uint32_t pending, char *, uint32_t had_recv, void *user);

void channel_receive(PROXY_SESSION *s)
{
    // Entered after a receive, when the channel opens and when a pause ends. The guard keeps it to
    // one outstanding receive and leaves a paused channel alone.
    if (s->closing || s->receiving || s->paused)
        return;
    // Handle every complete command held, then ask for what is missing.
    for (;;) {
        uint32_t total = 0;
        const int32_t rc = proxy_cmd_total_length(s->recv_buffer, s->received, &total);
        // Once a command cannot be measured, the start of the next one is unknown, so the channel
        // ends and takes its downloads with it.
        if (rc < 0) {
            session_end(s, -1);
            return;
        }
        // Either the length is not known yet or part of the command is still missing; both need
        // more bytes.
        if (rc == 1 || s->received < total)
            break;
        PROXY_CMD_HEAD head{};
        proxy_cmd_decode_head(s->recv_buffer, s->received, &head);
        if (head.type == PROXY_CMD_REQUEST_ANSWER)
            handle_request_answer(s, s->recv_buffer);
        else if (head.type == PROXY_CMD_DATA)
            proxy_http_server_handle_data(s, s->recv_buffer, total);
        // A handshake from the player needs no answer.
        if (s->closing)
            return;
        // Moves the next command to the front. With 100 bytes held and a command of 45, the
        // remaining 55 move down and received becomes 55. Source and target may overlap, hence
        // memmove.
        std::memmove(s->recv_buffer, s->recv_buffer + total, s->received - total);
        s->received -= total;
        // Checked after each command and not just once per receive, because a single receive can
        // bring several data commands. Commands still held stay in the buffer and are handled
        // first when the pause ends.
        PROXY_SESSION *task = find_session(s->last_data_session);
        if (task != nullptr && !task->closing && task->send_queue.size() > PROXY_MAX_WAITING_BUFFERS) {
            // The download lags: take no more from the player until it drains.
            s->paused = true;
            return;
        }
    }
    uint32_t total = 0;
    int32_t rc = 0;
    // The session could be gone when the receive call returns. The number allows a lookup before s
    // is touched again.
    const uint32_t number = s->number;
    s->receiving = true;
    // When a data command's total is known, exactly the missing bytes are asked for: 700 if 300 of
    // 1000 are held. Otherwise the request covers the free rest of the buffer.
    if (proxy_cmd_total_length(s->recv_buffer, s->received, &total) == 0 && s->received >= PROXY_CMD_DATA_HEAD_LEN)
        rc = socket_proxy_immediate_recv(s->sock, s->recv_buffer + s->received, total - s->received,
                                         channel_recv_done, as_user(s->number));
    else
        rc = socket_proxy_uncomplete_immediate_recv(s->sock, s->recv_buffer + s->received,
                                                    s->recv_size - s->received, channel_recv_done,
                                                    as_user(s->number));
    if (rc != 0 && find_session(number) == s && !s->closing) {
        s->receiving = false;
        session_end(s, rc);
    }
}

int32_t channel_recv_done(int32_t errcode, uint32_t pending, char *, uint32_t had_recv, void *user)
{
    PROXY_SESSION *s = callback_session(user, pending);
    if (s == nullptr)
        return 0;
    s->receiving = false;
    // Zero bytes without an error means the other side closed the connection; it is given its own
    // code, so the downloads do not report success.
    if (errcode != 0 || had_recv == 0) {
        session_end(s, errcode != 0 ? errcode : SOCKET_PROXY_RESULT_PEER_CLOSED);
        return 0;
    }
    s->received += had_recv;
    channel_receive(s);
    return 0;
}

// Turns a plain session into an upload channel: new buffer, handshake timer, HTTP answer, first
// receive, and last the notice to the caller. A failing step ends the session, and the later ones
// are skipped.
void open_channel(PROXY_SESSION *s)
{
    PROXY_HTTP_SERVER *server = s->server;
    char id[PROXY_SESSION_ID_LEN + 1];
    char format[PROXY_FORMAT_MAX_LEN + 1];
    // Besides a malformed request this refuses an id that a live channel already uses, since
    // downloads find their channel by that id alone.
    if (proxy_http_parse_start(s->recv_buffer, s->received, id, format) != 0 || find_channel(server, id) != nullptr) {
        session_end(s, -1);
        return;
    }
    char url[128];
    const int n = std::snprintf(url, sizeof(url), "http://127.0.0.1:%u/ipadsessionid/%s%s",
                                static_cast<unsigned>(server->port), id, format[0] != '\0' ? format : ".qv");
    // The caller gets this head at the very end, but set_recv_buffer frees the original before
    // that.
    std::string head(s->recv_buffer, s->received);
    char *buffer = nullptr;
    uint8_t source = FROM_HEAP;
    if (n <= 0 || alloc_block(PROXY_CHANNEL_BUFFER_SIZE, &buffer, &source) != 0) {
        session_end(s, -1);
        return;
    }
    set_recv_buffer(s, buffer, PROXY_CHANNEL_BUFFER_SIZE, source);
    // From here on a failure runs the channel branch of session_end, which reports channel_ended
    // with the id copied below.
    s->kind = SESSION_CHANNEL;
    std::memcpy(s->session_id, id, sizeof(id));
    // The HTTP part of the connection is over after this head; both directions carry channel
    // commands from then on.
    static constexpr char kOpened[] = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                      "Content-Length: 0\r\nAccept-Ranges: bytes\r\nConnection: Keep-Alive\r\n\r\n";
    if (start_timer(handshake_timer, MSG_NOTICE_FOREVER, PROXY_HANDSHAKE_MS, 0, as_user(s->number),
                    &s->handshake_timer) != 0) {
        s->handshake_timer = -1;
        session_end(s, -1);
        return;
    }
    const uint32_t number = s->number;
    // The lookup comes before s->closing is read, because a failed send may have deleted the
    // session. The size leaves out the literal's terminator.
    if (queue_text(s, kOpened, sizeof(kOpened) - 1) != 0 || find_session(number) == nullptr || s->closing) {
        if (find_session(number) != nullptr)
            session_end(s, -1);
        return;
    }
    // Can end the session too, so the number is looked up once more before the caller is told
    // about a channel.
    channel_receive(s);
    if (find_session(number) == nullptr || s->closing)
        return;
    if (server->notify.channel_opened != nullptr)
        server->notify.channel_opened(head.data(), static_cast<uint32_t>(head.size()), s->session_id,
                                      PROXY_SESSION_ID_LEN, url, static_cast<uint32_t>(n));
}

// ---- Task sessions ----

// Decodes the head held at the buffer's start as a range request and asks the
// player for it; the bytes after the head stay for the next one.
int32_t task_request(PROXY_SESSION *s, uint32_t head_len)
{
    // Looked up for each request, because the download stores the channel's number and the channel
    // may have ended since.
    PROXY_SESSION *channel = find_session(s->channel);
    char id[PROXY_SESSION_ID_LEN + 1];
    // A connection stays with the file it first asked for.
    if (channel == nullptr || channel->closing || proxy_http_parse_relay_id(s->recv_buffer, head_len, id) != 0 ||
        std::memcmp(id, channel->session_id, PROXY_SESSION_ID_LEN) != 0)
        return -1;
    uint64_t start = 0, length = 0;
    if (proxy_http_parse_range(s->recv_buffer, head_len, &start, &length) != 0)
        return -1;
    // Done after both parsers have read the head. What moves to the front is the start of a
    // following request, if one came along.
    std::memmove(s->recv_buffer, s->recv_buffer + head_len, s->received - head_len);
    s->received -= head_len;
    // First position, then length, 8 bytes each. For "bytes=100-199" both are 100.
    char body[16];
    char *pos = body;
    int32_t remaining = 16;
    mw_set_int64_to_lt(&pos, &remaining, static_cast<int64_t>(start));
    mw_set_int64_to_lt(&pos, &remaining, static_cast<int64_t>(length));
    return channel_command(channel, PROXY_CMD_REQUEST, s->number, body, 16);
}

int32_t task_recv_done(int32_t errcode, uint32_t pending, char *, uint32_t had_recv, void *user);

// Handles every complete head held, then receives the next one.
void task_receive(PROXY_SESSION *s)
{
    for (;;) {
        const uint32_t head_len = proxy_http_head_length(s->recv_buffer, s->received);
        if (head_len == 0)
            break;
        // After its first request the connection may carry nothing but further range requests;
        // anything else, or a request for another id, ends it.
        if (proxy_http_classify_request(s->recv_buffer, head_len) != PROXY_REQ_RANGE || task_request(s, head_len) != 0) {
            session_end(s, -1);
            return;
        }
        if (s->closing)
            return;
    }
    // The buffer is full and still holds no complete head, so receiving more could not complete
    // one.
    if (s->received >= s->recv_size) {
        session_end(s, -1);
        return;
    }
    const uint32_t number = s->number;
    const int32_t rc = socket_proxy_uncomplete_immediate_recv(s->sock, s->recv_buffer + s->received,
                                                              s->recv_size - s->received, task_recv_done,
                                                              as_user(number));
    if (rc != 0 && find_session(number) == s && !s->closing)
        session_end(s, rc);
}

int32_t task_recv_done(int32_t errcode, uint32_t pending, char *, uint32_t had_recv, void *user)
{
    PROXY_SESSION *s = callback_session(user, pending);
    if (s == nullptr)
        return 0;
    if (errcode != 0 || had_recv == 0) {
        session_end(s, errcode != 0 ? errcode : SOCKET_PROXY_RESULT_PEER_CLOSED);
        return 0;
    }
    s->received += had_recv;
    task_receive(s);
    return 0;
}

bool peer_is_loopback(int32_t sock)
{
    MW_SOCKADDR peer{};
    return mw_getpeername(sock, &peer) == 0 && peer.sin_addr == htonl(INADDR_LOOPBACK);
}

void open_task(PROXY_SESSION *s)
{
    char id[PROXY_SESSION_ID_LEN + 1];
    // The relay path is the application's own download URL: only this device
    // may read it.
    if (!peer_is_loopback(s->sock) || proxy_http_parse_relay_id(s->recv_buffer, s->received, id) != 0) {
        session_end(s, -1);
        return;
    }
    PROXY_SESSION *channel = find_channel(s->server, id);
    if (channel == nullptr) {
        session_end(s, -1);
        return;
    }
    // Both fields must be set before task_receive, which finds the channel through them. The head
    // that led here is still in the buffer and is handled as the first request.
    s->kind = SESSION_TASK;
    s->channel = channel->number;
    task_receive(s);
}

// ---- Speed test ----

int32_t speed_recv_done(int32_t errcode, uint32_t pending, char *, uint32_t had_recv, void *user)
{
    PROXY_SESSION *s = callback_session(user, pending);
    if (s == nullptr)
        return 0;
    // The other side stops the test by closing the connection, so this ends the session without an
    // error code.
    if (errcode != 0 || had_recv == 0) {
        session_end(s, 0);
        return 0;
    }
    const uint32_t number = s->number;
    // Writes to the start of the buffer each time and leaves received alone: the bytes are
    // discarded, which lets a test of any length run in one buffer.
    const int32_t rc = socket_proxy_uncomplete_immediate_recv(s->sock, s->recv_buffer, s->recv_size,
                                                              speed_recv_done, as_user(number));
    if (rc != 0 && find_session(number) == s && !s->closing)
        session_end(s, rc);
    return 0;
}

void start_speed_test(PROXY_SESSION *s)
{
    char *buffer = nullptr;
    uint8_t source = FROM_HEAP;
    if (alloc_block(PROXY_CHANNEL_BUFFER_SIZE, &buffer, &source) != 0) {
        session_end(s, -1);
        return;
    }
    set_recv_buffer(s, buffer, PROXY_CHANNEL_BUFFER_SIZE, source);
    s->speed_test = true;
    // Starts the loop by calling the callback as if a byte had arrived; it then asks for the first
    // receive itself.
    speed_recv_done(0, 0, nullptr, 1, as_user(s->number));
}

// ---- Plain sessions ----

void answer_query_info(PROXY_SESSION *s)
{
    PROXY_HTTP_SERVER *server = s->server;
    // This text stays in the answer if the address cannot be converted.
    char address[INET_ADDRSTRLEN] = "0.0.0.0";
    const uint32_t ip = mw_get_local_ip();
    inet_ntop(AF_INET, &ip, address, sizeof(address));
    // Zeroed beforehand, since exactly 16 characters are appended below whatever get_peerid has
    // written.
    char peerid[17] = {};
    get_peerid(peerid, 16);
    std::string text = "HTTP/1.1 200 OK\r\n";
    char line[256];
    std::snprintf(line, sizeof(line), "HOST: %s:%u\r\n", address, static_cast<unsigned>(server->port));
    text += line;
    text += "Connection: close\r\nContent-Length: 0\r\n";
    std::snprintf(line, sizeof(line), "LOCATION: http://%s:%u\r\n", address, static_cast<unsigned>(server->port));
    text += line;
    text += "ST: " + server->service_type + "\r\n";
    text += "SERVER-DESC: ";
    text.append(peerid, 16);
    text += ";" + server->description + "\r\n\r\n";
    PROXY_BUFFER *b = buffer_new(text.data(), static_cast<uint32_t>(text.size()));
    if (b == nullptr) {
        session_end(s, -1);
        return;
    }
    // Must be set before queueing, because queue_buffer may start the send at once.
    b->close_after = true;
    queue_buffer(s, b);
}

// Walks the sessions again after each closing, because session_end may erase the entry. The
// smallest stamp is the oldest: with a cap of 2 and stamps 5, 6 and 7, session 5 is closed and two
// remain. With a cap of 0 the connection that was just parked is closed as well.
void close_oldest_idle_beyond_cap(PROXY_HTTP_SERVER *server)
{
    for (;;) {
        PROXY_SESSION *oldest = nullptr;
        uint32_t idle = 0;
        for (auto &[number, t] : server->sessions) {
            if (t->idle_since == 0 || t->closing)
                continue;
            ++idle;
            if (oldest == nullptr || t->idle_since < oldest->idle_since)
                oldest = t;
        }
        if (idle <= server->max_idle_sessions || oldest == nullptr)
            return;
        session_end(oldest, 0);
    }
}

// Settles what the connection is for, from its first complete head. Afterwards the session may be
// gone, so callers must not touch it.
void handle_head(PROXY_SESSION *s)
{
    PROXY_HTTP_SERVER *server = s->server;
    switch (proxy_http_classify_request(s->recv_buffer, s->received)) {
    case PROXY_REQ_START:
        open_channel(s);
        return;
    case PROXY_REQ_QUERY_INFO:
        answer_query_info(s);
        return;
    case PROXY_REQ_COMMAND: {
        s->command = true;
        // The head is the caller's to read during the call only.
        std::string head(s->recv_buffer, s->received);
        // A command session receives nothing more; it stays open without a buffer until its text
        // is sent or proxy_http_server_session_close ends it.
        set_recv_buffer(s, nullptr, 0, FROM_HEAP);
        if (server->notify.command != nullptr)
            server->notify.command(s->number, head.data(), static_cast<uint32_t>(head.size()));
        return;
    }
    case PROXY_REQ_RANGE:
        open_task(s);
        return;
    case PROXY_REQ_TASK_DOWNLOAD:
        // Nothing more: the connection idles until the server stops. Hosts
        // of the LAN can open any number of them: beyond the cap the oldest
        // idle session is closed, so that they cannot hold the server's
        // sockets and memory without end.
        set_recv_buffer(s, nullptr, 0, FROM_HEAP);
        s->idle_since = ++server->idle_counter;
        close_oldest_idle_beyond_cap(server);
        return;
    case PROXY_REQ_SPEED_TEST:
        start_speed_test(s);
        return;
    default:
        session_end(s, -1);
        return;
    }
}

int32_t head_recv_done(int32_t errcode, uint32_t pending, char *, uint32_t had_recv, void *user)
{
    PROXY_SESSION *s = callback_session(user, pending);
    if (s == nullptr)
        return 0;
    if (errcode != 0 || had_recv == 0) {
        session_end(s, errcode != 0 ? errcode : SOCKET_PROXY_RESULT_PEER_CLOSED);
        return 0;
    }
    s->received += had_recv;
    if (proxy_http_head_length(s->recv_buffer, s->received) > 0) {
        handle_head(s);
        return 0;
    }
    // The head has filled the buffer without its closing blank line, so the request is too long
    // and is dropped.
    if (s->received >= s->recv_size) {
        session_end(s, -1);
        return 0;
    }
    recv_head(s);
    return 0;
}

int32_t recv_head(PROXY_SESSION *s)
{
    const uint32_t number = s->number;
    const int32_t rc = socket_proxy_uncomplete_immediate_recv(s->sock, s->recv_buffer + s->received,
                                                              s->recv_size - s->received, head_recv_done,
                                                              as_user(number));
    if (rc != 0 && find_session(number) == s && !s->closing)
        session_end(s, rc);
    return rc;
}

// ---- Server ----

int32_t accept_done(int32_t errcode, uint32_t pending, int32_t conn_sock, void *user);

// Keeps one accept outstanding; accept_done calls it again after each report.
int32_t server_accept(PROXY_HTTP_SERVER *server)
{
    const int32_t rc = socket_proxy_accept(server->sock, accept_done, server);
    server->accepting = (rc == 0);
    return rc;
}

void server_free(PROXY_HTTP_SERVER *server)
{
    if (server->sock >= 0)
        socket_proxy_close(server->sock);
    // Taken out of the set before the delete, so late callbacks fail their lookup instead of
    // reading freed memory.
    g_ProxyHttpServerSet.erase(server);
    if (g_ProxyHttpServer == server)
        g_ProxyHttpServer = nullptr;
    delete server;
}

void new_session(PROXY_HTTP_SERVER *server, int32_t sock)
{
    auto *s = new PROXY_SESSION;
    s->server = server;
    s->sock = sock;
    s->number = ++server->session_counter;
    // After 4294967295 the counter wraps to 0, which is reserved, so the next number is 1.
    if (s->number == 0)
        s->number = ++server->session_counter;
    s->server_key = server->server_key;
    // Registered before the first step that can fail, because callbacks find the session through
    // this map and session_destroy removes it from there.
    server->sessions[s->number] = s;
    char *buffer = nullptr;
    uint8_t source = FROM_HEAP;
    if (alloc_block(PROXY_HEAD_BUFFER_SIZE, &buffer, &source) != 0) {
        session_end(s, -1);
        return;
    }
    set_recv_buffer(s, buffer, PROXY_HEAD_BUFFER_SIZE, source);
    recv_head(s);
}

int32_t accept_done(int32_t errcode, uint32_t, int32_t conn_sock, void *user)
{
    auto *server = static_cast<PROXY_HTTP_SERVER *>(user);
    // The pointer is only compared here, not followed, as the server may have been deleted.
    if (g_ProxyHttpServerSet.count(server) == 0) {
        // The server was torn down with the module.
        if (conn_sock >= 0)
            socket_proxy_close(conn_sock);
        return 0;
    }
    server->accepting = false;
    // This is the report that stop_step waited for; nothing refers to the server any more, so it
    // can be freed.
    if (server->finishing) {
        if (conn_sock >= 0)
            socket_proxy_close(conn_sock);
        server_free(server);
        return 0;
    }
    if (errcode == MSG_RESULT_CANCELLED)
        return 0;
    if (errcode == 0 && conn_sock >= 0) {
        // While stopping, new connections are turned away but accepting goes on. A start that
        // revives the server therefore needs no new listening socket.
        if (server->stopping)
            socket_proxy_close(conn_sock);
        else
            new_session(server, conn_sock);
    }
    server_accept(server);
    return 0;
}

// One step of the stop: release what can be released, cancel the rest, and
// finish once no session remains.
void stop_step(PROXY_HTTP_SERVER *server)
{
    // Works on a copy, since ending sessions erases map entries.
    std::deque<PROXY_SESSION *> all;
    for (auto &[number, s] : server->sessions)
        all.push_back(s);
    for (PROXY_SESSION *s : all) {
        if (find_session(s->number) != s)
            continue;
        if (!s->closing) {
            session_end(s, MSG_RESULT_CANCELLED);
            continue;
        }
        // A session released earlier whose last report is in closes now. One
        // whose cancelled operation has not reported within a whole step is
        // closed anyway, so that a lost report cannot hold the stop forever;
        // a late report finds no session.
        uint32_t pending = 0;
        if ((socket_proxy_peek_op_count(s->sock, SOCKET_PROXY_DEVICE_TCP, &pending) == 0 && pending == 0) ||
            s->stop_seen)
            session_destroy(s);
        else
            s->stop_seen = true;
    }
    if (!server->sessions.empty())
        return;
    if (server->stop_timer >= 0) {
        cancel_timer(server->stop_timer);
        server->stop_timer = -1;
    }
    // The server must outlive the accept that holds its address. The cancel makes that accept
    // report, and accept_done then frees the server.
    if (server->accepting) {
        server->finishing = true;
        socket_proxy_cancel(server->sock, SOCKET_PROXY_DEVICE_TCP);
        return;
    }
    server_free(server);
}

int32_t stop_timer_fired(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    auto *server = static_cast<PROXY_HTTP_SERVER *>(info->user_data);
    if (g_ProxyHttpServerSet.count(server) == 0 || !server->stopping)
        return 0;
    // The timer fires once, so its handle is dead by now; stop_step must not cancel it.
    server->stop_timer = -1;
    stop_step(server);
    // stop_step may have freed the server, so the set is asked before any field is read. Another
    // step is scheduled only while sessions remain.
    if (g_ProxyHttpServerSet.count(server) != 0 && !server->sessions.empty())
        start_timer(stop_timer_fired, 1, PROXY_STOP_RETRY_MS, 0, server, &server->stop_timer);
    return 0;
}

}  // namespace

// ---- Interface ----------------------------------------------------------------------------

int32_t init_proxy_http_server_module()
{
    // A repeated call is harmless: existing slabs are kept.
    if (slabs_ready())
        return 0;
    int32_t rc = mpool_create_slab(sizeof(PROXY_BUFFER), PROXY_BUFFER_RECORD_SLAB, &g_buffer_slab);
    if (rc == 0)
        rc = mpool_create_slab(PROXY_HEAD_BUFFER_SIZE, PROXY_HEAD_SLAB, &g_head_slab);
    if (rc == 0)
        rc = mpool_create_slab(PROXY_MEDIA_BUFFER_SIZE, PROXY_MEDIA_SLAB, &g_media_slab);
    // Gives back the slabs that were created before the failure, so the module is either fully
    // ready or not at all.
    if (rc != 0)
        uninit_proxy_http_server_module();
    return rc;
}

int32_t uninit_proxy_http_server_module()
{
    // A server still running is torn down without waiting: the engine stops.
    if (g_ProxyHttpServer != nullptr) {
        PROXY_HTTP_SERVER *server = g_ProxyHttpServer;
        // Copied because session_destroy erases from the map.
        std::deque<PROXY_SESSION *> all;
        for (auto &[number, s] : server->sessions)
            all.push_back(s);
        for (PROXY_SESSION *s : all) {
            socket_proxy_cancel(s->sock, SOCKET_PROXY_DEVICE_TCP);
            // Set directly instead of through session_end, so neither finish commands nor
            // channel_ended notices go out during the teardown.
            s->closing = true;
            session_destroy(s);
        }
        if (server->stop_timer >= 0)
            cancel_timer(server->stop_timer);
        socket_proxy_cancel(server->sock, SOCKET_PROXY_DEVICE_TCP);
        server_free(server);
    }
    g_ProxyHttpServerSet.clear();
    // Comes last, since destroying the sessions above returns their blocks to these slabs.
    for (SLAB **slab : {&g_buffer_slab, &g_head_slab, &g_media_slab}) {
        if (*slab != nullptr)
            mpool_destory_slab(*slab);
        *slab = nullptr;
    }
    return 0;
}

// Returns the one server of the process. If it already runs, it is handed out as it is, with its
// own port and notify table, and para is ignored.
int32_t proxy_http_server_start(const PROXY_HTTP_SERVER_PARA *para, PROXY_HTTP_SERVER **server)
{
    if (server != nullptr && g_ProxyHttpServer == nullptr)
        *server = nullptr;
    if (!slabs_ready() || server == nullptr)
        return -1;
    if (g_ProxyHttpServer != nullptr && !g_ProxyHttpServer->finishing) {
        PROXY_HTTP_SERVER *running = g_ProxyHttpServer;
        // A stop in progress is called off. Sessions it has already ended stay ended, but the
        // listening socket is kept.
        if (running->stopping) {
            running->stopping = false;
            if (running->stop_timer >= 0)
                cancel_timer(running->stop_timer);
            running->stop_timer = -1;
        }
        *server = running;
        return 0;
    }
    // A server that is finishing can be neither reused nor replaced; the start fails until
    // accept_done has freed it.
    if (para == nullptr || g_ProxyHttpServer != nullptr)
        return -1;
    auto *s = new PROXY_HTTP_SERVER;
    s->service_type = para->service_type != nullptr ? para->service_type : "";
    s->description = para->description != nullptr ? para->description : "";
    if (para->notify != nullptr)
        s->notify = *para->notify;
    mw_time(&s->start_time);
    // Holds the default in case the setting is absent. A negative setting counts as 0, which keeps
    // no idle connection.
    int32_t max_idle = static_cast<int32_t>(PROXY_DEFAULT_MAX_IDLE_SESSIONS);
    settings_get_int_item(PROXY_KEY_MAX_IDLE_SESSIONS, &max_idle);
    s->max_idle_sessions = static_cast<uint32_t>(std::max(max_idle, 0));
    // Drawn anew for each server and sent in every command head; player commands that carry
    // another key find no download.
    s->server_key = std::random_device{}();
    int32_t rc = socket_proxy_create(&s->sock, SOCKET_PROXY_TCP);
    MW_SOCKADDR addr{};
    addr.sin_family = MW_AF_INET;
    addr.sin_port = htons(para->port);
    // Address 0 listens on all interfaces, so hosts of the LAN can connect. The relay path checks
    // for loopback on its own.
    addr.sin_addr = 0;
    if (rc == 0)
        rc = socket_proxy_bind(s->sock, &addr);
    if (rc == 0) {
        s->port = ntohs(addr.sin_port);
        // With port 0 the system picks one, which has to be read back because it goes into the
        // URLs.
        if (s->port == 0) {
            MW_SOCKADDR bound{};
            if (mw_getsockname(s->sock, &bound) == 0)
                s->port = ntohs(bound.sin_port);
        }
        rc = socket_proxy_listen(s->sock, 16);
    }
    if (rc == 0)
        rc = server_accept(s);
    // The server is not registered yet and no accept is outstanding, so it can be deleted
    // directly.
    if (rc != 0) {
        if (s->sock >= 0)
            socket_proxy_close(s->sock);
        delete s;
        return rc;
    }
    g_ProxyHttpServer = s;
    g_ProxyHttpServerSet.insert(s);
    *server = s;
    return 0;
}

// Returns before the stop is complete: sessions with pending operations are finished by later
// timer steps. The caller must not use the pointer afterwards, as the server may be freed already.
// A second call during a stop changes nothing.
int32_t proxy_http_server_stop(PROXY_HTTP_SERVER *server)
{
    if (!slabs_ready())
        return -1;
    if (server == nullptr || server != g_ProxyHttpServer || g_ProxyHttpServerSet.count(server) == 0)
        return -1;
    if (server->stopping || server->finishing)
        return 0;
    server->stopping = true;
    stop_step(server);
    // The set is asked first, because the step above frees the server at once if nothing was
    // outstanding.
    if (g_ProxyHttpServerSet.count(server) != 0 && !server->finishing && server->stop_timer < 0)
        start_timer(stop_timer_fired, 1, PROXY_STOP_RETRY_MS, 0, server, &server->stop_timer);
    return 0;
}

int32_t proxy_http_server_get_url(PROXY_HTTP_SERVER *server, char *buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0 || server == nullptr || g_ProxyHttpServerSet.count(server) == 0)
        return -1;
    const uint32_t ip = mw_get_local_ip();
    // Loopback as local address means there is no address that another device could reach, so no
    // URL is given.
    if (ip == htonl(INADDR_LOOPBACK))
        return -1;
    char address[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &ip, address, sizeof(address));
    const int n = std::snprintf(buffer, size, "http://%s:%d", address, static_cast<int>(server->port));
    // A URL cut short by the buffer is reported as a failure.
    if (n <= 0 || static_cast<uint32_t>(n) >= size)
        return -1;
    return 0;
}

int32_t proxy_http_server_send_data(uint32_t session, const char *data, uint32_t length)
{
    PROXY_SESSION *s = find_session(session);
    // Only a command session waits for the caller's text; a channel or a
    // download connection would be corrupted by it.
    if (s == nullptr || s->closing || !s->command || data == nullptr || length == 0)
        return -1;
    // A copy is queued, so the caller's memory is free for reuse when this returns.
    PROXY_BUFFER *b = buffer_new(data, length);
    if (b == nullptr)
        return -1;
    b->notify_caller = true;
    // The result is not needed: when the send cannot start, start_send has already told the caller
    // through send_failed. A return of 0 thus means accepted, not sent.
    queue_buffer(s, b);
    return 0;
}

int32_t proxy_http_server_session_close(uint32_t session)
{
    // An unknown or already ended session counts as closed and gives 0. A text that is still
    // queued is dropped with the session, and neither sent nor send_failed reports it.
    PROXY_SESSION *s = find_session(session);
    if (s != nullptr && !s->closing)
        session_end(s, 0);
    return 0;
}

uint32_t proxy_http_server_idle_session_num(const PROXY_HTTP_SERVER *server)
{
    uint32_t idle = 0;
    if (server != nullptr)
        for (const auto &[number, s] : server->sessions)
            idle += s->idle_since != 0 && !s->closing ? 1 : 0;
    return idle;
}

uint16_t proxy_http_server_port(const PROXY_HTTP_SERVER *server)
{
    // The port in use, also when the system picked it; 0 without a server.
    return server != nullptr ? server->port : 0;
}
