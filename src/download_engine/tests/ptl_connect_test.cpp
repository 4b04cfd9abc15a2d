// The transfer layer on a running frame against real sockets on 127.0.0.1:
// the listener and the first command of incoming connections, outgoing TCP
// connections (plain, HTTP-encapsulated, and moved to reliable UDP after a
// failed connect), the datagram dispatcher with its sender checks, punch
// holes per distinct port, and the shared UDP buffers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_socket.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/tests/test_sockets.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_handler.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_sender.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/p2p_transfer_layer/ptl_passive_connect.h"
#include "download_engine/p2p_transfer_layer/ptl_tcp_device.h"
#include "download_engine/p2p_transfer_layer/ptl_udp_device.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "download_engine/tests/byte_layout.h"
#include "test_support/closed_port.h"

namespace ptl_connect_tests {

namespace {

using frame_test::eventually;
using frame_test::on_frame;
using Bytes = std::vector<uint8_t>;

// ---- Commands laid out by hand ----

using byte_layout::Layout;
using byte_layout::le32_at;

// Both ids are exactly 16 characters, the length of the id that the punch hole test takes from
// get_peerid; the byte layouts below put them straight into the commands.
const std::string kTarget = "TARGETPEER00002V";
const std::string kSn = "SNIDENTITY000003";

// In network byte order, as the transfer layer takes addresses. The hand-made commands write the
// same address as the little-endian word 0x0100007F, which gives the bytes 7F 00 00 01.
uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

// ---- Plain sockets playing the other side ----

using test_sockets::send_all;
using test_sockets::tcp_connect;
using test_sockets::tcp_listener;
using test_sockets::tcp_read;
using test_sockets::udp_recv;
using test_sockets::udp_socket;
using test_sockets::udp_send;

// Reads until the text received contains `needle` (or 5 s pass without progress).
std::string tcp_read_until(int fd, const std::string &needle)
{
    // The search runs over everything received so far, so a needle split between two segments is
    // still found.
    std::string got;
    while (got.find(needle) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // The 5 s apply to each wait, not to the whole read. A timeout, an error or the end of the
        // connection returns the text so far, and the caller's comparison then fails with that
        // text at hand.
        if (poll(&p, 1, 5000) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// ---- What the owner of a connection sees ----

struct Events {
    // The callbacks run on the frame thread while the test thread reads the results, so the lists
    // and the close count are used under this lock.
    std::mutex lock;
    std::vector<Bytes> accepted;  // first commands given to the accept handler
    // Error codes of finished connects, 0 for success. The send and receive lists hold pairs of
    // error code and byte count.
    std::vector<int32_t> connects;
    std::vector<std::pair<int32_t, uint32_t>> sends;
    std::vector<std::pair<int32_t, uint32_t>> recvs;
    int closes = 0;
    // Set before the test connects, because the handler reads it as soon as the first command is
    // in.
    bool take_over = false;  // the accept handler takes the device and answers
    PTL_DEVICE *taken = nullptr;
    // Target of the receive started in the accept handler. It lives here because that receive
    // finishes long after the handler has returned.
    char recv_buffer[16] = {};
};

// The callbacks are plain functions and the devices get a null user pointer, so they find the
// current fixture's events through this global. It is valid from SetUp until the frame has
// stopped.
Events *g_events = nullptr;

int32_t on_connect(PTL_DEVICE *, int32_t errcode)
{
    std::lock_guard guard(g_events->lock);
    g_events->connects.push_back(errcode);
    return 0;
}

int32_t on_send(PTL_DEVICE *, int32_t errcode, uint32_t bytes)
{
    std::lock_guard guard(g_events->lock);
    g_events->sends.emplace_back(errcode, bytes);
    return 0;
}

int32_t on_recv(PTL_DEVICE *, int32_t errcode, uint32_t bytes)
{
    std::lock_guard guard(g_events->lock);
    g_events->recvs.emplace_back(errcode, bytes);
    return 0;
}

int32_t on_close(PTL_DEVICE *)
{
    std::lock_guard guard(g_events->lock);
    ++g_events->closes;
    return 0;
}

// The three receive slots share one function, so a receive of whatever sort ends up in the recvs
// list.
const PTL_CALLBACK_TABLE kOwnerCallbacks = {on_connect, on_send, on_recv, on_recv, on_recv, on_close};

// Sends text on a device as one command.
int32_t send_text(PTL_DEVICE *device, const std::string &text)
{
    char *buffer = nullptr;
    uint32_t size = static_cast<uint32_t>(text.size());
    uint32_t offset = 0;
    // Size goes in as the length of the text and comes back as the length to send. The offset says
    // where the text starts, which leaves room in front of it for a header such as the HTTP one.
    int32_t rc = ptl_malloc_cmd_buffer(&buffer, &size, &offset, device);
    if (rc != 0)
        return rc;
    std::memcpy(buffer + offset, text.data(), text.size());
    // Once the send is accepted the buffer belongs to the transfer layer. Only a refused send
    // leaves it with the caller, who must free it.
    rc = ptl_send(device, buffer, size);
    if (rc != 0)
        ptl_free_cmd_buffer(buffer);
    return rc;
}

// Returning without taking the device leaves the connection to the listener, which then ends it.
// The first listener test waits for exactly that close.
int32_t accept_handler(PTL_ACCEPT_DATA *accept_data, char *cmd, uint32_t cmd_len)
{
    bool take = false;
    {
        // The lock covers only the bookkeeping. The mutex is not recursive, so holding it across
        // the calls below would deadlock if one of them reported to a callback at once.
        std::lock_guard guard(g_events->lock);
        g_events->accepted.emplace_back(reinterpret_cast<uint8_t *>(cmd), reinterpret_cast<uint8_t *>(cmd) + cmd_len);
        take = g_events->take_over;
    }
    if (!take)
        return 0;
    // From here on the device belongs to the test, which must close and destroy it itself.
    PTL_DEVICE *device = ptl_accept_take_device(accept_data);
    // The callbacks have to be in place before the send and the receive start, since both report
    // through them.
    ptl_device_set_owner(device, nullptr, &kOwnerCallbacks);
    g_events->taken = device;
    send_text(device, "HELLO");
    // Asks for exactly the four bytes of the PING that the test sends next.
    ptl_recv_cmd(device, g_events->recv_buffer, 4);
    return 0;
}

// ---- Recording datagram handlers ----

struct Datagram {
    // Read from byte 4 of the datagram, right after the 32-bit version.
    uint8_t type;
    uint16_t port;
};
std::mutex g_datagram_lock;
std::vector<Datagram> g_datagrams;
// Used only on the frame thread, by the handler and by on_frame blocks, so it needs no lock of its
// own.
std::vector<char *> g_kept;  // buffers a keeping handler holds

int32_t record_datagram(char *buffer, uint32_t, uint32_t, uint16_t port, bool *)
{
    std::lock_guard guard(g_datagram_lock);
    g_datagrams.push_back({static_cast<uint8_t>(buffer[4]), port});
    return 0;
}

// Setting kept tells the dispatcher's caller not to reuse the buffer. It stays out of the shared
// pool until someone passes it to ptl_free_udp_buffer.
int32_t keep_datagram(char *buffer, uint32_t len, uint32_t ip, uint16_t port, bool *kept)
{
    record_datagram(buffer, len, ip, port, kept);
    g_kept.push_back(buffer);
    *kept = true;
    return 0;
}

// Returns a copy, so the caller can look through it while further datagrams are being recorded.
std::vector<Datagram> datagrams()
{
    std::lock_guard guard(g_datagram_lock);
    return g_datagrams;
}

// Polls for up to 5 s (500 waits of 10 ms). It is also true when more than n have arrived, so a
// test that must rule out extra datagrams has to compare the exact size afterwards.
bool datagram_count_reaches(size_t n)
{
    for (int i = 0; i < 500; ++i) {
        if (datagrams().size() >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// ---- Fixture: the socket proxy and the transfer layer on a running frame ----

class PtlModuleTest : public ::testing::Test {
protected:
    // The order matters: the net server socket comes first because its port goes into the
    // settings, and the settings must be complete before the modules start on the frame and read
    // them.
    void SetUp() override
    {
        net_server_ = udp_socket(&net_server_port_);
        settings_initialize();
        // Any free ports: several runs may share the machine.
        settings_set_int_item("ptl_setting.tcp_port", 0);
        settings_set_int_item("ptl_setting.udp_port", 0);
        settings_set_str_item("p2p_setting.net_server_addr", "127.0.0.1");
        settings_set_int_item("p2p_setting.net_server_port", net_server_port_);
        g_events = &events_;
        {
            // The list is global and outlives the fixture, so entries of an earlier test would
            // spoil the counts.
            std::lock_guard guard(g_datagram_lock);
            g_datagrams.clear();
        }
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        int32_t rc = -1;
        // The modules belong to the frame thread, so they are started there. The accept handler is
        // registered in the same pass, before the frame can get round to an incoming connection.
        ASSERT_TRUE(on_frame([&] {
            rc = init_socket_proxy_module();
            if (rc == 0)
                rc = init_ptl_modular();
            ptl_regiest_p2p_accept_func(accept_handler);
            // Port 0 was asked for, so the ports really bound are only known now; the checks below
            // make sure that both are set.
            tcp_port_ = ptl_get_local_tcp_port();
            udp_port_ = ptl_get_local_udp_port();
        }));
        ASSERT_EQ(rc, 0);
        ASSERT_NE(tcp_port_, 0);
        ASSERT_NE(udp_port_, 0);
    }

    void TearDown() override
    {
        on_frame([] {
            // Buffers a handler still holds go back while the pool exists, hence before the
            // transfer layer is shut down.
            for (char *buffer : g_kept)
                ptl_free_udp_buffer(buffer);
            g_kept.clear();
            uninit_ptl_modular();
            // Handlers set by one test would otherwise still record or keep datagrams in the next.
            ptl_reset_recv_cmd_handlers();
        });
        // The operations the stop cancelled report on the next passes; the
        // socket proxy must still exist for them (a stopping engine ends the
        // frame first, so none report there).
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // An empty task makes the frame go round once more, which gives the cancelled
            // operations a pass to report in.
            on_frame([] {});
        }
        on_frame([] { uninit_socket_proxy_module(); });
        stop_asyn_frame();
        // The HTTP test leaves this at 2; the next test must start with plain TCP.
        settings_set_int_item("p2p.http_encap_state", 0);
        settings_uninitialize();
        close(net_server_);
        // Cleared only after the frame has stopped, when no callback can use it any more.
        g_events = nullptr;
    }

    Events events_;
    int net_server_ = -1;
    uint16_t net_server_port_ = 0;
    uint16_t tcp_port_ = 0;
    uint16_t udp_port_ = 0;
};

// ---- The listener ----

TEST_F(PtlModuleTest, FirstCommandOfAnIncomingConnection)
{
    struct Case {
        const char *name;
        Bytes sent;
        bool handed_over;  // the accept handler gets the whole command
    };
    // The length counts what follows it: 1 type byte and 12 bytes of body make 13, and the whole
    // command is 4 + 4 + 13 = 21 bytes.
    const Bytes peer_cmd = Layout().u32(62).u32(13).u8(100).fill(12, 0x5A).bytes();
    // The upper limit: 4 bytes of version, 4 of length and 248 counted bytes fill the 256 exactly.
    // One byte more, length 249, must be refused.
    const Bytes largest = Layout().u32(62).u32(248).u8(100).fill(247, 0x11).bytes();
    // The huge length is chosen for its overflow: 0xFFFFFFF8 plus the 8 bytes of version and
    // length is 0 in 32 bits, so a check on the wrapped sum would let it pass. Refused commands
    // and handed-over ones look the same from outside, so the cases differ only in whether the
    // accept handler was called.
    const std::vector<Case> cases = {
        {"peer command", peer_cmd, true},
        {"a command filling the 256-byte buffer", largest, true},
        {"length plus 8 beyond the buffer", Layout().u32(62).u32(249).u8(100).fill(248, 0x22).bytes(), false},
        {"huge length", Layout().u32(62).u32(0xFFFFFFF8u).u8(100).fill(300, 0x33).bytes(), false},
        {"version 41", Layout().u32(41).u32(13).u8(100).fill(12, 0).bytes(), false},
        {"version 256", Layout().u32(256).u32(13).u8(100).fill(12, 0).bytes(), false},
        {"control without a waiting broker request",
         Layout().u32(59).u32(13).u8(132).u32(12345).fill(8, 0).bytes(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(events_.lock);
            events_.accepted.clear();
        }
        const int fd = tcp_connect(tcp_port_);
        ASSERT_GE(fd, 0);
        send_all(fd, c.sent);
        bool closed = false;
        const Bytes answer = tcp_read(fd, 0, &closed);
        close(fd);
        // Nothing is answered; the connection ends once the command was handled.
        EXPECT_TRUE(closed);
        EXPECT_TRUE(answer.empty());
        {
            std::lock_guard guard(events_.lock);
            // The connection has ended by now, so the handler has either run or will not run for
            // this command. The list is final without a further wait.
            if (c.handed_over) {
                ASSERT_EQ(events_.accepted.size(), 1u);
                // The handler gets the command from its first byte, version and length included.
                EXPECT_EQ(events_.accepted[0], c.sent);
            } else {
                EXPECT_TRUE(events_.accepted.empty());
            }
        }
        // The record and the device may go a little after the peer sees the close. Waiting for
        // both counts to reach 0 shows that nothing leaks and starts the next case clean.
        EXPECT_TRUE(eventually([] { return ptl_accept_record_count() == 0 && tcp_device_live_count() == 0; }));
    }
}

TEST_F(PtlModuleTest, ATakenConnectionCarriesCommandsBothWays)
{
    events_.take_over = true;
    const int fd = tcp_connect(tcp_port_);
    ASSERT_GE(fd, 0);
    // Length 5 is the type byte plus one 32-bit value. This complete command is what triggers the
    // accept handler.
    send_all(fd, Layout().u32(62).u32(5).u8(100).u32(7).bytes());
    bool closed = false;
    EXPECT_EQ(tcp_read(fd, 5, &closed), Layout().text("HELLO").bytes());
    send_all(fd, Layout().text("PING").bytes());
    // HELLO and PING having crossed does not mean that both callbacks have run, so the test waits
    // for both before it looks at the first entries.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(events_.lock);
        return !events_.recvs.empty() && !events_.sends.empty();
    }));
    {
        std::lock_guard guard(events_.lock);
        EXPECT_EQ(events_.sends[0], std::make_pair(0, 5u));
        EXPECT_EQ(events_.recvs[0], std::make_pair(0, 4u));
        EXPECT_EQ(std::string(events_.recv_buffer, 4), "PING");
        ASSERT_NE(events_.taken, nullptr);
        EXPECT_EQ(events_.taken->connect_type, PTL_CONNECT_TYPE_TCP_PASSIVE);
    }
    // Taking the device also ends its accept record, although the connection lives on.
    EXPECT_EQ(ptl_accept_record_count(), 0u);
    // Nothing in progress: the close is immediate.
    int32_t rc = -1;
    // Closing and destroying in one pass is allowed only because the close returns 0, with the
    // send and the receive both reported. A pending close would need the wait that the outgoing
    // test shows.
    on_frame([&] {
        rc = ptl_close_device(events_.taken);
        ptl_destroy_device(events_.taken);
    });
    EXPECT_EQ(rc, 0);
    tcp_read(fd, 0, &closed);
    EXPECT_TRUE(closed);
    close(fd);
}

// ---- Outgoing TCP connections ----

TEST_F(PtlModuleTest, OutgoingTcpConnectionIsHttpEncapsulatedWhenTheStateSaysSo)
{
    uint8_t cdn = 0;
    set_peer_capability(&cdn, 0, 0, 0, 0, 1, 0, 0);  // reached directly over TCP wherever we are
    // State 0 must send the command bare, state 2 must wrap it in an HTTP request.
    for (const int32_t state : {0, 2}) {
        SCOPED_TRACE(state);
        // Set before the device is created and connected, so that the whole connection runs under
        // this state.
        settings_set_int_item("p2p.http_encap_state", state);
        {
            std::lock_guard guard(events_.lock);
            events_.connects.clear();
            events_.closes = 0;
        }
        uint16_t port = 0;
        const int listener = tcp_listener(&port);
        PTL_DEVICE *device = nullptr;
        int32_t rc = -1;
        on_frame([&] {
            ptl_create_device(&device, nullptr, &kOwnerCallbacks);
            rc = ptl_connect(device, cdn, nullptr, 0, kTarget.c_str(), loopback(), port, 0);
        });
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(device->connect_type, PTL_CONNECT_TYPE_TCP_DIRECT);
        EXPECT_EQ(device->kind, PTL_DEVICE_KIND_TCP);
        const int peer = accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        // The kernel completes the handshake before the frame notices, so a successful accept is
        // not enough. Sending has to wait for the connect callback.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard guard(events_.lock);
            return !events_.connects.empty();
        }));
        EXPECT_EQ(events_.connects[0], 0);
        on_frame([&] { rc = send_text(device, "abcd"); });
        ASSERT_EQ(rc, 0);
        // The HTTP header may arrive in several pieces, so the read goes on until the payload
        // itself is there.
        const std::string text = tcp_read_until(peer, "abcd");
        if (state == 2) {
            EXPECT_EQ(text.rfind("POST ", 0), 0u) << text;
            // The payload must follow the blank line directly: the command is the body of the
            // request, with nothing in between.
            EXPECT_NE(text.find("\r\n\r\nabcd"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "abcd");
        }
        // A close while a receive is in progress completes later.
        char buffer[4];
        // The peer sends nothing, so the receive is certain to be still open when the close comes.
        // The stack buffer must outlive it, which the wait for the close callback ensures.
        on_frame([&] {
            ptl_recv_cmd(device, buffer, 4);
            rc = ptl_close_device(device);
        });
        EXPECT_EQ(rc, PTL_ERR_CLOSE_PENDING);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard guard(events_.lock);
            return events_.closes == 1;
        }));
        // The device object survives the close without a transport. It may be destroyed only now,
        // after the callback, because the cancelled receive still referred to it.
        EXPECT_EQ(device->kind, PTL_DEVICE_KIND_NONE);
        on_frame([&] { ptl_destroy_device(device); });
        close(peer);
        close(listener);
    }
}

