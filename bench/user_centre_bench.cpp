// The user-centre panel on the driver's manual clock, headless:
//
// - BM_UserCentreOpen: the panel made and put in place over a page standing
//   for the root page, to its first composed frame: the panel from its
//   layout file, the guest page with the login form from its layout file,
//   the partner bar from its layout file built from the shared store (the
//   partner list already parsed, as for every bar after the first of a
//   run), the panel's view added, and the window composed. The 0.3 s slide
//   runs on the clock, which does not move: only the work counts. Counter
//   first_frame_ms: the compose of that first frame alone.
// - BM_UserCentreWarmCompose: the window with the panel in place composed
//   again.
// - BM_RootPageWarmCompose: the UI benchmarks' recommendation-like page
//   composed warm in the same window: the ui_compose figure, the peer.
// - BM_UserCentreLogin: the whole application launched against the demo
//   service with accounts of its own (in a child process); a login through
//   the guest page's form, from the tap on the login button to the first
//   composed frame with the member's nickname on the home page's
//   member-centre button, the clock kept with real time. The task
//   manager's member traffic passes a loopback relay that times the demo's
//   own answers (each request's last byte to its answer's last byte), so
//   the demo's time is reported apart. Runs first: the child must not
//   inherit the other benchmarks' world.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "app/AppClasses.h"
#include "app/account/setting/CVLeftImageRightTextButton.h"
#include "app/account/setting/MyCenterCommonViewController.h"
#include "app/account/setting/UserCenterController.h"
#include "app/account/setting/UserInfoViewController.h"
#include "app/account/unionLogin/UnionElement.h"
#include "app/browse/LMRcmmdViewController.h"
#include "app_demo_bench_common.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/driver.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "ui_bench_page.h"

using namespace platform;

namespace {

// A TCP relay on 127.0.0.1 in front of the demo: every connection passed
// on as it is, with the time the demo spends answering summed over the
// exchanges (from the last byte of a request passed on to the last byte of
// its answer passed back).
class TimingRelay {
public:
    explicit TimingRelay(int target) : target_(target) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        std::thread([this] { acceptLoop(); }).detach();
    }
    int port() const { return port_; }
    // The demo's answer time so far, in seconds (open exchanges included).
    double serviceSeconds() {
        std::lock_guard<std::mutex> lock(mutex_);
        double sum = closed_;
        for (const Exchange *e : open_)
            if (e->answering) sum += e->lastAnswer - e->lastRequest;
        return sum;
    }
    // The first request's and the last answer's times of the exchanges
    // whose request came after t (0 when none).
    std::pair<double, double> spanAfter(double t) {
        std::lock_guard<std::mutex> lock(mutex_);
        double first = 0, last = 0;
        auto take = [&](double req, double ans) {
            if (req < t) return;
            if (first == 0 || req < first) first = req;
            last = std::max(last, ans);
        };
        for (const auto &[req, ans] : done_) take(req, ans);
        for (const Exchange *e : open_)
            if (e->answering) take(e->lastRequest, e->lastAnswer);
        return {first, last};
    }
    int exchanges() {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = exchanges_;
        for (const Exchange *e : open_) n += e->answering ? 1 : 0;
        return n;
    }

private:
    struct Exchange {
        bool answering = false;
        double lastRequest = 0, lastAnswer = 0;
    };
    void acceptLoop() {
        for (;;) {
            const int c = accept(listen_, nullptr, nullptr);
            if (c < 0) return;
            std::thread([this, c] { pass(c); }).detach();
        }
    }
    void pass(int client) {
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(target_));
        if (connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(client);
            close(server);
            return;
        }
        // The relay passes each piece on as it comes: without this, a small
        // piece written behind another waits for its acknowledgement (up to
        // 40 ms of delayed acknowledgement a piece on loopback), a delay
        // neither the application nor the service has.
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Exchange e;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(&e);
        }
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buf[65536];
        for (;;) {
            if (poll(fds, 2, -1) < 0) break;
            bool done = false;
            for (int i = 0; i < 2 && !done; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    done = true;
                    break;
                }
                const double now = app_bench::wallNow();
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (i == 0) {
                        if (e.answering) closed_ += e.lastAnswer - e.lastRequest, ++exchanges_, done_.emplace_back(e.lastRequest, e.lastAnswer);
                        e.answering = false;
                        e.lastRequest = now;
                    } else if (!e.answering) {
                        e.answering = true;
                        e.lastAnswer = now;
                    }
                }
                for (ssize_t at = 0; at < n;) {
                    const ssize_t w = write(fds[1 - i].fd, buf + at, static_cast<size_t>(n - at));
                    if (w <= 0) {
                        done = true;
                        break;
                    }
                    at += w;
                }
                if (i == 1) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    e.lastAnswer = app_bench::wallNow();
                }
            }
            if (done) break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (e.answering) closed_ += e.lastAnswer - e.lastRequest, ++exchanges_, done_.emplace_back(e.lastRequest, e.lastAnswer);
            open_.erase(std::find(open_.begin(), open_.end(), &e));
        }
        close(client);
        close(server);
    }
    int target_;
    int listen_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<Exchange *> open_;
    double closed_ = 0;
    std::vector<std::pair<double, double>> done_;
    int exchanges_ = 0;
};

