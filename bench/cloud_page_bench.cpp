// The cloud tab in the whole application, launched in the benchmark's
// process against the demo catalogue service (with accounts of its own and
// the task manager's member servers naming the demo), the VIP demo member
// logged in through the cloud page's own form while the cloud was empty
// (scenarios/nimbo_tasklist_empty.xml), then another tab shown and the
// cloud's task list switched to 150 tasks (scenarios/nimbo_tasklist_150.xml,
// 135 files and 15 BitTorrent tasks).
//
// - first frame: the tap on the cloud tab's button until the window is
//   composed with the grid of the 150 tasks: the page asks for the list
//   0.1 s after it appears (its own scheduled delay, part of the figure),
//   the task manager's cloud client posts the command, the page builds its
//   cells from the answer and the grid is composed. Apart: the moment the
//   page had handled the answer, and the demo service's own answer time for
//   the same command (curl posting the same gzip-compressed document on
//   loopback, with the knob serving the list), and the list asked again
//   with the tab shown: the request until the page has handled the answer.
//
// Each launch runs in a child process of its own (kLaunches of them).
//
//   cloud_page_bench
#include <fstream>
#include <sstream>

#include "app/transfer/NimboViewController.h"
#include "app/account/setting/LoginViewController.h"
#include "app_demo_bench_common.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/ui/text_input.h"

namespace {

using app_bench::Figures;
using app_bench::wallNow;
using platform::Selector;

constexpr int kTasks = 150, kLaunches = 5, kServiceFetches = 20;
constexpr const char *kMember = "demo@lumo.test";

std::string tool(const std::string &name) { return std::string(LUMO_SOURCE_DIR) + "/tools/demo_catalogue/" + name; }

// The member's password in the accounts file make_accounts.py wrote.
std::string passwordOf(const std::string &file, const std::string &name) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const size_t at = s.find("\"" + name + "\"");
    const std::string key = "\"password\": \"";
    const size_t p = at == std::string::npos ? at : s.find(key, at);
    if (p == std::string::npos) return {};
    const size_t start = p + key.size();
    const size_t end = s.find('"', start);
    return end == std::string::npos ? std::string() : s.substr(start, end - start);
}

bool logined() { return cv_protoCallGet(Selector("isLogined:")).at(0).intValue() == 1; }

void dismissBoxes(app_bench::App &app) {
    for (int i = 0; i < 10 && app.driver().alertVisible(); ++i) {
        app.driver().tapAlertButton(0);
        app.driver().advance(0.5);
    }
    CVCommonKits::killCurrentMessageBox();
}

// The demo service's answer time for the list command, by curl on
// loopback: the mean of kServiceFetches posts of the gzip-compressed
// document (one curl process, the connection kept where the service
// allows), in ms; -1 when curl did not run.
double serviceAnswerMs(const app_bench::DemoService &service, const std::string &scratch) {
    const std::string doc = scratch + "/nbtasklist_req.xml";
    std::ofstream(doc) << "<?xml version=\"1.0\" encoding=\"utf-8\"?><NimboProtocol Version=\"1.0\">"
                          "<Command id=\"nbtasklist_req\"><user id=\"10001\"/></Command></NimboProtocol>";
    app_bench::runCapture({"gzip", "-kf", doc});
    std::vector<std::string> argv{"curl", "-s", "-w", "%{time_total}\\n"};
    for (int i = 0; i < kServiceFetches; ++i)
        for (const std::string &a : {std::string("-o"), std::string("/dev/null"), std::string("--data-binary"),
                                     "@" + doc + ".gz", service.base() + "/"})
            argv.push_back(a);
    const std::string out = app_bench::runCapture(argv);
    if (out.empty()) return -1;
    std::vector<double> each;
    std::stringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) each.push_back(std::atof(line.c_str()) * 1e3);
    return app_bench::median(each);
}

