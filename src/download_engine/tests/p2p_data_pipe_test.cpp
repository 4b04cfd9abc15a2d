// Peer pipes on a running frame over the real transfer layer on 127.0.0.1,
// against a scripted peer on a plain socket: the handshake and its checks,
// interested/unchoke by peer version, the 12 outstanding requests, data
// answers of old and new versions (positions, tails), a cancel by the
// dispatcher, incoming handshakes, and the HTTP-encapsulation loss count.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/tests/test_sockets.h"
#include "download_engine/connect_manager/pipe_interface.h"
#include "download_engine/p2p_data_pipe/p2p_cmd.h"
#include "download_engine/p2p_data_pipe/p2p_data_pipe.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/socket_proxy/socket_proxy.h"

namespace {

using frame_test::on_frame;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t U = 8192;
const std::string kPeer = "REMOTEPEER00001V";
const uint8_t kGcid[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

uint8_t byte_at(uint64_t pos) { return static_cast<uint8_t>((pos * 131 + (pos >> 13)) & 0xFF); }

class Layout {
public:
    Layout &u8(uint8_t v)
    {
        b_.push_back(v);
        return *this;
    }
    Layout &u32(uint32_t v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF).u8((v >> 16) & 0xFF).u8(v >> 24); }
    Layout &u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Layout &text(const std::string &s)
    {
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    Layout &raw(const Bytes &b)
    {
        b_.insert(b_.end(), b.begin(), b.end());
        return *this;
    }
    Layout &zeros(size_t n)
    {
        b_.insert(b_.end(), n, 0);
        return *this;
    }
    // A command: version, length from the type byte, type, body.
    static Bytes cmd(uint32_t version, uint8_t type, const Bytes &body)
    {
        return Layout().u32(version).u32(static_cast<uint32_t>(body.size() + 1)).u8(type).raw(body).bytes();
    }
    Bytes bytes() const { return b_; }

private:
    Bytes b_;
};

uint64_t le(const Bytes &b, size_t at, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    return v;
}

// ---- The scripted peer on a plain socket ----

struct Cmd {
    uint32_t version = 0;
    uint8_t type = 0;
    Bytes whole;  // head included
    bool ok = false;
};

bool read_exact(int fd, uint8_t *out, size_t n, int timeout_ms = 5000)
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

Cmd read_cmd(int fd, int timeout_ms = 5000)
{
    Cmd c;
    c.whole.resize(9);
    if (!read_exact(fd, c.whole.data(), 9, timeout_ms))
        return c;
    c.version = static_cast<uint32_t>(le(c.whole, 0, 4));
    const uint32_t length = static_cast<uint32_t>(le(c.whole, 4, 4));
    c.type = c.whole[8];
    if (length < 1 || length > 70000)
        return c;
    c.whole.resize(8 + length);
    c.ok = read_exact(fd, c.whole.data() + 9, length - 1, timeout_ms);
    return c;
}

void send_all(int fd, const Bytes &b)
{
    size_t sent = 0;
    while (sent < b.size()) {
        const ssize_t n = send(fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

Bytes handshake_resp(uint32_t version, uint8_t result, const std::string &peer = kPeer)
{
    Layout body;
    body.u8(result);
    if (result == 0) {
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
Bytes interested_resp(uint32_t version, uint64_t first, uint64_t count)
{
    Layout body;
    body.u8(0).u32(1).u8(0x88).u64(first * U).u64(count * U);
    return Layout::cmd(version, P2P_CMD_INTERESTED_RESP, body.bytes());
}

// A data answer for [pos, pos + len) as a peer of that version writes it.
Bytes data_answer(uint32_t version, uint64_t pos, uint32_t len, uint8_t fill_xor = 0)
{
    Bytes data(len);
    for (uint32_t i = 0; i < len; ++i)
        data[i] = byte_at(pos + i) ^ fill_xor;
    Layout body;
    body.u8(0);
    if (version >= 54)
        body.u64(pos).u32(len);
    body.raw(data);
    if (version >= 58)
        body.zeros(25);
    return Layout::cmd(version, P2P_CMD_REQUEST_RESP, body.bytes());
}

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
        socklen_t len = sizeof(addr);
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~FakePeer()
    {
        if (thread_.joinable())
            thread_.join();
        close(listen_fd_);
    }
    uint16_t port() const { return port_; }
    // Runs script on each of `connections` accepted connections.
    void run(std::function<void(int fd)> script, int connections = 1)
    {
        thread_ = std::thread([this, script, connections] {
            for (int i = 0; i < connections; ++i) {
                pollfd p{listen_fd_, POLLIN, 0};
                if (poll(&p, 1, 10000) <= 0)
                    return;
                const int fd = accept(listen_fd_, nullptr, nullptr);
                if (fd < 0)
                    return;
                script(fd);
                close(fd);
            }
        });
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
    int buffers_out = 0;
};
Owner *g_owner = nullptr;

uint64_t owner_file_size(DATA_PIPE *) { return g_owner->file_size; }

int32_t owner_get_buffer(DATA_PIPE *, char **buffer, uint32_t *length)
{
    *buffer = new char[*length];
    std::lock_guard guard(g_owner->lock);
    ++g_owner->buffers_out;
    return 0;
}

int32_t owner_free_buffer(DATA_PIPE *, char **buffer, uint32_t)
{
    delete[] *buffer;
    *buffer = nullptr;
    std::lock_guard guard(g_owner->lock);
    --g_owner->buffers_out;
    return 0;
}

int32_t owner_put_data(DATA_PIPE *, const RANGE *range, char **buffer, uint32_t data_length, uint32_t,
                       RESOURCE *)
{
    {
        std::lock_guard guard(g_owner->lock);
        g_owner->units[range->index] = Bytes(*buffer, *buffer + data_length);
        --g_owner->buffers_out;
    }
    delete[] *buffer;
    *buffer = nullptr;
    return 0;
}

int32_t owner_finish(DATA_PIPE *)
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
Passive *g_passive = nullptr;
CONNECT_MANAGER *const kManager = reinterpret_cast<CONNECT_MANAGER *>(0x1000);

int32_t finder_exists(const uint8_t *gcid) { return std::memcmp(gcid, kGcid, 20) == 0 ? 1 : 0; }
CONNECT_MANAGER *finder_manager(const uint8_t *gcid, int32_t *file_index)
{
    *file_index = -1;
    return finder_exists(gcid) ? kManager : nullptr;
}
int32_t finder_paused(CONNECT_MANAGER *) { return 0; }
int32_t finder_add(CONNECT_MANAGER *, int32_t, RESOURCE *, DATA_PIPE *pipe)
{
    std::lock_guard guard(g_passive->lock);
    if (g_passive->refuse)
        return 1;
    g_passive->pipes.push_back(pipe);
    return 0;
}
const P2P_TASK_FINDER kFinder = {finder_exists, finder_manager, finder_paused, finder_add};

bool eventually(const std::function<bool()> &cond, int limit_ms = 10000)
{
    for (int i = 0; i < limit_ms / 10; ++i) {
        bool ok = false;
        on_frame([&] { ok = cond(); });
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class P2pPipeTest : public ::testing::Test {
protected:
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
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        int32_t rc = -1;
        ASSERT_TRUE(on_frame([&] {
            rc = init_range_module();
            if (rc == 0)
                rc = init_socket_proxy_module();
            if (rc == 0)
                rc = init_ptl_modular();
            if (rc == 0)
                rc = init_p2p_module();
            p2p_set_task_finder(&kFinder);
            tcp_port_ = ptl_get_local_tcp_port();
        }));
        ASSERT_EQ(rc, 0);
    }

    void TearDown() override
    {
        on_frame([this] {
            for (DATA_PIPE *pipe : pipes_)
                p2p_pipe_close(pipe);
            for (RESOURCE *res : resources_)
                p2p_resource_destroy(res);
            std::lock_guard guard(passive_.lock);
            for (DATA_PIPE *pipe : passive_.pipes) {
                RESOURCE *res = pipe->resource;
                p2p_pipe_close(pipe);
                p2p_resource_destroy(res);
            }
        });
        EXPECT_TRUE(eventually([] { return p2p_pipe_live_count() == 0; }));
        on_frame([] {
            p2p_set_task_finder(nullptr);
            uninit_p2p_module();
            uninit_ptl_modular();
        });
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            on_frame([] {});
        }
        on_frame([] {
            uninit_socket_proxy_module();
            uninit_range_module();
        });
        stop_asyn_frame();
        settings_uninitialize();
        EXPECT_EQ(0, owner_.buffers_out);
        g_owner = nullptr;
        g_passive = nullptr;
    }

    // An outgoing pipe to the fake peer, assigned [first, first + count).
    DATA_PIPE *open_pipe(uint16_t port, uint32_t first, uint32_t count, const std::string &peer = kPeer)
    {
        DATA_PIPE *pipe = nullptr;
        on_frame([&] {
            RESOURCE *res = nullptr;
            ASSERT_EQ(0, p2p_resource_create(&res, peer.c_str(), kGcid, owner_.file_size, 0, htonl(INADDR_LOOPBACK),
                                             port, 0, 10, 1));
            resources_.push_back(res);
            ASSERT_EQ(0, p2p_pipe_create(nullptr, res, &pipe));
            pipes_.push_back(pipe);
            dp_set_pipe_interface(pipe, &interface_);
            const RANGE r{first, count};
            range_list_add_range(&pipe->uncomplete_ranges, &r, nullptr, nullptr);
            ASSERT_EQ(0, p2p_pipe_open(pipe));
        });
        return pipe;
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
        on_frame([&] { e = pipe->resource->err_code; });
        return e;
    }

    Owner owner_;
    Passive passive_;
    PIPE_FUNCTION_TABLE table_{};
    PIPE_INTERFACE interface_{};
    std::vector<DATA_PIPE *> pipes_;
    std::vector<RESOURCE *> resources_;
    uint16_t tcp_port_ = 0;
};

// ---- Downloading ----

struct ServeCase {
    const char *name;
    uint32_t version;
    bool sends_unchoke;     // version 58 and more wait for it
    bool wrong_position_first;  // a first answer at a wrong position, to be discarded
};

TEST_F(P2pPipeTest, DownloadsAssignedUnitsWithTwelveOutstanding)
{
    const ServeCase cases[] = {
        {"v62", 62, true, false},
        {"v58_wrong_position", 58, true, true},
        {"v57_no_unchoke", 57, false, false},
        {"v53_no_position", 53, false, false},
    };
    for (const ServeCase &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(owner_.lock);
            owner_.units.clear();
            owner_.finish_notices = 0;
        }
        owner_.file_size = 99ull * U + 1000;  // 100 units, the last one short
        std::atomic<size_t> first_burst{0};
        std::atomic<size_t> after_first{0};
        std::atomic<bool> handshake_ok{false};
        FakePeer peer;
        peer.run([&](int fd) {
            Cmd hs = read_cmd(fd);
            HANDSHAKE_CMD h{};
            handshake_ok = hs.ok && extract_handshake_cmd(reinterpret_cast<char *>(hs.whole.data()),
                                                          static_cast<uint32_t>(hs.whole.size()), &h) == 0 &&
                           std::memcmp(h.gcid, kGcid, 20) == 0 && (h.conn_id & 0x80000000u) != 0;
            send_all(fd, handshake_resp(c.version, 0));
            Cmd interested = read_cmd(fd);
            if (interested.type != P2P_CMD_INTERESTED)
                return;
            send_all(fd, interested_resp(c.version, 0, 100));
            if (c.sends_unchoke)
                send_all(fd, Layout::cmd(c.version, P2P_CMD_UNCHOKE, {}));
            std::vector<std::pair<uint64_t, uint64_t>> pending;
            auto read_request = [&](int timeout) {
                for (;;) {
                    Cmd r = read_cmd(fd, timeout);
                    if (!r.ok)
                        return false;
                    if (r.type == P2P_CMD_REQUEST) {
                        pending.emplace_back(le(r.whole, 10, 8), le(r.whole, 18, 8));
                        return true;
                    }
                }
            };
            while (pending.size() < 12 && read_request(5000)) {
            }
            // No thirteenth request while none is answered.
            read_request(300);
            first_burst = pending.size();
            bool wrong_sent = false;
            size_t served = 0;
            while (served < pending.size()) {
                const auto [pos, len] = pending[served];
                if (c.wrong_position_first && !wrong_sent) {
                    send_all(fd, data_answer(c.version, pos + U, static_cast<uint32_t>(len), 0x5A));
                    wrong_sent = true;
                }
                send_all(fd, data_answer(c.version, pos, static_cast<uint32_t>(len)));
                ++served;
                if (served == 1) {
                    read_request(5000);
                    after_first = pending.size();
                }
                while (pending.size() < 20 && pending.size() < served + 12) {
                    if (!read_request(2000))
                        break;
                }
            }
            // Stay until the pipe is done with the connection.
            uint8_t b;
            read_exact(fd, &b, 1, 2000);
        });
        DATA_PIPE *pipe = open_pipe(peer.port(), 10, 20);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard guard(owner_.lock);
            return owner_.units.size() == 20 && owner_.finish_notices > 0;
        })) << owner_.units.size();
        EXPECT_TRUE(handshake_ok);
        EXPECT_EQ(PIPE_DOWNLOADING, state_of(pipe));
        EXPECT_EQ(1, p2p_is_ever_unchoke(pipe));
        on_frame([&] {
            p2p_pipe_close(pipe);
            pipes_.clear();
        });
        peer.join();
        EXPECT_EQ(12u, first_burst.load());
        EXPECT_EQ(13u, after_first.load());
        std::lock_guard guard(owner_.lock);
        for (uint32_t unit = 10; unit < 30; ++unit) {
            ASSERT_EQ(1u, owner_.units.count(unit)) << unit;
            const Bytes &got = owner_.units[unit];
            ASSERT_EQ(U, got.size());
            for (uint32_t i = 0; i < U; i += 997)
                ASSERT_EQ(byte_at(static_cast<uint64_t>(unit) * U + i), got[i]) << unit << "/" << i;
        }
    }
}

TEST_F(P2pPipeTest, ShortLastUnitCompletesTheFile)
{
    owner_.file_size = 3ull * U + 1000;
    FakePeer peer;
    peer.run([&](int fd) {
        read_cmd(fd);
        send_all(fd, handshake_resp(62, 0));
        read_cmd(fd);
        send_all(fd, interested_resp(62, 0, 4));
        send_all(fd, Layout::cmd(62, P2P_CMD_UNCHOKE, {}));
        for (int served = 0; served < 2;) {
            Cmd r = read_cmd(fd);
            if (!r.ok)
                return;
            if (r.type != P2P_CMD_REQUEST)
                continue;
            send_all(fd, data_answer(62, le(r.whole, 10, 8), static_cast<uint32_t>(le(r.whole, 18, 8))));
            ++served;
        }
        uint8_t b;
        read_exact(fd, &b, 1, 2000);
    });
    open_pipe(peer.port(), 2, 2);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(owner_.lock);
        return owner_.units.size() == 2;
    }));
    std::lock_guard guard(owner_.lock);
    EXPECT_EQ(U, owner_.units[2].size());
    EXPECT_EQ(1000u, owner_.units[3].size());
}

