// Reaching peers behind address translation, on a running frame with a
// virtual clock, against a fake net server, a fake SN and fake peers made of
// plain sockets on 127.0.0.1: the peer SN lookup with its resends and cache,
// the SN registration and its pings, active and passive hole punching, and
// the TCP and UDP brokers on both sides. What the engine sends is compared
// with bytes laid out by hand.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "common/interface/os_socket.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/tests/test_sockets.h"
#include "download_engine/tests/test_spawn_self.h"
#include "download_engine/p2p_transfer_layer/ptl_cmd_sender.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/p2p_transfer_layer/ptl_nat.h"
#include "download_engine/p2p_transfer_layer/ptl_passive_connect.h"
#include "download_engine/p2p_transfer_layer/udt_cmd.h"
#include "download_engine/p2p_transfer_layer/udt_device.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "download_engine/tests/byte_layout.h"

namespace ptl_nat_tests {

namespace {

using frame_test::eventually;
using frame_test::on_frame;
using Bytes = std::vector<uint8_t>;

// ---- Commands laid out by hand ----

using byte_layout::Layout;
using byte_layout::le32_at;

// Reads a little-endian 16-bit value, so bytes 78 56 give 0x5678. A buffer that ends before at + 2
// gives 0 instead of reading past the end, so a short datagram shows up as a wrong value in the
// caller's check.
uint16_t le16_at(const Bytes &b, size_t at) { return b.size() < at + 2 ? 0 : static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The control command's check value over its first 13 bytes: an FNV-1a
// style mix whose start value is the engine's own (1469598103934665603, not
// the usual FNV basis); every writer of the command uses it.
uint64_t fnv1a64(const Bytes &b, size_t n)
{
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < n; ++i) {
        // The byte goes in before the multiplication; swapping the two steps gives another value
        // and the engine would refuse the command. The product wraps modulo 2^64, which is well
        // defined for an unsigned type.
        h ^= b[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Builds the 21-byte control command that both TCP broker tests use: 13 head bytes (4 + 4 + 1 + 4)
// and an 8-byte check value. The second field, 13, counts what follows the first 8 bytes: 1 type
// byte, 4 bytes of sequence number and the 8 check bytes.
Bytes control_cmd(uint32_t seq, bool good_check)
{
    const Bytes head = Layout().u32(59).u32(13).u8(132).u32(seq).bytes();
    uint64_t check = fnv1a64(head, head.size());
    // Flipping one bit of the check value leaves the layout, length and sequence number right, so
    // a refusal can come from the check alone.
    if (!good_check)
        check ^= 1;
    // The check value is written as two 32-bit halves, low half first. It covers the head only,
    // not itself.
    return Layout().raw(head).u32(static_cast<uint32_t>(check)).u32(static_cast<uint32_t>(check >> 32)).bytes();
}

// Ids are 16 characters long here. On the wire a 4-byte length goes before them, so an id takes 20
// bytes; the offsets and sizes in the tests below follow from that.
const std::string kSnId = "SNIDENTITY000003";
// Kept in network byte order, the form in which ptl_connect is given it and the lookup callback
// reports it.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// The buffer has one byte more than the 16-character id for a terminator, and the string is built
// with the length 16 so that the terminator never becomes part of it.
std::string own_peerid()
{
    char own[17] = {};
    get_peerid(own, sizeof(own));
    return std::string(own, 16);
}

// ---- Plain sockets playing the other parties ----

using test_sockets::send_all;
using test_sockets::tcp_connect;
using test_sockets::tcp_listener;
using test_sockets::tcp_read;
using test_sockets::udp_recv;
using test_sockets::udp_socket;
using test_sockets::udp_send;

// Waits up to 5 seconds before accepting, so that an engine that never connects makes the test
// fail on -1 instead of blocking it in accept.
int tcp_accept(int listener)
{
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0)
        return -1;
    return accept(listener, nullptr, nullptr);
}

// Moves the virtual clock and lets the frame handle the timers now due.
void advance(uint32_t ms)
{
    frame_test::advance_clock(ms);
    on_frame([] {});
}

// ---- What owners and callbacks see (all on the frame thread) ----

struct Events {
    // The callbacks append on the frame thread while the test body reads on its own thread, so
    // both sides take this lock. A test must let go of it before it waits for the frame: a
    // callback blocked on the lock would hold up the frame thread, and the test with it.
    std::mutex lock;
    std::vector<std::pair<PTL_DEVICE *, int32_t>> connects;
    struct Lookup {
        int32_t result;
        uint32_t ip;
        uint16_t port;
        // Tells which of several lookups for the same peer has ended.
        void *user_data;
    };
    std::vector<Lookup> lookups;
    std::vector<std::pair<Bytes, int32_t>> accepted;  // first command, connect type

    // Takes the lock itself, and the mutex is not recursive, so it must not be called with the
    // lock already held.
    size_t connect_count()
    {
        std::lock_guard guard(lock);
        return connects.size();
    }
};

// The engine's callbacks are plain functions and cannot carry a pointer to the test, so they find
// their record through this global. It is set before the frame starts and cleared after the frame
// has stopped, which keeps it valid for any callback.
Events *g_events = nullptr;

// Records failures as well as successes, so a test can check both the result and that nothing was
// reported too early.
int32_t on_connect(PTL_DEVICE *device, int32_t errcode)
{
    std::lock_guard guard(g_events->lock);
    g_events->connects.emplace_back(device, errcode);
    return 0;
}
int32_t on_send(PTL_DEVICE *, int32_t, uint32_t) { return 0; }
int32_t on_recv(PTL_DEVICE *, int32_t, uint32_t) { return 0; }
int32_t on_close(PTL_DEVICE *) { return 0; }
// Three slots of the table share on_recv because their signatures agree. Connect results alone are
// recorded; the other events are accepted with 0 and dropped.
const PTL_CALLBACK_TABLE kOwnerCallbacks = {on_connect, on_send, on_recv, on_recv, on_recv, on_close};

void on_lookup(int32_t result, uint32_t ip, uint16_t port, void *user_data)
{
    std::lock_guard guard(g_events->lock);
    g_events->lookups.push_back({result, ip, port, user_data});
}

// Copies the command bytes and the connect type while still on the frame thread, so the test can
// compare them later without touching the engine's buffer or device.
int32_t accept_handler(PTL_ACCEPT_DATA *accept_data, char *cmd, uint32_t cmd_len)
{
    std::lock_guard guard(g_events->lock);
    g_events->accepted.emplace_back(Bytes(cmd, cmd + cmd_len), accept_data->device->connect_type);
    return 0;
}

// Capability bytes of the peers: address-translated, with or without the
// new reliable UDP.
constexpr uint8_t kNatedNewUdt = 0x41;
// Differs from the value above in bit 0x40 alone. With a public local address that bit decides
// which broker is asked for: 0x41 leads to the UDP request (command 134), 0x01 to the TCP request
// (command 130).
constexpr uint8_t kNatedOldUdt = 0x01;
// Local addresses: a private one (hole punching) and a public one (brokers).
const uint32_t kPrivateIp = htonl(0xC0A80114);  // 192.168.1.20
// The broker requests carry this address as the four bytes 8, 8, 8, 8.
const uint32_t kPublicIp = htonl(0x08080808);   // 8.8.8.8

// ---- Fixture: the transfer layer with a fake net server and a fake SN ----

class PtlNatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake servers are bound first because their ports go into the settings and into the
        // answers the tests write.
        net_server_ = udp_socket(&net_server_port_);
        sn_ = udp_socket(&sn_port_);
        settings_initialize();
        // Port 0 lets the system pick free ports, so the two processes of a hand-over test can run
        // side by side. The ports really bound are read back after the transfer layer has started.
        settings_set_int_item("ptl_setting.tcp_port", 0);
        settings_set_int_item("ptl_setting.udp_port", 0);
        settings_set_str_item("p2p_setting.net_server_addr", "127.0.0.1");
        settings_set_int_item("p2p_setting.net_server_port", net_server_port_);
        g_events = &events_;
        // The virtual clock is set and installed before the frame starts, so that no timer is ever
        // measured against real time. From here on time passes only when a test advances it.
        frame_test::set_clock(1000000);
        set_asyn_frame_clock(frame_test::virtual_clock);
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        int32_t rc = -1;
        // The modules are started on the frame thread, the socket proxy first and the transfer
        // layer only if that worked. The accept handler is registered in the same call, before any
        // peer can get through.
        ASSERT_TRUE(on_frame([&] {
            rc = init_socket_proxy_module();
            if (rc == 0)
                rc = init_ptl_modular();
            ptl_regiest_p2p_accept_func(accept_handler);
            tcp_port_ = ptl_get_local_tcp_port();
            udp_port_ = ptl_get_local_udp_port();
        }));
        // Checked out here because an ASSERT inside the lambda would leave just the lambda and let
        // the test run on.
        ASSERT_EQ(rc, 0);
        own_ = own_peerid();
    }

    void TearDown() override
    {
        // Shutdown runs against the order of SetUp: devices, transfer layer, socket proxy, frame,
        // settings. Devices must go while the transfer layer still exists, and the proxy must stay
        // until the cancelled operations have been handed back.
        on_frame([this] {
            for (PTL_DEVICE *device : devices_) {
                // A test may have closed its device already; such a device is closed a second time
                // here before it is destroyed.
                ptl_close_device(device);
                ptl_destroy_device(device);
            }
            uninit_ptl_modular();
        });
        // The closed devices' cancelled operations come back first.
        EXPECT_TRUE(frame_test::drain_frame());
        on_frame([] { uninit_socket_proxy_module(); });
        stop_asyn_frame();
        // The clock is put back only after the frame has stopped, so a running frame never sees
        // time jump from virtual to real.
        set_asyn_frame_clock(nullptr);
        settings_uninitialize();
        close(net_server_);
        close(sn_);
        g_events = nullptr;
    }

    // Must come before connect_to: the local address steers the connection, a private one to hole
    // punching and a public one to a broker.
    void set_local_ip(uint32_t ip)
    {
        on_frame([ip] { mw_set_local_ip(ip); });
    }

    // A device of ours connecting to a peer of this capability and id.
    PTL_DEVICE *connect_to(uint8_t capability, const std::string &peerid, int32_t *rc_out = nullptr)
    {
        PTL_DEVICE *device = nullptr;
        int32_t rc = -1;
        // on_frame returns after the lambda has run, so capturing locals by reference is fine and
        // rc can be read straight afterwards.
        on_frame([&] {
            ptl_create_device(&device, nullptr, &kOwnerCallbacks);
            rc = ptl_connect(device, capability, nullptr, 0, peerid.c_str(), kLoopback, 1, 1);
        });
        // Kept whatever ptl_connect returned, so that TearDown closes and destroys the device in
        // any case. Tests use the returned pointer but must not destroy it.
        devices_.push_back(device);
        if (rc_out != nullptr)
            *rc_out = rc;
        return device;
    }

    // The net server takes a get peer SN question and names the fake SN.
    void answer_peersn(const std::string &peerid, uint8_t found = 1)
    {
        // Takes exactly one datagram from the net server's queue, so a test has to call this once
        // for each question it expects an answer to. If the question is not the expected one, the
        // helper ends here and no answer is sent.
        ASSERT_EQ(udp_recv(net_server_), Layout().head(0).id(peerid).bytes());
        udp_send(net_server_, udp_port_,
                 Layout().head(255).u8(found).u32(0).id(kSnId).loopback_ip().u16(sn_port_).id(peerid).u32(0).bytes());
    }

    // Filled from the frame thread; read the vectors under its lock.
    Events events_;
    std::vector<PTL_DEVICE *> devices_;
    std::string own_;
    int net_server_ = -1;
    uint16_t net_server_port_ = 0;
    int sn_ = -1;
    uint16_t sn_port_ = 0;
    uint16_t tcp_port_ = 0;
    uint16_t udp_port_ = 0;
};

// ---- Peer SN lookup ----

TEST_F(PtlNatTest, LookupIsSentSixTimesThenFails)
{
    const std::string peer = "LOOKUPPEER00001V";
    int32_t rc = -1;
    // Sends the first of the six questions at once, before any timer has run.
    on_frame([&] { rc = ptl_get_peersn(peer.c_str(), on_lookup, nullptr); });
    ASSERT_EQ(rc, 0);
    const Bytes question = Layout().head(0).id(peer).bytes();
    EXPECT_EQ(udp_recv(net_server_), question);
    for (int resend = 1; resend <= 5; ++resend) {
        SCOPED_TRACE(resend);
        // One timeout gives one resend, byte for byte the same question. The first question and
        // five resends make six.
        advance(PTL_DEFAULT_PEERSN_REQ_TIMEOUT_MS);
        EXPECT_EQ(udp_recv(net_server_), question);
    }
    {
        // The lock is held in a block of its own because the next advance runs the failure
        // callback on the frame thread, and that callback needs the lock.
        std::lock_guard guard(events_.lock);
        EXPECT_TRUE(events_.lookups.empty());
    }
    // The sixth expiry sends no seventh question but ends the request with -1. The short wait that
    // follows is in real time, since silence can only be seen by waiting.
    advance(PTL_DEFAULT_PEERSN_REQ_TIMEOUT_MS);
    EXPECT_TRUE(udp_recv(net_server_, 100).empty());
    std::lock_guard guard(events_.lock);
    ASSERT_EQ(events_.lookups.size(), 1u);
    EXPECT_EQ(events_.lookups[0].result, -1);
}

TEST_F(PtlNatTest, AnswerEndsTheFirstWaitingRequestAndFillsTheCache)
{
    const std::string peer = "LOOKUPPEER00002V";
    // The two pointers are mere labels: nothing here dereferences them, and the callback hands
    // them back. Their values matter for the order, 1 before 2.
    void *const first = reinterpret_cast<void *>(1);
    void *const second = reinterpret_cast<void *>(2);
    on_frame([&] {
        // Started in the other order: the set orders them by user data.
        ptl_get_peersn(peer.c_str(), on_lookup, second);
        // Both requests ask about the same peer, so two identical questions now wait at the net
        // server and each needs its own answer.
        ptl_get_peersn(peer.c_str(), on_lookup, first);
    });
    answer_peersn(peer);
    // The first answer must leave one of the two requests waiting.
    ASSERT_TRUE(eventually([&] { return ptl_peersn_request_count() == 1; }));
    {
        std::lock_guard guard(events_.lock);
        ASSERT_EQ(events_.lookups.size(), 1u);
        EXPECT_EQ(events_.lookups[0].result, 0);
        // The request started last ends first, because 1 sorts before 2 in the set of waiting
        // requests.
        EXPECT_EQ(events_.lookups[0].user_data, first);
        EXPECT_EQ(events_.lookups[0].ip, kLoopback);
        EXPECT_EQ(events_.lookups[0].port, sn_port_);
    }
    // The second is ended by the answer to its own question.
    answer_peersn(peer);
    ASSERT_TRUE(eventually([&] { return ptl_peersn_request_count() == 0; }));

    // A third lookup is served from the cache without asking.
    on_frame([&] { ptl_get_peersn(peer.c_str(), on_lookup, first); });
    // Two lookups were recorded before, so a third entry means the cached one has called back as
    // well.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(events_.lock);
        return events_.lookups.size() == 3;
    }));
    // No question may have gone out for the third lookup; one here would mean that the cache was
    // passed over.
    EXPECT_TRUE(udp_recv(net_server_, 100).empty());
    {
        std::lock_guard guard(events_.lock);
        EXPECT_EQ(events_.lookups[2].result, 0);
        EXPECT_EQ(events_.lookups[2].port, sn_port_);
    }
    // Once the entry is as old as the cache lifetime it is not used.
    frame_test::advance_clock(PTL_DEFAULT_CACHE_PEERSN_TIMEOUT_MS);
    on_frame([&] { ptl_get_peersn(peer.c_str(), on_lookup, first); });
    // The entry is now exactly as old as the lifetime, and a new question goes out, so the limit
    // itself already counts as expired.
    EXPECT_EQ(udp_recv(net_server_), Layout().head(0).id(peer).bytes());
}

