// Used by the connection set-up: before init_udt_modular it calls
// udt_set_io with the transfer layer's UDP socket (sendto, whose buffer it
// releases through the given done function once the send has finished or
// failed) and its UDP buffer release (free_udp_buffer); udt_default_io()
// supplies the frame's clock and timers. It registers the owner callbacks
// (udt_set_owner_funcs: the owner is the transfer-layer device) and the
// accept path for syns without a device (udt_set_accept_func). Its datagram
// dispatcher hands types 6, 7, 8, 17 and 18 to udt_handle_syn_cmd,
// udt_handle_reset_cmd, udt_handle_nat_keepalive_cmd, udt_handle_ack_cmd and
// udt_handle_data_cmd; the data handler may keep the datagram's UDP buffer
// (it says so through *kept) and frees it later with free_udp_buffer. The
// receive loop calls udt_set_udp_buffer_low when its free buffers fall below
// the low mark and when they are back.
//
// Reliable-UDP transport: a connection-oriented, reliable, ordered byte
// stream between two peers over the transfer layer's single UDP socket.
// Connections are keyed by ports of their own and the hash of the remote peer
// id; sequence numbers count bytes; acknowledgements are cumulative with a
// bitmap of packets received out of order; retransmission follows a smoothed
// round-trip time; the send rate follows a slow-start congestion window.
// Everything runs on the engine thread; every completion reaches the owner
// through a posted immediate message, never from inside a call of the owner.
#pragma once

#include <cstdint>

#include "download_engine/p2p_transfer_layer/udt_cmd.h"

// ---- Error codes (reliable UDP and transfer layer, block 17408) --------------

constexpr int32_t UDT_ERR_PEER_RESET = 17408;        // the peer reset the connection
constexpr int32_t UDT_ERR_INVALID_ARGUMENT = 17409;  // null device or buffer, bad size or mode
constexpr int32_t UDT_ERR_NOT_CONNECTED = 17410;     // the device is not in the state the call needs
constexpr int32_t UDT_ERR_BUSY = 17411;              // a send or receive of the owner is still pending
constexpr int32_t UDT_ERR_NO_DEVICE = 17412;         // a packet for a connection that does not exist
constexpr int32_t UDT_ERR_DEVICE_EXISTS = 17413;     // a device with the same key is already managed
constexpr int32_t UDT_ERR_WRONG_SOURCE = 17414;      // a packet not from the connection's remote address
constexpr int32_t UDT_ERR_NOT_AVAILABLE = 17415;     // no UDP socket has been given to the transport
constexpr int32_t UDT_ERR_NOT_INITIALISED = 17416;   // the module is not started
constexpr int32_t UDT_ERR_OUT_OF_MEMORY = 17417;
constexpr int32_t UDT_ERR_CONNECTION_TIMEOUT = 17508;  // nothing received for 180000 ms
// -1: syn attempts exhausted; packet for a device not connected; malformed packet.

// ---- Constants -----------------------------------------------------------------

constexpr uint32_t UDT_INITIAL_RECV_WINDOW = 327680;
constexpr uint32_t UDT_TICK_MS = 30;
constexpr uint32_t UDT_SYN_TIMER_MS = 4000;
constexpr uint32_t UDT_SYN_MAX_EXPIRY = 11;         // the eleventh expiry fails the connect
constexpr uint32_t UDT_KEEPALIVE_MS = 15000;
constexpr uint32_t UDT_CONNECTION_TIMEOUT_MS = 180000;
constexpr uint32_t UDT_SEND_DONE_PACKETS = 8;       // send done once fewer packets are queued or in flight
constexpr uint32_t UDT_FAST_RESEND_ACKS = 3;
constexpr uint32_t UDT_SEQ_NUM_STEP = 64000;
constexpr int32_t UDT_DELAYED_ACK_RTO_LIMIT = 602;  // up to this rto the ack waits rto/3, beyond it 200 ms
constexpr uint32_t UDT_DELAYED_ACK_MAX_MS = 200;

// Device states.
constexpr int32_t UDT_STATE_IDLE = 0;
constexpr int32_t UDT_STATE_CONNECTING = 1;          // active
constexpr int32_t UDT_STATE_PASSIVE_CONNECTING = 2;
constexpr int32_t UDT_STATE_CONNECTED = 3;
constexpr int32_t UDT_STATE_CLOSED = 4;

// Receive modes: which owner callback reports a completed receive.
constexpr int32_t UDT_RECV_CMD = 0;
constexpr int32_t UDT_RECV_DATA = 1;
constexpr int32_t UDT_RECV_DISCARD = 2;

// ---- What the transport needs from its surroundings ------------------------------

// Called once when a send handed to UDT_IO::sendto has finished (or failed
// after it started); releases the send's reference to its buffer.
typedef void (*UDT_SEND_DONE_FN)(void *token);
// A timer callback: result -1 for an expiry, -2 once when cancelled. After a
// one-shot expiry or a cancellation no further call comes.
typedef void (*UDT_TIMER_FN)(void *arg, int32_t result);

