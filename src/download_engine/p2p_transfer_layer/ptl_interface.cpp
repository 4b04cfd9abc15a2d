/*
 * Carries one peer connection over either a TCP or a reliable-UDP device behind a common handle.
 * `ptl_connect` picks a connect type and then attaches a transport or asks a broker, while sends,
 * receives and closes are dispatched on the handle's `kind`. Events travel the other way: a
 * transport calls a `ptl_device_notify_*` function, which looks up the owner's callback table. The
 * module start brings the services up in a fixed order and records each one, so that the stop can
 * undo exactly those.
 */
#include "download_engine/p2p_transfer_layer/ptl_interface.h"

#include <netinet/in.h>

#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_socket.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_handler.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_sender.h"
#include "download_engine/p2p_transfer_layer/ptl_nat.h"
#include "download_engine/p2p_transfer_layer/ptl_passive_connect.h"
#include "download_engine/p2p_transfer_layer/ptl_tcp_device.h"
#include "download_engine/p2p_transfer_layer/ptl_udp_device.h"
#include "download_engine/p2p_transfer_layer/udt_device.h"

namespace {

// The reliable-UDP transport reports to its owner, a transfer-layer device.
void udt_connect_done(void *owner, int32_t result)
{
    // `owner` is the pointer handed to `udt_device_create` in `attach_new_udt_device`. The cast
    // back holds only as long as a `PTL_DEVICE` is what gets passed there.
    ptl_device_notify_connect(static_cast<PTL_DEVICE *>(owner), result);
}
void udt_send_done(void *owner, int32_t result, uint32_t bytes)
{
    ptl_device_notify_send(static_cast<PTL_DEVICE *>(owner), result, bytes);
}
void udt_recv_cmd_done(void *owner, int32_t result, uint32_t bytes)
{
    // The transport has one function for each receive mode, so the mode is fixed here by which
    // function runs, and `ptl_device_notify_recv` turns it into the owner's callback.
    ptl_device_notify_recv(static_cast<PTL_DEVICE *>(owner), PTL_RECV_MODE_CMD, result, bytes);
}
void udt_recv_data_done(void *owner, int32_t result, uint32_t bytes)
{
    ptl_device_notify_recv(static_cast<PTL_DEVICE *>(owner), PTL_RECV_MODE_DATA, result, bytes);
}
void udt_recv_discard_done(void *owner, int32_t result, uint32_t bytes)
{
    ptl_device_notify_recv(static_cast<PTL_DEVICE *>(owner), PTL_RECV_MODE_DISCARD, result, bytes);
}

// The last four functions share one signature, so swapping two of them would still compile and
// would deliver events to the wrong callback.
const UDT_OWNER_FUNCS g_udt_owner_funcs = {udt_connect_done, udt_send_done, udt_recv_cmd_done, udt_recv_data_done,
                                           udt_recv_discard_done};

// A reliable-UDP device for an outgoing connection to the peer, carried by
// the transfer-layer device.
int32_t attach_new_udt_device(PTL_DEVICE *device, const char *peerid, UDT_DEVICE **out,
                              uint16_t *local_port = nullptr)
{
    UDT_DEVICE *udt = nullptr;
    // The port is drawn here rather than inside the create call because a hole punch needs the
    // number too; `local_port` hands it to that caller.
    const uint16_t port = udt_generate_source_port();
    if (local_port != nullptr)
        *local_port = port;
    int32_t rc = udt_device_create(&udt, port, 0, udt_hash_peerid(peerid), device);
    if (rc != 0)
        return rc;
    rc = udt_add_device(udt);
    // The device exists but is not in the manager, so it is closed here. The transfer-layer device
    // has not been touched yet and still has no transport.
    if (rc != 0) {
        udt_device_close(udt);
        return rc;
    }
    // Linked only after both steps succeeded: an error return needs no clean-up by the caller,
    // while a failure after this point needs a close and `detach_transport`.
    device->device = udt;
    device->kind = PTL_DEVICE_KIND_UDT;
    *out = udt;
    return 0;
}

// Clears the link only. The transport stays open, so the caller must hold its own pointer to close
// it.
void detach_transport(PTL_DEVICE *device)
{
    device->device = nullptr;
    device->kind = PTL_DEVICE_KIND_NONE;
}

// Direct reliable UDP to the peer's address and UDP port on a device without
// a transport: a new reliable-UDP device with a fresh source port and the
// hash of the peer id, in the device manager, then the active connect.
int32_t connect_udt_direct(PTL_DEVICE *device, const char *peerid, uint32_t ip, uint16_t udp_port)
{
    UDT_DEVICE *udt = nullptr;
    int32_t rc = attach_new_udt_device(device, peerid, &udt);
    if (rc != 0)
        return rc;
    rc = udt_device_connect(udt, ip, udp_port);
    if (rc != 0) {
        // Going back to kind 0 also meets the precondition of `ptl_connect`, so the same device
        // can be used for another attempt.
        udt_device_close(udt);
        detach_transport(device);
    }
    return rc;
}

// Start-up steps, each undone by the stop in reverse.
struct PtlInterfaceStarted {
    bool udp = false;
    bool peersn = false;
    bool tcp = false;
    bool udt = false;
    bool nat = false;
    bool listener = false;
};
// Written by the start and read by the stop; a step that failed keeps its flag false and is not
// stopped.
PtlInterfaceStarted g_ptl_interface_started;

}  // namespace

