// The socket proxy: the one socket layer of the download engine.
//
// Every engine module creates, connects, reads, writes, cancels and closes
// its sockets through these functions. On top of the frame's asynchronous
// socket operations the proxy adds connection by host name (with a small
// cache of the engine's own server names), a global download and upload
// speed limit, an optional HTTP encapsulation of TCP connections, and one
// count of pending operations per socket with one cancel that reaches frame
// operations, queued rate-limited requests and pending name lookups alike.
//
// Everything runs on the engine thread (the frame thread). Every asynchronous
// operation reports exactly once, on that thread, with its result first and
// the number of operations still pending on the socket second (the operation
// being reported is not counted). A socket is closed by its owner only after
// a callback reported 0 pending operations: cancel first, close on 0.
//
// Results seen by callbacks: 0 success; -1 time-out of the frame operation,
// or a host name that resolved to no address; -2 cancelled; 2249 peer closed
// (a receive that completed with 0 bytes while more were asked); any other
// value is the runtime's or the system's error for that operation.
#pragma once

#include <cstdint>

#include "common/interface/os_socket.h"
#include "download_engine/socket_proxy/socket_proxy_speed_limit.h"

// ---- Error codes (block 12288) ---------------------------------------------

constexpr int32_t SOCKET_PROXY_ERR_NO_RECORD = 12289;         // no operation record could be taken
constexpr int32_t SOCKET_PROXY_ERR_INVALID_ARGUMENT = 12290;  // missing callback, buffer or address, bad length
// An HTTP-client socket already has a request being sent (or one send waiting
// behind the client's own GET), or a receive in progress: its record holds one
// of each, and a second one would overwrite the first.
constexpr int32_t SOCKET_PROXY_ERR_BUSY = 12291;

// Results delivered to callbacks besides 0 and the operation's own errors.
constexpr int32_t SOCKET_PROXY_RESULT_TIMEOUT = -1;
constexpr int32_t SOCKET_PROXY_RESULT_CANCELLED = -2;
constexpr int32_t SOCKET_PROXY_RESULT_PEER_CLOSED = 2249;

// Socket types of socket_proxy_create.
constexpr int32_t SOCKET_PROXY_TCP = 1;  // stream
constexpr int32_t SOCKET_PROXY_UDP = 2;  // datagram

// Device types under which pending operations are counted and cancelled.
constexpr uint16_t SOCKET_PROXY_DEVICE_TCP = 1024;
constexpr uint16_t SOCKET_PROXY_DEVICE_UDP = 2048;

// Time-outs of the frame operations, in milliseconds.
constexpr uint32_t SOCKET_PROXY_CONNECT_TIMEOUT_MS = 8000;
constexpr uint32_t SOCKET_PROXY_RECV_TIMEOUT_MS = 20000;            // complete receive
constexpr uint32_t SOCKET_PROXY_UNCOMPLETE_RECV_TIMEOUT_MS = 10000; // partial receive
constexpr uint32_t SOCKET_PROXY_DNS_TIMEOUT_MS = 30000;

constexpr uint32_t SOCKET_PROXY_BIND_ATTEMPTS = 3;

// ---- Completion callbacks ----------------------------------------------------
// The return value of every callback is ignored by the proxy, except where a
// function below says it returns the callback's result.

typedef int32_t (*SOCKET_PROXY_CONNECT_HANDLER)(int32_t errcode, uint32_t pending_op_count, void *user_data);
typedef int32_t (*SOCKET_PROXY_ACCEPT_HANDLER)(int32_t errcode, uint32_t pending_op_count, int32_t conn_sock,
                                               void *user_data);
// Send, send-to and every receive form: the caller's buffer and the bytes moved.
typedef int32_t (*SOCKET_PROXY_SEND_HANDLER)(int32_t errcode, uint32_t pending_op_count, char *buffer,
                                             uint32_t had_send, void *user_data);
typedef int32_t (*SOCKET_PROXY_RECV_HANDLER)(int32_t errcode, uint32_t pending_op_count, char *buffer,
                                             uint32_t had_recv, void *user_data);
