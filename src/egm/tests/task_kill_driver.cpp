// Driver of the task kill test: creates, pauses, resumes and destroys download
// tasks while they download, journalling each operation before it starts and
// after it returned, and each finish the task manager reports, until the test
// kills it. Tasks start again by themselves after a restart. Arguments: system folder, journal path, random seed, base URL of
// the test's server.
//
//   B <seq> create <file>   E <seq> <task id>
//   B <seq> pause <id>      E <seq> <result>
//   B <seq> resume <id>     E <seq> <result>
//   B <seq> destroy <id>    E <seq> <result>
//   F <id>                  (the finish reached the state callback)
//
// Task <seq> downloads "<base>/f<file>.bin?t=<seq>" under the name "t<seq>.bin".
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "egm/build_em/egm_interface.h"

namespace {

int g_journal = -1;

void line(const std::string &text)
{
    const std::string out = text + "\n";
    if (::write(g_journal, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
        std::_Exit(3);
}

void on_state(uint32_t id, t_egm_task_info *info)
{
    if (info->state == EGM_STATE_SUCCESS)
        line("F " + std::to_string(id));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 6)
        return 2;
    const std::string folder = argv[1];
    g_journal = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::mt19937 rng(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    const std::string base = argv[4];
    uint64_t seq = std::strtoull(argv[5], nullptr, 10);
    if (g_journal < 0 || egm_init(folder.c_str(), static_cast<uint32_t>(folder.size())) != 0)
        return 4;
    const std::string downloads = folder + "/dl";
    if (egm_set_download_path(downloads.c_str(), static_cast<uint32_t>(downloads.size())) != 0 ||
        egm_set_task_state_changed_callback(on_state) != 0 ||
        egm_settings_set_bool_item("system.task_auto_start", 1) != 0 || egm_init_network(0) != 0)
        return 5;
    for (;; ++seq) {
        std::vector<uint32_t> ids(4096);
        uint32_t count = 0;
        std::vector<uint32_t> known;
        for (uint32_t state = EGM_STATE_WAITING; state <= EGM_STATE_FAILED; ++state) {
            count = static_cast<uint32_t>(ids.size());
            if (egm_get_task_id_by_state(state, ids.data(), &count) == 0)
                known.insert(known.end(), ids.begin(), ids.begin() + count);
        }
        const uint32_t kind = rng() % 100;
        const std::string s = std::to_string(seq);
        if (kind < 35 || known.empty()) {
            const uint32_t file = rng() % 4;
            const std::string url = base + "/f" + std::to_string(file) + ".bin?t=" + s;
            const std::string name = "t" + s + ".bin";
            t_egm_create_task t{};
            t.type = EGM_TASK_URL;
            t.url = url.c_str();
            t.url_len = static_cast<uint32_t>(url.size());
            t.file_name = name.c_str();
            t.file_name_len = static_cast<uint32_t>(name.size());
            line("B " + s + " create " + std::to_string(file));
            uint32_t id = 0;
            if (egm_create_task(&t, &id) != 0)
                return 6;
            line("E " + s + " " + std::to_string(id));
        } else {
            const uint32_t id = known[rng() % known.size()];
            const char *what = kind < 60 ? "pause" : kind < 85 ? "resume" : "destroy";
            line("B " + s + " " + what + " " + std::to_string(id));
            int32_t rc = 0;
            if (kind < 60)
                rc = egm_pause_task(id);
            else if (kind < 85)
                rc = egm_resume_task(id);
            else
                rc = egm_destroy_task(id, 1);
            line("E " + s + " " + std::to_string(rc));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
    }
}
