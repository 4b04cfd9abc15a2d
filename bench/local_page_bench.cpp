// The local tab's downloads page in the whole application, launched in the
// benchmark's process against the demo catalogue service, over a home of 240
// local items: 230 files in the documents folder (the USB list) and 10
// downloads of the demo's titles finished through the engine, then 12 more
// downloads that the service holds (they stay waiting or downloading).
//
// - first frame: the tap on the local tab's button until the window is
//   composed with the page's grid; the page's own logic calls (the three
//   folder synchronisations, the list getters and one item getter per
//   visible cell) timed apart on the same home.
// - polling pass: one pass of the page's 1.5 s timer (it walks every item
//   on the main thread), against the same getter calls made without the
//   page (one fresh item getter per listed item).
// - scroll frame: flings through the grid, a 1/60 s step of the motion plus
//   the composite each, against the still composite.
//
//   local_page_bench
#include <fstream>

#include "app/local/LocalDownload/LocalDownloadViewController.h"
#include "app_demo_bench_common.h"
#include "framework/CV/CVProtoCenter.h"

namespace {

using app_bench::Figures;
using app_bench::wallNow;
using platform::Array;
using platform::Selector;
using platform::Value;

// The task manager here takes ten downloads of one title file; the rest of
// the 240 items are documents-folder files.
constexpr int kUsbFiles = 230, kFinished = 10, kHeld = 12;

bool requestDownload(const app_bench::DemoService &service, int movieId, int episode, const std::string &file) {
    return cv_protoCallReq(Selector("reqDownloadMovieEpisode:"),
                           Value(Array{Value(movieId), Value(episode), Value("演示" + std::to_string(movieId)),
                                       Value("第" + std::to_string(episode) + "集"), Value(""),
                                       Value(Array{Value(service.base() + "/media/titles/" + file)})}))
        .boolValue();
}

int finishedTasks() {
    int n = 0;
    const Value list = cv_protoCallGet(Selector("getLocalMovieList:"), Value(Array{Value(5), Value(0)}));
    for (const Value &e : list.isArray() ? list.arrayValue() : Array()) {
        const Value info = cv_protoCallGet(Selector("getLocalMovieInfo:"),
                                           Value(Array{Value(5), e.at(0), e.at(1)}));
        if (info.at(4).intValue() == 3) ++n;
    }
    const Value series = cv_protoCallGet(Selector("getLocalMovieList:"), Value(Array{Value(3), Value(0)}));
    for (const Value &s : series.isArray() ? series.arrayValue() : Array()) {
        const Value eps = cv_protoCallGet(Selector("getLocalMovieList:"), Value(Array{Value(4), s.at(0)}));
        for (const Value &e : eps.isArray() ? eps.arrayValue() : Array()) {
            const Value info = cv_protoCallGet(Selector("getLocalMovieInfo:"), Value(Array{Value(4), s.at(0), e.at(0)}));
            if (info.at(4).intValue() == 3) ++n;
        }
    }
    return n;
}

// The page's logic calls of one rebuild and first screen, without the page.
double logicCallsOfARebuild(LocalDownloadViewController &page) {
    const double t0 = wallNow();
    for (int n : {0, 1, 2}) cv_protoCallGet(Selector("synchronize_file:"), Value(n));
    for (int type : {2, 3, 5, 6, 7, 8, 1, 0})
        cv_protoCallGet(Selector("getLocalMovieList:"), Value(Array{Value(type), Value(0)}));
    const size_t visible = std::min<size_t>(page.movieListData.size(), 18);
    for (size_t i = 0; i < visible; ++i) {
        if (auto m = std::dynamic_pointer_cast<LocalDownloadMovieData>(page.movieListData[i]))
            cv_protoCallGet(Selector("getLocalMovieInfo:"),
                            Value(Array{Value(m->type), Value(m->movieId), Value(m->episodeId)}));
        else if (auto f = std::dynamic_pointer_cast<LocalDownloadFolderData>(page.movieListData[i]))
            f->type == 3 ? cv_protoCallGet(Selector("getLocalCVFolderInfo:"), Value(f->folderId))
                         : cv_protoCallGet(Selector("getLocalMovieInfo:"), Value(Array{Value(0), Value(f->folderId), Value(0)}));
    }
    return (wallNow() - t0) * 1e3;
}

// The getter calls of one polling pass, without the page.
double gettersOfAPass(LocalDownloadViewController &page) {
    const double t0 = wallNow();
    for (const auto &item : page.movieListData) {
        if (auto m = std::dynamic_pointer_cast<LocalDownloadMovieData>(item))
            cv_protoCallGet(Selector("getLocalMovieInfo:"),
                            Value(Array{Value(m->type), Value(m->movieId), Value(m->type == 4 || m->type == 5 ? m->episodeId : 0)}));
        else if (auto f = std::dynamic_pointer_cast<LocalDownloadFolderData>(item); f && f->status != 3)
            cv_protoCallGet(Selector("getLocalCVFolderInfo:"), Value(f->folderId));
    }
    return (wallNow() - t0) * 1e3;
}

bool localPageBench(const app_bench::DemoService &service, Figures &f) {
    app_bench::App app;
    std::string why;
    if (!app.launch(service.port, why)) return app_bench::say("local_page_bench: %s", why.c_str()), false;
    // 200 files in the documents folder.
    const std::string docs = platform::AppFolders::documents();
    for (int i = 0; i < kUsbFiles; ++i)
        std::ofstream(docs + "/演示文件 " + std::to_string(i + 1) + (i % 10 == 0 ? ".pdf" : ".mp4")) << "local file " << i;
    // The local module, then 40 finished downloads (single titles) and 12
    // held ones.
    if (!cv_loadLogicModule(6)) return app_bench::say("local_page_bench: the local module did not load"), false;
    app.runUntil([] { return false; }, 3); // the module's start settles
    // One at a time: the task manager takes a bounded number of tasks at once.
    for (int i = 0; i < kFinished; ++i) {
        // One address per task (the task manager refuses a second task of an address).
        if (!requestDownload(service, 3000 + i, 1, "1001_1.mp4?copy=" + std::to_string(i)))
            return app_bench::say("local_page_bench: download %d was refused", i), false;
        if (!app.runUntil([i] { return finishedTasks() >= i + 1; }, 60))
            return app_bench::say("local_page_bench: download %d did not finish", i), false;
    }
    service.control("knob", R"({"match": "/media/titles/1005_1.mp4", "hold": true})");
    for (int i = 0; i < kHeld; ++i) requestDownload(service, 4000 + i, 1, "1005_1.mp4?copy=" + std::to_string(i));
    app.runUntil([] { return false; }, 2);
    app.settle();

    // The first frame after the tap.
    auto root = app.root();
    const double t0 = wallNow();
    app.driver().tap(*root->localBtn());
    app.settle();
    auto page = root->localCtrl();
    (void)app.driver().snapshot();
    f["first_frame_ms"] = (wallNow() - t0) * 1e3;
    f["items"] = static_cast<double>(page->movieListData.size());
    std::vector<double> logic;
    for (int i = 0; i < 5; ++i) logic.push_back(logicCallsOfARebuild(*page));
    f["first_frame_logic_ms"] = app_bench::median(logic);

    // One polling pass, against its getters alone.
    std::vector<double> pass, getters;
    for (int i = 0; i < 20; ++i) {
        const double p0 = wallNow();
        page->p_updateDownloadProgressRepeatly();
        pass.push_back((wallNow() - p0) * 1e3);
        getters.push_back(gettersOfAPass(*page));
    }
    f["pass_ms"] = app_bench::median(pass);
    f["pass_getters_ms"] = app_bench::median(getters);

    // Scrolling.
    app_bench::flingFrames(app.driver(), *page->localGridView, 240, f);
    service.control("release", R"({"match": "/media/titles/1005_1.mp4"})");
    app.removeScratch();
    return true;
}

} // namespace

int main() {
    const auto started = app_bench::startService("local_page_bench");
    if (!started) return 1;
    const app_bench::DemoService &service = *started;
    Figures f = app_bench::inChild([&](Figures &out) { return localPageBench(service, out); });
    if (f.empty()) return 1;
    std::printf("local page: %.0f items (%d USB files, %d finished and %d held downloads)\n", f["items"], kUsbFiles,
                kFinished, kHeld);
    std::printf("  first frame after the tab's tap %.1f ms (goal <= 150 ms), of which the logic's calls %.1f ms\n",
                f["first_frame_ms"], f["first_frame_logic_ms"]);
    std::printf("  polling pass %.2f ms (goal <= 4 ms); its getters alone %.2f ms; ratio %.2f (goal <= 2)\n",
                f["pass_ms"], f["pass_getters_ms"], f["pass_ms"] / f["pass_getters_ms"]);
    app_bench::printFrames(f);
    return 0;
}
