/*
 * Finds the SN of a peer by asking the net server, and remembers the answers for a while.
 * ptl_get_peersn either sends a query or, when a young cache entry exists, starts a zero-delay
 * timer, so the callback runs later from a handler and not inside the call. A repeating timer
 * resends unanswered queries and finally gives up; a second one clears old cache entries. Each
 * request ends through ptl_get_peersn_finish, whether answered, timed out or cut off by the
 * shutdown. All state is in g_peersn, which init sets up and uninit empties.
 */
#include "download_engine/p2p_transfer_layer/ptl_get_peersn.h"

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/settings.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_sender.h"

namespace {

// Peer ids are compared on their 16 characters.
std::string ptl_get_peersn_id_of(const char *peerid)
{
    // The string is always PTL_PEERID_LEN characters long, filled up with zero characters: "AB"
    // becomes A, B and 14 zeros. Ids from callers and from answers thus compare as whole strings,
    // and c_str() still gives the plain text.
    std::string id(PTL_PEERID_LEN, '\0');
    for (uint32_t i = 0; i < PTL_PEERID_LEN && peerid[i] != '\0'; ++i)
        id[i] = peerid[i];
    return id;
}

constexpr int32_t STATE_ASKING = 0;     // asked of the net server
constexpr int32_t STATE_FROM_CACHE = 1; // the cached answer is on its way

// The two time fields serve a request in STATE_ASKING; cache_msgid serves one in STATE_FROM_CACHE
// and is -1 when no message is pending.
struct Request {
    PTL_GET_PEERSN_CALLBACK callback = nullptr;
    void *user_data = nullptr;
    int32_t state = STATE_ASKING;
    uint32_t last_send_ms = 0;
    uint32_t resend_count = 0;
    int32_t cache_msgid = -1;
};

// Ordered by peer id, then user data; the serial keeps two requests with the
// same pair apart.
using RequestKey = std::tuple<std::string, uintptr_t, uint64_t>;

struct CacheEntry {
    uint32_t sn_ip = 0;
    uint16_t sn_port = 0;
    uint32_t stored_ms = 0;
};

struct PeersnState {
    bool running = false;
    uint32_t req_timeout_ms = PTL_DEFAULT_PEERSN_REQ_TIMEOUT_MS;
    uint32_t cache_timeout_ms = PTL_DEFAULT_CACHE_PEERSN_TIMEOUT_MS;
    int32_t req_timer = -1;
    int32_t cache_timer = -1;
    uint64_t next_serial = 1;
    std::map<RequestKey, Request> requests;
    std::map<std::string, CacheEntry> cache;
};

PeersnState g_peersn;

uint32_t read_ms_setting(const char *name, uint32_t fallback)
{
    int32_t value = static_cast<int32_t>(fallback);
    // Starts as the fallback, for a lookup that leaves it untouched. A setting of 0 or less also
    // gives the fallback, since the value becomes a timer period.
    settings_get_int_item(name, &value);
    return value > 0 ? static_cast<uint32_t>(value) : fallback;
}

// The cached SN of a peer when it is young enough to be used.
const CacheEntry *usable_cache_entry(const std::string &id)
{
    auto it = g_peersn.cache.find(id);
    if (it == g_peersn.cache.end())
        return nullptr;
    if (asyn_frame_now_ms() - it->second.stored_ms >= g_peersn.cache_timeout_ms)
        return nullptr;
    return &it->second;
}

// Ends a request: it leaves the set before its callback runs, so the
// callback may start new lookups.
void ptl_get_peersn_finish(std::map<RequestKey, Request>::iterator it, int32_t result, uint32_t sn_ip, uint16_t sn_port)
{
    // Copied because the erase destroys the original, while the callback and its user data are
    // still needed afterwards.
    const Request request = it->second;
    g_peersn.requests.erase(it);
    if (request.cache_msgid >= 0)
        cancel_timer(request.cache_msgid);
    if (request.callback != nullptr)
        request.callback(result, sn_ip, sn_port, request.user_data);
}

// The map is ordered by peer id first, so a serial alone cannot use that order and the set is
// scanned.
std::map<RequestKey, Request>::iterator find_by_serial(uint64_t serial)
{
    for (auto it = g_peersn.requests.begin(); it != g_peersn.requests.end(); ++it)
        if (std::get<2>(it->first) == serial)
            return it;
    return g_peersn.requests.end();
}

int32_t cache_msg_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    if (result == -2)
        return 0;
    // The timer carries the serial instead of a pointer to the request. If the request has ended
    // meanwhile, the search finds nothing and the message is dropped.
    auto it = find_by_serial(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(info->user_data)));
    if (it == g_peersn.requests.end())
        return 0;
    // This message is being delivered now. Clearing its id keeps ptl_get_peersn_finish from
    // cancelling it.
    it->second.cache_msgid = -1;
    if (const CacheEntry *entry = usable_cache_entry(std::get<0>(it->first))) {
        // Address and port are passed by value, so the callback may change the cache without
        // harming them.
        ptl_get_peersn_finish(it, 0, entry->sn_ip, entry->sn_port);
        return 0;
    }
    // The entry grew too old meanwhile: ask the net server after all. A
    // send that cannot start is retried by the request timer.
    it->second.state = STATE_ASKING;
    it->second.last_send_ms = asyn_frame_now_ms();
    ptl_send_get_peersn_cmd(std::get<0>(it->first).c_str());
    return 0;
}

