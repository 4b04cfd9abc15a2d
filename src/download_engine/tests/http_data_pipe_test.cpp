// The HTTP pipe on a running frame through the socket proxy, against nginx
// on 127.0.0.1 (whole files, ranges on a kept-alive connection, redirects,
// 404) and against a small scripted server for what nginx does not produce
// (chunked bodies, hostile or broken answers). The data goes through the
// pipe interface into a sink owned by the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/frame_test_support.h"
#include "common/asyn_frame/asyn_frame.h"
#include "common/common/critical_error.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "download_engine/http_data_pipe/http_data_pipe.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "test_support/test_nginx.h"

namespace http_data_pipe_tests {

namespace {

// ---- Running code on the frame thread ----

// Runs body on the frame thread; a post that fails or a body that does not
// run in time fails the test.
void on_frame(std::function<void()> body) { ASSERT_TRUE(frame_test::on_frame(std::move(body))); }

// ---- The owner: a sink playing the data manager ----

struct Sink {
    std::string image;          // bytes put, at their file offsets
    std::vector<RANGE> puts;
    uint64_t file_size = 0;
    int32_t file_type = 1;      // binary expected
    int refuse_buffers = 0;     // get_data_buffer fails this many times first
    int dispatch_asks = 0;
};
Sink *g_sink = nullptr;

uint64_t sink_get_file_size(DATA_PIPE *) { return g_sink->file_size; }
int32_t sink_set_file_size(DATA_PIPE *, uint64_t size)
{
    g_sink->file_size = size;
    return 0;
}
int32_t sink_get_buffer(DATA_PIPE *, char **buffer, uint32_t *length)
{
    if (g_sink->refuse_buffers > 0) {
        --g_sink->refuse_buffers;
        return 6146;
    }
    *buffer = static_cast<char *>(malloc(*length));
    return *buffer != nullptr ? 0 : 1025;
}
int32_t sink_free_buffer(DATA_PIPE *, char **buffer, uint32_t)
{
    free(*buffer);
    *buffer = nullptr;
    return 0;
}
int32_t sink_put(DATA_PIPE *, const RANGE *range, char **buffer, uint32_t len, uint32_t, RESOURCE *)
{
    const size_t at = static_cast<size_t>(range->index) * get_data_unit_size();
    if (g_sink->image.size() < at + len)
        g_sink->image.resize(at + len);
    memcpy(g_sink->image.data() + at, *buffer, len);
    g_sink->puts.push_back(*range);
    free(*buffer);
    *buffer = nullptr;
    return 0;
}
int32_t sink_dispatch(DATA_PIPE *)
{
    ++g_sink->dispatch_asks;
    return 0;
}
int32_t sink_file_type(DATA_PIPE *) { return g_sink->file_type; }

// ---- nginx ----

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

const std::string kBig = pattern(20000);

class Nginx : public test_nginx::Server {
public:
    bool start()
    {
        if (!prepare("http_pipe_nginx_"))
            return false;
        put("big.bin", kBig);
        put("page.bin", "<!DOCTYPE html><html><body>gone</body></html>");
        std::string locations = "  location = /page.bin { default_type text/html; types { } }\n"
                                "  location = /moved.bin { return 302 /big.bin; }\n"
                                "  location = /ftp.bin { return 302 ftp://127.0.0.1/file.bin; }\n"
                                "  location = /loop.bin { return 302 /loop.bin; }\n";
        // A chain /rN.bin -> /r(N-1).bin -> ... -> /r1.bin -> /big.bin: N redirects in a row.
        for (int i = 1; i <= 17; ++i)
            locations += "  location = /r" + std::to_string(i) + ".bin { return 302 " +
                         (i == 1 ? std::string("/big.bin") : "/r" + std::to_string(i - 1) + ".bin") + "; }\n";
        return Server::start(locations);
    }
};

Nginx *g_nginx = nullptr;
bool g_nginx_ok = false;

// ---- A scripted server: answers each connection with the next reply ----

class FakeServer {
public:
    explicit FakeServer(std::vector<std::string> replies) : replies_(std::move(replies))
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 8);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeServer()
    {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> requests()
    {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    void run()
    {
        for (const std::string &reply : replies_) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0 || stop_)
                return;
            timeval tv{0, 300000};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string request;
            char buf[2048];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            {
                std::lock_guard guard(lock_);
                requests_.push_back(request);
            }
            size_t sent = 0;
            while (sent < reply.size()) {
                const ssize_t n = send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            // The reply ends with the connection.
            shutdown(c, SHUT_WR);
            while (recv(c, buf, sizeof buf, 0) > 0) {
            }
            close(c);
        }
    }

    std::vector<std::string> replies_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> requests_;
};

// ---- A server that sends the head and part of a body, then stalls ----

class StallingServer {
public:
    StallingServer(std::string first, std::string rest) : first_(std::move(first)), rest_(std::move(rest))
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 1);
        thread_ = std::thread([this] { run(); });
    }
    ~StallingServer()
    {
        release();
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Sends the rest of the body and ends the connection.
    void release()
    {
        std::lock_guard guard(lock_);
        released_ = true;
        cv_.notify_all();
    }

private:
    void run()
    {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        timeval tv{0, 300000};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string request;
        char buf[2048];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request.append(buf, static_cast<size_t>(n));
        }
        send(c, first_.data(), first_.size(), MSG_NOSIGNAL);
        {
            std::unique_lock guard(lock_);
            cv_.wait_for(guard, std::chrono::seconds(10), [&] { return released_; });
        }
        send(c, rest_.data(), rest_.size(), MSG_NOSIGNAL);
        shutdown(c, SHUT_WR);
        while (recv(c, buf, sizeof buf, 0) > 0) {
        }
        close(c);
    }