TEST_F(PtlModuleTest, FailedTcpConnectReachesTheOwnerAs17608)
{
    // Kept alive for the whole test, so that the port stays the one nobody listens on.
    const ClosedPort closed;  // nobody listens there
    const uint16_t port = closed.port();
    uint8_t cdn = 0;
    set_peer_capability(&cdn, 0, 0, 0, 0, 1, 0, 0);
    PTL_DEVICE *device = nullptr;
    int32_t rc = -1;
    on_frame([&] {
        ptl_create_device(&device, nullptr, &kOwnerCallbacks);
        rc = ptl_connect(device, cdn, nullptr, 0, kTarget.c_str(), loopback(), port, 0);
    });
    // The start of the connect succeeds even though the port is closed; the failure arrives only
    // through the callback.
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(events_.lock);
        return !events_.connects.empty();
    }));
    EXPECT_EQ(events_.connects[0], PTL_ERR_TCP_CONNECT_FAILED);
    // A failed connect does not release the device. The owner still closes and destroys it, and
    // with nothing in progress the close is immediate.
    on_frame([&] {
        rc = ptl_close_device(device);
        ptl_destroy_device(device);
    });
    EXPECT_EQ(rc, 0);
}

// After a failed TCP connect a pipe moves its device to reliable UDP. The
// TCP device goes without a word to the owner, even when it still has an
// operation to cancel; the device then connects as type 5.
TEST_F(PtlModuleTest, ReconnectOverUdtLeavesTheTcpDeviceSilently)
{
    uint16_t port = 0;
    const int listener = tcp_listener(&port);
    uint16_t peer_udp_port = 0;
    const int peer_udp = udp_socket(&peer_udp_port);
    uint8_t cdn = 0;
    set_peer_capability(&cdn, 0, 0, 0, 0, 1, 0, 0);
    PTL_DEVICE *device = nullptr;
    int32_t rc = -1;
    on_frame([&] {
        ptl_create_device(&device, nullptr, &kOwnerCallbacks);
        // A device that was never connected has no TCP transport to leave, so the move is refused
        // and the device stays usable for the connect that follows.
        EXPECT_EQ(PTL_ERR_WRONG_DEVICE_KIND, ptl_reconnect_over_udt(device, kTarget.c_str(), loopback(), 1));
        rc = ptl_connect(device, cdn, nullptr, 0, kTarget.c_str(), loopback(), port, 0);
    });
    ASSERT_EQ(rc, 0);
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(events_.lock);
        return !events_.connects.empty();
    }));
    char buffer[4];
    on_frame([&] {
        // This receive gives the TCP device something to cancel. Without it the test would not
        // show that the cancellation is kept from the owner.
        ASSERT_EQ(0, ptl_recv_cmd(device, buffer, 4));  // still in progress when the transport moves
        rc = ptl_reconnect_over_udt(device, kTarget.c_str(), loopback(), peer_udp_port);
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(device->kind, PTL_DEVICE_KIND_UDT);
    EXPECT_EQ(device->connect_type, PTL_CONNECT_TYPE_UDT_DIRECT);
    // The syn of the new transport reaches the peer's UDP port; the TCP
    // connection is closed.
    pollfd p{peer_udp, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000));
    uint8_t syn[64];
    // The length follows from the layout: 5 bytes of version and type, then 28 bytes of fields.
    // The type, at byte 4, is 6.
    ASSERT_EQ(33, recv(peer_udp, syn, sizeof(syn), 0));
    EXPECT_EQ(6, syn[4]);
    bool closed = false;
    tcp_read(peer, 0, &closed);
    EXPECT_TRUE(closed);
    // A receive cancelled by the move would report on one of the next passes. These rounds give it
    // the chance, so that the empty lists below mean something.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        on_frame([] {});
    }
    {
        std::lock_guard guard(events_.lock);
        EXPECT_TRUE(events_.recvs.empty());
        EXPECT_EQ(0, events_.closes);
        // The one entry is the TCP connect. The peer never answers the syn, so the new transport
        // has nothing to report yet.
        EXPECT_EQ(1u, events_.connects.size());
    }
    EXPECT_EQ(0u, tcp_device_live_count());
    on_frame([&] {
        rc = ptl_close_device(device);
        ptl_destroy_device(device);
    });
    EXPECT_EQ(rc, 0);
    close(peer);
    close(listener);
    close(peer_udp);
}

