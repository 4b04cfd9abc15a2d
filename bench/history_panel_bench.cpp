// The play-history panel and the favourites in the whole application,
// launched in the benchmark's process against the demo catalogue service,
// over the real play-record and favourites stores.
//
// History, with 30 online records of demo titles in the store (ten played
// today, eight yesterday, twelve earlier):
// - first frame: the tap on the home page's history button ("播放记录")
//   until the window is composed with the panel: the panel made from its
//   layout file, the 30 rows built (a detail session and request each), the
//   time column, the table's visible rows. Apart: the same until the 30
//   detail answers are in (update lines applied) and a frame composed.
//   The first opening of the process is reported apart from the later ones.
// - scroll: the panel's table flung down and up; each frame one 1/60 s step
//   plus the window's compose, against the same window composed standing
//   still.
// - 100 openings and closings while a title plays: each opening waits for
//   the 30 answers and keeps the panel 20 s on the clock (the user reading),
//   the player's 60 s backup writes the playing title's record through the
//   player's record door at every 60 s of the clock (every third opening,
//   with the panel on screen: it rebuilds), then a touch outside closes
//   the panel. Sampled after every step: the detail sessions the detail
//   module holds (against one rebuild's worth, 30). The resident memory
//   after the run against the same after the first opening and closing.
//
// Favourites, with 100 entries (every demo title with a detail document,
// the rest without an address):
// - first frame: the tap on the user centre's favourites entry ("我的收藏")
//   until the window is composed with the list; apart, until the detail
//   answers of the entries that ask for an update line are in and a frame
//   composed.
// - scroll: as for the history.
//
// Each launch runs in a child process of its own (kLaunches of them); the
// figures are medians over the launches.
//
//   taskset -c N history_panel_bench
#include <set>

#include "app/account/HistoryViewController.h"
#include "app/account/setting/MyCenterCommonViewController.h"
#include "app/account/setting/UserCenterController.h"
#include "app/account/setting/UserCollectionController.h"
#include "app/browse/LMRcmmdViewController.h"
#include "app_demo_bench_common.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CDetail.h"
#include "platform/ui/button.h"
#include "service/MediaRecord/LMCDataRecord.h"
#include "service/MediaRecord/LMLogicPlayRecord.h"
#include "service/Player/LMAdapterPlayerToPlayRecord.h"
#include "service/Player/LMDataPlayer.h"

