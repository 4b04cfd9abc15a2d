// The user-centre panel on the driver's manual clock, headless:
//
// - BM_UserCentreOpen: the panel made and put in place over a page standing
//   for the root page, to its first composed frame: the panel from its
//   layout file, the guest page with the login form from its layout file,
//   the partner bar from its layout file built from the shared store (the
//   partner list already parsed, as for every bar after the first of a
//   run), the panel's view added, and the window composed. The 0.3 s slide
//   runs on the clock, which does not move: only the work counts. Counter
//   first_frame_ms: the compose of that first frame alone.
// - BM_UserCentreWarmCompose: the window with the panel in place composed
//   again.
// - BM_RootPageWarmCompose: the UI benchmarks' recommendation-like page
//   composed warm in the same window: the ui_compose figure, the peer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "app/AppClasses.h"
#include "app/account/setting/UserCenterController.h"
#include "app/account/unionLogin/UnionElement.h"
#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "platform/ui/view_controller.h"
#include "ui_bench_page.h"

using namespace platform;

namespace {

struct UserCentreBenchWorld {
    Driver driver;
    uibench::Page page;
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::shared_ptr<UserCenterController> panel;
    UserCentreBenchWorld() {
        Bundle::main().setBundlePath(LUMO_BENCH_BUNDLE);
        lumo_app::registerClasses();
        root->setView(page.root);
        driver.window()->setRootViewController(root);
        // The partner list of the run, parsed before: three partners with
        // their icons.
        auto &store = UnionLoginGroupData::sharedUnionLoginGroupData();
        const char *titles[] = {"新浪微博", "人人网", "演示伙伴"};
        for (int i = 0; i < 3; ++i) {
            auto e = std::make_shared<UnionElement>();
            e->unionId = std::to_string(i + 1);
            e->title = titles[i];
            e->mobile_support = "1";
            e->iconImage = Image::named(i == 0 ? "weiboios" : "renrenios");
            store->elements.push_back(e);
        }
        store->count = 3;
        benchmark::DoNotOptimize(driver.snapshot());
    }
    void open() {
        panel = UserCenterController::init();
        Rect f = panel->view()->frame();
        f.origin = {0, 20};
        panel->view()->setFrame(f);
        page.root->addSubview(panel->view());
    }
    void close() {
        panel->view()->removeFromSuperview();
        panel.reset();
        driver.runUntilIdle();
    }
};

UserCentreBenchWorld &userCentreBenchWorld() {
    static UserCentreBenchWorld *w = new UserCentreBenchWorld;
    return *w;
}

void BM_UserCentreOpen(benchmark::State &state) {
    auto &w = userCentreBenchWorld();
    double firstFrame = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        w.open();
        w.driver.runUntilIdle();
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(w.driver.snapshot());
        const auto t2 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        firstFrame += std::chrono::duration<double, std::milli>(t2 - t1).count();
        w.close();
    }
    state.counters["first_frame_ms"] = firstFrame / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UserCentreOpen)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UserCentreWarmCompose(benchmark::State &state) {
    auto &w = userCentreBenchWorld();
    w.open();
    w.driver.runUntilIdle();
    benchmark::DoNotOptimize(w.driver.snapshot());
    if (const char *png = std::getenv("LUMO_USER_CENTRE_PNG")) Driver::writePng(*w.driver.snapshot(), png);
    for (auto _ : state) benchmark::DoNotOptimize(w.driver.snapshot());
    w.close();
}
BENCHMARK(BM_UserCentreWarmCompose)->Unit(benchmark::kMillisecond);

void BM_RootPageWarmCompose(benchmark::State &state) {
    auto &w = userCentreBenchWorld();
    benchmark::DoNotOptimize(w.driver.snapshot());
    for (auto _ : state) benchmark::DoNotOptimize(w.driver.snapshot());
}
BENCHMARK(BM_RootPageWarmCompose)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
