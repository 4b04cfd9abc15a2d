// Seam for the reporter, which is built later: module start and stop, the
// version identity and install records of the engine interface, the reports
// of a stopping task, and the forgetting of its socket after the engine
// thread has ended. Until it exists the placeholders report nothing and
// answer REPORTER_ERR_NOT_AVAILABLE.
#pragma once

#include <cstdint>

struct P2SP_TASK;
struct VOD_STOP_STAT;

// The reporter is not available (placeholder answer).
constexpr int32_t REPORTER_ERR_NOT_AVAILABLE = 17407;

int32_t init_reporter_module();
int32_t uninit_reporter_module();
int32_t force_close_report_module_res();

int32_t reporter_set_version_handle(const char *version, int32_t product, int32_t partner);
int32_t reporter_new_install(int32_t flag);

// The common stop report; a null record stands for an all-zero VOD record.
int32_t emb_reporter_common_stop_task(P2SP_TASK *task, const VOD_STOP_STAT *stat);
int32_t reporter_dw_stat(P2SP_TASK *task);
int32_t reporter_dw_fail(P2SP_TASK *task);
int32_t reporter_insertsres(P2SP_TASK *task);
int32_t emb_reporter_common_task_download_stat(P2SP_TASK *task);
int32_t emb_reporter_common_task_download_fail(P2SP_TASK *task);
