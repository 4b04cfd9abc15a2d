// Starts the task manager on a task store made of arbitrary bytes (the first
// byte decides whether a sound backup lies beside it) and reads every task
// that loaded, then saves through a new task. The store loads, falls back to
// its backup or starts anew; it never crashes, and the bytes it was given are
// never lost: they stay at the path, or are kept as the ".old" companion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "egm/build_em/egm_interface.h"

namespace {

namespace fs = std::filesystem;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

std::string read(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const fs::path &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A sound store without tasks: the head and the counter.
std::string sound_store()
{
    std::string s(262221, '\0');
    s[2] = 1;
    s[8] = 1;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "task_store_fuzz_XXXXXX").string();
        check(mkdtemp(pattern.data()) != nullptr);
        return fs::path(pattern);
    }();
    for (const auto &entry : fs::directory_iterator(dir))
        fs::remove_all(entry.path());
    if (size == 0)
        return 0;
    write(dir / "log.conf", "logger.default.level=0\n");
    fs::create_directories(dir / "dl");
    const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    const fs::path store = dir / "egm_task_store.dat";
    write(store, bytes);
    if ((data[0] & 1) != 0)
        write(dir / "egm_task_store.dat.bak", sound_store());

    const std::string folder = dir.string();
    const int32_t rc = egm_init(folder.c_str(), static_cast<uint32_t>(folder.size()));
    if (rc == 0) {
        const std::string downloads = (dir / "dl").string();
        egm_set_download_path(downloads.c_str(), static_cast<uint32_t>(downloads.size()));
        for (uint32_t state = 0; state <= 5; ++state) {
            std::vector<uint32_t> ids(70000);
            auto count = static_cast<uint32_t>(ids.size());
            if (egm_get_task_id_by_state(state, ids.data(), &count) != 0)
                continue;
            for (uint32_t i = 0; i < count; ++i) {
                t_egm_task_info info{};
                if (egm_get_task_info(ids[i], &info) == 0)
                    check(info.state <= 5);
                egm_get_task_url(ids[i]);
                egm_get_task_tcid(ids[i]);
            }
        }
        // A save after the load.
        const std::string url = "http://n.example/new.bin";
        t_egm_create_task task{};
        task.type = EGM_TASK_URL;
        task.url = url.c_str();
        task.url_len = static_cast<uint32_t>(url.size());
        task.create_paused = 1;
        uint32_t id = 0;
        egm_create_task(&task, &id);
    }
    egm_uninit();

    if (fs::exists(dir / "egm_task_store.dat.old"))
        check(read(dir / "egm_task_store.dat.old") == bytes);
    else
        check(fs::exists(store));
    return 0;
}
