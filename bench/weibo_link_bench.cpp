// The main loop while a user links Tencent Weibo from the share panel, in
// the whole application launched in the benchmark's process against the
// demo catalogue service, whose access-token answer is held back 2 s (a
// knob with a delay on "/cgi-bin/access_token").
//
// The panel is presented over the root page as a title's share button
// presents it; the Tencent icon is tapped (the request token is asked on a
// worker thread, then the service's authorisation page loads in the panel's
// web view); then the page's "授权" link is followed (the redirect to the
// finished page, the access-token request on a worker thread, 2 s held,
// then the compose page). The main loop runs as the headless host runs it
// (each turn: waiting at most 1 ms for work, then the virtual clock moved to
// real time, its due timers and posted blocks run, the window laid out); a
// turn's wall time is the gap the main loop leaves between two looks at its
// input.
//
// - link gap: the longest turn from the tap on the link until the compose
//   page shows (goal: one frame, 16.7 ms); the turns' median and the three
//   longest; the whole wait (about the 2 s held).
// - icon gap: the same from the tap on the icon until the authorisation
//   page shows its link.
//
// Each launch runs in a child process of its own (kLaunches of them).
//
//   weibo_link_bench
#include <algorithm>

#include "app/account/Weibo/IconViewController.h"
#include "app/account/Weibo/WeiBoViewController.h"
#include "app/account/Weibo/WeiBoWebView.h"
#include "app/account/WeiboCredentialStore.h"
#include "app_demo_bench_common.h"
#include "platform/ui/button.h"

namespace {

using app_bench::Figures;
using app_bench::wallNow;

constexpr int kLaunches = 5;
constexpr double kHeldSeconds = 2.0;

// Turns of the main loop until done() holds (or limit seconds passed): each
// turn's wall time in ms, appended to turns. A turn is what the
// application's own loop does: wait at most 1 ms for work, move the clock to
// real time, run the timers and posted blocks that are due, lay the window
// out. (The test driver's advance also waits for the global queue's blocks
// to end, which the application's loop never does, so it is not used here.)
bool turnUntil(app_bench::App &app, const std::function<bool()> &done, double limit, std::vector<double> &turns) {
    platform::RunLoop &loop = platform::RunLoop::main();
    const double start = wallNow();
    double last = start;
    while (!done()) {
        if (wallNow() - start > limit) return false;
        const double t0 = wallNow();
        loop.runOnce(std::chrono::milliseconds(1));
        const double now = wallNow();
        app.driver().clock().advanceSeconds(now - last);
        last = now;
        for (int i = 0; i < 1000 && loop.runOnce(); ++i) {
        }
        if (auto ui = app.ui())
            if (auto window = ui->window()) window->layoutIfNeeded();
        turns.push_back((wallNow() - t0) * 1e3);
    }
    return true;
}

void describe(const std::vector<double> &turns, const std::string &prefix, Figures &f) {
    std::vector<double> sorted = turns;
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());
    f[prefix + "_max_ms"] = sorted.empty() ? -1 : sorted[0];
    f[prefix + "_second_ms"] = sorted.size() > 1 ? sorted[1] : -1;
    f[prefix + "_third_ms"] = sorted.size() > 2 ? sorted[2] : -1;
    f[prefix + "_median_ms"] = app_bench::median(turns);
    f[prefix + "_turns"] = static_cast<double>(turns.size());
}

