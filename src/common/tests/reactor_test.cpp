// Notices, the selector, the generic device reactor, the operation routines,
// the name-lookup cache, and the socket, file and name-lookup reactors
// driven through the frame.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/device_handler.h"
#include "common/asyn_frame/device_reactor.h"
#include "common/asyn_frame/dns_reactor.h"
#include "common/asyn_frame/notice.h"
#include "common/asyn_frame/selector.h"
#include "common/common/errcode.h"
#include "common/interface/os_fs.h"
#include "frame_test_support.h"
#include "test_support/netns_loopback.h"

using namespace frame_test;

namespace {

// A connected pair of non-blocking stream sockets.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
        for (int f : fd)
            fcntl(f, F_SETFL, fcntl(f, F_GETFL) | O_NONBLOCK);
    }
    ~SocketPair() { close_both(); }
    void close_end(int i)
    {
        if (fd[i] >= 0)
            ::close(fd[i]);
        fd[i] = -1;
    }
    void close_both()
    {
        close_end(0);
        close_end(1);
    }
};

// A scratch directory removed at the end.
struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/reactor_test_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { mw_recursive_rmdir(path.c_str()); }
    std::string file(const char *name) const { return path + "/" + name; }
};

void make_msg(MSG &msg, uint32_t device, uint16_t device_type, uint16_t op, void *para)
{
    msg.info.device_id = device;
    msg.info.device_type = device_type;
    msg.info.operation_type = op;
    msg.info.operation_parameter = para;
}

}  // namespace

// ---- Notices and the selector ----

TEST(NoticeTest, NoticeWakesTheContainerUntilConsumed)
{
    int32_t wr = -1, rd = -1;
    ASSERT_EQ(create_notice_handle(&wr, &rd), 0);
    SELECTOR *container = nullptr;
    ASSERT_EQ(create_waitable_container(&container), 0);
    ASSERT_EQ(add_notice_handle(container, rd), 0);
    int32_t ready[4];
    uint32_t count = 9;
    ASSERT_EQ(wait_for_notice(container, 4, ready, &count, 0), 0);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(notice_impl(wr), 0);
    ASSERT_EQ(wait_for_notice(container, 4, ready, &count, 1000), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ready[0], rd);
    EXPECT_EQ(reset_notice(rd), 0);
    EXPECT_EQ(reset_notice(rd), 0);  // an empty pipe is fine
    ASSERT_EQ(wait_for_notice(container, 4, ready, &count, 0), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(create_notice_handle(nullptr, &rd), MW_ERR_INVALID_ARGUMENT);
    destory_waitable_container(container);
    destory_notice_handle(wr, rd);
}

// A plain notice is consumed whole by one read, a counting one raise by
// raise; a queue's pops leave the notice to the consumer, who consumes it
// after its wait and then pops until the queue is empty.
TEST(NoticeTest, PlainAndCountingNoticesAndQueuePops)
{
    auto ready_now = [](int32_t fd) {
        SELECTOR *container = nullptr;
        EXPECT_EQ(create_waitable_container(&container), 0);
        EXPECT_EQ(add_notice_handle(container, fd), 0);
        int32_t ready[1];
        uint32_t count = 0;
        EXPECT_EQ(wait_for_notice(container, 1, ready, &count, 0), 0);
        destory_waitable_container(container);
        return count == 1;
    };
    for (const bool counting : {false, true}) {
        SCOPED_TRACE(counting ? "counting" : "plain");
        NOTICE_QUEUE q;
        ASSERT_EQ(notice_queue_init(&q, 16, counting), 0);
        int a = 1, b = 2;
        ASSERT_EQ(push_notice_node(&q, &a), 0);
        ASSERT_EQ(push_notice_node(&q, &b), 0);
        void *out = nullptr;
        ASSERT_EQ(pop_notice_node(&q, &out), 0);
        EXPECT_EQ(out, &a);
        ASSERT_EQ(pop_notice_node(&q, &out), 0);
        EXPECT_EQ(out, &b);
        ASSERT_EQ(pop_notice_node(&q, &out), 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(ready_now(q.notice_read)) << "pops leave the notice raised";
        reset_notice(q.notice_read);
        EXPECT_EQ(ready_now(q.notice_read), counting) << "a counting notice keeps the second raise";
        reset_notice(q.notice_read);
        EXPECT_FALSE(ready_now(q.notice_read));
        notice_queue_uninit(&q);
    }
}

// A one-thread reactor's register queue raises its notice once per batch: a
// push while the reactor is known to look again raises nothing, until the
// reactor re-arms the wake-up before it sleeps. A shared queue raises for
// every entry.
TEST(DeviceReactorTest, RegisterWakeUpsOncePerBatchUnlessShared)
{
    // The raises waiting in the notice, consumed.
    auto raised = [](int32_t fd) {
        uint64_t total = 0, count = 0;
        while (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count))
            total += count;
        return total;
    };
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "one thread");
        DEVICE_REACTOR r;
        ASSERT_EQ(device_reactor_init(&r, shared), 0);
        std::vector<MSG> msgs(3);
        for (MSG &m : msgs)
            ASSERT_EQ(register_event(&r, &m, nullptr), 0);
        EXPECT_EQ(raised(r.register_queue.notice_read), shared ? 3u : 1u);
        MSG *m = nullptr;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(pop_register_event(&r, &m), 0);
            EXPECT_EQ(m, &msgs[i]);
        }
        ASSERT_EQ(pop_register_event(&r, &m), 0);
        EXPECT_EQ(m, nullptr);
        // Still awake: a new entry raises nothing (but a shared queue's).
        MSG more{};
        ASSERT_EQ(register_event(&r, &more, nullptr), 0);
        EXPECT_EQ(raised(r.register_queue.notice_read), shared ? 1u : 0u);
        ASSERT_EQ(pop_register_event(&r, &m), 0);
        EXPECT_EQ(m, &more);
        // Re-armed before sleeping: the next entry wakes the reactor.
        rearm_register_notice(&r);
        MSG late{};
        ASSERT_EQ(register_event(&r, &late, nullptr), 0);
        EXPECT_EQ(raised(r.register_queue.notice_read), 1u);
        EXPECT_EQ(r.register_pushes.load(), 5u);
        ASSERT_EQ(pop_register_event(&r, &m), 0);
        EXPECT_EQ(m, &late);
        device_reactor_uninit(&r);
    }
}

TEST(SelectorTest, TableErrors)
{
    SELECTOR *s = nullptr;
    ASSERT_EQ(create_selector(2, &s), 0);
    SocketPair p1, p2;
    ASSERT_EQ(add_a_channel(s, p1.fd[0], SELECTOR_READ, nullptr), 0);
    ASSERT_EQ(add_a_channel(s, p1.fd[1], SELECTOR_READ, nullptr), 0);
    EXPECT_TRUE(is_channel_full(s));
    EXPECT_EQ(add_a_channel(s, p2.fd[0], SELECTOR_READ, nullptr), MW_ERR_SELECTOR_FULL);
    EXPECT_EQ(modify_a_channel(s, -1, p2.fd[0], SELECTOR_WRITE, nullptr), MW_ERR_SELECTOR_NO_CHANNEL);
    EXPECT_EQ(del_a_channel(s, -1, p2.fd[0]), MW_ERR_SELECTOR_NO_CHANNEL);
    ASSERT_EQ(selector_wait(s, 0), 0);
    int32_t pos = 0;
    EXPECT_EQ(get_next_channel(s, &pos), MW_ERR_SELECTOR_NO_READY);
    ASSERT_EQ(del_a_channel(s, -1, p1.fd[0]), 0);
    EXPECT_FALSE(is_channel_full(s));
    EXPECT_EQ(add_a_channel(s, p2.fd[0], SELECTOR_READ, nullptr), 0);
    destory_selector(s);
}

