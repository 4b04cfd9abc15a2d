// The speed limiter: queues of rate-limited requests and the budgets that
// let them through to the frame.
//
// A request is charged its requested length (not the bytes that actually
// move) when it fits the remaining budget. A head request that does not fit
// waits for at most ten runs of its queue and is then posted without charge,
// so a limit far below the request sizes still lets traffic through.
#include "download_engine/socket_proxy/socket_proxy_speed_limit.h"

#include <algorithm>
#include <deque>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/device_handler.h"
#include "common/common/settings.h"
#include "common/common/speed_calculator.h"
#include "common/interface/device_info.h"
#include "download_engine/socket_proxy/socket_proxy_internal.h"

namespace {

// Passed as the slab count of each of the two pools, receives and sends having one pool each.
constexpr uint32_t kRequestPoolCount = 128;

// A waiting receive. The live member of callback follows device_type: recvfrom for UDP, recv
// otherwise. post_recv_request and report_recv must make the same choice, because reading the
// other member would call the function with the wrong signature.
struct SL_RECV_REQUEST {
    int32_t sock;
    uint16_t device_type;
    uint8_t cancelled;
    char *buffer;
    uint32_t len;
    SOCKET_PROXY_CALLBACK callback;
    void *user_data;
    int32_t partial;  // 1: completes with fewer bytes than asked
};

// A waiting send. The destination is stored by value, so the caller's address need not outlive the
// call that queued it. UDP and TCP both use the send member of callback, since the union has none
// for send-to.
struct SL_SEND_REQUEST {
    int32_t sock;
    uint16_t device_type;
    uint8_t cancelled;
    char *buffer;
    uint32_t len;
    MW_SOCKADDR addr;  // send-to only
    SOCKET_PROXY_CALLBACK callback;
    void *user_data;
};

// A limit is the configured rate; a budget is what is left of it until the next measurement.
// SPEED_LIMIT_NONE in a budget means unlimited, so computed values must stay below it.
struct SpeedLimit {
    bool started = false;
    uint32_t download_limit = SPEED_LIMIT_NONE;  // bytes per second
    uint32_t upload_limit = SPEED_LIMIT_NONE;
    uint32_t download_budget = SPEED_LIMIT_NONE;  // bytes still allowed this second
    uint32_t upload_budget = SPEED_LIMIT_NONE;
    uint32_t recv_block_size = SL_RECV_BLOCK_UNLIMITED;
    // Device byte totals at the last measurement; the next one takes its difference from them.
    uint32_t last_recv_total = 0;
    uint32_t last_send_total = 0;
    SPEED_CALCULATOR download_calculator{};
    SPEED_CALCULATOR upload_calculator{};
    uint32_t download_speed = 0;
    uint32_t upload_speed = 0;
    uint32_t tick = 0;
    // Runs in which the current head was refused. The count belongs to the queue, not to a
    // request, and returns to 0 whenever a head is admitted.
    uint32_t download_overdraft = 0;
    uint32_t upload_overdraft = 0;
    int32_t timer_id = 0;
    // A callback made during a run may add a request; the running loop picks
    // it up instead of starting a nested run.
    bool download_running = false;
    bool upload_running = false;
    std::deque<SL_RECV_REQUEST *> download_queue;
    std::deque<SL_SEND_REQUEST *> upload_queue;
    SocketProxyPool<SL_RECV_REQUEST> recv_pool;
    SocketProxyPool<SL_SEND_REQUEST> send_pool;
};

SpeedLimit g_speed_limit;

// The sum wraps at 32 bits, which is harmless as long as only differences of two totals are used.
uint32_t recv_total()
{
    return socket_tcp_device_recved_bytes() + socket_udp_device_recved_bytes();
}

uint32_t send_total()
{
    return socket_tcp_device_send_bytes() + socket_udp_device_send_bytes();
}

// A limit of kb KB/s in bytes per second; negative means none.
uint32_t limit_of(int32_t kb)
{
    // Zero is not "none": it gives a limit of 0, under which requests pass only by waiting out
    // their runs.
    if (kb < 0)
        return SPEED_LIMIT_NONE;
    // Multiplied in 64 bits and capped one below SPEED_LIMIT_NONE, so a huge limit is not mistaken
    // for no limit: 4194304 KB/s would be 4294967296 and becomes 4294967294.
    return static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(kb) * 1024, SPEED_LIMIT_NONE - 1));
}

// The budget of the next second: the limit plus a tenth while the measured
// speed stays below it, nothing once it is reached.
uint32_t next_budget(uint32_t limit, uint32_t measured)
{
    if (limit == SPEED_LIMIT_NONE)
        return SPEED_LIMIT_NONE;
    // A limit of 0 ends here too, as any measured speed reaches it.
    if (measured >= limit)
        return 0;
    // For a limit of 102400 and a lower measured speed the budget is 102400 + 10240 = 112640.
    return static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(limit) + limit / 10, SPEED_LIMIT_NONE - 1));
}

