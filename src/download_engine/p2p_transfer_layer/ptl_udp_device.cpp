#include "download_engine/p2p_transfer_layer/ptl_udp_device.h"

#include <atomic>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/device_handler.h"
#include "common/common/mw_string.h"
#include "common/common/settings.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_socket.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_define.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_handler.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/p2p_transfer_layer/udt_device.h"
#include "download_engine/socket_proxy/socket_proxy.h"

namespace {

constexpr int32_t DEFAULT_MAX_UDP_BUFFERS = 192;
constexpr int32_t DEFAULT_MIN_UDP_BUFFERS = 10;
// Server addresses reached by name that are remembered at once.
constexpr size_t MAX_NET_SERVER_ADDRS = 8;
constexpr uint32_t HOST_NAME_SIZE = 256;

// A by-name send waiting for its name lookup.
struct DomainSend {
    char host[HOST_NAME_SIZE];
    uint32_t address = 0;
    uint16_t port = 0;
    char *buffer = nullptr;
    uint32_t len = 0;
};

struct UdpState {
    int32_t sock = -1;
    uint16_t local_port = 0;
    SLAB *slab = nullptr;
    std::atomic<int32_t> free_count{0};
    int32_t low_mark = DEFAULT_MIN_UDP_BUFFERS;
    bool buffers_low = false;
    bool receiving = false;  // a receive is posted
    char *recv_buffer = nullptr;  // ... into this buffer
    bool paused = false;     // the loop waits for a freed buffer
    bool closing = false;
    bool release_slab = false;  // the slab goes once the cancelled receive has reported
    std::vector<std::pair<uint32_t, uint16_t>> net_servers;  // (address, port), newest last
    std::map<int32_t, DomainSend *> lookups;            // name lookups in flight, by message id
    // Sends in flight by number: their completions carry the number, so one
    // that comes after the socket was dropped finds nothing.
    std::map<uint32_t, char *> sends;                       // our datagrams: their pool buffers
    std::map<uint32_t, std::pair<UDT_SEND_DONE_FN, void *>> udt_sends;  // the reliable-UDP layer's
    uint32_t next_send_id = 1;
    uint32_t generation = 0;  // of the socket; a receive of an earlier socket is ignored
};

UdpState g_udp;

void *ptl_udp_device_token_of(uint32_t id) { return reinterpret_cast<void *>(static_cast<uintptr_t>(id)); }
uint32_t ptl_udp_device_id_of(void *token) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(token)); }

void receive_next();

void release_slab_if_idle()
{
    if (g_udp.release_slab && !g_udp.receiving && g_udp.slab != nullptr) {
        mpool_destory_slab(g_udp.slab);
        g_udp.slab = nullptr;
        g_udp.release_slab = false;
    }
}


uint32_t next_send_id()
{
    uint32_t id = g_udp.next_send_id++;
    while (id == 0)
        id = g_udp.next_send_id++;
    return id;
}

int32_t sendto_done(int32_t, uint32_t, char *, uint32_t, void *token)
{
    auto it = g_udp.sends.find(ptl_udp_device_id_of(token));
    if (it != g_udp.sends.end()) {
        mw_free(it->second);
        g_udp.sends.erase(it);
    }
    return 0;
}

void remember_net_server(uint32_t ip, uint16_t port)
{
    for (const auto &entry : g_udp.net_servers)
        if (entry.first == ip && entry.second == port)
            return;
    if (g_udp.net_servers.size() >= MAX_NET_SERVER_ADDRS)
        g_udp.net_servers.erase(g_udp.net_servers.begin());
    g_udp.net_servers.emplace_back(ip, port);
}

int32_t domain_lookup_done(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t msgid)
{
    auto it = g_udp.lookups.find(msgid);
    if (it == g_udp.lookups.end())
        return 0;  // dropped with the socket
    DomainSend *send = it->second;
    g_udp.lookups.erase(it);
    const auto *para = static_cast<const OP_PARA_DNS *>(info->operation_parameter);
    const bool found = result == 0 && para != nullptr && para->address_count > 0 && send->address != 0;
    if (found && g_udp.sock >= 0 && !g_udp.closing) {
        remember_net_server(send->address, send->port);
        ptl_udp_sendto(send->buffer, send->len, send->address, send->port);
    } else {
        mw_free(send->buffer);
    }
    delete send;
    return 0;
}

