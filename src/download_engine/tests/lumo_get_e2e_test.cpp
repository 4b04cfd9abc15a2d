// End to end through the command-line program: `lumo get` downloads a
// 64 MiB random file from nginx on 127.0.0.1 inside a pseudo-terminal (so
// it shows its progress line), and the result is compared byte for byte.
// Interrupted half way with SIGINT (a clean stop) or SIGKILL (no chance to
// save anything more), a second run of the same command resumes from the
// work files; nginx's access log tells a resumed run from one that started
// over. A server that goes away mid-transfer ends the program with a
// failure within its time-out, not leaving it waiting for ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/test_nginx.h"

namespace lumo_get_e2e_tests {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileSize = 64u * 1024 * 1024;
// Caps one connection's speed so that a whole download takes several
// seconds even in an optimised build: the interruptions land part way.
constexpr const char *kRateLimit = "8m";

std::string random_bytes(size_t n)
{
    std::string s(n, '\0');
    std::mt19937_64 gen(0x6c756d6f);
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const uint64_t v = gen();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

const std::string &body()
{
    static const std::string b = random_bytes(kFileSize);
    return b;
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One line of the access log: "$connection $status $http_range $body_bytes_sent".
struct LogLine {
    uint64_t connection = 0;
    int status = 0;
    std::string range;
    uint64_t bytes = 0;
};

std::vector<LogLine> read_log(const fs::path &path)
{
    std::vector<LogLine> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        LogLine l;
        if (fields >> l.connection >> l.status >> l.range >> l.bytes)
            lines.push_back(l);
    }
    return lines;
}

// lumo run in a pseudo-terminal; everything it prints is collected.
class LumoRun {
public:
    LumoRun(const std::vector<std::string> &args, const fs::path &cache_home)
    {
        std::vector<char *> argv;
        std::vector<std::string> all = {LUMO_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            setenv("XDG_CACHE_HOME", cache_home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", cache_home.c_str(), 1);  // no settings of the user's
            // This test judges the program's behaviour and its files; the
            // engine's memory is checked by the engine's own tests, so a
            // leak report at exit does not change the exit status here.
            std::string asan = "detect_leaks=0";
            if (const char *old = getenv("ASAN_OPTIONS"); old != nullptr && old[0] != '\0')
                asan = std::string(old) + ":" + asan;
            setenv("ASAN_OPTIONS", asan.c_str(), 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (master_ >= 0)
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }

    ~LumoRun()
    {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }

    bool started() const { return pid_ > 0 && master_ >= 0; }

    // Waits until the progress line shows at least `percent`; false when
    // the program ended first or `limit` passed.
    bool wait_percent(unsigned percent, std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (!read_some(std::chrono::milliseconds(200)))
                return false;
            if (last_percent() >= int(percent))
                return true;
        }
        return false;
    }

    void signal(int sig) const { kill(pid_, sig); }

    // The wait status, or -1 when the program did not end within `limit`
    // (it is then killed).
    int wait_exit(std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            read_some(std::chrono::milliseconds(100));
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                while (read_some(std::chrono::milliseconds(0))) {
                }
                status_ = status;
                return status;
            }
        }
        return -1;
    }

    const std::string &output() const { return output_; }

private:
    // Reads what is there within `wait`; false once the terminal is closed.
    bool read_some(std::chrono::milliseconds wait)
    {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, int(wait.count())) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            output_.append(buffer, size_t(n));
            return true;
        }
        return n < 0 && errno == EAGAIN;
    }

    int last_percent() const
    {
        static const std::regex percent(R"((\d{1,3})%)");
        int last = -1;
        for (auto it = std::sregex_iterator(output_.begin(), output_.end(), percent); it != std::sregex_iterator();
             ++it)
            last = std::stoi((*it)[1].str());
        return last;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -1;
    std::string output_;
};

std::string describe(int status)
{
    if (status == -1)
        return "did not end in time";
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

class LumoGetE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "lumo_get_e2e_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "out");
        fs::create_directories(dir_ / "cache");
        // nginx's workers write the log: the folder is theirs to write.
        fs::create_directories(dir_ / "log");
        fs::permissions(dir_, fs::perms::all);
        fs::permissions(dir_ / "log", fs::perms::all);
        if (!nginx_.prepare("lumo_get_nginx_"))
            FAIL() << "no folder or port for nginx";
        nginx_.put("big.bin", body());
        const std::string http = std::string(test_nginx::kBinaryTypes) +
                                 " log_format conn '$connection $status \"$http_range\" $body_bytes_sent';\n";
        const std::string server = "  access_log " + log_path().string() + " conn;\n  limit_rate " + kRateLimit + ";\n";
        if (!nginx_.start(server, {"127.0.0.1"}, http))
            FAIL() << "nginx could not be started";
        url_ = nginx_.url("/big.bin");
    }

