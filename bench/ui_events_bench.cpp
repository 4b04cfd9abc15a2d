// Touch events: a scripted one-second drag at 120 events per second across
// the composed recommendation-like page, with recognisers on the path (a pan
// on the page, a tap and a long press on every cell, as the screens attach
// them) and the cells passing their touches to the page. The figure is the
// main-thread time per event: delivery plus the run-loop work it starts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "platform/ui/driver.h"
#include "platform/ui/gesture.h"
#include "ui_bench_page.h"

using namespace platform;

namespace {

// The page's own touch handling: like a grid, it keeps where the touch began.
class Grid : public View {
public:
    using View::View;
    Point began, last;
    int moves = 0;
    void touchesBegan(const TouchSet &t, Event *) override { began = t.front()->locationInView(this); }
    void touchesMoved(const TouchSet &t, Event *) override {
        last = t.front()->locationInView(this);
        ++moves;
    }
};

class Actions : public Object {
    PLATFORM_DECLARE_CLASS(Actions)
public:
    int calls = 0;
    void act(const Value &) { ++calls; }
};
PLATFORM_DEFINE_CLASS(Actions, Object)

void BM_DragAcrossThePage(benchmark::State &state) {
    Actions::staticClass().add("act:", &Actions::act);
    Driver driver;
    uibench::Page page;
    auto grid = std::make_shared<Grid>(Rect{0, 0, 1024, 768});
    grid->addSubview(page.root);
    driver.window()->addSubview(grid);
    auto actions = std::make_shared<Actions>();
    grid->addGestureRecognizer(std::make_shared<PanGestureRecognizer>(actions, Selector("act:")));
    for (const auto &cell : page.root->subviews()) {
        cell->addGestureRecognizer(std::make_shared<TapGestureRecognizer>(actions, Selector("act:")));
        cell->addGestureRecognizer(std::make_shared<LongPressGestureRecognizer>(actions, Selector("act:")));
    }
    benchmark::DoNotOptimize(driver.snapshot());
    Window &window = *driver.window();
    double events = 0, total = 0;
    for (auto _ : state) {
        double spent = 0;
        auto deliver = [&](TouchPhase phase, Point p) {
            const auto t0 = std::chrono::steady_clock::now();
            window.handleTouches({{1, phase, p}});
            driver.runUntilIdle();
            spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            events += 1;
        };
        deliver(TouchPhase::Began, {60, 300});
        for (int i = 1; i <= 120; ++i) {
            driver.clock().advanceSeconds(1.0 / 120);
            deliver(TouchPhase::Moved, {60 + 900.0f * i / 120, 300 + 200.0f * i / 120});
        }
        deliver(TouchPhase::Ended, {960, 500});
        driver.advance(1); // the long presses' timers, untimed
        state.SetIterationTime(spent);
        total += spent;
    }
    state.counters["us_per_event"] = total / events * 1e6;
    state.counters["events"] = benchmark::Counter(events, benchmark::Counter::kAvgIterations);
    state.counters["actions"] = benchmark::Counter(actions->calls, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DragAcrossThePage)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
