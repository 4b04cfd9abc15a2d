// The application's log file: each case runs in a child process (the log
// takes the process's standard error and output), whose own standard error is
// a pipe the test reads as the user's terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/log.h"

namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumo-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs body in a child whose standard error is read back (the user's
    // terminal); the child's exit status is body's (0: all well).
    struct Child {
        int status = -1;
        std::string terminal;
    };
    Child runChild(const std::function<int()> &body) {
        int pipefd[2];
        EXPECT_EQ(pipe(pipefd), 0);
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipefd[0]);
            dup2(pipefd[1], 2);
            close(pipefd[1]);
            _exit(body());
        }
        close(pipefd[1]);
        Child c;
        char buf[4096];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0) c.terminal.append(buf, static_cast<size_t>(n));
        close(pipefd[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return c;
    }
    fs::path dir_;
};

TEST_F(LogFileTest, TracesAndLibraryLinesGoToTheFileAndNoticesOnceToTheUser) {
    const fs::path log = dir_ / "lumo.log";
    const Child c = runChild([&] {
        std::string error;
        if (!platform::startLogFile(log.string(), 1u << 20, error)) return 1;
        platform::appLog("a trace of the application %d\n", 7);
        std::fprintf(stderr, "a library's message\n");
        std::printf("a line on standard output\n");
        std::fflush(stdout);
        (void)!write(2, "written to the descriptor\n", 26);
        platform::userNotice("lumo: something needs you");
        platform::userNotice("lumo: something needs you\n");
        platform::noteNoAudioDevice();
        platform::noteNoAudioDevice();
        platform::stopLogFile();
        // Given back: the user's terminal again.
        std::fprintf(stderr, "after the log\n");
        return 0;
    });
    ASSERT_EQ(c.status, 0) << c.terminal;
    const std::string text = fileText(log);
    EXPECT_EQ(text.rfind("---- lumo started ", 0), 0u) << text;
    for (const char *line : {"a trace of the application 7\n", "a library's message\n", "a line on standard output\n",
                             "written to the descriptor\n", "lumo: something needs you\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " is not in the log:\n" << text;

    // The terminal: the notice once, the audio line once (naming the log),
    // then what came after the log was stopped; no trace.
    const std::string audio = "lumo: playback is silent: no audio output device opened (";
    ASSERT_EQ(c.terminal.find("lumo: something needs you\n"), 0u) << c.terminal;
    EXPECT_EQ(c.terminal.find("lumo: something needs you", 1), std::string::npos) << c.terminal;
    const size_t audioAt = c.terminal.find(audio);
    ASSERT_NE(audioAt, std::string::npos) << c.terminal;
    EXPECT_EQ(c.terminal.find(audio, audioAt + 1), std::string::npos) << c.terminal;
    EXPECT_NE(c.terminal.find("the audio library's messages are in " + log.string() + ")\n"), std::string::npos)
        << c.terminal;
    EXPECT_NE(c.terminal.find("after the log\n"), std::string::npos) << c.terminal;
    EXPECT_EQ(c.terminal.find("trace"), std::string::npos) << c.terminal;
    EXPECT_EQ(c.terminal.find("a library's message"), std::string::npos) << c.terminal;

    // A file of a user's own: nobody else reads the traces.
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, AFilePastItsCapIsKeptAsDotOneAndANewOneBegins) {
    const fs::path log = dir_ / "lumo.log", older = dir_ / "lumo.log.1";
    constexpr size_t kCap = 64 * 1024;
    // An earlier run's file already past the cap is moved aside at the
    // start; lines written past the cap meanwhile go to a new file once
    // the cap is seen.
    {
        std::ofstream out(log);
        out << std::string(kCap + 10, 'o') << "\n";
    }
    const Child c = runChild([&] {
        std::string error;
        if (!platform::startLogFile(log.string(), kCap, error)) return 1;
        std::fprintf(stderr, "first run's line\n");
        const std::string block(1024, 'x');
        for (size_t i = 0; i <= kCap / 1024; ++i) std::fprintf(stderr, "%s\n", block.c_str());
        // Rotated by the watcher within a second or so of the cap passing;
        // waited for, with a bound.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (fileText(log).find("first run's line") != std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::fprintf(stderr, "after the turn\n");
        platform::stopLogFile();
        return 0;
    });
    ASSERT_EQ(c.status, 0) << c.terminal;
    EXPECT_EQ(c.terminal, "");
    const std::string now = fileText(log), before = fileText(older);
    EXPECT_NE(now.find("after the turn\n"), std::string::npos) << now.substr(0, 200);
    EXPECT_EQ(now.find("first run's line"), std::string::npos);
    EXPECT_NE(before.find("first run's line\n"), std::string::npos);
    // The earlier run's file went when the first turn made room for this
    // run's: the two files never hold much more than twice the cap.
    EXPECT_EQ(before.find("ooo"), std::string::npos);
    EXPECT_LT(now.size() + before.size(), 2 * kCap + 4096);
}

TEST_F(LogFileTest, AFileThatCannotBeOpenedLeavesStandardErrorAsItWas) {
    const Child c = runChild([&] {
        std::string error;
        if (platform::startLogFile((dir_ / "no-such-folder" / "lumo.log").string(), 1u << 20, error)) return 1;
        if (error.find("cannot write " + (dir_ / "no-such-folder" / "lumo.log").string() + ": ") != 0) return 2;
        if (!platform::logFilePath().empty()) return 3;
        std::fprintf(stderr, "still on the terminal\n");
        return 0;
    });
    ASSERT_EQ(c.status, 0) << c.terminal;
    EXPECT_EQ(c.terminal, "still on the terminal\n");
}

} // namespace
