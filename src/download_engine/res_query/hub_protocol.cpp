/*
 * Builds the binary queries for the index servers and takes their answers apart, working on the
 * caller's buffers without shared state. A query goes from a body builder, which writes the plain
 * fields, to hub_make_post_packet, which encrypts a copy and puts the HTTP and packet heads in
 * front. An answer goes the other way: hub_decrypt_packet must first turn it into plain bytes in
 * place, and the readers need the length it reports. CDN managers are asked with a plain GET and
 * answer in text, which is searched for markers.
 */
#include "download_engine/res_query/hub_protocol.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/common/aes.h"
#include "common/common/byte_cursor.h"
#include "common/common/md5.h"

namespace {

constexpr int32_t kHubProtocolOk = 0;
// Largest length a signed 32-bit value can hold. Bodies are limited to half of it, so adding the
// padding and the head cannot wrap the 32-bit sums in hub_make_post_packet.
constexpr uint32_t kMaxPacket = 0x7FFFFFFF;

// A body of a known size, written field by field; full() tells that every
// field fitted and the body is exactly full.
class BodyWriter : public ByteWriter {
public:
    // The vector gets its final size while the base class's argument is evaluated, before a field
    // is written. The base works on a plain pointer into it, so the vector must not be resized
    // while the writer is in use.
    BodyWriter(std::vector<uint8_t> *out, uint32_t size) : ByteWriter(sized(out, size), size) {}

private:
    static uint8_t *sized(std::vector<uint8_t> *out, uint32_t size)
    {
        out->assign(size, 0);
        return out->data();
    }
};

// A text field of length 0 or 20 (content ids).
bool read_cid(ByteReader &r, uint32_t *len, uint8_t out[HUB_CID_SIZE])
{
    *len = r.text_len();
    // Other lengths are refused before the copy because out has room for just 20 bytes. With
    // length 0 out is not filled; the answer readers reset their result first, so it then reads as
    // zeros.
    if (!r.ok() || (*len != 0 && *len != HUB_CID_SIZE))
        return false;
    r.bytes(out, *len);
    return r.ok();
}

void md5_of(const void *data, uint32_t len, uint8_t digest[MD5_DIGEST_SIZE])
{
    MD5_STATE state;
    md5_initialize(&state);
    md5_update(&state, static_cast<const uint8_t *>(data), len);
    md5_finish(&state, digest);
}

// The key of a packet: MD5 of its first 8 bytes (version and sequence).
int32_t packet_cipher(const uint8_t head_first8[8], AES_STATE *aes)
{
    uint8_t key[MD5_DIGEST_SIZE];
    md5_of(head_first8, 8, key);
    int32_t rc = aes_init(aes, sizeof(key), key);
    std::memset(key, 0, sizeof(key));
    return rc;
}

// Host names go into a request line: nothing that could split or bend it.
bool is_clean_host(const char *host)
{
    if (host == nullptr || host[0] == '\0')
        return false;
    for (const char *p = host; *p != '\0'; ++p) {
        // The cast matters where char is signed: bytes from 0x80 up would become negative and be
        // refused by the test against 0x20.
        const auto c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F || c == '/' || c == '@')
            return false;
    }
    return true;
}

// Hosts and paths taken from a server's answer into a URL.
bool is_clean_url_part(std::string_view text)
{
    // Unlike is_clean_host this lets "/" pass, since paths are checked here too. An empty text
    // also passes, so hub_make_signed_cdn_url tests for an empty host itself.
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == ' ' || c == '@')
            return false;
    }
    return true;
}

// A port text of 1 to 8 characters: decimal digits up to 65535.
bool parse_port(std::string_view text, uint16_t *port)
{
    if (text.empty() || text.size() > HUB_CDN_PORT_TEXT_MAX)
        return false;
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        // The limit is tested after each digit, so value never gets beyond 655,359 and cannot
        // wrap. "70000" is refused at its fifth digit, while "00000080" gives 80.
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535)
            return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

