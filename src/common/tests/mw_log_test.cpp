/*
 * Tests the logger through its public calls, in the two modes that mw_log_init chooses between: a
 * log.conf file, or a slog.config beside the path given when log.conf does not exist. Each test
 * writes a configuration into a temporary directory of its own, starts logging, emits lines and
 * then inspects the log files, the captured standard streams or what a local TCP collector
 * received. Logger state is global to the process, so the fixture ends logging and resets the
 * overrides after each test. Slog lines are normally buffered, so those tests flush, end logging
 * or poll before they read the file.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/common/errcode.h"
#include "common/common/mw_log.h"
#include "common/tests/test_helpers.h"

namespace {

using common_test::read_file;
using common_test::write_file;
using common_test::exists;
using common_test::count_of;

// A file that does not exist counts as size 0, so a check for 0 holds both before the log is
// created and while it is empty.
uint64_t size_of(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Polls `done` every few milliseconds for at most five seconds.
bool within_five_seconds(const std::function<bool()> &done)
{
    // 500 rounds of 10 ms give the five seconds; time spent inside done comes on top. The call
    // after the loop covers a condition that came true during the last sleep.
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Any attempt to start a task through this starter reports failure with a non-zero code, without
// running the entry.
int32_t failing_starter(TASK_ENTRY, uint32_t, void *, TASK_ID *) { return 11; }

// A collector on 127.0.0.1 with an ephemeral port.
class Collector {
public:
    // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname then
    // reads back. Because the socket listens from here on, the kernel completes the logger's
    // connection before accept is called, so a test may log first and receive later.
    Collector()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        ::listen(fd_, 4);
        socklen_t len = sizeof(a);
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Collector()
    {
        if (conn_ >= 0)
            ::close(conn_);
        ::close(fd_);
    }
    uint16_t port() const { return port_; }

    // Accepts the forwarding connection and reads until `what` arrived or
    // five seconds passed.
    std::string receive_until(const std::string &what)
    {
        // The search runs over all text gathered so far, so a marker split between two reads is
        // still found. Each call starts empty: bytes returned by an earlier call do not appear
        // again.
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.find(what) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (conn_ < 0) {
                pollfd p{fd_, POLLIN, 0};
                // The short poll brings control back to the deadline check at least about every
                // 100 ms, even when nobody connects or sends.
                if (::poll(&p, 1, 100) == 1)
                    conn_ = ::accept(fd_, nullptr, nullptr);
                continue;
            }
            pollfd p{conn_, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            char buf[4096];
            ssize_t n = ::recv(conn_, buf, sizeof(buf), 0);
            // A closed connection ends the wait early, and the caller gets what had arrived until
            // then.
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int fd_ = -1;
    int conn_ = -1;
    uint16_t port_ = 0;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/mw_log_test.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(tmpl));
        root_ = tmpl;
    }
    void TearDown() override
    {
        // Logging ends before its directory is deleted. Tests may have called this already, so it
        // has to tolerate a second call.
        mw_log_uninit();
        // The starter and the interval outlive mw_log_uninit, so an override left in place would
        // reach the next test.
        mw_log_set_task_starter(nullptr);
        mw_log_set_flush_interval_ms(0);
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    std::string path(const std::string &rel) const { return root_ + "/" + rel; }

    // Writes log.conf with `content` and starts logging from it.
    void start_conf(const std::string &content)
    {
        // A failed ASSERT in this helper leaves only the helper; the test body carries on.
        write_file(path("log.conf"), content);
        ASSERT_EQ(SUCCESS, mw_log_init(path("log.conf").c_str()));
        ASSERT_EQ(MW_LOG_MODE_CONF, mw_log_mode());
    }
    // Writes slog.config with `content` and starts logging through it (no
    // log.conf beside it).
    void start_slog(const std::string &content)
    {
        // The path passed to init is that of log.conf, which must not exist here, or conf mode
        // would be chosen instead.
        write_file(path("slog.config"), content);
        ASSERT_EQ(SUCCESS, mw_log_init(path("log.conf").c_str()));
        ASSERT_EQ(MW_LOG_MODE_SLOG, mw_log_mode());
    }
    std::vector<int32_t> levels() const
    {
        std::vector<int32_t> out(MW_LOG_MODULE_COUNT);
        for (int32_t m = 0; m < MW_LOG_MODULE_COUNT; ++m)
            mw_log_get_module_level(m, &out[m]);
        return out;
    }

    std::string root_;
};

// ---- Log configuration file ------------------------------------------------------

TEST_F(LogTest, ConfModuleLists)
{
    // The default key takes a level, while the debug, error and off keys take lists of modules
    // that get level 2, 1 and 0. So "logger.debug.level=0" raises module 0 and does not set a
    // level of 0. The field others is the level expected of modules not named in expected. In the
    // last case 256 filler bytes push the default key out of the part that is read, so the
    // built-in level 2 applies.
    const struct {
        const char *name;
        std::string conf;
        int32_t others;
        std::vector<std::pair<int32_t, int32_t>> expected;  // module, level
    } cases[] = {
        {"debug list with blanks, 120 ignored",
         "logger.default.level=0\nlogger.debug.level=3, 7 ,120\n", 0, {{3, 2}, {7, 2}, {97, 0}}},
        {"error and off lists over the default", "logger.default.level=2\nlogger.error.level=1;5\nlogger.off.level=9 97 98\n",
         2, {{1, 1}, {5, 1}, {9, 0}, {97, 0}}},
        {"off wins over debug", "logger.default.level=1\nlogger.debug.level=4\nlogger.off.level=4\n", 1, {{4, 0}}},
        {"no default key", "logger.debug.level=0\n", 2, {{0, 2}}},
        {"long digit runs are one number", "logger.default.level=0\nlogger.debug.level=00000000000006,12345678901234567890\n",
         0, {{6, 2}}},
        {"keys searched anywhere", "# settings\n  xlogger.off.level = 2\n", 2, {{2, 0}}},
        {"empty file", "", 2, {}},
        {"only the first 256 bytes", std::string(256, '#') + "\nlogger.default.level=0\n", 2, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start_conf(c.conf);
        std::vector<int32_t> want(MW_LOG_MODULE_COUNT, c.others);
        for (const auto &[module, level] : c.expected)
            want[module] = level;
        EXPECT_EQ(want, levels());
        // Each case needs a fresh start, since TearDown ends logging only once, after the last
        // one.
        mw_log_uninit();
    }
}

TEST_F(LogTest, ConfFiltersByModuleLevel)
{
    write_file(path("app.log"), "earlier\n");
    // Module 5 gets level 2 and logs even trace lines, module 7 has the default 1 and logs errors
    // only, and module 6 at level 0 logs nothing. Filtered calls still return SUCCESS.
    start_conf("logger.default.level=1\nlogger.debug.level=5\nlogger.off.level=6\nlogger.logfile=app.log\n");
    EXPECT_EQ(SUCCESS, mw_log(5, MW_LOG_LEVEL_TRACE, "five trace %d", 1));
    EXPECT_EQ(SUCCESS, mw_log(7, MW_LOG_LEVEL_DEBUG, "seven debug"));
    EXPECT_EQ(SUCCESS, mw_log(7, MW_LOG_LEVEL_WARN, "seven warn"));
    EXPECT_EQ(SUCCESS, mw_log(7, MW_LOG_LEVEL_ERROR, "seven error"));
    MW_LOG_ERROR(6, "six error");
    MW_LOG_INFO(5, "five info %s", "via macro");

    // No flush comes before this read: in conf mode a line must be in the file by the time mw_log
    // returns.
    const std::string text = read_file(path("app.log"));
    // Searching backwards from position 0 can match only at the very start of the text.
    EXPECT_EQ(0u, text.rfind("earlier\n", 0)) << "the log file is appended to";
    EXPECT_NE(std::string::npos, text.find("[TRACE]"));
    EXPECT_NE(std::string::npos, text.find("[5]five trace 1\n"));
    EXPECT_NE(std::string::npos, text.find("[ERROR]"));
    EXPECT_NE(std::string::npos, text.find("[7]seven error\n"));
    EXPECT_NE(std::string::npos, text.find("five info via macro\n"));
    EXPECT_EQ(std::string::npos, text.find("seven debug"));
    EXPECT_EQ(std::string::npos, text.find("seven warn"));
    EXPECT_EQ(std::string::npos, text.find("six error"));
    // The earlier line plus the three that pass the filter.
    EXPECT_EQ(4u, count_of(text, "\n"));
}

TEST_F(LogTest, RejectsBadModuleAndSeverity)
{
    start_conf("logger.default.level=2\n");
    // Just outside each range: -1 and one past the last module, then -1 and NOLOG, which is valid
    // as a module's level but not as the severity of a line.
    const struct {
        int32_t module;
        int32_t level;
    } bad[] = {{-1, MW_LOG_LEVEL_ERROR}, {MW_LOG_MODULE_COUNT, MW_LOG_LEVEL_ERROR},
               {0, -1}, {0, MW_LOG_LEVEL_NOLOG}};
    for (const auto &b : bad) {
        EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_log(b.module, b.level, "x"));
        EXPECT_EQ(0, mw_log_enabled(b.module, b.level));
    }
    int32_t level = 0;
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_log_get_module_level(MW_LOG_MODULE_COUNT, &level));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_log_get_module_level(0, nullptr));
}

TEST_F(LogTest, NothingIsLoggedOutsideInitAndUninit)
{
    // Without a default key the level is 2, so the error logged between init and uninit is
    // written.
    write_file(path("log.conf"), "logger.logfile=app.log\n");
    EXPECT_EQ(0, mw_log_enabled(0, MW_LOG_LEVEL_ERROR));
    ASSERT_EQ(SUCCESS, mw_log_init(path("log.conf").c_str()));
    EXPECT_EQ(SUCCESS, mw_log(0, MW_LOG_LEVEL_ERROR, "inside"));
    ASSERT_EQ(SUCCESS, mw_log_uninit());
    // Logging after the end is not an error: the call reports SUCCESS and drops the line.
    EXPECT_EQ(SUCCESS, mw_log(0, MW_LOG_LEVEL_ERROR, "after"));
    const std::string text = read_file(path("app.log"));
    EXPECT_NE(std::string::npos, text.find("inside"));
    EXPECT_EQ(std::string::npos, text.find("after"));
}

// Destinations that cannot be used fall back to the standard output, and a
// malformed collector address is never replaced by some other address.
TEST_F(LogTest, ConfFallsBackToStandardOutput)
{
    // In order: no port, an empty port, port 0, a port above 65535, letters after the digits, an
    // octet above 255, a host part longer than any dotted IPv4 address, and a file in a directory
    // that does not exist.
    const char *values[] = {"1.2.3.4",        "127.0.0.1:",      "127.0.0.1:0",
                            "127.0.0.1:70000", "127.0.0.1:12ab", "999.1.1.1:80",
                            "1234567890123456789012:80", "missing/dir/app.log"};
    for (const char *v : values) {
        SCOPED_TRACE(v);
        ::testing::internal::CaptureStdout();
        write_file(path("log.conf"), std::string("logger.logfile=") + v + "\n");
        const int32_t rc = mw_log_init(path("log.conf").c_str());
        mw_log(1, MW_LOG_LEVEL_ERROR, "local line");
        // Capturing stops before the checks, so that their failure messages reach the real output.
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(SUCCESS, rc);
        EXPECT_NE(std::string::npos, out.find("local line\n"));
        mw_log_uninit();
    }
}

TEST_F(LogTest, ConfForwardsToCollector)
{
    Collector collector;
    start_conf("logger.logfile=127.0.0.1:" + std::to_string(collector.port()) + "\n");
    mw_log(3, MW_LOG_LEVEL_WARN, "to the collector %d", 1);
    mw_log(3, MW_LOG_LEVEL_WARN, "to the collector %d", 2);
    // The marker is the second line, so the first should have come before it in the same stream.
    const std::string got = collector.receive_until("to the collector 2\n");
    EXPECT_NE(std::string::npos, got.find("[WARN]"));
    EXPECT_NE(std::string::npos, got.find("to the collector 1\n"));
    EXPECT_NE(std::string::npos, got.find("to the collector 2\n"));
}

// Lines still in the forwarding thread when logging ends are delivered.
TEST_F(LogTest, ConfForwardingDeliversAtUninit)
{
    Collector collector;
    start_conf("logger.logfile=127.0.0.1:" + std::to_string(collector.port()) + "\n");
    for (int i = 0; i < 100; ++i)
        mw_log(3, MW_LOG_LEVEL_ERROR, "line %d", i);
    // The collector has not accepted yet. The data waits in the kernel, and a count of exactly 100
    // line ends shows that uninit neither lost nor repeated a line.
    ASSERT_EQ(SUCCESS, mw_log_uninit());
    const std::string got = collector.receive_until("line 99\n");
    EXPECT_EQ(100u, count_of(got, "\n"));
}

TEST_F(LogTest, ConfFileSizeBoundsTheLog)
{
    // The size is in megabytes. 1100 lines of at least 1001 bytes make 1,101,100 bytes or more,
    // enough to pass 1,048,576 once but not twice, hence one rotated file and no second. The
    // rotated file must have reached the limit, so the switch comes after it is met and not
    // before.
    start_conf("logger.filesize=1\nlogger.logfile=app.log\n");
    const std::string chunk(1000, 'a');
    for (int i = 0; i < 1100; ++i)
        mw_log(0, MW_LOG_LEVEL_ERROR, "%s", chunk.c_str());
    EXPECT_TRUE(exists(path("app.log.1")));
    EXPECT_GE(size_of(path("app.log.1")), 1024u * 1024u);
    EXPECT_LT(size_of(path("app.log")), 1024u * 1024u);
    EXPECT_FALSE(exists(path("app.log.2")));
}

// ---- Slog --------------------------------------------------------------------------

TEST_F(LogTest, SlogLevelsAndModuleLists)
{
    // Here a commented line must not count, whether it begins with # or with // after blanks. The
    // rest tries a leading tab, blanks around the equals sign, a CRLF ending, a list separated by
    // a blank, a module number that is ignored (200) and an empty list.
    start_slog("# slog_level=TRACE\n"
               "  // slog_debug=1\n"
               "slog_level=ERROR\n"
               "slog_debug=3,4\n"
               "\tslog_trace = 8\r\n"
               "slog_nolog=5 200\n"
               "slog_warn=\n");
    std::vector<int32_t> want(MW_LOG_MODULE_COUNT, MW_LOG_LEVEL_ERROR);
    want[3] = want[4] = MW_LOG_LEVEL_DEBUG;
    want[8] = MW_LOG_LEVEL_TRACE;
    want[5] = MW_LOG_LEVEL_NOLOG;
    EXPECT_EQ(want, levels());

    EXPECT_EQ(1, mw_log_enabled(3, MW_LOG_LEVEL_DEBUG));
    EXPECT_EQ(0, mw_log_enabled(3, MW_LOG_LEVEL_TRACE));
    EXPECT_EQ(1, mw_log_enabled(0, MW_LOG_LEVEL_ERROR));
    EXPECT_EQ(0, mw_log_enabled(0, MW_LOG_LEVEL_WARN));
    EXPECT_EQ(0, mw_log_enabled(5, MW_LOG_LEVEL_ERROR));
    EXPECT_EQ(1, mw_log_enabled(8, MW_LOG_LEVEL_TRACE));
}

TEST_F(LogTest, SlogWithoutConfigurationLogsNothing)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Neither configuration file exists, yet init succeeds: it settles on slog mode with every
    // module at NOLOG and reports the path it tried on standard error.
    ASSERT_EQ(SUCCESS, mw_log_init(path("log.conf").c_str()));
    mw_log(0, MW_LOG_LEVEL_ERROR, "silent");
    mw_log_flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(MW_LOG_MODE_SLOG, mw_log_mode());
    EXPECT_EQ(std::vector<int32_t>(MW_LOG_MODULE_COUNT, MW_LOG_LEVEL_NOLOG), levels());
    EXPECT_EQ(std::string::npos, out.find("silent"));
    EXPECT_NE(std::string::npos, err.find("can't open slog config file:" + path("slog.config") + " !!!"));
}

TEST_F(LogTest, SlogWritesConfigurationLineAndBuffersLines)
{
    // The level name DEBUG appears as log_level=1 in the configuration line. That line is buffered
    // like any other, which is why the file still has size 0 before the flush.
    start_slog("slog_level=DEBUG\nslog_log_name=slog.log\nslog_log_maxsize=3\nslog_log_maxcount=4\n"
               "slog_flush_size=64\nslog_flush_interval=600\nconfig_update_interval=900\n");
    mw_log(2, MW_LOG_LEVEL_INFO, "buffered %d", 1);
    mw_log(2, MW_LOG_LEVEL_TRACE, "filtered");
    // Nothing written before a flush (interval 600 s, 64 KB not reached).
    EXPECT_EQ(0u, size_of(path("slog.log")));
    ASSERT_EQ(SUCCESS, mw_log_flush());
    const std::string text = read_file(path("slog.log"));
    EXPECT_NE(std::string::npos,
              text.find("[SLOG INIT]current config of SLOG:log_level=1,log_file=" + path("slog.log") +
                        ",max_log_size=3(M),max_log_count=4,flush_size=64,flush_interval=600,"
                        "config_update_interval=900.\n"));
    EXPECT_LT(text.find("[SLOG INIT]"), text.find("buffered 1\n"));
    EXPECT_EQ(std::string::npos, text.find("filtered"));
}

TEST_F(LogTest, SlogRotatesAtMaximumSize)
{
    // The same arithmetic as for the conf file: 1100 lines pass one megabyte once. The long
    // interval leaves the writing to the buffer size and the explicit flush.
    start_slog("slog_level=TRACE\nslog_log_name=slog.log\nslog_log_maxsize=1\nslog_flush_interval=600\n");
    const std::string chunk(1000, 'r');
    for (int i = 0; i < 1100; ++i)
        mw_log(1, MW_LOG_LEVEL_INFO, "%s", chunk.c_str());
    ASSERT_EQ(SUCCESS, mw_log_flush());
    EXPECT_TRUE(exists(path("slog.log")));
    EXPECT_TRUE(exists(path("slog.log.1")));
    EXPECT_FALSE(exists(path("slog.log.2")));
    EXPECT_GE(size_of(path("slog.log.1")), 1024u * 1024u);
    EXPECT_LT(size_of(path("slog.log")), 1024u * 1024u);
}

TEST_F(LogTest, SlogKeepsAtMostMaximumCountOfRotatedFiles)
{
    start_slog("slog_level=TRACE\nslog_log_name=slog.log\nslog_log_maxsize=1\nslog_log_maxcount=2\n"
               "slog_flush_interval=600\n");
    const std::string chunk(1000, 'r');
    // Four rounds write at least 4,426,400 bytes (4400 lines of 1006 bytes or more), so more than
    // the two permitted rotated files get filled and the oldest must go.
    for (int mb = 0; mb < 4; ++mb) {
        for (int i = 0; i < 1100; ++i)
            mw_log(1, MW_LOG_LEVEL_INFO, "mb %d %s", mb, chunk.c_str());
        ASSERT_EQ(SUCCESS, mw_log_flush());
    }
    EXPECT_TRUE(exists(path("slog.log.1")));
    EXPECT_TRUE(exists(path("slog.log.2")));
    EXPECT_FALSE(exists(path("slog.log.3")));
    // The newest rotated file is .1, the older .2.
    EXPECT_NE(std::string::npos, read_file(path("slog.log.1")).find("mb 3 "));
    // The marker of the last round may be in .1 but not in .2, which proves that files move up by
    // one number at each rotation.
    EXPECT_EQ(std::string::npos, read_file(path("slog.log.2")).find("mb 3 "));
}

// Reaching the flush size wakes the flush thread; no explicit flush.
TEST_F(LogTest, SlogFlushThreadWakesOnFlushSize)
{
    // A flush size of 1 means 1024 bytes: two messages of over 600 bytes pass it together. With an
    // interval of 600 s, the timer cannot be what writes them within five seconds.
    start_slog("slog_level=TRACE\nslog_log_name=slog.log\nslog_flush_size=1\nslog_flush_interval=600\n");
    const std::string chunk(600, 'w');
    mw_log(1, MW_LOG_LEVEL_INFO, "first %s", chunk.c_str());
    mw_log(1, MW_LOG_LEVEL_INFO, "second %s", chunk.c_str());
    EXPECT_TRUE(within_five_seconds([&] { return read_file(path("slog.log")).find("second ") != std::string::npos; }));
}

TEST_F(LogTest, SlogFlushThreadFlushesOnInterval)
{
    // This override has to win over the 600 s in the configuration, or the wait below would run
    // out.
    mw_log_set_flush_interval_ms(20);
    start_slog("slog_level=TRACE\nslog_log_name=slog.log\nslog_flush_interval=600\n");
    mw_log(1, MW_LOG_LEVEL_INFO, "small");
    EXPECT_TRUE(within_five_seconds([&] { return read_file(path("slog.log")).find("small\n") != std::string::npos; }));
}

TEST_F(LogTest, SlogRereadsConfigurationPeriodically)
{
    mw_log_set_flush_interval_ms(20);
    ::testing::internal::CaptureStdout();
    // Update interval 0 together with the short flush interval lets the reread happen within the
    // five seconds allowed.
    start_slog("slog_level=ERROR\nslog_log_name=slog.log\nconfig_update_interval=0\n");
    // Changes two things at once: the level of module 9, which must take effect while logging
    // runs, and the log name, which must not.
    write_file(path("slog.config"), "slog_level=ERROR\nslog_debug=9\nslog_log_name=other.log\n");
    const bool reread = within_five_seconds([] { return mw_log_enabled(9, MW_LOG_LEVEL_DEBUG) == 1; });
    // Ending logging first means that whatever was left to write has gone out before the captured
    // output and other.log are examined.
    mw_log_uninit();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reread);
    EXPECT_NE(std::string::npos, out.find("init..."));
    // The log file is taken once.
    EXPECT_FALSE(exists(path("other.log")));
}

// A flush thread that cannot be started does not end the process: lines are
// written at once instead.
TEST_F(LogTest, SlogWritesSynchronouslyWithoutFlushThread)
{
    // Must be in place before logging starts, because init is where the thread is first attempted
    // and the message captured below is printed.
    mw_log_set_task_starter(failing_starter);
    ::testing::internal::CaptureStdout();
    start_slog("slog_level=TRACE\nslog_log_name=slog.log\nslog_flush_interval=600\n");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("ERROR!!! create flush thread failed."));
    mw_log(1, MW_LOG_LEVEL_INFO, "at once");
    // Read without a flush or a wait: with no thread to empty the buffer, the line must already be
    // in the file.
    EXPECT_NE(std::string::npos, read_file(path("slog.log")).find("at once\n"));

    // Once threads can be started again, the next line starts the flush thread.
    mw_log_set_task_starter(nullptr);
    // Without the shorter interval, the restarted thread would hold this line for up to 600 s and
    // the wait would fail.
    mw_log_set_flush_interval_ms(20);
    mw_log(1, MW_LOG_LEVEL_INFO, "buffered again");
    EXPECT_TRUE(within_five_seconds([&] { return read_file(path("slog.log")).find("buffered again\n") != std::string::npos; }));
}

TEST_F(LogTest, SlogForwardsToCollector)
{
    Collector collector;
    start_slog("slog_level=INFO\nslog_log_name=slog.log\nenable_sock=1\nip=127.0.0.1\nport=" +
               std::to_string(collector.port()) + "\nslog_flush_interval=600\n");
    mw_log(4, MW_LOG_LEVEL_WARN, "slog to collector");
    // With a 600 s interval, it is this flush that sends the line on to the collector.
    ASSERT_EQ(SUCCESS, mw_log_flush());
    const std::string got = collector.receive_until("slog to collector\n");
    EXPECT_NE(std::string::npos, got.find("slog to collector\n"));
    // The collector replaces the log file for these lines and does not receive a mere copy.
    EXPECT_EQ(std::string::npos, read_file(path("slog.log")).find("slog to collector"));
}

TEST_F(LogTest, SlogBadCollectorKeepsLocalLog)
{
    ::testing::internal::CaptureStderr();
    // An address that does not parse must not make init fail, which start_slog asserts. Standard
    // error is captured around the start and its text discarded.
    start_slog("slog_level=INFO\nslog_log_name=slog.log\nenable_sock=1\nip=not-an-ip\nport=80\n"
               "slog_flush_interval=600\n");
    ::testing::internal::GetCapturedStderr();
    mw_log(4, MW_LOG_LEVEL_WARN, "kept local");
    ASSERT_EQ(SUCCESS, mw_log_flush());
    EXPECT_NE(std::string::npos, read_file(path("slog.log")).find("kept local\n"));
}

TEST_F(LogTest, SlogLinesFromManyThreadsAreWholeAndComplete)
{
    // 2000 lines of at least 20 bytes come to 40,000 bytes, so the 4 KB flush size is passed
    // several times while the threads are still adding lines.
    start_slog("slog_level=TRACE\nslog_log_name=slog.log\nslog_flush_size=4\nslog_flush_interval=600\n");
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                mw_log(t, MW_LOG_LEVEL_INFO, "thread %d line %d end", t, i);
        });
    }
    // All threads must be done before logging ends, since lines logged after uninit are dropped
    // and the count would fall short.
    for (auto &th : threads)
        th.join();
    ASSERT_EQ(SUCCESS, mw_log_uninit());  // writes out what is left
    const std::string text = read_file(path("slog.log"));
    // A line that was lost or cut off by another thread's text would lower this count below 2000.
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), count_of(text, " end\n"));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_NE(std::string::npos, text.find("thread " + std::to_string(t) + " line " +
                                               std::to_string(kLines - 1) + " end\n"));
}

}  // namespace
