// The HTTP pipe module's start and stop live in the HTTP pipe module.
#pragma once

#include "download_engine/http_data_pipe/http_data_pipe.h"
