/*
 * Runs the member protocol over small HTTP requests: it builds binary commands, sends them and
 * reads the replies. A login is a chain of completions, from login command to user info, VIP query
 * and paid-movie query, and ends in the login_done hook; the avatar is fetched alongside. Failed
 * servers lead to the next one in a list that the portal supplies. All steps share g_ctx, whose
 * state and generation decide whether an answer still counts. member_protocal_init must come
 * first, and the calls must not run at the same time.
 */
#include "egm/member/member_protocal.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/common/byte_cursor.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/url.h"
#include "common/interface/device_info.h"
#include "common/interface/os_fs.h"
#include "egm/em_common/em_errcode.h"
#include "egm/em_common/mini_http_task.h"
#include "egm/settings/em_settings.h"

namespace {

constexpr uint32_t HOST_SIZE = 128;
constexpr uint32_t VERSION_MAX = 15;
// Servers taken from one portal reply; with the configured entry 0 a list needs 17 slots.
constexpr uint32_t LIST_MAX = 16;
// The last slot is filled only by a reply that names 16 servers; then query_server_list asks that
// server instead of the portal.
constexpr uint32_t LIST_PORTAL_SLOT = 16;
constexpr uint32_t RSA_TEXT_LEN = 64;
constexpr uint32_t HASH_TEXT_LEN = 32;
// 63 bytes of a value and its terminator.
constexpr uint32_t VIP_VALUE_SIZE = 64;
constexpr uint8_t RESULT_MAINTENANCE = 6;
constexpr uint8_t RESULT_SERVER_ERROR = 8;
constexpr uint8_t KICK_ELSEWHERE = 1;
constexpr uint8_t KICK_TIMEOUT = 2;
// Up to this VIP level the daily growth rises by 10 a level; above it get_update_days uses a fixed
// rate.
constexpr uint32_t DAILY_RATE_MAX_LEVEL = 6;

// ---- Settings --------------------------------------------------------------------------

// The service's hosts and endpoints are settings; the defaults below are
// placeholders that a deployment replaces.
constexpr const char *KEY_MAIN_HOST = "member.main_server_host";
constexpr const char *KEY_MAIN_PORT = "member.main_server_port";
constexpr const char *KEY_PORTAL_HOST = "member.portal_server_host";
constexpr const char *KEY_PORTAL_PORT = "member.portal_server_port";
constexpr const char *KEY_VIP_MAIN_HOST = "member.vip_main_server_host";
constexpr const char *KEY_VIP_MAIN_PORT = "member.vip_main_server_port";
constexpr const char *KEY_VIP_PORTAL_HOST = "member.vip_portal_server_host";
constexpr const char *KEY_VIP_PORTAL_PORT = "member.vip_portal_server_port";
constexpr const char *KEY_VIP_CACHE = "member.vip_cache_endpoint";
constexpr const char *KEY_VIP_CACHE_PORT = "member.vip_cache_port";
constexpr const char *KEY_SHOP = "member.shop_endpoint";
constexpr const char *KEY_RSA_MODULUS = "member.rsa_modulus";
constexpr const char *KEY_RSA_EXPONENT = "member.rsa_exponent";

constexpr const char *DEFAULT_MAIN_HOST = "login.lumo.example";
constexpr const char *DEFAULT_PORTAL_HOST = "portal.lumo.example";
constexpr const char *DEFAULT_VIP_MAIN_HOST = "vipcache.lumo.example";
constexpr const char *DEFAULT_VIP_CACHE = "http://vipcache.lumo.example";
constexpr const char *DEFAULT_SHOP = "http://shop.lumo.example";
constexpr int32_t DEFAULT_MAIN_PORT = 80;
constexpr int32_t DEFAULT_PORTAL_PORT = 80;
constexpr int32_t DEFAULT_VIP_MAIN_PORT = 8001;
constexpr int32_t DEFAULT_VIP_PORTAL_PORT = 80;
constexpr int32_t DEFAULT_VIP_CACHE_PORT = 8001;
// The login server's public key (its private half stays on the server).
constexpr const char *DEFAULT_RSA_MODULUS = "E0E7F8AF864753413EC7DA60AD1CB3FB";
constexpr const char *DEFAULT_RSA_EXPONENT = "10001";

constexpr const char *SHOP_PATH = "/fufei_gate/getUserMovieInfoById?userid=";
constexpr const char *PING_LINE =
    "\ninterface_ping_resp, state=%u, srv_index=%u, addr=%u:%u, error_code=%u, kick=%u, uid=%llu\n";

// A list of servers: entry 0 is the configured one, 1 to 16 the portal's.
struct ServerList {
    // Counts entry 0 too, so it is 1 at least; entries at or above count are not tried.
    uint32_t count = 1;
    // The entry in use. It stays where a login succeeded, so pings, logout and the next login go
    // to the server that worked.
    uint32_t index = 0;
    member_server entry[MEMBER_SERVER_SLOTS] = {};
};

// Everything the protocol remembers between a request and its answer. member_protocal_init
// replaces the whole object.
struct Ctx {
    // Set last in init and cleared in uninit; without it the entry points refuse to work and
    // stale() drops every answer.
    bool ready = false;
    std::string main_host;
    uint16_t main_port = 0;
    std::string portal_host;
    uint16_t portal_port = 0;
    ServerList login;
    std::string vip_main_host;
    uint16_t vip_main_port = 0;
    std::string vip_portal_host;
    uint16_t vip_portal_port = 0;
    ServerList vip;
    // The reply handlers of login and ping compare it before they act, so it must be set before a
    // command is sent.
    uint32_t state = MEMBER_PROTO_IDLE;
    uint32_t timeout = MEMBER_TIMEOUT_S;
    member_login_request request{};
    member_login_reply reply{};
    std::vector<char> cmd_buf;      // login, user info, portal, ping, logout
    std::vector<char> vip_cmd_buf;  // the VIP portal
    // Raised for each command built, also for one that then fails; the first command after init
    // carries 1.
    uint32_t seq = 0;
    char version[VERSION_MAX + 1] = {};
    std::string system_folder;
    std::string vip_cache;
    uint16_t vip_cache_port = 0;
    std::string shop;
    MEMBER_RSA_KEY key{};
    MEMBER_PROTOCOL_HOOKS hooks{};
    // Requests carry the generation they were sent in: a login or logout
    // starts a new one, so that a late answer of an earlier one is dropped.
    uint32_t generation = 0;
    std::string avatar_path;
};

Ctx g_ctx;

// ---- Settings ------------------------------------------------------------------------------

std::string member_protocol_setting_text(const char *key, const char *fallback, uint32_t max_len)
{
    char buffer[EM_SETTINGS_BUFFER] = {};
    // The fallback is in the buffer before the lookup, so it remains when the lookup writes
    // nothing. The cut to max_len characters applies to both.
    std::snprintf(buffer, sizeof buffer, "%s", fallback);
    em_settings_get_str_item(key, buffer);
    buffer[max_len < sizeof buffer ? max_len : sizeof buffer - 1] = '\0';
    return buffer;
}

// A setting outside 1 to 65535 gives the fallback: 0, -1 and 70000 are all replaced, where a plain
// cast would turn 70000 into 4464.
uint16_t setting_port(const char *key, int32_t fallback)
{
    int32_t value = fallback;
    em_settings_get_int_item(key, &value);
    return value > 0 && value <= 0xFFFF ? static_cast<uint16_t>(value) : static_cast<uint16_t>(fallback);
}

// ---- Writing commands ----------------------------------------------------------------------

uint32_t text_len(const char *text) { return text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0; }

std::string dotted(uint32_t ip)
{
    char text[16] = {};
    mw_inet_ntoa(ip, text, sizeof text);
    return text;
}

// ---- Reading replies ---------------------------------------------------------------------

// A text (its 32-bit length, then its bytes) as a view into the reply,
// whatever its length; empty after an error.
std::string_view read_text(ByteReader &r)
{
    const uint32_t len = r.text_len();
    const auto *at = reinterpret_cast<const char *>(r.here());
    r.skip(len);
    return r.ok() ? std::string_view(at, len) : std::string_view();
}

// Copies a text into a field of `size` bytes, cut at a UTF-8 character
// boundary so that it fits with its terminator.
uint32_t copy_cut(std::string_view text, char *field, uint32_t size)
{
    // One byte is kept for the terminator: a 70-byte text in a 64-byte field is cut to 63 bytes
    // or, if a character crosses that limit, before that character.
    const uint32_t want = text.size() < size ? static_cast<uint32_t>(text.size()) : size - 1;
    const uint32_t len = mw_get_sub_utf8_str_len(text.data(), want);
    if (len != 0)  // an empty view may hold no address
        std::memcpy(field, text.data(), len);
    // Clears the whole rest of the field, which terminates the text and removes what a longer
    // earlier one left.
    std::memset(field + len, 0, size - len);
    return len;
}

// Copies a text that must fit whole (with its terminator); false when not.
bool member_protocol_copy_whole(std::string_view text, char *field, uint32_t size, uint32_t *len)
{
    // The terminator needs a byte, so 64 bytes do not fit a field of 64. A refusal leaves field
    // and length as they were; a caller that wants them empty must clear them.
    if (text.size() >= size)
        return false;
    if (!text.empty())
        std::memcpy(field, text.data(), text.size());
    std::memset(field + text.size(), 0, size - text.size());
    *len = static_cast<uint32_t>(text.size());
    return true;
}

// ---- Transport ---------------------------------------------------------------------------

struct Send;
// A completion step: the transport result (0 for success), the bytes received and the request they
// belong to. All three are valid only during the call.
typedef void (*Done)(int32_t result, const char *data, uint32_t len, const Send &send);

// One request of the protocol: what the small-request service hands back
// to the completion (the body and the receive buffer stay alive with it).
struct Send {
    Done done = nullptr;
    uint32_t generation = 0;
    std::string url;
    std::vector<char> body;
    std::vector<char> recv;
    std::string folder;  // an avatar download: its folder and file name
    std::string file;
};

void on_send_done(void *user_data, int32_t result, char *, uint32_t received, const t_egm_http_header *, const char *)
{
    // Takes back the ownership that start_send or start_avatar released; the request is freed
    // after its handler returns.
    std::unique_ptr<Send> send(static_cast<Send *>(user_data));
    // The handler is given no more than the buffer holds. An avatar download has no receive
    // buffer, so its length is always 0 here.
    const uint32_t len = received < send->recv.size() ? received : static_cast<uint32_t>(send->recv.size());
    send->done(result, send->recv.data(), len, *send);
}

// Hands a request to the small-request service. The pointers in para lead into the Send object,
// which stays at its heap address until the completion; changing its url, body or recv in the
// meantime would leave them dangling.
int32_t start_send(std::unique_ptr<Send> send, bool post)
{
    EM_MINI_FILE_PARA para{};
    para.url = send->url.c_str();
    para.url_len = static_cast<uint32_t>(send->url.size());
    if (post) {
        para.body = send->body.data();
        para.body_len = static_cast<uint32_t>(send->body.size());
    }
    send->recv.assign(MEMBER_CMD_BUFFER, 0);
    para.recv_buffer = send->recv.data();
    para.recv_size = MEMBER_CMD_BUFFER;
    para.callback = on_send_done;
    para.user_data = send.get();
    para.timeout = g_ctx.timeout;
    const int32_t rc = post ? em_post_mini_file_to_url_impl(&para) : em_get_mini_file_from_url_impl(&para);
    // When the service refuses the request, it is freed on return, so the service must not call
    // the completion for a refused one.
    if (rc == 0)
        send.release();  // the completion owns it now
    return rc;
}

// member_send_cmd_by_host: posts the command to "http://host:port". The
// command is copied: the engine sends the body after connecting, and the
// command buffer may be built again before that.
int32_t send_cmd_by_host(const std::string &host, uint16_t port, const char *cmd, uint32_t len, Done done)
{
    auto send = std::make_unique<Send>();
    send->done = done;
    // Remembers the login this request belongs to; stale() compares it when the answer comes.
    send->generation = g_ctx.generation;
    send->url = "http://" + host + ":" + std::to_string(port);
    send->body.assign(cmd, cmd + len);
    return start_send(std::move(send), true);
}

int32_t send_cmd_by_ip(uint32_t ip, uint16_t port, const char *cmd, uint32_t len, Done done)
{
    return send_cmd_by_host(dotted(ip), port, cmd, len, done);
}

// member_send_cmd_get_buffer: a GET into memory.
int32_t send_get_buffer(const std::string &url, Done done)
{
    auto send = std::make_unique<Send>();
    send->done = done;
    send->generation = g_ctx.generation;
    send->url = url;
    return start_send(std::move(send), false);
}

// The login server of the current index: listed servers by address, the
// configured one by name.
int32_t send_to_login_server(const char *cmd, uint32_t len, Done done)
{
    const member_server &s = g_ctx.login.entry[g_ctx.login.index];
    if (g_ctx.login.index > 0 || s.ip != 0)
        return send_cmd_by_ip(s.ip, s.port, cmd, len, done);
    return send_cmd_by_host(g_ctx.main_host, g_ctx.main_port, cmd, len, done);
}

// True for an answer whose login has been replaced or logged out, or that comes after uninit.
// Handlers must ask this before they touch the reply or call a hook.
bool stale(uint32_t generation) { return !g_ctx.ready || generation != g_ctx.generation; }

// ---- Login ------------------------------------------------------------------------------------

void on_login_reply(int32_t result, const char *data, uint32_t len, const Send &send);
void on_user_info_reply(int32_t result, const char *data, uint32_t len, const Send &send);
void on_server_list(int32_t result, const char *data, uint32_t len, const Send &send);
void on_vip_answer(int32_t result, const char *data, uint32_t len, const Send &send);
void on_vip_server_list(int32_t result, const char *data, uint32_t len, const Send &send);
void on_paid_movie(int32_t result, const char *data, uint32_t len, const Send &send);
void on_avatar(int32_t result, const char *data, uint32_t len, const Send &send);

// Ends a login with an error. The state is idle before the hook runs, and callers return right
// after it, so nothing here acts on the ended login.
void fail_login(int32_t code)
{
    g_ctx.state = MEMBER_PROTO_IDLE;
    if (g_ctx.hooks.login_done != nullptr)
        g_ctx.hooks.login_done(code);
}

void complete_login()
{
    g_ctx.state = MEMBER_PROTO_LOGGED_IN;
    if (g_ctx.hooks.login_done != nullptr)
        g_ctx.hooks.login_done(0);
}

// Every command is built through here, so the sequence number rises by one each time. The buffer's
// size is the limit; after uninit it is 0.
int32_t build(uint16_t cmd, const MEMBER_CMD_ARGS &args, std::vector<char> &buffer, uint32_t *len)
{
    return member_build_command(cmd, ++g_ctx.seq, &args, buffer.data(), static_cast<uint32_t>(buffer.size()), len);
}

// member_protocal_impl_login: the login command to the current server.
int32_t impl_login()
{
    if (g_ctx.login.index >= g_ctx.login.count)
        return EGM_MEMBER_ERR_NO_SERVER;
    // Set before sending, because on_login_reply drops an answer that arrives in any other state.
    g_ctx.state = MEMBER_PROTO_LOGGING_IN;
    MEMBER_CMD_ARGS args{};
    args.request = &g_ctx.request;
    args.version = g_ctx.version;
    char hash[MEMBER_MD5_TEXT] = {};
    char rsa[MEMBER_RSA_TEXT] = {};
    uint16_t cmd = MEMBER_CMD_LOGIN_SESSION;
    int32_t rc = 0;
    if (g_ctx.request.kind != MEMBER_LOGIN_BY_SESSION) {
        cmd = MEMBER_CMD_LOGIN;
        // The request's password is already a hash text (member_login sees to that), so this is
        // the hash of the hash.
        member_double_md5(hash, g_ctx.request.password, g_ctx.request.password_len);
        rc = member_rsa(rsa, hash, &g_ctx.key);
        args.double_hash = hash;
        args.rsa_text = rsa;
    }
    uint32_t len = 0;
    if (rc == 0)
        rc = build(cmd, args, g_ctx.cmd_buf, &len);
    if (rc == 0 && send_to_login_server(g_ctx.cmd_buf.data(), len, on_login_reply) != 0)
        rc = EGM_MEMBER_ERR_SEND;
    // An error only resets the state and is returned. The hook is left to the caller:
    // member_protocal_login passes the code back, the reply handlers call fail_login.
    if (rc != 0)
        g_ctx.state = MEMBER_PROTO_IDLE;
    return rc;
}

// Command 23 for a list (service 3: login servers, 4: VIP servers), sent to
// the list's entry 16 by address when it holds one, else to the portal.
int32_t query_server_list(uint32_t service)
{
    const bool vip = service == MEMBER_SERVICE_VIP;
    // Both lists run through the same code; the service number picks the list, buffer, host names
    // and reply handler that belong together.
    const ServerList &list = vip ? g_ctx.vip : g_ctx.login;
    std::vector<char> &buffer = vip ? g_ctx.vip_cmd_buf : g_ctx.cmd_buf;
    const std::string &host = vip ? g_ctx.vip_main_host : g_ctx.main_host;
    MEMBER_CMD_ARGS args{};
    args.version = g_ctx.version;
    args.host = host.c_str();
    args.list_ip = list.entry[0].ip;
    args.list_port = list.entry[0].port;
    args.service = service;
    uint32_t len = 0;
    int32_t rc = build(MEMBER_CMD_SERVER_LIST, args, buffer, &len);
    if (rc != 0)
        return rc;
    const Done done = vip ? on_vip_server_list : on_server_list;
    const member_server &portal = list.entry[LIST_PORTAL_SLOT];
    if (portal.ip != 0)
        return send_cmd_by_ip(portal.ip, portal.port, buffer.data(), len, done);
    return vip ? send_cmd_by_host(g_ctx.vip_portal_host, g_ctx.vip_portal_port, buffer.data(), len, done)
               : send_cmd_by_host(g_ctx.portal_host, g_ctx.portal_port, buffer.data(), len, done);
}

// The next login server: the portal's list when only the configured one
// was known, else the next entry; when every one was tried the login fails
// and the next one starts at the configured server again.
void switch_server()
{
    // Only the configured server is known, so the portal is asked first. The login stays in
    // LOGGING_IN and goes on in on_server_list.
    if (g_ctx.login.count == 1 && g_ctx.login.index == 0) {
        if (query_server_list(MEMBER_SERVICE_LOGIN) != 0)
            fail_login(EGM_MEMBER_ERR_SEND);
        return;
    }
    // With count 3 and index 2 the index becomes 3, nothing is left, and the list goes back to
    // count 1 and index 0. The next login then starts at the configured server and may ask the
    // portal again.
    ++g_ctx.login.index;
    if (g_ctx.login.index >= g_ctx.login.count) {
        g_ctx.login.count = 1;
        g_ctx.login.index = 0;
        fail_login(EGM_MEMBER_ERR_NO_SERVER);
        return;
    }
    if (impl_login() != 0)
        fail_login(EGM_MEMBER_ERR_SEND);
}

// Fills entries 1 to n of a list from a server-list reply; the count of
// servers read (0 when none), or -1 with *error set on a read error.
int32_t fill_list(ServerList &list, const char *data, uint32_t len, int32_t *error)
{
    // Read into a local array first, so a damaged reply leaves the list as it was.
    member_server servers[LIST_MAX] = {};
    uint32_t n = 0;
    *error = member_read_server_list(data, len, servers, &n);
    if (*error != 0)
        return -1;
    for (uint32_t i = 0; i < n; ++i)
        list.entry[i + 1] = servers[i];
    if (n != 0) {
        // Entry 0 is counted too: three servers give count 4, and index 1 moves on to the first of
        // them. An empty reply changes nothing.
        list.count = n + 1;
        list.index = 1;
    }
    return static_cast<int32_t>(n);
}

void on_server_list(int32_t result, const char *data, uint32_t len, const Send &send)
{
    if (stale(send.generation) || g_ctx.state != MEMBER_PROTO_LOGGING_IN)
        return;
    if (result != 0) {
        fail_login(EGM_MEMBER_ERR_NO_SERVER);
        return;
    }
    int32_t error = 0;
    // A list with servers has already moved the index to 1, so impl_login below goes to the first
    // listed server by address.
    const int32_t n = fill_list(g_ctx.login, data, len, &error);
    if (n < 0) {
        fail_login(error);
    } else if (n == 0) {
        // A list without a server leaves nothing to try.
        fail_login(EGM_MEMBER_ERR_NO_SERVER);
    } else if (impl_login() != 0) {
        fail_login(EGM_MEMBER_ERR_SEND);
    }
}

void on_login_reply(int32_t result, const char *data, uint32_t len, const Send &send)
{
    if (stale(send.generation) || g_ctx.state != MEMBER_PROTO_LOGGING_IN)
        return;
    // No usable answer from this server: try another one. Errors in an answer that did arrive
    // mostly end the login instead.
    if (result != 0) {
        switch_server();
        return;
    }
    uint8_t code = 0;
    const char *body = nullptr;
    int32_t left = 0;
    int32_t rc = member_read_reply_head(data, len, &code, &body, &left);
    if (rc != 0) {
        fail_login(rc);
        return;
    }
    // These two results concern the server, not the member, so another server may still accept the
    // login.
    if (code == RESULT_MAINTENANCE || code == RESULT_SERVER_ERROR) {
        switch_server();
        return;
    }
    if (code != 0) {
        // Other result codes reach the application unchanged as the failure code.
        fail_login(code);
        return;
    }
    // The body is read into a copy, so a bad one leaves the stored reply untouched.
    member_login_reply read = g_ctx.reply;
    rc = member_read_login_body(body, left, &read);
    if (rc != 0) {
        fail_login(rc);
        return;
    }
    g_ctx.reply = read;
    MEMBER_CMD_ARGS args{};
    args.version = g_ctx.version;
    args.user_id = g_ctx.reply.user_id;
    args.session_id = g_ctx.reply.session_id;
    args.session_id_len = g_ctx.reply.session_id_len;
    uint32_t cmd_len = 0;
    // The index has not moved since the login command, so the user info is asked from the server
    // that opened the session.
    if (build(MEMBER_CMD_USER_INFO, args, g_ctx.cmd_buf, &cmd_len) != 0 ||
        send_to_login_server(g_ctx.cmd_buf.data(), cmd_len, on_user_info_reply) != 0)
        fail_login(EGM_MEMBER_ERR_SEND);
}

std::string vip_query_url()
{
    // Percent-encoding can turn one byte into three, hence three times the size plus a terminator.
    char session[3 * 256 + 1] = {};
    url_object_encode_ex(g_ctx.reply.session_id, session, sizeof session);
    char url[2048];
    std::snprintf(url, sizeof url, "%s:%u/cache?userid=%llu&secure=false&sessionid=%s", g_ctx.vip_cache.c_str(),
                  g_ctx.vip_cache_port, static_cast<unsigned long long>(g_ctx.reply.user_id), session);
    return url;
}

// member_protocal_impl_login_vip: the VIP query always goes to the VIP
// cache's address; the VIP server list only counts the attempts.
int32_t impl_login_vip()
{
    // Returns the error without calling a hook; both callers that continue a login turn it into
    // fail_login.
    if (g_ctx.vip.index >= g_ctx.vip.count)
        return EGM_MEMBER_ERR_NO_SERVER;
    return send_get_buffer(vip_query_url(), on_vip_answer) == 0 ? 0 : EGM_MEMBER_ERR_SEND;
}

// member_protocal_impl_query_icon: the avatar into the system folder as
// "<user id>.jpg.tmp", renamed to "<user id>.jpg" once complete.
int32_t start_avatar()
{
    member_login_reply &r = g_ctx.reply;
    // The result of this function is ignored by its caller: without an address or a usable folder
    // the member simply has no avatar.
    if (r.avatar_url_len == 0)
        return EGM_MEMBER_ERR_SEND;
    if (r.avatar_folder_len == 0) {
        std::string folder = g_ctx.system_folder;
        // A folder of one character, such as "/", is not used, nor is one that does not exist.
        if (folder.size() >= 2 && mw_dir_exist(folder.c_str()) != 0) {
            if (folder.back() != '/')
                folder += '/';
            uint32_t folder_len = 0;
            // A folder too long for the field is refused whole, and the length stays 0; a cut path
            // would name another folder.
            if (member_protocol_copy_whole(folder, r.avatar_folder, sizeof r.avatar_folder, &folder_len))
                r.avatar_folder_len = folder_len;
        }
    }
    if (r.avatar_folder_len == 0)
        return EGM_MEMBER_ERR_NO_AVATAR_FOLDER;
    // For user 12345 the file is "12345.jpg" and is downloaded as "12345.jpg.tmp", so an
    // unfinished download does not carry the final name.
    const std::string name = std::to_string(r.user_id) + ".jpg";
    // A path that would not fit the member record gets no avatar.
    if (r.avatar_folder_len + name.size() >= MEMBER_AVATAR_PATH_SIZE)
        return EGM_MEMBER_ERR_NO_AVATAR_FOLDER;
    auto send = std::make_unique<Send>();
    send->done = on_avatar;
    send->generation = g_ctx.generation;
    send->url.assign(r.avatar_url, r.avatar_url_len);
    send->folder.assign(r.avatar_folder, r.avatar_folder_len);
    send->file = name;
    const std::string temp = name + ".tmp";
    EM_MINI_FILE_PARA para{};
    para.url = send->url.c_str();
    para.url_len = static_cast<uint32_t>(send->url.size());
    // The data goes to the file, so this request does not use start_send, which would set up a
    // receive buffer. The ownership rule is the same: released only when the service accepted it.
    para.to_file = 1;
    std::memcpy(para.folder, send->folder.data(), send->folder.size());
    para.folder_len = static_cast<uint32_t>(send->folder.size());
    std::memcpy(para.file_name, temp.data(), temp.size());
    para.file_name_len = static_cast<uint32_t>(temp.size());
    para.callback = on_send_done;
    para.user_data = send.get();
    para.timeout = g_ctx.timeout;
    const int32_t rc = em_get_mini_file_from_url_impl(&para);
    if (rc == 0)
        send.release();
    return rc;
}

// Does not look at the state: the avatar may come before or after the end of the login, and the
// member layer sorts that out.
void on_avatar(int32_t result, const char *, uint32_t, const Send &send)
{
    const std::string temp = send.folder + send.file + ".tmp";
    // An unwanted or failed download must not leave its temporary file behind.
    if (stale(send.generation) || result != 0) {
        mw_delete_file(temp.c_str());
        return;
    }
    const std::string target = send.folder + send.file;
    // An earlier picture of the same user is removed so that the name is free for the move.
    mw_delete_file(target.c_str());
    if (mw_move_file(temp.c_str(), target.c_str()) != 0) {
        mw_delete_file(temp.c_str());
        return;
    }
    member_login_reply &r = g_ctx.reply;
    member_protocol_copy_whole(send.file, r.avatar_file, sizeof r.avatar_file, &r.avatar_file_len);
    // Set only after the move succeeded, and before the hook, because the member layer reads the
    // path from there.
    g_ctx.avatar_path = target;
    if (g_ctx.hooks.avatar_done != nullptr)
        g_ctx.hooks.avatar_done();
}

void on_user_info_reply(int32_t result, const char *data, uint32_t len, const Send &send)
{
    if (stale(send.generation) || g_ctx.state != MEMBER_PROTO_LOGGING_IN)
        return;
    if (result != 0) {
        switch_server();
        return;
    }
    uint8_t code = 0;
    const char *body = nullptr;
    int32_t left = 0;
    int32_t rc = member_read_reply_head(data, len, &code, &body, &left);
    if (rc == 0 && (code == RESULT_MAINTENANCE || code == RESULT_SERVER_ERROR)) {
        // Leads to a complete new login at the next server, not just a repeated query:
        // switch_server sends the login command again.
        switch_server();
        return;
    }
    // From here on a result code of the server and a read error take the same way to fail_login.
    if (rc == 0 && code != 0)
        rc = code;
    member_login_reply read = g_ctx.reply;
    if (rc == 0)
        rc = member_read_user_info_body(body, left, &read);
    if (rc != 0) {
        fail_login(rc);
        return;
    }
    g_ctx.reply = read;
    // The login goes on with the VIP query; the avatar runs beside it, and its result does not
    // hold the login up.
    if (impl_login_vip() != 0) {
        fail_login(EGM_MEMBER_ERR_SEND);
        return;
    }
    start_avatar();  // an avatar that cannot be fetched is no failure
}

int32_t start_paid_movie()
{
    return send_get_buffer(g_ctx.shop + SHOP_PATH + std::to_string(g_ctx.reply.user_id), on_paid_movie);
}

void on_vip_answer(int32_t result, const char *data, uint32_t len, const Send &send)
{
    if (stale(send.generation) || g_ctx.state != MEMBER_PROTO_LOGGING_IN)
        return;
    ServerList &vip = g_ctx.vip;
    if (result != 0) {
        // After the first failure the VIP portal is asked for a list, and the login goes on in
        // on_vip_server_list.
        if (vip.count == 1 && vip.index == 0) {
            if (query_server_list(MEMBER_SERVICE_VIP) != 0)
                fail_login(EGM_MEMBER_ERR_SEND);
            return;
        }
        // Each failure uses up one entry, though the address queried stays the same. A list of two
        // servers gives count 3 and index 1, so two more tries follow before the login fails.
        ++vip.index;
        if (vip.index >= vip.count) {
            vip.count = 1;
            vip.index = 0;
            fail_login(EGM_MEMBER_ERR_NO_SERVER);
        } else if (impl_login_vip() != 0) {
            fail_login(EGM_MEMBER_ERR_SEND);
        }
        return;
    }
    // Writes straight into the stored reply; that is fine because a non-zero result returns before
    // any field is changed.
    const int32_t ret = member_read_vip_answer(data, len, &g_ctx.reply);
    if (ret != 0) {
        fail_login(ret);
        return;
    }
    // The paid-movie query is optional: if it cannot be sent, the login is complete without it.
    if (start_paid_movie() != 0)
        complete_login();
}

void on_vip_server_list(int32_t result, const char *data, uint32_t len, const Send &send)
{
    if (stale(send.generation) || g_ctx.state != MEMBER_PROTO_LOGGING_IN)
        return;
    if (result != 0) {
        fail_login(EGM_MEMBER_ERR_NO_SERVER);
        return;
    }
    int32_t error = 0;
    // As with the login servers, but the entries only set how many more tries the VIP query gets.
    const int32_t n = fill_list(g_ctx.vip, data, len, &error);
    if (n < 0)
        fail_login(error);
    else if (n == 0)
        fail_login(EGM_MEMBER_ERR_NO_SERVER);
    else if (impl_login_vip() != 0)
        fail_login(EGM_MEMBER_ERR_SEND);
}

void on_paid_movie(int32_t result, const char *data, uint32_t len, const Send &send)
{
    if (stale(send.generation))
        return;
    // A failed query leaves the type at 0 from the cleared reply. Either way the login then
    // completes, as this is its last step.
    if (result == 0)
        member_read_paid_movie(data, len, &g_ctx.reply);
    if (g_ctx.state == MEMBER_PROTO_LOGGING_IN)
        complete_login();
}

// ---- Ping -----------------------------------------------------------------------------------

void on_ping_reply(int32_t result, const char *data, uint32_t len, const Send &send)
{
    if (stale(send.generation) || g_ctx.state != MEMBER_PROTO_PINGING)
        return;
    // Back to LOGGED_IN before anything is read: a lost or damaged ping answer does not end the
    // session, and the next timer notice pings again.
    g_ctx.state = MEMBER_PROTO_LOGGED_IN;
    if (result != 0)
        return;
    uint8_t code = 0;
    const char *body = nullptr;
    int32_t left = 0;
    uint64_t user_id = 0;
    uint8_t kick = 0;
    if (member_read_reply_head(data, len, &code, &body, &left) != 0 || code != 0 ||
        member_read_ping_body(body, left, &user_id, &kick) != 0)
        return;
    const member_server &s = g_ctx.login.entry[g_ctx.login.index];
    // The same choice as in send_to_login_server, so the line shows the port that was really used.
    const uint16_t port = g_ctx.login.index > 0 || s.ip != 0 ? s.port : g_ctx.main_port;
    std::printf(PING_LINE, MEMBER_PROTO_PINGING, g_ctx.login.index, s.ip, port, 0u, kick,
                static_cast<unsigned long long>(user_id));
    std::fflush(stdout);
    // Only these two values end the session; any other kick value leaves the member logged in. The
    // state is idle before the hook runs.
    if (kick == KICK_ELSEWHERE || kick == KICK_TIMEOUT) {
        g_ctx.state = MEMBER_PROTO_IDLE;
        if (g_ctx.hooks.kicked != nullptr)
            g_ctx.hooks.kicked(kick);
    }
}

// Nothing depends on the answer, but on_send_done calls the handler without a check, so one must
// exist.
void on_logout_reply(int32_t, const char *, uint32_t, const Send &) {}

}  // namespace

