// The detail page's episode area with long generated lists, in the running
// application against the demo catalogue service (headless, in this
// process; each title in a launch of its own, see app_demo_bench_common.h).
// Two kinds of title, each at 250, 500 and 1000 videos: a series of
// numbered episodes (display type 1) and a show of dated issues (display
// type 2, about 45 issues a year: one year tab each), their detail and
// episode documents served by knobs of the service.
//
// - the first getEpisodeDataAtIndex: of a page: the whole list made into
//   records at once (the logic's video and trailer lists, one record each).
//   Measured on pages of their own (made as the presenter makes them, with
//   no view and no answers of their own) whose sessions the benchmark has
//   loaded with the title's documents, so each call is a first one.
// - the tab building (initEpisodeSegment) of the open page, its records
//   already made.
// - scroll frames through the open page's episode grid, flung down and up
//   by 0.05 s drags: each frame one 1/60 s step of the motion plus the
//   window's composition; peer: the same window composed standing still.
//
// Goals: the first record call and the tab building within one 16.7 ms
// frame each and linear in the count; a scroll frame at most 8 ms and at
// most 1.3 × the still composite.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/detail/DetailPlayerViewController.h"
#include "app/detail/VideoDetail.h"
#include "app_demo_bench_common.h"
#include "framework/CV/CVCategories.h"
#include "player/screen/LumoPlayerController.h"
#include "widgets/CVGridView2.h"
#include "widgets/CVSegmentedControl.h"

