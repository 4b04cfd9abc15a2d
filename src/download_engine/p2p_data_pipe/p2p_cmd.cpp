/*
 * Builds and parses the binary commands that peers exchange. Each builder works out its exact body
 * size and passes p2p_cmd_build a lambda that writes the fields; p2p_cmd_build gets the block from
 * the transfer layer and writes the head. The extractors for whole commands start with
 * open_reader, which checks the announced length and yields a reader over the body, while the data
 * answer is read straight from the start of its buffer. No extractor compares the type byte, so
 * the caller must pick the one that fits the type reported by p2p_read_cmd_head.
 */
#include "download_engine/p2p_data_pipe/p2p_cmd.h"

#include <cstring>
#include <limits>
#include <vector>

#include "common/common/byte_cursor.h"
#include "common/common/range.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"

namespace {

using Writer = ByteWriter;

// The runtime's field reader with the peer commands' rules: a field cut short
// by the command's announced length is 11276, as is a text whose bytes are
// not all there.
class P2pCmdReader : public ByteReader {
public:
    using ByteReader::ByteReader;
    // Picks the read by the size of T. Use it only with types of 1, 4 or 8 bytes: any other size,
    // such as uint16_t, falls into the last branch and consumes 8 bytes.
    template <typename T>
    T get()
    {
        if constexpr (sizeof(T) == 1)
            return static_cast<T>(u8());
        else if constexpr (sizeof(T) == 4)
            return static_cast<T>(u32());
        else
            return static_cast<T>(u64());
    }
    void skip(uint32_t len)
    {
        // Checked before the base class sees the length, so that a field cut short is reported as
        // 11276 and not as the cursor's own short-buffer error.
        if (ok() && len > remaining())
            fail(P2P_ERR_CMD_MALFORMED);
        ByteReader::skip(len);
    }
    // A trailing text of which at most 255 bytes are kept; the announced bytes
    // must all be present.
    void text(char *out, uint32_t *out_len)
    {
        const uint32_t len = u32();
        if (!ok())
            return;
        if (len > remaining()) {
            fail(P2P_ERR_CMD_MALFORMED);
            return;
        }
        // out needs room for P2P_MAX_TEXT_LEN + 1 bytes because of the terminator. With a cap of
        // 255, an announced length of 300 keeps 255 bytes and skips the other 45, which leaves the
        // reader just past the whole text.
        const uint32_t kept = len < P2P_MAX_TEXT_LEN ? len : P2P_MAX_TEXT_LEN;
        bytes(out, kept);
        out[kept] = '\0';
        *out_len = kept;
        skip(len - kept);
    }
};

// A reader over the command's bytes after the head; the extent is the
// announced size when the buffer holds more. 11276 when the buffer is shorter
// than the head or than the announced size.
int32_t open_reader(const char *buffer, uint32_t len, P2P_CMD_HEAD *head, P2pCmdReader *reader)
{
    *head = P2P_CMD_HEAD{};
    if (buffer == nullptr || len < P2P_CMD_HEAD_LEN)
        return P2P_ERR_CMD_MALFORMED;
    P2pCmdReader r(buffer, P2P_CMD_HEAD_LEN);
    head->version = r.get<uint32_t>();
    head->length = r.get<uint32_t>();
    head->type = r.get<uint8_t>();
    // The length field counts from the type byte, so the 8 bytes of version and length are added.
    // The sum is 64-bit because a length near 0xFFFFFFFF would wrap in 32 bits and pass the
    // checks. Length 0 must be refused: it gives a total of 8, less than the head, and the
    // subtraction below would wrap.
    const uint64_t total = static_cast<uint64_t>(head->length) + 8;
    if (head->length == 0 || total > len || total > P2P_CMD_MAX_TOTAL)
        return P2P_ERR_CMD_MALFORMED;
    *reader = P2pCmdReader(buffer + P2P_CMD_HEAD_LEN, static_cast<uint32_t>(total - P2P_CMD_HEAD_LEN));
    return 0;
}

// Folds every reader error into 11276, including the cursor's short-buffer error. Body bytes left
// unread are accepted, so a command with extra trailing fields still parses.
int32_t p2p_cmd_finish(const P2pCmdReader &r) { return r.ok() ? 0 : P2P_ERR_CMD_MALFORMED; }

// Builds a command of body_len bytes after the head; fill writes the body.
template <typename Fill>
int32_t p2p_cmd_build(uint8_t type, uint32_t body_len, PTL_DEVICE *device, char **buffer, uint32_t *len, Fill fill)
{
    // With a null argument the outputs stay untouched; on any later failure *buffer is null and
    // *len is 0.
    if (device == nullptr || buffer == nullptr || len == nullptr)
        return P2P_ERR_FRAMING;
    *buffer = nullptr;
    *len = 0;
    const uint32_t cmd_len = P2P_CMD_HEAD_LEN + body_len;
    uint32_t size = cmd_len;
    uint32_t offset = 0;
    char *block = nullptr;
    // The transfer layer may change size and set an offset for the command inside the block.
    // Writing therefore starts at block + offset, while the caller gets the start of the block and
    // the returned size.
    const int32_t rc = ptl_malloc_cmd_buffer(&block, &size, &offset, device);
    if (rc != 0)
        return rc;
    Writer w(block + offset, cmd_len);
    w.u32(P2P_CMD_VERSION);
    w.u32(body_len + 1);  // counted from the type byte
    w.u8(type);
    fill(w);
    // body_len and the fields written by fill must agree to the byte, since the length in the head
    // was derived from body_len. Anyone adding a field must raise the builder's size constant too,
    // or the command fails here.
    if (w.ok() && w.remaining() != 0)
        w.fail(P2P_ERR_FRAMING);  // a field list that does not match its size
    if (!w.ok()) {
        // The block has not been handed out yet, so it is released here; after success it belongs
        // to the caller.
        ptl_free_cmd_buffer(block);
        return w.error();
    }
    *buffer = block;
    *len = size;
    return 0;
}

// The builders need the capped length before allocating, so that the computed size matches the
// bytes write_tail puts out.
uint32_t capped_text_len(uint32_t len) { return len < P2P_MAX_TEXT_LEN ? len : P2P_MAX_TEXT_LEN; }

// The version-gated tail shared by the handshake and its answer: two 64-bit
// values and the public flag (52+), four 32-bit values (55+), capability
// (58+), one 32-bit value (59+), then a byte and a text from text_version on.
void read_tail(P2pCmdReader &r, uint32_t version, uint32_t text_version, uint8_t *is_public, uint32_t *capability,
               char *text, uint32_t *text_len)
{
    // Each version only appends fields, so the gates must stay in ascending order. A version 54
    // command ends its tail after the flag, 17 bytes in; reading on would fail it as cut short.
    // Outputs whose gate is not reached keep the caller's values.
    if (version >= 52) {
        r.skip(16);
        *is_public = r.get<uint8_t>();
    }
    if (version >= 55)
        r.skip(16);
    if (version >= 58)
        *capability = r.get<uint32_t>();
    if (version >= 59)
        r.skip(4);
    if (version >= text_version) {
        r.skip(1);
        r.text(text, text_len);
    }
}

// Writes the full tail in the order read_tail consumes it: 46 fixed bytes, counting the text's
// 4-byte length, plus the text. Both handshake builders include these 46 bytes in their size
// constants.
void write_tail(Writer &w, uint8_t is_public, const char *text, uint32_t text_len)
{
    w.u64(0);
    w.u64(0);
    w.u8(is_public);
    w.zeros(16);
    w.u32(P2P_CAPABILITY);
    w.u32(4);
    w.u8(0);
    w.text(text, capped_text_len(text_len));
}

int32_t build_head_only(uint8_t type, PTL_DEVICE *device, char **buffer, uint32_t *len)
{
    // With an empty body the announced length is 1, just the type byte, and the whole command
    // takes 9 bytes.
    return p2p_cmd_build(type, 0, device, buffer, len, [](Writer &) {});
}

}  // namespace

