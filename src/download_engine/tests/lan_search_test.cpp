// The LAN share search on a running frame with the real socket proxy, against
// fake computers on 127.0.0.x loopback addresses answering "/cv_server_info"
// (the whole 127/8 is local, so every other address of the searched subnet
// refuses at once). The local address and netmask come from the test. Also
// the subnet range, the answer parser and the request text on their own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/frame_test_support.h"
#include "common/asyn_frame/asyn_frame.h"
#include "common/common/critical_error.h"
#include "common/common/settings.h"
#include "common/interface/device_info.h"
#include "download_engine/http_server/lan_search.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "download_engine/tests/eg_test_support.h"

namespace lan_search_tests {

namespace {

uint32_t ip(const char *dotted) { return inet_addr(dotted); }           // network order
uint32_t host_ip(const char *dotted) { return ntohl(inet_addr(dotted)); }  // host order

std::string dotted(uint32_t net)
{
    in_addr a{};
    a.s_addr = net;
    return inet_ntoa(a);
}

// ---- Running code on the frame thread ----

// Runs body on the frame thread; a post that fails or a body that does not
// run in time fails the test.
void on_frame(std::function<void()> body) { ASSERT_TRUE(frame_test::on_frame(std::move(body))); }

// ---- What the search reports ----

struct Found {
    uint32_t reserved;
    uint32_t address;
    uint32_t port;
    std::string cookie;
};

struct Attempt {
    uint32_t address;
    uint16_t port;
    uint32_t outstanding;
};

struct Recorder {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Found> found;
    std::vector<int32_t> finished;
    std::vector<Attempt> attempts;
};

Recorder g_rec;
std::atomic<uint32_t> g_local_ip{0};
std::atomic<uint32_t> g_local_mask{0};

int32_t on_found(t_egm_server *server)
{
    std::lock_guard guard(g_rec.lock);
    g_rec.found.push_back({server->reserved, server->address, server->port,
                           std::string(server->cookie, strnlen(server->cookie, sizeof server->cookie))});
    return 0;
}

int32_t on_finished(int32_t result)
{
    std::lock_guard guard(g_rec.lock);
    g_rec.finished.push_back(result);
    g_rec.cv.notify_all();
    return 0;
}

void on_attempt(uint32_t address, uint16_t port, uint32_t outstanding)
{
    std::lock_guard guard(g_rec.lock);
    g_rec.attempts.push_back({address, port, outstanding});
}

void local_address(uint32_t *address, uint32_t *netmask)
{
    *address = g_local_ip.load();
    *netmask = g_local_mask.load();
}

bool wait_finished(size_t n)
{
    std::unique_lock guard(g_rec.lock);
    return g_rec.cv.wait_for(guard, std::chrono::seconds(20), [&] { return g_rec.finished.size() >= n; });
}

// Sizes of the batches, read from the outstanding count each attempt saw.
std::vector<uint32_t> batch_sizes(const std::vector<Attempt> &attempts)
{
    std::vector<uint32_t> sizes;
    for (const Attempt &a : attempts) {
        if (a.outstanding == 1 || sizes.empty())
            sizes.push_back(0);
        ++sizes.back();
    }
    return sizes;
}

// ---- Fake computers ----

// Listens on one port of several loopback addresses; each connection's
// request is read up to its empty line, recorded, and answered with the
// address's reply, then closed.
class FakePcs {
public:
    // Binds the first address to a free port, the others to the same one.
    bool open(const std::map<std::string, std::string> &replies)
    {
        for (const auto &[address, reply] : replies) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            const int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = inet_addr(address.c_str());
            sa.sin_port = htons(port_);
            if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
                close(fd);
                return false;
            }
            socklen_t len = sizeof sa;
            getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
            port_ = ntohs(sa.sin_port);
            listeners_.push_back({fd, reply});
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }
    ~FakePcs()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (const auto &l : listeners_)
            close(l.fd);
    }
    uint16_t port() const { return port_; }
    // Holds every answer this long after the request has arrived.
    void set_reply_delay(int ms) { delay_ms_ = ms; }
    std::vector<std::string> requests()
    {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    struct Listener {
        int fd;
        std::string reply;
    };
    void serve(int fd, const std::string &reply)
    {
        // The request ends with an extra CRLF after its empty line.
        std::string request;
        char buf[2048];
        const auto complete = [&] {
            return request.size() >= 6 && request.compare(request.size() - 6, 6, "\r\n\r\n\r\n") == 0;
        };
        for (int rounds = 0; rounds < 50 && !complete(); ++rounds) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard guard(lock_);
            requests_.push_back(request);
        }
        if (delay_ms_ > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
        if (!reply.empty())
            (void)send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(fd);
    }
    void run()
    {
        while (!stop_) {
            std::vector<pollfd> fds;
            for (const auto &l : listeners_)
                fds.push_back({l.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if ((fds[i].revents & POLLIN) == 0)
                    continue;
                const int conn = accept(fds[i].fd, nullptr, nullptr);
                if (conn >= 0)
                    serve(conn, listeners_[i].reply);
            }
        }
    }

    uint16_t port_ = 0;
    std::atomic<int> delay_ms_{0};
    std::vector<Listener> listeners_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> requests_;
};

const std::string kCookieReply = "HTTP/1.1 200 OK\r\nCookie: abc\r\n\r\n";

class LanSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        force_close_http_server_module_res();
        {
            std::lock_guard guard(g_rec.lock);
            g_rec.found.clear();
            g_rec.finished.clear();
            g_rec.attempts.clear();
        }
        g_local_ip = ip("127.0.0.20");
        g_local_mask = ip("255.255.255.0");
        lan_search_set_local_address_source(local_address);
        lan_search_set_attempt_observer(on_attempt);
        set_critical_error(0);
        settings_initialize();
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        int32_t rc = -1;
        on_frame([&] { rc = init_socket_proxy_module(); });
        ASSERT_EQ(rc, 0);
    }
    void TearDown() override
    {
        on_frame([] { uninit_socket_proxy_module(); });
        stop_asyn_frame();
        force_close_http_server_module_res();
        lan_search_set_local_address_source(nullptr);
        lan_search_set_attempt_observer(nullptr);
        settings_uninitialize();
    }

