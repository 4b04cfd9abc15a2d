// The Wi-Fi transfer web server under load, on loopback only and bounded:
// wrk with 256 connections (240 on a page, 16 on a 10 MiB file) while eight
// 64 MiB uploads run, and the admission limit under a small limit of open
// files.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "logic/tests/http_service_test_support.h"

using namespace http_test;

namespace {

TEST(HttpServiceLoad, PagesAndUploadsTogether)
{
    Folders dir;
    const std::string page = pattern(4096, 21);
    const std::string file = pattern(10 * 1024 * 1024, 22);
    dir.put("index.html", page);
    dir.put("big.bin", file);
    const std::string upload = pattern(64 * 1024 * 1024, 23);
    const std::string source = dir.root() + "/upload.bin";
    Folders::write_file(source, upload);

    Host host;
    ASSERT_TRUE(host.start(dir));

    constexpr int kUploads = 8;
    std::vector<std::unique_ptr<Child>> uploads;
    for (int i = 0; i < kUploads; ++i) {
        uploads.push_back(std::make_unique<Child>());
        ASSERT_TRUE(uploads.back()->start({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}\n", "-X", "POST", "-T",
                                           source, "-H", "Cookie: KEY=load", "-H", "Expect:",
                                           host.url("/up" + std::to_string(i) + ".bin")}));
    }
    std::vector<std::unique_ptr<Child>> loads;
    for (const auto &[path, connections] : {std::pair<const char *, const char *>{"/index.html", "-c240"},
                                            {"/big.bin", "-c16"}}) {
        loads.push_back(std::make_unique<Child>());
        ASSERT_TRUE(loads.back()->start({"wrk", "-t2", connections, "-d4s", "--timeout", "5s", host.url(path)}));
    }

    // wrk's reports: the page was served under the load, and the large
    // file was being sent (one 8 KiB step per pass of the loop shares it
    // with everything else; it is checked whole below).
    for (size_t i = 0; i < loads.size(); ++i) {
        std::string text, line;
        while (loads[i]->read_line(&line, 60000))
            text += line + "\n";
        EXPECT_EQ(loads[i]->finish(60000), 0) << text;
        const size_t at = text.find(" requests in ");
        ASSERT_NE(at, std::string::npos) << text;
        const size_t begin = text.rfind('\n', at);
        const size_t read_at = text.find(" read\n", at);
        ASSERT_NE(read_at, std::string::npos) << text;
        const size_t read_begin = text.rfind(' ', read_at - 1);
        if (i == 0) {
            EXPECT_GT(std::stoull(text.substr(begin + 1, at - begin - 1)), 0u) << text;
        }
        EXPECT_GT(std::stod(text.substr(read_begin + 1, read_at - read_begin - 1)), 0.0) << text;
    }
    for (auto &u : uploads) {
        std::string code;
        ASSERT_TRUE(u->read_line(&code, 300000));
        EXPECT_EQ(code, "200");
        EXPECT_EQ(u->finish(60000), 0);
    }

    // Every upload is the source, byte for byte, and its events are 0, 2..., 3.
    for (int i = 0; i < kUploads; ++i) {
        const RunResult same = run({"cmp", source, dir.uploads() + "/up" + std::to_string(i) + ".bin"});
        EXPECT_EQ(same.status, 0) << same.out;
    }
    ASSERT_TRUE(host.wait_events(kUploads * 2));
    host.settle(200);
    std::map<int, std::vector<Event>> by_id;
    for (const Event &e : host.events())
        by_id[e.id].push_back(e);
    EXPECT_EQ(by_id.size(), static_cast<size_t>(kUploads));
    for (const auto &[id, list] : by_id) {
        ASSERT_GE(list.size(), 2u) << id;
        EXPECT_EQ(list.front().event, 0) << id;
        EXPECT_EQ(list.back().event, 3) << id;
        EXPECT_EQ(list.back().received, upload.size()) << id;
        for (size_t i = 1; i + 1 < list.size(); ++i) {
            EXPECT_EQ(list[i].event, 2) << id;
            EXPECT_GT(list[i].received, list[i - 1].received) << id;
        }
    }

    // The server still answers, and stops at once.
    EXPECT_TRUE(exchange(host.port(), "GET /index.html HTTP/1.0\r\n\r\n").find("\r\n\r\n" + page) != std::string::npos);
    const RunResult download = run({"curl", "-sS", "-o", dir.root() + "/big.copy", host.url("/big.bin")});
    EXPECT_EQ(download.status, 0) << download.out;
    EXPECT_EQ(run({"cmp", dir.www() + "/big.bin", dir.root() + "/big.copy"}).status, 0);
    const auto before = Clock::now();
    EXPECT_EQ(host.command("stop", 10000), "stopped 0");
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(host.finish(), 0);
}

// Under a limit of 256 open files (read at the start) with extra
// descriptors open, connections whose socket number passes the limit get the
// 503 page; the others are served. The host raises its own limit after the
// start, so that such socket numbers can be given out at all.
TEST(HttpServiceLoad, ConnectionsAboveTheLimitGetTheBusyPage)
{
    Folders dir;
    dir.put("index.html", "<html>served</html>");
    Host host;
    ASSERT_TRUE(host.start(dir, {"--extra-fds", "150", "--raise-nofile"}, {"prlimit", "--nofile=256:4096", "--"}));
    // Descriptors 0 to 2, 150 extra ones, the wake-up and the listening socket.
    const int first_fd = host.next_fd();
    ASSERT_EQ(first_fd, 155);

    constexpr int kClients = 200;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(host.port()));
        ASSERT_TRUE(clients.back()->connected()) << i;
    }
    const std::string busy =
        "<HTML><HEAD><TITLE>503 Service Unavailable</TITLE></HEAD>\n<BODY><H1>503 Service Unavailable</H1>\nThere are "
        "too many connections in use right now.\r\nPlease try again later.\r\n</BODY></HTML>\n";
    // The last client's busy page shows that every connection was accepted
    // (in connection order); only then do the requests go out.
    pollfd last{clients.back()->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&last, 1, 30000), 1);
    std::string pattern_seen;
    for (auto &c : clients)
        c->send_all("GET /index.html HTTP/1.0\r\n\r\n");
    for (int i = 0; i < kClients; ++i) {
        std::string reply;
        ASSERT_TRUE(clients[i]->read_to_end(&reply)) << i;
        if (reply.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 && reply.find("<html>served</html>") != std::string::npos) {
            pattern_seen += 'S';
        } else if (reply.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0) == 0 &&
                   reply.find("\r\nContent-Length: " + std::to_string(busy.size()) + "\r\n") != std::string::npos &&
                   reply.size() > busy.size() && reply.compare(reply.size() - busy.size(), busy.size(), busy) == 0) {
            pattern_seen += 'B';
        } else {
            ADD_FAILURE() << i << ": " << reply;
        }
    }
    // Socket numbers 155 to 256 are served, every later one is busy.
    const int served = 256 - first_fd + 1;
    EXPECT_EQ(pattern_seen, std::string(served, 'S') + std::string(kClients - served, 'B'));
    EXPECT_NE(exchange(host.port(), "GET /index.html HTTP/1.0\r\n\r\n").find("<html>served</html>"), std::string::npos);
    EXPECT_EQ(host.command("stop"), "stopped 0");
    EXPECT_EQ(host.finish(), 0);
}

} // namespace
