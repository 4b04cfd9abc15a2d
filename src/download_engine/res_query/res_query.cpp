/*
 * Sends queries to resource hubs, peer hubs, trackers and CDN managers and passes their answers to
 * the caller's callbacks. Each server kind has one HUB_DEVICE with a single socket, a queue and at
 * most one current command. A query function builds a packet and commits it; res_query_execute_cmd
 * connects or reuses the socket, and the completions then lead through send and receive to the
 * answer handlers and finish_current, which starts the next command. Failed attempts are repeated
 * after a delay. init_res_query_module comes before any query, and res_query_update_hub must be
 * called regularly for hung commands to time out.
 */
#include "download_engine/res_query/res_query.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "common/interface/os_socket.h"
#include "common/interface/os_time.h"
#include "download_engine/http_data_pipe/http_protocol.h"
#include "download_engine/res_query/hub_protocol.h"
#include "download_engine/res_query/p2p_transfer_layer_seam.h"
#include "download_engine/socket_proxy/socket_proxy.h"

namespace {

constexpr int32_t kResQueryOk = 0;
// First size of a receive buffer. A hub answer can make it grow, whereas a CDN answer stays within
// it: 1023 bytes of text and the terminator.
constexpr uint32_t kRecvBufferSize = 1024;
// Upper limit, 1 MiB, for a hub answer with its HTTP head included; it bounds how much memory a
// length announced by the server can claim.
constexpr uint32_t kMaxAnswer = 1048576;
constexpr uint32_t kRetryDelayMs = 5000;
constexpr uint32_t kWatchdogSeconds = 50;
constexpr uint32_t kHostSize = 64;

// ---- Settings -------------------------------------------------------------------------

struct RES_QUERY_SERVER {
    char host[kHostSize];
    uint32_t port;
};

// Server entries in the order: resource hub, peer hub, partner CDN, tracker,
// BitTorrent hub, CDN manager, service CDN manager, service P2S CDN manager.
constexpr int32_t kServerCount = 8;

struct RES_QUERY_SETTING {
    RES_QUERY_SERVER servers[kServerCount];
    // Repeats after the first attempt, kept at 0 or more by init_res_query_setting. With the
    // default 3 a command is tried up to four times.
    int32_t cmd_retry_times;
    // The signing salt of the service CDN URLs; never logged.
    char cdn_sign_salt[SETTINGS_TEXT_SIZE];
};

struct ServerKeys {
    const char *addr_key;
    const char *port_key;
    const char *default_host;
    uint32_t default_port;
};

// The default hosts are the deployment's index servers.
// (the socket proxy's table of server hosts, whose common name cache holds
// their addresses).
constexpr const char *host_of(const char *key)
{
    // string_view compares the characters; comparing two const char pointers would test addresses
    // instead.
    for (const SOCKET_PROXY_SERVER_HOST &server : SOCKET_PROXY_SERVER_HOSTS)
        if (std::string_view(server.key) == key)
            return server.default_host;
    return "";
}
// The row index is also the index into RES_QUERY_SETTING::servers. server_of uses these numbers
// directly, so a row cannot be moved or inserted without changing server_of too.
constexpr ServerKeys kServerKeys[kServerCount] = {
    {"res_query_setting.shub_addr", "res_query_setting.shub_port", host_of("res_query_setting.shub_addr"), 3076},
    {"res_query_setting.phub_addr", "res_query_setting.phub_port", host_of("res_query_setting.phub_addr"), 3076},
    {"res_query_setting.partner_cdn_addr", "res_query_setting.partner_cdn_port",
     host_of("res_query_setting.partner_cdn_addr"), 80},
    {"res_query_setting.tracker_addr", "res_query_setting.tracker_port", host_of("res_query_setting.tracker_addr"),
     3076},
    {"res_query_setting.bt_hub_addr", "res_query_setting.bt_hub_port", "bthub.lumo.example", 3076},
    {"res_query_setting.cdn_manager_addr", "res_query_setting.cdn_manager_port",
     host_of("res_query_setting.cdn_manager_addr"), 80},
    {"res_query_setting.lumo_cdn_manager_addr", "res_query_setting.lumo_cdn_manager_port",
     host_of("res_query_setting.lumo_cdn_manager_addr"), 80},
    {"res_query_setting.lumo_p2s_cdn_manager_addr", "res_query_setting.lumo_p2s_cdn_manager_port",
     host_of("res_query_setting.lumo_p2s_cdn_manager_addr"), 80},
};

constexpr const char *kRetryKey = "res_query_setting.cmd_retry_times";
constexpr int32_t kDefaultRetryTimes = 3;
constexpr const char *kSaltKey = "res_query_setting.cdn_sign_salt";
constexpr const char *kDefaultSalt = "kLumoCdn01";

// ---- Devices and commands ----------------------------------------------------------------

struct RES_QUERY_CMD {
    // The whole HTTP request. It stays the same across retries, so a repeated hub query carries
    // the same sequence number.
    std::vector<char> packet;
    // One of the four callbacks is set, the one that fits the device's kind. The query functions
    // refuse a null callback, and the answer handlers rely on that.
    res_query_shub_handler shub_callback = nullptr;
    res_query_phub_handler phub_callback = nullptr;
    res_query_tracker_handler tracker_callback = nullptr;
    res_query_cdn_handler cdn_callback = nullptr;
    // Because null marks a cancelled command, a query needs a non-null context: with a null one no
    // callback would be made for it.
    void *user_data = nullptr;  // null once cancelled
    uint16_t cmd_code = 0;
    uint32_t retry_count = 0;
    uint32_t sequence = 0;
};

// State of one server kind. One command is current at a time, with at most one socket operation
// under way, so the device itself serves as the user data of the completions. While a retry waits,
// current is null, the socket is closed and retry_timer_id is set.
struct HUB_DEVICE {
    int32_t kind = 0;
    int32_t sock = -1;
    std::vector<char> recv_buffer;
    uint32_t received = 0;
    std::deque<std::unique_ptr<RES_QUERY_CMD>> queue;
    std::unique_ptr<RES_QUERY_CMD> current;
    int32_t retry_timer_id = 0;
    // Stamped when the command is started rather than once it is sent, so the watchdog's limit
    // spans connecting, sending and receiving together.
    uint32_t send_time = 0;
    // Set to 1 by the watchdog's cancel until that cancel is reported; it tells a time-out from
    // another cancel.
    int32_t watchdog_flag = 0;
};

// Position i here is also the position of the kind's device in g_res_query_devices.
// init_res_query_module and res_query_device_of both depend on this pairing.
constexpr std::array<int32_t, 7> kKinds = {RES_QUERY_KIND_SHUB,
                                           RES_QUERY_KIND_PHUB,
                                           RES_QUERY_KIND_PARTNER_CDN,
                                           RES_QUERY_KIND_TRACKER,
                                           RES_QUERY_KIND_CDN_MANAGER,
                                           RES_QUERY_KIND_LUMO_CDN_MANAGER,
                                           RES_QUERY_KIND_LUMO_P2S_CDN_MANAGER};

// The module's process-wide state: it belongs to the engine thread.
RES_QUERY_SETTING g_res_query_setting{};
std::array<HUB_DEVICE, kKinds.size()> g_res_query_devices;
bool g_initialized = false;
// Either handler may be null. Its entries are then passed over, while the query's own answer
// callback is still called.
res_query_add_server_res_handler g_add_server = nullptr;
res_query_add_peer_res_handler g_add_peer = nullptr;
// Per command kind, incremented for every command built.
uint32_t g_shub_sequence = 0;
uint32_t g_phub_sequence = 0;
uint32_t g_tracker_sequence = 0;
std::atomic<RES_QUERY_SECONDS_FN> g_res_query_seconds_clock{nullptr};

HUB_DEVICE *res_query_device_of(int32_t kind)
{
    for (size_t i = 0; i < kKinds.size(); ++i) {
        if (kKinds[i] == kind)
            return &g_res_query_devices[i];
    }
    return nullptr;
}

// Maps a kind to its settings row. Row 4, the BitTorrent hub, has no device kind, hence the step
// from 3 to 5. An unlisted kind would land on row 7, so pass only kinds from kKinds.
const RES_QUERY_SERVER &server_of(int32_t kind)
{
    switch (kind) {
    case RES_QUERY_KIND_SHUB: return g_res_query_setting.servers[0];
    case RES_QUERY_KIND_PHUB: return g_res_query_setting.servers[1];
    case RES_QUERY_KIND_PARTNER_CDN: return g_res_query_setting.servers[2];
    case RES_QUERY_KIND_TRACKER: return g_res_query_setting.servers[3];
    case RES_QUERY_KIND_CDN_MANAGER: return g_res_query_setting.servers[5];
    case RES_QUERY_KIND_LUMO_CDN_MANAGER: return g_res_query_setting.servers[6];
    default: return g_res_query_setting.servers[7];
    }
}

bool is_cdn_kind(int32_t kind)
{
    return kind == RES_QUERY_KIND_CDN_MANAGER || kind == RES_QUERY_KIND_LUMO_CDN_MANAGER ||
           kind == RES_QUERY_KIND_LUMO_P2S_CDN_MANAGER;
}

uint32_t res_query_now_seconds()
{
    uint32_t seconds = 0;
    RES_QUERY_SECONDS_FN clock = g_res_query_seconds_clock.load();
    if (clock != nullptr)
        clock(&seconds);
    else
        mw_time(&seconds);
    return seconds;
}

// Fills g_res_query_setting from the defaults and the stored settings. Each buffer or variable
// holds its default before the read, so the default stands wherever the read leaves it alone.
int32_t init_res_query_setting()
{
    for (int32_t i = 0; i < kServerCount; ++i) {
        char value[SETTINGS_TEXT_SIZE];
        std::snprintf(value, sizeof(value), "%s", kServerKeys[i].default_host);
        settings_get_str_item(kServerKeys[i].addr_key, value);
        // Hosts are held in 64 bytes. A longer name is not cut (that would
        // name another host): the server is left empty and its queries are
        // refused.
        const size_t len = std::strlen(value);
        // Strictly less leaves room for the terminator: 63 characters take 64 bytes with len + 1,
        // while 64 characters empty the entry.
        if (len < kHostSize)
            std::memcpy(g_res_query_setting.servers[i].host, value, len + 1);
        else
            g_res_query_setting.servers[i].host[0] = '\0';
        int32_t port = static_cast<int32_t>(kServerKeys[i].default_port);
        settings_get_int_item(kServerKeys[i].port_key, &port);
        g_res_query_setting.servers[i].port = static_cast<uint32_t>(port);
    }
    int32_t retry = kDefaultRetryTimes;
    settings_get_int_item(kRetryKey, &retry);
    // The limit is later compared as uint32_t. A setting of -1 would become 4294967295 there and
    // keep a failing command retrying practically for ever; here it becomes 0, meaning no retry.
    g_res_query_setting.cmd_retry_times = retry < 0 ? 0 : retry;
    std::snprintf(g_res_query_setting.cdn_sign_salt, sizeof(g_res_query_setting.cdn_sign_salt), "%s", kDefaultSalt);
    settings_get_str_item(kSaltKey, g_res_query_setting.cdn_sign_salt);
    return kResQueryOk;
}

// Collects the sender's identity for a packet body. The ids are read into zeroed buffers with a
// byte to spare and then copied by fixed size, so bytes the getters leave alone go out as zeros.
int32_t fill_identity(HUB_IDENTITY *id)
{
    std::memset(id, 0, sizeof(*id));
    char peer_id[MW_PEERID_LEN + 1] = {};
    get_peerid(peer_id, static_cast<int32_t>(MW_PEERID_LEN));
    // HUB_PEERID_SIZE must not exceed MW_PEERID_LEN + 1, or this copy would read past peer_id.
    std::memcpy(id->peer_id, peer_id, HUB_PEERID_SIZE);
    id->local_ip = mw_get_local_ip();
    id->peer_capability = get_peer_capability();
    char partner[HUB_PARTNER_ID_SIZE + 1] = {};
    get_partner_id(partner, sizeof(partner));
    std::memcpy(id->partner_id, partner, HUB_PARTNER_ID_SIZE);
    id->product_flag = get_product_flag();
    return kResQueryOk;
}

// ---- Socket and queue ---------------------------------------------------------------------

int32_t res_query_execute_cmd(HUB_DEVICE *dev, bool from_commit);
void res_query_handle_network_error(HUB_DEVICE *dev, int32_t code);

// Returns the buffer to its empty state, which res_query_on_send takes as the sign to allocate a
// fresh one. clear alone would keep the memory, which may have grown to about 1 MiB.
void release_buffer(HUB_DEVICE *dev)
{
    dev->recv_buffer.clear();
    dev->recv_buffer.shrink_to_fit();
    dev->received = 0;
}

// The device's operations run one at a time, so when one has reported the
// socket has nothing pending and may be closed.
void res_query_close_socket(HUB_DEVICE *dev)
{
    if (dev->sock == -1)
        return;
    uint32_t pending = 0;
    socket_proxy_peek_op_count(dev->sock, SOCKET_PROXY_DEVICE_TCP, &pending);
    if (pending != 0) {
        // Should not happen; the socket is left to the proxy rather than
        // closed under an operation.
        socket_proxy_cancel(dev->sock, SOCKET_PROXY_DEVICE_TCP);
    } else {
        socket_proxy_close(dev->sock);
    }
    dev->sock = -1;
}

void free_current(HUB_DEVICE *dev)
{
    dev->current.reset();
    // Cleared with the command, so a flag raised for this one cannot make a later cancel of its
    // successor look like a time-out.
    dev->watchdog_flag = 0;
}

// The current command is done (answered, failed or dropped): the next one
// goes out on the same socket, or the socket closes when none is left.
void finish_current(HUB_DEVICE *dev)
{
    // current has to be empty first, because res_query_execute_cmd returns at once while a command
    // is set.
    free_current(dev);
    res_query_execute_cmd(dev, false);
}

// The command failed for good: its caller hears of it.
void res_query_notify_execute_cmd_failed(HUB_DEVICE *dev)
{
    RES_QUERY_CMD *cmd = dev->current.get();
    if (cmd != nullptr && cmd->user_data != nullptr) {
        void *context = cmd->user_data;
        if (is_cdn_kind(dev->kind)) {
            // The 1 is the same end mark that handle_cdn_answer passes in its last call, so a CDN
            // caller gets a closing call on failure too.
            if (cmd->cdn_callback != nullptr)
                cmd->cdn_callback(RES_QUERY_ERR_CDN_FAILED, context, 255, 1, nullptr, 0);
        } else if (cmd->shub_callback != nullptr) {
            cmd->shub_callback(context, -1, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, "");
        } else if (cmd->phub_callback != nullptr) {
            cmd->phub_callback(context, -1, 0, RES_QUERY_PEER_ANSWER_INTERVAL);
        } else if (cmd->tracker_callback != nullptr) {
            cmd->tracker_callback(context, -1, 0, RES_QUERY_PEER_ANSWER_INTERVAL, 0);
        }
    }
    // Comes after the callback: a query committed from inside it finds current still set, is only
    // queued, and can then be started by this call.
    finish_current(dev);
}

int32_t retry_timer_fired(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t msgid)
{
    auto *dev = static_cast<HUB_DEVICE *>(info->user_data);
    // retry_timer_id is 0 when no timer runs, so a late message from a cancelled timer does not
    // match and is ignored.
    if (dev == nullptr || dev->retry_timer_id != msgid)
        return 0;
    // Cleared before the start, because a start that fails needs it at 0 to arm the next retry
    // timer.
    dev->retry_timer_id = 0;
    if (result != SOCKET_PROXY_RESULT_CANCELLED && g_initialized)
        res_query_execute_cmd(dev, false);
    return 0;
}

// Ends a failed attempt. The socket is closed so that leftover bytes of a broken exchange cannot
// be read as part of the next answer. A command that is still wanted is retried until its count
// passes the limit and is then reported; a cancelled one is dropped without a retry.
void res_query_handle_network_error(HUB_DEVICE *dev, int32_t /*code*/)
{
    res_query_close_socket(dev);
    release_buffer(dev);
    if (dev->current == nullptr) {
        res_query_execute_cmd(dev, false);
        return;
    }
    if (dev->current->user_data == nullptr) {
        finish_current(dev);
        return;
    }
    dev->current->retry_count++;
    // With cmd_retry_times 3, failures 1, 2 and 3 queue the command again, and the fourth, 4 > 3,
    // reports it as failed. With 0 the first failure is final.
    if (dev->current->retry_count > static_cast<uint32_t>(g_res_query_setting.cmd_retry_times)) {
        res_query_notify_execute_cmd_failed(dev);
        return;
    }
    // Goes to the back, so a command that keeps failing does not hold up the others: with B and C
    // waiting behind a failed A, the order becomes B, C, A.
    dev->queue.push_back(std::move(dev->current));
    free_current(dev);
    // The timer delays the whole device, not just this command: while it runs,
    // res_query_commit_cmd only queues. If it cannot be started, the next command goes out at
    // once, as nothing else would wake the queue.
    if (dev->retry_timer_id == 0) {
        int32_t id = 0;
        if (start_timer(retry_timer_fired, 1, kRetryDelayMs, 0, dev, &id) == kResQueryOk)
            dev->retry_timer_id = id;
        else
            res_query_execute_cmd(dev, false);
    }
}

// A cancel that was not the watchdog's: the current command is dropped
// (freed, its socket closed, its buffer freed) and the next one goes out.
void res_query_handle_cancel_msg(HUB_DEVICE *dev)
{
    free_current(dev);
    res_query_close_socket(dev);
    release_buffer(dev);
    // False during shutdown, when a cancelled operation reports here after uninit_res_query_module
    // and only the socket is left to close.
    if (g_initialized)
        res_query_execute_cmd(dev, false);
}

// A completion of the device's operation with an error: a cancel by the
// watchdog is a time-out; any other cancel drops the command.
void handle_op_error(HUB_DEVICE *dev, int32_t errcode)
{
    if (errcode == SOCKET_PROXY_RESULT_CANCELLED) {
        if (dev->watchdog_flag != 0) {
            dev->watchdog_flag = 0;
            res_query_handle_network_error(dev, RES_QUERY_ERR_TIMEOUT);
            return;
        }
        res_query_handle_cancel_msg(dev);
        return;
    }
    res_query_handle_network_error(dev, errcode);
}

int32_t res_query_handle_recv_callback(int32_t errcode, uint32_t pending, char *buffer, uint32_t had_recv,
                                       void *user_data);
int32_t on_cdn_recv(int32_t errcode, uint32_t pending, char *buffer, uint32_t had_recv, void *user_data);

// Asks for more bytes behind those already held, with the callback that fits the kind. Callers
// make sure beforehand that room is left. For a CDN device with a 1024 byte buffer and 300 bytes
// received, room is 1024 - 300 - 1 = 723.
void start_receive(HUB_DEVICE *dev)
{
    const bool cdn = is_cdn_kind(dev->kind);
    // A CDN answer keeps its last byte as the text's terminator.
    const uint32_t room = static_cast<uint32_t>(dev->recv_buffer.size()) - dev->received - (cdn ? 1 : 0);
    const int32_t rc = socket_proxy_uncomplete_recv(dev->sock, dev->recv_buffer.data() + dev->received, room,
                                                    cdn ? on_cdn_recv : res_query_handle_recv_callback, dev);
    if (rc != kResQueryOk)
        res_query_handle_network_error(dev, rc);
}

int32_t res_query_on_send(int32_t errcode, uint32_t, char *, uint32_t, void *user_data)
{
    auto *dev = static_cast<HUB_DEVICE *>(user_data);
    if (errcode != kResQueryOk) {
        handle_op_error(dev, errcode);
        return 0;
    }
    // The command can be gone although the send succeeded, as after uninit_res_query_module. The
    // cancelled code then leads to the path that closes the socket.
    if (dev->current == nullptr) {
        handle_op_error(dev, SOCKET_PROXY_RESULT_CANCELLED);
        return 0;
    }
    dev->received = 0;
    // A buffer left from an earlier command on the same socket is used again at the size it has
    // reached; resetting received is enough.
    if (dev->recv_buffer.empty())
        dev->recv_buffer.assign(kRecvBufferSize, 0);
    start_receive(dev);
    return 0;
}

int32_t send_current(HUB_DEVICE *dev)
{
    RES_QUERY_CMD *cmd = dev->current.get();
    return socket_proxy_send(dev->sock, cmd->packet.data(), static_cast<uint32_t>(cmd->packet.size()), res_query_on_send,
                             dev);
}

// Sends the command that caused the connection. Later commands on the same socket skip this step,
// since res_query_execute_cmd sends them directly.
int32_t res_query_on_connect(int32_t errcode, uint32_t, void *user_data)
{
    auto *dev = static_cast<HUB_DEVICE *>(user_data);
    if (errcode != kResQueryOk) {
        handle_op_error(dev, errcode);
        return 0;
    }
    if (dev->current == nullptr) {
        handle_op_error(dev, SOCKET_PROXY_RESULT_CANCELLED);
        return 0;
    }
    if (int32_t rc = send_current(dev); rc != kResQueryOk)
        res_query_handle_network_error(dev, rc);
    return 0;
}

// Takes the next queued command and starts it. A start that fails is
// returned to a committing caller (its command is dropped); otherwise it is a
// network error of the command, which is retried and finally reported.
int32_t res_query_execute_cmd(HUB_DEVICE *dev, bool from_commit)
{
    if (dev->current != nullptr)
        return kResQueryOk;
    // An idle device holds neither a socket nor a buffer, and res_query_commit_cmd recognises it
    // partly by the missing socket.
    if (dev->queue.empty()) {
        res_query_close_socket(dev);
        release_buffer(dev);
        return kResQueryOk;
    }
    dev->current = std::move(dev->queue.front());
    dev->queue.pop_front();
    dev->watchdog_flag = 0;
    int32_t rc = kResQueryOk;
    if (dev->sock == -1) {
        const RES_QUERY_SERVER &server = server_of(dev->kind);
        rc = socket_proxy_create(&dev->sock, SOCKET_PROXY_TCP);
        if (rc == kResQueryOk)
            rc = socket_proxy_connect_by_domain(dev->sock, server.host, static_cast<uint16_t>(server.port),
                                                res_query_on_connect, dev);
        // The socket exists but its connect did not start, so it is closed here directly. With
        // sock back at -1 the next attempt creates a new one.
        if (rc != kResQueryOk && dev->sock != -1) {
            socket_proxy_close(dev->sock);
            dev->sock = -1;
        }
    } else {
        rc = send_current(dev);
    }
    // Stamped before the failure branch, because the error handling may already start another
    // command, whose own stamp must not be overwritten.
    dev->send_time = res_query_now_seconds();
    if (rc != kResQueryOk) {
        // For a committing caller the return code is the only report: the command is freed and its
        // callback is not called. In the other case the query function has already returned, so
        // the failure takes the retry path.
        if (from_commit) {
            free_current(dev);
            res_query_close_socket(dev);
            return rc;
        }
        res_query_handle_network_error(dev, rc);
    }
    return kResQueryOk;
}

int32_t res_query_commit_cmd(int32_t kind, std::unique_ptr<RES_QUERY_CMD> cmd)
{
    HUB_DEVICE *dev = res_query_device_of(kind);
    if (dev == nullptr)
        return RES_QUERY_ERR_INVALID_ARG;
    dev->queue.push_back(std::move(cmd));
    // Idle means no socket, no current command, no retry wait and nothing queued before this one.
    // Otherwise a completion or the retry timer is still due and takes the queue further.
    if (dev->sock == -1 && dev->current == nullptr && dev->retry_timer_id == 0 && dev->queue.size() == 1) {
        int32_t rc = res_query_execute_cmd(dev, true);
        if (rc != kResQueryOk)
            return rc;
    }
    return kResQueryOk;
}

// ---- Answers of the binary hubs -----------------------------------------------------------------

bool still_wanted(HUB_DEVICE *dev) { return dev->current != nullptr && dev->current->user_data != nullptr; }

void shub_failed(RES_QUERY_CMD *cmd)
{
    cmd->shub_callback(cmd->user_data, -1, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, "");
}

void handle_server_res_resp(HUB_DEVICE *dev, const uint8_t *packet, uint32_t len, int32_t decrypt_rc)
{
    RES_QUERY_CMD *cmd = dev->current.get();
    if (cmd->shub_callback == nullptr)
        return;
    HUB_SHUB_ANSWER answer;
    HUB_PACKET_HEAD head{};
    // Tested from left to right, so an answer that failed decryption or has the wrong type is not
    // parsed at all. Without the sequence test an answer to another command could be credited to
    // this one.
    if (decrypt_rc != kResQueryOk || hub_read_shub_answer(packet, len, &answer) != kResQueryOk ||
        hub_read_packet_head(packet, len, &head) != kResQueryOk || head.sequence != cmd->sequence) {
        shub_failed(cmd);
        return;
    }
    // The pointers passed on lead into the local answer, so the handler must copy what it wants to
    // keep. Entries are delivered before bad_entry is looked at, so a query can end with -1 after
    // some servers were already added.
    for (const HUB_SERVER_ENTRY &entry : answer.servers) {
        if (entry.has_zero_byte)
            continue;
        if (g_add_server != nullptr)
            g_add_server(cmd->user_data, entry.url.data(), static_cast<uint32_t>(entry.url.size()),
                         entry.ref_url.data(), static_cast<uint32_t>(entry.ref_url.size()), 0,
                         entry.resource_type);
        // A callback may have cancelled the query.
        if (!still_wanted(dev))
            return;
    }
    if (answer.bad_entry != 0) {
        shub_failed(cmd);
        return;
    }
    // An id is passed only at its full HUB_CID_SIZE length and is null otherwise, so the callback
    // must test it before reading. These pointers also end with the call.
    cmd->shub_callback(cmd->user_data, 0, answer.no_result, answer.file_size,
                       answer.tcid_len == HUB_CID_SIZE ? answer.tcid : nullptr,
                       answer.gcid_len == HUB_CID_SIZE ? answer.gcid : nullptr, answer.hub_level,
                       answer.block_hashes.empty() ? nullptr : answer.block_hashes.data(),
                       static_cast<uint32_t>(answer.block_hashes.size()), answer.block_size, answer.suffix);
}

void peer_failed(RES_QUERY_CMD *cmd)
{
    if (cmd->phub_callback != nullptr)
        cmd->phub_callback(cmd->user_data, -1, 0, RES_QUERY_PEER_ANSWER_INTERVAL);
    else if (cmd->tracker_callback != nullptr)
        cmd->tracker_callback(cmd->user_data, -1, 0, RES_QUERY_PEER_ANSWER_INTERVAL, 0);
}

// A peer-hub or tracker answer: each admitted peer goes to the engine, then
// the answer callback.
void handle_peer_list_answer(HUB_DEVICE *dev, const uint8_t *packet, uint32_t len, int32_t decrypt_rc)
{
    RES_QUERY_CMD *cmd = dev->current.get();
    // The kind picks the reader, the arguments and the callback. Both readers fill the same
    // HUB_PEER_ANSWER, which lets the rest be shared.
    const bool tracker = dev->kind == RES_QUERY_KIND_TRACKER;
    HUB_PEER_ANSWER answer;
    HUB_PACKET_HEAD head{};
    const int32_t rc = decrypt_rc != kResQueryOk ? decrypt_rc
                       : tracker         ? hub_read_tracker_answer(packet, len, &answer)
                                         : hub_read_phub_answer(packet, len, &answer);
    if (rc != kResQueryOk || hub_read_packet_head(packet, len, &head) != kResQueryOk) {
        peer_failed(cmd);
        return;
    }
    if (head.sequence != cmd->sequence) {
        std::printf("\n notify_res_query_%s_failed!\n", tracker ? "tracker" : "phub");
        peer_failed(cmd);
        return;
    }
    for (const HUB_PEER_ENTRY &peer : answer.peers) {
        // Only the low byte of the capability is passed on: 0x1234 would arrive as 0x34.
        if (g_add_peer != nullptr)
            g_add_peer(cmd->user_data, peer.peer_id, tracker ? nullptr : answer.gcid,
                       tracker ? UINT64_MAX : answer.file_size, static_cast<uint8_t>(peer.capability & 0xFF),
                       peer.ip, peer.tcp_port, peer.udp_port, peer.value, tracker ? 0 : 1);
        // A cancel inside the handler only clears user_data, whereas uninit_res_query_module frees
        // the command and leaves current null. This test covers both, and it must come before cmd
        // is used again.
        if (!still_wanted(dev))
            return;
    }
    if (answer.bad_entry != 0) {
        peer_failed(cmd);
        return;
    }
    if (tracker)
        cmd->tracker_callback(cmd->user_data, 0, answer.result, RES_QUERY_PEER_ANSWER_INTERVAL,
                              answer.tracker_value);
    else
        cmd->phub_callback(cmd->user_data, 0, answer.result, RES_QUERY_PEER_ANSWER_INTERVAL);
}

// A complete answer packet of a binary hub: decrypted, checked against its
// command and handed to the command's callbacks. An answer that cannot be
// decrypted or is not the answer to this device's command fails the query
// (it would otherwise stay without an answer for good).
void handle_peer_res_resp(HUB_DEVICE *dev, const uint8_t *packet, uint32_t len, int32_t decrypt_rc)
{
    handle_peer_list_answer(dev, packet, len, decrypt_rc);
}

// As the peer answer, with no gcid, file size -1 and source kind 0.
void handle_tracker_res_resp(HUB_DEVICE *dev, const uint8_t *packet, uint32_t len, int32_t decrypt_rc)
{
    handle_peer_list_answer(dev, packet, len, decrypt_rc);
}

// Runs while the command is still current; the caller frees it afterwards. Faults in the content
// are gathered in rc and passed to the handler, which reports the query as failed without a retry.
// Framing errors are caught earlier, in res_query_handle_recv_callback, and do lead to a retry.
void handle_recv_resp_cmd(HUB_DEVICE *dev, uint8_t *packet, uint32_t len)
{
    // The answer to a cancelled command is still read to its end, which leaves the socket ready
    // for the next command; only the delivery is left out.
    if (!still_wanted(dev))
        return;
    uint32_t plain_len = len;
    // Decryption works in place: after success the packet holds plain text, and plain_len rather
    // than len is its length.
    int32_t rc = hub_decrypt_packet(packet, len, &plain_len);
    uint32_t type = 0;
    const bool shub = dev->kind == RES_QUERY_KIND_SHUB;
    if (rc == kResQueryOk)
        rc = hub_answer_type(packet, plain_len, shub ? 1 : 0, &type);
    const uint32_t expected = shub                                  ? HUB_CMD_SHUB_ANSWER
                              : dev->kind == RES_QUERY_KIND_TRACKER ? HUB_CMD_TRACKER_ANSWER
                                                                    : HUB_CMD_PHUB_ANSWER;
    if (rc == kResQueryOk && type != expected)
        rc = RES_QUERY_ERR_MALFORMED_ANSWER;
    if (shub)
        handle_server_res_resp(dev, packet, plain_len, rc);
    else if (dev->kind == RES_QUERY_KIND_TRACKER)
        handle_tracker_res_resp(dev, packet, plain_len, rc);
    else
        handle_peer_res_resp(dev, packet, plain_len, rc);
}

// Where the HTTP head ends ("\r\n\r\n" included), or 0.
uint32_t head_length(const char *data, uint32_t len)
{
    // For "HTTP/1.1 200 OK" followed directly by the blank line, the mark is found at 15 and the
    // result is 19. A match gives at least 4, so 0 can stand for not found.
    const std::string_view text(data, len);
    const size_t pos = text.find("\r\n\r\n");
    return pos == std::string_view::npos ? 0 : static_cast<uint32_t>(pos + 4);
}

// Handles the receives of a binary hub answer, for the head as well as the body. Progress is kept
// in received alone: each call finds the HTTP head again, works out the full length and then reads
// on, delivers or refuses.
int32_t res_query_handle_recv_callback(int32_t errcode, uint32_t, char *, uint32_t had_recv, void *user_data)
{
    auto *dev = static_cast<HUB_DEVICE *>(user_data);
    if (errcode != kResQueryOk || dev->current == nullptr) {
        handle_op_error(dev, errcode != kResQueryOk ? errcode : SOCKET_PROXY_RESULT_CANCELLED);
        return 0;
    }
    dev->received += had_recv;
    const uint32_t head_len = head_length(dev->recv_buffer.data(), dev->received);
    if (head_len == 0) {
        // A head that does not fit the buffer is refused.
        if (dev->received >= dev->recv_buffer.size())
            res_query_handle_network_error(dev, RES_QUERY_ERR_HEAD_TOO_LARGE);
        else
            start_receive(dev);
        return 0;
    }
    // The packet head holds body_len, so it must be in completely before the total is known. An
    // HTTP head ending close to the buffer's end leaves too little room for it, so the buffer
    // grows before the next receive.
    if (dev->received < head_len + HUB_PACKET_HEAD_SIZE) {
        if (dev->recv_buffer.size() < head_len + HUB_PACKET_HEAD_SIZE)
            dev->recv_buffer.resize(head_len + HUB_PACKET_HEAD_SIZE);
        start_receive(dev);
        return 0;
    }
    HUB_PACKET_HEAD head{};
    hub_read_packet_head(reinterpret_cast<const uint8_t *>(dev->recv_buffer.data()) + head_len,
                         HUB_PACKET_HEAD_SIZE, &head);
    // Summed in 64 bits, so a body_len near 4294967295 cannot wrap to a small total and slip past
    // the limit. With an HTTP head of 120 bytes and a body of 500, total is 620 plus
    // HUB_PACKET_HEAD_SIZE.
    const uint64_t total = static_cast<uint64_t>(head_len) + HUB_PACKET_HEAD_SIZE + head.body_len;
    if (total > kMaxAnswer) {
        res_query_handle_network_error(dev, RES_QUERY_ERR_ANSWER_TOO_LARGE);
        return 0;
    }
    if (dev->received == total) {
        handle_recv_resp_cmd(dev, reinterpret_cast<uint8_t *>(dev->recv_buffer.data()) + head_len,
                             static_cast<uint32_t>(total - head_len));
        finish_current(dev);
        return 0;
    }
    if (dev->received > total) {
        // More bytes than the packet announces: no further operation would
        // ever report, so the answer is refused now and the command retried.
        res_query_handle_network_error(dev, RES_QUERY_ERR_MALFORMED_ANSWER);
        return 0;
    }
    // resize may move the buffer, so the address for the receive below is taken only afterwards.
    if (dev->recv_buffer.size() < total)
        dev->recv_buffer.resize(static_cast<size_t>(total));
    // The number of missing bytes is now known and exactly that many are requested, so this
    // receive cannot run past the packet's end.
    const int32_t rc = socket_proxy_recv(dev->sock, dev->recv_buffer.data() + dev->received,
                                         static_cast<uint32_t>(total - dev->received),
                                         res_query_handle_recv_callback, dev);
    if (rc != kResQueryOk)
        res_query_handle_network_error(dev, rc);
    return 0;
}

// ---- Answers of the CDN managers -----------------------------------------------------------

// Parses a complete CDN answer and calls the command's callback once per
// entry and once at the end. A missing script part or key is a network error
// of the command.
void handle_cdn_answer(HUB_DEVICE *dev)
{
    const uint32_t len = dev->received;
    // len is at most 1023, because start_receive holds back one byte of the 1024, so the
    // terminator has its place.
    dev->recv_buffer[len] = '\0';
    const char *text = dev->recv_buffer.data();
    RES_QUERY_CMD *cmd = dev->current.get();
    // This manager answers with peers, an address and a port each. The other two answer with URLs,
    // whose parsing needs the signing salt; there the callback's last argument is the URL's length
    // instead of a port.
    if (dev->kind == RES_QUERY_KIND_CDN_MANAGER) {
        std::vector<HUB_CDN_PEER> peers;
        if (hub_parse_cdn_answer(text, len, &peers) != kResQueryOk) {
            res_query_handle_network_error(dev, RES_QUERY_ERR_ANSWER_TOO_LARGE);
            return;
        }
        for (const HUB_CDN_PEER &peer : peers) {
            // The callback for one entry may cancel the query and must not be called again after
            // that. The loop is left with break, as finish_current below still has to free the
            // command.
            if (!still_wanted(dev))
                break;
            cmd->cdn_callback(kResQueryOk, cmd->user_data, 0, 0, peer.ip.c_str(), peer.port);
        }
    } else {
        std::vector<std::string> urls;
        if (hub_parse_lumo_cdn_answer(text, len, g_res_query_setting.cdn_sign_salt, &urls) != kResQueryOk) {
            res_query_handle_network_error(dev, RES_QUERY_ERR_ANSWER_TOO_LARGE);
            return;
        }
        for (const std::string &url : urls) {
            if (!still_wanted(dev))
                break;
            cmd->cdn_callback(kResQueryOk, cmd->user_data, 0, 0, url.data(), static_cast<uint32_t>(url.size()));
        }
    }
    // The fourth argument, 1, marks the end of the entries. When the answer has none, this is the
    // only call the caller gets.
    if (still_wanted(dev))
        cmd->cdn_callback(kResQueryOk, cmd->user_data, 0, 1, nullptr, 0);
    finish_current(dev);
}

int32_t on_cdn_recv(int32_t errcode, uint32_t, char *, uint32_t had_recv, void *user_data)
{
    auto *dev = static_cast<HUB_DEVICE *>(user_data);
    // In HTTP a closed connection can mark the end of an answer without a length, so it is not
    // treated as an error here; what has arrived is evaluated.
    const bool closed = errcode == SOCKET_PROXY_RESULT_PEER_CLOSED;
    if ((errcode != kResQueryOk && !closed) || dev->current == nullptr) {
        handle_op_error(dev, errcode != kResQueryOk ? errcode : SOCKET_PROXY_RESULT_CANCELLED);
        return 0;
    }
    dev->received += had_recv;
    const uint32_t capacity = static_cast<uint32_t>(dev->recv_buffer.size()) - 1;
    HTTP_RESPN_HEADER header;
    header.buffer = dev->recv_buffer.data();
    header.buffer_size = capacity;
    header.held = dev->received;
    const int32_t parsed = http_parse_header(&header);
    if (parsed != kResQueryOk) {
        // An incomplete head is waited for only while more can come, that is, while the connection
        // is open and room is left. Otherwise, or when the head cannot be parsed, the attempt
        // counts as failed.
        if (parsed == HTTP_ERR_HEADER_INCOMPLETE && !closed && dev->received < capacity)
            start_receive(dev);
        else
            res_query_handle_network_error(
                dev, parsed == HTTP_ERR_HEADER_INCOMPLETE ? RES_QUERY_ERR_HEAD_TOO_LARGE : parsed);
        return 0;
    }
    // The whole answer is in (by its length, by the end of its script, or
    // because only the first 1023 bytes are looked at), or the peer closed.
    const uint64_t head_len = static_cast<uint64_t>(header.body_start - header.buffer);
    // With a head of 150 bytes and a Content-Length of 200 the first test holds from 350 bytes on.
    // A Content-Length of 5000 is out of reach, so there the wait ends at 1023 bytes at the
    // latest.
    const bool complete = (header.has_content_length != 0 && dev->received >= head_len + header.content_length) ||
                          hub_cdn_has_script(dev->recv_buffer.data(), dev->received) != 0 ||
                          dev->received >= capacity || closed;
    // An answer that is not complete has received below capacity, so start_receive has at least
    // one byte of room.
    if (!complete) {
        start_receive(dev);
        return 0;
    }
    if (!still_wanted(dev)) {
        finish_current(dev);
        return 0;
    }
    handle_cdn_answer(dev);
    return 0;
}

// ---- Building and committing -------------------------------------------------------------------

bool text_ok(const char *text, uint32_t len) { return len == 0 || text != nullptr; }

// Last step shared by the binary hub queries. The sequence goes both into the packet and into cmd,
// which is what lets the answer be matched to its command.
int32_t commit_hub_packet(int32_t kind, uint32_t version, uint32_t sequence, const std::vector<uint8_t> &body,
                          std::unique_ptr<RES_QUERY_CMD> cmd)
{
    const RES_QUERY_SERVER &server = server_of(kind);
    if (server.host[0] == '\0')
        return RES_QUERY_ERR_NO_SERVER;
    int32_t rc = hub_make_post_packet(version, sequence, body, server.host, static_cast<uint16_t>(server.port),
                                      &cmd->packet);
    if (rc != kResQueryOk)
        return rc;
    cmd->sequence = sequence;
    return res_query_commit_cmd(kind, std::move(cmd));
}

int32_t commit_shub(void *context, res_query_shub_handler callback, const HUB_SHUB_QUERY &query)
{
    if (!g_initialized)
        return RES_QUERY_ERR_NOT_INITIALIZED;
    if (callback == nullptr)
        return RES_QUERY_ERR_INVALID_ARG;
    HUB_IDENTITY id;
    fill_identity(&id);
    std::vector<uint8_t> body;
    // The body is built before this function returns, so the texts and ids the query points to
    // need to live only that long. Of the caller's data, just the context pointer is kept.
    if (int32_t rc = hub_build_shub_body(&query, &id, &body); rc != kResQueryOk)
        return rc;
    auto cmd = std::make_unique<RES_QUERY_CMD>();
    cmd->shub_callback = callback;
    cmd->user_data = context;
    cmd->cmd_code = HUB_CMD_SHUB_QUERY;
    // The number is used up even when the commit fails. Gaps do not matter, since an answer is
    // only compared for equality with its own command's number.
    return commit_hub_packet(RES_QUERY_KIND_SHUB, HUB_SHUB_VERSION, g_shub_sequence++, body, std::move(cmd));
}

// A CDN request is built without a sequence number, so its answer is matched only by arriving on
// the device's socket while the command is current.
int32_t commit_cdn(int32_t kind, const char *path, const uint8_t *gcid, res_query_cdn_handler callback,
                   void *context)
{
    if (!g_initialized)
        return RES_QUERY_ERR_NOT_INITIALIZED;
    if (callback == nullptr || gcid == nullptr)
        return RES_QUERY_ERR_CDN_INVALID_ARG;
    const RES_QUERY_SERVER &server = server_of(kind);
    if (server.host[0] == '\0')
        return RES_QUERY_ERR_NO_SERVER;
    auto cmd = std::make_unique<RES_QUERY_CMD>();
    if (int32_t rc = hub_make_cdn_request(path, gcid, server.host, static_cast<uint16_t>(server.port),
                                          &cmd->packet);
        rc != kResQueryOk)
        return rc;
    cmd->cdn_callback = callback;
    cmd->user_data = context;
    cmd->cmd_code = HUB_CMD_CDN_QUERY;
    return res_query_commit_cmd(kind, std::move(cmd));
}

// Puts a device into its idle state by overwriting sock and retry_timer_id, without closing or
// cancelling anything. The module therefore has to be shut down before it is initialised again.
void reset_device(HUB_DEVICE *dev, int32_t kind)
{
    dev->kind = kind;
    dev->sock = -1;
    dev->queue.clear();
    dev->current.reset();
    dev->retry_timer_id = 0;
    dev->send_time = 0;
    dev->watchdog_flag = 0;
    release_buffer(dev);
}

}  // namespace

