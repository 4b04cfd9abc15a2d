// The multicast discovery client: see multicast_client.h.
#include "download_engine/multi_cast/multicast_client.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/interface/device_info.h"
#include "download_engine/socket_proxy/socket_proxy.h"

namespace {

struct MULTICAST_LISTENER;

// Send records and receiving sockets still waiting for their last report.
uint32_t g_multicast_records = 0;

}  // namespace

// A started client. The receiving socket and its buffer live in a listener
// record of their own, which outlives the client until the socket's last
// pending receive has reported (a cancelled receive still writes into it).
struct MULTICAST_CLIENT {
    MW_SOCKADDR group_addr{};  // family, port (network order), group (network order)
    MULTICAST_LISTENER *listener = nullptr;
    std::string location;
    std::string service_type;
    std::string description;
    int32_t timer_id = -1;
};

namespace {

struct MULTICAST_LISTENER {
    MULTICAST_LISTENER() { ++g_multicast_records; }
    ~MULTICAST_LISTENER() { --g_multicast_records; }
    MULTICAST_LISTENER(const MULTICAST_LISTENER &) = delete;
    MULTICAST_LISTENER &operator=(const MULTICAST_LISTENER &) = delete;

    int32_t sock = -1;
    char buffer[MULTICAST_BUFFER_SIZE];
    uint32_t received = 0;
    uint32_t group = 0;                // network order; joined when it is a multicast address
    MULTICAST_CLIENT *client = nullptr;  // null once the client is stopped
};

// One message being sent, from its own socket.
struct MULTICAST_SEND {
    MULTICAST_SEND() { ++g_multicast_records; }
    ~MULTICAST_SEND() { --g_multicast_records; }
    MULTICAST_SEND(const MULTICAST_SEND &) = delete;
    MULTICAST_SEND &operator=(const MULTICAST_SEND &) = delete;

    char buffer[MULTICAST_BUFFER_SIZE];
    uint32_t length = 0;
    uint32_t sent = 0;
    MW_SOCKADDR dest{};
    int32_t sock = -1;
    int32_t repeats = 0;
};

}  // namespace

// The started clients; callbacks check here that their client still exists.
std::set<MULTICAST_CLIENT *> g_multi_cast_client_set;

namespace {

bool is_multicast(uint32_t addr) { return IN_MULTICAST(ntohl(addr)); }

int32_t set_int_option(int32_t sock, int level, int name, int value)
{
    return ::setsockopt(sock, level, name, &value, sizeof value) == 0 ? 0 : -1;
}

int32_t set_membership(int32_t sock, uint32_t group, bool join)
{
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = group;
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);  // every interface the system picks
    return ::setsockopt(sock, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &mreq, sizeof mreq) == 0
               ? 0
               : -1;
}

// TTL 1 for unicast and multicast datagrams alike.
int32_t set_ttl_one(int32_t sock)
{
    if (mw_set_socket_ttl(sock, MULTICAST_TTL) != 0)
        return -1;
    return set_int_option(sock, IPPROTO_IP, IP_MULTICAST_TTL, MULTICAST_TTL);
}

// Options of a socket that talks to the group: TTL 1, no copy of our own
// datagrams, and membership of the group when it is a multicast one.
int32_t set_group_options(int32_t sock, uint32_t group)
{
    if (set_ttl_one(sock) != 0)
        return -1;
    if (!is_multicast(group))
        return 0;
    if (set_int_option(sock, IPPROTO_IP, IP_MULTICAST_LOOP, 0) != 0)
        return -1;
    return set_membership(sock, group, true);
}

void free_send(MULTICAST_SEND *rec)
{
    if (rec->sock >= 0)
        socket_proxy_close(rec->sock);
    delete rec;
}

