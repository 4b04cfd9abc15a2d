// Connecting and sending by host name: the dotted-address shortcut, the host
// table, the common name cache of the engine's own servers, and the frame's
// name lookup behind them.
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/device_handler.h"
#include "common/common/mw_string.h"
#include "common/common/settings.h"
#include "common/common/url.h"
#include "common/interface/os_time.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "download_engine/socket_proxy/socket_proxy_internal.h"

namespace {

constexpr uint32_t kDomainPoolCount = 64;
constexpr uint32_t kMinHostLength = 3;

struct CONNECT_BY_DOMAIN_RECORD {
    int32_t sock;
    SOCKET_PROXY_CONNECT_HANDLER callback;
    void *user_data;
    uint16_t port;      // network order
    uint32_t *address;  // the lookup's result array (one address), see ResultSlot
};

struct SENDTO_BY_DOMAIN_RECORD {
    int32_t sock;
    char *buffer;
    uint32_t len;
    SOCKET_PROXY_SENDTO_HANDLER callback;
    void *user_data;
    uint16_t port;      // network order
    uint32_t *address;  // the lookup's result array (one address), see ResultSlot
};

struct COMMON_DNS_SLOT {
    std::string name;    // empty: a server that is not configured
    uint32_t address;    // network order, 0 = empty
    uint32_t stored_at;  // seconds
};

// Message ids of the pending name lookups of each socket.
using LookupSet = std::map<int32_t, std::vector<int32_t>>;

// The name-lookup thread writes a lookup's result into its result slot, so
// the slot lives apart from the record: when the module stops with lookups
// in flight, their records go but their slots are parked until the next
// start (by then the frame that ran those lookups has ended), so the lookup
// thread never writes into freed memory.
using ResultSlot = std::unique_ptr<uint32_t>;

struct DomainState {
    bool started = false;
    SocketProxyPool<CONNECT_BY_DOMAIN_RECORD> connect_pool;
    SocketProxyPool<SENDTO_BY_DOMAIN_RECORD> sendto_pool;
    LookupSet tcp_lookups;
    LookupSet udp_lookups;
    std::array<COMMON_DNS_SLOT, SOCKET_PROXY_COMMON_DNS_SLOTS> cache{};
    // Host name hash -> the host's addresses.
    std::map<uint32_t, std::vector<uint32_t>> host_table;
    std::vector<ResultSlot> parked_results;
};

DomainState g_domain;

int32_t system_seconds(uint32_t *seconds)
{
    return mw_time(seconds);
}

std::atomic<SOCKET_PROXY_SECONDS_FN> g_socket_proxy_domain_seconds_clock{system_seconds};

uint32_t socket_proxy_domain_now_seconds()
{
    uint32_t seconds = 0;
    g_socket_proxy_domain_seconds_clock.load()(&seconds);
    return seconds;
}

LookupSet &lookups_of(uint16_t device_type)
{
    return device_type == SOCKET_PROXY_DEVICE_UDP ? g_domain.udp_lookups : g_domain.tcp_lookups;
}

void add_lookup(LookupSet &set, int32_t sock, int32_t msgid)
{
    set[sock].push_back(msgid);
}

void remove_lookup(LookupSet &set, int32_t sock, int32_t msgid)
{
    auto it = set.find(sock);
    if (it == set.end())
        return;
    auto &ids = it->second;
    for (auto id = ids.begin(); id != ids.end(); ++id) {
        if (*id == msgid) {
            ids.erase(id);
            break;
        }
    }
    if (ids.empty())
        set.erase(it);
}

void store_common_dns(const char *host, uint32_t address)
{
    if (host == nullptr)
        return;
    const uint32_t now = socket_proxy_domain_now_seconds();
    for (COMMON_DNS_SLOT &slot : g_domain.cache) {
        if (!slot.name.empty() && slot.name == host) {
            slot.address = address;
            slot.stored_at = now;
        }
    }
}

uint32_t host_length(const char *host)
{
    return host ? mw_strlen(host) : 0;
}

// The address of a host known without a lookup: a dotted address, the host
// table (one of the host's addresses at random), or the common name cache.
bool address_without_lookup(const char *host, uint32_t *address)
{
    if (mw_inet_aton(host, address) == 0)
        return true;
    uint32_t hash = 0;
    if (mw_get_url_hash_value(host, host_length(host), &hash) == 0) {
        auto it = g_domain.host_table.find(hash);
        if (it != g_domain.host_table.end() && !it->second.empty()) {
            const auto pick = static_cast<uint32_t>(mw_rand()) % it->second.size();
            *address = it->second[pick];
            return true;
        }
    }
    uint32_t cached = 0;
    if (socket_proxy_query_common_dns(host, &cached) == 0 && cached != 0) {
        *address = cached;
        return true;
    }
    return false;
}

MW_SOCKADDR make_address(uint32_t address, uint16_t port_network)
{
    MW_SOCKADDR addr{};
    addr.sin_family = MW_AF_INET;
    addr.sin_port = port_network;
    addr.sin_addr = address;
    return addr;
}

int32_t post_lookup(const char *host, uint32_t *result, void *record, msg_handler handler, int32_t *msgid)
{
    OP_PARA_DNS para{const_cast<char *>(host), host_length(host) + 1, result, 1};
    MSG_INFO info{};
    info.reserved = 2;
    info.device_type = DEVICE_TYPE_NONE;
    info.operation_type = OP_TYPE_DNS;
    info.operation_parameter = &para;
    info.user_data = record;
    return socket_proxy_map_error(post_message(&info, handler, 1, SOCKET_PROXY_DNS_TIMEOUT_MS, msgid));
}

uint32_t addresses_found(const MSG_INFO *info)
{
    const auto *para = static_cast<const OP_PARA_DNS *>(info->operation_parameter);
    return para ? para->address_count : 0;
}

const char *looked_up_name(const MSG_INFO *info)
{
    const auto *para = static_cast<const OP_PARA_DNS *>(info->operation_parameter);
    return para ? para->host_name : nullptr;
}

int32_t connect_lookup_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t msgid)
{
    // A look-up that reports after the module stopped finds no record.
    auto *record = g_domain.connect_pool.find(info->user_data);
    if (record == nullptr)
        return 0;
    const CONNECT_BY_DOMAIN_RECORD rec = *record;
    g_domain.connect_pool.give(record);
    // The lookup has reported: its result slot goes with this call.
    const ResultSlot slot(rec.address);
    const uint32_t address = *slot;
    remove_lookup(g_domain.tcp_lookups, rec.sock, msgid);
    // Every outcome reports with the socket's whole pending count, so that an
    // owner that closes on 0 never closes under another pending operation.
    if (result != 0) {
        rec.callback(result, socket_proxy_pending_count(rec.sock, SOCKET_PROXY_DEVICE_TCP), rec.user_data);
        return 0;
    }
    if (addresses_found(info) == 0) {
        rec.callback(SOCKET_PROXY_RESULT_TIMEOUT, socket_proxy_pending_count(rec.sock, SOCKET_PROXY_DEVICE_TCP),
                     rec.user_data);
        return 0;
    }
    store_common_dns(looked_up_name(info), address);
    const MW_SOCKADDR addr = make_address(address, rec.port);
    const int32_t rc = socket_proxy_connect(rec.sock, &addr, rec.callback, rec.user_data);
    if (rc != 0)
        rec.callback(rc, socket_proxy_pending_count(rec.sock, SOCKET_PROXY_DEVICE_TCP), rec.user_data);
    return 0;
}