TEST_F(PtlNatTest, NotFoundAndUnsolicitedAnswersAreNotCached)
{
    const std::string peer = "LOOKUPPEER00003V";
    const std::string stranger = "LOOKUPPEER00004V";
    on_frame([&] { ptl_get_peersn(peer.c_str(), on_lookup, nullptr); });
    answer_peersn(peer, 0);
    // Nobody waits for this one.
    udp_send(net_server_, udp_port_,
             Layout().head(255).u8(1).u32(0).id(kSnId).loopback_ip().u16(sn_port_).id(stranger).u32(0).bytes());
    ASSERT_TRUE(eventually([&] { return ptl_peersn_request_count() == 0; }));
    EXPECT_TRUE(eventually([&] { return true; }));
    // An empty cache covers both cases at once: the answer that said not found, although it
    // carried an SN's id and address, and the answer for a peer nobody asked about.
    on_frame([&] { EXPECT_EQ(ptl_peersn_cache_count(), 0u); });
    std::lock_guard guard(events_.lock);
    ASSERT_EQ(events_.lookups.size(), 1u);
    EXPECT_EQ(events_.lookups[0].result, PTL_ERR_PEERSN_NOT_FOUND);
}

// ---- SN registration ----

TEST_F(PtlNatTest, RegistrationPingsAndRegistersAgainAfterFourUnansweredPings)
{
    on_frame([] { ptl_start_intranet_manager(); });
    // The trailing 0 says that no SN is named. A later registration, after an SN was known, has 1
    // there followed by that SN's id.
    EXPECT_EQ(udp_recv(net_server_), Layout().head(1).id(own_).u32(0).bytes());
    udp_send(net_server_, udp_port_,
             Layout().head(254).u8(1).u16(0).u32(1).id(kSnId).loopback_ip().u16(sn_port_).bytes());
    const Bytes ping = Layout().head(2).id(own_).u32(0).u16(0).u32(0).u32(0).bytes();
    // The first ping goes out as soon as the net server's answer is in, without waiting for the
    // ping period. It counts as the first of the four unanswered ones.
    EXPECT_EQ(udp_recv(sn_), ping);
    on_frame([&] {
        EXPECT_EQ(ptl_intranet_is_registered(nullptr), 1);
        EXPECT_EQ(ptl_is_from_my_sn(kLoopback, sn_port_), 1);
    });
    // Three timer pings go unanswered as well.
    for (int i = 0; i < 3; ++i) {
        advance(PTL_SN_PING_PERIOD_MS);
        // Periods 1 to 3 send one ping each, which with the immediate one makes four.
        EXPECT_EQ(udp_recv(sn_), ping);
    }
    // The fourth expiry registers again, naming the SN.
    advance(PTL_SN_PING_PERIOD_MS);
    // At the fourth period no fifth ping goes to the SN; the registration takes its place.
    EXPECT_EQ(udp_recv(net_server_), Layout().head(1).id(own_).u32(1).id(kSnId).bytes());
    EXPECT_TRUE(udp_recv(sn_, 100).empty());
    on_frame([&] {
        // The old SN is dropped at once, not when the net server answers: its address is no longer
        // taken for that of our SN while the new registration is under way.
        EXPECT_EQ(ptl_intranet_is_registered(nullptr), 0);
        EXPECT_EQ(ptl_is_from_my_sn(kLoopback, sn_port_), 0);
    });
}

