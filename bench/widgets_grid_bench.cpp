// Flings through the kit's list widgets on the driver's manual clock, one
// 1/60 s frame per iteration (the motion's step moves the offset, the widget
// recycles and asks for what comes into view, the window is composed):
//
// - a CVGridView of 300 posters in 4 columns (poster, title label and badge
//   per cell) filling a 1024 x 768 window, flung down and back up; the peer is
//   the same screen composed standing still;
// - a CVHorizTableView of 10,000 cells 150 points wide across 1024 points,
//   flung left and back; the same peer;
// - the horizontal table's own step without composing: the offset moved by
//   37 points per step, and the data source's calls counted against the
//   indexes that entered the view.
//
// Counters: cells made against the rows (or cells) in view, and data-source
// calls per frame (or per step) against the entering indexes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/driver.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "ui_bench_page.h"
#include "widgets/CVGridView.h"
#include "widgets/CVHorizTableView.h"
#include "widgets/CVWidgets.h"

using namespace platform;

namespace {

// Each benchmark builds a screen of its own, a driver with one list widget fed by a PosterSource,
// and settles it before measuring. PosterSource serves both widgets through one fill step and
// counts the cells it makes and the requests it answers. The fling benchmarks start a new drag
// whenever the last motion has died out, then time one clock step plus one snapshot. The still
// ones time the snapshot alone, which gives the share of composing in a fling frame. All times are
// set by hand, so drags and bookkeeping between frames are not counted.
const char *const kWidgetsBenchTitles[] = {"大话西游", "海贼王 剧场版", "甄嬛传", "功夫熊猫", "让子弹飞",
                                           "西游降魔篇", "中国合伙人", "致青春", "泰囧"};

// One poster cell: the picture, its title and the corner badge.
struct PosterCell {
    ViewPtr view;
    std::shared_ptr<ImageView> poster;
    std::shared_ptr<Label> title;
};

// Made and calls only ever grow, so a benchmark that wants the calls of its own loop takes the
// value before it and subtracts.
class PosterSource : public Object, public CVGridViewDataSource, public CVHorizTableViewDataSource {
public:
    std::vector<ImagePtr> images;
    Size cell{230, 360};
    int made = 0;
    long calls = 0;
    std::set<const View *> known;

