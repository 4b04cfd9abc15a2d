// Byte formats of the index-server queries: the binary commands of the
// resource hub, the peer hub and the tracker (a 12-byte head and an
// AES-encrypted body, carried in an HTTP POST), their answers, and the
// script answers of the CDN managers with the signed CDN URL.
//
// Integers are little-endian and written field by field with the byte
// cursors; a text is a 32-bit length and that many bytes. These functions
// hold no state: the client (res_query.h) supplies sequences, hosts and
// identity values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t HUB_PACKET_HEAD_SIZE = 12;
constexpr uint32_t HUB_SHUB_VERSION = 54;   // resource hub
constexpr uint32_t HUB_PHUB_VERSION = 65;   // peer hub and tracker

constexpr uint16_t HUB_CMD_SHUB_QUERY = 2001;
constexpr uint16_t HUB_CMD_SHUB_ANSWER = 2002;
constexpr uint8_t HUB_CMD_PHUB_QUERY = 59;
constexpr uint8_t HUB_CMD_PHUB_ANSWER = 60;
constexpr uint8_t HUB_CMD_TRACKER_QUERY = 22;
constexpr uint8_t HUB_CMD_TRACKER_ANSWER = 236;
constexpr uint16_t HUB_CMD_CDN_QUERY = 5001;

constexpr uint32_t HUB_CID_SIZE = 20;
constexpr uint32_t HUB_PEERID_SIZE = 16;
constexpr uint32_t HUB_PARTNER_ID_SIZE = 8;
constexpr uint32_t HUB_TEXT_MAX = 1023;          // URL and referrer of a server entry
constexpr uint32_t HUB_SUFFIX_MAX = 15;
constexpr uint32_t HUB_CDN_REQUEST_MAX = 1023;
constexpr uint32_t HUB_CDN_TEXT_MAX = 1023;      // bytes of a CDN answer that are looked at
constexpr uint32_t HUB_CDN_ADDRESS_MAX = 128;
constexpr uint32_t HUB_CDN_PORT_TEXT_MAX = 8;
constexpr uint32_t HUB_CDN_PATH_MAX = 896;
constexpr uint32_t HUB_CDN_PARAM_MAX = 15;       // P1 and P2

// Query flags of the resource-hub query.
constexpr uint8_t HUB_SHUB_FLAG_TCID = 0x01;
constexpr uint8_t HUB_SHUB_FLAG_GCID = 0x04;

constexpr const char *HUB_CDN_MANAGER_PATH = "/getCdnresource_common?ver=2000&gcid=";
constexpr const char *HUB_LUMO_CDN_MANAGER_PATH = "/getCdnresource_flv?&gcid=";

// Errors (the client's block, see res_query.h).
constexpr int32_t HUB_ERR_MALFORMED = 8193;
constexpr int32_t HUB_ERR_NO_SCRIPT = 8196;      // CDN answer without its script parts or key
constexpr int32_t HUB_ERR_INVALID_ARG = 8198;

struct HUB_PACKET_HEAD {
    uint32_t version;
    uint32_t sequence;
    uint32_t body_len;
};

// The identity fields every binary command carries.
struct HUB_IDENTITY {
    char peer_id[HUB_PEERID_SIZE];
    uint32_t local_ip;        // IPv4, network order (sent as its 4 bytes)
    uint8_t peer_capability;
    char partner_id[HUB_PARTNER_ID_SIZE];  // decimal text, zero-filled
    uint32_t product_flag;
};

// Resource-hub query. By URL: flags 0, first_text the URL, tcid null,
// origin_url the URL again, ref_url the referrer. By tcid: flags 1 (5 when
// first_text is the gcid), first_text the gcid or the placeholder URL,
// tcid 20 bytes, origin_url and ref_url the placeholder URL.
struct HUB_SHUB_QUERY {
    uint8_t query_flags;
    const char *first_text;
    uint32_t first_len;
    const uint8_t *tcid;      // present only with HUB_SHUB_FLAG_TCID
    uint64_t file_size;
    const char *origin_url;
    uint32_t origin_len;
    uint32_t wanted_count;
    uint8_t bonus_count;
    uint32_t query_sequence;
    const char *ref_url;
    uint32_t ref_len;
};

struct HUB_PHUB_QUERY {
    const uint8_t *tcid;      // 20 bytes
    uint64_t file_size;
    const uint8_t *gcid;      // 20 bytes
    uint8_t bonus_count;
    uint8_t peer_type;
    uint32_t transfer_capability;
};

struct HUB_TRACKER_QUERY {
    uint32_t tracker_value;
    const uint8_t *gcid;      // 20 bytes
    uint64_t file_size;
    uint16_t tcp_port;
    uint8_t wanted_count;
    uint32_t transfer_capability;
    uint16_t udp_port;
};

// ---- Commands ----------------------------------------------------------------------

// The plain bodies. HUB_ERR_INVALID_ARG for a null or ill-sized field; a
// text of 1024 bytes or more answers -1.
int32_t hub_build_shub_body(const HUB_SHUB_QUERY *query, const HUB_IDENTITY *id, std::vector<uint8_t> *body);
int32_t hub_build_phub_body(const HUB_PHUB_QUERY *query, const HUB_IDENTITY *id, std::vector<uint8_t> *body);
int32_t hub_build_tracker_body(const HUB_TRACKER_QUERY *query, const HUB_IDENTITY *id,
                               std::vector<uint8_t> *body);