// ---- Datagrams ----

TEST_F(PtlModuleTest, DispatcherDropsServerAnswersFromAnyoneButTheirServer)
{
    uint16_t stranger_port = 0;
    uint16_t sn_port = 0;
    const int stranger = udp_socket(&stranger_port);
    const int sn = udp_socket(&sn_port);
    // Every type under test gets the recording handler, so a datagram missing from the list was
    // stopped by the sender check and not for want of a handler.
    on_frame([] {
        for (uint8_t type : {uint8_t{255}, uint8_t{254}, uint8_t{253}, uint8_t{4}, uint8_t{5}, uint8_t{131}})
            ptl_set_recv_cmd_handler(type, record_datagram);
    });

    // The net server is whatever a by-name send went to: here its question
    // arrives byte for byte.
    int32_t rc = -1;
    // Besides sending the question, this makes the net server's address known. Without it the
    // dispatcher would have no sender to compare type 255 with.
    on_frame([&] { rc = ptl_send_get_peersn_cmd(kTarget.c_str()); });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(udp_recv(net_server_), Layout().head(0).id(kTarget).bytes());

    const Bytes peersn_answer = Layout().head(255, 50).u8(1).u32(0).id(kSn).u32(0x0100007F).u16(8000).bytes();
    const Bytes ping_answer = Layout().head(253).id(kSn).bytes();
    const Bytes punch = Layout().head(5).id(kTarget).u16(0).u16(1).bytes();
    // Before any registration no SN is believed.
    udp_send(sn, udp_port_, ping_answer);
    udp_send(stranger, udp_port_, peersn_answer);
    udp_send(stranger, udp_port_, Layout().head(254).u8(1).u16(0).u32(0).bytes());
    udp_send(stranger, udp_port_, Layout().head(131).u32(1).u32(0x0100007F).u16(1).bytes());
    // The only one of these five that may pass. It is sent last, so once it is recorded the four
    // before it have been handled and dropped.
    udp_send(net_server_, udp_port_, peersn_answer);
    ASSERT_TRUE(datagram_count_reaches(1));
    // From here on the SN is known by address and port. The stranger shares the loopback address,
    // so only its port gives it away.
    on_frame([&] { ptl_set_my_sn_addr(loopback(), sn_port); });
    udp_send(stranger, udp_port_, ping_answer);
    udp_send(stranger, udp_port_, Layout().head(4).bytes());
    // The same ping answer from the same socket was dropped before the registration; now it
    // counts. The two from the stranger just before it still do not.
    udp_send(sn, udp_port_, ping_answer);
    udp_send(stranger, udp_port_, punch);  // peer to peer: from anyone
    ASSERT_TRUE(datagram_count_reaches(3));
    udp_send(sn, udp_port_, Layout().head(131).u32(1).u32(0x0100007F).u16(1).bytes());
    ASSERT_TRUE(datagram_count_reaches(4));

    const std::vector<Datagram> got = datagrams();
    // The waits above accept any larger number too, so this exact size is what proves that no
    // unwanted datagram slipped through.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].type, 255);
    EXPECT_EQ(got[0].port, net_server_port_);
    EXPECT_EQ(got[1].type, 253);
    EXPECT_EQ(got[1].port, sn_port);
    EXPECT_EQ(got[2].type, 5);
    EXPECT_EQ(got[2].port, stranger_port);
    EXPECT_EQ(got[3].type, 131);
    EXPECT_EQ(got[3].port, sn_port);
    close(stranger);
    close(sn);
}

