// The search results page in the running application against the demo
// catalogue service (headless, in this process; the launch in a process of
// its own, see app_demo_bench_common.h):
//
// - answer to first frame: "演示电影" (13 titles of one type: a first page of
//   12 posters) searched on the search box page pushed on the "dyy" channel
//   page, once to bring the twelve posters to disk, then again and again.
//   From the search answer's arrival (a listener registered with the
//   protocol centre before the box page) to the first composed frame of the
//   new results page: the box page's answer handler (the page made from its
//   layout file, tabs, grid, slider), the layout pass that fills the twelve
//   cells, and the window's composition, all on the main thread. Apart: the
//   time until the twelve posters show (their requests go through the data
//   pump, which answers them from the files on disk or with the service's
//   304).
// - swipe frames: the results' page view dragged from page to page by 0.1 s
//   drags; each frame is one 1/60 s step of the paging motion plus the
//   window's composition. Peer: the same window composed standing still.
#include "search_bench_common.h"

#include "platform/ui/image_view.h"
#include "widgets/CVGridView.h"
#include "widgets/CVPageView.h"

namespace {

using app_bench::App;
using app_bench::Figures;

constexpr const char *kKeyword = "演示电影";
constexpr int kSearches = 10;

// The cells of the first results page whose poster view shows a demo
// poster (250 points wide; the placeholders are narrower).
int postersShown(const std::shared_ptr<SearchResultsViewController> &results) {
    auto grid = results ? results->nowInitGridView() : nullptr;
    if (!grid) return 0;
    int n = 0;
    for (int64_t i = 0; i < SearchResultsViewController::kPageSize; ++i) {
        auto cell = grid->cellForRow_columns(i / SearchResultsViewController::kColumns,
                                             i % SearchResultsViewController::kColumns);
        auto poster = cell ? std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(100)) : nullptr;
        if (poster && poster->image() && poster->image()->size().width >= 200) ++n;
    }
    return n;
}