uint32_t get_p2p_capability() { return P2P_CAPABILITY; }

int32_t p2p_read_cmd_head(const char *buffer, uint32_t len, P2P_CMD_HEAD *head)
{
    if (head == nullptr)
        return P2P_ERR_FRAMING;
    *head = P2P_CMD_HEAD{};
    // Only the head has to be present. A caller can use this before the body has arrived and then
    // wait for length + 8 bytes in total.
    if (buffer == nullptr || len < P2P_CMD_HEAD_LEN)
        return P2P_ERR_FRAMING;
    P2pCmdReader r(buffer, P2P_CMD_HEAD_LEN);
    P2P_CMD_HEAD h{};
    h.version = r.get<uint32_t>();
    h.length = r.get<uint32_t>();
    h.type = r.get<uint8_t>();
    *head = h;
    // *head is already filled at this point, so a caller sees the values of a refused head as
    // well. Version 51 is the lowest accepted.
    if (h.version <= 50 || h.length == 0 || static_cast<uint64_t>(h.length) + 8 > P2P_CMD_MAX_TOTAL)
        return P2P_ERR_FRAMING;
    return 0;
}

// The bytes between the head and the data in a data answer: the result byte alone, or from version
// 54 on result (1), position (8) and data length (4). Keep it in step with
// extract_request_resp_cmd.
uint32_t p2p_request_resp_fixed_len(uint32_t version) { return version >= 54 ? 13 : 1; }

