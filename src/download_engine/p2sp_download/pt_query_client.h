// The hub query client as the task's resource queries see it: the table of
// the resource query module's request functions.
#pragma once

#include "download_engine/p2sp_download/pt_query.h"

const PT_RES_QUERY_CLIENT &pt_hub_query_client();
