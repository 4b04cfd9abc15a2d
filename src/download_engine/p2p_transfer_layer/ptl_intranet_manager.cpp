/*
 * Keeps this host registered with an SN. The net server is asked for one, the first usable answer
 * is stored and pinged on a repeating timer, and too many unanswered pings or a logout start the
 * registration over. Every path shares `g_intranet`, which is emptied before each new question.
 */
#include "download_engine/p2p_transfer_layer/ptl_intranet_manager.h"

#include <cstring>

#include "common/asyn_frame/asyn_frame.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_sender.h"

namespace {

struct IntranetState {
    bool registered = false;
    char sn_id[PTL_SN_ID_LEN + 1] = {};
    uint32_t sn_ip = 0;
    uint16_t sn_port = 0;
    uint32_t ping_miss = 0;
    int32_t ping_timer = -1;
};

IntranetState g_intranet;

void stop_ping_timer()
{
    if (g_intranet.ping_timer >= 0)
        cancel_timer(g_intranet.ping_timer);
    g_intranet.ping_timer = -1;
}

void clear_state()
{
    // The timer goes first, because the reset below overwrites its id and it could no longer be
    // cancelled.
    stop_ping_timer();
    g_intranet = IntranetState{};
    ptl_clear_my_sn_addr();
}

// Registers again, naming the SN the device was registered with.
int32_t register_again()
{
    char previous[PTL_SN_ID_LEN + 1] = {};
    // Copied out because `clear_state` wipes the id before it is sent.
    std::memcpy(previous, g_intranet.sn_id, sizeof(previous));
    const bool had_sn = g_intranet.registered;
    clear_state();
    return ptl_send_get_mysn_cmd(had_sn ? previous : nullptr);
}

int32_t ping_timer_handler(const MSG_INFO *, int32_t result, int16_t, uint32_t, int32_t)
{
    if (result == -2 || !g_intranet.registered)
        return 0;
    // Each ping counts as missed until its answer resets the count. With a limit of N, N pings in
    // a row go unanswered before the next tick registers again.
    ++g_intranet.ping_miss;
    if (g_intranet.ping_miss > PTL_SN_MAX_PING_MISS)
        return register_again();
    return ptl_send_ping_sn_cmd(g_intranet.sn_ip, g_intranet.sn_port);
}

}  // namespace

int32_t ptl_start_intranet_manager()
{
    clear_state();
    const int32_t rc = ptl_send_get_mysn_cmd(nullptr);
    // Without a net server there is nothing to register with.
    return rc == PTL_ERR_NO_NET_SERVER ? 0 : rc;
}

int32_t ptl_stop_intranet_manager()
{
    clear_state();
    return 0;
}

int32_t ptl_handle_get_mysn_resp(const GET_MYSN_RESP_CMD *cmd)
{
    if (cmd == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    // A repeated answer is ignored, so a second timer never replaces the id of the first.
    if (cmd->result != 1 || cmd->sn_present == 0 || g_intranet.registered)
        return 0;
    g_intranet.registered = true;
    std::memcpy(g_intranet.sn_id, cmd->sn_id, sizeof(g_intranet.sn_id));
    g_intranet.sn_id[PTL_SN_ID_LEN] = '\0';
    g_intranet.sn_ip = cmd->sn_ip;
    g_intranet.sn_port = cmd->sn_port;
    // From now on the SN's commands are believed.
    ptl_set_my_sn_addr(cmd->sn_ip, cmd->sn_port);
    ptl_send_ping_sn_cmd(cmd->sn_ip, cmd->sn_port);
    // Accounts for the ping just sent.
    g_intranet.ping_miss = 1;
    return start_timer(ping_timer_handler, MSG_NOTICE_FOREVER, PTL_SN_PING_PERIOD_MS, 0, nullptr,
                       &g_intranet.ping_timer);
}

int32_t ptl_handle_ping_sn_resp(const PING_SN_RESP_CMD *cmd)
{
    if (cmd == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    // A late answer from an earlier SN does not reset the count.
    if (g_intranet.registered && std::memcmp(cmd->sn_id, g_intranet.sn_id, PTL_SN_ID_LEN) == 0)
        g_intranet.ping_miss = 0;
    return 0;
}

int32_t ptl_handle_sn2nn_logout(const SN2NN_LOGOUT_CMD *cmd)
{
    if (cmd == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    return register_again();
}

int32_t ptl_intranet_is_registered(char *sn_id)
{
    // The buffer needs room for `PTL_SN_ID_LEN` + 1 bytes; it receives an empty string while
    // unregistered.
    if (sn_id != nullptr)
        std::memcpy(sn_id, g_intranet.sn_id, PTL_SN_ID_LEN + 1);
    return g_intranet.registered ? 1 : 0;
}

uint32_t ptl_intranet_ping_miss_count() { return g_intranet.ping_miss; }
