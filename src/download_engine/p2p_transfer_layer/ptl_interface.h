// The transfer layer: one connection to one peer for a peer pipe, whatever
// lies between them. It chooses how to connect from the peer's capability
// byte and the local address, drives a TCP device or a reliable-UDP device,
// accepts incoming connections, and reports every event of a connection to
// its owner through a table of six callbacks. Everything runs on the engine
// thread.
//
// The reliable-UDP transport reaches this layer through what init_ptl_modular
// registers with it: the UDP socket's send and buffer release
// (ptl_udp_device.h), the owner callbacks, which end in the
// ptl_device_notify_* functions below, and the accept path for a syn with
// flag 0 that no device answers (ptl_accept_udt_syn, ptl_passive_connect.h).
#pragma once

#include <cstdint>

#include "download_engine/p2p_transfer_layer/ptl_cmd_define.h"

struct PTL_DEVICE;

// Device kinds.
constexpr int32_t PTL_DEVICE_KIND_NONE = 0;  // not (yet) carried by a transport
constexpr int32_t PTL_DEVICE_KIND_TCP = 1;
constexpr int32_t PTL_DEVICE_KIND_UDT = 2;

// Connect types: how a connection came about.
constexpr int32_t PTL_CONNECT_TYPE_NONE = 0;               // no way to reach the peer
constexpr int32_t PTL_CONNECT_TYPE_TCP_SAME_NAT = 1;       // outgoing, same address translation
constexpr int32_t PTL_CONNECT_TYPE_TCP_PASSIVE = 2;        // incoming on the TCP port
constexpr int32_t PTL_CONNECT_TYPE_TCP_DIRECT = 3;         // outgoing, direct
constexpr int32_t PTL_CONNECT_TYPE_UDT_PASSIVE = 4;        // incoming reliable UDP, local address public
constexpr int32_t PTL_CONNECT_TYPE_UDT_DIRECT = 5;         // outgoing reliable UDP, direct
constexpr int32_t PTL_CONNECT_TYPE_PUNCH_PASSIVE = 6;      // incoming reliable UDP after a hole punch
constexpr int32_t PTL_CONNECT_TYPE_PUNCH_ACTIVE = 7;       // outgoing after an active hole punch
constexpr int32_t PTL_CONNECT_TYPE_UDP_BROKER_PASSIVE = 8; // incoming through a UDP broker
constexpr int32_t PTL_CONNECT_TYPE_UDP_BROKER_ACTIVE = 9;  // the peer connects back over reliable UDP
constexpr int32_t PTL_CONNECT_TYPE_TCP_BROKER_PASSIVE = 10;// incoming through a TCP broker
constexpr int32_t PTL_CONNECT_TYPE_TCP_BROKER_ACTIVE = 11; // the peer connects back over TCP

// Room kept in front of a command for the reliable-UDP data header.
constexpr uint32_t PTL_UDT_HEADER_ROOM = 33;

// Receive modes of a reliable-UDP device; they select the callback.
constexpr int32_t PTL_RECV_MODE_CMD = 0;
constexpr int32_t PTL_RECV_MODE_DATA = 1;
constexpr int32_t PTL_RECV_MODE_DISCARD = 2;

// The owner's callbacks, in this order. Return values are ignored.
typedef int32_t (*PTL_CONNECT_CALLBACK)(PTL_DEVICE *device, int32_t errcode);
typedef int32_t (*PTL_SEND_CALLBACK)(PTL_DEVICE *device, int32_t errcode, uint32_t had_send);
typedef int32_t (*PTL_RECV_CALLBACK)(PTL_DEVICE *device, int32_t errcode, uint32_t had_recv);
typedef int32_t (*PTL_CLOSE_CALLBACK)(PTL_DEVICE *device);

struct PTL_CALLBACK_TABLE {
    PTL_CONNECT_CALLBACK connect_callback;
    PTL_SEND_CALLBACK send_callback;
    PTL_RECV_CALLBACK recv_cmd_callback;
    PTL_RECV_CALLBACK recv_data_callback;
    PTL_RECV_CALLBACK recv_discard_data_callback;
    PTL_CLOSE_CALLBACK device_close_callback;
};

// One connection of the transfer layer.
struct PTL_DEVICE {
    int32_t kind;          // PTL_DEVICE_KIND_*
    void *device;          // the TCP device or the reliable-UDP device
    void *user_data;       // the owner: the peer pipe, or the accept record of an incoming connection
    const PTL_CALLBACK_TABLE *callback_table;
    int32_t connect_type;  // PTL_CONNECT_TYPE_*
};

// ---- Module ---------------------------------------------------------------------

// Starts the transfer layer: the UDP socket and its first receive, the
// services of the procedures that reach peers behind address translation,
// and last the TCP listener. A failure stops what was started and returns it.
int32_t init_ptl_modular();
int32_t uninit_ptl_modular();
// Forgets the listener and the UDP socket without closing them (the engine
// drops every socket at once).
int32_t force_close_ptl_modular_res();

