#include "download_engine/p2p_transfer_layer/ptl_punch_hole.h"

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_sender.h"
#include "download_engine/p2p_transfer_layer/ptl_get_peersn.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/p2p_transfer_layer/udt_device.h"

namespace {

// The reliable-UDP connection key: local port, remote port, remote peer hash.
using ConnKey = std::tuple<uint16_t, uint16_t, uint32_t>;

std::string ptl_punch_hole_id_of(const char *peerid)
{
    // The result has the full id length, padded with zeros when the id is shorter, so comparing
    // two results compares whole ids. An id field without a closing zero is not read past that
    // length.
    std::string id(PTL_PEERID_LEN, '\0');
    for (uint32_t i = 0; i < PTL_PEERID_LEN && peerid[i] != '\0'; ++i)
        id[i] = peerid[i];
    return id;
}

void *ptl_punch_hole_token(uint64_t serial) { return reinterpret_cast<void *>(static_cast<uintptr_t>(serial)); }
uint64_t serial_of(const MSG_INFO *info) { return reinterpret_cast<uintptr_t>(info->user_data); }

struct ActivePunch {
    uint64_t serial = 0;
    UDT_DEVICE *udt = nullptr;
    std::string target;
    uint32_t sn_ip = 0;
    uint16_t sn_port = 0;
    uint32_t retry = 0;
    int32_t timer = -1;
    uint32_t peer_ip = 0;
    uint16_t port_a = 0;
    uint16_t port_b = 0;
    uint16_t port_c = 0;
    bool icall_sent = false;  // I call someone went out: answers may end it
    bool sending_syn = false;
};

struct PassivePunch {
    uint64_t serial = 0;
    uint32_t caller_ip = 0;
    uint16_t port_a = 0;
    uint16_t port_b = 0;
    uint16_t port_c = 0;
    uint16_t caller_src_port = 0;
    uint32_t retry = 0;
    int32_t timer = -1;
};

struct PunchState {
    uint64_t next_serial = 1;
    std::map<ConnKey, ActivePunch> active;
    std::map<ConnKey, PassivePunch> passive;
};

PunchState g_punch;

// Searches by serial because a key can be taken again by a later punch, which a late event of the
// earlier one must not touch.
template <typename Map>
typename Map::iterator find_serial(Map &map, uint64_t serial)
{
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it->second.serial == serial)
            return it;
    return map.end();
}

void ptl_punch_hole_stop_timer(int32_t *timer)
{
    if (*timer >= 0)
        cancel_timer(*timer);
    *timer = -1;
}

// The device of a record, while it is still the one managed under the key.
UDT_DEVICE *live_device(const ConnKey &key, const ActivePunch &record)
{
    UDT_DEVICE *found = udt_find_device(std::get<0>(key), std::get<1>(key), std::get<2>(key));
    // The stored pointer is compared and not followed, so it may point to a device that is already
    // gone.
    return found == record.udt ? found : nullptr;
}

// Ends an active record; with a device still there and a failure, its owner
// gets connect done with it.
void ptl_punch_hole_end_active(std::map<ConnKey, ActivePunch>::iterator it, int32_t result, bool report)
{
    // The device is looked up before the erase, which ends the life of both key and record. The
    // owner is told last, as its callback may start or end punches; callers must not use the
    // iterator afterwards.
    UDT_DEVICE *udt = live_device(it->first, it->second);
    ptl_punch_hole_stop_timer(&it->second.timer);
    g_punch.active.erase(it);
    if (report && udt != nullptr)
        ptl_device_notify_connect(static_cast<PTL_DEVICE *>(udt_device_owner(udt)), result);
}

