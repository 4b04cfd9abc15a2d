// IPv4 sockets over POSIX, the network state the task manager drives, and
// the local address read from the interface listing (getifaddrs).
#include "common/interface/os_socket.h"

#include "common/common/errcode.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- Process-wide state ------------------------------------------------------
// Written by the task manager's thread and read by the engine thread; every
// transition takes g_net_lock so a status, its type and its ready flag change
// together, while plain reads stay lock-free.
std::atomic<int32_t> g_net_status{MW_NET_STATUS_NONE};
// 0 means no type yet. settle_ready_state fills it in only from 0, so a type that is already there
// stays.
std::atomic<uint32_t> g_net_type{0};
// Set by a successful check and cleared by mw_uninit_network. The status readers test it first
// without the lock and again under it before they act.
std::atomic<bool> g_net_ready{false};
std::atomic<int32_t> g_ap_id{0};
std::atomic<MW_NET_CALLBACK> g_net_callback{nullptr};
// Taken with an exchange, so one stored outcome serves a single check and the following ones see 0
// again.
std::atomic<int32_t> g_next_check_result{0};
std::mutex g_net_lock;

// In network byte order. 0 means not known yet, so storing 0 makes the next mw_get_local_ip look
// through the interfaces again.
std::atomic<uint32_t> g_local_ip{0};

// Guards g_if_name alone and is held just long enough to copy or replace the name; the interface
// listing runs outside it.
std::mutex g_if_lock;
char g_if_name[IFNAMSIZ] = {};  // preferred interface, empty for the default

// ---- Helpers -------------------------------------------------------------------

int32_t os_socket_sys_error()
{
    // Read at once, before another call can change errno, so this helper must directly follow the
    // call that failed.
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS)
        return MW_ERR_WOULD_BLOCK;
    // A failure that left errno at 0 must not come back as SUCCESS.
    return err != 0 ? err : MW_ERR_INTERNAL;
}

// Writes to a closed peer must come back as EPIPE, not kill the process.
void ignore_sigpipe()
{
    // The initializer of a function-local static runs once even when threads race, so a SIGPIPE
    // handler installed after the first call is not replaced by later ones.
    static const bool done = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

// MW_SOCKADDR already holds port and address in network byte order, so applying htons or htonl
// here would swap them twice.
sockaddr_in to_sys(const MW_SOCKADDR &a)
{
    sockaddr_in s;
    std::memset(&s, 0, sizeof s);
    s.sin_family = a.sin_family;
    s.sin_port = a.sin_port;
    s.sin_addr.s_addr = a.sin_addr;
    return s;
}

// Expects storage that was zeroed before the system call. Where the system fills in no address, as
// recvfrom does on a connected TCP socket, the result is then all zeros and not leftover stack
// bytes.
void from_sys(const sockaddr_storage &ss, MW_SOCKADDR *a)
{
    const auto *s = reinterpret_cast<const sockaddr_in *>(&ss);
    a->sin_family = s->sin_family;
    a->sin_port = s->sin_port;
    a->sin_addr = s->sin_addr.s_addr;
}

// F_SETFL replaces the whole set of status flags, so the present ones are read first and
// O_NONBLOCK is added to them.
int32_t set_nonblocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno != 0 ? errno : MW_ERR_INTERNAL;
    return SUCCESS;
}

// The IPv4 addresses of all interfaces; the count is bounded by `capacity`.
uint32_t list_ipv4_interfaces(MW_IF_INFO *list, uint32_t capacity)
{
    ifaddrs *head = nullptr;
    // A failed listing gives the same 0 as a host without IPv4 addresses; find_local_interface
    // reports "none" in both cases.
    if (::getifaddrs(&head) != 0)
        return 0;
    uint32_t n = 0;
    for (ifaddrs *it = head; it != nullptr && n < capacity; it = it->ifa_next) {
        // ifa_addr can be null for an interface without an address. An interface with several IPv4
        // addresses is listed once for each, so one name may fill several entries.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || it->ifa_name == nullptr)
            continue;
        MW_IF_INFO &info = list[n++];
        std::memset(&info, 0, sizeof info);
        // The record was just zeroed and the copy stops one byte short, so the name is terminated
        // whatever its length.
        std::strncpy(info.name, it->ifa_name, sizeof info.name - 1);
        info.flags = ((it->ifa_flags & IFF_UP) ? MW_IF_UP : 0) | ((it->ifa_flags & IFF_LOOPBACK) ? MW_IF_LOOPBACK : 0);
        info.addr = reinterpret_cast<const sockaddr_in *>(it->ifa_addr)->sin_addr.s_addr;
        if (it->ifa_netmask != nullptr && it->ifa_netmask->sa_family == AF_INET)
            info.netmask = reinterpret_cast<const sockaddr_in *>(it->ifa_netmask)->sin_addr.s_addr;
    }
    ::freeifaddrs(head);
    return n;
}

