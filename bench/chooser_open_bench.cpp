// The episode chooser's opening: from the download tap on the 120-episode
// series' detail page to the chooser's first composed page (its view laid
// out, the first part's 50 cells made, the window composed), in the running
// application against the demo catalogue service. The chooser asks nothing
// of the network (the episodes are the page's), so the time is the
// application's own. Goal: at most 50 ms. Each launch in a process of its
// own; the pop-up's slide is not counted (the first composition is).
#include <cstdio>

#include "chooser_bench_common.h"

namespace {

constexpr int kRuns = 7;

bool openOnce(const app_bench::DemoService &service, app_bench::Figures &f) {
    app_bench::App app;
    if (!chooser_bench::launch(app, service.port, "chooser_open_bench")) return false;
    std::shared_ptr<VideoDetail> presenter;
    auto page = chooser_bench::openPage(app, presenter, 1007, 2);
    if (!page) {
        app_bench::say("chooser_open_bench: the series' page did not load");
        return false;
    }
    const double cpu0 = app_bench::threadCpu();
    const double t0 = app_bench::wallNow();
    page->downloadButtonClick(platform::Value());
    auto chooser = page->downloadController();
    if (!chooser || !chooser->_pageView || chooser->_pageView->visibleCells().empty()) {
        app_bench::say("chooser_open_bench: the chooser did not open");
        return false;
    }
    (void)app.driver().snapshot();
    const double t1 = app_bench::wallNow();
    const double cpu1 = app_bench::threadCpu();
    f["open_ms"] = (t1 - t0) * 1e3;
    f["main_cpu_ms"] = (cpu1 - cpu0) * 1e3;
    app.removeScratch();
    return true;
}

} // namespace

int main() {
    const auto started = app_bench::startService("chooser_open_bench");
    if (!started) return 1;
    std::vector<app_bench::Figures> runs;
    for (int i = 0; i < kRuns; ++i) {
        app_bench::Figures f = app_bench::inChild([&](app_bench::Figures &out) { return openOnce(*started, out); });
        if (f.empty()) return 1;
        runs.push_back(f);
    }
    const auto open = app_bench::column(runs, "open_ms");
    std::printf("chooser open (download tap to the first composed page), 120 episodes, %d launches:\n", kRuns);
    std::printf("  median %.1f ms [%.1f-%.1f] (goal <= 50 ms); main thread CPU median %.1f ms\n",
                app_bench::median(open), *std::min_element(open.begin(), open.end()),
                *std::max_element(open.begin(), open.end()), app_bench::median(app_bench::column(runs, "main_cpu_ms")));
    return 0;
}
