// The audio player against `ffmpeg -i x.mp3 -f null -`, in one run: a
// 3-minute MP3 (made once with the ffmpeg CLI) is opened (timed, median of
// 20 opens) and played to the end through openal-soft's null device; the
// process's CPU time over the play is compared with the CPU time of the
// ffmpeg CLI decoding the same file to nothing. The play takes 3 minutes
// of real time, as the null device consumes samples at the output rate.
//
//   audio_player_bench [FILE.mp3]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/media/audio_player.h"

using namespace platform;

namespace {

double cpuSeconds(const rusage &r) {
    return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec + r.ru_stime.tv_usec / 1e6;
}

double selfCpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpuSeconds(r);
}

double childCpu(const std::string &cmd) {
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    if (std::system(cmd.c_str()) != 0) return -1;
    getrusage(RUSAGE_CHILDREN, &after);
    return cpuSeconds(after) - cpuSeconds(before);
}

} // namespace

int main(int argc, char **argv) {
    setenv("ALSOFT_DRIVERS", "null", 1);
    setenv("ALSOFT_LOGLEVEL", "0", 1);
    std::string file = argc > 1 ? argv[1] : "audio_player_bench_3min.mp3";
    if (!std::filesystem::exists(file)) {
        const std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                 "\"sine=frequency=440:sample_rate=44100:duration=180\" -ac 2 -b:a 192k " + file;
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "audio_player_bench: ffmpeg could not make %s\n", file.c_str());
            return 1;
        }
    }

    std::vector<double> opens;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto p = AudioPlayer::initWithContentsOfURL(file, nullptr);
        const auto t1 = std::chrono::steady_clock::now();
        if (!p) {
            std::fprintf(stderr, "audio_player_bench: cannot open %s\n", file.c_str());
            return 1;
        }
        opens.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(opens.begin(), opens.end());

    const double peer = childCpu("ffmpeg -hide_banner -loglevel error -i " + file + " -f null -");

    auto player = AudioPlayer::initWithContentsOfURL(file, nullptr);
    const double cpu0 = selfCpu();
    const auto wall0 = std::chrono::steady_clock::now();
    player->play();
    if (!player->hasOutput()) {
        std::fprintf(stderr, "audio_player_bench: the null device did not open\n");
        return 1;
    }
    while (player->isPlaying()) RunLoop::main().runOnce(std::chrono::milliseconds(200));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    player->stop();
    const double cpu = selfCpu() - cpu0;

    std::printf("file                 %s (%.1f s)\n", file.c_str(), player->duration());
    std::printf("open (median of 20)  %.2f ms (goal <= 20 ms)\n", opens[opens.size() / 2]);
    std::printf("play to the end      %.1f s wall, %.3f s CPU\n", wall, cpu);
    std::printf("ffmpeg -f null       %.3f s CPU\n", peer);
    std::printf("ratio                %.2f x (goal <= 1.5 x)\n", peer > 0 ? cpu / peer : 0.0);
    return 0;
}