// ---- Builders ----------------------------------------------------------------------

int32_t build_handshake_cmd(const HANDSHAKE_CMD *cmd, PTL_DEVICE *device, char **buffer, uint32_t *len)
{
    if (cmd == nullptr)
        return P2P_ERR_FRAMING;
    // The bounded scan allows a local_ip that fills its whole field without a terminator.
    const uint32_t ip_len = static_cast<uint32_t>(strnlen(cmd->local_ip, P2P_MAX_IP_TEXT_LEN));
    const uint32_t text_len = capped_text_len(cmd->text_len);
    // 116 is 70 bytes up to the product id, including the address's 4-byte length, plus the 46
    // fixed bytes of the tail.
    return p2p_cmd_build(P2P_CMD_HANDSHAKE, 116 + ip_len + text_len, device, buffer, len, [&](Writer &w) {
        w.u32(cmd->conn_id);
        w.u8(1);
        w.u32(P2P_GCID_LEN);
        w.bytes(cmd->gcid, P2P_GCID_LEN);
        w.u64(cmd->file_size);
        w.u8(1);
        w.u32(P2P_PEERID_LEN);
        w.bytes(cmd->peerid, P2P_PEERID_LEN);
        w.text(cmd->local_ip, ip_len);
        w.u32(cmd->tcp_port);
        w.u32(cmd->product_id);
        write_tail(w, cmd->is_public, cmd->text, text_len);
    });
}

int32_t build_handshake_resp_cmd(const HANDSHAKE_RESP_CMD *cmd, PTL_DEVICE *device, char **buffer, uint32_t *len)
{
    if (cmd == nullptr)
        return P2P_ERR_FRAMING;
    const uint32_t text_len = capped_text_len(cmd->text_len);
    // 71 is result (1), peer id length (4), peer id (16) and product id (4), plus the 46 fixed
    // tail bytes. The body is written in full whatever the result is.
    return p2p_cmd_build(P2P_CMD_HANDSHAKE_RESP, 71 + text_len, device, buffer, len, [&](Writer &w) {
        w.u8(cmd->result);
        w.u32(P2P_PEERID_LEN);
        w.bytes(cmd->peerid, P2P_PEERID_LEN);
        w.u32(cmd->product_id);
        write_tail(w, cmd->is_public, cmd->text, text_len);
    });
}

int32_t build_interested_cmd(PTL_DEVICE *device, char **buffer, uint32_t *len)
{
    return p2p_cmd_build(P2P_CMD_INTERESTED, 9, device, buffer, len, [](Writer &w) {
        w.u8(1);
        w.u32(0);
        w.u32(0xFFFFFFFFu);
    });
}

int32_t build_interested_resp_cmd(PTL_DEVICE *device, char **buffer, uint32_t *len)
{
    return p2p_cmd_build(P2P_CMD_INTERESTED_RESP, 5, device, buffer, len, [](Writer &w) {
        w.u8(0);
        w.u32(0);
    });
}

int32_t build_keepalive_cmd(PTL_DEVICE *device, char **buffer, uint32_t *len)
{
    return build_head_only(P2P_CMD_KEEPALIVE, device, buffer, len);
}

int32_t build_request_cmd(const REQUEST_CMD *cmd, PTL_DEVICE *device, char **buffer, uint32_t *len)
{
    if (cmd == nullptr)
        return P2P_ERR_FRAMING;
    // 47 = 1 + 8 + 8 + 4 + 1 + 24 + 1, in the order of the writes below.
    return p2p_cmd_build(P2P_CMD_REQUEST, 47, device, buffer, len, [&](Writer &w) {
        w.u8(1);
        w.u64(cmd->position);
        w.u64(cmd->length);
        w.u32(8192);
        w.u8(5);
        w.zeros(24);
        w.u8(0);
    });
}