int32_t req_timer_handler(const MSG_INFO *, int32_t result, int16_t, uint32_t, int32_t)
{
    if (result == -2)
        return 0;
    const uint32_t now = asyn_frame_now_ms();
    // Requests to give up are only noted during the walk. Finishing them at once would erase from
    // the map being walked and run callbacks that can add to it or remove from it.
    std::vector<uint64_t> expired;
    for (auto &[key, request] : g_peersn.requests) {
        // The unsigned difference stays right when the clock wraps: now 100 and last_send_ms
        // 0xFFFFFF00 give 356. The timer's period equals the timeout, so a query sent 1 ms after
        // one tick is just too young at the next and is resent at the one after, nearly two
        // periods later.
        if (request.state != STATE_ASKING || now - request.last_send_ms < g_peersn.req_timeout_ms)
            continue;
        if (request.resend_count >= PTL_PEERSN_MAX_RESENDS) {
            expired.push_back(std::get<2>(key));
            continue;
        }
        // Counted before the send, whose result is not looked at, so a send that fails uses up one
        // of the allowed resends too.
        ++request.resend_count;
        request.last_send_ms = now;
        ptl_send_get_peersn_cmd(std::get<0>(key).c_str());
    }
    for (uint64_t serial : expired) {
        // Looked up anew for each serial, since the callback of an earlier one may have ended this
        // request as well.
        auto it = find_by_serial(serial);
        if (it != g_peersn.requests.end())
            ptl_get_peersn_finish(it, -1, 0, 0);
    }
    return 0;
}

int32_t cache_timer_handler(const MSG_INFO *, int32_t result, int16_t, uint32_t, int32_t)
{
    // Small caches are left alone. Entries that are too old may stay in them, because
    // usable_cache_entry refuses these by age.
    if (result == -2 || g_peersn.cache.size() < PTL_PEERSN_CACHE_SWEEP_SIZE)
        return 0;
    const uint32_t now = asyn_frame_now_ms();
    for (auto it = g_peersn.cache.begin(); it != g_peersn.cache.end();) {
        if (now - it->second.stored_ms >= g_peersn.cache_timeout_ms)
            it = g_peersn.cache.erase(it);
        else
            ++it;
    }
    return 0;
}

}  // namespace

int32_t init_ptl_peersn_modular()
{
    // Requests still held would vanish here without their callbacks, and running timers would lose
    // their ids, so a restart needs uninit_ptl_peersn_modular first.
    g_peersn = PeersnState{};
    g_peersn.req_timeout_ms = read_ms_setting("p2p_setting.peersn_req_timeout", PTL_DEFAULT_PEERSN_REQ_TIMEOUT_MS);
    g_peersn.cache_timeout_ms =
        read_ms_setting("p2p_setting.cache_peersn_timeout", PTL_DEFAULT_CACHE_PEERSN_TIMEOUT_MS);
    int32_t rc = start_timer(req_timer_handler, MSG_NOTICE_FOREVER, g_peersn.req_timeout_ms, 0, nullptr,
                             &g_peersn.req_timer);
    if (rc != 0)
        return rc;
    rc = start_timer(cache_timer_handler, MSG_NOTICE_FOREVER, g_peersn.cache_timeout_ms, 0, nullptr,
                     &g_peersn.cache_timer);
    if (rc != 0) {
        // A failed start must leave no timer behind. running is still false then, so lookups are
        // refused.
        cancel_timer(g_peersn.req_timer);
        g_peersn.req_timer = -1;
        return rc;
    }
    g_peersn.running = true;
    return 0;
}

