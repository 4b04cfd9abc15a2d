// Loading and connecting a 200-object layout file (nested views, 50 outlets,
// 30 actions) against jsoncpp parsing the same file alone.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "platform/ui/view_controller.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// The file's owner: 50 outlets kept in a table, one action.
class BenchOwner : public ViewController {
    PLATFORM_DECLARE_CLASS(BenchOwner)
public:
    // Empty because the benchmarks only connect buttons to it; nothing here presses one.
    void tap(const Value &) {}
    // Sized in advance because the outlet setters index into it without growing it. The file
    // connects o0 to o48, so the last slot stays null.
    std::vector<ObjectPtr> outlets = std::vector<ObjectPtr>(50);
};
PLATFORM_DEFINE_CLASS_NAMED(BenchOwner, "LMBenchOwner", ViewController)

// A root view of 10 panels, each a view holding a header label and a row of
// cells (a view with an image view, a label and a button; 42 cells in all),
// and a second top-level view: 200 objects. 50 outlets (the owner's view and
// 49 labels), 30 buttons with an action.
std::string makeFile() {
    std::ostringstream o;
    // Tallied while the text is written and checked at the end, so a change to the page's shape
    // that alters the totals stops the run.
    int objects = 0, outlets = 0, actions = 0;
    std::vector<std::string> outletTargets, buttons;
    o << "{ \"format\": 1, \"objects\": [ { \"id\": \"root\", \"class\": \"UIView\", \"frame\": [0, 0, 1024, 768], "
         "\"props\": { \"backgroundColor\": \"#101010\" }, \"subviews\": [\n";
    objects += 2; // the root and the spare view
    // Panels are 76 high and stacked without gaps: the last starts at 684 and ends at 760, inside
    // the root's 768.
    for (int p = 0; p < 10; ++p) {
        const std::string pid = "panel" + std::to_string(p);
        // The comma goes before every panel but the first, as JSON allows none after the last
        // element.
        o << (p ? ",\n" : "") << "  { \"id\": \"" << pid << "\", \"class\": \"UIView\", \"frame\": [0, " << p * 76
          << ", 1024, 76], \"props\": { \"tag\": " << 100 + p << ", \"clipsToBounds\": true }, \"subviews\": [\n";
        o << "    { \"id\": \"" << pid << "h\", \"class\": \"UILabel\", \"frame\": [5, 0, 300, 20], \"props\": "
          << "{ \"text\": \"Panel " << p << "\", \"font\": [\"boldSystem\", 15], \"textColor\": \"#ffffff\" } },\n";
        outletTargets.push_back(pid + "h");
        o << "    { \"id\": \"" << pid << "c\", \"class\": \"UIView\", \"frame\": [0, 20, 1024, 56], \"subviews\": [\n";
        // The panel, its header label and the view holding its cells.
        objects += 3;
        // Two panels of 5 cells and eight of 4 make 42 cells. At 4 objects each that is 168, plus
        // 3 for each of 10 panels and the 2 counted at the start: 200.
        for (int c = 0; c < (p < 2 ? 5 : 4); ++c) {
            const std::string cid = pid + "_" + std::to_string(c);
            o << (c ? ",\n" : "") << "      { \"id\": \"" << cid << "\", \"class\": \"UIView\", \"frame\": ["
              << c * 170 << ", 0, 160, 56], \"props\": { \"tag\": " << c << " }, \"subviews\": [\n"
              << "        { \"id\": \"" << cid << "i\", \"class\": \"UIImageView\", \"frame\": [0, 0, 40, 56], "
                 "\"props\": { \"contentMode\": 1 } },\n"
              << "        { \"id\": \"" << cid << "l\", \"class\": \"UILabel\", \"frame\": [44, 0, 116, 28], "
                 "\"props\": { \"text\": \"Title\", \"numberOfLines\": 2, \"font\": [\"system\", 12] } },\n"
              << "        { \"id\": \"" << cid << "b\", \"class\": \"UIButton\", \"frame\": [44, 28, 116, 28], "
                 "\"props\": { \"title.normal\": \"Play\", \"titleColor.normal\": \"#ffcc00\" } } ] }";
            objects += 4;
            outletTargets.push_back(cid + "l");
            buttons.push_back(cid + "b");
        }
        // Closes, in order, the cell list, the view around it, the panel's subviews and the panel.
        o << " ] } ] }";
    }
    // Closes the root and the object list. The "view" outlet is written here, so each outlet in
    // the loop below can start with a comma.
    o << " ] }, { \"id\": \"spare\", \"class\": \"UIView\" } ],\n \"outlets\": [ { \"from\": \"owner\", \"name\": \"view\", \"to\": \"root\" }";
    // There are 52 labels to choose from, 10 headers and 42 titles; the first 49 are taken, which
    // leaves out the last three titles of the last panel.
    for (size_t i = 0; i < outletTargets.size() && outlets < 49; ++i, ++outlets)
        o << ",\n   { \"from\": \"owner\", \"name\": \"o" << outlets << "\", \"to\": \"" << outletTargets[i] << "\" }";
    o << " ],\n \"actions\": [ ";
    // Takes the first 30 of the 42 buttons: 10 from the first two panels and 20 from the next
    // five.
    for (size_t i = 0; i < buttons.size() && actions < 30; ++i, ++actions)
        o << (i ? ",\n   " : "") << "{ \"from\": \"" << buttons[i]
          << "\", \"event\": \"touchUpInside\", \"to\": \"owner\", \"selector\": \"tap:\" }";
    o << " ] }\n";
    if (objects != 200 || outlets != 49 || actions != 30) std::abort(); // 49 + "view" = 50 outlets
    return o.str();
}

