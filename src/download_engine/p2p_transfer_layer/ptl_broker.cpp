/*
 * Arranges peer connections through a third node, for the asking and the asked end. An asking
 * device's request is filed under a new sequence number, the target's SN address is looked up, and
 * the request is sent there and repeated by timer until it is answered, cancelled or out of sends.
 * When asked over TCP, this side connects to the requester, sends a control command and, on a
 * positive answer, hands the socket over as an incoming connection; UDP requests are accepted once
 * and remembered. Callbacks carry numbers, not pointers, so late ones find no record. The tables
 * are unlocked globals, so all calls must share one thread.
 */
#include "download_engine/p2p_transfer_layer/ptl_broker.h"

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_socket.h"
#include "common/interface/os_time.h"
#include "common/common/mw_string.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_builder.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_extractor.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_sender.h"
#include "download_engine/p2p_transfer_layer/ptl_get_peersn.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/p2p_transfer_layer/ptl_passive_connect.h"
#include "download_engine/p2p_transfer_layer/udt_cmd.h"
#include "download_engine/socket_proxy/socket_proxy.h"

namespace {

// Gives a string of exactly PTL_PEERID_LEN characters. A shorter id is padded with zero bytes and
// a longer one is cut, so equal ids compare equal as map keys and the input needs no terminator
// when it is full length.
std::string ptl_broker_id_of(const char *peerid)
{
    std::string id(PTL_PEERID_LEN, '\0');
    for (uint32_t i = 0; i < PTL_PEERID_LEN && peerid[i] != '\0'; ++i)
        id[i] = peerid[i];
    return id;
}

// ---- Active brokers -------------------------------------------------------------

enum BrokerKind : uint32_t { KIND_TCP = 0, KIND_UDP = 1 };

// One request of this side, kept from the start of the SN look-up until it is ended. The SN
// address stays 0 until the look-up answers, and the timer stays -1 until the first request has
// gone out.
struct ActiveBroker {
    PTL_DEVICE *device = nullptr;  // null once the device was closed
    uint32_t seq_num = 0;
    int32_t timer = -1;
    // Counts timer ticks, not sends: the first request leaves it at 0.
    uint32_t retry = 0;
    uint32_t sn_ip = 0;
    uint16_t sn_port = 0;
    std::string target;
};

struct ActiveState {
    uint32_t next_seq = 0;
    std::map<uint32_t, ActiveBroker> records;  // by sequence number
};

// Indexed by BrokerKind, so TCP and UDP requests have separate records and separate number
// sequences.
ActiveState g_active[2];

// The timers and look-ups carry the kind and the sequence number.
static_assert(sizeof(uintptr_t) >= 8, "a token holds the kind and a 32-bit sequence number");
// The kind goes in the upper 32 bits and the sequence number in the lower: KIND_UDP with number 5
// gives 0x100000005. The kind is widened before the shift, because shifting a 32-bit value by 32
// is undefined.
void *ptl_broker_token(BrokerKind kind, uint32_t seq)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(kind) << 32 | seq);
}
BrokerKind kind_of(void *t) { return static_cast<BrokerKind>(reinterpret_cast<uintptr_t>(t) >> 32); }
uint32_t seq_of(void *t) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t)); }

// TCP numbers must match in full. UDP numbers match on their low 16 bits alone: a live 0x00010005
// is found by 5 as well as by 0x00010005. next_seq keeps those low halves distinct among live
// records, so the first hit is the only one.
std::map<uint32_t, ActiveBroker>::iterator find_active(BrokerKind kind, uint32_t seq)
{
    auto &records = g_active[kind].records;
    if (kind == KIND_TCP)
        return records.find(seq);
    for (auto it = records.begin(); it != records.end(); ++it)
        if ((it->first & 0xFFFF) == (seq & 0xFFFF))
            return it;
    return records.end();
}

