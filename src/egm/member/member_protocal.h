// The member protocol: binary little-endian commands posted as HTTP bodies
// to "http://host:port" (no path), the portal's server lists, and the
// follow-up queries of a login (user info, VIP text, paid-movie JSON,
// avatar picture). One protocol context on the task-manager thread.
//
// A command is an 18-byte head (u32 protocol version 100, u32 sequence
// number counting from 1, u32 length of the bytes after that field, u32 0,
// u16 0), a u16 command id and its body; a text is a u32 length and its
// bytes. A reply repeats the head and the id, then a result byte (not in
// the server-list reply) and its body; a read past the received bytes
// fails with 1424.
#pragma once

#include <cstdint>

#include "egm/member/member.h"

constexpr uint32_t MEMBER_PROTOCOL_VERSION = 100;
constexpr uint32_t MEMBER_HEAD_SIZE = 18;
constexpr uint32_t MEMBER_CMD_BUFFER = 16384;
constexpr uint32_t MEMBER_TIMEOUT_S = 30;
constexpr uint32_t MEMBER_SERVER_SLOTS = 17;  // the configured server and 16 from the portal
constexpr uint32_t MEMBER_CLIENT_TYPE = 9;
constexpr uint32_t MEMBER_PEERID_SIZE = 16;

// Command ids.
constexpr uint16_t MEMBER_CMD_LOGIN = 1;
constexpr uint16_t MEMBER_CMD_LOGIN_SESSION = 49;
constexpr uint16_t MEMBER_CMD_USER_INFO = 3;
constexpr uint16_t MEMBER_CMD_SERVER_LIST = 23;
constexpr uint16_t MEMBER_CMD_PING = 17;
constexpr uint16_t MEMBER_CMD_LOGOUT = 9;

// Login kinds.
constexpr uint32_t MEMBER_LOGIN_BY_PASSWORD = 0;
constexpr uint32_t MEMBER_LOGIN_BY_SESSION = 3;

// Services of a server-list query.
constexpr uint32_t MEMBER_SERVICE_LOGIN = 3;
constexpr uint32_t MEMBER_SERVICE_VIP = 4;

// Protocol states.
constexpr uint32_t MEMBER_PROTO_IDLE = 0;
constexpr uint32_t MEMBER_PROTO_LOGGING_IN = 1;
constexpr uint32_t MEMBER_PROTO_LOGGED_IN = 2;
constexpr uint32_t MEMBER_PROTO_PINGING = 3;

struct member_login_request {
    char name[MEMBER_NAME_SIZE];  // at most 63 bytes kept
    uint32_t name_len;
    uint32_t kind;         // MEMBER_LOGIN_BY_*
    uint32_t client_type;  // 9
    char password[64];     // the password hash, at most 64 bytes
    uint32_t password_len;
    char peerid[MEMBER_PEERID_SIZE];
    uint32_t peerid_len;
    char session_id[256];  // at most 255 bytes kept
    uint32_t session_id_len;
    uint16_t session_word;  // sent with the session login: 0
    uint64_t user_id;
    uint8_t last_byte;  // sent last in the session login: 0
};

struct member_login_reply {
    uint64_t user_id;
    char account_name[MEMBER_NAME_SIZE];
    uint32_t account_name_len;
    uint64_t account_number;
    uint8_t name_kind;  // 1: the account name is set
    char session_id[256];
    uint32_t session_id_len;
    char jump_key[MEMBER_JUMPKEY_SIZE];
    uint32_t jump_key_len;
    char avatar_url[128];
    uint32_t avatar_url_len;
    char nickname[MEMBER_NAME_SIZE];
    uint32_t nickname_len;
    uint32_t growth;
    uint8_t level;
    uint32_t user_info_value;
    // The rest of the user-info reply: read and kept, not used.
    uint8_t info_byte1;
    char info_text[3][32];
    uint32_t info_text_len[3];
    uint8_t info_byte2;
    uint8_t info_byte3;
    uint32_t info_word1;
    uint32_t info_word2;
    char info_text4[64];
    uint32_t info_text4_len;
    // The VIP answer.
    uint8_t is_vip;
    uint8_t is_year;
    uint32_t is_platinum;
    uint32_t uservas;
    uint16_t vip_level;
    uint32_t grow;
    uint32_t payid;
    char payname[64];
    uint32_t payname_len;
    char vip_expire[32];
    uint32_t vip_expire_len;
    uint8_t autodeduct;
    uint8_t remind;
    uint32_t daily;
    // The paid-movie answer.
    uint32_t paid_movie_type;
    char paid_movie_expire[32];
    // The avatar once downloaded.
    char avatar_folder[512];
    uint32_t avatar_folder_len;
    char avatar_file[64];
    uint32_t avatar_file_len;
};

