// The LAN share search: finds the computers on the local network that share
// files with the device.
//
// The search walks the addresses of the local subnet (or a range the caller
// gives) in batches of at most 64 connection attempts of 3,000 ms each,
// sends every computer that accepts one "GET /cv_server_info" request that
// carries the device's identity in a Cookie header, and reports each one
// whose answer holds a "Cookie:" line through the caller's found callback.
// The end of a search is signalled through the finished callback.
//
// Everything runs on the engine thread; connections go through the socket
// proxy. The handlers below are called by the engine interface
// (eg_start_search_server, eg_stop_search_server, eg_restart_search_server).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Error codes (block 25600) ----------------------------------------------

constexpr int32_t LAN_SEARCH_ERR_NO_CALLBACK = 25607;    // found or finished callback missing
constexpr int32_t LAN_SEARCH_ERR_BUSY = 25608;           // a search is running or stopping
constexpr int32_t LAN_SEARCH_ERR_NO_LOCAL_IP = 25610;    // the device has no local address
constexpr int32_t LAN_SEARCH_ERR_NO_NETMASK = 25611;     // the local address has no netmask
constexpr int32_t LAN_SEARCH_ERR_NOT_STARTED = 25612;    // restart before any start
constexpr int32_t LAN_SEARCH_ERR_NO_COOKIE = 25613;      // an answer without a "Cookie:" line
constexpr int32_t LAN_SEARCH_ERR_REQUEST_TOO_LONG = 25614; // the request did not fit its buffer
constexpr int32_t LAN_SEARCH_ERR_INVALID_ARGUMENT = 25615;

// ---- Limits -------------------------------------------------------------------

constexpr uint32_t LAN_SEARCH_BATCH = 64;               // attempts per batch
constexpr uint32_t LAN_SEARCH_CONNECT_TIMEOUT_MS = 3000;
constexpr uint32_t LAN_SEARCH_CACHE_SIZE = 20;          // computers remembered between searches
constexpr uint32_t LAN_SEARCH_RECV_BUFFER = 1024;
constexpr uint32_t LAN_SEARCH_COOKIE_LINE = 256;        // 255 bytes and the terminator
constexpr uint32_t LAN_SEARCH_TEXT_MAX = 64;            // each text of the Cookie value, terminator included
constexpr uint32_t LAN_SEARCH_COOKIE_VALUE_MAX = 256;   // the Cookie value, terminator included
constexpr uint32_t LAN_SEARCH_REQUEST_MAX = 1024;       // the request, terminator included
// A local subnet wider than this prefix is searched only in the /22 around
// the local address (at most 1,022 addresses).
constexpr uint32_t LAN_SEARCH_WIDEST_PREFIX = 22;

// Search states.
constexpr int32_t LAN_SEARCH_IDLE = 0;
constexpr int32_t LAN_SEARCH_SEARCHING = 1;
constexpr int32_t LAN_SEARCH_FINISHED = 2;
constexpr int32_t LAN_SEARCH_STOPPING = 3;

// ---- Records ------------------------------------------------------------------

// One computer found. The found callback copies what it keeps.
struct t_egm_server {
    uint32_t reserved;                    // 0
    uint32_t address;                     // IPv4, network byte order
    uint32_t port;                        // the port that answered (host order)
    char cookie[LAN_SEARCH_COOKIE_LINE];  // "Cookie:..." up to the next CRLF, terminated
};

// The caller's search parameters.
struct SEARCH_SERVER_PARA {
    uint32_t first_ip;   // host byte order; both 0: the local subnet
    uint32_t last_ip;
    uint16_t first_port;
    uint16_t last_port;  // below first_port: only first_port is asked
    int32_t (*found)(t_egm_server *server);
    int32_t (*finished)(int32_t result);  // 0 when the search ended normally
};

// ---- Engine interface handlers (engine thread) ----------------------------------

// Clears the findings and starts searching; 0 when the first batch was
// started (or the range is empty and the search has already finished), else
// the first error.
int32_t http_server_start_search_server(const SEARCH_SERVER_PARA *para);
// Finished -> idle; searching -> stopping (the running batch winds down);
// otherwise nothing. Always 0.
int32_t http_server_stop_search_server();
// Searches the local subnet again, asking the remembered computers first.
int32_t http_server_restart_search_server();
// Called after the engine thread has ended: frees what attempts were left
// behind and returns the search to idle, forgetting its callbacks.
int32_t force_close_http_server_module_res();

// ---- Helpers, also used by tests and the fuzz target -------------------------------

// The range of a local subnet in host byte order, from the local address and
// netmask in network order: (address AND mask) + 1 to (address OR NOT mask)
// - 1, within the /22 around the address when the subnet is wider. *count is
// the number of addresses (0 for /31 and /32, then *first > *last).
void lan_search_local_range(uint32_t address, uint32_t netmask, uint32_t *first, uint32_t *last,
                            uint32_t *count);

// Looks for "Cookie:" within the len bytes of an answer and copies it up to
// the next CRLF (or the end of the bytes), at most 255 bytes, terminated, into
// line. 0 when found, LAN_SEARCH_ERR_NO_COOKIE otherwise.
int32_t lan_search_parse_answer(const char *data, size_t len, char line[LAN_SEARCH_COOKIE_LINE]);

// The request for a computer (address in network order); at most size - 1
// bytes, terminated; *len gets its length.
int32_t lan_search_build_request(uint32_t address, uint16_t port, char *buffer, uint32_t size, uint32_t *len);

// What the search is doing, for diagnostics and tests.
struct LAN_SEARCH_INFO {
    int32_t state;
    int32_t need_restart;
    uint32_t first_ip;     // host order
    uint32_t last_ip;
    uint32_t open_connections;
    uint32_t outstanding;
    uint32_t cached;       // remembered computers
};
int32_t http_server_get_search_info(LAN_SEARCH_INFO *info);

// Where the local address and netmask come from (both network order); null
// restores mw_get_local_ip and mw_get_local_netmask.
typedef void (*LAN_SEARCH_LOCAL_ADDRESS_FN)(uint32_t *address, uint32_t *netmask);
void lan_search_set_local_address_source(LAN_SEARCH_LOCAL_ADDRESS_FN source);

// Called on the engine thread for every connection attempt started, with the
// address (network order), the port and the attempts now outstanding; null
// removes it.
typedef void (*LAN_SEARCH_ATTEMPT_OBSERVER)(uint32_t address, uint16_t port, uint32_t outstanding);
void lan_search_set_attempt_observer(LAN_SEARCH_ATTEMPT_OBSERVER observer);