// ---- Handshake answers that end the pipe ----

TEST_F(P2pPipeTest, HandshakeAnswerChecks)
{
    owner_.file_size = 10ull * U;
    const struct {
        const char *name;
        Bytes answer;
        int32_t err;
    } cases[] = {
        {"busy", handshake_resp(62, 106), P2P_ERR_HANDSHAKE_BUSY},
        {"refused", handshake_resp(62, 1), P2P_ERR_HANDSHAKE_REFUSED},
        {"already_done", handshake_resp(62, 105), P2P_ERR_HANDSHAKE_REFUSED},
        {"other_peer", handshake_resp(62, 0, "SOMEONEELSE0001V"), P2P_ERR_PEER_ID_MISMATCH},
        {"malformed", Layout::cmd(62, P2P_CMD_HANDSHAKE_RESP, Layout().u8(0).u32(15).text(kPeer).bytes()),
         P2P_ERR_CMD_MALFORMED},
        {"type_112", Layout::cmd(62, 112, {}), P2P_ERR_PEER_CMD_112},
        {"old_head", Layout::cmd(50, P2P_CMD_KEEPALIVE, {}), -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer peer;
        peer.run([&](int fd) {
            read_cmd(fd);
            send_all(fd, c.answer);
            uint8_t b;
            read_exact(fd, &b, 1, 2000);
        });
        DATA_PIPE *pipe = open_pipe(peer.port(), 0, 10);
        EXPECT_TRUE(eventually([&] { return pipe->state == PIPE_FAILURE; }));
        EXPECT_EQ(c.err, err_of(pipe));
        on_frame([&] {
            p2p_pipe_close(pipe);
            pipes_.clear();
        });
        peer.join();
    }
}

TEST_F(P2pPipeTest, PeerIdCaseDoesNotMatter)
{
    owner_.file_size = 10ull * U;
    std::atomic<bool> interested{false};
    FakePeer peer;
    peer.run([&](int fd) {
        read_cmd(fd);
        std::string lower = kPeer;
        for (char &ch : lower)
            ch = static_cast<char>(tolower(ch));
        send_all(fd, handshake_resp(62, 0, lower));
        interested = read_cmd(fd).type == P2P_CMD_INTERESTED;
    });
    DATA_PIPE *pipe = open_pipe(peer.port(), 0, 10);
    peer.join();
    EXPECT_TRUE(interested);
    EXPECT_NE(P2P_ERR_PEER_ID_MISMATCH, err_of(pipe));
}

// ---- The dispatcher takes the work away ----

TEST_F(P2pPipeTest, CancelByRangeChangeThenResume)
{
    owner_.file_size = 100ull * U;
    std::atomic<int> cancels{0};
    std::atomic<bool> got_requests{false};
    std::vector<uint64_t> after_cancel;
    std::mutex after_lock;
    FakePeer peer;
    peer.run([&](int fd) {
        read_cmd(fd);
        send_all(fd, handshake_resp(62, 0));
        read_cmd(fd);
        send_all(fd, interested_resp(62, 0, 100));
        send_all(fd, Layout::cmd(62, P2P_CMD_UNCHOKE, {}));
        bool cancelled = false;
        for (;;) {
            Cmd r = read_cmd(fd, 3000);
            if (!r.ok)
                return;
            if (r.type == P2P_CMD_REQUEST && !cancelled)
                got_requests = true;
            if (r.type == P2P_CMD_CANCEL) {
                ++cancels;
                cancelled = true;
                send_all(fd, Layout::cmd(62, P2P_CMD_CANCEL_RESP, {}));
            }
            if (r.type == P2P_CMD_REQUEST && cancelled) {
                const uint64_t pos = le(r.whole, 10, 8);
                {
                    std::lock_guard guard(after_lock);
                    after_cancel.push_back(pos / U);
                }
                send_all(fd, data_answer(62, pos, static_cast<uint32_t>(le(r.whole, 18, 8))));
            }
        }
    });
    DATA_PIPE *pipe = open_pipe(peer.port(), 0, 50);
    ASSERT_TRUE(eventually([&] { return got_requests.load() && pipe->state == PIPE_DOWNLOADING; }));
    // Shrinking by two units or less keeps the work.
    on_frame([&] {
        const RANGE keep{0, 10};
        EXPECT_EQ(0, p2p_pipe_change_ranges(pipe, &keep, 1));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, cancels.load());
    on_frame([&] {
        const RANGE other{60, 3};
        EXPECT_EQ(0, p2p_pipe_change_ranges(pipe, &other, 1));
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(owner_.lock);
        return owner_.units.count(60) && owner_.units.count(61) && owner_.units.count(62);
    }));
    EXPECT_EQ(1, cancels.load());
    std::lock_guard guard(after_lock);
    EXPECT_EQ((std::vector<uint64_t>{60, 61, 62}), after_cancel);
    std::lock_guard owner_guard(owner_.lock);
    for (uint32_t unit = 0; unit < 12; ++unit)
        EXPECT_EQ(0u, owner_.units.count(unit)) << unit;  // the cancelled units were never answered
}

// ---- Incoming connections ----

using test_sockets::tcp_connect;

Bytes incoming_handshake(const uint8_t *gcid)
{
    Layout body;
    body.u32(0x80000007).u8(1).u32(20);
    for (int i = 0; i < 20; ++i)
        body.u8(gcid[i]);
    body.u64(10ull * U).u8(1).u32(16).text(kPeer).u32(9).text("127.0.0.1").u32(3077).u32(1);
    body.u64(0).u64(0).u8(0).zeros(16).u32(105).u32(4).u8(0).u32(0);
    return Layout::cmd(62, P2P_CMD_HANDSHAKE, body.bytes());
}

TEST_F(P2pPipeTest, IncomingHandshakeForKnownTaskBecomesPassivePipe)
{
    owner_.file_size = 10ull * U;
    const int fd = tcp_connect(tcp_port_);
    ASSERT_GE(fd, 0);
    send_all(fd, incoming_handshake(kGcid));
    const Cmd answer = read_cmd(fd);
    const Cmd interested = read_cmd(fd);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(P2P_CMD_HANDSHAKE_RESP, answer.type);
    HANDSHAKE_RESP_CMD resp{};
    ASSERT_EQ(0, extract_handshake_resp_cmd(reinterpret_cast<const char *>(answer.whole.data()),
                                            static_cast<uint32_t>(answer.whole.size()), &resp));
    EXPECT_EQ(0, resp.result);
    EXPECT_EQ(P2P_CMD_INTERESTED, interested.type);
    {
        std::lock_guard guard(passive_.lock);
        ASSERT_EQ(1u, passive_.pipes.size());
    }
    on_frame([&] {
        DATA_PIPE *pipe = passive_.pipes[0];
        EXPECT_EQ(PIPE_CHOKED, pipe->state);
        uint32_t from = 0;
        p2p_get_from(pipe->resource, &from);
        EXPECT_EQ(P2P_FROM_PASSIVE, from);
    });
    // A second handshake on the established pipe is answered with 105.
    send_all(fd, incoming_handshake(kGcid));
    const Cmd again = read_cmd(fd);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(P2P_CMD_HANDSHAKE_RESP, again.type);
    EXPECT_EQ(105, again.whole[9]);
    close(fd);
}

TEST_F(P2pPipeTest, IncomingHandshakeWithoutTaskOrRefusedIsDropped)
{
    const uint8_t unknown[20] = {9};
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        {
            std::lock_guard guard(passive_.lock);
            passive_.refuse = refuse;
        }
        const int fd = tcp_connect(tcp_port_);
        ASSERT_GE(fd, 0);
        send_all(fd, incoming_handshake(refuse ? kGcid : unknown));
        uint8_t b = 0;
        EXPECT_FALSE(read_exact(fd, &b, 1, 5000));  // closed without an answer
        close(fd);
        EXPECT_TRUE(eventually([] { return p2p_pipe_live_count() == 0; }));
        std::lock_guard guard(passive_.lock);
        EXPECT_TRUE(passive_.pipes.empty());
    }
}

