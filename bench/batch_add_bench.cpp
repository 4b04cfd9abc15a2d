// The background adding of a long selection: the 120 episodes of the series
// added through the chooser's background road (one task request per pass
// of the main loop, between "adtban" and "adtean") against the local module
// adding the same tasks in a plain loop (the page's foreground request, in
// a fresh launch). Goal: at most 1.2 x; the longest stall of the main loop
// during the background road is reported.
#include <cstdio>

#include "chooser_bench_common.h"
#include "platform/foundation/notification_center.h"

namespace {

constexpr int kRuns = 3;

// Every episode of the series with its address at level 2.
EpisodeList allEpisodes(DetailPlayerViewController &page) {
    EpisodeList out;
    for (int p = 0; p < page.updateEpisodeCount(); ++p) {
        auto e = page.getSingleEpisodeDataAtIndex(p);
        if (!e) continue;
        (void)page.getEpisodeDownloadSize_displayLevel(*e, 2);
        out.push_back(e);
    }
    return out;
}

bool addOnce(const app_bench::DemoService &service, bool background, app_bench::Figures &f) {
    app_bench::App app;
    if (!chooser_bench::launch(app, service.port, "batch_add_bench")) return false;
    std::shared_ptr<VideoDetail> presenter;
    auto page = chooser_bench::openPage(app, presenter, 1007, 2);
    if (!page) return false;
    const EpisodeList episodes = allEpisodes(*page);
    if (episodes.size() != 120) return false;
    double t0 = 0, t1 = 0, longest = 0;
    size_t refused = 0;
    if (background) {
        page->downloadButtonClick(platform::Value());
        if (!page->downloadController()) return false;
        app.runUntil([] { return false; }, 0.7);
        t0 = app_bench::wallNow();
        page->asyncDownloadMovieEpisodes(episodes);
        double last = app_bench::wallNow();
        while (page->asyncAddingDownloadTasks()) {
            platform::RunLoop::main().runOnce(std::chrono::milliseconds(2));
            const double now = app_bench::wallNow();
            longest = std::max(longest, now - last);
            last = now;
            if (now - t0 > 120) return false;
        }
        t1 = app_bench::wallNow();
    } else {
        t0 = app_bench::wallNow();
        refused = page->downloadMovieEpisodes(episodes).size();
        t1 = app_bench::wallNow();
    }
    f["add_ms"] = (t1 - t0) * 1e3;
    f["stall_ms"] = longest * 1e3;
    f["refused"] = static_cast<double>(refused);
    app.removeScratch();
    return true;
}

} // namespace

int main() {
    const auto started = app_bench::startService("batch_add_bench");
    if (!started) return 1;
    std::vector<app_bench::Figures> bg, plain;
    for (int i = 0; i < kRuns; ++i) {
        app_bench::Figures b = app_bench::inChild([&](app_bench::Figures &o) { return addOnce(*started, true, o); });
        app_bench::Figures p = app_bench::inChild([&](app_bench::Figures &o) { return addOnce(*started, false, o); });
        if (b.empty() || p.empty()) return 1;
        bg.push_back(b);
        plain.push_back(p);
    }
    const double b = app_bench::median(app_bench::column(bg, "add_ms"));
    const double p = app_bench::median(app_bench::column(plain, "add_ms"));
    std::printf("120 episodes added, %d launches each:\n", kRuns);
    std::printf("  background road median %.1f ms; plain loop %.1f ms; ratio %.2f (goal <= 1.2)\n", b, p,
                p > 0 ? b / p : -1);
    std::printf("  longest main-loop stall during the background road: median %.1f ms\n",
                app_bench::median(app_bench::column(bg, "stall_ms")));
    return 0;
}
