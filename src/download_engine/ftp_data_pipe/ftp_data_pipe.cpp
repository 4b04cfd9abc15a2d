// The FTP pipe: login, set-up and transfers driven by the server's replies,
// on the engine thread through the socket proxy.
#include "download_engine/ftp_data_pipe/ftp_data_pipe.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <type_traits>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/settings.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_socket.h"
#include "download_engine/connect_manager/pipe_interface.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/socket_proxy/socket_proxy.h"

// The kind codes FTP_PIPE and FTP_RESOURCE hide the record names of the same
// spelling; these aliases name the records.
using FtpPipeRecord = struct FTP_PIPE;
using FtpResourceRecord = struct FTP_RESOURCE;

// ftp_of and ftp_res_of turn a pointer to the head back into the whole record by a cast. The
// language allows that only for a standard-layout record whose first member is the head, so a
// virtual function added to either record stops the build here. The position of the head is not
// checked: keep it first.
static_assert(std::is_standard_layout_v<struct FTP_PIPE>, "the DATA_PIPE head must be pointer-interconvertible");
static_assert(std::is_standard_layout_v<struct FTP_RESOURCE>, "the RESOURCE head must be pointer-interconvertible");

namespace {

// The module's pools: every pipe and resource alive, freed at engine stop.
struct FtpPools {
    // A record enters its set when it is created and leaves it when it is destroyed, so what is
    // left at engine stop is what nobody closed; uninit_ftp_pipe_module walks both sets.
    std::set<struct FTP_PIPE *> pipes;
    std::set<struct FTP_RESOURCE *> resources;
};
FtpPools g_ftp_pools;

// Used as a count together with index 0, where index plus count still fits into 32 bits.
constexpr uint32_t kWholeFileUnits = 0xFFFFFFFFu;

// The cast checks nothing. The public functions compare the type field with FTP_PIPE before they
// call this.
struct FTP_PIPE *ftp_of(DATA_PIPE *pipe)
{
    return reinterpret_cast<struct FTP_PIPE *>(pipe);
}

struct FTP_RESOURCE *ftp_res_of(RESOURCE *resource)
{
    return reinterpret_cast<struct FTP_RESOURCE *>(resource);
}

// Keeps the record alive while the pipe's own functions run: a close that
// completes inside a callout only marks the record, and the outermost frame
// frees it on the way out.
class PipeScope {
public:
    // Example: on_data_recv holds depth 1 and calls pi_put_data, and the receiver closes the pipe.
    // ftp_pipe_close raises the depth to 2, marks the record and goes back to 1, so the record
    // survives until on_data_recv itself returns. A function that touches the pipe after a callout
    // needs such a frame around it.
    explicit PipeScope(struct FTP_PIPE *pipe) : pipe_(pipe) { ++pipe_->call_depth; }
    ~PipeScope();
    PipeScope(const PipeScope &) = delete;
    PipeScope &operator=(const PipeScope &) = delete;

private:
    struct FTP_PIPE *pipe_;
};

// Frees the memory but neither sockets, timers nor the data buffer; those must be gone before.
// ftp_data_pipe_continue_close sees to that for a normal close, uninit_ftp_pipe_module closes the
// sockets and returns the buffer itself.
void destroy_pipe_record(struct FTP_PIPE *pipe)
{
    g_ftp_pools.pipes.erase(pipe);
    uninit_speed_calculator(&pipe->speed_calculator);
    uninit_pipe_info(&pipe->head);
    delete pipe;
}

PipeScope::~PipeScope()
{
    if (--pipe_->call_depth == 0 && pipe_->is_destroy_pending)
        destroy_pipe_record(pipe_);
}

// ---- Forward declarations ----

int32_t send_command(struct FTP_PIPE *pipe, int32_t code);
void ftp_pipe_failure_exit(struct FTP_PIPE *pipe, int32_t err);
void ftp_data_pipe_continue_close(struct FTP_PIPE *pipe);
void ftp_pipe_close_pasv(struct FTP_PIPE *pipe, FTP_AFTER_CLOSE after);
void ftp_pipe_close_connection(struct FTP_PIPE *pipe, FTP_AFTER_CLOSE after);
int32_t ftp_pipe_open_pasv(struct FTP_PIPE *pipe);
int32_t ftp_pipe_get_buffer(struct FTP_PIPE *pipe);
int32_t receive_data(struct FTP_PIPE *pipe);
int32_t read_reply(struct FTP_PIPE *pipe);
int32_t open_control(struct FTP_PIPE *pipe);
int32_t on_buffer_wait_timer(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t);

bool has_uncomplete(struct FTP_PIPE *pipe)
{
    return dp_get_uncomplete_ranges_list_size(&pipe->head) > 0;
}

// Two values stand for "not known": 0, as in a fresh record, and FTP_FILE_SIZE_UNKNOWN, which
// set_up_range stores when the data manager has no size either. Test sizes through this function,
// not against one of the two.
bool size_known(uint64_t size)
{
    return size != 0 && size != FTP_FILE_SIZE_UNKNOWN;
}

// The whole file in units; unlimited while the size is unknown.
RANGE ftp_data_pipe_whole_file_range(struct FTP_PIPE *pipe)
{
    const uint64_t size = pipe->resource->file_size;
    if (size_known(size))
        return RANGE{0, compute_unit_num(size)};
    return RANGE{0, kWholeFileUnits};
}

// Replaces the list rather than adding to it. A pipe that logged in without a size first offers
// the open range; once the size is learned, a second call cuts the offer to the units the file
// really has.
void set_can_download_whole_file(struct FTP_PIPE *pipe)
{
    dp_clear_can_download_ranges_list(&pipe->head);
    const RANGE whole = ftp_data_pipe_whole_file_range(pipe);
    dp_add_can_download_ranges(&pipe->head, &whole);
}

// The buffer goes back with the length pi_get_data_buffer granted, not with the number of bytes
// received. All fields are cleared afterwards, so a second call finds a null pointer and frees
// nothing.
void reset_data_buffer(struct FTP_PIPE *pipe)
{
    if (pipe->data_buffer != nullptr)
        pi_free_data_buffer(&pipe->head, &pipe->data_buffer, pipe->data_buffer_length);
    pipe->data_buffer = nullptr;
    pipe->data_buffer_length = 0;
    pipe->data_length = 0;
    pipe->data_wanted = 0;
    pipe->data_first_unit = 0;
}

// ---- Commands ----

// The directory argument of CWD: the directory (in the variant in use) with
// a trailing "/" removed, and its only "/" removed when it has exactly one;
// "./" when there is none left.
int32_t cwd_argument(struct FTP_PIPE *pipe, std::string *out)
{
    // Examples: "/pub/" loses its trailing slash, then has one slash left and becomes "pub",
    // relative to the login directory. "/a/b/" becomes "/a/b" and, with two slashes, stays
    // absolute. "/" becomes empty and is sent as "./".
    const URL_OBJECT &url = pipe->resource->url;
    std::string dir;
    if (url.dir != nullptr && url.dir_len > 0) {
        dir.assign(url.dir, url.dir_len);
        if (pipe->encode_step != MW_URL_STEP_AS_GIVEN) {
            char converted[MW_URL_PATH_SIZE * 3];
            // When the conversion fails, the directory goes out as it was given; the server's
            // answer then decides.
            if (url_convert_format_to_step(dir.c_str(), static_cast<uint32_t>(dir.size()), converted,
                                           sizeof converted, pipe->encode_step) == 0)
                dir = converted;
        }
        if (!dir.empty() && dir.back() == '/')
            dir.pop_back();
        // The count is taken after the trailing slash is gone, so the order of these two steps
        // matters: "/pub/" would otherwise count two slashes and keep its leading one.
        if (std::count(dir.begin(), dir.end(), '/') == 1)
            dir.erase(std::find(dir.begin(), dir.end(), '/'));
    }
    if (dir.empty())
        dir = "./";
    *out = dir;
    return 0;
}

// MDTM and SIZE ask with the name as given, because a 550 to either merely moves the set-up on to
// the next command. RETR passes converted as true: its 550 leads to retr_refused, which picks the
// next variant in encode_step, and the repeated RETR has to carry it.
int32_t file_argument(struct FTP_PIPE *pipe, bool converted, std::string *out)
{
    const URL_OBJECT &url = pipe->resource->url;
    if (url.file_name == nullptr || url.file_name_len == 0)
        return FTP_PIPE_ERR_NO_FILE_NAME;
    std::string name(url.file_name, url.file_name_len);
    if (converted && pipe->encode_step != MW_URL_STEP_AS_GIVEN) {
        char buf[MW_URL_PATH_SIZE * 3];
        if (url_convert_format_to_step(name.c_str(), static_cast<uint32_t>(name.size()), buf, sizeof buf,
                                       pipe->encode_step) == 0)
            name = buf;
    }
    *out = name;
    return 0;
}

}  // namespace

