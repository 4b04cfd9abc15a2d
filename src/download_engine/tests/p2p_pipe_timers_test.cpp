// Peer-pipe timers on the frame's virtual clock, with real loopback sockets
// carrying the bytes: the keepalive every 120 s after the handshake answer
// (stopped by a failure and by closing), the 1000 ms retry of a data buffer
// the data manager refuses, and the 44 s of syn resends of a reliable-UDP
// retry whose peer never answers.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/tests/frame_test_support.h"
#include "download_engine/p2p_transfer_layer/ptl_tcp_device.h"
#include "download_engine/tests/p2p_test_peer.h"
#include "download_engine/tests/test_sockets.h"

namespace p2p_pipe_timers_tests {

namespace {

using namespace p2p_test;

// Moves the virtual clock and lets the frame handle the timers now due.
void advance(uint32_t ms)
{
    frame_test::advance_clock(ms);
    frame_test::sync_frame();
}

// True when nothing (not even a hang-up) arrives within wait_ms.
bool quiet(int fd, int wait_ms = 200)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, wait_ms) == 0;
}

class P2pPipeTimersTest : public PeerPipeFixture {
protected:
    P2pPipeTimersTest() : PeerPipeFixture(true) {}

    // Opens a pipe to a scripted peer answering as version 62 and holding
    // `units` units; the pipe ends choked, its keepalive started now.
    DATA_PIPE *connect_choked(FakePeer &peer, int *fd, uint32_t units)
    {
        DATA_PIPE *pipe = open_pipe(peer.port(), 0, units);
        *fd = peer.accept_one();
        EXPECT_GE(*fd, 0);
        if (*fd < 0)
            return pipe;
        EXPECT_EQ(P2P_CMD_HANDSHAKE, read_cmd(*fd).type);
        send_all(*fd, handshake_resp(62, 0));
        EXPECT_EQ(P2P_CMD_INTERESTED, read_cmd(*fd).type);
        send_all(*fd, interested_resp(62, 0, units));
        return pipe;
    }

    // The peer asks the pipe something it must answer (an interested
    // command): the pipe's receive, which gives up after 20 s, starts again
    // at the current clock. Returns the keepalives read on the way.
    int ping(int fd)
    {
        send_all(fd, Layout::cmd(62, P2P_CMD_INTERESTED, {}));
        int keepalives = 0;
        for (;;) {
            const Cmd c = read_cmd(fd);
            EXPECT_TRUE(c.ok);
            if (!c.ok || c.type == P2P_CMD_INTERESTED_RESP)
                break;
            if (c.type == P2P_CMD_KEEPALIVE)
                ++keepalives;
        }
        frame_test::sync_frame();
        return keepalives;
    }
};

// ---- Keepalive ----

TEST_F(P2pPipeTimersTest, KeepaliveEvery120sUntilThePipeFails)
{
    owner_.file_size = 4ull * U;
    FakePeer peer;
    int fd = -1;
    DATA_PIPE *pipe = connect_choked(peer, &fd, 4);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ping(fd));
    // Three periods, each walked in steps short of the receive time-out.
    std::vector<uint32_t> sent_at;
    uint32_t elapsed = 0;
    for (int period = 0; period < 3; ++period) {
        for (uint32_t step : {15000u, 15000u, 15000u, 15000u, 15000u, 15000u, 15000u, 14999u, 1u}) {
            advance(step);
            elapsed += step;
            for (int n = ping(fd); n > 0; --n)
                sent_at.push_back(elapsed);
        }
    }
    EXPECT_EQ((std::vector<uint32_t>{120000, 240000, 360000}), sent_at);
    EXPECT_EQ(PIPE_CHOKED, state_of(pipe));

    // A failed pipe keeps its connection until its owner closes it, but
    // sends no keepalive any more.
    send_all(fd, Layout::cmd(62, 112, {}));
    ASSERT_TRUE(eventually([&] { return pipe->state == PIPE_FAILURE; }));
    EXPECT_EQ(P2P_ERR_PEER_CMD_112, err_of(pipe));
    for (int i = 0; i < 3; ++i)
        advance(120000);
    EXPECT_TRUE(quiet(fd));
    close(fd);
}

