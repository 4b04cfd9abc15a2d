// Suggestions while typing on the search page, in the running application
// against the demo catalogue service (headless, in this process; the launch
// in a process of its own, see app_demo_bench_common.h). The search page
// is opened from the "dyy" channel page; a demo title's name is typed one
// character at a time (the field's text set, then its editing-changed
// action), each character's answer awaited, then the field emptied; again
// and again. Per character:
//
// - send: the page's editing-changed action (the earlier request of the
//   owner dropped, the suggestion request handed to the search module);
// - reload: from the answer's arrival (a listener registered with the
//   protocol centre before the page) to the end of the page's handler and
//   of the layout pass of its list (a listener registered after the page
//   lays the list out);
// - apart: the round trip from the send to the answer's arrival, the
//   service's own time for the same addresses (curl, same run) and the rest
//   (the data pump: its answer turn is 20 ms).
#include "search_bench_common.h"

#include "platform/ui/table_view.h"

namespace {

using app_bench::App;
using app_bench::Figures;

// A demo title's name (tools/demo_catalogue/documents/search/titles.txt).
const std::vector<std::string> kTyped = {"晨", "晨光", "晨光列", "晨光列车"};
constexpr int kRounds = 10;

bool suggestBench(const app_bench::DemoService &service, Figures &f) {
    App app;
    std::shared_ptr<ChannelViewController> channel;
    auto list = search_bench::openSearchPage(app, service.port, channel);
    if (!list || !list->SearchText()) return false;
    const platform::Selector answerSel("rspSearchAssociationResult:");
    cv_protoUnregHandlerOf(list.get(), answerSel);
    double answerAt = -1, reloadedAt = -1;
    size_t rows = 0;
    auto before = app_bench::AnswerProbe::listen(answerSel.name());
    before->onAnswer = [&](const platform::Value &) { answerAt = app_bench::wallNow(); };
    cv_protoRegHandlerOf(list, answerSel);
    auto after = app_bench::AnswerProbe::listen(answerSel.name());
    after->onAnswer = [&](const platform::Value &) {
        if (auto table = list->TableView()) {
            table->layoutIfNeeded();
            rows = table->visibleCells().size();
        }
        reloadedAt = app_bench::wallNow();
    };
    auto field = list->SearchText();
    service.control("reset");
    std::vector<double> send, reload, roundTrip;
    for (int round = 0; round < kRounds; ++round) {
        for (const std::string &text : kTyped) {
            answerAt = reloadedAt = -1;
            field->setText(text);
            const double t0 = app_bench::wallNow();
            list->SearchTextChanged(platform::Value(field));
            const double t1 = app_bench::wallNow();
            if (!app.runUntil([&] { return reloadedAt >= 0; }, 10)) {
                app_bench::say("search_suggest_bench: no suggestions for \"%s\"", text.c_str());
                return false;
            }
            send.push_back((t1 - t0) * 1e3);
            reload.push_back((reloadedAt - answerAt) * 1e3);
            roundTrip.push_back((answerAt - t1) * 1e3);
        }
        field->setText("");
        list->SearchTextChanged(platform::Value(field));
        app.settle();
    }
    const auto urls = service.loggedUrls({"associate", "ac4pad"});
    const double curl = app_bench::curlSeconds(urls);
    f["characters"] = static_cast<double>(send.size());
    f["requests"] = static_cast<double>(urls.size());
    f["rows_last"] = static_cast<double>(rows);
    f["send_ms"] = app_bench::median(send);
    f["send_max_ms"] = app_bench::percentile(send, 1.0);
    f["reload_ms"] = app_bench::median(reload);
    f["reload_max_ms"] = app_bench::percentile(reload, 1.0);
    f["round_trip_ms"] = app_bench::median(roundTrip);
    f["service_ms"] = urls.empty() ? -1 : curl * 1e3 / static_cast<double>(urls.size());
    app.removeScratch();
    return true;
}

} // namespace

int main() {
    const auto started = app_bench::startService("search_suggest_bench");
    if (!started) return 1;
    const app_bench::DemoService &service = *started;
    Figures f = app_bench::inChild([&](Figures &out) { return suggestBench(service, out); });
    if (f.empty()) return 1;
    std::printf("suggestions for \"%s\" typed %d times (%.0f characters, %.0f requests; %.0f rows at the end):\n",
                kTyped.back().c_str(), kRounds, f["characters"], f["requests"], f["rows_last"]);
    std::printf("  send per character: median %.3f ms, max %.3f ms (goal <= 2 ms)\n", f["send_ms"], f["send_max_ms"]);
    std::printf("  reload from the answer: median %.3f ms, max %.3f ms (goal <= 2 ms)\n", f["reload_ms"],
                f["reload_max_ms"]);
    std::printf("  round trip send to answer: median %.1f ms = service %.2f ms (curl, per request) + data pump and"
                " module %.1f ms\n",
                f["round_trip_ms"], f["service_ms"], f["round_trip_ms"] - f["service_ms"]);
    return 0;
}