// Builds one complete line, with its line end, in pipe->command and sets command_length. Errors
// return before the buffer is touched, so a refused command leaves the previous line intact. The
// buffer grows when needed and does not shrink.
int32_t ftp_pipe_build_command(struct FTP_PIPE *pipe, int32_t code)
{
    if (pipe == nullptr || pipe->resource == nullptr)
        return FTP_PIPE_ERR_NOT_FTP_PIPE;
    const URL_OBJECT &url = pipe->resource->url;
    std::string line;
    std::string arg;
    int32_t rc = 0;
    switch (code) {
    case FTP_CMD_USER:
        line = "USER ";
        arg = url.user[0] != '\0' ? url.user : FTP_ANONYMOUS_USER;
        break;
    case FTP_CMD_PASS:
        line = "PASS ";
        arg = url.password[0] != '\0' ? url.password : FTP_ANONYMOUS_PASSWORD;
        break;
    case FTP_CMD_FEAT:
        line = "FEAT";
        break;
    case FTP_CMD_CWD:
        line = "CWD ";
        rc = cwd_argument(pipe, &arg);
        break;
    case FTP_CMD_TYPE:
        line = "TYPE I";
        break;
    case FTP_CMD_MDTM:
        line = "MDTM ";
        rc = file_argument(pipe, false, &arg);
        break;
    case FTP_CMD_SIZE:
        line = "SIZE ";
        rc = file_argument(pipe, false, &arg);
        break;
    case FTP_CMD_PASV:
        line = "PASV";
        break;
    // The offset comes from download_range, so set_up_range has to store the new range before it
    // sends REST.
    case FTP_CMD_REST: {
        char number[32];
        mw_snprintf(number, sizeof number, "REST %lu",
                    static_cast<unsigned long>(get_data_pos_from_index(pipe->head.download_range.index)));
        line = number;
        break;
    }
    case FTP_CMD_RETR:
        line = "RETR ";
        rc = file_argument(pipe, true, &arg);
        break;
    case FTP_CMD_ABOR:
        line = "ABOR";
        break;
    case FTP_CMD_QUIT:
        line = "QUIT";
        break;
    default:
        return FTP_PIPE_ERR_UNEXPECTED_COMMAND;
    }
    if (rc != 0)
        return rc;
    // A line break inside an argument would start a command of its own.
    if (ftp_text_has_line_break(arg.data(), static_cast<uint32_t>(arg.size())))
        return FTP_PIPE_ERR_BAD_ARGUMENT;
    line += arg;
    line += "\r\n";
    // command.size() is the capacity, command_length the part to send; the bytes behind it may be
    // left over from a longer command.
    if (pipe->command.size() < std::max<size_t>(line.size(), FTP_COMMAND_BUFFER_MIN))
        pipe->command.resize(std::max<size_t>(line.size(), FTP_COMMAND_BUFFER_MIN));
    std::memcpy(pipe->command.data(), line.data(), line.size());
    pipe->command_length = static_cast<uint32_t>(line.size());
    return 0;
}

// Decides where the data connection goes. The address in the PASV reply is used when it equals the
// control connection's peer, or when both lie in private or loopback ranges. In other cases, such
// as a public server that names a 10/8 host, the control address is used, so a reply cannot point
// the pipe at an unrelated host. Both addresses are in network byte order.
uint32_t ftp_pipe_choose_data_address(const char *pasv_host, uint32_t control_address)
{
    // 10/8, 172.16/12, 192.168/16 and the loopback 127/8.
    const auto is_private = [](uint32_t address) {
        const uint32_t a = mw_ntohl(address);
        // The shifts compare the network prefix. 172.16/12 is 0xAC1 in its top 12 bits: 172.20
        // begins 0xAC14 and matches, 172.32 begins 0xAC20 and does not.
        return (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 || (a >> 24) == 127;
    };
    uint32_t pasv = 0;
    // No host text, or text that is no address, also falls back to the control address.
    if (pasv_host == nullptr || mw_inet_aton(pasv_host, &pasv) != 0)
        return control_address;
    if (pasv == control_address || (is_private(pasv) && is_private(control_address)))
        return pasv;
    return control_address;
}

// The faster the pipe, the sooner it asks again for a buffer. The limits are exclusive: 100001
// gives 50 ms, exactly 100000 gives 100 ms, and 20000 or less gives 300 ms.
uint32_t ftp_pipe_buffer_wait_ms(uint32_t speed)
{
    if (speed > 100000)
        return 50;
    if (speed > 50000)
        return 100;
    if (speed > 20000)
        return 200;
    return 300;
}

namespace {

// ---- Failure exit ----

void ftp_pipe_failure_exit(struct FTP_PIPE *pipe, int32_t err)
{
    // The first error is the one that stays recorded. Later ones are often just its consequences,
    // and errors during a requested close do not count against the resource.
    if (pipe->control_state == FTP_STATE_FAILED || pipe->is_close_requested)
        return;
    pipe->last_error = err;
    RESOURCE *res = &pipe->resource->head;
    set_resource_err_code(res, err);
    // A size that contradicts the known one means other content, so the resource is given up;
    // other errors leave the resource state alone here.
    if (err == FTP_PIPE_ERR_BAD_FILE_SIZE)
        set_resource_state(res, RES_ABANDONED);
    // Example: with max_retry_times 3 and retry_times 2, this failure is the third and last, so
    // the task leaves origin mode. With retry_times 1 it stays in it.
    if (pipe->resource->is_origin && res->retry_times + 1 >= res->max_retry_times) {
        if (P2SP_TASK *task = dp_get_task_ptr(&pipe->head))
            pt_set_origin_mode(task, 0);
    }
    // Sockets, timers and the buffer are left as they are. From here on is_dead makes the
    // callbacks return early, and ftp_pipe_close does the cleaning up.
    pipe->head.state = PIPE_FAILURE;
    pipe->control_state = FTP_STATE_FAILED;
    pipe->data_state = FTP_DATA_FAILED;
}

// Runs err through the failure exit when it is not 0.
void ftp_data_pipe_check(struct FTP_PIPE *pipe, int32_t err)
{
    if (err != 0)
        ftp_pipe_failure_exit(pipe, err);
}

// To be asked again after each call that leaves this module (pi_put_data,
// pi_notify_dispatch_data_finish) or that may close or fail the pipe, before more work is started.
bool is_dead(struct FTP_PIPE *pipe)
{
    return pipe->is_close_requested || pipe->control_state == FTP_STATE_FAILED;
}

// ---- Control connection ----

int32_t on_control_send(int32_t err, uint32_t pending, char *, uint32_t, void *user);
int32_t on_control_recv(int32_t err, uint32_t pending, char *, uint32_t had_recv, void *user);
int32_t on_control_connect(int32_t err, uint32_t pending, void *user);

// A control callback while the control socket is being closed: the socket
// is closed once the last pending operation has reported. True when the
// callback belongs to that close.
bool control_close_progress(struct FTP_PIPE *pipe, uint32_t pending)
{
    if (pipe->control_state != FTP_STATE_CLOSING)
        return false;
    // pending is the number of operations still to report on this socket. Closing it earlier would
    // leave callbacks to come for a handle already given back.
    if (pending == 0 && pipe->control_sock >= 0) {
        socket_proxy_close(pipe->control_sock);
        pipe->control_sock = -1;
        pipe->is_control_open = 0;
        // The follow-up is copied and cleared, and the socket fields and state are reset, before
        // anything is started: open_control stores a new socket in the same fields, and
        // ftp_data_pipe_continue_close reads control_sock below 0 as "this step is done".
        const FTP_AFTER_CLOSE after = pipe->after_control_close;
        pipe->after_control_close = FTP_AFTER_CLOSE::NONE;
        pipe->control_state = FTP_STATE_IDLE;
        // A requested close goes before whatever follow-up was stored, so a pipe being closed does
        // not reconnect.
        if (pipe->is_close_requested) {
            ftp_data_pipe_continue_close(pipe);
        } else if (after == FTP_AFTER_CLOSE::REOPEN) {
            ftp_data_pipe_check(pipe, open_control(pipe));
        } else {
            // Without a follow-up the pipe rests without a socket; ftp_pipe_change_ranges or
            // ftp_pipe_open can connect it again from this state.
            pipe->control_state = FTP_STATE_TRANSFER_END;
        }
    }
    return true;
}

// With no socket there is nothing to wait for and the follow-up runs before this returns. With
// one, it runs here only when no operation is pending; otherwise the cancelled operations report
// and control_close_progress finishes the job. Callers must therefore expect the pipe to have
// changed, or even failed, on return.
void ftp_pipe_close_connection(struct FTP_PIPE *pipe, FTP_AFTER_CLOSE after)
{
    if (pipe->control_sock < 0) {
        pipe->is_control_open = 0;
        if (pipe->is_close_requested)
            ftp_data_pipe_continue_close(pipe);
        else if (after == FTP_AFTER_CLOSE::REOPEN)
            ftp_data_pipe_check(pipe, open_control(pipe));
        return;
    }
    if (pipe->control_state == FTP_STATE_CLOSING)
        return;  // already under way
    pipe->control_state = FTP_STATE_CLOSING;
    pipe->after_control_close = after;
    uint32_t count = 0;
    socket_proxy_peek_op_count(pipe->control_sock, SOCKET_PROXY_DEVICE_TCP, &count);
    // Nothing is pending, so no callback will come to finish the close; it has to be finished
    // here.
    if (count == 0) {
        control_close_progress(pipe, 0);
        return;
    }
    socket_proxy_cancel(pipe->control_sock, SOCKET_PROXY_DEVICE_TCP);
}

// Expects control_sock to be below 0, since it overwrites the field. Success means only that the
// connect was started; on_control_connect hears how it went.
int32_t open_control(struct FTP_PIPE *pipe)
{
    int32_t sock = -1;
    int32_t rc = socket_proxy_create(&sock, SOCKET_PROXY_TCP);
    if (rc != 0)
        return rc;
    pipe->control_sock = sock;
    pipe->head.downloading_since_time = PIPE_NO_ACTIVITY_TIME;
    pipe->head.state = PIPE_CONNECTING;
    pipe->head.state_change_time = asyn_frame_now_ms();
    pipe->control_state = FTP_STATE_CONNECTING;
    const URL_OBJECT &url = pipe->resource->url;
    rc = socket_proxy_connect_by_domain(sock, url.host, static_cast<uint16_t>(url.port), on_control_connect, pipe);
    // The connect was not started, so the socket is closed here instead of through the cancel
    // path.
    if (rc != 0) {
        socket_proxy_close(sock);
        pipe->control_sock = -1;
        pipe->control_state = FTP_STATE_IDLE;
    }
    return rc;
}

int32_t on_control_connect(int32_t err, uint32_t pending, void *user)
{
    struct FTP_PIPE *pipe = static_cast<struct FTP_PIPE *>(user);
    PipeScope scope(pipe);
    if (control_close_progress(pipe, pending) || is_dead(pipe))
        return 0;
    if (err != 0) {
        // The connect failed: close that socket and give up.
        ftp_pipe_close_connection(pipe, FTP_AFTER_CLOSE::NONE);
        ftp_pipe_failure_exit(pipe, err);
        return 0;
    }
    pipe->is_control_open = 1;
    // Counts the data bytes received during this control connection. on_control_recv reads it to
    // decide whether a dropped connection is worth making again, so it has to start at 0 each
    // time.
    pipe->connection_received = 0;
    pipe->head.state_change_time = asyn_frame_now_ms();
    // The buffer is two bytes longer than the capacity read_reply offers to the socket, so zero
    // bytes remain behind the text even after a full read.
    pipe->reply_buffer.assign(FTP_REPLY_BUFFER_SIZE + 2, 0);
    pipe->reply_buffer_capacity = FTP_REPLY_BUFFER_SIZE;
    pipe->reply_length = 0;
    // A connection made again keeps the list it had; only an empty one is filled with the whole
    // file.
    if (dp_get_can_download_ranges_list_size(&pipe->head) == 0)
        set_can_download_whole_file(pipe);
    // USER goes out at once; the greeting is passed over when it is read.
    ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_USER));
    return 0;
}