// ---- Module -------------------------------------------------------------------

int32_t uninit_ptl_modular()
{
    // Reverse order of the start. If the TCP step failed, for example, only `udp` and `peersn` are
    // set: the SN lookup ends first, while the UDP socket it was started on top of is still open.
    if (g_ptl_interface_started.listener)
        ptl_stop_listener();
    if (g_ptl_interface_started.nat)
        uninit_ptl_nat_modular();
    if (g_ptl_interface_started.udt)
        uninit_udt_modular();
    if (g_ptl_interface_started.tcp)
        uninit_tcp_device_modular();
    if (g_ptl_interface_started.peersn)
        uninit_ptl_peersn_modular();
    if (g_ptl_interface_started.udp)
        ptl_close_udp_device();
    // The registration may have started without the rest of the procedures.
    ptl_stop_intranet_manager();
    ptl_clear_my_sn_addr();
    // With the flags cleared, a second stop skips each of the flagged steps.
    g_ptl_interface_started = PtlInterfaceStarted{};
    return 0;
}

int32_t init_ptl_modular()
{
    // Cleared before the first step, so that a failure in `ptl_init_cmd_sender` does not stop
    // services on the strength of old flags. A running module must therefore be stopped before it
    // is started again.
    g_ptl_interface_started = PtlInterfaceStarted{};
    int32_t rc = ptl_init_cmd_sender();
    if (rc == 0) {
        // From here each step runs only while `rc` is 0, so the first error skips the rest and is
        // the value returned.
        rc = ptl_create_udp_device();
        g_ptl_interface_started.udp = rc == 0;
    }
    if (rc == 0) {
        rc = init_ptl_peersn_modular();
        g_ptl_interface_started.peersn = rc == 0;
    }
    if (rc == 0) {
        rc = init_tcp_device_modular();
        g_ptl_interface_started.tcp = rc == 0;
    }
    if (rc == 0) {
        // Both registrations come before the transport starts, so its events and incoming syns
        // have somewhere to go from the beginning.
        udt_set_owner_funcs(&g_udt_owner_funcs);
        udt_set_accept_func(ptl_accept_udt_syn);
        rc = init_udt_modular();
        g_ptl_interface_started.udt = rc == 0;
    }
    // The network type is tested as a bit mask. A missing net server does not fail the start,
    // because `ptl_start_intranet_manager` reports that case as 0.
    if (rc == 0 && (mw_get_net_type() & MW_NET_TYPE_WIFI) != 0)
        rc = ptl_start_intranet_manager();
    if (rc == 0) {
        rc = init_ptl_nat_modular();
        g_ptl_interface_started.nat = rc == 0;
    }
    if (rc == 0) {
        rc = ptl_start_listener();
        g_ptl_interface_started.listener = rc == 0;
    }
    // The result of the stop is dropped so that the caller gets the error that caused it.
    if (rc != 0)
        uninit_ptl_modular();
    return rc;
}

int32_t force_close_ptl_modular_res()
{
    ptl_force_forget_listener();
    ptl_force_forget_udp_device();
    return 0;
}

// ---- Devices -------------------------------------------------------------------

