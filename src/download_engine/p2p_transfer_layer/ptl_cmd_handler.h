// The dispatcher of every datagram received on the transfer layer's UDP
// socket. Datagrams of 4 bytes or less are dropped; the version must be 50 or
// more (else 17708); the type selects the handler of the table (types 9 and
// 111 are ignored, any other type without a handler gives 17808).
//
// Server commands are accepted only from the server they must come from:
// get my SN and get peer SN answers from the net server (an address and port
// a by-name send went to), ping SN answers, SN logouts, someone-calls-you and
// the two broker commands from the registered SN. Others are dropped with
// PTL_ERR_UNEXPECTED_SENDER before they are read.
#pragma once

#include <cstdint>

// ip in network order, port in host order. *kept (may be null) tells the
// caller that a handler now owns the buffer (received reliable-UDP data);
// otherwise the caller frees it. The result is the handler's (or the drop's);
// it is not reported anywhere else.
int32_t ptl_handle_recv_cmd(char *buffer, uint32_t len, uint32_t ip, uint16_t port, bool *kept);

// Who a command type must come from.
constexpr int32_t PTL_FROM_ANYONE = 0;
constexpr int32_t PTL_FROM_NET_SERVER = 1;
constexpr int32_t PTL_FROM_MY_SN = 2;

typedef int32_t (*PTL_RECV_CMD_HANDLER)(char *buffer, uint32_t len, uint32_t ip, uint16_t port, bool *kept);

// The handler table, one entry per type: who it must come from and its
// handler (null: the type is not served). ptl_set_recv_cmd_handler replaces
// an entry's handler and returns the one it replaced (tests observe the
// routing with it); ptl_reset_recv_cmd_handlers restores the table.
int32_t ptl_recv_cmd_sender_rule(uint8_t type);
PTL_RECV_CMD_HANDLER ptl_set_recv_cmd_handler(uint8_t type, PTL_RECV_CMD_HANDLER handler);
void ptl_reset_recv_cmd_handlers();