void send_syns(const ConnKey &key, const ActivePunch &record)
{
    const uint32_t seq = udt_device_send_seq(record.udt);
    const uint16_t ports[3] = {record.port_a, record.port_b, record.port_c};
    for (int i = 0; i < 3; ++i) {
        // Unset and repeated ports are skipped: 5000, 5000, 6000 gives two syns, and 5000, 0, 0
        // gives one.
        if (ports[i] == 0 || (i >= 1 && ports[i] == ports[0]) || (i == 2 && ports[2] == ports[1]))
            continue;
        udt_send_syn_cmd(UDT_SYN_FLAG_CONNECT, seq, 0, UDT_INITIAL_RECV_WINDOW, std::get<0>(key), std::get<1>(key),
                         record.peer_ip, ports[i]);
    }
}

int32_t ptl_punch_hole_active_timer_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    if (result == -2)
        return 0;
    auto it = find_serial(g_punch.active, serial_of(info));
    if (it == g_punch.active.end())
        return 0;
    if (live_device(it->first, it->second) == nullptr) {
        ptl_punch_hole_end_active(it, 0, false);  // the connection was closed meanwhile
        return 0;
    }
    ActivePunch &record = it->second;
    // The first question went out before the timer started, so a limit of 3 would mean that send,
    // resends at expiries 1 and 2, and failure at expiry 3.
    ++record.retry;
    if (!record.sending_syn) {
        if (record.retry >= PTL_ICALLSOMEONE_MAX_SENDS) {
            ptl_punch_hole_end_active(it, -1, true);
            return 0;
        }
        // The result is not needed: a resend that could not go out is followed by another at the
        // next expiry, or by the failure at the limit.
        ptl_send_icallsomeone_cmd(record.target.c_str(), std::get<0>(it->first), record.sn_ip, record.sn_port);
        return 0;
    }
    if (record.retry >= PTL_PUNCH_SYN_MAX_EXPIRY) {
        ptl_punch_hole_end_active(it, -1, true);
        return 0;
    }
    send_syns(it->first, record);
    return 0;
}

void ptl_punch_hole_peersn_done(int32_t result, uint32_t sn_ip, uint16_t sn_port, void *user_data)
{
    auto it = find_serial(g_punch.active, reinterpret_cast<uintptr_t>(user_data));
    if (it == g_punch.active.end())
        return;
    // A device closed during the lookup leaves nobody to report to, so the record goes quietly,
    // before the result is even considered.
    if (live_device(it->first, it->second) == nullptr) {
        ptl_punch_hole_end_active(it, 0, false);
        return;
    }
    if (result != 0) {
        ptl_punch_hole_end_active(it, result, true);
        return;
    }
    ActivePunch &record = it->second;
    record.sn_ip = sn_ip;
    record.sn_port = sn_port;
    // A first I call someone that cannot go out fails the connection at once.
    if (ptl_send_icallsomeone_cmd(record.target.c_str(), std::get<0>(it->first), sn_ip, sn_port) != 0 ||
        start_timer(ptl_punch_hole_active_timer_handler, MSG_NOTICE_FOREVER, PTL_ICALLSOMEONE_TIMEOUT_MS, 0, ptl_punch_hole_token(record.serial),
                    &record.timer) != 0) {
        ptl_punch_hole_end_active(it, -1, true);
        return;
    }
    // Until this is set, ptl_handle_icallsomeone_resp does not accept an answer for the record, as
    // sn_ip and sn_port may not be filled in.
    record.icall_sent = true;
}

// The hole is open: the device connects to where the packet came from.
void hole_open(std::map<ConnKey, ActivePunch>::iterator it, uint32_t ip, uint16_t port)
{
    UDT_DEVICE *udt = live_device(it->first, it->second);
    // The record and its timer go first, without a report, so no further syns are sent once the
    // device starts to connect.
    ptl_punch_hole_end_active(it, 0, false);
    if (udt != nullptr)
        udt_device_notify_punch_hole_success(udt, ip, port);
}