    SEARCH_SERVER_PARA para(uint16_t port) const
    {
        SEARCH_SERVER_PARA p{};
        p.first_port = port;
        p.last_port = port;
        p.found = on_found;
        p.finished = on_finished;
        return p;
    }
    int32_t start(const SEARCH_SERVER_PARA &p)
    {
        int32_t rc = -1;
        on_frame([&] { rc = http_server_start_search_server(&p); });
        return rc;
    }
    int32_t restart()
    {
        int32_t rc = -1;
        on_frame([&] { rc = http_server_restart_search_server(); });
        return rc;
    }
    LAN_SEARCH_INFO info()
    {
        LAN_SEARCH_INFO i{};
        on_frame([&] { http_server_get_search_info(&i); });
        return i;
    }
    std::vector<Found> found()
    {
        std::lock_guard guard(g_rec.lock);
        return g_rec.found;
    }
    std::vector<Attempt> attempts()
    {
        std::lock_guard guard(g_rec.lock);
        return g_rec.attempts;
    }
    std::vector<int32_t> finished()
    {
        std::lock_guard guard(g_rec.lock);
        return g_rec.finished;
    }
    // Waits until the search is idle with every connection closed.
    bool wait_idle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const LAN_SEARCH_INFO i = info();
            if (i.state == LAN_SEARCH_IDLE && i.open_connections == 0)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void clear_records()
    {
        std::lock_guard guard(g_rec.lock);
        g_rec.found.clear();
        g_rec.finished.clear();
        g_rec.attempts.clear();
    }
};

// ---- Subnet range ----

