/*
 * Turns received datagrams and TCP commands into fixed records, one function per command. Each
 * function resets its output, walks the buffer front to back with a Reader, and lets done() turn
 * the Reader's state into the result, so the order of the read statements is the wire layout
 * itself. Optional parts are chosen by the bytes left, by a flag already read or by the version in
 * the head. Bytes after the last known field are not looked at, so a longer command still reads.
 * After a failure the record may be partly filled and must not be used.
 */
#include "download_engine/p2p_transfer_layer/ptl_cmd_extractor.h"

#include "download_engine/p2p_transfer_layer/ptl_cmd_codec.h"

namespace {

using ptl_codec::Reader;

// Reads the 5-byte head of the UDP commands: a 32-bit version, then an 8-bit type. The two control
// commands at the end do not use it, because theirs has a length between the two.
void ptl_cmd_extractor_read_head(Reader &r, PTL_CMD_HEAD *head)
{
    head->version = r.u32();
    head->type = r.u8();
}

// The field reads are not tested one by one. This single test at the end is enough only because a
// failed read leaves ok() false through the reads that follow it.
int32_t done(const Reader &r) { return r.ok() ? 0 : -1; }

}  // namespace

int32_t ptl_extract_someonecallyou_cmd(const char *buffer, uint32_t len, SOMEONECALLYOU_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = SOMEONECALLYOU_CMD{};
    Reader r(buffer, len);
    ptl_cmd_extractor_read_head(r, &cmd->head);
    r.peerid(cmd->caller_peerid);
    cmd->caller_ip = r.ip();
    cmd->caller_port_a = r.u16();
    cmd->caller_udt_src_port = r.u16();
    cmd->unknown_value = r.u32();
    cmd->caller_port_b = r.u16();
    cmd->caller_port_c = r.u16();
    // An optional tail: a 16-bit value when bytes remain, then an 8-bit one.
    if (r.ok() && r.remaining() > 0) {
        // By bytes left after port C: 0 leaves both flags 0 and succeeds; 1 fails the 16-bit read
        // and gives -1; 2 sets tail16 only; 3 or more set both values.
        cmd->tail16 = r.u16();
        cmd->has_tail16 = r.ok() ? 1 : 0;
        if (r.ok() && r.remaining() > 0) {
            // At least one byte is known to remain here, so this read cannot run short and the
            // flag needs no further test.
            cmd->tail8 = r.u8();
            cmd->has_tail8 = 1;
        }
    }
    return done(r);
}

int32_t ptl_extract_punch_hole_cmd(const char *buffer, uint32_t len, PUNCH_HOLE_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = PUNCH_HOLE_CMD{};
    Reader r(buffer, len);
    ptl_cmd_extractor_read_head(r, &cmd->head);
    r.peerid(cmd->peerid);
    cmd->first_port = r.u16();
    cmd->second_port = r.u16();
    return done(r);
}

int32_t ptl_extract_sn2nn_logout_cmd(const char *buffer, uint32_t len, SN2NN_LOGOUT_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = SN2NN_LOGOUT_CMD{};
    Reader r(buffer, len);
    ptl_cmd_extractor_read_head(r, &cmd->head);
    r.peerid(cmd->id);
    return done(r);
}

int32_t ptl_extract_broker2_cmd(const char *buffer, uint32_t len, BROKER2_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = BROKER2_CMD{};
    Reader r(buffer, len);
    ptl_cmd_extractor_read_head(r, &cmd->head);
    cmd->seq_num = r.u32();
    cmd->peer_ip = r.ip();
    cmd->peer_tcp_port = r.u16();
    return done(r);
}

int32_t ptl_extract_udp_broker_cmd(const char *buffer, uint32_t len, UDP_BROKER_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = UDP_BROKER_CMD{};
    Reader r(buffer, len);
    ptl_cmd_extractor_read_head(r, &cmd->head);
    cmd->seq_num = r.u32();
    cmd->peer_ip = r.ip();
    cmd->peer_udp_port = r.u16();
    r.peerid(cmd->peerid);
    return done(r);
}