// The interface entry the local address and netmask are taken from.
bool find_local_interface(MW_IF_INFO *out)
{
    MW_IF_INFO list[64];
    const uint32_t n = list_ipv4_interfaces(list, 64);
    char preferred[IFNAMSIZ];
    {
        // Copied under the lock so that a concurrent mw_set_net_interface cannot leave a
        // half-written name for the comparison below.
        std::lock_guard<std::mutex> lock(g_if_lock);
        std::memcpy(preferred, g_if_name, sizeof preferred);
    }
    const int32_t index = mw_pick_local_interface(list, n, preferred);
    if (index < 0)
        return false;
    *out = list[index];
    return true;
}

// Marks a completed check as connected on Wi-Fi; the caller holds g_net_lock.
void settle_ready_state()
{
    // The type changes only while it is still 0. Running this again on a settled state changes
    // nothing, which is why the status readers can call it each time.
    uint32_t expected = 0;
    g_net_type.compare_exchange_strong(expected, MW_NET_TYPE_WIFI);
    g_net_status.store(MW_NET_STATUS_CONNECTED);
}

} // namespace

// ---- Sockets -------------------------------------------------------------------

int32_t mw_create_socket(int32_t family, int32_t type, int32_t protocol, int32_t *sock)
{
    if (sock == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    ignore_sigpipe();
    int fd = ::socket(family, type, protocol);
    if (fd < 0)
        return os_socket_sys_error();
    // The second socket is opened while 0 is still held, so the system has to pick another number.
    // Closing 0 first would just get it handed out again.
    if (fd == 0) {
        // Descriptor 0 reads as "no socket" to callers: take another one
        // and give 0 back.
        const int again = ::socket(family, type, protocol);
        ::close(0);
        if (again < 0)
            return os_socket_sys_error();
        if (again == 0)
            return MW_ERR_SOCKET_GAVE_FD_ZERO;
        fd = again;
    }
    const int32_t rc = set_nonblocking(fd);
    // Callers rely on MW_ERR_WOULD_BLOCK in place of waiting, so a socket that stays blocking is
    // not handed out. The earlier error returns leave *sock untouched.
    if (rc != SUCCESS) {
        ::close(fd);
        *sock = -1;
        return rc;
    }
    *sock = fd;
    return SUCCESS;
}

int32_t mw_close_socket(int32_t sock)
{
    // Closed once: on Linux the descriptor is released even when close() is
    // interrupted, and closing again could hit a descriptor another thread
    // has just been given.
    if (::close(sock) == 0 || errno == EINTR)
        return SUCCESS;
    return MW_ERR_INTERNAL;
}

uint64_t mw_socket_identity(int32_t sock)
{
    struct stat st {};
    if (sock < 0 || fstat(sock, &st) != 0)
        return 0;
    const auto dev = static_cast<uint64_t>(st.st_dev);
    // The halves of the device number are swapped before the XOR, which moves a small device
    // number away from the low inode bits. Device 8 and inode 5 give 0x0000000800000005.
    const uint64_t id = static_cast<uint64_t>(st.st_ino) ^ (dev << 32 | dev >> 32);
    // 0 is reserved for a descriptor that is not open, so a mix that happens to be 0 becomes 1.
    return id != 0 ? id : 1;
}

int32_t mw_socket_bind(int32_t sock, const MW_SOCKADDR *addr)
{
    if (addr == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    int type = 0;
    socklen_t len = sizeof type;
    // Only stream sockets get SO_REUSEADDR: it lets a listener take its port again while old
    // connections sit in TIME_WAIT, whereas on Linux it would let two UDP sockets share one port.
    // A failure to set it is ignored, and bind then reports the conflict.
    if (::getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM) {
        const int on = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    const sockaddr_in sa = to_sys(*addr);
    return ::bind(sock, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0 ? SUCCESS : os_socket_sys_error();
}

int32_t mw_socket_listen(int32_t sock, int32_t backlog)
{
    return ::listen(sock, backlog) == 0 ? SUCCESS : os_socket_sys_error();
}

int32_t mw_accept(int32_t sock, int32_t *accepted, MW_SOCKADDR *peer)
{
    if (accepted == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    ignore_sigpipe();
    sockaddr_storage ss;
    socklen_t len;
    int fd;
    // accept uses len as both input and output, so length and storage are set afresh for each try.
    do {
        len = sizeof ss;
        std::memset(&ss, 0, sizeof ss);
        fd = ::accept(sock, reinterpret_cast<sockaddr *>(&ss), &len);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return os_socket_sys_error();
    // On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so it has to be
    // set here. If that fails, the new connection is closed.
    const int32_t rc = set_nonblocking(fd);
    if (rc != SUCCESS) {
        ::close(fd);
        *accepted = -1;
        return rc;
    }
    *accepted = fd;
    if (peer != nullptr)
        from_sys(ss, peer);
    return SUCCESS;
}

int32_t mw_connect(int32_t sock, const MW_SOCKADDR *addr)
{
    if (addr == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const sockaddr_in sa = to_sys(*addr);
    // On a non-blocking TCP socket this normally ends in EINPROGRESS, returned as
    // MW_ERR_WOULD_BLOCK. Once the socket turns writable, get_socket_error tells how the connect
    // ended.
    if (::connect(sock, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0)
        return SUCCESS;
    // An interrupted non-blocking connect goes on in the background, just
    // like one in progress; calling connect again would only say "already".
    if (errno == EINTR)
        return MW_ERR_WOULD_BLOCK;
    return os_socket_sys_error();
}

// Without a sender to report, recvfrom acts like recv, so both share the argument checks, the
// retry and the error mapping.
int32_t mw_recv(int32_t sock, void *buffer, uint32_t size, uint32_t *received)
{
    return mw_recvfrom(sock, buffer, size, nullptr, received);
}

// A datagram longer than `size` is cut to fit and the rest is lost, with the result still SUCCESS.
int32_t mw_recvfrom(int32_t sock, void *buffer, uint32_t size, MW_SOCKADDR *from, uint32_t *received)
{
    if (received == nullptr || (buffer == nullptr && size != 0))
        return MW_ERR_INVALID_ARGUMENT;
    sockaddr_storage ss;
    socklen_t len;
    ssize_t n;
    do {
        len = sizeof ss;
        std::memset(&ss, 0, sizeof ss);
        n = ::recvfrom(sock, buffer, size, 0, from != nullptr ? reinterpret_cast<sockaddr *>(&ss) : nullptr,
                       from != nullptr ? &len : nullptr);
    } while (n < 0 && errno == EINTR);
    // On failure *received keeps its old value, so callers must look at the result first.
    if (n < 0)
        return os_socket_sys_error();
    *received = static_cast<uint32_t>(n);
    if (from != nullptr)
        from_sys(ss, from);
    return SUCCESS;
}

// On a stream socket *sent can be smaller than `length`. There is no loop until everything is out,
// so the caller has to send the rest.
int32_t mw_send(int32_t sock, const void *data, uint32_t length, uint32_t *sent)
{
    if (sent == nullptr || (data == nullptr && length != 0))
        return MW_ERR_INVALID_ARGUMENT;
    ssize_t n;
    do {
        // MSG_NOSIGNAL gives EPIPE for a closed peer on this call, whatever the process does with
        // SIGPIPE.
        n = ::send(sock, data, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return os_socket_sys_error();
    *sent = static_cast<uint32_t>(n);
    return SUCCESS;
}

int32_t mw_sendto(int32_t sock, const void *data, uint32_t length, const MW_SOCKADDR *to, uint32_t *sent)
{
    // The destination is required here, and null is refused before to_sys dereferences it.
    if (sent == nullptr || to == nullptr || (data == nullptr && length != 0))
        return MW_ERR_INVALID_ARGUMENT;
    const sockaddr_in sa = to_sys(*to);
    ssize_t n;
    do {
        n = ::sendto(sock, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return os_socket_sys_error();
    *sent = static_cast<uint32_t>(n);
    return SUCCESS;
}

// A socket that is not connected gives ENOTCONN.
int32_t mw_getpeername(int32_t sock, MW_SOCKADDR *addr)
{
    if (addr == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    sockaddr_storage ss;
    std::memset(&ss, 0, sizeof ss);
    socklen_t len = sizeof ss;
    if (::getpeername(sock, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return os_socket_sys_error();
    from_sys(ss, addr);
    return SUCCESS;
}

// After a bind to port 0 this tells which port the system picked.
int32_t mw_getsockname(int32_t sock, MW_SOCKADDR *addr)
{
    if (addr == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    sockaddr_storage ss;
    std::memset(&ss, 0, sizeof ss);
    socklen_t len = sizeof ss;
    if (::getsockname(sock, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return os_socket_sys_error();
    from_sys(ss, addr);
    return SUCCESS;
}

int32_t get_socket_error(int32_t sock)
{
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so a second call gives 0 unless a new error has come up. A
    // failed query returns its own error the same way, for instance EBADF.
    if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno != 0 ? errno : MW_ERR_INTERNAL;
    return err;
}

int32_t mw_set_socket_ttl(int32_t sock, int32_t ttl)
{
    const int value = ttl;
    // Linux accepts 1 to 255, or -1 for the system default, and refuses other values with EINVAL.
    return ::setsockopt(sock, IPPROTO_IP, IP_TTL, &value, sizeof value) == 0 ? SUCCESS : os_socket_sys_error();
}

// ---- Network state ---------------------------------------------------------------

int32_t mw_init_network(int32_t ap_id, MW_NET_CALLBACK callback)
{
    std::lock_guard<std::mutex> lock(g_net_lock);
    g_ap_id.store(ap_id);
    // Only NONE starts a check. A call during a check or once connected replaces the id but keeps
    // the callback of the call that started it.
    if (g_net_status.load() == MW_NET_STATUS_NONE) {
        g_net_type.store(0);
        g_net_callback.store(callback);
        g_net_status.store(MW_NET_STATUS_CHECKING);
    }
    return SUCCESS;
}

int32_t mw_uninit_network()
{
    // The ready flag must go together with the status, or the next status read would settle the
    // state back to connected. A callback already copied by mw_check_net_connection_result can
    // still run after this returns.
    std::lock_guard<std::mutex> lock(g_net_lock);
    g_net_status.store(MW_NET_STATUS_NONE);
    g_net_type.store(0);
    g_net_ready.store(false);
    return SUCCESS;
}

int32_t mw_check_net_connection_result()
{
    MW_NET_CALLBACK callback = nullptr;
    int32_t ap_id = 0;
    int32_t result = SUCCESS;
    uint32_t type = 0;
    {
        std::lock_guard<std::mutex> lock(g_net_lock);
        // Without a check in progress nothing happens and the result is still SUCCESS, so the
        // callback runs once per check. This test comes before the exchange below, so an idle call
        // does not use up a stored outcome.
        if (g_net_status.load() != MW_NET_STATUS_CHECKING)
            return SUCCESS;
        callback = g_net_callback.load();
        ap_id = g_ap_id.load();
        result = g_next_check_result.exchange(0);
        if (result == SUCCESS) {
            g_net_ready.store(true);
            settle_ready_state();
            type = g_net_type.load();
        } else {
            // Back to NONE, from where mw_init_network can start another check. The callback gets
            // type 0 with the error code.
            g_net_status.store(MW_NET_STATUS_NONE);
            g_net_type.store(0);
        }
    }
    // Called outside the lock: the callback may well ask for the status.
    if (callback != nullptr)
        callback(ap_id, result, type);
    return SUCCESS;
}

void mw_set_next_net_check_result(int32_t result)
{
    g_next_check_result.store(result);
}

int32_t mw_get_network_status()
{
    if (g_net_ready.load()) {
        std::lock_guard<std::mutex> lock(g_net_lock);
        // Tested again because mw_uninit_network may have run before the lock was taken, and
        // settling then would bring the connected state back.
        if (g_net_ready.load())
            settle_ready_state();
    }
    return g_net_status.load();
}

int32_t mw_is_net_ok()
{
    // The unlocked test lets polls made before a check completes return without waiting for the
    // lock.
    if (!g_net_ready.load())
        return 0;
    std::lock_guard<std::mutex> lock(g_net_lock);
    if (!g_net_ready.load())
        return 0;
    settle_ready_state();
    return 1;
}

uint32_t mw_get_net_type()
{
    return g_net_type.load();
}

// ---- Local address ---------------------------------------------------------------

int32_t mw_pick_local_interface(const MW_IF_INFO *list, uint32_t count, const char *preferred)
{
    if (list == nullptr)
        return -1;
    auto usable = [](const MW_IF_INFO &info) {
        return (info.flags & MW_IF_UP) != 0 && (info.flags & MW_IF_LOOPBACK) == 0 && info.addr != 0;
    };
    // A preferred interface that is missing, down or without an address is no error; the search
    // falls through to the first usable one. With lo, eth0 and wlan0 all up, "wlan0" gives 2,
    // while null or an unknown name gives 1.
    if (preferred != nullptr && preferred[0] != '\0') {
        for (uint32_t i = 0; i < count; ++i)
            if (usable(list[i]) && std::strncmp(list[i].name, preferred, sizeof list[i].name) == 0)
                return static_cast<int32_t>(i);
    }
    for (uint32_t i = 0; i < count; ++i)
        if (usable(list[i]))
            return static_cast<int32_t>(i);
    return -1;
}

uint32_t mw_get_local_ip()
{
    // Once an address is kept, later interface changes, including mw_set_net_interface, do not
    // alter it; only mw_set_local_ip does.
    const uint32_t kept = g_local_ip.load();
    if (kept != 0)
        return kept;
    MW_IF_INFO info;
    if (!find_local_interface(&info))
        return 0;
    // A concurrent mw_set_local_ip wins over the listing.
    uint32_t expected = 0;
    // When the exchange fails it loads the address that got there first into `expected`, so both
    // threads return the same one.
    if (g_local_ip.compare_exchange_strong(expected, info.addr))
        return info.addr;
    return expected;
}

void mw_set_local_ip(uint32_t addr)
{
    // A kept loopback address would be handed out without a look at the interfaces. 0 does pass
    // and clears the kept address.
    if (addr == htonl(INADDR_LOOPBACK))
        return;
    g_local_ip.store(addr);
}

uint32_t mw_get_local_netmask()
{
    // Before a check has connected the type is 0, so there is no netmask yet. After that the
    // listing is read on each call, as the netmask is not kept.
    if (g_net_type.load() != MW_NET_TYPE_WIFI)
        return 0;
    MW_IF_INFO info;
    return find_local_interface(&info) ? info.netmask : 0;
}

int32_t mw_is_in_nat(uint32_t addr)
{
    const uint32_t host = ntohl(addr);
    if ((host & 0xFF000000u) == 0x0A000000u)  // 10.0.0.0/8
        return 1;
    if ((host & 0xFFF00000u) == 0xAC100000u)  // 172.16.0.0/12
        return 1;
    if ((host & 0xFFFF0000u) == 0xC0A80000u)  // 192.168.0.0/16
        return 1;
    return 0;
}

int32_t mw_set_net_interface(const char *name)
{
    // strnlen stops at IFNAMSIZ, so reaching it means there is no room for the terminator. Such a
    // name is refused, not cut short, and the old one stays.
    const size_t len = name == nullptr ? 0 : strnlen(name, IFNAMSIZ);
    if (len >= IFNAMSIZ)
        return MW_ERR_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(g_if_lock);
    std::memset(g_if_name, 0, sizeof g_if_name);
    if (len != 0)
        std::memcpy(g_if_name, name, len);
    return SUCCESS;
}

int32_t mw_get_hw_addresses(MW_HW_ADDR *list, uint32_t capacity, uint32_t *count)
{
    if (count == nullptr || (list == nullptr && capacity != 0))
        return MW_ERR_INVALID_ARGUMENT;
    *count = 0;
    ifaddrs *head = nullptr;
    if (::getifaddrs(&head) != 0)
        return errno != 0 ? errno : MW_ERR_INTERNAL;
    int32_t rc = SUCCESS;
    uint32_t n = 0;
    for (ifaddrs *it = head; it != nullptr; it = it->ifa_next) {
        // On Linux the AF_PACKET entries carry the link-layer address; the IPv4 and IPv6 entries
        // of the same interface are passed over.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET || it->ifa_name == nullptr)
            continue;
        const auto *ll = reinterpret_cast<const sockaddr_ll *>(it->ifa_addr);
        // Keeps the 6-byte copy below within the address. Linux loopback also reports 6 bytes, all
        // zero, so it is listed too.
        if (ll->sll_halen != 6)
            continue;
        if (list == nullptr) {  // counting only
            ++n;
            continue;
        }
        // Reached only when a further match turns up, so a list of exactly the right size
        // succeeds. With capacity 2 and three matches, two entries are filled and *count is 2.
        if (n == capacity) {
            rc = MW_ERR_BUFFER_TOO_SHORT;
            break;
        }
        MW_HW_ADDR &hw = list[n++];
        std::memset(&hw, 0, sizeof hw);
        std::strncpy(hw.name, it->ifa_name, sizeof hw.name - 1);
        std::memcpy(hw.addr, ll->sll_addr, 6);
    }
    ::freeifaddrs(head);
    *count = n;
    return rc;
}