bool cloudPageBench(const app_bench::DemoService &service, const std::string &accounts, Figures &f) {
    app_bench::App app;
    std::string why;
    const auto memberConfig = [&service] {
        // The task manager reads its member servers once, when it starts.
        const std::string root = platform::AppFolders::root();
        app_bench::runCapture({"/usr/bin/python3", tool("member_config.py"), root, std::to_string(service.port)});
    };
    if (!app.launch(service.port, why, memberConfig)) return app_bench::say("cloud_page_bench: %s", why.c_str()), false;
    auto root = app.root();

    // The member logs in through the cloud page's form while the cloud is empty.
    service.control("knob", R"({"match": "/nimbo/nbtasklist_req", "file": "scenarios/nimbo_tasklist_empty.xml"})");
    app.driver().tap(*root->nimboBtn());
    app.runUntil([] { return false; }, 0.3);
    auto page = root->nimboCtrl();
    auto form = page ? page->nimboLoginViewCtrl() : nullptr;
    if (!form || !form->nameTextField || !form->passwordTextField || !form->loginBtn)
        return app_bench::say("cloud_page_bench: the cloud page shows no login form"), false;
    form->nameTextField->setText(kMember);
    form->passwordTextField->setText(passwordOf(accounts, kMember));
    app.driver().tap(*form->loginBtn);
    if (!app.runUntil([] { return logined(); }, 30)) return app_bench::say("cloud_page_bench: no login"), false;
    // The empty list is in (its cover shown), the page settles.
    app.runUntil([] { return false; }, 2);
    dismissBoxes(app);
    if (!page->cellsArray().empty()) return app_bench::say("cloud_page_bench: the cloud was not empty"), false;

    // Another tab; the cloud now holds 150 tasks.
    app.driver().tap(*root->rcmmdBtn());
    app.runUntil([] { return false; }, 1);
    dismissBoxes(app);
    service.control("knob", R"({"match": "/nimbo/nbtasklist_req", "file": "scenarios/nimbo_tasklist_150.xml"})");
    app.settle();

    // Registered after the page: handed the list's answer once the page has
    // handled it.
    double answered = 0;
    auto probe = app_bench::AnswerProbe::listen("rspRequestNimboTaskList:");
    probe->onAnswer = [&answered](const platform::Value &) { answered = wallNow(); };

    const double t0 = wallNow();
    app.driver().tap(*root->nimboBtn());
    if (!app.runUntil([&] { return page->cellsArray().size() == static_cast<size_t>(kTasks); }, 30))
        return app_bench::say("cloud_page_bench: the list of %d tasks did not show (%zu cells)", kTasks,
                              page->cellsArray().size()),
               false;
    app.driver().runUntilIdle();
    (void)app.driver().snapshot();
    const double t1 = wallNow();
    f["first_frame_ms"] = (t1 - t0) * 1e3;
    f["answer_handled_ms"] = answered > 0 ? (answered - t0) * 1e3 : -1;
    f["compose_after_answer_ms"] = answered > 0 ? (t1 - answered) * 1e3 : -1;
    f["cells"] = static_cast<double>(page->cellsArray().size());
    // The list asked again without the page's delay (the tab shown): the
    // cloud client's round trip with the page's handling of the answer.
    std::vector<double> trips;
    for (int i = 0; i < 5; ++i) {
        app.runUntil([] { return false; }, 2); // the screenshots asked for arrive
        answered = 0;
        const double r0 = wallNow();
        cv_protoCallReq(Selector("reqNimboTaskList:"), platform::Value());
        if (!app.runUntil([&answered] { return answered > 0; }, 30)) break;
        trips.push_back((answered - r0) * 1e3);
        app.settle();
    }
    f["round_trip_ms"] = app_bench::median(trips);
    f["service_answer_ms"] = serviceAnswerMs(service, app.scratch());
    app.removeScratch();
    return true;
}

} // namespace

int main() {
    char pattern[] = "/tmp/lumo_cloud_bench_XXXXXX";
    if (!mkdtemp(pattern)) return app_bench::say("cloud_page_bench: no scratch folder"), 1;
    const std::string dir = pattern, accounts = dir + "/accounts.json";
    app_bench::runCapture({"/usr/bin/python3", tool("make_accounts.py"), accounts});
    const app_bench::DemoService service({"--accounts", accounts});
    if (service.port == 0) return app_bench::say("cloud_page_bench: the demo service did not start"), 1;
    std::vector<Figures> runs;
    for (int i = 0; i < kLaunches; ++i) {
        service.control("reset");
        Figures f = app_bench::inChild([&](Figures &out) { return cloudPageBench(service, accounts, out); });
        if (f.empty()) return 1;
        runs.push_back(f);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    const auto med = [&runs](const char *name) { return app_bench::median(app_bench::column(runs, name)); };
    const auto all = [&runs](const char *name) {
        std::string s;
        for (double v : app_bench::column(runs, name)) s += (s.empty() ? "" : " ") + std::to_string(static_cast<int>(v + 0.5));
        return s;
    };
    std::printf("cloud page: %.0f tasks, %d launches (median; each launch in ms)\n", med("cells"), kLaunches);
    std::printf("  first frame after the tab's tap %.1f ms (goal <= 100 ms) [%s]\n", med("first_frame_ms"),
                all("first_frame_ms").c_str());
    std::printf("    of which until the page had handled the answer %.1f ms (the page's own 0.1 s delay included),\n"
                "    then the grid composed %.1f ms\n",
                med("answer_handled_ms"), med("compose_after_answer_ms"));
    std::printf("  the list asked again with the tab shown (no delay): request to the page's handling %.1f ms\n",
                med("round_trip_ms"));
    std::printf("  the demo service's answer to the list command (curl, loopback) %.2f ms\n", med("service_answer_ms"));
    return 0;
}
