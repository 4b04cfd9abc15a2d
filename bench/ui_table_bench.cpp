// A fling through a 1000-row table on the driver's manual clock: each
// iteration is one 1/60 s frame (the deceleration step moves the offset, the
// table places and configures the rows coming into view, the window is
// composed). A new fling starts whenever the last one has come to rest, down
// and then back up. The peer is the same screen composed standing still.
// Counters: cells made against the rows in view.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/ui/driver.h"
#include "platform/ui/table_view.h"

using namespace platform;

namespace {

class Rows : public Object, public TableViewDataSource, public TableViewDelegate {
    PLATFORM_DECLARE_CLASS(Rows)
public:
    int made = 0;
    int64_t tableView_numberOfRowsInSection(TableView &, int64_t) override { return 1000; }
    std::shared_ptr<TableViewCell> tableView_cellForRowAtIndexPath(TableView &t, const IndexPath &p) override {
        auto cell = t.dequeueReusableCellWithIdentifier("row");
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, "row");
            ++made;
        }
        cell->textLabel()->setText("第 " + std::to_string(p.row) + " 集 Episode title");
        cell->detailTextLabel()->setText("2026-12-14 播放到 12:34");
        cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        return cell;
    }
};
PLATFORM_DEFINE_CLASS(Rows, Object)

struct Screen {
    Driver driver;
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<TableView> table = std::make_shared<TableView>(Rect{0, 64, 1024, 704});
    Screen() {
        table->setDataSource(rows);
        table->setDelegate(rows);
        table->setRowHeight(54);
        driver.window()->setBackgroundColor(Color::whiteColor());
        driver.window()->addSubview(table);
        table->reloadData();
        driver.runUntilIdle();
        benchmark::DoNotOptimize(driver.snapshot());
    }
    void fling(bool down) {
        const Point a{512, down ? 600.f : 200.f}, b{512, down ? 200.f : 600.f};
        driver.drag(a, b, 0.05, 5, true);
    }
};

void BM_TableFlingFrame(benchmark::State &state) {
    Screen s;
    bool down = true;
    s.fling(down);
    const CGFloat end = s.table->maximumContentOffset().y;
    for (auto _ : state) {
        if (!s.table->isDecelerating()) {
            if (s.table->contentOffset().y >= end) down = false;
            if (s.table->contentOffset().y <= 0) down = true;
            s.fling(down);
        }
        const auto t0 = std::chrono::steady_clock::now();
        s.driver.advance(1.0 / 60);
        benchmark::DoNotOptimize(s.driver.snapshot());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const size_t visible = s.table->indexPathsForVisibleRows().size();
    state.counters["cells_made"] = s.rows->made;
    state.counters["rows_in_view"] = static_cast<double>(visible);
}
BENCHMARK(BM_TableFlingFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_TableStillComposite(benchmark::State &state) {
    Screen s;
    s.table->setContentOffset({0, 5000});
    s.driver.runUntilIdle();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(s.driver.snapshot());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_TableStillComposite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
