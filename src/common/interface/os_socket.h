// Non-blocking IPv4 sockets with one error convention, the process-wide
// network state, and the device's local address.
//
// Every socket function returns 0 or an error: an operation that would block
// and a connection still in progress give MW_ERR_WOULD_BLOCK (-2); other
// failures give the system error number. Interrupted calls are repeated.
#pragma once

#include <cstdint>

// The runtime's socket address. Conversions to and from the system's address
// record copy these three fields as they are and zero everything else.
struct MW_SOCKADDR {
    uint16_t sin_family;  // 2 for IPv4
    uint16_t sin_port;    // network byte order
    uint32_t sin_addr;    // IPv4 address, network byte order
};

constexpr uint16_t MW_AF_INET = 2;

constexpr int32_t MW_ERR_WOULD_BLOCK = -2;         // would block / connection in progress
constexpr int32_t MW_ERR_SOCKET_GAVE_FD_ZERO = 1734; // the system handed out descriptor 0 twice

// ---- Sockets ---------------------------------------------------------------
int32_t mw_create_socket(int32_t family, int32_t type, int32_t protocol, int32_t *sock);
int32_t mw_close_socket(int32_t sock);  // 0 or -1
// What the descriptor refers to now (from its device and inode numbers);
// 0 when the descriptor is not open. A descriptor number closed and handed
// out again gives a different identity.
uint64_t mw_socket_identity(int32_t sock);
int32_t mw_socket_bind(int32_t sock, const MW_SOCKADDR *addr);
int32_t mw_socket_listen(int32_t sock, int32_t backlog);
int32_t mw_accept(int32_t sock, int32_t *accepted, MW_SOCKADDR *peer);
int32_t mw_connect(int32_t sock, const MW_SOCKADDR *addr);
// 0 bytes with result 0 means the peer closed (TCP).
int32_t mw_recv(int32_t sock, void *buffer, uint32_t size, uint32_t *received);
int32_t mw_recvfrom(int32_t sock, void *buffer, uint32_t size, MW_SOCKADDR *from, uint32_t *received);
int32_t mw_send(int32_t sock, const void *data, uint32_t length, uint32_t *sent);
int32_t mw_sendto(int32_t sock, const void *data, uint32_t length, const MW_SOCKADDR *to, uint32_t *sent);
int32_t mw_getpeername(int32_t sock, MW_SOCKADDR *addr);
int32_t mw_getsockname(int32_t sock, MW_SOCKADDR *addr);
int32_t get_socket_error(int32_t sock);  // the pending error, 0 when none
int32_t mw_set_socket_ttl(int32_t sock, int32_t ttl);

// ---- Network state ---------------------------------------------------------
constexpr int32_t MW_NET_STATUS_NONE = 0;
constexpr int32_t MW_NET_STATUS_CHECKING = 1;
constexpr int32_t MW_NET_STATUS_CONNECTED = 2;

constexpr uint32_t MW_NET_TYPE_WIFI = 0x80000;      // the only type this layer reports
constexpr uint32_t MW_NET_TYPE_CELLULAR = 0x40000;  // tested by other layers, never set here

// Called when a network check completes: (access-point id, 0, network type).
typedef void (*MW_NET_CALLBACK)(int32_t ap_id, int32_t result, uint32_t net_type);

int32_t mw_init_network(int32_t ap_id, MW_NET_CALLBACK callback);
int32_t mw_uninit_network();
int32_t mw_check_net_connection_result();
int32_t mw_get_network_status();
int32_t mw_is_net_ok();  // 1 when a check has completed, else 0
uint32_t mw_get_net_type();
// Test seam: the outcome of the next connection check. 0 (the default)
// connects; any other code ends that check without a network (status 0) and
// hands the code to the check's callback. One check only.
void mw_set_next_net_check_result(int32_t result);

// ---- Local address ---------------------------------------------------------
// The device's IPv4 address in network order, found once and kept; 0 when
// none. It comes from the configured interface when that one is up and has
// an IPv4 address, else from the first non-loopback IPv4 interface that is up.
uint32_t mw_get_local_ip();
void mw_set_local_ip(uint32_t addr);   // 127.0.0.1 is ignored
uint32_t mw_get_local_netmask();       // netmask of that interface when on Wi-Fi, else 0
int32_t mw_is_in_nat(uint32_t addr);   // 1 for 10/8, 172.16/12, 192.168/16

// Chooses the interface the local address is read from (the system's
// interface name, shorter than 16 bytes); null or empty restores the default.
int32_t mw_set_net_interface(const char *name);

// One IPv4 address of an interface, as found in the interface listing.
struct MW_IF_INFO {
    char name[16];
    uint32_t flags;    // MW_IF_UP / MW_IF_LOOPBACK
    uint32_t addr;     // network order
    uint32_t netmask;  // network order
};
constexpr uint32_t MW_IF_UP = 0x1;
constexpr uint32_t MW_IF_LOOPBACK = 0x2;

// The choice made by mw_get_local_ip over a listing: the entry named
// `preferred` when it is usable, else the first usable entry (up, not
// loopback, address not 0); -1 when none is usable.
int32_t mw_pick_local_interface(const MW_IF_INFO *list, uint32_t count, const char *preferred);

// Hardware (MAC) addresses of the interfaces, in listing order.
struct MW_HW_ADDR {
    char name[16];
    uint8_t addr[6];
};
// With a null list the interfaces are only counted; 1424 with the entries
// filled when more interfaces exist than `capacity`.
int32_t mw_get_hw_addresses(MW_HW_ADDR *list, uint32_t capacity, uint32_t *count);
