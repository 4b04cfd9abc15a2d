// The proxy HTTP server: its request and command parsers, and the server on
// a running frame driven from 127.0.0.1 by a desktop player played with raw
// sockets and by curl as the application's downloader.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/byte_cursor.h"
#include "common/common/critical_error.h"
#include "common/common/settings.h"
#include "common/interface/os_socket.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/proxy_http_server/proxy_http_server.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "test_support/proxy_player.h"

namespace proxy_http_server_tests {

namespace {

using proxy_player::command;
using proxy_player::connect_to;
using proxy_player::get32;
using proxy_player::get64;
using proxy_player::le32;
using proxy_player::le64;
using proxy_player::Player;
using proxy_player::send_all;

// Exactly 40 characters, made of digits, lower-case and upper-case letters, so the one id covers
// each kind of character that the parser accepts.
const std::string kId = "0123456789abcdefghijABCDEFGHIJ0123456789";

// ---- Parsers ----

TEST(ProxyHttpParse, RangeLines)
{
    // start and length are compared only when rc is 0; the zeros in the refused rows are filler.
    struct Case {
        const char *head;
        int32_t rc;
        uint64_t start;
        uint64_t length;
    };
    // Both ends of a range are inclusive, so 100-199 is 199 - 100 + 1 = 100 bytes. A reversed
    // range such as 200-100 is not refused: its end is dropped and it reads as 200 to the end. A
    // head without any Range line means the whole file.
    const Case cases[] = {
        {"GET /x HTTP/1.1\r\nRange: bytes=100-199\r\n\r\n", 0, 100, 100},
        {"GET /x HTTP/1.1\r\nRange: bytes=100-\r\n\r\n", 0, 100, PROXY_LENGTH_TO_END},
        {"GET /x HTTP/1.1\r\nRange: bytes=200-100\r\n\r\n", 0, 200, PROXY_LENGTH_TO_END},
        {"GET /x HTTP/1.1\r\nHost: a\r\n\r\n", 0, 0, PROXY_LENGTH_TO_END},
        {"GET /x HTTP/1.1\r\nRange: items=1-2\r\n\r\n", -1, 0, 0},
        {"GET /x HTTP/1.1\r\nRange: bytes=100\r\n\r\n", -1, 0, 0},
        {"GET /x HTTP/1.1\r\nRange: bytes=-100\r\n\r\n", -1, 0, 0},
        // A start past 64 bits is refused, not wrapped.
        {"GET /x HTTP/1.1\r\nRange: bytes=99999999999999999999999-\r\n\r\n", -1, 0, 0},
        // bytes= on the next line does not count.
        {"GET /x HTTP/1.1\r\nRange: x\r\nA: bytes=1-2\r\n\r\n", -1, 0, 0},
    };
    for (const Case &c : cases) {
        // No row expects 7, so a parse that reports success without writing an output fails the
        // comparison below.
        uint64_t start = 7, length = 7;
        SCOPED_TRACE(c.head);
        ASSERT_EQ(proxy_http_parse_range(c.head, static_cast<uint32_t>(strlen(c.head)), &start, &length), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(length, c.length);
        }
    }
}

// On success the parser yields two terminated strings, the id and the format, and a missing format
// is an empty string rather than a failure.
TEST(ProxyHttpParse, StartCommandIdAndFormat)
{
    struct Case {
        std::string line;
        int32_t rc;
        const char *format;
    };
    // The "../../" row keeps 34 characters of the id and is 40 long again, so only its characters
    // can get it refused, while the substr(1) row is 39 long and fails on length alone.
    const Case cases[] = {
        {"GET /odv.cmd.js?request=start&sessionid=" + kId + "&format=.mp4 HTTP/1.1", 0, ".mp4"},
        {"GET /odv.cmd.js?request=start&sessionid=" + kId + "&format=.mkv&x=1 HTTP/1.1", 0, ".mkv"},
        {"GET /odv.cmd.js?request=start&sessionid=" + kId + " HTTP/1.1", 0, ""},
        // Ids are exactly 40 letters and digits.
        {"GET /odv.cmd.js?request=start&sessionid=" + kId.substr(1) + " HTTP/1.1", -1, ""},
        {"GET /odv.cmd.js?request=start&sessionid=../../" + kId.substr(6) + " HTTP/1.1", -1, ""},
        // The format is a short dotted suffix only.
        {"GET /odv.cmd.js?request=start&sessionid=" + kId + "&format=/../x HTTP/1.1", -1, ""},
        {"GET /odv.cmd.js?request=start&sessionid=" + kId + "&format=mp4 HTTP/1.1", -1, ""},
        {"GET /odv.cmd.js?request=start&sessionid=" + kId + "&format=.abcdefghijklmnopqrstuvw HTTP/1.1", -1, ""},
        {"GET /odv.cmd.js?request=start&sessionid=" + kId + "&format=.a%2f HTTP/1.1", -1, ""},
    };
    for (const Case &c : cases) {
        const std::string head = c.line + "\r\nHost: x\r\n\r\n";
        SCOPED_TRACE(head);
        // One byte more than the longest value leaves room for the terminator that the string
        // comparisons below rely on.
        char id[PROXY_SESSION_ID_LEN + 1] = {};
        char format[PROXY_FORMAT_MAX_LEN + 1] = {};
        ASSERT_EQ(proxy_http_parse_start(head.data(), static_cast<uint32_t>(head.size()), id, format), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(std::string(id), kId);
            EXPECT_STREQ(format, c.format);
        }
    }
    // The session id must be on the request line.
    const std::string split = "GET /odv.cmd.js?request=start HTTP/1.1\r\nX: &sessionid=" + kId + "\r\n\r\n";
    char id[PROXY_SESSION_ID_LEN + 1];
    char format[PROXY_FORMAT_MAX_LEN + 1];
    // The id here is well formed but sits in a header line, so accepting it would mean that the
    // search ran past the end of the request line.
    EXPECT_EQ(proxy_http_parse_start(split.data(), static_cast<uint32_t>(split.size()), id, format), -1);
}

TEST(ProxyHttpParse, ClassifiesHeads)
{
    struct Case {
        std::string head;
        int32_t kind;
    };
    // Classification looks at the method and the path only: "sessionid=x" is still a start
    // request, and refusing the id is left to proxy_http_parse_start. Any other request= name on
    // /odv.cmd.js falls to PROXY_REQ_COMMAND. The two-byte "GE" checks that a head shorter than
    // the method is handled by its length.
    const Case cases[] = {
        {"GET /odv.cmd.js?request=start&sessionid=x HTTP/1.1\r\n\r\n", PROXY_REQ_START},
        {"GET /odv.cmd.js?request=queryServerInfo HTTP/1.1\r\n\r\n", PROXY_REQ_QUERY_INFO},
        {"GET /odv.cmd.js?request=getList HTTP/1.1\r\n\r\n", PROXY_REQ_COMMAND},
        {"GET /ipadsessionid/" + kId + ".qv HTTP/1.1\r\n\r\n", PROXY_REQ_RANGE},
        {"GET /task.cmd?request=download HTTP/1.1\r\n\r\n", PROXY_REQ_TASK_DOWNLOAD},
        {"GET /speedTest HTTP/1.1\r\n\r\n", PROXY_REQ_SPEED_TEST},
        {"POST /odv.cmd.js?request=start HTTP/1.1\r\n\r\n", PROXY_REQ_BAD},
        {"GET /index.html HTTP/1.1\r\n\r\n", PROXY_REQ_BAD},
        {"GE", PROXY_REQ_BAD},
    };
    for (const Case &c : cases)
        EXPECT_EQ(proxy_http_classify_request(c.head.data(), static_cast<uint32_t>(c.head.size())), c.kind) << c.head;
}

// The asked range is clipped against the file size. For a file of 1000 bytes, 500 bytes from 900
// would end at 1399, so the answer covers 900-999, which is 100 bytes.
TEST(ProxyHttpParse, RangeAnswerIsCutToTheFileAndRefusedPastIt)
{
    char out[512];
    // Starts as true so that the first accepted range has to clear it; a call that never writes
    // the flag would fail the next check.
    bool refused = true;
    ASSERT_GT(proxy_http_range_answer(1000, 900, 500, out, sizeof(out), &refused), 0u);
    EXPECT_FALSE(refused);
    EXPECT_NE(strstr(out, "Content-Length: 100\r\n"), nullptr);
    EXPECT_NE(strstr(out, "Content-Range: bytes 900-999/1000\r\n"), nullptr);
    ASSERT_GT(proxy_http_range_answer(1000, 0, PROXY_LENGTH_TO_END, out, sizeof(out), &refused), 0u);
    EXPECT_NE(strstr(out, "Content-Range: bytes 0-999/1000\r\n"), nullptr);
    // The last byte of the file is at 999, so 1000 is the first start that is refused; 5000 checks
    // a start well past the end.
    for (uint64_t start : {uint64_t{1000}, uint64_t{5000}}) {
        ASSERT_GT(proxy_http_range_answer(1000, start, 10, out, sizeof(out), &refused), 0u);
        EXPECT_TRUE(refused);
        // rfind with position 0 can match only at the very beginning, which makes this a test for
        // a prefix.
        EXPECT_EQ(std::string(out).rfind("HTTP/1.1 416 ", 0), 0u);
        EXPECT_NE(strstr(out, "Content-Range: bytes */1000\r\n"), nullptr);
    }
}

// proxy_cmd_total_length has three results: 1 when more bytes are needed to tell, 0 when total is
// set, and -1 when the command can't be accepted and the stream is beyond use.
TEST(ProxyHttpParse, CommandLengths)
{
    uint32_t total = 0;
    const std::string hs = command(PROXY_CMD_HANDSHAKE, 1, 2, le32(1));
    // Ten bytes are less than a command head, so the answer is "not yet" and not an error; a
    // reader of a stream must keep what it has and receive more.
    EXPECT_EQ(proxy_cmd_total_length(hs.data(), 10, &total), 1);
    ASSERT_EQ(proxy_cmd_total_length(hs.data(), static_cast<uint32_t>(hs.size()), &total), 0);
    EXPECT_EQ(total, PROXY_CMD_HANDSHAKE_LEN);
    PROXY_CMD_HEAD head{};
    ASSERT_EQ(proxy_cmd_decode_head(hs.data(), static_cast<uint32_t>(hs.size()), &head), 0);
    EXPECT_EQ(head.version, 1u);
    EXPECT_EQ(head.type, PROXY_CMD_HANDSHAKE);
    EXPECT_EQ(head.session, 1u);
    EXPECT_EQ(head.server_key, 2u);
    EXPECT_EQ(head.body_length, 4u);

    // The body holds the key and then the byte count, with no media bytes behind them: the total
    // comes from the stated count, before the payload has arrived.
    const std::string data = command(PROXY_CMD_DATA, 1, 2, le64(1) + le64(PROXY_MEDIA_BUFFER_SIZE));
    ASSERT_EQ(proxy_cmd_total_length(data.data(), static_cast<uint32_t>(data.size()), &total), 0);
    EXPECT_EQ(total, PROXY_CHANNEL_BUFFER_SIZE);  // the largest command fills the channel's buffer exactly
    // One byte over the limit would no longer fit the channel's buffer, so the count has to be
    // refused before any payload is received.
    const std::string too_long = command(PROXY_CMD_DATA, 1, 2, le64(1) + le64(PROXY_MEDIA_BUFFER_SIZE + 1));
    EXPECT_EQ(proxy_cmd_total_length(too_long.data(), static_cast<uint32_t>(too_long.size()), &total), -1);
    // PROXY_CMD_REQUEST travels from the server to the player, so it is not a command the server
    // accepts as input.
    const std::string unknown = command(PROXY_CMD_REQUEST, 1, 2, le64(0) + le64(1));
    EXPECT_EQ(proxy_cmd_total_length(unknown.data(), static_cast<uint32_t>(unknown.size()), &total), -1);
}

// ---- The server on a running frame ----

std::atomic<uint32_t> g_virtual_ms{100000};

// Clock function handed to the frame. Virtual time stands still until advance() moves it, so time
// limits on the frame depend on the test's steps and not on the speed of the machine.
int32_t virtual_ms(uint32_t *ms)
{
    *ms = g_virtual_ms.load();
    return 0;
}

// Runs `body` on the frame thread; what it posted is armed on return.
void on_frame(std::function<void()> body) { ASSERT_TRUE(frame_test::on_frame(std::move(body))); }

// What the application's notification functions saw.
struct Notices {
    // Guards all the vectors below: the notification functions append to them while the test
    // thread polls and reads.
    std::mutex lock;
    std::vector<std::string> opened_urls;
    std::vector<std::string> opened_ids;
    std::vector<uint32_t> commands;
    std::vector<std::string> sent;
    std::vector<std::string> ended;
    std::vector<int32_t> send_failed;
};
// A single global, because the notification functions get no context argument through which they
// could reach a fixture. SetUp empties it for each test.
Notices g_notices;

// Polls on the real steady clock, not the virtual one, so it does not move the frame's time. The
// condition is tested before the deadline, so it is evaluated at least once.
template <typename Pred>
bool wait_until(Pred pred, int ms = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The id and the URL are copied by their given lengths, so the records neither need a terminator
// nor depend on the caller's buffers afterwards.
int32_t on_opened(const char *, uint32_t, const char *id, uint32_t id_len, const char *url, uint32_t url_len)
{
    std::lock_guard guard(g_notices.lock);
    g_notices.opened_ids.emplace_back(id, id_len);
    g_notices.opened_urls.emplace_back(url, url_len);
    return 0;
}

// Keeps just the session number, which is what a test needs to answer the command through
// proxy_http_server_send_data.
int32_t on_command(uint32_t session, const char *, uint32_t)
{
    std::lock_guard guard(g_notices.lock);
    g_notices.commands.push_back(session);
    return 0;
}

int32_t on_sent(uint32_t, const char *buffer, uint32_t length)
{
    std::lock_guard guard(g_notices.lock);
    g_notices.sent.emplace_back(buffer, length);
    return 0;
}

int32_t on_send_failed(uint32_t, int32_t error)
{
    std::lock_guard guard(g_notices.lock);
    g_notices.send_failed.push_back(error);
    return 0;
}

int32_t on_ended(const char *id, uint32_t len)
{
    std::lock_guard guard(g_notices.lock);
    g_notices.ended.emplace_back(id, len);
    return 0;
}

// Has static storage because its address goes into the start parameters. The first entry is left
// null; the others follow the order of the struct's members.
const PROXY_HTTP_SERVER_NOTIFY kNotify{nullptr, on_opened, on_command, on_sent, on_send_failed, on_ended};

// Takes the lock itself, and std::mutex is not recursive, so a caller must not hold
// g_notices.lock. That is why the tests wait on this count first and lock afterwards to read the
// entries.
size_t count_of(std::vector<std::string> &v)
{
    std::lock_guard guard(g_notices.lock);
    return v.size();
}

// True when the peer closed the connection before any byte (a close with our
// bytes still unread there arrives as a reset).
bool closed_without_answer(int fd)
{
    char c;
    // Waits for the peer to close or to send. A received byte gives 1 and an expired receive
    // timeout gives another errno, so both count as "not closed".
    const ssize_t r = recv(fd, &c, 1, 0);
    return r == 0 || (r < 0 && errno == ECONNRESET);
}

// curl as the application's downloader, run beside the test.
struct Curl {
    std::string out_file;
    // Delivers curl's standard output once curl has exited. get() may be called only once, and the
    // destructor of a future from std::async waits for curl as well.
    std::future<std::string> code;
    Curl(const std::string &url, const std::string &args, const std::string &file) : out_file(file)
    {
        // The status code goes to standard output and the body to the file, so they can be checked
        // apart. --noproxy keeps proxy settings of the environment out, -m 10 ends a stuck
        // transfer after ten seconds, and the quotes stop the shell from acting on ? and & in the
        // URL.
        const std::string cmd = "curl -s --noproxy '*' -m 10 -o " + file + " -w '%{http_code}' " + args + " '" +
                                url + "' 2>/dev/null";
        // launch::async starts curl at once on another thread; the test thread must be free to
        // play the player, or curl would wait for data that nobody sends. The command is captured
        // by value because the constructor returns first.
        code = std::async(std::launch::async, [cmd] {
            std::string result;
            FILE *p = popen(cmd.c_str(), "r");
            if (p == nullptr)
                return result;
            char buf[64];
            size_t n;
            while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
                result.append(buf, n);
            pclose(p);
            return result;
        });
    }
    // Call it after code.get(), since until curl has exited the file may be incomplete. A file
    // that can't be opened reads as an empty body.
    std::string body() const
    {
        FILE *f = fopen(out_file.c_str(), "rb");
        std::string data;
        if (f == nullptr)
            return data;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            data.append(buf, n);
        fclose(f);
        return data;
    }
};

// Gives each test its own frame, both modules, one running server and a scratch directory. Tests
// run on their own thread and pass calls such as start, stop and send to the frame thread through
// on_frame.
class ProxyHttpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard guard(g_notices.lock);
            g_notices.opened_urls.clear();
            g_notices.opened_ids.clear();
            g_notices.commands.clear();
            g_notices.sent.clear();
            g_notices.ended.clear();
            g_notices.send_failed.clear();
        }
        g_virtual_ms.store(100000);
        // Installed before the frame starts, so the frame runs on virtual time from its first
        // timer on.
        set_asyn_frame_clock(virtual_ms);
        set_critical_error(0);
        settings_initialize();
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        // An ASSERT inside on_frame leaves only that helper and not SetUp. Starting from -1 makes
        // a body that never ran show up as a failure in the check that follows.
        int32_t rc = -1;
        on_frame([&] {
            rc = init_socket_proxy_module();
            if (rc == 0)
                rc = init_proxy_http_server_module();
        });
        ASSERT_EQ(rc, 0);
        // The parameters name port 0, so the port in use has to be asked from the server after the
        // start. The struct can live on the stack because on_frame returns only after its body has
        // run.
        PROXY_HTTP_SERVER_PARA para{0, "urn:schemas-upnp-org:service:ipadlumo:1", "tablet", &kNotify};
        on_frame([&] { rc = proxy_http_server_start(&para, &server_); });
        ASSERT_EQ(rc, 0);
        port_ = proxy_http_server_port(server_);
        ASSERT_NE(port_, 0);
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files.
        dir_ = std::filesystem::temp_directory_path() / ("proxy_http_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }

    void TearDown() override
    {
        // The server stops the way the application stops it, so that no
        // cancelled operation is still to report when the modules go.
        int32_t rc = 0;
        on_frame([&] { rc = proxy_http_server_stop(server_); });
        // A test may have stopped the server already; the stop then returns -1 and there is
        // nothing to wait for.
        if (rc == 0) {
            advance(PROXY_STOP_RETRY_MS);
            advance(PROXY_STOP_RETRY_MS);
            EXPECT_TRUE(port_closed());
        }
        // Modules go in the reverse order of SetUp, the server before the socket proxy, and on the
        // frame thread, so this has to happen before the frame is stopped.
        on_frame([] {
            uninit_proxy_http_server_module();
            uninit_socket_proxy_module();
        });
        stop_asyn_frame();
        settings_uninitialize();
        set_asyn_frame_clock(nullptr);
        std::error_code ec;
        // With the error_code argument a failed removal does not throw out of TearDown.
        std::filesystem::remove_all(dir_, ec);
    }

    // Moving the clock alone wakes nobody. The empty job makes the frame thread take a turn at the
    // new time before this returns.
    void advance(uint32_t ms)
    {
        g_virtual_ms.fetch_add(ms);
        on_frame([] {});
    }

    // Probes with real connections until one is refused, for at most five seconds. A probe that
    // still gets through is closed again at once.
    bool port_closed()
    {
        return wait_until([&] {
            const int fd = connect_to(port_);
            if (fd >= 0)
                close(fd);
            return fd < 0;
        });
    }

    // The path ends in .qv, the suffix the server also puts into the download URL of a channel
    // opened without a format.
    std::string relay_url(const std::string &id = kId) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/ipadsessionid/" + id + ".qv";
    }

