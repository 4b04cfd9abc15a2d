// The recommendation home page in the running application against the demo
// catalogue service (headless, in this process; the launch in a process of
// its own, see app_demo_bench_common.h):
//
// - scroll frames: the home page's four rows loaded (the advertising timer
//   run out), every row shown once so that its posters are on disk and on
//   its cells, then the table flung down and up by 0.05 s drags; each frame
//   is one 1/60 s step of the motion plus the window's composition. Peer:
//   the same window composed standing still.
// - row reloads: the four rows' reloadData with the titles they show
//   (every position with an id kept) against the same reload after every
//   cell's stored id was changed (every cell rebuilt from its layout file,
//   filled, its poster decoded on the global queue), each followed by the
//   main loop and the global queue running until idle (the driver's
//   runUntilIdle: the posters decoded, the window laid out; the
//   composition that follows is not counted). Then the same for the rows
//   whose titles all have an id: the title without one is rebuilt at every
//   reload, as the rows are made to, and the first figure holds that.
#include <cstdio>
#include <string>
#include <vector>

#include "app/browse/BaseCellRcmmdViewController.h"
#include "app/browse/BaseRcmmdCell.h"
#include "app/browse/BaseRcmmdViewController.h"
#include "app/browse/LMRcmmdViewController.h"
#include "app/browse/RcmmdTableViewController.h"
#include "app_demo_bench_common.h"

namespace {

using app_bench::App;
using app_bench::Figures;

constexpr int kReloadRounds = 30;

std::shared_ptr<platform::TableView> homeTable(App &app) {
    auto page = app.root() ? app.root()->rcmmdCtrl() : nullptr;
    if (!page || !page->tableViewVC()) return nullptr;
    return page->tableViewVC()->tableView();
}

// The row controllers of the table's visible rows.
std::vector<std::shared_ptr<BaseRcmmdViewController>> visibleRows(App &app) {
    std::vector<std::shared_ptr<BaseRcmmdViewController>> rows;
    if (auto table = homeTable(app))
        for (const auto &cell : table->visibleCells())
            if (auto rowCell = std::dynamic_pointer_cast<BaseRcmmdCell>(cell))
                if (rowCell->baseRcmmdVC()) rows.push_back(rowCell->baseRcmmdVC());
    return rows;
}

// Cells of the visible rows whose titles name a poster and show none yet.
size_t postersMissing(App &app) {
    size_t missing = 0;
    for (const auto &row : visibleRows(app))
        for (const auto &cell : row->rcmmdCellArray())
            if (cell && cell->movieData() && cell->movieData()->thumbnailURL() &&
                !cell->movieData()->thumbnailURL()->empty() && !cell->movieData()->thumbnailImage())
                ++missing;
    return missing;
}

bool homeBench(const app_bench::DemoService &service, Figures &f) {
    App app;
    std::string why;
    if (!app.launch(service.port, why)) {
        app_bench::say("browse_home_bench: %s", why.c_str());
        return false;
    }
    auto table = homeTable(app);
    auto page = app.root()->rcmmdCtrl();
    if (!table || !app.runUntil([&] { return page->state() == 2 && table->numberOfRowsInSection(0) >= 4; }, 30)) {
        app_bench::say("browse_home_bench: the home page's rows did not load");
        return false;
    }
    // The advertising timer (8 s) runs out and its reload comes.
    app.runUntil([] { return false; }, 1.0);
    app.driver().advance(9);
    app.settle();

    // Every row shown once; its posters fetched and on its cells. A title
    // whose poster the service lacks keeps asking: a row waits 5 s at most.
    std::vector<std::shared_ptr<BaseRcmmdViewController>> rows;
    const int64_t count = table->numberOfRowsInSection(0);
    for (int64_t r = 0; r < count; ++r) {
        table->scrollToRowAtIndexPath(platform::IndexPath::forRow(r, 0), platform::TableViewScrollPosition::Top, false);
        app.settle();
        app.runUntil([&] { return postersMissing(app) <= 1; }, 5);
        for (const auto &row : visibleRows(app))
            if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
    }
    size_t cells = 0, withPoster = 0;
    for (const auto &row : rows)
        for (const auto &cell : row->rcmmdCellArray())
            if (cell && cell->movieData()) {
                ++cells;
                withPoster += cell->movieData()->thumbnailImage() != nullptr;
            }
    table->setContentOffset({0, 0});
    app.settle();
    (void)app.driver().snapshot();

    auto &driver = app.driver();
    app_bench::flingFrames(driver, *table, 900, f);

    // Row reloads: the same titles, then every stored id changed; for the
    // four rows, then for the rows whose titles all have an id (the title
    // without one is rebuilt at every reload, as the rows are made to: its
    // stored id, the hash of its poster address, never equals the list's 0).
    using Rows = std::vector<std::shared_ptr<BaseRcmmdViewController>>;
    auto cellsOf = [](const Rows &of) {
        std::vector<std::shared_ptr<BaseCellRcmmdViewController>> all;
        for (const auto &row : of)
            for (const auto &cell : row->rcmmdCellArray()) all.push_back(cell);
        return all;
    };
    auto countIn = [](const std::vector<std::shared_ptr<BaseCellRcmmdViewController>> &of,
                      const std::vector<std::shared_ptr<BaseCellRcmmdViewController>> &in) {
        size_t n = 0;
        for (const auto &cell : of) n += std::find(in.begin(), in.end(), cell) != in.end();
        return n;
    };
    auto measureReloads = [&](const Rows &of, const std::string &key) {
        std::vector<double> same, changed, sameCpu, changedCpu;
        size_t rebuiltPerRound = 0, rebuiltSame = 0;
        for (int round = 0; round < kReloadRounds; ++round) {
            const auto before = cellsOf(of);
            double t0 = app_bench::wallNow(), c0 = app_bench::threadCpu();
            for (const auto &row : of) row->reloadData();
            driver.runUntilIdle();
            same.push_back((app_bench::wallNow() - t0) * 1e3);
            sameCpu.push_back((app_bench::threadCpu() - c0) * 1e3);
            (void)driver.snapshot();
            rebuiltSame = before.size() - countIn(cellsOf(of), before);
            for (const auto &cell : cellsOf(of))
                if (cell && cell->movieData()) cell->movieData()->setMovieId(cell->movieData()->movieId() ^ 0x40000000);
            t0 = app_bench::wallNow();
            c0 = app_bench::threadCpu();
            for (const auto &row : of) row->reloadData();
            driver.runUntilIdle();
            changed.push_back((app_bench::wallNow() - t0) * 1e3);
            changedCpu.push_back((app_bench::threadCpu() - c0) * 1e3);
            (void)driver.snapshot();
            const auto after = cellsOf(of);
            rebuiltPerRound = after.size() - countIn(after, before);
        }
        f[key + "cells"] = static_cast<double>(cellsOf(of).size());
        f[key + "same_ms"] = app_bench::median(same);
        f[key + "changed_ms"] = app_bench::median(changed);
        f[key + "same_cpu_ms"] = app_bench::median(sameCpu);
        f[key + "changed_cpu_ms"] = app_bench::median(changedCpu);
        f[key + "rebuilt_cells"] = static_cast<double>(rebuiltPerRound);
        f[key + "rebuilt_same"] = static_cast<double>(rebuiltSame);
    };
    measureReloads(rows, "reload_");
    Rows withIds;
    for (const auto &row : rows) {
        const auto before = cellsOf({row});
        row->reloadData();
        driver.runUntilIdle();
        if (countIn(cellsOf({row}), before) == before.size()) withIds.push_back(row);
    }
    measureReloads(withIds, "ids_reload_");
    f["ids_rows"] = static_cast<double>(withIds.size());

    f["rows"] = static_cast<double>(rows.size());
    f["cells"] = static_cast<double>(cells);
    f["cells_with_poster"] = static_cast<double>(withPoster);
    app.removeScratch();
    return true;
}

} // namespace