// ---- Commands -------------------------------------------------------------------------------

int32_t member_build_command(uint16_t cmd, uint32_t seq, const MEMBER_CMD_ARGS *a, char *buffer, uint32_t size,
                             uint32_t *length)
{
    if (a == nullptr || buffer == nullptr || length == nullptr || a->version == nullptr)
        return EGM_ERR_INVALID_ARGUMENT;
    ByteWriter w(buffer, size);
    w.u32(MEMBER_PROTOCOL_VERSION);
    w.u32(seq);
    w.u32(0);  // the length, written below
    w.u32(0);
    w.u16(0);
    w.u16(cmd);
    const uint32_t version_len = text_len(a->version);
    switch (cmd) {
    case MEMBER_CMD_LOGIN: {
        const member_login_request *r = a->request;
        if (r == nullptr || a->rsa_text == nullptr || a->double_hash == nullptr)
            return EGM_ERR_INVALID_ARGUMENT;
        w.text(r->name, r->name_len);
        w.u8(static_cast<uint8_t>(r->kind));
        w.u32(0);
        w.u8(static_cast<uint8_t>(r->client_type));
        w.text(a->version, version_len);
        // Exactly 64 characters are taken, and 32 of the double hash below, whatever the texts
        // hold, so both must have their full length.
        w.text(a->rsa_text, RSA_TEXT_LEN);
        w.text(r->peerid, r->peerid_len);
        w.text(a->double_hash, HASH_TEXT_LEN);
        break;
    }
    case MEMBER_CMD_LOGIN_SESSION: {
        const member_login_request *r = a->request;
        if (r == nullptr)
            return EGM_ERR_INVALID_ARGUMENT;
        w.text(r->session_id, r->session_id_len);
        w.u16(r->session_word);
        w.u8(static_cast<uint8_t>(r->client_type));
        w.text(a->version, version_len);
        w.text(r->peerid, r->peerid_len);
        w.u64(r->user_id);
        w.u8(r->last_byte);
        break;
    }
    case MEMBER_CMD_USER_INFO:
    case MEMBER_CMD_PING:
    case MEMBER_CMD_LOGOUT:
        // A null session id is accepted only together with length 0.
        if (a->session_id == nullptr && a->session_id_len != 0)
            return EGM_ERR_INVALID_ARGUMENT;
        w.u64(a->user_id);
        w.text(a->session_id, a->session_id_len);
        w.u8(cmd == MEMBER_CMD_LOGOUT ? 4 : MEMBER_CLIENT_TYPE);
        w.text(a->version, version_len);
        break;
    case MEMBER_CMD_SERVER_LIST: {
        if (a->host == nullptr)
            return EGM_ERR_INVALID_ARGUMENT;
        const std::string ip = dotted(a->list_ip);
        w.u8(4);
        w.text(a->version, version_len);
        w.text(a->host, text_len(a->host));
        w.text(ip.data(), static_cast<uint32_t>(ip.size()));
        w.u16(a->list_port);
        w.u32(a->service);
        break;
    }
    default:
        return EGM_ERR_INVALID_ARGUMENT;
    }
    // The writer is asked once, after all fields: a command that outgrew the buffer is found here
    // and not sent.
    if (!w.ok())
        return w.error();
    *length = w.written();
    // The length field sits at byte 8 and counts what follows it, so its own end at byte 12 is
    // taken off: a command of 100 bytes carries 88.
    ByteWriter(buffer + 8, 4).u32(*length - 12);
    return 0;
}

