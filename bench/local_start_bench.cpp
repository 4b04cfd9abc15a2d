// The local module's start against the task manager's own start, in the same
// run: 500 paused download tasks in the task manager's store and the same
// 500 as episodes in the local task tree. The task manager's start is timed
// from egm_init until all 500 tasks are listed again; the module's start is
// the load of module 6 (tree read, records restored, folders scanned).
//
// Then the Wi-Fi listing of "getLocalMovieList:" with 500 received files and
// 50 unfinished-upload records.
//
//   local_start_bench [folder on the disk to measure, default the temporary folder]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "egm/build_em/egm_interface.h"
#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CLocal.h"
#include "logic/CWifiTrans.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTasks = 500;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

uint32_t listedTasks() {
    uint32_t total = 0;
    for (uint32_t state = 0; state <= 4; ++state) {
        uint32_t count = 0;
        egm_get_task_id_by_state(state, nullptr, &count);
        total += count;
    }
    return total;
}

bool startTaskManager(const std::string &home) {
    if (egm_init(home.c_str(), static_cast<uint32_t>(home.size())) != 0) return false;
    const std::string downloads = home + "GDDownload/";
    egm_set_download_path(downloads.c_str(), static_cast<uint32_t>(downloads.size()));
    return true;
}

// Waits (bounded) until the task manager lists n tasks.
bool waitListed(uint32_t n) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (listedTasks() < n) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path root = base / ("local_start_bench_" + std::to_string(::getpid()));
    platform::AppFolders::setRoot(root.string());
    platform::AppFolders::create();
    cv_init_resource_path();
    const std::string home = cv_get_home_path();
    for (const char *sub : {"GDDownload", "VERezu", "OnlineSubtitle"}) fs::create_directories(home + sub);
    std::ofstream(home + "log.conf") << "logger.default.level=0\n";
    if (!startTaskManager(home)) {
        std::fprintf(stderr, "the task manager did not start\n");
        return 1;
    }
    egm_settings_set_bool_item(LOCAL_SETTING_STORE_UPDATED, 1);
    CVFramework::getObj()->setProtoCenter(std::make_shared<LMProtoCenter>());

    // 500 paused tasks, each an episode node of the tree.
    uint32_t tree = 0;
    egm_open_tree(CTaskUtil::TreePath().c_str(), 1, &tree);
    for (int i = 0; i < kTasks; ++i) {
        const std::string url = "http://127.0.0.1:9/bench/" + std::to_string(i) + ".mp4";
        t_egm_create_task t{};
        t.type = EGM_TASK_URL;
        t.url = url.c_str();
        t.url_len = static_cast<uint32_t>(url.size());
        t.create_paused = 1;
        uint32_t id = 0;
        if (egm_create_task(&t, &id) != 0) {
            std::fprintf(stderr, "task %d not created\n", i);
            return 1;
        }
        _LOCAL_DOWNLOAD_TASK_INFO info;
        info.movieId = static_cast<uint32_t>(1000 + i / 10);
        info.episodeIndex = static_cast<uint32_t>(i % 10);
        info.name = "Title " + std::to_string(i / 10);
        info.subName = "Episode " + std::to_string(i % 10);
        info.taskIds = {id};
        info.taskId = id;
        info.status = LOCAL_STATUS_PAUSED;
        std::vector<uint8_t> data(static_cast<size_t>(CTaskUtil::CalcDownloadTaskInfoSize(info)));
        CTaskUtil::TranslateDownloadTaskInfoToData(info, data.data());
        uint32_t node = 0;
        const char *name = LOCAL_NODE_VOD;
        egm_create_node(tree, tree, name, static_cast<uint32_t>(std::strlen(name)), data.data(),
                        static_cast<uint32_t>(data.size()), &node);
    }
    egm_close_tree(tree);

    std::vector<double> manager, module;
    CVWX::cv_addModule<CLocal>(6);
    for (int round = 0; round < 5; ++round) {
        egm_uninit();
        const auto start = Clock::now();
        if (!startTaskManager(home) || !waitListed(kTasks)) {
            std::fprintf(stderr, "the task manager did not list its tasks\n");
            return 1;
        }
        manager.push_back(since(start));
        const auto load = Clock::now();
        if (!CVWX::cv_loadModule(6)) {
            std::fprintf(stderr, "module 6 did not load\n");
            return 1;
        }
        module.push_back(since(load));
        size_t restored = 0;
        for (const auto &f : CVWX::cv_getModule<CLocal>(6)->GetLocalVodTaskFolderList()) restored += f.episodes.size();
        if (restored != kTasks) std::fprintf(stderr, "restored %zu episodes\n", restored);
        CVWX::cv_unloadModule(6);
        platform::RunLoop::main().runUntilIdle();
    }
    std::printf("start with %d tasks: task manager %.1f ms, local module %.1f ms (median of 5), ratio %.2f\n", kTasks,
                median(manager) * 1e3, median(module) * 1e3, median(module) / median(manager));

    // The Wi-Fi listing: 500 received files, 50 of them still recorded as unfinished.
    for (int i = 0; i < kTasks; ++i) std::ofstream(home + "VERezu/file" + std::to_string(i) + ".mp4") << "data";
    CVWX::CRecord<_WifiRecordType> records(CWifiTrans::recordFilePath());
    for (int i = 0; i < 50; ++i) {
        _WifiRecordType r;
        std::snprintf(r.name, sizeof r.name, "file%d.mp4", i * 10);
        records.addUniqueRecord(r);
    }
    CVWX::cv_loadModule(6);
    std::vector<double> listing;
    size_t shown = 0;
    const platform::Value param(platform::Array{platform::Value(1)});
    for (int round = 0; round < 20; ++round) {
        const auto start = Clock::now();
        shown = cv_protoCallGet(platform::Selector("getLocalMovieList:"), param).count();
        listing.push_back(since(start));
    }
    // What one record-file read per file would cost (the test the listing
    // made before it read the file once).
    const auto perFile = Clock::now();
    int complete = 0;
    for (const auto &e : CVWX::cv_getModule<CLocal>(6)->GetLocalWifiTransferTaskList())
        complete += CWifiTrans::getIsSuccessFileFromOuter(e.name);
    const double perFileTime = since(perFile);
    std::printf("Wi-Fi listing of %d files with 50 unfinished: %zu shown, %.2f ms (median of 20); one read per file "
                "instead: %d complete, %.2f ms\n",
                kTasks, shown, median(listing) * 1e3, complete, perFileTime * 1e3);
    CVWX::cv_removeModule(6);
    platform::RunLoop::main().runUntilIdle();
    egm_uninit();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
