/*
 * Tests the socket wrappers over loopback, then the network state and the local-address functions.
 * The sockets do not block, so the tests poll before a step that depends on the other end.
 * Listeners bind to port 0 and read the chosen port back before a client connects. The network
 * status, the configured interface name and the kept local address outlive a single test, so tests
 * that change them reset them. Expected local addresses come from the machine's own interface
 * listing.
 */
#include <gtest/gtest.h>

#include "common/common/errcode.h"
#include "common/interface/os_socket.h"
#include "common/tests/test_helpers.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using common_test::loopback;

constexpr int kPollMs = 5000;  // readiness waits end as soon as the event arrives

// False covers both a timeout (poll gives 0) and a failed poll (-1). True says only that something
// was reported: poll also returns for POLLERR and POLLHUP unasked, so the fixture reads the socket
// error after waiting for its connect.
bool wait_for(int fd, short events)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, kPollMs) == 1;
}

// A listening TCP socket on 127.0.0.1 with a connected, accepted pair.
class TcpPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, mw_create_socket(AF_INET, SOCK_STREAM, 0, &listener_));
        MW_SOCKADDR any = loopback(0);
        ASSERT_EQ(0, mw_socket_bind(listener_, &any));
        ASSERT_EQ(0, mw_socket_listen(listener_, 8));
        // Port 0 let the system choose a free port; the client needs the real number, which is
        // known only after the bind.
        ASSERT_EQ(0, mw_getsockname(listener_, &bound_));
        ASSERT_NE(0, bound_.sin_port);

        ASSERT_EQ(0, mw_create_socket(AF_INET, SOCK_STREAM, 0, &client_));
        const int32_t rc = mw_connect(client_, &bound_);
        ASSERT_TRUE(rc == 0 || rc == MW_ERR_WOULD_BLOCK) << rc;
        // A listener turns readable when a connection is ready to accept. Without this wait the
        // accept could come too early and return MW_ERR_WOULD_BLOCK.
        ASSERT_TRUE(wait_for(listener_, POLLIN));
        ASSERT_EQ(0, mw_accept(listener_, &server_, &peer_));
        ASSERT_TRUE(wait_for(client_, POLLOUT));
        // POLLOUT marks the end of the attempt, good or bad; a socket error of 0 shows that it
        // succeeded.
        ASSERT_EQ(0, get_socket_error(client_));
    }
    void TearDown() override
    {
        for (int32_t s : {client_, server_, listener_})
            if (s > 0)
                mw_close_socket(s);
    }
    // -1 means not open, which TearDown relies on when SetUp stopped halfway. A test that closes
    // one of these itself must put -1 back, or the same number would be closed twice.
    int32_t listener_ = -1, client_ = -1, server_ = -1;
    MW_SOCKADDR bound_{}, peer_{};
};

TEST_F(TcpPair, SocketsAreNonBlockingAndAddressesMatch)
{
    for (int32_t s : {listener_, client_, server_})
        EXPECT_NE(0, ::fcntl(s, F_GETFL) & O_NONBLOCK);

    // The client's port is seen from three places that must agree: its own name, the address the
    // accept gave in SetUp, and the server end's peer name.
    MW_SOCKADDR client_name{}, server_peer{};
    ASSERT_EQ(0, mw_getsockname(client_, &client_name));
    ASSERT_EQ(0, mw_getpeername(server_, &server_peer));
    EXPECT_EQ(MW_AF_INET, peer_.sin_family);
    EXPECT_EQ(client_name.sin_port, peer_.sin_port);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), peer_.sin_addr);
    EXPECT_EQ(client_name.sin_port, server_peer.sin_port);

    MW_SOCKADDR client_peer{};
    ASSERT_EQ(0, mw_getpeername(client_, &client_peer));
    EXPECT_EQ(bound_.sin_port, client_peer.sin_port);
    EXPECT_EQ(bound_.sin_addr, client_peer.sin_addr);
}

