// A launch whose main frame the service answers late, as on a machine too
// busy to keep up: the suites' launch still starts from the service's main
// frame (its channels and its home page), since the clock stands while the
// main frame is on its way (app_test::AppWorld::runUntil).
#include <gtest/gtest.h>
#include <json/json.h>

#include "app/browse/LMRcmmdViewController.h"
#include "channel_world.h"

using namespace channel_test;
using app_test::AppWorld;

namespace {

class SlowMainFrame : public ChannelSuite {
protected:
    static void SetUpTestSuite() {
        app_test::LaunchScenario s;
        // Two seconds of real time before the service answers: longer than
        // the one second of the clock that the launch screen gives the main
        // frame before the application takes its own copy.
        s.before = [] {
            Json::Value late(Json::objectValue);
            late["delay"] = 2;
            AppWorld::get().fake().knob("/xml4_16/main_frame.xml", late);
        };
        launchForChannels(s);
    }
};

TEST_F(SlowMainFrame, TheLaunchTakesTheServicesChannelsAndItsHomePageLoads) {
    auto root = AppWorld::get().root();
    ASSERT_TRUE(root);
    // The demo's ten channels (the application's own copy has three).
    EXPECT_EQ(root->channelCtrls().size(), kLesson + 1);
    ASSERT_TRUE(channel(kVip));
    EXPECT_EQ(channel(kVip)->title(), "会员");
    // The home page asks the service's address and shows its rows, with no
    // failure box over the window.
    auto home = root->rcmmdCtrl();
    ASSERT_TRUE(home);
    ASSERT_TRUE(waitFor([&] { return home->state() == 2 || driver().alertVisible(); }, 40));
    EXPECT_EQ(home->state(), 2);
    EXPECT_EQ(messageBoxText(), "");
    EXPECT_FALSE(requestPaths("/rcmmd/").empty());
}

} // namespace