// Picks a number that no live request of this kind can be confused with; the counter simply wraps
// at 32 bits. For UDP, after 0x0001FFFF the value 0x00020000 is skipped because its low half is 0,
// and 0x00020001 is taken unless a live record already ends in 0x0001.
uint32_t next_seq(BrokerKind kind)
{
    ActiveState &state = g_active[kind];
    for (;;) {
        const uint32_t seq = state.next_seq++;
        if (kind == KIND_TCP) {
            if (state.records.count(seq) == 0)
                return seq;
            continue;
        }
        // Port 0 in a syn asks for no particular port.
        if ((seq & 0xFFFF) != 0 && find_active(kind, seq) == state.records.end())
            return seq;
    }
}

// Ends a request; a failure reaches its device (if still there) after the
// record is gone, so the owner may close the device from the callback.
void ptl_broker_end_active(BrokerKind kind, std::map<uint32_t, ActiveBroker>::iterator it, int32_t result, bool report)
{
    // Copied out first, because the erase below destroys the record that holds it.
    PTL_DEVICE *device = it->second.device;
    if (it->second.timer >= 0)
        cancel_timer(it->second.timer);
    g_active[kind].records.erase(it);
    if (report && device != nullptr)
        ptl_device_notify_connect(device, result);
}

int32_t send_request(BrokerKind kind, const ActiveBroker &record)
{
    if (kind == KIND_TCP)
        return ptl_send_broker2_req_cmd(record.seq_num, record.target.c_str(), record.sn_ip, record.sn_port);
    return ptl_send_udp_broker_req_cmd(record.seq_num, record.target.c_str(), record.sn_ip, record.sn_port);
}

// Repeats a request at each tick and gives up when the limit is reached. With a limit of 3, the
// first send comes from the look-up callback, ticks one and two send again, and tick three ends
// the request with -1, so the limit counts all sends.
int32_t ptl_broker_active_timer_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    if (result == -2)
        return 0;
    const BrokerKind kind = kind_of(info->user_data);
    // The token holds the full number, so this is an exact find even for UDP, without the 16-bit
    // match of find_active.
    auto it = g_active[kind].records.find(seq_of(info->user_data));
    if (it == g_active[kind].records.end())
        return 0;
    // The device was cancelled earlier; the record is dropped here without a report.
    if (it->second.device == nullptr) {
        ptl_broker_end_active(kind, it, 0, false);
        return 0;
    }
    if (++it->second.retry >= PTL_BROKER_MAX_SENDS) {
        ptl_broker_end_active(kind, it, -1, true);
        return 0;
    }
    // A failed repeat is ignored: the next tick tries again or gives up. Only the first send is
    // fatal.
    send_request(kind, it->second);
    return 0;
}

// Continues a request once the SN look-up ends. The record may have been ended meanwhile, or have
// lost its device; then nothing is sent. A failed look-up passes its own result on to the device.
void ptl_broker_peersn_done(int32_t result, uint32_t sn_ip, uint16_t sn_port, void *user_data)
{
    const BrokerKind kind = kind_of(user_data);
    auto it = g_active[kind].records.find(seq_of(user_data));
    if (it == g_active[kind].records.end())
        return;
    ActiveBroker &record = it->second;
    if (record.device == nullptr) {
        ptl_broker_end_active(kind, it, 0, false);
        return;
    }
    if (result != 0) {
        ptl_broker_end_active(kind, it, result, true);
        return;
    }
    record.sn_ip = sn_ip;
    record.sn_port = sn_port;
    // A first request that cannot go out fails the connection at once.
    if (send_request(kind, record) != 0) {
        ptl_broker_end_active(kind, it, -1, true);
        return;
    }
    // The timer starts only after a successful first send. The check for a negative id keeps a
    // record from getting a second timer, whose predecessor could then no longer be cancelled.
    if (record.timer < 0 && start_timer(ptl_broker_active_timer_handler, MSG_NOTICE_FOREVER, PTL_BROKER_TIMEOUT_MS, 0,
                                        ptl_broker_token(kind, record.seq_num), &record.timer) != 0)
        ptl_broker_end_active(kind, it, -1, true);
}

