// Shared pieces of the benchmarks that run the whole application in the
// benchmark's process against the demo catalogue service on loopback (as
// `lumo --headless --service` does): the service started from the source
// tree with the build's demo media, its control requests and request log,
// curl fetching the same addresses (the service's own time), the
// application launched with fresh folders, a main loop that keeps the
// virtual clock in step with real time, the main thread's CPU clock, and
// one launch per child process (the module centre and the logic belong to
// the process: each measured launch gets a process of its own).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/AppClasses.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/service_hosts.h"
#include "platform/media/media_driver.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"

namespace app_bench {

inline double wallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The calling thread's CPU time in seconds.
inline double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Everything a descriptor gives until its end; the descriptor is closed.
inline std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Runs argv (no shell) and returns its standard output; "" when it could
// not run.
inline std::string runCapture(const std::vector<std::string> &argv) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    const std::string text = readAll(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

// The demo catalogue service on a free loopback port, serving the build's
// demo media; port 0 when it did not start.
struct DemoService {
    pid_t pid = -1;
    int port = 0;
    // extra: further arguments of the service ("--accounts", FILE, ...).
    explicit DemoService(const std::vector<std::string> &extra = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            // Its per-request traces (a connection the application dropped
            // when its process ended) are not the benchmark's output.
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            const std::string serve = std::string(LUMO_SOURCE_DIR) + "/tools/demo_catalogue/serve.py";
            std::vector<std::string> argv{"python3", serve, "--port", "0", "--media", LUMO_DEMO_MEDIA_DIR};
            argv.insert(argv.end(), extra.begin(), extra.end());
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv("/usr/bin/python3", args.data());
            _exit(127);
        }
        close(out[1]);
        char line[64] = {};
        FILE *f = fdopen(out[0], "r");
        if (f && std::fgets(line, sizeof line, f)) port = std::atoi(line);
        if (f) fclose(f);
    }
    ~DemoService() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    DemoService(const DemoService &) = delete;
    DemoService &operator=(const DemoService &) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    // POST /_ctl/<what> with a JSON body; the answer's text.
    std::string control(const std::string &what, const std::string &json = "{}") const {
        return runCapture({"curl", "-s", "-X", "POST", "--data-binary", json, base() + "/_ctl/" + what});
    }
    // The addresses of the logged requests whose path holds one of the
    // pieces (the log's "url" fields; JSON escapes other than \" are not
    // expected in them).
    std::vector<std::string> loggedUrls(const std::vector<std::string> &pieces) const {
        const std::string log = control("log");
        std::vector<std::string> urls;
        const std::string key = "\"url\": \"";
        for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
            const size_t start = at + key.size();
            const size_t end = log.find('"', start);
            if (end == std::string::npos) break;
            const std::string url = log.substr(start, end - start);
            for (const std::string &p : pieces)
                if (url.find(p) != std::string::npos) {
                    urls.push_back(url);
                    break;
                }
        }
        return urls;
    }
};

// curl fetching the addresses one after the other in one process (one
// connection kept alive where the service allows): the sum of the
// transfers' times in seconds, -1 when curl did not run.
inline double curlSeconds(const std::vector<std::string> &urls) {
    if (urls.empty()) return 0;
    std::vector<std::string> argv{"curl", "-s", "-w", "%{time_total}\\n"};
    for (const std::string &u : urls) {
        argv.push_back("-o");
        argv.push_back("/dev/null");
        argv.push_back(u);
    }
    const std::string out = runCapture(argv);
    if (out.empty()) return -1;
    double sum = 0;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        sum += std::atof(out.substr(start, end - start).c_str());
        start = end + 1;
    }
    return sum;
}