// One command is under way at a time: last_command holds a single code, and
// ftp_pipe_parse_response reads the next reply as the answer to it. The checks come before
// last_command is set, so a command that could not be built does not change how a reply is
// understood.
int32_t send_command(struct FTP_PIPE *pipe, int32_t code)
{
    int32_t rc = ftp_pipe_build_command(pipe, code);
    if (rc != 0)
        return rc;
    if (pipe->control_sock < 0 || !pipe->is_control_open)
        return FTP_PIPE_ERR_WRONG_STATE;
    pipe->last_command = code;
    pipe->control_state = FTP_STATE_SENDING;
    return socket_proxy_send(pipe->control_sock, pipe->command.data(), pipe->command_length, on_control_send, pipe);
}

int32_t on_control_send(int32_t err, uint32_t pending, char *, uint32_t, void *user)
{
    struct FTP_PIPE *pipe = static_cast<struct FTP_PIPE *>(user);
    PipeScope scope(pipe);
    if (control_close_progress(pipe, pending) || is_dead(pipe))
        return 0;
    if (err != 0) {
        ftp_pipe_failure_exit(pipe, err);
        return 0;
    }
    // Replies not handled yet are dropped: the answer to this command comes.
    pipe->control_state = FTP_STATE_WAIT_REPLY;
    pipe->reply_length = 0;
    ftp_data_pipe_check(pipe, read_reply(pipe));
    return 0;
}

int32_t read_reply(struct FTP_PIPE *pipe)
{
    // The buffer filled up without a complete reply. Reading on would offer the socket zero bytes
    // of room, so this ends as an error.
    if (pipe->reply_length >= pipe->reply_buffer_capacity)
        return FTP_PIPE_ERR_REPLY_BUFFER_FULL;
    return socket_proxy_uncomplete_recv(pipe->control_sock, pipe->reply_buffer.data() + pipe->reply_length,
                                        pipe->reply_buffer_capacity - pipe->reply_length, on_control_recv, pipe);
}

void ftp_pipe_parse_response(struct FTP_PIPE *pipe, const FTP_REPLY &reply);

// Looks for a reply in what was read; reads on when there is none.
void process_replies(struct FTP_PIPE *pipe)
{
    FTP_REPLY reply{};
    // ftp_find_reply gets the length by pointer and may change it, so reply_length must be read
    // again after the call.
    const int32_t found = ftp_find_reply(pipe->reply_buffer.data(), &pipe->reply_length, pipe->last_command, &reply);
    if (found != 1) {
        ftp_data_pipe_check(pipe, read_reply(pipe));
        return;
    }
    pipe->reply_code = reply.code;
    // A copy, because the buffer is shifted or reused by the next command, while start_transfer
    // and cwd_refused still read the text.
    pipe->reply_text.assign(pipe->reply_buffer.data() + reply.text_offset, reply.text_length);
    ftp_pipe_parse_response(pipe, reply);
}

int32_t on_control_recv(int32_t err, uint32_t pending, char *, uint32_t had_recv, void *user)
{
    struct FTP_PIPE *pipe = static_cast<struct FTP_PIPE *>(user);
    PipeScope scope(pipe);
    if (control_close_progress(pipe, pending) || is_dead(pipe))
        return 0;
    // A receive that succeeds with zero bytes is the end of the stream in TCP, hence treated like
    // the explicit result.
    if (err == SOCKET_PROXY_RESULT_PEER_CLOSED || (err == 0 && had_recv == 0)) {
        // The server ended the control connection. It is made again only
        // when this one carried data, so that a server that drops every
        // connection is not called again without end.
        if (has_uncomplete(pipe) && pipe->connection_received > 0)
            ftp_pipe_close_connection(pipe, FTP_AFTER_CLOSE::REOPEN);
        else
            ftp_pipe_failure_exit(pipe, FTP_PIPE_ERR_SERVER_CLOSED);
        return 0;
    }
    if (err != 0) {
        ftp_pipe_failure_exit(pipe, err);
        return 0;
    }
    // The new bytes were stored behind the old ones, so a reply that arrives in pieces is put
    // together over several receives.
    pipe->reply_length += had_recv;
    process_replies(pipe);
    return 0;
}

// Drops the handled reply line and reads on for the next reply.
void wait_next_reply(struct FTP_PIPE *pipe, const FTP_REPLY &reply)
{
    // Example: with 60 bytes in the buffer and line_end 24, the last 36 move to the front and are
    // searched at once; the socket is read only when they hold no reply. Two replies arriving in
    // one receive are handled this way.
    const uint32_t end = std::min(reply.line_end, pipe->reply_length);
    std::memmove(pipe->reply_buffer.data(), pipe->reply_buffer.data() + end, pipe->reply_length - end);
    pipe->reply_length -= end;
    pipe->control_state = FTP_STATE_WAIT_REPLY;
    process_replies(pipe);
}

// ---- Data connection ----

int32_t on_data_connect(int32_t err, uint32_t pending, void *user);
int32_t on_data_recv(int32_t err, uint32_t pending, char *, uint32_t had_recv, void *user);

void after_data_closed(struct FTP_PIPE *pipe, FTP_AFTER_CLOSE after);

// The data side's counterpart of control_close_progress: true means that the callback belonged to
// a close and the caller must do nothing more. after_data_closed runs last, when the fields are
// reset, because it may send a command or move on with the close.
bool data_close_progress(struct FTP_PIPE *pipe, uint32_t pending)
{
    if (pipe->data_state != FTP_DATA_CLOSING)
        return false;
    if (pending == 0 && pipe->data_sock >= 0) {
        socket_proxy_close(pipe->data_sock);
        pipe->data_sock = -1;
        pipe->is_data_connected = 0;
        pipe->data_state = FTP_DATA_NONE;
        const FTP_AFTER_CLOSE after = pipe->after_data_close;
        pipe->after_data_close = FTP_AFTER_CLOSE::NONE;
        after_data_closed(pipe, after);
    }
    return true;
}

// Cancels the data socket's operations, closes it once they have reported,
// then carries on with after.
void ftp_pipe_close_pasv(struct FTP_PIPE *pipe, FTP_AFTER_CLOSE after)
{
    // No socket, so the follow-up runs at once, inside this call. A failed data state is kept, so
    // that the failure stays visible.
    if (pipe->data_sock < 0) {
        pipe->is_data_connected = 0;
        if (pipe->data_state != FTP_DATA_FAILED)
            pipe->data_state = FTP_DATA_NONE;
        after_data_closed(pipe, after);
        return;
    }
    // The close already runs. The newer follow-up replaces the older one, which is then not
    // carried out.
    if (pipe->data_state == FTP_DATA_CLOSING) {
        pipe->after_data_close = after;
        return;
    }
    pipe->data_state = FTP_DATA_CLOSING;
    pipe->after_data_close = after;
    uint32_t count = 0;
    socket_proxy_peek_op_count(pipe->data_sock, SOCKET_PROXY_DEVICE_TCP, &count);
    // As on the control side: with no operation pending there is no callback to wait for.
    if (count == 0) {
        data_close_progress(pipe, 0);
        return;
    }
    socket_proxy_cancel(pipe->data_sock, SOCKET_PROXY_DEVICE_TCP);
}

int32_t ftp_pipe_open_pasv(struct FTP_PIPE *pipe)
{
    // The previous transfer's data connection must be closed before a new one is opened;
    // overwriting the handle would lose it.
    if (pipe->data_sock >= 0)
        return FTP_PIPE_ERR_BAD_PASV;
    // The server named its data address; it is trusted only as far as
    // ftp_pipe_choose_data_address allows.
    MW_SOCKADDR peer{};
    // The peer of the control connection is what ftp_pipe_choose_data_address measures the PASV
    // host against.
    int32_t rc = mw_getpeername(pipe->control_sock, &peer);
    if (rc != 0)
        return rc;
    char host[32];
    if (mw_inet_ntoa(ftp_pipe_choose_data_address(pipe->pasv_host, peer.sin_addr), host, sizeof host) != 0)
        return FTP_PIPE_ERR_BAD_PASV;
    int32_t sock = -1;
    rc = socket_proxy_create(&sock, SOCKET_PROXY_TCP);
    if (rc != 0)
        return rc;
    pipe->data_sock = sock;
    pipe->data_state = FTP_DATA_CONNECTING;
    pipe->is_data_connected = 0;
    // The host is already a numeric address in text form; the connect takes a host string, so it
    // is passed through the same call as a name.
    rc = socket_proxy_connect_by_domain(sock, host, pipe->pasv_port, on_data_connect, pipe);
    if (rc != 0) {
        socket_proxy_close(sock);
        pipe->data_sock = -1;
        pipe->data_state = FTP_DATA_NONE;
    }
    return rc;
}

