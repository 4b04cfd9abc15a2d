// Crash safety of the tree and settings stores: a driver process creates,
// changes and deletes nodes and sets keys, and is killed with SIGKILL at
// random points, several times. After each kill every operation that had
// returned is there, the one under way is either whole or absent, and every
// file opens.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "egm/tests/egm_test_support.h"
#include "egm/tests/kill_journal.h"

namespace {

using egm_test::TempDir;

// Each round forks a driver process that appends its operations to a journal, kills it, then opens
// the same folder in the test process and compares the stores with the journal. The journal is the
// only record shared between the two processes and grows through all rounds, so each round also
// rechecks what earlier ones left. After a kill, settle() must run before verify(): it appends a
// result line for an interrupted operation that took effect, and verify() reads the journal afresh
// to build its model.
class KillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        dir_.write("log.conf", "logger.default.level=0\n");
    }
    void TearDown() override { egm_uninit(); }

    std::string journal() const { return dir_.file("journal.txt"); }
    // Counts newlines, so a last line cut short by the kill is not counted. A journal that does
    // not exist yet reads as empty and gives 0.
    size_t journal_lines() const
    {
        const std::string text = TempDir::read_file(journal());
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    // The temporary stream closes at the end of the statement, so the line is in the file before
    // the journal is read again.
    void note(const std::string &text) const
    {
        std::ofstream(journal(), std::ios::app) << text << "\n";
    }

    // `len` goes in as the room in the buffer and comes back as the length of the data, which may
    // hold zero bytes.
    std::string node_data(uint32_t tree, uint32_t id)
    {
        char buffer[512];
        uint32_t len = sizeof buffer;
        EXPECT_EQ(egm_get_node_data(tree, id, buffer, &len), 0) << id;
        return std::string(buffer, len);
    }
    std::vector<uint32_t> children(uint32_t tree, uint32_t id)
    {
        std::vector<uint32_t> ids(4096);
        uint32_t count = static_cast<uint32_t>(ids.size());
        EXPECT_EQ(egm_get_node_children(tree, id, ids.data(), &count), 0);
        ids.resize(count);
        return ids;
    }
    // The journal writes 0 for the root, whose node id in the interface is the tree's own id.
    uint32_t real(uint32_t tree, uint32_t id) const { return id == 0 ? tree : id; }

    // Settles the operation the kill interrupted against what is there.
    void settle(const kill_journal::Model &model, uint32_t tree)
    {
        if (!model.has_pending)
            return;
        const kill_journal::Op &op = model.pending;
        const std::string s = std::to_string(op.seq);
        if (op.kind == "create") {
            // The driver died before it could log the new id, so the node is found by its name:
            // the create with seq 12 is looked for as "n12" among the parent's children.
            for (uint32_t child : children(tree, real(tree, op.a))) {
                const char *name = egm_get_node_name(tree, child);
                if (name != nullptr && name == "n" + s)
                    note("R " + s + " create " + std::to_string(op.a) + " 0 " + std::to_string(child));
            }
        } else if (op.kind == "set") {
            uint32_t len = 0;
            // Asks for the length alone first: node_data() expects success and would fail the test
            // if the node were not there.
            const int32_t rc = egm_get_node_data(tree, op.a, nullptr, &len);
            if ((rc == 0 || rc == EGM_ERR_BUFFER_TOO_SMALL) && node_data(tree, op.a) == kill_journal::data_of(op.seq, op.b))
                note("R " + s + " set " + std::to_string(op.a) + " " + std::to_string(op.b) + " 0");
        } else if (op.kind == "del") {
            uint32_t len = 0;
            // Only this exact code counts as a finished delete; any other answer leaves the node
            // in the model for verify() to check.
            if (egm_get_node_data(tree, op.a, nullptr, &len) == EGM_ERR_NO_SUCH_NODE)
                note("R " + s + " del " + std::to_string(op.a) + " 0 0");
        } else if (op.kind == "key") {
            char value[256] = "<none>";
            egm_settings_get_str_item(op.key.c_str(), value);
            if (op.value == value)
                note("R " + s + " key " + op.key + " " + op.value);
        }
    }

    void verify(uint32_t tree)
    {
        // An interrupted operation that left no trace stays out of the model.
        kill_journal::Model model = kill_journal::read(journal());
        for (const auto &entry : model.nodes) {
            SCOPED_TRACE(entry.first);
            EXPECT_EQ(children(tree, real(tree, entry.first)), entry.second.children);
            // For the root only the list of children is compared; it has no data or name in the
            // model.
            if (entry.first == 0)
                continue;
            EXPECT_EQ(node_data(tree, entry.first), entry.second.data);
            const char *name = egm_get_node_name(tree, entry.first);
            EXPECT_EQ(name != nullptr ? name : "", entry.second.name);
        }
        for (const auto &key : model.keys) {
            char value[256] = "<none>";
            EXPECT_EQ(egm_settings_get_str_item(key.first.c_str(), value), 0);
            EXPECT_EQ(key.second, value) << key.first;
        }
    }

    TempDir dir_;
};

TEST_F(KillTest, EveryReturnedOperationSurvivesSigkill)
{
    std::mt19937 rng(std::random_device{}());
    size_t operations = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // This draw happens in the child's copy of the generator. The parent's own two draws
            // below move its state on, so the next round's driver gets another seed.
            const std::string seed = std::to_string(rng());
            execl(EGM_KILL_DRIVER, EGM_KILL_DRIVER, dir_.path().c_str(), journal().c_str(), seed.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        // Killed once it has done a random number of operations more, at a
        // random moment of the next ones.
        const size_t lines = journal_lines() + 20 + rng() % 60;
        // The target is 20 to 79 lines beyond the count taken after the fork. The result is not
        // checked here: a driver that stopped early shows in its exit status below.
        egm_test::eventually([&] { return journal_lines() >= lines; }, std::chrono::seconds(120));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A driver that ended before the kill keeps its own exit status, 127 when execl failed,
        // and is reported here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the driver ended by itself with " << WEXITSTATUS(status);

        // The stores are opened only after waitpid has returned, so the driver is gone and no
        // longer writes to them.
        ASSERT_EQ(egm_init(dir_.path().c_str(), static_cast<uint32_t>(dir_.path().size())), 0);
        uint32_t tree = 0;
        ASSERT_EQ(egm_open_tree("k.dat", 1, &tree), 0);
        settle(kill_journal::read(journal()), tree);
        verify(tree);
        operations = kill_journal::read(journal()).next_seq;
        ASSERT_EQ(egm_uninit(), 0);
        if (HasFailure())
            break;
    }
    EXPECT_GT(operations, 100u) << "the driver did too little to prove anything";
}

}  // namespace
