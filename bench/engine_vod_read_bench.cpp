// Bytes per second from nginx on 127.0.0.1 through the task manager and the
// engine's VOD reader (netdownload_read as fast as the reader gives data)
// against `curl -s -o /dev/null` of the same address in the same run: for a
// plain address (a VOD task that keeps the file on disk) and for a play
// record with cookie text (a task that keeps nothing on disk).
//
//   engine_vod_read_bench [MiB, default 256] [runs, default 3] [nginx limit_rate, e.g. 20k]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine_bench_common.h"
#include "player/engine/elm_io/netdownload.h"

namespace {

using namespace engine_bench;

// Seconds to read the whole address through the reader; negative on failure.
// With `no_disk` the address goes in a play record whose cookie text makes
// the task keep nothing on disk.
double read_through_engine(const std::string &address, uint64_t size, bool no_disk)
{
    const auto start = Clock::now();
    std::vector<uint8_t> record(ELM_MOVIE_INFO_SIZE, 0);
    const char cookie[] = "Cookie: bench=1";
    std::memcpy(record.data() + ELM_MI_URL, address.data(), std::min(address.size(), ELM_MI_URL_LEN - 1));
    std::memcpy(record.data() + ELM_MI_COOKIE, cookie, sizeof cookie - 1);
    net_reader *r = no_disk ? netdownload_open_with_user_data(address.c_str(), record.data())
                            : netdownload_open(address.c_str());
    if (r == nullptr)
        return -1;
    std::vector<uint8_t> buffer(256 * 1024);
    uint64_t got = 0;
    while (got < size && seconds_since(start) < 600) {
        uint32_t length = static_cast<uint32_t>(buffer.size());
        netdownload_read(buffer.data(), &length, r);
        got += length;
        if (length == 0)
            usleep(200);
    }
    const double seconds = seconds_since(start);
    netdownload_close(r);
    return got == size ? seconds : -1;
}

}  // namespace

int main(int argc, char **argv)
{
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string limit = argc > 3 ? argv[3] : "";
    const uint64_t size = mib << 20;
    const std::string file = media_dir() + "/vod_read_" + std::to_string(mib) + ".bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::mt19937 rng(7);
        std::vector<uint32_t> block(1 << 18);
        for (uint64_t done = 0; done < size; done += block.size() * 4) {
            for (auto &w : block)
                w = rng();
            out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(block.size() * 4));
        }
    }
    Network net;
    if (!net.start({{"movie.bin", file}}, limit.empty() ? "" : "limit_rate " + limit + ";"))
        return 1;
    netdownload_init();
    std::vector<double> disk, no_disk, curl;
    for (int i = 0; i < runs; ++i) {
        curl.push_back(time_command("curl -s -o /dev/null '" + net.url("movie.bin") + "'"));
        disk.push_back(read_through_engine(net.url("movie.bin"), size, false));
        no_disk.push_back(read_through_engine(net.url("movie.bin"), size, true));
        if (disk.back() < 0 || no_disk.back() < 0) {
            std::fprintf(stderr, "the reader did not deliver the file\n");
            return 1;
        }
    }
    const double mb = static_cast<double>(size) / (1 << 20);
    const double peer = mb / median(curl);
    for (const auto &[what, times] : {std::pair{"kept on disk", &disk}, std::pair{"nothing on disk", &no_disk}})
        std::printf("%llu MiB%s%s, %-15s: engine reader %.2f MiB/s | curl %.2f MiB/s | ratio %.3f\n",
                    static_cast<unsigned long long>(mib), limit.empty() ? "" : " at ", limit.c_str(), what,
                    mb / median(*times), peer, median(curl) / median(*times));
    std::filesystem::remove(file);
    return 0;
}