struct UDT_IO {
    void *ctx;
    uint32_t (*now_ms)(void *ctx);
    // One datagram to an IPv4 address (network order) and UDP port (host
    // order). 0: done(token) follows exactly once when the send has ended,
    // possibly before sendto returns; any other result: the send did not
    // start and done is not called. The buffer stays untouched until done.
    // done is what frees the buffer, so a send dropped unreported (the
    // socket closing with sends in flight) must still get its done call.
    int32_t (*sendto)(void *ctx, const char *buffer, uint32_t len, uint32_t ip, uint16_t port,
                      UDT_SEND_DONE_FN done, void *token);
    // Releases a UDP buffer that udt_handle_data_cmd kept.
    void (*free_udp_buffer)(void *ctx, char *buffer);
    // count 1: one expiry; -1: every timeout_ms until cancelled. A timeout of
    // 0 expires on the next pass (an immediate message).
    int32_t (*start_timer)(void *ctx, uint32_t timeout_ms, int16_t count, UDT_TIMER_FN fn, void *arg, int32_t *id);
    void (*cancel_timer)(void *ctx, int32_t id);
};

// The frame's clock and timers; sendto answers UDT_ERR_NOT_AVAILABLE and
// free_udp_buffer hands the block back with mw_free, until the transfer layer
// sets its own.
UDT_IO udt_default_io();
// Replaces the surroundings; only while no device exists.
int32_t udt_set_io(const UDT_IO *io);

// The owner's callbacks (the owner is the transfer-layer device).
struct UDT_OWNER_FUNCS {
    void (*connect_done)(void *owner, int32_t result);
    void (*send_done)(void *owner, int32_t result, uint32_t bytes);
    void (*recv_cmd_done)(void *owner, int32_t result, uint32_t bytes);
    void (*recv_data_done)(void *owner, int32_t result, uint32_t bytes);
    void (*recv_discard_done)(void *owner, int32_t result, uint32_t bytes);
};
void udt_set_owner_funcs(const UDT_OWNER_FUNCS *funcs);

// The accept path for a syn with flag 0 for which no device exists: it
// creates and adds the device and calls udt_passive_connect.
typedef int32_t (*UDT_ACCEPT_FN)(const UDT_SYN_CMD *syn, uint32_t ip, uint16_t port);
void udt_set_accept_func(UDT_ACCEPT_FN fn);

// ---- Device -------------------------------------------------------------------

struct UDT_DEVICE;

// Starts the module: the port counter and the sequence base at random
// values, the local peer hash, an empty device manager.
int32_t init_udt_modular();
// Closes every device.
int32_t uninit_udt_modular();

// A new device in state 0 with the next initial sequence number.
int32_t udt_device_create(UDT_DEVICE **out, uint16_t local_port, uint16_t remote_port, uint32_t remote_hash,
                          void *owner);
// The device manager, ordered by local port, remote port, remote hash.
int32_t udt_add_device(UDT_DEVICE *device);
int32_t udt_remove_device(UDT_DEVICE *device);
UDT_DEVICE *udt_find_device(uint16_t local_port, uint16_t remote_port, uint32_t remote_hash);

// Active connect to an IPv4 address (network order) and UDP port.
int32_t udt_device_connect(UDT_DEVICE *device, uint32_t ip, uint16_t port);
// Answers an incoming syn (flag 0) from that address and port.
int32_t udt_passive_connect(UDT_DEVICE *device, const UDT_SYN_CMD *syn, uint32_t ip, uint16_t port);
// Queues a command buffer from mw_malloc whose first 33 bytes are room for
// the header (size counts them). On 0 the buffer belongs to the transport and
// send done follows; on an error it stays the caller's.
int32_t udt_device_send(UDT_DEVICE *device, char *buffer, uint32_t size);
// Asks for exactly count bytes into buffer (which may be null for a discard);
// the callback of the mode comes when all are there.
int32_t udt_device_recv(UDT_DEVICE *device, int32_t mode, char *buffer, uint32_t count);
// Closes at once: sends a reset, frees everything; 0.
int32_t udt_device_close(UDT_DEVICE *device);
// A device still in state 0 connects to the address the hole punch opened.
int32_t udt_device_notify_punch_hole_success(UDT_DEVICE *device, uint32_t ip, uint16_t port);

int32_t udt_device_state(const UDT_DEVICE *device);
void *udt_device_owner(const UDT_DEVICE *device);
uint32_t udt_device_send_seq(const UDT_DEVICE *device);

// One syn from this peer (also used by the hole punch).
int32_t udt_send_syn_cmd(uint32_t flag, uint32_t seq_num, uint32_t ack_num, uint32_t window, uint16_t local_port,
                         uint16_t remote_port, uint32_t ip, uint16_t port);
// Set while the transfer layer's free UDP buffers are below its low mark.
void udt_set_udp_buffer_low(bool low);

// ---- Received packets (called by the datagram dispatcher) -------------------------

int32_t udt_handle_syn_cmd(const char *buffer, uint32_t len, uint32_t ip, uint16_t port);
int32_t udt_handle_reset_cmd(const char *buffer, uint32_t len, uint32_t ip, uint16_t port);
int32_t udt_handle_nat_keepalive_cmd(const char *buffer, uint32_t len, uint32_t ip, uint16_t port);
int32_t udt_handle_ack_cmd(const char *buffer, uint32_t len, uint32_t ip, uint16_t port);
// *kept is true when the packet's buffer now belongs to the transport.
int32_t udt_handle_data_cmd(char *buffer, uint32_t len, uint32_t ip, uint16_t port, bool *kept);

// ---- Utilities ------------------------------------------------------------------

uint16_t udt_generate_source_port();
uint32_t udt_get_seq_num();
uint32_t udt_local_peerid_hashcode();
uint32_t udt_get_mtu_size();