int32_t passive_timer_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    if (result == -2)
        return 0;
    auto it = find_serial(g_punch.passive, serial_of(info));
    if (it == g_punch.passive.end())
        return 0;
    PassivePunch &record = it->second;
    ++record.retry;
    // No device is tied to a passive punch, so running out of rounds has nobody to tell; the
    // connection is set up elsewhere if the syn arrives.
    if (record.retry >= PTL_PASSIVE_PUNCH_MAX_ROUNDS) {
        ptl_punch_hole_stop_timer(&record.timer);
        g_punch.passive.erase(it);
        return 0;
    }
    ptl_send_punch_hole_cmd(0, record.caller_src_port, record.caller_ip, record.port_a, record.port_b,
                            record.port_c);
    return 0;
}

}  // namespace

int32_t init_ptl_punch_hole_modular()
{
    // Cancels no timers, so a restart expects uninit to have run. The serial counter is not reset,
    // which keeps events from before the restart from matching new records.
    g_punch.active.clear();
    g_punch.passive.clear();
    return 0;
}

int32_t uninit_ptl_punch_hole_modular()
{
    for (auto &[key, record] : g_punch.passive)
        ptl_punch_hole_stop_timer(&record.timer);
    for (auto &[key, record] : g_punch.active)
        ptl_punch_hole_stop_timer(&record.timer);
    // The owners of active punches are not told. A lookup still running will find no record with
    // its serial and do nothing.
    g_punch.passive.clear();
    g_punch.active.clear();
    return 0;
}