// The home page of the launched application: the recommendation page that
// holds a member-centre button in the window.
std::shared_ptr<MyCenterCommonViewController> homePage(app_bench::App &app) {
    std::shared_ptr<MyCenterCommonViewController> found;
    std::function<void(const ViewPtr &)> walk = [&](const ViewPtr &v) {
        if (found || !v) return;
        auto button = std::dynamic_pointer_cast<CVLeftImageRightTextButton>(v);
        if (button && button->window())
            for (auto r = std::static_pointer_cast<Responder>(button); r; r = r->nextResponder())
                if (auto page = std::dynamic_pointer_cast<LMRcmmdViewController>(r)) {
                    found = page;
                    return;
                }
        for (const auto &s : v->subviews()) walk(s);
    };
    walk(app.root()->view());
    return found;
}

// Logins of the member "demo@lumo.test" through the guest page's form, each
// from a fresh guest page (logged out, the panel closed and opened again).
bool measureLogins(int logins, app_bench::Figures &f) {
    using app_bench::say;
    char pattern[] = "/tmp/lumo_login_bench_XXXXXX";
    if (!mkdtemp(pattern)) return say("no scratch folder"), false;
    const std::string accounts = std::string(pattern) + "/accounts.json";
    const std::string tools = std::string(LUMO_SOURCE_DIR) + "/tools/demo_catalogue/";
    app_bench::runCapture({"/usr/bin/python3", tools + "make_accounts.py", accounts});
    std::string password;
    {
        std::ifstream in(accounts);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The first account of the file is "demo@lumo.test".
        const size_t at = text.find("\"password\": \"");
        if (text.find("demo@lumo.test") == std::string::npos || at == std::string::npos)
            return say("the accounts file was not made"), false;
        const size_t start = at + 13;
        password = text.substr(start, text.find('"', start) - start);
    }
    app_bench::DemoService demo({"--accounts", accounts});
    if (demo.port == 0) return say("the demo service did not start"), false;
    const app_bench::Figures result = app_bench::inChild([&](app_bench::Figures &out) {
        // In the child: its threads and its sums are the child's.
        TimingRelay relay(demo.port);
        if (relay.port() == 0) return say("the relay did not start"), false;
        app_bench::App app;
        // The scratch folder goes on every way out.
        struct Scratch {
            app_bench::App &app;
            ~Scratch() { app.removeScratch(); }
        } scratch{app};
        std::string why;
        const bool launched = app.launch(demo.port, why, [&] {
            app_bench::runCapture({"/usr/bin/python3", tools + "member_config.py", AppFolders::root(),
                                   std::to_string(relay.port())});
        });
        if (!launched) return say("%s", why.c_str()), false;
        app.settle();
        for (int i = 0; i < 10 && app.driver().alertVisible(); ++i) {
            app.driver().tapAlertButton(0);
            app.driver().advance(0.5);
        }
        auto home = homePage(app);
        if (!home || !home->myCenterButton()) return say("no member-centre button"), false;
        auto button = home->myCenterButton();
        std::vector<double> wall, service, own, cpu, processCpu, frame, before, after;
        int exchanges = 0;
        for (int i = 0; i < logins; ++i) {
            if (!home->bShowedView()) {
                app.driver().tap(*button);
                app.driver().advance(0.4);
            }
            if (!home->bShowedView()) {
                // The tap did not reach the button (something over it):
                // its action straight away.
                say("login %d: the tap did not open the panel; its action called", i);
                button->touchUpInside(Value());
                home->onMemCenterBtnClick(Value());
                app.driver().advance(0.4);
            }
            auto panel = home->myCenterViewController();
            auto guest = panel ? std::dynamic_pointer_cast<UserInfoViewController>(panel->moduleOf(1000)) : nullptr;
            if (!guest)
                return say("login %d: no guest page in the user centre (panel shown %d, panel %d)", i,
                           home->bShowedView() ? 1 : 0, panel ? 1 : 0),
                       false;
            guest->nameTextField->setText("demo@lumo.test");
            guest->passwordTextField->setText(password);
            app.settle();
            (void)app.driver().snapshot();
            const double service0 = relay.serviceSeconds();
            const int exchanges0 = relay.exchanges();
            const double cpu0 = app_bench::threadCpu();
            timespec p0{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &p0);
            const double t0 = app_bench::wallNow();
            app.driver().tap(*guest->loginBtn);
            if (!app.runUntil([&] { return button->titleField()->text() == "演示会员"; }, 30))
                return say("login %d: the nickname never showed", i), false;
            const double t1 = app_bench::wallNow();
            (void)app.driver().snapshot();
            const double t2 = app_bench::wallNow();
            const double s = relay.serviceSeconds() - service0;
            const auto [firstRequest, lastAnswer] = relay.spanAfter(t0);
            before.push_back((firstRequest - t0) * 1e3);
            after.push_back((t1 - lastAnswer) * 1e3);
            wall.push_back((t2 - t0) * 1e3);
            service.push_back(s * 1e3);
            own.push_back((t2 - t0 - s) * 1e3);
            cpu.push_back((app_bench::threadCpu() - cpu0) * 1e3);
            timespec p1{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &p1);
            processCpu.push_back(static_cast<double>(p1.tv_sec - p0.tv_sec) * 1e3 +
                                 static_cast<double>(p1.tv_nsec - p0.tv_nsec) * 1e-6);
            frame.push_back((t2 - t1) * 1e3);
            exchanges = relay.exchanges() - exchanges0;
            // Back to a guest: the avatar's answer in, logged out, the
            // panel closed.
            app.runUntil([&] { return button->leftImageView()->layer().borderWidth() == 1.0f; }, 10);
            cv_protoCallGet(Selector("logout:"));
            app.settle();
            NotificationCenter::defaultCenter().post(kMyCenterLoginedNotification, nullptr,
                                                     Value(Dictionary{{kMyCenterLoginedState, Value(1)}}));
            home->onMemCenterBtnClick(Value());
            app.driver().advance(0.4);
            if (button->isSelected()) button->touchUpInside(Value());
            app.settle();
        }
        out["first_ms"] = wall.front();
        out["first_service_ms"] = service.front();
        wall.erase(wall.begin());
        service.erase(service.begin());
        own.erase(own.begin());
        cpu.erase(cpu.begin());
        frame.erase(frame.begin());
        processCpu.erase(processCpu.begin());
        before.erase(before.begin());
        after.erase(after.begin());
        out["wall_ms"] = app_bench::median(wall);
        out["service_ms"] = app_bench::median(service);
        out["own_ms"] = app_bench::median(own);
        out["main_cpu_ms"] = app_bench::median(cpu);
        out["frame_ms"] = app_bench::median(frame);
        out["process_cpu_ms"] = app_bench::median(processCpu);
        out["tap_to_request_ms"] = app_bench::median(before);
        out["answer_to_nickname_ms"] = app_bench::median(after);
        out["exchanges"] = exchanges;
        return true;
    });
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    f = result;
    return !f.empty();
}