    std::string file(const char *name) const { return (dir_ / name).string(); }

    PROXY_HTTP_SERVER *server_ = nullptr;
    // A test that restarts the server must set this again, because the new server may get another
    // port.
    uint16_t port_ = 0;
    std::filesystem::path dir_;
};

TEST_F(ProxyHttpServerTest, StartCommandOpensAChannelWithItsDownloadUrl)
{
    Player mp4;
    ASSERT_TRUE(mp4.open(port_, kId, "&format=.mp4"));
    Player qv;
    const std::string other = std::string(40, 'Z');
    ASSERT_TRUE(qv.open(port_, other));
    // Waits for both notices before the lock is taken; count_of needs the same mutex, and the
    // notification functions would block on it.
    ASSERT_TRUE(wait_until([] { return count_of(g_notices.opened_urls) == 2; }));
    const std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/ipadsessionid/";
    std::lock_guard guard(g_notices.lock);
    EXPECT_EQ(g_notices.opened_urls[0], base + kId + ".mp4");
    EXPECT_EQ(g_notices.opened_ids[0], kId);
    EXPECT_EQ(g_notices.opened_urls[1], base + other + ".qv");
}

TEST_F(ProxyHttpServerTest, BadHeadsAreClosedWithoutAnswer)
{
    const std::string heads[] = {
        "POST /odv.cmd.js?request=start&sessionid=" + kId + " HTTP/1.1\r\n\r\n",
        "GET /index.html HTTP/1.1\r\n\r\n",
        "GET /odv.cmd.js?request=start&sessionid=short HTTP/1.1\r\n\r\n",
        "GET /odv.cmd.js?request=start&sessionid=" + kId + "&format=/../../etc HTTP/1.1\r\n\r\n",
        // A relay for an id without channel.
        "GET /ipadsessionid/" + kId + ".qv HTTP/1.1\r\n\r\n",
        // A head that fills the buffer without ending.
        "GET /" + std::string(5000, 'a'),
    };
    // The send is left unchecked because the server may close while the long head is still on its
    // way. What counts is that no byte comes back.
    for (const std::string &head : heads) {
        const int fd = connect_to(port_);
        ASSERT_GE(fd, 0);
        send_all(fd, head);
        EXPECT_TRUE(closed_without_answer(fd)) << head.substr(0, 80);
        close(fd);
    }
    // Rows with a valid id but a wrong method or format must not have opened a channel on the way
    // to being refused.
    EXPECT_EQ(count_of(g_notices.opened_urls), 0u);
}

// Follows one download around the loop: curl's GET becomes a PROXY_CMD_REQUEST to the player, the
// player's answer and data become curl's response, and curl's close becomes a PROXY_CMD_FINISH.
TEST_F(ProxyHttpServerTest, RangesAreRelayedThroughTheChannel)
{
    Player player;
    ASSERT_TRUE(player.open(port_, kId));
    std::string file_data(1000, '\0');
    // Letters repeat every 26 bytes, so a wrong offset changes the text: byte 100 is 'a' + 22,
    // which is 'w'.
    for (size_t i = 0; i < file_data.size(); ++i)
        file_data[i] = static_cast<char>('a' + i % 26);

    struct Case {
        const char *range;  // curl's -r
        uint64_t start;
        uint64_t length;
        const char *code;
        std::string body;
    };
    // Ranges inside the file are answered with 200 and just the bytes asked for. The start 1000
    // still reaches the player, because the server learns the file size only from the player's
    // answer and can refuse with 416 only then.
    const Case cases[] = {
        {"100-199", 100, 100, "200", file_data.substr(100, 100)},
        {"900-", 900, PROXY_LENGTH_TO_END, "200", file_data.substr(900)},
        {"1000-", 1000, PROXY_LENGTH_TO_END, "416", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range);
        Curl curl(relay_url(), std::string("-r ") + c.range, file("out"));
        PROXY_CMD_HEAD head{};
        std::string body;
        ASSERT_TRUE(player.next(&head, &body));
        ASSERT_EQ(head.type, PROXY_CMD_REQUEST);
        // Two 64-bit numbers: the start at offset 0 and the length at offset 8.
        ASSERT_EQ(body.size(), 16u);
        EXPECT_EQ(get64(body, 0), c.start);
        EXPECT_EQ(get64(body, 8), c.length);
        // The player answers for the whole file and pushes the bytes asked for.
        ASSERT_TRUE(send_all(player.fd, command(PROXY_CMD_REQUEST_ANSWER, head.session, head.server_key,
                                                le32(0) + le64(1000) + le64(c.start) + le64(c.length))));
        // The data command names its download by one 64-bit number, the server key in the upper
        // half and the session in the lower. Server key 2 and session 1 give 0x0000000200000001.
        const uint64_t key = (uint64_t{head.server_key} << 32) | head.session;
        if (c.start < 1000) {
            // substr stops at the end of the string, so PROXY_LENGTH_TO_END from 900 yields the
            // last 100 bytes.
            const std::string part = file_data.substr(c.start, c.length);
            ASSERT_TRUE(send_all(player.fd, command(PROXY_CMD_DATA, head.session, head.server_key,
                                                    le64(key) + le64(part.size()) + part)));
        }
        EXPECT_EQ(curl.code.get(), c.code);
        EXPECT_EQ(curl.body(), c.body);
        // curl's end of the connection ends that download: the player hears of it.
        ASSERT_TRUE(player.next(&head, &body));
        // This command also has to be taken off the connection here, or the next round would read
        // it in place of its PROXY_CMD_REQUEST.
        EXPECT_EQ(head.type, PROXY_CMD_FINISH);
    }
}

TEST_F(ProxyHttpServerTest, RelayIsOnlyForThisDevice)
{
    const uint32_t local = mw_get_local_ip();
    // Both values are in network byte order, hence the htonl. Without a second address the
    // connection would come from loopback, which is the permitted case.
    if (local == 0 || local == htonl(INADDR_LOOPBACK))
        GTEST_SKIP() << "no address besides loopback";
    Player player;
    // The channel exists, so the close below can't be put down to an unknown id; only the address
    // differs from a relay that works.
    ASSERT_TRUE(player.open(port_, kId));
    const int fd = connect_to(port_, local);
    ASSERT_GE(fd, 0);
    send_all(fd, "GET /ipadsessionid/" + kId + ".qv HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(closed_without_answer(fd));
    close(fd);
}

TEST_F(ProxyHttpServerTest, OversizedDataCommandEndsTheChannel)
{
    Player player;
    ASSERT_TRUE(player.open(port_, kId));
    // Only the key and the count are sent, no media bytes, so the channel has to end on the stated
    // length alone and not wait for the payload.
    ASSERT_TRUE(send_all(player.fd, command(PROXY_CMD_DATA, 1, 2, le64(1) + le64(PROXY_MEDIA_BUFFER_SIZE + 1))));
    EXPECT_TRUE(closed_without_answer(player.fd));
    ASSERT_TRUE(wait_until([] { return count_of(g_notices.ended) == 1; }));
    std::lock_guard guard(g_notices.lock);
    EXPECT_EQ(g_notices.ended[0], kId);
}

// Bytes sent on the connection whose local end is `fd` that the server has
// not read yet: those its kernel has not taken in (still unacknowledged
// here) and those waiting in its socket (from the kernel's table of TCP
// sockets); -1 when the connection is not there.
long unread_by_server(int fd, uint16_t server_port)
{
    int unacked = 0;
    sockaddr_in me{};
    socklen_t len = sizeof(me);
    // The unacknowledged bytes are read before the table. A byte that moves over in between is
    // then counted twice at worst; the other way round it could be missed and the sum would be 0
    // too early.
    if (ioctl(fd, SIOCOUTQ, &unacked) != 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len) != 0)
        return -1;
    FILE *table = fopen("/proc/net/tcp", "r");
    if (table == nullptr)
        return -1;
    char line[512];
    long unread = -1;
    while (unread < 0 && fgets(line, sizeof(line), table) != nullptr) {
        unsigned local_port = 0, remote_port = 0;
        unsigned long queued = 0;
        // On loopback both ends are listed, and the server's entry is the one whose local port is
        // the server's and whose remote port is ours. The ports are hexadecimal numbers in host
        // order, hence ntohs. The starred fields are skipped and not counted, so a full match
        // gives 3, and the last value is the receive queue.
        if (sscanf(line, " %*d: %*x:%x %*x:%x %*x %*x:%lx", &local_port, &remote_port, &queued) == 3 &&
            local_port == server_port && remote_port == ntohs(me.sin_port))
            unread = static_cast<long>(queued) + unacked;
    }
    fclose(table);
    return unread;
}

TEST_F(ProxyHttpServerTest, HandshakesCountUpEveryFiveSeconds)
{
    Player player;
    ASSERT_TRUE(player.open(port_, kId));
    // The count in the server's handshake starts at 1 and goes up by one for each interval, so
    // each round moves the clock by exactly one.
    for (uint32_t expected = 1; expected <= 3; ++expected) {
        // The player's own handshake keeps the channel's receive alive: the
        // server reads the second one only into the receive it asks for
        // after taking the first, so once it has read both, the receive's
        // time limit counts from the clock as it stands.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(send_all(player.fd, command(PROXY_CMD_HANDSHAKE, 0, 0, le32(expected))));
            // Waits in real time while virtual time stands still, so a slow machine delays the
            // test without using up the channel's time limit.
            ASSERT_TRUE(wait_until([&] { return unread_by_server(player.fd, port_) == 0; }, 60000))
                << "unread: " << unread_by_server(player.fd, port_);
        }
        advance(PROXY_HANDSHAKE_MS);
        PROXY_CMD_HEAD head{};
        std::string body;
        ASSERT_TRUE(player.next(&head, &body));
        EXPECT_EQ(head.type, PROXY_CMD_HANDSHAKE);
        EXPECT_EQ(get32(body, 0), expected);
    }
}

