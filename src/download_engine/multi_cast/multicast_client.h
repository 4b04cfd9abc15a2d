// The multicast discovery client: announces the device to media players on
// the local network (NOTIFY alive every 3 seconds, NOTIFY byebye at the stop)
// and answers their "M-SEARCH *" requests with a unicast "HTTP/1.1 200 OK".
//
// Everything runs on the engine thread; sockets go through the socket proxy.
// Several clients may run at once: every started client stays registered
// until it is stopped.
#pragma once

#include <cstdint>

#include "common/interface/os_socket.h"

// The start parameters and the handlers of eg_multicast_client_start and
// eg_multicast_client_stop (engine thread).
struct MULTICAST_CLIENT;

struct MULTICAST_CLIENT_PARA {
    const char *group;         // dotted group address
    uint16_t port;
    const char *location;
    const char *service_type;
    const char *description;
};

// Creates and starts a client and hands it back in *client. 0, or -1 when the
// client cannot be created or started (*client is then null).
int32_t multicast_client_start(const MULTICAST_CLIENT_PARA *para, MULTICAST_CLIENT **client);
// Stops and releases a started client; 0, also for an unknown client.
int32_t multicast_client_stop(MULTICAST_CLIENT *client);

constexpr uint32_t MULTICAST_BUFFER_SIZE = 4096;           // receive buffer and message buffers
constexpr uint32_t MULTICAST_ANNOUNCE_INTERVAL_MS = 3000;  // period of the alive message
constexpr int32_t MULTICAST_ALIVE_REPEATS = 0;             // alive goes out once
constexpr int32_t MULTICAST_BYEBYE_REPEATS = 2;            // byebye goes out three times
constexpr int32_t MULTICAST_TTL = 1;                       // every message stays on the local subnet

// What a received datagram holds.
constexpr int32_t MULTICAST_MSG_INCOMPLETE = 0;  // no empty line: dropped
constexpr int32_t MULTICAST_MSG_SEARCH = 1;      // "M-SEARCH *": answered
constexpr int32_t MULTICAST_MSG_ANSWER = 2;      // "HTTP/1.1 200": another device's answer, ignored quietly
constexpr int32_t MULTICAST_MSG_OTHER = 3;       // anything else: ignored with a line on the standard output

// Classifies one datagram of `length` bytes (any bytes, not terminated). A
// message is complete when it holds an empty line ("\r\n\r\n").
int32_t multicast_parse_message(const char *data, uint32_t length);

// Message kinds of multicast_format_message.
constexpr int32_t MULTICAST_MSG_ALIVE = 10;
constexpr int32_t MULTICAST_MSG_BYEBYE = 11;
constexpr int32_t MULTICAST_MSG_SEARCH_ANSWER = 12;

// Formats a message into buffer (capacity bytes) and writes its length to
// *length. peerid is the 16-character peer id (no terminator needed); group
// in network order and port in host order fill the HOST line of the NOTIFY
// messages. -1 for a bad argument or when the message does not fit.
int32_t multicast_format_message(int32_t kind, uint32_t group, uint16_t port, const char *peerid,
                                 const char *location, const char *service_type, const char *description,
                                 char *buffer, uint32_t capacity, uint32_t *length);

// 1 when addr (network order) lies on the subnet of one of the listed
// interfaces that are up, else 0. Searches are answered only on such
// subnets: the answer goes out with TTL 1 and could not reach further.
int32_t multicast_is_on_attached_subnet(uint32_t addr, const MW_IF_INFO *list, uint32_t count);

// The number of started clients (engine thread).
uint32_t multicast_client_count();
// Messages still being sent and receiving sockets of stopped clients still
// waiting for their last report (engine thread).
uint32_t multicast_pending_record_count();