TEST(LanSearchRange, LocalSubnetRanges)
{
    struct Case {
        const char *address;
        const char *mask;
        const char *first;
        const char *last;
        uint32_t count;
    };
    const Case cases[] = {
        {"192.168.1.20", "255.255.255.0", "192.168.1.1", "192.168.1.254", 254},
        {"10.0.0.5", "255.255.255.252", "10.0.0.5", "10.0.0.6", 2},
        {"10.1.2.3", "255.255.254.0", "10.1.2.1", "10.1.3.254", 510},
        {"10.1.2.3", "255.255.252.0", "10.1.0.1", "10.1.3.254", 1022},
        // Wider subnets: only the /22 around the address.
        {"192.168.5.77", "255.255.0.0", "192.168.4.1", "192.168.7.254", 1022},
        {"127.0.0.5", "255.0.0.0", "127.0.0.1", "127.0.3.254", 1022},
        {"10.200.9.1", "128.0.0.0", "10.200.8.1", "10.200.11.254", 1022},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.address) + "/" + c.mask);
        uint32_t first = 0, last = 0, count = 0;
        lan_search_local_range(ip(c.address), ip(c.mask), &first, &last, &count);
        EXPECT_EQ(first, host_ip(c.first));
        EXPECT_EQ(last, host_ip(c.last));
        EXPECT_EQ(count, c.count);
    }
}

TEST(LanSearchRange, PointToPointAndHostMasksHoldNothing)
{
    for (const char *mask : {"255.255.255.254", "255.255.255.255"}) {
        for (const char *address : {"192.168.1.20", "0.0.0.0", "255.255.255.255", "10.0.0.1"}) {
            SCOPED_TRACE(std::string(address) + "/" + mask);
            uint32_t first = 0, last = 0, count = 7;
            lan_search_local_range(ip(address), ip(mask), &first, &last, &count);
            EXPECT_EQ(count, 0u);
            EXPECT_GT(first, last);
        }
    }
}

// ---- Answer parser ----

TEST(LanSearchAnswer, CookieLineCases)
{
    struct Case {
        std::string answer;
        int32_t rc;
        std::string line;
    };
    const std::string long_value(400, 'a');
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nCookie: abc\r\n\r\n", 0, "Cookie: abc"},
        {"HTTP/1.1 200 OK\r\nCookie: abc", 0, "Cookie: abc"},  // up to the end of the bytes
        {"Cookie:\r\n", 0, "Cookie:"},
        {"HTTP/1.1 200 OK\r\nCookie: " + long_value + "\r\n", 0, ("Cookie: " + long_value).substr(0, 255)},
        {std::string("X\0Y\r\nCookie: z\r\n", 16), 0, "Cookie: z"},  // bytes, not a C string
        {"HTTP/1.1 200 OK\r\nSet-Cookie2 x\r\n\r\n", LAN_SEARCH_ERR_NO_COOKIE, ""},
        {"HTTP/1.1 200 OK\r\ncookie: abc\r\n\r\n", LAN_SEARCH_ERR_NO_COOKIE, ""},
        {"Cookie", LAN_SEARCH_ERR_NO_COOKIE, ""},
        {"", LAN_SEARCH_ERR_NO_COOKIE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 40));
        char line[LAN_SEARCH_COOKIE_LINE];
        std::memset(line, 'x', sizeof line);
        ASSERT_EQ(lan_search_parse_answer(c.answer.data(), c.answer.size(), line), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(std::string(line, strnlen(line, sizeof line)), c.line);
            EXPECT_EQ(line[sizeof line - 1], '\0');
        }
    }
}

TEST(LanSearchAnswer, LooksOnlyWithinTheReceivedBytes)
{
    const std::string buffer = "HTTP/1.1 200 OK\r\nCookie: abc\r\n";
    char line[LAN_SEARCH_COOKIE_LINE];
    EXPECT_EQ(lan_search_parse_answer(buffer.data(), 20, line), LAN_SEARCH_ERR_NO_COOKIE);
    ASSERT_EQ(lan_search_parse_answer(buffer.data(), 26, line), 0);
    EXPECT_STREQ(line, "Cookie: a");
}

// ---- Request ----

class LanSearchRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_initialize();
        mw_get_device_facts(&saved_);
    }
    void TearDown() override
    {
        mw_set_device_facts(&saved_);
        settings_uninitialize();
    }
    MW_DEVICE_FACTS saved_{};
};

