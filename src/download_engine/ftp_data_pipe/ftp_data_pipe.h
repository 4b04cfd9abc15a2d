// The FTP pipe: one FTP control connection, plus one passive data connection
// at a time, to the server of an FTP_RESOURCE. The connect manager creates,
// opens and closes it; the dispatcher gives it ranges of data units through
// ftp_pipe_change_ranges; the data goes to the owner through the pipe
// interface.
//
// The pipe logs in (USER/PASS, anonymous when the address has no user), asks
// for the server's features, changes to the file's directory, learns the
// file size (SIZE), and fetches each range with PASV, REST and RETR. While the
// ranges follow each other it goes on reading the same transfer; when the next
// range starts elsewhere it stops the transfer (ABOR, or QUIT when the server
// cannot abort) and starts a new one.
//
// Engine thread only; every socket operation goes through the socket proxy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/common/range.h"
#include "common/common/speed_calculator.h"
#include "common/common/url.h"
#include "download_engine/connect_manager/data_pipe.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/ftp_data_pipe/ftp_reply.h"

// ---- Error codes (block 10240) ----

constexpr int32_t FTP_PIPE_ERR_REPLY_BUFFER_FULL = 10241;   // reply buffer full without a usable reply
constexpr int32_t FTP_PIPE_ERR_PIPE_EXISTS = 10242;         // the out pipe is already set
constexpr int32_t FTP_PIPE_ERR_NOT_FTP_PIPE = 10243;        // not an FTP pipe
constexpr int32_t FTP_PIPE_ERR_NO_DATA_MANAGER = 10244;
constexpr int32_t FTP_PIPE_ERR_NOT_FTP_RESOURCE = 10245;    // resource of another kind
constexpr int32_t FTP_PIPE_ERR_NO_HOST = 10246;             // no host; another kind on destroy
constexpr int32_t FTP_PIPE_ERR_BAD_ADDRESS = 10247;         // unusable address
constexpr int32_t FTP_PIPE_ERR_CLOSING = 10248;
constexpr int32_t FTP_PIPE_ERR_WRONG_STATE = 10249;
constexpr int32_t FTP_PIPE_ERR_OPEN_CLOSE_REFUSED = 10250;
constexpr int32_t FTP_PIPE_ERR_NO_RANGE = 10251;
constexpr int32_t FTP_PIPE_ERR_NOTHING_LEFT = 10252;
constexpr int32_t FTP_PIPE_ERR_BUFFER_WAIT_PENDING = 10253;
constexpr int32_t FTP_PIPE_ERR_CWD_REFUSED = 10255;
constexpr int32_t FTP_PIPE_ERR_NO_REST = 10256;             // no REST and the range does not start at unit 0
constexpr int32_t FTP_PIPE_ERR_SERVER_CLOSED = 10258;
constexpr int32_t FTP_PIPE_ERR_UNEXPECTED_TIMER = 10259;
constexpr int32_t FTP_PIPE_ERR_RETR_REFUSED = 10260;
constexpr int32_t FTP_PIPE_ERR_LOGIN_REFUSED = 10261;
constexpr int32_t FTP_PIPE_ERR_RANGE_BEYOND_FILE = 10262;
constexpr int32_t FTP_PIPE_ERR_NO_FILE_NAME = 10263;
constexpr int32_t FTP_PIPE_ERR_UNEXPECTED_COMMAND = 10264;
constexpr int32_t FTP_PIPE_ERR_UNEXPECTED_REPLY = 10265;
constexpr int32_t FTP_PIPE_ERR_SIZE_NOT_NUMBER = 10267;
constexpr int32_t FTP_PIPE_ERR_BAD_PASV = 10268;
constexpr int32_t FTP_PIPE_ERR_PASV_TOO_LONG = 10269;
constexpr int32_t FTP_PIPE_ERR_BAD_FILE_SIZE = 10271;       // abandons the resource
constexpr int32_t FTP_PIPE_ERR_NO_RANGE_SUPPORT = 10273;
// A command argument (user, password, directory or file name, in the
// encoding variant in use) holds a line break: it is never sent.
constexpr int32_t FTP_PIPE_ERR_BAD_ARGUMENT = 10274;