int32_t handle_multicast_send(int32_t errcode, uint32_t pending_op_count, char *, uint32_t had_send,
                              void *user_data)
{
    auto *rec = static_cast<MULTICAST_SEND *>(user_data);
    if (errcode != 0) {
        // A send error ends this message silently.
        if (pending_op_count == 0)
            free_send(rec);
        return 0;
    }
    rec->sent += had_send;
    if (rec->sent < rec->length) {
        if (socket_proxy_sendto(rec->sock, rec->buffer + rec->sent, rec->length - rec->sent, &rec->dest,
                                handle_multicast_send, rec) != 0)
            free_send(rec);
        return 0;
    }
    if (rec->repeats > 0) {
        --rec->repeats;
        rec->sent = 0;
        if (socket_proxy_sendto(rec->sock, rec->buffer, rec->length, &rec->dest, handle_multicast_send, rec) != 0)
            free_send(rec);
        return 0;
    }
    free_send(rec);
    return 0;
}

// Sends a formatted message from a new socket; group is 0 for a unicast
// answer. The record owns its copy of the message, so the client may go
// away while it is out.
void send_message(const char *text, uint32_t length, const MW_SOCKADDR &dest, uint32_t group, int32_t repeats)
{
    auto rec = std::make_unique<MULTICAST_SEND>();
    std::memcpy(rec->buffer, text, length);
    rec->length = length;
    rec->dest = dest;
    rec->repeats = repeats;
    if (socket_proxy_create(&rec->sock, SOCKET_PROXY_UDP) != 0)
        return;
    const int32_t rc = group != 0 ? set_group_options(rec->sock, group) : set_ttl_one(rec->sock);
    if (rc != 0) {
        free_send(rec.release());
        return;
    }
    MULTICAST_SEND *raw = rec.release();
    if (socket_proxy_sendto(raw->sock, raw->buffer, raw->length, &raw->dest, handle_multicast_send, raw) != 0)
        free_send(raw);
}

// The 16 characters of the peer id (the fallback id while none is known).
void peer_id(char out[MW_PEERID_LEN + 1])
{
    const int32_t rc = get_peerid(out, static_cast<int32_t>(MW_PEERID_LEN + 1));
    if (rc != 0 && rc != MW_ERR_PEERID_NOT_AVAILABLE)
        std::memcpy(out, MW_PEERID_FALLBACK, MW_PEERID_LEN + 1);
    out[MW_PEERID_LEN] = '\0';
}

int32_t format_for(const MULTICAST_CLIENT *client, int32_t kind, char *buffer, uint32_t *length)
{
    char pid[MW_PEERID_LEN + 1];
    peer_id(pid);
    return multicast_format_message(kind, client->group_addr.sin_addr, ntohs(client->group_addr.sin_port), pid,
                                    client->location.c_str(), client->service_type.c_str(),
                                    client->description.c_str(), buffer, MULTICAST_BUFFER_SIZE, length);
}

void send_to_group(const MULTICAST_CLIENT *client, int32_t kind, int32_t repeats)
{
    char text[MULTICAST_BUFFER_SIZE];
    uint32_t length = 0;
    if (format_for(client, kind, text, &length) == 0)
        send_message(text, length, client->group_addr, client->group_addr.sin_addr, repeats);
}

// The IPv4 interfaces of the system, as the subnet check wants them.
std::vector<MW_IF_INFO> list_interfaces()
{
    std::vector<MW_IF_INFO> list;
    ifaddrs *head = nullptr;
    if (::getifaddrs(&head) != 0)
        return list;
    for (const ifaddrs *it = head; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_netmask == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        MW_IF_INFO info{};
        std::snprintf(info.name, sizeof info.name, "%s", it->ifa_name);
        info.flags = ((it->ifa_flags & IFF_UP) ? MW_IF_UP : 0) | ((it->ifa_flags & IFF_LOOPBACK) ? MW_IF_LOOPBACK : 0);
        info.addr = reinterpret_cast<const sockaddr_in *>(it->ifa_addr)->sin_addr.s_addr;
        info.netmask = reinterpret_cast<const sockaddr_in *>(it->ifa_netmask)->sin_addr.s_addr;
        list.push_back(info);
    }
    ::freeifaddrs(head);
    return list;
}

