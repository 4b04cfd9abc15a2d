#include "common/asyn_frame/dns_reactor.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/device_handler.h"
#include "common/asyn_frame/device_reactor.h"
#include "common/asyn_frame/notice.h"
#include "common/common/critical_error.h"
#include "common/common/errcode.h"
#include "common/common/url.h"
#include "common/interface/os_task.h"

DNS_CACHE g_dns_cache;

namespace {

// A lookup of the system resolver in flight. getaddrinfo runs on a thread of
// its own that shares only this record with the caller waiting for it, so
// that the caller can give it up: the thread then ends by itself whenever the
// name server answers or times out, and its answer goes nowhere.
struct SystemLookup {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool given_up = false;
    std::vector<uint32_t> addresses;
};

// The system lookups being waited for; from a stop to the next start, new
// ones are given up at once.
struct SystemLookups {
    std::mutex mutex;
    std::vector<std::shared_ptr<SystemLookup>> waiting;
    bool giving_up = false;
};

struct DnsReactor {
    bool started = false;
    DEVICE_REACTOR reactor;
    SELECTOR *container = nullptr;
    TASK_ID thread{};
    THREAD_STATE state{THREAD_STATE_STARTING};
    bool thread_live = false;  // the thread runs (frame thread's view)
    // Kept for the process's life: a lookup may still be waited for while
    // the process's objects are destroyed at its end.
    SystemLookups *lookups = new SystemLookups;
};

DnsReactor g_dns_reactor;
std::atomic<DNS_RESOLVER_FN> g_resolver{&mw_system_resolve};

// ---- Cache ----

uint8_t name_hash(const char *name)
{
    uint32_t hash = 0;
    if (mw_get_url_hash_value(name, static_cast<uint32_t>(std::strlen(name)), &hash) != SUCCESS)
        hash = 0;
    return static_cast<uint8_t>(hash % DNS_CACHE_SIZE);
}

// Milliseconds an entry still has before it expires; negative once expired.
int64_t remaining_ms(const DNS_CACHE_ENTRY &e, uint32_t now)
{
    return static_cast<int64_t>(e.ttl[0]) - static_cast<int64_t>(static_cast<uint32_t>(now - e.lookup_time));
}

bool expired(const DNS_CACHE_ENTRY &e, uint32_t now) { return remaining_ms(e, now) < 0; }

void hash_unlink(DNS_CACHE *c, uint8_t i)
{
    uint8_t *link = &c->hash_heads[name_hash(c->entries[i].host_name)];
    while (*link != DNS_CACHE_NONE) {
        if (*link == i) {
            *link = c->entries[i].hash_next;
            break;
        }
        link = &c->entries[*link].hash_next;
    }
    c->entries[i].hash_next = DNS_CACHE_NONE;
}

void hash_append(DNS_CACHE *c, uint8_t i)
{
    uint8_t *link = &c->hash_heads[name_hash(c->entries[i].host_name)];
    while (*link != DNS_CACHE_NONE)
        link = &c->entries[*link].hash_next;
    *link = i;
    c->entries[i].hash_next = DNS_CACHE_NONE;
}

void lru_unlink(DNS_CACHE *c, uint8_t i)
{
    DNS_CACHE_ENTRY &e = c->entries[i];
    if (e.lru_prev != DNS_CACHE_NONE)
        c->entries[e.lru_prev].lru_next = e.lru_next;
    else if (c->lru_head == i)
        c->lru_head = e.lru_next;
    if (e.lru_next != DNS_CACHE_NONE)
        c->entries[e.lru_next].lru_prev = e.lru_prev;
    else if (c->lru_tail == i)
        c->lru_tail = e.lru_prev;
    e.lru_prev = e.lru_next = DNS_CACHE_NONE;
}

void lru_append(DNS_CACHE *c, uint8_t i)
{
    DNS_CACHE_ENTRY &e = c->entries[i];
    e.lru_next = DNS_CACHE_NONE;
    e.lru_prev = c->lru_tail;
    if (c->lru_tail != DNS_CACHE_NONE)
        c->entries[c->lru_tail].lru_next = i;
    else
        c->lru_head = i;
    c->lru_tail = i;
}

void expiry_unlink(DNS_CACHE *c, uint8_t i)
{
    DNS_CACHE_ENTRY &e = c->entries[i];
    if (e.expiry_prev != DNS_CACHE_NONE)
        c->entries[e.expiry_prev].expiry_next = e.expiry_next;
    else if (c->expiry_head == i)
        c->expiry_head = e.expiry_next;
    if (e.expiry_next != DNS_CACHE_NONE)
        c->entries[e.expiry_next].expiry_prev = e.expiry_prev;
    else if (c->expiry_tail == i)
        c->expiry_tail = e.expiry_prev;
    e.expiry_prev = e.expiry_next = DNS_CACHE_NONE;
}

// The expiry list runs from the entry that expires latest to the one that
// expires first; a new entry goes before the first one that expires no later
// than it (or has expired).
void expiry_insert(DNS_CACHE *c, uint8_t i, uint32_t now)
{
    const int64_t mine = remaining_ms(c->entries[i], now);
    uint8_t at = c->expiry_head;
    while (at != DNS_CACHE_NONE) {
        const int64_t theirs = remaining_ms(c->entries[at], now);
        if (theirs < 0 || theirs <= mine)
            break;
        at = c->entries[at].expiry_next;
    }
    DNS_CACHE_ENTRY &e = c->entries[i];
    if (at == DNS_CACHE_NONE) {
        e.expiry_prev = c->expiry_tail;
        e.expiry_next = DNS_CACHE_NONE;
        if (c->expiry_tail != DNS_CACHE_NONE)
            c->entries[c->expiry_tail].expiry_next = i;
        else
            c->expiry_head = i;
        c->expiry_tail = i;
        return;
    }
    e.expiry_next = at;
    e.expiry_prev = c->entries[at].expiry_prev;
    if (e.expiry_prev != DNS_CACHE_NONE)
        c->entries[e.expiry_prev].expiry_next = i;
    else
        c->expiry_head = i;
    c->entries[at].expiry_prev = i;
}

uint8_t find_entry(const DNS_CACHE *c, const char *name)
{
    for (uint8_t i = c->hash_heads[name_hash(name)]; i != DNS_CACHE_NONE; i = c->entries[i].hash_next) {
        if (std::strcmp(c->entries[i].host_name, name) == 0)
            return i;
    }
    return DNS_CACHE_NONE;
}

// ---- Lookup ----

int32_t dns_reactor_complete(int32_t result, MSG *msg) { return notice_complete_event(&g_dns_reactor.reactor, result, msg); }

// Resolves the record's name (from the cache when it can) into `addresses`
// (DNS_CACHE_ADDRESSES entries); the number found goes to *count. The
// poster's own array is filled later, by deliver().
int32_t lookup(const OP_PARA_DNS *p, uint32_t *addresses, uint32_t *count)
{
    const char *name = p->host_name != nullptr ? p->host_name : "";
    const size_t length = std::strlen(name);
    *count = 0;
    if (length > DNS_MAX_HOST_NAME)
        return MW_ERR_DNS_FAILED;
    const bool cacheable = length < DNS_CACHE_NAME_SIZE;
    const uint32_t now = asyn_frame_now_ms();
    int32_t result = SUCCESS;
    if (cacheable && dns_cache_query(&g_dns_cache, name, now, addresses, DNS_CACHE_ADDRESSES, count, &result))
        return result;

    DNS_CACHE_ENTRY entry{};
    uint32_t found = 0;
    const int32_t rc = g_resolver.load()(name, entry.addresses, DNS_CACHE_ADDRESSES, &found);
    if (rc == SUCCESS && found > 0) {
        entry.address_count = found < DNS_CACHE_ADDRESSES ? found : DNS_CACHE_ADDRESSES;
        for (uint32_t i = 0; i < entry.address_count; ++i)
            entry.ttl[i] = DNS_TTL_OK_MS;
        std::memcpy(addresses, entry.addresses, entry.address_count * sizeof(uint32_t));
        *count = entry.address_count;
        result = SUCCESS;
    } else {
        entry.address_count = 0;
        entry.ttl[0] = DNS_TTL_FAILED_MS;
        entry.error = MW_ERR_DNS_FAILED;
        result = MW_ERR_DNS_FAILED;
    }
    if (cacheable) {
        std::memcpy(entry.host_name, name, length + 1);
        entry.name_length = p->name_length;
        entry.lookup_time = now;
        const int32_t add = dns_cache_add(&g_dns_cache, &entry, now);
        if (add != SUCCESS)
            return add;
    }
    return result;
}

// Writes the addresses into the poster's array, unless the lookup was
// withdrawn meanwhile: a withdrawal (under the same mutex) hands the array
// back to its poster at once, who may have freed it.
void deliver(MSG *msg, OP_PARA_DNS *p, const uint32_t *found, uint32_t count)
{
    DEVICE_REACTOR &reactor = g_dns_reactor.reactor;
    mw_task_lock(&reactor.mutex);
    const uint8_t s = msg->state.load();
    if (s == MSG_REGISTERED || s == MSG_RUNNING) {
        const uint32_t capacity = p->addresses != nullptr ? p->address_count : 0;
        const uint32_t n = count < capacity ? count : capacity;
        if (n != 0)
            std::memcpy(p->addresses, found, n * sizeof(uint32_t));
        p->address_count = n;
    } else {
        p->address_count = 0;
    }
    mw_task_unlock(&reactor.mutex);
}

void *dns_thread(void *)
{
    DnsReactor &dr = g_dns_reactor;
    mw_ignore_signal();
    dr.state.store(THREAD_STATE_RUNNING);
    int32_t rc = SUCCESS;
    for (;;) {
        rc = selector_wait(dr.container, -1);
        if (rc != SUCCESS || dr.state.load() != THREAD_STATE_RUNNING)
            break;
        reset_notice(dr.reactor.register_queue.notice_read);
        bool rearmed = false;
        for (;;) {
            MSG *msg = nullptr;
            rc = pop_register_event_with_lock(&dr.reactor, &msg);
            if (rc != SUCCESS)
                break;
            if (msg == nullptr) {
                // Before sleeping: later lookups raise the notice again, and
                // one queued just before that is found by one more look.
                if (rearmed)
                    break;
                rearm_register_notice(&dr.reactor);
                rearmed = true;
                continue;
            }
            rearmed = false;
            const uint8_t s = msg->state.load();
            if (s != MSG_REGISTERED && s != MSG_RUNNING) {
                rc = dns_reactor_complete(MSG_RESULT_TIMEOUT, msg);
            } else if (dr.state.load() != THREAD_STATE_RUNNING) {
                // Stopping: what is still queued is not looked up.
                rc = dns_reactor_complete(MW_ERR_DNS_FAILED, msg);
            } else {
                auto *p = static_cast<OP_PARA_DNS *>(msg->info.operation_parameter);
                uint32_t found[DNS_CACHE_ADDRESSES];
                uint32_t count = 0;
                const int32_t result = lookup(p, found, &count);
                deliver(msg, p, found, count);
                rc = dns_reactor_complete(result, msg);
            }
            if (rc != SUCCESS)
                break;
        }
        if (rc != SUCCESS)
            break;
    }
    if (rc != SUCCESS)
        set_critical_error(rc);
    dr.state.store(THREAD_STATE_STOPPING);
    finished_thread(&dr.state);
    return nullptr;
}

}  // namespace