TEST_F(LanSearchRequestTest, CarriesHostAndDeviceIdentity)
{
    ASSERT_EQ(settings_set_str_item("system.ui_version", "2.3.1"), 0);
    char os[64], name[64], hardware[64], peerid[17];
    mw_get_os(os, sizeof os);
    mw_get_device_name(name, sizeof name);
    mw_get_hardware_version(hardware, sizeof hardware);
    get_peerid(peerid, sizeof peerid);
    int32_t w = 0, h = 0;
    mw_get_screen_size(&w, &h);

    char buffer[LAN_SEARCH_REQUEST_MAX];
    uint32_t len = 0;
    ASSERT_EQ(lan_search_build_request(ip("192.168.1.7"), 8080, buffer, sizeof buffer, &len), 0);
    const std::string expected = std::string("GET /cv_server_info HTTP/1.1\r\nHost: 192.168.1.7:8080\r\n") +
                                 "User-Agent: Mozilla/4.0\r\nConnection: Keep-Alive\r\nAccept: */*\r\n" +
                                 "Cookie: TE=" + os + "," + std::to_string(w) + "x" + std::to_string(h) + "&2.3.1&" +
                                 name + "&" + hardware + "&peerid=" + peerid + "\r\n\r\n\r\n";
    EXPECT_EQ(std::string(buffer, len), expected);
}

TEST_F(LanSearchRequestTest, LongTextsAreCut)
{
    MW_DEVICE_FACTS facts = saved_;
    std::memset(facts.device_name, 'n', 200);
    facts.device_name[200] = '\0';
    std::memset(facts.model, 'm', 100);
    facts.model[100] = '\0';
    ASSERT_EQ(mw_set_device_facts(&facts), 0);
    ASSERT_EQ(settings_set_str_item("system.ui_version", std::string(200, 'u').c_str()), 0);

    char buffer[LAN_SEARCH_REQUEST_MAX];
    uint32_t len = 0;
    ASSERT_EQ(lan_search_build_request(ip("10.0.0.1"), 1, buffer, sizeof buffer, &len), 0);
    const std::string request(buffer, len);
    const size_t start = request.find("Cookie: ") + 8;
    const size_t end = request.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 255u);
    EXPECT_EQ(request.find(std::string(64, 'n')), std::string::npos);
    EXPECT_EQ(request.find(std::string(64, 'u')), std::string::npos);
    EXPECT_NE(request.find(std::string(63, 'u')), std::string::npos);
    EXPECT_EQ(request.substr(request.size() - 6), "\r\n\r\n\r\n");

    EXPECT_EQ(lan_search_build_request(ip("10.0.0.1"), 1, buffer, 40, &len), LAN_SEARCH_ERR_REQUEST_TOO_LONG);
}

// ---- Searches ----

TEST_F(LanSearchTest, PollsTheSubnetInBatchesAndReportsCookieAnswers)
{
    FakePcs pcs;
    ASSERT_TRUE(pcs.open({{"127.0.0.3", kCookieReply}, {"127.0.0.4", "HTTP/1.1 200 OK\r\n\r\n"}}));
    ASSERT_EQ(start(para(pcs.port())), 0);
    ASSERT_TRUE(wait_finished(1));

    EXPECT_EQ(finished(), std::vector<int32_t>{0});
    const auto seen = found();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].reserved, 0u);
    EXPECT_EQ(seen[0].address, ip("127.0.0.3"));
    EXPECT_EQ(seen[0].port, pcs.port());
    EXPECT_EQ(seen[0].cookie, "Cookie: abc");

    const auto tried = attempts();
    ASSERT_EQ(tried.size(), 254u);
    EXPECT_EQ(tried.front().address, ip("127.0.0.1"));
    EXPECT_EQ(tried.back().address, ip("127.0.0.254"));
    for (const Attempt &a : tried)
        EXPECT_EQ(a.port, pcs.port());
    EXPECT_EQ(batch_sizes(tried), (std::vector<uint32_t>{64, 64, 64, 62}));

    // Both computers got the request, addressed to themselves.
    char expected[LAN_SEARCH_REQUEST_MAX];
    uint32_t len = 0;
    ASSERT_EQ(lan_search_build_request(ip("127.0.0.3"), pcs.port(), expected, sizeof expected, &len), 0);
    const auto requests = pcs.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0] == std::string(expected, len) || requests[1] == std::string(expected, len));

    const LAN_SEARCH_INFO i = info();
    EXPECT_EQ(i.state, LAN_SEARCH_FINISHED);
    EXPECT_EQ(i.open_connections, 0u);
    EXPECT_EQ(i.cached, 1u);
}

