// Throughput of the reliable-UDP transport on loopback: two endpoints on real
// UDP sockets on 127.0.0.1, driven by a thin single-threaded loop (poll, the
// wall clock in milliseconds, the transport's timers), one stream of 16 KiB
// commands from A to B, without loss and with 2 % of datagrams dropped in
// the receive path. The peer in the same run is a plain blocking TCP stream
// over loopback with the same command size.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "common/interface/os_mem.h"
#include "download_engine/p2p_transfer_layer/udt_device.h"

namespace {

// The byte totals are whole multiples of the chunk: 64 MiB is 4096 commands of 16 KiB, so sent_
// lands exactly on the total. The TCP run moves four times as much, and since both report bytes
// per second the figures still compare.
constexpr uint32_t kChunk = 16 * 1024;
constexpr uint64_t kUdtBytes = 64ull << 20;
constexpr uint64_t kTcpBytes = 256ull << 20;

// Milliseconds cut to 32 bits, which wrap after about 49.7 days of the steady clock. Use the
// result for differences, not as an absolute time.
uint32_t wall_ms()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Binds to port 0 so that the kernel picks a free port, then reads the choice back with
// getsockname; *port is in host order. The socket has to be non-blocking because read_all reads
// until recvfrom fails.
int udp_socket(uint16_t *port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// The loop: both sockets, the transport's timers on the wall clock, and the
// stream's two owners.
class Loop {
public:
    // The fixed seed makes the sequence of loss draws the same in each run. The sockets come first
    // because the transport's callbacks need their ports. The UDT_IO callbacks get this object as
    // their context; the owner and accept callbacks get none and reach it through self_.
    explicit Loop(double loss) : loss_(loss), rng_(42)
    {
        fd_a_ = udp_socket(&port_a_);
        fd_b_ = udp_socket(&port_b_);
        self_ = this;
        UDT_IO io{this, now, sendto, free_udp, start_timer, cancel_timer};
        udt_set_io(&io);
        init_udt_modular();
        const UDT_OWNER_FUNCS funcs{connect_done, send_done, nullptr, recv_done, nullptr};
        udt_set_owner_funcs(&funcs);
        udt_set_accept_func(accept);
    }
    // Shuts the transport down while its I/O table and self_ are still in place, then delivers the
    // cancellations that are left, and only then restores the defaults and closes the sockets.
    ~Loop()
    {
        uninit_udt_modular();
        while (!cancelled_.empty()) {
            // The list is moved out before the calls because a callback may cancel another timer,
            // which appends to cancelled_ and would invalidate the iteration. The outer loop picks
            // up such additions.
            auto list = std::move(cancelled_);
            cancelled_.clear();
            for (auto &[fn, arg] : list)
                fn(arg, -2);
        }
        UDT_IO io = udt_default_io();
        udt_set_io(&io);
        udt_set_owner_funcs(nullptr);
        udt_set_accept_func(nullptr);
        ::close(fd_a_);
        ::close(fd_b_);
        self_ = nullptr;
    }

    // Streams `total` bytes from A to B; false when it did not finish within
    // the time limit.
    bool run(uint64_t total, uint32_t limit_ms)
    {
        total_ = total;
        // The address of a_ doubles as the owner token, by which connect_done tells A from B.
        udt_device_create(&a_, udt_generate_source_port(), 0, udt_local_peerid_hashcode(), &a_);
        udt_add_device(a_);
        // The address is in network order and the port in host order, as sendto below expects
        // them: it stores ip unchanged and applies htons to the port.
        udt_device_connect(a_, htonl(INADDR_LOOPBACK), port_b_);
        const uint32_t start = wall_ms();
        // received_ grows in recv_done, which runs inside read_all or run_timers. A failed
        // connect, send or receive only stops the chain of calls, so it shows up here as the time
        // limit running out.
        while (received_ < total_) {
            if (wall_ms() - start > limit_ms)
                return false;
            run_timers();
            pollfd fds[2] = {{fd_a_, POLLIN, 0}, {fd_b_, POLLIN, 0}};
            ::poll(fds, 2, next_timeout());
            read_all(fd_a_, port_b_);
            read_all(fd_b_, port_a_);
        }
        return true;
    }
    uint64_t dropped() const { return dropped_; }

private:
    // A negative count at start_timer sets repeat; other counts fire once.
    struct Timer {
        uint32_t period;
        bool repeat;
        UDT_TIMER_FN fn;
        void *arg;
    };

    static uint32_t now(void *) { return wall_ms(); }
    static void free_udp(void *, char *buffer) { mw_free(buffer); }
    static int32_t sendto(void *ctx, const char *buffer, uint32_t len, uint32_t ip, uint16_t port,
                          UDT_SEND_DONE_FN done, void *token)
    {
        auto *l = static_cast<Loop *>(ctx);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = ip;
        to.sin_port = htons(port);
        // A datagram to B leaves from A's socket and the other way round.
        const int fd = port == l->port_b_ ? l->fd_a_ : l->fd_b_;
        ::sendto(fd, buffer, len, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
        // Completion is reported at once, since ::sendto has copied the datagram by the time it
        // returns.
        done(token);
        return 0;
    }
    static int32_t start_timer(void *ctx, uint32_t timeout_ms, int16_t count, UDT_TIMER_FN fn, void *arg,
                               int32_t *id)
    {
        auto *l = static_cast<Loop *>(ctx);
        const int32_t tid = l->next_id_++;
        l->timers_[tid] = Timer{timeout_ms, count < 0, fn, arg};
        // order_ makes each key unique, so timers due in the same millisecond don't overwrite each
        // other and fire in the order they were queued.
        l->queue_.emplace(std::make_pair(wall_ms() + timeout_ms, l->order_++), tid);
        *id = tid;
        return 0;
    }
    // Only records the cancellation; run_timers later calls the function with -2, so the transport
    // isn't re-entered from here. The entry in queue_ stays behind and is skipped when its id is
    // no longer in timers_. An unknown id, such as a one-shot that has already fired, is ignored.
    static void cancel_timer(void *ctx, int32_t id)
    {
        auto *l = static_cast<Loop *>(ctx);
        auto it = l->timers_.find(id);
        if (it == l->timers_.end())
            return;
        l->cancelled_.push_back({it->second.fn, it->second.arg});
        l->timers_.erase(it);
    }

    void run_timers()
    {
        const uint32_t t = wall_ms();
        while (true) {
            // Checked again after each timer callback, so cancellations go out before the next due
            // timer.
            if (!cancelled_.empty()) {
                auto list = std::move(cancelled_);
                cancelled_.clear();
                for (auto &[fn, arg] : list)
                    fn(arg, -2);
                continue;
            }
            // The cast makes overdue entries negative: with t = 1000, a deadline of 1050 gives 50
            // and waits, while 990 gives -10 and runs. Unsigned, -10 would be a huge positive
            // number.
            if (queue_.empty() || static_cast<int32_t>(queue_.begin()->first.first - t) > 0)
                return;
            const int32_t tid = queue_.begin()->second;
            queue_.erase(queue_.begin());
            auto it = timers_.find(tid);
            if (it == timers_.end())
                continue;
            // Copied, and requeued or erased before the call, because the callback may cancel this
            // very timer and invalidate the iterator. The next deadline counts from t: a period of
            // 10 due at 100 but run at 137 comes next at 147, without a burst to catch up.
            Timer timer = it->second;
            if (timer.repeat)
                queue_.emplace(std::make_pair(t + timer.period, order_++), tid);
            else
                timers_.erase(it);
            timer.fn(timer.arg, -1);
        }
    }
    // Wait for poll, at most 10 ms: 25 ms to the next deadline gives 10, 3 gives 3, an overdue one
    // gives 0. Pending cancellations also give 0.
    int next_timeout() const
    {
        if (!cancelled_.empty())
            return 0;
        if (queue_.empty())
            return 10;
        const int32_t wait = static_cast<int32_t>(queue_.begin()->first.first - wall_ms());
        return wait < 0 ? 0 : std::min(wait, 10);
    }
    // Takes at most 256 datagrams, so that one busy socket can't starve the other. Each gets its
    // own block because the transport may keep it.
    void read_all(int fd, uint16_t from_port)
    {
        std::uniform_real_distribution<double> coin(0.0, 1.0);
        for (int n = 0; n < 256; ++n) {
            void *block = nullptr;
            mw_malloc(1600, &block);
            char *buffer = static_cast<char *>(block);
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            const ssize_t got = ::recvfrom(fd, buffer, 1600, 0, reinterpret_cast<sockaddr *>(&from), &len);
            // More than 4 bytes are needed because dispatch reads buffer[4]. Loss applies in both
            // directions, so acknowledgements are dropped too. With no loss no random number is
            // drawn.
            if (got <= 4 || (loss_ > 0 && coin(rng_) < loss_)) {
                mw_free(buffer);
                if (got < 0)
                    return;
                ++dropped_;
                continue;
            }
            dispatch(buffer, static_cast<uint32_t>(got), from.sin_addr.s_addr, from_port);
            run_timers();  // completions posted by the packet
        }
    }
    // Byte 4 selects the handler. Only the data handler can set kept, and then the block is not
    // freed here; free_udp is the transport's way to release it.
    void dispatch(char *buffer, uint32_t len, uint32_t ip, uint16_t port)
    {
        bool kept = false;
        switch (static_cast<uint8_t>(buffer[4])) {
        case UDT_SYN_CMD_TYPE: udt_handle_syn_cmd(buffer, len, ip, port); break;
        case UDT_RESET_CMD_TYPE: udt_handle_reset_cmd(buffer, len, ip, port); break;
        case UDT_NAT_KEEPALIVE_CMD_TYPE: udt_handle_nat_keepalive_cmd(buffer, len, ip, port); break;
        case UDT_ACK_CMD_TYPE: udt_handle_ack_cmd(buffer, len, ip, port); break;
        case UDT_DATA_CMD_TYPE: udt_handle_data_cmd(buffer, len, ip, port, &kept); break;
        default: break;
        }
        if (!kept)
            mw_free(buffer);
    }

    // ---- The stream's owners: A is owner &a_, B is owner &b_ ----
    void send_next()
    {
        if (sent_ >= total_)
            return;
        void *block = nullptr;
        mw_malloc(33 + kChunk, &block);
        std::memset(static_cast<char *>(block) + 33, 'x', kChunk);
        udt_device_send(a_, static_cast<char *>(block), 33 + kChunk);
        sent_ += kChunk;
    }
    // One receive is outstanding at a time, so buf_ can be reused: the next is posted only after
    // the last was counted.
    void recv_next()
    {
        if (received_ < total_)
            udt_device_recv(b_, UDT_RECV_DATA, buf_.data(), static_cast<uint32_t>(buf_.size()));
    }
    static void connect_done(void *owner, int32_t result)
    {
        if (result != 0)
            return;
        if (owner == &self_->a_)
            self_->send_next();
        else
            self_->recv_next();
    }
    static void send_done(void *, int32_t result, uint32_t)
    {
        if (result == 0)
            self_->send_next();
    }
    static void recv_done(void *, int32_t result, uint32_t bytes)
    {
        if (result != 0)
            return;
        self_->received_ += bytes;
        self_->recv_next();
    }
    static int32_t accept(const UDT_SYN_CMD *syn, uint32_t ip, uint16_t port)
    {
        UDT_DEVICE *d = nullptr;
        // The ports are swapped: the SYN's target is B's own port and its source is the remote
        // one.
        udt_device_create(&d, syn->target_port, syn->source_port, syn->peerid_hash, &self_->b_);
        udt_add_device(d);
        // Set before the passive connect, so that recv_next finds the device however soon
        // connect_done comes.
        self_->b_ = d;
        return udt_passive_connect(d, syn, ip, port);
    }

    // Holds a single object, so only one Loop may exist at a time.
    static inline Loop *self_ = nullptr;
    double loss_;
    std::mt19937 rng_;
    int fd_a_ = -1;
    int fd_b_ = -1;
    uint16_t port_a_ = 0;
    uint16_t port_b_ = 0;
    UDT_DEVICE *a_ = nullptr;
    UDT_DEVICE *b_ = nullptr;
    uint64_t total_ = 0;
    uint64_t sent_ = 0;
    uint64_t received_ = 0;
    uint64_t dropped_ = 0;
    std::vector<char> buf_ = std::vector<char>(64 * 1024);
    int32_t next_id_ = 1;
    uint64_t order_ = 0;
    std::map<int32_t, Timer> timers_;
    // Keyed by deadline, then order_; may still hold ids of cancelled timers.
    std::map<std::pair<uint32_t, uint64_t>, int32_t> queue_;
    std::vector<std::pair<UDT_TIMER_FN, void *>> cancelled_;
};

void BM_RudpLoopback(benchmark::State &state)
{
    // The argument is a percentage: 2 becomes 0.02.
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    uint64_t dropped = 0;
    for (auto _ : state) {
        Loop loop(loss);
        if (!loop.run(kUdtBytes, 300000)) {
            state.SkipWithError("the stream did not finish within 300 s");
            return;
        }
        dropped += loop.dropped();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUdtBytes));
    state.counters["dropped"] = static_cast<double>(dropped);
}
// Real time, because the time spent waiting in poll uses no CPU and would otherwise be left out.
BENCHMARK(BM_RudpLoopback)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_TcpLoopback(benchmark::State &state)
{
    for (auto _ : state) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        ::listen(listener, 1);
        socklen_t len = sizeof(addr);
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
        // Connecting before accept works on one thread because the kernel completes the handshake
        // from the listen backlog.
        const int writer = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(writer, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        const int reader = ::accept(listener, nullptr, nullptr);
        // The writer needs its own thread: with blocking sockets, a single thread would hang in
        // send once the socket buffers were full.
        std::thread w([writer] {
            std::vector<char> chunk(kChunk, 'x');
            for (uint64_t sent = 0; sent < kTcpBytes;) {
                const ssize_t n = ::send(writer, chunk.data(), chunk.size(), 0);
                if (n <= 0)
                    break;
                sent += static_cast<uint64_t>(n);
            }
        });
        std::vector<char> buf(64 * 1024);
        for (uint64_t got = 0; got < kTcpBytes;) {
            const ssize_t n = ::recv(reader, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            got += static_cast<uint64_t>(n);
        }
        // Joined before the close, as the thread still uses the writer socket.
        w.join();
        ::close(writer);
        ::close(reader);
        ::close(listener);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTcpBytes));
}
BENCHMARK(BM_TcpLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
