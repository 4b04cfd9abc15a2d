// Crash safety of download tasks: a driver process creates, pauses, resumes
// and destroys tasks while they download from nginx, and is killed with
// SIGKILL at random points, several times. After each kill every task whose
// create had returned is there with its address and name, every destroy that
// had returned is done, every finish the callback reported is still a finish,
// and at the end every finished task reads back byte for byte.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/test_nginx.h"
#include "egm/tests/egm_test_support.h"

namespace {

using egm_test::TempDir;

std::string source_of(uint32_t file)
{
    std::mt19937 rng(50 + file);
    std::string s(1u << 20, '\0');
    for (size_t i = 0; i < s.size(); i += 4) {
        const uint32_t v = rng();
        std::memcpy(&s[i], &v, 4);
    }
    return s;
}

// What the journal says must be there.
struct Journal {
    struct Task {
        uint64_t seq = 0;
        uint32_t file = 0;
    };
    std::map<uint32_t, Task> created;  // by task id, create returned
    std::set<uint32_t> destroyed;      // destroy returned 0
    std::set<uint32_t> uncertain;      // a destroy under way at the kill
    std::set<uint32_t> finished;       // the callback reported the finish
    uint64_t next_seq = 1;
    size_t lines = 0;
    uint64_t pending_create = 0;  // the seq of a create under way at the kill

    static Journal read(const std::string &path)
    {
        Journal j;
        std::ifstream in(path);
        std::string text;
        std::map<uint64_t, std::pair<std::string, uint32_t>> begun;  // seq -> (what, argument)
        while (std::getline(in, text)) {
            ++j.lines;
            std::istringstream line(text);
            std::string tag;
            line >> tag;
            if (tag == "F") {
                uint32_t id = 0;
                line >> id;
                j.finished.insert(id);
                continue;
            }
            uint64_t seq = 0;
            line >> seq;
            j.next_seq = std::max(j.next_seq, seq + 1);
            if (tag == "B") {
                std::string what;
                uint32_t arg = 0;
                line >> what >> arg;
                begun[seq] = {what, arg};
                if (what == "destroy")
                    j.uncertain.insert(arg);
                if (what == "create")
                    j.pending_create = seq;
            } else if (tag == "E") {
                int64_t result = 0;
                line >> result;
                const auto &[what, arg] = begun[seq];
                if (what == "create")
                    j.pending_create = 0;
                if (what == "create") {
                    // An id comes back once every task was destroyed (the
                    // counter starts again): from here on it is this task.
                    const auto id = static_cast<uint32_t>(result);
                    j.created[id] = {seq, arg};
                    j.destroyed.erase(id);
                    j.uncertain.erase(id);
                    j.finished.erase(id);
                }
                if (what == "destroy") {
                    j.uncertain.erase(arg);
                    if (result == 0)
                        j.destroyed.insert(arg);
                }
            }
        }
        return j;
    }
};

class TaskKillTest : public egm_test::TaskManagerTest {
protected:
    TaskKillTest() { start_ = false; }

    static void SetUpTestSuite()
    {
        nginx_ = new test_nginx::Server;
        ASSERT_TRUE(nginx_->prepare("egm_task_kill_"));
        for (uint32_t f = 0; f < 4; ++f)
            nginx_->put("k/f" + std::to_string(f) + ".bin", source_of(f));
        ASSERT_TRUE(nginx_->start("  location /k/ { limit_rate 4m; }\n")) << "nginx did not start";
    }
    static void TearDownTestSuite()
    {
        delete nginx_;
        nginx_ = nullptr;
    }

    std::string journal() const { return dir_.file("journal.txt"); }

