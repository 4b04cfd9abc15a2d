/*
 * Routes one received datagram to the code that serves its type. ptl_handle_recv_cmd reads version
 * and type, finds the type's entry in a 256-entry table, checks the sender against the entry's
 * rule and then calls the handler. Handlers either have the command read into a record and pass
 * that to the transfer layer, or give the raw buffer to the reliable-UDP layer. The table is the
 * one piece of shared state; it is built at start-up and can be changed entry by entry or rebuilt.
 */
#include "download_engine/p2p_transfer_layer/ptl_cmd_handler.h"

#include <array>

#include "common/common/byte_cursor.h"
#include "common/interface/os_socket.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_define.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_extractor.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_sender.h"
#include "download_engine/p2p_transfer_layer/ptl_nat.h"
#include "download_engine/p2p_transfer_layer/ptl_udp_device.h"
#include "download_engine/p2p_transfer_layer/udt_device.h"

namespace {

// Each reader-backed handler reads its command and passes it on; a
// malformed command is dropped with the reader's result.
template <typename Cmd, typename Extract, typename Pass>
int32_t read_and_pass(const char *buffer, uint32_t len, Extract extract, Pass pass)
{
    // The record lives in this stack frame, and the handlers below pass on its address. That
    // pointer is good only until pass returns, so a receiver that needs the data later has to copy
    // it.
    Cmd cmd{};
    const int32_t rc = extract(buffer, len, &cmd);
    if (rc != 0)
        return rc;
    return pass(cmd);
}

int32_t handle_someonecallyou(char *buffer, uint32_t len, uint32_t, uint16_t, bool *)
{
    return read_and_pass<SOMEONECALLYOU_CMD>(buffer, len, ptl_extract_someonecallyou_cmd,
                                             [](const SOMEONECALLYOU_CMD &c) { return ptl_handle_someonecallyou(&c); });
}

int32_t handle_punch_hole(char *buffer, uint32_t len, uint32_t ip, uint16_t port, bool *)
{
    // The record holds a peer id and two ports but no address, so the datagram's source address
    // and port are passed along with it.
    return read_and_pass<PUNCH_HOLE_CMD>(buffer, len, ptl_extract_punch_hole_cmd, [&](const PUNCH_HOLE_CMD &c) {
        return ptl_handle_punch_hole(&c, ip, port);
    });
}

// A syn first ends a hole punch in progress (only behind address
// translation, where punching happens), then goes to the reliable-UDP layer.
int32_t handle_syn(char *buffer, uint32_t len, uint32_t ip, uint16_t port, bool *)
{
    // The syn is read here only for the hole punch. If that read fails, the raw buffer still goes
    // on to the reliable-UDP layer, and that layer's answer is the result in both cases.
    if (mw_is_in_nat(mw_get_local_ip()) != 0) {
        UDT_SYN_CMD syn{};
        if (udt_extract_syn_cmd(buffer, len, &syn) == 0)
            ptl_punch_hole_handle_syn(&syn, ip, port);
    }
    return udt_handle_syn_cmd(buffer, len, ip, port);
}

int32_t handle_reset(char *buffer, uint32_t len, uint32_t ip, uint16_t port, bool *)
{
    return udt_handle_reset_cmd(buffer, len, ip, port);
}

int32_t handle_keepalive(char *buffer, uint32_t len, uint32_t ip, uint16_t port, bool *)
{
    return udt_handle_nat_keepalive_cmd(buffer, len, ip, port);
}

int32_t handle_ack(char *buffer, uint32_t len, uint32_t ip, uint16_t port, bool *)
{
    return udt_handle_ack_cmd(buffer, len, ip, port);
}

// The one handler that passes kept on. The others in the table ignore that argument, so the flag
// stays false and the caller frees the buffer.
int32_t ptl_cmd_handler_handle_data(char *buffer, uint32_t len, uint32_t ip, uint16_t port, bool *kept)
{
    return udt_handle_data_cmd(buffer, len, ip, port, kept);
}

// Returns 0, which keeps these types apart from those without a handler, which give an error.
int32_t handle_ignored(char *, uint32_t, uint32_t, uint16_t, bool *) { return 0; }

int32_t handle_sn2nn_logout(char *buffer, uint32_t len, uint32_t, uint16_t, bool *)
{
    return read_and_pass<SN2NN_LOGOUT_CMD>(buffer, len, ptl_extract_sn2nn_logout_cmd,
                                           [](const SN2NN_LOGOUT_CMD &c) { return ptl_handle_sn2nn_logout(&c); });
}

int32_t handle_broker2(char *buffer, uint32_t len, uint32_t, uint16_t, bool *)
{
    return read_and_pass<BROKER2_CMD>(buffer, len, ptl_extract_broker2_cmd,
                                      [](const BROKER2_CMD &c) { return ptl_handle_broker2(&c); });
}

int32_t handle_udp_broker(char *buffer, uint32_t len, uint32_t, uint16_t, bool *)
{
    return read_and_pass<UDP_BROKER_CMD>(buffer, len, ptl_extract_udp_broker_cmd,
                                         [](const UDP_BROKER_CMD &c) { return ptl_handle_udp_broker(&c); });
}

int32_t handle_icallsomeone_resp(char *buffer, uint32_t len, uint32_t ip, uint16_t port, bool *)
{
    return read_and_pass<ICALLSOMEONE_RESP_CMD>(
        buffer, len, ptl_extract_icallsomeone_resp_cmd,
        [&](const ICALLSOMEONE_RESP_CMD &c) { return ptl_handle_icallsomeone_resp(&c, ip, port); });
}

int32_t handle_ping_sn_resp(char *buffer, uint32_t len, uint32_t, uint16_t, bool *)
{
    return read_and_pass<PING_SN_RESP_CMD>(buffer, len, ptl_extract_ping_sn_resp_cmd,
                                           [](const PING_SN_RESP_CMD &c) { return ptl_handle_ping_sn_resp(&c); });
}

int32_t handle_get_mysn_resp(char *buffer, uint32_t len, uint32_t, uint16_t, bool *)
{
    return read_and_pass<GET_MYSN_RESP_CMD>(buffer, len, ptl_extract_get_mysn_resp_cmd,
                                            [](const GET_MYSN_RESP_CMD &c) { return ptl_handle_get_mysn_resp(&c); });
}

int32_t handle_get_peersn_resp(char *buffer, uint32_t len, uint32_t, uint16_t, bool *)
{
    return read_and_pass<GET_PEERSN_RESP_CMD>(
        buffer, len, ptl_extract_get_peersn_resp_cmd,
        [](const GET_PEERSN_RESP_CMD &c) { return ptl_handle_get_peersn_resp(&c); });
}

// A default entry has no handler, which marks the type as not served. Types absent from
// default_table stay that way.
struct Entry {
    PTL_RECV_CMD_HANDLER handler = nullptr;
    int32_t from = PTL_FROM_ANYONE;
};

std::array<Entry, 256> default_table()
{
    // With 256 entries each value of the 8-bit type is a valid index, so the lookups need no range
    // check.
    std::array<Entry, 256> t{};
    t[PTL_CMD_SOMEONECALLYOU] = {handle_someonecallyou, PTL_FROM_MY_SN};
    t[PTL_CMD_PUNCH_HOLE] = {handle_punch_hole, PTL_FROM_ANYONE};
    t[PTL_CMD_UDT_SYN] = {handle_syn, PTL_FROM_ANYONE};
    t[PTL_CMD_UDT_RESET] = {handle_reset, PTL_FROM_ANYONE};
    t[PTL_CMD_UDT_KEEPALIVE] = {handle_keepalive, PTL_FROM_ANYONE};
    t[PTL_CMD_IGNORED_9] = {handle_ignored, PTL_FROM_ANYONE};
    t[PTL_CMD_SN2NN_LOGOUT] = {handle_sn2nn_logout, PTL_FROM_MY_SN};
    t[PTL_CMD_UDT_ACK] = {handle_ack, PTL_FROM_ANYONE};
    t[PTL_CMD_UDT_DATA] = {ptl_cmd_handler_handle_data, PTL_FROM_ANYONE};
    t[PTL_CMD_IGNORED_111] = {handle_ignored, PTL_FROM_ANYONE};
    t[PTL_CMD_BROKER2] = {handle_broker2, PTL_FROM_MY_SN};
    t[PTL_CMD_UDP_BROKER] = {handle_udp_broker, PTL_FROM_MY_SN};
    // The answer to I call someone comes from the target peer's SN, which
    // only the hole punch waiting for it knows; it checks the sender.
    t[PTL_CMD_ICALLSOMEONE_RESP] = {handle_icallsomeone_resp, PTL_FROM_ANYONE};
    t[PTL_CMD_PING_SN_RESP] = {handle_ping_sn_resp, PTL_FROM_MY_SN};
    t[PTL_CMD_GET_MYSN_RESP] = {handle_get_mysn_resp, PTL_FROM_NET_SERVER};
    t[PTL_CMD_GET_PEERSN_RESP] = {handle_get_peersn_resp, PTL_FROM_NET_SERVER};
    return t;
}

// Engine thread only.
std::array<Entry, 256> g_table = default_table();

bool sender_allowed(int32_t from, uint32_t ip, uint16_t port)
{
    // Rules without a case of their own fall to the default and accept any sender. A new server
    // rule therefore needs its case here as well as its constant.
    switch (from) {
    case PTL_FROM_NET_SERVER:
        return ptl_is_from_net_server(ip, port) != 0;
    case PTL_FROM_MY_SN:
        return ptl_is_from_my_sn(ip, port) != 0;
    default:
        return true;
    }
}

}  // namespace