TEST_F(PtlModuleTest, DispatcherResultsByLengthVersionAndType)
{
    struct Case {
        const char *name;
        Bytes datagram;
        // 0 stands for the net server's port, which is known only at run time. Port 1 is some
        // stranger.
        uint16_t port;
        int32_t rc;
    };
    // The first case ends before the type byte. Types 9 and 111 give 0 without a handler, while
    // version 49 fails even with the ignored type 9, so the version is judged before the type.
    const std::vector<Case> cases = {
        {"4 bytes", Layout().u32(59).bytes(), 1, -1},
        {"version 49", Layout().head(9, 49).bytes(), 1, PTL_ERR_VERSION_TOO_OLD},
        {"version 50, ignored type 9", Layout().head(9, 50).bytes(), 1, 0},
        {"ignored type 111", Layout().head(111).bytes(), 1, 0},
        {"unknown type", Layout().head(200).bytes(), 1, PTL_ERR_UNKNOWN_CMD_TYPE},
        {"get my SN answer from a stranger", Layout().head(254).u8(1).u16(0).u32(0).bytes(), 1,
         PTL_ERR_UNEXPECTED_SENDER},
        {"malformed get my SN answer from the net server", Layout().head(254).u8(1).bytes(), 0, -1},
        {"SN logout without a registered SN", Layout().head(11).id(kSn).bytes(), 1, PTL_ERR_UNEXPECTED_SENDER},
    };
    int32_t rc = 0;
    on_frame([&] { rc = ptl_send_get_peersn_cmd(kTarget.c_str()); });  // makes the net server known
    ASSERT_EQ(rc, 0);
    ASSERT_FALSE(udp_recv(net_server_).empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes copy = c.datagram;
        const uint16_t port = c.port == 0 ? net_server_port_ : c.port;
        // Starts as true, so that the check below shows the dispatcher itself clearing it for
        // every result, errors included.
        bool kept = true;
        on_frame([&] {
            rc = ptl_handle_recv_cmd(reinterpret_cast<char *>(copy.data()), static_cast<uint32_t>(copy.size()),
                                     loopback(), port, &kept);
        });
        EXPECT_EQ(rc, c.rc);
        EXPECT_FALSE(kept);
    }
}