TEST(SelectorTest, ReadinessFollowsInterestAndPeerCloseIsAnErrorOnRead)
{
    SELECTOR *s = nullptr;
    ASSERT_EQ(create_selector(8, &s), 0);
    SocketPair p;
    int tag = 0;
    int32_t index = -1;
    ASSERT_EQ(add_a_channel(s, p.fd[0], SELECTOR_READ | SELECTOR_WRITE, &tag, &index), 0);
    ASSERT_EQ(selector_wait(s, 1000), 0);
    int32_t pos = 0;
    ASSERT_EQ(get_next_channel(s, &pos), 0);
    EXPECT_EQ(pos, index);
    EXPECT_TRUE(is_channel_writable(s, index));
    EXPECT_FALSE(is_channel_readable(s, index));
    EXPECT_EQ(get_channel_data(s, index), &tag);

    ASSERT_EQ(::write(p.fd[1], "x", 1), 1);
    ASSERT_EQ(modify_a_channel(s, -1, p.fd[0], SELECTOR_READ, &tag), 0);
    ASSERT_EQ(selector_wait(s, 1000), 0);
    EXPECT_TRUE(is_channel_readable(s, index));
    EXPECT_FALSE(is_channel_writable(s, index));
    EXPECT_FALSE(is_channel_error(s, index));

    p.close_end(1);
    ASSERT_EQ(selector_wait(s, 1000), 0);
    EXPECT_TRUE(is_channel_error(s, index));

    // A write-only channel sees the hang-up as writability.
    ASSERT_EQ(modify_a_channel(s, index, p.fd[0], SELECTOR_WRITE, &tag), 0);
    ASSERT_EQ(selector_wait(s, 1000), 0);
    EXPECT_TRUE(is_channel_writable(s, index));
    EXPECT_FALSE(is_channel_error(s, index));
    destory_selector(s);
}

// ---- Device reactor ----

TEST(DeviceReactorTest, StateRulesOfRegistration)
{
    DEVICE_REACTOR r;
    ASSERT_EQ(device_reactor_init(&r), 0);
    MSG msg{};
    msg.state = MSG_RUNNING;
    EXPECT_EQ(register_event(&r, &msg, nullptr), MW_ERR_MSG_WRONG_STATE);
    msg.state = MSG_IDLE;
    EXPECT_EQ(unregister_event(&r, &msg, MSG_CANCELLED), MW_ERR_MSG_WRONG_STATE);
    EXPECT_EQ(unregister_event_immediately(&r, &msg, MSG_CANCELLED, nullptr), MW_ERR_MSG_WRONG_STATE);
    ASSERT_EQ(register_event(&r, &msg, nullptr), 0);
    EXPECT_EQ(msg.state.load(), MSG_REGISTERED);
    EXPECT_EQ(msg.reactor_refs, 1);
    EXPECT_EQ(register_event(&r, &msg, nullptr), MW_ERR_MSG_WRONG_STATE);

    MSG *taken = nullptr;
    ASSERT_EQ(pop_register_event_with_lock(&r, &taken), 0);
    EXPECT_EQ(taken, &msg);
    EXPECT_EQ(msg.state.load(), MSG_RUNNING);
    ASSERT_EQ(unregister_event(&r, &msg, MSG_TIMEOUT), 0);
    EXPECT_EQ(msg.state.load(), MSG_TIMEOUT);
    EXPECT_EQ(msg.reactor_refs, 2);
    ASSERT_EQ(pop_register_event(&r, &taken), 0);
    EXPECT_EQ(taken, &msg);  // the unregistration entry
    device_reactor_uninit(&r);
}

TEST(DeviceReactorTest, WithdrawnRegistrationIsSkippedAndHandedBackFirst)
{
    DEVICE_REACTOR r;
    ASSERT_EQ(device_reactor_init(&r), 0);
    MSG a{}, b{}, c{};
    QUEUE_NODE *slot_a = nullptr;
    ASSERT_EQ(register_event(&r, &a, &slot_a), 0);
    EXPECT_EQ(a.link, slot_a);
    ASSERT_EQ(register_event(&r, &b, nullptr), 0);
    ASSERT_EQ(register_event(&r, &c, nullptr), 0);
    ASSERT_EQ(notice_complete_event(&r, 7, &c), 0);  // as if a thread had run c
    ASSERT_EQ(unregister_event_immediately(&r, &a, MSG_CANCELLED, slot_a), 0);
    EXPECT_EQ(a.state.load(), MSG_CANCELLED);

    MSG *taken = nullptr;
    ASSERT_EQ(pop_register_event_with_lock(&r, &taken), 0);
    EXPECT_EQ(taken, &b);  // a's slot is skipped
    MSG *done = nullptr;
    ASSERT_EQ(pop_complete_event(&r, &done), 0);
    EXPECT_EQ(done, &a);
    EXPECT_EQ(a.reactor_refs, 0);
    ASSERT_EQ(pop_complete_event(&r, &done), 0);
    EXPECT_EQ(done, &c);
    EXPECT_EQ(c.reactor_result, 7);
    ASSERT_EQ(pop_complete_event(&r, &done), 0);
    EXPECT_EQ(done, nullptr);
    device_reactor_uninit(&r);
}