void answer_search(const MULTICAST_CLIENT *client, const MW_SOCKADDR &from)
{
    if (from.sin_port == 0)
        return;
    const std::vector<MW_IF_INFO> interfaces = list_interfaces();
    if (!multicast_is_on_attached_subnet(from.sin_addr, interfaces.data(), static_cast<uint32_t>(interfaces.size())))
        return;
    char text[MULTICAST_BUFFER_SIZE];
    uint32_t length = 0;
    if (format_for(client, MULTICAST_MSG_SEARCH_ANSWER, text, &length) == 0) {
        MW_SOCKADDR dest = from;
        dest.sin_family = MW_AF_INET;
        send_message(text, length, dest, 0, 0);
    }
}

// Leaves the group and closes the receiving socket; its last receive has
// reported. The client (if any) stops listening, its announcements go on.
void close_listener(MULTICAST_LISTENER *listener)
{
    if (listener->client != nullptr)
        listener->client->listener = nullptr;
    if (listener->sock >= 0) {
        if (is_multicast(listener->group))
            set_membership(listener->sock, listener->group, false);
        socket_proxy_close(listener->sock);
    }
    delete listener;
}

int32_t handle_multicast_client_io_recvfrom(int32_t errcode, uint32_t pending_op_count, char *, uint32_t had_recv,
                                            const MW_SOCKADDR *from, void *user_data);

int32_t start_receiving(MULTICAST_LISTENER *listener)
{
    listener->received = 0;
    return socket_proxy_recvfrom(listener->sock, listener->buffer, MULTICAST_BUFFER_SIZE,
                                 handle_multicast_client_io_recvfrom, listener);
}

// Every datagram is one message, interpreted by itself from the start of the
// buffer: bytes of two datagrams are never joined, so a truncated or partial
// message is dropped instead of being completed by someone else's datagram.
int32_t handle_multicast_client_io_recvfrom(int32_t errcode, uint32_t pending_op_count, char *, uint32_t had_recv,
                                            const MW_SOCKADDR *from, void *user_data)
{
    auto *listener = static_cast<MULTICAST_LISTENER *>(user_data);
    MULTICAST_CLIENT *client = listener->client;
    if (client == nullptr || g_multi_cast_client_set.count(client) == 0) {
        // The client was stopped: the socket goes once nothing is pending.
        if (pending_op_count == 0)
            close_listener(listener);
        return 0;
    }
    // An empty datagram is reported as a receive that ended with 0 bytes:
    // it is junk like any other and listening goes on.
    if (errcode == SOCKET_PROXY_RESULT_PEER_CLOSED && had_recv == 0)
        errcode = 0;
    if (errcode != 0) {
        if (errcode != SOCKET_PROXY_RESULT_CANCELLED) {
            std::printf("[download_engine][handle_multicast_client_io_recvfrom] recv data error, errorcode=%d\n",
                        errcode);
            std::fflush(stdout);
        }
        if (pending_op_count == 0)
            close_listener(listener);
        return 0;
    }
    listener->received = had_recv;
    // A datagram that filled the whole buffer may have been cut: dropped.
    if (had_recv < MULTICAST_BUFFER_SIZE && from != nullptr) {
        switch (multicast_parse_message(listener->buffer, had_recv)) {
        case MULTICAST_MSG_SEARCH: answer_search(client, *from); break;
        case MULTICAST_MSG_OTHER:
            std::printf("[download_engine] [handle_multicast_client_io_recvfrom] ignore cmd.\n");
            std::fflush(stdout);
            break;
        default: break;
        }
    }
    if (start_receiving(listener) != 0 && pending_op_count == 0)
        close_listener(listener);
    return 0;
}

int32_t handle_multicast_announce_timer(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    constexpr int32_t timer_cancelled = -2;  // the client was stopped and may be gone
    if (result == timer_cancelled)
        return 0;
    auto *client = static_cast<MULTICAST_CLIENT *>(info->user_data);
    if (g_multi_cast_client_set.count(client) != 0)
        send_to_group(client, MULTICAST_MSG_ALIVE, MULTICAST_ALIVE_REPEATS);
    return 0;
}

