// The FTP pipe: reply, passive-address and size parsing, the command lines
// it sends, and whole downloads on a running frame through the socket proxy,
// against real FTP servers (pyftpdlib and vsftpd) and against a scripted server played
// by the test for malformed or hostile replies.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/frame_test_support.h"
#include "common/asyn_frame/asyn_frame.h"
#include "common/common/critical_error.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "download_engine/connect_manager/pipe_interface.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/ftp_data_pipe/ftp_data_pipe.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "download_engine/tests/test_ftp_servers.h"

namespace ftp_data_pipe_tests {

namespace {

using test_ftp::PyFtpServer;
using test_ftp::VsFtpd;
constexpr uint32_t U = 8192;
using FtpPipe = struct FTP_PIPE;
using FtpResource = struct FTP_RESOURCE;

// ---- Parsing ----

TEST(FtpReplyParse, FindsTheReplyLine)
{
    struct Case {
        const char *name;
        std::string buffer;
        int32_t last_command;
        int32_t found;
        int32_t code;
        std::string text;
        uint32_t length_after;  // buffer length afterwards
    };
    const std::string feat = "211-Features:\r\n MDTM\r\n REST STREAM\r\n211 End\r\n";
    const std::vector<Case> cases = {
        {"plain", "331 Password required\r\n", FTP_CMD_USER, 1, 331, "Password required", 23},
        {"code only", "230\r\n", FTP_CMD_PASS, 1, 230, "", 5},
        {"multi-line handled on its final line", "230-Welcome\r\n230-to here\r\n230 Login ok\r\n", FTP_CMD_PASS,
         1, 230, "Login ok", 40},
        {"continuation lines without code", feat, FTP_CMD_FEAT, 1, 211, "End", uint32_t(feat.size())},
        {"greeting removed", "220 hello\r\n331 pw\r\n", FTP_CMD_USER, 1, 331, "pw", 8},
        {"greeting alone", "220 hello\r\n", FTP_CMD_USER, 0, 0, "", 0},
        {"451 passed over", "451 busy\r\n350 ok\r\n", FTP_CMD_REST, 1, 350, "ok", 18},
        {"226 before 227 after PASV", "226 done\r\n227 Entering (1,2,3,4,5,6)\r\n", FTP_CMD_PASV, 1, 227,
         "Entering (1,2,3,4,5,6)", 38},
        {"226 alone after PASV", "226 done\r\n", FTP_CMD_PASV, 1, 226, "done", 10},
        {"225 passed over after PASV", "225 No transfer\r\n227 (1,2,3,4,5,6)\r\n", FTP_CMD_PASV, 1, 227,
         "(1,2,3,4,5,6)", 36},
        {"225 is ABOR's answer", "225 No transfer\r\n", FTP_CMD_ABOR, 1, 225, "No transfer", 17},
        {"incomplete line", "331 Passw", FTP_CMD_USER, 0, 0, "", 9},
        {"short and odd lines", "12\r\nabc\r\n33a x\r\n200 ok\r\n", FTP_CMD_TYPE, 1, 200, "ok", 24},
        {"bare LF is not a line end", "200 ok\n", FTP_CMD_TYPE, 0, 0, "", 7},
    };
    for (const Case &c : cases) {
        std::vector<char> buf(c.buffer.begin(), c.buffer.end());
        buf.push_back('\0');
        uint32_t len = static_cast<uint32_t>(c.buffer.size());
        FTP_REPLY reply{};
        EXPECT_EQ(c.found, ftp_find_reply(buf.data(), &len, c.last_command, &reply)) << c.name;
        EXPECT_EQ(c.length_after, len) << c.name;
        if (c.found == 1) {
            EXPECT_EQ(c.code, reply.code) << c.name;
            EXPECT_EQ(c.text, std::string(buf.data() + reply.text_offset, reply.text_length)) << c.name;
        }
    }
}

TEST(FtpReplyParse, PassiveAddress)
{
    struct Case {
        const char *text;
        int32_t rc;
        const char *host;
        uint16_t port;
    };
    const std::string long_host = "227 (" + std::string(130, '1') + ",2,3,4,5,6)";
    const Case cases[] = {
        {"Entering Passive Mode (192,168,1,5,19,137).", 0, "192.168.1.5", 5001},
        {"(127,0,0,1,0,21)", 0, "127.0.0.1", 21},
        {"no parentheses 1,2,3,4,5,6", FTP_PIPE_ERR_BAD_PASV, "", 0},
        {"(1,2,3,4,5)", FTP_PIPE_ERR_BAD_PASV, "", 0},
        {"(1,2,3,4,5,6", FTP_PIPE_ERR_BAD_PASV, "", 0},
        {"(1,2,3,4,x,6)", FTP_PIPE_ERR_BAD_PASV, "", 0},
        {"(1,2,3,4,5,)", FTP_PIPE_ERR_BAD_PASV, "", 0},
        {"(1,,3,4,5,6)", FTP_PIPE_ERR_BAD_PASV, "", 0},
        {"(1,2,3,4,256,1)", FTP_PIPE_ERR_BAD_PASV, "", 0},
        {"(1,2,3,4,0,0)", FTP_PIPE_ERR_BAD_PASV, "", 0},
        {"(1,2,3,4,000001,2)", FTP_PIPE_ERR_PASV_TOO_LONG, "", 0},
        {long_host.c_str(), FTP_PIPE_ERR_PASV_TOO_LONG, "", 0},
    };
    for (const Case &c : cases) {
        char host[FTP_PASV_HOST_SIZE] = {};
        uint16_t port = 0;
        EXPECT_EQ(c.rc, ftp_parse_pasv_reply(c.text, static_cast<uint32_t>(strlen(c.text)), host, sizeof host, &port))
            << c.text;
        if (c.rc == 0) {
            EXPECT_STREQ(c.host, host) << c.text;
            EXPECT_EQ(c.port, port) << c.text;
        }
    }
}

TEST(FtpReplyParse, SizesInReplies)
{
    struct Case {
        const char *text;
        int32_t rc;
        uint64_t size;
    };
    const Case transfer[] = {
        {"Opening BINARY mode data connection for f.bin (123456 bytes)", 0, 123456},
        {"About to open data connection.", 1, 0},
        {"odd ) then (", 1, 0},
        {"x (12ab bytes)", FTP_PIPE_ERR_BAD_FILE_SIZE, 0},
        {"x (123456)", FTP_PIPE_ERR_BAD_FILE_SIZE, 0},
        {"x ( bytes)", FTP_PIPE_ERR_BAD_FILE_SIZE, 0},
        {"x (99999999999999999999 bytes)", FTP_PIPE_ERR_BAD_FILE_SIZE, 0},
        {"x (18446744073709551615 bytes)", 0, 18446744073709551615ull},
    };
    for (const Case &c : transfer) {
        uint64_t size = 0;
        EXPECT_EQ(c.rc, ftp_parse_transfer_size(c.text, static_cast<uint32_t>(strlen(c.text)), &size)) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(c.size, size) << c.text;
        }
    }
    const Case size_reply[] = {
        {"24676", 0, 24676}, {"", FTP_PIPE_ERR_SIZE_NOT_NUMBER, 0}, {"12 ", FTP_PIPE_ERR_SIZE_NOT_NUMBER, 0},
        {"-5", FTP_PIPE_ERR_SIZE_NOT_NUMBER, 0}, {"99999999999999999999", FTP_PIPE_ERR_SIZE_NOT_NUMBER, 0},
    };
    for (const Case &c : size_reply) {
        uint64_t size = 0;
        EXPECT_EQ(c.rc, ftp_parse_size_reply(c.text, static_cast<uint32_t>(strlen(c.text)), &size)) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(c.size, size) << c.text;
        }
    }
}

