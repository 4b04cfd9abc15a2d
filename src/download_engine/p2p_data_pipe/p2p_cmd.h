// Commands of the peer data exchange: what a peer pipe says to another peer
// about one file over a transfer-layer connection. Every command starts with
// a 9-byte little-endian head (version, length counted from the type byte,
// type); this side writes version 62 and reads the older versions a peer may
// still speak.
//
// Builders take the command's field record and the device that will carry
// it, and return a buffer from ptl_malloc_cmd_buffer with the command at the
// place the device reserves (after 33 bytes of room on a reliable-UDP
// device). The buffer belongs to the caller until it is handed to ptl_send.
//
// Readers take the received command (head included), clear their output
// record and return 0 or P2P_ERR_CMD_MALFORMED.
#pragma once

#include <cstdint>

struct PTL_DEVICE;
struct RANGE_LIST;

// ---- Error codes (peer transport block) ---------------------------------------
constexpr int32_t P2P_ERR_HANDSHAKE_REFUSED = 11269;   // handshake answered with a result other than 0 and 106
constexpr int32_t P2P_ERR_REQUEST_RESP_FAILED = 11270; // a request answer carried a result other than 0
constexpr int32_t P2P_ERR_HANDSHAKE_BUSY = 11271;      // handshake answered with result 106
constexpr int32_t P2P_ERR_PEER_CMD_112 = 11272;        // the peer sent a command of type 112
constexpr int32_t P2P_ERR_CMD_MALFORMED = 11276;       // a forbidden length field or a command too short
constexpr int32_t P2P_ERR_FRAMING = -1;                // head version, size or data length out of bounds

// ---- Head and types ----------------------------------------------------------
constexpr uint32_t P2P_CMD_VERSION = 62;
constexpr uint32_t P2P_CMD_HEAD_LEN = 9;
// Largest whole command (head included) a peer may send.
constexpr uint32_t P2P_CMD_MAX_TOTAL = 65536;
constexpr uint32_t P2P_MAX_DATA_LEN = 65536;
// Bytes a peer of version 58 or more sends after the data of a request answer.
constexpr uint32_t P2P_DATA_TAIL_LEN = 25;

constexpr uint8_t P2P_CMD_HANDSHAKE = 100;
constexpr uint8_t P2P_CMD_HANDSHAKE_RESP = 101;
constexpr uint8_t P2P_CMD_INTERESTED = 102;
constexpr uint8_t P2P_CMD_INTERESTED_RESP = 103;
constexpr uint8_t P2P_CMD_KEEPALIVE = 105;
constexpr uint8_t P2P_CMD_REQUEST = 106;
constexpr uint8_t P2P_CMD_REQUEST_RESP = 107;
constexpr uint8_t P2P_CMD_CANCEL = 108;
constexpr uint8_t P2P_CMD_CANCEL_RESP = 109;
constexpr uint8_t P2P_CMD_112 = 112;
constexpr uint8_t P2P_CMD_CHOKE = 113;
constexpr uint8_t P2P_CMD_UNCHOKE = 114;
constexpr uint8_t P2P_CMD_FIN = 115;
constexpr uint8_t P2P_CMD_FIN_RESP = 116;

// Handshake answer results.
constexpr uint8_t P2P_HANDSHAKE_OK = 0;
constexpr uint8_t P2P_HANDSHAKE_ALREADY_DONE = 105;  // sent for a handshake on an established pipe
constexpr uint8_t P2P_HANDSHAKE_BUSY = 106;

// The capability value this side announces (get_p2p_capability).
constexpr uint32_t P2P_CAPABILITY = 105;
uint32_t get_p2p_capability();

constexpr uint32_t P2P_GCID_LEN = 20;
constexpr uint32_t P2P_PEERID_LEN = 16;
constexpr uint32_t P2P_MAX_IP_TEXT_LEN = 23;
constexpr uint32_t P2P_MAX_TEXT_LEN = 255;

// ---- Records -----------------------------------------------------------------