typedef SOCKET_PROXY_SEND_HANDLER SOCKET_PROXY_SENDTO_HANDLER;
// The sender's address is null when the receive never reached the network
// (a queued request that was cancelled).
typedef int32_t (*SOCKET_PROXY_RECVFROM_HANDLER)(int32_t errcode, uint32_t pending_op_count, char *buffer,
                                                 uint32_t had_recv, const MW_SOCKADDR *from, void *user_data);

// ---- Module ------------------------------------------------------------------

// Creates the encapsulation map, the record pools, the look-up sets, the
// common name cache and the host table, then starts the speed limiter.
// Called once on the engine thread when the engine starts.
int32_t init_socket_proxy_module();
// Stops the speed limiter, closes every socket that still has a name lookup
// registered for TCP, empties the look-up sets, destroys the pools and frees
// every encapsulation record. Callbacks of operations still armed are not
// delivered afterwards (the engine stops it when the frame shuts down).
int32_t uninit_socket_proxy_module();

// ---- Creating and closing ------------------------------------------------------

// An IPv4 socket, type SOCKET_PROXY_TCP or SOCKET_PROXY_UDP; *sock is -1 on
// failure.
int32_t socket_proxy_create(int32_t *sock, int32_t type);
// A TCP socket whose sends become HTTP POSTs and whose receives read the
// bodies of HTTP responses.
int32_t socket_proxy_create_http_client(int32_t *sock, int32_t type);
// A plain socket for the browser operations below.
int32_t socket_proxy_create_browser(int32_t *sock, int32_t type);
// Binds; on failure tries port + 1 (written back into *addr), at most three
// attempts in all. The port actually bound is in *addr afterwards.
int32_t socket_proxy_bind(int32_t sock, MW_SOCKADDR *addr);
int32_t socket_proxy_listen(int32_t sock, int32_t backlog);
// Frees the socket's encapsulation record and closes it. Does not cancel.
int32_t socket_proxy_close(int32_t sock);

// ---- Connecting ------------------------------------------------------------------

int32_t socket_proxy_connect(int32_t sock, const MW_SOCKADDR *addr, SOCKET_PROXY_CONNECT_HANDLER callback,
                             void *user_data);
int32_t socket_proxy_connect_with_timeout(int32_t sock, const MW_SOCKADDR *addr, uint32_t timeout_ms,
                                          SOCKET_PROXY_CONNECT_HANDLER callback, void *user_data);
// host: dotted address or host name (at least 3 characters); port in host
// byte order.
int32_t socket_proxy_connect_by_domain(int32_t sock, const char *host, uint16_t port,
                                       SOCKET_PROXY_CONNECT_HANDLER callback, void *user_data);
int32_t socket_proxy_accept(int32_t sock, SOCKET_PROXY_ACCEPT_HANDLER callback, void *user_data);

// ---- Rate-limited transfers --------------------------------------------------
// These pass through the speed limiter; on an HTTP-client socket the TCP forms
// go through the encapsulation.

int32_t socket_proxy_send(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback,
                          void *user_data);
// Completes when the whole length has arrived.
int32_t socket_proxy_recv(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_RECV_HANDLER callback,
                          void *user_data);
// Completes as soon as any bytes have arrived, with at most len.
int32_t socket_proxy_uncomplete_recv(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_RECV_HANDLER callback,
                                     void *user_data);
int32_t socket_proxy_sendto(int32_t sock, char *buffer, uint32_t len, const MW_SOCKADDR *addr,
                            SOCKET_PROXY_SENDTO_HANDLER callback, void *user_data);
int32_t socket_proxy_sendto_by_domain(int32_t sock, char *buffer, uint32_t len, const char *host, uint16_t port,
                                      SOCKET_PROXY_SENDTO_HANDLER callback, void *user_data);
int32_t socket_proxy_recvfrom(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_RECVFROM_HANDLER callback,
                              void *user_data);

// The plain TCP forms behind socket_proxy_send / _recv / _uncomplete_recv:
// they never look at the encapsulation.
int32_t socket_proxy_send_function(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback,
                                   void *user_data);