// The script part of a CDN answer: the bytes between "<script>" and the
// first "</script>" after it, within the first 1023 bytes.
bool script_of(const char *text, uint32_t len, std::string_view *script)
{
    if (text == nullptr)
        return false;
    // The length bounds the search, so text needs no terminator. The resulting view, and those cut
    // from it later, point into the caller's text and are valid only as long as it is.
    const std::string_view all(text, len < HUB_CDN_TEXT_MAX ? len : HUB_CDN_TEXT_MAX);
    const size_t start = all.find("<script>");
    if (start == std::string_view::npos)
        return false;
    const size_t body = start + std::strlen("<script>");
    const size_t end = all.find("</script>", body);
    if (end == std::string_view::npos)
        return false;
    *script = all.substr(body, end - body);
    return true;
}

// The text between open (searched from *from) and close (the next
// occurrence after it), at most max characters; *from moves past close.
bool take_between(std::string_view s, size_t *from, std::string_view open, std::string_view close, size_t max,
                  std::string_view *out)
{
    // An empty open matches at *from itself, so the value starts where the previous call stopped.
    // In {ip:"A",port:80} the first call yields A and leaves *from at 13; the second yields 80 and
    // leaves it at 16. On failure *from does not move.
    const size_t a = s.find(open, *from);
    if (a == std::string_view::npos)
        return false;
    const size_t value = a + open.size();
    const size_t b = s.find(close, value);
    if (b == std::string_view::npos || b - value > max)
        return false;
    *out = s.substr(value, b - value);
    *from = b + close.size();
    return true;
}

}  // namespace

// ---- Commands ----------------------------------------------------------------------

int32_t hub_build_shub_body(const HUB_SHUB_QUERY *q, const HUB_IDENTITY *id, std::vector<uint8_t> *body)
{
    if (q == nullptr || id == nullptr || body == nullptr || (q->first_text == nullptr && q->first_len > 0) ||
        (q->origin_url == nullptr && q->origin_len > 0) || (q->ref_url == nullptr && q->ref_len > 0))
        return HUB_ERR_INVALID_ARG;
    const bool has_tcid = (q->query_flags & HUB_SHUB_FLAG_TCID) != 0;
    if (has_tcid && q->tcid == nullptr)
        return HUB_ERR_INVALID_ARG;
    // These limits also bound the sum below: at most 60 + 3 * 1023 + 20 + 16 + 8 = 3173 bytes.
    if (q->first_len > HUB_TEXT_MAX || q->origin_len > HUB_TEXT_MAX || q->ref_len > HUB_TEXT_MAX)
        return -1;
    const uint32_t tcid_len = has_tcid ? HUB_CID_SIZE : 0;
    // The 60 is made of 36 bytes of plain fields and the 4-byte lengths of six texts, the tcid's
    // included even when it is empty. A field added or removed below must change this number too.
    const uint32_t size =
        60 + q->first_len + tcid_len + q->origin_len + HUB_PEERID_SIZE + q->ref_len + HUB_PARTNER_ID_SIZE;
    BodyWriter w(body, size);
    // These six bytes put the command at packet offset 12 + 4 + 2 = 18, the same place where
    // hub_answer_type looks in a resource-hub answer.
    w.u32(0);
    w.u16(0);
    w.u16(HUB_CMD_SHUB_QUERY);
    w.u8(q->query_flags);
    w.text(q->first_text, q->first_len);
    // Without the flag the tcid keeps its place as a text of length 0, so the order of the fields
    // after it stays the same.
    if (has_tcid)
        w.text(q->tcid, HUB_CID_SIZE);
    else
        w.u32(0);
    w.u64(q->file_size);
    w.text(q->origin_url, q->origin_len);
    w.u32(q->wanted_count);
    w.u8(q->bonus_count);
    w.text(id->peer_id, HUB_PEERID_SIZE);
    // Copied as raw bytes because the address is already in network order; u32() would write it as
    // a little-endian number.
    w.bytes(&id->local_ip, 4);
    w.u8(id->peer_capability);
    w.u32(q->query_sequence);
    w.u8(0);
    w.text(q->ref_url, q->ref_len);
    w.text(id->partner_id, HUB_PARTNER_ID_SIZE);
    w.u32(id->product_flag);
    // Catches a size above that disagrees with the fields written, in either direction.
    return w.full() ? kHubProtocolOk : HUB_ERR_INVALID_ARG;
}

