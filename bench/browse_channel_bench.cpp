// The channel pages in the running application against the demo catalogue
// service (headless, in this process; each measured launch in a process of
// its own, see app_demo_bench_common.h):
//
// - first open: from the tap on the channel bar's "dyy" button to the first
//   composed frame showing the first page's visible cells with their
//   posters (fresh application folders, so the channel information, the
//   list page and the posters all come from the service). The service's own
//   time for the same documents and posters is measured apart by curl in
//   the same run (the addresses the service logged during the open); the
//   application's share is the rest. The main thread's CPU time and its
//   minor page faults (first touches of memory new to the process) over the
//   open are reported too.
// - scroll frames: the "dyy" channel answered by a list of 300 titles (ten
//   pages of 30, served by knobs) with every poster already on disk and on
//   its title, flung down and up by 0.05 s drags; each frame is one
//   1/60 s step of the motion plus the window's composition. Peer: the same
//   window composed standing still.
// - memory: resident memory after opening every channel in turn and
//   returning to the first, against the same after launch, beside the
//   decoded posters the pages then hold (titles × 250 × 350 × 4 bytes).
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/account/ChannelLoginViewController.h"
#include "app/browse/ChannelMovieData.h"
#include "app/browse/ChannelViewController.h"
#include "app/shell/CVMoreSegmentedControl.h"
#include "app_demo_bench_common.h"
#include "platform/ui/alert_view.h"
#include "widgets/CVGridView.h"

namespace {

using app_bench::App;
using app_bench::Figures;

constexpr size_t kDyy = 3;
constexpr int kFirstOpenRuns = 5;
constexpr int kScrollTitles = 300;

std::shared_ptr<ChannelViewController> channelPage(App &app, size_t index) {
    auto root = app.root();
    if (!root || index >= root->channelCtrls().size()) return nullptr;
    return root->channelCtrls()[index];
}

// The titles of the grid's visible rows.
std::vector<std::shared_ptr<ChannelMovieData>> visibleTitles(const ChannelViewController &page) {
    std::vector<std::shared_ptr<ChannelMovieData>> out;
    const auto &grid = page.gridView();
    const auto &titles = page.movieDataArray();
    if (!grid) return out;
    for (const platform::IndexPath &row : grid->indexPathsForVisibleRows())
        for (int64_t c = 0; c < 5; ++c) {
            const int64_t i = row.row * 5 + c;
            if (i < static_cast<int64_t>(titles.size())) out.push_back(titles[static_cast<size_t>(i)]);
        }
    return out;
}

// Every title of a visible grid row holds its decoded poster.
bool visiblePostersShown(const ChannelViewController &page) {
    if (page.state() != 2 || page.movieDataArray().empty()) return false;
    const auto titles = visibleTitles(page);
    if (titles.empty()) return false;
    for (const auto &t : titles)
        if (!t->thumbnailImage()) return false;
    return true;
}

// The calling thread's minor page faults so far.
double threadMinorFaults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_minflt);
}

void dismissBoxes(App &app) {
    for (int i = 0; i < 5 && app.driver().alertVisible(); ++i) {
        app.driver().tapAlertButton(0);
        app.settle();
    }
}

// Launched, and the home page's first documents and posters answered.
bool launchSettled(App &app, int port) {
    std::string why;
    if (!app.launch(port, why)) {
        app_bench::say("browse_channel_bench: %s", why.c_str());
        return false;
    }
    app.runUntil([] { return false; }, 3.0);
    app.settle();
    return true;
}

bool tapChannel(App &app, size_t index) {
    auto bar = app.root() ? app.root()->channelTabbar() : nullptr;
    auto button = bar ? bar->segmentAtIndex(static_cast<int64_t>(index)) : nullptr;
    if (!button) return false;
    app.driver().tap(*button);
    return true;
}

bool firstOpen(const app_bench::DemoService &service, Figures &f) {
    App app;
    if (!launchSettled(app, service.port)) return false;
    auto page = channelPage(app, kDyy);
    if (!page) return false;
    service.control("reset");
    const double cpu0 = app_bench::threadCpu();
    const double faults0 = threadMinorFaults();
    const double t0 = app_bench::wallNow();
    if (!tapChannel(app, kDyy)) return false;
    const bool shown = app.runUntil([&] { return visiblePostersShown(*page); }, 30);
    if (!shown) {
        app_bench::say("browse_channel_bench: the first page's posters did not show in 30 s (%zu titles)",
                     page->movieDataArray().size());
        return false;
    }
    (void)app.driver().snapshot();
    const double t1 = app_bench::wallNow();
    const double cpu1 = app_bench::threadCpu();
    const double faults1 = threadMinorFaults();
    const auto urls = service.loggedUrls({"/channel/", "/list/", "/media/posters/"});
    const double curl = app_bench::curlSeconds(urls);
    f["open_ms"] = (t1 - t0) * 1e3;
    f["main_cpu_ms"] = (cpu1 - cpu0) * 1e3;
    f["main_faults"] = faults1 - faults0;
    f["service_ms"] = curl * 1e3;
    f["requests"] = static_cast<double>(urls.size());
    f["visible_titles"] = static_cast<double>(visibleTitles(*page).size());
    app.removeScratch();
    return true;
}