// ---- Module -------------------------------------------------------------------------------------

int32_t init_res_query_module()
{
    init_res_query_setting();
    for (size_t i = 0; i < kKinds.size(); ++i)
        reset_device(&g_res_query_devices[i], kKinds[i]);
    // Set last, so queries are accepted only once the settings and devices are ready.
    g_initialized = true;
    return kResQueryOk;
}

int32_t uninit_res_query_module()
{
    // Cleared first: completions of operations cancelled below then start no further command, and
    // new queries are refused. Queries still waiting are dropped without a call to their
    // callbacks.
    g_initialized = false;
    for (HUB_DEVICE &dev : g_res_query_devices) {
        dev.queue.clear();
        free_current(&dev);
        if (dev.retry_timer_id != 0) {
            cancel_timer(dev.retry_timer_id);
            dev.retry_timer_id = 0;
        }
        if (dev.sock != -1) {
            uint32_t pending = 0;
            socket_proxy_peek_op_count(dev.sock, SOCKET_PROXY_DEVICE_TCP, &pending);
            // With an operation pending, sock keeps its value, because res_query_handle_cancel_msg
            // needs it to close the socket when the cancel is reported.
            if (pending == 0) {
                socket_proxy_close(dev.sock);
                dev.sock = -1;
            } else {
                // The cancelled operation reports -2 and closes the socket.
                socket_proxy_cancel(dev.sock, SOCKET_PROXY_DEVICE_TCP);
            }
        }
        release_buffer(&dev);
    }
    return kResQueryOk;
}