// The body always has 62 + 16 + 20 + 20 + 8 = 126 bytes. The command is its first byte, packet
// offset 12, without the six leading bytes of the resource-hub form.
int32_t hub_build_phub_body(const HUB_PHUB_QUERY *q, const HUB_IDENTITY *id, std::vector<uint8_t> *body)
{
    if (q == nullptr || id == nullptr || body == nullptr || q->tcid == nullptr || q->gcid == nullptr)
        return HUB_ERR_INVALID_ARG;
    const uint32_t size = 62 + HUB_PEERID_SIZE + HUB_CID_SIZE + HUB_CID_SIZE + HUB_PARTNER_ID_SIZE;
    BodyWriter w(body, size);
    w.u8(HUB_CMD_PHUB_QUERY);
    w.text(id->peer_id, HUB_PEERID_SIZE);
    w.text(q->tcid, HUB_CID_SIZE);
    w.u64(q->file_size);
    w.text(q->gcid, HUB_CID_SIZE);
    // The capability takes four bytes here and in the tracker body, but a single byte in the
    // resource-hub body.
    w.u32(id->peer_capability);
    w.bytes(&id->local_ip, 4);
    w.u32(0);
    w.u8(q->bonus_count);
    w.u8(q->peer_type);
    w.u32(0);
    w.u32(0);
    w.u32(q->transfer_capability);
    w.u32(0);  // four reserved bytes
    w.u16(0);
    w.u8(1);
    w.text(id->partner_id, HUB_PARTNER_ID_SIZE);
    w.u32(id->product_flag);
    return w.full() ? kHubProtocolOk : HUB_ERR_INVALID_ARG;
}

// The body always has 71 + 20 + 16 + 8 = 115 bytes, the 71 including the 4-byte lengths of its
// three texts.
int32_t hub_build_tracker_body(const HUB_TRACKER_QUERY *q, const HUB_IDENTITY *id, std::vector<uint8_t> *body)
{
    if (q == nullptr || id == nullptr || body == nullptr || q->gcid == nullptr)
        return HUB_ERR_INVALID_ARG;
    const uint32_t size = 71 + HUB_CID_SIZE + HUB_PEERID_SIZE + HUB_PARTNER_ID_SIZE;
    BodyWriter w(body, size);
    w.u8(HUB_CMD_TRACKER_QUERY);
    w.u32(q->tracker_value);
    w.u8(1);
    w.text(q->gcid, HUB_CID_SIZE);
    w.u64(q->file_size);
    w.text(id->peer_id, HUB_PEERID_SIZE);
    w.bytes(&id->local_ip, 4);
    w.u16(q->tcp_port);
    w.u8(q->wanted_count);
    w.u32(0);
    w.u8(0);
    w.u64(0);
    w.u32(id->peer_capability);
    w.u32(0);
    w.u32(0);  // four reserved bytes
    w.u16(0);
    w.u32(q->transfer_capability);
    w.u16(q->udp_port);
    w.u8(1);
    w.text(id->partner_id, HUB_PARTNER_ID_SIZE);
    w.u32(id->product_flag);
    return w.full() ? kHubProtocolOk : HUB_ERR_INVALID_ARG;
}

int32_t hub_encrypt_body(const uint8_t head_first8[8], std::vector<uint8_t> *body)
{
    if (head_first8 == nullptr || body == nullptr)
        return HUB_ERR_INVALID_ARG;
    AES_STATE aes;
    if (int32_t rc = packet_cipher(head_first8, &aes); rc != kHubProtocolOk)
        return rc;
    // At least one byte is added even to a body of whole blocks, so the last byte always tells how
    // much to remove. 126 bytes get 2 and become 128; 128 bytes get 16 and become 144.
    const size_t pad = 16 - body->size() % 16;
    body->insert(body->end(), pad, static_cast<uint8_t>(pad));
    // Each block is encrypted on its own, the result replacing the input. An error part way leaves
    // the body padded and partly encrypted.
    for (size_t off = 0; off < body->size(); off += 16) {
        if (int32_t rc = aes_cipher(&aes, body->data() + off, body->data() + off); rc != kHubProtocolOk)
            return rc;
    }
    std::memset(&aes, 0, sizeof(aes));
    return kHubProtocolOk;
}

