/*
 * Carries out connects, sends, receives and closes on one proxy socket per device and reports the
 * results to the owning transfer-layer device. Operations hand the proxy a numeric token; the
 * completion looks it up in a shared map and, unless the device is closing, notifies the owner. A
 * close with operations pending marks the device, cancels them and leaves the teardown to the last
 * completion, while a forced close tears down at once. The map and id counter have no lock, so
 * calls and completions must not run concurrently.
 */
#include "download_engine/p2p_transfer_layer/ptl_tcp_device.h"

#include <atomic>
#include <cstdint>
#include <map>

#include "common/common/mw_string.h"
#include "common/common/settings.h"
#include "common/interface/os_mem.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/socket_proxy/socket_proxy.h"

namespace {

constexpr int32_t HTTP_ENCAP_ON = 2;

// Live devices by number: a completion carries the number, never the
// pointer, so one that arrives after a forced close finds nothing.
std::map<uint32_t, TCP_DEVICE *> g_ptl_tcp_device_devices;
uint32_t g_next_id = 1;
// Copy of the map's size, renewed after each insert and erase, so the count can be read without
// touching the map.
std::atomic<uint32_t> g_live_devices{0};

// The id travels in the pointer's bits; the result must never be dereferenced.
void *ptl_tcp_device_token_of(const TCP_DEVICE *device) { return reinterpret_cast<void *>(static_cast<uintptr_t>(device->id)); }

TCP_DEVICE *ptl_tcp_device_device_of(void *token)
{
    auto it = g_ptl_tcp_device_devices.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(token)));
    return it != g_ptl_tcp_device_devices.end() ? it->second : nullptr;
}

// Buffers still in send_buffers are those whose send has not reported. They are freed here, and a
// late completion finds no id and so does not free them again. The socket must already be closed
// by the caller.
void free_device(TCP_DEVICE *device)
{
    g_ptl_tcp_device_devices.erase(device->id);
    for (char *buffer : device->send_buffers)
        mw_free(buffer);
    delete device;
    g_live_devices.store(static_cast<uint32_t>(g_ptl_tcp_device_devices.size()));
}

// Clears the owner's link only while it still points at this device, so a transport attached since
// then is left alone.
void detach(TCP_DEVICE *device)
{
    PTL_DEVICE *ptl = device->ptl_device;
    if (ptl != nullptr && ptl->device == device) {
        ptl->device = nullptr;
        ptl->kind = PTL_DEVICE_KIND_NONE;
    }
}

// The last cancelled operation of a closing device has reported: close the
// socket, free the device and tell the owner.
void finish_close(TCP_DEVICE *device)
{
    // Kept in a local because the device is freed before the owner is told; by then the owner no
    // longer refers to it.
    PTL_DEVICE *ptl = device->ptl_device;
    socket_proxy_close(device->sock);
    detach(device);
    free_device(device);
    ptl_device_notify_close(ptl);
}

// Shared by every completion: true when the device is closing and the
// completion must not reach the owner.
bool closing_done(TCP_DEVICE *device, uint32_t pending)
{
    if (!device->closing)
        return false;
    // With a send and a receive cancelled, the first report arrives with pending 1 and is
    // swallowed, the second with 0 and frees the device. Callers must not touch the device after a
    // true result.
    if (pending == 0)
        finish_close(device);
    return true;
}

int32_t connect_done(int32_t errcode, uint32_t pending, void *token)
{
    TCP_DEVICE *device = ptl_tcp_device_device_of(token);
    if (device == nullptr || closing_done(device, pending))
        return 0;
    // Every connect failure becomes one code here, whereas send and receive pass the proxy's code
    // on unchanged.
    ptl_device_notify_connect(device->ptl_device, errcode == 0 ? 0 : PTL_ERR_TCP_CONNECT_FAILED);
    return 0;
}

int32_t ptl_tcp_device_send_done(int32_t errcode, uint32_t pending, char *buffer, uint32_t had_send, void *token)
{
    TCP_DEVICE *device = ptl_tcp_device_device_of(token);
    // Erasing before the free below keeps free_device from freeing the same buffer again when this
    // completion also ends a close.
    if (device == nullptr || device->send_buffers.erase(buffer) == 0)
        return 0;  // the buffer went with the device
    mw_free(buffer);
    if (closing_done(device, pending))
        return 0;
    ptl_device_notify_send(device->ptl_device, errcode, had_send);
    return 0;
}

int32_t recv_done(int32_t errcode, uint32_t pending, char *, uint32_t had_recv, void *token)
{
    TCP_DEVICE *device = ptl_tcp_device_device_of(token);
    if (device == nullptr || closing_done(device, pending))
        return 0;
    ptl_device_notify_recv(device->ptl_device, device->recv_mode, errcode, had_recv);
    return 0;
}

int32_t recv(TCP_DEVICE *device, int32_t mode, char *buffer, uint32_t len)
{
    if (device == nullptr || buffer == nullptr || len == 0 || device->closing)
        return PTL_ERR_INVALID_ARGUMENT;
    // The mode is set before the call so the completion reads the right one. If the proxy refuses,
    // the old value returns, as an earlier receive may still depend on it.
    const int32_t previous = device->recv_mode;
    device->recv_mode = mode;
    const int32_t rc = socket_proxy_recv(device->sock, buffer, len, recv_done, ptl_tcp_device_token_of(device));
    if (rc != 0)
        device->recv_mode = previous;
    return rc;
}

