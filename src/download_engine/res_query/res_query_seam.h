// Seam for the resource queries (hub query client), which are built later:
// module start and stop, the registration of the task's resource callbacks,
// the hub watchdog and the forgetting of sockets after the engine thread has
// ended.
#pragma once

#include <cstdint>

// Resource callbacks of the download task: the query context identifies the
// task.
typedef int32_t (*res_query_add_server_res_handler)(void *context, const char *url, uint32_t url_len,
                                                    const char *ref_url, uint32_t ref_len, uint32_t is_origin,
                                                    uint32_t resource_type);
// gcid: 20 bytes or null.
typedef int32_t (*res_query_add_peer_res_handler)(void *context, const char *peer_id, const uint8_t *gcid,
                                                  uint64_t file_size, uint8_t capability, uint32_t ip,
                                                  uint16_t tcp_port, uint16_t udp_port, uint8_t level,
                                                  uint32_t source);

int32_t init_res_query_module();
int32_t uninit_res_query_module();
int32_t res_query_register_add_resource_handler(res_query_add_server_res_handler add_server,
                                                res_query_add_peer_res_handler add_peer);
// The once-a-second watchdog of the hub connections.
int32_t res_query_update_hub();
int32_t force_close_res_query_module_res();