TEST_F(ProxyHttpServerTest, LaggingDownloadStillReceivesEveryByteInOrder)
{
    Player player;
    ASSERT_TRUE(player.open(port_, kId));
    // curl is held to 4 MiB a second and gives up after ten seconds, so the total has to stay well
    // below 40 MiB if this number is raised.
    const size_t chunks = 40;
    const size_t total = chunks * PROXY_MEDIA_BUFFER_SIZE;
    std::string data(total, '\0');
    for (size_t i = 0; i < total; ++i)
        data[i] = static_cast<char>(i * 7 + i / 4096);
    Curl curl(relay_url(), "--limit-rate 4M", file("big"));
    PROXY_CMD_HEAD head{};
    std::string body;
    ASSERT_TRUE(player.next(&head, &body));
    ASSERT_EQ(head.type, PROXY_CMD_REQUEST);
    const uint64_t key = (uint64_t{head.server_key} << 32) | head.session;
    ASSERT_TRUE(send_all(player.fd, command(PROXY_CMD_REQUEST_ANSWER, head.session, head.server_key,
                                            le32(0) + le64(total) + le64(0) + le64(total))));
    // The player sends without pausing while curl reads slowly, so data backs up in the server,
    // which must hold the player back without dropping or reordering anything.
    for (size_t c = 0; c < chunks; ++c) {
        const std::string part = data.substr(c * PROXY_MEDIA_BUFFER_SIZE, PROXY_MEDIA_BUFFER_SIZE);
        ASSERT_TRUE(send_all(player.fd, command(PROXY_CMD_DATA, head.session, head.server_key,
                                                le64(key) + le64(part.size()) + part)));
    }
    EXPECT_EQ(curl.code.get(), "200");
    // Compared as a plain condition so that a mismatch does not print both bodies in full.
    EXPECT_TRUE(curl.body() == data);
}