int32_t ptl_active_punch_hole(UDT_DEVICE *udt_device, uint16_t local_port, const char *peerid)
{
    if (udt_device == nullptr || peerid == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    const std::string target = ptl_punch_hole_id_of(peerid);
    // The remote port is 0 because the called peer sends its punch hole command with 0 as its own
    // port; both that command and the SN's answer are matched against this key.
    const ConnKey key{local_port, 0, udt_hash_peerid(target.c_str())};
    if (g_punch.active.count(key) != 0)
        return UDT_ERR_DEVICE_EXISTS;
    ActivePunch record;
    record.serial = g_punch.next_serial++;
    record.udt = udt_device;
    record.target = target;
    // Stored before the lookup starts, so that its completion can find the record by serial.
    auto it = g_punch.active.emplace(key, record).first;
    const int32_t rc = ptl_get_peersn(target.c_str(), ptl_punch_hole_peersn_done, ptl_punch_hole_token(record.serial));
    if (rc != 0)
        g_punch.active.erase(it);
    return rc;
}

int32_t ptl_handle_icallsomeone_resp(const ICALLSOMEONE_RESP_CMD *cmd, uint32_t ip, uint16_t port)
{
    if (cmd == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    const std::string peer = ptl_punch_hole_id_of(cmd->peerid);
    if (cmd->found == 0) {
        // Every waiting punch for exactly this peer fails; a target that
        // shares only a prefix of the id is another peer.
        std::vector<uint64_t> failed;
        // Serials are collected first because ending a record erases it and calls its owner, who
        // may change the map. Each one is then looked up again in case it has gone by that time.
        for (const auto &[key, record] : g_punch.active)
            if (record.icall_sent && record.target == peer && record.sn_ip == ip &&
                record.sn_port == port)
                failed.push_back(record.serial);
        for (uint64_t serial : failed) {
            auto it = find_serial(g_punch.active, serial);
            if (it != g_punch.active.end())
                ptl_punch_hole_end_active(it, PTL_ERR_PEER_UNREACHABLE, true);
        }
        return 0;
    }
    auto it = g_punch.active.find(ConnKey{cmd->local_src_port, 0, udt_hash_peerid(peer.c_str())});
    if (it == g_punch.active.end())
        return 0;
    ActivePunch &record = it->second;
    // Only the SN the question went to answers it; a repeated answer (to a
    // resent question) finds the syns already going.
    if (!record.icall_sent || record.target != peer || record.sn_ip != ip || record.sn_port != port)
        return PTL_ERR_UNEXPECTED_SENDER;
    if (record.sending_syn)
        return 0;
    if (live_device(it->first, record) == nullptr) {
        ptl_punch_hole_end_active(it, 0, false);
        return 0;
    }
    // The second phase has its own interval and limit, so the old timer is replaced and the count
    // starts again. The first syns go out at once, ahead of the new timer.
    ptl_punch_hole_stop_timer(&record.timer);
    record.retry = 0;
    record.sending_syn = true;
    record.peer_ip = cmd->peer_ip;
    record.port_a = cmd->peer_port_a;
    record.port_b = cmd->peer_port_b;
    record.port_c = cmd->peer_port_c;
    send_syns(it->first, record);
    const int32_t rc = start_timer(ptl_punch_hole_active_timer_handler, MSG_NOTICE_FOREVER, PTL_PUNCH_SYN_TIMEOUT_MS, 0,
                                   ptl_punch_hole_token(record.serial), &record.timer);
    if (rc != 0)
        ptl_punch_hole_end_active(it, rc, true);
    return rc;
}

int32_t ptl_handle_punch_hole(const PUNCH_HOLE_CMD *cmd, uint32_t ip, uint16_t port)
{
    if (cmd == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    // The called peer names our local port second and its own (0) first.
    auto it = g_punch.active.find(ConnKey{cmd->second_port, cmd->first_port, udt_hash_peerid(cmd->peerid)});
    if (it == g_punch.active.end())
        return 0;
    hole_open(it, ip, port);
    return 0;
}

int32_t ptl_punch_hole_handle_syn(const UDT_SYN_CMD *syn, uint32_t ip, uint16_t port)
{
    if (syn == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    const ConnKey key{syn->target_port, syn->source_port, syn->peerid_hash};
    // An answer syn belongs to an active punch and opens the hole. Other syns come from a caller
    // who got through, so the passive punch for it has done its work and its packets stop.
    if (syn->flag == UDT_SYN_FLAG_ANSWER) {
        auto it = g_punch.active.find(key);
        if (it != g_punch.active.end())
            hole_open(it, ip, port);
        return 0;
    }
    auto it = g_punch.passive.find(key);
    if (it != g_punch.passive.end()) {
        ptl_punch_hole_stop_timer(&it->second.timer);
        g_punch.passive.erase(it);
    }
    return 0;
}

int32_t ptl_handle_someonecallyou(const SOMEONECALLYOU_CMD *cmd)
{
    if (cmd == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    const ConnKey key{0, cmd->caller_udt_src_port, udt_hash_peerid(ptl_punch_hole_id_of(cmd->caller_peerid).c_str())};
    // A repeated announcement for a punch already under way is accepted but does not restart its
    // rounds.
    if (g_punch.passive.count(key) != 0)
        return 0;
    PassivePunch record;
    record.serial = g_punch.next_serial++;
    record.caller_ip = cmd->caller_ip;
    record.port_a = cmd->caller_port_a;
    record.port_b = cmd->caller_port_b;
    record.port_c = cmd->caller_port_c;
    record.caller_src_port = cmd->caller_udt_src_port;
    // The timer id must be written into the copy in the map, since that is the one the timer
    // handler and uninit use to cancel it.
    PassivePunch &stored = g_punch.passive.emplace(key, record).first->second;
    const int32_t rc = start_timer(passive_timer_handler, MSG_NOTICE_FOREVER, PTL_PASSIVE_PUNCH_TIMEOUT_MS, 0,
                                   ptl_punch_hole_token(stored.serial), &stored.timer);
    if (rc != 0) {
        g_punch.passive.erase(key);
        return rc;
    }
    // If this first packet cannot be sent, the error is returned but the record stays, and the
    // timer tries again.
    return ptl_send_punch_hole_cmd(0, record.caller_src_port, record.caller_ip, record.port_a, record.port_b,
                                   record.port_c);
}

uint32_t ptl_active_punch_hole_count() { return static_cast<uint32_t>(g_punch.active.size()); }
uint32_t ptl_passive_punch_hole_count() { return static_cast<uint32_t>(g_punch.passive.size()); }
