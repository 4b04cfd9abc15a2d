// Wake-ups of the playback engine's threads while nothing happens: an object
// created and waiting for its first command, an object opened but not yet
// playing, and a playing object paused. Each state is held for a few seconds
// and the voluntary and involuntary context switches of every thread of the
// process are counted over that time (/proc/self/task/*/status); the figure
// is wake-ups a second of the whole process and of its busiest thread. The
// peer is the same process doing nothing at all (its own main thread sleeping
// in the same way), so the figure is the engine's own.
//
//   engine_idle_bench [seconds per state, default 5]
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "engine_bench_common.h"

namespace {

using namespace engine_bench;

// Context switches (voluntary + involuntary) per thread id.
std::map<int, long> switches()
{
    std::map<int, long> out;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr)
        return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string key;
        long total = 0;
        while (in >> key) {
            if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
                long v = 0;
                in >> v;
                total += v;
            }
        }
        out[std::atoi(e->d_name)] = total;
    }
    closedir(d);
    return out;
}

// Wake-ups a second over `seconds`: the whole process and its busiest thread.
std::pair<double, double> measure(int seconds)
{
    const auto a = switches();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto b = switches();
    long total = 0, busiest = 0;
    for (const auto &[tid, n] : b) {
        const auto it = a.find(tid);
        const long d = n - (it != a.end() ? it->second : 0);
        total += d;
        busiest = std::max(busiest, d);
        if (std::getenv("ENGINE_IDLE_THREADS") != nullptr && d >= seconds)
            std::printf("  thread %d: %.1f/s\n", tid, static_cast<double>(d) / seconds);
    }
    return {static_cast<double>(total) / seconds, static_cast<double>(busiest) / seconds};
}

void report(const char *state, std::pair<double, double> w)
{
    std::printf("%-28s %8.1f wake-ups/s (busiest thread %6.1f/s)\n", state, w.first, w.second);
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string file = clip(640, 360, 60);
    if (file.empty() || elm_obj_init(media_dir().c_str()) != 0)
        return 1;
    report("nothing (peer)", measure(seconds));

    Player p;
    if (!p.create())
        return 1;
    report("created, no command yet", measure(seconds));

    elm_obj_load(p.handle, file.c_str());
    if (!p.wait_for([&] { return p.count(2) > 0; })) {
        std::fprintf(stderr, "the open did not complete\n");
        return 1;
    }
    report("opened, not playing", measure(seconds));

    elm_obj_play(p.handle);
    if (!p.wait_for([&] { return p.pictures.size() > 25; })) {
        std::fprintf(stderr, "no pictures came\n");
        return 1;
    }
    elm_obj_pause(p.handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    report("paused", measure(seconds));
    if (std::getenv("ENGINE_IDLE_HOLD") != nullptr)
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(std::getenv("ENGINE_IDLE_HOLD"))));
    p.close();
    return 0;
}