int32_t force_close_res_query_module_res()
{
    // Only forgets the sockets: none is closed here, and queues and current commands stay as they
    // are. A later res_query_close_socket then returns at once.
    for (HUB_DEVICE &dev : g_res_query_devices)
        dev.sock = -1;
    return kResQueryOk;
}

int32_t res_query_register_add_resource_handler(res_query_add_server_res_handler add_server,
                                                res_query_add_peer_res_handler add_peer)
{
    g_add_server = add_server;
    g_add_peer = add_peer;
    return kResQueryOk;
}

// ---- Queries ------------------------------------------------------------------------------------

int32_t res_query_shub_by_url(void *context, res_query_shub_handler callback, const char *url, uint32_t url_len,
                              const char *ref_url, uint32_t ref_len, uint8_t /*query_flag*/,
                              uint32_t wanted_count, uint8_t bonus_count, uint32_t query_sequence)
{
    if (url_len > RES_QUERY_MAX_TEXT_LEN || ref_len > RES_QUERY_MAX_TEXT_LEN)
        return RES_QUERY_ERR_TEXT_TOO_LONG;
    if (url == nullptr || url_len == 0 || !text_ok(ref_url, ref_len))
        return RES_QUERY_ERR_INVALID_ARG;
    HUB_SHUB_QUERY query{};
    // No flag is set for a lookup by URL, and the cid and size stay empty. The same URL serves as
    // the first text and as the origin.
    query.query_flags = 0;
    query.first_text = url;
    query.first_len = url_len;
    query.tcid = nullptr;
    query.file_size = 0;
    query.origin_url = url;
    query.origin_len = url_len;
    query.wanted_count = wanted_count;
    query.bonus_count = bonus_count;
    query.query_sequence = query_sequence;
    query.ref_url = ref_url;
    query.ref_len = ref_len;
    return commit_shub(context, callback, query);
}