namespace {

using app_bench::Figures;
using app_bench::say;
using app_bench::wallNow;
using platform::Selector;
using platform::Value;

constexpr int kRecords = 30, kFavourites = 100, kFlingFrames = 120;
// LUMO_BENCH_CYCLES and LUMO_BENCH_LAUNCHES make a shorter run (a profile).
int envCount(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}
const int kCycles = envCount("LUMO_BENCH_CYCLES", 100), kLaunches = envCount("LUMO_BENCH_LAUNCHES", 3);
constexpr double kReadingSeconds = 20, kBackupSeconds = 60;

// The demo titles that have a detail document.
std::vector<int> demoTitles() {
    std::vector<int> ids;
    for (int i = 1001; i <= 1009; ++i) ids.push_back(i);
    for (int i = 2001; i <= 2031; ++i) ids.push_back(i);
    for (int i = 3001; i <= 3018; ++i) ids.push_back(i);
    return ids;
}

// The first button in the tree under v whose normal title is title.
std::shared_ptr<platform::Button> buttonTitled(const platform::ViewPtr &v, const std::string &title) {
    if (!v) return nullptr;
    if (auto b = std::dynamic_pointer_cast<platform::Button>(v))
        if (b->titleForState(platform::kControlStateNormal) == title && b->window()) return b;
    for (const auto &s : v->subviews())
        if (auto b = buttonTitled(s, title)) return b;
    return nullptr;
}

size_t detailSessions() {
    auto m = CVWX::cv_getModule<CDetail>(10);
    return m ? m->sessions().size() : 0;
}

// 30 online records of demo titles: series, issues and films, played
// today, yesterday and earlier.
void storeRecords() {
    auto ctx = LMLogicPlayRecord::sharedInstance()->currentManagedObjectContext();
    const std::vector<int> ids = demoTitles();
    const double now = platform::Date::now().timeIntervalSince1970();
    for (int i = 0; i < kRecords; ++i) {
        auto r = ctx->insertNewObject<LMCDataRecordOnline>("LMCDataRecordOnline");
        const int id = ids[static_cast<size_t>(i) * 2 % ids.size()];
        const double at = i < 10 ? now - 60.0 * i : i < 18 ? now - 86400 - 60.0 * i : now - 86400 * (2 + i);
        r->setMovieID(Value(id));
        r->setMovieTitle(Value("演示影片" + std::to_string(id)));
        r->setPlayTime(Value(static_cast<int64_t>(at)));
        r->setMovieTiming(Value(static_cast<int64_t>(125 + 97 * i)));
        if (i % 3 == 1) r->setChapterName(Value("第" + std::to_string(i) + "集"));
        if (i % 5 == 2) r->setDateOnShow(Value("2024-03-0" + std::to_string(1 + i % 9)));
        r->setIsFinished(Value(i % 7 == 6 ? 1 : 0));
        r->setCharge(Value(i % 6 == 0 ? 1 : 0));
        r->setViewType(Value("long"));
        r->setPlayType(Value(0));
        r->setLocation(Value(1));
        r->setUpload(Value(true));
        r->setDeviceType(Value(i % 4 == 0 ? "phone" : "pad"));
        r->setMovieType(Value("teleplay"));
    }
    ctx->save();
}

// 100 favourites: every demo title with its detail address (running series
// and issues ask for an update line), then entries without an address.
// Returns the number of entries that ask for an update line.
int storeFavourites(const std::string &base) {
    cv_loadLogicModule(7);
    cv_protoCallReq(Selector("removeAllPlayCollectionItems:"), Value());
    const std::vector<int> ids = demoTitles();
    int asking = 0;
    for (int i = 0; i < kFavourites; ++i) {
        const bool real = static_cast<size_t>(i) < ids.size();
        const int id = real ? ids[static_cast<size_t>(i)] : 90001 + i;
        const int displayType = real ? 1 + i % 2 : 0;
        const bool finished = i % 3 == 0;
        platform::Array p(17, Value(0));
        p[1] = Value(id);
        p[7] = Value(finished ? 1 : 0);
        p[10] = Value(displayType);
        p[11] = Value("收藏" + std::to_string(id));
        p[12] = Value(real ? base + "/ipad/detail/" + std::to_string(id / 1000) + "/" + std::to_string(id) + ".xml"
                           : std::string());
        p[13] = Value("");
        p[14] = Value("");
        p[15] = Value(7.5);
        p[16] = Value(i % 5 == 0 ? 1 : 0);
        cv_protoCallGet(Selector("addPlayCollectionItem:"), Value(p));
        if (displayType == 2 || (displayType == 1 && !finished)) ++asking;
    }
    return asking;
}

// The player of one title, writing its record as the player's 60 s backup
// does.
struct PlayingTitle {
    std::shared_ptr<LMDataPlayer> player = std::make_shared<LMDataPlayer>();
    uint32_t timing = 0;
    PlayingTitle() {
        player->setPlayType(0);
        const auto &vod = player->playVodInfo();
        vod->setMovieID(2003);
        vod->setTitle(std::string("演示影片2003"));
        vod->setMovieType(2);
        vod->setEpisodeIndex(3);
        vod->setEpisodeTitle(std::string("第3集"));
        vod->setPlayLength(2400);
    }
    void backup() {
        timing += static_cast<uint32_t>(kBackupSeconds);
        LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(player, timing);
    }
};

// Answers of the detail module, counted by session.
struct Answers {
    std::set<int64_t> sessions;
    std::shared_ptr<app_bench::AnswerProbe> probe = app_bench::AnswerProbe::listen("rspDetailInfos:");
    Answers() {
        probe->onAnswer = [this](const Value &a) {
            if (a.isArray() && a.count() > 0) sessions.insert(a.at(0).intValue());
        };
    }
    bool allIn(const std::vector<Value> &wanted) const {
        for (const Value &s : wanted)
            if (!s.isNil() && !sessions.count(s.intValue())) return false;
        return true;
    }
};

// Sessions a favourites page asked for.
std::vector<Value> favouriteSessions(const UserCollectionController &page) {
    std::vector<Value> out;
    for (const auto &d : page.collectionDatas())
        if (!d->sessionId.isNil()) out.push_back(d->sessionId);
    return out;
}

// Closes the panel with a touch left of its frame and lets the fade end.
void closePanel(app_bench::App &app, HistoryViewController &panel) {
    const platform::Rect r = app.driver().frameInWindow(*panel.historyFrame());
    app.driver().tap({std::max<platform::CGFloat>(20, r.origin.x / 2), r.origin.y + r.size.height / 2});
    app.driver().advance(0.4);
    app.settle();
}

// Opens the panel with the history button; the panel on screen, or nullptr.
int tapsMissed = 0;
std::shared_ptr<HistoryViewController> openPanel(app_bench::App &app, LMRcmmdViewController &home,
                                                 platform::Button &button) {
    const auto before = home.historyCtrl();
    app.driver().tap(button);
    auto panel = home.historyCtrl();
    if (panel == before || !panel || !panel->isViewLoaded() || !panel->view()->window()) {
        // The tap did not reach the button: its action straight away
        // (counted and reported).
        ++tapsMissed;
        home.onPlayBtnClick(Value());
        panel = home.historyCtrl();
    }
    return panel && panel->isViewLoaded() && panel->view()->window() ? panel : nullptr;
}

bool historyBench(const app_bench::DemoService &service, Figures &f) {
    app_bench::App app;
    std::string why;
    if (!app.launch(service.port, why)) return say("history_panel_bench: %s", why.c_str()), false;
    for (int i = 0; i < 10 && app.driver().alertVisible(); ++i) {
        app.driver().tapAlertButton(0);
        app.driver().advance(0.5);
    }
    auto home = app.root()->rcmmdCtrl();
    auto button = home ? buttonTitled(home->view(), "播放记录") : nullptr;
    if (!button) return say("history_panel_bench: no history button on the home page"), false;
    storeRecords();
    app.settle();
    // The home page as the user sees it before the tap.
    app.runUntil([] { return false; }, 2);
    app.settle();
    (void)app.driver().snapshot();
    const size_t baseSessions = detailSessions();
    Answers answers;

    // The first opening.
    const double t0 = wallNow();
    auto panel = openPanel(app, *home, *button);
    if (!panel) return say("history_panel_bench: the panel did not open"), false;
    app.driver().runUntilIdle();
    const double t1 = wallNow();
    (void)app.driver().snapshot();
    const double t2 = wallNow();
    if (panel->historyDatas().size() != static_cast<size_t>(kRecords))
        return say("history_panel_bench: %zu rows, not %d", panel->historyDatas().size(), kRecords), false;
    f["history_first_frame_ms"] = (t2 - t0) * 1e3;
    f["history_first_compose_ms"] = (t2 - t1) * 1e3;
    if (!app.runUntil([&] { return answers.allIn(panel->heldSessions()); }, 30))
        return say("history_panel_bench: the detail answers did not all come"), false;
    app.driver().runUntilIdle();
    (void)app.driver().snapshot();
    f["history_answers_frame_ms"] = (wallNow() - t0) * 1e3;
    size_t updateLines = 0;
    for (const auto &row : panel->historyDatas()) updateLines += row->updateInfo.empty() ? 0 : 1;
    f["history_update_lines"] = static_cast<double>(updateLines);
    if (const char *png = std::getenv("LUMO_HISTORY_PANEL_PNG")) platform::Driver::writePng(*app.driver().snapshot(), png);

    // Scroll.
    Figures scroll;
    app_bench::flingFrames(app.driver(), *panel->tableView(), kFlingFrames, scroll);
    for (const auto &[k, v] : scroll) f["history_" + k] = v;
    panel->tableView()->setContentOffset({0, 0});
    closePanel(app, *panel);
    panel.reset();
    const double rssFirst = app_bench::residentBytes();

    // 100 openings while a title plays.
    PlayingTitle playing;
    double clock = 0, nextBackup = kBackupSeconds;
    size_t maxSessions = 0;
    int rebuildsOnScreen = 0;
    std::vector<double> frames, answerFrames, makes, idles, composes;
    const auto sample = [&] { maxSessions = std::max(maxSessions, detailSessions() - std::min(baseSessions, detailSessions())); };
    for (int c = 0; c < kCycles; ++c) {
        const double o0 = wallNow();
        panel = openPanel(app, *home, *button);
        if (!panel) return say("history_panel_bench: opening %d failed", c), false;
        const double o1 = wallNow();
        app.driver().runUntilIdle();
        const double o2 = wallNow();
        (void)app.driver().snapshot();
        const double o3 = wallNow();
        frames.push_back((o3 - o0) * 1e3);
        makes.push_back((o1 - o0) * 1e3);
        idles.push_back((o2 - o1) * 1e3);
        composes.push_back((o3 - o2) * 1e3);
        sample();
        if (!app.runUntil([&] { return answers.allIn(panel->heldSessions()); }, 30))
            return say("history_panel_bench: opening %d: the detail answers did not all come", c), false;
        app.driver().runUntilIdle();
        (void)app.driver().snapshot();
        answerFrames.push_back((wallNow() - o0) * 1e3);
        sample();
        // The user reads; the player backs its record up on the way.
        app.driver().advance(kReadingSeconds);
        clock += kReadingSeconds;
        if (clock >= nextBackup) {
            nextBackup += kBackupSeconds;
            const auto sessions = panel->heldSessions();
            playing.backup();
            app.settle();
            if (panel->heldSessions() != sessions) ++rebuildsOnScreen;
            sample();
            app.runUntil([&] { return answers.allIn(panel->heldSessions()); }, 30);
            sample();
        }
        closePanel(app, *panel);
        sample();
        panel.reset();
    }
    app.settle();
    f["history_open_frame_ms"] = app_bench::median(frames);
    f["history_open_answers_frame_ms"] = app_bench::median(answerFrames);
    f["history_open_make_ms"] = app_bench::median(makes);
    f["history_open_idle_ms"] = app_bench::median(idles);
    f["history_open_compose_ms"] = app_bench::median(composes);
    f["history_max_sessions"] = static_cast<double>(maxSessions);
    f["history_sessions_after"] = static_cast<double>(detailSessions() - std::min(baseSessions, detailSessions()));
    f["history_rebuilds_on_screen"] = rebuildsOnScreen;
    f["history_taps_missed"] = tapsMissed;
    f["rss_first_mb"] = rssFirst / 1048576.0;
    f["rss_after_mb"] = app_bench::residentBytes() / 1048576.0;

    // Favourites: the user centre opened, then its favourites entry.
    const int asking = storeFavourites(service.base());
    f["favourites_asking"] = asking;
    home->onMemCenterBtnClick(Value());
    app.driver().advance(0.4);
    app.settle();
    auto centre = home->myCenterViewController();
    auto entry = centre ? buttonTitled(centre->view(), "我的收藏") : nullptr;
    if (!entry) return say("history_panel_bench: no favourites entry in the user centre"), false;
    (void)app.driver().snapshot();
    const double u0 = wallNow();
    app.driver().tap(*entry);
    auto page = std::dynamic_pointer_cast<UserCollectionController>(centre->moduleOf(1001));
    if (!page || !page->isViewLoaded() || !page->view()->window()) {
        f["favourites_tap_missed"] = 1;
        centre->collectionClicked(Value());
        page = std::dynamic_pointer_cast<UserCollectionController>(centre->moduleOf(1001));
    }
    if (!page || !page->isViewLoaded() || !page->view()->window())
        return say("history_panel_bench: the favourites did not show"), false;
    app.driver().runUntilIdle();
    const double u1 = wallNow();
    (void)app.driver().snapshot();
    const double u2 = wallNow();
    if (page->collectionDatas().size() != static_cast<size_t>(kFavourites))
        return say("history_panel_bench: %zu favourites, not %d", page->collectionDatas().size(), kFavourites), false;
    f["favourites_first_frame_ms"] = (u2 - u0) * 1e3;
    f["favourites_first_compose_ms"] = (u2 - u1) * 1e3;
    if (!app.runUntil([&] { return answers.allIn(favouriteSessions(*page)); }, 30))
        return say("history_panel_bench: the favourites' detail answers did not all come"), false;
    app.driver().runUntilIdle();
    (void)app.driver().snapshot();
    f["favourites_answers_frame_ms"] = (wallNow() - u0) * 1e3;
    // The entry's fade over, the same window composed again.
    app.driver().advance(1);
    (void)app.driver().snapshot();
    const double w0 = wallNow();
    (void)app.driver().snapshot();
    f["favourites_settled_compose_ms"] = (wallNow() - w0) * 1e3;

    if (const char *png = std::getenv("LUMO_FAVOURITES_PNG")) platform::Driver::writePng(*app.driver().snapshot(), png);
    Figures favScroll;
    app_bench::flingFrames(app.driver(), *page->tableView(), kFlingFrames, favScroll);
    for (const auto &[k, v] : favScroll) f["favourites_" + k] = v;
    app.removeScratch();
    return true;
}

} // namespace