int32_t recvfrom_done(int32_t errcode, uint32_t pending, char *buffer, uint32_t had_recv, const MW_SOCKADDR *from,
                      void *token)
{
    if (ptl_udp_device_id_of(token) != g_udp.generation)
        return 0;  // a receive of a socket dropped earlier: its buffer went with its slab
    g_udp.receiving = false;
    g_udp.recv_buffer = nullptr;
    if (errcode == SOCKET_PROXY_RESULT_CANCELLED || g_udp.closing) {
        ptl_free_udp_buffer(buffer);
        // A cancelled receive ends the socket once nothing else is pending.
        if (pending == 0 && g_udp.sock >= 0) {
            socket_proxy_close(g_udp.sock);
            g_udp.sock = -1;
        }
        release_slab_if_idle();
        return 0;
    }
    bool kept = false;
    if (errcode == 0 && had_recv > PTL_UDP_HEAD_LEN - 1 && from != nullptr)
        ptl_handle_recv_cmd(buffer, had_recv, from->sin_addr, mw_ntohs(from->sin_port), &kept);
    // Other receive failures are passed over: the loop goes on.
    if (!kept)
        ptl_free_udp_buffer(buffer);
    receive_next();
    return 0;
}

void receive_next()
{
    if (g_udp.sock < 0 || g_udp.closing || g_udp.receiving)
        return;
    char *buffer = nullptr;
    if (ptl_malloc_udp_buffer(&buffer) != 0) {
        g_udp.paused = true;  // restarted by the next freed buffer
        return;
    }
    g_udp.paused = false;
    if (socket_proxy_recvfrom(g_udp.sock, buffer, PTL_UDP_BUFFER_SIZE, recvfrom_done, ptl_udp_device_token_of(g_udp.generation)) != 0) {
        ptl_free_udp_buffer(buffer);
        return;
    }
    g_udp.receiving = true;
    g_udp.recv_buffer = buffer;
}

// The reliable-UDP layer's sends: the buffer stays its own, done() reports the end.
int32_t udt_sendto_done(int32_t, uint32_t, char *, uint32_t, void *token)
{
    auto it = g_udp.udt_sends.find(ptl_udp_device_id_of(token));
    if (it == g_udp.udt_sends.end())
        return 0;
    const auto [done, done_token] = it->second;
    g_udp.udt_sends.erase(it);
    done(done_token);
    return 0;
}

int32_t udt_io_sendto(void *, const char *buffer, uint32_t len, uint32_t ip, uint16_t port, UDT_SEND_DONE_FN done,
                      void *token)
{
    if (g_udp.sock < 0 || g_udp.closing)
        return UDT_ERR_NOT_AVAILABLE;
    MW_SOCKADDR addr{};
    addr.sin_family = MW_AF_INET;
    addr.sin_addr = ip;
    addr.sin_port = mw_htons(port);
    const uint32_t id = next_send_id();
    g_udp.udt_sends[id] = {done, token};
    const int32_t rc =
        socket_proxy_sendto(g_udp.sock, const_cast<char *>(buffer), len, &addr, udt_sendto_done, ptl_udp_device_token_of(id));
    if (rc != 0)
        g_udp.udt_sends.erase(id);
    return rc;
}

void udt_io_free_udp_buffer(void *, char *buffer) { ptl_free_udp_buffer(buffer); }

}  // namespace