// Files the request and starts the SN look-up. A failure here is told by the return value alone;
// later failures reach the device through ptl_device_notify_connect.
int32_t start_active(BrokerKind kind, PTL_DEVICE *device, const char *peerid)
{
    if (device == nullptr || peerid == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    ActiveBroker record;
    record.device = device;
    record.seq_num = next_seq(kind);
    record.target = ptl_broker_id_of(peerid);
    // Filed before the look-up starts, since its callback finds the request only through this map.
    auto it = g_active[kind].records.emplace(record.seq_num, record).first;
    const int32_t rc = ptl_get_peersn(record.target.c_str(), ptl_broker_peersn_done, ptl_broker_token(kind, record.seq_num));
    if (rc != 0)
        g_active[kind].records.erase(it);
    return rc;
}

// Detaches the device but keeps the record, because a look-up or timer may still be due; whichever
// comes next removes it. Until then its sequence number stays taken. Returns 0 even when the
// device had no request.
int32_t cancel_active(BrokerKind kind, PTL_DEVICE *device)
{
    for (auto &[seq, record] : g_active[kind].records)
        if (record.device == device)
            record.device = nullptr;
    return 0;
}

// Tells two cases apart: a cancelled request that is still on file gives 0 with a null device, an
// unknown number gives PTL_ERR_NO_BROKER_REQ. The device argument may be null when only the
// existence matters.
int32_t find_active_device(BrokerKind kind, uint32_t seq, PTL_DEVICE **device)
{
    if (device != nullptr)
        *device = nullptr;
    auto it = find_active(kind, seq);
    if (it == g_active[kind].records.end())
        return PTL_ERR_NO_BROKER_REQ;
    if (device != nullptr)
        *device = it->second.device;
    return 0;
}

// Ends the request and its timer without telling the device, unlike the failure paths.
int32_t end_active_by_seq(BrokerKind kind, uint32_t seq)
{
    auto it = find_active(kind, seq);
    if (it == g_active[kind].records.end())
        return PTL_ERR_NO_BROKER_REQ;
    ptl_broker_end_active(kind, it, 0, false);
    return 0;
}

// ---- Passive TCP broker -----------------------------------------------------------

struct PassiveTcpBroker {
    // Names the record in completions. The key would not do: once a record has ended, the same
    // command can create a new one under the same key while the old socket still has reports to
    // come.
    uint64_t serial = 0;
    int32_t sock = -1;
    char *send_buffer = nullptr;  // the control command while it is being sent
    char answer[PTL_TRANSFER_LAYER_CONTROL_RESP_CMD_LEN] = {};
    bool closing = false;         // ended; the cancelled operations still report
};

using TcpKey = std::tuple<uint32_t, uint32_t, uint16_t>;  // sequence number, address, port

struct PassiveState {
    // Never set back, not even by init, so a completion left over from an earlier run cannot match
    // a new record.
    uint64_t next_serial = 1;
    std::map<TcpKey, PassiveTcpBroker> tcp;
    std::vector<PassiveTcpBroker> closing;  // ended records waiting for their socket's last report
};

PassiveState g_passive;

void *serial_token(uint64_t serial) { return reinterpret_cast<void *>(static_cast<uintptr_t>(serial)); }

// The live or closing record of a completion; null when it is gone.
PassiveTcpBroker *find_tcp(void *user_data, std::map<TcpKey, PassiveTcpBroker>::iterator *live)
{
    const auto serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user_data));
    // A live record is returned with its iterator, which end_tcp needs. A closing one comes with
    // the end iterator, so callers must test closing before they use live.
    for (auto it = g_passive.tcp.begin(); it != g_passive.tcp.end(); ++it)
        if (it->second.serial == serial) {
            *live = it;
            return &it->second;
        }
    *live = g_passive.tcp.end();
    for (PassiveTcpBroker &record : g_passive.closing)
        if (record.serial == serial)
            return &record;
    return nullptr;
}

// Clearing the pointer makes a second call harmless, which the closing path relies on after the
// send completion has already freed the buffer.
void free_send_buffer(PassiveTcpBroker *record)
{
    if (record->send_buffer != nullptr)
        mw_free(record->send_buffer);
    record->send_buffer = nullptr;
}

