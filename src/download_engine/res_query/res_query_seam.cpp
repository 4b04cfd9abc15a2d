#include "download_engine/res_query/res_query_seam.h"

// The resource queries do not exist yet: nothing to set up, watch or forget.
// The registered callbacks are not kept, as nothing would call them.
int32_t init_res_query_module() { return 0; }
int32_t uninit_res_query_module() { return 0; }
int32_t res_query_register_add_resource_handler(res_query_add_server_res_handler, res_query_add_peer_res_handler)
{
    return 0;
}
int32_t res_query_update_hub() { return 0; }
int32_t force_close_res_query_module_res() { return 0; }