void dns_cache_init(DNS_CACHE *cache)
{
    std::memset(cache, 0, sizeof *cache);
    for (auto &e : cache->entries)
        e.hash_next = e.lru_prev = e.lru_next = e.expiry_prev = e.expiry_next = DNS_CACHE_NONE;
    std::memset(cache->hash_heads, DNS_CACHE_NONE, sizeof cache->hash_heads);
    cache->lru_head = cache->lru_tail = DNS_CACHE_NONE;
    cache->expiry_head = cache->expiry_tail = DNS_CACHE_NONE;
}

bool dns_cache_query(DNS_CACHE *cache, const char *name, uint32_t now, uint32_t *addresses, uint32_t capacity,
                     uint32_t *count, int32_t *result)
{
    if (cache == nullptr || name == nullptr)
        return false;
    const uint8_t i = find_entry(cache, name);
    if (i == DNS_CACHE_NONE || expired(cache->entries[i], now))
        return false;
    const DNS_CACHE_ENTRY &e = cache->entries[i];
    const uint32_t n = addresses == nullptr ? 0 : (e.address_count < capacity ? e.address_count : capacity);
    if (n != 0)
        std::memcpy(addresses, e.addresses, n * sizeof(uint32_t));
    if (count != nullptr)
        *count = n;
    if (result != nullptr)
        *result = e.error;
    lru_unlink(cache, i);
    lru_append(cache, i);
    return true;
}

