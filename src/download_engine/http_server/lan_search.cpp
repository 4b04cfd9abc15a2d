#include "download_engine/http_server/lan_search.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "common/interface/os_socket.h"
#include "download_engine/socket_proxy/socket_proxy.h"

namespace {

// One computer remembered between searches. An address of 0 marks a free
// entry.
struct CACHED_SERVER {
    uint32_t address = 0;  // network order
    uint16_t port = 0;
    bool reported = false;
};

// One connection attempt. The search generation tells the callbacks of an
// attempt left over from an earlier search (still receiving after a stop)
// from the attempts of the current one: the former are only cleaned up.
struct CONNECT_CONTEXT {
    int32_t sock = -1;
    uint32_t address = 0;  // network order
    uint16_t port = 0;
    uint32_t generation = 0;
    std::vector<char> request;  // owned by the proxy while the send runs
    std::vector<char> recv_buffer;
};

// The process-wide search state, engine thread only.
struct SEARCH_STATE {
    int32_t state = LAN_SEARCH_IDLE;
    uint32_t first_ip = 0;     // host order
    uint32_t last_ip = 0;      // host order; first > last: empty range
    uint64_t last_polled = 0;  // host order, 64-bit so that "just before the first" never wraps
    uint32_t open_connections = 0;
    uint32_t outstanding = 0;
    uint16_t first_port = 0;
    uint16_t last_port = 0;
    int32_t (*found)(t_egm_server *) = nullptr;
    int32_t (*finished)(int32_t) = nullptr;
    std::array<CACHED_SERVER, LAN_SEARCH_CACHE_SIZE> cache{};
    uint32_t generation = 0;
    std::set<CONNECT_CONTEXT *> live;  // every context not yet freed
};

SEARCH_STATE g_search;
int32_t g_search_need_restart = 0;
LAN_SEARCH_LOCAL_ADDRESS_FN g_local_source = nullptr;
LAN_SEARCH_ATTEMPT_OBSERVER g_observer = nullptr;

constexpr std::string_view kCookieName = "Cookie:";

void read_local_address(uint32_t *address, uint32_t *netmask)
{
    if (g_local_source != nullptr) {
        g_local_source(address, netmask);
        return;
    }
    *address = mw_get_local_ip();
    *netmask = mw_get_local_netmask();
}

// The local subnet's range into the search state.
int32_t set_local_range()
{
    uint32_t address = 0;
    uint32_t netmask = 0;
    read_local_address(&address, &netmask);
    if (address == 0)
        return LAN_SEARCH_ERR_NO_LOCAL_IP;
    if (netmask == 0)
        return LAN_SEARCH_ERR_NO_NETMASK;
    uint32_t count = 0;
    lan_search_local_range(address, netmask, &g_search.first_ip, &g_search.last_ip, &count);
    return 0;
}

bool range_empty() { return g_search.first_ip > g_search.last_ip; }

bool all_polled() { return range_empty() || g_search.last_polled >= g_search.last_ip; }

void free_context(CONNECT_CONTEXT *ctx)
{
    g_search.live.erase(ctx);
    delete ctx;
}

// Closes the attempt's socket and frees it; the open count is the current
// search's only.
void close_attempt(CONNECT_CONTEXT *ctx)
{
    socket_proxy_close(ctx->sock);
    if (ctx->generation == g_search.generation && g_search.open_connections > 0)
        --g_search.open_connections;
    free_context(ctx);
}

void finish_search(int32_t result)
{
    g_search.state = LAN_SEARCH_FINISHED;
    if (g_search.finished != nullptr)
        g_search.finished(result);
}

// The search ends once every address has been polled and every attempt has
// completed and closed, whichever callback sees that first.
void finish_if_done()
{
    if (g_search.state == LAN_SEARCH_SEARCHING && g_search.outstanding == 0 && g_search.open_connections == 0 &&
        all_polled())
        finish_search(0);
}

int32_t http_server_single_connect_callback(int32_t errcode, uint32_t pending, void *user_data);
int32_t http_server_single_send_callback(int32_t errcode, uint32_t pending, char *buffer, uint32_t had_send,
                                         void *user_data);
int32_t http_server_single_recv_callback(int32_t errcode, uint32_t pending, char *buffer, uint32_t had_recv,
                                         void *user_data);

// Starts one attempt (address in network order); counts it as outstanding.
int32_t http_server_single_connect(uint32_t address, uint16_t port)
{
    int32_t sock = -1;
    int32_t rc = socket_proxy_create(&sock, SOCKET_PROXY_TCP);
    if (rc != 0)
        return rc;
    auto ctx = std::make_unique<CONNECT_CONTEXT>();
    ctx->sock = sock;
    ctx->address = address;
    ctx->port = port;
    ctx->generation = g_search.generation;
    MW_SOCKADDR addr{};
    addr.sin_family = MW_AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr = address;
    rc = socket_proxy_connect_with_timeout(sock, &addr, LAN_SEARCH_CONNECT_TIMEOUT_MS,
                                           http_server_single_connect_callback, ctx.get());
    if (rc != 0) {
        socket_proxy_close(sock);
        return rc;
    }
    ++g_search.open_connections;
    ++g_search.outstanding;
    g_search.live.insert(ctx.get());
    ctx.release();
    if (g_observer != nullptr)
        g_observer(address, port, g_search.outstanding);
    return 0;
}

// One batch of at most 64 attempts on the first port, from `from` (host
// order) up to the last address of the range.
int32_t start_batch(uint64_t from)
{
    for (uint32_t n = 0; n < LAN_SEARCH_BATCH && from <= g_search.last_ip; ++n, ++from) {
        const int32_t rc = http_server_single_connect(htonl(static_cast<uint32_t>(from)), g_search.first_port);
        if (rc != 0)
            return rc;
        g_search.last_polled = from;
    }
    return 0;
}

// Starts searching the local subnet again, remembered computers first.
int32_t restart_search()
{
    const int32_t rc = set_local_range();
    if (rc != 0)
        return rc;
    ++g_search.generation;
    g_search.open_connections = 0;
    g_search.outstanding = 0;
    g_search.state = LAN_SEARCH_SEARCHING;
    g_search.last_polled = static_cast<uint64_t>(g_search.first_ip) - 1;
    if (range_empty()) {
        finish_search(0);
        return 0;
    }
    for (CACHED_SERVER &server : g_search.cache) {
        if (server.address == 0)
            continue;
        server.reported = false;
        const int32_t err = http_server_single_connect(server.address, server.port);
        if (err != 0)
            break;  // the subnet batches still follow once the started attempts complete
    }
    if (g_search.outstanding > 0)
        return 0;
    const int32_t err = start_batch(g_search.last_polled + 1);
    if (err != 0 && g_search.outstanding == 0) {
        g_search.state = LAN_SEARCH_IDLE;  // nothing runs that could ever end the search
        return err;
    }
    return 0;
}

// The batch's attempts have all completed: the next batch, the end of the
// search, or the end of a wind-down.
void batch_completed()
{
    if (g_search.state == LAN_SEARCH_SEARCHING) {
        if (all_polled()) {
            if (g_search.open_connections == 0)
                finish_search(0);
            return;
        }
        const int32_t rc = start_batch(g_search.last_polled + 1);
        if (rc != 0 && g_search.outstanding == 0)
            finish_search(rc);  // nothing left that could carry the search on
        return;
    }
    if (g_search.state == LAN_SEARCH_STOPPING) {
        g_search.state = LAN_SEARCH_IDLE;
        if (g_search_need_restart != 0) {
            g_search_need_restart = 0;
            const int32_t rc = restart_search();
            if (rc != 0 && g_search.finished != nullptr)
                g_search.finished(rc);  // the caller of restart is waiting for an end
        }
    }
}

void attempt_completed()
{
    if (g_search.outstanding > 0)
        --g_search.outstanding;
    if (g_search.outstanding == 0)
        batch_completed();
}

int32_t http_server_single_connect_callback(int32_t errcode, uint32_t, void *user_data)
{
    auto *ctx = static_cast<CONNECT_CONTEXT *>(user_data);
    const bool current = ctx->generation == g_search.generation;
    if (errcode != 0 || !current) {
        close_attempt(ctx);
    } else {
        ctx->request.resize(LAN_SEARCH_REQUEST_MAX);
        uint32_t len = 0;
        int32_t rc = lan_search_build_request(ctx->address, ctx->port, ctx->request.data(),
                                              static_cast<uint32_t>(ctx->request.size()), &len);
        if (rc == 0)
            rc = socket_proxy_immediate_send(ctx->sock, ctx->request.data(), len, http_server_single_send_callback,
                                             ctx);
        if (rc != 0)
            close_attempt(ctx);
    }
    if (current)
        attempt_completed();
    return 0;
}

int32_t http_server_single_send_callback(int32_t errcode, uint32_t, char *, uint32_t, void *user_data)
{
    auto *ctx = static_cast<CONNECT_CONTEXT *>(user_data);
    ctx->request.clear();
    ctx->request.shrink_to_fit();
    const bool current = ctx->generation == g_search.generation;
    if (errcode != 0) {
        // The computer took the connection but not the request: try its next
        // port while the search runs.
        if (current && g_search.state == LAN_SEARCH_SEARCHING && ctx->port < g_search.last_port)
            http_server_single_connect(ctx->address, static_cast<uint16_t>(ctx->port + 1));
        close_attempt(ctx);
        if (current)
            finish_if_done();
        return 0;
    }
    ctx->recv_buffer.assign(LAN_SEARCH_RECV_BUFFER, 0);
    const int32_t rc = socket_proxy_uncomplete_immediate_recv(ctx->sock, ctx->recv_buffer.data(),
                                                              LAN_SEARCH_RECV_BUFFER,
                                                              http_server_single_recv_callback, ctx);
    if (rc != 0) {
        close_attempt(ctx);
        if (current)
            finish_if_done();
    }
    return 0;
}

void report(const CONNECT_CONTEXT *ctx, const char *line)
{
    // The findings of this search: each address is reported once.
    CACHED_SERVER *known = nullptr;
    CACHED_SERVER *free_entry = nullptr;
    for (CACHED_SERVER &server : g_search.cache) {
        if (server.address == ctx->address && known == nullptr)
            known = &server;
        if (server.address == 0 && free_entry == nullptr)
            free_entry = &server;
    }
    if (known != nullptr) {
        if (known->reported)
            return;
        known->reported = true;
    } else if (free_entry != nullptr) {
        free_entry->address = ctx->address;
        free_entry->port = ctx->port;
        free_entry->reported = true;
    }
    t_egm_server server{};
    server.reserved = 0;
    server.address = ctx->address;
    server.port = ctx->port;
    std::memcpy(server.cookie, line, LAN_SEARCH_COOKIE_LINE);
    if (g_search.found != nullptr)
        g_search.found(&server);
}

int32_t http_server_single_recv_callback(int32_t errcode, uint32_t, char *, uint32_t had_recv, void *user_data)
{
    auto *ctx = static_cast<CONNECT_CONTEXT *>(user_data);
    const bool current = ctx->generation == g_search.generation;
    if (errcode == 0 && current && g_search.state == LAN_SEARCH_SEARCHING) {
        char line[LAN_SEARCH_COOKIE_LINE];
        const size_t len = std::min<size_t>(had_recv, ctx->recv_buffer.size());
        if (lan_search_parse_answer(ctx->recv_buffer.data(), len, line) == 0)
            report(ctx, line);
    }
    close_attempt(ctx);
    if (current)
        finish_if_done();
    return 0;
}

// A text of the Cookie value, cut to 63 bytes.
void lan_search_copy_text(char (&out)[LAN_SEARCH_TEXT_MAX], const char *in)
{
    std::snprintf(out, sizeof out, "%s", in);
}

}  // namespace