int32_t ptl_create_udp_device()
{
    if (g_udp.sock >= 0)
        return 0;
    if (g_udp.slab != nullptr) {
        // A previous run's receive never reported (its frame stopped first).
        mpool_destory_slab(g_udp.slab);
    }
    int32_t max_buffers = DEFAULT_MAX_UDP_BUFFERS;
    int32_t min_buffers = DEFAULT_MIN_UDP_BUFFERS;
    int32_t port = PTL_DEFAULT_UDP_PORT;
    settings_get_int_item("ptl_setting.max_udp_buffer_num", &max_buffers);
    settings_get_int_item("ptl_setting.min_udp_buffer_num", &min_buffers);
    settings_get_int_item("ptl_setting.udp_port", &port);
    if (port < 0 || port > 65535)
        port = PTL_DEFAULT_UDP_PORT;
    g_udp.sock = -1;
    g_udp.local_port = 0;
    g_udp.slab = nullptr;
    ++g_udp.generation;
    g_udp.buffers_low = false;
    g_udp.receiving = false;
    g_udp.paused = false;
    g_udp.closing = false;
    g_udp.release_slab = false;
    g_udp.net_servers.clear();
    g_udp.lookups.clear();
    g_udp.sends.clear();
    g_udp.udt_sends.clear();
    g_udp.free_count.store(max_buffers > 0 ? max_buffers : 0);
    g_udp.low_mark = min_buffers;
    int32_t rc = mpool_create_slab(PTL_UDP_BUFFER_SIZE, PTL_UDP_BUFFER_SLAB_COUNT, &g_udp.slab);
    if (rc != 0)
        return rc;
    rc = socket_proxy_create(&g_udp.sock, SOCKET_PROXY_UDP);
    if (rc == 0) {
        MW_SOCKADDR addr{};
        addr.sin_family = MW_AF_INET;
        addr.sin_port = mw_htons(static_cast<uint16_t>(port));
        addr.sin_addr = ptl_get_bind_address();
        rc = socket_proxy_bind(g_udp.sock, &addr);
        if (rc != 0 && port != 0) {
            // The port and the next ones are taken (another engine on this
            // machine): any free port serves, peers learn it from us.
            addr.sin_port = 0;
            rc = socket_proxy_bind(g_udp.sock, &addr);
        }
        MW_SOCKADDR local{};
        if (rc == 0 && mw_getsockname(g_udp.sock, &local) == 0)
            addr = local;
        if (rc == 0)
            g_udp.local_port = mw_ntohs(addr.sin_port);
    }
    if (rc != 0) {
        if (g_udp.sock >= 0)
            socket_proxy_close(g_udp.sock);
        g_udp.sock = -1;
        mpool_destory_slab(g_udp.slab);
        g_udp.slab = nullptr;
        return rc;
    }
    // The reliable-UDP transport sends and releases its kept buffers through
    // this socket; the frame's clock and timers serve it otherwise.
    UDT_IO io = udt_default_io();
    io.sendto = udt_io_sendto;
    io.free_udp_buffer = udt_io_free_udp_buffer;
    udt_set_io(&io);
    receive_next();
    return 0;
}

int32_t ptl_close_udp_device()
{
    // The engine stops without waiting for cancellations to report: the
    // socket, the lookups and the sends in flight go now, and completions
    // that still come find nothing.
    g_udp.closing = true;
    ++g_udp.generation;
    for (auto &[msgid, send] : g_udp.lookups) {
        cancel_message_by_msgid(msgid);
        mw_free(send->buffer);
        delete send;
    }
    g_udp.lookups.clear();
    if (g_udp.sock >= 0) {
        socket_proxy_cancel(g_udp.sock, SOCKET_PROXY_DEVICE_UDP);
        socket_proxy_close(g_udp.sock);
        g_udp.sock = -1;
    }
    // The cancel above took the socket's sends back from the reactor (and at
    // engine stop its thread has ended): their datagrams go now.
    for (auto &[id, buffer] : g_udp.sends)
        mw_free(buffer);
    g_udp.sends.clear();
    // The reliable-UDP layer's sends end here: each is reported done once
    // (their completions, if any still come, find nothing).
    auto udt_sends = std::move(g_udp.udt_sends);
    g_udp.udt_sends.clear();
    for (auto &[id, send] : udt_sends)
        send.first(send.second);
    if (g_udp.receiving && g_udp.recv_buffer != nullptr)
        ptl_free_udp_buffer(g_udp.recv_buffer);
    g_udp.recv_buffer = nullptr;
    g_udp.receiving = false;
    g_udp.paused = false;
    g_udp.release_slab = true;
    release_slab_if_idle();
    return 0;
}

void ptl_force_forget_udp_device()
{
    g_udp.sock = -1;
    g_udp.receiving = false;
    g_udp.closing = true;
}

