// The detail page's opening in the running application against the demo
// catalogue service (headless, in this process; each launch in a process of
// its own, see app_demo_bench_common.h): from the tap on a recommendation
// poster of the home page to the first composed frame that shows the page
// with its information filled (the detail document's answer handled by the
// page, the page in the root view after its 0.3 s zoom, the window
// composed).
//
// Two opens a launch: the launch's first (which also makes the process's
// first video context, and decodes the page's stand-in picture) and a later
// one of the same title after back.
//
// Apart: when the detail answer reached the main thread (a listener
// registered with the protocol centre before the page), when the page
// showed it (its genre line filled; the answer can come within the tap's
// own work, then the tap's end is taken), when the zoom ended (the page's
// view in the root view), the tap's own synchronous work, the main thread's
// CPU time, and the service's own time for the detail document (curl
// fetching the address the service logged). The application's own time is
// the whole less the zoom and less any wait for the answer after the
// zoom's end (the network's road, not the page's work).
#include <cstdio>
#include <string>
#include <vector>

#include "app/browse/BaseCellRcmmdViewController.h"
#include "app/browse/BaseRcmmdCell.h"
#include "app/browse/BaseRcmmdViewController.h"
#include "app/browse/LMRcmmdViewController.h"
#include "app/browse/RcmmdTableViewController.h"
#include "app/detail/DetailPlayerViewController.h"
#include "app/detail/VideoDetail.h"
#include "app_demo_bench_common.h"
#include "platform/media/eagl.h"
#include "player/screen/LumoPlayerController.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

namespace {

using app_bench::App;
using app_bench::Figures;

constexpr int kRuns = 7;
constexpr double kZoomMs = 300;

std::shared_ptr<platform::TableView> homeTable(App &app) {
    auto page = app.root() ? app.root()->rcmmdCtrl() : nullptr;
    if (!page || !page->tableViewVC()) return nullptr;
    return page->tableViewVC()->tableView();
}

// The first cell on screen of the visible rows whose title opens a detail
// page (a detail address ending in ".xml", no other action) and whose
// poster is shown; its movie id in id.
std::shared_ptr<BaseCellRcmmdViewController> detailCell(App &app, int wantedId, int &id) {
    auto table = homeTable(app);
    if (!table) return nullptr;
    for (const auto &cell : table->visibleCells()) {
        auto rowCell = std::dynamic_pointer_cast<BaseRcmmdCell>(cell);
        if (!rowCell || !rowCell->baseRcmmdVC()) continue;
        for (const auto &c : rowCell->baseRcmmdVC()->rcmmdCellArray()) {
            if (!c || !c->movieData() || !c->posterImageView() || !c->movieData()->thumbnailImage()) continue;
            const auto &m = *c->movieData();
            const std::string url = m.detailUrl().value_or("");
            if (m.action() != 0 || url.size() < 4 || url.compare(url.size() - 4, 4, ".xml") != 0) continue;
            if (wantedId && m.movieId() != wantedId) continue;
            const platform::Rect r = app.driver().frameInWindow(*c->posterImageView());
            const platform::CGFloat cx = r.origin.x + r.size.width / 2, cy = r.origin.y + r.size.height / 2;
            if (cx < 0 || cx > 1024 || cy < 0 || cy > 768) continue;
            id = m.movieId();
            return c;
        }
    }
    return nullptr;
}

// One open of the cell's page, measured; figures named prefix + "...".
// The page is closed again (back, the shrink, its player let go).
bool measureOpen(App &app, const app_bench::DemoService &service, BaseCellRcmmdViewController &cell, int movieId,
                 const std::string &prefix, Figures &f) {
    double answerAt = -1, handledAt = -1;
    int64_t answerStatus = -1;
    auto before = app_bench::AnswerProbe::listen("rspDetailInfos:");
    before->onAnswer = [&](const platform::Value &v) {
        if (answerAt >= 0) return;
        answerAt = app_bench::wallNow();
        answerStatus = v.at(1).intValue();
    };
    service.control("reset");
    // The finger rests 0.1 s (the clock following real time); the tap is
    // taken when it lifts.
    const platform::Point at = app.driver().centerOf(*cell.posterImageView());
    app.driver().touchDown(900, at);
    app.runUntil([] { return false; }, 0.1);
    const double cpu0 = app_bench::threadCpu();
    const double t0 = app_bench::wallNow();
    app.driver().touchUp(900, at);
    const double tapEnd = app_bench::wallNow();
    auto presenter = cell.videoDetailInfo();
    auto page = presenter ? presenter->page() : nullptr;
    if (!page) {
        app_bench::say("detail_open_bench: the tap opened no detail page");
        return false;
    }
    // The information filled: the genre line is the answer's (the layout's
    // is empty). The answer can come within the tap's own work.
    auto filled = [&] { return page->videoGenre && !page->videoGenre->text().empty(); };
    if (filled()) handledAt = tapEnd;
    double zoomEndAt = -1;
    const bool shown = app.runUntil(
        [&] {
            if (zoomEndAt < 0 && page->isViewLoaded() && page->view()->superview()) zoomEndAt = app_bench::wallNow();
            if (handledAt < 0 && filled()) handledAt = app_bench::wallNow();
            return zoomEndAt >= 0 && handledAt >= 0;
        },
        30);
    if (!shown) {
        app_bench::say("detail_open_bench: the page of %d did not show its information in 30 s (zoom ended: %s, "
                       "answer: %s, status %lld)",
                       movieId, zoomEndAt >= 0 ? "yes" : "no", answerAt >= 0 ? "yes" : "no",
                       static_cast<long long>(answerStatus));
        return false;
    }
    const double c0 = app_bench::wallNow();
    (void)app.driver().snapshot();
    const double t1 = app_bench::wallNow();
    const double cpu1 = app_bench::threadCpu();
    cv_protoUnregHandlerOf(before.get(), platform::Selector("rspDetailInfos:"));
    const auto urls = service.loggedUrls({"/detail/"});
    const double curl = app_bench::curlSeconds({urls.empty() ? std::string() : urls.front()});
    f[prefix + "total_ms"] = (t1 - t0) * 1e3;
    f[prefix + "tap_ms"] = (tapEnd - t0) * 1e3;
    f[prefix + "answer_ms"] = (answerAt - t0) * 1e3;
    f[prefix + "handled_ms"] = (handledAt - t0) * 1e3;
    f[prefix + "zoom_end_ms"] = (zoomEndAt - t0) * 1e3;
    f[prefix + "compose_ms"] = (t1 - c0) * 1e3;
    f[prefix + "main_cpu_ms"] = (cpu1 - cpu0) * 1e3;
    f[prefix + "service_ms"] = curl * 1e3;
    // Waiting for the answer after the zoom has ended is the network's road
    // (the service and the data pump's round trip), not the page's work.
    const double idleWait = std::max(0.0, answerAt - zoomEndAt);
    f[prefix + "own_ms"] = (t1 - t0 - kZoomMs / 1e3 - idleWait) * 1e3;

    presenter->onClose();
    app.runUntil([&] { return !presenter->page(); }, 5);
    LumoPlayerController::waitForEngineClosed(20);
    app.runUntil([] { return false; }, 1.0);
    app.settle();
    return true;
}

bool openTwice(const app_bench::DemoService &service, int wantedId, Figures &f) {
    // As the windowed application starts: the video renderer is loaded in
    // the background while it launches (LUMO_DETAIL_OPEN_LAZY_RENDERER=1:
    // at the first player, as the headless host leaves it).
    const char *lazy = std::getenv("LUMO_DETAIL_OPEN_LAZY_RENDERER");
    if (!lazy || std::string(lazy) != "1") platform::EAGLContext::prepareInBackground();
    App app;
    std::string why;
    if (!app.launch(service.port, why)) {
        app_bench::say("detail_open_bench: %s", why.c_str());
        return false;
    }
    auto table = homeTable(app);
    auto home = app.root()->rcmmdCtrl();
    if (!table || !app.runUntil([&] { return home->state() == 2 && table->numberOfRowsInSection(0) >= 4; }, 30)) {
        app_bench::say("detail_open_bench: the home page's rows did not load");
        return false;
    }
    int movieId = 0;
    std::shared_ptr<BaseCellRcmmdViewController> cell;
    if (!app.runUntil([&] { return (cell = detailCell(app, wantedId, movieId)) != nullptr; }, 20)) {
        app_bench::say("detail_open_bench: no poster on screen opens a detail page");
        return false;
    }
    // The launch's own requests and timers quieten.
    app.runUntil([] { return false; }, 2.0);
    app.settle();
    f["movie_id"] = movieId;
    if (!measureOpen(app, service, *cell, movieId, "first_", f)) return false;
    if (!measureOpen(app, service, *cell, movieId, "later_", f)) return false;
    app.removeScratch();
    return true;
}

} // namespace