// Sets up what a load depends on: the owner class with its action and outlets, the layout file on
// disk, and the main bundle pointed at the file's directory.
struct Fixture {
    Driver driver;
    fs::path dir;
    std::string text;
    Fixture() {
        Class::registerClass<BenchOwner>();
        BenchOwner::staticClass().add("tap:", &BenchOwner::tap);
        for (int i = 0; i < 50; ++i)
            BenchOwner::staticClass().addOutlet("o" + std::to_string(i), [i](Object &o, const ObjectPtr &v, bool apply) {
                // The setter stores only when apply is true and otherwise just accepts. The cast
                // relies on the object being a BenchOwner, and i is captured by value because the
                // setter is called after the loop has ended.
                if (apply) static_cast<BenchOwner &>(o).outlets[i] = v;
                return true;
            });
        // The process id keeps runs going on at the same time from sharing a directory.
        dir = fs::temp_directory_path() / ("ui_layout_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        text = makeFile();
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement, before anything loads it.
        std::ofstream(dir / "Bench.layout.json") << text;
        Bundle::main().setBundlePath(dir.string());
    }
    ~Fixture() { fs::remove_all(dir); }
};

// Created on the first call. The benchmarks call it ahead of their loops to keep this setup out of
// the timing.
Fixture &fixture() {
    static Fixture *f = new Fixture;
    return *f;
}

// Needs fixture() to have run, since it does not call it. Each load gets a new owner whose outlets
// start out null, and an empty result aborts the program so that a failed load is never timed as a
// fast one.
void loadOnce() {
    auto owner = std::make_shared<BenchOwner>();
    std::string error;
    auto top = Bundle::main().loadNibNamed("Bench", owner, {}, &error);
    if (top.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    benchmark::DoNotOptimize(top);
}

// The peer: reading the same file and parsing it with jsoncpp, nothing else.
void parseOnce() {
    // The file is opened and read anew on each call, so the peer's time includes the disk read as
    // well as the parse.
    std::ifstream in(fixture().dir / "Bench.layout.json", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    // The builder and reader are also made per call and count towards the peer's time.
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string error;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &error)) std::abort();
    benchmark::DoNotOptimize(root);
}

void BM_LoadLayout(benchmark::State &state) {
    fixture();
    for (auto _ : state) loadOnce();
}
BENCHMARK(BM_LoadLayout)->Unit(benchmark::kMicrosecond);

void BM_JsoncppParse(benchmark::State &state) {
    fixture();
    for (auto _ : state) parseOnce();
}
BENCHMARK(BM_JsoncppParse)->Unit(benchmark::kMicrosecond);

// The two in turn within each iteration, so that the ratio holds while the
// machine's speed drifts: counter ratio = load / parse.
void BM_LoadAgainstParsePaired(benchmark::State &state) {
    using clock = std::chrono::steady_clock;
    fixture();
    clock::duration ours{}, peer{};
    for (auto _ : state) {
        auto t0 = clock::now();
        loadOnce();
        // One reading ends the load and starts the parse, so no time falls between the two.
        auto t1 = clock::now();
        parseOnce();
        peer += clock::now() - t1;
        ours += t1 - t0;
    }
    // A ratio of the summed times, not a mean of per-iteration ratios: 30 ms of loading against 20
    // ms of parsing gives 1.5. The benchmark's own reported time covers both halves together.
    state.counters["ratio"] = static_cast<double>(ours.count()) / static_cast<double>(peer.count());
}
BENCHMARK(BM_LoadAgainstParsePaired)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