// Ends a live record. handed_over: its socket now belongs to an incoming
// connection. Otherwise the socket closes now when nothing is pending, or
// once the cancelled operations have reported.
void end_tcp(std::map<TcpKey, PassiveTcpBroker>::iterator it, uint32_t pending, bool handed_over)
{
    // A copy, since the erase destroys the original. From here on the key is free, and a repeated
    // command may open a new connection.
    PassiveTcpBroker record = it->second;
    g_passive.tcp.erase(it);
    if (handed_over || pending == 0) {
        free_send_buffer(&record);
        if (!handed_over)
            socket_proxy_close(record.sock);
        return;
    }
    record.closing = true;
    socket_proxy_cancel(record.sock, SOCKET_PROXY_DEVICE_TCP);
    g_passive.closing.push_back(record);
}

// A completion of a closing record: the last one closes the socket.
void closing_report(void *user_data, uint32_t pending)
{
    if (pending != 0)
        return;
    const auto serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user_data));
    for (auto it = g_passive.closing.begin(); it != g_passive.closing.end(); ++it)
        if (it->serial == serial) {
            free_send_buffer(&*it);
            socket_proxy_close(it->sock);
            g_passive.closing.erase(it);
            return;
        }
}

// Last step of the passive TCP exchange. The socket is handed over only if the whole answer
// arrived, it parses, its result is 1 and no other operation is pending; in any other case end_tcp
// closes it.
int32_t tcp_answer_received(int32_t errcode, uint32_t pending, char *, uint32_t had_recv, void *user_data)
{
    std::map<TcpKey, PassiveTcpBroker>::iterator live;
    PassiveTcpBroker *record = find_tcp(user_data, &live);
    if (record == nullptr)
        return 0;
    if (record->closing) {
        // The last report erases the record, so it must not be touched after this call.
        closing_report(user_data, pending);
        return 0;
    }
    TRANSFER_LAYER_CONTROL_RESP_CMD answer{};
    const bool accepted = errcode == 0 && had_recv == sizeof(record->answer) &&
                          ptl_extract_transfer_layer_control_resp_cmd(record->answer, had_recv, &answer) == 0 &&
                          answer.type == PTL_CMD_TRANSFER_LAYER_CONTROL_RESP && answer.result == 1;
    // The connection now awaits the peer's handshake as an incoming one.
    const bool handed = accepted && pending == 0 && ptl_accept_tcp_broker_socket(record->sock) == 0;
    end_tcp(live, pending, handed);
    return 0;
}

int32_t tcp_control_sent(int32_t errcode, uint32_t pending, char *, uint32_t, void *user_data)
{
    std::map<TcpKey, PassiveTcpBroker>::iterator live;
    PassiveTcpBroker *record = find_tcp(user_data, &live);
    if (record == nullptr)
        return 0;
    // The send is over whatever its outcome, so the buffer goes before the closing test and is
    // released on both paths.
    free_send_buffer(record);
    if (record->closing) {
        closing_report(user_data, pending);
        return 0;
    }
    if (errcode != 0 || socket_proxy_recv(record->sock, record->answer, sizeof(record->answer),
                                          tcp_answer_received, user_data) != 0)
        end_tcp(live, pending, false);
    return 0;
}

// Sends the control command as soon as the connection stands. It carries the sequence number from
// the record's key, by which the requester can find its own request.
int32_t tcp_connected(int32_t errcode, uint32_t pending, void *user_data)
{
    std::map<TcpKey, PassiveTcpBroker>::iterator live;
    PassiveTcpBroker *record = find_tcp(user_data, &live);
    if (record == nullptr)
        return 0;
    if (record->closing) {
        closing_report(user_data, pending);
        return 0;
    }
    char *buffer = nullptr;
    uint32_t len = 0;
    if (errcode != 0 || ptl_build_transfer_layer_control_cmd(&buffer, &len, std::get<0>(live->first)) != 0) {
        end_tcp(live, pending, false);
        return 0;
    }
    // The record owns the buffer until tcp_control_sent runs; if the send cannot start, that
    // callback is not relied on and the buffer is freed right here.
    record->send_buffer = buffer;
    if (socket_proxy_send(record->sock, buffer, len, tcp_control_sent, user_data) != 0) {
        free_send_buffer(record);
        end_tcp(live, pending, false);
    }
    return 0;
}

