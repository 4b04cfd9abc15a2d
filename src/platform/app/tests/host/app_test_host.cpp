// A host for the application-host tests: UIApplicationMain with a test
// delegate registered as "AppDelegate". The delegate writes what it hears,
// one line each, to the file $APP_TEST_LOG; APP_TEST_LAUNCH=NO makes it
// refuse the launch. Its window holds a pad that logs taps ("Press"), a
// label counting hand-overs ("handovers N"), 0.5 s after the launch, a
// label "Ready", and a second pad (tag 7) that takes touches only once a
// worker thread's answer has come (0.3 s of real time after the launch) and
// goes 0.2 s (of the clock) after the launch: an answer racing a timer.
// Below them a web view gets its page, a link "Linked" at its top left,
// once a worker thread's answer has come (0.3 s of real time after the
// launch), and then fades in over 1 s of the clock, taking no touches
// meanwhile; a tapped link is logged ("link ADDRESS") and not followed.
// At its launch it writes a trace line and a line to standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/app/application_main.h"
#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/label.h"
#include "platform/ui/web_view.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

void logLine(const std::string &line) {
    const char *path = std::getenv("APP_TEST_LOG");
    if (!path) return;
    if (FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string describe(const Value &v) {
    switch (v.type()) {
    case Value::Type::String: return v.stringValue();
    case Value::Type::Int: return std::to_string(v.intValue());
    case Value::Type::Dictionary: {
        std::string out = "{";
        for (const auto &[k, e] : v.dictionaryValue()) out += (out.size() > 1 ? "," : "") + k + "=" + describe(e);
        return out + "}";
    }
    default: return "?";
    }
}

class Pad : public View {
public:
    using View::View;
    void touchesEnded(const TouchSet &touches, Event *) override {
        for (const auto &t : touches) {
            const Point p = t->locationInView(nullptr);
            logLine("tap " + std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y)));
        }
    }
};

class LinkLogger : public Object, public WebViewDelegate {
    PLATFORM_DECLARE_CLASS(LinkLogger)
public:
    bool webView_shouldStartLoadWithRequest_navigationType(WebView &, const URLRequest &r, int type) override {
        if (type != kWebViewNavigationTypeLinkClicked) return true;
        logLine("link " + r.URL());
        return false;
    }
};
PLATFORM_DEFINE_CLASS(LinkLogger, Object)

class TestAppDelegate : public Object, public ApplicationDelegate {
    PLATFORM_DECLARE_CLASS(TestAppDelegate)
public:
    bool application_didFinishLaunchingWithOptions(Application &a, const Dictionary &options) override {
        logLine("launch state=" + std::to_string(a.applicationState()) + " options=" + describe(Value(options)));
        // A trace of the application's and a library's line: the log file's,
        // or standard error's with --verbose.
        appLog("app_test_host: a trace at launch\n");
        std::fprintf(stderr, "app_test_host: a library's line\n");
        const char *answer = std::getenv("APP_TEST_LAUNCH");
        if (answer && std::string(answer) == "NO") return false;
        window_ = std::make_shared<Window>(Rect{0, 0, 1024, 768});
        window_->setBackgroundColor(Color::whiteColor());
        auto pad = std::make_shared<Pad>(Rect{100, 100, 200, 100});
        pad->setBackgroundColor(Color::redColor());
        window_->addSubview(pad);
        auto press = std::make_shared<Label>(Rect{0, 0, 200, 100});
        press->setText("Press");
        pad->addSubview(press);
        count_ = std::make_shared<Label>(Rect{100, 300, 400, 40});
        count_->setText("handovers 0");
        window_->addSubview(count_);
        auto late = std::make_shared<Pad>(Rect{600, 100, 100, 100});
        late->setTag(7);
        late->setBackgroundColor(Color::blueColor());
        late->setUserInteractionEnabled(false);
        window_->addSubview(late);
        std::weak_ptr<View> weakLate = late;
        // A plain thread: the driver's idle runs do not wait for it.
        std::thread([weakLate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            dispatchMain([weakLate] {
                if (auto pad = weakLate.lock()) pad->setUserInteractionEnabled(true);
            });
        }).detach();
        RunLoop::main().addTimer(seconds(0.2), false, [weakLate] {
            if (auto pad = weakLate.lock()) pad->removeFromSuperview();
        });
        auto web = std::make_shared<WebView>(Rect{600, 450, 400, 200});
        links_ = std::make_shared<LinkLogger>();
        web->setDelegate(links_);
        window_->addSubview(web);
        std::weak_ptr<WebView> weakWeb = web;
        std::thread([weakWeb] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            dispatchMain([weakWeb] {
                auto page = weakWeb.lock();
                if (!page) return;
                page->loadHTMLString("<html><body><a href=\"lumo-test://linked\">Linked</a></body></html>", "");
                page->setAlpha(0.5f);
                View::animateWithDuration(1.0, [page] { page->setAlpha(1); });
            });
        }).detach();
        window_->makeKeyAndVisible();
        std::weak_ptr<Window> w = window_;
        RunLoop::main().addTimer(seconds(0.5), false, [w] {
            if (auto win = w.lock()) {
                auto ready = std::make_shared<Label>(Rect{100, 400, 200, 40});
                ready->setText("Ready");
                win->addSubview(ready);
            }
        });
        return true;
    }
    bool application_openURL(Application &, const std::string &url, const std::string &source,
                             const Value &) override {
        logLine("openURL " + url + " source=" + source);
        count();
        return true;
    }
    void application_didReceiveRemoteNotification(Application &, const Dictionary &info) override {
        logLine("push " + describe(Value(info)));
        count();
    }
    void applicationWillResignActive(Application &a) override { state("resign", a); }
    void applicationDidEnterBackground(Application &a) override { state("background", a); }
    void applicationWillEnterForeground(Application &a) override { state("foreground", a); }
    void applicationDidBecomeActive(Application &a) override { state("active", a); }
    void applicationWillTerminate(Application &a) override { state("terminate", a); }
    void applicationDidReceiveMemoryWarning(Application &a) override { state("memory", a); }

private:
    void state(const char *what, Application &a) { logLine(std::string(what) + " " + std::to_string(a.applicationState())); }
    void count() {
        ++handovers_;
        if (count_) count_->setText("handovers " + std::to_string(handovers_));
    }
    std::shared_ptr<Window> window_;
    std::shared_ptr<Label> count_;
    std::shared_ptr<LinkLogger> links_;
    int handovers_ = 0;
};
PLATFORM_DEFINE_CLASS_NAMED(TestAppDelegate, "AppDelegate", Object)

} // namespace

int main(int argc, char **argv) {
    for (const char *sel : {"application:didFinishLaunchingWithOptions:", "application:openURL:sourceApplication:annotation:",
                            "application:didReceiveRemoteNotification:", "applicationWillResignActive:",
                            "applicationDidEnterBackground:", "applicationWillEnterForeground:",
                            "applicationDidBecomeActive:", "applicationWillTerminate:",
                            "applicationDidReceiveMemoryWarning:"})
        TestAppDelegate::staticClass().declare(sel);
    LinkLogger::staticClass().declare("webView:shouldStartLoadWithRequest:navigationType:");
    Class::registerClass<TestAppDelegate>();
    // APP_TEST_DELEGATE names another delegate class (one that is not registered).
    const char *name = std::getenv("APP_TEST_DELEGATE");
    return UIApplicationMain(argc, argv, "", name && *name ? name : "AppDelegate");
}