// *out is first touched after every check and the encryption have succeeded, so a failure leaves
// its former contents in place.
int32_t hub_make_post_packet(uint32_t version, uint32_t sequence, const std::vector<uint8_t> &body,
                             const char *host, uint16_t port, std::vector<char> *out)
{
    // The host is written twice into the 768-byte buffer below; at 255 characters both copies and
    // the fixed text still fit.
    if (out == nullptr || !is_clean_host(host) || std::strlen(host) > 255 || body.size() > kMaxPacket / 2)
        return HUB_ERR_INVALID_ARG;
    // Must equal the length hub_encrypt_body will produce, because Content-Length and the packet
    // head are written before the encryption. For 115 bytes it is 112 + 16 = 128, and packet_len
    // is 140.
    const uint32_t padded = static_cast<uint32_t>(body.size() / 16 * 16 + 16);
    const uint32_t packet_len = HUB_PACKET_HEAD_SIZE + padded;
    char http[768];
    const int n = std::snprintf(http, sizeof(http),
                                "POST http://%s:%u/ HTTP/1.1\r\nHost: %s:%u\r\nContent-Length: %u\r\n"
                                "Content-Type: application/octet-stream\r\nConnection: Close\r\n"
                                "User-Agent: Mozilla/4.0\r\nAccept: */*\r\n\r\n",
                                host, static_cast<unsigned>(port), host, static_cast<unsigned>(port),
                                static_cast<unsigned>(packet_len));
    // snprintf returns the length the whole text needs, so a value of the buffer size or more
    // means the text was cut.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(http))
        return HUB_ERR_INVALID_ARG;
    // The head goes out with the encrypted length; the key comes from its
    // first 8 bytes, which the length does not touch.
    std::vector<uint8_t> head;
    BodyWriter w(&head, HUB_PACKET_HEAD_SIZE);
    w.u32(version);
    w.u32(sequence);
    w.u32(padded);
    if (!w.full())
        return HUB_ERR_INVALID_ARG;
    // Encryption works in place; the copy keeps the caller's body plain.
    std::vector<uint8_t> sealed = body;
    if (int32_t rc = hub_encrypt_body(head.data(), &sealed); rc != kHubProtocolOk)
        return rc;
    out->clear();
    out->reserve(static_cast<size_t>(n) + packet_len);
    out->insert(out->end(), http, http + n);
    out->insert(out->end(), head.begin(), head.end());
    out->insert(out->end(), sealed.begin(), sealed.end());
    return kHubProtocolOk;
}

int32_t hub_make_cdn_request(const char *path, const uint8_t *gcid, const char *host, uint16_t port,
                             std::vector<char> *out)
{
    if (path == nullptr || gcid == nullptr || out == nullptr || !is_clean_host(host))
        return HUB_ERR_INVALID_ARG;
    char hex[2 * HUB_CID_SIZE + 1];
    // Each call writes two digits and a zero, and the next call overwrites that zero. The last one
    // ends the 40-digit text.
    for (uint32_t i = 0; i < HUB_CID_SIZE; ++i)
        std::snprintf(hex + 2 * i, 3, "%02X", gcid[i]);
    char request[HUB_CDN_REQUEST_MAX + 1];
    const int n = std::snprintf(request, sizeof(request),
                                "GET %s%s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: Mozilla/4.0\r\n"
                                "Connection: Keep-Alive\r\nAccept: */*\r\n\r\n",
                                path, hex, host, static_cast<unsigned>(port));
    // The host has no length limit of its own here, so a request that outgrows the buffer is found
    // by this test.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(request))
        return HUB_ERR_INVALID_ARG;
    out->assign(request, request + n);
    return kHubProtocolOk;
}

// ---- Decryption and heads ---------------------------------------------------------------

