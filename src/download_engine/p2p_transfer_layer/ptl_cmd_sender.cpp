/*
 * Builds the outgoing transfer-layer commands and starts their sending. Queries to the net server
 * go out by host name, while commands to an SN or a peer go to an address and port given by the
 * caller. The shared state holds the net server's name and port, loaded by ptl_init_cmd_sender,
 * and the address of the registered SN, which the receiving side checks through ptl_is_from_my_sn.
 * The control answer takes another way: it is copied into a device buffer and sent on a
 * connection.
 */
#include "download_engine/p2p_transfer_layer/ptl_cmd_sender.h"

#include <cstdio>
#include <string>

#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_socket.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_builder.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/p2p_transfer_layer/ptl_udp_device.h"

namespace {

// has_my_sn says whether the SN address means anything. A zero address and port alone would
// otherwise match a sender of 0:0.
struct SenderState {
    std::string net_server_addr = PTL_DEFAULT_NET_SERVER_ADDR;
    uint16_t net_server_port = PTL_DEFAULT_NET_SERVER_PORT;
    bool has_my_sn = false;
    uint32_t my_sn_ip = 0;
    uint16_t my_sn_port = 0;
};

SenderState g_sender;

// Fetches the local peer id for the length of one call. The array has one character more than the
// id and starts zeroed, which leaves room for the terminator.
struct OwnPeerid {
    char text[PTL_PEERID_LEN + 1] = {};
    OwnPeerid() { get_peerid(text, static_cast<int32_t>(sizeof(text))); }
};

}  // namespace

int32_t ptl_init_cmd_sender()
{
    // Starting again also forgets the registered SN, so its commands are refused until
    // ptl_set_my_sn_addr is called.
    g_sender = SenderState{};
    char addr[SETTINGS_TEXT_SIZE] = {};
    // The buffer is loaded with the default before the lookup, so the default stands when the
    // lookup leaves it untouched.
    std::snprintf(addr, sizeof(addr), "%s", PTL_DEFAULT_NET_SERVER_ADDR);
    settings_get_str_item("p2p_setting.net_server_addr", addr);
    g_sender.net_server_addr = addr;
    int32_t port = PTL_DEFAULT_NET_SERVER_PORT;
    settings_get_int_item("p2p_setting.net_server_port", &port);
    // Ports outside 1 to 65535 leave the default in place. Without the test, 70000 would be cut to
    // 4464 by the cast.
    if (port > 0 && port <= 65535)
        g_sender.net_server_port = static_cast<uint16_t>(port);
    return 0;
}

int32_t ptl_send_get_peersn_cmd(const char *peerid)
{
    // Tested before anything is built, so this return has no buffer to free.
    if (g_sender.net_server_addr.empty())
        return PTL_ERR_NO_NET_SERVER;
    char *buffer = nullptr;
    uint32_t len = 0;
    const int32_t rc = ptl_build_get_peersn_cmd(&buffer, &len, peerid);
    if (rc != 0)
        return rc;
    return ptl_udp_sendto_by_domain(buffer, len, g_sender.net_server_addr.c_str(), g_sender.net_server_port);
}

int32_t ptl_send_get_mysn_cmd(const char *previous_sn_id)
{
    if (g_sender.net_server_addr.empty())
        return PTL_ERR_NO_NET_SERVER;
    const OwnPeerid own;
    char *buffer = nullptr;
    uint32_t len = 0;
    const int32_t rc = ptl_build_get_mysn_cmd(&buffer, &len, own.text, previous_sn_id);
    if (rc != 0)
        return rc;
    return ptl_udp_sendto_by_domain(buffer, len, g_sender.net_server_addr.c_str(), g_sender.net_server_port);
}

int32_t ptl_send_ping_sn_cmd(uint32_t sn_ip, uint16_t sn_port)
{
    const OwnPeerid own;
    char *buffer = nullptr;
    uint32_t len = 0;
    const int32_t rc = ptl_build_ping_sn_cmd(&buffer, &len, own.text);
    if (rc != 0)
        return rc;
    return ptl_udp_sendto(buffer, len, sn_ip, sn_port);
}

int32_t ptl_send_icallsomeone_cmd(const char *target_peerid, uint16_t local_src_port, uint32_t sn_ip,
                                  uint16_t sn_port)
{
    const OwnPeerid own;
    char *buffer = nullptr;
    uint32_t len = 0;
    const int32_t rc = ptl_build_icallsomeone_cmd(&buffer, &len, own.text, target_peerid, local_src_port);
    if (rc != 0)
        return rc;
    return ptl_udp_sendto(buffer, len, sn_ip, sn_port);
}