int32_t on_data_connect(int32_t err, uint32_t pending, void *user)
{
    struct FTP_PIPE *pipe = static_cast<struct FTP_PIPE *>(user);
    PipeScope scope(pipe);
    if (data_close_progress(pipe, pending) || is_dead(pipe))
        return 0;
    if (err != 0) {
        ftp_pipe_close_pasv(pipe, FTP_AFTER_CLOSE::NONE);
        ftp_pipe_failure_exit(pipe, err);
        return 0;
    }
    pipe->is_data_connected = 1;
    // RETR waits until the data connection stands. start_transfer, run by the 125 or 150 reply,
    // can then receive from it straight away.
    ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_RETR));
    return 0;
}

// ---- Ranges and sizes ----

// Checks a stated size against the data manager's and sets it. During the
// set-up (after SIZE) a data manager not ready yet makes the pipe retry
// every second; at the start of a transfer any refusal is final.
int32_t ftp_data_pipe_on_file_size_timer(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t);

int32_t check_and_set_file_size(struct FTP_PIPE *pipe, uint64_t size, bool after_size_reply, bool *waiting)
{
    *waiting = false;
    struct FTP_RESOURCE *res = pipe->resource;
    // Stored before the comparison, because the timer handler offers this value again and
    // set_can_download_whole_file computes the range from it.
    res->file_size = size;
    res->is_file_size_known = 1;
    const uint64_t dm_size = pi_get_file_size(&pipe->head);
    if (dm_size != size) {
        // Only the origin may bring in a new size. Example: the data manager has 1000 bytes;
        // another server stating 1200 gets FTP_PIPE_ERR_BAD_FILE_SIZE, which abandons the
        // resource, while the origin's 1200 is offered to the data manager.
        if (!res->is_origin)
            return FTP_PIPE_ERR_BAD_FILE_SIZE;
        if (!after_size_reply && pipe->is_waiting_set_file_size)
            return FTP_PIPE_ERR_BAD_FILE_SIZE;
        const int32_t rc = pi_set_file_size(&pipe->head, size);
        // The data manager cannot take the size yet (a small size before the
        // resource hub answered): during the set-up, ask again each second.
        if (rc == DM_ERR_FILE_SIZE_TOO_SMALL && after_size_reply) {
            int32_t id = -1;
            const int32_t trc = start_timer(ftp_data_pipe_on_file_size_timer, 1, FTP_FILE_SIZE_RETRY_MS, 0, pipe, &id);
            if (trc != 0)
                return trc;
            pipe->file_size_timer = id;
            // The caller must not send PASV when waiting is set; the timer handler sends it once
            // the size is accepted. Sending it in both places would put two commands on the
            // connection.
            pipe->is_waiting_set_file_size = 1;
            *waiting = true;
            return 0;
        }
        if (rc != 0)
            return FTP_PIPE_ERR_BAD_FILE_SIZE;
    }
    set_can_download_whole_file(pipe);
    return 0;
}

int32_t ftp_data_pipe_on_file_size_timer(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    struct FTP_PIPE *pipe = static_cast<struct FTP_PIPE *>(info->user_data);
    PipeScope scope(pipe);
    // The timer is spent whether it fired or was cancelled. Its id is cleared first so that
    // ftp_data_pipe_continue_close below goes on to the next step instead of cancelling it again.
    pipe->file_size_timer = -1;
    if (pipe->is_close_requested) {
        ftp_data_pipe_continue_close(pipe);
        return 0;
    }
    if (result == MSG_RESULT_CANCELLED || is_dead(pipe))
        return 0;
    // Between the SIZE reply and this timer no other command may have gone out; otherwise the PASV
    // below would cut into another exchange.
    if (!pipe->is_waiting_set_file_size || pipe->last_command != FTP_CMD_SIZE) {
        ftp_pipe_failure_exit(pipe, FTP_PIPE_ERR_UNEXPECTED_TIMER);
        return 0;
    }
    const int32_t rc = pi_set_file_size(&pipe->head, pipe->resource->file_size);
    if (rc == DM_ERR_FILE_SIZE_TOO_SMALL) {
        int32_t id = -1;
        // Still too early: another one-shot timer is started, and is_waiting_set_file_size stays
        // set for its handler.
        const int32_t trc = start_timer(ftp_data_pipe_on_file_size_timer, 1, FTP_FILE_SIZE_RETRY_MS, 0, pipe, &id);
        if (trc != 0)
            ftp_pipe_failure_exit(pipe, trc);
        else
            pipe->file_size_timer = id;
        return 0;
    }
    pipe->is_waiting_set_file_size = 0;
    if (rc != 0) {
        ftp_pipe_failure_exit(pipe, FTP_PIPE_ERR_BAD_FILE_SIZE);
        return 0;
    }
    set_can_download_whole_file(pipe);
    // Takes up the set-up at the point where the SIZE reply left it.
    ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_PASV));
    return 0;
}

// Expected length of the download range, cut at the file size when known.
uint64_t expected_length_of(struct FTP_PIPE *pipe, const RANGE &range)
{
    const uint64_t size = pipe->resource->file_size;
    if (size_known(size))
        return range_to_length(&range, size);
    // Widened before the multiplication, since an open range has up to 0xFFFFFFFF units and the
    // product does not fit into 32 bits.
    return static_cast<uint64_t>(range.num) * get_data_unit_size();
}

// Sets up the next range for a transfer: REST, or at once the data
// connection when the range starts at byte 0.
int32_t set_up_range(struct FTP_PIPE *pipe)
{
    reset_data_buffer(pipe);
    RANGE head_range{};
    // head_range starts as zero, so an empty list shows up as num 0 and ends in
    // FTP_PIPE_ERR_NO_RANGE.
    dp_get_uncomplete_ranges_head_range(&pipe->head, &head_range);
    if (head_range.num == 0)
        return FTP_PIPE_ERR_NO_RANGE;
    // Takes only as much as one buffer holds. Example: needed units 10 to 19 with units_per_buffer
    // 4 give a download range of 4 units from 10. The rest stays in the uncomplete list, and
    // buffer_full goes on with 4 units from 14 and then 2 from 18 in the same transfer.
    RANGE download{head_range.index, std::min(head_range.num, pipe->units_per_buffer)};
    dp_set_download_range(&pipe->head, &download);

    struct FTP_RESOURCE *res = pipe->resource;
    if (!size_known(res->file_size)) {
        // The server gave no size. The one the data manager knows, from another source perhaps, is
        // used to cut the range at the file's end.
        const uint64_t dm_size = pi_get_file_size(&pipe->head);
        res->file_size = dm_size != 0 ? dm_size : FTP_FILE_SIZE_UNKNOWN;
    }
    const uint64_t first_byte = get_data_pos_from_index(download.index);
    if (size_known(res->file_size) && first_byte >= res->file_size)
        return FTP_PIPE_ERR_RANGE_BEYOND_FILE;
    pipe->expected_length = expected_length_of(pipe, download);
    pipe->received_length = 0;
    // The byte the server will send next. buffer_full compares it with the start of the next range
    // to see whether the running transfer can go on.
    pipe->transfer_position = first_byte;
    pipe->is_new_range = 0;

    // A transfer starts at byte 0 without REST, so leaving it out lets servers that lack the
    // command deliver the file from its beginning.
    if (first_byte == 0) {
        pipe->control_state = FTP_STATE_TRANSFER;
        return ftp_pipe_open_pasv(pipe);
    }
    return send_command(pipe, FTP_CMD_REST);
}

// ---- The transfer ----

int32_t start_transfer(struct FTP_PIPE *pipe)
{
    struct FTP_RESOURCE *res = pipe->resource;
    // Without a size from SIZE or the data manager, the text of the 125 or 150 reply is the last
    // chance to learn one. A result of 1 is let through and the transfer runs with the size
    // unknown; other failures end it.
    if (!size_known(res->file_size)) {
        uint64_t size = 0;
        const int32_t rc = ftp_parse_transfer_size(pipe->reply_text.data(),
                                                   static_cast<uint32_t>(pipe->reply_text.size()), &size);
        if (rc != 0 && rc != 1)
            return rc;
        if (rc == 0) {
            if (size == 0)
                return FTP_PIPE_ERR_BAD_FILE_SIZE;
            bool waiting = false;
            const int32_t src = check_and_set_file_size(pipe, size, false, &waiting);
            if (src != 0)
                return src;
            // The download range, now that the file's end is known.
            const uint32_t units = compute_unit_num(size);
            RANGE download = pipe->head.download_range;
            if (download.index >= units)
                return FTP_PIPE_ERR_RANGE_BEYOND_FILE;
            // Example: a file of 10 units and a download range of 4 units from 8 leave 2 units.
            // Without the cut the pipe would wait for bytes the server does not have.
            download.num = std::min(std::min(download.num, units - download.index), pipe->units_per_buffer);
            dp_set_download_range(&pipe->head, &download);
            pipe->expected_length = expected_length_of(pipe, download);
        }
    }
    res->is_file_size_known = 1;
    pipe->control_state = FTP_STATE_TRANSFER;
    pipe->data_state = FTP_DATA_RECEIVING;
    pipe->head.state = PIPE_DOWNLOADING;
    // The server accepted this variant of the file name, so it is kept with the address: later
    // set-ups start from it.
    res->url.file_name_convert_step = pipe->encode_step;
    return ftp_pipe_get_buffer(pipe);
}