namespace {

using app_bench::App;
using app_bench::Figures;
using platform::Selector;
using platform::Value;

constexpr int kCounts[] = {250, 500, 1000};
constexpr int kColdRuns = 7;
constexpr int kTabRuns = 21;
constexpr int kFrames = 600;

std::string jsonString(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// A knob answering every request whose address holds match with body; the
// body goes to curl through a file (a long list is beyond one argument).
bool knobReply(const app_bench::DemoService &service, const std::string &scratch, const std::string &match,
               const std::string &body) {
    const std::string file = scratch + "/knob.json";
    {
        std::ofstream out(file, std::ios::binary);
        out << "{\"match\": " << jsonString(match) << ", \"reply\": " << jsonString(body) << "}";
        if (!out) return false;
    }
    const std::string answer = app_bench::runCapture(
        {"curl", "-s", "-X", "POST", "--data-binary", "@" + file, service.base() + "/_ctl/knob"});
    return answer.find("true") != std::string::npos;
}

std::string detailDocument(const std::string &base, int id, bool dated, int count) {
    const std::string sid = std::to_string(id);
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<page display_type=\"" + std::string(dated ? "2" : "1") +
           "\" movie_id=\"" + sid + "\" product_id=\"\" is_finished=\"0\" movie_type=\"" + (dated ? "3" : "2") +
           "\">\n<episode_count>" + std::to_string(count) + "</episode_count>\n<total_episode_count>" +
           std::to_string(count) + "</total_episode_count>\n<title>长卷" + sid +
           "</title>\n<version_info>HD</version_info>\n<poster_corner_info></poster_corner_info>\n"
           "<update_info></update_info>\n<tags>剧情</tags>\n<director type_name=\"导演\">周临</director>\n"
           "<artist type_name=\"主演\">许然 / 何安</artist>\n<year>2013</year>\n<url_poster>" + base +
           "/pic/1001.jpg</url_poster>\n<url_poster_retina>" + base + "/pic/1001_retina.jpg</url_poster_retina>\n"
           "<intro>一部很长的作品。</intro>\n<intro2>一部很长的作品的简介。</intro2>\n<area>内地</area>\n"
           "<score>8.1</score>\n<pid>p" + sid + "</pid>\n<cp>1</cp>\n<cp_mobile>1</cp_mobile>\n<pay_type>0</pay_type>\n"
           "<can_be_downloaded>1</can_be_downloaded>\n<url_comment></url_comment>\n<multi_episode_url>" + base +
           "/gen/episode/" + sid + ".xml</multi_episode_url>\n<related_movie_url>" + base + "/related/" + sid +
           ".xml</related_movie_url>\n<isTrailer>0</isTrailer>\n</page>\n";
}

// count videos: numbered 1..count, or dated issues newest first, about 45 a
// year from 2013 back (titles "YYYY-MM-DD 第N期").
std::string episodeDocument(const std::string &base, int id, bool dated, int count) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<episode_list>\n";
    char line[512];
    for (int i = 0; i < count; ++i) {
        const int back = i * 8; // days before 2013-12-28
        const int year = 2013 - back / 360, month = 12 - (back % 360) / 30, day = 28 - back % 30;
        std::string title;
        if (dated) {
            std::snprintf(line, sizeof line, "%04d-%02d-%02d 第%d期", year, month, day, count - i);
            title = line;
        } else {
            title = std::to_string(i + 1);
        }
        const std::string media = base + "/media/titles/1001_" + std::to_string(1 + i % 3) + ".mp4";
        std::snprintf(line, sizeof line, "<episode_info episode_index=\"%d\" advance=\"0\" year=\"%d\" month=\"%d\">\n",
                      i, dated ? year : 2013, dated ? month : 1);
        xml += line;
        xml += "<episode_title>" + title + "</episode_title><play_length>20</play_length><short_intro>第" +
               std::to_string(i + 1) + "个</short_intro><trailertime>0</trailertime>\n<url_poster>" + base +
               "/pic/1002_0.jpg</url_poster><date>2013-01</date>\n<part_info sub_id=\"" +
               std::to_string(id * 10000 + i) + "\">\n<url_download display_level=\"1\">" + media +
               "</url_download>\n<url_play display_level=\"1\" play_length=\"20\">" + media +
               "</url_play>\n</part_info>\n</episode_info>\n";
    }
    return xml + "</episode_list>\n";
}

// The logic's answer of a selector for a session, waited for.
bool awaitAnswer(App &app, const std::string &selector, const Value &request, int session) {
    bool got = false;
    auto probe = app_bench::AnswerProbe::listen(selector);
    probe->onAnswer = [&](const Value &v) {
        if (v.at(0).intValue() == session) got = v.at(1).intValue() == 0;
    };
    cv_protoCallReq(Selector(selector.substr(0, 3) == "rsp" ? "req" + selector.substr(3) : selector), request);
    const bool done = app.runUntil([&] { return got; }, 20);
    cv_protoUnregHandlerOf(probe.get(), Selector(selector));
    return done;
}

bool titleBench(const app_bench::DemoService &service, bool dated, int count, Figures &f) {
    App app;
    std::string why;
    if (!app.launch(service.port, why)) {
        app_bench::say("detail_episodes_bench: %s", why.c_str());
        return false;
    }
    app.runUntil([] { return false; }, 2.0);
    app.settle();
    const int id = (dated ? 9200 : 9100) + count / 250;
    const std::string base = service.base();
    const std::string detailUrl = base + "/gen/detail/" + std::to_string(id) + ".xml";
    if (!knobReply(service, app.scratch(), "/gen/detail/" + std::to_string(id) + ".xml",
                   detailDocument(base, id, dated, count)) ||
        !knobReply(service, app.scratch(), "/gen/episode/" + std::to_string(id) + ".xml",
                   episodeDocument(base, id, dated, count))) {
        app_bench::say("detail_episodes_bench: the service took no knob");
        return false;
    }
    auto movie = std::make_shared<MovieData>();
    movie->setMovieId(id);
    movie->setMovieType(dated ? 3 : 2);
    movie->setDetailUrl(detailUrl);

    // The open page: its episodes shown, its player started.
    auto presenter = VideoDetail::create();
    presenter->setSource(10);
    presenter->showVideoDetailWithMovieData(movie, nullptr);
    app.settle();
    auto page = presenter->page();
    if (!page || !app.runUntil([&] { return page->episodeCount() == count && page->view()->superview(); }, 30)) {
        app_bench::say("detail_episodes_bench: the page of %d videos did not load", count);
        return false;
    }
    app.runUntil([] { return false; }, 2.0);
    app.settle();

    // The first record call, each on a page of its own.
    std::vector<double> cold;
    for (int run = 0; run < kColdRuns; ++run) {
        auto other = DetailPlayerViewController::initWithMovieData(movie, 0);
        for (const char *sel : {"rspDetailInfos:", "rspDetailEpisodes:", "rspDetailPoster:", "rspDetailComments:",
                                "rspDetailEpisodePoster:", "rspDetailRelatives:", "rspDetailRelativePoster:",
                                "onNetworkChanged:"})
            cv_protoUnregHandlerOf(other.get(), Selector(sel));
        const int session = other->sessionId();
        if (!awaitAnswer(app, "rspDetailInfos:", Value(platform::Array{Value(detailUrl), Value(session)}), session) ||
            !awaitAnswer(app, "rspDetailEpisodes:", Value(session), session)) {
            app_bench::say("detail_episodes_bench: a session of its own did not load");
            return false;
        }
        const double t0 = app_bench::wallNow();
        auto first = other->getEpisodeDataAtIndex(0);
        const double t1 = app_bench::wallNow();
        if (!first || other->episodesDict().size() != static_cast<size_t>(count)) {
            app_bench::say("detail_episodes_bench: %zu records of %d", other->episodesDict().size(), count);
            return false;
        }
        cold.push_back((t1 - t0) * 1e3);
        other->destroyDetailSession();
        app.settle();
    }

    // The tab building of the open page.
    std::vector<double> tabs;
    for (int run = 0; run < kTabRuns; ++run) {
        const double t0 = app_bench::wallNow();
        page->initEpisodeSegment();
        tabs.push_back((app_bench::wallNow() - t0) * 1e3);
        app.settle();
    }
    page->episodeSegment->setSelectedSegmentIndex(0);
    page->episodeGridView->reloadData();
    app.settle();
    f["tabs"] = static_cast<double>(page->episodeSegment->numberOfSegments());
    f["cells"] = static_cast<double>(page->numberCellsInGridView(*page->episodeGridView));
    f["first_record_ms"] = app_bench::median(cold);
    f["tab_building_ms"] = app_bench::median(tabs);

    // Scroll frames through the episode grid.
    (void)app.driver().snapshot();
    app_bench::flingFrames(app.driver(), *page->episodeGridView, kFrames, f);
    app.removeScratch();
    return true;
}

} // namespace