TEST_F(PtlNatTest, PingAnswerResetsTheMissesAndLogoutRegistersAgain)
{
    on_frame([] { ptl_start_intranet_manager(); });
    // Takes the registration out of the queue, so that the read at the end of the test sees the
    // second registration and not this one.
    udp_recv(net_server_);
    udp_send(net_server_, udp_port_,
             Layout().head(254).u8(1).u16(0).u32(1).id(kSnId).loopback_ip().u16(sn_port_).bytes());
    ASSERT_FALSE(udp_recv(sn_).empty());
    advance(PTL_SN_PING_PERIOD_MS);
    ASSERT_FALSE(udp_recv(sn_).empty());
    // Two pings are unanswered by now: the immediate one and the one from the first ping period.
    on_frame([] { EXPECT_EQ(ptl_intranet_ping_miss_count(), 2u); });
    // An answer naming another SN does not count.
    udp_send(sn_, udp_port_, Layout().head(253).id("OTHERSNIDENTITY9").bytes());
    udp_send(sn_, udp_port_, Layout().head(253).id(kSnId).bytes());
    // One answer from the right SN clears the count completely instead of taking one off.
    EXPECT_TRUE(eventually([] { return ptl_intranet_ping_miss_count() == 0; }));

    // Command 11 from the SN ends the registration without any timer running, and the new
    // registration names the SN just left.
    udp_send(sn_, udp_port_, Layout().head(11).id(kSnId).bytes());
    EXPECT_EQ(udp_recv(net_server_), Layout().head(1).id(own_).u32(1).id(kSnId).bytes());
}