// Ten pages of 30 titles of the "dyy" list's form; posters from the demo
// media (ids 2001-2030 in turn), each title's address its own (a query
// naming the title), so every title has a poster file of its own.
std::string scrollListPage(const std::string &base, int page) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<movie_list total_count=\"" +
                      std::to_string(kScrollTitles) + "\" total_page=\"" + std::to_string(kScrollTitles / 30) +
                      "\" current_page=\"" + std::to_string(page) + "\" pic_mode=\"1\">\n";
    for (int i = 0; i < 30; ++i) {
        const int n = (page - 1) * 30 + i;
        const int id = 5001 + n;
        const std::string poster = base + "/media/posters/" + std::to_string(2001 + n % 30) + ".jpg?title=" +
                                   std::to_string(id);
        xml += "<movie_info movie_id=\"" + std::to_string(id) + "\" movie_type=\"1\" is_finished=\"1\" action=\"0\">"
               "<title>长卷第" + std::to_string(n + 1) + "部</title><version_info>HD</version_info><pay_type>0</pay_type>"
               "<update_info>全集</update_info><single_intro>简介</single_intro>"
               "<url_poster>" + poster + "</url_poster><url_poster_retina>" + poster + "</url_poster_retina>"
               "<url_movie_detail>" + base + "/detail/2001.xml</url_movie_detail><url_comment></url_comment>"
               "<director>演示导演</director><artist>演示演员</artist><year>2001</year><short_intro>微电影</short_intro>"
               "<area>内地</area><score>" + std::to_string(6 + n % 4) + ".5</score><play_time>00:00:20</play_time>"
               "<version_tag>" + std::string(n % 3 ? "高清" : "") + "</version_tag>"
               "<soukan_flag>0</soukan_flag><soukan_version_flag>0</soukan_version_flag><url_action></url_action>"
               "<autoplay>0</autoplay></movie_info>\n";
    }
    return xml + "</movie_list>\n";
}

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

bool scrollFrames(const app_bench::DemoService &service, Figures &f) {
    App app;
    if (!launchSettled(app, service.port)) return false;
    auto page = channelPage(app, kDyy);
    if (!page || !tapChannel(app, kDyy)) return false;
    if (!app.runUntil([&] { return visiblePostersShown(*page); }, 30)) {
        app_bench::say("browse_channel_bench: the 300-title list did not show");
        return false;
    }
    while (page->movieDataArray().size() < static_cast<size_t>(kScrollTitles)) {
        const size_t held = page->movieDataArray().size();
        page->onLoadingMore();
        if (!app.runUntil([&] { return page->movieDataArray().size() > held; }, 20)) {
            app_bench::say("browse_channel_bench: load-more stopped at %zu titles", held);
            return false;
        }
    }
    app.settle();
    auto grid = page->gridView();
    // One pass over the grid: every title's poster fetched, on disk and on
    // its title.
    const platform::CGFloat bottom = grid->maximumContentOffset().y;
    for (platform::CGFloat y = 0;; y += 280) {
        grid->setContentOffset({0, std::min(y, bottom)});
        app.settle();
        if (!app.runUntil([&] { return visiblePostersShown(*page); }, 20)) {
            app_bench::say("browse_channel_bench: posters at %.0f did not come", static_cast<double>(y));
            return false;
        }
        if (y >= bottom) break;
    }
    size_t withPoster = 0;
    for (const auto &t : page->movieDataArray()) withPoster += t->thumbnailImage() != nullptr;
    grid->setContentOffset({0, 0});
    app.settle();
    (void)app.driver().snapshot();

    app_bench::flingFrames(app.driver(), *grid, 900, f);
    f["titles"] = static_cast<double>(page->movieDataArray().size());
    f["titles_with_poster"] = static_cast<double>(withPoster);
    app.removeScratch();
    return true;
}

