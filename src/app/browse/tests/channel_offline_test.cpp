// The channel pages launched without a network: the network-failed page
// over pages not yet loaded, its retry, the return of the network, and an
// appearance offline.
#include "channel_world.h"
#include "platform/ui/driver.h"

using namespace channel_test;
using platform::Value;

namespace {

class ChannelOffline : public ChannelSuite {
protected:
    static void SetUpTestSuite() {
        app_test::LaunchScenario s;
        s.network = "";
        launchForChannels(s);
    }
    static void pause(double seconds = 0.5) { waitFor([] { return false; }, seconds); }
};

// The pages as the offline launch left them, in a launch of their own: once
// the network has come back, a page whose view is loaded gets no failed page
// from a later drop, so no test before this one may have switched it on.
class ChannelOfflineStart : public ChannelOffline {};

TEST_F(ChannelOfflineStart, TheFailedPageLiesOverAPageNotYetLoadedUntilTheNetworkReturns) {
    auto page = channel(kDyy);
    ASSERT_TRUE(page);
    // The launch's main-page notice reached every channel page offline
    // before its view loaded: the failed page lies over each at (0, 55).
    ASSERT_TRUE(page->isViewLoaded());
    auto failed = page->networkFailedViewController();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->view()->superview(), page->view());
    EXPECT_EQ(failed->view()->frame(), (platform::Rect{0, 55, 1024, 534}));
    EXPECT_EQ(failed->delegate(), std::static_pointer_cast<platform::Object>(page));
    EXPECT_TRUE(page->movieDataArray().empty());
    EXPECT_TRUE(requestPaths("/channel/dyy").empty());
    // Shown offline: it keeps its content, nothing is asked; the tip shows.
    app_test::AppWorld::get().root()->swithToChannel(static_cast<int32_t>(kDyy));
    settle();
    EXPECT_EQ(failed->view()->superview(), page->view());
    EXPECT_FALSE(page->networkNoneTip()->isHidden());
    channelSnapshot("channel_offline");
    // A retry offline says so.
    failed->restartButton(Value());
    EXPECT_EQ(messageBoxText(), "网络未连接！");
    dismissMessageBox();
    // The network returns: the failed page goes and the page shown loads.
    setNetwork("eth0");
    EXPECT_FALSE(failed->view()->superview());
    EXPECT_TRUE(page->networkNoneTip()->isHidden());
    ASSERT_TRUE(waitLoaded(page));
    EXPECT_EQ(page->movieDataArray().size(), 30u);
    // A page not shown asked nothing.
    EXPECT_TRUE(requestPaths("/channel/yule").empty());
    EXPECT_TRUE(channel(kYule)->movieDataArray().empty());
}

TEST_F(ChannelOffline, TheNetworkDroppingLaysTheFailedPageOverAPageNotYetLoaded) {
    setNetwork("eth0");
    auto page = std::make_shared<ChannelViewController>();
    page->initWithChannelIndex(static_cast<int32_t>(kYule), "娱乐");
    page->setShortTitle(std::string("yule"));
    setNetwork("");
    ASSERT_TRUE(page->isViewLoaded());
    auto failed = page->networkFailedViewController();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->view()->frame(), (platform::Rect{0, 50, 1024, 768 - 214}));
    EXPECT_EQ(failed->view()->superview(), page->view());
    setNetwork("eth0");
    EXPECT_FALSE(failed->view()->superview());
}

TEST_F(ChannelOffline, AnAppearanceOfflineLaysTheFailedPageOverAPageNotYetLoaded) {
    setNetwork("");
    auto page = std::make_shared<ChannelViewController>();
    page->initWithChannelIndex(static_cast<int32_t>(kYule), "娱乐");
    page->setShortTitle(std::string("yule"));
    ASSERT_FALSE(page->isViewLoaded());
    page->viewWillAppearFromAppCtrl(nullptr);
    ASSERT_TRUE(page->isViewLoaded());
    auto failed = page->networkFailedViewController();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->view()->frame(), (platform::Rect{0, 55, 1024, 534}));
    EXPECT_EQ(failed->view()->superview(), page->view());
    // Offline, every request is refused.
    EXPECT_FALSE(page->reqMovieDataAtPageIndex(0));
    EXPECT_FALSE(page->reqChannelMovieDataForce());
    page->reqChannelInfo();
    pause();
    EXPECT_TRUE(requestPaths("/channel/yule").empty());
    EXPECT_EQ(page->view()->viewWithTag(1234321), nullptr); // no loading indicator offline
    // A second appearance adds nothing more.
    const size_t subviews = page->view()->subviews().size();
    page->viewWillAppearFromAppCtrl(nullptr);
    EXPECT_EQ(page->view()->subviews().size(), subviews);
    setNetwork("eth0");
}

} // namespace
