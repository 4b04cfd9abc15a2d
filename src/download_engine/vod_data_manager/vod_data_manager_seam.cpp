// Placeholders of the VOD data manager until it is built: no task can be
// read; every call answers at once.
#include "download_engine/vod_data_manager/vod_data_manager_seam.h"

#include "download_engine/build/tm_post.h"

namespace {

int32_t answer_not_available(void *block)
{
    tm_signal_para_block(static_cast<TM_PARA_BLOCK *>(block), VDM_ERR_NOT_AVAILABLE);
    return 0;
}

int32_t release_unblock(void *block)
{
    tm_release_unblock_para(static_cast<TM_PARA_VALUE *>(block));
    return 0;
}

}  // namespace

// The VOD data manager module does not exist yet: nothing to set up or release.
int32_t init_vod_data_manager_module() { return 0; }
int32_t uninit_vod_data_manager_module() { return 0; }

int32_t vdm_vod_read_file_handle(void *block) { return answer_not_available(block); }
int32_t vdm_stop_vod_handle(void *block) { return answer_not_available(block); }
int32_t vdm_get_buffer_percent_handle(void *block) { return answer_not_available(block); }
int32_t vdm_get_download_position_handle(void *block) { return answer_not_available(block); }
int32_t vdm_get_bitrate_handle(void *block) { return answer_not_available(block); }
int32_t vdm_is_download_finished_handle(void *block) { return answer_not_available(block); }
int32_t vdm_vod_report_handle(void *block) { return answer_not_available(block); }
int32_t vdm_set_buffer_time_handle(void *block) { return release_unblock(block); }
int32_t vdm_set_vod_buffer_size_handle(void *block) { return release_unblock(block); }

// No task is being read, so there is nothing to stop.
int32_t vdm_vod_stop_task(uint32_t, uint32_t) { return 0; }
uint32_t vdm_get_vod_task_num() { return 0; }
int32_t vdm_dm_notify_buffer_recved(P2SP_TASK *, RANGE_DATA_BUFFER *) { return VDM_ERR_NOT_AVAILABLE; }
int32_t vdm_dm_get_data_buffer_by_range(P2SP_TASK *, const RANGE *, LIST *) { return VDM_ERR_NOT_AVAILABLE; }
int32_t vdm_dm_notify_check_error_by_range(P2SP_TASK *, const RANGE *) { return VDM_ERR_NOT_AVAILABLE; }
