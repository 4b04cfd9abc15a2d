// The member login module, as far as the rest of the task manager reaches
// it. Not part of this build: every operation answers EGM_ERR_NOT_AVAILABLE.
#pragma once

#include <cstdint>

struct tagEGM_MEMBER_INFO;  // the logged-in member's record

int32_t init_member_module();
int32_t uninit_member_module();

// Handlers of the egm_member_ operations (an EM_POST_PARA each).
int32_t member_set_callback(void *para);
int32_t member_login_sessionid(void *para);
int32_t member_login(void *para);
int32_t member_logout(void *para);
int32_t member_get_info(void *para);