// ---- Hole punching ----

TEST_F(PtlNatTest, ActivePunchOpensTheHoleAndTheConnectionCompletes)
{
    set_local_ip(kPrivateIp);
    const std::string peer = "PUNCHTARGET0001V";
    uint16_t peer_port = 0;
    const int peer_fd = udp_socket(&peer_port);
    int32_t rc = -1;
    PTL_DEVICE *device = connect_to(kNatedNewUdt, peer, &rc);
    ASSERT_EQ(rc, 0);
    answer_peersn(peer);
    const Bytes icall = udp_recv(sn_);
    // 61 bytes: 5 of head, two ids of 20, then 2 + 4 + 2 + 4 + 4.
    ASSERT_EQ(icall.size(), 61u);
    // The engine picks this port itself, so the test reads it from the command and then compares
    // the whole command around it. Its offset is 45: 5 bytes of head and two 20-byte ids.
    const uint16_t local_port = le16_at(icall, 45);
    EXPECT_EQ(icall, Layout().head(3).id(own_).id(peer).u16(local_port).u32(0).u16(0).u32(0).u32(0).bytes());

    // The SN names the peer with ports A = B and C unset: one syn goes out.
    udp_send(sn_, udp_port_,
             Layout().head(252).id(kSnId).id(peer).u8(1).loopback_ip().u16(peer_port).u16(local_port).u32(0)
                 .u16(peer_port).u16(0).bytes());
    // A syn is 33 bytes. The type is at 4, the flag at 5, the sender's and the receiver's ports at
    // 9 and 11, the hash of the sender's id at 13 and its sequence number at 17.
    const Bytes syn = udp_recv(peer_fd);
    ASSERT_EQ(syn.size(), 33u);
    EXPECT_EQ(syn[4], 6);
    EXPECT_EQ(le32_at(syn, 5), 0u);             // flag 0
    EXPECT_EQ(le16_at(syn, 9), local_port);     // its local port
    EXPECT_EQ(le16_at(syn, 11), 0u);            // remote port 0
    EXPECT_EQ(le32_at(syn, 13), udt_hash_peerid(own_.c_str()));
    EXPECT_TRUE(udp_recv(peer_fd, 100).empty());

    // The peer's answering syn opens the hole and completes the connection.
    const uint32_t our_seq = le32_at(syn, 17);
    // Flag 1 marks this syn as an answer. It names our local port as the receiver's port and
    // carries the hash of the peer's id, the same id the device is connecting to.
    udp_send(peer_fd, udp_port_,
             Layout().head(6).u32(1).u16(0).u16(local_port).u32(udt_hash_peerid(peer.c_str())).u32(9000)
                 .u32(our_seq + 1).u32(327680).u32(0).bytes());
    ASSERT_TRUE(eventually([&] { return g_events->connect_count() == 1; }));
    std::lock_guard guard(events_.lock);
    EXPECT_EQ(events_.connects[0], std::make_pair(device, 0));
    EXPECT_EQ(ptl_active_punch_hole_count(), 0u);
    close(peer_fd);
}

TEST_F(PtlNatTest, ActivePunchSendsSynsAtNineExpiriesThenFails)
{
    set_local_ip(kPrivateIp);
    const std::string peer = "PUNCHTARGET0003V";
    uint16_t peer_port = 0;
    const int peer_fd = udp_socket(&peer_port);
    PTL_DEVICE *device = connect_to(kNatedNewUdt, peer);
    answer_peersn(peer);
    const Bytes icall = udp_recv(sn_);
    ASSERT_EQ(icall.size(), 61u);
    // Ports A, B and C all the same: one syn a round.
    udp_send(sn_, udp_port_,
             Layout().head(252).id(kSnId).id(peer).u8(1).loopback_ip().u16(peer_port).u16(le16_at(icall, 45))
                 .u32(0).u16(peer_port).u16(peer_port).bytes());
    const Bytes syn = udp_recv(peer_fd);
    ASSERT_EQ(syn.size(), 33u);
    EXPECT_TRUE(udp_recv(peer_fd, 0).empty());
    // The first syn went out with the SN's answer, so this loop covers the expiries that resend,
    // one fewer than the maximum.
    for (uint32_t expiry = 1; expiry < PTL_PUNCH_SYN_MAX_EXPIRY; ++expiry) {
        SCOPED_TRACE(expiry);
        advance(PTL_PUNCH_SYN_TIMEOUT_MS);
        // Equal to the first syn in every byte, so the resends keep the sequence number and the
        // ports.
        EXPECT_EQ(udp_recv(peer_fd), syn);
    }
    // Nothing may be reported while syns are still being sent; the next expiry is the one that
    // gives up.
    EXPECT_EQ(g_events->connect_count(), 0u);
    advance(PTL_PUNCH_SYN_TIMEOUT_MS);
    ASSERT_TRUE(eventually([&] { return g_events->connect_count() == 1; }));
    EXPECT_TRUE(udp_recv(peer_fd, 100).empty());
    std::lock_guard guard(events_.lock);
    EXPECT_EQ(events_.connects[0], std::make_pair(device, PTL_ERR_CONNECT_FAILED));
    close(peer_fd);
}

