/*
 * Keeps the state of one member login and ties the engine's posted operations to the login
 * protocol. A login handler checks the state, builds a request and starts the protocol, which
 * later reports through on_login_done, on_avatar_done or on_kicked; these move the state and call
 * the application's callback. A repeating timer sends pings while the member is logged in.
 * Everything works on the single g_member without a lock, so it must stay on the task-manager
 * thread, and init_member_module must run before the first login.
 */
#include "egm/member/member.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/common/errcode.h"
#include "common/interface/device_info.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_common/em_errcode.h"
#include "egm/member/member_protocal.h"
#include "egm/scheduler/em_scheduler.h"

namespace {

constexpr uint32_t PING_INTERVAL_MS = 300000;
constexpr uint32_t NAME_KEPT = MEMBER_NAME_SIZE - 1;
constexpr uint32_t PASSWORD_KEPT = 64;
constexpr uint32_t SESSION_KEPT = 255;

// Own copy of the credentials, apart from the protocol's reply: member_protocal_logout clears that
// reply before it builds its command, so a pointer into the reply would send a blanked session id.
struct member_ping_record {
    // 0 means that no timer runs; stop_ping_timer relies on it.
    int32_t timer_id = 0;
    uint64_t user_id = 0;
    char session_id[256] = {};
    uint32_t session_id_len = 0;
};

// The member layer: state, record, callback and ping.
struct MemberLayer {
    uint32_t state = MEMBER_STATE_NONE;
    t_egm_member_cb callback = nullptr;
    member_login_request request{};
    member_ping_record ping{};
    tagEGM_MEMBER_INFO info{};
    // The avatar came while the login was still running: event 2 follows
    // event 0, so that the caller reads a complete record.
    bool avatar_pending = false;
};

MemberLayer g_member;

// Copies at most size - 1 bytes and terminates: with size 64, a text of 64 bytes keeps 63. The cut
// is by bytes, not characters, and size must not be 0.
void member_copy_text(char *field, uint32_t size, const char *text, uint32_t len)
{
    const uint32_t n = len < size ? len : size - 1;
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// Clears the id after cancelling, so a second call does nothing and a notice still under way for
// the old timer no longer matches in member_hand_timeout.
void stop_ping_timer()
{
    if (g_member.ping.timer_id != 0) {
        em_cancel_timer(g_member.ping.timer_id);
        g_member.ping.timer_id = 0;
    }
}

// The member record from the protocol's reply.
void fill_info()
{
    const member_login_reply &r = *member_protocal_reply();
    tagEGM_MEMBER_INFO &info = g_member.info;
    // Start from zeros, so that nothing of an earlier member stays in fields that are not set
    // below.
    info = tagEGM_MEMBER_INFO{};
    info.is_vip = r.is_vip;
    info.is_year_vip = r.is_year;
    info.is_platinum_vip = r.is_platinum;
    info.user_id = r.user_id;
    // The reply's kind 1 (a name) becomes 0 in the record; any other kind becomes 1 and shows the
    // account number as decimal text.
    if (r.name_kind == 1) {
        info.name_kind = 0;
        member_copy_text(info.account_name, sizeof info.account_name, r.account_name, r.account_name_len);
    } else {
        info.name_kind = 1;
        std::snprintf(info.account_name, sizeof info.account_name, "%llu",
                      static_cast<unsigned long long>(r.account_number));
    }
    member_copy_text(info.nickname, sizeof info.nickname, r.nickname, r.nickname_len);
    std::snprintf(info.rank_title, sizeof info.rank_title, "%s", member_rank_title(r.level));
    info.level = r.level;
    info.vip_level = r.vip_level;
    member_copy_text(info.vip_expire, sizeof info.vip_expire, r.vip_expire, r.vip_expire_len);
    info.growth = r.growth;
    // The threshold that ends the current level: level 0 gives 200, level 1 gives 500.
    info.next_level_growth = get_member_account(r.level);
    info.user_info_value = r.user_info_value;
    info.days_to_next_level = get_update_days(r.growth, r.vip_level);
    std::snprintf(info.avatar_path, sizeof info.avatar_path, "%s", member_protocal_avatar_path());
    // The protocol refuses a session id or jump key that does not fit these record fields, so the
    // copies are whole and the lengths match them.
    member_copy_text(info.session_id, sizeof info.session_id, r.session_id, r.session_id_len);
    info.session_id_len = r.session_id_len;
    member_copy_text(info.jump_key, sizeof info.jump_key, r.jump_key, r.jump_key_len);
    info.jump_key_len = r.jump_key_len;
    info.paid_movie_type = r.paid_movie_type;
}

int32_t member_hand_timeout(const MSG_INFO *, int32_t errcode, int16_t, uint32_t, int32_t msgid)
{
    if (msgid != g_member.ping.timer_id)
        return 0;
    // A kick changes the state but leaves the timer running; its next notice ends here and cancels
    // it.
    if (g_member.state != MEMBER_STATE_LOGGED_IN) {
        stop_ping_timer();
        return 0;
    }
    if (errcode == MSG_RESULT_TIMEOUT)
        member_protocal_ping(g_member.ping.user_id, g_member.ping.session_id, g_member.ping.session_id_len);
    return 0;
}

void on_login_done(int32_t code)
{
    // A result counts only while a login is awaited, so the state cannot be moved by a report that
    // comes at another time.
    if (g_member.state != MEMBER_STATE_LOGGING_IN || g_member.callback == nullptr)
        return;
    if (code != 0) {
        g_member.avatar_pending = false;
        g_member.state = MEMBER_STATE_FAILED;
        g_member.callback(EGM_MEMBER_EVENT_LOGIN_FAILED, code);
        return;
    }
    // Record and state are complete before the callback runs, so event 0 already finds them valid.
    fill_info();
    g_member.state = MEMBER_STATE_LOGGED_IN;
    const member_login_reply &r = *member_protocal_reply();
    g_member.ping.user_id = r.user_id;
    member_copy_text(g_member.ping.session_id, sizeof g_member.ping.session_id, r.session_id, r.session_id_len);
    g_member.ping.session_id_len = r.session_id_len;
    g_member.callback(EGM_MEMBER_EVENT_LOGIN_OK, 0);
    // A timer of a session that was kicked may still run. Its id is about to be overwritten, after
    // which it could not be cancelled any more.
    stop_ping_timer();
    em_start_timer(member_hand_timeout, MSG_NOTICE_FOREVER, PING_INTERVAL_MS, 0, nullptr, &g_member.ping.timer_id);
    // The state is looked at again because the callback ran in between. The flag is cleared first,
    // so event 2 is sent once.
    if (g_member.avatar_pending && g_member.state == MEMBER_STATE_LOGGED_IN) {
        g_member.avatar_pending = false;
        g_member.callback(EGM_MEMBER_EVENT_AVATAR_READY, 0);
    }
}

void on_avatar_done()
{
    if (g_member.state == MEMBER_STATE_LOGGING_IN) {
        g_member.avatar_pending = true;
        return;
    }
    if (g_member.state != MEMBER_STATE_LOGGED_IN)
        return;
    // fill_info copied the path as it was when the login ended; an avatar that arrives later has
    // to be written into the record here.
    std::snprintf(g_member.info.avatar_path, sizeof g_member.info.avatar_path, "%s", member_protocal_avatar_path());
    if (g_member.callback != nullptr)
        g_member.callback(EGM_MEMBER_EVENT_AVATAR_READY, 0);
}

// member_handle_error: a ping answer ended the session.
void on_kicked(uint8_t kick)
{
    if (g_member.state != MEMBER_STATE_LOGGED_IN)
        return;
    // FAILED lets may_login accept a new login at once.
    g_member.state = MEMBER_STATE_FAILED;
    if (g_member.callback == nullptr)
        return;
    if (kick == 1)
        g_member.callback(EGM_MEMBER_EVENT_KICKED, EGM_MEMBER_ERR_KICKED);
    else
        g_member.callback(EGM_MEMBER_EVENT_SESSION_TIMEOUT, EGM_MEMBER_ERR_SESSION_TIMEOUT);
}

// Refuses a login while one is running or a member is logged in; the latter must log out first.
bool may_login() { return g_member.state == MEMBER_STATE_NONE || g_member.state == MEMBER_STATE_LOGGED_OUT ||
                          g_member.state == MEMBER_STATE_FAILED; }

// Fills the parts of the login request common to both kinds and starts it.
int32_t start_login(member_login_request &request)
{
    request.client_type = MEMBER_CLIENT_TYPE;
    char peerid[MEMBER_PEERID_SIZE + 1] = {};
    // The buffer has one byte more than the id; the request takes exactly MEMBER_PEERID_SIZE
    // bytes, without a terminator.
    get_peerid(peerid, MEMBER_PEERID_SIZE);
    std::memcpy(request.peerid, peerid, MEMBER_PEERID_SIZE);
    request.peerid_len = MEMBER_PEERID_SIZE;
    g_member.request = request;
    g_member.avatar_pending = false;
    // The state changes only after the protocol accepted the request. A refused start keeps the
    // earlier state, so the caller gets the error as the operation's answer, without a callback,
    // and can try again.
    const int32_t rc = member_protocal_login(&g_member.request);
    if (rc == SUCCESS)
        g_member.state = MEMBER_STATE_LOGGING_IN;
    return rc;
}


}  // namespace

int32_t init_member_module()
{
    g_member = MemberLayer{};
    // The protocol copies the hooks; they are the only way its results get back to this layer.
    static const MEMBER_PROTOCOL_HOOKS hooks{on_login_done, on_avatar_done, on_kicked};
    const int32_t rc = member_protocal_init(em_get_system_path(), &hooks);
    if (rc != SUCCESS)
        uninit_member_module();
    return rc;
}

int32_t uninit_member_module()
{
    stop_ping_timer();
    // Timer and callback go first, so nothing reaches the application once the protocol is shut
    // down.
    g_member.callback = nullptr;
    member_protocal_uninit();
    return SUCCESS;
}

uint32_t member_get_state() { return g_member.state; }

// The function pointer travels as a plain data pointer in the posted parameters and is cast back
// here. A null pointer takes the callback away.
int32_t member_set_callback(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    g_member.callback = reinterpret_cast<t_egm_member_cb>(const_cast<void *>(para->arg[0].cptr));
    return em_post_para_answer(arg, SUCCESS);
}

// The answer tells only whether the login was started; its outcome comes later through the
// callback.
int32_t member_login(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    const auto *name = static_cast<const char *>(para->arg[0].cptr);
    const auto *password = static_cast<const char *>(para->arg[1].cptr);
    const bool hashed = para->arg[2].i64 != 0;
    if (name == nullptr || password == nullptr)
        return em_post_para_answer(arg, EGM_ERR_INVALID_ARGUMENT);
    if (!may_login())
        return em_post_para_answer(arg, EGM_MEMBER_ERR_STATE);
    member_login_request request{};
    request.kind = MEMBER_LOGIN_BY_PASSWORD;
    // Names are cut to 63 bytes without a message.
    request.name_len = static_cast<uint32_t>(strnlen(name, NAME_KEPT));
    std::memcpy(request.name, name, request.name_len);
    char hash[MEMBER_MD5_TEXT] = {};
    if (!hashed) {
        encode_password_by_md5(password, static_cast<uint32_t>(std::strlen(password)), hash);
        // From here on password points into the local hash, so the copy into the request must be
        // made before this function returns.
        password = hash;
    }
    request.password_len = static_cast<uint32_t>(strnlen(password, PASSWORD_KEPT));
    std::memcpy(request.password, password, request.password_len);
    return em_post_para_answer(arg, start_login(request));
}

int32_t member_login_sessionid(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    const auto *session = static_cast<const char *>(para->arg[0].cptr);
    if (session == nullptr)
        return em_post_para_answer(arg, EGM_ERR_INVALID_ARGUMENT);
    if (!may_login())
        return em_post_para_answer(arg, EGM_MEMBER_ERR_STATE);
    member_login_request request{};
    request.kind = MEMBER_LOGIN_BY_SESSION;
    // Takes up to 255 bytes of the given id; the server's reply later supplies the id that pings
    // and logout use.
    request.session_id_len = static_cast<uint32_t>(strnlen(session, SESSION_KEPT));
    std::memcpy(request.session_id, session, request.session_id_len);
    request.user_id = para->arg[1].u64;
    request.session_word = 0;
    request.last_byte = 0;
    return em_post_para_answer(arg, start_login(request));
}

int32_t member_logout(void *arg)
{
    if (g_member.state != MEMBER_STATE_LOGGED_IN)
        return em_post_para_answer(arg, EGM_MEMBER_ERR_STATE);
    // The command goes out with the ping record's credentials; its answer is not awaited, so the
    // member counts as logged out right away.
    member_protocal_logout(g_member.ping.user_id, g_member.ping.session_id, g_member.ping.session_id_len);
    g_member.state = MEMBER_STATE_LOGGED_OUT;
    g_member.info = tagEGM_MEMBER_INFO{};
    g_member.avatar_pending = false;
    stop_ping_timer();
    return em_post_para_answer(arg, SUCCESS);
}

int32_t member_get_info(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    auto *out = static_cast<tagEGM_MEMBER_INFO *>(para->arg[0].ptr);
    if (out == nullptr)
        return em_post_para_answer(arg, EGM_ERR_INVALID_ARGUMENT);
    // The record is handed out only while logged in; before that it may be empty or belong to an
    // ended session.
    if (g_member.state != MEMBER_STATE_LOGGED_IN)
        return em_post_para_answer(arg, EGM_MEMBER_ERR_STATE);
    *out = g_member.info;
    return em_post_para_answer(arg, SUCCESS);
}
