// The player's side panel on the driver's manual clock, in a 1024 x 768
// window:
//
// - its episode list (120 one-line rows) and its related-title list (30
//   titles whose posters are the UI benchmarks' 250 x 350 JPEGs on disk,
//   decoded on the main thread as their rows come into view), flung down
//   and back up, one 1/60 s frame per iteration (the motion's step, the
//   rows that come into view built, the window composed), with the rows
//   built per frame; the peer is the same frame composed again standing
//   still; the first round trip (every row and poster seen for the first
//   time) is also reported apart;
// - the panel sliding out by its list area (a tab tapped while collapsed),
//   one frame per iteration over the 0.25 s slide;
// - decoding the 30 posters as the rows do (the picture reader on each
//   file), against djpeg on the same files: as processes (less djpeg's
//   start-up) and as djpeg's own work in this process, in turn with ours.
//
// Frames are composed as the application's window host composes them, into
// one kept picture.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/sdl_window.h"
#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "player/panels/SideOptionsViewController.h"
#include "player/screen/LumoPlayerClasses.h"
#include "ui_bench_common.h"

extern char **environ;

using namespace platform;

namespace {

// The calling thread's CPU time.
double sidePanelThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

uibench::Posters &sidePanelPosters() {
    static uibench::Posters p;
    return p;
}

struct SidePanelScreen {
    Driver driver;
    // The picture frames are composed into, kept as the window host keeps it.
    cairo_surface_t *frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 768);
    std::shared_ptr<SideOptionsViewController> panel = std::make_shared<SideOptionsViewController>();
    CGFloat restX = 0;
    SidePanelScreen() {
        Bundle::main().setBundlePath(LUMO_BENCH_BUNDLE);
        lumo_player_ui::registerClasses();
        auto v = panel->view();
        const Rect f = v->frame();
        restX = 1024 - (f.size.width - panel->container()->frame().size.width);
        v->setFrame({restX, 84, f.size.width, 768 - 84 - 80 - 20});
        driver.window()->setBackgroundColor(Color::hex(0x000000));
        driver.window()->addSubview(v);
        Array episodes, related;
        for (int i = 1; i <= 120; ++i)
            episodes.push_back(Value(Array{Value(i), Value("第" + std::to_string(i) + "集"), Value("")}));
        for (int i = 0; i < 30; ++i)
            related.push_back(Value(Array{Value(5000 + i), Value("相关影片 " + std::to_string(i + 1)), Value("简介"),
                                          Value("/detail/x.xml"), Value(6.5 + i % 4)}));
        panel->setVodDetailInfo(Value(Array{Value(1007)}));
        panel->setVodDetailsAndRelatives(Value(episodes), Value(related), Value(Array{Value(1), Value(false), Value(false)}));
        const auto &files = sidePanelPosters().jpegs;
        for (size_t i = 0; i < panel->relatives().size(); ++i) panel->relatives()[i]->thumbnailPath = files[i % files.size()];
        driver.advance(2.1); // the related list's delayed reload
        driver.runUntilIdle();
        compose();
    }
    ~SidePanelScreen() { cairo_surface_destroy(frame); }
    // One frame as the application's window host composes it.
    void compose() { composeWindowInto(*driver.window(), 1, frame); }
    void showTab(const std::shared_ptr<Button> &tab) {
        driver.tap(*tab);
        driver.advance(0.5);
        compose();
    }
};

