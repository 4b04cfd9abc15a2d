// The connect manager's interface now lives in connect_manager.h; this
// header remains for the callers that include it.
#pragma once

#include "download_engine/connect_manager/connect_manager.h"