int32_t hub_decrypt_packet(uint8_t *packet, uint32_t len, uint32_t *plain_len)
{
    if (packet == nullptr || plain_len == nullptr || len < HUB_PACKET_HEAD_SIZE)
        return HUB_ERR_MALFORMED;
    // The length alone decides: an encrypted packet is the 12-byte head and whole blocks, such as
    // 12 + 128 = 140, and 140 % 16 is 12.
    if (len % 16 != HUB_PACKET_HEAD_SIZE) {
        *plain_len = len;
        return kHubProtocolOk;
    }
    if (len == HUB_PACKET_HEAD_SIZE)
        return HUB_ERR_MALFORMED;  // no block, so no padding
    AES_STATE aes;
    if (packet_cipher(packet, &aes) != kHubProtocolOk)
        return HUB_ERR_MALFORMED;
    for (uint32_t off = HUB_PACKET_HEAD_SIZE; off < len; off += 16)
        aes_invcipher(&aes, packet + off, packet + off);
    std::memset(&aes, 0, sizeof(aes));
    // Only the last byte is looked at, not the other padding bytes. With 140 bytes and a pad of 2,
    // 138 remain: the head and a body of 126. At least one block was decrypted, so removing up to
    // 16 bytes never reaches into the head.
    const uint8_t pad = packet[len - 1];
    if (pad < 1 || pad > 16)
        return HUB_ERR_MALFORMED;
    *plain_len = len - pad;
    return kHubProtocolOk;
}

// body_len is passed on as received and is not compared with len.
int32_t hub_read_packet_head(const uint8_t *packet, uint32_t len, HUB_PACKET_HEAD *head)
{
    if (packet == nullptr || head == nullptr || len < HUB_PACKET_HEAD_SIZE)
        return HUB_ERR_MALFORMED;
    ByteReader r(packet, HUB_PACKET_HEAD_SIZE);
    head->version = r.u32();
    head->sequence = r.u32();
    head->body_len = r.u32();
    return r.ok() ? kHubProtocolOk : HUB_ERR_MALFORMED;
}

int32_t hub_answer_type(const uint8_t *packet, uint32_t len, int32_t is_shub, uint32_t *type)
{
    if (packet == nullptr || type == nullptr)
        return HUB_ERR_MALFORMED;
    if (is_shub != 0) {
        if (len < 20)
            return HUB_ERR_MALFORMED;
        *type = static_cast<uint32_t>(packet[18]) | (static_cast<uint32_t>(packet[19]) << 8);
    } else {
        if (len < 13)
            return HUB_ERR_MALFORMED;
        *type = packet[12];
    }
    return kHubProtocolOk;
}

// ---- Answers -------------------------------------------------------------------------------

namespace {

// One server entry inside its entry length; false when its fields run past
// it or a text is too long.
bool read_server_entry(const uint8_t *data, uint32_t len, HUB_SERVER_ENTRY *entry)
{
    // The reader covers this entry alone, so a wrong length inside it cannot reach into the next
    // entry.
    ByteReader r(data, len);
    const uint32_t url_len = r.text_len();
    if (!r.ok() || url_len > HUB_TEXT_MAX)
        return false;
    entry->url.assign(reinterpret_cast<const char *>(r.here()), url_len);
    r.skip(url_len);
    const uint32_t ref_len = r.text_len();
    if (!r.ok() || ref_len > HUB_TEXT_MAX)
        return false;
    entry->ref_url.assign(reinterpret_cast<const char *>(r.here()), ref_len);
    r.skip(ref_len);
    // Steps over 22 bytes of fields that are not kept, up to the resource type. Bytes after that
    // type are ignored.
    r.skip(4 + 1 + 4 + 3 + 4 + 1 + 4 + 1);
    entry->resource_type = r.u8();
    entry->has_zero_byte = entry->url.find('\0') != std::string::npos;
    return r.ok();
}

// One peer entry of a peer-hub answer; false when it is malformed (a peer
// id length other than 16 included).
bool read_phub_peer(const uint8_t *data, uint32_t len, HUB_PEER_ENTRY *peer)
{
    ByteReader r(data, len);
    if (r.text_len() != HUB_PEERID_SIZE || !r.ok())
        return false;
    r.bytes(peer->peer_id, HUB_PEERID_SIZE);
    r.skip(r.text_len());
    r.bytes(&peer->ip, 4);
    peer->tcp_port = r.u16();
    if (!r.ok())
        return false;
    peer->udp_port = 0;
    peer->value = 0;
    // Two layouts share this place. One remaining byte is the short form, holding just the
    // capability; otherwise 2 + 1 + 1 + 4 = 8 bytes are needed, and an entry with fewer is
    // malformed.
    if (r.remaining() == 1) {
        peer->capability = r.u8();
    } else {
        peer->udp_port = r.u16();
        peer->value = r.u8();
        r.u8();
        peer->capability = r.u32();
    }
    return r.ok();
}

int32_t hub_protocol_check_head(const uint8_t *packet, uint32_t len)
{
    if (packet == nullptr || len < HUB_PACKET_HEAD_SIZE || len > kMaxPacket)
        return HUB_ERR_MALFORMED;
    return kHubProtocolOk;
}

}  // namespace

