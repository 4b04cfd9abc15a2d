// Asynchronous requests whose handlers are posted to a run loop, against
// nginx on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/foundation/run_loop.h"
#include "platform/net/http_request.h"
#include "test_support/test_nginx.h"

namespace {

using namespace std::chrono_literals;

class HttpDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(nginx_.prepare("http_delivery_"));
        nginx_.put("a.txt", "alpha");
        ASSERT_TRUE(nginx_.start("  location = /hop { add_header Set-Cookie \"k=v; Path=/\"; return 302 /a.txt; }\n"))
            << "nginx did not start";
    }
    test_nginx::Server nginx_;
};

TEST_F(HttpDeliveryTest, HandlersRunOnTheNamedLoopOnly)
{
    auto loop = std::make_shared<platform::RunLoop>();
    std::atomic<int> done{0};
    std::thread::id ranOn;
    std::string body;
    int status = 0;
    auto req = platform::HttpRequest::make(nginx_.url("/a.txt"));
    req->setDeliveryLoop(loop);
    req->onCompletion([&](platform::HttpRequest &r) {
        ranOn = std::this_thread::get_id();
        body.assign(r.responseData().begin(), r.responseData().end());
        status = r.statusCode();
        ++done;
    });
    req->start();
    ASSERT_TRUE(loop->runUntil([&] { return done.load() == 1; }, 30s));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(body, "alpha");
    EXPECT_EQ(status, 200);

    // A failure is posted the same way.
    std::atomic<int> failed{0};
    auto bad = platform::HttpRequest::make("http://127.0.0.1:" + std::to_string(test_nginx::free_port()) + "/x");
    bad->setDeliveryLoop(loop);
    bad->onFailure([&](platform::HttpRequest &) {
        EXPECT_EQ(std::this_thread::get_id(), ranOn);
        ++failed;
    });
    bad->start();
    ASSERT_TRUE(loop->runUntil([&] { return failed.load() == 1; }, 30s));
}

TEST_F(HttpDeliveryTest, CancelledRequestNeverRunsItsHandlerEvenWhenPosted)
{
    auto loop = std::make_shared<platform::RunLoop>();
    for (int round = 0; round < 10; ++round) {
        std::atomic<int> cancelledRan{0}, otherRan{0};
        auto a = platform::HttpRequest::make(nginx_.url("/a.txt"));
        auto b = platform::HttpRequest::make(nginx_.url("/a.txt?b"));
        for (auto &r : {a, b})
            r->setDeliveryLoop(loop);
        a->onCompletion([&](platform::HttpRequest &) { ++cancelledRan; });
        a->onFailure([&](platform::HttpRequest &) { ++cancelledRan; });
        b->onCompletion([&](platform::HttpRequest &) { ++otherRan; });
        a->start();
        b->start();
        // Later rounds let a finish loading first, so that its handler is
        // already waiting on the loop when it is cancelled.
        if (round >= 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * (round - 4)));
        a->cancel();
        ASSERT_TRUE(loop->runUntil([&] { return otherRan.load() == 1; }, 30s));
        loop->runUntilIdle();
        EXPECT_EQ(cancelledRan.load(), 0) << "round " << round;
    }
}

TEST_F(HttpDeliveryTest, RedirectsNotFollowedAreTheAnswerWithTheirHeaders)
{
    for (bool follow : {false, true}) {
        auto req = platform::HttpRequest::make(nginx_.url("/hop"));
        req->setFollowRedirects(follow);
        ASSERT_TRUE(req->sendSynchronously());
        if (follow) {
            EXPECT_EQ(req->statusCode(), 200);
            EXPECT_EQ(req->redirectLocation(), "");
            EXPECT_EQ(req->responseHeader("set-cookie"), ""); // the last answer's headers only
            continue;
        }
        EXPECT_EQ(req->statusCode(), 302);
        EXPECT_EQ(req->redirectLocation(), nginx_.url("/a.txt"));
        EXPECT_EQ(req->responseHeader("set-cookie"), "k=v; Path=/");
        EXPECT_EQ(req->responseHeader("Location"), nginx_.url("/a.txt"));
    }
    // No answer: the kind of failure.
    auto refused = platform::HttpRequest::make("http://127.0.0.1:" + std::to_string(test_nginx::free_port()) + "/");
    EXPECT_FALSE(refused->sendSynchronously());
    EXPECT_EQ(refused->failureKind(), platform::HttpRequest::Failure::CannotConnect);
}

// The tests' servers take the ports test_nginx::free_port picks: a picked port
// is kept from any other bind until the server binds it (another process's
// pick, bound just as this one, was free to take it before), and nginx then
// serves on it.
TEST(TestServerPorts, APickedPortIsKeptForItsServer)
{
    const auto bindsFreely = [](uint16_t port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    };
    const uint16_t picked = test_nginx::free_port();
    ASSERT_NE(picked, 0);
    EXPECT_FALSE(bindsFreely(picked));
    // Nobody listens on it yet: a connection is refused.
    EXPECT_FALSE(test_nginx::can_connect(picked));

    test_nginx::Server nginx;
    ASSERT_TRUE(nginx.prepare("picked_port_"));
    EXPECT_FALSE(bindsFreely(nginx.port()));
    nginx.put("a.txt", "alpha");
    ASSERT_TRUE(nginx.start("")) << "nginx did not start on its picked port";
    auto req = platform::HttpRequest::make(nginx.url("/a.txt"));
    ASSERT_TRUE(req->sendSynchronously());
    EXPECT_EQ(req->statusCode(), 200);
    EXPECT_EQ(std::string(req->responseData().begin(), req->responseData().end()), "alpha");
}

} // namespace