int32_t ftp_pipe_get_buffer(struct FTP_PIPE *pipe)
{
    const uint64_t left = pipe->expected_length - pipe->received_length;
    // set_up_range, start_transfer and buffer_full keep a download range within units_per_buffer,
    // so one buffer takes the whole of it. A larger range would need several buffers, and
    // data_first_unit below, which is the start of the range, would be wrong from the second one
    // on.
    const uint64_t cap = static_cast<uint64_t>(pipe->units_per_buffer) * get_data_unit_size();
    const uint32_t wanted = static_cast<uint32_t>(std::min(left, cap));
    if (wanted == 0)
        return FTP_PIPE_ERR_NOTHING_LEFT;
    char *buffer = nullptr;
    uint32_t length = wanted;
    const int32_t rc = pi_get_data_buffer(&pipe->head, &buffer, &length);
    // A buffer shorter than asked for counts as none: it is given back, and the full length is
    // asked for again later.
    if (rc != 0 || buffer == nullptr || length < wanted) {
        if (buffer != nullptr)
            pi_free_data_buffer(&pipe->head, &buffer, length);
        // There is one timer field, so a second wait on top of a running one would lose the first
        // timer's id.
        if (pipe->is_waiting_buffer)
            return FTP_PIPE_ERR_BUFFER_WAIT_PENDING;
        // Refreshes head.speed, from which the waiting time is chosen; an old value would give the
        // wrong delay.
        ftp_pipe_get_speed(&pipe->head);
        int32_t id = -1;
        const int32_t trc =
            start_timer(on_buffer_wait_timer, 1, ftp_pipe_buffer_wait_ms(pipe->head.speed), 0, pipe, &id);
        if (trc != 0)
            return trc;
        pipe->buffer_wait_timer = id;
        // While the pipe waits, no receive is posted. The server's data stays in the socket and
        // TCP flow control slows the sender down, so nothing is lost.
        pipe->is_waiting_buffer = 1;
        pipe_set_err_get_buffer(&pipe->head, 1);
        return 0;
    }
    pipe_set_err_get_buffer(&pipe->head, 0);
    pipe->data_buffer = buffer;
    pipe->data_buffer_length = length;
    pipe->data_length = 0;
    pipe->data_wanted = wanted;
    pipe->data_first_unit = pipe->head.download_range.index;
    return receive_data(pipe);
}

int32_t on_buffer_wait_timer(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    struct FTP_PIPE *pipe = static_cast<struct FTP_PIPE *>(info->user_data);
    PipeScope scope(pipe);
    // Both fields are cleared before ftp_pipe_get_buffer runs again: it may have to start another
    // wait, and with is_waiting_buffer still set it would fail instead.
    pipe->buffer_wait_timer = -1;
    pipe->is_waiting_buffer = 0;
    if (pipe->is_close_requested) {
        ftp_data_pipe_continue_close(pipe);
        return 0;
    }
    if (result == MSG_RESULT_CANCELLED || is_dead(pipe))
        return 0;
    if (pipe->data_state != FTP_DATA_RECEIVING) {
        ftp_pipe_failure_exit(pipe, FTP_PIPE_ERR_UNEXPECTED_TIMER);
        return 0;
    }
    ftp_data_pipe_check(pipe, ftp_pipe_get_buffer(pipe));
    return 0;
}

int32_t receive_data(struct FTP_PIPE *pipe)
{
    // A receive for zero bytes would look like the end of the stream, so a buffer that is already
    // full is an error here.
    if (pipe->data_length >= pipe->data_wanted)
        return FTP_PIPE_ERR_REPLY_BUFFER_FULL;
    const uint32_t room = pipe->data_wanted - pipe->data_length;
    // Never more than the buffer still wants: bytes of the next range stay in the socket until a
    // buffer for them exists. The lower limit of 1 covers a block size setting of 0.
    const uint32_t block = std::max<uint32_t>(1, std::min(sl_get_p2s_recv_block_size(), room));
    return socket_proxy_recv(pipe->data_sock, pipe->data_buffer + pipe->data_length, block, on_data_recv, pipe);
}

// Stops the server's sending: ABOR when it can be told to, QUIT otherwise.
// The data connection is dropped first: a server that reads commands only
// between transfers (vsftpd) would otherwise stay blocked writing data the
// pipe no longer reads, and never answer.
int32_t stop_server_sending(struct FTP_PIPE *pipe)
{
    // Runs in two steps. This call starts the close and returns; after_data_closed then sends ABOR
    // or QUIT when the data socket is gone.
    if (pipe->data_sock >= 0) {
        ftp_pipe_close_pasv(pipe, FTP_AFTER_CLOSE::STOP_SENDING);
        return 0;
    }
    return send_command(pipe, pipe->head.is_repositionable ? FTP_CMD_ABOR : FTP_CMD_QUIT);
}

// A full buffer: hand it on, then go on with this range, the next one in
// the same transfer, or end the transfer.
int32_t buffer_full(struct FTP_PIPE *pipe)
{
    const uint32_t unit = get_data_unit_size();
    // Rounded up, since the last unit of a file may be short: with a unit of 100 bytes, 250 bytes
    // make 3 units.
    RANGE range{pipe->data_first_unit, (pipe->data_length + unit - 1) / unit};
    const uint32_t length = pipe->data_length;
    const uint32_t buffer_length = pipe->data_buffer_length;
    // The pipe lets go of the buffer before the callout. pi_put_data may lead to a close, and
    // reset_data_buffer would then free a buffer that is also in the receiver's hands.
    char *buffer = pipe->data_buffer;
    pipe->data_buffer = nullptr;
    pipe->data_buffer_length = 0;
    pipe->data_length = 0;
    pipe->data_wanted = 0;
    int32_t rc = pi_put_data(&pipe->head, &range, &buffer, length, buffer_length, &pipe->resource->head);
    // pi_put_data gets the pointer by address; if it is not null afterwards, the buffer was not
    // taken and is given back here.
    if (buffer != nullptr)
        pi_free_data_buffer(&pipe->head, &buffer, buffer_length);
    // Closed or failed during the callout: returning 0 keeps ftp_data_pipe_check from acting on a
    // pipe that is already ending.
    if (is_dead(pipe))
        return 0;
    if (rc != 0)
        return rc;

    if (pipe->received_length < pipe->expected_length)
        return ftp_pipe_get_buffer(pipe);

    // The download range is done.
    RANGE done = pipe->head.download_range;
    dp_delete_uncomplete_ranges(&pipe->head, &done);
    dp_clear_download_range(&pipe->head);

    if (!has_uncomplete(pipe)) {
        pipe->data_state = FTP_DATA_ENDING;
        // The notice may bring new work through ftp_pipe_change_ranges. In this control state that
        // call only stores the range and sets is_new_range; the reply to ABOR or QUIT then sees
        // the flag and starts the next transfer instead of coming to rest.
        pi_notify_dispatch_data_finish(&pipe->head);
        if (is_dead(pipe))
            return 0;
        return stop_server_sending(pipe);
    }

    RANGE head_range{};
    dp_get_uncomplete_ranges_head_range(&pipe->head, &head_range);
    const uint64_t size = pipe->resource->file_size;
    const uint64_t first_byte = get_data_pos_from_index(head_range.index);
    if (!size_known(size) || first_byte >= size)
        return FTP_PIPE_ERR_NO_RANGE;
    RANGE download{head_range.index, std::min(head_range.num, pipe->units_per_buffer)};
    // Example: after 4 units from 10, transfer_position is the first byte of unit 14. A next range
    // starting at 14 goes on in the same transfer; one starting at 30 needs a new REST and RETR.
    if (first_byte == pipe->transfer_position) {
        // The next range follows on: keep reading the same transfer.
        dp_set_download_range(&pipe->head, &download);
        pipe->expected_length = expected_length_of(pipe, download);
        pipe->received_length = 0;
        pipe->is_new_range = 0;
        // The last piece is about to be read. The notice goes out now, so that new work can arrive
        // while these bytes are still coming in; if it follows on, the transfer need not be
        // interrupted at all.
        if (head_range.num <= pipe->units_per_buffer) {
            pi_notify_dispatch_data_finish(&pipe->head);
            if (is_dead(pipe))
                return 0;
        }
        return ftp_pipe_get_buffer(pipe);
    }
    // The next range starts elsewhere: end this transfer and start another.
    pipe->control_state = FTP_STATE_NEW_TRANSFER;
    pipe->data_state = FTP_DATA_ENDING_NEW_TRANSFER;
    // Tells the replies to ABOR and QUIT, and a 426, to prepare another transfer rather than come
    // to rest.
    pipe->is_new_range = 1;
    return stop_server_sending(pipe);
}

int32_t on_data_recv(int32_t err, uint32_t pending, char *, uint32_t had_recv, void *user)
{
    struct FTP_PIPE *pipe = static_cast<struct FTP_PIPE *>(user);
    PipeScope scope(pipe);
    if (data_close_progress(pipe, pending) || is_dead(pipe))
        return 0;
    // Counted before the result is examined, so bytes delivered together with an error still enter
    // the totals and the speed.
    if (had_recv > 0) {
        pipe->total_received += had_recv;
        pipe->connection_received += had_recv;
        pipe->data_length += had_recv;
        pipe->received_length += had_recv;
        pipe->transfer_position += had_recv;
        add_speed_record_at(&pipe->speed_calculator, had_recv, asyn_frame_now_ms());
        pipe->head.downloading_since_time = asyn_frame_now_ms();
    }
    if (err == SOCKET_PROXY_RESULT_PEER_CLOSED || (err == 0 && had_recv == 0)) {
        ftp_pipe_failure_exit(pipe, FTP_PIPE_ERR_SERVER_CLOSED);
        return 0;
    }
    if (err != 0) {
        ftp_pipe_failure_exit(pipe, err);
        return 0;
    }
    if (pipe->data_length >= pipe->data_wanted)
        ftp_data_pipe_check(pipe, buffer_full(pipe));
    else
        ftp_data_pipe_check(pipe, receive_data(pipe));
    return 0;
}

