#include "egm/vod_task/vod_task.h"

#include "egm/em_common/em_placeholder.h"

int32_t init_vod_task_module() { return 0; }
int32_t uninit_vod_task_module() { return 0; }

EM_NOT_AVAILABLE_HANDLER(vod_create_task)
EM_NOT_AVAILABLE_HANDLER(vod_stop_task)
EM_NOT_AVAILABLE_HANDLER(vod_get_task_info)
EM_NOT_AVAILABLE_HANDLER(vod_read_file)
EM_NOT_AVAILABLE_HANDLER(vod_get_buffer_percent)
EM_NOT_AVAILABLE_HANDLER(vod_is_download_finished)
EM_NOT_AVAILABLE_HANDLER(vod_get_bitrate)
EM_NOT_AVAILABLE_HANDLER(vod_get_download_position)
EM_NOT_AVAILABLE_HANDLER(vod_report)

int32_t vod_get_task_running_status(uint32_t, t_egm_running_status *) { return EGM_ERR_NOT_AVAILABLE; }
