// The data manager's module start and stop and the calls a download task
// and the task table make: see data_manager.h.
#pragma once

#include "download_engine/data_manager/data_manager.h"
