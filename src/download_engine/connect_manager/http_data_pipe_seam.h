// The HTTP pipe's change-ranges operation, to which the common pipe function
// table forwards a dispatcher assignment, lives in the HTTP pipe module.
#pragma once

#include "download_engine/http_data_pipe/http_data_pipe.h"
