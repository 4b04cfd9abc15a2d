// The movie list of the browse screens on the driver's manual clock:
//
// - a portrait grid of 300 items in 5 columns with their posters on disk
//   (the UI benchmarks' 30 JPEG posters in turn), filling a 1024 x 768
//   window, flung down and back up, one 1/60 s frame per iteration (the
//   motion's step, the list building the cells that come into view and
//   loading their posters from the files, the window composed); the peer is
//   the same screen composed standing still;
// - the posters the list asks its delegate for per fling, against the items
//   visible when the fling comes to rest (the list asks only at rest, once
//   for each visible item, when every poster is on disk);
// - switching the form from the grid to the table of the same items (the
//   new view built, reloaded twice and laid out with its visible rows).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/AppClasses.h"
#include "app/browse/MovieListViewController.h"
#include "platform/ui/driver.h"
#include "platform/foundation/environment.h"
#include "ui_bench_page.h"

using namespace platform;

namespace {

const char *const kMovieListBenchTitles[] = {"大话西游", "海贼王 剧场版", "甄嬛传", "功夫熊猫", "让子弹飞",
                                             "西游降魔篇", "中国合伙人", "致青春", "泰囧"};

class MovieListBenchShelf : public Object, public MovieListViewDelegate {
public:
    long asks = 0;
    bool respondsTo(Selector sel) const override {
        return sel.name() == "movieListCtrl:requestThumbnailForMovie:" || Object::respondsTo(sel);
    }
    std::shared_ptr<NavigationController> navigationController() const override { return nullptr; }
    void movieListCtrl_requestThumbnailForMovie(MovieListViewController &, const std::shared_ptr<MovieData> &) override {
        ++asks;
    }
};

struct MovieListScreen {
    Driver driver;
    std::shared_ptr<MovieListBenchShelf> shelf = std::make_shared<MovieListBenchShelf>();
    std::shared_ptr<MovieListViewController> list;
    MovieListScreen() {
        Bundle::main().setBundlePath(LUMO_BENCH_BUNDLE);
        lumo_app::registerClasses();
        list = MovieListViewController::init();
        std::vector<std::shared_ptr<MovieData>> items;
        const auto &files = uibench::posters().jpegs;
        for (int i = 0; i < 300; ++i) {
            auto m = std::make_shared<MovieData>();
            m->setMovieId(1000 + i);
            m->setName(std::string(kMovieListBenchTitles[i % 9]) + " " + std::to_string(i + 1));
            m->setBreif("一部作品");
            m->setScore(static_cast<float>(5 + i % 5));
            m->setVersionTag(i % 3 ? LMString("高清") : LMString());
            m->setThumbnailPath(files[static_cast<size_t>(i) % files.size()]);
            items.push_back(m);
        }
        list->setType(0);
        list->setGridNumberOfRow(5);
        list->setMovies(std::move(items));
        list->setParent(shelf);
        list->view()->setFrame({0, 0, 1024, 768});
        driver.window()->setBackgroundColor(Color::hex(0x15191f));
        driver.window()->addSubview(list->view());
        list->reloadData();
        driver.runUntilIdle();
        benchmark::DoNotOptimize(driver.snapshot());
    }
    std::shared_ptr<ScrollView> scroller() { return std::dynamic_pointer_cast<ScrollView>(list->view()); }
    void fling(bool down) { driver.drag({512, down ? 600.f : 200.f}, {512, down ? 200.f : 600.f}, 0.05, 5, true); }
    size_t visibleItems() {
        size_t n = 0;
        for (const IndexPath &row : list->gridView()->indexPathsForVisibleRows())
            for (int c = 0; c < 5; ++c) n += row.row * 5 + c < 300;
        return n;
    }
};

// Arg 0: every poster read from its file as its cell first comes into view;
// arg 1: every poster already on its item (a pass over the whole grid first).
void BM_MovieGridFlingFrame(benchmark::State &state) {
    MovieListScreen s;
    if (state.range(0) == 1) {
        const CGFloat bottom = s.scroller()->maximumContentOffset().y;
        for (CGFloat y = 0; y < bottom + 240; y += 240) {
            s.scroller()->setContentOffset({0, std::min(y, bottom)});
            s.list->view()->layoutIfNeeded();
        }
        s.scroller()->setContentOffset({0, 0});
        s.driver.runUntilIdle();
        benchmark::DoNotOptimize(s.driver.snapshot());
    }
    bool down = true;
    const CGFloat end = s.scroller()->maximumContentOffset().y;
    long flings = 0, visibleAtRest = 0;
    s.shelf->asks = 0;
    s.fling(down);
    ++flings;
    for (auto _ : state) {
        auto grid = s.scroller();
        if (!grid->isDecelerating() && !grid->isDragging()) {
            visibleAtRest += static_cast<long>(s.visibleItems());
            if (grid->contentOffset().y >= end) down = false;
            if (grid->contentOffset().y <= 0) down = true;
            s.fling(down);
            ++flings;
        }
        const auto t0 = std::chrono::steady_clock::now();
        s.driver.advance(1.0 / 60);
        benchmark::DoNotOptimize(s.driver.snapshot());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // The last fling may still be moving: count the flings that came to rest.
    long rests = flings - 1;
    if (!s.scroller()->isDecelerating() && !s.scroller()->isDragging()) {
        visibleAtRest += static_cast<long>(s.visibleItems());
        rests = flings;
    }
    state.counters["flings_at_rest"] = static_cast<double>(rests);
    state.counters["posters_asked_per_fling"] =
        rests > 0 ? static_cast<double>(s.shelf->asks) / static_cast<double>(rests) : 0;
    state.counters["items_visible_at_rest"] = rests > 0 ? static_cast<double>(visibleAtRest) / static_cast<double>(rests) : 0;
}
BENCHMARK(BM_MovieGridFlingFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

void BM_MovieGridStillComposite(benchmark::State &state) {
    MovieListScreen s;
    s.scroller()->setContentOffset({0, 3000});
    s.driver.runUntilIdle();
    benchmark::DoNotOptimize(s.driver.snapshot());
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(s.driver.snapshot());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_MovieGridStillComposite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_MovieListGridToTable(benchmark::State &state) {
    MovieListScreen s;
    s.scroller()->setContentOffset({0, 3000});
    s.driver.runUntilIdle();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        s.list->setType(1);
        s.list->view()->layoutIfNeeded();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        s.list->setType(0);
        s.list->view()->layoutIfNeeded();
    }
}
BENCHMARK(BM_MovieListGridToTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

BENCHMARK_MAIN();