// ---- Replies ----

// CWD for a new assignment, starting from the directory's variant that
// worked before (when one did).
int32_t send_first_cwd(struct FTP_PIPE *pipe)
{
    const int32_t recorded = pipe->resource->url.dir_convert_step;
    // An earlier search that ended without success must not block a new assignment, so it starts
    // over with the directory as given.
    pipe->encode_step = recorded == MW_URL_STEP_NONE_LEFT ? MW_URL_STEP_AS_GIVEN : recorded;
    return send_command(pipe, FTP_CMD_CWD);
}

// Logged in and the features known.
void ready_step(struct FTP_PIPE *pipe, bool rest)
{
    pipe->head.state = PIPE_DOWNLOADING;
    pipe->head.state_change_time = asyn_frame_now_ms();
    // Set before the notice below: ftp_pipe_change_ranges, called from within it, sends CWD only
    // when it finds PIPE_DOWNLOADING and FTP_STATE_LOGGED_IN.
    pipe->control_state = FTP_STATE_LOGGED_IN;
    if (rest) {
        pipe->head.is_support_range = 1;
        pipe->resource->is_support_rest = 1;
    }
    // Assumed until shown otherwise; a 502 to ABOR clears it, and transfers are then ended with
    // QUIT and a new connection.
    pipe->head.is_repositionable = 1;
    // No range was assigned yet, so one is asked for and the pipe waits. The return is needed: a
    // range that arrives during the notice has already sent its own CWD.
    if (!pipe->is_new_range) {
        pi_notify_dispatch_data_finish(&pipe->head);
        return;
    }
    ftp_data_pipe_check(pipe, send_first_cwd(pipe));
}

// Searches the raw bytes before end, across line breaks, as a FEAT answer lists its features over
// several lines. When end is shorter than the needle the loop does not run and the result is
// false.
bool buffer_contains(struct FTP_PIPE *pipe, uint32_t end, const char *needle)
{
    const uint32_t n = static_cast<uint32_t>(std::strlen(needle));
    for (uint32_t i = 0; i + n <= end; ++i) {
        if (std::memcmp(pipe->reply_buffer.data() + i, needle, n) == 0)
            return true;
    }
    return false;
}

// 550 to RETR: the next encoding variant of the file name, or the end.
void retr_refused(struct FTP_PIPE *pipe)
{
    URL_OBJECT &url = pipe->resource->url;
    // Variants are tried only while none is recorded as working. Once start_transfer has recorded
    // one, a 550 means the file itself is refused.
    if (url.file_name_encode_mode != 0 && url.file_name_convert_step == MW_URL_STEP_AS_GIVEN &&
        url.file_name != nullptr) {
        char out[MW_URL_PATH_SIZE * 3];
        // Starts from the variant just refused and is moved on by url_convert_format, so repeated
        // refusals walk through the variants until none is left.
        int32_t step = pipe->encode_step;
        if (url_convert_format(url.file_name, url.file_name_len, out, sizeof out, &step) == 0 &&
            step != MW_URL_STEP_NONE_LEFT) {
            pipe->encode_step = step;
            pipe->is_try_next_encoding = 1;
            // The server has used up this PASV address without a transfer, so the retry begins
            // with a new PASV and goes through set_up_range again with the same uncomplete range.
            ftp_pipe_close_pasv(pipe, FTP_AFTER_CLOSE::PASV);
            return;
        }
    }
    url.file_name_convert_step = MW_URL_STEP_NONE_LEFT;
    ftp_pipe_failure_exit(pipe, FTP_PIPE_ERR_RETR_REFUSED);
}

// 550 to CWD: the next encoding variant of the directory, once a directory
// named by the refusal, or the end.
void cwd_refused(struct FTP_PIPE *pipe)
{
    struct FTP_RESOURCE *res = pipe->resource;
    URL_OBJECT &url = res->url;
    if (url.dir_encode_mode != 0 && url.dir_convert_step == MW_URL_STEP_AS_GIVEN && url.dir != nullptr) {
        char out[MW_URL_PATH_SIZE * 3];
        // The same walk as in retr_refused, but CWD has no data connection, so the next variant
        // can be sent at once.
        int32_t step = pipe->encode_step;
        if (url_convert_format(url.dir, url.dir_len, out, sizeof out, &step) == 0 && step != MW_URL_STEP_NONE_LEFT) {
            pipe->encode_step = step;
            ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_CWD));
            return;
        }
    }
    // Done at most once for a resource, otherwise a server that names a new directory in each
    // refusal could keep the pipe busy without end.
    if (!res->is_dir_rewritten) {
        const std::string &text = pipe->reply_text;
        const size_t colon = text.rfind(':');
        if (colon != std::string::npos && colon > 0 && colon <= 1021) {
            // Example: the text "/data/pub: No such directory" gives "/data/pub", then
            // "/data/pub/". The last colon is used, so a colon within the path itself does no
            // harm.
            std::string dir = text.substr(0, colon);
            if (dir.back() != '/')
                dir += '/';
            const std::string current = url.dir != nullptr ? std::string(url.dir, url.dir_len) : std::string();
            const std::string name =
                url.file_name != nullptr ? std::string(url.file_name, url.file_name_len) : std::string();
            const std::string path = (dir.front() == '/' ? "" : "/") + dir + name;
            // The directory comes from the server's text and will go into later commands, so it
            // must differ from the one just refused, fit the path size and hold no line break.
            if (dir != current && path.size() < MW_URL_PATH_SIZE &&
                !ftp_text_has_line_break(path.data(), static_cast<uint32_t>(path.size())) &&
                mw_url_object_set_path(&url, path.c_str(), static_cast<uint32_t>(path.size())) == 0) {
                res->is_dir_rewritten = 1;
                // Setting the path changed the directory, so its encoding mode is worked out anew
                // and the variants start again from the given form.
                url.dir_encode_mode = url.dir != nullptr ? url_get_encode_mode(url.dir, url.dir_len) : 0;
                pipe->encode_step = MW_URL_STEP_AS_GIVEN;
                ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_CWD));
                return;
            }
        }
    }
    url.dir_convert_step = MW_URL_STEP_NONE_LEFT;
    ftp_pipe_failure_exit(pipe, FTP_PIPE_ERR_CWD_REFUSED);
}

// After a transfer ended on the server's side: a new one, or rest.
void after_data_closed(struct FTP_PIPE *pipe, FTP_AFTER_CLOSE after)
{
    // A requested close overrides the follow-up, whatever it was; otherwise a command could go out
    // on a connection about to be closed.
    if (pipe->is_close_requested) {
        ftp_data_pipe_continue_close(pipe);
        return;
    }
    if (is_dead(pipe))
        return;
    switch (after) {
    case FTP_AFTER_CLOSE::PASV:
        ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_PASV));
        break;
    case FTP_AFTER_CLOSE::REOPEN:
        ftp_pipe_close_connection(pipe, FTP_AFTER_CLOSE::REOPEN);
        break;
    case FTP_AFTER_CLOSE::TRANSFER_END:
        reset_data_buffer(pipe);
        pipe->control_state = FTP_STATE_TRANSFER_END;
        break;
    case FTP_AFTER_CLOSE::WAIT_REPLY:
        ftp_data_pipe_check(pipe, read_reply(pipe));
        break;
    case FTP_AFTER_CLOSE::STOP_SENDING:
        // The second step of stop_server_sending: the data socket is gone and the server is free
        // to read the command.
        ftp_data_pipe_check(pipe, send_command(pipe, pipe->head.is_repositionable ? FTP_CMD_ABOR : FTP_CMD_QUIT));
        break;
    case FTP_AFTER_CLOSE::NONE:
    case FTP_AFTER_CLOSE::CONTINUE_CLOSE:
        break;
    }
}

// The server's QUIT reply: it ends the control connection.
void quit_done(struct FTP_PIPE *pipe)
{
    reset_data_buffer(pipe);
    ftp_pipe_close_pasv(pipe, FTP_AFTER_CLOSE::NONE);
    if (is_dead(pipe))
        return;
    // With a new range waiting the pipe connects and logs in again; ready_step then finds
    // is_new_range set and goes on to CWD by itself.
    ftp_pipe_close_connection(pipe, pipe->is_new_range ? FTP_AFTER_CLOSE::REOPEN : FTP_AFTER_CLOSE::NONE);
}