// Arg 0: the episode list; arg 1: the related titles, posters read from
// their files as rows come into view. Each frame is composed a second time
// standing still (the peer, in the same moment and state); the first round
// trip down and back up, where every row and poster is seen for the first
// time, is also reported apart from the later ones.
void BM_SidePanelFlingFrame(benchmark::State &state) {
    SidePanelScreen s;
    const bool related = state.range(0) == 1;
    s.showTab(related ? s.panel->_relativeButton : s.panel->_episodeButton);
    auto list = related ? s.panel->relativeMovieCtrl() : s.panel->episodeMovieCtrl();
    auto table = list->tableView();
    const Rect frame = s.driver.frameInWindow(*table);
    const Point top{frame.origin.x + frame.size.width / 2, frame.origin.y + 60};
    const Point bottom{top.x, frame.origin.y + frame.size.height - 60};
    bool down = true, firstTrip = true;
    long built = 0, firstFrames = 0;
    double stepSeconds = 0, composeSeconds = 0, stillSeconds = 0, slowest = 0, slowestCpu = 0;
    double firstFrame = 0, firstStill = 0;
    std::vector<IndexPath> before = table->indexPathsForVisibleRows();
    for (auto _ : state) {
        if (!table->isDecelerating() && !table->isDragging()) {
            if (table->contentOffset().y >= table->maximumContentOffset().y) down = false;
            if (table->contentOffset().y <= 0) {
                if (!down) firstTrip = false;
                down = true;
            }
            s.driver.drag(down ? bottom : top, down ? top : bottom, 0.05, 5, true);
        }
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = sidePanelThreadCpu();
        s.driver.advance(1.0 / 60);
        const auto t1 = std::chrono::steady_clock::now();
        s.compose();
        const auto t2 = std::chrono::steady_clock::now();
        slowestCpu = std::max(slowestCpu, sidePanelThreadCpu() - c0);
        // The peer: the same frame composed again, standing still.
        s.compose();
        const auto t3 = std::chrono::steady_clock::now();
        const double frameSeconds = std::chrono::duration<double>(t2 - t0).count();
        const double still = std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(frameSeconds);
        stepSeconds += std::chrono::duration<double>(t1 - t0).count();
        composeSeconds += std::chrono::duration<double>(t2 - t1).count();
        stillSeconds += still;
        slowest = std::max(slowest, frameSeconds);
        if (firstTrip) {
            ++firstFrames;
            firstFrame += frameSeconds;
            firstStill += still;
        }
        const std::vector<IndexPath> now = table->indexPathsForVisibleRows();
        for (const IndexPath &p : now)
            if (std::find(before.begin(), before.end(), p) == before.end()) ++built;
        before = now;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rows_built_per_frame"] = static_cast<double>(built) / n;
    // The frame's two halves: the step (motion, layout, rows built) and the
    // composite of the window.
    state.counters["step_ms"] = stepSeconds * 1000 / n;
    state.counters["compose_ms"] = composeSeconds * 1000 / n;
    state.counters["still_ms"] = stillSeconds * 1000 / n;
    state.counters["max_frame_ms"] = slowest * 1000;
    state.counters["max_frame_cpu_ms"] = slowestCpu * 1000;
    state.counters["ratio"] = (stepSeconds + composeSeconds) / stillSeconds;
    state.counters["first_trip_frames"] = static_cast<double>(firstFrames);
    state.counters["first_trip_ratio"] = firstStill > 0 ? firstFrame / firstStill : 0;
    state.counters["later_ratio"] = (stepSeconds + composeSeconds - firstFrame) / (stillSeconds - firstStill);
}
BENCHMARK(BM_SidePanelFlingFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_SidePanelStillComposite(benchmark::State &state) {
    SidePanelScreen s;
    s.showTab(state.range(0) == 1 ? s.panel->_relativeButton : s.panel->_episodeButton);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        s.compose();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_SidePanelStillComposite)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// One frame of the slide-out per iteration; a new slide starts when the
// last one ended (collapsed again between slides, without timing).
void BM_SidePanelSlideOutFrame(benchmark::State &state) {
    SidePanelScreen s;
    int frame = 0;
    double slowestCpu = 0;
    for (auto _ : state) {
        if (frame == 0) {
            if (s.panel->expanView()) {
                s.panel->hideExpanView();
                s.driver.advance(0.5);
            }
            s.driver.tap(*s.panel->_episodeButton);
        }
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = sidePanelThreadCpu();
        s.driver.advance(1.0 / 60);
        s.compose();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        slowestCpu = std::max(slowestCpu, sidePanelThreadCpu() - c0);
        frame = (frame + 1) % 16; // 0.25 s
    }
    state.counters["max_frame_cpu_ms"] = slowestCpu * 1000;
}
BENCHMARK(BM_SidePanelSlideOutFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(320);

// The poster decoding below is compared by CPU time, the main thread's and
// that of finished child processes: the machine's load does not stretch it
// as it stretches wall time (a process's start-up, taken off, is mostly
// waiting on a loaded machine).

double sidePanelDecodePosters() {
    const double t0 = sidePanelThreadCpu();
    for (const auto &f : sidePanelPosters().jpegs) benchmark::DoNotOptimize(Image::withContentsOfFile(f));
    return sidePanelThreadCpu() - t0;
}

void BM_SidePanelPosterDecode(benchmark::State &state) {
    for (auto _ : state) state.SetIterationTime(sidePanelDecodePosters());
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_SidePanelPosterDecode)->UseManualTime()->Unit(benchmark::kMillisecond);

// Runs a program to its end; adds its user and system time to cpu.
int sidePanelRun(const std::vector<std::string> &args, double &cpu) {
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid) return -1;
    cpu += static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
    return status;
}

const std::string &sidePanelTinyJpeg() {
    static const std::string tiny = [] {
        const std::string path = sidePanelPosters().dir + "/tiny.jpg";
        cairo_surface_t *c = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
        uibench::writeJpeg(c, path);
        cairo_surface_destroy(c);
        return path;
    }();
    return tiny;
}

// djpeg on the 30 posters, one process per file (CPU time), or on a 1 x 1
// picture 30 times (its start-up, to be taken off).
bool sidePanelDjpeg(bool startOnly, double &cpu) {
    for (const auto &f : sidePanelPosters().jpegs)
        if (sidePanelRun({"djpeg", "-outfile", "/dev/null", startOnly ? sidePanelTinyJpeg() : f}, cpu) != 0)
            return false;
    return true;
}

// Peer: djpeg, one process per file; BM_SidePanelDjpegStartOnly is the same
// process count on a 1 x 1 picture, to be taken off.
void BM_SidePanelDjpeg(benchmark::State &state) {
    for (auto _ : state) {
        double cpu = 0;
        if (!sidePanelDjpeg(false, cpu)) state.SkipWithError("djpeg failed");
        state.SetIterationTime(cpu);
    }
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_SidePanelDjpeg)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SidePanelDjpegStartOnly(benchmark::State &state) {
    for (auto _ : state) {
        double cpu = 0;
        if (!sidePanelDjpeg(true, cpu)) state.SkipWithError("djpeg failed");
        state.SetIterationTime(cpu);
    }
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_SidePanelDjpegStartOnly)->UseManualTime()->Unit(benchmark::kMillisecond);

// djpeg's own work on one file without its process: the stdio source, the
// picture decoded to RGB rows, the rows written out as its PPM writer does
// (here to /dev/null). The process figures above are mostly start-up (about
// 14 ms of CPU each on the benchmark machine), which varies from run to run
// by more than the 30 decodings take, so the ratio is taken against this.
bool sidePanelDjpegWork(const std::string &file, FILE *sink) {
    FILE *in = std::fopen(file.c_str(), "rb");
    if (!in) return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    std::vector<JSAMPLE> row(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
    std::fprintf(sink, "P6\n%u %u\n255\n", cinfo.output_width, cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        std::fwrite(row.data(), 1, row.size(), sink);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(in);
    return true;
}

// Our decoding of the 30 posters and djpeg's work on them, in turn inside
// each iteration (CPU time of the main thread); the counter ratio is ours
// over djpeg's.
void BM_SidePanelPosterDecodePaired(benchmark::State &state) {
    FILE *sink = std::fopen("/dev/null", "wb");
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double o = sidePanelDecodePosters();
        const double t0 = sidePanelThreadCpu();
        for (const auto &f : sidePanelPosters().jpegs)
            if (!sidePanelDjpegWork(f, sink)) state.SkipWithError("poster unreadable");
        theirs += sidePanelThreadCpu() - t0;
        ours += o;
        state.SetIterationTime(o);
    }
    std::fclose(sink);
    const double n = static_cast<double>(state.iterations());
    state.counters["djpeg_work_ms"] = theirs * 1000 / n;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_SidePanelPosterDecodePaired)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

BENCHMARK_MAIN();