int32_t ptl_extract_icallsomeone_resp_cmd(const char *buffer, uint32_t len, ICALLSOMEONE_RESP_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = ICALLSOMEONE_RESP_CMD{};
    Reader r(buffer, len);
    ptl_cmd_extractor_read_head(r, &cmd->head);
    r.peerid(cmd->id);
    r.peerid(cmd->peerid);
    cmd->found = r.u8();
    // A found of 0 ends the command: the address and port fields keep their zeros and the result
    // is still 0, so callers must look at found before using them. Testing ok() first keeps a cut
    // command from being taken further.
    if (r.ok() && cmd->found != 0) {
        cmd->peer_ip = r.ip();
        cmd->peer_port_a = r.u16();
        cmd->local_src_port = r.u16();
        cmd->unknown_value = r.u32();
        cmd->peer_port_b = r.u16();
        // Version 58 ends after port B and leaves peer_port_c at 0. From 59 on port C is required,
        // and a command without it gives -1.
        if (cmd->head.version >= 59)
            cmd->peer_port_c = r.u16();
    }
    return done(r);
}

int32_t ptl_extract_ping_sn_resp_cmd(const char *buffer, uint32_t len, PING_SN_RESP_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = PING_SN_RESP_CMD{};
    Reader r(buffer, len);
    ptl_cmd_extractor_read_head(r, &cmd->head);
    r.peerid(cmd->sn_id);
    return done(r);
}

int32_t ptl_extract_get_mysn_resp_cmd(const char *buffer, uint32_t len, GET_MYSN_RESP_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = GET_MYSN_RESP_CMD{};
    Reader r(buffer, len);
    ptl_cmd_extractor_read_head(r, &cmd->head);
    cmd->result = r.u8();
    cmd->unknown_value = r.u16();
    cmd->sn_present = r.u32();
    // The SN's id, address and port are on the wire only when sn_present is not 0. Reading them
    // regardless would refuse a valid answer that names no SN.
    if (r.ok() && cmd->sn_present != 0) {
        r.peerid(cmd->sn_id);
        cmd->sn_ip = r.ip();
        cmd->sn_port = r.u16();
    }
    return done(r);
}

int32_t ptl_extract_get_peersn_resp_cmd(const char *buffer, uint32_t len, GET_PEERSN_RESP_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = GET_PEERSN_RESP_CMD{};
    Reader r(buffer, len);
    ptl_cmd_extractor_read_head(r, &cmd->head);
    cmd->result = r.u8();
    cmd->unknown_value = r.u32();
    r.peerid(cmd->id);
    cmd->sn_ip = r.ip();
    cmd->sn_port = r.u16();
    // The common part is judged before the version tail, so that a cut in it gives -1 and only a
    // failure in the tail gives the special code.
    if (!r.ok())
        return -1;
    // Later versions add the queried peer id (51) and one more value (52);
    // a command of such a version cut inside that tail is refused with its
    // own code.
    if (cmd->head.version >= 51) {
        // Version 50 skips this block, 51 reads the peer id, and 52 reads the peer id and
        // tail_value. A peer id that fails to read here also ends in the short-tail code, not in
        // -1.
        r.peerid(cmd->peerid);
        if (cmd->head.version >= 52)
            cmd->tail_value = r.u32();
        if (!r.ok())
            return PTL_ERR_GET_PEERSN_SHORT_TAIL;
    }
    return 0;
}

int32_t ptl_extract_transfer_layer_control_cmd(const char *buffer, uint32_t len, TRANSFER_LAYER_CONTROL_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = TRANSFER_LAYER_CONTROL_CMD{};
    Reader r(buffer, len);
    // The 9-byte TCP head is 4 bytes of version, 4 of length and 1 of type. The length is stored
    // as received and not compared with len.
    cmd->version = r.u32();
    cmd->length = r.u32();
    cmd->type = r.u8();
    cmd->seq_num = r.u32();
    r.bytes(cmd->check, PTL_CONTROL_CHECK_LEN);
    return done(r);
}

int32_t ptl_extract_transfer_layer_control_resp_cmd(const char *buffer, uint32_t len,
                                                    TRANSFER_LAYER_CONTROL_RESP_CMD *cmd)
{
    if (cmd == nullptr)
        return -1;
    *cmd = TRANSFER_LAYER_CONTROL_RESP_CMD{};
    Reader r(buffer, len);
    cmd->version = r.u32();
    cmd->length = r.u32();
    cmd->type = r.u8();
    // The result travels as 32 unsigned bits and is turned back to signed here, so 0xFFFFFFFF
    // arrives as -1.
    cmd->result = static_cast<int32_t>(r.u32());
    return done(r);
}