TEST_F(TcpPair, SendReceiveWouldBlockAndPeerClose)
{
    char buf[64];
    uint32_t n = 99;
    EXPECT_EQ(MW_ERR_WOULD_BLOCK, mw_recv(server_, buf, sizeof buf, &n));

    ASSERT_EQ(0, mw_send(client_, "ping", 4, &n));
    EXPECT_EQ(4u, n);
    ASSERT_TRUE(wait_for(server_, POLLIN));
    ASSERT_EQ(0, mw_recv(server_, buf, sizeof buf, &n));
    ASSERT_EQ(4u, n);
    EXPECT_EQ(0, std::memcmp(buf, "ping", 4));

    // Nothing pending on the listener.
    int32_t extra = 5;
    EXPECT_EQ(MW_ERR_WOULD_BLOCK, mw_accept(listener_, &extra, nullptr));

    // Closing one end makes the other readable, and the receive then succeeds with zero bytes.
    // That tells the end of the stream from MW_ERR_WOULD_BLOCK, which means open but without data.
    ASSERT_EQ(0, mw_close_socket(client_));
    client_ = -1;
    ASSERT_TRUE(wait_for(server_, POLLIN));
    n = 99;
    EXPECT_EQ(0, mw_recv(server_, buf, sizeof buf, &n));
    EXPECT_EQ(0u, n);
}

TEST_F(TcpPair, SendToAClosedPeerReportsAnErrorInsteadOfKillingTheProcess)
{
    ASSERT_EQ(0, mw_close_socket(server_));
    server_ = -1;
    int32_t rc = 0;
    uint32_t n = 0;
    std::vector<char> chunk(65536, 'x');
    // The first sends may still be accepted by the kernel; a reset follows.
    for (int i = 0; i < 100 && rc == 0; ++i) {
        rc = mw_send(client_, chunk.data(), static_cast<uint32_t>(chunk.size()), &n);
        // A full send buffer is not the outcome looked for, so the loop waits and clears rc to go
        // on.
        if (rc == MW_ERR_WOULD_BLOCK) {
            wait_for(client_, POLLOUT);
            rc = 0;
        }
    }
    // Either error may come first, depending on the connection's state when the reset arrives.
    // Reaching this line is part of the test: a plain send on a broken connection raises SIGPIPE,
    // which ends the process by default.
    EXPECT_TRUE(rc == EPIPE || rc == ECONNRESET) << rc;
}

TEST(Socket, FillingTheSendBufferGivesWouldBlock)
{
    int32_t listener = -1, client = -1, server = -1;
    ASSERT_EQ(0, mw_create_socket(AF_INET, SOCK_STREAM, 0, &listener));
    MW_SOCKADDR addr = loopback(0);
    ASSERT_EQ(0, mw_socket_bind(listener, &addr));
    ASSERT_EQ(0, mw_socket_listen(listener, 1));
    ASSERT_EQ(0, mw_getsockname(listener, &addr));
    ASSERT_EQ(0, mw_create_socket(AF_INET, SOCK_STREAM, 0, &client));
    mw_connect(client, &addr);
    ASSERT_TRUE(wait_for(listener, POLLIN));
    ASSERT_EQ(0, mw_accept(listener, &server, nullptr));
    ASSERT_TRUE(wait_for(client, POLLOUT));

    // One MiB a round for at most 1000 rounds is far more than the two sockets' buffers hold by
    // default.
    std::vector<char> chunk(1 << 20, 'y');
    int32_t rc = 0;
    uint32_t n = 0;
    for (int i = 0; i < 1000 && rc == 0; ++i)  // nobody reads: the buffers fill up
        rc = mw_send(client, chunk.data(), static_cast<uint32_t>(chunk.size()), &n);
    EXPECT_EQ(MW_ERR_WOULD_BLOCK, rc);
    for (int32_t s : {client, server, listener})
        mw_close_socket(s);
}

