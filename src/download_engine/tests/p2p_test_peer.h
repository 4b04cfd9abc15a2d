// Shared by the peer-pipe tests: commands laid out by hand, a scripted peer
// on plain loopback sockets, the pipe's owner (a table that keeps what the
// pipe puts and can refuse data buffers), a task finder for one gcid, and a
// fixture that runs the peer module over the real transfer layer on
// 127.0.0.1, on the wall clock or on the frame's virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/connect_manager/pipe_interface.h"
#include "download_engine/p2p_data_pipe/p2p_cmd.h"
#include "download_engine/p2p_data_pipe/p2p_data_pipe.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "download_engine/tests/byte_layout.h"

namespace p2p_test {

using frame_test::on_frame;
using Bytes = std::vector<uint8_t>;

// Commands travel as plain byte vectors: the tests build them with the layout helpers, push them
// through blocking loopback sockets with send_all and take the pipe's own commands off with
// read_cmd. On the other side the pipe calls a function table whose entries get no test context,
// so they find their records through g_owner and g_passive. SetUp points both at the fixture's
// members before the frame starts, and TearDown clears them after it has stopped. The fixture
// touches pipes and resources only inside on_frame, while mutexes guard the records that the test
// shares with the callbacks.
constexpr uint32_t U = 8192;  // the data unit
inline const std::string kPeer = "REMOTEPEER00001V";
inline const uint8_t kGcid[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// The byte the peers serve at a file position.
inline uint8_t byte_at(uint64_t pos) { return static_cast<uint8_t>((pos * 131 + (pos >> 13)) & 0xFF); }

using byte_layout::Layout;
using frame_test::eventually;

// Reads n bytes, lowest first: 00 20 00 00 gives 0x2000, or 8192. There is no bounds check, so the
// caller makes sure that at + n lies within b and that n is at most 8.
inline uint64_t le(const Bytes &b, size_t at, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    return v;
}

// ---- The scripted peer's side of a plain socket ----

struct Cmd {
    uint32_t version = 0;
    uint8_t type = 0;
    Bytes whole;  // head included
    // Check this before the other fields: version and type may already be filled in when the
    // length is bad or the rest of the command did not arrive.
    bool ok = false;
};

// The time-out restarts with each poll, so a peer that trickles bytes can hold the call longer
// than timeout_ms. A hang-up before n bytes counts as failure; n == 0 succeeds without touching
// the socket.
inline bool read_exact(int fd, uint8_t *out, size_t n, int timeout_ms = 5000)
{
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        const ssize_t r = recv(fd, out + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Splits one command off a byte stream.
inline Cmd parse_cmd(const Bytes &whole)
{
    Cmd c;
    c.whole = whole;
    if (whole.size() < 9)
        return c;
    c.version = static_cast<uint32_t>(le(whole, 0, 4));
    c.type = whole[8];
    // The length field counts from the type byte on, leaving out the 8 bytes of version and
    // length. A command with an empty body is 9 bytes long and carries length 1.
    c.ok = le(whole, 4, 4) + 8 == whole.size();
    return c;
}

// Takes the fixed 9 bytes first and then just what the length announces, so a command that follows
// closely stays in the socket for the next call.
inline Cmd read_cmd(int fd, int timeout_ms = 5000)
{
    Cmd c;
    c.whole.resize(9);
    if (!read_exact(fd, c.whole.data(), 9, timeout_ms))
        return c;
    c.version = static_cast<uint32_t>(le(c.whole, 0, 4));
    const uint32_t length = static_cast<uint32_t>(le(c.whole, 4, 4));
    c.type = c.whole[8];
    // The type byte is already read, so length must be at least 1; with 0, the length - 1 below
    // would wrap to a huge count. The upper bound keeps a garbled length from causing a large
    // allocation.
    if (length < 1 || length > 70000)
        return c;
    c.whole.resize(8 + length);
    c.ok = read_exact(fd, c.whole.data() + 9, length - 1, timeout_ms);
    return c;
}

inline void send_all(int fd, const Bytes &b)
{
    size_t sent = 0;
    while (sent < b.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the test process. The error is not reported; a test notices it by
        // the answer that never comes.
        const ssize_t n = send(fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

inline Bytes handshake_resp(uint32_t version, uint8_t result, const std::string &peer = kPeer)
{
    Layout body;
    body.u8(result);
    // A refusal is the result byte alone. The version steps below add up: version 62 passes them
    // all and gets 17 + 16 + 4 + 4 + 5 = 46 bytes after the common part.
    if (result == 0) {
        // The 16 equals kPeer's length and is not computed from peer, so another id passed here
        // should have 16 characters as well.
        body.u32(16).text(peer).u32(1);
        if (version >= 52)
            body.u64(0).u64(0).u8(1);
        if (version >= 55)
            body.zeros(16);
        if (version >= 58)
            body.u32(105);
        if (version >= 59)
            body.u32(4);
        if (version >= 60)
            body.u8(0).u32(0);
    }
    return Layout::cmd(version, P2P_CMD_HANDSHAKE_RESP, body.bytes());
}

// An interested answer holding [first, first + count) units of the file.
inline Bytes interested_resp(uint32_t version, uint64_t first, uint64_t count)
{
    Layout body;
    // Units become byte positions here, in 64 bits: first 0 and count 4 are sent as 0 and 32768.
    body.u8(0).u32(1).u8(0x88).u64(first * U).u64(count * U);
    return Layout::cmd(version, P2P_CMD_INTERESTED_RESP, body.bytes());
}

// A data answer for [pos, pos + len) as a peer of that version writes it.
inline Bytes data_answer(uint32_t version, uint64_t pos, uint32_t len, uint8_t fill_xor = 0)
{
    Bytes data(len);
    // The pattern depends on the file position, so misplaced data shows up. Since 8192 is a
    // multiple of 256, pos * 131 alone would repeat in every unit; the pos >> 13 term shifts it,
    // giving 0 at position 0 and 1 at 8192. A nonzero fill_xor makes every byte differ from
    // byte_at.
    for (uint32_t i = 0; i < len; ++i)
        data[i] = byte_at(pos + i) ^ fill_xor;
    Layout body;
    body.u8(0);
    // Below version 54 the answer does not say which range it carries, so a script must send such
    // answers in the order of the requests.
    if (version >= 54)
        body.u64(pos).u32(len);
    body.raw(data);
    if (version >= 58)
        body.zeros(25);
    return Layout::cmd(version, P2P_CMD_REQUEST_RESP, body.bytes());
}

// The peer's side up to downloading, as a version-62 peer: answers the
// handshake and the interested command with [0, units) and unchokes.
inline void serve_to_unchoke(int fd, uint64_t units)
{
    // The reads only keep step with the pipe: neither the type nor ok is checked, so a script that
    // cares about the commands reads them itself.
    read_cmd(fd);
    send_all(fd, handshake_resp(62, 0));
    read_cmd(fd);
    send_all(fd, interested_resp(62, 0, units));
    send_all(fd, Layout::cmd(62, P2P_CMD_UNCHOKE, {}));
}

// A listener on 127.0.0.1 whose connections a script serves on a thread.
class FakePeer {
public:
    FakePeer()
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        listen(listen_fd_, 16);
        // The address was bound with port 0, so the system chose the port and getsockname is
        // needed to learn it. Listening begins in the constructor, so a pipe can connect before
        // anyone calls accept_one.
        socklen_t len = sizeof(addr);
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~FakePeer()
    {
        // The thread still uses listen_fd_ through accept_one, so it has to end before the
        // descriptor is closed.
        if (thread_.joinable())
            thread_.join();
        close(listen_fd_);
    }
    // The thread holds this and the object owns a descriptor, so a copy would close the same
    // listener twice.
    FakePeer(const FakePeer &) = delete;
    FakePeer &operator=(const FakePeer &) = delete;
    uint16_t port() const { return port_; }
    // Runs script on each of `connections` accepted connections.
    void run(std::function<void(int fd)> script, int connections = 1)
    {
        // Connections are served one after another, and the loop closes each fd, so the script
        // must not. A second run needs a join first, because assigning over a joinable std::thread
        // terminates the process.
        thread_ = std::thread([this, script, connections] {
            for (int i = 0; i < connections; ++i) {
                const int fd = accept_one();
                if (fd < 0)
                    return;
                script(fd);
                close(fd);
            }
        });
    }
    // One connection on the caller's thread, or -1 within 10 s.
    int accept_one()
    {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return -1;
        // The caller owns the returned descriptor and closes it.
        return accept(listen_fd_, nullptr, nullptr);
    }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// ---- What the pipe's owner sees ----

struct Owner {
    std::mutex lock;
    uint64_t file_size = 0;
    std::map<uint32_t, Bytes> units;  // unit index -> data put
    int finish_notices = 0;
    // Goes up when a buffer is handed out and down when it is freed or put; a refused request
    // leaves it alone. TearDown expects 0, which catches a buffer the pipe kept.
    int buffers_out = 0;
    // Answers of the next data-buffer requests (0 once used up), and the
    // frame's clock at each request.
    std::deque<int32_t> buffer_answers;
    std::vector<uint32_t> buffer_asked_at;
};
inline Owner *g_owner = nullptr;

// Read without the lock, so a test sets file_size before it opens a pipe.
inline uint64_t owner_file_size(DATA_PIPE *) { return g_owner->file_size; }

inline int32_t owner_get_buffer(DATA_PIPE *, char **buffer, uint32_t *length)
{
    std::lock_guard guard(g_owner->lock);
    // Refused requests are recorded too, which lets a test measure the time between retries.
    g_owner->buffer_asked_at.push_back(asyn_frame_now_ms());
    if (!g_owner->buffer_answers.empty()) {
        // Each request uses up one answer. With {1025, 6146, 0} the first two requests are
        // refused, the third is served, and later ones are served because the queue is empty.
        const int32_t answer = g_owner->buffer_answers.front();
        g_owner->buffer_answers.pop_front();
        if (answer != 0)
            return answer;
    }
    *buffer = new char[*length];
    ++g_owner->buffers_out;
    return 0;
}

inline int32_t owner_free_buffer(DATA_PIPE *, char **buffer, uint32_t)
{
    delete[] *buffer;
    *buffer = nullptr;
    std::lock_guard guard(g_owner->lock);
    --g_owner->buffers_out;
    return 0;
}

inline int32_t owner_put_data(DATA_PIPE *, const RANGE *range, char **buffer, uint32_t data_length, uint32_t,
                              RESOURCE *)
{
    {
        std::lock_guard guard(g_owner->lock);
        // Copied before the buffer is released below. Data is keyed by the range's first unit
        // alone, so a second put for the same index replaces the first.
        g_owner->units[range->index] = Bytes(*buffer, *buffer + data_length);
        --g_owner->buffers_out;
    }
    delete[] *buffer;
    *buffer = nullptr;
    return 0;
}

inline int32_t owner_finish(DATA_PIPE *)
{
    std::lock_guard guard(g_owner->lock);
    ++g_owner->finish_notices;
    return 0;
}

// The task finder of the tests: one task, for kGcid.
struct Passive {
    std::mutex lock;
    std::vector<DATA_PIPE *> pipes;
    bool refuse = false;
};
inline Passive *g_passive = nullptr;
// A marker that only has to be non-null; it points to no object and must not be dereferenced.
inline CONNECT_MANAGER *const kManager = reinterpret_cast<CONNECT_MANAGER *>(0x1000);

inline int32_t finder_exists(const uint8_t *gcid) { return std::memcmp(gcid, kGcid, 20) == 0 ? 1 : 0; }
inline CONNECT_MANAGER *finder_manager(const uint8_t *gcid, int32_t *file_index)
{
    *file_index = -1;
    return finder_exists(gcid) ? kManager : nullptr;
}
inline int32_t finder_paused(CONNECT_MANAGER *) { return 0; }
inline int32_t finder_add(CONNECT_MANAGER *, int32_t, RESOURCE *, DATA_PIPE *pipe)
{
    std::lock_guard guard(g_passive->lock);
    // A refused pipe is not recorded, so TearDown will not close it. An accepted one is closed
    // there together with its resource.
    if (g_passive->refuse)
        return 1;
    g_passive->pipes.push_back(pipe);
    return 0;
}
inline const P2P_TASK_FINDER kFinder = {finder_exists, finder_manager, finder_paused, finder_add};

// ---- Fixture: the peer module over the real transfer layer ----

class PeerPipeFixture : public ::testing::Test {
protected:
    // virtual_clock: the frame runs on frame_test's clock, which only the
    // test moves; the sockets stay real.
    explicit PeerPipeFixture(bool virtual_clock) : virtual_clock_(virtual_clock) {}

    void SetUp() override
    {
        settings_initialize();
        settings_set_int_item("ptl_setting.tcp_port", 0);
        settings_set_int_item("ptl_setting.udp_port", 0);
        settings_set_str_item("p2p_setting.net_server_addr", "127.0.0.1");
        settings_set_int_item("p2p_setting.net_server_port", 9);
        g_owner = &owner_;
        g_passive = &passive_;
        table_ = PIPE_FUNCTION_TABLE{};
        table_.get_file_size = owner_file_size;
        table_.get_data_buffer = owner_get_buffer;
        table_.free_data_buffer = owner_free_buffer;
        table_.put_data = owner_put_data;
        table_.notify_dispatch_data_finish = owner_finish;
        pi_init_pipe_interface(&interface_, PIPE_INTERFACE_CONNECT_MANAGER, -1, 0, &table_);
        if (virtual_clock_) {
            // The clock is in place before the frame starts, so no timer is set on the wall clock.
            // Times in buffer_asked_at count from this value, so tests compare differences.
            frame_test::set_clock(1000000);
            set_asyn_frame_clock(frame_test::virtual_clock);
        }
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        int32_t rc = -1;
        ASSERT_TRUE(on_frame([&] {
            // Each module starts only if the one before it succeeded, and rc keeps the first
            // error. Its initial -1 makes the check below fail if this block never ran.
            rc = init_range_module();
            if (rc == 0)
                rc = init_socket_proxy_module();
            if (rc == 0)
                rc = init_ptl_modular();
            if (rc == 0)
                rc = init_p2p_module();
            p2p_set_task_finder(&kFinder);
            tcp_port_ = ptl_get_local_tcp_port();
            udp_port_ = ptl_get_local_udp_port();
        }));
        ASSERT_EQ(rc, 0);
    }

    void TearDown() override
    {
        on_frame([this] {
            // Pipes go before resources because a pipe keeps a pointer to its resource.
            for (DATA_PIPE *pipe : pipes_)
                p2p_pipe_close(pipe);
            for (RESOURCE *res : resources_)
                p2p_resource_destroy(res);
            std::lock_guard guard(passive_.lock);
            for (DATA_PIPE *pipe : passive_.pipes) {
                // Fetched before the close, after which the pipe may no longer be read.
                RESOURCE *res = pipe->resource;
                p2p_pipe_close(pipe);
                p2p_resource_destroy(res);
            }
        });
        // A close may finish later than the call, so the modules stay up until the last pipe is
        // gone.
        EXPECT_TRUE(eventually([] { return p2p_pipe_live_count() == 0; }));
        on_frame([] {
            p2p_set_task_finder(nullptr);
            uninit_p2p_module();
            uninit_ptl_modular();
        });
        // Gives the frame a few real-time turns to finish closing sockets before the socket proxy
        // goes down. The sleep does not move a virtual clock.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            on_frame([] {});
        }
        on_frame([] {
            uninit_socket_proxy_module();
            uninit_range_module();
        });
        stop_asyn_frame();
        if (virtual_clock_)
            set_asyn_frame_clock(nullptr);
        settings_uninitialize();
        // Read without the lock, since the frame has stopped and no callback can run.
        EXPECT_EQ(0, owner_.buffers_out);
        g_owner = nullptr;
        g_passive = nullptr;
    }

    // An outgoing pipe to a peer on 127.0.0.1, assigned [first, first + count).
    DATA_PIPE *open_pipe(uint16_t port, uint32_t first, uint32_t count, const std::string &peer = kPeer,
                         uint8_t capability = 0, uint16_t udp_port = 0)
    {
        DATA_PIPE *pipe = nullptr;
        // A failing ASSERT leaves only this lambda, so open_pipe still returns: null if creation
        // failed, or the created pipe if opening did.
        on_frame([&] {
            RESOURCE *res = nullptr;
            ASSERT_EQ(0, p2p_resource_create(&res, peer.c_str(), kGcid, owner_.file_size, capability,
                                             htonl(INADDR_LOOPBACK), port, udp_port, 10, 1));
            // Recorded at once, so TearDown frees the resource even if the pipe cannot be created.
            resources_.push_back(res);
            ASSERT_EQ(0, p2p_pipe_create(nullptr, res, &pipe));
            pipes_.push_back(pipe);
            dp_set_pipe_interface(pipe, &interface_);
            const RANGE r{first, count};
            // The range is counted in units, not bytes, and is assigned before the pipe opens.
            range_list_add_range(&pipe->uncomplete_ranges, &r, nullptr, nullptr);
            ASSERT_EQ(0, p2p_pipe_open(pipe));
        });
        return pipe;
    }

    // Closes a pipe the test opened; TearDown no longer sees it.
    void close_pipe(DATA_PIPE *pipe)
    {
        on_frame([&] {
            p2p_pipe_close(pipe);
            // Keeps TearDown from closing the pipe a second time. Its resource stays in resources_
            // and is destroyed there.
            pipes_.erase(std::remove(pipes_.begin(), pipes_.end(), pipe), pipes_.end());
        });
    }

    uint32_t state_of(DATA_PIPE *pipe)
    {
        uint32_t s = 0;
        on_frame([&] { s = pipe->state; });
        return s;
    }
    int32_t err_of(DATA_PIPE *pipe)
    {
        int32_t e = 0;
        // The error code lives on the resource but is reached through the pipe, so call this
        // before close_pipe.
        on_frame([&] { e = pipe->resource->err_code; });
        return e;
    }

    bool virtual_clock_;
    Owner owner_;
    Passive passive_;
    PIPE_FUNCTION_TABLE table_{};
    PIPE_INTERFACE interface_{};
    std::vector<DATA_PIPE *> pipes_;
    std::vector<RESOURCE *> resources_;
    uint16_t tcp_port_ = 0;
    uint16_t udp_port_ = 0;
};

}  // namespace p2p_test