// Decides whether the head request of a queue goes to the frame now: it fits
// the budget (charged), or it has waited ten runs (posted without charge).
bool admit(uint32_t len, uint32_t *budget, uint32_t *overdraft)
{
    // The unlimited value is left untouched; subtracting from it would turn it into an ordinary
    // budget.
    if (*budget == SPEED_LIMIT_NONE) {
        *overdraft = 0;
        return true;
    }
    // The comparison is strict: with 8192 left, a request of 8191 passes and leaves 1, while one
    // of 8192 waits.
    if (len < *budget) {
        *budget -= len;
        *overdraft = 0;
        return true;
    }
    // The counter goes from 0 to 10 over ten refusals, and the eleventh run lets the head through.
    // With timer runs alone that is about 2 seconds; each added request also runs the queue and
    // shortens the wait.
    if (*overdraft < SPEED_LIMIT_MAX_OVERDRAFT) {
        ++*overdraft;
        return false;
    }
    *overdraft = 0;
    return true;
}

// Turns the bytes moved since the last call into a speed and sets both budgets from it. A budget
// is replaced, not topped up, so what was left of the old one is lost.
void measure(uint32_t now)
{
    SpeedLimit &sl = g_speed_limit;
    const uint32_t received = recv_total();
    // The unsigned difference stays right when the total wraps: from 4294967000 to 704 it is 1000.
    add_speed_record_at(&sl.download_calculator, received - sl.last_recv_total, now);
    calculate_speed_at(&sl.download_calculator, &sl.download_speed, now);
    sl.last_recv_total = received;
    sl.download_budget = next_budget(sl.download_limit, sl.download_speed);

    const uint32_t sent = send_total();
    add_speed_record_at(&sl.upload_calculator, sent - sl.last_send_total, now);
    calculate_speed_at(&sl.upload_calculator, &sl.upload_speed, now);
    sl.last_send_total = sent;
    sl.upload_budget = next_budget(sl.upload_limit, sl.upload_speed);
}

// Reports a receive that ends without reaching the network.
void report_recv(const SL_RECV_REQUEST &req, int32_t result)
{
    const uint32_t pending = socket_proxy_pending_count(req.sock, req.device_type);
    if (req.device_type == SOCKET_PROXY_DEVICE_UDP)
        req.callback.recvfrom(result, pending, req.buffer, 0, nullptr, req.user_data);
    else
        req.callback.recv(result, pending, req.buffer, 0, req.user_data);
}

void report_send(const SL_SEND_REQUEST &req, int32_t result)
{
    req.callback.send(result, socket_proxy_pending_count(req.sock, req.device_type), req.buffer, 0, req.user_data);
}

int32_t post_recv_request(const SL_RECV_REQUEST &req)
{
    if (req.device_type == SOCKET_PROXY_DEVICE_UDP)
        return socket_proxy_post_recvfrom(req.sock, req.buffer, req.len, req.callback.recvfrom, req.user_data);
    // A receive that may complete with fewer bytes has a timeout of its own, apart from that of a
    // receive that must fill its buffer.
    const uint32_t timeout = req.partial ? SOCKET_PROXY_UNCOMPLETE_RECV_TIMEOUT_MS : SOCKET_PROXY_RECV_TIMEOUT_MS;
    return socket_proxy_post_recv(req.sock, req.buffer, req.len, req.partial, timeout, req.callback.recv,
                                  req.user_data);
}

int32_t post_send_request(const SL_SEND_REQUEST &req)
{
    if (req.device_type == SOCKET_PROXY_DEVICE_UDP)
        return socket_proxy_post_sendto(req.sock, req.buffer, req.len, &req.addr, req.callback.send, req.user_data);
    return socket_proxy_post_send(req.sock, req.buffer, req.len, req.callback.send, req.user_data);
}

// Timer message, every 200 ms. It does nothing when cancelled or when the limiter has stopped,
// since the queues and pools are gone by then.
int32_t speed_limit_timeout_handler(const MSG_INFO *, int32_t result, int16_t, uint32_t, int32_t)
{
    SpeedLimit &sl = g_speed_limit;
    if (result == MSG_RESULT_CANCELLED || !sl.started)
        return 0;
    ++sl.tick;
    // Measuring comes before the runs, so on every fifth tick the queues already see the new
    // budget; the four ticks after it share what remains.
    if (sl.tick % SPEED_LIMIT_MEASURE_TICKS == 0)
        measure(asyn_frame_now_ms());
    speed_limit_update_request();
    speed_limit_update_send_request();
    return 0;
}

}  // namespace