    std::string first_, rest_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cv_;
    bool released_ = false;
};

// ---- Fixture ----

class HttpPipeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_nginx = new Nginx;
        g_nginx_ok = g_nginx->start();
    }
    static void TearDownTestSuite()
    {
        g_nginx->stop();
        delete g_nginx;
        g_nginx = nullptr;
    }

    void SetUp() override
    {
        g_sink = &sink_;
        set_critical_error(0);
        settings_initialize();
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        int32_t rc = -1;
        on_frame([&] {
            rc = init_range_module();
            if (rc == 0)
                rc = init_socket_proxy_module();
            if (rc == 0)
                rc = init_http_pipe_module();
        });
        ASSERT_EQ(rc, 0);
        table_ = PIPE_FUNCTION_TABLE{};
        table_.get_file_size = sink_get_file_size;
        table_.set_file_size = sink_set_file_size;
        table_.get_data_buffer = sink_get_buffer;
        table_.free_data_buffer = sink_free_buffer;
        table_.put_data = sink_put;
        table_.notify_dispatch_data_finish = sink_dispatch;
        table_.get_file_type = sink_file_type;
        // Type 3: an owner that is not a task.
        pi_init_pipe_interface(&interface_, 3, -1, 0, &table_);
    }

    // Closes the pipe and, once its cancelled operations came back, frees
    // the resource.
    void drop_pipe()
    {
        on_frame([&] {
            if (pipe_ != nullptr)
                http_pipe_close(pipe_);
            pipe_ = nullptr;
        });
        // Cancelled operations come back before the modules stop.
        EXPECT_TRUE(frame_test::drain_frame());
        on_frame([&] {
            if (resource_ != nullptr)
                http_resource_destroy(resource_);
            resource_ = nullptr;
        });
    }

    void TearDown() override
    {
        drop_pipe();
        on_frame([&] {
            uninit_http_pipe_module();
            uninit_socket_proxy_module();
            uninit_range_module();
        });
        stop_asyn_frame();
        settings_uninitialize();
        g_sink = nullptr;
    }

    // Creates resource and pipe for url; origin so that a learnt size is taken.
    void make_pipe(const std::string &url, int32_t origin = 1)
    {
        int32_t rc = -1;
        on_frame([&] {
            rc = http_resource_create(url.c_str(), static_cast<uint32_t>(url.size()), nullptr, 0, origin, &resource_);
            if (rc == 0)
                rc = http_pipe_create(nullptr, resource_, &pipe_);
            if (rc == 0)
                dp_set_pipe_interface(pipe_, &interface_);
        });
        ASSERT_EQ(rc, 0);
    }

    int32_t state()
    {
        int32_t s = 0;
        on_frame([&] { s = http_pipe_get_http_state(pipe_); });
        return s;
    }
    int32_t error()
    {
        int32_t e = 0;
        on_frame([&] { e = http_pipe_get_error_code(pipe_); });
        return e;
    }

    // Waits (at most 10 s) for the pipe to finish its ranges or fail.
    int32_t wait_end()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int32_t s = 0;
            int asks = 0;
            on_frame([&] {
                s = http_pipe_get_http_state(pipe_);
                asks = sink_.dispatch_asks;
            });
            if (s == HTTP_STATE_FAILED || (s == HTTP_STATE_RANGE_DONE && asks > 0) ||
                (s == HTTP_STATE_IDLE && asks > 0))
                return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -100;
    }

    int32_t open() {
        int32_t rc = -1;
        on_frame([&] { rc = http_pipe_open(pipe_); });
        return rc;
    }

    Sink sink_;
    PIPE_FUNCTION_TABLE table_{};
    PIPE_INTERFACE interface_{};
    RESOURCE *resource_ = nullptr;
    DATA_PIPE *pipe_ = nullptr;
};

