// The usage reporter: statistics addresses as nginx receives them through
// the task manager's report sender, advertising addresses by kind, and the
// plain advertising queue against nginx and the scripted server.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "egm/build_em/egm_interface.h"
#include "logic/ReportManager.h"
#include "platform/foundation/strings.h"
#include "logic/tests/core/report_test_support.h"
#include "test_support/hold_server.h"

using platform::Value;

namespace {

class ReportManagerTest : public report_test::ReportFixture {
protected:
    void SetUp() override
    {
        report_test::ReportFixture::SetUp();
        // A failed ASSERT leaves only the function it stands in, so the base's SetUp returns here
        // as if all were well; this stops the rest from running on a half-built fixture.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(egm_settings_set_str_item("system.ui_version", "3.7.1"), 0);
        reporter_ = std::make_shared<ReportManager>();
        const char *peer = egm_get_peerid();
        ASSERT_NE(peer, nullptr);
        peer_ = peer;
        // The version holds blanks, which travel escaped.
        egmVersion_ = platform::addingPercentEscapes(egm_get_version());
        // The six fields that the statistics addresses share, apart from the remote notification;
        // a report's own fields therefore begin at u7.
        base_ = "u1=" + peer_ + "&u2=20071&u3=1.0&u4=iPad2_5&u5=0&u6=7.1";
    }

    std::shared_ptr<ReportManager> reporter_;
    std::string peer_, egmVersion_, base_;
};

// Field numbers are fixed by meaning, not position: a value left out leaves a gap, so pv 3 goes
// from u8 to u10, and a click carries u9 for a movie or u10 for ids. Pages 0 and 18 are refused,
// while 17 is accepted but drops its parameter. Arrays are numbered from 1, giving id1:a,id2:b,
// and fractions get six decimals, 1.5 as 1.500000.
TEST_F(ReportManagerTest, StatisticsAddressesAsTheServerReceivesThem)
{
    ReportManager &r = *reporter_;
    const Value ab{platform::Array{Value("a"), Value("b")}};
    const std::string pv = "/?u=ipad_pv&" + base_;
    const std::string click = "/?u=ipad_click&" + base_;
    const std::string action = "/?u=ipad_action&" + base_;
    const std::string vod = "/?u=ipad_vod&" + base_;
    const std::string v = egmVersion_;
    // Calls are stored and run one by one in the loop, so each accepted report is logged before
    // the next starts, and the last row can change the user id without touching the others.
    struct Case {
        const char *what;
        std::function<bool()> call;
        std::string uri; // empty: refused
    } cases[] = {
        {"pv 3 with ids", [&] { return r.reportPV(3, ab, Value()); }, pv + "&u7=3&u8=id1:a,id2:b&u10=" + v},
        {"pv 0", [&] { return r.reportPV(0, Value(), Value()); }, ""},
        {"pv 18", [&] { return r.reportPV(18, Value(), Value()); }, ""},
        {"pv 7 without parameter", [&] { return r.reportPV(7, Value(), Value()); }, ""},
        {"pv 7", [&] { return r.reportPV(7, Value(), Value("p1")); }, pv + "&u7=7&u9=p1&u10=" + v},
        {"pv 8 with one id", [&] { return r.reportPV(8, Value(platform::Array{Value(5)}), Value("q")); },
         pv + "&u7=8&u8=id1:5&u9=q&u10=" + v},
        {"pv 17, parameter not sent", [&] { return r.reportPV(17, Value(), Value("x")); }, pv + "&u7=17&u10=" + v},
        {"click with movie", [&] { return r.reportClick(2, Value(), Value(99), Value("c3")); },
         click + "&u7=2&u9=99&u11=c3&u12=" + v},
        {"click with ids", [&] { return r.reportClick(2, Value(platform::Array{Value("x")}), Value(), Value("c3")); },
         click + "&u7=2&u10=id1:x&u11=c3&u12=" + v},
        {"click without click id", [&] { return r.reportClick(2, Value(), Value(99), Value()); }, ""},
        {"click 18", [&] { return r.reportClick(18, Value(), Value(), Value("c")); }, ""},
        {"action with data", [&] { return r.reportAction(Value("open"), Value("d")); },
         action + "&u7=open&u8=d&u9=" + v},
        {"action", [&] { return r.reportAction(Value("open"), Value()); }, action + "&u7=open&u9=" + v},
        {"action without name", [&] { return r.reportAction(Value(), Value("d")); }, ""},
        {"launch", [&] { return r.reportLaunch(); }, "/?u=ipad_launch&" + base_ + "&u7=" + v},
        {"movie play",
         [&] { return r.reportMoviePlay(1, Value(42), Value(3), 2, Value("125"), 1.5, 2, 4, 10.25, 1); },
         vod + "&u7=1&u8=42&u9=3&u10=2&u11=125&u12=1.500000&u13=2&u14=4&u15=10.250000&u16=" + v + "&u17=1"},
        {"movie play without sub id",
         [&] { return r.reportMoviePlay(1, Value(42), Value(), 2, Value("125"), 1.5, 2, 4, 10.25, 1); }, ""},
        {"movie play without play time",
         [&] { return r.reportMoviePlay(1, Value(42), Value(3), 2, Value(), 1.5, 2, 4, 10.25, 1); }, ""},
        {"remote notification",
         [&] { return r.reportRemoteNotification(Value(platform::Array{Value("m1"), Value("m2")})); },
         "/?u=ipad_message&u1=" + peer_ + "&u2=m1&u3=m2&u4=3.7.1"},
        {"remote notification with one value",
         [&] { return r.reportRemoteNotification(Value(platform::Array{Value("m1")})); }, ""},
        {"remote notification without values", [&] { return r.reportRemoteNotification(Value()); }, ""},
        {"no user id",
         [&] {
             // This stays in force in the shared centre_, so the row comes last. An absent user id
             // is sent as the text (null) and does not refuse the report.
             centre_->userId.clear();
             return r.reportLaunch();
         },
         "/?u=ipad_launch&u1=" + peer_ + "&u2=(null)&u3=1.0&u4=iPad2_5&u5=0&u6=7.1&u7=" + v},
    };
    // Counts accepted reports only. The log is not cleared between rows, so each accepted row must
    // bring it to exactly this many lines.
    size_t expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), !c.uri.empty());
        if (c.uri.empty())
            continue;
        ++expected;
        // A refused report before this one would show as an extra line.
        ASSERT_TRUE(waitForLogged(expected));
        const auto lines = logged();
        ASSERT_EQ(lines.size(), expected) << testing::PrintToString(lines);
        EXPECT_EQ(lines.back(), c.uri);
    }
}