int32_t ptl_handle_recv_cmd(char *buffer, uint32_t len, uint32_t ip, uint16_t port, bool *kept)
{
    // Stands in when the caller passes no flag, so handlers can write through the pointer without
    // testing it. Clearing it before the first return makes a dropped datagram one that the caller
    // frees.
    bool kept_here = false;
    bool *keep = kept != nullptr ? kept : &kept_here;
    *keep = false;
    // At least 5 bytes must be there: 4 for the version and 1 for the type, which is what the two
    // reads below consume.
    if (buffer == nullptr || len <= 4)
        return -1;
    char *pos = buffer;
    // Limiting the count to the head before the cast keeps it positive, even for a len that would
    // not fit in an int32_t.
    int32_t remaining = static_cast<int32_t>(len > PTL_UDP_HEAD_LEN ? PTL_UDP_HEAD_LEN : len);
    uint32_t version = 0;
    uint8_t type = 0;
    // The reads move pos, not buffer. Handlers need the start of the datagram, because the readers
    // behind them take the head again.
    mw_get_int32_from_lt(&pos, &remaining, &version);
    mw_get_int8(&pos, &remaining, &type);
    // The order of the tests decides the error: an old version is reported before an unknown type,
    // and an unknown type before a wrong sender. No field beyond the head has been read by then.
    if (version < PTL_MIN_RECV_VERSION)
        return PTL_ERR_VERSION_TOO_OLD;
    const Entry &entry = g_table[type];
    if (entry.handler == nullptr)
        return PTL_ERR_UNKNOWN_CMD_TYPE;
    if (!sender_allowed(entry.from, ip, port))
        return PTL_ERR_UNEXPECTED_SENDER;
    return entry.handler(buffer, len, ip, port, keep);
}

// A type that is not served also answers PTL_FROM_ANYONE, the default of its entry, so this value
// does not tell whether a handler exists.
int32_t ptl_recv_cmd_sender_rule(uint8_t type) { return g_table[type].from; }

// Changes the handler only. The sender rule stays, so a replacement for a server command still
// sees datagrams from that server alone. Setting null makes the type unknown to the dispatcher.
PTL_RECV_CMD_HANDLER ptl_set_recv_cmd_handler(uint8_t type, PTL_RECV_CMD_HANDLER handler)
{
    const PTL_RECV_CMD_HANDLER old = g_table[type].handler;
    g_table[type].handler = handler;
    return old;
}

void ptl_reset_recv_cmd_handlers() { g_table = default_table(); }
