// The data path of the data manager that the common pipe function table
// forwards to (dm_get_data_buffer, dm_put_data, ...) and dm_get_task: see
// data_manager.h.
#pragma once

#include "download_engine/data_manager/data_manager.h"
