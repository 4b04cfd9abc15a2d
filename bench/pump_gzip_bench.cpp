// mw_uncompress_file (the data pump's gzip file reader) of a 50 MB gzip file
// against `gzip -dc` of the same file into a file in the same folder, in the
// same run: the time of each and the ratio. The reader inflates in 4096-byte
// steps and writes (and syncs) the output once per 4 MiB buffer and once at
// the end.
//
//   pump_gzip_bench [work folder, default ./pump_gzip_work] [size in MB, default 50] [runs, default 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "framework/gale_gz/gale_gz.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename Fn> double timed(Fn fn)
{
    const auto start = Clock::now();
    if (!fn())
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string work = argc > 1 ? argv[1] : "pump_gzip_work";
    const uint64_t mb = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    std::filesystem::create_directories(work);
    const std::string plain = work + "/data.txt", gz = plain + ".gz";
    {
        // Service-document-like text: tags, numbers and words, about 4:1 in gzip.
        std::ofstream out(plain, std::ios::binary);
        std::mt19937 rng(5);
        const char *words[] = {"movie", "title", "poster", "channel", "episode", "score", "area", "year"};
        uint64_t written = 0;
        char line[160];
        while (written < mb * 1000000) {
            const int n = std::snprintf(line, sizeof line, "<item id=\"%u\" kind=\"%s\"><name>%s %u</name></item>\n",
                                        static_cast<unsigned>(rng()), words[rng() % 8], words[rng() % 8],
                                        static_cast<unsigned>(rng() % 100000));
            out.write(line, n);
            written += static_cast<uint64_t>(n);
        }
    }
    if (std::system(("gzip -6 -k -f " + plain).c_str()) != 0)
        return 1;
    std::printf("%s: %.1f MB, %s: %.1f MB\n", plain.c_str(), std::filesystem::file_size(plain) / 1e6, gz.c_str(),
                std::filesystem::file_size(gz) / 1e6);

    std::vector<double> ours, peer;
    for (int i = 0; i < runs; ++i) {
        const std::string a = work + "/ours.out", b = work + "/gzip.out";
        const double o = timed([&] { return mw_uncompress_file(gz.c_str(), a.c_str()) == 0; });
        const double p = timed([&] { return std::system(("gzip -dc " + gz + " > " + b).c_str()) == 0; });
        if (o < 0 || p < 0 || std::filesystem::file_size(a) != std::filesystem::file_size(plain)) {
            std::fprintf(stderr, "a run failed (ours %.2f, gzip %.2f)\n", o, p);
            return 1;
        }
        ours.push_back(o);
        peer.push_back(p);
        std::printf("run %d: mw_uncompress_file %.3f s, gzip -dc %.3f s\n", i, o, p);
        std::filesystem::remove(a);
        std::filesystem::remove(b);
    }
    std::printf("median: mw_uncompress_file %.3f s, gzip -dc %.3f s, ratio %.2f (goal: at most 1.3)\n", median(ours),
                median(peer), median(ours) / median(peer));
    std::filesystem::remove_all(work);
    return 0;
}