// ---- Resources and command lines (no frame needed) ----

class FtpRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_initialize();
        init_range_module();
        init_ftp_pipe_module();
    }
    void TearDown() override
    {
        uninit_ftp_pipe_module();
        uninit_range_module();
        settings_uninitialize();
    }

    std::string command_of(FtpPipe *pipe, int32_t code)
    {
        if (ftp_pipe_build_command(pipe, code) != 0)
            return "<error>";
        return std::string(pipe->command.data(), pipe->command_length);
    }

    FtpPipe *make_pipe(const std::string &url, RESOURCE **res_out)
    {
        RESOURCE *res = nullptr;
        EXPECT_EQ(0, ftp_resource_create(url.c_str(), static_cast<uint32_t>(url.size()), 1, &res)) << url;
        if (res == nullptr)
            return nullptr;
        DATA_PIPE *pipe = nullptr;
        static int dm;
        EXPECT_EQ(0, ftp_pipe_create(&dm, res, &pipe));
        *res_out = res;
        return reinterpret_cast<FtpPipe *>(pipe);
    }
};

TEST_F(FtpRecords, ResourceCreationRefusesUnusableAddresses)
{
    const std::string too_long = "ftp://h.example.com/" + std::string(1010, 'a') + ".bin";
    const std::vector<std::string> bad = {
        "",
        "http://h.example.com/f.bin",
        "ftp://h.example.com/",
        "ftp://h.example.com/dir/",
        too_long,
        "ftp://bob%0d%0aDELE%20x:pw@h.example.com/f.bin",  // line break in the user name
        "ftp://bob:p%0aw@h.example.com/f.bin",              // line break in the password
    };
    for (const std::string &url : bad) {
        RESOURCE *res = nullptr;
        EXPECT_EQ(FTP_PIPE_ERR_BAD_ADDRESS,
                  ftp_resource_create(url.c_str(), static_cast<uint32_t>(url.size()), 0, &res))
            << url;
        EXPECT_EQ(nullptr, res);
    }
    EXPECT_EQ(FTP_PIPE_ERR_BAD_ADDRESS, ftp_resource_create(nullptr, 10, 0, nullptr));

    RESOURCE *origin = nullptr;
    const std::string url = "ftp://h.example.com/pub/f.bin";
    ASSERT_EQ(0, ftp_resource_create(url.c_str(), static_cast<uint32_t>(url.size()), 1, &origin));
    EXPECT_EQ(FTP_RESOURCE, origin->type);
    EXPECT_EQ(255u, origin->level);
    EXPECT_EQ(0u, ftp_resource_is_support_range(origin));

    char name[64];
    EXPECT_EQ(1, ftp_resource_get_file_name(origin, name, sizeof name, 0));
    EXPECT_STREQ("f.bin", name);

    // Creation checks, in order.
    DATA_PIPE *pipe = nullptr;
    DATA_PIPE *set = reinterpret_cast<DATA_PIPE *>(&name);
    int dm = 0;
    EXPECT_EQ(FTP_PIPE_ERR_PIPE_EXISTS, ftp_pipe_create(&dm, origin, &set));
    RESOURCE other{};
    other.type = HTTP_RESOURCE;
    EXPECT_EQ(FTP_PIPE_ERR_NOT_FTP_RESOURCE, ftp_pipe_create(&dm, &other, &pipe));
    EXPECT_EQ(FTP_PIPE_ERR_NO_DATA_MANAGER, ftp_pipe_create(nullptr, origin, &pipe));
    EXPECT_EQ(FTP_PIPE_ERR_NO_HOST, ftp_resource_destroy(&other));
    EXPECT_EQ(0, ftp_resource_destroy(origin));
    EXPECT_EQ(0u, ftp_pipe_module_resource_count());
}

TEST_F(FtpRecords, CommandLines)
{
    RESOURCE *res = nullptr;
    FtpPipe *anon = make_pipe("ftp://h.example.com/pub/f.bin", &res);
    ASSERT_NE(nullptr, anon);
    EXPECT_EQ("USER anonymous\r\n", command_of(anon, FTP_CMD_USER));
    EXPECT_EQ(std::string("PASS ") + FTP_ANONYMOUS_PASSWORD + "\r\n", command_of(anon, FTP_CMD_PASS));
    EXPECT_EQ("CWD pub\r\n", command_of(anon, FTP_CMD_CWD));
    EXPECT_EQ("SIZE f.bin\r\n", command_of(anon, FTP_CMD_SIZE));
    EXPECT_EQ("RETR f.bin\r\n", command_of(anon, FTP_CMD_RETR));
    EXPECT_EQ("TYPE I\r\n", command_of(anon, FTP_CMD_TYPE));
    RANGE r{3, 1};
    dp_set_download_range(&anon->head, &r);
    EXPECT_EQ("REST 24576\r\n", command_of(anon, FTP_CMD_REST));
    EXPECT_EQ(FTP_PIPE_ERR_UNEXPECTED_COMMAND, ftp_pipe_build_command(anon, 99));

    FtpPipe *user = make_pipe("ftp://alice:secret@h.example.com/a/b/f.bin", &res);
    ASSERT_NE(nullptr, user);
    EXPECT_EQ("USER alice\r\n", command_of(user, FTP_CMD_USER));
    EXPECT_EQ("PASS secret\r\n", command_of(user, FTP_CMD_PASS));
    EXPECT_EQ("CWD /a/b\r\n", command_of(user, FTP_CMD_CWD));

    FtpPipe *root = make_pipe("ftp://h.example.com/f.bin", &res);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ("CWD ./\r\n", command_of(root, FTP_CMD_CWD));

    // A path whose decoded form holds a line break is never sent decoded.
    FtpPipe *escaped = make_pipe("ftp://h.example.com/x%0d%0aDELE%20y.bin", &res);
    ASSERT_NE(nullptr, escaped);
    escaped->encode_step = MW_URL_STEP_DECODED;
    EXPECT_EQ(FTP_PIPE_ERR_BAD_ARGUMENT, ftp_pipe_build_command(escaped, FTP_CMD_RETR));
}

