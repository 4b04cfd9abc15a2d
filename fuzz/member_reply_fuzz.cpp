// Every reader of the member protocol's answers over any bytes: the reply
// head and the bodies of the login, user-info, server-list and ping
// replies, the VIP key=value answer and the paid-movie JSON. None may read
// past the bytes or leave a text unterminated in its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "egm/member/member_protocal.h"
#include "fuzz_check.h"

namespace {

void check_reply(const member_login_reply &r)
{
    check_terminated(r.account_name, sizeof r.account_name);
    check_terminated(r.session_id, sizeof r.session_id);
    check_terminated(r.jump_key, sizeof r.jump_key);
    check_terminated(r.avatar_url, sizeof r.avatar_url);
    check_terminated(r.nickname, sizeof r.nickname);
    for (const auto &text : r.info_text)
        check_terminated(text, sizeof text);
    check_terminated(r.info_text4, sizeof r.info_text4);
    check_terminated(r.payname, sizeof r.payname);
    check_terminated(r.vip_expire, sizeof r.vip_expire);
    check_terminated(r.paid_movie_expire, sizeof r.paid_movie_expire);
    check(r.session_id_len < sizeof r.session_id && r.jump_key_len < sizeof r.jump_key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *bytes = reinterpret_cast<const char *>(data);
    const auto len = static_cast<uint32_t>(size > 65536 ? 65536 : size);
    member_login_reply reply{};
    uint8_t result = 0;
    const char *body = nullptr;
    int32_t left = 0;
    if (member_read_reply_head(bytes, len, &result, &body, &left) == 0) {
        check(body >= bytes && left >= 0 && body + left == bytes + len);
        member_read_login_body(body, left, &reply);
        member_read_user_info_body(body, left, &reply);
        uint64_t user_id = 0;
        uint8_t kick = 0;
        member_read_ping_body(body, left, &user_id, &kick);
    }
    // The bodies on their own too (no head in front).
    member_read_login_body(bytes, static_cast<int32_t>(len), &reply);
    member_read_user_info_body(bytes, static_cast<int32_t>(len), &reply);
    member_server servers[16] = {};
    uint32_t count = 0;
    member_read_server_list(bytes, len, servers, &count);
    check(count <= 16);
    member_read_vip_answer(bytes, len, &reply);
    member_read_paid_movie(bytes, len, &reply);
    check_reply(reply);
    return 0;
}
