// A drag of the full-screen progress slider on a playing 1280x720 title: one
// second of moves at 120 events a second through the whole screen (the
// slider's tracking, the seek request to player control, the time pop-up),
// each followed by the slider's drawing with its pop-up. Reported: the main
// thread's CPU per event (the move and the drawing), apart the main loop's
// time between events (the title playing on), and the other threads' CPU
// over the drag (the engine's seek work and playback). Goal: at most 0.5 ms per event on the main thread.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>

#include "player_screen_bench_common.h"

namespace {

// The main thread's CPU time, to the nanosecond (getrusage counts in ticks).
double sliderDragThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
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
    w.turn([] { return false; }, 1.0); // the bars have slid in, frames flow
    auto slider = screen->lumoProgressSlider;
    const platform::Rect f = w.driver.frameInWindow(*slider);
    const float y = f.origin.y + f.size.height / 2;
    const int events = 120;
    w.driver.touchDown(1, {f.origin.x + 20, y});
    const player_bench::Usage p0 = player_bench::usage(RUSAGE_SELF);
    const double m0 = sliderDragThreadCpu();
    const unsigned seeks0 = screen->seekCount;
    double moveCpu = 0, drawCpu = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= events; ++i) {
        const auto due = t0 + std::chrono::microseconds(static_cast<long long>(i * 1e6 / events));
        w.turn([&] { return std::chrono::steady_clock::now() >= due; }, 0.1);
        const float x = f.origin.x + 20 + (f.size.width - 40) * float(i) / float(events) * 0.9f;
        const double a = sliderDragThreadCpu();
        w.driver.touchMove(1, {x, y});
        const double b = sliderDragThreadCpu();
        w.driver.snapshot(*slider); // the slider and its pop-up drawn
        moveCpu += b - a;
        drawCpu += sliderDragThreadCpu() - b;
    }
    const double mainCpu = sliderDragThreadCpu() - m0;
    const double allCpu = player_bench::usage(RUSAGE_SELF).cpu - p0.cpu;
    const double wall = player_screen_bench::seconds(t0, std::chrono::steady_clock::now());
    const unsigned seeks = screen->seekCount - seeks0;
    w.driver.touchUp(1, {f.origin.x + f.size.width * 0.9f, y});
    w.close();
    std::printf("%d moves in %.2f s, %u seeks sent\n", events, wall, seeks);
    std::printf("  main thread per event          %7.3f ms  (goal <= 0.5 ms)\n",
                (moveCpu + drawCpu) * 1000 / events);
    std::printf("    the move (tracking, seek request, pop-up) %.3f ms, the drawing (slider and pop-up) %.3f ms\n",
                moveCpu * 1000 / events, drawCpu * 1000 / events);
    std::printf("  main thread between events     %7.3f ms  (the main loop playing the title)\n",
                (mainCpu - moveCpu - drawCpu) * 1000 / events);
    std::printf("  other threads over the drag    %7.3f ms  (the engine's seeks and playback)\n",
                (allCpu - mainCpu) * 1000);
    return 0;
}