// ---- Passive UDP broker -----------------------------------------------------------

struct PassiveUdpBroker {
    uint32_t peer_ip = 0;
    uint16_t peer_port = 0;
    uint32_t peer_hash = 0;
    uint32_t stored_s = 0;
};

using UdpKey = std::pair<uint32_t, std::string>;  // sequence number, requesting peer id
std::map<UdpKey, PassiveUdpBroker> g_passive_udp;

uint32_t ptl_broker_now_s()
{
    uint32_t seconds = 0;
    mw_time(&seconds);
    return seconds;
}

}  // namespace

int32_t init_ptl_broker_modular()
{
    // A fresh random start per run, so a stale control command or syn from an
    // earlier run matches no request.
    std::mt19937 gen(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     std::random_device{}());
    for (ActiveState &state : g_active) {
        state.records.clear();
        state.next_seq = static_cast<uint32_t>(gen());
    }
    // Clearing releases no sockets, buffers or timers. That is the work of uninit, which must
    // therefore come before a second init.
    g_passive.tcp.clear();
    g_passive.closing.clear();
    g_passive_udp.clear();
    return 0;
}

int32_t uninit_ptl_broker_modular()
{
    g_passive_udp.clear();
    // The engine stops without waiting: sockets close now, completions that
    // still come find no record.
    for (auto &[key, record] : g_passive.tcp) {
        socket_proxy_cancel(record.sock, SOCKET_PROXY_DEVICE_TCP);
        socket_proxy_close(record.sock);
        free_send_buffer(&record);
    }
    // These sockets were already cancelled when end_tcp moved them here, so they are only closed.
    for (PassiveTcpBroker &record : g_passive.closing) {
        socket_proxy_close(record.sock);
        free_send_buffer(&record);
    }
    g_passive.tcp.clear();
    g_passive.closing.clear();
    // Requests still open are dropped without a report to their devices.
    for (ActiveState &state : g_active) {
        for (auto &[seq, record] : state.records)
            if (record.timer >= 0)
                cancel_timer(record.timer);
        state.records.clear();
    }
    return 0;
}

int32_t ptl_active_tcp_broker(PTL_DEVICE *device, const char *peerid) { return start_active(KIND_TCP, device, peerid); }
int32_t ptl_active_udp_broker(PTL_DEVICE *device, const char *peerid) { return start_active(KIND_UDP, device, peerid); }
int32_t ptl_cancel_active_tcp_broker_req(PTL_DEVICE *device) { return cancel_active(KIND_TCP, device); }
int32_t ptl_cancel_active_udp_broker_req(PTL_DEVICE *device) { return cancel_active(KIND_UDP, device); }

int32_t ptl_find_active_tcp_broker_data(uint32_t seq_num, PTL_DEVICE **device)
{
    return find_active_device(KIND_TCP, seq_num, device);
}

int32_t ptl_find_active_udp_broker_data(uint32_t seq_num, PTL_DEVICE **device)
{
    return find_active_device(KIND_UDP, seq_num, device);
}

int32_t ptl_end_active_tcp_broker_req(uint32_t seq_num) { return end_active_by_seq(KIND_TCP, seq_num); }
int32_t ptl_end_active_udp_broker_req(uint32_t seq_num) { return end_active_by_seq(KIND_UDP, seq_num); }