TEST_F(P2pPipeTimersTest, ClosingCancelsTheKeepalive)
{
    owner_.file_size = 4ull * U;
    FakePeer peer;
    int fd = -1;
    DATA_PIPE *pipe = connect_choked(peer, &fd, 4);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ping(fd));
    close_pipe(pipe);
    ASSERT_TRUE(eventually([] { return p2p_pipe_live_count() == 0; }));
    // The timer of the freed pipe must not fire: nothing runs on it (the
    // sanitizer would see a use after free) and nothing reaches the peer
    // before the hang-up.
    for (int i = 0; i < 3; ++i)
        advance(120000);
    uint8_t b = 0;
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000));
    EXPECT_EQ(0, recv(fd, &b, 1, 0));
    close(fd);
}

// ---- Waiting for a data buffer ----

struct BufferCase {
    const char *name;
    std::vector<int32_t> answers;  // of the data manager, for unit 0's buffer
    int32_t fails_with;            // 0: both units complete
};

TEST_F(P2pPipeTimersTest, RefusedDataBufferIsRetriedEverySecond)
{
    const BufferCase cases[] = {
        {"served_on_second_retry", {1025, 6146, 0}, 0},
        {"out_of_memory_then_other_error", {1025, 6147}, 6147},
        {"buffer_limit_then_other_error", {6146, 6146, 7}, 7},
        {"other_error_at_once", {6147}, 6147},
    };
    for (const BufferCase &c : cases) {
        SCOPED_TRACE(c.name);
        owner_.file_size = 2ull * U;
        {
            std::lock_guard guard(owner_.lock);
            owner_.units.clear();
            owner_.buffer_asked_at.clear();
            owner_.buffer_answers.assign(c.answers.begin(), c.answers.end());
        }
        auto asked = [&] {
            std::lock_guard guard(owner_.lock);
            return owner_.buffer_asked_at;
        };
        auto waiting_flag = [&](DATA_PIPE *pipe) {
            uint32_t flag = 0;
            on_frame([&] { flag = pipe_is_err_get_buffer(pipe); });
            return flag;
        };
        FakePeer peer;
        int fd = -1;
        DATA_PIPE *pipe = connect_choked(peer, &fd, 2);
        ASSERT_GE(fd, 0);
        send_all(fd, Layout::cmd(62, P2P_CMD_UNCHOKE, {}));
        for (uint32_t unit = 0; unit < 2; ++unit) {
            const Cmd r = read_cmd(fd);
            ASSERT_EQ(P2P_CMD_REQUEST, r.type);
            ASSERT_EQ(unit * U, le(r.whole, 10, 8));
        }
        send_all(fd, data_answer(62, 0, U));
        send_all(fd, data_answer(62, U, U));
        ASSERT_TRUE(eventually([&] { return !asked().empty(); }));
        const uint32_t first = asked()[0];
        // Each refusal with 1025 or 6146 waits one second; the first one does
        // not mark the pipe yet, every refused retry does.
        for (size_t i = 0; i + 1 < c.answers.size(); ++i) {
            ASSERT_TRUE(c.answers[i] == 1025 || c.answers[i] == 6146);
            EXPECT_EQ(i == 0 ? 0u : 1u, waiting_flag(pipe)) << i;
            advance(999);
            EXPECT_EQ(i + 1, asked().size());
            advance(1);
            // A retry that is served goes on at once to the next unit.
            if (c.answers[i + 1] == 0)
                ASSERT_LE(i + 2, asked().size());
            else
                ASSERT_EQ(i + 2, asked().size());
            EXPECT_EQ(first + 1000 * (i + 1), asked()[i + 1]);
        }
        if (c.fails_with != 0) {
            ASSERT_TRUE(eventually([&] { return pipe->state == PIPE_FAILURE; }));
            EXPECT_EQ(c.fails_with, err_of(pipe));
            advance(5000);
            EXPECT_EQ(c.answers.size(), asked().size());  // no retry after a failure
        } else {
            ASSERT_TRUE(eventually([&] {
                std::lock_guard guard(owner_.lock);
                return owner_.units.size() == 2;
            }));
            EXPECT_EQ(0u, waiting_flag(pipe));
            EXPECT_EQ(PIPE_DOWNLOADING, state_of(pipe));
            EXPECT_EQ(c.answers.size() + 1, asked().size());  // one more, for unit 1
            std::lock_guard guard(owner_.lock);
            for (uint32_t unit = 0; unit < 2; ++unit) {
                ASSERT_EQ(U, owner_.units[unit].size());
                for (uint32_t i = 0; i < U; i += 331)
                    ASSERT_EQ(byte_at(static_cast<uint64_t>(unit) * U + i), owner_.units[unit][i]) << unit;
            }
        }
        close_pipe(pipe);
        close(fd);
        peer.join();
    }
}

