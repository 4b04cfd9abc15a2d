// A definition switch in the player, in the whole application launched in
// the benchmark's process against the demo catalogue service: demo title
// 1006 (a series at levels 1-4) plays its first episode from its detail
// document as the detail page plays it (through player control and the task
// manager) at level 2; after 2 s of play the definition picker's row of
// level 3 is chosen. Measured: from the row to the first composed picture of
// the level-3 medium (the window composed once the video layer showed the
// first frame that came after the level-2 medium closed), and within it the
// load answer of the new medium.
//
// Peer, in the same run: a fresh open of the same level-3 medium, from the
// player layer's request (a medium, play type 5, through the task manager)
// to its first composed picture, after another medium has played and closed
// in that process (as the switch finds the process: one player seen). Each
// measurement runs in a process of its own with a fresh home, so that no
// task of the task manager holds the level-3 medium already. The demo service's own time (curl fetching the addresses
// the application asked for in the measured span) is reported apart.
// Goal: the switch at most 1.2 x the fresh open.
//
//   player_level_switch_bench [RUNS]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/shell/LMPlayerControlHelper.h"
#include "app/shell/PlayerLayer.h"
#include "app_demo_bench_common.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/media/eagl.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player/panels/LumoVideoTypeViewController.h"
#include "service/Player/LMDataPlayer.h"

namespace {

using app_bench::Figures;
using app_bench::wallNow;
using platform::Array;
using platform::Value;

std::shared_ptr<LumoPlayerViewController> screenOf(const std::shared_ptr<PlayerLayer> &layer) {
    return layer && layer->lumoPlayer() ? layer->lumoPlayer()->screen() : nullptr;
}

// The application launched against the service, with no pre-roll
// advertisement and the opening not skipped (both roads start at the
// medium's beginning or where it was).
bool launch(app_bench::App &app, const app_bench::DemoService &service, std::shared_ptr<PlayerLayer> &layer) {
    std::string why;
    // A home whose player has shown its first-launch guide.
    const auto guideSeen = [] {
        platform::UserDefaults::standard().setObject(LumoPlayerViewController::kGuideShownKey, Value(true));
    };
    if (!app.launch(service.port, why, guideSeen)) {
        app_bench::say("launch: %s", why.c_str());
        return false;
    }
    // The video layer reads its frames back only for a consumer of them.
    app.media().setWantsFrames(true);
    service.control("knob", R"({"match": "positionid=1448", "status": 404})");
    cv_protoCallReq(platform::Selector("setSkipMovieHeader:"), Value(false));
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(platform::Application::sharedApplication()->delegate());
    layer = delegate ? delegate->objPlayerLayer() : nullptr;
    if (!layer) app_bench::say("no player layer");
    return layer != nullptr;
}

// The addresses asked of the service from the log's index `from` on.
std::vector<std::string> askedSince(const app_bench::DemoService &service, size_t from) {
    std::vector<std::string> all = service.loggedUrls({"/"});
    if (from >= all.size()) return {};
    return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
}

// Drops the addresses of reports and statistics: the service's time is the
// one of the documents and the medium.
std::vector<std::string> served(const std::vector<std::string> &urls) {
    std::vector<std::string> out;
    for (const std::string &u : urls)
        if (u.find("/stat") == std::string::npos && u.find("/report") == std::string::npos &&
            u.find("/tj/") == std::string::npos && u.find("/_ctl/") == std::string::npos)
            out.push_back(u);
    return out;
}

// One synced write of a small file in folder (ms): the disk's answer to the
// saves the switch makes on the main thread (the definition setting and the
// play record, each a synced write of the tree store).
double syncedWriteMs(const std::string &folder) {
    const std::string path = folder + "/sync_probe";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return -1;
    const char bytes[64] = {};
    const double t0 = wallNow();
    const bool ok = write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes) && fdatasync(fd) == 0;
    const double t1 = wallNow();
    close(fd);
    unlink(path.c_str());
    return ok ? (t1 - t0) * 1e3 : -1;
}