TEST_F(PtlNatTest, NotFoundAnswerFailsOnlyThePunchForExactlyThatPeer)
{
    set_local_ip(kPrivateIp);
    // Ids that differ only in their last character are different peers.
    const std::vector<std::string> peers = {"PUNCHTARGET0002A", "PUNCHTARGET0002B", "PUNCHTARGET0002C"};
    struct Case {
        const char *name;
        std::string answered;
        int failed;  // index into peers, -1 for none
    };
    const std::vector<Case> cases = {
        {"prefix of 15 shared with all, last differs from all", "PUNCHTARGET0002D", -1},
        {"exactly the second", peers[1], 1},
        {"exactly the first", peers[0], 0},
    };
    // Filled in the order of peers, so that Case::failed can index both vectors.
    std::vector<PTL_DEVICE *> devices;
    for (const std::string &peer : peers) {
        devices.push_back(connect_to(kNatedNewUdt, peer));
        // Each connection gets through its lookup and its call to the SN before the next one
        // starts, so there is just one question in the net server's queue at a time.
        answer_peersn(peer);
        ASSERT_EQ(udp_recv(sn_).size(), 61u);
    }
    // Counts over all cases, because a punch that failed stays failed: 0 after the first case, 1
    // after the second, 2 after the third.
    size_t failed_so_far = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        udp_send(sn_, udp_port_, Layout().head(252).id(kSnId).id(c.answered).u8(0).bytes());
        if (c.failed < 0) {
            EXPECT_TRUE(eventually([&] { return true; }));
            EXPECT_EQ(g_events->connect_count(), failed_so_far);
            continue;
        }
        ++failed_so_far;
        ASSERT_TRUE(eventually([&] { return g_events->connect_count() == failed_so_far; }));
        std::lock_guard guard(events_.lock);
        // The latest event must belong to the device of the answered peer, not merely to one of
        // the three.
        EXPECT_EQ(events_.connects.back(), std::make_pair(devices[c.failed], PTL_ERR_CONNECT_FAILED));
    }
    // Three punches were started and two failed; the one for the third peer is still running.
    on_frame([] { EXPECT_EQ(ptl_active_punch_hole_count(), 1u); });
}

TEST_F(PtlNatTest, PassivePunchSendsTenRoundsUntilTheCallersSyn)
{
    set_local_ip(kPrivateIp);
    const std::string caller = "CALLINGPEER0001V";
    uint16_t port_a = 0;
    uint16_t port_b = 0;
    const int fd_a = udp_socket(&port_a);
    const int fd_b = udp_socket(&port_b);
    // Gives the engine its SN directly, so the fake SN can send commands without a registration
    // and its pings getting in the way.
    on_frame([&] { ptl_set_my_sn_addr(kLoopback, sn_port_); });
    // The caller's own port from the call. It comes back in each punch and later as the receiver's
    // port of our answering syn.
    const uint16_t caller_src = 4321;
    // Ports A and C are the same socket: each round reaches it once.
    const Bytes calls = Layout().head(4).id(caller).loopback_ip().u16(port_a).u16(caller_src).u32(0).u16(port_b)
                            .u16(port_a).bytes();
    const Bytes punch = Layout().head(5).id(own_).u16(0).u16(caller_src).bytes();
    udp_send(sn_, udp_port_, calls);
    // Round one goes out on the call itself, with no timer involved.
    EXPECT_EQ(udp_recv(fd_a), punch);
    EXPECT_EQ(udp_recv(fd_b), punch);
    udp_send(sn_, udp_port_, calls);  // repeated: still one punch
    for (int round = 2; round <= 10; ++round) {
        SCOPED_TRACE(round);
        advance(PTL_PASSIVE_PUNCH_TIMEOUT_MS);
        EXPECT_EQ(udp_recv(fd_a), punch);
        EXPECT_EQ(udp_recv(fd_b), punch);
        // A second datagram on this socket would mean that port C was served separately from port
        // A, or that the repeated call had started a punch of its own.
        EXPECT_TRUE(udp_recv(fd_a, 0).empty());
    }
    // One round came with the call and nine with expiries, ten in all; the tenth expiry sends
    // nothing and removes the punch.
    advance(PTL_PASSIVE_PUNCH_TIMEOUT_MS);
    EXPECT_TRUE(udp_recv(fd_a, 100).empty());
    on_frame([] { EXPECT_EQ(ptl_passive_punch_hole_count(), 0u); });

    // Called again, the caller's syn ends the punch and is answered.
    udp_send(sn_, udp_port_, calls);
    EXPECT_EQ(udp_recv(fd_a), punch);
    // Empties the other socket; the rest of the test looks at the first one only.
    udp_recv(fd_b);
    udp_send(fd_a, udp_port_,
             Layout().head(6).u32(0).u16(caller_src).u16(0).u32(udt_hash_peerid(caller.c_str())).u32(5000).u32(0)
                 .u32(327680).u32(0).bytes());
    // The clock has not moved since the punch, so no further round can get in ahead of this
    // answer.
    const Bytes answer = udp_recv(fd_a);
    ASSERT_EQ(answer.size(), 33u);
    EXPECT_EQ(answer[4], 6);
    EXPECT_EQ(le32_at(answer, 5), 1u);
    EXPECT_EQ(le16_at(answer, 11), caller_src);
    // The caller's syn turns the punch into an accepted connection: one record goes and the other
    // appears.
    on_frame([] {
        EXPECT_EQ(ptl_passive_punch_hole_count(), 0u);
        EXPECT_EQ(ptl_accept_record_count(), 1u);
    });
    advance(PTL_PASSIVE_PUNCH_TIMEOUT_MS);
    Bytes later = udp_recv(fd_a, 100);
    // The accepted connection may send datagrams of its own when time passes, so the check rules
    // out only another punch, command 5.
    EXPECT_TRUE(later.empty() || later[4] != 5);
    close(fd_a);
    close(fd_b);
}

// ---- TCP broker ----

