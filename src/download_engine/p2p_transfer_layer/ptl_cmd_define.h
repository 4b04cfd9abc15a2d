// Transfer-layer commands: the datagrams exchanged with the net server, the
// SN servers and other peers on the transfer layer's UDP socket, and the two
// control commands of a brokered TCP connection.
//
// Every UDP datagram starts with a 5-byte head: a 32-bit protocol version
// (this side writes 59) and an 8-bit command type, with no length. The two
// TCP commands (132, 133) carry a 9-byte head: version, a 32-bit length
// counted from the type byte, and the type. Integers are little-endian, IPv4
// addresses travel in network order (first octet first), ports as 16-bit
// little-endian values, peer ids as a 32-bit length (always 16) followed by
// the 16 characters.
//
// In the records below addresses are kept in network order (as in
// MW_SOCKADDR) and ports in host order.
#pragma once

#include <cstdint>

// ---- Error codes (transfer layer, block 17408; peer transport, block 11264) --

constexpr int32_t PTL_ERR_CLOSE_PENDING = 11267;         // the close completes later (device-closed callback)
constexpr int32_t PTL_ERR_GET_PEERSN_SHORT_TAIL = 11276; // get peer SN answer cut inside its version tail
constexpr int32_t PTL_ERR_CONNECT_FAILED = 11279;        // any connect failure other than a TCP one
constexpr int32_t PTL_ERR_TCP_CONNECT_FAILED = 17608;    // a TCP connection to the peer failed
constexpr int32_t PTL_ERR_VERSION_TOO_OLD = 17708;       // datagram of a protocol version below 50
constexpr int32_t PTL_ERR_UNKNOWN_CMD_TYPE = 17808;      // datagram of a type no handler serves
// Codes of this layer beyond those above (the top of the block, clear of the
// reliable-UDP transport's own).
// A hole-punch, broker or SN service that is not available in this build;
// the caller sees it like any other failure.
constexpr int32_t PTL_ERR_NOT_AVAILABLE = 18420;
constexpr int32_t PTL_ERR_INVALID_ARGUMENT = 18421;  // null or out-of-range argument
constexpr int32_t PTL_ERR_WRONG_DEVICE_KIND = 18422; // the operation needs another kind of device
// A server command whose sender is not the server it must come from.
constexpr int32_t PTL_ERR_UNEXPECTED_SENDER = 18423;
// A first command of an incoming connection too long for its 256-byte buffer.
constexpr int32_t PTL_ERR_FIRST_CMD_TOO_LONG = 18424;
// No net server is configured (`p2p_setting.net_server_addr` is empty):
// nothing is sent to it.
constexpr int32_t PTL_ERR_NO_NET_SERVER = 18427;

// ---- Versions, heads and sizes -------------------------------------------------

constexpr uint32_t PTL_PROTOCOL_VERSION = 59;
constexpr uint32_t PTL_MIN_RECV_VERSION = 50;     // older datagrams are dropped
constexpr uint32_t PTL_UDP_HEAD_LEN = 5;          // version + type
constexpr uint32_t PTL_TCP_HEAD_LEN = 9;          // version + length + type
constexpr uint32_t PTL_PEERID_LEN = 16;
constexpr uint32_t PTL_SN_ID_LEN = 16;

// Command types.
constexpr uint8_t PTL_CMD_GET_PEERSN = 0;
constexpr uint8_t PTL_CMD_GET_MYSN = 1;
constexpr uint8_t PTL_CMD_PING_SN = 2;
constexpr uint8_t PTL_CMD_ICALLSOMEONE = 3;
constexpr uint8_t PTL_CMD_SOMEONECALLYOU = 4;
constexpr uint8_t PTL_CMD_PUNCH_HOLE = 5;
constexpr uint8_t PTL_CMD_UDT_SYN = 6;
constexpr uint8_t PTL_CMD_UDT_RESET = 7;
constexpr uint8_t PTL_CMD_UDT_KEEPALIVE = 8;
constexpr uint8_t PTL_CMD_IGNORED_9 = 9;
constexpr uint8_t PTL_CMD_SN2NN_LOGOUT = 11;
constexpr uint8_t PTL_CMD_UDT_ACK = 17;
constexpr uint8_t PTL_CMD_UDT_DATA = 18;
constexpr uint8_t PTL_CMD_IGNORED_111 = 111;
constexpr uint8_t PTL_CMD_BROKER2_REQ = 130;
constexpr uint8_t PTL_CMD_BROKER2 = 131;
constexpr uint8_t PTL_CMD_TRANSFER_LAYER_CONTROL = 132;
constexpr uint8_t PTL_CMD_TRANSFER_LAYER_CONTROL_RESP = 133;
constexpr uint8_t PTL_CMD_UDP_BROKER_REQ = 134;
constexpr uint8_t PTL_CMD_UDP_BROKER = 135;
constexpr uint8_t PTL_CMD_ICALLSOMEONE_RESP = 252;
constexpr uint8_t PTL_CMD_PING_SN_RESP = 253;
constexpr uint8_t PTL_CMD_GET_MYSN_RESP = 254;
constexpr uint8_t PTL_CMD_GET_PEERSN_RESP = 255;