// Two pipes of this process over reliable UDP: an outgoing pipe to this
// side's own UDP port becomes a passive pipe there; the commands (with the
// room kept for the packet header) pass both ways and both end choked.
TEST_F(P2pPipeTest, PipesExchangeCommandsOverReliableUdp)
{
    owner_.file_size = 10ull * U;
    char own_id[17] = {};
    get_peerid(own_id, 16);
    uint8_t capability = 0;
    set_peer_capability(&capability, 0, 0, 0, 0, 0, 0, 1);  // reliable UDP, not behind a NAT
    DATA_PIPE *pipe = nullptr;
    on_frame([&] {
        RESOURCE *res = nullptr;
        ASSERT_EQ(0, p2p_resource_create(&res, own_id, kGcid, owner_.file_size, capability, htonl(INADDR_LOOPBACK),
                                         1, ptl_get_local_udp_port(), 0, 1));  // no TCP way
        resources_.push_back(res);
        ASSERT_EQ(0, p2p_pipe_create(nullptr, res, &pipe));
        pipes_.push_back(pipe);
        dp_set_pipe_interface(pipe, &interface_);
        ASSERT_EQ(0, p2p_pipe_open(pipe));
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(passive_.lock);
        return passive_.pipes.size() == 1 && pipe->state == PIPE_CHOKED && passive_.pipes[0]->state == PIPE_CHOKED;
    }));
    // The interested commands and their answers went through: nobody failed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    on_frame([&] {
        EXPECT_EQ(PIPE_CHOKED, pipe->state);
        EXPECT_EQ(0, pipe->resource->err_code);
        EXPECT_EQ(PIPE_CHOKED, passive_.pipes[0]->state);
        EXPECT_EQ(0, p2p_is_ever_unchoke(pipe));
    });
}

