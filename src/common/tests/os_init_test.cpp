/*
 * Runs the runtime's start and stop calls and the urgent file, a text log that takes trace blocks
 * and formatted messages. The fixture-based tests work in a temporary directory: they set the
 * urgent file's location through eg_os_init or set_urgent_file_path, cause a write, then read the
 * file back and compare its text. The location has to be set before the first write, because a
 * write without one returns -1. The runtime, the critical error code and the urgent path belong to
 * the process and not to the fixture, which is why the order of calls matters.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/common/critical_error.h"
#include "common/common/errcode.h"
#include "common/common/mw_log.h"
#include "common/common/os_init.h"
#include "common/tests/test_helpers.h"

namespace {

using common_test::read_file;
using common_test::write_file;
using common_test::exists;
using common_test::count_of;

// 1048576 bytes, the size the urgent file must not exceed once a write has returned.
constexpr uint64_t kUrgentCap = 1024 * 1024;
// Compared byte for byte with the file, newlines included. Both markers are arrays and not
// pointers, so sizeof(marker) - 1 is the text length without the closing zero.
const char kTraceStart[] = "***************print_strace start ********************\n";
const char kTraceEnd[] = "***************print_strace end!********************\n\n";

// A fresh directory per test; the runtime and the critical error are reset
// afterwards so tests sharing a process do not see each other's state.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char tmpl[] = "/tmp/os_init_test.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(tmpl));
        root_ = tmpl;
    }
    void TearDown() override
    {
        // Runs even when the test never started the runtime; stopping a stopped runtime returns
        // SUCCESS.
        eg_os_uninit();
        g_critical_error.store(0);
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    std::string path(const std::string &rel) const { return root_ + "/" + rel; }
    std::string urgent() const { return path("de_urgent_file.txt"); }

    std::string root_;
};

// ---- Start-up -----------------------------------------------------------------

TEST_F(RuntimeTest, StartsOnceAndStopsAgain)
{
    write_file(path("log.conf"), "logger.default.level=0\n");
    ASSERT_EQ(0, eg_os_is_initialized());
    ASSERT_EQ(SUCCESS, eg_os_init(path("log.conf").c_str()));
    EXPECT_EQ(1, eg_os_is_initialized());
    // -1 is neither of the levels written to the file, so a call that left the variable alone
    // would be noticed.
    int32_t level = -1;
    ASSERT_EQ(SUCCESS, mw_log_get_module_level(10, &level));
    EXPECT_EQ(0, level);

    // A second start does nothing: the changed configuration is not read.
    write_file(path("log.conf"), "logger.default.level=2\n");
    EXPECT_EQ(SUCCESS, eg_os_init(path("log.conf").c_str()));
    ASSERT_EQ(SUCCESS, mw_log_get_module_level(10, &level));
    EXPECT_EQ(0, level);

    EXPECT_EQ(SUCCESS, eg_os_uninit());
    EXPECT_EQ(0, eg_os_is_initialized());
    EXPECT_EQ(MW_LOG_MODE_OFF, mw_log_mode());
    EXPECT_EQ(SUCCESS, eg_os_uninit());  // already stopped: nothing to do

    // Started anew, it reads the configuration again.
    ASSERT_EQ(SUCCESS, eg_os_init(path("log.conf").c_str()));
    ASSERT_EQ(SUCCESS, mw_log_get_module_level(10, &level));
    EXPECT_EQ(2, level);
}

// The mask can only be read by setting one, so 022 is installed for a moment and the former value
// put straight back. No log.conf is written here, which also shows that start-up succeeds when the
// named file does not exist.
TEST_F(RuntimeTest, SetsFileCreationMask)
{
    ASSERT_EQ(SUCCESS, eg_os_init(path("log.conf").c_str()));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(002u, mask);
}

// A null path is accepted: logging is in configuration mode and module 0 reports level 2, though
// the test has written no file.
TEST_F(RuntimeTest, StartsWithoutConfigurationPath)
{
    ASSERT_EQ(SUCCESS, eg_os_init(nullptr));
    EXPECT_EQ(1, eg_os_is_initialized());
    EXPECT_EQ(MW_LOG_MODE_CONF, mw_log_mode());
    int32_t level = -1;
    ASSERT_EQ(SUCCESS, mw_log_get_module_level(0, &level));
    EXPECT_EQ(2, level);
}

// ---- Urgent file location --------------------------------------------------------

TEST_F(RuntimeTest, UrgentFileLivesBesideTheLogConfiguration)
{
    ::mkdir(path("a").c_str(), 0755);
    ::mkdir(path("b").c_str(), 0755);
    const struct {
        std::string config;
        std::string expected;
    } cases[] = {
        {path("a/log.conf"), path("a/de_urgent_file.txt")},
        {path("b/"), path("b/de_urgent_file.txt")},  // a directory names itself
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        // A second eg_os_init on a running runtime does nothing, so without this stop the second
        // case would keep the first case's directory.
        eg_os_uninit();
        ASSERT_EQ(SUCCESS, eg_os_init(c.config.c_str()));
        ASSERT_EQ(SUCCESS, print_strace_to_file());
        EXPECT_TRUE(exists(c.expected));
    }
}

TEST_F(RuntimeTest, UrgentPathWithoutDirectoryUsesWorkingDirectory)
{
    char cwd[4096];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, ::chdir(root_.c_str()));
    // Results are only stored here and checked after changing back. A failing ASSERT at this point
    // would leave the process inside root_, which TearDown then deletes.
    const int32_t rc = set_urgent_file_path("log.conf");
    const int32_t written = write_urgent_to_file("here");
    ASSERT_EQ(0, ::chdir(cwd));
    EXPECT_EQ(SUCCESS, rc);
    EXPECT_EQ(SUCCESS, written);
    EXPECT_NE(std::string::npos, read_file(urgent()).find("here"));
}

TEST_F(RuntimeTest, UrgentPathRejectsNullAndOverlongPaths)
{
    ASSERT_EQ(SUCCESS, set_urgent_file_path(path("log.conf").c_str()));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, set_urgent_file_path(nullptr));
    // 511 characters at most with the file name: a longer directory would
    // be cut and name another file, so it is refused and the old path kept.
    const std::string long_dir = "/tmp/" + std::string(500, 'x') + "/";
    // The directory has 5 + 500 + 1 = 506 characters and the file name 18, together 524, which is
    // over the limit of 511.
    EXPECT_EQ(MW_ERR_BUFFER_TOO_SHORT, set_urgent_file_path(long_dir.c_str()));
    ASSERT_EQ(SUCCESS, write_urgent_to_file("kept"));
    EXPECT_NE(std::string::npos, read_file(urgent()).find("kept"));

    // Exactly at the limit still fits.
    const std::string name = "de_urgent_file.txt";
    // The two subtracted characters are the slashes around the filler. With a 24-character root_
    // the filler is 511 - 18 - 24 - 2 = 467 long, the directory 493, and the whole path 511. The
    // directory is never created, since only the length is under test.
    const std::string fit = root_ + "/" + std::string(511 - name.size() - root_.size() - 2, 'd') + "/";
    EXPECT_EQ(SUCCESS, set_urgent_file_path(fit.c_str()));
}

TEST(UrgentFileNoPath, ReportsMinusOneBeforeAPathIsSet)
{
    // A fresh process, so that no earlier test has set the path.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The checks run in a child process, so they are folded into its exit code: 0 when all of them
    // hold. Setting a critical error still returns 0 and keeps the code when there is no path for
    // a trace block.
    EXPECT_EXIT(
        {
            const bool ok = print_strace_to_file() == -1 && write_urgent_to_file("x") == -1 &&
                            set_critical_error(3) == 0 && get_critical_error() == 3;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Setting a path does not look for the directory. The failure shows at the first write, as the
// errno value, which tells it apart from the -1 of an unset path.
TEST_F(RuntimeTest, UrgentFileOpenErrorIsReported)
{
    ASSERT_EQ(SUCCESS, set_urgent_file_path(path("missing/log.conf").c_str()));
    EXPECT_EQ(ENOENT, print_strace_to_file());
    EXPECT_EQ(ENOENT, write_urgent_to_file("lost"));
}

// ---- Critical error and trace blocks ----------------------------------------------

TEST_F(RuntimeTest, CriticalErrorWritesOneTraceBlockPerNonZeroCode)
{
    ASSERT_EQ(SUCCESS, set_urgent_file_path(path("log.conf").c_str()));

    // Zero clears the error and must not even create the file.
    EXPECT_EQ(SUCCESS, set_critical_error(0));
    EXPECT_EQ(0, get_critical_error());
    EXPECT_FALSE(exists(urgent()));

    EXPECT_EQ(SUCCESS, set_critical_error(7170));
    EXPECT_EQ(7170, get_critical_error());
    std::string text = read_file(urgent());
    EXPECT_EQ(1u, count_of(text, kTraceStart));
    EXPECT_EQ(1u, count_of(text, kTraceEnd));
    // A reverse search from position 0 can match only at the start, so 0 means the text begins
    // with the marker.
    ASSERT_EQ(0u, text.rfind(kTraceStart, 0));
    // The lengths below are unsigned; a text shorter than the marker would wrap around, so the
    // test stops here in that case.
    ASSERT_GE(text.size(), sizeof(kTraceEnd) - 1);
    EXPECT_EQ(kTraceEnd, text.substr(text.size() - (sizeof(kTraceEnd) - 1)));

    // Frames between the markers: at most 19 (20 taken, the tracer left out).
    const std::string body = text.substr(sizeof(kTraceStart) - 1,
                                         text.size() - (sizeof(kTraceStart) - 1) - (sizeof(kTraceEnd) - 1));
    // The start marker's own newline is already cut off, so each newline left in the body ends one
    // frame.
    const size_t frames = count_of(body, "\n");
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, 19u);

    // Clearing writes nothing; a later code appends exactly one more block.
    set_critical_error(0);
    // Negative codes count as errors too. The first block stays in place, hence two of each
    // marker.
    set_critical_error(-5);
    text = read_file(urgent());
    EXPECT_EQ(2u, count_of(text, kTraceStart));
    EXPECT_EQ(2u, count_of(text, kTraceEnd));
}

TEST_F(RuntimeTest, UrgentLineHasTimeProcessAndMessage)
{
    ASSERT_EQ(SUCCESS, set_urgent_file_path(path("log.conf").c_str()));
    ASSERT_EQ(SUCCESS, write_urgent_to_file("pipe %s failed: %d", "http", 9216));
    const std::string text = read_file(urgent());
    // The regular expression must match the whole file, so exactly one line was written. Date and
    // time fields may lack leading zeros, and the tid field must carry the process id.
    const std::regex line("\\[\\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{1,2}:\\d{1,2}:\\d{1,3},tid:" +
                          std::to_string(::getpid()) + "\\]: pipe http failed: 9216\n");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(RuntimeTest, UrgentLinesFromManyThreadsStayWhole)
{
    ASSERT_EQ(SUCCESS, set_urgent_file_path(path("log.conf").c_str()));
    constexpr int kThreads = 4;
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                write_urgent_to_file("thread %d line %d end", t, i);
        });
    }
    for (auto &th : threads)
        th.join();
    const std::string text = read_file(urgent());
    // Two messages run together on one line could still match through the leading .*, so the total
    // of 4 * 50 = 200 lines is checked as well.
    const std::regex whole(".*\\]: thread \\d line \\d+ end");
    size_t lines = 0;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        const std::string one = text.substr(start, nl - start);
        EXPECT_TRUE(std::regex_match(one, whole)) << one;
        ++lines;
        start = nl + 1;
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), lines);
}

// The urgent file keeps its newest megabyte, cut at a line boundary.
TEST_F(RuntimeTest, UrgentFileIsCappedKeepingNewestLines)
{
    ASSERT_EQ(SUCCESS, set_urgent_file_path(path("log.conf").c_str()));
    // Lines are added until at most 20 bytes are free below the cap. The new line is longer than
    // that with its time and process prefix, so the write has to drop old text.
    std::string old;
    for (int i = 0; old.size() < kUrgentCap - 20; ++i)
        old += "old line " + std::to_string(i) + "\n";
    write_file(urgent(), old);

    ASSERT_EQ(SUCCESS, write_urgent_to_file("newest"));
    std::string text = read_file(urgent());
    EXPECT_LE(text.size(), kUrgentCap);
    // Less than 1024 bytes of room may remain, so a write may not discard much more than it needs.
    EXPECT_GT(text.size(), kUrgentCap - 1024);
    EXPECT_EQ(0u, text.rfind("old line ", 0)) << "kept part must start at a whole line";
    EXPECT_EQ("newest\n", text.substr(text.size() - 7));
    EXPECT_EQ(std::string::npos, text.find("old line 0\n"));
    // The newest old line survives.
    const size_t last_old = old.rfind("old line ");
    EXPECT_NE(std::string::npos, text.find(old.substr(last_old)));
    // No file of this name may remain beside the urgent file after the write.
    EXPECT_FALSE(exists(urgent() + ".tmp"));

    // A trace block on a full file keeps the cap too.
    ASSERT_EQ(SUCCESS, print_strace_to_file());
    text = read_file(urgent());
    EXPECT_LE(text.size(), kUrgentCap);
    // The cut takes old text from the front: the new block is complete and the line written just
    // before it survives.
    EXPECT_EQ(kTraceEnd, text.substr(text.size() - (sizeof(kTraceEnd) - 1)));
    EXPECT_NE(std::string::npos, text.find("newest\n"));
}

}  // namespace
