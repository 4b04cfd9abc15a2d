// Driver of the kill test: changes a tree and the settings without end,
// journalling each operation before it starts and after it returned, until
// the test kills it. Arguments: system folder, journal path, random seed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "egm/build_em/egm_interface.h"
#include "egm/tests/kill_journal.h"

namespace {

int g_journal = -1;

// Appends one whole line with a single write, so no part of it waits in a process buffer when the
// kill comes. A failed or short write ends the process with code 3, since the journal would no
// longer tell what was done.
void line(const std::string &text)
{
    const std::string out = text + "\n";
    if (::write(g_journal, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
        std::_Exit(3);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const std::string folder = argv[1];
    g_journal = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::mt19937 rng(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if (g_journal < 0 || egm_init(folder.c_str(), static_cast<uint32_t>(folder.size())) != 0)
        return 4;
    uint32_t tree = 0;
    if (egm_open_tree("k.dat", 1, &tree) != 0)
        return 5;
    // Picks up the tree left by earlier runs; next_seq keeps sequence numbers, and so node names,
    // from repeating. An operation still pending in the journal is not applied to the nodes.
    kill_journal::Model model = kill_journal::read(argv[2]);
    uint64_t seq = model.next_seq;
    for (;; ++seq) {
        std::vector<uint32_t> ids;
        for (const auto &entry : model.nodes)
            ids.push_back(entry.first);  // 0 is the root
        // The list is never empty: the model starts with id 0 and a delete never picks it.
        const uint32_t pick = ids[rng() % ids.size()];
        // A draw of 0 to 39 creates, 40 to 64 sets data, 65 to 79 deletes and the rest write a
        // setting. With the root picked, 40 to 79 also end up as a setting.
        const uint32_t kind = rng() % 100;
        const std::string s = std::to_string(seq);
        kill_journal::Op op;
        op.seq = seq;
        if (kind < 40) {
            const std::string name = "n" + s;
            // The closing 0 fills the second number the reader expects; without it the line would
            // count as cut and be dropped.
            line("B " + s + " create " + std::to_string(pick) + " 0");
            uint32_t id = 0;
            // The root is 0 only in the model; here the tree's own id is passed for it.
            if (egm_create_node(tree, pick == 0 ? tree : pick, name.data(), static_cast<uint32_t>(name.size()),
                                nullptr, 0, &id) != 0)
                return 6;
            line("E " + s + " " + std::to_string(id));
            op.kind = "create";
            op.a = pick;
            op.result = id;
        } else if (kind < 65 && pick != 0) {
            const uint32_t length = rng() % 300;
            const std::string data = kill_journal::data_of(seq, length);
            line("B " + s + " set " + std::to_string(pick) + " " + std::to_string(length));
            if (egm_set_node_data(tree, pick, data.data(), length) != 0)
                return 7;
            line("E " + s);
            op.kind = "set";
            op.a = pick;
            op.b = length;
        } else if (kind < 80 && pick != 0) {
            line("B " + s + " del " + std::to_string(pick) + " 0");
            if (egm_delete_node(tree, pick) != 0)
                return 8;
            line("E " + s);
            op.kind = "del";
            op.a = pick;
        } else {
            const std::string key = "kill.k" + std::to_string(rng() % 10);
            const std::string value = "v" + s;
            line("B " + s + " key " + key + " " + value);
            if (egm_settings_set_str_item(key.c_str(), value.c_str()) != 0)
                return 9;
            line("E " + s);
            op.kind = "key";
            op.key = key;
            op.value = value;
        }
        model.apply(op);
    }
}
