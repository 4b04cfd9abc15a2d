// The share tab's file list page from a PC's list answer to the composed
// grid, on the driver's manual clock, for a PC sharing N files: the answer
// handler asks the share module for the list's [content id, name] pairs
// and one file record per pair (getShareHostFileInfo:), rebuilds its files,
// reloads the five-column grid, tells the host page the count, and the
// window is composed with the visible cells (each asking for its poster
// once). The share module's side is a centre of the bench's own that
// answers from memory, so the figure is the page's part alone; the module's
// fetch and parse of the same list is share_list_bench's.
//
// BM_SharePageListAnswer times the answer handler alone (the part that
// grows with N), per_file_us the time per listed file.
//
// Counters: info_calls (getShareHostFileInfo: per answer, must be N),
// poster_asks (per answer: the cells built, each asking once).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/AppClasses.h"
#include "app/transfer/ShareFileListViewController.h"
#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"

using namespace platform;

namespace {

int g_sharePageFiles = 0;
long g_sharePageInfoCalls = 0, g_sharePagePosterAsks = 0;

std::string sharePageCid(int i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%040X", i + 1);
    return buf;
}

// The share module's getters as the page calls them, from memory.
class SharePageBenchCentre : public CVProtoCenter {
    PLATFORM_DECLARE_CLASS(SharePageBenchCentre)
public:
    SharePageBenchCentre() {
        static const bool once = [] {
            Class &c = staticClass();
            c.add("getShareHostFileListNameAndCID:", &SharePageBenchCentre::pairs);
            c.add("getShareHostFileInfo:", &SharePageBenchCentre::info);
            c.add("reqDownloadShareHostFilePicture:", &SharePageBenchCentre::poster);
            c.add("reqShareHostFileList:", &SharePageBenchCentre::poster);
            return true;
        }();
        (void)once;
    }
    Value pairs(const Value &) {
        Array list;
        list.reserve(static_cast<size_t>(g_sharePageFiles));
        for (int i = 0; i < g_sharePageFiles; ++i)
            list.push_back(Value(Array{Value(sharePageCid(i)), Value("演示影片 " + std::to_string(i + 1) + ".mp4")}));
        return Value(std::move(list));
    }
    Value info(const Value &hostAndCid) {
        ++g_sharePageInfoCalls;
        return Value(Array{Value("/srv/" + hostAndCid.at(1).stringValue()), Value(""), Value(734003200 + g_sharePageInfoCalls),
                           Value(static_cast<int>(g_sharePageInfoCalls % 7 == 0))});
    }
    Value poster(const Value &) {
        ++g_sharePagePosterAsks;
        return Value();
    }
};

PLATFORM_DEFINE_CLASS(SharePageBenchCentre, CVProtoCenter)

void BM_SharePageListAnswerToComposedGrid(benchmark::State &state) {
    g_sharePageFiles = static_cast<int>(state.range(0));
    Driver driver;
    Bundle::main().setBundlePath(LUMO_BENCH_BUNDLE);
    lumo_app::registerClasses();
    CVFramework::getObj()->setProtoCenter(std::make_shared<SharePageBenchCentre>());
    auto page = ShareFileListViewController::create();
    page->setHostIp("192.168.1.20");
    page->setHostPassword("abc123");
    page->setHostName("演示用户");
    driver.window()->setRootViewController(page);
    driver.runUntilIdle();
    const Value answer(Array{Value("192.168.1.20"), Value(Array{}), Value(0), Value(" ")});
    long infos = 0, posters = 0, rounds = 0;
    for (auto _ : state) {
        g_sharePageInfoCalls = 0;
        g_sharePagePosterAsks = 0;
        page->clearGrid();
        page->rspShareHostFileList(answer);
        driver.runUntilIdle();
        auto picture = driver.snapshot();
        benchmark::DoNotOptimize(picture);
        infos += g_sharePageInfoCalls;
        posters += g_sharePagePosterAsks;
        ++rounds;
        if (page->fileArray().size() != static_cast<size_t>(g_sharePageFiles)) state.SkipWithError("files missing");
    }
    state.counters["info_calls"] = static_cast<double>(infos) / static_cast<double>(rounds);
    state.counters["poster_asks"] = static_cast<double>(posters) / static_cast<double>(rounds);
    driver.window()->setRootViewController(nullptr);
    CVFramework::getObj()->setProtoCenter(nullptr);
}
BENCHMARK(BM_SharePageListAnswerToComposedGrid)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// The answer handler alone (files rebuilt, grid reloaded), without the
// composition: the part that grows with N.
void BM_SharePageListAnswer(benchmark::State &state) {
    g_sharePageFiles = static_cast<int>(state.range(0));
    Driver driver;
    Bundle::main().setBundlePath(LUMO_BENCH_BUNDLE);
    lumo_app::registerClasses();
    CVFramework::getObj()->setProtoCenter(std::make_shared<SharePageBenchCentre>());
    auto page = ShareFileListViewController::create();
    page->setHostIp("192.168.1.20");
    driver.window()->setRootViewController(page);
    driver.runUntilIdle();
    const Value answer(Array{Value("192.168.1.20"), Value(Array{}), Value(0), Value(" ")});
    for (auto _ : state) {
        page->rspShareHostFileList(answer);
        benchmark::DoNotOptimize(page->fileArray().size());
    }
    state.counters["per_file_us"] = benchmark::Counter(static_cast<double>(state.iterations()) * g_sharePageFiles,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    driver.window()->setRootViewController(nullptr);
}
BENCHMARK(BM_SharePageListAnswer)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