int32_t res_query_shub_by_cid(void *context, res_query_shub_handler callback, const uint8_t *tcid,
                              uint64_t file_size, int32_t has_gcid, const char *gcid_or_url,
                              uint32_t gcid_or_url_len, uint8_t /*query_flag*/, uint32_t wanted_count,
                              uint8_t bonus_count, uint32_t query_sequence, uint32_t /*reserved*/)
{
    if (gcid_or_url_len > RES_QUERY_MAX_TEXT_LEN)
        return RES_QUERY_ERR_TEXT_TOO_LONG;
    // With has_gcid set, the text must be a gcid of exactly RES_QUERY_CID_SIZE bytes. Otherwise it
    // is taken as a URL, which may have length 0 but still needs a non-null pointer.
    if (tcid == nullptr || gcid_or_url == nullptr || (has_gcid != 0 && gcid_or_url_len != RES_QUERY_CID_SIZE))
        return RES_QUERY_ERR_INVALID_ARG;
    const auto placeholder_len = static_cast<uint32_t>(std::strlen(RES_QUERY_PLACEHOLDER_URL));
    HUB_SHUB_QUERY query{};
    query.query_flags = has_gcid != 0 ? (HUB_SHUB_FLAG_TCID | HUB_SHUB_FLAG_GCID) : HUB_SHUB_FLAG_TCID;
    query.first_text = gcid_or_url;
    query.first_len = gcid_or_url_len;
    query.tcid = tcid;
    query.file_size = file_size;
    // The caller gives no origin or referring URL for a lookup by cid, so the placeholder fills
    // both fields.
    query.origin_url = RES_QUERY_PLACEHOLDER_URL;
    query.origin_len = placeholder_len;
    query.wanted_count = wanted_count;
    query.bonus_count = bonus_count;
    query.query_sequence = query_sequence;
    query.ref_url = RES_QUERY_PLACEHOLDER_URL;
    query.ref_len = placeholder_len;
    return commit_shub(context, callback, query);
}