#define REQUIRE_NGINX()                                  \
    do {                                                 \
        if (!g_nginx_ok)                                 \
            FAIL() << "nginx could not be started"; \
    } while (0)

// ---- nginx ----

TEST_F(HttpPipeTest, WholeFileOfUnknownSizeLearnsTheSizeAndDeliversEveryByte)
{
    REQUIRE_NGINX();
    make_pipe(g_nginx->url("/big.bin"));
    ASSERT_EQ(open(), 0);
    ASSERT_NE(wait_end(), HTTP_STATE_FAILED) << error();
    EXPECT_EQ(sink_.file_size, kBig.size());
    EXPECT_EQ(sink_.image, kBig);
    // One data unit per buffer: three puts for 20000 bytes.
    EXPECT_EQ(sink_.puts.size(), 3u);
    on_frame([&] { EXPECT_EQ(reinterpret_cast<struct HTTP_RESOURCE *>(resource_)->file_size, kBig.size()); });
}

TEST_F(HttpPipeTest, RangesOfAKnownFileReuseTheKeptAliveConnection)
{
    REQUIRE_NGINX();
    sink_.file_size = kBig.size();
    make_pipe(g_nginx->url("/big.bin"));
    int32_t rc = -1;
    const RANGE second{1, 1};
    on_frame([&] { rc = http_pipe_change_ranges(pipe_, &second); });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(wait_end(), HTTP_STATE_RANGE_DONE) << error();
    ASSERT_GE(sink_.image.size(), 16384u);
    EXPECT_EQ(sink_.image.substr(8192, 8192), kBig.substr(8192, 8192));
    int32_t sock_before = -1;
    on_frame([&] { sock_before = reinterpret_cast<struct HTTP_PIPE *>(pipe_)->sock; });
    // The last, partial unit on the same connection.
    sink_.dispatch_asks = 0;
    const RANGE last{2, 1};
    on_frame([&] { rc = http_pipe_change_ranges(pipe_, &last); });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(wait_end(), HTTP_STATE_RANGE_DONE) << error();
    EXPECT_EQ(sink_.image.substr(16384), kBig.substr(16384));
    on_frame([&] { EXPECT_EQ(reinterpret_cast<struct HTTP_PIPE *>(pipe_)->sock, sock_before); });
    ASSERT_EQ(sink_.puts.size(), 2u);
    EXPECT_EQ(sink_.puts[1].index, 2u);
    EXPECT_EQ(sink_.puts[1].num, 1u);
}

TEST_F(HttpPipeTest, RelativeRedirectIsFollowedOnTheSameHost)
{
    REQUIRE_NGINX();
    make_pipe(g_nginx->url("/moved.bin"));
    ASSERT_EQ(open(), 0);
    ASSERT_NE(wait_end(), HTTP_STATE_FAILED) << error();
    EXPECT_EQ(sink_.image, kBig);
    on_frame([&] {
        URL_OBJECT *target = http_resource_get_redirect_url_object(resource_);
        ASSERT_NE(target, nullptr);
        EXPECT_STREQ(target->path, "/big.bin");
    });
}

// Two nginx servers that log the cookie, authorization and referrer of every
// request; the first redirects to the second under another host name, and
// to itself by a relative Location. What belongs to the first host (the
// cookie, the user and password, a referrer that carries credentials) goes
// only to the first host.
class LoggingNginx : public test_nginx::Server {
public:
    bool start(const std::string &locations)
    {
        return Server::start(locations + "  access_log " + www() + "/../requests.log seen;\n", {"127.0.0.1"},
                             std::string(test_nginx::kBinaryTypes) +
                                 " log_format seen '$uri|$http_cookie|$http_authorization|$http_referer';\n");
    }
    std::vector<std::string> requests(size_t at_least = 0) const
    {
        return test_nginx::log_lines(www() + "/../requests.log", at_least);
    }
};

