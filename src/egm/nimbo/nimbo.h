// The cloud (Nimbo) client, as far as the rest of the task manager reaches
// it. Not part of this build: every operation answers EGM_ERR_NOT_AVAILABLE.
#pragma once

#include <cstdint>

struct t_egm_nimbo_task_info;    // a cloud task
struct t_enb_screenshot_result;  // what a screenshot request's callback gets

// Parameters of a screenshot request, in order.
struct t_enb_screenshot_req {
    uint32_t gcid_count;
    const uint8_t *gcids;  // 20 bytes each
    uint32_t picture_kind;  // 0 small, else big
    const char *folder;
    uint32_t overwrite;
    void *user_data;
    void (*callback)(const t_enb_screenshot_result *result);
};

int32_t init_nimbo_module();
int32_t uninit_nimbo_module();

// Handlers of the egm_nimbo_ operations (an EM_POST_PARA each).
int32_t nimbo_set_user_info(void *para);
int32_t nimbo_get_task_list(void *para);
int32_t nimbo_get_task_ids_by_state(void *para);
int32_t nimbo_get_task_info(void *para);
int32_t nimbo_get_bt_task_file_list(void *para);
int32_t nimbo_get_screenshot(void *para);
int32_t nimbo_get_vod_url(void *para);
int32_t nimbo_set_jumpkey(void *para);
int32_t nimbo_get_space(void *para);
int32_t nimbo_logout(void *para);