// An unexpired entry of the same name is kept (the new one dropped); an
// expired one is overwritten in place; otherwise a never-used entry is taken
// while any is left, else the entry that expires first when it has expired,
// else the least recently used one.
int32_t dns_cache_add(DNS_CACHE *cache, const DNS_CACHE_ENTRY *entry, uint32_t now)
{
    if (cache == nullptr || entry == nullptr || std::memchr(entry->host_name, 0, DNS_CACHE_NAME_SIZE) == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    uint8_t i = find_entry(cache, entry->host_name);
    if (i != DNS_CACHE_NONE) {
        if (!expired(cache->entries[i], now))
            return SUCCESS;
    } else if (cache->used < DNS_CACHE_SIZE) {
        i = static_cast<uint8_t>(cache->used++);
    } else if (cache->expiry_tail != DNS_CACHE_NONE && expired(cache->entries[cache->expiry_tail], now)) {
        i = cache->expiry_tail;
    } else {
        i = cache->lru_head;
    }
    if (i == DNS_CACHE_NONE)
        return MW_ERR_INTERNAL;
    DNS_CACHE_ENTRY &e = cache->entries[i];
    // (Unlinking a never-used entry finds it in no list and changes nothing.)
    hash_unlink(cache, i);
    lru_unlink(cache, i);
    expiry_unlink(cache, i);
    std::memcpy(e.host_name, entry->host_name, DNS_CACHE_NAME_SIZE);
    e.name_length = entry->name_length;
    std::memcpy(e.addresses, entry->addresses, sizeof e.addresses);
    std::memcpy(e.ttl, entry->ttl, sizeof e.ttl);
    e.lookup_time = entry->lookup_time;
    e.address_count = entry->address_count;
    e.error = entry->error;
    lru_append(cache, i);
    expiry_insert(cache, i, now);
    hash_append(cache, i);
    return SUCCESS;
}

int32_t mw_system_resolve(const char *host, uint32_t *addresses, uint32_t capacity, uint32_t *count)
{
    if (host == nullptr || count == nullptr || (addresses == nullptr && capacity != 0))
        return MW_ERR_INVALID_ARGUMENT;
    *count = 0;
    SystemLookups &lookups = *g_dns_reactor.lookups;
    auto lookup = std::make_shared<SystemLookup>();
    {
        std::lock_guard<std::mutex> guard(lookups.mutex);
        if (lookups.giving_up)
            return MW_ERR_DNS_FAILED;
        lookups.waiting.push_back(lookup);
    }
    auto resolve = [lookup, name = std::string(host)] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *list = nullptr;
        std::vector<uint32_t> found;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
            for (addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
                if (ai->ai_family != AF_INET || ai->ai_addr == nullptr)
                    continue;
                const uint32_t addr = reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr;
                bool seen = false;
                for (uint32_t a : found)
                    seen = seen || a == addr;
                if (!seen)
                    found.push_back(addr);
            }
            freeaddrinfo(list);
        }
        std::lock_guard<std::mutex> guard(lookup->mutex);
        lookup->addresses = std::move(found);
        lookup->done = true;
        lookup->changed.notify_all();
    };
    try {
        std::thread(resolve).detach();
    } catch (const std::system_error &) {
        resolve(); // no thread to be had: the lookup runs here, not to be given up
    }
    {
        std::unique_lock<std::mutex> guard(lookup->mutex);
        lookup->changed.wait(guard, [&] { return lookup->done || lookup->given_up; });
        if (lookup->done) {
            for (uint32_t a : lookup->addresses) {
                if (*count >= capacity)
                    break;
                addresses[(*count)++] = a;
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(lookups.mutex);
        std::erase(lookups.waiting, lookup);
    }
    return *count > 0 ? SUCCESS : MW_ERR_DNS_FAILED;
}

void set_dns_resolver(DNS_RESOLVER_FN resolver) { g_resolver.store(resolver != nullptr ? resolver : &mw_system_resolve); }
DNS_RESOLVER_FN get_dns_resolver() { return g_resolver.load(); }

int32_t init_dns_reactor(int32_t *notice_read)
{
    DnsReactor &dr = g_dns_reactor;
    if (notice_read == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (dr.started)
        return MW_ERR_FRAME_RUNNING;
    dns_cache_init(&g_dns_cache);
    {
        std::lock_guard<std::mutex> guard(dr.lookups->mutex);
        dr.lookups->giving_up = false;
    }
    int32_t rc = device_reactor_init(&dr.reactor);
    if (rc != SUCCESS)
        return rc;
    rc = create_waitable_container(&dr.container);
    if (rc == SUCCESS)
        rc = add_notice_handle(dr.container, dr.reactor.register_queue.notice_read);
    if (rc == SUCCESS) {
        dr.state.store(THREAD_STATE_STARTING);
        rc = mw_create_task(dns_thread, runtime_stack_size(DNS_REACTOR_STACK), nullptr, &dr.thread);
    }
    if (rc != SUCCESS) {
        if (dr.container != nullptr)
            destory_waitable_container(dr.container);
        dr.container = nullptr;
        device_reactor_uninit(&dr.reactor);
        return rc;
    }
    while (dr.state.load() == THREAD_STATE_STARTING)
        mw_sleep(1);
    dr.started = true;
    dr.thread_live = true;
    *notice_read = dr.reactor.complete_queue.notice_read;
    return SUCCESS;
}

int32_t stop_dns_reactor()
{
    DnsReactor &dr = g_dns_reactor;
    if (!dr.started || !dr.thread_live)
        return SUCCESS;
    dr.state.store(THREAD_STATE_STOP_REQUESTED);
    // A lookup waiting for a name server is given up: the thread must not
    // keep the end waiting for as long as the name server takes (tens of
    // seconds for one that does not answer).
    {
        std::lock_guard<std::mutex> guard(dr.lookups->mutex);
        dr.lookups->giving_up = true;
        for (const auto &lookup : dr.lookups->waiting) {
            std::lock_guard<std::mutex> lookup_guard(lookup->mutex);
            lookup->given_up = true;
            lookup->changed.notify_all();
        }
    }
    // Collect until the thread has ended, so that it is never stuck on a
    // full completion queue; the messages stay the frame's.
    wait_reactor_thread(&dr.reactor, &dr.state);
    mw_finish_task(dr.thread);
    MSG *msg = nullptr;
    dr.thread_live = false;
    do {
        pop_complete_event(&dr.reactor, &msg);
    } while (msg != nullptr);
    return SUCCESS;
}

int32_t uninit_dns_reactor()
{
    DnsReactor &dr = g_dns_reactor;
    if (!dr.started)
        return SUCCESS;
    stop_dns_reactor();
    destory_waitable_container(dr.container);
    dr.container = nullptr;
    device_reactor_uninit(&dr.reactor);
    dns_cache_init(&g_dns_cache);
    dr.started = false;
    return SUCCESS;
}

int32_t register_dns_event(MSG *msg)
{
    if (msg == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (!g_dns_reactor.started)
        return MW_ERR_INTERNAL;
    QUEUE_NODE *slot = nullptr;
    return register_event(&g_dns_reactor.reactor, msg, &slot);
}

int32_t unregister_dns(MSG *msg, uint8_t reason)
{
    if (msg == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return unregister_event_immediately(&g_dns_reactor.reactor, msg, reason, static_cast<QUEUE_NODE *>(msg->link));
}

int32_t get_complete_dns_msg(MSG **msg)
{
    if (msg == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *msg = nullptr;
    if (!g_dns_reactor.started)
        return SUCCESS;
    return pop_complete_event(&g_dns_reactor.reactor, msg);
}

void rearm_dns_completions()
{
    if (g_dns_reactor.started)
        rearm_complete_notice(&g_dns_reactor.reactor);
}