int32_t build_cancel_cmd(PTL_DEVICE *device, char **buffer, uint32_t *len)
{
    return build_head_only(P2P_CMD_CANCEL, device, buffer, len);
}

int32_t build_cancel_resp_cmd(PTL_DEVICE *device, char **buffer, uint32_t *len)
{
    return build_head_only(P2P_CMD_CANCEL_RESP, device, buffer, len);
}

int32_t build_fin_resp_cmd(PTL_DEVICE *device, char **buffer, uint32_t *len)
{
    return build_head_only(P2P_CMD_FIN_RESP, device, buffer, len);
}

// ---- Readers -----------------------------------------------------------------------

int32_t extract_handshake_cmd(const char *buffer, uint32_t len, HANDSHAKE_CMD *cmd)
{
    if (cmd == nullptr)
        return P2P_ERR_CMD_MALFORMED;
    *cmd = HANDSHAKE_CMD{};
    P2P_CMD_HEAD head{};
    P2pCmdReader r;
    int32_t rc = open_reader(buffer, len, &head, &r);
    if (rc != 0)
        return rc;
    HANDSHAKE_CMD out{};
    out.version = head.version;
    out.conn_id = r.get<uint32_t>();
    r.skip(1);
    // The gcid is copied into a fixed array, so only the exact length is accepted. The ok() test
    // keeps an error the reader already has.
    if (r.get<uint32_t>() != P2P_GCID_LEN && r.ok())
        r.fail(P2P_ERR_CMD_MALFORMED);
    r.bytes(out.gcid, P2P_GCID_LEN);
    out.file_size = r.get<uint64_t>();
    r.skip(1);
    if (r.get<uint32_t>() != P2P_PEERID_LEN && r.ok())
        r.fail(P2P_ERR_CMD_MALFORMED);
    r.bytes(out.peerid, P2P_PEERID_LEN);
    const uint32_t ip_len = r.get<uint32_t>();
    // ip_len comes from the received command and local_ip has a fixed size, so the limit has to be
    // checked before the copy.
    if (r.ok() && ip_len > P2P_MAX_IP_TEXT_LEN)
        r.fail(P2P_ERR_CMD_MALFORMED);
    r.bytes(out.local_ip, ip_len);
    out.tcp_port = r.get<uint32_t>();
    out.product_id = r.get<uint32_t>();
    read_tail(r, head.version, 61, &out.is_public, &out.capability, out.text, &out.text_len);
    rc = p2p_cmd_finish(r);
    // The fields are collected in out and copied only on success; after a failure *cmd stays
    // zeroed.
    if (rc == 0)
        *cmd = out;
    return rc;
}

int32_t extract_handshake_resp_cmd(const char *buffer, uint32_t len, HANDSHAKE_RESP_CMD *cmd)
{
    if (cmd == nullptr)
        return P2P_ERR_CMD_MALFORMED;
    *cmd = HANDSHAKE_RESP_CMD{};
    P2P_CMD_HEAD head{};
    P2pCmdReader r;
    int32_t rc = open_reader(buffer, len, &head, &r);
    if (rc != 0)
        return rc;
    HANDSHAKE_RESP_CMD out{};
    out.version = head.version;
    out.result = r.get<uint8_t>();
    // For any other result the rest of the body is not read and the peer fields stay zero. The
    // function still returns 0 then, so the caller has to look at cmd->result.
    if (r.ok() && out.result == P2P_HANDSHAKE_OK) {
        if (r.get<uint32_t>() != P2P_PEERID_LEN && r.ok())
            r.fail(P2P_ERR_CMD_MALFORMED);
        r.bytes(out.peerid, P2P_PEERID_LEN);
        out.product_id = r.get<uint32_t>();
        read_tail(r, head.version, 60, &out.is_public, &out.capability, out.text, &out.text_len);
    }
    rc = p2p_cmd_finish(r);
    if (rc == 0)
        *cmd = out;
    return rc;
}