TEST(FtpPassiveAddress, ChoiceBetweenTheNamedAndTheServerAddress)
{
    struct Case {
        const char *pasv;
        const char *control;
        const char *expected;
    };
    const Case cases[] = {
        {"198.51.100.4", "198.51.100.4", "198.51.100.4"},  // the server itself
        {"192.168.1.5", "198.51.100.4", "198.51.100.4"},   // private named by a public server
        {"198.51.100.9", "198.51.100.4", "198.51.100.4"},  // another public host
        {"198.51.100.9", "10.0.0.1", "10.0.0.1"},          // public named by a private server
        {"10.1.2.3", "192.168.0.1", "10.1.2.3"},           // private within private networks
        {"172.16.0.1", "10.0.0.1", "172.16.0.1"},
        {"172.31.255.255", "127.0.0.1", "172.31.255.255"},
        {"172.32.0.1", "10.0.0.1", "10.0.0.1"},            // just past 172.16/12
        {"172.15.255.255", "10.0.0.1", "10.0.0.1"},        // just before it
        {"192.169.0.1", "192.168.0.1", "192.168.0.1"},
        {"11.0.0.1", "10.0.0.1", "10.0.0.1"},
        {"127.0.0.2", "127.0.0.1", "127.0.0.2"},           // loopback counts as private
        {"0.0.0.0", "127.0.0.1", "127.0.0.1"},
        {"not.an.address", "10.0.0.1", "10.0.0.1"},
        {"", "10.0.0.1", "10.0.0.1"},
        {"255.255.255.255", "10.0.0.1", "10.0.0.1"},
    };
    for (const Case &c : cases) {
        in_addr control{}, expected{};
        ASSERT_EQ(1, inet_pton(AF_INET, c.control, &control));
        ASSERT_EQ(1, inet_pton(AF_INET, c.expected, &expected));
        EXPECT_EQ(expected.s_addr, ftp_pipe_choose_data_address(c.pasv, control.s_addr)) << c.pasv << " / " << c.control;
    }
    in_addr control{};
    inet_pton(AF_INET, "10.0.0.1", &control);
    EXPECT_EQ(control.s_addr, ftp_pipe_choose_data_address(nullptr, control.s_addr));
}

TEST(FtpPipeTiming, BufferWaitDependsOnSpeed)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{200000, 50},  {100001, 50}, {100000, 100}, {50001, 100},
                                                   {50000, 200},  {30000, 200}, {20000, 300},  {0, 300}};
    for (const auto &[speed, ms] : cases)
        EXPECT_EQ(ms, ftp_pipe_buffer_wait_ms(speed)) << speed;
}

// ---- Running on the frame ----

std::atomic<uint32_t> g_virtual_ms{0};
int32_t virtual_ms(uint32_t *ms)
{
    *ms = g_virtual_ms.load();
    return 0;
}

// Runs body on the frame thread; a post that fails or a body that does not
// run in time fails the test.
void on_frame(std::function<void()> body) { ASSERT_TRUE(frame_test::on_frame(std::move(body))); }

// The owner of the pipe, standing in for the data manager: buffers come from
// the engine's pool, data lands in a byte image of the file.
struct Owner {
    uint64_t size = 0;               // the data manager's file size
    int32_t set_size_answer = 0;
    std::vector<uint64_t> sizes_set;
    int refuse_buffers = 0;          // buffer requests still refused
    int buffer_requests = 0;
    std::vector<char> image;
    std::vector<RANGE> puts;
    int finished = 0;
    std::function<void(DATA_PIPE *)> on_finish;
};
Owner *g_owner = nullptr;

uint64_t owner_get_file_size(DATA_PIPE *)
{
    return g_owner->size;
}
int32_t owner_set_file_size(DATA_PIPE *, uint64_t size)
{
    g_owner->sizes_set.push_back(size);
    if (g_owner->set_size_answer == 0)
        g_owner->size = size;
    return g_owner->set_size_answer;
}
int32_t owner_get_buffer(DATA_PIPE *, char **buffer, uint32_t *length)
{
    ++g_owner->buffer_requests;
    if (g_owner->refuse_buffers > 0) {
        --g_owner->refuse_buffers;
        *buffer = nullptr;
        return DM_ERR_BUFFER_POOL_FULL;
    }
    return dm_get_buffer_from_data_buffer(length, buffer);
}
int32_t owner_free_buffer(DATA_PIPE *, char **buffer, uint32_t length)
{
    return dm_free_buffer_to_data_buffer(length, buffer);
}
int32_t owner_put_data(DATA_PIPE *, const RANGE *range, char **buffer, uint32_t data_length, uint32_t buffer_length,
                       RESOURCE *)
{
    const size_t at = static_cast<size_t>(range->index) * U;
    if (g_owner->image.size() < at + data_length)
        g_owner->image.resize(at + data_length);
    memcpy(g_owner->image.data() + at, *buffer, data_length);
    g_owner->puts.push_back(*range);
    return dm_free_buffer_to_data_buffer(buffer_length, buffer);
}
int32_t owner_finish(DATA_PIPE *pipe)
{
    ++g_owner->finished;
    if (g_owner->on_finish)
        g_owner->on_finish(pipe);
    return 0;
}

std::string file_content(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 8192) % 26);
    return s;
}

