// Throughput of the asynchronous frame: posted messages, timers through the
// wheel, and a loopback TCP stream through the socket reactor, measured in
// the same run as a plain blocking socket pair on the same loopback (the
// physical limit of this machine).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/device_handler.h"

namespace {

// ---- Waiting for the frame ----

struct Done {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    void set()
    {
        std::lock_guard guard(lock);
        done = true;
        cv.notify_all();
    }
    void wait()
    {
        std::unique_lock guard(lock);
        cv.wait_for(guard, std::chrono::seconds(60), [&] { return done; });
    }
};

struct Call {
    std::function<void()> body;
};

int32_t run_call(void *arg)
{
    auto *call = static_cast<Call *>(arg);
    call->body();
    delete call;
    return 0;
}

// Runs `body` on the frame thread (does not wait).
void on_frame(std::function<void()> body) { post_message_from_other_thread(run_call, new Call{std::move(body)}); }

// ---- Posted messages ----

struct Counter {
    uint64_t left = 0;
    Done done;
};

int32_t count_down(const MSG_INFO *info, int32_t, int16_t, uint32_t, int32_t)
{
    auto *c = static_cast<Counter *>(info->user_data);
    if (--c->left == 0)
        c->done.set();
    return 0;
}

// Timeout-0 messages posted in batches from the frame thread: the cost of a
// post, its pass through the new-message queue and the immediate list, and
// its callback.
void BM_PostedMessages(benchmark::State &state)
{
    const auto batch = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        Counter c;
        c.left = batch;
        on_frame([&] {
            for (uint64_t i = 0; i < batch; ++i) {
                int32_t id = 0;
                start_timer(count_down, 1, 0, 0, &c, &id);
            }
        });
        c.done.wait();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
}
BENCHMARK(BM_PostedMessages)->Arg(256)->Arg(4096)->UseRealTime();

// ---- Timers through the wheel, on a virtual clock ----

std::atomic<uint32_t> g_virtual_ms{0};
int32_t virtual_clock(uint32_t *ms)
{
    *ms = g_virtual_ms.load();
    return 0;
}

// Timers of 10 ms to 2 s spread over the wheel's slots and revolutions, all
// armed and then expired by one step of the clock.
void BM_TimerWheel(benchmark::State &state)
{
    const auto count = static_cast<uint64_t>(state.range(0));
    g_virtual_ms = 1000000;
    set_asyn_frame_clock(virtual_clock);
    for (auto _ : state) {
        Counter c;
        c.left = count;
        Counter armed;
        armed.left = 1;
        on_frame([&] {
            for (uint64_t i = 0; i < count; ++i) {
                int32_t id = 0;
                start_timer(count_down, 1, static_cast<uint32_t>(10 + (i * 7919) % 2000), 0, &c, &id);
            }
            // Reported only once everything posted before it is armed.
            int32_t id = 0;
            start_timer(count_down, 1, 0, 0, &armed, &id);
        });
        armed.done.wait();
        g_virtual_ms += 2010;
        on_frame([] {});  // wake the frame to see the new time
        c.done.wait();
    }
    set_asyn_frame_clock(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_TimerWheel)->Arg(256)->Arg(8192)->UseRealTime();

// ---- Loopback TCP stream ----

constexpr uint32_t kChunk = 256 * 1024;
constexpr uint64_t kStreamBytes = 256ull * 1024 * 1024;

// A connected loopback TCP pair.
bool tcp_pair(int fds[2])
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        ::close(listener);
        return false;
    }
    fds[0] = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = ::connect(fds[0], reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    fds[1] = ok ? ::accept(listener, nullptr, nullptr) : -1;
    ::close(listener);
    return ok && fds[1] >= 0;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct Stream {
    int send_fd = -1;
    int recv_fd = -1;
    uint64_t total = 0;
    uint64_t posted = 0;  // bytes of the sends posted so far
    uint64_t received = 0;
    uint32_t outstanding = 0;  // operations posted and not yet reported
    bool cancelled = false;
    std::vector<char> out = std::vector<char>(kChunk, 'x');
    std::vector<char> in[2] = {std::vector<char>(kChunk), std::vector<char>(kChunk)};
    uint32_t next_in = 0;
    int32_t error = 0;
    Done done;
};

int32_t on_recv(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t);
int32_t on_send(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t);

void post_op(Stream *s, int fd, uint16_t op, char *buffer, uint32_t one_shot, msg_handler handler)
{
    OP_PARA_CONN_SOCKET_RW rw{buffer, kChunk, 0, one_shot};
    MSG_INFO info{};
    info.device_id = static_cast<uint32_t>(fd);
    info.device_type = DEVICE_TYPE_TCP;
    info.operation_type = op;
    info.operation_parameter = &rw;
    info.user_data = s;
    if (post_message(&info, handler, 1, 30000, nullptr) == 0)
        ++s->outstanding;
}

void post_send(Stream *s)
{
    s->posted += kChunk;
    post_op(s, s->send_fd, OP_TYPE_SEND, s->out.data(), 0, on_send);
}

void post_recv(Stream *s) { post_op(s, s->recv_fd, OP_TYPE_RECV, s->in[s->next_in++ % 2].data(), 1, on_recv); }

// The stream ends once everything arrived and every operation reported;
// the receive still waiting then is cancelled with its socket.
void settle(Stream *s)
{
    if (s->received >= s->total && !s->cancelled) {
        s->cancelled = true;
        cancel_message_by_device_id(static_cast<uint32_t>(s->recv_fd), DEVICE_TYPE_TCP);
    }
    if (s->outstanding == 0)
        s->done.set();
}

int32_t on_send(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    auto *s = static_cast<Stream *>(info->user_data);
    --s->outstanding;
    if (result != 0 && s->error == 0)
        s->error = result;
    else if (s->posted < s->total)
        post_send(s);
    settle(s);
    return 0;
}

int32_t on_recv(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    auto *s = static_cast<Stream *>(info->user_data);
    --s->outstanding;
    if (result == 0) {
        s->received += static_cast<const OP_PARA_CONN_SOCKET_RW *>(info->operation_parameter)->done_length;
        if (s->received < s->total)
            post_recv(s);
    } else if (result != MSG_RESULT_CANCELLED && s->error == 0) {
        s->error = result;
    }
    settle(s);
    return 0;
}

// 256 MB from one end of a loopback connection to the other, both ends
// driven by the frame: sends of 256 KB and one-shot receives of up to 256 KB,
// two of each outstanding.
void BM_TcpStreamThroughReactor(benchmark::State &state)
{
    int fds[2];
    if (!tcp_pair(fds)) {
        state.SkipWithError("no loopback connection");
        return;
    }
    set_nonblocking(fds[0]);
    set_nonblocking(fds[1]);
    for (auto _ : state) {
        Stream s;
        s.send_fd = fds[0];
        s.recv_fd = fds[1];
        s.total = kStreamBytes;
        on_frame([&] {
            post_recv(&s);
            post_recv(&s);
            post_send(&s);
            post_send(&s);
        });
        s.done.wait();
        if (s.error != 0 || s.received != s.total) {
            state.SkipWithError("stream failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_TcpStreamThroughReactor)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same 256 MB over a blocking loopback connection, one writer and one
// reader thread, with the same chunk size.
void BM_TcpStreamBlockingPair(benchmark::State &state)
{
    int fds[2];
    if (!tcp_pair(fds)) {
        state.SkipWithError("no loopback connection");
        return;
    }
    for (auto _ : state) {
        std::thread writer([&] {
            std::vector<char> out(kChunk, 'x');
            uint64_t sent = 0;
            while (sent < kStreamBytes) {
                const ssize_t n = ::send(fds[0], out.data(), kChunk, 0);
                if (n <= 0)
                    break;
                sent += static_cast<uint64_t>(n);
            }
        });
        std::vector<char> in(kChunk);
        uint64_t got = 0;
        while (got < kStreamBytes) {
            const ssize_t n = ::recv(fds[1], in.data(), kChunk, 0);
            if (n <= 0)
                break;
            got += static_cast<uint64_t>(n);
        }
        writer.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_TcpStreamBlockingPair)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (start_asyn_frame(nullptr, nullptr, nullptr, nullptr) != 0)
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    stop_asyn_frame();
    benchmark::Shutdown();
    return 0;
}