    void TearDown() override
    {
        nginx_.stop();
        std::error_code ec;
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }

    fs::path log_path() const { return dir_ / "log" / "access.log"; }
    fs::path out() const { return dir_ / "out"; }
    fs::path target() const { return out() / "big.bin"; }

    std::unique_ptr<LumoRun> start_lumo(const std::vector<std::string> &more = {})
    {
        std::vector<std::string> args = {"get", url_, "-o", out().string()};
        args.insert(args.end(), more.begin(), more.end());
        auto run = std::make_unique<LumoRun>(args, dir_ / "cache");
        EXPECT_TRUE(run->started());
        return run;
    }

    // Runs lumo to its end and checks success and the file.
    void run_to_success(const char *what)
    {
        SCOPED_TRACE(what);
        auto run = start_lumo();
        const int status = run->wait_exit(std::chrono::seconds(240));
        ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << describe(status) << "\n" << run->output();
        const std::string got = read_file(target());
        ASSERT_EQ(got.size(), kFileSize);
        EXPECT_TRUE(got == body()) << "content differs";
        EXPECT_FALSE(fs::exists(target().string() + ".gd"));
        EXPECT_FALSE(fs::exists(target().string() + ".gd.cfg"));
    }

    fs::path dir_;
    test_nginx::Server nginx_;
    std::string url_;
};

TEST_F(LumoGetE2eTest, DownloadsWholeFileWithRangedRequests)
{
    run_to_success("one run");
    const std::vector<LogLine> log = read_log(log_path());
    uint64_t served = 0;
    size_t ranged = 0;
    for (const LogLine &l : log) {
        served += l.bytes;
        ranged += l.status == 206 ? 1 : 0;
        EXPECT_TRUE(l.status == 200 || l.status == 206) << l.status;
    }
    EXPECT_GE(served, kFileSize);
    EXPECT_GE(ranged, 1u) << "the dispatcher hands out byte ranges";
}

// Interrupted part way by SIGINT (lumo stops the task itself and says the
// run can be resumed) or by SIGKILL (the work files are whatever was on disk
// at that moment); the same command run again resumes and completes. A
// resumed run asks only for ranges and gets less than the whole file.
TEST_F(LumoGetE2eTest, InterruptedRunResumes)
{
    struct Case {
        const char *name;
        int sig;
    };
    for (const Case &c : {Case{"SIGINT", SIGINT}, Case{"SIGKILL", SIGKILL}}) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(target(), ec);
        {
            auto run = start_lumo();
            ASSERT_TRUE(run->wait_percent(40, std::chrono::seconds(120))) << run->output();
            run->signal(c.sig);
            const int status = run->wait_exit(std::chrono::seconds(60));
            if (c.sig == SIGINT) {
                ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 130)
                    << describe(status) << "\n" << run->output();
                EXPECT_NE(run->output().find("run the same command again to resume"), std::string::npos)
                    << run->output();
            } else {
                ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << describe(status);
            }
        }
        ASSERT_FALSE(fs::exists(target())) << "the file was finished before the interruption";
        ASSERT_TRUE(fs::exists(target().string() + ".gd"));
        ASSERT_TRUE(fs::exists(target().string() + ".gd.cfg"));

        const size_t before = read_log(log_path()).size();
        run_to_success("resumed run");
        const std::vector<LogLine> log = read_log(log_path());
        ASSERT_GT(log.size(), before);
        uint64_t served = 0;
        for (size_t i = before; i < log.size(); ++i) {
            served += log[i].bytes;
            EXPECT_EQ(log[i].status, 206) << "request " << i << " range " << log[i].range;
        }
        EXPECT_LT(served, kFileSize * 9 / 10) << "the resumed run fetched the file again";
    }
}

// The server goes away part way (nginx stopped: connections refused from
// then on): lumo gives the download up once nothing came for its time-out,
// says why, and keeps the work files for a later resume.
TEST_F(LumoGetE2eTest, ServerGoneEndsWithFailure)
{
    auto run = start_lumo({"--timeout", "5"});
    ASSERT_TRUE(run->wait_percent(30, std::chrono::seconds(120))) << run->output();
    nginx_.stop();
    const int status = run->wait_exit(std::chrono::seconds(120));
    ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1)
        << describe(status) << "\n" << run->output();
    EXPECT_NE(run->output().find("no data for 5 s (Connection refused)"), std::string::npos) << run->output();
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_TRUE(fs::exists(target().string() + ".gd"));
    EXPECT_TRUE(fs::exists(target().string() + ".gd.cfg"));
}

}  // namespace

}  // namespace lumo_get_e2e_tests