int32_t sendto_lookup_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t msgid)
{
    auto *record = g_domain.sendto_pool.find(info->user_data);
    if (record == nullptr)
        return 0;
    const SENDTO_BY_DOMAIN_RECORD rec = *record;
    g_domain.sendto_pool.give(record);
    // The lookup has reported: its result slot goes with this call.
    const ResultSlot slot(rec.address);
    const uint32_t address = *slot;
    remove_lookup(g_domain.udp_lookups, rec.sock, msgid);
    if (result == 0 && addresses_found(info) == 0)
        result = SOCKET_PROXY_RESULT_TIMEOUT;
    if (result != 0) {
        rec.callback(result, socket_proxy_pending_count(rec.sock, SOCKET_PROXY_DEVICE_UDP), rec.buffer, 0,
                     rec.user_data);
        return 0;
    }
    store_common_dns(looked_up_name(info), address);
    const MW_SOCKADDR addr = make_address(address, rec.port);
    const int32_t rc = socket_proxy_sendto(rec.sock, rec.buffer, rec.len, &addr, rec.callback, rec.user_data);
    if (rc != 0)
        rec.callback(rc, socket_proxy_pending_count(rec.sock, SOCKET_PROXY_DEVICE_UDP), rec.buffer, 0,
                     rec.user_data);
    return 0;
}

}  // namespace