int main() {
    const auto started = app_bench::startService("browse_home_bench");
    if (!started) return 1;
    const app_bench::DemoService &service = *started;
    Figures f = app_bench::inChild([&](Figures &out) { return homeBench(service, out); });
    if (f.empty()) return 1;
    std::printf("home page: %.0f rows, %.0f cells (%.0f with their posters), %.0f flings\n", f["rows"], f["cells"],
                f["cells_with_poster"], f["flings"]);
    app_bench::printFrames(f);
    auto reloads = [&](const char *what, const std::string &key) {
        std::printf("  %s: reload with the same titles (%.0f of %.0f cells rebuilt) %.2f ms; every id changed (%.0f"
                    " rebuilt) %.2f ms; ratio %.3f (goal <= 0.1)\n",
                    what, f[key + "rebuilt_same"], f[key + "cells"], f[key + "same_ms"], f[key + "rebuilt_cells"],
                    f[key + "changed_ms"], f[key + "same_ms"] / f[key + "changed_ms"]);
        std::printf("    on the main thread's CPU clock: %.2f ms against %.2f ms; ratio %.3f\n", f[key + "same_cpu_ms"],
                    f[key + "changed_cpu_ms"], f[key + "same_cpu_ms"] / f[key + "changed_cpu_ms"]);
    };
    reloads("the four rows", "reload_");
    reloads(("the " + std::to_string(static_cast<int>(f["ids_rows"])) + " rows whose titles all have an id").c_str(),
            "ids_reload_");
    return 0;
}
