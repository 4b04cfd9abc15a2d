/*
 * Writes entries through the log's C-style calls and reads them back from a real file and from the
 * captured console streams. The log's state is global, so the fixture enables logging and opens a
 * file before a test, then closes it, disables logging and sets the flags to 0. An entry has to
 * get past the enable switch, the flags and the module mask to be written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/CVLMCommon/CVLMLog.h"

namespace fs = std::filesystem;

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = (fs::temp_directory_path() / ("CVLMLog_" + std::to_string(getpid()) + ".log")).string();
        fs::remove(path);
        CVLM_enbleLog(1);
        ASSERT_EQ(CVLM_logInit(path.c_str()), 1);
    }
    void TearDown() override {
        CVLM_logClose();
        CVLM_enbleLog(0);
        CVLM_logSetFlags(0);
        fs::remove(path);
    }
    std::string file() {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string path;
};

TEST_F(LogTest, FileIsCreatedEmptyAndNotWritableOrExecutableByOthers) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // 0133 covers execute for the owner and write and execute for group and others, so a mode of
    // 0644 passes.
    EXPECT_EQ(st.st_mode & 0133, 0u) << std::oct << (st.st_mode & 0777);
    // Re-initialising an existing log empties it and keeps it private.
    CVLM_logInfo(2, "entry");
    ASSERT_GT(getFileSize(path.c_str()), 0);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(CVLM_logInit(path.c_str()), 1);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0133, 0u);
    EXPECT_EQ(getFileSize(path.c_str()), 0);
    EXPECT_EQ(getFileSize("/no/such/file"), -1);
}

TEST_F(LogTest, EntriesGoToTheOutputsTheFlagsSelect) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CVLM_logError(4, "bad %d", 7);
    CVLM_logInfo(4, "fine %s", "x");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Errors are expected on stderr and information on stdout, while the file receives both.
    EXPECT_NE(err.find("] -[MODULE: PAGE_CHANNEL]-\nERROR: bad 7\n\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("INFO"), std::string::npos);
    EXPECT_NE(out.find("-[MODULE: PAGE_CHANNEL]-\nINFO: fine x\n\n"), std::string::npos) << out;
    const std::string f = file();
    EXPECT_EQ(f.front(), '[');
    EXPECT_NE(f.find("ERROR: bad 7"), std::string::npos);
    EXPECT_NE(f.find("INFO: fine x"), std::string::npos);
}

TEST_F(LogTest, DroppedEntries) {
    CVLM_enbleLog(0);
    CVLM_logError(4, "off");
    CVLM_enbleLog(1);
    CVLM_logSetFlags(3); // file and console, but no level
    testing::internal::CaptureStdout();
    CVLM_logError(4, "no level");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    CVLM_logSetFlags(1 | 16);
    // 4 and 8 share no bit, so the entry below is filtered out.
    CVLM_logSetModule(4);
    CVLM_logError(8, "outside the mask");
    EXPECT_EQ(file(), "");
}

TEST_F(LogTest, UnnamedModuleLongEntriesAndPlatformFormat) {
    CVLM_logSetFlags(1 | 32 | 64);
    // 6 is 2 and 4 together, which matches no single module, so the brackets stay empty.
    CVLM_logInfo(6, "two bits");
    EXPECT_NE(file().find("-[]-\nINFO: two bits"), std::string::npos);

    // Emptying the file between steps leaves just the next entry to read.
    fs::resize_file(path, 0);
    CVLM_logInfo(2, "%s", std::string(5000, 'y').c_str());
    const std::string f = file();
    // The limit covers the whole entry with its heading, so fewer than 4095 of the 5000 letters
    // fit.
    EXPECT_EQ(f.size(), 4095u);
    EXPECT_EQ(f.back(), 'y'); // cut before the closing line breaks

    fs::resize_file(path, 0);
    // A "%s" inside the argument is plain text and must not be expanded a second time.
    CVLM_logUIDebug(2, "%@ is 100%% of %d", std::string("rate %s"), 5);
    EXPECT_NE(file().find("DEBUG: rate %s is 100% of 5\n\n"), std::string::npos) << file();

    CVLM_logSetFlags(32); // file flag clear: the file is closed and not reopened
    const auto before = file().size();
    CVLM_logInfo(2, "console only");
    EXPECT_EQ(file().size(), before);
}

} // namespace
