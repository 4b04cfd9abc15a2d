// The name-lookup reactor: one thread that resolves host names (IPv4) in
// front of a cache of 29 names. A successful lookup is answered from the
// cache for 30 s, a failed one for 5 s.
#pragma once

#include <cstdint>

#include "common/asyn_frame/msg.h"

constexpr uint32_t DNS_REACTOR_STACK = 256 * 1024;

constexpr uint32_t DNS_CACHE_SIZE = 29;
constexpr uint8_t DNS_CACHE_NONE = 29;  // "no entry" in the index links
constexpr uint32_t DNS_CACHE_NAME_SIZE = 128;  // names of 128 bytes or more are not cached
constexpr uint32_t DNS_MAX_HOST_NAME = 253;    // longer names are refused with 2750
constexpr uint32_t DNS_CACHE_ADDRESSES = 12;
constexpr uint32_t DNS_TTL_OK_MS = 30000;
constexpr uint32_t DNS_TTL_FAILED_MS = 5000;

struct DNS_CACHE_ENTRY {
    char host_name[DNS_CACHE_NAME_SIZE];  // zero-terminated
    uint32_t name_length;                 // as in the parameter record
    uint32_t addresses[DNS_CACHE_ADDRESSES];  // IPv4, network byte order
    uint32_t ttl[DNS_CACHE_ADDRESSES];        // per address, ms
    uint32_t lookup_time;                 // millisecond clock when resolved
    uint32_t address_count;
    int32_t error;  // 0, or 2750 when the lookup failed
    // Index links (DNS_CACHE_NONE for none).
    uint8_t hash_next;
    uint8_t lru_prev;
    uint8_t lru_next;
    uint8_t expiry_prev;
    uint8_t expiry_next;
};

struct DNS_CACHE {
    DNS_CACHE_ENTRY entries[DNS_CACHE_SIZE];
    uint32_t used;                    // entries ever filled
    uint8_t hash_heads[DNS_CACHE_SIZE];  // chains by name hash modulo 29
    uint8_t lru_head;                 // least recently used
    uint8_t lru_tail;                 // most recently used
    uint8_t expiry_head;              // expires latest
    uint8_t expiry_tail;              // expires first
};

// The reactor's cache; the name-lookup thread is its only user while the
// reactor runs.
extern DNS_CACHE g_dns_cache;

void dns_cache_init(DNS_CACHE *cache);
// Looks `name` up at time `now`. A hit copies up to `capacity` addresses,
// sets *count and *result (the entry's error), makes the entry the most
// recently used and returns true.
bool dns_cache_query(DNS_CACHE *cache, const char *name, uint32_t now, uint32_t *addresses, uint32_t capacity,
                     uint32_t *count, int32_t *result);
// Adds an entry (its name, addresses, time-to-live and lookup time filled);
// see the insertion rule in dns_reactor.cpp.
int32_t dns_cache_add(DNS_CACHE *cache, const DNS_CACHE_ENTRY *entry, uint32_t now);

// Resolves `host` to up to `capacity` IPv4 addresses (network byte order).
// 0 with *count addresses (at least one), or an error.
typedef int32_t (*DNS_RESOLVER_FN)(const char *host, uint32_t *addresses, uint32_t capacity, uint32_t *count);
// The system resolver (getaddrinfo, IPv4). getaddrinfo itself runs on a
// thread of its own: a lookup still waiting for a name server when the DNS
// reactor stops is given up (MW_ERR_DNS_FAILED at once; the call ends by
// itself later and its answer is dropped), so that the runtime's end never
// waits for a name server that does not answer.
int32_t mw_system_resolve(const char *host, uint32_t *addresses, uint32_t capacity, uint32_t *count);
// Replaces the resolver the lookup thread calls (tests count and fail
// lookups); null restores mw_system_resolve.
void set_dns_resolver(DNS_RESOLVER_FN resolver);
// The resolver in place (a resolver installed over another may pass on what
// it does not answer itself).
DNS_RESOLVER_FN get_dns_resolver();

int32_t init_dns_reactor(int32_t *notice_read);
// Stops and joins the thread (a lookup of the system resolver is given up, one
// of another resolver finishes first; lookups still queued are not started);
// the queues stay until uninit_dns_reactor.
int32_t stop_dns_reactor();
int32_t uninit_dns_reactor();

// Frame side (frame thread only). A lookup withdrawn while still queued is
// reported at once; one withdrawn while the resolver works is reported when
// the resolver returns, and its poster's address array is no longer written
// from the moment of the withdrawal.
int32_t register_dns_event(MSG *msg);
int32_t unregister_dns(MSG *msg, uint8_t reason);
int32_t get_complete_dns_msg(MSG **msg);
// Right before the frame sleeps: later completions wake it again (it then
// collects once more).
void rearm_dns_completions();