// Stops the client's listening and timer; the client is not registered.
void release_client(MULTICAST_CLIENT *client)
{
    if (client->timer_id >= 0) {
        cancel_timer(client->timer_id);
        client->timer_id = -1;
    }
    if (MULTICAST_LISTENER *listener = client->listener) {
        listener->client = nullptr;
        client->listener = nullptr;
        uint32_t pending = 0;
        socket_proxy_peek_op_count(listener->sock, SOCKET_PROXY_DEVICE_UDP, &pending);
        if (pending == 0) {
            close_listener(listener);
        } else {
            // The cancelled receive reports with 0 pending and closes it.
            if (is_multicast(listener->group))
                set_membership(listener->sock, listener->group, false);
            listener->group = 0;
            socket_proxy_cancel(listener->sock, SOCKET_PROXY_DEVICE_UDP);
        }
    }
    delete client;
}

}  // namespace

int32_t multicast_parse_message(const char *data, uint32_t length)
{
    if (data == nullptr)
        return MULTICAST_MSG_INCOMPLETE;
    const std::string_view text(data, length);
    if (text.find("\r\n\r\n") == std::string_view::npos)
        return MULTICAST_MSG_INCOMPLETE;
    if (text.find("M-SEARCH *") != std::string_view::npos)
        return MULTICAST_MSG_SEARCH;
    if (text.find("HTTP/1.1 200") != std::string_view::npos)
        return MULTICAST_MSG_ANSWER;
    return MULTICAST_MSG_OTHER;
}

int32_t multicast_format_message(int32_t kind, uint32_t group, uint16_t port, const char *peerid,
                                 const char *location, const char *service_type, const char *description,
                                 char *buffer, uint32_t capacity, uint32_t *length)
{
    if (peerid == nullptr || location == nullptr || service_type == nullptr || description == nullptr ||
        buffer == nullptr || length == nullptr || capacity == 0)
        return -1;
    const std::string_view pid(peerid, strnlen(peerid, MW_PEERID_LEN));
    int written = -1;
    if (kind == MULTICAST_MSG_ALIVE || kind == MULTICAST_MSG_BYEBYE) {
        char host[INET_ADDRSTRLEN] = {};
        in_addr addr{};
        addr.s_addr = group;
        if (::inet_ntop(AF_INET, &addr, host, sizeof host) == nullptr)
            return -1;
        const bool alive = kind == MULTICAST_MSG_ALIVE;
        written = std::snprintf(buffer, capacity,
                                "NOTIFY* http/1.1\r\n"
                                "HOST: %s:%u\r\n"
                                "CACHE-CONTROL: max-age=%s\r\n"
                                "LOCATION: %s\r\n"
                                "NTS: %s\r\n"
                                "ST: %s\r\n"
                                "SERVER-DESC: %.*s;%s\r\n"
                                "\r\n",
                                host, static_cast<unsigned>(port), alive ? "30" : "600", location,
                                alive ? "alive" : "byebye", service_type, static_cast<int>(pid.size()), pid.data(),
                                description);
    } else if (kind == MULTICAST_MSG_SEARCH_ANSWER) {
        written = std::snprintf(buffer, capacity,
                                "HTTP/1.1 200 OK\r\n"
                                "CACHE-CONTROL: max-age=900\r\n"
                                "LOCATION: %s\r\n"
                                "ST: %s\r\n"
                                "SERVER-DESC: %.*s;%s\r\n"
                                "\r\n",
                                location, service_type, static_cast<int>(pid.size()), pid.data(), description);
    }
    // A message cut to fit would lose its empty line: refused instead.
    if (written < 0 || static_cast<uint32_t>(written) >= capacity)
        return -1;
    *length = static_cast<uint32_t>(written);
    return 0;
}

int32_t multicast_is_on_attached_subnet(uint32_t addr, const MW_IF_INFO *list, uint32_t count)
{
    if (addr == 0 || list == nullptr)
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const MW_IF_INFO &info = list[i];
        if ((info.flags & MW_IF_UP) == 0 || info.addr == 0)
            continue;
        if ((addr & info.netmask) == (info.addr & info.netmask))
            return 1;
    }
    return 0;
}

uint32_t multicast_client_count() { return static_cast<uint32_t>(g_multi_cast_client_set.size()); }