void lan_search_local_range(uint32_t address, uint32_t netmask, uint32_t *first, uint32_t *last, uint32_t *count)
{
    uint32_t addr = ntohl(address);
    uint32_t mask = ntohl(netmask);
    // A subnet wider than the /22 is searched only around the device.
    const uint32_t widest = ~0u << (32 - LAN_SEARCH_WIDEST_PREFIX);
    if ((mask & widest) != widest)
        mask = widest;
    const uint64_t lo = static_cast<uint64_t>(addr & mask) + 1;
    const uint64_t hi = static_cast<uint64_t>(addr | ~mask) - 1;  // /32: all ones minus one; below lo anyway
    if (hi < lo || (~mask) < 3) {
        // /31 and /32 (and non-contiguous masks with no host part) hold no
        // address to search.
        *first = 1;
        *last = 0;
        *count = 0;
        return;
    }
    *first = static_cast<uint32_t>(lo);
    *last = static_cast<uint32_t>(hi);
    *count = static_cast<uint32_t>(hi - lo + 1);
}

int32_t lan_search_parse_answer(const char *data, size_t len, char line[LAN_SEARCH_COOKIE_LINE])
{
    if (data == nullptr || line == nullptr)
        return LAN_SEARCH_ERR_NO_COOKIE;
    const std::string_view answer(data, len);
    const size_t start = answer.find(kCookieName);
    if (start == std::string_view::npos)
        return LAN_SEARCH_ERR_NO_COOKIE;
    std::string_view rest = answer.substr(start);
    const size_t end = rest.find("\r\n");
    if (end != std::string_view::npos)
        rest = rest.substr(0, end);
    const size_t n = std::min<size_t>(rest.size(), LAN_SEARCH_COOKIE_LINE - 1);
    std::memcpy(line, rest.data(), n);
    std::memset(line + n, 0, LAN_SEARCH_COOKIE_LINE - n);
    return 0;
}