bool linkBench(const app_bench::DemoService &service, Figures &f) {
    app_bench::App app;
    std::string why;
    if (!app.launch(service.port, why)) return app_bench::say("weibo_link_bench: %s", why.c_str()), false;
    for (const char *k : {"sina_login_key", "tencent_login_key", "tencent_login_secret"}) WeiboCredentialStore::set(k, "");
    app.runUntil([] { return false; }, 1.0); // the launch's own work settles

    auto panel = WeiBoViewController::initWithNibName("WeiBoViewController");
    panel->initMovieInfo("三段旅程", std::string("三段旅程 的简介。"), "", "http://video.test/v/1.shtml", false);
    app.ui()->presentModalFormSheetWith(panel, true);
    app.runUntil([] { return false; }, 1.0);
    auto icons = panel->iconViewController();
    if (!icons) return app_bench::say("weibo_link_bench: no account page"), false;
    std::vector<std::shared_ptr<platform::View>> iconButtons;
    for (const auto &v : icons->view()->subviews())
        if (std::dynamic_pointer_cast<platform::Button>(v) && v->tag() == 0) iconButtons.push_back(v);
    if (iconButtons.size() < 2) return app_bench::say("weibo_link_bench: no Tencent icon"), false;

    auto pageShowsLink = [&] {
        auto web = panel->weiboWebView();
        return web && !web->isLoading() && web->pageView() && !web->pageView()->links().empty();
    };
    std::vector<double> iconTurns, linkTurns;
    double t0 = wallNow();
    app.driver().tap(*iconButtons[1]);
    iconTurns.push_back((wallNow() - t0) * 1e3);
    if (!turnUntil(app, pageShowsLink, 30, iconTurns))
        return app_bench::say("weibo_link_bench: the authorisation page did not show its link"), false;
    f["icon_to_page_ms"] = (wallNow() - t0) * 1e3;

    auto web = panel->weiboWebView();
    t0 = wallNow();
    web->followLink(web->pageView()->links().front());
    linkTurns.push_back((wallNow() - t0) * 1e3);
    if (!turnUntil(app, [&] { return panel->wndState() == 2; }, 30, linkTurns))
        return app_bench::say("weibo_link_bench: the compose page did not come"), false;
    f["link_to_compose_ms"] = (wallNow() - t0) * 1e3;
    if (WeiboCredentialStore::get("tencent_login_key").empty())
        return app_bench::say("weibo_link_bench: no access token stored"), false;
    describe(iconTurns, "icon", f);
    describe(linkTurns, "link", f);
    app.removeScratch();
    return true;
}

} // namespace

int main() {
    const app_bench::DemoService service;
    if (service.port == 0) return app_bench::say("weibo_link_bench: the demo service did not start"), 1;
    std::vector<Figures> runs;
    for (int i = 0; i < kLaunches; ++i) {
        service.control("reset");
        service.control("knob", "{\"match\": \"/cgi-bin/access_token\", \"delay\": " + std::to_string(kHeldSeconds) + "}");
        Figures f = app_bench::inChild([&](Figures &out) { return linkBench(service, out); });
        if (f.empty()) return 1;
        runs.push_back(f);
    }
    const auto med = [&runs](const char *name) { return app_bench::median(app_bench::column(runs, name)); };
    const auto all = [&runs](const char *name) {
        std::string s;
        for (double v : app_bench::column(runs, name)) {
            char b[32];
            std::snprintf(b, sizeof b, "%.1f", v);
            s += (s.empty() ? "" : " ") + std::string(b);
        }
        return s;
    };
    std::printf("linking Tencent Weibo, the access token held %.0f s: %d launches (median; each launch in ms)\n",
                kHeldSeconds, kLaunches);
    std::printf("  link to compose page %.0f ms; longest main-loop turn %.1f ms (goal <= 16.7 ms) [%s]\n",
                med("link_to_compose_ms"), med("link_max_ms"), all("link_max_ms").c_str());
    std::printf("    second %.1f, third %.1f, median turn %.2f ms over %.0f turns\n", med("link_second_ms"),
                med("link_third_ms"), med("link_median_ms"), med("link_turns"));
    std::printf("  icon to the authorisation page %.0f ms; longest turn %.1f ms [%s]; second %.1f, third %.1f\n",
                med("icon_to_page_ms"), med("icon_max_ms"), all("icon_max_ms").c_str(), med("icon_second_ms"),
                med("icon_third_ms"));
    return 0;
}
