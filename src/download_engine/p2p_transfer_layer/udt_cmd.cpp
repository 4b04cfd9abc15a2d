/*
 * Turns the transport's packet records into bytes and back. Each builder writes the protocol
 * version, the packet type and then the fields in wire order; each reader clears its record,
 * checks length and type, and takes the fields in that same order, so a field moved on one side
 * must be moved on the other. Nothing is kept between calls, and records hold copies, except that
 * a data record points into the packet it was read from. The hash that packets carry as the
 * sender's identity is computed here too.
 */
#include "download_engine/p2p_transfer_layer/udt_cmd.h"

#include <cstring>

#include "common/common/byte_cursor.h"

namespace {

// Version and type; false when the type is not the wanted one.
bool udt_cmd_read_head(ByteReader &r, uint32_t *version, uint8_t *type)
{
    *version = r.u32();
    *type = r.u8();
    // Tells just whether the five head bytes could be read; the callers compare the type
    // themselves, since the reset reader accepts two of them.
    return r.ok();
}

}  // namespace

// Version and type come from the constants, not from the record, and the record's reserved value
// is ignored: four zero bytes go out in its place.
int32_t udt_build_syn_cmd(char *buffer, uint32_t len, const UDT_SYN_CMD *cmd)
{
    if (buffer == nullptr || cmd == nullptr)
        return -1;
    ByteWriter w(buffer, len);
    w.u32(UDT_PROTOCOL_VERSION);
    w.u8(UDT_SYN_CMD_TYPE);
    w.u32(cmd->flag);
    w.u16(cmd->source_port);
    w.u16(cmd->target_port);
    w.u32(cmd->peerid_hash);
    w.u32(cmd->seq_num);
    w.u32(cmd->ack_num);
    w.u32(cmd->window_size);
    w.u32(0);
    // The writes above are not checked one by one; a buffer that was too short shows up here.
    return w.error();
}

int32_t udt_build_reset_cmd(char *buffer, uint32_t len, const UDT_RESET_CMD *cmd)
{
    if (buffer == nullptr || cmd == nullptr)
        return -1;
    // One layout serves two packets, so the type has to come from the record and any third value
    // is refused.
    if (cmd->type != UDT_RESET_CMD_TYPE && cmd->type != UDT_NAT_KEEPALIVE_CMD_TYPE)
        return -1;
    ByteWriter w(buffer, len);
    w.u32(UDT_PROTOCOL_VERSION);
    w.u8(cmd->type);
    w.u16(cmd->source_port);
    w.u16(cmd->target_port);
    w.u32(cmd->peerid_hash);
    return w.error();
}

int32_t udt_build_ack_cmd(char *buffer, uint32_t len, const UDT_ACK_CMD *cmd, uint32_t *written)
{
    // The limit on the bit count also keeps the copy below inside the record's 100-byte bitmap.
    if (buffer == nullptr || cmd == nullptr || cmd->bit_count > UDT_ACK_MAX_BITS)
        return -1;
    // Rounds up to whole bytes: 10 bits give 17 / 8 = 2, 8 bits give 1, and 0 bits give 0, which
    // leaves the 37-byte head alone.
    const uint32_t bitmap_len = (cmd->bit_count + 7) / 8;
    ByteWriter w(buffer, len);
    w.u32(UDT_PROTOCOL_VERSION);
    w.u8(UDT_ACK_CMD_TYPE);
    w.u16(cmd->source_port);
    w.u16(cmd->target_port);
    w.u32(cmd->peerid_hash);
    w.u32(cmd->window_size);
    w.u32(cmd->seq_num);
    w.u32(cmd->ack_num);
    w.u32(cmd->max_seq_seen);
    w.u32(cmd->bitmap_base);
    w.u32(cmd->bit_count);
    w.bytes(cmd->bitmap, bitmap_len);
    if (w.error() == 0 && written != nullptr)
        *written = UDT_ACK_CMD_HEAD_LEN + bitmap_len;
    return w.error();
}

int32_t udt_build_data_head(char *buffer, uint32_t len, const UDT_DATA_CMD *cmd)
{
    if (buffer == nullptr || cmd == nullptr)
        return -1;
    // Capped at the header size so that the cursor cannot run into the data already lying behind
    // it. A smaller len stays the limit and ends in an error.
    ByteWriter w(buffer, len < UDT_DATA_HEAD_LEN ? len : UDT_DATA_HEAD_LEN);
    w.u32(UDT_PROTOCOL_VERSION);
    w.u8(UDT_DATA_CMD_TYPE);
    w.u16(cmd->source_port);
    w.u16(cmd->target_port);
    w.u32(cmd->peerid_hash);
    w.u32(cmd->seq_num);
    w.u32(cmd->ack_num);
    w.u32(cmd->window_size);
    w.u32(cmd->data_len);
    w.u32(cmd->packet_number);
    return w.error();
}

