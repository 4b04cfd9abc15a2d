// The player screen's switch from full screen to the small window and back
// over a playing 1280x720 title: every frame of the two 0.3 s animations
// composed at 60 frames a second of the screen's clock. Reported: the
// composition time per frame (goal: at most 16.7 ms) and the time of each
// switch itself.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "player_screen_bench_common.h"

namespace {

struct Frames {
    std::vector<double> ms;
    double switchMs = 0;
};

Frames composeSwitch(player_screen_bench::World &w, const std::function<void()> &doSwitch) {
    Frames f;
    auto a = std::chrono::steady_clock::now();
    doSwitch();
    f.switchMs = player_screen_bench::seconds(a, std::chrono::steady_clock::now()) * 1000;
    for (int i = 0; i < 20; ++i) { // 0.33 s
        w.driver.advance(1.0 / 60);
        a = std::chrono::steady_clock::now();
        (void)w.media.snapshotWindow(*w.driver.window());
        f.ms.push_back(player_screen_bench::seconds(a, std::chrono::steady_clock::now()) * 1000);
    }
    return f;
}

void report(const char *name, Frames f) {
    std::sort(f.ms.begin(), f.ms.end());
    double sum = 0;
    for (double m : f.ms) sum += m;
    std::printf("  %-22s switch %6.2f ms; %zu frames: mean %6.2f ms, median %6.2f ms, worst %6.2f ms (goal <= 16.7)\n",
                name, f.switchMs, f.ms.size(), sum / f.ms.size(), f.ms[f.ms.size() / 2], f.ms.back());
}

} // namespace

int main() {
    player_screen_bench::World w;
    const std::string file = player_bench::clip(1280, 720, 20);
    if (file.empty()) return 1;
    auto screen = w.open(platform::Array{platform::Value(2), platform::Value(file), platform::Value("clip.mp4"),
                                         platform::Value(""), platform::Value("useSamllPlayer")},
                         2);
    if (!w.turn([&] { return screen->isLoadFileSuccess() && screen->scrubberRunning(); }, 30)) {
        std::fprintf(stderr, "the title did not load\n");
        return 1;
    }
    w.turn([] { return false; }, 1.0);
    std::printf("full screen <-> small window over a playing 1280x720 title\n");
    for (int round = 0; round < 3; ++round) {
        report("to the small window", composeSwitch(w, [&] { screen->toSmallWindow(platform::Value()); }));
        w.turn([] { return false; }, 0.3);
        report("to full screen", composeSwitch(w, [&] { screen->enlagerWindow(platform::Value()); }));
        w.turn([] { return false; }, 0.3);
    }
    w.close();
    return 0;
}