int32_t res_query_phub(void *context, res_query_phub_handler callback, const uint8_t *tcid, const uint8_t *gcid,
                       uint64_t file_size, uint8_t bonus_count, uint8_t peer_type)
{
    if (!g_initialized)
        return RES_QUERY_ERR_NOT_INITIALIZED;
    if (callback == nullptr || tcid == nullptr || gcid == nullptr)
        return RES_QUERY_ERR_INVALID_ARG;
    // Asked before anything is built: without a registered source the query ends here, nothing is
    // queued and no sequence number is used up.
    RES_QUERY_TRANSFER_FACTS facts{};
    if (int32_t rc = res_query_get_transfer_facts(&facts); rc != kResQueryOk)
        return rc;
    HUB_IDENTITY id;
    fill_identity(&id);
    // The values are assigned by position. bonus_count and peer_type are both uint8_t, so swapping
    // them would compile unnoticed.
    HUB_PHUB_QUERY query{tcid, file_size, gcid, bonus_count, peer_type, facts.p2p_capability};
    std::vector<uint8_t> body;
    if (int32_t rc = hub_build_phub_body(&query, &id, &body); rc != kResQueryOk)
        return rc;
    auto cmd = std::make_unique<RES_QUERY_CMD>();
    cmd->phub_callback = callback;
    cmd->user_data = context;
    cmd->cmd_code = HUB_CMD_PHUB_QUERY;
    return commit_hub_packet(RES_QUERY_KIND_PHUB, HUB_PHUB_VERSION, g_phub_sequence++, body, std::move(cmd));
}