int32_t ptl_create_device(PTL_DEVICE **device, void *user_data, const PTL_CALLBACK_TABLE *callback_table)
{
    if (device == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    *device = new PTL_DEVICE{PTL_DEVICE_KIND_NONE, nullptr, user_data, callback_table, PTL_CONNECT_TYPE_NONE};
    // The table is kept by pointer, so it must outlive the device or be replaced through
    // `ptl_device_set_owner`.
    return 0;
}

int32_t ptl_destroy_device(PTL_DEVICE *device)
{
    // Frees the handle and nothing behind it. A transport has to be closed first, and after an
    // 11267 from `ptl_close_device` the handle must live until the close callback.
    delete device;
    return 0;
}

int32_t ptl_device_set_owner(PTL_DEVICE *device, void *user_data, const PTL_CALLBACK_TABLE *callback_table)
{
    if (device == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    device->user_data = user_data;
    device->callback_table = callback_table;
    return 0;
}

int32_t ptl_choose_connect_type(uint8_t capability, int32_t local_is_private)
{
    // The order of the tests matters: a shared address translation wins over everything else, and
    // a CDN peer gets direct TCP even if its other bits say it is translated or supports new UDT.
    if (is_same_nat(capability) != 0)
        return PTL_CONNECT_TYPE_TCP_SAME_NAT;
    if (is_cdn(capability) != 0)
        return PTL_CONNECT_TYPE_TCP_DIRECT;
    const bool new_udt = is_support_new_udt(capability) != 0;
    if (local_is_private != 0) {
        // Both sides are behind translation, so neither can simply call the other: a hole punch
        // (7) if the peer supports new UDT, otherwise 0, which `ptl_connect` turns into -1.
        if (is_nated(capability) != 0)
            return new_udt ? PTL_CONNECT_TYPE_PUNCH_ACTIVE : PTL_CONNECT_TYPE_NONE;
        return PTL_CONNECT_TYPE_TCP_DIRECT;
    }
    // Only the peer is translated, so it is asked to connect back: 9 over reliable UDP, or 11 over
    // TCP.
    if (is_nated(capability) != 0)
        return new_udt ? PTL_CONNECT_TYPE_UDP_BROKER_ACTIVE : PTL_CONNECT_TYPE_TCP_BROKER_ACTIVE;
    return new_udt ? PTL_CONNECT_TYPE_UDT_DIRECT : PTL_CONNECT_TYPE_TCP_DIRECT;
}

int32_t ptl_get_connect_type(uint8_t capability)
{
    return ptl_choose_connect_type(capability, mw_is_in_nat(mw_get_local_ip()));
}

int32_t ptl_connect(PTL_DEVICE *device, uint8_t capability, const uint8_t *, uint64_t, const char *peerid,
                    uint32_t ip, uint16_t tcp_port, uint16_t udp_port)
{
    // Requiring kind 0 keeps a second connect from overwriting the pointer to a transport that is
    // still open.
    if (device == nullptr || peerid == nullptr || device->kind != PTL_DEVICE_KIND_NONE)
        return PTL_ERR_INVALID_ARGUMENT;
    const int32_t type = ptl_get_connect_type(capability);
    // Stored before the attempt because `ptl_close_device` needs it to know which broker request
    // to cancel while no transport is attached.
    device->connect_type = type;
    switch (type) {
    case PTL_CONNECT_TYPE_TCP_SAME_NAT:
    case PTL_CONNECT_TYPE_TCP_DIRECT: {
        TCP_DEVICE *tcp = nullptr;
        int32_t rc = tcp_device_create(&tcp, device);
        if (rc != 0)
            return rc;
        // Attached before the connect starts, since `ptl_device_notify_connect` looks at the kind
        // to decide whether a 17608 is passed on.
        device->device = tcp;
        device->kind = PTL_DEVICE_KIND_TCP;
        rc = tcp_device_connect(tcp, ip, tcp_port);
        if (rc != 0) {
            tcp_device_close(tcp);
            detach_transport(device);
        }
        return rc;
    }
    case PTL_CONNECT_TYPE_UDT_DIRECT:
        return connect_udt_direct(device, peerid, ip, udp_port);
    case PTL_CONNECT_TYPE_PUNCH_ACTIVE: {
        UDT_DEVICE *udt = nullptr;
        uint16_t local_port = 0;
        int32_t rc = attach_new_udt_device(device, peerid, &udt, &local_port);
        if (rc != 0)
            return rc;
        // The punch gets the same source port the reliable-UDP device was created with.
        rc = ptl_active_punch_hole(udt, local_port, peerid);
        if (rc != 0) {
            udt_device_close(udt);
            detach_transport(device);
        }
        return rc;
    }
    // The broker cases attach nothing here. The kind stays 0 while the peer is being asked, so
    // sends and receives return -1 until a transport is there.
    case PTL_CONNECT_TYPE_UDP_BROKER_ACTIVE:
        return ptl_active_udp_broker(device, peerid);
    case PTL_CONNECT_TYPE_TCP_BROKER_ACTIVE:
        return ptl_active_tcp_broker(device, peerid);
    default:
        return -1;
    }
}

int32_t ptl_reconnect_over_udt(PTL_DEVICE *device, const char *peerid, uint32_t ip, uint16_t udp_port)
{
    if (device == nullptr || peerid == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    if (device->kind != PTL_DEVICE_KIND_TCP || device->device == nullptr)
        return PTL_ERR_WRONG_DEVICE_KIND;
    // The TCP device is cut loose from the transfer-layer device before it
    // closes: whatever it still reports (a cancelled operation, its own
    // close) reaches nobody, so the owner sees only the new transport.
    auto *tcp = static_cast<TCP_DEVICE *>(device->device);
    tcp->ptl_device = nullptr;
    detach_transport(device);
    tcp_device_close(tcp);
    // Replaces the TCP type, so if the new attempt cannot start, a later close finds kind 0 and no
    // broker request to cancel.
    device->connect_type = PTL_CONNECT_TYPE_UDT_DIRECT;
    return connect_udt_direct(device, peerid, ip, udp_port);
}

int32_t ptl_send(PTL_DEVICE *device, char *buffer, uint32_t size)
{
    if (device == nullptr || buffer == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    switch (device->kind) {
    case PTL_DEVICE_KIND_TCP:
        return tcp_device_send(static_cast<TCP_DEVICE *>(device->device), buffer, size);
    case PTL_DEVICE_KIND_UDT:
        return udt_device_send(static_cast<UDT_DEVICE *>(device->device), buffer, size);
    default:
        return -1;
    }
}

namespace {

// Common path of the three receive calls. TCP has a function for each mode, and a mode that is
// neither command nor data is discarded there; reliable UDP takes the mode as an argument.
int32_t recv_mode(PTL_DEVICE *device, int32_t mode, char *buffer, uint32_t count)
{
    if (device == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    switch (device->kind) {
    case PTL_DEVICE_KIND_TCP: {
        auto *tcp = static_cast<TCP_DEVICE *>(device->device);
        if (mode == PTL_RECV_MODE_CMD)
            return tcp_device_recv_cmd(tcp, buffer, count);
        if (mode == PTL_RECV_MODE_DATA)
            return tcp_device_recv_data(tcp, buffer, count);
        return tcp_device_recv_discard_data(tcp, buffer, count);
    }
    case PTL_DEVICE_KIND_UDT:
        return udt_device_recv(static_cast<UDT_DEVICE *>(device->device), mode, buffer, count);
    default:
        return -1;
    }
}

}  // namespace

int32_t ptl_recv_cmd(PTL_DEVICE *device, char *buffer, uint32_t count)
{
    return recv_mode(device, PTL_RECV_MODE_CMD, buffer, count);
}

int32_t ptl_recv_data(PTL_DEVICE *device, char *buffer, uint32_t count)
{
    return recv_mode(device, PTL_RECV_MODE_DATA, buffer, count);
}

int32_t ptl_recv_discard_data(PTL_DEVICE *device, char *buffer, uint32_t count)
{
    return recv_mode(device, PTL_RECV_MODE_DISCARD, buffer, count);
}

int32_t ptl_close_device(PTL_DEVICE *device)
{
    if (device == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    switch (device->kind) {
    case PTL_DEVICE_KIND_UDT: {
        auto *udt = static_cast<UDT_DEVICE *>(device->device);
        // Unlinked before the close, so anything that looks at the device meanwhile finds no
        // transport to use or close again.
        detach_transport(device);
        return udt_device_close(udt);
    }
    case PTL_DEVICE_KIND_TCP:
        // Clears the transport itself, now or when the close completes.
        return tcp_device_close(static_cast<TCP_DEVICE *>(device->device));
    // No transport is attached, but a broker may still hold a request that names this device; it
    // is withdrawn so that no answer arrives for a closed device.
    default:
        if (device->connect_type == PTL_CONNECT_TYPE_UDP_BROKER_ACTIVE)
            ptl_cancel_active_udp_broker_req(device);
        else if (device->connect_type == PTL_CONNECT_TYPE_TCP_BROKER_ACTIVE)
            ptl_cancel_active_tcp_broker_req(device);
        return 0;
    }
}

int32_t ptl_malloc_cmd_buffer(char **buffer, uint32_t *size, uint32_t *offset, PTL_DEVICE *device)
{
    if (buffer == nullptr || size == nullptr || offset == nullptr || device == nullptr || *size == 0)
        return PTL_ERR_INVALID_ARGUMENT;
    *buffer = nullptr;
    const bool tcp = device->kind == PTL_DEVICE_KIND_TCP;
    // The kind at this moment decides the layout, so the buffer must be sent while the device is
    // still of that kind. A 100-byte command takes 100 bytes at offset 0 for TCP, otherwise 133
    // bytes with the command at offset 33.
    const uint32_t total = tcp ? *size : *size + PTL_UDT_HEADER_ROOM;
    // Catches wrap-around: a size of 0xFFFFFFF0 plus 33 becomes 17, which is smaller than the size
    // asked for.
    if (total < *size)
        return PTL_ERR_INVALID_ARGUMENT;
    void *block = nullptr;
    const int32_t rc = mw_malloc(total, &block);
    if (rc != 0)
        return rc;
    *buffer = static_cast<char *>(block);
    *size = total;
    *offset = tcp ? 0 : PTL_UDT_HEADER_ROOM;
    return 0;
}

int32_t ptl_free_cmd_buffer(char *buffer) { return mw_free(buffer); }

uint16_t ptl_get_local_tcp_port() { return ptl_listener_port(); }
uint16_t ptl_get_local_udp_port() { return ptl_udp_device_local_port(); }

uint32_t ptl_get_bind_address()
{
    int32_t peers = 1;  // the connect manager's default
    settings_get_bool_item("connect_manager.enable_peer_download", &peers);
    return peers != 0 ? htonl(INADDR_ANY) : htonl(INADDR_LOOPBACK);
}

// ---- Events to the owner --------------------------------------------------------

void ptl_device_notify_connect(PTL_DEVICE *device, int32_t errcode)
{
    if (device == nullptr || device->callback_table == nullptr || device->callback_table->connect_callback == nullptr)
        return;
    int32_t result = errcode;
    // A TCP 17608 keeps its value because the owner can answer it with `ptl_reconnect_over_udt`.
    // The same code from a device of another kind becomes 11279, like the other failures.
    if (errcode != 0 && !(errcode == PTL_ERR_TCP_CONNECT_FAILED && device->kind == PTL_DEVICE_KIND_TCP))
        result = PTL_ERR_CONNECT_FAILED;
    device->callback_table->connect_callback(device, result);
}

void ptl_device_notify_send(PTL_DEVICE *device, int32_t errcode, uint32_t had_send)
{
    // Unlike connect results, send and receive errors reach the owner unchanged.
    if (device != nullptr && device->callback_table != nullptr && device->callback_table->send_callback != nullptr)
        device->callback_table->send_callback(device, errcode, had_send);
}

void ptl_device_notify_recv(PTL_DEVICE *device, int32_t mode, int32_t errcode, uint32_t had_recv)
{
    if (device == nullptr || device->callback_table == nullptr)
        return;
    // Stays null for an unknown mode or an empty table slot, and the event is then dropped.
    PTL_RECV_CALLBACK callback = nullptr;
    if (mode == PTL_RECV_MODE_CMD)
        callback = device->callback_table->recv_cmd_callback;
    else if (mode == PTL_RECV_MODE_DATA)
        callback = device->callback_table->recv_data_callback;
    else if (mode == PTL_RECV_MODE_DISCARD)
        callback = device->callback_table->recv_discard_data_callback;
    if (callback != nullptr)
        callback(device, errcode, had_recv);
}

void ptl_device_notify_close(PTL_DEVICE *device)
{
    // Completes a close that was answered with 11267. The device is not read after the callback
    // returns.
    if (device != nullptr && device->callback_table != nullptr &&
        device->callback_table->device_close_callback != nullptr)
        device->callback_table->device_close_callback(device);
}