// ---- Internals ----

int32_t init_socket_proxy_domain()
{
    DomainState &d = g_domain;
    if (d.started)
        return 0;
    int32_t rc = d.connect_pool.create(kDomainPoolCount);
    if (rc == 0)
        rc = d.sendto_pool.create(kDomainPoolCount);
    if (rc != 0) {
        d.connect_pool.destroy();
        d.sendto_pool.destroy();
        return rc;
    }
    d.tcp_lookups.clear();
    d.udp_lookups.clear();
    // The names come from the servers' own settings (read with the same
    // defaults as the modules that use them).
    for (uint32_t i = 0; i < SOCKET_PROXY_COMMON_DNS_SLOTS; ++i) {
        const SOCKET_PROXY_SERVER_HOST &server = SOCKET_PROXY_SERVER_HOSTS[i / 2];
        char name[SETTINGS_TEXT_SIZE];
        std::snprintf(name, sizeof name, "%s", server.default_host);
        settings_get_str_item(server.key, name);
        d.cache[i] = COMMON_DNS_SLOT{name, 0, 0};
    }
    d.host_table.clear();
    d.parked_results.clear();
    d.started = true;
    return 0;
}

int32_t uninit_socket_proxy_domain()
{
    DomainState &d = g_domain;
    if (!d.started)
        return 0;
    d.started = false;
    // Their lookups will not report any more: nobody else closes them.
    for (const auto &[sock, ids] : d.tcp_lookups)
        socket_proxy_close(sock);
    d.tcp_lookups.clear();
    d.udp_lookups.clear();
    d.host_table.clear();
    d.connect_pool.for_each([&](CONNECT_BY_DOMAIN_RECORD *rec) { d.parked_results.emplace_back(rec->address); });
    d.sendto_pool.for_each([&](SENDTO_BY_DOMAIN_RECORD *rec) { d.parked_results.emplace_back(rec->address); });
    d.connect_pool.destroy();
    d.sendto_pool.destroy();
    return 0;
}

uint32_t socket_proxy_domain_lookup_count(int32_t sock, uint16_t device_type)
{
    const LookupSet &set = lookups_of(device_type);
    auto it = set.find(sock);
    return it == set.end() ? 0 : static_cast<uint32_t>(it->second.size());
}

int32_t socket_proxy_domain_cancel(int32_t sock, uint16_t device_type)
{
    const LookupSet &set = lookups_of(device_type);
    auto it = set.find(sock);
    if (it == set.end())
        return 0;
    int32_t first = 0;
    // The ids stay registered until their lookups report (-2).
    for (int32_t msgid : it->second) {
        const int32_t rc = socket_proxy_map_error(cancel_message_by_msgid(msgid));
        if (first == 0)
            first = rc;
    }
    return first;
}

// ---- Public ----

