// Placeholders of the proxy HTTP server until it is built: the module has no
// slabs, so nothing can be started.
#include "download_engine/proxy_http_server/proxy_http_server_seam.h"

// The proxy HTTP server module does not exist yet: nothing to set up or release.
int32_t init_proxy_http_server_module() { return 0; }
int32_t uninit_proxy_http_server_module() { return 0; }

int32_t proxy_http_server_start(const PROXY_HTTP_SERVER_PARA *, PROXY_HTTP_SERVER **server)
{
    if (server != nullptr)
        *server = nullptr;
    return -1;
}

int32_t proxy_http_server_stop(PROXY_HTTP_SERVER *) { return -1; }
int32_t proxy_http_server_get_url(PROXY_HTTP_SERVER *, char *, uint32_t) { return -1; }
int32_t proxy_http_server_send_data(uint32_t, const char *, uint32_t) { return -1; }
// No session exists; releasing none is done.
int32_t proxy_http_server_session_close(uint32_t) { return 0; }
