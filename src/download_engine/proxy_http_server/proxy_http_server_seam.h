// Seam for the proxy HTTP server, which is built later: its start parameters,
// module start and stop, and the handlers of the eg_proxy_http_server_
// calls. Until it exists its module is "not started", so its calls answer
// -1 as the server does before its module's slabs exist.
#pragma once

#include <cstdint>

struct PROXY_HTTP_SERVER;

// The caller's notification table (slot 0 is never called).
struct PROXY_HTTP_SERVER_NOTIFY {
    void *reserved;
    int32_t (*channel_opened)(const char *head, uint32_t head_len, const char *session_id, uint32_t id_len,
                              const char *url, uint32_t url_len);
    int32_t (*command)(uint32_t session, const char *head, uint32_t head_len);
    int32_t (*sent)(uint32_t session, const char *buffer, uint32_t length);
    int32_t (*send_failed)(uint32_t session, int32_t error);
    int32_t (*channel_ended)(const char *session_id, uint32_t id_len);
};

struct PROXY_HTTP_SERVER_PARA {
    uint16_t port;
    const char *service_type;
    const char *description;
    const PROXY_HTTP_SERVER_NOTIFY *notify;
};

int32_t init_proxy_http_server_module();
int32_t uninit_proxy_http_server_module();
int32_t proxy_http_server_start(const PROXY_HTTP_SERVER_PARA *para, PROXY_HTTP_SERVER **server);
int32_t proxy_http_server_stop(PROXY_HTTP_SERVER *server);
int32_t proxy_http_server_get_url(PROXY_HTTP_SERVER *server, char *buffer, uint32_t size);
int32_t proxy_http_server_send_data(uint32_t session, const char *data, uint32_t length);
int32_t proxy_http_server_session_close(uint32_t session);
