// The socket proxy on a running frame, against real sockets on 127.0.0.1:
// connects by address and by name, the name cache, transfers, pending counts
// and cancel, the speed limiter and the time-outs on the frame's virtual
// clock, bind retries, and the HTTP-client encapsulation against a peer
// played by the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/dns_reactor.h"
#include "common/common/critical_error.h"
#include "common/common/settings.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/socket_proxy/cmd_proxy.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "download_engine/socket_proxy/socket_proxy_encap.h"

namespace socket_proxy_tests {

namespace {

// ---- Clocks ----

std::atomic<uint32_t> g_virtual_ms{0};
// Moves apart from g_virtual_ms: advance_ms leaves it alone. A test that wants both the frame's
// timers and the age of the proxy's cached names to move must add to each clock.
std::atomic<uint32_t> g_virtual_seconds{0};

// Has the signature set_asyn_frame_clock expects. The value is atomic because the test thread
// moves it while the running frame may be reading it.
int32_t virtual_ms(uint32_t *ms)
{
    *ms = g_virtual_ms.load();
    return 0;
}

// The seconds counterpart, handed to socket_proxy_set_seconds_clock; the return of 0 reports
// success.
int32_t virtual_seconds(uint32_t *s)
{
    *s = g_virtual_seconds.load();
    return 0;
}

// ---- Running code on the frame thread ----

// Runs `body` on the frame thread; what it posted is armed on return.
void on_frame(std::function<void()> body) { ASSERT_TRUE(frame_test::on_frame(std::move(body))); }

// Moving the clock alone does nothing visible until the frame runs again. The empty body is a
// barrier: by the time it returns, the frame has taken a turn with the new time. Callbacks are
// still awaited through a Recorder.
void advance_ms(uint32_t ms)
{
    g_virtual_ms.fetch_add(ms);
    on_frame([] {});
}

// Advances by whole limiter ticks, letting the frame handle each.
void ticks(uint32_t n)
{
    // One large jump of n ticks would not do, since the limiter tests count queue runs: ticks(9)
    // must give nine separate runs, not one run that is nine ticks late.
    for (uint32_t i = 0; i < n; ++i)
        advance_ms(SPEED_LIMIT_TICK_MS);
}

// ---- Name lookups answered by the test ----

struct FakeResolver {
    // Guards every other field. Look-ups do not run on the frame thread (the frame keeps working
    // while one is held), so the test and a look-up can touch these fields at the same time.
    std::mutex lock;
    std::condition_variable cv;
    std::map<std::string, uint32_t> names;
    // Counts look-ups that reached the resolver, failed ones too. An unchanged count is how a test
    // proves that a cache or a dotted address answered instead.
    int calls = 0;
    bool hold = false;  // lookups wait until released
    // True while a look-up is inside fake_resolve, even when hold is false and it passes straight
    // through. Waiting for it makes sure a cancel or a stop meets a look-up already under way.
    bool holding = false;
};

FakeResolver g_resolver;

// Answers with a single address from the names table. An unknown name and a capacity of 0 give the
// same error, and then neither addresses nor count is written.
int32_t fake_resolve(const char *host, uint32_t *addresses, uint32_t capacity, uint32_t *count)
{
    std::unique_lock guard(g_resolver.lock);
    ++g_resolver.calls;
    g_resolver.holding = true;
    g_resolver.cv.notify_all();
    // The wait releases the lock, which lets the test clear hold. It ends after five real seconds
    // in any case, so a test that failed before releasing the look-up cannot block the frame's
    // stop for good.
    g_resolver.cv.wait_for(guard, std::chrono::seconds(5), [] { return !g_resolver.hold; });
    // From here to the return the lock stays held, so a thread that takes the lock and sees
    // holding false knows the answer has already been written to the caller's array.
    g_resolver.holding = false;
    auto it = g_resolver.names.find(host);
    if (it == g_resolver.names.end() || capacity == 0)
        return MW_ERR_DNS_FAILED;
    addresses[0] = it->second;
    *count = 1;
    return 0;
}

void add_name(const std::string &name, uint32_t address)
{
    // The address is stored as given and must be in network byte order, as loopback() returns it.
    std::lock_guard guard(g_resolver.lock);
    g_resolver.names[name] = address;
}

int resolver_calls()
{
    std::lock_guard guard(g_resolver.lock);
    return g_resolver.calls;
}

// ---- Callback recording ----

struct Event {
    // One record serves the four callback shapes below. Fields a callback does not carry keep
    // their defaults, so accepted stays -1 unless an accept delivered a socket.
    int32_t result = 0;
    // Operations still out on the socket when the callback ran, without the one being reported:
    // the last of three reports 0.
    uint32_t pending = 0;
    // The pointer the callback was given, not a copy of the bytes. Tests compare it with their own
    // buffer and read the data from there.
    char *buffer = nullptr;
    uint32_t bytes = 0;
    int32_t accepted = -1;
    bool has_from = false;
    MW_SOCKADDR from{};
};

// Collects callbacks on one thread and lets the test wait for them on another. Its address travels
// as the raw user pointer, so a Recorder has to outlive the operations started with it.
class Recorder {
public:
    void add(const Event &e)
    {
        std::lock_guard guard(lock_);
        events_.push_back(e);
        cv_.notify_all();
    }
    // n is the total since construction, not the number of new events: a second wait on the same
    // Recorder asks for 2. The limit is in real milliseconds, independent of the virtual clock, so
    // a short wait that returns false serves as the check that nothing was reported yet.
    bool wait_for(size_t n, int ms = 5000)
    {
        std::unique_lock guard(lock_);
        return cv_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return events_.size() >= n; });
    }
    std::vector<Event> events()
    {
        // Returns a copy, so the caller can walk the events without holding the lock against later
        // callbacks.
        std::lock_guard guard(lock_);
        return events_;
    }
    size_t size()
    {
        std::lock_guard guard(lock_);
        return events_.size();
    }
    Event at(size_t i)
    {
        std::lock_guard guard(lock_);
        // Throws std::out_of_range when event i has not arrived, hence the wait_for before each
        // use.
        return events_.at(i);
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// user must point to a Recorder. The null that some argument checks pass is harmless there because
// those calls are refused and the callback does not run.
int32_t on_connect(int32_t result, uint32_t pending, void *user)
{
    Event e;
    e.result = result;
    e.pending = pending;
    static_cast<Recorder *>(user)->add(e);
    return 0;
}

int32_t on_accept(int32_t result, uint32_t pending, int32_t accepted, void *user)
{
    Event e;
    e.result = result;
    e.pending = pending;
    // The accepted socket belongs to the test from here on, which has to close it itself.
    e.accepted = accepted;
    static_cast<Recorder *>(user)->add(e);
    return 0;
}

int32_t on_transfer(int32_t result, uint32_t pending, char *buffer, uint32_t bytes, void *user)
{
    Event e;
    e.result = result;
    e.pending = pending;
    e.buffer = buffer;
    e.bytes = bytes;
    static_cast<Recorder *>(user)->add(e);
    return 0;
}

int32_t on_recvfrom(int32_t result, uint32_t pending, char *buffer, uint32_t bytes, const MW_SOCKADDR *from,
                    void *user)
{
    Event e;
    e.result = result;
    e.pending = pending;
    e.buffer = buffer;
    e.bytes = bytes;
    // The sender is copied into the event, so nothing depends on the pointer once the callback has
    // returned; has_from tells a missing sender from an address of zeros.
    if (from != nullptr) {
        e.has_from = true;
        e.from = *from;
    }
    static_cast<Recorder *>(user)->add(e);
    return 0;
}

// ---- The peer, played with blocking sockets on 127.0.0.1 ----

uint32_t loopback()
{
    // INADDR_LOOPBACK is in host order, while address fields and the resolver's answers here are
    // in network order.
    return htonl(INADDR_LOOPBACK);
}

// Takes the port in host order. Port 0 in a bind lets the kernel pick a free one, which the test
// then reads back with getsockname.
MW_SOCKADDR loopback_addr(uint16_t port)
{
    MW_SOCKADDR a{};
    a.sin_family = MW_AF_INET;
    a.sin_port = htons(port);
    a.sin_addr = loopback();
    return a;
}

void set_timeouts(int fd)
{
    // Five real seconds: a peer that waits for bytes that never come gets an error, and the test
    // fails on a comparison instead of hanging.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Binds to port 0 so that tests running side by side do not fight over a fixed port, then asks the
// kernel which port it chose. The descriptor is closed with the object.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    explicit Listener(int backlog = 8)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = loopback();
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
        EXPECT_EQ(::listen(fd, backlog), 0);
        // getsockname reads len as the room available, so it must be set before the call.
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int accept_one()
    {
        // accept on this blocking socket could wait for ever; polling first turns a connection
        // that never comes into -1 after five seconds.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return -1;
        const int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0)
            set_timeouts(c);
        return c;
    }
};

// Returns fewer than n bytes when the other side closes, the socket fails or its time-out passes;
// callers notice by comparing the text.
std::string read_exact(int fd, size_t n)
{
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        // Asking for no more than what is missing leaves the bytes of a following message in the
        // socket. With n = 5 and 9 bytes waiting, the last 4 stay for the next read.
        const ssize_t r = ::recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
        if (r <= 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

// Reads one request header (up to its blank line) and its body, when it
// names a Content-Length.
std::string read_request(int fd)
{
    std::string head;
    char c = 0;
    // Reads byte by byte so nothing beyond the blank line is taken. That matters when two requests
    // are queued back to back and each is read with its own call.
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
        head.push_back(c);
    const auto at = head.find("Content-Length: ");
    // 16 is the length of "Content-Length: ", and stoul stops at the carriage return:
    // "Content-Length: 7" makes it read 7 more bytes. The match is case-sensitive, which suits the
    // exact text the proxy is expected to send.
    if (at != std::string::npos)
        head += read_exact(fd, std::stoul(head.substr(at + 16)));
    return head;
}

void write_all(int fd, const std::string &data)
{
    size_t off = 0;
    while (off < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed
        // connection an error return rather than a SIGPIPE that would kill the test program. An
        // error ends the write silently and shows in the checks that follow.
        const ssize_t w = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (w <= 0)
            return;
        off += static_cast<size_t>(w);
    }
}

// Also true when the other end closed the connection, so false means neither a byte nor a close
// arrived within ms. The tests use it to prove that no extra request was sent.
bool readable_within(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

std::string get_request(uint16_t port)
{
    // Compared as a whole string, so the order and spelling of the header lines are part of what
    // is tested.
    return "GET /p2p/index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/octet-stream\r\nConnection: Close\r\n\r\n";
}

std::string post_request(uint16_t port, const std::string &body)
{
    // Content-Length counts the body alone: for "abc" it is 3, and the body follows the blank line
    // directly.
    return "POST /p2p/index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/octet-stream\r\nConnection: Close\r\n\r\n" + body;
}

std::string response(const std::string &body)
{
    // The smallest header the proxy's client accepts: a status line, a Content-Length and the
    // blank line.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// ---- Fixture: a frame on the virtual clock with the proxy started ----

class SocketProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from the same times, so what an earlier test advanced does not carry
        // over.
        g_virtual_ms.store(100000);
        g_virtual_seconds.store(1000000);
        // Clocks and resolver go in before the frame starts, so the running frame does not see
        // them change from real to fake.
        set_asyn_frame_clock(virtual_ms);
        socket_proxy_set_seconds_clock(virtual_seconds);
        {
            // The block ends the lock before the frame is started, as a look-up needs the same
            // lock.
            std::lock_guard guard(g_resolver.lock);
            g_resolver.names.clear();
            g_resolver.calls = 0;
            g_resolver.hold = false;
        }
        set_dns_resolver(fake_resolve);
        set_critical_error(0);
        settings_initialize();
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        // Starts at -1 so that a body that did not run fails the check below instead of passing as
        // 0. The same pattern is used throughout the tests.
        int32_t rc = -1;
        on_frame([&] { rc = init_socket_proxy_module(); });
        ASSERT_EQ(rc, 0);
    }

    void TearDown() override
    {
        // The module is stopped on the frame thread while the frame still runs. Resolver and
        // clocks are restored only after the frame has stopped, since it may read them until then.
        on_frame([] { uninit_socket_proxy_module(); });
        stop_asyn_frame();
        settings_uninitialize();
        set_dns_resolver(nullptr);
        socket_proxy_set_seconds_clock(nullptr);
        set_asyn_frame_clock(nullptr);
        set_critical_error(0);
    }

    // A proxy TCP socket connected to the listener, and the peer's end.
    void connect_pair(Listener &listener, int32_t *sock, int *peer,
                      int32_t (*create)(int32_t *, int32_t) = socket_proxy_create)
    {
        Recorder rec;
        int32_t rc = -1;
        on_frame([&] {
            // An ASSERT inside a body returns from that lambda only, not from the test, so the
            // code is carried out in rc and asserted outside.
            rc = create(sock, SOCKET_PROXY_TCP);
            if (rc == 0) {
                const MW_SOCKADDR addr = loopback_addr(listener.port);
                rc = socket_proxy_connect(*sock, &addr, on_connect, &rec);
            }
        });
        ASSERT_EQ(rc, 0);
        *peer = listener.accept_one();
        ASSERT_GE(*peer, 0);
        // The kernel can finish the connection before the proxy has reported it. Both sides are
        // awaited, so the socket has nothing pending when the caller gets it.
        ASSERT_TRUE(rec.wait_for(1));
        ASSERT_EQ(rec.at(0).result, 0);
        ASSERT_EQ(rec.at(0).pending, 0u);
    }

    void close_sock(int32_t sock)
    {
        on_frame([&] { socket_proxy_close(sock); });
    }

    uint32_t peek(int32_t sock, uint16_t type = SOCKET_PROXY_DEVICE_TCP)
    {
        uint32_t count = 0;
        // The return code is dropped, and a count that was refused reads as 0. The count is taken
        // on the frame thread and covers waiting, posted and look-up operations alike.
        on_frame([&] { socket_proxy_peek_op_count(sock, type, &count); });
        return count;
    }
};

// ---- Connecting, transfers, accept ----

TEST_F(SocketProxyTest, TcpTransfersReportBytesPeerCloseAndPendingCounts)
{
    Listener listener;
    int32_t sock = -1;
    int peer = -1;
    connect_pair(listener, &sock, &peer);

    Recorder sent;
    char out[] = "hello";
    on_frame([&] { EXPECT_EQ(socket_proxy_send(sock, out, 5, on_transfer, &sent), 0); });
    ASSERT_TRUE(sent.wait_for(1));
    EXPECT_EQ(sent.at(0).result, 0);
    EXPECT_EQ(sent.at(0).bytes, 5u);
    // The callback hands back the caller's own pointer, which is how a caller would know which
    // buffer it may reuse.
    EXPECT_EQ(sent.at(0).buffer, out);
    EXPECT_EQ(read_exact(peer, 5), "hello");

    // A complete receive waits for all ten bytes; two receives on one socket
    // report the one still pending.
    write_all(peer, "0123456789abcd");
    // Fourteen bytes are waiting before either receive starts. The complete one takes 10, which
    // leaves 4 for the partial one; that one ends with 4 of its 100 bytes instead of waiting for
    // more.
    Recorder got;
    char whole[10];
    char part[100];
    on_frame([&] {
        EXPECT_EQ(socket_proxy_recv(sock, whole, 10, on_transfer, &got), 0);
        EXPECT_EQ(socket_proxy_uncomplete_recv(sock, part, sizeof(part), on_transfer, &got), 0);
    });
    ASSERT_TRUE(got.wait_for(2));
    EXPECT_EQ(got.at(0).result, 0);
    EXPECT_EQ(got.at(0).pending, 1u);
    EXPECT_EQ(std::string(whole, got.at(0).bytes), "0123456789");
    EXPECT_EQ(got.at(1).result, 0);
    EXPECT_EQ(got.at(1).pending, 0u);
    EXPECT_EQ(std::string(part, got.at(1).bytes), "abcd");

    ::close(peer);
    // The peer closed with no bytes left over, so this complete receive ends with the close result
    // and 0 bytes rather than running into its time-out.
    on_frame([&] { EXPECT_EQ(socket_proxy_recv(sock, whole, 10, on_transfer, &got), 0); });
    ASSERT_TRUE(got.wait_for(3));
    EXPECT_EQ(got.at(2).result, SOCKET_PROXY_RESULT_PEER_CLOSED);
    EXPECT_EQ(got.at(2).bytes, 0u);
    close_sock(sock);
}

TEST_F(SocketProxyTest, ArgumentsAreCheckedBeforeAnythingIsQueued)
{
    char buf[4];
    // Nothing connects to this port: each call using the address is refused for another argument.
    MW_SOCKADDR addr = loopback_addr(1);
    on_frame([&] {
        int32_t sock = -1;
        ASSERT_EQ(socket_proxy_create(&sock, SOCKET_PROXY_TCP), 0);
        EXPECT_EQ(socket_proxy_connect(sock, nullptr, on_connect, nullptr), SOCKET_PROXY_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(socket_proxy_connect(sock, &addr, nullptr, nullptr), SOCKET_PROXY_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(socket_proxy_accept(sock, nullptr, nullptr), SOCKET_PROXY_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(socket_proxy_send(sock, buf, 0, on_transfer, nullptr), SOCKET_PROXY_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(socket_proxy_send(sock, nullptr, 4, on_transfer, nullptr), SOCKET_PROXY_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(socket_proxy_recv(sock, buf, 4, nullptr, nullptr), SOCKET_PROXY_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(socket_proxy_uncomplete_recv(sock, nullptr, 4, on_transfer, nullptr),
                  SOCKET_PROXY_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(socket_proxy_sendto(sock, buf, 4, nullptr, on_transfer, nullptr),
                  SOCKET_PROXY_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(socket_proxy_recvfrom(sock, buf, 0, on_recvfrom, nullptr), SOCKET_PROXY_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(socket_proxy_sendto_by_domain(sock, buf, 4, nullptr, 80, on_transfer, nullptr),
                  SOCKET_PROXY_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(socket_proxy_immediate_recv(sock, buf, 4, nullptr, nullptr), SOCKET_PROXY_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(socket_proxy_send_browser(sock, buf, 0, on_transfer, nullptr), SOCKET_PROXY_ERR_INVALID_ARGUMENT);
        // A device type the frame does not count would end the frame if it
        // reached it: it is refused here.
        uint32_t count = 7;
        // count held 7 before the call, so the 0 below shows that a refusal still writes the
        // output.
        EXPECT_NE(socket_proxy_peek_op_count(sock, 512, &count), 0);
        EXPECT_EQ(count, 0u);
        EXPECT_NE(socket_proxy_cancel(sock, 512), 0);
        // A valid type on the same socket counts 0, so none of the refused calls above left an
        // operation behind.
        EXPECT_EQ(socket_proxy_peek_op_count(sock, SOCKET_PROXY_DEVICE_TCP, &count), 0);
        EXPECT_EQ(count, 0u);
        int32_t bad = 0;
        // bad starts at 0, which is a valid descriptor number. A caller that ignored the error
        // must not go on with it, so the output is expected to become -1.
        EXPECT_EQ(socket_proxy_create(&bad, 3), SOCKET_PROXY_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(bad, -1);
        socket_proxy_close(sock);
    });
    EXPECT_EQ(get_asyn_frame_state(), ASYN_FRAME_RUNNING);
}

TEST_F(SocketProxyTest, AcceptHandsOverTheConnectedSocket)
{
    int32_t server = -1;
    MW_SOCKADDR addr = loopback_addr(0);
    Recorder accepted;
    on_frame([&] {
        ASSERT_EQ(socket_proxy_create(&server, SOCKET_PROXY_TCP), 0);
        ASSERT_EQ(socket_proxy_bind(server, &addr), 0);
        ASSERT_EQ(socket_proxy_listen(server, 4), 0);
        // The accept is started before any client exists and stays out until the connect below
        // completes it.
        ASSERT_EQ(socket_proxy_accept(server, on_accept, &accepted), 0);
    });
    // The socket was bound to port 0, so its real port is read from the descriptor. That works
    // because the proxy's handle is an ordinary socket descriptor.
    sockaddr_in bound{};
    socklen_t len = sizeof(bound);
    getsockname(server, reinterpret_cast<sockaddr *>(&bound), &len);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    set_timeouts(client);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&bound), sizeof(bound)), 0);
    ASSERT_TRUE(accepted.wait_for(1));
    const Event e = accepted.at(0);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.pending, 0u);
    ASSERT_GE(e.accepted, 0);

    write_all(client, "ping");
    Recorder got;
    char buf[4];
    on_frame([&] { EXPECT_EQ(socket_proxy_immediate_recv(e.accepted, buf, 4, on_transfer, &got), 0); });
    ASSERT_TRUE(got.wait_for(1));
    EXPECT_EQ(std::string(buf, got.at(0).bytes), "ping");
    ::close(client);
    close_sock(e.accepted);
    close_sock(server);
}

TEST_F(SocketProxyTest, UdpSendToByNameAndReceiveFromReportTheSender)
{
    add_name("peer.test", loopback());
    int32_t a = -1;
    int32_t b = -1;
    MW_SOCKADDR addr_b = loopback_addr(0);
    on_frame([&] {
        // Both sockets are bound to port 0. Socket b's port is needed as the destination and
        // socket a's to check the reported sender, so both are read back below.
        ASSERT_EQ(socket_proxy_create(&a, SOCKET_PROXY_UDP), 0);
        ASSERT_EQ(socket_proxy_create(&b, SOCKET_PROXY_UDP), 0);
        MW_SOCKADDR addr_a = loopback_addr(0);
        ASSERT_EQ(socket_proxy_bind(a, &addr_a), 0);
        ASSERT_EQ(socket_proxy_bind(b, &addr_b), 0);
    });
    sockaddr_in ba{};
    socklen_t len = sizeof(ba);
    getsockname(b, reinterpret_cast<sockaddr *>(&ba), &len);
    sockaddr_in aa{};
    len = sizeof(aa);
    getsockname(a, reinterpret_cast<sockaddr *>(&aa), &len);

    Recorder received;
    Recorder sent;
    char in[64];
    char out[] = "datagram";
    on_frame([&] {
        EXPECT_EQ(socket_proxy_recvfrom(b, in, sizeof(in), on_recvfrom, &received), 0);
        // The call takes the port in host order, whereas ba holds it in network order, hence the
        // ntohs.
        EXPECT_EQ(socket_proxy_sendto_by_domain(a, out, 8, "peer.test", ntohs(ba.sin_port), on_transfer, &sent), 0);
        uint32_t count = 0;
        socket_proxy_peek_op_count(a, SOCKET_PROXY_DEVICE_UDP, &count);
        EXPECT_EQ(count, 1u);  // the name lookup
    });
    ASSERT_TRUE(sent.wait_for(1));
    EXPECT_EQ(sent.at(0).result, 0);
    EXPECT_EQ(sent.at(0).bytes, 8u);
    EXPECT_EQ(sent.at(0).pending, 0u);
    ASSERT_TRUE(received.wait_for(1));
    const Event e = received.at(0);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(std::string(in, e.bytes), "datagram");
    ASSERT_TRUE(e.has_from);
    // Both ports are in network order and can be compared without conversion.
    EXPECT_EQ(e.from.sin_port, aa.sin_port);
    EXPECT_EQ(e.from.sin_addr, loopback());

    // A name that does not resolve reports the lookup's error and no bytes.
    on_frame([&] { EXPECT_EQ(socket_proxy_sendto_by_domain(a, out, 8, "nowhere.test", 9, on_transfer, &sent), 0); });
    // Waits for 2 because the recorder already holds the first send's event.
    ASSERT_TRUE(sent.wait_for(2));
    EXPECT_EQ(sent.at(1).result, MW_ERR_DNS_FAILED);
    EXPECT_EQ(sent.at(1).bytes, 0u);
    EXPECT_EQ(sent.at(1).buffer, out);
    close_sock(a);
    close_sock(b);
}

// ---- Connecting by host name and the common name cache ----

TEST_F(SocketProxyTest, ConnectByDomainUsesDottedAddressesAndRefusesShortHosts)
{
    Listener listener;
    Recorder rec;
    int32_t sock = -1;
    on_frame([&] {
        ASSERT_EQ(socket_proxy_create(&sock, SOCKET_PROXY_TCP), 0);
        // Null and lengths 0, 1 and 2 are refused at once and must leave nothing queued. The count
        // of 1 checked below therefore comes from the dotted address alone.
        for (const char *host : {static_cast<const char *>(nullptr), "", "a", "ab"})
            EXPECT_EQ(socket_proxy_connect_by_domain(sock, host, listener.port, on_connect, &rec),
                      SOCKET_PROXY_ERR_INVALID_ARGUMENT)
                << (host ? host : "null");
        EXPECT_EQ(socket_proxy_connect_by_domain(sock, "127.0.0.1", listener.port, on_connect, &rec), 0);
        uint32_t count = 0;
        socket_proxy_peek_op_count(sock, SOCKET_PROXY_DEVICE_TCP, &count);
        EXPECT_EQ(count, 1u);
    });
    const int peer = listener.accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(rec.wait_for(1));
    EXPECT_EQ(rec.at(0).result, 0);
    // A dotted address is converted directly; the resolver is not asked.
    EXPECT_EQ(resolver_calls(), 0);
    ::close(peer);
    close_sock(sock);
}

TEST_F(SocketProxyTest, ConnectByNameLooksUpAndReportsLookupFailures)
{
    Listener listener;
    add_name("peer.test", loopback());
    Recorder ok;
    Recorder failed;
    int32_t a = -1;
    int32_t b = -1;
    // Each connect gets a socket of its own, so the failing look-up cannot show up in the other's
    // pending count and both report 0.
    on_frame([&] {
        ASSERT_EQ(socket_proxy_create(&a, SOCKET_PROXY_TCP), 0);
        ASSERT_EQ(socket_proxy_create(&b, SOCKET_PROXY_TCP), 0);
        EXPECT_EQ(socket_proxy_connect_by_domain(a, "peer.test", listener.port, on_connect, &ok), 0);
        EXPECT_EQ(socket_proxy_connect_by_domain(b, "nowhere.test", listener.port, on_connect, &failed), 0);
    });
    const int peer = listener.accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(ok.wait_for(1));
    EXPECT_EQ(ok.at(0).result, 0);
    EXPECT_EQ(ok.at(0).pending, 0u);
    ASSERT_TRUE(failed.wait_for(1));
    EXPECT_EQ(failed.at(0).result, MW_ERR_DNS_FAILED);
    EXPECT_EQ(failed.at(0).pending, 0u);
    // Other names are not kept by the proxy's own cache.
    uint32_t cached = 0;
    // The look-up of this name succeeded, yet the query leaves cached at 0: only the names in the
    // cache's slots are kept.
    on_frame([&] { socket_proxy_query_common_dns("peer.test", &cached); });
    EXPECT_EQ(cached, 0u);
    ::close(peer);
    close_sock(a);
    close_sock(b);
}

TEST_F(SocketProxyTest, CommonNameCacheAnswersFor29999Seconds)
{
    Listener listener(16);
    // Slot 0's name is copied into a string of the test's own, and host points into that copy for
    // the whole test.
    const std::string host_name = socket_proxy_common_dns_name(0);
    const char *host = host_name.c_str();
    add_name(host, loopback());

    // One full connect by name on a fresh socket. It waits for the report whatever the result, so
    // the caller can inspect success and failure the same way.
    auto connect_once = [&](Recorder &rec) {
        int32_t sock = -1;
        on_frame([&] {
            ASSERT_EQ(socket_proxy_create(&sock, SOCKET_PROXY_TCP), 0);
            ASSERT_EQ(socket_proxy_connect_by_domain(sock, host, listener.port, on_connect, &rec), 0);
        });
        ASSERT_TRUE(rec.wait_for(1));
        // After a failed look-up no connection was made, and accept_one would spend its five
        // seconds waiting for one.
        if (rec.at(0).result == 0) {
            const int peer = listener.accept_one();
            if (peer >= 0)
                ::close(peer);
        }
        close_sock(sock);
    };

    Recorder first;
    connect_once(first);
    EXPECT_EQ(first.at(0).result, 0);
    EXPECT_EQ(resolver_calls(), 1);

    // From now on a lookup fails, and the frame's own name cache has expired.
    {
        std::lock_guard guard(g_resolver.lock);
        g_resolver.names.clear();
    }
    advance_ms(40000);
    // Lands exactly on the largest permitted age. With the resolver's names gone, only the proxy's
    // cached address can make this connect succeed, and the call count stays at 1.
    g_virtual_seconds.fetch_add(SOCKET_PROXY_COMMON_DNS_MAX_AGE_S);
    Recorder fresh;
    connect_once(fresh);
    EXPECT_EQ(fresh.at(0).result, 0);
    EXPECT_EQ(resolver_calls(), 1);

    // One second past the limit the entry no longer counts. The look-up goes to the resolver
    // again, which now fails, and the count becomes 2.
    g_virtual_seconds.fetch_add(1);
    Recorder stale;
    connect_once(stale);
    EXPECT_EQ(stale.at(0).result, MW_ERR_DNS_FAILED);
    EXPECT_EQ(resolver_calls(), 2);
}

// The cache's names are the hosts the servers' own settings name: a
// configured host is cached, and every slot holds what the server's own
// module reads (its default when the setting is missing, empty when a server
// is configured empty).
TEST_F(SocketProxyTest, CommonNameCacheNamesComeFromTheServersSettings)
{
    // The slot names are taken from the settings when the module starts, so it is stopped, the
    // settings are changed, and it is started again.
    on_frame([] { uninit_socket_proxy_module(); });
    settings_set_str_item("res_query_setting.tracker_addr", "tracker.example.test");
    settings_set_str_item("p2p_setting.net_server_addr", "");
    int32_t rc = -1;
    on_frame([&] { rc = init_socket_proxy_module(); });
    ASSERT_EQ(rc, 0);
    for (uint32_t i = 0; i < SOCKET_PROXY_COMMON_DNS_SLOTS; ++i) {
        // Filled anew on each pass, so a value from the previous slot cannot make this comparison
        // succeed by accident.
        char stored[SETTINGS_TEXT_SIZE] = "(unset)";
        // Two neighbouring slots share one server entry: i / 2 maps slots 4 and 5 to entry 2,
        // which is why both are expected to hold the tracker's name.
        settings_get_str_item(SOCKET_PROXY_SERVER_HOSTS[i / 2].key, stored);
        EXPECT_STREQ(stored, socket_proxy_common_dns_name(i)) << SOCKET_PROXY_SERVER_HOSTS[i / 2].key;
    }
    EXPECT_STREQ("tracker.example.test", socket_proxy_common_dns_name(4));
    EXPECT_STREQ("tracker.example.test", socket_proxy_common_dns_name(5));
    EXPECT_STREQ("hub.lumo.example", socket_proxy_common_dns_name(0));

    Listener listener;
    add_name("tracker.example.test", loopback());
    Recorder rec;
    int32_t sock = -1;
    on_frame([&] {
        ASSERT_EQ(socket_proxy_create(&sock, SOCKET_PROXY_TCP), 0);
        ASSERT_EQ(socket_proxy_connect_by_domain(sock, "tracker.example.test", listener.port, on_connect, &rec), 0);
    });
    ASSERT_TRUE(rec.wait_for(1));
    EXPECT_EQ(rec.at(0).result, 0);
    const int peer = listener.accept_one();
    if (peer >= 0)
        ::close(peer);
    close_sock(sock);
    uint32_t cached = 0;
    on_frame([&] { socket_proxy_query_common_dns("tracker.example.test", &cached); });
    // The same query that gave 0 for an unlisted name gives the address here, because this host
    // now has a slot.
    EXPECT_EQ(cached, loopback());
}

// ---- Cancel and pending counts ----

TEST_F(SocketProxyTest, CancelReportsQueuedPostedAndLookupOperationsOnceEach)
{
    Listener listener;
    int32_t sock = -1;
    int peer = -1;
    connect_pair(listener, &sock, &peer);

    // A receive held in the download queue (4096 bytes against a 1 KB/s
    // budget), a send the peer never reads, and a lookup the resolver holds.
    std::vector<char> big(32 * 1024 * 1024, 'x');
    char in[4096];
    Recorder rec;
    {
        std::lock_guard guard(g_resolver.lock);
        // Set before the connect is issued, so the look-up cannot slip through before the test is
        // ready to hold it.
        g_resolver.hold = true;
        // The name would resolve, so a cancelled result for the connect comes from the cancel and
        // not from a failed look-up.
        g_resolver.names["held.test"] = loopback();
    }
    on_frame([&] {
        // Only the download side is limited; -1 leaves the upload unlimited. The receive waits in
        // its queue, while the immediate send goes to the frame without queuing.
        sl_set_speed_limit(1, -1);
        ASSERT_EQ(socket_proxy_recv(sock, in, sizeof(in), on_transfer, &rec), 0);
        ASSERT_EQ(socket_proxy_immediate_send(sock, big.data(), static_cast<uint32_t>(big.size()), on_transfer, &rec),
                  0);
        ASSERT_EQ(socket_proxy_connect_by_domain(sock, "held.test", 80, on_connect, &rec), 0);
    });
    {
        std::unique_lock guard(g_resolver.lock);
        ASSERT_TRUE(g_resolver.cv.wait_for(guard, std::chrono::seconds(5), [] { return g_resolver.holding; }));
    }
    // Three operations in three places, the limiter's queue, the frame and the resolver, are
    // counted together.
    EXPECT_EQ(peek(sock), 3u);

    on_frame([&] { EXPECT_EQ(socket_proxy_cancel(sock, SOCKET_PROXY_DEVICE_TCP), 0); });
    ASSERT_TRUE(rec.wait_for(1));  // the posted send, from the frame at once
    {
        std::lock_guard guard(g_resolver.lock);
        g_resolver.hold = false;
        // Clearing hold is not enough: the look-up sleeps on the condition variable and checks
        // again only when woken.
        g_resolver.cv.notify_all();
    }
    ASSERT_TRUE(rec.wait_for(2));  // the lookup, once the resolver returned
    EXPECT_EQ(rec.size(), 2u);     // the queued receive waits for its queue to run
    // A queue drops its cancelled requests when it runs, and it runs on a tick.
    ticks(1);
    ASSERT_TRUE(rec.wait_for(3));

    std::vector<uint32_t> counts;
    for (const Event &e : rec.events()) {
        EXPECT_EQ(e.result, SOCKET_PROXY_RESULT_CANCELLED);
        counts.push_back(e.pending);
    }
    // Each report counts what is left after itself, so three cancelled operations count down 2, 1,
    // 0 whatever stage they had reached.
    EXPECT_EQ(counts, (std::vector<uint32_t>{2, 1, 0}));
    // The queued receive moved nothing.
    EXPECT_EQ(rec.at(2).buffer, in);
    EXPECT_EQ(rec.at(2).bytes, 0u);
    EXPECT_EQ(peek(sock), 0u);
    ::close(peer);
    close_sock(sock);
}

// Operations still out when the module stops report later (a cancel from a
// module stopped after it, a look-up that returns): their records went with
// the module, so the completions are dropped; none reaches freed memory or
// calls an owner that has gone.
TEST_F(SocketProxyTest, CompletionsAfterTheModuleStoppedAreDropped)
{
    Listener listener;
    int32_t sock = -1;
    int peer = -1;
    connect_pair(listener, &sock, &peer);

    char in[64];
    Recorder rec;
    {
        std::lock_guard guard(g_resolver.lock);
        g_resolver.hold = true;
        g_resolver.names["late.test"] = loopback();
    }
    // The connect by name goes on a socket of its own: the stop closes a
    // socket whose look-up is still out.
    int32_t other = -1;
    on_frame([&] {
        // The peer writes nothing, so this receive is still out in the frame when the module
        // stops.
        ASSERT_EQ(socket_proxy_immediate_recv(sock, in, sizeof(in), on_transfer, &rec), 0);
        ASSERT_EQ(socket_proxy_create(&other, SOCKET_PROXY_TCP), 0);
        ASSERT_EQ(socket_proxy_connect_by_domain(other, "late.test", 80, on_connect, &rec), 0);
    });
    {
        std::unique_lock guard(g_resolver.lock);
        ASSERT_TRUE(g_resolver.cv.wait_for(guard, std::chrono::seconds(5), [] { return g_resolver.holding; }));
    }
    // Both steps share one body so that no completion can come between them. The stop comes first;
    // the receive's cancel is then delivered with the module already gone.
    on_frame([&] {
        uninit_socket_proxy_module();
        // The receive's cancel comes from the frame after the module stopped.
        cancel_message_by_device_id(static_cast<uint32_t>(sock), DEVICE_TYPE_TCP);
    });
    {
        std::lock_guard guard(g_resolver.lock);
        g_resolver.hold = false;
        g_resolver.cv.notify_all();
    }
    // The look-up returns (its result written where the stopped module
    // left it), then a few passes of the frame deliver both completions.
    for (int i = 0; i < 500; ++i) {
        {
            // The inner block releases the lock before the sleep. Holding it would keep the
            // look-up from taking the lock back and finishing. 500 passes of 10 ms give it about
            // five seconds.
            std::lock_guard guard(g_resolver.lock);
            if (!g_resolver.holding)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 5; ++i)
        on_frame([] {});
    // The recorder is still alive here, so a completion wrongly passed on would be counted rather
    // than lost.
    EXPECT_EQ(rec.size(), 0u);

    // A fresh start hands out fresh records and reports as before.
    int32_t rc = -1;
    // TearDown stops the module again, so the restart also puts back the state it expects. The
    // connected socket survived the stop and is used once more below.
    on_frame([&] { rc = init_socket_proxy_module(); });
    ASSERT_EQ(rc, 0);
    write_all(peer, "ok");
    on_frame([&] { EXPECT_EQ(socket_proxy_immediate_recv(sock, in, 2, on_transfer, &rec), 0); });
    ASSERT_TRUE(rec.wait_for(1));
    EXPECT_EQ(rec.at(0).result, 0);
    EXPECT_EQ(std::string(in, rec.at(0).bytes), "ok");
    ::close(peer);
    close_sock(sock);
}

// ---- Speed limiter ----

TEST_F(SocketProxyTest, ReceiveBlockSizeFollowsTheDownloadLimit)
{
    struct Case {
        int32_t kb;
        uint32_t block;
    };
    // -1 means no limit and gives the same block as 512. Limits 0, 1 and 10 share the floor of
    // 8192, with 100 in between at 49152. The largest int32 value checks that turning KB into a
    // block size does not wrap round to a small one.
    const Case cases[] = {{-1, 262144}, {100, 49152}, {10, 8192}, {1, 8192}, {0, 8192}, {512, 262144},
                          {0x7FFFFFFF, SL_RECV_BLOCK_MAX}};
    for (const Case &c : cases) {
        uint32_t block = 0;
        on_frame([&] {
            sl_set_speed_limit(c.kb, -1);
            block = sl_get_p2s_recv_block_size();
        });
        EXPECT_EQ(block, c.block) << c.kb;
    }
}

TEST_F(SocketProxyTest, LimiterReadsItsSettingsAtStartAndStoresTheDefaults)
{
    char value[SETTINGS_TEXT_SIZE] = "unset";
    // Nobody in this test has stored the setting yet. Reading "-1" shows that the module's start
    // wrote its default back; "unset" would mean the key was still missing.
    ASSERT_EQ(settings_get_str_item("system.download_limit_speed", value), 0);
    EXPECT_STREQ(value, "-1");
    on_frame([] { uninit_socket_proxy_module(); });
    // Changed between stop and start because the limiter reads it at start. 49152 is the block
    // size for 100 KB/s, so it shows that the stored value was taken up.
    settings_set_int_item("system.download_limit_speed", 100);
    uint32_t block = 0;
    on_frame([&] {
        init_socket_proxy_module();
        block = sl_get_p2s_recv_block_size();
    });
    EXPECT_EQ(block, 49152u);
}

TEST_F(SocketProxyTest, RequestOverTheBudgetWaitsTenRunsAndGoesOnTheEleventh)
{
    Listener listener;
    int32_t sock = -1;
    int peer = -1;
    connect_pair(listener, &sock, &peer);
    // The bytes are already at the socket, so any delay of the receive comes from the limiter and
    // not from the network.
    write_all(peer, std::string(4096, 'd'));

    Recorder got;
    std::vector<char> in(4096);
    // The add is the first run; nine ticks make ten blocked runs.
    on_frame([&] {
        sl_set_speed_limit(1, -1);
        ASSERT_EQ(socket_proxy_recv(sock, in.data(), 4096, on_transfer, &got), 0);
    });
    // 1 run at the add plus 9 ticks makes 10 blocked runs. The 4096 bytes are four times what 1
    // KB/s allows in a second, so the request does not fit on its own.
    ticks(9);
    EXPECT_FALSE(got.wait_for(1, 100));
    EXPECT_EQ(peek(sock), 1u);
    // The eleventh run lets the request through although it is still over the budget, so a large
    // request under a low limit is delayed but not starved. It goes whole, with 4096 bytes in one
    // report.
    ticks(1);
    ASSERT_TRUE(got.wait_for(1));
    EXPECT_EQ(got.at(0).result, 0);
    EXPECT_EQ(got.at(0).bytes, 4096u);
    ::close(peer);
    close_sock(sock);
}

TEST_F(SocketProxyTest, BudgetIsSpentOnceTheMeasuredSpeedReachesTheLimit)
{
    Listener listener;
    int32_t sock = -1;
    int peer = -1;
    connect_pair(listener, &sock, &peer);
    on_frame([] { sl_set_speed_limit(1, -1); });

    // Below the limit a small receive fits the budget and goes at once.
    write_all(peer, "a");
    Recorder small;
    char one[1];
    on_frame([&] { ASSERT_EQ(socket_proxy_recv(sock, one, 1, on_transfer, &small), 0); });
    ASSERT_TRUE(small.wait_for(1));
    EXPECT_EQ(small.at(0).result, 0);

    // 64 KB moved past the limiter make this second's speed exceed 1 KB/s.
    const std::string burst(65536, 'b');
    write_all(peer, burst);
    Recorder bulk;
    std::vector<char> in(burst.size());
    on_frame([&] {
        ASSERT_EQ(socket_proxy_immediate_recv(sock, in.data(), static_cast<uint32_t>(in.size()), on_transfer, &bulk),
                  0);
    });
    ASSERT_TRUE(bulk.wait_for(1));
    // The speed counts only once a measuring period has passed, so the clock is moved by that many
    // ticks before the next request.
    ticks(SPEED_LIMIT_MEASURE_TICKS);

    // Now even one byte waits: ten blocked runs, posted on the eleventh.
    write_all(peer, "c");
    Recorder held;
    on_frame([&] { ASSERT_EQ(socket_proxy_recv(sock, one, 1, on_transfer, &held), 0); });
    // The same sum as for a request that is too large: the add and nine ticks make ten blocked
    // runs, and the next tick releases it.
    ticks(9);
    EXPECT_FALSE(held.wait_for(1, 100));
    ticks(1);
    ASSERT_TRUE(held.wait_for(1));
    EXPECT_EQ(held.at(0).result, 0);
    ::close(peer);
    close_sock(sock);
}

TEST_F(SocketProxyTest, ImmediateAndBrowserFormsBypassTheLimiter)
{
    Listener listener;
    int32_t sock = -1;
    int peer = -1;
    connect_pair(listener, &sock, &peer, socket_proxy_create_browser);
    on_frame([] { sl_set_speed_limit(0, 0); });  // every rate-limited request waits

    using Recv = int32_t (*)(int32_t, char *, uint32_t, SOCKET_PROXY_RECV_HANDLER, void *);
    using Send = int32_t (*)(int32_t, char *, uint32_t, SOCKET_PROXY_SEND_HANDLER, void *);
    // The forms share two signatures, so tables of function pointers run the same check over each
    // of them.
    const Recv recvs[] = {socket_proxy_immediate_recv, socket_proxy_uncomplete_immediate_recv,
                          socket_proxy_recv_browser, socket_proxy_uncomplete_recv_browser};
    const Send sends[] = {socket_proxy_immediate_send, socket_proxy_send_browser};
    for (Recv fn : recvs) {
        write_all(peer, "xy");
        Recorder got;
        char in[2];
        // No tick is given in this test, so a form that wrongly went through the limiter would
        // stay blocked and fail the wait.
        on_frame([&] { ASSERT_EQ(fn(sock, in, 2, on_transfer, &got), 0); });
        ASSERT_TRUE(got.wait_for(1));
        EXPECT_EQ(got.at(0).result, 0);
        EXPECT_EQ(std::string(in, got.at(0).bytes), "xy");
    }
    for (Send fn : sends) {
        Recorder sent;
        char out[] = "zz";
        on_frame([&] { ASSERT_EQ(fn(sock, out, 2, on_transfer, &sent), 0); });
        ASSERT_TRUE(sent.wait_for(1));
        EXPECT_EQ(sent.at(0).result, 0);
        EXPECT_EQ(read_exact(peer, 2), "zz");
    }
    ::close(peer);
    close_sock(sock);
}

// ---- Time-outs on the virtual clock ----

TEST_F(SocketProxyTest, ReceivesTimeOutAfterTwentyAndTenSeconds)
{
    Listener listener;
    int32_t sock = -1;
    int peer = -1;
    connect_pair(listener, &sock, &peer);
    struct Case {
        int partial;
        uint32_t timeout;
    };
    // Both cases run on the same socket, so the second also shows that a time-out leaves the
    // connection open and able to start another receive.
    for (const Case c : {Case{0, SOCKET_PROXY_RECV_TIMEOUT_MS}, Case{1, SOCKET_PROXY_UNCOMPLETE_RECV_TIMEOUT_MS}}) {
        Recorder got;
        char in[8];
        on_frame([&] {
            const int32_t rc = c.partial ? socket_proxy_uncomplete_recv(sock, in, 8, on_transfer, &got)
                                         : socket_proxy_recv(sock, in, 8, on_transfer, &got);
            ASSERT_EQ(rc, 0);
        });
        // Stops 10 ms short, then adds exactly those 10. For 20 seconds that is 19990 ms and then
        // 20000, so the time-out must come when the limit is reached, not some time after it.
        advance_ms(c.timeout - 10);
        EXPECT_FALSE(got.wait_for(1, 100)) << c.timeout;
        advance_ms(10);
        ASSERT_TRUE(got.wait_for(1)) << c.timeout;
        EXPECT_EQ(got.at(0).result, SOCKET_PROXY_RESULT_TIMEOUT);
        EXPECT_EQ(got.at(0).pending, 0u);
    }
    ::close(peer);
    close_sock(sock);
}

TEST_F(SocketProxyTest, ConnectTimesOutAfterEightSeconds)
{
    // A listener that never accepts and whose queue is full drops further
    // connection attempts, so the proxy's connect stays in progress.
    Listener listener(0);
    // These connections fill the queue and must stay open until the proxy's connect has been
    // checked, as closing them could make room.
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so the connects return at once even when the queue is full. Their results
        // do not matter and are not checked.
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(listener.port);
        a.sin_addr.s_addr = loopback();
        ::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        fillers.push_back(c);
    }
    Recorder rec;
    int32_t sock = -1;
    on_frame([&] {
        ASSERT_EQ(socket_proxy_create(&sock, SOCKET_PROXY_TCP), 0);
        const MW_SOCKADDR addr = loopback_addr(listener.port);
        ASSERT_EQ(socket_proxy_connect(sock, &addr, on_connect, &rec), 0);
    });
    // Nothing may be reported 10 ms before the limit; the last 10 ms reach it exactly.
    advance_ms(SOCKET_PROXY_CONNECT_TIMEOUT_MS - 10);
    EXPECT_FALSE(rec.wait_for(1, 100));
    advance_ms(10);
    ASSERT_TRUE(rec.wait_for(1));
    EXPECT_EQ(rec.at(0).result, SOCKET_PROXY_RESULT_TIMEOUT);
    for (int c : fillers)
        ::close(c);
    close_sock(sock);
}

// ---- Bind ----

TEST_F(SocketProxyTest, BindTriesTheNextTwoPortsAndReportsThePortBound)
{
    // Three consecutive free ports, the first two then taken.
    auto udp_bound_to = [](uint16_t port) {
        // Returns the bound descriptor, or -1 when the port is already in use.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = loopback();
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    uint16_t base = 0;
    int taken[3] = {-1, -1, -1};
    // Steps by 7 so that each try of three ports starts clear of the last one. Ports that were
    // free stay bound by the test when a triple is found; otherwise those obtained are closed and
    // marked -1 before the next try.
    for (uint16_t p = 41000; p < 42000 && base == 0; p += 7) {
        for (int i = 0; i < 3; ++i)
            taken[i] = udp_bound_to(static_cast<uint16_t>(p + i));
        if (taken[0] >= 0 && taken[1] >= 0 && taken[2] >= 0)
            base = p;
        else
            for (int &fd : taken)
                if (fd >= 0)
                    ::close(std::exchange(fd, -1));
    }
    ASSERT_NE(base, 0);

    int32_t sock = -1;
    MW_SOCKADDR addr = loopback_addr(base);
    int32_t rc = -1;
    on_frame([&] {
        ASSERT_EQ(socket_proxy_create(&sock, SOCKET_PROXY_UDP), 0);
        rc = socket_proxy_bind(sock, &addr);
    });
    EXPECT_NE(rc, 0);  // all three taken: the last error
    // The address is also an output: the tries went through base, base + 1 and base + 2, and the
    // last one tried is left in it even on failure.
    EXPECT_EQ(ntohs(addr.sin_port), base + 2);

    ::close(taken[2]);
    // Reset because the first call moved the port on. Without it the second call would start at
    // base + 2 and prove nothing about skipping the two taken ports.
    addr = loopback_addr(base);
    // The same socket is bound again: a bind that failed on each port leaves it usable.
    on_frame([&] { rc = socket_proxy_bind(sock, &addr); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ntohs(addr.sin_port), base + 2);
    ::close(taken[0]);
    ::close(taken[1]);
    close_sock(sock);
}

// ---- HTTP-client encapsulation ----

TEST(SocketEncapParseTest, ResponseHeaders)
{
    struct Case {
        std::string text;
        int32_t outcome;
        uint32_t content_length;
    };
    // Blanks and tabs before the number are skipped, and 4294967295, the largest 32-bit value, is
    // accepted while one more is refused. The field name is case-sensitive and must come before
    // the blank line. Without a blank line, 126 bytes may still grow into a header, but 127 are
    // refused.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", HTTP_CLIENT_HEADER_COMPLETE, 5},
        {"HTTP/1.1 200 OK\r\nContent-Length:\t \t42\r\nX: y\r\n\r\n", HTTP_CLIENT_HEADER_COMPLETE, 42},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", HTTP_CLIENT_HEADER_COMPLETE, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n", HTTP_CLIENT_HEADER_COMPLETE, 4294967295u},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", HTTP_CLIENT_HEADER_INCOMPLETE, 0},
        {"", HTTP_CLIENT_HEADER_INCOMPLETE, 0},
        {"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n", HTTP_CLIENT_HEADER_BAD, 0},
        {"HTTP/1.1 200 OK\r\n\r\nContent-Length: 5\r\n\r\n", HTTP_CLIENT_HEADER_BAD, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", HTTP_CLIENT_HEADER_BAD, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", HTTP_CLIENT_HEADER_BAD, 0},
        {std::string(127, 'h'), HTTP_CLIENT_HEADER_BAD, 0},
        {std::string(126, 'h'), HTTP_CLIENT_HEADER_INCOMPLETE, 0},
    };
    for (const Case &c : cases) {
        uint32_t header_len = 0;
        uint32_t content_length = 0;
        // The text goes in as pointer and length, as bytes from a socket have no terminating zero.
        EXPECT_EQ(socket_encap_http_client_parse_header(c.text.data(), static_cast<uint32_t>(c.text.size()),
                                                        &header_len, &content_length),
                  c.outcome)
            << c.text;
        if (c.outcome == HTTP_CLIENT_HEADER_COMPLETE) {
            // The header length includes the blank line. In the first case the blank line's
            // sequence starts at 34, so the header is 38 bytes and "hello" starts at offset 38.
            EXPECT_EQ(header_len, c.text.find("\r\n\r\n") + 4) << c.text;
            EXPECT_EQ(content_length, c.content_length) << c.text;
        }
    }
}

// Adds a connected HTTP-client socket to the frame fixture. The test plays the server on peer_, so
// it sees the exact requests that plain send and receive calls turn into.
class SocketEncapTest : public SocketProxyTest {
protected:
    // The base part must come first, because connecting needs the running frame and the started
    // module.
    void SetUp() override
    {
        SocketProxyTest::SetUp();
        connect_pair(listener_, &sock_, &peer_, socket_proxy_create_http_client);
    }
    void TearDown() override
    {
        if (peer_ >= 0)
            ::close(peer_);
        // Closed before the base TearDown, as closing runs on the frame thread and needs the
        // module.
        close_sock(sock_);
        SocketProxyTest::TearDown();
    }
    // Starts a receive of len bytes into buf (partial or complete).
    void recv(char *buf, uint32_t len, bool partial, Recorder *rec)
    {
        on_frame([&] {
            // buf and rec are kept by the operation until it reports, so both must belong to the
            // calling test and not to this helper.
            const int32_t rc = partial ? socket_proxy_uncomplete_recv(sock_, buf, len, on_transfer, rec)
                                       : socket_proxy_recv(sock_, buf, len, on_transfer, rec);
            ASSERT_EQ(rc, 0);
        });
    }

    Listener listener_;
    // A test may close this pair and connect another, as long as both members hold the current
    // pair for TearDown.
    int32_t sock_ = -1;
    int peer_ = -1;
};

TEST_F(SocketEncapTest, ReceiveWithoutASendAsksWithOneGetAndReadsTheBody)
{
    Recorder got;
    char in[5];
    recv(in, 5, false, &got);
    EXPECT_EQ(read_request(peer_), get_request(listener_.port));
    write_all(peer_, response("hello"));
    ASSERT_TRUE(got.wait_for(1));
    EXPECT_EQ(got.at(0).result, 0);
    // The GET the proxy sent on its own is not left in the count.
    EXPECT_EQ(got.at(0).pending, 0u);
    EXPECT_EQ(std::string(in, got.at(0).bytes), "hello");
    EXPECT_FALSE(readable_within(peer_, 50));  // one GET only
}

TEST_F(SocketEncapTest, SendBecomesAPostAndItsResponseIsRead)
{
    Recorder sent;
    char out[] = "payload";
    on_frame([&] { ASSERT_EQ(socket_proxy_send(sock_, out, 7, on_transfer, &sent), 0); });
    EXPECT_EQ(read_request(peer_), post_request(listener_.port, "payload"));
    ASSERT_TRUE(sent.wait_for(1));
    EXPECT_EQ(sent.at(0).result, 0);
    // Counts the caller's 7 bytes only; the header that went out before them does not appear in
    // the report, and the buffer is the caller's own.
    EXPECT_EQ(sent.at(0).bytes, 7u);
    EXPECT_EQ(sent.at(0).buffer, out);

    // The POST's response answers the next receive: no GET is sent.
    write_all(peer_, response("answer"));
    Recorder got;
    char in[6];
    recv(in, 6, false, &got);
    ASSERT_TRUE(got.wait_for(1));
    EXPECT_EQ(std::string(in, got.at(0).bytes), "answer");
    EXPECT_FALSE(readable_within(peer_, 50));
}

TEST_F(SocketEncapTest, BodiesSpanReceivesAndANewGetFollowsAConsumedResponse)
{
    // A body longer than the caller's buffer is handed over across receives
    // without asking again.
    Recorder got;
    char in[8];
    recv(in, 3, false, &got);
    EXPECT_EQ(read_request(peer_), get_request(listener_.port));
    write_all(peer_, response("hello"));
    ASSERT_TRUE(got.wait_for(1));
    EXPECT_EQ(std::string(in, got.at(0).bytes), "hel");
    // The response has 5 body bytes: 3 were handed over and these 2 finish it. They are served
    // from the same response, so no request goes out.
    recv(in, 2, false, &got);
    ASSERT_TRUE(got.wait_for(2));
    EXPECT_EQ(got.at(1).result, 0);
    EXPECT_EQ(std::string(in, got.at(1).bytes), "lo");
    EXPECT_FALSE(readable_within(peer_, 50));

    // A complete receive longer than one response asks again once that
    // response is consumed, and again for the next receive.
    recv(in, 8, false, &got);
    EXPECT_EQ(read_request(peer_), get_request(listener_.port));
    write_all(peer_, response("12345"));
    EXPECT_EQ(read_request(peer_), get_request(listener_.port));
    write_all(peer_, response("678"));
    ASSERT_TRUE(got.wait_for(3));
    EXPECT_EQ(got.at(2).result, 0);
    EXPECT_EQ(std::string(in, got.at(2).bytes), "12345678");

    // A partial receive is satisfied by the 2 bytes of one response and does not ask again to fill
    // its 8.
    recv(in, 8, true, &got);
    EXPECT_EQ(read_request(peer_), get_request(listener_.port));
    write_all(peer_, response("ab"));
    ASSERT_TRUE(got.wait_for(4));
    EXPECT_EQ(std::string(in, got.at(3).bytes), "ab");
}

TEST_F(SocketEncapTest, ResponsesAlreadyHeldAreReadWithoutWaitingForTheNetwork)
{
    // Two responses arrive at once (answers to two POSTs); the second one's
    // header is already held when the first body is done.
    char a[] = "1";
    char b[] = "2";
    Recorder sent;
    // Each send waits for the report of the one before, so the two POSTs do not overlap.
    on_frame([&] { ASSERT_EQ(socket_proxy_send(sock_, a, 1, on_transfer, &sent), 0); });
    ASSERT_TRUE(sent.wait_for(1));
    on_frame([&] { ASSERT_EQ(socket_proxy_send(sock_, b, 1, on_transfer, &sent), 0); });
    ASSERT_TRUE(sent.wait_for(2));
    read_request(peer_);
    read_request(peer_);
    // Written in one piece so that both responses can reach the proxy in the same read.
    write_all(peer_, response("one") + response("two"));

    Recorder got;
    char in[3];
    recv(in, 3, false, &got);
    ASSERT_TRUE(got.wait_for(1));
    EXPECT_EQ(std::string(in, got.at(0).bytes), "one");
    // The second response is already owed by the second POST, so this receive must use it and not
    // send a GET.
    recv(in, 3, false, &got);
    ASSERT_TRUE(got.wait_for(2));
    EXPECT_EQ(got.at(1).result, 0);
    EXPECT_EQ(std::string(in, got.at(1).bytes), "two");
    EXPECT_FALSE(readable_within(peer_, 50));
}

TEST_F(SocketEncapTest, MalformedResponseHeadersFailTheReceive)
{
    const std::string bad[] = {
        std::string("HTTP/1.1 200 OK\r\nX-Pad: ") + std::string(103, 'p'),  // 127 bytes, no blank line
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nbody",           // no Content-Length
    };
    for (size_t i = 0; i < 2; ++i) {
        // The first text is 17 bytes of status line, 7 of "X-Pad: " and 103 of padding, 127 in
        // all. That is the length at which a header without a blank line is given up, and the
        // check guards the padding against edits.
        ASSERT_EQ(bad[0].size(), 127u);
        Recorder got;
        char in[16];
        // A partial receive, so a body byte wrongly accepted would end it with success and be
        // noticed.
        recv(in, sizeof(in), true, &got);
        EXPECT_EQ(read_request(peer_), get_request(listener_.port));
        write_all(peer_, bad[i]);
        ASSERT_TRUE(got.wait_for(1)) << i;
        EXPECT_EQ(got.at(0).result, -1) << i;
        EXPECT_EQ(got.at(0).pending, 0u) << i;
        // A fresh connection for the next case.
        ::close(peer_);
        close_sock(sock_);
        // Runs after the last case too, which leaves TearDown a valid pair to close.
        connect_pair(listener_, &sock_, &peer_, socket_proxy_create_http_client);
    }
}

TEST_F(SocketEncapTest, SendIssuedWhileTheGetIsSentFollowsItAsAPost)
{
    // With no upload budget the GET waits in the upload queue.
    on_frame([] { sl_set_speed_limit(-1, 0); });
    Recorder got;
    char in[2];
    recv(in, 2, false, &got);
    Recorder sent;
    char out[] = "abc";
    on_frame([&] {
        // The GET has not gone out yet, so this send is taken but parked behind it.
        ASSERT_EQ(socket_proxy_send(sock_, out, 3, on_transfer, &sent), 0);
        char other[] = "x";
        // There is room for one waiting send and one receive; a further one of either kind is
        // refused. other may live on this body's stack because a refused call keeps no pointer to
        // it.
        EXPECT_EQ(socket_proxy_send(sock_, other, 1, on_transfer, &sent), SOCKET_PROXY_ERR_BUSY);
        EXPECT_EQ(socket_proxy_recv(sock_, other, 1, on_transfer, &got), SOCKET_PROXY_ERR_BUSY);
    });
    EXPECT_EQ(peek(sock_), 3u);  // the queued GET, the receive and the send behind it

    // Queuing the GET was its first run, and ten ticks bring it to the eleventh, where it is let
    // through in spite of the zero budget.
    ticks(10);
    EXPECT_EQ(read_request(peer_), get_request(listener_.port));
    // Lifting the limit spares the POST the same ten blocked runs; one tick is then enough for the
    // queue to run.
    on_frame([] { sl_set_speed_limit(-1, -1); });
    ticks(1);
    EXPECT_EQ(read_request(peer_), post_request(listener_.port, "abc"));
    ASSERT_TRUE(sent.wait_for(1));
    EXPECT_EQ(sent.at(0).result, 0);
    EXPECT_EQ(sent.at(0).bytes, 3u);
    // The send reports while the receive still waits for its response, so one operation remains.
    EXPECT_EQ(sent.at(0).pending, 1u);  // the receive

    write_all(peer_, response("xy"));
    ASSERT_TRUE(got.wait_for(1));
    EXPECT_EQ(got.at(0).result, 0);
    EXPECT_EQ(got.at(0).pending, 0u);
    EXPECT_EQ(std::string(in, 2), "xy");
}

TEST_F(SocketEncapTest, CancelReachesTheOperationsWaitingBehindTheGet)
{
    on_frame([] { sl_set_speed_limit(-1, 0); });
    Recorder rec;
    char in[2];
    char out[] = "abc";
    recv(in, 2, false, &rec);
    on_frame([&] {
        // At the cancel the GET sits in the upload queue, and the receive and this send wait
        // behind it without being posted themselves.
        ASSERT_EQ(socket_proxy_send(sock_, out, 3, on_transfer, &rec), 0);
        ASSERT_EQ(socket_proxy_cancel(sock_, SOCKET_PROXY_DEVICE_TCP), 0);
    });
    // The queue has to run once for the cancelled GET to leave it, which then ends the operations
    // behind it.
    ticks(1);
    ASSERT_TRUE(rec.wait_for(2));
    const std::vector<Event> events = rec.events();
    // Two events, not three: the GET belongs to the proxy and is not reported to the caller. The
    // receive that caused it comes first with the send still pending, then the send with nothing
    // left.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].result, SOCKET_PROXY_RESULT_CANCELLED);
    EXPECT_EQ(events[0].buffer, in);
    EXPECT_EQ(events[0].pending, 1u);
    EXPECT_EQ(events[1].result, SOCKET_PROXY_RESULT_CANCELLED);
    EXPECT_EQ(events[1].buffer, out);
    EXPECT_EQ(events[1].pending, 0u);
    EXPECT_EQ(peek(sock_), 0u);
}

// ---- Command proxies ----

TEST_F(SocketProxyTest, CommandProxyDestroyCancelsFirstAndClosesOnNoPendingOperation)
{
    Listener listener;
    int32_t sock = -1;
    int peer = -1;
    connect_pair(listener, &sock, &peer);
    Recorder got;
    char in[4];
    // Filled in by hand with a connected socket in the working state, so the test covers
    // destruction alone.
    CMD_PROXY proxy;
    proxy.sock = sock;
    proxy.state = CMD_PROXY_STATE_WORKING;
    on_frame([&] {
        ASSERT_EQ(socket_proxy_immediate_recv(sock, in, 4, on_transfer, &got), 0);
        // With the receive out, destroy only cancels it and moves to closing. The socket number is
        // kept because the close is still to come.
        EXPECT_EQ(cmd_proxy_destroy(&proxy), 0);
        EXPECT_EQ(proxy.state, CMD_PROXY_STATE_CLOSING);
        EXPECT_EQ(proxy.sock, sock);
        EXPECT_EQ(cmd_proxy_destroy(&proxy), 0);  // closing, still pending: nothing
        EXPECT_EQ(proxy.state, CMD_PROXY_STATE_CLOSING);
    });
    ASSERT_TRUE(got.wait_for(1));
    EXPECT_EQ(got.at(0).result, SOCKET_PROXY_RESULT_CANCELLED);
    // The receive has been reported and nothing is pending, so this call closes the socket and
    // sets it to -1. The test must not close sock itself afterwards.
    on_frame([&] { EXPECT_EQ(cmd_proxy_destroy(&proxy), 0); });
    EXPECT_EQ(proxy.state, CMD_PROXY_STATE_CLOSED);
    EXPECT_EQ(proxy.sock, -1);
    ::close(peer);
}

}  // namespace

}  // namespace socket_proxy_tests