// ---- Replies --------------------------------------------------------------------------------

int32_t member_read_reply_head(const char *data, uint32_t len, uint8_t *result, const char **body, int32_t *left)
{
    // After the head come two bytes of command id and one result byte; a shorter reply has no
    // result to read.
    if (data == nullptr || len < MEMBER_HEAD_SIZE + 3)
        return EGM_ERR_BUFFER_TOO_SHORT;
    ByteReader r(data + MEMBER_HEAD_SIZE, len - MEMBER_HEAD_SIZE);
    r.u16();  // the command id, not checked
    *result = r.u8();
    *body = reinterpret_cast<const char *>(r.here());
    *left = static_cast<int32_t>(r.remaining());
    return 0;
}

// Reads all fields in the order they are sent, then checks, then stores. An error return therefore
// leaves reply unchanged.
int32_t member_read_login_body(const char *body, int32_t left, member_login_reply *reply)
{
    ByteReader r(body, static_cast<uint32_t>(left));
    // The views taken below point into body, so it must stay in place until they are copied.
    const uint64_t user_id = r.u64();
    const std::string_view name = read_text(r);
    const uint64_t number = r.u64();
    const uint8_t kind = r.u8();
    const std::string_view session = read_text(r);
    const std::string_view jump = read_text(r);
    const std::string_view avatar = read_text(r);
    if (!r.ok())
        return r.error();
    // A credential cut to its field would no longer name the session: one
    // that does not fit the member record fails the login.
    if (session.size() >= MEMBER_SESSION_SIZE || jump.size() >= MEMBER_JUMPKEY_SIZE)
        return EGM_ERR_BUFFER_TOO_SHORT;
    reply->user_id = user_id;
    reply->account_name_len = copy_cut(name, reply->account_name, sizeof reply->account_name);
    reply->account_number = number;
    reply->name_kind = kind;
    member_protocol_copy_whole(session, reply->session_id, sizeof reply->session_id, &reply->session_id_len);
    member_protocol_copy_whole(jump, reply->jump_key, sizeof reply->jump_key, &reply->jump_key_len);
    // A cut address would fetch another file: one that does not fit is left out.
    if (!member_protocol_copy_whole(avatar, reply->avatar_url, sizeof reply->avatar_url, &reply->avatar_url_len)) {
        // member_protocol_copy_whole does not touch the field when it refuses; it is cleared here
        // so that start_avatar sees length 0 and fetches nothing.
        std::memset(reply->avatar_url, 0, sizeof reply->avatar_url);
        reply->avatar_url_len = 0;
    }
    return 0;
}

