// The Wi-Fi transfer page, with the real Wi-Fi module (id 5) and its web
// server on loopback, on the driver's window:
//
// BM_WifiPageFreshState/500: one progress answer of the web browser way
// handled on the main thread while its table holds 500 records: the record
// found and updated, the table reloaded, the screen kept awake. Its peer,
// BM_PlainTableReload/500, reloads a plain table of 500 default rows of the
// same size in the same window.
//
// BM_WifiUpload/0 and /1: a 1 GiB upload through the browser form by curl
// on 127.0.0.1, files on tmpfs, with the main loop handling the module's
// events; /0 with the module alone (its server started by the request the
// page sends), /1 with the page open over it (each progress answer reloads
// its table). Counter MiB_per_s.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/AppClasses.h"
#include "app/transfer/ShareWifiTransferViewController.h"
#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CWifiTrans.h"
#include "logic/LMProtoCenter.h"
#include "logic/http_service/http_service.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/driver.h"

extern char **environ;

using namespace platform;
namespace fs = std::filesystem;

namespace {

constexpr int kWifiBenchRecords = 500;
constexpr uint64_t kWifiBenchUpload = 1ull << 30;

// A scratch root on tmpfs with the build's bundle, the real protocol centre
// and the Wi-Fi module registered; made once per process.
const std::string &wifiBenchRoot() {
    static const std::string root = [] {
        std::string pattern = "/dev/shm/lumo_wifi_bench_XXXXXX";
        const char *made = mkdtemp(pattern.data());
        std::string r = made ? made : "";
        AppFolders::setRoot(r);
        AppFolders::create();
        Bundle::main().setBundlePath(LUMO_BENCH_BUNDLE);
        UserDefaults::standard().setPath("");
        cv_init_resource_path();
        fs::create_directories(std::string(cv_get_home_path()) + "VERezu");
        CVFramework::getObj()->setProtoCenter(std::make_shared<LMProtoCenter>());
        for (int type : {1, 2, 4, 5}) CVFramework::getObj()->initPropertyOfType(type);
        CVWX::cv_addModule<CWifiTrans>(5);
        lumo_app::registerClasses();
        return r;
    }();
    return root;
}

Value wifiBenchAnswer(int i, const char *status) {
    char name[32];
    std::snprintf(name, sizeof name, "film%03d.mkv", i);
    return Value(Array{Value(name), Value(1000000), Value(500000), Value(status), Value(2)});
}

std::shared_ptr<ShareWifiTransferViewController> wifiBenchPage(Driver &driver) {
    auto page = ShareWifiTransferViewController::create();
    driver.window()->setRootViewController(page);
    driver.runUntilIdle();
    return page;
}

void BM_WifiPageFreshState(benchmark::State &state) {
    wifiBenchRoot();
    Driver driver;
    auto page = wifiBenchPage(driver);
    auto web = page->webWay();
    const int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) web->rspFreshState(wifiBenchAnswer(i, "等待传输"));
    int i = 0;
    for (auto _ : state) {
        web->rspFreshState(wifiBenchAnswer(i, "50.00%"));
        i = (i + 1) % n;
    }
    if (web->datasArray().size() != static_cast<size_t>(n)) state.SkipWithError("records missing");
    page->dismissViewController(Value());
    driver.window()->setRootViewController(nullptr);
    driver.runUntilIdle();
}
BENCHMARK(BM_WifiPageFreshState)->Arg(kWifiBenchRecords)->Unit(benchmark::kMicrosecond);