// Fields are read strictly in packet order, so even unused values must be read to keep the
// position right. Calls may run on after a failed read, since ok() is tested before a value
// decides anything further.
int32_t hub_read_shub_answer(const uint8_t *packet, uint32_t len, HUB_SHUB_ANSWER *a)
{
    if (a == nullptr || hub_protocol_check_head(packet, len) != kHubProtocolOk)
        return HUB_ERR_MALFORMED;
    *a = HUB_SHUB_ANSWER{};
    ByteReader r(packet + HUB_PACKET_HEAD_SIZE, len - HUB_PACKET_HEAD_SIZE);
    r.u32();
    r.u16();
    if (r.u16() != HUB_CMD_SHUB_ANSWER)
        return HUB_ERR_MALFORMED;
    a->result = r.u8();
    if (!r.ok())
        return HUB_ERR_MALFORMED;
    if (a->result == 0) {
        // No result: a 32-bit value, one more when it is 1, and nothing else.
        if (r.u32() == 1)
            r.u32();
        // The short form must end exactly here, whereas the full form below accepts extra bytes
        // after its last field.
        if (!r.ok() || r.remaining() != 0)
            return HUB_ERR_MALFORMED;
        a->no_result = 1;
        return kHubProtocolOk;
    }
    a->file_size = r.u64();
    if (!read_cid(r, &a->tcid_len, a->tcid))
        return HUB_ERR_MALFORMED;
    r.u64();
    const uint32_t count = r.u32();
    // Nothing is allocated from count, and each pass takes at least the 4-byte length. A huge
    // count in a short packet therefore ends as soon as the reader fails.
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        const uint32_t entry_len = r.text_len();
        if (!r.ok())
            break;
        HUB_SERVER_ENTRY entry;
        if (a->bad_entry == 0) {
            if (read_server_entry(r.here(), entry_len, &entry))
                a->servers.push_back(std::move(entry));
            else
                a->bad_entry = 1;
        }
        // Moves by the announced length whether or not the entry was usable, so the fields after
        // the list are still found behind a malformed entry.
        r.skip(entry_len);
    }
    r.u8();
    if (!read_cid(r, &a->gcid_len, a->gcid))
        return HUB_ERR_MALFORMED;
    a->block_size = r.u32();
    a->hub_level = r.u32();
    r.u8();
    const uint32_t hashes_len = r.text_len();
    if (!r.ok())
        return HUB_ERR_MALFORMED;
    a->block_hashes.assign(r.here(), r.here() + hashes_len);
    r.skip(hashes_len);
    r.skip(4);
    r.u32();
    r.u32();
    r.u32();
    r.u32();
    r.u32();
    r.u8();
    r.u32();
    r.skip(5);
    // The limit of 15 leaves the last byte of the zeroed 16-byte suffix as its terminator.
    const uint32_t suffix_len = r.text_len();
    if (!r.ok() || suffix_len > HUB_SUFFIX_MAX)
        return HUB_ERR_MALFORMED;
    r.bytes(a->suffix, suffix_len);
    r.u32();
    r.u8();
    r.u8();
    return r.ok() ? kHubProtocolOk : HUB_ERR_MALFORMED;
}