int32_t socket_proxy_connect_by_domain(int32_t sock, const char *host, uint16_t port,
                                       SOCKET_PROXY_CONNECT_HANDLER callback, void *user_data)
{
    if (host_length(host) < kMinHostLength)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    uint32_t address = 0;
    if (address_without_lookup(host, &address)) {
        const MW_SOCKADDR addr = make_address(address, mw_htons(port));
        return socket_proxy_connect(sock, &addr, callback, user_data);
    }
    if (callback == nullptr || sock < 0)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    CONNECT_BY_DOMAIN_RECORD *rec = g_domain.connect_pool.take();
    if (rec == nullptr)
        return SOCKET_PROXY_ERR_NO_RECORD;
    rec->sock = sock;
    rec->callback = callback;
    rec->user_data = user_data;
    rec->port = mw_htons(port);
    rec->address = new (std::nothrow) uint32_t(0);
    if (rec->address == nullptr) {
        g_domain.connect_pool.give(rec);
        return SOCKET_PROXY_ERR_NO_RECORD;
    }
    int32_t msgid = 0;
    const int32_t rc =
        post_lookup(host, rec->address, g_domain.connect_pool.token_of(rec), connect_lookup_handler, &msgid);
    if (rc != 0) {
        delete rec->address;
        g_domain.connect_pool.give(rec);
        return rc;
    }
    add_lookup(g_domain.tcp_lookups, sock, msgid);
    return 0;
}

int32_t socket_proxy_sendto_by_domain(int32_t sock, char *buffer, uint32_t len, const char *host, uint16_t port,
                                      SOCKET_PROXY_SENDTO_HANDLER callback, void *user_data)
{
    if (callback == nullptr || buffer == nullptr || len == 0 || host == nullptr || sock < 0)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    uint32_t address = 0;
    if (address_without_lookup(host, &address)) {
        const MW_SOCKADDR addr = make_address(address, mw_htons(port));
        return socket_proxy_sendto(sock, buffer, len, &addr, callback, user_data);
    }
    SENDTO_BY_DOMAIN_RECORD *rec = g_domain.sendto_pool.take();
    if (rec == nullptr)
        return SOCKET_PROXY_ERR_NO_RECORD;
    rec->sock = sock;
    rec->buffer = buffer;
    rec->len = len;
    rec->callback = callback;
    rec->user_data = user_data;
    rec->port = mw_htons(port);
    rec->address = new (std::nothrow) uint32_t(0);
    if (rec->address == nullptr) {
        g_domain.sendto_pool.give(rec);
        return SOCKET_PROXY_ERR_NO_RECORD;
    }
    int32_t msgid = 0;
    const int32_t rc =
        post_lookup(host, rec->address, g_domain.sendto_pool.token_of(rec), sendto_lookup_handler, &msgid);
    if (rc != 0) {
        delete rec->address;
        g_domain.sendto_pool.give(rec);
        return rc;
    }
    add_lookup(g_domain.udp_lookups, sock, msgid);
    return 0;
}

int32_t socket_proxy_query_common_dns(const char *host, uint32_t *address)
{
    if (host == nullptr || address == nullptr)
        return SOCKET_PROXY_ERR_INVALID_ARGUMENT;
    for (const COMMON_DNS_SLOT &slot : g_domain.cache) {
        if (slot.name.empty() || slot.name != host)
            continue;
        // The first slot of the name decides.
        if (slot.address != 0 && socket_proxy_domain_now_seconds() - slot.stored_at <= SOCKET_PROXY_COMMON_DNS_MAX_AGE_S) {
            *address = slot.address;
            return 0;
        }
        return 0;
    }
    return 0;
}

const char *socket_proxy_common_dns_name(uint32_t slot)
{
    return slot < SOCKET_PROXY_COMMON_DNS_SLOTS ? g_domain.cache[slot].name.c_str() : "";
}

void socket_proxy_set_seconds_clock(SOCKET_PROXY_SECONDS_FN clock)
{
    g_socket_proxy_domain_seconds_clock.store(clock ? clock : system_seconds);
}

int32_t dns_clear_domain_map()
{
    g_domain.host_table.clear();
    return 0;
}