bool memoryGrowth(const app_bench::DemoService &service, Figures &f) {
    App app;
    if (!launchSettled(app, service.port)) return false;
    const double rss0 = app_bench::residentBytes();
    const size_t channels = app.root()->channelCtrls().size();
    for (size_t i = 0; i <= channels; ++i) {
        const size_t index = i == channels ? 0 : i;
        auto page = channelPage(app, index);
        app.root()->swithToChannel(static_cast<int32_t>(index));
        app.settle();
        // A page is done when its posters show, it shows no titles (no-data
        // view, the VIP gate) or a box came up.
        app.runUntil(
            [&] {
                const auto &noData = page->requestNoDataView();
                return visiblePostersShown(*page) || (noData && !noData->isHidden()) ||
                       app.driver().alertVisible() || (page->loginViewCtrl() && page->loginViewCtrl()->isViewLoaded() &&
                                                       page->loginViewCtrl()->view()->superview());
            },
            15);
        dismissBoxes(app);
        app.runUntil([] { return false; }, 0.5);
        app.settle();
    }
    const double rss1 = app_bench::residentBytes();
    size_t decoded = 0, held = 0;
    for (const auto &page : app.root()->channelCtrls()) {
        held += page->movieDataArray().size();
        for (const auto &t : page->movieDataArray()) decoded += t->thumbnailImage() != nullptr;
    }
    f["rss_after_launch_mb"] = rss0 / 1048576.0;
    f["rss_after_channels_mb"] = rss1 / 1048576.0;
    f["growth_mb"] = (rss1 - rss0) / 1048576.0;
    f["titles_held"] = static_cast<double>(held);
    f["titles_decoded"] = static_cast<double>(decoded);
    f["budget_mb"] = (static_cast<double>(held) * 250 * 350 * 4) / 1048576.0 + 20;
    app.removeScratch();
    return true;
}

} // namespace

int main() {
    const auto started = app_bench::startService("browse_channel_bench");
    if (!started) return 1;
    const app_bench::DemoService &service = *started;
    std::vector<Figures> opens;
    for (int i = 0; i < kFirstOpenRuns; ++i) {
        Figures f = app_bench::inChild([&](Figures &out) { return firstOpen(service, out); });
        if (f.empty()) return 1;
        opens.push_back(f);
    }
    auto col = [&](const char *name) { return app_bench::column(opens, name); };
    std::vector<double> share;
    for (const Figures &f : opens) share.push_back(f.at("open_ms") - f.at("service_ms"));
    std::printf("first open of \"dyy\" (tap to the composed frame with the visible posters), %d launches, median"
                " [min-max]:\n",
                kFirstOpenRuns);
    auto line = [](const char *what, std::vector<double> v) {
        std::printf("  %-34s %8.1f ms [%.1f-%.1f]\n", what, app_bench::median(v), *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()));
    };
    line("tap to frame", col("open_ms"));
    line("service's own time (curl)", col("service_ms"));
    line("application's share (goal <= 200)", share);
    line("main thread CPU over the open", col("main_cpu_ms"));
    std::printf("  main thread minor page faults over the open: median %.0f\n", app_bench::median(col("main_faults")));
    std::printf("  requests %.0f (channel information, list page, posters), visible titles %.0f\n",
                opens[0].at("requests"), opens[0].at("visible_titles"));

    service.control("reset");
    for (int page = 1; page <= kScrollTitles / 30; ++page) {
        const std::string body = scrollListPage(service.base(), page);
        service.control("knob", "{\"match\": \"/list/dyy/area,all/order,new/page," + std::to_string(page) +
                                    "/\", \"reply\": " + jsonString(body) + "}");
    }
    Figures s = app_bench::inChild([&](Figures &out) { return scrollFrames(service, out); });
    service.control("reset");
    if (s.empty()) return 1;
    std::printf("scroll frames through \"dyy\" answered with %.0f titles (%.0f with their posters), %.0f flings:\n",
                s["titles"], s["titles_with_poster"], s["flings"]);
    app_bench::printFrames(s);

    Figures m = app_bench::inChild([&](Figures &out) { return memoryGrowth(service, out); });
    if (m.empty()) return 1;
    std::printf("resident memory: %.1f MB after launch, %.1f MB after every channel and back to the first:"
                " growth %.1f MB\n",
                m["rss_after_launch_mb"], m["rss_after_channels_mb"], m["growth_mb"]);
    std::printf("  titles held %.0f (%.0f with a decoded poster); budget titles x 250 x 350 x 4 + 20 MB = %.1f MB\n",
                m["titles_held"], m["titles_decoded"], m["budget_mb"]);
    return 0;
}