int main(int argc, char **argv) {
    // An optional movie id picks the poster (0: the first one on screen
    // that opens a detail page); by default the series "雨夜来信" (2002) of
    // the first row, on screen at the launch.
    const int wanted = argc > 1 ? std::atoi(argv[1]) : 2002;
    const auto started = app_bench::startService("detail_open_bench");
    if (!started) return 1;
    // LUMO_DETAIL_OPEN_RUNS=N launches N times (a profile of one launch).
    const char *runsText = std::getenv("LUMO_DETAIL_OPEN_RUNS");
    const int launches = runsText && std::atoi(runsText) > 0 ? std::atoi(runsText) : kRuns;
    std::vector<Figures> runs;
    for (int i = 0; i < launches; ++i) {
        Figures f = app_bench::inChild([&](Figures &out) { return openTwice(*started, wanted, out); });
        if (f.empty()) return 1;
        runs.push_back(f);
    }
    auto med = [&](const std::string &name) { return app_bench::median(app_bench::column(runs, name)); };
    std::printf("detail page open (tap on a home poster of title %.0f to the first composed frame with the "
                "information), %d launches, medians:\n",
                runs.front()["movie_id"], launches);
    for (const char *which : {"first", "later"}) {
        const std::string p = std::string(which) + "_";
        const auto total = app_bench::column(runs, p + "total_ms");
        const auto own = app_bench::column(runs, p + "own_ms");
        std::printf("  %s open: tap to frame %.1f ms [%.1f-%.1f]; the zoom %.0f ms\n",
                    std::string(which) == "first" ? "the launch's first" : "a later", med(p + "total_ms"),
                    *std::min_element(total.begin(), total.end()), *std::max_element(total.begin(), total.end()),
                    kZoomMs);
        std::printf("    the tap's own work %.1f ms; answer at %.1f ms (service %.2f ms), filled by %.1f ms; zoom "
                    "ended at %.1f ms; composition %.2f ms\n",
                    med(p + "tap_ms"), med(p + "answer_ms"), med(p + "service_ms"), med(p + "handled_ms"),
                    med(p + "zoom_end_ms"), med(p + "compose_ms"));
        std::printf("    application's own time %.1f ms [%.1f-%.1f] (goal <= 60 ms); main thread CPU %.1f ms\n",
                    med(p + "own_ms"), *std::min_element(own.begin(), own.end()),
                    *std::max_element(own.begin(), own.end()), med(p + "main_cpu_ms"));
    }
    return 0;
}