int32_t lan_search_build_request(uint32_t address, uint16_t port, char *buffer, uint32_t size, uint32_t *len)
{
    if (buffer == nullptr || len == nullptr || size == 0)
        return LAN_SEARCH_ERR_INVALID_ARGUMENT;
    char os[LAN_SEARCH_TEXT_MAX] = {};
    char ui_version[SETTINGS_TEXT_SIZE] = {};
    char device_name[LAN_SEARCH_TEXT_MAX] = {};
    char hardware[LAN_SEARCH_TEXT_MAX] = {};
    char peerid[LAN_SEARCH_TEXT_MAX] = {};
    mw_get_os(os, sizeof os);
    settings_get_str_item("system.ui_version", ui_version);
    char ui_text[LAN_SEARCH_TEXT_MAX];
    lan_search_copy_text(ui_text, ui_version);
    mw_get_device_name(device_name, sizeof device_name);
    mw_get_hardware_version(hardware, sizeof hardware);
    get_peerid(peerid, static_cast<int32_t>(MW_PEERID_LEN + 1));
    int32_t width = 0;
    int32_t height = 0;
    mw_get_screen_size(&width, &height);

    char cookie[LAN_SEARCH_COOKIE_VALUE_MAX];
    // A longer value is cut to 255 bytes.
    if (std::snprintf(cookie, sizeof cookie, "TE=%s,%dx%d&%s&%s&%s&peerid=%s", os, width, height, ui_text,
                      device_name, hardware, peerid) < 0)
        return LAN_SEARCH_ERR_REQUEST_TOO_LONG;

    const uint32_t host = ntohl(address);
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", host >> 24, (host >> 16) & 0xFF, (host >> 8) & 0xFF,
                  host & 0xFF);
    const uint32_t cap = std::min(size, LAN_SEARCH_REQUEST_MAX);
    const int n = std::snprintf(buffer, cap,
                                "GET /cv_server_info HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: Mozilla/4.0\r\n"
                                "Connection: Keep-Alive\r\nAccept: */*\r\nCookie: %s\r\n\r\n\r\n",
                                dotted, static_cast<unsigned>(port), cookie);
    if (n < 0 || static_cast<uint32_t>(n) >= cap)
        return LAN_SEARCH_ERR_REQUEST_TOO_LONG;
    *len = static_cast<uint32_t>(n);
    return 0;
}