// The peer: a plain table of default rows, 48 points high, reloaded.
class WifiBenchPlainSource : public Object, public TableViewDataSource, public TableViewDelegate {
    PLATFORM_DECLARE_CLASS(WifiBenchPlainSource)
public:
    int64_t rows = 0;
    int64_t tableView_numberOfRowsInSection(TableView &, int64_t) override { return rows; }
    std::shared_ptr<TableViewCell> tableView_cellForRowAtIndexPath(TableView &table, const IndexPath &path) override {
        auto cell = table.dequeueReusableCellWithIdentifier("plain");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "plain");
        cell->textLabel()->setText("film" + std::to_string(path.row) + ".mkv");
        return cell;
    }
    CGFloat tableView_heightForRowAtIndexPath(TableView &, const IndexPath &) override { return 48; }
};
PLATFORM_DEFINE_CLASS(WifiBenchPlainSource, Object)

void BM_PlainTableReload(benchmark::State &state) {
    wifiBenchRoot();
    WifiBenchPlainSource::staticClass().declare("tableView:heightForRowAtIndexPath:");
    Driver driver;
    auto holder = std::make_shared<ViewController>();
    driver.window()->setRootViewController(holder);
    auto table = std::make_shared<TableView>(Rect{40, 312, 944, 436});
    auto source = std::make_shared<WifiBenchPlainSource>();
    source->rows = state.range(0);
    table->setDataSource(source);
    table->setDelegate(source);
    holder->view()->addSubview(table);
    table->reloadData();
    driver.runUntilIdle();
    for (auto _ : state) table->reloadData();
    driver.window()->setRootViewController(nullptr);
    driver.runUntilIdle();
}
BENCHMARK(BM_PlainTableReload)->Arg(kWifiBenchRecords)->Unit(benchmark::kMicrosecond);

// ---- the upload ----

const std::string &wifiBenchSource() {
    static const std::string path = [] {
        const std::string p = wifiBenchRoot() + "/upload.bin";
        std::ofstream out(p, std::ios::binary);
        std::string chunk(1 << 20, '\0');
        uint32_t x = 12345;
        for (uint64_t done = 0; done < kWifiBenchUpload; done += chunk.size()) {
            for (char &c : chunk) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        return p;
    }();
    return path;
}

// curl posting the file through the form; the main loop runs until it ends.
bool wifiBenchUploadOnce() {
    const std::string url = "http://127.0.0.1:" + std::to_string(http_get_server_port()) + "/upload";
    std::vector<std::string> args = {"curl", "-sS", "-o", "/dev/null", "-H", "Expect:", "-F",
                                     "file=@" + wifiBenchSource() + ";filename=bench.bin", "-F", "foldname=VERezu", url};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) RunLoop::main().runOnce(std::chrono::milliseconds(5));
    RunLoop::main().runUntilIdle();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_WifiUpload(benchmark::State &state) {
    wifiBenchRoot();
    wifiBenchSource();
    Driver driver;
    std::shared_ptr<ShareWifiTransferViewController> page;
    if (state.range(0) == 1) {
        page = wifiBenchPage(driver);
    } else {
        cv_loadLogicModule(5);
        cv_protoCallGet(Selector("startWifiServer:"), Value());
        driver.runUntilIdle();
    }
    const std::string uploaded = std::string(cv_get_home_path()) + "VERezu/bench.bin";
    for (auto _ : state) {
        const bool sent = wifiBenchUploadOnce();
        state.PauseTiming();
        std::error_code ec;
        const bool whole = fs::file_size(uploaded, ec) == kWifiBenchUpload;
        fs::remove(uploaded, ec);
        state.ResumeTiming();
        if (!sent || !whole) {
            state.SkipWithError(sent ? "the uploaded file is not whole" : "the upload failed");
            break;
        }
    }
    state.counters["MiB_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * (kWifiBenchUpload >> 20),
                                                     benchmark::Counter::kIsRate);
    if (page) {
        page->dismissViewController(Value());
        driver.window()->setRootViewController(nullptr);
    } else {
        cv_protoCallGet(Selector("stopWifiServer:"), Value());
    }
    driver.runUntilIdle();
}
BENCHMARK(BM_WifiUpload)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (!wifiBenchRoot().empty()) fs::remove_all(wifiBenchRoot(), ec);
    return 0;
}
