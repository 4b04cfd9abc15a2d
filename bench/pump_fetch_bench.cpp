// Fetching through the data pump against curl: 500 small files (1 to 50
// KiB) and 20 files of 5 MiB from nginx on loopback, all requested at once
// as plain file requests, against `curl --parallel --parallel-max 20` of the
// same addresses in the same run. Wall time of each and the ratio. The
// requests are the pump's defaults (Last-Modified recorded, gzip accepted).
//
// The pump's own pace sets a floor: a file request is finished on the task
// manager's 100 ms tick, the worker starts, stores or delivers one item per
// turn and sleeps 20 ms in a turn with nothing to do, and at most 20
// requests are under way.
//
//   pump_fetch_bench [runs, default 3]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "egm/build_em/egm_interface.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "platform/foundation/environment.h"
#include "test_support/test_nginx.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Counter : CVWX::IRDCBTarget {
    std::atomic<int> done{0}, failed{0};
    void RDDoneProc(int, void *, int result) override
    {
        if (result != 0)
            ++failed;
        ++done;
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Item {
    std::string path;
    uint64_t size;
};

double withPump(const test_nginx::Server &nginx, const std::vector<Item> &items, const std::string &folder)
{
    Counter counter;
    auto *pump = CVWX::CDataProxy::getInstance();
    const auto start = Clock::now();
    for (size_t i = 0; i < items.size(); ++i) {
        CVWX::RFParams p;
        p.url = nginx.url(items[i].path);
        p.folder = folder;
        p.fileName = std::to_string(i);
        p.rdTarget = &counter;
        pump->requestFileData(p);
    }
    while (counter.done.load() < static_cast<int>(items.size()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (counter.failed.load() != 0)
        return -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (fs::file_size(folder + "/" + std::to_string(i)) != items[i].size)
            return -1;
    return seconds;
}

double withCurl(const test_nginx::Server &nginx, const std::vector<Item> &items, const std::string &folder)
{
    fs::create_directories(folder);
    const std::string config = folder + "/curl.config";
    {
        std::ofstream out(config);
        for (size_t i = 0; i < items.size(); ++i)
            out << "url = \"" << nginx.url(items[i].path) << "\"\noutput = \"" << folder << "/" << i << "\"\n";
    }
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stderr); // its parallel progress lines
        execlp("curl", "curl", "-s", "-f", "--parallel", "--parallel-max", "20", "-K", config.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (fs::file_size(folder + "/" + std::to_string(i)) != items[i].size)
            return -1;
    return seconds;
}

}  // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    test_nginx::Server nginx;
    if (!nginx.prepare("pump_fetch_bench_"))
        return 1;
    std::vector<Item> items;
    for (int i = 0; i < 500; ++i) {
        const uint64_t size = 1024 + (uint64_t(i) * 7919 % 50) * 1024; // 1 to 50 KiB
        items.push_back({"/small/" + std::to_string(i), size});
        nginx.put("small/" + std::to_string(i), std::string(size, static_cast<char>('a' + i % 26)));
    }
    for (int i = 0; i < 20; ++i) {
        items.push_back({"/large/" + std::to_string(i), 5u << 20});
        nginx.put("large/" + std::to_string(i), std::string(5u << 20, static_cast<char>('A' + i)));
    }
    if (!nginx.start("", {"127.0.0.1"})) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string root = nginx.www() + "/../bench_root";
    fs::create_directories(root);
    platform::AppFolders::setRoot(root);
    cv_init_resource_path();
    const std::string work = root + "/egm";
    fs::create_directories(work);
    std::ofstream(work + "/log.conf") << "logger.default.level=0\n";
    if (egm_init(work.c_str(), static_cast<uint32_t>(work.size())) != 0)
        return 1;
    egm_init_network(0);
    for (int i = 0; i < 100 && egm_get_network_status() != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    uint64_t total = 0;
    for (const Item &item : items)
        total += item.size;
    std::printf("%zu files, %.1f MB\n", items.size(), total / 1e6);
    std::vector<double> pump, curl;
    for (int i = 0; i < runs; ++i) {
        const std::string a = root + "/pump" + std::to_string(i), b = root + "/curl" + std::to_string(i);
        const double p = withPump(nginx, items, a);
        const double c = withCurl(nginx, items, b);
        fs::remove_all(a);
        fs::remove_all(b);
        if (p < 0 || c < 0) {
            std::fprintf(stderr, "a run failed (pump %.2f, curl %.2f)\n", p, c);
            return 1;
        }
        pump.push_back(p);
        curl.push_back(c);
        std::printf("run %d: data pump %.2f s, curl --parallel %.2f s\n", i, p, c);
    }
    std::printf("median: data pump %.2f s, curl --parallel --parallel-max 20 %.2f s, ratio %.1f\n", median(pump),
                median(curl), median(pump) / median(curl));
    egm_uninit();
    return 0;
}