    PosterSource() {
        for (const auto &f : uibench::posters().jpegs) images.push_back(Image::withContentsOfFile(f));
    }
    // The picture keeps a 1:1.4 shape unless the cell is too low, and 30 points stay free below it
    // for the title. A 230 x 360 cell gives 220 x 308, a 150 x 260 cell gives 140 x 196. Tags 1
    // and 2 are how fill finds the picture and the title again.
    ViewPtr make(Size size) {
        ++made;
        auto view = std::make_shared<View>(Rect{0, 0, size.width, size.height});
        const CGFloat pw = size.width - 10, ph = std::min(pw * 1.4f, size.height - 30);
        auto poster = std::make_shared<ImageView>(Rect{5, 0, pw, ph});
        poster->setTag(1);
        view->addSubview(poster);
        auto badge = std::make_shared<ImageView>(uibench::badge());
        // Flush with the picture's right edge: in a 230-point cell the badge starts at x = 195.
        badge->setFrame({5 + pw - 30, 0, 30, 16});
        view->addSubview(badge);
        auto title = std::make_shared<Label>(Rect{5, ph + 4, pw, 18});
        title->setTag(2);
        title->setFont(Font::systemFont(14));
        view->addSubview(title);
        return view;
    }
    // A null view means there is nothing to recycle, so a cell is made; otherwise the old one is
    // kept. Picture and title are both replaced every time, since a recycled cell still shows its
    // former index. Index 9 takes title 0 with the number 10.
    ViewPtr fill(ViewPtr view, int64_t index, Size size) {
        ++calls;
        if (!view) view = make(size);
        std::static_pointer_cast<ImageView>(view->viewWithTag(1))->setImage(images[static_cast<size_t>(index) % images.size()]);
        std::static_pointer_cast<Label>(view->viewWithTag(2))
            ->setText(std::string(kWidgetsBenchTitles[index % 9]) + " " + std::to_string(index + 1));
        return view;
    }
    // The grid.
    int64_t numberCellsInGridView(TableView &) override { return 300; }
    int64_t numberColumnsOfRowInGridView(TableView &) override { return 4; }
    CGFloat gapBetweenRowsInGridView(TableView &) override { return 20; }
    Size cellSizeInGridView(TableView &) override { return cell; }
    ViewPtr gridView_cellForRow_columns_reused(TableView &, int64_t row, int64_t column, const ViewPtr &reused) override {
        // 300 cells in 4 columns make 75 full rows, so the last one, row 74 and column 3, is index
        // 299. The factor must stay equal to the column count above.
        return fill(reused, row * 4 + column, cell);
    }
    // The horizontal table.
    int64_t numberOfCellsInTableView(CVHorizTableView &) override { return 10000; }
    CGFloat cellWidthInTableView(CVHorizTableView &) override { return 150; }
    ViewPtr tableView_cellForIndex_reused(CVHorizTableView &, int64_t index, const ViewPtr &reused) override {
        // 150 matches cellWidthInTableView and 260 the height of the table's frame in RowScreen.
        return fill(reused, index, {150, 260});
    }
};

struct GridScreen {
    // Declared first, so it is constructed before the grid and destroyed after it.
    Driver driver;
    std::shared_ptr<PosterSource> source = std::make_shared<PosterSource>();
    std::shared_ptr<CVGridView> grid = CVGridView::initWithFrame({0, 0, 1024, 768});
    GridScreen() {
        lumo_widgets::registerClasses();
        grid->setGridDataSource(source);
        driver.window()->setBackgroundColor(Color::white(0.95f));
        driver.window()->addSubview(grid);
        grid->reloadData();
        // Settling and one snapshot here keep the first layout and first drawing out of the
        // measured frames.
        driver.runUntilIdle();
        benchmark::DoNotOptimize(driver.snapshot());
    }
    // Down means towards the end of the content: the finger moves up, from y = 600 to y = 200, and
    // the offset grows. Both points lie inside the grid.
    void fling(bool down) {
        driver.drag({512, down ? 600.f : 200.f}, {512, down ? 200.f : 600.f}, 0.05, 5, true);
    }
};

void BM_GridFlingFrame(benchmark::State &state) {
    GridScreen s;
    bool down = true;
    s.fling(down);
    const CGFloat end = s.grid->maximumContentOffset().y;
    // Taken after the first drag, so the calls of the initial load and of that drag are left out.
    const long callsBefore = s.source->calls;
    size_t rowsInView = 0;
    for (auto _ : state) {
        // The direction changes only at an end of the content; a fling that stops halfway is
        // followed by another the same way.
        if (!s.grid->isDecelerating()) {
            if (s.grid->contentOffset().y >= end) down = false;
            if (s.grid->contentOffset().y <= 0) down = true;
            s.fling(down);
        }
        // The clock starts after any new drag, so only the motion's step and the composing are
        // timed.
        const auto t0 = std::chrono::steady_clock::now();
        s.driver.advance(1.0 / 60);
        benchmark::DoNotOptimize(s.driver.snapshot());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        rowsInView = std::max(rowsInView, s.grid->indexPathsForVisibleRows().size());
    }
    state.counters["cells_made"] = s.source->made;
    state.counters["rows_in_view_max"] = static_cast<double>(rowsInView);
    // Multiplied by rows_in_view_max, this gives the number to hold cells_made against; a far
    // larger cells_made would mean that cells are not being reused.
    state.counters["cells_per_row"] = 4;
    state.counters["source_calls_per_frame"] =
        static_cast<double>(s.source->calls - callsBefore) / static_cast<double>(state.iterations());
}
// 600 frames of 1/60 s are ten seconds on the driver's clock, whatever the machine's speed.
BENCHMARK(BM_GridFlingFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_GridStillComposite(benchmark::State &state) {
    GridScreen s;
    // Well inside the content, whose 75 rows of 360 points are over 27,000 points high, so the
    // window is filled with cells.
    s.grid->setContentOffset({0, 3000});
    s.driver.runUntilIdle();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(s.driver.snapshot());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_GridStillComposite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

struct RowScreen {
    Driver driver;
    std::shared_ptr<PosterSource> source = std::make_shared<PosterSource>();
    std::shared_ptr<CVHorizTableView> table = CVHorizTableView::initWithFrame({0, 200, 1024, 260});
    RowScreen() {
        lumo_widgets::registerClasses();
        table->setDataSource(source);
        driver.window()->setBackgroundColor(Color::white(0.95f));
        driver.window()->addSubview(table);
        table->reloadData();
        driver.runUntilIdle();
        benchmark::DoNotOptimize(driver.snapshot());
    }
};

void BM_HorizTableFlingFrame(benchmark::State &state) {
    RowScreen s;
    bool left = true;
    auto fling = [&] {
        // Dragging left moves the finger from x = 900 to x = 100, so the offset grows. The height
        // 330 is the middle of the table, which spans y = 200 to 460.
        s.driver.drag({left ? 900.f : 100.f, 330}, {left ? 100.f : 900.f, 330}, 0.05, 5, true);
    };
    fling();
    const long callsBefore = s.source->calls;
    for (auto _ : state) {
        if (!s.table->isDecelerating()) {
            // Turning is decided only between flings, so a motion may run past 20000 before it is
            // reversed. Between the two limits the direction stays as it was.
            if (s.table->contentOffset().x > 20000) left = false;
            if (s.table->contentOffset().x < 2000) left = true;
            fling();
        }
        const auto t0 = std::chrono::steady_clock::now();
        s.driver.advance(1.0 / 60);
        benchmark::DoNotOptimize(s.driver.snapshot());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["cells_made"] = s.source->made;
    state.counters["cells_held"] = static_cast<double>(s.table->visibleCells().size());
    state.counters["source_calls_per_frame"] =
        static_cast<double>(s.source->calls - callsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HorizTableFlingFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_HorizTableStillComposite(benchmark::State &state) {
    RowScreen s;
    // 30000 / 150 puts cell 200 exactly at the left edge, with cells 200 to 206 in view.
    s.table->setContentOffset({30000, 0});
    s.driver.runUntilIdle();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(s.driver.snapshot());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_HorizTableStillComposite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// The indexes in view at x, as the table computes them.
std::set<int64_t> widgetsBenchRange(CGFloat x) {
    std::set<int64_t> out;
    for (auto i = static_cast<int64_t>(std::floor(x / 150)); i < static_cast<int64_t>(std::ceil((x + 1024) / 150)); ++i)
        if (i >= 0 && i < 10000) out.insert(i);
    return out;
}

void BM_HorizTableStep(benchmark::State &state) {
    RowScreen s;
    CGFloat x = 0, dx = 37;
    const CGFloat end = s.table->contentSize().width - 1024;
    long entering = 0;
    const long callsBefore = s.source->calls;
    for (auto _ : state) {
        CGFloat next = x + dx;
        // A step that would leave the content is turned round and computed again from x, so the
        // offset stays between 0 and end.
        if (next > end || next < 0) {
            dx = -dx;
            next = x + dx;
        }
        const auto before = widgetsBenchRange(x), after = widgetsBenchRange(next);
        // Counts the indexes in view after the step but not before it: going from 0 to 37 adds
        // one, cell 7, and going on to 74 adds none. The sets are built before the clock starts.
        for (int64_t i : after) entering += before.count(i) == 0;
        const auto t0 = std::chrono::steady_clock::now();
        s.table->setContentOffset({next, 0});
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        x = next;
    }
    // Totals, not averages: source_calls equals entering_indexes when each index is asked for once
    // as it comes into view.
    state.counters["source_calls"] = static_cast<double>(s.source->calls - callsBefore);
    state.counters["entering_indexes"] = static_cast<double>(entering);
    state.counters["cells_made"] = s.source->made;
}
BENCHMARK(BM_HorizTableStep)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);

} // namespace

BENCHMARK_MAIN();