// Compares the check value at the end of the command with one computed over all bytes before it.
// The length must match exactly.
int32_t ptl_check_transfer_layer_control_cmd(const char *buffer, uint32_t len)
{
    if (buffer == nullptr || len != PTL_TRANSFER_LAYER_CONTROL_CMD_LEN)
        return PTL_ERR_BAD_CONTROL_CHECK;
    constexpr uint32_t covered = PTL_TRANSFER_LAYER_CONTROL_CMD_LEN - PTL_CONTROL_CHECK_LEN;
    const uint64_t expected = ptl_control_check_value(buffer, covered);
    uint64_t got = 0;
    // Read low byte first: bytes 01 02 followed by zeros give 0x0201. The cast to uint8_t comes
    // first because a signed char of 0x80 or more would otherwise spread its sign over the upper
    // bits.
    for (uint32_t i = 0; i < PTL_CONTROL_CHECK_LEN; ++i)
        got |= static_cast<uint64_t>(static_cast<uint8_t>(buffer[covered + i])) << (8 * i);
    return got == expected ? 0 : PTL_ERR_BAD_CONTROL_CHECK;
}

// Starts a connection back to the requester. A repeat of the command returns 0 without a second
// connection while the first is live; records that are closing do not count.
int32_t ptl_handle_broker2(const BROKER2_CMD *cmd)
{
    if (cmd == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    const TcpKey key{cmd->seq_num, cmd->peer_ip, cmd->peer_tcp_port};
    if (g_passive.tcp.count(key) != 0)
        return 0;
    PassiveTcpBroker record;
    record.serial = g_passive.next_serial++;
    int32_t rc = socket_proxy_create(&record.sock, SOCKET_PROXY_TCP);
    if (rc != 0)
        return rc;
    MW_SOCKADDR addr{};
    addr.sin_family = MW_AF_INET;
    addr.sin_port = mw_htons(cmd->peer_tcp_port);
    // Used as it came, while the port above is converted from host to network order.
    addr.sin_addr = cmd->peer_ip;
    // Filed before connecting, so that tcp_connected can find the record by its serial. If the
    // connect cannot start, the entry is taken out again and the socket closed.
    g_passive.tcp.emplace(key, record);
    rc = socket_proxy_connect(record.sock, &addr, tcp_connected, serial_token(record.serial));
    if (rc != 0) {
        g_passive.tcp.erase(key);
        socket_proxy_close(record.sock);
    }
    return rc;
}

// Accepts a requester once per sequence number and peer id. The entry is stored only after the
// accept succeeded, so a request that failed can be tried again by its next repeat.
int32_t ptl_handle_udp_broker(const UDP_BROKER_CMD *cmd)
{
    if (cmd == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    const UdpKey key{cmd->seq_num, ptl_broker_id_of(cmd->peerid)};
    if (g_passive_udp.count(key) != 0)
        return 0;
    const int32_t rc = ptl_accept_udp_broker(cmd->seq_num, cmd->peer_ip, cmd->peer_udp_port, key.second.c_str());
    if (rc != 0)
        return rc;
    // The hash is kept because a release names the peer by hash, not by id.
    g_passive_udp[key] = PassiveUdpBroker{cmd->peer_ip, cmd->peer_udp_port, udt_hash_peerid(key.second.c_str()),
                                          ptl_broker_now_s()};
    return 0;
}

// Forgets the released request and, since no timer ages these entries, also drops those older than
// PTL_PASSIVE_UDP_BROKER_KEEP_S. An entry of exactly that age stays. After removal the same
// request would be accepted anew.
int32_t ptl_passive_udp_broker_released(uint32_t seq_num, uint32_t peer_hash)
{
    const uint32_t now = ptl_broker_now_s();
    for (auto it = g_passive_udp.begin(); it != g_passive_udp.end();) {
        const bool same = it->first.first == seq_num && it->second.peer_hash == peer_hash;
        if (same || now - it->second.stored_s > PTL_PASSIVE_UDP_BROKER_KEEP_S)
            it = g_passive_udp.erase(it);
        else
            ++it;
    }
    return 0;
}

// Includes cancelled requests whose record still waits for its look-up or timer.
uint32_t ptl_active_broker_count()
{
    return static_cast<uint32_t>(g_active[KIND_TCP].records.size() + g_active[KIND_UDP].records.size());
}
// Live records only; those waiting for their last report are left out.
uint32_t ptl_passive_tcp_broker_count() { return static_cast<uint32_t>(g_passive.tcp.size()); }
uint32_t ptl_passive_udp_broker_count() { return static_cast<uint32_t>(g_passive_udp.size()); }