// ---- HTTP encapsulation switch ----

TEST_F(P2pPipeTest, EncapsulationCountsLossesOfDistinctPeers)
{
    owner_.file_size = 10ull * U;
    int32_t last_err = 0;
    auto lose_after_handshake = [&](const std::string &peer_id) {
        FakePeer peer;
        peer.run([](int fd) { read_cmd(fd); });  // reads the handshake and hangs up
        DATA_PIPE *pipe = open_pipe(peer.port(), 0, 1, peer_id);
        EXPECT_TRUE(eventually([&] { return pipe->state == PIPE_FAILURE; }));
        last_err = err_of(pipe);
        on_frame([&] {
            p2p_pipe_close(pipe);
            pipes_.clear();
        });
        peer.join();
    };
    auto setting = [](const char *name) {
        int32_t v = -1;
        settings_get_int_item(name, &v);
        return v;
    };
    // One peer's repeated losses count once.
    for (int i = 0; i < 3; ++i)
        lose_after_handshake("SAMEPEERID00001V");
    EXPECT_EQ(0, setting("p2p.http_encap_state"));
    EXPECT_EQ(1, setting("p2p.http_encap_test_count"));
    for (int i = 1; i < 10; ++i)
        lose_after_handshake("OTHERPEER0000" + std::to_string(10 + i) + "V");
    EXPECT_EQ(0, setting("p2p.http_encap_state"));
    EXPECT_EQ(10, setting("p2p.http_encap_test_count"));
    lose_after_handshake("LASTPEERID00099V");
    EXPECT_EQ(2, setting("p2p.http_encap_state"));
    EXPECT_EQ(0, setting("p2p.http_encap_test_count"));
    // The switch is a trial: an encapsulated connection lost the same way
    // returns to plain TCP and the count starts again.
    lose_after_handshake("TRIALPEERID0001V");
    EXPECT_NE(0, last_err);
    EXPECT_EQ(0, setting("p2p.http_encap_state"));
    EXPECT_EQ(0, setting("p2p.http_encap_test_count"));
}