void BM_UserCentreLogin(benchmark::State &state) {
    app_bench::Figures f;
    for (auto _ : state) {
        if (!measureLogins(static_cast<int>(state.range(0)), f)) {
            state.SkipWithError("the login road failed (see the error output)");
            return;
        }
        state.SetIterationTime(f["wall_ms"] / 1e3);
    }
    for (const auto &[k, v] : f) state.counters[k] = v;
}
// The first login of the run apart (the member module's first connection),
// then the medians of the later ones.
BENCHMARK(BM_UserCentreLogin)->Arg(11)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

struct UserCentreBenchWorld {
    Driver driver;
    uibench::Page page;
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::shared_ptr<UserCenterController> panel;
    UserCentreBenchWorld() {
        Bundle::main().setBundlePath(LUMO_BENCH_BUNDLE);
        lumo_app::registerClasses();
        root->setView(page.root);
        driver.window()->setRootViewController(root);
        // The partner list of the run, parsed before: three partners with
        // their icons.
        auto &store = UnionLoginGroupData::sharedUnionLoginGroupData();
        const char *titles[] = {"新浪微博", "人人网", "演示伙伴"};
        for (int i = 0; i < 3; ++i) {
            auto e = std::make_shared<UnionElement>();
            e->unionId = std::to_string(i + 1);
            e->title = titles[i];
            e->mobile_support = "1";
            e->iconImage = Image::named(i == 0 ? "weiboios" : "renrenios");
            store->elements.push_back(e);
        }
        store->count = 3;
        benchmark::DoNotOptimize(driver.snapshot());
    }
    void open() {
        panel = UserCenterController::init();
        Rect f = panel->view()->frame();
        f.origin = {0, 20};
        panel->view()->setFrame(f);
        page.root->addSubview(panel->view());
    }
    void close() {
        panel->view()->removeFromSuperview();
        panel.reset();
        driver.runUntilIdle();
    }
};