struct P2P_CMD_HEAD {
    uint32_t version;
    uint32_t length;  // bytes from the type byte to the end of the command
    uint8_t type;
};

struct HANDSHAKE_CMD {
    uint32_t version;  // as read; builders write 62
    uint32_t conn_id;
    uint8_t gcid[P2P_GCID_LEN];
    uint64_t file_size;
    char peerid[P2P_PEERID_LEN + 1];
    char local_ip[P2P_MAX_IP_TEXT_LEN + 1];  // dotted text
    uint32_t tcp_port;
    uint32_t product_id;
    uint8_t is_public;
    uint32_t capability;
    uint32_t text_len;  // trailing text, at most 255 bytes
    char text[P2P_MAX_TEXT_LEN + 1];
};

struct HANDSHAKE_RESP_CMD {
    uint32_t version;
    uint8_t result;
    char peerid[P2P_PEERID_LEN + 1];
    uint32_t product_id;
    uint8_t is_public;
    uint32_t capability;
    uint32_t text_len;
    char text[P2P_MAX_TEXT_LEN + 1];
};

struct REQUEST_CMD {
    uint64_t position;  // bytes
    uint64_t length;    // bytes
};

struct REQUEST_RESP_CMD {
    uint32_t version;
    uint32_t length;     // head length field
    uint8_t result;
    uint64_t position;   // version 54 and more
    uint32_t data_len;   // D
};

// ---- Head ----------------------------------------------------------------------

// Reads the 9-byte head. -1 for a version of 50 or less, a total size
// (length + 8) above 65536, or a length too small to hold the type byte.
int32_t p2p_read_cmd_head(const char *buffer, uint32_t len, P2P_CMD_HEAD *head);
// Bytes of a request answer's fixed part after the head: the result byte,
// then 12 more for version 54 and more.
uint32_t p2p_request_resp_fixed_len(uint32_t version);

// ---- Builders ------------------------------------------------------------------

int32_t build_handshake_cmd(const HANDSHAKE_CMD *cmd, PTL_DEVICE *device, char **buffer, uint32_t *len);
int32_t build_handshake_resp_cmd(const HANDSHAKE_RESP_CMD *cmd, PTL_DEVICE *device, char **buffer, uint32_t *len);
int32_t build_interested_cmd(PTL_DEVICE *device, char **buffer, uint32_t *len);
// Always with no range blocks.
int32_t build_interested_resp_cmd(PTL_DEVICE *device, char **buffer, uint32_t *len);
int32_t build_keepalive_cmd(PTL_DEVICE *device, char **buffer, uint32_t *len);
int32_t build_request_cmd(const REQUEST_CMD *cmd, PTL_DEVICE *device, char **buffer, uint32_t *len);
int32_t build_cancel_cmd(PTL_DEVICE *device, char **buffer, uint32_t *len);
int32_t build_cancel_resp_cmd(PTL_DEVICE *device, char **buffer, uint32_t *len);
int32_t build_fin_resp_cmd(PTL_DEVICE *device, char **buffer, uint32_t *len);

// ---- Readers -------------------------------------------------------------------

int32_t extract_handshake_cmd(const char *buffer, uint32_t len, HANDSHAKE_CMD *cmd);
// A result other than 0 ends the reading there with success.
int32_t extract_handshake_resp_cmd(const char *buffer, uint32_t len, HANDSHAKE_RESP_CMD *cmd);
// Replaces ranges with the whole data units that the answer's range blocks
// cover, clipped to file_size (or to each block's end while the size is
// unknown, 0). A block whose position or length field is wider than 8 bytes
// is malformed. Nothing in ranges changes on an error.
int32_t extract_interested_resp_cmd(const char *buffer, uint32_t len, uint64_t file_size, RANGE_LIST *ranges);
// Reads the head and the fixed part of a request answer (the data are not
// part of buffer). -1 for a data length of 0 or above 65536.
int32_t extract_request_resp_cmd(const char *buffer, uint32_t len, REQUEST_RESP_CMD *cmd);
int32_t extract_cancel_resp_cmd(const char *buffer, uint32_t len);