uint32_t multicast_pending_record_count() { return g_multicast_records; }

int32_t multicast_client_start(const MULTICAST_CLIENT_PARA *para, MULTICAST_CLIENT **client)
{
    if (client != nullptr)
        *client = nullptr;
    if (para == nullptr || client == nullptr || para->port == 0 || para->group == nullptr ||
        para->location == nullptr || para->service_type == nullptr || para->description == nullptr)
        return -1;
    in_addr group{};
    if (::inet_pton(AF_INET, para->group, &group) != 1)
        return -1;

    // 1. The client record.
    auto created = std::make_unique<MULTICAST_CLIENT>();
    MULTICAST_CLIENT *mc = created.get();
    mc->group_addr.sin_family = MW_AF_INET;
    mc->group_addr.sin_port = htons(para->port);
    mc->group_addr.sin_addr = group.s_addr;
    mc->location = para->location;
    mc->service_type = para->service_type;
    mc->description = para->description;
    // Every message must fit its buffer whole (byebye is the longest NOTIFY).
    char probe[MULTICAST_BUFFER_SIZE];
    uint32_t length = 0;
    if (format_for(mc, MULTICAST_MSG_BYEBYE, probe, &length) != 0 ||
        format_for(mc, MULTICAST_MSG_SEARCH_ANSWER, probe, &length) != 0)
        return -1;

    // 2. The receiving socket: TTL 1, address reuse, no loopback, in the group.
    auto listener = std::make_unique<MULTICAST_LISTENER>();
    listener->group = group.s_addr;
    if (socket_proxy_create(&listener->sock, SOCKET_PROXY_UDP) != 0)
        return -1;
    const bool options_ok = set_ttl_one(listener->sock) == 0 &&
                            set_int_option(listener->sock, SOL_SOCKET, SO_REUSEADDR, 1) == 0 &&
                            (!is_multicast(group.s_addr) ||
                             (set_int_option(listener->sock, IPPROTO_IP, IP_MULTICAST_LOOP, 0) == 0 &&
                              set_membership(listener->sock, group.s_addr, true) == 0));
    if (!options_ok) {
        socket_proxy_close(listener->sock);
        return -1;
    }

    // 3. The first announcement.
    send_to_group(mc, MULTICAST_MSG_ALIVE, MULTICAST_ALIVE_REPEATS);

    // 4. Bound to the group port on all addresses, receiving.
    MW_SOCKADDR any{MW_AF_INET, htons(para->port), htonl(INADDR_ANY)};
    if (mw_socket_bind(listener->sock, &any) != 0) {
        close_listener(listener.release());
        send_to_group(mc, MULTICAST_MSG_BYEBYE, MULTICAST_BYEBYE_REPEATS);
        return -1;
    }
    MULTICAST_LISTENER *raw = listener.release();
    raw->client = mc;
    mc->listener = raw;
    if (start_receiving(raw) != 0) {
        close_listener(raw);
        send_to_group(mc, MULTICAST_MSG_BYEBYE, MULTICAST_BYEBYE_REPEATS);
        return -1;
    }

    // 5. The announcement timer, 6. registration.
    if (start_timer(handle_multicast_announce_timer, -1, MULTICAST_ANNOUNCE_INTERVAL_MS, 0, mc, &mc->timer_id) != 0) {
        mc->timer_id = -1;
        send_to_group(mc, MULTICAST_MSG_BYEBYE, MULTICAST_BYEBYE_REPEATS);
        release_client(created.release());
        return -1;
    }
    g_multi_cast_client_set.insert(created.release());
    *client = mc;
    return 0;
}

int32_t multicast_client_stop(MULTICAST_CLIENT *client)
{
    auto it = g_multi_cast_client_set.find(client);
    if (it == g_multi_cast_client_set.end())
        return 0;
    g_multi_cast_client_set.erase(it);
    if (client->timer_id >= 0) {
        cancel_timer(client->timer_id);
        client->timer_id = -1;
    }
    send_to_group(client, MULTICAST_MSG_BYEBYE, MULTICAST_BYEBYE_REPEATS);
    release_client(client);
    return 0;
}