// One server of a list: IPv4 address in network order (0: the configured
// host by name) and port.
struct member_server {
    uint32_t ip;
    uint16_t port;
};

// ---- Commands ------------------------------------------------------------------------

// Everything a command may carry; each command takes its own fields.
struct MEMBER_CMD_ARGS {
    const member_login_request *request;  // 1 and 49
    const char *version;
    const char *rsa_text;     // 1: 64 characters
    const char *double_hash;  // 1: 32 characters
    uint64_t user_id;         // 3, 17, 9
    const char *session_id;   // 3, 17, 9
    uint32_t session_id_len;
    const char *host;         // 23
    uint32_t list_ip;         // 23: entry 0's address (network order)
    uint16_t list_port;       // 23: entry 0's port
    uint32_t service;         // 23
};

// Writes command `cmd` with sequence number `seq` into buffer; 0 and its
// length, or 1424 when it does not fit, 1624 for a missing field.
int32_t member_build_command(uint16_t cmd, uint32_t seq, const MEMBER_CMD_ARGS *args, char *buffer, uint32_t size,
                             uint32_t *length);

// ---- Replies -------------------------------------------------------------------------

// Reads head, command id and result byte; *body and *left then point after
// them. 1424 when the reply is shorter.
int32_t member_read_reply_head(const char *data, uint32_t len, uint8_t *result, const char **body, int32_t *left);
// The body of a reply to 1 or 49. Texts of the member record's size or more
// (session id, jump key) fail with 1424; the account name is cut at a UTF-8
// character boundary; an avatar address that does not fit is left out.
int32_t member_read_login_body(const char *body, int32_t left, member_login_reply *reply);
// The body of a reply to 3; texts cut at a UTF-8 character boundary.
int32_t member_read_user_info_body(const char *body, int32_t left, member_login_reply *reply);
// The reply to 23 (no result byte): at most 16 servers; *count the number read.
int32_t member_read_server_list(const char *data, uint32_t len, member_server *servers, uint32_t *count);
// The body of a reply to 17: the kick byte.
int32_t member_read_ping_body(const char *body, int32_t left, uint64_t *user_id, uint8_t *kick);

// The VIP answer: "key=value" pairs joined by "&". Returns the non-zero
// "ret" when the answer has one (nothing stored then), else stores the
// values in the reply and returns 0.
int32_t member_read_vip_answer(const char *text, uint32_t len, member_login_reply *reply);
// The paid-movie JSON answer: the membership type (0 for any other answer)
// and, when that is not 0, the expiry date.
void member_read_paid_movie(const char *text, uint32_t len, member_login_reply *reply);

// ---- Rank tables ---------------------------------------------------------------------
const char *member_rank_title(uint32_t level);
uint32_t get_member_account(uint32_t level);  // growth of the next level
uint32_t get_update_days(uint32_t growth, uint32_t vip_level);

// ---- The protocol context (task-manager thread) --------------------------------------

// Completion of a login (0, or the failure) and of the avatar download.
typedef void (*MEMBER_LOGIN_DONE)(int32_t code);
typedef void (*MEMBER_AVATAR_DONE)();
// Kick of a ping answer (1 or 2).
typedef void (*MEMBER_KICKED)(uint8_t kick);

struct MEMBER_PROTOCOL_HOOKS {
    MEMBER_LOGIN_DONE login_done;
    MEMBER_AVATAR_DONE avatar_done;
    MEMBER_KICKED kicked;
};

int32_t member_protocal_init(const char *system_folder, const MEMBER_PROTOCOL_HOOKS *hooks);
void member_protocal_uninit();
// Starts a login with the request; 0 once the first command is sent.
int32_t member_protocal_login(const member_login_request *request);
// Sends a ping of the user and session.
int32_t member_protocal_ping(uint64_t user_id, const char *session_id, uint32_t session_id_len);
// Forgets the reply and sends the logout command (its failure is not reported).
void member_protocal_logout(uint64_t user_id, const char *session_id, uint32_t session_id_len);
const member_login_reply *member_protocal_reply();
// The avatar path (folder and file name) once downloaded, else "".
const char *member_protocal_avatar_path();
uint32_t member_protocal_state();