// A scripted FTP server on 127.0.0.1, one control connection at a time. It
// answers the usual commands itself; a test replaces any answer by verb.
class FakeFtp {
public:
    explicit FakeFtp(std::string content) : content_(std::move(content))
    {
        listener_ = listen_any(&port_);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeFtp()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }
    void set_reply(const std::string &verb, const std::string &reply)
    {
        std::lock_guard guard(lock_);
        replies_[verb] = reply;
    }
    // Replaces the next answer only.
    void set_reply_once(const std::string &verb, const std::string &reply)
    {
        std::lock_guard guard(lock_);
        once_[verb] = reply;
    }
    std::string pasv_host = "127,0,0,1";
    std::string pasv_bind = "127.0.0.1";  // where the data connection is awaited
    std::string before_pasv;              // a line sent ahead of each 227
    bool size_in_150 = false;
    bool complete_reply = true;  // "226 Transfer complete" after the data
    std::vector<std::string> commands()
    {
        std::lock_guard guard(lock_);
        return commands_;
    }
    int count(const std::string &verb)
    {
        int n = 0;
        for (const std::string &c : commands())
            n += c.rfind(verb, 0) == 0;
        return n;
    }

private:
    static int listen_any(uint16_t *port, const char *address = "127.0.0.1")
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        *port = ntohs(a.sin_port);
        return fd;
    }
    static int accept_within(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return -1;
        return accept(fd, nullptr, nullptr);
    }
    static void say(int fd, const std::string &text)
    {
        const std::string line = text + "\r\n";
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    }
    std::string reply_for(const std::string &verb)
    {
        std::lock_guard guard(lock_);
        auto once = once_.find(verb);
        if (once != once_.end()) {
            const std::string reply = once->second;
            once_.erase(once);
            return reply;
        }
        auto it = replies_.find(verb);
        return it == replies_.end() ? std::string() : it->second;
    }

    void run()
    {
        while (!stop_) {
            int ctrl = accept_within(listener_, 50);
            if (ctrl < 0)
                continue;
            serve(ctrl);
            ::close(ctrl);
        }
    }

    void serve(int ctrl)
    {
        say(ctrl, "220 fake ready");
        std::string pending;
        int pasv = -1;
        uint64_t rest = 0;
        auto idle_since = std::chrono::steady_clock::now();
        while (!stop_ && std::chrono::steady_clock::now() - idle_since < std::chrono::seconds(10)) {
            pollfd p{ctrl, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[512];
            const ssize_t n = recv(ctrl, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            idle_since = std::chrono::steady_clock::now();
            pending.append(buf, static_cast<size_t>(n));
            size_t eol;
            while ((eol = pending.find("\r\n")) != std::string::npos) {
                const std::string cmd = pending.substr(0, eol);
                pending.erase(0, eol + 2);
                {
                    std::lock_guard guard(lock_);
                    commands_.push_back(cmd);
                }
                const std::string verb = cmd.substr(0, cmd.find(' '));
                const std::string custom = reply_for(verb);
                if (custom == "DROP")
                    return;  // the server hangs up
                if (!custom.empty() && verb != "RETR") {
                    say(ctrl, custom);
                    if (verb == "QUIT")
                        return;
                    continue;
                }
                if (verb == "USER") {
                    say(ctrl, "331 Password please");
                } else if (verb == "PASS") {
                    say(ctrl, "230-Welcome\r\n230 Logged in");
                } else if (verb == "FEAT") {
                    say(ctrl, "211-Features:\r\n MDTM\r\n REST STREAM\r\n SIZE\r\n211 End");
                } else if (verb == "CWD") {
                    say(ctrl, "250 ok");
                } else if (verb == "TYPE") {
                    say(ctrl, "200 binary");
                } else if (verb == "MDTM") {
                    say(ctrl, "213 20200101000000");
                } else if (verb == "SIZE") {
                    say(ctrl, "213 " + std::to_string(content_.size()));
                } else if (verb == "PASV") {
                    if (pasv >= 0)
                        ::close(pasv);
                    uint16_t port = 0;
                    pasv = listen_any(&port, pasv_bind.c_str());
                    if (!before_pasv.empty())
                        say(ctrl, before_pasv);
                    say(ctrl, "227 Entering Passive Mode (" + pasv_host + "," + std::to_string(port / 256) + "," +
                                  std::to_string(port % 256) + ")");
                } else if (verb == "REST") {
                    rest = std::stoull(cmd.substr(5));
                    say(ctrl, "350 Restarting");
                } else if (verb == "RETR") {
                    if (!custom.empty()) {
                        say(ctrl, custom);
                        continue;
                    }
                    say(ctrl, size_in_150 ? "150 Opening (" + std::to_string(content_.size()) + " bytes)"
                                          : "150 Opening data connection");
                    int data = accept_within(pasv, 5000);
                    if (data >= 0) {
                        const std::string part = rest < content_.size() ? content_.substr(rest) : std::string();
                        send(data, part.data(), part.size(), MSG_NOSIGNAL);
                        ::close(data);
                    }
                    rest = 0;
                    if (complete_reply)
                        say(ctrl, "226 Transfer complete");
                } else if (verb == "ABOR") {
                    say(ctrl, "225 No transfer to abort");
                } else if (verb == "QUIT") {
                    say(ctrl, "221 Bye");
                    return;
                } else {
                    say(ctrl, "502 not implemented");
                }
            }
        }
        if (pasv >= 0)
            ::close(pasv);
    }

    std::string content_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::map<std::string, std::string> replies_;
    std::map<std::string, std::string> once_;
    std::vector<std::string> commands_;
};

class FtpPipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_owner = &owner_;
        g_virtual_ms.store(100000);
        set_asyn_frame_clock(virtual_ms);
        set_critical_error(0);
        settings_initialize();
        ASSERT_EQ(0, start_asyn_frame(nullptr, nullptr, nullptr, nullptr));
        int32_t rc = -1;
        on_frame([&] {
            rc = init_range_module();
            if (rc == 0)
                rc = dm_data_buffer_init();
            if (rc == 0)
                rc = init_socket_proxy_module();
            if (rc == 0)
                rc = init_ftp_pipe_module();
        });
        ASSERT_EQ(0, rc);
        table_ = PIPE_FUNCTION_TABLE{};
        table_.get_file_size = owner_get_file_size;
        table_.set_file_size = owner_set_file_size;
        table_.get_data_buffer = owner_get_buffer;
        table_.free_data_buffer = owner_free_buffer;
        table_.put_data = owner_put_data;
        table_.notify_dispatch_data_finish = owner_finish;
        // Not a connect manager's interface: the pipe has no task behind it.
        pi_init_pipe_interface(&interface_, PIPE_INTERFACE_MAGNET, -1, 0, &table_);
        dir_ = std::filesystem::temp_directory_path() / ("ftp_pipe_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_ / "sub");
    }

    void TearDown() override
    {
        if (pipe_ != nullptr)
            close_pipe();
        on_frame([] {
            uninit_ftp_pipe_module();
            uninit_socket_proxy_module();
            dm_data_buffer_unint();
            uninit_range_module();
        });
        stop_asyn_frame();
        settings_uninitialize();
        set_asyn_frame_clock(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        g_owner = nullptr;
    }

    void write_file(const std::string &name, const std::string &content)
    {
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }

    // Creates the resource and the pipe, gives it the range and opens it;
    // called on the frame.
    int32_t create_and_open(const std::string &url, RANGE range, uint32_t is_origin)
    {
        int32_t rc = ftp_resource_create(url.c_str(), static_cast<uint32_t>(url.size()), is_origin, &res_);
        if (rc == 0)
            rc = ftp_pipe_create(&owner_, res_, &pipe_);
        if (rc == 0) {
            dp_set_pipe_interface(pipe_, &interface_);
            rc = ftp_pipe_change_ranges(pipe_, &range);
        }
        if (rc == 0)
            rc = ftp_pipe_open(pipe_);
        return rc;
    }
    void start(const std::string &url, RANGE range, uint32_t is_origin = 1)
    {
        int32_t rc = -1;
        on_frame([&] { rc = create_and_open(url, range, is_origin); });
        ASSERT_EQ(0, rc) << url;
    }

    // Polls the pipe on the frame until pred holds or the pipe failed.
    bool wait_for(std::function<bool()> pred, int seconds = 10)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            bool ok = false;
            on_frame([&] { ok = pred(); });
            if (ok)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    bool wait_failed(int32_t *err)
    {
        const bool failed = wait_for([&] { return pipe_->state == PIPE_FAILURE; });
        on_frame([&] { *err = ftp()->last_error; });
        return failed;
    }
    bool wait_transfer_end()
    {
        return wait_for([&] {
            return pipe_->state == PIPE_FAILURE || (ftp()->control_state == FTP_STATE_TRANSFER_END &&
                                                    dp_get_uncomplete_ranges_list_size(pipe_) == 0);
        });
    }

    void close_pipe()
    {
        on_frame([&] { EXPECT_EQ(0, ftp_pipe_close(pipe_)); });
        EXPECT_TRUE(wait_for([] { return ftp_pipe_module_pipe_count() == 0; }));
        pipe_ = nullptr;
        on_frame([&] {
            ftp_resource_destroy(res_);
            res_ = nullptr;
        });
    }

    FtpPipe *ftp() { return reinterpret_cast<FtpPipe *>(pipe_); }
    std::string image(size_t from, size_t length)
    {
        std::string out;
        on_frame([&] {
            if (owner_.image.size() >= from + length)
                out.assign(owner_.image.data() + from, length);
        });
        return out;
    }

    Owner owner_;
    PIPE_FUNCTION_TABLE table_{};
    PIPE_INTERFACE interface_{};
    RESOURCE *res_ = nullptr;
    DATA_PIPE *pipe_ = nullptr;
    std::filesystem::path dir_;
};

std::string url_of(uint16_t port, const std::string &path, const std::string &auth = "")
{
    return "ftp://" + auth + "127.0.0.1:" + std::to_string(port) + path;
}

// ---- Against the scripted server ----

TEST_F(FtpPipeTest, ConsecutiveRangesShareOneTransferAndAGapStartsAnother)
{
    const std::string content = file_content(6 * U);
    FakeFtp server(content);
    // Units 0-1 first; when they are done the dispatcher gives unit 4.
    bool given = false;
    owner_.on_finish = [&](DATA_PIPE *pipe) {
        if (!given && dp_get_uncomplete_ranges_list_size(pipe) == 0 && !owner_.puts.empty()) {
            given = true;
            RANGE next{4, 1};
            ftp_pipe_change_ranges(pipe, &next);
        }
    };
    start(url_of(server.port(), "/f.bin"), RANGE{0, 2});
    ASSERT_TRUE(wait_for([&] { return owner_.puts.size() == 3; }));
    ASSERT_TRUE(wait_transfer_end());
    EXPECT_EQ(PIPE_DOWNLOADING, pipe_->state);
    EXPECT_EQ(content.substr(0, 2 * U), image(0, 2 * U));
    EXPECT_EQ(content.substr(4 * U, U), image(4 * U, U));

    // Units 0 and 1 over one RETR; unit 4 after ABOR with PASV, REST, RETR.
    // The last ABOR leaves once the unit is in: the server may read it a
    // moment after the data was put.
    EXPECT_TRUE(wait_for([&] { return server.count("ABOR") == 2; }));
    EXPECT_EQ(2, server.count("PASV"));
    EXPECT_EQ(2, server.count("RETR"));
    const auto cmds = server.commands();
    std::vector<std::string> tail;
    for (const std::string &c : cmds) {
        if (c == "ABOR" || c == "PASV" || c.rfind("REST", 0) == 0 || c.rfind("RETR", 0) == 0)
            tail.push_back(c);
    }
    const std::vector<std::string> expected = {"PASV", "RETR f.bin", "ABOR", "PASV", "REST 32768", "RETR f.bin",
                                               "ABOR"};
    EXPECT_EQ(expected, tail);
    EXPECT_EQ(0, server.count("USER alice"));
}

// When units 0 and 1 are done, the dispatcher gives unit 4.
void give_unit_4_after_first(Owner &owner, bool *given)
{
    owner.on_finish = [&owner, given](DATA_PIPE *pipe) {
        if (!*given && dp_get_uncomplete_ranges_list_size(pipe) == 0 && !owner.puts.empty()) {
            *given = true;
            RANGE next{4, 1};
            ftp_pipe_change_ranges(pipe, &next);
        }
    };
}

// ---- Against real servers: pyftpdlib and vsftpd ----

enum class RealServer { PYFTPDLIB, VSFTPD };

class FtpRealServerTest : public FtpPipeTest, public ::testing::WithParamInterface<RealServer> {
protected:
    // Starts the server of the parameter on dir_. vsftpd that cannot start
    // skips the test; pyftpdlib must start.
    void start_server()
    {
        if (GetParam() == RealServer::PYFTPDLIB) {
            py_ = std::make_unique<PyFtpServer>(dir_.string());
            port_ = py_->port();
            ASSERT_NE(0, port_) << "pyftpdlib did not start";
            has_users_ = true;
            return;
        }
        vs_ = std::make_unique<VsFtpd>(dir_.string());
        port_ = vs_->port();
        if (port_ == 0)
            FAIL() << "vsftpd could not be started: " << vs_->failure();
        has_users_ = false;  // anonymous only
    }
    void TearDown() override
    {
        FtpPipeTest::TearDown();
        if (HasFailure() && vs_)
            std::cout << "vsftpd log:\n" << vs_->log() << std::endl;
        py_.reset();
        vs_.reset();
    }
    // The user part of an address: the user when the server has one, else
    // anonymous.
    std::string login(const std::string &user) const { return has_users_ ? user : std::string(); }

    std::unique_ptr<PyFtpServer> py_;
    std::unique_ptr<VsFtpd> vs_;
    uint16_t port_ = 0;
    bool has_users_ = false;
};

#define START_REAL_SERVER()                      \
    do {                                         \
        start_server();                          \
        if (IsSkipped() || HasFatalFailure())    \
            return;                              \
    } while (0)

TEST_P(FtpRealServerTest, AnonymousWholeFileAndSizeFromServer)
{
    const std::string content = file_content(3 * U + 100);
    write_file("sub/data.bin", content);
    START_REAL_SERVER();

    start(url_of(port_, "/sub/data.bin"), RANGE{0, 4});
    ASSERT_TRUE(wait_transfer_end());
    ASSERT_EQ(PIPE_DOWNLOADING, pipe_->state);
    EXPECT_EQ(content, image(0, content.size()));
    on_frame([&] {
        EXPECT_EQ(std::vector<uint64_t>{content.size()}, owner_.sizes_set);
        auto *res = reinterpret_cast<FtpResource *>(res_);
        EXPECT_EQ(content.size(), res->file_size);
        EXPECT_EQ(1u, res->is_support_rest);  // FEAT listed REST
        EXPECT_EQ(4u, owner_.puts.size());   // one buffer per unit, over one transfer
        EXPECT_EQ(content.size(), ftp()->total_received);
    });
}

TEST_P(FtpRealServerTest, LoginFetchesRangesWithRest)
{
    const std::string content = file_content(5 * U + 10);
    write_file("data.bin", content);
    settings_set_int_item("ftp_data_pipe.receive_ranges_number", 2);
    START_REAL_SERVER();

    // Units 3 to 5 (the last one short): REST 3 * U, two buffers.
    start(url_of(port_, "/data.bin", login("alice:secret@")), RANGE{3, 3});
    ASSERT_TRUE(wait_transfer_end());
    ASSERT_EQ(PIPE_DOWNLOADING, pipe_->state);
    EXPECT_EQ(content.substr(3 * U), image(3 * U, content.size() - 3 * U));
    on_frame([&] {
        ASSERT_EQ(2u, owner_.puts.size());
        EXPECT_EQ(3u, owner_.puts[0].index);
        EXPECT_EQ(2u, owner_.puts[0].num);
        EXPECT_EQ(5u, owner_.puts[1].index);
        EXPECT_EQ(1u, owner_.puts[1].num);
    });

    // A second assignment on the same control connection: a new PASV from
    // the transfer's end, then the first unit.
    on_frame([&] {
        owner_.image.clear();
        RANGE again{0, 1};
        EXPECT_EQ(0, ftp_pipe_change_ranges(pipe_, &again));
    });
    ASSERT_TRUE(wait_transfer_end());
    ASSERT_EQ(PIPE_DOWNLOADING, pipe_->state);
    EXPECT_EQ(content.substr(0, U), image(0, U));
}

TEST_P(FtpRealServerTest, RefusalsFromTheServer)
{
    write_file("data.bin", file_content(U));
    START_REAL_SERVER();
    struct Case {
        std::string url;
        int32_t err;
    };
    // vsftpd here takes anonymous logins only: it refuses alice at USER.
    const Case cases[] = {
        {url_of(port_, "/data.bin", "alice:wrong@"), FTP_PIPE_ERR_LOGIN_REFUSED},
        {url_of(port_, "/missing.bin"), FTP_PIPE_ERR_RETR_REFUSED},
        {url_of(port_, "/nodir/data.bin"), FTP_PIPE_ERR_CWD_REFUSED},
    };
    for (const Case &c : cases) {
        start(c.url, RANGE{0, 1});
        int32_t err = 0;
        EXPECT_TRUE(wait_failed(&err)) << c.url;
        EXPECT_EQ(c.err, err) << c.url;
        on_frame([&] {
            EXPECT_EQ(c.err, res_->err_code);
            EXPECT_EQ(FTP_STATE_FAILED, ftp()->control_state);
        });
        close_pipe();
    }
}

TEST_P(FtpRealServerTest, GapEndsTheTransferAndStartsAnother)
{
    const std::string content = file_content(40 * U);
    write_file("data.bin", content);
    START_REAL_SERVER();
    bool given = false;
    give_unit_4_after_first(owner_, &given);
    start(url_of(port_, "/data.bin"), RANGE{0, 2});
    ASSERT_TRUE(wait_for([&] { return owner_.puts.size() == 3; }));
    ASSERT_TRUE(wait_transfer_end());
    ASSERT_EQ(PIPE_DOWNLOADING, pipe_->state);
    EXPECT_EQ(content.substr(0, 2 * U), image(0, 2 * U));
    EXPECT_EQ(content.substr(4 * U, U), image(4 * U, U));
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServerTest, ::testing::Values(RealServer::PYFTPDLIB, RealServer::VSFTPD),
                         [](const ::testing::TestParamInfo<RealServer> &info) {
                             return std::string(info.param == RealServer::PYFTPDLIB ? "pyftpdlib" : "vsftpd");
                         });

TEST_F(FtpPipeTest, ServerWithoutAborQuitsAndLogsInAgain)
{
    const std::string content = file_content(6 * U);
    FakeFtp server(content);
    // As if the transfer were still running when ABOR arrives.
    server.complete_reply = false;
    server.set_reply("ABOR", "502 ABOR not implemented");
    bool given = false;
    give_unit_4_after_first(owner_, &given);
    start(url_of(server.port(), "/f.bin"), RANGE{0, 2});
    ASSERT_TRUE(wait_for([&] { return owner_.puts.size() == 3; }));
    EXPECT_EQ(content.substr(4 * U, U), image(4 * U, U));
    // ABOR refused, QUIT, a new login, and the gap's unit from REST.
    const auto cmds = server.commands();
    const auto quit = std::find(cmds.begin(), cmds.end(), "QUIT");
    ASSERT_NE(cmds.end(), quit);
    EXPECT_EQ("ABOR", *(quit - 1));
    EXPECT_EQ("USER anonymous", *(quit + 1));
    EXPECT_NE(cmds.end(), std::find(quit, cmds.end(), "REST 32768"));
}

TEST_F(FtpPipeTest, LateAnswerToAborIsPassedOver)
{
    // As vsftpd does: the aborted transfer's 426 first, then, once the next
    // command was sent, ABOR's own "225".
    const std::string content = file_content(6 * U);
    FakeFtp server(content);
    server.complete_reply = false;  // the transfer's reply is the 426
    server.set_reply("ABOR", "426 Failure writing network stream.");
    server.before_pasv = "225 No transfer to ABOR.";
    bool given = false;
    give_unit_4_after_first(owner_, &given);
    start(url_of(server.port(), "/f.bin"), RANGE{0, 2});
    const bool all = wait_for([&] { return owner_.puts.size() == 3; });
    std::string trace;
    for (const std::string &c : server.commands())
        trace += c + "; ";
    on_frame([&] { trace += " error " + std::to_string(ftp()->last_error); });
    ASSERT_TRUE(all) << trace;
    ASSERT_TRUE(wait_transfer_end());
    ASSERT_EQ(PIPE_DOWNLOADING, pipe_->state);
    EXPECT_EQ(content.substr(4 * U, U), image(4 * U, U));
    EXPECT_EQ(2, server.count("PASV"));
}

TEST_F(FtpPipeTest, DirectoryNamedByTheRefusalIsTriedOnce)
{
    const std::string content = file_content(U);
    FakeFtp server(content);
    server.set_reply_once("CWD", "550 /real/dir: No such directory");
    start(url_of(server.port(), "/old/f.bin"), RANGE{0, 1});
    ASSERT_TRUE(wait_transfer_end());
    EXPECT_EQ(content, image(0, U));
    const auto cmds = server.commands();
    std::vector<std::string> cwd;
    for (const std::string &c : cmds)
        if (c.rfind("CWD", 0) == 0)
            cwd.push_back(c);
    EXPECT_EQ((std::vector<std::string>{"CWD old", "CWD /real/dir"}), cwd);

    // A second refusal of the same kind is final.
    close_pipe();
    server.set_reply("CWD", "550 /other: No such directory");
    start(url_of(server.port(), "/old/f.bin"), RANGE{0, 1});
    int32_t err = 0;
    ASSERT_TRUE(wait_failed(&err));
    EXPECT_EQ(FTP_PIPE_ERR_CWD_REFUSED, err);
}

TEST_F(FtpPipeTest, RefusedFileNameIsTriedInItsNextEncoding)
{
    const std::string content = file_content(U);
    FakeFtp server(content);
    server.set_reply_once("RETR", "550 No such file");
    start(url_of(server.port(), "/f%20x.bin"), RANGE{0, 1});
    ASSERT_TRUE(wait_transfer_end());
    ASSERT_EQ(PIPE_DOWNLOADING, pipe_->state);
    EXPECT_EQ(content, image(0, U));
    std::vector<std::string> retr;
    for (const std::string &c : server.commands())
        if (c.rfind("RETR", 0) == 0)
            retr.push_back(c);
    EXPECT_EQ((std::vector<std::string>{"RETR f%20x.bin", "RETR f x.bin"}), retr);
    EXPECT_EQ(2, server.count("PASV"));
    on_frame([&] {
        EXPECT_EQ(MW_URL_STEP_DECODED, reinterpret_cast<FtpResource *>(res_)->url.file_name_convert_step);
    });
}

TEST_F(FtpPipeTest, PassiveAddressIsFollowedOnlyToTheServerOrWithinPrivateNetworks)
{
    // The control connection reaches 127.0.0.1; the data listener waits only
    // on the address the data connection must go to.
    struct Case {
        const char *pasv_host;
        const char *listen_on;
    };
    const Case cases[] = {
        {"127,0,0,1", "127.0.0.1"},    // the server's own address
        {"127,0,0,2", "127.0.0.2"},    // private while the server is private: followed
        {"203,0,113,7", "127.0.0.1"},  // a public third host: the server's address instead
    };
    const std::string content = file_content(U);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pasv_host);
        FakeFtp server(content);
        server.pasv_host = c.pasv_host;
        server.pasv_bind = c.listen_on;
        on_frame([&] { owner_ = Owner{}; });
        start(url_of(server.port(), "/f.bin"), RANGE{0, 1});
        ASSERT_TRUE(wait_transfer_end());
        ASSERT_EQ(PIPE_DOWNLOADING, pipe_->state);
        EXPECT_EQ(content, image(0, U));
        close_pipe();
    }
}

