// The player's side panel on the driver's manual clock, in a 1024 x 768
// window:
//
// - its episode list (120 one-line rows) and its related-title list (30
//   titles whose posters are the UI benchmarks' 250 x 350 JPEGs on disk,
//   decoded on the main thread as their rows come into view), flung down
//   and back up, one 1/60 s frame per iteration (the motion's step, the
//   rows that come into view built, the window composed), with the rows
//   built per frame; the peer is the same screen composed standing still;
// - the panel sliding out by its list area (a tab tapped while collapsed),
//   one frame per iteration over the 0.25 s slide;
// - decoding the 30 posters as the rows do (the picture reader on each
//   file), against djpeg on the same files (less djpeg's start-up).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "player/panels/SideOptionsViewController.h"
#include "player/screen/LumoPlayerClasses.h"
#include "ui_bench_common.h"

extern char **environ;

using namespace platform;

namespace {

uibench::Posters &sidePanelPosters() {
    static uibench::Posters p;
    return p;
}

struct SidePanelScreen {
    Driver driver;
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
        benchmark::DoNotOptimize(driver.snapshot());
    }
    void showTab(const std::shared_ptr<Button> &tab) {
        driver.tap(*tab);
        driver.advance(0.5);
        benchmark::DoNotOptimize(driver.snapshot());
    }
};

// Arg 0: the episode list; arg 1: the related titles, posters read from
// their files as rows come into view.
void BM_SidePanelFlingFrame(benchmark::State &state) {
    SidePanelScreen s;
    const bool related = state.range(0) == 1;
    s.showTab(related ? s.panel->_relativeButton : s.panel->_episodeButton);
    auto list = related ? s.panel->relativeMovieCtrl() : s.panel->episodeMovieCtrl();
    auto table = list->tableView();
    const Rect frame = s.driver.frameInWindow(*table);
    const Point top{frame.origin.x + frame.size.width / 2, frame.origin.y + 60};
    const Point bottom{top.x, frame.origin.y + frame.size.height - 60};
    bool down = true;
    long built = 0;
    std::vector<IndexPath> before = table->indexPathsForVisibleRows();
    for (auto _ : state) {
        if (!table->isDecelerating() && !table->isDragging()) {
            if (table->contentOffset().y >= table->maximumContentOffset().y) down = false;
            if (table->contentOffset().y <= 0) down = true;
            s.driver.drag(down ? bottom : top, down ? top : bottom, 0.05, 5, true);
        }
        const auto t0 = std::chrono::steady_clock::now();
        s.driver.advance(1.0 / 60);
        benchmark::DoNotOptimize(s.driver.snapshot());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        const std::vector<IndexPath> now = table->indexPathsForVisibleRows();
        for (const IndexPath &p : now)
            if (std::find(before.begin(), before.end(), p) == before.end()) ++built;
        before = now;
    }
    state.counters["rows_built_per_frame"] = static_cast<double>(built) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SidePanelFlingFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_SidePanelStillComposite(benchmark::State &state) {
    SidePanelScreen s;
    s.showTab(state.range(0) == 1 ? s.panel->_relativeButton : s.panel->_episodeButton);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(s.driver.snapshot());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_SidePanelStillComposite)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// One frame of the slide-out per iteration; a new slide starts when the
// last one ended (collapsed again between slides, without timing).
void BM_SidePanelSlideOutFrame(benchmark::State &state) {
    SidePanelScreen s;
    int frame = 0;
    for (auto _ : state) {
        if (frame == 0) {
            if (s.panel->expanView()) {
                s.panel->hideExpanView();
                s.driver.advance(0.5);
            }
            s.driver.tap(*s.panel->_episodeButton);
        }
        const auto t0 = std::chrono::steady_clock::now();
        s.driver.advance(1.0 / 60);
        benchmark::DoNotOptimize(s.driver.snapshot());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        frame = (frame + 1) % 16; // 0.25 s
    }
}
BENCHMARK(BM_SidePanelSlideOutFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(320);

void BM_SidePanelPosterDecode(benchmark::State &state) {
    for (auto _ : state)
        for (const auto &f : sidePanelPosters().jpegs) benchmark::DoNotOptimize(Image::withContentsOfFile(f));
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_SidePanelPosterDecode)->Unit(benchmark::kMillisecond);

int sidePanelRun(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Peer: djpeg, one process per file; BM_SidePanelDjpegStartOnly is the same
// process count on a 1 x 1 picture, to be taken off.
void BM_SidePanelDjpeg(benchmark::State &state) {
    for (auto _ : state)
        for (const auto &f : sidePanelPosters().jpegs)
            if (sidePanelRun({"djpeg", "-outfile", "/dev/null", f}) != 0) state.SkipWithError("djpeg failed");
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_SidePanelDjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SidePanelDjpegStartOnly(benchmark::State &state) {
    const std::string tiny = sidePanelPosters().dir + "/tiny.jpg";
    cairo_surface_t *c = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    uibench::writeJpeg(c, tiny);
    cairo_surface_destroy(c);
    for (auto _ : state)
        for (int i = 0; i < 30; ++i)
            if (sidePanelRun({"djpeg", "-outfile", "/dev/null", tiny}) != 0) state.SkipWithError("djpeg failed");
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_SidePanelDjpegStartOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
