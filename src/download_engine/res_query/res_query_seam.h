// Older include name of the hub query client's interface, kept for the
// modules that include it.
#pragma once

#include "download_engine/res_query/res_query.h"