    void verify(const Journal &j)
    {
        for (const auto &[id, task] : j.created) {
            if (j.uncertain.count(id) != 0)
                continue;
            SCOPED_TRACE("task " + std::to_string(id));
            t_egm_task_info info{};
            if (j.destroyed.count(id) != 0) {
                // Unless the create under way at the kill took the id again.
                const char *url = egm_get_task_info(id, &info) == 0 ? egm_get_task_url(id) : nullptr;
                const bool taken_again = url != nullptr && j.pending_create != 0 &&
                                         std::string(url).ends_with("?t=" + std::to_string(j.pending_create));
                if (!taken_again) {
                    EXPECT_EQ(egm_get_task_info(id, &info), EGM_ERR_NO_SUCH_TASK);
                }
                continue;
            }
            ASSERT_EQ(egm_get_task_info(id, &info), 0);
            const std::string url = nginx_->url("/k/f" + std::to_string(task.file) + ".bin?t=" + std::to_string(task.seq));
            const char *stored = egm_get_task_url(id);
            EXPECT_EQ(stored != nullptr ? stored : "", url);

            EXPECT_EQ(std::string(info.file_name, strnlen(info.file_name, sizeof info.file_name)),
                      "t" + std::to_string(task.seq) + ".bin");
            if (j.finished.count(id) != 0) {
                EXPECT_EQ(info.state, EGM_STATE_SUCCESS);
            }
        }
    }

    // A finished task's bytes as the player reads them.
    std::string read_task(uint32_t id, uint64_t size)
    {
        std::string out;
        std::vector<char> buffer(256u << 10);
        int tries = 0;
        while (out.size() < size && tries < 600) {
            const uint64_t length = std::min<uint64_t>(buffer.size(), size - out.size());
            const int32_t rc = egm_read_vod_file(id, out.size(), length, buffer.data(), 1000);
            if (rc == 0) {
                out.append(buffer.data(), length);
                continue;
            }
            ++tries;
            EXPECT_EQ(rc, 18536);
            if (rc != 18536)
                break;
            egm_test::tick();
        }
        egm_stop_vod_task(id);
        return out;
    }

    static test_nginx::Server *nginx_;
};

test_nginx::Server *TaskKillTest::nginx_ = nullptr;

TEST_F(TaskKillTest, TasksSurviveSigkillWhileTheyDownload)
{
    std::mt19937 rng(std::random_device{}());
    std::filesystem::create_directories(dir_.file("dl"));
    const std::string base = nginx_->url("/k");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Journal before = Journal::read(journal());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string seed = std::to_string(rng());
            const std::string seq = std::to_string(before.next_seq);
            execl(EGM_TASK_KILL_DRIVER, EGM_TASK_KILL_DRIVER, dir_.path().c_str(), journal().c_str(), seed.c_str(),
                  base.c_str(), seq.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // Killed once it has done a random number of operations more, at a
        // random moment of the next ones.
        const size_t lines = before.lines + 30 + rng() % 40;
        egm_test::eventually([&] { return Journal::read(journal()).lines >= lines; }, std::chrono::seconds(120));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the driver ended by itself with " << WEXITSTATUS(status);

        ASSERT_EQ(start(), 0);
        const std::string dl = dir_.file("dl");
        ASSERT_EQ(egm_set_download_path(dl.c_str(), static_cast<uint32_t>(dl.size())), 0);
        uint32_t count = 0;
        const int32_t rc = egm_get_task_id_by_state(EGM_STATE_WAITING, nullptr, &count);  // waits for the loading
        ASSERT_TRUE(rc == 0 || rc == EGM_ERR_BUFFER_TOO_SMALL) << rc;
        verify(Journal::read(journal()));
        egm_uninit();
        if (HasFailure())
            break;
    }
    // Every finished task reads back byte for byte.
    ASSERT_EQ(start(), 0);
    const std::string dl = dir_.file("dl");
    ASSERT_EQ(egm_set_download_path(dl.c_str(), static_cast<uint32_t>(dl.size())), 0);
    ASSERT_EQ(egm_init_network(0), 0);
    ASSERT_TRUE(egm_test::eventually([] {
        egm_test::tick();
        return egm_get_network_status() == 2;
    }));
    const Journal j = Journal::read(journal());
    size_t checked = 0;
    for (uint32_t id : j.finished) {
        if (j.destroyed.count(id) != 0 || j.uncertain.count(id) != 0 || j.created.count(id) == 0)
            continue;
        SCOPED_TRACE("finished task " + std::to_string(id));
        EXPECT_TRUE(read_task(id, 1u << 20) == source_of(j.created.at(id).file));
        ++checked;
    }
    EXPECT_GT(j.created.size(), 10u) << "the driver did too little to prove anything";
    EXPECT_GT(checked, 0u) << "no task finished";
}

}  // namespace
