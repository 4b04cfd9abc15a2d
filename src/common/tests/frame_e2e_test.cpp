// End to end through the frame: TCP and UDP against socat on 127.0.0.1 as a
// real echo peer, a name lookup of "localhost" with the system resolver, and
// a file opened, written, read and closed by the file reactor.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/device_handler.h"
#include "common/common/critical_error.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_socket.h"
#include "frame_test_support.h"
#include "common/tests/test_helpers.h"

extern char **environ;

using namespace frame_test;

namespace {

using common_test::loopback;

// A port on 127.0.0.1 that was free a moment ago, picked below the kernel's
// ephemeral range (32768 and up) so that the local ports of other tests'
// outgoing connections cannot take it before socat binds it.
uint16_t free_port(int type)
{
    std::mt19937 rng(std::random_device{}() ^ static_cast<uint32_t>(::getpid()));
    std::uniform_int_distribution<uint32_t> pick(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const uint16_t port = static_cast<uint16_t>(pick(rng));
        const int fd = ::socket(AF_INET, type, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        ::close(fd);
        if (ok)
            return port;
    }
    return 0;
}

// socat in a process group of its own, ended (with its children) at the end.
class Socat {
public:
    explicit Socat(const std::vector<std::string> &args)
    {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("socat"));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawnp(&pid_, "socat", nullptr, &attr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attr);
    }
    ~Socat()
    {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

class FrameE2ETest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_asyn_frame_clock(nullptr);
        set_critical_error(0);
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override
    {
        stop_asyn_frame();
        for (int32_t s : sockets_)
            mw_close_socket(s);
    }

    int32_t post(MSG_INFO info, Recorder &rec, uint32_t timeout)
    {
        info.user_data = &rec;
        info.reserved = 2;
        int32_t id = 0, rc = -100;
        EXPECT_TRUE(on_frame([&] { rc = post_message(&info, record_handler, 1, timeout, &id); }));
        EXPECT_EQ(rc, 0);
        return id;
    }
    // Posts one operation and waits for its report.
    Callback run(const MSG_INFO &info, uint32_t timeout)
    {
        Recorder rec;
        post(info, rec, timeout);
        EXPECT_TRUE(rec.wait_for(1));
        return rec.size() != 0 ? rec.calls()[0] : Callback{-100, 0, 0, 0, 0, 0, nullptr, 0};
    }
    int32_t new_socket(int type)
    {
        int32_t s = -1;
        EXPECT_EQ(mw_create_socket(AF_INET, type, 0, &s), 0);
        sockets_.push_back(s);
        return s;
    }
    void close_socket(int32_t s)
    {
        mw_close_socket(s);
        std::erase(sockets_, s);
    }

    std::vector<int32_t> sockets_;
};

MSG_INFO op(uint32_t device, uint16_t device_type, uint16_t operation, void *para)
{
    MSG_INFO info{};
    info.device_id = device;
    info.device_type = device_type;
    info.operation_type = operation;
    info.operation_parameter = para;
    return info;
}

}  // namespace

// Timers on the system clock, one beyond the wheel's turn of one second,
// with the times they were reported at.
struct Fired {
    std::mutex lock;
    std::vector<std::pair<int32_t, std::chrono::steady_clock::time_point>> at;
};

int32_t note_fired(const MSG_INFO *info, int32_t, int16_t, uint32_t, int32_t msgid)
{
    auto *f = static_cast<Fired *>(info->user_data);
    std::lock_guard guard(f->lock);
    f->at.emplace_back(msgid, std::chrono::steady_clock::now());
    return 0;
}

TEST_F(FrameE2ETest, BetweenItsTimersTheFrameSleepsAndEachTimerFiresOnTime)
{
    pid_t tid = 0;
    ASSERT_TRUE(on_frame([&] { tid = ::gettid(); }));
    Fired fired;
    const std::vector<uint32_t> timeouts{300, 700, 1500};
    std::vector<int32_t> ids(timeouts.size());
    const uint64_t waits_before = common_test::thread_waits(tid);
    const auto armed = std::chrono::steady_clock::now();
    ASSERT_TRUE(on_frame([&] {
        for (size_t i = 0; i < timeouts.size(); ++i)
            ASSERT_EQ(start_timer(note_fired, 1, timeouts[i], 0, &fired, &ids[i]), 0);
    }));
    const auto end = armed + std::chrono::seconds(30);
    for (;;) {
        {
            std::lock_guard guard(fired.lock);
            if (fired.at.size() >= timeouts.size())
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "a timer never fired";
        // A look every 20 ms until every timer has fired: the frame's own
        // thread must run on the system clock, so real time passes here.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const uint64_t waits = common_test::thread_waits(tid) - waits_before;
    const auto ms = [&](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - armed).count();
    };
    std::lock_guard guard(fired.lock);
    ASSERT_EQ(fired.at.size(), timeouts.size());
    for (size_t i = 0; i < timeouts.size(); ++i) {
        EXPECT_EQ(fired.at[i].first, ids[i]) << "out of order";
        // The wheel counts whole ticks of the clock: due up to a tick before.
        EXPECT_GE(ms(fired.at[i].second) + TIMER_WHEEL_TICK_MS, timeouts[i]) << "fired early";
        // Late by no more than a loaded machine's scheduling: a wrong wait
        // makes it a tick short of a second or a whole turn late.
        EXPECT_LT(ms(fired.at[i].second), timeouts[i] + 400) << "fired late";
    }
    // Waking every 10 ms, the thread would have waited a hundred times and
    // more by the last timer; sleeping until each timer it waits a few times.
    EXPECT_LT(waits, static_cast<uint64_t>(ms(fired.at.back().second) / 30))
        << "the frame woke " << waits << " times in " << ms(fired.at.back().second) << " ms";
}

TEST_F(FrameE2ETest, TcpConnectSendAndReceiveAgainstSocatEcho)
{
    const uint16_t port = free_port(SOCK_STREAM);
    ASSERT_NE(port, 0);
    Socat socat({"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});
    ASSERT_TRUE(socat.started());

    // socat needs a moment to listen: connect until it answers (bounded).
    OP_PARA_SOCKADDR addr{loopback(port)};
    int32_t sock = -1;
    int32_t connected = -1;
    for (int attempt = 0; attempt < 100 && connected != 0; ++attempt) {
        if (sock >= 0) {
            close_socket(sock);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sock = new_socket(SOCK_STREAM);
        connected = run(op(sock, DEVICE_TYPE_TCP, OP_TYPE_CONNECT, &addr), 2000).result;
    }
    ASSERT_EQ(connected, 0);

    const uint32_t sent_before = socket_tcp_device_send_bytes();
    const uint32_t recv_before = socket_tcp_device_recved_bytes();
    // A message larger than the socket buffers: the send and the receive both
    // go through many readiness rounds, at the same time.
    std::string payload(1 << 20, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>('a' + i % 23);
    std::string echo(payload.size(), '\0');
    OP_PARA_CONN_SOCKET_RW snd{payload.data(), static_cast<uint32_t>(payload.size()), 0, 0};
    OP_PARA_CONN_SOCKET_RW rcv{echo.data(), static_cast<uint32_t>(echo.size()), 0, 0};
    Recorder sent, received;
    post(op(sock, DEVICE_TYPE_TCP, OP_TYPE_RECV, &rcv), received, 10000);
    post(op(sock, DEVICE_TYPE_TCP, OP_TYPE_SEND, &snd), sent, 10000);
    ASSERT_TRUE(sent.wait_for(1));
    ASSERT_TRUE(received.wait_for(1));
    EXPECT_EQ(sent.calls()[0].result, 0);
    EXPECT_EQ(sent.calls()[0].done_length, payload.size());
    EXPECT_EQ(received.calls()[0].result, 0);
    EXPECT_EQ(received.calls()[0].done_length, payload.size());
    EXPECT_TRUE(echo == payload);
    EXPECT_EQ(socket_tcp_device_send_bytes() - sent_before, payload.size());
    EXPECT_EQ(socket_tcp_device_recved_bytes() - recv_before, payload.size());

    // A one-shot receive completes with whatever the peer sent.
    char small[] = "ping";
    char back[64] = {};
    OP_PARA_CONN_SOCKET_RW ping{small, 4, 0, 0};
    OP_PARA_CONN_SOCKET_RW pong{back, sizeof back, 0, 1};
    EXPECT_EQ(run(op(sock, DEVICE_TYPE_TCP, OP_TYPE_SEND, &ping), 5000).result, 0);
    const Callback got = run(op(sock, DEVICE_TYPE_TCP, OP_TYPE_RECV, &pong), 5000);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(std::string(back, got.done_length), "ping");
}

TEST_F(FrameE2ETest, UdpSendToAndReceiveFromAgainstSocatEcho)
{
    const uint16_t port = free_port(SOCK_DGRAM);
    ASSERT_NE(port, 0);
    Socat socat({"-T", "2", "UDP-RECVFROM:" + std::to_string(port) + ",bind=127.0.0.1,fork", "PIPE"});
    ASSERT_TRUE(socat.started());
    const int32_t sock = new_socket(SOCK_DGRAM);

    char datagram[] = "datagram through the frame";
    const uint32_t len = sizeof datagram - 1;
    char buf[256] = {};
    bool echoed = false;
    // Datagrams sent before socat binds are lost: send until one comes back.
    for (int attempt = 0; attempt < 50 && !echoed; ++attempt) {
        OP_PARA_NOCONN_SOCKET_RW in{buf, sizeof buf, 0, {}};
        OP_PARA_NOCONN_SOCKET_RW out{datagram, len, 0, loopback(port)};
        Recorder rin, rout;
        int32_t in_id = 0;
        ASSERT_TRUE(on_frame([&] {
            MSG_INFO i = op(sock, DEVICE_TYPE_UDP, OP_TYPE_RECVFROM, &in);
            i.user_data = &rin;
            MSG_INFO o = op(sock, DEVICE_TYPE_UDP, OP_TYPE_SENDTO, &out);
            o.user_data = &rout;
            post_message(&i, record_handler, 1, 200, &in_id);
            post_message(&o, record_handler, 1, 2000, nullptr);
        }));
        ASSERT_TRUE(rout.wait_for(1));
        EXPECT_EQ(rout.calls()[0].result, 0);
        EXPECT_EQ(rout.calls()[0].done_length, len);
        ASSERT_TRUE(rin.wait_for(1));
        if (rin.calls()[0].result == 0) {
            echoed = true;
            EXPECT_EQ(rin.calls()[0].done_length, len);
            EXPECT_EQ(std::string(buf, len), datagram);
        } else {
            EXPECT_EQ(rin.calls()[0].result, MSG_RESULT_TIMEOUT);
        }
    }
    EXPECT_TRUE(echoed);
}

TEST_F(FrameE2ETest, NameLookupOfLocalhost)
{
    char name[] = "localhost";
    uint32_t addrs[4] = {};
    OP_PARA_DNS dns{name, sizeof name, addrs, 4};
    const Callback cb = run(op(0, DEVICE_TYPE_NONE, OP_TYPE_DNS, &dns), 10000);
    ASSERT_EQ(cb.result, 0);
    ASSERT_GE(cb.done_length, 1u);
    EXPECT_EQ(addrs[0], htonl(INADDR_LOOPBACK));
}

TEST_F(FrameE2ETest, FileOpenWriteReadClose)
{
    char tmpl[] = "/tmp/frame_e2e_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::string path = dir + "/file.bin";

    OP_PARA_FS_OPEN open{path.data(), static_cast<uint32_t>(path.size() + 1), FS_OPEN_CREATE, 0, 0};
    const Callback opened = run(op(0, DEVICE_TYPE_FILE, OP_TYPE_FS_OPEN, &open), 5000);
    ASSERT_EQ(opened.result, 0);
    const uint32_t handle = opened.device_id;

    std::string text = "written by the file reactor";
    OP_PARA_FS_RW w{text.data(), static_cast<uint32_t>(text.size()), 4096, 0};
    const Callback written = run(op(handle, DEVICE_TYPE_FILE, OP_TYPE_FS_WRITE, &w), 5000);
    EXPECT_EQ(written.result, 0);
    EXPECT_EQ(written.done_length, text.size());

    std::string back(text.size(), '\0');
    OP_PARA_FS_RW r{back.data(), static_cast<uint32_t>(back.size()), 4096, 0};
    const Callback read = run(op(handle, DEVICE_TYPE_FILE, OP_TYPE_FS_READ, &r), 5000);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(back, text);

    const Callback closed = run(op(handle, DEVICE_TYPE_FILE, OP_TYPE_FS_CLOSE, nullptr), 5000);
    EXPECT_EQ(closed.result, 0);
    uint64_t size = 0;
    EXPECT_EQ(mw_get_file_size_and_modified_time(path.c_str(), &size, nullptr), 0);
    EXPECT_EQ(size, 4096 + text.size());
    mw_recursive_rmdir(dir.c_str());
}