TEST_F(LanSearchTest, CallerRange)
{
    FakePcs pcs;
    ASSERT_TRUE(pcs.open({{"127.0.0.3", kCookieReply}}));
    SEARCH_SERVER_PARA p = para(pcs.port());
    p.first_ip = host_ip("127.0.0.2");
    p.last_ip = host_ip("127.0.0.4");
    ASSERT_EQ(start(p), 0);
    ASSERT_TRUE(wait_finished(1));
    EXPECT_EQ(attempts().size(), 3u);
    EXPECT_EQ(found().size(), 1u);

    // A range running backwards holds nothing.
    clear_records();
    on_frame([] { http_server_stop_search_server(); });
    p.first_ip = host_ip("127.0.0.4");
    p.last_ip = host_ip("127.0.0.2");
    ASSERT_EQ(start(p), 0);
    ASSERT_TRUE(wait_finished(1));
    EXPECT_TRUE(attempts().empty());
}

TEST_F(LanSearchTest, RefusedStartsAndRestarts)
{
    SEARCH_SERVER_PARA p = para(9);
    // Restart before any start.
    EXPECT_EQ(restart(), LAN_SEARCH_ERR_NOT_STARTED);

    SEARCH_SERVER_PARA missing = p;
    missing.found = nullptr;
    EXPECT_EQ(start(missing), LAN_SEARCH_ERR_NO_CALLBACK);
    missing = p;
    missing.finished = nullptr;
    EXPECT_EQ(start(missing), LAN_SEARCH_ERR_NO_CALLBACK);
    int32_t rc = -1;
    on_frame([&] { rc = http_server_start_search_server(nullptr); });
    EXPECT_EQ(rc, LAN_SEARCH_ERR_NO_CALLBACK);

    g_local_ip = 0;
    EXPECT_EQ(start(p), LAN_SEARCH_ERR_NO_LOCAL_IP);
    g_local_ip = ip("127.0.0.20");
    g_local_mask = 0;
    EXPECT_EQ(start(p), LAN_SEARCH_ERR_NO_NETMASK);
    EXPECT_EQ(info().state, LAN_SEARCH_IDLE);
    g_local_mask = ip("255.255.255.0");

    // A second start while the first one's batch is running, and while it
    // winds down.
    int32_t first = -1, second = -1, third = -1;
    on_frame([&] {
        first = http_server_start_search_server(&p);
        second = http_server_start_search_server(&p);
        http_server_stop_search_server();
        third = http_server_start_search_server(&p);
    });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, LAN_SEARCH_ERR_BUSY);
    EXPECT_EQ(third, LAN_SEARCH_ERR_BUSY);
    EXPECT_TRUE(wait_idle());
}

TEST_F(LanSearchTest, NarrowMasksSearchNothing)
{
    for (const char *mask : {"255.255.255.254", "255.255.255.255"}) {
        SCOPED_TRACE(mask);
        clear_records();
        g_local_mask = ip(mask);
        ASSERT_EQ(start(para(9)), 0);
        ASSERT_TRUE(wait_finished(1));
        EXPECT_EQ(finished(), std::vector<int32_t>{0});
        EXPECT_TRUE(attempts().empty());
        EXPECT_EQ(info().state, LAN_SEARCH_FINISHED);
        on_frame([] { http_server_stop_search_server(); });
    }
}

TEST_F(LanSearchTest, WideSubnetIsCappedAroundTheDevice)
{
    FakePcs pcs;
    ASSERT_TRUE(pcs.open({{"127.0.2.9", kCookieReply}}));
    g_local_ip = ip("127.0.1.5");
    g_local_mask = ip("255.0.0.0");
    ASSERT_EQ(start(para(pcs.port())), 0);
    ASSERT_TRUE(wait_finished(1));
    const auto tried = attempts();
    ASSERT_EQ(tried.size(), 1022u);
    EXPECT_EQ(tried.front().address, ip("127.0.0.1"));
    EXPECT_EQ(tried.back().address, ip("127.0.3.254"));
    const auto sizes = batch_sizes(tried);
    ASSERT_EQ(sizes.size(), 16u);
    EXPECT_EQ(sizes.back(), 1022u - 15 * 64);
    ASSERT_EQ(found().size(), 1u);
    EXPECT_EQ(found()[0].address, ip("127.0.2.9"));
}