TEST_F(HttpPipeTest, CookieCredentialsAndReferrerStayWithTheirHost)
{
    LoggingNginx second;
    ASSERT_TRUE(second.prepare("http_pipe_second_"));
    second.put("f.bin", kBig);
    ASSERT_TRUE(second.start("")) << "nginx could not be started";
    LoggingNginx first;
    ASSERT_TRUE(first.prepare("http_pipe_first_"));
    first.put("f.bin", kBig);
    ASSERT_TRUE(first.start("  location = /away.bin { return 302 http://localhost:" + std::to_string(second.port()) +
                            "/f.bin; }\n  location = /here.bin { return 302 /f.bin; }\n"));

    const std::string auth = "Basic dTpzZWNyZXQ=";  // u:secret
    struct Case {
        const char *path;
        const char *referrer;
        std::vector<std::string> first_log;
        std::vector<std::string> second_log;
    };
    // Lines of "path|cookie|authorization|referrer", the cookie shown as 1
    // when it holds c=1 (the engine adds its own values to the line); the
    // authorization of a same-host redirect is that of its Location (nginx
    // writes absolute ones, without credentials) and is not looked at ("*").
    const Case cases[] = {
        {"/away.bin", "http://ru:rp@ref.example/page",
         {"/away.bin|1|" + auth + "|http://ru:rp@ref.example/page"}, {"/f.bin|-|-|-"}},
        {"/away.bin", "http://ref.example/page",
         {"/away.bin|1|" + auth + "|http://ref.example/page"}, {"/f.bin|-|-|http://ref.example/page"}},
        {"/here.bin", "http://ru:rp@ref.example/page",
         {"/here.bin|1|" + auth + "|http://ru:rp@ref.example/page", "/f.bin|1|*|http://ru:rp@ref.example/page"},
         {}},
    };
    auto matches = [](std::vector<std::string> got, const std::vector<std::string> &want) {
        for (size_t i = 0; i < got.size(); ++i) {
            std::vector<std::string> fields;
            std::stringstream line(got[i]);
            for (std::string field; std::getline(line, field, '|');)
                fields.push_back(field);
            if (fields.size() != 4)
                return false;
            fields[1] = fields[1].find("c=1") != std::string::npos ? "1" : "-";
            if (i < want.size() && want[i].find("|*|") != std::string::npos)
                fields[2] = "*";
            got[i] = fields[0] + "|" + fields[1] + "|" + fields[2] + "|" + fields[3];
        }
        return got == want;
    };
    size_t first_seen = 0, second_seen = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.referrer);
        const std::string url = "http://u:secret@127.0.0.1:" + std::to_string(first.port()) + c.path;
        sink_ = Sink{};
        drop_pipe();
        int32_t rc = -1;
        on_frame([&] {
            rc = http_resource_create(url.c_str(), static_cast<uint32_t>(url.size()), c.referrer,
                                      static_cast<uint32_t>(std::strlen(c.referrer)), 1, &resource_);
            if (rc == 0)
                rc = http_resource_set_cookies(resource_, "Cookie: c=1", 11);
            if (rc == 0)
                rc = http_pipe_create(nullptr, resource_, &pipe_);
            if (rc == 0)
                dp_set_pipe_interface(pipe_, &interface_);
        });
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(open(), 0);
        ASSERT_NE(wait_end(), HTTP_STATE_FAILED) << error();
        EXPECT_EQ(sink_.image, kBig);
        const std::vector<std::string> got_first = first.requests(first_seen + c.first_log.size());
        const std::vector<std::string> got_second = second.requests(second_seen + c.second_log.size());
        const std::vector<std::string> new_first(got_first.begin() + static_cast<long>(first_seen), got_first.end());
        const std::vector<std::string> new_second(got_second.begin() + static_cast<long>(second_seen),
                                                  got_second.end());
        EXPECT_TRUE(matches(new_first, c.first_log)) << ::testing::PrintToString(new_first);
        EXPECT_TRUE(matches(new_second, c.second_log)) << ::testing::PrintToString(new_second);
        first_seen = got_first.size();
        second_seen = got_second.size();
    }
    first.stop();
    second.stop();
}

TEST_F(HttpPipeTest, ServerAnswersEndThePipeWithTheirCodes)
{
    REQUIRE_NGINX();
    struct Case {
        const char *path;
        int32_t error;
        uint32_t resource_state;
    };
    const Case cases[] = {
        {"/missing.bin", 404, RES_NEW},
        {"/ftp.bin", HTTP_PIPE_ERR_REDIRECT_TO_FTP, RES_ABANDONED},  // no task to hand it to
        {"/page.bin", HTTP_PIPE_ERR_WRONG_CONTENT, RES_ABANDONED},   // an error page for a binary file
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        make_pipe(g_nginx->url(c.path));
        ASSERT_EQ(open(), 0);
        EXPECT_EQ(wait_end(), HTTP_STATE_FAILED);
        EXPECT_EQ(error(), c.error);
        on_frame([&] {
            EXPECT_EQ(pipe_->state, PIPE_FAILURE);
            EXPECT_EQ(resource_->state, c.resource_state);
        });
        drop_pipe();
        EXPECT_TRUE(sink_.image.empty());
    }
}