TEST_F(FtpPipeTest, MalformedAndRefusingServers)
{
    struct Case {
        const char *name;
        std::string verb;
        std::string reply;
        RANGE range;
        int32_t err;
    };
    const Case cases[] = {
        {"bad PASV", "PASV", "227 Entering Passive Mode 127,0,0,1,4,1", {0, 1}, FTP_PIPE_ERR_BAD_PASV},
        {"PASV port not digits", "PASV", "227 (127,0,0,1,a,1)", {0, 1}, FTP_PIPE_ERR_BAD_PASV},
        {"SIZE not a number", "SIZE", "213 12k", {0, 1}, FTP_PIPE_ERR_SIZE_NOT_NUMBER},
        {"no REST from unit 3", "REST", "502 REST not implemented", {3, 1}, FTP_PIPE_ERR_NO_REST},
        {"password refused", "PASS", "530 Login incorrect", {0, 1}, FTP_PIPE_ERR_LOGIN_REFUSED},
        {"unknown reply", "TYPE", "404 what", {0, 1}, FTP_PIPE_ERR_UNEXPECTED_REPLY},
        {"502 to CWD", "CWD", "502 no", {0, 1}, FTP_PIPE_ERR_UNEXPECTED_COMMAND},
        {"busy server", "USER", "421 Too many users", {0, 1}, FTP_PIPE_ERR_UNEXPECTED_REPLY},
        {"server hangs up at login", "PASS", "DROP", {0, 1}, FTP_PIPE_ERR_SERVER_CLOSED},
    };
    for (const Case &c : cases) {
        FakeFtp server(file_content(5 * U));
        server.set_reply(c.verb, c.reply);
        start(url_of(server.port(), "/f.bin"), c.range);
        int32_t err = 0;
        EXPECT_TRUE(wait_failed(&err)) << c.name;
        EXPECT_EQ(c.err, err) << c.name;
        close_pipe();
    }
}