// Calling it again while started changes nothing. The timer is the last resource acquired, so a
// failure leaves only pools to undo.
int32_t init_socket_proxy_speed_limit()
{
    SpeedLimit &sl = g_speed_limit;
    if (sl.started)
        return 0;
    sl.download_queue.clear();
    sl.upload_queue.clear();
    int32_t rc = sl.recv_pool.create(kRequestPoolCount);
    if (rc == 0)
        rc = sl.send_pool.create(kRequestPoolCount);
    if (rc == 0)
        rc = start_timer(speed_limit_timeout_handler, MSG_NOTICE_FOREVER, SPEED_LIMIT_TICK_MS, 0, nullptr,
                         &sl.timer_id);
    if (rc != 0) {
        // Either pool may not have been created; destroy returns at once for a pool without a
        // slab.
        sl.recv_pool.destroy();
        sl.send_pool.destroy();
        return socket_proxy_map_error(rc);
    }
    int32_t download_kb = -1;
    int32_t upload_kb = -1;
    settings_get_int_item("system.download_limit_speed", &download_kb);
    settings_get_int_item("system.upload_limit_speed", &upload_kb);
    sl_set_speed_limit(download_kb, upload_kb);

    const uint32_t now = asyn_frame_now_ms();
    init_speed_calculator_at(&sl.download_calculator, now);
    init_speed_calculator_at(&sl.upload_calculator, now);
    sl.download_speed = 0;
    sl.upload_speed = 0;
    // Bytes moved before the limiter started are not this second's traffic.
    sl.last_recv_total = recv_total();
    sl.last_send_total = send_total();
    sl.tick = 0;
    sl.download_overdraft = 0;
    sl.upload_overdraft = 0;
    // Set last, because the timer handler ignores every tick until the state above is complete.
    sl.started = true;
    return 0;
}

int32_t uninit_socket_proxy_speed_limit()
{
    SpeedLimit &sl = g_speed_limit;
    if (!sl.started)
        return 0;
    // Cleared first, so a timer message that still arrives finds the limiter stopped.
    sl.started = false;
    // Records go back while the pools still exist; give does not touch the queue being walked.
    for (SL_RECV_REQUEST *req : sl.download_queue)
        sl.recv_pool.give(req);
    for (SL_SEND_REQUEST *req : sl.upload_queue)
        sl.send_pool.give(req);
    sl.download_queue.clear();
    sl.upload_queue.clear();
    cancel_timer(sl.timer_id);
    sl.timer_id = 0;
    uninit_speed_calculator(&sl.download_calculator);
    uninit_speed_calculator(&sl.upload_calculator);
    sl.recv_pool.destroy();
    sl.send_pool.destroy();
    return 0;
}

int32_t sl_set_speed_limit(int32_t download_limit_kb, int32_t upload_limit_kb)
{
    SpeedLimit &sl = g_speed_limit;
    // On this device both arguments' download side is ignored; the upload limit below still
    // applies.
    if (mw_is_ipad3()) {
        sl.download_limit = SL_IPAD3_DOWNLOAD_LIMIT;
        sl.recv_block_size = SL_IPAD3_RECV_BLOCK;
    } else if (download_limit_kb < 0) {
        sl.download_limit = SPEED_LIMIT_NONE;
        sl.recv_block_size = SL_RECV_BLOCK_UNLIMITED;
    } else {
        sl.download_limit = limit_of(download_limit_kb);
        // A rate of kb KB/s is kb * 512 bytes in half a second. The cap keeps the rounded block at
        // or below SL_RECV_BLOCK_MAX.
        const uint64_t half_second = std::min<uint64_t>(static_cast<uint64_t>(download_limit_kb) * 512, 0x7FFFFFFF);
        // The mask rounds down to a multiple of 8192, which works because that is a power of two.
        // 100 KB/s gives 51200 and then 49152; 10 KB/s gives 5120, then 0, and so the minimum of
        // 8192.
        const uint32_t block = static_cast<uint32_t>(half_second) & ~(SL_RECV_BLOCK_MIN - 1);
        sl.recv_block_size = block == 0 ? SL_RECV_BLOCK_MIN : block;
    }
    sl.upload_limit = limit_of(upload_limit_kb);
    // The new budgets take effect with the next run of each queue; none is started here.
    sl.download_budget = sl.download_limit;
    sl.upload_budget = sl.upload_limit;
    return 0;
}

uint32_t sl_get_p2s_recv_block_size()
{
    return g_speed_limit.recv_block_size;
}