TEST_F(ProxyHttpServerTest, QueryServerInfoIsAnsweredAndClosed)
{
    Curl curl("http://127.0.0.1:" + std::to_string(port_) + "/odv.cmd.js?request=queryServerInfo", "-D -",
              file("info"));
    // -D - puts the head on stdout before the code.
    const std::string out = curl.code.get();
    // The output holds the response head followed by curl's status code, so the lines are searched
    // for and not compared as a whole.
    EXPECT_NE(out.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_NE(out.find("ST: urn:schemas-upnp-org:service:ipadlumo:1\r\n"), std::string::npos);
    EXPECT_NE(out.find("SERVER-DESC: "), std::string::npos);
    EXPECT_NE(out.find(";tablet\r\n"), std::string::npos);
    EXPECT_NE(out.find(":" + std::to_string(port_) + "\r\n"), std::string::npos);
}

TEST_F(ProxyHttpServerTest, OtherCommandsAreAnsweredByTheApplication)
{
    Curl curl("http://127.0.0.1:" + std::to_string(port_) + "/odv.cmd.js?request=getDownloadList", "", file("cmd"));
    uint32_t session = 0;
    // Takes the lock itself, since it reads the entry as well as the count; the session number is
    // copied out while the lock is held.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard guard(g_notices.lock);
        if (g_notices.commands.empty())
            return false;
        session = g_notices.commands[0];
        return true;
    }));
    const std::string js = "var ready_download = {\"list\":[]};";
    // The application supplies the whole response, status line and headers included.
    // Content-Length is computed from the body so that curl knows where the answer ends.
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(js.size()) + "\r\nConnection: close\r\n\r\n" + js;
    int32_t rc = -1;
    on_frame([&] { rc = proxy_http_server_send_data(session, answer.data(), static_cast<uint32_t>(answer.size())); });
    ASSERT_EQ(rc, 0);
    // The session is closed only after the sent notice, because closing while the send is pending
    // could cut the answer short.
    ASSERT_TRUE(wait_until([] { return count_of(g_notices.sent) == 1; }));
    on_frame([&] { rc = proxy_http_server_session_close(session); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(curl.code.get(), "200");
    EXPECT_EQ(curl.body(), js);
    // The session is gone, and unknown sessions are refused.
    on_frame([&] { rc = proxy_http_server_send_data(session, "x", 1); });
    EXPECT_EQ(rc, -1);
}

TEST_F(ProxyHttpServerTest, SpeedTestUploadIsSwallowed)
{
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    // No Content-Length announces the 200000 bytes behind the head; the server has to take them in
    // until the client ends its side.
    ASSERT_TRUE(send_all(fd, "GET /speedTest HTTP/1.1\r\n\r\n" + std::string(200000, 'x')));
    // Closes only the sending direction, which marks the end of the upload while the socket can
    // still see how the server closes.
    shutdown(fd, SHUT_WR);
    EXPECT_TRUE(closed_without_answer(fd));
    close(fd);
}

// "task.cmd?request=download" connections idle until the server stops; hosts
// of the LAN could open them without end. Beyond the cap (a setting, read at
// the start) the oldest idle one is closed.
TEST_F(ProxyHttpServerTest, IdleTaskSessionsAreCappedOldestClosedFirst)
{
    int32_t rc = -1;
    // The cap is read at the start, so the server from SetUp has to be stopped completely first;
    // otherwise the start below would return the running server with its old cap.
    on_frame([&] { rc = proxy_http_server_stop(server_); });
    ASSERT_EQ(rc, 0);
    advance(PROXY_STOP_RETRY_MS);
    advance(PROXY_STOP_RETRY_MS);
    ASSERT_TRUE(port_closed());
    settings_set_int_item(PROXY_KEY_MAX_IDLE_SESSIONS, 3);
    PROXY_HTTP_SERVER_PARA para{0, "urn:schemas-upnp-org:service:ipadlumo:1", "tablet", &kNotify};
    // Replaces server_, and port_ follows below, so the new server is the one that TearDown stops.
    on_frame([&] { rc = proxy_http_server_start(&para, &server_); });
    ASSERT_EQ(rc, 0);
    port_ = proxy_http_server_port(server_);

    auto idle = [&] {
        uint32_t n = 0;
        on_frame([&] { n = proxy_http_server_idle_session_num(server_); });
        return n;
    };
    std::vector<int> fds;
    // Five connections against a cap of 3 give idle counts of 1, 2, 3, 3, 3. The fourth (i = 3)
    // pushes out fds[0] and the fifth pushes out fds[1].
    for (int i = 0; i < 5; ++i) {
        const int fd = connect_to(port_);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, "GET /task.cmd?request=download HTTP/1.1\r\n\r\n"));
        fds.push_back(fd);
        // Each head is read before the next comes, so they go idle in order.
        ASSERT_TRUE(wait_until([&] { return idle() == static_cast<uint32_t>(std::min(i + 1, 3)); })) << i;
        // From here on the count is 3 both before and after the new head is read, so the wait
        // above proves nothing more; waiting for the oldest connection to close is what keeps the
        // order.
        if (i >= 3) {
            EXPECT_TRUE(closed_without_answer(fds[i - 3])) << "the oldest idle session goes, " << i;
        }
    }
    // The three newest stay open.
    for (int i = 2; i < 5; ++i) {
        // With a limit of 200 ms, an open and silent connection makes recv return -1 with EAGAIN,
        // while a closed one would return 0.
        timeval tv{0, 200000};
        setsockopt(fds[i], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        char c;
        EXPECT_EQ(recv(fds[i], &c, 1, 0), -1) << i;
        EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << i;
    }
    for (int fd : fds)
        close(fd);
}

