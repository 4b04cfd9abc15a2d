// Command proxies: owners of one TCP socket each, kept in one list by the
// command proxy manager. Nothing in the engine adds a proxy, so the list
// stays empty; destroying a proxy follows the close discipline of every
// socket user: cancel while operations are pending, close on none.
#pragma once

#include <cstdint>
#include <vector>

constexpr int32_t CMD_PROXY_STATE_IDLE = 0;
constexpr int32_t CMD_PROXY_STATE_CONNECTING = 1;  // busy
constexpr int32_t CMD_PROXY_STATE_WORKING = 2;     // busy
constexpr int32_t CMD_PROXY_STATE_CLOSING = 3;
constexpr int32_t CMD_PROXY_STATE_CLOSED = 4;
constexpr int32_t CMD_PROXY_STATE_RECEIVING = 5;   // busy

struct CMD_PROXY {
    int32_t sock = -1;
    int32_t state = CMD_PROXY_STATE_IDLE;
    std::vector<void *> cmd_buffers;   // queued command buffers (mw_malloc)
    std::vector<void *> recv_records;  // receive records (mw_malloc)
};

int32_t init_cmd_proxy_module();
// Destroys every proxy of the list.
int32_t uninit_cmd_proxy_module();
// With operations pending on a busy proxy: cancels them and defers (state
// closing); while closing with operations pending: nothing; otherwise closes
// the socket (state closed) and frees the queued buffers and records. The
// owner calls it again from each cancelled completion.
int32_t cmd_proxy_destroy(CMD_PROXY *proxy);
