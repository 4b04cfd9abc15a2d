// A horizontal drag over the picture of a playing 1280x720 title: one
// second of moves at 60 events a second through the whole screen (the pan,
// the seek pop-up, the progress slider, the seek request to player control).
// Reported: the main thread's CPU per event (goal: at most 0.5 ms), and the
// time from the release to the first picture drawn at the drag's final
// target, against one seek to the same target in the same run (goal: at
// most 1.5 times the single seek).
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "platform/foundation/environment.h"
#include "player_screen_bench_common.h"

namespace {

double dragSeekThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long long dragSeekPosition(LumoPlayerViewController &s) {
    return playerAdapterCallFunc("getPlayerCurrentTime:", platform::Value(), s.playerAdapter()).intValue();
}

// Seconds from now until a picture is drawn with the position at target
// (within a second), or -1.
double dragSeekUntilPictureAt(player_screen_bench::World &w, LumoPlayerViewController &s, long long target) {
    const auto t0 = std::chrono::steady_clock::now();
    bool there = false;
    uint64_t frames = 0;
    const bool done = w.turn(
        [&] {
            if (!there && std::llabs(dragSeekPosition(s) - target) <= 1) {
                there = true;
                frames = s.lumoVideoView->framesPassed();
            }
            return there && s.lumoVideoView->framesPassed() > frames;
        },
        10);
    return done ? player_screen_bench::seconds(t0, std::chrono::steady_clock::now()) : -1;
}

} // namespace

int main() {
    player_screen_bench::World w;
    const std::string file = player_bench::clip(1280, 720, 20);
    if (file.empty()) return 1;
    auto screen = w.open(platform::Array{platform::Value(2), platform::Value(file), platform::Value("clip.mp4"),
                                         platform::Value("")},
                         2);
    if (!w.turn([&] { return screen->isLoadFileSuccess() && screen->scrubberRunning(); }, 30)) {
        std::fprintf(stderr, "the title did not load\n");
        return 1;
    }
    w.turn([] { return false; }, 1.0);
    const int events = 60;
    const float y = 384, x0 = 200, x1 = 500;
    w.driver.touchDown(1, {x0, y});
    double moveCpu = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= events; ++i) {
        const auto due = t0 + std::chrono::microseconds(static_cast<long long>(i * 1e6 / events));
        w.turn([&] { return std::chrono::steady_clock::now() >= due; }, 0.1);
        const float x = x0 + (x1 - x0) * float(i) / float(events);
        const double a = dragSeekThreadCpu();
        w.driver.touchMove(1, {x, y});
        moveCpu += dragSeekThreadCpu() - a;
    }
    const long long target = screen->lumoProgressSlider->value();
    const unsigned seeks = screen->seekCount;
    w.driver.touchUp(1, {x1, y});
    const double afterDrag = dragSeekUntilPictureAt(w, *screen, target);

    // One seek to the same target from the start, for comparison.
    playerAdapterCallFunc("setPlayerSeek:", platform::Value(0LL), screen->playerAdapter());
    w.turn([&] { return dragSeekPosition(*screen) <= 1; }, 10);
    w.turn([] { return false; }, 0.5);
    playerAdapterCallFunc("setPlayerSeek:", platform::Value(target), screen->playerAdapter());
    const double single = dragSeekUntilPictureAt(w, *screen, target);
    w.close();

    std::printf("%d moves, %u seeks sent, final target %lld s\n", events, seeks, target);
    std::printf("  main thread per event            %7.3f ms  (goal <= 0.5 ms)\n", moveCpu * 1000 / events);
    std::printf("  release to the picture at target %7.1f ms\n", afterDrag * 1000);
    std::printf("  one seek to the same target      %7.1f ms\n", single * 1000);
    if (afterDrag > 0 && single > 0)
        std::printf("  ratio                            %7.2f    (goal <= 1.5)\n", afterDrag / single);
    return afterDrag > 0 && single > 0 ? 0 : 1;
}