int32_t res_query_tracker(void *context, res_query_tracker_handler callback, uint32_t tracker_value,
                          const uint8_t *gcid, uint64_t file_size, uint8_t wanted_count, uint8_t /*bonus_count*/,
                          uint32_t /*reserved1*/, uint32_t /*reserved2*/)
{
    if (!g_initialized)
        return RES_QUERY_ERR_NOT_INITIALIZED;
    if (callback == nullptr || gcid == nullptr)
        return RES_QUERY_ERR_INVALID_ARG;
    RES_QUERY_TRANSFER_FACTS facts{};
    if (int32_t rc = res_query_get_transfer_facts(&facts); rc != kResQueryOk)
        return rc;
    HUB_IDENTITY id;
    fill_identity(&id);
    // The order must follow the fields of HUB_TRACKER_QUERY. Both ports are uint16_t, so mixing
    // them up would not be caught by the compiler.
    HUB_TRACKER_QUERY query{tracker_value, gcid,           file_size, facts.tcp_port, wanted_count,
                            facts.p2p_capability, facts.udp_port};
    std::vector<uint8_t> body;
    if (int32_t rc = hub_build_tracker_body(&query, &id, &body); rc != kResQueryOk)
        return rc;
    auto cmd = std::make_unique<RES_QUERY_CMD>();
    cmd->tracker_callback = callback;
    cmd->user_data = context;
    cmd->cmd_code = HUB_CMD_TRACKER_QUERY;
    // Tracker packets carry the same version constant as peer hub packets but count their sequence
    // separately.
    return commit_hub_packet(RES_QUERY_KIND_TRACKER, HUB_PHUB_VERSION, g_tracker_sequence++, body,
                             std::move(cmd));
}