// ---- Devices --------------------------------------------------------------------

int32_t ptl_create_device(PTL_DEVICE **device, void *user_data, const PTL_CALLBACK_TABLE *callback_table);
int32_t ptl_destroy_device(PTL_DEVICE *device);
// Gives the device a new owner (used when an accepted connection is taken
// over by a pipe).
int32_t ptl_device_set_owner(PTL_DEVICE *device, void *user_data, const PTL_CALLBACK_TABLE *callback_table);

// The connect type for a peer of this capability from a local address that
// is private (1) or public (0); 0 when the peer cannot be reached.
int32_t ptl_choose_connect_type(uint8_t capability, int32_t local_is_private);
// The same from this host's local address.
int32_t ptl_get_connect_type(uint8_t capability);

// Connects to a peer. Addresses in network order, ports in host order. The
// outcome reaches the owner's connect callback: 0; 17608 for a failed TCP
// connection; 11279 for any other failure. Returns 0 when the connection
// was started, -1 when no connect type fits, or the error of the start.
int32_t ptl_connect(PTL_DEVICE *device, uint8_t capability, const uint8_t *gcid, uint64_t file_size,
                    const char *peerid, uint32_t ip, uint16_t tcp_port, uint16_t udp_port);
// After a failed TCP connect (17608): closes the device's TCP transport and
// connects again over direct reliable UDP to the peer's address (network
// order) and UDP port (host order), as connect type 5. The TCP device reports
// nothing more; the outcome reaches the same connect callback (0, or 11279).
// Returns 0 when the attempt started, 18422 for a device not carried by TCP,
// or the error of the start (the device is then left without a transport).
int32_t ptl_reconnect_over_udt(PTL_DEVICE *device, const char *peerid, uint32_t ip, uint16_t udp_port);
// Sends a command buffer from ptl_malloc_cmd_buffer (size counts the room in
// front of it); the buffer belongs to the device from here on. -1 for kind 0.
int32_t ptl_send(PTL_DEVICE *device, char *buffer, uint32_t size);
// Receive exactly count bytes as command bytes, as data, or to be discarded;
// -1 for kind 0.
int32_t ptl_recv_cmd(PTL_DEVICE *device, char *buffer, uint32_t count);
int32_t ptl_recv_data(PTL_DEVICE *device, char *buffer, uint32_t count);
int32_t ptl_recv_discard_data(PTL_DEVICE *device, char *buffer, uint32_t count);
// 0: closed now; 11267: the device-closed callback follows.
int32_t ptl_close_device(PTL_DEVICE *device);

// A command buffer: *size in is the command's size; a device of kind 1 gets
// the command at offset 0, any other kind 33 bytes of room in front (*size
// grows by 33 and *offset is 33).
int32_t ptl_malloc_cmd_buffer(char **buffer, uint32_t *size, uint32_t *offset, PTL_DEVICE *device);
int32_t ptl_free_cmd_buffer(char *buffer);

uint16_t ptl_get_local_tcp_port();
uint16_t ptl_get_local_udp_port();

// The address the listener and the UDP socket bind (network order): every
// interface, or only the loopback address while peer downloading is off
// (`connect_manager.enable_peer_download` 0), so that an engine that never
// talks to peers takes no traffic from the network.
uint32_t ptl_get_bind_address();

// ---- Incoming connections -----------------------------------------------------

// The accept record of an incoming connection until its first command has
// been handled.
struct PTL_ACCEPT_DATA;

// The peer pipe's handler of incoming connections: the accept record and the
// first command (head included). A handler that creates a pipe takes the
// device with ptl_accept_take_device before returning.
typedef int32_t (*PTL_ACCEPT_P2P_FUNC)(PTL_ACCEPT_DATA *accept_data, char *cmd, uint32_t cmd_len);
int32_t ptl_regiest_p2p_accept_func(PTL_ACCEPT_P2P_FUNC func);
// Takes the record's device over; the caller sets its owner
// (ptl_device_set_owner). Null when already taken.
PTL_DEVICE *ptl_accept_take_device(PTL_ACCEPT_DATA *accept_data);

// ---- Events of a transport, passed to the device's owner ------------------------
// Connect results other than 0 and a TCP 17608 reach the owner as 11279.

void ptl_device_notify_connect(PTL_DEVICE *device, int32_t errcode);
void ptl_device_notify_send(PTL_DEVICE *device, int32_t errcode, uint32_t had_send);
// mode: PTL_RECV_MODE_*.
void ptl_device_notify_recv(PTL_DEVICE *device, int32_t mode, int32_t errcode, uint32_t had_recv);
void ptl_device_notify_close(PTL_DEVICE *device);