// The bytes sent for a binary command: the HTTP POST head for host:port,
// then the packet head (version, sequence, encrypted length) and the
// encrypted body. HUB_ERR_INVALID_ARG for an empty host, one with control
// characters or spaces, or a host that makes the head too long.
int32_t hub_make_post_packet(uint32_t version, uint32_t sequence, const std::vector<uint8_t> &body,
                             const char *host, uint16_t port, std::vector<char> *out);

// The GET request of a CDN manager (path one of the two above), with the
// gcid as 40 upper-case hexadecimal digits; at most 1023 bytes.
int32_t hub_make_cdn_request(const char *path, const uint8_t *gcid, const char *host, uint16_t port,
                             std::vector<char> *out);

// ---- Encryption -------------------------------------------------------------------------

// Pads the body (N bytes of value N, N from 1 to 16) and encrypts it in
// place with AES-128-ECB under MD5 of the 8 bytes head_first8.
int32_t hub_encrypt_body(const uint8_t head_first8[8], std::vector<uint8_t> *body);
// Decrypts a whole answer packet in place. A length that is not 12 modulo
// 16 is taken as plain (*plain_len = len). Otherwise every block after the
// head is decrypted and the padding removed: *plain_len = 12 + body - N.
// HUB_ERR_MALFORMED for a padding byte outside 1 to 16 or no block at all.
int32_t hub_decrypt_packet(uint8_t *packet, uint32_t len, uint32_t *plain_len);

int32_t hub_read_packet_head(const uint8_t *packet, uint32_t len, HUB_PACKET_HEAD *head);

// ---- Answers -------------------------------------------------------------------------------
// Readers take the whole plain packet (head included). They return
// HUB_ERR_MALFORMED when the answer's framing is broken; a broken entry is
// not an error of the reader: the entries before it are kept and bad_entry
// tells where the walk has to stop.

struct HUB_SERVER_ENTRY {
    std::string url;
    std::string ref_url;
    uint8_t resource_type;
    bool has_zero_byte;       // URL with a zero byte: skipped by the client
};

struct HUB_SHUB_ANSWER {
    uint8_t result = 0;
    int32_t no_result = 0;    // result 0
    uint64_t file_size = 0;
    uint32_t tcid_len = 0;    // 0 or 20
    uint8_t tcid[HUB_CID_SIZE] = {};
    uint32_t gcid_len = 0;    // 0 or 20
    uint8_t gcid[HUB_CID_SIZE] = {};
    uint32_t block_size = 0;
    uint32_t hub_level = 0;
    std::vector<uint8_t> block_hashes;
    char suffix[HUB_SUFFIX_MAX + 1] = {};
    std::vector<HUB_SERVER_ENTRY> servers;
    int32_t bad_entry = 0;    // 1 when the entry after the kept ones was malformed
};

struct HUB_PEER_ENTRY {
    char peer_id[HUB_PEERID_SIZE];
    uint32_t ip;              // network order
    uint16_t tcp_port;
    uint16_t udp_port;
    uint8_t value;
    uint32_t capability;
};

struct HUB_PEER_ANSWER {
    uint8_t result = 0;
    uint32_t tcid_len = 0;
    uint8_t tcid[HUB_CID_SIZE] = {};
    uint64_t file_size = 0;
    uint8_t gcid[HUB_CID_SIZE] = {};
    uint32_t tracker_value = 0;   // tracker answers
    std::vector<HUB_PEER_ENTRY> peers;
    int32_t bad_entry = 0;
};

// The command type of an answer: the 16-bit value at offset 18 for the
// resource hub, the 8-bit value at offset 12 for the other hubs.
int32_t hub_answer_type(const uint8_t *packet, uint32_t len, int32_t is_shub, uint32_t *type);

int32_t hub_read_shub_answer(const uint8_t *packet, uint32_t len, HUB_SHUB_ANSWER *answer);
int32_t hub_read_phub_answer(const uint8_t *packet, uint32_t len, HUB_PEER_ANSWER *answer);
int32_t hub_read_tracker_answer(const uint8_t *packet, uint32_t len, HUB_PEER_ANSWER *answer);

// ---- CDN manager answers -------------------------------------------------------------------

struct HUB_CDN_PEER {
    std::string ip;
    uint16_t port;
};

// 1 when text (of len bytes) holds "<script>" and after it "</script>".
int32_t hub_cdn_has_script(const char *text, uint32_t len);
// The address entries of a CDN manager answer (first 1023 bytes). 8196
// without the script markers.
int32_t hub_parse_cdn_answer(const char *text, uint32_t len, std::vector<HUB_CDN_PEER> *peers);
// The signed URLs of a service CDN manager answer. 8196 without the script
// markers or without a usable key entry (P1 or P2 above 15 characters).
// Entries whose host or path holds a control character, a space or "@" are
// refused.
int32_t hub_parse_lumo_cdn_answer(const char *text, uint32_t len, const char *salt, std::vector<std::string> *urls);
// "http://HOST PATH?key=S&key1=P2&", S the lower-case hexadecimal MD5 of
// salt, P1 and P2 joined.
int32_t hub_make_signed_cdn_url(const std::string &host, const std::string &path, const char *salt,
                                const std::string &p1, const std::string &p2, std::string *url);