// The application launched in this process against the service, with a
// scratch application root and in-memory user defaults.
class App {
public:
    // before runs with the scratch folders made, before the launch (a
    // home's configuration files).
    bool launch(int port, std::string &why, const std::function<void()> &before = {}) {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumo_app_bench_XXXXXX").string();
        if (!mkdtemp(pattern.data())) return why = "no scratch folder", false;
        root_ = pattern;
        platform::AppFolders::setRoot(root_ + "/home");
        platform::AppFolders::create();
        platform::UserDefaults::standard().setPath("");
        platform::Bundle::main().setBundlePath(LUMO_BENCH_BUNDLE);
        platform::setServiceHostOverride("127.0.0.1:" + std::to_string(port));
        driver_ = std::make_unique<platform::Driver>();
        media_ = std::make_unique<platform::MediaDriver>(*driver_);
        lumo_app::registerClasses();
        media_->setSystemVersion("7.1");
        media_->setNetwork("eth0");
        if (before) before();
        delegate_ = std::make_shared<AppDelegate>();
        auto app = platform::Application::sharedApplication();
        app->setDelegate(delegate_);
        if (!app->finishLaunching(platform::Dictionary())) return why = "the launch was refused", false;
        if (auto ui = delegate_->objUILayer()) driver_->useWindow(ui->window());
        driver_->runUntilIdle();
        app->becomeActive();
        driver_->runUntilIdle();
        const bool shown = runUntil(
            [this] {
                auto u = ui();
                return u && u->currentViewCtrl() &&
                       u->currentViewCtrl() == std::static_pointer_cast<platform::ViewController>(root());
            },
            30);
        if (!shown) return why = "the root controller did not show", false;
        return true;
    }

    // Keeps the virtual clock in step with real time (as the headless host
    // does) until done() holds or seconds of real time passed.
    bool runUntil(const std::function<bool()> &done, double seconds) {
        const double start = wallNow();
        double last = start;
        while (!done()) {
            if (wallNow() - start > seconds) return false;
            platform::RunLoop::main().runOnce(std::chrono::milliseconds(2));
            const double now = wallNow();
            driver_->advance(now - last);
            last = now;
        }
        return true;
    }
    // Runs the main loop, the global queue and what they post until idle.
    void settle() {
        for (int i = 0; i < 50; ++i) {
            driver_->runUntilIdle();
            if (platform::dispatchPendingCount() == 0) break;
            platform::RunLoop::main().runOnce(std::chrono::milliseconds(5));
        }
        driver_->runUntilIdle();
    }

    platform::Driver &driver() { return *driver_; }
    platform::MediaDriver &media() { return *media_; }
    std::shared_ptr<UILayer> ui() const { return delegate_ ? delegate_->objUILayer() : nullptr; }
    std::shared_ptr<AppViewController> root() const { return ui() ? ui()->ctrlApp() : nullptr; }
    const std::string &scratch() const { return root_; }

    // The process ends right after the measurement (see inChild): the
    // scratch folder goes, the rest with the process.
    void removeScratch() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

private:
    std::string root_;
    std::unique_ptr<platform::Driver> driver_;
    std::unique_ptr<platform::MediaDriver> media_;
    std::shared_ptr<AppDelegate> delegate_;
};

// The benchmark's own error stream: in a child (see inChild) the
// application's console lines go nowhere, and the benchmark's reasons for
// failing go to the parent's error stream through this descriptor.
inline int &diagnosticFd() {
    static int fd = 2;
    return fd;
}
// printf-like; the line ends there.
__attribute__((format(printf, 1, 2))) inline void say(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    size_t len = std::min(static_cast<size_t>(n), sizeof line - 2);
    line[len++] = '\n';
    if (write(diagnosticFd(), line, len) < 0) return;
}

// Figures a child process hands back: name → value.
using Figures = std::map<std::string, double>;

// Runs body in a child process and returns the figures it wrote (empty when
// it failed; its error output goes to ours). The child leaves with _exit,
// so nothing of the application's teardown is measured or waited for.
inline Figures inChild(const std::function<bool(Figures &)> &body) {
    int out[2];
    if (pipe(out) != 0) return {};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        // The application writes console lines on both standard streams.
        diagnosticFd() = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        Figures f;
        const bool ok = body(f);
        std::string text;
        if (ok)
            for (const auto &[k, v] : f) text += k + " " + std::to_string(v) + "\n";
        if (write(out[1], text.data(), text.size()) < 0) _exit(2);
        close(out[1]);
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(ok ? 0 : 1);
    }
    close(out[1]);
    const std::string text = readAll(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Figures f;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t sp = line.rfind(' ');
        if (sp != std::string::npos) f[line.substr(0, sp)] = std::atof(line.substr(sp + 1).c_str());
        start = end + 1;
    }
    return f;
}

