// A page behind two redirects on nginx (loopback): the web view from
// loadRequest to did-finish (every hop offered to should-start, the page
// scanned and laid out), against `curl -L -s -o /dev/null` of the same
// address, run as a process in the same benchmark run. Real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/foundation/run_loop.h"
#include "platform/ui/driver.h"
#include "platform/ui/web_view.h"
#include "test_support/test_nginx.h"

using namespace platform;

namespace {

// Delegate that turns the end of a load into flags the timing loop can poll. A failure sets ended
// as well as failed, so the wait stops on either outcome; failed is not cleared between
// iterations.
class Done : public Object, public WebViewDelegate {
    PLATFORM_DECLARE_CLASS(Done)
public:
    bool ended = false, failed = false;
    void webViewDidFinishLoad(WebView &) override { ended = true; }
    void webView_didFailLoadWithError(WebView &, const Error &) override { ended = failed = true; }
};
PLATFORM_DEFINE_CLASS(Done, Object)

test_nginx::Server &server() {
    // Both benchmarks share this one server: the first call writes the page and starts nginx,
    // later calls only return it. A failed set-up aborts the process, so no figure is taken
    // without a server.
    static test_nginx::Server nginx;
    static bool started = false;
    if (!started) {
        started = true;
        std::string page = "<html><head><title>帮助 Help</title></head><body>";
        for (int i = 0; i < 60; ++i)
            page += "<p>第 " + std::to_string(i) + " 段: some help text that wraps across the page, with a <a href=\"/x" +
                    std::to_string(i) + "\">link</a> &amp; more.</p>";
        page += "</body></html>";
        if (!nginx.prepare("ui_web_bench_")) std::abort();
        nginx.put("page.html", page);
        // One load takes three requests: /r1 answers 302 to /r2, which answers 302 to /page.html,
        // which holds the 60 paragraphs.
        if (!nginx.start("  location = /r1 { return 302 /r2; }\n  location = /r2 { return 302 /page.html; }\n"))
            std::abort();
    }
    return nginx;
}

void BM_WebViewLoad(benchmark::State &state) {
    Done::staticClass().declare("webViewDidFinishLoad:");
    Done::staticClass().declare("webView:didFailLoadWithError:");
    const std::string url = server().url("/r1");
    Driver driver;
    auto web = std::make_shared<WebView>(Rect{0, 0, 1024, 704});
    auto done = std::make_shared<Done>();
    web->setDelegate(done);
    driver.window()->addSubview(web);
    // The empty view's first layout is done here, before the clock starts, so the first iteration
    // does not pay for it.
    driver.runUntilIdle();
    for (auto _ : state) {
        // Cleared before the request goes out; otherwise the flag left by the previous load would
        // end the wait at once.
        done->ended = false;
        const auto t0 = std::chrono::steady_clock::now();
        web->loadRequest(URLRequest(url));
        while (!done->ended) {
            RunLoop::main().runNestedPass(std::chrono::milliseconds(50));
            // Work queued by the pass is finished before ended is looked at again, so it counts in
            // the measured time.
            driver.runUntilIdle();
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (done->failed) state.SkipWithError("the load failed");
    }
}
BENCHMARK(BM_WebViewLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_CurlFollowingRedirects(benchmark::State &state) {
    // The quotes keep the shell from interpreting the address. The time taken below includes
    // starting the shell and curl, not just the transfer.
    const std::string cmd = "curl -L -s -o /dev/null '" + server().url("/r1") + "'";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_CurlFollowingRedirects)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

BENCHMARK_MAIN();
