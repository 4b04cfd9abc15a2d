/*
 * Turns the command line into one run of the application. UIApplicationMain parses the options and
 * hands them to a Host, which first offers any URL or push payload to an instance already running
 * and ends if that one takes it. Otherwise it sets up logging, bundle, service hosts and screen,
 * creates the delegate by class name, and goes headless (offscreen driver, optional script) or
 * windowed (SDL). Both modes launch the application, deliver the URL, and then run the main loop
 * until a stop. While running, addresses and payloads from the control socket and from script
 * lines go through the same Host::deliver. Signals reach both loops through one shared flag and
 * pipe.
 */
#include "platform/app/application_main.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/app/control_socket.h"
#include "platform/app/script.h"
#include "platform/app/sdl_window.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/foundation/service_hosts.h"
#include "platform/media/eagl.h"
#include "platform/media/media_driver.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"

namespace platform {

namespace {

// The application this host hands addresses over as.
constexpr const char *kSourceApplication = "lumo";

// Set by the signal handler and polled by headless runs, in runRealTime and through the script's
// stopRequested hook. It is never cleared, so once it is set each later real-time wait ends at
// once, unless its condition already holds.
std::atomic<bool> g_stopRequested{false};
// Read end first, write end second. Both stay -1 until installStopSignals makes the pipe, and go
// back to -1 if that fails, so users test for >= 0 first.
int g_stopPipe[2] = {-1, -1};

// Runs in signal context, so it does no more than store an atomic and call write(), which is
// allowed there. The byte wakes a loop that is waiting on the read end; its value is not looked
// at.
void onStopSignal(int) {
    g_stopRequested = true;
    if (g_stopPipe[1] >= 0) (void)!write(g_stopPipe[1], "x", 1);
}

// Must run before runWindowed registers its watch on the read end, because the pipe is made here.
void installStopSignals() {
    // The pipe is made once and reused. O_NONBLOCK matters at both ends: a full pipe cannot block
    // the signal handler, and the drain loop in runWindowed ends when the pipe is empty instead of
    // waiting for more.
    if (g_stopPipe[0] < 0 && pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_stopPipe[0] = g_stopPipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool isURL(const std::string &s) {
    const auto colon = s.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = s[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
    }
    return std::isalpha(static_cast<unsigned char>(s[0]));
}

// The bundle this executable's build assembled: Lumo.app beside it or a
// few folders up (build/tools/lumo -> build/Lumo.app).
std::string bundleNearExecutable() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string dir(buf, static_cast<size_t>(n));
    // Each pass drops one path component and tries that folder. For /x/build/tools/lumo the first
    // pass tries /x/build/tools/Lumo.app and the second /x/build/Lumo.app. The search ends after
    // four folders or before the root folder, and a candidate counts only if it has an Info.plist.
    for (int up = 0; up < 4; ++up) {
        const auto slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        dir.resize(slash);
        struct stat st;
        const std::string candidate = dir + "/Lumo.app";
        if (stat((candidate + "/Info.plist").c_str(), &st) == 0) return candidate;
    }
    return "";
}

// One run of the application, from the parsed options to the exit status. Callbacks given to the
// control server and the script hooks capture this object, so it has to outlive them.
class Host {
public:
    Host(const HostOptions &o, std::string delegateName) : o_(o), delegateName_(std::move(delegateName)) {}
    int run();

private:
    Dictionary launchOptions() const;
    std::string deliver(const ControlMessage &m);
    std::string deliverPushFile(const std::string &file);
    void startControlSocket();
    bool runRealTime(Driver &driver, double s, const std::function<bool()> &done);
    int runHeadless(const std::shared_ptr<Object> &delegate);
    int runWindowed(const std::shared_ptr<Object> &delegate);

    HostOptions o_;
    std::string delegateName_;
    // The payload of --push, filled by run() before anything else. Empty means none was asked for;
    // an unreadable one ends the run instead of leaving this empty.
    std::optional<Dictionary> push_;
    // Null before startControlSocket, and again when another instance holds the socket or it could
    // not be opened. The application runs without it in those cases.
    std::unique_ptr<ControlServer> control_;
};

// Describes what the application was started with. The dictionary is empty for a plain start, and
// holds both the URL and the payload when both were given.
Dictionary Host::launchOptions() const {
    Dictionary d;
    if (!o_.url.empty()) {
        d[kApplicationLaunchOptionsURLKey] = Value(o_.url);
        d[kApplicationLaunchOptionsSourceApplicationKey] = Value(kSourceApplication);
    }
    if (push_) d[kApplicationLaunchOptionsRemoteNotificationKey] = Value(*push_);
    return d;
}

// Common end point for the control socket and the script hooks. It returns an empty string on
// success and otherwise the reason for refusing, which the caller passes on.
std::string Host::deliver(const ControlMessage &m) {
    auto app = Application::sharedApplication();
    if (m.kind == ControlMessage::Kind::Push) {
        app->deliverRemoteNotification(m.payload);
        return "";
    }
    std::string url = m.url;
    if (!isURL(url)) {
        if (url.empty() || url[0] != '/') return "a path must be absolute";
        url = fileURLForPath(url);
    }
    app->deliverOpenURL(url, kSourceApplication, Value());
    return "";
}

// Wraps the file's payload in the same message the control socket would bring, so a script's push
// takes the same way into the application.
std::string Host::deliverPushFile(const std::string &file) {
    std::string error;
    auto payload = readPushPayload(file, error);
    if (!payload) return error;
    ControlMessage m;
    m.kind = ControlMessage::Kind::Push;
    m.payload = std::move(*payload);
    return deliver(m);
}

// Failing to listen is not fatal: the user gets a notice and the application goes on without
// hand-overs. The path is read for the notice before control_ is reset.
void Host::startControlSocket() {
    control_ = std::make_unique<ControlServer>(controlSocketPath(), [this](const ControlMessage &m) {
        return deliver(m);
    });
    std::string error;
    switch (control_->start(error)) {
    case ControlServer::Start::Listening: break;
    case ControlServer::Start::OtherInstance:
        userNotice("lumo: another instance listens on " + control_->path() + "; this one takes no hand-overs");
        control_.reset();
        break;
    case ControlServer::Start::Failed:
        userNotice("lumo: no control socket (" + error + "); this instance takes no hand-overs");
        control_.reset();
        break;
    }
}

// Runs the main loop for up to s seconds of real time. True means that done() held; false means
// that time ran out or a stop was requested. An empty done with s = INFINITY runs until a stop
// signal.
bool Host::runRealTime(Driver &driver, double s, const std::function<bool()> &done) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto last = start;
    for (;;) {
        // The condition is tested before the stop flag and the clock, so one that already holds
        // succeeds even with s = 0.
        if (done && done()) return true;
        if (g_stopRequested) return false;
        const auto now = clock::now();
        if (std::chrono::duration<double>(now - start).count() >= s) return false;
        RunLoop::main().runOnce(std::chrono::milliseconds(10));
        const auto after = clock::now();
        // The driver advances by the time measured since the previous pass, not by the nominal 10
        // ms. A pass that took 35 ms moves it by 0.035 s, so slow work does not make it fall
        // behind the real clock.
        driver.followRealTime(std::chrono::duration<double>(after - last).count());
        last = after;
    }
}

int Host::runHeadless(const std::shared_ptr<Object> &delegate) {
    // SIGTERM and SIGINT end the application as a quit does, a script
    // running or not.
    installStopSignals();
    std::vector<ScriptStep> steps;
    std::string error;
    // The script is loaded before the application starts, so an unreadable one ends the run with
    // no launch and no control socket.
    if (!o_.script.empty() && !loadScript(o_.script, steps, error)) {
        userNotice("lumo: " + error);
        return kHostExitFailed;
    }
    Driver driver;
    MediaDriver media(driver);
    // A script's "network" lines must reach the reachability watchers, which
    // take the network source in place when they start: the script's network
    // is in place from the start, on Wi-Fi.
    if (!o_.script.empty()) media.setNetwork("wlan0");
    // A script that takes snapshots shows the video layers' pictures in them.
    if (!o_.snapshotDir.empty()) media.setWantsFrames(true);
    auto app = Application::sharedApplication();
    app->setDelegate(delegate);
    startControlSocket();
    const bool launched = app->finishLaunching(launchOptions());
    // Work queued during the launch is finished first, since it may be what makes the key window
    // looked up below.
    driver.runUntilIdle();
    if (launched) {
        // The driver starts with a window of its own. If the application made another one key, the
        // driver moves to that; with no key window it keeps its own.
        if (Window *kw = Window::keyWindow(); kw && kw != driver.window().get())
            driver.useWindow(std::static_pointer_cast<Window>(kw->shared_from_this()));
        // A URL comes twice after an accepted launch: in the launch options and as an open call. A
        // payload given at launch comes in the options only.
        if (!o_.url.empty()) app->deliverOpenURL(o_.url, kSourceApplication, Value());
    } else {
        // The launch was refused: no window; the process runs on.
        driver.window()->setHidden(true);
    }
    app->becomeActive();
    driver.runUntilIdle();

    int status = kHostExitOk;
    if (!o_.script.empty()) {
        // The hooks refer to this Host and to the local driver, both of which outlive the runner.
        // openURL takes an absolute path as well as a URL, because deliver() converts it.
        ScriptHooks hooks;
        hooks.openURL = [this](const std::string &url) {
            ControlMessage m;
            m.url = url;
            return deliver(m);
        };
        hooks.push = [this](const std::string &file) { return deliverPushFile(file); };
        hooks.runRealTime = [this, &driver](double s, const std::function<bool()> &done) {
            return runRealTime(driver, s, done);
        };
        hooks.stopRequested = [] { return g_stopRequested.load(); };
        ScriptRunner runner(driver, media, hooks, o_.script, o_.snapshotDir);
        status = runner.run(steps, error);
        if (status != 0) userNotice("lumo: " + error);
    } else {
        // With no script there is neither a condition nor a time limit, so this returns only on
        // SIGINT or SIGTERM.
        runRealTime(driver, INFINITY, nullptr);
    }
    app->terminate();
    // Lets work queued by terminate() finish before the driver goes away.
    driver.runUntilIdle();
    control_.reset();
    return status;
}

// The window is opened before signals, socket and launch, so a missing display ends the run with
// nothing to undo.
int Host::runWindowed(const std::shared_ptr<Object> &delegate) {
    std::string error;
    auto sdl = SdlWindowHost::open(o_.scale, "Lumo", error);
    if (!sdl) {
        userNotice("lumo: cannot open a window (" + error +
                   ").\nWithout a display, run the application with --headless (and --script FILE).");
        return kHostExitFailed;
    }
    installStopSignals();
    RunLoop &loop = RunLoop::main();
    WatchId stopWatch = 0;
    // Brings the signal into the main loop, where closing the window and stopping the loop are
    // ordinary calls; neither belongs in a signal handler.
    if (g_stopPipe[0] >= 0)
        stopWatch = loop.watchFd(g_stopPipe[0], kFdRead, [&](unsigned) {
            char buf[16];
            // Empties the pipe, since several signals may have left several bytes and any left
            // over would keep the descriptor readable.
            while (read(g_stopPipe[0], buf, sizeof buf) > 0) {
            }
            sdl->close();
            loop.stop();
        });
    FrameConsumer frames(EAGLLayer::Consumer::Window); // video layers hand their frames to the window
    auto app = Application::sharedApplication();
    app->setDelegate(delegate);
    startControlSocket();
    const bool launched = app->finishLaunching(launchOptions());
    if (launched) {
        if (Window *kw = Window::keyWindow())
            sdl->attach(std::static_pointer_cast<Window>(kw->shared_from_this()));
        if (!o_.url.empty()) app->deliverOpenURL(o_.url, kSourceApplication, Value());
    } else {
        sdl->hide();
    }
    app->becomeActive();
    sdl->run();
    if (!sdl->closed()) app->terminate();
    // The main loop outlives this function, while the watch's callback refers to the local sdl, so
    // the watch has to go before the return.
    if (stopWatch) loop.unwatchFd(stopWatch);
    control_.reset();
    return kHostExitOk;
}

// The order of the steps matters: the payload is read first because it may be handed over, the
// hand-over comes before the log file is opened, and the settings are in place before the delegate
// exists.
int Host::run() {
    std::string error;
    if (!o_.pushFile.empty()) {
        push_ = readPushPayload(o_.pushFile, error);
        if (!push_) {
            std::fprintf(stderr, "lumo: %s\n", error.c_str());
            return kHostExitUsage;
        }
    }
    if (!AppFolders::create()) {
        std::fprintf(stderr, "lumo: cannot make the application's folders under %s\n", AppFolders::root().c_str());
        return kHostExitFailed;
    }
    // A second instance hands its address or payload to the first and ends.
    if (!o_.url.empty() || push_) {
        const std::string path = controlSocketPath();
        bool delivered = false;
        // The first pass sends the URL and the second the payload, each as a message of its own
        // and only if given.
        for (int i = 0; i < 2; ++i) {
            ControlMessage m;
            if (i == 0) {
                if (o_.url.empty()) continue;
                m.url = o_.url;
            } else {
                if (!push_) continue;
                m.kind = ControlMessage::Kind::Push;
                m.payload = *push_;
            }
            switch (forwardControlMessage(path, m, error)) {
            // These breaks leave the switch, not the loop, so the payload is still offered after
            // the URL. A refusal of either one ends the command with a failure.
            case ForwardResult::Delivered: delivered = true; break;
            case ForwardResult::NoInstance: break;
            case ForwardResult::Refused:
                std::fprintf(stderr, "lumo: the running instance refused the hand-over: %s\n", error.c_str());
                return kHostExitFailed;
            }
        }
        // One delivered message is enough to end this process without launching. If no instance
        // answered, the same URL and payload are used for the launch below.
        if (delivered) {
            std::fprintf(stderr, "lumo: handed over to the running instance\n");
            return kHostExitOk;
        }
    }
    // From here on the traces go to the log file, unless asked for on
    // standard error.
    const char *verboseEnv = std::getenv("LUMO_VERBOSE");
    // LUMO_VERBOSE counts as off when unset, empty or "0"; any other value turns it on. The log
    // file is opened only when neither it nor --verbose asks for standard error, and a failure to
    // open it is reported but does not stop the run.
    if (!o_.verbose && !(verboseEnv && *verboseEnv && std::strcmp(verboseEnv, "0") != 0) &&
        !startLogFile(AppFolders::root() + "/" + kHostLogFileName, kHostLogFileCap, error))
        userNotice("lumo: " + error + "; the traces go to standard error");
    const char *bundleEnv = std::getenv("LUMO_BUNDLE");
    // A non-empty LUMO_BUNDLE turns off the search beside the executable. If the search finds
    // nothing, the bundle path is left as it was.
    if (!bundleEnv || !*bundleEnv) {
        const std::string near = bundleNearExecutable();
        if (!near.empty()) Bundle::main().setBundlePath(near);
    }
    // Service hosts, screen facts and class registrations come before the delegate is created, so
    // that its constructor already finds them.
    if (!o_.service.empty()) setServiceHostOverride(o_.service);
    ScreenFacts screen;
    screen.scale = o_.scale;
    Device::current().setScreen(screen);
    registerUiClasses();
    registerMediaClasses();

    std::shared_ptr<Object> delegate;
    if (const Class *cls = Class::named(delegateName_)) delegate = cls->create();
    // Covers both a name that is not registered and a class whose create() gave nothing.
    if (!delegate) {
        userNotice("lumo: no application delegate class \"" + delegateName_ + "\" is registered");
        return kHostExitFailed;
    }
    if (!std::dynamic_pointer_cast<ApplicationDelegate>(delegate)) {
        userNotice("lumo: the class \"" + delegateName_ + "\" is not an application delegate");
        return kHostExitFailed;
    }
    if (o_.headless) return runHeadless(delegate);
    // The video renderer is loaded while the application starts, not at
    // the first video on the main thread.
    EAGLContext::prepareInBackground();
    return runWindowed(delegate);
}

} // namespace

// Printed to standard output for --help and to standard error after a usage mistake. The option
// list is plain text, so a change in parseHostOptions has to be repeated here by hand.
std::string hostUsage(const std::string &program) {
    return "usage: " + program +
           " [options] [URL | FILE]\n"
           "\n"
           "Starts the application in a window. A URL (lumo://…, http://…) or a file is handed to it; when\n"
           "the application already runs, it is handed to that instance and this command ends.\n"
           "\n"
           "The application keeps its files in $LUMO_HOME (default ~/.lumo). Its traces, and the messages of\n"
           "FFmpeg and the audio library, go to $LUMO_HOME/lumo.log (the previous 8 MB in lumo.log.1);\n"
           "standard error shows only what needs you.\n"
           "\n"
           "options:\n"
           "  --headless            run without a window (the screens are composed offscreen)\n"
           "  --script FILE         with --headless: run the driver commands in FILE, one per line\n"
           "  --snapshot-dir DIR    where the script's `snapshot NAME` writes NAME.png\n"
           "  --service URL         point every service host at http://HOST:PORT for this run\n"
           "  --scale N             window pixels per point: 1 or 2 (default 1)\n"
           "  --push FILE.json      deliver a push payload (to the running instance, or at launch)\n"
           "  --verbose             write the application's traces to standard error (as LUMO_VERBOSE=1 does)\n"
           "  -h, --help            show this text\n";
}

// Fills out from the arguments; on false, error holds the reason and out may be half filled. A
// repeated option keeps its last value, while a second URL or file is an error. Parsing goes on
// after --help, so a wrong option behind it is still reported.
bool parseHostOptions(int argc, char **argv, HostOptions &out, std::string &error) {
    out = HostOptions{};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the value of option a and moves i past it, so that the loop
        // does not read it as an option again. An empty argument counts as missing.
        auto value = [&](std::string &into) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                error = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            out.help = true;
        } else if (a == "--headless") {
            out.headless = true;
        } else if (a == "--verbose") {
            out.verbose = true;
        } else if (a == "--script") {
            if (!value(out.script)) return false;
        } else if (a == "--snapshot-dir") {
            if (!value(out.snapshotDir)) return false;
        } else if (a == "--push") {
            if (!value(out.pushFile)) return false;
        } else if (a == "--scale") {
            std::string v;
            if (!value(v)) return false;
            if (v != "1" && v != "2") {
                error = "--scale takes 1 or 2, not '" + v + "'";
                return false;
            }
            out.scale = v == "1" ? 1 : 2;
        } else if (a == "--service") {
            std::string v;
            if (!value(v)) return false;
            // http://HOST:PORT, nothing after it but an optional slash.
            const std::string prefix = "http://";
            std::string hostPort = v.rfind(prefix, 0) == 0 ? v.substr(prefix.size()) : "";
            if (!hostPort.empty() && hostPort.back() == '/') hostPort.pop_back();
            const auto colon = hostPort.rfind(':');
            // Needs a host before the last colon and one to five characters after it. The length
            // limit also keeps the number within what atoi can return.
            bool ok = colon != std::string::npos && colon > 0 && colon + 1 < hostPort.size() &&
                      hostPort.size() - colon - 1 <= 5 && hostPort.find('/') == std::string::npos &&
                      hostPort.find('@') == std::string::npos && hostPort.find('?') == std::string::npos;
            if (ok) {
                // The digits are checked before atoi because it stops at the first other character
                // and would read "80a" as 80. "99999" passes the length and digit tests but fails
                // the range of 1 to 65535.
                for (size_t k = colon + 1; k < hostPort.size(); ++k) ok = ok && std::isdigit(static_cast<unsigned char>(hostPort[k]));
                ok = ok && std::atoi(hostPort.c_str() + colon + 1) > 0 && std::atoi(hostPort.c_str() + colon + 1) < 65536;
            }
            if (!ok) {
                error = "--service takes http://HOST:PORT (for example http://127.0.0.1:8000), not '" + v + "'";
                return false;
            }
            // Stored as HOST:PORT, without the scheme and the trailing slash.
            out.service = hostPort;
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option '" + a + "'";
            return false;
        } else {
            if (!out.url.empty()) {
                error = "one URL or file at a time ('" + out.url + "' and '" + a + "')";
                return false;
            }
            if (isURL(a)) {
                out.url = a;
            } else {
                // A file handed over: it must exist; it travels as a file URL.
                char resolved[PATH_MAX];
                struct stat st;
                // realpath makes the path absolute against this process's working directory, which
                // matters because the URL may go to an instance started elsewhere. Folders and
                // other things that are not regular files are refused.
                if (!realpath(a.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) {
                    error = "'" + a + "' is neither a URL nor a file that exists";
                    return false;
                }
                out.url = fileURLForPath(resolved);
            }
        }
    }
    // Checked after the loop so that --script and --headless may come in either order.
    if (!out.script.empty() && !out.headless) {
        error = "--script needs --headless";
        return false;
    }
    return true;
}