// A return of 0 means the request was taken, not that it was posted. A posting error goes to the
// callback, which can therefore run before this call returns.
int32_t speed_limit_add_recv_request(int32_t sock, uint16_t device_type, char *buffer, uint32_t len,
                                     int32_t partial, SOCKET_PROXY_CALLBACK callback, void *user_data)
{
    SpeedLimit &sl = g_speed_limit;
    // Also null while the limiter is stopped, because the pool then has no slab.
    SL_RECV_REQUEST *req = sl.recv_pool.take();
    if (req == nullptr)
        return SOCKET_PROXY_ERR_NO_RECORD;
    *req = SL_RECV_REQUEST{sock, device_type, 0, buffer, len, callback, user_data, partial ? 1 : 0};
    sl.download_queue.push_back(req);
    speed_limit_update_request();
    return 0;
}

int32_t speed_limit_add_send_request(int32_t sock, uint16_t device_type, char *buffer, uint32_t len,
                                     const MW_SOCKADDR *addr, SOCKET_PROXY_CALLBACK callback, void *user_data)
{
    SpeedLimit &sl = g_speed_limit;
    SL_SEND_REQUEST *req = sl.send_pool.take();
    if (req == nullptr)
        return SOCKET_PROXY_ERR_NO_RECORD;
    *req = SL_SEND_REQUEST{sock, device_type, 0, buffer, len, addr ? *addr : MW_SOCKADDR{}, callback, user_data};
    sl.upload_queue.push_back(req);
    speed_limit_update_send_request();
    return 0;
}

// Counts waiting requests only, including cancelled ones not yet reported; a request handed to the
// frame has left the queue.
int32_t speed_limit_peek_op_count(int32_t sock, uint16_t device_type, uint32_t *count)
{
    const SpeedLimit &sl = g_speed_limit;
    uint32_t n = 0;
    for (const SL_RECV_REQUEST *req : sl.download_queue)
        n += (req->sock == sock && req->device_type == device_type) ? 1 : 0;
    for (const SL_SEND_REQUEST *req : sl.upload_queue)
        n += (req->sock == sock && req->device_type == device_type) ? 1 : 0;
    *count = n;
    return 0;
}

// Only sets flags and calls nothing back. The records keep their place, so a cancelled request
// behind a refused head is reported after that head has moved on.
int32_t speed_limit_cancel_request(int32_t sock, uint16_t device_type)
{
    SpeedLimit &sl = g_speed_limit;
    for (SL_RECV_REQUEST *req : sl.download_queue)
        if (req->sock == sock && req->device_type == device_type)
            req->cancelled = 1;
    for (SL_SEND_REQUEST *req : sl.upload_queue)
        if (req->sock == sock && req->device_type == device_type)
            req->cancelled = 1;
    return 0;
}

// Works strictly from the front: the first refused head ends the run, even if a smaller request
// behind it would fit.
int32_t speed_limit_update_request()
{
    SpeedLimit &sl = g_speed_limit;
    if (sl.download_running)
        return 0;
    sl.download_running = true;
    // The queue is looked at afresh on each pass, because a callback may have added requests or
    // stopped the limiter and emptied it.
    while (!sl.download_queue.empty()) {
        SL_RECV_REQUEST *head = sl.download_queue.front();
        const bool cancelled = head->cancelled != 0;
        // A cancelled head skips admit, so it costs no budget and leaves the waiting count alone.
        if (!cancelled && !admit(head->len, &sl.download_budget, &sl.download_overdraft))
            break;
        // The record goes back before any callback, which may start new work.
        const SL_RECV_REQUEST req = *head;
        sl.download_queue.pop_front();
        sl.recv_pool.give(head);
        if (cancelled) {
            report_recv(req, SOCKET_PROXY_RESULT_CANCELLED);
            continue;
        }
        const int32_t rc = post_recv_request(req);
        if (rc != 0)
            report_recv(req, rc);
    }
    sl.download_running = false;
    return 0;
}

// The same loop for sends, with its own running flag, budget and waiting count. A callback made in
// the download run can therefore still run this queue.
int32_t speed_limit_update_send_request()
{
    SpeedLimit &sl = g_speed_limit;
    if (sl.upload_running)
        return 0;
    sl.upload_running = true;
    while (!sl.upload_queue.empty()) {
        SL_SEND_REQUEST *head = sl.upload_queue.front();
        const bool cancelled = head->cancelled != 0;
        if (!cancelled && !admit(head->len, &sl.upload_budget, &sl.upload_overdraft))
            break;
        // Copied before the record is given back; the posting and the report below must not use
        // head any more.
        const SL_SEND_REQUEST req = *head;
        sl.upload_queue.pop_front();
        sl.send_pool.give(head);
        if (cancelled) {
            report_send(req, SOCKET_PROXY_RESULT_CANCELLED);
            continue;
        }
        // A send that cannot be posted is reported like a receive: dropping it
        // would leave its owner waiting for a callback that never comes.
        const int32_t rc = post_send_request(req);
        if (rc != 0)
            report_send(req, rc);
    }
    sl.upload_running = false;
    return 0;
}