TEST_F(PtlNatTest, ActiveTcpBrokerHandsOverOnlyAControlWithTheRightSequenceAndCheck)
{
    set_local_ip(kPublicIp);
    const std::string peer = "BROKERTARGET001V";
    PTL_DEVICE *device = connect_to(kNatedOldUdt, peer);
    answer_peersn(peer);
    const Bytes request = udp_recv(sn_);
    // 35 bytes: 5 of head, 4 of sequence number, 4 of address, 2 of port and a 20-byte id.
    ASSERT_EQ(request.size(), 35u);
    const uint32_t seq = le32_at(request, 5);
    EXPECT_EQ(request, Layout().head(130).u32(seq).u8(8).u8(8).u8(8).u8(8).u16(tcp_port_).id(peer).bytes());

    struct Case {
        const char *name;
        Bytes control;
        bool handed_over;
    };
    // The order matters. Both refused controls come first and must leave the request waiting; the
    // last one uses it up.
    const std::vector<Case> cases = {
        {"wrong check value", control_cmd(seq, false), false},
        {"unknown sequence number", control_cmd(seq + 1, true), false},
        {"right sequence number and check", control_cmd(seq, true), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case connects anew, since the engine closes a connection whose control it refuses.
        const int fd = tcp_connect(tcp_port_);
        ASSERT_GE(fd, 0);
        send_all(fd, c.control);
        bool closed = false;
        // The accepted case waits for the 13-byte answer (4 + 4 + 1 + 4); the refused ones expect
        // no byte at all, just the close.
        const Bytes answer = tcp_read(fd, c.handed_over ? 13 : 0, &closed);
        if (c.handed_over) {
            EXPECT_EQ(answer, Layout().u32(59).u32(5).u8(133).u32(1).bytes());
            ASSERT_TRUE(eventually([&] { return g_events->connect_count() == 1; }));
            std::lock_guard guard(events_.lock);
            EXPECT_EQ(events_.connects[0], std::make_pair(device, 0));
            // The device had no connection of its own while it waited; it now holds the one the
            // peer opened.
            EXPECT_EQ(device->kind, PTL_DEVICE_KIND_TCP);
        } else {
            EXPECT_TRUE(closed);
            EXPECT_TRUE(answer.empty());
            // A refused connection is not reported to the owner, whose request goes on waiting for
            // the right peer.
            EXPECT_EQ(g_events->connect_count(), 0u);
        }
        close(fd);
    }
    on_frame([] { EXPECT_EQ(ptl_active_broker_count(), 0u); });
}

TEST_F(PtlNatTest, BrokerRequestIsSentThreeTimesThenFails)
{
    set_local_ip(kPublicIp);
    const std::string peer = "BROKERTARGET002V";
    PTL_DEVICE *device = connect_to(kNatedOldUdt, peer);
    answer_peersn(peer);
    const Bytes request = udp_recv(sn_);
    ASSERT_EQ(request.size(), 35u);
    for (int resend = 1; resend <= 2; ++resend) {
        advance(PTL_BROKER_TIMEOUT_MS);
        // The resends repeat the same sequence number, so a peer that answers any of them finds
        // the request.
        EXPECT_EQ(udp_recv(sn_), request);
    }
    // The third expiry, after one request and two resends, gives up and tells the owner.
    advance(PTL_BROKER_TIMEOUT_MS);
    ASSERT_TRUE(eventually([&] { return g_events->connect_count() == 1; }));
    std::lock_guard guard(events_.lock);
    EXPECT_EQ(events_.connects[0], std::make_pair(device, PTL_ERR_CONNECT_FAILED));
}

TEST_F(PtlNatTest, ClosedDeviceEndsItsBrokerRequestSilently)
{
    set_local_ip(kPublicIp);
    const std::string peer = "BROKERTARGET003V";
    PTL_DEVICE *device = connect_to(kNatedOldUdt, peer);
    answer_peersn(peer);
    const Bytes request = udp_recv(sn_);
    ASSERT_EQ(request.size(), 35u);
    on_frame([&] { EXPECT_EQ(ptl_close_device(device), 0); });
    advance(PTL_BROKER_TIMEOUT_MS);
    // The expiry after the close must not resend the request.
    EXPECT_TRUE(udp_recv(sn_, 100).empty());
    on_frame([] { EXPECT_EQ(ptl_active_broker_count(), 0u); });
    // A peer that connects late finds no request.
    const int fd = tcp_connect(tcp_port_);
    // This control is right in both sequence number and check value, so the missing request is the
    // one reason left to refuse it.
    send_all(fd, control_cmd(le32_at(request, 5), true));
    bool closed = false;
    EXPECT_TRUE(tcp_read(fd, 0, &closed).empty());
    EXPECT_TRUE(closed);
    close(fd);
    // Neither the close nor the late peer leads to a connect callback for the closed device.
    EXPECT_EQ(g_events->connect_count(), 0u);
}

TEST_F(PtlNatTest, PassiveTcpBrokerConnectsSendsControlAndHandsOverOnResultOne)
{
    on_frame([&] { ptl_set_my_sn_addr(kLoopback, sn_port_); });
    uint16_t listen_port = 0;
    const int listener = tcp_listener(&listen_port);
    const Bytes peer_first_cmd = Layout().u32(62).u32(5).u8(100).u32(7).bytes();
    struct Case {
        const char *name;
        uint32_t seq;
        int32_t result;
    };
    const std::vector<Case> cases = {{"refused", 0xDEADBEEF, 0}, {"accepted", 0xFEEDF00D, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Command 131 tells the engine which address to connect to and which sequence number to
        // show there.
        udp_send(sn_, udp_port_, Layout().head(131).u32(c.seq).loopback_ip().u16(listen_port).bytes());
        const int fd = tcp_accept(listener);
        ASSERT_GE(fd, 0);
        bool closed = false;
        // The engine has to put the SN's sequence number into its control and compute a matching
        // check value, since the other side compares both.
        EXPECT_EQ(tcp_read(fd, 21, &closed), control_cmd(c.seq, true));
        send_all(fd, Layout().u32(59).u32(5).u8(133).u32(static_cast<uint32_t>(c.result)).bytes());
        if (c.result == 1) {
            // Sent right behind the result, so the two may arrive together. The accept handler
            // must still get this command alone, without the bytes of the result.
            send_all(fd, peer_first_cmd);
            ASSERT_TRUE(eventually([&] {
                std::lock_guard guard(g_events->lock);
                return !g_events->accepted.empty();
            }));
            std::lock_guard guard(events_.lock);
            // Looking at the first entry also shows that the refused connection never reached the
            // handler.
            EXPECT_EQ(events_.accepted[0].first, peer_first_cmd);
            EXPECT_EQ(events_.accepted[0].second, PTL_CONNECT_TYPE_TCP_BROKER_PASSIVE);
        } else {
            tcp_read(fd, 0, &closed);
            EXPECT_TRUE(closed);
        }
        // The broker's record goes away after a refusal as well as after a hand-over.
        EXPECT_TRUE(eventually([] { return ptl_passive_tcp_broker_count() == 0; }));
        close(fd);
    }
    close(listener);
}

// ---- UDP broker ----

TEST_F(PtlNatTest, ActiveUdpBrokerTakesThePeersSynNamingTheSequenceNumber)
{
    set_local_ip(kPublicIp);
    const std::string peer = "BROKERTARGET004V";
    uint16_t peer_port = 0;
    const int peer_fd = udp_socket(&peer_port);
    PTL_DEVICE *device = connect_to(kNatedNewUdt, peer);
    answer_peersn(peer);
    const Bytes request = udp_recv(sn_);
    // The 35 bytes of the TCP request and another 20 for our own id.
    ASSERT_EQ(request.size(), 55u);
    const uint32_t seq = le32_at(request, 5);
    // The peer can put only the low 16 bits into its syn, as the receiver's port. They must not be
    // 0, because that is what a syn carries there when it names no port.
    EXPECT_NE(seq & 0xFFFF, 0u);
    EXPECT_EQ(request,
              Layout().head(134).u32(seq).u8(8).u8(8).u8(8).u8(8).u16(udp_port_).id(peer).id(own_).bytes());

    // The peer connects with reliable UDP, asking for the sequence number as
    // our port.
    udp_send(peer_fd, udp_port_,
             Layout().head(6).u32(0).u16(777).u16(static_cast<uint16_t>(seq)).u32(udt_hash_peerid(peer.c_str()))
                 .u32(5000).u32(0).u32(327680).u32(0).bytes());
    const Bytes answer = udp_recv(peer_fd);
    ASSERT_EQ(answer.size(), 33u);
    EXPECT_EQ(le32_at(answer, 5), 1u);
    // Our side takes the low half of the sequence number as its local port, the one the peer asked
    // for, and 777 as the peer's.
    EXPECT_EQ(le16_at(answer, 9), static_cast<uint16_t>(seq));
    EXPECT_EQ(le16_at(answer, 11), 777u);
    on_frame([&] {
        // The waiting device itself took over the peer's connection, and the request is done.
        EXPECT_EQ(device->kind, PTL_DEVICE_KIND_UDT);
        EXPECT_EQ(ptl_active_broker_count(), 0u);
    });
    close(peer_fd);
}

TEST_F(PtlNatTest, PassiveUdpBrokerConnectsOutOncePerRequest)
{
    on_frame([&] { ptl_set_my_sn_addr(kLoopback, sn_port_); });
    const std::string requester = "PUBLICPEER00001V";
    uint16_t peer_port = 0;
    const int peer_fd = udp_socket(&peer_port);
    const Bytes command = Layout().head(135).u32(0x12345678).loopback_ip().u16(peer_port).id(requester).bytes();
    udp_send(sn_, udp_port_, command);
    const Bytes syn = udp_recv(peer_fd);
    ASSERT_EQ(syn.size(), 33u);
    EXPECT_EQ(le32_at(syn, 5), 0u);
    EXPECT_EQ(le16_at(syn, 11), 0x5678u);  // the sequence number as the remote port
    EXPECT_EQ(le32_at(syn, 13), udt_hash_peerid(own_.c_str()));
    udp_send(sn_, udp_port_, command);
    // The clock stands still, so the first syn cannot be resent; a datagram here could only come
    // from the repeated command starting a second connection.
    EXPECT_TRUE(udp_recv(peer_fd, 200).empty());
    on_frame([] {
        EXPECT_EQ(ptl_passive_udp_broker_count(), 1u);
        EXPECT_EQ(ptl_accept_record_count(), 1u);
    });
    close(peer_fd);
}

}  // namespace

// ---- Hand-over between two transfer layers ----
//
// The transfer layer is one per process, so the translated peer runs in a
// second process: this test program started again with LUMO_PTL_PEER_ROLE
// set, running only PtlNatPeerProcess.Run. It registers with the fake SN of
// the first process, serves the broker command the SN forwards, and exits
// with success once the first command of the brokered connection reached its
// accept handler.

namespace {

const std::string kChildPeerid = "CHILDPEERPROCESV";
// Sent by the first process and compared by the accept handler's side in the second. Both run the
// same program, so they share this one definition.
const Bytes kPeerCommand = Layout().u32(62).u32(5).u8(100).u32(7).bytes();

// Moves the virtual clock 10 ms at a time, so reliable-UDP ticks run, until
// cond holds (at most about 15 s of real time and 15 s of virtual time,
// short of the broker request's 18 s of resends).
bool pump_until(const std::function<bool()> &cond)
{
    for (int i = 0; i < 1500; ++i) {
        frame_test::advance_clock(10);
        bool ok = false;
        // The condition runs on the frame thread, so it may read engine state directly. The caller
        // must not hold the events lock, which the conditions used here take themselves.
        on_frame([&] { ok = cond(); });
        if (ok)
            return true;
        // The sleep is real because the second process runs on the real clock and needs time to
        // answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The first process keeps the fixture's virtual clock while the second runs in real time, so waits
// in here have to move the one and let the other pass.
class PtlNatHandOverTest : public PtlNatTest {
protected:
    // Starts the second process; it registers through the fake net server
    // and pings the fake SN, which tells its UDP port.
    void start_peer_process()
    {
        child_ = test_spawn::spawn_self("PtlNatPeerProcess.Run",
                                        {"LUMO_PTL_PEER_ROLE=1",
                                         "LUMO_PTL_NET_SERVER_PORT=" + std::to_string(net_server_port_)});
        ASSERT_GT(child_, 0);
        uint16_t child_port = 0;
        // Reading the registration also takes it out of the net server's queue, so that
        // answer_peersn later finds our own question there. The answer goes to the port this
        // datagram came from, not to ours.
        const Bytes registration = recv_from_peer_process(net_server_, &child_port);
        ASSERT_EQ(registration, Layout().head(1).id(kChildPeerid).u32(0).bytes());
        udp_send(net_server_, child_port,
                 Layout().head(254).u8(1).u16(0).u32(1).id(kSnId).loopback_ip().u16(sn_port_).bytes());
        // The ping is 39 bytes: 5 of head, a 20-byte id, then 4 + 2 + 4 + 4. What counts is its
        // sender port, where the tests send the broker command.
        ASSERT_EQ(recv_from_peer_process(sn_, &child_udp_port_).size(), 39u);
    }

    // The second process's next datagram on fd: waited for as long as that
    // process lives (a process of its own starts slowly on a busy machine),
    // empty once it ended without one, bounded only against a hung process.
    Bytes recv_from_peer_process(int fd, uint16_t *from)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (std::chrono::steady_clock::now() < limit) {
            // Waits in slices of 100 ms, so that the end of the process is noticed soon instead of
            // after the full limit.
            Bytes got = udp_recv(fd, 100, from);
            if (!got.empty())
                return got;
            int status = 0;
            if (waitpid(child_, &status, WNOHANG) == child_) {
                // waitpid has reaped the process, and its number may be used again by the system,
                // so it is forgotten before TearDown could send a signal to it.
                child_ = -1;
                // ASSERT cannot be used in a function that returns a value, so the failure is
                // added by hand.
                ADD_FAILURE() << "the second process ended (status " << status << ") before it sent";
                return {};
            }
        }
        return {};
    }

    // Waits (at most about 30 s) for the second process to end; true when
    // it succeeded.
    bool peer_process_succeeded()
    {
        for (int i = 0; i < 3000; ++i) {
            int status = 0;
            const pid_t done = waitpid(child_, &status, WNOHANG);
            if (done == child_) {
                child_ = -1;
                // The exit status has a meaning only after a normal exit, so that is tested first.
                // A failed check in the second process makes its exit status non-zero and so ends
                // up here as false.
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            // Time has to go on here too: the command just sent over reliable UDP may still need
            // our timers.
            frame_test::advance_clock(10);
            on_frame([] {});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void TearDown() override
    {
        // The test for a positive number matters: kill with -1 would signal every process it is
        // allowed to reach. The process is still there only if the test ended early.
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        PtlNatTest::TearDown();
    }

    // Sends the peer command on the connected device.
    int32_t send_peer_command(PTL_DEVICE *device)
    {
        int32_t rc = -1;
        on_frame([&] {
            char *buffer = nullptr;
            uint32_t size = static_cast<uint32_t>(kPeerCommand.size());
            uint32_t offset = 0;
            // The size goes in as the length of the command and is used afterwards as the length
            // of the whole buffer. The offset says where in the buffer the command has to start.
            rc = ptl_malloc_cmd_buffer(&buffer, &size, &offset, device);
            if (rc != 0)
                return;
            std::memcpy(buffer + offset, kPeerCommand.data(), kPeerCommand.size());
            rc = ptl_send(device, buffer, size);
            if (rc != 0)
                ptl_free_cmd_buffer(buffer);
        });
        return rc;
    }

    // Positive only while the second process has not been reaped; the helpers set it back to -1
    // once waitpid has returned it.
    pid_t child_ = -1;
    uint16_t child_udp_port_ = 0;
};

TEST_F(PtlNatHandOverTest, TcpBrokerBetweenTwoTransferLayers)
{
    start_peer_process();
    set_local_ip(kPublicIp);
    PTL_DEVICE *device = connect_to(kNatedOldUdt, kChildPeerid);
    answer_peersn(kChildPeerid);
    const Bytes request = udp_recv(sn_);
    // The size check comes before the fields are used: the sequence number is at 5 and the port at
    // 13, after 5 bytes of head, 4 of number and 4 of address.
    ASSERT_EQ(request.size(), 35u);
    // The SN passes the request on with the address it saw (loopback here).
    udp_send(sn_, child_udp_port_,
             Layout().head(131).u32(le32_at(request, 5)).loopback_ip().u16(le16_at(request, 13)).bytes());
    // Waits by moving the clock, since a standing clock would keep timers on our side from
    // running.
    ASSERT_TRUE(pump_until([&] { return g_events->connect_count() == 1; }));
    {
        std::lock_guard guard(events_.lock);
        EXPECT_EQ(events_.connects[0], std::make_pair(device, 0));
    }
    EXPECT_EQ(device->kind, PTL_DEVICE_KIND_TCP);
    ASSERT_EQ(send_peer_command(device), 0);
    // The second process succeeds only if its accept handler got exactly this command, so this
    // checks the whole way across.
    EXPECT_TRUE(peer_process_succeeded());
}

TEST_F(PtlNatHandOverTest, UdpBrokerBetweenTwoTransferLayers)
{
    start_peer_process();
    set_local_ip(kPublicIp);
    PTL_DEVICE *device = connect_to(kNatedNewUdt, kChildPeerid);
    answer_peersn(kChildPeerid);
    const Bytes request = udp_recv(sn_);
    ASSERT_EQ(request.size(), 55u);
    // Carries our id as well, which the UDP form of the command needs and the TCP form does not
    // have.
    udp_send(sn_, child_udp_port_,
             Layout().head(135).u32(le32_at(request, 5)).loopback_ip().u16(le16_at(request, 13)).id(own_).bytes());
    ASSERT_TRUE(pump_until([&] { return g_events->connect_count() == 1; }));
    {
        std::lock_guard guard(events_.lock);
        EXPECT_EQ(events_.connects[0], std::make_pair(device, 0));
    }
    EXPECT_EQ(device->kind, PTL_DEVICE_KIND_UDT);
    ASSERT_EQ(send_peer_command(device), 0);
    EXPECT_TRUE(peer_process_succeeded());
}

// The translated peer of the two tests above; skipped in a normal run.
TEST(PtlNatPeerProcess, Run)
{
    const char *role = std::getenv("LUMO_PTL_PEER_ROLE");
    const char *net_port = std::getenv("LUMO_PTL_NET_SERVER_PORT");
    // Both variables must be there. Without them there is no fake server to register with.
    if (role == nullptr || net_port == nullptr)
        GTEST_SKIP() << "runs only as the second process of a hand-over test";
    Events events;
    g_events = &events;
    settings_initialize();
    settings_set_int_item("ptl_setting.tcp_port", 0);
    settings_set_int_item("ptl_setting.udp_port", 0);
    settings_set_str_item("p2p_setting.net_server_addr", "127.0.0.1");
    settings_set_int_item("p2p_setting.net_server_port", std::atoi(net_port));
    // The id is set before the transfer layer starts, because the registration names it and the
    // first process compares it.
    ASSERT_EQ(set_peerid(kChildPeerid.c_str(), 16), 0);
    // No virtual clock is installed here, so this frame runs on real time.
    ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
    int32_t rc = -1;
    on_frame([&] {
        // A private address, since this process plays the peer behind address translation.
        mw_set_local_ip(kPrivateIp);
        rc = init_socket_proxy_module();
        if (rc == 0)
            rc = init_ptl_modular();
        ptl_regiest_p2p_accept_func(accept_handler);
        if (rc == 0)
            rc = ptl_start_intranet_manager();
    });
    ASSERT_EQ(rc, 0);
    bool got = false;
    // Gives the command about 20 seconds to arrive. The lock is taken after the sleep and released
    // at the end of each round, so the accept handler can get in between.
    for (int i = 0; i < 2000 && !got; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard guard(events.lock);
        got = !events.accepted.empty();
    }
    EXPECT_TRUE(got);
    if (got) {
        std::lock_guard guard(events.lock);
        EXPECT_EQ(events.accepted[0].first, kPeerCommand);
        const int32_t type = events.accepted[0].second;
        // One process serves both tests and is not told which one runs, so either passive broker
        // type will do.
        EXPECT_TRUE(type == PTL_CONNECT_TYPE_TCP_BROKER_PASSIVE || type == PTL_CONNECT_TYPE_UDP_BROKER_PASSIVE)
            << type;
    }
    on_frame([] { uninit_ptl_modular(); });
    // A real pause between the two shutdown steps, at the point where the fixture drains the
    // frame, gives closed connections time to hand back their operations before the proxy goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    on_frame([] { uninit_socket_proxy_module(); });
    stop_asyn_frame();
    settings_uninitialize();
    g_events = nullptr;
}

}  // namespace

}  // namespace ptl_nat_tests