TEST_F(PtlModuleTest, PunchHoleGoesOncePerDistinctPort)
{
    uint16_t ports[3] = {};
    int fds[3];
    for (int i = 0; i < 3; ++i)
        fds[i] = udp_socket(&ports[i]);
    struct Case {
        const char *name;
        // Indexes into ports, not port numbers. For "C = A" the call gets the ports of sockets 0,
        // 1 and 0 again, so sockets 0 and 1 each expect one datagram and socket 2 none.
        int a, b, c;  // which socket each port is
        int expected[3];
    };
    const std::vector<Case> cases = {
        {"A = B = C", 0, 0, 0, {1, 0, 0}},
        {"A = B, C different", 0, 0, 1, {1, 1, 0}},
        {"A, B = C", 0, 1, 1, {1, 1, 0}},
        {"C = A", 0, 1, 0, {1, 1, 0}},
        {"all different", 0, 1, 2, {1, 1, 1}},
    };
    char own[17] = {};
    // Room for the 16 characters of the id and the closing zero; only the 16 go into the expected
    // command.
    get_peerid(own, sizeof(own));
    const Bytes punch = Layout().head(5).id(std::string(own, 16)).u16(0).u16(4321).bytes();
    const Bytes marker = Layout().head(111).bytes();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t rc = -1;
        on_frame([&] {
            rc = ptl_send_punch_hole_cmd(0, 4321, loopback(), ports[c.a], ports[c.b], ports[c.c]);
            // A marker after the punch holes on every socket ends the count.
            for (uint16_t port : ports) {
                char *buffer = nullptr;
                // Each send gets its own allocated buffer, and nothing here frees it after the
                // call: it is handed over with the datagram.
                mw_malloc(static_cast<uint32_t>(marker.size()), reinterpret_cast<void **>(&buffer));
                std::memcpy(buffer, marker.data(), marker.size());
                ptl_udp_sendto(buffer, static_cast<uint32_t>(marker.size()), loopback(), port);
            }
        });
        ASSERT_EQ(rc, 0);
        for (int i = 0; i < 3; ++i) {
            int count = 0;
            // Counts punch holes up to the marker, so a socket that expects none need not wait for
            // a timeout. Anything else, an empty result included, fails the assertion and ends the
            // loop.
            for (Bytes got = udp_recv(fds[i]); got != marker; got = udp_recv(fds[i])) {
                ASSERT_EQ(got, punch);
                ++count;
            }
            EXPECT_EQ(count, c.expected[i]) << "socket " << i;
        }
    }
    for (int fd : fds)
        close(fd);
}