bool switchRun(const app_bench::DemoService &service, Figures &f) {
    app_bench::App app;
    std::shared_ptr<PlayerLayer> layer;
    if (!launch(app, service, layer)) return false;
    auto data = std::make_shared<LMDataPlayer>();
    data->setPlayType(0);
    auto v = data->playVodInfo();
    v->setMovieID(1006);
    v->setEpisodeIndex(0);
    v->setDetailURL(service.base() + "/detail/1006.xml");
    v->setTitle(std::string("示例"));
    LMPlayerControlHelper::playWithData(data, app.root());
    std::shared_ptr<LumoPlayerViewController> s;
    if (!app.runUntil([&] { return (s = screenOf(layer)) && s->isLoadFileSuccess(); }, 60)) {
        app_bench::say("1006 did not load (screen %d)", s != nullptr);
        return false;
    }
    auto glLayer = s->lumoVideoView->glLayer();
    if (!app.runUntil([&] { return glLayer->framesShown() > 5 && !s->isBuffering(); }, 30)) {
        app_bench::say("1006 shows no picture");
        return false;
    }
    if (s->getDisplayLevel() != 2) {
        app_bench::say("1006 opened at level %d, not 2", s->getDisplayLevel());
        return false;
    }
    const double playedFrom = wallNow();
    app.runUntil([&] { return wallNow() - playedFrom > 2; }, 3);
    s->switchMovieType(Value(s->movieLevelButton));
    auto picker = s->videoTypeViewController();
    if (!picker) {
        app_bench::say("no definition picker");
        return false;
    }
    const size_t logged = service.loggedUrls({"/"}).size();
    const double mainCpu0 = app_bench::threadCpu();
    const double t0 = wallNow();
    s->tableView_selectRow(*picker, 3);
    const double rowReturned = wallNow();
    double closedAt = -1, loadAt = -1, frameAt = -1;
    uint64_t shownAtClose = 0;
    const bool done = app.runUntil(
        [&] {
            const bool loaded = s->isLoadFileSuccess();
            if (closedAt < 0 && !loaded) {
                closedAt = wallNow();
                shownAtClose = glLayer->framesShown();
            }
            if (closedAt >= 0 && loadAt < 0 && loaded && s->getDisplayLevel() == 3) loadAt = wallNow();
            if (closedAt >= 0 && frameAt < 0 && glLayer->framesShown() > shownAtClose) frameAt = wallNow();
            return loadAt >= 0 && frameAt >= 0;
        },
        60);
    if (!done) {
        app_bench::say("the level-3 medium showed no picture (closed %d, loaded %d)", closedAt >= 0, loadAt >= 0);
        return false;
    }
    (void)app.driver().snapshot();
    const double t1 = wallNow();
    f["switch_ms"] = (t1 - t0) * 1e3;
    f["switch_row_call_ms"] = (rowReturned - t0) * 1e3;
    std::vector<double> syncs;
    for (int i = 0; i < 5; ++i) syncs.push_back(syncedWriteMs(app.scratch()));
    f["sync_ms"] = app_bench::median(syncs);
    f["switch_close_ms"] = (closedAt - t0) * 1e3;
    f["switch_load_ms"] = (loadAt - t0) * 1e3;
    f["switch_main_cpu_ms"] = (app_bench::threadCpu() - mainCpu0) * 1e3;
    const std::vector<std::string> asked = served(askedSince(service, logged));
    f["switch_requests"] = static_cast<double>(asked.size());
    f["switch_service_ms"] = app_bench::curlSeconds(asked) * 1e3;
    layer->quitPlayerAnimated(false);
    app.runUntil([&] { return !layer->bIsPlaying(); }, 10);
    app.removeScratch();
    return true;
}