// Sizes of the commands this side writes.
constexpr uint32_t PTL_GET_PEERSN_CMD_LEN = 25;
constexpr uint32_t PTL_GET_MYSN_CMD_LEN = 29;
constexpr uint32_t PTL_GET_MYSN_AGAIN_CMD_LEN = 49;
constexpr uint32_t PTL_PING_SN_CMD_LEN = 39;
constexpr uint32_t PTL_ICALLSOMEONE_CMD_LEN = 61;
constexpr uint32_t PTL_PUNCH_HOLE_CMD_LEN = 29;
constexpr uint32_t PTL_BROKER2_REQ_CMD_LEN = 35;
constexpr uint32_t PTL_UDP_BROKER_REQ_CMD_LEN = 55;
constexpr uint32_t PTL_TRANSFER_LAYER_CONTROL_CMD_LEN = 21;
constexpr uint32_t PTL_TRANSFER_LAYER_CONTROL_RESP_CMD_LEN = 13;
constexpr uint32_t PTL_CONTROL_CHECK_LEN = 8;  // check value of the control command

// ---- Received commands ---------------------------------------------------------
// Every record starts with the head as read. Peer ids and SN ids are kept with
// a terminating zero.

struct PTL_CMD_HEAD {
    uint32_t version;
    uint8_t type;
};

// 4: a peer asks, through this device's SN, to be called back for a hole punch.
struct SOMEONECALLYOU_CMD {
    PTL_CMD_HEAD head;
    char caller_peerid[PTL_PEERID_LEN + 1];
    uint32_t caller_ip;
    uint16_t caller_port_a;
    uint16_t caller_udt_src_port;  // the caller's reliable-UDP source port
    uint32_t unknown_value;
    uint16_t caller_port_b;
    uint16_t caller_port_c;
    int32_t has_tail16;  // 1 when the optional 16-bit value was present
    uint16_t tail16;
    int32_t has_tail8;   // 1 when the optional 8-bit value was present
    uint8_t tail8;
};

// 5: punch hole, peer to peer.
struct PUNCH_HOLE_CMD {
    PTL_CMD_HEAD head;
    char peerid[PTL_PEERID_LEN + 1];
    uint16_t first_port;
    uint16_t second_port;
};

// 11: this device's SN logs it out.
struct SN2NN_LOGOUT_CMD {
    PTL_CMD_HEAD head;
    char id[PTL_SN_ID_LEN + 1];
};

// 131: connect over TCP to a public peer that asked for it.
struct BROKER2_CMD {
    PTL_CMD_HEAD head;
    uint32_t seq_num;
    uint32_t peer_ip;
    uint16_t peer_tcp_port;
};

// 135: connect over reliable UDP to a public peer that asked for it.
struct UDP_BROKER_CMD {
    PTL_CMD_HEAD head;
    uint32_t seq_num;
    uint32_t peer_ip;
    uint16_t peer_udp_port;
    char peerid[PTL_PEERID_LEN + 1];
};

// 252: the target peer's SN answers I call someone.
struct ICALLSOMEONE_RESP_CMD {
    PTL_CMD_HEAD head;
    char id[PTL_PEERID_LEN + 1];
    char peerid[PTL_PEERID_LEN + 1];  // the peer asked for
    uint8_t found;                    // 0: the peer cannot be reached
    uint32_t peer_ip;
    uint16_t peer_port_a;
    uint16_t local_src_port;  // our reliable-UDP source port, echoed
    uint32_t unknown_value;
    uint16_t peer_port_b;
    uint16_t peer_port_c;  // from version 59 on; 0 before
};

// 253: ping SN answer.
struct PING_SN_RESP_CMD {
    PTL_CMD_HEAD head;
    char sn_id[PTL_SN_ID_LEN + 1];
};

// 254: get my SN answer.
struct GET_MYSN_RESP_CMD {
    PTL_CMD_HEAD head;
    uint8_t result;  // 1: registered
    uint16_t unknown_value;
    uint32_t sn_present;
    char sn_id[PTL_SN_ID_LEN + 1];
    uint32_t sn_ip;
    uint16_t sn_port;
};

// 255: get peer SN answer.
struct GET_PEERSN_RESP_CMD {
    PTL_CMD_HEAD head;
    uint8_t result;  // 1: found
    uint32_t unknown_value;
    char id[PTL_SN_ID_LEN + 1];
    uint32_t sn_ip;
    uint16_t sn_port;
    char peerid[PTL_PEERID_LEN + 1];  // from version 51 on: the peer asked for
    uint32_t tail_value;              // from version 52 on
};

// 132: transfer-layer control, first command of a brokered TCP connection.
struct TRANSFER_LAYER_CONTROL_CMD {
    uint32_t version;
    uint32_t length;
    uint8_t type;
    uint32_t seq_num;
    uint8_t check[PTL_CONTROL_CHECK_LEN];
};

// 133: its answer.
struct TRANSFER_LAYER_CONTROL_RESP_CMD {
    uint32_t version;
    uint32_t length;
    uint8_t type;
    int32_t result;  // 1: the sequence number belongs to a waiting broker request
};