TEST_F(FtpPipeTest, NoRestFetchesFromByteZero)
{
    const std::string content = file_content(2 * U);
    FakeFtp server(content);
    server.set_reply("REST", "502 REST not implemented");
    start(url_of(server.port(), "/f.bin"), RANGE{0, 2});
    ASSERT_TRUE(wait_transfer_end());
    EXPECT_EQ(content, image(0, content.size()));
    EXPECT_EQ(0, server.count("REST"));
}

TEST_F(FtpPipeTest, SizeFromTheTransferReply)
{
    const std::string content = file_content(U + 500);
    FakeFtp server(content);
    server.set_reply("SIZE", "550 SIZE not allowed");
    server.size_in_150 = true;
    start(url_of(server.port(), "/f.bin"), RANGE{0, 2});
    ASSERT_TRUE(wait_transfer_end());
    ASSERT_EQ(PIPE_DOWNLOADING, pipe_->state);
    EXPECT_EQ(content, image(0, content.size()));
    on_frame([&] {
        EXPECT_EQ(std::vector<uint64_t>{content.size()}, owner_.sizes_set);
        EXPECT_EQ(content.size(), reinterpret_cast<FtpResource *>(res_)->file_size);
    });
}

TEST_F(FtpPipeTest, WrongSizeAbandonsAMirror)
{
    FakeFtp server(file_content(U));
    owner_.size = 5 * U;  // the task knows another size
    start(url_of(server.port(), "/f.bin"), RANGE{0, 1}, 0);
    int32_t err = 0;
    ASSERT_TRUE(wait_failed(&err));
    EXPECT_EQ(FTP_PIPE_ERR_BAD_FILE_SIZE, err);
    on_frame([&] { EXPECT_EQ(RES_ABANDONED, res_->state); });
}

