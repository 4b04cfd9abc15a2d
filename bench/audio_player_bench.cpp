// The audio player against `ffmpeg -i x.mp3 -f null -`, in one run: a
// 3-minute MP3 (made once with the ffmpeg CLI) is opened (timed, median of
// 20 opens) and played to the end through openal-soft's null device; the
// process's CPU time over the play is compared with the CPU time of the
// ffmpeg CLI decoding the same file to nothing. The play takes 3 minutes
// of real time, as the null device consumes samples at the output rate.
// In the same minutes a child process measures the null device alone: one
// looping stereo buffer of 44.1 kHz mixed for as long, nothing decoded (the
// floor any player on that device pays; the child's own start not counted).
//
//   audio_player_bench [FILE.mp3]
//   audio_player_bench --null-device-only SECONDS   (the child)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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

// The null device mixing one looping source for the given time, with the
// attributes the player gives its own device.
int nullDeviceOnly(double seconds) {
    ALCdevice *device = alcOpenDevice(nullptr);
    const ALCint attributes[] = {ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
    ALCcontext *context = device ? alcCreateContext(device, attributes) : nullptr;
    if (!context) return 1;
    alcSetThreadContext(context);
    std::vector<int16_t> pcm(44100 * 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i / 2 % 100) * 300 - 15000);
    ALuint source = 0, buffer = 0;
    alGenSources(1, &source);
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_STEREO16, pcm.data(), ALsizei(pcm.size() * sizeof(int16_t)), 44100);
    alSourcei(source, AL_BUFFER, ALint(buffer));
    alSourcei(source, AL_LOOPING, AL_TRUE);
    const double cpu0 = selfCpu();
    alSourcePlay(source);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    alSourceStop(source);
    std::printf("%.6f\n", selfCpu() - cpu0); // the child's start is not counted
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    alcSetThreadContext(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return 0;
}

// CPU seconds of each thread of this process so far, with its name.
std::vector<std::pair<std::string, double>> threadCpu() {
    std::vector<std::pair<std::string, double>> out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name, stat;
        if (FILE *f = std::fopen((task.path() / "comm").c_str(), "r")) {
            char buf[64] = {};
            if (std::fgets(buf, sizeof buf, f)) name = buf;
            std::fclose(f);
        }
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (FILE *f = std::fopen((task.path() / "stat").c_str(), "r")) {
            char buf[1024] = {};
            if (std::fgets(buf, sizeof buf, f)) stat = buf;
            std::fclose(f);
        }
        // After the name in parentheses: state is field 3, utime 14, stime 15.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        unsigned long utime = 0, stime = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime) == 2)
            out.emplace_back(task.path().filename().string() + " " + name, (utime + stime) / tick);
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    setenv("ALSOFT_DRIVERS", "null", 1);
    setenv("ALSOFT_LOGLEVEL", "0", 1);
    if (argc > 2 && std::string(argv[1]) == "--null-device-only") return nullDeviceOnly(std::atof(argv[2]));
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
    double floor = -1;
    std::thread floorRun([&] {
        const std::string cmd = std::string(argv[0]) + " --null-device-only " + std::to_string(player->duration());
        if (FILE *child = popen(cmd.c_str(), "r")) {
            if (std::fscanf(child, "%lf", &floor) != 1) floor = -1;
            pclose(child);
        }
    });
    const double cpu0 = selfCpu();
    const auto wall0 = std::chrono::steady_clock::now();
    player->play();
    if (!player->hasOutput()) {
        std::fprintf(stderr, "audio_player_bench: the null device did not open\n");
        return 1;
    }
    while (player->isPlaying()) RunLoop::main().runOnce(std::chrono::milliseconds(200));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const auto threads = threadCpu(); // the device's and the feeding threads end at the stop
    player->stop();
    const double cpu = selfCpu() - cpu0;
    floorRun.join();

    std::printf("file                 %s (%.1f s)\n", file.c_str(), player->duration());
    std::printf("open (median of 20)  %.2f ms (goal <= 20 ms)\n", opens[opens.size() / 2]);
    std::printf("play to the end      %.1f s wall, %.3f s CPU\n", wall, cpu);
    std::printf("ffmpeg -f null       %.3f s CPU\n", peer);
    std::printf("ratio                %.2f x (goal <= 1.5 x)\n", peer > 0 ? cpu / peer : 0.0);
    for (const auto &[thread, seconds] : threads)
        if (seconds >= 0.01) std::printf("  thread %-16s %.2f s CPU (whole run)\n", thread.c_str(), seconds);
    std::printf("null device alone    %.3f s CPU (%.2f x ffmpeg; the player less it: %.2f x)\n", floor,
                peer > 0 ? floor / peer : 0.0, peer > 0 ? (cpu - floor) / peer : 0.0);
    return 0;
}