bool freshRun(const app_bench::DemoService &service, Figures &f) {
    app_bench::App app;
    std::shared_ptr<PlayerLayer> layer;
    if (!launch(app, service, layer)) return false;
    // First another medium plays to its first picture and closes, so that
    // the fresh open finds the process as the switch does (the graphics
    // stack's first context alone takes about a second in a new process).
    layer->playVideo(Value(Array{Value(5), Value(service.base() + "/media/titles/1002_1.mp4"), Value("示例")}), nullptr);
    if (!app.runUntil(
            [&] {
                auto w = screenOf(layer);
                return w && w->lumoVideoView && w->lumoVideoView->glLayer()->framesShown() > 0;
            },
            60)) {
        app_bench::say("the first medium showed no picture");
        return false;
    }
    layer->quitPlayerAnimated(false);
    if (!app.runUntil([&] { return !layer->bIsPlaying() && !screenOf(layer); }, 20)) {
        app_bench::say("the first medium did not close");
        return false;
    }
    app.runUntil([] { return false; }, 0.5);
    // The medium 1006's level 3 plays (the detail document's address of it).
    const std::string url = service.base() + "/media/1006/0/3.mp4";
    const size_t logged = service.loggedUrls({"/"}).size();
    const double mainCpu0 = app_bench::threadCpu();
    const double t0 = wallNow();
    layer->playVideo(Value(Array{Value(5), Value(url), Value("示例")}), nullptr);
    std::shared_ptr<LumoPlayerViewController> s;
    double loadAt = -1, frameAt = -1;
    const bool done = app.runUntil(
        [&] {
            if (!s) s = screenOf(layer);
            if (!s) return false;
            if (loadAt < 0 && s->isLoadFileSuccess()) loadAt = wallNow();
            if (frameAt < 0 && s->lumoVideoView && s->lumoVideoView->glLayer()->framesShown() > 0) frameAt = wallNow();
            return loadAt >= 0 && frameAt >= 0;
        },
        60);
    if (!done) {
        app_bench::say("the fresh open showed no picture");
        return false;
    }
    (void)app.driver().snapshot();
    const double t1 = wallNow();
    f["open_ms"] = (t1 - t0) * 1e3;
    f["open_load_ms"] = (loadAt - t0) * 1e3;
    f["open_main_cpu_ms"] = (app_bench::threadCpu() - mainCpu0) * 1e3;
    const std::vector<std::string> asked = served(askedSince(service, logged));
    f["open_requests"] = static_cast<double>(asked.size());
    f["open_service_ms"] = app_bench::curlSeconds(asked) * 1e3;
    layer->quitPlayerAnimated(false);
    app.runUntil([&] { return !layer->bIsPlaying(); }, 10);
    app.removeScratch();
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    setenv("ALSOFT_DRIVERS", "null", 1);
    app_bench::DemoService service;
    if (service.port == 0) {
        std::fprintf(stderr, "the demo service did not start\n");
        return 1;
    }
    std::vector<Figures> switches, opens;
    // The two take turns, so that the machine's load weighs on both alike.
    for (int i = 0; i < runs; ++i) {
        Figures s = app_bench::inChild([&](Figures &f) { return switchRun(service, f); });
        if (!s.empty()) switches.push_back(s);
        Figures o = app_bench::inChild([&](Figures &f) { return freshRun(service, f); });
        if (!o.empty()) opens.push_back(o);
    }
    if (switches.empty() || opens.empty()) {
        std::fprintf(stderr, "no measurement (%zu switches, %zu opens)\n", switches.size(), opens.size());
        return 1;
    }
    auto med = [](const std::vector<Figures> &runs, const char *name) {
        return app_bench::median(app_bench::column(runs, name));
    };
    auto range = [](const std::vector<Figures> &runs, const char *name) {
        std::vector<double> v = app_bench::column(runs, name);
        std::sort(v.begin(), v.end());
        char text[64];
        std::snprintf(text, sizeof text, "%.0f-%.0f", v.front(), v.back());
        return std::string(text);
    };
    const double sw = med(switches, "switch_ms"), open = med(opens, "open_ms");
    std::printf("definition switch of 1006, level 2 -> 3 (medians of %zu and %zu runs, ms)\n", switches.size(),
                opens.size());
    std::printf("  row to the first composed picture at level 3  %8.1f  (%s)\n", sw, range(switches, "switch_ms").c_str());
    std::printf("    the row's own call (the setting saved, the close asked) %6.1f\n",
                med(switches, "switch_row_call_ms"));
    std::printf("    the level-2 medium closed                    %8.1f\n", med(switches, "switch_close_ms"));
    std::printf("    the level-3 load answer                      %8.1f\n", med(switches, "switch_load_ms"));
    std::printf("    main thread CPU                              %8.1f\n", med(switches, "switch_main_cpu_ms"));
    std::printf("    the service's time, curl (%.0f addresses)      %8.1f\n", med(switches, "switch_requests"),
                med(switches, "switch_service_ms"));
    std::printf("  peer: fresh open of the level-3 medium         %8.1f  (%s)\n", open, range(opens, "open_ms").c_str());
    std::printf("    its load answer                              %8.1f\n", med(opens, "open_load_ms"));
    std::printf("    main thread CPU                              %8.1f\n", med(opens, "open_main_cpu_ms"));
    std::printf("    the service's time, curl (%.0f addresses)      %8.1f\n", med(opens, "open_requests"),
                med(opens, "open_service_ms"));
    std::printf("  one synced 64-byte write in the home's folder  %8.1f  (median of 5 per run)\n", med(switches, "sync_ms"));
    std::printf("  ratio switch / fresh open                      %8.2f x  (goal <= 1.2 x)\n", sw / open);
    std::printf("  without the service's time                     %8.2f x\n",
                (sw - med(switches, "switch_service_ms")) / (open - med(opens, "open_service_ms")));
    return 0;
}