UserCentreBenchWorld &userCentreBenchWorld() {
    static UserCentreBenchWorld *w = new UserCentreBenchWorld;
    return *w;
}

void BM_UserCentreOpen(benchmark::State &state) {
    auto &w = userCentreBenchWorld();
    double firstFrame = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        w.open();
        w.driver.runUntilIdle();
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(w.driver.snapshot());
        const auto t2 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        firstFrame += std::chrono::duration<double, std::milli>(t2 - t1).count();
        w.close();
    }
    state.counters["first_frame_ms"] = firstFrame / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UserCentreOpen)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UserCentreWarmCompose(benchmark::State &state) {
    auto &w = userCentreBenchWorld();
    w.open();
    w.driver.runUntilIdle();
    benchmark::DoNotOptimize(w.driver.snapshot());
    if (const char *png = std::getenv("LUMO_USER_CENTRE_PNG")) Driver::writePng(*w.driver.snapshot(), png);
    for (auto _ : state) benchmark::DoNotOptimize(w.driver.snapshot());
    w.close();
}
BENCHMARK(BM_UserCentreWarmCompose)->Unit(benchmark::kMillisecond);

void BM_RootPageWarmCompose(benchmark::State &state) {
    auto &w = userCentreBenchWorld();
    benchmark::DoNotOptimize(w.driver.snapshot());
    for (auto _ : state) benchmark::DoNotOptimize(w.driver.snapshot());
}
BENCHMARK(BM_RootPageWarmCompose)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