int main() {
    const auto started = app_bench::startService("detail_episodes_bench");
    if (!started) return 1;
    for (const bool dated : {false, true}) {
        std::printf("%s:\n", dated ? "dated issues (display type 2)" : "numbered episodes (display type 1)");
        for (const int count : kCounts) {
            Figures f = app_bench::inChild([&](Figures &out) { return titleBench(*started, dated, count, out); });
            if (f.empty()) return 1;
            std::printf("  %4d videos: first getEpisodeDataAtIndex: %.2f ms (%.2f us a video); tab building %.2f ms "
                        "(%.0f tabs) (goal <= 16.7 ms each, linear)\n",
                        count, f["first_record_ms"], f["first_record_ms"] * 1e3 / count, f["tab_building_ms"],
                        f["tabs"]);
            std::printf("    grid of %.0f cells, %.0f flings:", f["cells"], f["flings"]);
            std::printf(" frame median %.2f ms, p95 %.2f ms, max %.2f ms (goal <= 8 ms); still %.2f ms; "
                        "frame / still %.2f (goal <= 1.3)\n",
                        f["frame_median_ms"], f["frame_p95_ms"], f["frame_max_ms"], f["still_median_ms"],
                        f["frame_median_ms"] / f["still_median_ms"]);
            std::fflush(stdout);
        }
    }
    return 0;
}
