// Driver of the crash-resume test: runs one data manager on a real frame
// the way a download task does, so that the test can kill it at any moment.
//
//   crash_resume_driver run SOURCE DIR SEED
//     Downloads SOURCE into DIR/big.bin: resumes from DIR/big.bin.gd.cfg when
//     it exists (starting afresh when the resume is refused), then puts every
//     run of four units not yet received through dm_put_data in an order
//     shuffled by SEED, as pipes do. Prints "put N" (runs put) as data goes
//     in and "done" once the file is
//     finished and renamed. Exit 0 on success.
//
//   crash_resume_driver torn SOURCE GD CFG WORKDIR STEP
//     For every STEP-th length (and the last 8 lengths) of the progress file
//     CFG, cut it to that length beside a link to the work file GD in
//     WORKDIR and resume from it. A resume must either be refused (both files
//     then gone) or claim only units whose bytes in the work file are those
//     of SOURCE. Prints "loaded L refused R wrong W"; exit 0 when W is 0.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/errcode.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/interface/os_fs.h"
#include "download_engine/tests/whole_file.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/data_manager/file_manager.h"

namespace {

constexpr const char *kName = "big.bin";
constexpr uint32_t kRunUnits = 4;  // units of one put

struct FrameCall {
    std::function<void()> body;
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
};

int32_t run_call(void *arg)
{
    auto *call = static_cast<FrameCall *>(arg);
    call->body();
    std::lock_guard guard(call->lock);
    call->done = true;
    call->cv.notify_all();
    return 0;
}

// Runs body on the frame thread and waits for it.
bool on_frame(std::function<void()> body)
{
    FrameCall call;
    call.body = std::move(body);
    if (post_message_from_other_thread(run_call, &call) != 0)
        return false;
    std::unique_lock guard(call.lock);
    call.cv.wait(guard, [&] { return call.done; });
    return true;
}

// Polls pred on the frame until it holds, at most timeout_s seconds.
template <typename Pred>
bool wait_for(Pred pred, int timeout_s)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        bool ok = false;
        on_frame([&] { ok = pred(); });
        if (ok)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string read_file(const std::string &path) { return test_files::read_whole_file(path); }

bool start_engine_parts()
{
    settings_initialize();
    settings_set_int_item("data_buffer.max_alloc_buffer_size", 8 * 1048576);
    if (start_asyn_frame(nullptr, nullptr, nullptr, nullptr) != 0)
        return false;
    int32_t rc = -1;
    on_frame([&] {
        rc = init_range_module();
        if (rc == 0)
            rc = init_data_manager_module();
        if (rc == 0)
            rc = init_file_manager_module();
    });
    return rc == 0;
}

void stop_engine_parts()
{
    on_frame([] {
        uninit_file_manager_module();
        uninit_data_manager_module();
        uninit_range_module();
    });
    stop_asyn_frame();
    settings_uninitialize();
}

// Stops the data manager and waits until its file is closed and it is gone.
bool release(DATA_MANAGER *dm)
{
    on_frame([&] { dm_unit_data_manager(dm); });
    return wait_for([] { return dm_get_data_manager_num() == 0; }, 30);
}

DATA_MANAGER *new_data_manager(const std::string &dir)
{
    DATA_MANAGER *dm = nullptr;
    on_frame([&] {
        if (dm_init_data_manager(&dm, nullptr) == 0)
            dm_set_file_info(dm, kName, dir.c_str(), "http://127.0.0.1/big.bin", "");
    });
    return dm;
}

int run(const std::string &source_path, std::string dir, uint32_t seed)
{
    if (dir.back() != '/')
        dir += '/';
    const std::string source = read_file(source_path);
    if (source.empty() || !start_engine_parts())
        return 2;
    const std::string cfg = dir + kName + ".gd.cfg";

    DATA_MANAGER *dm = new_data_manager(dir);
    int32_t rc = -1;
    if (std::filesystem::exists(cfg)) {
        on_frame([&] { rc = dm_open_old_file(dm, cfg.c_str()); });
        std::printf("resume %d\n", rc);
        if (rc != 0) {
            // The refused files are gone: start afresh with a new record.
            if (!release(dm))
                return 3;
            dm = new_data_manager(dir);
        }
    }
    if (rc != 0) {
        on_frame([&] {
            dm_shub_no_result(dm);
            rc = dm_set_file_size(dm, source.size());
        });
        if (rc != 0)
            return 4;
    }

    RESOURCE server{};
    init_resource_info(&server, FTP_RESOURCE);
    // Pipes receive runs of a few units; the runs arrive in shuffled order.
    const uint32_t unit = get_data_unit_size();
    const uint32_t units = static_cast<uint32_t>((source.size() + unit - 1) / unit);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < units; i += kRunUnits)
        order.push_back(i);
    std::mt19937 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);

    size_t next = 0;
    uint64_t put = 0;
    while (next < order.size()) {
        int32_t error = 0;
        on_frame([&] {
            for (int batch = 0; batch < 16 && next < order.size(); ++batch) {
                RANGE r{order[next], std::min(kRunUnits, units - order[next])};
                if (dm_range_is_recv(dm, &r) == 1) {
                    ++next;
                    continue;
                }
                const uint64_t pos = static_cast<uint64_t>(r.index) * unit;
                const uint32_t len =
                    static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(r.num) * unit, source.size() - pos));
                uint32_t size = len;
                char *buffer = nullptr;
                if (dm_get_data_buffer(dm, &buffer, &size) != 0)
                    return;  // the pool is full: the buffered data is being written
                std::memcpy(buffer, source.data() + pos, len);
                error = dm_put_data(dm, &r, &buffer, len, size, &server);
                if (error != 0)
                    return;
                ++next;
                ++put;
            }
        });
        if (error != 0) {
            std::printf("put error %d\n", error);
            return 5;
        }
        std::printf("put %llu\n", static_cast<unsigned long long>(put));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!wait_for([&] { return dm_get_status_code(dm) != DM_STATUS_RUNNING; }, 60))
        return 6;
    int32_t status = 0;
    on_frame([&] { status = dm_get_status_code(dm); });
    if (status != DM_STATUS_FINISHED) {
        std::printf("status %d\n", status);
        return 7;
    }
    if (!release(dm))
        return 8;
    stop_engine_parts();
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

