// Loads a task store made of arbitrary bytes and reads every task that
// loaded, then saves through a new task. The store loads, falls back to its
// backup or starts anew; it never crashes, and the bytes it was given are
// never lost: they stay at the path, or are kept as the ".old" companion.
//
// The input's first byte: bit 0 puts a sound backup beside the store; bit 1
// says the rest is compact, since the records begin at 262,220 bytes, after
// an order list that is mostly zero: a 32-bit length H (little-endian), then
// H bytes that begin the file, which then runs on with zeros up to the
// first record and with the input's remaining bytes from there. Without bit
// 1 the rest is the file as it stands.
//
// The task manager starts once. Each input then costs the store's work
// alone, in one pass on the task manager's thread: the stored tasks load as
// at a start (the loading thread's work, done in place), every task is read through
// the handlers of the egm_ calls (as those calls run them, without the
// hand-over to the thread for each), a task is created, and the table is
// saved and cleared and the store closed as at a stop. The folder is on a
// memory file system when there is one: the store syncs its writes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "common/common/critical_error.h"
#include "egm/build_em/egm_interface.h"
#include "egm/download_manager/download_manager.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_asyn_frame/em_post_call.h"
#include "egm/em_common/em_errcode.h"
#include "egm/vod_task/vod_task.h"
#include "fuzz_check.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFirstRecord = 262220;

// The store file an input describes: `head`, zeros up to `gap_end`
// (when it is past the head), then `tail`.
struct StoreFile {
    std::string_view head, tail;
    size_t gap_end = 0;
    size_t size() const { return std::max(head.size(), gap_end) + tail.size(); }
};

StoreFile describe(const uint8_t *data, size_t size)
{
    const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    StoreFile file;
    if ((data[0] & 2) == 0 || rest.size() < 4) {
        file.head = rest;
        return file;
    }
    const size_t h = std::min<size_t>(
        uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24, rest.size() - 4);
    file.head = rest.substr(4, h);
    file.gap_end = kFirstRecord;
    file.tail = rest.substr(4 + h);
    return file;
}

void write_at(int fd, std::string_view bytes, size_t at)
{
    check(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size()));
}

// Written with its zeros as a hole.
void write_store_file(const fs::path &path, const StoreFile &file)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    check(fd >= 0);
    write_at(fd, file.head, 0);
    check(::ftruncate(fd, static_cast<off_t>(std::max(file.head.size(), file.gap_end))) == 0);
    write_at(fd, file.tail, std::max(file.head.size(), file.gap_end));
    ::close(fd);
}

// Whether the file at path holds exactly the described bytes.
bool holds(const fs::path &path, const StoreFile &file)
{
    static std::vector<char> buffer;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || static_cast<size_t>(in.tellg()) != file.size())
        return false;
    buffer.resize(file.size());
    in.seekg(0);
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    static const std::vector<char> zeros(kFirstRecord + 1, '\0');
    const std::string_view got(buffer.data(), buffer.size());
    const size_t gap_start = file.head.size(), tail_start = std::max(file.head.size(), file.gap_end);
    return got.substr(0, gap_start) == file.head &&
           std::memcmp(got.data() + gap_start, zeros.data(), tail_start - gap_start) == 0 &&
           got.substr(tail_start) == file.tail;
}

constexpr auto &P = em_para_ptr;
constexpr auto &N = em_para_num;

// Runs the handler of an egm_ call on the task manager's thread, as the
// call has it run there, and answers its result.
int32_t call(EM_FRAME_FUNC handler, std::initializer_list<EM_PARA_WORD> words)
{
    EM_POST_PARA para{};
    uint32_t i = 0;
    for (const EM_PARA_WORD &w : words)
        para.arg[i++] = w;
    para.result = -1;
    handler(&para);
    return para.result;
}

const fs::path &folder()
{
    static const fs::path dir = [] {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "task_store_fuzz_XXXXXX").string();
        check(mkdtemp(pattern.data()) != nullptr);
        const fs::path made(pattern);
        std::ofstream(made / "log.conf") << "logger.default.level=0\n";
        fs::create_directories(made / "dl");
        const std::string text = made.string();
        check(egm_init(text.c_str(), static_cast<uint32_t>(text.size())) == 0);
        const std::string downloads = (made / "dl").string();
        egm_set_download_path(downloads.c_str(), static_cast<uint32_t>(downloads.size()));
        // The tasks of the start go, as at a stop.
        em_post_call([] {
            while (dt_is_loading() == 1)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            return dt_clear();
        });
        std::atexit([] { egm_uninit(); });
        return made;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fs::path &dir = folder();
    if (size == 0)
        return 0;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("egm_task_store.dat", 0) == 0)
            fs::remove_all(entry.path());
    for (const auto &entry : fs::directory_iterator(dir / "dl"))
        fs::remove_all(entry.path());
    const StoreFile bytes = describe(data, size);
    const fs::path store = dir / "egm_task_store.dat";
    write_store_file(store, bytes);
    if ((data[0] & 1) != 0) {
        // A sound store without tasks: the head and the counter.
        static const std::string sound_head("\0\0\1\0\0\0\0\0\1", 9);
        StoreFile sound;
        sound.head = sound_head;
        sound.gap_end = kFirstRecord + 1;
        write_store_file(dir / "egm_task_store.dat.bak", sound);
    }

    em_post_call([] {
        // A start.
        em_set_critical_error(0);
        set_critical_error(0);
        dt_load_tasks_here();
        // The calls answer a critical error the load set, as the egm_ calls
        // do.
        if (em_get_critical_error() == 0) {
            static std::vector<uint32_t> ids(64);
            for (uint32_t state = 0; state <= 5; ++state) {
                auto count = static_cast<uint32_t>(ids.size());
                int32_t rc = call(dt_get_task_id_by_state, {N(state), P(ids.data()), P(&count)});
                if (rc == EGM_ERR_BUFFER_TOO_SMALL) {
                    ids.resize(count);
                    rc = call(dt_get_task_id_by_state, {N(state), P(ids.data()), P(&count)});
                }
                if (rc != 0)
                    continue;
                for (uint32_t i = 0; i < count; ++i) {
                    t_egm_task_info info{};
                    if (call(ids[i] > EGM_VOD_TASK_ID_MIN ? vod_get_task_info : dt_get_task_info,
                             {N(ids[i]), P(&info)}) == 0)
                        check(info.state <= 5);
                    char url[1024] = {}, tcid[41] = {};
                    call(dt_get_task_url, {N(ids[i]), P(url)});
                    call(dt_get_task_tcid, {N(ids[i]), P(tcid)});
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
            call(dt_create_task, {P(&task), P(&id)});
        }
        // A stop: the table is saved and cleared, the store closed.
        return dt_clear();
    });

    if (fs::exists(dir / "egm_task_store.dat.old"))
        check(holds(dir / "egm_task_store.dat.old", bytes));
    else
        check(fs::exists(store));
    return 0;
}