TEST_F(P2pPipeTest, AnyHandshakeAnswerStopsTheLossCount)
{
    owner_.file_size = 10ull * U;
    FakePeer peer;
    peer.run([](int fd) {
        read_cmd(fd);
        send_all(fd, handshake_resp(62, 0));
        read_cmd(fd);
    });
    DATA_PIPE *pipe = open_pipe(peer.port(), 0, 1);
    EXPECT_TRUE(eventually([&] { return pipe->state == PIPE_FAILURE; }));
    peer.join();
    int32_t state = -1;
    settings_get_int_item("p2p.http_encap_state", &state);
    EXPECT_EQ(1, state);
    settings_set_int_item("p2p.http_encap_state", 0);
}

// ---- Resources ----

TEST(P2pResource, HashEqualityAndCopy)
{
    // PJW hash over id, address bytes and the port low byte first, with
    // bytes taken as signed values.
    auto pjw = [](const Bytes &key) {
        uint32_t h = 0;
        for (uint8_t b : key) {
            h = (h << 4) + static_cast<uint32_t>(static_cast<int8_t>(b));
            const uint32_t g = h & 0xF0000000u;
            if (g != 0)
                h = (h ^ (g >> 24)) & ~g;
        }
        return h & 0x7FFFFFFFu;
    };
    const std::string id = "ABCDEFGHIJKLMNO\xE9";
    Bytes key(id.begin(), id.end());
    for (uint8_t b : {192, 168, 1, 200})
        key.push_back(b);
    key.push_back(0x39);
    key.push_back(0x30);
    uint32_t hash = 0;
    ASSERT_EQ(0, get_peer_hash_value(id.c_str(), inet_addr("192.168.1.200"), 0x3039, &hash));
    EXPECT_EQ(pjw(key), hash);
    EXPECT_EQ(-1, get_peer_hash_value("SHORT", 1, 2, &hash));
    EXPECT_EQ(-1, get_peer_hash_value(nullptr, 1, 2, &hash));

    RESOURCE *a = nullptr;
    RESOURCE *b = nullptr;
    RESOURCE *c = nullptr;
    ASSERT_EQ(0, p2p_resource_create(&a, "PEERIDABCDEF012V", kGcid, 100, 0x11, 1, 2, 3, 7, 1));
    ASSERT_EQ(0, p2p_resource_create(&b, "peeridabcdef012v", kGcid, 100, 0, 0, 0, 0, 0, 4));
    ASSERT_EQ(0, p2p_resource_create(&c, "PEERIDABCDEF012V", kGcid, 101, 0, 0, 0, 0, 0, 4));
    EXPECT_EQ(1, is_peer_res_equal(a, b));
    EXPECT_EQ(0, is_peer_res_equal(a, c));
    EXPECT_EQ(7u, p2p_get_res_level(a));
    EXPECT_EQ(7u, get_resource_level(a));
    EXPECT_EQ(1, p2p_resource_copy_lack_info(b, a));
    uint32_t ip = 0;
    uint16_t port = 0;
    ASSERT_EQ(0, p2p_get_ip_port(b, &ip, &port));
    EXPECT_EQ(1u, ip);
    EXPECT_EQ(2u, port);
    EXPECT_EQ(7u, p2p_get_res_level(b));
    uint8_t capability = 0;
    p2p_get_capability(b, &capability);
    EXPECT_EQ(0x11, capability);
    EXPECT_EQ(1, p2p_is_cdn_resource(b));  // bit 4
    uint32_t from = 0;
    p2p_get_from(b, &from);
    EXPECT_EQ(4u, from);
    RESOURCE other{};
    other.type = HTTP_RESOURCE;
    EXPECT_EQ(-1, p2p_resource_destroy(&other));
    p2p_get_from(&other, &from);
    EXPECT_EQ(5u, from);
    EXPECT_EQ(0, p2p_resource_copy_lack_info(&other, a));
    for (RESOURCE *r : {a, b, c})
        EXPECT_EQ(0, p2p_resource_destroy(r));
}

}  // namespace
