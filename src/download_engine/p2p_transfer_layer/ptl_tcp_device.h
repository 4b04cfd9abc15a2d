// The TCP device of the transfer layer: thin operations on one socket of the
// socket proxy, reporting to its transfer-layer device. Outgoing connections
// use the proxy's HTTP-encapsulating client while `p2p.http_encap_state` is 2
// (read at each creation), otherwise a plain TCP socket. Connects and
// receives run under the proxy's time-outs (8000 ms connect, 20000 ms
// receive).
#pragma once

#include <cstdint>
#include <set>

struct PTL_DEVICE;

struct TCP_DEVICE {
    PTL_DEVICE *ptl_device;  // the transfer-layer device it reports to
    int32_t sock;
    uint32_t id;          // completions find the device by this number
    int32_t recv_mode;    // PTL_RECV_MODE_* of the receive in progress
    std::set<char *> send_buffers;  // commands being sent, each freed when its send ends
    bool closing;         // a close waits for cancelled operations to report
    bool encapsulated;    // the socket is the proxy's HTTP client
};

// The number of TCP devices created and not yet freed (tests).
uint32_t tcp_device_live_count();

int32_t init_tcp_device_modular();
// The engine stops: every device left is closed and freed at once (its
// transfer-layer device loses its transport); completions that still come
// find no device and are ignored.
int32_t uninit_tcp_device_modular();
// The same for one device (accept records at stop).
void tcp_device_force_close(TCP_DEVICE *device);

// An outgoing connection's device.
int32_t tcp_device_create(TCP_DEVICE **device, PTL_DEVICE *ptl_device);
// A device on an accepted socket.
int32_t tcp_device_create_accepted(TCP_DEVICE **device, PTL_DEVICE *ptl_device, int32_t sock);
// Address in network order, port in host order. Failures reach connect done
// as 17608.
int32_t tcp_device_connect(TCP_DEVICE *device, uint32_t ip, uint16_t port);
// Sends the whole buffer (a pool buffer); on completion it is freed and send
// done reported. On an error return the buffer stays the caller's.
int32_t tcp_device_send(TCP_DEVICE *device, char *buffer, uint32_t len);
int32_t tcp_device_recv_cmd(TCP_DEVICE *device, char *buffer, uint32_t len);
int32_t tcp_device_recv_data(TCP_DEVICE *device, char *buffer, uint32_t len);
int32_t tcp_device_recv_discard_data(TCP_DEVICE *device, char *buffer, uint32_t len);
// 0: closed and freed now. 11267: operations were in progress and are
// cancelled; the last cancellation closes the socket, frees the device,
// clears the transfer-layer device's transport and reports device closed.
int32_t tcp_device_close(TCP_DEVICE *device);
