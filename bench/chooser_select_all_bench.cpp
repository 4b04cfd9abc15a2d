// Select all on the first 50-episode part of the 120-episode series in the
// chooser: each episode's size is probed by the task manager at the demo
// service (the address of the chosen level). Peer: curl -I of the same 50
// addresses one after another in the same run. Goal: at most 1.5 x curl.
#include <cstdio>

#include "chooser_bench_common.h"

namespace {

constexpr int kRuns = 5;

bool selectAllOnce(const app_bench::DemoService &service, app_bench::Figures &f) {
    app_bench::App app;
    if (!chooser_bench::launch(app, service.port, "chooser_select_all_bench")) return false;
    std::shared_ptr<VideoDetail> presenter;
    auto page = chooser_bench::openPage(app, presenter, 1007, 2);
    if (!page) return false;
    page->downloadButtonClick(platform::Value());
    auto chooser = page->downloadController();
    if (!chooser) return false;
    app.runUntil([] { return false; }, 0.7);
    app.settle();
    const double t0 = app_bench::wallNow();
    chooser->selectAllButtonClick(platform::Value());
    const double t1 = app_bench::wallNow();
    if (chooser->downloadEpisodes().size() != 50) {
        app_bench::say("chooser_select_all_bench: %zu episodes selected", chooser->downloadEpisodes().size());
        return false;
    }
    std::vector<std::string> urls;
    for (const auto &e : chooser->downloadEpisodes())
        if (e->urlsArray() && !e->urlsArray()->empty()) urls.push_back(e->urlsArray()->at(0).stringValue());
    const double c0 = app_bench::wallNow();
    for (const std::string &u : urls) {
        std::vector<std::string> one{"curl", "-s", "-o", "/dev/null", "-I", u};
        (void)app_bench::runCapture(one);
    }
    const double c1 = app_bench::wallNow();
    f["select_all_ms"] = (t1 - t0) * 1e3;
    f["curl_ms"] = (c1 - c0) * 1e3;
    f["bytes"] = static_cast<double>(chooser->needDownloadSize());
    app.removeScratch();
    return true;
}

} // namespace

int main() {
    const auto started = app_bench::startService("chooser_select_all_bench");
    if (!started) return 1;
    std::vector<app_bench::Figures> runs;
    for (int i = 0; i < kRuns; ++i) {
        app_bench::Figures f = app_bench::inChild([&](app_bench::Figures &out) { return selectAllOnce(*started, out); });
        if (f.empty()) return 1;
        runs.push_back(f);
    }
    const double app = app_bench::median(app_bench::column(runs, "select_all_ms"));
    const double curl = app_bench::median(app_bench::column(runs, "curl_ms"));
    std::printf("select all on 50 episodes (each size probed at the service), %d launches:\n", kRuns);
    std::printf("  select all median %.1f ms; curl -I of the same 50 addresses %.1f ms; ratio %.2f (goal <= 1.5)\n", app,
                curl, curl > 0 ? app / curl : -1);
    return 0;
}