int32_t ptl_send_punch_hole_cmd(uint16_t first_port, uint16_t second_port, uint32_t ip, uint16_t port_a,
                                uint16_t port_b, uint16_t port_c)
{
    const OwnPeerid own;
    // Collects the distinct ports in the order A, B, C. Ports 4000, 4000, 5000 give {4000, 5000}
    // and a count of 2; 4000, 5000, 5000 give the same; three equal ports give one datagram.
    uint16_t ports[3] = {port_a, 0, 0};
    int32_t count = 1;
    if (port_b != port_a)
        ports[count++] = port_b;
    if (port_c != port_a && port_c != port_b)
        ports[count++] = port_c;
    for (int32_t i = 0; i < count; ++i) {
        // Each port needs a command of its own, because a send takes over the buffer it is given.
        // An error ends the loop, and datagrams already handed over for earlier ports are not
        // taken back.
        char *buffer = nullptr;
        uint32_t len = 0;
        int32_t rc = ptl_build_punch_hole_cmd(&buffer, &len, own.text, first_port, second_port);
        if (rc == 0)
            rc = ptl_udp_sendto(buffer, len, ip, ports[i]);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int32_t ptl_send_broker2_req_cmd(uint32_t seq_num, const char *target_peerid, uint32_t sn_ip, uint16_t sn_port)
{
    char *buffer = nullptr;
    uint32_t len = 0;
    const int32_t rc =
        ptl_build_broker2_req_cmd(&buffer, &len, seq_num, mw_get_local_ip(), ptl_get_local_tcp_port(), target_peerid);
    if (rc != 0)
        return rc;
    return ptl_udp_sendto(buffer, len, sn_ip, sn_port);
}

int32_t ptl_send_udp_broker_req_cmd(uint32_t seq_num, const char *target_peerid, uint32_t sn_ip, uint16_t sn_port)
{
    const OwnPeerid own;
    char *buffer = nullptr;
    uint32_t len = 0;
    // Unlike the broker2 request, this one names the local UDP port instead of the TCP port and
    // adds the own peer id.
    const int32_t rc = ptl_build_udp_broker_req_cmd(&buffer, &len, seq_num, mw_get_local_ip(),
                                                    ptl_get_local_udp_port(), target_peerid, own.text);
    if (rc != 0)
        return rc;
    return ptl_udp_sendto(buffer, len, sn_ip, sn_port);
}

int32_t ptl_send_transfer_layer_control_resp_cmd(PTL_DEVICE *device, int32_t result)
{
    if (device == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    // The answer goes out as a device command: room in front for a
    // reliable-UDP header when the device is not a TCP one.
    uint32_t size = PTL_TRANSFER_LAYER_CONTROL_RESP_CMD_LEN;
    uint32_t offset = 0;
    char *buffer = nullptr;
    // Size and offset are passed by address and used as they come back: the command is written at
    // offset, and size is the length given to ptl_send.
    int32_t rc = ptl_malloc_cmd_buffer(&buffer, &size, &offset, device);
    if (rc != 0)
        return rc;
    char *cmd = nullptr;
    uint32_t cmd_len = 0;
    rc = ptl_build_transfer_layer_control_resp_cmd(&cmd, &cmd_len, result);
    if (rc != 0) {
        // The device buffer already exists at this point, so a failed build has to release it
        // before returning.
        ptl_free_cmd_buffer(buffer);
        return rc;
    }
    // The builder allocates its own buffer, so the command is copied behind the reserved room. The
    // built copy is never sent and is freed right after.
    for (uint32_t i = 0; i < cmd_len; ++i)
        buffer[offset + i] = cmd[i];
    mw_free(cmd);
    // After a successful send the buffer no longer belongs to this function. Only a failed one
    // leaves it here to be freed.
    rc = ptl_send(device, buffer, size);
    if (rc != 0)
        ptl_free_cmd_buffer(buffer);
    return rc;
}

void ptl_set_my_sn_addr(uint32_t ip, uint16_t port)
{
    g_sender.has_my_sn = true;
    g_sender.my_sn_ip = ip;
    g_sender.my_sn_port = port;
}

void ptl_clear_my_sn_addr()
{
    g_sender.has_my_sn = false;
    g_sender.my_sn_ip = 0;
    g_sender.my_sn_port = 0;
}

int32_t ptl_is_from_my_sn(uint32_t ip, uint16_t port)
{
    // Both address and port must match, so another port on the SN's host is not accepted.
    return g_sender.has_my_sn && g_sender.my_sn_ip == ip && g_sender.my_sn_port == port ? 1 : 0;
}
