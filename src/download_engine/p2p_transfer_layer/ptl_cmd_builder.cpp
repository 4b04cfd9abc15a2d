/*
 * Serializes outgoing transfer-layer commands into pool buffers of exactly the right size. Each
 * builder passes a size constant and a lambda that writes the fields in wire order; a shared
 * template allocates, runs the lambda and publishes the buffer only when the fields fill it.
 * Datagram builders share a helper for their 5-byte head, while the two TCP control commands write
 * their 9-byte head inline. The control command needs a second pass, since its check value is
 * computed from bytes already in the buffer.
 */
#include "download_engine/p2p_transfer_layer/ptl_cmd_builder.h"

#include "common/interface/os_mem.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_codec.h"

namespace {

using ptl_codec::Writer;

// Takes a pool buffer of len bytes, lets fill write the command into it and
// checks that exactly len bytes were written; the buffer is freed otherwise.
template <typename Fill>
int32_t ptl_cmd_builder_build(char **buffer, uint32_t *len, uint32_t size, Fill fill)
{
    if (buffer == nullptr || len == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    *buffer = nullptr;
    *len = 0;
    void *block = nullptr;
    const int32_t rc = mw_malloc(size, &block);
    if (rc != 0)
        return rc;
    Writer w(static_cast<char *>(block), size);
    fill(w);
    // A size constant that disagrees with the fields written ends here with -1, so adding or
    // removing a field means changing its length constant too.
    if (!w.full()) {
        mw_free(block);
        return -1;
    }
    *buffer = static_cast<char *>(block);
    *len = size;
    return 0;
}

void head(Writer &w, uint8_t type)
{
    w.u32(PTL_PROTOCOL_VERSION);
    w.u8(type);
}

}  // namespace

uint64_t ptl_control_check_value(const char *data, uint32_t len)
{
    // Unsigned 64-bit arithmetic wraps, which the hash relies on. Null data or zero length returns
    // this starting value unchanged. The cast to unsigned char below keeps bytes above 127 from
    // being sign-extended into the upper bits.
    uint64_t h = 1469598103934665603ULL;
    for (uint32_t i = 0; data != nullptr && i < len; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ULL;
    }
    return h;
}

int32_t ptl_build_get_peersn_cmd(char **buffer, uint32_t *len, const char *peerid)
{
    return ptl_cmd_builder_build(buffer, len, PTL_GET_PEERSN_CMD_LEN, [&](Writer &w) {
        head(w, PTL_CMD_GET_PEERSN);
        w.peerid(peerid);
    });
}

int32_t ptl_build_get_mysn_cmd(char **buffer, uint32_t *len, const char *own_peerid, const char *previous_sn_id)
{
    // The test is for null, not for empty text: an empty id still selects the long form and sends
    // 16 zero bytes. Sizes are 5 + 20 + 4 = 29, or 49 with a second 20-byte id; the flag and the
    // optional field below must follow the same test.
    const uint32_t size = previous_sn_id != nullptr ? PTL_GET_MYSN_AGAIN_CMD_LEN : PTL_GET_MYSN_CMD_LEN;
    return ptl_cmd_builder_build(buffer, len, size, [&](Writer &w) {
        head(w, PTL_CMD_GET_MYSN);
        w.peerid(own_peerid);
        w.u32(previous_sn_id != nullptr ? 1 : 0);
        if (previous_sn_id != nullptr)
            w.peerid(previous_sn_id);
    });
}

int32_t ptl_build_ping_sn_cmd(char **buffer, uint32_t *len, const char *own_peerid)
{
    return ptl_cmd_builder_build(buffer, len, PTL_PING_SN_CMD_LEN, [&](Writer &w) {
        head(w, PTL_CMD_PING_SN);
        w.peerid(own_peerid);
        w.u32(0);
        w.u16(0);
        w.u32(0);
        w.u32(0);
    });
}

int32_t ptl_build_icallsomeone_cmd(char **buffer, uint32_t *len, const char *own_peerid, const char *target_peerid,
                                   uint16_t local_src_port)
{
    return ptl_cmd_builder_build(buffer, len, PTL_ICALLSOMEONE_CMD_LEN, [&](Writer &w) {
        head(w, PTL_CMD_ICALLSOMEONE);
        w.peerid(own_peerid);
        w.peerid(target_peerid);
        w.u16(local_src_port);
        w.u32(0);
        w.u16(0);
        w.u32(0);
        w.u32(0);
    });
}

int32_t ptl_build_punch_hole_cmd(char **buffer, uint32_t *len, const char *own_peerid, uint16_t first_port,
                                 uint16_t second_port)
{
    return ptl_cmd_builder_build(buffer, len, PTL_PUNCH_HOLE_CMD_LEN, [&](Writer &w) {
        head(w, PTL_CMD_PUNCH_HOLE);
        w.peerid(own_peerid);
        w.u16(first_port);
        w.u16(second_port);
    });
}

int32_t ptl_build_broker2_req_cmd(char **buffer, uint32_t *len, uint32_t seq_num, uint32_t local_ip,
                                  uint16_t local_tcp_port, const char *target_peerid)
{
    return ptl_cmd_builder_build(buffer, len, PTL_BROKER2_REQ_CMD_LEN, [&](Writer &w) {
        head(w, PTL_CMD_BROKER2_REQ);
        w.u32(seq_num);
        w.ip(local_ip);
        w.u16(local_tcp_port);
        w.peerid(target_peerid);
    });
}

int32_t ptl_build_udp_broker_req_cmd(char **buffer, uint32_t *len, uint32_t seq_num, uint32_t local_ip,
                                     uint16_t local_udp_port, const char *target_peerid, const char *own_peerid)
{
    return ptl_cmd_builder_build(buffer, len, PTL_UDP_BROKER_REQ_CMD_LEN, [&](Writer &w) {
        head(w, PTL_CMD_UDP_BROKER_REQ);
        w.u32(seq_num);
        w.ip(local_ip);
        w.u16(local_udp_port);
        w.peerid(target_peerid);
        w.peerid(own_peerid);
    });
}

int32_t ptl_build_transfer_layer_control_cmd(char **buffer, uint32_t *len, uint32_t seq_num)
{
    const int32_t rc = ptl_cmd_builder_build(buffer, len, PTL_TRANSFER_LAYER_CONTROL_CMD_LEN, [&](Writer &w) {
        w.u32(PTL_PROTOCOL_VERSION);
        // 21 - 8 = 13: type (1), sequence number (4) and check value (8).
        w.u32(PTL_TRANSFER_LAYER_CONTROL_CMD_LEN - 8);  // counted from the type byte
        w.u8(PTL_CMD_TRANSFER_LAYER_CONTROL);
        w.u32(seq_num);
        // These zeros hold the place of the check value; without them only 13 of 21 bytes would be
        // written and the build would fail.
        w.bytes("\0\0\0\0\0\0\0\0", PTL_CONTROL_CHECK_LEN);  // filled in below
    });
    if (rc != 0)
        return rc;
    // The check value covers the 13 bytes written before it.
    constexpr uint32_t covered = PTL_TRANSFER_LAYER_CONTROL_CMD_LEN - PTL_CONTROL_CHECK_LEN;
    const uint64_t check = ptl_control_check_value(*buffer, covered);
    Writer w(*buffer + covered, PTL_CONTROL_CHECK_LEN);
    // Low half first, so that two little-endian 32-bit writes lay down one little-endian 64-bit
    // value in bytes 13 to 20.
    w.u32(static_cast<uint32_t>(check));
    w.u32(static_cast<uint32_t>(check >> 32));
    return 0;
}

int32_t ptl_build_transfer_layer_control_resp_cmd(char **buffer, uint32_t *len, int32_t result)
{
    return ptl_cmd_builder_build(buffer, len, PTL_TRANSFER_LAYER_CONTROL_RESP_CMD_LEN, [&](Writer &w) {
        w.u32(PTL_PROTOCOL_VERSION);
        // 13 - 8 = 5: the type byte and the 32-bit result.
        w.u32(PTL_TRANSFER_LAYER_CONTROL_RESP_CMD_LEN - 8);
        w.u8(PTL_CMD_TRANSFER_LAYER_CONTROL_RESP);
        w.u32(static_cast<uint32_t>(result));
    });
}
