// The one UDP socket of the transfer layer: every transfer-layer datagram and
// every reliable-UDP packet travels on it. A receive loop takes 1600-byte
// buffers from a slab of 192, hands each datagram of more than 4 bytes to the
// command dispatcher, and frees the buffer unless a handler kept it (the
// reliable-UDP layer keeps received data packets and frees them later with
// ptl_free_udp_buffer).
//
// The count of free buffers starts at `ptl_setting.max_udp_buffer_num`
// (default 192); below `ptl_setting.min_udp_buffer_num` (default 10) the
// reliable-UDP layer is told that buffers are low. With no buffer free the
// loop pauses and restarts at the first freed buffer.
#pragma once

#include <cstdint>

constexpr uint32_t PTL_UDP_BUFFER_SIZE = 1600;
constexpr uint32_t PTL_UDP_BUFFER_SLAB_COUNT = 192;
constexpr uint16_t PTL_DEFAULT_UDP_PORT = 3027;

// Creates and binds the socket (`ptl_setting.udp_port`, default 3027; the
// socket proxy tries the next ports when it is taken) and starts receiving.
int32_t ptl_create_udp_device();
// Cancels the receive; the socket closes once nothing is pending.
int32_t ptl_close_udp_device();
// Forgets the socket without closing it.
void ptl_force_forget_udp_device();

// One datagram to an address (network order) and port (host order). The
// buffer is a pool buffer (mw_malloc) and is freed when the send completes or
// fails to start.
int32_t ptl_udp_sendto(char *buffer, uint32_t len, uint32_t ip, uint16_t port);
// The same to a host name, looked up first. The address reached is
// remembered as a server's, so its answers are accepted (ptl_is_from_net_server).
int32_t ptl_udp_sendto_by_domain(char *buffer, uint32_t len, const char *host, uint16_t port);
// 1 when the address and port are ones a by-name send went to.
int32_t ptl_is_from_net_server(uint32_t ip, uint16_t port);

// The socket, for the reliable-UDP layer's own sends (-1 when none).
int32_t ptl_get_global_udp_socket();
uint16_t ptl_udp_device_local_port();

// Receive buffers (PTL_UDP_BUFFER_SIZE bytes). 1025 when none is free.
int32_t ptl_malloc_udp_buffer(char **buffer);
int32_t ptl_free_udp_buffer(char *buffer);
// Free buffers left (for tests and statistics).
uint32_t ptl_udp_buffer_free_count();