std::string fileURLForPath(const std::string &path) {
    static const char *hex = "0123456789ABCDEF";
    std::string out = "file://";
    // The unsigned type keeps bytes above 127 positive, so that c >> 4 stays a valid index into
    // hex.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Returns the parsed payload, or nothing with error set to a message that names the file. Used for
// --push at the start and for the script's push lines.
std::optional<Dictionary> readPushPayload(const std::string &path, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the push payload " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    // The size is checked before parsing; a payload of exactly kControlMaxPayload bytes is still
    // accepted.
    if (buf.str().size() > kControlMaxPayload) {
        error = path + ": the push payload is larger than " + std::to_string(kControlMaxPayload) + " bytes";
        return std::nullopt;
    }
    auto d = parsePushPayload(buf.str(), error);
    if (!d) error = path + ": " + error;
    return d;
}

// Returns the process's exit status. Usage mistakes, --help and an unknown principal class are
// settled before a Host exists, so they touch neither folders nor a running instance.
int UIApplicationMain(int argc, char **argv, const std::string &principal, const std::string &delegateClassName) {
    HostOptions o;
    std::string error;
    if (!parseHostOptions(argc, argv, o, error)) {
        std::fprintf(stderr, "lumo: %s\n\n%s", error.c_str(), hostUsage("lumo").c_str());
        return kHostExitUsage;
    }
    if (o.help) {
        std::fputs(hostUsage("lumo").c_str(), stdout);
        return kHostExitOk;
    }
    // Only an empty name or "UIApplication" is accepted; no other application class can be named.
    if (!principal.empty() && principal != "UIApplication") {
        std::fprintf(stderr, "lumo: no application class \"%s\"\n", principal.c_str());
        return kHostExitFailed;
    }
    Host host(o, delegateClassName.empty() ? "AppDelegate" : delegateClassName);
    return host.run();
}

} // namespace platform