TEST(DeviceReactorTest, FullCompleteQueueHoldsTheReactorThreadUntilACollect)
{
    DEVICE_REACTOR r;
    ASSERT_EQ(device_reactor_init(&r), 0);
    MSG msgs[DEVICE_REACTOR_QUEUE_ENTRIES + 1]{};
    for (int i = 0; i < DEVICE_REACTOR_QUEUE_ENTRIES; ++i) {
        msgs[i].reactor_refs = 1;
        ASSERT_EQ(notice_complete_event(&r, 0, &msgs[i]), 0);
    }
    std::atomic<bool> pushed{false};
    std::thread reactor_thread([&] {
        EXPECT_EQ(notice_complete_event(&r, 0, &msgs[DEVICE_REACTOR_QUEUE_ENTRIES]), 0);
        pushed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(pushed.load());
    MSG *done = nullptr;
    ASSERT_EQ(pop_complete_event(&r, &done), 0);
    EXPECT_EQ(done, &msgs[0]);
    reactor_thread.join();
    EXPECT_TRUE(pushed.load());
    int n = 1;
    while (pop_complete_event(&r, &done) == 0 && done != nullptr)
        ++n;
    EXPECT_EQ(n, DEVICE_REACTOR_QUEUE_ENTRIES + 1);
    device_reactor_uninit(&r);
}

// A reactor thread asked to stop may still hand back more completions than
// the queue holds before it sees the request: the stop's wait makes room at
// every check, so the thread ends and can be joined.
TEST(DeviceReactorTest, StoppingMakesRoomUntilTheThreadEnds)
{
    DEVICE_REACTOR r;
    ASSERT_EQ(device_reactor_init(&r), 0);
    constexpr int kCount = DEVICE_REACTOR_QUEUE_ENTRIES * 8;
    std::vector<MSG> msgs(kCount);
    THREAD_STATE state{THREAD_STATE_STOP_REQUESTED};
    std::atomic<int> pushed{0};
    std::thread reactor_thread([&] {
        for (int i = 0; i < kCount; ++i) {
            msgs[i].reactor_refs = 1;
            EXPECT_EQ(notice_complete_event(&r, 0, &msgs[i]), 0);
            ++pushed;
            // Later batches come after the stop's first look at the queue.
            if (i % DEVICE_REACTOR_QUEUE_ENTRIES == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        finished_thread(&state);
    });
    wait_reactor_thread(&r, &state);
    EXPECT_EQ(state.load(), THREAD_STATE_FINISHED);
    EXPECT_EQ(pushed.load(), kCount);
    // (Were it still held, room for the rest lets it end before the join.)
    for (MSG *m = nullptr; pushed.load() < kCount || m != nullptr;)
        pop_complete_event(&r, &m);
    reactor_thread.join();
    device_reactor_uninit(&r);
}

// Two reactor threads hand back completions while the frame side collects
// the way the frame does: collect until empty, re-arm the notice, collect
// once more, then wait on the notice and consume it. Wake-ups are raised once
// per sleep, so a wake-up lost between the last collect and the wait would
// leave completions behind; the wait's limit only tells such a hang from
// progress.
TEST(DeviceReactorTest, CompletionsPushedWhileCollectingAreNeverLeftBehind)
{
    DEVICE_REACTOR r;
    ASSERT_EQ(device_reactor_init(&r), 0);
    SELECTOR *container = nullptr;
    ASSERT_EQ(create_waitable_container(&container), 0);
    ASSERT_EQ(add_notice_handle(container, r.complete_queue.notice_read), 0);

    constexpr int kPerThread = 20000;
    std::vector<MSG> msgs(2 * kPerThread);
    auto producer = [&](int first) {
        for (int i = first; i < first + kPerThread; ++i) {
            msgs[i].reactor_refs = 1;
            EXPECT_EQ(notice_complete_event(&r, 0, &msgs[i]), 0);
        }
    };
    std::thread a(producer, 0), b(producer, kPerThread);
    int collected = 0;
    bool hung = false;
    while (collected < 2 * kPerThread && !hung) {
        MSG *done = nullptr;
        while (pop_complete_event(&r, &done) == 0 && done != nullptr)
            ++collected;
        if (collected == 2 * kPerThread)
            break;
        rearm_complete_notice(&r);
        if (pop_complete_event(&r, &done) == 0 && done != nullptr) {
            ++collected;
            continue;
        }
        int32_t fd = -1;
        uint32_t count = 0;
        ASSERT_EQ(wait_for_notice(container, 1, &fd, &count, 10000), 0);
        hung = count == 0;
        if (count != 0)
            drain_notice(fd);
    }
    a.join();
    b.join();
    EXPECT_FALSE(hung) << "collected " << collected;
    EXPECT_EQ(collected, 2 * kPerThread);
    destory_waitable_container(container);
    device_reactor_uninit(&r);
}

// ---- Operation routines ----

TEST(OperationTest, TcpReceiveAndSend)
{
    SocketPair p;
    char buf[8] = {};
    OP_PARA_CONN_SOCKET_RW rw{buf, 6, 0, 0};
    MSG recv{};
    make_msg(recv, p.fd[0], DEVICE_TYPE_TCP, OP_TYPE_RECV, &rw);
    int32_t done = 1;
    EXPECT_EQ(handle_msg(&recv, &done), MW_ERR_WOULD_BLOCK);
    EXPECT_EQ(done, 0);
    ASSERT_EQ(::write(p.fd[1], "abc", 3), 3);
    EXPECT_EQ(handle_msg(&recv, &done), MW_ERR_WOULD_BLOCK);  // 3 of 6: wait for more
    EXPECT_EQ(rw.done_length, 3u);
    ASSERT_EQ(::write(p.fd[1], "defg", 4), 4);
    EXPECT_EQ(handle_msg(&recv, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(std::string(buf, 6), "abcdef");

    OP_PARA_CONN_SOCKET_RW once{buf, 8, 0, 1};
    MSG one_shot{};
    make_msg(one_shot, p.fd[0], DEVICE_TYPE_TCP, OP_TYPE_RECV, &once);
    done = 1;
    EXPECT_EQ(handle_msg(&one_shot, &done), 0);  // the "g" left over is enough
    EXPECT_EQ(once.done_length, 1u);

    const uint32_t sent_before = socket_tcp_device_send_bytes();
    char out[] = "hello";
    OP_PARA_CONN_SOCKET_RW snd{out, 5, 0, 0};
    MSG send{};
    make_msg(send, p.fd[0], DEVICE_TYPE_TCP, OP_TYPE_SEND, &snd);
    done = 1;
    EXPECT_EQ(handle_msg(&send, &done), 0);
    EXPECT_EQ(snd.done_length, 5u);
    EXPECT_EQ(socket_tcp_device_send_bytes() - sent_before, 5u);
    char got[5];
    ASSERT_EQ(::read(p.fd[1], got, 5), 5);

    p.close_end(1);
    OP_PARA_CONN_SOCKET_RW closed{buf, 4, 0, 0};
    MSG eof{};
    make_msg(eof, p.fd[0], DEVICE_TYPE_TCP, OP_TYPE_RECV, &closed);
    done = 1;
    EXPECT_EQ(handle_msg(&eof, &done), MW_ERR_PEER_CLOSED);
    EXPECT_EQ(done, 1);
}

TEST(OperationTest, FileReadPastTheEndKeepsWhatWasRead)
{
    TempDir dir;
    const std::string path = dir.file("data");
    int32_t fd = -1;
    ASSERT_EQ(mw_open_ex(path.c_str(), MW_FILE_CREATE, &fd), 0);
    char text[] = "0123456789";
    OP_PARA_FS_RW w{text, 10, 0, 0};
    MSG write{};
    make_msg(write, fd, DEVICE_TYPE_FILE, OP_TYPE_FS_WRITE, &w);
    int32_t done = 1;
    EXPECT_EQ(handle_msg(&write, &done), 0);
    EXPECT_EQ(w.done_length, 10u);

    char buf[16] = {};
    OP_PARA_FS_RW r{buf, 8, 6, 0};
    MSG read{};
    make_msg(read, fd, DEVICE_TYPE_FILE, OP_TYPE_FS_READ, &r);
    done = 1;
    EXPECT_EQ(handle_msg(&read, &done), MW_ERR_END_OF_FILE);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(r.done_length, 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    mw_close_ex(fd);

    MSG bad{};
    make_msg(bad, fd, DEVICE_TYPE_FILE, 12, &r);
    EXPECT_EQ(handle_msg(&bad, &done), MW_ERR_BAD_OPERATION_TYPE);
}

// A gathered write puts its pieces one after the other at the offset, and
// one that was cut short goes on inside the piece where it stopped.
TEST(OperationTest, GatheredWriteGoesOnWhereItStopped)
{
    TempDir dir;
    const std::string path = dir.file("data");
    int32_t fd = -1;
    ASSERT_EQ(mw_open_ex(path.c_str(), MW_FILE_CREATE, &fd), 0);
    char a[] = "abcd", b[] = "efg", c[] = "hijkl";
    const iovec pieces[] = {{a, 4}, {b, 3}, {c, 5}};
    OP_PARA_FS_RW w{nullptr, 12, 2, 0, pieces, 3};
    MSG write{};
    make_msg(write, fd, DEVICE_TYPE_FILE, OP_TYPE_FS_WRITE, &w);
    int32_t done = 1;
    EXPECT_EQ(handle_msg(&write, &done), 0);
    EXPECT_EQ(w.done_length, 12u);
    // The same write, as if the first 5 bytes had made it already.
    OP_PARA_FS_RW rest{nullptr, 12, 20, 5, pieces, 3};
    make_msg(write, fd, DEVICE_TYPE_FILE, OP_TYPE_FS_WRITE, &rest);
    done = 1;
    EXPECT_EQ(handle_msg(&write, &done), 0);
    EXPECT_EQ(rest.done_length, 12u);
    mw_close_ex(fd);

    std::string disk(32, '\0');
    ASSERT_EQ(mw_open_ex(path.c_str(), 2, &fd), 0);
    uint32_t n = 0;
    ASSERT_EQ(mw_pread(fd, disk.data(), 32, 0, &n), 0);
    mw_close_ex(fd);
    EXPECT_EQ(disk.substr(0, n), std::string("\0\0abcdefghijkl", 14) + std::string(11, '\0') + "fghijkl");
}

namespace {

uint64_t g_fake_free_kb = 0;
int32_t fake_free_disk(const char *, uint64_t *free_kb)
{
    *free_kb = g_fake_free_kb;
    return 0;
}

}  // namespace

TEST(OperationTest, PresizingOpenChecksSpaceSizeAndGrowsInSteps)
{
    constexpr uint64_t MB = 1048576;
    struct Case {
        const char *what;
        uint64_t existing;
        uint64_t wanted;
        uint64_t free_kb;
        int32_t result;
        uint64_t size_after;
        int attempts;  // calls of the routine
    };
    const Case cases[] = {
        {"10 MB wanted, 20 MB free", 0, 10 * MB, 20 * 1024, MW_ERR_DISK_FULL, 0, 1},
        {"10 MB wanted, 200 MB free", 0, 10 * MB, 200 * 1024, 0, 10 * MB, 10},
        {"existing 3 MB over the wanted size", 4 * MB, 1 * MB, 200 * 1024, MW_ERR_FILE_TOO_LARGE, 4 * MB, 1},
        {"existing 1 MB over the wanted size", 2 * MB, 1 * MB, 200 * 1024, 0, 2 * MB, 1},
        {"no wanted size", 5, 0, 0, 0, 5, 1},
    };
    set_fs_free_disk_fn(fake_free_disk);
    for (const Case &c : cases) {
        TempDir dir;
        const std::string path = dir.file("work.gd");
        if (c.existing != 0) {
            int32_t fd = -1;
            ASSERT_EQ(mw_open_ex(path.c_str(), MW_FILE_CREATE, &fd), 0);
            ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.existing)), 0);
            mw_close_ex(fd);
        }
        g_fake_free_kb = c.free_kb;
        std::string copy = path;
        OP_PARA_FS_OPEN open{copy.data(), static_cast<uint32_t>(copy.size() + 1), FS_OPEN_CREATE, c.wanted, 0};
        MSG msg{};
    make_msg(msg, 0, DEVICE_TYPE_FILE, OP_TYPE_FS_OPEN, &open);
        EXPECT_EQ(is_a_pending_op(&msg), c.wanted != 0) << c.what;
        int32_t done = 1;
        int attempts = 0;
        int32_t rc;
        do {
            rc = handle_msg(&msg, &done);
            ++attempts;
        } while (done == 0 && attempts < 100);
        EXPECT_EQ(rc, c.result) << c.what;
        EXPECT_EQ(attempts, c.attempts) << c.what;
        uint64_t size = 0;
        mw_get_file_size_and_modified_time(path.c_str(), &size, nullptr);
        EXPECT_EQ(size, c.size_after) << c.what;
        if (c.result == 0) {
            EXPECT_NE(msg.info.device_id, UINT32_MAX) << c.what;
            mw_close_ex(static_cast<int32_t>(msg.info.device_id));
        } else {
            // The routine closed the file: no handle is left to close twice.
            EXPECT_EQ(msg.info.device_id, UINT32_MAX) << c.what;
        }
    }
    set_fs_free_disk_fn(nullptr);
}

TEST(OperationTest, ParameterCopyIsTheFramesOwn)
{
    char name[] = "example.test";
    uint32_t addrs[4];
    OP_PARA_DNS dns{name, sizeof name, addrs, 4};
    MSG_INFO poster{};
    poster.operation_type = OP_TYPE_DNS;
    poster.operation_parameter = &dns;
    MSG_INFO copy = poster;
    ASSERT_EQ(alloc_and_copy_para(&copy, &poster), 0);
    ASSERT_NE(copy.operation_parameter, &dns);
    auto *c = static_cast<OP_PARA_DNS *>(copy.operation_parameter);
    std::memcpy(name, "changed!", 8);
    EXPECT_STREQ(c->host_name, "example.test");
    EXPECT_EQ(c->addresses, addrs);  // results go to the poster's array
    EXPECT_EQ(dealloc_parameter(&copy), 0);
    EXPECT_EQ(copy.operation_parameter, nullptr);

    poster.operation_parameter = nullptr;
    EXPECT_EQ(alloc_and_copy_para(&copy, &poster), MW_ERR_INVALID_ARGUMENT);
    poster.operation_type = 12;
    EXPECT_EQ(alloc_and_copy_para(&copy, &poster), MW_ERR_BAD_OPERATION_TYPE);
    poster.operation_type = OP_TYPE_FS_CLOSE;
    poster.operation_parameter = &dns;  // the close has no record: none is copied
    ASSERT_EQ(alloc_and_copy_para(&copy, &poster), 0);
    EXPECT_EQ(copy.operation_parameter, nullptr);
}

// ---- Name-lookup cache ----

namespace {

DNS_CACHE_ENTRY entry_for(const std::string &name, uint32_t now, uint32_t addr, int32_t error = 0)
{
    DNS_CACHE_ENTRY e{};
    std::strncpy(e.host_name, name.c_str(), sizeof e.host_name - 1);
    e.name_length = static_cast<uint32_t>(name.size() + 1);
    e.lookup_time = now;
    e.error = error;
    if (error == 0) {
        e.addresses[0] = addr;
        e.address_count = 1;
        e.ttl[0] = DNS_TTL_OK_MS;
    } else {
        e.ttl[0] = DNS_TTL_FAILED_MS;
    }
    return e;
}

int32_t add_entry(DNS_CACHE *c, const DNS_CACHE_ENTRY &e, uint32_t now) { return dns_cache_add(c, &e, now); }

bool cached(DNS_CACHE *c, const std::string &name, uint32_t now, uint32_t *addr = nullptr)
{
    uint32_t a[4] = {}, count = 0;
    int32_t result = -5;
    const bool hit = dns_cache_query(c, name.c_str(), now, a, 4, &count, &result);
    if (hit && addr != nullptr)
        *addr = count != 0 ? a[0] : 0;
    return hit;
}

}  // namespace

TEST(DnsCacheTest, FullCacheReplacesTheLeastRecentlyUsedName)
{
    DNS_CACHE c;
    dns_cache_init(&c);
    const uint32_t now = 50000;
    for (uint32_t i = 0; i < DNS_CACHE_SIZE; ++i)
        ASSERT_EQ(add_entry(&c, entry_for("host" + std::to_string(i), now, i + 1), now), 0);
    EXPECT_TRUE(cached(&c, "host0", now));  // host0 is now the most recent
    ASSERT_EQ(add_entry(&c, entry_for("host29", now, 30), now), 0);
    EXPECT_FALSE(cached(&c, "host1", now));
    EXPECT_TRUE(cached(&c, "host0", now));
    uint32_t addr = 0;
    EXPECT_TRUE(cached(&c, "host29", now, &addr));
    EXPECT_EQ(addr, 30u);
    for (uint32_t i = 2; i < DNS_CACHE_SIZE; ++i)
        EXPECT_TRUE(cached(&c, "host" + std::to_string(i), now)) << i;
}

TEST(DnsCacheTest, ExpiredEntryGoesFirstAndSameNameIsKeptWhileFresh)
{
    DNS_CACHE c;
    dns_cache_init(&c);
    const uint32_t t0 = 1000;
    ASSERT_EQ(add_entry(&c, entry_for("failed", t0, 0, MW_ERR_DNS_FAILED), t0), 0);
    for (uint32_t i = 1; i < DNS_CACHE_SIZE; ++i)
        ASSERT_EQ(add_entry(&c, entry_for("host" + std::to_string(i), t0, i), t0), 0);
    // "failed" is the least recently used anyway; touch it so that only its
    // expiry makes it the one replaced.
    uint32_t a[1];
    uint32_t count = 0;
    int32_t result = 0;
    ASSERT_TRUE(dns_cache_query(&c, "failed", t0 + 3000, a, 1, &count, &result));
    EXPECT_EQ(result, MW_ERR_DNS_FAILED);
    const uint32_t later = t0 + 6000;
    ASSERT_EQ(add_entry(&c, entry_for("newcomer", later, 99), later), 0);
    EXPECT_FALSE(cached(&c, "failed", later));
    EXPECT_TRUE(cached(&c, "host1", later));

    // A fresh entry of the same name wins over a new lookup's result.
    ASSERT_EQ(add_entry(&c, entry_for("host1", later, 555), later), 0);
    uint32_t addr = 0;
    ASSERT_TRUE(cached(&c, "host1", later, &addr));
    EXPECT_EQ(addr, 1u);
    // After 30 s it is expired and is overwritten in place.
    const uint32_t much_later = t0 + DNS_TTL_OK_MS + 1;
    EXPECT_FALSE(cached(&c, "host1", much_later));
    ASSERT_EQ(add_entry(&c, entry_for("host1", much_later, 555), much_later), 0);
    ASSERT_TRUE(cached(&c, "host1", much_later, &addr));
    EXPECT_EQ(addr, 555u);
}

// ---- Reactors through the frame ----

namespace {

class ReactorTest : public FrameFixture {};

int32_t post(MSG_INFO info, Recorder &rec, uint32_t timeout, int16_t count = 1)
{
    info.user_data = &rec;
    info.reserved = 2;
    int32_t id = 0, rc = -100;
    EXPECT_TRUE(on_frame([&] { rc = post_message(&info, record_handler, count, timeout, &id); }));
    EXPECT_EQ(rc, 0);
    return id;
}

MSG_INFO tcp(int fd, uint16_t op, void *para)
{
    MSG_INFO info{};
    info.device_id = static_cast<uint32_t>(fd);
    info.device_type = DEVICE_TYPE_TCP;
    info.operation_type = op;
    info.operation_parameter = para;
    return info;
}

}  // namespace

TEST_F(ReactorTest, ReceivesOnOneSocketCompleteInPostingOrder)
{
    SocketPair p;
    char a[4], b[4];
    OP_PARA_CONN_SOCKET_RW ra{a, 4, 0, 0}, rb{b, 4, 0, 0};
    Recorder rec;
    const int32_t first = post(tcp(p.fd[0], OP_TYPE_RECV, &ra), rec, 5000);
    const int32_t second = post(tcp(p.fd[0], OP_TYPE_RECV, &rb), rec, 5000);
    uint32_t count = 0;
    int32_t rc = -1;
    ASSERT_TRUE(on_frame([&] { rc = peek_operation_count_by_device_id(p.fd[0], DEVICE_TYPE_TCP, &count); }));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(::write(p.fd[1], "12345678", 8), 8);
    ASSERT_TRUE(rec.wait_for(2));
    const auto calls = rec.calls();
    EXPECT_EQ(calls[0].msgid, first);
    EXPECT_EQ(calls[0].result, 0);
    EXPECT_EQ(calls[0].done_length, 4u);
    EXPECT_EQ(calls[0].pending_op_count, 1u);
    EXPECT_EQ(calls[1].msgid, second);
    EXPECT_EQ(calls[1].pending_op_count, 0u);
    // Each handler reads its own copy; the poster's records are untouched.
    EXPECT_EQ(ra.done_length, 0u);
}

TEST_F(ReactorTest, ReceiveOnAClosedPeerCompletesWithPeerClosed)
{
    SocketPair p;
    char buf[8];
    OP_PARA_CONN_SOCKET_RW r{buf, 8, 0, 0};
    Recorder rec;
    post(tcp(p.fd[0], OP_TYPE_RECV, &r), rec, 5000);
    ASSERT_TRUE(sync_frame());
    ASSERT_EQ(::write(p.fd[1], "xy", 2), 2);
    p.close_end(1);
    ASSERT_TRUE(rec.wait_for(1));
    EXPECT_EQ(rec.calls()[0].result, MW_ERR_PEER_CLOSED);
    EXPECT_EQ(rec.calls()[0].done_length, 2u);  // the bytes before the close are kept
}

TEST_F(ReactorTest, CancellingQueuedReceivesReportsThemAndLetsTheRestRun)
{
    SocketPair p;
    char a[2], b[2], c[2];
    OP_PARA_CONN_SOCKET_RW ra{a, 2, 0, 0}, rb{b, 2, 0, 0}, rc_{c, 2, 0, 0};
    Recorder rec;
    const int32_t head = post(tcp(p.fd[0], OP_TYPE_RECV, &ra), rec, 5000);
    const int32_t middle = post(tcp(p.fd[0], OP_TYPE_RECV, &rb), rec, 5000);
    const int32_t last = post(tcp(p.fd[0], OP_TYPE_RECV, &rc_), rec, 5000);
    ASSERT_TRUE(on_frame([&] { cancel_message_by_msgid(middle); }));
    ASSERT_TRUE(rec.wait_for(1));
    EXPECT_EQ(rec.calls()[0].msgid, middle);
    EXPECT_EQ(rec.calls()[0].result, MSG_RESULT_CANCELLED);
    ASSERT_TRUE(on_frame([&] { cancel_message_by_msgid(head); }));
    ASSERT_TRUE(rec.wait_for(2));
    EXPECT_EQ(rec.calls()[1].msgid, head);
    EXPECT_EQ(rec.calls()[1].result, MSG_RESULT_CANCELLED);
    ASSERT_EQ(::write(p.fd[1], "ok", 2), 2);
    ASSERT_TRUE(rec.wait_for(3));
    EXPECT_EQ(rec.calls()[2].msgid, last);
    EXPECT_EQ(rec.calls()[2].result, 0);
    EXPECT_EQ(rec.calls()[2].done_length, 2u);
}

TEST_F(ReactorTest, CancelByDeviceAndTimeoutInsideTheReactor)
{
    SocketPair p;
    char a[2], b[2];
    OP_PARA_CONN_SOCKET_RW ra{a, 2, 0, 0}, rb{b, 2, 0, 0};
    char out[] = "zz";
    OP_PARA_CONN_SOCKET_RW w{out, 2, 0, 0};
    Recorder rec;
    post(tcp(p.fd[0], OP_TYPE_RECV, &ra), rec, 5000);
    post(tcp(p.fd[0], OP_TYPE_RECV, &rb), rec, 5000);
    ASSERT_TRUE(on_frame([&] { cancel_message_by_device_id(p.fd[0], DEVICE_TYPE_TCP); }));
    ASSERT_TRUE(rec.wait_for(2));
    for (const auto &cb : rec.calls())
        EXPECT_EQ(cb.result, MSG_RESULT_CANCELLED);

    Recorder timed;
    post(tcp(p.fd[0], OP_TYPE_RECV, &ra), timed, 50);
    advance_clock(50);
    ASSERT_TRUE(sync_frame());
    ASSERT_TRUE(timed.wait_for(1));
    EXPECT_EQ(timed.calls()[0].result, MSG_RESULT_TIMEOUT);
    EXPECT_EQ(timed.calls()[0].elapsed, 50u);

    // The socket is free again: a send goes through and the peer gets it.
    Recorder sent;
    post(tcp(p.fd[0], OP_TYPE_SEND, &w), sent, 5000);
    ASSERT_TRUE(sent.wait_for(1));
    EXPECT_EQ(sent.calls()[0].result, 0);
    char got[2];
    EXPECT_EQ(::read(p.fd[1], got, 2), 2);
    uint32_t count = 9;
    ASSERT_TRUE(on_frame([&] { peek_operation_count_by_device_id(p.fd[0], DEVICE_TYPE_TCP, &count); }));
    EXPECT_EQ(count, 0u);
}

// ---- Buffers of withdrawn operations ----
//
// A poster may free the buffer of an operation as soon as its cancel call
// returns, or in the frame's uninit callback; no reactor thread may touch it
// after that. Under AddressSanitizer a late touch aborts the test.

namespace {

constexpr size_t kBigSend = 4 * 1024 * 1024;  // far more than a socket buffer holds

// Waits (at most 5 s) until the socket has something to read.
bool wait_readable(int fd)
{
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 5000) == 1;
}

// Reads what arrives on a non-blocking socket until nothing has come for
// `quiet_ms` milliseconds (or 5 s have passed). It ends only right after a
// read found the socket empty, so whatever was in flight has been read.
size_t drain_until_quiet(int fd, int quiet_ms)
{
    using std::chrono::steady_clock;
    std::vector<char> chunk(65536);
    size_t total = 0;
    const auto give_up = steady_clock::now() + std::chrono::seconds(5);
    auto last_data = steady_clock::now();
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            total += static_cast<size_t>(n);
            last_data = steady_clock::now();
            continue;
        }
        const auto now = steady_clock::now();
        if (n == 0 || now - last_data >= std::chrono::milliseconds(quiet_ms) || now >= give_up)
            return total;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

TEST_F(ReactorTest, CancelledSendInsideTheReactorNeverTouchesItsBufferAgain)
{
    // The send has filled the socket and waits for room when it is
    // cancelled, its buffer freed and the peer starts reading.
    enum class Cancel { kByDevice, kById };
    for (const Cancel how : {Cancel::kByDevice, Cancel::kById}) {
        SCOPED_TRACE(how == Cancel::kByDevice ? "by device" : "by id");
        SocketPair p;
        auto *buffer = new char[kBigSend];
        std::memset(buffer, 'x', kBigSend);
        OP_PARA_CONN_SOCKET_RW w{buffer, static_cast<uint32_t>(kBigSend), 0, 0};
        Recorder rec;
        const int32_t id = post(tcp(p.fd[0], OP_TYPE_SEND, &w), rec, 60000);
        ASSERT_TRUE(wait_readable(p.fd[1]));
        size_t received = 0;
        ASSERT_TRUE(on_frame([&] {
            if (how == Cancel::kByDevice)
                EXPECT_EQ(cancel_message_by_device_id(p.fd[0], DEVICE_TYPE_TCP), 0);
            else
                EXPECT_EQ(cancel_message_by_msgid(id), 0);
            delete[] buffer;
            received = drain_until_quiet(p.fd[1], 200);
        }));
        ASSERT_TRUE(rec.wait_for(1));
        const Callback cb = rec.calls()[0];
        EXPECT_EQ(cb.result, MSG_RESULT_CANCELLED);
        // Everything sent had been sent before the cancel: the peer got
        // exactly that, and the rest never left.
        EXPECT_EQ(received, cb.done_length);
        EXPECT_LT(received, kBigSend);
    }
}

TEST_F(ReactorTest, SendPostedAndCancelledInOneCallbackNeverStarts)
{
    enum class Cancel { kByDevice, kById };
    for (const Cancel how : {Cancel::kByDevice, Cancel::kById}) {
        SCOPED_TRACE(how == Cancel::kByDevice ? "by device" : "by id");
        SocketPair p;
        Recorder rec;
        ASSERT_TRUE(on_frame([&] {
            auto *buffer = new char[kBigSend];
            std::memset(buffer, 'y', kBigSend);
            OP_PARA_CONN_SOCKET_RW w{buffer, static_cast<uint32_t>(kBigSend), 0, 0};
            MSG_INFO info = tcp(p.fd[0], OP_TYPE_SEND, &w);
            info.user_data = &rec;
            info.reserved = 2;
            int32_t id = 0;
            ASSERT_EQ(post_message(&info, record_handler, 1, 60000, &id), 0);
            if (how == Cancel::kByDevice)
                EXPECT_EQ(cancel_message_by_device_id(p.fd[0], DEVICE_TYPE_TCP), 0);
            else
                EXPECT_EQ(cancel_message_by_msgid(id), 0);
            delete[] buffer;
        }));
        ASSERT_TRUE(rec.wait_for(1));
        EXPECT_EQ(rec.calls()[0].result, MSG_RESULT_CANCELLED);
        EXPECT_EQ(rec.calls()[0].done_length, 0u);
        EXPECT_EQ(drain_until_quiet(p.fd[1], 50), 0u);
    }
}

namespace {

// What the uninit callback of the stop test works on.
struct StoppingModule {
    int sock = -1;
    int peer = -1;
    char *buffer = nullptr;
    int32_t cancel_rc = -100;
    int32_t peek_rc = -100;
    uint32_t still_registered = 0;
    size_t received = 0;
    bool close_own_socket = false;  // and let the number go to a new socket
    int successor = -1;
};

// Stops as an engine module does: cancels its socket, frees the buffer of
// the send still in progress, and (here) lets the peer read on.
int32_t stop_module(void *arg)
{
    auto *m = static_cast<StoppingModule *>(arg);
    m->peek_rc = peek_operation_count_by_device_id(m->sock, DEVICE_TYPE_TCP, &m->still_registered);
    m->cancel_rc = cancel_message_by_device_id(m->sock, DEVICE_TYPE_TCP);
    delete[] m->buffer;
    m->buffer = nullptr;
    m->received = drain_until_quiet(m->peer, 200);
    if (m->close_own_socket) {
        ::close(m->sock);
        const int fresh = socket(AF_INET, SOCK_DGRAM, 0);
        m->successor = fresh == m->sock || fresh < 0 ? fresh : dup2(fresh, m->sock);
        if (fresh != m->sock && fresh >= 0)
            ::close(fresh);
    }
    return 0;
}

}  // namespace

TEST(FrameStopTest, ModulesMayFreeOperationBuffersWhenTheFrameStops)
{
    SocketPair p;
    StoppingModule module;
    module.sock = p.fd[0];
    module.peer = p.fd[1];
    module.buffer = new char[kBigSend];
    std::memset(module.buffer, 'z', kBigSend);
    ASSERT_EQ(start_asyn_frame(nullptr, nullptr, stop_module, &module), 0);
    OP_PARA_CONN_SOCKET_RW w{module.buffer, static_cast<uint32_t>(kBigSend), 0, 0};
    Recorder rec;
    int32_t rc = -100;
    ASSERT_TRUE(on_frame([&] {
        MSG_INFO info = tcp(p.fd[0], OP_TYPE_SEND, &w);
        info.user_data = &rec;
        info.reserved = 2;
        rc = post_message(&info, record_handler, 1, 60000, nullptr);
    }));
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(wait_readable(p.fd[1]));
    EXPECT_EQ(stop_asyn_frame(), 0);
    // The reactors had stopped before the module did: the cancel had nothing
    // left to do, the send was still registered, and once the peer had read
    // what was in flight nothing more came.
    EXPECT_EQ(module.cancel_rc, 0);
    EXPECT_EQ(module.peek_rc, 0);
    EXPECT_EQ(module.still_registered, 1u);
    EXPECT_LT(module.received, kBigSend);
    EXPECT_EQ(rec.size(), 0u);  // nothing is reported after the stop
    // The socket still registered was closed by the stop.
    EXPECT_EQ(fcntl(p.fd[0], F_GETFD), -1);
    p.fd[0] = -1;
}

// A module that closes its own socket when the frame stops: the reactor's
// last sweep, which closes the sockets still registered, must not close the
// descriptor number again, now another socket's.
TEST(FrameStopTest, SocketClosedByItsModuleAtStopIsNotClosedAgain)
{
    SocketPair p;
    StoppingModule module;
    module.sock = p.fd[0];
    module.peer = p.fd[1];
    module.close_own_socket = true;
    ASSERT_EQ(start_asyn_frame(nullptr, nullptr, stop_module, &module), 0);
    char buffer[64];
    OP_PARA_CONN_SOCKET_RW r{buffer, sizeof(buffer), 0, 0};
    Recorder rec;
    int32_t rc = -100;
    ASSERT_TRUE(on_frame([&] {
        MSG_INFO info = tcp(p.fd[0], OP_TYPE_RECV, &r);
        info.user_data = &rec;
        rc = post_message(&info, record_handler, 1, 60000, nullptr);
    }));
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(stop_asyn_frame(), 0);
    p.fd[0] = -1;  // the module closed it
    EXPECT_EQ(module.still_registered, 1u);
    ASSERT_EQ(module.successor, module.sock);
    EXPECT_NE(fcntl(module.successor, F_GETFD), -1) << "the successor socket was closed";
    ::close(module.successor);
}

// ---- Name lookups through the frame, with a scripted resolver ----

namespace {

struct FakeResolver {
    std::mutex lock;
    std::condition_variable cv;
    int calls = 0;
    bool blocking = false;  // hold each lookup until released
    bool released = false;
    bool fail = false;
    uint32_t address = 0x0100007F;
};

FakeResolver *g_resolver_script = nullptr;

int32_t scripted_resolve(const char *, uint32_t *addresses, uint32_t capacity, uint32_t *count)
{
    FakeResolver &f = *g_resolver_script;
    std::unique_lock guard(f.lock);
    ++f.calls;
    f.cv.notify_all();
    if (f.blocking)
        f.cv.wait_for(guard, std::chrono::seconds(5), [&] { return f.released; });
    if (f.fail || capacity == 0)
        return MW_ERR_DNS_FAILED;
    addresses[0] = f.address;
    *count = 1;
    return 0;
}

class DnsReactorTest : public FrameFixture {
protected:
    void SetUp() override
    {
        g_resolver_script = &script;
        set_dns_resolver(scripted_resolve);
        FrameFixture::SetUp();
    }
    void TearDown() override
    {
        release();
        FrameFixture::TearDown();
        set_dns_resolver(nullptr);
        g_resolver_script = nullptr;
    }
    void release()
    {
        std::lock_guard guard(script.lock);
        script.released = true;
        script.cv.notify_all();
    }
    bool wait_resolver_calls(int n)
    {
        std::unique_lock guard(script.lock);
        return script.cv.wait_for(guard, std::chrono::seconds(5), [&] { return script.calls >= n; });
    }
    int resolver_calls()
    {
        std::lock_guard guard(script.lock);
        return script.calls;
    }
    MSG_INFO lookup_info(const char *name, Recorder &rec)
    {
        para = OP_PARA_DNS{const_cast<char *>(name), static_cast<uint32_t>(std::strlen(name) + 1), addrs, 4};
        MSG_INFO info{};
        info.operation_type = OP_TYPE_DNS;
        info.operation_parameter = &para;
        info.user_data = &rec;
        return info;
    }
    int32_t lookup(const char *name, Recorder &rec, uint32_t timeout = 60000)
    {
        return post(lookup_info(name, rec), rec, timeout);
    }
    FakeResolver script;
    uint32_t addrs[4] = {};
    OP_PARA_DNS para{};
};

}  // namespace

TEST_F(DnsReactorTest, AnswersFromTheCacheFor30sAndFailuresFor5s)
{
    Recorder first;
    lookup("cdn.example", first);
    ASSERT_TRUE(first.wait_for(1));
    EXPECT_EQ(first.calls()[0].result, 0);
    EXPECT_EQ(first.calls()[0].done_length, 1u);
    EXPECT_EQ(addrs[0], 0x0100007Fu);

    advance_clock(10000);
    Recorder again;
    lookup("cdn.example", again);
    ASSERT_TRUE(again.wait_for(1));
    EXPECT_EQ(again.calls()[0].result, 0);
    EXPECT_EQ(resolver_calls(), 1);

    advance_clock(20001);  // 30 s after the lookup
    Recorder stale;
    lookup("cdn.example", stale);
    ASSERT_TRUE(stale.wait_for(1));
    EXPECT_EQ(resolver_calls(), 2);

    {
        std::lock_guard guard(script.lock);
        script.fail = true;
    }
    Recorder failed, failed_again, retried;
    lookup("missing.example", failed);
    ASSERT_TRUE(failed.wait_for(1));
    EXPECT_EQ(failed.calls()[0].result, MW_ERR_DNS_FAILED);
    advance_clock(3000);
    lookup("missing.example", failed_again);
    ASSERT_TRUE(failed_again.wait_for(1));
    EXPECT_EQ(failed_again.calls()[0].result, MW_ERR_DNS_FAILED);
    EXPECT_EQ(resolver_calls(), 3);
    advance_clock(2001);
    lookup("missing.example", retried);
    ASSERT_TRUE(retried.wait_for(1));
    EXPECT_EQ(resolver_calls(), 4);
}

TEST_F(DnsReactorTest, OverlongNamesAreRefusedAndLongOnesAreNotCached)
{
    const std::string overlong(254, 'a');
    Recorder refused;
    lookup(overlong.c_str(), refused);
    ASSERT_TRUE(refused.wait_for(1));
    EXPECT_EQ(refused.calls()[0].result, MW_ERR_DNS_FAILED);
    EXPECT_EQ(resolver_calls(), 0);

    const std::string long_name(200, 'b');
    Recorder one, two;
    lookup(long_name.c_str(), one);
    ASSERT_TRUE(one.wait_for(1));
    lookup(long_name.c_str(), two);
    ASSERT_TRUE(two.wait_for(1));
    EXPECT_EQ(two.calls()[0].result, 0);
    EXPECT_EQ(resolver_calls(), 2);
}

TEST_F(DnsReactorTest, CancelReportsAQueuedLookupAtOnceAndARunningOneWhenItReturns)
{
    script.blocking = true;
    Recorder running, queued;
    const int32_t run_id = lookup("slow.example", running);
    ASSERT_TRUE(wait_resolver_calls(1));
    const int32_t queued_id = lookup("other.example", queued);
    ASSERT_TRUE(on_frame([&] { cancel_message_by_msgid(queued_id); }));
    ASSERT_TRUE(queued.wait_for(1));
    EXPECT_EQ(queued.calls()[0].result, MSG_RESULT_CANCELLED);

    ASSERT_TRUE(on_frame([&] { cancel_message_by_msgid(run_id); }));
    ASSERT_TRUE(sync_frame());
    EXPECT_EQ(running.size(), 0u);  // still inside the resolver
    release();
    ASSERT_TRUE(running.wait_for(1));
    EXPECT_EQ(running.calls()[0].result, MSG_RESULT_CANCELLED);
    EXPECT_EQ(resolver_calls(), 1);
}

TEST_F(DnsReactorTest, CancelledRunningLookupNeverWritesThePostersArray)
{
    // The poster frees its address array right after the cancel; the
    // resolver answers only afterwards.
    script.blocking = true;
    Recorder rec;
    auto *addresses = new uint32_t[4]();
    char name[] = "slow.example";
    OP_PARA_DNS p{name, sizeof name, addresses, 4};
    MSG_INFO info{};
    info.operation_type = OP_TYPE_DNS;
    info.operation_parameter = &p;
    const int32_t id = post(info, rec, 60000);
    ASSERT_TRUE(wait_resolver_calls(1));
    ASSERT_TRUE(on_frame([&] {
        EXPECT_EQ(cancel_message_by_msgid(id), 0);
        delete[] addresses;
    }));
    release();
    ASSERT_TRUE(rec.wait_for(1));
    EXPECT_EQ(rec.calls()[0].result, MSG_RESULT_CANCELLED);
    EXPECT_EQ(rec.calls()[0].done_length, 0u);  // no address delivered
}

TEST_F(DnsReactorTest, TimedOutLookupReportsCancelOnlyWhenItWasCancelled)
{
    script.blocking = true;
    // A lookup that times out inside the resolver and is then cancelled
    // reports -2 when the resolver returns.
    Recorder cancelled;
    const int32_t id = lookup("slow.example", cancelled, 100);
    ASSERT_TRUE(wait_resolver_calls(1));
    advance_clock(100);
    ASSERT_TRUE(sync_frame());
    ASSERT_TRUE(on_frame([&] { cancel_message_by_msgid(id); }));
    release();
    ASSERT_TRUE(cancelled.wait_for(1));
    EXPECT_EQ(cancelled.calls()[0].result, MSG_RESULT_CANCELLED);

    // A cancel for an id of no live message is not remembered: the lookup
    // that gets that id next still reports its own timeout as -1.
    {
        std::lock_guard guard(script.lock);
        script.released = false;
    }
    Recorder timed_out, dummy;
    int32_t dummy_id = 0, next = 0, rc = -100;
    const MSG_INFO info = lookup_info("slower.example", timed_out);
    ASSERT_TRUE(on_frame([&] {
        start_timer(record_handler, 1, 600000, 0, &dummy, &dummy_id);
        cancel_message_by_msgid(dummy_id + 1);
        rc = post_message(&info, record_handler, 1, 100, &next);
    }));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(next, dummy_id + 1);
    ASSERT_TRUE(wait_resolver_calls(2));
    advance_clock(100);
    ASSERT_TRUE(sync_frame());
    release();
    ASSERT_TRUE(timed_out.wait_for(1));
    EXPECT_EQ(timed_out.calls()[0].result, MSG_RESULT_TIMEOUT);
}

// ---- The system resolver and a name server that never answers ----

// Inside a private mount and network namespace (the test after this one
// starts it so): /etc/resolv.conf names a name server on loopback that takes
// the queries and never answers, with a 30-second time-out. A stop of the
// frame while the system resolver waits for it returns without waiting for
// the time-out: before, the end of the runtime (and so of the application)
// waited as long as the name server took.
TEST_F(FrameFixture, DISABLED_InNamespaceStopDoesNotWaitForASilentNameServer)
{
    ASSERT_NE(std::getenv("LUMO_SILENT_DNS_NETNS"), nullptr);
    ASSERT_TRUE(netns_loopback::setup());
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    TempDir dir;
    const std::string conf = dir.file("resolv.conf");
    {
        std::ofstream out(conf);
        out << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    }
    ASSERT_EQ(mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    const int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&at), sizeof at), 0) << std::strerror(errno);

    set_dns_resolver(nullptr);
    Recorder rec;
    uint32_t addresses[4] = {};
    char name[] = "silent.lumo.example";
    OP_PARA_DNS p{name, sizeof name, addresses, 4};
    MSG_INFO info{};
    info.operation_type = OP_TYPE_DNS;
    info.operation_parameter = &p;
    post(info, rec, 60000);
    // The query has reached the name server: the resolver waits for it.
    pollfd query{server, POLLIN, 0};
    ASSERT_EQ(poll(&query, 1, 20000), 1) << "no query reached the name server";

    auto stopped = std::async(std::launch::async, [] { return stop_asyn_frame(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the stop waited for the name server's time-out";
    EXPECT_EQ(stopped.get(), 0);
    EXPECT_EQ(rec.size(), 0u) << "a lookup given up at the end is reported to nobody";
    close(server);
}

TEST(SilentNameServer, TheFramesStopDoesNotWaitForIt)
{
    if (std::system("unshare -mn true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "creating mount and network namespaces is not permitted here";
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string command = std::string("LUMO_SILENT_DNS_NETNS=1 unshare -mn '") + self +
                                "' --gtest_also_run_disabled_tests"
                                " --gtest_filter=FrameFixture.DISABLED_InNamespaceStopDoesNotWaitForASilentNameServer"
                                " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "run it by hand to see the failure: " << command;
}

// ---- File reactor through the frame ----

TEST_F(ReactorTest, PresizingOpenRunsOnItsOwnThreadAndGeneralOperationsFollow)
{
    TempDir dir;
    std::string path = dir.file("big.gd");
    set_fs_free_disk_fn(fake_free_disk);
    g_fake_free_kb = 1024 * 1024;
    OP_PARA_FS_OPEN open{path.data(), static_cast<uint32_t>(path.size() + 1), FS_OPEN_CREATE, 3 * 1048576, 0};
    MSG_INFO info{};
    info.device_type = DEVICE_TYPE_FILE;
    info.operation_type = OP_TYPE_FS_OPEN;
    info.operation_parameter = &open;
    Recorder opened;
    post(info, opened, 10000);
    ASSERT_TRUE(opened.wait_for(1));
    set_fs_free_disk_fn(nullptr);
    ASSERT_EQ(opened.calls()[0].result, 0);
    const uint32_t handle = opened.calls()[0].device_id;
    uint64_t size = 0;
    mw_get_file_size_and_modified_time(path.c_str(), &size, nullptr);
    EXPECT_EQ(size, 3u * 1048576);

    char text[] = "payload";
    OP_PARA_FS_RW w{text, 7, 1000, 0};
    MSG_INFO winfo{};
    winfo.device_id = handle;
    winfo.device_type = DEVICE_TYPE_FILE;
    winfo.operation_type = OP_TYPE_FS_WRITE;
    winfo.operation_parameter = &w;
    Recorder written;
    post(winfo, written, 10000);
    ASSERT_TRUE(written.wait_for(1));
    EXPECT_EQ(written.calls()[0].result, 0);
    EXPECT_EQ(written.calls()[0].done_length, 7u);

    MSG_INFO cinfo{};
    cinfo.device_id = handle;
    cinfo.device_type = DEVICE_TYPE_FILE;
    cinfo.operation_type = OP_TYPE_FS_CLOSE;
    Recorder closed;
    post(cinfo, closed, 10000);
    ASSERT_TRUE(closed.wait_for(1));
    EXPECT_EQ(closed.calls()[0].result, 0);
}
