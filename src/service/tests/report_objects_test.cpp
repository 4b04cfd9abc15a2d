// The video-play analytics report, the uncaught-exception handler (in forked
// children) and the networking kit's request builders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/analytics.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "service/Base/LMNetworkingKit.h"
#include "service/Base/LMUncaughtExceptionHandler.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMReportANPlayerVideoPlay.h"
#include "service/UserManagement/LMDataApp.h"

using namespace platform;

// Exercises three services through their observable results: the analytics events a play report
// sends, how a process ends after an uncaught exception, and the fields of built HTTP requests.
// Reports are caught by a sink that appends to a local list. Handler cases that may kill the
// process run in a forked child, so the parent judges them only by wait status, and exit codes
// tell the outcomes apart. In those children the alert is answered from run loop tasks posted
// before handleException is called, because that call blocks until dismissal.
TEST(VideoPlayReport, SendsTheEventWithItsAttributes) {
    std::vector<std::pair<std::string, Dictionary>> events;
    setAnalyticsSink([&](const std::string &id, const Dictionary &a) { events.emplace_back(id, a); });
    Bundle::main().setInfoValue("CFBundleShortVersionString", Value("3.1"));
    Device::current().setSystemVersion("12 0");

    // A null player must send nothing, so the list is still empty before the two real reports.
    LMReportANPlayerVideoPlay::reportWithPlayerData(nullptr);
    EXPECT_TRUE(events.empty());

    auto online = std::make_shared<LMDataPlayer>();
    online->setPlayType(0);
    online->playVodInfo()->setMovieType(3);
    online->setCurrentDefinition(2);
    LMReportANPlayerVideoPlay::reportWithPlayerData(online);
    auto local = std::make_shared<LMDataPlayer>();
    local->setPlayType(2);
    LMReportANPlayerVideoPlay::reportWithPlayerData(local);
    // The sink holds a reference to the local events list, so it has to be removed before the test
    // returns.
    setAnalyticsSink(nullptr);

    // Stops the test on a wrong count, since the indexing below needs both events.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "video_play");
    const Dictionary expected = {
        {"app_version", Value("3.1")},
        {"device_model", Value(LMDataApp::sharedInstance()->deviceModelDescription())},
        {"system_version", Value("12 0")},
        {"play_type", Value("0")},
        {"movie_type", Value("3")},
        {"definition", Value("2")},
    };
    // Comparing whole dictionaries also catches an extra or missing attribute, not just a wrong
    // value.
    EXPECT_EQ(Value(events[0].second), Value(expected)) << Value(events[0].second).description();
    EXPECT_EQ(events[1].second.at("movie_type"), Value("0")) << "a local file has movie type 0";
    EXPECT_EQ(events[1].second.at("play_type"), Value("2"));
}

