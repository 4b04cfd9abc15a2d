// Bytes per second from nginx on 127.0.0.1 through the task manager and the
// engine's VOD reader (netdownload_read as fast as the reader gives data)
// against `curl -s -o /dev/null` of the same address in the same run.
//
//   engine_vod_read_bench [MiB, default 256] [runs, default 3]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine_bench_common.h"
#include "player/engine/elm_io/netdownload.h"

namespace {

using namespace engine_bench;

// Seconds to read the whole address through the reader; negative on failure.
double read_through_engine(const std::string &address, uint64_t size)
{
    const auto start = Clock::now();
    net_reader *r = netdownload_open(address.c_str());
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
    if (!net.start({{"movie.bin", file}}))
        return 1;
    netdownload_init();
    std::vector<double> engine, curl;
    for (int i = 0; i < runs; ++i) {
        curl.push_back(time_command("curl -s -o /dev/null '" + net.url("movie.bin") + "'"));
        engine.push_back(read_through_engine(net.url("movie.bin"), size));
        if (engine.back() < 0) {
            std::fprintf(stderr, "the reader did not deliver the file\n");
            return 1;
        }
    }
    const double mb = static_cast<double>(size) / (1 << 20);
    std::printf("%llu MiB: engine reader %.0f MiB/s | curl %.0f MiB/s | ratio %.2f\n",
                static_cast<unsigned long long>(mib), mb / median(engine), mb / median(curl),
                median(curl) / median(engine));
    std::filesystem::remove(file);
    return 0;
}
