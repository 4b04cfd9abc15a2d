// Incoming connections of the transfer layer: the TCP listener, incoming
// reliable-UDP connections and brokered connections. Each incoming
// connection gets an accept record that awaits the 9-byte head of its first
// command (version 42 to 255, length counted from the type byte), receives
// the rest into a 256-byte buffer, and then either answers a transfer-layer
// control command of a waiting TCP broker request or hands the connection to
// the registered peer accept handler. A first command whose length plus 8
// does not fit the buffer ends the connection.
#pragma once

#include <cstdint>

struct PTL_DEVICE;
struct UDT_SYN_CMD;

constexpr uint16_t PTL_DEFAULT_TCP_PORT = 1080;
constexpr int32_t PTL_LISTEN_BACKLOG = 10;
constexpr uint32_t PTL_ACCEPT_BUFFER_SIZE = 256;
constexpr uint32_t PTL_FIRST_CMD_MIN_VERSION = 42;
constexpr uint32_t PTL_FIRST_CMD_MAX_VERSION = 255;

struct PTL_ACCEPT_DATA {
    PTL_DEVICE *device;  // null once taken over
    char buffer[PTL_ACCEPT_BUFFER_SIZE];
    uint32_t received;   // bytes of the first command in buffer
    uint32_t cmd_len;    // the whole first command, once its head is in
    uint32_t broker_seq_num;  // incoming UDP-broker connection: its request
    uint32_t broker_peer_hash;
    bool from_udp_broker;
    uint32_t control_seq_num;  // the waiting TCP broker request being answered
    bool answering_control;
    bool closing;        // its device's close completes later
};

// Binds the listener (`ptl_setting.tcp_port`, default 1080; when the port
// and the two after it are taken, any free port) and starts accepting.
int32_t ptl_start_listener();
// Closes the listener and releases every accept record.
int32_t ptl_stop_listener();
// Forgets the listener without closing it.
void ptl_force_forget_listener();
uint16_t ptl_listener_port();
// The number of accept records alive (tests).
uint32_t ptl_accept_record_count();

// The accept path of the reliable-UDP layer for a syn with flag 0 that no
// device answers. ip in network order, port in host order.
int32_t ptl_accept_udt_syn(const UDT_SYN_CMD *syn, uint32_t ip, uint16_t port);
// An incoming connection through a UDP broker: a reliable-UDP device with a
// fresh local port connects out to the requesting peer. 0 when it started.
int32_t ptl_accept_udp_broker(uint32_t seq_num, uint32_t ip, uint16_t udp_port, const char *peerid);
// An incoming connection through a TCP broker on a connected socket (the
// peer answered our control command); it awaits the peer's first command.
int32_t ptl_accept_tcp_broker_socket(int32_t sock);