TEST_F(ProxyHttpServerTest, StartStopLifecycle)
{
    PROXY_HTTP_SERVER *again = nullptr;
    int32_t rc = -1;
    // Starting while a server runs needs no parameters: it hands back the same server and does not
    // create a second one.
    on_frame([&] { rc = proxy_http_server_start(nullptr, &again); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(again, server_);
    char url[64];
    on_frame([&] { rc = proxy_http_server_get_url(server_, nullptr, 64); });
    EXPECT_EQ(rc, -1);
    // Four bytes can't hold the URL, which must give an error and not a shortened text.
    on_frame([&] { rc = proxy_http_server_get_url(server_, url, 4); });
    EXPECT_EQ(rc, -1);

    // A stop with an open channel, then a start before the retry: the server stays.
    Player player;
    ASSERT_TRUE(player.open(port_, kId));
    on_frame([&] { rc = proxy_http_server_stop(server_); });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(closed_without_answer(player.fd));
    ASSERT_TRUE(wait_until([] { return count_of(g_notices.ended) == 1; }));
    // The stop has closed the channel but waits for its retry step to finish the server. A start
    // in that gap calls the stop off.
    on_frame([&] { rc = proxy_http_server_start(nullptr, &again); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(again, server_);
    // Moves past the time of the retry: if the stop were still pending, the server would go now
    // and the open below would fail.
    advance(PROXY_STOP_RETRY_MS);
    Player later;
    EXPECT_TRUE(later.open(port_, kId));

    // A stop that runs to its end frees the port.
    on_frame([&] { rc = proxy_http_server_stop(server_); });
    EXPECT_EQ(rc, 0);
    // Each retry step needs the cancels of the step before to have reported,
    // which takes longer on a loaded machine: step on, a bounded number of times.
    auto refused_now = [&] {
        const int fd = connect_to(port_);
        if (fd >= 0)
            close(fd);
        return fd < 0;
    };
    // Virtual time drives the retry and the real 50 ms give the cancelled operations time to
    // report. The loop ends as soon as a connection is refused, after 20 steps at the latest.
    for (int step = 0; step < 20 && !refused_now(); ++step) {
        advance(PROXY_STOP_RETRY_MS);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(port_closed());
    // A server that is gone can't be stopped again; TearDown relies on this same result to skip
    // its waiting.
    on_frame([&] { rc = proxy_http_server_stop(server_); });
    EXPECT_EQ(rc, -1);
}

}  // namespace

}  // namespace proxy_http_server_tests
