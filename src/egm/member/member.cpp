#include "egm/member/member.h"

#include "egm/em_common/em_placeholder.h"

int32_t init_member_module() { return 0; }
int32_t uninit_member_module() { return 0; }

EM_NOT_AVAILABLE_HANDLER(member_set_callback)
EM_NOT_AVAILABLE_HANDLER(member_login_sessionid)
EM_NOT_AVAILABLE_HANDLER(member_login)
EM_NOT_AVAILABLE_HANDLER(member_logout)
EM_NOT_AVAILABLE_HANDLER(member_get_info)