TEST_F(HttpPipeTest, RedirectsInARowAreFollowedSixteenTimesAtMost)
{
    REQUIRE_NGINX();
    struct Case {
        const char *path;
        bool delivered;
    };
    const Case cases[] = {
        {"/r16.bin", true},   // sixteen redirects, then the file
        {"/r17.bin", false},  // one too many
        {"/loop.bin", false}, // a server redirecting to itself
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        sink_ = Sink{};
        make_pipe(g_nginx->url(c.path));
        ASSERT_EQ(open(), 0);
        if (c.delivered) {
            ASSERT_NE(wait_end(), HTTP_STATE_FAILED) << error();
            EXPECT_EQ(sink_.image, kBig);
        } else {
            EXPECT_EQ(wait_end(), HTTP_STATE_FAILED);
            EXPECT_EQ(error(), HTTP_PIPE_ERR_BAD_LOCATION);
            EXPECT_TRUE(sink_.image.empty());
        }
        on_frame([&] {
            EXPECT_EQ(reinterpret_cast<struct HTTP_PIPE *>(pipe_)->redirect_count,
                      c.delivered ? 0u : HTTP_PIPE_MAX_REDIRECTS);
        });
        drop_pipe();
    }
}

// ---- Scripted server ----

TEST_F(HttpPipeTest, ChunkedBodyDeliversItsBytesAndGivesTheSize)
{
    FakeServer server({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n"});
    make_pipe(server.url("/c.bin"));
    ASSERT_EQ(open(), 0);
    ASSERT_NE(wait_end(), HTTP_STATE_FAILED) << error();
    EXPECT_EQ(sink_.image, "helloabc");
    EXPECT_EQ(sink_.file_size, 8u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].find("Range:"), std::string::npos);  // whole file from 0
}

TEST_F(HttpPipeTest, ChunkSizeLinesSplitAcrossReceivesAreDecoded)
{
    // Chunks bigger than the header buffer: their size lines arrive by
    // themselves after each chunk's data.
    const std::string a = pattern(3000), b = pattern(6000);
    FakeServer server({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nbb8\r\n" + a + "\r\n1770\r\n" + b +
                       "\r\n0\r\n\r\n"});
    make_pipe(server.url("/c.bin"));
    ASSERT_EQ(open(), 0);
    ASSERT_NE(wait_end(), HTTP_STATE_FAILED) << error();
    EXPECT_EQ(sink_.image, a + b);
    EXPECT_EQ(sink_.file_size, 9000u);
}

TEST_F(HttpPipeTest, BodyEndedByTheServerIsPutThenThePipeFails)
{
    const std::string body = pattern(10000);
    FakeServer server({"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body});
    make_pipe(server.url("/open.bin"));
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(wait_end(), HTTP_STATE_FAILED);
    EXPECT_EQ(error(), SOCKET_PROXY_RESULT_PEER_CLOSED);
    EXPECT_EQ(sink_.image, body);
    EXPECT_EQ(sink_.file_size, body.size());
}

TEST_F(HttpPipeTest, HostileAnswersGetClearErrors)
{
    struct Case {
        const char *name;
        std::string reply;
        int32_t error;
    };
    const Case cases[] = {
        {"header never ends", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(3000, 'x'), HTTP_PIPE_ERR_GENERAL},
        {"endless chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(64, 'f'),
         HTTP_PIPE_ERR_BAD_CHUNK},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\nabc\r\n0\r\n\r\n",
         HTTP_PIPE_ERR_BAD_CHUNK},
        {"length beyond any file", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\nabc",
         HTTP_PIPE_ERR_WRONG_CONTENT},
        {"length past 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551626\r\n\r\nabc",
         HTTP_ERR_BAD_HEADER_NUMBER},
        {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", HTTP_PIPE_ERR_WRONG_CONTENT},
        {"location splitting the request", "HTTP/1.1 302 Found\r\nLocation: /a.bin\rX-Evil: 1\r\n\r\n",
         HTTP_PIPE_ERR_BAD_LOCATION},
        {"redirect without location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n",
         HTTP_PIPE_ERR_BAD_LOCATION},
        {"server busy", "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", HTTP_PIPE_ERR_SERVER_BUSY},
        {"proxy auth", "HTTP/1.1 407 Auth\r\nContent-Length: 0\r\n\r\n", HTTP_PIPE_ERR_PROXY_AUTH},
        {"closed before the body", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nabc",
         SOCKET_PROXY_RESULT_PEER_CLOSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sink_ = Sink{};
        FakeServer server({c.reply});
        make_pipe(server.url("/h.bin"));
        ASSERT_EQ(open(), 0);
        EXPECT_EQ(wait_end(), HTTP_STATE_FAILED);
        EXPECT_EQ(error(), c.error);
        drop_pipe();
    }
}

TEST_F(HttpPipeTest, NegativeLengthIsReadAsABodyOfUnknownLength)
{
    FakeServer server({"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n0123456789"});
    make_pipe(server.url("/n.bin"));
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(wait_end(), HTTP_STATE_FAILED);
    EXPECT_EQ(error(), SOCKET_PROXY_RESULT_PEER_CLOSED);
    EXPECT_EQ(sink_.image, "0123456789");
    EXPECT_EQ(sink_.file_size, 10u);
}

TEST_F(HttpPipeTest, MissingBufferIsWaitedForThenTheDataFlows)
{
    sink_.refuse_buffers = 3;
    FakeServer server({"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef"});
    make_pipe(server.url("/b.bin"));
    ASSERT_EQ(open(), 0);
    ASSERT_NE(wait_end(), HTTP_STATE_FAILED) << error();
    EXPECT_EQ(sink_.image, "abcdef");
    EXPECT_EQ(sink_.refuse_buffers, 0);
    on_frame([&] { EXPECT_EQ(pipe_is_err_get_buffer(pipe_), 0u); });
}

TEST_F(HttpPipeTest, RangeIgnoredByTheServerFailsWithoutMisplacedData)
{
    // A request from unit 1 answered with the whole file.
    const std::string body = pattern(20000);
    FakeServer server({"HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + body});
    sink_.file_size = 20000;
    make_pipe(server.url("/r.bin"));
    const RANGE second{1, 1};
    int32_t rc = -1;
    on_frame([&] { rc = http_pipe_change_ranges(pipe_, &second); });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(wait_end(), HTTP_STATE_FAILED);
    EXPECT_EQ(error(), HTTP_PIPE_ERR_NO_RANGE_SUPPORT);
    EXPECT_TRUE(sink_.image.empty());
    on_frame([&] { EXPECT_EQ(http_resource_is_support_range(resource_), 0); });
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("Range: bytes=8192-16383"), std::string::npos) << requests[0];
}

// A resumed download asking past the end of a file that shrank on the
// server gets only refusals; the refusal's "bytes */N" is the file's new size,
// which the task must learn to start over. A source that is not the origin
// or a refusal without a length changes nothing.
TEST_F(HttpPipeTest, ARangeRefusedPastTheEndGivesTheOwnerTheFilesNewSize)
{
    const std::string page = "<html><body>416 Requested Range Not Satisfiable</body></html>";
    auto refusal = [&](const std::string &range) {
        return "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Type: text/html\r\n" + range +
               "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
    };
    struct Case {
        const char *what;
        std::string answer;
        int32_t origin;
        uint64_t size_after;
    };
    const Case cases[] = {
        {"the origin's file shrank", refusal("Content-Range: bytes */20000\r\n"), 1, 20000},
        {"another source's refusal", refusal("Content-Range: bytes */20000\r\n"), 0, 100000},
        {"no length in the refusal", refusal(""), 1, 100000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sink_ = Sink{};
        sink_.file_size = 100000;  // the size the download began with
        FakeServer server({c.answer});
        make_pipe(server.url("/s.bin"), c.origin);
        const RANGE past_the_end{5, 1};
        int32_t rc = -1;
        on_frame([&] { rc = http_pipe_change_ranges(pipe_, &past_the_end); });
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(wait_end(), HTTP_STATE_FAILED);
        EXPECT_EQ(error(), HTTP_PIPE_ERR_RANGE_NOT_SATISFIABLE);
        EXPECT_EQ(sink_.file_size, c.size_after);
        EXPECT_TRUE(sink_.image.empty());
        drop_pipe();
    }
}

// Closing a pipe while a receive into the owner's buffer is pending: the
// buffer goes back only once that receive has reported, so nothing the
// socket layer still does can land in a buffer the owner already gave to
// someone else.
struct BufferReturn {
    std::vector<std::string> events;
    char *kept = nullptr;        // the returned buffer, "reused" by the test
    uint32_t kept_len = 0;
    int32_t recv_pending_at_free = -1;
    int gets = 0;
    int frees = 0;
};
BufferReturn *g_return = nullptr;

int32_t counting_get_buffer(DATA_PIPE *pipe, char **buffer, uint32_t *length)
{
    ++g_return->gets;
    return sink_get_buffer(pipe, buffer, length);
}

int32_t recording_free_buffer(DATA_PIPE *pipe, char **buffer, uint32_t length)
{
    ++g_return->frees;
    g_return->events.push_back("free");
    g_return->recv_pending_at_free = reinterpret_cast<struct HTTP_PIPE *>(pipe)->data_recv_pending;
    // The owner hands the buffer on at once: mark it as the new user's.
    memset(*buffer, 'R', length);
    g_return->kept = *buffer;
    g_return->kept_len = length;
    *buffer = nullptr;
    return 0;
}

TEST_F(HttpPipeTest, CloseDuringABodyReceiveReturnsTheBufferOnlyAfterTheReceiveReported)
{
    BufferReturn record;
    g_return = &record;
    table_.get_data_buffer = counting_get_buffer;
    table_.free_data_buffer = recording_free_buffer;
    StallingServer server("HTTP/1.1 200 OK\r\nContent-Length: 8192\r\n\r\n" + std::string(100, 'a'),
                          std::string(8092, 'Z'));
    make_pipe(server.url("/slow.bin"));
    // An owner word keeps the test's interface on the pipe through the close,
    // so the returned buffer is seen here rather than going to the pool.
    on_frame([&] { pipe_->owner_word = 1; });
    ASSERT_EQ(open(), 0);

    // Wait (bounded) until a receive into the data buffer is under way.
    bool receiving = false;
    for (int i = 0; i < 2000 && !receiving; ++i) {
        on_frame([&] {
            auto *p = reinterpret_cast<struct HTTP_PIPE *>(pipe_);
            receiving = p->data_recv_pending != 0 && p->data_buffer != nullptr;
        });
        if (!receiving)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(receiving) << "state " << state() << " error " << error();

    on_frame([&] {
        EXPECT_EQ(http_pipe_close(pipe_), 0);
        record.events.push_back("close returned");
        pipe_ = nullptr;  // the pipe ends by itself once its socket is idle
    });
    // The cancelled receive reports and the buffer comes back.
    bool freed = false;
    for (int i = 0; i < 2000 && !freed; ++i) {
        on_frame([&] { freed = record.frees > 0; });
        if (!freed)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(freed);
    // Whatever the server sends now must not reach the buffer's new user.
    server.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    on_frame([&] {
        EXPECT_EQ(record.events, (std::vector<std::string>{"close returned", "free"}));
        EXPECT_EQ(record.recv_pending_at_free, 0);
        EXPECT_EQ(record.gets, 1);
        EXPECT_EQ(record.frees, 1);
        ASSERT_NE(record.kept, nullptr);
        EXPECT_EQ(std::string(record.kept, record.kept_len), std::string(record.kept_len, 'R'));
        EXPECT_TRUE(sink_.puts.empty());
    });
    free(record.kept);
    g_return = nullptr;
}

TEST_F(HttpPipeTest, CloseWithoutAPendingReceiveReturnsTheBufferAtOnce)
{
    // An error page for a binary file of known size fails the pipe with the
    // page still in its buffer and no receive under way: the close gives
    // the buffer back inside the call.
    BufferReturn record;
    g_return = &record;
    table_.get_data_buffer = counting_get_buffer;
    table_.free_data_buffer = recording_free_buffer;
    const std::string page = "<!DOCTYPE html><html><body>gone</body></html>";
    FakeServer server({"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                       std::to_string(page.size()) + "\r\n\r\n" + page});
    sink_.file_size = page.size();
    make_pipe(server.url("/p.bin"));
    on_frame([&] { pipe_->owner_word = 1; });
    const RANGE first{0, 1};
    int32_t rc = -1;
    on_frame([&] { rc = http_pipe_change_ranges(pipe_, &first); });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(wait_end(), HTTP_STATE_FAILED);
    ASSERT_EQ(error(), HTTP_PIPE_ERR_WRONG_CONTENT);
    on_frame([&] {
        ASSERT_NE(reinterpret_cast<struct HTTP_PIPE *>(pipe_)->data_buffer, nullptr);
        EXPECT_EQ(http_pipe_close(pipe_), 0);
        record.events.push_back("close returned");
        pipe_ = nullptr;
        EXPECT_EQ(record.events, (std::vector<std::string>{"free", "close returned"}));
        EXPECT_EQ(record.recv_pending_at_free, 0);
        EXPECT_EQ(record.gets, 1);
        EXPECT_EQ(record.frees, 1);
        EXPECT_TRUE(sink_.puts.empty());
    });
    free(record.kept);
    g_return = nullptr;
}

// ---- Resources ----

TEST_F(HttpPipeTest, ResourcesRefuseUnusableAddressesAndUnsafeTexts)
{
    on_frame([&] {
        RESOURCE *r = nullptr;
        EXPECT_EQ(http_resource_create(nullptr, 0, nullptr, 0, 0, &r), HTTP_PIPE_ERR_BAD_URL);
        const std::string ftp = "ftp://127.0.0.1/a.bin";
        EXPECT_EQ(http_resource_create(ftp.c_str(), ftp.size(), nullptr, 0, 0, &r), HTTP_PIPE_ERR_BAD_URL);
        const std::string longer = "http://example.com/" + std::string(1010, 'a');
        EXPECT_EQ(http_resource_create(longer.c_str(), longer.size(), nullptr, 0, 0, &r), HTTP_PIPE_ERR_BAD_URL);
        const std::string url = "http://example.com/dir/a.bin?x=1";
        ASSERT_EQ(http_resource_create(url.c_str(), url.size(), "junk", 4, 1, &r), 0);
        EXPECT_EQ(r->level, 255u);
        EXPECT_EQ(http_resource_get_ref_url(r), nullptr);  // not an address
        EXPECT_EQ(http_resource_set_cookies(r, "Cookie: a=1", 11), 0);
        EXPECT_STREQ(http_resource_get_cookies(r), "Cookie: a=1\r\n");
        EXPECT_EQ(http_resource_set_cookies(r, "Cookie: a=1\r\nHost: x", 20), HTTP_ERR_REQUEST_UNSAFE_TEXT);
        EXPECT_STREQ(http_resource_get_cookies(r), "Cookie: a=1\r\n");
        EXPECT_EQ(http_resource_set_server_return_file_name(r, "a\r\nb.bin", 8), HTTP_ERR_REQUEST_UNSAFE_TEXT);
        // Relative locations.
        struct Loc {
            const char *location;
            const char *path;
        };
        const Loc locs[] = {{"/a/b.bin", "/a/b.bin"}, {"host:80/c.bin", "/c.bin"}, {"d.bin", "/dir/d.bin"}};
        for (const Loc &l : locs) {
            ASSERT_EQ(http_resource_set_redirect_url(r, l.location, strlen(l.location)), 0) << l.location;
            EXPECT_STREQ(http_resource_get_redirect_url_object(r)->path, l.path);
        }
        EXPECT_EQ(http_resource_set_redirect_url(r, "x://bad", 7), HTTP_PIPE_ERR_BAD_LOCATION);
        // https targets and resources are taken (the pipe fetches them over TLS).
        ASSERT_EQ(http_resource_set_redirect_url(r, "https://h.example/e.bin", 23), 0);
        EXPECT_EQ(http_resource_get_redirect_url_object(r)->type, MW_URL_TYPE_HTTPS);
        EXPECT_EQ(http_resource_get_redirect_url_object(r)->port, 443u);
        ASSERT_EQ(http_resource_set_redirect_url(r, "d.bin", 5), 0);
        {
            RESOURCE *tls = nullptr;
            const std::string https = "https://127.0.0.1/a.bin";
            ASSERT_EQ(http_resource_create(https.c_str(), https.size(), nullptr, 0, 0, &tls), 0);
            DATA_PIPE *tls_pipe = nullptr;
            EXPECT_EQ(http_pipe_create(nullptr, tls, &tls_pipe), 0);
            if (tls_pipe != nullptr)
                http_pipe_destroy(tls_pipe);
            http_resource_destroy(tls);
        }
        char name[512] = {};
        EXPECT_EQ(http_resource_get_file_name(r, name, sizeof name, 0), 1);
        EXPECT_STREQ(name, "d.bin");
        DATA_PIPE *p = nullptr;
        EXPECT_EQ(http_pipe_create(nullptr, nullptr, &p), HTTP_PIPE_ERR_NO_RESOURCE);
        ASSERT_EQ(http_pipe_create(nullptr, r, &p), 0);
        EXPECT_EQ(http_pipe_create(nullptr, r, &p), HTTP_PIPE_ERR_PIPE_EXIST);
        const RANGE none{0, 0};
        EXPECT_EQ(http_pipe_change_ranges(p, &none), HTTP_PIPE_ERR_NO_RANGE);
        EXPECT_EQ(http_pipe_close(p), 0);
        http_resource_destroy(r);
    });
}

}  // namespace

}  // namespace http_data_pipe_tests

#undef REQUIRE_NGINX
