// VOD reads of a finished download against pread on the same file in the same
// run: 64 KiB egm_read_vod_file reads over a finished 512 MiB download (its
// file in the page cache) against a loop of 64 KiB preads over that file.
// Every VOD read crosses the call gate to the task-manager thread. Prints both
// throughputs and the ratio.
//
//   egm_vod_read_bench [folder on the disk to measure, default the temporary folder]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "egm/build_em/egm_interface.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kSize = 512ull << 20;
constexpr uint32_t kChunk = 64u << 10;
constexpr int kPasses = 4;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char **argv)
{
    const std::string base = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    std::string dir = base + "/egm_vod_read_bench_XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        return 1;
    const std::string dl = dir + "/dl";
    std::filesystem::create_directories(dl);
    std::ofstream(dir + "/log.conf") << "logger.default.level=0\n";
    // The finished file, and a download task of its name: its start finds the
    // finished file (the engine answers 4222), so the task is finished and
    // the player reads straight from the file.
    {
        std::vector<char> block(1u << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31 + 7);
        std::ofstream out(dl + "/movie.mp4", std::ios::binary);
        for (uint64_t done = 0; done < kSize; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (egm_init(dir.c_str(), static_cast<uint32_t>(dir.size())) != 0)
        return 1;
    egm_set_download_path(dl.c_str(), static_cast<uint32_t>(dl.size()));
    egm_init_network(0);
    const std::string url = "http://127.0.0.1:9/movie.mp4";
    t_egm_create_task t{};
    t.type = EGM_TASK_URL;
    t.url = url.c_str();
    t.url_len = static_cast<uint32_t>(url.size());
    t.file_name = "movie.mp4";
    t.file_name_len = 9;
    t.file_size = kSize;
    uint32_t id = 0;
    int32_t rc = egm_create_task(&t, &id);
    if (rc != 0) {
        std::fprintf(stderr, "create answered %d\n", rc);
        return 1;
    }
    // The scheduler starts it within a few seconds.
    t_egm_task_info info{};
    for (int i = 0; i < 300 && (egm_get_task_info(id, &info) != 0 || info.state != EGM_STATE_SUCCESS); ++i)
        usleep(100000);
    if (info.state != EGM_STATE_SUCCESS) {
        std::fprintf(stderr, "the task did not find its file (state %u)\n", info.state);
        return 1;
    }
    std::vector<char> buffer(kChunk);
    // Warm both paths (the file into the page cache, the task's file open).
    rc = egm_read_vod_file(id, 0, kChunk, buffer.data(), 1000);
    if (rc != 0) {
        std::fprintf(stderr, "read answered %d\n", rc);
        return 1;
    }
    const int fd = ::open((dl + "/movie.mp4").c_str(), O_RDONLY);
    for (uint64_t at = 0; at < kSize; at += kChunk)
        (void)::pread(fd, buffer.data(), kChunk, static_cast<off_t>(at));

    auto start = Clock::now();
    for (int p = 0; p < kPasses; ++p) {
        for (uint64_t at = 0; at < kSize; at += kChunk) {
            if (egm_read_vod_file(id, at, kChunk, buffer.data(), 1000) != 0) {
                std::fprintf(stderr, "read failed at %llu\n", static_cast<unsigned long long>(at));
                return 1;
            }
        }
    }
    const double vod = seconds_since(start);
    start = Clock::now();
    for (int p = 0; p < kPasses; ++p) {
        for (uint64_t at = 0; at < kSize; at += kChunk) {
            if (::pread(fd, buffer.data(), kChunk, static_cast<off_t>(at)) != static_cast<ssize_t>(kChunk))
                return 1;
        }
    }
    const double plain = seconds_since(start);
    ::close(fd);
    const double mb = static_cast<double>(kSize) * kPasses / (1 << 20);
    std::printf("vod read %.0f MB/s | pread %.0f MB/s | ratio %.2f\n", mb / vod, mb / plain, plain / vod);
    egm_uninit();
    std::filesystem::remove_all(dir);
    return 0;
}