// Every unit the resumed data manager claims as written holds the source's
// bytes in the work file.
bool claims_are_true(DATA_MANAGER *dm, const std::string &source, const std::string &work)
{
    const uint32_t unit = get_data_unit_size();
    RANGE_LIST *received = dm_get_recved_range_list(dm);
    for (RANGE_NODE *n = received != nullptr ? received->head : nullptr; n != nullptr; n = n->next) {
        const uint64_t pos = static_cast<uint64_t>(n->range.index) * unit;
        const uint64_t end = std::min<uint64_t>(source.size(), (static_cast<uint64_t>(n->range.index) + n->range.num) * unit);
        if (end > work.size() || pos > end || std::memcmp(source.data() + pos, work.data() + pos, end - pos) != 0)
            return false;
    }
    return true;
}

int torn(const std::string &source_path, const std::string &gd, const std::string &cfg, std::string dir,
         uint32_t step)
{
    if (dir.back() != '/')
        dir += '/';
    const std::string source = read_file(source_path);
    const std::string work = read_file(gd);
    const std::string record = read_file(cfg);
    if (source.empty() || record.empty() || step == 0 || !start_engine_parts())
        return 2;
    std::vector<size_t> lengths;
    for (size_t len = 0; len < record.size(); len += step)
        lengths.push_back(len);
    for (size_t len = record.size() > 8 ? record.size() - 8 : 0; len <= record.size(); ++len)
        lengths.push_back(len);

    const std::string work_copy = dir + kName + ".gd";
    const std::string cfg_copy = work_copy + ".cfg";
    unsigned loaded = 0, refused = 0, wrong = 0;
    for (size_t len : lengths) {
        std::error_code ec;
        std::filesystem::remove(work_copy, ec);
        std::filesystem::remove(cfg_copy, ec);
        // A link: a refused resume deletes only the link, and nothing here
        // writes to the work file.
        std::filesystem::create_hard_link(gd, work_copy, ec);
        if (ec)
            return 9;
        std::ofstream(cfg_copy, std::ios::binary).write(record.data(), static_cast<std::streamsize>(len));
        DATA_MANAGER *dm = new_data_manager(dir);
        int32_t rc = -1;
        bool true_claims = true;
        on_frame([&] {
            rc = dm_open_old_file(dm, cfg_copy.c_str());
            if (rc == 0)
                true_claims = claims_are_true(dm, source, work) && dm_get_file_size(dm) == source.size();
        });
        if (rc == 0) {
            ++loaded;
            if (!true_claims) {
                ++wrong;
                std::printf("wrong claims at length %zu\n", len);
            }
        } else {
            ++refused;
            if (std::filesystem::exists(work_copy) || std::filesystem::exists(cfg_copy)) {
                ++wrong;
                std::printf("refused length %zu left files behind\n", len);
            }
        }
        if (!release(dm))
            return 3;
        std::printf("tried length %zu\n", len);
    }
    stop_engine_parts();
    std::printf("loaded %u refused %u wrong %u\n", loaded, refused, wrong);
    std::fflush(stdout);
    return wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 5 && std::strcmp(argv[1], "run") == 0)
        return run(argv[2], argv[3], static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
    if (argc == 7 && std::strcmp(argv[1], "torn") == 0)
        return torn(argv[2], argv[3], argv[4], argv[5], static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10)));
    std::fprintf(stderr, "usage: %s run SOURCE DIR SEED | torn SOURCE GD CFG WORKDIR STEP\n", argv[0]);
    return 2;
}