TEST_F(ReportManagerTest, UnreachableLaunchLoadsTheAdConfigurationAndSendsNoStatistics)
{
    net_->online = false;
    // Offline, a launch still answers true but asks for the ad configuration in place of sending.
    // One entry in configs shows that the page view after it did not ask again.
    EXPECT_TRUE(reporter_->reportLaunch());
    EXPECT_TRUE(reporter_->reportPV(3, Value(), Value()));
    ASSERT_EQ(measurement_->configs.size(), 1u);
    EXPECT_EQ(measurement_->configs[0], nginx_.url("/ad/ipad/xml/sdkconfig.xml"));

    // Back online, one action serves as a marker: had the two offline reports been kept for later,
    // they would show up beside it.
    net_->online = true;
    ASSERT_TRUE(reporter_->reportAction(Value("after"), Value()));
    ASSERT_TRUE(waitForLogged(1));
    // Extra ticks give a late line time to appear before the log is held to exactly one.
    for (int i = 0; i < 5; ++i)
        egm_test::tick();
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "/?u=ipad_action&" + base_ + "&u7=after&u9=" + egmVersion_);
}

TEST_F(ReportManagerTest, AdvertisingAddressesByKind)
{
    const std::string imp = nginx_.url("/imp?a=1");
    const std::string act = "https://127.0.0.1:1/act";
    // The first four are refused: the ftp scheme under both kinds, an empty address, and HTTP in
    // capitals, so the scheme test minds case. Of the rest, kind 2 goes to measurement, kind 1 to
    // monitoring and kind 3 nowhere.
    reporter_->reportAdUrl("ftp://127.0.0.1/x", 2);
    reporter_->reportAdUrl("ftp://127.0.0.1/x", 0);
    reporter_->reportAdUrl("", 1);
    reporter_->reportAdUrl("HTTP://127.0.0.1/upper", 2);
    reporter_->reportAdUrl(imp, 2);
    reporter_->reportAdUrl(act, 1);
    reporter_->reportAdUrl(imp, 3);
    EXPECT_EQ(measurement_->impressions, std::vector<std::string>{imp});
    EXPECT_EQ(monitoring_->actions, std::vector<std::string>{act});
    EXPECT_TRUE(reporter_->queuedAds().empty());
    EXPECT_FALSE(reporter_->requestInFlight());

    // Kind 0 goes through the plain queue unchanged; type 0 gets the client
    // information; a call from another thread is carried to the main thread.
    reporter_->reportAdUrl(nginx_.url("/ok?k=0"), 0);
    reporter_->reportAdManually(nginx_.url("/ok?t=0"), 0);
    std::thread other([&] { reporter_->reportAdUrl(nginx_.url("/ok?from=worker"), 0); });
    // The main thread waits here without running its loop, so the worker's call has to return
    // without an answer from it. Joining before the loop runs also fixes the order: the worker's
    // address is third.
    other.join();
    // Three log lines are not enough to stop at, because nginx can log a request before its answer
    // has been handled and the queue emptied.
    ASSERT_TRUE(runMainUntil([&] { return logged().size() == 3 && !reporter_->requestInFlight(); }));
    EXPECT_EQ(logged(), (std::vector<std::string>{"/ok?k=0", "/ok?t=0&u1=" + peer_ + "&u2=1.0&u3=0&u4=7.1",
                                                  "/ok?from=worker"}));
    EXPECT_TRUE(reporter_->queuedAds().empty());
}