TEST_F(FtpPipeTest, RetriesForABufferAfterADelay)
{
    const std::string content = file_content(U);
    FakeFtp server(content);
    owner_.refuse_buffers = 2;
    start(url_of(server.port(), "/f.bin"), RANGE{0, 1});
    ASSERT_TRUE(wait_for([&] { return owner_.buffer_requests == 1 && ftp()->is_waiting_buffer; }));
    EXPECT_TRUE(pipe_is_err_get_buffer(pipe_));
    // Nothing moves until the wait (300 ms with no speed yet) has passed.
    g_virtual_ms.fetch_add(250);
    on_frame([] {});
    on_frame([&] { EXPECT_EQ(1, owner_.buffer_requests); });
    g_virtual_ms.fetch_add(100);
    ASSERT_TRUE(wait_for([&] { return owner_.buffer_requests == 2; }));
    g_virtual_ms.fetch_add(300);
    ASSERT_TRUE(wait_transfer_end());
    EXPECT_EQ(content, image(0, U));
    EXPECT_FALSE(pipe_is_err_get_buffer(pipe_));
}

TEST_F(FtpPipeTest, FileSizeRetriedEverySecondUntilTaken)
{
    const std::string content = file_content(U);
    FakeFtp server(content);
    owner_.set_size_answer = DM_ERR_FILE_SIZE_TOO_SMALL;
    start(url_of(server.port(), "/f.bin"), RANGE{0, 1});
    ASSERT_TRUE(wait_for([&] { return owner_.sizes_set.size() == 1 && ftp()->is_waiting_set_file_size; }));
    g_virtual_ms.fetch_add(900);
    on_frame([] {});
    on_frame([&] {
        EXPECT_EQ(1u, owner_.sizes_set.size());
        owner_.set_size_answer = 0;
    });
    g_virtual_ms.fetch_add(100);
    ASSERT_TRUE(wait_transfer_end());
    EXPECT_EQ(2u, owner_.sizes_set.size());
    EXPECT_EQ(content, image(0, U));
    EXPECT_EQ(1, server.count("PASV"));
}