// ---- States ----

constexpr int32_t FTP_STATE_FAILED = -1;
constexpr int32_t FTP_STATE_IDLE = 0;
constexpr int32_t FTP_STATE_CONNECTING = 2;
constexpr int32_t FTP_STATE_LOGGED_IN = 3;
constexpr int32_t FTP_STATE_SENDING = 4;
constexpr int32_t FTP_STATE_WAIT_REPLY = 5;
constexpr int32_t FTP_STATE_NEW_TRANSFER = 6;
constexpr int32_t FTP_STATE_TRANSFER = 7;
constexpr int32_t FTP_STATE_TRANSFER_END = 8;
constexpr int32_t FTP_STATE_CLOSING = 9;

// Data connection states.
constexpr int32_t FTP_DATA_FAILED = -1;
constexpr int32_t FTP_DATA_NONE = 0;
constexpr int32_t FTP_DATA_CONNECTING = 2;
constexpr int32_t FTP_DATA_RECEIVING = 5;
constexpr int32_t FTP_DATA_ENDING_NEW_TRANSFER = 6;
constexpr int32_t FTP_DATA_ENDING = 8;
constexpr int32_t FTP_DATA_CLOSING = 9;

// The password sent for an anonymous login.
constexpr const char *FTP_ANONYMOUS_USER = "anonymous";
constexpr const char *FTP_ANONYMOUS_PASSWORD = "guest@example.com";

// File size of a resource after a transfer was set up without a known size.
constexpr uint64_t FTP_FILE_SIZE_UNKNOWN = 0xFFFFFFFFFFFFFFFFull;

constexpr uint32_t FTP_FILE_SIZE_RETRY_MS = 1000;
constexpr uint32_t FTP_COMMAND_BUFFER_MIN = 64;

struct FTP_RESOURCE {
    RESOURCE head;
    URL_OBJECT url;                // the parsed ftp address
    uint64_t file_size;            // 0 unknown; FTP_FILE_SIZE_UNKNOWN after a transfer without a size
    uint32_t is_origin;            // the task's own address (level 255)
    uint32_t is_file_size_known;   // the server stated the size
    uint32_t is_dir_rewritten;     // the directory was replaced once from a CWD refusal
    uint32_t is_support_rest;      // FEAT listed REST, or a REST got 350; cleared by 502 to REST
};

// What follows the closing of a socket that had operations pending.
// What follows once a connection has been closed. STOP_SENDING: ABOR (or
// QUIT) after the data connection of an unfinished transfer was dropped.
enum class FTP_AFTER_CLOSE : int32_t { NONE, PASV, REOPEN, TRANSFER_END, WAIT_REPLY, CONTINUE_CLOSE, STOP_SENDING };

struct FTP_PIPE {
    DATA_PIPE head;

    // 1. Replies.
    std::vector<char> reply_buffer;  // FTP_REPLY_BUFFER_SIZE + 2 once connected
    uint32_t reply_buffer_capacity;
    uint32_t reply_length;           // bytes held
    int32_t reply_code;              // code of the last reply handled
    std::string reply_text;          // and its text

    // 2. Data buffer (from the owner).
    char *data_buffer;
    uint32_t data_buffer_length;     // the buffer's size
    uint32_t data_length;            // bytes held in it
    uint32_t data_wanted;            // bytes wanted in it
    uint32_t data_first_unit;        // first unit it stands for

    // 3. Transfer.
    uint64_t expected_length;        // of the current download range
    uint64_t received_length;
    uint64_t transfer_position;      // byte of the file the server's stream stands at

    // 4. Data connection.
    int32_t data_sock;               // -1 none
    int32_t data_state;
    uint32_t is_data_connected;
    char pasv_host[FTP_PASV_HOST_SIZE];  // as the server stated it
    uint16_t pasv_port;
    FTP_AFTER_CLOSE after_data_close;

