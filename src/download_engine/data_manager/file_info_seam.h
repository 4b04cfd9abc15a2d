// The block checks that receiving and writing call (check_block,
// file_info_notify_check, file_info_cal_need_check_block,
// start_check_blocks) are those of the data checker; the file information
// itself is in file_info.h.
#pragma once

#include "download_engine/data_manager/data_checker.h"
#include "download_engine/data_manager/file_info.h"
