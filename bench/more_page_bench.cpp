// The More page on the driver's manual clock, headless:
//
// - BM_MorePageOpen: a tap on the version button of a page standing for the
//   root page to the first composed frame of the sheet with page 0 shown:
//   the page made from its layout file, the four web pages made and their
//   files read and laid out, the feedback form built, the form-sheet
//   presentation started, and the window composed. The presentation's
//   animation runs on the clock, which does not move: only the work counts.
//   Counter first_frame_ms: the compose of that first frame alone.
// - BM_MorePageWarmCompose: the window with the sheet in place composed
//   again (its texts and pictures drawn before).
// - BM_RootPageWarmCompose: the UI benchmarks' recommendation-like page
//   (with the version button) composed warm in the same window: the
//   ui_compose figure, the peer of the two composes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "app/AppClasses.h"
#include "app/account/More/MoreViewController.h"
#include "app/shell/CVWebViewController.h"
#include "platform/foundation/environment.h"
#include "platform/ui/button.h"
#include "platform/ui/driver.h"
#include "platform/ui/view_controller.h"
#include "ui_bench_page.h"
#include "widgets/UIViewController+CVUI.h"

using namespace platform;

namespace {

// The page under the sheet: the recommendation-like page with a version
// button whose action opens the More page as the root page's does.
class MorePageBenchRoot : public ViewController {
    PLATFORM_DECLARE_CLASS(MorePageBenchRoot)
public:
    std::shared_ptr<MoreViewController> more;
    void open(const Value &) {
        more = std::make_shared<MoreViewController>();
        cv_presentModalViewControllerWithFormSheet(shared_from_this_as<ViewController>(), more, true);
    }
    template <class T> std::shared_ptr<T> shared_from_this_as() { return std::static_pointer_cast<T>(shared_from_this()); }
};
PLATFORM_DEFINE_CLASS(MorePageBenchRoot, ViewController)

struct MorePageBenchWorld {
    Driver driver;
    uibench::Page page;
    std::shared_ptr<MorePageBenchRoot> root = std::make_shared<MorePageBenchRoot>();
    std::shared_ptr<Button> version = std::make_shared<Button>(Rect{900, 730, 100, 36});
    MorePageBenchWorld() {
        Bundle::main().setBundlePath(LUMO_BENCH_BUNDLE);
        lumo_app::registerClasses();
        MorePageBenchRoot::staticClass().add<MorePageBenchRoot>("open:", &MorePageBenchRoot::open);
        root->setView(page.root);
        driver.window()->setRootViewController(root);
        version->setTitle("版本", kControlStateNormal);
        version->addTarget(root, Selector("open:"), kControlEventTouchUpInside);
        page.root->addSubview(version);
        benchmark::DoNotOptimize(driver.snapshot());
    }
    // Until page 0 has its file laid out (read on a worker, handed to the
    // main loop).
    bool pageZeroShown() {
        auto more = root->more;
        if (!more || more->ctrls().empty()) return false;
        auto web = std::dynamic_pointer_cast<CVWebViewController>(more->ctrls()[0]);
        return web && !web->webView()->isLoading() && web->webView()->pageView() &&
               !web->webView()->pageView()->words().empty();
    }
    void close() {
        root->dismissModalViewControllerAnimated(false);
        root->more.reset();
        driver.runUntilIdle();
    }
};

MorePageBenchWorld &morePageBenchWorld() {
    static MorePageBenchWorld *w = new MorePageBenchWorld;
    return *w;
}

void BM_MorePageOpen(benchmark::State &state) {
    auto &w = morePageBenchWorld();
    double firstFrame = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        w.driver.tap(*w.version);
        while (!w.pageZeroShown()) w.driver.runUntilIdle(0.05);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(w.driver.snapshot());
        const auto t2 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        firstFrame += std::chrono::duration<double, std::milli>(t2 - t1).count();
        w.close();
    }
    state.counters["first_frame_ms"] = firstFrame / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MorePageOpen)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MorePageWarmCompose(benchmark::State &state) {
    auto &w = morePageBenchWorld();
    w.driver.tap(*w.version);
    while (!w.pageZeroShown()) w.driver.runUntilIdle(0.05);
    w.driver.advance(1); // the sheet is in
    benchmark::DoNotOptimize(w.driver.snapshot());
    if (const char *png = std::getenv("LUMO_MORE_PAGE_PNG")) Driver::writePng(*w.driver.snapshot(), png);
    for (auto _ : state) benchmark::DoNotOptimize(w.driver.snapshot());
    w.close();
}
BENCHMARK(BM_MorePageWarmCompose)->Unit(benchmark::kMillisecond);

void BM_RootPageWarmCompose(benchmark::State &state) {
    // The same window without the sheet: the recommendation-like page (and
    // its version button), one driver per process.
    auto &w = morePageBenchWorld();
    benchmark::DoNotOptimize(w.driver.snapshot());
    for (auto _ : state) benchmark::DoNotOptimize(w.driver.snapshot());
}
BENCHMARK(BM_RootPageWarmCompose)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
