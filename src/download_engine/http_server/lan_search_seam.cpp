// Placeholders of the LAN share search until it is built: no search runs.
#include "download_engine/http_server/lan_search_seam.h"

int32_t http_server_start_search_server(const SEARCH_SERVER_PARA *) { return LAN_SEARCH_ERR_NOT_AVAILABLE; }
// Nothing runs, so stopping changes nothing.
int32_t http_server_stop_search_server() { return 0; }
int32_t http_server_restart_search_server() { return LAN_SEARCH_ERR_NOT_AVAILABLE; }
int32_t force_close_http_server_module_res() { return 0; }