int32_t http_server_start_search_server(const SEARCH_SERVER_PARA *para)
{
    if (para == nullptr || para->found == nullptr || para->finished == nullptr)
        return LAN_SEARCH_ERR_NO_CALLBACK;
    if (g_search.state == LAN_SEARCH_SEARCHING || g_search.state == LAN_SEARCH_STOPPING)
        return LAN_SEARCH_ERR_BUSY;

    g_search.cache = {};
    g_search.first_ip = 0;
    g_search.last_ip = 0;
    g_search.found = para->found;
    g_search.finished = para->finished;
    ++g_search.generation;
    g_search.open_connections = 0;
    g_search.outstanding = 0;
    g_search_need_restart = 0;
    g_search.state = LAN_SEARCH_SEARCHING;

    if (para->first_ip != 0 && para->last_ip != 0) {
        g_search.first_ip = para->first_ip;
        g_search.last_ip = para->last_ip;
    } else {
        const int32_t rc = set_local_range();
        if (rc != 0) {
            g_search.state = LAN_SEARCH_IDLE;
            return rc;
        }
    }
    g_search.first_port = para->first_port;
    g_search.last_port = std::max(para->first_port, para->last_port);
    g_search.last_polled = static_cast<uint64_t>(g_search.first_ip) - 1;

    if (range_empty()) {
        finish_search(0);
        return 0;
    }
    // A batch that failed part-way goes on with the attempts it started; the
    // caller still learns the error.
    const int32_t rc = start_batch(g_search.first_ip);
    if (rc != 0 && g_search.outstanding == 0)
        g_search.state = LAN_SEARCH_IDLE;  // nothing runs that could ever end the search
    return rc;
}

