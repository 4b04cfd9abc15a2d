// Placeholders of the reporter until it is built: nothing is reported.
#include "download_engine/reporter/reporter_seam.h"

#include "download_engine/reporter/user_action.h"

// The reporter module does not exist yet: nothing to set up, release or forget.
int32_t init_reporter_module() { return 0; }
int32_t uninit_reporter_module() { return 0; }
int32_t force_close_report_module_res() { return 0; }

// The partner value also goes into every user-action record, so it is kept
// now; the version identity of the reports waits for the reporter itself.
int32_t reporter_set_version_handle(const char *, int32_t, int32_t partner)
{
    uac_set_partner_value(static_cast<uint32_t>(partner));
    return REPORTER_ERR_NOT_AVAILABLE;
}

// The install and start records go to the user-action file.
int32_t reporter_new_install(int32_t flag) { return uac_write_new_install_records(flag); }

int32_t emb_reporter_common_stop_task(P2SP_TASK *, const VOD_STOP_STAT *) { return REPORTER_ERR_NOT_AVAILABLE; }
int32_t reporter_dw_stat(P2SP_TASK *) { return REPORTER_ERR_NOT_AVAILABLE; }
int32_t reporter_dw_fail(P2SP_TASK *) { return REPORTER_ERR_NOT_AVAILABLE; }
int32_t reporter_insertsres(P2SP_TASK *) { return REPORTER_ERR_NOT_AVAILABLE; }
int32_t emb_reporter_common_task_download_stat(P2SP_TASK *) { return REPORTER_ERR_NOT_AVAILABLE; }
int32_t emb_reporter_common_task_download_fail(P2SP_TASK *) { return REPORTER_ERR_NOT_AVAILABLE; }