// The state machine of the protocol: the reply code and the last command together choose the next
// step. The usual path is USER, PASS, FEAT, CWD, TYPE, MDTM, SIZE, PASV, REST if needed, then
// RETR. A handled pair returns; a break leads to the failure exit at the end, so a new case that
// forgets to return fails the pipe.
void ftp_pipe_parse_response(struct FTP_PIPE *pipe, const FTP_REPLY &reply)
{
    const int32_t code = reply.code;
    const int32_t last = pipe->last_command;
    const bool login = last == FTP_CMD_USER || last == FTP_CMD_PASS;
    switch (code) {
    case 331:
        if (last == FTP_CMD_USER)
            return ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_PASS));
        break;
    case 230:
        // A server that needs no password answers 230 to USER already, and PASS is then skipped.
        if (login)
            return ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_FEAT));
        break;
    case 211:
        if (last == FTP_CMD_FEAT)
            return ready_step(pipe, buffer_contains(pipe, reply.line_end, "REST"));
        break;
    case 250:
        if (last == FTP_CMD_CWD) {
            // encode_step serves two purposes. Up to this reply it is the variant of the
            // directory, which is recorded here; from now on it is the variant of the file name.
            pipe->resource->url.dir_convert_step = pipe->encode_step;
            pipe->encode_step = pipe->resource->url.file_name_convert_step == MW_URL_STEP_NONE_LEFT
                                    ? MW_URL_STEP_AS_GIVEN
                                    : pipe->resource->url.file_name_convert_step;
            return ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_TYPE));
        }
        break;
    case 200:
        if (last == FTP_CMD_TYPE)
            return ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_MDTM));
        break;
    case 213:
        // The date in the MDTM reply is not used; the reply only moves the set-up on to SIZE.
        if (last == FTP_CMD_MDTM)
            return ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_SIZE));
        if (last == FTP_CMD_SIZE) {
            uint64_t size = 0;
            int32_t rc = ftp_parse_size_reply(pipe->reply_text.data(), static_cast<uint32_t>(pipe->reply_text.size()),
                                              &size);
            // An empty file is refused: 0 also stands for an unknown size, and there would be no
            // unit to fetch.
            if (rc == 0 && size == 0)
                rc = FTP_PIPE_ERR_BAD_FILE_SIZE;
            if (rc != 0)
                return ftp_pipe_failure_exit(pipe, rc);
            bool waiting = false;
            rc = check_and_set_file_size(pipe, size, true, &waiting);
            if (rc != 0)
                return ftp_pipe_failure_exit(pipe, rc);
            if (!waiting)
                ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_PASV));
            return;
        }
        break;
    case 227:
        if (last == FTP_CMD_PASV) {
            const int32_t rc = ftp_parse_pasv_reply(pipe->reply_text.data(),
                                                    static_cast<uint32_t>(pipe->reply_text.size()), pipe->pasv_host,
                                                    sizeof pipe->pasv_host, &pipe->pasv_port);
            if (rc != 0)
                return ftp_pipe_failure_exit(pipe, rc);
            return ftp_data_pipe_check(pipe, set_up_range(pipe));
        }
        break;
    case 350:
        if (last == FTP_CMD_REST) {
            pipe->head.is_support_range = 1;
            pipe->resource->is_support_rest = 1;
            pipe->control_state = FTP_STATE_TRANSFER;
            // The server accepted the offset, which applies to the next transfer command, so
            // nothing but the data connection may come between REST and RETR.
            return ftp_data_pipe_check(pipe, ftp_pipe_open_pasv(pipe));
        }
        break;
    case 125:
    case 150:
        if (last == FTP_CMD_RETR) {
            pipe->is_try_next_encoding = 0;
            return ftp_data_pipe_check(pipe, start_transfer(pipe));
        }
        break;
    case 226:
        if (last == FTP_CMD_QUIT) {
            // After QUIT a 226 for the ended transfer can come first, with the 221 behind it in
            // the same buffer. The whole buffer is searched, so that the pair is handled as the
            // end of the connection.
            if (buffer_contains(pipe, pipe->reply_length, "221"))
                return quit_done(pipe);
        }
        if (last == FTP_CMD_ABOR)
            return ftp_pipe_close_pasv(pipe,
                                       pipe->is_new_range ? FTP_AFTER_CLOSE::PASV : FTP_AFTER_CLOSE::TRANSFER_END);
        // The transfer finished on the server's side and 226 is not the answer to the last
        // command. The data connection goes, and the real answer is looked for behind this line.
        ftp_pipe_close_pasv(pipe, FTP_AFTER_CLOSE::NONE);
        if (!is_dead(pipe))
            wait_next_reply(pipe, reply);
        return;
    case 225:
        // ABOR answered "no transfer to abort": the transfer is over.
        if (last == FTP_CMD_ABOR)
            return ftp_pipe_close_pasv(pipe,
                                       pipe->is_new_range ? FTP_AFTER_CLOSE::PASV : FTP_AFTER_CLOSE::TRANSFER_END);
        break;
    case 221:
        return quit_done(pipe);
    case 426:
        // The server broke the transfer off, whatever the last command was. With no new range the
        // pipe comes to rest; otherwise a new PASV follows, or a new connection where ABOR is
        // known not to work.
        if (!pipe->is_new_range)
            return ftp_pipe_close_pasv(pipe, FTP_AFTER_CLOSE::TRANSFER_END);
        return ftp_pipe_close_pasv(pipe,
                                   pipe->head.is_repositionable ? FTP_AFTER_CLOSE::PASV : FTP_AFTER_CLOSE::REOPEN);
    // The server lacks the command. FEAT, MDTM and SIZE are optional and just skipped; without
    // SIZE the size is learned later or stays unknown.
    case 502:
        switch (last) {
        case FTP_CMD_FEAT:
            return ready_step(pipe, false);
        case FTP_CMD_MDTM:
            return ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_SIZE));
        case FTP_CMD_SIZE:
            return ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_PASV));
        case FTP_CMD_REST:
            pipe->head.is_support_range = 0;
            pipe->resource->is_support_rest = 0;
            // Without REST a transfer begins at byte 0, and its bytes would be stored under the
            // wrong units for a range that starts later.
            if (pipe->head.download_range.index != 0)
                return ftp_pipe_failure_exit(pipe, FTP_PIPE_ERR_NO_REST);
            pipe->control_state = FTP_STATE_TRANSFER;
            return ftp_data_pipe_check(pipe, ftp_pipe_open_pasv(pipe));
        case FTP_CMD_ABOR:
            // From now on QUIT is used to end a transfer. If a new range waits, QUIT goes out at
            // once and quit_done connects again.
            pipe->head.is_repositionable = 0;
            if (pipe->is_new_range)
                return ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_QUIT));
            return ftp_pipe_close_pasv(pipe, FTP_AFTER_CLOSE::TRANSFER_END);
        default:
            return ftp_pipe_failure_exit(pipe, FTP_PIPE_ERR_UNEXPECTED_COMMAND);
        }
    case 550:
        // For FEAT, MDTM and SIZE a refusal is treated like a missing command; for CWD and RETR it
        // may be just the wrong encoding, so other variants are tried.
        switch (last) {
        case FTP_CMD_FEAT:
            return ready_step(pipe, false);
        case FTP_CMD_MDTM:
            return ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_SIZE));
        case FTP_CMD_SIZE:
            return ftp_data_pipe_check(pipe, send_command(pipe, FTP_CMD_PASV));
        case FTP_CMD_RETR:
            return retr_refused(pipe);
        case FTP_CMD_CWD:
            return cwd_refused(pipe);
        case FTP_CMD_USER:
        case FTP_CMD_PASS:
            return ftp_pipe_failure_exit(pipe, FTP_PIPE_ERR_LOGIN_REFUSED);
        default:
            break;
        }
        break;
    case 530:
        if (login)
            return ftp_pipe_failure_exit(pipe, FTP_PIPE_ERR_LOGIN_REFUSED);
        break;
    default:
        break;
    }
    ftp_pipe_failure_exit(pipe, FTP_PIPE_ERR_UNEXPECTED_REPLY);
}

// ---- Closing ----

// One step of the close: timers first, then the data connection, then the
// control connection, then the record. Each asynchronous step calls it again.
void ftp_data_pipe_continue_close(struct FTP_PIPE *pipe)
{
    if (pipe->is_destroy_pending)
        return;
    if (pipe->buffer_wait_timer >= 0) {
        // The cancelled timer's handler runs with MSG_RESULT_CANCELLED, clears the id and calls
        // this function again. Returning here keeps the steps in order, one at a time.
        cancel_timer(pipe->buffer_wait_timer);
        return;
    }
    if (pipe->file_size_timer >= 0) {
        cancel_timer(pipe->file_size_timer);
        return;
    }
    if (pipe->data_sock >= 0) {
        // When the data connection is already closing, its own callback brings the close back
        // here; starting it again would add nothing.
        if (pipe->data_state != FTP_DATA_CLOSING)
            ftp_pipe_close_pasv(pipe, FTP_AFTER_CLOSE::CONTINUE_CLOSE);
        return;
    }
    if (pipe->control_sock >= 0) {
        if (pipe->control_state != FTP_STATE_CLOSING)
            ftp_pipe_close_connection(pipe, FTP_AFTER_CLOSE::CONTINUE_CLOSE);
        return;
    }
    // Every operation has reported: the buffer is no longer written to.
    reset_data_buffer(pipe);
    pipe->head.state = PIPE_IDLE;
    // Only marks the record; the outermost PipeScope frees it. A caller must therefore hold a
    // scope, or the record would stay in the pool.
    pipe->is_destroy_pending = 1;
}

}  // namespace

// ---- Module ----

int32_t init_ftp_pipe_module()
{
    return SUCCESS;
}

int32_t uninit_ftp_pipe_module()
{
    // Walks a copy of the set, because destroy_pipe_record erases from the original. Pipes go
    // before resources, since each pipe points at its resource.
    for (struct FTP_PIPE *pipe : std::set<struct FTP_PIPE *>(g_ftp_pools.pipes)) {
        if (pipe->data_sock >= 0)
            socket_proxy_close(pipe->data_sock);
        if (pipe->control_sock >= 0)
            socket_proxy_close(pipe->control_sock);
        if (pipe->data_buffer != nullptr)
            pi_free_data_buffer(&pipe->head, &pipe->data_buffer, pipe->data_buffer_length);
        destroy_pipe_record(pipe);
    }
    for (struct FTP_RESOURCE *res : std::set<struct FTP_RESOURCE *>(g_ftp_pools.resources))
        ftp_resource_destroy(&res->head);
    g_ftp_pools.pipes.clear();
    g_ftp_pools.resources.clear();
    return SUCCESS;
}

uint32_t ftp_pipe_module_pipe_count()
{
    return static_cast<uint32_t>(g_ftp_pools.pipes.size());
}

uint32_t ftp_pipe_module_resource_count()
{
    return static_cast<uint32_t>(g_ftp_pools.resources.size());
}

// ---- Resources ----