int32_t http_server_stop_search_server()
{
    if (g_search.state == LAN_SEARCH_FINISHED) {
        g_search.state = LAN_SEARCH_IDLE;
    } else if (g_search.state == LAN_SEARCH_SEARCHING) {
        g_search_need_restart = 0;
        // With no attempt outstanding there is no batch to wind down (only
        // receives, whose answers are dropped from now on).
        g_search.state = g_search.outstanding == 0 ? LAN_SEARCH_IDLE : LAN_SEARCH_STOPPING;
    }
    return 0;
}

int32_t http_server_restart_search_server()
{
    if (g_search.found == nullptr || g_search.finished == nullptr)
        return LAN_SEARCH_ERR_NOT_STARTED;
    if (g_search.state == LAN_SEARCH_SEARCHING || g_search.state == LAN_SEARCH_STOPPING) {
        if (g_search.outstanding > 0) {
            g_search.state = LAN_SEARCH_STOPPING;
            g_search_need_restart = 1;
            return 0;
        }
        g_search.state = LAN_SEARCH_IDLE;  // nothing to wind down: start again at once
    }
    g_search_need_restart = 0;
    return restart_search();
}

int32_t force_close_http_server_module_res()
{
    // The frame has ended: no callback of the attempts left behind will come.
    for (CONNECT_CONTEXT *ctx : g_search.live) {
        mw_close_socket(ctx->sock);
        delete ctx;
    }
    g_search.live.clear();
    const uint32_t generation = g_search.generation + 1;
    g_search = SEARCH_STATE{};
    g_search.generation = generation;
    g_search_need_restart = 0;
    return 0;
}

int32_t http_server_get_search_info(LAN_SEARCH_INFO *info)
{
    if (info == nullptr)
        return LAN_SEARCH_ERR_INVALID_ARGUMENT;
    info->state = g_search.state;
    info->need_restart = g_search_need_restart;
    info->first_ip = g_search.first_ip;
    info->last_ip = g_search.last_ip;
    info->open_connections = g_search.open_connections;
    info->outstanding = g_search.outstanding;
    info->cached = static_cast<uint32_t>(std::count_if(g_search.cache.begin(), g_search.cache.end(),
                                                       [](const CACHED_SERVER &s) { return s.address != 0; }));
    return 0;
}

void lan_search_set_local_address_source(LAN_SEARCH_LOCAL_ADDRESS_FN source) { g_local_source = source; }

void lan_search_set_attempt_observer(LAN_SEARCH_ATTEMPT_OBSERVER observer) { g_observer = observer; }