TEST_F(FtpPipeTest, CloseWhileConnectingAndStateChecks)
{
    FakeFtp server(file_content(U));
    // Opened and closed in one frame call, so the connect is still pending:
    // a later call could find the transfer already over, and a close with
    // nothing pending frees the pipe at once.
    on_frame([&] {
        ASSERT_EQ(0, create_and_open(url_of(server.port(), "/f.bin"), RANGE{0, 1}, 1));
        EXPECT_EQ(FTP_STATE_CONNECTING, ftp()->control_state);
        EXPECT_EQ(FTP_PIPE_ERR_OPEN_CLOSE_REFUSED, ftp_pipe_open(pipe_));
        RANGE empty{0, 0};
        EXPECT_EQ(FTP_PIPE_ERR_NO_RANGE, ftp_pipe_change_ranges(pipe_, &empty));
        DATA_PIPE other{};
        other.type = HTTP_PIPE;
        EXPECT_EQ(FTP_PIPE_ERR_NOT_FTP_PIPE, ftp_pipe_change_ranges(&other, &empty));
        EXPECT_EQ(0, ftp_pipe_close(pipe_));
        EXPECT_EQ(FTP_PIPE_ERR_OPEN_CLOSE_REFUSED, ftp_pipe_close(pipe_));
        RANGE r{0, 1};
        EXPECT_EQ(FTP_PIPE_ERR_CLOSING, ftp_pipe_change_ranges(pipe_, &r));
    });
    EXPECT_TRUE(wait_for([] { return ftp_pipe_module_pipe_count() == 0; }));
    pipe_ = nullptr;
    on_frame([&] { ftp_resource_destroy(res_); });
}

}  // namespace

}  // namespace ftp_data_pipe_tests

#undef START_REAL_SERVER
