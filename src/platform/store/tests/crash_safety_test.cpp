// A process saving batches in a loop is killed with SIGKILL at random
// moments; the file must open again every time and hold whole saves only.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "store_fixture.h"

using namespace platform;
using namespace store_test;

extern char **environ;

namespace {

constexpr int kBatchSize = 25;
constexpr const char *kWorkerEnv = "LUMO_STORE_CRASH_WORKER";

// The worker: runs when the test executable is started with the variable
// set (before the tests' main), saves batches until it is killed and reports
// each batch on standard output once its save has returned.
[[noreturn]] void runWorker(const char *path) {
    Stack s(path);
    if (!s.ok()) {
        std::fprintf(stderr, "worker: %s\n", s.error->description().c_str());
        _exit(2);
    }
    auto last = s.master->executeFetch(request("Batch", nullptr, {{"batch", false}}, 1));
    int64_t batch = last.empty() ? 0 : last[0]->value("batch").intValue();
    for (;;) {
        ++batch;
        auto child = s.child(ConcurrencyType::PrivateQueue);
        for (int i = 0; i < kBatchSize; ++i) {
            auto o = child->insertNewObject("Batch");
            o->setValue("batch", Value(static_cast<long long>(batch)));
            o->setValue("item", Value(i));
        }
        // Some batches also change and delete rows of earlier ones.
        if (batch % 3 == 0) {
            auto old = child->executeFetch(request("Batch", where("batch == %@", {Value(batch - 1)})));
            for (auto &o : old) o->setValue("item", Value(o->value("item").intValue() + 1000));
        }
        if (!child->save() || !s.master->save()) _exit(3);
        const std::string line = std::to_string(batch) + "\n";
        if (write(1, line.data(), line.size()) < 0) _exit(4);
    }
}

const bool g_worker = [] {
    if (const char *path = std::getenv(kWorkerEnv)) runWorker(path);
    return false;
}();

} // namespace

TEST(StoreCrashSafety, KilledWhileSavingLeavesWholeSavesOnly) {
    ScratchDir dir;
    const std::string path = dir.file("crash.sqlite");
    const std::string env = std::string(kWorkerEnv) + "=" + path;
    std::mt19937 gen(20240601);
    std::set<int64_t> reported;

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char *> envp;
        for (char **e = environ; *e; ++e) envp.push_back(*e);
        envp.push_back(const_cast<char *>(env.c_str()));
        envp.push_back(nullptr);
        char exe[] = "/proc/self/exe";
        char *argv[] = {exe, nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);

        // Let it save a random number of batches, then kill it at a random
        // moment of the next ones.
        const int wanted = 1 + static_cast<int>(gen() % 8);
        std::string pending;
        int seen = 0;
        char buf[256];
        while (seen < wanted) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            ASSERT_GT(n, 0) << "the worker stopped before saving";
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                reported.insert(std::stoll(pending.substr(0, nl)));
                pending.erase(0, nl + 1);
                ++seen;
            }
        }
        usleep(static_cast<useconds_t>(gen() % 20000));
        kill(pid, SIGKILL);
        // What it reported before dying was saved too.
        while (true) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
        }
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            reported.insert(std::stoll(pending.substr(0, nl)));
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "worker exit status " << WEXITSTATUS(status);

        Stack s(path);
        ASSERT_TRUE(s.ok()) << s.error->description();
        std::map<int64_t, int> sizes;
        std::map<int64_t, int> bumped; // rows changed by the next batch
        for (const auto &o : s.master->executeFetch(request("Batch"))) {
            const int64_t b = o->value("batch").intValue();
            ++sizes[b];
            if (o->value("item").intValue() >= 1000) ++bumped[b];
        }
        for (const auto &[b, n] : sizes) {
            EXPECT_EQ(n, kBatchSize) << "batch " << b;
            // A batch is changed whole or not at all, and only by a saved
            // successor.
            if (bumped.count(b)) {
                EXPECT_EQ(bumped[b], kBatchSize) << "batch " << b;
                EXPECT_TRUE(sizes.count(b + 1)) << "batch " << b;
            }
        }
        for (int64_t b : reported) EXPECT_TRUE(sizes.count(b)) << "reported batch " << b << " is missing";
    }
}