int32_t ptl_udp_sendto(char *buffer, uint32_t len, uint32_t ip, uint16_t port)
{
    if (buffer == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    if (g_udp.sock < 0 || g_udp.closing || len == 0) {
        mw_free(buffer);
        return g_udp.sock < 0 ? PTL_ERR_NOT_AVAILABLE : PTL_ERR_INVALID_ARGUMENT;
    }
    MW_SOCKADDR addr{};
    addr.sin_family = MW_AF_INET;
    addr.sin_addr = ip;
    addr.sin_port = mw_htons(port);
    const uint32_t id = next_send_id();
    g_udp.sends[id] = buffer;
    const int32_t rc = socket_proxy_sendto(g_udp.sock, buffer, len, &addr, sendto_done, ptl_udp_device_token_of(id));
    if (rc != 0) {
        g_udp.sends.erase(id);
        mw_free(buffer);
    }
    return rc;
}

int32_t ptl_udp_sendto_by_domain(char *buffer, uint32_t len, const char *host, uint16_t port)
{
    if (buffer == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    const size_t host_len = host != nullptr ? strnlen(host, HOST_NAME_SIZE) : 0;
    if (host_len == 0 || host_len >= HOST_NAME_SIZE || g_udp.sock < 0 || g_udp.closing || len == 0) {
        mw_free(buffer);
        return g_udp.sock < 0 ? PTL_ERR_NOT_AVAILABLE : PTL_ERR_INVALID_ARGUMENT;
    }
    uint32_t address = 0;
    if (mw_inet_aton(host, &address) == 0) {
        remember_net_server(address, port);
        return ptl_udp_sendto(buffer, len, address, port);
    }
    // The name is looked up here rather than inside the socket proxy so that
    // the address the server answers from is known.
    auto *send = new DomainSend{};
    std::memcpy(send->host, host, host_len + 1);
    send->port = port;
    send->buffer = buffer;
    send->len = len;
    OP_PARA_DNS para{send->host, static_cast<uint32_t>(host_len + 1), &send->address, 1};
    MSG_INFO info{};
    info.reserved = 2;
    info.device_type = DEVICE_TYPE_NONE;
    info.operation_type = OP_TYPE_DNS;
    info.operation_parameter = &para;
    info.user_data = send;
    int32_t msgid = 0;
    const int32_t rc = post_message(&info, domain_lookup_done, 1, SOCKET_PROXY_DNS_TIMEOUT_MS, &msgid);
    if (rc != 0) {
        mw_free(buffer);
        delete send;
        return rc;
    }
    g_udp.lookups[msgid] = send;
    return 0;
}

int32_t ptl_is_from_net_server(uint32_t ip, uint16_t port)
{
    for (const auto &entry : g_udp.net_servers)
        if (entry.first == ip && entry.second == port)
            return 1;
    return 0;
}

int32_t ptl_get_global_udp_socket() { return g_udp.sock; }
uint16_t ptl_udp_device_local_port() { return g_udp.local_port; }

int32_t ptl_malloc_udp_buffer(char **buffer)
{
    if (buffer == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    *buffer = nullptr;
    if (g_udp.slab == nullptr || g_udp.free_count.load() <= 0)
        return 1025;
    void *block = nullptr;
    const int32_t rc = mpool_get_slip(g_udp.slab, &block);
    if (rc != 0 || block == nullptr)
        return rc != 0 ? rc : 1025;
    *buffer = static_cast<char *>(block);
    const int32_t left = g_udp.free_count.fetch_sub(1) - 1;
    if (left < g_udp.low_mark && !g_udp.buffers_low) {
        g_udp.buffers_low = true;
        udt_set_udp_buffer_low(true);
    }
    return 0;
}

int32_t ptl_free_udp_buffer(char *buffer)
{
    if (buffer == nullptr || g_udp.slab == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    const int32_t rc = mpool_free_slip(g_udp.slab, buffer);
    if (rc != 0)
        return rc;
    const int32_t now_free = g_udp.free_count.fetch_add(1) + 1;
    if (now_free >= g_udp.low_mark && g_udp.buffers_low) {
        g_udp.buffers_low = false;
        udt_set_udp_buffer_low(false);
    }
    // A loop that paused for want of a buffer goes on with this one.
    if (g_udp.paused)
        receive_next();
    return 0;
}

uint32_t ptl_udp_buffer_free_count()
{
    const int32_t n = g_udp.free_count.load();
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}