int32_t member_read_user_info_body(const char *body, int32_t left, member_login_reply *reply)
{
    ByteReader r(body, static_cast<uint32_t>(left));
    // Fields are filled in a copy, and the copy is stored only if the whole body could be read.
    // Values set by the login body are kept this way.
    member_login_reply out = *reply;
    out.nickname_len = copy_cut(read_text(r), out.nickname, sizeof out.nickname);
    out.growth = r.u32();
    // One byte in the message, though the rank functions take wider numbers.
    out.level = r.u8();
    out.user_info_value = r.u32();
    out.info_byte1 = r.u8();
    for (uint32_t i = 0; i < 3; ++i)
        out.info_text_len[i] = copy_cut(read_text(r), out.info_text[i], sizeof out.info_text[i]);
    out.info_byte2 = r.u8();
    out.info_byte3 = r.u8();
    out.info_word1 = r.u32();
    out.info_word2 = r.u32();
    out.info_text4_len = copy_cut(read_text(r), out.info_text4, sizeof out.info_text4);
    if (!r.ok())
        return r.error();
    *reply = out;
    return 0;
}

int32_t member_read_server_list(const char *data, uint32_t len, member_server *servers, uint32_t *count)
{
    *count = 0;
    // Unlike the other replies, the count follows the command id directly, without a result byte.
    if (data == nullptr || len < MEMBER_HEAD_SIZE + 2)
        return EGM_ERR_BUFFER_TOO_SHORT;
    ByteReader r(data + MEMBER_HEAD_SIZE + 2, len - MEMBER_HEAD_SIZE - 2);
    uint32_t n = r.u32();
    if (!r.ok())
        return r.error();
    // Further servers are ignored; the caller's array has room for 16.
    if (n > LIST_MAX)
        n = LIST_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        const std::string_view ip = read_text(r);
        const uint16_t port = r.u16();
        if (!r.ok())
            return r.error();
        char text[16] = {};
        // A longer text would not fit with its terminator, so it is left out instead of being cut
        // to another address.
        if (ip.size() < sizeof text)
            std::memcpy(text, ip.data(), ip.size());
        servers[i].ip = mw_inet_addr(text);
        servers[i].port = port;
    }
    *count = n;
    return 0;
}