TEST_F(PtlModuleTest, IncomingReliableUdpSynIsAnsweredAndGetsOneAcceptRecord)
{
    uint16_t port = 0;
    const int peer = udp_socket(&port);
    const uint32_t seq = 5000;
    // Syn with flag 0 from local port 1234, asking for no particular port here.
    const Bytes syn =
        Layout().head(6).u32(0).u16(1234).u16(0).u32(0xABCDEF01).u32(seq).u32(0).u32(327680).u32(0).bytes();
    // The second round sends the same syn from the same port, as a peer would whose answer got
    // lost. It must be answered again without a second record.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        udp_send(peer, udp_port_, syn);
        const Bytes answer = udp_recv(peer);
        ASSERT_EQ(answer.size(), 33u);
        EXPECT_EQ(answer[4], 6);
        // Offsets in the answer: the flag at 5, the two ports at 9 and 11, the sequence number at
        // 17 and the expected one at 21. The shift by 16 below picks the port at 11 out of the
        // word at 9, and 5000 + 1 = 5001 is expected at 21.
        EXPECT_EQ(le32_at(answer, 5), 1u);                   // flag 1: an answer
        EXPECT_EQ(le32_at(answer, 9) >> 16, 1234u);          // its remote port is our local one
        EXPECT_EQ(le32_at(answer, 21), seq + 1);             // it expects the byte after our syn
        // The repeated syn finds the device: still one incoming connection.
        EXPECT_TRUE(eventually([] { return ptl_accept_record_count() == 1; }));
    }
    close(peer);
}