int32_t make_device(TCP_DEVICE **device, PTL_DEVICE *ptl_device, int32_t sock, bool encapsulated)
{
    auto *d = new TCP_DEVICE{ptl_device, sock, g_next_id++, PTL_RECV_MODE_CMD, {}, false, encapsulated};
    // After 4294967295 the counter wraps to 0, which would make a null token; that device takes 1
    // instead.
    if (d->id == 0)
        d->id = g_next_id++;
    g_ptl_tcp_device_devices[d->id] = d;
    g_live_devices.store(static_cast<uint32_t>(g_ptl_tcp_device_devices.size()));
    *device = d;
    return 0;
}

}  // namespace

uint32_t tcp_device_live_count() { return g_live_devices.load(); }

int32_t init_tcp_device_modular() { return 0; }

int32_t uninit_tcp_device_modular()
{
    // Each forced close erases its map entry, so the loop takes begin() afresh and ends when the
    // map is empty.
    while (!g_ptl_tcp_device_devices.empty())
        tcp_device_force_close(g_ptl_tcp_device_devices.begin()->second);
    return 0;
}

// Unlike the ordinary close, this neither waits for cancellations nor calls
// ptl_device_notify_close.
void tcp_device_force_close(TCP_DEVICE *device)
{
    if (device == nullptr)
        return;
    socket_proxy_cancel(device->sock, SOCKET_PROXY_DEVICE_TCP);
    socket_proxy_close(device->sock);
    detach(device);
    free_device(device);
}

int32_t tcp_device_create(TCP_DEVICE **device, PTL_DEVICE *ptl_device)
{
    if (device == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    *device = nullptr;
    // Read at each creation: the peer pipes switch it on after repeated
    // losses right after a handshake.
    int32_t encap = 0;
    settings_get_int_item("p2p.http_encap_state", &encap);
    // Any value other than 2, including the initial 0, selects the plain socket.
    const bool encapsulated = encap == HTTP_ENCAP_ON;
    int32_t sock = -1;
    const int32_t rc = encapsulated ? socket_proxy_create_http_client(&sock, SOCKET_PROXY_TCP)
                                    : socket_proxy_create(&sock, SOCKET_PROXY_TCP);
    if (rc != 0)
        return rc;
    return make_device(device, ptl_device, sock, encapsulated);
}

int32_t tcp_device_create_accepted(TCP_DEVICE **device, PTL_DEVICE *ptl_device, int32_t sock)
{
    // Descriptor 0 is accepted. On this error the socket is not closed and *device is left as it
    // was.
    if (device == nullptr || sock < 0)
        return PTL_ERR_INVALID_ARGUMENT;
    return make_device(device, ptl_device, sock, false);
}

int32_t tcp_device_connect(TCP_DEVICE *device, uint32_t ip, uint16_t port)
{
    if (device == nullptr || device->closing)
        return PTL_ERR_INVALID_ARGUMENT;
    MW_SOCKADDR addr{};
    addr.sin_family = MW_AF_INET;
    // The address is already in network order; only the port is converted.
    addr.sin_addr = ip;
    addr.sin_port = mw_htons(port);
    return socket_proxy_connect(device->sock, &addr, connect_done, ptl_tcp_device_token_of(device));
}

int32_t tcp_device_send(TCP_DEVICE *device, char *buffer, uint32_t len)
{
    // A buffer already in flight is refused: the set holds it once and the first completion frees
    // it.
    if (device == nullptr || buffer == nullptr || len == 0 || device->closing ||
        device->send_buffers.count(buffer) != 0)
        return PTL_ERR_INVALID_ARGUMENT;
    const int32_t rc = socket_proxy_send(device->sock, buffer, len, ptl_tcp_device_send_done, ptl_tcp_device_token_of(device));
    if (rc == 0)
        device->send_buffers.insert(buffer);
    return rc;
}

int32_t tcp_device_recv_cmd(TCP_DEVICE *device, char *buffer, uint32_t len)
{
    return recv(device, PTL_RECV_MODE_CMD, buffer, len);
}

int32_t tcp_device_recv_data(TCP_DEVICE *device, char *buffer, uint32_t len)
{
    return recv(device, PTL_RECV_MODE_DATA, buffer, len);
}

int32_t tcp_device_recv_discard_data(TCP_DEVICE *device, char *buffer, uint32_t len)
{
    return recv(device, PTL_RECV_MODE_DISCARD, buffer, len);
}

int32_t tcp_device_close(TCP_DEVICE *device)
{
    if (device == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    // A repeated close reports pending again without cancelling twice.
    if (device->closing)
        return PTL_ERR_CLOSE_PENDING;
    uint32_t pending = 0;
    socket_proxy_peek_op_count(device->sock, SOCKET_PROXY_DEVICE_TCP, &pending);
    if (pending > 0) {
        // Set before the cancel so that the cancelled operations' reports are already treated as
        // part of the close. The device is not used after the cancel, since the last report frees
        // it.
        device->closing = true;
        socket_proxy_cancel(device->sock, SOCKET_PROXY_DEVICE_TCP);
        return PTL_ERR_CLOSE_PENDING;
    }
    // Nothing is pending, so the return value 0 alone tells the caller; no close notification
    // follows.
    socket_proxy_close(device->sock);
    detach(device);
    free_device(device);
    return 0;
}