int main() {
    auto service = app_bench::startService("history_panel_bench");
    if (!service) return 1;
    std::vector<Figures> runs;
    for (int i = 0; i < kLaunches; ++i) {
        service->control("reset");
        Figures f = app_bench::inChild([&](Figures &out) { return historyBench(*service, out); });
        if (f.empty()) return 1;
        runs.push_back(f);
    }
    const auto med = [&runs](const std::string &name) { return app_bench::median(app_bench::column(runs, name)); };
    const auto all = [&runs](const std::string &name) {
        std::string s;
        for (double v : app_bench::column(runs, name)) {
            char b[32];
            std::snprintf(b, sizeof b, "%.1f", v);
            s += (s.empty() ? "" : " ") + std::string(b);
        }
        return s;
    };
    std::printf("history panel: %d records, %d launches (median; each launch in brackets)\n", kRecords, kLaunches);
    std::printf("  first opening: tap to the first composed frame %.1f ms [%s] (its compose %.1f ms)\n",
                med("history_first_frame_ms"), all("history_first_frame_ms").c_str(), med("history_first_compose_ms"));
    std::printf("    tap to the frame with the %d detail answers applied %.1f ms [%s]; %.0f rows with an update line\n",
                kRecords, med("history_answers_frame_ms"), all("history_answers_frame_ms").c_str(),
                med("history_update_lines"));
    std::printf("  later openings (median of %d): tap to the first frame %.1f ms, to the answers' frame %.1f ms\n",
                kCycles, med("history_open_frame_ms"), med("history_open_answers_frame_ms"));
    std::printf("    of the first frame: the tap with the panel made %.1f ms, the main loop until idle %.1f ms, the compose %.1f ms\n",
                med("history_open_make_ms"), med("history_open_idle_ms"), med("history_open_compose_ms"));
    std::printf("  scroll (%d frames, %.0f flings):\n", kFlingFrames, med("history_flings"));
    std::printf("    frame median %.2f ms, p95 %.2f ms, max %.2f ms (goal <= 8 ms) [%s]\n",
                med("history_frame_median_ms"), med("history_frame_p95_ms"), med("history_frame_max_ms"),
                all("history_frame_median_ms").c_str());
    std::printf("    still composite median %.2f ms; median frame / still = %.2f (goal <= 1.3)\n",
                med("history_still_median_ms"), med("history_frame_median_ms") / med("history_still_median_ms"));
    std::printf("  %d openings and closings while a title plays (a record every %.0f s of the clock, %.0f of them\n"
                "  with the panel on screen and rebuilding):\n",
                kCycles, kBackupSeconds, med("history_rebuilds_on_screen"));
    std::printf("    detail sessions held at most %.0f (one rebuild's worth: %d) [%s], after the run %.0f\n",
                med("history_max_sessions"), kRecords, all("history_max_sessions").c_str(),
                med("history_sessions_after"));
    std::printf("    resident memory after the first opening %.1f MB, after the run %.1f MB (+%.1f MB) [%s -> %s]\n",
                med("rss_first_mb"), med("rss_after_mb"), med("rss_after_mb") - med("rss_first_mb"),
                all("rss_first_mb").c_str(), all("rss_after_mb").c_str());
    std::printf("  taps on the history button that did not reach it (the action called instead): %s of %d\n",
                all("history_taps_missed").c_str(), kCycles + 1);
    std::printf("favourites: %d entries (%.0f asking for an update line)\n", kFavourites, med("favourites_asking"));
    if (!app_bench::column(runs, "favourites_tap_missed").empty())
        std::printf("  (in %zu launches the tap on the entry did not reach it; its action was called)\n",
                    app_bench::column(runs, "favourites_tap_missed").size());
    std::printf("  tap on the entry to the first composed frame %.1f ms [%s] (its compose %.1f ms)\n",
                med("favourites_first_frame_ms"), all("favourites_first_frame_ms").c_str(),
                med("favourites_first_compose_ms"));
    std::printf("    tap to the frame with the detail answers applied %.1f ms [%s]\n",
                med("favourites_answers_frame_ms"), all("favourites_answers_frame_ms").c_str());
    std::printf("    the window composed again once the entry's fade is over %.1f ms\n",
                med("favourites_settled_compose_ms"));
    std::printf("  scroll (%d frames, %.0f flings):\n", kFlingFrames, med("favourites_flings"));
    std::printf("    frame median %.2f ms, p95 %.2f ms, max %.2f ms (goal <= 8 ms) [%s]\n",
                med("favourites_frame_median_ms"), med("favourites_frame_p95_ms"), med("favourites_frame_max_ms"),
                all("favourites_frame_median_ms").c_str());
    std::printf("    still composite median %.2f ms; median frame / still = %.2f (goal <= 1.3)\n",
                med("favourites_still_median_ms"),
                med("favourites_frame_median_ms") / med("favourites_still_median_ms"));
    return 0;
}
