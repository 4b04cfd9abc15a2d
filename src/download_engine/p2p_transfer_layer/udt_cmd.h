// Packets of the reliable-UDP transport: syn, reset, NAT keepalive,
// acknowledgement and data. They travel on the transfer layer's UDP socket
// behind its 5-byte head (32-bit version 59, 8-bit type), little-endian,
// written and read field by field.
//
// Ports here are the transport's own connection ports, not UDP ports. The
// hash is the PJW hash of the sender's own peer id (udt_hash_peerid).
#pragma once

#include <cstdint>

// ---- Packet types and sizes ------------------------------------------------

constexpr uint32_t UDT_PROTOCOL_VERSION = 59;
constexpr uint8_t UDT_SYN_CMD_TYPE = 6;
constexpr uint8_t UDT_RESET_CMD_TYPE = 7;
constexpr uint8_t UDT_NAT_KEEPALIVE_CMD_TYPE = 8;
constexpr uint8_t UDT_ACK_CMD_TYPE = 17;
constexpr uint8_t UDT_DATA_CMD_TYPE = 18;

constexpr uint32_t UDT_SYN_CMD_LEN = 33;
constexpr uint32_t UDT_SYN_CMD_MIN_LEN = 29;  // a reader accepts a syn without its last field
constexpr uint32_t UDT_RESET_CMD_LEN = 13;    // also the NAT keepalive
constexpr uint32_t UDT_ACK_CMD_HEAD_LEN = 37; // without the bitmap
constexpr uint32_t UDT_DATA_HEAD_LEN = 33;

constexpr uint32_t UDT_MTU_SIZE = 1440;                              // largest packet
constexpr uint32_t UDT_MAX_DATA_LEN = UDT_MTU_SIZE - UDT_DATA_HEAD_LEN;  // 1407 data bytes a packet
// Bits an acknowledgement may carry. A receiver decodes at most 800 bits, so
// a longer bitmap is refused on reading and never written.
constexpr uint32_t UDT_ACK_MAX_BITS = 800;
constexpr uint32_t UDT_ACK_MAX_BITMAP_LEN = UDT_ACK_MAX_BITS / 8;

// Syn flag: 0 from the side that connects, 1 in answer.
constexpr uint32_t UDT_SYN_FLAG_CONNECT = 0;
constexpr uint32_t UDT_SYN_FLAG_ANSWER = 1;

// ---- Records ----------------------------------------------------------------

struct UDT_SYN_CMD {
    uint32_t version;
    uint8_t type;
    uint32_t flag;
    uint16_t source_port;  // sender's local port
    uint16_t target_port;  // sender's remote port
    uint32_t peerid_hash;  // hash of the sender's peer id
    uint32_t seq_num;      // sender's initial sequence number
    uint32_t ack_num;      // sender's receive sequence
    uint32_t window_size;  // sender's receive window
    uint16_t reserved;     // written as a 32-bit 0; read as 16 bits when present
};

// Reset (7) and NAT keepalive (8).
struct UDT_RESET_CMD {
    uint32_t version;
    uint8_t type;
    uint16_t source_port;
    uint16_t target_port;
    uint32_t peerid_hash;
};

struct UDT_ACK_CMD {
    uint32_t version;
    uint8_t type;
    uint16_t source_port;
    uint16_t target_port;
    uint32_t peerid_hash;
    uint32_t window_size;      // sender's receive window
    uint32_t seq_num;          // sender's send sequence
    uint32_t ack_num;          // sender's receive sequence (cumulative acknowledgement)
    uint32_t max_seq_seen;     // highest sequence the sender has seen from us
    uint32_t bitmap_base;      // first missing packet number
    uint32_t bit_count;        // N, at most UDT_ACK_MAX_BITS
    uint8_t bitmap[UDT_ACK_MAX_BITMAP_LEN];  // ceil(N/8) bytes used; bit i is mask 0x80 >> (i % 8) of byte i / 8
};

struct UDT_DATA_CMD {
    uint32_t version;
    uint8_t type;
    uint16_t source_port;
    uint16_t target_port;
    uint32_t peerid_hash;
    uint32_t seq_num;         // sequence number of the first data byte
    uint32_t ack_num;         // piggybacked acknowledgement
    uint32_t window_size;
    uint32_t data_len;
    uint32_t packet_number;
    const char *data;         // points into the packet read; null for an empty one
};

// ---- Writers: 0, or the byte cursor's error when the buffer is too short ----

// 33 bytes.
int32_t udt_build_syn_cmd(char *buffer, uint32_t len, const UDT_SYN_CMD *cmd);
// 13 bytes; the record's type says reset or keepalive.
int32_t udt_build_reset_cmd(char *buffer, uint32_t len, const UDT_RESET_CMD *cmd);
// 37 + ceil(N/8) bytes; -1 when N exceeds UDT_ACK_MAX_BITS. *written gets the size.
int32_t udt_build_ack_cmd(char *buffer, uint32_t len, const UDT_ACK_CMD *cmd, uint32_t *written);
// The 33-byte header in front of the data already in the buffer (data_len
// and the data pointer of the record are not used for the bytes).
int32_t udt_build_data_head(char *buffer, uint32_t len, const UDT_DATA_CMD *cmd);

// ---- Readers: the record is cleared, then filled; -1 for a malformed packet --

// At least 29 bytes of type 6.
int32_t udt_extract_syn_cmd(const char *buffer, uint32_t len, UDT_SYN_CMD *cmd);
// At least 13 bytes of type 7 or 8.
int32_t udt_extract_reset_cmd(const char *buffer, uint32_t len, UDT_RESET_CMD *cmd);
// Type 17 whose bitmap is exactly ceil(N/8) bytes and N at most 800.
int32_t udt_extract_ack_cmd(const char *buffer, uint32_t len, UDT_ACK_CMD *cmd);
// Type 18 whose remaining bytes equal its data length.
int32_t udt_extract_data_cmd(const char *buffer, uint32_t len, UDT_DATA_CMD *cmd);

// PJW hash of a peer id: at most 16 characters, up to the terminator, each
// taken as a signed 8-bit value.
uint32_t udt_hash_peerid(const char *peerid);