// Both results are written only after the whole body was read, so a short one leaves them
// unchanged.
int32_t member_read_ping_body(const char *body, int32_t left, uint64_t *user_id, uint8_t *kick)
{
    ByteReader r(body, static_cast<uint32_t>(left));
    const uint64_t id = r.u64();
    r.u8();
    // The text is passed over whole (nothing uses it), so that the kick is
    // read after it, whatever its length.
    r.skip(r.text_len());
    const uint8_t k = r.u8();
    if (!r.ok())
        return r.error();
    *user_id = id;
    *kick = k;
    return 0;
}

// Reads an answer such as "ret=0&isvip=1&level=3". A key that is absent leaves its field alone, so
// values from the login and user info stay.
int32_t member_read_vip_answer(const char *text, uint32_t len, member_login_reply *reply)
{
    // Keys are whole keys of the "&"-separated pairs; the first pair of a
    // key counts. Values are cut to 63 bytes at a character boundary.
    const std::string_view answer(text != nullptr ? text : "", text != nullptr ? len : 0);
    auto value_of = [&](std::string_view key, std::string *value) {
        size_t at = 0;
        // The last pair has no "&" behind it; its end is the text's size, and the next start lies
        // one past that, which ends the loop.
        while (at <= answer.size()) {
            size_t end = answer.find('&', at);
            if (end == std::string_view::npos)
                end = answer.size();
            const std::string_view pair = answer.substr(at, end - at);
            const size_t eq = pair.find('=');
            // A pair without "=" is taken whole as the key, and its value is then empty, which
            // std::atoi reads as 0.
            if (pair.substr(0, eq) == key) {
                const std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
                char field[VIP_VALUE_SIZE];
                copy_cut(v, field, sizeof field);
                *value = field;
                return true;
            }
            at = end + 1;
        }
        return false;
    };
    std::string v;
    // A missing "ret" counts as success. An error code is returned before any field is written.
    if (value_of("ret", &v) && std::atoi(v.c_str()) != 0)
        return std::atoi(v.c_str());
    if (value_of("isvip", &v))
        reply->is_vip = static_cast<uint8_t>(std::atoi(v.c_str()));
    if (value_of("isyear", &v))
        reply->is_year = static_cast<uint8_t>(std::atoi(v.c_str()));
    if (value_of("uservas", &v))
        reply->uservas = static_cast<uint32_t>(std::atoi(v.c_str()));
    if (value_of("level", &v))
        reply->vip_level = static_cast<uint16_t>(std::atoi(v.c_str()));
    if (value_of("grow", &v))
        reply->grow = static_cast<uint32_t>(std::atoi(v.c_str()));
    if (value_of("payid", &v))
        reply->payid = static_cast<uint32_t>(std::atoi(v.c_str()));
    if (value_of("payname", &v))
        reply->payname_len = copy_cut(v, reply->payname, sizeof reply->payname);
    if (value_of("daily", &v))
        reply->daily = static_cast<uint32_t>(std::atoi(v.c_str()));
    if (value_of("expire", &v))
        reply->vip_expire_len = copy_cut(v, reply->vip_expire, sizeof reply->vip_expire);
    if (value_of("autodeduct", &v))
        reply->autodeduct = static_cast<uint8_t>(std::atoi(v.c_str()));
    if (value_of("remind", &v))
        reply->remind = static_cast<uint8_t>(std::atoi(v.c_str()));
    // The type is looked at only for a VIP member, so "isvip" has to be read before it; type 3
    // sets the platinum flag.
    if (reply->is_vip == 1 && value_of("vas_type", &v))
        reply->is_platinum = std::atoi(v.c_str()) == 3 ? 1 : 0;
    return 0;
}

