// Playback cost of the player screen: 20 s of a 1280x720 title played as a
// local file through the whole screen (engine, player control, video view,
// renderer with read-back, compositor) with frames wanted: the process's CPU
// per second of media, the main thread's CPU per composed frame, and frames
// composed. Peers in the same run: `ffmpeg -i FILE -f null -` (decoding
// alone) and the platform's gl_video figure (its per-frame cost, reported
// by gl_video_bench).
#include <sys/resource.h>

#include <cstdio>

#include "player_screen_bench_common.h"

namespace {

double threadCpu() {
    struct rusage ru {};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// Plays file through the screen to its end and prints the figures.
bool playThrough(player_screen_bench::World &w, const std::string &file, const char *what) {
    const player_bench::Usage c0 = player_bench::usage(RUSAGE_CHILDREN);
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -i '" + file + "' -f null -";
    if (std::system(cmd.c_str()) != 0) return false;
    const double peer = player_bench::usage(RUSAGE_CHILDREN).cpu - c0.cpu;

    auto screen = w.open(platform::Array{platform::Value(2), platform::Value(file), platform::Value("clip.mp4"),
                                         platform::Value("")},
                         2);
    auto layer = screen->lumoVideoView->glLayer();
    if (!w.turn([&] { return layer->framesShown() > 0; }, 30)) {
        std::fprintf(stderr, "no picture\n");
        return false;
    }
    const player_bench::Usage p0 = player_bench::usage(RUSAGE_SELF);
    const double m0 = threadCpu();
    const uint64_t shown0 = layer->framesShown(), read0 = layer->framesRead();
    const auto t0 = std::chrono::steady_clock::now();
    w.turn([&] { return !w.player->screen() || !screen->isLoadFileSuccess(); }, 25);
    const double wall = player_screen_bench::seconds(t0, std::chrono::steady_clock::now());
    const double cpu = player_bench::usage(RUSAGE_SELF).cpu - p0.cpu;
    const double mainCpu = threadCpu() - m0;
    const uint64_t shown = layer->framesShown() - shown0, read = layer->framesRead() - read0;
    w.close();
    std::printf("%s: played %.1f s of media\n", what, wall);
    std::printf("  process CPU per media second   %8.3f s  (peer ffmpeg decode: %.3f s per media second)\n",
                cpu / wall, peer / 20.0);
    std::printf("  main thread CPU per composed frame %6.2f ms  (%llu frames composed, %llu read back)\n",
                shown ? mainCpu * 1000 / double(shown) : 0.0, static_cast<unsigned long long>(shown),
                static_cast<unsigned long long>(read));
    // The clips have 25 pictures a second.
    std::printf("  frames read back               %llu of %.0f in %.1f s\n", static_cast<unsigned long long>(read),
                wall * 25, wall);
    return true;
}

} // namespace

int main() {
    player_screen_bench::World w;
    const std::string file = player_bench::clip(1280, 720, 20);
    if (file.empty()) return 1;
    // The engine's skip table discards the non-reference pictures of an
    // H.264 title of this size on a screen 1024 or more wide: about half of
    // this clip's (B pictures), so about half are read back. The same clip
    // without B pictures has none to discard: every picture is decoded, and
    // one not read back was dropped for lateness.
    const std::string noB = player_bench::media(
        "clip_1280x720_20_nob.mp4", "-f lavfi -i testsrc=size=1280x720:rate=25:duration=20"
                                    " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=20"
                                    " -ac 2 -c:v libx264 -bf 0 -pix_fmt yuv420p -preset veryfast -c:a aac -shortest");
    if (noB.empty()) return 1;
    if (!playThrough(w, file, "the clip")) return 1;
    if (!playThrough(w, noB, "the clip without B pictures")) return 1;
    return 0;
}