TEST_F(LanSearchTest, RestartAsksCachedComputersFirstAndReportsEachOnce)
{
    FakePcs pcs;
    ASSERT_TRUE(pcs.open({{"127.0.0.5", kCookieReply}, {"127.0.0.9", kCookieReply}, {"127.0.0.30", kCookieReply}}));
    ASSERT_EQ(start(para(pcs.port())), 0);
    ASSERT_TRUE(wait_finished(1));
    const auto first_search = found();
    ASSERT_EQ(first_search.size(), 3u);
    EXPECT_EQ(info().cached, 3u);

    clear_records();
    ASSERT_EQ(restart(), 0);
    ASSERT_TRUE(wait_finished(1));
    EXPECT_EQ(finished(), std::vector<int32_t>{0});
    const auto tried = attempts();
    ASSERT_EQ(tried.size(), 3u + 254u);
    // The cache keeps the order in which the computers were found.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tried[i].address, first_search[i].address);
        EXPECT_EQ(tried[i].port, first_search[i].port);
    }
    EXPECT_EQ(tried[3].address, ip("127.0.0.1"));
    EXPECT_EQ(tried.back().address, ip("127.0.0.254"));
    // Asked twice in this search, reported once each.
    const auto seen = found();
    ASSERT_EQ(seen.size(), 3u);
    std::vector<std::string> addresses;
    for (const Found &f : seen)
        addresses.push_back(dotted(f.address));
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.30", "127.0.0.5", "127.0.0.9"}));
    EXPECT_EQ(info().cached, 3u);
}

TEST_F(LanSearchTest, StopThenRestartDuringABatchSearchesAgainAfterIt)
{
    FakePcs pcs;
    ASSERT_TRUE(pcs.open({{"127.0.0.3", kCookieReply}}));
    const SEARCH_SERVER_PARA p = para(pcs.port());
    int32_t started = -1, restarted = -1;
    LAN_SEARCH_INFO during{};
    on_frame([&] {
        started = http_server_start_search_server(&p);
        http_server_stop_search_server();
        restarted = http_server_restart_search_server();
        http_server_get_search_info(&during);
    });
    ASSERT_EQ(started, 0);
    ASSERT_EQ(restarted, 0);
    EXPECT_EQ(during.state, LAN_SEARCH_STOPPING);
    EXPECT_EQ(during.need_restart, 1);

    ASSERT_TRUE(wait_finished(1));
    EXPECT_EQ(finished(), std::vector<int32_t>{0});
    // The first batch of 64, then the whole subnet again.
    EXPECT_EQ(attempts().size(), 64u + 254u);
    ASSERT_EQ(found().size(), 1u);
    EXPECT_EQ(found()[0].address, ip("127.0.0.3"));
}

TEST_F(LanSearchTest, StopWindsDownWithoutReporting)
{
    FakePcs pcs;
    ASSERT_TRUE(pcs.open({{"127.0.0.3", kCookieReply}}));
    const SEARCH_SERVER_PARA p = para(pcs.port());
    on_frame([&] {
        http_server_start_search_server(&p);
        http_server_stop_search_server();
    });
    // The batch's attempts complete (loopback answers at once); then idle.
    EXPECT_TRUE(wait_idle());
    EXPECT_EQ(attempts().size(), 64u);
    EXPECT_TRUE(found().empty());
    EXPECT_TRUE(finished().empty());
    // Stopping an idle search changes nothing.
    on_frame([] { EXPECT_EQ(http_server_stop_search_server(), 0); });
    EXPECT_EQ(info().state, LAN_SEARCH_IDLE);
}