int32_t hub_read_phub_answer(const uint8_t *packet, uint32_t len, HUB_PEER_ANSWER *a)
{
    if (a == nullptr || hub_protocol_check_head(packet, len) != kHubProtocolOk)
        return HUB_ERR_MALFORMED;
    *a = HUB_PEER_ANSWER{};
    ByteReader r(packet + HUB_PACKET_HEAD_SIZE, len - HUB_PACKET_HEAD_SIZE);
    if (r.u8() != HUB_CMD_PHUB_ANSWER)
        return HUB_ERR_MALFORMED;
    a->result = r.u8();
    if (!r.ok())
        return HUB_ERR_MALFORMED;
    // The meaning is the reverse of the resource hub's: here 0 introduces the full answer, and
    // other values must be followed by nothing.
    if (a->result != 0)
        return r.remaining() == 0 ? kHubProtocolOk : HUB_ERR_MALFORMED;
    if (!read_cid(r, &a->tcid_len, a->tcid))
        return HUB_ERR_MALFORMED;
    a->file_size = r.u64();
    // The gcid must be present with its 20 bytes, while the tcid before it may be empty.
    if (r.text_len() != HUB_CID_SIZE || !r.ok())
        return HUB_ERR_MALFORMED;
    r.bytes(a->gcid, HUB_CID_SIZE);
    r.u8();
    const uint32_t count = r.u32();
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        const uint32_t entry_len = r.text_len();
        if (!r.ok())
            break;
        if (a->bad_entry == 0) {
            HUB_PEER_ENTRY peer{};
            if (read_phub_peer(r.here(), entry_len, &peer))
                a->peers.push_back(peer);
            else
                a->bad_entry = 1;
        }
        r.skip(entry_len);
    }
    r.u32();
    r.u16();
    return r.ok() ? kHubProtocolOk : HUB_ERR_MALFORMED;
}

int32_t hub_read_tracker_answer(const uint8_t *packet, uint32_t len, HUB_PEER_ANSWER *a)
{
    if (a == nullptr || hub_protocol_check_head(packet, len) != kHubProtocolOk)
        return HUB_ERR_MALFORMED;
    *a = HUB_PEER_ANSWER{};
    ByteReader r(packet + HUB_PACKET_HEAD_SIZE, len - HUB_PACKET_HEAD_SIZE);
    if (r.u8() != HUB_CMD_TRACKER_ANSWER)
        return HUB_ERR_MALFORMED;
    a->result = r.u8();
    const uint32_t count = r.u32();
    constexpr uint32_t kEntry = 34;
    // Entries have a fixed 34 bytes (4 + 16 + 4 + 2 + 2 + 1 + 1 + 4), so the count can be checked
    // at once. Dividing avoids a product that wraps: 126,322,568 * 34 would come out as 16 in 32
    // bits.
    if (!r.ok() || count > r.remaining() / kEntry)
        return HUB_ERR_MALFORMED;
    for (uint32_t i = 0; i < count; ++i) {
        HUB_PEER_ENTRY peer{};
        const uint32_t id_len = r.u32();
        r.bytes(peer.peer_id, HUB_PEERID_SIZE);
        r.bytes(&peer.ip, 4);
        peer.tcp_port = r.u16();
        peer.udp_port = r.u16();
        peer.value = r.u8();
        r.u8();
        peer.capability = r.u32();
        // A wrong id length does not shift the fixed-size entries. The rest are still read to
        // reach the fields after the list, but from this one on none is kept.
        if (id_len != HUB_PEERID_SIZE)
            a->bad_entry = 1;
        if (a->bad_entry == 0)
            a->peers.push_back(peer);
    }
    r.u32();
    a->tracker_value = r.u32();
    r.u16();
    return r.ok() ? kHubProtocolOk : HUB_ERR_MALFORMED;
}

// ---- CDN manager answers -------------------------------------------------------------------

int32_t hub_cdn_has_script(const char *text, uint32_t len)
{
    std::string_view script;
    return script_of(text, len, &script) ? 1 : 0;
}