void member_read_paid_movie(const char *text, uint32_t len, member_login_reply *reply)
{
    // Reset first, so a text that cannot be parsed or reports an error leaves type 0 and no date.
    reply->paid_movie_type = 0;
    std::memset(reply->paid_movie_expire, 0, sizeof reply->paid_movie_expire);
    if (text == nullptr)
        return;
    cJSON *root = cJSON_ParseWithLength(text, len);
    if (root == nullptr)
        return;
    const cJSON *rtn = cJSON_GetObjectItemCaseSensitive(root, "rtn");
    const cJSON *type = cJSON_GetObjectItemCaseSensitive(root, "beryltype");
    // Both values must be JSON strings: "rtn":"0" is accepted, a bare number 0 is not. The first
    // character alone decides.
    if (cJSON_IsString(rtn) && rtn->valuestring[0] == '0' && cJSON_IsString(type)) {
        reply->paid_movie_type = static_cast<uint32_t>(std::atoi(type->valuestring));
        const cJSON *expire = cJSON_GetObjectItemCaseSensitive(root, "DidorExpireDate");
        // The date is kept only for a type other than 0 and only if it fits whole.
        if (reply->paid_movie_type != 0 && cJSON_IsString(expire) &&
            std::strlen(expire->valuestring) < sizeof reply->paid_movie_expire)
            std::snprintf(reply->paid_movie_expire, sizeof reply->paid_movie_expire, "%s", expire->valuestring);
    }
    // The strings read above belong to this tree, so it is freed only after they were copied.
    cJSON_Delete(root);
}