int32_t udt_extract_syn_cmd(const char *buffer, uint32_t len, UDT_SYN_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = UDT_SYN_CMD{};
    if (buffer == nullptr || len < UDT_SYN_CMD_MIN_LEN)
        return -1;
    ByteReader r(buffer, len);
    if (!udt_cmd_read_head(r, &cmd->version, &cmd->type) || cmd->type != UDT_SYN_CMD_TYPE)
        return -1;
    cmd->flag = r.u32();
    cmd->source_port = r.u16();
    cmd->target_port = r.u16();
    cmd->peerid_hash = r.u32();
    cmd->seq_num = r.u32();
    cmd->ack_num = r.u32();
    cmd->window_size = r.u32();
    // A 29-byte syn has nothing left here and keeps the cleared 0. A 33-byte one has four bytes
    // left, of which the first two are read.
    if (r.remaining() >= 2)
        cmd->reserved = r.u16();
    return r.ok() ? 0 : -1;
}

int32_t udt_extract_reset_cmd(const char *buffer, uint32_t len, UDT_RESET_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = UDT_RESET_CMD{};
    if (buffer == nullptr || len < UDT_RESET_CMD_LEN)
        return -1;
    ByteReader r(buffer, len);
    if (!udt_cmd_read_head(r, &cmd->version, &cmd->type))
        return -1;
    if (cmd->type != UDT_RESET_CMD_TYPE && cmd->type != UDT_NAT_KEEPALIVE_CMD_TYPE)
        return -1;
    cmd->source_port = r.u16();
    cmd->target_port = r.u16();
    cmd->peerid_hash = r.u32();
    return r.ok() ? 0 : -1;
}

int32_t udt_extract_ack_cmd(const char *buffer, uint32_t len, UDT_ACK_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = UDT_ACK_CMD{};
    if (buffer == nullptr || len < UDT_ACK_CMD_HEAD_LEN)
        return -1;
    ByteReader r(buffer, len);
    if (!udt_cmd_read_head(r, &cmd->version, &cmd->type) || cmd->type != UDT_ACK_CMD_TYPE)
        return -1;
    cmd->source_port = r.u16();
    cmd->target_port = r.u16();
    cmd->peerid_hash = r.u32();
    cmd->window_size = r.u32();
    cmd->seq_num = r.u32();
    cmd->ack_num = r.u32();
    cmd->max_seq_seen = r.u32();
    cmd->bitmap_base = r.u32();
    cmd->bit_count = r.u32();
    // Has to come before the size is computed: a count of 0xFFFFFFFF plus 7 would wrap to 6 and
    // pass as 0 bytes, and a count above 800 would overrun the record's bitmap.
    if (!r.ok() || cmd->bit_count > UDT_ACK_MAX_BITS)
        return -1;
    const uint32_t bitmap_len = (cmd->bit_count + 7) / 8;
    if (r.remaining() != bitmap_len)
        return -1;
    r.bytes(cmd->bitmap, bitmap_len);
    return r.ok() ? 0 : -1;
}

int32_t udt_extract_data_cmd(const char *buffer, uint32_t len, UDT_DATA_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = UDT_DATA_CMD{};
    if (buffer == nullptr || len < UDT_DATA_HEAD_LEN)
        return -1;
    ByteReader r(buffer, len);
    if (!udt_cmd_read_head(r, &cmd->version, &cmd->type) || cmd->type != UDT_DATA_CMD_TYPE)
        return -1;
    cmd->source_port = r.u16();
    cmd->target_port = r.u16();
    cmd->peerid_hash = r.u32();
    cmd->seq_num = r.u32();
    cmd->ack_num = r.u32();
    cmd->window_size = r.u32();
    cmd->data_len = r.u32();
    cmd->packet_number = r.u32();
    // The length is the sender's claim, so it must match the bytes really present: a 40-byte
    // packet has to say 7.
    if (!r.ok() || r.remaining() != cmd->data_len)
        return -1;
    // No copy is made, so the record's data is valid just as long as the caller's buffer is.
    cmd->data = cmd->data_len > 0 ? reinterpret_cast<const char *>(r.here()) : nullptr;
    return 0;
}

uint32_t udt_hash_peerid(const char *peerid)
{
    uint32_t h = 0;
    if (peerid == nullptr)
        return 0;
    for (int i = 0; i < 16 && peerid[i] != '\0'; ++i) {
        // The cast fixes the sign whatever the platform's char is. A first byte of 0xFF counts as
        // -1, making h 0xFFFFFFFF, which the fold below turns into 0x0FFFFF0F.
        const auto c = static_cast<int8_t>(peerid[i]);
        h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(c));
        // The top four bits are folded back into bits 4 to 7 and cleared, so h stays below 2^28
        // and the next shift loses nothing.
        const uint32_t g = h & 0xF0000000u;
        if (g != 0)
            h = (h ^ (g >> 24)) & ~g;
    }
    return h;
}