int32_t hub_parse_cdn_answer(const char *text, uint32_t len, std::vector<HUB_CDN_PEER> *peers)
{
    if (peers == nullptr)
        return HUB_ERR_INVALID_ARG;
    peers->clear();
    std::string_view script;
    if (!script_of(text, len, &script))
        return HUB_ERR_NO_SCRIPT;
    size_t from = 0;
    // The first entry that does not fit the pattern or has a bad port ends the walk. Those before
    // it are kept and the result is still 0, so success can come with an empty list.
    for (;;) {
        std::string_view ip, port_text;
        if (!take_between(script, &from, "{ip:\"", "\",port:", HUB_CDN_ADDRESS_MAX, &ip) ||
            !take_between(script, &from, "", "}", HUB_CDN_PORT_TEXT_MAX, &port_text))
            break;
        uint16_t port = 0;
        if (!parse_port(port_text, &port))
            break;
        peers->push_back(HUB_CDN_PEER{std::string(ip), port});
    }
    return kHubProtocolOk;
}

int32_t hub_make_signed_cdn_url(const std::string &host, const std::string &path, const char *salt,
                                const std::string &p1, const std::string &p2, std::string *url)
{
    // p2 appears in the URL and is checked for its characters; p1 only enters the digest, so just
    // its length is limited.
    if (salt == nullptr || url == nullptr || p1.size() > HUB_CDN_PARAM_MAX || p2.size() > HUB_CDN_PARAM_MAX ||
        host.empty() || !is_clean_url_part(host) || !is_clean_url_part(path) || !is_clean_url_part(p2))
        return HUB_ERR_INVALID_ARG;
    // The order salt, p1, p2 is part of the signature; another order gives another digest.
    const std::string joined = std::string(salt) + p1 + p2;
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_of(joined.data(), static_cast<uint32_t>(joined.size()), digest);
    char sign[2 * MD5_DIGEST_SIZE + 1];
    for (uint32_t i = 0; i < MD5_DIGEST_SIZE; ++i)
        std::snprintf(sign + 2 * i, 3, "%02x", digest[i]);
    *url = "http://" + host + path + "?key=" + sign + "&key1=" + p2 + "&";
    return kHubProtocolOk;
}

int32_t hub_parse_lumo_cdn_answer(const char *text, uint32_t len, const char *salt, std::vector<std::string> *urls)
{
    if (urls == nullptr || salt == nullptr)
        return HUB_ERR_INVALID_ARG;
    urls->clear();
    std::string_view script;
    if (!script_of(text, len, &script))
        return HUB_ERR_NO_SCRIPT;
    // The key entry; values longer than their 15 characters make it unusable.
    size_t from = 0;
    std::string_view p1, p2;
    if (!take_between(script, &from, "{param1:", ",param2:", HUB_CDN_PARAM_MAX, &p1) ||
        !take_between(script, &from, "", "}", HUB_CDN_PARAM_MAX, &p2))
        return HUB_ERR_NO_SCRIPT;
    const std::string key1(p1), key2(p2);
    // Back to the start, because address entries may stand before the key entry as well as after
    // it.
    from = 0;
    for (;;) {
        std::string_view host, port_text, path;
        // An entry that breaks the pattern or a length limit ends the walk, unlike one refused for
        // its characters. A p2 with refused characters makes every entry fail, which gives an
        // empty list and result 0.
        if (!take_between(script, &from, "{ip:\"", "\",port:", HUB_CDN_ADDRESS_MAX, &host) ||
            !take_between(script, &from, "", ",path:\"", HUB_CDN_PORT_TEXT_MAX, &port_text) ||
            !take_between(script, &from, "", "\"}", HUB_CDN_PATH_MAX, &path))
            break;
        std::string url;
        // The port is read but not used; an entry with a bad host or path is
        // refused and the next one read.
        if (hub_make_signed_cdn_url(std::string(host), std::string(path), salt, key1, key2, &url) == kHubProtocolOk)
            urls->push_back(std::move(url));
    }
    return kHubProtocolOk;
}