// ---- Rank tables ----------------------------------------------------------------------------

namespace {

// Levels 0 to 54 have a growth threshold; from 55 on NO_NEXT_LEVEL stands in for it.
constexpr uint32_t RANK_LEVELS = 55;
constexpr uint32_t NO_NEXT_LEVEL = 99999999;

const char *const kRankTitles[] = {"列兵", "少尉", "中尉", "上尉", "少校", "中校", "上校", "大校",
                                   "少将", "中将", "上将", "大将", "元帅", "大元帅", "联军司令"};

// Growth thresholds: t[0] = 200, t[i] = t[i - 1] + 100 * (i + 2).
uint32_t threshold(uint32_t i)
{
    uint32_t t = 200;
    for (uint32_t k = 1; k <= i; ++k)
        t += 100 * (k + 2);
    return t;
}

}  // namespace

// Levels 1 to 7 have a title each; above that a title covers a range, such as 8 to 11 or 16 to 31,
// and everything from 55 on takes the last one. The texts are static, so the pointer stays valid.
const char *member_rank_title(uint32_t level)
{
    // The title table starts at level 1; level 0 takes the first title too.
    if (level <= 7)
        return kRankTitles[level == 0 ? 0 : level - 1];
    if (level <= 11)
        return kRankTitles[7];
    if (level <= 15)
        return kRankTitles[8];
    if (level <= 31)
        return kRankTitles[9];
    if (level <= 35)
        return kRankTitles[10];
    if (level <= 41)
        return kRankTitles[11];
    if (level <= 47)
        return kRankTitles[12];
    if (level <= 54)
        return kRankTitles[13];
    return kRankTitles[14];
}

// The growth at which the given level ends: 200 for level 0, 900 for level 2, 159500 for level 54,
// and 99999999 from 55 on.
uint32_t get_member_account(uint32_t level) { return level < RANK_LEVELS ? threshold(level) : NO_NEXT_LEVEL; }

uint32_t get_update_days(uint32_t growth, uint32_t vip_level)
{
    uint32_t next = NO_NEXT_LEVEL;
    for (uint32_t i = 0; i < RANK_LEVELS; ++i) {
        const uint32_t t = threshold(i);
        // The threshold must lie above the growth: a member with exactly 200 is already on the way
        // to 500.
        if (t > growth) {
            next = t;
            break;
        }
    }
    // 70 a day at VIP level 0, 80 at level 1, up to 130 at level 6, and 140 above.
    const uint32_t rate = vip_level <= DAILY_RATE_MAX_LEVEL ? 70 + 10 * vip_level : 140;
    // Rounds up to whole days. Growth 250 at VIP level 1 lacks 250 to reach 500: (250 + 79) / 80
    // gives 4, while 250 / 80 would give 3.
    return (next - growth + rate - 1) / rate;
}

// ---- The protocol context -------------------------------------------------------------------