// The same figure over several children: its values in the order run.
inline std::vector<double> column(const std::vector<Figures> &runs, const std::string &name) {
    std::vector<double> v;
    for (const Figures &f : runs) {
        auto it = f.find(name);
        if (it != f.end()) v.push_back(it->second);
    }
    return v;
}

// A scroll view flung down and up by 0.05 s drags across the middle of its
// frame: `count` frames, each one 1/60 s step of the motion plus the
// window's composition; then, at rest half-way down, the same window
// composed standing still (the peer). Writes frame_median_ms,
// frame_p95_ms, frame_max_ms, still_median_ms and flings.
inline void flingFrames(platform::Driver &driver, platform::ScrollView &scroll, int count, Figures &f) {
    const platform::Rect r = driver.frameInWindow(scroll);
    const platform::CGFloat x = r.origin.x + r.size.width / 2;
    const platform::CGFloat top = r.origin.y + r.size.height * 0.2f, low = r.origin.y + r.size.height * 0.8f;
    const platform::CGFloat bottom = scroll.maximumContentOffset().y;
    bool down = true;
    int flings = 0;
    auto fling = [&] {
        driver.drag({x, down ? low : top}, {x, down ? top : low}, 0.05, 5, true);
        ++flings;
    };
    std::vector<double> frames;
    fling();
    for (int i = 0; i < count; ++i) {
        if (!scroll.isDecelerating() && !scroll.isDragging()) {
            if (scroll.contentOffset().y >= bottom - 1) down = false;
            if (scroll.contentOffset().y <= 0) down = true;
            fling();
        }
        const double t0 = wallNow();
        driver.advance(1.0 / 60);
        (void)driver.snapshot();
        frames.push_back((wallNow() - t0) * 1e3);
    }
    scroll.setContentOffset({0, bottom / 2});
    driver.runUntilIdle();
    (void)driver.snapshot();
    std::vector<double> still;
    for (int i = 0; i < 200; ++i) {
        const double t0 = wallNow();
        (void)driver.snapshot();
        still.push_back((wallNow() - t0) * 1e3);
    }
    f["flings"] = flings;
    f["frame_median_ms"] = median(frames);
    f["frame_p95_ms"] = percentile(frames, 0.95);
    f["frame_max_ms"] = percentile(frames, 1.0);
    f["still_median_ms"] = median(still);
}

// The frame figures of flingFrames as lines of the report.
inline void printFrames(Figures &f) {
    std::printf("  frame median %.2f ms, p95 %.2f ms, max %.2f ms (goal <= 8 ms)\n", f["frame_median_ms"],
                f["frame_p95_ms"], f["frame_max_ms"]);
    std::printf("  still composite median %.2f ms; median frame / still = %.2f (goal <= 1.3)\n", f["still_median_ms"],
                f["frame_median_ms"] / f["still_median_ms"]);
}

// The demo service for a benchmark's main(); nullptr (said) when it did not
// start.
inline std::unique_ptr<DemoService> startService(const char *bench) {
    auto service = std::make_unique<DemoService>();
    if (service->port != 0) return service;
    say("%s: the demo service did not start", bench);
    return nullptr;
}

// Resident memory of this process in bytes (VmRSS).
inline double residentBytes() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    double kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %lf kB", &kb) == 1) break;
    std::fclose(f);
    return kb * 1024;
}

// An answer's listener for the benchmark: registered with the protocol
// centre beside a screen, it is handed the same answers in registration
// order (before the screen when registered first, after it when
// registered last). Each benchmark is one file: the class is defined here.
class AnswerProbe : public platform::Object {
    PLATFORM_DECLARE_CLASS(AnswerProbe)
public:
    std::function<void(const platform::Value &)> onAnswer;
    void answer(const platform::Value &v) {
        if (onAnswer) onAnswer(v);
    }
    static std::shared_ptr<AnswerProbe> listen(const std::string &selector) {
        static std::vector<std::string> added;
        if (std::find(added.begin(), added.end(), selector) == added.end()) {
            staticClass().add(selector, &AnswerProbe::answer);
            added.push_back(selector);
        }
        auto probe = std::make_shared<AnswerProbe>();
        cv_protoRegHandlerOf(probe, platform::Selector(selector));
        return probe;
    }
};

} // namespace app_bench

PLATFORM_DEFINE_CLASS(app_bench::AnswerProbe, platform::Object)