int32_t extract_interested_resp_cmd(const char *buffer, uint32_t len, uint64_t file_size, RANGE_LIST *ranges)
{
    if (ranges == nullptr)
        return P2P_ERR_CMD_MALFORMED;
    P2P_CMD_HEAD head{};
    P2pCmdReader r;
    int32_t rc = open_reader(buffer, len, &head, &r);
    if (rc != 0)
        return rc;
    r.skip(1);
    const uint32_t count = r.get<uint32_t>();
    std::vector<RANGE> found;
    // count is not trusted for an allocation. Every block takes at least its size byte, so a huge
    // count ends as soon as the body runs out.
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        const uint8_t sizes = r.get<uint8_t>();
        // One byte holds both field widths: 0x24 means a 4-byte position followed by a 2-byte
        // length. A width of 0 leaves the value at 0.
        const uint32_t pos_bytes = sizes & 0x0Fu;
        const uint32_t len_bytes = sizes >> 4;
        // Widths above 8 would also shift by 64 bits or more in the loop below, which is
        // undefined.
        if (r.ok() && (pos_bytes > 8 || len_bytes > 8)) {
            r.fail(P2P_ERR_CMD_MALFORMED);  // a field that cannot hold a 64-bit value
            break;
        }
        uint64_t values[2] = {0, 0};
        const uint32_t widths[2] = {pos_bytes, len_bytes};
        // The values are little-endian: the bytes 00 10 give 0x1000, or 4096.
        for (int f = 0; f < 2; ++f)
            for (uint32_t b = 0; b < widths[f]; ++b)
                values[f] |= static_cast<uint64_t>(r.get<uint8_t>()) << (8 * b);
        if (!r.ok())
            break;
        const uint64_t pos = values[0];
        uint64_t length = values[1];
        // The block's end never wraps past the largest position.
        if (length > std::numeric_limits<uint64_t>::max() - pos)
            length = std::numeric_limits<uint64_t>::max() - pos;
        RANGE range{};
        // When the file size is not known (0), the block's own end stands in for it. Blocks that
        // come out with no ranges are dropped.
        pos_length_to_range2(&range, pos, length, file_size != 0 ? file_size : pos + length);
        if (range.num != 0)
            found.push_back(range);
    }
    if (!r.ok())
        return r.error();  // 11276, or the cursors' short-buffer error for a cut block
    // The list is cleared only after the whole command has parsed, so a malformed one leaves the
    // previous ranges in place. If adding fails, the list keeps what was added so far.
    range_list_clear(ranges);
    for (const RANGE &range : found) {
        rc = range_list_add_range(ranges, &range, nullptr, nullptr);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int32_t extract_request_resp_cmd(const char *buffer, uint32_t len, REQUEST_RESP_CMD *cmd)
{
    if (cmd == nullptr)
        return P2P_ERR_CMD_MALFORMED;
    *cmd = REQUEST_RESP_CMD{};
    if (buffer == nullptr || len < P2P_CMD_HEAD_LEN + 1)
        return P2P_ERR_CMD_MALFORMED;
    // This reader spans the whole buffer, head included, and not the announced length. Only the
    // fixed fields are read, so the data itself need not be in the buffer yet.
    P2pCmdReader r(buffer, len);
    REQUEST_RESP_CMD out{};
    out.version = r.get<uint32_t>();
    out.length = r.get<uint32_t>();
    r.skip(1);
    out.result = r.get<uint8_t>();
    // A refusal carries no position or data fields to rely on, so reading stops here. *cmd still
    // receives version, length and result.
    if (r.ok() && out.result != 0) {
        *cmd = out;
        return P2P_ERR_REQUEST_RESP_FAILED;
    }
    if (out.version >= 54) {
        out.position = r.get<uint64_t>();
        out.data_len = r.get<uint32_t>();
    } else {
        // The whole command after the type byte and the result is data.
        out.data_len = out.length >= 2 ? out.length - 2 : 0;
    }
    if (!r.ok())
        return P2P_ERR_CMD_MALFORMED;
    *cmd = out;
    // Checked after *cmd is filled, so the caller can see the size that was refused. An old-style
    // answer of length 2 has no data and ends here.
    if (out.data_len == 0 || out.data_len > P2P_MAX_DATA_LEN)
        return P2P_ERR_FRAMING;
    return 0;
}

int32_t extract_cancel_resp_cmd(const char *buffer, uint32_t len)
{
    P2P_CMD_HEAD head{};
    P2pCmdReader r;
    // Nothing in the body is needed, so a valid head with all its announced bytes present is
    // enough.
    return open_reader(buffer, len, &head, &r);
}
