// The multicast discovery client on a running frame, against real sockets on
// loopback. Most tests give it a unicast "group" on 127.0.0.2, where a test
// socket bound to 127.0.0.2 and the group port catches the announcements,
// while searches sent to 127.0.0.1 reach the client's socket bound to all
// addresses; so no datagram can leave the host whatever its routes are. The
// real multicast group is tested in a private network namespace, where the
// multicast route leads to lo (skipped where namespaces are not permitted).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/critical_error.h"
#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/multi_cast/multicast_client.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "test_support/netns_loopback.h"

namespace multicast_client_tests {

namespace {

// ---- Frame on a virtual clock ----

std::atomic<uint32_t> g_virtual_ms{0};

int32_t virtual_ms(uint32_t *ms)
{
    *ms = g_virtual_ms.load();
    return 0;
}

// Runs `body` on the frame thread; what it posted is armed on return.
void on_frame(std::function<void()> body) { ASSERT_TRUE(frame_test::on_frame(std::move(body))); }

void advance_ms(uint32_t ms)
{
    g_virtual_ms.fetch_add(ms);
    on_frame([] {});
}

// ---- Plain test sockets ----

uint32_t addr_of(const char *dotted) { return inet_addr(dotted); }

class UdpPeer {
public:
    // Bound to addr:port (port 0: any), with address reuse so that it can
    // share the group port with the client's socket.
    UdpPeer(const char *addr, uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = addr_of(addr);
        ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        socklen_t len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~UdpPeer() { close(fd_); }
    bool ok() const { return ok_; }
    int fd() const { return fd_; }
    uint16_t port() const { return port_; }

    void send_to(const std::string &data, const char *addr, uint16_t port) const
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = addr_of(addr);
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
    }

    // One datagram within wait_ms of real time; false when none came.
    bool receive(std::string *data, int wait_ms = 2000, sockaddr_in *from = nullptr) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, wait_ms) != 1)
            return false;
        char buf[8192];
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&sa), &len);
        if (n < 0)
            return false;
        data->assign(buf, static_cast<size_t>(n));
        if (from != nullptr)
            *from = sa;
        return true;
    }

    // Nothing arrives within a short quiet period.
    bool quiet() const
    {
        std::string ignored;
        return !receive(&ignored, 150);
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    uint16_t port_ = 0;
};

// A UDP port free on all addresses.
uint16_t free_port()
{
    UdpPeer probe("0.0.0.0", 0);
    return probe.port();
}

constexpr const char *kPeerId = "0123456789ABCDEV";  // set_peerid makes the 16th a 'V'
constexpr const char *kLocation = "http://127.0.0.1:8080/";
constexpr const char *kServiceType = "urn:schemas-upnp-org:service:ipadlumo:1";
constexpr const char *kDescription = "Living room tablet";

std::string alive_text(uint16_t port, const char *nts = "alive", const char *age = "30")
{
    return std::string("NOTIFY* http/1.1\r\nHOST: 127.0.0.2:") + std::to_string(port) +
           "\r\nCACHE-CONTROL: max-age=" + age + "\r\nLOCATION: " + kLocation + "\r\nNTS: " + nts +
           "\r\nST: " + kServiceType + "\r\nSERVER-DESC: " + kPeerId + ";" + kDescription + "\r\n\r\n";
}

std::string answer_text()
{
    return std::string("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=900\r\nLOCATION: ") + kLocation +
           "\r\nST: " + kServiceType + "\r\nSERVER-DESC: " + kPeerId + ";" + kDescription + "\r\n\r\n";
}

const std::string kSearch = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:2020\r\nMAN: \"ssdp:discover\"\r\n\r\n";

// ---- Fixture: frame, socket proxy, a group port and a catcher on it ----

class MulticastClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_virtual_ms.store(500000);
        set_asyn_frame_clock(virtual_ms);
        set_critical_error(0);
        settings_initialize();
        ASSERT_EQ(set_peerid("0123456789ABCDEF", 16), 0);
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        int32_t rc = -1;
        on_frame([&] { rc = init_socket_proxy_module(); });
        ASSERT_EQ(rc, 0);
        port_ = free_port();
        group_ = std::make_unique<UdpPeer>("127.0.0.2", port_);
        ASSERT_TRUE(group_->ok());
    }

    void TearDown() override
    {
        // Clients a failed test left running are stopped (unknown ones are
        // ignored by the stop).
        for (MULTICAST_CLIENT *client : started_)
            stop(client);
        // Let sends in flight and cancelled receives report first.
        uint32_t records = 1;
        for (int i = 0; i < 2000 && records != 0; ++i) {
            on_frame([&] { records = multicast_pending_record_count(); });
            if (records != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(records, 0u);
        on_frame([] { uninit_socket_proxy_module(); });
        stop_asyn_frame();
        settings_uninitialize();
        set_asyn_frame_clock(nullptr);
    }

    MULTICAST_CLIENT_PARA para() const
    {
        return MULTICAST_CLIENT_PARA{"127.0.0.2", port_, kLocation, kServiceType, kDescription};
    }

    int32_t start(MULTICAST_CLIENT **client, const MULTICAST_CLIENT_PARA &p)
    {
        int32_t rc = -2;
        on_frame([&] { rc = multicast_client_start(&p, client); });
        if (rc == 0)
            started_.push_back(*client);
        return rc;
    }
    int32_t start(MULTICAST_CLIENT **client) { return start(client, para()); }

    int32_t stop(MULTICAST_CLIENT *client)
    {
        int32_t rc = -2;
        on_frame([&] { rc = multicast_client_stop(client); });
        return rc;
    }

    uint32_t count()
    {
        uint32_t n = 0;
        on_frame([&] { n = multicast_client_count(); });
        return n;
    }

    uint16_t port_ = 0;
    std::unique_ptr<UdpPeer> group_;
    std::vector<MULTICAST_CLIENT *> started_;
};

TEST_F(MulticastClientTest, AnnouncesAtStartEveryThreeSecondsAndSaysByebyeThreeTimesAtStop)
{
    MULTICAST_CLIENT *client = nullptr;
    ASSERT_EQ(start(&client), 0);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(count(), 1u);
    std::string got;
    ASSERT_TRUE(group_->receive(&got));
    EXPECT_EQ(got, alive_text(port_));

    advance_ms(2990);
    EXPECT_TRUE(group_->quiet());
    for (int i = 0; i < 2; ++i) {
        advance_ms(i == 0 ? 10 : 3000);
        ASSERT_TRUE(group_->receive(&got)) << "announcement " << i;
        EXPECT_EQ(got, alive_text(port_));
    }

    ASSERT_EQ(stop(client), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(group_->receive(&got)) << "byebye " << i;
        EXPECT_EQ(got, alive_text(port_, "byebye", "600"));
    }
    advance_ms(6000);
    EXPECT_TRUE(group_->quiet());
    EXPECT_EQ(count(), 0u);
}

TEST_F(MulticastClientTest, SearchGetsExactlyOneUnicastAnswerAtItsSource)
{
    MULTICAST_CLIENT *client = nullptr;
    ASSERT_EQ(start(&client), 0);
    std::string got;
    ASSERT_TRUE(group_->receive(&got));  // the first alive

    UdpPeer player("127.0.0.1", 0);
    player.send_to(kSearch, "127.0.0.1", port_);
    sockaddr_in from{};
    ASSERT_TRUE(player.receive(&got, 2000, &from));
    EXPECT_EQ(got, answer_text());
    EXPECT_EQ(from.sin_addr.s_addr, addr_of("127.0.0.1"));
    EXPECT_TRUE(player.quiet());
    EXPECT_TRUE(group_->quiet());  // answers do not go to the group
    EXPECT_EQ(stop(client), 0);
}

// Each datagram stands alone: partial, cut, oversized and binary junk are
// dropped, and the client goes on answering afterwards.
TEST_F(MulticastClientTest, JunkAndIncompleteDatagramsAreDroppedAndListeningGoesOn)
{
    MULTICAST_CLIENT *client = nullptr;
    ASSERT_EQ(start(&client), 0);
    UdpPeer player("127.0.0.1", 0);
    const std::vector<std::string> junk = {
        "M-SEARCH * HTTP/1.1\r\nHOST: x\r\n",  // no empty line yet
        "\r\n",                                 // ...and its end in a datagram of its own
        std::string("\0\xff\r\n\0M-SEARCH", 11),
        std::string(5000, 'A'),                             // longer than the buffer
        std::string(4090, 'B') + "M-SEARCH *\r\n\r\n",      // cut by the buffer
        "",
    };
    for (const std::string &d : junk)
        player.send_to(d, "127.0.0.1", port_);
    EXPECT_TRUE(player.quiet());
    player.send_to(kSearch, "127.0.0.1", port_);
    std::string got;
    ASSERT_TRUE(player.receive(&got));
    EXPECT_EQ(got, answer_text());
    EXPECT_TRUE(player.quiet());
    EXPECT_EQ(stop(client), 0);
}

TEST_F(MulticastClientTest, AnswersOfOtherDevicesAreQuietOtherMessagesArePrinted)
{
    MULTICAST_CLIENT *client = nullptr;
    ASSERT_EQ(start(&client), 0);
    UdpPeer player("127.0.0.1", 0);

    testing::internal::CaptureStdout();
    player.send_to("HTTP/1.1 200 OK\r\nST: x\r\n\r\n", "127.0.0.1", port_);
    on_frame([] {});
    EXPECT_TRUE(player.quiet());
    on_frame([] {});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    player.send_to("NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n\r\n", "127.0.0.1", port_);
    EXPECT_TRUE(player.quiet());
    on_frame([] {});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[download_engine] [handle_multicast_client_io_recvfrom] ignore cmd.\n");
    EXPECT_EQ(stop(client), 0);
}

TEST_F(MulticastClientTest, SeveralClientsStayRegisteredAndUnknownHandlesAreHarmless)
{
    MULTICAST_CLIENT *first = nullptr;
    MULTICAST_CLIENT *second = nullptr;
    ASSERT_EQ(start(&first), 0);
    ASSERT_EQ(start(&second), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(count(), 2u);
    std::string got;
    ASSERT_TRUE(group_->receive(&got));
    ASSERT_TRUE(group_->receive(&got));

    // Both keep announcing.
    advance_ms(3000);
    ASSERT_TRUE(group_->receive(&got));
    ASSERT_TRUE(group_->receive(&got));

    EXPECT_EQ(stop(first), 0);
    EXPECT_EQ(stop(first), 0);  // already gone
    EXPECT_EQ(stop(nullptr), 0);
    EXPECT_EQ(count(), 1u);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(group_->receive(&got));
    advance_ms(3000);
    ASSERT_TRUE(group_->receive(&got));  // the second one's alive
    EXPECT_EQ(got, alive_text(port_));
    EXPECT_TRUE(group_->quiet());
    EXPECT_EQ(stop(second), 0);
    EXPECT_EQ(count(), 0u);
}

TEST_F(MulticastClientTest, BadParametersAreRefusedWithoutAClient)
{
    const std::string long_text(4000, 'd');
    struct Case {
        const char *name;
        MULTICAST_CLIENT_PARA para;
    };
    const Case cases[] = {
        {"no group", {nullptr, port_, kLocation, kServiceType, kDescription}},
        {"bad group", {"239.255.255", port_, kLocation, kServiceType, kDescription}},
        {"port 0", {"127.0.0.2", 0, kLocation, kServiceType, kDescription}},
        {"no location", {"127.0.0.2", port_, nullptr, kServiceType, kDescription}},
        {"no service type", {"127.0.0.2", port_, kLocation, nullptr, kDescription}},
        {"no description", {"127.0.0.2", port_, kLocation, kServiceType, nullptr}},
        {"message too long", {"127.0.0.2", port_, kLocation, kServiceType, long_text.c_str()}},
    };
    for (const Case &c : cases) {
        MULTICAST_CLIENT *client = reinterpret_cast<MULTICAST_CLIENT *>(0x1);
        EXPECT_EQ(start(&client, c.para), -1) << c.name;
        EXPECT_EQ(client, nullptr) << c.name;
    }
    int32_t rc = 0;
    on_frame([&] { rc = multicast_client_start(nullptr, nullptr); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(count(), 0u);
    EXPECT_TRUE(group_->quiet());  // nothing was announced
}

TEST_F(MulticastClientTest, PortTakenWithoutAddressReuseFailsTheStart)
{
    // A socket on the port without address reuse keeps the client from binding.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    MULTICAST_CLIENT_PARA p = para();
    p.port = ntohs(sa.sin_port);
    MULTICAST_CLIENT *client = nullptr;
    EXPECT_EQ(start(&client, p), -1);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(count(), 0u);
    close(fd);
}

// ---- A real group inside a private network namespace ----

// Runs only inside the namespace, started by the test below: the client
// joins the real group on lo (where the multicast route leads), a member of
// the group hears its announcements, a search sent to the group is answered
// by unicast, and the stop says byebye three times to the group.
TEST_F(MulticastClientTest, DISABLED_InNamespaceGroupSearchIsAnswered)
{
    ASSERT_NE(std::getenv("LUMO_MULTICAST_NETNS"), nullptr);
    ASSERT_TRUE(netns_loopback::setup());
    const char *group = "239.255.255.250";
    UdpPeer member("0.0.0.0", port_);
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = addr_of(group);
    mreq.imr_interface.s_addr = addr_of("127.0.0.1");
    ASSERT_EQ(setsockopt(member.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq), 0);
    const std::string host = std::string("HOST: ") + group + ":" + std::to_string(port_) + "\r\n";

    MULTICAST_CLIENT_PARA p = para();
    p.group = group;
    MULTICAST_CLIENT *client = nullptr;
    ASSERT_EQ(start(&client, p), 0);
    std::string got;
    ASSERT_TRUE(member.receive(&got));
    EXPECT_NE(got.find(host), std::string::npos) << got;
    EXPECT_NE(got.find("NTS: alive\r\n"), std::string::npos) << got;
    advance_ms(3000);
    ASSERT_TRUE(member.receive(&got));
    EXPECT_NE(got.find("NTS: alive\r\n"), std::string::npos) << got;

    UdpPeer player("127.0.0.1", 0);
    in_addr lo{};
    lo.s_addr = addr_of("127.0.0.1");
    ASSERT_EQ(setsockopt(player.fd(), IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo), 0);
    player.send_to(kSearch, group, port_);
    ASSERT_TRUE(player.receive(&got));
    EXPECT_EQ(got, answer_text());
    EXPECT_TRUE(player.quiet());
    ASSERT_TRUE(member.receive(&got));
    EXPECT_EQ(got, kSearch);  // the answer went to the player only

    EXPECT_EQ(stop(client), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(member.receive(&got)) << "byebye " << i;
        EXPECT_NE(got.find("NTS: byebye\r\n"), std::string::npos) << got;
    }
    advance_ms(3000);
    EXPECT_TRUE(member.quiet());
}

TEST(MulticastNamespace, RealGroupWorksInAPrivateNetwork)
{
    if (std::system("unshare -n true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "creating a network namespace is not permitted here";
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string command = std::string("LUMO_MULTICAST_NETNS=1 unshare -n '") + self +
                                "' --gtest_also_run_disabled_tests"
                                " --gtest_filter=MulticastClientTest.DISABLED_InNamespaceGroupSearchIsAnswered"
                                " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "run it by hand to see the failure: " << command;
}

// ---- Pure functions ----

TEST(MulticastMessage, DatagramsAreClassifiedByTheirOwnBytes)
{
    struct Case {
        std::string data;
        int32_t kind;
    };
    const Case cases[] = {
        {kSearch, MULTICAST_MSG_SEARCH},
        {"M-SEARCH * HTTP/1.1\r\nHOST: x\r\n", MULTICAST_MSG_INCOMPLETE},
        {"M-SEARCH * HTTP/1.1\r\n\r", MULTICAST_MSG_INCOMPLETE},
        {"HTTP/1.1 200 OK\r\n\r\n", MULTICAST_MSG_ANSWER},
        {"NOTIFY * HTTP/1.1\r\n\r\n", MULTICAST_MSG_OTHER},
        {"M-SEARCH  * HTTP/1.1\r\n\r\n", MULTICAST_MSG_OTHER},
        {std::string("\0\0M-SEARCH *\0\r\n\r\n", 17), MULTICAST_MSG_SEARCH},
        {"", MULTICAST_MSG_INCOMPLETE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(multicast_parse_message(c.data.data(), static_cast<uint32_t>(c.data.size())), c.kind)
            << testing::PrintToString(c.data);
    EXPECT_EQ(multicast_parse_message(nullptr, 10), MULTICAST_MSG_INCOMPLETE);
}

TEST(MulticastMessage, FormattedMessagesFitOrAreRefused)
{
    char buf[MULTICAST_BUFFER_SIZE];
    uint32_t len = 0;
    ASSERT_EQ(multicast_format_message(MULTICAST_MSG_ALIVE, addr_of("239.255.255.250"), 2020, kPeerId, "L", "S",
                                       "D", buf, sizeof buf, &len),
              0);
    EXPECT_EQ(std::string(buf, len), "NOTIFY* http/1.1\r\nHOST: 239.255.255.250:2020\r\nCACHE-CONTROL: max-age=30\r\n"
                                     "LOCATION: L\r\nNTS: alive\r\nST: S\r\nSERVER-DESC: 0123456789ABCDEV;D\r\n\r\n");
    // Exactly one byte short of room for the terminator: refused, not cut.
    ASSERT_EQ(multicast_format_message(MULTICAST_MSG_SEARCH_ANSWER, 0, 0, kPeerId, "L", "S", "D", buf, sizeof buf,
                                       &len),
              0);
    const uint32_t need = len;
    EXPECT_EQ(multicast_format_message(MULTICAST_MSG_SEARCH_ANSWER, 0, 0, kPeerId, "L", "S", "D", buf, need + 1, &len),
              0);
    EXPECT_EQ(multicast_format_message(MULTICAST_MSG_SEARCH_ANSWER, 0, 0, kPeerId, "L", "S", "D", buf, need, &len),
              -1);
    EXPECT_EQ(multicast_format_message(99, 0, 0, kPeerId, "L", "S", "D", buf, sizeof buf, &len), -1);
}

TEST(MulticastSubnet, OnlyDirectlyAttachedSubnetsOfUpInterfacesCount)
{
    const MW_IF_INFO list[] = {
        {"lo", MW_IF_UP | MW_IF_LOOPBACK, addr_of("127.0.0.1"), addr_of("255.0.0.0")},
        {"wlan0", MW_IF_UP, addr_of("192.168.1.20"), addr_of("255.255.255.0")},
        {"eth1", 0, addr_of("10.0.0.5"), addr_of("255.0.0.0")},  // down
    };
    struct Case {
        const char *addr;
        int32_t expected;
    };
    const Case cases[] = {
        {"127.0.0.1", 1}, {"127.9.9.9", 1}, {"192.168.1.77", 1}, {"192.168.2.77", 0},
        {"10.0.0.6", 0},  {"8.8.8.8", 0},   {"0.0.0.0", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(multicast_is_on_attached_subnet(addr_of(c.addr), list, 3), c.expected) << c.addr;
    EXPECT_EQ(multicast_is_on_attached_subnet(addr_of("127.0.0.1"), nullptr, 0), 0);
}

}  // namespace

}  // namespace multicast_client_tests