int32_t socket_proxy_recv_function(int32_t sock, char *buffer, uint32_t len, int32_t partial,
                                   SOCKET_PROXY_RECV_HANDLER callback, void *user_data);

// ---- Immediate and browser transfers (TCP; no limiter, no encapsulation) --------
// When no callback record can be taken, the receive forms call the callback at
// once (that error, 0 pending, the buffer, 0 bytes) and return its result; the
// send forms return 12289.

int32_t socket_proxy_immediate_send(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback,
                                    void *user_data);
int32_t socket_proxy_immediate_recv(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_RECV_HANDLER callback,
                                    void *user_data);
int32_t socket_proxy_uncomplete_immediate_recv(int32_t sock, char *buffer, uint32_t len,
                                               SOCKET_PROXY_RECV_HANDLER callback, void *user_data);
int32_t socket_proxy_send_browser(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback,
                                  void *user_data);
int32_t socket_proxy_recv_browser(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_RECV_HANDLER callback,
                                  void *user_data);
int32_t socket_proxy_uncomplete_recv_browser(int32_t sock, char *buffer, uint32_t len,
                                             SOCKET_PROXY_RECV_HANDLER callback, void *user_data);

// ---- Pending operations and cancel ---------------------------------------------

// The frame's operations on the socket, plus its registered name lookups, plus
// its requests waiting in the limiter's queues (and, on an HTTP-client socket,
// a receive or send waiting behind the client's own GET). device_type is 1024
// or 2048 (else the frame's 2058 with a count of 0).
int32_t socket_proxy_peek_op_count(int32_t sock, uint16_t device_type, uint32_t *count);
// Every pending operation of the socket and type still reports once, with -2:
// frame operations and name lookups from the frame, queued requests when a run
// of their queue reaches them. 2058 for a device type other than 1024 or 2048.
int32_t socket_proxy_cancel(int32_t sock, uint16_t device_type);

// ---- Common name cache -------------------------------------------------------------
// The engine's own server names, cached in front of the frame's name lookup.

constexpr uint32_t SOCKET_PROXY_COMMON_DNS_SLOTS = 18;
constexpr uint32_t SOCKET_PROXY_COMMON_DNS_MAX_AGE_S = 29999;

// The deployment's servers: the settings that name their hosts and the
// default host names. The modules that talk to these servers read the same
// keys; the common name cache takes the names when the module starts, each
// name filling two slots. An empty name (a server not configured) is never
// cached nor looked up.
struct SOCKET_PROXY_SERVER_HOST {
    const char *key;
    const char *default_host;
};
constexpr SOCKET_PROXY_SERVER_HOST SOCKET_PROXY_SERVER_HOSTS[SOCKET_PROXY_COMMON_DNS_SLOTS / 2] = {
    {"res_query_setting.shub_addr", "hub.lumo.example"},
    {"res_query_setting.phub_addr", "phub.lumo.example"},
    {"res_query_setting.tracker_addr", "tracker.lumo.example"},
    {"res_query_setting.partner_cdn_addr", "cp.lumo.example"},
    {"res_query_setting.cdn_manager_addr", "cdnmgr.lumo.example"},
    {"res_query_setting.lumo_cdn_manager_addr", "vcdnmgr.lumo.example"},
    {"res_query_setting.lumo_p2s_cdn_manager_addr", "vp2scdnmgr.lumo.example"},
    {"reporter_setting.report_host", "stat.lumo.example"},
    {"p2p_setting.net_server_addr", "netsrv.lumo.example"},
};

// The host name of cache slot i (empty before the module starts).
const char *socket_proxy_common_dns_name(uint32_t slot);

// The address cached for host, when fresh; 0 and *address untouched otherwise.
int32_t socket_proxy_query_common_dns(const char *host, uint32_t *address);

// Seconds clock of the common name cache (tests drive a virtual one); null
// restores mw_time.
typedef int32_t (*SOCKET_PROXY_SECONDS_FN)(uint32_t *seconds);
void socket_proxy_set_seconds_clock(SOCKET_PROXY_SECONDS_FN clock);

// ---- Host table ------------------------------------------------------------------------

// Empties the host table (engine thread; eg_clear_host_ip).
int32_t dns_clear_domain_map();