TEST_F(PtlModuleTest, ReceptionPausesWhileEveryBufferIsHeldAndResumesAtTheFirstFreed)
{
    uint16_t port = 0;
    const int peer = udp_socket(&port);
    uint32_t held_here = 0;
    std::vector<char *> held;
    on_frame([&] {
        // Type 9 is otherwise ignored and its buffer reused at once. This handler holds on to it,
        // which is what uses up the pool.
        ptl_set_recv_cmd_handler(9, keep_datagram);
        // The receive loop holds one buffer; take all the others.
        char *buffer = nullptr;
        // The loop runs within one frame pass, so the receive loop cannot take or return a buffer
        // meanwhile and the count comes out exactly one short of the whole pool.
        while (ptl_malloc_udp_buffer(&buffer) == 0)
            held.push_back(buffer);
        held_here = ptl_udp_buffer_free_count();
    });
    EXPECT_EQ(held.size(), PTL_UDP_BUFFER_SLAB_COUNT - 1);
    EXPECT_EQ(held_here, 0u);

    const Bytes datagram = Layout().head(9).u32(1).bytes();
    udp_send(peer, udp_port_, datagram);  // kept by the handler: no buffer left
    ASSERT_TRUE(datagram_count_reaches(1));
    // These two wait in the kernel's socket buffer. They are delayed, not lost, as the later
    // counts of 2 and 3 show.
    udp_send(peer, udp_port_, datagram);
    udp_send(peer, udp_port_, datagram);
    // Paused: nothing more is taken in while no buffer is free.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(datagrams().size(), 1u);
    on_frame([&] {
        // One free buffer is enough to take in one datagram. The handler keeps that buffer too, so
        // reception pauses again with the third datagram still waiting.
        ptl_free_udp_buffer(held.back());
        held.pop_back();
    });
    ASSERT_TRUE(datagram_count_reaches(2));
    on_frame([&] {
        ptl_free_udp_buffer(held.back());
        held.pop_back();
    });
    ASSERT_TRUE(datagram_count_reaches(3));
    uint32_t free_after = 0;
    // All buffers are out at this point: three with the handler, the rest in held, two of the
    // original ones having been given back above.
    on_frame([&] {
        for (char *buffer : held)
            ptl_free_udp_buffer(buffer);
        for (char *buffer : g_kept)
            ptl_free_udp_buffer(buffer);
        // Emptied at once, or TearDown would free the same buffers a second time.
        g_kept.clear();
        free_after = ptl_udp_buffer_free_count();
    });
    EXPECT_EQ(free_after, PTL_UDP_BUFFER_SLAB_COUNT - 1);  // one is in the receive loop again
    close(peer);
}

}  // namespace

}  // namespace ptl_connect_tests