TEST_F(ReportManagerTest, PlainQueueSendsOneAtATimeAndKeepsAFailedAddressFirst)
{
    test_hold::HoldServer ads;
    ASSERT_TRUE(ads.start()) << "the holding advertising server did not start";
    reporter_->reportAdManually(ads.url("/hold1"), 1);
    reporter_->reportAdManually(ads.url("/next2"), 1);
    ASSERT_TRUE(ads.waitFor("GET /hold1"));
    EXPECT_TRUE(reporter_->requestInFlight());
    // An address leaves the queue on success and not on sending, so /hold1 is counted although it
    // is already under way.
    EXPECT_EQ(reporter_->queuedAds().size(), 2u);
    // While the first answer is held, the second address does not leave.
    platform::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(ads.requests(), (std::vector<std::string>{"GET /hold1"}));

    ads.release();
    ASSERT_TRUE(runMainUntil([&] { return reporter_->queuedAds().empty() && !reporter_->requestInFlight(); }));
    ASSERT_TRUE(ads.waitFor("GET /next2")); // the server's line may come after the answer
    EXPECT_EQ(ads.requests(), (std::vector<std::string>{"GET /hold1", "GET /next2"}));

    // A failed address stays first and goes again when the next is queued.
    reporter_->reportAdManually(ads.url("/fail1"), 1);
    ASSERT_TRUE(ads.waitFor("GET /fail1"));
    ASSERT_TRUE(runMainUntil([&] { return !reporter_->requestInFlight(); }));
    // A failure ends sending and keeps the address, so the queue rests until something is added.
    EXPECT_EQ(reporter_->queuedAds(), std::deque<std::string>{ads.url("/fail1")});
    reporter_->reportAdManually(ads.url("/after"), 1);
    // The 2 asks for a second request to /fail1. Queuing /after starts again from the front, and
    // as the front fails once more, /after stays behind it.
    ASSERT_TRUE(ads.waitFor("GET /fail1", 2));
    ASSERT_TRUE(runMainUntil([&] { return !reporter_->requestInFlight(); }));
    EXPECT_EQ(reporter_->queuedAds(), (std::deque<std::string>{ads.url("/fail1"), ads.url("/after")}));
}

TEST_F(ReportManagerTest, FunctionAccessReachesTheSharedReporter)
{
    // Null and empty names are dropped, while empty data only leaves u8 out. That makes two log
    // lines out of four calls, and one impression out of two.
    reportAction("", "ignored");
    reportAction(nullptr, nullptr);
    reportAction("tap", "");
    reportAction("tap", "xy");
    reportUrlWithSdk(nullptr, 2);
    reportUrlWithSdk(nginx_.url("/imp").c_str(), 2);
    EXPECT_EQ(measurement_->impressions, std::vector<std::string>{nginx_.url("/imp")});
    ASSERT_TRUE(waitForLogged(2));
    for (int i = 0; i < 5; ++i)
        egm_test::tick();
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 2u);
    // The two arrive in either order: each is sent from a global queue.
    std::set<std::string> got(lines.begin(), lines.end());
    EXPECT_EQ(got, (std::set<std::string>{"/?u=ipad_action&" + base_ + "&u7=tap&u9=" + egmVersion_,
                                          "/?u=ipad_action&" + base_ + "&u7=tap&u8=xy&u9=" + egmVersion_}));
}

} // namespace
