// Crash safety of a download: the crash-resume driver feeds a 32 MiB file
// through a data manager in shuffled unit order and is killed with SIGKILL
// at random points; every restart resumes from the progress file, and the
// last run must leave the file byte-identical to its source with no work
// file or progress file behind. A progress file torn at any length must be
// refused or make only true claims about the work file.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "download_engine/tests/whole_file.h"

namespace crash_resume_tests {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSourceSize = 32ull * 1048576;

std::string read_file(const fs::path &path) { return test_files::read_whole_file(path.string()); }

// A folder for the download: in memory when the system has one, so that the
// work file's flushes to the device stay cheap.
class WorkDir {
public:
    WorkDir()
    {
        const fs::path base = fs::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        std::string pattern = (base / "crash_resume_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~WorkDir()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// One run of the driver with its output read line by line.
struct DriverRun {
    int exit_status = -1;  // exit code, or -signal
    std::vector<std::string> lines;
    bool killed = false;
};

// Runs the driver with args. When kill_after_puts is not 0, the driver is
// killed with SIGKILL once it reports that many units put and, when
// kill_once_exists is not empty, once that file exists too. Every run is
// bounded by 120 s.
DriverRun run_driver(const std::vector<std::string> &args, uint64_t kill_after_puts,
                     const fs::path &kill_once_exists = {})
{
    DriverRun result;
    int out[2];
    if (pipe(out) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv;
        std::string driver = CRASH_RESUME_DRIVER;
        argv.push_back(driver.data());
        std::vector<std::string> copies = args;
        for (std::string &a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    // The driver tells each step (every put, every torn length it tried): it is
    // stuck when no step comes for the limit, however long the whole run takes
    // on a busy machine.
    constexpr auto kStepLimit = std::chrono::seconds(120);
    auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    std::string pending;
    char chunk[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "the driver made no step for " << kStepLimit.count() << " s";
            break;
        }
        if (ready <= 0)
            continue;
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        pending.append(chunk, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            result.lines.push_back(pending.substr(0, eol));
            pending.erase(0, eol + 1);
            deadline = std::chrono::steady_clock::now() + kStepLimit;
            unsigned long long put = 0;
            if (!result.killed && kill_after_puts != 0 &&
                std::sscanf(result.lines.back().c_str(), "put %llu", &put) == 1 && put >= kill_after_puts &&
                (kill_once_exists.empty() || fs::exists(kill_once_exists))) {
                kill(pid, SIGKILL);
                result.killed = true;
            }
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

bool has_line(const DriverRun &run, const std::string &prefix)
{
    for (const std::string &line : run.lines)
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

class CrashResumeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        source_ = dir_.path() / "source.bin";
        download_ = dir_.path() / "dl";
        fs::create_directory(download_);
        std::mt19937_64 rng(20261213);
        std::string bytes(kSourceSize, '\0');
        for (size_t i = 0; i < bytes.size(); i += 8) {
            const uint64_t x = rng();
            for (size_t k = 0; k < 8; ++k)
                bytes[i + k] = static_cast<char>(x >> (8 * k));
        }
        std::ofstream(source_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    WorkDir dir_;
    fs::path source_, download_;
};

TEST_F(CrashResumeTest, KilledAtRandomPointsTheDownloadResumesToAnIdenticalFileAndATornRecordIsSafe)
{
    const fs::path work = download_ / "big.bin.gd";
    const fs::path cfg = download_ / "big.bin.gd.cfg";
    const fs::path saved_work = dir_.path() / "saved.gd";
    const fs::path saved_cfg = dir_.path() / "saved.gd.cfg";

    std::mt19937 rng(7);
    std::uniform_int_distribution<uint64_t> kill_point(30, 220);
    int resumed = 0;
    for (uint32_t round = 1; round <= 4; ++round) {
        // The first run is killed only once it saved progress, so that the
        // next one has a record to resume from however slow the machine is
        // (the writes, and so the saves, may lag far behind the puts); the
        // later ones at any point.
        const DriverRun run = run_driver({"run", source_.string(), download_.string(), std::to_string(round)},
                                         kill_point(rng), round == 1 ? cfg : fs::path());
        ASSERT_TRUE(run.killed) << "round " << round << " ended before its kill, exit " << run.exit_status;
        EXPECT_EQ(run.exit_status, -SIGKILL);
        resumed += has_line(run, "resume 0") ? 1 : 0;
        // Keep one real record of an interrupted download for the torn test.
        if (!fs::exists(saved_cfg) && fs::exists(cfg) && fs::exists(work)) {
            fs::copy_file(work, saved_work);
            fs::copy_file(cfg, saved_cfg);
        }
    }
    EXPECT_GE(resumed, 1) << "at least one run continued from a progress file";

    const DriverRun last = run_driver({"run", source_.string(), download_.string(), "99"}, 0);
    ASSERT_EQ(last.exit_status, 0) << (last.lines.empty() ? "" : last.lines.back());
    EXPECT_TRUE(has_line(last, "done"));
    EXPECT_TRUE(read_file(download_ / "big.bin") == read_file(source_)) << "the file differs from its source";
    EXPECT_FALSE(fs::exists(cfg)) << "no progress file is left";
    EXPECT_FALSE(fs::exists(work)) << "no work file is left";

    // A progress file cut at any length: refused (both files deleted) or
    // loaded with only true claims, never a wrong file.
    ASSERT_TRUE(fs::exists(saved_cfg)) << "no interrupted download left a progress file";
    const uint64_t length = fs::file_size(saved_cfg);
    const uint64_t step = std::max<uint64_t>(1, length / 40);
    const fs::path torn_dir = dir_.path() / "torn";
    fs::create_directory(torn_dir);
    const DriverRun torn = run_driver({"torn", source_.string(), saved_work.string(), saved_cfg.string(),
                                 torn_dir.string(), std::to_string(step)},
                                0);
    EXPECT_EQ(torn.exit_status, 0);
    ASSERT_FALSE(torn.lines.empty());
    unsigned loaded = 0, refused = 0, wrong = 1;
    ASSERT_EQ(std::sscanf(torn.lines.back().c_str(), "loaded %u refused %u wrong %u", &loaded, &refused, &wrong), 3)
        << torn.lines.back();
    EXPECT_EQ(wrong, 0u);
    EXPECT_GE(loaded, 1u) << "the whole record loads";
    EXPECT_GE(refused, 1u) << "cut records are refused";
}

}  // namespace

}  // namespace crash_resume_tests