// Once every address has been polled only receives are left: a stop has no
// batch to wait for and leaves the search idle at once, and the answer of the
// stopped search is not taken for one of the search that follows.
TEST_F(LanSearchTest, StopWhileOnlyReceivesRemain)
{
    FakePcs pcs;
    pcs.set_reply_delay(300);
    ASSERT_TRUE(pcs.open({{"127.0.0.3", kCookieReply}}));
    SEARCH_SERVER_PARA p = para(pcs.port());
    p.first_ip = host_ip("127.0.0.3");
    p.last_ip = host_ip("127.0.0.3");
    ASSERT_EQ(start(p), 0);
    // Connected and asked: the answer is on its way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pcs.requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(pcs.requests().size(), 1u);
    LAN_SEARCH_INFO during{};
    on_frame([&] {
        http_server_stop_search_server();
        http_server_get_search_info(&during);
    });
    EXPECT_EQ(during.state, LAN_SEARCH_IDLE);
    EXPECT_EQ(during.open_connections, 1u);

    // The restart polls the subnet; the first answer arrives meanwhile.
    pcs.set_reply_delay(0);
    ASSERT_EQ(restart(), 0);
    ASSERT_TRUE(wait_finished(1));
    EXPECT_EQ(finished(), std::vector<int32_t>{0});
    ASSERT_EQ(found().size(), 1u);
    EXPECT_EQ(attempts().size(), 1u + 254u);
    EXPECT_EQ(pcs.requests().size(), 2u);
    const LAN_SEARCH_INFO after = info();
    EXPECT_EQ(after.state, LAN_SEARCH_FINISHED);
    EXPECT_EQ(after.open_connections, 0u);
}

// ---- Through the engine interface ----

class LanSearchEngineTest : public eg_test::EngineTest {
protected:
    void SetUp() override
    {
        force_close_http_server_module_res();
        {
            std::lock_guard guard(g_rec.lock);
            g_rec.found.clear();
            g_rec.finished.clear();
            g_rec.attempts.clear();
        }
        g_local_ip = ip("127.0.0.20");
        g_local_mask = ip("255.255.255.0");
        lan_search_set_local_address_source(local_address);
        lan_search_set_attempt_observer(on_attempt);
        eg_test::EngineTest::SetUp();
    }
    void TearDown() override
    {
        eg_test::EngineTest::TearDown();
        lan_search_set_local_address_source(nullptr);
        lan_search_set_attempt_observer(nullptr);
    }
};

TEST_F(LanSearchEngineTest, StartRestartAndStopThroughTheInterface)
{
    EXPECT_EQ(eg_restart_search_server(), LAN_SEARCH_ERR_NOT_STARTED);

    FakePcs pcs;
    ASSERT_TRUE(pcs.open({{"127.0.0.3", kCookieReply}}));
    SEARCH_SERVER_PARA p{};
    p.first_ip = host_ip("127.0.0.2");
    p.last_ip = host_ip("127.0.0.4");
    p.first_port = pcs.port();
    p.last_port = pcs.port();
    p.found = on_found;
    p.finished = on_finished;
    ASSERT_EQ(eg_start_search_server(&p), 0);
    ASSERT_TRUE(wait_finished(1));
    {
        std::lock_guard guard(g_rec.lock);
        ASSERT_EQ(g_rec.found.size(), 1u);
        EXPECT_EQ(g_rec.found[0].address, ip("127.0.0.3"));
        EXPECT_EQ(g_rec.attempts.size(), 3u);
    }

    // The restart searches the local subnet, the remembered computer first.
    ASSERT_EQ(eg_restart_search_server(), 0);
    ASSERT_TRUE(wait_finished(2));
    {
        std::lock_guard guard(g_rec.lock);
        EXPECT_EQ(g_rec.found.size(), 2u);
        ASSERT_EQ(g_rec.attempts.size(), 3u + 1u + 254u);
        EXPECT_EQ(g_rec.attempts[3].address, ip("127.0.0.3"));
        EXPECT_EQ(g_rec.finished, (std::vector<int32_t>{0, 0}));
    }
    EXPECT_EQ(eg_stop_search_server(), 0);
    EXPECT_EQ(eg_start_search_server(&p), 0);  // finished -> idle, so a new start is taken
    ASSERT_TRUE(wait_finished(3));
}

}  // namespace

}  // namespace lan_search_tests