    // 5. Resource.
    struct FTP_RESOURCE *resource;
    uint64_t total_received;
    uint64_t connection_received;    // bytes received since the control connection was made

    // 6. Control connection.
    int32_t control_sock;            // -1 none
    int32_t last_error;
    FTP_AFTER_CLOSE after_control_close;

    // 7. Timers (-1 none).
    int32_t buffer_wait_timer;
    int32_t file_size_timer;

    // 8. Flags.
    uint32_t is_close_requested;
    uint32_t is_new_range;
    uint32_t is_control_open;
    uint32_t is_waiting_buffer;
    uint32_t is_waiting_set_file_size;
    uint32_t is_try_next_encoding;

    // 9. Commands.
    std::vector<char> command;       // at least FTP_COMMAND_BUFFER_MIN bytes
    uint32_t command_length;
    int32_t last_command;

    // 10. Speed.
    SPEED_CALCULATOR speed_calculator;

    // 11. Units per data buffer ("ftp_data_pipe.receive_ranges_number").
    uint32_t units_per_buffer;

    // 12. Encoding step of the directory or file name in use.
    int32_t encode_step;

    int32_t control_state;
    // Nesting of the pipe's own functions on the stack: the record is freed
    // only when the outermost returns.
    uint32_t call_depth;
    uint32_t is_destroy_pending;
};

// ---- Module ----

int32_t init_ftp_pipe_module();
// Frees every pipe and resource still alive (the engine is stopping).
int32_t uninit_ftp_pipe_module();
// Pipes and resources alive.
uint32_t ftp_pipe_module_pipe_count();
uint32_t ftp_pipe_module_resource_count();

// ---- Resources ----

// 10247 for an address that is missing, empty or 1024 characters or longer,
// does not parse, is not ftp, has a query, lacks a path or a file name, or
// whose user or password holds a line break.
int32_t ftp_resource_create(const char *url, uint32_t url_len, uint32_t is_origin, RESOURCE **resource);
int32_t ftp_resource_destroy(RESOURCE *resource);
uint32_t ftp_resource_is_support_range(const RESOURCE *resource);
// 1 when a file name was written into buffer (size bytes), else 0.
int32_t ftp_resource_get_file_name(RESOURCE *resource, char *buffer, uint32_t size, uint32_t fallback);

// ---- Pipes ----

int32_t ftp_pipe_create(void *data_manager, RESOURCE *resource, DATA_PIPE **pipe);
int32_t ftp_pipe_open(DATA_PIPE *pipe);
int32_t ftp_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range);
// Updates the head's speed (and highest speed) from the pipe's receives.
int32_t ftp_pipe_get_speed(DATA_PIPE *pipe);
// Closes both connections and frees the pipe (at once when nothing is
// pending, else once the cancelled operations have reported). The pipe must
// not be used afterwards. 10250 when a close is already under way.
int32_t ftp_pipe_close(DATA_PIPE *pipe);

// The address (network order) the data connection goes to: the one the PASV
// reply named when it is the control connection's server address, or when
// both are private (10/8, 172.16/12, 192.168/16, 127/8); otherwise the
// control connection's address, so that a server cannot send the pipe to a
// third host. A PASV host that is not a dotted IPv4 address counts as foreign.
uint32_t ftp_pipe_choose_data_address(const char *pasv_host, uint32_t control_address);

// Delay before asking again for a data buffer, from the pipe's speed.
uint32_t ftp_pipe_buffer_wait_ms(uint32_t speed);
// Writes the line of command code, with its "\r\n", into the pipe's command
// buffer (command_length bytes). 10263 when MDTM, SIZE or RETR has no file
// name, 10264 for an unknown code, 10274 for an argument with a line break.
int32_t ftp_pipe_build_command(struct FTP_PIPE *pipe, int32_t code);
