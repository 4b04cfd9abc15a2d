// Seam for the LAN share search, which is built later: its parameter record,
// the handlers of eg_start_search_server, eg_stop_search_server and
// eg_restart_search_server, and the release after the engine thread ended.
#pragma once

#include <cstdint>

struct t_egm_server;  // one computer found (the search's record)

// The LAN share search is not available (placeholder answer).
constexpr int32_t LAN_SEARCH_ERR_NOT_AVAILABLE = 26623;

struct SEARCH_SERVER_PARA {
    uint32_t first_ip;   // host byte order; both 0: the local subnet
    uint32_t last_ip;
    uint16_t first_port;
    uint16_t last_port;
    int32_t (*found)(t_egm_server *server);
    int32_t (*finished)(int32_t result);
};

int32_t http_server_start_search_server(const SEARCH_SERVER_PARA *para);
int32_t http_server_stop_search_server();
int32_t http_server_restart_search_server();
int32_t force_close_http_server_module_res();
