// Small HTTP requests against nginx on 127.0.0.1 through the real engine:
// a followed file request, answers that must leave an existing file as it
// was (304, 404, a cancel, a second request for the same file), the header
// values, a request to memory and a POST.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/test_nginx.h"
#include "egm/em_common/mini_http_task.h"
#include "egm/scheduler/em_scheduler.h"
#include "egm/tests/egm_test_support.h"

namespace {

using egm_test::TaskManagerTest;

// Keeps the low byte of each generator output. The fixed seed makes the content the same on each
// run, so a byte comparison that fails can be repeated.
std::string random_content(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

// Built on the first call and kept for the whole run, so the served files and the comparisons use
// one and the same string. Its size is 3 * 1048576 + 17 = 3145745 bytes, so the last part of a
// transfer is not a round block.
const std::string &big_file()
{
    static const std::string content = random_content(3 * 1048576 + 17, 7);
    return content;
}

// What one request's callback saw.
struct Seen {
    // Held by record() for the whole of an event. The tests read the other fields without it, but
    // only after finished has become true.
    std::mutex lock;
    std::vector<uint32_t> events;
    int32_t result = 0;
    std::string header[6];
    bool header_null[6] = {};
    std::string body;
    // Growing the outer vector moves the inner ones without moving their bytes, so a pointer
    // already given to the engine stays valid when a later event 3 adds another buffer. The
    // buffers live as long as the Seen.
    std::vector<std::vector<char>> buffers;  // given to the engine with event 3
    std::atomic<bool> finished{false};
};

// Sorts the events by type: 0 brings the header, 3 asks for a receive buffer, 4 brings body bytes
// and 5 ends the request with its result. The type is noted before that, so a test can also check
// which events came and in what order.
int32_t record(t_egm_http_call_back *event)
{
    auto *seen = static_cast<Seen *>(event->user_data);
    std::lock_guard guard(seen->lock);
    seen->events.push_back(event->type);
    if (event->type == 0) {
        for (uint32_t kind = 0; kind < 6; ++kind) {
            // The values are copied during the event. A missing header is kept apart in
            // header_null, because in header[] it would look the same as an empty value.
            const char *v = egm_get_http_header_value(event->header, kind);
            seen->header_null[kind] = v == nullptr;
            seen->header[kind] = v != nullptr ? v : "";
        }
    } else if (event->type == 3) {
        seen->buffers.emplace_back(*event->recv_buffer_len);
        *event->recv_buffer = seen->buffers.back().data();
    } else if (event->type == 4) {
        seen->body.append(event->data, event->data_len);
    } else if (event->type == 5) {
        seen->result = event->result;
        // Set after the result: a test that polls finished without the lock may read the result
        // and the earlier events as soon as it sees true.
        seen->finished = true;
    }
    return 0;
}

// Runs one nginx for the whole suite, while each test gets its own task manager, with the network
// already connected in SetUp. Tests that need a manager without network call restart() first.
class MiniHttpTest : public TaskManagerTest {
protected:
    static void SetUpTestSuite()
    {
        nginx_ = new test_nginx::Server;
        ASSERT_TRUE(nginx_->prepare("egm_mini_http_"));
        nginx_->put("big.bin", big_file());
        nginx_->put("slow/big.bin", big_file());
        nginx_->put("text.txt", std::string(20000, 'a'));
        // /slow/ is held to 200 KB a second, so its 3145745 bytes need about 15 seconds and a test
        // can cancel, replace or stop the request while it still runs. The log format writes the
        // two request headers that the conditional test reads back.
        ASSERT_TRUE(nginx_->start("  access_log " + nginx_->dir() + "/headers.log headers;\n"
                                  "  location /slow/ { limit_rate 200k; }\n"
                                  "  location = /notmod { return 304; }\n"
                                  "  location = /cookie { add_header Set-Cookie \"sid=5\"; return 200 \"c\"; }\n"
                                  "  location = /post { return 200 \"posted\"; }\n"
                                  "  location = /gz { gzip on; gzip_min_length 1; gzip_types *; "
                                  "default_type text/plain; return 200 \"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\"; }\n",
                                  {"127.0.0.1"},
                                  std::string(test_nginx::kBinaryTypes) +
                                      " log_format headers '$uri|$http_if_modified_since|$http_cookie';\n"))
            << "nginx did not start";
    }
    static void TearDownTestSuite()
    {
        delete nginx_;
        nginx_ = nullptr;
    }

    void SetUp() override
    {
        TaskManagerTest::SetUp();
        ASSERT_TRUE(egm_test::connect_network());
    }

    // Waits for the end of a followed request: its finish runs on the task
    // manager's 100 ms tick of the virtual clock.
    static bool wait_finished(Seen &seen)
    {
        // The clock is moved inside the polled condition, because the real transfer may end after
        // any number of ticks. One step before the wait would not be enough.
        return egm_test::eventually([&] {
            egm_test::advance_clock(100);
            return seen.finished.load();
        });
    }

    // Sends a followed file request into the test's directory with record() as its callback.
    // Without rc_out a return code other than 0 fails the test; a test that expects a refusal
    // passes rc_out and judges the code itself.
    uint32_t get_file(const std::string &path, const std::string &name, Seen &seen, int32_t *rc_out = nullptr,
                      const std::string &extra_header = "")
    {
        const std::string url = nginx_->url(path);
        t_egm_http_get_file request{};
        request.url = url.c_str();
        request.url_len = static_cast<uint32_t>(url.size());
        request.extra_header = extra_header.empty() ? nullptr : extra_header.data();
        request.extra_header_len = static_cast<uint32_t>(extra_header.size());
        std::snprintf(request.folder, sizeof request.folder, "%s", dir_.path().c_str());
        request.folder_len = static_cast<uint32_t>(dir_.path().size());
        std::snprintf(request.file_name, sizeof request.file_name, "%s", name.c_str());
        request.file_name_len = static_cast<uint32_t>(name.size());
        request.callback = record;
        request.user_data = &seen;
        uint32_t id = 0;
        const int32_t rc = egm_http_get_file(&request, &id);
        if (rc_out != nullptr)
            *rc_out = rc;
        else
            EXPECT_EQ(rc, 0);
        return id;
    }

    // nginx's log line of the latest request for a path: "uri|If-Modified-Since|Cookie".
    static std::string logged_request(const std::string &uri)
    {
        // Later matches replace earlier ones, so the latest request wins. The "|" after the uri
        // keeps a longer path with the same beginning from matching. The result is empty until
        // nginx has written the line, so callers poll for it.
        std::string found;
        std::istringstream lines(egm_test::TempDir::read_file(nginx_->dir() + "/headers.log"));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(uri + "|", 0) == 0)
                found = line;
        return found;
    }

    static test_nginx::Server *nginx_;
};

test_nginx::Server *MiniHttpTest::nginx_ = nullptr;

TEST_F(MiniHttpTest, AFileArrivesByteIdenticalWithItsHeader)
{
    Seen seen;
    get_file("/big.bin", "big.bin", seen);
    ASSERT_TRUE(wait_finished(seen));
    EXPECT_EQ(seen.result, 0);
    // A followed file request shows its header and its end only. No buffer is asked for and no
    // data event comes, since the body goes to the file.
    EXPECT_EQ(seen.events, (std::vector<uint32_t>{0, 5}));
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two strings of 3 MB.
    EXPECT_TRUE(dir_.read("big.bin") == big_file());
    EXPECT_FALSE(dir_.exists("big.bin.part"));
    EXPECT_EQ(seen.header[0], "200");
    EXPECT_NE(seen.header[1].find("GMT"), std::string::npos) << "Last-Modified: " << seen.header[1];
    EXPECT_TRUE(seen.header_null[2]);
    EXPECT_TRUE(seen.header_null[3]);
    EXPECT_EQ(seen.header[4], std::to_string(big_file().size()));
    EXPECT_TRUE(seen.header_null[5]);
}

// Answers that are not a complete 2xx body leave an existing file as it was.
TEST_F(MiniHttpTest, NotModifiedAndMissingAnswersLeaveTheFileAsItWas)
{
    struct Case {
        const char *path;
        int32_t result;
        const char *status;
    } cases[] = {{"/notmod", 304, "304"}, {"/missing.bin", 404, "404"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Written again for each case, so the second case does not depend on what the first one
        // left behind.
        dir_.write("kept.bin", "the earlier file");
        Seen seen;
        get_file(c.path, "kept.bin", seen);
        ASSERT_TRUE(wait_finished(seen));
        EXPECT_EQ(seen.result, c.result);
        EXPECT_EQ(seen.events, (std::vector<uint32_t>{0, 5}));
        EXPECT_EQ(seen.header[0], c.status);
        EXPECT_EQ(dir_.read("kept.bin"), "the earlier file");
        EXPECT_FALSE(dir_.exists("kept.bin.part"));
    }
}

// The extra header text goes out as header lines: a real conditional GET
// with the Last-Modified time of the first answer is answered 304 by nginx
// and leaves the file, and a Cookie line joins the engine's own Cookie line.
TEST_F(MiniHttpTest, ExtraHeaderLinesMakeARealConditionalRequest)
{
    Seen first;
    get_file("/text.txt", "cond.txt", first);
    ASSERT_TRUE(wait_finished(first));
    ASSERT_EQ(first.result, 0);
    const std::string last_modified = first.header[1];
    ASSERT_NE(last_modified.find("GMT"), std::string::npos) << last_modified;
    // nginx writes its log line on its own time, so the line may come later than the callback. The
    // 11 characters compared next are the path, the "|" and the "-" nginx logs for an absent
    // header.
    ASSERT_TRUE(egm_test::eventually([] { return !logged_request("/text.txt").empty(); }));
    EXPECT_EQ(logged_request("/text.txt").substr(0, 11), "/text.txt|-") << "the first request is unconditional";

    // Replaces the downloaded text with a different one. If the 304 answer touched the file, the
    // content check below would show it.
    dir_.write("cond.txt", "the local copy");
    Seen second;
    get_file("/text.txt", "cond.txt", second, nullptr,
             "Cookie: sid=5\r\nIf-Modified-Since: " + last_modified + "\r\n");
    ASSERT_TRUE(wait_finished(second));
    EXPECT_EQ(second.result, 304);
    EXPECT_EQ(second.header[0], "304");
    EXPECT_EQ(dir_.read("cond.txt"), "the local copy");
    // The first request's line is in the log already, so waiting for just any line would return
    // too early. The wait is for a line that carries the time sent with the second request.
    ASSERT_TRUE(egm_test::eventually(
        [&] { return logged_request("/text.txt").find(last_modified) != std::string::npos; }));
    const std::string line = logged_request("/text.txt");
    // The engine's own cookie text begins with "TE=" and the extra one is appended to it as
    // "&sid=5", which is why the line is checked at both of its ends.
    const std::string head = "/text.txt|" + last_modified + "|TE=";
    EXPECT_EQ(line.substr(0, head.size()), head) << line;
    EXPECT_EQ(line.substr(line.size() - 6), "&sid=5") << line;

    // A last line without its line end gets one; a text that is not header
    // lines is refused before anything is sent.
    Seen third;
    get_file("/text.txt", "cond.txt", third, nullptr, "If-Modified-Since: " + last_modified);
    ASSERT_TRUE(wait_finished(third));
    EXPECT_EQ(third.result, 304);
    Seen refused;
    int32_t rc = 0;
    // The empty line in the middle would end the request's headers early. The call itself returns
    // the error, and finished stays false because no request was started that could report an end.
    get_file("/text.txt", "cond.txt", refused, &rc, "If-Modified-Since: x\r\n\r\nGET /other HTTP/1.1");
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(refused.finished.load());
    EXPECT_EQ(dir_.read("cond.txt"), "the local copy");
}

TEST_F(MiniHttpTest, ACancelEndsWithMinusTwoAndKeepsTheEarlierFile)
{
    dir_.write("slow.bin", "the earlier file");
    Seen seen;
    const uint32_t id = get_file("/slow/big.bin", "slow.bin", seen);
    ASSERT_TRUE(egm_test::eventually([&] {
        std::error_code ec;
        return std::filesystem::file_size(dir_.file("slow.bin.part"), ec) > 100000;
    }));
    // No clock step follows: the cancel runs the callback with -2 before it returns, and the .part
    // file is gone by then as well.
    ASSERT_EQ(egm_http_cancel(id), 0);
    ASSERT_TRUE(seen.finished.load()) << "the cancel finishes the request at once";
    EXPECT_EQ(seen.result, -2);
    EXPECT_EQ(dir_.read("slow.bin"), "the earlier file");
    EXPECT_FALSE(dir_.exists("slow.bin.part"));
    // A cancel of an unknown id is 0 too.
    EXPECT_EQ(egm_http_cancel(id), 0);
}

TEST_F(MiniHttpTest, ASecondRequestForTheSameFileEndsTheFirst)
{
    Seen first;
    get_file("/slow/big.bin", "same.bin", first);
    // A file whose name only begins like it is another file.
    Seen other;
    get_file("/text.txt", "same.bin.bak", other);
    // The first request must have opened its .part file before the second one starts, so that the
    // replacement meets a transfer under way.
    ASSERT_TRUE(egm_test::eventually([&] { return std::filesystem::exists(dir_.file("same.bin.part")); }));
    Seen second;
    get_file("/big.bin", "same.bin", second);
    // Checked without waiting, because the first request is ended with -1 inside the call that
    // starts the second. Only the second and the unrelated one still need clock steps.
    ASSERT_TRUE(first.finished.load());
    EXPECT_EQ(first.result, -1);
    ASSERT_TRUE(wait_finished(second));
    ASSERT_TRUE(wait_finished(other));
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(other.result, 0);
    EXPECT_TRUE(dir_.read("same.bin") == big_file());
    EXPECT_EQ(dir_.read("same.bin.bak"), std::string(20000, 'a'));
}

TEST_F(MiniHttpTest, RequestsToMemoryAndPostsRunTheCallbackOnTheEngine)
{
    Seen seen;
    // One buffer serves all four requests of this test. That works because each request is waited
    // for before the next one starts.
    std::vector<char> buffer(64 * 1024);
    const std::string url = nginx_->url("/text.txt");
    t_egm_http_get get{};
    get.url = url.c_str();
    get.url_len = static_cast<uint32_t>(url.size());
    get.recv_buffer = buffer.data();
    get.recv_buffer_size = static_cast<uint32_t>(buffer.size());
    get.callback = record;
    get.user_data = &seen;
    uint32_t id = 0;
    ASSERT_EQ(egm_http_get(&get, &id), 0);
    // Polls without moving the virtual clock: the end of these requests does not wait for the task
    // manager's tick, unlike that of a followed file request.
    ASSERT_TRUE(egm_test::eventually([&] { return seen.finished.load(); }));
    EXPECT_EQ(seen.result, 0);
    EXPECT_EQ(seen.body, std::string(20000, 'a'));

    Seen cookie;
    const std::string cookie_url = nginx_->url("/cookie");
    get.url = cookie_url.c_str();
    get.url_len = static_cast<uint32_t>(cookie_url.size());
    get.user_data = &cookie;
    ASSERT_EQ(egm_http_get(&get, &id), 0);
    ASSERT_TRUE(egm_test::eventually([&] { return cookie.finished.load(); }));
    EXPECT_NE(cookie.header[2].find("sid=5"), std::string::npos) << cookie.header[2];

    Seen gz;
    const std::string gz_url = nginx_->url("/gz");
    get.url = gz_url.c_str();
    get.url_len = static_cast<uint32_t>(gz_url.size());
    // Set only for this request. The get structure is reused, so a request added after it would
    // ask for gzip too unless the field is cleared.
    get.accept_gzip = 1;
    get.user_data = &gz;
    ASSERT_EQ(egm_http_get(&get, &id), 0);
    ASSERT_TRUE(egm_test::eventually([&] { return gz.finished.load(); }));
    EXPECT_EQ(gz.header[3], "gzip");

    Seen posted;
    const std::string post_url = nginx_->url("/post");
    const std::string body(5000, 'p');
    t_egm_http_post post{};
    post.url = post_url.c_str();
    post.url_len = static_cast<uint32_t>(post_url.size());
    // content_len and body_len are both 5000: the whole body is handed over with the call.
    post.content_len = body.size();
    post.body = body.data();
    post.body_len = static_cast<uint32_t>(body.size());
    post.recv_buffer = buffer.data();
    post.recv_buffer_size = static_cast<uint32_t>(buffer.size());
    post.callback = record;
    post.user_data = &posted;
    ASSERT_EQ(egm_http_post(&post, &id), 0);
    ASSERT_TRUE(egm_test::eventually([&] { return posted.finished.load(); }));
    EXPECT_EQ(posted.result, 0);
    EXPECT_EQ(posted.body, "posted");
}

// Without network a request answers -1 and starts the network, so that the
// next one goes out.
TEST_F(MiniHttpTest, WithoutNetworkTheFirstRequestStartsItForTheNext)
{
    // SetUp has already connected the network. The restart gives a manager without it, which is
    // the state this test starts from.
    ASSERT_EQ(restart(), 0);
    Seen seen;
    int32_t rc = 0;
    get_file("/text.txt", "n.txt", seen, &rc);
    EXPECT_EQ(rc, -1);
    get_file("/text.txt", "n.txt", seen, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(wait_finished(seen));
    EXPECT_EQ(dir_.read("n.txt"), std::string(20000, 'a'));
}

// The network starts within the init's own handling: a file request that
// reaches the thread right after it (before any later step of the thread
// could run) is served, not refused for a network not yet started.
TEST_F(MiniHttpTest, AFileRequestRightAfterTheNetworkInitIsServed)
{
    ASSERT_EQ(restart(), 0);
    Seen seen;
    const std::string url = nginx_->url("/text.txt");
    t_egm_http_get_file request{};
    request.url = url.c_str();
    request.url_len = static_cast<uint32_t>(url.size());
    std::snprintf(request.folder, sizeof request.folder, "%s", dir_.path().c_str());
    request.folder_len = static_cast<uint32_t>(dir_.path().size());
    std::snprintf(request.file_name, sizeof request.file_name, "%s", "first.txt");
    request.file_name_len = 9;
    request.callback = record;
    request.user_data = &seen;
    uint32_t id = 0;
    // A value that the init does not return here, so a lambda that never ran could not pass for a
    // successful init.
    int32_t init_result = -99;
    // Both handlers are called inside one piece of work on the task manager's thread, so no other
    // step of that thread can come between them. Two separate calls from the test thread would
    // leave such a gap.
    const int32_t rc = egm_test::on_thread([&] {
        EM_POST_PARA init{};
        init.arg[0] = em_para_num(-1);
        em_init_network(&init);
        init_result = init.result;
        EM_POST_PARA get{};
        get.arg[0] = em_para_ptr(&request);
        get.arg[1] = em_para_ptr(&id);
        em_http_get_file(&get);
        return get.result;
    });
    ASSERT_EQ(init_result, 0);
    ASSERT_EQ(rc, 0) << "the request right after the network init was refused";
    ASSERT_TRUE(wait_finished(seen));
    EXPECT_EQ(seen.result, 0);
    EXPECT_EQ(dir_.read("first.txt"), std::string(20000, 'a'));
}

// The followed request still under way at stop reports -1.
TEST_F(MiniHttpTest, AFollowedRequestUnderWayAtStopReportsMinusOne)
{
    Seen seen;
    get_file("/slow/big.bin", "stop.bin", seen);
    // Stopping ends the request and runs its callback before it returns, so finished is checked
    // with no wait. The slow location makes sure the transfer could not have ended by itself.
    egm_uninit();
    ASSERT_TRUE(seen.finished.load());
    EXPECT_EQ(seen.result, -1);
    EXPECT_FALSE(dir_.exists("stop.bin"));
    EXPECT_FALSE(dir_.exists("stop.bin.part"));
}

}  // namespace
