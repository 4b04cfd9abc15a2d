// The member module: logs a member of the service in (by account name and
// password hash, or by user id and session id), fills the member record,
// keeps the session alive with a ping every five minutes and logs out.
// Everything runs on the task-manager thread, the callback too (it must not
// call waiting egm_ operations); encode_password_by_md5 (member_encode.h)
// has no state and runs anywhere.
#pragma once

#include <cstdint>

#include "egm/member/member_encode.h"

// Member states.
constexpr uint32_t MEMBER_STATE_NONE = 0;        // not logged in since start
constexpr uint32_t MEMBER_STATE_LOGGING_IN = 1;
constexpr uint32_t MEMBER_STATE_LOGGED_IN = 2;
constexpr uint32_t MEMBER_STATE_LOGGED_OUT = 3;  // by egm_member_logout
constexpr uint32_t MEMBER_STATE_FAILED = 4;      // the last login failed, or the server ended the session

// Events of the member callback (tag_EGM_MEMBER_EVENT).
enum tag_EGM_MEMBER_EVENT : int32_t {
    EGM_MEMBER_EVENT_LOGIN_OK = 0,       // code 0: the member record is filled
    EGM_MEMBER_EVENT_LOGIN_FAILED = 1,   // code: the failure
    EGM_MEMBER_EVENT_AVATAR_READY = 2,   // code 0: the avatar path is valid
    EGM_MEMBER_EVENT_KICKED = 3,         // code -107: logged in elsewhere
    EGM_MEMBER_EVENT_SESSION_TIMEOUT = 4 // code -108
};

typedef void (*t_egm_member_cb)(int32_t event, int32_t code);

constexpr uint32_t MEMBER_NAME_SIZE = 64;
constexpr uint32_t MEMBER_SESSION_SIZE = 64;
constexpr uint32_t MEMBER_JUMPKEY_SIZE = 512;
constexpr uint32_t MEMBER_AVATAR_PATH_SIZE = 256;

// The logged-in member, copied out by egm_member_get_info.
struct tagEGM_MEMBER_INFO {
    uint32_t is_vip;
    uint32_t is_year_vip;
    uint32_t is_platinum_vip;
    uint64_t user_id;
    uint32_t name_kind;  // 0: account_name holds the account name; 1: the account number in decimal
    char account_name[MEMBER_NAME_SIZE];
    char nickname[MEMBER_NAME_SIZE];
    char rank_title[16];  // UTF-8 title of the member level
    uint16_t level;
    uint16_t vip_level;
    char vip_expire[32];
    uint32_t growth;
    uint32_t next_level_growth;
    uint32_t user_info_value;
    uint32_t days_to_next_level;
    char avatar_path[MEMBER_AVATAR_PATH_SIZE];
    char reserved[768];
    char session_id[MEMBER_SESSION_SIZE];
    uint32_t session_id_len;
    char jump_key[MEMBER_JUMPKEY_SIZE];
    uint32_t jump_key_len;
    uint32_t paid_movie_type;  // 0 when the paid-movie query failed
};

// ---- Module steps (task manager's start and stop) ---------------------------------
int32_t init_member_module();
int32_t uninit_member_module();

// ---- Handlers of the egm_member_ operations (an EM_POST_PARA each) -----------------
int32_t member_set_callback(void *para);     // callback
int32_t member_login(void *para);            // name, password, already-hashed flag
int32_t member_login_sessionid(void *para);  // session id, user id
int32_t member_logout(void *para);
int32_t member_get_info(void *para);         // out record

// ---- On the task-manager thread (tests) --------------------------------------------
uint32_t member_get_state();