int32_t ftp_resource_create(const char *url, uint32_t url_len, uint32_t is_origin, RESOURCE **resource)
{
    // Nothing is written to *resource unless the whole creation succeeds.
    if (resource == nullptr || url == nullptr || url_len == 0 || url_len >= MW_URL_PATH_SIZE)
        return FTP_PIPE_ERR_BAD_ADDRESS;
    auto *res = new FtpResourceRecord{};
    URL_OBJECT &obj = res->url;
    // Accepts only an address that names a file, without a query. User and password are checked
    // for line breaks here already, as they end up in the USER and PASS lines.
    if (mw_url_to_object(url, url_len, &obj) != 0 || obj.type != MW_URL_TYPE_FTP || obj.has_query ||
        obj.path[0] == '\0' || obj.file_name == nullptr || obj.file_name_len == 0 ||
        obj.file_name[obj.file_name_len - 1] == '/' ||  // a directory: its "file name" is the whole path
        ftp_text_has_line_break(obj.user, static_cast<uint32_t>(std::strlen(obj.user))) ||
        ftp_text_has_line_break(obj.password, static_cast<uint32_t>(std::strlen(obj.password)))) {
        delete res;
        return FTP_PIPE_ERR_BAD_ADDRESS;
    }
    init_resource_info(&res->head, FTP_RESOURCE);
    res->is_origin = is_origin ? 1 : 0;
    // The same level that dispatcher.h defines as DS_ORIGIN_CDN_LEVEL for origin and CDN
    // resources.
    if (is_origin)
        set_resource_level(&res->head, 255);
    g_ftp_pools.resources.insert(res);
    *resource = &res->head;
    return SUCCESS;
}

// Pipes keep a plain pointer to their resource, so the pipes made over it must be gone before this
// is called.
int32_t ftp_resource_destroy(RESOURCE *resource)
{
    if (resource == nullptr || resource->type != FTP_RESOURCE)
        return FTP_PIPE_ERR_NO_HOST;
    struct FTP_RESOURCE *res = ftp_res_of(resource);
    g_ftp_pools.resources.erase(res);
    uninit_resource_info(resource);
    delete res;
    return SUCCESS;
}

// Learned from the server: 0 until a FEAT answer lists REST or a REST is accepted, and 0 again
// after a 502 to REST.
uint32_t ftp_resource_is_support_range(const RESOURCE *resource)
{
    if (resource == nullptr || resource->type != FTP_RESOURCE)
        return 0;
    return reinterpret_cast<const struct FTP_RESOURCE *>(resource)->is_support_rest;
}

// Returns 1 when a usable name was written and 0 otherwise, not an error code. The buffer may
// already be changed when the later checks fail, so its content counts only after a 1.
int32_t ftp_resource_get_file_name(RESOURCE *resource, char *buffer, uint32_t size, uint32_t fallback)
{
    if (resource == nullptr || resource->type != FTP_RESOURCE || buffer == nullptr || size == 0)
        return 0;
    URL_OBJECT &url = ftp_res_of(resource)->url;
    // The name needs room for its end mark: 10 characters need a size of at least 11.
    if (url.file_name == nullptr || url.file_name_len == 0 || url.file_name_len >= size)
        return 0;
    // A name without a binary file's form is given out only when the caller allows it with
    // fallback 1.
    if (!url.is_binary_file && fallback != 1)
        return 0;
    std::memcpy(buffer, url.file_name, url.file_name_len);
    buffer[url.file_name_len] = '\0';
    if (mw_decode_file_name(buffer, size, url.suffix) != 1 || mw_is_file_name_valid(buffer) != 1)
        return 0;
    return 1;
}

// ---- Pipes ----

int32_t ftp_pipe_create(void *data_manager, RESOURCE *resource, DATA_PIPE **pipe)
{
    // The caller's pointer must be null on entry, so that a pipe it already holds is not
    // overwritten and lost.
    if (pipe == nullptr || *pipe != nullptr)
        return FTP_PIPE_ERR_PIPE_EXISTS;
    if (resource == nullptr || resource->type != FTP_RESOURCE)
        return FTP_PIPE_ERR_NOT_FTP_RESOURCE;
    if (data_manager == nullptr)
        return FTP_PIPE_ERR_NO_DATA_MANAGER;
    struct FTP_RESOURCE *res = ftp_res_of(resource);
    if (res->url.host[0] == '\0')
        return FTP_PIPE_ERR_NO_HOST;
    auto *p = new FtpPipeRecord{};
    init_pipe_info(&p->head, FTP_PIPE, resource, data_manager);
    p->resource = res;
    // The record starts zeroed, but the code tests handles and timer ids with "at least 0", so 0
    // would pass for an open one; -1 means none.
    p->data_sock = -1;
    p->control_sock = -1;
    p->buffer_wait_timer = -1;
    p->file_size_timer = -1;
    p->command.assign(FTP_COMMAND_BUFFER_MIN, 0);
    init_speed_calculator_at(&p->speed_calculator, asyn_frame_now_ms());
    int32_t units = 1;
    settings_get_int_item("ftp_data_pipe.receive_ranges_number", &units);
    // A setting of 0 or less is raised to 1; with 0 the download ranges would be cut to nothing
    // and no buffer could be asked for.
    p->units_per_buffer = units > 0 ? static_cast<uint32_t>(units) : 1;
    p->encode_step = MW_URL_STEP_AS_GIVEN;
    g_ftp_pools.pipes.insert(p);
    *pipe = &p->head;
    return SUCCESS;
}

int32_t ftp_pipe_open(DATA_PIPE *pipe)
{
    if (pipe == nullptr || pipe->type != FTP_PIPE)
        return FTP_PIPE_ERR_NOT_FTP_PIPE;
    struct FTP_PIPE *p = ftp_of(pipe);
    if (p->is_close_requested)
        return FTP_PIPE_ERR_CLOSING;
    // The pipe must be at rest and without a control socket, because open_control overwrites the
    // handle.
    if ((pipe->state != PIPE_IDLE && pipe->state != PIPE_DOWNLOADING) ||
        (p->control_state != FTP_STATE_IDLE && p->control_state != FTP_STATE_NEW_TRANSFER &&
         p->control_state != FTP_STATE_TRANSFER_END) ||
        p->control_sock >= 0)
        return FTP_PIPE_ERR_OPEN_CLOSE_REFUSED;
    PipeScope scope(p);
    // An error at this point is returned to the caller and does not go through the failure exit,
    // so neither pipe nor resource is marked as failed.
    return open_control(p);
}

int32_t ftp_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range)
{
    if (pipe == nullptr || pipe->type != FTP_PIPE)
        return FTP_PIPE_ERR_NOT_FTP_PIPE;
    struct FTP_PIPE *p = ftp_of(pipe);
    if (p->is_close_requested)
        return FTP_PIPE_ERR_CLOSING;
    if (range == nullptr || range->num == 0)
        return FTP_PIPE_ERR_NO_RANGE;
    if (pipe->state == PIPE_FAILURE)
        return FTP_PIPE_ERR_WRONG_STATE;
    // Support is known only after login. Until then, and on servers without REST, only a range
    // that starts with unit 0 is accepted.
    if (!pipe->is_support_range && range->index != 0)
        return FTP_PIPE_ERR_NO_RANGE_SUPPORT;
    PipeScope scope(p);
    // The new range replaces what was still open; it is not added to it.
    dp_clear_uncomplete_ranges_list(pipe);
    dp_add_uncomplete_ranges(pipe, range);
    p->is_new_range = 1;
    // What follows depends on where the pipe stands. Logged in and waiting, it starts with CWD. In
    // the middle of a transfer nothing is sent: buffer_full or the reply that ends the transfer
    // finds the new range. Errors from sending go to the failure exit, so SUCCESS means only that
    // the range was accepted.
    if (pipe->state == PIPE_DOWNLOADING && p->control_state == FTP_STATE_LOGGED_IN) {
        ftp_data_pipe_check(p, send_first_cwd(p));
    } else if (p->control_state == FTP_STATE_IDLE || p->control_state == FTP_STATE_TRANSFER_END) {
        // At rest with a live connection the login, directory and size still hold, so a new PASV
        // is enough. Without one, or when ABOR is not supported, the pipe connects again.
        if (p->control_sock >= 0 && p->is_control_open && pipe->is_repositionable)
            ftp_data_pipe_check(p, send_command(p, FTP_CMD_PASV));
        else if (pipe->state == PIPE_DOWNLOADING || p->control_sock >= 0)
            ftp_pipe_close_connection(p, FTP_AFTER_CLOSE::REOPEN);
    }
    return SUCCESS;
}

// Brings head.speed up to the present moment and raises max_speed if needed. ftp_pipe_get_buffer
// calls it too, to choose its waiting time.
int32_t ftp_pipe_get_speed(DATA_PIPE *pipe)
{
    if (pipe == nullptr || pipe->type != FTP_PIPE)
        return FTP_PIPE_ERR_NOT_FTP_PIPE;
    struct FTP_PIPE *p = ftp_of(pipe);
    uint32_t speed = 0;
    calculate_speed_at(&p->speed_calculator, &speed, asyn_frame_now_ms());
    pipe->speed = speed;
    pipe->max_speed = std::max(pipe->max_speed, speed);
    return SUCCESS;
}

int32_t ftp_pipe_close(DATA_PIPE *pipe)
{
    if (pipe == nullptr || pipe->type != FTP_PIPE)
        return FTP_PIPE_ERR_NOT_FTP_PIPE;
    struct FTP_PIPE *p = ftp_of(pipe);
    if (p->is_close_requested)
        return FTP_PIPE_ERR_OPEN_CLOSE_REFUSED;
    PipeScope scope(p);
    // Set first, because the callbacks and close functions look at this flag to drop other work
    // and lead back into the close.
    p->is_close_requested = 1;
    p->is_new_range = 0;
    dp_set_pipe_interface(pipe, nullptr);
    // With no timer or socket operation left, this finishes the close at once and the record may
    // be freed when the scope ends. Otherwise the callbacks finish it later. In both cases the
    // caller must not use the pipe after this returns.
    ftp_data_pipe_continue_close(p);
    return SUCCESS;
}