int32_t member_protocal_init(const char *system_folder, const MEMBER_PROTOCOL_HOOKS *hooks)
{
    // Drops everything from an earlier run, server lists included, before the settings are read
    // again.
    g_ctx = Ctx{};
    g_ctx.cmd_buf.assign(MEMBER_CMD_BUFFER, 0);
    g_ctx.vip_cmd_buf.assign(MEMBER_CMD_BUFFER, 0);
    g_ctx.system_folder = system_folder != nullptr ? system_folder : "";
    if (hooks != nullptr)
        g_ctx.hooks = *hooks;
    // The engine's version text, at most 15 characters of it.
    get_version(g_ctx.version, VERSION_MAX);
    g_ctx.version[VERSION_MAX] = '\0';
    // Settings are read once, here; a later change takes effect only with the next init.
    g_ctx.main_host = member_protocol_setting_text(KEY_MAIN_HOST, DEFAULT_MAIN_HOST, HOST_SIZE - 1);
    g_ctx.main_port = setting_port(KEY_MAIN_PORT, DEFAULT_MAIN_PORT);
    g_ctx.portal_host = member_protocol_setting_text(KEY_PORTAL_HOST, DEFAULT_PORTAL_HOST, HOST_SIZE - 1);
    g_ctx.portal_port = setting_port(KEY_PORTAL_PORT, DEFAULT_PORTAL_PORT);
    g_ctx.vip_main_host = member_protocol_setting_text(KEY_VIP_MAIN_HOST, DEFAULT_VIP_MAIN_HOST, HOST_SIZE - 1);
    g_ctx.vip_main_port = setting_port(KEY_VIP_MAIN_PORT, DEFAULT_VIP_MAIN_PORT);
    // Without a setting of its own the VIP portal has the same host as the login portal.
    g_ctx.vip_portal_host = member_protocol_setting_text(KEY_VIP_PORTAL_HOST, DEFAULT_PORTAL_HOST, HOST_SIZE - 1);
    g_ctx.vip_portal_port = setting_port(KEY_VIP_PORTAL_PORT, DEFAULT_VIP_PORTAL_PORT);
    g_ctx.vip_cache = member_protocol_setting_text(KEY_VIP_CACHE, DEFAULT_VIP_CACHE, EM_SETTINGS_TEXT_MAX);
    g_ctx.vip_cache_port = setting_port(KEY_VIP_CACHE_PORT, DEFAULT_VIP_CACHE_PORT);
    g_ctx.shop = member_protocol_setting_text(KEY_SHOP, DEFAULT_SHOP, EM_SETTINGS_TEXT_MAX);
    const std::string modulus = member_protocol_setting_text(KEY_RSA_MODULUS, DEFAULT_RSA_MODULUS, MEMBER_RSA_MODULUS_DIGITS);
    const std::string exponent = member_protocol_setting_text(KEY_RSA_EXPONENT, DEFAULT_RSA_EXPONENT, MEMBER_RSA_EXPONENT_DIGITS);
    std::snprintf(g_ctx.key.modulus, sizeof g_ctx.key.modulus, "%s", modulus.c_str());
    std::snprintf(g_ctx.key.exponent, sizeof g_ctx.key.exponent, "%s", exponent.c_str());
    // Address 0 marks the configured server, which is reached by name. The ports must have been
    // read before this.
    g_ctx.login.entry[0] = member_server{0, g_ctx.main_port};
    g_ctx.vip.entry[0] = member_server{0, g_ctx.vip_main_port};
    g_ctx.ready = true;
    return SUCCESS;
}

void member_protocal_uninit()
{
    // Answers still under way find the context gone (their generation is
    // no longer current).
    ++g_ctx.generation;
    g_ctx.ready = false;
    // Swapping with an empty vector gives the memory back, which clear() would not do. Requests
    // under way are not affected, as they carry their own copy of the command.
    std::vector<char>().swap(g_ctx.cmd_buf);
    std::vector<char>().swap(g_ctx.vip_cmd_buf);
    g_ctx.hooks = MEMBER_PROTOCOL_HOOKS{};
}

int32_t member_protocal_login(const member_login_request *request)
{
    if (request == nullptr)
        return EGM_ERR_INVALID_ARGUMENT;
    if (!g_ctx.ready)
        return EGM_ERR_NOT_INIT;
    // From here on answers to an earlier login are stale, including an avatar still being
    // downloaded.
    ++g_ctx.generation;
    g_ctx.request = *request;
    // A new login starts from a clean reply: values of an earlier member
    // (the platinum flag, the paid-movie type) must not carry over.
    g_ctx.reply = member_login_reply{};
    g_ctx.avatar_path.clear();
    // The server lists are not reset, so this login begins at the server that was last in use.
    return impl_login();
}

// Does not check that a member is logged in; the caller must. The generation stays the same, so an
// avatar download still running remains valid.
int32_t member_protocal_ping(uint64_t user_id, const char *session_id, uint32_t session_id_len)
{
    if (!g_ctx.ready)
        return EGM_ERR_NOT_INIT;
    if (g_ctx.login.index >= g_ctx.login.count)
        return EGM_MEMBER_ERR_NO_SERVER;
    MEMBER_CMD_ARGS args{};
    args.version = g_ctx.version;
    args.user_id = user_id;
    args.session_id = session_id;
    args.session_id_len = session_id_len;
    uint32_t len = 0;
    int32_t rc = build(MEMBER_CMD_PING, args, g_ctx.cmd_buf, &len);
    if (rc != 0)
        return rc;
    // Set before sending, because on_ping_reply accepts an answer only in this state; a ping that
    // cannot be sent puts LOGGED_IN back.
    g_ctx.state = MEMBER_PROTO_PINGING;
    if (send_to_login_server(g_ctx.cmd_buf.data(), len, on_ping_reply) != 0) {
        g_ctx.state = MEMBER_PROTO_LOGGED_IN;
        return EGM_MEMBER_ERR_SEND;
    }
    return SUCCESS;
}

// Nothing is reported back: the state ends idle whether or not the command could be built and
// sent.
void member_protocal_logout(uint64_t user_id, const char *session_id, uint32_t session_id_len)
{
    if (!g_ctx.ready)
        return;
    ++g_ctx.generation;
    // session_id must not point into this reply, since it is cleared before the command is built.
    g_ctx.reply = member_login_reply{};
    g_ctx.avatar_path.clear();
    MEMBER_CMD_ARGS args{};
    args.version = g_ctx.version;
    args.user_id = user_id;
    args.session_id = session_id;
    args.session_id_len = session_id_len;
    uint32_t len = 0;
    if (g_ctx.login.index < g_ctx.login.count && build(MEMBER_CMD_LOGOUT, args, g_ctx.cmd_buf, &len) == 0)
        send_to_login_server(g_ctx.cmd_buf.data(), len, on_logout_reply);
    g_ctx.state = MEMBER_PROTO_IDLE;
}

// Points into the context, not to a copy: the next login or logout clears what it shows, so take
// the values out at once.
const member_login_reply *member_protocal_reply() { return &g_ctx.reply; }

// The pointer is good until the path changes, at the next login, logout or finished avatar; the
// text is empty while there is no avatar.
const char *member_protocal_avatar_path() { return g_ctx.avatar_path.c_str(); }

uint32_t member_protocal_state() { return g_ctx.state; }
