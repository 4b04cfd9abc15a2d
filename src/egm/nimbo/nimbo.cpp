#include "egm/nimbo/nimbo.h"

#include "egm/em_common/em_placeholder.h"

int32_t init_nimbo_module() { return 0; }
int32_t uninit_nimbo_module() { return 0; }

EM_NOT_AVAILABLE_HANDLER(nimbo_set_user_info)
EM_NOT_AVAILABLE_HANDLER(nimbo_get_task_list)
EM_NOT_AVAILABLE_HANDLER(nimbo_get_task_ids_by_state)
EM_NOT_AVAILABLE_HANDLER(nimbo_get_task_info)
EM_NOT_AVAILABLE_HANDLER(nimbo_get_bt_task_file_list)
EM_NOT_AVAILABLE_HANDLER(nimbo_get_screenshot)
EM_NOT_AVAILABLE_HANDLER(nimbo_get_vod_url)
EM_NOT_AVAILABLE_HANDLER(nimbo_set_jumpkey)
EM_NOT_AVAILABLE_HANDLER(nimbo_get_space)
EM_NOT_AVAILABLE_HANDLER(nimbo_logout)