int32_t uninit_ptl_peersn_modular()
{
    // Cleared before the callbacks run. A callback that starts a new lookup gets
    // PTL_ERR_NOT_AVAILABLE, so the loop below cannot be fed new requests and comes to an end.
    g_peersn.running = false;
    if (g_peersn.req_timer >= 0)
        cancel_timer(g_peersn.req_timer);
    if (g_peersn.cache_timer >= 0)
        cancel_timer(g_peersn.cache_timer);
    g_peersn.req_timer = -1;
    g_peersn.cache_timer = -1;
    while (!g_peersn.requests.empty())
        ptl_get_peersn_finish(g_peersn.requests.begin(), -2, 0, 0);
    g_peersn.cache.clear();
    return 0;
}

int32_t ptl_get_peersn(const char *peerid, PTL_GET_PEERSN_CALLBACK callback, void *user_data)
{
    if (peerid == nullptr || callback == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    if (!g_peersn.running)
        return PTL_ERR_NOT_AVAILABLE;
    const std::string id = ptl_get_peersn_id_of(peerid);
    const uint64_t serial = g_peersn.next_serial++;
    Request request;
    request.callback = callback;
    request.user_data = user_data;
    // Only the existence of the entry matters here. The address is read when the message arrives,
    // and a lookup whose entry has aged out by then turns into a query.
    if (usable_cache_entry(id) != nullptr) {
        request.state = STATE_FROM_CACHE;
        const int32_t rc = start_timer(cache_msg_handler, 1, 0, 0,
                                       reinterpret_cast<void *>(static_cast<uintptr_t>(serial)),
                                       &request.cache_msgid);
        if (rc != 0)
            return rc;
    } else {
        const int32_t rc = ptl_send_get_peersn_cmd(id.c_str());
        if (rc != 0)
            return rc;
        request.last_send_ms = asyn_frame_now_ms();
    }
    // Stored only once the message or the query has started, so a call that returns an error never
    // runs its callback.
    g_peersn.requests.emplace(RequestKey{id, reinterpret_cast<uintptr_t>(user_data), serial}, request);
    return 0;
}

int32_t ptl_handle_get_peersn_resp(const GET_PEERSN_RESP_CMD *cmd)
{
    if (cmd == nullptr)
        return PTL_ERR_INVALID_ARGUMENT;
    const std::string id = ptl_get_peersn_id_of(cmd->peerid);
    for (auto it = g_peersn.requests.begin(); it != g_peersn.requests.end(); ++it) {
        // Requests waiting for their cache message are passed over, as that message will end them.
        // One answer ends one request; others for the same peer wait for the answers to their own
        // queries.
        if (std::get<0>(it->first) != id || it->second.state != STATE_ASKING)
            continue;
        // Only an answer that names an SN is cached: a later lookup must not
        // take "not found" for an SN at address 0.
        if (cmd->result == 1)
            g_peersn.cache[id] = CacheEntry{cmd->sn_ip, cmd->sn_port, asyn_frame_now_ms()};
        // The callback gets 0 only for a result of 1. Finishing erases the entry behind it, so the
        // loop must not continue and the function returns at once.
        ptl_get_peersn_finish(it, cmd->result == 1 ? 0 : PTL_ERR_PEERSN_NOT_FOUND, cmd->sn_ip, cmd->sn_port);
        return 0;
    }
    return 0;  // nobody waits for this peer: ignored, not cached
}

uint32_t ptl_peersn_request_count() { return static_cast<uint32_t>(g_peersn.requests.size()); }
uint32_t ptl_peersn_cache_count() { return static_cast<uint32_t>(g_peersn.cache.size()); }