// Closing a pipe that waits for a buffer cancels the retry.
TEST_F(P2pPipeTimersTest, ClosingCancelsTheBufferRetry)
{
    owner_.file_size = 2ull * U;
    owner_.buffer_answers.assign({1025});
    FakePeer peer;
    int fd = -1;
    DATA_PIPE *pipe = connect_choked(peer, &fd, 2);
    ASSERT_GE(fd, 0);
    send_all(fd, Layout::cmd(62, P2P_CMD_UNCHOKE, {}));
    read_cmd(fd);
    read_cmd(fd);
    send_all(fd, data_answer(62, 0, U));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(owner_.lock);
        return owner_.buffer_asked_at.size() == 1;
    }));
    close_pipe(pipe);
    ASSERT_TRUE(eventually([] { return p2p_pipe_live_count() == 0; }));
    advance(1000);
    advance(1000);
    std::lock_guard guard(owner_.lock);
    EXPECT_EQ(1u, owner_.buffer_asked_at.size());
    close(fd);
}

// ---- Reliable-UDP retry whose peer is silent ----

// The TCP port refuses and the UDP port never answers: the retry resends
// its syn every 4 s, gives up at the eleventh expiry and the pipe fails with
// the transfer layer's code; the refused TCP device is gone at once.
TEST_F(P2pPipeTimersTest, RetryOverReliableUdpToASilentPeerFails)
{
    owner_.file_size = 4ull * U;
    uint16_t tcp_port = 0;
    uint16_t udp_port = 0;
    const int refusing = test_sockets::bound_socket(SOCK_STREAM, &tcp_port);
    const int silent = test_sockets::udp_socket(&udp_port);
    DATA_PIPE *pipe = open_pipe(tcp_port, 0, 4, kPeer, 0, udp_port);
    auto syns = [&](int wait_ms) {
        int n = 0;
        uint8_t buffer[256];
        for (;;) {
            pollfd p{silent, POLLIN, 0};
            if (poll(&p, 1, wait_ms) <= 0)
                return n;
            const ssize_t len = recv(silent, buffer, sizeof(buffer), 0);
            // Version 59, type 6, flag 0 (the connecting side).
            if (len == 33 && buffer[0] == 59 && buffer[4] == 6 && buffer[5] == 0)
                ++n;
            wait_ms = 50;
        }
    };
    ASSERT_EQ(1, syns(5000));
    on_frame([&] {
        PTL_DEVICE *device = p2p_pipe_get_device(pipe);
        ASSERT_NE(nullptr, device);
        EXPECT_EQ(PTL_DEVICE_KIND_UDT, device->kind);
        EXPECT_EQ(PTL_CONNECT_TYPE_UDT_DIRECT, device->connect_type);
        EXPECT_EQ(PIPE_CONNECTING, pipe->state);
        EXPECT_EQ(0u, tcp_device_live_count());
    });
    int resent = 0;
    for (int i = 0; i < 10; ++i) {
        advance(4000);
        resent += syns(2000);
    }
    EXPECT_EQ(10, resent);
    EXPECT_EQ(PIPE_CONNECTING, state_of(pipe));
    advance(4000);
    ASSERT_TRUE(eventually([&] { return pipe->state == PIPE_FAILURE; }));
    EXPECT_EQ(PTL_ERR_CONNECT_FAILED, err_of(pipe));
    // Tried once: no further attempt, over either transport.
    advance(60000);
    EXPECT_EQ(0, syns(100));
    EXPECT_EQ(PIPE_FAILURE, state_of(pipe));
    close_pipe(pipe);
    EXPECT_TRUE(eventually([] { return p2p_pipe_live_count() == 0 && tcp_device_live_count() == 0; }));
    close(refusing);
    close(silent);
}

}  // namespace

}  // namespace p2p_pipe_timers_tests