TEST(Socket, ConnectionRefusedShowsAsPendingError)
{
    // A port bound but not listening: connections to it are refused, and
    // while the probe holds it no other socket of the machine can listen
    // there (closed, it could go to another process's server at once).
    int32_t probe = -1;
    ASSERT_EQ(0, mw_create_socket(AF_INET, SOCK_STREAM, 0, &probe));
    MW_SOCKADDR addr = loopback(0);
    ASSERT_EQ(0, mw_socket_bind(probe, &addr));
    ASSERT_EQ(0, mw_getsockname(probe, &addr));

    int32_t s = -1;
    ASSERT_EQ(0, mw_create_socket(AF_INET, SOCK_STREAM, 0, &s));
    // The refusal may be known at once or only after a wait. In the second case connect has
    // already returned, so the error has to be fetched from the socket.
    const int32_t rc = mw_connect(s, &addr);
    if (rc == MW_ERR_WOULD_BLOCK) {
        ASSERT_TRUE(wait_for(s, POLLOUT));
        EXPECT_EQ(ECONNREFUSED, get_socket_error(s));
    } else {
        EXPECT_EQ(ECONNREFUSED, rc);
    }
    mw_close_socket(s);
    mw_close_socket(probe);
}

TEST(Socket, UdpSendToAndReceiveFrom)
{
    int32_t a = -1, b = -1;
    ASSERT_EQ(0, mw_create_socket(AF_INET, SOCK_DGRAM, 0, &a));
    ASSERT_EQ(0, mw_create_socket(AF_INET, SOCK_DGRAM, 0, &b));
    MW_SOCKADDR addr_a = loopback(0), addr_b = loopback(0);
    ASSERT_EQ(0, mw_socket_bind(a, &addr_a));
    ASSERT_EQ(0, mw_socket_bind(b, &addr_b));
    // Both ports were chosen by the system: b's is needed to send to it, a's to check the reported
    // sender.
    ASSERT_EQ(0, mw_getsockname(a, &addr_a));
    ASSERT_EQ(0, mw_getsockname(b, &addr_b));
    EXPECT_EQ(0, mw_set_socket_ttl(a, 4));

    char buf[32];
    uint32_t n = 0;
    MW_SOCKADDR from{};
    EXPECT_EQ(MW_ERR_WOULD_BLOCK, mw_recvfrom(b, buf, sizeof buf, &from, &n));
    ASSERT_EQ(0, mw_sendto(a, "datagram", 8, &addr_b, &n));
    EXPECT_EQ(8u, n);
    ASSERT_TRUE(wait_for(b, POLLIN));
    ASSERT_EQ(0, mw_recvfrom(b, buf, sizeof buf, &from, &n));
    EXPECT_EQ(8u, n);
    EXPECT_EQ(0, std::memcmp(buf, "datagram", 8));
    EXPECT_EQ(addr_a.sin_port, from.sin_port);
    EXPECT_EQ(addr_a.sin_addr, from.sin_addr);
    EXPECT_EQ(MW_AF_INET, from.sin_family);
    mw_close_socket(a);
    mw_close_socket(b);
}

// TcpPair::TearDown counts only numbers above 0 as open, so a socket numbered 0 would not be
// closed there. dup gives -1 when descriptor 0 was not open, and then there is nothing to restore.
TEST(Socket, NeverHandsOutDescriptorZero)
{
    // With descriptor 0 free the system would hand it out first.
    const int saved = ::dup(0);
    ::close(0);
    int32_t s = -1;
    ASSERT_EQ(0, mw_create_socket(AF_INET, SOCK_DGRAM, 0, &s));
    EXPECT_GT(s, 0);
    EXPECT_EQ(-1, ::fcntl(0, F_GETFD));  // given back, not leaked
    mw_close_socket(s);
    if (saved >= 0) {
        ::dup2(saved, 0);
        ::close(saved);
    }
}