int32_t res_query_cdn_manager(int32_t, const uint8_t *gcid, uint64_t, res_query_cdn_handler callback,
                              void *context)
{
    return commit_cdn(RES_QUERY_KIND_CDN_MANAGER, HUB_CDN_MANAGER_PATH, gcid, callback, context);
}

int32_t res_query_lumo_cdn_manager(int32_t, const uint8_t *gcid, uint64_t, res_query_cdn_handler callback,
                                   void *context)
{
    return commit_cdn(RES_QUERY_KIND_LUMO_CDN_MANAGER, HUB_LUMO_CDN_MANAGER_PATH, gcid, callback, context);
}

int32_t res_query_lumo_p2s_cdn_manager(int32_t, const uint8_t *gcid, uint64_t, res_query_cdn_handler callback,
                                       void *context)
{
    // Uses the same path as the service CDN manager. The kind selects another server, and with it
    // a device with its own socket and queue.
    return commit_cdn(RES_QUERY_KIND_LUMO_P2S_CDN_MANAGER, HUB_LUMO_CDN_MANAGER_PATH, gcid, callback, context);
}

// ---- Cancel and watchdog ---------------------------------------------------------------------------

namespace {

// Drops the context's commands of the device: the current one is no longer
// answered nor retried, the queued ones go. True when any matched.
bool res_query_remove_cmd(HUB_DEVICE *dev, void *context)
{
    bool matched = false;
    if (dev->current != nullptr && dev->current->user_data == context) {
        // The command stays in place because its operation is still under way. If it were freed
        // here, the next completion would find no current command and take the cancel path,
        // closing a socket that queued commands can still use.
        dev->current->user_data = nullptr;
        matched = true;
    }
    for (auto it = dev->queue.begin(); it != dev->queue.end();) {
        if ((*it)->user_data == context) {
            // A queued command has no operation under way, so it can be freed on the spot. Its
            // callback is not called.
            it = dev->queue.erase(it);
            matched = true;
        } else {
            ++it;
        }
    }
    // With nothing left to retry the wait is ended early; while the timer id was set,
    // res_query_commit_cmd would only queue the next query instead of starting it.
    if (dev->retry_timer_id != 0 && dev->queue.empty() && dev->current == nullptr) {
        cancel_timer(dev->retry_timer_id);
        dev->retry_timer_id = 0;
    }
    return matched;
}

// The watchdog of one device: a command waiting more than 50 s for its
// answer has its socket's operations cancelled (reported as a time-out).
void res_query_update_last_cmd(HUB_DEVICE *dev, uint32_t now)
{
    // Skips a device with nothing running, one whose cancel has been issued and awaits its report,
    // and one without a socket to cancel on.
    if (dev->current == nullptr || dev->watchdog_flag != 0 || dev->sock == -1)
        return;
    // For a command started at 100, 150 is still in time (50 <= 50) and 151 is the first second
    // that fires. A clock that went back is skipped, as the unsigned difference would wrap to a
    // huge value.
    if (now < dev->send_time || now - dev->send_time <= kWatchdogSeconds)
        return;
    // Raised before the cancel, so that the completion reads as a time-out whenever it is
    // delivered.
    dev->watchdog_flag = 1;
    socket_proxy_cancel(dev->sock, SOCKET_PROXY_DEVICE_TCP);
}

}  // namespace

