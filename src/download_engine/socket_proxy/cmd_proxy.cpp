// The command proxy manager and the close discipline of a command proxy.
#include "download_engine/socket_proxy/cmd_proxy.h"

#include <memory>

#include "common/interface/os_mem.h"
#include "download_engine/socket_proxy/socket_proxy.h"

namespace {

std::vector<std::unique_ptr<CMD_PROXY>> g_cmd_proxies;

// The states in which a proxy may have socket operations running. cmd_proxy_destroy has to cancel
// in these states instead of closing at once.
bool is_busy(int32_t state)
{
    return state == CMD_PROXY_STATE_CONNECTING || state == CMD_PROXY_STATE_WORKING ||
           state == CMD_PROXY_STATE_RECEIVING;
}

}  // namespace

int32_t init_cmd_proxy_module()
{
    g_cmd_proxies.clear();
    return 0;
}

int32_t uninit_cmd_proxy_module()
{
    for (auto &proxy : g_cmd_proxies)
        cmd_proxy_destroy(proxy.get());
    g_cmd_proxies.clear();
    return 0;
}

int32_t cmd_proxy_destroy(CMD_PROXY *proxy)
{
    if (proxy == nullptr)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    uint32_t pending = 0;
    if (proxy->sock >= 0)
        socket_proxy_peek_op_count(proxy->sock, SOCKET_PROXY_DEVICE_TCP, &pending);
    // The state turns to closing before the cancel, so later calls do not cancel again. With two
    // operations pending, the first call cancels, the call from the first completion sees 1
    // pending and returns, and the one from the second sees 0 and closes.
    if (pending > 0 && is_busy(proxy->state)) {
        proxy->state = CMD_PROXY_STATE_CLOSING;
        return socket_proxy_cancel(proxy->sock, SOCKET_PROXY_DEVICE_TCP);
    }
    if (pending > 0 && proxy->state == CMD_PROXY_STATE_CLOSING)
        return 0;
    if (proxy->sock >= 0)
        socket_proxy_close(proxy->sock);
    // With the socket at -1 and the lists emptied, a repeated call finds nothing to close or free.
    proxy->sock = -1;
    proxy->state = CMD_PROXY_STATE_CLOSED;
    for (void *buffer : proxy->cmd_buffers)
        mw_free(buffer);
    for (void *record : proxy->recv_records)
        mw_free(record);
    proxy->cmd_buffers.clear();
    proxy->recv_records.clear();
    return 0;
}