// A missing pointer gives MW_ERR_INVALID_ARGUMENT, while a system failure comes back as its errno
// value. Closing is the exception and reports -1.
TEST(Socket, BadArgumentsAndBadDescriptors)
{
    int32_t s = -1;
    uint32_t n = 0;
    char buf[4];
    MW_SOCKADDR addr = loopback(0);
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_create_socket(AF_INET, SOCK_STREAM, 0, nullptr));
    EXPECT_EQ(EAFNOSUPPORT, mw_create_socket(12345, SOCK_STREAM, 0, &s));
    EXPECT_EQ(EBADF, mw_recv(-1, buf, sizeof buf, &n));
    EXPECT_EQ(EBADF, mw_send(-1, buf, sizeof buf, &n));
    EXPECT_EQ(EBADF, mw_set_socket_ttl(-1, 4));
    EXPECT_EQ(EBADF, get_socket_error(-1));
    EXPECT_EQ(-1, mw_close_socket(-1));
    // From here a bad descriptor comes together with a missing pointer and the argument error must
    // win, so pointers are checked first. The final call has a valid pointer and gets EBADF.
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_recv(-1, buf, sizeof buf, nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_send(-1, nullptr, 4, &n));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_sendto(-1, buf, 4, nullptr, &n));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_socket_bind(-1, nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_connect(-1, nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_getsockname(-1, nullptr));
    EXPECT_EQ(EBADF, mw_getsockname(-1, &addr));
}

// ---- Network state ---------------------------------------------------------------

struct CallbackLog {
    int calls = 0;
    int32_t ap_id = 0, result = -1;
    uint32_t type = 0;
} g_log;

// Without a context parameter, the callback has to record into the global g_log. The status must
// already be CONNECTED when it runs, so the change comes before the call.
void record_callback(int32_t ap_id, int32_t result, uint32_t type)
{
    ++g_log.calls;
    g_log.ap_id = ap_id;
    g_log.result = result;
    g_log.type = type;
    // The callback may ask for the state again without deadlocking.
    EXPECT_EQ(MW_NET_STATUS_CONNECTED, mw_get_network_status());
}

TEST(NetworkState, CheckCompletesOnceAfterInit)
{
    mw_uninit_network();
    g_log = {};
    EXPECT_EQ(MW_NET_STATUS_NONE, mw_get_network_status());
    EXPECT_EQ(0, mw_is_net_ok());

    mw_check_net_connection_result();  // before init: nothing
    EXPECT_EQ(0, g_log.calls);
    EXPECT_EQ(MW_NET_STATUS_NONE, mw_get_network_status());

    mw_init_network(7, record_callback);
    EXPECT_EQ(MW_NET_STATUS_CHECKING, mw_get_network_status());
    EXPECT_EQ(0u, mw_get_net_type());
    EXPECT_EQ(0, mw_is_net_ok());

    // Moves the status from CHECKING to CONNECTED and hands the callback the id 7 given to init.
    mw_check_net_connection_result();
    EXPECT_EQ(1, g_log.calls);
    EXPECT_EQ(7, g_log.ap_id);
    EXPECT_EQ(0, g_log.result);
    EXPECT_EQ(MW_NET_TYPE_WIFI, g_log.type);
    EXPECT_EQ(MW_NET_STATUS_CONNECTED, mw_get_network_status());
    EXPECT_EQ(1, mw_is_net_ok());
    EXPECT_EQ(MW_NET_TYPE_WIFI, mw_get_net_type());

    mw_check_net_connection_result();  // a second call does nothing
    EXPECT_EQ(1, g_log.calls);

    // A second init keeps the state and the callback; only the id changes.
    mw_init_network(9, nullptr);
    EXPECT_EQ(MW_NET_STATUS_CONNECTED, mw_get_network_status());

    mw_uninit_network();
    EXPECT_EQ(MW_NET_STATUS_NONE, mw_get_network_status());
    EXPECT_EQ(0, mw_is_net_ok());
    EXPECT_EQ(0u, mw_get_net_type());
}