// Cancels a context's commands at one kind of server only; queries at other kinds need their own
// call. Returns 0 if at least one command matched and -1 if none did, for instance because the
// answer was already delivered.
int32_t res_query_cancel(void *context, int32_t kind)
{
    HUB_DEVICE *dev = res_query_device_of(kind);
    if (dev == nullptr)
        return -1;
    return res_query_remove_cmd(dev, context) ? 0 : -1;
}

// Has to be called from time to time, as the time limit is checked nowhere else. A device runs one
// command at a time, so a hung one would hold up those queued behind it.
int32_t res_query_update_hub()
{
    const uint32_t now = res_query_now_seconds();
    // The binary hubs first, then the CDN managers, whose commands can hang
    // the same way.
    for (HUB_DEVICE &dev : g_res_query_devices)
        res_query_update_last_cmd(&dev, now);
    return kResQueryOk;
}

// null brings back mw_time. A change while a command runs mixes two time bases: a lower new time
// keeps the watchdog quiet, and a much higher one fires it.
void res_query_set_seconds_clock(RES_QUERY_SECONDS_FN clock) { g_res_query_seconds_clock.store(clock); }

int32_t res_query_get_device_info(int32_t kind, RES_QUERY_DEVICE_INFO *info)
{
    const HUB_DEVICE *dev = res_query_device_of(kind);
    if (dev == nullptr || info == nullptr)
        return RES_QUERY_ERR_INVALID_ARG;
    info->has_socket = dev->sock != -1 ? 1 : 0;
    info->has_current = dev->current != nullptr ? 1 : 0;
    // The current command is not counted, as it left the queue when it was started.
    info->queued = static_cast<uint32_t>(dev->queue.size());
    info->retry_pending = dev->retry_timer_id != 0 ? 1 : 0;
    info->watchdog_fired = dev->watchdog_flag;
    return kResQueryOk;
}