namespace {

// Runs fn in a forked child and gives its wait status.
int inChild(const std::function<void()> &fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        fn();
        // _exit skips static destructors and atexit handlers, so the child doesn't run cleanup
        // inherited from the parent, such as deleting a shared scratch folder.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

} // namespace

TEST(UncaughtExceptionHandler, WaitsForTheAlertThenEndsByTheSignalOrRethrows) {
    // A signal exception: the process ends by that signal once dismissed.
    int status = inChild([] {
        auto handler = std::make_shared<LMUncaughtExceptionHandler>();
        int turns = 0;
        // The alert is answered a few turns later: button 1 does nothing, button 0 dismisses.
        std::function<void()> tick = [&] {
            ++turns;
            if (turns == 3) handler->alertViewClickedButtonAtIndex(nullptr, 1);
            // Turn 3 presses button 1 and still reposts, showing that the wait goes on; turn 5
            // dismisses and posts nothing more.
            if (turns == 5) handler->alertViewClickedButtonAtIndex(nullptr, 0);
            else RunLoop::current().post(tick);
        };
        RunLoop::current().post(tick);
        // Ignoring the signal first makes the check meaningful: unless the handler restores the
        // default action, the raised SIGABRT has no effect and the child reaches the _exit below.
        signal(SIGABRT, SIG_IGN);
        handler->handleException({LMUncaughtExceptionHandlerSignalExceptionName, "Signal 6 was raised.",
                                   {{LMUncaughtExceptionHandlerSignalKey, Value(SIGABRT)}}});
        _exit(turns == 5 && handler->dismissed() ? 40 : 41); // not reached: the signal ends the process
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT) << "the handling was put back to the default first";

    // Any other exception is thrown again.
    status = inChild([] {
        auto handler = std::make_shared<LMUncaughtExceptionHandler>();
        RunLoop::current().post([handler] { handler->alertViewClickedButtonAtIndex(nullptr, 0); });
        try {
            handler->handleException({"NSRangeException", "index 3 beyond bounds", {}});
        } catch (const LMException &e) {
            // 42 means the exception came back intact, 43 that its name or reason changed, and 44
            // below that handleException returned without throwing.
            _exit(e.name == "NSRangeException" && e.reason == "index 3 beyond bounds" ? 42 : 43);
        }
        _exit(44);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(UncaughtExceptionHandler, BacktraceGivesFramesFourToEight) {
    void *frames[12];
    // Only the number of frames matters, so one real code address fills every slot.
    for (int i = 0; i < 12; ++i) frames[i] = reinterpret_cast<void *>(&inChild);
    // Frames are indexed from 0 and 4 to 8 are kept: 6 frames leave 4 and 5, 4 leave none, and 12
    // give the full five.
    EXPECT_EQ(LMUncaughtExceptionHandler::backtraceOfFrames(frames, 6).size(), 2u);
    EXPECT_EQ(LMUncaughtExceptionHandler::backtraceOfFrames(frames, 4).size(), 0u);
    EXPECT_EQ(LMUncaughtExceptionHandler::backtraceOfFrames(frames, 12).size(), 5u);
    const auto live = LMUncaughtExceptionHandler::backtrace();
    EXPECT_EQ(live.size(), 5u);
    for (const std::string &s : live) EXPECT_FALSE(s.empty());
}

TEST(NetworkingKit, RequestBuilders) {
    struct Case {
        const char *address;
        Dictionary parameters;
        const char *url;
    } cases[] = {
        {"http://h/p", {{"a", Value(1)}}, "http://h/p?a=1"},
        {"http://h/p", {{"a", Value(1)}, {"b", Value("x")}}, "http://h/p?a=1&b=x"},
        {"http://h/p?x=0&", {{"a", Value(1)}}, "http://h/p?x=0&a=1&"},
        {"http://h/a b", {}, "http://h/a%20b"},
    };
    // The rows pin the joining rules: a plain address gets "?" and "&" between pairs, while one
    // already ending in "x=0&" gets "a=1&", trailing ampersand included. A space in the path
    // becomes %20.
    for (const Case &c : cases) {
        const URLRequest r = LMNetworkingKit::requestForHTTPGetMethodWithURL(c.address, c.parameters, {});
        EXPECT_EQ(r.URL(), c.url);
        EXPECT_EQ(r.HTTPMethod(), "GET");
        EXPECT_EQ(r.timeoutInterval(), 30);
        EXPECT_EQ(r.cachePolicy(), URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData);
        EXPECT_EQ(r.valueForHTTPHeaderField("Content-Type"),
                  "application/x-www-form-urlencoded; charset=utf-8");
    }
    const URLRequest own = LMNetworkingKit::requestForHTTPGetMethodWithURL(
        "http://h/", {}, {{"Content-Type", Value("application/json")}, {"X-K", Value("v")}});
    // The caller's Content-Type replaces the default, and lookup ignores case; the count of 2
    // shows no second copy was added.
    EXPECT_EQ(own.valueForHTTPHeaderField("content-type"), "application/json");
    EXPECT_EQ(own.valueForHTTPHeaderField("X-K"), "v");
    EXPECT_EQ(own.allHTTPHeaderFields().size(), 2u);

    const URLRequest post = LMNetworkingKit::requestForHTTPPostMethodWithURL("http://h/up", std::string("a=1"), {});
    EXPECT_EQ(post.HTTPMethod(), "POST");
    EXPECT_EQ(post.HTTPBody(), "a=1");
    // An absent body reads back as an empty string.
    EXPECT_TRUE(LMNetworkingKit::requestForHTTPPostMethodWithURL("http://h/up", std::nullopt, {}).HTTPBody().empty());
}