bool resultsBench(const app_bench::DemoService &service, Figures &f) {
    App app;
    std::shared_ptr<ChannelViewController> channel;
    auto list = search_bench::openSearchPage(app, service.port, channel);
    if (!list) return false;
    auto box = search_bench::boxPage(app, list, channel);
    // The listeners around the box page: one before it, one after it.
    const platform::Selector answerSel("rspSearchMovieResult:");
    cv_protoUnregHandlerOf(box.get(), answerSel);
    double answerAt = -1, handledAt = -1;
    auto before = app_bench::AnswerProbe::listen(answerSel.name());
    before->onAnswer = [&](const platform::Value &) { answerAt = app_bench::wallNow(); };
    cv_protoRegHandlerOf(box, answerSel);
    auto after = app_bench::AnswerProbe::listen(answerSel.name());
    after->onAnswer = [&](const platform::Value &) { handledAt = app_bench::wallNow(); };

    // The first search: the posters come from the service and go to disk.
    box->Searchtext(platform::Value(kKeyword));
    if (!app.runUntil([&] { return box->searchLoadingState() == 2 && postersShown(box->currentResultsPage()) == 12; },
                      30)) {
        app_bench::say("search_results_bench: the first search's posters did not show (%d)",
                    postersShown(box->currentResultsPage()));
        return false;
    }
    app.settle();

    std::vector<double> firstFrame, handler, cpu, allPosters;
    int postersAtFirstFrame = 0;
    for (int i = 0; i < kSearches; ++i) {
        answerAt = handledAt = -1;
        box->Searchtext(platform::Value(kKeyword));
        double cpu0 = 0;
        if (!app.runUntil(
                [&] {
                    if (answerAt < 0) cpu0 = app_bench::threadCpu();
                    return handledAt >= 0;
                },
                30)) {
            app_bench::say("search_results_bench: no answer");
            return false;
        }
        // The answer was handled in the loop's last turn: the frame follows.
        app.driver().runUntilIdle();
        (void)app.driver().snapshot();
        const double frameAt = app_bench::wallNow();
        cpu.push_back((app_bench::threadCpu() - cpu0) * 1e3);
        firstFrame.push_back((frameAt - answerAt) * 1e3);
        handler.push_back((handledAt - answerAt) * 1e3);
        postersAtFirstFrame = postersShown(box->currentResultsPage());
        if (!app.runUntil([&] { return postersShown(box->currentResultsPage()) == 12; }, 20)) {
            app_bench::say("search_results_bench: the posters did not show again");
            return false;
        }
        (void)app.driver().snapshot();
        allPosters.push_back((app_bench::wallNow() - answerAt) * 1e3);
        app.settle();
    }

    // Swipes through the results' pages.
    auto results = box->currentResultsPage();
    auto pages = results ? results->searchMovieListCtrl() : nullptr;
    if (!pages) {
        app_bench::say("search_results_bench: no page view");
        return false;
    }
    auto &driver = app.driver();
    const platform::Rect r = driver.frameInWindow(*pages);
    const platform::CGFloat y = r.origin.y + r.size.height / 2;
    const platform::CGFloat left = r.origin.x + r.size.width * 0.2f, right = r.origin.x + r.size.width * 0.8f;
    std::vector<double> frames;
    int swipes = 0, pageChanges = 0;
    for (int s = 0; s < 20; ++s) {
        const bool forward = pages->pageIndex() == 0;
        driver.drag({forward ? right : left, y}, {forward ? left : right, y}, 0.1, 6, true);
        ++swipes;
        for (int i = 0; i < 60 && (pages->isDecelerating() || pages->isDragging() || i < 20); ++i) {
            const double t0 = app_bench::wallNow();
            driver.advance(1.0 / 60);
            (void)driver.snapshot();
            frames.push_back((app_bench::wallNow() - t0) * 1e3);
        }
        pageChanges += (pages->pageIndex() == 0) != forward;
    }
    const int64_t endPage = pages->pageIndex();
    pages->setPageIndex(0);
    app.settle();
    (void)driver.snapshot();
    std::vector<double> still;
    for (int i = 0; i < 200; ++i) {
        const double t0 = app_bench::wallNow();
        (void)driver.snapshot();
        still.push_back((app_bench::wallNow() - t0) * 1e3);
    }
    f["first_frame_ms"] = app_bench::median(firstFrame);
    f["first_frame_max_ms"] = app_bench::percentile(firstFrame, 1.0);
    f["handler_ms"] = app_bench::median(handler);
    f["main_cpu_ms"] = app_bench::median(cpu);
    f["posters_at_first_frame"] = postersAtFirstFrame;
    f["all_posters_ms"] = app_bench::median(allPosters);
    f["swipes"] = swipes;
    f["page_changes"] = pageChanges;
    f["end_page"] = static_cast<double>(endPage);
    f["frames"] = static_cast<double>(frames.size());
    f["frame_median_ms"] = app_bench::median(frames);
    f["frame_p95_ms"] = app_bench::percentile(frames, 0.95);
    f["frame_max_ms"] = app_bench::percentile(frames, 1.0);
    f["still_median_ms"] = app_bench::median(still);
    app.removeScratch();
    return true;
}

} // namespace

int main() {
    const auto started = app_bench::startService("search_results_bench");
    if (!started) return 1;
    const app_bench::DemoService &service = *started;
    Figures f = app_bench::inChild([&](Figures &out) { return resultsBench(service, out); });
    if (f.empty()) return 1;
    std::printf("search \"%s\" (13 titles, first page of 12 posters on disk), %d searches, median:\n", kKeyword,
                kSearches);
    std::printf("  answer to the first composed frame %.2f ms (max %.2f; goal <= 16.7 ms); the box page's handler"
                " %.2f ms; main thread CPU %.2f ms\n",
                f["first_frame_ms"], f["first_frame_max_ms"], f["handler_ms"], f["main_cpu_ms"]);
    std::printf("  posters in that frame %.0f of 12; answer to all twelve posters shown %.1f ms (poster requests"
                " through the data pump)\n",
                f["posters_at_first_frame"], f["all_posters_ms"]);
    std::printf("swipe frames (%.0f swipes turning the page %.0f times, %.0f frames, last page %.0f): median %.2f ms, p95 %.2f ms, max %.2f ms"
                " (goal <= 8 ms)\n",
                f["swipes"], f["page_changes"], f["frames"], f["end_page"], f["frame_median_ms"], f["frame_p95_ms"], f["frame_max_ms"]);
    std::printf("  still composite median %.2f ms; median frame / still = %.2f (goal <= 1.3)\n", f["still_median_ms"],
                f["frame_median_ms"] / f["still_median_ms"]);
    return 0;
}