// ---- Local address ---------------------------------------------------------------------

uint32_t ip(const char *dotted)
{
    in_addr a{};
    EXPECT_EQ(1, ::inet_pton(AF_INET, dotted, &a));
    return a.s_addr;
}

TEST(LocalAddress, PrivateRanges)
{
    struct {
        const char *addr;
        int32_t nat;
    } cases[] = {
        {"10.0.0.1", 1},      {"10.255.255.255", 1}, {"11.0.0.1", 0},      {"172.15.255.255", 0},
        {"172.16.0.0", 1},    {"172.31.255.255", 1}, {"172.32.0.1", 0},    {"192.168.0.1", 1},
        {"192.169.0.1", 0},   {"127.0.0.1", 0},      {"8.8.8.8", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.nat, mw_is_in_nat(ip(c.addr))) << c.addr;
}

TEST(LocalAddress, PickPrefersTheConfiguredUsableInterface)
{
    auto entry = [](const char *name, uint32_t flags, uint32_t addr) {
        MW_IF_INFO info{};
        // strncpy adds no terminator when the name fills the space; copying one byte less into a
        // zeroed struct keeps one.
        std::strncpy(info.name, name, sizeof info.name - 1);
        info.flags = flags;
        info.addr = addr;
        return info;
    };
    const MW_IF_INFO list[] = {
        entry("lo", MW_IF_UP | MW_IF_LOOPBACK, ip("127.0.0.1")),
        entry("eth0", 0, ip("10.0.0.2")),  // down
        entry("eth1", MW_IF_UP, ip("192.168.1.5")),
        entry("wlan0", MW_IF_UP, ip("172.16.0.9")),
    };
    const uint32_t n = sizeof list / sizeof list[0];
    // The result is an index into the list: lo is skipped as loopback and eth0 as down, so eth1 at
    // index 2 is first.
    EXPECT_EQ(2, mw_pick_local_interface(list, n, nullptr));
    EXPECT_EQ(2, mw_pick_local_interface(list, n, ""));
    EXPECT_EQ(3, mw_pick_local_interface(list, n, "wlan0"));
    EXPECT_EQ(2, mw_pick_local_interface(list, n, "eth0"));  // down: default
    EXPECT_EQ(2, mw_pick_local_interface(list, n, "lo"));    // loopback never
    EXPECT_EQ(2, mw_pick_local_interface(list, n, "nope"));
    // With a count of 2 only lo and eth0 are seen, and neither is usable.
    EXPECT_EQ(-1, mw_pick_local_interface(list, 2, nullptr));
    EXPECT_EQ(-1, mw_pick_local_interface(nullptr, 3, nullptr));
}

// What the interface listing of this machine says the local address is.
uint32_t expected_local(const char *preferred, uint32_t *netmask)
{
    std::vector<MW_IF_INFO> list;
    ifaddrs *head = nullptr;
    if (::getifaddrs(&head) != 0)
        return 0;
    // An entry may have no address at all, so the null check must come before the family is read.
    for (ifaddrs *it = head; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        MW_IF_INFO info{};
        std::strncpy(info.name, it->ifa_name, sizeof info.name - 1);
        info.flags = ((it->ifa_flags & IFF_UP) ? MW_IF_UP : 0) | ((it->ifa_flags & IFF_LOOPBACK) ? MW_IF_LOOPBACK : 0);
        info.addr = reinterpret_cast<sockaddr_in *>(it->ifa_addr)->sin_addr.s_addr;
        info.netmask = reinterpret_cast<sockaddr_in *>(it->ifa_netmask)->sin_addr.s_addr;
        list.push_back(info);
    }
    ::freeifaddrs(head);
    // The pick itself is checked by the test above, so comparing with this helper checks the
    // listing. On no match it returns 0 and leaves netmask untouched, which is why the caller
    // starts its mask at 0.
    const int32_t i = mw_pick_local_interface(list.data(), static_cast<uint32_t>(list.size()), preferred);
    if (i < 0)
        return 0;
    if (netmask != nullptr)
        *netmask = list[i].netmask;
    return list[i].addr;
}

TEST(LocalAddress, FoundFromTheListingAndKept)
{
    mw_set_net_interface(nullptr);
    mw_set_local_ip(0);  // forget any kept address
    uint32_t mask = 0;
    const uint32_t expected = expected_local(nullptr, &mask);
    EXPECT_EQ(expected, mw_get_local_ip());
    if (expected != 0) {
        EXPECT_NE(htonl(INADDR_LOOPBACK), expected);
    }

    // The netmask is reported only once the network type is Wi-Fi.
    mw_uninit_network();
    EXPECT_EQ(0u, mw_get_local_netmask());
    mw_init_network(1, nullptr);
    // The check sets the type to Wi-Fi; without it the netmask would still be 0.
    mw_check_net_connection_result();
    EXPECT_EQ(expected != 0 ? mask : 0u, mw_get_local_netmask());
    mw_uninit_network();

    // 127.0.0.1 is ignored; any other address is kept.
    const uint32_t other = ip("192.168.77.1");
    mw_set_local_ip(other);
    EXPECT_EQ(other, mw_get_local_ip());
    mw_set_local_ip(htonl(INADDR_LOOPBACK));
    EXPECT_EQ(other, mw_get_local_ip());
    mw_set_local_ip(0);
}

// IFNAMSIZ counts the terminating zero, so a name of IFNAMSIZ characters is one too long.
TEST(LocalAddress, ConfiguredInterfaceName)
{
    // Works with whatever the machine has: at most lo and one other.
    ASSERT_EQ(MW_ERR_INVALID_ARGUMENT, mw_set_net_interface(std::string(IFNAMSIZ, 'n').c_str()));
    ifaddrs *head = nullptr;
    ASSERT_EQ(0, ::getifaddrs(&head));
    std::vector<std::string> names;
    for (ifaddrs *it = head; it != nullptr; it = it->ifa_next)
        if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET)
            names.emplace_back(it->ifa_name);
    ::freeifaddrs(head);
    names.emplace_back("no_such_if0");
    for (const auto &name : names) {
        ASSERT_EQ(0, mw_set_net_interface(name.c_str()));
        // Without this reset the address found for the previous name would be returned again.
        mw_set_local_ip(0);
        EXPECT_EQ(expected_local(name.c_str(), nullptr), mw_get_local_ip()) << name;
    }
    mw_set_net_interface(nullptr);
    mw_set_local_ip(0);
}

// Takes two calls: a null array with room for 0 gives the count, then an array of that size is
// filled.
TEST(LocalAddress, HardwareAddresses)
{
    uint32_t count = 0;
    ASSERT_EQ(0, mw_get_hw_addresses(nullptr, 0, &count));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_get_hw_addresses(nullptr, 2, &count));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_get_hw_addresses(nullptr, 0, nullptr));
    if (count == 0)
        return;
    std::vector<MW_HW_ADDR> list(count);
    uint32_t filled = 0;
    ASSERT_EQ(0, mw_get_hw_addresses(list.data(), count, &filled));
    EXPECT_EQ(count, filled);
    for (const auto &hw : list)
        EXPECT_NE(0u, if_nametoindex(hw.name)) << hw.name;
    // Needs two or more, or the shortened size would be 0, as in the counting call. With a count
    // of 3, room for 2 gives the error but still reports 2 entries filled.
    if (count > 1) {
        EXPECT_EQ(MW_ERR_BUFFER_TOO_SHORT, mw_get_hw_addresses(list.data(), count - 1, &filled));
        EXPECT_EQ(count - 1, filled);
    }
}

} // namespace
