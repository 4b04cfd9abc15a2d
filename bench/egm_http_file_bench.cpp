// egm_http_get_file of a large file from nginx on loopback against
// `curl -o FILE` of the same file, in the same run: throughput of each and
// the ratio. The task manager writes the body to "<file>.part" and makes it
// reach the disk once, when the request ends.
//
//   egm_http_file_bench [size in MiB, default 1024] [runs, default 3]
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

#include "test_support/test_nginx.h"
#include "egm/build_em/egm_interface.h"

namespace {

using Clock = std::chrono::steady_clock;

// Written by the callback and polled by with_egm. There is one pair for the whole program, so only
// one request may be in flight at a time.
std::atomic<bool> g_done{false};
std::atomic<int32_t> g_result{0};

int32_t on_event(t_egm_http_call_back *event)
{
    if (event->type == 5) {
        // The result is stored before the flag, so a waiter that sees g_done true reads the result
        // of this event and not an older one.
        g_result = event->result;
        g_done = true;
    }
    return 0;
}

double with_egm(const std::string &url, const std::string &folder, const std::string &name)
{
    t_egm_http_get_file request{};
    // The request holds a pointer to the URL text, which the caller's string keeps alive until
    // this function returns. The folder and the file name are copied into fixed arrays instead;
    // snprintf cuts what doesn't fit while the lengths are taken from the full strings, so both
    // have to fit.
    request.url = url.c_str();
    request.url_len = static_cast<uint32_t>(url.size());
    std::snprintf(request.folder, sizeof request.folder, "%s", folder.c_str());
    request.folder_len = static_cast<uint32_t>(folder.size());
    std::snprintf(request.file_name, sizeof request.file_name, "%s", name.c_str());
    request.file_name_len = static_cast<uint32_t>(name.size());
    request.callback = on_event;
    // Cleared before the request goes out: a flag left from the previous run would end the wait at
    // once, and clearing it later could wipe out this request's own event.
    g_done = false;
    const auto start = Clock::now();
    uint32_t id = 0;
    if (egm_http_get_file(&request, &id) != 0)
        return -1;
    // The poll can add about a millisecond to the time, little against a large file.
    while (!g_done.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return g_result.load() == 0 ? seconds : -1;
}

double with_curl(const std::string &url, const std::string &out)
{
    const auto start = Clock::now();
    // The time covers the fork and the start of curl as well as the transfer.
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("curl", "curl", "-s", "-f", "-o", out.c_str(), url.c_str(), static_cast<char *>(nullptr));
        // Reached only when execlp fails. The non-zero status becomes -1 below, and _exit leaves
        // the parent's exit handlers and copied stdio buffers alone.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // Takes the upper of the two middle values for an even count: index 2 of 4. The vector must
    // not be empty.
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    test_nginx::Server nginx;
    if (!nginx.prepare("egm_http_file_bench_"))
        return 1;
    {
        // The inner scope closes the file, and so flushes it, before nginx starts to serve it.
        std::ofstream big(nginx.www() + "/big.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        // 131 is odd, so the bytes run through all 256 values before they repeat: 7, 138, 13 and
        // so on.
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + 7);
        for (uint64_t i = 0; i < mib; ++i)
            big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (!nginx.start("", {"127.0.0.1"})) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string url = nginx.url("/big.bin");
    const std::string work = nginx.www() + "/../bench_work";
    std::filesystem::create_directories(work);
    std::ofstream(work + "/log.conf") << "logger.default.level=0\n";
    if (egm_init(work.c_str(), static_cast<uint32_t>(work.size())) != 0 || egm_init_network(0) != 0)
        return 1;
    std::vector<double> egm, curl;
    for (int i = 0; i < runs; ++i) {
        const double e = with_egm(url, work, "egm.out");
        // Each output is removed before the next fetch, so both sides create a new file in each
        // run.
        std::filesystem::remove(work + "/egm.out");
        const double c = with_curl(url, work + "/curl.out");
        std::filesystem::remove(work + "/curl.out");
        if (e < 0 || c < 0) {
            std::fprintf(stderr, "a fetch failed (egm %.2f, curl %.2f)\n", e, c);
            return 1;
        }
        egm.push_back(e);
        curl.push_back(c);
        std::printf("run %d: egm_http_get_file %.2f s, curl -o FILE %.2f s\n", i, e, c);
    }
    // Converts MiB to decimal megabytes: 1024 MiB is about 1073.7 MB.
    const double size_mb = double(mib) * 1048576.0 / 1e6;
    const double egm_mbs = size_mb / median(egm);
    const double curl_mbs = size_mb / median(curl);
    // A ratio of throughputs: above 1 means egm_http_get_file was the faster one.
    std::printf("median: egm_http_get_file %.0f MB/s, curl -o FILE %.0f MB/s, ratio %.2f\n", egm_mbs, curl_mbs,
                egm_mbs / curl_mbs);
    egm_uninit();
    return 0;
}
